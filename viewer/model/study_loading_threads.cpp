/*
 * Moves a study envelope's slow work onto worker threads: splitting multi-frame images into
 * single-frame sections, starting the full load, waiting for an offline study and loading the
 * default layout. QueueMultiFrameImage starts one exploder per envelope on first use and fills its
 * job list, from which RunPass takes one frame at a time. The lock in Exploders() guards each
 * envelope's m_exploder and is taken before an exploder's m_jobLock; RunPass gives m_jobLock up
 * before it calls the envelope. Both load-all starters pass through OnlineGate first, which may
 * park the request for RunWhenOnline to carry out later. Work structures are heap objects that
 * belong to the worker once its thread has started, and to the starter if it has not.
 */
#include "viewer/model/study_loading_threads.h"

#include <algorithm>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/sync/thread.h"
#include "tessal/base/trace.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/image_section_cache.h"
#include "viewer/model/multi_frame_sections.h"
#include "viewer/model/sequence.h"
#include "viewer/model/study.h"
#include "viewer/model/study_envelope.h"

namespace {

// A lock not obtained in time: traced, and the operation leaves the guarded state alone.
inline bool LockTimedOut(CLock& lock, const char* operation) {
  if (!lock.IsTimeOut()) return false;
  DebugTrace(L"CStudyEnvelope::%s: lock timed out\n", plat::Utf8ToWide(operation).c_str());
  return true;
}

// One instance serves all envelopes. The lock covers the stopped flag as well as the m_exploder
// pointer of each envelope, so starting, detaching and stopping exploders exclude each other.
struct SExploderState {
  CThreadManager manager{"s_exploderThreadManager"};
  CSync lock;
  bool stopped = false;
};

SExploderState& Exploders() {
  static SExploderState* state = new SExploderState;  // outlives every envelope
  return *state;
}

std::unique_ptr<CBasicControlSection> CopySection(const CBasicControlSection& section) {
  std::unique_ptr<CControlSectionModel> copy = const_cast<CBasicControlSection&>(section).Copy();
  auto* basic = dynamic_cast<CBasicControlSection*>(copy.get());
  // When the cast fails, the copy is destroyed with its unique_ptr. Past the check, ownership
  // passes to the returned pointer, so there is one owner at any time.
  if (!basic) return nullptr;
  (void)copy.release();
  return std::unique_ptr<CBasicControlSection>(basic);
}

// The calling worker was asked to stop (its manager closes).
bool WorkerStopRequested() {
  CWorkerThread* self = GetCurrentWorkerThread();
  // A thread without a worker object is never asked to stop.
  return self && self->IsTerminated();
}

}  // namespace

CThreadManager& GetExploderThreadManager() { return Exploders().manager; }

// A lock timeout counts as stopped.
bool IsExplodingStopped() {
  CLock hold(&Exploders().lock);
  return LockTimedOut(hold, __func__) || Exploders().stopped;
}

CExploderThread::CExploderThread(CStudyEnvelope* envelope, CThreadManager* manager)
    : CWorkerThread("CStudyEnvelope::CExploderThread", manager, nullptr, nullptr),
      m_envelope(envelope) {
  m_jobs.reserve(100);
  m_priority.reserve(100);
}

CExploderThread::~CExploderThread() = default;

// The section is copied before the lock is taken, so the caller keeps its own and the worker is
// held up only for the push. The series pointer is stored without ownership and must outlive the
// job.
void CExploderThread::EnqueueMultiFrameImage(const CBasicControlSection* section, int seriesIndex,
                                             int imageIndex, int frameCount, CSequence* series,
                                             bool addFlag) {
  if (!section || frameCount == 0) return;
  std::unique_ptr<CBasicControlSection> copy = CopySection(*section);
  if (!copy) return;
  CLock hold(&m_jobLock);
  if (LockTimedOut(hold, __func__)) return;
  SJob job;
  job.section = std::move(copy);
  job.seriesIndex = seriesIndex;
  job.imageIndex = imageIndex;
  job.frameCount = frameCount;
  job.addFlag = addFlag;
  job.series = series;
  m_jobs.push_back(std::move(job));
}

