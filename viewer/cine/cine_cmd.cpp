/*
 * Plays a view's images as a cine: the command lives on the window's thread, while a worker thread
 * paces the frames and sends the window a tick message with the image offset to move by. The view
 * answers through FrameShown, and the worker sends no further tick until that answer or a timeout,
 * so a slow display lowers the rate instead of piling up messages. Both sides share one SShared
 * block of events and atomics, which the worker co-owns and can outlive the command with.
 * ThreadProc sets up and starts, Pause and Resume close and open the run gate, and RestoreCursor
 * stops the worker.
 */
#include "viewer/cine/cine_cmd.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/sync/waitable.h"
#include "platform/ui/window.h"
#include "viewer/cine/cine_pacing.h"
#include "viewer/cine/cine_view.h"
#include "viewer/foundation/worker_thread.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

struct CCineCmd::SShared {
  // The gate: while it is reset the thread sleeps at the top of its loop, which is how a pause
  // works.
  plat::Event run{true, false};
  plat::Event stop{true, false};
  // The handshake for one tick: reset before sending and set by FrameShown.
  plat::Event frameShown{true, false};
  // Set when a new frame list is in place (an empty list waits for it).
  plat::Event listChanged{false, false};
  plat::Event done{true, false};
  std::atomic<ui::Hwnd> window{nullptr};
  // The image last shown. The window's side writes it; the thread only reads it to work out the
  // next step.
  std::atomic<int> current{0};
  // 0 is forward, 1 backward.
  std::atomic<int> direction{0};
  // The direction in effect, which flips at each end of a sweep while the chosen direction stays;
  // FrameShown passes it to the view.
  std::atomic<int> seriesDirection{0};
  std::atomic<bool> sweep{false};
  std::atomic<bool> firstPass{true};
  std::atomic<double> targetRate{1.0};
  std::atomic<double> measuredRate{1.0};

  // Hands out an immutable snapshot, so the thread can finish a round on the old list while a new
  // one is put in place.
  std::shared_ptr<const std::vector<int>> Frames() {
    std::lock_guard<std::mutex> hold(framesLock);
    return frames;
  }
  void SetFrames(std::vector<int> list) {
    auto snapshot = std::make_shared<const std::vector<int>>(std::move(list));
    std::lock_guard<std::mutex> hold(framesLock);
    frames = std::move(snapshot);
  }

 private:
  std::mutex framesLock;
  std::shared_ptr<const std::vector<int>> frames = std::make_shared<const std::vector<int>>();
};

