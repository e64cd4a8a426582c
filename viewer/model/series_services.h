// What the series need of the process: the registry of live series that the collective
// palette worker checks before it touches a series, the request to that worker, and the test
// whether a start-up request for a study is still running. The worker and the start-up
// requests belong to upper modules, which install their hooks at start-up.
#pragma once

#include <atomic>
#include <string>

class CSequenceImpl;

// The registry of live series. Its lock is held only to look a series up, never while a
// series is computed: leaving waits without limit until the series' own computation has ended,
// so a series never goes while the worker is inside it.
void RegisterSequenceForPalette(CSequenceImpl* series);
void UnregisterSequenceForPalette(CSequenceImpl* series);
bool IsSequenceRegistered(CSequenceImpl* series);

// The worker's step for one request: when the series is still registered, marks it running,
// takes its series lock and its palette lock (60000 ms each) and runs ApplyCollectiveWindow
// with the cancel flag. False when the series is gone or a lock was not obtained.
bool RunCollectivePaletteRequest(CSequenceImpl* series, const std::atomic<int>* cancel,
                                 bool refresh);

// Hands a series to the collective palette worker; false without a worker or when refused.
// The worker's canceller is called first when a series unregisters: the worker drops the
// series' queued requests and cancels its running computation, which then ends early instead
// of holding the series' end up.
using CollectivePaletteRequester = bool (*)(CSequenceImpl* series, bool refresh);
using CollectivePaletteCanceller = void (*)(CSequenceImpl* series);
void SetCollectivePaletteCanceller(CollectivePaletteCanceller canceller);
void SetCollectivePaletteRequester(CollectivePaletteRequester requester);
bool RequestCollectivePalette(CSequenceImpl* series, bool refresh);

// Whether a start-up request for the study is still running; false without a test.
using StartupRequestTest = bool (*)(const std::wstring& studyId);
void SetStartupRequestTest(StartupRequestTest test);
bool IsStartupRequestPending(const std::wstring& studyId);

// The image quality requested on the command line (0 without an application).
using RequestedQualityReader = int (*)();
void SetRequestedQualityReader(RequestedQualityReader reader);
int GetRequestedQuality();
