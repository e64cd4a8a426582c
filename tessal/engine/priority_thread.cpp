/*
 * Runs the steps of a bin's items on an idle-priority thread. Run takes its own reference to the
 * current bin on every pass, asks it for an item, executes one step and then frees or removes the
 * item. SetBin may swap the bin from another thread meanwhile; m_binMutex guards only the pointer,
 * never a running step.
 */
#include "tessal/engine/priority_thread.h"

#include <cwchar>
#include <string>

#include "platform/base/env.h"
#include "platform/sync/thread.h"

namespace tsl {

const IID IID_IPriorityThread = {
    0xCB755E52, 0xB2CD, 0x4353, {0x84, 0xDD, 0xF1, 0x94, 0x25, 0x3E, 0x66, 0x8B}};

namespace {

constexpr wchar_t kReportName[] = L"CPriorityThread";
constexpr DWORD kIdleWait = 10;

// The pause after each step: "ZOR_SLOW_TESSAL" as a positive integer, else 0.
DWORD SlowModePause() {
  std::wstring value;
  if (!plat::GetEnv(L"ZOR_SLOW_TESSAL", value)) return 0;
  // Text that does not start with a number parses as 0 and gives no pause; "25ms" gives 25.
  const long n = std::wcstol(value.c_str(), nullptr, 10);
  return n > 0 ? static_cast<DWORD>(n) : 0;
}

}  // namespace

CPriorityThread::CPriorityThread(IUnknown* outer)
    : CWorkerThread("TessalEngine::CPriorityThread", nullptr, nullptr, nullptr),
      CZorUnknown(L"CPriorityThread", outer) {}

CPriorityThread::~CPriorityThread() {
  SetBin(nullptr);
  CWorkerThread::Terminate();
  // A thread cannot join itself, so the join is skipped when the object is destroyed on its own
  // thread.
  if (!IsCurrentThread()) CZorThread::WaitFor();
}

HRESULT CPriorityThread::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IPriorityThread) return ZorGetInterface(static_cast<IPriorityThread*>(this), out);
  if (iid == IID_IResettable) return ZorGetInterface(static_cast<IResettable*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

// The new bin is referenced before the swap, so setting the same bin again cannot destroy it. The
// old one is released after the lock ends, which keeps any cleanup it triggers outside the mutex.
// If locking fails, the old bin stays.
HRESULT CPriorityThread::SetBin(IPrioritizedBin* bin) {
  if (bin) bin->AddRef();
  IPrioritizedBin* old = nullptr;
  {
    CZorLock lock(m_binMutex);
    if (!lock.IsLocked()) {
      if (bin) bin->Release();
      return lock.Result();
    }
    old = m_pBin;
    m_pBin = bin;
  }
  if (old) old->Release();
  return S_OK;
}

void CPriorityThread::Terminate() {
  CWorkerThread::Terminate();
  OnStopping();
}

bool CPriorityThread::WaitFor() {
  OnStopping();
  return CZorThread::WaitFor();
}

DWORD CPriorityThread::Run() {
  plat::SetCurrentThreadPriority(plat::kPriorityIdle);
  _TessalThreadRegister(kReportName);
  _TessalThreadStart(kReportName);
  const DWORD pause = SlowModePause();

  while (!IsTerminated()) {
    IPrioritizedBin* bin = nullptr;
    {
      CZorLock lock(m_binMutex);
      if (lock.IsLocked() && m_pBin) {
        bin = m_pBin;
        // Keeps the bin alive for this pass even if SetBin drops it meanwhile.
        bin->AddRef();
      }
    }
    if (!bin) {
      // Waiting on the stop event instead of sleeping lets a stop signal cut the wait short.
      GetStopEvent().TimedWait(kIdleWait);
      continue;
    }
    IPrioritizedObject* item = nullptr;
    EWorkType type = ETYP_NONE;
    if (bin->GetNext(&item, &type) != S_OK || !item) {
      bin->Release();
      GetStopEvent().TimedWait(kIdleWait);
      continue;
    }
    if (item->Execute(type) == S_OK)
      item->MarkBusy(false);  // more work: free again, keeps its place
    else
      bin->RemoveItem(item);
    if (pause) GetStopEvent().TimedWait(pause);
    item->Release();
    bin->Release();
  }
  _TessalThreadEnd(kReportName);
  return 0;
}

}  // namespace tsl
