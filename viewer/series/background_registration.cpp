/*
 * Computes registrations for pairs of studies on worker threads and reports them to a host. A pair
 * goes into m_pending; a worker moves it to m_taken, polls until both studies are ready, has the
 * host compute and then send the result. m_taken is not trimmed and so is the record that keeps a
 * pair from being done twice. m_lock guards the queues, the closed set, the worker list and
 * m_stopping, and is released while the host computes or sends.
 */
#include "viewer/series/background_registration.h"

#include <chrono>

#include "platform/base/debug.h"
#include "platform/sync/thread.h"
#include "viewer/core/debug_trace.h"
#include "viewer/series/sync_commands.h"

namespace {

constexpr const char* kLayoutWorkerName = "CBackgorundCalculator::BackgroundCalculatorThreadProc";
constexpr const char* kPairWorkerName =
    "CRegistrationBackgroundCalculator::BackgroundCalculatorThreadProc";

}  // namespace

CRegistrationQueue::CRegistrationQueue(IRegistrationHost* host) : m_host(host) {}

CRegistrationQueue::~CRegistrationQueue() {
  Shutdown();
}

void CRegistrationQueue::SetHost(IRegistrationHost* host) {
  m_host.store(host);
}

// A pair that OnStudyClosed dropped from m_pending is in neither list and can be queued again.
// Both studies must leave m_closed, or WaitForStudy would give the new pair up at its first check.
bool CRegistrationQueue::EnqueueStudyPair(const std::wstring& first, const std::wstring& second) {
  const SStudyPair pair{first, second};
  std::lock_guard<std::mutex> lock(m_lock);
  for (const SStudyPair& p : m_pending)
    if (p.Same(pair)) return false;
  for (const SStudyPair& p : m_taken)
    if (p.Same(pair)) return false;
  // A study queued again is open again.
  m_closed.erase(first);
  m_closed.erase(second);
  m_pending.push_back(pair);
  return true;
}

bool CRegistrationQueue::TakeNextStudyPair(SStudyPair& out) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_pending.empty()) return false;
  out = m_pending.front();
  m_pending.pop_front();
  m_taken.push_back(out);
  return true;
}

std::vector<SStudyPair> CRegistrationQueue::GetPendingPairs() {
  std::lock_guard<std::mutex> lock(m_lock);
  return {m_pending.begin(), m_pending.end()};
}

bool CRegistrationQueue::QueueAllOpenStudies() {
  IRegistrationHost* host = m_host.load();
  if (!host) return false;
  const std::vector<std::wstring> studies = host->GetOpenStudies();
  if (studies.size() < 2) return false;
  bool any = false;
  for (std::size_t i = 0; i < studies.size(); ++i) {
    for (std::size_t j = i + 1; j < studies.size(); ++j) {
      if (studies[i].empty() || studies[j].empty()) continue;
      // The call stands left of || so that it runs for each pair; the other way round, queueing
      // would stop after the first new one. Studies A, B, C give A-B, A-C and B-C.
      any = EnqueueStudyPair(studies[i], studies[j]) || any;
    }
  }
  if (!any) return false;
  DebugTrace(L"Start background thread for image registration\n");
  return StartWorker(kLayoutWorkerName);
}

void CRegistrationQueue::EnqueueStudyPairAndStart(const std::wstring& first,
                                                  const std::wstring& second) {
  if (EnqueueStudyPair(first, second)) StartWorker(kPairWorkerName);
}

void CRegistrationQueue::OnStudyClosed(const std::wstring& study) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_closed.insert(study);
    for (auto it = m_pending.begin(); it != m_pending.end();)
      it = it->Holds(study) ? m_pending.erase(it) : it + 1;
  }
  m_wake.notify_all();
}

// The threads are swapped out so that Join runs without m_lock, which the workers need in order to
// finish. m_stopping is set under the same hold, so StartWorker cannot add a thread after the
// swap. A second call, such as the destructor's, finds an empty list.
void CRegistrationQueue::Shutdown() {
  std::vector<std::unique_ptr<plat::Thread>> workers;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
    workers.swap(m_workers);
  }
  m_wake.notify_all();
  for (auto& worker : workers) worker->Join(INFINITE);
}

