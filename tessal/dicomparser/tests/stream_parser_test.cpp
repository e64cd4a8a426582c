// The reader against dcmdump: every element, item, delimiter and fragment of files that the
// DCMTK tools write, in every transfer syntax they offer, with their lengths, positions and
// value bytes.
#include "tessal/dicomparser/stream_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tessal/dicomparser/byte_source.h"
#include "test_util.h"

namespace dicomparser::test {
namespace {

// The name is the file's stem and also the suffix of the generated test name, so it may hold only
// letters, digits and underscores and must be unique.
struct Variant {
  const char* name;
  const char* command;  // makes <name>.dcm in the folder from the files made before it
};

// In order: later ones start from earlier ones.
const Variant kVariants[] = {
    {"rich_le", "dump2dcm +l 200000 +te rich.dump rich_le.dcm"},
    {"rich_i", "dcmconv +ti rich_le.dcm rich_i.dcm"},
    {"rich_b", "dcmconv +tb rich_le.dcm rich_b.dcm"},
    {"rich_d", "dcmconv +td rich_le.dcm rich_d.dcm"},
    {"rich_le_u", "dcmconv -e +te rich_le.dcm rich_le_u.dcm"},
    {"rich_i_u", "dcmconv -e +ti rich_le.dcm rich_i_u.dcm"},
    {"rich_b_u", "dcmconv -e +tb rich_le.dcm rich_b_u.dcm"},
    {"rich_d_u", "dcmconv -e +td rich_le.dcm rich_d_u.dcm"},
    {"rich_ds_i", "dcmconv -F +ti rich_le.dcm rich_ds_i.dcm"},
    {"rich_ds_e", "dcmconv -F -e +te rich_le.dcm rich_ds_e.dcm"},
    {"rich_nopre", "tail -c +133 rich_le.dcm > rich_nopre.dcm"},
    {"rich_rle", "dcmcrle rich_le.dcm rich_rle.dcm"},
    {"rich_rle_nobot", "dcmcrle -ot -e rich_le.dcm rich_rle_nobot.dcm"},
    {"rich_jpll", "dcmcjpeg rich_le.dcm rich_jpll.dcm"},
    {"rich_jpll_frag", "dcmcjpeg +fs 1 rich_le.dcm rich_jpll_frag.dcm"},
    {"rich_rle_frag", "dcmcrle +fs 1 rich_le.dcm rich_rle_frag.dcm"},
    {"rich_jpls", "dcmcjpls rich_le.dcm rich_jpls.dcm"},
    {"mono8_le", "dump2dcm +l 200000 +te mono8.dump mono8_le.dcm"},
    {"mono8_jpb", "dcmcjpeg +eb mono8_le.dcm mono8_jpb.dcm"},
    {"mono8_img", "dcmj2pnm +oj mono8_le.dcm mono8.jpg && img2dcm -i JPEG mono8.jpg mono8_img.dcm"},
    {"palette_i",
     "dump2dcm +l 200000 +te palette.dump palette_le.dcm && dcmconv +ti palette_le.dcm "
     "palette_i.dcm"},
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the raw bytes of the two pointers.
void PrintTo(const Variant& v, std::ostream* os) {
  *os << v.name;
}

// Holds one folder for the whole suite, so the DCMTK tools run once per variant and not once per
// test. The tests only read the files, which keeps them independent of their order.
class DcmdumpAgreement : public ::testing::TestWithParam<Variant> {
 public:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    WriteText(dir_->File("rich.dump"), RichDump());
    WriteText(dir_->File("mono8.dump"), Mono8Dump());
    WriteText(dir_->File("palette.dump"), PaletteDump());
    // The exit status is not looked at here. A command that fails leaves no file, and the test of
    // that variant then stops at its check for an empty file.
    for (const Variant& v : kVariants) {
      Shell("cd '" + dir_->path().string() + "' && " + v.command);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

 protected:
  static TempDir* dir_;
};

TempDir* DcmdumpAgreement::dir_ = nullptr;

// These representations have a 12-byte header in explicit VR: tag, two letters, two reserved bytes
// and a 32-bit length. The others fit a 16-bit length into 8 bytes.
bool IsLong(const std::string& vr) {
  for (const char* l :
       {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "UC", "UN", "UR", "UT", "SV", "UV"}) {
    if (vr == l) return true;
  }
  return false;
}

// dcmdump names the value representations of implicit VR data by their dictionary forms.
bool VrAgrees(const std::string& printed, Vr mine) {
  char buf[3];
  const std::string name(VrName(mine, buf));
  if (printed == name) return true;
  // The lower-case forms leave a choice open: xs does not say whether the value is signed, lt may
  // be numbers or plain words, ox and px may be bytes or words. Any representation the form allows
  // is accepted.
  if (printed == "xs") return name == "US" || name == "SS";
  if (printed == "lt") return name == "US" || name == "SS" || name == "OW";
  if (printed == "ox" || printed == "px") return name == "OB" || name == "OW";
  if (printed == "??") return name == "UN";
  return false;
}

bool IsStringVr(const std::string& vr) {
  for (const char* s : {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST",
                        "TM", "UC", "UI", "UR", "UT"}) {
    if (vr == s) return true;
  }
  return false;
}

// Removes the padding that brings a value to even length, a space or a null at the end, and
// leading spaces as well. Both sides of a comparison go through it, so "CT" equals "CT " and a UID
// equals its null-padded form.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

// The loop runs one step past the last character so that the final piece is pushed too. "4\0\16"
// split at the backslash gives 4, 0 and 16; an empty string gives one empty piece, not none.
std::vector<std::string> Split(const std::string& s, char c) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == c) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Checks the printed value against the file's bytes at the reported position.
void ExpectValueAt(const DumpLine& line, const std::vector<std::uint8_t>& file, std::uint64_t at,
                   std::uint32_t length, bool big, const std::string& where) {
  if (length == 0 || line.value == "(no value available)") return;
  // Has to come before the pointer is formed and read. A fatal assertion leaves only this
  // function, so the caller goes on with the next element.
  ASSERT_LE(at + length, file.size()) << where;
  const std::uint8_t* p = file.data() + at;
  // Only the outermost brackets are cut off, so a value that contains brackets itself is compared
  // whole.
  if (IsStringVr(line.vr) && line.value.size() >= 2 && line.value.front() == '[') {
    const std::string printed = line.value.substr(1, line.value.size() - 2);
    EXPECT_EQ(Trim(printed), Trim(std::string(reinterpret_cast<const char*>(p), length))) << where;
    return;
  }
  const std::vector<std::string> parts = Split(line.value, '\\');
  // Reads the i-th 16-bit word in the file's byte order: the bytes 01 02 give 0x0102 when big is
  // set and 0x0201 otherwise.
  auto word = [&](std::size_t i) {
    return big ? (p[2 * i] << 8) | p[2 * i + 1] : p[2 * i] | (p[2 * i + 1] << 8);
  };
  if (line.vr == "US" || line.vr == "SS") {
    ASSERT_EQ(parts.size(), length / 2) << where;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // The cast brings back the sign: the word 0xFFFF is printed as -1 for SS and as 65535 for
      // US.
      const long expected = line.vr == "SS" ? static_cast<std::int16_t>(word(i)) : word(i);
      EXPECT_EQ(std::stol(parts[i]), expected) << where;
    }
  } else if (line.vr == "UL") {
    ASSERT_EQ(parts.size(), length / 4) << where;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // The order of the two words follows the byte order as well. Little endian 78 56 34 12 gives
      // the words 0x5678 and 0x1234, big endian 12 34 56 78 gives them the other way round, and
      // both make 0x12345678.
      const std::uint32_t v = big ? (std::uint32_t(word(2 * i)) << 16) | word(2 * i + 1)
                                  : word(2 * i) | (std::uint32_t(word(2 * i + 1)) << 16);
      EXPECT_EQ(std::stoul(parts[i]), v) << where;
    }
  } else if (line.vr == "OB" || line.vr == "pi" || line.vr == "??") {
    ASSERT_EQ(parts.size(), length) << where;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(std::stoul(parts[i], nullptr, 16), p[i]) << where << " byte " << i;
    }
  } else if (line.vr == "OW" || line.vr == "ox" || line.vr == "px" || line.vr == "lt") {
    // Printed as hexadecimal words and not as bytes, so there is one part for every two bytes and
    // the byte order matters, unlike in the branch above.
    ASSERT_EQ(parts.size(), length / 2) << where;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(std::stoul(parts[i], nullptr, 16), static_cast<unsigned long>(word(i)))
          << where << " word " << i;
    }
  }
}

