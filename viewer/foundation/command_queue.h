// A named queue that runs posted commands one at a time on a thread of its own, most urgent
// class first: code 0x6271973 before 0x6271972 before every other code, first in first out
// within a class. Owners derive from it and handle their codes in OnDispatchCommand, passing
// every command on to the base so that CCQ_EXIT reaches it.
//
// An owner whose handler uses its own members stops the queue (StopThread(true)) in its own
// destructor: the base destructor runs after the owner's members are gone.
#pragma once

#include <list>
#include <map>
#include <string>

#include "platform/base/status.h"
#include "platform/com/unknown.h"
#include "platform/sync/waitable.h"
#include "tessal/base/zor_unknown.h"
#include "viewer/foundation/sync.h"
#include "viewer/foundation/worker_thread.h"

// Stops the queue: nothing is accepted after it.
inline constexpr int CCQ_EXIT = 0x6270500;
// Served before all other commands (class 0), and after class 0 before all others (class 1).
inline constexpr int CCQ_PRIORITY_FIRST = 0x6271973;
inline constexpr int CCQ_PRIORITY_SECOND = 0x6271972;

class CCommandQueue;

// The queue's thread: a worker without procedure and manager that does not delete itself.
class CCommCommandThread : public CWorkerThread {
 public:
  CCommCommandThread(const char* name, CCommandQueue* queue);

 protected:
  bool InitInstance() override;
  int Run() override;

 private:
  CCommandQueue* m_queue;
};

class CCommandQueue {
 public:
  // One posted command, reference-counted.
  struct SCommandObject : XUnknown, CRef {
    SCommandObject(int code, int v1, int v2, int v3, int v4, IUnknown* o1, IUnknown* o2,
                   IUnknown* o3);
    SCommandObject(const SCommandObject&) = delete;
    SCommandObject& operator=(const SCommandObject&) = delete;

    IUnknown* GetOwner() override { return this; }
    // Answers IUnknown only.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    std::int32_t GetRefCount() const override { return m_cRef.load(); }

    int code;
    int values[4];
    plat::Event done{true, false};
    int result = -1;
    IUnknown* objects[3];

   private:
    ~SCommandObject() override;
  };

  explicit CCommandQueue(const char* name);
  virtual ~CCommandQueue();
  CCommandQueue(const CCommandQueue&) = delete;
  CCommandQueue& operator=(const CCommandQueue&) = delete;

  // 0 when queued (and, with a wait, handled in time); 1 when the queue is closing;
  // E_OUTOFMEMORY; with a wait, the wait's outcome (WaitForCommandToComplete).
  virtual HRESULT Post(int code, int value1 = 0, int value2 = 0, int value3 = 0, int value4 = 0,
                       DWORD waitMs = 0, IUnknown* object1 = nullptr, IUnknown* object2 = nullptr,
                       IUnknown* object3 = nullptr);
  // Called on the queue's thread with a reference that the handler releases.
  virtual int OnDispatchCommand(SCommandObject* command);
  // The thread's loop; 0.
  virtual int ExecuteCommandThread();

  bool StartThread();
  // Posts CCQ_EXIT (waiting for it when asked), waits up to 300000 ms for the thread and
  // deletes it.
  void StopThread(bool wait);
  // 0 handled; 1235 the queue stopped first; 258 time-out; E_FAIL without a command.
  HRESULT WaitForCommandToComplete(SCommandObject* command, DWORD waitMs);
  // Returns when no command is queued and none is being handled.
  void WaitUntilEmpty();
  // Drops queued commands of the code (and, unless both are -1, of these first two values).
  void RemoveCommands(int code, int value1 = -1, int value2 = -1);

  const std::string& GetName() const { return m_name; }

 private:
  std::map<int, std::list<SCommandObject*>> m_queues;
  plat::Semaphore m_wake{0, 65535};
  plat::Event m_exit{true, false};
  CSync m_queueLock;
  CSync m_dispatchLock;
  bool m_closing = false;
  CCommCommandThread* m_thread = nullptr;
  std::string m_name;
};
