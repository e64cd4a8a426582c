// Automatic window ranges from histograms: the first and last used values, and the trimmed
// range that ignores spikes and trims shares of the range and of the pixel count.
#pragma once

#include <cstdint>
#include <vector>

#include "viewer/foundation/imaging_helpers.h"

// The four trim shares: low range, high range, low count, high count.
using SPaletteTrim_parameters = SPaletteTrim;

// Bin i counts the value firstValue + i. The bounds become the first and last used values.
void SetPaletteRangeFromHistogram(CBasicPalette& palette, const std::int32_t* histogram,
                                  int firstValue, int binCount);
// Three 256-bin histograms (red, green, blue).
void SetPaletteRangeFromColorHistograms(CBasicPalette& palette, const std::int32_t* red,
                                        const std::int32_t* green, const std::int32_t* blue);

// Trims the histogram (cleared bins become 0) and sets the palette's bounds; false, palette
// unchanged, when the trims leave no range. first and last: the smallest and largest value the
// histogram can hold; binCount: the number of values.
bool TrimHistogramRange(CBasicPalette& palette, const SPaletteTrim_parameters& params,
                        std::vector<std::int32_t>& histogram, int first, int last, int binCount);
void TrimColorHistogramRange(CBasicPalette& palette, const SPaletteTrim_parameters& params,
                             std::vector<std::int32_t>& red, std::vector<std::int32_t>& green,
                             std::vector<std::int32_t>& blue);

// The slice's names for the same rules.
inline bool WindowFromHistogram(CBasicPalette& palette, const SPaletteTrim_parameters& params,
                                std::vector<std::int32_t>& histogram, int first, int last,
                                int binCount) {
  return TrimHistogramRange(palette, params, histogram, first, last, binCount);
}
inline void WindowFromColorHistograms(CBasicPalette& palette, const SPaletteTrim_parameters& params,
                                      std::vector<std::int32_t>& red,
                                      std::vector<std::int32_t>& green,
                                      std::vector<std::int32_t>& blue) {
  TrimColorHistogramRange(palette, params, red, green, blue);
}
inline void WindowFromHistogramRange(CBasicPalette& palette, const std::int32_t* histogram,
                                     int firstValue, int binCount) {
  SetPaletteRangeFromHistogram(palette, histogram, firstValue, binCount);
}
