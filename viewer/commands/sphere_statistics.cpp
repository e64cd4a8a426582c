/*
 * Measures the pixels inside a sphere by cutting it into one circle per slice and merging the
 * circles' statistics, either as stored or scaled to SUV. Slices are collected outwards from the
 * one nearest the centre, then each circle is measured, scaled and added to the totals. A separate
 * part switches the SUV unit of loaded studies and refreshes the graphics that show such values.
 */
#include "viewer/commands/sphere_statistics.h"

#include <cmath>
#include <functional>

namespace {

constexpr unsigned kNotCalibrated = 4111;

// One direction from the nearest slice; -1 skips the centre slice.
int CollectDirection(const SphereRoi& sphere, ISphereContainer* container, int step,
                     std::vector<SSliceCircle>& circles) {
  const int count = container->SliceCount();
  int index = container->NearestSlice(sphere.centre);
  // The upward pass already took the nearest slice; starting there again would count its pixels
  // twice.
  if (step < 0) index += step;
  for (; index >= 0 && index < count; index += step) {
    ISphereView* view = container->ViewOfSlice(index);
    // A slice without image or view ends this direction quietly, and the circles found so far
    // still count.
    if (!container->HasSliceImage(index) || !view) return SPHERE_OK;
    view->PrepareForMeasuring();
    if (!view->HasImage() || !view->IsImageReady() || !view->CanMeasure()) return SPHERE_NOT_READY;
    if (view->PixelSpacing() < 1e-7) return SPHERE_NO_SCALE;
    SSliceCircle circle;
    double distance = 0;
    view->Project(sphere.centre, circle.centre, distance);
    // The sphere no longer reaches this slice, or only touches it, so the walk ends and every
    // stored radius is above 0.
    if (sphere.radius <= std::fabs(distance)) return SPHERE_OK;
    circle.sliceIndex = index;
    // Pythagoras: a sphere of radius 5 cut at distance 3 gives 25 - 9 = 16, a circle of radius 4.
    circle.radiusSquared = sphere.radius * sphere.radius - distance * distance;
    circle.radius = std::sqrt(circle.radiusSquared);
    circles.push_back(circle);
  }
  return SPHERE_OK;
}

using FactorOf = std::function<double(ISphereView*)>;

int Measure(const SphereRoi& sphere, bool suv, const FactorOf& factorOf,
            SSphereStatistics& result) {
  ISphereContainer* container = sphere.container;
  if (!container) return SPHERE_NO_VIEW;
  std::vector<SSliceCircle> circles;
  const int collected = CollectSphereCircles(sphere, container, circles);
  if (collected != SPHERE_OK) return collected;
  SSphereStatistics totals;
  bool first = true;
  for (const SSliceCircle& circle : circles) {
    ISphereView* view = container->ViewOfSlice(circle.sliceIndex);
    if (!view) return SPHERE_NO_VIEW;
    const double spacing = view->PixelSpacing();
    if (spacing <= 0) return SPHERE_NO_SCALE;
    double factor = factorOf(view);
    // A zero factor is tolerated for a PET view because the SUV path replaces it below with the
    // selected unit's factor and checks that one.
    if (!view->IsPetView() && factor == 0) return SPHERE_NO_SCALE;
    // The radius is passed in pixels: 4 at a spacing of 0.5 becomes 8.
    SCircleStatistics s = view->MeasureCircle(circle.centre, circle.radius / spacing);
    if (suv && view->IsPetView()) {
      factor = view->UnitFactor(container->SelectedSuvUnit());
      if (factor == 0) return SPHERE_NO_SCALE;
    }
    s.minimum *= factor;
    s.maximum *= factor;
    s.sum *= factor;
    // Squares scale with the factor squared: values 2 and 3 doubled take the sum from 5 to 10 and
    // the squares from 13 to 52.
    s.sumOfSquares *= factor * factor;
    // The first circle replaces the defaults, so the initial minimum and maximum never take part
    // in a comparison.
    if (first) {
      totals.sum = s.sum;
      totals.sumOfSquares = s.sumOfSquares;
      totals.count = s.count;
      totals.minimum = s.minimum;
      totals.maximum = s.maximum;
      for (int k = 0; k < 3; ++k) {
        totals.minimumPosition[k] = s.minimumPosition[k];
        totals.maximumPosition[k] = s.maximumPosition[k];
      }
      first = false;
    } else {
      totals.sum += s.sum;
      totals.sumOfSquares += s.sumOfSquares;
      totals.count += s.count;
      if (s.minimum < totals.minimum) {
        totals.minimum = s.minimum;
        for (int k = 0; k < 3; ++k) totals.minimumPosition[k] = s.minimumPosition[k];
      }
      if (s.maximum > totals.maximum) {
        totals.maximum = s.maximum;
        for (int k = 0; k < 3; ++k) totals.maximumPosition[k] = s.maximumPosition[k];
      }
    }
    totals.unit = s.unit;
  }
  // Written only on success, so after an error the caller's result is unchanged. A sphere that
  // meets no slice gives the default statistics and SPHERE_OK.
  result = totals;
  return SPHERE_OK;
}

}  // namespace

