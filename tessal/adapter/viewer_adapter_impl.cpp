/*
 * Keeps image collections in step between a viewer and its servers through short text commands,
 * buffered per host. In the client role a pass thread repeats RunPass: it collects pending changes
 * under the state lock, the builders turn them into lines, and PostPending sends each host its
 * buffer, cleared once the post returns S_OK. In the server role OnCommand takes such lines and
 * the executors apply them to that side's collections. A second thread recomputes priorities when
 * woken. One of the Initialise methods must come first, and OnReset stops the threads before
 * dropping what they use.
 */
#include "tessal/adapter/viewer_adapter_impl.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>

#include "platform/base/folders.h"
#include "tessal/adapter/adapter_text.h"
#include "tessal/base/helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/control_file.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/filter_interfaces.h"
#include "tessal/engine/media_sample.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/channels/network_channel.h"
#include "tessal/server/tessal_config.h"
#include "tessal/server/total_load_token.h"

namespace RQS {

using tsl::SObjectId;

namespace {

// A positive value, so FAILED() does not catch it. Code that must notice it has to compare with
// S_OK, as PostPending does.
constexpr HRESULT kBadArgument = 87;
const SObjectId kNone{-1, -1};
// Shared by the adapters of the process and raised before use, so the first base number is 1.
// GetTokenNumber relies on this when it treats 0 as no token.
std::atomic<std::int32_t> g_tokenCounter{0};
std::atomic<std::int32_t> g_collectionCounter{0};

template <class I>
I* QueryFace(IUnknown* unknown, REFIID iid) {
  void* p = nullptr;
  if (!unknown || unknown->QueryInterface(iid, &p) != S_OK) return nullptr;
  return static_cast<I*>(p);
}

// Yields one byte per wide character, with '?' for anything outside ASCII, so text that must
// survive has to be percent-encoded before it reaches a host buffer.
std::string Narrow(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) out += static_cast<char>(static_cast<std::uint32_t>(c) < 128 ? c : '?');
  return out;
}

// A result that does not fit the 256 characters makes vswprintf return a negative number, and the
// caller then gets an empty string rather than a cut one. Text of open length is therefore
// appended outside, as BuildObjectLine does with the rest of a token.
std::wstring Format(const wchar_t* format, ...) {
  wchar_t buf[256];
  va_list args;
  va_start(args, format);
  const int n = std::vswprintf(buf, 256, format, args);
  va_end(args);
  return n > 0 ? std::wstring(buf, static_cast<std::size_t>(n)) : std::wstring();
}

// Decimal fields: digits with an optional leading '-', within range; false otherwise.
bool ReadInt32(const std::wstring& s, std::int32_t* out) {
  // Eleven characters are just enough for "-2147483648", and the cap keeps the parse far inside
  // long long, so the range test below sees the true value and refuses 2147483648. On failure *out
  // keeps what it held; callers rely on this for their preset zeros.
  if (s.empty() || s.size() > 11) return false;
  wchar_t* end = nullptr;
  const long long v = std::wcstoll(s.c_str(), &end, 10);
  if (*end || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<std::int32_t>(v);
  return true;
}

bool ReadUInt64(const std::wstring& s, std::uint64_t* out) {
  // The first character must be a digit because wcstoull accepts a minus sign and would turn "-1"
  // into the largest value. Twenty digits are the length of 18446744073709551615; larger numbers
  // of that length are caught by ERANGE.
  if (s.empty() || s.size() > 20 || s[0] < L'0' || s[0] > L'9') return false;
  wchar_t* end = nullptr;
  // Library calls do not set errno back to 0, so an old ERANGE would otherwise refuse a good
  // number.
  errno = 0;
  const unsigned long long v = std::wcstoull(s.c_str(), &end, 10);
  if (*end || errno == ERANGE) return false;
  *out = v;
  return true;
}

// With "ZOR_SAVE_TOKENS" above 0 at start: every registered text is appended to "tokens.txt"
// in the per-user cache folder (0700), a file only its owner reads (0600), emptied once per
// process.
void SaveToken(const wchar_t* text) {
  // Evaluated once, on the first call; a later change of the environment variable has no effect in
  // this process.
  static const bool on = [] {
    const char* v = std::getenv("ZOR_SAVE_TOKENS");
    return v && std::atoi(v) > 0;
  }();
  if (!on) return;
  static std::mutex lock;
  static bool first = true;
  std::lock_guard<std::mutex> g(lock);
  const std::filesystem::path dir = plat::CacheDir();
  if (!plat::EnsurePrivateDir(dir)) return;
  const std::filesystem::path path = dir / "tokens.txt";
  std::error_code ec;
  // The file of an earlier run goes away on the first call that gets this far. The flag drops only
  // here, so a call that failed to get the folder does not use up the removal. The lock guards the
  // flag and keeps lines from mixing.
  if (first) std::filesystem::remove(path, ec);
  first = false;
  std::ofstream out(path, std::ios::app);
  if (!out) return;
  // The mode is narrowed after the file exists but before the text is written to it.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  out << Narrow(text) << "\n";
}

}  // namespace

// --- computer thread ----------------------------------------------------------------------

class CRQSComputerThread : public tsl::CWorkerThread {
 public:
  explicit CRQSComputerThread(CViewerAdapter* adapter)
      : tsl::CWorkerThread("TessalRQS::CRQSComputerThread", nullptr, nullptr, nullptr),
        m_adapter(adapter) {}
  // The event is set after Terminate so that a Run waiting in TimedWait wakes and sees the stop at
  // once, not after the rest of its 200 ms. StopThreads and OnReset have already joined the thread
  // by the time they destroy it.
  ~CRQSComputerThread() override {
    Terminate();
    m_event.SetEvent();
  }

  // 1 when stopping; kind - 2 for a kind other than 0, 1 or 2.
  HRESULT Wake(std::int32_t kind) {
    if (IsTerminated()) return S_FALSE;
    if (kind < 0 || kind > 2) return kind - 2;
    // Kinds 0, 1 and 2 become bits 1, 2 and 4, so several wakes before the next round merge into
    // one. The bit is stored before the event is set; the other way round the thread could wake,
    // find no bits and go back to waiting.
    m_kinds.fetch_or(1 << kind);
    m_event.SetEvent();
    return S_OK;
  }

 protected:
  DWORD Run() override {
    while (!IsTerminated()) {
      if (!m_event.TimedWait(200)) continue;
      // Takes the gathered bits in one step. A wake that arrives while the round is running sets
      // its bit again and is served by the next round.
      const std::int32_t kinds = m_kinds.exchange(0);
      if (IsTerminated()) break;
      if (!kinds) continue;
      std::vector<IImageCollection*> all;
      // GetCollections hands out references, so the state lock is free during UpdatePriorities and
      // a collection removed meanwhile stays alive until the Release below.
      m_adapter->GetCollections(all);
      for (IImageCollection* c : all) {
        if (auto* a = QueryFace<IImageCollectionAnalysis>(c, IID_IImageCollectionAnalysis)) {
          // Bit 1 stands for a wake of kind 0, which the visible, state flag, direction and
          // parameter executors send. A round with just kinds 1 and 2 passes 0.
          a->UpdatePriorities((kinds & 1) ? 1 : 0);
          a->Release();
        }
        c->Release();
      }
    }
    return 0;
  }

 private:
  CViewerAdapter* m_adapter;
  CZorEvent m_event{false};
  std::atomic<std::int32_t> m_kinds{0};
};

// The client role's pass loop: one pass, then a wait for a wake of at most 200 ms.
class CPassThread : public tsl::CWorkerThread {
 public:
  explicit CPassThread(CViewerAdapter* adapter)
      : tsl::CWorkerThread("CViewerAdapterThread", nullptr, nullptr, nullptr), m_adapter(adapter) {}
  ~CPassThread() override { Terminate(); }

 protected:
  DWORD Run() override {
    while (!IsTerminated()) {
      // An exception ends this pass but not the thread; the next pass starts after the usual wait.
      // Waiters in Wake are still released, because RunPass signals from a destructor.
      try {
        m_adapter->RunPass();
      } catch (...) {
      }
      if (IsTerminated()) break;
      m_adapter->WaitForWake(200);
    }
    return 0;
  }

 private:
  CViewerAdapter* m_adapter;
};

// --- state --------------------------------------------------------------------------------

CViewerState::~CViewerState() { Clear(); }

// The live and removed maps each own one reference per entry, which is given back here, while
// announced holds bare ids. ClearState and OnReset call this with the state lock held.
void CViewerState::Clear() {
  for (auto& [id, c] : live) c->Release();
  for (auto& [id, c] : removed) c->Release();
  live.clear();
  removed.clear();
  announced.clear();
}

// --- creation -----------------------------------------------------------------------------

std::atomic<bool> CViewerAdapter::s_useHttpChannel{true};
std::atomic<bool> CViewerAdapter::s_bViewerAdapterNoClearThreadCache{false};

void RegisterViewerAdapterClass() {
  TessalRegisterClass(CLSID_ViewerAdapter, &CViewerAdapter::CreateInstance);
}

IZorNonDelegatingUnknown* CViewerAdapter::CreateInstance(IUnknown* outer, HRESULT* result) {
  // Aggregation is refused because the constructor passes no outer object to CZorUnknown.
  if (outer) {
    if (result) *result = E_NOINTERFACE;
    return nullptr;
  }
  auto* adapter = new (std::nothrow) CViewerAdapter();
  if (result) *result = adapter ? S_OK : E_OUTOFMEMORY;
  return adapter;
}

CViewerAdapter::CViewerAdapter() : CZorUnknown(L"CViewerAdapter", nullptr) {}

CViewerAdapter::~CViewerAdapter() {
  Reset();
  StopThreads();
}

// The casts matter: the class has several interface bases, and each id must yield the address of
// its own base. Ids not handled here go first to CResettable and then to CZorUnknown, whose result
// is final.
HRESULT CViewerAdapter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == tsl::IID_IRenderFilterCallbackInterface)
    return ZorGetInterface(static_cast<tsl::IRenderFilterCallbackInterface*>(this), out);
  if (iid == IID_IViewerAdapter) return ZorGetInterface(static_cast<IViewerAdapter*>(this), out);
  if (tsl::CResettable::NonDelegatingQueryInterface(iid, out) == S_OK) return S_OK;
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CViewerAdapter::Initialise(std::int32_t) {
  if (m_graph) return S_FALSE;
  void* g = nullptr;
  HRESULT hr = TessalCreateInstance(CLSID_TessalGraph, nullptr, 1, tsl::IID_IGraphBuilder, &g);
  if (FAILED(hr)) return hr;
  if (!g) return E_FAIL;
  auto* builder = static_cast<tsl::IGraphBuilder*>(g);
  void* rules = nullptr;
  // The rules are optional: if they cannot be created, the graph is used without them and
  // initialisation goes on.
  if (TessalCreateInstance(CLSID_PipelineRules, nullptr, 1, tsl::IID_IPipelineRules, &rules) ==
          S_OK &&
      rules) {
    builder->SetRules(static_cast<tsl::IPipelineRules*>(rules));
    static_cast<tsl::IPipelineRules*>(rules)->Release();
  }
  if (auto* fg = QueryFace<tsl::IFilterGraph>(builder, tsl::IID_IFilterGraph)) {
    // The viewer's mode: a network source feeding the renderer.
    std::uint8_t block[tsl::kGraphParametersSize] = {};
    block[0] = 4;
    fg->SetGraphParameters(block);
    fg->Release();
  }
  hr = InitialiseWithGraph(builder);
  // InitialiseWithGraph took its own reference in m_graph, so the one from creation is given back
  // here whatever the result.
  builder->Release();
  return hr;
}

