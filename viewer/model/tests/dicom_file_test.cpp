/*
 * Checks the DICOM reader and writer against DCMTK: a text dump is turned into a base file,
 * DCMTK's tools derive other encodings from it, and what CDicomFile loads, saves, copies or prints
 * is compared with dcmdump's view of the same file. The fixture makes the base file before each
 * test, while the variants exist only once a test has called Variants(). Other tests feed damaged
 * bytes to the loaders and work on the element list directly. The last test goes through the
 * record builders, from an image record to a file and back to image values.
 */
#include "viewer/model/dicom_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "platform/base/text.h"
#include "tessal/base/tests/scratch_dir.h"

namespace {

// A data set with an undefined-length sequence (holding a dictionary tag), Latin-1 text and
// native pixel data, in dump2dcm's input form.
const char* const kDump =
    "(0008,0005) CS [ISO_IR 100]\n"
    "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]\n"
    "(0008,0018) UI [1.2.826.0.1.3680043.2.1125.1.1]\n"
    "(0008,0060) CS [CT]\n"
    "(0008,1115) SQ (Sequence with undefined length)\n"
    "(fffe,e000) na (Item with undefined length)\n"
    "(0008,1150) UI [1.2.3]\n"
    "(0020,0013) IS [77]\n"
    "(fffe,e00d) na (ItemDelimitationItem)\n"
    "(fffe,e0dd) na (SequenceDelimitationItem)\n"
    "(0010,0010) PN [M\xfcller^Hans]\n"
    "(0010,0020) LO [ID1]\n"
    "(0018,0050) DS [2.5]\n"
    "(0018,9087) FD 1000\n"
    "(0020,0013) IS [3]\n"
    "(0020,0032) DS [-100\\-120.5\\30]\n"
    "(0020,0037) DS [1\\0\\0\\0\\1\\0]\n"
    "(0028,0002) US 1\n"
    "(0028,0004) CS [MONOCHROME2]\n"
    "(0028,0010) US 2\n"
    "(0028,0011) US 4\n"
    "(0028,0030) DS [0.5\\0.625]\n"
    "(0028,0100) US 16\n"
    "(0028,0101) US 12\n"
    "(0028,0102) US 11\n"
    "(0028,0103) US 0\n"
    "(0028,1050) DS [40]\n"
    "(0028,1051) DS [400]\n"
    "(0028,1052) DS [-1024]\n"
    "(0028,1053) DS [1]\n"
    "(7fe0,0010) OW 0001\\0002\\0003\\0004\\0005\\0006\\0007\\0008\n";

// The result is std::system's raw status, which is only good for comparing with 0. In a pipeline
// it is the status of the last command, which is how the grep checks below work, and the
// redirection added here applies to that last command alone.
int Shell(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str());
}

// A file that can't be opened reads as an empty string, so a missing output shows up as a
// difference in the comparison and not as an error here.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A newline at the end of the text adds no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) out.push_back(line);
  return out;
}

// dcmdump's lines of the data set (group 0002 and the comment lines left out).
std::vector<std::string> DataSetDump(const std::string& path) {
  const std::string out = path + ".dump";
  // +L prints long values whole; without it dcmdump shortens them and a difference near the end of
  // a value would go unnoticed. The check is an EXPECT because ASSERT can't be used in a function
  // that returns a value.
  EXPECT_EQ(Shell("dcmdump -q +L " + path + " > " + out), 0) << path;
  std::vector<std::string> lines;
  for (const std::string& l : Lines(Slurp(out))) {
    const std::size_t b = l.find_first_not_of(' ');
    // The npos test has to come first, as a blank line has no character at b to look at.
    if (b == std::string::npos || l[b] == '#' || l.compare(b, 6, "(0002,") == 0) continue;
    // The line keeps its indentation, so the nesting depth takes part in comparisons and DumpValue
    // can tell top-level elements from nested ones.
    lines.push_back(l);
  }
  return lines;
}

