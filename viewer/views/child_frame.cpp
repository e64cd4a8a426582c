/*
 * Frames a series document in an MDI child window and keeps the window's shape matched to its
 * image tiling. The sizing functions are pure geometry: the frame feeds them its border, the
 * tiling's height-to-width ratio and the parent's client area, then applies or returns the result.
 * Caption button presses start timers, and OnTimer does the work, which lets a double click cancel
 * the single-click action. The document is taken from the create context before the window exists,
 * because PreCreateWindow reads the placement from its series; without a document most methods
 * fall back to neutral answers.
 */
#include "viewer/views/child_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/ui/window.h"
#include "viewer/cine/cine_toolbar.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"
#include "viewer/views/app_shell.h"
#include "viewer/views/zor2_doc.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

// The views' program pack (resources/en/viewer_views.rc): referring to it keeps it linked.
const unsigned char* ViewerViewsResourcePack(std::size_t* size);

namespace {

int Width(const ui::Rect& r) { return r.right - r.left; }
int Height(const ui::Rect& r) { return r.bottom - r.top; }
bool IsEmptyRect(const ui::Rect& r) { return Width(r) <= 0 || Height(r) <= 0; }

}  // namespace

// ---- sizing

namespace child_sizing {

ui::Rect KeepAspect(int edge, ui::Rect rect, ui::Size border, double ratio,
                    const ui::Rect& available) {
  if (ratio <= 0) return rect;
  const bool limited = !IsEmptyRect(available);
  auto heightFor = [&](int width) {
    return static_cast<int>(std::lround((width - border.cx) * ratio)) + border.cy;
  };
  auto widthFor = [&](int height) {
    return static_cast<int>(std::lround((height - border.cy) / ratio)) + border.cx;
  };
  if (edge == 1 || edge == 2) {
    int w = Width(rect);
    int h = heightFor(w);
    if (limited && h > Height(available)) {  // clamped: the width follows back
      h = Height(available);
      w = widthFor(h);
      if (edge == 1) {
        rect.left = rect.right - w;
      } else {
        rect.right = rect.left + w;
      }
    }
    rect.bottom = rect.top + h;
    // A rectangle reaching below the area is moved up without changing its size. In an area from 0
    // to 600, a top of 500 with a height of 200 becomes 400 to 600.
    if (limited && rect.bottom > available.bottom) {
      rect.top = std::max(available.top, available.bottom - h);
      rect.bottom = rect.top + h;
    }
    return rect;
  }
  int h = Height(rect);
  int w = widthFor(h);
  if (limited && w > Width(available)) {
    w = Width(available);
    h = heightFor(w);
  }
  if (edge == 4 || edge == 7) {
    rect.bottom = rect.top + h;
    if (edge == 7) {
      rect.left = rect.right - w;
    } else {
      rect.right = rect.left + w;
    }
  } else {
    rect.top = rect.bottom - h;
    rect.right = rect.left + w;
  }
  return rect;
}

// Area grows with the square of the side, hence the square root: 200 by 100 with a target of 80000
// has a factor of 4, so the width doubles to 400, and a ratio of 0.5 without border gives 400 by
// 200 after one round. The fixed border and rounding make the result inexact in general, so it
// repeats until within half a percent.
ui::Rect KeepAspectAndArea(ui::Rect rect, double area, ui::Size border, double ratio,
                           const ui::Rect& available, int* rounds) {
  const int left = rect.left, top = rect.top;
  int done = 0;
  for (; done < 10; ++done) {
    const double current = double(Width(rect)) * Height(rect);
    if (current <= 0) break;
    const double factor = area / current;
    if (factor > 0.995 && factor < 1.005) break;
    ui::Rect next = rect;
    next.right = next.left + static_cast<int>(std::lround(Width(rect) * std::sqrt(factor)));
    next = KeepAspect(2, next, border, ratio, available);
    // When the available area clamps the size, the target may be out of reach; a round that
    // changes both sides by less than 2 pixels therefore ends the search.
    const bool small = std::abs(Width(next) - Width(rect)) < 2 &&
                       std::abs(Height(next) - Height(rect)) < 2;
    rect = next;
    if (small) {
      // The break skips the loop's own increment, so this round is counted here.
      ++done;
      break;
    }
  }
  if (rounds) *rounds = done;
  const int w = Width(rect), h = Height(rect);
  // KeepAspect may have moved the top, so the result is placed from the original corner, 2 pixels
  // up and left: a 400 by 200 result for a corner at (100, 50) becomes (98, 48, 498, 248).
  rect = {left - 2, top - 2, left - 2 + w, top - 2 + h};
  return rect;
}

}  // namespace child_sizing