namespace {

std::set<CCineCmd*> g_cineCommands;
// Counts started cines, paused ones included; g_playingCineCount leaves the paused ones out.
std::atomic<int> g_activeCineCount{0};
std::atomic<int> g_playingCineCount{0};
std::atomic<bool> g_cineStopped{false};
int g_cineLogCounter = 0;
// Counts threads given up after the full wait, not those left behind because of a stop inside a
// sent message.
std::atomic<int> g_detachedThreads{0};

constexpr DWORD kFrameShownWait = 2000;
// 500 rounds of 10 ms make the 5 s that WaitForThread allows.
constexpr int kStopRounds = 500;
constexpr DWORD kStopRoundMs = 10;

// Each round passes the run gate, waits until the frame is due, waits for the last tick to be
// confirmed, chooses a step and sends it. Whatever leaves the loop reaches done.Set, on which
// WaitForThread relies.
int ThreadProcEntry(void* argument) {
  // The thread holds its own reference on the shared block.
  std::unique_ptr<std::shared_ptr<CCineCmd::SShared>> holder(
      static_cast<std::shared_ptr<CCineCmd::SShared>*>(argument));
  CCineCmd::SShared& s = **holder;
  const std::int64_t f = cine::Frequency();
  s.measuredRate = s.targetRate.load();
  std::int64_t previousStep = 0;
  std::int64_t due = 0;
  int step = 1;
  int pass = 0;
  plat::Waitable* const waits[2] = {&s.stop, &s.run};
  for (;;) {
    // Anything but the run event, be it a stop or a failed wait, ends the thread.
    if (plat::WaitMany(waits, 2, false, INFINITE) != WAIT_OBJECT_0 + 1) break;
    auto frames = s.Frames();
    const int n = static_cast<int>(frames->size());
    if (s.firstPass) {
      // Counts rounds, not images: with 3 frames the rounds 0, 1 and 2 belong to the first pass,
      // and the next one clears the flag before choosing its step.
      if (pass >= n) s.firstPass = false;
      ++pass;
    } else {
      pass = 0;
    }
    if (!cine::WaitUntil(due, &s.stop)) break;
    const std::int64_t now = cine::Now();
    // Counted from now rather than from the last due time, so a late frame does not cause a burst
    // to catch up. With 10,000,000 clock ticks per second and a rate of 25 the gap is 400,000. The
    // lower limit of 1 prevents a division by zero.
    due = now + static_cast<std::int64_t>(static_cast<double>(f) / std::max(1.0, s.targetRate.load()));
    if (s.stop.Wait(0) == WAIT_OBJECT_0) break;
    // No tick is sent while a menu is open. The confirmation stays set, so playing goes on as soon
    // as the menu closes.
    if (GetCineAppServices().IsMenuOpen()) continue;
    if (s.frameShown.Wait(kFrameShownWait) != WAIT_OBJECT_0) {
      // The last tick was never confirmed: that cost this round; the next one sends again.
      s.frameShown.Set();
      continue;
    }
    // Must come before the send: FrameShown can run inside SendMessage, and a reset afterwards
    // would wipe out its confirmation and cost the next round the full timeout.
    s.frameShown.Reset();
    if (n == 0) {
      // Nothing to play: wait for the next start, play or resume to bring a list.
      plat::Waitable* const list[2] = {&s.stop, &s.listChanged};
      if (plat::WaitMany(list, 2, false, INFINITE) != WAIT_OBJECT_0 + 1) break;
      // No tick was sent, so nobody else would set the event that was just reset.
      s.frameShown.Set();
      continue;
    }
    // Read once, so that the choice of step and the offset start from the same image.
    const int c = s.current;
    int seriesDirection = s.seriesDirection;
    step = CCineCmd::ChooseStep(*frames, c, s.firstPass, s.sweep, s.direction, step,
                                &seriesDirection);
    s.seriesDirection = seriesDirection;
    // The rate over the time since the last step; the test avoids dividing by zero when the clock
    // has not advanced. 400,000 ticks at 10,000,000 per second give 25.
    if (now > previousStep) s.measuredRate = static_cast<double>(f) / static_cast<double>(now - previousStep);
    previousStep = now;
    const int delta = CCineCmd::ComputeStep(*frames, c, step);
    // Nothing to move, as with a single-image list; the thread confirms the round itself.
    if (delta == 0) {
      s.frameShown.Set();
      continue;
    }
    LPARAM lParam = 0;
    // Ticks after the first pass carry 0. Within it they carry 1, or 3 when playing falls below 80
    // percent of the target: 20 of 30 is 0.67 and gives 3.
    if (s.firstPass) lParam = s.measuredRate / s.targetRate < 0.8 ? 3 : 1;
    const ui::Hwnd window = s.window;
    // The window is gone, so there is nobody left to play for.
    if (!window || !ui::IsWindow(window)) break;
    // Blocks until the window's thread has handled the tick, which is why WaitForThread has to
    // keep serving messages. The offset can be negative, so it is widened as a signed value first.
    ui::SendMessage(window, CCineCmd::kTickMessage, static_cast<WPARAM>(static_cast<std::intptr_t>(delta)),
                    lParam);
  }
  s.done.Set();
  return 0;
}

}  // namespace

CCineCmd::CCineCmd(ICineView* view, std::uint32_t id, CCommandList* list)
    : CCommandID(id, list),
      m_pView(view),
      m_hasDocument(view && view->HasDocument()),
      m_shared(std::make_shared<SShared>()) {
  g_cineCommands.insert(this);
}

