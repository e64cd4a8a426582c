/*
 * Splits the value of a DICOM pixel data element into frames and hands out each as a file over a
 * range of the source. The first GetNextFrame call runs Prepare, which fills m_frames with ranges
 * and a kind; later calls only walk that list. Kind 0 is a range of a value without item
 * structure, kind 1 the data of one fragment, and kind 2 a run of whole items, headers included.
 * For kind 2, CVirtualFrameFile builds a fragment table on first use, so that Read passes over
 * item headers and padding and returns the frame as one stream.
 */
#include "tessal/graph/multi_frame_file.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tsl {

namespace {

constexpr HRESULT kNoMemory = 14;
constexpr HRESULT kInvalidData = 13;  // ERROR_INVALID_DATA

// Assembled byte by byte, so the result does not depend on the machine's byte order: FE FF 00 E0,
// a DICOM item tag, gives 0xE000FFFE. The casts come before the shifts because a high byte shifted
// by 24 could overflow int.
std::uint32_t Le32(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

bool Read32(IFileZavazuor* source, std::uint64_t position, std::uint32_t* value) {
  std::uint8_t b[4];
  if (source->ReadRaw(b, position, 4) != 4) return false;
  *value = Le32(b);
  return true;
}

}  // namespace

// ---- CVirtualFrameFile

CVirtualFrameFile::CVirtualFrameFile(IFileZavazuor* source, std::uint64_t start,
                                     std::uint64_t length, IUnknown* outer)
    : CZorUnknown(L"CVirtualFrameFile", outer), m_pSource(source), m_nStart(start),
      m_nLength(length) {
  if (m_pSource) m_pSource->AddRef();
}

CVirtualFrameFile::~CVirtualFrameFile() { OnReset(); }

HRESULT CVirtualFrameFile::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IFileZavazuor) return ZorGetInterface(static_cast<IFileZavazuor*>(this), out);
  if (CResettable::NonDelegatingQueryInterface(iid, out) == S_OK) return S_OK;
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

void CVirtualFrameFile::OnReset() {
  CZorUntimedLock g(m_lock);
  if (m_pSource) m_pSource->Release();
  m_pSource = nullptr;
  m_fragments.clear();
  m_bBuilt = false;
  m_nCurrent = 0;
  m_nPosition = 0;
}

// Walks the items once and keeps the table. It takes m_lock itself, so the other methods call it
// before they lock.
bool CVirtualFrameFile::Build() {
  CZorUntimedLock g(m_lock);
  if (m_bBuilt) return true;
  if (!m_pSource) return false;
  std::vector<SFragment> table;
  std::uint64_t offset = 0;
  while (offset < m_nLength) {
    std::uint32_t tag = 0;
    // A range cut out for one frame may end without a delimitation tag, so running out of bytes
    // closes the table instead of failing.
    if (m_nLength - offset < 4 || !Read32(m_pSource, m_nStart + offset, &tag)) break;
    if (tag == kSequenceDelimitationTag) break;
    std::uint32_t length = 0;
    if (tag != kItemTag || m_nLength - offset < 8 || !Read32(m_pSource, m_nStart + offset + 4, &length))
      return false;  // the table stays empty; a later call tries again
    // Data is padded to an even length: 5 gives 6, and 6 stays 6. A fragment of length 5 at offset
    // 0 thus has its data at 8 and the next header at 14. Widening first keeps 0xFFFFFFFF + 1 from
    // wrapping to 0.
    const std::uint64_t rounded = (static_cast<std::uint64_t>(length) + 1) & ~std::uint64_t{1};
    table.push_back({static_cast<std::uint32_t>(table.size() + 1), length, offset + 8, rounded});
    offset += 8 + rounded;
  }
  m_fragments = std::move(table);
  m_bBuilt = true;
  m_nCurrent = 0;
  m_nPosition = m_fragments.empty() ? 0 : m_fragments[0].dataOffset;
  return true;
}