// ---- icons

namespace caption_icons {

int StatusIcon(bool state, bool lights) { return state || lights ? 65310 : 65314; }
int MenuIcon(bool lights) { return lights ? 32662 : 32663; }
int NavigationIcon(bool first, bool state, bool lights) {
  if (first) return lights ? (state ? 1110 : 1104) : (state ? 1107 : 1102);
  return lights ? (state ? 1111 : 1105) : (state ? 1109 : 1097);
}
int AutoScrollIcon(bool on, bool state, bool lights) {
  if (on) return state || lights ? 65402 : 65400;
  return state || lights ? 65401 : 65399;
}
// The all bit takes precedence: once it is set, neither the controller mode nor the document's own
// synchronised flag affects the icon.
int SyncIcon(bool allBit, bool controllerMode4, bool synchronised, bool state, bool lights) {
  if (!allBit && controllerMode4) {
    if (lights) return state ? 29153 : 29155;
    return state ? 29154 : 29152;
  }
  if (!allBit) {
    if (synchronised) return lights || state ? 6062 : 6061;
    return lights || state ? 6064 : 6063;
  }
  return lights != state ? 6064 : 6063;
}

}  // namespace caption_icons

// ---- the frame

UI_IMPLEMENT_DYNCREATE(CChildFrame, CZorMdiChildWnd)

const ui::MessageMap& CChildFrame::GetThisMessageMap() {
  static const auto map = ui::MessageMap::Of<CChildFrame, CZorMdiChildWnd>({
      ui::On(win::WM_NCLBUTTONDOWN, &CChildFrame::OnNcLButtonDown),
      ui::On(win::WM_NCLBUTTONDBLCLK, &CChildFrame::OnNcLButtonDblClk),
      ui::On(win::WM_TIMER, &CChildFrame::OnTimer),
      ui::On(win::WM_SIZING, &CChildFrame::OnSizing),
      ui::On(win::WM_CLOSE, &CChildFrame::OnClose),
      ui::On(win::WM_SYSCOMMAND, &CChildFrame::OnSysCommand),
      ui::OnCommand(kRestoreCommand, &CChildFrame::OnRestoreCommand),
      ui::On(win::WM_SIZE, &CChildFrame::OnSize),
  });
  return map;
}

win::BOOL CChildFrame::LoadFrame(win::UINT nIDResource, DWORD style, ui::Window* parent,
                                 ui::CreateContext* context) {
  (void)ViewerViewsResourcePack(nullptr);
  // Set before the base call, since PreCreateWindow needs the document. Another document type
  // leaves it null. The visible style is stripped, so the frame is created hidden and must be
  // shown later.
  m_pDoc = context ? dynamic_cast<CZor2Doc*>(context->m_pCurrentDoc) : nullptr;
  return CZorMdiChildWnd::LoadFrame(nIDResource, style & ~win::WS_VISIBLE, parent, context);
}

win::BOOL CChildFrame::Create(const wchar_t* className, const wchar_t* title, DWORD style,
                              const ui::Rect& rect, ui::MdiFrameWnd* parent,
                              ui::CreateContext* context) {
  (void)ViewerViewsResourcePack(nullptr);
  if (context && !m_pDoc) m_pDoc = dynamic_cast<CZor2Doc*>(context->m_pCurrentDoc);
  return CZorMdiChildWnd::Create(className, title, style & ~win::WS_VISIBLE, rect, parent,
                                 context);
}

