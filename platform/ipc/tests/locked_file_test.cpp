/*
 * Checks that an open LockedFile keeps every other opener and RemoveUnlockedFile away from its
 * file, within this process and across processes. Each test works in its own temporary folder. The
 * hold is observed from outside with the flock tool, and a Python child plays the foreign holder,
 * so the tests also show that the hold is an ordinary flock lock. The remaining tests cover 64-bit
 * sizes, bad paths and symbolic links.
 */
#include "platform/ipc/locked_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/ipc/mapping.h"
#include "platform/ipc/process.h"

namespace fs = std::filesystem;
using plat::LockedFile;

namespace {

class IpcLockedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder is emptied before use as well, since an earlier process with the same id may have
    // left one behind.
    dir_ = plat::TempDir() / ("zor-lock-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::wstring Path(const char* name) const { return (dir_ / name).wstring(); }

  // Exit code of `flock -n <path> true`: 0 when the lock was free, 1 when it was held.
  static DWORD FlockProbe(const std::wstring& path) {
    // -n makes flock give up at once instead of waiting. The values 0xFFFF and 0xFFFE lie above
    // any exit code (0 to 255), so a failed start or a hang cannot pass for a lock result.
    plat::Process p;
    plat::ProcessStart s;
    s.program = "flock";
    s.args = {L"-n", path, L"true"};
    if (p.Start(s) != ERROR_SUCCESS) return 0xFFFF;
    if (p.Wait(30000) != WAIT_OBJECT_0) return 0xFFFE;
    DWORD code = 0;
    p.GetExitCode(&code);
    return code;
  }

  fs::path dir_;
};

TEST_F(IpcLockedFile, OneHolderAtATimeInThisProcess) {
  const std::wstring path = Path("a.bin");
  LockedFile first;
  ASSERT_EQ(first.Open(path), ERROR_SUCCESS);
  EXPECT_TRUE(first.IsOpen());
  // A second Open on the same object is refused and leaves the first hold in place, as the write
  // below relies on.
  EXPECT_EQ(first.Open(path), ERROR_INVALID_STATE);
  ASSERT_EQ(::write(first.fd(), "xyz", 3), 3);

  LockedFile second;
  EXPECT_EQ(second.Open(path), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(plat::RemoveUnlockedFile(path), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(fs::exists(dir_ / "a.bin"));

  first.Close();
  ASSERT_EQ(second.Open(path), ERROR_SUCCESS);  // open-always keeps the contents
  std::uint64_t size = 0;
  ASSERT_EQ(second.GetSize(&size), ERROR_SUCCESS);
  EXPECT_EQ(size, 3u);
}

TEST_F(IpcLockedFile, OtherProcessesSeeTheHold) {
  const std::wstring path = Path("b.bin");
  {
    LockedFile f;
    ASSERT_EQ(f.Open(path), ERROR_SUCCESS);
    EXPECT_EQ(FlockProbe(path), 1u);
  }
  EXPECT_EQ(FlockProbe(path), 0u);

  // A holder in another process keeps this process out and the file on disk.
  plat::Process holder;
  plat::ProcessStart s;
  s.program = "python3";
  s.args = {L"-c",
            L"import fcntl, sys, time\n"
            L"f = open(sys.argv[1], 'a')\n"
            L"fcntl.flock(f, fcntl.LOCK_EX)\n"
            L"time.sleep(60)\n",
            path};
  ASSERT_EQ(holder.Start(s), ERROR_SUCCESS);
  DWORD r = ERROR_SUCCESS;
  // Python needs time to start, so this polls until its lock shows. A pass that gets the lock
  // itself closes it at once, and the holder's blocking LOCK_EX then takes it. The unsigned
  // difference survives a wrap of the counter: from 0xFFFFFFF0 to 0x10 is 32.
  for (std::uint32_t start = plat::TickCount(); plat::TickCount() - start < 20000;) {
    LockedFile f;
    r = f.Open(path);
    if (r == ERROR_SHARING_VIOLATION) break;
    f.Close();
    plat::Sleep(5);
  }
  EXPECT_EQ(r, ERROR_SHARING_VIOLATION);
  EXPECT_EQ(plat::RemoveUnlockedFile(path), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(fs::exists(dir_ / "b.bin"));
  holder.Terminate(0);
  EXPECT_EQ(plat::RemoveUnlockedFile(path), ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(dir_ / "b.bin"));
}

TEST_F(IpcLockedFile, MappingsKeepTheFileHeld) {
  const std::wstring path = Path("c.bin");
  plat::FileMapping mapping;
  {
    LockedFile f;
    ASSERT_EQ(f.Open(path), ERROR_SUCCESS);
    // The mapping keeps its own copy of the descriptor. A flock lock belongs to the open file
    // description that copies share, so it lasts until the mapping closes too.
    ASSERT_EQ(mapping.CreateForFile(f.fd(), 65536, plat::PageAccess::ReadWrite), ERROR_SUCCESS);
  }
  EXPECT_EQ(plat::RemoveUnlockedFile(path), ERROR_SHARING_VIOLATION);
  mapping.Close();
  EXPECT_EQ(plat::RemoveUnlockedFile(path), ERROR_SUCCESS);
}

TEST_F(IpcLockedFile, SizesPastFourGiBAreSparse) {
  LockedFile f;
  EXPECT_EQ(f.SetSize(10), ERROR_INVALID_HANDLE);
  ASSERT_EQ(f.Open(Path("d.bin")), ERROR_SUCCESS);
  // This is 5368721465; cut to 32 bits it would be 1073754169, so a truncated size cannot pass.
  const std::uint64_t big = (5ull << 30) + 12345;
  ASSERT_EQ(f.SetSize(big), ERROR_SUCCESS);
  std::uint64_t size = 0;
  ASSERT_EQ(f.GetSize(&size), ERROR_SUCCESS);
  EXPECT_EQ(size, big);
  EXPECT_EQ(fs::file_size(dir_ / "d.bin"), big);
  EXPECT_EQ(f.GetSize(nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(IpcLockedFile, BadPathsAndRemoval) {
  LockedFile f;
  EXPECT_EQ(f.Open(L""), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(f.Open(dir_.wstring()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(f.Open(Path("missing/x.bin")), ERROR_PATH_NOT_FOUND);
  // The explicit length keeps the embedded zero, which would otherwise end the string at "a".
  EXPECT_EQ(f.Open(std::wstring(L"a\0b", 3)), ERROR_INVALID_NAME);
  EXPECT_FALSE(f.IsOpen());

  EXPECT_EQ(plat::RemoveUnlockedFile(Path("none.bin")), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(plat::RemoveUnlockedFile(dir_.wstring()), ERROR_ACCESS_DENIED);
  std::ofstream(dir_ / "target.bin") << "keep";
  fs::create_symlink(dir_ / "target.bin", dir_ / "link.bin");
  // The link itself is removed, not the file it points to.
  EXPECT_EQ(plat::RemoveUnlockedFile(Path("link.bin")), ERROR_SUCCESS);
  EXPECT_FALSE(fs::is_symlink(dir_ / "link.bin"));
  EXPECT_TRUE(fs::exists(dir_ / "target.bin"));
}

}  // namespace
