// Points and regions of the compositor's coordinate systems.
#pragma once

#include <algorithm>
#include <cstdint>

struct zor_coords {
  std::int32_t y = 0;  // row
  std::int32_t x = 0;  // column
  zor_coords() = default;
  zor_coords(std::int32_t row, std::int32_t col) : y(row), x(col) {}
  bool operator==(const zor_coords& o) const { return y == o.y && x == o.x; }
  bool operator!=(const zor_coords& o) const { return !(*this == o); }
  zor_coords operator+(const zor_coords& o) const { return {y + o.y, x + o.x}; }
  zor_coords operator-(const zor_coords& o) const { return {y - o.y, x - o.x}; }
};

// A region: origin and size (height, width). Empty when either size is below 1.
struct zor_dims {
  zor_coords pos;
  zor_coords size;
  zor_dims() = default;
  zor_dims(std::int32_t y, std::int32_t x, std::int32_t h, std::int32_t w) : pos(y, x), size(h, w) {}

  bool is_empty() const { return size.y < 1 || size.x < 1; }
  std::int64_t area() const {
    return is_empty() ? 0 : static_cast<std::int64_t>(size.y) * size.x;
  }
  std::int32_t bottom() const { return pos.y + size.y; }  // one past the last row
  std::int32_t right() const { return pos.x + size.x; }   // one past the last column
  bool operator==(const zor_dims& o) const { return pos == o.pos && size == o.size; }
  bool operator!=(const zor_dims& o) const { return !(*this == o); }

  // The usual rectangle intersection; an empty result keeps size 0.
  zor_dims operator&(const zor_dims& o) const {
    zor_dims r;
    const std::int64_t y0 = std::max<std::int64_t>(pos.y, o.pos.y);
    const std::int64_t x0 = std::max<std::int64_t>(pos.x, o.pos.x);
    const std::int64_t y1 = std::min<std::int64_t>(static_cast<std::int64_t>(pos.y) + size.y,
                                                   static_cast<std::int64_t>(o.pos.y) + o.size.y);
    const std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(pos.x) + size.x,
                                                   static_cast<std::int64_t>(o.pos.x) + o.size.x);
    r.pos = {static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x0)};
    r.size = {static_cast<std::int32_t>(std::max<std::int64_t>(0, y1 - y0)),
              static_cast<std::int32_t>(std::max<std::int64_t>(0, x1 - x0))};
    if (r.size.y == 0 || r.size.x == 0) r.size = {0, 0};
    return r;
  }
  bool intersects(const zor_dims& o) const { return !(*this & o).is_empty(); }
  // The bounding region of both (an empty side gives the other).
  zor_dims bounding(const zor_dims& o) const {
    if (is_empty()) return o;
    if (o.is_empty()) return *this;
    const std::int32_t y0 = std::min(pos.y, o.pos.y), x0 = std::min(pos.x, o.pos.x);
    const std::int32_t y1 = std::max(bottom(), o.bottom()), x1 = std::max(right(), o.right());
    return {y0, x0, y1 - y0, x1 - x0};
  }
};
