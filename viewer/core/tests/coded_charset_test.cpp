/*
 * Checks the coded character sets from three sides: the named sets of the registry, lookups in
 * both directions with the misses in and around the tables, and the binary block a set is built
 * from. Small helpers wrap the lookups so that tests compare plain characters and codes. The block
 * tests write a table description to bytes and build a set from them, or damage the bytes or the
 * description first and compare the error raised. The registry lasts for the whole process, so
 * tests run together share its sets, while sets made with Create belong to their test.
 */
#include "viewer/core/coded_charset.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/base/charset.h"
#include "viewer/core/charset_tables.h"
#include "viewer/core/transcoder_error.h"

namespace {

// The Unicode replacement character, which decode gives for a code without a character.
constexpr char16_t R = 0xFFFD;

// The use counts only for the first request of a name, as later ones get the stored set. An
// unknown name is recorded as a failure and the null still returned, since ASSERT cannot be used
// in a function with a result.
const Coded_Character_Set* Set(const char* name, int use = Coded_Character_Set::G0_USE) {
  const Coded_Character_Set* set = GetCodedCharacterSet(name, use);
  EXPECT_NE(set, nullptr) << name;
  return set;
}

// For sets with a code size of 1, as decode gets a pointer to a single byte. The int parameter
// saves the tests a cast.
char16_t Decode1(const Coded_Character_Set* set, int byte) {
  const std::uint8_t b = static_cast<std::uint8_t>(byte);
  return set->decode(&b);
}

char16_t Decode2(const Coded_Character_Set* set, int first, int second) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second)};
  return set->decode(b);
}

// The code of `unit`, or -1 when the set does not hold it.
int Encode(const Coded_Character_Set* set, char16_t unit) {
  std::uint8_t b[2] = {0, 0};
  if (!set->encode(unit, std::u16string(), b)) return -1;
  // A two-byte code is joined with its first byte on top: 0x3B and 0x33 give 0x3B33. Codes are
  // never negative, so -1 cannot be mistaken for one.
  return set->code_size() == 1 ? b[0] : (b[0] << 8) | b[1];
}

TEST(CodedCharacterSet, RegistryNamesSequencesAndKinds) {
  struct Case {
    const char* name;
    int use;
    int code_size;
    int kind;
    const char* g0;
    const char* g1;
  } cases[] = {
      {"DICOM_C0", 0, 1, Coded_Character_Set::CONTROL_SET, "", ""},
      {"ISO_IR_6", 0, 1, Coded_Character_Set::GRAPHIC_SET, "(B", ""},
      {"ISO_IR_100", 1, 1, Coded_Character_Set::GRAPHIC_SET, "", "-A"},
      {"ISO_IR_101", 1, 1, Coded_Character_Set::GRAPHIC_SET, "", "-B"},
      {"ISO_IR_109", 1, 1, Coded_Character_Set::GRAPHIC_SET, "", "-C"},
      {"ISO_IR_110", 1, 1, Coded_Character_Set::GRAPHIC_SET, "", "-D"},
      {"ISO_IR_144", 1, 1, Coded_Character_Set::GRAPHIC_SET, "", "-L"},
      {"ISO_IR_127", 1, 1, Coded_Character_Set::GRAPHIC_SET, "", "-G"},
      {"ISO_IR_126", 1, 1, Coded_Character_Set::GRAPHIC_SET, "", "-F"},
      {"ISO_IR_138", 1, 1, Coded_Character_Set::GRAPHIC_SET, "", "-H"},
      {"ISO_IR_148", 1, 1, Coded_Character_Set::GRAPHIC_SET, "", "-M"},
      {"ISO_IR_157", 1, 1, Coded_Character_Set::GRAPHIC_SET, "", "-V"},
      {"ISO_IR_166", 1, 1, Coded_Character_Set::GRAPHIC_SET, "", "-T"},
      {"ISO_IR_14", 0, 1, Coded_Character_Set::GRAPHIC_SET, "(J", ""},
      {"ISO_IR_13", 1, 1, Coded_Character_Set::GRAPHIC_SET, "", ")I"},
      {"ISO_IR_58", 1, 2, Coded_Character_Set::GRAPHIC_SET, "", "$)A"},
      {"ISO_IR_87", 0, 2, Coded_Character_Set::GRAPHIC_SET, "$B", ""},
      {"ISO_IR_159", 0, 2, Coded_Character_Set::GRAPHIC_SET, "$(D", ""},
      {"ISO_IR_149", 1, 2, Coded_Character_Set::GRAPHIC_SET, "", "$)C"},
  };
  for (const auto& c : cases) {
    const Coded_Character_Set* set = Set(c.name, c.use);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->name(), c.name);
    EXPECT_EQ(set->code_size(), c.code_size) << c.name;
    EXPECT_EQ(set->kind(), c.kind) << c.name;
    EXPECT_EQ(set->g0_sequence(), c.g0) << c.name;
    EXPECT_EQ(set->g1_sequence(), c.g1) << c.name;
    EXPECT_TRUE(set->language_tags().empty());
    EXPECT_TRUE(set->first_language_tag().empty());
    // An empty tag matches even a set without tags, whereas a real tag does not.
    EXPECT_TRUE(set->has_language_tag(u""));
    EXPECT_FALSE(set->has_language_tag(u"ja"));
    // The registry keys by name: a later request for the other use gets the same set.
    EXPECT_EQ(GetCodedCharacterSet(c.name, 1 - c.use), set);
  }
  // ISO_IR 192 is the DICOM term for UTF-8, which is not a table of this kind. Such names and the
  // empty name give null, not an exception.
  EXPECT_EQ(GetCodedCharacterSet("ISO_IR_192", 0), nullptr);
  EXPECT_EQ(GetCodedCharacterSet("", 0), nullptr);
}

