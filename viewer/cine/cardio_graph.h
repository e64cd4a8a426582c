// The movie graph behind every cardio movie: a source segment that turns a series into video
// frames (the cardio source filter over a frame cache, then the colour converter) and a
// renderer segment that draws them windowless into the movie control's window; a cache of
// built source segments, the play state kept while a movie is taken apart and put together,
// the graph-level operations of the movie control and a background pre-caching thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "viewer/cine/filter_graph.h"
#include "viewer/cine/frame_cache.h"

extern const CLSID CLSID_CardioSource;
extern const IID IID_ICardioSourceControl;

// The cardio source's control interface, by the positions its callers use (0-2 IUnknown).
struct ICardioSourceControl : IUnknown {
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT AttachFrameCache(ICineFrameCache* cache) = 0;                     // 4
  virtual HRESULT GetFrameCache(ICineFrameCache** cache) = 0;                       // 5
  virtual HRESULT Initialize(CineFrameProvider provider, int reserved, void* series,
                             int count) = 0;                                        // 6
  virtual HRESULT SetForward(std::uint8_t forward) = 0;                             // 7
  virtual HRESULT GetForward(std::int32_t* forward) = 0;                            // 8
  virtual HRESULT SetBounce(std::uint8_t bounce) = 0;                               // 9
  virtual HRESULT GetBounce(std::int32_t* bounce) = 0;                              // 10
  // In units of 15 frames per second.
  virtual HRESULT GetSourceFrameRate(double* rate) = 0;                             // 11
  virtual HRESULT GetPlayState(std::int32_t* state) = 0;                            // 12
  virtual HRESULT Reserved13() = 0;
  virtual HRESULT Reserved14() = 0;
  virtual HRESULT Reserved15() = 0;
  virtual HRESULT Refresh() = 0;                                                    // 16
  virtual HRESULT Reserved17() = 0;
  virtual HRESULT Reserved18() = 0;
  virtual HRESULT SetOption(std::uint8_t option) = 0;                               // 19
  virtual HRESULT Reserved20() = 0;
  virtual HRESULT Reserved21() = 0;
  virtual HRESULT Reserved22() = 0;
  virtual HRESULT RefreshDisplay() = 0;                                             // 23
  virtual HRESULT Reserved24() = 0;
  virtual HRESULT Reserved25() = 0;
  virtual HRESULT Reserved26() = 0;
  virtual HRESULT Reserved27() = 0;
  virtual HRESULT PreCache(int index) = 0;                                          // 28

 protected:
  ~ICardioSourceControl() = default;
};

// Supplies the cardio source and the frame-cache component to plat::com (once).
void RegisterCardioClasses();

class CCardioSourceSegment : public CGraphSegment {
 public:
  CCardioSourceSegment(ICineFrameSeries* series, int count);
  HRESULT Build() override;
  virtual HRESULT AttachFrameCache(ICineFrameCache* cache);
  // With a reference, or null.
  ICineFrameCache* GetFrameCache();
  ICardioSourceControl* GetControl();  // with a reference, or null
  ICineFrameSeries* GetSeries() const { return m_series; }

 protected:
  ~CCardioSourceSegment() override;

 private:
  ICineFrameSeries* m_series;
  int m_count;
};

class CCardioRendererSegment : public CGraphSegment {
 public:
  CCardioRendererSegment() : CGraphSegment(L"Cardio Renderer Segment") {}
  HRESULT Build() override;
  HRESULT BindToWindow(plat::ui::Hwnd window);
  HRESULT SelectMonitor(void* monitor);
  plat::ui::Hwnd GetWindow() const { return m_window; }

 protected:
  ~CCardioRendererSegment() override;

 private:
  plat::ui::Hwnd m_window = nullptr;
  DWORD m_monitorCount = 0;
  bool m_enumerated = false;
  VMRMONITORINFO m_monitors[kMaxVmrMonitors];
};

class CCardioGraph;

// A captured play state (0 stopped, 1 paused, 2 running).
class CCardioGraphState : public CCineObject {
 public:
  explicit CCardioGraphState(CCardioGraph* graph, bool pause);
  void Restore(CCardioGraph* graph);
  bool IsCaptured() const { return m_captured; }
  long GetCapturedState() const { return m_state; }

 protected:
  bool m_captured = false;
  long m_state = State_Stopped;
};

// Captures at construction; restores when released while it still holds the graph.
class CCardioGraphStateScope : public CCardioGraphState {
 public:
  explicit CCardioGraphStateScope(CCardioGraph* graph);
  void DropGraph();
  bool HoldsGraph() const { return m_graph != nullptr; }

