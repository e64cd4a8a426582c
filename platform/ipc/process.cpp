/*
 * Starts child programs with posix_spawn and lets the caller wait for them, read their exit code
 * or kill them. Waiting, querying and killing all go through one reaping step under the state's
 * lock, which collects the exit status once and keeps it for later calls. Where the system offers
 * a process descriptor, waits sleep on it; otherwise they poll with growing pauses. Dropping the
 * object does not stop a running child: a detached thread takes over collecting it.
 */
#include "platform/ipc/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/ipc/named_file.h"

extern char** environ;

namespace plat {

namespace {

// A result of -1 is not an error for the caller; Wait then falls back to timed sleeps.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

DWORD SpawnError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return Win32FromErrno(err);
  }
}

// An embedded NUL would silently cut the text short once it is passed as a C string.
bool HasNul(const std::wstring& s) {
  return s.find(L'\0') != std::wstring::npos;
}

// argv/envp storage for one spawn.
struct CStrings {
  std::vector<std::string> text;
  std::vector<char*> ptrs;
  // Call this once all strings are added: growing the vector can move them and leave earlier
  // pointers dangling. The object must outlive the spawn call that uses the result.
  char** Finish() {
    ptrs.clear();
    for (auto& s : text) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    return ptrs.data();
  }
};

}  // namespace

// Kept behind a pointer so that a Process can be moved although a mutex cannot.
struct Process::State {
  std::mutex lock;
  pid_t pid = 0;
  int pidfd = -1;
  bool reaped = false;
  bool terminated = false;
  DWORD terminate_code = 0;
  DWORD exit_code = STILL_ACTIVE;

  // Collects the exit status when the process has ended; call under lock.
  bool TryReap(bool block, DWORD* error) {
    // Once collected, the id may be given to an unrelated process, so it must not be waited on
    // again.
    if (reaped) return true;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (r < 0) {
      // Somebody else collected it; its code is lost.
      *error = ERROR_INVALID_HANDLE;
      return false;
    }
    // A normal exit wins over a requested termination: a child that returned 3 just before the
    // kill reports 3. A child killed by Terminate reports the code given there, and one ended by
    // another signal reports 128 plus its number, so SIGSEGV (11) gives 139.
    reaped = true;
    if (WIFEXITED(status))
      exit_code = static_cast<DWORD>(WEXITSTATUS(status));
    else if (terminated)
      exit_code = terminate_code;
    else if (WIFSIGNALED(status))
      exit_code = 128 + static_cast<DWORD>(WTERMSIG(status));
    else
      exit_code = 0;
    if (pidfd >= 0) {
      ::close(pidfd);
      pidfd = -1;
    }
    return true;
  }
};

