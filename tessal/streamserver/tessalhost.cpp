/*
 * Runs the streaming server: Initialize fills the resolver caches from the configuration, then
 * starts the listeners and the watchdog. CreateGraph enters a graph and its adapter in m_graphs,
 * with m_graphIndex as the way back from pointer to id, and DestroyGraph takes them out and resets
 * them. CloseGraph, network render errors and the watchdog go through xKillGraphThread, which runs
 * DestroyGraph on a thread of its own. A reset closes channels, listeners and graphs in PreReset
 * and ends the worker in OnReset, after the worker has released the resolver caches. Small locks
 * guard the separate tables, and slow work is mostly done on entries taken out of them first.
 */
#include "tessal/streamserver/tessalhost.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/com/activation.h"
#include "platform/sync/thread.h"
#include "tessal/base/com_helpers.h"
#include "tessal/base/text_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/adapter/viewer_adapter_impl.h"
#include "tessal/channels/network_channel.h"
#include "tessal/dicomparser/parser_component.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/heap_manager.h"
#include "tessal/engine/mapped_memory.h"
#include "tessal/engine/mm_heap.h"
#include "tessal/engine/object_list.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/engine/sample_allocator.h"
#include "tessal/engine/work_bin.h"
#include "tessal/engine/work_item.h"
#include "tessal/filters/base_renderer.h"
#include "tessal/graph/tessal_graph.h"
#include "tessal/server/metadata_config.h"
#include "tessal/server/smb_share_manager.h"
#include "tessal/server/tessal_config.h"
#include "tessal/streamserver/network_listener.h"
#include "tessal/streamserver/resolver_cache.h"
#include "platform/net/socket.h"

namespace tsl {

const IID IID_ITessalhost = {
    0xCAF714D9, 0x1AE1, 0x41F0, {0xAE, 0x94, 0x39, 0xA4, 0x23, 0xE1, 0x3F, 0xD6}};
const IID IID_IParentEventSink = {
    0x5653FB6E, 0xD662, 0x435D, {0xA9, 0x7F, 0x81, 0xC1, 0x33, 0x5C, 0x21, 0x3F}};

namespace {

// Process-wide: ids are never reused, also across servers.
std::atomic<std::int32_t> g_nGraphId{0};

// Upper limit for waiting on the kill threads and also on the listener threads.
constexpr DWORD kKillWaitMs = 20000;

void LogColored(int level, const wchar_t* colour, const std::wstring& text) {
  CTslConsole::SetTextColor(colour);
  dprintfW(level, L"%s", text.c_str());
  CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
}

}  // namespace

// The record a kill thread works from: the server (a reference) and the graph's id.
struct CTessalhost::SKillRecord {
  CTessalhost* server;
  std::int32_t id;
};

// A kill thread gives its server reference back only after it has left the kill-thread
// manager, so the server may be destroyed on it.
class CTessalhost::CKillThread : public CWorkerThread {
 public:
  CKillThread(SKillRecord* record, CThreadManager* manager)
      : CWorkerThread("CTessalhost::xKillGraphThread", manager, &Main, record), m_pRecord(record) {}

 protected:
  // The Release may be the last one and run ~CTessalhost here. The base call has to come first, or
  // the destructor's Close on m_killThreads would wait up to 20000 ms for the very thread it runs
  // on.
  DWORD ExitInstance() override {
    const DWORD result = CWorkerThread::ExitInstance();
    if (m_pRecord) {
      static_cast<ITessalhost*>(m_pRecord->server)->Release();
      delete m_pRecord;
      m_pRecord = nullptr;
    }
    return result;
  }

 private:
  static DWORD Main(void* argument) {
    auto* record = static_cast<SKillRecord*>(argument);
    const HRESULT init = CoInitialize(nullptr);
    // Tearing a graph down is background work, so it yields to the threads that still stream.
    plat::SetCurrentThreadPriority(plat::kPriorityIdle);
    plat::SetCurrentThreadIdleScheduling();
    CTessalhost* server = record->server;
    static_cast<ITessalhost*>(server)->DestroyGraph(record->id);
    {
      CZorLock lock(server->m_closingLock);
      // The id is taken out only after DestroyGraph returns; until then a second kill request for
      // the same graph gets S_FALSE.
      if (lock.IsLocked()) server->m_closing.erase(record->id);
    }
    // Only S_OK and S_FALSE count as an initialisation that must be balanced; after a failed
    // CoInitialize the call would undo someone else's.
    if (init == S_OK || init == S_FALSE) CoUninitialize();
    return 0;
  }

  SKillRecord* m_pRecord;

 public:
  // For a thread that failed to start: ExitInstance then leaves the record and the server
  // reference to xKillGraphThread, which drops both itself.
  void Forget() { m_pRecord = nullptr; }
};

// Compares the fields as 16 bytes in memory order, which gives a strict order for the map but not
// a numeric one: on a little-endian machine Data1 0x00000100 (bytes 00 01 00 00) sorts before
// 0x00000001 (01 00 00 00).
bool SGuidLess::operator()(const GUID& a, const GUID& b) const {
  std::uint8_t x[16], y[16];
  std::memcpy(x, &a.Data1, 4);
  std::memcpy(x + 4, &a.Data2, 2);
  std::memcpy(x + 6, &a.Data3, 2);
  std::memcpy(x + 8, a.Data4, 8);
  std::memcpy(y, &b.Data1, 4);
  std::memcpy(y + 4, &b.Data2, 2);
  std::memcpy(y + 6, &b.Data3, 2);
  std::memcpy(y + 8, b.Data4, 8);
  return std::memcmp(x, y, 16) < 0;
}

// Construction and object model

namespace {

// The graph's "L" lines go to its viewer adapter (the mirrored collection commands); the
// handler holds a reference on the adapter until the graph's registration is withdrawn.
class CAdapterCommandHandler final : public CZorUnknown, public ICommandHandler {
 public:
  CAdapterCommandHandler(RQS::CViewerAdapter* adapter, std::int32_t id)
      : CZorUnknown(L"CAdapterCommandHandler", nullptr), m_adapter(adapter), m_id(id) {
    static_cast<RQS::IViewerAdapter*>(m_adapter)->AddRef();
  }
  ~CAdapterCommandHandler() override { static_cast<RQS::IViewerAdapter*>(m_adapter)->Release(); }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // The call doesn't carry a graph id, so the one given at construction is passed on; the server
  // and the sender aren't used.
  HRESULT OnCommand(ITessalhost*, IUnknown*, const wchar_t* argument) override {
    return m_adapter->OnCommand(m_id, 0, argument);
  }

