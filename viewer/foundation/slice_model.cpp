/*
 * Derives the masks, sign bits and value ranges of a pixel format from its sample size, bit count
 * and sign, and stores them in the working or the stored half of a pixel record. It also gives a
 * layer's byte size.
 */
#include "viewer/foundation/slice_model.h"

#include "viewer/core/mapped_memory.h"

namespace {

struct SFormat {
  std::int32_t mask = 0;
  std::int32_t valueCount = 1;
  std::int32_t signBit = 0;
  std::int32_t signExtension = 0;
  std::int32_t minValue = 0;
  std::int32_t maxValue = 0;
};

SFormat DescribeFormat(int bytes, int bitCount, bool unsignedPixels) {
  SFormat f;
  // Counts outside 1 to 16 keep the defaults, mask 0 and value count 1.
  if (bitCount <= 0 || bitCount > 16) return f;
  const std::int32_t all = bytes >= 2 ? 0xFFFF : 0xFF;
  f.mask = (1 << bitCount) - 1;
  f.valueCount = 1 << bitCount;
  if (unsignedPixels) {
    f.maxValue = f.mask;
  } else {
    // Signed 12-bit samples in 2 bytes give sign bit 0x800, extension 0xF000 and the range -2048
    // to 2047.
    f.signBit = 1 << (bitCount - 1);
    f.signExtension = all & ~f.mask;
    f.minValue = -f.signBit;
    f.maxValue = f.signBit - 1;
  }
  return f;
}

}  // namespace

void SSlicePixelInfo::SetWorkingFormat(int bytes, int bitCount, bool unsignedPixels) {
  const SFormat f = DescribeFormat(bytes, bitCount, unsignedPixels);
  bytesPerSample = bytes;
  bits = bitCount;
  bitsCopy = bitCount;
  isUnsigned = unsignedPixels ? 1 : 0;
  mask = f.mask;
  valueCount = f.valueCount;
  signBit = f.signBit;
  signExtension = f.signExtension;
  minValue = f.minValue;
  maxValue = f.maxValue;
  // Rows and columns must already be set, or the size comes out stale.
  bufferSize = rows * columns * bytes;
  isColor = 0;
}

void SSlicePixelInfo::SetStoredFormat(int bytes, int bitCount, bool unsignedPixels) {
  const SFormat f = DescribeFormat(bytes, bitCount, unsignedPixels);
  storedBytesPerSample = bytes;
  storedBits = bitCount;
  storedUnsigned = unsignedPixels ? 1 : 0;
  storedMask = static_cast<std::uint16_t>(f.mask);
  storedSignBit = f.signBit;
  storedSignExtension = f.signExtension;
  storedMin = f.minValue;
  storedMax = f.maxValue;
}

void SSlicePixelInfo::SetColorFormat() {
  SetWorkingFormat(1, 8, true);
  // Has to follow the call above, which sets one byte per sample and clears isColor.
  bytesPerSample = 3;
  bufferSize = rows * columns * 3;
  isColor = 1;
}

std::size_t CLayerDataModel::GetSize() const {
  return m_pMemory != nullptr ? m_pMemory->GetSize() : m_nSize;
}
