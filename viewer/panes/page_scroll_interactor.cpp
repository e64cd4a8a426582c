/*
 * Turns a mouse drag over an image view into page steps or scrolling. IsEnabled caches the mode
 * that IsStartEvent then reads; Start records the view and base point, pauses the bitmap processor
 * for stack views and works out the pixels for each image. Move measures the pointer from that
 * base, sends the steps through ScrollBy and moves the base along. Finish and Abort share
 * EndCommon, which restores the cursor count, writes the log and resumes the processor. ScrollBy
 * works on m_view, so it must run between Start and the line that clears m_view.
 */
#include "viewer/panes/page_scroll_interactor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/base/debug.h"
#include "platform/base/folders.h"
#include "platform/base/profile.h"
#include "platform/ui/clock.h"
#include "platform/ui/window.h"
#include "viewer/layouts/app_events.h"
#include "viewer/settings/scroll_options.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace page_scroll_ids;

UI_IMPLEMENT_DYNAMIC(CPageScrollInteractor, CInteractor)

namespace {

constexpr std::uint32_t kL = win::MK_LBUTTON, kR = win::MK_RBUTTON, kM = win::MK_MBUTTON,
                        kShift = win::MK_SHIFT, kCtrl = win::MK_CONTROL;
// The step of a page view (pixels a page).
constexpr int kPageViewStep = 20;

std::uint64_t TickMs() {
  ui::Clock* clock = ui::GetClock();
  return clock ? clock->Now() : 0;
}

}  // namespace

CPageScrollInteractor::CPageScrollInteractor() {
  SetPriority(1000);
  SetCursor(LoadCachedCursor(kIdleCursor));
}

std::filesystem::path CPageScrollInteractor::SettingsFile() {
  return plat::RuntimeDir() / "dynamic_pagination.ini";
}

std::filesystem::path CPageScrollInteractor::LogFile() {
  return plat::RuntimeDir() / "mouse_position.log";
}

// The event's own view wins, then the view of the interactor's graphic, then the manager's. With a
// graphic set, the manager is not asked, even if the graphic's view is of another class and the
// result is null.
CZor2View* CPageScrollInteractor::ViewOf(CInputEvent& event) {
  if (auto* view = dynamic_cast<CZor2View*>(event.m_view)) return view;
  if (m_graphic) return dynamic_cast<CZor2View*>(m_graphic->GetView());
  return event.m_manager ? dynamic_cast<CZor2View*>(event.m_manager->GetView()) : nullptr;
}

ui::Object* CPageScrollInteractor::GetStartTarget(CInputEvent& event) {
  return dynamic_cast<CZor2View*>(event.m_view);
}

bool CPageScrollInteractor::IsCardioCinePlaying(CInputManager* manager, CZor2View* view) {
  if (view) return view->IsCardioCinePlaying();
  return IsCommandActive(manager, kCardioCine);
}

// Besides answering, this stores whether page scroll is the active command. IsStartEvent picks its
// button test from that stored value, so it has to be refreshed here first.
bool CPageScrollInteractor::IsEnabled(CInputManager* manager) {
  CZor2View* view = manager ? dynamic_cast<CZor2View*>(manager->GetView()) : nullptr;
  if (IsCardioCinePlaying(manager, view)) return false;
  if (!manager || !manager->FindCommand(kPageScroll)) return false;
  m_pageScrollMode = IsCommandActive(manager, kPageScroll);
  return !IsCommandDisabled(manager, kPageScroll);
}

