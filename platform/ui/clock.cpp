#include "platform/ui/clock.h"

#include <atomic>
#include <chrono>

#include "platform/ui/internal.h"

namespace plat::ui {

namespace {

class SteadyClock final : public Clock {
 public:
  std::uint64_t Now() override {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  bool Real() const override { return true; }
};

// Never destroyed: threads that outlive static destruction (the presenter at exit) still read it.
SteadyClock& Steady() {
  static SteadyClock* clock = new SteadyClock;
  return *clock;
}
std::atomic<Clock*> g_clock{&Steady()};

}  // namespace

Clock* SetClock(Clock* clock) {
  Clock* old = g_clock.exchange(clock ? clock : &Steady());
  NotifyClockChanged();
  return old == &Steady() ? nullptr : old;
}

Clock* GetClock() {
  return g_clock.load();
}

namespace detail {
std::uint64_t NowMs() {
  return g_clock.load()->Now();
}
bool ClockIsReal() {
  return g_clock.load()->Real();
}
}  // namespace detail

}  // namespace plat::ui
