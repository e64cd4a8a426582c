/*
 * Plays a series as a movie through a filter graph: a source filter hands out frames from the
 * series' frame cache, a colour converter follows, and a windowless video renderer draws into a
 * given window. CCardioGraph joins these as segments: OpenSeries puts the source at the front, and
 * AttachRenderer appends the renderer, connects and pauses. DetachRenderer keeps the play state in
 * m_held for the next AttachRenderer. Callers give rates in frames per second, while the graph
 * counts in multiples of 15. Source segments can be kept per series and filled ahead by
 * idle-priority workers, one at a time.
 */
#include "viewer/cine/cardio_graph.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/com/activation.h"
#include "platform/sync/thread.h"
#include "platform/ui/monitors.h"
#include "platform/ui/window.h"
#include "viewer/cine/cine_view.h"
#include "viewer/foundation/worker_thread.h"

namespace ui = plat::ui;

namespace {
GUID G(const char* text) {
  GUID g;
  plat::Guid::Parse(std::string_view(text), g);
  return g;
}
// Frames per second at graph rate 1.0, so 30 frames per second is rate 2.0 and 7.5 is 0.5. The
// filter and CCardioGraph must use the same unit, or speeds come out scaled.
constexpr double kRateUnit = 15.0;
}  // namespace

const CLSID CLSID_CardioSource = G("{3ECAFAA4-C138-438C-B41B-50FA66E8DA52}");
const IID IID_ICardioSourceControl = G("{F0343262-6DF4-4EA6-AD73-04B12C9DB62A}");

namespace {

// ---- the cardio source filter: frames of a series through its frame cache

class CCardioSourceFilter final : public plat::media::CMovieFilter,
                                  public IMovieFrameSource,
                                  public ICardioSourceControl {
 public:
  // The filter has one output pin and is itself the frame source behind it.
  CCardioSourceFilter() { AddPin(PINDIR_OUTPUT, this); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    void* p = nullptr;
    if (iid == IID_IMovieFrameSource) p = static_cast<IMovieFrameSource*>(this);
    else if (iid == IID_ICardioSourceControl) p = static_cast<ICardioSourceControl*>(this);
    else return CMovieFilter::QueryInterface(iid, out);
    *out = p;
    // Whichever interface is handed out, AddRef and Release go to the one count in CMovieFilter,
    // so a release through any of them can end the object.
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return CMovieFilter::AddRef(); }
  ULONG Release() override { return CMovieFilter::Release(); }

  // IMovieFrameSource
  // With bounce the movie runs first to last and back (2n - 2 positions).
  HRESULT GetFrameCount(LONGLONG* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    *count = m_bounce && m_count > 2 ? 2 * m_count - 2 : m_count;
    return S_OK;
  }
  HRESULT GetFrameRate(double* rate) override {
    if (!rate) return E_POINTER;
    *rate = kRateUnit;  // the graph's rate 1.0
    return S_OK;
  }
  HRESULT GetFrame(LONGLONG position, SMovieFrame* frame) override {
    ICineFrameCache* cache;
    int index;
    {
      // The lock covers only mapping the position and taking a reference. The frame is fetched
      // outside it, so a slow fetch does not hold up direction or bounce changes.
      std::lock_guard<std::mutex> hold(m_lock);
      if (!m_cache) return E_UNEXPECTED;
      const bool bounce = m_bounce && m_count > 2;
      const LONGLONG positions = bounce ? 2 * m_count - 2 : m_count;
      if (position < 0 || position >= positions) return E_INVALIDARG;
      int p = static_cast<int>(position);
      // Folds the way back onto the frames. Five frames with bounce give positions 0 to 7:
      // position 5 becomes 2 * 5 - 2 - 5 = 3 and position 7 becomes 1, so the loop reads 0 1 2 3 4
      // 3 2 1 and neither end frame is shown twice in a row.
      if (p >= m_count) p = 2 * m_count - 2 - p;
      // Backward play mirrors the index: of five frames, position 0 shows frame 4.
      index = m_forward ? p : m_count - 1 - p;
      cache = m_cache;
      // This reference keeps the cache alive if AttachFrameCache replaces it during the fetch.
      cache->AddRef();
    }
    const HRESULT hr = cache->GetFrame(index, frame);
    cache->Release();
    return hr;
  }

  // ICardioSourceControl
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT AttachFrameCache(ICineFrameCache* cache) override {
    if (!cache) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    // The new reference is taken before the old one is dropped, so attaching the cache already
    // held cannot destroy it.
    cache->AddRef();
    if (m_cache) m_cache->Release();
    m_cache = cache;
    // The count is read once, here; the position arithmetic relies on it until the next attach.
    m_count = cache->GetFrameCount();
    return S_OK;
  }
  // The caller gets its own reference and must release it. Without a cache the pointer is set to
  // null and the call fails.
  HRESULT GetFrameCache(ICineFrameCache** cache) override {
    if (!cache) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    *cache = m_cache;
    if (!m_cache) return E_UNEXPECTED;
    m_cache->AddRef();
    return S_OK;
  }
  // Creates a cache for the series and attaches it only if the cache's own Initialize returns
  // exactly S_OK. The series travels as void* and is cast back, so the caller must pass a pointer
  // that was an ICineFrameSeries*.
  HRESULT Initialize(CineFrameProvider provider, int, void* series, int count) override {
    RegisterCineFrameCacheClass();
    void* out = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_CineFrameCache, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICineFrameCache, &out);
    if (FAILED(hr)) return hr;
    auto* cache = static_cast<ICineFrameCache*>(out);
    hr = cache->Initialize(provider, series, count);
    if (hr == S_OK) {
      if (auto* s = static_cast<ICineFrameSeries*>(series)) {
        const double own = s->GetFrameRate();
        // Stored in graph units: a series at 30 frames per second gives 2.0, and one that reports
        // no positive rate gives 1.0, that is 15.
        m_rate = own > 0 ? own / kRateUnit : 1.0;
      }
      hr = AttachFrameCache(cache);
    }
    // Drops the creation reference; after a successful attach the filter holds its own.
    cache->Release();
    return hr;
  }
  HRESULT SetForward(std::uint8_t forward) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_forward = forward != 0;
    return S_OK;
  }
  HRESULT GetForward(std::int32_t* forward) override {
    if (!forward) return E_POINTER;
    *forward = m_forward ? 1 : 0;
    return S_OK;
  }
  HRESULT SetBounce(std::uint8_t bounce) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_bounce = bounce != 0;
    return S_OK;
  }
  HRESULT GetBounce(std::int32_t* bounce) override {
    if (!bounce) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    *bounce = m_bounce ? 1 : 0;
    return S_OK;
  }
  HRESULT GetSourceFrameRate(double* rate) override {
    if (!rate) return E_POINTER;
    *rate = m_rate;
    return S_OK;
  }
  HRESULT GetPlayState(std::int32_t* state) override {
    if (!state) return E_POINTER;
    *state = static_cast<std::int32_t>(GetFilterState());
    return S_OK;
  }
  HRESULT Reserved13() override { return E_NOTIMPL; }
  HRESULT Reserved14() override { return E_NOTIMPL; }
  HRESULT Reserved15() override { return E_NOTIMPL; }
  HRESULT Refresh() override { return S_OK; }
  HRESULT Reserved17() override { return E_NOTIMPL; }
  HRESULT Reserved18() override { return E_NOTIMPL; }
  HRESULT SetOption(std::uint8_t option) override {
    m_option = option;
    return S_OK;
  }
  HRESULT Reserved20() override { return E_NOTIMPL; }
  HRESULT Reserved21() override { return E_NOTIMPL; }
  HRESULT Reserved22() override { return E_NOTIMPL; }
  HRESULT RefreshDisplay() override { return S_OK; }
  HRESULT Reserved24() override { return E_NOTIMPL; }
  HRESULT Reserved25() override { return E_NOTIMPL; }
  HRESULT Reserved26() override { return E_NOTIMPL; }
  HRESULT Reserved27() override { return E_NOTIMPL; }
  // Works on its own reference, so m_lock is free during what may be a long run and frames can
  // still be fetched.
  HRESULT PreCache(int index) override {
    ICineFrameCache* cache = nullptr;
    if (GetFrameCache(&cache) != S_OK) return E_UNEXPECTED;
    const HRESULT hr = cache->PreCache(index);
    cache->Release();
    return hr;
  }

 private:
  // Private, so the filter can only end through Release.
  ~CCardioSourceFilter() override {
    if (m_cache) m_cache->Release();
  }
  std::mutex m_lock;
  ICineFrameCache* m_cache = nullptr;
  int m_count = 0;
  bool m_forward = true;
  bool m_bounce = false;
  std::atomic<double> m_rate{1.0};
  std::uint8_t m_option = 0;
};

