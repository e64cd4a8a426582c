#include "platform/sync/timer_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/sync/internal.h"
#include "platform/sync/thread.h"

namespace plat {

namespace {
using Clock = std::chrono::steady_clock;
}

struct TimerQueue::State {
  struct Timer {
    Callback callback;
    void* context;
    Clock::time_point due;
    DWORD period;
    bool armed;
  };

  std::atomic<int> refs{2};  // the queue object and its thread
  std::mutex m;
  std::condition_variable wake;  // the timer thread: timers changed or stop
  std::condition_variable idle;  // deleters: a callback returned
  std::map<TimerId, Timer> timers;
  TimerId nextId = 1;
  TimerId running = 0;
  bool stop = false;
  Thread thread;

  void Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  static DWORD Loop(void* p) {
    auto* s = static_cast<State*>(p);
    {
      std::unique_lock<std::mutex> lk(s->m);
      while (!s->stop) {
        auto next = s->timers.end();
        for (auto it = s->timers.begin(); it != s->timers.end(); ++it)
          if (it->second.armed && (next == s->timers.end() || it->second.due < next->second.due))
            next = it;
        if (next == s->timers.end()) {
          s->wake.wait(lk);
          continue;
        }
        const Clock::time_point now = Clock::now();
        if (next->second.due > now) {
          const Clock::time_point due = next->second.due;  // the node may go while waiting
          s->wake.wait_until(lk, due);
          continue;
        }
        Timer& t = next->second;
        if (t.period) {
          // Ticks missed while the thread was held up are skipped, not run in a burst.
          const auto period = std::chrono::milliseconds(t.period);
          t.due += period * ((now - t.due) / period + 1);
        } else {
          t.armed = false;
        }
        const Callback callback = t.callback;
        void* const context = t.context;
        s->running = next->first;
        lk.unlock();
        callback(context, true);
        lk.lock();
        s->running = 0;
        s->idle.notify_all();
      }
    }
    s->Release();
    return 0;
  }
};

TimerQueue::TimerQueue() : state_(new State) {
  if (state_->thread.Create(&State::Loop, state_))
    state_->thread.SetName("TimerQueue");
  else
    state_->refs.store(1);
}

TimerQueue::~TimerQueue() {
  {
    std::lock_guard<std::mutex> g(state_->m);
    state_->stop = true;
    state_->timers.clear();
    state_->wake.notify_all();
  }
  if (state_->thread.IsValid() && state_->thread.Id() != CurrentThreadId())
    state_->thread.Join(INFINITE);
  state_->Release();
}

bool TimerQueue::IsValid() const {
  return state_->thread.IsValid();
}

DWORD TimerQueue::ThreadId() const {
  return state_->thread.Id();
}

TimerQueue::TimerId TimerQueue::CreateTimer(Callback callback, void* context, DWORD dueTime,
                                            DWORD period) {
  if (!callback || !IsValid()) {
    SetLastError(callback ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> g(state_->m);
  const TimerId id = state_->nextId++;
  state_->timers[id] = State::Timer{
      callback, context, Clock::now() + std::chrono::milliseconds(dueTime), period, true};
  state_->wake.notify_all();
  return id;
}

bool TimerQueue::DeleteTimer(TimerId id, bool wait) {
  std::unique_lock<std::mutex> lk(state_->m);
  auto it = state_->timers.find(id);
  if (it == state_->timers.end()) return detail::Fail(ERROR_INVALID_PARAMETER);
  state_->timers.erase(it);
  state_->wake.notify_all();
  if (state_->running != id || state_->thread.Id() == CurrentThreadId()) return true;
  if (!wait) return detail::Fail(ERROR_IO_PENDING);
  state_->idle.wait(lk, [&] { return state_->running != id; });
  return true;
}

}  // namespace plat
