/*
 * Plays image series as cine loops. A command starts a worker thread that waits until enough
 * images are loaded, then shows frame after frame at the target rate until it is stopped. Both
 * meet in one shared block: the command sets events and rates, and the worker reaches the view
 * only under the block's lock. Play and Pause open and close the run event, RestoreCursor and
 * EndWorker set stop, and a later start takes a fresh block. Process-wide functions run over the
 * set of living commands; that set and the playing and hold counts have no lock, so they belong to
 * one thread.
 */
#include "viewer/cine/cardio_cine_cmd.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/sync/waitable.h"
#include "platform/ui/window.h"
#include "viewer/cine/cine_pacing.h"
#include "viewer/cine/cine_view.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/worker_thread.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

namespace {
// Upper bound of the averaging window; SetCardioRateSampling clamps to it so that SampleFrameRate
// never indexes past the history.
constexpr int kHistorySize = 256;
constexpr int kAverageAfter = 30;
constexpr int kStopRounds = 500;
constexpr DWORD kStopRoundMs = 10;
}  // namespace

// Owned jointly by the command and its worker through shared pointers, so a worker that outlasts
// the command still has valid memory. The numbers both threads use are atomic; history and
// lastFrameTime are plain because only the worker touches them.
struct CCardioCineCmd::SShared {
  plat::Event run{true, false};
  plat::Event stop{true, false};
  plat::Event idle{true, false};
  // Set while no worker runs, hence the initial state; a start resets it and the worker sets it as
  // its last step.
  plat::Event done{true, true};
  // The run-state cell: 0 playing, 1 paused, 2 ended.
  std::atomic<int> runState{kEnded};
  std::atomic<bool> active{false};
  std::atomic<int> direction{0};
  std::atomic<double> targetRate{1.0};
  std::atomic<double> baseRate{30.0};
  std::atomic<double> currentRate{0.0};
  std::atomic<double> averageRate{0.0};
  std::atomic<int> sampleCount{0};
  std::atomic<int> framesShown{0};
  std::atomic<bool> resetHistory{false};
  double history[kHistorySize] = {};
  double lastFrameTime = 0;
  // The view, cleared under the lock before the command goes.
  std::mutex viewLock;
  ICineView* view = nullptr;
};

