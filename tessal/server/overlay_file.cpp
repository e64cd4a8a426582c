/*
 * Presents a generated table and the plane parts behind it as one readable stream. The table is
 * not stored: HeaderByte computes it from m_parts and m_groups, which must stay equally long. The
 * position is split between m_nHeaderPosition for the table and the base's position for the
 * planes, and the latter counts only once the table is used up. Add the planes before reading,
 * since each one lengthens the table by 8 bytes.
 */
#include "tessal/server/overlay_file.h"

#include <algorithm>
#include <limits>
#include <new>

namespace tsl {

namespace {

constexpr HRESULT kInvalidParameter = ERROR_INVALID_PARAMETER;

std::int64_t ToDistance(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(value, kMax));
}

}  // namespace

COverlayVirtualMultiFileZavazuor::COverlayVirtualMultiFileZavazuor(IFileZavazuor* source,
                                                                   std::uint64_t offset,
                                                                   std::uint64_t length,
                                                                   IUnknown* outer)
    : CVirtualMultiFileZavazuor(source, offset, length, outer) {}

// The caller keeps at below HeaderSize, or the entry index would run past the vectors. For at = 21
// the entry is (21 - 12) / 8 = 1 and the remainder 1 selects its group; 21 % 4 = 1 then picks the
// second lowest byte, 0x60 for group 0x6002.
std::uint8_t COverlayVirtualMultiFileZavazuor::HeaderByte(std::uint64_t at) {
  std::uint32_t value;
  if (at < 4) return 0xFF;
  if (at < 8) {
    value = 2;
  } else if (at < 12) {
    value = static_cast<std::uint32_t>(m_parts.size());
  } else {
    const std::uint64_t entry = (at - 12) / 8;
    value =
        (at - 12) % 8 < 4 ? m_groups[entry] : static_cast<std::uint32_t>(m_parts[entry]->GetSize());
  }
  return static_cast<std::uint8_t>(value >> (8 * (at % 4)));
}

std::uint64_t COverlayVirtualMultiFileZavazuor::GetSize() {
  return HeaderSize() + CVirtualMultiFileZavazuor::GetSize();
}

std::uint64_t COverlayVirtualMultiFileZavazuor::GetPosition() {
  if (m_nHeaderPosition < HeaderSize()) return m_nHeaderPosition;
  return HeaderSize() + CVirtualMultiFileZavazuor::GetPosition();
}

std::uint32_t COverlayVirtualMultiFileZavazuor::Read(void* buffer, std::uint32_t count) {
  if (!buffer) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t delivered = 0;
  const std::uint64_t header = HeaderSize();
  while (m_nHeaderPosition < header && delivered < count)
    out[delivered++] = HeaderByte(m_nHeaderPosition++);
  if (delivered == count) return delivered;
  return delivered + CVirtualMultiFileZavazuor::Read(out + delivered, count - delivered);
}

std::uint32_t COverlayVirtualMultiFileZavazuor::ReadAt(void* buffer, std::uint64_t position,
                                                       std::uint32_t count) {
  // The shared position moves, so a following Read goes on after the bytes delivered here.
  SetFilePointer(ToDistance(position), FILE_BEGIN);
  return Read(buffer, count);
}

std::uint64_t COverlayVirtualMultiFileZavazuor::SetFilePointer(std::int64_t distance,
                                                               std::uint32_t method) {
  const std::uint64_t total = GetSize();
  const std::uint64_t position = GetPosition();
  std::uint64_t target = position;
  switch (method) {
    case FILE_BEGIN:
      if (distance >= 0) target = static_cast<std::uint64_t>(distance);
      break;
    case FILE_CURRENT:
      if (distance >= 0) {
        const auto d = static_cast<std::uint64_t>(distance);
        // Comparing with the room left, instead of adding first, keeps the sum from overflowing.
        target = d > total - std::min(position, total) ? total : position + d;
      } else {
        // Adding 1 before negating keeps the lowest 64-bit value from overflowing, as it has no
        // positive counterpart.
        const std::uint64_t back = static_cast<std::uint64_t>(-(distance + 1)) + 1;
        target = back > position ? 0 : position - back;
      }
      break;
    case FILE_END:
      // The distance counts backwards from the end: 10 in a stream of 70 bytes leads to position
      // 60.
      if (distance > 0) {
        const auto back = static_cast<std::uint64_t>(distance);
        target = back > total ? 0 : total - back;
      }
      break;
    default:
      break;
  }
  target = std::min(target, total);
  const std::uint64_t header = HeaderSize();
  if (target < header) {
    m_nHeaderPosition = target;
    // The planes must start at their first byte when Read crosses over from the table. With one
    // plane of 50 bytes the table takes 20, so target 5 rewinds the base to 0, while target 30
    // puts it at 10.
    CVirtualMultiFileZavazuor::SetFilePointer(0, FILE_BEGIN);
  } else {
    m_nHeaderPosition = header;
    CVirtualMultiFileZavazuor::SetFilePointer(ToDistance(target - header), FILE_BEGIN);
  }
  return GetPosition();
}

HRESULT COverlayVirtualMultiFileZavazuor::AddFileRange(std::uint64_t offset, std::uint64_t size,
                                                       const SOverlayPartDescriptor* descriptor) {
  if (!descriptor) return kInvalidParameter;
  auto* window = new (std::nothrow) CVirtualOverlayFile(m_pSource, offset, size, descriptor);
  if (!window) return static_cast<HRESULT>(ERROR_OUTOFMEMORY);
  IFileZavazuor* part = window;
  part->AddRef();
  m_parts.push_back(part);
  // The group is added right after its part, as HeaderByte uses one index for both lists.
  m_groups.push_back(descriptor->nGroup);
  return S_OK;
}

HRESULT COverlayVirtualMultiFileZavazuor::AddFileZavazuor(
    IFileZavazuor* source, IFileZavazuor* file, const SOverlayPartDescriptor* descriptor) {
  if (!file || !dynamic_cast<CVirtualOverlayFile*>(file) || !descriptor || source != m_pSource)
    return kInvalidParameter;
  file->AddRef();
  m_parts.push_back(file);
  m_groups.push_back(descriptor->nGroup);
  return S_OK;
}

// Refused because a part added without a group would leave m_groups shorter than m_parts.
HRESULT COverlayVirtualMultiFileZavazuor::AddRange(std::uint64_t, std::uint64_t,
                                                   const std::uint8_t*) {
  return kInvalidParameter;
}

HRESULT COverlayVirtualMultiFileZavazuor::AddZavazuor(IFileZavazuor*, IFileZavazuor*) {
  return kInvalidParameter;
}

void COverlayVirtualMultiFileZavazuor::OnReset() {
  CVirtualMultiFileZavazuor::OnReset();
  m_groups.clear();
  m_nHeaderPosition = 0;
}

}  // namespace tsl
