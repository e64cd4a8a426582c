#include "viewer/annotations/measurement_factory.h"

#include "viewer/annotations/angle_graphic.h"
#include "viewer/annotations/ctr_graphic.h"
#include "viewer/annotations/ellipse_graphic.h"
#include "viewer/annotations/freehand_graphic.h"
#include "viewer/annotations/label_graffity_graphic.h"

CGraphic* CreateMeasurementGraphic(const CGraffity& record) {
  const int style = record.type[1], mode = record.type[2];
  if (style == 8) return new CAngleGraffityGraphic(true);
  if (style == 12) return new CCTRGraffityGraphic(true);
  if (style >= 9 && style <= 11) return new CFreehandROIGraffityGraphic(true);
  if (style == 3 && (mode == 0 || mode == 2 || mode == 3 || mode == 6))
    return new CEllipseGraffityGraphic(true);
  return nullptr;
}

CGraphic* CreateGraffityVisualizer(const CGraffity& record) {
  if (CGraphic* g = CreateMeasurementGraphic(record)) return g;
  auto* label = new CLabelGraffityGraphic;
  label->AddDefaultInteractors();
  return label;
}
