/*
 * Reads an INI-style control file into the members of Conf and writes them back. Most keys are
 * rows of two tables that pair a section and key with a pointer to the member, so Load and Save
 * walk the same rows through ReadKey and WriteKey. The numbered end-point and node sections are
 * read and written by hand, and Save has to mirror Load there key for key. The constructor sets
 * the defaults, a load overwrites what the file names, and s_csLoad is held while a file is loaded
 * or saved. Save and Merge both end in WritePrivate, which replaces the target file in one rename.
 */
#include "tessal/server/tessal_config.h"

#include <cwchar>
#include <set>

#include "platform/base/env.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/ipc/locked_file.h"
#include "tessal/base/helpers.h"
#include "tessal/base/text_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/control_file.h"

// s_csLoad is defined before Application, whose constructor takes it.
CZorMutex Conf::s_csLoad;
std::atomic<bool> Conf::s_bServerBuild{false};
std::atomic<Conf::HeapLimitsFunction> Conf::s_pfnHeapLimits{nullptr};
// Built during static initialisation, so the process has the built-in defaults before any file is
// loaded.
Conf Conf::Application;

namespace {

using tsl::CBasicConfigFileLoader;
using tsl::CBasicControlSection;
using tsl::CControlSectionModel;

// The section names serve both reading and writing. Changing one leaves the matching section of
// existing files unread, and its members then keep their current values.
constexpr wchar_t kBuiltMode[] = L"BUILTMODE";
constexpr wchar_t kTessalConfig[] = L"TESSALCONFIG";
constexpr wchar_t kLogging[] = L"LOGGING";
constexpr wchar_t kSpeedTest[] = L"SPEED_TEST_PARAMETERS";
constexpr wchar_t kIISAppPool[] = L"IIS_APPPOOL";
constexpr wchar_t kNetworkConfig[] = L"TESSALNETWORKCONFIG";
constexpr wchar_t kNode[] = L"NODE";
constexpr wchar_t kRkConfig[] = L"RKCONFIG";
constexpr wchar_t kQPACSConfig[] = L"QPACSCONFIG";

// A plain key of the model: its section, name, how it is read and the member it fills.
struct SKey {
  // The kind selects the conversion and also which member pointer below is used. A new kind needs
  // a case in both ReadKey and WriteKey.
  enum EKind { kString, kInt, kInt64, kUInt64, kBool, kUInt64As32, kRandomFail };
  const wchar_t* section;
  const wchar_t* key;
  EKind kind;
  // One of these six pointers is set per row, the one that belongs to kind; the others stay null
  // and must not be dereferenced.
  std::wstring Conf::*s = nullptr;
  std::int32_t Conf::*i = nullptr;
  std::int64_t Conf::*i64 = nullptr;
  std::uint64_t Conf::*u64 = nullptr;
  bool Conf::*b = nullptr;
  std::uint32_t Conf::*u32 = nullptr;
  bool viewerOnly = false;  // the server build does not read it
};

// The builders tie the kind to the type of the member pointer, so a row that names a member of the
// wrong type does not compile.
constexpr SKey Str(const wchar_t* sec, const wchar_t* key, std::wstring Conf::*m) {
  SKey k{sec, key, SKey::kString};
  k.s = m;
  return k;
}
// The kind can be overridden for a key that is stored in a 32-bit member but read differently, as
// MaxFileSizeKB is. A kind passed here must be one that works through the pointer i: kInt or
// kUInt64As32.
constexpr SKey Int(const wchar_t* sec, const wchar_t* key, std::int32_t Conf::*m,
                   SKey::EKind kind = SKey::kInt) {
  SKey k{sec, key, kind};
  k.i = m;
  return k;
}
constexpr SKey Int64(const wchar_t* sec, const wchar_t* key, std::int64_t Conf::*m) {
  SKey k{sec, key, SKey::kInt64};
  k.i64 = m;
  return k;
}
constexpr SKey UInt64(const wchar_t* sec, const wchar_t* key, std::uint64_t Conf::*m) {
  SKey k{sec, key, SKey::kUInt64};
  k.u64 = m;
  return k;
}
constexpr SKey Bool(const wchar_t* sec, const wchar_t* key, bool Conf::*m,
                    bool viewerOnly = false) {
  SKey k{sec, key, SKey::kBool};
  k.b = m;
  k.viewerOnly = viewerOnly;
  return k;
}
constexpr SKey Flags(const wchar_t* sec, const wchar_t* key, std::uint32_t Conf::*m) {
  SKey k{sec, key, SKey::kRandomFail};
  k.u32 = m;
  return k;
}

// The plain keys in the order in which the loader reads them.
const SKey kKeys[] = {
    Bool(kBuiltMode, L"ClientlessTestMode", &Conf::m_bClientlessTestMode),
    Bool(kBuiltMode, L"ServerBuiltInClient", &Conf::m_bServerBuiltInClient),
    Str(kTessalConfig, L"Instance Name", &Conf::m_sInstanceName),
    Str(kTessalConfig, L"CacheDirectory", &Conf::m_sCacheDirectory),
    Int(kTessalConfig, L"SmallSampleSize", &Conf::m_nSmallSampleSize),
    Int(kTessalConfig, L"SmallSamplePremake", &Conf::m_nSmallSamplePremake),
    Int(kTessalConfig, L"MediumSampleSize", &Conf::m_nMediumSampleSize),
    Int(kTessalConfig, L"MediumSamplePremake", &Conf::m_nMediumSamplePremake),
    Int(kTessalConfig, L"LargeSampleSize", &Conf::m_nLargeSampleSize),
    Int(kTessalConfig, L"LargeSamplePremake", &Conf::m_nLargeSamplePremake),
    Int(kTessalConfig, L"TestNumber", &Conf::m_nTestNumber),
    Flags(kTessalConfig, L"DebugRandomFail", &Conf::m_nDebugRandomFail),
    Int(kTessalConfig, L"WatchdogTimeoutSeconds", &Conf::m_nWatchdogTimeoutSeconds),
    Str(kTessalConfig, L"X-Orpheon-Backend", &Conf::m_sBackend),
    Bool(kTessalConfig, L"UseMMHeap", &Conf::m_bUseMMHeap),
    Int(kTessalConfig, L"PageFileLimitInMB", &Conf::m_nPageFileLimitInMB),
    Int64(kTessalConfig, L"HeapAllocMaxCount", &Conf::m_nHeapAllocMaxCount),
    Bool(kTessalConfig, L"IPPForJ2K", &Conf::m_bIPPForJ2K),
    Int(kTessalConfig, L"DefaultNumberOfNetworkListeners",
        &Conf::m_nDefaultNumberOfNetworkListeners),
    Str(kTessalConfig, L"IISWebSite", &Conf::m_sIISWebSite),
    Bool(kTessalConfig, L"RecycleOnFatalEvents", &Conf::m_bRecycleOnFatalEvents),
    Bool(kTessalConfig, L"AsyncInitResolverCache", &Conf::m_bAsyncInitResolverCache, true),
    Str(kTessalConfig, L"AllowedProxyTargets", &Conf::m_sAllowedProxyTargets),
    Int(kLogging, L"CleanupDays", &Conf::m_nCleanupDays),
    Int(kLogging, L"MaxFileSizeKB", &Conf::m_nMaxFileSizeKB, SKey::kUInt64As32),
    Int(kLogging, L"LogLevel", &Conf::m_nLogLevel),
    Int(kSpeedTest, L"Bandwidth_Threshold_Low", &Conf::m_nBandwidthThresholdLow),
    Int(kSpeedTest, L"Bandwidth_Threshold_High", &Conf::m_nBandwidthThresholdHigh),
    Int(kSpeedTest, L"SpeedTestPacketSize", &Conf::m_nSpeedTestPacketSize),
    Int(kSpeedTest, L"SpeedTestPacketCount", &Conf::m_nSpeedTestPacketCount),
};

// The IIS_APPPOOL keys in declaration order.
const SKey kIISKeys[] = {
    Int(kIISAppPool, L"queueLength", &Conf::m_nQueueLength),
    Str(kIISAppPool, L"processModel.idleTimeout", &Conf::m_sIdleTimeout),
    Int(kIISAppPool, L"processModel.maxProcesses", &Conf::m_nMaxProcesses),
    Str(kIISAppPool, L"autoStart", &Conf::m_sAutoStart),
    Str(kIISAppPool, L"processModel.loadUserProfile", &Conf::m_sLoadUserProfile),
    Str(kIISAppPool, L"processModel.pingingEnabled", &Conf::m_sPingingEnabled),
    Str(kIISAppPool, L"processModel.pingInterval", &Conf::m_sPingInterval),
    Str(kIISAppPool, L"processModel.pingResponseTime", &Conf::m_sPingResponseTime),
    Str(kIISAppPool, L"processModel.shutdownTimeLimit", &Conf::m_sShutdownTimeLimit),
    Str(kIISAppPool, L"processModel.startupTimeLimit", &Conf::m_sStartupTimeLimit),
    Str(kIISAppPool, L"failure.rapidFailProtection", &Conf::m_sRapidFailProtection),
    UInt64(kIISAppPool, L"recycling.periodicRestart.privateMemory", &Conf::m_nPrivateMemory),
    Str(kIISAppPool, L"recycling.periodicRestart.time", &Conf::m_sRestartTime),
    Int(kIISAppPool, L"recycling.periodicRestart.requests", &Conf::m_nRestartRequests),
    UInt64(kIISAppPool, L"recycling.periodicRestart.memory", &Conf::m_nRestartMemory),
    Str(kIISAppPool, L"failure.orphanWorkerProcess", &Conf::m_sOrphanWorkerProcess),
    Str(kIISAppPool, L"recycling.logEventOnRecycle", &Conf::m_sLogEventOnRecycle),
    Str(kIISAppPool, L"recycling.periodicRestart.schedule", &Conf::m_sRestartSchedule),
};

struct SFailName {
  const wchar_t* name;
  std::uint32_t bit;
};
// The row order is the order of the names in RandomFailText. A bit without a row has no text form,
// so it is dropped when the flags are saved.
const SFailName kFailNames[] = {
    {L"RANDOM_FAIL_PATH_RESOLVE", Conf::RANDOM_FAIL_PATH_RESOLVE},
    {L"RANDOM_FAIL_PARSE", Conf::RANDOM_FAIL_PARSE},
    {L"RANDOM_FAIL_COMPRESS", Conf::RANDOM_FAIL_COMPRESS},
    {L"RANDOM_FAIL_DECOMPRESS", Conf::RANDOM_FAIL_DECOMPRESS},
    {L"RANDOM_FAIL_FILE_OPEN", Conf::RANDOM_FAIL_FILE_OPEN},
    {L"RANDOM_FAIL_FILE_READ", Conf::RANDOM_FAIL_FILE_READ},
    {L"RANDOM_FAIL_DELIVER", Conf::RANDOM_FAIL_DELIVER},
    {L"RANDOM_FAIL_NETWORK_DATA_READ", Conf::RANDOM_FAIL_NETWORK_DATA_READ},
    {L"RANDOM_FAIL_PIXEL_WALK_ALL", Conf::RANDOM_FAIL_PIXEL_WALK_ALL},
    {L"RANDOM_FAIL_PIXEL_WALK", Conf::RANDOM_FAIL_PIXEL_WALK},
};

// Reads a key that the section holds into its member.
void ReadKey(Conf& conf, const SKey& k, const CControlSectionModel& section) {
  // An absent key leaves the member as it is, and loading does not reset first. On a forced
  // reload, a key since deleted from the file therefore keeps its earlier value until OnReset
  // runs.
  if (!section.HasKey(k.key)) return;
  switch (k.kind) {
    case SKey::kString: conf.*k.s = section.GetString(k.key); break;
    case SKey::kInt: conf.*k.i = section.GetInt(k.key); break;
    case SKey::kInt64: conf.*k.i64 = section.GetInt64(k.key); break;
    case SKey::kUInt64: conf.*k.u64 = section.GetUInt64(k.key); break;
    case SKey::kBool: conf.*k.b = section.GetBool(k.key); break;
    case SKey::kUInt64As32:
      // Keeps the low 32 bits of the 64-bit number and reads them as signed: 4294967297 becomes 1
      // and 4294967295 becomes -1.
      conf.*k.i = static_cast<std::int32_t>(static_cast<std::uint32_t>(section.GetUInt64(k.key)));
      break;
    // The parsed set replaces the old flags instead of adding to them, so a present key without a
    // known name clears them all.
    case SKey::kRandomFail: conf.*k.u32 = Conf::ParseRandomFail(section.GetString(k.key)); break;
  }
}

// Writes a member as text into the section (64-bit values as signed decimal).
void WriteKey(const Conf& conf, const SKey& k, CControlSectionModel& section) {
  switch (k.kind) {
    case SKey::kString: section.SetString(k.key, conf.*k.s); break;
    case SKey::kInt:
    case SKey::kUInt64As32: section.SetInt(k.key, conf.*k.i); break;
    case SKey::kInt64: section.SetInt64(k.key, conf.*k.i64); break;
    // A value above the signed range goes out negative: 18446744073709551615 is written as -1.
    case SKey::kUInt64: section.SetInt64(k.key, static_cast<std::int64_t>(conf.*k.u64)); break;
    case SKey::kBool: section.SetInt(k.key, conf.*k.b); break;
    case SKey::kRandomFail: section.SetString(k.key, Conf::RandomFailText(conf.*k.u32)); break;
  }
}

// Builds the name of a numbered section: NODE and 2 give "NODE#2".
std::wstring Indexed(const wchar_t* name, std::size_t n) {
  return std::wstring(name) + L"#" + std::to_wstring(n);
}
// Builds the name of a section nested by name under a numbered one: NODE, 2, RKCONFIG and 1 give
// "NODE#2#RKCONFIG#1".
std::wstring Indexed(const wchar_t* name, std::size_t n, const wchar_t* sub, std::size_t m) {
  return Indexed(name, n) + L"#" + std::wstring(sub) + L"#" + std::to_wstring(m);
}

// Writes the model's text form to path, readable and writable by the owner only: the text
// goes to a new 0600 file beside the target, which then replaces the target.
bool WritePrivate(const std::wstring& path, const CBasicConfigFileLoader& model) {
  std::wstring text;
  // Both checks come before the file system is touched, so a model that cannot be turned into text
  // leaves the target as it was.
  if (path.empty() || !model.ToString(text, true)) return false;
  const std::wstring temp = path + L".new";
  // A file left by an interrupted save would keep its old mode when written over, so it has to go
  // before the new one is created.
  plat::RemoveFile(temp);
  {
    // The inner block destroys this object, and with it the hold on the file, before the text is
    // written by path below.
    plat::LockedFile created;  // a missing file is made with mode 0600
    if (created.Open(temp) != ERROR_SUCCESS) return false;
  }
  // Writing over an existing file keeps its mode.
  if (plat::WriteFileBytes(temp, plat::WideToUtf8(text)) != ERROR_SUCCESS ||
      plat::RenameFile(temp, path, true) != ERROR_SUCCESS) {
    // The temporary file can hold passwords, so it is not left behind when the write or the rename
    // fails.
    plat::RemoveFile(temp);
    return false;
  }
  return true;
}

}  // namespace

