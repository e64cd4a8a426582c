/*
 * Hands out image caches by location and keeps the process-wide adapter, logger and
 * streaming-server override, each behind its own lock. GetCache searches the list before it builds
 * a cache, and GetSharedCache keeps a second list for the HTTP kinds. A control thread revisits
 * the listed caches until the factory goes. The adapter and the logger are created on first
 * request and handed out with an added reference that the caller releases. The override text is
 * parsed on its first use, so it must be in place before ApplyStreamingServer is called.
 */
#include "viewer/cache/cache_factory.h"

#include <atomic>
#include <mutex>

#include "platform/base/env.h"
#include "platform/base/text.h"
#include "platform/sync/thread.h"
#include "tessal/base/resettable.h"
#include "viewer/cache/archive_cache.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/i5_cache.h"
#include "tessal/adapter/viewer_adapter.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/perf_logger.h"
#include "viewer/foundation/sync.h"
#include "viewer/foundation/thread_engine.h"
#include "viewer/foundation/worker_thread.h"
#include "tessal/server/load_token.h"

namespace {

// Serialises making and deleting the factory; the atomic pointer lets Peek and the usual
// GetInstance call read it without the lock.
std::mutex g_factoryLock;
std::atomic<CCacheFactory*> g_factory{nullptr};

std::mutex g_creatorLock;
// Indexed by transport kind, 0 to 8; a null entry means that the kind has no creator.
CacheCreator g_creators[9] = {};

// The viewer adapter.
CSync g_adapterLock;
RQS::IViewerAdapter* g_adapter = nullptr;
// Nothing here clears it again, so once the adapter has been released no new one is made.
bool g_adapterReleased = false;
bool g_adapterAvailable = false;
std::atomic<int> g_adapterSetting{0};

std::mutex g_loggerLock;
tsl::IPerformanceLogger* g_logger = nullptr;

// The streaming-server override.
std::mutex g_serverLock;
std::wstring g_streamingServer;
bool g_streamingServerSet = false;
bool g_serverParsed = false;
bool g_serverValid = false;
struct SServerOverride {
  std::wstring host;
  std::uint16_t port = 0;
  bool secure = false;
  std::wstring host2;
  std::uint16_t port2 = 0;
  bool secure2 = false;
} g_override;

std::atomic<bool> g_processingPaused{false};
std::atomic<bool> g_hasStartTick{false};
std::atomic<std::uint32_t> g_startTick{0};

// Types in this group count as equal when locations are compared: 0 matches 39, while 5 matches
// only 5.
bool InRequestGroup(int type) {
  return type == 0 || type == 1 || type == 39 || type == 40 || type == 41;
}

// Reads leading digits and stops at the first other character, so "104x" gives 104. Zero means no
// usable port: "x" never leaves 0, and "70000" returns 0 when v passes 65535. Testing at each
// digit also keeps v from overflowing.
std::uint16_t ParsePort(const std::wstring& text) {
  unsigned long v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    v = v * 10 + static_cast<unsigned long>(c - L'0');
    if (v > 0xFFFF) return 0;
  }
  return static_cast<std::uint16_t>(v);
}

// Takes "host:port", then optionally either "host2:port2" or a security field that may be followed
// by host2, port2 and a second security field. For example "a.b:80:S:c.d:81:S" sets two secure
// servers, and "a.b:80:c.d:81" sets two that are not secure. SplitText drops empty fields, so
// "a.b::80" reads like "a.b:80".
void ParseServerOverride() {
  // Set before the checks, so a text that is refused is not parsed again on each call.
  g_serverParsed = true;
  g_serverValid = false;
  const std::vector<std::wstring> items = SplitText(g_streamingServer.c_str(), L":");
  if (items.size() < 2) return;
  SServerOverride o;
  o.host = items[0];
  o.port = ParsePort(items[1]);
  if (o.host.empty() || o.port == 0) return;
  if (items.size() >= 3) {
    // A dot marks the third field as a host; without one it is taken as the security field, where
    // only "S" means secure. A second host without a dot therefore needs the longer form.
    if (items[2].find(L'.') != std::wstring::npos) {
      o.host2 = items[2];
      if (items.size() >= 4) o.port2 = ParsePort(items[3]);
    } else {
      o.secure = items[2] == L"S";
      if (items.size() >= 5) {
        o.host2 = items[3];
        o.port2 = ParsePort(items[4]);
        // An incomplete second server is dropped as a whole, and the first one still counts.
        if (o.host2.empty() || o.port2 == 0) {
          o.host2.clear();
          o.port2 = 0;
        }
        if (items.size() == 6) o.secure2 = items[5] == L"S";
      }
    }
  }
  g_override = o;
  g_serverValid = true;
}

}  // namespace

