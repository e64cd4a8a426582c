/*
 * Checks the texts and numbers that a CSlice derives from image header lines: region statistics,
 * unit suffixes, distances, angles, the cardiothoracic ratio and lossy compression details. The
 * fixture loads the lines through a config loader, initialises a slice from them and sets the
 * modality, after which results are compared with exact strings. Spacing is a separate step, so
 * tests that expect centimetres or an area call ParseSpacing first. The lossy tests also cover a
 * header lookup whose answer is kept after the first successful call.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

struct Image {
  // The given lines are appended to the same [IMAGE#1#1] section as the fixed keys, so they must
  // be plain key=value lines ending in a newline.
  explicit Image(const std::wstring& lines, int modality = 0) {
    loader.LoadControlStream(L"[IMAGE#1#1]\nRows=512\nColumns=512\nBits Allocated=16\n"
                             L"Bits Stored=12\n" + lines, false);
    slice = std::make_unique<CSlice>(SServerZavazuInfo());
    SImageIdentity id;
    id.loader = &loader;
    id.frameOffset = 0;
    slice->InitFromImageSection(id);
    slice->SetModalityCode(modality);
  }
  // Declared before slice and therefore destroyed after it, because the slice is initialised
  // through this object's address.
  CBasicConfigFileLoader loader;
  std::unique_ptr<CSlice> slice;
};

// Collects only sums, from which mean and deviation follow: {5, 6} gives sum 11, squares 61 and
// count 2, so the variance is 61/2 - 5.5² = 0.25 and the deviation 0.5.
SRegionStatistics Stats(std::initializer_list<double> values) {
  SRegionStatistics s;
  for (double v : values) {
    s.sum += v;
    s.sumSquares += v * v;
    ++s.count;
  }
  return s;
}

TEST(SliceMeasurements, NumberRulesOfStatisticsTexts) {
  Image ct(L"", MODALITY_CT);
  CSlice& s = *ct.slice;
  struct Case {
    SRegionStatistics stats;
    const wchar_t* text;
  };
  // No spacing: mean ± deviation with the unit suffix. Means are rounded half away from
  // zero: -2.7 gives -3.
  const Case cases[] = {
      {Stats({-2, -3, -3}), L"-3.0 \u00b1 0.5 HU "},
      {Stats({5, 6}), L"6.0 \u00b1 0.5 HU "},
      {Stats({12, 12}), L"12 \u00b1 0.0 HU "},
      {Stats({0, 4}), L"2.0 \u00b1 2 HU "},
      {SRegionStatistics(), L"0.00 \u00b1 0.0 HU "},
  };
  // The deviation divides by the count, not by count - 1: {0, 4} gives sqrt(16/2 - 2²) = 2. The
  // empty region must yield zeros although its count is 0.
  for (const auto& c : cases) EXPECT_EQ(s.FormatStatisticsText(c.stats), c.text);
  EXPECT_EQ(s.FormatMeanText(Stats({1, 2})), L"2.0 HU");
  EXPECT_EQ(s.FormatMeanText(Stats({1, 1, 2})), L"1.00 HU");

  // Rescaled, calibrated: minimum and maximum rescaled then truncated, area in cm².
  Image calibrated(L"Rescale Slope=2\nRescale Intercept=-1024\nPixel Spacing=0.5\\0.5\n",
                   MODALITY_CT);
  calibrated.slice->ParseSpacing();
  // Mean 510 becomes 510 * 2 - 1024 = -4, and the limits become -24 and 16. The deviation takes
  // the slope but not the intercept: 10 * 2 = 20. Two pixels of 0.25 mm² are 0.005 cm², shown as
  // 0.01.
  SRegionStatistics st = Stats({500, 520});
  EXPECT_EQ(calibrated.slice->FormatStatisticsText(st, 500, 520),
            L"Min: -24\nMax: 16\nAvg: -4.0\nStd: 20 \n A: 0.01 cm\u00b2");
  // Raw mode skips slope and intercept, so the mean stays 510, but the unit suffix is still
  // appended.
  calibrated.slice->SetRawValues(true);
  EXPECT_EQ(calibrated.slice->FormatMeanText(st), L"510 HU");
}

TEST(SliceMeasurements, UnitSuffixes) {
  // CT falls back to HU when no rescale type is given, while an explicit US suppresses the suffix.
  // PT takes its suffix from Units instead and has no fallback.
  EXPECT_EQ(Image(L"", MODALITY_CT).slice->GetValueUnitSuffix(), L" HU");
  EXPECT_EQ(Image(L"Rescale Type=US\n", MODALITY_CT).slice->GetValueUnitSuffix(), L"");
  EXPECT_EQ(Image(L"Rescale Type=OD\n", MODALITY_CT).slice->GetValueUnitSuffix(), L" OD");
  EXPECT_EQ(Image(L"Units=BQML\n", MODALITY_PT).slice->GetValueUnitSuffix(), L" BQML");
  EXPECT_EQ(Image(L"", MODALITY_PT).slice->GetValueUnitSuffix(), L"");
  EXPECT_EQ(Image(L"", MODALITY_MR).slice->GetValueUnitSuffix(), L"");
  // The unit is matched without regard to case, but it counts only together with the PT modality.
  EXPECT_TRUE(Image(L"Units=bqml\n", MODALITY_PT).slice->IsSuvApplicable());
  EXPECT_FALSE(Image(L"Units=BQML\n", MODALITY_CT).slice->IsSuvApplicable());
}

TEST(SliceMeasurements, DistancesInPixelsCentimetresAndUltrasoundRegions) {
  Image plain(L"");
  EXPECT_EQ(plain.slice->GetDistanceText(0, 0, 3, 4), L"5.00 pixels");
  Image spaced(L"Pixel Spacing=0.5\\0.25\n");
  // The first value is the spacing along y and the second the spacing along x, so swapping them
  // would change every horizontal distance.
  EXPECT_TRUE(spaced.slice->ParseSpacing());
  EXPECT_EQ(spaced.slice->GetGeometrySource(), 3);
  EXPECT_EQ(spaced.slice->GetSpacingY(), 0.5);
  EXPECT_EQ(spaced.slice->GetSpacingX(), 0.25);
  // dx = 40 * 0.25 = 10 mm, dy = 0.
  EXPECT_EQ(spaced.slice->GetDistanceText(40, 0, 0, 0), L"1.00 cm");
  EXPECT_EQ(spaced.slice->GetCalibratedSpacing({0, 0, 10, 10}), 0.0);  // anisotropic

  Image single(L"Pixel Spacing=0.5\n");
  // A lone value is stored as the x spacing only. Parsing reports failure and the geometry source
  // stays 0, so a non-zero GetSpacingX alone does not mean the slice is calibrated.
  EXPECT_FALSE(single.slice->ParseSpacing());
  EXPECT_EQ(single.slice->GetSpacingX(), 0.5);
  EXPECT_EQ(single.slice->GetSpacingY(), 0.0);
  EXPECT_EQ(single.slice->GetGeometrySource(), 0);

  // Two regions in centimetres with deltas 0.02; the second is preferred (flag bit 0).
  Image us(L"Pixel Spacing=1\\1,0\\1,0\\100,0\\0,200\\300,200\\300,3\\3,3\\3,0.02\\0.02,"
           L"0.02\\0.02,\\,\n",
           MODALITY_US);
  // Each comma-separated group holds one value per region, split by a backslash: 0\100 gives the
  // two x0 values. The last group has empty entries, which are read as -1.
  us.slice->ParseSpacing();
  // Must stop the test on failure, since the next line indexes the second region.
  ASSERT_EQ(us.slice->GetUltrasoundRegionCount(), 2);
  const SUltrasoundRegion& second = us.slice->GetUltrasoundRegions()[1];
  EXPECT_EQ(second.x0, 100);
  EXPECT_EQ(second.flags, 1);
  EXPECT_EQ(second.extra, -1);
  EXPECT_EQ(us.slice->GetGeometrySource(), 3);
  // Both regions contain this rectangle. Their spacing is equal, 0.02 cm or 0.2 mm per pixel, so
  // the value does not show which one was chosen.
  EXPECT_EQ(us.slice->GetCalibratedSpacing({120, 10, 150, 50}), 0.2);
  EXPECT_EQ(us.slice->GetCalibratedSpacing({10, 10, 150, 50}), 0.2);   // inside the first only
  EXPECT_EQ(us.slice->GetCalibratedSpacing({50, 10, 250, 50}), 0.0);   // inside neither
  // dx = 30 and dy = 40 give 50 pixels, times 0.2 mm = 10 mm.
  EXPECT_EQ(us.slice->GetDistanceText(120, 10, 150, 50), L"1.00 cm");
  // No single region holds both ends, so the length stays in pixels: sqrt(200² + 40²) = 203.96.
  EXPECT_EQ(us.slice->GetDistanceText(50, 10, 250, 50), L"203.96 pixels");
  EXPECT_EQ(us.slice->GetUltrasoundRegionText(true),
            L"Rgn 1 (0,0,200,200): 0.20mm; Rgn 2 (100,0,300,300): 0.20mm");
}

TEST(SliceMeasurements, Angles) {
  Image image(L"");
  const CSlice& s = *image.slice;
  const S2dPoint a{100, 100}, b{200, 100}, c{100, 200};
  EXPECT_EQ(s.GetAngleText(a, b, a, c, {150, 150}), L"90 \u00b0");
  EXPECT_EQ(s.GetAngleText(a, b, a, c, {50, 50}), L"90 \u00b0");
  // Places d 30° from the line a-b, at distance 100 from a.
  const S2dPoint d{100 + 100 * std::cos(3.1415926 / 6), 100 + 100 * std::sin(3.1415926 / 6)};
  // The last point selects which of the two angles is reported. Seen from a, {190, 110} lies at
  // about 6°, inside the 30° wedge, while {20, 110} lies at about 173°, in the supplementary one.
  EXPECT_EQ(s.GetAngleText(a, b, a, d, {190, 110}), L"30 \u00b0");
  EXPECT_EQ(s.GetAngleText(a, b, a, d, {20, 110}), L"150 \u00b0");
  EXPECT_EQ(s.GetAngleText(a, b, {100, 150}, {200, 150}, {0, 0}), L"0 \u00b0");
  // The first line is only about 4.2 long and gives an empty text, although its direction differs
  // from a-c by 45°.
  EXPECT_EQ(s.GetAngleText(a, {103, 103}, a, c, {0, 0}), L"");
}

TEST(SliceMeasurements, CardioThoracicRatio) {
  // Diameter A: p3 from the line p2-p6; diameter B: p4 from the line p1-p5.
  const plat::ui::Point p[6] = {{0, 0}, {0, 0}, {100, 50}, {200, 50}, {0, 100}, {0, 100}};
  Image plain(L"");
  // Both base lines run along x = 0, so A is 100 and B is 200. The ratio needs no spacing, but the
  // two diameters do.
  EXPECT_EQ(plain.slice->GetCardioThoracicText(p, false),
            L"THD: Not Available \nTCD: Not Available \nCTR: 50.0%");
  Image spaced(L"Pixel Spacing=0.5\\0.5\n");
  spaced.slice->ParseSpacing();
  EXPECT_EQ(spaced.slice->GetCardioThoracicText(p, true),
            L"THD: 5.00 cm \nTCD: 10.00 cm \nCTR: 50.0% \nAuto-Calculated");
  // p4 now lies on its base line, so B is 0 and the ratio must be reported as unavailable instead
  // of being divided by zero.
  const plat::ui::Point zero[6] = {{0, 0}, {0, 0}, {100, 50}, {0, 50}, {0, 100}, {0, 100}};
  EXPECT_EQ(plain.slice->GetCardioThoracicText(zero, false),
            L"THD: Not Available \nTCD: Not Available \nCTR: Not Available");
}

TEST(SliceLossy, TextsAndLosslessAvailability) {
  Image lossy(L"LossyInfo=JPEG-Lossy : 8\nBEST_QUALITY_AVAILABLE=lossy\n");
  std::wstring text;
  EXPECT_TRUE(lossy.slice->GetLossyInfo(text));
  EXPECT_EQ(text, L"JPEG-Lossy : 8");
  EXPECT_FALSE(lossy.slice->IsLosslessAvailable());
  Image clean(L"BEST_QUALITY_AVAILABLE=BEST\n");
  EXPECT_FALSE(clean.slice->GetLossyInfo(text));
  EXPECT_TRUE(clean.slice->IsLosslessAvailable());
  // With no quality key at all, lossless counts as available.
  EXPECT_TRUE(Image(L"").slice->IsLosslessAvailable());

  struct Case {
    const wchar_t* lines;
    const wchar_t* text;  // null: no lossy information
  };
  // Comp holds three parts split by semicolons; ratios and methods are paired by position, so
  // unequal counts give no text. Method names are case-sensitive, and a Comp text is appended to
  // LossyInfo without a separator.
  const Case cases[] = {
      {L"Comp=4.91;10\\8;ISO_15444_1\\ISO_10918_1\n", L"JP2K-Irreversable : 10\\JPEG-Lossy : 8"},
      {L"Comp=4.91\n", nullptr},
      {L"Comp=4.91;10;ISO_15444_1\\ISO_10918_1\n", nullptr},
      {L"Comp=4.50;;\n", nullptr},
      {L"Comp=4.50;12;iso_10918_1\n", L"Unknown Compr : 12"},
      {L"LossyInfo=X\nComp=4.50;12;ISO_14495_1\n", L"XJPEG-LS Near Lossless : 12"},
  };
  for (const auto& c : cases) {
    std::wstring out;
    Image image(c.lines);
    EXPECT_EQ(image.slice->GetLossyInfo(out), c.text != nullptr) << c.lines;
    // Comparing a std::wstring with a null pointer is undefined, so the text is checked only where
    // one is expected.
    if (c.text) {
      EXPECT_EQ(out, c.text) << c.lines;
    }
  }
}

// Ignores the requested key and returns whatever the context string holds at that moment, so a
// repeated lookup would reveal a changed value.
std::wstring Lookup(void* context, const wchar_t*) { return *static_cast<std::wstring*>(context); }

TEST(SliceLossy, TheHeaderStoreIsAskedOnceWhenNoMetadataIsPending) {
  Image image(L"");
  std::wstring stored = L"JPEG-Lossy : 20";
  image.slice->SetHeaderLookup(&Lookup, &stored);
  image.slice->SetDisplayMetadataAvailable(false);
  std::wstring out;
  EXPECT_FALSE(image.slice->GetLossyInfo(out));  // pending: not asked, not marked
  image.slice->SetDisplayMetadataAvailable(true);
  EXPECT_TRUE(image.slice->GetLossyInfo(out));
  EXPECT_EQ(out, L"JPEG-Lossy : 20");
  // Changing the source shows that the second call answers from the kept text; another lookup
  // would return this value.
  stored = L"changed";
  EXPECT_TRUE(image.slice->GetLossyInfo(out));
  EXPECT_EQ(out, L"JPEG-Lossy : 20");
}

}  // namespace