// With double-click maximization a press must not start the drag, because it may be the first half
// of a double click. The press just arms the interactor and notes the screen position; a later
// move starts the drag once the pointer has left that spot.
bool CPageScrollInteractor::IsStartEvent(CInputEvent& event) {
  CZor2View* view = ViewOf(event);
  if (IsCardioCinePlaying(event.m_manager, view)) return false;
  ui::Point screen{};
  ui::GetCursorPos(&screen);
  if (GetScrollOptions().doubleClickMaximization) {
    if (event.m_kind == CInputEvent::kButtonDown) {
      m_armed = true;
      m_remembered = screen;
      return false;
    }
    if (event.m_kind != CInputEvent::kMove || !m_armed) return false;
  } else if (event.m_kind != CInputEvent::kButtonDown &&
             event.m_kind != CInputEvent::kDoubleClick) {
    return false;
  }
  // Still on the noted pixel means the pointer has not really moved, so a move event at the same
  // position does not count as a drag.
  if (m_armed && screen.x == m_remembered.x && screen.y == m_remembered.y) return false;
  // The key flags are compared for equality, so an extra button or key prevents the start. While
  // the kShiftHeld command is active Shift becomes a required part: page scroll mode then needs
  // left button plus Shift, and otherwise the left button alone.
  const std::uint32_t shift = IsCommandActive(event.m_manager, kShiftHeld) ? kShift : 0;
  const std::uint32_t flags = event.m_keyFlags;
  if (m_pageScrollMode) return flags == (kL | shift);
  // Outside page scroll mode the drag needs Ctrl with the middle or left button, and select mode
  // blocks it altogether.
  if (IsCommandActive(event.m_manager, kSelectMode)) return false;
  return flags == (kCtrl | kM | shift) || flags == (kCtrl | kL | shift);
}

// Holding left and right together also ends the drag, without waiting for a release.
bool CPageScrollInteractor::IsFinishEvent(CInputEvent& event) {
  return event.m_kind == CInputEvent::kButtonUp || event.m_kind == CInputEvent::kDoubleClick ||
         ((event.m_keyFlags & kL) && (event.m_keyFlags & kR));
}

bool CPageScrollInteractor::ContinuousTest(CZor2View* view) {
  CZor2Doc* doc = view ? view->GetZor2Doc() : nullptr;
  return doc && doc->IsStack();
}

// The distance a drag must exceed before Move acts. Position scrolling uses 0, so one pixel is
// enough; stacks use the configured paging distance and page views kPageViewStep. Dynamic
// pagination, once set up, replaces the latter two with m_pixelsPerImage.
int CPageScrollInteractor::StepThreshold(CZor2View* view, int mode) {
  if (mode == 1) return 0;
  if (!view) return kPageViewStep;
  int step = ContinuousTest(view) ? static_cast<int>(GetScrollOptions().SeriesPagingDistance())
                                  : kPageViewStep;
  if (GetScrollOptions().ultrafast && m_pixelsPerImage != 0) step = m_pixelsPerImage;
  return step;
}

