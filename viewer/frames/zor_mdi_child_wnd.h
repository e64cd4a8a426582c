// The MDI child frame of every document window of the viewer: kept inside the work area of one
// monitor and below the main frame's custom title bars, with its own maximise and restore, its
// own caption (painted with the caption painter, buttons hit-tested and tracked by the frame)
// and the minimised-frame slots of the workspace.
#pragma once

#include <memory>

#include "platform/ui/framework/frame.h"
#include "viewer/frames/child_frame_services.h"
#include "viewer/ui/caption_painter.h"
#include "viewer/ui/nc_window.h"

// The caption state: ten element rectangles in frame-window coordinates (1 minimise,
// 2 maximise, 3 close; the others are caption elements of derived frames), the pressed and the
// hot button (0 none, 1 minimise, 2 maximise, 3 close) and the work-flow area.
struct SCaptionState {
  plat::ui::Rect elements[10];
  int pressedButton = 0;
  int hotButton = 0;
  plat::ui::win::UINT_PTR trackTimer = 0;
  int flag = 1;
  plat::ui::Rect workflowArea;
};

class CZorMdiChildWnd : public plat::ui::MdiChildWnd,
                        public CCaptionPainterStd,
                        public INcPaintWindow {
  UI_DECLARE_DYNCREATE(CZorMdiChildWnd)
  UI_DECLARE_MESSAGE_MAP()
 public:
  // The caption painter's notification message and the button-tracking timer.
  static constexpr plat::ui::win::UINT kCaptionPainterMessage = 0x6FD;
  static constexpr plat::ui::win::UINT_PTR kTrackTimer = 100;
  static constexpr plat::ui::win::UINT kTrackInterval = 250;
  static const wchar_t* const kParentPositionChanged;

  CZorMdiChildWnd();
  ~CZorMdiChildWnd() override;

  NcKind GetNcKind() const override { return NcKind::ZorMdiChild; }

  // ---- own virtual operations
  virtual void EnsureMinimumHeight();
  virtual void EnsureMinimumHeight2() { EnsureMinimumHeight(); }
  // The study document of the active view, or null.
  virtual IFrameStudyDocument* GetStudyDocument();
  // Resizes the window for the zoom keeping the view width (or keeping its top-left corner
  // and taking the layout's extent at the zoom); *zoom becomes the zoom that resulted.
  virtual void FitWindowToWidth(double* zoom) { FitWindowToZoom(zoom, true); }
  virtual void FitWindowToZoom(double* zoom, bool keepWidth = false);
  virtual void SnapSizing(plat::ui::win::UINT side, plat::ui::Rect* rect);
  virtual void EnforceMinimumCellSize(plat::ui::win::UINT side, plat::ui::Rect* rect, int columns,
                                      int rows);
  virtual plat::ui::win::HICON GetCaptionIcon() { return nullptr; }
  virtual void DrawCaptionIcon(plat::ui::Dc* dc, const plat::ui::Rect& rect);
  virtual int GetCaptionContentLeft() { return m_captionContentLeft; }
  virtual void RedrawCaption();
  virtual bool IsFrameless() { return false; }
  virtual void RefreshFrame();
  virtual void PaintNonClient();
  virtual plat::ui::Rect* AdjustConstrainedRect(plat::ui::Rect* out, int left, int top, int right,
                                                int bottom);
  virtual void ToggleMaximise();
  virtual void MaximiseOwn();
  virtual void RestoreOwn();

  // ---- monitors and the workspace
  void KeepOnMonitor(plat::ui::win::HMONITOR monitor);
  bool ConstrainToMonitor(plat::ui::Rect* rect, plat::ui::win::HMONITOR monitor);
  void MoveFrameClearOfTitleBars(plat::ui::Rect rect);
  void GetWorkspaceRect(plat::ui::Rect* rect);
  void GetWorkspaceClientRect(plat::ui::Rect* rect);
  void AdjustRectToMonitor(plat::ui::Rect* rect, plat::ui::win::HMONITOR monitor);
  void GetMonitorClientRect(plat::ui::Rect* rect, plat::ui::win::HMONITOR monitor);
  int GetMonitorIndex();
  void GetMonitorRectInWorkspace(plat::ui::Rect* rect, int monitorIndex);

  // ---- state
  bool IsMaximisedOwn() const { return m_bMaximised; }
  void SetMaximisedOwn(bool on) { m_bMaximised = on; }
  plat::ui::Rect GetRestoreRect() const { return m_restoreRect; }
  void SetRestoreRect(const plat::ui::Rect& rect) { m_restoreRect = rect; }
  // The frame whose client area is the workspace (null: the application's main window).
  void SetOwnerFrame(plat::ui::Window* owner) { m_pOwnerFrame = owner; }
  plat::ui::Window* GetOwnerFrame() const { return m_pOwnerFrame; }
  // An outside application's window is embedded: descendants hear of position changes.
  void SetNotifyPositionChanges(bool on) { m_bNotifyPositionChanges = on; }
  void SetMovable(bool movable) { m_bMovable = movable; }
  bool IsMovable() const { return m_bMovable; }
  bool IsSnapped() const { return m_bSnapped; }
  // The system menu's SC_CLOSE item: enabled, or greyed.
  void EnableCloseCommand(bool enable);
  bool IsCloseEnabled() const { return m_bCloseEnabled; }

  // ---- caption
  plat::ui::Rect GetCaptionElementScreenRect(int element);
  void SetCaptionLayout(const plat::ui::Rect (&elements)[10]);
  void SetWorkflowArea(const plat::ui::Rect& rect) { m_captionState.workflowArea = rect; }
  const SCaptionState& GetCaptionState() const { return m_captionState; }
  bool IsCaptionActive() const;
  CCaptionPainter* GetCaptionPainter() const { return m_pCaptionPainter.get(); }
  void PrepareOwnMaximise();
  void GetViewScreenRect(plat::ui::Rect* rect);
  void SetPressedButtonFromHit(plat::ui::win::UINT hit);

  // ---- caption-painter callbacks
  plat::ui::win::UINT GetCaptionFlags() override;
  plat::ui::win::UINT GetMinButtonState() override;
  plat::ui::win::UINT GetMaxButtonState() override;
  plat::ui::win::UINT GetCloseButtonState() override;
  plat::ui::win::HFONT GetCaptionFont() override;
  bool PaintClassic(const CaptionPaintContext& pc) override;
  bool PaintThemed(const CaptionPaintContext& pc, HTHEME theme) override;

  // ---- framework
  plat::ui::win::BOOL PreCreateWindow(plat::ui::win::CREATESTRUCT& cs) override;
  // Loads the frame hidden and without a thick frame, under the context's current frame.
  plat::ui::win::BOOL LoadFrame(plat::ui::win::UINT nIDResource,
                                DWORD style = plat::ui::win::WS_CHILD |
                                              plat::ui::win::WS_OVERLAPPEDWINDOW |
                                              plat::ui::win::FWS_ADDTOTITLE,
                                plat::ui::Window* parent = nullptr,
                                plat::ui::CreateContext* context = nullptr) override;
  plat::ui::win::BOOL DestroyWindow() override;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  bool IsDestroying() const { return m_bDestroying; }

  // The minimised-frame slots of the workspaces (each {frame, used, rectangle in MDI-client
  // coordinates}); the list only grows.
  struct SMinimisedSlot {
    plat::ui::Hwnd frame = nullptr;
    bool used = false;
    plat::ui::Rect rect;
  };
  static std::vector<SMinimisedSlot>& MinimisedSlots();

 protected:
  using LRESULT = plat::ui::win::LRESULT;
  using WPARAM = plat::ui::win::WPARAM;
  using LPARAM = plat::ui::win::LPARAM;
  LRESULT OnCreateMsg(WPARAM, LPARAM);
  LRESULT OnDestroyMsg(WPARAM, LPARAM);
  LRESULT OnSizeMsg(WPARAM, LPARAM);
  LRESULT OnSizingMsg(WPARAM, LPARAM);
  LRESULT OnMovingMsg(WPARAM, LPARAM);
  LRESULT OnWindowPosChangingMsg(WPARAM, LPARAM);
  LRESULT OnWindowPosChangedMsg(WPARAM, LPARAM);
  LRESULT OnEnterSizeMoveMsg(WPARAM, LPARAM);
  LRESULT OnExitSizeMoveMsg(WPARAM, LPARAM);
  LRESULT OnShowWindowMsg(WPARAM, LPARAM);
  LRESULT OnSysCommandMsg(WPARAM, LPARAM);
  LRESULT OnMdiActivateMsg2(WPARAM, LPARAM);
  LRESULT OnMouseActivateMsg(WPARAM, LPARAM);
  LRESULT OnNcActivateMsg(WPARAM, LPARAM);
  LRESULT OnNcCalcSizeMsg(WPARAM, LPARAM);
  LRESULT OnNcHitTestMsg(WPARAM, LPARAM);
  LRESULT OnNcPaintMsg(WPARAM, LPARAM);
  LRESULT OnNcLButtonDownMsg(WPARAM, LPARAM);
  LRESULT OnNcLButtonUpMsg(WPARAM, LPARAM);
  LRESULT OnNcMouseMoveMsg(WPARAM, LPARAM);
  LRESULT OnNcMouseLeaveMsg(WPARAM, LPARAM);
  LRESULT OnTimerMsg(WPARAM, LPARAM);
  LRESULT OnSetCursorMsg(WPARAM, LPARAM);
  LRESULT OnSetIconMsg(WPARAM, LPARAM);
  LRESULT OnSetTextMsg(WPARAM, LPARAM);
  LRESULT OnSysColorChangeMsg(WPARAM, LPARAM);
  LRESULT OnMenuLoopMsg(WPARAM, LPARAM);
  LRESULT OnStyleChangedMsg(WPARAM, LPARAM);
  LRESULT OnContextMenuMsg(WPARAM, LPARAM);
  LRESULT OnCaptionPainterMsg(WPARAM, LPARAM);

  // The image view of the frame (the active view when it has the face), or null.
  IFrameImageView* GetImageView();
  void BeginMoveSize();
  void EndMoveSize(bool useStartMonitor, bool force);
  // Runs the default handling with WS_CAPTION, WS_MINIMIZEBOX and WS_MAXIMIZEBOX removed.
  LRESULT DefaultWithoutCaption(plat::ui::win::UINT message, WPARAM wParam, LPARAM lParam);
  void TakeMinimisedSlot();
  // The caption band (window coordinates) and its painting into a window DC.
  void PaintCaption(plat::ui::Dc* dc, bool active);

  plat::ui::Window* m_pOwnerFrame = nullptr;
  bool m_bMaximised = false;
  plat::ui::Rect m_restoreRect;
  plat::ui::win::HMONITOR m_moveStartMonitor = nullptr;
  std::unique_ptr<CCaptionPainter> m_pCaptionPainter;
  bool m_bDestroying = false;
  bool m_bMovable = true;
  bool m_bSnapped = false;
  bool m_bCloseEnabled = true;
  SCaptionState m_captionState;
  bool m_bCaptionLayoutKnown = false;
  int m_captionContentLeft = 0;
  bool m_bNotifyPositionChanges = false;
  bool m_bMouseLeaveTracked = false;
  bool m_bActive = false;
};
