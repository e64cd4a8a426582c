#include "viewer/core/dicom_charset.h"

#include <gtest/gtest.h>

#include <vector>

#include "viewer/core/charset_tables.h"
#include "viewer/core/coded_charset.h"
#include "viewer/core/dicom_transcoder.h"
#include "viewer/core/transcoder_error.h"

namespace {

// The code a call throws, or -1.
template <typename F>
int ErrorOf(F f) {
  try {
    f();
  } catch (transcoder_exception_t e) {
    return static_cast<int>(e);
  }
  return -1;
}

// A person name encoded as the element classes do it: per component Encode, then
// ReturnToInitial, with "^" between components and "=" between groups.
std::string EncodePersonName(CDicomCharset& cs, const std::u16string& name) {
  cs.ResetDesignations();
  std::string out;
  std::u16string component;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == u'^' || name[i] == u'=') {
      if (!component.empty()) {
        out += cs.Encode(component);
        cs.ReturnToInitial(out);
      }
      component.clear();
      if (i < name.size()) out.push_back(static_cast<char>(name[i]));
    } else {
      component.push_back(name[i]);
    }
  }
  return out;
}

// The published person-name examples of the DICOM standard (PS3.5 annexes H, I and J).
struct SExample {
  const char* where;
  const char* charset;
  std::string bytes;
  std::u16string text;
};

const SExample kExamples[] = {
    {"H.3.1", "\\ISO 2022 IR 87",
     "Yamada^Tarou="
     "\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B="
     "\x1B$B$d$^$@\x1B(B^\x1B$B$?$m$&\x1B(B",
     u"Yamada^Tarou=\u5C71\u7530^\u592A\u90CE=\u3084\u307E\u3060^\u305F\u308D\u3046"},
    {"H.3.2", "ISO 2022 IR 13\\ISO 2022 IR 87",
     "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3="
     "\x1B$B;3ED\x1B(J^\x1B$BB@O:\x1B(J="
     "\x1B$B$d$^$@\x1B(J^\x1B$B$?$m$&\x1B(J",
     u"\uFF94\uFF8F\uFF80\uFF9E^\uFF80\uFF9B\uFF73=\u5C71\u7530^\u592A\u90CE="
     u"\u3084\u307E\u3060^\u305F\u308D\u3046"},
    {"I.2", "\\ISO 2022 IR 149",
     "Hong^Gildong="
     "\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7="
     "\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF",
     u"Hong^Gildong=\u6D2A^\u5409\u6D1E=\uD64D^\uAE38\uB3D9"},
    {"J.3", "GB18030",
     "Wang^XiaoDong=\xCD\xF5^\xD0\xA1\xB6\xAB=", u"Wang^XiaoDong=\u738B^\u5C0F\u4E1C="},
};

TEST(DicomCharset, StandardPersonNameExamples) {
  for (const SExample& e : kExamples) {
    CDicomCharset decoder(e.charset);
    decoder.ResetDesignations();
    EXPECT_EQ(decoder.Decode(e.bytes), e.text) << e.where;
    CDicomCharset encoder(e.charset);
    EXPECT_EQ(EncodePersonName(encoder, e.text), e.bytes) << e.where;
  }
}

TEST(DicomCharset, LongTextWithLineHeadDesignations) {
  // PS3.5 I.3: KS X 1001 designated at each line head, ASCII and Hangul mixed in the line.
  CDicomCharset cs("\\ISO 2022 IR 149");
  const std::string bytes =
      "\x1B$)CThe first line includes \xC7\xD1\xB1\xDB.\r\n"
      "\x1B$)CThe second line includes \xC7\xD1\xB1\xDB, too.\r\n"
      "The third line";
  EXPECT_EQ(cs.Decode(bytes),
            u"The first line includes \uD55C\uAE00.\r\nThe second line includes \uD55C\uAE00, "
            u"too.\r\nThe third line");
}

