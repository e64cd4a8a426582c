/*
 * Checks the file object that heaps are kept in: opening, growing, closing, deleting and its
 * behaviour when the lock cannot be had. Most calls return 0 for success, 1 for a plain failure,
 * or a system code that tells a wrong state or an expired wait. The tests compare these codes with
 * what is really in the scratch folder and with the trace lines written. Some go through the class
 * factory to cover reference counting, the others use the class directly.
 */
#include "tessal/engine/mapped_file.h"

#include <gtest/gtest.h>

#include "platform/ipc/locked_file.h"
#include "tessal/base/zor_lock.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/tests/mem_fixture.h"

namespace fs = std::filesystem;
using memtest::TraceLines;

namespace {

class MappedFile : public memtest::MemTest {
 protected:
  // The object as the factory makes it, with one reference.
  tsl::IMemoryMappedFile* Create() {
    tsl::IMemoryMappedFile* file = nullptr;
    // An ASSERT cannot be used in a function that returns a value, so a failure is only recorded
    // here and the callers check for null.
    EXPECT_EQ(TessalCreateInstance(CLSID_MemoryMappedFile, nullptr, 1, tsl::IID_IMemoryMappedFile,
                                   reinterpret_cast<void**>(&file)),
              S_OK);
    return file;
  }
};

TEST_F(MappedFile, OpenKeepsTheFirstFile) {
  tsl::IMemoryMappedFile* f = Create();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->IsOpen(), 0);
  EXPECT_EQ(f->GetHandle(), nullptr);
  ASSERT_EQ(f->Open(Path("a.tmp").c_str()), 0);
  EXPECT_EQ(f->IsOpen(), 1);
  EXPECT_NE(f->GetHandle(), nullptr);
  EXPECT_EQ(f->GetSize(), 0u);
  // A second Open is refused before it touches the disk, so b.tmp is never created and a.tmp stays
  // open.
  EXPECT_EQ(f->Open(Path("b.tmp").c_str()), 1);
  EXPECT_TRUE(Exists("a.tmp"));
  EXPECT_FALSE(Exists("b.tmp"));
  f->Release();
}

TEST_F(MappedFile, OpenFailures) {
  CMemoryMappedFile f;
  EXPECT_EQ(f.Open(L""), 1);
  EXPECT_EQ(f.Open(nullptr), 1);
  EXPECT_TRUE(fs::is_empty(dir_));
  // A missing name fails without a trace line; only a real attempt to open writes one, as the next
  // step shows.
  EXPECT_EQ(TraceLines::Count(L"Error openning"), 0);

  const std::wstring bad = Path("missing/x.tmp");
  EXPECT_EQ(f.Open(bad.c_str()), 1);
  EXPECT_EQ(f.IsOpen(), 0);
  const std::wstring line = dformat(L"Error openning memory file (%s): %s\n",
                                    TslSysError(ERROR_PATH_NOT_FOUND).c_str(), bad.c_str());
  EXPECT_EQ(TraceLines::Count(line), 1);

  // A file that another holder keeps open is refused, as a file opened without sharing.
  CMemoryMappedFile first, second;
  ASSERT_EQ(first.Open(Path("shared.tmp").c_str()), 0);
  EXPECT_EQ(second.Open(Path("shared.tmp").c_str()), 1);
  EXPECT_EQ(second.IsOpen(), 0);
}

TEST_F(MappedFile, GrowAndDouble) {
  CMemoryMappedFile f;
  EXPECT_EQ(f.Grow(10), 1);
  EXPECT_EQ(f.Double(), 1);
  ASSERT_EQ(f.Open(Path("g.tmp").c_str()), 0);
  EXPECT_EQ(f.Double(), 0);  // 0 bytes double to 0
  EXPECT_EQ(f.GetSize(), 0u);
  EXPECT_EQ(f.Grow(100), 0);
  EXPECT_EQ(f.GetSize(), 100u);
  EXPECT_EQ(f.Double(), 0);
  EXPECT_EQ(f.GetSize(), 200u);
  EXPECT_EQ(fs::file_size(dir_ / "g.tmp"), 200u);
  EXPECT_EQ(f.Grow(~0ull), 1);  // no such size: nothing changes
  EXPECT_EQ(f.GetSize(), 200u);
  // The count covers the whole test, so the two refused calls on the closed file above did not
  // write this line either.
  EXPECT_EQ(TraceLines::Count(L"Error setting file pointer: "), 1);

  // Reopening reads the size from the file.
  ASSERT_EQ(f.Close(false), 0);
  ASSERT_EQ(f.Open(Path("g.tmp").c_str()), 0);
  EXPECT_EQ(f.GetSize(), 200u);
}

