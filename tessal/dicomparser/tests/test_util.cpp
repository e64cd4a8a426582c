/*
 * Supplies both sides of the comparisons that the parser tests make. Dump texts built here are
 * written to a temporary folder, turned into DICOM files by the DCMTK tools through the shell, and
 * read back twice: as dcmdump's listing, cut into lines, and as the events of the parser, copied
 * into records. Input that the tools do not produce is put together byte by byte with the chained
 * builder, and two small readers turn element text back into maps. Failures come back as a status,
 * an empty result or false, so the calling test has to check them.
 */
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "tessal/dicomparser/byte_source.h"

namespace dicomparser::test {

namespace fs = std::filesystem;

// GoogleTest has no current test while a suite is being set up, so a folder made there gets the
// plain name "test". The random suffix keeps runs at the same time apart.
TempDir::TempDir() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "test";
  // Names of parameterised tests contain slashes, which would turn one folder into several nested
  // ones.
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  std::random_device rd;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "%08x%08x", rd(), rd());
  path_ = fs::temp_directory_path() / ("zor_dicomparser_" + name + "_" + suffix);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Returns the raw status of std::system, where 0 means success. The redirections are appended to
// the end of the command, so in a chain joined by && they apply to the last part only.
int Shell(const std::string& command, std::string* output) {
  static int counter = 0;
  std::string full = command;
  std::string capture;
  if (output) {
    std::random_device rd;
    char name[64];
    // The counter tells the calls of one process apart, the random part tells processes apart.
    std::snprintf(name, sizeof name, "zor_dicomparser_out_%08x_%d", rd(), ++counter);
    capture = (fs::temp_directory_path() / name).string();
    full += " > '" + capture + "'";
  }
  full += " 2>/dev/null";
  const int rc = std::system(full.c_str());
  if (output) {
    std::ifstream in(capture, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    *output = s.str();
    std::error_code ec;
    fs::remove(capture, ec);
  }
  return rc;
}

// A file that cannot be opened gives an empty vector and no error, which callers use to notice
// that a tool wrote nothing.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

namespace {

// Joins the words as four-digit hexadecimal numbers with backslashes, the form dump2dcm takes for
// OW: 1 and 0x8001 become 0001\8001. A piece needs at most 6 chars with its null.
std::string Words(const std::vector<std::uint16_t>& words) {
  std::string s;
  char w[8];
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::snprintf(w, sizeof w, "%s%04x", i ? "\\" : "", words[i]);
    s += w;
  }
  return s;
}

}  // namespace

// Two frames of 32 x 32 words. The remainder keeps each value within the 12 stored bits that
// RichDump declares: index 32 gives 32 * 37 + 11 = 1195, and index 111 gives 4140, which wraps to
// 44.
std::vector<std::uint16_t> RichPixelWords() {
  std::vector<std::uint16_t> words(32 * 32 * 2);
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<std::uint16_t>((i * 37 + (i / 32) * 11) % 4096);
  }
  return words;
}

std::vector<std::uint16_t> RichOverlayWords() {
  std::vector<std::uint16_t> words(128);  // 2 frames of 32 x 32 bits
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The largest index, 127, gives 0x8001 + 0x7F7F = 0xFF80, so no word overflows 16 bits.
    words[i] = static_cast<std::uint16_t>(0x8001u + i * 0x0101u);
  }
  return words;
}