void CExploderThread::PrioritizeExploding(CSequence* series) {
  if (!series) return;
  CLock hold(&m_jobLock);
  if (LockTimedOut(hold, __func__)) return;
  auto job = std::find_if(m_jobs.begin(), m_jobs.end(),
                          [series](const SJob& j) { return j.series == series; });
  // A series without a job has nothing to move forward.
  if (job == m_jobs.end()) return;
  // An older entry of the same series goes first, so a series appears at most once and the latest
  // request leads.
  m_priority.erase(std::remove_if(m_priority.begin(), m_priority.end(),
                                  [series](const auto& p) { return p.first == series; }),
                   m_priority.end());
  m_priority.insert(m_priority.begin(), {series, static_cast<int>(job - m_jobs.begin())});
  m_priorityCursor = 0;
}

bool CExploderThread::HasJobs() { return GetJobCount() != 0; }

int CExploderThread::GetJobCount() {
  CLock hold(&m_jobLock);
  // On a timeout the answer is 1, so HasJobs reports work rather than a false idle.
  return LockTimedOut(hold, __func__) ? 1 : static_cast<int>(m_jobs.size());
}

// Waits without limit because the lists must be empty on return. A frame that RunPass has already
// taken out is still finished; the next pass finds nothing. The cursor value -1 means that no
// priority entry is in use.
void CExploderThread::DropJobs() {
  CLock hold(&m_jobLock, INFINITE);
  m_priority.clear();
  m_jobs.clear();
  m_jobCursor = 0;
  m_priorityCursor = -1;
}

// Returns a copy, so the caller needs no lock. Frame numbers count from 0 within the queued image,
// and an empty set can also mean a lock timeout.
std::set<int> CExploderThread::GetDoneFrames(int seriesIndex, int imageIndex) {
  CLock hold(&m_doneLock);
  if (LockTimedOut(hold, __func__)) return {};
  auto it = m_doneFrames.find({seriesIndex, imageIndex});
  return it == m_doneFrames.end() ? std::set<int>() : it->second;
}

bool CExploderThread::InitInstance() {
  CWorkerThread::InitInstance();
  return true;
}

// Works at idle priority and sleeps 10 ms only when a pass found nothing to do, so a filled queue
// is worked through without pauses.
int CExploderThread::Run() {
  SetThreadPriority(plat::kPriorityIdle);
  {
    CLock hold(&m_jobLock);
    if (!LockTimedOut(hold, __func__)) m_priorityCursor = 0;
  }
  while (!IsTerminated())
    if (!RunPass()) plat::Sleep(10);
  return 0;
}

// The caller holds m_jobLock. In priority mode only the priority entry goes and the job itself
// stays in m_jobs; the plain rotation meets it later, sees its frames used up and erases it then.
// Example: a prioritized job of 3 frames loses its entry when f is 3, and is erased when a later
// visit draws f as 4.
void CExploderThread::RemoveFinishedJob() {
  if (m_priorityCursor == -1) {
    m_jobs.erase(m_jobs.begin() + m_jobCursor);
    if (m_jobCursor >= static_cast<int>(m_jobs.size())) m_jobCursor = 0;
  } else {
    m_priority.erase(m_priority.begin() + m_priorityCursor);
    if (m_priorityCursor >= static_cast<int>(m_priority.size())) m_priorityCursor = 0;
    if (m_priority.empty()) m_priorityCursor = -1;
  }
}

