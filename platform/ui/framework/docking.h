// Docking: the docking manager of a frame with its four dock bars (ids 59419-59422), dockable
// panes docked at the frame's edges, floating in a pane frame or auto-hidden behind a bar of
// buttons, and the virtuals a program overrides around those operations. No animation: an
// auto-hidden pane slides in its m_nSlideSteps steps in one go.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/framework/bars.h"

namespace plat::ui {

class AutoHideBar;
class PaneFrameWnd;
class DockablePane;

namespace win {
inline constexpr DWORD AFX_DEFAULT_DOCKING_PANE_STYLE =
    AFX_CBRS_FLOAT | AFX_CBRS_CLOSE | AFX_CBRS_RESIZE | AFX_CBRS_AUTOHIDE;
}  // namespace win

// A dock bar: the strip along one edge of the frame holding toolbars (and the menu bar) in
// rows; rows are added inwards, panes in a row end to end in docking order.
class DockSite : public BasePane {
  UI_DECLARE_DYNCREATE(DockSite)
 public:
  virtual win::BOOL Create(FrameWnd* frame, DWORD alignment, win::UINT nID);
  virtual void DockPane(BasePane* pane, const Rect* lpRect = nullptr);
  virtual win::BOOL RemovePane(BasePane* pane);
  win::BOOL IsEmpty() const { return m_rows.empty(); }
  const std::vector<std::vector<BasePane*>>& Rows() const { return m_rows; }
  Size CalcFixedLayout(win::BOOL bStretch, win::BOOL bHorz) override;
  virtual void AdjustLayout();
  // A docked pane given an offset along the bar lies at least that far from the bar's start
  // (bars before it may push it on); docking it again forgets the offset.
  void SetPaneOffset(BasePane* pane, int offset);
  int GetPaneOffset(BasePane* pane) const;

 private:
  std::vector<std::vector<BasePane*>> m_rows;
  std::map<BasePane*, int> m_offsets;  // panes placed along the bar
};

class DockablePane : public Pane {
  UI_DECLARE_DYNCREATE(DockablePane)
  UI_DECLARE_MESSAGE_MAP()
 public:
  DockablePane();
  ~DockablePane() override;

  // An empty rectangle gives 200 x 200; the pane docks at the CBRS_ALIGN edge of its style.
  virtual win::BOOL Create(const wchar_t* lpszCaption, Window* pParentWnd, const Rect& rect,
                           win::BOOL bHasGripper, win::UINT nID,
                           DWORD dwStyle = win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPSIBLINGS |
                                           win::WS_CLIPCHILDREN | win::CBRS_LEFT |
                                           win::CBRS_HIDE_INPLACE,
                           DWORD dwTabbedStyle = 0,
                           DWORD dwControlBarStyle = win::AFX_DEFAULT_DOCKING_PANE_STYLE,
                           CreateContext* pContext = nullptr);