// Pairs the reader's records with dcmdump's lines by index, after dropping from each list what the
// other cannot have. It then recomputes every position from header sizes and lengths alone, so a
// wrong offset shows at the first element it affects.
TEST_P(DcmdumpAgreement, EveryElementAndPosition) {
  const Variant& v = GetParam();
  const std::string path = dir_->File(std::string(v.name) + ".dcm");
  const std::vector<std::uint8_t> file = ReadFile(path);
  ASSERT_FALSE(file.empty()) << "the DCMTK tools did not make " << path;

  const Walk walk = WalkFile(path);
  ASSERT_EQ(walk.status, S_OK) << walk.info.message << " at " << walk.info.errorOffset;
  const Dump dump = DcmDump(path);
  ASSERT_FALSE(dump.syntaxes.empty());

  std::vector<const Record*> mine;
  for (const Record& r : walk.records) {
    // An item or sequence of defined length ends without any bytes in the file. The reader still
    // reports the end, with delimiter unset, and dcmdump prints a line marked as synthetic; both
    // are left out.
    if ((r.kind == EventKind::kItemEnd || r.kind == EventKind::kSequenceEnd) && !r.delimiter)
      continue;
    mine.push_back(&r);
  }
  std::vector<const DumpLine*> theirs;
  for (const DumpLine& l : dump.lines) {
    if (!l.synthetic) theirs.push_back(&l);
  }
  // Fatal, because the loop below indexes both lists with the same i.
  ASSERT_EQ(mine.size(), theirs.size());
  // Two lists that are both empty would agree as well, so a minimum is asked for.
  EXPECT_GT(mine.size(), 10u);

  // Positions as the listing implies them: each header is 8 bytes (12 for the long forms of
  // explicit VR), values follow their headers, sequences and items hold what is listed below.
  const std::string& syntax = dump.syntaxes.back();
  // The last syntax line describes the data set; the meta header has a line of its own before it.
  const bool implicit = syntax.find("Implicit") != std::string::npos;
  const bool big = syntax.find("Big Endian") != std::string::npos;
  const bool deflated = syntax.find("Deflated") != std::string::npos;
  // The size is checked first so that the comparison stays inside the file. The data starts after
  // 128 + 4 = 132 bytes, or at 0 for the variants written without a preamble.
  const bool preamble = file.size() >= 132 && std::memcmp(file.data() + 128, "DICM", 4) == 0;
  std::uint64_t pos = preamble ? 132 : 0;
  // Group 0002 is written in explicit little endian whatever the data set uses. The flag drops at
  // the first tag of another group and is never set again.
  bool meta = true;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    const Record& r = *mine[i];
    const DumpLine& l = *theirs[i];
    const std::string where = std::string(v.name) + " #" + std::to_string(i) + " " + Hex(l.tag);
    ASSERT_EQ(r.tag, l.tag) << where;
    // dcmdump indents items one step deeper than their sequence and the elements inside one step
    // more. A top-level sequence is at level 0, its items at 2 * 0 + 1 = 1, and their elements, at
    // depth 1, at level 2.
    const bool itemLevel = r.kind == EventKind::kItem || r.kind == EventKind::kItemEnd ||
                           r.kind == EventKind::kOffsetTable || r.kind == EventKind::kFragment;
    EXPECT_EQ(static_cast<int>(itemLevel ? 2 * r.depth + 1 : 2 * r.depth), l.level) << where;
    // Items and delimiters carry no representation in the file; dcmdump prints na for them and pi
    // for the items of encapsulated pixel data.
    if (r.vr == 0) {
      EXPECT_TRUE(l.vr == "na" || l.vr == "pi") << where << " " << l.vr;
    } else {
      EXPECT_TRUE(VrAgrees(l.vr, r.vr)) << where << " dcmdump " << l.vr;
    }
    EXPECT_EQ(r.length, l.length) << where;

    if (meta && (l.tag >> 16) != 0x0002) meta = false;
    const bool isExplicit = meta || !implicit;
    // Tags of group FFFE have no representation field even in explicit VR, so their header stays
    // at 8 bytes. Otherwise an explicit US takes 8 and an explicit OW takes 12.
    const unsigned header = (l.tag >> 16) == 0xFFFE ? 8 : isExplicit && IsLong(l.vr) ? 12 : 8;
    EXPECT_EQ(r.offset, pos) << where;
    EXPECT_EQ(r.valueOffset, pos + header) << where;
    // What a container holds is listed on the following lines, so the position moves past its
    // header only. An item of length 40 at 200 puts the next line at 208; a plain element of that
    // length with a short header puts it at 248. Pixel fragments share the item tag but are
    // printed as pi, so their bytes are skipped.
    const bool container = l.vr == "SQ" || l.undefined || (l.tag == kItemTag && l.vr == "na") ||
                           l.tag == kItemDelimitationTag || l.tag == kSequenceDelimitationTag;
    pos = container ? r.valueOffset : r.valueOffset + r.length;

    // Offsets in a deflated data set count inflated bytes, which do not lie at those places in the
    // file, so values cannot be compared there.
    if (!deflated) {
      // An undefined length is passed as 0, which skips the value check, and the big-endian order
      // is applied only past the meta header.
      ExpectValueAt(l, file, r.valueOffset, l.undefined ? 0 : l.length, big && !meta, where);
      if (!r.value.empty()) {
        EXPECT_EQ(0, std::memcmp(r.value.data(), file.data() + r.valueOffset, r.value.size()))
            << where;
      }
    }
  }
  EXPECT_EQ(walk.info.endOffset, pos);
  if (!deflated) {
    EXPECT_EQ(pos, file.size());
  }
}

