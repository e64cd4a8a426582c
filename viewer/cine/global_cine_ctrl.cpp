/*
 * Applies the cine controls to one view's movie or to all registered ones, and decides whether the
 * open studies count as cine. Commands register themselves as plain pointers; DoControl picks the
 * target and passes the action on, while UpdateControl derives a button's state from the active
 * view's command. Actions on all commands run in several passes, so that every movie finishes one
 * stage before any enters the next. Application state is reached through a host, with a neutral
 * stand-by host where none is set.
 */
#include "viewer/cine/global_cine_ctrl.h"

#include <vector>

#include "viewer/cine/cardio_cmd.h"
#include "viewer/cine/cardio_graph.h"
#include "viewer/cine/movie_ctrl.h"

namespace {

// Answers with the interface's defaults, so callers can use the host without a null test.
IGlobalCineHost& NoHost() {
  static struct : IGlobalCineHost {
  } host;
  return host;
}

// Pairs the begin and end calls by scope, so the wait cursor ends on every way out of a case.
class CWaitCursor {
 public:
  explicit CWaitCursor(IGlobalCineHost& host) : m_host(host) { host.BeginWaitCursor(); }
  ~CWaitCursor() { m_host.EndWaitCursor(); }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;

 private:
  IGlobalCineHost& m_host;
};

}  // namespace

CGlobalCineCtrl& GetGlobalCineCtrl() {
  static CGlobalCineCtrl* control = [] {
    auto* c = new CGlobalCineCtrl;  // lives to the end of the process: commands may outlive statics
    // The callback looks the instance up when it is called. It must not run inside this call, as
    // the static is still being initialised and would be entered again.
    SetCardioApplyToAll([] { return GetGlobalCineCtrl().IsApplyToAll(); });
    return c;
  }();
  return *control;
}

CGlobalCineCtrl::CGlobalCineCtrl() = default;
CGlobalCineCtrl::~CGlobalCineCtrl() = default;

// Holds no ownership: a command has to unregister before it is destroyed. Registering twice has no
// effect. The set is ordered by address, so loops do not follow the order of registration or the
// screen layout.
void CGlobalCineCtrl::Register(CCardioCmd* command) { m_commands.insert(command); }

void CGlobalCineCtrl::Unregister(CCardioCmd* command) { m_commands.erase(command); }

CCardioCmd* CGlobalCineCtrl::FindActiveCardioCommand() {
  return m_host ? m_host->FindActiveCardioCommand() : nullptr;
}

void CGlobalCineCtrl::FillCineSopClasses() {
  // Filled on first use and kept. Lookups match the whole text, which is why
  // 1.2.840.10008.5.1.4.1.1.3 and 1.2.840.10008.5.1.4.1.1.3.1 each need an entry.
  if (!m_cineSopClasses.empty()) return;
  for (const char* uid :
       {"1.2.840.10008.5.1.4.1.1.3", "1.2.840.10008.5.1.4.1.1.3.1", "1.2.840.10008.5.1.4.1.1.7.2",
        "1.2.840.10008.5.1.4.1.1.7.3", "1.2.840.10008.5.1.4.1.1.7.4", "1.2.840.10008.5.1.4.1.1.12.1",
        "1.2.840.10008.5.1.4.1.1.12.2", "1.2.840.10008.5.1.4.1.1.12.3", "1.2.840.10008.5.1.4.1.1.20",
        "1.2.840.10008.5.1.4.1.1.6.2", "1.2.840.10008.5.1.4.1.1.14.2", "1.2.840.10008.5.1.4.1.1.14.1"})
    m_cineSopClasses.insert(uid);
}

bool CGlobalCineCtrl::IsCineSopClass(const std::string& uid) {
  FillCineSopClasses();
  return m_cineSopClasses.count(uid) != 0;
}

bool CGlobalCineCtrl::IsCineStudy() {
  if (!m_host) return false;
  // A cached yes or no settles the question and missing layout data means no; only an unknown
  // answer leads to the search below.
  const int cached = m_host->GetCachedCineStudy();
  if (cached < 0) return false;
  if (cached == 1) return true;
  if (cached == 2) return false;
  FillCineSopClasses();
  bool incomplete = false;
  for (const std::string& uid : m_host->GetFirstImageSopClasses()) {
    if (uid.empty()) {
      incomplete = true;
      continue;
    }
    m_foundSopClasses.insert(uid);
    if (m_cineSopClasses.count(uid)) return true;
  }
  // Classes remembered from earlier calls count as well, so a yes does not depend on the host
  // still listing that series.
  for (const std::string& uid : m_foundSopClasses)
    if (m_cineSopClasses.count(uid)) return true;
  // Reached only without a cine class. Some series had no UID yet, so the host is asked to watch
  // for the first images that could change the answer.
  if (incomplete) m_host->WatchFirstImages();
  return false;
}

