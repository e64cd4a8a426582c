// The image view's input: the message dispatch before and after the graphic view's
// interactors, the wheel, keys, tool cursors, drag and drop of a tile, tile hit tests and the
// paging operations.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/ui/clipboard.h"
#include "platform/ui/controls/dragdrop.h"
#include "platform/ui/monitors.h"
#include "platform/ui/window.h"
#include "viewer/frames/zor_mdi_child_wnd.h"
#include "viewer/scene/command.h"
#include "viewer/scene/interactor.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/view_input.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using win::LPARAM;
using win::UINT;
using win::WPARAM;

namespace {

// The static object adds nothing to the interface, so its methods are the interface's own
// defaults. It lives as long as the process.
IViewInputServices* DefaultServices() {
  static struct : IViewInputServices {
  } defaults;
  return &defaults;
}
// Null means the defaults are in use. The pointer is not owned here: whoever installs an object
// must keep it alive until it is replaced.
IViewInputServices* g_inputServices = nullptr;

// The process-wide drag start point (client coordinates of the last left press).
ui::Point g_dragStart{0, 0};

// The high bit of GetKeyState means the key is down, as of the input messages this thread has
// taken so far, not the state at this very instant.
bool KeyDown(int vk) {
  return (ui::GetKeyState(vk) & 0x8000) != 0;
}

// Bit 30 of a key message's lParam holds the key's previous state. On WM_KEYDOWN it is set when
// the key was already down, which marks auto-repeat.
constexpr LPARAM kRepeatBit = LPARAM{1} << 30;

// Each half goes through a signed short, since coordinates can be negative with a captured mouse
// or a monitor left of the primary one: 0xFFFF must read as -1, not 65535.
ui::Point ClientPointOf(LPARAM lParam) {
  return {static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
}

// A key other than Shift (and the mouse buttons) held down.
bool OtherKeyDown() {
  for (int vk = 0x03; vk <= 0xFE; ++vk) {
    // 0xA0 and 0xA1 are the left and right Shift keys, which are down along with VK_SHIFT; 0x04 to
    // 0x06 are the middle and extra mouse buttons. The left and right buttons lie below the start
    // of the loop.
    if (vk == win::VK_SHIFT || vk == 0xA0 || vk == 0xA1 || vk == 0x04 || vk == 0x05 || vk == 0x06)
      continue;
    if (KeyDown(vk)) return true;
  }
  return false;
}

// Tests the left, right and middle buttons; the two extra buttons do not count.
bool MouseButtonDown() {
  return KeyDown(0x01) || KeyDown(0x02) || KeyDown(0x04);
}

// {tool, the tool whose cursor shows while Ctrl is down}, searched from the last pair.
struct SToolCursorPair {
  std::uint32_t tool;
  std::uint32_t ctrlTool;
};
// Because the search runs backwards, a later row wins when several tools are active at once. The
// select tool maps to itself, so Ctrl leaves its cursor alone.
constexpr SToolCursorPair kToolCursorPairs[] = {
    {CZor2View::kCmdPageScrollTool, CZor2View::kCmdWindowLevelTool},
    {CZor2View::kCmdWindowLevelTool, CZor2View::kCmdPageScrollTool},
    {CZor2View::kCmdZoomTool, CZor2View::kCmdPageScrollTool},
    {CZor2View::kCmdPanTool, CZor2View::kCmdPageScrollTool},
    {CZor2View::kCmdTriangulationTool, CZor2View::kCmdPageScrollTool},
    {CZor2View::kCmdSelectTool, CZor2View::kCmdSelectTool},
    {CZor2View::kCmdScissorsTool, CZor2View::kCmdPageScrollTool},
    {CZor2View::kCmdPointToPointTool, CZor2View::kCmdPageScrollTool},
    {CZor2View::kCmdFreehandTool, CZor2View::kCmdPageScrollTool},
    {CZor2View::kCmdRectangleTool, CZor2View::kCmdPageScrollTool},
    {CZor2View::kCmdEllipseTool, CZor2View::kCmdPageScrollTool},
    {CZor2View::kCmdCentralEllipseTool, CZor2View::kCmdPageScrollTool},
    {CZor2View::kCmdObTool, CZor2View::kCmdPageScrollTool},
    {CZor2View::kCmdPointTool, CZor2View::kCmdPageScrollTool},
    {CZor2View::kCmdAngleTool, CZor2View::kCmdPageScrollTool},
    {CZor2View::kCmdSpineLabelTool, CZor2View::kCmdPageScrollTool},
    {CZor2View::kCmdSuvTool, CZor2View::kCmdPageScrollTool},
};
static_assert(std::size(kToolCursorPairs) == 17);

constexpr std::uint32_t kMeasurementTools[] = {
    32773, 33322, 32778, 32780, 33379, 33321, 33333, 33332, 33324, 33325, 33326, 33327,
    32958, 32988, 828,   32872, 32873, 32874, 32875, 32876, 33720, 577,   33054};

// The edges are sorted first, so a rectangle with swapped sides still works. Right and bottom are
// exclusive: 0 to 10 holds 9 but not 10, and adjoining tiles never both claim a point.
bool Contains(const ui::Rect& r, ui::Point p) {
  const int left = std::min(r.left, r.right), right = std::max(r.left, r.right);
  const int top = std::min(r.top, r.bottom), bottom = std::max(r.top, r.bottom);
  return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
}

}  // namespace

// Callers use the result without a null check, which the fallback to the defaults makes possible.
IViewInputServices* GetViewInputServices() {
  return g_inputServices ? g_inputServices : DefaultServices();
}

// Returns what was installed before, so a caller can put it back later. That may be null, and
// passing null restores the defaults.
IViewInputServices* SetViewInputServices(IViewInputServices* services) {
  IViewInputServices* former = g_inputServices;
  g_inputServices = services;
  return former;
}

// ---- the dispatch

win::BOOL CZor2View::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, win::LRESULT* pResult) {
  // The handlers run in this order and the first to claim the message ends the dispatch, so
  // neither the later ones nor the graphic view see it.
  if (HandleKeyMessage(message, wParam, lParam) || HandleShiftModifier(message, wParam, lParam) ||
      OnMouseWheelMessage(message, wParam, lParam) ||
      ApplyKeyAssignments(message, wParam, lParam)) {
    if (pResult) *pResult = 0;
    return win::TRUE;
  }
  OnMiddleButton(message, wParam);
  if (message == win::WM_RBUTTONDOWN) {
    ui::Point screen = ClientPointOf(lParam);
    // HitTestTile expects screen coordinates, while a button message carries client ones.
    ui::ClientToScreen(m_hWnd, &screen);
    const int tile = HitTestTile(screen.x, screen.y);
    CZor2Doc* doc = GetZor2Doc();
    // A right click outside the tiles clears the image. HandleKeyMessage then leaves the template
    // zoom keys alone, as they need an image to work on.
    m_rightClickedImage = tile >= 0 && doc ? doc->GetImageInTile(tile) : nullptr;
  }
  if (message == win::WM_MOUSEMOVE) OnViewMouseMove();
  if (message == win::WM_MOUSELEAVE) OnViewMouseLeave();
  // These take the default procedure, not the graphic view's handling.
  if (message == win::WM_STYLECHANGED || message == win::WM_CHAR ||
      message == win::WM_ENTERSIZEMOVE || message == win::WM_EXITSIZEMOVE) {
    const win::LRESULT result = DefWindowProc(message, wParam, lParam);
    if (pResult) *pResult = result;
    return win::TRUE;
  }
  if (CGraphicView::OnWndMsg(message, wParam, lParam, pResult)) return win::TRUE;
  // The graphic view's handling may have destroyed the window, and the handlers below must not run
  // on a view without one.
  if (!ui::IsWindow(m_hWnd)) return win::FALSE;
  if (OnDoubleClick(message) || FilterMouseMessage(message, wParam, lParam)) {
    if (pResult) *pResult = 0;
    return win::TRUE;
  }
  return win::FALSE;
}