CacheCreator SetCacheCreator(int kind, CacheCreator creator) {
  if (kind < 0 || kind > 8) return nullptr;
  std::lock_guard<std::mutex> hold(g_creatorLock);
  CacheCreator previous = g_creators[kind];
  g_creators[kind] = creator;
  return previous;
}

// ---- CCacheFactory

CCacheFactory* CCacheFactory::GetInstance() {
  if (CCacheFactory* f = g_factory.load()) return f;
  std::lock_guard<std::mutex> hold(g_factoryLock);
  // Looked at again under the lock, because another thread may have made the factory after the
  // first test.
  if (!g_factory.load()) g_factory = new CCacheFactory();
  return g_factory.load();
}

CCacheFactory* CCacheFactory::Peek() { return g_factory.load(); }

void CCacheFactory::DeleteInstance() {
  std::lock_guard<std::mutex> hold(g_factoryLock);
  CCacheFactory* f = g_factory.load();
  delete f;
  g_factory = nullptr;
}

namespace {
// Uses Peek so that asking for the timeout never creates a factory; the fallback equals the
// default in SCacheSettings.
DWORD ReadRequestTimeout() {
  CCacheFactory* f = CCacheFactory::Peek();
  return f ? f->GetSettings()->requestTimeout : 60000;
}
}  // namespace

CCacheFactory::CCacheFactory() {
  m_caches.reserve(500);
  SetRequestTimeoutReader(&ReadRequestTimeout);
  // The engine carries this object as its owner, which is how the static ControlThreadProc finds
  // the factory.
  m_controlEngine = std::make_unique<CThreadEngine>(this);
  m_controlEngine->Start(1, &CCacheFactory::ControlThreadProc);
}

CCacheFactory::~CCacheFactory() {
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // From here GetCache and GetSharedCache return null and RemoveCache does nothing, so late
    // calls cannot change the lists during teardown.
    m_shuttingDown = true;
    m_globalReceiver = nullptr;
  }
  m_controlEngine->RequestStop();
  // Ends the control thread's wait at once instead of after up to 500 ms. The stop runs without
  // m_lock, since the thread may need that lock to finish its pass.
  m_wakeEvent.Set();
  m_controlEngine->Stop();
  std::vector<IFileCache*> caches, shared;
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The lists are emptied under the lock but the caches are deleted outside it, so no cache
    // destructor runs with m_lock held by this thread.
    caches.swap(m_caches);
    shared.swap(m_sharedCaches);
  }
  // No cache is in both lists: GetSharedCache builds its HTTP caches with reuse off, which keeps
  // them out of m_caches.
  for (IFileCache* c : shared) delete c;
  for (IFileCache* c : caches) delete c;
  m_controlEngine.reset();
}

// The index is a position in the list; RemoveCache moves later caches down by one, so it holds
// only while the list is unchanged.
IFileCache* CCacheFactory::GetCacheAt(int index) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (index < 0 || static_cast<std::size_t>(index) >= m_caches.size()) return nullptr;
  return m_caches[static_cast<std::size_t>(index)];
}

bool CCacheFactory::LocationsMatch(const SServerZavazuInfo& a, const SServerZavazuInfo& b) {
  if (a.transportKind != b.transportKind) return false;
  if (a.requestType != b.requestType &&
      !(InRequestGroup(a.requestType) && InRequestGroup(b.requestType))) {
    return false;
  }
  return a.imageServlet == b.imageServlet && a.resourceServlet == b.resourceServlet &&
         a.objectName == b.objectName && a.getPipe == b.getPipe && a.putPipe == b.putPipe &&
         a.pathBase == b.pathBase;
}

bool CCacheFactory::IsStreamingKind(const SServerZavazuInfo& location) {
  return location.transportKind == TRANSPORT_TESSAL ||
         location.transportKind == TRANSPORT_TESSAL_IIS;
}