// Input for dump2dcm. The sizes stated here have to match the word lists: 32 x 32 with two frames
// for the pixels and again for the overlay. Sequences nested two deep, items of differing content
// and private elements give the reader every kind of step to report.
std::string RichDump() {
  std::string d;
  d += "(0008,0005) CS [ISO_IR 192]\n";
  d += "(0008,0008) CS [ORIGINAL\\PRIMARY\\AXIAL]\n";
  d += "(0008,0016) UI =CTImageStorage\n";
  d += "(0008,0018) UI [1.2.826.0.1.3680043.2.1125.7.1]\n";
  d += "(0008,0020) DA [20240102]\n";
  d += "(0008,0060) CS [CT]\n";
  d += "(0008,1140) SQ\n";
  d += "  (fffe,e000) na\n";
  d += "    (0008,1150) UI =CTImageStorage\n";
  d += "    (0008,1155) UI [1.2.826.0.1.3680043.2.1125.7.2]\n";
  d += "  (fffe,e00d)\n";
  d += "  (fffe,e000) na\n";
  d += "    (0008,1150) UI =CTImageStorage\n";
  d += "    (0008,1155) UI [1.2.826.0.1.3680043.2.1125.7.3]\n";
  d += "  (fffe,e00d)\n";
  d += "(fffe,e0dd)\n";
  // The two escaped bytes are one UTF-8 letter, which fits the character set named in the first
  // element.
  d += "(0010,0010) PN [M\xc3\xbcller^Hans]\n";
  d += "(0010,0020) LO [PID123]\n";
  d += "(0018,0050) DS [1.25]\n";
  d += "(0018,1151) IS [250]\n";
  d += "(0020,000d) UI [1.2.826.0.1.3680043.2.1125.7.4]\n";
  d += "(0020,0013) IS [7]\n";
  d += "(0020,0032) DS [-100\\-100.5\\20]\n";
  d += "(0028,0002) US 1\n";
  d += "(0028,0004) CS [MONOCHROME2]\n";
  d += "(0028,0008) IS [2]\n";
  d += "(0028,0010) US 32\n";
  d += "(0028,0011) US 32\n";
  d += "(0028,0030) DS [0.5\\0.5]\n";
  d += "(0028,0100) US 16\n";
  d += "(0028,0101) US 12\n";
  d += "(0028,0102) US 11\n";
  d += "(0028,0103) US 0\n";
  d += "(0028,1050) DS [40]\n";
  d += "(0028,1051) DS [400]\n";
  d += "(0028,3000) SQ\n";
  d += "  (fffe,e000) na\n";
  // The first number is the count of table entries, so the data element below needs four values;
  // the table further down that says 2 has two.
  d += "    (0028,3002) US 4\\0\\16\n";
  d += "    (0028,3004) LO [HU]\n";
  d += "    (0028,3006) US 5\\6\\7\\8\n";
  d += "  (fffe,e00d)\n";
  d += "(fffe,e0dd)\n";
  d += "(0028,3010) SQ\n";
  d += "  (fffe,e000) na\n";
  d += "    (0028,3002) US 4\\0\\16\n";
  d += "    (0028,3003) LO [SOFT]\n";
  d += "    (0028,3006) US 1\\2\\3\\4\n";
  d += "  (fffe,e00d)\n";
  d += "  (fffe,e000) na\n";
  d += "    (0028,3002) US 2\\0\\16\n";
  d += "    (0028,3006) US 9\\10\n";
  d += "  (fffe,e00d)\n";
  d += "(fffe,e0dd)\n";
  d += "(0040,0275) SQ\n";
  d += "  (fffe,e000) na\n";
  d += "    (0040,0007) LO [Scheduled step]\n";
  d += "    (0040,0008) SQ\n";
  d += "      (fffe,e000) na\n";
  d += "        (0008,0100) SH [X1]\n";
  d += "        (0008,0102) SH [99]\n";
  // Parentheses, a comma and a semicolon inside a value check that text readers do not take them
  // for their own separators.
  d += "        (0008,0104) LO [Head (contrast), axial; thin]\n";
  d += "      (fffe,e00d)\n";
  d += "    (fffe,e0dd)\n";
  d += "  (fffe,e00d)\n";
  d += "(fffe,e0dd)\n";
  d += "(0054,0016) SQ\n";
  d += "  (fffe,e000) na\n";
  d += "    (0018,1072) TM [101500]\n";
  d += "    (0018,1074) DS [370000000]\n";
  d += "    (0054,0300) SQ\n";
  d += "      (fffe,e000) na\n";
  d += "        (0008,0100) SH [C-111A1]\n";
  // Brackets inside the bracketed value: only the first and the last one belong to the notation.
  d += "        (0008,0104) LO [F^18^[^18^F]FDG]\n";
  d += "      (fffe,e00d)\n";
  d += "    (fffe,e0dd)\n";
  d += "  (fffe,e00d)\n";
  d += "(fffe,e0dd)\n";
  d += "(6000,0010) US 32\n";
  d += "(6000,0011) US 32\n";
  d += "(6000,0015) IS [2]\n";
  d += "(6000,0040) CS [G]\n";
  d += "(6000,0050) SS 1\\1\n";
  d += "(6000,0100) US 1\n";
  d += "(6000,0102) US 0\n";
  d += "(6000,3000) OW " + Words(RichOverlayWords()) + "\n";
  // Reserves the elements 1000 to 10FF of this private group, which is what makes the next line a
  // valid private element.
  d += "(7fd1,0010) LO [MAKER]\n";
  d += "(7fd1,1010) US 5\n";
  d += "(7fe0,0010) OW " + Words(RichPixelWords()) + "\n";
  return d;
}