// The same events whether the bytes lie in memory or come from the file in small chunks.
TEST_P(DcmdumpAgreement, SameEventsFromMemoryAndInChunks) {
  const std::string path = dir_->File(std::string(GetParam().name) + ".dcm");
  const Walk whole = WalkFile(path);
  ASSERT_EQ(whole.status, S_OK);
  ParseOptions small;
  // Far smaller than the 4096 bytes of pixel data in the rich files, so values have to be put
  // together from many reads.
  small.chunkSize = 64;
  const Walk chunked = WalkFile(path, small);
  const Walk memory = WalkBytes(ReadFile(path));
  ASSERT_EQ(chunked.status, S_OK) << chunked.info.message;
  ASSERT_EQ(memory.status, S_OK) << memory.info.message;
  EXPECT_TRUE(chunked.records == whole.records);
  EXPECT_TRUE(memory.records == whole.records);
  EXPECT_EQ(memory.info.endOffset, whole.info.endOffset);
}

INSTANTIATE_TEST_SUITE_P(DcmtkFiles, DcmdumpAgreement, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           return std::string(info.param.name);
                         });

TEST(StreamParser, ReportsTheFileLayout) {
  TempDir dir;
  WriteText(dir.File("rich.dump"), RichDump());
  // Chained with && and checked, unlike the suite's set-up, so the test stops at once if one of
  // the tools fails.
  ASSERT_EQ(0, Shell("cd '" + dir.path().string() +
                     "' && dump2dcm +l 200000 +te rich.dump le.dcm && dcmconv +td le.dcm d.dcm && "
                     "dcmconv -F +ti le.dcm ds.dcm && dcmcrle le.dcm rle.dcm"));
  const Walk le = WalkFile(dir.File("le.dcm"));
  EXPECT_TRUE(le.info.preamble);
  EXPECT_TRUE(le.info.metaHeader);
  EXPECT_EQ(le.info.transferSyntax, "1.2.840.10008.1.2.1");
  EXPECT_EQ(le.info.syntax, Syntax::kExplicitLittle);

  const Walk d = WalkFile(dir.File("d.dcm"));
  EXPECT_EQ(d.info.syntax, Syntax::kDeflatedExplicitLittle);
  // The inflated data set goes on from the end of group 0002 and is longer than the file.
  EXPECT_GT(d.info.endOffset, ReadFile(dir.File("d.dcm")).size());

  // The -F option writes the bare data set, so no transfer syntax is stated and the reader has to
  // find out from the elements that they are implicit little endian.
  const Walk ds = WalkFile(dir.File("ds.dcm"));
  EXPECT_FALSE(ds.info.preamble);
  EXPECT_FALSE(ds.info.metaHeader);
  EXPECT_EQ(ds.info.syntax, Syntax::kImplicitLittle);

  // The offset table's entries and the fragments they point at.
  const Walk rle = WalkFile(dir.File("rle.dcm"));
  ASSERT_EQ(rle.status, S_OK);
  const Record* table = nullptr;
  std::vector<const Record*> fragments;
  for (const Record& r : rle.records) {
    if (r.kind == EventKind::kOffsetTable) table = &r;
    if (r.kind == EventKind::kFragment) fragments.push_back(&r);
  }
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->offsets.size(), 2u);
  ASSERT_EQ(fragments.size(), 2u);
  // Table entries count from the first byte after the table, where the first fragment's item
  // header lies. They therefore match the fragment's offset and not its valueOffset.
  const std::uint64_t first = table->valueOffset + table->length;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(fragments[i]->index, i);
    EXPECT_EQ(first + table->offsets[i], fragments[i]->offset);
  }
}