void CGlobalCineCtrl::ActivateInactive() {
  bool anyInactive = false;
  for (CCardioCmd* c : m_commands) anyInactive = anyInactive || !c->IsActive();
  if (!anyInactive) return;
  // Loops over a copy because a call that registers or unregisters a command would disturb
  // iteration over the set itself. Activity is tested again since one activation may change
  // another command.
  for (CCardioCmd* c : std::vector<CCardioCmd*>(m_commands.begin(), m_commands.end()))
    if (!c->IsActive()) c->Activate();
}

// Prepares, refreshes and activates every command before the last pass starts playback, so one
// view's loading does not fall between the starts of the others.
void CGlobalCineCtrl::PlayAll() {
  const std::vector<CCardioCmd*> all(m_commands.begin(), m_commands.end());
  for (CCardioCmd* c : all) {
    if (!c->GetView()->FirstFramesReady()) continue;
    c->PrepareMovie();
    if (!c->IsActive()) c->RepaintView();
  }
  for (CCardioCmd* c : all) c->RefreshMovie();
  ActivateInactive();
  for (CCardioCmd* c : all) {
    // A second attempt for commands that the first activation left inactive. Those that still are
    // inactive fall back to the still image below.
    if (!c->IsActive()) {
      c->Activate();
      if (c->IsMovieReady()) c->PauseMovie(false, false);
    }
    c->RefreshMovieState();
    if (c->IsMovieReady() && !c->IsMoviePlaying(true)) c->PauseMovie(true, false);
    if (!c->IsActive()) c->ShowStill();
  }
  for (CCardioCmd* c : all) {
    // A cued movie that is not yet shown is shown before it plays.
    if (c->IsActive() && !c->IsMovieReady()) c->Show();
    if (c->IsActive() && c->IsMovieReady() && !c->IsMoviePlaying(true)) c->PlayMovie(false, false);
  }
  // Records actions on all commands only; playing, pausing or stopping a single one leaves it
  // unchanged.
  m_lastAction = kPlay;
}

// Every command is refreshed and activated although only one plays. The command must not be null,
// which DoControl ensures. Nothing plays until the view's first frames are ready.
void CGlobalCineCtrl::PlayAlone(CCardioCmd* command) {
  for (CCardioCmd* c : std::vector<CCardioCmd*>(m_commands.begin(), m_commands.end())) c->RefreshMovie();
  ActivateInactive();
  if (!command->GetView()->FirstFramesReady()) return;
  command->PrepareMovie();
  if (!command->IsMovieReady()) command->Show();
  command->PlayMovie(true, true);
}

