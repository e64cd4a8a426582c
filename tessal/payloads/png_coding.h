// Frames of any depth stored losslessly as 8-bit PNG streams.
//
// A frame is width x height samples of `bits` bits (1..32) in `planes` planes, tightly packed,
// samples of more than 8 bits in two bytes, low byte first; its size is
// width x ((bits + 7) / 8) x height. With b = (bits + 7) / 8 bytes per sample:
//   b 1: greyscale of bit depth 8 / planes, one frame row per PNG row;
//   b 2: greyscale 8-bit, 2 x height rows: the low bytes of every row, then the high bytes;
//   b 3, 1 plane: RGB 8-bit; b 3, 3 planes: greyscale 8-bit, the planes one after another;
//   anything else is refused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Writes one PNG stream at the file's position. False for a refused layout or a libpng error.
bool WritePng(std::uint32_t width, std::uint32_t height, int bits, int planes,
              const std::uint8_t* data, std::FILE* out);

// Reads one PNG stream from the file's position into `data` (expectedSize bytes). The stream
// is accepted only when its colour type, bit depth and size are the ones the layout of
// bytesPerSample and planes writes (not interlaced) and expectedSize equals its byte count;
// otherwise false and nothing is written. Decoding is serialised process-wide.
bool ReadPng(int bytesPerSample, int planes, std::size_t expectedSize, std::uint8_t* data,
             std::FILE* in);

// Writes the uncompressed frame in the input file as one PNG file. When both paths are equal
// ignoring case, ".png" is appended to the output path. False when the input cannot be read
// whole, the output cannot be created, or the PNG cannot be written completely.
bool ConvertRawFileToPng(const std::wstring& inputPath, const std::wstring& outputPath,
                         std::uint32_t width, std::uint32_t height, int bits, int planes);
