/*
 * Exercises the file, folder, path and machine helpers against real files in a scratch folder that
 * is made before each fixture test and removed after it. Files are filled with a pattern computed
 * from the byte's position, so reads at any offset can be checked without keeping a copy. Two
 * tests change state shared by the whole process, the recorded module path and an environment
 * variable, and put it back at their end. The last two tests need no files.
 */
#include "tessal/base/helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <string>

#include "platform/base/env.h"
#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "tessal/base/tests/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

class HelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tsl_test::MakeScratchDir("tessal-base-");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::wstring W(const fs::path& p) const { return plat::Utf8ToWide(p.string()); }
  // Byte i holds the low 8 bits of i * 7 + 1, so the expected content follows from the offset
  // alone. The stream closes on return, so callers see the full size on disk.
  fs::path MakeFile(const std::string& name, std::size_t size) const {
    const fs::path p = dir_ / name;
    std::ofstream out(p, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7 + 1));
    return p;
  }

  fs::path dir_;
};

TEST_F(HelpersTest, FileSizeAndExistence) {
  const std::wstring file = W(MakeFile("a.bin", 1234));
  EXPECT_EQ(ZorGetFileSize(file.c_str()), 1234u);
  // A missing file answers all bits set, not 0, because 0 is a valid size.
  EXPECT_EQ(ZorGetFileSize((file + L"x").c_str()), ~std::uint64_t{0});
  EXPECT_EQ(ZorGetFileSize(nullptr), ~std::uint64_t{0});
  EXPECT_TRUE(ZorDoesFileExist(file.c_str()));
  EXPECT_FALSE(ZorDoesFileExist(W(dir_).c_str()));  // a directory
  EXPECT_FALSE(ZorDoesFileExist((file + L"x").c_str()));
  EXPECT_FALSE(ZorDoesFileExist(nullptr));
}

TEST_F(HelpersTest, ReadFileHugeInPieces) {
  // 196705 bytes: three full pieces of 65535 and a short one of 100.
  const std::size_t fileSize = 3 * 65535 + 100;
  const std::wstring file = W(MakeFile("big.bin", fileSize));
  std::FILE* f = plat::OpenFile(file, L"rb");
  ASSERT_NE(f, nullptr);
  // The first three counts sit just below, at and just above one piece. Offset 65535 * 3 = 196605
  // leaves 100 bytes, so asking for 70000 returns 100; starting at the end returns 0. Offset 3
  // makes the pieces start away from multiples of 65535.
  const struct {
    std::uint64_t count, offset, expected;
  } cases[] = {
      {65534, 0, 65534},
      {65535, 0, 65535},
      {65536, 0, 65536},
      {fileSize, 0, fileSize},
      {fileSize + 5000, 0, fileSize},  // the end of the file stops it
      {70000, 65535 * 3, 100},
      {10, fileSize, 0},
      {190000, 3, 190000},
  };
  for (const auto& c : cases) {
    // Sized by the requested count, not the expected one, since the reader may fill up to count
    // bytes.
    std::string buffer(static_cast<std::size_t>(c.count), '\0');
    EXPECT_EQ(ZorReadFileHugeEx(f, buffer.data(), c.count, c.offset), c.expected)
        << c.count << "@" << c.offset;
    // The pattern repeats every 256 bytes and 4099 is 16 * 256 + 3, so successive samples fall on
    // different places in it and a shifted piece shows up.
    for (std::uint64_t i = 0; i < c.expected; i += 4099)
      ASSERT_EQ(buffer[i], static_cast<char>((c.offset + i) * 7 + 1)) << i;
  }
  char one = 0;
  EXPECT_EQ(ZorReadFileHugeEx(f, &one, 0, 0), 0u);
  EXPECT_EQ(ZorReadFileHugeEx(nullptr, &one, 1, 0), 0u);
  EXPECT_EQ(std::ftell(f), 0);  // the stream's position is not used
  std::fclose(f);
}