int CGlobalCineCtrl::DoControl(int id, bool forceAll, CCardioCmd* command) {
  if (id == 0) return 0;
  IGlobalCineHost& host = m_host ? *m_host : NoHost();
  bool all = false;
  // A given command takes precedence over forceAll and the apply-to-all setting. Hidden views
  // ignore every action but stop, so a movie can still be stopped after its view is hidden.
  if (command) {
    if (!command->IsViewVisible() && id != kStop) return 0;
  } else if (forceAll || m_applyToAll) {
    all = true;
  } else {
    command = FindActiveCardioCommand();
  }
  if (!all && !command) return 0;
  const std::vector<CCardioCmd*> each(m_commands.begin(), m_commands.end());
  switch (id) {
    case kPause: {
      CWaitCursor wait(host);
      if (all) {
        // States are refreshed in a pass of their own, so the playing test below works on current
        // values.
        for (CCardioCmd* c : each)
          if (c->IsActive()) c->RefreshMovieState();
        for (CCardioCmd* c : each)
          if (c->IsActive() && c->GetMovieCtrl() && c->GetMovieCtrl()->IsMovieLoaded() && c->IsMoviePlaying(true))
            c->PauseMovie(false, false);
        m_lastAction = kPause;
      } else {
        command->PauseMovie(false, true);
      }
      break;
    }
    case kPlay: {
      CWaitCursor wait(host);
      if (all)
        PlayAll();
      else
        PlayAlone(command);
      break;
    }
    case kStop: {
      CWaitCursor wait(host);
      if (all) {
        // The order matters: playing movies are paused first, then the stills are shown and the
        // movie windows hidden, and only then are the movies stopped. The last pass accepts paused
        // movies because the first one has just paused them.
        for (CCardioCmd* c : each)
          if (c->IsActive() && c->IsMoviePlaying(true)) c->PauseMovie(false, true);
        for (CCardioCmd* c : each)
          if (c->IsActive()) c->RefreshMovieState();
        for (CCardioCmd* c : each) {
          if (!c->IsActive()) continue;
          c->ShowStill();
          CMovieCtrl* movie = c->GetMovieCtrl();
          if (movie && movie->GetSafeHwnd() && movie->IsWindowVisible()) {
            movie->ShowWindow(plat::ui::win::SW_HIDE);
            // Lowered only when a visible window was hidden here, so a window that was already
            // hidden does not lower the count again.
            c->LowerShowCount();
          }
        }
        for (CCardioCmd* c : each)
          if (c->IsActive() && (c->IsMoviePlaying(true) || c->IsMoviePaused(true))) c->StopMovie(false, true);
        m_lastAction = 0;
      } else if (command->IsActive()) {
        command->ShowStill();
        command->StopMovie(true, true);
      }
      break;
    }
    case kForwards:
      for (CCardioCmd* c : each) c->SetForward(true);
      break;
    case kBackwards:
      if (all)
        for (CCardioCmd* c : each) c->SetForward(false);
      else
        command->SetForward(false);
      break;
    case kBounce:
      if (all) {
        if (!each.empty()) {
          // All commands get the opposite of the first one's setting instead of each toggling its
          // own. With the first off and the second on, both end up on.
          const bool bounce = !each.front()->IsBounce();
          for (CCardioCmd* c : each) c->SetBounce(bounce);
        }
      } else {
        command->SetBounce(!command->IsBounce());
      }
      break;
    case kFirst:
      if (all) {
        for (CCardioCmd* c : each)
          if (c->IsViewVisible()) c->SetCurrentFrame(0);
      } else {
        command->SetCurrentFrame(0);
      }
      break;
    case kLast: {
      auto last = [](CCardioCmd* c) {
        const int count = c->GetFrameCount();
        // With 30 frames and the current one at 12 this goes to 29; at 29 it does nothing. Without
        // frames the target would be -1, and the comparison keeps it from being set.
        if (c->GetCurrentFrame() < count - 1) c->SetCurrentFrame(count - 1);
      };
      if (all) {
        for (CCardioCmd* c : each)
          if (c->IsViewVisible()) last(c);
      } else {
        last(command);
      }
      break;
    }
    case kSingle:
      m_applyToAll = false;
      break;
    case kAll:
      m_applyToAll = true;
      break;
    default:
      break;
  }
  return 0;
}

void CGlobalCineCtrl::UpdateControl(int id, SCineControlState& state) {
  if (id == kSingle || id == kAll) {
    const bool single = !m_applyToAll;
    // The mode in force is checked and disabled, the other one can be chosen. With apply-to-all
    // on, kAll gets checked 1 and disabled, kSingle gets 0 and enabled.
    state.checked = (id == kSingle) == single ? 1 : 0;
    state.enabled = (id == kSingle) ? m_applyToAll : !m_applyToAll;
    return;
  }
  CCardioCmd* c = FindActiveCardioCommand();
  if (!c || !c->IsViewVisible()) {
    state.enabled = false;
    state.checked = 0;
    return;
  }
  const bool playing = c->IsMoviePlaying(false);
  const bool paused = c->IsMoviePaused(false);
  switch (id) {
    case kFirst:
      state.enabled = !playing && c->GetCurrentFrame() > 0;
      state.checked = 0;
      return;
    case kLast:
      state.enabled = !playing && c->GetCurrentFrame() < c->GetFrameCount() - 1;
      state.checked = 0;
      return;
    case kPrev:
    case kNext:
    case kCardio:
      // The state stays as the caller passed it in.
      return;
    default:
      break;
  }
  if (id >= kNavFirst && id <= kNavLast) {
    state.enabled = false;  // the hanging-protocol navigation is the main frame's
    return;
  }
  if (!c->GetView()->FirstFramesReady()) {
    // Only the enabled flag changes here; the check mark keeps the caller's value.
    state.enabled = false;
    return;
  }
  switch (id) {
    case kPause:
      state.enabled = playing;
      state.checked = paused ? 1 : 0;
      break;
    case kPlay:
      state.enabled = !playing;
      state.checked = playing ? 1 : 0;
      break;
    case kStop:
      state.enabled = playing || paused;
      state.checked = !playing && !paused ? 1 : 0;
      break;
    case kForwards:
    case kBackwards: {
      state.enabled = c->IsActive();
      const bool forward = c->IsForward();
      // Bounce clears both direction marks. Otherwise just one is set: playing forward gives 1 for
      // kForwards and 0 for kBackwards.
      state.checked = !c->IsBounce() && forward == (id == kForwards) ? 1 : 0;
      break;
    }
    case kBounce:
      state.enabled = c->IsActive();
      state.checked = c->IsBounce() ? 1 : 0;
      break;
    default:
      break;
  }
}

