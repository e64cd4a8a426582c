// JPEG 2000 code-stream decoding (DCMTK's free toolkit has no JPEG 2000 codec).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

// Decodes one frame into `out`: samples little-endian, components interleaved. False when the
// stream does not decode or does not have the expected size and component count.
bool DecodeJ2k(const uint8_t* data, size_t size, int rows, int columns, int samplesPerPixel,
               int bytesPerSample, std::string& out);

}  // namespace standin