namespace {

std::set<CCardioCineCmd*> g_cardioCommands;
std::atomic<int> g_globalState{CCardioCineCmd::kEnded};
// While above zero, ToggleByState, PlayAllCardioCine and the global play button do nothing.
int g_holdCounter = 0;
int g_playingCount = 0;
std::atomic<bool> g_hpChangeMark{false};
std::atomic<bool> g_pageOperationMark{false};
std::atomic<std::uint32_t> g_startTick{0};
bool g_startedByGlobalButton = false;
std::atomic<double> g_cineSpeed{100.0};
std::atomic<int> g_windowSize{30};
std::atomic<int> g_logInterval{1000};
SCardioButtonStates g_buttonStates;

using Shared = CCardioCineCmd::SShared;

// Runs fn(view) under the view lock; false when the view is gone.
template <typename Fn>
bool WithView(Shared& s, Fn&& fn) {
  // Held for the whole of fn, so EndWorker cannot clear the view during a call. The mutex is not
  // recursive: fn must not call WithView again.
  std::lock_guard<std::mutex> hold(s.viewLock);
  if (!s.view) return false;
  fn(*s.view);
  return true;
}

// f is the counter's ticks per second: with 10,000,000 ticks a second and a span of 400,000 the
// current rate is 25.
void SampleFrameRate(Shared& s, std::int64_t f) {
  const double now = static_cast<double>(cine::Now());
  const double span = now - s.lastFrameTime;
  const double current = span > 0 ? static_cast<double>(f) / span : 0.0;
  s.currentRate = current;
  s.lastFrameTime = now;
  const int w = g_windowSize;
  s.history[s.sampleCount % w] = current;
  // Runs after the store, so the sample just taken is wiped too. At a worker's first frame this
  // drops the meaningless span measured from lastFrameTime 0; the average keeps its old value
  // until the next sample.
  if (s.resetHistory.exchange(false)) std::fill(std::begin(s.history), std::end(s.history), 0.0);
  double sum = 0;
  int count = 0;
  for (int i = 0; i < w; ++i)
    if (s.history[i] != 0) {
      sum += s.history[i];
      ++count;
    }
  if (sum > 0) s.averageRate = sum / count;
  ++s.sampleCount;
  ++s.framesShown;
}

// The load rate (images a second) from `from`; false when the stop event ended it.
bool MeasureLoadRate(Shared& s, int n, float* rate, int from) {
  int c0 = 0;
  if (!WithView(s, [&](ICineView& v) { c0 = v.CountLoadedImages(); })) return false;
  // Waits for 5 percent of the images left, at least 5: with 200 images from 0 that is 10. If they
  // take 500 ms, the rate is 20 images a second.
  const int k = std::max(5, (n - from) * 5 / 100);
  const std::uint32_t t0 = plat::TickCount();
  int c = c0;
  for (;;) {
    if (!WithView(s, [&](ICineView& v) { v.ShowCineFrameNow(-1); })) return false;
    if (s.stop.Wait(50) == WAIT_OBJECT_0) return false;
    if (!WithView(s, [&](ICineView& v) { c = v.CountLoadedImages(); })) return false;
    if (c - c0 >= k || c >= n) break;
  }
  const std::uint32_t elapsed = std::max<std::uint32_t>(1, plat::TickCount() - t0);
  *rate = static_cast<float>(c - c0) / static_cast<float>(elapsed) * 1000.0f;
  return true;
}

int WorkerEntry(void* argument) {
  std::unique_ptr<std::shared_ptr<Shared>> holder(static_cast<std::shared_ptr<Shared>*>(argument));
  Shared& s = **holder;
  CineLogThread(L"CardioCineThread", true);
  const std::int64_t f = cine::Frequency();
  int n = 0;
  int seriesId = 0;
  bool usable = false;
  bool allLoaded = false;
  WithView(s, [&](ICineView& v) {
    usable = v.HasDocument() && v.HasSeries() && !v.IsKeyImageSeries();
    n = v.GetImageCount();
    seriesId = v.GetSeriesId();
    allLoaded = v.CountLoadedImages() >= n;
  });
  if (usable && n > 0) {
    s.targetRate = s.baseRate * g_cineSpeed * 0.01;
    s.currentRate = 0;
    s.resetHistory = true;
    s.sampleCount = 0;
    s.lastFrameTime = 0;
    s.framesShown = 0;
    // Counter time at which the next frame is due; 0 means no schedule yet, so the next frame is
    // not waited for.
    double due = 0;
    WithView(s, [&](ICineView& v) { v.SetSeriesCineMode(true, true); });
    std::uint32_t lastLog = plat::TickCount();
    bool startLogged = false;
    int loadedRun = 0;
    int threshold = 0;
    // threshold is the number of leading images that must be loaded before frames run; 0 or below
    // lets them run. -1 follows a measurement that was cut short, where the loop's own stop and
    // view checks end the worker.
    if (!allLoaded) {
      float rate = 0;
      threshold = MeasureLoadRate(s, n, &rate, 0) ? FramesToPreload(rate, s.targetRate, n, 0) : -1;
    }
    plat::Waitable* const waits[2] = {&s.stop, &s.run};
    for (;;) {
      bool visible = false;
      if (!WithView(s, [&](ICineView& v) { visible = v.IsCineVisible(); })) break;
      // A hidden or inactive view is polled every 200 ms rather than ending the worker. Clearing
      // startLogged makes the start be logged again when playback returns.
      if (!visible || !s.active) {
        s.idle.Set();
        WithView(s, [&](ICineView& v) { v.SetSeriesCineMode(false, false); });
        if (s.stop.Wait(200) == WAIT_OBJECT_0) break;
        startLogged = false;
        continue;
      }
      // A paused command blocks here without polling. Only index 1, the run event, goes on; stop
      // or a failed wait leaves the loop.
      if (plat::WaitMany(waits, 2, false, INFINITE) != WAIT_OBJECT_0 + 1) break;
      if (threshold > 0) {
        WithView(s, [&](ICineView& v) { loadedRun += v.CountLoadedRun(loadedRun); });
        if (loadedRun >= threshold) {
          threshold = 0;
        } else {
          WithView(s, [&](ICineView& v) { v.ShowCineFrameNow(-1); });
          if (s.stop.Wait(50) == WAIT_OBJECT_0) break;
          continue;
        }
      }
      ICineAppServices& app = GetCineAppServices();
      // due is left alone here. After a long menu the next frame counts as late and the schedule
      // restarts from it, with no burst of missed frames.
      if (app.IsMenuOpen() || app.IsHoldSet()) {
        s.idle.Set();
        if (s.stop.Wait(10) == WAIT_OBJECT_0) break;
        continue;
      }
      s.idle.Reset();
      if (due != 0 && !cine::WaitUntil(static_cast<std::int64_t>(due), &s.stop)) break;
      // Pause or RestoreCursor may have run during the wait, so the state is tested again before a
      // frame is shown.
      if (!s.active || s.runState != CCardioCineCmd::kPlaying) continue;
      SampleFrameRate(s, f);
      const double target = s.targetRate;
      // At 10,000,000 ticks a second and a target of 25 the interval is 400,000. With due at
      // 1,000,000, a frame at 1,100,000 keeps the schedule and the next is due at 1,400,000; one
      // at 1,250,000 is too late, and the next is due at 1,650,000. A target of 0 or less gives no
      // waiting at all.
      const double interval = target > 0 ? static_cast<double>(f) / target : 0;
      // From the frame shown; a frame late by less than half an interval (the scheduler's
      // jitter) keeps the schedule, so the average stays on the target; later ones are not
      // caught up.
      if (interval > 0 && due != 0 && s.lastFrameTime - due < interval / 2)
        due += interval;
      else
        due = interval > 0 ? s.lastFrameTime + interval : 0;
      int current = 0;
      if (!WithView(s, [&](ICineView& v) { current = v.GetCurrentImage(); })) break;
      const int next = NextCineFrame(s.direction, current, n);
      bool loaded = false;
      if (!WithView(s, [&](ICineView& v) {
            loaded = v.IsImageLoaded(next);
            if (loaded) v.ShowCineFrameNow(next);
          }))
        break;
      // Playback caught up with loading: the rate is measured again from here and the preload
      // check restarts at image 0. next - 1 is -1 after a wrap to image 0, hence the max.
      if (!loaded) {
        float rate = 0;
        if (!MeasureLoadRate(s, n, &rate, next - 1)) continue;
        threshold = FramesToPreload(rate, s.targetRate, n, std::max(0, next - 1));
        loadedRun = 0;
      }
      if (IsCinePerformanceLogging() && !startLogged) {
        wchar_t text[96];
        std::swprintf(text, 96, L"Cardio : Series ID = %d", seriesId);
        std::wstring line = text;
        const int ms = static_cast<int>(plat::TickCount() - g_startTick);
        if (g_hpChangeMark) {
          CineLogValue(3, line + L" HP change Cine Start Time(ms)", ms);
        } else if (g_pageOperationMark) {
          CineLogValue(3, line + L" Page Operation Cine Start Time(ms)", ms);
        } else {
          CineLogValue(8, line + L" Cine Start Time(ms)", 0);
        }
        startLogged = true;
      }
      const std::uint32_t now = plat::TickCount();
      const double average = s.framesShown >= kAverageAfter ? s.averageRate.load() : -1.0;
      if (now - lastLog > static_cast<std::uint32_t>(g_logInterval.load()) && average != -1.0) {
        if (IsCinePerformanceLogging()) {
          wchar_t text[160];
          std::swprintf(text, 160, L"Series ID = %d Frame Rate = %.2f Target Rate = %d", seriesId,
                        average, static_cast<int>(s.targetRate));
          CineLogEvent(8, text);
        }
        lastLog = now;
      }
    }
  }
  // The order matters: done comes last, because EndWorker takes it as the sign that the worker has
  // finished with the view.
  s.idle.Set();
  WithView(s, [&](ICineView& v) { v.SetSeriesCineMode(false, false); });
  s.runState = CCardioCineCmd::kEnded;
  CineLogThread(L"CardioCineThread", false);
  s.done.Set();
  return 0;
}

void UpdatePlayPauseImage() { GetCineAppServices().SetPlayPauseImage(g_globalState == 0); }

bool ShowsSingleImage(ICineView* view) {
  int columns = 0, rows = 0;
  view->GetTiling(columns, rows);
  return columns == 1 && rows == 1;
}

}  // namespace