// The value dcmdump shows for a top-level tag: the text between [ and ], or the number.
std::string DumpValue(const std::vector<std::string>& dump, const std::string& tag) {
  for (const std::string& l : dump) {
    // Nested lines start with spaces and never match at position 0. In the base dump (0020,0013)
    // occurs twice, and the indented 77 inside the sequence is passed over in favour of the
    // top-level 3.
    if (l.rfind(tag, 0) != 0) continue;
    const std::size_t open = l.find('[');
    // For "(0020,0013) IS [3]" the brackets are at 15 and 17, so 17 - 15 - 1 = 1 character is
    // taken.
    if (open != std::string::npos) return l.substr(open + 1, l.find(']', open) - open - 1);
    // Numeric values have no brackets: after the 11 characters of the tag, "US 2" splits into the
    // representation and the value.
    std::stringstream s(l.substr(tag.size()));
    std::string vr, value;
    s >> vr >> value;
    return value;
  }
  // An absent tag and an empty value give the same answer.
  return "";
}

class ModelDicomFile : public ::testing::Test {
 protected:
  void SetUp() override {
    base = dir.File("base.dcm");
    std::ofstream(dir.File("base.txt"), std::ios::binary) << kDump;
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the base
    // file.
    ASSERT_EQ(Shell("dump2dcm " + dir.File("base.txt") + " " + base), 0);
  }
  // Variants of the base file made by DCMTK's tools.
  std::map<std::string, std::string> Variants() {
    std::map<std::string, std::string> v{{"explicit", base}};
    // dcmcrle and dcmcjpeg produce encapsulated pixel data; -e makes dcmconv write sequences with
    // undefined length, where its default is to write explicit lengths.
    const std::pair<const char*, const char*> commands[] = {
        {"implicit", "dcmconv +ti"}, {"explicit-te", "dcmconv +te"},  {"rle", "dcmcrle"},
        {"jpeg", "dcmcjpeg"},        {"undefined", "dcmconv +te -e"},
    };
    for (const auto& [name, command] : commands) {
      const std::string path = dir.File(std::string(name) + ".dcm");
      EXPECT_EQ(Shell(std::string(command) + " " + base + " " + path), 0) << command;
      v[name] = path;
    }
    // img2dcm from a 24-bit BMP written here.
    const std::string bmp = dir.File("in.bmp");
    {
      // Four pixels of three bytes make a row of 12, already a multiple of four, so no row padding
      // is needed. The size is 14 + 40 bytes of headers plus 2 * 12 of pixels, 78 in all.
      const int w = 4, h = 2, row = 12, size = 54 + row * h;
      std::string b(static_cast<std::size_t>(size), '\0');
      // BMP numbers are little endian, so the low byte goes first: put32(2, 78) stores 4E 00 00
      // 00.
      auto put32 = [&](int at, int value) {
        for (int i = 0; i < 4; ++i)
          b[static_cast<std::size_t>(at + i)] = static_cast<char>(value >> (8 * i));
      };
      b[0] = 'B', b[1] = 'M';
      // File size, offset of the pixels, size of the info header, width and height, each at its
      // place in the BMP headers.
      put32(2, size), put32(10, 54), put32(14, 40), put32(18, w), put32(22, h);
      // One plane and 24 bits per pixel. Both are 16-bit fields whose high bytes stay zero from
      // the fill above.
      b[26] = 1, b[28] = 24;
      put32(34, row * h);
      // Only the low byte is kept, so the first pixel byte is 54 * 7 = 378, less 256, which is
      // 122.
      for (int i = 54; i < size; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(i * 7);
      std::ofstream(bmp, std::ios::binary) << b;
    }
    const std::string sc = dir.File("img2dcm.dcm");
    EXPECT_EQ(Shell("img2dcm -i BMP " + bmp + " " + sc), 0);
    // This object comes from the bitmap and not from the base dump, so tests that expect the base
    // values skip it by name.
    v["img2dcm"] = sc;
    return v;
  }

  tsl_test::ScratchFolder dir{"zor-model-dicom-"};
  std::string base;
};

TEST_F(ModelDicomFile, LoadedWholeAndWrittenAgainDumpsAsItsSource) {
  for (const auto& [name, path] : Variants()) {
    CDicomFile file;
    ASSERT_TRUE(file.LoadAllFromPath(plat::Utf8ToWide(path))) << name;
    const std::string out = dir.File(name + "-written.dcm");
    ASSERT_TRUE(file.SaveToPath(plat::Utf8ToWide(out))) << name;
    EXPECT_EQ(Shell("dcmftest " + out + " > /dev/null"), 0) << name;
    // The meta group is not part of these dumps, so the writer may differ from the source there
    // without failing the test.
    EXPECT_EQ(DataSetDump(out), DataSetDump(path)) << name;
    std::string buffer;
    // Writing to memory and writing to a path must give the same bytes, meta group included.
    ASSERT_TRUE(file.WriteToBuffer(buffer));
    EXPECT_EQ(buffer, Slurp(out)) << name;
  }
  // The undefined-length sequence stays nested, its item in place.
  CDicomFile file;
  // The file is there because the Variants() call in the loop above made it in this test's folder.
  ASSERT_TRUE(file.LoadAllFromPath(plat::Utf8ToWide(dir.File("undefined.dcm"))));
  auto* seq = dynamic_cast<CDicomElement_Sequence*>(file.FindElement(0x00081115));
  ASSERT_NE(seq, nullptr);
  EXPECT_TRUE(seq->undefinedLength);
  ASSERT_EQ(seq->items.size(), 1u);
  // The item holds (0008,1150) and then (0020,0013). The counts are asserted before indexing,
  // since a wrong count would read past the vector.
  ASSERT_EQ(seq->items[0]->elements.size(), 2u);
  EXPECT_EQ(seq->items[0]->elements[1]->tag, 0x00200013u);
}

TEST_F(ModelDicomFile, TextSectionAnswersTheDumpValues) {
  for (const auto& [name, path] : Variants()) {
    if (name == "img2dcm") continue;
    CDicomFile file;
    ASSERT_TRUE(file.LoadFromPath(plat::Utf8ToWide(path))) << name;
    std::wstring text;
    ASSERT_TRUE(file.WriteText(text, 1, 1));
    const std::vector<std::string> dump = DataSetDump(path);
    // Dictionary elements inside an undefined-length sequence come up at the top level, in
    // the walk's order; a sequence of defined length is stepped over whole.
    bool undefined = false;
    // A line has to start with the tag to match, and dcmdump states in its text whether the
    // sequence length is undefined.
    for (const std::string& l : dump)
      if (l.rfind("(0008,1115) SQ (Sequence with undefined length", 0) == 0) undefined = true;
    // The sequence's group 0008 comes before 0018, so the nested 77 is printed ahead of Slice
    // Thickness and the top-level number still follows at its own place.
    const std::string nested = undefined ? "Image ID Number=77\r\n" : "";
    // The whole text is compared, so the order of the lines counts and an extra line would fail
    // too. Elements such as (0010,0010) are in the file but must not appear.
    const std::string expected = "[IMAGE#1#1]\r\n" + nested +
                                 "Slice Thickness=" + DumpValue(dump, "(0018,0050)") +
                                 "\r\n"
                                 "Diffusion b value=" +
                                 DumpValue(dump, "(0018,9087)") +
                                 "\r\n"
                                 "Image ID Number=" +
                                 DumpValue(dump, "(0020,0013)") +
                                 "\r\n"
                                 "Image Position Patient=" +
                                 DumpValue(dump, "(0020,0032)") +
                                 "\r\n"
                                 "Image Orientation (Patient)=" +
                                 DumpValue(dump, "(0020,0037)") +
                                 "\r\n"
                                 "Photometric Interpretation=" +
                                 DumpValue(dump, "(0028,0004)") +
                                 "\r\n"
                                 "Rows=" +
                                 DumpValue(dump, "(0028,0010)") +
                                 "\r\n"
                                 "Columns=" +
                                 DumpValue(dump, "(0028,0011)") +
                                 "\r\n"
                                 "Pixel Spacing=" +
                                 DumpValue(dump, "(0028,0030)") +
                                 "\r\n"
                                 "Bits Allocated=" +
                                 DumpValue(dump, "(0028,0100)") +
                                 "\r\n"
                                 "Bits Stored=" +
                                 DumpValue(dump, "(0028,0101)") +
                                 "\r\n"
                                 "High Bit=" +
                                 DumpValue(dump, "(0028,0102)") +
                                 "\r\n"
                                 "Pixel Representation=" +
                                 DumpValue(dump, "(0028,0103)") +
                                 "\r\n"
                                 "Window Center=" +
                                 DumpValue(dump, "(0028,1050)") +
                                 "\r\n"
                                 "Window Width=" +
                                 DumpValue(dump, "(0028,1051)") +
                                 "\r\n"
                                 "Rescale Intercept=" +
                                 DumpValue(dump, "(0028,1052)") +
                                 "\r\n"
                                 "Rescale Slope=" +
                                 DumpValue(dump, "(0028,1053)") + "\r\n";
    EXPECT_EQ(plat::WideToUtf8(text), expected) << name;
    auto* name10 = dynamic_cast<CDicomElement_String*>(file.FindElement(0x00100010));
    ASSERT_NE(name10, nullptr);
    // No character set is passed, and the Latin-1 byte FC must still come out as U+00FC.
    EXPECT_EQ(name10->GetText(nullptr), L"M\u00fcller^Hans");
    auto* spacing = dynamic_cast<CDicomElement_FPoint*>(file.FindElement(0x00280030));
    ASSERT_NE(spacing, nullptr);
    // Indexes start at 0, so this is the second number of 0.5\0.625.
    EXPECT_EQ(spacing->GetDouble(1), 0.625);
    auto* pixels = dynamic_cast<CDicomElement_PixelData*>(file.FindElement(kPixelDataTag));
    ASSERT_NE(pixels, nullptr) << name;
    // Encapsulated pixel data is stored with undefined length; native pixel data states its
    // length, here 2 rows * 4 columns * 2 bytes = 16.
    EXPECT_EQ(pixels->undefinedLength, name == "rle" || name == "jpeg") << name;
  }
}

TEST_F(ModelDicomFile, CopiesDifferOnlyAtTheReplacedTags) {
  for (const auto& [name, path] : Variants()) {
    if (name == "img2dcm") continue;
    // Of the four replacements, two name tags of the data set, one names a tag the source lacks,
    // and one belongs to the meta group, which the dump comparison leaves out.
    CDicomElement_String id(0x00100020, L"", VR_LO);
    id.SetText(L"NEW-ID-1");
    CDicomElement_String number(0x00200013, L"", VR_IS);
    number.SetText(L"12");
    CDicomElement_String absent(0x00204000, L"", VR_LT);
    absent.SetText(L"not in the source");
    CDicomElement_String media(0x00020003, L"", VR_UI);
    media.SetText(L"1.2.826.0.1.3680043.2.1125.99.12345");
    CDicomFile file;
    const std::string out = dir.File(name + "-copy.dcm");
    ASSERT_TRUE(file.CopyWithReplacements(plat::Utf8ToWide(path), plat::Utf8ToWide(out),
                                          {&id, &number, &absent, &media}))
        << name;
    EXPECT_EQ(Shell("dcmftest " + out + " > /dev/null"), 0) << name;
    const auto before = DataSetDump(path);
    const auto after = DataSetDump(out);
    // Equal counts show that the replacement for the absent (0020,4000) was not inserted; they
    // also make the index loop below valid for both lists.
    ASSERT_EQ(before.size(), after.size()) << name;
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (before[i] == after[i]) continue;
      // Searching for the parenthesis skips the indentation, so the nested (0020,0013) is judged
      // by its tag just as the top-level one is.
      const std::string tag = after[i].substr(after[i].find('('), 11);
      EXPECT_TRUE(tag == "(0010,0020)" || tag == "(0020,0013)") << name << ": " << after[i];
    }
    EXPECT_EQ(DumpValue(after, "(0010,0020)"), "NEW-ID-1") << name;
    // The meta group's length was recomputed for the longer UID.
    CDicomFile copy;
    ASSERT_TRUE(copy.LoadAllFromPath(plat::Utf8ToWide(out)));
    auto* length = dynamic_cast<CDicomElement_Int32*>(copy.FindElement(0x00020000));
    ASSERT_NE(length, nullptr);
    // The value of (0002,0000) counts the bytes that follow it in its group, so the element itself
    // is left out of the sum.
    std::uint64_t sum = 0;
    for (int i = 0; i < copy.GetCount(); ++i)
      if (copy.GetAt(i)->Group() == 2 && copy.GetAt(i)->tag != 0x00020000)
        sum += copy.GetAt(i)->GetSize(true);
    EXPECT_EQ(static_cast<std::uint64_t>(length->GetValue()), sum) << name;
    EXPECT_EQ(Shell("dcmdump -q " + out + " | grep -q 99.12345"), 0) << name;
  }
}

