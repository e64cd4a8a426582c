#include <gtest/gtest.h>

#include <memory>

#include "viewer/foundation/control_file.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/slice.h"
#include "viewer/series/envelope_views.h"

namespace {

// An envelope over an 80 by 40 slice, and the series windows' image over it.
struct EnvelopeImage {
  EnvelopeImage() {
    loader.LoadControlStream(L"[IMAGE#1#1]\nRows=40\nColumns=80\nBits Allocated=16\n", false);
    auto slice = std::make_unique<CSlice>(SServerZavazuInfo());
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    slice->InitFromImageSection(id);
    envelope = std::make_unique<CImageEnvelope>(std::move(slice));
    image = std::make_unique<CEnvelopeViewImage>(nullptr, envelope.get(), 0);
  }
  CBasicConfigFileLoader loader;
  std::unique_ptr<CImageEnvelope> envelope;
  std::unique_ptr<CEnvelopeViewImage> image;
};

using plat::ui::Rect;

TEST(EnvelopeViewImage, PlacesTheImageThroughItsEnvelope) {
  EnvelopeImage t;
  ASSERT_EQ(t.image->GetImageSize().cx, 80);
  ASSERT_EQ(t.image->GetImageSize().cy, 40);

  // Fitted: the envelope keeps the view size and the fitted zoom; the image reports none.
  EXPECT_TRUE(t.image->IsFitToViewport());
  EXPECT_EQ(t.image->GetDisplayRect(100, 100, true, 0), (Rect{0, 25, 100, 75}));
  EXPECT_EQ(t.envelope->GetViewSize().cx, 100);
  EXPECT_DOUBLE_EQ(t.envelope->GetZoom(), 1.25);
  EXPECT_EQ(t.image->GetZoom(), 0);

  // At a zoom, a pan centre past its limits is brought back so the image still shows.
  t.image->SetZoomAndFit(2, false);
  EXPECT_FALSE(t.image->IsFitToViewport());
  EXPECT_DOUBLE_EQ(t.image->GetZoom(), 2);
  t.envelope->SetPanCentre(5, 0.5);
  EXPECT_EQ(t.image->GetDisplayRect(100, 100, false, 0), (Rect{-150, 10, 10, 90}));
  EXPECT_DOUBLE_EQ(t.envelope->GetPanX(), 1.25);

  // A pan of the envelope in view pixels moves the image by as many.
  t.envelope->SetPanCentre(0.5, 0.5);
  const Rect before = t.image->GetDisplayRect(100, 100, false, 0);
  t.envelope->PanBy(6, -4);
  const Rect after = t.image->GetDisplayRect(100, 100, false, 0);
  EXPECT_EQ(after.left - before.left, 6);
  EXPECT_EQ(after.top - before.top, -4);

  // The zoom stays within the envelope's limits: at most half the shorter side.
  t.image->SetZoom(50);
  EXPECT_DOUBLE_EQ(t.image->GetZoom(), 20);

  // Back to fitted: the pan is centred again.
  t.image->SetFitToWindow(true);
  EXPECT_TRUE(t.image->IsFitToViewport());
  EXPECT_EQ(t.image->GetDisplayRect(100, 100, true, 0), (Rect{0, 25, 100, 75}));
}

TEST(EnvelopeViewImage, WithoutPixelsRendersNothingAndMarksTheEnvelopeDrawn) {
  EnvelopeImage t;
  EXPECT_FALSE(t.envelope->GetDrawnFlag());
  const SSliceCachedBitmap bitmap = t.image->RenderCachedBitmap({0, 0, 16, 8}, {0, 0, 16, 8});
  EXPECT_EQ(bitmap.bitmap, nullptr);
  EXPECT_TRUE(t.envelope->GetDrawnFlag());
}

}  // namespace
