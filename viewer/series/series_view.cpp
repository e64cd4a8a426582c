/*
 * Turns menu commands and paging steps into page changes and scroll settings. A scroll option
 * command writes the shared scroll options and then calls the installed saver, and the context
 * menu and the command update handler read the same options back for their check marks. Page steps
 * go through the inherited stepping, after which the document is told the active tile. Repaint
 * requests are posted to the window and collapsed into a single update when the first one is
 * handled.
 */
#include "viewer/series/series_view.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "platform/ui/window.h"
#include "viewer/core/trans_engine.h"
#include "viewer/settings/scroll_options.h"
#include "viewer/views/zor2_doc.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

UI_IMPLEMENT_DYNCREATE(CSeriesView, CZor2View)

// The module's program pack of English texts.
const unsigned char* ViewerSeriesResourcePack(std::size_t* size);

namespace {

// Holds null until SetScrollPreferencesSaver is called, and saving does nothing while it is null.
std::atomic<ScrollPreferencesSaver> g_saver{nullptr};

constexpr unsigned int kScrollOptionsText = 4264;
constexpr unsigned int kScrollSlowText = 4259;
constexpr unsigned int kScrollFastText = 4260;
constexpr unsigned int kBySlicesText = 4261;
constexpr unsigned int kByMillimetersText = 4262;
constexpr unsigned int kUserPreferencesText = 4263;

std::wstring Text(unsigned int id) {
  (void)ViewerSeriesResourcePack(nullptr);  // the module's texts are linked in
  return CTransEngine::GetInstance()->LoadString(id);
}

}  // namespace

void SetScrollPreferencesSaver(ScrollPreferencesSaver saver) {
  g_saver.store(saver);
}

win::UINT CSeriesView::AsyncUpdateMessage() {
  static const win::UINT message = ui::RegisterWindowMessage(L"MSG_CSeriesView_AsyncUpdateWindow");
  return message;
}

const ui::MessageMap& CSeriesView::GetThisMessageMap() {
  static const auto map = ui::MessageMap::Of<CSeriesView, CZor2View>({
      ui::OnCommand(kScrollToMiddle, &CSeriesView::OnScrollToMiddle),
      ui::OnCommandRange(kScrollSlow, kScrollByMillimeters, &CSeriesView::OnScrollOption),
      ui::OnUpdateCommandUIRange(kScrollSlow, kScrollByMillimeters,
                                 &CSeriesView::OnUpdateScrollOption),
      ui::OnRegistered(L"MSG_CSeriesView_AsyncUpdateWindow", &CSeriesView::OnAsyncUpdate),
  });
  return map;
}

// Does nothing without a document or a sequence. The active image is set after the step because
// GetActiveTile has to be read on the new page.
void CSeriesView::PageStep(int delta) {
  CZor2Doc* doc = GetZor2Doc();
  if (!doc || !doc->GetSequence()) return;
  if (GetScrollOptions().loopScroll)
    PageStepWrapToEnds(delta);
  else
    StepPages(delta);
  doc->SetActiveImage(GetActiveTile());
}

double CSeriesView::GetPagingDistance() {
  return GetScrollOptions().SeriesPagingDistance();
}

bool CSeriesView::IsFastPaging() {
  return GetScrollOptions().IsFastPaging();
}

void CSeriesView::OnScrollToMiddle() {
  CZor2Doc* doc = GetZor2Doc();
  IViewSeries* series = doc ? doc->GetSequence() : nullptr;
  if (!series) return;
  const int perPage = std::max(1, doc->GetImagesPerPage());
  // Integer division twice gives the page that holds the middle image: with 45 images and 4 per
  // page, 45 / 2 = 22 and 22 / 4 = 5. An empty series gives page 0, and the lower bound of 1 on
  // perPage prevents a division by zero.
  const int target = (series->GetImageCount() / 2) / perPage;
  // StepPages takes a relative step, so the current page is subtracted. Loop scroll plays no part
  // here.
  if (target != doc->GetPage()) StepPages(target - doc->GetPage());
}

