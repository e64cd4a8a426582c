// Renders of graphic views compared with the reference PNGs beside the tests: a layered tree,
// a centred content with its background strips, free zoom, fit to window, and printing into a
// drawing rectangle.
#include <gtest/gtest.h>

#include "platform/ui/framework/print.h"
#include "scene_fixture.h"
#include "viewer/core/trans_common_dialogs.h"

using namespace plat::ui;
using namespace plat::ui::win;
using namespace scenetest;

namespace {

const COLORREF kGrey = RGB(64, 64, 64);

std::string Data() {
  return ZOR_TEST_DATA;
}

// Draws a black frame one pixel wide along its edges.
class CFrameGraphic : public CGraphic {
 public:
  void OnDraw(Dc* dc) override {
    const Size s = GetSize();
    dc->FillSolidRect(0, 0, s.cx, 1, RGB(0, 0, 0));
    dc->FillSolidRect(0, s.cy - 1, s.cx, 1, RGB(0, 0, 0));
    dc->FillSolidRect(0, 0, 1, s.cy, RGB(0, 0, 0));
    dc->FillSolidRect(s.cx - 1, 0, 1, s.cy, RGB(0, 0, 0));
  }
};

// A cross through its middle, three pixels thick.
class CCrossGraphic : public CGraphic {
 public:
  void OnDraw(Dc* dc) override {
    const Size s = GetSize();
    dc->FillSolidRect(0, s.cy / 2 - 1, s.cx, 3, RGB(0, 0, 200));
    dc->FillSolidRect(s.cx / 2 - 1, 0, 3, s.cy, RGB(0, 0, 200));
  }
};

}  // namespace

void scenetest::BuildLayeredTree(SViewHost& host) {
  host.view->SetBackground(kGrey, true);
  CRootGraphic* root = host.view->GetRoot();
  root->SetContentSize(300, 200, false);
  root->SetFlags(CGraphic::kFillBackground, true);
  // A: stacked children inset by the margins, a hidden child keeps its place and is not drawn.
  cfc::ref<CGroupGraphic> a(new CFillGroup(RGB(230, 230, 230), new CLayeredLayout(2, 3, false)));
  a->SetBounds(Rect{10, 10, 150, 110});
  cfc::ref<CGraphic> red(new CFillGraphic(RGB(200, 60, 60)));
  cfc::ref<CGraphic> frame(new CFrameGraphic);
  cfc::ref<CGraphic> cross(new CCrossGraphic);
  cfc::ref<CGraphic> hidden(new CFillGraphic(RGB(0, 255, 0), Size{30, 30}));
  hidden->Show(false);
  for (CGraphic* g : {red.get(), frame.get(), cross.get(), hidden.get()}) a->AddChild(g);
  // B: sized by its child (auto-size): the child spans 50 x 30, the group 54 x 36.
  cfc::ref<CGroupGraphic> b(new CFillGroup(RGB(0, 0, 160), new CLayeredLayout(2, 3, true)));
  b->SetBounds(Rect{170, 20, 180, 30});
  cfc::ref<CGraphic> yellow(new CFillGraphic(RGB(240, 220, 0)));
  b->AddChild(yellow.get());
  yellow->SetRect(Rect{10, 10, 60, 40});
  // C: no layout; its second child reaches past the group and is clipped to it.
  cfc::ref<CGroupGraphic> c(new CFillGroup(RGB(255, 255, 255), nullptr));
  c->SetBounds(Rect{20, 130, 120, 180});
  cfc::ref<CGraphic> inner(new CQuadrants);
  inner->SetBounds(Rect{5, 5, 45, 45});
  cfc::ref<CGraphic> over(new CFillGraphic(RGB(0, 150, 150)));
  over->SetBounds(Rect{60, 20, 160, 80});
  c->AddChild(inner.get());
  c->AddChild(over.get());
  for (CGraphic* g : {a.get(), b.get(), c.get()}) root->AddChild(g);
}

