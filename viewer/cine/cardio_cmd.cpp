/*
 * Runs one series view's movie: Activate lays a movie control over the view's first viewport, and
 * PlayMovie, PauseMovie and StopMovie drive it while passing the current image between document
 * and movie. Commands that must not run meanwhile are captured, switched off and later restored,
 * for as long as m_showCount is above zero. RequestRefresh and RequestReposition only set flags,
 * which RefreshMovie carries out, for instance at the start of PlayMovie. Each command enters a
 * locked live set and the global cine control when built and leaves both when destroyed. The movie
 * control belongs to the command, and the view must outlive the command.
 */
#include "viewer/cine/cardio_cmd.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/ui/wnd.h"
#include "viewer/cine/global_cine_ctrl.h"
#include "viewer/cine/movie_ctrl.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

namespace {

// Guards the live set only. It is not recursive, so nothing that may ask IsRegisteredCardioCmd
// should be called while it is held.
std::mutex g_setLock;
// A function-local static is built at first use, so the set exists even for a command constructed
// during static initialisation.
std::set<const CCardioCmd*>& LiveCommands() {
  static std::set<const CCardioCmd*> live;
  return live;
}

bool g_singleSeries = false;
int g_syncMode = 0;

}  // namespace

bool IsSingleSeriesMode() { return g_singleSeries; }
void SetSingleSeriesMode(bool on) { g_singleSeries = on; }
int GetSeriesSyncMode() { return g_syncMode; }
void SetSeriesSyncMode(int mode) { g_syncMode = mode; }

const std::uint32_t CCardioCmd::kShownCommands[31] = {
    32946, 33054, 33060, 33335, 33381, 33733, 33734, 32872, 32875, 32874, 32873,
    32876, 33720, 32773, 33322, 32778, 32780, 33379, 32958, 32988, 577,   32782,
    33321, 33330, 33333, 33332, 33324, 33325, 33326, 33327, 33328};
const std::uint32_t CCardioCmd::kLayoutCommands[4] = {32800, 33223, 33079, 65228};

// Built once, and the id lists do not overlap, so the order of the loops does not matter. An id
// added to two lists would keep the kind assigned last.
const std::map<std::uint32_t, int>& CCardioCmd::RestrictionMap() {
  static const std::map<std::uint32_t, int> map = [] {
    std::map<std::uint32_t, int> m;
    for (std::uint32_t id : kLayoutCommands) m[id] = kSingleSeries;
    m[32790] = kWhilePlaying;
    for (std::uint32_t id : kShownCommands) m[id] = kWhileShown;
    return m;
  }();
  return map;
}

CCardioCmd::CCardioCmd(ICardioMovieView* view, CCommandList* list) : CCommandID(kId, list), m_view(view) {
  RestrictionMap();
  {
    std::lock_guard<std::mutex> hold(g_setLock);
    LiveCommands().insert(this);
  }
  // Done after the lock scope has closed, so a call back into IsRegisteredCardioCmd from the
  // global control cannot deadlock.
  GetGlobalCineCtrl().Register(this);
}

// Leaves the live set first, so IsRegisteredCardioCmd denies this command before its movie goes.
// DestroyMovie still calls the view to scroll, repaint and restore commands, and being called from
// a destructor it runs this class's version, not an override.
CCardioCmd::~CCardioCmd() {
  {
    std::lock_guard<std::mutex> hold(g_setLock);
    LiveCommands().erase(this);
  }
  GetGlobalCineCtrl().Unregister(this);
  DestroyMovie();
}

bool CCardioCmd::IsRegisteredCardioCmd(const CCardioCmd* command) {
  std::lock_guard<std::mutex> hold(g_setLock);
  return LiveCommands().count(command) != 0;
}

// Ids the view has no command for are skipped and get no entry, so RestoreFrom leaves them alone.
void CCardioCmd::CaptureInto(std::map<std::uint32_t, CCmdState>& map, const std::uint32_t* ids, int count) {
  for (int i = 0; i < count; ++i) {
    CCommand* command = m_view->FindCommand(ids[i]);
    if (!command) continue;
    CCmdState state;
    state.CaptureAndSet(command, false, true);
    map[ids[i]] = state;
  }
}

// A state is restored only if the view still returns the very command it was captured from; one
// that was replaced or removed meanwhile is skipped. The map is emptied for the next capture.
void CCardioCmd::RestoreFrom(std::map<std::uint32_t, CCmdState>& map) {
  for (auto& [id, state] : map)
    if (m_view->FindCommand(id) == state.GetCommand()) state.Restore();
  map.clear();
}