// Hands on at most one frame and returns true when a frame was taken, even if it could not be
// built. False means no work or a lock timeout, and makes Run sleep.
bool CExploderThread::RunPass() {
  // Everything the pass needs is copied under the lock: the job list may grow (and move)
  // while the frame is handed on.
  std::unique_ptr<CBasicControlSection> frame;
  CSequence* series = nullptr;
  int seriesIndex = 0, imageIndex = 0, f = 0;
  bool addFlag = false;
  {
    CLock hold(&m_jobLock);
    if (LockTimedOut(hold, __func__)) return false;
    for (;;) {
      int count = 0;
      if (!m_priority.empty()) {
        if (m_priorityCursor < 0 || m_priorityCursor >= static_cast<int>(m_priority.size()))
          m_priorityCursor = 0;
        // The stored index may be stale once rotation removed jobs: the first job of the
        // series is looked up again; an entry without one is dropped.
        CSequence* wanted = m_priority[static_cast<std::size_t>(m_priorityCursor)].first;
        auto it = std::find_if(m_jobs.begin(), m_jobs.end(),
                               [wanted](const SJob& j) { return j.series == wanted; });
        if (it == m_jobs.end()) {
          RemoveFinishedJob();
          continue;
        }
        m_jobCursor = static_cast<int>(it - m_jobs.begin());
        m_priority[static_cast<std::size_t>(m_priorityCursor)].second = m_jobCursor;
        count = static_cast<int>(m_priority.size());
      } else {
        // RemoveFinishedJob picks its list by this value; without the reset it would try to erase
        // from the empty priority list.
        m_priorityCursor = -1;
        count = static_cast<int>(m_jobs.size());
        // The rotation below may step past the end, so the cursor wraps here: with two jobs it
        // goes 0, 1, 2, and 2 becomes 0.
        if (m_jobCursor >= count) m_jobCursor = 0;
      }
      if (count == 0) return false;
      SJob& job = m_jobs[static_cast<std::size_t>(m_jobCursor)];
      // The frame number is claimed under the lock. A job is removed only on the visit after its
      // last frame, so it still counts in GetJobCount while that frame is being handed on.
      f = job.nextFrame++;
      if (f >= job.frameCount) {
        RemoveFinishedJob();
        continue;
      }
      seriesIndex = job.seriesIndex;
      imageIndex = job.imageIndex;
      addFlag = job.addFlag;
      series = job.series;
      // Built while the lock is held, because job refers into m_jobs and would dangle if the
      // vector grew or lost an element.
      frame = BuildFrameSection(*job.section, seriesIndex, imageIndex, f);
      if (!m_priority.empty()) {
        // Moves on after every frame, so prioritized series share the thread: with A and B the
        // order is A0, B0, A1, B1. Plain jobs wait until the priority list is empty.
        m_priorityCursor = (m_priorityCursor + 1) % static_cast<int>(m_priority.size());
      } else {
        ++m_jobCursor;
      }
      break;
    }
  }
  if (!frame) return true;
  m_envelope->AddSectionToStudyFiles(*frame);
  IEnvelopeSeries* ops = AsEnvelopeSeries(series);
  // The image number is offset by the queued image's index: frame 2 of an image at index 5 becomes
  // 7. The done set below keeps the plain frame number 2 under the key of that image.
  CSlice* slice = ops ? ops->AddImage(f + imageIndex, addFlag) : nullptr;
  if (slice) {
    m_envelope->RegisterSlice(slice);
    {
      CLock hold(&m_doneLock);
      if (!LockTimedOut(hold, __func__)) m_doneFrames[{seriesIndex, imageIndex}].insert(f);
    }
    // A global-stack listener takes the place of the cache; the section goes to one of them, not
    // both. The section is freed when this pass ends.
    if (IImageSectionListener* stack = m_envelope->GlobalStackListener())
      stack->OnImageSectionReady(frame.get(), addFlag);
    else if (CImageSectionCache* cache = m_envelope->GetImageSectionCache(false))
      cache->AddSection(frame.get(), addFlag);
  }
  return true;
}

// False only when the thread cannot be started. True does not promise a queued job: nothing is
// queued once exploding has stopped or when the lock times out.
bool QueueMultiFrameImage(CStudyEnvelope& envelope, const CBasicControlSection& section,
                          int seriesIndex, int imageIndex, int frameCount, CSequence* series,
                          bool addFlag) {
  SExploderState& state = Exploders();
  {
    CLock hold(&state.lock);
    if (LockTimedOut(hold, __func__)) return true;
    if (!state.stopped && !envelope.m_exploder) {
      // The thread is registered with the manager before it starts and stored in the envelope only
      // after a successful start, so other callers never see an exploder that does not run.
      auto* exploder = new CExploderThread(&envelope, &state.manager);
      state.manager.Add(exploder);
      if (!exploder->CreateThread(0)) {
        state.manager.Remove(exploder);
        delete exploder;
        return false;
      }
      envelope.m_exploder = exploder;
    }
    if (!state.stopped && envelope.m_exploder)
      envelope.m_exploder->EnqueueMultiFrameImage(&section, seriesIndex, imageIndex, frameCount,
                                                  series, addFlag);
  }
  // Waits once for the series lock, so that a caller holding it finishes first.
  CLock wait(&envelope.m_seriesLock, INFINITE);
  return true;
}

