#include "viewer/model/series_services.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include "viewer/core/debug_trace.h"
#include "viewer/foundation/sync.h"
#include "viewer/model/series_impl.h"

namespace {

// The registry of live series. Its lock is held only to look a series up: a computation runs
// outside it, marked as running, and a series that unregisters waits until its own
// computation has ended. New series register at once while another series is computed.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
std::condition_variable& RunningEnded() {
  static std::condition_variable ended;
  return ended;
}
std::set<CSequenceImpl*>& Registry() {
  static std::set<CSequenceImpl*> live;
  return live;
}
std::multiset<CSequenceImpl*>& Running() {
  static std::multiset<CSequenceImpl*> running;
  return running;
}
// Series on their way out: no computation starts on them.
std::set<CSequenceImpl*>& Leaving() {
  static std::set<CSequenceImpl*> leaving;
  return leaving;
}

std::atomic<CollectivePaletteRequester> g_requester{nullptr};
std::atomic<CollectivePaletteCanceller> g_canceller{nullptr};
std::atomic<StartupRequestTest> g_startupTest{nullptr};
std::atomic<RequestedQualityReader> g_qualityReader{nullptr};

}  // namespace

void RegisterSequenceForPalette(CSequenceImpl* series) {
  if (!series) return;
  std::lock_guard<std::mutex> hold(RegistryLock());
  Registry().insert(series);
}

void UnregisterSequenceForPalette(CSequenceImpl* series) {
  if (!series) return;
  if (CollectivePaletteCanceller cancel = g_canceller) cancel(series);
  // A series must be out of the registry before it goes: no computation starts on it any more,
  // and its running one ends first.
  std::unique_lock<std::mutex> hold(RegistryLock());
  Leaving().insert(series);
  RunningEnded().wait(hold, [series] { return Running().count(series) == 0; });
  Registry().erase(series);
  Leaving().erase(series);
}

bool IsSequenceRegistered(CSequenceImpl* series) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  return Registry().count(series) != 0;
}

bool RunCollectivePaletteRequest(CSequenceImpl* series, const std::atomic<int>* cancel,
                                 bool refresh) {
  {
    std::lock_guard<std::mutex> hold(RegistryLock());
    if (!Registry().count(series) || Leaving().count(series)) return false;
    Running().insert(series);
  }
  struct SEnd {
    CSequenceImpl* series;
    ~SEnd() {
      {
        std::lock_guard<std::mutex> hold(RegistryLock());
        Running().erase(Running().find(series));
      }
      RunningEnded().notify_all();
    }
  } end{series};
  // The series lock first, as every structural change takes it: the frame list stays as it is
  // while the worker reads it.
  CLock list(series->GetListLock(), CSequenceImpl::kLockWait);
  if (list.IsTimeOut()) {
    DebugTrace(L"RunCollectivePaletteRequest: the series lock timed out\n");
    return false;
  }
  CLock palette(series->GetPaletteLock(), CSequenceImpl::kLockWait);
  if (palette.IsTimeOut()) {
    DebugTrace(L"RunCollectivePaletteRequest: the palette lock timed out\n");
    return false;
  }
  series->ApplyCollectiveWindow(cancel, refresh);
  return true;
}

void SetCollectivePaletteCanceller(CollectivePaletteCanceller canceller) {
  g_canceller = canceller;
}

void SetCollectivePaletteRequester(CollectivePaletteRequester requester) {
  g_requester = requester;
}

bool RequestCollectivePalette(CSequenceImpl* series, bool refresh) {
  CollectivePaletteRequester r = g_requester;
  return series && r && r(series, refresh);
}

void SetStartupRequestTest(StartupRequestTest test) { g_startupTest = test; }

bool IsStartupRequestPending(const std::wstring& studyId) {
  StartupRequestTest t = g_startupTest;
  return !studyId.empty() && t && t(studyId);
}

void SetRequestedQualityReader(RequestedQualityReader reader) { g_qualityReader = reader; }

int GetRequestedQuality() {
  RequestedQualityReader r = g_qualityReader;
  return r ? r() : 0;
}
