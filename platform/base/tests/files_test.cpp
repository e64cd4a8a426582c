/*
 * Runs the file functions against a real folder on disk and pins the Windows status code each
 * failure maps to. The fixture gives every test a fresh folder; its helpers turn a relative name
 * into a backslash path, then write, read back or list through the code under test. Where a test
 * has to set or see mode bits, timestamps or symbolic links, it calls POSIX directly on the native
 * root_ path instead.
 */
#include "platform/base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep parallel runs, and tests within one process, out of each
    // other's folders.
    root_ = plat::TempDir() / ("zor-base-files-" + std::to_string(::getpid()) + "-" + info->name());
    // Leftovers of an aborted run with the same id would show up in the exact listings below.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // A Windows-style path inside the test folder.
  std::wstring P(const std::wstring& rel) const {
    // An empty rel gives the root with a trailing backslash, which the tests use to name the
    // folder itself.
    std::wstring r = plat::FromNativePath(root_.string()) + L"\\" + rel;
    return r;
  }
  void Put(const std::wstring& rel, std::string_view bytes) {
    // A fatal assertion returns only from this helper, so the calling test continues after a
    // failed write.
    ASSERT_EQ(plat::WriteFileBytes(P(rel), bytes), ERROR_SUCCESS);
  }
  std::string Get(const std::wstring& rel) {
    std::string b;
    // Non-fatal because gtest's ASSERT macros can't be used in a function that returns a value.
    EXPECT_EQ(plat::ReadFileBytes(P(rel), b), ERROR_SUCCESS);
    return b;
  }
  std::vector<std::wstring> Names(const std::wstring& rel, const wchar_t* pattern = L"") {
    std::vector<plat::DirEntry> entries;
    EXPECT_EQ(plat::ListDirectory(P(rel), pattern, entries), ERROR_SUCCESS);
    std::vector<std::wstring> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  }

  std::filesystem::path root_;
};