Conf::Conf() { OnReset(); }

Conf::~Conf() = default;

std::wstring Conf::GetConfigFilePath() {
  std::wstring folder = TslFullPath(TslGetAppDirectory().c_str());
  // Cuts the last folder name at either kind of separator. With the suffix added next, D:\a\b\c\d
  // becomes D:\a\b\c\..\..\Conf\TessalConfig.ini, which is D:\a\Conf\TessalConfig.ini.
  const std::size_t cut = folder.find_last_of(L"\\/");
  if (cut != std::wstring::npos) folder.erase(cut);
  folder += L"\\..\\..\\Conf\\TessalConfig.ini";
  return TslFullPath(folder.c_str());
}

void Conf::OnReset() {
  m_sBackend.clear();
  m_sCacheDirectory = L"c:\\TessalTemp\\Cache";
  m_nSmallSampleSize = 16384;
  m_nSmallSamplePremake = 50000;
  m_nMediumSampleSize = 32768;
  m_nMediumSamplePremake = 0;
  m_nLargeSampleSize = 65536;
  m_nLargeSamplePremake = 0;
  m_nHeapAllocMaxCount = 65536;
  m_nDefaultNumberOfNetworkListeners = 5;
  m_nTestNumber = 0;
  m_nDebugRandomFail = 0;
  m_bClientlessTestMode = false;
  m_bServerBuiltInClient = false;
  m_bUseMMHeap = false;
  m_nPageFileLimitInMB = 2048;
  m_bIPPForJ2K = false;
  m_bUseHttpClientChannel.store(false);
  m_bAsyncInitResolverCache = true;
  m_bRecycleOnFatalEvents = true;
  m_nWatchdogTimeoutSeconds = 120;
  m_nCleanupDays = 30;
  m_nMaxFileSizeKB = 16384;
  m_nLogLevel = 2;
  m_nBandwidthThresholdLow = 8000;
  m_nBandwidthThresholdHigh = 100000;
  m_nSpeedTestPacketSize = 32768;
  m_nSpeedTestPacketCount = 200;
  m_sAllowedProxyTargets.clear();

  // Has to follow the false default set above. The text is parsed as a decimal number, so "1"
  // turns the switch on while "true" parses as 0 and changes nothing. A ServerBuiltInClient key in
  // a file loaded later still overrides the result.
  std::wstring value;
  if (plat::GetEnv(L"ZOR_BUILT_IN_TESSAL", value) && std::wcstoll(value.c_str(), nullptr, 10) > 0)
    m_bServerBuiltInClient = true;

  ResetIISAppPool();
  m_vNetworkEndpoints.clear();
  ResetNode();
  // Makes the next Load(false) read the file again instead of returning early.
  m_bLoaded = false;
}

