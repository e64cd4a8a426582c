// The elliptical region over an image: "Elliptical Region", the obstetric circumferences with
// their gestational age, the elliptical label and the elliptical shutter. Axis points A, B
// (first axis) and C, D (second axis) are the record's double points.
#pragma once

#include "viewer/annotations/measurement_graphic.h"

class CEllipseGraffityGraphic : public CMeasurementGraphic {
 public:
  // Parts: 1 to 4 the handles of A, B, C, D, 5 the label, 6 the whole ellipse.
  enum Part : int { kNone = 0, kHandleA = 1, kHandleD = 4, kLabel = 5, kWhole = 6 };

  explicit CEllipseGraffityGraphic(bool interactive);

  // The axis points, centre, semi-axes and the rotation of B - A (radians, image rows from
  // the top, so that the first axis runs from A to B on the screen).
  struct SGeometry {
    S2dPoint a, b, c, d, centre;
    double semiA = 0, semiB = 0, rotation = 0;
    bool valid = false;
  };
  static SGeometry GeometryOf(const CGraffity& record);
  static void SetAxisPoints(CGraffity& record, const S2dPoint& a, const S2dPoint& b,
                            const S2dPoint& c, const S2dPoint& d);

  void SetGraffity(const CGraffity& record) override;
  bool SaveToPresentationState(IPresentationStateContext* context) override;
  void UpdateTexts() override;
  bool PlaceDefaultText(bool convert) override;

  bool ContainsPoint(int x, int y) override { return PickForHover(x, y); }
  bool BeginDrag(int x, int y) override;
  void MoveBy(double dx, double dy) override;
  int GetHoverStyle() override { return 3; }
  bool AcceptsHover(const CGraffity& record) override { return record.type[0] != 9; }
  void AnnounceDrag() override;
  void ShowContextMenu(plat::ui::Point screen) override;

  int PickPart(int x, int y);
  bool PickLabel(int x, int y);
  bool PickHandle(int x, int y) { const int p = PickPart(x, y); return p >= 1 && p <= 4; }
  bool PickForHover(int x, int y);
  bool IsPicked(int x, int y);
  // The point (view coordinates) lies in the inner ellipse; sets the inside mark and part 6.
  bool IsInsideInner(int x, int y);
  bool IsInside() const { return m_inside; }
  void SetInside(bool on) { m_inside = on; }
  // An image point in the ellipse's own frame, each coordinate rounded half away from zero.
  S2dPoint ToEllipseFrame(const S2dPoint& p);
  // The view point lies strictly inside the ellipse of semi-axes a, b (image pixels).
  bool IsInsideEllipse(plat::ui::Point view, double a, double b);
  void ComputeInnerPoints();
  bool CanMoveCircle(double dx, double dy);
  // Top, bottom, right and left axis points, image pixels.
  bool CanPlace(const S2dPoint& top, const S2dPoint& bottom, const S2dPoint& right,
                const S2dPoint& left);
  // A resize step: the dragged handle (0 to 3) to an image point; the opposite end fixed
  // when `keepOpposite` (middle button), else the centre. False when refused.
  bool ResizeTo(int handle, const S2dPoint& image, bool keepOpposite);
  void RefreshStaleMark();
  plat::ui::Point HandlePosition(int i) const { return m_handles[i]; }
  bool IsCircle();

  void OnDraw(plat::ui::Dc* dc) override;

 private:
  struct SPen;
  // Draws one ellipse of a view-coordinate record; false when an axis is too long.
  bool DrawOne(plat::ui::Dc* dc, const CGraffity& view, bool outlined, bool handles,
               bool updateHandles);
  void DrawLeader(plat::ui::Dc* dc, const CGraffity& view, int width);
  bool LeaderPoints(const CGraffity& view, plat::ui::Point out[3]);

  plat::ui::Point m_handles[4];
  S2dPoint m_inner[4];
  bool m_inside = false;
};
