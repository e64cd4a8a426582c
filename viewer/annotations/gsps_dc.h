// The drawing objects a measurement graphic writes into a presentation state, and the context
// that collects them with the graphic's bounds (the graphic layer and image reference are the
// context's).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "viewer/model/geometry.h"

struct SGspsObject {
  enum Kind : int {
    kLine,
    kDashedLine,
    kCrossedLine,
    kPolyline,
    kEllipse,
    kRectangle,
    kText,
    kPolygon,
    kCurve  // a curve through the points
  };
  Kind kind = kLine;
  // Points in view coordinates; an ellipse has its centre first.
  std::vector<S2dPoint> points;
  plat::ui::win::COLORREF color = 255;
  bool halo = false;
  // Ellipse: semi-axes and rotation (radians); crossed lines: the marker size.
  double a = 0, b = 0, angle = 0;
  std::wstring text;
};

class IPresentationStateContext {
 public:
  virtual ~IPresentationStateContext() = default;
  virtual plat::ui::Rect GetBounds() = 0;
  virtual void Add(const SGspsObject& object) = 0;
};

// A context that keeps the objects in order.
class CGspsRecorder : public IPresentationStateContext {
 public:
  explicit CGspsRecorder(const plat::ui::Rect& bounds) : m_bounds(bounds) {}
  plat::ui::Rect GetBounds() override { return m_bounds; }
  void Add(const SGspsObject& object) override { objects.push_back(object); }
  std::vector<SGspsObject> objects;

 private:
  plat::ui::Rect m_bounds;
};
