// The streaming engine's settings: the model of "TessalConfig.ini" with its built-in
// defaults, one process-wide instance (Conf::Application) that every component reads.
//
// The file is read through the engine's control-file model (tessal/engine/control_file.h):
// "[SECTION]" headers and "key=value" lines; a line holding ';' is a comment, so no value
// (a password included) can hold ';' or '='. Every key is read only when present: an absent
// key keeps the member's current value. The node and end-point lists are rebuilt per load.
//
// Passwords are kept as the file gives them; no trace line carries one, and Save and Merge
// write the file readable by its owner only (0600).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tessal/base/zor_lock.h"

namespace tsl {
class CBasicControlSection;
}
class CMetadataConf;

class Conf {
 public:
  // Node flags ("MountUNC", "TranslateIP").
  enum ENodeFlags : std::uint32_t { NODE_MOUNT_UNC = 0x1, NODE_TRANSLATE_IP = 0x2 };

  // Fault-injection bits of "DebugRandomFail".
  enum ERandomFail : std::uint32_t {
    RANDOM_FAIL_PATH_RESOLVE = 0x1,
    RANDOM_FAIL_PARSE = 0x4,
    RANDOM_FAIL_COMPRESS = 0x8,
    RANDOM_FAIL_DECOMPRESS = 0x10,
    RANDOM_FAIL_FILE_OPEN = 0x20,
    RANDOM_FAIL_FILE_READ = 0x40,
    RANDOM_FAIL_DELIVER = 0x80,
    RANDOM_FAIL_NETWORK_DATA_READ = 0x100,
    RANDOM_FAIL_PIXEL_WALK_ALL = 0x200,
    RANDOM_FAIL_PIXEL_WALK = 0x400,
  };

  // One TESSALNETWORKCONFIG#n section.
  struct SNetworkEndpoint {
    std::wstring m_sTessalhostIP;       // "TessalhostIP"
    std::uint16_t m_nTessalGraphPort = 0;  // "TessalGraphPort", low 16 bits
  };

  // One NODE#n#RKCONFIG#m section.
  struct SRkConfig {
    bool m_bServesRk = true;
    std::wstring m_sRkArchiveName;
    bool m_bRkDirect = true;
    std::int32_t m_nConnectionPoolSize = 5;
    std::int32_t m_nConnectionPreMake = 5;
    std::wstring m_sAPIUser;
    std::wstring m_sAPIPassword;
    bool m_bUseWinAuthentication = false;
    std::wstring m_sWinUser;
    std::wstring m_sDBUser;
    std::wstring m_sDBPassword;
  };

  // One NODE#n#QPACSCONFIG#m section.
  struct SQPACSConfig {
    bool m_bServesQPACS = false;
    std::wstring m_sDBUser;
    std::wstring m_sDBPassword;
    std::int32_t m_nQPACSPort = 0;
    std::wstring m_sQPACSDB;
    std::int32_t m_nConnectionPoolSize = 5;
    std::int32_t m_nConnectionPreMake = 5;
  };

  // One NODE#n section: an archive node that serves objects.
  struct SNode {
    std::wstring m_sName = L"New Node";
    std::wstring m_sIPAddress;  // host name or dotted IPv4 text
    std::wstring m_sUserName;
    std::wstring m_sPassword;
    bool m_bServesRk = false;     // the node has an RKCONFIG section
    bool m_bServesQPACS = false;  // the node has a QPACSCONFIG section
    std::uint32_t m_nFlags = 0;   // ENodeFlags
    std::vector<SRkConfig> m_vRkConfigs;
    std::vector<SQPACSConfig> m_vQPACSConfigs;
  };

  // Receives the heap allocation limit and the small sample size after a load on demand
  // (the heap media sample's process-wide limits).
  using HeapLimitsFunction = void (*)(std::int64_t maxCount, std::int32_t itemSize);

  Conf();
  virtual ~Conf();
  Conf(const Conf&) = delete;
  Conf& operator=(const Conf&) = delete;

  // The engine's folder without its last component, + "\..\..\Conf\TessalConfig.ini".
  static std::wstring GetConfigFilePath();

  // Loads GetConfigFilePath() unless loaded already and not forced. Under s_csLoad (a timed-
  // out wait is counted and the load goes on).
  bool Load(bool force);
  // Parses the file into the model; false (members unchanged) when it cannot be read.
  bool Load(const wchar_t* path);

  // Every default; the environment switch "ZOR_BUILT_IN_TESSAL" (> 0) turns the built-in
  // server on. The instance name and the web site are left alone.
  void OnReset();
  void ResetIISAppPool();
  void ResetNode();
  // The IIS_APPPOOL section object (null when none was made).
  tsl::CBasicControlSection* GetIISPropSection() { return m_pIISPropSection.get(); }

  // The first node whose address equals host (ignoring case): its user, password and flags.
  // False with user and password emptied when none matches.
  bool GetLoginForNode(const wchar_t* host, std::wstring& user, std::wstring& password,
                       std::uint32_t& flags) const;
  // The back-end identity, else the machine's IPv4 addresses joined by ", ".
  std::wstring GetBackendIpsForDisplay() const;
  // Heap allocation limit x small sample size.
  std::uint64_t GetConfiguredHeapMem() const;

  // Writes every section and key that Load reads, in that order, from the members.
  bool Save();
  bool Save(const wchar_t* path);
  // Adds to target every section and key of source that target lacks and saves target.
  static bool Merge(const wchar_t* target, const wchar_t* source);
  // The web server's connector ports from the Windows service configuration: not available
  // here; empties ports and answers false.
  static bool GetTomcatConfig(std::vector<std::uint16_t>& ports);

