/*
 * Lets the test program act as its own child. RunChild starts the running executable again with
 * ZOR_IPC_CHILD naming a role; in the new process the initializer of g_child finds that variable,
 * passes it to RunRole and ends the process with the result before main is entered. Inputs travel
 * as environment variables and the outcome comes back as the exit code, so a role needs no pipe or
 * argument parsing.
 */
#include "child.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/ipc/mapping.h"
#include "platform/ipc/named_mutex.h"

namespace ipctest {

namespace {

// Makes one wide character of each byte and decodes nothing. The cast keeps bytes above 0x7F from
// being sign-extended: 0xE9 becomes 0x00E9, not a negative value.
std::wstring Widen(const char* s) {
  std::wstring w;
  for (; *s; ++s) w.push_back(static_cast<unsigned char>(*s));
  return w;
}

// An unset variable reads as "", so callers never pass on a null pointer; an unset length
// therefore parses as 0.
const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int MutexCode(DWORD r) {
  switch (r) {
    case WAIT_OBJECT_0:
      return kOk;
    case WAIT_TIMEOUT:
      return kTimedOut;
    case WAIT_ABANDONED:
      return kAbandoned;
    default:
      return kFailed;
  }
}

int RunRole(const std::string& role) {
  std::wstring name = Widen(Env("ZOR_IPC_NAME"));
  std::size_t length = std::strtoull(Env("ZOR_IPC_LENGTH"), nullptr, 10);
  if (role == "shm-read") {
    // Checks `length` pattern bytes at the start of the named section.
    plat::FileMapping m;
    if (m.OpenNamed(name.c_str(), plat::ViewAccess::Read) != ERROR_SUCCESS) return kFailed;
    plat::MappedView v;
    // The size is checked before the loop, so no read goes past the end of the view.
    if (v.Map(m, plat::ViewAccess::Read) != ERROR_SUCCESS || v.Size() < length) return kFailed;
    auto* p = static_cast<const unsigned char*>(v.Data());
    for (std::size_t i = 0; i < length; ++i)
      if (p[i] != Pattern(i)) return kMismatch;
    return kOk;
  }
  if (role == "shm-write") {
    // Writes `length` pattern bytes at the second allocation unit of the section.
    plat::FileMapping m;
    if (m.OpenNamed(name.c_str(), plat::ViewAccess::ReadWrite) != ERROR_SUCCESS) return kFailed;
    plat::MappedView v;
    if (v.Map(m, plat::ViewAccess::ReadWrite, plat::kAllocationGranularity, length) !=
        ERROR_SUCCESS)
      return kFailed;
    auto* p = static_cast<unsigned char*>(v.Data());
    for (std::size_t i = 0; i < length; ++i) p[i] = Pattern(i);
    return kOk;
  }
  if (role == "shm-create-and-die") {
    plat::FileMapping m;
    if (m.CreateNamed(name.c_str(), 4096) != ERROR_SUCCESS) return kFailed;
    ::_exit(kOk);  // no handle is closed
  }
  if (role == "mutex-own-and-die") {
    // Takes the mutex twice and ends without releasing it.
    plat::NamedMutex mx;
    if (mx.Open(name.c_str()) != ERROR_SUCCESS) return kFailed;
    // The second wait uses a time-out of 0: it can succeed only because the owner may take the
    // mutex again.
    if (mx.Wait(INFINITE) != WAIT_OBJECT_0 || mx.Wait(0) != WAIT_OBJECT_0) return kFailed;
    ::_exit(kOk);
  }
  if (role == "mutex-create-own-and-die") {
    plat::NamedMutex mx;
    if (mx.Create(name.c_str(), true) != ERROR_SUCCESS) return kFailed;
    ::_exit(kOk);
  }
  if (role == "mutex-try") {
    // Waits a little for the mutex; releases it when taken cleanly.
    plat::NamedMutex mx;
    if (mx.Open(name.c_str()) != ERROR_SUCCESS) return kFailed;
    DWORD r = mx.Wait(100);
    if (r == WAIT_OBJECT_0) mx.Release();
    return MutexCode(r);
  }
  return kFailed;
}

// Runs before main when the program was started as a child.
const int g_child = [] {
  // _exit leaves at once, without static destructors, so a child never reaches the tests.
  if (const char* role = std::getenv("ZOR_IPC_CHILD")) ::_exit(RunRole(role));
  return 0;
}();

}  // namespace

std::filesystem::path SelfExe() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

int RunChild(const std::string& role, const std::vector<std::wstring>& env) {
  plat::ProcessStart start;
  start.program = SelfExe();
  start.environment = env;
  // The list replaces the caller's environment, so the child sees only `env`, the role and the
  // variables kept below.
  start.environment->push_back(L"ZOR_IPC_CHILD=" + Widen(role.c_str()));
  // Children keep the parent's runtime folder and temporary folder, where the objects live.
  for (const char* keep : {"XDG_RUNTIME_DIR", "TMPDIR", "HOME"})
    if (const char* v = std::getenv(keep))
      start.environment->push_back(Widen(keep) + L"=" + Widen(v));
  plat::Process p;
  if (p.Start(start) != ERROR_SUCCESS) return -1;
  if (p.Wait(60000) != WAIT_OBJECT_0) {
    // A child that hangs is ended here, so it does not outlive the test that started it.
    p.Terminate(1);
    return -1;
  }
  DWORD code = 0;
  if (p.GetExitCode(&code) != ERROR_SUCCESS) return -1;
  return static_cast<int>(code);
}

// The process id keeps parallel runs apart, the test name keeps tests apart, and `what` separates
// objects within one test.
std::wstring UniqueName(const char* what) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string n = "zor-test-" + std::to_string(::getpid()) + "-" + what + "-" +
                  (info ? std::string(info->test_suite_name()) + "." + info->name() : "");
  return Widen(n.c_str());
}

}  // namespace ipctest
