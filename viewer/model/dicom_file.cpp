/*
 * Turns a DICOM byte stream into a list of owned elements and back, and copies a stream while
 * swapping chosen elements. Reading goes through Walk, which settles the VR form and hands over to
 * CReader; its methods recurse through sequences and pass back the next position, or kNone on
 * failure. Writing goes through WritePart, which sorts, encodes and writes the elements in a
 * header pass and a pixel pass. CopyWithReplacements works on the source bytes and leaves
 * m_elements alone. The Load methods clear the list first, while Parse and ParseAll add to it.
 */
#include "viewer/model/dicom_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "viewer/core/dicom_charset.h"
#include "viewer/foundation/control_file.h"
#include "viewer/settings/app_settings.h"

namespace {

constexpr const char* kImplicitLittle = "1.2.840.10008.1.2";
constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";
constexpr const char* kDeflated = "1.2.840.10008.1.2.1.99";
// Marks failure wherever a position is returned; callers must test for it before using the result
// as an offset.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Bounds the recursion of ReadElement, ReadSequence and ReadList, so deeply nested sequences end
// the read instead of exhausting the stack.
constexpr int kMaxDepth = 64;

using ElementList = std::vector<std::unique_ptr<CDicomElement>>;

// Builds the value from single bytes, so neither the host's byte order nor the alignment of p
// matters.
std::uint16_t U16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return s;
}

// A decoded element header. vr stays VR_UNKNOWN and explicitForm false when no VR code was
// recognised; length may be kUndefinedLength, so test for that before doing arithmetic with it.
struct SHeader {
  std::uint32_t tag = 0;
  int vr = VR_UNKNOWN;
  bool explicitForm = false;
  std::uint32_t length = 0;
  std::size_t headerSize = 0;
};

// The element header at pos; false when it runs past end.
bool ReadHeader(const unsigned char* b, std::size_t pos, std::size_t end, bool explicitVr,
                SHeader& h) {
  // The first test keeps the unsigned subtraction from wrapping; 8 bytes is the shortest header
  // there is.
  if (pos > end || end - pos < 8) return false;
  // The group goes in the high half and the element in the low half: bytes 10 00 20 00 give
  // 0x00100020.
  h.tag = (static_cast<std::uint32_t>(U16(b + pos)) << 16) | U16(b + pos + 2);
  h.vr = VR_UNKNOWN;
  h.explicitForm = false;
  // Items and delimiters have no VR code even in an explicit stream; their 32-bit length follows
  // the tag directly.
  if ((h.tag >> 16) == 0xFFFE) {
    h.length = U32(b + pos + 4);
    h.headerSize = 8;
    return true;
  }
  const char code[2] = {static_cast<char>(b[pos + 4]), static_cast<char>(b[pos + 5])};
  const int vr = explicitVr ? DicomVrFromCode(code) : VR_UNKNOWN;
  // Without a recognised code the same four bytes are taken as a 32-bit implicit length. This also
  // applies inside an explicit stream, header by header.
  if (vr == VR_UNKNOWN) {
    h.length = U32(b + pos + 4);
    h.headerSize = 8;
    return true;
  }
  h.vr = vr;
  h.explicitForm = true;
  // Long-form VRs have two reserved bytes after the code and a 32-bit length at offset 8, hence
  // the second bounds check. The others hold a 16-bit length at offset 6.
  if (IsLongFormVr(vr)) {
    if (end - pos < 12) return false;
    h.length = U32(b + pos + 8);
    h.headerSize = 12;
  } else {
    h.length = U16(b + pos + 6);
    h.headerSize = 8;
  }
  return true;
}

// Reads elements from a buffer it does not own. In flat mode, elements found inside sequences go
// straight into the caller's list and tags without a dictionary entry are dropped; otherwise
// sequences and their items are built as a tree.
class CReader {
 public:
  CReader(const unsigned char* b, bool flat) : m_b(b), m_flat(flat) {}
  // The buffer read from, which the last element of the stream may take over rather than copy.
  void SetOwnedSource(std::string* source) { m_source = source; }