std::size_t CVirtualFrameFile::FragmentCount() {
  Build();
  CZorUntimedLock g(m_lock);
  return m_fragments.size();
}

std::uint64_t CVirtualFrameFile::GetPosition() {
  Build();
  CZorUntimedLock g(m_lock);
  return m_nPosition;
}

std::uint64_t CVirtualFrameFile::GetSize() {
  Build();
  CZorUntimedLock g(m_lock);
  if (m_fragments.empty()) return m_nLength;
  std::uint64_t size = 0;
  for (const auto& f : m_fragments) size += f.length;
  return size;
}

// Needs m_lock held and the table built. With fragments of 6 and 4 bytes, data position 7 falls in
// the second, whose data starts at 22, and gives 23. A position past the end stops at the end of
// the last fragment, where Read returns 0.
void CVirtualFrameFile::SeekData(std::uint64_t dataPosition) {
  std::uint64_t before = 0;
  for (std::size_t i = 0; i < m_fragments.size(); ++i) {
    const auto& f = m_fragments[i];
    if (dataPosition < before + f.length || i + 1 == m_fragments.size()) {
      m_nCurrent = i;
      m_nPosition = f.dataOffset + std::min<std::uint64_t>(dataPosition - before, f.length);
      return;
    }
    before += f.length;
  }
}

std::uint32_t CVirtualFrameFile::ReadAt(void* buffer, std::uint64_t position, std::uint32_t count) {
  SetFilePointer(static_cast<std::int64_t>(position), FILE_BEGIN);
  return Read(buffer, count);
}

std::uint32_t CVirtualFrameFile::Read(void* buffer, std::uint32_t count) {
  if (!buffer || !Build()) return 0;
  CZorUntimedLock g(m_lock);
  if (!m_pSource) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < count && m_nCurrent < m_fragments.size()) {
    const SFragment& f = m_fragments[m_nCurrent];
    const std::uint64_t end = f.dataOffset + f.length;
    // At the end of a fragment the position jumps to the data of the next one; an empty fragment
    // passes through here as well.
    if (m_nPosition >= end) {
      if (++m_nCurrent < m_fragments.size()) m_nPosition = m_fragments[m_nCurrent].dataOffset;
      continue;
    }
    const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - m_nPosition, count - done));
    const std::uint32_t got = m_pSource->ReadRaw(out + done, m_nStart + m_nPosition, piece);
    done += got;
    m_nPosition += got;
    if (got < piece) break;  // the source yields no more
  }
  return done;
}

// Reads the range as stored, item headers included, without the fragment table and without moving
// the read position.
std::uint32_t CVirtualFrameFile::ReadRaw(void* buffer, std::uint64_t position, std::uint32_t count) {
  CZorUntimedLock g(m_lock);
  if (!m_pSource || !buffer || position >= m_nLength) return 0;
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, m_nLength - position));
  return m_pSource->ReadRaw(buffer, m_nStart + position, n);
}

// Only a non-negative distance from FILE_BEGIN moves the position; other calls just report it. The
// distance counts frame data alone, while the result counts headers too, so distance 0 gives 8.
std::uint64_t CVirtualFrameFile::SetFilePointer(std::int64_t distance, std::uint32_t method) {
  if (Build() && method == FILE_BEGIN && distance >= 0) {
    CZorUntimedLock g(m_lock);
    SeekData(static_cast<std::uint64_t>(distance));
  }
  return GetPosition();
}

DWORD CVirtualFrameFile::GetError() {
  CZorUntimedLock g(m_lock);
  return m_pSource ? m_pSource->GetError() : 0;
}

// ---- CDICOMMultiFrameFile

CDICOMMultiFrameFile::CDICOMMultiFrameFile(IFileZavazuor* context, const SMediaType& mediaType,
                                           std::uint32_t frameCountHint, IUnknown* outer)
    : CVirtualMultiFileZavazuor(context, 0, kUnknownSize, outer), m_mediaType(mediaType),
      m_nFrameCount(frameCountHint) {}

