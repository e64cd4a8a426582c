/*
 * Runs the MPR window: a top-level window whose client area is a splitter with four view panes, on
 * top of the workspace base that owns the documents. A size change goes through RelayoutPanes to
 * the splitter and on to the views, while panes without a view window are composed and drawn by
 * Paint. A mouse drag pages the document under the pointer in draft state and rebuilds the Target
 * at the end. A MIP build takes two steps: the preview is painted first, then a posted message
 * starts the build, and another message reports its end.
 */
#include "viewer/mpr/mpr_palette.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/gdi.h"
#include "platform/ui/monitors.h"
#include "platform/ui/window.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

// Gives the largest centred rectangle of ratio aw:ah, or the area itself when a size is not
// positive. For 4:3 in 1000 × 1000, 3 × 1000 is below 4 × 1000, so the width limits: the height
// becomes 750, from 125 to 875. The products are 64-bit so that large sizes cannot overflow.
ui::Rect FitAspectInArea(const ui::Rect& area, int aw, int ah) {
  const int w = area.right - area.left, h = area.bottom - area.top;
  if (aw <= 0 || ah <= 0 || w <= 0 || h <= 0) return area;
  ui::Rect r = area;
  if (std::int64_t(ah) * w < std::int64_t(aw) * h) {
    const int height = int(std::int64_t(w) * ah / aw);
    r.top = area.top + (h - height) / 2;
    r.bottom = r.top + height;
  } else {
    const int width = int(std::int64_t(h) * aw / ah);
    r.left = area.left + (w - width) / 2;
    r.right = r.left + width;
  }
  return r;
}

// A 512 × 256 image in a 400 × 400 pane becomes 400 × 200 with top 100. The minimum of 1 keeps a
// very thin image visible: 1000 × 1 in 100 × 100 would otherwise get height 0.
SMprImageArea FitImageToPane(int iw, int ih, int pw, int ph) {
  SMprImageArea a;
  if (iw <= 0 || ih <= 0 || pw <= 0 || ph <= 0) return a;
  // Integer arithmetic: the limiting side fills the pane.
  if (std::int64_t(pw) * ih <= std::int64_t(ph) * iw) {
    a.width = pw;
    a.height = std::max(1, int(std::int64_t(ih) * pw / iw));
  } else {
    a.height = ph;
    a.width = std::max(1, int(std::int64_t(iw) * ph / ih));
  }
  a.left = (pw - a.width) / 2;
  a.top = (ph - a.height) / 2;
  return a;
}

// The output has the pane's size in every case and starts black, which gives the borders and also
// the picture when grey does not match iw × ih.
void ComposePane(const std::vector<std::uint8_t>& grey, int iw, int ih, int pw, int ph,
                 std::vector<std::uint32_t>& out) {
  out.assign(std::size_t(std::max(pw, 0)) * std::size_t(std::max(ph, 0)), 0);
  const SMprImageArea a = FitImageToPane(iw, ih, pw, ph);
  if (a.width == 0 || grey.size() != std::size_t(iw) * std::size_t(ih)) return;
  // The source column of each target column is worked out once and used for every row. Two columns
  // stretched to four give 0, 0, 1, 1; the index stays below iw because x is below a.width.
  std::vector<int> columns(std::size_t(a.width));
  for (int x = 0; x < a.width; ++x) columns[std::size_t(x)] = int(std::int64_t(x) * iw / a.width);
  for (int y = 0; y < a.height; ++y) {
    const std::uint8_t* row = grey.data() + std::size_t(std::int64_t(y) * ih / a.height) * std::size_t(iw);
    std::uint32_t* target = out.data() + std::size_t(a.top + y) * std::size_t(pw) + std::size_t(a.left);
    for (int x = 0; x < a.width; ++x) {
      const std::uint32_t g = row[columns[std::size_t(x)]];
      target[x] = g << 16 | g << 8 | g;
    }
  }
}

// The workspace base gets this window as its host, so its calls arrive here first; EnableClose and
// the series-ready message are passed on to the main frame.
CMprPalette::CMprPalette(IMprWorkspaceHost& mainFrame)
    : CMprPaletteImpl(static_cast<IMprWorkspaceHost&>(*this)), m_mainFrame(mainFrame) {}