  // Elements of [pos, end) into out; with a stop tag, up to and past that delimiter. Answers
  // the position after the last element read, or kNone when the data ran out.
  std::size_t ReadList(std::size_t pos, std::size_t end, bool explicitVr, ElementList& out,
                       std::uint32_t stopTag, int depth) {
    while (pos < end) {
      SHeader h;
      if (!ReadHeader(m_b, pos, end, explicitVr, h)) return kNone;
      // A stop tag of 0 means the list is bounded by end alone.
      if (stopTag && h.tag == stopTag) return pos + h.headerSize;
      pos = ReadElement(pos, end, explicitVr, h, out, depth);
      if (pos == kNone) return kNone;
    }
    // Reaching end while still waiting for a delimiter means the data was cut short.
    return stopTag ? kNone : pos;
  }

  // One element whose header is read; for the meta group as well.
  std::size_t ReadElement(std::size_t pos, std::size_t end, bool explicitVr, const SHeader& h,
                          ElementList& out, int depth) {
    // The top level is depth 0 and each item's content is one deeper, so content at depth 65 is
    // refused.
    if (depth > kMaxDepth) return kNone;
    const std::size_t valuePos = pos + h.headerSize;
    // An undefined length is accepted just for pixel data, sequences, UN and headers without a VR;
    // for other VRs nothing would tell where the value ends.
    if (h.length == kUndefinedLength) {
      if (h.tag == kPixelDataTag) return ReadFragments(valuePos, end, explicitVr, h, out);
      if ((h.tag >> 16) == 0xFFFE) return kNone;  // a stray item or delimiter
      if (h.vr != VR_SQ && h.vr != VR_UN && h.vr != VR_UNKNOWN) return kNone;
      // The content of a UN element of undefined length is implicit VR whatever the surrounding
      // form, as the DICOM standard lays down.
      return ReadSequence(valuePos, end, h.vr == VR_UN ? false : explicitVr, h, 0, out, depth);
    }
    // Compared by subtraction so that a huge length cannot overflow; valuePos is within end
    // because ReadHeader succeeded.
    if (h.length > end - valuePos) return kNone;
    std::size_t next = valuePos + h.length;
    // An odd length is followed by a pad byte that it does not count: a 5-byte value at 100 puts
    // the next element at 106. At the very end of the range the pad may be absent.
    if (h.length % 2 && next < end) ++next;
    if (h.vr == VR_SQ && m_flat) return next;  // stepped over whole
    if (h.vr == VR_SQ)
      return ReadSequence(valuePos, valuePos + h.length, explicitVr, h, 1, out, depth) == kNone
                 ? kNone
                 : next;
    if ((h.tag >> 16) == 0xFFFE) return next;  // a stray item: stepped over
    std::unique_ptr<CDicomElement> e = Make(h, explicitVr);
    // A null element has no place in the list, but its value is still stepped over.
    if (e) {
      // The move needs this to be the last value, since m_b must not be read once the buffer has
      // changed hands. It also needs a value of at least 65536 bytes and a reader that works on
      // that very string.
      if (m_source && next >= m_source->size() && h.length >= (1u << 16) &&
          m_b == reinterpret_cast<const unsigned char*>(m_source->data())) {
        // The stream's last value (pixel data, as a rule): the buffer moves into the element.
        e->value = std::move(*m_source);
        // Dropping the front moves the value to index 0; the resize then cuts off a trailing pad
        // byte.
        e->value.erase(0, valuePos);
        e->value.resize(h.length);
        m_source = nullptr;
      } else {
        e->value.assign(reinterpret_cast<const char*>(m_b + valuePos), h.length);
      }
      out.push_back(std::move(e));
    }
    return next;
  }