TEST(DicomCharset, EdgeCases) {
  {
    CDicomCharset cs("ISO_IR 100");
    EXPECT_EQ(cs.GetMode(), CDicomCharset::MODE_ISO2022);
    EXPECT_EQ(cs.Decode("M\xFCller"), u"M\u00FCller");
    EXPECT_EQ(cs.Encode(u"M\u00FCller"), "M\xFCller");
    EXPECT_EQ(cs.Encode(u"Mu\u0308ller"), "M\xFCller");  // composed before encoding
  }
  {
    CDicomCharset cs("ISO 2022 IR 13\\ISO 2022 IR 87");
    cs.ResetDesignations();
    std::string out = cs.Encode(u"\u5C71 A");
    EXPECT_EQ(out, "\x1B$B;3\x1B(J A");
    out = cs.Encode(u"\u5C71");
    cs.ReturnToInitial(out);
    EXPECT_EQ(out, "\x1B$B;3\x1B(J");
    cs.ResetDesignations();
    EXPECT_EQ(cs.Decode("\xB1"), u"\uFF71");
    EXPECT_EQ(cs.Decode("\x5C"), u"\u00A5");  // JIS X 0201 Romaji in G0
  }
  {
    // Hangul is designated once per value; the return appends nothing (ASCII is still G0 and
    // there is no initial G1 set) and leaves G1 undesignated, so the next value designates
    // KS X 1001 again.
    CDicomCharset cs("\\ISO 2022 IR 149");
    std::string out = cs.Encode(u"\uD64D\uAE38\uB3D9");
    EXPECT_EQ(out, "\x1B$)C\xC8\xAB\xB1\xE6\xB5\xBF");
    cs.ReturnToInitial(out);
    EXPECT_EQ(out, "\x1B$)C\xC8\xAB\xB1\xE6\xB5\xBF");
    EXPECT_EQ(cs.Encode(u"\uD64D"), "\x1B$)C\xC8\xAB");
    // Within a value a space keeps the designation; a line end drops it.
    cs.ResetDesignations();
    EXPECT_EQ(cs.Encode(u"\uD64D \uAE38"), "\x1B$)C\xC8\xAB \xB1\xE6");
    cs.ResetDesignations();
    EXPECT_EQ(cs.Encode(u"\uD64D\r\n\uAE38"), "\x1B$)C\xC8\xAB\r\n\x1B$)C\xB1\xE6");
  }
  {
    CDicomCharset cs("");
    EXPECT_EQ(cs.Decode("\xE9"), u"\u00E9");                             // read as ISO 8859-1
    EXPECT_EQ(ErrorOf([&] { cs.Encode(u"\u00E9"); }), UNKNOWN_UNICODE);  // written as ASCII
    EXPECT_EQ(cs.Encode(u"Plain ASCII"), "Plain ASCII");
    EXPECT_EQ(cs.Decode("\xE9"), u"\u00E9");  // and read as ISO 8859-1 again
  }
  {
    CDicomCharset utf8("ISO_IR 192");
    EXPECT_EQ(utf8.GetMode(), CDicomCharset::MODE_UTF8);
    EXPECT_EQ(utf8.Decode("\xC3\xA9\xE5\xB1\xB1"), u"\u00E9\u5C71");
    EXPECT_EQ(utf8.Encode(u"\u00E9\u5C71"), "\xC3\xA9\xE5\xB1\xB1");
    CDicomCharset somewhere("ISO 2022 IR 6\\ISO_IR 192");
    EXPECT_EQ(somewhere.GetMode(), CDicomCharset::MODE_UTF8);
    CDicomCharset gb("GB18030");
    EXPECT_EQ(gb.GetMode(), CDicomCharset::MODE_GB18030);
    CDicomCharset ir165("ISO 2022 IR 165");
    EXPECT_EQ(ir165.GetMode(), CDicomCharset::MODE_GB18030);
    EXPECT_EQ(ir165.Encode(u"\u738B"), "\xCD\xF5");
    EXPECT_TRUE(gb.Decode("").empty());
    EXPECT_TRUE(gb.Encode(u"").empty());
  }
  {
    CDicomCharset cs("ISO_IR 100");
    EXPECT_EQ(ErrorOf([&] { cs.Decode("\x9C"); }), NULL_CHARSET);  // no C1 set
    EXPECT_EQ(cs.Decode("a\tb"), u"a\uFFFDb");
    EXPECT_EQ(ErrorOf([&] { cs.Encode(u"a\tb"); }), UNKNOWN_UNICODE);
    EXPECT_EQ(cs.Encode(u"a\r\nb"), "a\r\nb");
  }
  EXPECT_EQ(ErrorOf([] { CDicomCharset cs("ISO 2022 IR 87"); }), INVALID_PRIMARY_CHARSET);
  EXPECT_EQ(ErrorOf([] { CDicomCharset cs("ISO 2022 IR 149"); }), INVALID_PRIMARY_CHARSET);
  EXPECT_EQ(ErrorOf([] { CDicomCharset cs("ISO_IR 999"); }), INVALID_PRIMARY_TERM);
  // "ISO 2022 IR 58" matches no defined term: it is ignored after the first value.
  CDicomCharset ir58("\\ISO 2022 IR 58");
  EXPECT_EQ(ErrorOf([&] { ir58.Encode(u"\u5F20"); }), UNKNOWN_UNICODE);
  CDicomCharset gbk("\\ISO 2022 GBK");
  EXPECT_EQ(gbk.Encode(u"\u5F20"), "\x1B$)A\xD5\xC5");
}