std::string Mono8Dump() {
  std::string d;
  d += "(0008,0016) UI =SecondaryCaptureImageStorage\n";
  d += "(0008,0018) UI [1.2.826.0.1.3680043.2.1125.7.10]\n";
  d += "(0008,0060) CS [OT]\n";
  d += "(0028,0002) US 1\n";
  d += "(0028,0004) CS [MONOCHROME2]\n";
  d += "(0028,0010) US 32\n";
  d += "(0028,0011) US 32\n";
  d += "(0028,0100) US 8\n";
  d += "(0028,0101) US 8\n";
  d += "(0028,0102) US 7\n";
  d += "(0028,0103) US 0\n";
  std::string bytes;
  char b[8];
  for (int i = 0; i < 32 * 32; ++i) {
    // The mask keeps the low byte and the row number shifts each line a little: index 64 gives 448
    // + 6 = 454, which is written as c6.
    std::snprintf(b, sizeof b, "%s%02x", i ? "\\" : "", (i * 7 + i / 32 * 3) & 0xFF);
    bytes += b;
  }
  d += "(7fe0,0010) OB " + bytes + "\n";
  return d;
}

// Three tables of 256 entries with different curves, so that mixed-up channels would show.
// Multiplying by 257 repeats the byte in both halves of the word: 1 becomes 0x0101 and 255 becomes
// 0xFFFF. The blue curve wraps, so entry 86 holds 2 * 257.
std::string PaletteDump() {
  std::vector<std::uint16_t> red(256), green(256), blue(256);
  for (int i = 0; i < 256; ++i) {
    red[i] = static_cast<std::uint16_t>(i * 257);
    green[i] = static_cast<std::uint16_t>((255 - i) * 257);
    blue[i] = static_cast<std::uint16_t>((i * 3 % 256) * 257);
  }
  std::string d;
  d += "(0008,0016) UI =SecondaryCaptureImageStorage\n";
  d += "(0008,0018) UI [1.2.826.0.1.3680043.2.1125.7.20]\n";
  d += "(0028,0002) US 1\n";
  d += "(0028,0004) CS [PALETTE COLOR]\n";
  d += "(0028,0010) US 4\n";
  d += "(0028,0011) US 4\n";
  d += "(0028,0100) US 8\n";
  d += "(0028,0101) US 8\n";
  d += "(0028,0102) US 7\n";
  d += "(0028,0103) US 0\n";
  d += "(0028,1101) US 256\\0\\16\n";
  d += "(0028,1102) US 256\\0\\16\n";
  d += "(0028,1103) US 256\\0\\16\n";
  d += "(0028,1201) OW " + Words(red) + "\n";
  d += "(0028,1202) OW " + Words(green) + "\n";
  d += "(0028,1203) OW " + Words(blue) + "\n";
  // Sixteen pixels for the 4 x 4 image, each an index into the tables.
  d += "(7fe0,0010) OB 00\\01\\02\\03\\04\\05\\06\\07\\08\\09\\0a\\0b\\0c\\0d\\0e\\0f\n";
  return d;
}