void Conf::ResetIISAppPool() {
  CZorLock lock(s_csLoad);
  // The section object mirrors the values being reset. It must be dropped here because
  // SetIISPropSection keeps an existing one and would not write the defaults into it.
  m_pIISPropSection.reset();
  m_nQueueLength = 50000;
  m_sIdleTimeout = L"00:30:00";
  m_nMaxProcesses = 1;
  m_sAutoStart = L"true";
  m_sLoadUserProfile = L"false";
  m_sPingingEnabled = L"true";
  m_sPingInterval = L"00:01:00";
  m_sPingResponseTime = L"00:01:30";
  m_sShutdownTimeLimit = L"00:01:30";
  m_sStartupTimeLimit = L"00:01:30";
  m_sRapidFailProtection = L"false";
  m_nPrivateMemory = 0;
  m_sRestartTime = L"24:00:00";
  m_nRestartRequests = 0;
  m_nRestartMemory = 0;
  m_sOrphanWorkerProcess = L"false";
  m_sLogEventOnRecycle = L"IsapiUnhealthy,OnDemand,PrivateMemory,Memory,Time,Requests";
  m_sRestartSchedule.clear();
}

void Conf::ResetNode() { m_vNodes.clear(); }

// Builds the section object from the current members. Load(path) calls it when the file cannot be
// read, so that GetIISPropSection still has values to offer.
void Conf::SetIISPropSection() {
  CZorLock lock(s_csLoad);
  // A section taken from an earlier successful load stays in place, with the keys that kIISKeys
  // does not know.
  if (m_pIISPropSection) return;
  m_pIISPropSection = std::make_unique<CBasicControlSection>(kIISAppPool);
  for (const SKey& k : kIISKeys) WriteKey(*this, k, *m_pIISPropSection);
}