  // "DebugRandomFail" text: names split at '|', trimmed, any case; unknown names ignored.
  static std::uint32_t ParseRandomFail(const std::wstring& text);
  // The named bits that are set, joined by '|' in bit order.
  static std::wstring RandomFailText(std::uint32_t flags);

  // The server build (Tessalhost) reads neither "TranslateIP" nor "AsyncInitResolverCache",
  // names a node without "Name" "", and keeps "UseMMHeap" on a load on demand. Off (viewer)
  // unless the host turns it on at start-up.
  static void SetServerBuild(bool on) { s_bServerBuild.store(on); }
  static bool IsServerBuild() { return s_bServerBuild.load(); }
  // Null forgets the function.
  static void SetHeapLimitsFunction(HeapLimitsFunction function) { s_pfnHeapLimits.store(function); }

  // Process-wide objects; s_csLoad serialises loading and resetting.
  static CZorMutex s_csLoad;
  static Conf Application;
  static CMetadataConf Metadata;

  // TESSALCONFIG and BUILTMODE.
  std::wstring m_sInstanceName;                         // "Instance Name"
  std::wstring m_sBackend;                              // "X-Orpheon-Backend"
  std::wstring m_sCacheDirectory;                       // "CacheDirectory"
  std::int32_t m_nSmallSampleSize = 0;                  // "SmallSampleSize"
  std::int32_t m_nSmallSamplePremake = 0;               // "SmallSamplePremake"
  std::int32_t m_nMediumSampleSize = 0;                 // "MediumSampleSize"
  std::int32_t m_nMediumSamplePremake = 0;              // "MediumSamplePremake"
  std::int32_t m_nLargeSampleSize = 0;                  // "LargeSampleSize"
  std::int32_t m_nLargeSamplePremake = 0;               // "LargeSamplePremake"
  std::int64_t m_nHeapAllocMaxCount = 0;                // "HeapAllocMaxCount"
  std::int32_t m_nDefaultNumberOfNetworkListeners = 0;  // "DefaultNumberOfNetworkListeners"
  std::int32_t m_nTestNumber = 0;                       // "TestNumber"
  std::uint32_t m_nDebugRandomFail = 0;                 // "DebugRandomFail"
  bool m_bClientlessTestMode = false;                   // "ClientlessTestMode"
  bool m_bServerBuiltInClient = false;                  // "ServerBuiltInClient"
  bool m_bUseMMHeap = false;                            // "UseMMHeap"
  std::int32_t m_nPageFileLimitInMB = 0;                // "PageFileLimitInMB"
  bool m_bIPPForJ2K = false;                            // "IPPForJ2K"
  // Set at run time by the viewer adapter: no listeners, HTTP client channels.
  std::atomic<bool> m_bUseHttpClientChannel{false};
  bool m_bAsyncInitResolverCache = true;     // "AsyncInitResolverCache"
  bool m_bRecycleOnFatalEvents = true;       // "RecycleOnFatalEvents"
  std::int32_t m_nWatchdogTimeoutSeconds = 0;  // "WatchdogTimeoutSeconds"
  std::wstring m_sIISWebSite;                // "IISWebSite"
  std::vector<SNetworkEndpoint> m_vNetworkEndpoints;
  std::vector<SNode> m_vNodes;

  // LOGGING.
  std::int32_t m_nCleanupDays = 0;    // "CleanupDays"
  std::int32_t m_nMaxFileSizeKB = 0;  // "MaxFileSizeKB"
  std::int32_t m_nLogLevel = 0;       // "LogLevel"

  // IIS_APPPOOL, values as text unless typed.
  std::int32_t m_nQueueLength = 0;
  std::wstring m_sIdleTimeout;
  std::int32_t m_nMaxProcesses = 0;
  std::wstring m_sAutoStart;
  std::wstring m_sLoadUserProfile;
  std::wstring m_sPingingEnabled;
  std::wstring m_sPingInterval;
  std::wstring m_sPingResponseTime;
  std::wstring m_sShutdownTimeLimit;
  std::wstring m_sStartupTimeLimit;
  std::wstring m_sRapidFailProtection;
  std::uint64_t m_nPrivateMemory = 0;
  std::wstring m_sRestartTime;
  std::int32_t m_nRestartRequests = 0;
  std::uint64_t m_nRestartMemory = 0;
  std::wstring m_sOrphanWorkerProcess;
  std::wstring m_sLogEventOnRecycle;
  std::wstring m_sRestartSchedule;

  // SPEED_TEST_PARAMETERS.
  std::int32_t m_nBandwidthThresholdLow = 0;   // "Bandwidth_Threshold_Low"
  std::int32_t m_nBandwidthThresholdHigh = 0;  // "Bandwidth_Threshold_High"
  std::int32_t m_nSpeedTestPacketSize = 0;     // "SpeedTestPacketSize"
  std::int32_t m_nSpeedTestPacketCount = 0;    // "SpeedTestPacketCount"
  // "AllowedProxyTargets" (TESSALCONFIG): "host:port" entries, "|"-separated, that a request
  // may be forwarded to; empty: none.
  std::wstring m_sAllowedProxyTargets;

  bool m_bLoaded = false;

 private:
  void SetIISPropSection();

  std::unique_ptr<tsl::CBasicControlSection> m_pIISPropSection;

  static std::atomic<bool> s_bServerBuild;
  static std::atomic<HeapLimitsFunction> s_pfnHeapLimits;
};
