/*
 * Presents lookup tables held in a source file as one stream of header, length prefixes and table
 * parts. The add methods append parts as windows on the source, and Layout turns them into a list
 * of spans with start offsets. Size, reads and seeks each work from a fresh span list, so they
 * agree on where a byte lies. The subclasses supply the header, the prefix rule and the test for a
 * complete stream. Parts must be added in stream order, since their index fixes their role.
 */
#include "tessal/server/lut_file.h"

#include <algorithm>
#include <cwchar>
#include <new>

#include "platform/base/text.h"

namespace tsl {

namespace {

constexpr HRESULT kInvalidParameter = ERROR_INVALID_PARAMETER;
constexpr std::uint64_t kNotSupported = 120;

void PutU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutMagic(std::vector<std::uint8_t>& out, std::uint64_t total, const char* magic) {
  PutU32(out, 0, 2);
  PutU32(out, 4, static_cast<std::uint32_t>(total));
  for (int i = 0; i < 4; ++i) out[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(magic[i]);
}

}  // namespace

CLUTStreamZavazuor::CLUTStreamZavazuor(IFileZavazuor* source, std::uint64_t offset,
                                       std::uint64_t length, IUnknown* outer)
    : CVirtualMultiFileZavazuor(source, offset, length, outer) {}

// Rebuilt on each call, so parts added since the last one are counted. With VOI parts of 6, 10 and
// 512 bytes the spans are header 0-11, descriptor 12-17, prefix 18-21, explanation 22-31 and data
// 32-543, a total of 544.
std::vector<CLUTStreamZavazuor::SSpan> CLUTStreamZavazuor::Layout() {
  std::vector<SSpan> spans;
  if (!IsReadable()) return spans;
  std::uint64_t body = 0;
  std::vector<SSpan> parts;
  for (std::size_t i = 0; i < m_parts.size(); ++i) {
    const std::uint64_t size = m_parts[i]->GetSize();
    if (HasPrefix(i)) {
      SSpan prefix;
      prefix.length = 4;
      prefix.bytes.assign(4, 0);
      PutU32(prefix.bytes, 0, static_cast<std::uint32_t>(size));
      parts.push_back(std::move(prefix));
      body += 4;
    }
    SSpan part;
    part.length = size;
    part.part = static_cast<std::int32_t>(i);
    parts.push_back(std::move(part));
    body += size;
  }
  // Prefixes count as body, so a modality stream of zero-length parts still has a header once part
  // 1 exists.
  if (body == 0) return spans;
  SSpan header;
  header.length = HeaderSize();
  header.bytes.assign(header.length, 0);
  FillHeader(header.bytes, body + header.length);
  spans.push_back(std::move(header));
  for (SSpan& s : parts) spans.push_back(std::move(s));
  std::uint64_t start = 0;
  for (SSpan& s : spans) {
    s.start = start;
    start += s.length;
  }
  return spans;
}

std::uint64_t CLUTStreamZavazuor::GetSize() {
  const std::vector<SSpan> spans = Layout();
  return spans.empty() ? 0 : spans.back().start + spans.back().length;
}

std::uint32_t CLUTStreamZavazuor::Read(void* buffer, std::uint32_t count) {
  if (!buffer || count == 0) return 0;
  const std::vector<SSpan> spans = Layout();
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t delivered = 0;
  for (const SSpan& s : spans) {
    if (delivered == count) break;
    const std::uint64_t end = s.start + s.length;
    // Skips spans already read and also zero-length parts, whose start equals their end. Spans are
    // contiguous and a short read leaves the loop, so the position is not below s.start here and
    // the subtraction cannot wrap.
    if (m_nPosition >= end) continue;
    const std::uint64_t within = m_nPosition - s.start;
    const auto want =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(s.length - within, count - delivered));
    std::uint32_t got = 0;
    if (s.part < 0) {
      std::copy_n(s.bytes.begin() + static_cast<std::ptrdiff_t>(within), want, out + delivered);
      got = want;
    } else {
      m_nCurrent = static_cast<std::uint32_t>(s.part);
      // Whole 16-bit units are read, so that a swapped part keeps its pairs however the
      // stream is cut into reads.
      const std::uint64_t first = within & ~std::uint64_t{1};
      // For within 3, want 2 and a 10-byte part, first is 2 and last is 6, so 4 bytes are fetched,
      // 1 is skipped and 2 are delivered. The minimum stops the rounding at the end of a part of
      // odd length.
      const std::uint64_t last = std::min<std::uint64_t>((within + want + 1) & ~std::uint64_t{1}, s.length);
      std::vector<std::uint8_t> units(static_cast<std::size_t>(last - first));
      const std::uint32_t read = m_parts[static_cast<std::size_t>(s.part)]->ReadAt(
          units.data(), first, static_cast<std::uint32_t>(units.size()));
      const std::uint64_t skip = within - first;
      // A read that ends at or before the skipped byte delivers nothing; without the test the
      // unsigned difference would wrap.
      got = read > skip ? static_cast<std::uint32_t>(std::min<std::uint64_t>(read - skip, want)) : 0;
      std::copy_n(units.begin() + static_cast<std::ptrdiff_t>(skip), got, out + delivered);
      if (within + got == s.length && m_nCurrent + 1 < m_parts.size()) ++m_nCurrent;
    }
    delivered += got;
    m_nPosition += got;
    if (got < want) break;  // the source delivered less than the part holds
  }
  return delivered;
}

std::uint32_t CLUTStreamZavazuor::ReadAt(void* buffer, std::uint64_t position,
                                         std::uint32_t count) {
  SetFilePointer(static_cast<std::int64_t>(std::min<std::uint64_t>(position, INT64_MAX)), FILE_BEGIN);
  return Read(buffer, count);
}

void CLUTStreamZavazuor::OnReset() {
  CVirtualMultiFileZavazuor::OnReset();
  m_nPosition = 0;
}

// Calls the base AddRange by its qualified name. A virtual call would land in the subclass
// override, which for modality and VOI streams leads through AddNamed back here without end, and
// for the palette is a refusal.
HRESULT CLUTStreamZavazuor::AppendWindow(std::uint64_t offset, std::uint64_t size,
                                         std::uint8_t swap) {
  return CVirtualMultiFileZavazuor::AddRange(offset, size, &swap);
}

// Only the pointer to magic is kept, so the text must outlive the object; the subclasses pass
// string literals.
CLUTVirtualMultiFileZavazuor::CLUTVirtualMultiFileZavazuor(const char* magic, bool modality,
                                                           IFileZavazuor* source,
                                                           std::uint64_t offset,
                                                           std::uint64_t length, IUnknown* outer)
    : CLUTStreamZavazuor(source, offset, length, outer), m_pMagic(magic), m_bModality(modality) {}

void CLUTVirtualMultiFileZavazuor::FillHeader(std::vector<std::uint8_t>& header,
                                              std::uint64_t total) {
  PutMagic(header, total, m_pMagic);
}

// Splits the optional flag off at the last colon: "(0028,3006):1" becomes the name "(0028,3006)"
// with swap 1. A number other than 1 gives 0 but is still cut off, while a final colon with
// nothing behind it stays in the name.
HRESULT CLUTVirtualMultiFileZavazuor::AddFileRange(std::uint64_t offset, std::uint64_t size,
                                                   const wchar_t* descriptor) {
  std::wstring name = descriptor ? descriptor : L"";
  std::uint8_t swap = 0;
  const std::size_t colon = name.rfind(L':');
  if (colon != std::wstring::npos && colon > 0 && colon + 1 < name.size()) {
    swap = std::wcstol(name.c_str() + colon + 1, nullptr, 10) == 1 ? 1 : 0;
    name.erase(colon);
  }
  return AddNamed(offset, size, name, swap);
}

HRESULT CLUTVirtualMultiFileZavazuor::AddRange(std::uint64_t offset, std::uint64_t length,
                                               const std::uint8_t* swap) {
  return AddNamed(offset, length, std::wstring(), swap && *swap ? 1 : 0);
}

// Text elements lose the swap flag, since exchanging byte pairs would scramble their characters. A
// descriptor followed directly by LUT data ends up as three parts, with sizes such as 6, 0 and
// 512, which is the count the VOI stream needs to be readable.
HRESULT CLUTVirtualMultiFileZavazuor::AddNamed(std::uint64_t offset, std::uint64_t size,
                                               const std::wstring& name, std::uint8_t swap) {
  const bool explanation = plat::CompareNoCase(name, L"(0028,3003)") == 0;
  const bool text = explanation || (m_bModality && plat::CompareNoCase(name, L"(0028,3004)") == 0);
  if (text) swap = 0;
  // An absent explanation still occupies part 1.
  if (m_parts.size() == 1 && !explanation) {
    const HRESULT hr = AppendWindow(0, 0, 0);
    if (hr != S_OK) return hr;
  }
  return AppendWindow(offset, size, swap);
}

std::uint64_t CLUTVirtualMultiFileZavazuor::SetFilePointer(std::int64_t distance,
                                                          std::uint32_t method) {
  const std::vector<SSpan> spans = Layout();
  const std::uint64_t total = spans.empty() ? 0 : spans.back().start + spans.back().length;
  std::int64_t target;
  const auto signedTotal = static_cast<std::int64_t>(std::min<std::uint64_t>(total, INT64_MAX));
  switch (method) {
    case FILE_BEGIN: target = distance; break;
    case FILE_CURRENT:
      // The distance is limited to the stream size before the addition, so extreme values cannot
      // overflow; at position 100 of 544, a distance of -1000 becomes -544, and the target -444
      // ends up as 0.
      target = static_cast<std::int64_t>(m_nPosition) +
               std::clamp<std::int64_t>(distance, -signedTotal, signedTotal);
      break;
    case FILE_END: target = signedTotal - std::clamp<std::int64_t>(distance, -signedTotal, signedTotal); break;
    default: return m_nPosition;
  }
  m_nPosition = static_cast<std::uint64_t>(std::clamp<std::int64_t>(target, 0, signedTotal));

  // Parts before the position at their ends, the part holding it at its offset, the rest at
  // their starts; a position in the header or a prefix belongs to the part after it.
  bool currentFound = false;
  // With VOI parts of 6, 10 and 512 bytes, position 20 lies in the prefix: the descriptor is set
  // to 6, the explanation becomes current at 0 and the data goes to 0. Read chooses its bytes by
  // m_nPosition, not by these part pointers.
  for (const SSpan& s : spans) {
    if (s.part < 0) continue;
    IFileZavazuor* part = m_parts[static_cast<std::size_t>(s.part)];
    const std::uint64_t end = s.start + s.length;
    if (!currentFound && m_nPosition < end) {
      currentFound = true;
      m_nCurrent = static_cast<std::uint32_t>(s.part);
      part->SetFilePointer(static_cast<std::int64_t>(m_nPosition > s.start ? m_nPosition - s.start : 0),
                           FILE_BEGIN);
    } else if (!currentFound) {
      part->SetFilePointer(static_cast<std::int64_t>(s.length), FILE_BEGIN);
    } else {
      part->SetFilePointer(0, FILE_BEGIN);
    }
  }
  if (!currentFound && !m_parts.empty()) m_nCurrent = static_cast<std::uint32_t>(m_parts.size() - 1);
  return m_nPosition;
}

CModLUTVirtualMultiFileZavazuor::CModLUTVirtualMultiFileZavazuor(IFileZavazuor* source,
                                                                 std::uint64_t offset,
                                                                 std::uint64_t length,
                                                                 IUnknown* outer)
    : CLUTVirtualMultiFileZavazuor("DCMM", true, source, offset, length, outer) {}

// The false flag means that the stream has size 0 and delivers no bytes unless there are exactly
// three parts.
CVOILUTVirtualMultiFileZavazuor::CVOILUTVirtualMultiFileZavazuor(IFileZavazuor* source,
                                                                 std::uint64_t offset,
                                                                 std::uint64_t length,
                                                                 IUnknown* outer)
    : CLUTVirtualMultiFileZavazuor("DCMV", false, source, offset, length, outer) {}

CPaletteColorVirtualFileZavazuor::CPaletteColorVirtualFileZavazuor(IFileZavazuor* source,
                                                                   std::uint64_t offset,
                                                                   std::uint64_t length,
                                                                   IUnknown* outer)
    : CLUTStreamZavazuor(source, offset, length, outer) {}

HRESULT CPaletteColorVirtualFileZavazuor::AddFileRange(std::uint64_t offset, std::uint64_t size,
                                                       const SPaletteLUTDescriptor* descriptor) {
  if (!descriptor) return kInvalidParameter;
  const HRESULT hr = AppendWindow(offset, size, descriptor->bSwap ? 1 : 0);
  // Stored only after the window was appended, so that descriptor i belongs to part i, as
  // FillHeader expects.
  if (hr == S_OK) m_descriptors.push_back(*descriptor);
  return hr;
}

HRESULT CPaletteColorVirtualFileZavazuor::AddRange(std::uint64_t, std::uint64_t,
                                                   const std::uint8_t*) {
  return kInvalidParameter;
}

std::uint64_t CPaletteColorVirtualFileZavazuor::SetFilePointer(std::int64_t, std::uint32_t) {
  return kNotSupported;
}

// Each colour takes 10 bytes from offset 12, so the second starts at 22 with its table size at 28,
// and the third ends at 42, the header size. Layout calls this only when there are three parts,
// which keeps m_parts[i] in range.
void CPaletteColorVirtualFileZavazuor::FillHeader(std::vector<std::uint8_t>& header,
                                                  std::uint64_t total) {
  PutMagic(header, total, "DCMP");
  for (std::size_t i = 0; i < 3; ++i) {
    const SPaletteLUTDescriptor d = i < m_descriptors.size() ? m_descriptors[i] : SPaletteLUTDescriptor{};
    const std::size_t at = 12 + 10 * i;
    PutU16(header, at, d.nEntries);
    PutU16(header, at + 2, d.nFirstMapped);
    PutU16(header, at + 4, d.nBitsPerEntry);
    PutU32(header, at + 6, static_cast<std::uint32_t>(m_parts[i]->GetSize()));
  }
}

// FillHeader reads descriptors from index 0, so one kept over a reset would shift those added
// later.
void CPaletteColorVirtualFileZavazuor::OnReset() {
  CLUTStreamZavazuor::OnReset();
  m_descriptors.clear();
}

}  // namespace tsl