IFileCache* CCacheFactory::GetCache(const SServerZavazuInfo& location, bool reuse) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (m_shuttingDown) return nullptr;
  const int kind = location.transportKind;
  const bool http = kind == TRANSPORT_HTTP || kind == TRANSPORT_HTTPS;
  if (!http && reuse) {
    for (IFileCache* c : m_caches) {
      if (LocationsMatch(c->GetLocation(), location)) return c;
    }
  }
  // The list's present length, which is the new cache's position if it gets listed. An unlisted
  // cache receives the same number without using it up.
  const int index = static_cast<int>(m_caches.size());
  IFileCache* cache = nullptr;
  switch (kind) {
    case TRANSPORT_LOCAL_FILES:
      cache = new CFileCache(location, index);
      break;
    case TRANSPORT_LOCAL_ARCHIVE:
      cache = new CArchiveCache(location, index);
      break;
    case TRANSPORT_I5_ADAPTOR:
      cache = new CI5Cache(location, index);
      break;
    case TRANSPORT_HTTP:
    case TRANSPORT_HTTPS:
    case TRANSPORT_TESSAL:
    case TRANSPORT_TESSAL_IIS: {
      CacheCreator creator;
      {
        std::lock_guard<std::mutex> c(g_creatorLock);
        // Copied out so that the creator runs without g_creatorLock; m_lock stays held during the
        // call.
        creator = g_creators[kind];
      }
      if (creator) cache = creator(location, index);
      break;
    }
    default:
      break;  // 4, 5 and unknown kinds have no cache
  }
  // Only listed caches belong to the factory at this point. One made with reuse off, or of an HTTP
  // kind, is left to the caller, unless that caller is GetSharedCache, which takes it into its own
  // list.
  if (cache && reuse && !http) m_caches.push_back(cache);
  return cache;
}

IFileCache* CCacheFactory::GetSharedCache(const SServerZavazuInfo& location) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (m_shuttingDown) return nullptr;
  const int kind = location.transportKind;
  if (kind != TRANSPORT_HTTP && kind != TRANSPORT_HTTPS) return GetCache(location, true);
  // LocationsMatch does not look at the server text, so it is compared here as well: two servers
  // with otherwise equal locations get separate caches.
  for (IFileCache* c : m_sharedCaches)
    if (LocationsMatch(c->GetLocation(), location) && c->GetLocation().server == location.server)
      return c;
  IFileCache* cache = GetCache(location, false);
  if (cache) m_sharedCaches.push_back(cache);
  return cache;
}

// Returns the former receiver so that a caller can put it back; the factory never deletes a
// receiver.
ILoadNotify* CCacheFactory::SetGlobalReceiver(ILoadNotify* receiver) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  ILoadNotify* previous = m_globalReceiver;
  m_globalReceiver = receiver;
  return previous;
}

ILoadNotify* CCacheFactory::GetGlobalReceiver() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_globalReceiver;
}

int CCacheFactory::GetCacheCount() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return static_cast<int>(m_caches.size());
}

// Takes the cache off the list without deleting it, so from then on the factory's destructor will
// not delete it either.
void CCacheFactory::RemoveCache(IFileCache* cache) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (m_shuttingDown) return;
  for (auto it = m_caches.begin(); it != m_caches.end(); ++it) {
    if (*it == cache) {
      m_caches.erase(it);
      return;
    }
  }
}

DWORD CCacheFactory::ControlThreadProc(void* arg) {
  auto* engine = static_cast<CThreadEngine*>(arg);
  auto* factory = static_cast<CCacheFactory*>(engine->GetOwner());
  plat::SetCurrentThreadName("CCacheFactory::ControlThread");
  while (!engine->IsStopping() && !factory->m_shuttingDown) {
    // An exception costs only the current pass; the loop waits and tries again.
    try {
      factory->ControlPass();
    } catch (...) {
      // the pass ends silently
    }
    // A pass follows after half a second, or sooner when WakeControlThread sets the event.
    factory->m_wakeEvent.Wait(500);
  }
  LogThreadEnded(L"ControlThread");
  return 0;
}

// Works from a copy of the list and takes m_lock anew for each cache, so other threads can reach
// the factory between two caches.
void CCacheFactory::ControlPass() {
  std::vector<CFileCache*> caches;
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (IFileCache* c : m_caches) {
      if (auto* fc = dynamic_cast<CFileCache*>(c)) caches.push_back(fc);
    }
  }
  for (CFileCache* cache : caches) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);  // the cache stays listed meanwhile
    if (m_shuttingDown) return;
    // The cache may have been removed since the copy was made, so its address is looked up in the
    // list before the pointer is used.
    bool listed = false;
    for (IFileCache* c : m_caches) listed = listed || c == cache;
    if (!listed) continue;
    CLock own(static_cast<CSync*>(cache));
    // A cache whose lock cannot be had in time is left for a later pass, so it does not hold up
    // the others.
    if (own.IsTimeOut()) continue;
    const int count = cache->GetFileCount();
    for (int i = 0; i < count && !m_shuttingDown; ++i) {
      CFileInfo* f = cache->GetFileInfoAt(i);
      if (!f) continue;
      for (CLayer* l : f->CopyDataLayers()) {
        if (!l->isLoaded && !l->waitingToLoad) cache->AbortIfExpired(l);
      }
    }
    cache->RecalcPriorities(false);
  }
}

