// Checks of the generated sample archive against DCMTK's and OpenJPEG's own tools.
#include "samples/samples.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The path is fixed when the tests are compiled, so the archive must have been generated before
// they run. The tests read from it, and whatever they write goes under a TempDir.
const fs::path kArchive = ZOR_SAMPLES_DIR;

// Binary mode keeps bytes unchanged on platforms that translate line ends. A file that can't be
// opened gives an empty string, so a missing tool output shows up as a failed comparison with
// non-empty pixels rather than as an exception.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The status of the lookup is dropped: a missing tag reads as an empty string. Several values come
// back joined by backslashes, which is why expected texts below look like "0.625\\0.625".
std::string Get(DcmItem* ds, const DcmTagKey& tag) {
  OFString v;
  ds->findAndGetOFStringArray(tag, v);
  return v.c_str();
}

// A missing tag reads as 0. Returning long lets results be multiplied and compared with int
// constants without mixing signed and unsigned types.
long Us(DcmItem* ds, const DcmTagKey& tag) {
  Uint16 v = 0;
  ds->findAndGetUint16(tag, v);
  return v;
}

// File numbers start at 1 and are padded to four digits, so n = 7 gives S1/IM0007.DCM. The
// generator's slice functions count from 0, hence the n - 1 wherever both are used together.
fs::path Instance(const char* study, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "IM%04d.DCM", n);
  return kArchive / study / "S1" / name;
}

// A temporary folder unique to this process and test.
class TempDir {
 public:
  // GoogleTest knows the current test only while one is running, so a TempDir has to be created
  // inside a test body, not as a global.
  TempDir() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() / ("samples-" + std::to_string(getpid()) + "-" +
                                         info->test_suite_name() + "-" + info->name());
    // Process ids are reused, so a folder left by an interrupted run could carry the same name.
    // Clearing it first keeps old files out of the comparisons.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Both output streams are discarded, including a redirection of standard output already in the
// command. Zero means the tool ran and succeeded; a tool that isn't installed gives a non-zero
// status, so the calling assertion fails.
int Shell(const std::string& command) {
  return std::system((command + " > /dev/null 2>&1").c_str());
}

// Lays values out as little-endian bytes whatever the byte order of the host, to match raw pixel
// files. A 16-bit 0x0102 becomes 02 01, and -2 becomes FE FF.
template <class T>
std::string Bytes(const std::vector<T>& v) {
  std::string out;
  out.reserve(v.size() * sizeof(T));
  for (T x : v) {
    // Going through the unsigned type of the same width gives the two's complement bit pattern, so
    // the shifts below work on plain bits and not on a negative number.
    auto u = static_cast<std::make_unsigned_t<T>>(x);
    for (size_t b = 0; b < sizeof(T); ++b) out += static_cast<char>((u >> (8 * b)) & 0xff);
  }
  return out;
}

// Checks the DICOM form of a UID: at most 64 characters, made of dot-separated digit groups
// without leading zeros. "1.2.840" and "1.0.3" pass; "1.02" and "1..2" fail.
bool ValidUid(const std::string& uid) {
  if (uid.empty() || uid.size() > 64) return false;
  size_t start = 0;
  while (true) {
    // A trailing dot leaves start at the end of the string, so the next part is empty and the UID
    // is rejected.
    size_t dot = uid.find('.', start);
    const std::string part =
        uid.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
        (part.size() > 1 && part[0] == '0'))
      return false;
    if (dot == std::string::npos) {
      return true;
    }
    start = dot + 1;
  }
}

}  // namespace

