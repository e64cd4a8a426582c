#include "viewer/model/series_services.h"

#include <set>

#include "viewer/core/debug_trace.h"
#include "viewer/foundation/sync.h"
#include "viewer/model/series_impl.h"

namespace {

CSync& RegistryLock() {
  static CSync lock;
  return lock;
}

std::set<CSequenceImpl*>& Registry() {
  static std::set<CSequenceImpl*> live;
  return live;
}

std::atomic<CollectivePaletteRequester> g_requester{nullptr};
std::atomic<StartupRequestTest> g_startupTest{nullptr};
std::atomic<RequestedQualityReader> g_qualityReader{nullptr};

}  // namespace

void RegisterSequenceForPalette(CSequenceImpl* series) {
  if (!series) return;
  CLock hold(&RegistryLock(), CSequenceImpl::kLockWait);
  if (hold.IsTimeOut()) {
    DebugTrace(L"RegisterSequenceForPalette: the registry lock timed out\n");
    return;
  }
  Registry().insert(series);
}

void UnregisterSequenceForPalette(CSequenceImpl* series) {
  if (!series) return;
  // A series must be out of the registry before it goes: wait for a running computation.
  CLock hold(&RegistryLock(), INFINITE);
  Registry().erase(series);
}

bool IsSequenceRegistered(CSequenceImpl* series) {
  CLock hold(&RegistryLock(), CSequenceImpl::kLockWait);
  return !hold.IsTimeOut() && Registry().count(series) != 0;
}

bool RunCollectivePaletteRequest(CSequenceImpl* series, const std::atomic<int>* cancel,
                                 bool refresh) {
  CLock registry(&RegistryLock(), CSequenceImpl::kLockWait);
  if (registry.IsTimeOut() || !Registry().count(series)) return false;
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