TEST(DicomCharset, DefinedTermsMatchByEnding) {
  struct Case {
    const char* value;
    const char* g0;
    const char* g1;  // null: none
  } cases[] = {
      {"", "(B", nullptr},           {"ISO_IR 6", "(B", nullptr},
      {"ISO_IR 100", "(B", "-A"},    {"ISO 2022 IR 100", "(B", "-A"},
      {"ISO_IR 101", "(B", "-B"},    {"ISO_IR 109", "(B", "-C"},
      {"ISO_IR 110", "(B", "-D"},    {"ISO_IR 144", "(B", "-L"},
      {"ISO_IR 127", "(B", "-G"},    {"ISO_IR 126", "(B", "-F"},
      {"ISO_IR 138", "(B", "-H"},    {"ISO_IR 148", "(B", "-M"},
      {"ISO_IR 166", "(B", "-T"},    {"ISO_IR 13", "(J", ")I"},
      {"ISO 2022 GBK", "(B", "$)A"}, {"ISO 2022 GB2312", "(B", "$)A"},
  };
  for (const auto& c : cases) {
    CDicomCharset cs(c.value);
    std::string g0 = "x", g1 = "x";
    cs.GetInitialEscapes(g0, g1);
    EXPECT_EQ(g0, c.g0) << c.value;
    EXPECT_EQ(g1, c.g1 ? c.g1 : "") << c.value;
  }
  std::string g0 = "x", g1 = "x";
  CDicomCharset("ISO_IR 192").GetInitialEscapes(g0, g1);
  EXPECT_EQ(g0 + g1, "");
}

TEST(DicomCharset, CodeExtensionBetweenSingleByteSets) {
  // Latin-1 initial, Greek by code extension.
  CDicomCharset cs("ISO 2022 IR 100\\ISO 2022 IR 126");
  const std::string bytes = "Caf\xE9 \x1B-F\xE1\xE2\x1B-A\xE9";
  cs.ResetDesignations();
  EXPECT_EQ(cs.Decode(bytes), u"Caf\u00E9 \u03B1\u03B2\u00E9");
  cs.ResetDesignations();
  std::string out = cs.Encode(u"\u03B1\u03B2");
  cs.ReturnToInitial(out);
  EXPECT_EQ(out, "\x1B-F\xE1\xE2\x1B-A");
  // An escape to the set already current changes nothing.
  cs.ResetDesignations();
  EXPECT_EQ(cs.Decode("\x1B-A\xE9\x1B(B!"), u"\u00E9!");
}