// Clears the previous drag's values before the early returns, since a non-zero m_pixelsPerImage is
// what tells StepThreshold and Move that dynamic pagination is on. A view 500 pixels high with 400
// images gives a sensitivity of 1.25 pixels an image, rounded up to 2 for m_pixelsPerImage.
void CPageScrollInteractor::SetUpDynamicPagination(CZor2View* view) {
  m_thresholdCount = 4;
  m_logging = false;
  m_pixelsPerImage = 0;
  m_sensitivity = 0;
  m_imageCount = 0;
  CZor2Doc* doc = view ? view->GetZor2Doc() : nullptr;
  if (!doc || view->UsesPositionScrolling() || !GetScrollOptions().ultrafast) return;
  // The view's window is the fallback; the pane showing the active image replaces it when found,
  // so the height matches the area the user drags over.
  ui::Rect rect{};
  if (view->m_hWnd) ui::GetWindowRect(view->m_hWnd, &rect);
  if (CImageViewport* viewport = view->FindViewportByImage(view->GetActiveImage()))
    if (CImagePane* pane = viewport->GetImagePane())
      rect = pane->RectToScreen(ui::Rect{0, 0, pane->GetSize().cx, pane->GetSize().cy});
  const int height = rect.bottom - rect.top;
  m_imageCount = static_cast<double>(doc->GetImageCount());
  // No images or no height: no pagination (the division has no answer).
  if (m_imageCount <= 0 || height <= 0) return;
  m_sensitivity = height / m_imageCount;
  m_pixelsPerImage = static_cast<int>(std::ceil(m_sensitivity));
  if (m_pixelsPerImage <= 0) return;
  const std::wstring file = SettingsFile().wstring();
  if (std::filesystem::exists(SettingsFile())) {
    m_thresholdCount = plat::ReadProfileInt(L"DYNAMIC_PAGINATION", L"THRESHOLD", 4, file);
    m_logging = plat::ReadProfileInt(L"DYNAMIC_PAGINATION", L"LOG_MOUSE_POSITION", 0, file) != 0;
  }
  if (!m_logging) return;
  m_lastTick = TickMs();
  m_logText.clear();
  // Opening for append creates the file if needed and proves it can be written. If that fails,
  // logging is switched off for this drag, so Move collects no text that could not be saved.
  std::ofstream probe(LogFile(), std::ios::app);
  if (!probe) {
    plat::DebugOutput(L"Failed to create/open the mouse position log file...\n");
    m_logging = false;
    return;
  }
  char line[160];
  std::snprintf(line, sizeof line,
                "Threshold = %2d, ViewportHeight = %d, ImageCount = %.0f, Sensitivity = %.2f\n",
                m_thresholdCount, height, m_imageCount, m_sensitivity);
  m_logText += line;
}

// The view is stored first because the stack test, the pagination set-up and later ScrollBy depend
// on it. m_holding records that this drag paused the processor, so EndCommon resumes it just once
// and not when nothing was paused.
void CPageScrollInteractor::Start(ui::Object* target, CInputEvent& event) {
  m_view = ViewOf(event);
  if (ContinuousTest(m_view))
    if (CBitmapProcessor* processor = GetBitmapProcessor()) {
      processor->Pause();
      m_holding = true;
    }
  CInteractor::Start(target, event);
  m_base = event.m_client;
  SetUpDynamicPagination(m_view);
  m_clickPending = true;
  // A click without a drag steps forward for the left button and backward when the middle button
  // is down, even if both are.
  m_clickForward = (event.m_keyFlags & kL) != 0;
  if (event.m_keyFlags & kM) m_clickForward = false;
  m_shownCursor = 0;
}

// The length is the straight-line distance, but the sign comes from the vertical part alone. From
// base (100, 200) to (103, 196) dx is 3 and dy is 4, giving 5; a scrollingDirection of 0 turns it
// into -5. A purely horizontal move gives 0.
int CPageScrollInteractor::SignedDistance(ui::Point point) const {
  const int dx = point.x - m_base.x, dy = m_base.y - point.y;
  const int distance = static_cast<int>(std::sqrt(static_cast<double>(dx) * dx +
                                                  static_cast<double>(dy) * dy));
  int signedDistance = dy == 0 ? 0 : (dy > 0 ? distance : -distance);
  if (GetScrollOptions().scrollingDirection == 0) signedDistance = -signedDistance;
  return signedDistance;
}

void CPageScrollInteractor::Rebase(CInputEvent& event) {
  m_base = event.m_client;
}

// A step that did not move the view shows the idle cursor in either direction. m_shownCursor
// avoids setting the same cursor on each move; Start zeroes it so the first step of a drag sets
// one.
void CPageScrollInteractor::SetDragCursor(int distance, bool paged) {
  if (distance == 0) return;
  const std::uint16_t id =
      distance > 0 ? (paged ? kForwardCursor : kIdleCursor) : (paged ? kBackwardCursor : kIdleCursor);
  if (id == m_shownCursor) return;
  m_shownCursor = id;
  if (plat::ui::win::HCURSOR cursor = LoadCachedCursor(id)) ui::SetCursor(cursor);
}