TEST(SceneRender, LayeredTree) {
  SViewHost host;
  BuildLayeredTree(host);
  const SPixels shot = Rendered(host);
  ExpectMatchesReference(shot, Data(), "layered_tree.png", TempDir());
  // The layout's rectangles, as drawn.
  EXPECT_EQ(shot.At(11, 11), 0xE6E6E6u);    // A's own fill in its margin
  EXPECT_EQ(shot.At(12, 13), 0x000000u);    // the frame child starts at {2, 3}
  EXPECT_EQ(shot.At(14, 15), 0xC83C3Cu);    // the red child under the frame
  EXPECT_EQ(shot.At(170, 20), 0x0000A0u);   // B's margin
  EXPECT_EQ(shot.At(172, 23), 0xF0DC00u);   // B's child, arranged at {2, 3, 52, 33}
  EXPECT_EQ(shot.At(223, 55), 0x0000A0u);   // B is 54 x 36
  EXPECT_EQ(shot.At(224, 56), 0x404040u);   // the root's background beyond it
  EXPECT_EQ(shot.At(119, 170), 0x009696u);  // C's child up to C's right edge
  EXPECT_EQ(shot.At(120, 170), 0x404040u);  // and not past it
}

TEST(SceneRender, NarrowContentCentredWithBackgroundStrips) {
  SViewHost host;
  host.view->SetBackground(kGrey, true);
  CRootGraphic* root = host.view->GetRoot();
  root->SetContentSize(100, 60, false);
  cfc::ref<CGraphic> content(new CQuadrants);
  content->SetBounds(Rect{0, 0, 100, 60});
  root->AddChild(content.get());
  const SPixels shot = Rendered(host);
  ExpectMatchesReference(shot, Data(), "centred_strips.png", TempDir());
  // Content at ((300 - 100) / 2, (200 - 60) / 2); strips all round.
  EXPECT_EQ(shot.At(99, 100), 0x404040u);
  EXPECT_EQ(shot.At(100, 70), 0xDC0000u);
  EXPECT_EQ(shot.At(199, 129), 0x0000DCu);
  EXPECT_EQ(shot.At(200, 129), 0x404040u);
  EXPECT_EQ(shot.At(150, 69), 0x404040u);
  EXPECT_EQ(shot.At(150, 130), 0x404040u);
}

TEST(SceneRender, FreeZoomByTwoAndToARectangle) {
  SViewHost host;
  host.view->SetBackground(kGrey, true);
  host.view->SetZoomMode(CGraphicZoomView::kFreeZoom);
  CRootGraphic* root = host.view->GetRoot();
  root->SetContentSize(100, 80, false);
  cfc::ref<CGraphic> content(new CQuadrants);
  content->SetBounds(Rect{0, 0, 100, 80});
  root->AddChild(content.get());
  host.view->SetZoom(2.0f);
  EXPECT_EQ(host.view->GetDeviceTotalSize(), (Size{200, 160}));
  EXPECT_EQ(host.view->GetClientCenter(), (Point{50, 40}));
  const SPixels twice = Rendered(host);
  ExpectMatchesReference(twice, Data(), "zoom_2x.png", TempDir());
  EXPECT_EQ(twice.At(50, 20), 0xDC0000u);  // content from (50, 20) to (250, 180)
  EXPECT_EQ(twice.At(49, 20), 0x404040u);
  EXPECT_EQ(twice.At(150, 100), 0xFFFFFFu);  // the marker at the centre
  // The root's conversions follow the mapping: logical (10, 10) is client (70, 40).
  EXPECT_EQ(content->LocalToView(10, 10), (Point{70, 40}));
  EXPECT_EQ(content->ViewToLocal(70, 40), (Point{10, 10}));
  EXPECT_EQ(content->LocalRectToView(Rect{0, 0, 100, 80}), (Rect{50, 20, 250, 180}));
  EXPECT_EQ(content->MapToScreen(10, 10), host.Screen(70, 40));
  // In zoom mode 2 a zoom in by 2 doubles again; outside it nothing happens.
  host.view->SetZoomMode(CGraphicZoomView::kScroll);
  host.view->ZoomIn(Point{50, 40}, 2.0f);
  EXPECT_FLOAT_EQ(host.view->GetZoom(), 2.0f);
  host.view->SetZoomMode(CGraphicZoomView::kFreeZoom);
  host.view->SetZoomLimits(0.5f, 3.0f);
  host.view->ZoomIn(Point{50, 40}, 2.0f);  // 4.0 is beyond the limit: unchanged
  EXPECT_FLOAT_EQ(host.view->GetZoom(), 2.0f);
  host.view->SetZoomLimits(-1.0f, -1.0f);

  // The top-left quadrant fills the window: zoom min(201 / 40, 301 / 50).
  host.view->ZoomToRect(Rect{0, 0, 50, 40});
  EXPECT_FLOAT_EQ(host.view->GetZoom(), 201.0f / 40.0f);
  const SPixels quadrant = Rendered(host);
  ExpectMatchesReference(quadrant, Data(), "zoom_rect.png", TempDir());
  EXPECT_EQ(host.view->GetDeviceTotalSize(), (Size{502, 402}));
  // Centred on (25, 20) vertically; horizontally that would scroll before the origin, so the
  // horizontal position stays 0.
  EXPECT_EQ(host.view->GetDeviceScrollPosition().x, 0);
  EXPECT_NEAR(host.view->GetClientCenter().y, 20, 1);
  EXPECT_EQ(quadrant.At(10, 10), 0xDC0000u);
}

