// Spherical volumes of interest measured across slices (each slice a circle, the circles'
// statistics combined, optionally as SUV), and the SUV unit switch of every loaded study.
// The views, containers and studies are reached through the narrow faces below, which the
// series views, the MPR views and the study envelopes implement.
#pragma once

#include <string>
#include <vector>

// The statistics of one circle as a view measures it.
struct SCircleStatistics {
  double sum = 0, sumOfSquares = 0;
  int count = 0;
  double minimum = 0, maximum = 0;
  double minimumPosition[3] = {0, 0, 0};
  double maximumPosition[3] = {0, 0, 0};
  std::wstring unit;
};

// A view of a slice of a sphere container.
class ISphereView {
 public:
  virtual ~ISphereView() = default;
  virtual void PrepareForMeasuring() = 0;
  virtual bool HasImage() const = 0;
  virtual bool IsImageReady() const = 0;
  virtual bool CanMeasure() const = 0;
  virtual double PixelSpacing() const = 0;
  virtual bool IsPetView() const = 0;
  // The factor of an SUV unit type (0 when the unit does not apply).
  virtual double UnitFactor(int unitType) const = 0;
  // The header field "SUV factor" of the view's image.
  virtual double SuvFactorField() const = 0;
  // The centre (patient mm) projected onto the slice: image point and signed distance (mm).
  virtual void Project(const double centre[3], double image[2], double& distance) const = 0;
  // The statistics of the circle of the radius (pixels) around the image point.
  virtual SCircleStatistics MeasureCircle(const double image[2], double radiusPixels) = 0;
};

// The series view or the MPR view set whose views show the slices.
class ISphereContainer {
 public:
  virtual ~ISphereContainer() = default;
  // The associated container of the current entry, or null.
  virtual ISphereContainer* AssociatedContainer() = 0;
  virtual int SliceCount() = 0;
  virtual int NearestSlice(const double centre[3]) = 0;
  virtual bool HasSliceImage(int index) = 0;
  virtual ISphereView* ViewOfSlice(int index) = 0;
  virtual bool HasLayout() = 0;
  virtual ISphereView* FirstView() = 0;
  // The SUV unit chosen for the container.
  virtual int SelectedSuvUnit() = 0;
};

struct SSliceCircle {
  int sliceIndex = 0;
  double centre[2] = {0, 0};
  double radius = 0;
  double radiusSquared = 0;
};

struct SSphereStatistics {
  double sum = 0, sumOfSquares = 0;
  int count = 0;
  double minimum = 0, maximum = 0;
  double minimumPosition[3] = {0, 0, 0};
  double maximumPosition[3] = {0, 0, 0};
  std::wstring unit;
};

// Result codes.
enum ESphereResult { SPHERE_OK = 0, SPHERE_NO_VIEW = 1, SPHERE_NO_SCALE = 2, SPHERE_NOT_READY = 3 };

struct SphereRoi {
  // The container's associated container, when it reports one, is used instead.
  SphereRoi(ISphereContainer* container, double x, double y, double z, double radius);
  ISphereContainer* container;
  double centre[3];
  double radius;
};

// Circles toward increasing slice indexes (centre slice included), then, without an error,
// toward decreasing ones. A result code.
int CollectSphereCircles(const SphereRoi& sphere, ISphereContainer* container,
                         std::vector<SSliceCircle>& circles);
// The result is written only with code 0.
int ComputeSphereStatistics(const SphereRoi& sphere, SSphereStatistics& result);
int ComputeSphereSuvStatistics(const SphereRoi& sphere, SSphereStatistics& result);
// The view's "SUV factor", 1.0 without a view.
double GetViewSuvFactor(ISphereView* view);

// ---- SUV unit updates

class ISuvGraphic {
 public:
  virtual ~ISuvGraphic() = default;
  virtual int Kind() const = 0;  // 3: an SUV measurement
  virtual bool HasValues() const = 0;
  // Both "stale" flags.
  virtual void MarkOutOfDate() = 0;
  virtual std::wstring BaseText() const = 0;
  virtual void SetText(const std::wstring& text) = 0;
  // The visualizer recomputes its values for its series and image (UpdateSuvGraphic).
  virtual bool Refresh() = 0;
};

class ISuvImage {
 public:
  virtual ~ISuvImage() = default;
  virtual bool IsLoaded() const = 0;
  virtual std::vector<ISuvGraphic*> Graphics() = 0;
};

class ISuvSeries {
 public:
  virtual ~ISuvSeries() = default;
  virtual int Kind() const = 0;
  virtual std::vector<ISuvImage*> Images() = 0;
};

class ISuvStudy {
 public:
  virtual ~ISuvStudy() = default;
  // True when every series carrying SUV values supports the unit and there is one.
  virtual bool SupportsSUVUnit(int unitType) = 0;
  virtual int GetSuvUnitType() = 0;
  virtual void SetSuvUnitType(int unitType) = 0;
  virtual std::vector<ISuvSeries*> Series() = 0;
  // The study's listeners hear that the series changed.
  virtual void NotifySeriesChanged(ISuvSeries* series) = 0;
};

class ISuvUnitServices {
 public:
  virtual ~ISuvUnitServices() = default;
  virtual std::vector<ISuvStudy*> LoadedStudies() = 0;
  // CSUVUpdateEvent and C3dAnchorEvent to the application.
  virtual void SendSuvEvents() = 0;
  // The exclamation message box of a string id.
  virtual void ShowMessage(unsigned stringId) = 0;
};

bool ApplySuvUnitTypeToStudy(ISuvStudy& study, int unitType, bool refresh);
bool UpdateSuvGraphic(ISuvGraphic& graphic);
// 4111 when no study took the unit.
bool SetSuvUnitType(ISuvUnitServices& services, int unitType);
