// A light lock for short critical sections: spins briefly, then yields, then sleeps until
// released. Recursive for its owner, as the critical sections it stands in for.
#pragma once

#include <atomic>

#include "platform/base/status.h"

namespace plat {

class SpinLock {
 public:
  explicit SpinLock(unsigned spinCount = 1000) : spin_(spinCount) {}
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  bool TryLock();
  void Lock();
  // ERROR_NOT_OWNER when the caller does not hold the lock.
  bool Unlock();

 private:
  bool Acquired(DWORD self);

  std::atomic<int> state_{0};  // 0 free, 1 held, 2 held with sleepers
  std::atomic<DWORD> owner_{0};
  unsigned depth_ = 0;  // touched by the owner only
  unsigned spin_;
};

}  // namespace plat
