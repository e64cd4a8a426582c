/*
 * Runs posted commands on one worker thread. Post files a command under its priority class and
 * releases one semaphore permit; the worker takes a permit, pops the front of the lowest class
 * that has commands and passes it to OnDispatchCommand, then signals done for a waiting poster.
 * m_queueLock guards the lists and the closing flag, while m_dispatchLock covers a command from
 * its removal to the end of its handling. Where both are needed, m_dispatchLock is taken first.
 */
#include "viewer/foundation/command_queue.h"

#include <new>

#include "platform/base/clock.h"

namespace {

// Lower numbers are served first because the map is walked in key order. CCQ_EXIT falls in class
// 2, behind everything queued before it.
int PriorityClass(int code) {
  if (code == CCQ_PRIORITY_FIRST) return 0;
  if (code == CCQ_PRIORITY_SECOND) return 1;
  return 2;
}

}  // namespace

// ---- SCommandObject

CCommandQueue::SCommandObject::SCommandObject(int c, int v1, int v2, int v3, int v4, IUnknown* o1,
                                              IUnknown* o2, IUnknown* o3)
    : code(c), values{v1, v2, v3, v4}, objects{o1, o2, o3} {
  // The command holds its own references, so a poster may release its objects as soon as Post
  // returns.
  for (IUnknown* o : objects)
    if (o) o->AddRef();
}

CCommandQueue::SCommandObject::~SCommandObject() {
  if (objects[2]) objects[2]->Release();
  if (objects[0]) objects[0]->Release();
  if (objects[1]) objects[1]->Release();
}

HRESULT CCommandQueue::SCommandObject::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown) {
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CCommandQueue::SCommandObject::AddRef() {
  return static_cast<ULONG>(++m_cRef);
}

ULONG CCommandQueue::SCommandObject::Release() {
  // The count is kept in a local because the member is gone after the delete.
  const std::int32_t n = --m_cRef;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// ---- CCommCommandThread

CCommCommandThread::CCommCommandThread(const char* name, CCommandQueue* queue)
    : CWorkerThread(name, nullptr, nullptr, nullptr), m_queue(queue) {
  // StopThread still waits on the thread object and then deletes it itself.
  m_bAutoDelete = false;
}

bool CCommCommandThread::InitInstance() {
  CWorkerThread::InitInstance();
  return true;
}

int CCommCommandThread::Run() {
  return m_queue->ExecuteCommandThread();
}

// ---- CCommandQueue

CCommandQueue::CCommandQueue(const char* name) : m_name(name ? name : "") {
  StartThread();
}

CCommandQueue::~CCommandQueue() {
  StopThread(true);
  // Commands still queued are released unhandled.
  for (auto& [cls, list] : m_queues)
    for (SCommandObject* c : list) c->Release();
  m_queues.clear();
}

HRESULT CCommandQueue::Post(int code, int value1, int value2, int value3, int value4, DWORD waitMs,
                            IUnknown* object1, IUnknown* object2, IUnknown* object3) {
  SCommandObject* command;
  {
    CLock lock(&m_queueLock, INFINITE);
    if (m_closing) return 1;
    // Set under the same lock as the check above, so no command can be queued behind the exit.
    if (code == CCQ_EXIT) m_closing = true;
    command = new (std::nothrow)
        SCommandObject(code, value1, value2, value3, value4, object1, object2, object3);
    if (!command) return E_OUTOFMEMORY;
    command->AddRef();                   // the queue's reference
    if (waitMs != 0) command->AddRef();  // the poster's, for the wait below
    m_queues[PriorityClass(code)].push_back(command);
    m_wake.Release(1);
  }
  // The wait comes after the lock is released, since the worker needs that lock to fetch the
  // command.
  if (waitMs == 0) return 0;
  const HRESULT hr = WaitForCommandToComplete(command, waitMs);
  command->Release();
  return hr;
}

HRESULT CCommandQueue::WaitForCommandToComplete(SCommandObject* command, DWORD waitMs) {
  if (!command) return E_FAIL;
  if (waitMs == 0) return 0;
  plat::Waitable* objects[2] = {&command->done, &m_exit};
  const DWORD rc = plat::WaitMany(objects, 2, false, waitMs);
  if (rc == WAIT_OBJECT_0) return 0;
  if (rc == WAIT_OBJECT_0 + 1) return static_cast<HRESULT>(ERROR_REQUEST_ABORTED);
  if (rc == WAIT_TIMEOUT) return static_cast<HRESULT>(WAIT_TIMEOUT);
  return static_cast<HRESULT>(rc);
}

int CCommandQueue::OnDispatchCommand(SCommandObject* command) {
  if (command) {
    // Set before done is signalled, so a poster waiting on CCQ_EXIT itself can get 1235 instead of
    // 0.
    if (command->code == CCQ_EXIT) m_exit.Set();
    command->Release();
  }
  return 0;
}

int CCommandQueue::ExecuteCommandThread() {
  for (;;) {
    if (m_wake.Wait(INFINITE) != WAIT_OBJECT_0) break;
    {
      // Held until the handler returns, so WaitUntilEmpty cannot take an empty list for an idle
      // queue.
      CLock dispatch(&m_dispatchLock, INFINITE);
      SCommandObject* command = nullptr;
      {
        CLock queue(&m_queueLock, INFINITE);
        for (auto& [cls, list] : m_queues)
          if (!list.empty()) {
            command = list.front();
            list.pop_front();
            break;
          }
      }
      // There may be a permit without a command, when RemoveCommands emptied the list after the
      // worker had taken the permit.
      if (command) {
        // The handler releases the queue's reference; this one keeps the command alive while its
        // result and done are written.
        command->AddRef();
        command->result = OnDispatchCommand(command);
        command->done.Set();
        command->Release();
      }
    }
    if (m_exit.Wait(0) == WAIT_OBJECT_0) break;
  }
  return 0;
}

bool CCommandQueue::StartThread() {
  if (m_thread) return false;
  auto* thread = new (std::nothrow) CCommCommandThread(m_name.c_str(), this);
  if (!thread) return false;
  if (!thread->CreateThread(0, 0)) {
    delete thread;
    return false;
  }
  m_thread = thread;
  return true;
}

void CCommandQueue::StopThread(bool wait) {
  if (!m_thread) return;
  Post(CCQ_EXIT, 0, 0, 0, 0, wait ? INFINITE : 0);
  m_thread->WaitFor(300000);
  delete m_thread;
  m_thread = nullptr;
}

void CCommandQueue::WaitUntilEmpty() {
  for (;;) {
    {
      CLock dispatch(&m_dispatchLock, INFINITE);
      CLock queue(&m_queueLock, INFINITE);
      bool empty = true;
      for (const auto& [cls, list] : m_queues)
        if (!list.empty()) empty = false;
      if (empty) return;
    }
    // Both locks are released before the pause, so the worker can go on.
    plat::Sleep(10);
  }
}

void CCommandQueue::RemoveCommands(int code, int value1, int value2) {
  CLock lock(&m_queueLock, INFINITE);
  // Only -1 for both means any values: 5 and -1 match just commands whose second value is -1.
  const bool anyValues = value1 == -1 && value2 == -1;
  for (auto& [cls, list] : m_queues)
    for (auto it = list.begin(); it != list.end();) {
      SCommandObject* c = *it;
      if (c->code == code && (anyValues || (c->values[0] == value1 && c->values[1] == value2))) {
        it = list.erase(it);
        // Takes back the permit of the erased command without blocking, to keep permits and
        // commands in step.
        m_wake.Wait(0);
        c->Release();
      } else {
        ++it;
      }
    }
}