HRESULT CreateCardioSource(IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The filter cannot be part of an aggregate, so an outer object is refused.
  if (outer) return static_cast<HRESULT>(0x80040110u);
  auto* object = new CCardioSourceFilter;
  const HRESULT hr = static_cast<IBaseFilter*>(object)->QueryInterface(iid, out);
  // Drops the creation reference. If QueryInterface failed this was the last one, and the filter
  // is deleted here. The cast chooses one of the several IUnknown bases.
  static_cast<IBaseFilter*>(object)->Release();
  return hr;
}

// Returns null for a null object or a missing interface, otherwise a reference the caller must
// release. The iid has to belong to T, because the result is cast from void* unchecked.
template <typename T>
T* Query(IUnknown* object, REFIID iid) {
  void* out = nullptr;
  if (!object || FAILED(object->QueryInterface(iid, &out))) return nullptr;
  return static_cast<T*>(out);
}

bool (*g_applyToAll)() = nullptr;
// With no query installed the answer is true.
bool ApplyToAll() { return g_applyToAll ? g_applyToAll() : true; }

// The cardio pre-caching workers.
std::mutex g_precacheWorkersLock;
// Signalled under g_precacheWorkersLock whenever a worker ends; WaitForCardioPrecacheThreads
// sleeps on it.
std::condition_variable g_precacheWorkersDone;
int g_precacheWorkers = 0;
// Held for a whole pre-caching run, so that several queued series are loaded one after another.
std::mutex g_precacheOne;

