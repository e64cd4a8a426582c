// The transcoders against real peers: DCMTK (dump2dcm, dcmconv --convert-to-utf8) for the
// character sets it converts, and the C library's iconv for ISO-2022-JP, EUC-KR and the
// ISO 8859 family.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/base/charset.h"
#include "platform/base/text.h"
#include "viewer/core/dicom_charset.h"

namespace fs = std::filesystem;

namespace {

// Runs a value through the DCMTK command line tools: DcmtkToUtf8 writes a text dump, has it made
// into a DICOM file and converted to UTF-8, and FindValue picks the name out of the result. Ours
// gives the text to compare with it.
class DicomCharsetPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("zor_charset_" + std::to_string(getpid()) + "_" +
                                        info->test_suite_name() + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error code overload does not throw on a file system error, so a failed clean-up cannot
    // fail the test.
    fs::remove_all(dir_, ec);
  }

  static void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  static std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The value of (0010,0010) after dcmconv --convert-to-utf8 of a file that dump2dcm made
  // with this Specific Character Set and these PN bytes; false when DCMTK refuses it.
  bool DcmtkToUtf8(const std::string& charset, const std::string& name, std::string& utf8) {
    const fs::path dump = dir_ / "in.dump", in = dir_ / "in.dcm", out = dir_ / "out.dcm";
    // The cases of a test share these file names; without this, output left by the case before
    // could be taken for the new one.
    fs::remove(out);
    WriteBytes(dump, "(0008,0005) CS [" + charset + "]\n(0010,0010) PN [" + name + "]\n");
    const std::string make = "dump2dcm -q '" + dump.string() + "' '" + in.string() + "'";
    // Failing to build the input is a test failure, whereas a refusal by dcmconv is reported to
    // the caller through the return value.
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
    const std::string convert =
        "dcmconv -q --convert-to-utf8 '" + in.string() + "' '" + out.string() + "' 2>/dev/null";
    if (std::system(convert.c_str()) != 0) return false;
    return FindValue(ReadBytes(out), 0x0010, 0x0010, utf8);
  }

  // A value of an explicit VR little-endian file with preamble and meta header.
  static bool FindValue(const std::string& file, int group, int element, std::string& value) {
    // The data elements start after the 128-byte preamble and the 4 bytes "DICM".
    std::size_t pos = 132;
    // Low byte first. The casts matter where char is signed: a byte of 0x80 or more would
    // otherwise widen to a negative number and spoil the result.
    auto u16 = [&](std::size_t at) {
      return static_cast<unsigned char>(file[at]) | (static_cast<unsigned char>(file[at + 1]) << 8);
    };
    while (pos + 8 <= file.size()) {
      const int g = u16(pos), e = u16(pos + 2);
      const std::string vr = file.substr(pos + 4, 2);
      std::size_t length, header;
      // These types have two reserved bytes after the type and then a 32-bit length, 12 bytes of
      // header in all; the others have a 16-bit length and 8 bytes. A sequence is stepped over by
      // its length, so elements nested in it are not found.
      if (vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT" || vr == "UC") {
        length = u16(pos + 8) | (static_cast<std::size_t>(u16(pos + 10)) << 16);
        header = 12;
      } else {
        length = u16(pos + 6);
        header = 8;
      }
      if (g == group && e == element) {
        // DICOM pads text to an even length with a space, so trailing spaces are dropped below; a
        // test name that ends in a space would not compare equal.
        value = file.substr(pos + header, length);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        return true;
      }
      pos += header + length;
    }
    return false;
  }

  // Starts from the initial designations, as at the beginning of a value, and returns UTF-8
  // because that is what dcmconv writes.
  static std::string Ours(const std::string& charset, const std::string& bytes) {
    CDicomCharset cs(charset);
    cs.ResetDesignations();
    return plat::Utf16ToUtf8(cs.Decode(bytes));
  }

  fs::path dir_;
};