TEST(SamplesArchive, HoldsEveryStudyWithValidUniqueUids) {
  struct Row {
    const char* study;
    int files;
    const char* modality;
  };
  const Row rows[] = {{samples::kCtStudy, samples::kCtSlices, "CT"},
                      {samples::kCtRleStudy, samples::kCtSlices, "CT"},
                      {samples::kCtJpegLosslessStudy, samples::kCtSlices, "CT"},
                      {samples::kCtJpeg2000Study, samples::kCtSlices, "CT"},
                      {samples::kMrStudy, samples::kMrSlices, "MR"},
                      {samples::kCrStudy, 1, "CR"},
                      {samples::kUsStudy, 1, "US"},
                      {samples::kXaStudy, 1, "XA"}};
  // These sets outlive the loop over studies, so an instance UID repeated in a different study is
  // caught too. The series set is created anew for each study.
  std::set<std::string> sopUids, studyUids;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.study);
    std::set<std::string> seriesUids;
    int files = 0;
    for (const auto& e : fs::directory_iterator(kArchive / r.study / "S1")) {
      DcmFileFormat ff;
      // An assertion is used here because nothing after it makes sense without a loaded file; the
      // expectations below let the loop go on and report further mismatches.
      ASSERT_TRUE(ff.loadFile(e.path().c_str()).good()) << e.path();
      DcmDataset* ds = ff.getDataset();
      const std::string sop = Get(ds, DCM_SOPInstanceUID);
      EXPECT_TRUE(ValidUid(sop)) << sop;
      EXPECT_TRUE(sopUids.insert(sop).second) << "duplicate " << sop;
      // The file header repeats the instance UID of the dataset. A writer that renewed one without
      // the other would be caught here.
      EXPECT_EQ(Get(ff.getMetaInfo(), DCM_MediaStorageSOPInstanceUID), sop);
      EXPECT_EQ(Get(ds, DCM_Modality), r.modality);
      studyUids.insert(Get(ds, DCM_StudyInstanceUID));
      seriesUids.insert(Get(ds, DCM_SeriesInstanceUID));
      ++files;
    }
    EXPECT_EQ(files, r.files);
    EXPECT_EQ(seriesUids.size(), 1u);
  }
  // The set size equals the number of rows only if no two folders share a study UID and no folder
  // mixes several, because either case changes the count.
  EXPECT_EQ(studyUids.size(), std::size(rows));
  for (const auto& uid : studyUids) EXPECT_TRUE(ValidUid(uid)) << uid;
}

TEST(SamplesArchive, CtHasItsGeometryAndPixelFormat) {
  double previousZ = 0;
  for (int n = 1; n <= samples::kCtSlices; ++n) {
    DcmFileFormat ff;
    ASSERT_TRUE(ff.loadFile(Instance(samples::kCtStudy, n).c_str()).good());
    DcmDataset* ds = ff.getDataset();
    ASSERT_EQ(Us(ds, DCM_Rows), 512);
    ASSERT_EQ(Us(ds, DCM_Columns), 512);
    ASSERT_EQ(Us(ds, DCM_BitsAllocated), 16);
    ASSERT_EQ(Us(ds, DCM_PixelRepresentation), 1);
    ASSERT_EQ(Get(ds, DCM_RescaleIntercept), "-1024");
    ASSERT_EQ(Get(ds, DCM_RescaleSlope), "1");
    ASSERT_EQ(Get(ds, DCM_PixelSpacing), "0.625\\0.625");
    ASSERT_EQ(Get(ds, DCM_ImageOrientationPatient), "1\\0\\0\\0\\1\\0");
    ASSERT_EQ(Get(ds, DCM_SliceThickness), "1.25");
    ASSERT_EQ(Get(ds, DCM_InstanceNumber), std::to_string(n));
    // The original transfer syntax is the one the file was read in, so this pins the plain CT
    // study to uncompressed explicit little endian. The compressed copies are covered by their own
    // test.
    ASSERT_EQ(DcmXfer(ds->getOriginalXfer()).getXferID(),
              std::string(UID_LittleEndianExplicitTransferSyntax));
    double x = 0, y = 0, z = 0;
    // The position is one text of three numbers split by backslashes; a result of 3 means x, y and
    // z were all converted.
    ASSERT_EQ(std::sscanf(Get(ds, DCM_ImagePositionPatient).c_str(), "%lf\\%lf\\%lf", &x, &y, &z),
              3);
    // This is the centre of the first pixel in a centred field: 512 * 0.625 = 320 wide, half of it
    // is 160, less half a pixel of 0.3125 gives 159.6875.
    EXPECT_NEAR(x, -159.6875, 1e-6);
    // Slice 1 has no predecessor. From slice 2 on, z must fall by the spacing, so file order runs
    // towards smaller z; a stack written in reverse would fail on the sign.
    if (n > 1) {
      EXPECT_NEAR(previousZ - z, samples::kCtSpacing, 1e-6) << "slice " << n;
    }
    previousZ = z;
  }
}