// ---- the rules

int NextCineFrame(int direction, int current, int count) {
  // Wraps at both ends: with 10 images, 9 is followed by 0 going forward and 0 by 9 going
  // backward. count must be above zero, which the worker checks before its loop.
  int next = direction == 0 ? current + 1 : current - 1;
  if (next >= count) next = 0;
  if (next < 0) next = count - 1;
  return next;
}

// Images to load first so that playback does not overtake loading. Loading 15 a second against a
// target of 30, 200 images from 0 need 100; from 40 they need 0.5 * 160 + 40 = 120. The target is
// truncated, so one below 1 asks for all images.
int FramesToPreload(double loadRate, double targetRate, int count, int from) {
  const int t = static_cast<int>(targetRate);
  if (t <= 0) return count;
  if (loadRate > t) return 0;
  return static_cast<int>((1.0 - loadRate / t) * (count - from) + from);
}

void SetCardioRateSampling(int windowSize, int logInterval) {
  // Zero or less falls back to 30, and 300 becomes 256. A log interval of 0 is kept; only negative
  // ones fall back.
  g_windowSize = windowSize <= 0 ? 30 : std::min(windowSize, kHistorySize);
  g_logInterval = logInterval < 0 ? 1000 : logInterval;
}

void ReadCardioRateSampling(CIniFile& controlFile) {
  SetCardioRateSampling(controlFile.GetInt(L"CINE_RATE_SAMPLING", L"WindowSize", 30),
                        controlFile.GetInt(L"CINE_RATE_SAMPLING", L"LogOutputInterval", 1000));
}