HRESULT CViewerAdapter::InitialiseWithGraph(tsl::IGraphBuilder* builder) {
  if (!builder) return E_POINTER;
  if (m_graph) return S_FALSE;
  m_serverSide = false;
  // Has to be cleared before the pass thread starts, since RunPass leaves at once while it is set.
  // It also lets an adapter that was reset be initialised again.
  m_stop = false;
  m_graph = builder;
  m_graph->AddRef();
  m_graph->GetMasterObjectList(&m_list);
  if (m_list) m_list->Advise(static_cast<tsl::IMasterObjectListNotifications*>(this));
  // Needs m_graph, which is why it comes after the assignment above.
  SetRenderCallback(true);
  StartComputerThread();
  if (!m_passThread) {
    auto thread = std::make_unique<CPassThread>(this);
    // The thread is kept only if it started. With an empty pointer the result is still S_OK, and
    // Wake then returns without waiting for a pass.
    if (thread->Start(nullptr, CZorThread::PRIORITY_LOWEST)) m_passThread = std::move(thread);
  }
  return S_OK;
}

// Server role: no pass thread and no render callback, because work arrives through OnCommand. The
// flag m_serverSide makes PostCommands return 5023 and turns CloseHost and Close into no-ops. The
// reference QueryFace returns is kept in m_graph until OnReset.
HRESULT CViewerAdapter::InitialiseWithServer(tsl::IFilterGraph* graph, IUnknown*,
                                             std::int32_t number) {
  if (m_graph) return S_FALSE;
  m_commandClient = number;
  m_graph = QueryFace<tsl::IGraphBuilder>(graph, tsl::IID_IGraphBuilder);
  if (!m_graph) return E_NOINTERFACE;
  m_serverSide = true;
  m_graph->GetMasterObjectList(&m_list);
  if (m_list) m_list->Advise(static_cast<tsl::IMasterObjectListNotifications*>(this));
  StartComputerThread();
  return S_OK;
}

// A second call does nothing while a thread exists. If the start fails m_computer stays empty,
// which WakeComputer accepts and OnObjectNotify answers with S_FALSE.
void CViewerAdapter::StartComputerThread() {
  if (m_computer) return;
  auto thread = std::make_unique<CRQSComputerThread>(this);
  if (!thread->Start(nullptr, CZorThread::PRIORITY_LOWEST)) {
    dprintfW(2, L"Failed to create RQS computer thread\n");
    return;
  }
  m_computer = std::move(thread);
}

void CViewerAdapter::WakeComputer(std::int32_t kind) {
  if (m_computer) m_computer->Wake(kind);
}

// The count is read before the event is set, so a pass that ends straight after the signal is not
// missed. With wait set, the call returns when some pass has ended; that may be one already
// running, so changes made just before the call need not be in it. Without a callback RunPass does
// not reach its counter, and the wait goes on until one is set or Stop is called.
void CViewerAdapter::Wake(bool wait) {
  const std::uint64_t before = m_passCount.load();
  m_wake.SetEvent();
  if (!wait) return;
  while (m_passCount.load() == before && !m_stop && m_passThread) m_passDone.TimedWait(200);
}

// Only signals and does not join. The flag is set before the events, so a thread woken by them
// already sees it. StopThreads and OnReset do the waiting.
HRESULT CViewerAdapter::Stop() {
  m_stop = true;
  m_callbackReady.SetEvent();
  m_wake.SetEvent();
  if (m_passThread) m_passThread->Terminate();
  if (m_computer) m_computer->Terminate();
  return S_OK;
}

void CViewerAdapter::StopThreads() {
  Stop();
  if (m_passThread) {
    m_passThread->WaitFor();
    m_passThread.reset();
  }
  if (m_computer) {
    m_computer->WaitFor();
    m_computer.reset();
  }
}

HRESULT CViewerAdapter::ResetAdapter(bool has, bool value) {
  // Stored inverted: value true clears the flag. It is static, so the setting holds for the whole
  // process, and it is left alone when has is false.
  if (has) s_bViewerAdapterNoClearThreadCache = !value;
  Reset();
  return S_OK;
}

// The order matters: drop the callback, signal the stop, abort running requests, join the threads,
// clear the collections, and only then let go of the list and the graph that the threads use.
void CViewerAdapter::OnReset() {
  SetCallback(nullptr);
  Stop();
  {
    // Requests in flight end at once.
    CZorUntimedLock g(m_channelsLock);
    // A pass thread blocked in a post returns early because of this; without it the join below
    // could last as long as the request's timeout.
    for (auto& [h, c] : m_channels) static_cast<tsl::IClientNetworkChannel*>(c)->Abort();
  }
  // Joined before m_passLock is taken, because a pass holds that lock for its whole run and
  // joining with it in hand could leave both sides waiting.
  if (m_passThread) {
    m_passThread->WaitFor();
    m_passThread.reset();
  }
  {
    CZorLock pass(m_passLock);
    // Joined before the state lock is taken, because the thread's GetCollections needs that same
    // lock.
    if (m_computer) {
      m_computer->WaitFor();
      m_computer.reset();
    }
    CZorLock state(m_stateLock);
    if (state.IsLocked()) {
      m_state.Clear();
      m_state2.Clear();
    }
  }
  // Reaches the renderer through m_graph, so it has to run before the graph is released.
  SetRenderCallback(false);
  if (m_list) {
    m_list->Unadvise(static_cast<tsl::IMasterObjectListNotifications*>(this));
    m_list->Release();
    m_list = nullptr;
  }
  if (m_graph) {
    m_graph->Release();
    m_graph = nullptr;
  }
  m_commandClient = 0;
  // The maps are emptied but g_tokenCounter goes on counting, so base numbers given out after a
  // reset differ from the earlier ones.
  CZorLock tokens(m_tokenLock);
  if (tokens.IsLocked()) {
    m_tokenToId.clear();
    m_idToToken.clear();
    m_baseNumbers.clear();
    m_idToHost.clear();
  }
}

// Null detaches the callback. The new reference is taken under the lock, so OnSample cannot pick
// up a pointer that is not yet held. The old one is released after the lock is given back, since
// its Release may run foreign code.
HRESULT CViewerAdapter::SetCallback(IViewerAdapterCallbackInterface* callback) {
  IViewerAdapterCallbackInterface* old = nullptr;
  {
    CZorLock lock(m_callbackLock);
    if (!lock.IsLocked()) return lock.Result();
    old = m_callback;
    m_callback = callback;
    if (callback) callback->AddRef();
  }
  if (old) old->Release();
  // RunPass waits for this event before its first work.
  if (callback) m_callbackReady.SetEvent();
  return S_OK;
}

HRESULT CViewerAdapter::AddName(const wchar_t* name) {
  if (!name || !*name) return kBadArgument;
  CZorLock lock(m_namesLock);
  if (!lock.IsLocked()) return lock.Result();
  m_names.insert(name);
  return S_OK;
}

// m_renderCallback records what the renderer was last told, so a repeated call does nothing. It
// changes only once the renderer has offered IRenderFilter, so a failed attempt can be made again.
void CViewerAdapter::SetRenderCallback(bool on) {
  if (!m_graph || on == m_renderCallback) return;
  tsl::IBaseFilter* renderer = nullptr;
  if (m_graph->GetRenderer(&renderer) != S_OK || !renderer) return;
  if (auto* face = QueryFace<tsl::IRenderFilter>(renderer, tsl::IID_IRenderFilter)) {
    auto* self = static_cast<tsl::IRenderFilterCallbackInterface*>(this);
    if (on)
      face->SetCallback(self);
    else
      face->RemoveCallback(self);
    m_renderCallback = on;
    face->Release();
  }
  renderer->Release();
}

HRESULT CViewerAdapter::OnRender(tsl::IMediaSample* sample) {
  if (!sample) return E_POINTER;
  std::uint8_t* data = nullptr;
  const HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  if (!data) return kBadArgument;
  return OnSample(data, sample->GetActualDataLength());
}

// The callback is called through a reference of its own and outside the lock, so it may call
// SetCallback itself and slow image work does not hold up other threads. With no callback the
// sample is dropped with S_FALSE.
HRESULT CViewerAdapter::OnSample(const std::uint8_t* data, std::uint32_t length) {
  IViewerAdapterCallbackInterface* cb = nullptr;
  {
    CZorLock lock(m_callbackLock);
    if (!lock.IsLocked() || !m_callback) return S_FALSE;
    cb = m_callback;
    cb->AddRef();
  }
  HRESULT hr = kBadArgument;
  if (data && length >= 58) {
    // Bytes 2 and 3 hold the header length and bytes 16 to 23 the data length, both with the low
    // byte first. Bytes 3A 00 give a header of 58, so the image data starts at offset 58.
    const auto h = static_cast<std::uint32_t>(data[2] | (data[3] << 8));
    std::uint64_t p = 0;
    for (int k = 7; k >= 0; --k) p = (p << 8) | data[16 + k];
    // The header length is tested first, because length - h would wrap if h were larger. Comparing
    // p with the remainder avoids the sum h + p, which could overflow for a huge p. With length
    // 1058 and h 58, p may be at most 1000.
    if (h <= length && p <= length - h) hr = cb->OnImageData(data, data + h);
  }
  cb->Release();
  return hr;
}

// --- collections --------------------------------------------------------------------------

HRESULT CViewerAdapter::CreateImageCollection(IImageCollection** out, std::int32_t positions,
                                              std::int32_t creationValue, std::int32_t) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // No object list exists before initialisation or after OnReset; the caller then gets null and
  // S_FALSE.
  if (!m_list) return S_FALSE;
  auto* c = new CImageCollection(this, m_list, positions, ++g_collectionCounter, creationValue);
  // This reference belongs to the caller, who must release it. AddCollection takes a second one
  // for the live map.
  c->NonDelegatingAddRef();
  AddCollection(c);
  *out = c;
  return S_OK;
}

HRESULT CViewerAdapter::AddCollection(IImageCollection* collection) {
  if (!collection) return kBadArgument;
  {
    CZorLock lock(m_stateLock);
    if (!lock.IsLocked()) return lock.Result();
    // An id that is already live keeps its first collection; the new one is not stored and gets no
    // reference, and the call still returns S_OK.
    if (m_state.live.emplace(collection->GetCollectionId(), collection).second)
      collection->AddRef();
  }
  if (collection->GetPositionCount() > 0) {
    // Called after the state lock is given back, since it takes that lock itself. A collection
    // without positions has nothing to rank and skips this.
    RefreshCollections();
    WakeComputer(2);
  }
  return S_OK;
}