void CPageScrollInteractor::Move(ui::Object*, CInputEvent& event) {
  CZor2View* view = ViewOf(event);
  if (IsCardioCinePlaying(event.m_manager, view)) return;
  // 2. Outside the page/scroll and print-preview modes only Ctrl keeps the drag.
  if (!(event.m_keyFlags & kCtrl) && event.m_manager &&
      event.m_manager->FindCommand(kPageScroll) &&
      event.m_manager->FindCommand(kPrintPreviewMode) &&
      !IsCommandActive(event.m_manager, kPageScroll) &&
      !IsCommandActive(event.m_manager, kPrintPreviewMode)) {
    ui::ShowCursor(win::TRUE);
    Abort(event);
    return;
  }
  // The test is strict: with a threshold of 20, a drag of 20 pixels does nothing and 21 acts. The
  // base stays put until then, so slow movements add up.
  const int distance = SignedDistance(event.m_client);
  const int mode = view && view->UsesPositionScrolling() ? 1 : 0;
  const int threshold = StepThreshold(view, mode);
  if (std::abs(distance) <= threshold) return;
  bool moved = false;
  if (mode == 1) {
    // Position scrolling passes the whole pixel distance on. The base follows only when the low
    // result byte reports a move, so distance that had no effect is still counted next time.
    if (ScrollBy(distance) & 0xFF) Rebase(event);
    SetDragCursor(distance, true);
    return;
  }
  const bool dynamic = GetScrollOptions().ultrafast && m_pixelsPerImage != 0;
  if (view && ContinuousTest(view) && dynamic) {
    CZor2Doc* doc = view->GetZor2Doc();
    // One-based number of the page's first image: page 3 with 4 images a page gives 13. It is
    // compared with m_imageCount to detect the ends of the series.
    const int index = (doc ? doc->GetPage() * doc->GetImagesPerPage() : 0) + 1;
    // Cut towards zero. With a sensitivity of 1.25, 9 pixels give 7 steps. The distance already
    // exceeds the rounded-up pixels per image here, so the result is at least one step either way.
    const int steps = static_cast<int>(distance / m_sensitivity);
    std::string noted;
    // Short drags take exactly one image. With 2 pixels an image and the default threshold count
    // of 4, distances of 3 and 4 land here; from 4 pixels an image upwards they no longer reach
    // this branch.
    if (std::abs(distance) <= m_thresholdCount) {
      const int step = distance > 0 ? 1 : -1;
      moved = (ScrollBy(step) & 0xFF) != 0;
      // The pointer is moved only while there is a further image in that direction; at either end
      // it is left where the user put it.
      if ((step > 0 && m_imageCount > index) || (step < 0 && index > 1)) {
        while (ui::ShowCursor(win::FALSE) >= 0) {
        }
        const ui::Point warped{event.m_client.x, m_base.y + m_pixelsPerImage * step};
        ui::Point screen = warped;
        if (view->m_hWnd) ui::ClientToScreen(view->m_hWnd, &screen);
        ui::SetCursorPos(screen.x, screen.y);
        // Rebase below reads event.m_client, so the base becomes the warped point. The move event
        // that setting the cursor position can cause then measures a distance of 0 and is ignored.
        event.m_client = event.m_point = warped;
        if (m_logging) {
          char buffer[48];
          std::snprintf(buffer, sizeof buffer, ", newPoint(%4d, %4d)", warped.x, warped.y);
          noted = buffer;
        }
      }
    } else {
      if (std::abs(steps) == 1) {
        while (ui::ShowCursor(win::FALSE) >= 0) {
        }
      } else {
        while (ui::ShowCursor(win::TRUE) < 0) {
        }
      }
      moved = (ScrollBy(steps) & 0xFF) != 0;
    }
    if (m_logging) {
      const std::uint64_t now = TickMs();
      char line[256];
      std::snprintf(line, sizeof line,
                    "%s%4ld    m_base_point(%4d, %4d), p(%4d, %4d), D(%4d), slices=%4d, "
                    "image_index=%4d%s\n",
                    std::abs(distance) <= m_thresholdCount ? "----" : "++++",
                    static_cast<long>(now - m_lastTick), m_base.x, m_base.y, event.m_client.x,
                    event.m_client.y, distance,
                    std::abs(distance) <= m_thresholdCount ? 1 : steps, index, noted.c_str());
      m_logText += line;
      m_lastTick = now;
    }
  } else if (view && ContinuousTest(view)) {
    // A paging distance of 15 turns a drag of 47 pixels into 3 steps. The base then jumps to the
    // pointer, so the 2 pixels left over are dropped.
    const int step = StepThreshold(view, 0);
    moved = (ScrollBy(step > 0 ? distance / step : distance) & 0xFF) != 0;
  } else {
    // A page view turns one page each time the threshold is passed, however far the pointer
    // jumped.
    moved = (Step(distance > 0) & 0xFF) != 0;
  }
  if (distance != 0) m_clickPending = false;
  Rebase(event);
  SetDragCursor(distance, moved);
}

