// The streaming server (CTessalhost): its session token, resolver caches, share manager,
// media-sample heap, graph registry with kill threads, and the watchdog that closes graphs
// whose renderer has idled too long and flags the server unhealthy when a graph's shutdown
// never ends.
//
// Locks: every CZorMutex is taken with LockTimeOut; an expired wait is counted and the
// operation fails (258, or no effect) without touching its table. Spin locks are taken
// without a time-out. The watchdog takes the reset lock before the graph lock; the closing
// lock is never held while calling into a graph.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tessal/adapter/viewer_adapter.h"
#include "tessal/base/resettable.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/filter_interfaces.h"
#include "tessal/engine/thread_manager.h"
#include "tessal/engine/tsl_timer.h"
#include "tessal/server/host_keys.h"
#include "tessal/server/network_share_manager.h"
#include "tessal/server/resolver_cache.h"

namespace tsl {

struct IHeap;
struct IHeapManager;

// {CAF714D9-1AE1-41F0-AE94-39A423E13FD6}
extern const IID IID_ITessalhost;
// {5653FB6E-D662-435D-A97F-81C1335C213F}
extern const IID IID_IParentEventSink;

// The event a graph's network renderer raises when sending to the client fails, and the one a
// graph is told when it is reset.
inline constexpr std::uint32_t EC_NETWORK_RENDER_ERROR = 0x6271975;
inline constexpr std::uint32_t EC_GRAPH_RESET = 0x6270500;
// A graph whose shutdown lasts longer than this flags the server unhealthy.
inline constexpr std::uint32_t kUnhealthyShutdownMs = 300000;

struct ITessalhost;
struct INetworkChannel;
struct IServerNetworkChannel;
struct IClientNetworkChannel;
class CNetworkConnectionListener;

// The mode a client asks of a new graph ("GraphMode").
enum EGraphMode : std::int32_t { GM_GBN = 6, GM_LAN = 7, GM_DSL = 8, GM_PXY = 9 };
// Null outside 6-9.
const wchar_t* GraphModeToString(std::int32_t mode);
// Without regard to case; 6 for null, empty or unknown text.
EGraphMode StringToGraphMode(const wchar_t* text);
// The graph parameter block of a new graph: mode, row count, then (fraction, value) rows
// (LAN and DSL: four rows, value 10000 x (row + 1)).
void MakeGraphModeBlock(EGraphMode mode, std::uint8_t* block);

// Request errors.
inline constexpr HRESULT TSL_E_SERVER_RESET = 5023;
inline constexpr HRESULT TSL_E_INVALID_SESSION = 6006;
inline constexpr HRESULT TSL_E_INVALID_GRAPH = 6007;
inline constexpr HRESULT TSL_E_INVALID_PROXY = 6008;
inline constexpr HRESULT TSL_E_PROXY_CONNECT = 6009;
inline constexpr HRESULT TSL_E_SPEED_TEST = 6016;
// A request whose Content-Type is not "application/raw" (no reply).
inline constexpr HRESULT TSL_E_BAD_CONTENT_TYPE = static_cast<HRESULT>(0x1009199E);
// CheckHealth's answer for an unhealthy server.
inline constexpr HRESULT TSL_E_UNHEALTHY = static_cast<HRESULT>(0x1009199F);
// Limits on what a request may ask for.
inline constexpr std::size_t kMaxPostLine = 65536;
inline constexpr std::int32_t kMaxSpeedTestCommand = 4096;
inline constexpr std::int64_t kMaxSpeedTestSample = 16 * 1024 * 1024;
inline constexpr std::int64_t kMaxSpeedTestCount = 10000;

// The header helpers of the request path. GetHeader gives "" on any failure.
std::wstring GetHeader(INetworkChannel* channel, const wchar_t* name);
void SendErrorReply(IServerNetworkChannel* channel, const std::wstring& host, HRESULT code,
                    const std::wstring& text);
void SetSessionHeaders(INetworkChannel* channel, const std::wstring& session, std::int32_t id,
                       const std::wstring& backend, const std::wstring& cookie);
// Cleared (id 0) without a usable "TessalSession"; kept as they were when it does not split
// into exactly two pieces.
void GetSessionHeaders(INetworkChannel* channel, std::wstring* session, std::int32_t* id,
                       std::wstring* backend, std::wstring* cookie);
// Splits a body piece into lines at CR or LF: each complete, non-empty line goes to `line`
// (false from it, or a line over kMaxPostLine, ends with false); the rest stays in `buffer`.
bool SplitCommandLines(std::string& buffer, const char* data, std::size_t length,
                       const std::function<bool(const std::string&)>& line);

// Resolver class ids ordered by their 16 bytes, as unsigned bytes.
struct SGuidLess {
  bool operator()(const GUID& a, const GUID& b) const;
};

// A command handler (server-wide or per graph), held with a reference.
struct ICommandHandler : XUnknown {
  virtual HRESULT OnCommand(ITessalhost* owner, IUnknown* graph, const wchar_t* argument) = 0;