// Looks the collection up by its id, not by pointer. The live map's reference moves to the removed
// map, because RunPass still has to write the R line and releases it then; on the server side
// ExecuteRemove releases it.
HRESULT CViewerAdapter::RemoveCollection(IImageCollection* collection) {
  if (!collection) return kBadArgument;
  {
    CZorLock lock(m_stateLock);
    if (!lock.IsLocked()) return lock.Result();
    auto it = m_state.live.find(collection->GetCollectionId());
    if (it == m_state.live.end()) return S_FALSE;
    // The removed map can hold one entry per id. If an earlier removal of the same id is still
    // waiting there, this second reference is given back at once.
    if (!m_state.removed.emplace(it->first, it->second).second) it->second->Release();
    m_state.live.erase(it);
  }
  if (collection->GetPositionCount() > 0) {
    RefreshCollections();
    WakeComputer(2);
  }
  return S_OK;
}

std::int32_t CViewerAdapter::GetCollectionCount() {
  CZorLock lock(m_stateLock);
  return lock.IsLocked() ? static_cast<std::int32_t>(m_state.live.size()) : 0;
}

// The vector must come in empty or holding references the caller owns, since old entries are
// released first. Afterwards the caller must release each entry. If the lock fails the vector is
// empty.
HRESULT CViewerAdapter::GetCollections(std::vector<IImageCollection*>& out) {
  for (IImageCollection* c : out)
    if (c) c->Release();
  out.clear();
  CZorLock lock(m_stateLock);
  if (!lock.IsLocked()) return lock.Result();
  for (auto& [id, c] : m_state.live) {
    c->AddRef();
    out.push_back(c);
  }
  return S_OK;
}

// A hit carries a reference that the caller must release; null means that the id is not live or
// the lock was not obtained.
IImageCollection* CViewerAdapter::FindCollection(std::int32_t id) {
  CZorLock lock(m_stateLock);
  if (!lock.IsLocked()) return nullptr;
  auto it = m_state.live.find(id);
  if (it == m_state.live.end()) return nullptr;
  it->second->AddRef();
  return it->second;
}

// Only marks the priorities as stale; the computer thread recomputes them on its next round. That
// is why AddCollection and RemoveCollection follow it with WakeComputer.
void CViewerAdapter::RefreshCollections() {
  CZorLock lock(m_stateLock);
  if (!lock.IsLocked()) return;
  for (auto& [id, c] : m_state.live) {
    if (auto* a = QueryFace<IImageCollectionAnalysis>(c, IID_IImageCollectionAnalysis)) {
      a->MarkPrioritiesDirty();
      a->Release();
    }
  }
}

HRESULT CViewerAdapter::OnObjectNotify(std::int32_t a, std::int32_t b) {
  if (!m_computer) return S_FALSE;
  std::vector<IImageCollection*> all;
  GetCollections(all);
  bool any = false;
  for (IImageCollection* c : all) {
    if (auto* n = QueryFace<tsl::IMasterObjectListNotifications>(
            c, tsl::IID_IMasterObjectListNotifications)) {
      // The call stands to the left of the or on purpose: with any first, collections after the
      // first S_OK would no longer be notified.
      any = n->OnObjectNotify(a, b) == S_OK || any;
      n->Release();
    }
    c->Release();
  }
  if (any && IsActive()) {
    WakeComputer(2);
    return S_OK;
  }
  return S_FALSE;
}

// Test and insertion share one lock, so of two threads that ask for the same new id with add set,
// one gets false and the other true.
bool CViewerAdapter::TestAndAddRequested(const SObjectId& id, bool add) {
  CZorUntimedLock g(m_requestedLock);
  if (m_requested.count(id)) return true;
  if (add) m_requested.insert(id);
  return false;
}

bool CViewerAdapter::IsRequested(const SObjectId& id) {
  CZorUntimedLock g(m_requestedLock);
  return m_requested.count(id) != 0;
}

// The hosts noted here decide who receives a collection's C, S, D, P and R lines. The host is
// looked up before m_collectionHostsLock is taken, so this method does not hold both locks
// together.
void CViewerAdapter::NoteCollectionHost(std::int32_t collectionId, const SObjectId& id) {
  SHost host;
  if (!GetObjectHost(id, &host)) return;
  CZorUntimedLock g(m_collectionHostsLock);
  m_collectionHosts[collectionId].insert(host);
}

// Returns a copy, so the line builders can walk it without the lock while other threads add hosts.
std::set<SHost> CViewerAdapter::CollectionHosts(std::int32_t id) {
  CZorUntimedLock g(m_collectionHostsLock);
  auto it = m_collectionHosts.find(id);
  return it == m_collectionHosts.end() ? std::set<SHost>() : it->second;
}

// --- tokens -------------------------------------------------------------------------------

SObjectId CViewerAdapter::RegisterToken(const wchar_t* text) {
  if (!text || !*text) return kNone;
  SaveToken(text);
  CZorLock lock(m_tokenLock);
  if (!lock.IsLocked()) return kNone;
  // The same text always maps to its first id until the maps are cleared, so registering twice is
  // harmless.
  auto known = m_tokenToId.find(text);
  if (known != m_tokenToId.end()) return known->second;
  std::unique_ptr<tsl::ISerializableToken> token = tsl::ITOK::ClientCreateFromParseEx(text);
  if (!token) return kNone;
  SObjectId id;
  std::wstring base = text;
  void* face = nullptr;
  // Tokens with a frame number share one base number. The frame goes into id.second, with -1
  // stored as 0, and is then set to -1 so that the remaining text is equal for each frame. If the
  // base gets number 5, frames 3 and 4 become 5:3 and 5:4, while a token without frames ends in
  // -1.
  if (token->SimpleGetInterface(tsl::IID_IFrameNumber, &face) == S_OK && face) {
    auto* frame = static_cast<tsl::IFrameNumber*>(face);
    id.second = frame->GetFrame() == -1 ? 0 : frame->GetFrame();
    frame->SetFrame(-1);
    base.clear();
    token->Frame(base);
  } else {
    id.second = -1;
  }
  auto b = m_baseNumbers.find(base);
  if (b == m_baseNumbers.end()) b = m_baseNumbers.emplace(base, ++g_tokenCounter).first;
  id.first = b->second;
  m_tokenToId[text] = id;
  m_idToToken[id] = text;
  SHost host;
  // A text whose host cannot be parsed is registered all the same; GetObjectHost hands out only
  // hosts that pass IsValid.
  if (!host.Parse(text)) host.Reset();
  m_idToHost[id] = host;
  return id;
}

// Splits the token text at '*' and reads the eleventh of exactly twelve fields. The result is 7
// for ids without a token or frame and for texts with another number of fields; a field that does
// not start with a number gives 0.
std::int32_t CViewerAdapter::GetTokenNumber(const SObjectId& id) {
  if (id.first == 0 || id.first == -1 || id.second == -1) return 7;
  CZorLock lock(m_tokenLock);
  if (!lock.IsLocked()) return 7;
  auto it = m_idToToken.find(id);
  if (it == m_idToToken.end()) return 7;
  std::vector<std::wstring> fields(1);
  for (wchar_t c : it->second) {
    if (c == L'*')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  if (fields.size() != 12) return 7;
  return static_cast<std::int32_t>(std::wcstol(fields[10].c_str(), nullptr, 10));
}

bool CViewerAdapter::GetObjectHost(const SObjectId& id, SHost* host) {
  CZorLock lock(m_tokenLock);
  if (!lock.IsLocked()) return false;
  auto it = m_idToHost.find(id);
  if (it == m_idToHost.end() || !it->second.IsValid()) return false;
  if (host) *host = it->second;
  return true;
}

// Marks the object as requested before asking the collections, so a TestAndAddRequested made
// during that round already finds it. The collections are called without the state lock.
HRESULT CViewerAdapter::ReportObject(const SObjectId& id) {
  if (id.IsNone()) return kBadArgument;
  {
    CZorUntimedLock g(m_requestedLock);
    m_requested.insert(id);
  }
  std::vector<IImageCollection*> all;
  GetCollections(all);
  for (IImageCollection* c : all) {
    c->RequestImage(id);
    c->Release();
  }
  return S_OK;
}

// Upper and lower case are equal here, so "lan" selects 7. An unknown name leaves the mode set
// earlier in place. ChooseGraphMode looks at this value before any other source.
HRESULT CViewerAdapter::ForceGraphMode(const wchar_t* name) {
  if (!name) return E_POINTER;
  std::wstring upper;
  for (const wchar_t* p = name; *p; ++p)
    upper += static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*p)));
  std::int32_t mode = 0;
  if (upper == L"GBN")
    mode = 6;
  else if (upper == L"LAN")
    mode = 7;
  else if (upper == L"DSL")
    mode = 8;
  if (!mode) {
    dprintfW(1, L"Invalid forced graph mode: \"%ls\"\n", name);
    return kBadArgument;
  }
  m_forcedMode = mode;
  return S_OK;
}

HRESULT CViewerAdapter::ClearState() {
  dprintfW(1, L"*************************\n");
  dprintfW(1, L"CViewerAdapter Clearing State()\n");
  dprintfW(1, L"*************************\n");
  // Waits for a running pass, then takes the state lock inside the pass lock, which is the order
  // RunPass uses. Reversing it here could make the two block each other.
  CZorLock pass(m_passLock);
  if (!pass.IsLocked()) return S_OK;
  {
    CZorLock state(m_stateLock);
    if (state.IsLocked()) {
      m_state2.Clear();
      m_state.Clear();
    }
  }
  // Forgetting the sent objects makes later passes request them anew, and a total of 0 makes the
  // next pass count as the first.
  m_objectsSent.clear();
  m_objectsTotal = 0;
  return S_OK;
}

// --- the pass -----------------------------------------------------------------------------

void CViewerAdapter::AppendGroup(HostLines& lines, const SHost& host, wchar_t letter,
                                 const std::wstring& group) {
  // The letter is written only when a host's line is opened, so one HostLines map must serve one
  // letter. With S, the groups 5:1 and 6:0 become "L:S:5:1;6:0"; SplitGroups undoes the joining on
  // the other side.
  std::wstring& line = lines[host];
  if (line.empty()) {
    line.reserve(1024);
    line += L"L:";
    line += letter;
    line += L':';
  } else {
    line += L';';
  }
  line += group;
}

// Text piles up here until OnHostPosted clears it, so what a failed post left behind is sent again
// together with the next lines.
void CViewerAdapter::AppendToHost(const SHost& host, const std::wstring& line) {
  CZorUntimedLock g(m_buffersLock);
  std::wstring& buffer = m_buffers[host];
  if (buffer.empty()) buffer.reserve(8192);
  buffer += line;
}

void CViewerAdapter::FlushLines(const HostLines& lines) {
  for (const auto& [host, line] : lines) AppendToHost(host, line + L"\n");
}

