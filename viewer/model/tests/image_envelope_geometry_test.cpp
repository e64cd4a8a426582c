/*
 * Checks how an image envelope turns image size, view size, zoom and pan into rectangles, using a
 * subclass that supplies only size, limits and spacing, so no pixels are needed. Pan is the
 * fraction of the image that lies at the view's centre, and zoom is display pixels per image
 * pixel. Most tests set the view size before the zoom, because the lower zoom limit depends on the
 * view. Fixed examples pin down single rules, and a random run at the end checks what must hold
 * for arbitrary sizes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "viewer/model/image_envelope.h"
#include "viewer/model/image_model.h"

namespace {

// An envelope over an image of a given size, in a 2D or a 3D series.
class SizedEnvelope : public CImageEnvelope {
 public:
  SizedEnvelope(int width, int height, bool volume = false)
      : m_width(width), m_height(height), m_volume(volume) {}
  int GetImageWidth() const override { return m_width; }
  int GetImageHeight() const override { return m_height; }
  // Decides the lower zoom limit: a volume may not get smaller than the view, while a 2D image may
  // shrink to a tenth of that.
  bool UsesVolumeLimits() const override { return m_volume; }
  double GetSpacingX() const override { return spacingX; }
  double GetSpacingY() const override { return spacingY; }
  // Zero means that the image has no known spacing, and ApplyPhysicalScale then refuses to work.
  double spacingX = 0, spacingY = 0;

 private:
  int m_width, m_height;
  bool m_volume;
};

// The image point (image pixels) under a view point.
void ImagePointUnder(const CImageEnvelope& e, int x, int y, double& ix, double& iy) {
  // The inverse of drawing. With a 512 wide image, pan 0.5, zoom 2 and a 1000 wide view, x = 300
  // gives 256 + (300 - 500) / 2 = 156. The zoom must not be 0, which is what a new envelope has.
  const plat::ui::Size view = e.GetViewSize();
  ix = e.GetPanX() * e.GetImageWidth() + (x - view.cx * 0.5) / e.GetZoom();
  iy = e.GetPanY() * e.GetImageHeight() + (y - view.cy * 0.5) / e.GetZoom();
}

TEST(ImageEnvelopeGeometryTest, NewEnvelopeHasTheDefaultDisplayState) {
  CImageEnvelope e;
  // Zero stands for a zoom not chosen yet; a layout call replaces it with a real one.
  EXPECT_EQ(e.GetZoom(), 0);
  EXPECT_EQ(e.GetPanX(), 0.5);
  EXPECT_EQ(e.GetPanY(), 0.5);
  EXPECT_TRUE(e.IsFitToView());
  EXPECT_EQ(e.GetZoomAnchor(), 0);
  EXPECT_EQ(e.GetViewSize(), (plat::ui::Size{0, 0}));
  EXPECT_FALSE(e.GetDrawnFlag());
  EXPECT_FALSE(e.GetViewedFlag());
  // Without an image the geometry works on 0 by 0.
  EXPECT_EQ(e.GetFitZoom(), 1);
  EXPECT_EQ(e.LayoutInView(300, 200, false, false), (plat::ui::Rect{0, 0, 300, 200}));
  EXPECT_EQ(e.GetZoomedSize(), (plat::ui::Size{0, 0}));
  EXPECT_EQ(e.RenderBitmap({0, 0, 1, 1}, {0, 0, 1, 1}), nullptr);
}

// The upper limit is the smaller of two values, half the smaller dimension and 300000 divided by
// the larger one. For 4000 by 8000 these are 2000 and 37.5, so 37.5 applies. The lower limit for a
// 512 image in a 1000 view is about 0.195, or about 1.95 for a volume.
TEST(ImageEnvelopeGeometryTest, ZoomLimits) {
  struct Case {
    int width, height, view;
    bool volume;
    double asked, expected;
  } cases[] = {
      {512, 512, 0, false, 1000, 256},              // half the smaller dimension
      {100, 3000, 0, false, 1000, 50},              // 50 beats 300000 / 3000
      {10, 30000, 0, false, 1000, 5},               // 10 is the larger limit
      {4000, 8000, 0, false, 1000, 37.5},           // 300000 / 8000
      {512, 512, 1000, false, 0.01, 1000 * 0.1 / 512},
      {512, 512, 1000, true, 0.01, 1000.0 / 512},
      {512, 512, 1000, false, 2, 2},
  };
  for (const Case& c : cases) {
    SizedEnvelope e(c.width, c.height, c.volume);
    e.SetViewSize(c.view, c.view);
    e.SetZoom(c.asked);
    EXPECT_DOUBLE_EQ(e.GetZoom(), c.expected) << c.width << "x" << c.height << " asked " << c.asked;
  }
  // A zoom that is not finite becomes 1 instead of being clamped to a limit, and the anchor goes
  // with it.
  for (double bad : {INFINITY, -INFINITY, NAN}) {
    SizedEnvelope e(512, 512);
    e.SetZoom(3);
    e.SetZoomAnchor(7);
    e.SetZoom(bad);
    EXPECT_EQ(e.GetZoom(), 1);
    EXPECT_EQ(e.GetZoomAnchor(), 0);
  }
}

// The threshold lies between a change of 0.1 percent and one of 1 percent. The new zoom is stored
// in either case; only the anchor depends on the size of the change.
TEST(ImageEnvelopeGeometryTest, SmallZoomChangesKeepTheAnchor) {
  struct Case {
    double to;
    bool kept;
  } cases[] = {{1.001, true}, {1.01, false}, {0.999, true}, {0.99, false}, {1.0, true}};
  for (const Case& c : cases) {
    SizedEnvelope e(512, 512);
    e.SetZoom(1.0);
    e.SetZoomAnchor(0.25);
    e.SetZoom(c.to);
    EXPECT_EQ(e.GetZoomAnchor(), c.kept ? 0.25 : 0) << c.to;
    EXPECT_DOUBLE_EQ(e.GetZoom(), c.to);
  }
}

TEST(ImageEnvelopeGeometryTest, LayoutsOfThePartsExamples) {
  {
    SizedEnvelope e(512, 512);
    // The height decides: 600 / 512 is less than 800 / 512. The image becomes 600 wide, and the
    // remaining 200 pixels are split into 100 on each side.
    EXPECT_EQ(e.LayoutForView(800, 600, true), (plat::ui::Rect{100, 0, 700, 600}));
    EXPECT_DOUBLE_EQ(e.GetZoom(), 600.0 / 512);
    EXPECT_EQ(e.GetViewSize(), (plat::ui::Size{800, 600}));
  }
  {
    // Not fitted and no zoom yet: the zoom of the smaller view side.
    SizedEnvelope e(512, 256);
    const plat::ui::Rect r = e.LayoutForView(400, 600, false);
    EXPECT_DOUBLE_EQ(e.GetZoom(), 400.0 / 512);
    // At 400 / 512 the 256 rows become 200, which leaves (600 - 200) / 2 = 200 above and below.
    EXPECT_EQ(r, (plat::ui::Rect{0, 200, 400, 400}));
  }
  {
    SizedEnvelope e(256, 256);
    e.SetViewSize(1000, 1000);
    e.SetZoom(1);
    // At zoom 1 the image would leave gaps on both axes, so the layout raises the zoom until the
    // view is filled.
    EXPECT_EQ(e.LayoutInView(1000, 1000, false, false), (plat::ui::Rect{0, 0, 1000, 1000}));
    EXPECT_DOUBLE_EQ(e.GetZoom(), 1000.0 / 256);
  }
  {
    // Filling only: the smaller gap decides, unless an anchor is held.
    SizedEnvelope e(200, 100);
    e.SetViewSize(1000, 1000);
    e.SetZoom(1);
    // At zoom 1 the gaps are 800 across and 900 down. Closing the smaller one gives 1000 / 200 =
    // 5, where closing the larger would give 10 and push the width out of the view.
    e.LayoutInView(1000, 1000, false, true);
    EXPECT_DOUBLE_EQ(e.GetZoom(), 5);
    SizedEnvelope anchored(200, 100);
    anchored.SetViewSize(1000, 1000);
    anchored.SetZoom(1);
    anchored.SetZoomAnchor(1);
    EXPECT_EQ(anchored.LayoutInView(1000, 1000, false, true), (plat::ui::Rect{0, 0, 200, 100}));
    EXPECT_EQ(anchored.GetZoom(), 1);
  }
  {
    // An image that fits sits at the top-left corner, centred pan.
    SizedEnvelope e(100, 50);
    e.SetZoom(2);
    e.SetPanCentre(0.3, 0.7);
    EXPECT_EQ(e.LayoutCentred(400, 300, false), (plat::ui::Rect{0, 0, 200, 100}));
    EXPECT_EQ(e.GetPanX(), 0.5);
    EXPECT_EQ(e.GetPanY(), 0.5);
  }
}

TEST(ImageEnvelopeGeometryTest, WheelAndDragGestures) {
  SizedEnvelope e(512, 512);
  e.SetViewSize(1000, 1000);
  e.SetZoom(2);
  e.ZoomSteps(120, 300, 400);
  // The factor is 1 + 120 * 0.001, so the zoom goes from 2 to about 2.24. The constant is a float,
  // and the expected value widens the same float to match it exactly.
  EXPECT_DOUBLE_EQ(e.GetZoom(), 2 * (1 + 120 * double(0.001f)));
  // Stepping back divides by the same factor and so returns to 2; multiplying by 0.88 would end
  // near 1.97.
  e.ZoomSteps(-120, 300, 400);
  EXPECT_NEAR(e.GetZoom(), 2, 1e-12);
  // Without a point each step widens the image by one display pixel.
  e.SetZoom(1);
  e.ZoomSteps(3);
  // Three steps make the 512 pixel width 515. ZoomBy below multiplies instead, which doubles that
  // to 1030.
  EXPECT_DOUBLE_EQ(e.GetZoom(), 515.0 / 512);
  e.ZoomBy(2);
  EXPECT_DOUBLE_EQ(e.GetZoom(), 1030.0 / 512);

  // Panning a fitted image first switches fit off and takes the fit zoom.
  SizedEnvelope fitted(512, 512);
  fitted.SetViewSize(1024, 1024);
  fitted.SetZoom(1);
  // The fit zoom is 1024 / 512 = 2. Dragging the image 100 pixels to the right moves the centre
  // left by 100 / (512 * 2), so the pan falls to about 0.402.
  fitted.PanBy(100, -50);
  EXPECT_FALSE(fitted.IsFitToView());
  EXPECT_DOUBLE_EQ(fitted.GetZoom(), 2);
  EXPECT_DOUBLE_EQ(fitted.GetPanX(), 0.5 - 100.0 / 512 / 2);
  EXPECT_DOUBLE_EQ(fitted.GetPanY(), 0.5 + 50.0 / 512 / 2);
  fitted.SetFitToView(true);
  EXPECT_EQ(fitted.GetPanX(), 0.5);
}

TEST(ImageEnvelopeGeometryTest, VisibleAndSourceRectangles) {
  SizedEnvelope e(512, 512);
  e.SetFitToView(false);
  e.SetViewSize(256, 128);
  e.SetZoom(2);
  EXPECT_EQ(e.GetVisibleExtent(), (plat::ui::Size{128, 64}));
  // The 128 by 64 extent lies around the image centre at 256, 256, giving 256 - 64 = 192 to 320
  // across and 256 - 32 = 224 to 288 down.
  EXPECT_EQ(e.GetVisibleRect(), (plat::ui::Rect{192, 224, 320, 288}));
  EXPECT_EQ(e.GetSourceRect(), (plat::ui::Rect{192, 224, 320, 288}));
  // An image smaller than the view is drawn whole.
  e.SetViewSize(2000, 2000);
  e.SetZoom(1);
  EXPECT_EQ(e.GetSourceRect(), (plat::ui::Rect{0, 0, 512, 512}));
  // Fitted, the extent is limited to the image.
  e.SetFitToView(true);
  EXPECT_EQ(e.GetVisibleExtent(), (plat::ui::Size{512, 512}));
}

TEST(ImageEnvelopeGeometryTest, ViewStatesAndPhysicalScale) {
  SizedEnvelope a(512, 512);
  a.SetFitToView(false);
  a.SetViewSize(400, 400);
  a.SetZoom(2);
  a.SetPanCentre(0.25, 0.75);
  a.SetZoomAnchor(1.5);
  a.SetScaleTriple(3, 4, 5);
  const CImageEnvelope::SViewState state = a.GetViewState();
  EXPECT_TRUE(state.notFit);
  EXPECT_FALSE(state.hasRect);
  EXPECT_EQ(state.rect, a.GetVisibleRect());
  SizedEnvelope b(512, 512);
  // The anchor is set before the zoom: a different zoom clears it again.
  b.CopyViewStateFrom(a);
  EXPECT_EQ(b.GetZoomAnchor(), 0);
  // The zoom is already 2 on the second copy, so nothing clears the anchor this time.
  b.CopyViewStateFrom(a);
  EXPECT_EQ(b.GetZoom(), 2);
  EXPECT_EQ(b.GetPanX(), 0.25);
  EXPECT_EQ(b.GetPanY(), 0.75);
  EXPECT_EQ(b.GetZoomAnchor(), 1.5);
  EXPECT_FALSE(b.IsFitToView());
  EXPECT_EQ(b.GetViewSize(), (plat::ui::Size{400, 400}));
  EXPECT_EQ(b.GetScaleTriple3(), 5);

  // A rectangle with a view size of 0 by 0 is fitted to the current view.
  SizedEnvelope c(512, 512);
  c.SetViewSize(200, 100);
  CImageEnvelope::SViewState shown;
  shown.hasRect = true;
  shown.rect = {100, 100, 300, 200};
  c.SetViewState(shown);
  // The rectangle is 200 by 100, exactly the view, so the zoom is 1. Its centre at 200, 150
  // becomes the pan after division by 512.
  EXPECT_DOUBLE_EQ(c.GetZoom(), 1);
  EXPECT_DOUBLE_EQ(c.GetPanX(), 200.0 / 512);
  EXPECT_DOUBLE_EQ(c.GetPanY(), 150.0 / 512);
  EXPECT_EQ(c.GetViewSize(), (plat::ui::Size{200, 100}));

  SizedEnvelope d(400, 200);
  EXPECT_FALSE(d.ApplyPhysicalScale(100, 0, 0, 50));  // no spacing
  d.spacingX = d.spacingY = 0.5;
  EXPECT_FALSE(d.ApplyPhysicalScale(100, 0, 0, 0));
  d.SetScaleTriple(1, 2, 3);
  // The zoom is 100 / 25 * 0.5 = 2. The offsets are divided by the physical size of 200 by 100,
  // which moves the pan to 0.6 and 0.4. Success also resets the scale triple and switches fit off.
  EXPECT_TRUE(d.ApplyPhysicalScale(100, 20, -10, 25));
  EXPECT_DOUBLE_EQ(d.GetZoom(), 2);
  EXPECT_DOUBLE_EQ(d.GetPanX(), 20 / (400 * 0.5) + 0.5);
  EXPECT_DOUBLE_EQ(d.GetPanY(), -10 / (200 * 0.5) + 0.5);
  EXPECT_EQ(d.GetScaleTriple1(), 0);
  EXPECT_FALSE(d.IsFitToView());
  d.spacingY = 0.6;
  // Spacing that differs between the axes is refused, as one zoom cannot be true to scale in both.
  EXPECT_FALSE(d.ApplyPhysicalScale(100, 0, 0, 25));
}

TEST(ImageEnvelopeGeometryTest, RandomZoomsAndPointsHoldTheInvariants) {
  // The fixed seed repeats the same cases on every run with the same standard library, so the
  // index in a failure message leads back to its case.
  std::mt19937 random(104);
  std::uniform_int_distribution<int> size(1, 3000), view(1, 2500);
  std::uniform_real_distribution<double> zoom(0.01, 40), pan(-0.6, 1.6), unit(0, 1);
  for (int i = 0; i < 4000; ++i) {
    const int w = size(random), h = size(random), vw = view(random), vh = view(random);
    SizedEnvelope e(w, h, i % 5 == 0);
    e.SetFitToView(false);
    e.SetViewSize(vw, vh);
    e.SetZoom(zoom(random));
    e.SetPanCentre(pan(random), pan(random));
    const int x = static_cast<int>(unit(random) * vw), y = static_cast<int>(unit(random) * vh);
    double bx, by, ax, ay;
    ImagePointUnder(e, x, y, bx, by);
    // The zoom asked for may be clamped. The point must still stay in place, since the helper
    // reads back the zoom actually set.
    e.ZoomAboutPoint(zoom(random), x, y);
    ImagePointUnder(e, x, y, ax, ay);
    // The pan range reaches beyond the image, so the point can have large or negative coordinates;
    // the tolerance grows with them but never drops below 1e-9.
    ASSERT_NEAR(ax, bx, 1e-9 * std::max(1.0, std::abs(bx))) << i;
    ASSERT_NEAR(ay, by, 1e-9 * std::max(1.0, std::abs(by))) << i;

    const plat::ui::Rect source = e.GetSourceRect();
    ASSERT_GE(source.left, 0) << i;
    ASSERT_GE(source.top, 0) << i;
    ASSERT_LE(source.left, source.right) << i;
    ASSERT_LE(source.top, source.bottom) << i;
    ASSERT_LE(source.right, w) << i;
    ASSERT_LE(source.bottom, h) << i;

    const plat::ui::Rect r = e.LayoutInView(vw, vh, false, i % 3 == 0);
    ASSERT_LE(r.left, 0) << i;
    ASSERT_LE(r.top, 0) << i;
    // An image at least as wide as the view may not leave a gap at the right edge; together with
    // left at or below 0 this means that the view is covered.
    if (r.Width() >= vw) {
      ASSERT_GE(r.right, vw) << i;
    }
    if (r.Height() >= vh) {
      ASSERT_GE(r.bottom, vh) << i;
    }
  }
}

}  // namespace