// Every byte of an ISO 8859 upper half that the set defines, after some ASCII.
std::string UpperHalf(const char* encoding) {
  plat::Charset peer(encoding);
  std::string bytes = "Name^";
  // Bytes are tried one at a time because the sets have gaps: ISO-8859-3, for one, defines nothing
  // at 0xA5, and such a byte would spoil the whole string.
  for (int b = 0xA0; b <= 0xFF; ++b) {
    std::u16string text;
    if (peer.TryDecode(std::string(1, static_cast<char>(b)), text))
      bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

TEST_F(DicomCharsetPeer, DecodingAgreesWithDcmtk) {
  // An empty first value, as in "\\ISO 2022 IR 149", means the default repertoire extended by the
  // sets that follow. The Korean name repeats its escape sequence in each component because the
  // delimiters ^ and = end a designation.
  struct Case {
    std::string charset;
    std::string bytes;
  } cases[] = {
      {"ISO_IR 100", UpperHalf("ISO-8859-1")},
      {"ISO_IR 101", UpperHalf("ISO-8859-2")},
      {"ISO_IR 109", UpperHalf("ISO-8859-3")},
      {"ISO_IR 110", UpperHalf("ISO-8859-4")},
      {"ISO_IR 144", UpperHalf("ISO-8859-5")},
      {"ISO_IR 127", UpperHalf("ISO-8859-6")},
      {"ISO_IR 126", UpperHalf("ISO-8859-7")},
      {"ISO_IR 138", UpperHalf("ISO-8859-8")},
      {"ISO_IR 148", UpperHalf("ISO-8859-9")},
      {"ISO_IR 166", UpperHalf("TIS-620")},
      {"ISO_IR 13", "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3 ABC"},
      {"GB18030", "Wang^XiaoDong=\xCD\xF5^\xD0\xA1\xB6\xAB="},
      {"ISO_IR 192", "M\xC3\xBCller^\xE5\xB1\xB1\xE7\x94\xB0"},
      {"\\ISO 2022 IR 149",
       "Hong^Gildong=\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7=\x1B$)C\xC8\xAB^\x1B$)C"
       "\xB1\xE6\xB5\xBF"},
      {"ISO 2022 IR 100\\ISO 2022 IR 126", "Caf\xE9^\x1B-F\xE1\xE2\x1B-A\xE9"},
      {"ISO 2022 IR 100\\ISO 2022 IR 144", "\xC4^\x1B-L\xB0\xB1\xB2"},
  };
  for (const auto& c : cases) {
    std::string expected;
    ASSERT_TRUE(DcmtkToUtf8(c.charset, c.bytes, expected)) << c.charset;
    EXPECT_EQ(Ours(c.charset, c.bytes), expected) << c.charset;
  }
}

// What the transcoders write, DCMTK reads back as the same text.
TEST_F(DicomCharsetPeer, EncodingIsReadBackByDcmtk) {
  struct Case {
    std::string charset;
    std::u16string name;  // "^" separates components, "=" groups
  } cases[] = {
      {"\\ISO 2022 IR 149", u"Hong^Gildong=\u6D2A^\u5409\u6D1E=\uD64D^\uAE38\uB3D9"},
      {"ISO_IR 100", u"M\u00FCller^Fran\u00E7ois"},
      {"ISO_IR 144", u"\u0418\u0432\u0430\u043D\u043E\u0432^\u0418\u0432\u0430\u043D"},
      {"ISO_IR 166", u"\u0E2A\u0E21\u0E0A\u0E32\u0E22^\u0E43\u0E08\u0E14\u0E35"},
      {"ISO 2022 IR 100\\ISO 2022 IR 126", u"Caf\u00E9^\u03B1\u03B2\u03B3^\u00E9"},
      {"GB18030", u"Wang^XiaoDong=\u738B^\u5C0F\u4E1C="},
      {"ISO_IR 192", u"M\u00FCller^\u5C71\u7530"},
  };
  for (const auto& c : cases) {
    CDicomCharset cs(c.charset);
    cs.ResetDesignations();
    std::string bytes;
    std::u16string component;
    // Runs one step past the last character, so that the end of the name closes the last component
    // just as a delimiter does.
    for (std::size_t i = 0; i <= c.name.size(); ++i) {
      if (i == c.name.size() || c.name[i] == u'^' || c.name[i] == u'=') {
        if (!component.empty()) {
          bytes += cs.Encode(component);
          // The initial sets must be back before the delimiter. With Latin-1 extended by Greek,
          // the three Greek letters become ESC -F E1 E2 E3 ESC -A, and the E9 after the next ^ is
          // again read as an accented e, not as a Greek letter.
          cs.ReturnToInitial(bytes);
        }
        component.clear();
        if (i < c.name.size()) bytes.push_back(static_cast<char>(c.name[i]));
      } else {
        component.push_back(c.name[i]);
      }
    }
    std::string utf8;
    ASSERT_TRUE(DcmtkToUtf8(c.charset, bytes, utf8)) << c.charset;
    EXPECT_EQ(utf8, plat::Utf16ToUtf8(c.name)) << c.charset;
  }
}

TEST(DicomCharsetIconv, Iso2022JpBothWays) {
  plat::Charset jp("ISO-2022-JP");
  ASSERT_TRUE(jp.ok());
  const std::u16string texts[] = {
      u"\u5C71\u7530 \u592A\u90CE",
      u"Yamada \u3084\u307E\u3060 Tarou",
      u"\u6771\u4EAC\u90FD\u6E2F\u533A 1-2-3",
      u"\u30AB\u30BF\u30AB\u30CA\u3068\u3072\u3089\u304C\u306A\u3002",
  };
  for (const auto& text : texts) {
    std::string peer;
    ASSERT_TRUE(jp.TryEncode(text, peer));
    CDicomCharset cs("\\ISO 2022 IR 87");
    cs.ResetDesignations();
    EXPECT_EQ(cs.Decode(peer), text);
    cs.ResetDesignations();
    std::string ours = cs.Encode(text);
    // ISO-2022-JP has to end in ASCII, so the peer closes a text that ends in kanji with ESC ( B.
    // Encode alone leaves the last set designated; this call adds the matching escape.
    cs.ReturnToInitial(ours);
    EXPECT_EQ(ours, peer);
  }
  // JIS X 0212 through ISO-2022-JP-2's designation of it.
  plat::Charset jp2("ISO-2022-JP-2");
  std::string peer;
  ASSERT_TRUE(jp2.TryEncode(u"a\u4E02b", peer));
  CDicomCharset cs("\\ISO 2022 IR 159");
  cs.ResetDesignations();
  EXPECT_EQ(cs.Decode(peer), u"a\u4E02b");
  cs.ResetDesignations();
  // No return to the initial sets is needed here: the final b has already brought ASCII back.
  EXPECT_EQ(cs.Encode(u"a\u4E02b"), peer);
}

TEST(DicomCharsetIconv, KsX1001MatchesEucKr) {
  plat::Charset euc("EUC-KR");
  const std::u16string text = u"\uD64D\uAE38\uB3D9 \uB2D8, \uC548\uB155\uD558\uC138\uC694.";
  std::string peer;
  ASSERT_TRUE(euc.TryEncode(text, peer));
  CDicomCharset cs("\\ISO 2022 IR 149");
  cs.ResetDesignations();
  std::string ours = cs.Encode(text);
  // Both forms store a Hangul syllable as the same two bytes with the high bit set and leave ASCII
  // as it is, so the 4-byte designation in front is the whole difference. The spaces in the text
  // do not cause a second one.
  ASSERT_EQ(ours.compare(0, 4, "\x1B$)C"), 0);
  EXPECT_EQ(ours.substr(4), peer);  // one designation, then the EUC-KR bytes
  cs.ResetDesignations();
  EXPECT_EQ(cs.Decode("\x1B$)C" + peer), text);
}

TEST(DicomCharsetIconv, SingleByteSetsMatchIso8859) {
  struct Case {
    const char* charset;
    const char* encoding;
  } cases[] = {
      {"ISO_IR 100", "ISO-8859-1"}, {"ISO_IR 101", "ISO-8859-2"}, {"ISO_IR 109", "ISO-8859-3"},
      {"ISO_IR 110", "ISO-8859-4"}, {"ISO_IR 144", "ISO-8859-5"}, {"ISO_IR 127", "ISO-8859-6"},
      {"ISO_IR 126", "ISO-8859-7"}, {"ISO_IR 138", "ISO-8859-8"}, {"ISO_IR 148", "ISO-8859-9"},
      {"ISO_IR 166", "TIS-620"},
  };
  for (const auto& c : cases) {
    plat::Charset peer(c.encoding);
    std::string bytes;
    for (int b = 0x20; b <= 0xFF; ++b) {
      // Leaves out DEL and the upper control range 0x80 to 0x9F; with no control set designated
      // there, Decode would throw instead of returning text.
      if (b >= 0x7F && b < 0xA0) continue;
      std::u16string one;
      if (peer.TryDecode(std::string(1, static_cast<char>(b)), one)) {
        bytes.push_back(static_cast<char>(b));
      }
    }
    std::u16string expected;
    ASSERT_TRUE(peer.TryDecode(bytes, expected));
    CDicomCharset cs(c.charset);
    cs.ResetDesignations();
    EXPECT_EQ(cs.Decode(bytes), expected) << c.charset;
    // Encoding composes first, which also puts combining marks in canonical order (the
    // Thai vowel and tone marks of this artificial sequence move).
    std::u16string composed;
    ASSERT_TRUE(plat::ComposeUtf16(expected, composed));
    std::string composedBytes;
    // The expected bytes come from the composed text, not from `bytes`: where composing reorders
    // marks, the encoder's output rightly differs from the sequence that was decoded.
    ASSERT_TRUE(peer.TryEncode(composed, composedBytes));
    cs.ResetDesignations();
    EXPECT_EQ(cs.Encode(expected), composedBytes) << c.charset;
  }
}

}  // namespace
