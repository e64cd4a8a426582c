// The image view's private messages and page commands, the cine tick, the cine rates and
// frame intervals, and the throttled series refresh while images load.
#include <algorithm>
#include <cmath>
#include <set>

#include "platform/ui/clock.h"
#include "platform/ui/window.h"
#include "viewer/core/debug_trace.h"
#include "viewer/layouts/busy.h"
#include "viewer/views/app_shell.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using win::LPARAM;
using win::LRESULT;
using win::WPARAM;

namespace {

std::uint64_t NowMs() {
  return ui::GetClock()->Now();
}

// Removes the view's queued messages of one kind; the long parameters they carried.
std::vector<LPARAM> DrainQueued(ui::Hwnd window, win::UINT message) {
  // Both filter bounds are the same message, so other kinds stay queued. The loop ends at the
  // first peek that finds none, and an empty result is normal.
  std::vector<LPARAM> drained;
  win::MSG msg{};
  while (ui::PeekMessage(&msg, window, message, message, win::PM_REMOVE))
    drained.push_back(msg.lParam);
  return drained;
}

std::vector<WPARAM> DrainQueuedWords(ui::Hwnd window, win::UINT message) {
  std::vector<WPARAM> drained;
  win::MSG msg{};
  while (ui::PeekMessage(&msg, window, message, message, win::PM_REMOVE))
    drained.push_back(msg.wParam);
  return drained;
}

}  // namespace

// ---- private messages

LRESULT CZor2View::OnCineTickMsg(WPARAM wParam, LPARAM lParam) {
  // The cast back to int restores a negative step that travelled through the unsigned parameter.
  // The result of OnCineTick goes back to the sender as the message result.
  return OnCineTick(static_cast<int>(wParam), lParam != 0);
}

LRESULT CZor2View::OnNotifyObjectMsg(WPARAM wParam, LPARAM lParam) {
  auto* object = reinterpret_cast<IViewPostedObject*>(wParam);
  if (object && lParam != 0) object->Notify(lParam);
  return 0;
}

LRESULT CZor2View::OnLoadRefreshMsg(WPARAM, LPARAM) {
  OnLoadRefresh();
  return 0;
}

LRESULT CZor2View::OnRefreshTitleMsg(WPARAM, LPARAM) {
  if (CZor2Doc* doc = GetZor2Doc()) doc->UpdateTitle();
  return 0;
}

