// A timer queue: periodic and one-shot timers whose callbacks run, one at a time, on the
// queue's own persistent thread.
#pragma once

#include <cstdint>

#include "platform/base/status.h"

namespace plat {


class TimerQueue {
 public:
  using Callback = void (*)(void* context, bool timerFired);
  using TimerId = std::uint64_t;  // 0 is never a timer

  TimerQueue();
  // Deletes every timer and ends the thread, waiting for a running callback unless called
  // from a callback of this queue.
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  bool IsValid() const;
  // First call after dueTime ms, then every period ms (0: once). A one-shot timer stays
  // until deleted. 0 with ERROR_INVALID_PARAMETER for a null callback.
  TimerId CreateTimer(Callback callback, void* context, DWORD dueTime, DWORD period);
  // Removes the timer; no callback of it starts afterwards. When its callback is running,
  // waits for it to return; with wait false returns false with ERROR_IO_PENDING instead
  // (the timer is deleted all the same). Called from the timer's own callback it returns
  // true at once. ERROR_INVALID_PARAMETER for an unknown timer.
  bool DeleteTimer(TimerId id, bool wait = true);
  DWORD ThreadId() const;  // the thread the callbacks run on

 private:
  struct State;
  State* state_;
};

}  // namespace plat
