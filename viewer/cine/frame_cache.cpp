/*
 * Keeps rendered cine frames in memory for many series and can fill them ahead of time on
 * background threads. StartFrameCache creates a component for a series and registers it; the
 * component's GetFrame returns a kept frame or calls ProvideCineFrame and copies the bitmap it
 * gets into plain pixels. All components share one recency list and one byte count, so storing a
 * frame for one series can evict a frame of another. The lock on that shared state is not held
 * while a frame renders. Each worker owns a component reference and is counted, so a caller can
 * cancel the workers and wait for them.
 */
#include "viewer/cine/frame_cache.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <set>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/com/activation.h"
#include "platform/sync/thread.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "viewer/cine/cine_view.h"
#include "viewer/foundation/worker_thread.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

namespace {
GUID G(const char* text) {
  GUID g;
  plat::Guid::Parse(std::string_view(text), g);
  return g;
}
}  // namespace

// Both ids are filled during static initialisation, whose order across source files is not fixed,
// so static initialisers elsewhere must not rely on them.
const CLSID CLSID_CineFrameCache = G("{1C02CEEA-DD00-4A4C-9E80-F26E731C7A72}");
const IID IID_ICineFrameCache = G("{14056D9D-8C6B-4102-B377-D6023121C0AF}");

namespace {

// ---- the kept frames of every component, within one budget

class CCineFrameCacheImpl;

// The owner is a plain pointer without a reference. This holds because a component's destructor
// removes its own entries before its members go away.
struct SKept {
  CCineFrameCacheImpl* owner;
  int index;
  std::size_t bytes;
};

// Guards the list, the byte counts and the frame slots of every component. A single lock is needed
// because an eviction started by one component clears a slot in another.
std::mutex g_storeLock;
std::list<SKept> g_lru;  // most recently used first
// The sum of the bytes in g_lru, to be adjusted with every insertion and removal. Pixels that a
// caller still holds after their eviction are no longer counted.
std::size_t g_bytes = 0;
std::size_t g_peak = 0;
std::atomic<std::size_t> g_budget{kDefaultCineFrameBudget};
std::atomic<bool> g_cancelAll{false};

struct SFramePixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

std::atomic<int> g_objects{0};

class CCineFrameCacheImpl final : public ICineFrameCache {
 public:
  CCineFrameCacheImpl() { ++g_objects; }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_ICineFrameCache) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<ICineFrameCache*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Initialize(CineFrameProvider provider, void* context, int count) override {
    if (!provider || count < 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(g_storeLock);
    m_provider = provider;
    m_context = context;
    m_frames.assign(static_cast<std::size_t>(count), nullptr);
    return S_OK;
  }
  HRESULT PreCache(int index) override {
    if (index >= 0) {
      SMovieFrame frame;
      return GetFrame(index, &frame);
    }
    // A frame that cannot be read is skipped, so S_OK means the pass reached the end, not that
    // every frame is kept. When the series is larger than the budget, its later frames push out
    // its earlier ones.
    for (int i = 0; i < GetFrameCount(); ++i) {
      if (m_cancel || g_cancelAll) return S_FALSE;
      SMovieFrame frame;
      GetFrame(i, &frame);
    }
    return S_OK;
  }
  HRESULT GetFrame(int index, SMovieFrame* frame) override {
    if (!frame) return E_POINTER;
    CineFrameProvider provider;
    void* context;
    {
      // Provider and context are copied under the lock and used after it is dropped, so a slow
      // render does not block the other components.
      std::lock_guard<std::mutex> hold(g_storeLock);
      if (index < 0 || index >= static_cast<int>(m_frames.size())) return E_INVALIDARG;
      if (auto kept = m_frames[static_cast<std::size_t>(index)]) {
        Touch(index);
        Fill(kept, frame);
        return S_OK;
      }
      provider = m_provider;
      context = m_context;
    }
    if (!provider) return E_UNEXPECTED;
    auto pixels = Read(provider(context, index));
    if (!pixels) return S_FALSE;
    // The slot is tested again because another thread may have stored this frame, or Initialize
    // changed the count, while the lock was open. The later reader then returns its own pixels
    // without storing them, which keeps the bytes from being counted twice.
    std::lock_guard<std::mutex> hold(g_storeLock);
    if (index < static_cast<int>(m_frames.size()) && !m_frames[static_cast<std::size_t>(index)]) {
      m_frames[static_cast<std::size_t>(index)] = pixels;
      // Four bytes a pixel: a 1024 x 768 frame counts as 3,145,728 bytes.
      const std::size_t bytes = pixels->pixels.size() * sizeof(std::uint32_t);
      g_lru.push_front({this, index, bytes});
      g_bytes += bytes;
      // Taken before the eviction, so the peak can exceed the budget by the frame just added.
      g_peak = std::max(g_peak, g_bytes);
      EvictOverBudget();
    }
    Fill(pixels, frame);
    return S_OK;
  }
  HRESULT Cancel() override {
    // Nothing clears this flag, so later full passes of this component also stop at once. GetFrame
    // does not look at it and still serves single frames.
    m_cancel = true;
    return S_OK;
  }
  int GetFrameCount() override {
    std::lock_guard<std::mutex> hold(g_storeLock);
    return static_cast<int>(m_frames.size());
  }

  // g_storeLock held.
  void Drop(int index) { m_frames[static_cast<std::size_t>(index)] = nullptr; }

 private:
  // Private, so that only Release can destroy the object. The entries are removed under the lock,
  // so an eviction on another thread either finds this owner still intact or does not find it at
  // all.
  ~CCineFrameCacheImpl() {
    --g_objects;
    std::lock_guard<std::mutex> hold(g_storeLock);
    for (auto it = g_lru.begin(); it != g_lru.end();) {
      if (it->owner == this) {
        g_bytes -= it->bytes;
        it = g_lru.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The raw pixel pointer points into p's vector, so p goes along as the holder: an eviction drops
  // only the slot's share of the pixels.
  static void Fill(const std::shared_ptr<SFramePixels>& p, SMovieFrame* frame) {
    frame->width = p->width;
    frame->height = p->height;
    frame->pixels = p->pixels.data();
    frame->holder = p;
  }
  // Moves the entry to the front by relinking its node. The search is linear over the kept frames
  // of all components. The caller holds g_storeLock.
  void Touch(int index) {
    for (auto it = g_lru.begin(); it != g_lru.end(); ++it)
      if (it->owner == this && it->index == index) {
        g_lru.splice(g_lru.begin(), g_lru, it);
        return;
      }
  }
  // Drops entries from the least recently used end, whoever owns them; the caller holds
  // g_storeLock. With a budget of 10 MB and frames of 4 MB, the third frame makes 12 MB and one
  // eviction brings it back to 8. The last entry always stays, so a single frame larger than the
  // budget is still kept.
  static void EvictOverBudget() {
    while (g_bytes > g_budget && g_lru.size() > 1) {
      SKept last = g_lru.back();
      g_lru.pop_back();
      g_bytes -= last.bytes;
      last.owner->Drop(last.index);
    }
  }
  // The bitmap's pixels (the bitmap is deleted); null for none.
  static std::shared_ptr<SFramePixels> Read(HBITMAP bitmap) {
    if (!bitmap) return nullptr;
    BITMAP info{};
    std::shared_ptr<SFramePixels> out;
    if (ui::GetObject(bitmap, sizeof(info), &info) && info.bmWidth > 0 && info.bmHeight > 0) {
      out = std::make_shared<SFramePixels>();
      out->width = info.bmWidth;
      out->height = info.bmHeight;
      // Rows of 32-bit pixels need no padding, so width times height is the whole buffer.
      out->pixels.resize(static_cast<std::size_t>(info.bmWidth) * info.bmHeight);
      BITMAPINFO bi{};
      bi.bmiHeader.biWidth = info.bmWidth;
      // A negative height asks for the rows from top to bottom.
      bi.bmiHeader.biHeight = -info.bmHeight;
      bi.bmiHeader.biBitCount = 32;
      HDC screen = ui::GetDC(nullptr);
      const int lines = ui::GetDIBits(screen, bitmap, 0, static_cast<UINT>(info.bmHeight),
                                      out->pixels.data(), &bi, DIB_RGB_COLORS);
      ui::ReleaseDC(nullptr, screen);
      // No copied lines counts as no image. GetFrame then stores nothing, so a later call tries
      // the frame again.
      if (lines <= 0) out = nullptr;
    }
    ui::DeleteObject(bitmap);
    return out;
  }

  // Starts at one, the creator's reference.
  std::atomic<ULONG> m_refs{1};
  std::atomic<bool> m_cancel{false};
  CineFrameProvider m_provider = nullptr;
  void* m_context = nullptr;
  std::vector<std::shared_ptr<SFramePixels>> m_frames;
};

HRESULT CreateCineFrameCache(IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return static_cast<HRESULT>(0x80040110u);
  auto* object = new CCineFrameCacheImpl;
  const HRESULT hr = object->QueryInterface(iid, out);
  // Gives up the creator's reference. After a successful query the caller's reference remains;
  // after a failed one this deletes the object.
  object->Release();
  return hr;
}

// ---- the pre-caching workers

std::mutex g_workersLock;
std::condition_variable g_workersDone;
int g_workers = 0;
// Further workers queue here while already counted in g_workers, so a wait covers them too.
std::mutex g_precacheLock;  // one pre-caching at a time

int FrameCacheThreadProc(void* argument) {
  auto* cache = static_cast<ICineFrameCache*>(argument);
  plat::SetCurrentThreadIdleScheduling();
  {
    std::lock_guard<std::mutex> one(g_precacheLock);
    // Tested after the lock is won, so workers that queued up before a cancel pass through without
    // reading a frame.
    if (!GetCineAppServices().IsShuttingDown() && !g_cancelAll) {
      wchar_t text[96];
      std::swprintf(text, 96, L"CACHE: Pre-caching %p...\n", static_cast<void*>(cache));
      plat::DebugOutput(text);
      const std::uint32_t start = plat::TickCount();
      cache->PreCache(-1);
      std::swprintf(text, 96, L"CACHE: Async pre-cacheing frames took %d ms\n",
                    static_cast<int>(plat::TickCount() - start));
      plat::DebugOutput(text);
    }
  }
  // The reference goes before the count drops, so whoever sees zero workers knows that none still
  // holds a component.
  cache->Release();
  std::lock_guard<std::mutex> hold(g_workersLock);
  --g_workers;
  g_workersDone.notify_all();
  return 0;
}

std::mutex g_errorLock;
std::set<void*> g_errorShown;

}  // namespace

void RegisterCineFrameCacheClass() {
  static const bool done = [] {
    plat::com::RegisterClass(CLSID_CineFrameCache, &CreateCineFrameCache);
    return true;
  }();
  (void)done;
}

int GetCineFrameCacheObjectCount() { return g_objects; }

// Evicts nothing by itself; a lowered budget takes effect when the next frame is stored.
void SetCineFrameBudget(std::size_t bytes) { g_budget = bytes; }
std::size_t GetCineFrameBudget() { return g_budget; }
std::size_t GetCineFrameBytes() {
  std::lock_guard<std::mutex> hold(g_storeLock);
  return g_bytes;
}
std::size_t GetCineFramePeakBytes() {
  std::lock_guard<std::mutex> hold(g_storeLock);
  return g_peak;
}
void ResetCineFramePeak() {
  std::lock_guard<std::mutex> hold(g_storeLock);
  // Restarts from what is kept now rather than zero, as those bytes are still in use.
  g_peak = g_bytes;
}

// ---- the registry

CFrameCache::~CFrameCache() { Clear(); }

bool CFrameCache::Set(ICineFrameSeries* series, ICineFrameCache* cache) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!series) {
    // The argument's reference is taken over even on failure, so the caller must not release it in
    // either case.
    if (cache) cache->Release();
    return false;
  }
  auto& slot = m_map[series];
  if (slot) slot->Release();
  slot = cache;  // the argument's reference moves in
  return true;
}

ICineFrameCache* CFrameCache::Get(ICineFrameSeries* series) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  auto it = m_map.find(series);
  if (it == m_map.end() || !it->second) return nullptr;
  // Added under the lock, so a concurrent Set or Clear cannot release the last reference before
  // the caller has its own.
  it->second->AddRef();
  return it->second;
}