TEST(DicomCharset, EscapeSequenceErrors) {
  CDicomCharset cs("\\ISO 2022 IR 87");
  cs.ResetDesignations();
  EXPECT_EQ(ErrorOf([&] {
              cs.Decode(
                  "\x1B\x2E"
                  "A");
            }),
            ILLEGAL_ESC);                                           // 0x2E intermediate
  EXPECT_EQ(ErrorOf([&] { cs.Decode("\x1B$((D"); }), ILLEGAL_ESC);  // three intermediates
  EXPECT_EQ(ErrorOf([&] { cs.Decode("\x1B\x80"); }), ILLEGAL_ESC);
  EXPECT_EQ(ErrorOf([&] { cs.Decode("\x1B$(Q"); }), UNKNOWN_ESC);
  EXPECT_EQ(ErrorOf([&] { cs.Decode("\x1B$)B"); }), UNKNOWN_ESC);  // JIS X 0208 has no G1 use
  cs.ResetDesignations();
  EXPECT_EQ(cs.Decode("ab\x1B$"), u"ab");  // cut off by the end: dropped
  cs.ResetDesignations();
  EXPECT_EQ(cs.Decode("\x1B$B;"), u"\uFFFD");  // a two-byte character cut off
  cs.ResetDesignations();
  EXPECT_EQ(cs.Decode("\x1B$B;3 ;3"), u"\u5C71 \u5C71");  // a space inside a JIS X 0208 run
}

TEST(DicomCharset, SurrogatesAndLanguageTags) {
  CDicomCharset cs("ISO_IR 100");
  const std::u16string tagged = {0xDB40, 0xDC01, 0xDB40, 0xDC4A, 0xDB40,
                                 0xDC41, u'A',   0xDB40, 0xDC7F, u'B'};
  EXPECT_EQ(cs.Encode(tagged), "AB");  // tag characters are read, never written
  EXPECT_EQ(ErrorOf([&] { cs.Encode(u"\U0001F600"); }), UNSUPPORTED_SURROGATE_H);
  EXPECT_EQ(ErrorOf([&] { cs.Encode(std::u16string{u'a', 0xDC00}); }), ILLEGAL_SURROGATE_H);
  EXPECT_EQ(ErrorOf([&] { cs.Encode(std::u16string{0xDB40, 0xDC02}); }), UNSUPPORTED_SURROGATE_L);
  EXPECT_EQ(ErrorOf([&] { cs.Encode(std::u16string{0xDB40, 0xDC80}); }), UNSUPPORTED_SURROGATE_L);
  EXPECT_EQ(ErrorOf([&] { cs.Encode(std::u16string{0xDB40, u'a'}); }), ILLEGAL_SURROGATE_L);
  EXPECT_EQ(ErrorOf([&] { cs.Encode(std::u16string{0xDB40}); }), ILLEGAL_SURROGATE_L);
}

// A transcoder that knows one more set through its unknown-escape handler: a set with a
// language tag, whose runs are preceded by the tag when decoding.
class CTaggedTranscoder : public ISO2022_Transcoder {
 public:
  CTaggedTranscoder() {
    SCharsetTableData data;
    data.display_name = u"Tagged";
    data.g0_sequence = "(Z";
    data.language_tags = {u"xy"};
    data.entries = {{0x41, 0, u'\u2603'}};
    const auto block = WriteCharsetTableData(data);
    tagged_ = Coded_Character_Set::Create(block.data(), block.size(), "", 0);
  }
  const Coded_Character_Set* unknown_escape(const std::string& sequence) override {
    return sequence == "(Z" ? tagged_.get() : ISO2022_Transcoder::unknown_escape(sequence);
  }
  const Coded_Character_Set* unknown_character(char16_t unit, const std::u16string& tag) override {
    if (unit == u'\u2603') return tagged_.get();
    return ISO2022_Transcoder::unknown_character(unit, tag);
  }

 private:
  std::unique_ptr<Coded_Character_Set> tagged_;
};