  // Docks at the edge it was docked at last (or its style's); pDockBar, when a dock bar of
  // the frame, names the edge.
  win::BOOL DockPane(BasePane* pDockBar, const Rect* lpRect, win::AFX_DOCK_METHOD method) override;
  virtual win::BOOL DockToFrameWindow(DWORD dwAlignment, const Rect* lpRect = nullptr,
                                      DWORD dwDockFlags = 0, BasePane* pRelativeBar = nullptr,
                                      int nRelativeIndex = -1, win::BOOL bOuterEdge = win::FALSE);
  // Floats in a pane frame at the rectangle (screen coordinates).
  virtual win::BOOL FloatPane(const Rect& rectFloat,
                              win::AFX_DOCK_METHOD dockMethod = win::DM_UNKNOWN, bool bShow = true);
  // Called before floating (false: stay), after floating, before and after docking.
  virtual win::BOOL OnBeforeFloat(Rect& rectFloat, win::AFX_DOCK_METHOD dockMethod);
  virtual void OnAfterFloat();
  virtual win::BOOL OnBeforeDock(BasePane** ppDockBar, const Rect* lpRect,
                                 win::AFX_DOCK_METHOD dockMethod);
  virtual void OnAfterDock(BasePane* pBar, const Rect* lpRect, win::AFX_DOCK_METHOD dockMethod);
  // Auto-hide: bMode on moves the pane behind a button of the auto-hide bar at the edge.
  virtual void SetAutoHideMode(win::BOOL bMode, DWORD dwAlignment,
                               AutoHideBar* pCurrAutoHideBar = nullptr,
                               win::BOOL bUseTimer = win::TRUE);
  // Leaves auto-hide mode: the pane docks again at its auto-hide edge.
  virtual void UnSetAutoHideMode(DockablePane* pFirstBarInGroup);
  // Shows or hides an auto-hidden pane over the client, in m_nSlideSteps steps.
  virtual void Slide(win::BOOL bSlideOut, win::BOOL bUseTimer = win::TRUE);
  win::BOOL IsSlidOut() const { return m_bSlidOut; }
  // The caption's close button: hides the pane.
  virtual void OnPressCloseButton();
  void ShowPane(win::BOOL bShow, win::BOOL bDelay, win::BOOL bActivate) override;

  win::BOOL IsDocked() const override;
  win::BOOL IsFloating() const override { return m_pMiniFrame != nullptr; }
  win::BOOL IsAutoHideMode() const override { return m_pAutoHideBar != nullptr; }
  virtual win::AFX_DOCK_TYPE GetDockingMode() const { return m_dockMode; }
  void SetDockingMode(win::AFX_DOCK_TYPE mode) { m_dockMode = mode; }
  PaneFrameWnd* GetParentMiniFrame() const { return m_pMiniFrame; }
  AutoHideBar* GetAutoHideBar() const { return m_pAutoHideBar; }
  DWORD GetAutoHideAlignment() const { return m_dwAutoHideAlign; }
  void SetMiniFrameRTC(const RuntimeClass* rtc) { m_pMiniFrameRTC = rtc; }
  const Rect& GetRecentFloatRect() const { return m_rectRecentFloat; }
  DWORD GetRecentDockAlignment() const { return m_dwRecentAlign; }
  int GetCaptionHeight() const;
  virtual win::BOOL HasCaption() const { return !IsFloating(); }
  // Draws the caption (window coordinates of the pane) and its buttons.
  virtual void DrawCaption(Dc* pDC, Rect rectCaption);
  const std::vector<std::unique_ptr<CaptionButton>>& CaptionButtons() const { return m_arrButtons; }

  // Steps of the auto-hide slide (process-wide).
  static int m_nSlideSteps;
  // The docked pane's size across its edge (width for left/right, height for top/bottom); a
  // resize of the docked pane other than by the layout sets it.
  Size m_sizeDocked{200, 200};

 protected:
  void OnNcCalcSize(win::BOOL calcValid, win::NCCALCSIZE_PARAMS* params);
  void OnNcPaint();
  win::LRESULT OnNcHitTest(Point screen);
  void OnNcLButtonDown(win::UINT hit, Point screen);
  void OnNcLButtonUp(win::UINT hit, Point screen);
  void OnNcLButtonDblClk(win::UINT hit, Point screen);
  void OnNcMouseMove(win::UINT hit, Point screen);
  void OnMouseMove(win::UINT flags, Point point);
  void OnSize(win::UINT type, int cx, int cy);
  void OnDestroy();
  void PlaceCaptionButtons();
  Rect CaptionRect() const;  // window coordinates

  std::vector<std::unique_ptr<CaptionButton>> m_arrButtons;
  const RuntimeClass* m_pMiniFrameRTC = nullptr;
  PaneFrameWnd* m_pMiniFrame = nullptr;
  AutoHideBar* m_pAutoHideBar = nullptr;
  DWORD m_dwAutoHideAlign = 0;
  DWORD m_dwRecentAlign = win::CBRS_ALIGN_LEFT;
  Rect m_rectRecentFloat;
  win::AFX_DOCK_TYPE m_dockMode = win::DT_STANDARD;
  win::BOOL m_bSlidOut = win::FALSE;
  win::UINT m_nPressedHit = 0;
  int m_nSlidePos = 0;  // the last slide's steps taken (for tests and hooks)
  friend class DockingManager;
  friend class PaneFrameWnd;
  friend class AutoHideBar;

