/*
 * Tests the image viewport and its pane: which slices get registered with CHttpListener, where the
 * pane lies in its cell, the study frame margins, the information text and the repaint notices.
 * PaneShell and TestHost supply the answers of the application and the view, and the tests steer
 * cases by changing their fields between calls. Slices are registered only while a listener
 * exists, so tests about registration create it first and let it outlive the viewports.
 */
#include "viewer/views/image_viewport.h"

#include <gtest/gtest.h>

#include <thread>

#include "viewer/views/app_shell.h"
#include "viewer/views/http_listener.h"
#include "viewer/views/tests/frame_fixture.h"

namespace {

using namespace viewstest;
using namespace plat::ui;

class PaneShell final : public IViewsAppShell {
 public:
  bool IsDirectPlacement() override { return direct; }
  // The frame is copied out before the listed flag is returned, so a caller gets data even with a
  // false result; a null study leaves the output untouched.
  bool GetStudyFrame(const void* study, SStudyFrame& out) override {
    if (!study) return false;
    out = frame;
    return listed;
  }
  bool IsDesktopColourScheme() override { return desktop; }
  bool direct = false, listed = false, desktop = false;
  SStudyFrame frame;
};

class TestHost final : public IViewportHost {
 public:
  void OnViewportResized(int index, int width, int height) override {
    resizes.push_back({index, width, height});
  }
  bool IsCineRunning() override { return cine; }
  const void* GetStudyForFrame() override { return study; }
  Hwnd GetViewWindow() override { return window; }
  struct Resize {
    int index, width, height;
    // Lets a test compare the whole list of reports at once, so that an additional or missing
    // resize fails as well as a wrong size.
    bool operator==(const Resize&) const = default;
  };
  std::vector<Resize> resizes;
  bool cine = false;
  const void* study = nullptr;
  Hwnd window{};
};

class ImageViewportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless();
    SetViewsAppShell(&shell);
  }
  void TearDown() override { SetViewsAppShell(nullptr); }
  // Creates the graphics first, then sets the bounds and runs the layout, so the viewport comes
  // back with its pane already placed. The returned reference keeps the viewport alive; letting it
  // go is how the tests end the life of the pane.
  cfc::ref<CImageViewport> MakeViewport(int index, int w = 400, int h = 300) {
    cfc::ref<CImageViewport> v(new CImageViewport(&host, 0, 0, index));
    v->CreateGraphics();
    v->SetBounds({0, 0, w, h});
    v->UpdateLayout();
    return v;
  }
  PaneShell shell;
  TestHost host;
};

TEST_F(ImageViewportTest, PanesRegisterWhatTheyShowAndLetGoOfWhatTheyLeft) {
  CHttpListener registry;
  FakeImage a(0), b(1);
  {
    cfc::ref<CImageViewport> v = MakeViewport(0);
    CImagePane* pane = v->GetImagePane();
    ASSERT_NE(pane, nullptr);
    v->SetImage(&a, false);
    EXPECT_EQ(a.slice.GetCacheState(), EICS_VISIBLE);
    EXPECT_TRUE(registry.IsRegistered(&a.slice));
    EXPECT_TRUE(a.slice.HasNotifier(pane));
    v->SetImage(&a, false);  // the same image in a viewport: nothing
    EXPECT_EQ(a.slice.GetCacheState(), EICS_VISIBLE);
    pane->SetImage(&a, false);  // directly in the pane: marked active and registered again
    EXPECT_EQ(a.slice.GetCacheState(), EICS_VISIBLE | EICS_ACTIVE);
    // Leaving an image takes back its visible flag and its notifier, but the active flag set
    // through the pane just above remains.
    v->SetImage(&b, false);
    EXPECT_EQ(a.slice.GetCacheState(), EICS_ACTIVE);
    EXPECT_FALSE(registry.IsRegistered(&a.slice));
    EXPECT_FALSE(a.slice.HasNotifier(pane));
    EXPECT_TRUE(registry.IsRegistered(&b.slice));
    // While the direct placement runs, the same image is marked visible only.
    a.slice.SetCacheState(EICS_ACTIVE, false);
    shell.direct = true;
    pane->SetImage(&b, false);
    EXPECT_EQ(b.slice.GetCacheState(), EICS_VISIBLE);
    shell.direct = false;
    // During cine nothing is registered or unregistered.
    host.cine = true;
    v->SetImage(&a, false);
    EXPECT_TRUE(registry.IsRegistered(&b.slice));
    EXPECT_FALSE(registry.IsRegistered(&a.slice));
    host.cine = false;
    // Going back to b with cine off restores the starting point for the next case: b is both shown
    // and registered.
    v->SetImage(&b, false);
    // Suspension acts like cine but is set on the pane itself: b keeps its registration although a
    // is shown.
    pane->SetRegistrationSuspended(true);
    v->SetImage(&a, false);
    EXPECT_TRUE(registry.IsRegistered(&b.slice));
    pane->SetRegistrationSuspended(false);
    v->SetImage(&b, false);
  }
  // The pane went with its viewport: its image is unregistered.
  EXPECT_FALSE(registry.IsRegistered(&b.slice));
  // Only the visible bit is tested, as the active flag may outlive a registration.
  EXPECT_EQ(b.slice.GetCacheState() & EICS_VISIBLE, 0);
  EXPECT_EQ(registry.GetRegisteredCount(), 0u);
}

