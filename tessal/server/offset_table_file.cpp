/*
 * Cuts part 1 into frames using the offsets held in part 0. GetNextFrame keeps a running index:
 * ReadEntry fetches the frame's start, the next entry or the end of the pixel data gives its end,
 * and a window over that range is returned. Both parts must be in place before the first frame is
 * requested, and the frames are handed out once, going forward.
 */
#include "tessal/server/offset_table_file.h"

#include <new>

namespace tsl {

const IID IID_IMultiFrameParser = {
    0x41AC7E93, 0x0983, 0x4642, {0x97, 0x39, 0x9F, 0x69, 0x51, 0x84, 0xAF, 0xE6}};

CQPACSMultiFrameFile::CQPACSMultiFrameFile(IFileZavazuor* source, std::uint32_t frameCount,
                                           IUnknown* outer)
    : CVirtualMultiFileZavazuor(source, 0, kUnknownSize, outer), m_nFrameCount(frameCount) {}

HRESULT CQPACSMultiFrameFile::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IMultiFrameParser)
    return ZorGetInterface(static_cast<IMultiFrameParser*>(this), out);
  return CVirtualMultiFileZavazuor::NonDelegatingQueryInterface(iid, out);
}

bool CQPACSMultiFrameFile::ReadEntry(std::uint64_t index, std::uint32_t& value) {
  // Read at the entry's own place, so that reading the file as a stream between frames does
  // not move the table; the part's position is put back.
  IFileZavazuor* table = m_parts[0];
  const std::uint64_t position = table->GetPosition();
  std::uint8_t b[4] = {};
  const std::uint32_t got = table->ReadAt(b, index * 4, 4);
  table->SetFilePointer(static_cast<std::int64_t>(position), FILE_BEGIN);
  if (got != 4) return false;
  // The bytes 01 00 34 12 give the words 0x0001 and 0x1234, and so the offset 0x00011234.
  const std::uint32_t high = b[0] | std::uint32_t{b[1]} << 8;
  const std::uint32_t low = b[2] | std::uint32_t{b[3]} << 8;
  value = high << 16 | low;
  return true;
}

HRESULT CQPACSMultiFrameFile::GetNextFrame(IFileZavazuor** frame, std::uint32_t* frameNumber,
                                           bool* last) {
  if (!frame || !frameNumber || !last) return E_POINTER;
  *frame = nullptr;
  if (m_parts.size() != 2 || !m_parts[0] || !m_parts[1] || m_parts[0]->GetSize() == 0 ||
      m_parts[1]->GetSize() == 0)
    return E_FAIL;
  const std::uint64_t tableSize = m_parts[0]->GetSize();
  const std::uint64_t pixelSize = m_parts[1]->GetSize();
  if (!m_bStarted) {
    m_bStarted = true;
    // The division drops a remainder, so a table of 14 bytes passes for 3 frames. On a mismatch
    // the index is set to the end, because this check is not repeated on later calls.
    if (tableSize / 4 != m_nFrameCount) {
      m_nNextFrame = m_nFrameCount;
      return static_cast<HRESULT>(ERROR_INVALID_PARAMETER);
    }
    m_nNextFrame = 0;
  }
  HRESULT result = S_OK;
  if (m_nNextFrame < m_nFrameCount) {
    const std::uint64_t index = m_nNextFrame++;
    const std::uint64_t left = tableSize - index * 4;
    std::uint32_t entry = 0;
    std::uint64_t start = 0, end = 0;
    bool read = left >= 4 && ReadEntry(index, entry);
    start = entry;
    // Eight bytes left mean that another entry follows. With the entries 0, 100 and 250 and 400
    // bytes of pixel data, the frames cover 0 to 99, 100 to 249 and 250 to 399.
    if (read && left >= 8) {
      read = ReadEntry(index + 1, entry);
      end = entry;
    } else if (read) {
      end = pixelSize;
    }
    if (!read || start >= end || end > pixelSize) {
      result = static_cast<HRESULT>(ERROR_INVALID_DATA);
    } else {
      IFileZavazuor* window = new (std::nothrow) CVirtualFile(m_parts[1], start, end - start);
      if (!window) return static_cast<HRESULT>(ERROR_OUTOFMEMORY);
      window->AddRef();
      *frame = window;
    }
    *frameNumber = m_nNextFrame;
  }
  *last = m_nNextFrame == m_nFrameCount;
  return result;
}

}  // namespace tsl