int GetCardioWindowSize() { return g_windowSize; }
int GetCardioLogInterval() { return g_logInterval; }

// ---- the command

CCardioCineCmd::CCardioCineCmd(ICineView* view, std::uint32_t id, CCommandList* list)
    : CCommandID(id, list), m_view(view), m_shared(std::make_shared<SShared>()) {
  m_shared->view = view;
  g_cardioCommands.insert(this);
  if (g_globalState == kPlaying) Activate();
}

CCardioCineCmd::~CCardioCineCmd() {
  // Leaves the set first, because EndWorker dispatches messages and a handler could run a
  // process-wide operation over the set.
  g_cardioCommands.erase(this);
  if (m_view) m_view->SetSeriesCineMode(false, false);
  if (IsActive()) Deactivate();
  EndWorker();
}

// Asks the worker to stop, waits up to about 5 s, then detaches the view, after which WithView
// fails and a late worker runs out by itself. Without a started worker there is no wait.
void CCardioCineCmd::EndWorker() {
  m_shared->active = false;
  m_shared->stop.Set();
  if (m_workerStarted) {
    for (int round = 0; round < kStopRounds; ++round) {
      if (m_shared->done.Wait(0) == WAIT_OBJECT_0) break;
      MSG msg;
      // Messages are dispatched during the wait so that a worker whose view call depends on this
      // thread's message handling can return instead of holding up the stop.
      while (ui::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ui::TranslateMessage(&msg);
        ui::DispatchMessage(&msg);
      }
      if (m_shared->done.Wait(kStopRoundMs) == WAIT_OBJECT_0) break;
    }
    if (m_shared->done.Wait(0) != WAIT_OBJECT_0)
      plat::DebugOutput(L"CCardioCineCmd: the worker did not end within 5 s and is left to finish\n");
  }
  // The worker reaches the view no more; a worker still running finishes on its own.
  std::lock_guard<std::mutex> hold(m_shared->viewLock);
  m_shared->view = nullptr;
}

bool CCardioCineCmd::WaitIdle(std::uint32_t milliseconds) {
  return m_shared->idle.Wait(milliseconds) == WAIT_OBJECT_0;
}