// The pointer is detached under the lock first, so no further job can reach this exploder; a later
// QueueMultiFrameImage would create a new one. The wait of up to 300000 ms, five minutes, runs
// outside the lock and does not block other envelopes. The object is deleted only after its thread
// has ended.
void ReleaseExploder(CStudyEnvelope& envelope) {
  CExploderThread* exploder = nullptr;
  {
    CLock hold(&Exploders().lock, INFINITE);
    exploder = envelope.m_exploder;
    envelope.m_exploder = nullptr;
  }
  if (!exploder) return;
  exploder->Terminate();
  exploder->DropJobs();
  if (!exploder->WaitFor(300000)) {
    // It still runs over this envelope: keeping the object is the lesser harm.
    DebugTrace(L"CStudyEnvelope: the exploder did not stop in time\n");
    return;
  }
  delete exploder;
}

CExploderThread* PeekExploder(CStudyEnvelope& envelope) {
  CLock hold(&Exploders().lock);
  return LockTimedOut(hold, __func__) ? nullptr : envelope.m_exploder;
}

// ---- Envelope operations of the loading threads.

void CStudyEnvelope::PrioritizeExploding(CSequence* series) {
  if (!series) return;
  CLock hold(&Exploders().lock);
  if (!LockTimedOut(hold, __func__) && m_exploder) m_exploder->PrioritizeExploding(series);
}

// A timeout answers false. After StopAllExploders the answer is true even if jobs are left, since
// nobody will work on them.
bool CStudyEnvelope::IsExploderIdle() {
  SExploderState& state = Exploders();
  CLock hold(&state.lock);
  if (LockTimedOut(hold, __func__)) return false;
  if (state.stopped || !m_exploder) return true;
  return !m_exploder->HasJobs();
}

void CStudyEnvelope::StopAllExploders() {
  SExploderState& state = Exploders();
  CLock hold(&state.lock, INFINITE);
  // Set before the manager closes and under the same lock, so QueueMultiFrameImage cannot add a
  // thread to a closing manager. Nothing in this code sets it back.
  state.stopped = true;
  state.manager.Close(300000);
}

struct CStudyEnvelope::SLoadWork {
  CStudyEnvelope* envelope;
  int argument;
};

// Applies the wait for an offline study; handled is set when the call is answered here.
bool CStudyEnvelope::OnlineGate(int argument, bool& handled, CWorkerThread*& result) {
  // The return value and handled agree on every path. A thread comes back in result only when this
  // call started the waiting worker.
  handled = false;
  result = nullptr;
  IEnvelopeApplication* app = GetEnvelopeApplication();
  const std::wstring enabled =
      app ? app->GetSystemSetting(L"LOCAL_OFFLINE", L"OfflineFetchEnabled", L"false") : L"false";
  const bool on = enabled == L"1" || plat::EqualNoCase(enabled, L"true") ||
                  plat::EqualNoCase(enabled, L"yes");
  if (!on || IsRemoteRepositoryStudy()) return false;
  handled = true;
  if (MustWaitForOnline()) {
    // Recorded before the worker starts, because RunWhenOnline loads only what it finds among the
    // deferred requests.
    AddDeferredRequests(kDeferLoadAll);
    result = StartLoadAllWhenOnline(argument);
    return true;
  }
  if (IsWaitingForOnline()) {
    AddDeferredRequests(kDeferLoadAll);
    return true;
  }
  if (IsUnavailable()) {
    // The flag keeps repeated load requests from reporting the same study again.
    if (!IsUnavailableReported()) {
      SetUnavailableReported(true);
      if (app) app->StudyUnavailable(*this);
    }
    return true;
  }
  handled = false;
  // StartLoadAllWhenOnline gives up when this flag is already set; left set, a later offline phase
  // would get no worker.
  m_waitingForOnline = false;
  return false;
}

int CStudyEnvelope::LoadAllWorker(void* argument) {
  std::unique_ptr<SLoadWork> work(static_cast<SLoadWork*>(argument));
  // StartLoadAll passes the gate again, so a study that went offline since the thread was
  // requested is still deferred.
  work->envelope->StartLoadAll(work->argument);
  return 0;
}

CWorkerThread* CStudyEnvelope::StartLoadAllAsync(int argument) {
  bool handled = false;
  CWorkerThread* result = nullptr;
  OnlineGate(argument, handled, result);
  if (handled) return result;
  auto* work = new SLoadWork{this, argument};
  CWorkerThread* thread = BeginNamedThreadEx("ThreadAsyncStartLoadAll", &m_loadAllManager,
                                             &LoadAllWorker, work, plat::kPriorityNormal);
  if (!thread) delete work;
  return thread;
}

