// The image view as the cine commands play it: the document's images and pages, the series'
// load state, cine mode with the frame's cine toolbar, and the frames a cardio worker shows.
#include <algorithm>

#include "platform/sync/thread.h"
#include "platform/ui/window.h"
#include "viewer/scene/interactor.h"
#include "viewer/cine/cardio_cmd.h"
#include "viewer/cine/cine_toolbar.h"
#include "viewer/cine/frame_cache.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/view_cardio_movie.h"
#include "viewer/views/child_frame.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

// A document that has begun to close counts as none, the same test ShowCineFrame makes before it
// changes the page.
bool CZor2View::HasDocument() {
  CZor2Doc* doc = GetZor2Doc();
  return doc && !doc->IsClosing();
}

// Gives the first image of the current page: page 3 with 4 images a page is image 12. Without a
// document it is 0.
int CZor2View::GetCurrentImage() {
  CZor2Doc* doc = GetZor2Doc();
  return doc ? doc->GetPage() * doc->GetImagesPerPage() : 0;
}

int CZor2View::GetImageCount() {
  CZor2Doc* doc = GetZor2Doc();
  IViewSeries* series = doc ? doc->GetSequence() : nullptr;
  return series ? series->GetImageCount() : 0;
}

// Both outputs are set to 1 first, so a caller has a usable one-tile grid even when there is no
// document.
void CZor2View::GetTiling(int& columns, int& rows) {
  columns = rows = 1;
  if (CZor2Doc* doc = GetZor2Doc()) doc->GetTiling(columns, rows);
}

int CZor2View::GetPageCount() {
  CZor2Doc* doc = GetZor2Doc();
  return doc ? doc->GetPageCount() : 0;
}

int CZor2View::GetCurrentPage() {
  CZor2Doc* doc = GetZor2Doc();
  return doc ? doc->GetPage() : 0;
}

// The result is at least 1, with or without a document, so callers can divide by it.
int CZor2View::GetImagesPerPage() {
  CZor2Doc* doc = GetZor2Doc();
  return doc ? std::max(1, doc->GetImagesPerPage()) : 1;
}

// The mode is stored even when the view has no window or its parent is not a CChildFrame; then
// only the toolbar step is skipped.
void CZor2View::SetCineMode(bool on) {
  m_cineMode = on;
  auto* frame = m_hWnd ? dynamic_cast<CChildFrame*>(GetParentFrame()) : nullptr;
  if (frame) frame->ShowCineToolbar(on);
}

// Playing is stored only together with the mode: a call with (false, true) leaves both flags
// false.
void CZor2View::SetSeriesCineMode(bool on, bool playing) {
  m_seriesCineMode = on;
  m_seriesCinePlaying = on && playing;
}

ICineToolbar* CZor2View::GetCineToolbar() {
  auto* frame = m_hWnd ? dynamic_cast<CChildFrame*>(GetParentFrame()) : nullptr;
  return frame ? frame->GetCineToolbar() : nullptr;
}

bool CZor2View::IsCineVisible() {
  return m_hWnd && ui::IsWindowVisible(m_hWnd);
}

bool CZor2View::HasSeries() {
  CZor2Doc* doc = GetZor2Doc();
  return doc && doc->GetSequence();
}

// Only image 0 is looked at, so a series whose multi-frame image comes later answers false.
bool CZor2View::IsMultiFrameSeries() {
  CZor2Doc* doc = GetZor2Doc();
  IViewImage* first = doc ? doc->GetImage(0) : nullptr;
  return first && first->GetNumberOfFrames() > 1;
}

bool CZor2View::IsImageLoaded(int index) {
  CZor2Doc* doc = GetZor2Doc();
  IViewImage* image = doc ? doc->GetImage(index) : nullptr;
  return image && image->IsLoaded();
}

