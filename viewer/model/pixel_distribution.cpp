/*
 * Keeps a histogram over a value range, adds others to it and derives a window from the counts.
 * Each object owns its bins, and copies are deep. The range is set from outside through low and
 * high, and has to be set before Merge, which does nothing while it is empty.
 */
#include "viewer/model/pixel_distribution.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "viewer/imaging/palette.h"

CPixelDistribution::CPixelDistribution() : m_counts(new std::int32_t[kBins]()) {}

CPixelDistribution::CPixelDistribution(const CPixelDistribution& other)
    : low(other.low), high(other.high), m_counts(new std::int32_t[kBins]) {
  std::copy(other.m_counts.get(), other.m_counts.get() + kBins, m_counts.get());
}

CPixelDistribution& CPixelDistribution::operator=(const CPixelDistribution& other) {
  low = other.low;
  high = other.high;
  std::copy(other.m_counts.get(), other.m_counts.get() + kBins, m_counts.get());
  return *this;
}

CPixelDistribution::~CPixelDistribution() = default;

void CPixelDistribution::Reset() {
  low = high = 0;
  std::fill(m_counts.get(), m_counts.get() + kBins, 0);
}

void CPixelDistribution::Merge(const CPixelDistribution& other) {
  if (!(high > low) || !(other.high > other.low)) return;
  for (int i = 0; i < kBins; ++i) {
    const std::int32_t c = other.m_counts[i];
    if (c == 0) continue;
    const double value = other.low + i * (other.high - other.low) / kBins;
    // With this range 0 to 2048 and the other 0 to 1024, bin 101 stands for value 101, gives 50.5
    // and lands in bin 51.
    const double target = std::round((value - low) * kBins / (high - low));
    // Values outside this range pile up in the end bins instead of being lost.
    const int bin = static_cast<int>(std::clamp(target, 0.0, kBins - 1.0));
    m_counts[bin] += c;
  }
}

SPalette CPixelDistribution::BuildPalette(SPalette& palette, const SPaletteTrim& parameters) const {
  palette = SPalette(0, 255);
  // Trimming works on a copy, so the stored counts stay unchanged.
  std::vector<std::int32_t> counts(m_counts.get(), m_counts.get() + kBins);
  TrimHistogramRange(palette, parameters, counts, 0, kBins - 1, kBins);
  // Converts the window from bin numbers to pixel values: with range 100 to 300, bin 256 becomes
  // 150.
  palette.SetWindow(low + (high - low) * palette.GetLow() / kBins,
                    low + (high - low) * palette.GetHigh() / kBins);
  palette.trim = parameters;
  return palette;
}