int CCardioCineCmd::GetRunState() const { return m_shared->runState; }
int CCardioCineCmd::GetFramesShown() const { return m_shared->framesShown; }
double CCardioCineCmd::GetBaseRate() const { return m_shared->baseRate; }
bool CCardioCineCmd::IsPlaying() { return m_shared->runState == kPlaying; }
// Holds only until UpdateTargetRate or a new worker computes the rate from base rate and speed.
void CCardioCineCmd::SetTargetRate(double rate) { m_shared->targetRate = rate; }
void CCardioCineCmd::SetBaseRate(double rate) { m_shared->baseRate = rate; }
double CCardioCineCmd::GetTargetRate() { return m_shared->targetRate; }
double CCardioCineCmd::GetCurrentRate() { return m_shared->currentRate; }
double CCardioCineCmd::GetAverageRate() {
  return m_shared->framesShown >= kAverageAfter ? m_shared->averageRate.load() : -1.0;
}
int CCardioCineCmd::GetDirection() { return m_shared->direction; }
void CCardioCineCmd::SetDirection(int direction) { m_shared->direction = direction; }

// A base rate of 30 at speed 50 gives a target of 15. Samples taken at the old rate would distort
// the average, so the worker is told to clear them; it does so itself, as the array has no lock.
void CCardioCineCmd::UpdateTargetRate() {
  m_shared->targetRate = m_shared->baseRate * g_cineSpeed * 0.01;
  m_shared->sampleCount = 0;
  m_shared->resetHistory = true;
}

bool CCardioCineCmd::IsDisabled() {
  if (!m_view || !m_view->HasDocument() || !ShowsSingleImage(m_view) || !IsActive() ||
      m_view->CountLoadedImages() < m_view->GetImageCount())
    return true;
  return CCommandID::IsDisabled();
}

void CCardioCineCmd::PrepareToPlay() {
  if (m_view) m_view->PrepareCardioPlay();
}

// Starts WorkerEntry on a new thread; it is not the worker's own body. An active command is merely
// played, and a view that shows several images is refused.
void CCardioCineCmd::ThreadProc() {
  if (!m_view) return;
  if (!g_startedByGlobalButton && !m_view->AllowsGlobalCine()) return;
  if (!ShowsSingleImage(m_view)) return;
  if (IsActive()) {
    Play();
    return;
  }
  if (m_workerStarted) {
    // The earlier worker keeps its block (its stop event is set); this start takes a new one.
    EndWorker();
    auto fresh = std::make_shared<SShared>();
    fresh->direction = m_shared->direction.load();
    fresh->targetRate = m_shared->targetRate.load();
    fresh->baseRate = m_shared->baseRate.load();
    fresh->view = m_view;
    m_shared = std::move(fresh);
    m_workerStarted = false;
  }
  m_shared->run.Reset();
  m_shared->stop.Reset();
  CCommand::ThreadProc();
  m_shared->active = true;
  Play();
  // Must precede the thread start: a worker that ended quickly would otherwise have its done
  // signal erased, and EndWorker would wait its full 5 s.
  m_shared->done.Reset();
  // The heap copy is the worker's own reference. WorkerEntry frees it, or this method does when no
  // thread starts.
  auto* argument = new std::shared_ptr<SShared>(m_shared);
  if (BeginNamedThread("CCardioCineCmd::ThreadProc", &WorkerEntry, argument)) {
    m_workerStarted = true;
  } else {
    delete argument;
    m_shared->done.Set();
  }
}

void CCardioCineCmd::Play() {
  if (!IsActive() || IsPlaying()) return;
  PrepareToPlay();
  ++g_playingCount;
  m_shared->runState = kPlaying;
  m_shared->stop.Reset();
  m_shared->run.Set();
  SetProgressiveLoading(true);
}

void CCardioCineCmd::Resume() { Play(); }

void CCardioCineCmd::Pause() {
  if (!IsActive() || !IsPlaying()) return;
  if (m_view) m_view->SetSeriesCineMode(false, false);
  SetProgressiveLoading(false);
  m_shared->run.Reset();
  if (m_view) m_view->RefreshViewports(0);
  if (--g_playingCount <= 0) {
    g_playingCount = 0;
    if (m_view) m_view->NotifyImagePosition();
  }
  m_shared->runState = kPaused;
}

