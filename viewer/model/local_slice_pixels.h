// The pixel work of the difference image of a local slice: the source widened to 16-bit
// signed samples, then the mask's samples subtracted with saturation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The samples of a frame as 16-bit signed values: 8-bit samples (unsigned or signed) are
// widened one by one; 16-bit samples (little-endian) are taken as they are. Empty for other
// sample sizes or a byte count that is no whole number of samples.
std::vector<std::int16_t> WidenToSigned16(const std::uint8_t* bytes, std::size_t size,
                                          int bytesPerSample, bool isSigned);

// source[i] - mask[i] clamped to -32768..32767; false (source unchanged) when the sizes differ.
bool SubtractSaturating(std::vector<std::int16_t>& source, const std::vector<std::int16_t>& mask);