bool CZor2View::HandleKeyMessage(UINT message, WPARAM key, LPARAM flags) {
  const bool keyMessage = message == win::WM_KEYDOWN || message == win::WM_KEYUP ||
                          message == win::WM_SYSKEYDOWN || message == win::WM_SYSKEYUP;
  if (!keyMessage) return false;
  // Ctrl only changes the cursor here. The result is false in each case, so the key still reaches
  // the handlers after this one.
  if (key == static_cast<WPARAM>(win::VK_CONTROL) && GetInputManager()) {
    if ((message == win::WM_KEYDOWN && !(flags & kRepeatBit)) || message == win::WM_KEYUP)
      UpdateToolCursor();
    else
      ui::SetCursor(ui::GetCursor());
    return false;
  }
  // The keys below are claimed only on a plain key press, with the template zoom tool active and
  // an image chosen by a right click.
  if (message != win::WM_KEYDOWN || !IsCommandActive(kCmdTemplateZoomTool) || !m_rightClickedImage)
    return false;
  auto* control = dynamic_cast<IViewTemplateZoomControl*>(FindCommand(kCmdTemplateZoomTool));
  double step = 0;
  switch (static_cast<int>(key)) {
    case win::VK_RETURN:
    case win::VK_SPACE:
      DeactivateCommand(kCmdTemplateZoomTool);
      return true;
    case win::VK_ESCAPE:
      if (control) control->Cancel();
      return true;
    case win::VK_LEFT:
      // Left and right move by 1, up and down by 10. Up is the positive direction, like right.
      step = -1.0;
      break;
    case win::VK_RIGHT:
      step = 1.0;
      break;
    case win::VK_UP:
      step = 10.0;
      break;
    case win::VK_DOWN:
      step = -10.0;
      break;
    default:
      return false;
  }
  // Even when the command does not offer the control interface, the key counts as handled and the
  // pane is repainted.
  if (control) control->MoveTemplate(m_rightClickedImage, step);
  if (CViewPagePane* pane = GetPagePane()) pane->Invalidate();
  return true;
}

