// The cine toolbar: the slider's track with half the frames loaded, the marker's place,
// hovering, jumps and drags (each stopping cine first), load notifications from loading
// threads, and the frame-rate text.
#include "viewer/annotations/cine_toolbar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/gdi.h"
#include "viewer/annotations/annotation_pane.h"
#include "viewer/annotations/data_provider.h"
#include "viewer/annotations/tests/test_support.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using w::RGB;

// Drives the cine toolbar against a scripted host instead of a real viewer. The fake answers the
// toolbar's questions from plain fields and writes page, stop and inform calls to one text trail,
// so a test checks their order as well as the resulting page. Most tests call the slider, its
// interactor or the toolbar's drawing directly, with an in-memory bitmap as the target. The later
// tests go through an annotation pane, and the last one sends real clicks to a window. After
// changing a host field, a test calls Update or draws again, because the fake announces nothing
// itself.
class CFakeHost : public ICineToolbarHost {
 public:
  int GetImageCount() override { return images; }
  int GetLoadedImageCount() override { return loaded; }
  int GetCurrentPageIndex() override { return page; }
  void ScrollBy(int delta) override {
    trail += "scroll" + std::to_string(delta) + " ";
    page += delta;
  }
  void GoToFirstPage() override {
    trail += "first ";
    page = 0;
    if (onPage) onPage();
  }
  void GoToLastPage() override {
    trail += "last ";
    page = images - 1;
  }
  void InformMainFrame() override { trail += "inform "; }
  double GetToolbarOpacity() override { return opacity; }
  double GetHoverLevel() override { return hover; }
  bool IsSingleTiling() override { return single; }
  bool HasCineCommand() override { return cine; }
  bool IsCinePlaying() override { return playing; }
  double GetCineFrameRate() override { return rate; }
  void StopCine() override {
    // Recorded only when cine was running, so repeated calls during a drag leave a single "stop".
    // A test that expects the word again must set playing back to true.
    if (playing) trail += "stop ";
    playing = false;
  }
  void InvalidateView() override { ++invalidations; }
  // The clock moves only when a test changes it, so the half-second rule is checked without
  // sleeping.
  std::uint32_t GetTickCount() override { return now; }

  int images = 10, loaded = 5, page = 0;
  double opacity = 1, hover = 1, rate = 29.97;
  bool single = true, cine = true, playing = false;
  std::uint32_t now = 1000;
  // Atomic because the load test's four threads increment it while the test thread draws.
  std::atomic<int> invalidations{0};
  std::string trail;
  // Runs inside GoToFirstPage, after the page is set and while the slider's click handling is
  // still on the stack.
  std::function<void()> onPage;  // the image change of a page step
};

struct Toolbar {
  Toolbar() : graphic(new CCineToolbarAnnotationGraphic(host.images, nullptr, nullptr, 5, &host,
                                                        nullptr)) {
    graphic->SetBounds(ui::Rect{0, 0, 160, 49});
    graphic->GetSlider()->Update();
  }
  // Declared before the graphic, whose construction reads host.images and takes the host's
  // address. It is also destroyed after the graphic's reference is released.
  CFakeHost host;
  cfc::ref<CCineToolbarAnnotationGraphic> graphic;
  CFramePositionGraphic* Slider() { return graphic->GetSlider(); }
};

// An in-memory drawing surface whose pixels can be read back, so drawing is checked without a
// window.
class Canvas {
 public:
  Canvas(int wd, int ht) {
    dc.CreateCompatibleDC(nullptr);
    bitmap = ui::CreateCompatibleBitmap(nullptr, wd, ht);
    old = dc.SelectObject(bitmap);
  }
  ~Canvas() {
    // The bitmap must leave the device context first: GDI does not delete a bitmap that is still
    // selected into one.
    dc.SelectObject(old);
    ui::DeleteObject(bitmap);
  }
  w::COLORREF At(int x, int y) const { return ui::GetPixel(dc.m_hDC, x, y); }
  ui::Dc dc;
  w::HBITMAP bitmap;
  w::HGDIOBJ old;
};