win::BOOL CChildFrame::PreCreateWindow(win::CREATESTRUCT& cs) {
  if (!CZorMdiChildWnd::PreCreateWindow(cs)) return win::FALSE;
  cs.style &= ~win::WS_VISIBLE;
  IViewSeries* series = m_pDoc ? m_pDoc->GetSequence() : nullptr;
  // Without a series the frame gets a fixed 256 by 256 rectangle at the origin. With one, a
  // non-empty stored placement is used, and an empty one leaves the position and size the base
  // class chose.
  if (!series) {
    cs.x = 0;
    cs.y = 0;
    cs.cx = 256;
    cs.cy = 256;
    return win::TRUE;
  }
  SViewLayoutData data = series->GetLayoutData();
  if (!IsEmptyRect(data.placement)) {
    cs.x = data.placement.left;
    cs.y = data.placement.top;
    cs.cx = Width(data.placement);
    cs.cy = Height(data.placement);
    series->SetLayoutData(data);
  }
  return win::TRUE;
}

// The cine toolbar's slider moves the frame's view.
struct CChildFrame::SCineSliderTarget final : ICineSliderTarget {
  // Keeps the frame rather than its view, because the view is looked up at each call and may be
  // missing; the position then reads 0 and scrolling does nothing.
  explicit SCineSliderTarget(CChildFrame* frame) : frame(frame) {}
  int GetCurrentImage() override {
    CZor2View* view = frame->GetZor2View();
    return view ? view->GetCurrentImage() : 0;
  }
  void ScrollBy(int frames) override {
    if (CZor2View* view = frame->GetZor2View()) view->ScrollBy(frames);
  }
  CChildFrame* frame;
};

CChildFrame::CChildFrame() = default;

// Defined here because SCineSliderTarget is complete only in this file, and destroying the owned
// slider target needs the complete type.
CChildFrame::~CChildFrame() = default;

void CChildFrame::ShowCineToolbar(bool show) {
  if (!m_hWnd || (!show && !m_cineToolbar)) return;
  if (!m_cineToolbar) {
    // The toolbar is built on the first request to show it, and stays a local until Create
    // succeeds, so a failure leaves the member null and the next request tries again.
    auto bar = std::make_unique<CCineToolbar>();
    if (!bar->Create(this)) return;
    m_cineSliderTarget = std::make_unique<SCineSliderTarget>(this);
    bar->SetSliderTarget(m_cineSliderTarget.get());
    m_cineToolbar = std::move(bar);
  }
  ShowControlBar(m_cineToolbar.get(), show ? win::TRUE : win::FALSE, win::FALSE);
  RecalcLayout();
}

CZor2View* CChildFrame::GetZor2View() {
  // A hidden frame has no active view yet: then the document's.
  if (auto* view = dynamic_cast<CZor2View*>(GetActiveView())) return view;
  return m_pDoc ? m_pDoc->GetView() : nullptr;
}

bool CChildFrame::IsCloseEnabled() { return !m_pDoc || m_pDoc->CanClose(); }

// Image 0 decides for the whole tiling. Full view and study layout placement set the window's size
// by their own rules, so the ratio is not enforced there.
bool CChildFrame::KeepsAspect() {
  if (!m_pDoc || IsFullView() || GetViewsAppShell()->IsStudyLayoutPlacementOn()) return false;
  IViewImage* first = m_pDoc->GetImage(0);
  return first && first->IsFitToViewport();
}

ui::Size CChildFrame::BorderSize() {
  ui::Rect window{}, client{};
  ui::GetWindowRect(m_hWnd, &window);
  ui::GetClientRect(m_hWnd, &client);
  return {Width(window) - Width(client), Height(window) - Height(client)};
}

// Given in the parent's client coordinates. Without a parent it stays empty, which KeepAspect
// takes as no limit.
ui::Rect CChildFrame::AvailableArea() {
  ui::Rect area{};
  if (const ui::Hwnd parent = ui::GetParent(m_hWnd)) ui::GetClientRect(parent, &area);
  return area;
}

// Height over width of the whole tiling: tiles of 512 by 512 in two columns and one row give 512 /
// 1024 = 0.5. The answer 0 means unknown and makes KeepAspect leave rectangles alone.
double CChildFrame::ClientRatio() {
  if (!m_pDoc) return 0;
  IViewImage* first = m_pDoc->GetImage(0);
  if (!first) return 0;
  const ui::Size tile = first->GetImageSize();
  int columns = 0, rows = 0;
  m_pDoc->GetTiling(columns, rows);
  if (tile.cx <= 0 || columns <= 0) return 0;
  return double(rows) * tile.cy / (double(columns) * tile.cx);
}

