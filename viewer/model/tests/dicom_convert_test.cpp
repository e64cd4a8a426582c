// The DICOM converter against DCMTK: objects made with dump2dcm, converted through dcmconv,
// checked with dcmftest.
#include "viewer/model/dicom_convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "tessal/base/tests/scratch_dir.h"
#include "viewer/foundation/app_state.h"

namespace fs = std::filesystem;

namespace {

// Returns -1 both when the program can't start and when it has not ended after 60000 ms, so
// callers comparing with 0 see either as a failure. The exit code starts at 1 so that an
// unanswered GetExitCode can't pass for success.
int RunTool(const char* program, std::vector<std::wstring> args) {
  plat::ProcessStart start;
  start.program = program;
  start.args = std::move(args);
  plat::Process p;
  if (p.Start(start) != ERROR_SUCCESS || p.Wait(60000) != WAIT_OBJECT_0) return -1;
  DWORD code = 1;
  p.GetExitCode(&code);
  return static_cast<int>(code);
}

// A file that can't be opened gives an empty vector rather than an error, so the caller has to
// check for emptiness.
std::vector<std::uint8_t> Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before a tool is started on it.
void Write(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The converter's temporary files of this test's thread: their names begin with the process
// and thread ids, so other test processes sharing the folder are not counted.
std::size_t PrivateFiles() {
  const std::string mine = std::to_string(plat::ProcessId()) + std::to_string(static_cast<int>(plat::ThreadId()));
  std::size_t n = 0;
  std::error_code ec;
  // With the error code overload a missing folder gives an empty range instead of an exception,
  // and the count is 0.
  for (const auto& e : fs::directory_iterator(plat::RuntimeDir() / "dicomconv", ec))
    n += e.path().filename().string().rfind(mine, 0) == 0;
  return n;
}

class DicomConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    SilentMode = true;
    std::ofstream(dir.File("dump.txt"))
        << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n"
           "(0008,0018) UI [1.2.826.0.1.3680043.2.1143.77.1]\n"
           "(0010,0010) PN [Doe^Jane]\n(0020,000d) UI [1.2.826.0.1.3680043.2.1143.77]\n";
    ASSERT_EQ(RunTool("dump2dcm", {plat::Utf8ToWide(dir.File("dump.txt")),
                                   plat::Utf8ToWide(dir.File("file.dcm"))}),
              0);
    // -F leaves out the preamble and meta group and +ti writes implicit little endian, so
    // dataset.bin starts straight with its first element and has no DICM mark to be recognised by.
    ASSERT_EQ(RunTool("dump2dcm", {L"-F", L"+ti", plat::Utf8ToWide(dir.File("dump.txt")),
                                   plat::Utf8ToWide(dir.File("dataset.bin"))}),
              0);
  }
  tsl_test::ScratchFolder dir{"zor-model-dcmconv-"};
};

TEST_F(DicomConvert, DatasetAndPart10BuffersBecomePart10Files) {
  ASSERT_FALSE(DicomConverterProgram().empty());
  const std::size_t before = PrivateFiles();
  for (const char* name : {"dataset.bin", "file.dcm"}) {
    std::vector<std::uint8_t> bytes = Bytes(dir.Path() / name);
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(DicomConvertBuffer(bytes, L"+te +F")) << name;
    const fs::path out = dir.Path() / (std::string(name) + ".out");
    Write(out, bytes);
    EXPECT_EQ(RunTool("dcmftest", {out.wstring()}), 0) << name;
    // The next check reads up to offset 132 (a 128-byte preamble and the four letters), so a
    // shorter buffer must end the test here.
    ASSERT_GE(bytes.size(), 132u);
    EXPECT_EQ(std::string(bytes.begin() + 128, bytes.begin() + 132), "DICM");
  }
  EXPECT_EQ(PrivateFiles(), before);  // both temporary files go

  // A file converted in place.
  std::uint32_t length = 0;
  // The source and the result are the same path, so the length reported must be that of the
  // rewritten file, not of the data set it replaced.
  ASSERT_TRUE(DicomConvertFile(dir.Path() / "dataset.bin", length, L"+te +F"));
  EXPECT_EQ(length, fs::file_size(dir.Path() / "dataset.bin"));
  EXPECT_EQ(RunTool("dcmftest", {(dir.Path() / "dataset.bin").wstring()}), 0);
}

TEST_F(DicomConvert, AFailedConversionKeepsTheCallersBytes) {
  std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
  const std::vector<std::uint8_t> kept = bytes;
  const std::size_t before = PrivateFiles();
  EXPECT_FALSE(DicomConvertBuffer(bytes, L"+te +F"));
  EXPECT_EQ(bytes, kept);
  EXPECT_EQ(PrivateFiles(), before);
  std::vector<std::uint8_t> none;
  EXPECT_FALSE(DicomConvertBuffer(none, L""));
  // A start value other than 0 shows that the failing call itself resets the length.
  std::uint32_t length = 7;
  EXPECT_FALSE(DicomConvertFile(dir.Path() / "missing.dcm", length, L""));
  EXPECT_EQ(length, 0u);
}

}  // namespace