CCineCmd::~CCineCmd() {
  // Taken out of the set first, so StopAllCines cannot pick up an object that is being destroyed.
  g_cineCommands.erase(this);
  // Has to happen here: once the base destructor runs, virtual calls no longer reach this class.
  if (IsActive()) Deactivate();
}

// ---- the frame list and the steps

void CCineCmd::BuildFrameList() {
  std::vector<int> frames;
  if (m_pView && m_hasDocument) {
    if (m_pView->IsOneScreenDocument()) {
      const int count = m_pView->GetImageCount();
      const int first = m_pView->GetOneScreenPosition();
      // Keeps the side-by-side views within the pages together. With 20 pages and 4 views, the
      // view at position 1 plays 1 to 17 and the one at position 3 plays 3 to 19. Fewer pages than
      // views would give a negative end, hence the limit of 0.
      const int last = std::max(0, m_pView->GetPageCount() - m_pView->GetOneScreenDocumentCount() +
                                       m_pView->GetOneScreenPosition());
      for (int i = 0; i < count; ++i)
        if (i >= first && i <= last) frames.push_back(i);
    } else {
      std::vector<int> selected = m_pView->GetSelectedImages();
      if (!selected.empty()) {
        // ComputeStep searches the list by bisection and needs it ascending.
        std::sort(selected.begin(), selected.end());
        frames = std::move(selected);
      } else {
        for (int i = 0, n = m_pView->GetImageCount(); i < n; ++i) frames.push_back(i);
      }
    }
  }
  m_shared->SetFrames(std::move(frames));
  // Set after the list is stored, so a thread woken by it reads the new list. If that is empty
  // too, the thread comes back to waiting.
  m_shared->listChanged.Set();
}

// Turns a move of so many list entries, wrapping at both ends, into an offset between image
// numbers. For the list 2, 5, 9 and image 5, one forward gives 9 - 5 = 4; from image 9 it wraps to
// 2 and gives -7.
int CCineCmd::ComputeStep(const std::vector<int>& frames, int current, int positions) {
  const int n = static_cast<int>(frames.size());
  if (n <= 1 || positions == 0) return 0;
  int k = std::abs(positions);
  auto it = std::lower_bound(frames.begin(), frames.end(), current);
  int p;
  if (it == frames.end()) {
    // Above every entry: a forward step lands on the first entry, a backward one on the last.
    p = positions > 0 ? 0 : n - 1;
    k -= 1;
  } else {
    p = static_cast<int>(it - frames.begin());
    if (*it != current) {
      // The image lies between entries, so reaching the neighbouring entry already uses up one
      // step. From image 6 in 2, 5, 9, forward lands on 9 and backward on 5; from below the first
      // entry, backward wraps to the last.
      k -= 1;
      if (positions < 0) p = p == 0 ? n - 1 : p - 1;
    }
  }
  k %= n;
  // The remainder of a negative number is negative in C++, so n is added and the remainder taken
  // again: entry 0 back by 1 of 3 gives -1, then 2.
  p = positions > 0 ? (p + k) % n : ((p - k) % n + n) % n;
  return frames[static_cast<std::size_t>(p)] - current;
}

// Returns a number of list entries, not an image offset; ComputeStep converts it. An empty list
// leaves the previous step as it was.
int CCineCmd::ChooseStep(const std::vector<int>& frames, int current, bool firstPass, bool sweep,
                         int direction, int previousStep, int* seriesDirection) {
  const int n = static_cast<int>(frames.size());
  if (n == 0) return previousStep;
  const int first = frames.front();
  const int last = frames.back();
  if (firstPass) {
    if (seriesDirection) *seriesDirection = 0;
    // The first pass runs forward whatever direction or sweep is set. At the last image, 1 - n
    // goes back to the first: with 5 frames, 4 entries back.
    return current == last ? 1 - n : 1;
  }
  // A sweep turns round only at the two ends; in between it keeps the previous step, which is why
  // the caller stores that.
  if (sweep) {
    if (current == first) {
      if (seriesDirection) *seriesDirection = 0;
      return 1;
    }
    if (current == last) {
      if (seriesDirection) *seriesDirection = 1;
      return -1;
    }
    return previousStep;
  }
  if (seriesDirection) *seriesDirection = direction;
  if (direction == 0) return current == last ? 1 - n : 1;
  // Backward from the first image jumps n - 1 entries ahead to the last.
  return current == first ? n - 1 : -1;
}

