/*
 * Builds the table data of a fixed registry of coded character sets by asking the platform's
 * converter what each candidate code means. A name selects a kRegistry row, the row's encoding is
 * probed code by code, and whatever decodes to exactly one UTF-16 unit becomes an entry of an
 * SCharsetTableData. That structure is then serialised into the byte block that
 * Coded_Character_Set::Create parses, so writer and parser must agree on the field order. Nothing
 * is cached here: a repeated request probes the converter again.
 */
#include "viewer/core/charset_tables.h"

#include <map>

#include "platform/base/charset.h"

namespace {

// Where a set's table comes from.
enum class ESource {
  kControls,    // the DICOM control characters LF, FF, CR, ESC
  kSingleByte,  // one byte per code in `encoding`
  kDoubleByte,  // two bytes per code (EUC form, high bits set) in `encoding`
};

struct SRegistryEntry {
  const char* name;
  const char16_t* display_name;
  const char* g0_sequence;
  const char* g1_sequence;
  ESource source;
  const char* encoding;  // the platform's name of an encoding that holds the repertoire
  std::uint8_t prefix;   // a byte before each code in that encoding, 0 for none
  bool upper_half;       // single-byte: the codes stand for the bytes 0xA0-0xFF
};

// The prefix selects a set inside a shared encoding. For ISO_IR_13 the code 0x31 is probed as the
// EUC-JP bytes 8E B1 and gives U+FF71, while the same encoding without a prefix serves ISO_IR_87.
const SRegistryEntry kRegistry[] = {
    {"DICOM_C0", u"DICOM control characters", "", "", ESource::kControls, nullptr, 0, false},
    {"ISO_IR_6", u"ISO 646", "(B", ")B", ESource::kSingleByte, "ANSI_X3.4-1968", 0, false},
    {"ISO_IR_100", u"ISO 8859-1", "", "-A", ESource::kSingleByte, "ISO-8859-1", 0, true},
    {"ISO_IR_101", u"ISO 8859-2", "", "-B", ESource::kSingleByte, "ISO-8859-2", 0, true},
    {"ISO_IR_109", u"ISO 8859-3", "", "-C", ESource::kSingleByte, "ISO-8859-3", 0, true},
    {"ISO_IR_110", u"ISO 8859-4", "", "-D", ESource::kSingleByte, "ISO-8859-4", 0, true},
    {"ISO_IR_144", u"ISO 8859-5", "", "-L", ESource::kSingleByte, "ISO-8859-5", 0, true},
    {"ISO_IR_127", u"ISO 8859-6", "", "-G", ESource::kSingleByte, "ISO-8859-6", 0, true},
    {"ISO_IR_126", u"ISO 8859-7", "", "-F", ESource::kSingleByte, "ISO-8859-7", 0, true},
    {"ISO_IR_138", u"ISO 8859-8", "", "-H", ESource::kSingleByte, "ISO-8859-8", 0, true},
    {"ISO_IR_148", u"ISO 8859-9", "", "-M", ESource::kSingleByte, "ISO-8859-9", 0, true},
    {"ISO_IR_157", u"ISO 8859-10", "", "-V", ESource::kSingleByte, "ISO-8859-10", 0, true},
    {"ISO_IR_166", u"TIS 620", "", "-T", ESource::kSingleByte, "TIS-620", 0, true},
    {"ISO_IR_14", u"JIS X 0201 Romaji", "(J", ")J", ESource::kSingleByte, "ISO646-JP", 0, false},
    {"ISO_IR_13", u"JIS X 0201 Katakana", "(I", ")I", ESource::kSingleByte, "EUC-JP", 0x8E, true},
    {"ISO_IR_58", u"GB 2312", "$A", "$)A", ESource::kDoubleByte, "EUC-CN", 0, false},
    {"ISO_IR_87", u"JIS X 0208", "$B", "$)B", ESource::kDoubleByte, "EUC-JP", 0, false},
    {"ISO_IR_159", u"JIS X 0212", "$(D", "$)D", ESource::kDoubleByte, "EUC-JP", 0x8F, false},
    {"ISO_IR_149", u"KS X 1001", "$(C", "$)C", ESource::kDoubleByte, "EUC-KR", 0, false},
};

// The match is exact and case-sensitive. The pointer refers to the static array, so it stays valid
// for the life of the process.
const SRegistryEntry* FindEntry(const std::string& name) {
  for (const SRegistryEntry& e : kRegistry) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

bool IsSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDFFF;
}

// The one UTF-16 unit that `bytes` stand for, or false.
bool DecodeOne(plat::Charset& charset, const std::string& bytes, char16_t& unit) {
  std::u16string text;
  // An entry has room for one char16_t, so a code that decodes to a surrogate pair or to a base
  // character plus a combining mark is dropped. On failure `unit` is left unwritten, which is why
  // callers read it only after a true result.
  if (!charset.TryDecode(bytes, text) || text.size() != 1 || IsSurrogate(text[0])) return false;
  unit = text[0];
  return true;
}

// Entries that do not share the most common distance between character and code are listed
// again as reverse-only entries, so that encoding finds them without the one-to-one range.
void MarkReverseOnly(SCharsetTableData& data) {
  // For ISO_IR_144, code 0x21 is U+0401, a distance of 0x3E0 shared by most of its letters. Codes
  // 0x20 (U+00A0), 0x2D (U+00AD), 0x70 (U+2116) and 0x7D (U+00A7) lie at other distances and
  // become reverse-only. For ISO_IR_100 all distances are 0x80 and the list stays empty.
  std::map<int, int> counts;
  for (const auto& e : data.entries) ++counts[static_cast<int>(e.unit) - e.first];
  int offset = 0;
  int best = -1;
  for (const auto& [distance, count] : counts) {
    // The map runs in ascending order and the comparison is strict, so the smallest distance wins
    // a tie.
    if (count > best) {
      best = count;
      offset = distance;
    }
  }
  for (const auto& e : data.entries) {
    if (static_cast<int>(e.unit) - e.first != offset) data.reverse_only.push_back(e);
  }
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Put16(std::vector<std::uint8_t>& out, char16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Zero is the terminator, so a zero unit inside `text` would make a reader stop there and misread
// the fields after it.
void PutUtf16(std::vector<std::uint8_t>& out, const std::u16string& text) {
  for (char16_t u : text) Put16(out, u);
  Put16(out, 0);
}

void PutText(std::vector<std::uint8_t>& out, const std::string& text) {
  for (char c : text) out.push_back(static_cast<std::uint8_t>(c));
  out.push_back(0);
}

}  // namespace

// Reverse-only entries are written just for the one-byte layout; a two-byte table derives its
// reverse lookup from the entries when it is loaded.
std::vector<std::uint8_t> WriteCharsetTableData(const SCharsetTableData& data) {
  static const std::uint8_t kHeader[12] = {0xA9, 0x68, 0x61, 0x72, 0x73, 0x65,
                                           0x74, 0x0D, 0x0A, 0x1A, 0x00, 0x01};
  std::vector<std::uint8_t> out(kHeader, kHeader + sizeof kHeader);
  Put32(out, 0);  // total length, filled in below
  PutUtf16(out, data.display_name);
  PutText(out, data.g0_sequence);
  PutText(out, data.g1_sequence);
  for (const auto& tag : data.language_tags) PutUtf16(out, tag);
  // This lone zero unit is the empty tag that ends the list. It is needed even when there are no
  // tags, and an empty tag within the list would end it early.
  Put16(out, 0);
  Put32(out, static_cast<std::uint32_t>(data.code_size));
  if (data.code_size == 2) {
    Put32(out, static_cast<std::uint32_t>(data.entries.size()));
    for (const auto& e : data.entries) {
      out.push_back(e.first);
      out.push_back(e.second);
      Put16(out, e.unit);
    }
  } else {
    Put32(out, static_cast<std::uint32_t>(data.reverse_only.size()));
    for (const auto& e : data.reverse_only) {
      out.push_back(e.first);
      Put16(out, e.unit);
    }
    Put32(out, static_cast<std::uint32_t>(data.entries.size()));
    for (const auto& e : data.entries) {
      out.push_back(e.first);
      Put16(out, e.unit);
    }
  }
  const auto total = static_cast<std::uint32_t>(out.size());
  // The length is known only now, so it is patched over the zero placeholder at offset 12. It
  // counts the whole block, header included.
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<std::uint8_t>(total >> (8 * i));
  return out;
}

bool IsBuiltInCodedCharacterSet(const std::string& name) {
  return FindEntry(name) != nullptr;
}

// An unknown name leaves `data` untouched; a known one resets it first, so entries from an earlier
// use cannot mix in.
bool BuildCharsetTableData(const std::string& name, SCharsetTableData& data) {
  const SRegistryEntry* entry = FindEntry(name);
  if (!entry) return false;
  data = SCharsetTableData();
  data.display_name = entry->display_name;
  data.g0_sequence = entry->g0_sequence;
  data.g1_sequence = entry->g1_sequence;
  switch (entry->source) {
    case ESource::kControls:
      // Each control code stands for itself. The first one being below 0x20 is what makes Create
      // classify the set as CONTROL_SET.
      for (std::uint8_t code : {0x0A, 0x0C, 0x0D, 0x1B}) {
        data.entries.push_back({code, 0, static_cast<char16_t>(code)});
      }
      break;
    case ESource::kSingleByte: {
      plat::Charset charset(entry->encoding);
      // The upper halves fill 0xA0-0xFF; the lower ones are graphic sets of 0x20-0x7E.
      const int last = entry->upper_half ? 0x7F : 0x7E;
      for (int code = 0x20; code <= last; ++code) {
        std::string bytes;
        if (entry->prefix) bytes.push_back(static_cast<char>(entry->prefix));
        // The converter sees the 8-bit form while the entry keeps the 7-bit code: in an upper-half
        // set, code 0x41 is probed as byte 0xC1 but stored as 0x41.
        bytes.push_back(static_cast<char>(entry->upper_half ? code | 0x80 : code));
        char16_t unit;
        if (DecodeOne(charset, bytes, unit)) {
          data.entries.push_back({static_cast<std::uint8_t>(code), 0, unit});
        }
      }
      // Runs after the loop because the most common distance depends on the full list.
      MarkReverseOnly(data);
      break;
    }
    case ESource::kDoubleByte: {
      data.code_size = 2;
      plat::Charset charset(entry->encoding);
      // Probes 94 by 94 codes, 0x21 to 0x7E in both bytes. Running the second byte fastest yields
      // the strictly ascending order that Create insists on.
      for (int first = 0x21; first <= 0x7E; ++first) {
        for (int second = 0x21; second <= 0x7E; ++second) {
          std::string bytes;
          if (entry->prefix) bytes.push_back(static_cast<char>(entry->prefix));
          // Both bytes get the high bit for the EUC form: code 30 21 of ISO_IR_87 is probed as B0
          // A1 and gives U+4E9C.
          bytes.push_back(static_cast<char>(first | 0x80));
          bytes.push_back(static_cast<char>(second | 0x80));
          char16_t unit;
          if (DecodeOne(charset, bytes, unit)) {
            data.entries.push_back(
                {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second), unit});
          }
        }
      }
      break;
    }
  }
  // True means that the name is known, even if no code could be converted; Create answers such an
  // empty table with EMPTY_TABLE.
  return true;
}

std::vector<std::uint8_t> BuildCharsetTableBlock(const std::string& name) {
  SCharsetTableData data;
  if (!BuildCharsetTableData(name, data)) return {};
  return WriteCharsetTableData(data);
}
