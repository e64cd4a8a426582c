// The clock behind window and thread timers and message times. Tests install a clock they
// move by hand; timers then fire only when it is moved.
#pragma once

#include <cstdint>

namespace plat::ui {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start.
  virtual std::uint64_t Now() = 0;
  // False for a clock that moves only when told: waits for timers then wait for a wake-up.
  virtual bool Real() const = 0;
};

// Installs the clock (null: the steady system clock) and returns the previous one. Threads
// with timers are woken so that they look at the new time.
Clock* SetClock(Clock* clock);
Clock* GetClock();
// Wakes every thread that has timers (after a hand-moved clock changed).
void NotifyClockChanged();

}  // namespace plat::ui
