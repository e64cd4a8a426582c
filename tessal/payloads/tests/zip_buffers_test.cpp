#include "tessal/payloads/zip_buffers.h"

#include <gtest/gtest.h>

#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "payload_test_util.h"

using namespace payloadtest;

namespace {

std::vector<XOwnedBlock> Blocks(const std::vector<Bytes>& list) {
  std::vector<XOwnedBlock> out;
  for (const Bytes& b : list) out.emplace_back(static_cast<std::uint32_t>(b.size()), b.data());
  return out;
}

// The folders a call left in the temporary folder under this process and thread's prefix.
std::size_t LeftoverTempDirs() {
  const std::string prefix = std::to_string(plat::ProcessId()) + std::to_string(plat::ThreadId());
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(plat::TempDir()))
    if (e.path().filename().string().rfind(prefix, 0) == 0 &&
        e.path().filename().string().find('_') != std::string::npos)
      ++n;
  return n;
}

struct CountingProgress : IZipProgress {
  void SetTotal(int entries) override { total = entries; }
  void Step(int step) override { steps += step; }
  int total = -1, steps = 0;
};

// Replaces every occurrence of a name (same length) in the archive's headers.
void RenameEntry(Bytes& zip, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  for (std::size_t i = 0; i + from.size() <= zip.size(); ++i)
    if (std::equal(from.begin(), from.end(), zip.begin() + static_cast<long>(i)))
      std::copy(to.begin(), to.end(), zip.begin() + static_cast<long>(i));
}

TEST(ZipBuffers, TempDirIsUniqueAndRemovedWithItsFiles) {
  std::wstring first, second;
  {
    XTempDir a, b;
    ASSERT_FALSE(a.Path().empty());
    EXPECT_NE(a.Path(), b.Path());
    EXPECT_TRUE(plat::IsDirectory(a.Path()));
    const std::wstring file = a.Path() + L"\\x.bin";
    ASSERT_EQ(plat::WriteFileBytes(file, "abc"), ERROR_SUCCESS);
    a.Register(file);
    first = a.Path();
    second = b.Path();
  }
  EXPECT_FALSE(plat::PathExists(first));
  EXPECT_FALSE(plat::PathExists(second));
}

TEST(ZipBuffers, PackedBlocksListAndExtractWithUnzip) {
  TempFolder dir;
  const std::vector<Bytes> data = {MakeImage(100, 10, 1, 8, 1), Bytes{1, 2, 3}, Bytes(5000, 7)};
  const std::size_t before = LeftoverTempDirs();
  const XOwnedBlock zip = PackBlocksToZip(Blocks(data));
  ASSERT_FALSE(zip.Empty());
  EXPECT_TRUE(zip.Owned());
  EXPECT_EQ(LeftoverTempDirs(), before) << "the temporary folder is gone";
  WriteFile(dir.File("p.zip"), Bytes(zip.Data(), zip.Data() + zip.Size()));
  ASSERT_EQ(Shell("unzip -Z1 " + Q(dir.File("p.zip")) + " > " + Q(dir.File("list.txt"))), 0);
  const Bytes list = ReadFile(dir.File("list.txt"));
  EXPECT_EQ(std::string(list.begin(), list.end()), "1\n2\n3\n");
  ASSERT_EQ(Shell("unzip -q " + Q(dir.File("p.zip")) + " -d " + Q(dir.File("out"))), 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ReadFile(dir.File("out/" + std::to_string(i + 1))), data[static_cast<std::size_t>(i)]);

  const std::vector<XOwnedBlock> back = UnpackZipFromMemory(zip.Data(), zip.Size());
  ASSERT_EQ(back.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(Bytes(back[i].Data(), back[i].Data() + back[i].Size()), data[i]);
}

TEST(ZipBuffers, AnEmptyBlockGivesNoArchive) {
  EXPECT_TRUE(PackBlocksToZip(Blocks({Bytes{1, 2}, Bytes{}})).Empty());
  EXPECT_TRUE(PackBlocksToZip({}).Empty());
  EXPECT_TRUE(UnpackZipFromMemory(nullptr, 10).empty());
  const Bytes junk(100, 0x33);
  EXPECT_TRUE(UnpackZipFromMemory(junk.data(), 0).empty());
  EXPECT_TRUE(UnpackZipFromMemory(junk.data(), 100).empty());
}

class ZipArchive : public ::testing::Test {
 protected:
  // An archive written by zip: an empty entry, a 10-byte entry and one in a subfolder.
  void SetUp() override {
    fs::create_directories(dir_.Path() / "src" / "sub");
    WriteFile(dir_.File("src/empty"), {});
    WriteFile(dir_.File("src/ten"), Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    big_ = MakeImage(300, 200, 1, 8, 3);
    WriteFile(dir_.File("src/sub/xxbig"), big_);
    ASSERT_EQ(Shell("cd " + Q(dir_.File("src")) + " && zip -q -X " + Q(dir_.File("a.zip")) +
                    " empty ten sub/xxbig"),
              0);
    zip_ = ReadFile(dir_.File("a.zip"));
  }
  TempFolder dir_;
  Bytes big_, zip_;
};

TEST_F(ZipArchive, UnpacksEntriesWithContentFromMemory) {
  const std::vector<XOwnedBlock> blocks = UnpackZipFromMemory(zip_.data(), static_cast<std::uint32_t>(zip_.size()));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].Size(), 10u);
  EXPECT_EQ(Bytes(blocks[1].Data(), blocks[1].Data() + blocks[1].Size()), big_);
}