// Creates the adapter ahead of need on an idle-priority thread. Release gives back only the
// reference added for this call; g_adapter keeps its own.
void CCacheFactory::StartCvaThread() {
  BeginNamedThread(
      "ICacheFactory::cva",
      [](void*) -> int {
        if (RQS::IViewerAdapter* a = GetViewerAdapter()) a->Release();
        return 0;
      },
      nullptr, plat::kPriorityIdle);
}

// ---- viewer adapter

void SetViewerAdapterSetting(int value) { g_adapterSetting = value; }

// Null covers a lock timeout, an adapter already released and a failed creation. A failure leaves
// g_adapter null, so the next call tries again.
RQS::IViewerAdapter* GetViewerAdapter() {
  CLock hold(&g_adapterLock);
  if (hold.IsTimeOut() || g_adapterReleased) return nullptr;
  if (!g_adapter) {
    void* out = nullptr;
    if (FAILED(TessalCreateInstance(CLSID_ViewerAdapter, nullptr, 1, RQS::IID_IViewerAdapter,
                                    &out)) ||
        !out) {
      return nullptr;
    }
    auto* adapter = static_cast<RQS::IViewerAdapter*>(out);
    // Handed over once, before Initialise; a setting changed later does not reach an adapter that
    // already exists.
    adapter->SetUserValue(g_adapterSetting);
    if (adapter->Initialise(0) != 0) {
      adapter->Release();
      return nullptr;
    }
    g_adapter = adapter;
    g_adapterAvailable = true;
  }
  // The reference from creation stays with g_adapter, so each caller needs one of its own.
  g_adapter->AddRef();
  return g_adapter;
}

bool IsViewerAdapterAvailable() {
  CLock hold(&g_adapterLock);
  return !hold.IsTimeOut() && g_adapterAvailable;
}

void StopViewerAdapter() {
  CLock hold(&g_adapterLock);
  if (hold.IsTimeOut() || !g_adapter) return;
  RQS::IViewerAdapter* a = g_adapter;
  // Keeps the adapter alive through Stop, even if stopping drops other references.
  a->AddRef();
  a->Stop();
  a->Release();
}

void ReleaseViewerAdapter() {
  CLock hold(&g_adapterLock);
  if (hold.IsTimeOut()) return;
  // Set even when there is no adapter, so that a later GetViewerAdapter cannot create one during
  // shutdown.
  g_adapterReleased = true;
  RQS::IViewerAdapter* a = g_adapter;
  if (!a) return;
  // This reference keeps the object usable for the reset below, after the process-wide one has
  // been given up.
  a->AddRef();
  a->GetOwner()->Release();  // the process-wide reference
  g_adapter = nullptr;
  g_adapterAvailable = false;
  void* shutdown = nullptr;
  if (SUCCEEDED(a->QueryInterface(tsl::IID_IResettable, &shutdown)) && shutdown) {
    auto* s = static_cast<tsl::IResettable*>(shutdown);
    s->Reset();
    s->Release();
  }
  a->Release();
}

// ---- performance logger

tsl::IPerformanceLogger* GetPerformanceLogger() {
  // A failed attempt is not remembered, so the next call tries again. The reference from GetLogger
  // stays in g_logger, and callers get an added one.
  std::lock_guard<std::mutex> hold(g_loggerLock);
  if (!g_logger) {
    TslRegisterLogClasses();
    void* out = nullptr;
    if (FAILED(TessalCreateInstance(CLSID_PerfLoggerManager, nullptr, 1,
                                    tsl::IID_IPerfLoggerManager, &out)) ||
        !out) {
      return nullptr;
    }
    auto* manager = static_cast<tsl::IPerfLoggerManager*>(out);
    tsl::IPerformanceLogger* logger = nullptr;
    manager->GetLogger(&logger);
    manager->Release();
    if (!logger) return nullptr;
    g_logger = logger;
  }
  g_logger->AddRef();
  return g_logger;
}

void LogThreadEvent(const wchar_t* name, int phase) {
  if (tsl::IPerformanceLogger* logger = GetPerformanceLogger()) {
    logger->LogEvent(L"Thread", phase, name);
    logger->Release();
  }
}

void LogThreadEnded(const wchar_t* name) {
  if (tsl::IPerformanceLogger* logger = GetPerformanceLogger()) {
    logger->ThreadEnd(name);
    logger->Release();
  }
}

// ---- streaming server

