// CZorControlBar: the base of the viewer's dockable panes. It keeps the application layout
// still while a pane is docked, floated, shown, hidden, resized or switched to auto-hide:
// before the operation it locks the main frame's window updates and begins a layout snapshot,
// afterwards it unlocks and ends it, restoring the studies' layout when the operation changed
// it. Nested docking and resizing thaw once, at the outermost end. Double-click docking of a
// floating pane is refused.
#pragma once

#include <memory>

#include "platform/ui/framework/docking.h"
#include "viewer/ui/layout_snapshot.h"

class CZorControlBar : public plat::ui::DockablePane {
 public:
  CZorControlBar();
  ~CZorControlBar() override;

  virtual void BeginDockFreeze();
  virtual void BeginResizeFreeze();
  virtual bool BeginLayoutFreeze();
  virtual void EndLayoutFreezeRestore();
  virtual void EndLayoutFreeze();
  virtual plat::ui::Rect GetFloatingRect() const { return m_rcFloating; }
  virtual void FreezeLayout() { BeginLayoutFreeze(); }
  virtual void ThawLayout() { EndLayoutFreezeRestore(); }
  // The ends of a resize-type and of a dock-type operation.
  virtual void OnEndResize();
  virtual void OnEndDock();

  void SetFloatingRect(const plat::ui::Rect* rect) {
    if (rect) m_rcFloating = *rect;
  }
  void SetFreezeSuspended(bool on) { m_bSuspend = on; }
  void SetDockingRefused(bool on) { m_bDockingRefused = on; }
  void SetPaneIcon(plat::ui::win::HICON icon);

  plat::ui::win::BOOL Create(const wchar_t* caption, plat::ui::Window* parent,
                             const plat::ui::Rect& rect, plat::ui::win::BOOL gripper,
                             plat::ui::win::UINT id,
                             DWORD style = plat::ui::win::WS_CHILD | plat::ui::win::WS_VISIBLE |
                                           plat::ui::win::WS_CLIPSIBLINGS |
                                           plat::ui::win::WS_CLIPCHILDREN | plat::ui::win::CBRS_LEFT |
                                           plat::ui::win::CBRS_HIDE_INPLACE,
                             DWORD tabbedStyle = 0,
                             DWORD controlBarStyle = plat::ui::win::AFX_DEFAULT_DOCKING_PANE_STYLE,
                             plat::ui::CreateContext* context = nullptr) override;
  plat::ui::win::BOOL DockPane(plat::ui::BasePane* bar, const plat::ui::Rect* rect,
                               plat::ui::win::AFX_DOCK_METHOD method) override;
  plat::ui::win::BOOL DockToFrameWindow(DWORD alignment, const plat::ui::Rect* rect = nullptr,
                                        DWORD flags = 0, plat::ui::BasePane* relative = nullptr,
                                        int relativeIndex = -1,
                                        plat::ui::win::BOOL outerEdge = plat::ui::win::FALSE) override;
  plat::ui::win::BOOL OnBeforeFloat(plat::ui::Rect& rect, plat::ui::win::AFX_DOCK_METHOD method) override;
  void OnAfterFloat() override;
  void SetAutoHideMode(plat::ui::win::BOOL mode, DWORD alignment,
                       plat::ui::AutoHideBar* current = nullptr,
                       plat::ui::win::BOOL useTimer = plat::ui::win::TRUE) override;
  void OnPressCloseButton() override;
  void ShowPane(plat::ui::win::BOOL show, plat::ui::win::BOOL delay, plat::ui::win::BOOL activate) override;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

  bool RestoreFlag() const { return m_bRestore; }

 private:
  plat::ui::Rect m_rcFloating{0, 0, 200, 200};
  bool m_bRestore = false;
  std::unique_ptr<ILayoutSnapshot> m_snapshot;
  bool m_bAutoHideChanging = false;
  bool m_bDocking = false;
  bool m_bSuspend = false;
  int m_nResize = 0;
  int m_nDock = 0;
  plat::ui::Size m_size{200, 200};
  bool m_bDockingRefused = false;
  plat::ui::win::HICON m_hIcon = nullptr;
};
