// The page pane and the page format command on study windows.
#include <gtest/gtest.h>

#include <set>

#include "viewer/panes/page_layout_cmd.h"
#include "viewer/panes/page_pane.h"
#include "viewer/panes/palette_events.h"
#include "viewer/panes/tests/panes_fixture.h"

using namespace panestest;
namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

class RecordingCmdUI final : public ui::CmdUI {
 public:
  void Enable(win::BOOL on) override { enabled = on != 0; }
  void SetCheck(int check) override { checked = check; }
  bool enabled = false;
  int checked = -1;
};

class PageFormatTest : public PanesFixture {
 protected:
  static void Command(CZor2View* view, std::uint32_t id) {
    ui::SendMessage(view->GetParentFrame()->m_hWnd, win::WM_COMMAND, id, 0);
    Settle(view);
  }
  static RecordingCmdUI Update(CZor2View* view, std::uint32_t id) {
    RecordingCmdUI item;
    item.m_nID = id;
    item.DoUpdate(view->GetParentFrame(), win::FALSE);
    return item;
  }
  static CPagePane* Pane(CZor2View* view) { return dynamic_cast<CPagePane*>(view->GetPagePane()); }
};

}  // namespace

TEST(PageFormats, TableAndCycle) {
  int c = 0, r = 0;
  EXPECT_TRUE(PageFormatOf(32804, c, r));
  EXPECT_EQ(c, 2);
  EXPECT_EQ(r, 3);
  EXPECT_TRUE(PageFormatOf(32801, c, r));
  EXPECT_EQ(c, 1);
  EXPECT_EQ(r, 2);
  EXPECT_FALSE(PageFormatOf(32814, c, r));
  EXPECT_EQ(c, 1);
  struct Step {
    int columns, rows;
    std::uint32_t next;
  } steps[] = {{2, 4, 33184}, {6, 6, 32800}, {7, 7, 32800}, {1, 1, 32801}, {3, 5, 33185},
               {6, 4, 33191}};
  for (const Step& s : steps) EXPECT_EQ(NextPageFormat(s.columns, s.rows), s.next) << s.columns << "x" << s.rows;
  // The cycle visits every format once.
  std::set<std::uint32_t> seen;
  int columns = 1, rows = 1;
  for (int i = 0; i < 23; ++i) {
    const std::uint32_t id = NextPageFormat(columns, rows);
    seen.insert(id);
    PageFormatOf(id, columns, rows);
  }
  EXPECT_EQ(seen.size(), 23u);
  EXPECT_EQ(columns * rows, 1);
}

// The view's page pane comes from this module; the command starts it at 1 × 1, "1x2" gives
// one column of two rows with its check mark, the cycle steps on, and an inactive command
// disables every item.
TEST_F(PageFormatTest, MenuItemsSetTheFormatAndCheckIt) {
  ToolSeries& series = Make(10, kModalityCt);
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  CPagePane* pane = Pane(view);
  ASSERT_NE(pane, nullptr);
  CZor2Doc* doc = view->GetZor2Doc();
  int c = 0, r = 0;
  doc->GetTiling(c, r);
  EXPECT_EQ(c * r, 1);
  EXPECT_EQ(pane->GetViewportCount(), 1);

  Command(view, 32801);
  doc->GetTiling(c, r);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(pane->GetViewportCount(), 2);
  EXPECT_EQ(Update(view, 32801).checked, 1);
  EXPECT_EQ(Update(view, 32802).checked, 0);
  EXPECT_TRUE(Update(view, 33192).enabled);
  EXPECT_GT(pane->GetViewport(1)->GetRect().top, pane->GetViewport(0)->GetRect().top);

  Command(view, kCyclePageFormat);  // 1x2 → 2x1
  doc->GetTiling(c, r);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(r, 1);

  view->GetInputManager()->DeactivateCommand(32800);
  EXPECT_FALSE(Update(view, 32803).enabled);
  EXPECT_FALSE(Update(view, 33186).enabled);
}

