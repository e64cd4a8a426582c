#include "viewer/model/threshold_region.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "viewer/model/image_envelope.h"

namespace {

// The state of one frame during the fill.
struct SRegionFrame {
  IRegionFrame* source = nullptr;
  int index = 0;
  int width = 0, height = 0;
  int sampledWidth = 0, sampledHeight = 0;
  bool prepared = false;
  bool usable = false;
  std::vector<std::int32_t> values;
  std::vector<std::uint8_t> seen;  // one bit per sample, row by row
  std::int32_t threshold = 0;
  std::int32_t highest = 0;
  int highestX = 0, highestY = 0;
  std::int64_t accepted = 0;

  bool Prepare(int f, std::int32_t regionThreshold) {
    if (prepared) return usable;
    prepared = true;
    width = source->GetWidth();
    height = source->GetHeight();
    sampledWidth = width * f;
    sampledHeight = height * f;
    threshold = regionThreshold;
    highest = regionThreshold;
    if (sampledWidth <= 0 || sampledHeight <= 0 ||
        !source->GetValueImage(sampledWidth, sampledHeight, values) ||
        values.size() < std::size_t(sampledWidth) * sampledHeight) {
      values.clear();
      return usable = false;
    }
    seen.assign((std::size_t(sampledWidth) * sampledHeight + 7) / 8, 0);
    return usable = true;
  }
  bool Seen(std::size_t i) const { return (seen[i >> 3] >> (i & 7)) & 1; }
  void Mark(std::size_t i) { seen[i >> 3] |= std::uint8_t(1u << (i & 7)); }
  void Clear(std::size_t i) { seen[i >> 3] &= std::uint8_t(~(1u << (i & 7))); }
  void Release() {
    values.clear();
    values.shrink_to_fit();
  }
};

struct SSample {
  int x, y, frame;
};

}  // namespace