TEST(AnnCineToolbar, HalfTheFramesLoadedWhitensHalfTheTrackAndCarriesTheLastButton) {
  Toolbar t;
  // 160 x 49: the track rectangle 30..130, top -1, bottom 27; the track from x 15 to 130, mid 13.
  EXPECT_EQ(t.Slider()->GetTrackRect(), (ui::Rect{30, -1, 130, 27}));
  Canvas c(160, 49);
  t.Slider()->OnDraw(&c.dc);
  const w::COLORREF white = RGB(255, 255, 255), red = RGB(255, 0, 0);
  EXPECT_EQ(c.At(20, 13), white);
  EXPECT_EQ(c.At(70, 13), white);   // 15 + 57 = 72 is the end of the loaded part
  EXPECT_EQ(c.At(100, 13), red);
  EXPECT_EQ(c.At(15, 24), white);   // the track's end lines
  EXPECT_EQ(c.At(130, 20), white);
  // The last button rides on the loaded part's end: 130 + 1 - 58 - 2 + 1 = 72.
  EXPECT_EQ(t.Slider()->GetLastButtonRect().left, 72);
  EXPECT_EQ(t.Slider()->GetFirstButtonRect(), (ui::Rect{2, 13, 14, 27}));
  // Fully loaded: the button sits past the track's end (130 + 1 + 1).
  t.host.loaded = 10;
  t.Slider()->Update();
  EXPECT_EQ(t.Slider()->GetLastButtonRect().left, 132);
  // The marker: frame 0 at the track's left end, frame 9 at its right end.
  EXPECT_EQ(t.Slider()->GetMarkerRect(), (ui::Rect{9, -1, 21, 13}));
  // The last index, not the image count, maps to the track's right end. The marker is 12 wide and
  // centred on its place: 15 gives 9..21 and 130 gives 124..136.
  t.host.page = 9;
  t.Slider()->Update();
  EXPECT_EQ(t.Slider()->GetMarkerRect(), (ui::Rect{124, -1, 136, 13}));
  // Alpha darkens every colour.
  EXPECT_EQ(GDIPrimitiveCollection::DeviceColor(0x80FF8000u), RGB(128, 64, 0));
}

TEST(AnnCineToolbar, JumpsAndDragsStopCineFirst) {
  struct Step {
    int kind;
    ui::Point at;
    // Whether the left button is down during the event: false for a release and for hovering.
    bool left;
  };
  struct Case {
    const char* name;
    int startPage;
    std::vector<Step> steps;
    // The exact order of host calls. A stop made after the jump would read "first stop inform" and
    // fail.
    const char* trail;
    int page;
  };
  using I = CFramePositionGraphicInteractor;
  // The drags start on frame 0's marker. Positions beyond the track clamp: x 300 gives page 9, and
  // x -40 gives page 0. Scrolling is relative to the current page, so x 60 scrolls by 3 and the
  // way back by -3.
  const Case cases[] = {
      {"first button", 5, {{I::kPress, {8, 20}, true}}, "stop first inform ", 0},
      {"last button", 0, {{I::kPress, {76, 20}, true}}, "stop last inform ", 9},
      {"drag right of the rectangle", 0,
       {{I::kPress, {15, 5}, true}, {I::kMove, {300, 5}, true}, {I::kRelease, {300, 5}, false}},
       "stop scroll9 inform ", 9},
      {"drag left of the rectangle", 0,
       {{I::kPress, {15, 5}, true}, {I::kMove, {60, 5}, true}, {I::kMove, {-40, 5}, true}},
       "stop scroll3 inform scroll-3 inform ", 0},
      {"hover", 0, {{I::kMove, {15, 5}, false}, {I::kMove, {16, 6}, false}}, "", 0},
  };
  for (const Case& c : cases) {
    // A new toolbar for each case keeps the trail, page and hover state of one case out of the
    // next.
    Toolbar t;
    t.host.page = c.startPage;
    t.host.playing = true;
    t.Slider()->Update();
    I interactor(t.Slider());
    for (const Step& s : c.steps) interactor.OnMouse(s.kind, s.at, s.left);
    EXPECT_EQ(t.host.trail, c.trail) << c.name;
    EXPECT_EQ(t.host.page, c.page) << c.name;
    if (std::string(c.name) == "hover") {
      EXPECT_EQ(t.Slider()->GetHoveredPart(), CFramePositionGraphic::kMarker);
      EXPECT_TRUE(t.host.playing) << "hovering leaves cine running";
    }
  }
  // Without the cine command the slider takes no input.
  Toolbar none;
  // Changed after the toolbar was built, so the refusal must come from asking the host again. The
  // same press hits the first button in the table above.
  none.host.cine = false;
  I interactor(none.Slider());
  EXPECT_FALSE(interactor.OnMouse(I::kPress, {8, 20}, true));
}