std::vector<int> CCineCmd::GetFrames() const { return *m_shared->Frames(); }

// ---- state

int CCineCmd::GetDirection() const { return m_shared->direction; }
bool CCineCmd::IsSweep() const { return m_shared->sweep; }
bool CCineCmd::IsFirstPass() const { return m_shared->firstPass; }
double CCineCmd::GetMeasuredRate() const { return m_shared->measuredRate; }
bool CCineCmd::IsPlaying() { return m_playState == kPlaying; }
bool CCineCmd::IsWrapping() { return !m_shared->sweep; }
// Stored as given; the limits of 1 and 60 apply to the faster and slower commands.
void CCineCmd::SetTargetRate(double rate) { m_shared->targetRate = rate; }
double CCineCmd::GetTargetRate() { return m_shared->targetRate; }
void CCineCmd::SetDirection(int direction) { m_shared->direction = direction; }
void CCineCmd::SetSweep(bool sweep) { m_shared->sweep = sweep; }
void CCineCmd::RestartFirstPass() { m_shared->firstPass = true; }

bool CCineCmd::IsDisabled() {
  if (!m_pView || !m_hasDocument) return true;
  int columns = 0, rows = 0;
  m_pView->GetTiling(columns, rows);
  if (columns != 1 || rows != 1) return true;
  if (m_pView->LeadsLinkedStack()) return true;
  // Only one cine can be active in the process, but the active one must not disable itself.
  if (!IsActive() && g_activeCineCount > 0) return true;
  if (m_pView->IsCardioCineActive()) return true;
  if (GetCineAppServices().IsCineStudy()) return true;
  if (m_pView->ShowsBlockingGraphic()) return true;
  return CCommandID::IsDisabled();
}

// ---- start, play, pause, stop

void CCineCmd::ThreadProc() {
  // Setting the lowest bit keeps the value from being 0, which RestoreCursor writes when the cine
  // ends.
  m_startClock = static_cast<int>(plat::TickCount() | 1u);
  m_firstFrameDelay = 0;
  ++g_activeCineCount;
  if (m_pView) {
    m_pView->SetCineMode(true);
    // The list, the current image and the window must be in place before the thread starts, as it
    // reads all three.
    BuildFrameList();
    m_shared->current = m_pView->GetCurrentImage();
    m_shared->window = m_pView->GetCineWindow();
    ICineToolbar* toolbar = m_pView->GetCineToolbar();
    if (toolbar && toolbar->HasSlider()) {
      toolbar->SetSliderRange(0, m_pView->GetImageCount() - 1, false);
      toolbar->SetSliderPosition(m_pView->GetCurrentImage());
    }
    m_pView->SetSeriesCineMode(true, false);
  }
  m_shared->firstPass = true;
  // Clears what an earlier run left behind. With the run event reset, the new thread waits at its
  // gate until Play opens it.
  m_shared->run.Reset();
  m_shared->stop.Reset();
  m_shared->done.Reset();
  // The thread keeps the shared block alive after the command is gone.
  auto* argument = new std::shared_ptr<SShared>(m_shared);
  CWorkerThread* thread = BeginNamedThread("CCineCmd::ThreadProc", &ThreadProcEntry, argument);
  if (thread) {
    m_threadRunning = true;
  } else {
    delete argument;
    m_shared->done.Set();
  }
  CCommand::ThreadProc();
  if (m_pView && m_pView->GetCineToolbar()) UpdateToolbar();
  // Play does nothing unless the command is active, so it comes after the base call.
  Play();
}