// Only the step from 0 to 1 captures. Capturing again at a higher count would store the
// switched-off flags as if they were the originals.
void CCardioCmd::RaiseShowCount() {
  if (m_showCount++ == 0) CaptureInto(m_shownStates, kShownCommands, 31);
}

// Only the step from 1 to 0 restores: after two raises, the first lower leaves the count at 1 and
// the commands stay off. An extra lower at zero is ignored.
void CCardioCmd::LowerShowCount() {
  if (m_showCount <= 0) return;
  if (--m_showCount == 0) RestoreFrom(m_shownStates);
}

// ---- activation

void CCardioCmd::Activate() {
  if (!m_view->HasDocument() || !m_view->AllImagesLoaded(1) || !m_view->ImagesHaveEqualSize() ||
      m_view->GetViewportCount() != 1 || IsActive())
    return;
  // Read before the mode is changed, because Deactivate puts this value back.
  m_savedMouseMode = m_view->GetMouseMode();
  m_view->SetMouseMode(0);
  m_view->SetSeriesCineMode(true);
  RefreshMovie();
  const bool created = CreateMovie(true);
  // Called by its qualified name because this class's ThreadProc override calls Activate and would
  // recurse without end.
  CCommandID::ThreadProc();
  // Undoes the mouse mode and cine mode and destroys a control that was created but could not open
  // the series. It comes after the base activation so that the base is deactivated in turn.
  if (!created) Deactivate();
}

void CCardioCmd::Deactivate() {
  if (IsActive() || m_movie) {
    // Stopping comes before destroying, and both before the base's RestoreCursor, since StopMovie
    // does nothing once the command is inactive.
    const bool wasMoving = IsActive() && (IsMoviePlaying(true) || IsMoviePaused(true));
    if (wasMoving) StopMovie();
    DestroyMovie();
  }
  m_view->SetMouseMode(m_savedMouseMode);
  m_view->SetSeriesCineMode(false);
  CCommandID::RestoreCursor();
}

bool CCardioCmd::IsDisabled() {
  if (!m_view || !m_view->HasDocument()) return true;
  int columns = 0, rows = 0;
  m_view->GetTiling(columns, rows);
  if (columns != 1 || rows != 1 || !m_view->AllImagesLoaded(1)) return true;
  return CCommandID::IsDisabled();
}

// Reuses an existing control but opens the series on it each time. If Open fails the control stays
// in m_movie, and the caller has to destroy it, as Activate does through Deactivate.
bool CCardioCmd::CreateMovie(bool prepare) {
  if (!m_movie) {
    const ui::Rect rect = m_view->GetFirstViewportRect();
    auto* movie = new CMovieCtrl;
    if (!movie->CreateCtrl(rect, WS_CHILD, m_view->GetViewWindow(), kMovieControlId, this)) {
      delete movie;
      return false;
    }
    m_movie = movie;
  }
  ICineFrameSeries* series = m_view->GetMovieSeries();
  if (FAILED(m_movie->Open(series, m_view->GetImageCount(), false))) return false;
  if (prepare) {
    m_movie->Seek(m_view->GetCurrentImage());
    m_movie->SetRate(m_requestedRate);
    PositionVideo();
    // A Show made before the control existed could only record the wish in m_shown; it is carried
    // out here, and the movie is left paused on its frame.
    if (m_shown) {
      m_shown = false;  // Show acts only while the movie is not ready
      Show();
      m_movie->Pause(false);
    }
  }
  return true;
}

// ---- single-image layout

void CCardioCmd::EnterSingleLayout() {
  // Without this check a second call would save the forced 1 x 1 tiling over the user's own.
  if (m_layoutForced) return;
  m_layoutForced = true;
  m_view->GetTiling(m_savedColumns, m_savedRows);
  m_view->SendPageLayout(1, 1);
  CaptureInto(m_layoutStates, kLayoutCommands, 4);
}

void CCardioCmd::RestoreLayout() {
  if (!m_layoutForced) return;
  m_layoutForced = false;
  RestoreFrom(m_layoutStates);
  ui::Window* window = m_view->GetViewWindow();
  // While the view is being torn down its window may be gone; the commands are still restored, but
  // no layout event is sent.
  if (window && ui::IsWindow(window->GetSafeHwnd())) m_view->SendPageLayout(m_savedColumns, m_savedRows);
}

// ---- play state