TEST_F(MappedFile, CloseAndDelete) {
  CMemoryMappedFile f;
  EXPECT_EQ(f.Delete(), static_cast<HRESULT>(ERROR_INVALID_STATE));  // no path
  EXPECT_EQ(f.Close(true), 0);                                       // nothing open
  ASSERT_EQ(f.Open(Path("d.tmp").c_str()), 0);
  // An open file has to be closed first; until then Delete refuses and the file stays.
  EXPECT_EQ(f.Delete(), static_cast<HRESULT>(ERROR_INVALID_STATE));
  EXPECT_TRUE(Exists("d.tmp"));
  EXPECT_EQ(f.Close(false), 0);
  EXPECT_TRUE(Exists("d.tmp"));
  // Close(false) keeps the path, which is why Delete still knows what to remove.
  EXPECT_EQ(f.Delete(), 0);
  EXPECT_FALSE(Exists("d.tmp"));
  EXPECT_EQ(f.Delete(), 1);  // nothing left to delete

  ASSERT_EQ(f.Open(Path("e.tmp").c_str()), 0);
  EXPECT_EQ(f.Close(true), 0);
  EXPECT_FALSE(Exists("e.tmp"));

  // A file someone else holds is not deleted.
  plat::LockedFile other;
  ASSERT_EQ(other.Open(Path("held.tmp")), ERROR_SUCCESS);
  CMemoryMappedFile g;
  EXPECT_EQ(g.Open(Path("held.tmp").c_str()), 1);
  // The failed Open left its path behind: the answer is 1, a deletion that was tried and failed,
  // and not the code for having no path.
  EXPECT_EQ(g.Delete(), 1);
  EXPECT_TRUE(Exists("held.tmp"));
}

TEST_F(MappedFile, LastReleaseDeletesTheFile) {
  tsl::IMemoryMappedFile* f = Create();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->Open(Path("r.tmp").c_str()), 0);
  ASSERT_EQ(f->Grow(4096), 0);
  // This makes two references, so the first Release must leave the file and the second must delete
  // it.
  f->AddRef();
  f->Release();
  EXPECT_TRUE(Exists("r.tmp"));
  f->Release();
  EXPECT_FALSE(Exists("r.tmp"));
}

// Reports a timeout at once, so the test needs no real wait and no second thread holding the lock.
DWORD NeverTaken(plat::Waitable&, DWORD) {
  return WAIT_TIMEOUT;
}

TEST_F(MappedFile, ExpiredLockChangesNothing) {
  CMemoryMappedFile f;
  ASSERT_EQ(f.Open(Path("t.tmp").c_str()), 0);
  ASSERT_EQ(f.Grow(10), 0);
  const std::int32_t before = CZorMutex::s_nTimedOutCount.load();
  ZorWaitFunction previous = SetZorWaitFunction(&NeverTaken);
  EXPECT_EQ(f.Grow(10), static_cast<HRESULT>(WAIT_TIMEOUT));
  EXPECT_EQ(f.Close(true), static_cast<HRESULT>(WAIT_TIMEOUT));
  // The file is already open, which would normally give 1; the timeout code shows that the lock is
  // asked for before the open state is looked at.
  EXPECT_EQ(f.Open(Path("u.tmp").c_str()), static_cast<HRESULT>(WAIT_TIMEOUT));
  // Put back before the checks below and before f is destroyed, so that none of their waits go
  // through NeverTaken.
  SetZorWaitFunction(previous);
  // The counter is shared by all locks, so the test looks at the difference and accepts more than
  // its own three.
  EXPECT_GE(CZorMutex::s_nTimedOutCount.load() - before, 3);
  EXPECT_EQ(f.GetSize(), 10u);
  EXPECT_EQ(f.IsOpen(), 1);
  EXPECT_FALSE(Exists("u.tmp"));
}

}  // namespace
