/*
 * Exercises FileMapping and MappedView over files, anonymous memory and named sections. A mapping
 * is created or opened first, views are then mapped from it, and data written through one view is
 * checked through another view, through the file or in a child process. The tests also pin down
 * the error codes for bad offsets, sizes and access, and two lifetimes that differ: a view stays
 * usable after its mapping closes, while a section's name goes with its last handle.
 */
#include "platform/ipc/mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>

#include "child.h"
#include "platform/base/folders.h"
#include "platform/ipc/named_file.h"

namespace fs = std::filesystem;
using plat::FileMapping;
using plat::MappedView;
using plat::PageAccess;
using plat::ViewAccess;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kUnit = plat::kAllocationGranularity;

class IpcMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name together give each test its own folder, even when several runs
    // share the temporary folder.
    dir_ = plat::TempDir() / ("zor-ipc-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(IpcMapping, ViewBeyondFourGiBInSparseFile) {
  const fs::path file = dir_ / "big.bin";
  const std::uint64_t size = 5 * kGiB;
  // Past 4 GiB on purpose: the low 32 bits of this offset are just 3 * kUnit, so a truncated
  // offset would put the data near the start of the file and the read below would miss it.
  const std::uint64_t offset = 4 * kGiB + 3 * kUnit;
  {
    FileMapping m;
    ASSERT_EQ(m.CreateForFile(file, size, PageAccess::ReadWrite), ERROR_SUCCESS);
    EXPECT_EQ(m.Size(), size);
    MappedView v;
    ASSERT_EQ(v.Map(m, ViewAccess::ReadWrite, offset, kUnit), ERROR_SUCCESS);
    auto* p = static_cast<unsigned char*>(v.Data());
    for (std::size_t i = 0; i < kUnit; ++i) p[i] = ipctest::Pattern(i);
    EXPECT_EQ(v.Flush(), ERROR_SUCCESS);
    // A flush range inside the view need not start on a page boundary.
    EXPECT_EQ(v.Flush(100, 10), ERROR_SUCCESS);
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
  // st_blocks counts units of 512 bytes. Only one allocation unit was written, so the disk use
  // must stay far below the 5 GiB length; 64 MiB leaves room for what the file system adds.
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 64ull << 20) << "file not sparse";

  // The bytes reached the file at that 64-bit offset.
  int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<unsigned char> back(kUnit);
  ASSERT_EQ(::pread(fd, back.data(), back.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(back.size()));
  ::close(fd);
  for (std::size_t i = 0; i < kUnit; ++i) ASSERT_EQ(back[i], ipctest::Pattern(i)) << i;

  // A read-only mapping of the whole file sees them too; the rest reads as zeros.
  FileMapping ro;
  // Size 0 takes the file's present length.
  ASSERT_EQ(ro.CreateForFile(file, 0, PageAccess::ReadOnly), ERROR_SUCCESS);
  EXPECT_EQ(ro.Size(), size);
  MappedView v;
  // The view starts one unit before the written data, so its first half was never written and its
  // second half must equal what pread returned.
  ASSERT_EQ(v.Map(ro, ViewAccess::Read, offset - kUnit, 2 * kUnit), ERROR_SUCCESS);
  auto* p = static_cast<const unsigned char*>(v.Data());
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(std::memcmp(p + kUnit, back.data(), kUnit), 0);
}

// Only whole multiples of kUnit are accepted. The refused cases include one byte either side of a
// multiple, half a unit, and 4096, a common page size that mmap itself might take. The case at 4
// GiB + 4096 shows that the check covers offsets above 32 bits.
TEST_F(IpcMapping, OffsetsMustBeMultiplesOfTheGranularity) {
  FileMapping m;
  ASSERT_EQ(m.CreateAnonymous(6 * kGiB), ERROR_SUCCESS);
  struct Case {
    std::uint64_t offset;
    DWORD result;
  } cases[] = {
      {0, ERROR_SUCCESS},
      {kUnit, ERROR_SUCCESS},
      {5 * kGiB, ERROR_SUCCESS},
      {1, ERROR_MAPPED_ALIGNMENT},
      {4096, ERROR_MAPPED_ALIGNMENT},
      {kUnit / 2, ERROR_MAPPED_ALIGNMENT},
      {kUnit - 1, ERROR_MAPPED_ALIGNMENT},
      {kUnit + 1, ERROR_MAPPED_ALIGNMENT},
      {4 * kGiB + 4096, ERROR_MAPPED_ALIGNMENT},
  };
  EXPECT_EQ(ERROR_MAPPED_ALIGNMENT, 1132u);
  for (const auto& c : cases) {
    MappedView v;
    EXPECT_EQ(v.Map(m, ViewAccess::ReadWrite, c.offset, 4096), c.result) << c.offset;
    // A refused Map must leave no address behind, so Data is non-null exactly when Map succeeded.
    EXPECT_EQ(v.Data() != nullptr, c.result == ERROR_SUCCESS) << c.offset;
  }
}

TEST_F(IpcMapping, RefusedMappingsAndViews) {
  FileMapping rw;
  ASSERT_EQ(rw.CreateAnonymous(4 * kUnit), ERROR_SUCCESS);
  MappedView v;
  // The section has four units. An offset equal to its size leaves no byte to map, and 3 * kUnit
  // plus kUnit + 1 bytes ends one byte too far; both are refused, not shortened.
  EXPECT_EQ(v.Map(rw, ViewAccess::Read, 4 * kUnit), ERROR_ACCESS_DENIED);  // at the end
  EXPECT_EQ(v.Map(rw, ViewAccess::Read, 3 * kUnit, kUnit + 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(v.Map(rw, ViewAccess::Read, 8 * kUnit), ERROR_ACCESS_DENIED);
  ASSERT_EQ(v.Map(rw, ViewAccess::Read, kUnit), ERROR_SUCCESS);
  EXPECT_EQ(v.Size(), 3 * kUnit);  // length 0 runs to the end
  // The view is 3 * kUnit long here. The first call starts one byte past its end; the second
  // starts inside but would run 10 bytes over.
  EXPECT_EQ(v.Flush(3 * kUnit + 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(v.Flush(10, 3 * kUnit), ERROR_INVALID_PARAMETER);

  FileMapping closed;
  // The view still held the range mapped above. A failed Map drops it as well, so Data is null and
  // Flush has nothing to work on afterwards.
  EXPECT_EQ(v.Map(closed, ViewAccess::Read), ERROR_INVALID_HANDLE);
  EXPECT_EQ(v.Data(), nullptr);
  EXPECT_EQ(v.Flush(), ERROR_INVALID_HANDLE);

  FileMapping m;
  EXPECT_EQ(m.CreateAnonymous(0), ERROR_INVALID_PARAMETER);
  // The largest 64-bit value: rounding it up to a whole page would wrap to 0, so it must be
  // refused as too large rather than become a tiny section.
  EXPECT_EQ(m.CreateAnonymous(~0ull), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(m.IsOpen());

  const fs::path empty = dir_ / "empty", small = dir_ / "small";
  std::ofstream(empty).close();
  std::ofstream(small) << "0123456789";
  EXPECT_EQ(m.CreateForFile(dir_ / "missing", 0, PageAccess::ReadOnly), ERROR_FILE_NOT_FOUND);
  // Size 0 means the file's length, and an empty file has none to give, so there is nothing to map
  // with either access.
  EXPECT_EQ(m.CreateForFile(empty, 0, PageAccess::ReadOnly), ERROR_FILE_INVALID);
  EXPECT_EQ(m.CreateForFile(empty, 0, PageAccess::ReadWrite), ERROR_FILE_INVALID);
  // A read-only mapping cannot extend its file: 11 bytes of a 10-byte file is an error, and the
  // file keeps its length.
  EXPECT_EQ(m.CreateForFile(small, 11, PageAccess::ReadOnly), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(fs::file_size(small), 10u);
  EXPECT_EQ(m.CreateForFile(fs::path(), 10, PageAccess::ReadOnly), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(m.CreateForFile(-1, 10, PageAccess::ReadOnly), ERROR_INVALID_HANDLE);

  // A read-write mapping needs a descriptor open for writing.
  int fd = ::open(small.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(m.CreateForFile(fd, 0, PageAccess::ReadWrite), ERROR_ACCESS_DENIED);
  ASSERT_EQ(m.CreateForFile(fd, 0, PageAccess::ReadOnly), ERROR_SUCCESS);
  ::close(fd);  // the mapping keeps its own copy
  EXPECT_EQ(m.Size(), 10u);
  ASSERT_EQ(v.Map(m, ViewAccess::Read), ERROR_SUCCESS);
  EXPECT_EQ(std::memcmp(v.Data(), "0123456789", 10), 0);
  // A view may not ask for more access than its mapping was created with.
  EXPECT_EQ(v.Map(m, ViewAccess::ReadWrite), ERROR_ACCESS_DENIED);
}

TEST_F(IpcMapping, WritableFileMappingCreatesAndExtendsTheFile) {
  const fs::path file = dir_ / "grown.bin";
  {
    FileMapping m;
    // The file does not exist yet; this creates it at three units. The inner scope ends before the
    // file is read back, so view and mapping are gone by then.
    ASSERT_EQ(m.CreateForFile(file, 3 * kUnit, PageAccess::ReadWrite), ERROR_SUCCESS);
    MappedView v;
    ASSERT_EQ(v.Map(m, ViewAccess::ReadWrite, 2 * kUnit), ERROR_SUCCESS);
    std::memcpy(static_cast<char*>(v.Data()) + 5, "tail", 4);
  }
  EXPECT_EQ(fs::file_size(file), 3 * kUnit);
  std::ifstream in(file, std::ios::binary);
  // The view began at 2 * kUnit and the text was put 5 bytes into it, hence this position in the
  // file.
  in.seekg(static_cast<std::streamoff>(2 * kUnit + 5));
  char got[4] = {};
  in.read(got, 4);
  EXPECT_EQ(std::string(got, 4), "tail");
  // A smaller mapping of a larger file leaves the file as it is.
  FileMapping m;
  ASSERT_EQ(m.CreateForFile(file, kUnit, PageAccess::ReadWrite), ERROR_SUCCESS);
  EXPECT_EQ(m.Size(), kUnit);
  EXPECT_EQ(fs::file_size(file), 3 * kUnit);
}

TEST_F(IpcMapping, ReadOnlyViewSharesPagesAndRefusesWrites) {
  FileMapping m;
  ASSERT_EQ(m.CreateAnonymous(2 * kUnit), ERROR_SUCCESS);
  MappedView rw, ro;
  ASSERT_EQ(rw.Map(m, ViewAccess::ReadWrite), ERROR_SUCCESS);
  ASSERT_EQ(ro.Map(m, ViewAccess::Read), ERROR_SUCCESS);
  auto* w = static_cast<unsigned char*>(rw.Data());
  // volatile forces a fresh read each time; otherwise the compiler could reuse the 0 read before
  // the write through the other view.
  auto* r = static_cast<const volatile unsigned char*>(ro.Data());
  EXPECT_EQ(r[kUnit + 17], 0);  // zero-filled
  w[kUnit + 17] = 0x5A;
  EXPECT_EQ(r[kUnit + 17], 0x5A);
  // Views outlive their mapping.
  m.Close();
  w[3] = 9;
  EXPECT_EQ(r[3], 9);
  // The write runs in a separate process that the death test starts, so the fault ends that
  // process and not this one. The empty pattern accepts any error output.
  EXPECT_DEATH(const_cast<volatile unsigned char*>(r)[0] = 1, "");
}

// Named sections.

TEST(IpcNamedMapping, CreateOrOpenAndLifetime) {
  const std::wstring name = ipctest::UniqueName("shm");
  FileMapping a;
  ASSERT_EQ(a.CreateNamed(name.c_str(), 3 * kUnit), ERROR_SUCCESS);
  EXPECT_EQ(a.Size(), 3 * kUnit);
  MappedView va;
  ASSERT_EQ(va.Map(a, ViewAccess::ReadWrite), ERROR_SUCCESS);
  static_cast<char*>(va.Data())[7] = 'x';

  // Creating it again opens the existing one, with its size.
  FileMapping b;
  // ERROR_ALREADY_EXISTS is a success with a notice: b is open on the existing section, and the 9
  // units asked for are ignored in favour of its 3.
  EXPECT_EQ(b.CreateNamed(name.c_str(), 9 * kUnit), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(b.IsOpen());
  EXPECT_EQ(b.Size(), 3 * kUnit);
  MappedView vb;
  ASSERT_EQ(vb.Map(b, ViewAccess::Read), ERROR_SUCCESS);
  EXPECT_EQ(static_cast<const char*>(vb.Data())[7], 'x');

  FileMapping c;
  // Opened for reading only, so the writable view below is refused although the section itself was
  // created writable.
  ASSERT_EQ(c.OpenNamed(name.c_str(), ViewAccess::Read), ERROR_SUCCESS);
  MappedView vc;
  EXPECT_EQ(vc.Map(c, ViewAccess::ReadWrite), ERROR_ACCESS_DENIED);
  c.Close();

  // The name goes with the last handle, even while views remain.
  a.Close();
  // b still holds the section, so the name survives the close of its creator.
  ASSERT_EQ(c.OpenNamed(name.c_str(), ViewAccess::Read), ERROR_SUCCESS);
  c.Close();
  b.Close();
  EXPECT_EQ(c.OpenNamed(name.c_str(), ViewAccess::Read), ERROR_FILE_NOT_FOUND);
  // The view alone keeps the old pages alive, though nothing can open them by name any more.
  EXPECT_EQ(static_cast<const char*>(vb.Data())[7], 'x');
  // A new one of the same name starts from zeros.
  ASSERT_EQ(c.CreateNamed(name.c_str(), kUnit), ERROR_SUCCESS);
  // The 'x' at index 7 belongs to the old section, which vb still shows; a 0 here proves the new
  // one shares no memory with it.
  ASSERT_EQ(vc.Map(c, ViewAccess::Read), ERROR_SUCCESS);
  EXPECT_EQ(static_cast<const char*>(vc.Data())[7], 0);
}

TEST(IpcNamedMapping, SeenByChildProcesses) {
  const std::wstring name = ipctest::UniqueName("shm");
  // Must not exceed kUnit: the shm-write role maps this many bytes from offset kUnit, and the
  // section ends at 2 * kUnit.
  const std::size_t length = 40000;
  FileMapping m;
  ASSERT_EQ(m.CreateNamed(name.c_str(), 2 * kUnit), ERROR_SUCCESS);
  MappedView v;
  ASSERT_EQ(v.Map(m, ViewAccess::ReadWrite), ERROR_SUCCESS);
  auto* p = static_cast<unsigned char*>(v.Data());
  for (std::size_t i = 0; i < length; ++i) p[i] = ipctest::Pattern(i);
  const std::vector<std::wstring> env = {L"ZOR_IPC_NAME=" + name,
                                         L"ZOR_IPC_LENGTH=" + std::to_wstring(length)};
  EXPECT_EQ(ipctest::RunChild("shm-read", env), ipctest::kOk);
  // Flipping all bits of byte 20000 surely breaks its pattern, so kMismatch shows that the child
  // reads live shared memory. The byte stays changed; the write test below uses only the second
  // unit.
  p[length / 2] ^= 0xFF;
  EXPECT_EQ(ipctest::RunChild("shm-read", env), ipctest::kMismatch);

  // A child writes into the second allocation unit; the parent sees it.
  EXPECT_EQ(ipctest::RunChild("shm-write", env), ipctest::kOk);
  for (std::size_t i = 0; i < length; ++i) ASSERT_EQ(p[kUnit + i], ipctest::Pattern(i)) << i;

  // Closing the only handle removes the name, so the child already fails at OpenNamed and never
  // reaches its length check.
  m.Close();
  v.Unmap();
  EXPECT_EQ(ipctest::RunChild("shm-read", env), ipctest::kFailed);  // the name is gone
}

TEST(IpcNamedMapping, SectionOfADeadProcessIsGone) {
  const std::wstring name = ipctest::UniqueName("shm");
  ASSERT_EQ(ipctest::RunChild("shm-create-and-die", {L"ZOR_IPC_NAME=" + name}), ipctest::kOk);
  fs::path file;
  // Works out where the section's file lives, so the test can look at the leftover directly.
  ASSERT_EQ(plat::ipc_detail::ObjectPath("shm", name.c_str(), &file), ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(file));  // left behind, but held by nobody
  FileMapping m;
  // Opening finds a file without a holder, reports it as missing and removes it. The create that
  // follows therefore returns ERROR_SUCCESS, not ERROR_ALREADY_EXISTS.
  EXPECT_EQ(m.OpenNamed(name.c_str(), ViewAccess::Read), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(m.CreateNamed(name.c_str(), kUnit), ERROR_SUCCESS);
}

TEST(IpcNamedMapping, NamesStayInsideThePrivateFolder) {
  const std::wstring unique = ipctest::UniqueName("esc");
  // Includes pairs that a careless encoding would merge. If a dot were written as %2E and a
  // literal percent sign left alone, ".." and "%2E%2E" would end up as one file name.
  const std::wstring names[] = {L"../" + unique,
                                L"..",
                                L".",
                                L"a/b",
                                L"a\\b",
                                L"/etc/passwd",
                                L"%2E%2E",
                                L"x%",
                                L"\u00e9\u4e2d\U0001F600",
                                L" ",
                                L"-" + unique,
                                L"..\\..",
                                unique};
  std::set<std::string> seen;
  for (const auto& n : names) {
    std::string enc;
    ASSERT_EQ(plat::ipc_detail::EncodeName(n.c_str(), &enc), ERROR_SUCCESS);
    EXPECT_EQ(enc.find('/'), std::string::npos);
    EXPECT_NE(enc[0], '.');
    EXPECT_TRUE(seen.insert(enc).second) << enc;  // distinct names stay distinct
  }
  std::string a, b;
  ASSERT_EQ(plat::ipc_detail::EncodeName((L"Global\\" + unique).c_str(), &a), ERROR_SUCCESS);
  ASSERT_EQ(plat::ipc_detail::EncodeName((L"Local\\" + unique).c_str(), &b), ERROR_SUCCESS);
  // The Global and Local prefixes are dropped, so both spellings name the same object. The prefix
  // on its own leaves an empty name, which is refused below.
  EXPECT_EQ(a, b);

  std::string enc;
  EXPECT_EQ(plat::ipc_detail::EncodeName(nullptr, &enc), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(plat::ipc_detail::EncodeName(L"", &enc), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(plat::ipc_detail::EncodeName(L"Global\\", &enc), ERROR_INVALID_PARAMETER);
  // A lone surrogate is no character and has no valid UTF-8 form, so the name is refused instead
  // of being altered.
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  EXPECT_EQ(plat::ipc_detail::EncodeName(lone, &enc), ERROR_INVALID_NAME);
  // Linux file systems commonly limit a file name to 255 bytes, and 300 letters cannot fit.
  EXPECT_EQ(plat::ipc_detail::EncodeName(std::wstring(300, L'a').c_str(), &enc),
            ERROR_FILENAME_EXCED_RANGE);

  FileMapping m;
  EXPECT_EQ(m.CreateNamed(nullptr, kUnit), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(m.CreateNamed(L"", kUnit), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(m.CreateNamed(unique.c_str(), 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(m.OpenNamed(nullptr, ViewAccess::Read), ERROR_INVALID_PARAMETER);

  // A traversing name lands inside the folder, private to the user.
  ASSERT_EQ(m.CreateNamed((L"../" + unique).c_str(), kUnit), ERROR_SUCCESS);
  const fs::path root = plat::RuntimeDir();
  std::string plain;
  ASSERT_EQ(plat::ipc_detail::EncodeName(unique.c_str(), &plain), ERROR_SUCCESS);
  // With its slash kept, "../" plus the name would climb from the shm folder to exactly this path.
  EXPECT_FALSE(fs::exists(root / plain));
  fs::path file;
  ASSERT_EQ(plat::ipc_detail::ObjectPath("shm", (L"../" + unique).c_str(), &file), ERROR_SUCCESS);
  EXPECT_EQ(file.parent_path(), root / "shm");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the section's file, and below, only the owner may enter the
  // folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root / "shm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  FileMapping again;
  EXPECT_EQ(again.OpenNamed((L"../" + unique).c_str(), ViewAccess::Read), ERROR_SUCCESS);
  // m still holds the section made with the "../" name, yet the bare name finds nothing: the two
  // are different objects.
  EXPECT_EQ(again.OpenNamed(unique.c_str(), ViewAccess::Read), ERROR_FILE_NOT_FOUND);
}

}  // namespace