 private:
  // In flat mode the dictionary decides whether an element is made, and a VR found in the stream
  // overrides the dictionary's. Otherwise an element is made from the header's tag and VR.
  std::unique_ptr<CDicomElement> Make(const SHeader& h, bool explicitVr) {
    std::unique_ptr<CDicomElement> e;
    if (m_flat) {
      e = CreateDicomElement(h.tag);
      if (!e) return nullptr;
      if (h.vr != VR_UNKNOWN) e->vr = h.vr;
    } else {
      e = CreateDicomElementForVr(h.tag, h.vr);
    }
    e->explicitForm = explicitVr && h.explicitForm;
    return e;
  }

  // Items up to the sequence delimiter (undefined length) or the end of the value.
  std::size_t ReadSequence(std::size_t pos, std::size_t end, bool explicitVr, const SHeader& h,
                           int defined, ElementList& out, int depth) {
    // Stays null in flat mode, where the items' elements go to out and no sequence object is kept.
    std::unique_ptr<CDicomElement_Sequence> seq;
    if (!m_flat) {
      seq = std::make_unique<CDicomElement_Sequence>(h.tag, L"");
      seq->undefinedLength = !defined;
      seq->explicitForm = h.explicitForm;
      if (h.vr == VR_UN) seq->vr = VR_UN;
    }
    bool ok = true;
    for (;;) {
      // A sequence of defined length ends by position, one of undefined length by its delimiter.
      if (defined && pos >= end) break;
      SHeader item;
      if (!ReadHeader(m_b, pos, end, false, item)) {
        ok = false;
        break;
      }
      pos += item.headerSize;
      if (item.tag == kSequenceDelimiterTag) {
        // A delimiter inside a sequence of defined length does not end it; the length decides.
        if (defined) continue;
        break;
      }
      if (item.tag != kItemTag) {
        ok = false;
        break;
      }
      auto entry = std::make_unique<CDicomElement_SeqItem>();
      ElementList& target = m_flat ? out : entry->elements;
      if (item.length == kUndefinedLength) {
        entry->undefinedLength = true;
        pos = ReadList(pos, end, explicitVr, target, kItemDelimiterTag, depth + 1);
      } else {
        if (item.length > end - pos) {
          ok = false;
          break;
        }
        // The item's own length fixes where the next header is looked for: content starting at 208
        // with length 40 continues at 248.
        const std::size_t itemEnd = pos + item.length;
        if (ReadList(pos, itemEnd, explicitVr, target, 0, depth + 1) == kNone)
          pos = kNone;
        else
          pos = itemEnd;
      }
      // Stored before the failure check, so an item that broke off partway keeps the elements read
      // so far.
      if (seq) seq->items.push_back(std::move(entry));
      if (pos == kNone) {
        ok = false;
        break;
      }
    }
    // Added on failure too, which lets a truncated load keep the items already read.
    if (seq) out.push_back(std::move(seq));
    return ok ? pos : kNone;
  }

  // Reads encapsulated pixel data, where each item holds one fragment. Fragments keep their stream
  // order, and the leading offset table is stored as a fragment like the rest.
  std::size_t ReadFragments(std::size_t pos, std::size_t end, bool explicitVr, const SHeader& h,
                            ElementList& out) {
    auto pixels = std::make_unique<CDicomElement_PixelData>(h.tag, L"", h.vr);
    pixels->undefinedLength = true;
    pixels->explicitForm = explicitVr && h.explicitForm;
    if (m_flat)
      if (auto entry = CreateDicomElement(h.tag)) pixels->displayName = entry->displayName;
    // Becomes true at the sequence delimiter alone, so leaving the loop any other way reports
    // failure, though the fragments read are still added.
    bool ok = false;
    for (;;) {
      SHeader item;
      if (!ReadHeader(m_b, pos, end, false, item)) break;
      pos += item.headerSize;
      if (item.tag == kSequenceDelimiterTag) {
        ok = true;
        break;
      }
      if (item.tag != kItemTag || item.length == kUndefinedLength || item.length > end - pos) break;
      pixels->fragments.emplace_back(reinterpret_cast<const char*>(m_b + pos), item.length);
      pos += item.length;
    }
    out.push_back(std::move(pixels));
    return ok ? pos : kNone;
  }