void CCardioCineCmd::RestoreCursor() {
  if (!IsActive()) return;
  // A playing command leaves the playing count as it would by a pause.
  if (IsPlaying() && --g_playingCount <= 0) g_playingCount = 0;
  m_shared->run.Reset();
  m_shared->stop.Set();
  m_shared->sampleCount = 0;
  m_shared->resetHistory = true;
  SetProgressiveLoading(false);
  m_shared->active = false;
  if (m_shared->runState == kPlaying) m_shared->runState = kPaused;
  CCommand::RestoreCursor();
}

void CCardioCineCmd::SetProgressiveLoading(bool on) {
  ICineAppServices& app = GetCineAppServices();
  if (!app.UseProgressiveStreaming() || !m_view || !m_view->HasSeries()) return;
  if (on) {
    if (app.HasHangingFeatures()) return;
    m_view->SetFramePriority({});
    m_view->SetProgressiveLoading(true);
    return;
  }
  m_view->SetProgressiveLoading(false);
  const int perPage = m_view->GetImagesPerPage();
  const int page = m_view->GetCurrentPage();
  std::vector<int> frames;
  // With 10 images, 4 a page and page 2, frames 8 and 9 are listed: the end is min(12, 10).
  for (int i = page * perPage, end = std::min((page + 1) * perPage, m_view->GetImageCount());
       i < end; ++i)
    frames.push_back(i);
  m_view->SetFramePriority(frames);
}

void CCardioCineCmd::ToggleByState() {
  if (g_holdCounter != 0) return;
  g_startedByGlobalButton = true;
  switch (GetRunState()) {
    case kPlaying: Pause(); break;
    case kPaused: Resume(); break;
    default: Activate(); break;
  }
}

// ---- the process-wide operations

namespace {
std::vector<CCardioCineCmd*> Commands() {
  return std::vector<CCardioCineCmd*>(g_cardioCommands.begin(), g_cardioCommands.end());
}
}  // namespace

int PlayAllCardioCine(bool all) {
  if (g_holdCounter != 0) return 0;
  g_globalState = CCardioCineCmd::kPlaying;
  UpdatePlayPauseImage();
  int started = 0;
  for (CCardioCineCmd* command : Commands()) {
    // The loop runs over a copy of the set, and an earlier Activate may have led to this command's
    // destruction; only its address is looked up here.
    if (!g_cardioCommands.count(command)) continue;
    ICineView* view = command->GetView();
    if (all || (view && view->IsMultiFrameSeries())) {
      command->Activate();
      ++started;
    }
  }
  return started;
}

void PlayCardioCineLoops() { PlayAllCardioCine(false); }

void PauseAllCardioCine() {
  for (CCardioCineCmd* command : Commands())
    if (command->IsActive() && command->IsPlaying()) command->Pause();
  g_globalState = CCardioCineCmd::kPaused;
  UpdatePlayPauseImage();
}

int EndAllCardioCine() {
  int stopped = 0;
  const auto commands = Commands();
  for (CCardioCineCmd* command : commands)
    if (command->IsActive()) {
      command->Deactivate();
      ++stopped;
    }
  // All are told to end before the first wait, so the workers wind down side by side; each wait is
  // at most 200 ms.
  for (CCardioCineCmd* command : commands) command->WaitIdle(200);
  g_globalState = CCardioCineCmd::kEnded;
  UpdatePlayPauseImage();
  return stopped;
}

void SyncGlobalCardioCineState() {
  bool allPlaying = true;
  bool anyPlaying = false;
  for (CCardioCineCmd* command : Commands()) {
    ICineView* view = command->GetView();
    if (!view || !view->IsCineVisible()) continue;
    const bool playing = command->IsActive() && command->IsPlaying();
    anyPlaying = anyPlaying || playing;
    // ThreadProc refuses a view with several images, so such a view does not count against
    // allPlaying.
    if (ShowsSingleImage(view) && !playing) allPlaying = false;
  }
  if (g_globalState != CCardioCineCmd::kPlaying && allPlaying)
    PlayAllCardioCine(true);
  else if (g_globalState == CCardioCineCmd::kPlaying && !anyPlaying)
    PauseAllCardioCine();
}

