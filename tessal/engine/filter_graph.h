// The filter graph: the set of filters of one streaming request with the graph's sample
// allocator, file-link manager and 168-byte parameter block; the event sink that queues the
// filters' events with other commands and runs them one at a time on the graph's command
// thread ("CFilterCommandThread"), telling registered listeners; and the executor of the
// graph's prioritized work (tsl::CGraphExecutor).
//
// A graph is active from construction. Reset stops the executor's threads, drains the queue
// behind a stop command, makes every filter leave (and resets it), stops the command thread
// and drops the allocator, the file-link manager and the listeners; ReleaseReset starts a new
// command thread. A joined filter holds a reference on its graph, so a graph that holds
// filters is freed only after a Reset.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>

#include "tessal/base/resettable.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/filter_interfaces.h"
#include "tessal/engine/graph_executor.h"

namespace tsl {

class CFilterCommandThread;

class CFilterGraphBase : public CZorUnknown,
                         public IFilterGraph,
                         public IMediaEventSink,
                         public CGraphExecutor,
                         public CResettable,
                         public IFilterGraphAnalysis {
 public:
  // A queued command (reference-counted).
  struct SCommandObject : XUnknown, CRef {
    SCommandObject(std::uint32_t code, std::int32_t p1, std::int32_t p2, std::int32_t p3,
                   std::int32_t p4, IUnknown* first, IUnknown* second);
    ~SCommandObject() override;
    IUnknown* GetOwner() override { return nullptr; }
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    std::int32_t GetRefCount() const override { return m_cRef.load(); }

    std::uint32_t nCode;
    std::int32_t nParams[4];
    CZorEvent evDone{true};
    std::atomic<HRESULT> hrResult{-1};
    IUnknown* pSecond;  // for an event: its extra value
    IUnknown* pFirst;   // for an event: its text object
    std::uint32_t nTick;
  };

  CFilterGraphBase(const wchar_t* name, IUnknown* outer, HRESULT* result);
  ~CFilterGraphBase() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT ReleaseReset() override { return CResettable::ReleaseReset(); }
  bool IsActive() override { return CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }

  // IFilterGraph
  HRESULT AddFilter(IBaseFilter* filter, const wchar_t* name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT GetFilterCount(std::int32_t* count) override;
  HRESULT FindFiltersByClass(IBaseFilter** filters, const GUID* classId,
                             std::int32_t* count) override;
  HRESULT NotImplemented(void*, void*, void*) override { return ERROR_CALL_NOT_IMPLEMENTED; }
  HRESULT SetGraphParameters(const std::uint8_t* block) override;
  HRESULT GetGraphParameters(std::uint8_t* block) override;
  HRESULT GetGraphParametersPtr(std::uint8_t** block) override;
  HRESULT SetAllocator(IMediaSampleAllocator* allocator) override;
  HRESULT GetAllocator(IMediaSampleAllocator** allocator) override;
  HRESULT SetFileLinkManager(IFileLinkManager* manager) override;
  HRESULT GetFileLinkManager(IFileLinkManager** manager) override;
  HRESULT AddEventListener(IParentEventSink* listener) override;
  HRESULT RemoveEventListener(IParentEventSink* listener) override;
  HRESULT SetEventListenerCode(IParentEventSink* listener, std::uint32_t code,
                               std::int32_t flag) override;

  // IMediaEventSink: 87 for code 0; queues the event (no wait) and tells the listeners.
  HRESULT Notify(std::uint32_t code, std::int32_t p1, std::int32_t p2, std::int64_t p3,
                 IUnknown* text, IUnknown* extra) override;

  // IFilterGraphAnalysis
  std::int32_t GetPendingCommandCount() override;

  virtual HRESULT OnGraphParametersChanged() = 0;
  virtual HRESULT ExecuteCommand(SCommandObject* command);
  // Runs the second object's prioritized work (Execute with p1): 0, or 1 when it has none.
  virtual HRESULT RunObject(std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4,
                            IUnknown* first, IUnknown* second);
  virtual HRESULT ResetGraph(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                             std::int32_t, std::int32_t);
  virtual HRESULT CommandLoop();

  // 1 while stopping (nothing queued), E_OUTOFMEMORY; with a wait, the WaitForCommand result.
  HRESULT PostCommand(std::uint32_t code, std::int32_t p1, std::int32_t p2, std::int32_t p3,
                      std::int32_t p4, DWORD wait, IUnknown* first, IUnknown* second);
  // Releases the command. 0 completed, 1235 the stop event ended the wait, 258 time-out.
  HRESULT WaitForCommand(SCommandObject* command, DWORD milliseconds);
  void CreateCommandThread();
  void StopCommandThread(bool wait);
  void WaitForQueueEmpty();

  bool IsStopping() const { return m_nStopping.load() != 0; }

 protected:
  void PreReset() override;
  void OnReset() override;
  void OnReleaseReset() override { CreateCommandThread(); }

  std::map<int, std::deque<SCommandObject*>> m_queues;
  CZorMutex m_QueueMutex;
  CZorMutex m_RunMutex;
  CZorSemaphore m_CommandSemaphore{0x7FFFFFFF};
  std::atomic<std::int32_t> m_nStopping{0};
  CZorEvent m_evStop{true};
  CFilterCommandThread* m_pCommandThread = nullptr;
  CZorMutex m_FilterSetMutex;
  std::set<IBaseFilter*> m_filters;
  std::int32_t m_nFilters = 0;
  IMediaSampleAllocator* m_pAllocator = nullptr;
  IFileLinkManager* m_pFileLinkManager = nullptr;
  CZorMutex m_ListenerMutex;
  std::map<IParentEventSink*, std::set<std::uint32_t>> m_listeners;
  std::uint8_t m_parameters[kGraphParametersSize] = {};
  CZorSpinLock m_FieldLock;  // the allocator and file-link manager fields
};

}  // namespace tsl
