// The SUV measurement graphic of PET images: a circle or square region on one image, or a
// sphere or cube volume over several images of the series, labelled with the mean, minimum
// and maximum in the unit of the study's SUV formula; a volume puts read-only copies of its
// record on the other images it crosses.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "viewer/annotations/label_graffity_graphic.h"
#include "viewer/model/graffity.h"

class CSlice;

// The series an SUV graphic measures over, by series index: the images' slices and their
// graffity lists, the study's current SUV formula and the series' attenuation correction.
class ISuvSequence {
 public:
  virtual ~ISuvSequence() = default;
  virtual int GetImageCount() = 0;
  // Null when there is no image (or no slice) at the index.
  virtual CSlice* GetSlice(int index) = 0;
  virtual GraffityList* GetGraffities(int index) = 0;
  // The study's current SUV formula; -1 without a study.
  virtual int GetSuvFormula() = 0;
  virtual bool IsAttenuationCorrected() = 0;
  // The series index of the image the view shows (-1: none).
  virtual int GetCurrentIndex() = 0;
};

// What the view showing an SUV graphic answers for its update: its current series and image
// (implemented by the image view beside its measurement-view face).
class ISuvView {
 public:
  virtual ~ISuvView() = default;
  // Null without a current series.
  virtual ISuvSequence* GetSuvSequence() = 0;
  // -1 without a current image.
  virtual int GetSuvImage() = 0;
};

// A sphere volume of interest over a series.
class ISphereVoi {
 public:
  virtual ~ISphereVoi() = default;
  virtual void Setup(ISuvSequence* sequence, const S3dPoint& centre, double radius) = 0;
  struct SStatistics {
    double sum = 0;
    int count = 0;
    double minimum = 0, maximum = 0;
    S3dPoint maxPosition;
  };
  virtual bool GetStatistics(SStatistics& out) = 0;
  // The crossed images: series index and cross-section radius in millimetres.
  virtual std::vector<std::pair<int, double>> GetSlices() = 0;
};
// The sphere VOI the graphic uses for spheres (null: none; sphere volumes then give no result).
using SphereVoiFactory = ISphereVoi* (*)();
void SetSphereVoiFactory(SphereVoiFactory factory);

enum SuvUnitIndex : int {
  kSuvUnknown = 0, kSuvUptake = 1, kSuvBodyWeight = 2, kSuvBodySurface = 3, kSuvLeanBodyMass = 4
};
// "Unknown", "kBq/ml", "g/ml", "cm2/ml", "g/ml*" for 0 to 4.
std::wstring SuvUnitLabel(int unit);
// The label: "Non-ATT\n" unless attenuation corrected, "ROI" or "VOI", the unit, the mean,
// minimum and maximum to one decimal.
std::wstring FormatSUVText(bool attenuationCorrected, int unit, double mean, double minimum,
                           double maximum, bool roi);

class CSUVGraphic : public CFeedbackGraffityGraphic {
 public:
  explicit CSUVGraphic(int graffityId);

  // The study's SUV formula as a unit index: 1 to 4 as they are, anything else 0.
  static int UnitIndexOf(int formula);

  // Recomputes the record on the image at the series index: the diameter derived when 0, the
  // copies removed and made again, the unit, the label; the saved text and pending flag.
  void Recalculate(ISuvSequence* sequence, int image, bool redraw);
  // The label below right of the rectangle ((10, 30) view pixels off its corner), fitted into
  // the pane; false when it does not fit.
  bool PlaceLabel();

  // Recalculates on the view's current series and image, when the view has both.
  void UpdateThroughView(bool redraw = true);
  void UpdateTexts() override { UpdateThroughView(); }
  // A copy refuses; a measurement takes its copies off the other images first.
  void Delete() override;
  // The label's new place goes to every copy.
  void OnLabelMoved() override;
  bool AcceptsShapeDrag() override;
  // A copy draws white; a record flagged by a formula change is recomputed first.
  void Draw(plat::ui::Dc* dc) override;

  // The outline test in image pixels: part 3 for a circle, 0 a vertical and 1 a horizontal
  // edge of a square.
  bool OutlineContains(int x, int y, int& part, CSlice* slice);
  // The bounding rectangle widened by 5 pixels, x and y in image pixels.
  bool BoundsContain(int x, int y);
  // The same for a point in the graphic's own coordinates.
  bool ShapeContains(int x, int y) override;
  // Removes the copies from every listed image but the own one and empties the list.
  void RemoveCopies(ISuvSequence* sequence, int image);
  // Every copy's list becomes the other indexes followed by the current image's.
  void UpdateCopyLists(ISuvSequence* sequence);
  // Every copy takes this record's label position.
  void PropagateLabelPosition(ISuvSequence* sequence);

  const S3dPoint& GetMaxPosition() const { return m_maxPosition; }
  int GetGraffityId() const { return m_graffityId; }

 private:
  struct SResult {
    double mean = 0, minimum = 0, maximum = 0;
    bool valid = false;
  };
  using CopyList = std::vector<std::pair<int, double>>;
  void ComputeRoi(ISuvSequence* sequence, int image);
  void ComputeVoi(ISuvSequence* sequence, int image);
  void WalkSlices(double length, bool fullFirstWeight, bool forward, CopyList& copies,
                  SResult& result, ISuvSequence* sequence, int image, double& bestMax);
  void WalkSymmetric(double length, CopyList& copies, SResult& result, ISuvSequence* sequence,
                     int image);
  CGraffity& Record();
  ISuvView* View();

  int m_graffityId = 0;
  S3dPoint m_maxPosition;
};

// After a change of the study's SUV formula: every SUV record of the list is flagged for a
// recomputation at its next drawing and its saved label gets " ?".
void MarkSuvRecordsForRecalculation(GraffityList& list);
bool IsSuvRecord(const CGraffity& record);

// Sets the four extreme points and the bounding rectangle of a record around its centre.
void SetSuvExtent(CGraffity& record, double halfPixels);
