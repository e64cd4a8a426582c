/*
 * Writes image files from a stored server header plus the pixels the viewer holds, and inspects
 * the results with DCMTK and GDCM command-line tools instead of the project's own reader. The
 * parameterized tests repeat every check with the header stored in different encodings, which the
 * output must not reflect. A separate test replaces the PATH to make the converter fail or
 * disappear, and counts temporary files before and after.
 */
#include "viewer/dicom/image_dicom_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/folders.h"

namespace fs = std::filesystem;

namespace {

// Only standard output comes back, not the exit status. Callers that need the status append "&&
// echo ok", which the shell prints only on success, and compare the result with "ok\n".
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

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A server header of a three-frame YBR_FULL image with the viewer's private elements; its
// pixels are the server's, which the write replaces.
const char* const kHeader =
    "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7.4]\n"
    "(0008,0018) UI [1.2.826.0.1.3680043.2.1125.7.2]\n"
    "(0008,0060) CS [OT]\n"
    "(0010,0010) PN [Old^Name]\n"
    "(0020,000d) UI [1.2.3.1]\n"
    "(0020,000e) UI [1.2.3.1.1]\n"
    "(0028,0002) US 3\n"
    "(0028,0004) CS [YBR_FULL]\n"
    "(0028,0006) US 1\n"
    "(0028,0008) IS [3]\n"
    "(0028,0010) US 2\n"
    "(0028,0011) US 2\n"
    "(0028,0100) US 8\n"
    "(0028,0101) US 8\n"
    "(0028,0102) US 7\n"
    "(0028,0103) US 0\n"
    "(0029,0010) LO [ACME]\n"
    "(0029,1001) LO [private]\n"
    "(7fd1,0010) LO [ZOR]\n"
    "(7fd1,0020) LO [a]\n"
    "(7fd1,0040) LO [b]\n"
    "(7fe0,0010) OB 00\\00\\00\\00\n";

// The parameter is the dcmconv command line that turns the generated file into the stored header,
// so one instance stands for one encoding.
class DicomImageWriter : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The object's address joins the process id in the name, because the same test body runs
    // several times in one process.
    dir = fs::temp_directory_path() /
          ("zor-imagewrite-" + std::to_string(::getpid()) + "-" +
           std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(dir);
    std::ofstream(dir / "h.txt") << kHeader;
    const std::string made = (dir / "made.dcm").string();
    // A fatal failure here ends SetUp and skips the test body, so a missing tool is reported at
    // this point and not as a fault of the writer. TearDown still removes the directory.
    ASSERT_EQ(RunTool("dump2dcm " + (dir / "h.txt").string() + " " + made + " && echo ok"), "ok\n");
    header = dir / "image.dhr";
    ASSERT_EQ(RunTool(std::string(GetParam()) + " " + made + " " + header.string() + " && echo ok"),
              "ok\n");
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir, header;
};

TEST_P(DicomImageWriter, FramesWrittenAsTheViewerHoldsThem) {
  SObjectPreparationValues values;
  values.hasSlice = true;
  values.colourKind = 2;
  SImageDicomPixels pixels;
  pixels.bitsPerPixel = 24;
  // Three frames of 2 x 2 pixels at 3 bytes each make 36 bytes. The largest value is 35 * 7 + 1 =
  // 246, so nothing wraps and all bytes differ; a swapped plane, pixel or frame would show.
  for (int i = 0; i < 36; ++i) pixels.bytes.push_back(static_cast<std::uint8_t>(i * 7 + 1));
  const fs::path out = dir / "0010000001";
  std::wstring error;
  ASSERT_TRUE(WriteImageDicomFile(header.wstring(), values, pixels, true, out.wstring(), &error))
      << std::string(error.begin(), error.end());
  // dcmftest starts its answer with "yes" for a DICOM file. gdcminfo then parses the file with an
  // independent library.
  EXPECT_EQ(RunTool("dcmftest " + out.string() + " | head -c 3"), "yes");
  EXPECT_EQ(RunTool("gdcminfo " + out.string() + " > /dev/null && echo ok"), "ok\n");
  // The mask covers the permission bits of owner, group and others, so the file must be readable
  // and writable for its owner and closed to everyone else.
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const std::string dump = RunTool("dcmdump -q -Un " + out.string());
  // The output is explicit VR little endian whatever the header's encoding was. The header's
  // YBR_FULL with planar configuration 1 must have become RGB with 0, matching the interleaved
  // bytes supplied.
  EXPECT_NE(dump.find("(0002,0010) UI [1.2.840.10008.1.2.1]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("(0028,0004) CS [RGB]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("(0028,0006) US 0 "), std::string::npos) << dump;
  // Both private groups of the header, 7fd1 and 0029, must be gone together with their creator
  // elements.
  EXPECT_EQ(dump.find("(7fd1,"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("(0029,"), std::string::npos) << dump;

  const fs::path raw = dir / "raw";
  fs::create_directories(raw);
  // dcmdump writes the pixel data to raw files in the current directory. The cd takes place in the
  // child shell, so the test's own working directory does not change.
  RunTool("cd " + raw.string() + " && dcmdump -q +W . " + out.string() + " > /dev/null");
  std::string written;
  for (const auto& f : fs::directory_iterator(raw)) written += Slurp(f.path());
  // Equality with the 36 bytes shows that the header's four zero bytes were replaced and that
  // nothing was appended.
  EXPECT_EQ(written, std::string(pixels.bytes.begin(), pixels.bytes.end()));
}

TEST_P(DicomImageWriter, FailuresLeaveNoOutput) {
  SObjectPreparationValues values;
  const fs::path out = dir / "none";
  std::wstring error;
  // No pixels at all is refused with a message, and a header that does not exist is refused even
  // with pixels. The single existence check at the end covers both calls.
  EXPECT_FALSE(WriteImageDicomFile(header.wstring(), values, {}, false, out.wstring(), &error));
  EXPECT_EQ(error, L"Cannot save image data:");
  EXPECT_FALSE(WriteImageDicomFile((dir / "missing.dhr").wstring(), values, {{1, 2}, 8}, false,
                                   out.wstring(), &error));
  EXPECT_FALSE(fs::exists(out));
}

// Explicit VR, implicit VR, and explicit VR with undefined sequence lengths.
INSTANTIATE_TEST_SUITE_P(HeaderForms, DicomImageWriter,
                         ::testing::Values("dcmconv +te", "dcmconv +ti", "dcmconv +te -e"));

}  // namespace

namespace {

// Counts by name prefix. The error-code overloads do not throw, so a cache directory that does not
// exist yet counts as zero files.
std::size_t TempFiles() {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(plat::CacheDir() / "tmp", ec), end; !ec && it != end;
       it.increment(ec))
    if (it->path().filename().string().rfind("zor-conv-", 0) == 0) ++n;
  return n;
}

// A missing converter and one that fails leave no temporary file behind.
TEST(DicomImageWriterConverter, MissingOrFailingLeavesNoTemporaryFile) {
  const fs::path dir = fs::temp_directory_path() / ("zor-conv-test-" + std::to_string(::getpid()));
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "h.txt") << kHeader;
  ASSERT_EQ(RunTool("dump2dcm " + (dir / "h.txt").string() + " " + (dir / "h.dhr").string() +
                    " && echo ok"),
            "ok\n");
  {
    // The inner block closes the script before it is made executable and run.
    std::ofstream script(dir / "bin" / "dcmconv");
    script << "#!/bin/sh\nexit 1\n";
  }
  fs::permissions(dir / "bin" / "dcmconv", fs::perms::owner_all);
  // Copied into a string, because the pointer from getenv may become invalid once setenv changes
  // the variable.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  SImageDicomPixels pixels{std::vector<std::uint8_t>(36, 7), 24};
  // The test compares with this starting count instead of zero, so files left by earlier runs do
  // not matter.
  const std::size_t before = TempFiles();
  // The first directory holds the failing script. The second is never created, so no converter can
  // be found there. PATH is replaced, not extended, which is why the header had to be made with
  // dump2dcm beforehand.
  for (const std::string& bin : {(dir / "bin").string(), (dir / "empty").string()}) {
    ::setenv("PATH", bin.c_str(), 1);
    std::wstring error;
    // The result is not checked, only the number of temporary files. PATH is put back straight
    // after the call, before the check.
    WriteImageDicomFile((dir / "h.dhr").wstring(), {}, pixels, false, (dir / "out").wstring(),
                        &error);
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(TempFiles(), before) << bin;
  }
  fs::remove_all(dir);
}

}  // namespace