TEST(CodedCharacterSet, SingleByteLookups) {
  const auto* ascii = Set("ISO_IR_6");
  EXPECT_EQ(Decode1(ascii, 0x41), u'A');
  EXPECT_EQ(Decode1(ascii, 0xC1), u'A');  // high bit ignored
  EXPECT_EQ(Encode(ascii, u'A'), 0x41);
  EXPECT_EQ(Encode(ascii, u'\u00C0'), -1);
  // The table ends at 0x7E, so the delete character has no code.
  EXPECT_EQ(Encode(ascii, u'\x7F'), -1);

  // This set differs from ASCII in two cells: 0x5C holds the yen sign and 0x7E the overline.
  // Backslash and tilde therefore have no code, while 'A' keeps its own.
  const auto* romaji = Set("ISO_IR_14");
  EXPECT_EQ(Encode(romaji, u'\u00A5'), 0x5C);
  EXPECT_EQ(Encode(romaji, u'\u203E'), 0x7E);
  EXPECT_EQ(Encode(romaji, u'\\'), -1);
  EXPECT_EQ(Encode(romaji, u'~'), -1);
  EXPECT_EQ(Encode(romaji, u'A'), 0x41);
  EXPECT_EQ(Decode1(romaji, 0x5C), u'\u00A5');

  const auto* latin2 = Set("ISO_IR_101", 1);
  // Codes come out without the high bit: the character at 0xA1 in ISO 8859-2 encodes to 0x21, and
  // decode takes either form.
  EXPECT_EQ(Encode(latin2, u'\u0104'), 0x21);
  EXPECT_EQ(Encode(latin2, u'\u00A1'), -1);  // inside the one-to-one range, not in the set
  EXPECT_EQ(Encode(latin2, u'\u00E9'), 0x69);
  EXPECT_EQ(Encode(latin2, u'\u02D9'), 0x7F);
  EXPECT_EQ(Decode1(latin2, 0xA1), u'\u0104');

  const auto* arabic = Set("ISO_IR_127", 1);
  EXPECT_EQ(Encode(arabic, u'\u0621'), 0x41);
  EXPECT_EQ(Encode(arabic, u'\u0610'), -1);  // a gap inside the range
  EXPECT_EQ(Decode1(arabic, 0xA1), R);       // a code without character
  // The no-break space, 0xA0 in the ISO 8859 parts, takes the cell at 0x20.
  EXPECT_EQ(Encode(arabic, u'\u00A0'), 0x20);

  const auto* controls = Set("DICOM_C0");
  EXPECT_EQ(Encode(controls, u'\n'), 0x0A);
  EXPECT_EQ(Encode(controls, u'\f'), 0x0C);
  EXPECT_EQ(Encode(controls, u'\r'), 0x0D);
  EXPECT_EQ(Encode(controls, u'\x1B'), 0x1B);
  // Vertical tab falls into a gap between line feed and form feed, and the tab below lies before
  // the first cell. Both must be refused, as must the same codes on decoding.
  EXPECT_EQ(Encode(controls, u'\x0B'), -1);
  EXPECT_EQ(Encode(controls, u'\t'), -1);
  EXPECT_EQ(Decode1(controls, 0x09), R);  // below the table
  EXPECT_EQ(Decode1(controls, 0x0B), R);  // a gap
  EXPECT_EQ(Decode1(controls, 0x1C), R);  // above the table

  const auto* katakana = Set("ISO_IR_13", 1);
  EXPECT_EQ(Decode1(katakana, 0x31), u'\uFF71');
  EXPECT_EQ(Decode1(katakana, 0xB1), u'\uFF71');
  // Codes and characters run in step here: U+FF9F lies 0x2E after U+FF71, so its code is 0x31 +
  // 0x2E = 0x5F. That is the last cell, and 0x60 misses.
  EXPECT_EQ(Encode(katakana, u'\uFF9F'), 0x5F);
  EXPECT_EQ(Decode1(katakana, 0x60), R);

  const auto* thai = Set("ISO_IR_166", 1);
  EXPECT_EQ(Decode1(thai, 0xA1), u'\u0E01');
  EXPECT_EQ(Decode1(thai, 0xA0), R);  // TIS 620 has no character there
}

