/*
 * Derives a palette's lower and upper bound from grey or colour histograms. The plain functions
 * scan inward from both ends for used bins. The trimming ones first measure the used range, then
 * cut a share of that range and a share of the pixel count from each end, low end first. They
 * clear the bins they cut in the caller's histogram, so it must be a copy if the full counts are
 * still needed.
 */
#include "viewer/imaging/palette.h"

#include <algorithm>

void SetPaletteRangeFromHistogram(CBasicPalette& palette, const std::int32_t* histogram,
                                  int firstValue, int binCount) {
  int lowest = 1000000;
  int highest = -1000000;
  // An empty histogram leaves stop at binCount, so the second scan does not run and the bounds
  // come out inverted, with the lower far above the upper.
  int stop = binCount;
  for (int i = 0; i < binCount; ++i) {
    if (histogram[i] > 0) {
      lowest = highest = i;
      stop = i;
      break;
    }
  }
  // Going down only to stop is enough, because the first used bin already stands as highest. With
  // bins 3 and 7 used and firstValue -10, the bounds become -7 and -3.
  for (int i = binCount - 1; i > stop; --i) {
    if (histogram[i] > 0) {
      highest = i;
      break;
    }
  }
  palette.SetLowerBound(static_cast<double>(firstValue) + lowest);
  palette.SetUpperBound(static_cast<double>(firstValue) + highest);
}

void SetPaletteRangeFromColorHistograms(CBasicPalette& palette, const std::int32_t* red,
                                        const std::int32_t* green, const std::int32_t* blue) {
  const std::int32_t* channels[3] = {red, green, blue};
  int lowest[3] = {256, 256, 256};
  int highest[3] = {-1, -1, -1};
  int stop = 256;
  // The scan ends at the first level used by any channel. Only that channel's entry is set; the
  // others keep 256, so the minimum below picks the right one.
  for (int level = 0; level < 256 && stop == 256; ++level) {
    for (int c = 0; c < 3; ++c) {
      if (channels[c][level] > 0) {
        lowest[c] = level;
        stop = level;
        break;
      }
    }
  }
  if (stop < 254) {
    bool found = false;
    for (int level = 254; level > stop && !found; --level) {
      for (int c = 0; c < 3; ++c) {
        if (channels[c][level] > 0) {
          highest[c] = level;
          found = true;
          break;
        }
      }
    }
  }
  palette.SetLowerBound(std::min({lowest[0], lowest[1], lowest[2]}));
  palette.SetUpperBound(std::max({highest[0], highest[1], highest[2]}));
}

namespace {

// Bins of a histogram addressed by value; values outside it read 0 and are not written.
struct SBins {
  std::vector<std::int32_t>& h;
  int first;
  int count;

  std::int64_t Get(long long v) const {
    const long long i = v - first;
    return i >= 0 && i < count ? h[static_cast<std::size_t>(i)] : 0;
  }
  void Clear(long long v) {
    const long long i = v - first;
    if (i >= 0 && i < count) h[static_cast<std::size_t>(i)] = 0;
  }
};

}  // namespace

bool TrimHistogramRange(CBasicPalette& palette, const SPaletteTrim_parameters& params,
                        std::vector<std::int32_t>& histogram, int first, int last, int binCount) {
  // The bin count is limited to the vector's real size, so a binCount that is too large cannot
  // lead to reads past its end.
  SBins bins{histogram, first, std::max(0, std::min(binCount, static_cast<int>(histogram.size())))};
  std::int64_t total = 0;
  int occupied = 0;
  long long lo = 1000000;
  long long hi = -1000000;
  for (int i = 0; i < bins.count; ++i) {
    if (histogram[i] == 0) continue;
    total += histogram[i];
    ++occupied;
    lo = std::min<long long>(lo, static_cast<long long>(first) + i);
    hi = std::max<long long>(hi, static_cast<long long>(first) + i);
  }
  // With fewer than 64 used bins nothing is trimmed or cleared: the window is the full used range.
  // An empty histogram leaves the palette as it was and still returns true.
  if (occupied < 64) {
    if (occupied > 0) {
      palette.SetLowerBound(static_cast<double>(lo));
      palette.SetUpperBound(static_cast<double>(hi));
    }
    return true;
  }

  // Spikes: bins above a sixth of all pixels.
  const std::int64_t limit = total / 6;
  std::int64_t kept = 0;
  bool spikes = false;
  for (int i = 0; i < bins.count; ++i) {
    if (histogram[i] > limit) {
      histogram[i] = 0;
      spikes = true;
    } else {
      kept += histogram[i];
    }
  }
  // Removing spikes may have emptied the ends, so both move inward to the next used bin before the
  // shares of the range are taken.
  if (spikes && lo < hi) {
    while (lo < hi && bins.Get(lo) == 0) ++lo;
    while (hi > lo && bins.Get(hi) == 0) --hi;
  }

  const long long range = hi - lo;
  // Both range cuts come from the same untrimmed range. With lo 100, hi 1100 and shares of 0.05
  // and 0.1, low becomes 150 and cut is 100.
  long long low = lo + static_cast<long long>(params.values[0] * static_cast<double>(range));
  const long long cut = static_cast<long long>(params.values[1] * static_cast<double>(range));

  for (long long v = first; v < low; ++v) {
    kept -= bins.Get(v);
    bins.Clear(v);
  }

  // The low count share is taken from the pixels left after spikes and the range cut. With a
  // target of 10 and bins of 4, 5 and 6, the sums are 4, 9 and 15: the first two bins are cleared,
  // the third keeps its count, and low ends one past it.
  std::int64_t target = static_cast<std::int64_t>(params.values[2] * static_cast<double>(kept));
  std::int64_t sum = 0;
  long long v = low;
  while (v <= last) {
    if (sum >= target) break;
    sum += bins.Get(v);
    if (sum < target) bins.Clear(v);
    ++v;
  }
  if (target > 0) low = v;

  if (!spikes) {
    // A crowded low end is looked for only when no spike was removed. The first hundredth of the
    // range goes if it alone holds more than the spike limit; a range under 100 gives step 0 and
    // skips this.
    const long long step = (hi - low) / 100;
    if (step >= 1) {
      std::int64_t plateau = 0;
      for (long long k = low; k < low + step; ++k) plateau += bins.Get(k);
      if (plateau > limit) {
        for (long long k = low; k < low + step; ++k) bins.Clear(k);
        kept -= plateau;
        low += step;
      }
    }
  }

  hi -= cut;
  // When the cuts cross, the window becomes one value wide and the high end is not trimmed
  // further.
  if (low > hi) {
    low = hi - 1;
  } else {
    if (hi <= last) {
      for (long long k = hi; k <= last; ++k) {
        kept -= bins.Get(k);
        bins.Clear(k);
      }
    }
    target = static_cast<std::int64_t>(params.values[3] * static_cast<double>(kept));
    sum = 0;
    while (hi >= first) {
      // Stopping at low + 1 keeps the count trim from closing the window.
      if (sum >= target || hi <= low + 1) break;
      sum += bins.Get(hi);
      if (sum < target) bins.Clear(hi);
      --hi;
    }
  }
  // Only equal ends arrive here, since crossed ones were set one apart. The bins cleared so far
  // stay cleared.
  if (low >= hi) return false;
  palette.SetLowerBound(static_cast<double>(low));
  palette.SetUpperBound(static_cast<double>(hi));
  return true;
}