TEST_F(ImageViewportTest, WithoutARegistryNothingIsRegistered) {
  // Guards the premise: a listener left over from another test would register the slice and spoil
  // the check below.
  ASSERT_EQ(CHttpListener::GetRegistry(), nullptr);
  FakeImage a(0);
  cfc::ref<CImageViewport> v = MakeViewport(0);
  v->SetImage(&a, false);
  EXPECT_EQ(a.slice.GetCacheState(), 0);
}

TEST_F(ImageViewportTest, PagesMoveTheVisibleFlagsFromTheLeftPageToTheShownOne) {
  CHttpListener registry;
  FakeStudy study;
  // Eight images on a 2 × 2 layout make two pages, images 0 to 3 and images 4 to 7.
  FakeSeries series(&study, 8);
  series.layout.columns = 2;
  series.layout.rows = 2;
  CZor2Doc* doc = new TestSeriesDoc;
  doc->PrepareSequence(&series);
  std::vector<cfc::ref<CImageViewport>> tiles;
  for (int i = 0; i < 4; ++i) tiles.push_back(MakeViewport(i, 200, 150));
  auto show = [&] {
    for (int i = 0; i < 4; ++i) tiles[i]->SetImage(doc->GetImageInTile(i), false);
  };
  show();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(series.Image(i)->slice.GetCacheState(), EICS_VISIBLE);
  doc->SetPage(1, true, false);
  show();
  for (int i = 0; i < 4; ++i) {
    // The flags return to 0 and not to EICS_ACTIVE, because showing an image through the viewport
    // marks it visible only.
    EXPECT_EQ(series.Image(i)->slice.GetCacheState(), 0) << i;
    EXPECT_EQ(series.Image(4 + i)->slice.GetCacheState(), EICS_VISIBLE) << i;
  }
  EXPECT_EQ(registry.GetRegisteredCount(), 4u);
  // Releasing the last references destroys the viewports while the listener and the document still
  // exist, which must empty the registry.
  tiles.clear();
  EXPECT_EQ(registry.GetRegisteredCount(), 0u);
  delete doc;
}

TEST_F(ImageViewportTest, ResizeReportsAndTheImageRectangle) {
  FakeImage image(0, 512, 256);
  cfc::ref<CImageViewport> v = MakeViewport(3, 400, 300);
  EXPECT_TRUE(host.resizes.empty());  // no image, no event
  EXPECT_EQ(v->GetImagePane()->GetRect(), (Rect{0, 0, 400, 300}));
  v->SetImage(&image, false);
  // The width limits the fit: 400 / 512 gives 0.78125, so 256 rows become 200, and half of the
  // remaining 100 is the top margin of 50.
  EXPECT_EQ(v->GetImagePane()->GetRect(), (Rect{0, 50, 400, 250}));  // fit, centred
  host.resizes.clear();
  v->SetBounds({0, 0, 500, 300}); v->UpdateLayout();
  EXPECT_EQ(host.resizes, (std::vector<TestHost::Resize>{{3, 500, 300}}));
  host.resizes.clear();
  v->SetBounds({0, 0, 500, 400}); v->UpdateLayout();  // height only: nothing for modality 0
  EXPECT_TRUE(host.resizes.empty());
  // With this modality a change of height alone, here from 400 to 420, is reported too.
  image.modality = 27;
  v->SetBounds({0, 0, 500, 420}); v->UpdateLayout();
  EXPECT_EQ(host.resizes, (std::vector<TestHost::Resize>{{3, 500, 420}}));
  host.resizes.clear();
  // An index of -1 keeps the viewport from reporting, even though it has an image and its width
  // changes from 400 to 640.
  cfc::ref<CImageViewport> silent = MakeViewport(-1);
  silent->SetImage(&image, false);
  silent->SetBounds({0, 0, 640, 480}); silent->UpdateLayout();
  EXPECT_TRUE(host.resizes.empty());
}