void CFrameCache::Clear() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  for (auto& [series, cache] : m_map)
    if (cache) cache->Release();
  m_map.clear();
}

void CFrameCache::OnStudyClosed(const void* study) {
  if (!study) return;
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  for (auto it = m_map.begin(); it != m_map.end();) {
    // Calls into each registered series, so this must run while those series still exist.
    if (it->first->GetStudy() == study) {
      if (it->second) {
        // A worker has its own reference and would keep reading after the registry's release; the
        // cancel makes it stop before its next frame.
        it->second->Cancel();
        it->second->Release();
      }
      it = m_map.erase(it);
    } else {
      ++it;
    }
  }
}

int CFrameCache::Count() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return static_cast<int>(m_map.size());
}

CFrameCache& GetFrameCache() {
  // Never deleted, so the registry stays usable for threads that still run while statics are
  // destroyed.
  static CFrameCache* registry = new CFrameCache;
  return *registry;
}

void StartFrameCache(ICineFrameSeries* series, bool asynchronous) {
  if (!series) return;
  CFrameCache& registry = GetFrameCache();
  // Held from the lookup to Set, so two callers cannot both create a component for one series. Get
  // and Set lock again inside, hence the recursive mutex.
  std::lock_guard<std::recursive_mutex> hold(registry.Lock());
  if (ICineFrameCache* existing = registry.Get(series)) {
    existing->Release();
    return;
  }
  RegisterCineFrameCacheClass();
  void* out = nullptr;
  if (FAILED(CoCreateInstance(CLSID_CineFrameCache, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICineFrameCache, &out)) ||
      !out)
    return;
  auto* cache = static_cast<ICineFrameCache*>(out);
  if (cache->Initialize(&ProvideCineFrame, series, series->GetImageCount()) != S_OK) {
    cache->Release();
    return;
  }
  // Two references from here on: Set takes one, and the other goes to the worker or is released at
  // the end.
  cache->AddRef();
  registry.Set(series, cache);
  if (asynchronous) {
    {
      std::lock_guard<std::mutex> workers(g_workersLock);
      // Counted before the thread starts, so a wait cannot miss a worker that is just starting.
      ++g_workers;
    }
    // The worker's own reference.
    if (!BeginNamedThread("Cine::CFrameCacheThreadProc", &FrameCacheThreadProc, cache)) {
      cache->Release();
      std::lock_guard<std::mutex> workers(g_workersLock);
      --g_workers;
    }
    return;
  }
  cache->Release();
}

