// A priority thread serves one prioritized bin: it takes the first ready, free item, runs one
// step of it and either frees it again (more work) or removes it from the bin. It runs at idle
// priority and polls every 10 ms while it has no bin or no work.
#pragma once

#include "tessal/base/resettable.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/thread_manager.h"
#include "tessal/engine/work_bin.h"

namespace tsl {

// {CB755E52-B2CD-4353-84DD-F194253E668B}
extern const IID IID_IPriorityThread;

struct IPriorityThread : XUnknown {
  virtual HRESULT SetBin(IPrioritizedBin* bin) = 0;  // null detaches
  virtual void Terminate() = 0;
  virtual bool WaitFor() = 0;
  virtual bool IsTerminated() = 0;
  // Called before the thread is told to stop and before it is joined; does nothing here.
  virtual HRESULT OnStopping() = 0;

 protected:
  ~IPriorityThread() = default;
};

// Made and started (CWorkerThread::Start) by its owner; "ZOR_SLOW_TESSAL" = n > 0, read when
// the thread starts, pauses it n ms after every step.
class CPriorityThread : public CWorkerThread,
                        public CZorUnknown,
                        public IPriorityThread,
                        public CResettable {
 public:
  explicit CPriorityThread(IUnknown* outer = nullptr);
  // Detaches the bin, stops the thread and joins it.
  ~CPriorityThread() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT SetBin(IPrioritizedBin* bin) override;
  void Terminate() override;
  bool WaitFor() override;
  bool IsTerminated() override { return CWorkerThread::IsTerminated(); }
  HRESULT OnStopping() override { return S_OK; }

  DWORD Run() override;

 protected:
  void OnReset() override { SetBin(nullptr); }

 private:
  CZorMutex m_binMutex;
  IPrioritizedBin* m_pBin = nullptr;
};

}  // namespace tsl