// Owns the reference to the control that PrecacheSeries passed in and releases it on every path.
int CardioGraphThreadProc(void* argument) {
  auto* control = static_cast<ICardioSourceControl*>(argument);
  plat::SetCurrentThreadIdleScheduling();
  {
    std::lock_guard<std::mutex> one(g_precacheOne);
    // Asked only once it is this worker's turn, so workers still queued at shutdown end without
    // loading anything.
    if (!GetCineAppServices().IsShuttingDown()) {
      wchar_t text[96];
      std::swprintf(text, 96, L"Pre-caching %p...\n", static_cast<void*>(control));
      plat::DebugOutput(text);
      const std::uint32_t start = plat::TickCount();
      control->PreCache(-1);
      std::swprintf(text, 96, L"Async pre-cacheing frames took %d ms\n",
                    static_cast<int>(plat::TickCount() - start));
      plat::DebugOutput(text);
    }
  }
  // Released before the count goes down, so whoever sees a count of zero knows that no worker
  // still holds a source.
  control->Release();
  std::lock_guard<std::mutex> hold(g_precacheWorkersLock);
  --g_precacheWorkers;
  g_precacheWorkersDone.notify_all();
  return 0;
}

}  // namespace

void RegisterCardioClasses() {
  // The static initialiser makes the registration run once, even when several threads arrive
  // together; later calls cost only a check.
  static const bool done = [] {
    plat::media::RegisterMovieClasses();
    RegisterCineFrameCacheClass();
    plat::com::RegisterClass(CLSID_CardioSource, &CreateCardioSource);
    return true;
  }();
  (void)done;
}

void SetCardioApplyToAll(bool (*query)()) { g_applyToAll = query; }

int GetCardioPrecacheThreadCount() {
  std::lock_guard<std::mutex> hold(g_precacheWorkersLock);
  return g_precacheWorkers;
}

// Returns true as soon as no worker is left and false when the time runs out first. It only waits
// and does not ask workers to stop.
bool WaitForCardioPrecacheThreads(std::uint32_t milliseconds) {
  std::unique_lock<std::mutex> hold(g_precacheWorkersLock);
  return g_precacheWorkersDone.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                        [] { return g_precacheWorkers == 0; });
}

// ---- segments

CCardioSourceSegment::CCardioSourceSegment(ICineFrameSeries* series, int count)
    : CGraphSegment(L"Cardio Source Segment"), m_series(series), m_count(count) {}

CCardioSourceSegment::~CCardioSourceSegment() { Clear(); }

// Relies on the source being the first filter that Build adds. The caller releases the result; it
// is null while the segment is empty.
ICardioSourceControl* CCardioSourceSegment::GetControl() {
  IBaseFilter* source = GetFirstFilter();
  auto* control = Query<ICardioSourceControl>(source, IID_ICardioSourceControl);
  if (source) source->Release();
  return control;
}

HRESULT CCardioSourceSegment::Build() {
  RegisterCardioClasses();
  // Empties the segment first, so building again does not add a second set of filters.
  Clear();
  const SClassName filters[] = {{&CLSID_CardioSource, L"Cardio Source"},
                                {&CLSID_Colour, L"Cardio Color Converter"},
                                {nullptr, nullptr}};
  HRESULT hr = AddFilters(filters);
  if (FAILED(hr)) {
    Clear();
    return hr;
  }
  ICardioSourceControl* control = GetControl();
  if (!control) {
    Clear();
    return E_FAIL;
  }
  {
    CFrameCache& registry = ::GetFrameCache();
    // Held across lookup, creation and registration, so two threads building the same series end
    // up with one shared cache instead of loading the frames twice.
    std::lock_guard<std::recursive_mutex> hold(registry.Lock());
    if (ICineFrameCache* cache = registry.Get(m_series)) {
      hr = control->AttachFrameCache(cache);
      cache->Release();
    } else {
      hr = control->Initialize(&ProvideCineFrame, 0, m_series, m_count);
      ICineFrameCache* own = nullptr;
      if (hr == S_OK && control->GetFrameCache(&own) == S_OK) registry.Set(m_series, own);
    }
  }
  control->Release();
  if (hr != S_OK) {
    Clear();
    // A result such as S_FALSE also means there is no usable cache. It is turned into E_FAIL,
    // because callers test with FAILED and would otherwise go on with an emptied segment.
    return FAILED(hr) ? hr : E_FAIL;
  }
  return S_OK;
}

HRESULT CCardioSourceSegment::AttachFrameCache(ICineFrameCache* cache) {
  ICardioSourceControl* control = GetControl();
  if (!control) return E_FAIL;
  ICineFrameCache* current = nullptr;
  HRESULT hr = S_OK;
  control->GetFrameCache(&current);
  // Two interface pointers of one COM object may differ, but its IUnknown does not. The reference
  // is dropped at once since the pointer is only compared, while the caller's references keep both
  // objects alive.
  auto identity = [](IUnknown* u) -> IUnknown* {
    IUnknown* id = Query<IUnknown>(u, IID_IUnknown);
    if (id) id->Release();
    return id;
  };
  // Attaching the same cache again is skipped and counts as success.
  if (!(current && cache && identity(current) == identity(cache))) hr = control->AttachFrameCache(cache);
  if (current) current->Release();
  control->Release();
  return hr;
}

ICineFrameCache* CCardioSourceSegment::GetFrameCache() {
  ICardioSourceControl* control = GetControl();
  if (!control) return nullptr;
  ICineFrameCache* cache = nullptr;
  control->GetFrameCache(&cache);
  control->Release();
  return cache;
}

CCardioRendererSegment::~CCardioRendererSegment() { Clear(); }

HRESULT CCardioRendererSegment::Build() {
  RegisterCardioClasses();
  Clear();
  HRESULT hr = AddFilterByClsid(CLSID_VideoMixingRenderer, L"Cardio Renderer");
  if (SUCCEEDED(hr)) {
    IBaseFilter* renderer = GetFirstFilter();
    auto* config = Query<IVMRFilterConfig>(renderer, IID_IVMRFilterConfig);
    // The windowless mode has to be chosen before the renderer is connected, which is why it is
    // set while building.
    hr = config ? config->SetRenderingMode(VMRMode_Windowless) : E_NOINTERFACE;
    if (config) config->Release();
    if (renderer) renderer->Release();
  }
  if (FAILED(hr)) Clear();
  return hr;
}

