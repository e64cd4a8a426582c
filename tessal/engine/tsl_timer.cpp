/*
 * Wraps one timer of a shared queue, with handle 0 meaning that none is running.
 */
#include "tessal/engine/tsl_timer.h"

#include "platform/sync/timer_queue.h"

namespace {

plat::TimerQueue& SharedQueue() {
  static plat::TimerQueue queue;
  return queue;
}

}  // namespace

CTslTimer::CTslTimer() : CZorUnknown(L"CTslTimer", nullptr) {
  SharedQueue();
}

CTslTimer::~CTslTimer() = default;

bool CTslTimer::Create(Callback callback, DWORD period, void* context) {
  if (!callback || m_hTimer != 0) return false;
  m_hTimer = SharedQueue().CreateTimer(callback, context, period, period);
  return m_hTimer != 0;
}

bool CTslTimer::Destroy() {
  if (m_hTimer == 0) return false;
  // The handle is cleared after the wait, so IsRunning stays true while a last callback finishes.
  SharedQueue().DeleteTimer(m_hTimer, true);
  m_hTimer = 0;
  return true;
}
