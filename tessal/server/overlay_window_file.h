// One overlay plane as a byte-aligned bit stream: a window onto the Overlay Data (60xx,3000)
// of a DICOM object whose bits are moved so that the plane's first bit becomes bit 0 of the
// first byte, with every bit after the plane cleared.
//
// Overlay bits are packed least significant bit first (bit i of the data is bit i % 8 of byte
// i / 8, after the 16-bit words of a big-endian OW value are swapped back). A window covers
// the bytes that hold the plane; the descriptor says where the plane begins and ends in them:
//   bit offset     plane bits that precede the plane in the window (its first bit's index);
//   trailing bits  bits at the window's end that follow the plane.
// The plane therefore has 8 x size - bit offset - trailing bits bits. With the swap flag the
// window must start and end on whole 16-bit words of the value, so both counts may reach 15;
// OverlayPlaneWindow computes such a window.
#pragma once

#include <cstdint>

#include "tessal/engine/virtual_file.h"

namespace tsl {

struct SOverlayPartDescriptor {
  std::uint8_t nTrailingBits = 0;
  std::uint8_t nBitOffset = 0;
  std::uint32_t nGroup = 0;  // the overlay group (60xx)
  std::uint32_t bSwap = 0;   // not 0: the value's 16-bit words are byte-swapped when read
};

// The window of one plane within an overlay data value, offset relative to the value's start.
struct SOverlayPlaneWindow {
  std::uint64_t nOffset = 0;
  std::uint64_t nSize = 0;
  SOverlayPartDescriptor descriptor;
};

// Plane `index` (from 0) of planes of `planeBits` bits in a value of `dataLength` bytes.
// swap: the value is OW in big-endian order (whole words are then covered). False when the
// plane is empty or does not lie within the value.
bool OverlayPlaneWindow(std::uint64_t planeBits, std::uint32_t index, std::uint64_t dataLength,
                        bool swap, std::uint32_t group, SOverlayPlaneWindow& window);

class CVirtualOverlayFile : public CVirtualFile {
 public:
  // Without a descriptor the window is delivered as it is (no shift, nothing cleared).
  CVirtualOverlayFile(IFileZavazuor* source, std::uint64_t offset, std::uint64_t size,
                      const SOverlayPartDescriptor* descriptor, IUnknown* outer = nullptr);

  // From the position: the plane's bytes, as many as the window has from there. A source
  // that delivers less ends the read at the last byte whose bits were all read.
  std::uint32_t Read(void* buffer, std::uint32_t count) override;

  std::uint8_t GetBitOffset() const { return m_nBitOffset; }
  std::uint8_t GetTrailingBits() const { return m_nTrailingBits; }

 private:
  std::uint8_t m_nTrailingBits = 0;
  std::uint8_t m_nBitOffset = 0;
};

}  // namespace tsl