  const unsigned char* m_b;
  bool m_flat;
  std::string* m_source = nullptr;
};

}  // namespace

// Also null when the element is missing or not a string element, because the cast then gives null.
std::unique_ptr<CDicomCharset> DicomCharsetOf(CDicomElement* element) {
  auto* s = dynamic_cast<CDicomElement_String*>(element);
  if (!s) return nullptr;
  s->Encode(nullptr);
  const std::string value = s->GetNarrow();
  if (value.empty()) return nullptr;
  // A value that CDicomCharset rejects by throwing is treated like a missing one, so reading and
  // writing go on without a character set.
  try {
    return std::make_unique<CDicomCharset>(value);
  } catch (...) {
    return nullptr;
  }
}

namespace {

// Writes a temporary file beside the target and renames it, so a reader of the target does not see
// a half-written file. Being in the same folder keeps the rename within one file system.
bool WriteFileAtomically(const std::wstring& path, const std::string& bytes) {
  const std::filesystem::path target = plat::WideToUtf8(path);
  std::filesystem::path temp = target;
  temp += ".tmp-" + std::to_string(plat::ProcessId());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out write errors such as a full disk before the old target is replaced.
    if (!out.flush()) {
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  if (ec) std::filesystem::remove(temp, ec);
  return !ec;
}

}  // namespace

// Succeeds only if as many bytes arrive as the size found beforehand, so a file that shrinks
// meanwhile fails. An empty file succeeds with empty bytes.
bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
  std::error_code ec;
  const std::filesystem::path p = plat::WideToUtf8(path);
  const auto size = std::filesystem::file_size(p, ec);
  if (ec) return false;
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return false;
  bytes.resize(static_cast<std::size_t>(size));
  const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return read == bytes.size();
}

// Clear is virtual, but from a destructor the call reaches this class's version and not an
// override.
CDicomFile::~CDicomFile() {
  Clear();
}

// The 128 preamble bytes may hold anything; only the four after them are compared.
bool CDicomFile::IsPart10(const void* buffer, std::size_t length) {
  return buffer && length >= 132 &&
         std::equal(static_cast<const char*>(buffer) + 128, static_cast<const char*>(buffer) + 132,
                    "DICM");
}

// Shared by the flat and the nested read. Elements are appended to m_elements as they are read, so
// they remain after a failure. A null buffer passes only with length 0.
bool CDicomFile::Walk(const void* buffer, std::size_t length, bool flat, std::string* source) {
  if (!buffer) return length == 0;
  const auto* b = static_cast<const unsigned char*>(buffer);
  std::size_t pos = IsPart10(buffer, length) ? 132 : 0;
  CReader reader(b, flat);
  reader.SetOwnedSource(source);
  bool explicitVr = true;
  if (pos == 132) {
    // The meta group: explicit little-endian.
    ElementList meta;
    while (pos < length) {
      SHeader h;
      if (!ReadHeader(b, pos, length, true, h)) return false;
      // The header was merely peeked at: pos still points to this element, so ReadList reads it
      // again in the data set's own VR form.
      if ((h.tag >> 16) != 0x0002) break;
      const std::size_t next = reader.ReadElement(pos, length, true, h, m_elements, 0);
      if (next == kNone) return false;
      pos = next;
    }
    const std::string syntax = GetTransferSyntax();
    // The reader takes multi-byte numbers as little-endian and does not inflate, so these two
    // cannot be walked.
    if (syntax == kExplicitBig || syntax == kDeflated) return false;
    // Syntaxes other than implicit little-endian, the compressed ones included, use explicit VR.
    explicitVr = syntax != kImplicitLittle;
  } else if (length >= 6) {
    // In explicit form, bytes 4 and 5 of the first element are VR letters such as CS. In implicit
    // form they are the low half of its length: a length of 10 gives 0A 00, which is no code.
    const char code[2] = {static_cast<char>(b[4]), static_cast<char>(b[5])};
    explicitVr = DicomVrFromCode(code) != VR_UNKNOWN;
  }
  return reader.ReadList(pos, length, explicitVr, m_elements, 0, 0) != kNone;
}

