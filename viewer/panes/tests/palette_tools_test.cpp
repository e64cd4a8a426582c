// The window/level drag and the region window/level on study windows, driven by the mouse
// messages a view receives; the documents apply the palette events to recording series.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "viewer/panes/palette_events.h"
#include "viewer/panes/palette_frame_interactor.h"
#include "viewer/panes/palette_interactor.h"
#include "viewer/panes/tests/panes_fixture.h"

using namespace panestest;
namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

constexpr unsigned kL = win::MK_LBUTTON, kR = win::MK_RBUTTON, kM = win::MK_MBUTTON,
                   kCtrl = win::MK_CONTROL;

class PaletteToolsTest : public PanesFixture {
 protected:
  CZor2View* OpenCt(ToolSeries* series) {
    CZor2View* view = OpenView(series);
    if (view) SetModes(view, {32776});
    return view;
  }
  void Drag(CZor2View* view, ui::Point from, std::vector<ui::Point> moves, unsigned button) {
    const unsigned down = button == kL   ? win::WM_LBUTTONDOWN
                          : button == kR ? win::WM_RBUTTONDOWN
                                         : win::WM_MBUTTONDOWN;
    Mouse(view, down, from, button | extra);
    for (ui::Point p : moves) Mouse(view, win::WM_MOUSEMOVE, p, button | extra);
    const unsigned up = button == kL ? win::WM_LBUTTONUP
                        : button == kR ? win::WM_RBUTTONUP
                                       : win::WM_MBUTTONUP;
    Mouse(view, up, moves.empty() ? from : moves.back(), extra);
  }
  unsigned extra = 0;
};

ui::Point Off(ui::Point p, int dx, int dy) {
  return {p.x + dx, p.y + dy};
}

}  // namespace

// Steps: 6 right sends +6; 4 sends nothing and 3 more send +7; a jump of 201 only moves the
// reference; equal motion is horizontal; vertical motion steps the level (down positive).
TEST_F(PaletteToolsTest, DragStepsAccumulateAndJumpsOnlyMoveTheReference) {
  ToolSeries& series = Make(4, kModalityCt);
  CZor2View* view = OpenCt(&series);
  ASSERT_NE(view, nullptr);
  const ui::Point c = Centre(view);
  Drag(view, c,
       {Off(c, 6, 0), Off(c, 10, 0), Off(c, 13, 0), Off(c, 13 + 201, 0), Off(c, 13 + 201 + 7, 7),
        Off(c, 13 + 201 + 7, 17), Off(c, 13 + 201 + 7, 5)},
       kL);
  const std::vector<SStep> expected{{0, false, 6}, {0, false, 7}, {0, false, 7},
                                    {1, false, 10}, {1, false, -12}};
  EXPECT_EQ(series.steps, expected);
  EXPECT_GE(series.paletteReads, 1) << "the finish reads the series' palette back";
  EXPECT_FALSE(processor_->IsPaused()) << "the hold ends with the drag";
  EXPECT_EQ(view->GetInputManager()->GetCaptureCount(), 0);
}

// Which buttons start the drag in which mode, Shift-held included.
TEST_F(PaletteToolsTest, StartCombinationsFollowTheMouseMode) {
  ToolSeries& series = Make(2, kModalityCt);
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  const ui::Point c = Centre(view);
  struct Case {
    std::initializer_list<std::uint32_t> modes;
    unsigned button, extra;
    bool starts;
  };
  const Case cases[] = {
      {{32776}, kL, 0, true},           {{32776}, kM, 0, false},
      {{32776}, kL, kCtrl, false},      {{32790}, kL, 0, false},
      {{32790}, kL, kCtrl, true},       {{32794}, kR, 0, true},
      {{32776, 33012}, kL, 0, false},   {{32776, 33012}, kL, win::MK_SHIFT, true},
      {{32794, 33012}, kR, 0, true},
  };
  // A started drag holds the bitmap processor until the button goes up (no motion: a left
  // press the tools leave would start the view's own tile drag).
  for (const Case& c2 : cases) {
    SetModes(view, c2.modes);
    const unsigned down = c2.button == kL ? win::WM_LBUTTONDOWN
                          : c2.button == kR ? win::WM_RBUTTONDOWN
                                            : win::WM_MBUTTONDOWN;
    const unsigned up = c2.button == kL ? win::WM_LBUTTONUP
                        : c2.button == kR ? win::WM_RBUTTONUP
                                          : win::WM_MBUTTONUP;
    Mouse(view, down, c, c2.button | c2.extra);
    EXPECT_EQ(processor_->IsPaused(), c2.starts) << c2.button << " " << c2.extra;
    Mouse(view, up, c, c2.extra);
    EXPECT_FALSE(processor_->IsPaused());
  }
  // The middle button shows the preset-window menu and starts no drag.
  SetModes(view, {32776});
  extra = 0;
  services_.presetMenus.clear();
  Mouse(view, win::WM_MBUTTONDOWN, c, kM);
  EXPECT_EQ(services_.presetMenus.size(), 1u);
  EXPECT_FALSE(processor_->IsPaused());
  Mouse(view, win::WM_MBUTTONUP, c, 0);
}