bool CRegistrationQueue::StartWorker(const char* name) {
  auto thread = std::make_unique<plat::Thread>();
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_stopping) return false;
  // Workers that have ended are let go here.
  for (auto it = m_workers.begin(); it != m_workers.end();)
    it = (*it)->Wait(0) == WAIT_OBJECT_0 ? m_workers.erase(it) : it + 1;
  // The thread runs from Resume on, after its priority and name are set. m_lock stays held until
  // it is in m_workers, so Shutdown cannot miss it.
  if (!thread->Create(&CRegistrationQueue::WorkerProc, this, true)) {
    return false;
  }
  thread->SetPriority(plat::kPriorityIdle);
  thread->SetName(name);
  thread->Resume();
  m_workers.push_back(std::move(thread));
  return true;
}

std::uint32_t CRegistrationQueue::WorkerProc(void* argument) {
  static_cast<CRegistrationQueue*>(argument)->RunWorker();
  return 0;
}

// Callers hold m_lock, which m_stopping needs. The host is asked under that lock too, so
// IsAppShuttingDown must not call back into the queue.
bool CRegistrationQueue::Stopping() {
  IRegistrationHost* host = m_host.load();
  return m_stopping || (host && host->IsAppShuttingDown());
}

// Reports the change from 0 to 1, as CountOut does the one from 1 to 0: two overlapping workers
// count 1, 2, 1, 0 and the host hears true once and false once.
void CRegistrationQueue::CountIn() {
  if (++m_activeWorkers != 1) return;
  IRegistrationHost* host = m_host.load();
  if (host && !host->IsAppShuttingDown()) host->SetRegistrationRunning(true);
}

void CRegistrationQueue::CountOut() {
  if (--m_activeWorkers != 0) return;
  IRegistrationHost* host = m_host.load();
  if (host && !host->IsAppShuttingDown()) host->SetRegistrationRunning(false);
}

bool CRegistrationQueue::WaitForStudy(const std::wstring& study, const SStudyPair& pair) {
  IRegistrationHost* host = m_host.load();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (Stopping() || m_closed.count(pair.first) || m_closed.count(pair.second)) return false;
    }
    if (host && host->IsStudyReady(study)) return true;
    // Readiness is polled, at the latest after kReadyPollMs. A notify sent before this wait began
    // is not lost either, as the next round repeats the checks.
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait_for(lock, std::chrono::milliseconds(kReadyPollMs));
  }
}

void CRegistrationQueue::RunWorker() {
  struct SProgress {
    explicit SProgress(CRegistrationQueue* q) : queue(q) { queue->CountIn(); }
    ~SProgress() { queue->CountOut(); }
    CRegistrationQueue* queue;
  } progress(this);
  try {
    SStudyPair pair;
    while (TakeNextStudyPair(pair)) {
      if (!WaitForStudy(pair.first, pair) || !WaitForStudy(pair.second, pair)) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (Stopping()) break;
        continue;  // a study of the pair closed
      }
      IRegistrationHost* host = m_host.load();
      if (!host || !host->ComputeRegistration(pair)) continue;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        if (Stopping()) break;
      }
      host->SendTransformCreated(pair);
    }
  } catch (...) {
    // progress lives outside the try, so CountOut runs on this path too; pairs still pending wait
    // for another worker.
    DebugTrace(L"Image registration worker ended by an exception\n");
  }
}

CRegistrationQueue& GetRegistrationQueue() {
  static CRegistrationQueue queue;
  return queue;
}

void EnqueueStudyPairAndStart(const std::wstring& first, const std::wstring& second) {
  GetRegistrationQueue().EnqueueStudyPairAndStart(first, second);
}

bool CBackgorundCalculator::BackgroundCalculatorThreadProc() {
  return GetRegistrationQueue().QueueAllOpenStudies();
}

CBackgorundCalculator& GetBackgroundCalculator() {
  static CBackgorundCalculator calculator;
  return calculator;
}

void OnAsyncTransformCreated(const SStudyPair& pair, std::uint32_t layoutFlags,
                             const std::wstring& activeStudy, ISyncDocument* activeDocument) {
  DebugTrace(L"Image Registration for study %s and study %s finished.\n", pair.first.c_str(),
             pair.second.c_str());
  if (layoutFlags & 0x10) return;
  if (activeDocument && pair.Holds(activeStudy)) activeDocument->SynchronizeOthers(false);
}