TEST_F(ModelDicomFile, BadInputNeverCrashesAndShortInputAnswersFalse) {
  std::string bytes = Slurp(base);
  std::string big = dir.File("big.dcm");
  // +tb converts to big endian, a transfer syntax the loader is expected to refuse.
  ASSERT_EQ(Shell("dcmconv +tb " + base + " " + big), 0);
  CDicomFile file;
  EXPECT_FALSE(file.LoadAllFromPath(plat::Utf8ToWide(big)));
  EXPECT_FALSE(file.LoadAllFromPath(L"/nonexistent/zor/none.dcm"));
  // The cuts start just after the 128-byte preamble and DICM, and steps of 7 make them fall inside
  // tags, lengths and values alike. The results are ignored because a cut between two elements may
  // leave a readable file; the point is that each call returns.
  for (std::size_t cut = 133; cut < bytes.size(); cut += 7) {
    CDicomFile part;
    part.LoadAllFromMemory(bytes.data(), cut);
    part.LoadFromMemory(bytes.data(), cut);
  }
  CDicomFile cut;
  // The pixel data comes last with 16 bytes of value, so losing 3 bytes cuts into that value and
  // the load must answer false.
  EXPECT_FALSE(cut.LoadAllFromMemory(bytes.data(), bytes.size() - 3));
  EXPECT_GT(cut.GetCount(), 10);  // what was read is kept
  // The fixed seed gives the same damaged inputs on each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string m = bytes;
    // Offsets begin at 132, which leaves the preamble and DICM whole so that the damage reaches
    // the element parsing. Up to four bytes change per round, as positions may repeat.
    for (int k = 0; k < 4; ++k) m[132 + rng() % (m.size() - 132)] = static_cast<char>(rng());
    CDicomFile a, b;
    a.LoadAllFromMemory(m.data(), m.size());
    b.LoadFromMemory(m.data(), m.size());
    std::string out;
    // Whatever was read from the damaged input must also survive being written.
    a.WriteToBuffer(out);
    std::string copied;
    CDicomFile().CopyWithReplacements(m, copied, {});
  }
}