// A right click outside the palette mode opens the context menu, also after up to 5 pixels;
// after a step further away it does not.
TEST_F(PaletteToolsTest, RightClickWithoutAStepOpensTheContextMenu) {
  ToolSeries& series = Make(2, kModalityCt);
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  SetModes(view, {32794});
  const ui::Point c = Centre(view);
  Drag(view, c, {}, kR);
  Drag(view, c, {Off(c, 4, 3)}, kR);
  EXPECT_EQ(services_.contextMenus.size(), 2u);
  Drag(view, c, {Off(c, 9, 0)}, kR);
  EXPECT_EQ(services_.contextMenus.size(), 2u);
}

// With synchronisation on, each step reaches the other CT of the link group as a whole
// palette; an MR and a PT series and a CT of another group do not follow.
TEST_F(PaletteToolsTest, SynchronisedStepsReachTheSameModalityAndLinkGroupOnly) {
  ToolSeries& ct = Make(2, kModalityCt, 1);
  ToolSeries& ct2 = Make(2, kModalityCt, 1);
  ToolSeries& ctOther = Make(2, kModalityCt, 2);
  ToolSeries& mr = Make(2, kModalityMr, 1);
  ToolSeries& pt = Make(2, kModalityPt, 1);
  CZor2View* view = OpenCt(&ct);
  ASSERT_NE(view, nullptr);
  for (ToolSeries* s : {&ct2, &ctOther, &mr, &pt}) ASSERT_NE(OpenView(s, {710, 0, 1100, 400}), nullptr);
  SyncSettings::wlSync = true;
  ct.palette.SetWindow(-100, 300);
  const ui::Point c = Centre(view);
  Drag(view, c, {Off(c, 10, 0), Off(c, 20, 0)}, kL);
  EXPECT_EQ(ct.steps.size(), 2u);
  ASSERT_EQ(ct2.palettes.size(), 3u) << "two steps and the zero step as whole palettes";
  EXPECT_EQ(ct2.palettes.back().GetLow(), -100);
  EXPECT_TRUE(ct2.steps.empty());
  EXPECT_TRUE(ctOther.palettes.empty());
  EXPECT_TRUE(mr.palettes.empty());
  EXPECT_TRUE(pt.palettes.empty());
  EXPECT_GE(ct2.paletteReads, 1) << "the broadcast finish reads the follower's palette";
}

// A PT image drags its upper bound even when no PET mode is checked; synchronised, the PET
// bound reaches PT series only.
TEST_F(PaletteToolsTest, PetImagesDragTheirUpperBound) {
  ToolSeries& pt = Make(2, kModalityPt, 3);
  ToolSeries& pt2 = Make(2, kModalityPt, 3);
  ToolSeries& ct = Make(2, kModalityCt, 3);
  CZor2View* view = OpenCt(&pt);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(OpenView(&pt2, {710, 0, 1100, 400}), nullptr);
  ASSERT_NE(OpenView(&ct, {710, 410, 1100, 800}), nullptr);
  SyncSettings::wlSync = true;
  const ui::Point c = Centre(view);
  Drag(view, c, {Off(c, 0, -10), Off(c, 8, -10)}, kL);
  EXPECT_EQ(pt.steps, (std::vector<SStep>{{3, false, 10}, {3, false, 8}}));
  EXPECT_EQ(pt2.palettes.size(), 3u) << "the zero step and two steps";
  EXPECT_TRUE(ct.palettes.empty());
}

// The W/L editor locks the palette modes while a drag runs: the drag beeps, ends with its
// finish, and leaves the processor hold, capture and cursor count as before.
TEST_F(PaletteToolsTest, ADragThatLosesApplicabilityCleansUp) {
  ToolSeries& series = Make(2, kModalityCt);
  services_.proportional = kModalityCt;  // the drag hides the pointer
  CZor2View* view = OpenCt(&series);
  ASSERT_NE(view, nullptr);
  const int cursorBefore = ui::ShowCursor(win::TRUE) - 1;
  ui::ShowCursor(win::FALSE);
  ui::testkit::TakeBeeps();
  const ui::Point c = Centre(view);
  Mouse(view, win::WM_LBUTTONDOWN, c, kL);
  Mouse(view, win::WM_MOUSEMOVE, Off(c, 10, 0), kL);
  EXPECT_TRUE(processor_->IsPaused());
  for (std::uint32_t id : {32776u, 33733u, 33734u})
    view->GetInputManager()->FindCommand(id)->SetDisabled(true);
  const int readsBefore = series.paletteReads;
  Mouse(view, win::WM_MOUSEMOVE, Off(c, 20, 0), kL);
  EXPECT_EQ(ui::testkit::TakeBeeps().size(), 1u);
  EXPECT_GT(series.paletteReads, readsBefore) << "the finish was sent";
  EXPECT_FALSE(processor_->IsPaused());
  EXPECT_EQ(view->GetInputManager()->GetCaptureCount(), 0);
  EXPECT_EQ(ui::ShowCursor(win::TRUE) - 1, cursorBefore);
  ui::ShowCursor(win::FALSE);
  Mouse(view, win::WM_LBUTTONUP, Off(c, 20, 0), 0);
  EXPECT_EQ(series.steps.size(), 1u);
}