ui::Rect CChildFrame::AdjustSizingRect(int edge, const ui::Rect& rect) {
  return child_sizing::KeepAspect(edge, rect, BorderSize(), ClientRatio(), AvailableArea());
}

// Only computes: the window is not moved. The result is in the parent's client coordinates, as
// SetWindowPos expects for a child window.
ui::Rect CChildFrame::ResizeToArea(double area) {
  ui::Rect window{};
  ui::GetWindowRect(m_hWnd, &window);
  ui::MapWindowPoints(nullptr, ui::GetParent(m_hWnd), &window);
  return child_sizing::KeepAspectAndArea(window, area, BorderSize(), ClientRatio(),
                                         AvailableArea());
}

void CChildFrame::KeepAspectAfterSizeChange() {
  if (!KeepsAspect()) return;
  ui::Rect window{};
  ui::GetWindowRect(m_hWnd, &window);
  ui::MapWindowPoints(nullptr, ui::GetParent(m_hWnd), &window);
  const ui::Rect byWidth = AdjustSizingRect(2, window);
  const ui::Rect byHeight = AdjustSizingRect(6, window);
  auto area = [](const ui::Rect& r) { return double(Width(r)) * Height(r); };
  // Edge 2 keeps the width and edge 6 the height; the smaller outcome wins, so the frame tends to
  // shrink into shape rather than grow. A 600 by 600 window with a ratio of 0.5, no border and no
  // limit could become 600 by 300 or 1200 by 600, and takes the first.
  const ui::Rect& best = area(byWidth) <= area(byHeight) ? byWidth : byHeight;
  ui::SetWindowPos(m_hWnd, nullptr, best.left, best.top, Width(best), Height(best),
                   win::SWP_NOZORDER | win::SWP_NOACTIVATE);
}

void CChildFrame::OnSize(win::UINT type, int cx, int cy) {
  CZorMdiChildWnd::OnSize(type, cx, cy);
  if (type == win::SIZE_MINIMIZED) {
    if (const ui::Hwnd client = ui::GetParent(m_hWnd)) {
      // The base class has handled the size by now; the MDI client is then asked to line up its
      // minimised children.
      ui::SendMessage(client, win::WM_MDIICONARRANGE, 0, 0);
    }
  }
}

ui::Size CChildFrame::GetTileClientSize() {
  ui::Rect client{};
  ui::GetClientRect(m_hWnd, &client);
  int columns = 1, rows = 1;
  if (m_pDoc) m_pDoc->GetTiling(columns, rows);
  CZor2View* view = GetZor2View();
  int height = Height(client);
  // The toolbar's 30 pixels are not available to the tiles, except while cine runs. A client of
  // 800 by 630 with the toolbar and a 2 by 2 tiling gives tiles of 400 by 300.
  if (ShowsToolbar() && !(view && view->IsCineRunning())) height -= 30;
  return {columns > 0 ? Width(client) / columns : 0, rows > 0 ? height / rows : 0};
}