 protected:
  ~CCardioGraphStateScope() override;

 private:
  CCardioGraph* m_graph;
};

// The all-views choice of the global cine control (true until it lands).
void SetCardioApplyToAll(bool (*query)());

class CCardioGraph : public CFilterGraph {
 public:
  explicit CCardioGraph(std::wstring name = L"CMovieCtrl Cardio Graph");
  void Destroy() override;
  virtual HRESULT OpenSeries(ICineFrameSeries* series, int count, bool cache);

  HRESULT GetState(long* state, bool wait);
  long WaitForState(bool wait);
  HRESULT Pause(bool wait);
  HRESULT Run(bool wait);
  HRESULT Stop(bool wait);
  int GetPosition();
  int GetDuration();
  HRESULT SeekTo(int frame);
  double GetRate();
  HRESULT SetRate(double fps);
  double GetSourceRate();
  HRESULT SetForward(bool forward);
  HRESULT GetForward(std::int32_t* forward);
  HRESULT SetBounce(bool bounce);
  HRESULT GetBounce(std::int32_t* bounce);
  HRESULT GetSourceState(std::int32_t* state);
  HRESULT RefreshSource();
  HRESULT SetSourceOption(std::uint8_t option);
  HRESULT RefreshSourceDisplay();
  HRESULT HasRenderer(bool* has);
  HRESULT IsRendererConnected(bool* connected);
  bool IsAttached();
  HRESULT GetRendererWindow(plat::ui::Hwnd* window);
  HRESULT GetVideoPosition(plat::ui::Rect* source, plat::ui::Rect* dest);
  HRESULT SetVideoPosition(const plat::ui::Rect* source, const plat::ui::Rect* dest);
  HRESULT RepaintVideo(plat::ui::Hwnd window, void* dc);
  HRESULT GetFramesDrawn(int* frames);
  HRESULT AttachRenderer(plat::ui::Hwnd window);
  HRESULT DetachRenderer();
  HRESULT RebuildRenderer();
  HRESULT NotifyDisplayChanged();
  HRESULT GetEvent(long* code, LONG_PTR* p1, LONG_PTR* p2, long milliseconds);
  HRESULT FreeEventParams(long code, LONG_PTR p1, LONG_PTR p2);
  HRESULT SetNotifyWindow(plat::ui::Hwnd window, long message);
  HRESULT PrecacheSeries(ICineFrameSeries* series, int count, bool startThread);
  // The open source pre-caches every frame.
  HRESULT PrecacheAll();
  // Binds the renderer to the monitor (a monitor handle); the renderer's monitor index, -1 unset.
  HRESULT SelectRendererMonitor(void* monitor);
  int GetRendererMonitorIndex();

  int GetCachedSourceCount();
  // The "Cardio graph has %d sources cached" traces written so far.
  int GetCacheTraceCount() const { return m_cacheTraces; }
  bool HasHeldState() const { return m_held != nullptr; }

 protected:
  ~CCardioGraph() override;

 private:
  HRESULT UseSourceSegment(ICineFrameSeries* series, int count, bool cache);
  HRESULT EnsureRenderer();
  CCardioRendererSegment* FindRenderer();
  CCardioSourceSegment* FindSource();
  IBaseFilter* RendererFilter();  // with a reference
  void ReleaseHeld(bool restore);

  bool m_busy = false;
  IMediaSeeking* m_seeking = nullptr;
  ICardioSourceControl* m_sourceControl = nullptr;
  CCardioGraphStateScope* m_held = nullptr;
  std::recursive_timed_mutex m_stateLock;
  std::recursive_mutex m_sourceLock;
  std::map<ICineFrameSeries*, CCardioSourceSegment*> m_sourceCache;
  int m_cacheTraces = 0;
};

// Slows the given cardio movies by the factor while it lives (their source rates back after).
class CardioMovieSlowdown {
 public:
  CardioMovieSlowdown(const std::vector<CCardioGraph*>& graphs, double factor);
  ~CardioMovieSlowdown();
  CardioMovieSlowdown(const CardioMovieSlowdown&) = delete;
  CardioMovieSlowdown& operator=(const CardioMovieSlowdown&) = delete;

 private:
  std::vector<std::pair<CCardioGraph*, double>> m_kept;
};

// The pre-caching workers of the cardio graphs: running now; waits for them.
int GetCardioPrecacheThreadCount();
bool WaitForCardioPrecacheThreads(std::uint32_t milliseconds);
