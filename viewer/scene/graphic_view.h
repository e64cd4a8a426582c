// The graphic views: a scroll view with a zoom factor, centring and fit-to-window, and the
// view that shows a tree of graphics, feeds it input through its input manager, paints
// through a back buffer with its palette and prints the content fitted to the page.
#pragma once

#include <cstdint>

#include "platform/ui/framework/docview.h"
#include "viewer/scene/drag_tool.h"
#include "viewer/scene/graphic.h"
#include "viewer/scene/image.h"

class CCommand;
class CInputManager;
class CInteractor;

class CGraphicZoomView : public plat::ui::ScrollView {
  UI_DECLARE_DYNAMIC(CGraphicZoomView)
  UI_DECLARE_MESSAGE_MAP()
 public:
  enum ZoomMode : std::int32_t { kScroll = 0, kFixedOrigin = 1, kFreeZoom = 2, kFit = 3 };

  CGraphicZoomView();

  virtual void OnZoomChanged() {}
  virtual void OnZoomLimit(bool tooSmall, float zoom) { (void)tooSmall, (void)zoom; }
  virtual void SetZoom(float zoom);
  virtual void ZoomIn(plat::ui::Point point, float factor);
  virtual void ZoomToRect(plat::ui::Rect rect);
  virtual void ZoomOut(plat::ui::Point point, float factor);
  virtual void ResetZoom(plat::ui::Point point);
  virtual void FitToWindow();
  virtual void SetZoomPercent(int percent, plat::ui::Point point);

  void OnPrepareDC(plat::ui::Dc* pDC, plat::ui::PrintInfo* pInfo = nullptr) override;

  int GetZoomMode() const { return m_zoomMode; }
  void SetZoomMode(int mode) { m_zoomMode = mode; }
  float GetZoom() const { return m_zoom; }
  void SetZoomLimits(float lowest, float highest) {
    m_lowestZoom = lowest;
    m_highestZoom = highest;
  }
  plat::ui::Size GetLogicalContentSize() const { return m_totalLog; }
  plat::ui::Size GetDeviceTotalSize() const { return m_totalDev; }
  bool IsCentring() const { return m_bCenter; }
  void SetCentring(bool on) { m_bCenter = on; }

  // The centre of the client area in logical coordinates.
  plat::ui::Point GetClientCenter();
  void CenterOnLogicalPoint(plat::ui::Point point);

 protected:
  void OnSize(plat::ui::win::UINT type, int cx, int cy);
  // Device total size from the base size and the zoom, scroll sizes, centring, notice.
  void ApplyZoom(plat::ui::Point point);
  void UpdateScrollSizes();
  // Scrolls so that the device point is at the client centre.
  void CenterOnPoint(plat::ui::Point devicePoint);
  // The client size with the room of shown scroll bars given back.
  plat::ui::Size TrueClientSize();

  std::int32_t m_zoomMode = kScroll;
  plat::ui::Size m_baseDev;
  plat::ui::Size m_pageLog;
  plat::ui::Size m_lineLog;
  float m_zoom = 1.0f;
  float m_lowestZoom = -1.0f;
  float m_highestZoom = -1.0f;
  bool m_bCenter = true;
};

class CGraphicView : public CGraphicZoomView {
  UI_DECLARE_DYNCREATE(CGraphicView)
  UI_DECLARE_MESSAGE_MAP()
 public:
  CGraphicView();
  ~CGraphicView() override;

  virtual void FillOutside(plat::ui::Dc* dc, plat::ui::win::HBRUSH brush);
  virtual void SetContentSize(int cx, int cy, bool keepScroll);
  virtual XImage* GetBackBuffer(int cx, int cy, plat::ui::Dc* dc);
  virtual void ReleaseBackBuffer();
  virtual XImage* CreateBackBuffer(int cx, int cy, plat::ui::Dc* dc);
  virtual void FillBackground(plat::ui::Dc* dc, plat::ui::win::HBRUSH brush);
  virtual void OnBeforeBufferedPaint(plat::ui::win::HRGN updateRegion,
                                     const plat::ui::Rect& paintRect) {
    (void)updateRegion, (void)paintRect;
  }

