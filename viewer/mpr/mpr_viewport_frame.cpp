/*
 * Builds the window tree of a workspace and keeps its layout: the frame holds the bar and the
 * splitter, and the splitter holds the four views. Size changes and bar switches end in
 * RecalcLayout, which places the bar, gives the splitter the rest and refreshes the views. The
 * view pointers are borrowed from windows that delete their own objects, so they are cleared when
 * the frame's window goes.
 */
#include "viewer/mpr/mpr_viewport_frame.h"

#include <cstdint>

#include "platform/ui/window.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

CMprViewportFrame::CMprViewportFrame(IMprWorkspaceHost& host) : CMprPaletteImpl(host) {}

// The background build is stopped before the window goes. Destroying the window here, while this
// class's WindowProc still applies, lets WM_DESTROY clear the view pointers.
CMprViewportFrame::~CMprViewportFrame() {
  if (GetCube()) {
    GetCube()->CancelBuild();
    GetCube()->WaitForBuild();
  }
  if (m_hWnd) DestroyWindow();
}

bool CMprViewportFrame::Create(ui::Hwnd parent, const ui::Rect& rect, int barHeight) {
  if (!CreateEx(0, ui::RegisterWndClass(win::CS_DBLCLKS), L"MPR", win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPCHILDREN,
                rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, parent, nullptr))
    return false;
  // The input tool bar, docked at the bottom.
  m_barHeight = barHeight > 0 ? barHeight : 0;
  m_barValues = std::make_unique<CMprInputToolBar>(this);
  m_bar = std::make_unique<ui::Window>();
  if (!m_bar->CreateEx(0, ui::RegisterWndClass(0), L"MPR 3D Toolbar", win::WS_CHILD, 0, 0, 0, 0, m_hWnd, nullptr))
    return false;
  m_splitter = std::make_unique<CMprSplitter>(GetSplitter());
  if (!m_splitter->Create(this, win::WS_CHILD | win::WS_VISIBLE, 0xE900)) return false;
  ShowBar(true);
  // The first layout gives the splitter its size, and with it the pane rectangles that the views
  // are created with; the second one follows when the views are in their panes.
  RecalcLayout();
  for (int i = 0; i < 4; ++i) {
    auto* view = new CMprView(i, this);
    if (!view->Create(nullptr, L"MPR view", win::WS_CHILD | win::WS_VISIBLE, GetSplitter().panes[i], m_splitter.get(),
                      win::UINT(1 + i))) {
      // Without a window nothing else would delete the view, and its slot stays null.
      delete view;
      continue;
    }
    view->OnInitialUpdate();
    m_views[i] = view;
    m_splitter->SetPaneOfView(i, view);
  }
  RecalcLayout();
  return true;
}

void CMprViewportFrame::ShowBar(bool show) {
  if (!m_bar || !ui::IsWindow(m_bar->m_hWnd)) return;
  // Hiding is not refused, only showing. WM_COMMAND therefore flips the user's flag before it
  // calls here.
  if (show && (m_barUserHidden || !CanShowBar())) return;
  m_barShown = show;
  ui::ShowWindow(m_bar->m_hWnd, show ? win::SW_SHOWNA : win::SW_HIDE);
  RecalcLayout();
}

void CMprViewportFrame::RecalcLayout() {
  if (!m_hWnd) return;
  ui::Rect client{};
  ui::GetClientRect(m_hWnd, &client);
  // With a client height of 700 and a bar of 60 the splitter gets 640. A client only 40 high gives
  // it all to the bar and 0 to the splitter.
  const int bar = m_barShown ? std::min(m_barHeight, client.bottom) : 0;
  if (m_bar && ui::IsWindow(m_bar->m_hWnd) && m_barShown)
    ui::MoveWindow(m_bar->m_hWnd, 0, client.bottom - bar, client.right, bar, win::TRUE);
  if (m_splitter && ui::IsWindow(m_splitter->m_hWnd)) {
    ui::MoveWindow(m_splitter->m_hWnd, 0, 0, client.right, client.bottom - bar, win::TRUE);
    m_splitter->Layout();
  }
  for (CMprView* view : m_views)
    if (view && ui::IsWindow(view->m_hWnd)) view->Refresh();
}

bool CMprViewportFrame::ToggleExpanded(const ui::Rect& mdiClientArea) {
  if (!m_splitter) return false;
  const bool expanded = m_splitter->ToggleExpanded(mdiClientArea);
  // The frame places the panes itself.
  for (int i = 0; i < 4; ++i) {
    CMprView* view = m_views[i];
    if (!view || !ui::IsWindow(view->m_hWnd)) continue;
    // Pane and view numbers coincide, as PaneOfView maps 0 to 3 onto themselves. A view whose pane
    // is empty keeps its place.
    const ui::Rect r = m_splitter->GetPaneRect(i);
    if (r.right > r.left && r.bottom > r.top)
      ui::MoveWindow(view->m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, win::TRUE);
  }
  return expanded;
}

win::LRESULT CMprViewportFrame::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  switch (message) {
    case win::WM_ERASEBKGND:
      // Reporting the background as erased avoids a flash before the child windows paint.
      return 1;
    case win::WM_SIZE: {
      const win::LRESULT result = ui::Window::WindowProc(message, wParam, lParam);
      RecalcLayout();
      return result;
    }
    case win::WM_COMMAND:
      if ((wParam & 0xFFFF) == kCmdToolBar) {
        m_barUserHidden = !m_barUserHidden;
        ShowBar(!m_barUserHidden);
        return 0;
      }
      break;
    case win::WM_DESTROY:
      for (CMprView*& view : m_views) view = nullptr;
      break;
    default:
      break;
  }
  return ui::Window::WindowProc(message, wParam, lParam);
}
