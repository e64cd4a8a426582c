/*
 * Creates a pool of threads on one routine and takes it down within one shared deadline. Start
 * fills a slot per thread and hands each routine the engine; RequestStop only raises a counter
 * that IsStopping reads, and Stop then waits for the pool and empties it. A non-zero m_count means
 * a pool exists, even if its threads have ended, so Stop must run before Start can create threads
 * again.
 */
#include "viewer/foundation/thread_engine.h"

#include <algorithm>
#include <new>

#include "platform/base/clock.h"
#include "viewer/core/debug_trace.h"

namespace {

std::atomic<RequestTimeoutReader> g_timeoutReader{nullptr};

}  // namespace

RequestTimeoutReader SetRequestTimeoutReader(RequestTimeoutReader reader) {
  return g_timeoutReader.exchange(reader);
}

DWORD GetRequestTimeout() {
  // Loaded once, so a reader swapped to null between the test and the call cannot lead to a null
  // call.
  RequestTimeoutReader reader = g_timeoutReader.load();
  return reader ? reader() : 60000;
}

CThreadEngine::CThreadEngine(void* owner) : m_owner(owner) {}

CThreadEngine::~CThreadEngine() {
  Stop();
}

bool CThreadEngine::Start(int count, Routine routine) {
  if (m_count > 0) {
    if (!IsStopping()) return false;
    Stop();
    return true;
  }
  // A count of 0 is a success with nothing to do; a negative count, or a positive one with a null
  // routine, answers false.
  if (count <= 0 || !routine) return count == 0;
  m_threads.assign(static_cast<std::size_t>(count), nullptr);
  m_ids.assign(static_cast<std::size_t>(count), 0);
  m_count = count;
  bool all = true;
  for (int i = 0; i < count; ++i) {
    auto* thread = new (std::nothrow) plat::Thread;
    if (thread && thread->Create(routine, this)) {
      m_threads[i] = thread;
      m_ids[i] = thread->Id();
    } else {
      delete thread;
      all = false;
    }
  }
  return all;
}

void CThreadEngine::RequestStop() {
  m_stopRequests.fetch_add(1);
}

bool CThreadEngine::IsStopping() {
  return m_stopRequests.load() != 0;
}

DWORD CThreadEngine::GetThreadId(int index) const {
  if (index < 0 || index >= static_cast<int>(m_ids.size())) return 0;
  return m_ids[static_cast<std::size_t>(index)];
}

void CThreadEngine::Stop() {
  if (m_count > 0) {
    const DWORD limit = 2 * GetRequestTimeout();
    RequestStop();
    // The whole pool is waited for, in groups a single wait can take, within one deadline.
    std::vector<plat::Waitable*> running;
    for (plat::Thread* t : m_threads)
      if (t) running.push_back(t);
    const std::uint32_t start = plat::TickCount();
    bool timedOut = false;
    for (std::size_t at = 0; at < running.size();) {
      const DWORD n =
          static_cast<DWORD>(std::min<std::size_t>(plat::kMaximumWaitObjects, running.size() - at));
      const DWORD spent = plat::TickCount() - start;
      // With a limit of 120000 ms and 50000 spent, the next group gets 70000; past the deadline, 0
      // still lets a group that has already ended pass.
      const DWORD left = spent >= limit ? 0 : limit - spent;
      const DWORD rc = plat::WaitMany(running.data() + at, n, true, left);
      if (rc == WAIT_TIMEOUT) {
        timedOut = true;
        break;
      }
      at += n;
    }
    if (timedOut)
      for (DWORD id : m_ids)
        DebugTrace(L"Thread possibly %d didn't exit -- have no choice but to kill it\n", id);
    for (plat::Thread*& t : m_threads) {
      if (!t) continue;
      DWORD code = 0;
      if (t->GetExitCode(&code) && code == STILL_ACTIVE) t->Wait(10);
      // A thread still running cannot be ended from outside on Linux; it is left running
      // (its thread object goes, the thread does not).
      delete t;
      t = nullptr;
    }
    m_threads.clear();
    m_ids.clear();
    m_count = 0;
  }
  m_stopRequests.store(0);
}