TEST(SamplesArchive, PixelDataAsDcmdumpWritesIt) {
  TempDir tmp;
  // The first slice, one inside the stack and the last one, so that an offset at either end of the
  // numbering would show.
  const int slices[] = {1, 61, samples::kCtSlices};
  for (int n : slices) {
    ASSERT_EQ(
        Shell("dcmdump +W " + tmp.path().string() + " " + Instance(samples::kCtStudy, n).string()),
        0);
    char raw[48];
    // dcmdump names its output after the input file and a running number, so slice 61 is found as
    // IM0061.DCM.0.raw.
    std::snprintf(raw, sizeof raw, "IM%04d.DCM.0.raw", n);
    EXPECT_EQ(Slurp(tmp.path() / raw), Bytes(samples::CtSlice(n - 1))) << "slice " << n;
  }
  // The phantom is not flat: air, water and bone are all present.
  const std::vector<int16_t> mid = samples::CtSlice(60);
  const auto [lo, hi] = std::minmax_element(mid.begin(), mid.end());
  // Stored values are 1024 above the rescaled ones, matching the intercept of -1024 checked above.
  // The two limits therefore ask for a stored value below 124 and one above 2024.
  EXPECT_LT(*lo - 1024, -900);
  EXPECT_GT(*hi - 1024, 1000);
}

// The lossless copies must return exactly the generator's pixels, so the comparison is byte for
// byte with no tolerance. Decoding is left to external tools, which keeps this check independent
// of the project's own decoder.
TEST(SamplesArchive, CompressedCtDecodesToTheSamePixels) {
  TempDir tmp;
  struct Row {
    const char* study;
    const char* decoder;  // DCMTK tool that writes the file back uncompressed
  };
  const Row rows[] = {{samples::kCtRleStudy, "dcmdrle"},
                      {samples::kCtJpegLosslessStudy, "dcmdjpeg"}};
  for (const Row& r : rows) {
    for (int n : {1, 77}) {
      SCOPED_TRACE(std::string(r.study) + " " + std::to_string(n));
      const fs::path out = tmp.path() / (std::string(r.study) + std::to_string(n) + ".dcm");
      ASSERT_EQ(
          Shell(std::string(r.decoder) + " " + Instance(r.study, n).string() + " " + out.string()),
          0);
      // The dump folder has the same name as the decoded file but without ".dcm", so the two can
      // sit side by side and each slice gets a folder of its own.
      const fs::path dump = tmp.path() / (std::string(r.study) + std::to_string(n));
      fs::create_directories(dump);
      ASSERT_EQ(Shell("dcmdump +W " + dump.string() + " " + out.string()), 0);
      // Output names are built from the full input name, so the decoded file's ".dcm" stays in
      // front of ".0.raw".
      EXPECT_EQ(Slurp(dump / (out.filename().string() + ".0.raw")), Bytes(samples::CtSlice(n - 1)));
    }
  }
  // JPEG 2000: the code stream that dcmdump extracts, decoded by OpenJPEG's own tool.
  for (int n : {1, 120}) {
    SCOPED_TRACE("J2K " + std::to_string(n));
    const fs::path dump = tmp.path() / ("j2k" + std::to_string(n));
    fs::create_directories(dump);
    ASSERT_EQ(Shell("dcmdump +W " + dump.string() + " " +
                    Instance(samples::kCtJpeg2000Study, n).string()),
              0);
    char frag[48];
    std::snprintf(frag, sizeof frag, "IM%04d.DCM.1.raw", n);  // item 0 is the empty offset table
    // opj_decompress tells a bare code stream from other inputs by the file extension, so the
    // ".raw" name has to go. The ".rawl" output asks for headerless little-endian samples, the
    // layout Bytes produces.
    fs::rename(dump / frag, dump / "frame.j2k");
    ASSERT_EQ(Shell("opj_decompress -i " + (dump / "frame.j2k").string() + " -o " +
                    (dump / "frame.rawl").string()),
              0);
    EXPECT_EQ(Slurp(dump / "frame.rawl"), Bytes(samples::CtSlice(n - 1)));
  }
}