 private:
  RQS::CViewerAdapter* m_adapter;
  std::int32_t m_id;
};

}  // namespace

CTessalhost::CTessalhost()
    : CZorUnknown(L"Tessalhost", nullptr),
      CWorkerThread("CTessalhostThread", nullptr, nullptr, nullptr) {
  // Set means that no worker is due to signal, so a reset before Startup doesn't block in OnReset.
  // Startup clears the event.
  m_evServer.SetEvent();
  // Process id, creating thread, tick count and a random number together make it unlikely that two
  // servers, or one started again, share a token.
  m_sSessionToken = dformat(L"Quintor/%d-%d-%d-%d", static_cast<int>(plat::ProcessId()),
                            static_cast<int>(plat::CurrentThreadId()),
                            static_cast<int>(plat::TickCount()), RangedRand(1, 5000));
  LogColored(2, L"f0", dformat(L"Tessal server session token: %s\n", m_sSessionToken.c_str()));
}

// Threads end before the data they use: the worker, the watchdog, the listeners and the kill
// threads, and only then the tables. The worker is not waited for when the destructor runs on it,
// since a thread can't join itself.
CTessalhost::~CTessalhost() {
  // The worker thread reads the tables: it ends before they go.
  if (m_hThread != nullptr && !IsCurrentThread()) {
    Terminate();
    WaitFor();
  }
  StopWatchdog();
  StopListeners(1);
  m_killThreads.Close(true, kKillWaitMs);
  for (auto& [id, entry] : m_graphs) {
    SafeRelease(entry.graph);
    SafeRelease(entry.adapter);
  }
  m_graphs.clear();
  m_graphIndex.clear();
  for (auto& [letter, handler] : m_commands) handler->Release();
  for (auto& [id, table] : m_graphCommands)
    for (auto& [letter, handler] : table) handler->Release();
  ReleaseResolvers();
  SafeRelease(m_pShares);
  SafeRelease(m_pHeapManager);
  if (m_pTimer) {
    m_pTimer->Destroy();
    m_pTimer->GetUnknown()->Release();
    m_pTimer = nullptr;
  }
}

// Aggregation is refused. The new object is returned without a reference, so the caller has to
// take the first one, and `result` is written only on failure.
IZorNonDelegatingUnknown* CTessalhost::CreateInstance(IUnknown* outer, HRESULT* result) {
  if (outer) {
    if (result) *result = E_NOINTERFACE;
    return nullptr;
  }
  auto* server = new (std::nothrow) CTessalhost;
  if (!server) {
    if (result) *result = E_OUTOFMEMORY;
    return nullptr;
  }
  return static_cast<CZorUnknown*>(server);
}

HRESULT CTessalhost::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_ITessalhost) return ZorGetInterface(static_cast<ITessalhost*>(this), out);
  if (iid == IID_IParentEventSink)
    return ZorGetInterface(static_cast<IParentEventSink*>(this), out);
  if (iid == IID_IResettable) return ZorGetInterface(static_cast<IResettable*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

// Start-up, worker thread, reset

HRESULT CTessalhost::Initialize() {
  const HRESULT hr = Startup();
  // S_FALSE counts as failure too. StartListeners returns it when no endpoint is configured or a
  // listener thread doesn't start, and the server is then reset as after an error.
  if (hr != S_OK) {
    // Otherwise only the worker's Run and the destructor release the caches, and here the worker
    // hasn't run.
    ReleaseResolvers();
    // The worker never ran: nothing else would set the event OnReset waits for.
    m_evServer.SetEvent();
    Reset();
  }
  return hr;
}

HRESULT CTessalhost::Startup() {
  Conf& conf = Conf::Application;
  m_sBackend = conf.m_sBackend;
  char name[1025] = {};
  const std::string computer = plat::WideToUtf8(plat::ComputerName());
  if (getnameinfoEx(computer.c_str(), name)) {
    m_sHostName = plat::Utf8ToWide(name);
    // A configured backend address wins; the address of the resolved host name only fills an empty
    // one.
    if (!m_sHostName.empty() && m_sBackend.empty()) m_sBackend = get_ip(m_sHostName.c_str());
  }
  LogColored(
      3, L"c0",
      dformat(L"Local Tessal host name: %s (\"Backend IP\": %s, Interface IPs: %s)\n",
              m_sHostName.c_str(), m_sBackend.c_str(), conf.GetBackendIpsForDisplay().c_str()));

  // From here on a reset waits until the worker has released the resolvers and set the event
  // again.
  m_evServer.ResetEvent();
  if (!m_pShares) {
    HRESULT ignored = S_OK;
    if (IZorNonDelegatingUnknown* made = CSMBShareManager::CreateInstance(nullptr, &ignored)) {
      // CreateInstance returns the object uncounted; this is the reference m_pShares holds. The
      // cast goes through CZorUnknown because that is the base the non-delegating interface
      // belongs to.
      made->NonDelegatingAddRef();
      m_pShares = static_cast<CSMBShareManager*>(static_cast<CZorUnknown*>(made));
    }
  }

  // One cache per resolver class, made when the first archive needs it, so all nodes of a class
  // share it. The reference taken here belongs to m_resolvers. On null the caller skips the
  // archive and start-up goes on.
  auto cacheOf = [&](const CLSID& clsid, const wchar_t* failure) -> IResolverCache* {
    auto it = m_resolvers.find(clsid);
    if (it != m_resolvers.end()) return it->second;
    auto* cache = new (std::nothrow) CResolverCache;
    if (!cache) {
      LogColored(1, L"a0", failure);
      return nullptr;
    }
    cache->NonDelegatingAddRef();
    IResolverCache* itf = cache;
    itf->SetResolverClsid(&clsid);
    itf->SetShareManager(m_pShares);
    m_resolvers[clsid] = itf;
    return itf;
  };
  for (const Conf::SNode& node : conf.m_vNodes) {
    for (const Conf::SRkConfig& rk : node.m_vRkConfigs) {
      if (!rk.m_bServesRk) continue;
      IResolverCache* cache = cacheOf(CLSID_RkResolver, L"Failed to create Rk resolver object\n");
      if (!cache) continue;
      // The configured login is used only for a direct connection without Windows authentication.
      // Otherwise empty strings are passed, because DoResolver refuses null.
      const bool login = rk.m_bRkDirect && !rk.m_bUseWinAuthentication;
      // A failure is only traced, so one unreachable archive doesn't stop the server. With
      // asynchronous set-up the result doesn't cover the connects, which are still running when
      // the call returns.
      if (cache->DoResolver(node.m_sIPAddress.c_str(), rk.m_sRkArchiveName.c_str(),
                            login ? rk.m_sDBUser.c_str() : L"",
                            login ? rk.m_sDBPassword.c_str() : L"", rk.m_nConnectionPoolSize,
                            rk.m_nConnectionPreMake, conf.m_bAsyncInitResolverCache) != S_OK)
        dprintfW(1, L"Error adding Rk resolver %s @ %s\n", rk.m_sRkArchiveName.c_str(),
                 node.m_sIPAddress.c_str());
    }
    for (const Conf::SQPACSConfig& qp : node.m_vQPACSConfigs) {
      if (!qp.m_bServesQPACS) continue;
      IResolverCache* cache =
          cacheOf(CLSID_QPACSResolver, L"Failed to create QPACS resolver object\n");
      if (!cache) continue;
      // Port and database go into the archive name, as the cache knows only node and archive: port
      // 104 and database "main" give "QPACS*104*main". Two databases on one node thus become two
      // entries.
      const std::wstring archive = dformat(L"QPACS*%d*%s", qp.m_nQPACSPort, qp.m_sQPACSDB.c_str());
      if (cache->DoResolver(node.m_sIPAddress.c_str(), archive.c_str(), qp.m_sDBUser.c_str(),
                            qp.m_sDBPassword.c_str(), qp.m_nConnectionPoolSize,
                            qp.m_nConnectionPreMake, true) != S_OK)
        dprintfW(1, L"Error adding QPACS resolver %s @ %s\n", archive.c_str(),
                 node.m_sIPAddress.c_str());
    }
  }

  // The outside DICOM parser gets the metadata configuration's parameters once; its results
  // do not matter here.
  IObjectParser* parser = nullptr;
  if (CreateObjectParser(Conf::IsServerBuild(), &parser) == S_OK && parser) {
    if (!Conf::Metadata.m_mapParameters.empty()) {
      std::int32_t value = 0;
      parser->Configure(Conf::Metadata.GetParameterText().c_str(), &value);
    }
    parser->Release();
  }

  // With the HTTP client channel the server opens no listening sockets.
  if (!conf.m_bUseHttpClientChannel.load()) {
    const HRESULT hr = StartListeners();
    if (hr != S_OK) {
      dprintfW(1, L"ERROR: Failed to initialize network server\n");
      return hr;
    }
  }
  // Started last, so a failed listener start returns with no watchdog running.
  StartWatchdog();
  return S_OK;
}

// Returns S_OK at once while listener threads still run, so a repeated call doesn't open the ports
// twice.
HRESULT CTessalhost::StartListeners() {
  if (m_listenerThreads.Count() > 0) return S_OK;
  plat::SocketStartup();
  const auto& points = Conf::Application.m_vNetworkEndpoints;
  if (points.empty()) {
    LogColored(1, L"a0", L"Problem: No adapters configured on which to listen.\n");
    return S_FALSE;
  }
  m_listenerThreads.Reset();
  for (const Conf::SNetworkEndpoint& point : points) {
    auto* listener = new (std::nothrow)
        CNetworkConnectionListener(this, &m_listenerThreads, point.m_sTessalhostIP,
                                   point.m_nTessalGraphPort);
    if (!listener) return E_OUTOFMEMORY;
    // This listener isn't in m_listeners yet, so it is deleted here. Those started before it stay
    // in the list, where StopListeners finds them.
    if (!listener->Start(&m_listenerThreads, CZorThread::PRIORITY_NORMAL)) {
      delete listener;
      return S_FALSE;
    }
    CZorUntimedLock g(m_listenerLock);
    m_listeners.push_back(listener);
  }
  return S_OK;
}

// In the order of the configured endpoints; a listener that hasn't bound its socket yet reports 0.
std::vector<std::uint16_t> CTessalhost::ListenerPorts() {
  std::vector<std::uint16_t> ports;
  CZorUntimedLock g(m_listenerLock);
  for (CNetworkConnectionListener* l : m_listeners) ports.push_back(l->BoundPort());
  return ports;
}

HRESULT CTessalhost::Start() {
  if (m_hThread != nullptr) return S_OK;
  return CWorkerThread::Start(nullptr, PRIORITY_LOWEST) ? S_OK : E_FAIL;
}

// The worker only waits for the stop request and then releases the caches. The event is set after
// that, so OnReset continues only once the resolvers are gone.
DWORD CTessalhost::Run() {
  plat::SetCurrentThreadName("CTessalhostRun");
  m_evStop.Wait();
  ReleaseResolvers();
  m_evServer.SetEvent();
  dprintfW(3, L"Tessal server thread %d exiting...\n", static_cast<int>(plat::CurrentThreadId()));
  return 0;
}

void CTessalhost::ReleaseResolvers() {
  std::map<GUID, IResolverCache*, SGuidLess> resolvers;
  {
    CZorUntimedLock g(m_resolverLock);
    // Swapped out under the lock, so GetResolver finds nothing from now on, while the resets
    // below, which can wait for connect threads, run without the lock.
    resolvers.swap(m_resolvers);
  }
  for (auto& [clsid, cache] : resolvers) {
    if (IResettable* r = Query<IResettable>(cache, IID_IResettable)) {
      // The reset ends the connect jobs; each holds a reference that would keep the cache alive
      // beyond the Release below.
      r->Reset();
      r->Release();
    }
    cache->Release();
  }
}

void CTessalhost::PreReset() {
  // Before the reset lock is taken: a watchdog call waiting for that lock would otherwise hold
  // up the reset until its wait expired.
  StopWatchdog();
  CloseAllChannels(m_channels);
  StopListeners(0);
  // The listeners have been asked to stop but not joined: connection threads may still serve a
  // graph and end only when it goes. The second StopListeners call then joins them.
  DestroyAllGraphs();
  StopListeners(1);
}

void CTessalhost::StopListeners(int flag) {
  // First only ask (streaming GETs end when their graphs go), then join and free.
  if (flag == 0) {
    if (m_listenerThreads.Count() > 0) m_listenerThreads.Close(false, kKillWaitMs);
    return;
  }
  std::vector<CNetworkConnectionListener*> listeners;
  {
    CZorUntimedLock g(m_listenerLock);
    listeners.swap(m_listeners);
  }
  // Join first, delete after: a listener object must outlive the thread that runs in it.
  m_listenerThreads.Close(true, kKillWaitMs);
  for (CNetworkConnectionListener* l : listeners) delete l;
}

void CTessalhost::OnReset() {
  dprintfW(3, L"ENTER CTessalhost::OnReset()\n");
  dprintfW(3, L"Terminating Tessal server thread...\n");
  Terminate();
  // Without a worker nothing else sets the event.
  if (m_hThread == nullptr) m_evServer.SetEvent();
  m_evServer.Wait();
  // Run sets the event shortly before it returns, so the thread itself still has to be joined,
  // except when the reset runs on it.
  if (m_hThread != nullptr && !IsCurrentThread()) WaitFor();
  StopWatchdog();
  {
    std::map<std::uint8_t, ICommandHandler*> commands;
    {
      CZorUntimedLock g(m_commandLock);
      // The handlers are taken out under the lock and released outside it, because a last Release
      // runs the handler's destructor.
      commands.swap(m_commands);
    }
    for (auto& [letter, handler] : commands) handler->Release();
  }
  {
    CZorUntimedLock g(m_resolverLock);
    SafeRelease(m_pHeapManager);
  }
  dprintfW(3, L"LEAVE CTessalhost::OnReset()\n");
}

// Watchdog

void CTessalhost::StartWatchdog() {
  CZorUntimedLock g(m_timerLock);
  if (m_pTimer) {
    m_pTimer->Destroy();
    m_pTimer->GetUnknown()->Release();
    m_pTimer = nullptr;
  }
  m_pTimer = new (std::nothrow) CTslTimer;
  if (!m_pTimer) return;
  m_pTimer->GetUnknown()->AddRef();
  const std::int32_t seconds = Conf::Application.m_nWatchdogTimeoutSeconds;
  // The check runs at half the timeout: 60 s gives a 30000 ms period, so an idle graph is noticed
  // after about 90 s at the latest. With 0 the timer object exists but isn't started.
  if (seconds != 0)
    m_pTimer->Create(&WatchdogTrampoline, static_cast<DWORD>(seconds) * 1000 / 2, this);
}

void CTessalhost::StopWatchdog() {
  CTslTimer* timer = nullptr;
  {
    CZorUntimedLock g(m_timerLock);
    timer = m_pTimer;
    // Clearing the pointer under the lock means one caller alone destroys the timer, and a
    // callback in progress sees that it must not start it again.
    m_pTimer = nullptr;
  }
  if (timer) {
    // Called without m_timerLock, since the callback takes that lock itself and waiting for it
    // here while holding it would deadlock.
    timer->Destroy();
    // A callback that stopped the timer itself is not waited for by Destroy.
    { CZorUntimedLock running(m_watchdogRun); }
    timer->GetUnknown()->Release();
  }
}

bool CTessalhost::IsWatchdogRunning() {
  CZorUntimedLock g(m_timerLock);
  return m_pTimer && m_pTimer->IsRunning();
}

void CTessalhost::WatchdogTrampoline(void* context, bool) {
  auto* server = static_cast<CTessalhost*>(context);
  // Held for the whole callback, so that StopWatchdog can wait for its end by taking the same
  // lock. Exceptions stop here and don't reach the timer's thread.
  CZorUntimedLock running(server->m_watchdogRun);
  try {
    server->WatchdogTimerCallback();
  } catch (...) {
  }
}

// Collects the ids of idle graphs under the reset and graph locks, then closes them with both
// released, and last checks for shutdowns that take too long.
void CTessalhost::WatchdogTimerCallback() {
  const std::int64_t limit =
      static_cast<std::int64_t>(Conf::Application.m_nWatchdogTimeoutSeconds) * 1000;
  std::vector<std::int32_t> idle;
  {
    CZorLock reset(GetResetLock());
    // After a reset has begun, or when the lock isn't to be had, the round is skipped.
    if (!reset.IsLocked() || !IsActive()) return;
    CZorLock lock(m_graphLock);
    if (!lock.IsLocked()) return;
    for (const auto& [graph, id] : m_graphIndex) {
      IBaseFilter* renderer = nullptr;
      if (graph->GetRenderer(&renderer) != S_OK || !renderer) continue;
      if (IFilterAnalysis* analysis = Query<IFilterAnalysis>(renderer, IID_IFilterAnalysis)) {
        std::uint32_t ms = 0;
        // Strictly longer than the limit: with 60 s, a graph idle for 60000 ms stays and one idle
        // for 60001 ms is closed. The 64-bit types keep the comparison free of overflow and sign
        // trouble.
        if (analysis->GetIdleTime(&ms) == S_OK && limit < static_cast<std::int64_t>(ms))
          idle.push_back(id);
        analysis->Release();
      }
      renderer->Release();
    }
  }
  if (!idle.empty()) {
    CTslTimer* timer = nullptr;
    {
      CZorUntimedLock g(m_timerLock);
      timer = m_pTimer;
      // The extra reference keeps the timer valid through the closing, even if StopWatchdog
      // releases its own meanwhile.
      if (timer) timer->GetUnknown()->AddRef();
    }
    // Stopped while the graphs are being closed, so no further round starts in between; it is
    // created again below.
    if (timer) timer->Destroy();
    plat::SetCurrentThreadName("WatchdogTimerCallback");
    for (std::int32_t id : idle) {
      LogColored(2, L"a0", dformat(L"Watchdog closing graph %d\n", id));
      xKillGraphThread(id);
    }
    if (timer) {
      CZorLock reset(GetResetLock());
      if (reset.IsLocked() && IsActive() && limit != 0) {
        CZorUntimedLock g(m_timerLock);
        // Only the timer that is still the server's is started again. StopWatchdog or
        // StartWatchdog may have replaced it since, and starting the old one would leave a timer
        // nobody stops.
        if (m_pTimer == timer)
          timer->Create(&WatchdogTrampoline, static_cast<DWORD>(limit / 2), this);
      }
      timer->GetUnknown()->Release();
    }
  }
  if (m_bUnhealthy.load() == 0) {
    const std::uint32_t now = Ticks();
    CZorUntimedLock g(m_shutdownLock);
    for (const auto& [id, started] : m_shutdowns) {
      // The unsigned difference stays right when the tick count wraps: started at 0xFFFFFF00 and
      // now 0x00000100 gives 512 ms. Once set, the flag isn't cleared here, and later rounds skip
      // this check.
      if (static_cast<std::uint32_t>(now - started) > kUnhealthyShutdownMs) {
        m_bUnhealthy.store(1);
        break;
      }
    }
  }
}

std::uint32_t CTessalhost::Ticks() {
  return plat::TickCount();
}

// Graphs

IHeap* CTessalhost::GetHeap() {
  // The heap manager is made on the first call that needs it. m_bHeapTried keeps a failed attempt
  // from being repeated for each graph; callers then get null.
  if (!Conf::Application.m_bUseMMHeap) return nullptr;
  IHeapManager* manager = nullptr;
  {
    CZorUntimedLock g(m_resolverLock);
    if (!m_pHeapManager && !m_bHeapTried) {
      m_bHeapTried = true;
      void* made = nullptr;
      auto* m = TessalCreateInstance(CLSID_HeapManager, nullptr, 1, IID_IHeapManager, &made) == S_OK
                    ? static_cast<IHeapManager*>(made)
                    : nullptr;
      // The heap file is as large as the configured heap memory.
      if (m && m->Init(&CLSID_MMHeap, Conf::Application.m_sCacheDirectory.c_str(),
                       Conf::Application.GetConfiguredHeapMem()) == S_OK) {
        m_pHeapManager = m;
      } else {
        dprintfW(1, L"Error initializing heap manager\n");
        if (m) m->Release();
      }
    }
    if (m_pHeapManager) {
      manager = m_pHeapManager;
      // A reference of its own lets GetHeap run outside the lock while OnReset may release the
      // server's.
      manager->AddRef();
    }
  }
  if (!manager) return nullptr;
  IHeap* heap = nullptr;
  manager->GetHeap(&heap);
  manager->Release();
  return heap;
}

// Returns one reference for the caller, or null. The allocator is first counted through its
// non-delegating side, so if Initialize fails the release of that count frees it. The heap may be
// null.
IMediaSampleAllocator* CTessalhost::MakeAllocator() {
  IHeap* heap = GetHeap();
  auto* allocator = new (std::nothrow) CMediaSampleAllocator;
  IMediaSampleAllocator* result = nullptr;
  if (allocator) {
    allocator->NonDelegatingAddRef();
    const Conf& conf = Conf::Application;
    // The page file limit is widened before it is multiplied, so 8192 MB becomes 8589934592 bytes
    // instead of overflowing 32 bits.
    if (allocator->Initialize(
            conf.m_sCacheDirectory.c_str(), static_cast<std::uint32_t>(conf.m_nSmallSampleSize), 0,
            heap, static_cast<std::uint64_t>(conf.m_nPageFileLimitInMB) * 1048576u, 0) == S_OK) {
      result = allocator;
      result->AddRef();
    }
    allocator->NonDelegatingRelease();
  }
  if (heap) heap->Release();
  return result;
}

// Builds a graph with rules, allocator and viewer adapter, enters it in the tables and returns its
// id, or 0 on failure. Missing rules, allocator or adapter don't fail the call.
std::int32_t CTessalhost::CreateGraph() {
  void* made = nullptr;
  if (TessalCreateInstance(CLSID_TessalGraph, nullptr, 1, IID_IGraphBuilder, &made) != S_OK ||
      !made)
    return 0;
  auto* graph = static_cast<IGraphBuilder*>(made);
  // Counted up before use, so the first id is 1 and 0 is free to mean "no graph".
  const std::int32_t id = ++g_nGraphId;

  HRESULT ignored = S_OK;
  if (IZorNonDelegatingUnknown* rules = CPipelineRules::CreateInstance(nullptr, &ignored)) {
    rules->NonDelegatingAddRef();
    IUnknown* unknown = static_cast<CZorUnknown*>(rules)->GetNonDelegatingUnknown();
    if (IPipelineRules* r = Query<IPipelineRules>(unknown, IID_IPipelineRules)) {
      graph->SetRules(r);
      r->Release();
    }
    rules->NonDelegatingRelease();
  }
  IFilterGraph* filterGraph = Query<IFilterGraph>(graph, IID_IFilterGraph);
  if (filterGraph) {
    if (IMediaSampleAllocator* allocator = MakeAllocator()) {
      filterGraph->SetAllocator(allocator);
      allocator->Release();
    }
  }
  RQS::IViewerAdapter* adapter = nullptr;
  void* a = nullptr;
  if (TessalCreateInstance(CLSID_ViewerAdapter, nullptr, 1, RQS::IID_IViewerAdapter, &a) == S_OK)
    adapter = static_cast<RQS::IViewerAdapter*>(a);
  {
    CZorLock lock(m_graphLock);
    if (!lock.IsLocked()) {
      SafeRelease(adapter);
      SafeRelease(filterGraph);
      // The graph isn't in the table, so DestroyGraph couldn't find it; it is reset and released
      // here.
      if (IResettable* r = Query<IResettable>(graph, IID_IResettable)) {
        r->Reset();
        r->Release();
      }
      graph->Release();
      return 0;
    }
    // The table takes over the references of graph and adapter. The index holds the bare pointer
    // and relies on both entries being removed together, as FindGraph does.
    m_graphs[id] = SGraphEntry{graph, adapter};
    m_graphIndex[graph] = id;
  }
  if (adapter) {
    adapter->InitialiseWithServer(filterGraph, static_cast<ITessalhost*>(this), id);
    // The adapter is the graph's command client for letter 'L'.
    if (auto* impl = dynamic_cast<RQS::CViewerAdapter*>(adapter)) {
      auto* handler = new (std::nothrow) CAdapterCommandHandler(impl, id);
      if (handler) {
        handler->NonDelegatingAddRef();
        RegisterGraphCommandHandler(id, 'L', handler);
        // The registration holds its own reference, so the handler now lives as long as it is
        // registered or in use.
        handler->NonDelegatingRelease();
      }
    }
  }
  if (filterGraph) {
    // Brings network render errors to OnGraphEvent, which closes the graph. DestroyGraph withdraws
    // the registration.
    filterGraph->AddEventListener(static_cast<IParentEventSink*>(this));
    filterGraph->SetEventListenerCode(static_cast<IParentEventSink*>(this), EC_NETWORK_RENDER_ERROR,
                                      1);
    filterGraph->Release();
  }
  LogColored(2, L"e0", dformat(L"Created graph: ID = %d\n", id));
  return id;
}

// Returns the filter graph with a reference for the caller. If the interface can't be had, the new
// graph is destroyed again and the id set back to 0.
HRESULT CTessalhost::CreateGraph(IFilterGraph** graph, std::int32_t* id) {
  if (!graph || !id) return E_POINTER;
  *graph = nullptr;
  *id = CreateGraph();
  if (*id == 0) return E_FAIL;
  IGraphBuilder* builder = FindGraph(*id, nullptr, false);
  IFilterGraph* filterGraph = Query<IFilterGraph>(builder, IID_IFilterGraph);
  SafeRelease(builder);
  if (!filterGraph) {
    DestroyGraph(*id);
    *id = 0;
    return E_FAIL;
  }
  *graph = filterGraph;
  return S_OK;
}

IGraphBuilder* CTessalhost::FindGraph(std::int32_t id, RQS::IViewerAdapter** adapter, bool remove) {
  if (adapter) *adapter = nullptr;
  // Removal hands over the adapter's reference as well, so without a place to put it the call is
  // refused rather than losing it.
  if (id == 0 || (remove && !adapter)) return nullptr;
  CZorLock lock(m_graphLock);
  if (!lock.IsLocked()) return nullptr;
  auto it = m_graphs.find(id);
  if (it == m_graphs.end()) return nullptr;
  IGraphBuilder* graph = it->second.graph;
  if (remove) {
    // The table's references go to the caller.
    *adapter = it->second.adapter;
    m_graphIndex.erase(graph);
    m_graphs.erase(it);
    return graph;
  }
  // A plain lookup adds references, so the graph stays valid for the caller even if it is
  // destroyed meanwhile.
  graph->AddRef();
  if (adapter && it->second.adapter) {
    *adapter = it->second.adapter;
    (*adapter)->AddRef();
  }
  return graph;
}

// Compares the address alone, so the pointer must be the graph's IGraphBuilder interface;
// OnGraphEvent queries for it first.
std::int32_t CTessalhost::GetGraphId(IGraphBuilder* graph) {
  if (!graph) return 0;
  CZorLock lock(m_graphLock);
  if (!lock.IsLocked()) return 0;
  auto it = m_graphIndex.find(graph);
  return it == m_graphIndex.end() ? 0 : it->second;
}

// Removing the table entry under the graph lock decides who destroys: a second caller with the
// same id finds nothing and gets S_FALSE. After that the lock is free and other graphs stay
// reachable during the teardown.
HRESULT CTessalhost::DestroyGraph(std::int32_t id) {
  if (id == 0) return S_FALSE;
  dprintfW(2, L"Destroying graph: %d\n", id);
  RQS::IViewerAdapter* adapter = nullptr;
  IGraphBuilder* graph = FindGraph(id, &adapter, true);
  if (!graph) return S_FALSE;
  // The handler holds a reference on the adapter, which would otherwise outlive the graph.
  UnregisterGraphCommandHandler(id, 'L');
  {
    CZorUntimedLock g(m_shutdownLock);
    // The watchdog reads this start time to notice a teardown that doesn't finish.
    m_shutdowns[id] = Ticks();
  }
  if (IFilterGraph* fg = Query<IFilterGraph>(graph, IID_IFilterGraph)) {
    // Withdrawn before the teardown, so errors raised by it don't come back to OnGraphEvent as
    // another close request.
    fg->RemoveEventListener(static_cast<IParentEventSink*>(this));
    fg->Release();
  }
  // These references keep both objects alive for their Reset after the table's own have been
  // released below.
  IResettable* graphReset = Query<IResettable>(graph, IID_IResettable);
  IResettable* adapterReset = Query<IResettable>(adapter, IID_IResettable);
  bool remote = false;
  SRemoteGraph record(L"", 0, false, L"", 0, false, L"", 0, nullptr, nullptr);
  {
    CZorUntimedLock g(m_remoteLock);
    auto it = m_remoteGraphs.find(id);
    if (it != m_remoteGraphs.end()) {
      // Copied and erased under the lock; the remote side is closed from the copy only after the
      // local graph has been reset.
      record = it->second;
      remote = true;
      m_remoteGraphs.erase(it);
    }
  }
  if (IMediaEventSink* sink = Query<IMediaEventSink>(graph, IID_IMediaEventSink)) {
    sink->Notify(EC_GRAPH_RESET, 0, 0, 0, nullptr, nullptr);
    sink->Release();
  }
  SafeRelease(adapter);
  SafeRelease(graph);
  if (adapterReset) {
    // The adapter is reset before the graph it was initialised with.
    adapterReset->Reset();
    adapterReset->Release();
  }
  if (graphReset) {
    graphReset->Reset();
    graphReset->Release();
  }
  if (remote) {
    const HRESULT hr = CloseRemoteGraph(record);
    if (hr != S_OK)
      LogColored(1, L"a0",
                 dformat(L"Error closing remote graph: %s\n",
                         TslSysError(static_cast<unsigned long>(hr)).c_str()));
  }
  {
    CZorUntimedLock g(m_shutdownLock);
    const std::uint32_t started = m_shutdowns[id];
    LogColored(
        2, L"f0",
        dformat(L"Shutting down graph %d took %d ms\n", id, static_cast<int>(Ticks() - started)));
    m_shutdowns.erase(id);
  }
  LogMemory();
  return S_OK;
}

void CTessalhost::LogMemory() {
  constexpr std::uint64_t kUnit = 1025 * 1024;
  dprintfW(2, L"Allocated: %I64d+%I64d\tMapped In: %I64d+%I64d\tObjects active: %d",
           static_cast<long long>(CZorMappedMemory::GetTotalAllocated(MAPPED_FILE) / kUnit),
           static_cast<long long>(CZorMappedMemory::GetTotalAllocated(MAPPED_HEAP) / kUnit), 0LL,
           0LL, static_cast<int>(CZorBaseObject::ObjectsActive()));
}

HRESULT CTessalhost::DestroyAllGraphs() {
  {
    CZorLock lock(m_closingLock);
    // Makes IsGraphClosing true for any id, so no further kill is accepted. Taking the lock keeps
    // this from falling between the check and the insert in xKillGraphThread.
    ++m_nClosing;
  }
  // Kills already running get time to finish before the loop takes what is left.
  m_killThreads.WaitFor(kKillWaitMs);
  for (;;) {
    std::int32_t id = 0;
    {
      CZorLock lock(m_graphLock);
      if (!lock.IsLocked()) return lock.Result();
      if (m_graphs.empty()) return S_OK;
      // Fetches one id per round and lets the lock go, because DestroyGraph takes it itself and
      // changes the map, which would break a running iteration.
      id = m_graphs.begin()->first;
    }
    DestroyGraph(id);
  }
}

// Answers true in doubt, also when the lock can't be had. xKillGraphThread calls this with
// m_closingLock already held, so that lock has to stay re-entrant for its thread.
bool CTessalhost::IsGraphClosing(std::int32_t id) {
  if (!IsActive() || m_nClosing.load() != 0) return true;
  CZorLock lock(m_closingLock);
  if (!lock.IsLocked()) return true;
  return m_closing.count(id) != 0;
}

// Starts the teardown and returns without waiting for it; S_FALSE means the graph or the whole
// server is already closing.
HRESULT CTessalhost::xKillGraphThread(std::int32_t id) {
  if (id == 0) return ERROR_INVALID_PARAMETER;
  {
    CZorLock lock(m_closingLock);
    if (!lock.IsLocked()) return lock.Result();
    if (IsGraphClosing(id)) return S_FALSE;
    // Check and insert happen under one lock, so of two simultaneous requests for an id only one
    // starts a thread.
    m_closing.insert(id);
  }
  try {
    auto* record = new SKillRecord{this, id};
    // The kill thread's reference: it keeps the server alive until ExitInstance.
    static_cast<ITessalhost*>(this)->AddRef();
    auto* thread = new CKillThread(record, &m_killThreads);
    if (!thread->Start(&m_killThreads, CZorThread::PRIORITY_NORMAL)) {
      // Not started: the thread object and its record are ours to drop.
      thread->Forget();
      delete thread;
      delete record;
      static_cast<ITessalhost*>(this)->Release();
      CZorLock lock(m_closingLock);
      if (lock.IsLocked()) m_closing.erase(id);
      return E_FAIL;
    }
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CTessalhost::CloseGraph(IUnknown*, std::int32_t id, const wchar_t*) {
  {
    CZorUntimedLock g(m_remoteLock);
    // Without its record DestroyGraph doesn't call CloseRemoteGraph, so a close requested here
    // isn't sent on to the remote side.
    m_remoteGraphs.erase(id);
  }
  return xKillGraphThread(id);
}

HRESULT CTessalhost::OnGraphEvent(std::uint32_t code, IFilterGraph* graph, std::int32_t,
                                  std::int32_t, std::uint32_t, std::uint32_t, IUnknown*,
                                  IUnknown*) {
  if (code != EC_NETWORK_RENDER_ERROR || !graph) return S_OK;
  IGraphBuilder* builder = Query<IGraphBuilder>(graph, IID_IGraphBuilder);
  const std::int32_t id = GetGraphId(builder);
  SafeRelease(builder);
  // Only starts the kill thread, so the graph that raised the event gets its call back before it
  // is torn down.
  if (id != 0) CloseGraph(nullptr, id, nullptr);
  return S_OK;
}

// `count` is the capacity going in and the total coming out: asking for 2 of 5 graphs fills two
// pointers and sets 5. The pointers filled in carry references the caller has to release.
HRESULT CTessalhost::GetGraphs(IFilterGraph** graphs, std::uint32_t* count) {
  if (!count) return E_POINTER;
  CZorLock lock(m_graphLock);
  if (!lock.IsLocked()) return lock.Result();
  const std::uint32_t asked = *count;
  *count = static_cast<std::uint32_t>(m_graphs.size());
  if (graphs && asked != 0) {
    std::uint32_t i = 0;
    for (const auto& [id, entry] : m_graphs) {
      if (i >= asked) break;
      graphs[i++] = Query<IFilterGraph>(entry.graph, IID_IFilterGraph);
    }
  }
  return S_OK;
}

HRESULT CTessalhost::GetGraphIds(std::int32_t* ids, std::uint32_t* count) {
  if (!count) return E_POINTER;
  CZorLock lock(m_graphLock);
  if (!lock.IsLocked()) return lock.Result();
  // Unlike GetGraphs, a call with a buffer returns the number written: room for 2 of 5 ids gives
  // 2. The total comes only from a call with no buffer or a count of 0.
  if (*count == 0 || !ids) {
    *count = static_cast<std::uint32_t>(m_graphs.size());
    return S_OK;
  }
  std::uint32_t i = 0;
  for (const auto& [id, entry] : m_graphs) {
    if (i >= *count) break;
    ids[i++] = id;
  }
  *count = i;
  return S_OK;
}

HRESULT CTessalhost::GetGraphAdapter(std::int32_t id, RQS::IViewerAdapter** adapter) {
  if (id == 0 || !adapter) return ERROR_INVALID_PARAMETER;
  *adapter = nullptr;
  CZorLock lock(m_graphLock);
  if (!lock.IsLocked()) return lock.Result();
  auto it = m_graphs.find(id);
  // An unknown graph and one made without an adapter give the same S_FALSE.
  if (it == m_graphs.end() || !it->second.adapter) return S_FALSE;
  *adapter = it->second.adapter;
  (*adapter)->AddRef();
  return S_OK;
}

// Session, resolvers, handlers

HRESULT CTessalhost::GetSessionToken(wchar_t* buffer, std::uint32_t* length) {
  if (!length) return E_POINTER;
  // Includes the terminator. A token of 20 characters reports 21, and a buffer of 8 receives 7
  // characters and the terminator, so a caller can see the cut and ask again.
  const auto needed = static_cast<std::uint32_t>(m_sSessionToken.size() + 1);
  if (buffer && *length > 0) {
    const std::uint32_t n = std::min(needed, *length);
    m_sSessionToken.copy(buffer, n - 1);
    buffer[n - 1] = L'\0';
  }
  *length = needed;
  return S_OK;
}

HRESULT CTessalhost::GetResolver(const GUID* resolverClass, IResolverCache** resolver) {
  if (!resolverClass || !resolver) return E_POINTER;
  *resolver = nullptr;
  CZorUntimedLock g(m_resolverLock);
  auto it = m_resolvers.find(*resolverClass);
  if (it == m_resolvers.end()) return S_FALSE;
  *resolver = it->second;
  (*resolver)->AddRef();
  return S_OK;
}

HRESULT CTessalhost::RegisterGraphCommandHandler(std::int32_t id, std::uint8_t letter,
                                                 ICommandHandler* handler) {
  if (!handler) return E_POINTER;
  if (letter == 0 || id == 0) return ERROR_INVALID_PARAMETER;
  CZorUntimedLock g(m_commandLock);
  auto& table = m_graphCommands[id];
  // The first handler of a letter stays until it is unregistered; a second gets S_FALSE and isn't
  // referenced.
  if (table.count(letter)) return S_FALSE;
  handler->AddRef();
  table[letter] = handler;
  return S_OK;
}

HRESULT CTessalhost::RegisterCommandHandler(std::uint8_t letter, ICommandHandler* handler) {
  if (!handler) return E_POINTER;
  if (letter == 0) return ERROR_INVALID_PARAMETER;
  CZorUntimedLock g(m_commandLock);
  if (m_commands.count(letter)) return S_FALSE;
  handler->AddRef();
  m_commands[letter] = handler;
  return S_OK;
}

HRESULT CTessalhost::UnregisterGraphCommandHandler(std::int32_t id, std::uint8_t letter) {
  if (letter == 0 || id == 0) return ERROR_INVALID_PARAMETER;
  ICommandHandler* handler = nullptr;
  {
    CZorUntimedLock g(m_commandLock);
    auto table = m_graphCommands.find(id);
    if (table == m_graphCommands.end()) return S_FALSE;
    auto it = table->second.find(letter);
    if (it == table->second.end()) return S_FALSE;
    handler = it->second;
    table->second.erase(it);
    // Empty tables are removed, so closed graphs leave nothing behind in the map.
    if (table->second.empty()) m_graphCommands.erase(table);
  }
  // Outside the lock, since the last Release of an adapter handler releases the adapter too.
  handler->Release();
  return S_OK;
}

HRESULT CTessalhost::UnregisterCommandHandler(std::uint8_t letter) {
  ICommandHandler* handler = nullptr;
  {
    CZorUntimedLock g(m_commandLock);
    auto it = m_commands.find(letter);
    if (it == m_commands.end()) return S_FALSE;
    handler = it->second;
    m_commands.erase(it);
  }
  handler->Release();
  return S_OK;
}

// The graph's own handler comes before the server-wide one: if graph 7 has registered 'L', it gets
// that, while other letters fall back to m_commands. Id 0 can't have a table, so it reaches the
// server-wide handlers only.
HRESULT CTessalhost::GetCommandHandler(std::int32_t id, std::uint8_t letter,
                                       ICommandHandler** handler) {
  if (!handler) return E_POINTER;
  *handler = nullptr;
  CZorUntimedLock g(m_commandLock);
  auto table = m_graphCommands.find(id);
  if (table != m_graphCommands.end()) {
    auto it = table->second.find(letter);
    if (it != table->second.end()) *handler = it->second;
  }
  if (!*handler) {
    auto it = m_commands.find(letter);
    if (it != m_commands.end()) *handler = it->second;
  }
  if (!*handler) return S_FALSE;
  (*handler)->AddRef();
  return S_OK;
}

HRESULT CTessalhost::RegisterVerbHandler(const wchar_t* verb, VerbCallback callback,
                                         void* context) {
  if (!callback) return E_POINTER;
  if (!verb || !*verb) return ERROR_INVALID_PARAMETER;
  CZorUntimedLock g(m_verbLock);
  // Keyed by callback within the verb: several callbacks can share one verb, and registering the
  // same one again only replaces its context.
  m_verbs[verb][callback] = context;
  return S_OK;
}

HRESULT CTessalhost::UnregisterVerbHandler(const wchar_t* verb, VerbCallback callback) {
  if (!callback) return E_POINTER;
  if (!verb || !*verb) return ERROR_INVALID_PARAMETER;
  CZorUntimedLock g(m_verbLock);
  auto it = m_verbs.find(verb);
  if (it != m_verbs.end()) {
    it->second.erase(callback);
    if (it->second.empty()) m_verbs.erase(it);
  }
  // An unknown verb or callback also gives S_OK, so unregistering twice does no harm.
  return S_OK;
}

// Channels

void CloseChannelsOfHost(CHostRegistry& registry, const SHost& host) {
  std::vector<IUnknown*> channels;
  {
    CZorLock lock(registry.m_lock);
    if (!lock.IsLocked()) return;
    auto it = registry.m_table.find(host);
    if (it == registry.m_table.end()) return;
    for (IUnknown* channel : it->second) {
      channel->AddRef();  // its owner may unregister and free it meanwhile
      channels.push_back(channel);
    }
  }
  // Works on the counted copy, because closing a channel can lead to its removal from the set that
  // would otherwise be walked here.
  for (IUnknown* channel : channels) {
    if (INetworkChannel* c = Query<INetworkChannel>(channel, IID_INetworkChannel)) {
      c->Close();
      c->Release();
    }
    channel->Release();
  }
}

void CloseAllChannels(CHostRegistry& registry) {
  // Stays held while CloseChannelsOfHost takes it again, so the registry lock has to be
  // re-entrant. The hosts are copied first because closing can remove entries from the table.
  CZorLock lock(registry.m_lock);
  if (!lock.IsLocked()) return;
  std::vector<SHost> hosts;
  for (const auto& [host, set] : registry.m_table) hosts.push_back(host);
  for (const SHost& host : hosts) CloseChannelsOfHost(registry, host);
}

// Dumps

void DumpGraphTFF(IFilterGraph* graph) {
  if (!graph) return;
  std::int32_t total = 0, finished = 0, graphFailed = 0, dataFailed = 0, rz = 0;
  bool counted = false;
  if (IGraphBuilder* builder = Query<IGraphBuilder>(graph, IID_IGraphBuilder)) {
    IMasterObjectList* list = nullptr;
    if (builder->GetMasterObjectList(&list) == S_OK && list) {
      counted = list->GetCounts(&total, &finished, &graphFailed, &dataFailed) == S_OK;
      list->Release();
    }
    builder->Release();
  }
  ITessalBllGraph* bll = Query<ITessalBllGraph>(graph, IID_ITessalBllGraph);
  // Without the counts or the ITessalBllGraph interface nothing is printed, not even a part of the
  // dump.
  if (!counted || !bll) {
    SafeRelease(bll);
    return;
  }
  rz = bll->GetOutstandingCount();
  struct SBinCount {
    std::int32_t type;
    std::uint32_t ready, notReady;
  };
  std::vector<SBinCount> bins;
  if (IGraphExecutor* executor = Query<IGraphExecutor>(graph, IID_IGraphExecutor)) {
    for (std::int32_t type = 0; type <= ETYP_CLOSE; ++type) {
      IPrioritizedBin* bin = nullptr;
      if (executor->GetBin(type, &bin) != S_OK || !bin) continue;
      std::uint32_t items = 0, waiting = 0;
      bin->GetCount(&items);
      bin->GetWaitingCount(&waiting);
      // Both numbers come from separate calls and may not match: 5 items and 6 waiting give 0
      // ready, where a plain unsigned difference would wrap to 4294967295.
      if (items != 0) bins.push_back({type, items - std::min(items, waiting), waiting});
      bin->Release();
    }
    executor->Release();
  }
  std::int32_t commands = 0;
  if (IFilterGraphAnalysis* analysis =
          Query<IFilterGraphAnalysis>(graph, IID_IFilterGraphAnalysis)) {
    commands = analysis->GetPendingCommandCount();
    analysis->Release();
  }
  CTslConsole::SetTextColor(L"c0");
  // All values are gathered before printing, so the lines stay together. The remainder leaves out
  // finished and data-failed objects but not graph-failed ones: 10 in total, 6 finished and 1
  // data-failed give 3.
  dprintfW(2, L"%d) Graph: tot=%d, finished=%d, Gfailed=%d, Dfailed=%d, rem=%d, cmds=%d, rz=%d\n",
           -1, total, finished, graphFailed, dataFailed, total - finished - dataFailed, commands,
           rz);
  for (const SBinCount& b : bins)
    dprintfW(2, L"\t%s: Ready: %d, Not Ready: %d\n", TypeName(b.type), static_cast<int>(b.ready),
             static_cast<int>(b.notReady));
  dprintfW(2, L"\n");
  CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
  bll->DumpDependencies();
  bll->Release();
}

void DumpServerTFF(ITessalhost* server) {
  if (!server) return;
  std::uint32_t count = 0;
  server->GetGraphs(nullptr, &count);
  std::vector<IFilterGraph*> graphs(count, nullptr);
  if (count != 0) server->GetGraphs(graphs.data(), &count);
  // Graphs may come or go between the two calls. If 3 were counted and 5 exist now, the array's 3
  // are used; if 1 is left, the list shrinks to 1.
  graphs.resize(std::min<std::size_t>(count, graphs.size()));
  for (IFilterGraph* graph : graphs) {
    DumpGraphTFF(graph);
    SafeRelease(graph);
  }
  if (graphs.empty()) LogColored(2, L"c0", L"No graphs\n");
}

// Has to run before a server is set up, since heap manager, graph and viewer adapter are made by
// class id through the factory.
void TslRegisterStreamServerClasses() {
  TslRegisterHeapClasses();
  TslRegisterGraphClasses();
  TessalRegisterClass(CLSID_Tessalhost, &CTessalhost::CreateInstance);
  RQS::RegisterViewerAdapterClass();
}

}  // namespace tsl