TEST(Iso2022Transcoder, HandlersAndTags) {
  CTaggedTranscoder t;
  t.set_initial(ISO2022_Transcoder::G0, GetCodedCharacterSet("ISO_IR_6", 0));
  t.reset();
  EXPECT_EQ(t.decode("a\x1B(ZA\x1B(Bb"), (std::u16string{u'a', 0xDB40, 0xDC01, 0xDB40, 0xDC78,
                                                         0xDB40, 0xDC79, u'\u2603', u'b'}));
  EXPECT_EQ(t.language_tag(), u"xy");
  t.reset();
  EXPECT_TRUE(t.language_tag().empty());
  EXPECT_EQ(ErrorOf([&] { t.decode("\x1B(Q"); }), UNKNOWN_ESC);
  t.reset();
  std::string out = t.encode(u"a\u2603");
  t.return_graphic_to_initial(out);
  EXPECT_EQ(out, "a\x1B(ZA\x1B(B");
  EXPECT_EQ(ErrorOf([&] { t.encode(u"\u00E9"); }), UNKNOWN_UNICODE);

  // A clone carries the lists, the designations and the tag.
  t.reset();
  t.decode("\x1B(ZA");
  std::unique_ptr<Transcoder_base> copy = t.clone();
  auto* c = static_cast<ISO2022_Transcoder*>(copy.get());
  EXPECT_EQ(c->current(ISO2022_Transcoder::G0), t.current(ISO2022_Transcoder::G0));
  EXPECT_EQ(c->language_tag(), u"xy");
  EXPECT_EQ(c->initial(ISO2022_Transcoder::G0), t.initial(ISO2022_Transcoder::G0));

  ISO2022_Transcoder bare;
  std::string none;
  EXPECT_EQ(ErrorOf([&] { bare.return_graphic_to_initial(none); }), NO_PRIMARY_G0);
  EXPECT_EQ(ErrorOf([&] { bare.decode("a"); }), NULL_CHARSET);
  EXPECT_TRUE(bare.encode(u"").empty());
}

TEST(Iso2022Transcoder, AvailableListsReplaceByName) {
  ISO2022_Transcoder t;
  const auto* latin1 = GetCodedCharacterSet("ISO_IR_100", 1);
  const auto* ascii = GetCodedCharacterSet("ISO_IR_6", 0);
  const auto* controls = GetCodedCharacterSet("DICOM_C0", 0);
  t.add_character_set(ascii);
  t.add_character_set(latin1);
  t.add_character_set(controls);
  t.add_character_set(ascii);
  ASSERT_EQ(t.graphic_sets().size(), 2u);
  EXPECT_EQ(t.graphic_sets()[0], ascii);
  EXPECT_EQ(t.graphic_sets()[1], latin1);
  ASSERT_EQ(t.control_sets().size(), 1u);
  EXPECT_EQ(t.find_available("DICOM_C0"), controls);
  EXPECT_EQ(t.find_available("ISO_IR_87"), nullptr);
}

TEST(DicomCharset, InitialEscapesAndModes) {
  CDicomCharset cs("ISO 2022 IR 13\\ISO 2022 IR 87");
  std::string g0, g1;
  cs.GetInitialEscapes(g0, g1);
  EXPECT_EQ(g0, "(J");
  EXPECT_EQ(g1, ")I");
  EXPECT_EQ(cs.GetFirstValue(), "ISO 2022 IR 13");
  cs.SetCharacterSet("GB18030");
  EXPECT_EQ(cs.GetMode(), CDicomCharset::MODE_GB18030);
  cs.GetInitialEscapes(g0, g1);
  EXPECT_TRUE(g0.empty() && g1.empty());
  std::string out = "x";
  cs.ReturnToInitial(out);  // nothing outside ISO 2022
  cs.ResetDesignations();
  EXPECT_EQ(out, "x");
  cs.SetCharacterSet("ISO_IR 100");
  EXPECT_EQ(cs.GetMode(), CDicomCharset::MODE_ISO2022);
  EXPECT_EQ(cs.Decode("\xE9"), u"\u00E9");
}

TEST(TranscoderError, TextOfEachCode) {
  EXPECT_EQ(TranscoderErrorText(INVALID_CHARSET), L"Invalid Charset");
  EXPECT_EQ(TranscoderErrorText(PN_GROUP_LEN_GT_64), L"Pn Group Len Gt 64");
  EXPECT_EQ(TranscoderErrorText(ILLEGAL_ISO_2_UTF16_STATE), L"Illegal Iso 2 Utf16 State");
  EXPECT_EQ(TranscoderErrorText(INVALID_PRIMARY_CHARSET), L"Invalid Primary Charset");
  EXPECT_EQ(TranscoderErrorText(23), L"Unknown");
  EXPECT_EQ(TranscoderErrorText(-1), L"Unknown");
}