Process::Process() = default;
Process::Process(Process&& other) noexcept = default;
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The temporary's destructor lets go of the child held so far, including its collection if it
    // is still running.
    Process gone(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Process::~Process() {
  if (!state_) return;
  std::lock_guard<std::mutex> guard(state_->lock);
  if (state_->pidfd >= 0) ::close(state_->pidfd);
  if (!state_->reaped) {
    // The child runs on; collect it when it ends so that it leaves no zombie behind.
    pid_t pid = state_->pid;
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
}

int Process::Id() const {
  return state_ ? static_cast<int>(state_->pid) : 0;
}

// A child already held is let go first, even if the new start then fails. Arguments, environment
// and folder are checked before anything is spawned.
DWORD Process::Start(const ProcessStart& start) {
  if (state_) {
    Process previous(std::move(*this));
  }
  if (start.program.empty()) return ERROR_INVALID_PARAMETER;
  for (const auto& a : start.args)
    if (HasNul(a)) return ERROR_INVALID_PARAMETER;

  std::string program = start.program.string();
  // A bare name such as "tool" is looked up along PATH, while "./tool" is made absolute because
  // the child changes folder before the program is loaded.
  bool search = program.find('/') == std::string::npos;
  // A relative path names a program relative to the caller's folder, not the child's.
  if (!search && !start.program.is_absolute()) {
    std::error_code ec;
    program = std::filesystem::absolute(start.program, ec).string();
    if (ec) return ERROR_FILE_NOT_FOUND;
  }

  CStrings argv;
  // The child sees the program as the caller wrote it, not the absolute form.
  argv.text.push_back(start.program.string());
  for (const auto& a : start.args) argv.text.push_back(ipc_detail::ToUtf8(a));
  CStrings envp;
  if (start.environment) {
    for (const auto& e : *start.environment) {
      auto eq = e.find(L'=');
      // Accepts "A=" but refuses "A" and "=x", which have no separator or no name.
      if (eq == std::wstring::npos || eq == 0 || HasNul(e)) return ERROR_INVALID_PARAMETER;
      envp.text.push_back(ipc_detail::ToUtf8(e));
    }
  }
  // Checked beforehand so that a missing folder is reported as such; from the spawn, ENOENT would
  // read as a missing program.
  if (!start.directory.empty()) {
    struct stat st {};
    if (::stat(start.directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  int r = 0;
  if (!start.directory.empty())
    r = posix_spawn_file_actions_addchdir_np(&actions, start.directory.c_str());
  // The child starts with no blocked signals and default dispositions, whatever the
  // calling thread has set up.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (r == 0) r = posix_spawnattr_setsigmask(&attr, &none);
  if (r == 0) r = posix_spawnattr_setsigdefault(&attr, &all);
  // Both signal sets are ignored unless these flags are set.
  if (r == 0) r = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  if (r == 0) {
    // An environment that is given but empty starts the child with no variables; only an absent
    // one inherits the caller's.
    char** env = start.environment ? envp.Finish() : environ;
    r = search ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.Finish(), env)
               : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.Finish(), env);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return SpawnError(r);

  auto state = std::make_unique<State>();
  state->pid = pid;
  state->pidfd = OpenPidFd(pid);
  state_ = std::move(state);
  return ERROR_SUCCESS;
}

// Each round tries to reap before looking at the deadline, so a timeout of 0 is a plain test and a
// child that has just ended still counts. The lock is released before sleeping, which lets other
// threads query or terminate the child meanwhile.
DWORD Process::Wait(DWORD timeout_ms) {
  if (!state_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int pidfd;
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      DWORD error = ERROR_SUCCESS;
      if (state_->TryReap(false, &error)) return WAIT_OBJECT_0;
      if (error) {
        SetLastError(error);
        return WAIT_FAILED;
      }
      pidfd = state_->pidfd;
    }
    int wait_ms = -1;
    if (timeout_ms != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return WAIT_TIMEOUT;
      // poll takes an int, and a DWORD timeout can exceed its range.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    }
    if (pidfd >= 0) {
      // The poll result is not needed, as the next round asks waitpid again. A 250 ms wait takes
      // slices of about 100, 100 and 50 ms.
      pollfd p{pidfd, POLLIN, 0};
      // A short cap keeps a wait alive should another thread close the descriptor.
      int cap = wait_ms < 0 || wait_ms > 100 ? 100 : wait_ms;
      ::poll(&p, 1, cap);
    } else {
      // Pauses grow 1, 2, 4, 8, 16, then stay at 20 ms, and are cut to the time left.
      auto step = pause;
      if (wait_ms >= 0) step = std::min(step, std::chrono::milliseconds(wait_ms));
      std::this_thread::sleep_for(step);
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }
}

// A child still running yields STILL_ACTIVE, the initial value of the stored code.
DWORD Process::GetExitCode(DWORD* code) {
  if (!code) return ERROR_INVALID_PARAMETER;
  if (!state_) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(state_->lock);
  DWORD error = ERROR_SUCCESS;
  state_->TryReap(false, &error);
  if (error) return error;
  *code = state_->exit_code;
  return ERROR_SUCCESS;
}

DWORD Process::Terminate(DWORD exit_code) {
  if (!state_) return ERROR_INVALID_HANDLE;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    DWORD error = ERROR_SUCCESS;
    // A child that has already ended is refused and keeps its own exit code.
    if (state_->TryReap(false, &error) || error) return ERROR_ACCESS_DENIED;
    // Not collected yet, so the id cannot belong to another process.
    if (::kill(state_->pid, SIGKILL) != 0) return Win32FromErrno(errno);
    // Recorded before the lock is released, so whichever thread reaps the child finds the
    // requested code.
    state_->terminated = true;
    state_->terminate_code = exit_code;
  }
  // Must run outside the lock, which Wait takes itself and which is not recursive.
  Wait(INFINITE);
  return ERROR_SUCCESS;
}

}  // namespace plat