TEST_F(HelpersTest, CreateDirectoryAlongThePath) {
  const std::wstring base = W(dir_);
  std::wstring path = base + L"/a/b";
  EXPECT_TRUE(ZorCreateDirectory(path.c_str()));
  EXPECT_TRUE(fs::is_directory(dir_ / "a"));
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));
  EXPECT_TRUE(ZorCreateDirectory(path.c_str()));  // again
  // Backslashes, a doubled separator and a trailing one must not produce empty folder names.
  EXPECT_TRUE(ZorCreateDirectory((base + L"\\c\\\\d\\").c_str()));
  EXPECT_TRUE(fs::is_directory(dir_ / "c" / "d"));

  // A plain file in the middle of the path cannot hold a folder, so the call must fail.
  MakeFile("file", 1);
  EXPECT_FALSE(ZorCreateDirectory((base + L"/file/x").c_str()));
  EXPECT_FALSE(ZorCreateDirectory(L""));
  EXPECT_FALSE(ZorCreateDirectory(nullptr));
}

// Stops the listing at the first file, which is still counted: the test below expects 1, not 0.
bool StopAtOnce(void*, const wchar_t*, int) {
  return false;
}

// Passed as the callback's context so that Collect can record what it was given without globals.
struct Seen {
  std::list<std::wstring> paths;
  std::list<int> indexes;
};
bool Collect(void* context, const wchar_t* path, int index) {
  auto* s = static_cast<Seen*>(context);
  s->paths.push_back(path);
  s->indexes.push_back(index);
  return true;
}

// "a.DCM" must match "dcm", so the extension is compared without regard to case, and the folder
// "sub.dcm" must not count. The files are made in the order b, a to show that the result is
// sorted. "*" finds the four files, including the one without an extension.
TEST_F(HelpersTest, DirFileList) {
  MakeFile("b.dcm", 1);
  MakeFile("a.DCM", 1);
  MakeFile("c.txt", 1);
  MakeFile("noext", 1);
  fs::create_directory(dir_ / "sub.dcm");

  std::list<std::wstring> files;
  Seen seen;
  const std::wstring folder = W(dir_);
  EXPECT_EQ(ZorGetDirFileList(folder.c_str(), L"dcm", &files, &seen, &Collect), 2);
  const std::list<std::wstring> expected = {folder + L"\\a.DCM", folder + L"\\b.dcm"};
  EXPECT_EQ(files, expected);
  EXPECT_EQ(seen.paths, expected);
  EXPECT_EQ(seen.indexes, (std::list<int>{0, 1}));

  EXPECT_EQ(ZorGetDirFileList(folder.c_str(), L"*", nullptr, nullptr, nullptr), 4);
  EXPECT_EQ(ZorGetDirFileList(folder.c_str(), L"dcm", nullptr, nullptr, &StopAtOnce), 1);
  EXPECT_EQ(ZorGetDirFileList((folder + L"/missing").c_str(), L"dcm", &files, nullptr, nullptr), 0);
  EXPECT_EQ(ZorGetDirFileList(nullptr, L"dcm", nullptr, nullptr, nullptr), 0);
}

TEST_F(HelpersTest, PathHelpers) {
  EXPECT_EQ(TslFullPath(nullptr), L"");
  // The folder x is never made, so ".." has to be resolved in the text, not by looking at the
  // disk.
  EXPECT_EQ(TslFullPath((W(dir_) + L"/x/../y.txt").c_str()), W(dir_ / "y.txt"));
  const std::wstring rel = TslFullPath(L"rel.txt");
  EXPECT_EQ(rel, W(fs::current_path() / "rel.txt"));

  std::wstring drive, folder, name, ext;
  TslSplitPath(L"C:\\data\\img.dcm", drive, folder, name, ext);
  EXPECT_EQ(drive, L"C:");
  EXPECT_EQ(folder, L"\\data\\");
  EXPECT_EQ(name, L"img");
  EXPECT_EQ(ext, L".dcm");
  EXPECT_EQ(TslMakePath(drive, folder, name, ext), L"C:\\data\\img.dcm");
  // The maker adds the missing punctuation: ':' after the drive, '\' after the folder and '.'
  // before the extension.
  EXPECT_EQ(TslMakePath(L"D", L"dir", L"n", L"e"), L"D:dir\\n.e");
}

