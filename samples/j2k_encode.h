// Lossless JPEG 2000 (reversible 5/3) code-stream encoding of one grey frame.
#pragma once

#include <cstdint>
#include <vector>

namespace samples {

// Encodes rows x columns samples (16-bit, signed or not) into a raw J2K code stream (no JP2
// box). Throws Error.
std::vector<uint8_t> EncodeJ2kLossless(const int16_t* samples, int rows, int columns,
                                       bool isSigned);

}  // namespace samples