// Each command changes one of two independent settings, so choosing slow or fast keeps the choice
// between slices and millimetres. An id outside the four returns before anything is saved.
void CSeriesView::OnScrollOption(win::UINT id) {
  CScrollOptions& options = GetScrollOptions();
  switch (id) {
    case kScrollSlow:
      options.sensitivityRatio = 0;
      break;
    case kScrollFast:
      options.sensitivityRatio = 2;
      break;
    case kScrollBySlices:
      options.sensitivityType = 0;
      break;
    case kScrollByMillimeters:
      options.sensitivityType = 1;
      break;
    default:
      return;
  }
  SaveScrollPreferences();
}

// A ratio other than 0 or 2 leaves both slow and fast unchecked. The values tested here must stay
// in step with those OnScrollOption writes.
bool CSeriesView::IsScrollOptionChecked(unsigned int id) {
  const CScrollOptions& options = GetScrollOptions();
  switch (id) {
    case kScrollSlow:
      return options.sensitivityRatio == 0;
    case kScrollFast:
      return options.sensitivityRatio == 2;
    case kScrollBySlices:
      return options.sensitivityType == 0;
    case kScrollByMillimeters:
      return options.sensitivityType == 1;
    default:
      return false;
  }
}

void CSeriesView::OnUpdateScrollOption(ui::CmdUI* cmdUi) {
  cmdUi->SetCheck(IsScrollOptionChecked(cmdUi->m_nID) ? 1 : 0);
  cmdUi->Enable(win::TRUE);
}

void CSeriesView::AppendScrollOptionsMenu(win::HMENU menu) {
  if (!menu) return;
  const win::HMENU popup = ui::CreatePopupMenu();
  const auto item = [popup](unsigned int id, unsigned int text) {
    const win::UINT flags = win::MF_STRING | (IsScrollOptionChecked(id) ? win::MF_CHECKED : 0);
    ui::AppendMenu(popup, flags, id, Text(text).c_str());
  };
  item(kScrollSlow, kScrollSlowText);
  item(kScrollFast, kScrollFastText);
  ui::AppendMenu(popup, win::MF_SEPARATOR, 0, nullptr);
  item(kScrollBySlices, kBySlicesText);
  item(kScrollByMillimeters, kByMillimetersText);
  ui::AppendMenu(popup, win::MF_SEPARATOR, 0, nullptr);
  ui::AppendMenu(popup, win::MF_STRING, kUserPreferences, Text(kUserPreferencesText).c_str());
  // As in Win32, MF_POPUP passes the pop-up's handle in the id parameter and the parent menu then
  // owns it, so it isn't destroyed here.
  ui::AppendMenu(menu, win::MF_POPUP | win::MF_STRING, reinterpret_cast<win::UINT_PTR>(popup),
                 Text(kScrollOptionsText).c_str());
}

void CSeriesView::SaveScrollPreferences() {
  // The pointer is loaded once, so a concurrent change can't turn it null between the test and the
  // call.
  if (ScrollPreferencesSaver saver = g_saver.load()) saver();
}

void CSeriesView::PostAsyncUpdate() {
  if (m_hWnd) ui::PostMessage(m_hWnd, AsyncUpdateMessage(), 0, 0);
}

win::LRESULT CSeriesView::OnAsyncUpdate(win::WPARAM, win::LPARAM) {
  win::MSG message{};
  const win::UINT id = AsyncUpdateMessage();
  // Dispatch has already taken one message, and this loop removes the rest: after five posts, one
  // handler call drains the other four and counts one update. The id filter leaves other messages
  // queued.
  while (ui::PeekMessage(&message, m_hWnd, id, id, win::PM_REMOVE)) {
  }
  ++m_asyncUpdates;
  // UpdateWindow paints at once but only what is already invalidated, so a request with no invalid
  // area repaints nothing.
  ui::UpdateWindow(m_hWnd);
  return 0;
}
