#include "viewer/dicom/pixel_parser.h"

bool CPixelParser::GetFrame(int index, std::uint64_t* offset, std::uint64_t* size) {
  if (offset) *offset = 0;
  if (index < 0 || m_frameCount <= 0) return false;
  // The products in 64 bits: a 32-bit product wraps and lets a frame beyond the block pass.
  const std::uint64_t next = static_cast<std::uint64_t>(index) + 1;
  if (m_totalLength < next * m_frameSize) return false;
  const auto frameSize =
      static_cast<std::uint32_t>(m_totalLength / static_cast<std::uint64_t>(m_frameCount));
  if (frameSize == 0 || m_totalLength < next * frameSize) return false;
  m_frameSize = frameSize;
  if (size) *size = frameSize;
  if (offset)
    *offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(m_blockOffset)) +
              static_cast<std::uint64_t>(index) * frameSize;
  return true;
}