// Waits for the cancelled build to end before any member goes. The window is destroyed here, while
// WindowProc is still this class's own, so WM_DESTROY can clear the view pointers.
CMprPalette::~CMprPalette() {
  if (GetCube()) {
    GetCube()->CancelBuild();
    GetCube()->WaitForBuild();
  }
  if (m_hWnd) DestroyWindow();
}

// Placing and showing the window can send WM_SIZE before the splitter exists; RelayoutPanes then
// lays out the panes without it.
bool CMprPalette::CreateFloating(ui::Hwnd parent, const wchar_t* title, const ui::Rect& area) {
  const DWORD style = 0x80CB0000;  // popup, caption, system menu, minimise and maximise boxes
  const DWORD exStyle = 0x101;     // dialog-modal frame, window edge
  if (!CreateEx(exStyle, ui::RegisterWndClass(win::CS_DBLCLKS), title, style, area.left, area.top, area.right - area.left,
                area.bottom - area.top, parent, nullptr))
    return false;
  // Without the main window's client area the aspect is the area's own.
  aspect = {area.right - area.left, area.bottom - area.top};
  const ui::Rect placed = FitAspectInArea(area, aspect.width, aspect.height);
  ui::SetWindowPos(m_hWnd, nullptr, placed.left, placed.top, placed.right - placed.left, placed.bottom - placed.top,
                   win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  ui::ShowWindow(m_hWnd, win::SW_SHOW);
  // The splitter is the client; the four views are its panes.
  m_splitter = std::make_unique<CMprSplitter>(GetSplitter());
  if (!m_splitter->Create(this, win::WS_CHILD | win::WS_VISIBLE, 0xE900)) return false;
  ui::Rect client{};
  ui::GetClientRect(m_hWnd, &client);
  ui::MoveWindow(m_splitter->m_hWnd, 0, 0, client.right, client.bottom, win::FALSE);
  for (int i = 0; i < 4; ++i) {
    // Once created, a view belongs to its window and m_views only refers to it. If creation fails
    // it is deleted here, its entry stays null and Paint draws that pane.
    auto* view = new CMprView(i, this);
    if (!view->Create(nullptr, L"MPR view", win::WS_CHILD | win::WS_VISIBLE, GetSplitter().panes[i], m_splitter.get(),
                      win::UINT(1 + i))) {
      delete view;
      continue;
    }
    view->OnInitialUpdate();
    m_views[i] = view;
    m_splitter->SetPaneOfView(i, view);
  }
  RelayoutPanes();
  return true;
}

void CMprPalette::RefreshViews() {
  for (CMprView* view : m_views)
    if (view && ui::IsWindow(view->m_hWnd)) view->Refresh();
}

// The base runs first, so the documents are up to date before any view repaints. The view of the
// sending document is skipped; with update the others paint at once instead of waiting for the
// message queue.
void CMprPalette::BroadcastRefresh(const CMprDoc* from, bool update) {
  CMprPaletteImpl::BroadcastRefresh(from, update);
  for (CMprView* view : m_views) {
    if (!view || !ui::IsWindow(view->m_hWnd) || (from && view->GetMprDocument() == from)) continue;
    view->Refresh();
    if (update) ui::UpdateWindow(view->m_hWnd);
  }
}

void CMprPalette::RelayoutPanes() {
  if (!m_hWnd) return;
  ui::Rect client{};
  ui::GetClientRect(m_hWnd, &client);
  // The move does not repaint; one invalidation after the new layout does, so the old arrangement
  // is not drawn in between.
  if (m_splitter && ui::IsWindow(m_splitter->m_hWnd)) {
    ui::MoveWindow(m_splitter->m_hWnd, 0, 0, client.right, client.bottom, win::FALSE);
    m_splitter->Layout();
    ui::InvalidateRect(m_splitter->m_hWnd, nullptr, win::FALSE);
  } else {
    GetSplitter().Layout(client);
  }
  RefreshViews();
  ui::InvalidateRect(m_hWnd, nullptr, win::FALSE);
}

void CMprPalette::EnableClose(bool on) {
  m_closeEnabled = on;
  m_mainFrame.EnableClose(on);
}

// Series-ready goes to the main frame; other messages go to this window without their parameters.
// The MIP start is not posted here: clearing m_previewPosted and repainting lets Paint post it
// once the preview is drawn.
bool CMprPalette::PostToWindow(unsigned message, void* wParam, const void* lParam) {
  if (message == kMprMsgSeriesReady) return m_mainFrame.PostToWindow(message, wParam, lParam);
  if (message == kMprMsgStartMipBuild) {
    // The Target posts it after it painted the preview.
    m_previewPosted = false;
    if (m_hWnd) ui::InvalidateRect(m_hWnd, nullptr, win::FALSE);
    return m_hWnd != nullptr;
  }
  return m_hWnd && ui::PostMessage(m_hWnd, message, 0, 0);
}

void CMprPalette::Paint() {
  win::PAINTSTRUCT ps{};
  const win::HDC dc = ui::BeginPaint(m_hWnd, &ps);
  const SMprSplitterLayout& layout = GetSplitter();
  ui::Rect client{};
  ui::GetClientRect(m_hWnd, &client);
  // The gaps between the panes.
  const win::HBRUSH ground = ui::CreateSolidBrush(win::RGB(48, 48, 48));
  ui::FillRect(dc, &client, ground);
  ui::DeleteObject(ground);
  std::vector<std::uint8_t> grey;
  std::vector<std::uint32_t> pixels;
  for (int i = 0; i < 4; ++i) {
    const ui::Rect& r = layout.panes[i];
    const int pw = r.right - r.left, ph = r.bottom - r.top;
    // A pane with a view window paints itself, and a pane hidden by the layout has no area.
    if (pw <= 0 || ph <= 0 || m_views[i]) continue;
    int iw = 0, ih = 0;
    // Reset for each pane, so one without a document or image comes out black instead of repeating
    // the previous pane.
    grey.clear();
    if (const CMprDoc* d = GetViewDocument(i)) d->RenderGrey(grey, iw, ih);
    ComposePane(grey, iw, ih, pw, ph, pixels);
    win::BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = pw;
    // A negative height means the top row comes first, as ComposePane writes it. Rows of 32-bit
    // pixels need no padding.
    bi.bmiHeader.biHeight = -ph;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    ui::SetDIBitsToDevice(dc, r.left, r.top, DWORD(pw), DWORD(ph), 0, 0, 0, win::UINT(ph), pixels.data(), &bi,
                          win::DIB_RGB_COLORS);
  }
  ui::EndPaint(m_hWnd, &ps);
  const CMprDoc* target = GetViewDocument(3);
  // Posting instead of calling lets this paint finish before the build starts, and the flag keeps
  // further paints from posting it again.
  if (target && target->preview && HasPendingMipBuild() && !m_previewPosted) {
    m_previewPosted = true;
    ui::PostMessage(m_hWnd, kMprMsgStartMipBuild, 0, 0);
  }
}

// The distance must exceed the step: at sensitivity 1 a drag of 10 gives 0 and 11 gives 1. A drag
// of 25 gives 2 pages when continuous, otherwise 1; -25 gives -2 or -1.
int MprDragPages(int d, int sensitivity, bool continuous) {
  static const int kSteps[3] = {20, 10, 5};
  const int step = kSteps[std::clamp(sensitivity, 0, 2)];
  if (std::abs(d) <= step) return 0;
  if (continuous) return d / step;
  return d > 0 ? 1 : -1;
}

// Handles press, move and release as one gesture. m_dragPane holds the pressed pane, and 4 means
// no drag, so moves and releases without a press on a document do nothing.
void CMprPalette::OnDragPage(unsigned message, ui::Point p) {
  if (message == win::WM_LBUTTONDOWN) {
    m_dragPane = PaneAt(p);
    if (m_dragPane > 3 || !GetViewDocument(m_dragPane)) {
      m_dragPane = 4;
      return;
    }
    m_dragStart = p;
    m_singleStepPending = true;
    // With the capture the release arrives even when the pointer has left the window.
    ui::SetCapture(m_hWnd);
    SetDraft(true);
    return;
  }
  if (m_dragPane > 3) return;
  CMprDoc* doc = GetViewDocument(m_dragPane);
  if (message == win::WM_MOUSEMOVE) {
    // Up is forward.
    const int d = m_dragStart.y - p.y;
    const int pages = MprDragPages(d, scrollSensitivity, continuousScrolling);
    if (pages == 0 || !doc) return;
    doc->OnPageScroll(pages);
    m_singleStepPending = false;
    // Measuring starts again from here, so pixels beyond the whole pages are dropped: 25 at step
    // 10 pages twice and the other 5 do not count.
    m_dragStart = p;
    ui::InvalidateRect(m_hWnd, nullptr, win::FALSE);
    return;
  }
  // The button came up: a click without a drag pages one image; the Target is built final.
  ui::ReleaseCapture();
  if (m_singleStepPending && doc) doc->OnPageScroll(1);
  m_dragPane = 4;
  // Draft ends before the rebuild below, so the new Target is not built as a draft.
  SetDraft(false);
  if (GetCube() && GetCube()->volume.IsAllocated()) {
    if (GetMode() == kMultiOblique) RebuildOrthogonalTargets(0);
    RebuildTargetFromBasePlane(2);
    BroadcastRefresh(nullptr, true);
  }
  ui::InvalidateRect(m_hWnd, nullptr, win::FALSE);
}

// The right and bottom edges are exclusive, so a point belongs to one pane at most; 4 means a gap
// or outside. The cast is needed only because GetSplitter is not const.
int CMprPalette::PaneAt(ui::Point p) const {
  const SMprSplitterLayout& layout = const_cast<CMprPalette*>(this)->GetSplitter();
  for (int i = 0; i < 4; ++i) {
    const ui::Rect& r = layout.panes[i];
    if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return i;
  }
  return 4;
}

// Changes the rectangle in place while the user drags. The side edges let the width decide the
// height; the corners, top and bottom let the height decide the width. The two flags of
// EnforceMinimumSize follow the dragged sides, left and then top, and the :: selects the free
// function.
void CMprPalette::OnSizing(int edge, ui::Rect& rect) const {
  switch (edge) {
    case win::WMSZ_LEFT:
      FitHeightToWidth(rect, false, aspect);
      ::EnforceMinimumSize(rect, true, false, aspect);
      break;
    case win::WMSZ_RIGHT:
      FitHeightToWidth(rect, false, aspect);
      ::EnforceMinimumSize(rect, false, false, aspect);
      break;
    case win::WMSZ_TOPLEFT:
      FitWidthToHeight(rect, true, aspect);
      ::EnforceMinimumSize(rect, true, true, aspect);
      break;
    case win::WMSZ_BOTTOM:
    case win::WMSZ_BOTTOMRIGHT:
      FitWidthToHeight(rect, false, aspect);
      ::EnforceMinimumSize(rect, false, false, aspect);
      break;
    case win::WMSZ_BOTTOMLEFT:
      FitWidthToHeight(rect, true, aspect);
      ::EnforceMinimumSize(rect, true, false, aspect);
      break;
    default:  // the top edge and the top-right corner
      FitWidthToHeight(rect, false, aspect);
      ::EnforceMinimumSize(rect, false, true, aspect);
      break;
  }
}

// Takes the place of maximising, which would break the aspect. The window's centre picks the
// monitor, and the restore comes first so that the new position applies to a normal window.
void CMprPalette::FitToMonitor() {
  ui::Rect window{};
  ui::GetWindowRect(m_hWnd, &window);
  const ui::Point centre{(window.left + window.right) / 2, (window.top + window.bottom) / 2};
  win::MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!ui::GetMonitorInfo(ui::MonitorFromPoint(centre, win::MONITOR_DEFAULTTONEAREST), &info)) return;
  const ui::Rect fit = FitAspectInArea(info.rcWork, aspect.width, aspect.height);
  ui::ShowWindow(m_hWnd, win::SW_RESTORE);
  ui::SetWindowPos(m_hWnd, nullptr, fit.left, fit.top, fit.right - fit.left, fit.bottom - fit.top,
                   win::SWP_NOZORDER | win::SWP_NOACTIVATE);
}