// Makes the renderer draw into the window and remembers it only once the renderer has accepted it,
// so GetWindow does not name a refused window.
HRESULT CCardioRendererSegment::BindToWindow(ui::Hwnd window) {
  IBaseFilter* renderer = GetFirstFilter();
  auto* windowless = Query<IVMRWindowlessControl>(renderer, IID_IVMRWindowlessControl);
  if (renderer) renderer->Release();
  if (!windowless) return E_NOINTERFACE;
  const HRESULT hr = windowless->SetVideoClippingWindow(window);
  windowless->Release();
  if (FAILED(hr)) return hr;
  m_window = window;
  // The result is ignored on purpose of the return value: a binding still counts as successful
  // when no monitor could be selected.
  SelectMonitor(reinterpret_cast<void*>(ui::MonitorFromWindow(window, 2 /* MONITOR_DEFAULTTONEAREST */)));
  return hr;
}

HRESULT CCardioRendererSegment::SelectMonitor(void* monitor) {
  IBaseFilter* renderer = GetFirstFilter();
  auto* config = Query<IVMRMonitorConfig>(renderer, IID_IVMRMonitorConfig);
  if (renderer) renderer->Release();
  if (!config) return E_NOINTERFACE;
  // The monitor list is fetched at the first call and kept for the life of the segment.
  if (!m_enumerated) {
    config->GetAvailableMonitors(m_monitors, kMaxVmrMonitors, &m_monitorCount);
    m_enumerated = true;
  }
  // Stays the result when the monitor is not in the list, and the renderer then keeps its present
  // one.
  HRESULT hr = E_INVALIDARG;
  for (DWORD i = 0; i < m_monitorCount; ++i)
    if (m_monitors[i].hMon == monitor) {
      hr = config->SetMonitor(&m_monitors[i].guid);
      break;
    }
  config->Release();
  return hr;
}

// ---- captured states

CCardioGraphState::CCardioGraphState(CCardioGraph* graph, bool pause) {
  if (!graph) return;
  m_state = graph->WaitForState(true);
  // An unreadable state leaves m_captured false, so a later Restore does nothing instead of
  // forcing a guessed state.
  if (m_state < 0) return;
  // Only the graph is paused; m_state still says running, so Restore starts it again.
  if (pause && m_state == State_Running) graph->Pause(true);
  m_captured = true;
}

// Returns the graph to the captured state without waiting for the change to finish. A graph
// already in that state is left alone.
void CCardioGraphState::Restore(CCardioGraph* graph) {
  if (!graph || !m_captured) return;
  const long now = graph->WaitForState(true);
  if (now == m_state) return;
  if (m_state == State_Stopped) graph->Stop(false);
  else if (m_state == State_Paused) graph->Pause(false);
  else graph->Run(false);
}

// The base captures the state and pauses first; then the scope takes its own reference, so the
// graph exists for as long as a restore is due.
CCardioGraphStateScope::CCardioGraphStateScope(CCardioGraph* graph)
    : CCardioGraphState(graph, true), m_graph(graph) {
  if (m_graph) m_graph->AddRef();
}

// Cancels the restore: with no graph left, the destructor does nothing.
void CCardioGraphStateScope::DropGraph() {
  if (m_graph) m_graph->Release();
  m_graph = nullptr;
}

CCardioGraphStateScope::~CCardioGraphStateScope() {
  if (m_graph) {
    Restore(m_graph);
    m_graph->Release();
  }
}

// ---- the graph

CCardioGraph::CCardioGraph(std::wstring name) : CFilterGraph(std::move(name)) {}

CCardioGraph::~CCardioGraph() {
  Destroy();
}

// Ends what DetachRenderer kept, with or without returning to the old state. The held scope owns a
// reference to this graph, so the two keep each other alive until this is called.
void CCardioGraph::ReleaseHeld(bool restore) {
  if (!m_held) return;
  if (!restore) m_held->DropGraph();
  CCardioGraphStateScope* held = m_held;
  // Cleared before the release, because the scope's destructor calls back into the graph and must
  // not find itself still held.
  m_held = nullptr;
  held->Release();
}

void CCardioGraph::Destroy() {
  // The graph is going away, so the held play state is dropped, not restored.
  ReleaseHeld(false);
  DisconnectAll();
  if (m_seeking) m_seeking->Release();
  m_seeking = nullptr;
  if (m_sourceControl) m_sourceControl->Release();
  m_sourceControl = nullptr;
  {
    std::lock_guard<std::recursive_mutex> hold(m_sourceLock);
    // The map holds one reference for each cached segment; these go before the base takes the
    // graph apart.
    for (auto& [series, segment] : m_sourceCache) segment->Release();
    m_sourceCache.clear();
  }
  CFilterGraph::Destroy();
}

// The result is borrowed: it is valid only while the segment stays in the graph and must not be
// released by the caller.
CCardioRendererSegment* CCardioGraph::FindRenderer() {
  for (int i = 0; i < GetSegmentCount(); ++i) {
    CGraphSegment* s = GetSegment(i);
    s->Release();  // the queue keeps it
    if (auto* r = dynamic_cast<CCardioRendererSegment*>(s)) return r;
  }
  return nullptr;
}

