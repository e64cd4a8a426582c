/*
 * Handles the window messages and the docking of a floating pane frame. WindowProc adds the close
 * button on creation, draws the frame and caption itself, and on WM_SIZE asks for a new window
 * region through UpdateWindowRegion. Painting and regions go through the visual manager when there
 * is one. DockPane wraps the platform's docking in one layout freeze when the pane is a
 * CZorControlBar.
 */
#include "viewer/ui/pane_frame.h"

#include "platform/ui/framework/visual.h"
#include "viewer/ui/control_bar.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/visual_manager.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

UI_IMPLEMENT_DYNCREATE(CZorPaneFrameWnd, PaneFrameWnd)

ui::BasePane* CZorPaneFrameWnd::DockPane(w::BOOL& wasDocked) {
  auto* bar = dynamic_cast<CZorControlBar*>(GetPane());
  if (!bar) return ui::PaneFrameWnd::DockPane(wasDocked);
  // The freeze has to begin before suspension and end after it is lifted, since a suspended bar
  // ignores its own freeze calls.
  bar->BeginLayoutFreeze();
  // The bar's own freezes do nothing while the platform docks it.
  bar->SetFreezeSuspended(true);
  ui::BasePane* docked = ui::PaneFrameWnd::DockPane(wasDocked);
  bar->SetFreezeSuspended(false);
  if (wasDocked)
    bar->EndLayoutFreezeRestore();
  else
    bar->EndLayoutFreeze();
  return docked;
}

void CZorPaneFrameWnd::UpdateWindowRegion(const w::WINDOWPOS& pos) {
  // A pure move needs no new region, so it returns early unless SWP_FRAMECHANGED is set.
  // m_bInRegion stops a size message raised while the region is being set from starting the work
  // again.
  if (m_bInRegion || ((pos.flags & w::SWP_NOSIZE) && !(pos.flags & w::SWP_FRAMECHANGED))) return;
  m_bInRegion = true;
  if (ui::VisualManager* vm = ui::VisualManager::GetInstance())
    vm->OnSetWindowRegion(this, ui::Size{pos.cx, pos.cy});
  m_bInRegion = false;
}

w::LRESULT CZorPaneFrameWnd::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  switch (m) {
    case w::WM_CREATE: {
      const w::LRESULT r = ui::PaneFrameWnd::WindowProc(m, wp, lp);
      if (r == -1) return -1;
      if (!FindButton(w::HTCLOSE)) AddButton(w::HTCLOSE);
      if (ui::CaptionButton* close = FindButton(w::HTCLOSE)) close->m_bEnabled = w::TRUE;
      return 0;
    }
    case w::WM_SHOWWINDOW:
      // Goes straight to the default procedure, so PaneFrameWnd's own handling of showing and
      // hiding does not run.
      return ui::Window::DefWindowProc(m, wp, lp);
    case w::WM_ACTIVATE:
      if (ui::VisualManager* vm = ui::VisualManager::GetInstance())
        vm->OnNcActivate(this, w::LOWORD(wp) != w::WA_INACTIVE);
      break;
    case w::WM_NCPAINT: {
      const Rect r = ctlpaint::WindowRect0(m_hWnd);
      if (CZorVisualManager* zor = CZorVisualManager::Get())
        zor->NcPaint(this, m_lstCaptionButtons, r, false);
      else if (ui::VisualManager* vm = ui::VisualManager::GetInstance())
        vm->OnNcPaint(this, m_lstCaptionButtons, r);
      const ui::NcLayout layout = ui::GetNcLayout(m_hWnd);
      w::HDC dc = ui::GetWindowDC(m_hWnd);
      ctlpaint::DcRef paint(dc);
      // The caption is drawn after the frame so that it lies on top of it.
      if (!layout.caption.IsEmpty()) DrawCaption(&paint, layout.caption);
      ui::ReleaseDC(m_hWnd, dc);
      return 0;
    }
    case w::WM_SIZE: {
      Rect wr;
      ui::GetWindowRect(m_hWnd, &wr);
      w::WINDOWPOS pos;
      pos.hwnd = m_hWnd;
      pos.x = wr.left;
      pos.y = wr.top;
      pos.cx = wr.Width();
      pos.cy = wr.Height();
      pos.flags = w::SWP_FRAMECHANGED;
      UpdateWindowRegion(pos);
      break;
    }
    default:
      break;
  }
  return ui::PaneFrameWnd::WindowProc(m, wp, lp);
}
