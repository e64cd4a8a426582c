// A periodic timer on the process-wide timer queue, and starting a program from a command
// line (split by the Windows rules into an argument vector; no shell).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace plat {
class Process;
}

class CZorTimer {
 public:
  using Callback = void (*)(void* context, bool timerFired);

  CZorTimer();
  virtual ~CZorTimer();
  CZorTimer(const CZorTimer&) = delete;
  CZorTimer& operator=(const CZorTimer&) = delete;

  // First call after the period, then every period ms, on the queue's thread. False without a
  // callback or while running.
  bool Create(Callback callback, int periodMs, void* context);
  // Deletes the timer and waits for a running callback (never call it from this timer's own
  // callback). False when not running.
  bool Destroy();
  // With wait: Destroy; without: deletes the timer without waiting.
  bool Stop(bool wait);
  bool IsRunning() const { return m_timer != 0; }

 private:
  std::uint64_t m_timer = 0;
};

// The program and its arguments of a command line by the Windows rules: the program name up
// to a blank (or between quotes), then arguments where 2n backslashes before a quote give n
// and the quote opens or closes a quoted part, 2n + 1 give n and a literal quote, and "" inside
// quotes is a literal quote.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

// Starts the program of a command line (split as above, a Windows-style program path made
// native) with the remaining words as its argument vector: ERROR_SUCCESS, or why it did not
// start (ERROR_INVALID_PARAMETER for a line without a program).
DWORD StartCommandLine(const std::wstring& commandLine, plat::Process& process);

// Traces "Executing: <command line>\n" and starts the program. False (and "Can't create
// process\n") when it cannot start. With wait, polls every 100 ms until it ends and stores its
// exit code ("Error code = %d\n" when not 0); without, stores its process id. The window and
// start-up values have no meaning here and are ignored.
bool RunProcessAndWait(const std::wstring& commandLine, bool wait, int* exitCode, int showWindow,
                       int startupFlags, int* processId);
