/*
 * Runs periodic callbacks on one shared timer queue and starts programs from command lines. A
 * CZorTimer holds only the id of its queue timer, where 0 means not running, and can be created
 * again after Destroy or Stop. For programs, RunProcessAndWait hands the line to StartCommandLine,
 * which splits it into words and starts the first with the rest as arguments.
 */
#include "viewer/imaging/process_timer.h"

#include <mutex>

#include "platform/base/paths.h"
#include "platform/ipc/process.h"
#include "platform/sync/timer_queue.h"
#include "viewer/core/debug_trace.h"

namespace {

plat::TimerQueue& Queue() {
  static std::mutex lock;
  static plat::TimerQueue* queue = nullptr;  // kept for the life of the process
  // The lock makes sure that threads arriving together create only one queue.
  std::lock_guard<std::mutex> hold(lock);
  if (!queue) queue = new plat::TimerQueue;
  return *queue;
}

}  // namespace

CZorTimer::CZorTimer() { (void)Queue(); }

// Waits for a running callback, so the context must stay valid until this returns.
CZorTimer::~CZorTimer() { Destroy(); }

bool CZorTimer::Create(Callback callback, int periodMs, void* context) {
  // A negative period is refused because the unsigned cast would turn it into a huge one.
  if (!callback || m_timer != 0 || periodMs < 0) return false;
  const auto period = static_cast<DWORD>(periodMs);
  m_timer = Queue().CreateTimer(callback, context, period, period);
  return m_timer != 0;
}

bool CZorTimer::Destroy() {
  if (m_timer == 0) return false;
  Queue().DeleteTimer(m_timer, true);
  m_timer = 0;
  return true;
}

bool CZorTimer::Stop(bool wait) {
  if (wait) return Destroy();
  if (m_timer == 0) return false;
  // A callback may still be running after this returns, so its context must outlive that call.
  Queue().DeleteTimer(m_timer, false);
  m_timer = 0;
  return true;
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
  std::vector<std::wstring> out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  while (i < n && blank(line[i])) ++i;
  if (i >= n) return out;
  // The program name: no escapes.
  std::wstring program;
  if (line[i] == L'"') {
    ++i;
    while (i < n && line[i] != L'"') program += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !blank(line[i])) program += line[i++];
  }
  out.push_back(program);
  while (true) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::wstring arg;
    bool quoted = false;
    // Blanks end an argument only outside quotes; an unclosed quote runs to the end of the line. A
    // bare "" yields an empty argument.
    while (i < n && (quoted || !blank(line[i]))) {
      if (line[i] == L'\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == L'\\') ++slashes, ++i;
        if (i < n && line[i] == L'"') {
          // Three backslashes and a quote give one backslash and a literal quote. Two give one
          // backslash, and the quote is left for the next pass to open or close a part.
          arg.append(slashes / 2, L'\\');
          if (slashes % 2 == 1) {
            arg += L'"';
            ++i;
          }
        } else {
          arg.append(slashes, L'\\');
        }
      } else if (line[i] == L'"') {
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          arg += L'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    out.push_back(arg);
  }
  return out;
}

DWORD StartCommandLine(const std::wstring& commandLine, plat::Process& process) {
  const std::vector<std::wstring> words = SplitCommandLine(commandLine);
  if (words.empty() || words.front().empty()) return ERROR_INVALID_PARAMETER;
  plat::ProcessStart start;
  start.program = plat::NativePath(words.front());
  start.args.assign(words.begin() + 1, words.end());
  return process.Start(start);
}

bool RunProcessAndWait(const std::wstring& commandLine, bool wait, int* exitCode, int, int,
                       int* processId) {
  DebugTrace(L"Executing: %s\n", commandLine.c_str());
  // Cleared first, so a failed start leaves both outputs at 0.
  if (exitCode) *exitCode = 0;
  if (processId) *processId = 0;
  plat::Process process;
  const DWORD started = StartCommandLine(commandLine, process);
  if (started != 0) {
    DebugTrace(L"Can't create process\n");
    return false;
  }
  if (wait) {
    DWORD code = 0;
    // Any result other than a timeout ends the loop.
    while (process.Wait(100) == WAIT_TIMEOUT) {
    }
    process.GetExitCode(&code);
    if (exitCode) *exitCode = static_cast<int>(code);
    if (code != 0) DebugTrace(L"Error code = %d\n", static_cast<int>(code));
  } else if (processId) {
    *processId = process.Id();
  }
  // True means the program started; a non-zero exit code is passed on only through exitCode and
  // the trace.
  return true;
}