// Starts the series on the calling thread. The result is the waiting worker if the gate started
// one, otherwise null, which is also the normal outcome of a load.
CWorkerThread* CStudyEnvelope::StartLoadAll(int argument) {
  bool handled = false;
  CWorkerThread* result = nullptr;
  OnlineGate(argument, handled, result);
  if (handled) return result;
  for (const auto& s : m_series)
    if (IEnvelopeSeries* ops = AsEnvelopeSeries(s.get())) ops->StartLoadAll(argument);
  for (const auto& o : m_objectSeries) o->StartLoadAll(argument);
  return nullptr;
}

void CStudyEnvelope::ReloadObjectListsOfKind4() {
  for (const auto& o : m_objectSeries)
    if (o->GetKind() == 4) o->Reload();
}

int CStudyEnvelope::WhenOnlineWorker(void* argument) {
  std::unique_ptr<SLoadWork> work(static_cast<SLoadWork*>(argument));
  work->envelope->RunWhenOnline(work->argument);
  return 0;
}

CWorkerThread* CStudyEnvelope::StartLoadAllWhenOnline(int argument) {
  // The envelope waits from here on, so a second request while the worker starts is only
  // remembered.
  if (m_waitingForOnline.exchange(true)) return nullptr;
  if (IPriorsManager* priors = GetPriorsManager()) priors->OnWaitingForOnline(*this, true);
  auto* work = new SLoadWork{this, argument};
  CWorkerThread* thread =
      BeginNamedThreadEx("ThreadStartLoadAllWhenOnline", &m_loadAllManager, &WhenOnlineWorker, work,
                         plat::kPriorityBelowNormal);
  if (!thread) {
    delete work;
    // With no worker to end the wait, the flag is taken back so that a later request can try
    // again.
    SetWaitingForOnline(false);
  }
  return thread;
}

// Polls the archive through the priors manager, then runs the deferred requests on this same
// worker. Without a priors manager nothing is loaded; only the waiting flag and the requests are
// cleared.
void CStudyEnvelope::RunWhenOnline(int argument) {
  IPriorsManager* priors = GetPriorsManager();
  IEnvelopeApplication* app = GetEnvelopeApplication();
  if (priors) {
    if (!IsWaitingForOnline()) SetWaitingForOnline(true);
    if (app) app->PostMainFrameCommand(1843, 0, 0);
    // Background mode: the lowest priority while polling.
    const int previous = plat::CurrentThreadPriority();
    plat::SetCurrentThreadPriority(plat::kPriorityLowest);
    const std::wstring text =
        app ? app->GetSystemSetting(L"LOCAL_OFFLINE", L"MoveTimeout", L"100") : L"100";
    // The setting is in seconds: "100" gives 100000 ms. Negative or non-numeric text gives 0,
    // which ends the wait as soon as any time has passed.
    const long long timeoutMs = std::max(0LL, std::wcstoll(text.c_str(), nullptr, 10)) * 1000;
    const std::uint64_t start = plat::TickCount64();
    std::uint32_t interval = 200;
    bool timedOut = false;
    do {
      // Sleeps in 5 ms slices so that a stop or the timeout is noticed quickly even in a long
      // interval. The break leaves only this inner loop, hence the same test after it.
      for (std::uint32_t slept = 0; slept < interval && !timedOut; slept += 5) {
        plat::Sleep(5);
        if (IsStopping() || WorkerStopRequested()) break;
        if (static_cast<long long>(plat::TickCount64() - start) > timeoutMs) {
          SetArchiveState(7);
          timedOut = true;
        }
      }
      if (IsStopping() || WorkerStopRequested() || timedOut) break;
      priors->UpdateArchiveStatus(*this);
      if (!IsWaitingForOnline()) break;
      // The pause between polls grows from 200 to 600, 1800, 5400 and 16200 ms, then stays at
      // 20000.
      interval = std::min<std::uint32_t>(3 * interval, 20000);
    } while (GetArchiveState() == 2);
    // Restored before the deferred loads, which would otherwise run at the lowest priority.
    plat::SetCurrentThreadPriority(previous);
    if (!IsStopping()) {
      if (IsUnavailable()) {
        m_waitingForOnline = false;
        SetUnavailableReported(true);
        if (app) app->StudyUnavailable(*this);
      } else {
        const int bits = GetDeferredRequests();
        if (bits & kDeferLoadAll) StartLoadAll(argument);
        if (bits & kDeferFirstAndLastParts) LoadFirstAndLastParts();
        if (bits & kDeferObjectSeries4) ReloadObjectListsOfKind4();
        if (bits & kDeferShowPresentationState) {
          CPresentationState* state = GetCurrentPresentationState(0);
          if (state && state->IsReadyToApply() && state->IsReadyForDisplay() && app)
            app->PostPresentationState(*this, state);
        }
        if (app) app->PostMainFrameCommand(1843, 0, 0);
      }
    }
  }
  SetWaitingForOnline(false);
  ClearDeferredRequests();
}