bool IsGlobalCardioCinePlaying() { return g_globalState == CCardioCineCmd::kPlaying; }
int GetGlobalCardioCineState() { return g_globalState; }

void ClearCardioCineTimingMarks() {
  g_hpChangeMark = false;
  g_pageOperationMark = false;
  g_startTick = 0;
}

void MarkCardioCineStart(int operation) {
  ClearCardioCineTimingMarks();
  g_startTick = plat::TickCount();
  if (operation == 1) g_hpChangeMark = true;
  if (operation == 2) g_pageOperationMark = true;
}

void ApplyCineSpeedToAll() {
  for (CCardioCineCmd* command : Commands()) command->UpdateTargetRate();
}

void SetCardioCineSpeed(double percent) { g_cineSpeed = percent; }
double GetCardioCineSpeed() { return g_cineSpeed; }
void RaiseCardioCineHold() { ++g_holdCounter; }
void LowerCardioCineHold() {
  // The floor matters: a negative count would also block playing, as the tests are for non-zero.
  if (g_holdCounter > 0) --g_holdCounter;
}
int GetPlayingCardioCineCount() { return g_playingCount; }

SCardioButtonStates UpdateGlobalCineButtonStates() {
  g_buttonStates = SCardioButtonStates{};
  int visible = 0, atFirst = 0, atLast = 0, single = 0;
  for (CCardioCineCmd* command : Commands()) {
    ICineView* view = command->GetView();
    if (!view || !view->IsCineVisible()) continue;
    if (command->IsActive() && command->IsPlaying()) return g_buttonStates;
    ++visible;
    const int current = view->GetCurrentImage();
    if (current == 0) ++atFirst;
    if (current + 1 == view->GetImageCount()) ++atLast;
    // A page of several images also counts once it reached its last scroll position.
    if (!ShowsSingleImage(view) && view->IsAtLastScrollPosition()) ++atLast;
    if (ShowsSingleImage(view)) ++single;
  }
  if (visible == 0) {
    // With no visible view, the three flags disable the image step, play and direction commands.
    g_buttonStates = SCardioButtonStates{true, true, true};
    return g_buttonStates;
  }
  g_buttonStates.allAtFirst = atFirst == visible;
  g_buttonStates.allAtLast = atLast == visible;
  g_buttonStates.noSingleImageView = single == 0;
  return g_buttonStates;
}

bool RunGlobalCineCommand(std::uint32_t id) {
  if (id < 65231 || id > 65237) return false;
  ClearCardioCineTimingMarks();
  switch (id) {
    case 65231:
    case 65235:
      // Marked before the page step, so the logged start time includes it.
      MarkCardioCineStart(2);
      GetCineAppServices().StepPage(id == 65231 ? -1 : 1);
      break;
    case 65232:
    case 65234:
      // Pausing comes first so that playback does not move on from the stepped image. Unlike
      // playback, stepping stops at either end.
      PauseAllCardioCine();
      for (CCardioCineCmd* command : Commands()) {
        ICineView* view = command->GetView();
        if (!view) continue;
        const int current = view->GetCurrentImage();
        if (id == 65232 && current > 0) view->ScrollImages(-1);
        if (id == 65234 && current < view->GetImageCount() - 1) view->ScrollImages(1);
      }
      break;
    case 65233:
      g_startedByGlobalButton = true;
      if (g_holdCounter == 0) {
        if (g_globalState == CCardioCineCmd::kPlaying)
          PauseAllCardioCine();
        else
          PlayAllCardioCine(true);
      }
      break;
    case 65236:
      for (CCardioCineCmd* command : Commands())
        command->SetDirection(command->GetDirection() == 0 ? 1 : 0);
      break;
    case 65237:
      SetCardioCineSpeed(GetCineAppServices().GetCineSpeed());
      ApplyCineSpeedToAll();
      break;
  }
  return true;
}

bool IsGlobalCineCommandEnabled(std::uint32_t id) {
  const SCardioButtonStates states = UpdateGlobalCineButtonStates();
  switch (id) {
    case 65232: return !states.allAtFirst;
    case 65234: return !states.allAtLast;
    case 65233:
    case 65236: return !states.noSingleImageView;
    default: return true;
  }
}
