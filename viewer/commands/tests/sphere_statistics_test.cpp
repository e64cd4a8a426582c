/*
 * Checks sphere measurements against a synthetic image stack, and the switch of the SUV unit
 * against fake studies. A sphere is cut into one circle for each slice it reaches, the circles are
 * measured by their views, and the totals are merged into one result. The fakes make the sums easy
 * to work out by hand and let a test break one slice at a time. The unit tests go down from study
 * to series, image and graphic, and count the calls that arrive at each fake.
 */
#include "viewer/commands/sphere_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// A stack of axial slices 2 mm apart, 0.5 mm pixels, each pixel of slice i worth i + 1 (PET
// views: the unit factor scales it).
class FakeView : public ISphereView {
 public:
  FakeView(int index, bool pet) : m_index(index), m_pet(pet) {}
  void PrepareForMeasuring() override { ++prepared; }
  bool HasImage() const override { return true; }
  bool IsImageReady() const override { return ready; }
  bool CanMeasure() const override { return true; }
  double PixelSpacing() const override { return spacing; }
  bool IsPetView() const override { return m_pet; }
  // Only unit 2 has a factor, and it is the unit FakeContainer reports as selected; another unit
  // would scale the values to 0.
  double UnitFactor(int unitType) const override { return unitType == 2 ? 0.5 : 0.0; }
  // Differs from the unit factor on purpose of the check: a maximum of 12 instead of 3 for slice 5
  // would show that this value had been used.
  double SuvFactorField() const override { return 2.0; }
  // Turns millimetres into pixels and gives the signed distance to the slice plane. For a centre
  // at z = 10, slice 6 lies at 12, so the distance is -2.
  void Project(const double centre[3], double image[2], double& distance) const override {
    image[0] = centre[0] / spacing;
    image[1] = centre[1] / spacing;
    distance = centre[2] - 2.0 * m_index;
  }
  // Counts the whole pixel offsets within r, so a radius of 5 covers 81 pixels. All pixels of a
  // slice share one value, which is why the sums are plain products and minimum equals maximum.
  // The centre has no influence.
  SCircleStatistics MeasureCircle(const double image[2], double r) override {
    SCircleStatistics s;
    const double value = m_index + 1;
    for (int y = -static_cast<int>(r); y <= static_cast<int>(r); ++y)
      for (int x = -static_cast<int>(r); x <= static_cast<int>(r); ++x)
        if (x * x + y * y <= r * r) ++s.count;
    s.sum = s.count * value;
    s.sumOfSquares = s.count * value * value;
    s.minimum = s.maximum = value;
    s.minimumPosition[2] = s.maximumPosition[2] = 2.0 * m_index;
    s.unit = m_pet ? L"g/ml" : L"HU";
    (void)image;
    // Keeps the radius in pixels as it was passed in, so a test can check the conversion from
    // millimetres.
    radii.push_back(r);
    return s;
  }
  bool ready = true;
  double spacing = 0.5;
  int prepared = 0;
  std::vector<double> radii;

 private:
  int m_index;
  bool m_pet;
};

class FakeContainer : public ISphereContainer {
 public:
  FakeContainer(int n, bool pet) {
    for (int i = 0; i < n; ++i) views.push_back(std::make_unique<FakeView>(i, pet));
  }
  ISphereContainer* AssociatedContainer() override { return associated; }
  int SliceCount() override { return static_cast<int>(views.size()); }
  // Slices lie 2 mm apart, so z = 38 gives slice 19. The clamp returns the first or last slice for
  // a centre outside the stack.
  int NearestSlice(const double c[3]) override {
    return std::max(0, std::min(SliceCount() - 1, static_cast<int>(std::lround(c[2] / 2.0))));
  }
  bool HasSliceImage(int) override { return true; }
  // There is no range check, so the index must come from 0 to SliceCount() - 1. The view stays
  // owned by the container.
  ISphereView* ViewOfSlice(int i) override { return views[static_cast<std::size_t>(i)].get(); }
  bool HasLayout() override { return layout; }
  ISphereView* FirstView() override { return views.front().get(); }
  int SelectedSuvUnit() override { return 2; }
  std::vector<std::unique_ptr<FakeView>> views;
  // Null means the container stands for itself; a test sets it to redirect a sphere to another
  // stack.
  ISphereContainer* associated = nullptr;
  bool layout = true;
};