// The options have long values printed in full and UIDs left as numbers, so both can be compared
// with the file. With datasetOnly the tool reads the file as a bare data set. If it fails, the
// result has no lines and no syntaxes.
Dump DcmDump(const std::string& path, bool datasetOnly) {
  std::string out;
  Shell(std::string("dcmdump -q +L -Un ") + (datasetOnly ? "-f " : "") + "'" + path + "'", &out);
  Dump dump;
  std::istringstream in(out);
  std::string text;
  while (std::getline(in, text)) {
    if (text.rfind("# Used TransferSyntax: ", 0) == 0) {
      dump.syntaxes.push_back(text.substr(23));
      continue;
    }
    // "<indent>(gggg,eeee) VR value # length, vm name"
    std::size_t indent = 0;
    while (indent < text.size() && text[indent] == ' ') ++indent;
    // The size check covers the highest index read below it, indent + 14. Headings, blank lines
    // and anything else without this fixed shape are passed over.
    if (text.size() < indent + 15 || text[indent] != '(' || text[indent + 5] != ',' ||
        text[indent + 10] != ')' || text[indent + 11] != ' ' || text[indent + 14] != ' ') {
      continue;
    }
    // The length column: the last " #" followed by spaces, a number or u/l, and ",".
    std::size_t hash = std::string::npos;
    // Searches from the right because a value may contain " #" itself. A candidate counts only if
    // a number or u/l and then a comma follow it; otherwise the search goes on to the left.
    for (std::size_t at = text.rfind(" #"); at != std::string::npos && at > indent;
         at = text.rfind(" #", at - 1)) {
      std::size_t q = at + 2;
      while (q < text.size() && text[q] == ' ') ++q;
      std::size_t r = q;
      while (r < text.size() && std::isdigit(static_cast<unsigned char>(text[r]))) ++r;
      if (text.compare(q, 3, "u/l") == 0) r = q + 3;
      if (r > q && r < text.size() && text[r] == ',') {
        hash = at;
        break;
      }
      if (at == 0) break;
    }
    if (hash == std::string::npos) continue;
    DumpLine l;
    // dcmdump indents by two spaces for each level.
    l.level = static_cast<int>(indent / 2);
    // Joins the two halves around the comma: (0028,0010) becomes 0x00280010.
    l.tag = static_cast<std::uint32_t>(
        std::stoul(text.substr(indent + 1, 4) + text.substr(indent + 6, 4), nullptr, 16));
    l.vr = text.substr(indent + 12, 2);
    // With nothing between the representation and the length column the subtraction would wrap
    // around, so that case gives an empty value.
    l.value = text.substr(indent + 15, hash > indent + 15 ? hash - indent - 15 : 0);
    while (!l.value.empty() && l.value.back() == ' ') l.value.pop_back();
    std::size_t q = hash + 2;
    while (q < text.size() && text[q] == ' ') ++q;
    l.undefined = text.compare(q, 3, "u/l") == 0;
    l.length =
        l.undefined ? kUndefinedLength : static_cast<std::uint32_t>(std::stoul(text.substr(q)));
    // Part of the note dcmdump prints on end lines that have no bytes in the file, as for items
    // and sequences of defined length.
    l.synthetic = l.value.find("for re-encod") != std::string::npos;
    dump.lines.push_back(l);
  }
  return dump;
}

namespace {

// Copies each event, so the records outlast the walk and two walks can be compared as a whole. It
// never asks the parser to stop.
class Recorder final : public Handler {
 public:
  bool OnEvent(const Event& e) override {
    // The braces fill the members in the order Record declares them, so a change there has to be
    // made here too. The last two, value and offsets, start empty.
    Record r{e.kind,         e.tag,     e.vr,    e.length,    e.offset,
             e.valueOffset,  e.depth(), e.index, e.delimiter, e.sequence,
             e.encapsulated, {},        {}};
    // The value pointer is used only when the event says that the value was read; a skipped value
    // leaves the record's bytes empty.
    if (e.valueRead) r.value.assign(e.value, e.value + e.length);
    r.offsets.assign(e.offsets.begin(), e.offsets.end());
    records.push_back(std::move(r));
    return true;
  }
  std::vector<Record> records;
};

}  // namespace

Walk WalkFile(const std::string& path, const ParseOptions& options) {
  HRESULT hr;
  auto file = FileSource::Open(path, &hr);
  // Starts with the status of opening, so a file that cannot be opened returns that error and no
  // records.
  Walk w{hr, {}, {}};
  if (!file) return w;
  Recorder rec;
  w.status = ParseDicom(*file, rec, options, &w.info);
  // Done whatever the status is, so the events before a failure stay available to the test.
  w.records = std::move(rec.records);
  return w;
}

Walk WalkBytes(const std::vector<std::uint8_t>& bytes, const ParseOptions& options) {
  MemorySource memory(bytes.data(), bytes.size());
  Recorder rec;
  Walk w{S_OK, {}, {}};
  w.status = ParseDicom(memory, rec, options, &w.info);
  w.records = std::move(rec.records);
  return w;
}