void CCineCmd::PlayOrResume(bool clearStopped) {
  // Also keeps a second Play from counting the same cine twice.
  if (!IsActive() || IsPlaying()) return;
  ++g_playingCineCount;
  m_playState = kPlaying;
  if (clearStopped) g_cineStopped = false;
  // Built again on each play or resume, since the selection may have changed during the pause.
  BuildFrameList();
  if (m_pView) m_shared->current = m_pView->GetCurrentImage();
  m_shared->stop.Reset();
  // No tick is outstanding yet; without this the first round would wait 2 s for a confirmation
  // that cannot come.
  m_shared->frameShown.Set();
  // Opens the gate last, when all that the thread reads is up to date.
  m_shared->run.Set();
  if (m_pView) m_pView->SetSeriesCineMode(true, true);
}

void CCineCmd::Play() { PlayOrResume(true); }

void CCineCmd::Resume() { PlayOrResume(false); }

void CCineCmd::NotifyPlayingEnded() {
  // Only the last cine to stop playing reports the image position.
  if (--g_playingCineCount == 0 && m_pView) m_pView->NotifyImagePosition();
  if (g_playingCineCount < 0) g_playingCineCount = 0;
}

void CCineCmd::Pause() {
  if (!IsActive() || !IsPlaying()) return;
  if (m_pView) m_pView->SetSeriesCineMode(true, false);
  // The thread stays alive at its gate. A round already past it can still send one tick.
  m_shared->run.Reset();
  if (m_pView) m_pView->ResetViewportNotifications();
  NotifyPlayingEnded();
  m_playState = kPaused;
  // After the state change, so the toolbar shows the target rate instead of the measured one.
  UpdateToolbar();
}

void CCineCmd::WaitForThread() {
  if (!m_threadRunning) return;
  // Cleared before any message is served, so a nested call from the loop below does not wait a
  // second time.
  m_threadRunning = false;
  if (ui::InSendMessage()) {
    // Stopped from inside a message another thread sent, most likely this cine's own tick:
    // the thread cannot end before that send returns. It ends on its own right after (the
    // stop event is set) and keeps its share of the state block.
    m_shared = std::make_shared<SShared>();
    return;
  }
  // The thread may sit in the tick send to this thread's window: keep serving messages.
  for (int round = 0; round < kStopRounds; ++round) {
    MSG msg;
    while (ui::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Messages without a window have no window procedure to go to, so the UI thread object gets
      // the first chance at them.
      if (!msg.hwnd) {
        ui::Thread* thread = ui::GetThread();
        if (!thread || !thread->PreTranslateMessage(&msg)) ui::DispatchMessage(&msg);
      } else {
        ui::TranslateMessage(&msg);
        ui::DispatchMessage(&msg);
      }
    }
    if (m_shared->done.Wait(kStopRoundMs) == WAIT_OBJECT_0) return;
  }
  // No thread is terminated: this one owns its share of the state block and finishes alone.
  ++g_detachedThreads;
  plat::DebugOutput(L"CCineCmd: the cine thread did not end within 5 s and is left to finish\n");
  m_shared = std::make_shared<SShared>();
}