 protected:
  ~ICommandHandler() = default;
};

// A request hook per HTTP verb: (channel, verb, context, session, graph id) -> code.
using VerbCallback = std::int32_t (*)(IUnknown* channel, const wchar_t* verb, void* context,
                                      const wchar_t* session, std::int32_t graphId);

struct ITessalhost : XUnknown {
  virtual HRESULT Initialize() = 0;
  virtual HRESULT Start() = 0;
  virtual HRESULT Reset() = 0;
  // kind 1: load test 1 (a media kind, b file or null, c image count, d sub-kind); 2: load
  // test 2; 3 and 4: Rk node tests (a object path, b argument of the further renderings);
  // 5: QPACS node test; any other kind: 1.
  virtual HRESULT RunInternalTest(std::int32_t mode, std::uint32_t kind, std::intptr_t a,
                                  std::intptr_t b, std::intptr_t c, std::intptr_t d) = 0;
  virtual HRESULT CreateGraph(IFilterGraph** graph, std::int32_t* id) = 0;
  virtual HRESULT DestroyGraph(std::int32_t id) = 0;
  virtual HRESULT GetSessionToken(wchar_t* buffer, std::uint32_t* length) = 0;
  virtual HRESULT GetGraphs(IFilterGraph** graphs, std::uint32_t* count) = 0;
  virtual HRESULT GetGraphIds(std::int32_t* ids, std::uint32_t* count) = 0;
  virtual HRESULT GetGraphAdapter(std::int32_t id, RQS::IViewerAdapter** adapter) = 0;
  virtual HRESULT RegisterGraphCommandHandler(std::int32_t id, std::uint8_t letter,
                                              ICommandHandler* handler) = 0;
  virtual HRESULT RegisterCommandHandler(std::uint8_t letter, ICommandHandler* handler) = 0;
  virtual HRESULT UnregisterGraphCommandHandler(std::int32_t id, std::uint8_t letter) = 0;
  virtual HRESULT UnregisterCommandHandler(std::uint8_t letter) = 0;
  virtual HRESULT GetResolver(const GUID* resolverClass, IResolverCache** resolver) = 0;
  // 0 (reason null), or TSL_E_UNHEALTHY with a new[]-allocated reason (the caller deletes it).
  virtual HRESULT CheckHealth(wchar_t** reason) = 0;
  virtual HRESULT OnRequest(IUnknown* channel) = 0;
  virtual HRESULT RegisterVerbHandler(const wchar_t* verb, VerbCallback callback,
                                      void* context) = 0;
  virtual HRESULT UnregisterVerbHandler(const wchar_t* verb, VerbCallback callback) = 0;