 public:
  int GetLastSlideSteps() const { return m_nSlidePos; }
};

// A dockable pane whose client is a dialog template's window (WS_CHILD) with its controls.
class PaneDialog : public DockablePane {
  UI_DECLARE_DYNCREATE(PaneDialog)
 public:
  virtual win::BOOL Create(const wchar_t* lpszWindowName, Window* pParentWnd, win::BOOL bHasGripper,
                           win::UINT nIDTemplate, win::UINT nStyle, win::UINT nID,
                           DWORD dwControlBarStyle = win::AFX_DEFAULT_DOCKING_PANE_STYLE);
  virtual win::BOOL Create(const wchar_t* lpszWindowName, Window* pParentWnd, win::BOOL bHasGripper,
                           const wchar_t* lpszTemplateName, win::UINT nStyle, win::UINT nID,
                           DWORD dwControlBarStyle = win::AFX_DEFAULT_DOCKING_PANE_STYLE);
  using DockablePane::Create;
  // The pane dialog's part of WM_INITDIALOG (derived bars call it from their handler).
  win::LRESULT HandleInitDialog(win::WPARAM wParam, win::LPARAM lParam);
  // Controls take the update-command UI of their ids through the frame.
  void OnUpdateCmdUI(FrameWnd* pTarget, win::BOOL bDisableIfNoHndler) override;
  Size m_sizeDialog;  // the template's size in pixels
};

// The floating frame of a pane: a tool window owned by the main frame holding the pane as its
// client, with caption buttons.
class PaneFrameWnd : public Window {
  UI_DECLARE_DYNCREATE(PaneFrameWnd)
  UI_DECLARE_MESSAGE_MAP()
 public:
  PaneFrameWnd();
  ~PaneFrameWnd() override;

  virtual win::BOOL Create(const wchar_t* lpszWindowName, DWORD dwStyle, const Rect& rect,
                           Window* pParentWnd, CreateContext* pContext = nullptr);
  // Puts the pane into the frame (its client area).
  virtual void AddPane(BasePane* pane);
  virtual void RemovePane(BasePane* pane);
  BasePane* GetPane() const;
  // Docks the frame's pane back (double-click on the caption); the pane, or null.
  virtual BasePane* DockPane(win::BOOL& bWasDocked);

  void AddButton(win::UINT nHit);
  void RemoveButton(win::UINT nHit);
  CaptionButton* FindButton(win::UINT nHit) const;
  CaptionButton* FindButton(Point screen) const;
  std::vector<CaptionButton*> m_lstCaptionButtons;  // owned
  // Draws the caption and the buttons into a window DC (window coordinates).
  virtual void DrawCaption(Dc* pDC, Rect rectCaption);
  virtual void UpdateCaptionButtons();
  win::BOOL PreCreateWindow(win::CREATESTRUCT& cs) override;
  void PostNcDestroy() override;  // deletes this

  Hwnd m_hEmbeddedBar = nullptr;
  static int m_nCaptionButtonMargin;

 protected:
  void OnSize(win::UINT type, int cx, int cy);
  void OnClose();
  void OnNcPaint();
  win::BOOL OnNcActivate(win::BOOL bActive);
  void OnNcLButtonDblClk(win::UINT hit, Point screen);
  void OnDestroy();
  win::LRESULT OnDestroySelf(win::WPARAM, win::LPARAM);
};

// The strip of buttons of the auto-hidden panes at one edge.
class AutoHideBar : public Pane {
  UI_DECLARE_DYNCREATE(AutoHideBar)
  UI_DECLARE_MESSAGE_MAP()
 public:
  virtual win::BOOL Create(FrameWnd* frame, DWORD alignment);
  void AddPane(DockablePane* pane);
  void RemovePane(DockablePane* pane);
  const std::vector<DockablePane*>& Panes() const { return m_panes; }
  win::BOOL IsEmpty() const { return m_panes.empty(); }
  // The buttons' rectangles (client coordinates), one per pane.
  std::vector<Rect> ButtonRects() const;
  Size CalcFixedLayout(win::BOOL bStretch, win::BOOL bHorz) override;
  void DoPaint(Dc* pDC) override;
  static constexpr int kBarSize = 22;
  static constexpr int kButtonMargin = 6;