namespace {

// The element text algorithm of the streaming engine's parsing work item.
bool ReadLevel(const std::wstring& t, std::size_t& p, NodeMap& map) {
  // Reads one level of entries. A leaf is tag, 02, value, 05; an entry with children is tag, 02,
  // value, 03, the children, then 04 05. The position is shared by reference, so the caller goes
  // on where the nested level stopped.
  for (;;) {
    // The end of the text ends every open level, so missing closing marks at the very end are
    // accepted.
    if (p >= t.size()) return true;
    const std::size_t a = t.find(L'\x02', p), b = t.find(L'\x03', p), d = t.find(L'\x05', p);
    // An entry needs at least one character of tag text and its 02 before the next 05. At a
    // closing mark the next 05 comes directly after the 04, so the test fails there and the check
    // further down sees the mark.
    if (a != std::wstring::npos && p < a && (d == std::wstring::npos || a < d)) {
      if (d == std::wstring::npos) return false;
      std::wstring tagText = t.substr(p, a - p);
      if (tagText.rfind(L"0x", 0) == 0 || tagText.rfind(L"0X", 0) == 0) tagText = tagText.substr(2);
      std::uint32_t tag = 0;
      // Stops at the first character that is not a hexadecimal digit, so 0x00080060 gives
      // 0x00080060 and anything after the digits is ignored.
      for (wchar_t c : tagText) {
        unsigned v;
        if (c >= L'0' && c <= L'9')
          v = static_cast<unsigned>(c - L'0');
        else if (c >= L'a' && c <= L'f')
          v = static_cast<unsigned>(c - L'a' + 10);
        else if (c >= L'A' && c <= L'F')
          v = static_cast<unsigned>(c - L'A' + 10);
        else
          break;
        tag = (tag << 4) | v;
      }
      Node node;
      // A 03 before the next 05 means that children follow the value. When the 03 comes right
      // after the 02, the value is empty.
      if (b != std::wstring::npos && b > p && b < d) {
        node.value = t.substr(a + 1, b - a - 1);
        node.nested = true;
        p = b + 1;
        if (!ReadLevel(t, p, node.children)) return false;
      } else {
        node.value = t.substr(a + 1, d - a - 1);
        p = d + 1;
      }
      map.emplace(tag, std::move(node));
      continue;
    }
    if (t[p] == L'\x04' && p + 1 < t.size() && t[p + 1] == L'\x05') {
      p += 2;
      return true;
    }
    return false;
  }
}

}  // namespace

// ReadLevel also returns true at a closing mark, which at the top level has nothing to close. The
// position check turns down text that goes on after such a mark.
bool ReadNestedText(const std::wstring& text, NodeMap& map) {
  std::size_t p = 0;
  return ReadLevel(text, p, map) && p >= text.size();
}

// Reads pieces separated by 02, each a name ending in (gggg,eeee), then 03 and the value. Pieces
// that do not fit are skipped; the result is false only if none fits.
bool ReadFlatText(const std::wstring& text, std::map<std::uint32_t, std::wstring>& map) {
  std::size_t start = 0;
  bool any = false;
  // The last piece sets start to one past the size, which ends the loop; a piece running up to the
  // end of the text is still read.
  while (start <= text.size()) {
    std::size_t cut = text.find(L'\x02', start);
    if (cut == std::wstring::npos) cut = text.size();
    const std::wstring piece = text.substr(start, cut - start);
    start = cut + 1;
    if (piece.empty()) continue;
    const std::size_t mark = piece.find(L'\x03');
    // Turns down a piece without a mark, with an empty name, with an empty value or with a second
    // mark.
    if (mark == std::wstring::npos || mark == 0 || mark + 1 >= piece.size() ||
        piece.find(L'\x03', mark + 1) != std::wstring::npos) {
      continue;
    }
    const std::wstring name = piece.substr(0, mark);
    // The last parenthesis is taken, since the name before the tag may contain some of its own.
    const std::size_t open = name.rfind(L'(');
    if (open == std::wstring::npos) continue;
    unsigned group = 0, element = 0;
    if (std::swscanf(name.c_str() + open, L"(%x,%x)", &group, &element) != 2) continue;
    // A tag that occurs twice keeps the later value.
    map[(group & 0xFFFF) << 16 | (element & 0xFFFF)] = piece.substr(mark + 1);
    any = true;
  }
  return any;
}

