// Child processes of the tests: the test program started again with ZOR_IPC_CHILD naming a
// role runs that role before main and exits with its result.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ipc/process.h"

namespace ipctest {

// Exit codes of the roles.
enum : int { kOk = 0, kTimedOut = 1, kAbandoned = 2, kFailed = 3, kMismatch = 4 };

// Bytes the shared-memory roles write and check.
inline unsigned char Pattern(std::size_t i) {
  return static_cast<unsigned char>(i * 7 + 3);
}

std::filesystem::path SelfExe();

// Runs the test program as `role` with the given extra "NAME=value" environment entries and
// returns its exit code (or -1 when it could not be started or did not end in time).
int RunChild(const std::string& role, const std::vector<std::wstring>& env);

// A name unique to this process and test.
std::wstring UniqueName(const char* what);

}  // namespace ipctest