 protected:
  void OnLButtonDown(win::UINT flags, Point point);
  std::vector<DockablePane*> m_panes;
};

class DockingManager : public Object {
 public:
  DockingManager();
  ~DockingManager() override;

  win::BOOL Create(FrameWnd* frame);
  FrameWnd* GetDockSiteFrameWnd() const { return m_pParentWnd; }
  // Makes the dock bars of the CBRS_ALIGN_ edges.
  win::BOOL EnableDocking(DWORD dwStyle);
  win::BOOL EnableAutoHidePanes(DWORD dwStyle);
  DWORD GetEnabledAutoHideAlignment() const { return m_dwEnabledSlideBars; }
  // Panes placed at the frame's edge outside the dock bars (the status bar, fixed bars).
  win::BOOL AddPane(BasePane* pane, win::BOOL bTail = win::TRUE);
  // Toolbars go into the dock bar (its id, else the pane's alignment); dockable panes dock at
  // the frame's edge.
  void DockPane(BasePane* pane, win::UINT nDockBarID = 0, const Rect* lpRect = nullptr);
  win::BOOL DockPaneToFrame(DockablePane* pane, DWORD dwAlignment, win::BOOL bOuterEdge);
  win::BOOL FloatPane(DockablePane* pane, const Rect& rectFloat);
  win::BOOL SetAutoHide(DockablePane* pane, DWORD dwAlignment, win::BOOL bMode);
  void RemovePaneFromDockManager(BasePane* pane);
  BasePane* FindPaneByID(win::UINT uID, win::BOOL bSearchMiniFrames = win::TRUE) const;
  void GetPaneList(std::vector<BasePane*>& list, win::BOOL bIncludeAutohide = win::TRUE) const;
  DockSite* GetDockSite(win::UINT nID) const;
  DockSite* FindDockSite(DWORD dwAlignment) const;
  AutoHideBar* GetAutoHideBar(DWORD dwAlignment, bool create);
  // Docked panes in docking order (outermost first).
  const std::vector<DockablePane*>& DockedPanes() const { return m_docked; }
  const std::vector<PaneFrameWnd*>& MiniFrames() const { return m_miniFrames; }
  DockablePane* GetSlidOutPane() const { return m_pSlidOut; }

  // Takes each managed window's part of *rect (the frame's client) and leaves the rest.
  virtual void AdjustDockingLayout(Rect* rect);
  void PlaceSlidingPanes(const Rect& client);
  win::BOOL IsManaged(Hwnd hwnd) const;
  void RecalcLayout();

 private:
  friend class DockablePane;
  friend class PaneFrameWnd;
  void ForgetMiniFrame(PaneFrameWnd* frame);
  FrameWnd* m_pParentWnd = nullptr;
  DWORD m_dwEnabledDockBars = 0;
  DWORD m_dwEnabledSlideBars = 0;
  std::vector<DockSite*> m_sites;
  std::vector<BasePane*> m_added;
  std::vector<DockablePane*> m_docked;
  std::vector<AutoHideBar*> m_autoHideBars;
  std::vector<PaneFrameWnd*> m_miniFrames;
  DockablePane* m_pSlidOut = nullptr;
  Rect m_rectClient;      // what was left for the view in the last layout
  bool placing_ = false;  // in AdjustDockingLayout / PlaceSlidingPanes
};

}  // namespace plat::ui