TEST(AnnCineToolbar, TheRateShowsAtMostTwiceASecondInTheHoverGreen) {
  Toolbar t;
  Canvas c(160, 49);
  t.host.playing = true;
  t.graphic->OnDraw(&c.dc);
  EXPECT_EQ(t.graphic->GetShownRate(), 0) << "not before half a second";
  // One millisecond past the half second. The host's 29.97 is then shown rounded, as 30.
  t.host.now += 501;
  t.graphic->OnDraw(&c.dc);
  EXPECT_EQ(t.graphic->GetShownRate(), 30);
  // Stopping clears the shown rate at the next draw, with no waiting time.
  t.host.playing = false;
  t.graphic->OnDraw(&c.dc);
  EXPECT_EQ(t.graphic->GetShownRate(), 0);
  EXPECT_EQ(CCineToolbarAnnotationGraphic::RateColor(1), RGB(0, 200, 0));
  EXPECT_EQ(CCineToolbarAnnotationGraphic::RateColor(0.5), RGB(0, 100, 0));
  // A 2 x 2 tiling draws no rate.
  t.host.single = false;
  t.host.playing = true;
  // More than the half second passes, so only the tiling can be what keeps the rate at 0.
  t.host.now += 1000;
  t.graphic->OnDraw(&c.dc);
  EXPECT_EQ(t.graphic->GetShownRate(), 0);
  EXPECT_EQ(t.graphic->ComputeSize(), (ui::Size{160, 49}));
}

TEST(AnnCineToolbar, LoadNotificationsFromLoadersOnlyMarkAndInvalidate) {
  Toolbar t;
  std::vector<std::thread> loaders;
  for (int i = 0; i < 4; ++i)
    loaders.emplace_back([&] {
      for (int n = 0; n < 2500; ++n) t.Slider()->OnLoadNotify();
    });
  Canvas c(160, 49);
  for (int n = 0; n < 50; ++n) t.Slider()->OnDraw(&c.dc);
  // The threads use the toolbar and host by reference, so they must end before the count is read
  // and before either is destroyed.
  for (auto& l : loaders) l.join();
  // 4 threads x 2500 notifications: none is lost or merged, and the 50 draws add no invalidation
  // of their own.
  EXPECT_EQ(t.host.invalidations.load(), 10000);
}

TEST(AnnCineToolbar, PanesMakeTheToolbarOnlyForSeriesOfSeveralImages) {
  // The two sides of the limit: one image gives no toolbar, two give one.
  for (int images : {1, 2}) {
    CFakeHost host;
    host.images = images;
    CAnnotationDataProvider provider(nullptr);
    cfc::ref<CAnnotationPane> pane(new CAnnotationPane(1));
    pane->SetCineToolbarHost(&host);
    CAnnotationTemplateRef tmpl(new CAnnotationTemplate(L"cine", true, true));
    tmpl->AddToCell(2, 2, CAnnotationRef(new CAnnotation(kCineToolbarField, 1, L"Arial", 16,
                                                         0xFFFFFF, 0, 0, false, false)));
    pane->SetRect(ui::Rect{0, 0, 406, 306});
    pane->SetDataProvider(&provider);
    pane->SetTemplate(tmpl.get());
    bool found = false;
    for (int i = 0; i < pane->GetChildCount(); ++i)
      if (auto* g = dynamic_cast<CCineToolbarAnnotationGraphic*>(pane->GetChild(i))) {
        found = true;
        // The bottom-right cell spans x 269..402, y 203..303; right-aligned, stacked up.
        EXPECT_EQ(g->GetRect(), (ui::Rect{402 - 160, 303 - 49, 402, 303}));
      }
    EXPECT_EQ(found, images > 1);
  }
}

}  // namespace

#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "platform/ui/wnd.h"
#include "viewer/scene/graphic_view.h"

