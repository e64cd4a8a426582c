/*
 * Turns reads at a position in a byte range into reads of an underlying file. A CBaseVirtualFile
 * adds its offset and asks the file link; a CVirtualFile adds its own and asks another zavazuor
 * through ReadRaw, so the offsets of nested windows add up and only the outermost Read swaps
 * bytes. In a window, Read clamps the count, fetches, swaps when wanted and advances the read
 * position; ReadAt is a seek followed by Read, so it moves that position too. Nothing locks the
 * position, so an object serves one reader at a time.
 */
#include "tessal/engine/virtual_file.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "tessal/base/trace.h"
#include "tessal/engine/file_link.h"

namespace tsl {

const IID IID_IFileZavazuor = {
    0x933BA4FD, 0x7613, 0x4891, {0xB1, 0x0F, 0x74, 0xBD, 0x39, 0xD7, 0x7B, 0xD0}};
const IID IID_IFileEndianNess = {
    0x4FBC94E6, 0x2CB1, 0x45D3, {0xA0, 0xE2, 0xED, 0x84, 0x68, 0xE8, 0x2D, 0xEF}};

// ---- CBaseVirtualFile ----

CBaseVirtualFile::CBaseVirtualFile(IFileLink* source, std::uint64_t offset, std::uint64_t length,
                                   IUnknown* outer)
    : CZorUnknown(L"CBaseVirtualFile", outer),
      m_pSource(source),
      m_nOffset(offset),
      m_nLength(length) {
  if (m_pSource) m_pSource->AddRef();
}

CBaseVirtualFile::~CBaseVirtualFile() {
  if (m_pSource) m_pSource->Release();
}

HRESULT CBaseVirtualFile::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == IID_IFileZavazuor)
    return ZorGetInterface(static_cast<IFileZavazuor*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

// Without a cache owner the ordinary release is enough. With one, the count drops under the
// cache's lock, and the cached pointer is cleared only if it names this object; a pointer to
// another one is left alone.
ULONG CBaseVirtualFile::NonDelegatingRelease() {
  CFileLink* cache = m_pCacheOwner;
  if (!cache) return CZorUnknown::NonDelegatingRelease();
  std::int32_t n;
  {
    // The cache hands out references under the same lock, so none can be taken between the
    // count reaching 0 and the cache forgetting this object.
    cache->m_InnerLock.Lock();
    n = m_cRef.fetch_sub(1) - 1;
    if (n == 0 && cache->m_pZavazuor == this) cache->m_pZavazuor = nullptr;
    cache->m_InnerLock.Unlock();
  }
  if (n == 0) {
    // A count of 1 during destruction keeps an AddRef and Release pair in the destructors from
    // reaching 0 and deleting the object twice.
    m_cRef.store(1);
    delete this;  // releases the link, which outlives the lock taken above
    return 0;
  }
  return static_cast<ULONG>(n < 1 ? 1 : n);
}

std::uint64_t CBaseVirtualFile::GetSize() {
  if (m_nLength == kUnknownSize && m_pSource) {
    // A range that starts inside the link cannot use the link's whole size, so the answer is 0 and
    // the length stays unknown.
    if (m_nOffset != 0) return 0;
    m_nLength = m_pSource->GetSize();
  }
  return m_nLength;
}

std::uint32_t CBaseVirtualFile::ReadAt(void* buffer, std::uint64_t position, std::uint32_t count) {
  if (!m_pSource) return 0;
  if (m_nPosition + count > m_nLength)
    count = static_cast<std::uint32_t>(m_nLength > m_nPosition ? m_nLength - m_nPosition : 0);
  return m_pSource->Read(buffer, m_nOffset + m_nPosition + position, count);
}

std::uint32_t CBaseVirtualFile::Read(void*, std::uint32_t) {
  return 0;
}

std::uint32_t CBaseVirtualFile::ReadRaw(void* buffer, std::uint64_t position, std::uint32_t count) {
  // With offset 0 an unknown length is fetched here first; if the link cannot tell it either,
  // nothing is read.
  if (m_nLength == kUnknownSize && GetSize() == kUnknownSize) return 0;
  if (!m_pSource) return 0;
  if (m_nPosition + count > m_nLength) return 0;
  return m_pSource->Read(buffer, m_nOffset + position, count);
}

std::uint64_t CBaseVirtualFile::SetFilePointer(std::int64_t, std::uint32_t) {
  return 0;
}

DWORD CBaseVirtualFile::GetError() {
  return m_pSource ? m_pSource->GetError() : 0;
}

// ---- CVirtualFile ----

CVirtualFile::CVirtualFile(IFileZavazuor* source, std::uint64_t offset, std::uint64_t length,
                           const std::uint8_t* swap, IUnknown* outer)
    : CZorUnknown(L"CVirtualFile", outer), m_pSource(source), m_nOffset(offset), m_nSize(length) {
  if (swap && *swap) m_bSwap = 1;
  if (m_pSource) m_pSource->AddRef();
}

CVirtualFile::~CVirtualFile() {
  if (m_pSource) m_pSource->Release();
}

HRESULT CVirtualFile::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == IID_IFileZavazuor)
    return ZorGetInterface(static_cast<IFileZavazuor*>(this), out);
  if (out && iid == IID_IFileEndianNess)
    return ZorGetInterface(static_cast<IFileEndianNess*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

std::uint64_t CVirtualFile::GetSize() {
  if (m_nSize == kUnknownSize && m_pSource) {
    if (m_nOffset != 0) return 0;
    m_nSize = m_pSource->GetSize();
  }
  return m_nSize;
}

std::uint32_t CVirtualFile::ReadRaw(void* buffer, std::uint64_t position, std::uint32_t count) {
  if (!m_pSource) return 0;
  return m_pSource->ReadRaw(buffer, m_nOffset + position, count);
}

std::uint32_t CVirtualFile::Read(void* buffer, std::uint32_t count) {
  if (!m_pSource) return 0;
  // The second test catches a sum that wraps past 64 bits. With size 10, position 8 and count 5,
  // count becomes 2.
  if (m_nInternalPosition + count > m_nSize || m_nInternalPosition + count < m_nInternalPosition)
    count = static_cast<std::uint32_t>(m_nSize > m_nInternalPosition ? m_nSize - m_nInternalPosition
                                                                     : 0);
  const std::uint64_t start = m_nInternalPosition;
  const std::uint32_t read = ReadRaw(buffer, start, count);
  if (m_bSwap && buffer && read > 0) {
    // 16-bit units are counted from the window's start, whatever the read's own start.
    auto* p = static_cast<std::uint8_t*>(buffer);
    const std::uint64_t end = start + read;
    const std::uint64_t unitsBegin = start & ~std::uint64_t{1};
    std::uint64_t unitsEnd = (end + 1) & ~std::uint64_t{1};
    if (unitsEnd > m_nSize) unitsEnd = end;  // a trailing odd byte of the window stays
    if (unitsBegin == start && unitsEnd == end) {
      for (std::uint32_t i = 0; i + 1 < read; i += 2) std::swap(p[i], p[i + 1]);
    } else {
      // A read that cuts a unit needs the unit's other byte. Reading 4 bytes at 3 in a window of
      // 10 gives unitsBegin 2 and unitsEnd 8: six bytes, with bytes 2 and 7 fetched as edges.
      // After the swap, the four bytes from index 1 are the window's bytes 2, 5, 4 and 7.
      std::vector<std::uint8_t> units(static_cast<std::size_t>(unitsEnd - unitsBegin));
      std::memcpy(units.data() + (start - unitsBegin), p, read);
      std::uint8_t edge = 0;
      if (unitsBegin != start && ReadRaw(&edge, unitsBegin, 1) == 1) units[0] = edge;
      if (unitsEnd != end && ReadRaw(&edge, end, 1) == 1) units.back() = edge;
      for (std::size_t i = 0; i + 1 < units.size(); i += 2) std::swap(units[i], units[i + 1]);
      std::memcpy(p, units.data() + (start - unitsBegin), read);
    }
  }
  m_nInternalPosition += read;
  return read;
}

std::uint32_t CVirtualFile::ReadAt(void* buffer, std::uint64_t position, std::uint32_t count) {
  // A position past the signed range is past any window's end.
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
  // The clamp keeps the cast from going negative, which FILE_BEGIN ignores, leaving the old
  // position for the Read.
  SetFilePointer(static_cast<std::int64_t>(position > kMax ? kMax : position), FILE_BEGIN);
  return Read(buffer, count);
}

std::uint64_t CVirtualFile::SetFilePointer(std::int64_t distance, std::uint32_t method) {
  // Seeking needs the window's end.
  if (m_nSize == kUnknownSize) GetSize();
  if (m_nSize == 0) return 0;
  switch (method) {
    case FILE_BEGIN:
      if (distance >= 0) {
        const auto d = static_cast<std::uint64_t>(distance);
        m_nInternalPosition = d > m_nSize ? m_nSize : d;
      }
      break;
    case FILE_CURRENT: {
      // A negative distance is added in wrapping 64-bit arithmetic: from 5, a move of -2 gives 3,
      // while -8 gives a huge value above 5, which counts as wrapped and ends at 0. From 8 in a
      // window of 10, +5 gives 13 and ends at 10.
      const std::uint64_t moved = m_nInternalPosition + static_cast<std::uint64_t>(distance);
      const bool wrapped =
          distance >= 0 ? moved < m_nInternalPosition : moved > m_nInternalPosition;
      if (moved > m_nSize || wrapped) {
        CTslConsole::SetTextColor(L"a0");
        dprintfW(1,
                 L"CVirtualFile::SetFilePointer(): ASSERT FAILURE: m_nInternalPosition > "
                 L"m_nSize\n");
        CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
        m_nInternalPosition = distance >= 0 ? m_nSize : 0;
      } else {
        m_nInternalPosition = moved;
      }
      break;
    }
    case FILE_END:
      // With size 10 a distance of 3 leads to 7 and one of 12 to 0; zero or a negative distance
      // leaves the position alone.
      if (distance > 0) {
        const auto d = static_cast<std::uint64_t>(distance);
        m_nInternalPosition = d > m_nSize ? 0 : m_nSize - d;
      }
      break;
    default:
      break;
  }
  return GetPosition();
}

DWORD CVirtualFile::GetError() {
  return m_pSource ? m_pSource->GetError() : 0;
}

}  // namespace tsl