void CCardioCmd::PlayMovie(bool wait, bool hook) {
  // Pending requests come first, because a failed reconnection there stops the movies and the
  // checks below must see the result.
  RefreshMovie();
  if (!IsActive() || !m_movie || IsMoviePlaying(true)) return;
  m_movie->Seek(m_view->GetCurrentImage());
  if (!m_movie->IsWindowVisible()) {
    m_movie->ShowWindow(SW_SHOW);
    // Raised only when the control really becomes visible, so that each raise has one matching
    // lower when it is hidden or destroyed.
    RaiseShowCount();
  }
  m_movie->Run(wait);
  if (CCommand* sync = m_view->FindCommand(kSyncCommand)) {
    // Resuming after a pause comes through here again; a second capture would take the
    // switched-off flags for the originals.
    if (!m_syncCaptured) {
      m_syncState.CaptureAndSet(sync, false, true);
      m_syncCaptured = true;
    }
  }
  m_savedSyncMode = GetSeriesSyncMode();
  SetSeriesSyncMode(16);
  MovieHook(hook);
}

// With keepDocument the document stays at its image and only the hook is called. Otherwise it
// scrolls to the frame the movie stopped on; a negative frame, or one already current, causes no
// scroll.
void CCardioCmd::PauseMovie(bool wait, bool keepDocument) {
  if (!m_movie) return;
  m_movie->Pause(wait);
  if (keepDocument) {
    MovieHook(1);
    return;
  }
  const int frame = m_movie->GetCurrentFrame();
  if (frame >= 0 && frame != m_view->GetCurrentImage()) m_view->ScrollToImage(frame);
}

void CCardioCmd::StopMovie(bool, bool hook) {
  if (!IsActive() || !m_movie) return;
  const bool playing = IsMoviePlaying(true);
  if (!playing && !IsMoviePaused(true)) return;
  // A running movie is paused, and the pause waited for, before the stop is requested without
  // waiting.
  if (playing) m_movie->Pause(true);
  m_movie->Stop(false);
  if (m_movie->IsWindowVisible()) {
    m_movie->ShowWindow(SW_HIDE);
    LowerShowCount();
  }
  // The synchronisation command gets back the flags it had before the movie played.
  if (m_syncCaptured) {
    if (m_view->FindCommand(kSyncCommand) == m_syncState.GetCommand()) m_syncState.Restore();
    m_syncState = CCmdState();
    m_syncCaptured = false;
  }
  SetSeriesSyncMode(m_savedSyncMode);
  if (m_view->IsSynchronised()) m_view->ApplySynchronisation();
  MovieHook(hook);
}

long CCardioCmd::RefreshMovieState() {
  if (!IsActive() || !m_movie) return -1;
  return m_movie->WaitState(true);
}

void CCardioCmd::RefreshSource() {
  if (m_movie && m_movie->IsReady()) m_movie->RefreshSource();
}

void CCardioCmd::SetSourceOption(std::uint8_t option) {
  m_sourceOption = option;
  if (m_movie) m_movie->SetSourceOption(option);
}

// State 2 is running, 1 paused and 0 stopped. With wait the settled state is used, without it the
// source's present one. With no movie all three queries answer false, so "not playing" does not
// mean "stopped".
bool CCardioCmd::IsMoviePlaying(bool wait) {
  if (!m_movie) return false;
  return (wait ? m_movie->WaitState(true) : m_movie->GetSourceState()) == 2;
}

bool CCardioCmd::IsMoviePaused(bool wait) {
  if (!m_movie) return false;
  return (wait ? m_movie->WaitState(true) : m_movie->GetSourceState()) == 1;
}

bool CCardioCmd::IsStopped(bool wait) {
  if (!m_movie) return false;
  return (wait ? m_movie->WaitState(true) : m_movie->GetSourceState()) == 0;
}

void CCardioCmd::SyncMovieWindow() {
  if (m_movie && m_movie->GetSafeHwnd()) m_movie->SendMessage(CMovieCtrl::MediaSyncMessage(), 0, 0);
}

void CCardioCmd::SetMovieRate(double fps) {
  // Kept even without a movie, so that CreateMovie can apply it to the next one.
  m_requestedRate = fps;
  if (m_movie) m_movie->SetRate(fps);
}

double CCardioCmd::GetSourceRate() {
  if (m_movie && m_movie->GetSourceState() == 2) return m_movie->GetSourceRate();
  return m_requestedRate;
}

double CCardioCmd::GetPlaybackRate() {
  if (m_movie && m_movie->GetSourceState() == 2) return m_movie->GetPlaybackRate();
  return m_requestedRate;
}

double CCardioCmd::GetActualRate() { return m_movie ? m_movie->GetDisplayedRate() : 0.0; }

