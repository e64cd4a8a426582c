// Which graphic visualizes a graffity record: the frozen 3D anchor for category 6 and its
// measurement for 7, the angle for shape 8, the ellipse for shape 3
// in variants 0, 2 and 6, the SUV graphic for shapes 2 and 3 in variant 3, the free-hand
// region for 9 to 11 (not editable in category 8), the cardio-thoracic ratio for 12, else a
// label graffity graphic with its default interactors.
#pragma once

#include "viewer/model/graffity.h"

class CGraphic;
class IGraffityVisualizer;

class IGraffityVisualizerFactory {
 public:
  virtual ~IGraffityVisualizerFactory() = default;
  // The visualizer of a new graphic for the record; null when it cannot be made.
  virtual IGraffityVisualizer* CreateVisualizer(const CGraffity& record) = 0;
};

class CGraffityVisualizerFactory : public IGraffityVisualizerFactory {
 public:
  IGraffityVisualizer* CreateVisualizer(const CGraffity& record) override;
};

// The process-wide factory (the program's own one unless replaced; null: none, and users of
// it create nothing).
IGraffityVisualizerFactory* GetGraffityVisualizerFactory();
void SetGraffityVisualizerFactory(IGraffityVisualizerFactory* factory);

// The graphic of a record through the process-wide factory; null without one.
CGraphic* CreateGraffityGraphic(const CGraffity& record);

// The measurement rows of the factory alone; null for records of label graffity graphics.
CGraphic* CreateMeasurementGraphic(const CGraffity& record);