TEST_F(Files, WriteReadAndQuery) {
  // The explicit length of 3 keeps the embedded NUL; built from the bare literal, the string would
  // stop after "x".
  Put(L"a.bin", std::string("x\0y", 3));
  EXPECT_EQ(Get(L"a.bin"), std::string("x\0y", 3));
  std::uint64_t size = 0;
  EXPECT_EQ(plat::GetFileSize(P(L"a.bin"), size), ERROR_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_TRUE(plat::PathExists(P(L"a.bin")));
  EXPECT_FALSE(plat::IsDirectory(P(L"a.bin")));
  EXPECT_TRUE(plat::IsDirectory(P(L"")));
  plat::FileInfo info;
  ASSERT_EQ(plat::GetFileInfo(P(L"a.bin"), info), ERROR_SUCCESS);
  EXPECT_FALSE(info.directory);
  // A zero left in the field would fail here, since a new file must be later than 1970 on the
  // file-time scale.
  EXPECT_GT(info.lastWriteTime, plat::kFileTimeUnixEpoch);
  Put(L"a.bin", "replaced");
  EXPECT_EQ(Get(L"a.bin"), "replaced");
  EXPECT_EQ(Names(L""), (std::vector<std::wstring>{L"a.bin"}));  // nothing left beside it
}

TEST_F(Files, ErrorsAreStatusCodes) {
  std::uint64_t size = 0;
  std::string bytes;
  EXPECT_EQ(plat::GetFileSize(P(L"missing"), size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(plat::ReadFileBytes(P(L"missing"), bytes), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(plat::ReadFileBytes(P(L""), bytes), ERROR_ACCESS_DENIED);
  // An empty path counts as a path not found, while a NUL inside a path makes the name invalid.
  EXPECT_EQ(plat::GetFileSize(L"", size), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(plat::GetFileSize(std::wstring(L"a\0b", 3), size), ERROR_INVALID_NAME);
  EXPECT_FALSE(plat::PathExists(L""));
  EXPECT_EQ(plat::WriteFileBytes(P(L"no\\such\\dir\\f"), "x"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(plat::RemoveFile(P(L"missing")), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(plat::RemoveFile(P(L"")), ERROR_ACCESS_DENIED);
}

TEST_F(Files, Directories) {
  EXPECT_EQ(plat::CreateDirectory(P(L"one")), ERROR_SUCCESS);
  EXPECT_EQ(plat::CreateDirectory(P(L"one")), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(plat::CreateDirectory(P(L"x\\y")), ERROR_PATH_NOT_FOUND);
  // Mixed separators and a trailing one are accepted, and the missing parents a and a\b are made
  // on the way.
  EXPECT_EQ(plat::CreateDirectories(P(L"a\\b/c\\")), ERROR_SUCCESS);
  EXPECT_TRUE(plat::IsDirectory(P(L"a\\b\\c")));
  // Repeating the call on an existing tree succeeds, unlike CreateDirectory above.
  EXPECT_EQ(plat::CreateDirectories(P(L"a\\b\\c")), ERROR_SUCCESS);
  Put(L"file", "f");
  // A regular file as the target itself is "already exists"; as a parent of the target it is "path
  // not found".
  EXPECT_EQ(plat::CreateDirectories(P(L"file")), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(plat::CreateDirectories(P(L"file\\sub")), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(plat::RemoveDirectory(P(L"a\\b")), ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(plat::RemoveDirectory(P(L"file")), ERROR_DIRECTORY);
  EXPECT_EQ(plat::RemoveDirectory(P(L"a\\b\\c")), ERROR_SUCCESS);
  EXPECT_EQ(plat::RemoveDirectory(P(L"a\\b\\c")), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(plat::RemoveFile(P(L"one")), ERROR_ACCESS_DENIED);
}

TEST_F(Files, RenameKeepsOrReplacesTheTarget) {
  Put(L"a", "A");
  Put(L"b", "B");
  EXPECT_EQ(plat::RenameFile(P(L"a"), P(L"b"), false), ERROR_ALREADY_EXISTS);
  // A refused rename must leave both files as they were.
  EXPECT_EQ(Get(L"a"), "A");
  EXPECT_EQ(Get(L"b"), "B");
  EXPECT_EQ(plat::RenameFile(P(L"a"), P(L"b"), true), ERROR_SUCCESS);
  EXPECT_EQ(Get(L"b"), "A");
  EXPECT_FALSE(plat::PathExists(P(L"a")));
  EXPECT_EQ(plat::RenameFile(P(L"b"), P(L"c"), false), ERROR_SUCCESS);
  EXPECT_EQ(plat::RenameFile(P(L"missing"), P(L"d"), false), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(plat::RenameFile(L"", P(L"d"), true), ERROR_PATH_NOT_FOUND);
}

TEST_F(Files, CopyKeepsModeAndTimeAndNeverLeavesHalfFiles) {
  Put(L"src", "content");
  ASSERT_EQ(::chmod((root_ / "src").c_str(), 0640), 0);
  // The first entry is the access time and the second the modification time; only the seconds of
  // the second are compared below.
  const timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "src").c_str(), times, 0), 0);
  Put(L"dst", "old");
  // Copy reports ERROR_FILE_EXISTS for a taken target, where RenameFile reports
  // ERROR_ALREADY_EXISTS.
  EXPECT_EQ(plat::CopyFile(P(L"src"), P(L"dst"), false), ERROR_FILE_EXISTS);
  EXPECT_EQ(Get(L"dst"), "old");
  EXPECT_EQ(plat::CopyFile(P(L"src"), P(L"dst"), true), ERROR_SUCCESS);
  EXPECT_EQ(Get(L"dst"), "content");
  EXPECT_EQ(plat::CopyFile(P(L"src"), P(L"new"), false), ERROR_SUCCESS);
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(plat::CopyFile(P(L"missing"), P(L"x"), true), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(plat::CopyFile(P(L"src"), P(L"no\\dir\\x"), true), ERROR_PATH_NOT_FOUND);
  ASSERT_EQ(plat::CreateDirectory(P(L"d")), ERROR_SUCCESS);
  EXPECT_EQ(plat::CopyFile(P(L"d"), P(L"x"), true), ERROR_ACCESS_DENIED);
  // The list is exact: "x" is absent, so the failed copies left neither a target nor a temporary
  // file behind.
  EXPECT_EQ(Names(L""), (std::vector<std::wstring>{L"d", L"dst", L"new", L"src"}));
}

TEST_F(Files, ListWithPatterns) {
  for (const wchar_t* n : {L"b.LOG", L"a.log", L"C.txt", L"README", L"x.log.old"}) Put(n, "1234");
  ASSERT_EQ(plat::CreateDirectory(P(L"sub.log")), ERROR_SUCCESS);
  // The order ignores case. Plain code-point order would put C.txt and README ahead of a.log.
  EXPECT_EQ(Names(L""), (std::vector<std::wstring>{L"a.log", L"b.LOG", L"C.txt", L"README",
                                                   L"sub.log", L"x.log.old"}));
  // A pattern has to cover the whole name, which drops x.log.old, and it applies to folders too,
  // which keeps sub.log.
  EXPECT_EQ(Names(L"", L"*.log"), (std::vector<std::wstring>{L"a.log", L"b.LOG", L"sub.log"}));
  EXPECT_EQ(Names(L"", L"*.*").size(), 6u);
  EXPECT_EQ(Names(L"", L"?.txt"), (std::vector<std::wstring>{L"C.txt"}));
  // No match is a success with an empty list, not an error.
  EXPECT_EQ(Names(L"", L"nothing*"), std::vector<std::wstring>{});
  std::vector<plat::DirEntry> entries;
  ASSERT_EQ(plat::ListDirectory(P(L""), L"s*", entries), ERROR_SUCCESS);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].info.directory);
  ASSERT_EQ(plat::ListDirectory(P(L""), L"a.log", entries), ERROR_SUCCESS);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].info.size, 4u);
  EXPECT_EQ(plat::ListDirectory(P(L"missing"), L"", entries), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(plat::ListDirectory(P(L"a.log"), L"", entries), ERROR_DIRECTORY);
  // The list held one entry before the two failed calls, so failure has to clear it.
  EXPECT_TRUE(entries.empty());
}

// A trailing ".*" also matches a name with no dot, which is how "*.*" takes README. "?" needs
// exactly one character, so "a?c" refuses "ac". Case is ignored beyond ASCII as well, as the last
// row shows with an accented capital.
TEST(FilePatterns, MatchTable) {
  struct Case {
    const wchar_t *pattern, *name;
    bool match;
  } cases[] = {
      {L"*", L"anything", true},
      {L"*.*", L"README", true},
      {L"*.*", L"a.b", true},
      {L"*.log", L"A.LOG", true},
      {L"*.log", L"a.log.old", false},
      {L"a?c", L"abc", true},
      {L"a?c", L"ac", false},
      {L"a*b*c", L"axxbyyc", true},
      {L"a*b*c", L"axxbyy", false},
      {L"zor2_debug.*", L"zor2_debug", true},
      {L"zor2_debug.*", L"zor2_debug.old", true},
      {L"", L"", true},
      {L"", L"a", false},
      {L"**", L"", true},
      {L"\x00C9*", L"\x00E9t\x00E9", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::MatchPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(Files, WriteKeepsModeAndFollowsLinks) {
  Put(L"target", "one");
  ASSERT_EQ(::chmod((root_ / "target").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("target", (root_ / "link").c_str()), 0);
  // Writing through the link must change the file it points to. Renaming a temporary file over
  // "link" would turn the link into a plain file, which the lstat check below would catch.
  Put(L"link", "two");
  EXPECT_EQ(Get(L"target"), "two");
  struct stat st {};
  ASSERT_EQ(::lstat((root_ / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat((root_ / "target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Files, OpenStreams) {
  DWORD err = 99;
  std::FILE* f = plat::OpenFile(P(L"s.txt"), L"wt", &err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(err, ERROR_SUCCESS);
  // Close-on-exec keeps the descriptor from leaking into programs the process starts.
  EXPECT_NE(::fcntl(::fileno(f), F_GETFD) & FD_CLOEXEC, 0);
  std::fputs("line\n", f);
  std::fclose(f);
  EXPECT_EQ(Get(L"s.txt"), "line\n");
  // The mode may carry a ccs= suffix after the comma without making the open fail.
  f = plat::OpenFile(P(L"s.txt"), L"r, ccs=UTF-8", &err);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The "x" flag demands a new file, so an existing one is an error rather than being truncated.
  EXPECT_EQ(plat::OpenFile(P(L"s.txt"), L"wx", &err), nullptr);
  EXPECT_EQ(err, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(plat::OpenFile(P(L"missing"), L"rb", &err), nullptr);
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(plat::OpenFile(P(L""), L"r", &err), nullptr);
  EXPECT_EQ(err, ERROR_ACCESS_DENIED);
  EXPECT_EQ(plat::OpenFile(P(L"s.txt"), L"q", &err), nullptr);
  EXPECT_EQ(err, ERROR_INVALID_PARAMETER);
  // The error pointer is optional, even when the open fails.
  EXPECT_EQ(plat::OpenFile(P(L"s.txt"), L"", nullptr), nullptr);
}

TEST_F(Files, DiskSpaceOfTheTestFolder) {
  std::uint64_t avail = 0, total = 0;
  ASSERT_EQ(plat::DiskSpace(P(L""), avail, total), ERROR_SUCCESS);
  EXPECT_GT(total, 0u);
  EXPECT_LE(avail, total);
  EXPECT_EQ(plat::DiskSpace(P(L"missing"), avail, total), ERROR_FILE_NOT_FOUND);
}

}  // namespace
