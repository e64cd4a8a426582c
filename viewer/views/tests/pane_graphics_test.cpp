/*
 * Draws the spine marker into a memory bitmap and reads single pixels back, then checks the
 * placing of the image quality box and the restoring of a text colour. No window is needed, as the
 * graphics work on a memory device context.
 */
#include "viewer/views/pane_graphics.h"

#include <gtest/gtest.h>

#include "platform/ui/gdi.h"
#include "viewer/views/tests/fake_series.h"
#include "viewer/views/tests/views_fixture.h"

namespace {

using namespace plat::ui;

TEST(PaneGraphics, SpineMarkerColoursAndTicks) {
  viewstest::Headless();
  viewstest::FakeImage image(0);
  image.zoom = 2.0;
  struct Case {
    bool red, yellow;
    // COLORREF keeps red in the low byte, so these are red, yellow and green; the first case shows
    // that red wins when both flags are set.
    win::COLORREF colour;
  } cases[] = {{true, true, 0x0000FF}, {false, true, 0x00FFFF}, {false, false, 0x00FF00}};
  for (const Case& c : cases) {
    Dc dc;
    ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
    win::HBITMAP bitmap = CreateCompatibleBitmap(dc.GetSafeHdc(), 100, 100);
    const win::HGDIOBJ old = dc.SelectObject(bitmap);
    Rect all{0, 0, 100, 100};
    dc.FillSolidRect(&all, 0);
    cfc::ref<CISpineGraphicsPane> pane(new CISpineGraphicsPane);
    pane->SetImage(&image);
    pane->OnDraw(&dc);  // not shown: nothing
    EXPECT_EQ(GetPixel(dc.GetSafeHdc(), 25, 30 - 10), 0u);
    pane->SetMarker(12.5, 15, true, c.red, c.yellow);  // centre (25, 30) at zoom 2
    pane->OnDraw(&dc);
    EXPECT_EQ(GetPixel(dc.GetSafeHdc(), 25, 30 - 10), c.colour);  // the upper tick
    EXPECT_EQ(GetPixel(dc.GetSafeHdc(), 25 + 10, 30), c.colour);  // the right tick
    EXPECT_EQ(GetPixel(dc.GetSafeHdc(), 25, 30), 0u);             // the circle stays open
    EXPECT_EQ(GetPixel(dc.GetSafeHdc(), 25, 30 + 20), 0u);        // ticks end at 14
    // GDI does not delete a bitmap that is still selected, so the old one goes back in first.
    dc.SelectObject(old);
    DeleteObject(bitmap);
  }
}

TEST(PaneGraphics, ImageQualityBoxAndTextColourHolder) {
  viewstest::Headless();
  cfc::ref<CImageQualityGraphic> q(new CImageQualityGraphic);
  q->SetBounds({10, 40, 210, 300});
  // The 50 wide box is centred on x = 110 and starts 3 below the top; bounds of only 30 cut its
  // width to 30.
  EXPECT_EQ(q->GetRect(), (Rect{85, 43, 135, 60}));
  q->SetBounds({0, 0, 30, 100});
  EXPECT_EQ(q->GetRect(), (Rect{0, 3, 30, 20}));

  Dc dc;
  ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
  dc.SetTextColor(0x123456);
  {
    CTextColorHolder holder(&dc, 0xFF00FF);
    EXPECT_EQ(GetTextColor(dc.GetSafeHdc()), 0xFF00FFu);
  }
  EXPECT_EQ(GetTextColor(dc.GetSafeHdc()), 0x123456u);
}

}  // namespace
