// A 1024-bin histogram of pixel values over a value range, merged across the images of a series
// and turned into an automatic window.
#pragma once

#include <cstdint>
#include <memory>

#include "viewer/model/palette.h"

class CPixelDistribution {
 public:
  static constexpr int kBins = 1024;

  // Range 0 to 0, all counts 0.
  CPixelDistribution();
  CPixelDistribution(const CPixelDistribution& other);
  CPixelDistribution& operator=(const CPixelDistribution& other);
  virtual ~CPixelDistribution();

  void Reset();
  // Adds the other's counts into the bins of this range that hold their values (rounded,
  // clamped to the end bins); nothing when either range is empty. The range stays.
  void Merge(const CPixelDistribution& other);
  // The automatic window of the counts, as pixel values, in a palette of range 0 to 255 that
  // keeps the four parameters.
  SPalette BuildPalette(SPalette& palette, const SPaletteTrim& parameters) const;

  std::int32_t* Counts() { return m_counts.get(); }
  const std::int32_t* Counts() const { return m_counts.get(); }

  // Bin i covers low + i × (high − low) ÷ 1024 up to the next bin.
  double low = 0;
  double high = 0;

 private:
  std::unique_ptr<std::int32_t[]> m_counts;
};