bool CZor2View::HandleShiftModifier(UINT message, WPARAM key, LPARAM flags) {
  if (key != static_cast<WPARAM>(win::VK_SHIFT)) return false;
  if (message == win::WM_KEYDOWN) {
    // Only a held Shift (its auto-repeat) starts the modifier; a tap does not.
    if (!(flags & kRepeatBit) || MouseButtonDown() || OtherKeyDown() ||
        IsCommandActive(kCmdShiftMomentaryTool))
      return false;
    // If the tool cannot be activated the result is false, and the key goes on to the other
    // handlers.
    return ActivateCommand(kCmdShiftMomentaryTool);
  }
  // The release is claimed only when the tool is running, so the release after a short tap passes
  // on.
  if (message == win::WM_KEYUP && IsCommandActive(kCmdShiftMomentaryTool)) {
    DeactivateCommand(kCmdShiftMomentaryTool);
    return true;
  }
  return false;
}

bool CZor2View::OnMouseWheelMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != win::WM_MOUSEWHEEL || IsPageScrollDragging()) return false;
  if (!m_mouseTracked) {
    // The wheel reaches the focused view; over another study window it activates that window.
    const ui::Point screen = ClientPointOf(lParam);
    const ui::Hwnd under = ui::WindowFromPoint(screen);
    if (under && under != m_hWnd) {
      auto* other = dynamic_cast<CZor2View*>(ui::Window::FromHandlePermanent(under));
      // Only another live view of the series style takes the activation, and that wheel message
      // scrolls nothing. Over any other window the scrolling goes on in this view.
      if (other && IsLiveView(other) && other->IsSeriesStyleView()) {
        other->ActivateParentFrame();
        return true;
      }
    }
  }
  // Ctrl with the wheel is left unclaimed while the lens is active, so that later handlers get it.
  if (IsCommandActive(kCmdLensTool) && KeyDown(win::VK_CONTROL)) return false;
  const int delta = static_cast<short>((wParam >> 16) & 0xFFFF);
  if (delta == 0 || IsCardioCinePlaying()) return false;
  // Rounds up to whole notches of 120: a delta of 240 gives 2 steps, and a small delta of 40 from
  // a fine wheel still gives 1 instead of vanishing.
  const int steps = (std::abs(delta) + static_cast<int>(win::WHEEL_DELTA) - 1) /
                    static_cast<int>(win::WHEEL_DELTA);
  bool forward = delta < 0;  // towards the user
  if (GetViewInputServices()->IsWheelDirectionReversed()) forward = !forward;
  const bool shift = (wParam & win::MK_SHIFT) != 0;
  // Shift replaces the step count rather than multiplying it, so two notches with Shift move 10,
  // not 20.
  WheelScroll((forward ? 1 : -1) * (shift ? 10 : steps));
  return true;
}

