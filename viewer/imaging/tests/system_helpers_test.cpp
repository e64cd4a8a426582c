// Date texts, whole-file reads, path parts and folder deletion.
#include <gtest/gtest.h>

#include <filesystem>
#include <bit>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/base/folders.h"
#include "platform/base/paths.h"
#include "platform/base/sysinfo.h"
#include "viewer/imaging/system_helpers.h"

namespace fs = std::filesystem;

namespace {

// Runs the system helpers against real files, folders and the process's own processor mask, and
// checks both their results and what they leave on disk. Tests that touch files first build a
// Scratch, which gives them an empty folder and deletes it at the end, so objects that hold
// something in that folder must be declared after it. The deletion tests work on one tree step by
// step, each call depending on what the one before left. The processor test changes state of the
// whole process and therefore puts it back.
TEST(SystemHelpersTest, DateAndTimeTexts) {
  struct Case {
    const wchar_t* text;
    bool time;  // ParseTimeString, else ParseDateString
    DateStatus status;
    double value;
  };
  // Dates count days from 12/30/1899, so 1/5/2021 is 44201. Times are fractions of a day: 10:30 is
  // 10.5 / 24 = 0.4375.
  const Case cases[] = {
      {L" \t1/5/2021 10:00:00 AM", false, DateStatus::valid, 44201.0},  // the time is cut off
      {L"2021-01-05\tx", false, DateStatus::valid, 44201.0},
      {L"12/30/1899", false, DateStatus::invalid, 0.0},  // the date 0
      {L"not a date", false, DateStatus::invalid, 0.0},
      {L"", false, DateStatus::invalid, 0.0},
      {L"10:30:00", true, DateStatus::valid, 0.4375},
      {L"10:30:00.75 PM", true, DateStatus::valid, 0.4375},  // only the first 8 characters
      {L"1/5/2021 06:00", true, DateStatus::valid, 0.0},     // "1/5/2021": a date, no time
      {L"xx:yy", true, DateStatus::invalid, 0.0},
  };
  for (const Case& c : cases) {
    const DateValue v = c.time ? ParseTimeString(c.text) : ParseDateString(c.text);
    EXPECT_EQ(v.status, c.status) << c.text;
    // The value column of an invalid case is only a filler and is not compared.
    if (c.status == DateStatus::valid) {
      EXPECT_NEAR(v.date, c.value, 1e-9) << c.text;
    }
  }
  EXPECT_EQ(ParseDateString(nullptr).status, DateStatus::invalid);
}

// An empty folder for one test. The process id keeps parallel runs apart, the test name keeps the
// tests of one run apart.
struct Scratch {
  Scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = plat::TempDir() /
           ("zor_syshelp_" + std::to_string(plat::ProcessId()) + "_" + info->name());
    // A run that ended early may have left a folder of the same name, and its files would upset
    // the checks.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Scratch() {
    // The overload with an error code does not throw; an exception leaving a destructor would end
    // the program.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  // An empty name gives the folder itself, with a separator at its end.
  std::wstring Wide(const std::string& name) const {
    return plat::FromNativePath((path / name).string());
  }
  fs::path path;
};

TEST(SystemHelpersTest, WholeFileReads) {
  const Scratch dir;
  {
    // The inner block closes the stream, so the bytes are on disk before the reads start.
    std::ofstream out(dir.path / "data.bin", std::ios::binary);
    // The literal is in two parts because a hex escape takes every hex digit that follows: in one
    // piece, "abc" would join \xff. The length is given because the first byte is zero.
    out.write("\x00\x01\xff" "abc", 6);
  }
  // Old contents show that a read replaces the vector instead of appending; the failed read below
  // must empty it as well.
  std::vector<std::uint8_t> bytes{9, 9};
  ASSERT_TRUE(ReadFileToVector(dir.Wide("data.bin").c_str(), bytes));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 1, 0xff, 'a', 'b', 'c'}));
  EXPECT_FALSE(ReadFileToVector(dir.Wide("missing.bin").c_str(), bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(ReadFileToVector(nullptr, bytes));

  std::uint8_t* buffer = nullptr;
  std::size_t size = 0;
  ASSERT_TRUE(ReadFileToBuffer(dir.Wide("data.bin").c_str(), &buffer, &size));
  ASSERT_EQ(size, 6u);
  EXPECT_EQ(buffer[2], 0xff);
  // The buffer belongs to the caller and is released with delete[].
  delete[] buffer;
  EXPECT_FALSE(ReadFileToBuffer(dir.Wide("data.bin").c_str(), nullptr, &size));
  EXPECT_FALSE(ReadFileToBuffer(nullptr, &buffer, &size));
}

TEST(SystemHelpersTest, PathPartsBothWays) {
  std::wstring drive, folder, name, extension;
  SplitPath(L"c:\\data\\images\\frame.dcm", &drive, &folder, &name, &extension);
  EXPECT_EQ(drive, L"c:");
  EXPECT_EQ(folder, L"\\data\\images\\");
  EXPECT_EQ(name, L"frame");
  EXPECT_EQ(extension, L".dcm");
  // The folder keeps its separators and the extension its dot, so joining the four parts gives the
  // same text back.
  EXPECT_EQ(MakePath(drive, folder, name, extension), L"c:\\data\\images\\frame.dcm");
  // MakePath adds the separator and the dot where the parts lack them.
  EXPECT_EQ(MakePath(L"", L"a", L"b", L"txt"), L"a\\b.txt");
  // Parts that are not wanted may be null. With no separator and no dot, the whole text is the
  // name.
  SplitPath(L"only", nullptr, nullptr, &name, nullptr);
  EXPECT_EQ(name, L"only");
}

TEST(SystemHelpersTest, FolderTreesAreCreatedAndDeleted) {
  const Scratch dir;
  const std::wstring tree = dir.Wide("a/b/c");
  ASSERT_TRUE(CreateDirectoryTree(tree));
  EXPECT_TRUE(CreateDirectoryTree(tree)) << "all folders there already";
  EXPECT_TRUE(ZorDoesDirExist(tree));
  std::ofstream(dir.path / "a" / "one.txt") << "1";
  std::ofstream(dir.path / "a" / "b" / "c" / "two.txt") << "2";
  EXPECT_TRUE(ZorDoesFileExist(dir.Wide("a/one.txt")));
  EXPECT_FALSE(ZorDoesFileExist(dir.Wide("a/b")));

  // Not recursive: the files go, the sub-folder stays, so the folder cannot be removed.
  EXPECT_FALSE(DeleteFolderFiles(dir.Wide("a"), false, true, true));
  EXPECT_FALSE(fs::exists(dir.path / "a" / "one.txt"));
  EXPECT_TRUE(fs::exists(dir.path / "a" / "b" / "c" / "two.txt"));
  // The flags after the folder are: include sub-folders, remove the folder itself, go on after a
  // failure. Here no file is left at the top level and no removal is asked, so having nothing to
  // do counts as success.
  EXPECT_TRUE(DeleteFolderFiles(dir.Wide("a"), false, false, false));
  EXPECT_TRUE(DeleteFolderFiles(dir.Wide("a"), true, true, false));
  EXPECT_FALSE(fs::exists(dir.path / "a"));
}

// A file no one may delete, root included (the immutable attribute), while the guard lives.
struct SUndeletable {
  explicit SUndeletable(const fs::path& file) : path(file) {
    std::ofstream(path) << "locked";
    // made is true only if chattr succeeded, which takes sufficient rights and a file system that
    // knows the attribute.
    made = std::system(("chattr +i '" + path.string() + "' 2>/dev/null").c_str()) == 0;
  }
  ~SUndeletable() {
    // The attribute has to go before the folder can be deleted.
    if (made) std::system(("chattr -i '" + path.string() + "' 2>/dev/null").c_str());
  }
  fs::path path;
  bool made = false;
};

TEST(SystemHelpersTest, AFileThatCannotBeDeletedEndsOrIsPassed) {
  const Scratch dir;
  std::ofstream(dir.path / "one.txt") << "1";
  std::ofstream(dir.path / "two.txt") << "2";
  // Declared after dir, hence destroyed first: the file is unlocked by the time Scratch removes
  // the folder.
  const SUndeletable locked(dir.path / "locked.txt");
  if (!locked.made) GTEST_SKIP() << "no immutable attribute here (chattr)";
  // Going on after the failure: the others go; the folder stays, so its removal fails.
  EXPECT_FALSE(DeleteFolderFiles(dir.Wide(""), false, true, true));
  EXPECT_FALSE(fs::exists(dir.path / "one.txt"));
  EXPECT_FALSE(fs::exists(dir.path / "two.txt"));
  EXPECT_TRUE(fs::exists(locked.path));
  // With going on, a file that stays does not by itself make the result false.
  EXPECT_TRUE(DeleteFolderFiles(dir.Wide(""), false, false, true)) << "no removal asked";
  // Without going on, the first failure ends it.
  EXPECT_FALSE(DeleteFolderFiles(dir.Wide(""), false, false, false));
  EXPECT_TRUE(fs::exists(locked.path));
}

}  // namespace

