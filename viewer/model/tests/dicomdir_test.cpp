// The media directory: records linked by their offsets as DCMTK reads them, record elements in
// tag order, and the studies listed from a directory DCMTK's dcmmkdir made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/model/dicomdir.h"

namespace fs = std::filesystem;

namespace {

// Runs a command through the shell and returns its standard output. The exit status is dropped,
// and a command that cannot be started gives an empty string, so callers must look for text they
// expect. Standard error is captured only if the command itself redirects it.
std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// Reads four bytes, lowest first: 86 01 00 00 gives 0x186, or 390. Each char goes through unsigned
// char so that bytes from 0x80 up are not sign-extended, and the top byte is widened before its
// shift so that it cannot run into the sign bit of an int. The caller must make sure that at + 3
// is inside b.
std::uint32_t U32(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
         static_cast<unsigned char>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// The value of a UL element of the record that starts at `record` (explicit VR: tag, "UL",
// 2-byte length 4, value).
std::uint32_t RecordValue(const std::string& b, std::size_t record, std::uint16_t element) {
  // Group 0004 and the element, both low byte first, then the VR: 0x1400 becomes 04 00 00 14 'U'
  // 'L'. The explicit length 2 is needed because the literal contains a zero byte.
  const std::string tag = std::string("\x04\x00", 2) + static_cast<char>(element & 0xFF) +
                          static_cast<char>(element >> 8) + "UL";
  // The search starts at the record but does not stop at its end, so ask only for elements that
  // the record holds.
  const std::size_t at = b.find(tag, record);
  // The value follows 4 bytes of tag, 2 of VR and 2 of length. The result for a tag not found
  // differs from 0, which is a valid value here and means "no such record".
  return at == std::string::npos ? 0xFFFFFFFF : U32(b, at + 8);
}

// Gives each test its own folder, named after the process and the test so that parallel runs do
// not share files. It is cleared before use as well, in case an earlier run left one of the same
// name.
struct Fixture : ::testing::Test {
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zor_dicomdir_" + std::to_string(plat::ProcessId()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

using Dicomdir = Fixture;

// Only the patient name, the ID derived from it ("ID-DOE^JANE") and the study UID vary; the other
// values are shared, so the read-back checks can use fixed texts.
SDicomdirStudySource Study(const wchar_t* patient, const wchar_t* uid) {
  SDicomdirStudySource s;
  s.patientName = patient;
  s.patientId = L"ID-" + std::wstring(patient);
  s.patientBirthDate = L"19700304";
  s.studyInstanceUid = uid;
  s.studyIdentifier = L"S1";
  s.studyDate = L"20240115";
  s.studyTime = L"103015";
  s.zavazuionNumber = L"A-77";
  s.studyDescription = L"CT Chest";
  return s;
}

}  // namespace

// Writes two patients, then checks the result three ways: the raw offsets in the bytes, the dump
// DCMTK makes of it, and the studies CDicomdir itself reads back. The order of the Add calls
// builds the tree, as each record goes under the latest one of the level above.
TEST_F(Dicomdir, RecordsAreLinkedByOffsetsAndDcmtkReadsTheDirectory) {
  SServerZavazuInfo local;
  local.transportKind = TRANSPORT_I5_ADAPTOR;  // identifiers made locally
  CGuidManager uids(local);
  CDicomdir d;
  const SDicomdirStudySource first = Study(L"DOE^JANE", L"1.2.3.1"), second = Study(L"ROE^RICK", L"1.2.3.2");
  d.AddFileHeader(&first, &uids);
  d.AddPatientRecord(&first);
  d.AddStudyRecord(&first);
  // Runs on across both series, so the files are I1 to I6 while the instance numbers restart at 1
  // in each series.
  int n = 0;
  for (int s = 1; s <= 2; ++s) {
    d.AddSeriesRecord(L"1.2.3.1." + std::to_wstring(s), L"CT", s);
    for (int i = 1; i <= 3; ++i) {
      SDicomdirImageSource image;
      image.instanceNumber = i;
      image.sopInstanceUid = L"1.2.3.1." + std::to_wstring(s) + L"." + std::to_wstring(i);
      if (s == 1) image.sopClassUid = L"1.2.840.10008.5.1.4.1.1.2";
      // The literal holds two backslashes after DICOM and one before I, so the stored file ID must
      // have its doubled separator reduced.
      d.AddImageRecord(&image, L"DICOM\\\\S" + std::to_wstring(s) + L"\\I" + std::to_wstring(++n));
    }
  }
  d.AddPatientRecord(&second);
  d.AddStudyRecord(&second);
  d.AddSeriesRecord(L"1.2.3.2.1", L"MR", 1);
  // The second patient has no image record at all; this presentation record is the one counted as
  // an image on reading back.
  d.AddFileRecord(L"1.2.3.2.1.1", L"", L"DICOM\\PR1", L"PRESENTATION", 1);
  const fs::path file = dir / "DICOMDIR";
  ASSERT_TRUE(d.SaveToFile(plat::Utf8ToWide(file.string())));

  std::ifstream in(file, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), {});
  // A DICOM file starts with a 128-byte preamble, followed by these four letters.
  ASSERT_EQ(b.substr(128, 4), "DICM");
  // The records: every item start of undefined length after the record sequence.
  std::vector<std::size_t> records;
  // The item tag (FFFE,E000) in little-endian order and the length FFFFFFFF. The length 8 is
  // passed because the bytes include a zero, which would otherwise end the string.
  const std::string itemStart("\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF", 8);
  for (std::size_t at = b.find(itemStart); at != std::string::npos; at = b.find(itemStart, at + 1))
    records.push_back(at);
  ASSERT_EQ(records.size(), 14u);  // 2 patients, 2 studies, 3 series, 7 image-level records
  // Directory offsets count from the first byte of the file, preamble included. As b holds the
  // whole file, an index into b can be compared with them directly.
  const auto off = [&](std::size_t i) { return static_cast<std::uint32_t>(records[i]); };
  // Patient 0, study 1, series 2 (images 3-5), series 6 (images 7-9), patient 10, study 11,
  // series 12, presentation 13.
  EXPECT_EQ(U32(b, b.find(std::string("\x04\x00\x00\x12UL", 6)) + 8), off(0));  // first record
  EXPECT_EQ(U32(b, b.find(std::string("\x04\x00\x02\x12UL", 6)) + 8), off(10));  // last patient
  // Element 1400 holds the offset of the next record on the same level, 1420 that of the first
  // record one level down; 0 means there is none. Patient 0 therefore points on to patient 10 and
  // down to study 1.
  EXPECT_EQ(RecordValue(b, off(0), 0x1400), off(10));
  EXPECT_EQ(RecordValue(b, off(0), 0x1420), off(1));
  EXPECT_EQ(RecordValue(b, off(1), 0x1420), off(2));
  EXPECT_EQ(RecordValue(b, off(1), 0x1400), 0u);
  // The next series lies behind the three images of this one, so the link skips from record 2 to
  // record 6.
  EXPECT_EQ(RecordValue(b, off(2), 0x1400), off(6));
  EXPECT_EQ(RecordValue(b, off(2), 0x1420), off(3));
  EXPECT_EQ(RecordValue(b, off(3), 0x1400), off(4));
  // Image 5 is the last of its series. Record 6 follows it in the file, but the chain ends with 0
  // because it does not cross into another parent.
  EXPECT_EQ(RecordValue(b, off(5), 0x1400), 0u);
  EXPECT_EQ(RecordValue(b, off(5), 0x1420), 0u);
  EXPECT_EQ(RecordValue(b, off(6), 0x1400), 0u);
  EXPECT_EQ(RecordValue(b, off(10), 0x1420), off(11));
  EXPECT_EQ(RecordValue(b, off(10), 0x1400), 0u);

  // DCMTK reads the directory with its record offsets; a doubled backslash became one; an
  // image without a SOP class got the directory's.
  const std::string dump = Capture("dcmdump -q '" + file.string() + "' 2>&1");
  EXPECT_NE(dump.find("Directory Record\" PATIENT"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Directory Record\" PRESENTATION"), std::string::npos) << dump;
  // dcmdump puts text values in square brackets, so this matches the whole file ID and not just a
  // part of it.
  EXPECT_NE(dump.find("[DICOM\\S1\\I1]"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("DICOM\\\\S1"), std::string::npos) << dump;
  EXPECT_NE(dump.find("=MediaStorageDirectoryStorage"), std::string::npos) << dump;
  // Warnings and errors reach the dump through the 2>&1 of the command. An empty dump would pass
  // these two checks as well; the searches above rule that out.
  EXPECT_EQ(dump.find("W: "), std::string::npos) << dump;
  EXPECT_EQ(dump.find("E: "), std::string::npos) << dump;

  // Read back: two studies with their counts, files and modalities.
  CDicomdir r;
  ASSERT_TRUE(r.LoadFromMemory(b.data(), b.size()));
  ASSERT_TRUE(r.ListStudies());
  ASSERT_EQ(r.Studies().size(), 2u);
  const SDicomdirStudy& s0 = *r.Studies()[0];
  EXPECT_EQ(s0.patientName, L"DOE^JANE");
  EXPECT_EQ(s0.patientBirthDate, L"19700304");
  EXPECT_EQ(s0.studyId, L"S1");
  EXPECT_EQ(s0.zavazuionNumber, L"A-77");
  EXPECT_EQ(s0.numberOfSeries, L"2");
  // Two series of three images; the counts are kept as text.
  EXPECT_EQ(s0.numberOfImages, L"6");
  ASSERT_EQ(s0.files.size(), 6u);
  EXPECT_EQ(s0.files[0], L"DICOM\\S1\\I1");
  // Both series are CT, and the set keeps the modality once.
  EXPECT_EQ(s0.modalities, (std::set<std::wstring>{L"CT"}));
  EXPECT_EQ(r.Studies()[1]->patientName, L"ROE^RICK");
  EXPECT_EQ(r.Studies()[1]->numberOfImages, L"1");
  EXPECT_EQ(r.Studies()[1]->modalities, (std::set<std::wstring>{L"MR"}));
}

// Reads a directory that CDicomdir did not write, once as a complete file and once starting right
// after the DICM mark, and expects the same study from both.
TEST_F(Dicomdir, StudiesListedFromADcmtkDirectoryWithAndWithoutPreamble) {
  // Two images of one series made by dump2dcm, a directory made by dcmmkdir.
  fs::create_directories(dir / "IMG");
  for (int i = 1; i <= 2; ++i) {
    // The temporary stream is closed at the end of this statement, so the dump is complete on disk
    // before dump2dcm opens it. The file is overwritten for the second image.
    std::ofstream(dir / "img.dump")
        << "(0008,0016) UI =CTImageStorage\n(0008,0018) UI [1.2.9." << i << "]\n(0008,0020) DA [20230602]\n"
        << "(0008,0030) TM [101010]\n(0008,0050) SH [ACC-5]\n(0008,0060) CS [CT]\n(0008,1030) LO [Head]\n"
        << "(0010,0010) PN [SMITH^ANN]\n(0010,0020) LO [P-5]\n(0010,0030) DA [19800101]\n"
        << "(0020,000d) UI [1.2.9]\n(0020,000e) UI [1.2.9.1]\n(0020,0010) SH [ST9]\n(0020,0011) IS [1]\n"
        << "(0020,0013) IS [" << i << "]\n(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 2\n"
        << "(0028,0011) US 2\n(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 0\n"
        << "(7fe0,0010) OW 0001\\0002\\0003\\0004\n";
    ASSERT_EQ(std::system(("dump2dcm -q +te -g '" + (dir / "img.dump").string() + "' '" +
                           (dir / "IMG" / ("I" + std::to_string(i))).string() + "'").c_str()),
              0);
  }
  // Run from inside the folder, so that the file IDs come out relative to it, as IMG\I1 and
  // IMG\I2.
  ASSERT_EQ(std::system(("cd '" + dir.string() + "' && dcmmkdir -q +r IMG").c_str()), 0);
  std::ifstream in(dir / "DICOMDIR", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // 132 is the 128-byte preamble plus the four letters of the mark. The offsets stored in the
  // records still count from the start of the full file, so in the shortened copy they are 132 too
  // large, and the listing must come out the same.
  for (const std::string& data : {bytes, bytes.substr(132)}) {
    CDicomdir r;
    r.LoadFromMemory(data.data(), data.size());
    ASSERT_TRUE(r.ListStudies());
    ASSERT_EQ(r.Studies().size(), 1u);
    const SDicomdirStudy& s = *r.Studies()[0];
    EXPECT_EQ(s.patientName, L"SMITH^ANN");
    EXPECT_EQ(s.patientId, L"P-5");
    EXPECT_EQ(s.studyId, L"ST9");
    EXPECT_EQ(s.studyDate, L"20230602");
    EXPECT_EQ(s.zavazuionNumber, L"ACC-5");
    EXPECT_EQ(s.numberOfSeries, L"1");
    EXPECT_EQ(s.numberOfImages, L"2");
    EXPECT_EQ(s.files, (std::vector<std::wstring>{L"IMG\\I1", L"IMG\\I2"}));
  }
}

TEST_F(Dicomdir, EdgeCasesOfListingAndWriting) {
  // A last series without image records is not counted; no study lists nothing.
  SServerZavazuInfo local;
  local.transportKind = TRANSPORT_I5_ADAPTOR;
  CGuidManager uids(local);
  const SDicomdirStudySource s = Study(L"A^B", L"1.5");
  CDicomdir d;
  d.AddFileHeader(&s, &uids);
  d.AddPatientRecord(&s);
  d.AddStudyRecord(&s);
  // This series gets one image, while 1.5.2 below gets none, which is what the counts further down
  // tell apart.
  d.AddSeriesRecord(L"1.5.1", L"CT", 1);
  SDicomdirImageSource image;
  image.sopInstanceUid = L"1.5.1.1";
  d.AddImageRecord(&image, L"X\\1");
  d.AddSeriesRecord(L"1.5.2", L"OT", 2);
  // A null image adds no record: the image count read back stays at 1.
  d.AddImageRecord(nullptr, L"ignored");
  std::string bytes;
  ASSERT_TRUE(d.Write(bytes));
  CDicomdir r;
  r.LoadFromMemory(bytes.data(), bytes.size());
  ASSERT_TRUE(r.ListStudies());
  EXPECT_EQ(r.Studies()[0]->numberOfSeries, L"1");
  EXPECT_EQ(r.Studies()[0]->numberOfImages, L"1");
  // The series without images is left out of the count, yet its modality OT is still collected.
  EXPECT_EQ(r.Studies()[0]->modalities, (std::set<std::wstring>{L"CT", L"OT"}));

  CDicomdir patientsOnly;
  patientsOnly.AddFileHeader(&s, &uids);
  patientsOnly.AddPatientRecord(&s);
  ASSERT_TRUE(patientsOnly.Write(bytes));
  CDicomdir none;
  none.LoadFromMemory(bytes.data(), bytes.size());
  // A patient record without a study is not enough; the listing reports failure rather than
  // success with an empty list.
  EXPECT_FALSE(none.ListStudies());

  // Without the header the directory is not written.
  CDicomdir headless;
  headless.AddPatientRecord(&s);
  EXPECT_FALSE(headless.Write(bytes));

  struct Case {
    const wchar_t* type;
    int level;
  };
  // Names are compared with their case: "IMAGE" is level 3, "image" is not recognised.
  // Unrecognised types, SR DOCUMENT among them, get level 4.
  for (const Case& c : {Case{L"PATIENT", 0}, Case{L"STUDY", 1}, Case{L"SERIES", 2}, Case{L"IMAGE", 3},
                        Case{L"KEY OBJECT DOC", 3}, Case{L"PRESENTATION", 3}, Case{L"image", 4},
                        Case{L"SR DOCUMENT", 4}})
    EXPECT_EQ(CDicomdir::GetDirectoryRecordLevel(c.type), c.level) << c.type;
  // The literal holds four backslashes between A and B; the whole run shrinks to one, not just a
  // pair.
  EXPECT_EQ(CDicomdir::ReferencedFileId(L"A\\\\\\\\B\\C"), L"A\\B\\C");
}