// 3 × 2 gives six viewports in two rows of three; 4 × 3 in 1001 × 600 gives cells of 250 × 200
// and leaves a pixel column; 3 × 3 to 1 × 2 keeps the first two viewports with their images.
TEST_F(PageFormatTest, FormatsLayTheViewportsOutRowByRow) {
  ToolSeries& series = Make(10, kModalityCt);
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  CPagePane* pane = Pane(view);
  Command(view, 32805);
  ASSERT_EQ(pane->GetViewportCount(), 6);
  const ui::Rect first = pane->GetViewport(0)->GetRect();
  for (int i = 0; i < 6; ++i) {
    const ui::Rect r = pane->GetViewport(i)->GetRect();
    EXPECT_EQ(r.left, first.left + (i % 3) * first.Width()) << i;
    EXPECT_EQ(r.top, first.top + (i / 3) * first.Height()) << i;
  }

  Command(view, 32807);
  pane->SetBounds(ui::Rect{0, 0, 1001, 600});
  pane->Relayout();
  ASSERT_EQ(pane->GetViewportCount(), 12);
  EXPECT_EQ(pane->GetViewport(11)->GetRect(), (ui::Rect{750, 400, 1000, 600}));

  Command(view, 32806);
  CImageViewport* kept0 = pane->GetViewport(0);
  CImageViewport* kept1 = pane->GetViewport(1);
  IViewImage* image1 = kept1->GetImage();
  Command(view, 32801);
  ASSERT_EQ(pane->GetViewportCount(), 2);
  EXPECT_EQ(pane->GetViewport(0), kept0);
  EXPECT_EQ(pane->GetViewport(1), kept1);
  EXPECT_EQ(kept1->GetImage(), image1);
}

// On the last page of ten images in 2 × 2 (page 2) slots 2 and 3 show nothing; ranges are
// compared with the slots' series indexes; the overlay pin holds through reloads.
TEST_F(PageFormatTest, PageOperationsByRangeAndOverlayPin) {
  ToolSeries& series = Make(10, kModalityCt);
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  CPagePane* pane = Pane(view);
  CZor2Doc* doc = view->GetZor2Doc();
  Command(view, 32803);
  doc->SetPage(2, true, false);
  pane->RefreshPage();
  EXPECT_EQ(pane->GetViewport(0)->GetImage(), series.Image(8));
  EXPECT_EQ(pane->GetViewport(2)->GetImage(), nullptr);
  EXPECT_EQ(pane->GetViewport(3)->GetImage(), nullptr);

  pane->InvalidateImageRange(9, 10, false);
  EXPECT_EQ(pane->GetViewport(0)->GetImage(), series.Image(8));
  EXPECT_EQ(pane->GetViewport(1)->GetImage(), nullptr);
  pane->ReloadImageRange(0, 9);
  EXPECT_EQ(pane->GetViewport(1)->GetImage(), nullptr) << "index 9 is outside [0, 9)";
  pane->ReloadImageRange(9, 10);
  EXPECT_EQ(pane->GetViewport(1)->GetImage(), series.Image(9));
  EXPECT_TRUE(IsImageOnAnyPage(series.Image(9)));
  EXPECT_FALSE(IsImageOnAnyPage(series.Image(0)));

  pane->PinOverlays(false);
  pane->ReloadPage();
  EXPECT_FALSE(pane->AreOverlaysShown());
  pane->UnpinOverlays();
  EXPECT_TRUE(pane->AreOverlaysShown());
  EXPECT_EQ(pane->GetViewport(-1), nullptr);
  EXPECT_EQ(pane->GetViewport(pane->GetViewportCount()), nullptr);

  pane->MarkShownImages(true);
  EXPECT_EQ(series.Image(8)->slice.GetCacheState() & EICS_ACTIVE, EICS_ACTIVE);
}

// The study-category frame around the page: a current study's solid frame inset by its
// width (and a second line 5 further in), a prior's dashed theme frame, nothing when off.
TEST_F(PageFormatTest, StudyFramesOfCurrentAndPriorStudies) {
  ToolSeries& series = Make(4, kModalityCt);
  services_.hasFrame = true;
  services_.frame.enabled = true;
  services_.frame.draw = true;
  services_.frame.doubleLine = true;
  services_.frame.colour = win::RGB(255, 0, 0);
  services_.frame.lineWidth = 3;
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  const ui::Size size = Pane(view)->GetSize();
  const int mid = size.cx / 2;
  auto at = [&](int x, int y) { return ui::testkit::WindowPixel(view->m_hWnd, {x, y}) & 0xFFFFFF; };
  EXPECT_EQ(at(mid, 3), 0xFF0000u);
  EXPECT_EQ(at(mid, 8), 0xFF0000u) << "the double line";
  EXPECT_EQ(at(3, size.cy / 2), 0xFF0000u);
  EXPECT_NE(at(mid, 15), 0xFF0000u);

  services_.frame.themeColours = true;
  services_.frame.prior = true;
  services_.frame.themeColour = win::RGB(0, 0, 255);
  Settle(view);
  int blue = 0, other = 0;
  for (int x = 20; x < 120; ++x) (at(x, 2) == 0x0000FFu ? blue : other)++;
  EXPECT_GT(blue, 30) << "dashes of 6 on";
  EXPECT_GT(other, 30) << "and 6 off";

  services_.frame.enabled = false;
  Settle(view);
  EXPECT_NE(at(mid, 2), 0x0000FFu);
  EXPECT_NE(at(mid, 3), 0xFF0000u);
}