TEST_F(ZipArchive, DeclaredSizesMustMatchWhatInflates) {
  // Central directory records: signature, then the uncompressed size at offset 24.
  for (std::uint32_t lie : {1000000000u, static_cast<std::uint32_t>(big_.size() + 1),
                            static_cast<std::uint32_t>(big_.size() - 1)}) {
    Bytes zip = zip_;
    for (std::size_t i = 0; i + 46 < zip.size(); ++i)
      if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2 &&
          zip[i + 24] == static_cast<std::uint8_t>(big_.size()) &&
          zip[i + 25] == static_cast<std::uint8_t>(big_.size() >> 8))
        for (int k = 0; k < 4; ++k) zip[i + 24 + k] = static_cast<std::uint8_t>(lie >> (8 * k));
    const std::vector<XOwnedBlock> blocks = UnpackZipFromMemory(zip.data(), static_cast<std::uint32_t>(zip.size()));
    ASSERT_EQ(blocks.size(), 1u) << lie;
    EXPECT_EQ(blocks[0].Size(), 10u);
  }
}

TEST_F(ZipArchive, UnpacksToAFolderWithProgress) {
  CountingProgress progress;
  UnpackZipFileToFolder(dir_.WFile("a.zip"), dir_.WFile("out"), &progress);
  EXPECT_EQ(progress.total, 3);
  EXPECT_EQ(progress.steps, 2);
  EXPECT_EQ(ReadFile(dir_.File("out/ten")).size(), 10u);
  EXPECT_EQ(ReadFile(dir_.File("out/sub/xxbig")), big_);
  EXPECT_FALSE(fs::exists(dir_.File("out/empty")));

  g_bCancelUnzip = true;
  CountingProgress cancelled;
  UnpackZipFileToFolder(dir_.WFile("a.zip"), dir_.WFile("cancelled"), &cancelled);
  g_bCancelUnzip = false;
  EXPECT_EQ(cancelled.steps, 0);
  EXPECT_FALSE(fs::exists(dir_.File("cancelled/ten")));
}

TEST_F(ZipArchive, EntryNamesNeverLeaveTheFolder) {
  fs::create_directories(dir_.Path() / "out");
  struct Case {
    const char* name;  // replaces "sub/xxbig" (9 characters)
    const char* escaped;
  } cases[] = {
      {"../xxbig0", "xxbig0"},
      {"sub/../..", ""},
      {"/tmp/xbig", ""},
      {"..\\xxbig1", "xxbig1"},
      {"C:/xxbig2", ""},
  };
  for (const Case& c : cases) {
    Bytes zip = zip_;
    RenameEntry(zip, "sub/xxbig", c.name);
    WriteFile(dir_.File("evil.zip"), zip);
    CountingProgress progress;
    UnpackZipFileToFolder(dir_.WFile("evil.zip"), dir_.WFile("out"), &progress);
    EXPECT_EQ(progress.steps, 1) << c.name << ": only the plain entry";
    if (*c.escaped) {
      EXPECT_FALSE(fs::exists(dir_.Path() / c.escaped)) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists("/tmp/xbig"));
  // Names with harmless "." parts stay inside.
  Bytes zip = zip_;
  RenameEntry(zip, "sub/xxbig", "./sub/big");
  WriteFile(dir_.File("dot.zip"), zip);
  UnpackZipFileToFolder(dir_.WFile("dot.zip"), dir_.WFile("dot"), nullptr);
  EXPECT_EQ(ReadFile(dir_.File("dot/sub/big")), big_);
}

}  // namespace