void CCineCmd::RestoreCursor() {
  m_startClock = 0;
  // The timings are logged and cleared before the activity test, so they do not carry over into
  // the next run.
  if (m_firstFrameDelay > 0 || !m_frameIntervals.empty()) {
    ++g_cineLogCounter;
    wchar_t name[64];
    wchar_t value[32];
    if (m_firstFrameDelay > 0) {
      std::swprintf(name, 64, L"Start Cine (ms) - %d", g_cineLogCounter);
      std::swprintf(value, 32, L"%d", static_cast<int>(m_firstFrameDelay * 1000));
      CineLogText(3, name, value);
    }
    if (!m_frameIntervals.empty()) {
      double sum = 0;
      for (double d : m_frameIntervals) sum += d;
      const double mean = sum / static_cast<double>(m_frameIntervals.size());
      // Intervals of 0.04, 0.05 and 0.06 s have a mean of 0.05 and log as 20.000 frames per
      // second.
      const double rate = sum > 0 ? 1.0 / mean : 0.0;
      std::swprintf(name, 64, L"Frames / sec - %d", g_cineLogCounter);
      std::swprintf(value, 32, L"%.3f", rate);
      CineLogText(3, name, value);
    }
  }
  m_firstFrameDelay = 0;
  m_frameIntervals.clear();
  // A repeated call ends here, so the counters go down once per start.
  if (g_activeCineCount <= 0 || !IsActive()) return;
  m_shared->run.Reset();
  // Wakes a thread that is paused at the gate or waiting for a frame list.
  m_shared->stop.Set();
  // Remembered before the state is overwritten: a paused cine has already left the playing count
  // and must not be taken off again.
  const bool wasPlaying = m_playState == kPlaying;
  m_playState = kStopped;
  g_cineStopped = true;
  // Comes before the view leaves cine mode, because ticks can still arrive during the wait.
  WaitForThread();
  if (m_pView) m_pView->ResetViewportNotifications();
  if (wasPlaying) NotifyPlayingEnded();
  --g_activeCineCount;
  if (m_pView) {
    m_pView->SetCineMode(false);
    m_pView->SetSeriesCineMode(false, false);
  }
  CCommand::RestoreCursor();
}

void CCineCmd::FrameShown() {
  if (!m_pView) return;
  if (m_pView->IsOneScreenDocument()) m_pView->SyncOneScreenSiblings();
  // Must precede the event at the end, which lets the thread compute its next step from this
  // image.
  m_shared->current = m_pView->GetCurrentImage();
  m_pView->SetSeriesCineDirection(m_shared->seriesDirection);
  m_shared->frameShown.Set();
}

// ---- the toolbar

void CCineCmd::UpdateToolbar() {
  if (!IsActive() || !m_pView || !m_hasDocument) return;
  ICineToolbar* toolbar = m_pView->GetCineToolbar();
  if (!toolbar) return;
  const auto frames = m_shared->Frames();
  const int current = m_pView->GetCurrentImage();
  auto it = std::find(frames->begin(), frames->end(), current);
  toolbar->SetSliderPosition(current);
  wchar_t text[64];
  if (toolbar->IsShowingRate()) {
    const double rate = IsPlaying() ? m_shared->measuredRate.load() : m_shared->targetRate.load();
    // Adding a half rounds to the nearest whole number: 29.6 shows as 30.
    std::swprintf(text, 64, L"%d FPS", static_cast<int>(rate + 0.5));
  } else if (it != frames->end()) {
    // The position in the played list, counted from 1, not the image number: image 7 in the list
    // 3, 5, 7, 9 shows as 3/4.
    std::swprintf(text, 64, L"%d/%d", static_cast<int>(it - frames->begin()) + 1,
                  static_cast<int>(frames->size()));
  } else {
    // The image on display is not part of the played list.
    std::swprintf(text, 64, L"<>/%d", static_cast<int>(frames->size()));
  }
  toolbar->SetRateText(text);
  const int width = toolbar->GetSliderChannelWidth();
  if (width != 0) {
    int minimum = 0, maximum = 0;
    toolbar->GetSliderRange(minimum, maximum);
    // Keeps the tick marks about 5 pixels apart: a range of 200 on 500 pixels gives 200 * 5 / 500
    // = 2. Short ranges get a mark at each position.
    toolbar->SetSliderTickFrequency(std::max(1, (maximum - minimum) * 5 / width));
  }
}

void CCineCmd::RefreshUserInterface() {
  GetCineAppServices().RunIdle();
  if (m_pView)
    if (ICineToolbar* toolbar = m_pView->GetCineToolbar()) toolbar->RepaintNow();
}

// ---- commands