bool CStudyEnvelope::IsReadyForRemoteLoad(int argument) {
  if (!AreAllSeriesReady(argument)) return false;
  // The exchange lets only one caller write the trace. It comes first in the condition, so the
  // pending mark is used up for other studies too.
  if (m_remoteLoadReportPending.exchange(false) && IsRemoteRepositoryStudy())
    DebugTrace(L"Remote Full Images Load : %s\n", GetStudyId().c_str());
  return true;
}

// ---- The default-layout thread.

struct CStudyEnvelope::SDefaultLayoutWorker {
  CStudyEnvelope* envelope;
  int index;
  int argument;
};

int CStudyEnvelope::DefaultLayoutWorker(void* argument) {
  std::unique_ptr<SDefaultLayoutWorker> work(static_cast<SDefaultLayoutWorker*>(argument));
  DebugTrace(L"ENTER CStudyEnvelope::AsyncLoadDefaultLayoutThread(): %d\n",
             static_cast<int>(plat::CurrentThreadId()));
  // An exception must not skip the Set below, since EnsureDefaultLayout waits for that event
  // without a limit.
  try {
    // The third argument marks the call as coming from the worker; without it the worker would
    // wait for its own completion event.
    work->envelope->EnsureDefaultLayout(work->index, work->argument, true, false);
  } catch (...) {
  }
  work->envelope->m_defaultLayoutDone.Set();
  DebugTrace(L"LEAVE CStudyEnvelope::AsyncLoadDefaultLayoutThread(): %d\n",
             static_cast<int>(plat::CurrentThreadId()));
  return 0;
}

void CStudyEnvelope::AsyncLoadDefaultLayoutThread(int index, int argument) {
  if (index != 0) return;
  CLock hold(&m_defaultLayoutLock);
  if (LockTimedOut(hold, __func__) || m_defaultLayoutLoaded || m_defaultLayoutLoading.load() != 0) return;
  m_defaultLayoutLoading.store(1);
  // Reset before the thread exists; done afterwards, it could wipe out the signal of a worker that
  // finished quickly.
  m_defaultLayoutDone.Reset();
  auto* work = new SDefaultLayoutWorker{this, index, argument};
  // On the envelope's own manager, so that the envelope's destruction waits for it.
  if (!BeginNamedThreadEx("CStudyEnvelope::AsyncLoadDefaultLayoutThread", &m_loadAllManager,
                          &DefaultLayoutWorker, work, plat::kPriorityNormal)) {
    delete work;
    // Releases anyone waiting in EnsureDefaultLayout, who then finds the layout not loaded and
    // loads it directly.
    m_defaultLayoutDone.Set();
  }
}

// Only index 0 is handled. A caller other than the worker waits for a running load and does the
// work itself if that load did not succeed. Each hold on m_defaultLayoutLock ends with its block,
// so it is never kept while waiting or while taking m_layoutLock.
bool CStudyEnvelope::EnsureDefaultLayout(int index, int argument, bool fromThread, bool variant) {
  if (index != 0) return false;
  {
    CLock hold(&m_defaultLayoutLock, INFINITE);
    if (m_defaultLayoutLoaded) return true;
  }
  if (!fromThread && m_defaultLayoutLoading.load() != 0) {
    plat::WaitOne(&m_defaultLayoutDone, INFINITE);
    CLock hold(&m_defaultLayoutLock, INFINITE);
    if (m_defaultLayoutLoaded) return true;
  }
  CLock hold(&m_layoutLock);
  if (LockTimedOut(hold, __func__)) return false;
  // A variant request returns true whatever LoadLayoutVariant did; only the default path passes on
  // the loader's result.
  if (variant) {
    LoadLayoutVariant(L"", index, 1);
    return true;
  }
  SelectStartupPS(index, argument != 0);
  return LoadDefaultLayout(L"", index, 1);
}