win::LRESULT CMprPalette::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  switch (message) {
    // Reports the background as erased, since Paint fills the whole client area itself; erasing
    // first would flicker.
    case win::WM_ERASEBKGND:
      return 1;
    case win::WM_DESTROY:
      // The views go with their windows.
      for (CMprView*& view : m_views) view = nullptr;
      return plat::ui::Window::WindowProc(message, wParam, lParam);
    case win::WM_PAINT:
      Paint();
      return 0;
    // The panes are laid out before the curved width is checked, because that check needs the
    // Target pane's new size.
    case win::WM_SIZE: {
      const win::LRESULT result = plat::ui::Window::WindowProc(message, wParam, lParam);
      RelayoutPanes();
      const ui::Rect& target = GetSplitter().panes[3];
      if (GetCube() && GetCube()->volume.IsAllocated())
        EnsureCurvedWidth(target.right - target.left, target.bottom - target.top);
      return result;
    }
    case win::WM_SIZING:
      if (auto* rect = reinterpret_cast<ui::Rect*>(lParam)) OnSizing(int(wParam), *rect);
      return plat::ui::Window::WindowProc(message, wParam, lParam);
    case win::WM_SYSCOMMAND:
      // Windows uses the low four bits of this wParam itself, so they are masked off before the
      // comparison.
      if ((wParam & 0xFFF0) == win::SC_MAXIMIZE) {
        FitToMonitor();
        return 0;
      }
      return plat::ui::Window::WindowProc(message, wParam, lParam);
    case kMprMsgStartMipBuild:
      StartPendingMipBuild();
      return 0;
    case win::WM_LBUTTONDOWN:
    case win::WM_MOUSEMOVE:
    case win::WM_LBUTTONUP:
      // The halves are read as signed: with the mouse captured, a point left of or above the
      // window is negative, and 0xFFFF must become -1, not 65535.
      OnDragPage(message, {int(std::int16_t(lParam & 0xFFFF)), int(std::int16_t((lParam >> 16) & 0xFFFF))});
      return 0;
    // The second press of a double click arrives here instead of as WM_LBUTTONDOWN, so it starts
    // no drag and its release is ignored. The first click has already gone through OnDragPage.
    case win::WM_LBUTTONDBLCLK: {
      const ui::Point p{int(std::int16_t(lParam & 0xFFFF)), int(std::int16_t((lParam >> 16) & 0xFFFF))};
      const int pane = PaneAt(p);
      if (pane < 4) {
        ui::Rect client{};
        ui::GetClientRect(m_hWnd, &client);
        if (m_splitter && ui::IsWindow(m_splitter->m_hWnd)) {
          m_layoutButtonsHidden = m_splitter->ToggleSingle(pane);
          RelayoutPanes();
        } else {
          m_layoutButtonsHidden = GetSplitter().ToggleSingle(pane, client);
        }
        ui::InvalidateRect(m_hWnd, nullptr, win::FALSE);
      }
      return 0;
    }
    case kMsgApplicationVisibility:
      // Zero hides the window and any other value is the show command. The flag is set only if the
      // window was visible, so one that was already hidden is not marked.
      if (wParam == 0) {
        if (ui::IsWindowVisible(m_hWnd)) {
          ui::ShowWindow(m_hWnd, win::SW_HIDE);
          m_hiddenByApplication = true;
        }
      } else {
        ui::ShowWindow(m_hWnd, int(wParam));
        m_hiddenByApplication = false;
      }
      return 0;
    // Handled as a message, so the finished build is taken over on the window's own thread.
    case kMprMsgMipBuilt:
      OnMipBuildFinished();
      ui::InvalidateRect(m_hWnd, nullptr, win::FALSE);
      return 0;
    default:
      return plat::ui::Window::WindowProc(message, wParam, lParam);
  }
}