// Counts loaded images wherever they stand, past any gaps. With images 0, 1 and 3 loaded it gives
// 3, while CountLoadedRun(0) stops at the gap and gives 2.
int CZor2View::CountLoadedImages() {
  CZor2Doc* doc = GetZor2Doc();
  IViewSeries* series = doc ? doc->GetSequence() : nullptr;
  if (!series) return 0;
  int loaded = 0;
  for (int i = 0, n = series->GetImageCount(); i < n; ++i)
    if (IViewImage* image = series->GetImage(i); image && image->IsLoaded()) ++loaded;
  return loaded;
}

// A negative start is taken as 0. A start at or past the end gives 0, as does a first image that
// is not loaded yet.
int CZor2View::CountLoadedRun(int from) {
  int run = 0;
  for (int i = std::max(0, from), n = GetImageCount(); i < n && IsImageLoaded(i); ++i) ++run;
  return run;
}

// Pages count from 0, so with 5 pages this turns true on page 4. A document with no pages also
// answers true, but a missing document answers false.
bool CZor2View::IsAtLastScrollPosition() {
  CZor2Doc* doc = GetZor2Doc();
  return doc && doc->GetPage() + 1 >= doc->GetPageCount();
}

void CZor2View::RefreshViewports(int cineState) {
  (void)cineState;
  if (!m_hWnd) return;
  // From another thread the refresh is posted and the caller goes on at once, unlike
  // ShowCineFrameNow, which waits for its frame.
  if (ui::GetWindowThreadProcessId(m_hWnd, nullptr) == plat::CurrentThreadId())
    RefreshImages();
  else
    ui::PostMessage(m_hWnd, WM_REFRESH_PAGE, 1, 0);
}

void CZor2View::ShowCineFrameNow(int index) {
  if (!m_hWnd) return;
  // The document and the scene belong to the view's thread: a worker has the frame shown
  // there and waits until it is on the screen.
  if (ui::GetWindowThreadProcessId(m_hWnd, nullptr) == plat::CurrentThreadId())
    ShowCineFrame(index);
  else
    ui::SendMessage(m_hWnd, WM_CINE_FRAME_NOW, static_cast<win::WPARAM>(static_cast<std::intptr_t>(index)), 0);
}

// The index travels through a signed pointer-sized integer in both directions, so a negative index
// arrives unchanged and ShowCineFrame can reject it as out of range.
win::LRESULT CZor2View::OnCineFrameNowMsg(win::WPARAM wParam, win::LPARAM) {
  ShowCineFrame(static_cast<int>(static_cast<std::intptr_t>(wParam)));
  return 0;
}

// An index out of range leaves the page as it is, but the redraw and the frame count below still
// happen.
void CZor2View::ShowCineFrame(int index) {
  CZor2Doc* doc = GetZor2Doc();
  if (!doc || !m_hWnd || doc->IsClosing()) return;
  const int perPage = std::max(1, doc->GetImagesPerPage());
  // The index is turned into a page: with 4 images a page, image 7 is on page 1. Frames on the
  // page already shown skip the page change and the refresh.
  if (index >= 0 && index < GetImageCount() && index / perPage != doc->GetPage()) {
    doc->SetPage(index / perPage, true, false);
    RefreshImages();
  }
  // The view's own paint leaves a playing cardio view alone; this one draws the frame whole
  // through the back buffer.
  m_cineFramePaint = true;
  // RDW_UPDATENOW makes the paint run before this call returns. The flag therefore covers just
  // this paint and must be cleared after it, not before.
  ui::RedrawWindow(m_hWnd, nullptr, nullptr, win::RDW_INVALIDATE | win::RDW_UPDATENOW);
  m_cineFramePaint = false;
  ++m_cineFramesPainted;
}

void CZor2View::ReleaseCineCommands() {
  CInputManager* manager = GetInputManager();
  if (!manager) return;
  // The cardio worker ends with its command, the cardiology movie with its; then the cine
  // command and its thread.
  for (std::uint32_t id : {std::uint32_t{kCmdCardioCine}, std::uint32_t{kCmdCardio},
                           std::uint32_t{kCmdCine}})
    if (FindCommand(id)) manager->RegisterCommand(id, nullptr);
}

