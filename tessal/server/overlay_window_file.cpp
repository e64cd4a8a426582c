/*
 * Locates the bytes that hold one bit-packed overlay plane and serves them shifted down to bit 0.
 * OverlayPlaneWindow works out the byte range and the two bit counts; the constructor copies those
 * counts, and Read applies them to each block, in the caller's own buffer. The swap flag goes to
 * the base class instead, so the shift works on bytes it has already put in order.
 */
#include "tessal/server/overlay_window_file.h"

#include <algorithm>
#include <limits>

namespace tsl {

namespace {

const std::uint8_t kSwap = 1;

const std::uint8_t* SwapFlag(const SOverlayPartDescriptor* descriptor) {
  return descriptor && descriptor->bSwap ? &kSwap : nullptr;
}

// File pointers are signed, so a larger value is capped rather than turning negative.
std::int64_t ToDistance(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(value, kMax));
}

}  // namespace

bool OverlayPlaneWindow(std::uint64_t planeBits, std::uint32_t index, std::uint64_t dataLength,
                        bool swap, std::uint32_t group, SOverlayPlaneWindow& window) {
  // This limit keeps endBit * 8 within 64 bits, so no product or sum below can wrap.
  if (planeBits == 0 || planeBits > std::numeric_limits<std::uint64_t>::max() / 8 / (index + 1ull))
    return false;
  const std::uint64_t startBit = planeBits * index;
  const std::uint64_t endBit = startBit + planeBits;
  const std::uint64_t unitBits = swap ? 16 : 8;
  // For planeBits 100 and index 1 the bits run from 100 to 200. Unswapped, that gives bytes 12 to
  // 25, bit offset 4 and no trailing bits; swapped, bytes 12 to 26 and 8 trailing bits.
  const std::uint64_t start = startBit / unitBits * (unitBits / 8);
  const std::uint64_t end = (endBit + unitBits - 1) / unitBits * (unitBits / 8);
  if (end > dataLength) return false;
  window.nOffset = start;
  window.nSize = end - start;
  window.descriptor.nBitOffset = static_cast<std::uint8_t>(startBit - start * 8);
  window.descriptor.nTrailingBits = static_cast<std::uint8_t>(end * 8 - endBit);
  window.descriptor.nGroup = group;
  window.descriptor.bSwap = swap ? 1 : 0;
  return true;
}

CVirtualOverlayFile::CVirtualOverlayFile(IFileZavazuor* source, std::uint64_t offset,
                                         std::uint64_t size,
                                         const SOverlayPartDescriptor* descriptor, IUnknown* outer)
    : CVirtualFile(source, offset, size, SwapFlag(descriptor), outer) {
  if (descriptor) {
    m_nTrailingBits = descriptor->nTrailingBits;
    m_nBitOffset = descriptor->nBitOffset;
  }
}

std::uint32_t CVirtualOverlayFile::Read(void* buffer, std::uint32_t count) {
  if (!buffer || count == 0) return 0;
  const std::uint64_t size = GetSize();
  const std::uint64_t position = GetPosition();
  if (size == kUnknownSize || position >= size) return 0;
  count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, size - position));

  // Output byte k takes its bits from window bytes k + skip and k + skip + 1.
  const std::uint64_t skip = m_nBitOffset / 8;
  const unsigned shift = m_nBitOffset % 8;
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::uint64_t first = position + skip;
  const auto want =
      static_cast<std::uint32_t>(first < size ? std::min<std::uint64_t>(count, size - first) : 0);
  std::uint32_t got = 0;
  if (want) {
    CVirtualFile::SetFilePointer(ToDistance(first), FILE_BEGIN);
    got = CVirtualFile::Read(out, want);
  }
  std::fill(out + got, out + count, std::uint8_t{0});
  std::uint32_t delivered = count;
  std::uint8_t next = 0;
  if (got < want) {
    // With a shift, the last byte read lacks its upper bits, so 5 bytes read give 4 delivered.
    delivered = shift ? (got ? got - 1 : 0) : got;
  } else if (shift && first + count < size && CVirtualFile::Read(&next, 1) != 1) {
    delivered = count - 1;
  }

  if (shift) {
    // Ascending order matters: out[j + 1] must still be unshifted when out[j] borrows from it.
    for (std::uint32_t j = 0; j < delivered; ++j) {
      const unsigned high = j + 1 < count ? out[j + 1] : next;
      out[j] = static_cast<std::uint8_t>((out[j] >> shift) | (high << (8 - shift)));
    }
  }
  // Clear what follows the plane.
  const std::uint64_t windowBits = size * 8;
  const std::uint64_t cut = std::uint64_t{m_nBitOffset} + m_nTrailingBits;
  const std::uint64_t planeBits = cut < windowBits ? windowBits - cut : 0;
  // A 13-byte window with bit offset 4 holds 100 plane bits, so byte 12 keeps its low 4.
  for (std::uint32_t j = 0; j < delivered; ++j) {
    const std::uint64_t bit = (position + j) * 8;
    if (bit >= planeBits)
      out[j] = 0;
    else if (bit + 8 > planeBits)
      out[j] &= static_cast<std::uint8_t>((1u << (planeBits - bit)) - 1);
  }
  std::fill(out + delivered, out + count, std::uint8_t{0});
  // The base reads moved the pointer by the skipped and look-ahead bytes; callers count in plane
  // bytes.
  CVirtualFile::SetFilePointer(ToDistance(position + delivered), FILE_BEGIN);
  return delivered;
}

}  // namespace tsl