void CGlobalCineCtrl::StopAll() {
  // Must come before the deactivation, because stopping all commands passes over inactive ones.
  // Forced, so it reaches every command even in single mode.
  DoControl(kStop, true);
  for (CCardioCmd* c : std::vector<CCardioCmd*>(m_commands.begin(), m_commands.end()))
    if (c->IsActive()) c->Deactivate();
}

void CGlobalCineCtrl::EnterSingleLayoutAll() {
  IGlobalCineHost& host = m_host ? *m_host : NoHost();
  // There is one saved value, so each call needs its RestoreLayoutAll before the next. A second
  // call in a row would save the true set here and lose the original.
  m_savedLayoutFlag = host.GetLayoutChangeFlag();
  host.SetLayoutChangeFlag(true);
  for (CCardioCmd* c : std::vector<CCardioCmd*>(m_commands.begin(), m_commands.end())) c->EnterSingleLayout();
}

void CGlobalCineCtrl::RestoreLayoutAll() {
  // The layouts are restored while the flag is still set; its saved value returns only afterwards.
  for (CCardioCmd* c : std::vector<CCardioCmd*>(m_commands.begin(), m_commands.end())) c->RestoreLayout();
  (m_host ? *m_host : NoHost()).SetLayoutChangeFlag(m_savedLayoutFlag);
}

bool CGlobalCineCtrl::IsAnyMoviePlayingOrPaused() {
  for (CCardioCmd* c : m_commands)
    if (c->IsActive() && (c->IsMoviePlaying(true) || c->IsMoviePaused(true))) return true;
  return false;
}

void CGlobalCineCtrl::SetFrameAll(int frame) {
  IGlobalCineHost& host = m_host ? *m_host : NoHost();
  const int syncMode = GetSeriesSyncMode();
  const bool follow = host.GetFollowOtherDocuments();
  // Synchronisation and following are switched off during the loop, so that moving one view does
  // not move others that get their own target. Both earlier values are put back at the end.
  SetSeriesSyncMode(16);
  host.SetFollowOtherDocuments(false);
  for (CCardioCmd* c : std::vector<CCardioCmd*>(m_commands.begin(), m_commands.end())) {
    // A running movie supplies its own count and position; otherwise the view's images do, and the
    // move below goes the same way.
    const bool running = c->IsActive() && (c->IsMoviePlaying(true) || c->IsMoviePaused(true));
    const int count = running ? c->GetFrameCount() : c->GetView()->GetImageCount();
    const int current = running ? c->GetCurrentFrame() : c->GetView()->GetCurrentImage();
    int target = -1;
    // A frame past the end becomes the last one: 40 with 30 images gives 29. The target stays -1,
    // meaning no move, when the view is already there or empty; a negative frame is skipped too.
    if (frame < count) {
      if (frame != current) target = frame;
    } else if (count > 0 && current != count - 1) {
      target = count - 1;
    }
    if (target < 0) continue;
    if (running)
      c->SetCurrentFrame(target);
    else
      c->GoToFrame(target);
  }
  SetSeriesSyncMode(syncMode);
  host.SetFollowOtherDocuments(follow);
}

void CGlobalCineCtrl::SetRateAll(double rate) {
  // Loops over the set itself, so SetMovieRate must not register or unregister commands.
  for (CCardioCmd* c : m_commands) c->SetMovieRate(rate);
}

std::vector<CCardioGraph*> CGlobalCineCtrl::CollectMovieWindows() {
  std::vector<CCardioGraph*> graphs;
  // Commands without a movie control or graph are left out, so positions in the result do not
  // match positions in the command set.
  for (CCardioCmd* c : m_commands)
    if (CMovieCtrl* movie = c->GetMovieCtrl())
      if (CCardioGraph* graph = movie->GetGraph()) graphs.push_back(graph);
  return graphs;
}