TEST_F(ModelDicomFile, ListOperationsAndBareDataSets) {
  CDicomFile file;
  EXPECT_EQ(file.GetAt(-1), nullptr);
  EXPECT_EQ(file.GetAt(0), nullptr);
  auto a = CreateDicomElement(0x00280010);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->displayName, L"Rows");
  EXPECT_EQ(CreateDicomElement(0x00281052)->displayName, L"Rescale Intercept");
  EXPECT_EQ(CreateDicomElement(0x00281053)->displayName, L"Rescale Slope");
  // A tag outside those the factory knows gives null and not a generic element, so callers must
  // test the result.
  EXPECT_EQ(CreateDicomElement(0x00091001), nullptr);
  static_cast<CDicomElement_Int16*>(a.get())->SetValues({512});
  file.AddElement(std::move(a));
  auto b = CreateDicomElement(0x00280010);
  static_cast<CDicomElement_Int16*>(b.get())->SetValues({256});
  file.AddElement(std::move(b));
  // The null is stored as an entry: the count becomes 3, so code that walks the list must expect
  // null elements.
  file.AddElement(nullptr);
  EXPECT_EQ(file.GetCount(), 3);
  file.RemoveElement(0x00280011);
  EXPECT_EQ(file.GetCount(), 3);
  // Of two elements with the same tag only the one added first goes: 512 is removed and 256 stays.
  file.RemoveElement(0x00280010);
  EXPECT_EQ(static_cast<CDicomElement_Int16*>(file.FindElement(0x00280010))->GetValue(), 256);
  // There is no pixel data element, so the call fails. The string made here lives until the end of
  // the statement, long enough for the call to write to it.
  EXPECT_FALSE(file.WritePixelDataToBuffer(*std::make_unique<std::string>()));
  EXPECT_FALSE(CDicomFile::GetProgramVersion().empty());

  // A bare explicit data set is read from offset 0; written with the preamble.
  std::string out;
  auto ts = std::make_unique<CDicomElement_String>(0x00020010, L"", VR_UI);
  ts->SetText(L"1.2.840.10008.1.2.1");
  file.AddElement(std::move(ts));
  // This comes after the transfer syntax is added, because the group length has to include that
  // element.
  file.UpdateMetaGroupLength();
  ASSERT_TRUE(file.WriteToBuffer(out));
  ASSERT_TRUE(CDicomFile::IsPart10(out.data(), out.size()));
  // 128 + 4 bytes of preamble and mark, 12 for (0002,0000) with its 4-byte value, then 8 of header
  // and 20 of value for the transfer syntax, whose 19 characters are padded to an even length.
  // Only the Rows element is left, which also shows that the meta group is written first although
  // it was added last.
  std::string bare = out.substr(132 + 12 + 8 + 20);  // preamble, (0002,0000), (0002,0010)
  CDicomFile reread;
  ASSERT_TRUE(reread.LoadAllFromMemory(bare.data(), bare.size()));
  // The null entry of the source list left nothing in the output.
  ASSERT_EQ(reread.GetCount(), 1);
  EXPECT_EQ(static_cast<CDicomElement_Int16*>(reread.GetAt(0))->GetValue(), 256);
}

}  // namespace

