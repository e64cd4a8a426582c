// Frame pacing on the monotonic high-resolution counter: the cine threads sleep on their stop
// event to within 2 ms of the due time and spin for the rest (no window timers, no core held
// for a whole frame interval).
#pragma once

#include <cstdint>

namespace plat {
class Event;
}

namespace cine {

// Counter ticks and their frequency (ticks per second).
std::int64_t Now();
std::int64_t Frequency();
// Milliseconds of a span of counter ticks (truncated; negative spans give 0).
std::uint32_t TicksToMs(std::int64_t ticks);

// Waits until the counter reaches `due`; false (at once) when the stop event is set.
bool WaitUntil(std::int64_t due, plat::Event* stop);

}  // namespace cine