// --- splitting encoded values ---

std::vector<std::string> Split(int mode, const std::string& bytes, const std::string& delimiters,
                               const std::string& g0 = "", const std::string& g1 = "") {
  CDicomValueSplitter splitter;
  splitter.Init(mode, bytes, delimiters, g0, g1);
  std::vector<std::string> values;
  int offset = 0, length = 0;
  for (int i = 0; splitter.GetValue(i, offset, length); ++i) {
    values.push_back(
        bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
  }
  EXPECT_EQ(offset, -1);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(splitter.GetCount(), static_cast<int>(values.size()));
  return values;
}

using Values = std::vector<std::string>;

TEST(DicomValueSplitter, SplitsOnlyInTheInitialState) {
  const int iso = CDicomCharset::MODE_ISO2022;
  EXPECT_EQ(Split(iso, "a\\b\\\\c", "\\", "(B"), (Values{"a", "b", "", "c"}));
  EXPECT_EQ(Split(iso, "", "\\", "(B"), (Values{""}));
  EXPECT_EQ(Split(iso, "a\\b", "", "(B"), (Values{"a\\b"}));
  // ASCII initial: a backslash inside JIS X 0208 is no delimiter; after ESC ( B it is.
  EXPECT_EQ(Split(iso, "\x1B$B;\\\x1B(B\\x", "\\", "(B"), (Values{"\x1B$B;\\\x1B(B", "x"}));
  // JIS X 0201 initial: after ESC ( B the backslash is no delimiter, after ESC ( J it is.
  EXPECT_EQ(Split(iso, "a\x1B(B\\\x1B(J\\b", "\\", "(J", ")I"), (Values{"a\x1B(B\\\x1B(J", "b"}));
  // A G1 designation other than the initial one hides delimiters too.
  EXPECT_EQ(Split(iso, "\x1B-F\\\x1B-A\\z", "\\", "(B", "-A"), (Values{"\x1B-F\\\x1B-A", "z"}));
  // Person names: components and groups.
  EXPECT_EQ(Split(iso, "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B", "^=", "(B"),
            (Values{"Yamada", "Tarou", "\x1B$B;3ED\x1B(B", "\x1B$BB@O:\x1B(B"}));
  // GB18030: the second byte of a two-byte character is never a delimiter.
  EXPECT_EQ(Split(CDicomCharset::MODE_GB18030, "\x81\\a\\\x95\x5C", "\\"),
            (Values{"\x81\\a", "\x95\x5C"}));
  // UTF-8: no escape handling.
  EXPECT_EQ(Split(CDicomCharset::MODE_UTF8, "\xC3\xA9\\\x1B$B\\", "\\"),
            (Values{"\xC3\xA9", "\x1B$B", ""}));
}

TEST(DicomValueSplitter, BadDelimitersAndIndexes) {
  CDicomValueSplitter splitter;
  EXPECT_EQ(ErrorOf([&] { splitter.Init(0, "a b", " ", "(B", ""); }), SEPARATOR_OUT_OF_RANGE);
  EXPECT_EQ(ErrorOf([&] { splitter.Init(0, "a", "\x7F", "(B", ""); }), SEPARATOR_OUT_OF_RANGE);
  splitter.Init(0, "a\\b", "\\", "(B", "");
  int offset = 0, length = 0;
  EXPECT_FALSE(splitter.GetValue(-1, offset, length));
  EXPECT_TRUE(splitter.GetValue(1, offset, length));  // found lazily, straight to value 1
  EXPECT_EQ(offset, 2);
  EXPECT_EQ(length, 1);
  EXPECT_TRUE(splitter.GetValue(0, offset, length));
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(length, 1);
  EXPECT_FALSE(splitter.GetValue(2, offset, length));
  EXPECT_EQ(splitter.GetCount(), 2);
}

}  // namespace