// Adds up the bits of the recognised names: "random_fail_parse | RANDOM_FAIL_DELIVER" gives 0x4
// and 0x80, together 0x84. Text without a known name gives 0.
std::uint32_t Conf::ParseRandomFail(const std::wstring& text) {
  std::vector<std::wstring> names;
  tsl_parse_string2vector(text.c_str(), L"|", names);
  std::uint32_t flags = 0;
  for (std::wstring& name : names) {
    trim(name);
    for (const SFailName& f : kFailNames)
      if (plat::CompareNoCase(name, f.name) == 0) flags |= f.bit;
  }
  return flags;
}

// The counterpart of ParseRandomFail: 0x84 gives "RANDOM_FAIL_PARSE|RANDOM_FAIL_DELIVER", and 0
// gives an empty text.
std::wstring Conf::RandomFailText(std::uint32_t flags) {
  std::wstring text;
  for (const SFailName& f : kFailNames) {
    if (!(flags & f.bit)) continue;
    if (!text.empty()) text += L'|';
    text += f.name;
  }
  return text;
}

bool Conf::Load(const wchar_t* path) {
  // Load(bool) already holds this mutex when it calls here, and SetIISPropSection takes it once
  // more, so the code relies on the owning thread being let in again.
  CZorLock lock(s_csLoad);
  CBasicConfigFileLoader file;
  if (!path || !file.LoadControlFile(std::wstring(path), 0)) {
    SetIISPropSection();
    return false;
  }
  // Read once, so that one load follows a single build mode from start to end.
  const bool server = IsServerBuild();

  for (const SKey& k : kKeys) {
    if (k.viewerOnly && server) continue;
    if (const CControlSectionModel* section = file.FindSection(k.section)) ReadKey(*this, k, *section);
  }

  // A readable file without this section leaves the section object as it was, which is null after
  // a reset. Building it from the members happens on the failure path alone.
  if (const CControlSectionModel* pool = file.FindSection(kIISAppPool)) {
    auto copy = std::make_unique<CBasicControlSection>(kIISAppPool);
    // Copies the file's section instead of rebuilding it from kIISKeys, because Save looks here
    // for keys that the table does not know.
    copy->CopyFrom(*pool, true);
    m_pIISPropSection = std::move(copy);
    for (const SKey& k : kIISKeys) ReadKey(*this, k, *pool);
  }

  m_vNetworkEndpoints.clear();
  // Numbering starts at 1 and the first missing number ends the list. With sections #1 and #3 in
  // the file, #3 is not loaded, and a later Save does not write it either.
  for (std::size_t n = 1;; ++n) {
    const CControlSectionModel* s = file.FindSection(Indexed(kNetworkConfig, n));
    if (!s) break;
    SNetworkEndpoint point;
    // The cast keeps the low 16 bits: 65640 becomes 104.
    if (s->HasKey(L"TessalGraphPort"))
      point.m_nTessalGraphPort = static_cast<std::uint16_t>(s->GetInt(L"TessalGraphPort"));
    if (s->HasKey(L"TessalhostIP")) point.m_sTessalhostIP = s->GetString(L"TessalhostIP");
    m_vNetworkEndpoints.push_back(std::move(point));
  }

  ResetNode();
  for (std::size_t n = 1;; ++n) {
    const CControlSectionModel* s = file.FindSection(Indexed(kNode, n));
    if (!s) break;
    SNode node;
    // Comes before the Name key is read, so that a name in the file replaces either default.
    if (server) node.m_sName.clear();
    // These three helpers leave the struct's default in place when the key is absent.
    auto readString = [](const CControlSectionModel& sec, const wchar_t* key, std::wstring& out) {
      if (sec.HasKey(key)) out = sec.GetString(key);
    };
    auto readInt = [](const CControlSectionModel& sec, const wchar_t* key, std::int32_t& out) {
      if (sec.HasKey(key)) out = sec.GetInt(key);
    };
    auto readBool = [](const CControlSectionModel& sec, const wchar_t* key, bool& out) {
      if (sec.HasKey(key)) out = sec.GetBool(key);
    };
    readString(*s, L"Name", node.m_sName);
    readString(*s, L"IPAddress", node.m_sIPAddress);
    readString(*s, L"UserName", node.m_sUserName);
    readString(*s, L"Password", node.m_sPassword);
    // A new node starts with no flags, so a bit is set when its key reads as true and nothing
    // carries over from an earlier load.
    if (s->GetBool(L"MountUNC")) node.m_nFlags |= NODE_MOUNT_UNC;
    if (!server && s->GetBool(L"TranslateIP")) node.m_nFlags |= NODE_TRANSLATE_IP;

    for (std::size_t m = 1;; ++m) {
      const CControlSectionModel* r = file.FindSection(Indexed(kNode, n, kRkConfig, m));
      if (!r) break;
      SRkConfig rk;
      readBool(*r, L"ServesRk", rk.m_bServesRk);
      readString(*r, L"RkArchiveName", rk.m_sRkArchiveName);
      readInt(*r, L"ConnectionPoolSize", rk.m_nConnectionPoolSize);
      // The pre-make count follows the pool size unless it has its own key, so this line must stay
      // between the two reads. ConnectionPoolSize=12 alone gives 12 and 12; adding
      // ConnectionPreMake=3 gives 12 and 3.
      rk.m_nConnectionPreMake = rk.m_nConnectionPoolSize;
      readInt(*r, L"ConnectionPreMake", rk.m_nConnectionPreMake);
      readBool(*r, L"UseWinAuthentication", rk.m_bUseWinAuthentication);
      readBool(*r, L"RkDirect", rk.m_bRkDirect);
      readString(*r, L"APIUser", rk.m_sAPIUser);
      readString(*r, L"APIPassword", rk.m_sAPIPassword);
      readString(*r, L"DBUser", rk.m_sDBUser);
      readString(*r, L"DBPassword", rk.m_sDBPassword);
      readString(*r, L"WinUser", rk.m_sWinUser);
      node.m_vRkConfigs.push_back(std::move(rk));
    }
    // Tells whether a section exists, not what its ServesRk key says: a node whose one RKCONFIG
    // section has ServesRk off still gets true here.
    node.m_bServesRk = !node.m_vRkConfigs.empty();

    for (std::size_t m = 1;; ++m) {
      const CControlSectionModel* q = file.FindSection(Indexed(kNode, n, kQPACSConfig, m));
      if (!q) break;
      SQPACSConfig qp;
      readBool(*q, L"ServesQPACS", qp.m_bServesQPACS);
      readString(*q, L"QPACSDB", qp.m_sQPACSDB);
      readInt(*q, L"QPACSPort", qp.m_nQPACSPort);
      readString(*q, L"DBUser", qp.m_sDBUser);
      readString(*q, L"DBPassword", qp.m_sDBPassword);
      readInt(*q, L"ConnectionPoolSize", qp.m_nConnectionPoolSize);
      // Same rule as for RKCONFIG. With ConnectionPreMake=2 alone, the pool size stays at its
      // default of 5 and the pre-make count is 2.
      qp.m_nConnectionPreMake = qp.m_nConnectionPoolSize;
      readInt(*q, L"ConnectionPreMake", qp.m_nConnectionPreMake);
      node.m_vQPACSConfigs.push_back(std::move(qp));
    }
    node.m_bServesQPACS = !node.m_vQPACSConfigs.empty();
    m_vNodes.push_back(std::move(node));
  }

  // Also set when a caller loads a path of its own, after which Load(false) returns true without
  // reading the default file.
  m_bLoaded = true;
  return true;
}

