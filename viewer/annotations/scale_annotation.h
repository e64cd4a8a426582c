// The ruler annotation: a 10 cm scale at the image's calibrated size with a tick every 5 mm,
// turned and mirrored by the cell it sits in.
#pragma once

#include "viewer/annotations/annotation_graphic.h"

inline constexpr int kSizeScaleField = 58;

class CScaleAnnotationGraphic : public CAnnotationGraphic {
 public:
  static constexpr int kMargin = 4;
  static constexpr double kTickCount = 21;

  CScaleAnnotationGraphic(CAnnotation* item, CAnnotationDataProvider* provider,
                          int positionFlags);

  void OnDraw(plat::ui::Dc* dc) override;
  // The preferred size, taken as bounds at the current position.
  plat::ui::Size ComputeSize() override;
  void PaintSelectionFrame(plat::ui::Dc* dc) override;
  virtual void DrawRuler(plat::ui::Dc* dc, const plat::ui::Rect& rect, double pixelsPerCm,
                         int minor, int major);
  // The ruler's length in image pixels (width 0 for a vertical ruler, height 0 otherwise).
  plat::ui::Size RulerLength() const;
  bool IsVertical() const { return m_vertical; }
  bool IsMirrored() const { return m_mirrored; }

 private:
  void UpdatePlacement();
  double PixelsPerMmX();
  double PixelsPerMmY();
  double DisplayScale();
  double SecondSpacing() const;

  bool m_vertical = false;
  bool m_mirrored = false;
};
