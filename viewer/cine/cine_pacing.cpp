/*
 * Waits in a loop that reads the counter afresh after each sleep, so an early or late wake-up
 * corrects itself.
 */
#include "viewer/cine/cine_pacing.h"

#include <thread>

#include "platform/base/clock.h"
#include "platform/sync/waitable.h"

namespace cine {

namespace {
constexpr std::int64_t kSpinMs = 2;
}

std::int64_t Now() { return plat::PerfCounter(); }

std::int64_t Frequency() { return plat::PerfFrequency(); }

std::uint32_t TicksToMs(std::int64_t ticks) {
  if (ticks <= 0) return 0;
  return static_cast<std::uint32_t>(ticks * 1000 / Frequency());
}

bool WaitUntil(std::int64_t due, plat::Event* stop) {
  const std::int64_t f = Frequency();
  for (;;) {
    const std::int64_t now = Now();
    if (now >= due) break;
    // Truncated: with 16.7 ms left this is 16, so the sleep is 14 ms.
    const std::int64_t ms = (due - now) * 1000 / f;
    if (ms > kSpinMs) {
      if (stop && stop->Wait(static_cast<DWORD>(ms - kSpinMs)) == WAIT_OBJECT_0) return false;
      if (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(ms - kSpinMs));
      continue;
    }
    // The last stretch spins: a yield could give the core away for a whole time slice.
  }
  // Also reached when the due time has already passed, so a late thread still notices its stop
  // event.
  return !(stop && stop->Wait(0) == WAIT_OBJECT_0);
}

}  // namespace cine
