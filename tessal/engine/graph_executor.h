// The executor of a filter graph: every prioritized object that a connection or a join
// registers goes into the prioritized bin of its work type (1-12), and each bin is served by
// its own priority threads. A bin that empties parks its threads, which the next bin reuses.
//
// The executor is embedded in its graph, which supplies the reset face and calls StopThreads
// and ResetExecutor when it is reset.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "tessal/base/resettable.h"
#include "tessal/base/zor_lock.h"
#include "tessal/engine/filter_interfaces.h"

namespace tsl {

class CPrioritizedBin;
class CPriorityThread;

inline constexpr std::int32_t kExecutorTypeCount = 13;  // types 0-12

// The default thread count of every type for a processor count: n - 1 when n > 1 (else n),
// at most 3, for every type except 1 (twice that), 2 (4), 5 (2) and 11 (4); with the slow
// mode every type gets 2.
void DefaultThreadCounts(int processors, bool slowMode, std::int32_t counts[kExecutorTypeCount]);
// "ZOR_SLOW_TESSAL" holding a number above 0, read once per process.
bool SlowModeEnabled();

class CGraphExecutor : public IGraphExecutor, public IResettable {
 public:
  CGraphExecutor();
  virtual ~CGraphExecutor();

  // Refuses with 1 while the executor is not active; E_POINTER, 87 for type 0 or above 12.
  HRESULT Add(std::int32_t type, IPrioritizedObject* object) override;
  // 0 when any bin held the object, else 1.
  HRESULT Remove(IPrioritizedObject* object) override;
  HRESULT RemoveObject(std::int32_t type, IPrioritizedObject* object) override;
  HRESULT GetBin(std::int32_t type, IPrioritizedBin** bin) override;
  // 87 for a type above 12 or a count of 0 or above 50; else the count is used for bins
  // made from now on and the answer is 1.
  HRESULT SetThreadCount(std::int32_t type, std::int32_t count) override;

  // IGraphExecutor and IResettable; E_NOINTERFACE for anything else but IID_IUnknown.
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** out);

  // Stops every thread (idle and working), detaches them from their bins and waits for them.
  void StopThreads();
  // Stops the threads, then drops every bin (reset) and member.
  void ResetExecutor();

  std::int32_t GetThreadCount(std::int32_t type);
  // Working threads of the type and parked threads (for diagnostics and tests).
  std::size_t GetWorkingThreadCount(std::int32_t type);
  std::size_t GetIdleThreadCount();

 private:
  CPriorityThread* TakeOrMakeThread();

  CZorMutex m_ExecutorMutex;
  std::map<std::int32_t, CPrioritizedBin*> m_bins;
  std::map<IPrioritizedObject*, std::set<std::int32_t>> m_members;
  CZorSpinLock m_ThreadLock;
  std::map<std::int32_t, std::set<CPriorityThread*>> m_working;
  std::set<CPriorityThread*> m_idle;
  std::int32_t m_threadCounts[kExecutorTypeCount];
};

}  // namespace tsl
