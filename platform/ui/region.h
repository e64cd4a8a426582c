// A set of pixels made of rectangles: the value type behind update regions, clip regions and
// region objects. Coordinates are integers; rectangles are half-open.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/types.h"

namespace plat::ui {

class Rgn {
 public:
  Rgn();
  explicit Rgn(const Rect& rect);
  Rgn(const Rgn& other);
  Rgn(Rgn&& other) noexcept;
  Rgn& operator=(const Rgn& other);
  Rgn& operator=(Rgn&& other) noexcept;
  ~Rgn();

  bool IsEmpty() const;
  Rect Box() const;  // all zero when empty
  std::vector<Rect> Rects() const;
  bool Contains(Point p) const;
  bool Overlaps(const Rect& rect) const;
  // NULLREGION, SIMPLEREGION or COMPLEXREGION.
  int Kind() const;

  void Clear();
  void Unite(const Rect& rect);
  void Unite(const Rgn& other);
  void Subtract(const Rect& rect);
  void Subtract(const Rgn& other);
  void Intersect(const Rect& rect);
  void Intersect(const Rgn& other);
  void Xor(const Rgn& other);
  void Offset(int dx, int dy);

  friend bool operator==(const Rgn& a, const Rgn& b);

  // For the drawing code: the underlying object (a QRegion).
  const void* Native() const { return impl_.get(); }
  void* Native() { return impl_.get(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat::ui
