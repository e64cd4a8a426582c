/*
 * Checks the functions that read, write and repair elements of CTN objects, with the DCMTK tools
 * as an independent second opinion. For reading, Make turns dump text into a file, Ctn opens it
 * and the results are compared with fixed values or with what Shown takes from dcmdump. For
 * writing, the path runs the other way: setters fill a Ctn, Write stores it and the tools read the
 * file. Later tests cover truncated headers, character set repairs, replaced identities and files
 * that CTN refuses.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/base/text.h"
#include "viewer/core/dicom_charset.h"
#include "viewer/dicom/ctn.h"
#include "viewer/dicom/dicom_module.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/dicom/identity_replacement.h"
#include "viewer/dicom/text_charsets.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t T(std::uint16_t g, std::uint16_t e) { return DcmTag(g, e); }

// Merges standard error into the result, so a tool's message can be shown when a check fails. The
// exit status is not reported, and a pipe that cannot be opened gives an empty text.
std::string RunTool(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Owns one CTN object and closes it on destruction. The object is either created empty or opened
// from a file; if opening fails the handle stays null, which callers test with *&o.
class Ctn {
 public:
  Ctn() { object_ = CreateDcmObject(DCM_ORDERLITTLEENDIAN); }
  explicit Ctn(const fs::path& file) {
    // The options describe the file's encoding and are needed to open it; 0 means that it was not
    // recognised, and then CTN is not called.
    const unsigned long options = DetectFileOptions(file.wstring());
    EXPECT_NE(options, 0u) << file;
    // CTN records errors on a stack shared by the whole process. One lock therefore covers the
    // call and the cleanup after it, so that no other thread's conditions get mixed in.
    std::lock_guard<std::recursive_mutex> g(CtnLock());
    DCM_OBJECT* raw = nullptr;
    if (options && DCM_OpenFile(file.c_str(), options, &raw) == DCM_NORMAL) object_ = raw;
    // TRUE empties the whole condition stack, so a failed open leaves nothing behind for later
    // calls.
    COND_PopCondition(TRUE);
  }
  ~Ctn() {
    std::lock_guard<std::recursive_mutex> g(CtnLock());
    if (object_) DCM_CloseObject(reinterpret_cast<DCM_OBJECT**>(&object_));
  }
  // Yields the address of the handle, not of the wrapper, so that &o can be passed straight to the
  // functions under test.
  CtnObject* operator&() { return &object_; }
  // Writes a Part 10 file, explicit little endian.
  bool Write(const fs::path& file) {
    // Builds the group 0002 header by hand. It copies the SOP class and instance UIDs from the
    // data set, so (0008,0016) and (0008,0018) have to be in their final state before Write is
    // called.
    DicomSetRaw(&object_, T(2, 1), "\x00\x01", 2, VR_OB);
    DicomSetText(&object_, T(2, 2), DicomGetText(&object_, T(8, 0x16)), L"");
    DicomSetText(&object_, T(2, 3), DicomGetText(&object_, T(8, 0x18)), L"");
    // The UID of explicit VR little endian; it has to agree with the flag given to DCM_WriteFile,
    // or readers would decode the data set wrongly.
    DicomSetText(&object_, T(2, 0x10), L"1.2.840.10008.1.2.1", L"");
    DicomSetText(&object_, T(2, 0x12), L"1.2.3.4.5.6", L"");
    std::lock_guard<std::recursive_mutex> g(CtnLock());
    const CONDITION c = DCM_WriteFile(reinterpret_cast<DCM_OBJECT**>(&object_),
                                      DCM_PART10FILE | DCM_EXPLICITLITTLEENDIAN, file.c_str());
    COND_PopCondition(TRUE);
    return c == DCM_NORMAL;
  }

 private:
  CtnObject object_ = nullptr;
};

class DicomElementFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zor-elements-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // A dump2dcm file from dump text (bytes as given: the texts in their character set).
  fs::path Make(const std::string& dump, const char* name, const char* options = "+te") {
    const fs::path text = dir / (std::string(name) + ".dump"), file = dir / name;
    // The temporary stream closes at the end of this statement, before dump2dcm opens the file.
    std::ofstream(text, std::ios::binary) << dump;
    const std::string out = RunTool("dump2dcm " + std::string(options) + " " + text.string() + " " + file.string());
    EXPECT_TRUE(fs::exists(file)) << out;
    return file;
  }
  // The value dcmdump shows for a tag, between its brackets or up to its "#".
  std::string Shown(const fs::path& file, const char* tag, const char* extra = "") {
    // +P limits the output to the one tag; the first line printed is the one evaluated.
    const std::string line = RunTool("dcmdump " + std::string(extra) + " +P " + tag + " " + file.string());
    // "(gggg,eeee) VR [value]  # ..." or "(gggg,eeee) VR value  # ...".
    const std::size_t close = line.find(") ");
    if (close == std::string::npos || close + 5 > line.size()) return "";
    // Skips ") VR " in five characters. In "(0020,0011) IS [7]" the parenthesis closes at 10, so
    // the value starts at 15 and the result is 7. Output without such a line, as for an absent
    // tag, gives an empty text.
    const std::size_t at = close + 5;
    if (line[at] == '[') return line.substr(at + 1, line.find(']', at) - at - 1);
    return line.substr(at, line.find(' ', at) - at);
  }
  fs::path dir;
};

// Input for dump2dcm, one element to a line. The name holds the single byte FC, which is a u
// umlaut in the declared ISO_IR 100. The lines are not in tag order; dump2dcm sorts them while
// building the data set. The end nests one sequence inside an item of another.
const char* const kEveryVr =
    "(0008,0005) CS [ISO_IR 100]\n"
    "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n"
    "(0008,0018) UI [1.2.3.4.5.6.7]\n"
    "(0008,0020) DA [20261219]\n"
    "(0008,0030) TM [103015]\n"
    "(0008,0054) AE [ARCHIVE]\n"
    "(0008,0060) CS [OT]\n"
    "(0008,1030) LO [Kopf mit Hals]\n"
    "(0010,0010) PN [M\xFCller^Hans]\n"
    "(0010,1010) AS [042Y]\n"
    "(0010,4000) LT [Erste Zeile]\n"
    "(0018,0050) DS [1.5\\2\\12.9]\n"
    "(0020,0013) IS [42\\-7]\n"
    "(0020,4000) LT [odd]\n"
    "(0028,0010) US 65535\n"
    "(0028,0106) SS -12\\34\n"
    "(0018,1310) US 1\\2\\3\\4\n"
    "(0040,A30A) DS [3.25]\n"
    "(0070,0022) FL 1.5\\2.5\\3.5\n"
    "(0018,9087) FD 0.5\\4096.25\n"
    "(0018,6024) US 3\n"
    "(0018,6020) SL -5\n"
    "(0028,0008) IS [3]\n"
    "(0020,0011) IS [7]\n"
    "(0008,0080) LO [Spital]\n"
    "(0040,0254) LO [step]\n"
    "(0072,0008) LO [x]\n"
    "(0008,1090) LO [Model]\n"
    "(0028,9099) US 1\n"
    "(0070,0084) PN [Creator^Con]\n"
    "(0040,9224) FD 2.5\n"
    "(0008,0081) ST [Gasse 5]\n"
    "(0008,0094) SH [0123]\n"
    "(0018,6028) FD 1e-3\n"
    "(0020,9157) UL 4294967295\n"
    "(0042,0011) OB 01\\02\\03\\04\\05\n"
    "(0040,a160) UT [unlimited text\\with backslash]\n"
    "(0008,1140) SQ (Sequence with undefined length)\n"
    "(fffe,e000) na (Item with undefined length)\n"
    "(0008,1150) UI [1.2.840.10008.5.1.4.1.1.2]\n"
    "(0008,1155) UI [9.8.7]\n"
    "(0008,9215) SQ (Sequence with undefined length)\n"
    "(fffe,e000) na (Item with undefined length)\n"
    "(0008,0100) SH [113000]\n"
    "(fffe,e00d) na\n"
    "(fffe,e0dd) na\n"
    "(fffe,e00d) na\n"
    "(fffe,e0dd) na\n";

}  // namespace

TEST_F(DicomElementFunctions, Dump2dcmValuesReadAsDcmdumpShowsThem) {
  const fs::path file = Make(kEveryVr, "every.dcm");
  Ctn o(file);
  // The overloaded & gives the address of the handle and * reads it, so this checks that the file
  // was opened.
  ASSERT_TRUE(*&o);
  const std::wstring cs = DicomGetSpecificCharacterSet(&o);
  EXPECT_EQ(cs, L"ISO_IR 100");
  // Texts of each string VR: the characters dcmdump shows (UTF-8 after conversion).
  const struct {
    std::uint32_t tag;
    const char* shown;
  } texts[] = {{T(8, 0x20), "0008,0020"}, {T(8, 0x30), "0008,0030"}, {T(8, 0x54), "0008,0054"},
               {T(8, 0x1030), "0008,1030"}, {T(0x10, 0x1010), "0010,1010"}, {T(0x10, 0x4000), "0010,4000"},
               {T(8, 0x81), "0008,0081"}, {T(8, 0x94), "0008,0094"}, {T(8, 0x18), "0008,0018"}};
  for (const auto& row : texts)
    EXPECT_EQ(plat::WideToUtf8(DicomGetTextDecoded(&o, row.tag, cs)),
              Shown(file, row.shown, "--convert-to-utf8"))
        << row.shown;
  EXPECT_EQ(plat::WideToUtf8(DicomGetTextDecoded(&o, T(0x10, 0x10), cs)), "M\xC3\xBCller,Hans");
  EXPECT_EQ(Shown(file, "0010,0010", "--convert-to-utf8"), "M\xC3\xBCller^Hans");
  // Without a character set the Latin-1 name is not valid UTF-8 and reads as Windows-1252.
  EXPECT_EQ(DicomGetText(&o, T(0x10, 0x10)), L"M\u00FCller,Hans");
  // UT keeps its backslash; other VRs split.
  EXPECT_EQ(DicomGetTexts(&o, T(0x40, 0xA160)), std::vector<std::wstring>{L"unlimited text\\with backslash"});
  EXPECT_EQ(DicomGetDoubles(&o, T(0x18, 0x50), 2), (std::vector<double>{1.5, 2, 12.9}));
  EXPECT_EQ(DicomGetIntegers(&o, T(0x20, 0x13)), (std::vector<std::int64_t>{42, -7}));
  // An SS element: -12 must keep its sign, while 65535 in the US element further down must stay
  // positive.
  EXPECT_EQ(DicomGetIntegers(&o, T(0x28, 0x106)), (std::vector<std::int64_t>{-12, 34}));
  EXPECT_EQ(DicomGetIntegers(&o, T(0x18, 0x1310)), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(DicomGetDoubles(&o, T(0x70, 0x22), 2), (std::vector<double>{1.5, 2.5, 3.5}));
  EXPECT_EQ(DicomGetDoubles(&o, T(0x18, 0x9087), 2), (std::vector<double>{0.5, 4096.25}));
  EXPECT_EQ(Shown(file, "0018,9087"), "0.5\\4096.25");
  EXPECT_EQ(DicomGetNumber(&o, T(0x18, 0x6020), 0), -5);
  // The largest unsigned 32-bit value, which needs the 64-bit result to avoid becoming -1.
  EXPECT_EQ(DicomGetNumber(&o, T(0x20, 0x9157), 0), 4294967295LL);
  // The element holds 1.5\2\12.9: the first value is taken and its fraction cut off.
  EXPECT_EQ(DicomGetNumber(&o, T(0x18, 0x50), 0), 1);
  EXPECT_EQ(DicomGetInteger(&o, T(0x28, 0x10), 0), 65535);
  EXPECT_EQ(DicomGetInteger(&o, T(0x20, 0x11), 0), 7);
  std::string text;
  bool found = false;
  EXPECT_TRUE(DicomGetValueText(&o, T(0x28, 0x10), &text, &found));
  EXPECT_EQ(text, "65535");
  EXPECT_TRUE(DicomGetValueText(&o, T(0x40, 0x9224), &text, &found));
  // A floating point value is printed eight characters wide with a line end, unlike the bare
  // digits of the integer above.
  EXPECT_EQ(text, "     2.5\n");
  // The odd-length OB is padded to even length by dump2dcm; its bytes are as dcmdump shows.
  SDicomRawValue raw;
  bool complete = false;
  DicomGetRaw(&raw, &o, T(0x42, 0x11), &complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(raw.bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(Shown(file, "0042,0011"), "01\\02\\03\\04\\05\\00");
  // Nested sequences.
  EXPECT_TRUE(DicomFindSequence(&o, T(8, 0x1140)));
  const auto items = SequenceItems(&o, T(8, 0x1140));
  ASSERT_EQ(items.size(), 1u);
  // The items returned are themselves objects, so the same getters and SequenceItems work on them
  // at any depth.
  EXPECT_EQ(DicomGetText(items[0], T(8, 0x1155)), L"9.8.7");
  const auto inner = SequenceItems(items[0], T(8, 0x9215));
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(DicomGetText(inner[0], T(8, 0x100)), L"113000");
  // Private elements have odd group numbers, and the dump text above has none.
  EXPECT_FALSE(DicomHasPrivateElements(&o));
  // Missing elements give defaults.
  EXPECT_EQ(DicomGetNumber(&o, T(0x28, 0x11), 77, &found), 77);
  EXPECT_FALSE(found);
  EXPECT_EQ(DicomGetDouble(&o, T(0x28, 0x1050), 2, -1.0), -1.0);
}

TEST_F(DicomElementFunctions, JapaneseTextsDecodeThroughIso2022) {
  // Yamada^Taro in ISO 2022 IR 87 (the standard's example), ideographic group.
  const std::string name = "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B";
  const fs::path file = Make("(0008,0005) CS [\\ISO 2022 IR 87]\n(0008,0016) UI [1.2]\n(0008,0018) UI [1.3]\n"
                             "(0010,0010) PN [" + name + "]\n",
                             "jp.dcm");
  Ctn o(file);
  const std::wstring cs = DicomGetSpecificCharacterSet(&o);
  EXPECT_EQ(cs, L"\\ISO 2022 IR 87");
  // The carets turn into commas in both groups, while the equals sign between the groups stays.
  EXPECT_EQ(DicomGetTextDecoded(&o, T(0x10, 0x10), cs), L"Yamada,Tarou=\u5C71\u7530,\u592A\u90CE");
  // Written back through the character set, the bytes are the same.
  Ctn w;
  ASSERT_TRUE(DicomSetText(&w, T(0x10, 0x10), L"Yamada^Tarou=\u5C71\u7530^\u592A\u90CE", cs));
  // The raw bytes are compared, since decoding again could hide a different but equivalent choice
  // of escapes. Trailing blanks or zeros that fill the value to an even length are dropped first.
  SDicomRawValue raw;
  bool complete = false;
  DicomGetRaw(&raw, &w, T(0x10, 0x10), &complete);
  std::string bytes(raw.bytes.begin(), raw.bytes.end());
  while (!bytes.empty() && (bytes.back() == 0 || bytes.back() == ' ')) bytes.pop_back();
  EXPECT_EQ(bytes, name);
}

TEST_F(DicomElementFunctions, WrittenObjectsPassDcmftestAndReadBackInDcmdump) {
  Ctn o;
  ASSERT_TRUE(DicomSetText(&o, T(8, 5), L"ISO_IR 100", L""));
  ASSERT_TRUE(DicomSetText(&o, T(8, 0x16), L"1.2.840.10008.5.1.4.1.1.7", L""));
  ASSERT_TRUE(DicomSetText(&o, T(8, 0x18), L"1.2.3.9", L""));
  // The last argument names the character set used to encode the text; the dump converted to UTF-8
  // below confirms the result.
  ASSERT_TRUE(DicomSetText(&o, T(0x10, 0x10), L"M\u00FCller^J\u00FCrgen", L"ISO_IR 100"));
  ASSERT_TRUE(DicomSetDoubles(&o, T(0x18, 0x50), {1.5, 2}));
  // IS holds whole numbers, so 1.7 is cut to 1 and not rounded to 2.
  ASSERT_TRUE(DicomSetDoubles(&o, T(0x20, 0x13), {1.7}));
  ASSERT_TRUE(DicomSetIntegers(&o, T(0x28, 0x10), {512}));
  // The standard allows US or SS for (0028,0106), so the signed form needed for -3 is named
  // explicitly.
  ASSERT_TRUE(DicomSetIntegers(&o, T(0x28, 0x106), {-3}, VR_SS));
  ASSERT_TRUE(DicomSetDoubles(&o, T(0x70, 0x22), {1.5, -2.25}));
  ASSERT_TRUE(DicomSetDoubles(&o, T(0x18, 0x9087), {0.125}));
  ASSERT_TRUE(DicomSetInteger(&o, T(0x18, 0x6020), -5));
  // Larger than a signed 32-bit number can hold, but within the range of UL.
  ASSERT_TRUE(DicomSetInteger(&o, T(0x20, 0x9157), 4000000000LL));
  ASSERT_TRUE(DicomSetRaw(&o, T(0x42, 0x11), "\x01\x02\x03\x04\x05", 5));
  ASSERT_TRUE(DicomSetText(&o, T(8, 0x20), DicomFormatDate(DicomParseDate(L"2026.12.19")), L""));
  ASSERT_TRUE(DicomSetText(&o, T(8, 0x30), DicomFormatTime(DicomParseTime(L"00:00:00")), L""));
  ASSERT_TRUE(DicomSetPixelData(&o, std::vector<std::uint8_t>(16, 7), VR_OW));
  // Each function fills one item, and answering false drops it. The second does so, which leaves
  // two of three items in the file.
  ASSERT_TRUE(DicomAddSequence(&o, T(8, 0x1140),
                               {[](CtnObject* item) { return DicomSetText(item, T(8, 0x1155), L"1.2.3.1", L""); },
                                [](CtnObject*) { return false; },
                                [](CtnObject* item) { return DicomSetText(item, T(8, 0x1155), L"1.2.3.2", L""); }},
                               DCM_ORDERLITTLEENDIAN));
  // Replacing an absent element succeeds without adding it, as the empty value for (0008,1030)
  // shows after writing. The next line replaces a value that does exist.
  ASSERT_TRUE(DicomReplaceText(&o, T(8, 0x1030), L"absent", L"", true));
  ASSERT_TRUE(DicomReplaceText(&o, T(8, 0x18), L"1.2.3.10", L"", true));
  const fs::path file = dir / "written.dcm";
  ASSERT_TRUE(o.Write(file));
  EXPECT_NE(RunTool("dcmftest " + file.string()).find("yes:"), std::string::npos);
  EXPECT_EQ(Shown(file, "0010,0010", "--convert-to-utf8"), "M\xC3\xBCller^J\xC3\xBCrgen");
  EXPECT_EQ(Shown(file, "0018,0050"), "1.5\\2");
  EXPECT_EQ(Shown(file, "0020,0013"), "1");
  EXPECT_EQ(Shown(file, "0028,0010"), "512");
  EXPECT_EQ(Shown(file, "0028,0106"), "-3");
  EXPECT_EQ(Shown(file, "0070,0022"), "1.5\\-2.25");
  EXPECT_EQ(Shown(file, "0018,9087"), "0.125");
  EXPECT_EQ(Shown(file, "0018,6020"), "-5");
  EXPECT_EQ(Shown(file, "0020,9157"), "4000000000");
  EXPECT_EQ(Shown(file, "0042,0011"), "01\\02\\03\\04\\05\\00");
  EXPECT_EQ(Shown(file, "0008,0020"), "20261219");
  EXPECT_EQ(Shown(file, "0008,0030"), "000000");  // a valid midnight is written
  EXPECT_EQ(Shown(file, "0008,0018"), "1.2.3.10");
  EXPECT_EQ(Shown(file, "0008,1030"), "");
  const std::string dump = RunTool("dcmdump +P 0008,1155 " + file.string());
  EXPECT_NE(dump.find("[1.2.3.1]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("[1.2.3.2]"), std::string::npos) << dump;
  // Read back through CTN, the values are those written.
  Ctn back(file);
  EXPECT_EQ(DicomGetTextDecoded(&back, T(0x10, 0x10), L"ISO_IR 100"), L"M\u00FCller,J\u00FCrgen");
  EXPECT_EQ(SequenceItems(&back, T(8, 0x1140)).size(), 2u);
  SDicomFileIds ids;
  EXPECT_EQ(DicomReadFileIds(file.wstring(), &ids), 1 | 4);
  EXPECT_EQ(ids.sopInstanceUid, L"1.2.3.10");
  EXPECT_EQ(ids.sopClassUid, L"1.2.840.10008.5.1.4.1.1.7");
}

TEST_F(DicomElementFunctions, EdgeCases) {
  Ctn o;
  // Values and VR rules of the setters.
  EXPECT_FALSE(DicomSetIntegers(&o, T(0x70, 0x22), {1}));        // FL
  EXPECT_FALSE(DicomSetIntegers(&o, T(0x20, 0x13), {}));         // IS, empty
  // The two setters differ on an empty list: the integer one refuses it, while this one writes an
  // element of length 0.
  EXPECT_TRUE(DicomSetDoubles(&o, T(0x20, 0x13), {}));           // IS, empty element
  SDicomElementRecord r;
  ASSERT_TRUE(DicomGetElement(&o, T(0x20, 0x13), &r));
  EXPECT_EQ(r.length, 0u);
  // Group 0009 is odd and so private; without a dictionary entry there is no VR to write the text
  // with.
  EXPECT_FALSE(DicomSetText(&o, T(0x0009, 0x1234), L"x", L""));  // unknown VR
  // Five bytes are stored as six, because DICOM values have an even length.
  EXPECT_TRUE(DicomSetRaw(&o, T(0x42, 0x11), "abcde", 5));
  ASSERT_TRUE(DicomGetElement(&o, T(0x42, 0x11), &r));
  EXPECT_EQ(r.length, 6u);
  // VR resolution of UN records.
  SDicomElementRecord un{T(0x18, 0x9087), VR_UN, 1, 16};
  EXPECT_EQ(DicomResolveVr(&un), VR_FD);
  EXPECT_EQ(un.vr, VR_FD);
  EXPECT_EQ(un.multiplicity, 2u);
  SDicomElementRecord odd{T(0x18, 0x9087), VR_UN, 1, 12};
  DicomResolveVr(&odd);
  EXPECT_EQ(odd.vr, VR_UN);
  // US becomes SS.
  ASSERT_TRUE(DicomSetIntegers(&o, T(0x28, 0x106), {65535}, VR_US));
  // The stored bits do not change: FFFF is 65535 when read without a sign and -1 when read with
  // one.
  ASSERT_TRUE(DicomMarkUsAsSigned(&o, T(0x28, 0x106)));
  EXPECT_EQ(DicomGetIntegers(&o, T(0x28, 0x106)), std::vector<std::int64_t>{-1});
  // Value texts.
  std::string text;
  bool found = false;
  // (0028,0009) has the VR AT, a tag as value. The call still succeeds but gives a placeholder
  // text.
  ASSERT_TRUE(DicomSetRaw(&o, T(0x28, 0x9), "\x10\x00\x20\x00", 4));
  EXPECT_TRUE(DicomGetValueText(&o, T(0x28, 0x9), &text, &found));
  EXPECT_EQ(text, "<Unimplemented>");
  const std::vector<std::uint8_t> big(80, 1);
  ASSERT_TRUE(DicomSetRaw(&o, T(0x42, 0x11), big.data(), big.size()));
  // False although the element exists: 80 bytes are not turned into text, and found separates this
  // case from an absent element.
  EXPECT_FALSE(DicomGetValueText(&o, T(0x42, 0x11), &text, &found));
  EXPECT_TRUE(found);
  // Dates and times.
  EXPECT_EQ(DicomParseTime(L"12:30").status, SDateTime::INVALID);
  // Times are fractions of a day: 45045 seconds divided by 86400.
  EXPECT_NEAR(DicomParseTime(L"123045").value, (12 * 3600 + 30 * 60 + 45) / 86400.0, 1e-12);
  EXPECT_EQ(DicomFormatDate({1.0, SDateTime::VALID}), L"");  // 31 December 1899
  EXPECT_EQ(DicomFormatTime(DicomParseTime(L"000000")), L"000000");
  EXPECT_EQ(DicomFormatTime({0, SDateTime::INVALID}), L"");
  // Six o'clock is a quarter of a day, so the combined value lies 0.25 after the date.
  const SDateTime both = DicomCombineDateTime(DicomParseDate(L"20261219"), DicomParseTime(L"060000"));
  EXPECT_NEAR(both.value - DicomParseDate(L"20261219").value, 0.25, 1e-9);
  // Two invalid halves still combine into a value marked valid, so callers that care have to check
  // the parts beforehand.
  EXPECT_EQ(DicomCombineDateTime({0, SDateTime::INVALID}, {0, SDateTime::INVALID}).status, SDateTime::VALID);
  // Transfer syntaxes.
  EXPECT_EQ(DicomByteOrderOfTransferSyntax(L"1.2.840.10008.1.2.4.57"), 4);
  EXPECT_EQ(DicomByteOrderOfTransferSyntax(L"1.2.840.10008.1.2.4.67"), 0);
  EXPECT_EQ(DicomByteOrderOfTransferSyntax(L"1.2.840.10008.1.2.2"), 5);
  std::int64_t n = 0;
  // The number after the last dot goes to n and the text before it is returned; without a dot
  // nothing is left to return.
  EXPECT_EQ(DicomSplitLastNumber(L"1.2.3.17", &n), L"1.2.3");
  EXPECT_EQ(n, 17);
  EXPECT_EQ(DicomSplitLastNumber(L"17", &n), L"");
}

TEST_F(DicomElementFunctions, Part10BufferWalkStaysInside) {
  // The last digit tells the two syntaxes apart in the lines below: 2 is explicit big endian and 1
  // is explicit little endian.
  for (const char* syntax : {"1.2.840.10008.1.2.2", "1.2.840.10008.1.2.1"}) {
    const fs::path file = Make(std::string("(0002,0010) UI [") + syntax + "]\n(0008,0016) UI [1.2]\n", "p10.dcm",
                               std::string(syntax).back() == '2' ? "+tb" : "+te");
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int order = 0;
    ASSERT_TRUE(DicomByteOrderOfPart10Buffer(bytes.data(), bytes.size(), &order));
    EXPECT_EQ(order, std::string(syntax).back() == '2' ? 3 : 2);
    // Every cut before the transfer syntax's end is refused without reading past it.
    for (std::size_t cut = 0; cut < 200 && cut < bytes.size(); ++cut) {
      // A fresh copy of exactly cut bytes, so a read beyond them leaves the vector instead of
      // landing unnoticed in the rest of the file.
      std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + cut);
      int o2 = 0;
      const bool ok = DicomByteOrderOfPart10Buffer(part.data(), part.size(), &o2);
      // Cuts behind the transfer syntax element may succeed, but then they have to give the same
      // order as the whole file.
      if (ok) {
        EXPECT_EQ(o2, order);
      }
    }
  }
}

TEST_F(DicomElementFunctions, CharacterSetRepairs) {
  // Every value goes through both repairs. The flags are the expected answers, true when the
  // attribute was changed. An empty expected text skips the comparison for that row.
  const struct {
    const char* value;
    bool korean;
    const char* afterKorean;
    bool multi;
    const char* afterMulti;
  } rows[] = {
      {"ISO_IR 149", true, "\\ISO 2022 IR 149", false, "ISO_IR 149"},
      {"ISO 2022 IR 6\\ISO_IR 149", true, "ISO 2022 IR 6\\ISO 2022 IR 149", false, ""},
      {"\\ISO 2022 IR 149", false, "\\ISO 2022 IR 149", false, "\\ISO 2022 IR 149"},
      {"ISO 2022 IR 87", false, "ISO 2022 IR 87", true, "\\ISO 2022 IR 87"},
      {"ISO 2022 IR 6\\ISO 2022 IR 87", false, "", false, "ISO 2022 IR 6\\ISO 2022 IR 87"},
  };
  for (const auto& row : rows) {
    Ctn k;
    ASSERT_TRUE(DicomSetText(&k, T(8, 5), plat::Utf8ToWide(row.value), L""));
    EXPECT_EQ(DicomFixKoreanCharacterSet(&k), row.korean) << row.value;
    if (*row.afterKorean) {
      EXPECT_EQ(DicomGetText(&k, T(8, 5)), plat::Utf8ToWide(row.afterKorean)) << row.value;
    }
    // A second object with the starting value, so that the Korean repair does not influence this
    // one.
    Ctn m;
    ASSERT_TRUE(DicomSetText(&m, T(8, 5), plat::Utf8ToWide(row.value), L""));
    EXPECT_EQ(DicomFixMultiByteCharacterSets(&m), row.multi) << row.value;
    if (*row.afterMulti) {
      EXPECT_EQ(DicomGetText(&m, T(8, 5)), plat::Utf8ToWide(row.afterMulti)) << row.value;
    }
  }
  std::string value = "\x1B$B;3ED\x1B(B";
  EXPECT_TRUE(DicomStripEscapes(value, "ISO 2022 IR 87"));
  // Under IR 87 both the escape into the two-byte set and the one back to ASCII are removed; the
  // character bytes stay.
  EXPECT_EQ(value, ";3ED");
  value = "a\x1B$B;3\x1B(Bb";
  EXPECT_TRUE(DicomStripEscapes(value, "ISO_IR 192"));
  // For this character set only the return to ASCII is recognised: ESC ( B goes and ESC $ B stays.
  EXPECT_EQ(value, "a\x1B$B;3b");
  EXPECT_TRUE(DicomEscapeSequences("ISO_IR 999").empty());
  // IR 165 stripping touches text VRs of the top level only.
  Ctn o;
  // ESC $ ) E is the sequence of IR 165. The same four bytes are put into a person name, a code
  // string and the pixel data, and only the name may lose them.
  ASSERT_TRUE(DicomSetRaw(&o, T(0x10, 0x10), "A\x1B$)EB", 6, VR_PN));
  ASSERT_TRUE(DicomSetRaw(&o, T(0x8, 0x60), "\x1B$)E", 4, VR_CS));
  ASSERT_TRUE(DicomSetPixelData(&o, {0x1B, '$', ')', 'E'}, VR_OB));
  EXPECT_TRUE(DicomStripEscapesForIr165(&o, "\\ISO 2022 IR 165"));
  EXPECT_EQ(DicomGetText(&o, T(0x10, 0x10)), L"AB");
  SDicomRawValue raw;
  bool complete = false;
  DicomGetRaw(&raw, &o, T(0x8, 0x60), &complete);
  EXPECT_EQ(raw.bytes.size(), 4u);
  DicomGetRaw(&raw, &o, T(0x7FE0, 0x10), &complete);
  EXPECT_EQ(raw.bytes.size(), 4u);
  // A character set without IR 165 calls for no stripping, and that counts as success.
  EXPECT_TRUE(DicomStripEscapesForIr165(&o, "ISO_IR 100"));
}

TEST_F(DicomElementFunctions, IdentitiesAreReplacedAndPrivateElementsRemoved) {
  // The real name and private elements appear at the top level and again inside a sequence item,
  // to see whether the replacement and the removal go into items.
  const fs::path file = Make(
      "(0008,0005) CS [ISO_IR 100]\n(0008,0016) UI [1.2]\n(0008,0018) UI [1.3]\n(0008,0050) SH [A1]\n"
      "(0009,0010) LO [PRIV]\n(0009,1001) LO [secret]\n(0010,0010) PN [Real^Name]\n(0010,0020) LO [MRN1]\n"
      "(0010,0030) DA [19700101]\n(0010,1010) AS [056Y]\n(0020,000d) UI [1.2.3]\n"
      "(0029,0010) LO [PRIV2]\n(0029,1001) LO [x]\n"
      "(0040,0275) SQ\n(fffe,e000) na\n(0010,0010) PN [Real^Name]\n(0011,0010) LO [P]\n(0011,1001) LO [y]\n"
      "(0008,1155) UI [5.6.7]\n(fffe,e00d) na\n(fffe,e0dd) na\n",
      "identity.dcm");
  Ctn o(file);
  SDicomPatientReplacement patient;
  patient.patientName = L"J\u00F6rg^Anonym";
  // An empty id removes the element instead of leaving it blank.
  patient.patientId = L"";
  patient.birthDate = DicomParseDate(L"19800202");
  // Supplies the text for the age element. The date passed in is ignored here, so the expected
  // 046Y does not depend on the current day.
  patient.ageText = [](const SDateTime&) { return std::wstring(L"046Y"); };
  EXPECT_TRUE(DicomReplacePatient(&o, patient));
  SDicomStudyReplacement study;
  // The file has no study description, so this value must not show up in the output.
  study.studyDescription = L"added?";
  study.zavazuionNumber = L"B2";
  study.studyInstanceUid = L"9.9.9";
  EXPECT_TRUE(DicomReplaceStudy(&o, study));
  EXPECT_TRUE(DicomRemovePrivateElements(&o));
  const fs::path out = dir / "replaced.dcm";
  ASSERT_TRUE(o.Write(out));
  EXPECT_NE(RunTool("dcmftest " + out.string()).find("yes:"), std::string::npos);
  const std::string dump = RunTool("dcmdump --convert-to-utf8 " + out.string());
  EXPECT_NE(dump.find("[J\xC3\xB6rg^Anonym]"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("Real"), std::string::npos) << dump;   // also inside the item
  EXPECT_EQ(dump.find("MRN1"), std::string::npos) << dump;   // removed, not added again
  EXPECT_EQ(dump.find("(0008,1030)"), std::string::npos) << dump;  // absent stays absent
  EXPECT_NE(dump.find("[B2]"), std::string::npos);
  EXPECT_NE(dump.find("[19800202]"), std::string::npos);
  EXPECT_NE(dump.find("[046Y]"), std::string::npos);
  EXPECT_NE(dump.find("[5.6.7]"), std::string::npos);       // UIDs inside items stay
  EXPECT_EQ(dump.find("(0009,"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("(0029,"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("(0011,"), std::string::npos) << dump;
  // An invalid birth date removes the real one and the age.
  Ctn again(file);
  SDicomPatientReplacement invalid;
  // Nothing was set, so there is no valid birth date. The call answers false but has still removed
  // the old date and age, so false does not mean that the object is unchanged.
  EXPECT_FALSE(DicomReplacePatient(&again, invalid));
  // Starts as true so that the check proves the getter resets it.
  bool found = true;
  DicomGetText(&again, T(0x10, 0x30), &found);
  EXPECT_FALSE(found);
  DicomGetText(&again, T(0x10, 0x1010), &found);
  EXPECT_FALSE(found);
  // A copy needs both UIDs.
  std::wstring sop = L"x";
  // The series UID is empty, so no copy is made, and the old content of sop is cleared as well.
  EXPECT_EQ(DicomCopyWithNewUids(&again, L"1.2", L"", &sop), nullptr);
  EXPECT_TRUE(sop.empty());
}

// CTN predates the newer value representations: files with them are refused, never misread.
TEST_F(DicomElementFunctions, NewerRepresentationsAreRefusedByCtn) {
  // The element sits in a private group, so its VR comes from the dump text and not from a
  // dictionary entry.
  for (const char* element : {"UC [abc]", "UR [http://a/b]", "OD 1.5", "OL 7"}) {
    const fs::path file = Make(std::string("(0008,0016) UI [1.2]\n(0008,0018) UI [1.3]\n(0011,0010) LO [P]\n(0011,1001) ") +
                                   element + "\n",
                               "newer.dcm");
    CtnObject o = DicomOpenFile(file.wstring());
    EXPECT_EQ(o, nullptr) << element;
    DicomCloseObject(&o);
  }
  // The counterpart: the same layout with OF opens, so the refusals above come from the VR and not
  // from the private element or the missing attributes.
  const fs::path of = Make("(0008,0016) UI [1.2]\n(0008,0018) UI [1.3]\n(0011,0010) LO [P]\n(0011,1001) OF 1.5\n", "of.dcm");
  CtnObject o = DicomOpenFile(of.wstring());
  EXPECT_NE(o, nullptr);
  DicomCloseObject(&o);
}