bool Conf::Load(bool force) {
  CZorLock lock(s_csLoad);  // a timed-out wait is counted; the load goes on
  // Tested under the lock, so a thread that waited for another's load finds the work done and does
  // not parse the file again.
  if (m_bLoaded && !force) return true;
  const std::wstring path = GetConfigFilePath();
  if (!Load(path.c_str())) {
    dprintfW(1, L"Failed to load configuration file: %s\n", path.c_str());
    return false;
  }
  // Has to follow the parse, which may have turned the member on. Load(path) called directly keeps
  // the file's value.
  if (!IsServerBuild()) m_bUseMMHeap = false;
  // A negative count skips the hand-over, so limits passed on by an earlier load stay in force.
  if (m_nHeapAllocMaxCount >= 0) {
    dprintfW(2, L"Heap alloc allowed: %d items @ %d bytes each (small alloc sample size)\n",
             static_cast<int>(m_nHeapAllocMaxCount), m_nSmallSampleSize);
    // The pointer is fetched once, so the test and the call use the same function even if another
    // thread replaces it. The function runs with s_csLoad held and must not wait for a thread that
    // needs that lock.
    if (HeapLimitsFunction limits = s_pfnHeapLimits.load())
      limits(m_nHeapAllocMaxCount, m_nSmallSampleSize);
  }
  return true;
}

