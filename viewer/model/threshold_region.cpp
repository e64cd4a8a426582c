/*
 * Grows a region breadth first from a seed sample through neighbouring samples and frames, then
 * derives outlines, volume, diameter and the seed frame's peak from it. Each frame's values are
 * fetched when the growth first reaches it and dropped once the growth ends. The fill sets bits in
 * a mask per frame and the outline pass clears them again, so the outlines must come after the
 * fill and can be traced only once. The diameter is measured between the finished outlines.
 */
#include "viewer/model/threshold_region.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "viewer/model/image_envelope.h"

namespace {

// The state of one frame during the fill.
struct SRegionFrame {
  IRegionFrame* source = nullptr;
  int index = 0;
  int width = 0, height = 0;
  int sampledWidth = 0, sampledHeight = 0;
  // Set on the first attempt even when it fails, so a frame that can't deliver its values is asked
  // only once.
  bool prepared = false;
  bool usable = false;
  std::vector<std::int32_t> values;
  std::vector<std::uint8_t> seen;  // one bit per sample, row by row
  std::int32_t threshold = 0;
  std::int32_t highest = 0;
  int highestX = 0, highestY = 0;
  std::int64_t accepted = 0;
  int minX = 0, minY = 0, maxX = -1, maxY = -1;  // of the accepted samples

  // Fetches the frame's values at f samples per pixel in each direction and sets up an empty mask.
  // Later calls just repeat the first answer and ignore their arguments.
  bool Prepare(int f, std::int32_t regionThreshold) {
    if (prepared) return usable;
    prepared = true;
    width = source->GetWidth();
    height = source->GetHeight();
    sampledWidth = width * f;
    sampledHeight = height * f;
    threshold = regionThreshold;
    highest = regionThreshold;
    // An empty frame, a refused request or fewer values than samples makes the frame unusable, so
    // later indexing into values stays in range.
    if (sampledWidth <= 0 || sampledHeight <= 0 ||
        !source->GetValueImage(sampledWidth, sampledHeight, values) ||
        values.size() < std::size_t(sampledWidth) * sampledHeight) {
      values.clear();
      return usable = false;
    }
    // Rounded up to whole bytes: 10 samples need 2.
    seen.assign((std::size_t(sampledWidth) * sampledHeight + 7) / 8, 0);
    return usable = true;
  }
  // Sample 13 is bit 5 of byte 1.
  bool Seen(std::size_t i) const { return (seen[i >> 3] >> (i & 7)) & 1; }
  void Mark(std::size_t i) { seen[i >> 3] |= std::uint8_t(1u << (i & 7)); }
  void Clear(std::size_t i) { seen[i >> 3] &= std::uint8_t(~(1u << (i & 7))); }
  void Release() {
    values.clear();
    // clear() alone keeps the capacity; this asks for the memory to be given back.
    values.shrink_to_fit();
  }
};

struct SSample {
  int x, y, frame;
};

}  // namespace