bool CDicomFile::Parse(const void* buffer, std::size_t length) {
  return Walk(buffer, length, true);
}

bool CDicomFile::ParseAll(const void* buffer, std::size_t length) {
  return Walk(buffer, length, false);
}

bool CDicomFile::LoadFromMemory(const void* buffer, std::size_t length) {
  Clear();
  return Parse(buffer, length);
}

bool CDicomFile::LoadAllFromMemory(const void* buffer, std::size_t length) {
  Clear();
  return ParseAll(buffer, length);
}

bool CDicomFile::LoadFromPath(const std::wstring& path) {
  std::string bytes;
  // Returning before the clear means an unreadable file leaves the current elements in place.
  if (!ReadWholeFile(path, bytes)) return false;
  return LoadFromMemory(bytes.data(), bytes.size());
}

bool CDicomFile::LoadAllFromPath(const std::wstring& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  Clear();
  // Passing bytes as the source lets a large final value take over this buffer, so the file's
  // pixels need not be in memory twice.
  return Walk(bytes.data(), bytes.size(), false, &bytes);
}

std::string CDicomFile::GetTransferSyntax() const {
  auto* s = dynamic_cast<CDicomElement_String*>(FindElement(0x00020010));
  if (!s) return "1.2.840.10008.1.2.1";
  if (s->wide) return plat::WideToUtf8(plat::Utf16ToWide(*s->wide));
  return Trimmed(s->value);
}

// The header pass writes everything but pixel data; the pixel pass writes the first pixel element
// and fails if there is none.
bool CDicomFile::WritePart(std::string& out, bool header, bool pixels) {
  std::vector<CDicomElement*> sorted;
  for (auto& e : m_elements) sorted.push_back(e.get());
  // Sorts pointers, so m_elements keeps its order. Null entries come first and are skipped below;
  // duplicates of a tag keep their relative order.
  std::stable_sort(sorted.begin(), sorted.end(), [](CDicomElement* a, CDicomElement* b) {
    if (!a || !b) return !a && b;
    return a->tag < b->tag;
  });
  const std::unique_ptr<CDicomCharset> charset = DicomCharsetOf(FindElement(0x00080005));
  const bool explicitVr = GetTransferSyntax() != kImplicitLittle;
  if (header) {
    out.append(128, '\0');
    out += "DICM";
  }
  for (CDicomElement* e : sorted) {
    if (!e || (e->tag == kPixelDataTag) != pixels) continue;
    if (!pixels && !header) continue;
    if (!e->Encode(charset.get())) return false;
    // Group 2 is explicit even when the data set after it is implicit.
    if (!e->Write(out, e->Group() == 0x0002 || explicitVr)) return false;
    if (pixels) return true;
  }
  return !pixels;
}

bool CDicomFile::WriteToBuffer(std::string& buffer) {
  buffer.clear();
  if (!WritePart(buffer, true, false)) {
    buffer.clear();
    return false;
  }
  // Missing pixel data is no error here, unlike in WritePixelDataToBuffer. After a failure the
  // buffer is emptied, so no partial stream is handed out.
  if (FindElement(kPixelDataTag) && !WritePart(buffer, false, true)) {
    buffer.clear();
    return false;
  }
  return true;
}

bool CDicomFile::WriteHeaderToBuffer(std::string& buffer) {
  buffer.clear();
  if (WritePart(buffer, true, false)) return true;
  buffer.clear();
  return false;
}

bool CDicomFile::WritePixelDataToBuffer(std::string& buffer) {
  buffer.clear();
  if (WritePart(buffer, false, true)) return true;
  buffer.clear();
  return false;
}