#include "viewer/cache/guid_manager.h"
#include "viewer/model/dicom_builders.h"

namespace {

TEST_F(ModelDicomFile, ObjectsBuiltFromRecordsReadBack) {
  SServerZavazuInfo local;
  local.transportKind = TRANSPORT_I5_ADAPTOR;  // identifiers made locally
  CGuidManager uids(local);
  std::vector<std::uint16_t> pixels(6 * 4);
  // The largest sample is 23 * 100 = 2300, which fits the 12 stored bits set below.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint16_t>(i * 100);
  SDicomImageRecord r;
  r.patientName = L"DOE^JANE";
  r.patientId = L"P-9";
  // Record dates put the month first, so this is 4 March and must be written as 19700304.
  r.patientBirthDate = L"3/4/1970";
  r.studyDate = L"1/15/2024";
  r.studyTime = L"10:30:15";
  r.studyInstanceUid = L"1.2.826.0.1.3680043.2.1125.5";
  r.modality = L"CT";
  r.seriesNumber = L"4";
  r.columns = 6;
  r.rows = 4;
  r.bitsStored = 12;
  r.highBit = 11;
  r.sliceThickness = 3;
  r.rescaleIntercept = -1024;
  r.rescaleSlope = 2;
  r.imagePosition = L"-10\\20\\30";
  // The first direction has length 2, yet the row vector expected below is 3 long, not 6, so the
  // direction has to be brought to unit length before it is scaled.
  r.imageOrientation = L"0\\2\\0\\0\\0\\-1";
  r.pixelSpacing = L"0.5\\0.25";
  // The record holds only a pointer, so the vector must outlive the build. The length that goes
  // with it is in bytes: 24 samples * 2 = 48.
  r.pixels = pixels.data();
  r.pixelLength = pixels.size() * 2;
  r.bValue = L"800";
  CDicomFile built;
  ASSERT_TRUE(BuildFromImageRecord(built, r, uids));
  const std::string path = dir.File("record.dcm");
  ASSERT_TRUE(built.SaveToPath(plat::Utf8ToWide(path)));
  EXPECT_EQ(Shell("dcmftest " + path + " > /dev/null"), 0);
  const auto dump = DataSetDump(path);
  EXPECT_EQ(DumpValue(dump, "(0010,0030)"), "19700304");
  EXPECT_EQ(DumpValue(dump, "(0008,0030)"), "103015");
  EXPECT_EQ(DumpValue(dump, "(0028,1052)"), "-1024");
  EXPECT_EQ(DumpValue(dump, "(0028,1053)"), "2");
  EXPECT_EQ(DumpValue(dump, "(0018,9087)"), "800");
  EXPECT_EQ(DumpValue(dump, "(0008,0005)"), "ISO_IR 100");
  // The record sets no instance UID, so a non-empty value here was generated during the build.
  const std::string sop = DumpValue(dump, "(0008,0018)");
  EXPECT_FALSE(sop.empty());
  // The meta group must name the same instance as the data set. grep's -F takes the brackets and
  // dots literally, so only the exact UID matches.
  EXPECT_EQ(Shell("dcmdump -q +P 0002,0003 " + path + " | grep -qF '[" + sop + "]'"), 0);

  CDicomFile read;
  ASSERT_TRUE(read.LoadFromPath(plat::Utf8ToWide(path)));
  SDicomImageValues v;
  ASSERT_TRUE(ToImageRecord(read, v, 7));
  EXPECT_EQ(v.value, 7);
  EXPECT_EQ(v.columns, 6);
  EXPECT_EQ(v.rows, 4);
  EXPECT_EQ(v.photometricKind, 4);
  EXPECT_TRUE(v.isUnsigned);
  EXPECT_EQ(v.slope, 2);
  EXPECT_EQ(v.intercept, -1024);
  EXPECT_EQ(v.sliceThickness, 3);
  EXPECT_EQ(v.position, S3dPoint(-10, 20, 30));
  EXPECT_EQ(v.rowVector, S3dPoint(0, 3, 0));      // 6 columns x 0.5
  EXPECT_EQ(v.columnVector, S3dPoint(0, 0, -1));  // 4 rows x 0.25
  EXPECT_EQ(v.pixels.size(), pixels.size() * 2);

  // Without the photometric interpretation the conversion must fail, and the preset 99 shows that
  // a failure leaves the caller's values as they were.
  read.RemoveElement(0x00280004);
  SDicomImageValues untouched;
  untouched.value = 99;
  EXPECT_FALSE(ToImageRecord(read, untouched, 1));
  EXPECT_EQ(untouched.value, 99);
}

}  // namespace