void CViewerAdapter::BuildCollectionLines(const std::map<std::int32_t, std::int32_t>& created) {
  HostLines lines;
  for (const auto& [id, count] : created) {
    IImageCollection* c = FindCollection(id);
    if (!c) continue;
    const std::set<SHost> hosts = CollectionHosts(id);
    if (hosts.empty()) {
      // No host is known for this collection yet, so no C line can be written. Setting it back to
      // new makes a later pass try again, once NoteCollectionHost has recorded a host.
      if (auto* a = QueryFace<IImageCollectionAnalysis>(c, IID_IImageCollectionAnalysis)) {
        a->SetNew(true);
        a->Release();
      }
    }
    const std::wstring group =
        Format(L"%d:%d:%d:%d", id, count, c->GetCreationValue(), c->GetQValue());
    for (const SHost& h : hosts) {
      AppendGroup(lines, h, L'C', group);
      CZorUntimedLock g(m_buffersLock);
      // Remembers which collections the unsent text announces. They count as announced only when
      // OnHostPosted confirms the post.
      m_hostAnnounces[h].insert(id);
    }
    c->Release();
  }
  FlushLines(lines);
}

void CViewerAdapter::BuildValueLines(wchar_t letter,
                                     const std::map<std::int32_t, std::int32_t>& values) {
  HostLines lines;
  for (const auto& [id, value] : values)
    for (const SHost& h : CollectionHosts(id))
      AppendGroup(lines, h, letter, Format(L"%d:%d", id, value));
  FlushLines(lines);
}

void CViewerAdapter::BuildParameterLines(
    const std::map<std::int32_t, std::map<std::wstring, std::wstring>>& params) {
  HostLines lines;
  for (const auto& [id, map] : params) {
    if (map.empty()) continue;
    for (const SHost& h : CollectionHosts(id)) {
      bool first = true;
      for (const auto& [name, value] : map) {
        // Name and value are encoded one by one, and ExecuteParameters splits at ':' before it
        // decodes. Collection 4 with a=1 and b=2 gives the group "4:a:1:b:2".
        const std::wstring pair = PercentEncode(name) + L":" + PercentEncode(value);
        if (first)
          AppendGroup(lines, h, L'P', std::to_wstring(id) + L":" + pair);
        else
          lines[h] += L":" + pair;
        first = false;
      }
    }
  }
  FlushLines(lines);
}

void CViewerAdapter::BuildImageLines(
    const std::map<std::int32_t, std::vector<std::int32_t>>& changes) {
  HostLines lines;
  for (const auto& [id, positions] : changes) {
    IImageCollection* c = FindCollection(id);
    if (!c) continue;
    std::vector<SObjectId> ids;
    c->GetImagesAt(positions, ids);
    // The images of one collection can lie on several hosts, and each host gets only its own. The
    // set tells whether a host's line already has this collection's group: the first image opens
    // it as "3:0:value", and later ones add ":1:value".
    std::set<SHost> opened;
    for (std::size_t k = 0; k < ids.size() && k < positions.size(); ++k) {
      if (ids[k].first == -1) continue;
      SHost host;
      if (!GetObjectHost(ids[k], &host)) continue;
      const std::wstring entry =
          Format(L"%d:%llu", positions[k], static_cast<unsigned long long>(ids[k].Value()));
      if (opened.insert(host).second)
        AppendGroup(lines, host, L'I', std::to_wstring(id) + L":" + entry);
      else
        lines[host] += L":" + entry;
    }
    c->Release();
  }
  FlushLines(lines);
}

void CViewerAdapter::BuildVisibleLines(
    const std::map<std::int32_t, std::vector<std::int32_t>>& visible) {
  HostLines lines;
  for (const auto& [id, positions] : visible) {
    // An empty visible set is sent as "5:". ExecuteVisible splits this into "5" and an empty
    // field, which does not parse as a number, and so it sets an empty list.
    if (positions.empty()) {
      for (const SHost& h : CollectionHosts(id)) AppendGroup(lines, h, L'V', Format(L"%d:", id));
      continue;
    }
    IImageCollection* c = FindCollection(id);
    if (!c) continue;
    std::vector<SObjectId> ids;
    c->GetImagesAt(positions, ids);
    std::set<SHost> opened;
    for (std::size_t k = 0; k < ids.size() && k < positions.size(); ++k) {
      // Positions without an image are left out, since there is no host to send them to.
      if (ids[k].first == -1) continue;
      SHost host;
      if (!GetObjectHost(ids[k], &host)) continue;
      if (opened.insert(host).second)
        AppendGroup(lines, host, L'V', Format(L"%d:%d", id, positions[k]));
      else
        lines[host] += Format(L":%d", positions[k]);
    }
    c->Release();
  }
  FlushLines(lines);
}

void CViewerAdapter::BuildRemoveLines(const std::vector<std::int32_t>& removed) {
  HostLines lines;
  for (std::int32_t id : removed)
    for (const SHost& h : CollectionHosts(id)) AppendGroup(lines, h, L'R', std::to_wstring(id));
  FlushLines(lines);
}

// Writes the A line that asks a host for one object and says how much of it is already here. It
// returns false, with nothing written, if the id has no token text or that text has no valid host.
bool CViewerAdapter::BuildObjectLine(const SObjectId& id, tsl::IMasterObjectList* list) {
  bool f = false;
  bool byte = false;
  std::int16_t v = 0;
  std::uint64_t held = 0;
  std::uint64_t total = 0;
  // An object the list does not know is requested from the start, with these fields at zero.
  if (!list || list->GetObjectInfo(id.first, id.second, &f, &byte, &v, &held, &total) != S_OK) {
    f = byte = false;
    v = 0;
    held = total = 0;
  }
  // A held size is sent only with f set and when part of the object is present. With f set, 500 of
  // 1000 bytes are reported as 500; with 1000 of 1000 the line carries 0 for both f and the held
  // size.
  if ((held == 0 && (v & 0xFF) == 0) || held == total) {
    f = false;
    held = 0;
  } else if (!f) {
    byte = false;
    held = 0;
  }
  std::wstring text;
  {
    CZorLock lock(m_tokenLock);
    if (!lock.IsLocked()) return false;
    auto it = m_idToToken.find(id);
    if (it == m_idToToken.end()) return false;
    text = it->second;
  }
  SHost host;
  // Parse returns how many characters the host part takes. The line carries just the rest, because
  // the choice of buffer already fixes the host.
  const std::size_t used = host.Parse(text.c_str());
  if (!used || !host.IsValid()) return false;
  const std::wstring rest = text.substr(std::min(used, text.size()));
  AppendToHost(host, Format(L"A:%llu:%d:%d:%d:%llu:", static_cast<unsigned long long>(id.Value()),
                            f ? 1 : 0, byte ? 1 : 0, static_cast<int>(v),
                            static_cast<unsigned long long>(held)) +
                         rest + L"\n");
  return true;
}

// One pass has two halves. The first collects changes into local maps under the state lock; the
// second builds the lines and posts them with that lock free, so slow network calls do not block
// the methods that add, find or remove collections. The pass lock is held across both.
void CViewerAdapter::RunPass() {
  // The stop request also ends the wait, so stopping never hangs on a missing callback.
  while (!m_callbackReady.TimedWait(200))
    if (m_stop) return;
  if (m_stop) return;
  CZorLock pass(m_passLock);
  if (!pass.IsLocked()) return;
  // The destructor counts and signals each exit from here on, early returns and exceptions
  // included, so a thread waiting in Wake is not left behind.
  struct PassDone {
    CViewerAdapter* self;
    ~PassDone() {
      ++self->m_passCount;
      self->m_passDone.SetEvent();
    }
  } done{this};
  if (!IsActive()) return;
  const bool firstPass = m_objectsTotal == 0;
  tsl::IMasterObjectList* list = m_list;

  std::map<std::int32_t, std::int32_t> created;
  std::map<std::int32_t, std::vector<std::int32_t>> changes;
  std::map<std::int32_t, std::vector<std::int32_t>> visible;
  std::map<std::int32_t, std::int32_t> flags;
  std::map<std::int32_t, std::int32_t> directions;
  std::map<std::int32_t, std::map<std::wstring, std::wstring>> params;
  std::vector<std::int32_t> removed;
  std::map<SObjectId, std::int32_t> newObjects;
  {
    CZorLock state(m_stateLock);
    if (!state.IsLocked()) return;
    // Collections with committed state flags first (in descending id order), then the rest.
    std::vector<IImageCollection*> order;
    std::vector<IImageCollection*> back;
    for (auto& [id, c] : m_state.live) {
      auto* a = QueryFace<IImageCollectionAnalysis>(c, IID_IImageCollectionAnalysis);
      std::int32_t f = 0;
      if (a) {
        a->GetCommittedStateFlags(&f);
        a->Release();
      }
      // Inserting at the front turns the order round: ids 1, 2 and 3 with flags on 1 and 3 are
      // handled as 3, 1, 2. Their requests therefore enter the pass first.
      if (f)
        order.insert(order.begin(), c);
      else
        back.push_back(c);
    }
    order.insert(order.end(), back.begin(), back.end());
    for (IImageCollection* c : order) {
      auto* a = QueryFace<IImageCollectionAnalysis>(c, IID_IImageCollectionAnalysis);
      if (!a) continue;
      auto* r = QueryFace<tsl::IResettable>(c, tsl::IID_IResettable);
      // A collection that is being reset is passed over if its lock is not free within the
      // timeout; what it has pending is left for a later pass.
      if (r && r->GetResetLock()->TryLock(LockTimeOut)) {
        if (c->IsIncomplete()) {
          const std::int32_t id = c->GetCollectionId();
          const bool isNew = a->IsNew();
          if (isNew) {
            created[id] = c->GetPositionCount();
            a->SetNew(false);
          }
          std::int32_t f = 0;
          a->GetCommittedStateFlags(&f);
          std::vector<SObjectId> requests;
          // Bits 1 to 4 of the committed flags raise the share of a collection from 50 to 150
          // requests per pass: flags 2 give 150, flags 1 give 50. The limit keeps one collection
          // from filling the whole post.
          a->TakeRequests(requests, (f & 0x1E) ? 150 : 50);
          std::set<SObjectId> requestedHere;
          std::int32_t counted = 0;
          for (const SObjectId& o : requests) {
            if (o.IsNone()) continue;
            std::uint64_t held = 0;
            std::uint64_t total = 0;
            if (list &&
                list->GetObjectInfo(o.first, o.second, nullptr, nullptr, nullptr, &held,
                                    &total) == S_OK &&
                held != 0 && held >= total)
              continue;
            // An object wanted by several collections is sent once, but it still counts for each
            // of them. Otherwise a new collection whose objects were already sent would look as if
            // it had nothing to ask for.
            if (m_objectsSent.insert(o).second) newObjects.emplace(o, id);
            ++counted;
            requestedHere.insert(o);
          }
          // A new collection without requests is not announced yet. It becomes new again and its
          // other pending changes stay uncommitted, so a later pass handles it from the beginning.
          if (isNew && counted == 0) {
            a->SetNew(true);
            created.erase(id);
          } else {
            if (a->ArePositionsPending()) {
              std::vector<std::int32_t> positions;
              a->TakeChangedPositions(positions,
                                      requestedHere.empty() ? nullptr : &requestedHere);
              if (!positions.empty()) changes[id] = positions;
            }
            // A new collection sends its visible set, flags and direction even if they are not
            // pending, because the server is only now told of it and knows none of them. Each
            // value is committed before it is read, since the getters return the committed state.
            if (isNew || a->IsVisiblePending()) {
              if (!a->Commit(CHANGE_V)) {
                std::vector<std::int32_t> v;
                a->GetCommittedVisible(v);
                visible[id] = v;
              }
            }
            if (isNew || a->IsStateFlagsPending()) {
              a->Commit(CHANGE_S);
              a->GetCommittedStateFlags(&flags[id]);
            }
            if (isNew || a->IsDirectionPending()) {
              a->Commit(CHANGE_D);
              a->GetCommittedDirection(&directions[id]);
            }
            if (a->AreParametersPending()) {
              a->Commit(CHANGE_P);
              a->GetCommittedParameters(params[id]);
            }
          }
        }
        r->GetResetLock()->Unlock();
      }
      if (r) r->Release();
      a->Release();
    }
    for (auto& [id, c] : m_state.removed) {
      // An R line is useful only for collections that a successful post has announced. For others
      // just the reference that RemoveCollection left here is dropped.
      if (m_state.announced.count(id)) removed.push_back(id);
      c->Release();
    }
    m_state.removed.clear();
    WakeComputer(2);
  }
  m_objectsTotal += static_cast<std::uint32_t>(newObjects.size());

  // The order of the builders is the order of the lines in a buffer. C lines come first because
  // the executors skip groups with an unknown id, object lines precede the image lines that name
  // those ids, and removals come last.
  BuildCollectionLines(created);
  BuildValueLines(L'S', flags);
  BuildValueLines(L'D', directions);
  BuildParameterLines(params);
  for (const auto& entry : newObjects) {
    // An object whose token cannot be read is left out; the rest of the pass goes on.
    if (!BuildObjectLine(entry.first, list))
      dprintfW(1, L"No request line for object %d:%d\n", entry.first.first, entry.first.second);
  }
  BuildImageLines(changes);
  BuildVisibleLines(visible);
  BuildRemoveLines(removed);
  if ((firstPass && !newObjects.empty()) || newObjects.size() > 250)
    dprintfW(2, L"Adding %d objects\n", static_cast<int>(newObjects.size()));
  PostPending();
}

