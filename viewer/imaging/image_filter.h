// What a frame asks of an image filter when it applies one to its pixels. The filter classes
// (kernels, smoothing, sharpening, the start-up sharpening) implement it beside their
// `CFilterModel` base.
#pragma once

#include <cstdint>

#include "platform/ui/types.h"

class IImageFilter {
 public:
  virtual ~IImageFilter() = default;
  // True for the start-up sharpening filter.
  virtual bool IsStartupSharpening() const { return false; }
  // Filters the pixels in place: rowBytes a row, size.cx x size.cy pixels.
  virtual void Apply(std::uint8_t* data, int rowBytes, const plat::ui::Size& size) = 0;
};
