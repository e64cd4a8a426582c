// The series view in study windows: the scroll options commands, their marks and submenu,
// "Scroll to middle slice" and the coalesced asynchronous repaint.
#include "viewer/series/series_view.h"

#include <gtest/gtest.h>

#include "platform/ui/menu.h"
#include "viewer/series/series_doc.h"
#include "viewer/series/tests/series_window_fixture.h"
#include "viewer/settings/scroll_options.h"
#include "viewer/settings/sync_settings.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace serieswintest;

namespace {

// Counts the saves asked for by the scroll commands. It is global because the saver is a plain
// function with no state of its own.
int g_saves = 0;
void CountSave() {
  ++g_saves;
}

class SeriesViewTest : public SeriesWindowFixture {
 protected:
  // Each test starts from default scroll options with the counter at 0, and the saver is replaced
  // so that a command is counted through CountSave.
  void SetUp() override {
    SeriesWindowFixture::SetUp();
    GetScrollOptions() = CScrollOptions();
    g_saves = 0;
    SetScrollPreferencesSaver(&CountSave);
  }
  void TearDown() override {
    SetScrollPreferencesSaver(nullptr);
    GetScrollOptions() = CScrollOptions();
    SeriesWindowFixture::TearDown();
  }
  // Gives null when the window could not be opened or its view is of another class, so each test
  // asserts the result before using it.
  CSeriesView* Open(CachedSeries& series, int columns = 1, int rows = 1) {
    return dynamic_cast<CSeriesView*>(
        OpenView(&series, columns, rows, {0, 0, 600, 500}, UI_RUNTIME_CLASS(CSeriesView)));
  }
};

}  // namespace

TEST_F(SeriesViewTest, ScrollOptionCommandsMarksAndSubmenu) {
  CachedSeries& series = MakeSeries(3);
  CSeriesView* view = Open(series);
  ASSERT_NE(view, nullptr);
  struct Step {
    unsigned int command;
    int ratio, type;
    bool slow, fast, slices, millimeters;
  };
  // The steps build on each other: each command changes one setting and leaves the other. After
  // kScrollFast the type is still 1 from the millimetres step, and after kScrollBySlices the ratio
  // is still 2.
  const Step steps[] = {
      {CSeriesView::kScrollSlow, 0, 0, true, false, true, false},
      {CSeriesView::kScrollByMillimeters, 0, 1, true, false, false, true},
      {CSeriesView::kScrollFast, 2, 1, false, true, false, true},
      {CSeriesView::kScrollBySlices, 2, 0, false, true, true, false},
  };
  int saves = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command);
    ui::SendMessage(view->m_hWnd, win::WM_COMMAND, s.command, 0);
    EXPECT_EQ(GetScrollOptions().sensitivityRatio, s.ratio);
    EXPECT_EQ(GetScrollOptions().sensitivityType, s.type);
    // Exactly one save for each command; the local count runs along with the steps.
    EXPECT_EQ(g_saves, ++saves);
    EXPECT_EQ(CSeriesView::IsScrollOptionChecked(CSeriesView::kScrollSlow), s.slow);
    EXPECT_EQ(CSeriesView::IsScrollOptionChecked(CSeriesView::kScrollFast), s.fast);
    EXPECT_EQ(CSeriesView::IsScrollOptionChecked(CSeriesView::kScrollBySlices), s.slices);
    EXPECT_EQ(CSeriesView::IsScrollOptionChecked(CSeriesView::kScrollByMillimeters), s.millimeters);

    // A new menu is built after every command, because the marks are set from the options as the
    // items are appended.
    const win::HMENU menu = ui::CreatePopupMenu();
    view->AppendScrollOptionsMenu(menu);
    ASSERT_EQ(ui::GetMenuItemCount(menu), 1);
    EXPECT_EQ(ui::GetMenuString(menu, 0, win::MF_BYPOSITION), L"Scroll options");
    const win::HMENU popup = ui::GetSubMenu(menu, 0);
    // Seven entries in all, of which the five commands are looked up by their id below, so their
    // order within the submenu isn't tested.
    ASSERT_EQ(ui::GetMenuItemCount(popup), 7);
    const struct {
      unsigned int id;
      const wchar_t* text;
      bool checked;
    } items[] = {{CSeriesView::kScrollSlow, L"Scroll slow", s.slow},
                 {CSeriesView::kScrollFast, L"Scroll fast", s.fast},
                 {CSeriesView::kScrollBySlices, L"Scroll by slices", s.slices},
                 {CSeriesView::kScrollByMillimeters, L"Scroll by millimeters", s.millimeters},
                 {CSeriesView::kUserPreferences, L"User Preferences", false}};
    for (const auto& item : items) {
      EXPECT_EQ(ui::GetMenuString(popup, item.id, win::MF_BYCOMMAND), item.text);
      // The state holds several flags, so the check mark is masked out before it is compared.
      EXPECT_EQ((ui::GetMenuState(popup, item.id, win::MF_BYCOMMAND) & win::MF_CHECKED) != 0,
                item.checked)
          << item.id;
    }
    ui::DestroyMenu(menu);
  }
  EXPECT_EQ(view->GetPagingDistance(), 1.0);
  // The fast ratio of 2 is still set from the third step, yet the view does not report fast paging
  // while it scrolls by slices.
  EXPECT_TRUE(GetScrollOptions().sensitivityType == 0 && !view->IsFastPaging());
}

