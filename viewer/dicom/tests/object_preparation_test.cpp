/*
 * Runs PrepareDicomObject over a real DICOM object and judges the outcome mostly by what the DCMTK
 * command-line tools print about it. The fixture turns a text dump into in.dcm; Prepared() then
 * opens that file, applies a set of viewer values, writes out.dcm and returns its dcmdump text for
 * the tests to search. Cases that dcmdump cannot tell apart, such as an unset value
 * representation, build the object in memory and ask the element functions instead. The tools have
 * to be on the PATH, because a missing one yields an empty string rather than an error.
 */
#include "viewer/dicom/object_preparation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/base/text.h"
#include "viewer/dicom/element_functions.h"

namespace fs = std::filesystem;

namespace {

// The standard output alone comes back: the error stream is discarded and the exit status is not
// reported. A caller that needs to know whether the tool succeeded therefore appends "&& echo ok"
// and compares the output with "ok\n".
std::string RunTool(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A colour server object: YBR_FULL, planar configuration 1, the viewer's private elements,
// an icon item, and texts the model replaces (the institution is absent).
const char* const kServerObject =
    "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n"
    "(0008,0018) UI [1.2.826.0.1.3680043.2.1125.7.1]\n"
    "(0008,0020) DA [19990101]\n"
    "(0008,0050) SH [OLDACC]\n"
    "(0008,0060) CS [OT]\n"
    "(0008,0090) PN [Old^Doctor]\n"
    "(0008,1030) LO [old study]\n"
    "(0010,0010) PN [Old^Name]\n"
    "(0010,0020) LO [OLDID]\n"
    "(0010,0040) CS [O]\n"
    "(0018,9087) FD 5\n"
    "(0020,000d) UI [1.2.3.1]\n"
    "(0020,0013) IS [1]\n"
    "(0028,0002) US 3\n"
    "(0028,0004) CS [YBR_FULL]\n"
    "(0028,0006) US 1\n"
    "(0088,0200) SQ (Sequence with undefined length)\n"
    "(fffe,e000) na (Item with undefined length)\n"
    "(0028,0100) US 12\n"
    "(7fe0,0010) OW 0001\\0002\n"
    "(fffe,e00d) na (ItemDelimitationItem)\n"
    "(fffe,e0dd) na (SequenceDelimitationItem)\n"
    "(7fd1,0010) LO [ZOR]\n"
    "(7fd1,0020) LO [a]\n"
    "(7fd1,0030) LO [b]\n"
    "(7fd1,0060) LO [c]\n";

class DicomObjectPreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep the working folders of parallel test runs apart.
    dir = fs::temp_directory_path() / ("zor-prepare-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    std::ofstream(dir / "in.txt") << kServerObject;
    // A fatal failure here also keeps the test body from running, so no test starts without its
    // input file.
    ASSERT_EQ(RunTool("dump2dcm " + (dir / "in.txt").string() + " " + (dir / "in.dcm").string() +
                      " && echo ok"),
              "ok\n");
  }
  void TearDown() override { fs::remove_all(dir); }

  // The object prepared and written again, as dcmdump shows it.
  std::string Prepared(const SObjectPreparationValues& values, bool keepText,
                       const std::string& convert = "") {
    std::string in = (dir / "in.dcm").string();
    // The conversion command is given without its file names, for example "dcmconv +ti", which
    // rewrites the object in implicit VR little endian before it is opened.
    if (!convert.empty()) {
      const std::string conv = (dir / "conv.dcm").string();
      RunTool(convert + " " + in + " " + conv);
      in = conv;
    }
    CtnObject object = DicomOpenFile(plat::Utf8ToWide(in));
    // An ASSERT_ macro needs a function returning void, so a null object is recorded here and the
    // empty string then makes the caller's searches for present elements fail.
    EXPECT_NE(object, nullptr);
    if (!object) return "";
    PrepareDicomObject(values, &object, 0x4084, keepText);
    const fs::path out = dir / "out.dcm";
    EXPECT_TRUE(DicomWritePart10File(&object, out.wstring()));
    DicomCloseObject(&object);
    // dcmftest answers "yes:" or "no:" before the file name, so three characters are enough to
    // decide.
    EXPECT_EQ(RunTool("dcmftest " + out.string() + " | head -c 3"), "yes");
    // These options print UIDs as numbers instead of names and long values in full, which the
    // searches for exact text rely on.
    return RunTool("dcmdump -q -Un +L " + out.string());
  }

  // The texts differ from those in kServerObject, so a replaced element can be told from one left
  // alone. Two cases stand out: the institution has a value but no element in the object, and the
  // referring physician has an element but an empty value.
  static SObjectPreparationValues ModelValues() {
    SObjectPreparationValues v;
    v.hasSlice = true;
    v.colourKind = 2;
    v.modality = L"US";
    v.hasStudyContext = true;
    v.patient.name = L"New^Name";
    v.patient.id = L"NEWID";
    v.patient.sex = L"F";
    v.study.accession = L"NEWACC";
    v.study.description = L"new study";
    v.study.institution = L"Hospital";
    v.study.referringPhysician = L"";  // present in the object: removed
    v.study.studyUid = L"1.2.3.2";
    v.hasImageAttributes = true;
    v.originalImageNumber = L"9";
    // The fraction is there to be dropped: the object's 5 becomes 1000, not 1000.7 or 1001.
    v.bValueText = L"1000.7";
    return v;
  }

  fs::path dir;
};

bool Has(const std::string& dump, const std::string& text) {
  return dump.find(text) != std::string::npos;
}

TEST_F(DicomObjectPreparation, ServerObjectTakesTheViewersValues) {
  const std::string d = Prepared(ModelValues(), false);
  EXPECT_TRUE(Has(d, "(0028,0004) CS [RGB]")) << d;
  // The trailing space closes the number, so a longer value beginning with the same digit would
  // not match. The b value further down is searched the same way, where "FD 1000 " rules out
  // 1000.7.
  EXPECT_TRUE(Has(d, "(0028,0006) US 0 ")) << d;
  EXPECT_FALSE(Has(d, "(7fd1,0020)") || Has(d, "(7fd1,0030)") || Has(d, "(7fd1,0060)")) << d;
  EXPECT_TRUE(Has(d, "(7fd1,0010)")) << d;  // the creator is not one of the five
  EXPECT_TRUE(Has(d, "(0010,0010) PN [New^Name]")) << d;
  EXPECT_TRUE(Has(d, "(0010,0020) LO [NEWID]")) << d;
  EXPECT_TRUE(Has(d, "(0010,0040) CS [F]")) << d;
  EXPECT_TRUE(Has(d, "(0008,0050) SH [NEWACC]")) << d;
  EXPECT_TRUE(Has(d, "(0008,1030) LO [new study]")) << d;
  EXPECT_FALSE(Has(d, "(0008,0080)")) << d;  // never added
  EXPECT_FALSE(Has(d, "(0008,0090)")) << d;  // an empty value removes it
  EXPECT_TRUE(Has(d, "(0020,000d) UI [1.2.3.2]")) << d;
  EXPECT_TRUE(Has(d, "(0008,0060) CS [US]")) << d;
  EXPECT_TRUE(Has(d, "(0020,0013) IS [9]")) << d;
  EXPECT_TRUE(Has(d, "(0018,9087) FD 1000 ")) << d;
  EXPECT_TRUE(Has(d, "(0008,0020) DA [19990101]")) << d;  // no valid study date
}

// With keepText set, the five patient and study texts keep the server's values, even the referring
// physician that an empty value would otherwise remove. The study UID is still replaced, since it
// does not depend on a character set.
TEST_F(DicomObjectPreparation, ShownUnderItsCharacterSetTheTextsStay) {
  const std::string d = Prepared(ModelValues(), true);
  for (const char* kept : {"(0010,0010) PN [Old^Name]", "(0010,0020) LO [OLDID]",
                           "(0008,0050) SH [OLDACC]", "(0008,1030) LO [old study]",
                           "(0008,0090) PN [Old^Doctor]"})
    EXPECT_TRUE(Has(d, kept)) << kept << "\n" << d;
  EXPECT_TRUE(Has(d, "(0020,000d) UI [1.2.3.2]")) << d;
}

// Two sets of values that stop the work at different points. Without a colour kind and study
// context the private elements still go, while colour and patient stay. Default values leave even
// the private elements and the planar configuration as they were.
TEST_F(DicomObjectPreparation, EarlyEndsLeaveTheRest) {
  SObjectPreparationValues grey = ModelValues();
  grey.colourKind = 0;
  grey.hasStudyContext = false;
  std::string d = Prepared(grey, false);
  EXPECT_TRUE(Has(d, "(0028,0004) CS [YBR_FULL]")) << d;
  EXPECT_TRUE(Has(d, "(0010,0010) PN [Old^Name]")) << d;
  EXPECT_FALSE(Has(d, "(7fd1,0020)")) << d;

  SObjectPreparationValues none;
  d = Prepared(none, false);
  EXPECT_TRUE(Has(d, "(0028,0006) US 1 ")) << d;
  EXPECT_TRUE(Has(d, "(7fd1,0020)")) << d;
}

// An implicit VR file stores no value representations, so the icon's has to be settled while
// preparing. With 12 bits it stays OW here, although the same bits and options give OB in the next
// test, where the element starts out as VR_OT; the two routes need separate cases.
TEST_F(DicomObjectPreparation, IconPixelDataFromImplicitInputTakesItsRepresentation) {
  SObjectPreparationValues v;
  v.hasSlice = true;
  std::string d = Prepared(v, false, "dcmconv +ti");
  // The four leading spaces are dcmdump's indentation for an element inside a sequence item, so
  // pixel data at the top level would not match.
  EXPECT_TRUE(Has(d, "    (7fe0,0010) OW 0001\\0002")) << d;
  // Eight bits allocated under options with bit 2 set: bytes.
  std::string text = kServerObject;
  // 17 is the length of the text being replaced, "(0028,0100) US 12".
  text.replace(text.find("(0028,0100) US 12"), 17, "(0028,0100) US 8");
  std::ofstream(dir / "in.txt") << text;
  ASSERT_EQ(RunTool("dump2dcm " + (dir / "in.txt").string() + " " + (dir / "in.dcm").string() +
                    " && echo ok"),
            "ok\n");
  d = Prepared(v, false, "dcmconv +ti");
  // The words 0001 and 0002 lie in the file as the little-endian bytes 01 00 02 00, so the value
  // is the same and just its representation has changed.
  EXPECT_TRUE(Has(d, "    (7fe0,0010) OB 01\\00\\02\\00")) << d;
}

// The expected representation depends on bits and options together: 12 bits give OW under options
// 0 but OB under 0x4084. With 4 bits the element keeps VR_OT.
TEST_F(DicomObjectPreparation, IconPixelDataOfUnsetRepresentationByBitsAllocated) {
  const struct {
    int bits;
    unsigned long options;
    int vr;
  } cases[] = {{12, 0, VR_OW}, {16, 0x4084, VR_OW}, {8, 0x4084, VR_OB}, {12, 0x4084, VR_OB},
               {4, 0x4084, VR_OT}};
  SObjectPreparationValues v;
  v.hasSlice = true;
  for (const auto& c : cases) {
    // PrepareDicomObject changes the object it is given, so every case opens a fresh one.
    CtnObject object = DicomOpenFile((dir / "in.dcm").wstring());
    ASSERT_NE(object, nullptr);
    // The file's own icon sequence has to go first, so that item 0 is the one built here and the
    // count of one item holds.
    DicomRemoveElement(&object, 0x00880200);
    const std::uint8_t pixels[] = {1, 0, 2, 0};
    ASSERT_TRUE(DicomAddSequence(
        &object, 0x00880200,
        {[&](CtnObject* item) {
          return DicomSetInteger(item, 0x00280100, c.bits, VR_US) &&
                 AddBinaryElement(item, 0x7FE00010, pixels, sizeof pixels, 0, VR_OT);
        }},
        0x4084));
    // Confirms the starting point: had the element been stored as OB or OW already, the cases
    // below would show nothing about unset representations.
    ASSERT_EQ(ElementVr(SequenceItems(&object, 0x00880200).at(0), 0x7FE00010), VR_OT);
    PrepareDicomObject(v, &object, c.options, false);
    const std::vector<CtnObject*> items = SequenceItems(&object, 0x00880200);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(ElementVr(items[0], 0x7FE00010), c.vr) << c.bits;
    EXPECT_EQ(ReadBinaryElement(items[0], 0x7FE00010),
              std::vector<std::uint8_t>(pixels, pixels + 4));
    DicomCloseObject(&object);
  }
}

// The choice does not simply grow with the bit count: 16 and 24 bits give OW, yet 32 bits give OB,
// so a plain "more than 8 bits" rule would fail here.
TEST(DicomPixelDataVr, ByBitsAndOptions) {
  const struct {
    int bits;
    unsigned long options;
    int vr;
  } cases[] = {{32, 0x4084, VR_OB}, {24, 0, VR_OW}, {16, 0x4084, VR_OW}, {23, 5, VR_OW},
               {8, 0x4084, VR_OB},  {12, 0, VR_OW}, {1, 0, VR_OB}};
  for (const auto& c : cases) EXPECT_EQ(ChoosePixelDataVR(c.bits, c.options), c.vr) << c.bits;
}

}  // namespace

namespace {

TEST_F(DicomObjectPreparation, TransferSyntaxUidSetAndHeldTo64Characters) {
  CtnObject object = DicomOpenFile((dir / "in.dcm").wstring());
  ASSERT_NE(object, nullptr);
  ASSERT_TRUE(SetTransferSyntaxUid(&object, "1.2.840.10008.1.2.4.50"));
  EXPECT_EQ(DicomGetText(&object, 0x00020010), L"1.2.840.10008.1.2.4.50");
  // DICOM limits a UID to 64 characters. A text of 70 is cut to the first 64 and the call still
  // succeeds; the second call also replaces the value set by the first.
  ASSERT_TRUE(SetTransferSyntaxUid(&object, std::string(70, '1')));
  EXPECT_EQ(DicomGetText(&object, 0x00020010), std::wstring(64, L'1'));
  DicomCloseObject(&object);
}

}  // namespace