CCardioSourceSegment* CCardioGraph::FindSource() {
  for (int i = 0; i < GetSegmentCount(); ++i) {
    CGraphSegment* s = GetSegment(i);
    s->Release();
    if (auto* source = dynamic_cast<CCardioSourceSegment*>(s)) return source;
  }
  return nullptr;
}

IBaseFilter* CCardioGraph::RendererFilter() {
  CCardioRendererSegment* r = FindRenderer();
  // Unlike FindRenderer, this hands out a reference that the caller must release.
  return r ? r->GetFirstFilter() : nullptr;
}

// Swaps the graph's source segment. The old one is removed first, so after a failed Build the
// graph has no source. With cache set, an old segment also held in m_sourceCache survives the
// removal and is used again when its series comes back.
HRESULT CCardioGraph::UseSourceSegment(ICineFrameSeries* series, int count, bool cache) {
  std::lock_guard<std::recursive_mutex> hold(m_sourceLock);
  if (CCardioSourceSegment* old = FindSource()) RemoveSegment(old);
  CCardioSourceSegment* segment = nullptr;
  if (cache) {
    auto it = m_sourceCache.find(series);
    if (it != m_sourceCache.end()) {
      segment = it->second;
      segment->AddRef();
    }
  }
  if (!segment) {
    segment = new CCardioSourceSegment(series, count);
    const HRESULT hr = segment->Build();
    if (FAILED(hr)) {
      segment->Release();
      return hr;
    }
    if (cache) {
      // A second reference for the map; the first one is released at the end, once the graph has
      // taken the segment.
      segment->AddRef();
      m_sourceCache[series] = segment;
      wchar_t text[64];
      std::swprintf(text, 64, L"Cardio graph has %d sources cached\n",
                    static_cast<int>(m_sourceCache.size()));
      plat::DebugOutput(text);
      ++m_cacheTraces;
    }
  }
  // The source goes to the front, since the renderer is appended at the end and data flows from
  // first to last.
  const HRESULT hr = PrependSegment(segment);
  segment->Release();
  return hr;
}

HRESULT CCardioGraph::OpenSeries(ICineFrameSeries* series, int count, bool cache) {
  RegisterCardioClasses();
  HRESULT hr = Create();
  if (FAILED(hr)) return hr;
  hr = UseSourceSegment(series, count, cache);
  if (FAILED(hr)) return hr;
  // The seeking and source interfaces are fetched anew because they must belong to the source just
  // put in. Either may end up null while this still returns S_OK; the methods using them check for
  // that.
  if (m_seeking) m_seeking->Release();
  m_seeking = Query<IMediaSeeking>(GetGraph(), IID_IMediaSeeking);
  if (m_sourceControl) m_sourceControl->Release();
  CCardioSourceSegment* source = FindSource();
  m_sourceControl = source ? source->GetControl() : nullptr;
  return S_OK;
}

int CCardioGraph::GetCachedSourceCount() {
  std::lock_guard<std::recursive_mutex> hold(m_sourceLock);
  return static_cast<int>(m_sourceCache.size());
}

// ---- state

HRESULT CCardioGraph::GetState(long* state, bool wait) {
  if (!state) return E_POINTER;
  if (!GetMediaControl()) return kGraphInvalidState;
  // Tries the lock for at most 10 s and goes on either way, so a stuck holder delays the caller
  // but cannot hang it. The mutex is recursive because WaitForState takes it again on the same
  // thread.
  std::unique_lock<std::recursive_timed_mutex> hold(m_stateLock, std::chrono::milliseconds(10000));
  if (wait) {
    *state = WaitForState(true);
    return *state < 0 ? E_FAIL : S_OK;
  }
  OAFilterState s = 0;
  const HRESULT hr = GetMediaControl()->GetState(0, &s);
  *state = s;
  return hr;
}