TEST(SceneRender, FitToWindowThenResized) {
  SViewHost host;
  host.view->SetBackground(kGrey, true);
  host.view->SetZoomMode(CGraphicZoomView::kFit);
  CRootGraphic* root = host.view->GetRoot();
  root->SetContentSize(100, 50, false);
  cfc::ref<CGraphic> content(new CQuadrants);
  content->SetBounds(Rect{0, 0, 100, 50});
  root->AddChild(content.get());
  EXPECT_EQ(host.view->GetDeviceTotalSize(), (Size{300, 150}));
  EXPECT_FLOAT_EQ(host.view->GetZoom(), 3.0f);
  ExpectMatchesReference(Rendered(host), Data(), "fit.png", TempDir());

  host.host.MoveWindow(100, 100, 200, 240);
  host.view->MoveWindow(0, 0, 200, 240);
  testkit::PumpPending();
  EXPECT_EQ(host.view->GetDeviceTotalSize(), (Size{200, 100}));
  EXPECT_FLOAT_EQ(host.view->GetZoom(), 2.0f);
  const SPixels resized = Rendered(host);
  ExpectMatchesReference(resized, Data(), "fit_resized.png", TempDir());
  EXPECT_EQ(resized.At(0, 69), 0x404040u);  // centred vertically: (240 - 100) / 2
  EXPECT_EQ(resized.At(0, 70), 0xDC0000u);
  EXPECT_EQ(resized.At(199, 169), 0x0000DCu);
  EXPECT_EQ(resized.At(199, 170), 0x404040u);
}

TEST(SceneRender, PrintedIntoAThousandSquareRectangle) {
  SViewHost host;
  CRootGraphic* root = host.view->GetRoot();
  root->SetContentSize(200, 100, false);
  cfc::ref<CGraphic> content(new CQuadrants);
  content->SetBounds(Rect{0, 0, 200, 100});
  root->AddChild(content.get());
  cfc::ref<XImage> page(new XImage(1000, 1000, 32, nullptr));
  ASSERT_TRUE(page->GetBitmap());
  Dc& dc = page->GetDC();
  dc.FillSolidRect(0, 0, 1000, 1000, RGB(255, 255, 255));
  PrintInfo info;
  info.m_rectDraw = Rect{0, 0, 1000, 1000};
  const int saved = dc.SaveDC();
  host.view->OnPrepareDC(&dc, &info);
  host.view->OnDraw(&dc);
  dc.RestoreDC(saved);
  // The 32-bit section is bottom-up: image row y is stored 999 - y rows from the start.
  SPixels shot;
  shot.width = shot.height = 1000;
  const std::uint8_t* bits = page->GetBits();
  ASSERT_TRUE(bits);
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1000; ++x) {
      const std::uint8_t* p = bits + (static_cast<std::size_t>(999 - y) * 1000 + x) * 4;
      shot.px.push_back(static_cast<std::uint32_t>(p[2]) << 16 |
                        static_cast<std::uint32_t>(p[1]) << 8 | p[0]);
    }
  ExpectMatchesReference(shot, Data(), "print_1000.png", TempDir());
  // A 1000 x 500 viewport 250 units below the top.
  EXPECT_EQ(shot.At(10, 249), 0xFFFFFFu);
  EXPECT_EQ(shot.At(10, 250), 0xDC0000u);
  EXPECT_EQ(shot.At(999, 749), 0x0000DCu);
  EXPECT_EQ(shot.At(999, 750), 0xFFFFFFu);
  EXPECT_EQ(shot.At(0, 500), 0xE6E600u);

  // Preparing to print puts the viewer's print dialog in place of the framework's.
  PrintInfo direct;
  direct.m_bDirect = TRUE;
  direct.m_pPD->m_pd.nCopies = 3;
  host.view->OnPreparePrinting(&direct);
  auto* dialog = dynamic_cast<CZorPrintDialog*>(direct.m_pPD);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->m_pd.nCopies, 3);
}

