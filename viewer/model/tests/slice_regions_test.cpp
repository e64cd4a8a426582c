#include <gtest/gtest.h>

#include "viewer/foundation/control_file.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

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
  Image image(L"");
  CSlice& s = *image.slice;
  const plat::ui::Rect r{10, 20, 40, 60};
  // No pixels: the statistics stay invalid (region statistics over pixels: slice_pixels_test).
  EXPECT_EQ(s.GetRegionText(r, CSlice::kRegionStatistics, false), L"INVALID");
  EXPECT_EQ(s.GetRegionText(r, CSlice::kRegionEllipseError | CSlice::kRegionStatistics, false),
            L"Error!!! Ellipse measurement is calculated incorrectly.");
  EXPECT_EQ(s.GetRegionText(r, CSlice::kRegionDistance, false), L"50.00 pixels");
  // Rows are mirrored into the bitmap's bottom-up order.
  plat::ui::Rect seen = s.RegionRectForBitmap(r, CSlice::kRegionStatistics, false);
  EXPECT_EQ(seen.top, 40);
  EXPECT_EQ(seen.bottom, 80);
  EXPECT_EQ(seen.left, 10);
  seen = s.RegionRectForBitmap(r, CSlice::kRegionMeanOnly, true);
  EXPECT_EQ(seen.top, 39);  // one row up, one column right
  EXPECT_EQ(seen.left, 11);
  // Flipped horizontally: the columns are mirrored; clipped to the image.
  s.FlipHorizontally();
  seen = s.RegionRectForBitmap({-50, 20, 40, 60}, CSlice::kRegionStatistics, false);
  EXPECT_EQ(seen.left, 160);
  EXPECT_EQ(seen.right, 200);
  Image colour(L"Photometric Interpretation=RGB\n");
  EXPECT_EQ(colour.slice->GetRegionText(r, CSlice::kRegionStatistics, false),
            L"Not available for RGB images");
}

}  // namespace