TEST(SphereStatistics, CirclesByRadius) {
  struct Case {
    double z, radius;
    std::vector<int> slices;
  };
  // The order is part of the result: the nearest slice first, then upwards, then downwards. A
  // radius of 4.5 around z = 10 reaches the planes at 12 and 14, then 8 and 6, which gives 5, 6,
  // 7, 4, 3. At z = 38 the walk up ends at once, because slice 19 is the last of 20.
  const Case cases[] = {
      {10.0, 1.5, {5}},              // inside the slice gap: one circle
      {10.0, 2.5, {5, 6, 4}},        // reaches both neighbours
      {10.0, 4.5, {5, 6, 7, 4, 3}},
      {0.0, 4.5, {0, 1, 2}},         // beyond the first slice: stops without an error
      {38.0, 3.0, {19, 18}},
  };
  for (const Case& c : cases) {
    FakeContainer container(20, false);
    SphereRoi sphere(&container, 3.0, 4.0, c.z, c.radius);
    std::vector<SSliceCircle> circles;
    ASSERT_EQ(CollectSphereCircles(sphere, &container, circles), SPHERE_OK);
    std::vector<int> slices;
    for (const SSliceCircle& s : circles) slices.push_back(s.sliceIndex);
    EXPECT_EQ(slices, c.slices) << c.z << " " << c.radius;
    for (const SSliceCircle& s : circles) {
      // The circle radius follows from Pythagoras: for z = 10, radius 2.5 and slice 6, m is -2, so
      // the square is 6.25 - 4 = 2.25 and the circle radius 1.5 mm.
      const double m = c.z - 2.0 * s.sliceIndex;
      EXPECT_DOUBLE_EQ(s.radiusSquared, c.radius * c.radius - m * m);
      EXPECT_DOUBLE_EQ(s.radius, std::sqrt(s.radiusSquared));
      // The centre is in pixels: 3 mm over 0.5 mm pixels is 6.
      EXPECT_DOUBLE_EQ(s.centre[0], 6.0);
    }
  }
}

TEST(SphereStatistics, TotalsAndFailuresLeaveTheResultUntouched) {
  FakeContainer container(20, false);
  SphereRoi sphere(&container, 0, 0, 10.0, 2.5);  // slices 4, 5, 6 (values 5, 6, 7)
  SSphereStatistics result;
  ASSERT_EQ(ComputeSphereStatistics(sphere, result), SPHERE_OK);
  const std::vector<double>& centre = container.views[5]->radii;
  // One entry means the slice through the centre was measured once and not again for its
  // neighbours.
  ASSERT_EQ(centre.size(), 1u);
  EXPECT_DOUBLE_EQ(centre[0], 5.0) << "2.5 mm over 0.5 mm pixels";
  EXPECT_DOUBLE_EQ(result.minimum, 5.0);
  EXPECT_DOUBLE_EQ(result.maximum, 7.0);
  // The largest value, 7, comes from slice 6, whose plane lies at 2.0 * 6 = 12 mm.
  EXPECT_DOUBLE_EQ(result.maximumPosition[2], 12.0);
  EXPECT_EQ(result.unit, L"HU");
  EXPECT_GT(result.count, 0);

  // An unloaded slice: code 3, the result as it was.
  SSphereStatistics before = result;
  // Slice 6 is one of three slices the sphere cuts; a single slice that is not ready fails the
  // whole measurement.
  container.views[6]->ready = false;
  EXPECT_EQ(ComputeSphereStatistics(sphere, result), SPHERE_NOT_READY);
  EXPECT_EQ(result.count, before.count);
  EXPECT_DOUBLE_EQ(result.sum, before.sum);
  // Slice 6 must be ready again first, so that the next failure can only come from the missing
  // spacing of slice 4.
  container.views[6]->ready = true;
  container.views[4]->spacing = 0;
  EXPECT_EQ(ComputeSphereStatistics(sphere, result), SPHERE_NO_SCALE);
  EXPECT_EQ(result.count, before.count);

  // The associated container stands in.
  FakeContainer outer(1, false);
  outer.associated = &container;
  container.views[4]->spacing = 0.5;
  SphereRoi through(&outer, 0, 0, 10.0, 1.0);
  // The sphere takes the associated container when it is built; outer itself has one slice and
  // could not serve z = 10.
  EXPECT_EQ(through.container, &container);
}

