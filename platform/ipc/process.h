// Child processes: start with an argument vector (never through a shell), wait with a
// time-out, read the exit code, terminate.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/base/status.h"

namespace plat {

struct ProcessStart {
  // The program; a name without '/' is looked up in the caller's PATH.
  std::filesystem::path program;
  // Arguments after the program name, passed unchanged.
  std::vector<std::wstring> args;
  // The child's whole environment as "NAME=value" entries; none: the caller's.
  std::optional<std::vector<std::wstring>> environment;
  // The child's working folder; empty: the caller's.
  std::filesystem::path directory;
};

class Process {
 public:
  Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  ~Process();

  // Starts the process. ERROR_FILE_NOT_FOUND (no such program), ERROR_ACCESS_DENIED (not
  // executable), ERROR_BAD_EXE_FORMAT, ERROR_DIRECTORY (working folder missing),
  // ERROR_INVALID_PARAMETER (empty program, an environment entry without '=').
  DWORD Start(const ProcessStart& start);
  // Waits up to `timeout_ms` (INFINITE: no limit) for the process to end: WAIT_OBJECT_0,
  // WAIT_TIMEOUT, or WAIT_FAILED with plat::GetLastError() telling why.
  DWORD Wait(DWORD timeout_ms);
  // The exit code: STILL_ACTIVE while it runs; the code passed to Terminate when it was
  // terminated; 128 + the signal number when a signal ended it otherwise.
  DWORD GetExitCode(DWORD* code);
  // Ends the process; it then reports `exit_code`. ERROR_ACCESS_DENIED once it has ended.
  DWORD Terminate(DWORD exit_code);
  // The process id, 0 when none was started.
  int Id() const;
  bool IsStarted() const { return state_ != nullptr; }

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace plat
