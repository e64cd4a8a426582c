/*
 * Brackets docking, floating, showing, closing and resizing of a pane with a lock on the main
 * frame's drawing and a layout snapshot. The overrides either call the begin and end pair directly
 * or go through the resize and dock counters, which freeze at the first begin and thaw at the last
 * end. The suspend flag is tested at both ends, so it must not change while a freeze is open.
 */
#include "viewer/ui/control_bar.h"

#include "platform/ui/resources.h"
#include "viewer/core/app_visibility.h"
#include "viewer/ui/pane_frame.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

namespace {

// LockWindowUpdate holds one window at a time and null releases it, so begin and end calls have to
// pair up.
void LockMainFrame(bool lock) {
  if (ui::Window* main = ui::GetMainWnd(); main && main->m_hWnd)
    ui::LockWindowUpdate(lock ? main->m_hWnd : nullptr);
}

}  // namespace

CZorControlBar::CZorControlBar() : m_snapshot(MakeLayoutSnapshot(L"CZorControlBar", 2)) {
  ui::DockablePane::m_nSlideSteps = 6;
  SetMiniFrameRTC(UI_RUNTIME_CLASS(CZorPaneFrameWnd));
}

CZorControlBar::~CZorControlBar() {
  if (m_hIcon) ui::DestroyIcon(m_hIcon);
}

// The pane takes ownership of the icon. Passing the same handle again must not destroy it, which
// is why the two are compared.
void CZorControlBar::SetPaneIcon(w::HICON icon) {
  if (m_hIcon && m_hIcon != icon) ui::DestroyIcon(m_hIcon);
  m_hIcon = icon;
  if (m_hWnd) SendMessage(w::WM_SETICON, w::ICON_SMALL, reinterpret_cast<w::LPARAM>(icon));
}

bool CZorControlBar::BeginLayoutFreeze() {
  if (m_bSuspend) return false;
  LockMainFrame(true);
  m_snapshot->Begin();
  return true;
}

void CZorControlBar::EndLayoutFreezeRestore() {
  if (m_bSuspend) return;
  m_snapshot->EndAndRestore();
  LockMainFrame(false);
}

void CZorControlBar::EndLayoutFreeze() {
  if (m_bSuspend) return;
  m_snapshot->End();
  LockMainFrame(false);
}

void CZorControlBar::BeginResizeFreeze() {
  // Two nested begins raise the count to 2 with a single freeze; the first end lowers it to 1 and
  // the second thaws. Docking has its own count.
  if (m_nResize++ == 0) BeginLayoutFreeze();
}

void CZorControlBar::BeginDockFreeze() {
  if (m_nDock++ == 0) BeginLayoutFreeze();
}

void CZorControlBar::OnEndResize() {
  if (m_nResize <= 0) return;
  if (--m_nResize == 0) {
    EndLayoutFreezeRestore();
    m_bRestore = true;
  }
}

void CZorControlBar::OnEndDock() {
  if (m_nDock <= 0) return;
  if (--m_nDock == 0) {
    // m_bRestore starts false, so the first dock-type operation ends without restoring unless a
    // resize-type one has finished before; from then on the layout is restored.
    if (m_bRestore)
      EndLayoutFreezeRestore();
    else
      EndLayoutFreeze();
    m_bRestore = true;
  }
}

w::BOOL CZorControlBar::Create(const wchar_t* caption, ui::Window* parent, const Rect& rect,
                               w::BOOL gripper, w::UINT id, DWORD style, DWORD tabbedStyle,
                               DWORD controlBarStyle, ui::CreateContext* context) {
  // An all-zero rectangle becomes 250 by 250; another empty one, such as {10, 10, 10, 10}, is
  // passed on unchanged.
  const Rect r = rect.IsEmpty() && rect == Rect{} ? Rect{0, 0, 250, 250} : rect;
  return ui::DockablePane::Create(caption, parent, r, gripper, id, style, tabbedStyle,
                                  controlBarStyle, context);
}

w::BOOL CZorControlBar::DockPane(ui::BasePane* bar, const Rect* rect, w::AFX_DOCK_METHOD method) {
  if (method == w::DM_DBL_CLICK && IsFloating()) return w::FALSE;
  m_bDocking = true;
  BeginResizeFreeze();
  const w::BOOL r = ui::DockablePane::DockPane(bar, rect, method);
  OnEndResize();
  m_bDocking = false;
  return r ? w::TRUE : w::FALSE;
}

w::BOOL CZorControlBar::DockToFrameWindow(DWORD alignment, const Rect* rect, DWORD flags,
                                          ui::BasePane* relative, int relativeIndex, w::BOOL outerEdge) {
  if (m_bDockingRefused) return w::FALSE;
  return ui::DockablePane::DockToFrameWindow(alignment, rect, flags, relative, relativeIndex, outerEdge);
}

w::BOOL CZorControlBar::OnBeforeFloat(Rect& rect, w::AFX_DOCK_METHOD method) {
  const w::BOOL ok = ui::DockablePane::OnBeforeFloat(rect, method);
  // Begun only when the base class agrees to float. OnAfterFloat ends it, and OnEndDock ignores an
  // end without a begin.
  if (ok) BeginDockFreeze();
  return ok;
}

void CZorControlBar::OnAfterFloat() {
  ui::DockablePane::OnAfterFloat();
  OnEndDock();
}

void CZorControlBar::SetAutoHideMode(w::BOOL mode, DWORD alignment, ui::AutoHideBar* current,
                                     w::BOOL useTimer) {
  if (mode) m_bAutoHideChanging = true;
  FreezeLayout();
  ui::DockablePane::SetAutoHideMode(mode, alignment, current, useTimer);
  ThawLayout();
  m_bAutoHideChanging = false;
}

void CZorControlBar::OnPressCloseButton() {
  BeginLayoutFreeze();
  ui::DockablePane::OnPressCloseButton();
  EndLayoutFreezeRestore();
}

void CZorControlBar::ShowPane(w::BOOL show, w::BOOL delay, w::BOOL activate) {
  const bool wantShow = show && !IsApplicationHidden();
  const bool visible = m_hWnd && ui::IsWindowVisible(m_hWnd);
  // Computed before the base call, which may change these states, so that begin and end match.
  // Showing a hidden docked pane at once freezes; a delayed call does not.
  const bool freeze = !delay && IsDocked() && visible != wantShow;
  if (freeze) BeginLayoutFreeze();
  ui::DockablePane::ShowPane(show, delay, activate);
  if (freeze) EndLayoutFreezeRestore();
}

w::LRESULT CZorControlBar::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  if (m == w::WM_SIZE && IsDocked() && !IsAutoHideMode() && ui::IsWindowVisible(m_hWnd)) {
    BeginLayoutFreeze();
    const w::LRESULT r = ui::DockablePane::WindowProc(m, wp, lp);
    EndLayoutFreezeRestore();
    return r;
  }
  return ui::DockablePane::WindowProc(m, wp, lp);
}