namespace {

TEST(SystemHelpersTest, ProcessorUsage) {
  const std::uint64_t before = plat::AffinityMask();
  const int kept = GetKeptProcessorCount();
  ASSERT_GT(kept, 0);
  TslSetProcessorUsage(0);  // all: nothing changes
  EXPECT_EQ(plat::AffinityMask(), before);
  // More processors than there are leaves the mask as it is.
  TslSetProcessorUsage(kept + 5);
  EXPECT_EQ(plat::AffinityMask(), before);
  if (kept < 2) GTEST_SKIP() << "one processor only";
  std::uint64_t seen = 0;
  // The call comes from a second thread so that the checks after the join can tell a change to the
  // whole process from a change to the calling thread.
  std::thread worker([&] {
    TslSetProcessorUsage(1);
    seen = plat::AffinityMask();
  });
  worker.join();
  EXPECT_EQ(std::popcount(seen), 1);
  EXPECT_EQ(std::popcount(plat::AffinityMask()), 1) << "every thread of the process";
  // The mask is unchanged by the and only if it has no bit outside the earlier mask.
  EXPECT_EQ(plat::AffinityMask() & before, plat::AffinityMask()) << "one of those it had";
  // Later tests in this process would otherwise stay on one processor.
  TslSetProcessorUsage(0);
  EXPECT_EQ(plat::AffinityMask(), before);
}

}  // namespace