BOOL CCineCmd::OnCmdMsg(UINT nID, int nCode, void* pExtra, ui::CmdHandlerInfo* pHandlerInfo) {
  switch (nID) {
    case kCmdPlay:
    case kCmdPause:
    case kCmdExit:
    case kCmdLoop:
    case kCmdFaster:
    case kCmdSlower:
    case kCmdBackward:
    case kCmdForward:
    case kCmdToggleOverlay:
      break;
    default:
      return CCommandID::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
  }
  if (nCode == static_cast<int>(CN_UPDATE_COMMAND_UI) && pExtra && !pHandlerInfo) {
    auto* cmdUI = static_cast<ui::CmdUI*>(pExtra);
    switch (nID) {
      case kCmdPlay: cmdUI->SetCheck(IsPlaying() ? 1 : 0); break;
      case kCmdPause: cmdUI->SetCheck(m_playState == kPaused ? 1 : 0); break;
      case kCmdLoop: cmdUI->SetCheck(IsSweep() ? 1 : 0); break;
      // During a sweep neither direction is checked, since the sweep overrides both.
      case kCmdBackward: cmdUI->SetCheck(GetDirection() == 1 && !IsSweep() ? 1 : 0); break;
      case kCmdForward: cmdUI->SetCheck(GetDirection() == 0 && !IsSweep() ? 1 : 0); break;
      case kCmdToggleOverlay: cmdUI->SetCheck(m_showOverlay ? 1 : 0); break;
      case kCmdFaster: break;  // the button stays enabled
      default: return FALSE;
    }
    return TRUE;
  }
  if (nCode != static_cast<int>(CN_COMMAND) || pExtra) return FALSE;
  // The framework is only asking who handles the command, so it gets the target and nothing is
  // carried out.
  if (pHandlerInfo) {
    pHandlerInfo->pTarget = this;
    return TRUE;
  }
  ICineToolbar* toolbar = m_pView ? m_pView->GetCineToolbar() : nullptr;
  const double step = toolbar ? toolbar->GetRateStep() : 1.0;
  switch (nID) {
    case kCmdPlay: Play(); break;
    case kCmdPause:
      // The pause command toggles; in the stopped state it does nothing.
      if (m_playState == kPaused)
        Resume();
      else if (IsPlaying())
        Pause();
      break;
    case kCmdExit: Deactivate(); break;
    case kCmdLoop:
      m_shared->sweep = !m_shared->sweep;
      RefreshUserInterface();
      break;
    case kCmdFaster:
      // The step is cut off at the limit: 58 plus 5 becomes 60.
      m_shared->targetRate = std::min(60.0, m_shared->targetRate + step);
      UpdateToolbar();
      break;
    case kCmdSlower:
      m_shared->targetRate = std::max(1.0, m_shared->targetRate - step);
      UpdateToolbar();
      break;
    case kCmdBackward:
      m_shared->direction = 1;
      // ChooseStep looks at the sweep before the direction, so the sweep must go off for the
      // choice to take effect.
      m_shared->sweep = false;
      RefreshUserInterface();
      break;
    case kCmdForward:
      m_shared->direction = 0;
      m_shared->sweep = false;
      RefreshUserInterface();
      break;
    case kCmdToggleOverlay: m_showOverlay = !m_showOverlay; break;
    default: return FALSE;
  }
  return TRUE;
}

// ---- process-wide

int StopAllCines() {
  int stopped = 0;
  // Works on a copy, because deactivating a command may destroy commands and change the set during
  // the loop.
  const std::set<CCineCmd*> commands = g_cineCommands;
  for (CCineCmd* command : commands) {
    // Looks the pointer up in the live set before using it, as an earlier round may have destroyed
    // that command.
    if (g_cineCommands.count(command) == 0 || !command->IsActive()) continue;
    command->Deactivate();
    ++stopped;
  }
  return stopped;
}

int GetActiveCineCount() { return g_activeCineCount; }
int GetPlayingCineCount() { return g_playingCineCount; }
bool IsCineStopped() { return g_cineStopped; }
int GetDetachedCineThreads() { return g_detachedThreads; }