TEST(CodedCharacterSet, DoubleByteLookups) {
  const auto* jis = Set("ISO_IR_87");
  EXPECT_EQ(Decode2(jis, 0x21, 0x21), u'\u3000');
  EXPECT_EQ(Decode2(jis, 0xA1, 0xA1), u'\u3000');  // high bits ignored
  EXPECT_EQ(Decode2(jis, 0x3B, 0x33), u'\u5C71');  // yama
  EXPECT_EQ(Decode2(jis, 0x22, 0x2F), R);          // an empty cell
  // The second byte lies just below the row's first cell at 0x21, so an index computed without a
  // range check would point before the table.
  EXPECT_EQ(Decode2(jis, 0x21, 0x20), R);          // before the first cell
  EXPECT_EQ(Decode2(jis, 0x7F, 0x7F), R);          // past the last cell
  EXPECT_EQ(Encode(jis, u'\u5C71'), 0x3B33);
  EXPECT_EQ(Encode(jis, u'\u3000'), 0x2121);
  EXPECT_EQ(Encode(jis, u'A'), -1);

  EXPECT_EQ(Decode2(Set("ISO_IR_149", 1), 0x48, 0x2B), u'\uD64D');  // hong
  EXPECT_EQ(Encode(Set("ISO_IR_149", 1), u'\uAE38'), 0x3166);       // gil
  EXPECT_EQ(Decode2(Set("ISO_IR_58", 1), 0x4D, 0x75), u'\u738B');   // wang
  EXPECT_EQ(Encode(Set("ISO_IR_58", 1), u'\u4E1C'), 0x362B);        // dong
  EXPECT_EQ(Decode2(Set("ISO_IR_159"), 0x30, 0x21), u'\u4E02');
}

