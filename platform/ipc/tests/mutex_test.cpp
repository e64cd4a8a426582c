/*
 * Checks that NamedMutex belongs to a thread, not to a handle: the owner may take it again through
 * any handle, and other threads and processes are kept out until every level is released. Helper
 * threads and the mutex roles of the test child act as the competitors. Owners that end without
 * releasing must hand the mutex on as abandoned, and the name must vanish with the last handle.
 */
#include <gtest/gtest.h>

#include <thread>

#include "child.h"
#include "platform/ipc/named_mutex.h"

using plat::NamedMutex;

namespace {

// The wait needs another thread because the caller may already own the mutex and would then simply
// take it again. Pass `release` as false only where a time-out is expected: a thread that ends as
// owner leaves the mutex abandoned. The join makes reading r afterwards well ordered.
DWORD WaitOnOtherThread(NamedMutex& m, DWORD timeout, bool release) {
  DWORD r = WAIT_FAILED;
  std::thread t([&] {
    r = m.Wait(timeout);
    if (release && (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED)) m.Release();
  });
  t.join();
  return r;
}

TEST(IpcNamedMutex, CreateOrOpen) {
  const std::wstring name = ipctest::UniqueName("mx");
  NamedMutex a, b, c;
  EXPECT_EQ(c.Open(name.c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(c.IsOpen());
  ASSERT_EQ(a.Create(name.c_str()), ERROR_SUCCESS);
  // Opening an existing one ignores the initial owner request.
  EXPECT_EQ(b.Create(name.c_str(), true), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(b.IsOpen());
  // Another thread gets it without waiting, so b's request for ownership took no effect.
  EXPECT_EQ(WaitOnOtherThread(a, 0, true), WAIT_OBJECT_0);
  EXPECT_EQ(c.Open(name.c_str()), ERROR_SUCCESS);

  EXPECT_EQ(a.Create(nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(a.Open(L""), ERROR_INVALID_PARAMETER);
  // The refused calls above also closed a, which held a valid mutex before them.
  EXPECT_EQ(a.Wait(0), WAIT_FAILED);
  EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(a.Release(), ERROR_INVALID_HANDLE);
}

TEST(IpcNamedMutex, RecursiveOwnershipAndTimeouts) {
  const std::wstring name = ipctest::UniqueName("mx");
  NamedMutex m, other;
  ASSERT_EQ(m.Create(name.c_str(), true), ERROR_SUCCESS);
  ASSERT_EQ(other.Open(name.c_str()), ERROR_SUCCESS);
  // The owner may wait again, through any handle.
  EXPECT_EQ(m.Wait(0), WAIT_OBJECT_0);
  // Even an endless wait returns at once here. The level count belongs to the mutex, so this is
  // level three: one from Create and one from each wait.
  EXPECT_EQ(other.Wait(INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitOnOtherThread(m, 0, false), WAIT_TIMEOUT);
  EXPECT_EQ(WaitOnOtherThread(other, 30, false), WAIT_TIMEOUT);
  std::thread([&] { EXPECT_EQ(m.Release(), ERROR_NOT_OWNER); }).join();

  // Three levels taken, three releases needed.
  EXPECT_EQ(m.Release(), ERROR_SUCCESS);
  EXPECT_EQ(other.Release(), ERROR_SUCCESS);
  // Two of three levels are released, so other threads are still kept out.
  EXPECT_EQ(WaitOnOtherThread(m, 0, false), WAIT_TIMEOUT);
  EXPECT_EQ(m.Release(), ERROR_SUCCESS);
  EXPECT_EQ(m.Release(), ERROR_NOT_OWNER);
  EXPECT_EQ(WaitOnOtherThread(other, 1000, true), WAIT_OBJECT_0);
}

TEST(IpcNamedMutex, WaitEndsWhenTheOwnerReleases) {
  const std::wstring name = ipctest::UniqueName("mx");
  NamedMutex m;
  ASSERT_EQ(m.Create(name.c_str(), true), ERROR_SUCCESS);
  DWORD got = WAIT_FAILED;
  std::thread t([&] {
    NamedMutex mine;
    ASSERT_EQ(mine.Open(name.c_str()), ERROR_SUCCESS);
    got = mine.Wait(60000);
    mine.Release();
  });
  // Gives the thread time to block in Wait; should it arrive later, it finds the mutex free and
  // the result is the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(m.Release(), ERROR_SUCCESS);
  t.join();
  EXPECT_EQ(got, WAIT_OBJECT_0);
}

TEST(IpcNamedMutex, AbandonedByAThreadThatEnds) {
  const std::wstring name = ipctest::UniqueName("mx");
  NamedMutex m;
  ASSERT_EQ(m.Create(name.c_str()), ERROR_SUCCESS);
  std::thread([&] { EXPECT_EQ(m.Wait(INFINITE), WAIT_OBJECT_0); }).join();
  // WAIT_ABANDONED still grants ownership, which is why exactly one release succeeds below.
  EXPECT_EQ(m.Wait(5000), WAIT_ABANDONED);
  // The new owner holds it once, and it is sound again.
  EXPECT_EQ(m.Release(), ERROR_SUCCESS);
  EXPECT_EQ(m.Release(), ERROR_NOT_OWNER);
  EXPECT_EQ(WaitOnOtherThread(m, 0, true), WAIT_OBJECT_0);
}

TEST(IpcNamedMutex, AbandonedByAChildProcessThatExits) {
  const std::wstring name = ipctest::UniqueName("mx");
  const std::vector<std::wstring> env = {L"ZOR_IPC_NAME=" + name};
  NamedMutex m;
  ASSERT_EQ(m.Create(name.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(ipctest::RunChild("mutex-own-and-die", env), ipctest::kOk);
  EXPECT_EQ(m.Wait(5000), WAIT_ABANDONED);
  // The dead child had taken it twice, but its levels are not inherited: the abandoned wait counts
  // one and this one two, so the third release fails.
  EXPECT_EQ(m.Wait(0), WAIT_OBJECT_0);
  // While this process owns it, a child times out.
  EXPECT_EQ(ipctest::RunChild("mutex-try", env), ipctest::kTimedOut);
  EXPECT_EQ(m.Release(), ERROR_SUCCESS);
  EXPECT_EQ(m.Release(), ERROR_SUCCESS);
  EXPECT_EQ(m.Release(), ERROR_NOT_OWNER);
  // Free now: the child takes and releases it.
  EXPECT_EQ(ipctest::RunChild("mutex-try", env), ipctest::kOk);
  EXPECT_EQ(m.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(m.Release(), ERROR_SUCCESS);
}

TEST(IpcNamedMutex, InitialOwnerHoldsItAgainstOtherProcesses) {
  const std::wstring name = ipctest::UniqueName("mx");
  const std::vector<std::wstring> env = {L"ZOR_IPC_NAME=" + name};
  NamedMutex m;
  ASSERT_EQ(m.Create(name.c_str(), true), ERROR_SUCCESS);
  EXPECT_EQ(ipctest::RunChild("mutex-try", env), ipctest::kTimedOut);
  EXPECT_EQ(m.Release(), ERROR_SUCCESS);
  EXPECT_EQ(ipctest::RunChild("mutex-try", env), ipctest::kOk);
}

TEST(IpcNamedMutex, NameGoesWithTheLastHandle) {
  const std::wstring name = ipctest::UniqueName("mx");
  // A process that dies holding the only handle leaves nothing to open.
  ASSERT_EQ(ipctest::RunChild("mutex-create-own-and-die", {L"ZOR_IPC_NAME=" + name}), ipctest::kOk);
  NamedMutex m;
  EXPECT_EQ(m.Open(name.c_str()), ERROR_FILE_NOT_FOUND);

  // Closing while owning keeps the ownership but drops the name.
  ASSERT_EQ(m.Create(name.c_str(), true), ERROR_SUCCESS);
  // The owned mutex is left without a name, so the next Create makes a separate one.
  m.Close();
  EXPECT_EQ(m.Open(name.c_str()), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(m.Create(name.c_str()), ERROR_SUCCESS);  // a new, free one
  // Had the earlier ownership carried over, this wait on another thread would time out.
  EXPECT_EQ(WaitOnOtherThread(m, 0, true), WAIT_OBJECT_0);
  EXPECT_EQ(m.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(m.Release(), ERROR_SUCCESS);
}

}  // namespace
