// The region-of-interest rectangle of the automatic grey-level editor over an image: its
// record lives with the editor's region provider; a drag of an edge or corner announces the
// new region as fractions of the image size.
#pragma once

#include "viewer/annotations/label_graffity_graphic.h"

// The editor's side (the region record, whether it is shown, the image size, the
// announcement of a changed region as the editor's region event).
class IRoiRegionProvider {
 public:
  virtual ~IRoiRegionProvider() = default;
  virtual CGraffity* GetRegionRecord() = 0;
  virtual bool IsRegionShown() = 0;
  virtual plat::ui::Size GetRegionImageSize() = 0;
  // Fractions top and bottom of the height, left and right of the width; kind 2: dragged.
  virtual void AnnounceRegion(double top, double bottom, double left, double right, int kind) = 0;
};

class CROIRectGraphic : public CLabelGraffityGraphic {
 public:
  explicit CROIRectGraphic(IRoiRegionProvider* provider);
  // The provider's record; without a provider an empty record that is never drawn.
  CGraffity* GetGraffity() override;
  void Draw(plat::ui::Dc* dc) override;
  // Lays the label out and, with a shown region, takes the normalised rectangle and its
  // fractions of the image.
  void UpdateRegion();
  const plat::ui::Rect& GetRegion() const { return m_region; }
  // Top, bottom (of the height), left, right (of the width).
  const double* GetFractions() const { return m_fractions; }
  IRoiRegionProvider* GetProvider() const { return m_provider; }

 private:
  IRoiRegionProvider* m_provider;
  CGraffity m_empty;
  plat::ui::Rect m_region{};
  double m_fractions[4] = {0, 0, 0, 0};
};
