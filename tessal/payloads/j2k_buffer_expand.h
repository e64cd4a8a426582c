// Expansion of a raw JPEG 2000 code-stream held in memory into an image in memory.
//
// Image layouts, rows top to bottom without padding: one component of (P + 7) / 8 bytes per
// sample (low byte first; unsigned components unsigned, signed ones two's complement), or three
// components of equal size as interleaved 8-bit R, G, B. Any other component count is refused.
// The output buffer is the caller's (allocated with new[], freed with delete[]); one already
// there with another size is freed and replaced. Sizes are computed in 64 bits: an image that
// does not fit a 32-bit size is an error.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// Expands `byteCount` bytes at `data`. On failure the kit's error text goes to *outMessage
// (when given; it is emptied first) and to the debugger output, and the result is false.
// A truncated code-stream decodes as far as its data goes.
bool ExpandJ2kBuffer(const std::uint8_t* data, std::uint32_t byteCount, std::uint8_t** outData,
                     std::uint32_t* outSize, std::wstring* outMessage);

// The expansion driven by an argument list: "-i" and "-o" with empty names select the memory
// input and the memory output, "-quiet" is accepted. Kit errors are written to `errors`
// (lines of 80 columns), warnings to `warnings` (79); any error ends the expansion with false.
bool RunExpander(int argc, const char* const argv[], std::ostream& errors, std::ostream& warnings,
                 const std::uint8_t* data, std::uint32_t byteCount, std::uint8_t** outData,
                 std::uint32_t* outSize);