// Polls every millisecond until the graph has settled and returns its state, or -1 without a
// control, on any other result, or after about 10 s. Without wait, a change still under way
// returns at once with the state reported so far.
long CCardioGraph::WaitForState(bool wait) {
  IMediaControl* control = GetMediaControl();
  if (!control) return -1;
  std::unique_lock<std::recursive_timed_mutex> hold(m_stateLock, std::chrono::milliseconds(10000));
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    OAFilterState s = 0;
    const HRESULT hr = control->GetState(0, &s);
    if (hr == S_OK) return s;
    if (hr != VFW_S_STATE_INTERMEDIATE) return -1;
    if (!wait) return s;
    if (std::chrono::steady_clock::now() > giveUp) {
      plat::DebugOutput(L"CCardioGraph: the graph did not settle within 10 s\n");
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

namespace {
template <typename Change>
HRESULT ChangeState(CCardioGraph* graph, IMediaControl* control, long target, bool wait,
                    Change change) {
  // Shared body of Pause, Run and Stop. A graph already in the target state gets no call at all.
  // S_FALSE from the control means the change is still under way; it is waited for only on
  // request, and S_OK comes back either way, so callers that need the final state must read it.
  if (!control) return kGraphInvalidState;
  OAFilterState s = 0;
  control->GetState(10000, &s);
  if (s == target) return S_OK;
  const HRESULT hr = change();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE && wait) graph->WaitForState(true);
  return S_OK;
}
}  // namespace

HRESULT CCardioGraph::Pause(bool wait) {
  std::unique_lock<std::recursive_timed_mutex> hold(m_stateLock, std::chrono::milliseconds(10000));
  IMediaControl* c = GetMediaControl();
  return ChangeState(this, c, State_Paused, wait, [&] { return c->Pause(); });
}

HRESULT CCardioGraph::Run(bool wait) {
  std::unique_lock<std::recursive_timed_mutex> hold(m_stateLock, std::chrono::milliseconds(10000));
  IMediaControl* c = GetMediaControl();
  return ChangeState(this, c, State_Running, wait, [&] { return c->Run(); });
}

HRESULT CCardioGraph::Stop(bool wait) {
  std::unique_lock<std::recursive_timed_mutex> hold(m_stateLock, std::chrono::milliseconds(10000));
  IMediaControl* c = GetMediaControl();
  return ChangeState(this, c, State_Stopped, wait, [&] { return c->Stop(); });
}

// ---- seeking and rates

int CCardioGraph::GetPosition() {
  // Without a seeking interface the position, like the duration below, is 0 and not an error.
  LONGLONG p = 0;
  if (m_seeking) m_seeking->GetCurrentPosition(&p);
  return static_cast<int>(p);
}

int CCardioGraph::GetDuration() {
  LONGLONG d = 0;
  if (m_seeking) m_seeking->GetDuration(&d);
  return static_cast<int>(d);
}

HRESULT CCardioGraph::SeekTo(int frame) {
  if (!m_seeking) return kGraphInvalidState;
  // The frame number is used directly as the absolute position, so seeking works in frames and not
  // in time. The stop position is left as it is.
  LONGLONG position = frame;
  return m_seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                 AM_SEEKING_NoPositioning);
}

double CCardioGraph::GetRate() {
  double rate = 0;
  if (m_seeking) m_seeking->GetRate(&rate);
  return rate * kRateUnit;
}

HRESULT CCardioGraph::SetRate(double fps) {
  // Rates below one frame per second, including zero and negative ones, are refused, so direction
  // cannot be changed here; SetForward does that. A value of 30 reaches the graph as 2.0.
  if (fps < 1) return E_INVALIDARG;
  if (!m_seeking) return kGraphInvalidState;
  return m_seeking->SetRate(fps / kRateUnit);
}

// The rate the series itself asks for, not the one being played, which GetRate returns. It is 0
// without a source.
double CCardioGraph::GetSourceRate() {
  double rate = 0;
  if (m_sourceControl) m_sourceControl->GetSourceFrameRate(&rate);
  return rate * kRateUnit;
}

HRESULT CCardioGraph::SetForward(bool forward) {
  // This and the forwarding calls below return E_POINTER until OpenSeries has found a source.
  return m_sourceControl ? m_sourceControl->SetForward(forward ? 1 : 0) : E_POINTER;
}
HRESULT CCardioGraph::GetForward(std::int32_t* forward) {
  return m_sourceControl ? m_sourceControl->GetForward(forward) : E_POINTER;
}
HRESULT CCardioGraph::SetBounce(bool bounce) {
  return m_sourceControl ? m_sourceControl->SetBounce(bounce ? 1 : 0) : E_POINTER;
}
HRESULT CCardioGraph::GetBounce(std::int32_t* bounce) {
  return m_sourceControl ? m_sourceControl->GetBounce(bounce) : E_POINTER;
}
HRESULT CCardioGraph::GetSourceState(std::int32_t* state) {
  // The source filter's own state, read at once; GetState asks the whole graph and can wait for it
  // to settle.
  return m_sourceControl ? m_sourceControl->GetPlayState(state) : E_POINTER;
}
HRESULT CCardioGraph::RefreshSource() {
  return m_sourceControl ? m_sourceControl->Refresh() : E_POINTER;
}
HRESULT CCardioGraph::SetSourceOption(std::uint8_t option) {
  return m_sourceControl ? m_sourceControl->SetOption(option) : E_POINTER;
}
HRESULT CCardioGraph::RefreshSourceDisplay() {
  return m_sourceControl ? m_sourceControl->RefreshDisplay() : E_POINTER;
}

// ---- the renderer

HRESULT CCardioGraph::HasRenderer(bool* has) {
  if (!has) return E_POINTER;
  *has = FindRenderer() != nullptr;
  return S_OK;
}

HRESULT CCardioGraph::IsRendererConnected(bool* connected) {
  if (!connected) return E_POINTER;
  // A renderer segment may be present but unconnected, as after DetachRenderer, so the input pin
  // decides and not the segment's existence.
  IBaseFilter* renderer = RendererFilter();
  *connected = renderer && IsFilterInputConnected(renderer);
  if (renderer) renderer->Release();
  return S_OK;
}

bool CCardioGraph::IsAttached() {
  bool connected = false;
  return IsRendererConnected(&connected) == S_OK && connected;
}

HRESULT CCardioGraph::GetRendererWindow(ui::Hwnd* window) {
  if (!window) return E_POINTER;
  CCardioRendererSegment* r = FindRenderer();
  if (!r) return kGraphInvalidState;
  *window = r->GetWindow();
  return S_OK;
}

namespace {
IVMRWindowlessControl* Windowless(IBaseFilter* renderer) {
  return Query<IVMRWindowlessControl>(renderer, IID_IVMRWindowlessControl);
}
}  // namespace

