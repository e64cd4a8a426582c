// The angle measurement: segments A (P0, P1) and B (P2, P3) and the angle of the sector that
// holds the label; in the ortho form two perpendiculars Q0-Q1 and Q2-Q3 from one point onto
// the lines, with their lengths. Dashed extensions join the segments to the crossing, dashed
// leaders join the labels to what they measure.
#pragma once

#include <array>

#include "viewer/annotations/measurement_graphic.h"

class CAngleGraffityGraphic : public CMeasurementGraphic {
 public:
  explicit CAngleGraffityGraphic(bool interactive);

  virtual void SetAngleMode(int mode);
  virtual int GetAngleMode() { return GetGraffity()->type[2]; }
  bool ContainsPoint(int x, int y) override { return PickPart(x, y) != 0; }
  bool BeginDrag(int x, int y) override;
  void MoveBy(double dx, double dy) override;
  virtual void ComputeOrthoGeometry();

  void Attach(IGraffityOwner* owner, int index) override;
  bool SaveToPresentationState(IPresentationStateContext* context) override;
  void UpdateTexts() override;
  bool PlaceDefaultText(bool convert) override;
  int GetHoverStyle() override { return 8; }
  void ShowContextMenu(plat::ui::Point screen) override;
  void OnDraw(plat::ui::Dc* dc) override;

  // The part under a point of view coordinates (0 none, 1-4 P0-P3, 5-8 Q0-Q3, 9 and 10 the
  // perpendiculars, 11-13 the labels, 14 and 15 the segments).
  int PickPart(int x, int y);

  using Quad = std::array<S2dPoint, 4>;
  // The record's points P0-P3 and Q0-Q3 (unset points as kUnsetCoordinate).
  static Quad Segments(const CGraffity& record);
  static Quad Perpendiculars(const CGraffity& record);
  // The segments' ends moved out to the image rectangle shrunk by 20 image pixels, as the
  // label's side asks (view coordinates).
  Quad ExtendArms(Quad points, const S2dPoint& text);
  // The arms of the sector that holds the label (view coordinates).
  Quad ComputeArms(const Quad& points, const S2dPoint& text);

 private:
  Quad OrientArms(Quad points, const S2dPoint& text);
  plat::ui::Point PlaceTextNear(const S2dPoint& anchor, const S2dPoint& offset);
  void ShowAuxLabels();
  // Drawing steps: the lines of a view-coordinate record in the current pen.
  void DrawLines(plat::ui::Dc* dc, const CGraffity& view, bool halo, int width);
  bool LeaderPath(int label, const S2dPoint& e, const S2dPoint& f, int choice,
                  plat::ui::Point out[3]);
  void TextLeaders(int label, const S2dPoint& a0, const S2dPoint& a1, const S2dPoint& b0,
                   const S2dPoint& b1, std::vector<std::array<plat::ui::Point, 3>>& out);
  void Leaders(const CGraffity& view, std::vector<std::array<plat::ui::Point, 3>>& out);
};