// The stream is complete in memory before the disk is touched, so an encoding failure leaves the
// existing file as it was.
bool CDicomFile::SaveToPath(const std::wstring& path) {
  std::string bytes;
  return WriteToBuffer(bytes) && WriteFileAtomically(path, bytes);
}

// Appends to out without clearing it, so sections of several images can be gathered in one text.
bool CDicomFile::WriteText(std::wstring& out, int first, int second) {
  out += L"[IMAGE#" + std::to_wstring(first) + L"#" + std::to_wstring(second) + L"]\r\n";
  const std::unique_ptr<CDicomCharset> charset = DicomCharsetOf(FindElement(0x00080005));
  for (auto& e : m_elements)
    if (e) e->WriteText(out, charset.get());
  return true;
}

bool CDicomFile::WriteText(CUTFArchive& archive, int first, int second) {
  std::wstring text;
  WriteText(text, first, second);
  return archive.WriteString(text);
}

// A single loop without recursion: for an undefined length just the header is copied, and the
// following turns go through the content. Sequences and items of defined length are copied whole,
// so a replacement of another size does not upset their lengths.
bool CDicomFile::CopyWithReplacements(const std::string& source, std::string& target,
                                      const std::vector<CDicomElement*>& replacements) {
  target.clear();
  const auto* b = reinterpret_cast<const unsigned char*>(source.data());
  const std::size_t end = source.size();
  std::size_t pos = 0;
  bool explicitVr = true;
  std::unique_ptr<CDicomCharset> charset;
  std::string syntax = "1.2.840.10008.1.2.1";

  const auto replacementFor = [&](std::uint32_t tag) -> CDicomElement* {
    for (CDicomElement* r : replacements)
      if (r && r->tag == tag) return r;
    return nullptr;
  };
  // One element of the flat walk, replaced or copied; the next position or kNone.
  const auto copyOne = [&](std::string& out, bool explicitForm, const SHeader& h) -> std::size_t {
    // The directory record sequence (0004,1220) is listed by tag because an implicit header has no
    // SQ code to show what it is.
    const bool structural = h.vr == VR_SQ || (h.tag >> 16) == 0xFFFE || h.tag == 0x00041220;
    const std::size_t whole = h.length == kUndefinedLength ? h.headerSize : h.headerSize + h.length;
    if (whole > end - pos) return kNone;
    std::size_t next = pos + whole;
    if (h.length != kUndefinedLength && h.length % 2 && next < end) ++next;
    CDicomElement* r = structural || h.length == kUndefinedLength ? nullptr : replacementFor(h.tag);
    if (r) {
      // The new character set must be in place before this and the following elements are encoded.
      if (h.tag == 0x00080005) charset = DicomCharsetOf(r);
      if (!r->Encode(charset.get())) return kNone;
      const int saved = r->vr;
      // A replacement without a VR borrows the source's for the write. It belongs to the caller,
      // so the old value is put back afterwards.
      if (r->vr == VR_UNKNOWN) r->vr = h.vr;
      const bool ok = r->Write(out, explicitForm && h.explicitForm);
      r->vr = saved;
      if (!ok) return kNone;
    } else {
      // Copies header, value and pad byte unchanged.
      out.append(source, pos, next - pos);
      if (h.tag == 0x00080005) {
        CDicomElement_String cs(h.tag, L"", VR_CS);
        cs.value.assign(source, pos + h.headerSize, h.length);
        charset = DicomCharsetOf(&cs);
      }
    }
    if (h.tag == 0x00020010) {
      if (auto* s = dynamic_cast<CDicomElement_String*>(r)) {
        s->Encode(nullptr);
        syntax = Trimmed(s->value);
      } else {
        syntax = Trimmed(source.substr(pos + h.headerSize, h.length));
      }
    }
    return next;
  };

  if (IsPart10(source.data(), end)) {
    target.append(source, 0, 132);
    pos = 132;
    // Collected apart because (0002,0000) goes in front and holds the byte count of what follows:
    // 180 bytes of other meta elements give the value 180.
    std::string meta;
    bool hadGroupLength = false;
    while (pos < end) {
      SHeader h;
      if (!ReadHeader(b, pos, end, true, h)) return false;
      if ((h.tag >> 16) != 0x0002) break;
      // The old group length is dropped and rebuilt after the loop; a source without one gets
      // none.
      if (h.tag == 0x00020000) {
        hadGroupLength = true;
        if (h.headerSize + h.length > end - pos) return false;
        pos += h.headerSize + h.length;
        continue;
      }
      const std::size_t next = copyOne(meta, true, h);
      if (next == kNone) return false;
      pos = next;
    }
    if (hadGroupLength) {
      CDicomElement_Int32 length(0x00020000, L"", VR_UL);
      length.SetValues({static_cast<std::int64_t>(meta.size())});
      length.Write(target, true);
    }
    target += meta;
    if (syntax == kExplicitBig || syntax == kDeflated) return false;
    explicitVr = syntax != kImplicitLittle;
  } else if (end >= 6) {
    const char code[2] = {source[4], source[5]};
    explicitVr = DicomVrFromCode(code) != VR_UNKNOWN;
  }
  while (pos < end) {
    SHeader h;
    // Items and delimiters carry no representation; inside an explicit UN sequence the
    // content is implicit, which the header reader sees from the missing code.
    if (!ReadHeader(b, pos, end, explicitVr, h)) return false;
    const std::size_t next = copyOne(target, explicitVr, h);
    if (next == kNone) return false;
    pos = next;
  }
  return true;
}