// Every cell of every table decodes to the character the platform's conversion gives for
// the same code, and every character encodes back to its code.
TEST(CodedCharacterSet, TablesAgreeWithThePlatformConversion) {
  struct Case {
    const char* name;
    const char* encoding;
    // Bytes that go before the code: EUC-JP announces half-width katakana with 0x8E and JIS X 0212
    // with 0x8F. The other encodings need none.
    std::string prefix;
    bool high;
  } cases[] = {
      {"ISO_IR_100", "ISO-8859-1", "", true}, {"ISO_IR_126", "ISO-8859-7", "", true},
      {"ISO_IR_138", "ISO-8859-8", "", true}, {"ISO_IR_166", "TIS-620", "", true},
      {"ISO_IR_13", "EUC-JP", "\x8E", true},  {"ISO_IR_87", "EUC-JP", "", true},
      {"ISO_IR_159", "EUC-JP", "\x8F", true}, {"ISO_IR_149", "EUC-KR", "", true},
      {"ISO_IR_58", "EUC-CN", "", true},
  };
  for (const auto& c : cases) {
    const auto* set = Set(c.name, 1);
    plat::Charset peer(c.encoding);
    ASSERT_TRUE(peer.ok()) << c.encoding;
    int held = 0;
    std::set<char16_t> seen;
    // A two-byte set has 94 rows with first bytes 0x21 to 0x7E. A one-byte set is treated as a
    // single row of 96 cells from 0x20 to 0x7F.
    const int rows = set->code_size() == 2 ? 94 : 1;
    for (int r = 0; r < rows; ++r) {
      for (int col = 0; col < 96; ++col) {
        std::uint8_t code[2];
        std::string bytes = c.prefix;
        if (set->code_size() == 2) {
          // These columns are the second bytes 0x20 and 0x7F, which lie outside a 94-cell row.
          if (col == 0 || col == 95) continue;
          code[0] = static_cast<std::uint8_t>(0x21 + r);
          code[1] = static_cast<std::uint8_t>(0x20 + col);
          // The EUC form of a code is the same code with the high bit set in each byte, so 0x3B33
          // becomes 0xBB 0xB3.
          bytes.push_back(static_cast<char>(code[0] | 0x80));
          bytes.push_back(static_cast<char>(code[1] | 0x80));
        } else {
          code[0] = static_cast<std::uint8_t>(0x20 + col);
          bytes.push_back(static_cast<char>(code[0] | 0x80));
        }
        std::u16string expected;
        // A cell counts as mapped only if the platform gives exactly one UTF-16 unit; for the
        // others the set must answer with the replacement character.
        const bool mapped = peer.TryDecode(bytes, expected) && expected.size() == 1;
        const char16_t unit = set->decode(code);
        if (!mapped) {
          EXPECT_EQ(unit, R) << c.name << " " << int(code[0]) << " " << int(code[1]);
          continue;
        }
        ASSERT_EQ(unit, expected[0]) << c.name << " " << int(code[0]) << " " << int(code[1]);
        ++held;
        if (!seen.insert(unit).second) continue;  // a character with two codes keeps the first
        std::uint8_t back[2] = {0, 0};
        ASSERT_TRUE(set->encode(unit, u"", back)) << c.name << " U+" << std::hex << int(unit);
        EXPECT_EQ(back[0], code[0]) << c.name;
        if (set->code_size() == 2) {
          EXPECT_EQ(back[1], code[1]) << c.name;
        }
      }
    }
    // Without this floor the test would also pass if the platform mapped nothing and the table
    // were empty.
    EXPECT_GT(held, set->code_size() == 2 ? 5000 : 50) << c.name;
  }
}

