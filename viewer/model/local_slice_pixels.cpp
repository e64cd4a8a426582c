/*
 * Brings raw frame bytes to one signed 16-bit sample type and subtracts one such array from
 * another in place, sample by sample.
 */
#include "viewer/model/local_slice_pixels.h"

#include <algorithm>

std::vector<std::int16_t> WidenToSigned16(const std::uint8_t* bytes, std::size_t size,
                                          int bytesPerSample, bool isSigned) {
  std::vector<std::int16_t> out;
  if (!bytes || (bytesPerSample != 1 && bytesPerSample != 2) ||
      size % static_cast<std::size_t>(bytesPerSample) != 0)
    return out;
  if (bytesPerSample == 1) {
    out.resize(size);
    for (std::size_t i = 0; i < size; ++i)
      out[i] = isSigned ? static_cast<std::int16_t>(static_cast<std::int8_t>(bytes[i]))
                        : static_cast<std::int16_t>(bytes[i]);
    return out;
  }
  out.resize(size / 2);
  // Bytes are joined low first whatever the host's byte order: 0x34, 0x12 gives 0x1234.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  return out;
}

bool SubtractSaturating(std::vector<std::int16_t>& source, const std::vector<std::int16_t>& mask) {
  if (source.size() != mask.size()) return false;
  for (std::size_t i = 0; i < source.size(); ++i) {
    // The difference is taken in int, where it cannot overflow: -30000 less 10000 is -40000,
    // stored as -32768.
    const int d = static_cast<int>(source[i]) - static_cast<int>(mask[i]);
    source[i] = static_cast<std::int16_t>(std::clamp(d, -32768, 32767));
  }
  return true;
}
