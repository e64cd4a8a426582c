/*
 * Checks SUV measurements on PT slices: circles and squares on one image, cubes and spheres across
 * several, from figures and label text to drawing, dragging and deleting. A fixture lets python3
 * write a phantom of raw slices, which CPhantomSequence loads and offers to CSUVGraphic together
 * with a graffity list for each image and the formula. Recalculate writes the label into the
 * graphic's record and puts copies of a volume into the lists of the other images. Later tests lay
 * a CTextLabelGraphic over such a list and send it input events. Expect must run before Load,
 * which reads the files it writes.
 */
#include "viewer/annotations/suv_graphic.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "viewer/annotations/measurement_factory.h"
#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

using measure_test::RawImage;
using measure_test::RunPythonWith;
using measure_test::ScratchDir;
using measure_test::ScriptPath;

// Must match the number of slice files the script writes, as the constructor names slice0.raw up
// to slice11.raw.
constexpr int kSlices = 12;

// The phantom's twelve PT slices (64 x 64, 4 mm pixels, 3.27 mm apart) with their graffity
// lists, the study's formula and the view's current image.
class CPhantomSequence : public ISuvSequence {
 public:
  // One set of SUV inputs serves the whole series, so it is read before the loop hands it to the
  // slices. From 10:00:00 to 10:50:00 the dose decays for 3000 seconds against a half life of
  // 6586.2, which leaves about 73 percent.
  explicit CPhantomSequence(const std::filesystem::path& folder) {
    CControlSection patient(L"PATIENT_DATA"), series(L"SERIES");
    patient.AddEntry(L"Patient Weight", L"70");
    series.AddEntry(L"SUV Half Life", L"6586.2");
    series.AddEntry(L"SUV Total Dose", L"370000000");
    series.AddEntry(L"Series Date", L"2026/12/19");
    series.AddEntry(L"Series Time", L"10:50:00");
    series.AddEntry(L"SUV Start Time", L"10:00:00");
    CSUVMeasurement suv;
    suv.ReadInputs(&patient, &series);
    for (int z = 0; z < kSlices; ++z) {
      std::wostringstream lines;
      // The slope differs from slice to slice, 0.5 on the first and 1.75 on slice 5, so a volume
      // that applied one slice's slope to its neighbours would give wrong figures.
      lines << L"Rows=64\nColumns=64\nBits Allocated=16\nBits Stored=16\n"
            << L"Pixel Representation=0\nPixel Spacing=4\\4\nUnits=BQML\n"
            << L"Rescale Slope=" << 0.5 + 0.25 * z << L"\nRescale Intercept=0\n"
            << L"Image Orientation (Patient)=1\\0\\0\\0\\1\\0\n"
            << L"Image Position Patient=0\\0\\" << z * 3.27 << L"\nSlice Thickness=3.27\n"
            << L"Image File=slice" << z << L".raw\n";
      images.push_back(std::make_unique<RawImage>(folder, lines.str()));
      CSlice* slice = images.back()->slice.get();
      slice->SetModalityCode(MODALITY_PT);
      slice->SetSuvMeasurement(suv);
      // The lists run parallel to the images, and GetGraffities hands out addresses into the
      // vector, so it must not grow after the constructor.
      lists.emplace_back();
    }
  }
  // Reads the pixels and then the geometry of one slice after the other, and stops at the first
  // file that cannot be loaded.
  bool Load() {
    for (auto& image : images) {
      if (!image->Load()) return false;
      image->slice->ParseGeometry();
    }
    return true;
  }

  int GetImageCount() override { return static_cast<int>(images.size()); }
  CSlice* GetSlice(int index) override { return images[index]->slice.get(); }
  GraffityList* GetGraffities(int index) override { return &lists[index]; }
  int GetSuvFormula() override { return formula; }
  bool IsAttenuationCorrected() override { return attenuated; }
  int GetCurrentIndex() override { return current; }

  std::vector<std::unique_ptr<RawImage>> images;
  std::vector<GraffityList> lists;
  int formula = SUV_BW;
  bool attenuated = true;
  int current = 0;
};

// Builds a record not yet measured. Shape 2 is a square or cube, 3 a circle or sphere; roi selects
// the flat kind on one image. The centre is in image pixels, the diameter in millimetres, and
// voiType is a cube's direction, where 0 goes forward. The corners in points[0] to points[3] are
// left to the caller or to Recalculate.
CGraffity SuvRecord(int shape, bool roi, int cx, int cy, double diameter, int voiType = 1) {
  CGraffity g;
  g.type[0] = 1;
  g.type[1] = shape;
  g.type[2] = 3;
  g.suvIsRegion = roi;
  g.suvVoiType = voiType;
  g.suvDiameter = diameter;
  g.points[4] = cx;
  g.points[5] = cy;
  return g;
}