namespace {
// Counts its paints.
class CCountingFill : public CFillGraphic {
 public:
  using CFillGraphic::CFillGraphic;
  void OnDraw(Dc* dc) override {
    ++paints;
    CFillGraphic::OnDraw(dc);
  }
  int paints = 0;
};
}  // namespace

TEST(SceneRender, DirectPaintingDrawingAtOnceAndPalettes) {
  SViewHost host;
  host.view->SetBackground(kGrey, true);
  CRootGraphic* root = host.view->GetRoot();
  root->SetContentSize(100, 60, false);
  cfc::ref<CGraphic> content(new CQuadrants);
  content->SetBounds(Rect{0, 0, 100, 60});
  root->AddChild(content.get());
  // Without the back buffer the view paints the same.
  host.view->SetDoubleBuffer(false);
  ExpectMatchesReference(Rendered(host), Data(), "centred_strips.png", TempDir());
  host.view->SetDoubleBuffer(true);

  // Drawing at once: the graphic's own context, clipped to the root's area.
  cfc::ref<CCountingFill> patch(new CCountingFill(RGB(255, 0, 255)));
  patch->SetBounds(Rect{10, 10, 30, 30});
  root->AddChild(patch.get());
  Rendered(host);
  patch->m_colour = RGB(0, 255, 255);
  const int before = patch->paints;
  patch->DrawNow();
  EXPECT_EQ(patch->paints, before + 1);
  testkit::PumpPending();
  // Where the patch is ({110, 80, 130, 100} of the client), not offset by its position again.
  EXPECT_EQ(testkit::WindowPixel(host.view->m_hWnd, Point{111, 81}), 0x00FFFFu);
  EXPECT_EQ(testkit::WindowPixel(host.view->m_hWnd, Point{129, 99}), 0x00FFFFu);
  EXPECT_EQ(testkit::WindowPixel(host.view->m_hWnd, Point{131, 101}),
            0xE6E600u);  // the content beside it
  patch->Show(false);
  patch->DrawNow();  // hidden: nothing
  EXPECT_EQ(patch->paints, before + 1);

  // Palettes: a view palette must be realised at the next paint; the default comes back once.
  EXPECT_EQ(host.view->GetPalette(), CGraphicView::GetDefaultPalette());
  EXPECT_FALSE(host.view->IsPaletteChanged());
  host.view->SetPalette(nullptr);  // the default already: nothing
  EXPECT_FALSE(host.view->IsPaletteChanged());
  std::vector<std::uint8_t> storage(sizeof(LOGPALETTE) + 16 * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(storage.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = 16;
  HPALETTE mine = CreatePalette(lp);
  host.view->SetPalette(mine);
  EXPECT_EQ(host.view->GetPalette(), mine);
  EXPECT_TRUE(host.view->IsPaletteChanged());
  Rendered(host);
  EXPECT_FALSE(host.view->IsPaletteChanged());
  // Another window changed the system palette: realise again at the next paint.
  SendMessage(host.view->m_hWnd, WM_PALETTECHANGED, reinterpret_cast<WPARAM>(host.host.m_hWnd), 0);
  EXPECT_TRUE(host.view->IsPaletteChanged());
  // Realised as the foreground palette (the window system reports every entry mapped); the
  // flag is clear afterwards.
  EXPECT_EQ(SendMessage(host.view->m_hWnd, WM_QUERYNEWPALETTE, 0, 0), 1);
  EXPECT_FALSE(host.view->IsPaletteChanged());
  host.view->SetPalette(nullptr);
  EXPECT_EQ(host.view->GetPalette(), CGraphicView::GetDefaultPalette());
  EXPECT_TRUE(host.view->IsPaletteChanged());
  Rendered(host);
  DeleteObject(mine);
}
