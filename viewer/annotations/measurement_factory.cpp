/*
 * Turns a graffity record into the graphic that shows it, choosing by the three numbers of its
 * type. CreateGraffityGraphic asks the current process-wide factory, whose default tries the
 * measurement graphics first and falls back to a label.
 */
#include "viewer/annotations/measurement_factory.h"

#include <new>

#include "viewer/annotations/anchor_graphics.h"
#include "viewer/annotations/angle_graphic.h"
#include "viewer/annotations/ctr_graphic.h"
#include "viewer/annotations/ellipse_graphic.h"
#include "viewer/annotations/freehand_graphic.h"
#include "viewer/annotations/label_graffity_graphic.h"
#include "viewer/annotations/suv_graphic.h"

namespace {

CGraffityVisualizerFactory g_programFactory;
IGraffityVisualizerFactory* g_factory = &g_programFactory;

}  // namespace

CGraphic* CreateMeasurementGraphic(const CGraffity& record) {
  const int category = record.type[0], shape = record.type[1], variant = record.type[2];
  // The order of the tests matters: categories 6 and 7 win whatever the shape is.
  if (category == 6) return new (std::nothrow) CFrozen3dAnchorGraphic;
  if (category == 7) return new (std::nothrow) CFrozen3dAnchorMeasGraphic;
  if (shape == 8) return new (std::nothrow) CAngleGraffityGraphic(true);
  if (shape == 3 && (variant == 0 || variant == 2 || variant == 6))
    return new (std::nothrow) CEllipseGraffityGraphic(true);
  // Shape 3 in variant 3 gets here because the ellipse test above leaves that variant out.
  if ((shape == 2 || shape == 3) && variant == 3)
    return new (std::nothrow) CSUVGraphic(record.graffityId);
  if (shape >= 9 && shape <= 11) return new (std::nothrow) CFreehandROIGraffityGraphic(category != 8);
  if (shape == 12) return new (std::nothrow) CCTRGraffityGraphic(true);
  return nullptr;
}

IGraffityVisualizer* CGraffityVisualizerFactory::CreateVisualizer(const CGraffity& record) {
  CGraphic* g = CreateMeasurementGraphic(record);
  // A failed allocation also arrives here as null and is answered with a label.
  if (!g) {
    auto* label = new (std::nothrow) CLabelGraffityGraphic;
    if (!label) return nullptr;
    label->AddDefaultInteractors();
    return label;
  }
  return dynamic_cast<IGraffityVisualizer*>(g);
}

IGraffityVisualizerFactory* GetGraffityVisualizerFactory() { return g_factory; }
// Only the pointer is stored, so the factory must outlive its use.
void SetGraffityVisualizerFactory(IGraffityVisualizerFactory* factory) { g_factory = factory; }

CGraphic* CreateGraffityGraphic(const CGraffity& record) {
  IGraffityVisualizerFactory* factory = GetGraffityVisualizerFactory();
  if (!factory) return nullptr;
  // Casts from the visualizer interface back to the graphic; null stays null.
  return dynamic_cast<CGraphic*>(factory->CreateVisualizer(record));
}