bool CDicomFile::CopyWithReplacements(const std::wstring& sourcePath,
                                      const std::wstring& targetPath,
                                      const std::vector<CDicomElement*>& replacements) {
  std::string source, target;
  // The source is read and closed before the target is written, so both paths may name the same
  // file.
  if (!ReadWholeFile(sourcePath, source)) return false;
  if (!CopyWithReplacements(source, target, replacements)) return false;
  return WriteFileAtomically(targetPath, target);
}

void CDicomFile::Clear() {
  m_elements.clear();
}

// Takes ownership and appends whatever the tag; WritePart does the sorting, and duplicates are not
// rejected.
void CDicomFile::AddElement(std::unique_ptr<CDicomElement> element) {
  m_elements.push_back(std::move(element));
}

void CDicomFile::RemoveElement(std::uint32_t tag) {
  for (auto it = m_elements.begin(); it != m_elements.end(); ++it)
    if (*it && (*it)->tag == tag) {
      m_elements.erase(it);
      // Must leave at once, since erase invalidates the iterator.
      return;
    }
}

void CDicomFile::UpdateMetaGroupLength() {
  // Removed first so that the old length element does not count itself into the sum.
  RemoveElement(0x00020000);
  const std::unique_ptr<CDicomCharset> charset = DicomCharsetOf(FindElement(0x00080005));
  std::uint64_t sum = 0;
  for (auto& e : m_elements)
    if (e && e->Group() == 0x0002) {
      e->Encode(charset.get());
      sum += e->GetSize(true);
    }
  auto length = std::make_unique<CDicomElement_Int32>(0x00020000, L"", VR_UL);
  length->SetValues({static_cast<std::int64_t>(sum)});
  AddElement(std::move(length));
}

std::wstring CDicomFile::GetProgramVersion() { return Config::GetProgramVersionText(); }

// Null for an index out of range. The file keeps ownership of what it returns.
CDicomElement* CDicomFile::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_elements[static_cast<std::size_t>(index)].get();
}

// A linear search giving the first match. The pointer is good until that element is removed or the
// list is cleared.
CDicomElement* CDicomFile::FindElement(std::uint32_t tag) const {
  for (auto& e : m_elements)
    if (e && e->tag == tag) return e.get();
  return nullptr;
}