namespace {

TEST(SystemHelpersTest, TextAndFolderHelpers) {
  const wchar_t* text = L"Hot IRON table";
  // The result points into the searched text: "IRON" starts after the 4 characters of "Hot ".
  EXPECT_EQ(FindNoCase(text, L"iron"), text + 4);
  EXPECT_EQ(FindNoCase(text, L""), text);
  EXPECT_EQ(FindNoCase(text, L"copper"), nullptr);
  // Matches up to the end of the text and then needs one character more, so the search has to stop
  // at the terminator.
  EXPECT_EQ(FindNoCase(text, L"table!"), nullptr);
  EXPECT_EQ(FindNoCase(nullptr, L"x"), nullptr);
  EXPECT_DOUBLE_EQ(DegreesToRadians(180), 3.14159265358979323846);
  EXPECT_DOUBLE_EQ(DegreesToRadians(-90), -3.14159265358979323846 / 2);
  // The program's name without folder or extension; renaming the test program means changing this
  // text.
  EXPECT_EQ(GetModuleFileNameOnly(), L"viewer_imaging_tests");
  const std::wstring local = GetLocalAppDataDir();
  EXPECT_FALSE(local.empty());
  EXPECT_FALSE(IsKnownMfcWindow(nullptr));
}

}  // namespace