bool CRegionGrowMeasurement::Compute(const std::vector<IRegionFrame*>& frames, int seedFrame,
                                     int seedX, int seedY, double thresholdValue) {
  const int f = std::max(1, samplingFactor);
  const int n = static_cast<int>(frames.size());
  if (seedFrame < 0 || seedFrame >= n || !frames[seedFrame]) return false;
  std::vector<SRegionFrame> state(n);
  for (int i = 0; i < n; ++i) {
    state[i].source = frames[i];
    state[i].index = i;
  }
  SRegionFrame& seed = state[seedFrame];
  const int w = seed.source->GetWidth(), h = seed.source->GetHeight();
  if (seedX < 0 || seedY < 0 || seedX >= w || seedY >= h) return false;
  const int sx = seedX * f, sy = seedY * f;
  // The region threshold: the seed's own value for 0.
  seed.Prepare(f, 0);
  if (thresholdValue == 0) {
    threshold = seed.usable ? seed.values[std::size_t(sy) * seed.sampledWidth + sx] : 0;
  } else {
    threshold = static_cast<std::int32_t>(thresholdValue);
  }
  seed.threshold = seed.highest = threshold;
  seed.highestX = sx;
  seed.highestY = sy;
  acceptedCount = 0;
  if (!seed.usable) return true;

  std::vector<SSample> frontier, next;
  auto accept = [this](SRegionFrame& fr, int x, int y, std::vector<SSample>& into) {
    const std::size_t i = std::size_t(y) * fr.sampledWidth + x;
    if (fr.Seen(i) || fr.values[i] < fr.threshold) return;
    fr.Mark(i);
    ++fr.accepted;
    ++acceptedCount;
    if (fr.values[i] > fr.highest) {
      fr.highest = fr.values[i];
      fr.highestX = x;
      fr.highestY = y;
    }
    into.push_back({x, y, fr.index});
  };
  accept(seed, sx, sy, frontier);
  while (!frontier.empty()) {
    next.clear();
    for (const SSample& s : frontier) {
      SRegionFrame& fr = state[s.frame];
      if (s.x > 0) accept(fr, s.x - 1, s.y, next);
      if (s.x + 1 < fr.sampledWidth) accept(fr, s.x + 1, s.y, next);
      if (s.y > 0) accept(fr, s.x, s.y - 1, next);
      if (s.y + 1 < fr.sampledHeight) accept(fr, s.x, s.y + 1, next);
      for (int d : {-1, 1}) {
        const int k = s.frame + d;
        if (k < 0 || k >= n || !state[k].source) continue;
        SRegionFrame& other = state[k];
        if (!other.Prepare(f, threshold)) continue;
        if (s.x < other.sampledWidth && s.y < other.sampledHeight) accept(other, s.x, s.y, next);
      }
    }
    std::swap(frontier, next);
  }
  // The value images are not needed for the outlines.
  for (SRegionFrame& fr : state) fr.Release();
  if (acceptedCount == 0) return true;

  // Outlines: four-connected components of each prepared frame's mask.
  outlines.clear();
  std::vector<SRegionPoint> component, stack;
  for (SRegionFrame& fr : state) {
    if (!fr.usable || fr.accepted == 0) continue;
    for (int x = 0; x < fr.sampledWidth; ++x)
      for (int y = 0; y < fr.sampledHeight; ++y) {
        std::size_t i = std::size_t(y) * fr.sampledWidth + x;
        if (!fr.Seen(i)) continue;
        component.clear();
        stack.assign(1, {x, y});
        fr.Clear(i);
        while (!stack.empty()) {
          const SRegionPoint p = stack.back();
          stack.pop_back();
          component.push_back(p);
          const SRegionPoint around[4] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
          for (const SRegionPoint& q : around) {
            if (q.x < 0 || q.y < 0 || q.x >= fr.sampledWidth || q.y >= fr.sampledHeight) continue;
            const std::size_t j = std::size_t(q.y) * fr.sampledWidth + q.x;
            if (!fr.Seen(j)) continue;
            fr.Clear(j);
            stack.push_back(q);
          }
        }
        std::sort(component.begin(), component.end(), [](const SRegionPoint& a, const SRegionPoint& b) {
          return a.y != b.y ? a.y < b.y : a.x < b.x;
        });
        // Row ends: firsts from the last row up, then lasts from the first row down.
        std::vector<std::pair<SRegionPoint, SRegionPoint>> rows;
        for (std::size_t k = 0; k < component.size(); ++k) {
          if (k == 0 || component[k].y != component[k - 1].y)
            rows.push_back({component[k], component[k]});
          else
            rows.back().second = component[k];
        }
        SOutline outline;
        outline.frame = fr.index;
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) outline.points.push_back(it->first);
        for (const auto& row : rows) outline.points.push_back(row.second);
        if (outline.points.size() >= 11) outlines.push_back(std::move(outline));
      }
    fr.seen.clear();
    fr.seen.shrink_to_fit();
  }

  const double s = seed.source->GetPixelSpacing();
  const double t = frameSpacing != 0 ? frameSpacing : s;
  volume = double(acceptedCount) * s * s * t / (double(f) * f);

  // Diameter: the largest distance between points of different outlines, in whole millimetres.
  double best = 0;
  for (std::size_t a = 0; a < outlines.size(); ++a)
    for (std::size_t b = a + 1; b < outlines.size(); ++b) {
      const double za = std::trunc(outlines[a].frame * t), zb = std::trunc(outlines[b].frame * t);
      for (const SRegionPoint& p : outlines[a].points) {
        const double px = std::trunc(p.x * s / f), py = std::trunc(p.y * s / f);
        for (const SRegionPoint& q : outlines[b].points) {
          const double dx = px - std::trunc(q.x * s / f), dy = py - std::trunc(q.y * s / f);
          const double dz = za - zb;
          best = std::max(best, dx * dx + dy * dy + dz * dz);
        }
      }
    }
  diameter = outlines.size() < 2 ? 0 : std::sqrt(best);
  peakExcess = seed.highest - threshold;
  peakX = seed.highestX / f;
  peakY = seed.highestY / f;
  return true;
}