std::uint16_t CPageScrollInteractor::Step(bool forward) {
  return ScrollBy(forward ? 1 : -1);
}

// Returns 0x0101 for moved and 0 for not moved; callers test the low byte. A missing view,
// document or sequence also counts as moved.
std::uint16_t CPageScrollInteractor::ScrollBy(int count) {
  CPageScrollEvent event(count);
  CZor2View* view = m_view;
  CZor2Doc* doc = view ? view->GetZor2Doc() : nullptr;
  if (!view || !doc || !doc->GetSequence()) return 0x0101;
  event.m_positionMode = view->UsesPositionScrolling() ? 1 : 0;
  if (GetScrollOptions().loopScroll) {
    // Past the last page to the first, before the first to the last.
    const int before = doc->GetPage();
    // Moved is judged by the page number, so a wrap that ends on the same page, as in a document
    // of one page, reports 0.
    view->PageStepWrapToEnds(count);
    return doc->GetPage() == before ? 0 : 0x0101;
  }
  // The document pages or scrolls its views and says whether they moved.
  event.SendToView(view);
  return event.m_notMoved ? 0 : 0x0101;
}

// ShowCursor reports the count only by changing it, so the first call reads it and the loops undo
// the difference. This balances the hide and show loops in Move, whatever their number.
void CPageScrollInteractor::EndCommon(CInputEvent&) {
  // The pointer's display count back to 0.
  int count = ui::ShowCursor(win::TRUE);
  while (count > 0) count = ui::ShowCursor(win::FALSE);
  while (count < 0) count = ui::ShowCursor(win::TRUE);
  if (m_logging) {
    std::ofstream log(LogFile(), std::ios::app);
    log << m_logText;
    if (!log) plat::DebugOutput(L"Failed to write to mouse position log file...\n");
    m_logging = false;
  }
  m_armed = false;
  if (m_holding) {
    if (CBitmapProcessor* processor = GetBitmapProcessor()) processor->Resume();
    m_holding = false;
  }
}

// The order matters: the processor is resumed before the click step is taken, and m_view is
// cleared last because Step reaches the document through it.
void CPageScrollInteractor::Finish(ui::Object* target, CInputEvent& event) {
  const bool wasRunning = IsRunning();
  EndCommon(event);
  if (wasRunning && m_clickPending && GetScrollOptions().sensitivityType == 0) Step(m_clickForward);
  if (CZor2View* view = ViewOf(event)) view->UpdateToolCursor();
  CInteractor::Finish(target, event);
  m_view = nullptr;
}

void CPageScrollInteractor::Abort(CInputEvent& event) {
  // Without a running drag there is nothing to undo, and the cursor count is left alone.
  if (IsRunning()) EndCommon(event);
  CInteractor::Abort(event);
  m_view = nullptr;
}
