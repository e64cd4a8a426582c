// The threshold region measurement: from a seed on one frame, the six-connected region of the
// samples that reach a threshold across the frames, with its volume, its largest diameter,
// the seed frame's peak and per-frame outlines.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class IRegionFrame;

struct SRegionPoint {
  int x = 0;
  int y = 0;
  bool operator==(const SRegionPoint&) const = default;
};

class CRegionGrowMeasurement {
 public:
  struct SOutline {
    std::vector<SRegionPoint> points;
    int frame = 0;
  };

  // The caller sets the sampling factor and the frame spacing first. False for a frame index
  // outside the frames or a seed outside the seed frame; else true (also when nothing grew,
  // which leaves the earlier results).
  bool Compute(const std::vector<IRegionFrame*>& frames, int seedFrame, int seedX, int seedY,
               double threshold);

  std::vector<SOutline> outlines;
  double volume = 0;
  double diameter = 0;
  std::int32_t threshold = 0;
  std::int32_t samplingFactor = 1;
  std::int32_t peakExcess = 0;
  std::int32_t peakX = 0;
  std::int32_t peakY = 0;
  double frameSpacing = 0;
  // The number of samples the last fill accepted.
  std::int64_t acceptedCount = 0;
};