// Restrictions apply in single-series mode only. There 32800 is refused outright, 33060 while the
// show count is above zero, and 32790 only while the movie runs, so it is allowed again when
// paused.
bool CCardioCmd::IsCommandAllowed(std::uint32_t id) {
  if (!IsSingleSeriesMode()) return true;
  const auto& map = RestrictionMap();
  const auto it = map.find(id);
  if (it == map.end()) return true;
  switch (it->second) {
    case kSingleSeries:
      return false;
    case kWhileShown:
      return m_showCount <= 0;
    case kWhilePlaying:
      return !(IsActive() && IsMoviePlaying(true));
    default:
      return true;
  }
}

// ---- showing

bool CCardioCmd::IsMovieReady() {
  // Before a control exists, the recorded wish stands in for the real attachment state.
  if (!m_movie) return m_shown;
  return m_movie->IsVideoAttached();
}

void CCardioCmd::Show() {
  if (IsMovieReady()) return;
  m_shown = true;
  if (!m_movie) return;
  // Read before AttachVideo so that the later test sees the earlier binding. A control bound
  // before is refitted ahead of attaching; a new one is synchronised and fitted afterwards.
  const bool wasBound = m_movie->IsBoundToOwnWindow();
  if (!m_movie->IsVideoAttached() && wasBound) Refit();
  if (!m_movie->AttachVideo()) return;
  if (!wasBound) {
    if (ui::Window* view = m_view->GetViewWindow()) view->SendMessage(CMovieCtrl::MediaSyncMessage(), 0, 0);
    m_movie->SendMessage(CMovieCtrl::MediaSyncMessage(), 0, 0);
    FitToView();
  }
  if (!m_movie->IsWindowVisible()) {
    m_movie->ShowWindow(SW_SHOW);
    RaiseShowCount();
  }
}

void CCardioCmd::Hide() {
  if (!IsMovieReady()) return;
  m_shown = false;
  if (!m_movie) return;
  // Read before hiding, so that the count is lowered only if the window was visible.
  const bool visible = m_movie->IsWindowVisible();
  if (visible) m_movie->ShowWindow(SW_HIDE);
  m_movie->DetachVideo();
  if (visible) LowerShowCount();
}

// ---- frames

int CCardioCmd::GetFrameCount() {
  if (m_movie) return m_movie->GetFrameCount();
  return m_view->GetImageCount();
}

int CCardioCmd::GetCurrentFrame() {
  if (m_movie && (IsMoviePlaying(true) || IsMoviePaused(true))) return m_movie->GetCurrentFrame();
  return m_view->GetCurrentImage();
}

void CCardioCmd::SetCurrentFrame(int index) {
  if (m_movie) {
    if (index >= GetFrameCount()) return;
    m_movie->Seek(index);
    // While the movie runs, or when its state cannot be read, only the movie seeks. Paused or
    // stopped, the document scrolls to the same frame too.
    const long state = m_movie->WaitState(true);
    if (state == 2 || state < 0) return;
  }
  GoToFrame(index);
}

void CCardioCmd::GoToFrame(int index) {
  if (index >= 0 && index < m_view->GetImageCount()) m_view->ScrollToImage(index);
}

// ---- refresh and destruction

void CCardioCmd::RefreshMovie() {
  if (!m_refreshPending && !m_repositionPending) return;
  if (!m_movie) {
    m_refreshPending = m_repositionPending = false;
    return;
  }
  // GetGraph gives a reference, which both ways out below release.
  CCardioGraph* graph = m_movie->GetGraph();
  CCardioGraphStateScope* scope = nullptr;
  const bool reposition = m_movie->IsReady() && m_repositionPending && graph;
  if (reposition) {
    // Records the play state and pauses a running graph; releasing the scope returns the graph to
    // that state.
    scope = new CCardioGraphStateScope(graph);
    m_movie->WaitState(true);
    m_movie->Pause(false);
    m_movie->Stop(true);
    m_movie->Disconnect();
  }
  m_movie->RefreshSourceDisplay();
  if (reposition) {
    // On failure the graph is dropped from the scope first, so releasing it does not try to play
    // an unconnected graph. Both request flags stay set, so a later call tries again.
    if (FAILED(m_movie->Connect())) {
      scope->DropGraph();
      scope->Release();
      graph->Release();
      StopAllCardioMovies();
      return;
    }
    PositionVideo();
    scope->Release();
    m_movie->Invalidate();
    m_movie->UpdateWindow();
  }
  if (graph) graph->Release();
  m_refreshPending = m_repositionPending = false;
}