TEST_F(SeriesViewTest, ScrollToMiddleSlice) {
  struct Case {
    int count, columns, rows, page;
  };
  // The middle image is count / 2, and the page is the one that holds it. Of 30 images that is
  // image 15, which with four tiles lies on page 3, images 12 to 15. A single image stays on page
  // 0.
  for (const Case c : {Case{120, 1, 1, 60}, Case{30, 2, 2, 3}, Case{1, 1, 1, 0}}) {
    SCOPED_TRACE(c.count);
    CachedSeries& series = MakeSeries(c.count);
    CSeriesView* view = Open(series, c.columns, c.rows);
    ASSERT_NE(view, nullptr);
    ui::SendMessage(view->m_hWnd, win::WM_COMMAND, CSeriesView::kScrollToMiddle, 0);
    EXPECT_EQ(view->GetZor2Doc()->GetPage(), c.page);
    // Each case gets a fresh window. Only the base SetUp is repeated, so the options and the saver
    // stay as they are, and the window of the last round is left to TearDown.
    CloseMain();
    SeriesWindowFixture::SetUp();
  }
}

// Sixty asynchronous update requests in a burst give one repaint.
TEST_F(SeriesViewTest, AsyncUpdatesInABurstRepaintOnce) {
  CachedSeries& series = MakeSeries(2);
  CSeriesView* view = Open(series);
  ASSERT_NE(view, nullptr);
  // Taken after opening, as showing the view may already have rendered the image.
  const int renders = series.Cached(0)->renders;
  for (int i = 0; i < 60; ++i) view->PostAsyncUpdate();
  // An ordinary invalidation on top of the posted updates must merge into the same repaint.
  // Nothing is pumped until all the requests are in.
  ui::InvalidateRect(view->m_hWnd, nullptr, win::FALSE);
  ui::testkit::PumpPending();
  EXPECT_EQ(view->GetAsyncUpdates(), 1);
  EXPECT_EQ(series.Cached(0)->renders, renders + 1);
}

// With loop scroll paging past either end wraps; inside the series a step moves one page; the
// series' current image follows the page and the active tile.
TEST_F(SeriesViewTest, PageStepWrapsWithLoopScroll) {
  struct Case {
    bool loop;
    int start, delta, page;
  };
  // Ten images, two a page, make pages 0 to 4, so a step forward from 4 gives 0 and a step back
  // from 0 gives 4. With loop scroll off only steps inside the series are listed.
  const Case cases[] = {{true, 4, 1, 0},  {true, 0, -1, 4}, {true, 2, 1, 3},
                        {true, 2, -1, 1}, {false, 2, 1, 3}, {false, 2, -1, 1}};
  CachedSeries& series = MakeSeries(10);
  CSeriesView* view = Open(series, 2, 1);
  ASSERT_NE(view, nullptr);
  CZor2Doc* doc = view->GetZor2Doc();
  ASSERT_EQ(doc->GetPageCount(), 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.loop << " " << c.start << " " << c.delta);
    GetScrollOptions().loopScroll = c.loop;
    doc->SetPage(c.start, false, false);
    view->PageStep(c.delta);
    EXPECT_EQ(doc->GetPage(), c.page);
    // The first image of a page is page × 2, so page 3 with tile 1 active makes image 7 current.
    EXPECT_EQ(series.current, c.page * 2 + view->GetActiveTile());
  }
}

// Series windows synchronised by absolute number: sixty page steps of the leader in a burst
// page each follower to the leader's last image with one repaint.
TEST_F(SeriesViewTest, FollowersOfABurstRepaintOnce) {
  SyncSettings::syncFlags = SyncSettings::kAbsoluteNumber;
  CachedSeries& leaderSeries = MakeSeries(70);
  std::vector<CachedSeries*> followerSeries{&MakeSeries(70), &MakeSeries(70)};
  // The test keeps this pointer to page the leader directly, but never deletes it; the document
  // goes to OpenView with the window.
  auto* leaderDoc = new CSeriesDoc;
  CSeriesView* leader = dynamic_cast<CSeriesView*>(
      OpenView(&leaderSeries, 1, 1, {0, 0, 400, 300}, UI_RUNTIME_CLASS(CSeriesView), leaderDoc));
  ASSERT_NE(leader, nullptr);
  std::vector<CSeriesView*> followers;
  for (int i = 0; i < 2; ++i) {
    // The windows stand side by side, the leader at 0 to 400 and the followers at 400 to 800 and
    // 800 to 1200, so none covers another and each has its own repaint.
    followers.push_back(dynamic_cast<CSeriesView*>(
        OpenView(followerSeries[i], 1, 1, {400 * (i + 1), 0, 400 * (i + 2), 300},
                 UI_RUNTIME_CLASS(CSeriesView), new CSeriesDoc)));
    ASSERT_NE(followers.back(), nullptr);
  }
  // Sums over all images of a series, so that a repaint on one of the pages passed through would
  // be counted too, not just one on the last page.
  const auto renders = [](CachedSeries& s) {
    int n = 0;
    for (int i = 0; i < s.GetImageCount(); ++i) n += s.Cached(i)->renders;
    return n;
  };
  std::vector<int> before;
  for (CachedSeries* s : followerSeries) before.push_back(renders(*s));
  // No messages are pumped between the steps, so the followers' repaints can pile up and merge
  // until PumpPending below.
  for (int step = 1; step <= 60; ++step) {
    leaderDoc->SetPage(step, true, false);
    leaderDoc->SynchronizeOthers(false);
  }
  ui::testkit::PumpPending();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(followers[i]->GetZor2Doc()->GetPage(), 60);
    EXPECT_EQ(renders(*followerSeries[i]) - before[i], 1);
    // Together with the total of one this shows that the single repaint drew image 60, with none
    // spent on pages 1 to 59.
    EXPECT_EQ(followerSeries[i]->Cached(60)->renders, 1);
  }
  // The flags are static and the TearDown of SeriesViewTest itself resets only the scroll options
  // and the saver, so the test clears them here.
  SyncSettings::syncFlags = 0;
}
