/*
 * Checks which graphic class the measurement factory makes for a record's three type numbers, and
 * how the process-wide factory behind CreateGraffityGraphic can be taken out and put back. In the
 * first test each table row becomes a record, the visualizer made from it is cast to a graphic,
 * and KindOf names its class for the comparison. The second test changes shared state, so it has
 * to restore the factory it found.
 */
#include "viewer/annotations/measurement_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "viewer/annotations/anchor_graphics.h"
#include "viewer/annotations/angle_graphic.h"
#include "viewer/annotations/ctr_graphic.h"
#include "viewer/annotations/ellipse_graphic.h"
#include "viewer/annotations/freehand_graphic.h"
#include "viewer/annotations/label_graffity_graphic.h"
#include "viewer/annotations/suv_graphic.h"

namespace {

enum Kind { kLabel, kAngle, kEllipse, kSuv, kFreehand, kCtr, kAnchor, kAnchorMeas };

// The first cast that succeeds decides, so a class derived from another one in this list must be
// tried before its base. kLabel is what remains: a graphic of an unlisted class is reported as a
// label too.
Kind KindOf(CGraphic* g) {
  if (dynamic_cast<CFrozen3dAnchorGraphic*>(g)) return kAnchor;
  if (dynamic_cast<CFrozen3dAnchorMeasGraphic*>(g)) return kAnchorMeas;
  if (dynamic_cast<CSUVGraphic*>(g)) return kSuv;
  if (dynamic_cast<CAngleGraffityGraphic*>(g)) return kAngle;
  if (dynamic_cast<CEllipseGraffityGraphic*>(g)) return kEllipse;
  if (dynamic_cast<CFreehandROIGraffityGraphic*>(g)) return kFreehand;
  if (dynamic_cast<CCTRGraffityGraphic*>(g)) return kCtr;
  return kLabel;
}

TEST(GraffityVisualizerFactory, RecordKindsToVisualizers) {
  struct Case {
    int category, shape, variant;
    Kind kind;
  };
  // Within category 1, shape 3, the variant decides: 3 gives SUV, 0 and 2 an ellipse, 1 a label.
  // Category 6 overrides this, so {6, 3, 3} is an anchor and not SUV.
  const Case cases[] = {
      {1, 3, 3, kSuv},      {1, 2, 3, kSuv},      {1, 3, 1, kLabel},   {1, 3, 0, kEllipse},
      {1, 3, 2, kEllipse},  {1, 8, 0, kAngle},    {1, 8, 3, kAngle},   {1, 9, 0, kFreehand},
      {1, 10, 1, kFreehand}, {8, 11, 0, kFreehand}, {1, 12, 0, kCtr},   {1, 1, 0, kLabel},
      {1, 2, 0, kLabel},    {1, 4, 3, kLabel},    {2, 7, 0, kLabel},   {6, 3, 3, kAnchor},
      {6, 1, 4, kAnchor},   {7, 8, 0, kAnchorMeas},
  };
  CGraffityVisualizerFactory factory;
  for (const Case& c : cases) {
    CGraffity record;
    record.type[0] = c.category;
    record.type[1] = c.shape;
    record.type[2] = c.variant;
    record.graffityId = 77;
    IGraffityVisualizer* v = factory.CreateVisualizer(record);
    ASSERT_NE(v, nullptr);
    // The caller owns what CreateVisualizer returns; it is freed through its CGraphic side.
    std::unique_ptr<CGraphic> g(dynamic_cast<CGraphic*>(v));
    ASSERT_NE(g, nullptr);
    const std::string name = std::to_string(c.category) + "," + std::to_string(c.shape) + "," +
                             std::to_string(c.variant);
    EXPECT_EQ(KindOf(g.get()), c.kind) << name;
    if (auto* suv = dynamic_cast<CSUVGraphic*>(g.get())) {
      EXPECT_EQ(suv->GetGraffityId(), 77);
    }
    // A free-hand region of category 8 and an anchor measurement take no input.
    EXPECT_EQ(g->GetDispatchInteractor() != nullptr, c.category != 8 && c.category != 7) << name;
  }
}

TEST(GraffityVisualizerFactory, TheProcessWideFactory) {
  CGraffity record;
  record.type[1] = 3;
  record.type[2] = 3;
  std::unique_ptr<CGraphic> made(CreateGraffityGraphic(record));
  EXPECT_NE(dynamic_cast<CSUVGraphic*>(made.get()), nullptr);
  // Kept for the last line: tests that run later in this process would otherwise get null from
  // CreateGraffityGraphic.
  IGraffityVisualizerFactory* program = GetGraffityVisualizerFactory();
  SetGraffityVisualizerFactory(nullptr);
  EXPECT_EQ(CreateGraffityGraphic(record), nullptr);
  SetGraffityVisualizerFactory(program);
}

}  // namespace