bool CZor2View::ApplyKeyAssignments(UINT message, WPARAM key, LPARAM flags) {
  if (IsPageScrollDragging()) return false;
  if (message != win::WM_KEYDOWN && message != win::WM_KEYUP && message != win::WM_SYSKEYDOWN)
    return false;
  return GetViewInputServices()->ExecuteKey(this, message, key, flags);
}

// Ctrl is needed only for the press; the release ends the lens whether or not Ctrl is still held.
// Nothing is claimed, so the message continues through the dispatch.
void CZor2View::OnMiddleButton(UINT message, WPARAM wParam) {
  if (message == win::WM_MBUTTONDOWN && (wParam & win::MK_CONTROL) &&
      IsCommandActive(kCmdPageScrollTool)) {
    ActivateCommand(kCmdLensTool);
  } else if (message == win::WM_MBUTTONUP && IsCommandActive(kCmdLensTool)) {
    DeactivateCommand(kCmdLensTool);
  }
}

bool CZor2View::OnDoubleClick(UINT message) {
  if (message != win::WM_LBUTTONDBLCLK || !GetViewInputServices()->IsDoubleClickMaximise())
    return false;
  // These tools use clicks themselves, so a double click must not maximise the window while one of
  // them is active.
  if (IsCommandActive(kCmdSelectTool) || IsCommandActive(kCmdAddToKeyImages) ||
      IsCommandActive(kCmdFreeTextLabel))
    return false;
  // A view without an owner frame has no window of its own to maximise and toggles through the
  // priors tab instead.
  if (CZorMdiChildWnd* frame = GetOwnerFrame()) {
    frame->ToggleMaximise();
  } else {
    GetViewInputServices()->RunPriorsTabCommand(kPriorsTabToggleCommand);
  }
  return true;
}

bool CZor2View::FilterMouseMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message < win::WM_MOUSEFIRST || message > win::WM_MOUSELAST) return false;
  // While either cine is active the mouse starts no tile drag and does not reach the image
  // selection.
  if (IsCineActive() || IsCardioCineActive()) return false;
  IViewInputServices* services = GetViewInputServices();
  if (IsCommandActive(kCmdSelectTool)) {
    // With the select tool active only moves and left presses and releases are offered to the
    // selection. Returning here also keeps the drag from being armed.
    const bool claimed = message == win::WM_MOUSEMOVE || message == win::WM_LBUTTONDOWN ||
                         message == win::WM_LBUTTONUP;
    return claimed && services->ImageSelectionClaimsMouse(this, message);
  }
  const ui::Point point = ClientPointOf(lParam);
  if (message == win::WM_MOUSEMOVE && (wParam & win::MK_LBUTTON) && m_dragArmed) {
    // kDragRect holds offsets around the press point. The drag begins only once the pointer leaves
    // that area, so a slightly shaky click stays a click.
    const ui::Rect around{g_dragStart.x + kDragRect.left, g_dragStart.y + kDragRect.top,
                          g_dragStart.x + kDragRect.right, g_dragStart.y + kDragRect.bottom};
    if (!Contains(around, point)) {
      // One drag per press.
      m_dragArmed = false;
      // The view may be gone when this returns, so neither this method nor OnWndMsg touches a
      // member afterwards.
      StartImageDrag();
      return true;
    }
  }
  // The second press of a double click is a press too.
  if (message == win::WM_LBUTTONDOWN || message == win::WM_LBUTTONDBLCLK) {
    // The start point is shared by the views of the process, while the armed flag belongs to this
    // view, so a move with the button held after a press elsewhere starts no drag here.
    g_dragStart = point;
    m_dragArmed = true;
  } else if (message == win::WM_LBUTTONUP) {
    m_dragArmed = false;
  }
  return services->ImageSelectionHandleMouse(message, this, point.x, point.y,
                                             static_cast<UINT>(wParam));
}