HRESULT CDICOMMultiFrameFile::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IMultiFrameParser) return ZorGetInterface(static_cast<IMultiFrameParser*>(this), out);
  return CVirtualMultiFileZavazuor::NonDelegatingQueryInterface(iid, out);
}

bool CDICOMMultiFrameFile::Tag(std::uint64_t position, std::uint32_t* value) {
  return Read32(m_parts[0], position, value);
}

HRESULT CDICOMMultiFrameFile::Prepare() {
  IFileZavazuor* source = m_parts.empty() ? nullptr : m_parts[0];
  if (!source) return E_FAIL;
  const std::uint64_t size = source->GetSize();
  if (size == 0 || size == 0xFFFFFFFFu || size == kUnknownSize) {
    const DWORD error = source->GetError();
    return error ? static_cast<HRESULT>(error) : E_FAIL;
  }
  void* e = nullptr;
  if (source->QueryInterface(IID_IFileEndianNess, &e) == S_OK && e) {
    m_swap = static_cast<IFileEndianNess*>(e)->IsSwapped() ? 1 : 0;
    static_cast<IFileEndianNess*>(e)->Release();
  }
  std::uint32_t first = 0;
  // Kind 6 skips the tag test, so pixel bytes that happen to equal an item tag are not taken for
  // one.
  const bool encapsulated = m_mediaType.kind != 6 && Tag(0, &first) && first == kItemTag;
  if (!encapsulated) {
    std::uint64_t frameSize = size;
    if (m_mediaType.kind == 6) {
      // Bits are rounded up to whole bytes: 512 x 512 with 12 bits and 1 sample gives 524288
      // bytes, so a value of 5242880 bytes holds 10 frames.
      frameSize = static_cast<std::uint64_t>(m_mediaType.height) *
                  static_cast<std::uint64_t>(m_mediaType.width) * ((m_mediaType.bits + 7u) / 8u) *
                  m_mediaType.samples;
      if (frameSize == 0 || size % frameSize != 0) return ERROR_INVALID_PARAMETER;
      m_nFrameCount = static_cast<std::uint32_t>(size / frameSize);
    }
    for (std::uint64_t at = 0; at + frameSize <= size; at += frameSize)
      m_frames.push_back({at, frameSize, 0});
    return S_OK;
  }
  // The basic offset table, then the fragments up to the sequence delimitation.
  std::uint32_t tableLength = 0;
  if (!Tag(4, &tableLength) || tableLength > size - 8) return kInvalidData;
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t i = 0; i + 4 <= tableLength; i += 4) {
    std::uint32_t v = 0;
    if (!Tag(8 + i, &v)) return kInvalidData;
    offsets.push_back(v);
  }
  if (!offsets.empty()) {
    if (AddRange(8, tableLength) != S_OK) return E_FAIL;  // the table as part 2
    m_nFrameCount = static_cast<std::uint32_t>(offsets.size());
  }
  const std::uint64_t firstItem = 8 + tableLength;
  struct SItem {
    std::uint64_t at;
    std::uint32_t length;
  };
  std::vector<SItem> items;
  std::uint64_t at = firstItem;
  while (at + 8 <= size) {
    std::uint32_t tag = 0, length = 0;
    if (!Tag(at, &tag) || tag != kItemTag || !Tag(at + 4, &length)) break;
    if (length > size - at - 8) break;  // an item reaching past the value
    items.push_back({at, length});
    at += 8 + ((static_cast<std::uint64_t>(length) + 1) & ~std::uint64_t{1});
  }
  const std::uint64_t itemsEnd = std::min<std::uint64_t>(at, size);
  if (!offsets.empty()) {
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      // Offsets count from the first fragment item. With two entries the table takes 8 bytes and
      // firstItem is 16; offsets 0 and 108 then give frames from 16 to 124 and from 124 to
      // itemsEnd. An offset that misses an item start or does not increase rejects the whole
      // value.
      const std::uint64_t start = firstItem + offsets[i];
      const std::uint64_t end = i + 1 < offsets.size() ? firstItem + offsets[i + 1] : itemsEnd;
      const bool onItem = std::any_of(items.begin(), items.end(),
                                      [&](const SItem& it) { return it.at == start; });
      if (!onItem || end <= start || end > itemsEnd) return kInvalidData;
      m_frames.push_back({start, end - start, 2});
    }
    return S_OK;
  }
  if (items.empty()) return S_OK;
  // Without a table: one frame of every fragment, one fragment per frame, or (more fragments
  // than frames) a new frame at each fragment that opens with a codec's start marker.
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // first item, item count
  // Without a table the hint decides; 3 fragments with a hint of 5 give 3 frames.
  if (m_nFrameCount <= 1) {
    groups.push_back({0, items.size()});
  } else if (items.size() <= m_nFrameCount) {
    for (std::size_t i = 0; i < items.size(); ++i) groups.push_back({i, 1});
  } else {
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::uint8_t head[4] = {};
      const std::uint32_t got =
          m_parts[0]->ReadRaw(head, items[i].at + 8, std::min<std::uint32_t>(4, items[i].length));
      const bool opens = (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) ||
                         (got >= 4 && head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF &&
                          head[3] == 0x51);
      // The first fragment opens a group even without a marker. With markers at fragments 0, 2 and
      // 3 of 5, the groups are 0 to 1, 2 alone, and 3 to 4.
      if (groups.empty() || opens)
        groups.push_back({i, 1});
      else
        ++groups.back().second;
    }
  }
  for (const auto& [index, count] : groups) {
    // One fragment needs no stitching, so its range skips the header and leaves out padding; a
    // longer group keeps its headers for CVirtualFrameFile to walk.
    if (count == 1) {
      m_frames.push_back({items[index].at + 8, items[index].length, 1});
    } else {
      const SItem& last = items[index + count - 1];
      const std::uint64_t end =
          last.at + 8 + ((static_cast<std::uint64_t>(last.length) + 1) & ~std::uint64_t{1});
      m_frames.push_back({items[index].at, std::min(end, itemsEnd) - items[index].at, 2});
    }
  }
  return S_OK;
}