TEST_F(HelpersTest, AppDirectories) {
  // The recorded module outlives a test, so it is forgotten first, to get the program's folder,
  // and again at the end for later tests.
  TslSetModulePath(nullptr);
  const std::wstring program = W(plat::ProgramDir());
  EXPECT_EQ(TslGetAppDirectory(), program + L"\\");
  TslSetModulePath(L"C:\\engine\\bin\\tessal.dll");
  EXPECT_EQ(TslGetAppDirectory(), L"C:\\engine\\bin\\");
  // The "..\" in the data set path cancels "bin", so the result lies beside it under src and keeps
  // its trailing separator.
  TslSetModulePath((W(dir_) + L"/bin/tessal.so").c_str());
  EXPECT_EQ(TslDataSetDir(), W(dir_ / "src/UnitTesting/TestingData_CompLib/"));
  TslSetModulePath(nullptr);
}

TEST_F(HelpersTest, MainAppDataDirIsCreated) {
  std::string saved;
  const bool had = plat::GetEnv(std::string_view("XDG_DATA_HOME"), saved);
  // Set before expected is computed, because plat::DataDir() must already point into the scratch
  // folder there.
  ASSERT_TRUE(plat::SetEnv(std::string_view("XDG_DATA_HOME"), (dir_ / "data").string()));
  const std::wstring expected = W(plat::DataDir()) + L"\\Plurant.3\\ZOR\\";
  EXPECT_EQ(TslGetMainAppDataDir(), expected);
  EXPECT_TRUE(fs::is_directory(plat::DataDir() / "Plurant.3" / "ZOR"));
  EXPECT_EQ(TslGetMainAppDataDir(), expected);  // exists now

  // A folder that cannot be made falls back to the program's folder, not created.
  MakeFile("blocked", 1);
  // The data home is now a plain file, so no folder can be made below it.
  ASSERT_TRUE(plat::SetEnv(std::string_view("XDG_DATA_HOME"), (dir_ / "blocked").string()));
  EXPECT_EQ(TslGetMainAppDataDir(), W(plat::ProgramDir()) + L"\\Plurant.3\\ZOR\\");

  // A variable that was not set before is removed, since an empty value is not the same as none.
  if (had)
    plat::SetEnv(std::string_view("XDG_DATA_HOME"), saved);
  else
    plat::UnsetEnv(std::string_view("XDG_DATA_HOME"));
}

TEST(Helpers, ProcessorCounts) {
  EXPECT_TRUE(TslIsNewerOSGeneration());
  EXPECT_GE(GetProcessorCount(), 1);
  // 32 is the ceiling because the count looks at the low 32 bits of the mask. The process's mask
  // is a subset of the system's, hence the last comparison.
  EXPECT_LE(GetProcessorCount(), 32);
  EXPECT_GE(GetProcessProcessorCount(), 1);
  EXPECT_LE(GetProcessProcessorCount(), GetProcessorCount());
}

// Worked rows: 3 columns of 12 bits take 2 bytes each, so 6 bytes, aligned to 8, times 2 rows =
// 16. 5 columns of 3 samples take 15, aligned to 16, times 4 = 64. One bit still takes a whole
// byte, and 1024-byte rows need no padding.
TEST(Helpers, UncompressedSize) {
  const struct {
    std::size_t rows, columns, bits, samples;
    bool align;
    std::size_t expected;
  } cases[] = {
      {2, 3, 12, 1, true, 16},  {2, 3, 12, 1, false, 12}, {10, 3, 8, 1, true, 40},
      {10, 3, 8, 1, false, 30}, {4, 5, 8, 3, true, 64},   {4, 5, 8, 3, false, 60},
      {0, 9, 16, 1, true, 0},   {3, 1, 1, 1, false, 3},   {512, 512, 16, 1, true, 524288},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UtilCalcUncompressedSize(c.rows, c.columns, c.bits, c.samples, c.align), c.expected);
    EXPECT_EQ(GetImageByteSize(c.rows, c.columns, c.bits, c.samples, c.align), c.expected);
  }
}

}  // namespace
