#include <gtest/gtest.h>

#include "viewer/foundation/control_file.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

// Stands in for the imaging module's measurer: remembers the rectangle, answers fixed values.
struct Measurer : ISlicePixelMeasurer {
  bool GetRectStatistics(CSlice&, const plat::ui::Rect& rect, SRegionStatistics& out) override {
    seen = rect;
    out.sum = 90;
    out.sumOfSquares = 90 * 90 / 2.0 + 200;
    out.count = 2;
    out.minimum = 35;
    out.maximum = 55;
    return true;
  }
  plat::ui::Rect seen;
};

struct Image {
  explicit Image(const std::wstring& lines) {
    loader.LoadControlStream(L"[IMAGE#1#1]\nRows=100\nColumns=200\nBits Allocated=16\n"
                             L"Bits Stored=12\n" + lines, false);
    slice = std::make_unique<CSlice>(SServerZavazuInfo());
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    slice->InitFromImageSection(id);
    slice->SetModalityCode(MODALITY_CT);
  }
  CBasicConfigFileLoader loader;
  std::unique_ptr<CSlice> slice;
};

TEST(SliceRegions, TextsByFlags) {
  Measurer measurer;
  Image image(L"");
  CSlice& s = *image.slice;
  const plat::ui::Rect r{10, 20, 40, 60};
  EXPECT_EQ(s.GetRegionText(r, CSlice::kRegionStatistics, false), L"INVALID");  // no measurer
  SetSlicePixelMeasurer(&measurer);
  EXPECT_EQ(s.GetRegionText(r, CSlice::kRegionEllipseError | CSlice::kRegionStatistics, false),
            L"Error!!! Ellipse measurement is calculated incorrectly.");
  EXPECT_EQ(s.GetRegionText(r, CSlice::kRegionDistance, false), L"50.00 pixels");
  EXPECT_EQ(s.GetRegionText(r, CSlice::kRegionStatistics, false), L"45 \u00b1 10 HU ");
  // Rows are mirrored into the bitmap's bottom-up order.
  EXPECT_EQ(measurer.seen.top, 40);
  EXPECT_EQ(measurer.seen.bottom, 80);
  EXPECT_EQ(measurer.seen.left, 10);
  EXPECT_EQ(s.GetRegionText(r, CSlice::kRegionMeanOnly, true), L"45 HU");
  EXPECT_EQ(measurer.seen.top, 39);  // one row up, one column right
  EXPECT_EQ(measurer.seen.left, 11);
  // Flipped horizontally: the columns are mirrored; clipped to the image.
  s.FlipHorizontally();
  s.GetRegionText({-50, 20, 40, 60}, CSlice::kRegionStatistics, false);
  EXPECT_EQ(measurer.seen.left, 160);
  EXPECT_EQ(measurer.seen.right, 200);
  Image colour(L"Photometric Interpretation=RGB\n");
  EXPECT_EQ(colour.slice->GetRegionText(r, CSlice::kRegionStatistics, false),
            L"Not available for RGB images");
  SetSlicePixelMeasurer(nullptr);
}

}  // namespace