// The numbers of a label: mean, minimum, maximum.
std::vector<double> Numbers(const std::wstring& text) {
  // An empty answer tells the caller that the text is no label. The added 6 and 5 are the lengths
  // of the marks before the numbers; wcstod stops by itself where a number ends.
  std::vector<double> out;
  const std::wstring::size_type avg = text.find(L"(Avg) ");
  if (avg == std::wstring::npos) return out;
  out.push_back(std::wcstod(text.c_str() + avg + 6, nullptr));
  out.push_back(std::wcstod(text.c_str() + text.find(L"min: ") + 5, nullptr));
  out.push_back(std::wcstod(text.c_str() + text.find(L"max: ") + 5, nullptr));
  return out;
}

struct SuvPhantom : ::testing::Test {
  // Writes the phantom and answers python3's lines for the cases.
  std::vector<std::string> Expect(const std::vector<std::wstring>& cases) {
    // The script gets the answer file, the folder for the slices and then the cases. With no cases
    // the call still writes the phantom, which is all that several tests want from it.
    std::vector<std::wstring> args = {(dir.path / "suv.txt").wstring(), dir.path.wstring()};
    args.insert(args.end(), cases.begin(), cases.end());
    std::istringstream in(RunPythonWith(ScriptPath("suv_regions.py"), args, dir.path / "suv.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  ScratchDir dir;
};

TEST_F(SuvPhantom, RegionsAndCubesAgreeWithPythonsBodyWeightSuv) {
  // The text for python3 repeats the other fields and must be kept in step with them: kind, shape
  // or cube direction, centre x and y, slice, size in millimetres.
  struct Case {
    const wchar_t* python;
    int shape;
    bool roi;
    int cx, cy, z;
    double size;
    int voiType;
  };
  const Case cases[] = {
      {L"roi,circle,32,30,5,10", 3, true, 32, 30, 5, 10, 1},
      {L"roi,circle,32,30,5,30", 3, true, 32, 30, 5, 30, 1},
      {L"roi,circle,12,50,2,22", 3, true, 12, 50, 2, 22, 1},
      {L"roi,square,20,40,3,20", 2, true, 20, 40, 3, 20, 1},
      {L"roi,square,31,29,5,14", 2, true, 31, 29, 5, 14, 1},
      {L"cube,0,32,30,4,10", 2, false, 32, 30, 4, 10, 0},
      {L"cube,1,32,30,6,10", 2, false, 32, 30, 6, 10, 1},
      {L"cube,2,32,30,5,10", 2, false, 32, 30, 5, 10, 2},
      {L"cube,2,30,28,5,5", 2, false, 30, 28, 5, 5, 2},
      {L"cube,0,40,20,9,20", 2, false, 40, 20, 9, 20, 0},
  };
  std::vector<std::wstring> args;
  for (const Case& c : cases) args.push_back(c.python);
  const std::vector<std::string> expected = Expect(args);
  ASSERT_EQ(expected.size(), std::size(cases)) << "python3 gave no answer";
  CPhantomSequence sequence(dir.path);
  ASSERT_TRUE(sequence.Load());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(plat::WideToUtf8(c.python));
    // The copies a cube has left on other images would otherwise still be there for the next case.
    for (auto& list : sequence.lists) list.clear();
    sequence.current = c.z;
    CSUVGraphic graphic(900 + static_cast<int>(i));
    graphic.SetGraffity(SuvRecord(c.shape, c.roi, c.cx, c.cy, c.size, c.voiType));
    graphic.Recalculate(&sequence, c.z, false);
    const CGraffity& r = *graphic.GetGraffity();
    std::istringstream line(expected[i]);
    double mean = 0, minimum = 0, maximum = 0;
    int slices = 0;
    line >> mean >> minimum >> maximum >> slices;
    const std::vector<double> got = Numbers(r.value);
    ASSERT_EQ(got.size(), 3u) << plat::WideToUtf8(r.value);
    // The label shows one decimal, so rounding can take up to 0.05; the rest is room for the
    // floating-point comparison.
    EXPECT_NEAR(got[0], mean, 0.051);
    EXPECT_NEAR(got[1], minimum, 0.051);
    EXPECT_NEAR(got[2], maximum, 0.051);
    EXPECT_EQ(r.suvCalcType, kSuvBodyWeight);
    EXPECT_EQ(r.loadedValue, r.value);
    EXPECT_NE(r.value.find(c.roi ? L"ROI\r\ng/ml (Avg) " : L"VOI\r\ng/ml (Avg) "),
              std::wstring::npos);
    if (!c.roi) {
      // One copy on every other image of the walk.
      EXPECT_EQ(static_cast<int>(r.voiSliceIndexes.size()), slices - 1);
      EXPECT_TRUE(r.suvPrimarySlice);
      EXPECT_EQ(r.graffityId, graphic.GetGraffityId());
    }
  }
}

TEST_F(SuvPhantom, TheCasesOfTheRegionAndTheWalk) {
  Expect({});
  CPhantomSequence sequence(dir.path);
  ASSERT_TRUE(sequence.Load());
  // 10 mm at 2 mm pixels: half size 2.5 pixels, rounded away from zero in the bitmap's
  // bottom-up rows (64 - 30 = 34: rows 32 to 37 there).
  sequence.images[3]->slice->SetSpacing(2, 2);
  CSUVGraphic circle(1);
  circle.SetGraffity(SuvRecord(3, true, 30, 30, 10));
  circle.Recalculate(&sequence, 3, false);
  const CGraffity& c = *circle.GetGraffity();
  // In x the edges 27.5 and 32.5 become 28 and 33. In y the rounded rows 32 and 37 count from the
  // bottom and turn back into 64 - 37 = 27 and 64 - 32 = 32, one pixel less than in x.
  EXPECT_EQ(c.points[0], 28);
  EXPECT_EQ(c.points[1], 27);
  EXPECT_EQ(c.points[2], 33);
  EXPECT_EQ(c.points[3], 32);
  // Diameter 0 is derived from the points: twice the larger centre-to-corner distance.
  CSUVGraphic derived(2);
  CGraffity zero = SuvRecord(2, true, 30, 30, 0);
  zero.points[0] = 27;
  zero.points[1] = 25;
  derived.SetGraffity(zero);
  derived.Recalculate(&sequence, 3, false);
  // The corner (27, 25) lies 3 pixels left of the centre and 5 above it; the larger distance, 5
  // pixels of 2 mm, is 10 mm, and doubled 20.
  EXPECT_DOUBLE_EQ(derived.GetGraffity()->suvDiameter, 20.0);
  // Without a pixel spacing a pixel counts as 1 mm: 2 x 3 = 6.
  sequence.images[8]->slice->SetSpacing(0, 0);
  CSUVGraphic unspaced(6);
  zero.points[1] = 27;
  unspaced.SetGraffity(zero);
  unspaced.Recalculate(&sequence, 8, false);
  EXPECT_DOUBLE_EQ(unspaced.GetGraffity()->suvDiameter, 6.0);
  // Copy indexes outside the series are skipped.
  CSUVGraphic stray(7);
  CGraffity strayRecord = SuvRecord(2, false, 32, 30, 10, 0);
  // Indexes -3 and 99 would reach outside the lists, which the sequence does not check; 5 holds a
  // real copy, with the same id 7 as the graphic.
  strayRecord.voiSliceIndexes = {-3, 99, 5};
  strayRecord.graffityId = 7;
  sequence.lists[5].push_back(strayRecord);
  stray.SetGraffity(strayRecord);
  stray.RemoveCopies(&sequence, 4);
  EXPECT_TRUE(stray.GetGraffity()->voiSliceIndexes.empty());
  EXPECT_TRUE(sequence.lists[5].empty());
  // 3.27 mm slices, 10 mm edge forward: four slices (3.27, 6.54, 9.81, 13.08).
  CSUVGraphic cube(3);
  cube.SetGraffity(SuvRecord(2, false, 32, 30, 10, 0));
  sequence.current = 4;
  cube.Recalculate(&sequence, 4, false);
  // Three slices reach 9.81 mm, just short of 10, so a fourth is taken. Image 4 holds the
  // measurement itself and is not in its own list.
  EXPECT_EQ(cube.GetGraffity()->voiSliceIndexes, (std::vector<int>{5, 6, 7}));
  for (int z : {5, 6, 7}) {
    ASSERT_EQ(sequence.lists[z].size(), 1u) << z;
    const CGraffity& copy = sequence.lists[z][0];
    EXPECT_FALSE(copy.suvPrimarySlice);
    EXPECT_EQ(copy.graffityId, 3);
    // The other indexes, then the current image.
    std::vector<int> others;
    for (int k : {5, 6, 7})
      if (k != z) others.push_back(k);
    // For image 5 this makes 6, 7, 4: a copy leads to the measurement as well as to the other
    // copies.
    others.push_back(4);
    EXPECT_EQ(copy.voiSliceIndexes, others) << z;
  }
  // Recomputing removes and makes the copies again; one per image.
  cube.Recalculate(&sequence, 4, false);
  for (int z : {5, 6, 7}) EXPECT_EQ(sequence.lists[z].size(), 1u);
  // The label position goes to every copy.
  cube.GetGraffity()->textLocation[0] = 44;
  cube.GetGraffity()->textLocation[1] = 9;
  cube.PropagateLabelPosition(&sequence);
  for (int z : {5, 6, 7}) {
    EXPECT_EQ(sequence.lists[z][0].textLocation[0], 44);
    EXPECT_EQ(sequence.lists[z][0].textLocation[1], 9);
  }
  cube.RemoveCopies(&sequence, 4);
  for (int z : {5, 6, 7}) EXPECT_TRUE(sequence.lists[z].empty());
  // An unknown cube direction gives no result; neither does a study without a formula.
  CSUVGraphic unknown(4);
  unknown.SetGraffity(SuvRecord(2, false, 32, 30, 10, 7));
  unknown.Recalculate(&sequence, 4, false);
  EXPECT_EQ(unknown.GetGraffity()->value, L"The image is not calibrated");
  sequence.formula = -1;
  for (bool roi : {true, false}) {
    CSUVGraphic none(5);
    none.SetGraffity(SuvRecord(2, roi, 32, 30, 10, 0));
    none.Recalculate(&sequence, 4, false);
    EXPECT_EQ(none.GetGraffity()->value, L"The image is not calibrated");
    EXPECT_EQ(none.GetGraffity()->suvCalcType, kSuvUnknown);
  }
}

// The sphere volume of the tests: python3's figures for a 20 mm sphere.
class CSphereVoiDouble : public ISphereVoi {
 public:
  // The arguments go into static members because the graphic gets its object from the factory and
  // the test holds no pointer to it; the test reads them there afterwards.
  void Setup(ISuvSequence*, const S3dPoint& c, double r) override {
    centre = c;
    radius = r;
  }
  bool GetStatistics(SStatistics& out) override {
    // The figures are thousandths of the label's values: the mean 118160 / 40 = 2954 becomes 3.0,
    // 1811 becomes 1.8 and 3608 becomes 3.6.
    out.sum = 2954.0 * 40;
    out.count = 40;
    out.minimum = 1811.0;
    out.maximum = 3608.0;
    out.maxPosition = {128, 120, 16.35};
    return true;
  }
  std::vector<std::pair<int, double>> GetSlices() override {
    // Pairs of slice index and radius of the cross section in millimetres, the centre slice first.
    // The copies are expected in this order, without the centre.
    return {{5, 10.0}, {4, 9.2}, {6, 9.2}, {3, 6.6}, {7, 6.6}};
  }
  static S3dPoint centre;
  static double radius;
};
S3dPoint CSphereVoiDouble::centre;
double CSphereVoiDouble::radius = 0;

TEST_F(SuvPhantom, ASphereTakesTheVolumesFiguresAndCrossSections) {
  Expect({});
  CPhantomSequence sequence(dir.path);
  ASSERT_TRUE(sequence.Load());
  sequence.current = 5;
  sequence.attenuated = false;
  // The factory outlasts the test, so it is taken back right after the measurement, before a
  // failing ASSERT could leave it set for other tests.
  SetSphereVoiFactory([]() -> ISphereVoi* { return new CSphereVoiDouble; });
  CSUVGraphic sphere(7);
  sphere.SetGraffity(SuvRecord(3, false, 32, 30, 20));
  sphere.Recalculate(&sequence, 5, false);
  SetSphereVoiFactory(nullptr);
  const CGraffity& r = *sphere.GetGraffity();
  EXPECT_EQ(r.value, L"Non-ATT\n\r\nVOI\r\ng/ml (Avg) 3.0 \r\n min: 1.8 max: 3.6");
  // The centre goes to the volume in millimetres: 32 * 4 = 128, 30 * 4 = 120 and slice 5 at 5 *
  // 3.27 = 16.35.
  EXPECT_NEAR(CSphereVoiDouble::centre.x, 128, 1e-9);
  EXPECT_NEAR(CSphereVoiDouble::centre.y, 120, 1e-9);
  EXPECT_NEAR(CSphereVoiDouble::centre.z, 5 * 3.27, 1e-9);
  EXPECT_DOUBLE_EQ(CSphereVoiDouble::radius, 10.0);
  EXPECT_EQ(r.voiSliceIndexes, (std::vector<int>{4, 6, 3, 7}));
  EXPECT_DOUBLE_EQ(sphere.GetMaxPosition().z, 16.35);
  // The cross sections: diameter 2r, extent r / 4 mm around the centre.
  ASSERT_EQ(sequence.lists[3].size(), 1u);
  const CGraffity& copy = sequence.lists[3][0];
  // Slice 3 has radius 6.6 mm, so diameter 13.2, and 6.6 / 4 = 1.65 pixels to either side of 32.
  // The whole-number corners are truncated, 30.35 to 30 and 33.65 to 33, while precise keeps the
  // fractions.
  EXPECT_DOUBLE_EQ(copy.suvDiameter, 13.2);
  EXPECT_EQ(copy.points[0], static_cast<int>(32 - 1.65));
  EXPECT_EQ(copy.points[2], static_cast<int>(32 + 1.65));
  EXPECT_DOUBLE_EQ(copy.precise[0], 32 - 1.65);
  EXPECT_DOUBLE_EQ(r.suvDiameter, 20.0);
  EXPECT_DOUBLE_EQ(r.precise[2], 32 + 2.5);
  EXPECT_EQ(r.points[1], static_cast<int>(30 - 2.5));
}

TEST(SuvGraphic, OutlineAndBounds) {
  // The outline is hit up to 5 pixels away: the circle of radius 5 from distance 0 to 10 but not
  // at 11, the square at 15 and 65 but not at 14 and 66. Part is 3 for a circle even on a miss;
  // for a square it is 0 at the left and right edges, 1 at top and bottom and -1 on a miss.
  struct Case {
    int shape, x, y;
    bool on;
    int part;
  };
  // The circle: 20 mm at 2 mm pixels, radius 5 around (30, 30); the square spans 20..60.
  const Case cases[] = {
      {3, 35, 30, true, 3},   {3, 40, 30, true, 3},  {3, 30, 30, true, 3},
      {3, 41, 30, false, 3},  {2, 15, 40, true, 0},  {2, 65, 50, true, 0},
      {2, 40, 15, true, 1},   {2, 40, 65, true, 1},  {2, 40, 40, false, -1},
      {2, 66, 40, false, -1}, {2, 40, 14, false, -1}, {2, 14, 40, false, -1},
  };
  // Braces are needed here: with round brackets the line would declare a function, not a slice.
  CSlice slice{SServerZavazuInfo()};
  slice.SetSpacing(2, 2);
  for (const Case& c : cases) {
    CSUVGraphic g(1);
    CGraffity r = c.shape == 3 ? SuvRecord(3, true, 30, 30, 20) : SuvRecord(2, true, 40, 40, 80);
    // No Recalculate runs in this test, so the square gets its corners by hand; the circle is
    // judged by centre and diameter.
    if (c.shape == 2) {
      r.points[0] = r.points[1] = 20;
      r.points[2] = r.points[3] = 60;
    }
    g.SetGraffity(r);
    int part = -1;
    EXPECT_EQ(g.OutlineContains(c.x, c.y, part, &slice), c.on) << c.shape << " " << c.x << "," << c.y;
    EXPECT_EQ(part, c.part) << c.shape << " " << c.x << "," << c.y;
  }
  CSUVGraphic g(1);
  CGraffity r = SuvRecord(2, true, 30, 30, 20);
  // The corners are given in reverse order. The bounds must still count as 25 to 35, and a margin
  // of 5 makes (20, 40) the last point inside.
  r.points[0] = 35;
  r.points[1] = 35;
  r.points[2] = 25;
  r.points[3] = 25;
  g.SetGraffity(r);
  EXPECT_TRUE(g.BoundsContain(20, 40));
  EXPECT_FALSE(g.BoundsContain(19, 30));
  // Without a slice the spacing is 1: 10 pixels of radius.
  CSUVGraphic circle(1);
  circle.SetGraffity(SuvRecord(3, true, 30, 30, 20));
  int part = -1;
  // With radius 10, distance 15 is still in the band, while distance 4 is too close to the centre.
  EXPECT_TRUE(circle.OutlineContains(45, 30, part, nullptr));
  EXPECT_FALSE(circle.OutlineContains(34, 30, part, nullptr));
}

TEST(SuvGraphic, LabelsAndUnits) {
  // 7.25 is an exact binary number and rounds to the even 7.2; 1.05 is stored slightly above its
  // value and gives 1.1.
  EXPECT_EQ(FormatSUVText(true, 2, 3.14159, 1.05, 7.25, true),
            L"\r\nROI\r\ng/ml (Avg) 3.1 \r\n min: 1.1 max: 7.2");
  // Unit 9 is outside the table and is named Unknown, and without attenuation correction a line is
  // put in front.
  EXPECT_EQ(FormatSUVText(false, 9, 0, 0, 0, false),
            L"Non-ATT\n\r\nVOI\r\nUnknown (Avg) 0.0 \r\n min: 0.0 max: 0.0");
  const int formulas[] = {-1, 0, 1, 2, 3, 4, 5};
  const int units[] = {0, 0, 1, 2, 3, 4, 0};
  for (std::size_t i = 0; i < std::size(formulas); ++i)
    EXPECT_EQ(CSUVGraphic::UnitIndexOf(formulas[i]), units[i]);
  const wchar_t* names[] = {L"Unknown", L"kBq/ml", L"g/ml", L"cm2/ml", L"g/ml*"};
  for (int u = 0; u < 5; ++u) EXPECT_EQ(SuvUnitLabel(u), names[u]);
}

}  // namespace

namespace {

// The image view of a phantom: measurement view and SUV view at once.
class CSuvViewDouble : public measure_test::CFakeMeasurementView, public ISuvView {
 public:
  // The layer takes a single view pointer, so one object has to answer for both interfaces. The
  // test sets sequence and image; image stays -1 until then.
  ISuvSequence* GetSuvSequence() override { return sequence; }
  int GetSuvImage() override { return image; }
  ISuvSequence* sequence = nullptr;
  int image = -1;
};

TEST_F(SuvPhantom, AFormulaChangeRecomputesAtTheNextDrawAndCopiesDrawWhite) {
  Expect({});
  CPhantomSequence sequence(dir.path);
  ASSERT_TRUE(sequence.Load());
  sequence.current = 4;
  // A forward cube measured on image 4 with body weight.
  GraffityList& list = sequence.lists[4];
  CGraffity record = SuvRecord(2, false, 32, 30, 10, 0);
  record.textLocation[0] = 50;
  record.textLocation[1] = 50;
  {
    // The maker lives for this block alone. What stays is its record, copied into list 4, and the
    // copies that Recalculate has put on images 5 to 7.
    CSUVGraphic maker(31);
    maker.SetGraffity(record);
    maker.Recalculate(&sequence, 4, false);
    list.push_back(*maker.GetGraffity());
  }
  const std::wstring bodyWeight = list[0].value;
  ASSERT_NE(bodyWeight.find(L"g/ml"), std::wstring::npos);
  // The formula changes to plain uptake: marked " ?", recomputed when drawn.
  sequence.formula = SUV_UPTAKE;
  MarkSuvRecordsForRecalculation(list);
  MarkSuvRecordsForRecalculation(sequence.lists[5]);
  EXPECT_EQ(list[0].value, bodyWeight + L" ?");
  EXPECT_EQ(sequence.lists[5][0].value.substr(sequence.lists[5][0].value.size() - 2), L" ?");
  measure_test::Canvas canvas(256, 256);
  CGraffityListOwner owner(list);
  CSuvViewDouble view;
  view.sequence = &sequence;
  view.image = 4;
  view.owner = &owner;
  cfc::ref<CTextLabelGraphic> host(new CTextLabelGraphic);
  host->SetBounds(plat::ui::Rect{0, 0, 256, 256});
  host->SetImage(sequence.GetSlice(4), &owner);
  host->SetView(&view);
  host->SetFactory(&CreateGraffityGraphic);
  // RebuildMeasurements makes the graphics from the list, so image, view and factory have to be
  // set first.
  host->RebuildMeasurements();
  ASSERT_EQ(host->GetChildCount(), 1);
  auto* graphic = dynamic_cast<CSUVGraphic*>(host->GetChild(0));
  ASSERT_NE(graphic, nullptr);
  // Drawing is what sets off the new computation of a marked record; until then the old figures
  // stand with their mark.
  host->Draw(&canvas.dc);
  const CGraffity& drawn = sequence.lists[4][0];
  EXPECT_NE(drawn.value.find(L"kBq/ml (Avg) "), std::wstring::npos) << plat::WideToUtf8(drawn.value);
  EXPECT_FALSE(drawn.needRecalc);
  EXPECT_FALSE(drawn.recalcRequest);
  EXPECT_EQ(drawn.suvCalcType, kSuvUptake);
  EXPECT_EQ(drawn.textLocation[0], 50);
  // The recomputation made the copies again, with the new label.
  ASSERT_EQ(sequence.lists[5].size(), 1u);
  EXPECT_EQ(sequence.lists[5][0].value, drawn.value);
  // A copy shown on its image draws white.
  CGraffityListOwner copyOwner(sequence.lists[6]);
  cfc::ref<CTextLabelGraphic> copyHost(new CTextLabelGraphic);
  copyHost->SetBounds(plat::ui::Rect{0, 0, 256, 256});
  copyHost->SetImage(sequence.GetSlice(6), &copyOwner);
  copyHost->SetView(&view);
  copyHost->SetFactory(&CreateGraffityGraphic);
  copyHost->RebuildMeasurements();
  ASSERT_EQ(copyHost->GetChildCount(), 1);
  copyHost->Draw(&canvas.dc);
  EXPECT_EQ(sequence.lists[6][0].color, 0xFFFFFFu);
  EXPECT_FALSE(sequence.lists[6][0].suvPrimarySlice);
  // A flagged copy is not measured on its own: it stays one copy, the measurement one.
  MarkSuvRecordsForRecalculation(sequence.lists[6]);
  copyHost->Draw(&canvas.dc);
  EXPECT_EQ(sequence.lists[6].size(), 1u);
  EXPECT_FALSE(sequence.lists[6][0].suvPrimarySlice);
  EXPECT_EQ(sequence.lists[4].size(), 1u);
  for (int z : {5, 7}) EXPECT_EQ(sequence.lists[z].size(), 1u);
}

}  // namespace

namespace {

// Imitates a captured pointer: an interactor that is already running, as in the middle of a drag,
// gets the event directly wherever the point lies. Without one, the layer's normal dispatch takes
// it.
void SendTo(CTextLabelGraphic* host, int kind, plat::ui::Point at, std::uint8_t button,
            std::uint32_t keys) {
  CInputEvent e;
  e.m_kind = kind;
  e.m_client = e.m_point = at;
  e.m_button = button;
  e.m_keyFlags = keys;
  for (int i = 0; i < host->GetChildCount(); ++i) {
    CDispatchInteractor* d = host->GetChild(i)->GetDispatchInteractor();
    for (int k = 0; d && k < d->GetCount(); ++k) {
      CInteractor* in = d->GetAt(k);
      if (in->IsRunning()) {
        // Handling the event may delete the graphic, as a double-click on a label does, so a
        // reference keeps the interactor alive until the call is over.
        cfc::ref<CInteractor> keep(in);
        host->BeginDispatch();
        in->OnInputEvent(e, 0, INT_MAX);
        host->EndDispatch();
        return;
      }
    }
  }
  host->DispatchInput(e);
}

plat::ui::Point LabelCentre(CTextLabelGraphic* host) {
  const plat::ui::Rect r = host->GetChild(0)->GetRect();
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A double-click arrives as down, up, double-click, up, in the order Windows uses; the move first
// brings the pointer over the label.
void DoubleClick(CTextLabelGraphic* host, plat::ui::Point at) {
  SendTo(host, CInputEvent::kMove, at, CInputEvent::kNone, 0);
  SendTo(host, CInputEvent::kButtonDown, at, CInputEvent::kLeft, plat::ui::win::MK_LBUTTON);
  SendTo(host, CInputEvent::kButtonUp, at, CInputEvent::kLeft, 0);
  SendTo(host, CInputEvent::kDoubleClick, at, CInputEvent::kLeft, plat::ui::win::MK_LBUTTON);
  SendTo(host, CInputEvent::kButtonUp, at, CInputEvent::kLeft, 0);
}

struct Layer {
  Layer(CPhantomSequence& sequence, int image, CSuvViewDouble& view)
      : owner(sequence.lists[image]), host(new CTextLabelGraphic) {
    host->SetBounds(plat::ui::Rect{0, 0, 256, 256});
    host->SetImage(sequence.GetSlice(image), &owner);
    host->SetView(&view);
    host->SetFactory(&CreateGraffityGraphic);
    host->RebuildMeasurements();
    measure_test::Canvas canvas(256, 256);
    // Draws once on a canvas that is thrown away, so that the labels are laid out before
    // LabelCentre asks for their rectangles.
    host->Draw(&canvas.dc);
  }
  CGraffityListOwner owner;
  cfc::ref<CTextLabelGraphic> host;
};

TEST_F(SuvPhantom, CopiesRefuseDeletionAndDragsTheMeasurementTakesItsCopiesAlong) {
  Expect({});
  CPhantomSequence sequence(dir.path);
  ASSERT_TRUE(sequence.Load());
  sequence.current = 4;
  CGraffity record = SuvRecord(2, false, 32, 30, 10, 0);
  record.textLocation[0] = 60;
  record.textLocation[1] = 60;
  {
    CSUVGraphic maker(41);
    maker.SetGraffity(record);
    maker.Recalculate(&sequence, 4, false);
    sequence.lists[4].push_back(*maker.GetGraffity());
  }
  CSuvViewDouble view;
  view.sequence = &sequence;
  // Names the image that the layer shows, so it has to change to 4 before the second layer is
  // built.
  view.image = 6;
  // On a copy's image: the double click on its label deletes nothing, its shape cannot be
  // dragged.
  Layer copy(sequence, 6, view);
  ASSERT_EQ(copy.host->GetChildCount(), 1);
  auto* copyGraphic = dynamic_cast<CSUVGraphic*>(copy.host->GetChild(0));
  ASSERT_NE(copyGraphic, nullptr);
  EXPECT_FALSE(copyGraphic->AcceptsShapeDrag());
  DoubleClick(copy.host.get(), LabelCentre(copy.host.get()));
  EXPECT_EQ(sequence.lists[6].size(), 1u);
  // On the measurement's image: a label drag moves every copy's label.
  view.image = 4;
  Layer primary(sequence, 4, view);
  ASSERT_EQ(primary.host->GetChildCount(), 1);
  EXPECT_FALSE(dynamic_cast<CSUVGraphic*>(primary.host->GetChild(0))->AcceptsShapeDrag());
  const plat::ui::Point from = LabelCentre(primary.host.get());
  const plat::ui::Point to{from.x + 30, from.y + 20};
  SendTo(primary.host.get(), CInputEvent::kMove, from, CInputEvent::kNone, 0);
  SendTo(primary.host.get(), CInputEvent::kButtonDown, from, CInputEvent::kLeft, plat::ui::win::MK_LBUTTON);
  for (int s = 1; s <= 4; ++s)
    SendTo(primary.host.get(), CInputEvent::kMove,
           plat::ui::Point{from.x + 30 * s / 4, from.y + 20 * s / 4}, CInputEvent::kNone,
           plat::ui::win::MK_LBUTTON);
  SendTo(primary.host.get(), CInputEvent::kButtonUp, to, CInputEvent::kLeft, 0);
  // Refers into list 4, so it must not be read after the double-click below has emptied the list.
  const CGraffity& moved = sequence.lists[4][0];
  EXPECT_NE(moved.textLocation[0], 60);
  for (int z : {5, 6, 7}) {
    ASSERT_EQ(sequence.lists[z].size(), 1u);
    EXPECT_EQ(sequence.lists[z][0].textLocation[0], moved.textLocation[0]) << z;
    EXPECT_EQ(sequence.lists[z][0].textLocation[1], moved.textLocation[1]) << z;
  }
  // Its double click deletes it and every copy.
  DoubleClick(primary.host.get(), LabelCentre(primary.host.get()));
  for (int z : {4, 5, 6, 7}) EXPECT_TRUE(sequence.lists[z].empty()) << z;
}

}  // namespace

namespace {

// Goes a quarter of the way at a time with the button held, so that a graphic can accept some
// steps and refuse others. The last step already lies on the target.
void Drag(CTextLabelGraphic* host, plat::ui::Point from, plat::ui::Point to, std::uint32_t keys) {
  SendTo(host, CInputEvent::kMove, from, CInputEvent::kNone, 0);
  SendTo(host, CInputEvent::kButtonDown, from, CInputEvent::kLeft, keys);
  for (int s = 1; s <= 4; ++s)
    SendTo(host, CInputEvent::kMove,
           plat::ui::Point{from.x + (to.x - from.x) * s / 4, from.y + (to.y - from.y) * s / 4},
           CInputEvent::kNone, keys);
  SendTo(host, CInputEvent::kButtonUp, to, CInputEvent::kLeft, 0);
}

TEST_F(SuvPhantom, DragsMoveResizeSquaresKeepSquareAndStepsOutOfTheImageAreUndone) {
  Expect({});
  CPhantomSequence sequence(dir.path);
  ASSERT_TRUE(sequence.Load());
  sequence.current = 5;
  CSuvViewDouble view;
  view.sequence = &sequence;
  view.image = 5;
  // Replaces the list's record by a freshly measured one. References into the list from before are
  // dead afterwards, and an existing layer needs RebuildMeasurements to follow.
  const auto make = [&](int shape, double diameter) {
    sequence.lists[5].clear();
    CGraffity record = SuvRecord(shape, true, 32, 30, diameter);
    record.textLocation[0] = 5;
    record.textLocation[1] = 5;
    CSUVGraphic maker(51);
    maker.SetGraffity(record);
    maker.Recalculate(&sequence, 5, false);
    sequence.lists[5].push_back(*maker.GetGraffity());
  };
  const auto layer = [&]() {
    auto* l = new CTextLabelGraphic;
    l->SetBounds(plat::ui::Rect{0, 0, 256, 256});
    // At zoom 4 a view point divided by 4 is an image pixel, and the 256-pixel layer holds the
    // whole 64-pixel slice.
    l->SetZoom(4);
    l->SetView(&view);
    l->SetFactory(&CreateGraffityGraphic);
    return cfc::ref<CTextLabelGraphic>(l);
  };
  CGraffityListOwner owner(sequence.lists[5]);
  // A move of an 80 mm circle (radius 10 pixels: its centre is off the outline band) by (5, 5)
  // image pixels, recomputed there.
  make(3, 80);
  cfc::ref<CTextLabelGraphic> host = layer();
  host->SetImage(sequence.GetSlice(5), &owner);
  host->RebuildMeasurements();
  Drag(host.get(), {128, 120}, {148, 140}, plat::ui::win::MK_LBUTTON);
  const CGraffity& moved = sequence.lists[5][0];
  EXPECT_EQ(moved.points[4], 37);
  EXPECT_EQ(moved.points[5], 35);
  EXPECT_DOUBLE_EQ(moved.suvDiameter, 80.0);
  {
    // A measurement made afresh at the new place must give the same text, which shows that the
    // drag has recomputed it.
    CSUVGraphic check(52);
    check.SetGraffity(SuvRecord(3, true, 37, 35, 80));
    check.Recalculate(&sequence, 5, false);
    EXPECT_EQ(moved.value, check.GetGraffity()->value);
  }
  // A move towards the corner stops where its rectangle would leave the image.
  Drag(host.get(), {148, 140}, {8, 8}, plat::ui::win::MK_LBUTTON);
  // The label goes (10, 30) view pixels below right of the rectangle, moved left as far as the
  // pane needs for the text.
  auto* placed = dynamic_cast<CSUVGraphic*>(host->GetChild(0));
  ASSERT_NE(placed, nullptr);
  ASSERT_TRUE(placed->PlaceLabel());
  const CGraffity& p = sequence.lists[5][0];
  // In image pixels the offsets are 10 / 4 = 2.5 and 30 / 4 = 7.5; the extra half pixel allows for
  // whole-number positions.
  EXPECT_LE(p.textLocation[0], p.points[2] + 3);
  EXPECT_GE(p.textLocation[0], 0);
  EXPECT_NEAR(p.textLocation[1], p.points[3] + 7.5, 0.51);
  // The steps reach image pixels (28, 27), (20, 19), (11, 10) and (2, 2); the last two would
  // put the top edge at or above 0 and are undone.
  EXPECT_EQ(sequence.lists[5][0].points[4], 20);
  EXPECT_EQ(sequence.lists[5][0].points[5], 19);
  EXPECT_GT(sequence.lists[5][0].points[0], 0);
  // Resizing a square from its right edge: the larger distance, 8 pixels, is the half edge.
  make(2, 40);
  host->RebuildMeasurements();
  const int right = sequence.lists[5][0].points[2];
  // The drop point is image pixel (40, 33), 8 right of the centre (32, 30) and 3 below it. Half an
  // edge of 8 pixels makes 16 pixels of 4 mm, so 64 mm.
  Drag(host.get(), {right * 4, 120}, {160, 132}, plat::ui::win::MK_LBUTTON);
  EXPECT_DOUBLE_EQ(sequence.lists[5][0].suvDiameter, 64.0);
  EXPECT_EQ(sequence.lists[5][0].points[4], 32);
  // Control on the outline moves: the centre takes the pointer's place.
  const int edge = sequence.lists[5][0].points[2];
  Drag(host.get(), {edge * 4, 120}, {edge * 4 + 8, 128},
       plat::ui::win::MK_LBUTTON | plat::ui::win::MK_CONTROL);
  EXPECT_DOUBLE_EQ(sequence.lists[5][0].suvDiameter, 64.0);
  // The target (edge * 4 + 8, 128) is image pixel (edge + 2, 32). Without Control the same grip
  // would resize, as in the drag before.
  EXPECT_EQ(sequence.lists[5][0].points[4], edge + 2);
  EXPECT_EQ(sequence.lists[5][0].points[5], 32);
}

}  // namespace