// ---- tracking, brightness, cursors

void CZor2View::OnViewMouseMove() {
  if (IsCardioCineActive()) {
    // The view under the pointer gets full brightness and the others their dimmed one. Views
    // already at the right value are skipped, as this runs on each mouse move.
    for (CZor2View* view : GetViews()) {
      const float brightness = view == this ? 1.0f : static_cast<float>(view->m_dimmedBrightness);
      if (view->m_brightness == brightness) continue;
      view->m_brightness = brightness;
      if (ui::IsWindow(view->m_hWnd)) view->Invalidate(win::FALSE);
    }
  }
  // A TME_LEAVE request is used up by one WM_MOUSELEAVE. The flag therefore limits it to one
  // request per visit, and OnViewMouseLeave clears it so that the next entry asks again.
  if (m_mouseTracked) return;
  win::TRACKMOUSEEVENT track{};
  track.cbSize = sizeof(track);
  track.dwFlags = win::TME_LEAVE;
  track.hwndTrack = m_hWnd;
  ui::TrackMouseEvent(&track);
  // OnMouseWheelMessage reads this flag too, to know that the pointer is over this view.
  m_mouseTracked = 1;
  if (CZorMdiChildWnd* owner = GetOwnerFrame())
    ui::SendMessage(owner->m_hWnd, win::WM_NCPAINT, 1, 0);
}

void CZor2View::OnViewMouseLeave() {
  if (IsCardioCineActive()) {
    m_brightness = static_cast<float>(m_dimmedBrightness);
    Invalidate(win::FALSE);
  }
  m_mouseTracked = 0;
  if (CZorMdiChildWnd* owner = GetOwnerFrame())
    ui::SendMessage(owner->m_hWnd, win::WM_NCPAINT, 1, 0);
}

void CZor2View::UpdateToolCursor() {
  const bool ctrl = KeyDown(win::VK_CONTROL);
  for (auto it = std::rbegin(kToolCursorPairs); it != std::rend(kToolCursorPairs); ++it) {
    if (!IsCommandActive(it->tool)) continue;
    // With the pan tool active, Ctrl shows the page scroll tool's cursor and its release brings
    // the pan cursor back. If no command is registered under the chosen id, a null cursor is set.
    CCommand* command = FindCommand(ctrl ? it->ctrlTool : it->tool);
    SetViewCursor(command ? command->GetCursor() : nullptr);
    return;
  }
  SetViewCursor(GetArrowCursor());
}

// Looks at neither Ctrl nor the cursor table: only an active spine label tool keeps its cursor,
// and anything else falls back to the arrow.
void CZor2View::ResetToolCursor() {
  CCommand* spine = IsCommandActive(kCmdSpineLabelTool) ? FindCommand(kCmdSpineLabelTool) : nullptr;
  SetViewCursor(spine ? spine->GetCursor() : GetArrowCursor());
}

// While this holds, the wheel and the key assignments are refused, so they cannot change the page
// under a drag.
bool CZor2View::IsPageScrollDragging() {
  CInputManager* manager = GetInputManager();
  return manager && IsCommandActive(kCmdPageScrollTool) && manager->GetActiveCount() > 0;
}

bool CZor2View::IsMeasurementToolActive() {
  return std::any_of(std::begin(kMeasurementTools), std::end(kMeasurementTools),
                     [this](std::uint32_t id) { return IsCommandActive(id); });
}

// ---- tiles