HRESULT CCardioGraph::GetVideoPosition(ui::Rect* source, ui::Rect* dest) {
  IBaseFilter* renderer = RendererFilter();
  IVMRWindowlessControl* w = Windowless(renderer);
  // The windowless interface holds its own reference to the same object, so the filter pointer can
  // go before the call.
  if (renderer) renderer->Release();
  if (!w) return E_NOINTERFACE;
  const HRESULT hr = w->GetVideoPosition(source, dest);
  w->Release();
  return hr;
}

HRESULT CCardioGraph::SetVideoPosition(const ui::Rect* source, const ui::Rect* dest) {
  IBaseFilter* renderer = RendererFilter();
  IVMRWindowlessControl* w = Windowless(renderer);
  if (renderer) renderer->Release();
  if (!w) return E_NOINTERFACE;
  const HRESULT hr = w->SetVideoPosition(source, dest);
  w->Release();
  return hr;
}

HRESULT CCardioGraph::RepaintVideo(ui::Hwnd window, void* dc) {
  IBaseFilter* renderer = RendererFilter();
  IVMRWindowlessControl* w = Windowless(renderer);
  if (renderer) renderer->Release();
  if (!w) return E_NOINTERFACE;
  const HRESULT hr = w->RepaintVideo(window, dc);
  w->Release();
  return hr;
}

HRESULT CCardioGraph::GetFramesDrawn(int* frames) {
  if (!frames) return E_POINTER;
  IBaseFilter* renderer = RendererFilter();
  if (!renderer) return E_NOINTERFACE;
  auto* q = Query<IQualProp>(renderer, IID_IQualProp);
  renderer->Release();
  if (!q) return E_FAIL;
  const HRESULT hr = q->get_FramesDrawn(frames);
  q->Release();
  // Any failure is reported as E_FAIL and any success as S_OK.
  return FAILED(hr) ? E_FAIL : S_OK;
}

HRESULT CCardioGraph::EnsureRenderer() {
  // A renderer is added only behind an existing source, so OpenSeries has to come first.
  if (!FindSource()) return E_FAIL;
  auto* renderer = new CCardioRendererSegment;
  HRESULT hr = renderer->Build();
  if (SUCCEEDED(hr)) hr = AppendSegment(renderer);
  // Drops the creation reference; if building or appending failed, the segment is deleted here.
  renderer->Release();
  return hr;
}

// Binds the renderer to the window, connects the graph and leaves it paused or in the state held
// since DetachRenderer. An attached renderer gives S_OK at once, even for another window. A nested
// call gets S_FALSE from m_busy, because connecting can lead back here.
HRESULT CCardioGraph::AttachRenderer(ui::Hwnd window) {
  if (!GetGraph()) return kGraphInvalidState;
  if (IsAttached()) return S_OK;
  if (m_busy) return S_FALSE;
  m_busy = true;
  HRESULT hr = S_OK;
  if (!ui::IsWindow(window)) {
    hr = E_INVALIDARG;
  } else if (GetSegmentCount() == 0) {
    hr = kGraphInvalidState;
  } else {
    // When the setting applies to all movies, the held state is dropped and the graph stays
    // paused. Otherwise a movie that was running before the detach runs again at ReleaseHeld
    // below.
    if (ApplyToAll() && m_held) m_held->DropGraph();
    CCardioRendererSegment* renderer = FindRenderer();
    bool connect = false;
    if (!renderer) {
      if (FAILED(EnsureRenderer())) {
        hr = E_OUTOFMEMORY;
      } else {
        hr = FindRenderer()->BindToWindow(window);
        connect = SUCCEEDED(hr);
      }
    } else if (renderer->GetWindow() != window) {
      hr = renderer->BindToWindow(window);
      connect = SUCCEEDED(hr);
    } else {
      // The segment is already bound to this window from an earlier attach, so only the connection
      // is missing.
      connect = true;
    }
    if (connect) {
      hr = Connect();
      // Pausing makes the graph deliver a first frame, so the window has a picture before anything
      // runs.
      if (hr == S_OK) hr = Pause(true);
    }
    ReleaseHeld(true);
  }
  m_busy = false;
  return hr;
}

HRESULT CCardioGraph::DetachRenderer() {
  if (!GetGraph()) return kGraphInvalidState;
  if (!IsAttached()) return S_OK;
  if (m_busy) return S_FALSE;
  m_busy = true;
  if (WaitForState(true) >= 0) {
    // An older held state is discarded without being applied, since the present state replaces it.
    ReleaseHeld(false);
    m_held = new CCardioGraphStateScope(this);
    // Pins can only be disconnected on a stopped graph. The state was captured just before, so the
    // stop does not lose it.
    if (WaitForState(true) != State_Stopped) Stop(true);
    IBaseFilter* renderer = RendererFilter();
    if (renderer) {
      // Only the connection goes; the renderer segment stays in the graph and AttachRenderer can
      // reuse it.
      DisconnectFilter(renderer);
      renderer->Release();
    }
  }
  m_busy = false;
  return S_OK;
}

HRESULT CCardioGraph::RebuildRenderer() {
  // Captures the state before the stop. After a successful reconnection the graph returns to it;
  // if Connect fails, the graph stays stopped.
  auto* state = new CCardioGraphState(this, true);
  Stop(true);
  IBaseFilter* renderer = RendererFilter();
  if (renderer) {
    DisconnectFilter(renderer);
    renderer->Release();
  }
  const HRESULT hr = Connect();
  if (hr == S_OK) state->Restore(this);
  state->Release();
  return hr;
}