bool Conf::GetLoginForNode(const wchar_t* host, std::wstring& user, std::wstring& password,
                           std::uint32_t& flags) const {
  if (host) {
    for (const SNode& node : m_vNodes) {
      // Compares text alone and resolves no names: a node entered by host name is not found by its
      // dotted address.
      if (plat::CompareNoCase(node.m_sIPAddress, host) != 0) continue;
      user = node.m_sUserName;
      password = node.m_sPassword;
      flags = node.m_nFlags;
      return true;
    }
  }
  user.clear();
  password.clear();
  // The flags are left untouched here, unlike user and password, so a caller must check the result
  // or set them beforehand.
  return false;
}

std::wstring Conf::GetBackendIpsForDisplay() const {
  if (!m_sBackend.empty()) return m_sBackend;
  std::set<std::wstring> ips;
  LoadLocalIPs(ips);
  std::wstring text;
  for (const std::wstring& ip : ips) {
    if (!text.empty()) text += L", ";
    text += ip;
  }
  return text;
}

std::uint64_t Conf::GetConfiguredHeapMem() const {
  // Keeps the two factors from being read on either side of a reload.
  CZorLock lock(s_csLoad);
  // Widening before the multiplication keeps the product in 64 bits. The defaults give 65536 x
  // 16384 = 1073741824 bytes.
  return static_cast<std::uint64_t>(m_nHeapAllocMaxCount) *
         static_cast<std::uint64_t>(static_cast<std::int64_t>(m_nSmallSampleSize));
}