int CZor2View::HitTestTile(int x, int y) {
  // Takes screen coordinates and returns the index of the first viewport holding the point, or -1
  // when there is no pane, no window or no hit.
  CViewPagePane* pane = GetPagePane();
  if (!pane || !m_hWnd) return -1;
  ui::Point point{x, y};
  ui::ScreenToClient(m_hWnd, &point);
  for (int i = 0; i < pane->GetViewportCount(); ++i) {
    CImageViewport* viewport = pane->GetViewport(i);
    if (viewport && Contains(viewport->GetRect(), point)) return i;
  }
  return -1;
}

bool CZor2View::SelectTileAt(int x, int y) {
  int tile = HitTestTile(x, y);
  CZor2Doc* doc = GetZor2Doc();
  if (tile < 0 || !doc) return false;
  const int first = doc->GetImagesPerPage() * doc->GetPage();
  // A click on an empty tile selects the last image instead. With 10 images at 4 a page, page 2
  // starts at image 8, so tile 3 becomes tile 1, which is image 9.
  if (first + tile >= doc->GetImageCount()) tile = std::max(0, doc->GetImageCount() - 1 - first);
  m_activeTile = tile;
  doc->SetActiveImage(tile);
  return true;
}

// ---- paging

void CZor2View::ScrollImages(int step) {
  CZor2Doc* doc = GetZor2Doc();
  if (!doc || step == 0) return;
  // The document turns the event into its page and refreshes its views.
  CPageScrollEvent event(step);
  event.SendToView(this);
}

bool CZor2View::StepPages(int step) {
  CZor2Doc* doc = GetZor2Doc();
  if (!doc || step == 0) return false;
  // The page is compared before and after, so the result tells whether the view really moved, not
  // whether a step was sent.
  const int before = doc->GetPage();
  if (doc->IsStack() || GetViewInputServices()->IsStackScrollOn()) {
    ScrollImages(step);
  } else {
    PageStepWrapToEnds(step);
  }
  return doc->GetPage() != before;
}

int CZor2View::GetLastPage() {
  CZor2Doc* doc = GetZor2Doc();
  const int perPage = doc ? doc->GetImagesPerPage() : 0;
  if (perPage <= 0) return 0;
  // Rounds up and then counts from 0: 10 images at 4 a page give 13 / 4 = 3 pages, so the last is
  // page 2. An empty document gives 0.
  return std::max(0, (doc->GetImageCount() + perPage - 1) / perPage - 1);
}

// Changes series only when already on the first or last page. A step that would overshoot from an
// inner page is passed on whole to ScrollImages.
void CZor2View::PageStepWrap(int step) {
  CZor2Doc* doc = GetZor2Doc();
  if (!doc) return;
  const int page = doc->GetPage();
  if (step > 0 && page >= GetLastPage()) {
    ShowNextSeries(1, 1);
  } else if (step < 0 && page <= 0) {
    ShowPreviousSeries(1, 1);
  } else {
    ScrollImages(step);
  }
}

// Has the same edge test as PageStepWrap but stays in the series, going from the last page to the
// first and back.
void CZor2View::PageStepWrapToEnds(int step) {
  CZor2Doc* doc = GetZor2Doc();
  if (!doc) return;
  const int page = doc->GetPage();
  if (step > 0 && page >= GetLastPage()) {
    GoToFirstPage();
  } else if (step < 0 && page <= 0) {
    GoToLastPage();
  } else {
    ScrollImages(step);
  }
}

void CZor2View::GoToFirstPage() {
  if (CZor2Doc* doc = GetZor2Doc()) ScrollImages(-doc->GetPage());
}

void CZor2View::GoToLastPage() {
  CZor2Doc* doc = GetZor2Doc();
  const int perPage = doc ? doc->GetImagesPerPage() : 0;
  // The step is relative to the current page: 10 images at 4 a page put the last image on 9 / 4 =
  // page 2, so from page 0 the step is 2.
  if (perPage > 0) ScrollImages((doc->GetImageCount() - 1) / perPage - doc->GetPage());
}

void CZor2View::GoToPage(int page) {
  if (CZor2Doc* doc = GetZor2Doc()) StepPages(page - doc->GetPage());
}