LRESULT CZor2View::OnCloseViewMsg(WPARAM, LPARAM) {
  // The series is marked as closing before the close is requested. The request is posted, not
  // sent, so this handler returns before the parent starts to close.
  if (IViewSeries* series = GetActiveSeries()) series->SetClosing();
  if (ui::Window* parent = GetParent())
    ui::PostMessage(parent->m_hWnd, win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
  return 0;
}

LRESULT CZor2View::OnRefreshPageMsg(WPARAM wParam, LPARAM) {
  // Every kind queued now runs once.
  std::vector<WPARAM> kinds = DrainQueuedWords(m_hWnd, WM_REFRESH_PAGE);
  // The message being handled has already left the queue, so its own kind is added by hand.
  kinds.push_back(wParam);
  // Kind 0 asks for a new layout and any other kind for a repaint. Queued kinds 0, 2, 0 thus give
  // one layout pass and one Invalidate.
  const bool relayout = std::find(kinds.begin(), kinds.end(), WPARAM{0}) != kinds.end();
  const bool repaint = std::any_of(kinds.begin(), kinds.end(), [](WPARAM k) { return k != 0; });
  if (relayout) {
    if (CViewPagePane* pane = GetPagePane()) pane->MarkForLayout();
    RefreshImages();
  }
  if (repaint) Invalidate(win::FALSE);
  return 0;
}

LRESULT CZor2View::OnRefreshObjectMsg(WPARAM wParam, LPARAM) {
  if (auto* object = reinterpret_cast<IViewPostedObject*>(wParam)) object->Refresh();
  return 0;
}

LRESULT CZor2View::OnRefreshImageMsg(WPARAM, LPARAM lParam) {
  // The queued refreshes are drained; each image they name is redrawn once (every tile when one
  // names none). The images are only compared with the tiles' images.
  std::vector<LPARAM> images = DrainQueued(m_hWnd, WM_REFRESH_IMAGE);
  images.push_back(lParam);
  // A null image stands for all tiles, so it makes the single refreshes redundant.
  if (std::find(images.begin(), images.end(), LPARAM{0}) != images.end()) {
    RefreshImage(nullptr);
    return 0;
  }
  std::set<LPARAM> seen;
  // The set drops repeats: images A, B, A lead to two refreshes, in the order A, B.
  for (LPARAM image : images)
    if (seen.insert(image).second) RefreshImage(reinterpret_cast<IViewImage*>(image));
  return 0;
}

// ---- commands

void CZor2View::OnFastForward() {
  const std::uint64_t start = NowMs();
  StepPages(1);
  DebugTrace(L"CZor2View::OnSeriesFastForward() took %d ms\n", static_cast<int>(NowMs() - start));
}

void CZor2View::OnUpdateDisabled(ui::CmdUI* cmdUI) {
  cmdUI->Enable(win::FALSE);
}

void CZor2View::OnUpdateEnabled(ui::CmdUI* cmdUI) {
  cmdUI->Enable(win::TRUE);
}

// ---- cine

void CZor2View::AdvanceCine(int step) {
  if (CZor2Doc* doc = GetZor2Doc()) doc->ScrollPages(step);
}

// Runs one cine step and returns -1 when playing must not go on: shutdown, cine stopped, this view
// gone or the control aborted. Otherwise it returns 0, also after an exception, which must not
// leave the message handler.
int CZor2View::OnCineTick(int step, bool directDraw) {
  IViewsAppShell* shell = GetViewsAppShell();
  try {
    if (shell->IsAppShuttingDown() || !IsCinePlaying()) return -1;
    IViewCineControl* control = FindCineControl(kCmdCine);
    AdvanceCine(step);
    if (!directDraw) {
      RefreshImages();
    } else if (CZor2Doc* doc = GetZor2Doc()) {
      // Direct drawing: only a slice of another size than tile 0's image refreshes the tiles.
      IViewImage* image = doc->GetImage(doc->GetPage());
      const ui::Size shown = GetTileImageSize(0);
      if (image && image->GetImageSize() != shown) RefreshImages();
    }
    // Everything queued runs before the cine thread may post the next tick.
    const ui::Hwnd self = m_hWnd;
    win::MSG msg{};
    // The null window takes messages for all windows of this thread, so any handler can run in
    // here, including one that destroys this view. That is why the window handle was copied
    // beforehand and the checks after the loop come before any member is used.
    while (ui::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
      ui::TranslateMessage(&msg);
      ui::DispatchMessage(&msg);
      if (shell->IsAppShuttingDown()) return -1;
    }
    // A close handled meanwhile destroyed this view: nothing of it may be touched.
    if (!ui::IsWindow(self) || !IsLiveView(this)) return -1;
    // The abort is tested after the loop because a message handled there may have caused it; an
    // aborted control gets no frame signal.
    if (control && control->IsAborted()) return -1;
    if (control) control->SignalFrameDone();
    return 0;
  } catch (...) {
    DebugTrace(L"Unhandled exception in CZor2View::OnCineTick()\n");
    return 0;
  }
}

void CZor2View::ApplyCineRates(double rate) {
  // The default is stored even when the active image is no cine source, so later calls can fall
  // back on it. With no image at all, both setters still run.
  m_cineDefaultRate = rate;
  IViewImage* image = GetActiveImage();
  if (image && !image->IsCineSource()) return;
  SetCineRateFromImage(image);
  SetCardioCineRateFromImage(image);
}

void CZor2View::SetCineRateFromImage(IViewImage* image) {
  IViewCineControl* control = FindCineControl(kCmdCine);
  if (!control) return;
  const double recommended = image ? image->GetRecommendedFrameRate() : 0;
  double rate = m_cineDefaultRate;
  // The recommended rate is kept within 1 to 60: 25 stays 25, 75 becomes 60 and 0.5 becomes 1.
  // Zero, a negative value or no image leaves the default.
  if (recommended >= 1 && recommended <= 60) {
    rate = recommended;
  } else if (recommended > 60) {
    rate = 60.0;
  } else if (recommended > 0) {
    rate = 1.0;
  }
  control->SetRate(rate);
}

void CZor2View::SetCardioCineRateFromImage(IViewImage* image) {
  IViewCineControl* control = FindCineControl(kCmdCardioCine);
  if (!control) return;
  const double rate = image ? image->GetFrameRate() : 0;
  // Unlike the plain cine rate, this one has no upper limit; only a rate of zero or less gives way
  // to the default.
  control->SetRate(rate > 0 ? rate : m_cardioCineDefaultRate);
  control->RefreshTiming();
}

void CZor2View::MeasureCineFrame() {
  IViewImage* image = GetActiveImage();
  if (!image) return;
  IViewSlice* slice = image->GetSlice();
  const int sliceIndex = slice ? slice->GetSeriesIndex() : -1;
  const int frame = image->GetCurrentFrame();
  IViewCineControl* control = FindCineControl(kCmdCine);
  if (!IsCinePlaying() || !control) {
    // Zero means there is no previous frame, so the pause before the next start isn't counted as
    // an interval.
    m_lastFrameTime = 0;
  } else if (sliceIndex != m_lastShownSlice || frame != m_lastShownFrame) {
    const std::uint64_t now = NowMs();
    // The first new frame after a start yields the latency, and clearing the start time makes
    // later frames yield intervals. Frames shown at 1000 and 1040 ms add an interval of 0.04 s.
    if (const std::uint64_t start = control->GetStartTime()) {
      control->SetStartLatency(static_cast<double>(now - start) / 1000.0);
      control->ClearStartTime();
    } else if (m_lastFrameTime) {
      control->AddFrameInterval(static_cast<double>(now - m_lastFrameTime) / 1000.0);
    }
    m_lastFrameTime = now;
  }
  m_lastShownSlice = sliceIndex;
  m_lastShownFrame = frame;
}

// ---- loading feedback

void CZor2View::OnLoadRefresh() {
  win::MSG queued{};
  // If another such message is waiting, this one does nothing and leaves the work to the last in
  // the queue.
  if (ui::PeekMessage(&queued, m_hWnd, WM_LOAD_REFRESH, WM_LOAD_REFRESH, win::PM_NOREMOVE)) return;
  CZor2Doc* doc = GetZor2Doc();
  IViewSeries* series = doc && !doc->IsClosing() ? doc->GetSequence() : nullptr;
  if (!series || !series->WantsLoadRefresh()) return;
  const int loaded = series->CountLoaded();
  if (loaded == m_lastLoadedCount) return;
  // This return and the one for a refresh not yet due leave the stored count alone, so a later
  // message can still refresh for the same images.
  if (XBusy::IsBusy() && !series->RefreshesWhileBusy()) return;
  const std::uint64_t now = NowMs();
  // Before the first refresh the elapsed time is made huge, so that refresh is due at once.
  const double elapsed = m_lastLoadRefreshTime ? (now - m_lastLoadRefreshTime) / 1000.0 : 1e9;
  // The wait grows with the cost of the last refresh: one of 2000 ms requires 10 s, while one of
  // 200 ms would require 1 s and is held back by the 3 s minimum.
  const bool due = elapsed > 3 && elapsed >= 5.0 * m_lastRefreshDuration / 1000.0;
  // Once all images are loaded the refresh runs even if it isn't due, as no further load may come
  // to trigger it.
  if (!due && loaded < series->GetImageCount()) return;
  series->RecomputeSeriesPalette(CZor2Doc::GetSeriesImageFlag(series));
  const std::uint64_t end = NowMs();
  // Time is counted from the end of the refresh, so its own duration doesn't use up the wait.
  m_lastLoadRefreshTime = end;
  m_lastLoadedCount = loaded;
  m_lastRefreshDuration = static_cast<int>(end - now);
}