// The temporary path string lives until the inner Save has returned, so the pointer stays valid
// throughout.
bool Conf::Save() { return Save(GetConfigFilePath().c_str()); }

bool Conf::Save(const wchar_t* path) {
  if (!path || !*path) return false;
  CZorLock lock(s_csLoad);
  const bool server = IsServerBuild();
  // Starts from an empty model, not from the file on disk. Comments and unknown keys in the old
  // file are lost, apart from the IIS_APPPOOL keys added back below.
  CBasicConfigFileLoader file;
  for (const SKey& k : kKeys) {
    if (k.viewerOnly && server) continue;
    // Many rows share a section, so this relies on AddSection handing back the one already added
    // under that name.
    WriteKey(*this, k, *file.AddSection(k.section));
  }
  CControlSectionModel* pool = file.AddSection(kIISAppPool);
  for (const SKey& k : kIISKeys) WriteKey(*this, k, *pool);
  // Keys of the file's section that the model does not know are kept.
  if (m_pIISPropSection) {
    // Runs after the members are written. The HasKey test then lets a member's current value win
    // over the older one in the loaded section.
    for (std::size_t i = 0; i < m_pIISPropSection->GetCount(); ++i) {
      const tsl::ControlNode* node = m_pIISPropSection->GetNode(i);
      if (!node->name.empty() && !pool->HasKey(node->name)) pool->SetNode(*node);
    }
  }
  for (std::size_t n = 0; n < m_vNetworkEndpoints.size(); ++n) {
    // Load counts from 1 and stops at a gap, so the names must run on without one: index 0 becomes
    // #1.
    CControlSectionModel* s = file.AddSection(Indexed(kNetworkConfig, n + 1));
    s->SetInt(L"TessalGraphPort", static_cast<std::int32_t>(m_vNetworkEndpoints[n].m_nTessalGraphPort));
    s->SetString(L"TessalhostIP", m_vNetworkEndpoints[n].m_sTessalhostIP);
  }
  for (std::size_t n = 0; n < m_vNodes.size(); ++n) {
    const SNode& node = m_vNodes[n];
    CControlSectionModel* s = file.AddSection(Indexed(kNode, n + 1));
    s->SetString(L"Name", node.m_sName);
    s->SetString(L"IPAddress", node.m_sIPAddress);
    s->SetString(L"UserName", node.m_sUserName);
    s->SetString(L"Password", node.m_sPassword);
    s->SetInt(L"MountUNC", (node.m_nFlags & NODE_MOUNT_UNC) != 0);
    // Left out on the server because Load ignores the key there, and the bit would be written as 0
    // whatever the file had said.
    if (!server) s->SetInt(L"TranslateIP", (node.m_nFlags & NODE_TRANSLATE_IP) != 0);
    for (std::size_t m = 0; m < node.m_vRkConfigs.size(); ++m) {
      const SRkConfig& rk = node.m_vRkConfigs[m];
      CControlSectionModel* r = file.AddSection(Indexed(kNode, n + 1, kRkConfig, m + 1));
      r->SetInt(L"ServesRk", rk.m_bServesRk);
      r->SetString(L"RkArchiveName", rk.m_sRkArchiveName);
      r->SetInt(L"ConnectionPoolSize", rk.m_nConnectionPoolSize);
      // Written even when the count was derived from the pool size. After a save, editing the pool
      // size alone in the file no longer moves this value.
      r->SetInt(L"ConnectionPreMake", rk.m_nConnectionPreMake);
      r->SetInt(L"UseWinAuthentication", rk.m_bUseWinAuthentication);
      r->SetInt(L"RkDirect", rk.m_bRkDirect);
      r->SetString(L"APIUser", rk.m_sAPIUser);
      r->SetString(L"APIPassword", rk.m_sAPIPassword);
      r->SetString(L"DBUser", rk.m_sDBUser);
      r->SetString(L"DBPassword", rk.m_sDBPassword);
      r->SetString(L"WinUser", rk.m_sWinUser);
    }
    for (std::size_t m = 0; m < node.m_vQPACSConfigs.size(); ++m) {
      const SQPACSConfig& qp = node.m_vQPACSConfigs[m];
      CControlSectionModel* q = file.AddSection(Indexed(kNode, n + 1, kQPACSConfig, m + 1));
      q->SetInt(L"ServesQPACS", qp.m_bServesQPACS);
      q->SetString(L"QPACSDB", qp.m_sQPACSDB);
      q->SetInt(L"QPACSPort", qp.m_nQPACSPort);
      q->SetString(L"DBUser", qp.m_sDBUser);
      q->SetString(L"DBPassword", qp.m_sDBPassword);
      q->SetInt(L"ConnectionPoolSize", qp.m_nConnectionPoolSize);
      q->SetInt(L"ConnectionPreMake", qp.m_nConnectionPreMake);
    }
  }
  // Still under s_csLoad, so saves within the process do not compete for the same temporary file
  // while the lock is held.
  return WritePrivate(path, file);
}