TEST(CodedCharacterSet, ConcurrentFirstUseGivesOneSet) {
  // ISO_IR_157 is named by no defined term; run on its own (as ctest runs each test), the
  // threads race for its first creation.
  std::vector<const Coded_Character_Set*> got(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Each thread writes its own element of a vector that keeps its size, so no lock is needed.
    // The joins come before the reads and make the results visible.
    threads.emplace_back([&got, i] { got[i] = GetCodedCharacterSet("ISO_IR_157", 1); });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (const auto* s : got) EXPECT_EQ(s, got[0]);

  // Concurrent first encoders of one two-byte table all see the complete reverse index.
  const auto* gb = Set("ISO_IR_58", 1);
  std::vector<int> codes(8, 0);
  threads.clear();
  for (std::size_t i = 0; i < codes.size(); ++i) {
    threads.emplace_back([&codes, gb, i] { codes[i] = Encode(gb, u'\u738B'); });
  }
  for (auto& t : threads) t.join();
  for (int c : codes) EXPECT_EQ(c, 0x4D75);
}

// --- the table-data block format ---

SCharsetTableData SmallTable() {
  SCharsetTableData data;
  data.display_name = u"Test set";
  data.g0_sequence = "(Z";
  data.g1_sequence = ")Z";
  // Code 0x23 is left out to give a miss inside the range. The letters stay 0x20 above their
  // codes, as 'A' is 0x41 at 0x21, but U+2603 at 0x25 does not, so it is listed in reverse_only as
  // well.
  data.entries = {{0x21, 0, u'A'}, {0x22, 0, u'B'}, {0x24, 0, u'D'}, {0x25, 0, u'\u2603'}};
  data.reverse_only = {{0x25, 0, u'\u2603'}};
  return data;
}

TEST(CharsetTableBlock, ReadsWhatIsWritten) {
  SCharsetTableData data = SmallTable();
  data.language_tags = {u"xx", u"yy"};
  const std::vector<std::uint8_t> block = WriteCharsetTableData(data);
  ASSERT_GE(block.size(), 16u);
  EXPECT_EQ(block[10], 0x00);
  EXPECT_EQ(block[11], 0x01);
  // The block carries its own size, low byte first; two bytes are enough for a table this small.
  EXPECT_EQ(block[12] | (block[13] << 8), static_cast<int>(block.size()));

  // With an empty name the set takes the display name from the block. The block holds both
  // sequences, but a set keeps only the one for its use, here G0.
  auto g0 = Coded_Character_Set::Create(block.data(), block.size(), "", 0);
  EXPECT_EQ(g0->name(), "Test set");
  EXPECT_EQ(g0->g0_sequence(), "(Z");
  EXPECT_EQ(g0->g1_sequence(), "");
  EXPECT_EQ(g0->language_tags(), (std::vector<std::u16string>{u"xx", u"yy"}));
  EXPECT_EQ(g0->first_language_tag(), u"xx");
  EXPECT_TRUE(g0->has_language_tag(u"yy"));
  EXPECT_EQ(Decode1(g0.get(), 0x23), R);
  EXPECT_EQ(Decode1(g0.get(), 0x24), u'D');
  EXPECT_EQ(Encode(g0.get(), u'\u2603'), 0x25);  // reverse-only
  EXPECT_EQ(Encode(g0.get(), u'C'), -1);         // in the range, on the gap
  EXPECT_EQ(Encode(g0.get(), u'D'), 0x24);

  // The same block with a name and the other use: the given name wins over the display name, and
  // the G1 sequence is kept instead.
  auto g1 = Coded_Character_Set::Create(block.data(), block.size(), "NAMED", 1);
  EXPECT_EQ(g1->name(), "NAMED");
  EXPECT_EQ(g1->g0_sequence(), "");
  EXPECT_EQ(g1->g1_sequence(), ")Z");

  SCharsetTableData two;
  two.code_size = 2;
  // The codes cross from one row to the next and include the second byte 0x7F. If rows were
  // counted as 94 cells, 0x307F would land on 0x3121 and give 'y'; the test expects a miss there.
  two.entries = {{0x30, 0x7E, u'x'}, {0x31, 0x21, u'y'}, {0x31, 0x7F, u'z'}};
  const auto twoBlock = WriteCharsetTableData(two);
  auto wide = Coded_Character_Set::Create(twoBlock.data(), twoBlock.size(), "T2", 0);
  EXPECT_EQ(Decode2(wide.get(), 0x30, 0x7E), u'x');
  EXPECT_EQ(Decode2(wide.get(), 0x30, 0x7F), R);
  EXPECT_EQ(Decode2(wide.get(), 0x31, 0x20), R);
  EXPECT_EQ(Decode2(wide.get(), 0x31, 0x21), u'y');
  EXPECT_EQ(Encode(wide.get(), u'y'), 0x3121);
  EXPECT_EQ(Encode(wide.get(), u'z'), 0x317F);
  EXPECT_EQ(Encode(wide.get(), u'w'), -1);
}

TEST(CharsetTableBlock, DamagedBlocksRaiseTheirCodes) {
  const std::vector<std::uint8_t> good = WriteCharsetTableData(SmallTable());
  // Gives the code that Create raises, or -1 when it takes the block. The block is passed by
  // value, so the original stays whole for the next case.
  auto codeOf = [](std::vector<std::uint8_t> block) {
    try {
      Coded_Character_Set::Create(block.data(), block.size(), "", 0);
    } catch (transcoder_exception_t e) {
      return static_cast<int>(e);
    }
    return -1;
  };
  // The undamaged block must pass first, otherwise the refusals below would prove nothing.
  EXPECT_EQ(codeOf(good), -1);

  auto badSignature = good;
  badSignature[3] ^= 0xFF;
  EXPECT_EQ(codeOf(badSignature), INVALID_CHARSET);
  auto lateSignature = good;  // only the first 7 signature bytes count
  lateSignature[8] ^= 0xFF;
  EXPECT_EQ(codeOf(lateSignature), -1);
  EXPECT_EQ(codeOf(std::vector<std::uint8_t>(good.begin(), good.begin() + 10)), INVALID_CHARSET);
  // One byte is missing at the end, so the size stored in the block is now larger than the length
  // passed in.
  EXPECT_EQ(codeOf(std::vector<std::uint8_t>(good.begin(), good.end() - 1)), INVALID_CHARSET);

  SCharsetTableData sizeThree = SmallTable();
  // The writer does not refuse this value, so the check under test is the one made on reading.
  sizeThree.code_size = 3;
  EXPECT_EQ(codeOf(WriteCharsetTableData(sizeThree)), INVALID_CHARSET);

  SCharsetTableData empty = SmallTable();
  empty.entries.clear();
  empty.reverse_only.clear();
  EXPECT_EQ(codeOf(WriteCharsetTableData(empty)), EMPTY_TABLE);

  SCharsetTableData unordered = SmallTable();
  // Code 0x22 now stands before 0x21; entries must ascend by code.
  std::swap(unordered.entries[0], unordered.entries[1]);
  EXPECT_EQ(codeOf(WriteCharsetTableData(unordered)), INVALID_CHARSET);

  // A count larger than what the block holds.
  auto bigCount = good;
  // Counted from the end: four entries of three bytes each, and before them the four bytes of the
  // count. Its top byte becomes 0x7F, which turns 4 into 0x7F000004, far more than the block can
  // hold.
  const std::size_t countAt = good.size() - 4 * 3 - 4;  // the table-entry count
  bigCount[countAt + 3] = 0x7F;
  EXPECT_EQ(codeOf(bigCount), INVALID_CHARSET);

  EXPECT_THROW(Coded_Character_Set::Create(nullptr, 0, "", 0), transcoder_exception_t);
}

TEST(CharsetTableBlock, BuiltInTablesStartAndEndAsPublished) {
  SCharsetTableData data;
  ASSERT_TRUE(BuildCharsetTableData("ISO_IR_6", data));
  ASSERT_FALSE(data.entries.empty());
  EXPECT_EQ(data.entries.front().first, 0x20);
  EXPECT_EQ(data.entries.back().first, 0x7E);
  EXPECT_TRUE(data.reverse_only.empty());

  // The same object is filled again, and each call replaces what the last one left: the two
  // entries found here are gone after ISO_IR_100 is built.
  ASSERT_TRUE(BuildCharsetTableData("ISO_IR_14", data));
  ASSERT_EQ(data.reverse_only.size(), 2u);
  EXPECT_EQ(data.reverse_only[0].first, 0x5C);
  EXPECT_EQ(data.reverse_only[1].first, 0x7E);

  ASSERT_TRUE(BuildCharsetTableData("ISO_IR_100", data));
  // All cells from 0x20 to 0x7F are filled, which makes 96.
  EXPECT_EQ(data.entries.size(), 96u);
  EXPECT_TRUE(data.reverse_only.empty());

  ASSERT_TRUE(BuildCharsetTableData("ISO_IR_87", data));
  EXPECT_EQ(data.code_size, 2);
  EXPECT_EQ(data.entries.front().first, 0x21);
  EXPECT_EQ(data.entries.front().second, 0x21);

  EXPECT_FALSE(BuildCharsetTableData("ISO_IR_192", data));
  // For an unknown name this function gives an empty block, where the one above returns false.
  EXPECT_TRUE(BuildCharsetTableBlock("nothing").empty());
}

}  // namespace