// The region in image pixels at half size: (10, 20)-(60, 80) becomes (20, 40)-(120, 160);
// both axes take the width ratio and the fractions keep a right-to-left order.
TEST(RegionPalette, ScalesByTheWidthRatio) {
  const SPalette p =
      CPaletteFrameInteractor::RegionPalette({10, 20}, {60, 80}, 256, ui::Size{512, 400});
  EXPECT_EQ(p.kind, SPalette::AUTOMATIC);
  EXPECT_DOUBLE_EQ(p.roiLeft, 20.0 / 512);
  EXPECT_DOUBLE_EQ(p.roiRight, 120.0 / 512);
  EXPECT_DOUBLE_EQ(p.roiTop, 40.0 / 400);
  EXPECT_DOUBLE_EQ(p.roiBottom, 160.0 / 400);
  const SPalette back =
      CPaletteFrameInteractor::RegionPalette({60, 20}, {10, 80}, 256, ui::Size{512, 400});
  EXPECT_GT(back.roiLeft, back.roiRight);
}

// A right-drag rectangle in the palette mode sets the region palette; a rectangle 2 pixels
// thin opens the context menu; the clip and the feedback go with the drag.
TEST_F(PaletteToolsTest, RegionDragSetsAnAutomaticRegionPalette) {
  ToolSeries& series = Make(2, kModalityCt, 0, 256);
  CZor2View* view = OpenCt(&series);
  ASSERT_NE(view, nullptr);
  const ui::Point c = Centre(view);
  ui::ClipCursor(nullptr);
  ui::Rect before{}, clip{};
  ui::GetClipCursor(&before);
  Mouse(view, win::WM_RBUTTONDOWN, c, kR);
  ui::GetClipCursor(&clip);
  EXPECT_NE(clip, before) << "the pointer stays over the pane";
  EXPECT_LT(clip.Width(), 700);
  Mouse(view, win::WM_MOUSEMOVE, Off(c, 30, 40), kR);
  Mouse(view, win::WM_RBUTTONUP, Off(c, 30, 40), 0);
  ui::GetClipCursor(&clip);
  EXPECT_EQ(clip, before);
  ASSERT_EQ(series.palettes.size(), 1u);
  const SPalette& p = series.palettes[0];
  EXPECT_EQ(p.kind, SPalette::AUTOMATIC);
  EXPECT_LT(p.roiLeft, p.roiRight);
  EXPECT_TRUE(series.steps.empty()) << "the drag interactor stayed out";
  Drag(view, c, {Off(c, 30, 2)}, kR);
  EXPECT_EQ(series.palettes.size(), 1u);
  EXPECT_EQ(services_.contextMenus.size(), 1u);
  // With PAGE_SCROLL, Ctrl+right draws the region; a plain right drag does not.
  SetModes(view, {32790});
  Drag(view, c, {Off(c, 30, 30)}, kR);
  EXPECT_EQ(series.palettes.size(), 1u);
  extra = kCtrl;
  Drag(view, c, {Off(c, 30, 30)}, kR);
  EXPECT_EQ(series.palettes.size(), 2u);
}

// 2,000 moves of a drag while a loading thread reports images to the document: every step
// arrives, in order, and nothing waits on anything.
TEST_F(PaletteToolsTest, TwoThousandStepsWhileImagesArriveLoseNothing) {
  ToolSeries& series = Make(8, kModalityCt);
  CZor2View* view = OpenCt(&series);
  ASSERT_NE(view, nullptr);
  CZor2Doc* doc = view->GetZor2Doc();
  std::atomic<bool> stop{false};
  std::atomic<int> reports{0};
  std::thread loader([&] {
    for (int round = 0; round < 200 && !stop.load(); ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (int i = 0; i < 8; ++i) {
        doc->OnSliceLoadStateChanged(series.Image(i)->GetSlice(), true);
        doc->OnSliceRefreshed(series.Image(i)->GetSlice());
        ++reports;
      }
    }
  });
  const ui::Point c = Centre(view);
  Mouse(view, win::WM_LBUTTONDOWN, c, kL);
  for (int i = 1; i <= 2000; ++i) {
    Mouse(view, win::WM_MOUSEMOVE, Off(c, (i % 2) * 6, 0), kL);
    if (i % 100 == 0) ui::testkit::PumpPending();
  }
  Mouse(view, win::WM_LBUTTONUP, c, 0);
  stop = true;
  loader.join();
  ui::testkit::PumpPending();
  ASSERT_EQ(series.steps.size(), 2000u);
  for (std::size_t i = 0; i < series.steps.size(); ++i)
    ASSERT_EQ(series.steps[i].amount, i % 2 == 0 ? 6 : -6) << i;
  EXPECT_GT(reports.load(), 0);
  EXPECT_FALSE(processor_->IsPaused());
}