// A file much larger than the read chunk, values after the pixel data.
TEST(StreamParser, LargeFileReadInChunks) {
  TempDir dir;
  Bytes b;
  b.meta("1.2.840.10008.1.2.1");
  // The length is given because the value starts with a null, at which a plain literal would end.
  // Read as little endian, 00 02 is 512.
  b.el(0x0028, 0x0010, "US", std::string("\x00\x02", 2));
  // 2,097,152 bytes, which is 512 reads of the 4096-byte chunk set below.
  const std::uint32_t pixels = 512 * 512 * 2 * 4;
  b.head(0x7FE0, 0x0010, "OW", pixels);
  std::vector<std::uint8_t> data = b.data();
  // Taken after the header and before the pixel bytes are added, so it is where the value has to
  // start.
  const std::uint64_t pixelValue = data.size();
  data.resize(data.size() + pixels, 0x5A);
  Bytes tail;
  tail.el(0xFFFC, 0xFFFC, "OB", std::string(6, '\0'));
  data.insert(data.end(), tail.data().begin(), tail.data().end());
  WriteFile(dir.File("big.dcm"), data);

  ParseOptions options;
  options.chunkSize = 4096;
  const Walk w = WalkFile(dir.File("big.dcm"), options);
  ASSERT_EQ(w.status, S_OK) << w.info.message;
  // Keeps size() - 2 below from wrapping around on a short list.
  ASSERT_GE(w.records.size(), 2u);
  const Record& pixel = w.records[w.records.size() - 2];
  EXPECT_EQ(pixel.tag, kPixelDataTag);
  EXPECT_EQ(pixel.valueOffset, pixelValue);
  EXPECT_EQ(pixel.length, pixels);
  EXPECT_EQ(w.records.back().tag, 0xFFFCFFFCu);
  EXPECT_EQ(w.records.back().offset, pixelValue + pixels);
  EXPECT_EQ(w.info.endOffset, data.size());
}

TEST(StreamParser, HandlerCanStopTheWalk) {
  struct StopAtThird final : Handler {
    int seen = 0;
    // Returns true for the first two events and false for the third. The stream holds four
    // elements, so the refusal comes before the data runs out, and seen staying at 3 shows that no
    // event follows it.
    bool OnEvent(const Event&) override { return ++seen < 3; }
  };
  Bytes b;
  b.meta("1.2.840.10008.1.2.1").el(0x0008, 0x0060, "CS", "CT").el(0x0010, 0x0010, "PN", "A");
  MemorySource m(b.data().data(), b.size());
  StopAtThird h;
  ParseInfo info;
  EXPECT_EQ(ParseDicom(m, h, ParseOptions{}, &info), E_ABORT);
  EXPECT_EQ(h.seen, 3);
}

}  // namespace
}  // namespace dicomparser::test