void CZor2View::ScrollToRelative(int a, int b) {
  // The target is page b + count - a, from which the current page is taken off. With 20 pages, a =
  // 5, b = 2 and page 10 shown, the step is 7 and leads to page 17.
  if (CZor2Doc* doc = GetZor2Doc()) StepPages(b + doc->GetPageCount() - a - doc->GetPage());
}

void CZor2View::ScrollForwardSixth() {
  CZor2Doc* doc = GetZor2Doc();
  if (!doc) return;
  // A sixth of the pages, rounded to the nearest: 20 pages give 3. With 2 pages the rounding gives
  // 0, which is raised to 1 so that the command still moves.
  const int n = std::max(1, static_cast<int>(std::lround(doc->GetPageCount() / 6.0)));
  // In scroll mode the step may go over to the neighbouring series at either end; otherwise it
  // stays with this document.
  if (doc->GetScrollMode()) {
    PageStepWrap(n);
  } else {
    ScrollImages(n);
  }
}

void CZor2View::ScrollBackwardSixth() {
  CZor2Doc* doc = GetZor2Doc();
  if (!doc) return;
  const int n = std::max(1, static_cast<int>(std::lround(doc->GetPageCount() / 6.0)));
  if (doc->GetScrollMode()) {
    PageStepWrap(-n);
  } else {
    ScrollImages(-n);
  }
}

void CZor2View::ShowNextSeries(int a, int b) {
  (void)a;
  (void)b;
  // StepSeries takes 0 for the next series and 1 for the previous one; it is not a signed step.
  StepSeries(0);
}

void CZor2View::ShowPreviousSeries(int a, int b) {
  (void)a;
  (void)b;
  StepSeries(1);
}

// ---- pan

void CZor2View::PanBy(int x, int y) {
  CZor2Doc* doc = GetZor2Doc();
  IViewImage* image = GetActiveImage();
  IViewSeries* series = GetActiveSeries();
  if (!doc || !image || !series || !m_hWnd) return;
  ui::Rect client{};
  GetClientRect(&client);
  double panX = 0, panY = 0;
  if (!image->ComputePan(x, y, client.Width(), client.Height(), panX, panY)) return;
  IViewInputServices* services = GetViewInputServices();
  // When the active image belongs to the selection, the selected images are panned instead of the
  // series, and the early return skips the cine update and the sync broadcast.
  if (services->ImageSelectionContains(this, GetActiveImageIndex())) {
    services->PanSelected(panX, panY);
    RefreshImage(nullptr);
    doc->UpdateAllViews(nullptr);
    return;
  }
  series->PanImages(panX, panY, services->IsSizeSyncOn() ? GetActiveImageIndex() : -1);
  RefreshImage(nullptr);
  doc->UpdateAllViews(nullptr);
  UpdateCineForLayout();
  if (services->IsPanSyncOn()) services->BroadcastSyncPan(this, image, panX, panY);
}

// ---- placement beside the frame

ui::Rect CZor2View::PlaceBesideFrame(ui::Window* window) {
  // Only works out a rectangle of the window's present size; moving the window is left to the
  // caller. An empty rectangle means that a window is missing.
  if (!window || !ui::IsWindow(window->m_hWnd) || !m_hWnd) return {};
  ui::Rect own{};
  ui::GetWindowRect(window->m_hWnd, &own);
  const int w = own.Width(), h = own.Height();
  ui::Rect f{};
  CZorMdiChildWnd* owner = GetOwnerFrame();
  ui::GetWindowRect(owner ? owner->m_hWnd : m_hWnd, &f);
  win::MONITORINFO info{};
  // GetMonitorInfo fails unless the size is filled in beforehand.
  info.cbSize = sizeof(info);
  // The frame's centre picks the monitor, so a frame lying across two screens uses the one that
  // holds its middle.
  const ui::Point centre{(f.left + f.right) / 2, (f.top + f.bottom) / 2};
  ui::GetMonitorInfo(ui::MonitorFromPoint(centre, win::MONITOR_DEFAULTTONEAREST), &info);
  const ui::Rect m = info.rcMonitor;
  auto onMonitor = [&m](ui::Point p) { return Contains(m, p); };
  auto vertical = [&]() {
    // Tries to align with the frame's top, then to sit below it, then above, and at last takes the
    // monitor's top. The right corner is tested at right - 1 because Contains excludes the right
    // edge.
    if (f.top + h < m.bottom && (onMonitor({f.left, f.top}) || onMonitor({f.right - 1, f.top})))
      return f.top;
    if (h < m.bottom - f.bottom) return f.bottom;
    if (h < f.top - m.top) return f.top - h;
    return m.top;
  };
  int top = vertical();
  int left;
  // The left side is preferred. On a monitor from 0 to 1920 with the frame at 400 to 1200, a
  // window 300 wide goes to 100; one 500 wide does not fit there and goes to 1200.
  if (w < f.left - m.left) {
    left = f.left - w;
  } else if (w < m.right - f.right) {
    left = f.right;
  } else {
    // With no room on either side the window starts at the monitor's left edge and is put below or
    // above the frame. If neither has room it may cover the frame.
    left = m.left;
    if (h < m.bottom - f.bottom) {
      top = f.bottom;
    } else if (h < f.top - m.top) {
      top = f.top - h;
    } else {
      top = vertical();
    }
  }
  return {left, top, left + w, top + h};
}

