/*
 * Implements the recursive lock with an atomic state word, the owner's id and a depth. Lock checks
 * for re-entry, then tries to take state_ by spinning, by yielding and finally by sleeping; a
 * successful first acquisition ends in Acquired.
 */
#include "platform/sync/spin_lock.h"

#include <thread>

#include "platform/sync/thread.h"

namespace plat {

namespace {
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
constexpr int kYields = 64;
}  // namespace

bool SpinLock::Acquired(DWORD self) {
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

bool SpinLock::TryLock() {
  const DWORD self = CurrentThreadId();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++depth_;
    return true;
  }
  int expected = 0;
  if (state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return Acquired(self);
  return false;
}

void SpinLock::Lock() {
  const DWORD self = CurrentThreadId();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++depth_;
    return;
  }
  // The <= gives at least one attempt even with a spin count of 0.
  for (unsigned i = 0; i <= spin_; ++i) {
    int expected = 0;
    if (state_.load(std::memory_order_relaxed) == 0 &&
        state_.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
      Acquired(self);
      return;
    }
    CpuRelax();
  }
  for (int i = 0; i < kYields; ++i) {
    std::this_thread::yield();
    int expected = 0;
    if (state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
      Acquired(self);
      return;
    }
  }
  // Sleep until released; state 2 tells the holder to wake a sleeper.
  while (state_.exchange(2, std::memory_order_acquire) != 0) state_.wait(2);
  Acquired(self);
}

bool SpinLock::Unlock() {
  if (owner_.load(std::memory_order_relaxed) != CurrentThreadId() || depth_ == 0) {
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  if (--depth_ > 0) return true;
  // Must come before state_ is released, or this store could wipe out the next owner's id.
  owner_.store(0, std::memory_order_relaxed);
  // A thread that slept takes the lock by storing 2, so its own Unlock notifies again and further
  // sleepers are not forgotten.
  if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
  return true;
}

}  // namespace plat