  void OnDraw(plat::ui::Dc* pDC) override;
  void OnPrepareDC(plat::ui::Dc* pDC, plat::ui::PrintInfo* pInfo = nullptr) override;
  void OnInitialUpdate() override;
  plat::ui::win::BOOL OnCmdMsg(plat::ui::win::UINT nID, int nCode, void* pExtra,
                               plat::ui::CmdHandlerInfo* pHandlerInfo) override;
  plat::ui::win::BOOL OnWndMsg(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                               plat::ui::win::LPARAM lParam,
                               plat::ui::win::LRESULT* pResult) override;
  plat::ui::win::BOOL Create(const wchar_t* className, const wchar_t* windowName, DWORD style,
                             const plat::ui::Rect& rect, plat::ui::Window* parent,
                             plat::ui::win::UINT id, void* context = nullptr) override;
  plat::ui::win::BOOL OnPreparePrinting(plat::ui::PrintInfo* pInfo) override;

  void SetMapping(int mapMode, int cx, int cy, plat::ui::Size pageSize, plat::ui::Size lineSize);
  void RegisterCommand(CCommand* command);
  void RegisterCommandAs(std::uint32_t id, CCommand* command);
  void AddInteractor(CInteractor* interactor);
  bool ActivateCommand(std::uint32_t id);
  bool DeactivateCommand(std::uint32_t id);
  void SetBackground(plat::ui::win::COLORREF colour, bool makeBrush);
  plat::ui::win::HBRUSH GetBackgroundBrush() const;
  XImage* GetClientBackBuffer(plat::ui::Dc* dc);
  void SetDoubleBuffer(bool on);
  void SetPalette(plat::ui::win::HPALETTE palette);
  plat::ui::win::HPALETTE GetPalette() const { return m_palette; }
  bool IsPaletteChanged() const { return m_paletteChanged; }

  CRootGraphic* GetRoot() const { return m_root.get(); }
  CInputManager* GetInputManager() const { return m_inputManager; }
  static plat::ui::win::HPALETTE GetDefaultPalette();

 protected:
  void OnPaint();
  plat::ui::win::BOOL OnEraseBkgnd(plat::ui::Dc* dc);
  plat::ui::win::LRESULT OnPaletteChanged(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM);
  plat::ui::win::LRESULT OnQueryNewPalette(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  void OnDestroy();
  plat::ui::win::BOOL OnSetCursor(plat::ui::Window* window, plat::ui::win::UINT hitTest,
                                  plat::ui::win::UINT message);

 private:
  // Draws the tree on a context prepared for it, with the view's palette.
  void PaintInto(plat::ui::Dc* dc);
  void DeleteInputManager(CRootGraphic* root);

  cfc::ref<CRootGraphic> m_root;
  plat::ui::Brush* m_backgroundBrush = nullptr;
  plat::ui::win::COLORREF m_backgroundColour = 0;
  CInputManager* m_inputManager = nullptr;
  plat::ui::win::HPALETTE m_palette;
  bool m_defaultPalette = true;
  bool m_paletteChanged = false;
  bool m_doubleBuffer = true;
};

// Drag scrolling: a plain left-button drag anywhere scrolls the view the event came from.
class CScrollViewInteractor : public IDragTool {
 public:
  // A drag interactor running a scroll gesture with those cursors (see CreateDragInteractor).
  static CInteractor* Create(std::uint16_t pressCursorId, std::uint16_t dragCursorId);

  bool IsStartEvent(CInputEvent& event) override;
  bool IsFinishEvent(CInputEvent& event) override;
  plat::ui::Object* GetStartTarget(CInputEvent& event) override;
  void OnDragMove(plat::ui::Point last, int x, int y) override;

  // Scrolls a scroll view by (dx, dy) device units, clamped, with small diagonal jitter
  // suppressed, and repaints at once.
  static void ScrollWindowBy(plat::ui::ScrollView* view, int dx, int dy);

 private:
  plat::ui::ScrollView* m_view = nullptr;
  std::uint8_t m_horizontal = 0;
  std::uint8_t m_vertical = 0;
};