// CoverCell treats each axis on its own and keeps the pane's size. An axis at least as long as the
// cell is shifted until it leaves no gap, a shorter one stays where it is. For example, -500 to
// 300 is 800 wide and ends 100 short of the right edge at 400, so it moves to -400 to 400.
TEST(ViewportLayout, TheImagePaneCoversTheCellWhereItIsAtLeastAsLarge) {
  struct Case {
    Rect pane;
    Rect covered;
  };
  // A 400 × 300 cell.
  const Case cases[] = {
      {{0, 50, 400, 250}, {0, 50, 400, 250}},        // fitted, centred: smaller height kept
      {{50, 0, 350, 300}, {50, 0, 350, 300}},        // fitted the other way
      {{-100, -50, 700, 550}, {-100, -50, 700, 550}},  // zoomed, covering: unchanged
      {{-500, -50, 300, 550}, {-400, -50, 400, 550}},  // a gap at the right: moved right
      {{-100, -400, 700, 200}, {-100, -300, 700, 300}},  // a gap at the bottom: moved down
      {{30, 20, 830, 620}, {0, 0, 800, 600}},          // a gap at the left and top: moved to 0
      {{-900, 10, -100, 610}, {-400, 0, 400, 600}},    // both gaps, each side on its own
      {{20, 40, 420, 340}, {0, 0, 400, 300}},          // exactly the cell, shifted
      {{-700, 40, 100, 240}, {-400, 40, 400, 240}},    // wide only: the height is left
  };
  for (const Case& c : cases)
    EXPECT_EQ(CViewportLayout::CoverCell(c.pane, 400, 300), c.covered)
        << c.pane.left << "," << c.pane.top << "," << c.pane.right << "," << c.pane.bottom;
}

TEST_F(ImageViewportTest, APannedImageLeavesNoGapInItsViewport) {
  FakeImage image(0, 512, 256);
  image.fit = false;
  image.zoom = 4;
  image.placed = Rect{-1800, 20, 248, 1044};  // panned past the right and top edges
  cfc::ref<CImageViewport> v = MakeViewport(3, 400, 300);
  v->SetImage(&image, false);
  // The placed rectangle is 2048 × 1024, four times the image. Its right edge at 248 is 152 short
  // of 400, so the left edge moves from -1800 to -1648, and the top moves from 20 to 0.
  EXPECT_EQ(v->GetImagePane()->GetRect(), (Rect{-1648, 0, 400, 1024}));
}

TEST_F(ImageViewportTest, StudyFrameMargins) {
  // Only the address of this variable matters; it identifies a study to the shell.
  int study = 0;
  EXPECT_EQ(StudyFrameMargin(&study), 0);  // not listed
  shell.listed = true;
  shell.frame = {true, true, 3};
  EXPECT_EQ(StudyFrameMargin(&study), 17);
  // An odd margin is split unevenly: 17 gives 8 at the left and top and 9 at the right and bottom,
  // hence 200 - 9 = 191 and 100 - 9 = 91.
  EXPECT_EQ(CViewportLayout::InnerRect(200, 100, 17), (Rect{8, 8, 191, 91}));
  shell.frame = {true, false, 3};
  EXPECT_EQ(StudyFrameMargin(&study), 6);
  shell.frame = {false, false, 3};
  EXPECT_EQ(StudyFrameMargin(&study), 0);
  // The desktop colour scheme yields a margin even when both frame flags are off, but a null study
  // still gets none.
  shell.desktop = true;
  EXPECT_EQ(StudyFrameMargin(&study), 4);
  EXPECT_EQ(StudyFrameMargin(nullptr), 0);
}

TEST_F(ImageViewportTest, InformationOverlayText) {
  FakeImage image(0);
  cfc::ref<CImageViewport> v = MakeViewport(0);
  v->SetImage(&image, false);
  // Without a cache number there is no text at all; once it is 17, the unset values are printed as
  // -1 or 0.
  EXPECT_EQ(v->GetInfoText(), L"");  // no cache entry
  image.slice.cacheNumber = 17;
  EXPECT_EQ(v->GetInfoText(), L"IC: 17\nState: \nID: -1\nComp: -1\nPrio: 0\nDraws: 0\n");
  image.slice.SetCacheState(EICS_VISIBLE | EICS_ACTIVE, true);
  image.slice.pairId = 5;
  image.slice.pairComp = 2;
  image.slice.hasPriority = true;
  for (auto& w : image.slice.priority) w = 0xFFFF;  // -1
  image.slice.pairs = {{L"Level", L"3"}, {L"Bytes", L"1024"}};
  // Each state flag takes its own line, while the name and value pairs share the last line, each
  // with a space in front.
  EXPECT_EQ(v->GetInfoText(),
            L"IC: 17\nState: \tEICS_VISIBLE\n\tEICS_ACTIVE\nID: 5\nComp: 2\nPrio: -1\nDraws: 0\n"
            L" Level:3 Bytes:1024");
}