void ReadStreamingServerSwitch(bool iis) {
  // Replaces whatever text was set before, and clears it when the variable is absent, so
  // SetStreamingServer has to come afterwards to win.
  std::lock_guard<std::mutex> hold(g_serverLock);
  std::wstring value;
  g_streamingServerSet =
      plat::GetEnv(std::wstring_view(iis ? L"ZOR_TESSAL_SERVER_IIS" : L"ZOR_TESSAL_SERVER"), value);
  g_streamingServer = g_streamingServerSet ? value : std::wstring();
}

void SetStreamingServer(const wchar_t* text) {
  if (!text || !*text) return;
  std::lock_guard<std::mutex> hold(g_serverLock);
  g_streamingServer = text;
  g_streamingServerSet = true;
}

bool ApplyStreamingServer(tsl::ISerializableToken* token) {
  if (!token) return false;
  std::lock_guard<std::mutex> hold(g_serverLock);
  // A text that starts with "#" turns the override off although it is set.
  if (!g_streamingServerSet || g_streamingServer.empty() || g_streamingServer[0] == L'#') {
    return false;
  }
  if (!g_serverParsed) ParseServerOverride();
  if (!g_serverValid) return false;
  auto* host = dynamic_cast<SHost*>(token);
  if (!host) return false;
  void* naming = nullptr;
  if (SUCCEEDED(token->SimpleGetInterface(tsl::IID_IMediaStorageLocation, &naming)) && naming) {
    auto* location = static_cast<tsl::IMediaStorageLocation*>(naming);
    const wchar_t* name = location->GetPath();
    // Saves the token's original host as the path, if none is set, before the override replaces it
    // below.
    if (!name || !*name) location->SetPath(host->host.c_str());
  }
  host->host = g_override.host;
  host->port = g_override.port;
  host->secure = g_override.secure;
  host->host2 = g_override.host2;
  host->port2 = g_override.port2;
  host->secure2 = g_override.secure2;
  return true;
}

// ---- process-wide values

bool IsProcessingPaused() { return g_processingPaused; }
void SetProcessingPaused(bool paused) { g_processingPaused = paused; }

void SetApplicationStartTick(std::uint32_t tick) {
  // Stored before the flag, so a thread that sees the flag also sees a valid tick.
  g_startTick = tick;
  g_hasStartTick = true;
}

long MillisecondsSinceStart(std::uint32_t tick) {
  if (!g_hasStartTick) return -1;
  // Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFFF0 and tick 0x10
  // give 32.
  return static_cast<long>(tick - g_startTick.load());
}

// ---- text helpers

std::vector<std::wstring> SplitText(const wchar_t* text, const wchar_t* separators) {
  // Each character of separators splits on its own, and empty items are dropped: "a::b" with ":"
  // gives "a" and "b". With null separators the whole text is one item.
  std::vector<std::wstring> out;
  out.reserve(6);
  if (!text) return out;
  const std::wstring_view seps = separators ? separators : L"";
  std::wstring item;
  for (const wchar_t* p = text; *p; ++p) {
    if (seps.find(*p) != std::wstring_view::npos) {
      if (!item.empty()) out.push_back(std::move(item));
      item.clear();
    } else {
      item += *p;
    }
  }
  if (!item.empty()) out.push_back(std::move(item));
  return out;
}

// Keeps empty items, so n separators give n + 1 items: "a::b" gives "a", "" and "b". Empty text
// gives one empty item, but null gives none.
std::vector<std::wstring> SplitTextKeepEmpty(const wchar_t* text, const wchar_t* separators) {
  std::vector<std::wstring> out;
  if (!text) return out;
  const std::wstring_view seps = separators ? separators : L"";
  std::wstring item;
  for (const wchar_t* p = text; *p; ++p) {
    if (seps.find(*p) != std::wstring_view::npos) {
      out.push_back(std::move(item));
      // A moved-from string has no guaranteed content, so it is cleared before the next item is
      // built.
      item.clear();
    } else {
      item += *p;
    }
  }
  out.push_back(std::move(item));
  return out;
}

void SplitTextToWide(const wchar_t* text, const wchar_t* separators,
                     std::vector<std::wstring>& out) {
  // Replaces the contents of out; nothing is appended to earlier items.
  out = SplitText(text, separators);
}

std::wstring NarrowToString(const char* text) {
  if (!text || !*text) return std::wstring();
  return plat::AnsiToWide(text);
}

std::string WideToNarrow(const wchar_t* text) {
  if (!text || !*text) return std::string();
  return plat::WideToAnsi(text);
}

std::string WideToNarrowDefault(const wchar_t* text) { return WideToNarrow(text); }
