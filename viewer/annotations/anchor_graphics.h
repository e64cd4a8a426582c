// The frozen 3D anchors of an image: an anchor record (category 6) shows its marker, the dotted
// circle of its diameter (variant 4) and its label; an anchor measurement (category 7) the line
// between its two anchors. Drawn by the anchor drawing helpers of the 3D views.
#pragma once

#include "platform/ui/types.h"
#include "viewer/annotations/label_graffity_graphic.h"
#include "viewer/model/geometry.h"

// What the helpers draw for an anchor and for an anchor measurement, in view pixels.
struct SAnchorDrawing {
  S2dPoint point;
  plat::ui::win::COLORREF colour = 0;
  bool highlighted = false;
  plat::ui::Rect label;
  bool hasDiameter = false;
  double diameter = 0;
};
struct SAnchorMeasurementDrawing {
  S2dPoint from, to;
  plat::ui::win::COLORREF colour = 0;
  plat::ui::Rect label;
};

// The anchor drawing helpers (the 3D views install theirs; null: anchors draw only labels).
class IAnchorDrawingHelpers {
 public:
  virtual ~IAnchorDrawingHelpers() = default;
  // The marker, the diameter circle and the label's leader line.
  virtual void DrawAnchor(plat::ui::Dc* dc, const SAnchorDrawing& anchor) = 0;
  // The line between the anchors with its label link.
  virtual void DrawAnchorMeasurement(plat::ui::Dc* dc, const SAnchorMeasurementDrawing& m) = 0;
};
void SetAnchorDrawingHelpers(IAnchorDrawingHelpers* helpers);
IAnchorDrawingHelpers* GetAnchorDrawingHelpers();

class CFrozen3dAnchorGraphic : public CLabelGraffityGraphic {
 public:
  CFrozen3dAnchorGraphic();
  void Draw(plat::ui::Dc* dc) override;
  // Within 10 pixels of the anchor point (view pixels, the parent's coordinates).
  bool NearAnchor(int x, int y) const;
  // Removes the anchor and every anchor measurement that refers to it.
  void Delete() override;
  const S2dPoint& GetAnchorPoint() const { return m_anchorPoint; }

 private:
  S2dPoint m_anchorPoint;
};

class CFrozen3dAnchorMeasGraphic : public CLabelGraffityGraphic {
 public:
  CFrozen3dAnchorMeasGraphic() = default;
  void Draw(plat::ui::Dc* dc) override;
  // Removes only its own record.
  void Delete() override { CLabelGraffityGraphic::Delete(); }

 private:
  S2dPoint m_from, m_to;
};
