/*
 * Runs the numbered bands of a job across a pool of threads started on demand. RunVolumeBands
 * claims a worker for a band, hands it the job pointer and band number and wakes it through start;
 * the worker answers through done. A worker stays busy from the claim until the caller has
 * collected done, so two callers never share one. StopVolumeThreads empties the list, and the next
 * claim fills it again.
 */
#include "viewer/model/volume_workers.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/sysinfo.h"
#include "platform/sync/thread.h"
#include "platform/sync/waitable.h"

namespace {

constexpr int kMaxWorkers = 7;

struct SWorker {
  plat::Event start{false, false};
  plat::Event done{false, false};
  plat::Thread thread;
  std::atomic<bool> busy{false};
  bool stop = false;
  // Points at the caller's function object, which stays alive because RunVolumeBands waits for
  // done before it returns.
  const std::function<void(int)>* job = nullptr;
  int band = 0;
};

// The workers outlive static destruction (threads still wait on their events at exit), so
// the list is never destroyed.
std::mutex& g_lock = *new std::mutex;  // guards the worker list and its start and stop
std::vector<std::unique_ptr<SWorker>>& g_workers = *new std::vector<std::unique_ptr<SWorker>>;
std::atomic<int> g_limit{-1};

DWORD WorkerProc(void* argument) {
  auto* worker = static_cast<SWorker*>(argument);
  plat::SetCurrentThreadPriority(plat::kPriorityIdle);
  for (;;) {
    worker->start.Wait();
    if (worker->stop) return 0;
    (*worker->job)(worker->band);
    worker->done.Set();
  }
}

// Counts the low eight affinity bits and leaves one processor to the caller: four usable bits give
// 3 workers, a single one gives 0.
int ProcessorWorkers() {
  std::uint64_t mask = plat::AffinityMask();
  int bits = 0;
  for (int i = 0; i < 8; ++i) bits += (mask >> i) & 1;
  return bits >= 2 ? std::min(bits - 1, kMaxWorkers) : 0;
}

// Takes a free worker, starting the pool when it is not running.
SWorker* Claim(int index) {
  std::lock_guard<std::mutex> lock(g_lock);
  const int count = GetVolumeWorkerCount();
  while (static_cast<int>(g_workers.size()) < count) {
    auto worker = std::make_unique<SWorker>();
    if (!worker->thread.Create(WorkerProc, worker.get())) break;
    g_workers.push_back(std::move(worker));
  }
  for (int i = 0; i < count && i < static_cast<int>(g_workers.size()); ++i) {
    SWorker* worker = g_workers[static_cast<std::size_t>((index + i) % count)].get();
    bool expected = false;
    if (worker->busy.compare_exchange_strong(expected, true)) return worker;
  }
  return nullptr;
}

}  // namespace

int GetVolumeWorkerCount() {
  const int limit = g_limit.load();
  const int available = ProcessorWorkers();
  // A limit of zero or more replaces the processor count, so a limit of 5 gives 5 even when the
  // affinity mask would give 1.
  return limit < 0 ? available : std::min(limit, kMaxWorkers);
}

void SetVolumeWorkerLimit(int limit) { g_limit = limit; }

void RunVolumeBands(int bands, const std::function<void(int band)>& band) {
  std::vector<SWorker*> taken;
  std::vector<int> own;
  for (int i = 1; i < bands; ++i) {
    SWorker* worker = GetVolumeWorkerCount() > 0 ? Claim(i) : nullptr;
    if (!worker) {
      own.push_back(i);
      continue;
    }
    worker->job = &band;
    worker->band = i;
    taken.push_back(worker);
    // Set comes last, because the woken worker reads job and band straight away.
    worker->start.Set();
  }
  if (bands > 0) band(0);
  for (int i : own) band(i);
  for (SWorker* worker : taken) {
    worker->done.Wait();
    worker->job = nullptr;
    // Freed only after done is consumed and job cleared, or another caller could claim a worker
    // whose signal is still pending.
    worker->busy = false;
  }
}

void StopVolumeThreads() {
  std::lock_guard<std::mutex> lock(g_lock);
  for (auto& worker : g_workers) {
    // A worker still serving a job finishes it first.
    bool expected = false;
    while (!worker->busy.compare_exchange_weak(expected, true)) {
      expected = false;
      std::this_thread::yield();
    }
    worker->stop = true;
    worker->start.Set();
    worker->thread.Join(INFINITE);
  }
  g_workers.clear();
}