HRESULT CDICOMMultiFrameFile::GetNextFrame(IFileZavazuor** frame, std::uint32_t* frameNumber,
                                           bool* last) {
  if (!frame) return E_POINTER;
  *frame = nullptr;
  if (m_parts.empty() || !m_parts[0]) return E_FAIL;
  if (!m_bPrepared) {
    // Set before the call, so a failed Prepare is not run again and its result is returned each
    // time.
    m_bPrepared = true;
    m_hrPrepare = Prepare();
    if (m_hrPrepare != S_OK) m_frames.clear();
  }
  if (m_hrPrepare != S_OK) return m_hrPrepare;
  if (m_nNext >= m_frames.size()) {
    if (last) *last = true;
    return S_FALSE;
  }
  const SFrame& f = m_frames[m_nNext];
  if (f.length == 0) return S_FALSE;
  IFileZavazuor* out = nullptr;
  if (f.kind == 2) {
    out = new (std::nothrow) CVirtualFrameFile(m_parts[0], f.start, f.length);
  } else {
    // Only kind 0 gets the swap flag; the data of a single fragment is passed on without it.
    out = new (std::nothrow)
        CVirtualFile(m_parts[0], f.start, f.length, f.kind == 0 && m_swap ? &m_swap : nullptr);
  }
  if (!out) return kNoMemory;
  out->AddRef();
  *frame = out;
  // Advanced only once the file exists, so a call that ran out of memory can be repeated. The new
  // value is also the frame number, counted from 1.
  ++m_nNext;
  if (frameNumber) *frameNumber = static_cast<std::uint32_t>(m_nNext);
  if (last) *last = m_nNext >= m_frames.size();
  return S_OK;
}

}  // namespace tsl