void TrimColorHistogramRange(CBasicPalette& palette, const SPaletteTrim_parameters& params,
                             std::vector<std::int32_t>& red, std::vector<std::int32_t>& green,
                             std::vector<std::int32_t>& blue) {
  std::vector<std::int32_t>* channels[3] = {&red, &green, &blue};
  // The caller's vectors are themselves resized to 256 levels, so the fixed loops below can index
  // them without checks.
  for (auto* c : channels) c->resize(256, 0);
  int occupied[3] = {0, 0, 0};
  std::int64_t total[3] = {0, 0, 0};
  int smallest[3] = {256, 256, 256};
  int largest[3] = {-1, -1, -1};
  for (int c = 0; c < 3; ++c) {
    for (int level = 0; level < 256; ++level) {
      const std::int32_t n = (*channels[c])[level];
      if (n == 0) continue;
      ++occupied[c];
      total[c] += n;
      smallest[c] = std::min(smallest[c], level);
      largest[c] = std::max(largest[c], level);
    }
  }
  if (occupied[0] + occupied[1] + occupied[2] == 0) return;
  // If every channel uses fewer than 16 levels, the window is the joint used range and the
  // histograms stay untouched.
  if (occupied[0] < 16 && occupied[1] < 16 && occupied[2] < 16) {
    palette.SetLowerBound(std::min({smallest[0], smallest[1], smallest[2]}));
    palette.SetUpperBound(std::max({largest[0], largest[1], largest[2]}));
    return;
  }
  double lowBound = 256;
  double highBound = -1;
  for (int c = 0; c < 3; ++c) {
    // An unused channel has no range to take part with.
    if (occupied[c] == 0) continue;
    std::vector<std::int32_t>& h = *channels[c];
    const int span = largest[c] - smallest[c];
    // With levels 20 to 220 used and a share of 0.1, low becomes 40 and levels 0 to 39 are
    // cleared.
    int low = smallest[c] + static_cast<int>(params.values[0] * span);
    std::int64_t kept = total[c];
    for (int level = 0; level < low && level < 256; ++level) {
      kept -= h[level];
      h[level] = 0;
    }
    const std::int64_t lowTarget = static_cast<std::int64_t>(params.values[2] * kept);
    std::int64_t sum = 0;
    int v = std::max(low, 0);
    while (v <= 255 && sum < lowTarget) {
      sum += h[v];
      if (sum < lowTarget) h[v] = 0;
      ++v;
    }
    if (lowTarget > 0) low = std::min(v, 255);
    int high = largest[c] - static_cast<int>(params.values[1] * span);
    if (high < low) {
      low = high - 1;
    } else {
      for (int level = std::max(high, 0); level <= 255; ++level) {
        kept -= h[level];
        h[level] = 0;
      }
      const std::int64_t highTarget = static_cast<std::int64_t>(params.values[3] * kept);
      sum = 0;
      while (high >= 0 && sum < highTarget && high > low + 1) {
        sum += h[high];
        if (sum < highTarget) h[high] = 0;
        --high;
      }
    }
    // The window is the union of the channels' trimmed ranges, so the widest channel on each side
    // decides.
    lowBound = std::min<double>(lowBound, low);
    highBound = std::max<double>(highBound, high);
  }
  palette.SetLowerBound(lowBound);
  palette.SetUpperBound(highBound);
}