// Works on the two files alone and leaves the loaded settings untouched; a changed target takes
// effect at the next load that reads it.
bool Conf::Merge(const wchar_t* target, const wchar_t* source) {
  if (!target || !source) return false;
  CBasicConfigFileLoader into;
  CBasicConfigFileLoader from;
  if (!into.LoadControlFile(std::wstring(target), 0) || !from.LoadControlFile(std::wstring(source), 0))
    return false;
  for (std::size_t i = 0; i < from.GetSectionCount(); ++i) {
    const CBasicControlSection* s = from.GetSection(i);
    // Sections are matched by name, numbered ones included: the source's NODE#1 fills gaps in the
    // target's NODE#1 and is not appended as a further node.
    CBasicControlSection* t = into.AddSection(s->GetName());
    for (std::size_t j = 0; j < s->GetCount(); ++j) {
      const tsl::ControlNode* node = s->GetNode(j);
      // The target's own value wins. If it has LogLevel=2 and the source has LogLevel=4 and
      // CleanupDays=7, the result is LogLevel=2 and CleanupDays=7.
      if (!t->HasKey(node->name)) t->SetNode(*node);
    }
  }
  return WritePrivate(target, into);
}

bool Conf::GetTomcatConfig(std::vector<std::uint16_t>& ports) {
  // Emptied before the false answer, so a caller that reuses its list is not left with ports from
  // before.
  ports.clear();
  return false;
}
