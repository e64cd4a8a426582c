// A periodic callback on the process's one timer queue. Callbacks run one at a time on the
// queue's persistent thread.
#pragma once

#include <cstdint>

#include "platform/base/status.h"
#include "tessal/base/zor_unknown.h"

class CTslTimer : public CZorUnknown {
 public:
  using Callback = void (*)(void* context, bool timerFired);

  // The first timer made creates the shared queue; it lives until the process ends.
  CTslTimer();
  // Does not stop a running timer: the owner calls Destroy before its last release.
  ~CTslTimer() override;

  // An IUnknown whose operations are the object's own non-delegating ones.
  virtual IUnknown* GetUnknown() { return GetNonDelegatingUnknown(); }

  // Calls back every `period` ms, the first time after one period. False for a null
  // callback or while a timer runs.
  bool Create(Callback callback, DWORD period, void* context);
  // Stops the timer, waiting for a callback that is running (unless called from it). False
  // without a timer.
  bool Destroy();
  bool IsRunning() const { return m_hTimer != 0; }

 private:
  std::uint64_t m_hTimer = 0;
};