HBITMAP ProvideCineFrame(void* context, int index) {
  auto* series = static_cast<ICineFrameSeries*>(context);
  // The component's count was fixed at Initialize, so the index is checked against the series'
  // present count.
  if (!series || index < 0 || index >= series->GetImageCount()) return nullptr;
  try {
    SMovieFrame frame;
    if (!series->RenderFrame(index, &frame) || !frame.pixels || frame.width <= 0 ||
        frame.height <= 0)
      return nullptr;
    HDC screen = ui::GetDC(nullptr);
    // Made from the screen context because a fresh memory context holds a monochrome bitmap and
    // would yield a monochrome one.
    HBITMAP bitmap = ui::CreateCompatibleBitmap(screen, frame.width, frame.height);
    HDC memory = ui::CreateCompatibleDC(screen);
    ui::ReleaseDC(nullptr, screen);
    if (!bitmap || !memory) {
      if (bitmap) ui::DeleteObject(bitmap);
      if (memory) ui::DeleteDC(memory);
      return nullptr;
    }
    HGDIOBJ old = ui::SelectObject(memory, bitmap);
    BITMAPINFO bi{};
    bi.bmiHeader.biWidth = frame.width;
    bi.bmiHeader.biHeight = -frame.height;
    bi.bmiHeader.biBitCount = 32;
    ui::SetDIBitsToDevice(memory, 0, 0, static_cast<DWORD>(frame.width),
                          static_cast<DWORD>(frame.height), 0, 0, 0,
                          static_cast<UINT>(frame.height), frame.pixels, &bi, DIB_RGB_COLORS);
    // The bitmap must be out of the context before the receiver reads it with GetDIBits or deletes
    // it.
    ui::SelectObject(memory, old);
    ui::DeleteDC(memory);
    return bitmap;
  } catch (...) {
    // Shown once per series, by the user-interface thread (never from a pre-caching thread).
    bool first;
    {
      std::lock_guard<std::mutex> hold(g_errorLock);
      // The insertion succeeds only for the first failure of a context. The report follows after
      // the lock is released.
      first = g_errorShown.insert(context).second;
    }
    if (first) GetCineAppServices().ReportCineError(3519, 3520);
    return nullptr;
  }
}

bool WaitForFrameCacheWorkers(std::uint32_t milliseconds) {
  std::unique_lock<std::mutex> hold(g_workersLock);
  // Returns the condition's value even on a timeout, so zero milliseconds simply asks whether any
  // worker is left.
  return g_workersDone.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                [] { return g_workers == 0; });
}

bool StopFrameCacheWorkers(std::uint32_t milliseconds) {
  // Workers look at the flag between frames, so the time allowed should cover the render in
  // progress. After a timeout the flag stays set and pre-caching stays off until a later call
  // succeeds.
  g_cancelAll = true;
  const bool ended = WaitForFrameCacheWorkers(milliseconds);
  // Later starts pre-cache again.
  if (ended) g_cancelAll = false;
  return ended;
}

int GetFrameCacheWorkerCount() {
  std::lock_guard<std::mutex> hold(g_workersLock);
  return g_workers;
}