// The bounds checks come before the members are touched, so a false answer leaves the earlier
// results as they were.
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
  // A pixel's first sample stands for it: pixel 10 at factor 3 is sample 30, and dividing by f at
  // the end gives 10 back.
  const int sx = seedX * f, sy = seedY * f;
  // The region threshold: the seed's own value for 0.
  seed.Prepare(f, 0);
  if (thresholdValue == 0) {
    threshold = seed.usable ? seed.values[std::size_t(sy) * seed.sampledWidth + sx] : 0;
  } else {
    // The fraction is cut off, so 41.9 becomes 41. A value such as 0.5 becomes a threshold of 0
    // and does not mean the seed's own value.
    threshold = static_cast<std::int32_t>(thresholdValue);
  }
  seed.threshold = seed.highest = threshold;
  seed.highestX = sx;
  seed.highestY = sy;
  acceptedCount = 0;
  if (!seed.usable) return true;

  // The samples accepted in the last round and those being collected for the next one.
  std::vector<SSample> frontier, next;
  // Takes a sample in if it is new and reaches the threshold, equality included. Marking it at
  // once means it enters a list only once, however many neighbours lead to it.
  auto accept = [this](SRegionFrame& fr, int x, int y, std::vector<SSample>& into) {
    const std::size_t i = std::size_t(y) * fr.sampledWidth + x;
    if (fr.Seen(i) || fr.values[i] < fr.threshold) return;
    fr.Mark(i);
    if (fr.accepted == 0) {
      fr.minX = fr.maxX = x;
      fr.minY = fr.maxY = y;
    } else {
      fr.minX = std::min(fr.minX, x), fr.maxX = std::max(fr.maxX, x);
      fr.minY = std::min(fr.minY, y), fr.maxY = std::max(fr.maxY, y);
    }
    ++fr.accepted;
    ++acceptedCount;
    // Only a strictly higher value moves the peak, so among equal values the first one reached
    // keeps it.
    if (fr.values[i] > fr.highest) {
      fr.highest = fr.values[i];
      fr.highestX = x;
      fr.highestY = y;
    }
    into.push_back({x, y, fr.index});
  };
  // The seed must pass the test too: below the threshold it is refused, nothing grows, and the
  // earlier outlines, volume and diameter stay.
  accept(seed, sx, sy, frontier);
  while (!frontier.empty()) {
    next.clear();
    for (const SSample& s : frontier) {
      SRegionFrame& fr = state[s.frame];
      if (s.x > 0) accept(fr, s.x - 1, s.y, next);
      if (s.x + 1 < fr.sampledWidth) accept(fr, s.x + 1, s.y, next);
      if (s.y > 0) accept(fr, s.x, s.y - 1, next);
      if (s.y + 1 < fr.sampledHeight) accept(fr, s.x, s.y + 1, next);
      // The frames before and after are entered at the same sample coordinates; their spacing and
      // position are not compared.
      for (int d : {-1, 1}) {
        const int k = s.frame + d;
        // A null frame is a gap the region can't grow across.
        if (k < 0 || k >= n || !state[k].source) continue;
        SRegionFrame& other = state[k];
        if (!other.Prepare(f, threshold)) continue;
        // Frames may differ in size, so the position must exist in the neighbour before it is
        // indexed.
        if (s.x < other.sampledWidth && s.y < other.sampledHeight) accept(other, s.x, s.y, next);
      }
    }
    std::swap(frontier, next);
  }
  // The value images are not needed for the outlines.
  for (SRegionFrame& fr : state) fr.Release();
  if (acceptedCount == 0) return true;

  // Outlines: four-connected components of each prepared frame's mask, in the order a scan
  // column by column (x outer, y inner) meets them: a component is met at its smallest x,
  // and there at its smallest y.
  outlines.clear();
  std::vector<SRegionPoint> component, stack;
  std::vector<int> rowFirst, rowLast;
  struct SFound {
    SRegionPoint key;
    SOutline outline;
  };
  std::vector<SFound> found;
  for (SRegionFrame& fr : state) {
    if (!fr.usable || fr.accepted == 0) continue;
    found.clear();
    // Only the box around the accepted samples is scanned. It goes row by row, so the components
    // are found in another order and are sorted by key afterwards.
    for (int y = fr.minY; y <= fr.maxY; ++y)
      for (int x = fr.minX; x <= fr.maxX; ++x) {
        const std::size_t i = std::size_t(y) * fr.sampledWidth + x;
        if (!fr.Seen(i)) continue;
        component.clear();
        stack.assign(1, {x, y});
        fr.Clear(i);
        SRegionPoint key{x, y};
        while (!stack.empty()) {
          const SRegionPoint p = stack.back();
          stack.pop_back();
          component.push_back(p);
          if (p.x < key.x || (p.x == key.x && p.y < key.y)) key = p;
          const SRegionPoint around[4] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
          for (const SRegionPoint& q : around) {
            if (q.x < 0 || q.y < 0 || q.x >= fr.sampledWidth || q.y >= fr.sampledHeight) continue;
            const std::size_t j = std::size_t(q.y) * fr.sampledWidth + q.x;
            if (!fr.Seen(j)) continue;
            // Cleared when pushed, not when popped, so a sample can't be put on the stack twice
            // and the scan won't start the same component again.
            fr.Clear(j);
            stack.push_back(q);
          }
        }
        // Row ends: the first and last sample of each row (a four-connected component covers
        // every row between its first and last).
        int top = component[0].y, bottom = component[0].y;
        for (const SRegionPoint& p : component) {
          top = std::min(top, p.y);
          bottom = std::max(bottom, p.y);
        }
        // The extreme start values let the first sample of a row set both of its ends.
        rowFirst.assign(std::size_t(bottom - top + 1), std::numeric_limits<int>::max());
        rowLast.assign(std::size_t(bottom - top + 1), std::numeric_limits<int>::min());
        for (const SRegionPoint& p : component) {
          int& a = rowFirst[std::size_t(p.y - top)];
          int& b = rowLast[std::size_t(p.y - top)];
          a = std::min(a, p.x);
          b = std::max(b, p.x);
        }
        std::vector<std::pair<SRegionPoint, SRegionPoint>> rows;
        for (int r = top; r <= bottom; ++r) {
          const std::size_t k = std::size_t(r - top);
          if (rowFirst[k] <= rowLast[k]) rows.push_back({{rowFirst[k], r}, {rowLast[k], r}});
        }
        SOutline outline;
        outline.frame = fr.index;
        // Left ends from the bottom up, then right ends from the top down, form one ring. Holes
        // and notches inside a row are bridged, and a row with one sample gives the same point
        // twice.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) outline.points.push_back(it->first);
        for (const auto& row : rows) outline.points.push_back(row.second);
        // Each row gives two points, so 11 means at least 6 rows. A component of 5 rows gives 10
        // and gets no outline, though its samples still count in the volume.
        if (outline.points.size() >= 11) found.push_back({key, std::move(outline)});
      }
    std::sort(found.begin(), found.end(), [](const SFound& a, const SFound& b) {
      return a.key.x != b.key.x ? a.key.x < b.key.x : a.key.y < b.key.y;
    });
    for (SFound& o : found) outlines.push_back(std::move(o.outline));
    fr.seen.clear();
    fr.seen.shrink_to_fit();
  }

  const double s = seed.source->GetPixelSpacing();
  // Without a frame spacing, the seed frame's pixel spacing stands in for it.
  const double t = frameSpacing != 0 ? frameSpacing : s;
  // A sample covers (s / f) squared times t: 800 samples with s 0.5, t 2 and f 2 make 100.
  volume = double(acceptedCount) * s * s * t / (double(f) * f);

  // Diameter: the largest distance between points of different outlines, in whole
  // millimetres. Pairs of outlines go in the order of the bound their boxes give, and stop
  // once no pair left can beat the best distance.
  struct SMillimetres {
    std::vector<double> x, y;
    double z = 0;
    double box[4] = {0, 0, 0, 0};  // x and y ranges
  };
  std::vector<SMillimetres> mm(outlines.size());
  for (std::size_t a = 0; a < outlines.size(); ++a) {
    SMillimetres& o = mm[a];
    o.z = std::trunc(outlines[a].frame * t);
    for (const SRegionPoint& p : outlines[a].points) {
      // Sample 25 at spacing 0.5 and factor 2 lies at 6.25, which is cut to 6.
      o.x.push_back(std::trunc(p.x * s / f));
      o.y.push_back(std::trunc(p.y * s / f));
    }
    // Taking the element is valid because a kept outline has at least 11 points.
    o.box[0] = *std::min_element(o.x.begin(), o.x.end());
    o.box[1] = *std::max_element(o.x.begin(), o.x.end());
    o.box[2] = *std::min_element(o.y.begin(), o.y.end());
    o.box[3] = *std::max_element(o.y.begin(), o.y.end());
  }
  struct SPair {
    double bound;
    std::size_t a, b;
  };
  std::vector<SPair> pairs;
  for (std::size_t a = 0; a < mm.size(); ++a)
    for (std::size_t b = a + 1; b < mm.size(); ++b) {
      // The greatest x distance two boxes allow: ranges 0..10 and 4..20 give max(10 - 4, 20 - 0) =
      // 20.
      const double dx = std::max(mm[a].box[1] - mm[b].box[0], mm[b].box[1] - mm[a].box[0]);
      const double dy = std::max(mm[a].box[3] - mm[b].box[2], mm[b].box[3] - mm[a].box[2]);
      const double dz = mm[a].z - mm[b].z;
      pairs.push_back({dx * dx + dy * dy + dz * dz, a, b});
    }
  std::sort(pairs.begin(), pairs.end(), [](const SPair& p, const SPair& q) { return p.bound > q.bound; });
  double best = 0;
  for (const SPair& pair : pairs) {
    // Bounds are squared like best and sorted downwards, so the first one that can't beat it rules
    // out the rest.
    if (pair.bound <= best) break;
    const SMillimetres& A = mm[pair.a];
    const SMillimetres& B = mm[pair.b];
    const double dz2 = (A.z - B.z) * (A.z - B.z);
    for (std::size_t i = 0; i < A.x.size(); ++i)
      for (std::size_t j = 0; j < B.x.size(); ++j) {
        const double dx = A.x[i] - B.x[j], dy = A.y[i] - B.y[j];
        best = std::max(best, dx * dx + dy * dy + dz2);
      }
  }
  // Distances within a single outline are not measured, so one outline alone gives 0.
  diameter = outlines.size() < 2 ? 0 : std::sqrt(best);
  // The peak comes from the seed frame only, even if another frame holds a higher value; it is 0
  // when nothing there exceeds the threshold.
  peakExcess = seed.highest - threshold;
  peakX = seed.highestX / f;
  peakY = seed.highestY / f;
  return true;
}
