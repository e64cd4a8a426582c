// The cine toolbar annotation of a multi-frame series view: the frame-position slider (a track
// showing the loaded frames, a marker at the current frame, buttons to the first and the last
// frame) and the current cine frame rate, over what the series view offers them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "viewer/annotations/annotation_graphic.h"
#include "viewer/scene/graphic.h"
#include "viewer/scene/interactor.h"

inline constexpr int kCineToolbarField = 81;

// What the series view gives the cine toolbar (implemented by the view that shows it).
class ICineToolbarHost {
 public:
  virtual ~ICineToolbarHost() = default;
  // The series' images, those loaded completely, and the current page index.
  virtual int GetImageCount() = 0;
  virtual int GetLoadedImageCount() = 0;
  virtual int GetCurrentPageIndex() = 0;
  virtual void ScrollBy(int delta) = 0;
  virtual void GoToFirstPage() = 0;
  virtual void GoToLastPage() = 0;
  // Tells the main frame the view's series state.
  virtual void InformMainFrame() = 0;
  // The toolbar opacity (0..1) and the hover level (1 while the mouse is over the view).
  virtual double GetToolbarOpacity() = 0;
  virtual double GetHoverLevel() = 0;
  virtual bool IsSingleTiling() = 0;
  // The cardio cine command: present, playing, its frame rate; stop also refreshes the cine.
  virtual bool HasCineCommand() = 0;
  virtual bool IsCinePlaying() = 0;
  virtual double GetCineFrameRate() = 0;
  virtual void StopCine() = 0;
  // Asks the view's window to repaint (from any thread).
  virtual void InvalidateView() = 0;
  // The tick count in milliseconds.
  virtual std::uint32_t GetTickCount() = 0;
};

struct SGdiVertex {
  float x = 0, y = 0, z = 0, w = 2.0f;
  std::uint32_t argb = 0;
};

struct SGdiPrimitive {
  static constexpr int kLines = 2;
  static constexpr int kPolygon = 5;
  int kind = kLines;
  std::vector<SGdiVertex> vertices;
};

// A lockable list of line and polygon primitives; colours are darkened by their alpha.
class GDIPrimitiveCollection {
 public:
  void DrawPrimitives(plat::ui::Dc* dc, const std::vector<SGdiPrimitive>& primitives) const;
  static plat::ui::win::COLORREF DeviceColor(std::uint32_t argb);

 protected:
  mutable std::recursive_mutex m_primitivesLock;
  std::vector<SGdiPrimitive> m_primitives;
};

class CFramePositionSceneInteractor;

class CFramePositionGraphic : public CGraphic, public GDIPrimitiveCollection {
 public:
  enum Part { kNone = 0, kFirstButton = 1, kLastButton = 2, kMarker = 3 };

  CFramePositionGraphic(int frameCount, ICineToolbarHost* host);
  ~CFramePositionGraphic() override;

  // The slider's track rectangle is centred in the area; the graphic covers the whole area.
  void SetBounds(const plat::ui::Rect& area) override;
  plat::ui::Rect GetTrackRect() const { return m_track; }
  int PartAt(plat::ui::Point point) const;
  int GetHoveredPart() const { return m_hovered; }
  void SetHoveredPart(int part);
  // Rebuilds the primitives now (the user-interface thread).
  void Update();
  // From a loading thread: marks the primitives stale and asks for a repaint.
  void OnLoadNotify();
  void OnDraw(plat::ui::Dc* dc) override;
  int GetFrameCount() const { return m_frameCount; }
  std::vector<SGdiPrimitive> GetPrimitives() const;
  plat::ui::Rect GetMarkerRect() const { return m_markerRect; }
  plat::ui::Rect GetFirstButtonRect() const { return m_firstRect; }
  plat::ui::Rect GetLastButtonRect() const { return m_lastRect; }
  ICineToolbarHost* GetHost() const { return m_host; }

 private:
  std::uint32_t Color(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;

  ICineToolbarHost* m_host;
  int m_frameCount;
  plat::ui::Rect m_track{};
  plat::ui::Rect m_markerRect{}, m_firstRect{}, m_lastRect{};
  int m_hovered = kNone;
  std::atomic<bool> m_stale{true};
  cfc::ref<CFramePositionSceneInteractor> m_interactor;
};

// The slider's mouse behaviour: hover highlights, buttons jump, the marker drags; every
// action stops cine first. Points are in the slider's coordinates.
class CFramePositionGraphicInteractor {
 public:
  enum Kind { kMove = 1, kPress = 2, kRelease = 3 };
  explicit CFramePositionGraphicInteractor(CFramePositionGraphic* graphic) : m_graphic(graphic) {}
  // Feeds one mouse event; answers whether the slider took it.
  bool OnMouse(int kind, plat::ui::Point point, bool leftDown);
  bool IsRunning() const { return m_running; }
  bool IsDragging() const { return m_dragging; }

 private:
  bool IsEnd(int kind, int part, bool leftDown) const;
  void Move(int kind, int part, plat::ui::Point point, bool leftDown);
  void End(int kind, int part);

  CFramePositionGraphic* m_graphic;
  bool m_running = false;
  bool m_dragging = false;
};

// Feeds the view's mouse events (client coordinates) to the slider's interactor.
class CFramePositionSceneInteractor : public CInteractor {
 public:
  explicit CFramePositionSceneInteractor(CFramePositionGraphic* graphic) : m_logic(graphic) {}
  bool OnInputEvent(CInputEvent& event, int lowest, int highest) override;
  bool IsStartEvent(CInputEvent&) override { return false; }
  bool IsFinishEvent(CInputEvent&) override { return false; }

 private:
  CFramePositionGraphicInteractor m_logic;
};

class CCineToolbarAnnotationGraphic : public CAnnotationGraphic {
 public:
  static constexpr int kWidth = 160;
  static constexpr int kHeight = 49;

  // The cine control buttons come from the view (null: none).
  CCineToolbarAnnotationGraphic(int imageCount, CAnnotation* item,
                                CAnnotationDataProvider* provider, int positionFlags,
                                ICineToolbarHost* host, CGraphic* cineControl);
  ~CCineToolbarAnnotationGraphic() override;

  plat::ui::Size ComputeSize() override;
  plat::ui::Size MeasureOrPaint(plat::ui::Dc* dc, bool measure) override;
  void SetBounds(const plat::ui::Rect& rect) override;
  void OnDraw(plat::ui::Dc* dc) override;
  bool IsEmpty() override { return false; }

  CFramePositionGraphic* GetSlider() const { return m_slider.get(); }
  int GetShownRate() const { return m_shownRate; }
  static plat::ui::win::COLORREF RateColor(double hoverLevel);

 private:
  ICineToolbarHost* m_host;
  cfc::ref<CFramePositionGraphic> m_slider;
  cfc::ref<CGraphic> m_cineControl;
  plat::ui::win::HFONT m_rateFont = nullptr;
  std::uint32_t m_lastUpdate = 0;
  std::uint32_t m_elapsed = 0;
  int m_shownRate = 0;
};