TEST(SphereStatistics, SuvValuesOnPetViews) {
  FakeContainer pet(20, true);
  SphereRoi sphere(&pet, 0, 0, 10.0, 1.0);  // slice 5 only, value 6
  SSphereStatistics result;
  ASSERT_EQ(ComputeSphereSuvStatistics(sphere, result), SPHERE_OK);
  // The pixel value 6 of slice 5 times 0.5 gives 3.
  EXPECT_DOUBLE_EQ(result.maximum, 3.0) << "the factor of the selected unit, 0.5";
  // The squares scale with the factor squared: 36 * 0.25 = 9 for each pixel.
  EXPECT_DOUBLE_EQ(result.sumOfSquares, result.count * 36.0 * 0.25);
  FakeContainer ct(20, false);
  SphereRoi notPet(&ct, 0, 0, 10.0, 1.0);
  EXPECT_EQ(ComputeSphereSuvStatistics(notPet, result), SPHERE_NO_SCALE);
  pet.layout = false;
  EXPECT_EQ(ComputeSphereSuvStatistics(sphere, result), SPHERE_NO_VIEW);
  // Without a view the factor is 1, which leaves values unchanged when multiplied.
  EXPECT_DOUBLE_EQ(GetViewSuvFactor(nullptr), 1.0);
}

// ---- SUV unit switch

struct Graphic : ISuvGraphic {
  int Kind() const override { return 3; }
  bool HasValues() const override { return true; }
  void MarkOutOfDate() override { stale = true; }
  std::wstring BaseText() const override { return L"SUV max 3.2"; }
  void SetText(const std::wstring& t) override { text = t; }
  // The counter goes up before the comparison, so this reports success while recording the call.
  bool Refresh() override { return ++refreshed > 0; }
  bool stale = false;
  std::wstring text;
  int refreshed = 0;
};
struct Image : ISuvImage {
  bool IsLoaded() const override { return loaded; }
  // The pointer leads into this object, so an Image must outlive the lists made from it.
  std::vector<ISuvGraphic*> Graphics() override { return {&graphic}; }
  bool loaded = true;
  Graphic graphic;
};
struct Series : ISuvSeries {
  int Kind() const override { return kind; }
  std::vector<ISuvImage*> Images() override { return {&loaded, &loading}; }
  int kind = 6;
  Image loaded, loading;
};
struct Study : ISuvStudy {
  // Each study holds one loaded image and one still loading, so a single unit change runs through
  // both branches.
  explicit Study(bool suv) : suv(suv) { series.loading.loaded = false; }
  bool SupportsSUVUnit(int) override { return suv; }
  int GetSuvUnitType() override { return unit; }
  void SetSuvUnitType(int u) override { unit = u; }
  std::vector<ISuvSeries*> Series() override { return {&series}; }
  void NotifySeriesChanged(ISuvSeries*) override { ++notified; }
  bool suv;
  int unit = 1;
  int notified = 0;
  // The word struct is needed here because the member function Series() hides the type of the same
  // name.
  struct Series series;
};
struct Services : ISuvUnitServices {
  std::vector<ISuvStudy*> LoadedStudies() override { return studies; }
  void SendSuvEvents() override { ++events; }
  void ShowMessage(unsigned id) override { messages.push_back(id); }
  std::vector<ISuvStudy*> studies;
  int events = 0;
  std::vector<unsigned> messages;
};

// A study without SUV support must keep its old unit, and since no study took the new one, no
// event may go out.
TEST(SuvUnits, OnlyCtOpenShowsTheMessageAndSendsNoEvent) {
  Study ct(false);
  Services services;
  services.studies = {&ct};
  EXPECT_FALSE(SetSuvUnitType(services, 2));
  EXPECT_EQ(services.messages, std::vector<unsigned>{4111});
  EXPECT_EQ(services.events, 0);
  EXPECT_EQ(ct.unit, 1);
}

TEST(SuvUnits, APetStudyTakesTheUnitAndItsGraphicsFollow) {
  Study ct(false), pet(true);
  Services services;
  services.studies = {&ct, &pet};
  EXPECT_TRUE(SetSuvUnitType(services, 2));
  EXPECT_TRUE(services.messages.empty());
  // One event covers the whole switch, although two studies are open.
  EXPECT_EQ(services.events, 1);
  EXPECT_EQ(pet.unit, 2);
  EXPECT_EQ(pet.notified, 1);
  EXPECT_EQ(pet.series.loaded.graphic.refreshed, 1);
  // Graphics of an image that is not loaded cannot be measured again, so they are marked stale and
  // get a question mark after their base text. Those of the loaded image are refreshed instead.
  EXPECT_TRUE(pet.series.loading.graphic.stale);
  EXPECT_EQ(pet.series.loading.graphic.text, L"SUV max 3.2 ?");
  pet.series.kind = 1;  // another series kind is left alone
  EXPECT_TRUE(ApplySuvUnitTypeToStudy(pet, 3, true));
  // Still 1 from the call before: the study reports success, but the skipped series causes no
  // further notification.
  EXPECT_EQ(pet.notified, 1);
}

}  // namespace
