// The cine frame cache: the process-wide registry that maps each series to its frame-cache
// component, the start of a component for a series with optional pre-caching on a background
// thread, and the frame provider through which components read frames.
//
// The frame-cache component is an in-process class of its own (class and interface ids
// below) that keeps the frames it is given within a process-wide memory budget, least
// recently used first out.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/media/graph/movie_graph.h"
#include "platform/ui/win.h"

// The series a cine frame cache plays (the series core implements it). RenderFrame may be
// called from pre-caching threads.
class ICineFrameSeries {
 public:
  virtual int GetImageCount() = 0;
  // The frame's image as 32-bit pixels; false when it has none.
  virtual bool RenderFrame(int index, SMovieFrame* frame) = 0;
  // The study the series belongs to.
  virtual const void* GetStudy() = 0;
  // The series' own rate (Cine Rate or Frame Time), 0 when it gives none.
  virtual double GetFrameRate() { return 0.0; }

 protected:
  ~ICineFrameSeries() = default;
};

extern const CLSID CLSID_CineFrameCache;
extern const IID IID_ICineFrameCache;

using CineFrameProvider = plat::ui::win::HBITMAP (*)(void* context, int index);

struct ICineFrameCache : IUnknown {
  // 0 on success.
  virtual HRESULT Initialize(CineFrameProvider provider, void* context, int count) = 0;
  // One frame, or every frame for -1; stops early (S_FALSE) when cancelled.
  virtual HRESULT PreCache(int index) = 0;
  // The frame (kept or read now); E_INVALIDARG out of range, S_FALSE without an image.
  virtual HRESULT GetFrame(int index, SMovieFrame* frame) = 0;
  virtual HRESULT Cancel() = 0;
  virtual int GetFrameCount() = 0;

 protected:
  ~ICineFrameCache() = default;
};

// Supplies the component's class to plat::com (once); the live components.
void RegisterCineFrameCacheClass();
int GetCineFrameCacheObjectCount();

// The process-wide budget of kept frames (bytes) and what is kept now; the peak since the
// last reset.
void SetCineFrameBudget(std::size_t bytes);
std::size_t GetCineFrameBudget();
std::size_t GetCineFrameBytes();
std::size_t GetCineFramePeakBytes();
void ResetCineFramePeak();
inline constexpr std::size_t kDefaultCineFrameBudget = 512u * 1024u * 1024u;

class CFrameCache {
 public:
  CFrameCache() = default;
  virtual ~CFrameCache();
  CFrameCache(const CFrameCache&) = delete;
  CFrameCache& operator=(const CFrameCache&) = delete;

  // Takes a reference to the object for the series (the argument's own is released); false
  // for a null series.
  bool Set(ICineFrameSeries* series, ICineFrameCache* cache);
  // With an added reference, or null.
  ICineFrameCache* Get(ICineFrameSeries* series);
  void Clear();
  // Releases the entries of the closed study's series: a later series at the same address
  // must not find the old frames.
  void OnStudyClosed(const void* study);
  int Count();
  // The registry's lock (recursive: the start holds it across creation and Set).
  std::recursive_mutex& Lock() { return m_lock; }

 private:
  std::map<ICineFrameSeries*, ICineFrameCache*> m_map;
  std::recursive_mutex m_lock;
};

CFrameCache& GetFrameCache();

// Creates, initialises and registers the series' component unless it has one; with
// `asynchronous`, a "Cine::CFrameCacheThreadProc" worker pre-caches every frame at idle
// priority, one worker at a time.
void StartFrameCache(ICineFrameSeries* series, bool asynchronous);
// The frame provider: a screen-compatible bitmap of the frame (the caller's), or null.
plat::ui::win::HBITMAP ProvideCineFrame(void* series, int index);
// Cancels the running pre-caching workers and waits for them (at most the time); true when
// none is left.
bool StopFrameCacheWorkers(std::uint32_t milliseconds);
bool WaitForFrameCacheWorkers(std::uint32_t milliseconds);
int GetFrameCacheWorkerCount();