// ---- drag and drop

UINT CZor2View::GetImageDragFormat() {
  // The format is registered once and its id kept. Windows returns the same id for the same name,
  // so the source and the target agree on it.
  static const UINT format =
      ui::RegisterClipboardFormat(L"Qem/ZOR Images Drag&Drop Clipboard Format");
  return format;
}

// The drop source of a dragged tile: the drag cursor while dragging.
class COlePPDropSource : public ui::DropSource {
 public:
  HRESULT GiveFeedback(ui::win::DROPEFFECT) override {
    if (win::HCURSOR cursor = LoadCachedCursor(CZor2View::kDragCursor)) {
      ui::SetCursor(cursor);
      // Returning 0, which is S_OK, tells OLE that the cursor has been set; without a cursor of
      // its own the source asks for the default ones.
      return 0;
    }
    return ui::win::DRAGDROP_S_USEDEFAULTCURSORS;
  }
};

DWORD CZor2View::StartImageDrag() {
  // The block holds a raw pointer to this view, which means something only inside this process and
  // only while the view lives.
  const SImageDragBlock block{this, m_activeTile};
  const win::HANDLE memory = ui::GlobalAlloc(win::GMEM_MOVEABLE, sizeof(block));
  if (!memory) return 0;
  std::memcpy(ui::GlobalLock(memory), &block, sizeof(block));
  ui::GlobalUnlock(memory);
  ui::DataSource source;
  source.CacheGlobalData(GetImageDragFormat(), memory);
  COlePPDropSource dropSource;
  // The loop runs modally; a drop may close this view.
  return source.DoDragDrop(
      ui::win::DROPEFFECT_LINK | ui::win::DROPEFFECT_MOVE | ui::win::DROPEFFECT_COPY, nullptr,
      &dropSource);
}

CZor2View* CZor2View::FromImageDragData(const ui::DataObject* data, int* tile) {
  const std::vector<std::uint8_t>* bytes = data ? data->GetBytes(GetImageDragFormat()) : nullptr;
  return bytes ? FromImageDragBlock(bytes->data(), bytes->size(), tile) : nullptr;
}

// Refuses a block of any other size before reading it. On failure the result is null and the
// caller's tile is left unchanged.
CZor2View* CZor2View::FromImageDragBlock(const void* data, std::size_t size, int* tile) {
  if (!data || size != sizeof(SImageDragBlock)) return nullptr;
  SImageDragBlock block;
  std::memcpy(&block, data, sizeof(block));
  // The pointer is checked against the live views before it is used, since the source view may
  // have closed after the drag began.
  if (!IsLiveView(block.view)) return nullptr;
  if (tile) *tile = block.tile;
  return block.view;
}

// The point is in the client coordinates of the view that took the last left press, which need not
// be this one.
ui::Point CZor2View::GetDragStartPoint() {
  return g_dragStart;
}
