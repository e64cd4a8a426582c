// Small helpers shared by the tests of platform/sync.
#pragma once

#include <functional>
#include <utility>

#include "platform/sync/thread.h"

namespace synctest {

// Bound for waits that only end early when something is broken.
inline constexpr DWORD kLong = 10000;

// Runs a function on a plat::Thread; joins (bounded) on destruction.
class Runner {
 public:
  explicit Runner(std::function<DWORD()> fn, bool suspended = false) : fn_(std::move(fn)) {
    thread.Create(&Runner::Proc, this, suspended);
  }
  ~Runner() { thread.Join(kLong); }
  DWORD Join(DWORD timeout = kLong) { return thread.Join(timeout); }
  DWORD ExitCode() {
    DWORD code = 0;
    thread.GetExitCode(&code);
    return code;
  }

  plat::Thread thread;

 private:
  static DWORD Proc(void* p) { return static_cast<Runner*>(p)->fn_(); }
  std::function<DWORD()> fn_;
};

}  // namespace synctest