namespace {

TEST(AnnCineToolbar, ClicksOnTheButtonsOfAShownToolbarJumpAfterStoppingCine) {
  CFakeHost host;
  host.page = 4;
  host.playing = true;
  CAnnotationDataProvider provider(nullptr);
  ui::Window window;
  window.CreateEx(0, ui::RegisterWndClass(0), L"cine host", w::WS_POPUP | w::WS_VISIBLE, 60, 60,
                  406, 306, nullptr, nullptr);
  auto* view = new CGraphicView;
  view->Create(nullptr, L"cine view", w::WS_CHILD | w::WS_VISIBLE, ui::Rect{0, 0, 406, 306},
               &window, 1);
  view->OnInitialUpdate();
  view->GetRoot()->SetContentSize(406, 306, false);
  cfc::ref<CAnnotationPane> pane(new CAnnotationPane(1));
  pane->SetCineToolbarHost(&host);
  view->GetRoot()->AddChild(pane.get());
  pane->SetRect(ui::Rect{0, 0, 406, 306});
  CAnnotationTemplateRef tmpl(new CAnnotationTemplate(L"cine", true, true));
  tmpl->AddToCell(2, 2, CAnnotationRef(new CAnnotation(kCineToolbarField, 1, L"Arial", 16,
                                                       0xFFFFFF, 0, 0, false, false)));
  pane->SetDataProvider(&provider);
  pane->SetTemplate(tmpl.get());
  view->RedrawWindow(nullptr, nullptr, w::RDW_INVALIDATE | w::RDW_UPDATENOW);
  ui::testkit::PumpPending();
  // The toolbar spans (242, 254)-(402, 303); its first button (2, 13)-(14, 27), its last one
  // rides on the loaded half at x 72.
  ui::testkit::Click(ui::testkit::ScreenPoint(view->m_hWnd, ui::Point{242 + 8, 254 + 20}));
  ui::testkit::PumpPending();
  EXPECT_EQ(host.trail, "stop first inform ");
  EXPECT_EQ(host.page, 0);
  // The first click stopped cine. Without this the second click would record no "stop".
  host.playing = true;
  host.trail.clear();
  // Above the toolbar's top edge at y 254, so the pointer leaves the toolbar between the two
  // clicks.
  ui::testkit::MouseMove(ui::testkit::ScreenPoint(view->m_hWnd, ui::Point{300, 200}));
  ui::testkit::Click(ui::testkit::ScreenPoint(view->m_hWnd, ui::Point{242 + 76, 254 + 20}));
  ui::testkit::PumpPending();
  EXPECT_EQ(host.trail, "stop last inform ");
  EXPECT_EQ(host.page, 9);
  // A jump whose image change rebuilds the pane: the rebuild waits until the click returns
  // (the running slider is not destroyed under its interactor), then makes a new toolbar.
  auto toolbar = [&]() -> CGraphic* {
    // Searched anew on each call, because a rebuild replaces the pane's children.
    for (int i = 0; i < pane->GetChildCount(); ++i)
      if (auto* g = dynamic_cast<CCineToolbarAnnotationGraphic*>(pane->GetChild(i))) return g;
    return nullptr;
  };
  // This reference keeps the old toolbar alive after the pane drops it, so its parent can still be
  // asked for below.
  cfc::ref<CGraphic> before(toolbar());
  host.onPage = [&] { pane->Rebuild(); };
  // Cine is still stopped from the previous jump, so the trail expected below has no "stop".
  host.trail.clear();
  ui::testkit::MouseMove(ui::testkit::ScreenPoint(view->m_hWnd, ui::Point{300, 200}));
  view->RedrawWindow(nullptr, nullptr, w::RDW_INVALIDATE | w::RDW_UPDATENOW);
  ui::testkit::PumpPending();
  ui::testkit::Click(ui::testkit::ScreenPoint(view->m_hWnd, ui::Point{242 + 8, 254 + 20}));
  // The postponed rebuild gets its chance to run here, after the click has returned.
  ui::testkit::PumpPending();
  EXPECT_EQ(host.trail, "first inform ");
  EXPECT_NE(toolbar(), nullptr);
  // Finding a toolbar is not enough, since the old one would also be found. Its missing parent
  // shows that it was replaced.
  EXPECT_EQ(before->GetParent(), nullptr) << "the deferred rebuild ran";
  // The window goes while the host, provider and pane are still in scope.
  window.DestroyWindow();
  ui::testkit::PumpPending();
}

}  // namespace