TEST(SamplesArchive, OtherModalitiesHaveTheirFormats) {
  struct Row {
    const char* study;
    long rows, columns, bitsStored, samplesPerPixel, frames;
    const char* photometric;
  };
  const Row table[] = {
      {samples::kMrStudy, 256, 256, 12, 1, 1, "MONOCHROME2"},
      {samples::kCrStudy, samples::kCrRows, samples::kCrColumns, 12, 1, 1, "MONOCHROME2"},
      {samples::kUsStudy, samples::kUsRows, samples::kUsColumns, 8, 3, 1, "RGB"},
      {samples::kXaStudy, 512, 512, 8, 1, samples::kXaFrames, "MONOCHROME2"},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.study);
    DcmFileFormat ff;
    ASSERT_TRUE(ff.loadFile(Instance(r.study, 1).c_str()).good());
    DcmDataset* ds = ff.getDataset();
    EXPECT_EQ(Us(ds, DCM_Rows), r.rows);
    EXPECT_EQ(Us(ds, DCM_Columns), r.columns);
    EXPECT_EQ(Us(ds, DCM_BitsStored), r.bitsStored);
    EXPECT_EQ(Us(ds, DCM_SamplesPerPixel), r.samplesPerPixel);
    EXPECT_EQ(Get(ds, DCM_PhotometricInterpretation), r.photometric);
    const std::string frames = Get(ds, DCM_NumberOfFrames);
    // The number of frames is optional in single-frame files, so an empty text counts as one
    // frame.
    EXPECT_EQ(frames.empty() ? 1 : std::stol(frames), r.frames);
    // Length follows the allocated bits, not the stored ones: 12-bit samples in 16-bit cells take
    // (16 + 7) / 8 = 2 bytes, so a 256 by 256 one-sample frame needs 131072.
    const long bytes = (Us(ds, DCM_BitsAllocated) + 7) / 8;
    DcmElement* pixels = nullptr;
    ASSERT_TRUE(ds->findAndGetElement(DCM_PixelData, pixels).good());
    EXPECT_EQ(static_cast<long>(pixels->getLength()),
              r.rows * r.columns * r.samplesPerPixel * bytes * r.frames);
  }
  // 12-bit data stays within 12 bits.
  for (uint16_t v : samples::CrImage()) ASSERT_LT(v, 4096);
  // The contrast front moves: later frames are darker on average.
  auto mean = [](const std::vector<uint8_t>& f) {
    double s = 0;
    for (uint8_t v : f) s += v;
    return s / f.size();
  };
  EXPECT_GT(mean(samples::XaFrame(0)), mean(samples::XaFrame(samples::kXaFrames - 1)));
}

