// The child window that shows one cardio movie: it owns a cardio graph whose renderer draws
// windowless into this window, turns its owner's requests into graph operations, repaints the
// video, follows the window from monitor to monitor and measures the displayed frame rate.
#pragma once

#include <cstdint>

#include "platform/ui/wnd.h"
#include "viewer/cine/cardio_graph.h"

class CCardioCmd;

// Sets a byte flag for the life of the guard and writes its old value back at the end.
class Busy {
 public:
  explicit Busy(bool& flag) : m_flag(flag), m_old(flag) { flag = true; }
  virtual ~Busy() { m_flag = m_old; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  bool& m_flag;
  bool m_old;
};

class CMovieCtrl : public plat::ui::Window {
 public:
  UI_DECLARE_DYNCREATE(CMovieCtrl)

  static constexpr plat::ui::win::UINT_PTR kMeterTimer = 13475;
  static constexpr plat::ui::win::UINT kMeterPeriod = 500;
  static const wchar_t* const kClassName;  // "MFC_CMovieCtrl"

  // The graph's notification and the owners' synchronisation point (registered once).
  static plat::ui::win::UINT MediaEventMessage();
  static plat::ui::win::UINT MediaSyncMessage();

  CMovieCtrl();
  ~CMovieCtrl() override;

  // A child window of the parent (which gains WS_CLIPSIBLINGS | WS_CLIPCHILDREN).
  bool CreateCtrl(const plat::ui::Rect& rect, DWORD style, plat::ui::Window* parent, plat::ui::win::UINT id,
                  CCardioCmd* owner);

  virtual HRESULT OpenSeries(ICineFrameSeries* series, int ignored, bool precache);
  virtual HRESULT Open(ICineFrameSeries* series, int count, bool precache);
  virtual void Close(bool ignored = false);
  virtual HRESULT Connect();
  virtual HRESULT Disconnect();

  bool AttachVideo();
  void DetachVideo();
  bool IsMovieLoaded();
  bool IsBoundToOwnWindow();
  bool SetVideoRects(const plat::ui::Rect* source, const plat::ui::Rect* dest);
  bool Seek(int frame);
  int GetCurrentFrame();
  int GetFrameCount();
  double GetPlaybackRate();
  double GetSourceRate();
  HRESULT SetRate(double fps);
  bool Pause(bool wait);
  bool Run(bool wait);
  bool Stop(bool wait);
  long WaitState(bool wait);
  long GetSourceState();
  HRESULT SetSourceOption(std::uint8_t option);
  HRESULT RefreshSource();
  HRESULT RefreshSourceDisplay();
  HRESULT SetForward(bool forward);
  bool IsForward();
  HRESULT SetBounce(bool bounce);
  bool IsBounce();
  CCardioGraph* GetGraph();  // with a reference added, or null
  bool PrecacheAll();
  double GetDisplayedRate() const;
  void Repaint(plat::ui::win::HDC dc);

  bool IsReady() const { return m_ready; }
  bool IsVideoAttached() { return m_graph && m_graph->IsAttached(); }
  CCardioCmd* GetOwnerCmd() const { return m_owner; }
  void SetBackgroundColor(plat::ui::win::COLORREF color) { m_background = color; }
  void SetForwardMouse(bool on) { m_forwardMouse = on; }
  void* GetBoundMonitor() const { return m_monitor; }

  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 protected:
  void OnPaint();
  void OnMeterTick();
  void OnMediaEvent();
  void FollowMonitor();
  void* CurrentMonitor() const;

 private:
  void* m_notify = nullptr;
  CCardioCmd* m_owner = nullptr;
  bool m_forwardMouse = true;
  plat::ui::win::COLORREF m_background = 0;
  bool m_ready = false;
  bool m_hasSample = false;
  std::uint32_t m_sampleTick = 0;
  std::uint32_t m_sampleFrames = 0;
  double m_rates[2] = {-1.0, -1.0};
  int m_slot = 0;
  plat::ui::Rect m_source{};
  plat::ui::Rect m_dest{};
  void* m_monitor = nullptr;
  bool m_painting = false;
  bool m_following = false;
  CCardioGraph* m_graph = nullptr;
};