std::vector<SHost> CViewerAdapter::GetPendingHosts() {
  std::vector<SHost> out;
  CZorUntimedLock g(m_buffersLock);
  for (const auto& [h, b] : m_buffers)
    if (!b.empty()) out.push_back(h);
  return out;
}

std::string CViewerAdapter::GetHostText(const SHost& host) {
  CZorUntimedLock g(m_buffersLock);
  auto it = m_buffers.find(host);
  return it == m_buffers.end() ? std::string() : Narrow(it->second);
}

// Empties the whole buffer, so nothing may be added to it after GetHostText made its copy; during
// a pass the pass lock keeps other passes out. The announced ids are moved out under the buffer
// lock and stored under the state lock, without holding both.
void CViewerAdapter::OnHostPosted(const SHost& host) {
  std::set<std::int32_t> announced;
  {
    CZorUntimedLock g(m_buffersLock);
    m_buffers[host].clear();
    announced.swap(m_hostAnnounces[host]);
  }
  CZorLock state(m_stateLock);
  if (state.IsLocked()) m_state.announced.insert(announced.begin(), announced.end());
}

// --- server role: executors ---------------------------------------------------------------

CViewerAdapter::Groups CViewerAdapter::SplitGroups(const std::wstring& text) {
  Groups groups;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    // Empty groups are dropped, but empty fields inside a group are kept: "3:20;;5:" gives the
    // groups 3, 20 and 5, empty.
    if (end > start) {
      std::vector<std::wstring> fields(1);
      for (std::size_t k = start; k < end; ++k) {
        if (text[k] == L':')
          fields.emplace_back();
        else
          fields.back() += text[k];
      }
      groups.push_back(std::move(fields));
    }
    start = end + 1;
  }
  return groups;
}

// Expects the text from the letter on, as in "C:3:20:0:1". The letter chooses the executor, and
// the first two characters are cut off before the groups are split.
HRESULT CViewerAdapter::OnCommand(std::int32_t, std::int32_t, const wchar_t* text) {
  if (!text || !*text) return kBadArgument;
  const std::wstring whole = text;
  const Groups groups = SplitGroups(whole.size() < 3 ? whole : whole.substr(2));
  switch (text[0]) {
    case L'C':
      return ExecuteCollections(groups);
    case L'I':
      return ExecuteImages(groups);
    case L'V':
      return ExecuteVisible(groups);
    case L'S':
    case L'D':
    case L'Q':
      return ExecuteValue(groups, text[0]);
    case L'R':
      return ExecuteRemove(groups);
    case L'M':
      return ExecuteM(groups);
    case L'P':
      return ExecuteParameters(groups);
    default:
      return kBadArgument;
  }
}

// The result is that of the last group, and a bad group does not stop the ones after it.
// "3:20:0:1" creates collection 3 with 20 positions, creation value 0 and q value 1, of which the
// last is only checked here.
HRESULT CViewerAdapter::ExecuteCollections(const Groups& groups) {
  HRESULT result = S_FALSE;
  for (const auto& g : groups) {
    std::int32_t id = 0, count = 0, creation = 0, q = 0;
    if (g.size() < 4 || !ReadInt32(g[0], &id) || !ReadInt32(g[1], &count) ||
        !ReadInt32(g[2], &creation) || !ReadInt32(g[3], &q) || count < 0 ||
        count > kMaxPositions || !m_list) {
      result = S_FALSE;
      continue;
    }
    // A repeated announcement is answered with S_OK and leaves the existing collection unchanged,
    // so a client may send its C line again.
    if (IImageCollection* existing = FindCollection(id)) {
      existing->Release();
      result = S_OK;
      continue;
    }
    if (GetCollectionCount() >= static_cast<std::int32_t>(kMaxCollections)) {
      result = S_FALSE;
      continue;
    }
    auto* c = new CImageCollection(this, m_list, count, id, creation);
    c->NonDelegatingAddRef();
    AddCollection(c);
    // Gives back the reference taken after construction; the live map stays as owner.
    c->NonDelegatingRelease();
    result = S_OK;
  }
  return result;
}

namespace {

// Commits one kind of change of a collection; with completeVisible a visible set that arrived
// before its images is completed too.
void CommitChange(IImageCollection* c, std::int32_t kind, bool completeVisible = false) {
  if (auto* a = QueryFace<IImageCollectionAnalysis>(c, IID_IImageCollectionAnalysis)) {
    a->Commit(kind);
    if (completeVisible && a->IsVisiblePending()) a->Commit(CHANGE_V);
    a->Release();
  }
}

}  // namespace

// Runs apply once for each group whose first field is the id of a live collection and skips the
// others silently. The reference from FindCollection is held during apply, so ExecuteRemove can
// take the collection out of the map while it is in use. The result is true if at least one apply
// returned true.
bool CViewerAdapter::ForEachNamedCollection(
    const Groups& groups,
    const std::function<bool(IImageCollection*, const std::vector<std::wstring>&)>& apply) {
  bool applied = false;
  for (const auto& g : groups) {
    std::int32_t id = 0;
    if (g.empty() || !ReadInt32(g[0], &id)) continue;
    IImageCollection* c = FindCollection(id);
    if (!c) continue;
    if (apply(c, g)) applied = true;
    c->Release();
  }
  return applied;
}

HRESULT CViewerAdapter::ExecuteImages(const Groups& groups) {
  const bool applied = ForEachNamedCollection(groups, [](IImageCollection* c, const auto& g) {
    std::vector<SObjectId> ids;
    std::vector<std::int32_t> positions;
    // After the id, the fields come in pairs of position and object value. An unreadable pair is
    // skipped, and a last field without a partner is ignored. Both vectors grow together, so their
    // lengths stay equal.
    for (std::size_t k = 1; k + 1 < g.size(); k += 2) {
      std::int32_t pos = 0;
      std::uint64_t value = 0;
      if (!ReadInt32(g[k], &pos) || !ReadUInt64(g[k + 1], &value)) continue;
      positions.push_back(pos);
      ids.push_back(SObjectId::FromValue(value));
    }
    c->PlaceImages(ids.data(), positions.data(), static_cast<std::int32_t>(ids.size()), true);
    CommitChange(c, CHANGE_I, true);
    return true;
  });
  if (applied) WakeComputer(1);
  return S_OK;
}

HRESULT CViewerAdapter::ExecuteVisible(const Groups& groups) {
  if (groups.empty()) return S_FALSE;
  const bool applied = ForEachNamedCollection(groups, [](IImageCollection* c, const auto& g) {
    std::vector<std::int32_t> positions;
    for (std::size_t k = 1; k < g.size(); ++k) {
      std::int32_t pos = 0;
      if (ReadInt32(g[k], &pos)) positions.push_back(pos);
    }
    c->SetVisiblePositions(positions.data(), static_cast<std::int32_t>(positions.size()));
    CommitChange(c, CHANGE_V);
    return true;
  });
  if (applied) WakeComputer(0);
  return S_OK;
}

// The result depends on the last group's second field alone, while each group is applied on its
// own: "3:1;4:x" sets collection 3 and returns S_FALSE. A Q value does not wake the computer
// thread.
HRESULT CViewerAdapter::ExecuteValue(const Groups& groups, wchar_t letter) {
  if (groups.empty()) return S_FALSE;
  std::int32_t ignored = 0;
  const bool lastHadValue = groups.back().size() >= 2 && ReadInt32(groups.back()[1], &ignored);
  const bool applied = ForEachNamedCollection(groups, [letter](IImageCollection* c, const auto& g) {
    std::int32_t value = 0;
    if (g.size() < 2 || !ReadInt32(g[1], &value)) return false;
    std::int32_t kind = CHANGE_Q;
    if (letter == L'S') {
      c->SetStateFlags(value);
      kind = CHANGE_S;
    } else if (letter == L'D') {
      c->SetDirection(value);
      kind = CHANGE_D;
    } else {
      c->SetQValue(value);
    }
    CommitChange(c, kind);
    return true;
  });
  if (applied && letter != L'Q') WakeComputer(0);
  return lastHadValue ? S_OK : S_FALSE;
}

HRESULT CViewerAdapter::ExecuteRemove(const Groups& groups) {
  if (groups.empty()) return S_FALSE;
  ForEachNamedCollection(groups, [this](IImageCollection* c, const auto&) {
    RemoveCollection(c);
    return true;
  });
  // A server-side adapter runs no pass that would release the removed collections.
  CZorLock state(m_stateLock);
  if (state.IsLocked()) {
    for (auto& [id, c] : m_state.removed) c->Release();
    m_state.removed.clear();
  }
  return S_OK;
}

HRESULT CViewerAdapter::ExecuteM(const Groups& groups) {
  ForEachNamedCollection(groups, [](IImageCollection* c, const auto& g) {
    for (std::size_t k = 1; k + 1 < g.size(); k += 2) {
      std::int32_t pos = 0;
      std::int32_t value = 0;
      // Each position has its own value, so the pairs are set one at a time.
      if (ReadInt32(g[k], &pos) && ReadInt32(g[k + 1], &value)) c->SetPositionValues(&pos, 1, value);
    }
    CommitChange(c, CHANGE_M);
    return true;
  });
  return S_OK;
}