TEST_F(ImageViewportTest, PanePointsAndNoticesFromOtherThreads) {
  // MulDiv rounds halves away from zero, so 7.5 becomes 8 and -7.5 becomes -8, and it returns -1
  // for a zero divisor.
  EXPECT_EQ(MulDiv(3, 5, 2), 8);
  EXPECT_EQ(MulDiv(-3, 5, 2), -8);
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
  FakeImage image(0, 512, 512);
  cfc::ref<CImageViewport> v = MakeViewport(0, 256, 256);
  CImagePane* pane = v->GetImagePane();
  EXPECT_EQ(pane->ImageToPane({100, 101}), (Point{100, 101}));  // no image: unchanged
  v->SetImage(&image, false);
  // At scale 0.5 the halves round up: 101 gives 50.5 and so 51, 3 gives 1.5 and so 2.
  EXPECT_EQ(pane->ImageToPane({101, 3}), (Point{51, 2}));
  EXPECT_EQ(pane->PaneToImage({50, 2}), (Point{100, 4}));
  EXPECT_DOUBLE_EQ(pane->GetScaleX(), 0.5);
  // Clamping ends at the last pixel inside the pane, 255 for a height of 256.
  EXPECT_EQ(pane->ClampToPane({-5, 900}), (Point{0, 255}));

  host.window = MakeWindow(true);
  // No listener is created in this test, so the pane is added as a notifier by hand and has to be
  // removed again before it goes.
  image.slice.AddNotifier(pane);
  // This thread does not own the host's window, so the pane takes its direct invalidation path and
  // the counter rises to 1.
  std::thread loader([&] { image.slice.NotifyImageChanged(false); });
  loader.join();
  EXPECT_EQ(pane->GetDirectInvalidations(), 1);
  image.slice.NotifyImageChanged(false);  // on the window's own thread: through the framework
  EXPECT_EQ(pane->GetDirectInvalidations(), 1);
  image.slice.sourceCount = 3;  // a multi-frame source: only forced changes count
  std::thread again([&] {
    // A single-frame source would raise the counter from this thread; the unforced change of a
    // multi-frame one leaves it at 1.
    image.slice.NotifyImageChanged(false);
  });
  again.join();
  EXPECT_EQ(pane->GetDirectInvalidations(), 1);
  image.slice.RemoveNotifier(pane);
  DestroyWindow(host.window);
}

}  // namespace

namespace {

using namespace viewstest;

class PaneLifeTest : public ::testing::Test {
 protected:
  void SetUp() override { Headless(); }
};

TEST_F(PaneLifeTest, APaneLeavesEverySliceItListenedToEvenAcrossCine) {
  struct Host final : IViewportHost {
    void OnViewportResized(int, int, int) override {}
    bool IsCineRunning() override { return cine; }
    const void* GetStudyForFrame() override { return nullptr; }
    plat::ui::Hwnd GetViewWindow() override { return {}; }
    bool cine = false;
  } host;
  CHttpListener registry;
  FakeImage a(0), b(1);
  {
    cfc::ref<CImageViewport> v(new CImageViewport(&host, 0, 0, 0));
    v->CreateGraphics();
    v->SetImage(&a, false);
    host.cine = true;  // cine: the old image stays registered
    v->SetImage(&b, false);
    EXPECT_TRUE(a.slice.HasNotifier(v->GetImagePane()));
  }
  // The pane is gone: no slice still calls it.
  EXPECT_TRUE(a.slice.Notifiers().empty() ||
              (a.slice.Notifiers().size() == 1 && a.slice.HasNotifier(&registry)));
  // Had the destroyed pane stayed in the list, this forced notice would call into it, so getting
  // past this line is part of the test.
  a.slice.NotifyImageChanged(true);
  // Cine skipped the usual unregistering, so the slice is taken out by hand.
  registry.UnregisterSlice(&a.slice);
}

}  // namespace
