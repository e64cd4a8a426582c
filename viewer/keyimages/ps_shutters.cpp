// Display shutters: the image's shutter graphics to the shutter attributes and back. Circle
// centres and polygon vertices are row before column, as the standard defines them.
#include <cmath>

#include "platform/base/text.h"
#include "viewer/keyimages/presentation_state.h"
#include "viewer/keyimages/presentation_state_module.h"

namespace {

// The largest finite double, one of two values that mark a point as not set.
constexpr double kUnsetLarge = 1.7976931348623157e+308;

// Both coordinates must hold the same marker. A point with just one marked coordinate counts as
// set.
bool IsUnset(double x, double y) {
  return (x == kUnsetLarge && y == kUnsetLarge) ||
         (x == kUndefinedCoordinate2 && y == kUndefinedCoordinate2);
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3, where a plain cast would give 2 and -2.
int RoundAway(double v) { return static_cast<int>(v > 0 ? v + 0.5 : v - 0.5); }

int Trunc(double v) { return static_cast<int>(v); }

CGraffity NewShutter(int shape, int style) {
  CGraffity g;
  g.type[0] = 9;
  g.type[1] = shape;
  g.type[2] = style;
  return g;
}

// The precise values are four x, y pairs in the order StoreShutters reads them: left end, right
// end, upper end, lower end.
void SetEllipse(CGraffity& g, int left, int upper, int right, int lower, const double p[8]) {
  g.points[0] = left;
  g.points[1] = upper;
  g.points[2] = right;
  g.points[3] = lower;
  for (int i = 0; i < 8; ++i) g.precise[i] = p[i];
}

}  // namespace

// Rebuilds the shutter from the graphics whose first type number is 9 and returns how many were
// stored. Graphics it cannot express are skipped without being counted.
int StoreShutters(SShutterModule& shutter, const GraffityList& graphics) {
  // Everything is emptied first, because shapes and vertices are appended below and would
  // otherwise pile up on those of an earlier call.
  for (IDicomProperty* p : shutter.Properties()) p->SetNull(true);
  shutter.shutterShape.Get().clear();
  shutter.polygonVertices.Get().clear();
  int count = 0;
  bool ellipse = false, circle = false;
  for (const CGraffity& g : graphics) {
    if (g.type[0] != 9) continue;
    if (g.type[1] == 3) {
      int x[4], y[4];
      for (int i = 0; i < 4; ++i) {
        const double px = g.precise[2 * i], py = g.precise[2 * i + 1];
        // An unset point becomes the largest int, since casting its huge double to int would be
        // undefined.
        x[i] = IsUnset(px, py) ? 2147483647 : RoundAway(px);
        y[i] = IsUnset(px, py) ? 2147483647 : RoundAway(py);
      }
      // The first two points must lie on one row and the last two in one column. A tilted ellipse
      // is skipped, as edges or a radius cannot describe it.
      if (y[0] != y[1] || x[2] != x[3]) continue;
      const int w = x[1] - x[0];
      // Width against height decides the shape. Ends at x 10 and 90 with y 20 and 60 give 80
      // against 40, an ellipse; y 20 and 100 would give 80 twice, a circle.
      if (y[3] - y[2] != w) {
        if (ellipse) continue;
        shutter.leftVerticalEdge.Set(x[0]);
        shutter.rightVerticalEdge.Set(x[1]);
        shutter.upperHorizontalEdge.Set(y[2]);
        shutter.lowerHorizontalEdge.Set(y[3]);
        shutter.shutterShape.Append(L"RECTANGULAR");
        // The ellipse is stored as a rectangle of its edges. This creator and the marker are what
        // LoadShutters needs to turn it back into an ellipse.
        shutter.privateCreator.Set(L"Tarvix_QB4400");
        shutter.ellipticalMarker.Set(L"ELLIPTICAL");
        ellipse = true;
        ++count;
      } else {
        if (circle) continue;
        shutter.shutterShape.Append(L"CIRCULAR");
        shutter.circleRadius.Set(w * 0.5);
        // Row comes first: x from 10 to 91 and y from 20 to 101 give radius 40.5 and centre {60.5,
        // 50.5}.
        shutter.circleCenter.Set(FPoint{(y[3] + y[2]) * 0.5, (x[1] + x[0]) * 0.5});
        circle = true;
        ++count;
      }
    } else if (g.type[1] == 2) {
      if (ellipse) continue;
      // The two corners may come in either order, so the smaller value becomes the left or upper
      // edge.
      shutter.leftVerticalEdge.Set(std::min(g.points[0], g.points[2]));
      shutter.rightVerticalEdge.Set(std::max(g.points[0], g.points[2]));
      shutter.upperHorizontalEdge.Set(std::min(g.points[1], g.points[3]));
      shutter.lowerHorizontalEdge.Set(std::max(g.points[1], g.points[3]));
      shutter.shutterShape.Append(L"RECTANGULAR");
      ++count;
    } else if (g.type[1] == 11 && g.spline.GetCount() >= 3) {
      shutter.shutterShape.Append(L"POLYGONAL");
      auto vertices = shutter.polygonVertices.Get();
      for (int i = 0; i < g.spline.GetCount(); ++i) {
        const S2dPoint p = g.spline.GetPoint(i);
        // The point x 30, y 70 is stored as {70, 30}.
        vertices.push_back(FPoint{p.y, p.x});
      }
      shutter.polygonVertices.Set(vertices);
      ++count;
    }
  }
  // Every shutter carries its presentation value.
  if (count > 0) shutter.presentationValue.Set({0});
  return count;
}

// Builds each shape once, then appends a copy of it to the graphics of every image the state
// references.
void LoadShutters(SPresentationStateModule& module, CGraffityImageRelation& container) {
  SShutterModule& s = module.shutter;
  if (s.shutterShape.IsNull()) return;
  std::vector<CGraffity> built;
  for (const std::wstring& shape : s.shutterShape.Value()) {
    if (shape.empty()) continue;
    if (shape == L"RECTANGULAR") {
      const int l = s.leftVerticalEdge.Value(), r = s.rightVerticalEdge.Value();
      const int u = s.upperHorizontalEdge.Value(), d = s.lowerHorizontalEdge.Value();
      const int left = std::min(l, r), right = std::max(l, r);
      const int upper = std::min(u, d), lower = std::max(u, d);
      // The creator is compared without regard to case, the marker exactly. If either differs, the
      // edges are read as a plain rectangle.
      if (plat::EqualNoCase(s.privateCreator.Value(), L"Tarvix_QB4400") &&
          s.ellipticalMarker.Value() == L"ELLIPTICAL") {
        CGraffity g = NewShutter(3, 0);
        // The centre is a whole number but the half extents are not: edges 10 and 91 give cx 50
        // and hx 40.5, and the extra half below brings the right end back to 91.
        const int cx = (left + right) / 2, cy = (upper + lower) / 2;
        const double hx = (right - left) * 0.5, hy = (lower - upper) * 0.5;
        const double p[8] = {static_cast<double>(Trunc(cx - hx - 0.5)), static_cast<double>(cy),
                             static_cast<double>(Trunc(cx + hx + 0.5)), static_cast<double>(cy),
                             static_cast<double>(cx), static_cast<double>(Trunc(cy - hy - 0.5)),
                             static_cast<double>(cx), static_cast<double>(Trunc(cy + hy + 0.5))};
        SetEllipse(g, left, upper, right, lower, p);
        built.push_back(g);
      } else {
        CGraffity g = NewShutter(2, 0);
        g.points[0] = left;
        g.points[1] = upper;
        g.points[2] = right;
        g.points[3] = lower;
        built.push_back(g);
      }
    } else if (shape == L"POLYGONAL") {
      std::vector<FPoint> v = s.polygonVertices.Value();
      // Fewer than three vertices enclose no area, so no graphic is built.
      if (v.size() <= 2) continue;
      CGraffity g = NewShutter(11, 5);
      bool closed = false;
      if (v.front() == v.back()) {
        // A last vertex equal to the first only says that the outline is closed. It is dropped and
        // the spline's closed flag says so instead: A, B, C, A becomes three points.
        v.pop_back();
        closed = true;
      }
      for (const FPoint& p : v) g.spline.InsertPoint(g.spline.GetCount(), S2dPoint(p.y, p.x));
      g.spline.SetClosed(closed);
      built.push_back(g);
    } else if (shape == L"CIRCULAR") {
      const FPoint c = s.circleCenter.Value();
      // The stored centre is row before column, so its y is the image x.
      const double cx = c.y, cy = c.x, r = s.circleRadius.Value();
      CGraffity g = NewShutter(3, 0);
      // Centre {60.5, 50.5} with radius 40.5 gives the ends (10,60), (91,60), (50,20) and
      // (50,101).
      const double p[8] = {static_cast<double>(Trunc(cx - r)), static_cast<double>(Trunc(cy)),
                           static_cast<double>(Trunc(cx + r)), static_cast<double>(Trunc(cy)),
                           static_cast<double>(Trunc(cx)), static_cast<double>(Trunc(cy - r)),
                           static_cast<double>(Trunc(cx)), static_cast<double>(Trunc(cy + r))};
      SetEllipse(g, Trunc(cx - r), Trunc(cy - r), Trunc(cx + r), Trunc(cy + r), p);
      built.push_back(g);
    }
  }
  std::vector<std::wstring> keys;
  module.referencedSeries.GetKeys(keys);
  for (const auto& key : keys) {
    SReferencedSeriesModule* series = module.referencedSeries.FindItem(key);
    if (!series) continue;
    std::vector<std::wstring> images;
    series->referencedImageSequence.GetKeys(images);
    for (const auto& image : images) {
      // The shapes go behind graphics the image already has; nothing is replaced.
      GraffityList& list = container.GetList(SGraffityKey::Image(key, image));
      for (const CGraffity& g : built) list.push_back(g);
    }
  }
}