HRESULT CViewerAdapter::ExecuteParameters(const Groups& groups) {
  const bool applied = ForEachNamedCollection(groups, [](IImageCollection* c, const auto& g) {
    if (auto* p = QueryFace<tsl::IParameter>(c, tsl::IID_IParameter)) {
      for (std::size_t k = 1; k + 1 < g.size(); k += 2)
        p->SetParameter(PercentDecode(g[k]).c_str(), PercentDecode(g[k + 1]).c_str());
      p->Release();
    }
    CommitChange(c, CHANGE_P);
    return true;
  });
  if (applied) WakeComputer(0);
  return S_OK;
}

}  // namespace RQS

// --- posting ------------------------------------------------------------------------------

namespace RQS {

namespace {

// Asks twice: the call without a buffer yields the length, the second one the text. A missing,
// empty or overlong value gives an empty string, and the extra zeroed character guarantees the end
// of the text.
std::wstring ChannelValue(tsl::IClientNetworkChannel* channel, const wchar_t* name, bool cookie) {
  DWORD length = 0;
  const HRESULT asked = cookie ? channel->GetCookie(name, nullptr, &length)
                               : channel->GetHeader(name, nullptr, &length);
  if (FAILED(asked) || length == 0 || length > 65536) return {};
  std::vector<wchar_t> buffer(length + 1, L'\0');
  DWORD size = length;
  const HRESULT read = cookie ? channel->GetCookie(name, buffer.data(), &size)
                              : channel->GetHeader(name, buffer.data(), &size);
  if (read != S_OK) return {};
  return std::wstring(buffer.data());
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
      return false;
  return true;
}

}  // namespace

// Leaves *out as it was if the host has no session. PostCommands passes a fresh object and
// afterwards takes graph 0 to mean that none exists.
bool CViewerAdapter::GetSession(const SHost& host, SSession* out) {
  CZorLock lock(m_sessionsLock);
  if (!lock.IsLocked()) return false;
  auto it = m_sessions.find(host);
  if (it == m_sessions.end()) return false;
  if (out) *out = it->second;
  return true;
}

// The first session stored for a host wins. If another thread was faster, the result is true only
// when both name the same graph and backend, and the stored one is not replaced.
bool CViewerAdapter::StoreSession(const SHost& host, const SSession& session) {
  if (session.graph == 0 || session.session.empty()) return false;
  CZorLock lock(m_sessionsLock);
  if (!lock.IsLocked()) return false;
  auto it = m_sessions.find(host);
  if (it == m_sessions.end()) {
    m_sessions.emplace(host, session);
    return true;
  }
  return it->second.graph == session.graph && EqualNoCase(it->second.backend, session.backend);
}

// Sources in order: the forced mode, the environment variable, a mode already measured for this
// host, a call to GetDestinationMode, and GBN as the last resort. The last call may run a speed
// test and take long.
std::wstring CViewerAdapter::ChooseGraphMode(const SHost& host, const std::wstring& backend,
                                             const std::wstring& cookie) {
  if (const wchar_t* forced = GraphModeToString(m_forcedMode)) return forced;
  if (const char* env = std::getenv("ZOR_GRAPH_MODE"); env && *env) {
    const std::wstring name(env, env + std::strlen(env));
    return GraphModeToString(StringToGraphMode(name.c_str()));
  }
  {
    // The lock is given back before GetDestinationMode, which takes it itself. The age of the
    // measurement is not looked at here.
    CZorLock lock(m_destinationLock);
    if (lock.IsLocked()) {
      auto it = m_measured.find(host);
      if (it != m_measured.end() && GraphModeToString(it->second.mode))
        return GraphModeToString(it->second.mode);
    }
  }
  std::int32_t mode = 0;
  if (GetDestinationMode(host, &mode, backend, cookie) == S_OK && GraphModeToString(mode))
    return GraphModeToString(mode);
  return L"GBN";
}

std::map<SHost, std::int32_t> CViewerAdapter::GetGraphModes() {
  CZorUntimedLock g(m_modesLock);
  return m_chosenModes;
}

std::wstring CViewerAdapter::GetGraphModesText() {
  // Sorting by the key text gives a stable order. Two hosts come out as "a:80:NS;LAN@b:443:S;GBN".
  std::map<std::wstring, std::int32_t> byKey;
  for (const auto& [host, mode] : GetGraphModes()) byKey.emplace(HostKey(host), mode);
  std::wstring out;
  for (const auto& [key, mode] : byKey) {
    if (!out.empty()) out += L'@';
    const wchar_t* name = GraphModeToString(mode);
    out += key + L";" + (name ? name : L"");
  }
  return out;
}

HRESULT CViewerAdapter::GetGraphModes(tsl::IString** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const std::wstring text = GetGraphModesText();
  if (text.empty()) return S_FALSE;
  auto* string = new (std::nothrow) tsl::CTslString(text.c_str());
  if (!string) return E_OUTOFMEMORY;
  string->NonDelegatingAddRef();
  *out = static_cast<tsl::IString*>(string);
  return S_OK;
}

// Sends one buffer to a host and checks the reply. Without a session the reply must bring one,
// which is stored and handed to the graph through AddHost; with a session the reply must name the
// same graph. The result can also be a positive error number from the server, so callers compare
// with S_OK.
HRESULT CViewerAdapter::PostCommands(const SHost& host, const std::wstring& backend,
                                     const std::wstring& cookie, const std::string& text,
                                     std::uint32_t timeout) {
  if (host.host.empty()) return kBadArgument;
  if (m_serverSide) return 5023;
  if (text.empty()) return kBadArgument;
  void* out = nullptr;
  HRESULT hr = TessalCreateInstance(
      s_useHttpChannel ? CLSID_HttpClientChannel : CLSID_SocketNetworkChannel, nullptr, 1,
      tsl::IID_IClientNetworkChannel, &out);
  if (FAILED(hr)) return hr;
  if (!out) return E_OUTOFMEMORY;
  auto* channel = static_cast<tsl::IClientNetworkChannel*>(out);
  {
    CZorUntimedLock g(m_channelsLock);
    // Registered so that RestartGraph, CloseHost and OnReset can abort the request from another
    // thread. The map takes no reference of its own.
    m_channels.emplace(host, channel);
  }
  // The lambda catches each return and exception in one place, so the channel is always taken out
  // of the map and released below.
  hr = [&]() -> HRESULT {
    try {
      HRESULT r = channel->Connect(host.host.c_str(), host.port, host.secure, timeout);
      if (FAILED(r)) {
        dprintfW(1, L"Failed to connect to server @ %ls:%d\n", host.host.c_str(), host.port);
        return r;
      }
      channel->ClearHeaders();
      channel->SetHeader(L"Content-Type", L"application/raw");
      SSession session;
      GetSession(host, &session);
      if (!host.host2.empty() && host.port2 != 0) {
        const std::wstring proxy = host.secure2
                                       ? Format(L"%ls:%d:%ls", host.host2.c_str(), host.port2, L"S")
                                       : Format(L"%ls:%d", host.host2.c_str(), host.port2);
        channel->SetHeader(L"ProxyToName", PercentEncode(proxy).c_str());
      }
      if (!session.session.empty())
        channel->SetHeader(L"TessalSession",
                           Format(L"%ls:%d", session.session.c_str(), session.graph).c_str());
      if (!session.backend.empty()) channel->SetCookie(L"X-Orpheon-Backend", session.backend.c_str());
      if (!session.cookie.empty()) channel->SetCookie(L"Tessal_Cookie", session.cookie.c_str());
      if (session.graph == 0) {
        // Chosen before m_callbackLock is taken, because a speed test started from here notifies
        // the callback under that lock.
        const std::wstring mode = ChooseGraphMode(host, backend, cookie);
        channel->SetHeader(L"GraphMode", mode.c_str());
        dprintfW(2, L"Mode to %ls:%d: %ls\n", host.host.c_str(), host.port, mode.c_str());
        CZorLock lock(m_callbackLock);
        if (lock.IsLocked() && m_callback) {
          const std::int32_t number = StringToGraphMode(mode.c_str());
          {
            CZorUntimedLock g(m_modesLock);
            // emplace keeps the first mode recorded for a host; later choices do not replace it in
            // the map, though the callback still hears of them.
            m_chosenModes.emplace(host, number);
          }
          m_callback->OnGraphMode(number);
        }
      }
      // The closing zero is sent and counted: the text "C\n" has a RawSize of 3.
      channel->SetHeader(L"RawSize", std::to_wstring(text.size() + 1).c_str());
      channel->SetHeader(L"RawType", L"TEXT");
      channel->SetHeader(L"TslVer", Format(L"%08X", 0x10000).c_str());
      r = channel->SendRequest(L"POST", text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
      if (FAILED(r)) {
        dprintfW(1, L"Failed to send request server @ %ls:%d\n", host.host.c_str(), host.port);
        return r;
      }
      channel->ClearHeaders();
      r = channel->ReadHeader();
      if (FAILED(r)) {
        dprintfW(1, L"Error retrieving response from server: %ls:%d\n", host.host.c_str(),
                 host.port);
        return r;
      }
      std::int32_t error = 0;
      // A reply without this header leaves error at 0 and so counts as success.
      ReadInt32(ChannelValue(channel, L"ErrorNo", false), &error);
      if (error != 0)
        return OnPostError(host, session.session, session.graph, session.backend, error,
                           ChannelValue(channel, L"ErrorMsg", false));
      SSession reply;
      const std::wstring header = ChannelValue(channel, L"TessalSession", false);
      // The header must have exactly one colon with a number behind it: "abc:12" gives session abc
      // and graph 12. Anything else leaves graph 0, which the checks below refuse.
      const std::size_t colon = header.find(L':');
      if (colon != std::wstring::npos && header.find(L':', colon + 1) == std::wstring::npos &&
          ReadInt32(header.substr(colon + 1), &reply.graph))
        reply.session = header.substr(0, colon);
      else
        reply.graph = 0;
      if (session.graph != 0) {
        if (reply.graph != session.graph) {
          dprintfW(1, L"CLIENT: Response header returned invalid (or missing) graph id\n");
          r = kBadArgument;
        }
      } else {
        reply.backend = ChannelValue(channel, L"X-Orpheon-Backend", true);
        reply.cookie = ChannelValue(channel, L"Tessal_Cookie", true);
        if (reply.graph == 0 || reply.session.empty()) {
          dprintfW(1, L"CLIENT: Response header returned no graph id/session\n");
          r = kBadArgument;
        } else if (StoreSession(host, reply)) {
          r = m_graph ? m_graph->AddHost(host.host.c_str(), host.port, host.secure,
                                         host.host2.c_str(), host.port2, host.secure2,
                                         reply.session.c_str(),
                                         static_cast<std::uint32_t>(reply.graph),
                                         reply.backend.c_str(), reply.cookie.c_str())
                      : E_NOINTERFACE;
        }
      }
      channel->Close();
      return r;
    } catch (...) {
      dprintfW(1, L"Unhandled exception in CViewerAdapter::PostCommands()\n");
      return E_FAIL;
    }
  }();
  {
    // The entry has to go before the Release below, or another thread could abort a channel that
    // no longer exists. One host can have several channels, so the pointer decides which entry is
    // erased.
    CZorUntimedLock g(m_channelsLock);
    for (auto it = m_channels.lower_bound(host); it != m_channels.end() && !(host < it->first);
         ++it) {
      if (it->second == channel) {
        m_channels.erase(it);
        break;
      }
    }
  }
  channel->Release();
  return hr;
}

HRESULT CViewerAdapter::OnPostError(const SHost& host, const std::wstring& session,
                                    std::int32_t graph, const std::wstring& backend,
                                    std::int32_t error, const std::wstring& message) {
  dprintfW(2, L"CViewerAdapter::PostCommands() Error: %d: %ls\n", error, message.c_str());
  // The graph is restarted before the number is returned, so the caller finds the old session
  // already gone.
  if (error == 6006 || error == 6007) RestartGraph(host, session, graph, backend);
  return error;
}

// Forgets what was built on a graph the host no longer has: its session, the announced marks, the
// sent objects and the unsent text. The collections are told to restart, so the next passes
// announce and request again. The locks are taken one after another and not nested.
HRESULT CViewerAdapter::RestartGraph(const SHost& host, const std::wstring& session,
                                     std::int32_t graph, const std::wstring& backend) {
  if (!IsActive()) return S_FALSE;
  if (host.host.empty()) return kBadArgument;
  {
    // What the host still has in flight belongs to the graph that is gone.
    CZorUntimedLock g(m_channelsLock);
    for (auto it = m_channels.lower_bound(host); it != m_channels.end() && !(host < it->first); ++it)
      static_cast<tsl::IClientNetworkChannel*>(it->second)->Abort();
  }
  {
    CZorLock lock(m_sessionsLock);
    if (!lock.IsLocked()) return S_FALSE;
    auto it = m_sessions.find(host);
    // Only the graph the caller saw is restarted: another thread may have opened a new one.
    if (graph == 0 || session.empty() || it == m_sessions.end() || it->second.graph != graph ||
        !EqualNoCase(it->second.session, session) || !EqualNoCase(it->second.backend, backend))
      return S_FALSE;
    m_sessions.erase(it);
  }
  // The ids are copied first so that the state lock is not taken inside the collection host lock.
  std::vector<std::int32_t> served;
  {
    CZorUntimedLock g(m_collectionHostsLock);
    for (const auto& [id, hosts] : m_collectionHosts)
      if (hosts.count(host)) served.push_back(id);
  }
  {
    CZorLock state(m_stateLock);
    if (state.IsLocked()) {
      for (std::int32_t id : served) {
        auto it = m_state.live.find(id);
        if (it != m_state.live.end()) it->second->Restart();
        m_state.announced.erase(id);
      }
    }
  }
  {
    CZorLock pass(m_passLock);
    if (pass.IsLocked()) {
      // Only the objects of this host become unsent again; what other hosts were asked for stays
      // valid. Two hosts are equal when neither is less than the other.
      for (auto it = m_objectsSent.begin(); it != m_objectsSent.end();) {
        SHost h;
        if (GetObjectHost(*it, &h) && !(h < host) && !(host < h))
          it = m_objectsSent.erase(it);
        else
          ++it;
      }
    }
  }
  {
    CZorUntimedLock g(m_buffersLock);
    m_buffers[host].clear();
    m_hostAnnounces[host].clear();
  }
  return S_OK;
}

void CViewerAdapter::CloseHost(const SHost& host) {
  if (m_serverSide) return;
  std::vector<IUnknown*> inFlight;
  {
    CZorUntimedLock g(m_channelsLock);
    for (auto it = m_channels.lower_bound(host); it != m_channels.end() && !(host < it->first); ++it) {
      // Once the lock is free, the posting thread may release its channel at any time, so a
      // reference is needed until Abort has returned.
      it->second->AddRef();
      inFlight.push_back(it->second);
    }
  }
  for (IUnknown* c : inFlight) {
    static_cast<tsl::IClientNetworkChannel*>(c)->Abort();
    c->Release();
  }
  SSession session;
  if (GetSession(host, &session) && session.graph != 0)
    PostCommands(host, session.backend, session.cookie, "C\n", 5000);
}

// The guard lets one caller through; a second one returns at once without waiting. The hosts are
// copied first because CloseHost takes the sessions lock itself, and the sessions are cleared last
// because CloseHost still needs them.
void CViewerAdapter::Close() {
  if (m_serverSide) return;
  std::int32_t idle = 0;
  if (!m_closeGuard.compare_exchange_strong(idle, 1)) return;
  std::vector<SHost> hosts;
  {
    CZorLock lock(m_sessionsLock);
    if (lock.IsLocked())
      for (const auto& [h, s] : m_sessions) hosts.push_back(h);
  }
  for (const SHost& h : hosts) CloseHost(h);
  {
    CZorLock lock(m_sessionsLock);
    if (lock.IsLocked()) m_sessions.clear();
  }
  m_closeGuard = 0;
}

// Posts host by host, and a failure does not stop the others. Text leaves the buffer only after
// S_OK, so a failed post is repeated with the next pass. A fresh look at the session before each
// post picks up one that another thread opened.
void CViewerAdapter::PostPending() {
  for (const SHost& host : GetPendingHosts()) {
    SSession session;
    GetSession(host, &session);
    const std::string text = GetHostText(host);
    if (text.empty()) continue;
    const HRESULT hr = PostCommands(host, session.backend, session.cookie, text, 60000);
    if (hr == S_OK) {
      OnHostPosted(host);
    } else if (hr == 6007 || hr == 269031833) {
      dprintfW(3, L"Restart request... \n");
      RestartGraph(host, session.session, session.graph, session.backend);
    }
  }
}

}  // namespace RQS

// --- speed test and graph mode ------------------------------------------------------------

namespace RQS {

namespace {

// The three limits work together: 100 samples of 4 MiB pass the first two but make 400 MiB, which
// is over the total of 256 MiB.
constexpr std::uint64_t kMaxSampleSize = 4u << 20;
constexpr std::uint64_t kMaxSamples = 100000;
constexpr std::uint64_t kMaxSpeedTestBytes = 256u << 20;
const wchar_t kMeasurementFile[] = L"NetworkSpeedMeasurement.ini";

std::wstring DateText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // DateStillValid reads the month at offset 0, the day at 3 and the year at 6, so the zero
  // padding and the order of the fields must not change.
  return Format(L"%02d/%02d/%04d %02d:%02d:%02d (Mon/Day/Year hour:min:sec)", local.tm_mon + 1,
                local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
}

int LeadingInt(const std::wstring& text, std::size_t from, std::size_t count) {
  if (from >= text.size()) return 0;
  return static_cast<int>(std::wcstol(text.substr(from, count).c_str(), nullptr, 10));
}

// Same year and month as now and fewer than eight days of the month ago.
bool DateStillValid(const std::wstring& date) {
  if (date.empty()) return false;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // A measurement from the 3rd holds through the 10th, as 10 - 3 is 7, and ends on the 11th. One
  // from the 30th ends with the month.
  return LeadingInt(date, 6, 4) == local.tm_year + 1900 && LeadingInt(date, 0, 2) == local.tm_mon + 1 &&
         local.tm_mday - LeadingInt(date, 3, 2) < 8;
}

// Uses the steady clock, so a change of the system time cannot distort a measurement.
std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

// The input is in KB/s, the limits in kilobits, hence the factor 8. With limits of 1000 and 10000,
// 100 KB/s gives 800 and mode 8, 500 gives 4000 and mode 7, and 2000 gives 16000 and mode 6. The
// negated test also turns NaN into 0.
std::int32_t CViewerAdapter::ClassifyThroughput(double kbps, std::int32_t low, std::int32_t high) {
  if (!(kbps > 0)) return 0;
  const double bits = 8 * kbps;
  if (bits <= low) return 8;
  if (bits <= high) return 7;
  return 6;
}

// Doubles as the section name in the measurement file, where GetDestinationMode splits it at ':'
// again: three fields without a proxy, as in "a:80:NS", and six with one.
std::wstring CViewerAdapter::HostKey(const SHost& host) {
  std::wstring key = Format(L"%ls:%d:%ls", host.host.c_str(), host.port, host.secure ? L"S" : L"NS");
  if (!host.host2.empty())
    key += Format(L":%ls:%d:%ls", host.host2.c_str(), host.port2, host.secure2 ? L"S" : L"NS");
  return key;
}

// Has to be called before the first GetDestinationMode to affect loading, since the file is read
// once; later writes use the folder set at that time.
void CViewerAdapter::SetMeasurementFolder(const std::wstring& folder) {
  CZorLock lock(m_destinationLock);
  if (lock.IsLocked()) m_measurementFolder = folder;
}

HRESULT CViewerAdapter::SpeedTest(const wchar_t* host, std::int32_t port, bool secure,
                                  const wchar_t* proxyHost, std::int32_t proxyPort,
                                  bool proxySecure, const wchar_t* backend, const wchar_t* cookie,
                                  std::uint64_t* latency, double* throughput, std::int32_t* low,
                                  std::int32_t* high, IProgress* progress) {
  SHost target;
  target.host = host ? host : L"";
  target.port = port;
  target.secure = secure;
  target.host2 = proxyHost ? proxyHost : L"";
  target.port2 = proxyPort;
  target.secure2 = proxySecure;
  return SpeedTest(target, backend ? backend : L"", cookie ? cookie : L"", latency, throughput, low,
                   high, progress);
}

// Five short round trips give the latency, then one download gives the throughput. Any output
// pointer may be null. The thresholds from the reply are written even if the sample sizes are then
// refused.
HRESULT CViewerAdapter::SpeedTest(const SHost& host, const std::wstring& backend,
                                  const std::wstring& cookie, std::uint64_t* latency,
                                  double* throughput, std::int32_t* low, std::int32_t* high,
                                  IProgress* progress) {
  if (progress) progress->Begin(14);
  void* out = nullptr;
  HRESULT hr = TessalCreateInstance(
      s_useHttpChannel ? CLSID_HttpClientChannel : CLSID_SocketNetworkChannel, nullptr, 1,
      tsl::IID_IClientNetworkChannel, &out);
  if (FAILED(hr)) return hr;
  if (!out) return E_OUTOFMEMORY;
  auto* channel = static_cast<tsl::IClientNetworkChannel*>(out);
  // The size must equal the request text with its closing zero: 18 characters make "19" and 21
  // make "22". Changing a request text means changing its number too.
  auto common = [&](const char* size) {
    channel->ClearHeaders();
    channel->SetHeader(L"Content-Type", L"application/raw");
    channel->SetHeader(L"SpeedTest", L"Network Speed Test");
    channel->SetHeader(L"RawSize", std::wstring(size, size + std::strlen(size)).c_str());
    if (!host.host2.empty() && host.port2 != 0)
      channel->SetHeader(L"ProxyToName",
                         PercentEncode(host.secure2 ? Format(L"%ls:%d:S", host.host2.c_str(), host.port2)
                                                    : Format(L"%ls:%d", host.host2.c_str(), host.port2))
                             .c_str());
    if (!backend.empty() || !cookie.empty()) {
      channel->SetCookie(L"X-Orpheon-Backend", backend.c_str());
      channel->SetCookie(L"Tessal_Cookie", cookie.c_str());
    }
  };
  hr = [&]() -> HRESULT {
    std::uint64_t average = 0;
    for (std::uint64_t i = 0; i < 5; ++i) {
      const std::uint64_t t0 = NowMs();
      HRESULT r = channel->Connect(host.host.c_str(), host.port, host.secure, 60000);
      if (FAILED(r)) {
        dprintfW(1, L"TestNetworkThroughputSpeed<Latency>: Fail to connect.\n");
        return r;
      }
      common("19");
      static const char kLatency[] = "SpeedTest: Latency";
      r = channel->SendRequest(L"GET", kLatency, sizeof kLatency);
      if (FAILED(r)) {
        dprintfW(1, L"TestNetworkThroughputSpeed<Latency>: Fail to send request.\n");
        return r;
      }
      channel->ClearHeaders();
      r = channel->ReadHeader();
      if (FAILED(r)) {
        dprintfW(1, L"TestNetworkThroughputSpeed<Latency>: Fail to read header.\n");
        return r;
      }
      if (i == 0) {
        std::wstring name = ChannelValue(channel, L"TessalhostHost", false);
        if (name.empty()) name = ChannelValue(channel, L"TessalServerHost", false);
        dprintfW(2, L"Speed testing to host: (%ls)\n", name.c_str());
      } else {
        // Running mean over rounds 1 to 4; round 0 only warms up and names the host. Times of 40,
        // 60 and 80 ms give 40, then (60 + 40) / 2 = 50, then (80 + 2 * 50) / 3 = 60. Each time
        // includes the connect.
        average = (NowMs() - t0 + (i - 1) * average) / i;
        dprintfW(3, L"T_Ave_Latency = %dms.\n", static_cast<int>(average));
      }
      channel->Close();
      if (progress) progress->Advance(1);
    }
    if (latency) *latency = static_cast<std::uint32_t>(average);
    HRESULT r = channel->Connect(host.host.c_str(), host.port, host.secure, 0);
    if (FAILED(r)) {
      dprintfW(1, L"TestNetworkThroughputSpeed<throughput>: Fail to connect.\n");
      return r;
    }
    // The clock starts after the connect, so the throughput covers the request, the reply header
    // and the data.
    const std::uint64_t t1 = NowMs();
    common("22");
    static const char kThroughput[] = "SpeedTest: Throughput";
    r = channel->SendRequest(L"GET", kThroughput, sizeof kThroughput);
    if (FAILED(r)) {
      dprintfW(1, L"TestNetworkThroughputSpeed<Throughput>: Fail to send request.\n");
      return r;
    }
    channel->ClearHeaders();
    r = channel->ReadHeader();
    if (FAILED(r)) {
      dprintfW(1, L"TestNetworkThroughputSpeed<Throughput>: Fail to retrieve header.\n");
      return r;
    }
    std::int32_t n = 0, size = 0, lo = 0, hi = 0;
    ReadInt32(ChannelValue(channel, L"ThroughputNumberOfSamples", false), &n);
    ReadInt32(ChannelValue(channel, L"ThroughputSizeOfSample", false), &size);
    ReadInt32(ChannelValue(channel, L"BandwidthThresholdLow", false), &lo);
    ReadInt32(ChannelValue(channel, L"BandwidthThresholdHigh", false), &hi);
    if (low) *low = lo;
    if (high) *high = hi;
    // The sample count and size come from the peer: bounded before anything is allocated.
    if (n <= 0 || size <= 0 || static_cast<std::uint64_t>(size) > kMaxSampleSize ||
        static_cast<std::uint64_t>(n) > kMaxSamples ||
        static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(size) > kMaxSpeedTestBytes)
      return E_FAIL;
    std::vector<std::uint8_t> sample(static_cast<std::size_t>(size));
    // Spreads ten progress steps over the samples, whatever their number. With 4 samples the step
    // is 2.5: the first advances 3 and leaves -0.5, the second advances 2 and leaves 0, and the
    // other two repeat this, which makes 10.
    const float step = 10.0f / static_cast<float>(n);
    float done = 0;
    for (std::int32_t k = 0; k < n; ++k) {
      r = channel->ReadData(sample.data(), static_cast<std::uint32_t>(size));
      if (FAILED(r)) {
        if (progress) progress->End();
        return r;
      }
      done += step;
      if (progress && done >= 1.0f) {
        const std::int32_t whole = std::max(1, static_cast<std::int32_t>(done + 0.5f));
        progress->Advance(whole);
        done -= static_cast<float>(whole);
      }
    }
    const double seconds = static_cast<double>(NowMs() - t1) / 1000.0;
    // 100 samples of 65536 bytes are 6400 KB; in 2 seconds that is 3200 KB/s.
    const double kbps =
        (static_cast<double>(static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(size)) /
         1024.0) /
        seconds;
    if (throughput) *throughput = kbps;
    dprintfW(3, L"fKBps = %0.4g KB/s.\n", kbps);
    channel->Close();
    if (progress) progress->End();
    return S_OK;
  }();
  channel->Release();
  return hr;
}

// The callback runs with m_callbackLock held, so its SetCallback cannot swap it out from another
// thread in the middle of the call.
void CViewerAdapter::NotifySpeedTest(bool begins) {
  CZorLock lock(m_callbackLock);
  if (!lock.IsLocked() || !m_callback) return;
  if (begins)
    m_callback->OnSpeedTestBegin();
  else
    m_callback->OnSpeedTestEnd();
}

// Tries up to five times and stops at the first S_OK. The end is notified on failure too, so begin
// and end stay paired, and *mode is written only on success.
HRESULT CViewerAdapter::TestNetworkThroughputSpeed(const SHost& host, std::int32_t* mode,
                                                   const std::wstring& backend,
                                                   const std::wstring& cookie) {
  NotifySpeedTest(true);
  double kbps = 0;
  HRESULT hr = E_FAIL;
  for (int run = 0; run < 5 && hr != S_OK; ++run)
    hr = SpeedTest(host, backend, cookie, nullptr, &kbps, nullptr, nullptr, nullptr);
  std::int32_t m = 0;
  if (hr == S_OK) {
    // The configuration's thresholds; the server's are not used here.
    m = ClassifyThroughput(kbps, Conf::Application.m_nBandwidthThresholdLow,
                           Conf::Application.m_nBandwidthThresholdHigh);
    if (!m) dprintfW(1, L"TestNetworkThroughputSpeed: Invalid Latency.\n");
  }
  NotifySpeedTest(false);
  if (!m) return E_FAIL;
  if (mode) *mode = m;
  return S_OK;
}

// Returns a stored mode if it is forced or recent, otherwise measures and saves the result. The
// lock is held during the test, so a second caller waits or fails to get the lock instead of
// testing at the same time.
HRESULT CViewerAdapter::GetDestinationMode(const SHost& host, std::int32_t* mode,
                                           const std::wstring& backend,
                                           const std::wstring& cookie) {
  if (mode) *mode = 0;
  CZorLock lock(m_destinationLock);
  if (!lock.IsLocked()) return lock.Result();
  const std::wstring folder =
      m_measurementFolder.empty() ? TslGetMainAppDataDir() : m_measurementFolder;
  const std::wstring path = folder + L"/" + kMeasurementFile;
  if (!m_measurementsLoaded) {
    // Set before the file is read, so a missing or unusable file is not tried again.
    m_measurementsLoaded = true;
    tsl::CIniFile file(path);
    if (file.LoadControlFile(path, 0) &&
        file.GetString(L"General", L"Version", L"") == L"1") {
      for (std::size_t i = 1; i < file.GetSectionCount(); ++i) {
        const tsl::CBasicControlSection* section = file.GetSection(i);
        if (!section) continue;
        std::vector<std::wstring> parts(1);
        for (wchar_t c : section->GetName()) {
          if (c == L':')
            parts.emplace_back();
          else
            parts.back() += c;
        }
        // Sections that describe a host carry a HostKey as their name; others, such as General,
        // have too few fields and are skipped.
        if (parts.size() < 3) continue;
        std::int32_t port = 0, port2 = 0;
        ReadInt32(parts[1], &port);
        SHost h(parts[0], static_cast<std::uint16_t>(port), !parts[2].empty() && std::towupper(parts[2][0]) == L'S',
                L"", 0, false);
        if (parts.size() >= 6) {
          ReadInt32(parts[4], &port2);
          h.host2 = parts[3];
          h.port2 = static_cast<std::uint16_t>(port2);
          h.secure2 = !parts[5].empty() && std::towupper(parts[5][0]) == L'S';
        }
        SMeasured record;
        record.mode = StringToGraphMode(section->GetString(L"Network_Mode").c_str());
        record.date = section->GetString(L"Network_Test_Date");
        m_measured.emplace(h, record);
        m_forced.emplace(h, section->GetString(L"Mode_Force_Set") == L"1");
      }
    }
  }
  auto known = m_measured.find(host);
  if (known != m_measured.end()) {
    auto forced = m_forced.find(host);
    // A forced entry does not age; any other one counts only while its date is still valid.
    if ((forced != m_forced.end() && forced->second) || DateStillValid(known->second.date)) {
      if (mode) *mode = known->second.mode;
      return S_OK;
    }
  }
  std::int32_t measured = 0;
  const HRESULT hr = TestNetworkThroughputSpeed(host, &measured, backend, cookie);
  if (hr != S_OK) {
    dprintfW(2, L"GetDestinationMode: Failed on DoSpeedTest -- setting mode to GBN.\n");
    // The failed test is remembered as mode 6 in memory but not in the file, so the host is not
    // tested again at each post. This call still returns the error and leaves *mode at 0.
    m_measured[host] = SMeasured{6, DateText()};
    return hr;
  }
  if (!measured) {
    dprintfW(2, L"GetDestinationMode: Failed to get graph mode.\n");
    return S_OK;
  }
  if (mode) *mode = measured;
  const std::wstring date = DateText();
  m_measured[host] = SMeasured{measured, date};
  m_forced[host] = false;
  tsl::CIniFile file(path);
  // The file is loaded again so that the sections of other hosts survive the save. If it is
  // missing or has another version, it starts anew with this host alone.
  if (!file.LoadControlFile(path, 0) || file.GetString(L"General", L"Version", L"") != L"1") {
    tsl::CIniFile fresh(path);
    fresh.SetString(L"General", L"Version", L"1");
    fresh.SetString(HostKey(host).c_str(), L"Network_Test_Date", date);
    fresh.SetString(HostKey(host).c_str(), L"Network_Mode", GraphModeToString(measured));
    fresh.SetString(HostKey(host).c_str(), L"Mode_Force_Set", L"0");
    fresh.Save();
  } else {
    file.SetString(HostKey(host).c_str(), L"Network_Test_Date", date);
    file.SetString(HostKey(host).c_str(), L"Network_Mode", GraphModeToString(measured));
    file.SetString(HostKey(host).c_str(), L"Mode_Force_Set", L"0");
    file.Save();
  }
  return S_OK;
}

}  // namespace RQS