TEST(SamplesGenerator, RewritesAFreshArchiveWithNewUids) {
  TempDir tmp;
  // The return value counts files: four CT studies of equal length, the MR study, and one file
  // each for CR, US and XA.
  ASSERT_EQ(samples::WriteAll(tmp.path(), 0), 4 * samples::kCtSlices + samples::kMrSlices + 3);
  DcmFileFormat a, b;
  ASSERT_TRUE(a.loadFile(Instance(samples::kCtStudy, 1).c_str()).good());
  ASSERT_TRUE(b.loadFile((tmp.path() / samples::kCtStudy / "S1" / "IM0001.DCM").c_str()).good());
  EXPECT_NE(Get(a.getDataset(), DCM_SOPInstanceUID), Get(b.getDataset(), DCM_SOPInstanceUID));
  // Same pixels (the pixel data ends the file), different identities.
  const std::string built = Slurp(kArchive / samples::kCtStudy / "S1" / "IM0050.DCM");
  const std::string fresh = Slurp(tmp.path() / samples::kCtStudy / "S1" / "IM0050.DCM");
  // One 512 by 512 slice of 16-bit samples, 524288 bytes. The headers differ in their UIDs, so
  // only this tail can be compared.
  const size_t pixels = 512 * 512 * 2;
  // Without these two checks a short file would make the unsigned subtraction below wrap round,
  // and substr would throw instead of reporting a clear failure.
  ASSERT_GT(built.size(), pixels);
  ASSERT_GT(fresh.size(), pixels);
  EXPECT_EQ(built.substr(built.size() - pixels), fresh.substr(fresh.size() - pixels));
}

// The history patient: four studies of one patient at four dates, as dcmdump reads them.
TEST(HistoryPatient, FourStudiesOfOnePatientAtFourDates) {
  TempDir tmp;
  ASSERT_EQ(samples::WriteHistoryPatient(tmp.path()), 9);
  const samples::HistoryStudy* studies = samples::HistoryStudies();
  std::set<std::string> uids, dates;
  for (int i = 0; i < samples::kHistoryStudyCount; ++i) {
    const samples::HistoryStudy& h = studies[i];
    const fs::path file = tmp.path() / h.folder / "S1" / "IM0001.DCM";
    const fs::path dump = tmp.path() / "dump.txt";
    // This goes to std::system directly because Shell sends standard output to /dev/null, while
    // here the printed text is what gets examined.
    const std::string command =
        "dcmdump +P StudyDate +P AccessionNumber +P PatientID +P Modality +P "
        "StudyInstanceUID " +
        file.string() + " > " + dump.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // dcmdump's own lines: "(0008,0020) DA [20240115] ...".
    const std::string text = Slurp(dump);
    // The brackets make the search match a whole printed value, so a date or number that merely
    // contains the expected text doesn't count.
    EXPECT_NE(text.find(std::string("[") + h.date + "]"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("[") + h.accession + "]"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("[") + samples::kHistoryPatientId + "]"), std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("[") + h.modality + "]"), std::string::npos) << text;
    const size_t at = text.find("(0020,000d) UI [");
    ASSERT_NE(at, std::string::npos) << text;
    // The searched prefix "(0020,000d) UI [" is 16 characters long, so the UID starts at at + 16
    // and runs to the next closing bracket.
    uids.insert(text.substr(at + 16, text.find(']', at) - at - 16));
    dates.insert(h.date);
    if (i > 0) {
      // Dates in YYYYMMDD form sort as text in calendar order, so "20210308" < "20240115" needs no
      // parsing. The strict comparison also rules out two neighbours with the same date.
      EXPECT_LT(std::string(h.date), std::string(studies[i - 1].date));  // newest first
    }
  }
  EXPECT_EQ(uids.size(), 4u);
  EXPECT_EQ(dates.size(), 4u);
  EXPECT_EQ(std::string(studies[0].date), "20240115");
  EXPECT_NE(Slurp(tmp.path() / "MANIFEST.txt").find("HISTMR2021 MR 2 20210308 ZH2021"),
            std::string::npos);
}