// A zero dimension keeps the present client size in that direction. The border is added because
// SetWindowPos takes the outer size.
void CChildFrame::SizeClientTo(ui::Size size) {
  ui::Rect client{};
  ui::GetClientRect(m_hWnd, &client);
  if (size.cx == 0) size.cx = Width(client);
  if (size.cy == 0) size.cy = Height(client);
  const ui::Size border = BorderSize();
  ui::SetWindowPos(m_hWnd, nullptr, 0, 0, size.cx + border.cx, size.cy + border.cy,
                   win::SWP_NOMOVE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
}

void CChildFrame::SizeToImages(ui::Size size) {
  if (size.cx == 0 && size.cy == 0) size = GetTileClientSize();
  if (size.cx == 0 && size.cy == 0) return;
  int columns = 1, rows = 1;
  if (m_pDoc) m_pDoc->GetTiling(columns, rows);
  // A single zero survives the multiplication and reaches SizeClientTo as "keep": 512 by 0 in two
  // columns asks for a client width of 1024 and leaves the height as it is.
  SizeClientTo({size.cx * columns, size.cy * rows});
}

void CChildFrame::RememberZoom() {
  if (!m_pDoc) return;
  IViewImage* image = m_pDoc->GetActiveImage();
  m_savedZoom = image ? image->GetZoom() : 0;
  m_savedFit = image && image->IsFitToViewport();
}

int CChildFrame::GetSyncIcon(bool state, bool lights) {
  if (!m_pDoc) return 0;
  IViewsAppShell* shell = GetViewsAppShell();
  const int sync = shell->GetSynchronisationState();
  // State 4 with a controller selects the controller icons. State 20 has bit 16 set as well as
  // mode 4, and there the all bit wins.
  return caption_icons::SyncIcon((sync & 16) != 0, shell->HasSyncController() && (sync & 15) == 4,
                                 m_pDoc->IsSynchronised(), state, lights);
}

int CChildFrame::GetAutoScrollIcon(bool state, bool lights) {
  bool on = false;
  if (m_pDoc) {
    // Asking for the icon can change the document: when it reports its preference as not current,
    // the launch preference replaces its scroll mode before the icon is chosen.
    if (!m_pDoc->IsScrollModePreferenceCurrent()) {
      const bool preference = GetViewsAppShell()->IsAutoScrollOnLaunch();
      m_pDoc->SetScrollModePreferenceSeen(preference);
      m_pDoc->SetScrollMode(preference);
    }
    on = m_pDoc->GetScrollMode();
  }
  return caption_icons::AutoScrollIcon(on, state, lights);
}

// ---- caption buttons and their timers

void CChildFrame::OnNcLButtonDown(win::UINT hit, ui::Point point) {
  // The sync and auto-scroll buttons wait 10 ms longer than the double-click time, so a second
  // press can still cancel the single-click action: with 500 ms set in the system, the timer fires
  // after 510. The other buttons have no double-click action to wait for and use 1 ms.
  const win::UINT dblclk = ui::GetDoubleClickTime() + 10;
  switch (HitCaptionButton(point)) {
    case kSeriesDragButton:
      SetTimer(kSeriesDragTimer, 1);
      return;
    case kSyncButton:
      SetTimer(kSyncTimer, dblclk);
      return;
    case kFirstStepButton:
      SetTimer(kFirstStepTimer, 1);
      return;
    case kSecondStepButton:
      SetTimer(kSecondStepTimer, 1);
      return;
    case kAutoScrollButton:
      SetTimer(kAutoScrollTimer, dblclk);
      return;
    default:
      (void)hit;
      // Only presses outside the buttons reach the default procedure, which would otherwise start
      // moving the frame under a button press.
      Default();
  }
}

void CChildFrame::OnNcLButtonDblClk(win::UINT hit, ui::Point point) {
  IViewsAppShell* shell = GetViewsAppShell();
  switch (HitCaptionButton(point)) {
    case kSyncButton:
      // Stops the pending single-click toggle, which would otherwise change this document's flag
      // after the command for all windows has run.
      KillTimer(kSyncTimer);
      shell->RunSeriesSyncForAll();
      shell->UpdateSynchronisationState();
      return;
    case kFirstStepButton:
      // The second press of a pair adds no step, and a step still pending from the first is
      // dropped.
      KillTimer(kFirstStepTimer);
      return;
    case kSecondStepButton:
      KillTimer(kSecondStepTimer);
      return;
    case kAutoScrollButton:
      // Without this the timer would toggle the mode a second time and undo the change made here.
      KillTimer(kAutoScrollTimer);
      if (m_pDoc) m_pDoc->SetScrollMode(!m_pDoc->GetScrollMode());
      return;
    case kSeriesDragButton:
      return;
    default:
      (void)hit;
      Default();
  }
}

void CChildFrame::OnTimer(win::UINT_PTR id) {
  // Window timers repeat, so this makes each one fire once. It comes before the action, so that an
  // action that pumps messages is not entered again by the same timer.
  KillTimer(id);
  if (!ui::IsWindow(m_hWnd)) return;
  CZor2View* view = GetZor2View();
  switch (id) {
    case kSeriesDragTimer:
      if (m_pDoc) StartSeriesDrag();
      break;
    case kSyncTimer:
      if (m_pDoc) {
        m_pDoc->SetSynchronised(!m_pDoc->IsSynchronised());
        if (view) view->Invalidate();
        GetViewsAppShell()->UpdateSynchronisationState();
      }
      break;
    case kFirstStepTimer:
    case kSecondStepTimer:
      if (view) view->StepSeries(id == kFirstStepTimer ? 0 : 1);
      break;
    case kAutoScrollTimer:
      if (m_pDoc) m_pDoc->SetScrollMode(!m_pDoc->GetScrollMode());
      if (view) view->Invalidate();
      break;
    default:
      break;
  }
}

// ---- sizing, closing, activation

void CChildFrame::OnSizing(win::UINT edge, ui::Rect* rect) {
  // Writing through the pointer changes the rectangle that the system goes on dragging.
  if (rect && KeepsAspect()) *rect = AdjustSizingRect(static_cast<int>(edge), *rect);
}

void CChildFrame::OnRestoreCommand() {
  const ui::Rect restore = GetRestoreRect();
  if (IsEmptyRect(restore)) return;
  ui::Rect rect = restore;
  // Edge 2 keeps the restored width and recomputes the height from it.
  if (KeepsAspect()) rect = AdjustSizingRect(2, rect);
  ui::SetWindowPos(m_hWnd, nullptr, rect.left, rect.top, Width(rect), Height(rect),
                   win::SWP_NOZORDER | win::SWP_NOACTIVATE);
}

void CChildFrame::OnClose() {
  IViewsAppShell* shell = GetViewsAppShell();
  if (shell->IsAppClosing()) return;
  IViewSeries* series = m_pDoc ? m_pDoc->GetSequence() : nullptr;
  // Asked before anything is changed, so that any answer but Yes leaves the series, its cache
  // state and the window as they were.
  if (series && series->GetKind() == 2 && m_pDoc->HasDependentSeries()) {
    CTransEngine* engine = CTransEngine::GetInstance();
    const std::wstring text = engine->LoadString(3589);
    const std::wstring caption = engine->LoadString(3590);
    if (TransMessageBoxEx(m_hWnd, text.c_str(), caption.c_str(), win::MB_YESNO | win::MB_ICONWARNING,
                          0) != win::IDYES) {
      return;
    }
    // Sent while the series still exists, before the base class closes the window.
    shell->BroadcastDeleteSourceSeries(series);
  }
  if (series && series->HasCacheEntry()) series->ClearCacheState();
  CZorMdiChildWnd::OnClose();
}

void CChildFrame::OnSysCommand(win::UINT id, win::LPARAM lParam) {
  // The system uses the low four bits of the command itself, so they are masked for comparison:
  // 0xF032, a double click on the caption, compares as 0xF030. The base class still gets the full
  // value.
  const win::UINT command = id & 0xFFF0;
  // Taken before the base class acts, because the size change that follows can alter the zoom of a
  // fitted image.
  if (command == win::SC_MINIMIZE || command == win::SC_RESTORE) RememberZoom();
  if (command == win::SC_CLOSE && IsCloseEnabled() && m_pDoc) m_pDoc->MarkClosedBySystemMenu();
  // The frame's own maximise (and its toggle back) comes before the default procedure.
  CZorMdiChildWnd::OnSysCommandMsg(id, lParam);
}

void CChildFrame::OnMDIActivate(win::BOOL activate, ui::Window* activating,
                                ui::Window* deactivating) {
  CZorMdiChildWnd::OnMDIActivate(activate, activating, deactivating);
  IViewSeries* series = m_pDoc ? m_pDoc->GetSequence() : nullptr;
  if (!series || !series->HasCacheEntry()) return;
  // In a switch both frames are notified. The one being left sees another window as activating and
  // so clears its flag; a hidden frame does not count as active either.
  const bool active = activating == this && ui::IsWindowVisible(m_hWnd);
  series->SetCacheState(EICS_ACTIVE, active);
}