HRESULT CCardioGraph::NotifyDisplayChanged() {
  auto* sink = Query<IMediaEventSink>(GetGraph(), IID_IMediaEventSink);
  if (sink) {
    IBaseFilter* renderer = RendererFilter();
    IPin* pin = GetInputPin(renderer);
    // The event names the renderer's input pin, the connection affected by the display change.
    sink->Notify(EC_DISPLAY_CHANGED, reinterpret_cast<LONG_PTR>(pin), 0);
    if (pin) pin->Release();
    if (renderer) renderer->Release();
    sink->Release();
  }
  return E_FAIL;
}

HRESULT CCardioGraph::GetEvent(long* code, LONG_PTR* p1, LONG_PTR* p2, long milliseconds) {
  auto* events = Query<IMediaEventEx>(GetGraph(), IID_IMediaEventEx);
  if (!events) return kGraphInvalidState;
  // Each event read here has to be handed to FreeEventParams with the same code and parameters,
  // because they may own memory or references.
  const HRESULT hr = events->GetEvent(code, p1, p2, milliseconds);
  events->Release();
  return hr;
}

HRESULT CCardioGraph::FreeEventParams(long code, LONG_PTR p1, LONG_PTR p2) {
  auto* events = Query<IMediaEventEx>(GetGraph(), IID_IMediaEventEx);
  if (!events) return kGraphInvalidState;
  const HRESULT hr = events->FreeEventParams(code, p1, p2);
  events->Release();
  return hr;
}

HRESULT CCardioGraph::SetNotifyWindow(ui::Hwnd window, long message) {
  auto* events = Query<IMediaEventEx>(GetGraph(), IID_IMediaEventEx);
  if (!events) return kGraphInvalidState;
  // The window is told by the message that events are waiting; the events themselves are still
  // fetched with GetEvent.
  const HRESULT hr = events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), message, 0);
  events->Release();
  return hr;
}

// Builds the source segment for a series ahead of time, so that a later OpenSeries with cache set
// finds it ready. A series already in the map returns S_OK and starts no second worker.
HRESULT CCardioGraph::PrecacheSeries(ICineFrameSeries* series, int count, bool startThread) {
  std::lock_guard<std::recursive_mutex> hold(m_sourceLock);
  if (m_sourceCache.count(series)) return S_OK;
  auto* segment = new CCardioSourceSegment(series, count);
  const HRESULT hr = segment->Build();
  if (FAILED(hr)) {
    segment->Release();
    return hr;
  }
  // The creation reference passes to the map, so no release follows.
  m_sourceCache[series] = segment;
  if (startThread) {
    if (ICardioSourceControl* control = segment->GetControl()) {
      {
        std::lock_guard<std::mutex> workers(g_precacheWorkersLock);
        // Counted before the thread starts, so a waiter cannot see zero while a worker is about to
        // begin.
        ++g_precacheWorkers;
      }
      if (!BeginNamedThread("Cine::CCardioGraphThreadProc", &CardioGraphThreadProc, control)) {
        // With no thread to take them over, the control's reference and the count are given back
        // here. The segment stays cached and the call still succeeds; only the loading ahead is
        // missing.
        control->Release();
        std::lock_guard<std::mutex> workers(g_precacheWorkersLock);
        --g_precacheWorkers;
      }
    }
  }
  return S_OK;
}

HRESULT CCardioGraph::PrecacheAll() {
  std::lock_guard<std::recursive_mutex> hold(m_sourceLock);
  // Runs on the calling thread and holds the source lock throughout, unlike the worker started by
  // PrecacheSeries.
  return m_sourceControl ? m_sourceControl->PreCache(-1) : E_POINTER;
}

HRESULT CCardioGraph::SelectRendererMonitor(void* monitor) {
  CCardioRendererSegment* renderer = FindRenderer();
  return renderer ? renderer->SelectMonitor(monitor) : E_POINTER;
}

int CCardioGraph::GetRendererMonitorIndex() {
  IBaseFilter* renderer = RendererFilter();
  auto* config = Query<IVMRMonitorConfig>(renderer, IID_IVMRMonitorConfig);
  if (renderer) renderer->Release();
  if (!config) return -1;
  VMRGUID guid{};
  const HRESULT hr = config->GetMonitor(&guid);
  config->Release();
  // A null pGUID means that no particular monitor was set, so there is no index to give.
  if (FAILED(hr) || !guid.pGUID) return -1;
  // Turns a number counted from 1 into an index from 0: a Data1 of 2 gives 1.
  return static_cast<int>(guid.GUID.Data1) - 1;
}

// ---- slowing all movies

CardioMovieSlowdown::CardioMovieSlowdown(const std::vector<CCardioGraph*>& graphs, double factor) {
  // Takes a reference to each graph and keeps its source rate until destruction. A factor of 2
  // slows a series of 30 frames per second to 15. Null graphs are skipped, and a factor of zero or
  // less changes no rate. SetRate refuses results below 1, so 15 divided by 20 leaves that movie
  // at its present speed.
  for (CCardioGraph* graph : graphs) {
    if (!graph) continue;
    graph->AddRef();
    const double rate = graph->GetSourceRate();
    m_kept.emplace_back(graph, rate);
    if (rate > 0 && factor > 0) graph->SetRate(rate / factor);
  }
}

CardioMovieSlowdown::~CardioMovieSlowdown() {
  for (auto& [graph, rate] : m_kept) {
    // A source rate of 0 means it could not be read, so there is nothing to set back; the graph is
    // released all the same.
    if (rate != 0) graph->SetRate(rate);
    graph->Release();
  }
}
