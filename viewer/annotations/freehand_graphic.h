// The free-hand region: a closed outline through control points (a contour spline, or
// straight segments in mode 5) with its statistics, or on ultrasound its area and perimeter;
// control points are added, moved (merging close neighbours) and deleted.
#pragma once

#include <vector>

#include "viewer/annotations/measurement_graphic.h"

class CFreehandROIGraffityGraphic : public CMeasurementGraphic {
 public:
  // Parts: 1 the outline, 2 the label.
  explicit CFreehandROIGraffityGraphic(bool interactive);

  struct SSample {
    int x = 0, y = 0;
    double t = 0;
  };

  void SetCalculatingText();
  void SetGraffity(const CGraffity& record) override;
  // A record of at least three control points is closed when attached.
  void Attach(IGraffityOwner* owner, int index) override;
  void UpdateTexts() override;
  bool PlaceDefaultText(bool convert) override;
  bool SaveToPresentationState(IPresentationStateContext* context) override;
  bool ContainsPoint(int x, int y) override { return PickPart(x, y) != 0; }
  bool BeginDrag(int x, int y) override;
  void MoveBy(double dx, double dy) override;
  int GetHoverStyle() override { return GetGraffity()->type[1]; }
  bool AcceptsHover(const CGraffity& record) override { return record.type[0] == 1; }
  void ShowContextMenu(plat::ui::Point screen) override;
  void OnDraw(plat::ui::Dc* dc) override;

  int PickPart(int x, int y);
  // The index of the first control point within 10 view pixels; -1 for none.
  int ControlPointAt(int x, int y) const;
  const std::vector<SSample>& Samples() const { return m_samples; }
  const std::vector<plat::ui::Point>& ViewControlPoints() const { return m_viewPoints; }
  bool PointsEditable() const { return m_pointsEditable; }

  // The point edits of the interactors (view coordinates).
  bool BeginAddPoint(int x, int y);
  void MoveAddedPoint(int x, int y);
  void EndPointEdit(bool close);
  bool BeginMovePoint(int index);
  void MovePointTo(int x, int y);
  bool DeletePoint(int index);
  // The contour resampled one image pixel apart, through the closing segment.
  static CContourSpline Resample(const CContourSpline& contour);

 private:
  plat::ui::Point KeepInPane(double x, double y);
  void DrawOutline(plat::ui::Dc* dc, const CGraffity& record, bool shadow, int width);

  bool m_pointsEditable = true;
  bool m_handlesShown = true;
  bool m_labelShown = true;
  int m_editIndex = -1;
  std::vector<plat::ui::Point> m_viewPoints;
  std::vector<SSample> m_samples;
};