void CCardioCmd::DestroyMovie() {
  if (!m_movie) return;
  CMovieCtrl* movie = m_movie;
  if (movie->IsReady()) {
    // Pausing and waiting fixes the frame, so the document scrolls to the picture last shown and
    // the still image takes over from there.
    if (movie->WaitState(true) == 2) movie->Pause(true);
    GoToFrame(movie->GetCurrentFrame());
  }
  if (movie->GetSafeHwnd() && movie->IsWindowVisible()) {
    LowerShowCount();
    movie->ModifyStyle(WS_VISIBLE, 0);
    if (ui::Window* view = m_view->GetViewWindow(); view && view->GetSafeHwnd()) {
      view->Invalidate();
      view->UpdateWindow();
    }
  }
  if (movie->IsReady()) movie->Stop(true);
  // Cleared before Close and DestroyWindow, so a call that comes back here during the teardown
  // finds no movie.
  m_movie = nullptr;
  movie->Close();
  if (movie->GetSafeHwnd()) movie->DestroyWindow();
  delete movie;
}

void CCardioCmd::FitToView() {
  if (m_fitting || !m_movie || !m_movie->GetSafeHwnd()) return;
  // Moving or repainting the window can lead back into this method; the flag turns such a nested
  // call away.
  Busy busy(m_fitting);
  ui::Window* view = m_view->GetViewWindow();
  if (!view) return;
  ui::Rect client;
  view->GetClientRect(&client);
  m_movie->MoveWindow(client, FALSE);
  PositionVideo();
  m_movie->Invalidate();
  m_movie->UpdateWindow();
}

// Centres the displayed size in the viewport. With a viewport 1000 x 800 at the origin and a
// displayed size of 600 x 600, dest is (200, 100, 800, 700). A displayed width of 1200 gives a
// left edge of -100, so it hangs over evenly on both sides. Empty images are refused because their
// size is a divisor.
void CCardioCmd::PositionVideo() {
  if (!m_movie) return;
  const ui::Rect viewport = m_view->GetFirstViewportRect();
  if (viewport.Width() < 2 || viewport.Height() < 2) return;
  ui::Rect shown;
  ui::Size image, displayed;
  if (!m_view->GetDisplayedImage(&shown, &image, &displayed) || image.cx <= 0 || image.cy <= 0) return;
  // The video frames are the images at their pixel size.
  const ui::Size frame = image;
  const ui::Rect source{shown.left * frame.cx / image.cx, shown.top * frame.cy / image.cy,
                        shown.right * frame.cx / image.cx, shown.bottom * frame.cy / image.cy};
  ui::Rect dest;
  dest.left = viewport.left + (viewport.Width() - displayed.cx) / 2;
  dest.top = viewport.top + (viewport.Height() - displayed.cy) / 2;
  dest.right = dest.left + displayed.cx;
  dest.bottom = dest.top + displayed.cy;
  m_movie->SetVideoRects(&source, &dest);
}

// ---- the global cine control's operations

void CCardioCmd::PrepareMovie() {
  // The flag limits the pane call to the first request; ShowStill is the counterpart and clears
  // it.
  if (!m_pageCineMode && m_view->HasPagePane()) m_view->SetPagePaneCineDisplay(true);
  m_pageCineMode = true;
}

void CCardioCmd::ShowStill() {
  if (m_pageCineMode && m_view->HasPagePane()) m_view->SetPagePaneCineDisplay(false);
  m_pageCineMode = false;
}

void CCardioCmd::SetForward(bool forward) {
  if (m_movie) m_movie->SetForward(forward);
}

bool CCardioCmd::IsForward() { return m_movie ? m_movie->IsForward() : true; }

void CCardioCmd::SetBounce(bool bounce) {
  if (m_movie) m_movie->SetBounce(bounce);
}

bool CCardioCmd::IsBounce() { return m_movie ? m_movie->IsBounce() : false; }

bool CCardioCmd::IsViewVisible() {
  ui::Window* view = m_view->GetViewWindow();
  return view && view->GetSafeHwnd() && view->IsWindowVisible();
}

void CCardioCmd::RepaintMovie(HDC dc) {
  if (m_movie) m_movie->Repaint(dc);
}

void CCardioCmd::RepaintView() {
  ui::Window* view = m_view->GetViewWindow();
  if (!view || !view->GetSafeHwnd()) return;
  view->Invalidate();
  view->UpdateWindow();
}

void StopAllCardioMovies() { GetGlobalCineCtrl().DoControl(CGlobalCineCtrl::kStop, true); }