 protected:
  ~ITessalhost() = default;
};

class CTessalhost : public CZorUnknown,
                    public CResettable,
                    public ITessalhost,
                    public CWorkerThread,
                    public IParentEventSink {
 public:
  CTessalhost();
  ~CTessalhost() override;
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ITessalhost
  HRESULT Initialize() override;
  HRESULT Start() override;
  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT RunInternalTest(std::int32_t mode, std::uint32_t kind, std::intptr_t a, std::intptr_t b,
                          std::intptr_t c, std::intptr_t d) override;
  HRESULT CreateGraph(IFilterGraph** graph, std::int32_t* id) override;
  HRESULT DestroyGraph(std::int32_t id) override;
  HRESULT GetSessionToken(wchar_t* buffer, std::uint32_t* length) override;
  HRESULT GetGraphs(IFilterGraph** graphs, std::uint32_t* count) override;
  HRESULT GetGraphIds(std::int32_t* ids, std::uint32_t* count) override;
  HRESULT GetGraphAdapter(std::int32_t id, RQS::IViewerAdapter** adapter) override;
  HRESULT RegisterGraphCommandHandler(std::int32_t id, std::uint8_t letter,
                                      ICommandHandler* handler) override;
  HRESULT RegisterCommandHandler(std::uint8_t letter, ICommandHandler* handler) override;
  HRESULT UnregisterGraphCommandHandler(std::int32_t id, std::uint8_t letter) override;
  HRESULT UnregisterCommandHandler(std::uint8_t letter) override;
  HRESULT GetResolver(const GUID* resolverClass, IResolverCache** resolver) override;
  HRESULT CheckHealth(wchar_t** reason) override;
  HRESULT OnRequest(IUnknown* channel) override;
  HRESULT RegisterVerbHandler(const wchar_t* verb, VerbCallback callback, void* context) override;
  HRESULT UnregisterVerbHandler(const wchar_t* verb, VerbCallback callback) override;

  // IParentEventSink: closes the graph whose network renderer failed.
  HRESULT OnGraphEvent(std::uint32_t code, IFilterGraph* graph, std::int32_t p1, std::int32_t p2,
                       std::uint32_t p3Low, std::uint32_t p3High, IUnknown* text,
                       IUnknown* extra) override;

  // The server's own operations.
  virtual HRESULT GetCommandHandler(std::int32_t id, std::uint8_t letter,
                                    ICommandHandler** handler);
  virtual HRESULT Startup();
  virtual HRESULT CloseGraph(IUnknown* owner, std::int32_t id, const wchar_t* argument);
  virtual HRESULT xKillGraphThread(std::int32_t id);
  virtual void WatchdogTimerCallback();

  // Request handling.
  std::int32_t CallVerbHandlers(const std::wstring& verb, IUnknown* channel,
                                const std::wstring& session, std::int32_t id);
  HRESULT OnHttpVerbGET(IServerNetworkChannel* channel, const std::wstring& session,
                        std::int32_t id);
  HRESULT OnIncomingConnection(IServerNetworkChannel* channel, const std::wstring& session,
                               std::int32_t id);
  bool OnDataReady(IClientNetworkChannel* proxy, std::int32_t id, const char* data,
                   std::uint32_t length, std::string& lineBuffer);
  HRESULT OnPostCommand(std::int32_t id, const std::wstring& text);
  HRESULT RenderFile(IUnknown* owner, IGraphBuilder* graph, const wchar_t* argument);
  HRESULT LoadStudy(IUnknown* owner, IGraphBuilder* graph, const wchar_t* argument);
  HRESULT OnSpeedTest(IServerNetworkChannel* channel);
  // Forwarding: a connected channel to the "ProxyToName" server (with its registration in
  // `holder`), or null (result set when refused or failed).
  IClientNetworkChannel* OpenProxyChannel(IServerNetworkChannel* channel, HRESULT* result,
                                          std::wstring* host, std::uint16_t* port, bool* secure,
                                          std::unique_ptr<CHostRegistration>* holder);
  IClientNetworkChannel* CreateClientChannel(HRESULT* result);
  // "host:port" listed in AllowedProxyTargets (host without regard to case).
  static bool IsAllowedProxyTarget(const std::wstring& host, std::uint16_t port);
  bool HasRemoteGraph(std::int32_t id, SRemoteGraph* record);
  // Listener threads running now, and the ports the listeners bound (0 until bound).
  std::size_t ListenerCount() { return m_listenerThreads.Count(); }
  std::vector<std::uint16_t> ListenerPorts();

  // The graph registry.
  std::int32_t CreateGraph();
  // The graph with a reference, or null; `remove` (with an adapter out) takes it out of both
  // tables, so only one caller destroys a graph.
  IGraphBuilder* FindGraph(std::int32_t id, RQS::IViewerAdapter** adapter, bool remove);
  std::int32_t GetGraphId(IGraphBuilder* graph);
  HRESULT DestroyAllGraphs();
  bool IsGraphClosing(std::int32_t id);

  // The channels being served and proxied (closed at reset).
  CHostRegistry& Channels() { return m_channels; }
  bool IsUnhealthy() const { return m_bUnhealthy.load() != 0; }
  const std::wstring& HostName() const { return m_sHostName; }
  const std::wstring& BackendAddress() const { return m_sBackend; }
  INetworkShareManager* ShareManager() { return m_pShares; }
  bool IsWatchdogRunning();
  // Threads this server runs now (worker, kill threads).
  std::size_t KillThreadCount() { return m_killThreads.Count(); }
  // Sets the unhealthy flag (as the watchdog does).
  void FlagUnhealthy() { m_bUnhealthy.store(1); }

 protected:
  // The tick count (ms) of the shutdown table; a test seam.
  virtual std::uint32_t Ticks();
  // Starts one listener per configured address: 0, 1 when none is configured or a listener
  // thread does not start, E_OUTOFMEMORY.
  virtual HRESULT StartListeners();
  // Sends CLOSE to the server a proxied graph stands for.
  virtual HRESULT CloseRemoteGraph(const SRemoteGraph& remote);

 public:
  HRESULT CloseRemoteGraph(const std::wstring& host, std::uint16_t port, bool secure,
                           const std::wstring& session, std::int32_t remoteId,
                           const std::wstring& backend, const std::wstring& cookie);

 protected:

  void PreReset() override;
  void OnReset() override;
  DWORD Run() override;

 private:
  struct SGraphEntry {
    IGraphBuilder* graph = nullptr;          // a reference
    RQS::IViewerAdapter* adapter = nullptr;  // a reference, or none
  };
  struct SKillRecord;
  class CKillThread;

  void ReleaseResolvers();
  void StopListeners(int flag);
  void StartWatchdog();
  void StopWatchdog();
  static void WatchdogTrampoline(void* context, bool fired);
  IMediaSampleAllocator* MakeAllocator();
  IHeap* GetHeap();
  void LogMemory();

  std::wstring m_sSessionToken;
  std::wstring m_sHostName;
  std::wstring m_sBackend;
  CZorEvent m_evServer{true};
  std::atomic<std::uint8_t> m_bUnhealthy{0};
  CZorMutex m_graphLock;
  std::map<std::int32_t, SGraphEntry> m_graphs;
  std::map<IGraphBuilder*, std::int32_t> m_graphIndex;
  CZorSpinLock m_shutdownLock;
  std::map<std::int32_t, std::uint32_t> m_shutdowns;
  CZorSpinLock m_remoteLock;
  std::map<std::int32_t, SRemoteGraph> m_remoteGraphs;
  CThreadManager m_listenerThreads;
  CZorSpinLock m_listenerLock;
  std::vector<CNetworkConnectionListener*> m_listeners;
  CThreadManager m_killThreads;
  CZorMutex m_closingLock;
  std::set<std::int32_t> m_closing;
  CZorSpinLock m_commandLock;
  std::map<std::uint8_t, ICommandHandler*> m_commands;
  std::map<std::int32_t, std::map<std::uint8_t, ICommandHandler*>> m_graphCommands;
  std::map<GUID, IResolverCache*, SGuidLess> m_resolvers;
  CZorSpinLock m_resolverLock;
  IHeapManager* m_pHeapManager = nullptr;
  bool m_bHeapTried = false;
  CZorSpinLock m_timerLock;
  CTslTimer* m_pTimer = nullptr;
  CZorMutex m_watchdogRun;  // held by a running watchdog call
  INetworkShareManager* m_pShares = nullptr;
  CHostRegistry m_channels;
  std::atomic<std::int32_t> m_nClosing{0};
  CZorSpinLock m_verbLock;
  std::map<std::wstring, std::map<VerbCallback, void*>> m_verbs;
};

// Diagnostic dumps: one graph's counts, work bins and render information; every graph of a
// server ("No graphs" without one).
void DumpGraphTFF(IFilterGraph* graph);
void DumpServerTFF(ITessalhost* server);

// Supplies the server, the graph and the resolvers to the engine's class table.
void TslRegisterStreamServerClasses();

// Closes every channel registered under the host (outside the registry's lock, holding a
// reference on each), and the channels of every host.
void CloseChannelsOfHost(CHostRegistry& registry, const SHost& host);
void CloseAllChannels(CHostRegistry& registry);

}  // namespace tsl