// Every other writer ends up here or in an insert at the end, and returns the builder so that
// calls can be chained in file order.
Bytes& Bytes::u8(std::uint8_t v) {
  b_.push_back(v);
  return *this;
}
Bytes& Bytes::u16(std::uint16_t v) {
  // Low byte first, so the group 0x7FE0 is stored as E0 7F; be16 stores it as 7F E0.
  return u8(v & 0xFF).u8(v >> 8);
}
Bytes& Bytes::u32(std::uint32_t v) {
  return u16(v & 0xFFFF).u16(v >> 16);
}
Bytes& Bytes::be16(std::uint16_t v) {
  return u8(v >> 8).u8(v & 0xFF);
}
Bytes& Bytes::be32(std::uint32_t v) {
  return be16(v >> 16).be16(v & 0xFFFF);
}
Bytes& Bytes::text(const std::string& s) {
  b_.insert(b_.end(), s.begin(), s.end());
  return *this;
}
Bytes& Bytes::zeros(std::size_t n) {
  b_.insert(b_.end(), n, 0);
  return *this;
}
Bytes& Bytes::append(const Bytes& other) {
  b_.insert(b_.end(), other.b_.begin(), other.b_.end());
  return *this;
}

namespace {
// Compares two characters without looking for the end, so vr must have at least two letters.
bool LongVr(const char* vr) {
  static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                      "UC", "UN", "UR", "UT", "SV", "UV"};
  for (const char* l : kLong) {
    if (vr[0] == l[0] && vr[1] == l[1]) return true;
  }
  return false;
}
}  // namespace

// Writes an explicit VR header in little endian and no value, which lets a test state a length and
// add the bytes itself.
Bytes& Bytes::head(std::uint16_t group, std::uint16_t element, const char* vr,
                   std::uint32_t length) {
  u16(group).u16(element).u8(static_cast<std::uint8_t>(vr[0])).u8(static_cast<std::uint8_t>(vr[1]));
  // The long form has two reserved zero bytes and a 32-bit length, 12 bytes in all. The short form
  // below keeps only the low 16 bits, so its length must not exceed 65535.
  if (LongVr(vr)) return u16(0).u32(length);
  return u16(static_cast<std::uint16_t>(length));
}

Bytes& Bytes::el(std::uint16_t group, std::uint16_t element, const char* vr,
                 const std::string& value) {
  std::string v = value;
  // Values need an even length: UIDs are filled up with a null, the rest with a space. The header
  // is written afterwards and counts the padding, so "A" is stored with length 2.
  if (v.size() & 1) v.push_back(vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ');
  head(group, element, vr, static_cast<std::uint32_t>(v.size()));
  return text(v);
}

// The implicit VR form: no letters and a 32-bit length for every element, 8 bytes in all.
Bytes& Bytes::ihead(std::uint16_t group, std::uint16_t element, std::uint32_t length) {
  return u16(group).u16(element).u32(length);
}

Bytes& Bytes::item(std::uint32_t length) {
  return u16(0xFFFE).u16(0xE000).u32(length);
}
Bytes& Bytes::itemEnd() {
  return u16(0xFFFE).u16(0xE00D).u32(0);
}
Bytes& Bytes::sequenceEnd() {
  return u16(0xFFFE).u16(0xE0DD).u32(0);
}

// Has to be the first call on a builder, because the preamble counts from the start of the file.
// The 19 characters of 1.2.840.10008.1.2.1 are padded to 20, so the data set then begins at 132 +
// 14 + 28 = 174.
Bytes& Bytes::meta(const std::string& ts) {
  zeros(128).text("DICM");
  // The length is passed because the value begins with a null.
  el(0x0002, 0x0001, "OB", std::string("\0\1", 2));
  return el(0x0002, 0x0010, "UI", ts);
}

std::string Hex(std::uint32_t tag) {
  char t[16];
  std::snprintf(t, sizeof t, "(%04X,%04X)", tag >> 16, tag & 0xFFFF);
  return t;
}

}  // namespace dicomparser::test