// ---- the cardiology movie

ICineFrameSeries* CZor2View::GetMovieSeries() {
  CZor2Doc* doc = GetZor2Doc();
  IViewSeries* series = doc ? doc->GetSequence() : nullptr;
  return series ? series->GetMovieFrames() : nullptr;
}

// Pages like ShowCineFrame but does not force an immediate paint. An index out of range, or one on
// the current page, changes nothing.
void CZor2View::ScrollToImage(int index) {
  CZor2Doc* doc = GetZor2Doc();
  if (!doc || index < 0 || index >= GetImageCount()) return;
  const int perPage = std::max(1, doc->GetImagesPerPage());
  if (index / perPage == doc->GetPage()) return;
  doc->SetPage(index / perPage, true, false);
  RefreshImages();
}

void CZor2View::SendPageLayout(int columns, int rows) {
  CZor2Doc* doc = GetZor2Doc();
  if (!doc || columns <= 0 || rows <= 0) return;
  doc->SetTiling(columns, rows);
  RefreshImages();
}


int CZor2View::GetViewportCount() {
  CViewPagePane* pane = GetPagePane();
  return pane ? pane->GetViewportCount() : 0;
}

// Reports on viewport 0 only. The three outputs are written together at the very end, so after a
// false return they hold whatever the caller put there; all three pointers must be valid.
bool CZor2View::GetDisplayedImage(ui::Rect* shownPixels, ui::Size* imageSize,
                                  ui::Size* displayedSize) {
  CViewPagePane* page = GetPagePane();
  CImageViewport* viewport = page ? page->GetViewport(0) : nullptr;
  CImagePane* pane = viewport ? viewport->GetImagePane() : nullptr;
  IViewImage* image = pane ? pane->GetImage() : nullptr;
  if (!image) return false;
  const ui::Size pixels = image->GetImageSize();
  const ui::Size shown = pane->GetSize();
  if (pixels.cx <= 0 || pixels.cy <= 0 || shown.cx <= 0 || shown.cy <= 0) return false;
  // The pane's part inside its viewport, in image pixels, widened by 2 and clamped.
  const ui::Rect r = pane->GetRect();
  const ui::Size v = viewport->GetSize();
  // The pane's rectangle is relative to its viewport, so a negative left is the part scrolled out.
  // A pane 1000 wide at -200 in a viewport 500 wide shows its columns 200 to 700; for an image 500
  // wide that becomes 100 to 350, widened to 98 to 352.
  const int left = std::max(0, -r.left), top = std::max(0, -r.top);
  const int right = std::min(shown.cx, v.cx - r.left), bottom = std::min(shown.cy, v.cy - r.top);
  // The product is formed in 64 bits because a pane coordinate times an image size could overflow
  // an int.
  const auto toImage = [](int value, int from, int to) {
    return static_cast<int>(static_cast<long long>(value) * to / std::max(1, from));
  };
  *shownPixels = ui::Rect{std::max(0, toImage(left, shown.cx, pixels.cx) - 2),
                          std::max(0, toImage(top, shown.cy, pixels.cy) - 2),
                          std::min(pixels.cx, toImage(right, shown.cx, pixels.cx) + 2),
                          std::min(pixels.cy, toImage(bottom, shown.cy, pixels.cy) + 2)};
  *imageSize = pixels;
  *displayedSize = shown;
  return true;
}

ICardioMovieView* CZor2View::GetCardioMovieView() {
  // Made on the first request and kept, so later calls return the same object. The view owns it
  // and callers must not delete it.
  if (!m_cardioMovieView) m_cardioMovieView = std::make_unique<CViewCardioMovie>(this);
  return m_cardioMovieView.get();
}
