// The graphic of a record, picked by its style and mode (the angle for style 8, the
// cardio-thoracic ratio for 12, the free-hand region for 9 to 11, the ellipse for style 3 in modes 0, 2, 3 and 6); null for records of other graphics.
#pragma once

#include "viewer/model/graffity.h"

class CGraphic;

CGraphic* CreateMeasurementGraphic(const CGraffity& record);
// The visualizer of any record: the graphic above, else a label graffity graphic with its
// default interactors.
CGraphic* CreateGraffityVisualizer(const CGraffity& record);