// Measuring uses the associated container when there is one; a null container is kept and reported
// later as SPHERE_NO_VIEW.
SphereRoi::SphereRoi(ISphereContainer* c, double x, double y, double z, double r)
    : container(c), centre{x, y, z}, radius(r) {
  if (container)
    if (ISphereContainer* associated = container->AssociatedContainer()) container = associated;
}

// Circles come centre first, then upwards, then downwards, not in slice order. After an error the
// list may be partly filled.
int CollectSphereCircles(const SphereRoi& sphere, ISphereContainer* container,
                         std::vector<SSliceCircle>& circles) {
  circles.clear();
  if (!container) return SPHERE_NO_VIEW;
  const int up = CollectDirection(sphere, container, +1, circles);
  if (up != SPHERE_OK) return up;
  return CollectDirection(sphere, container, -1, circles);
}

int ComputeSphereStatistics(const SphereRoi& sphere, SSphereStatistics& result) {
  return Measure(sphere, false, [](ISphereView*) { return 1.0; }, result);
}

double GetViewSuvFactor(ISphereView* view) { return view ? view->SuvFactorField() : 1.0; }

int ComputeSphereSuvStatistics(const SphereRoi& sphere, SSphereStatistics& result) {
  ISphereContainer* container = sphere.container;
  if (!container || !container->HasLayout()) return SPHERE_NO_VIEW;
  ISphereView* first = container->FirstView();
  if (first && !first->IsPetView()) return SPHERE_NO_SCALE;
  GetViewSuvFactor(first);
  return Measure(sphere, true, &GetViewSuvFactor, result);
}

bool UpdateSuvGraphic(ISuvGraphic& graphic) { return graphic.Refresh(); }

// An unsupported unit changes nothing and returns false; without refresh the unit is set but no
// graphic is touched.
bool ApplySuvUnitTypeToStudy(ISuvStudy& study, int unitType, bool refresh) {
  if (!study.SupportsSUVUnit(unitType)) return false;
  if (study.GetSuvUnitType() != unitType) study.SetSuvUnitType(unitType);
  if (!refresh) return true;
  for (ISuvSeries* series : study.Series()) {
    if (!series || (series->Kind() != 6 && series->Kind() != 52)) continue;
    study.NotifySeriesChanged(series);
    for (ISuvImage* image : series->Images()) {
      if (!image) continue;
      for (ISuvGraphic* graphic : image->Graphics()) {
        if (!graphic || graphic->Kind() != 3 || !graphic->HasValues()) continue;
        if (!image->IsLoaded()) {
          graphic->MarkOutOfDate();
          // Built from the base text, not the text on display, to mark a value that was not
          // recomputed for the new unit.
          graphic->SetText(graphic->BaseText() + L" ?");
        } else {
          UpdateSuvGraphic(*graphic);
        }
      }
    }
  }
  return true;
}

// One accepting study is enough for success, yet all are tried. Events go out once, after the last
// study; with none loaded the message appears.
bool SetSuvUnitType(ISuvUnitServices& services, int unitType) {
  bool accepted = false;
  for (ISuvStudy* study : services.LoadedStudies())
    if (study && ApplySuvUnitTypeToStudy(*study, unitType, true)) accepted = true;
  if (accepted) {
    services.SendSuvEvents();
    return true;
  }
  services.ShowMessage(kNotCalibrated);
  return false;
}
