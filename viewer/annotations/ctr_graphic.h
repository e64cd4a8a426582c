// The cardio-thoracic ratio: four parallel lines Pi-Qi, outer lines 0 and 3 (the chest) and
// inner lines 1 and 2 (the heart), one label with both diameters and their ratio. Lines move
// sideways in their order, rotate handles tilt all four together.
#pragma once

#include "viewer/annotations/measurement_graphic.h"

class CCTRGraffityGraphic : public CMeasurementGraphic {
 public:
  // Parts: 1-4 line 0-3, 5 and 6 the first and second handle of a line, 7 the label.
  explicit CCTRGraffityGraphic(bool interactive);

  virtual bool SetTextAnchor(int x, int y);
  bool ContainsPoint(int x, int y) override;
  bool BeginDrag(int x, int y) override;
  void MoveBy(double dx, double dy) override;

  void UpdateTexts() override;
  bool PlaceDefaultText(bool) override { return true; }
  bool SaveToPresentationState(IPresentationStateContext* context) override;
  int GetHoverStyle() override { return 12; }
  bool InvalidatesOnEveryHover() override { return true; }
  bool DeleteNeedsEditing() override { return true; }
  void AnnounceDrag() override;
  void ShowContextMenu(plat::ui::Point screen) override;
  void OnDraw(plat::ui::Dc* dc) override;

  int PickPart(int x, int y);
  bool IsRotated() const { return m_rotated; }
  int GetHoveredPart() const { return m_hovered; }
  plat::ui::Point Handle(int line, int which) const { return m_handles[line][which]; }
  // Line i from P to Q (image coordinates; Q the record's double point).
  static S2dPoint P(const CGraffity& r, int i);
  static S2dPoint Q(const CGraffity& r, int i);
  // Every end slides along line 0's slope onto the rectangle; vertical and horizontal lines
  // are clamped without the slope.
  static void ClampToPane(double left, double top, double right, double bottom, CGraffity& r);
  bool CanMoveLine(int line, double dx, double dy);
  void TiltLines(double tx, double ty);

 private:
  void ComputeHandles(const CGraffity& view);
  void ResetHandles();
  void DrawLines(plat::ui::Dc* dc, const CGraffity& view, bool halo, int width);
  void DrawHandles(plat::ui::Dc* dc);
  int HandleLine();

  int m_hovered = 0;
  bool m_rotated = false;
  bool m_firstHandle = false;
  plat::ui::Point m_lastHover;
  plat::ui::Point m_press;
  plat::ui::Point m_handles[4][2];
};
