/*
 * Plays one series in a top-most pop-up that runs on a thread of its own. PostSeries and
 * CancelPopupMovie only set flags and post a message; the work happens in OnSetSeries, which opens
 * the movie, places it over the anchor rectangle, pre-caches, runs and then shows the window. It
 * checks m_abort between these steps, so a newer request can cut it short. SetAnchorRect has to
 * come before the post, because an empty anchor prevents playing. CPopupMovieThread creates and
 * destroys the frame, with COM started around the frame's window.
 */
#include "viewer/cine/popup_movie.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/base/debug.h"
#include "platform/com/activation.h"
#include "platform/sync/thread.h"
#include "platform/ui/window.h"
#include "viewer/cine/movie_ctrl.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

namespace {

// Guards g_frame and also keeps the frame alive during CancelPopupMovie: the destructor needs this
// lock before it can go on. CancelPopupMovie takes m_anchorLock while holding it, so the two must
// not be taken in the reverse order.
std::mutex g_frameLock;
CZorPopupMovieFrame* g_frame = nullptr;

}  // namespace

UINT CZorPopupMovieFrame::SetSeriesMessage() {
  static const UINT message = ui::RegisterWindowMessage(L"Zor::CZorPopupMovieFrame::msg_set_seq");
  return message;
}

CZorPopupMovieFrame::CZorPopupMovieFrame() : m_movie(new CMovieCtrl) {
  SetSeriesMessage();
  std::lock_guard<std::mutex> hold(g_frameLock);
  g_frame = this;
}

CZorPopupMovieFrame::~CZorPopupMovieFrame() {
  {
    std::lock_guard<std::mutex> hold(g_frameLock);
    // After a restart a late old frame may be destroyed when a new one is already current; the
    // test keeps it from clearing the new pointer.
    if (g_frame == this) g_frame = nullptr;
  }
  delete m_movie;
  m_movie = nullptr;
}

CZorPopupMovieFrame* CZorPopupMovieFrame::Current() {
  std::lock_guard<std::mutex> hold(g_frameLock);
  return g_frame;
}

bool CZorPopupMovieFrame::CreateFrame() {
  const wchar_t* cls = ui::RegisterWndClass(CS_DBLCLKS, ui::LoadCursor(nullptr, IDC_ARROW));
  if (!CreateEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, cls, L"Popup Movie", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr))
    return false;
  // WS_CAPTION contains WS_BORDER and WS_DLGFRAME, so the title bar goes and the dialog frame
  // stays. The window has no size until OnSetSeries moves it to the anchor.
  ModifyStyle(WS_CAPTION, WS_DLGFRAME);
  ui::Rect client;
  GetClientRect(&client);
  return m_movie->CreateCtrl(client, WS_CHILD | WS_VISIBLE, this, kMovieId, nullptr);
}

bool CZorPopupMovieFrame::IsPlayableSeries(IPopupMovieSeries* series) {
  // A single image has no motion to play, so two are the minimum.
  if (!series || series->GetImageCount() < 2) return false;
  return series->AllImagesLoadedAlike();
}

void CZorPopupMovieFrame::SetAnchorRect(const ui::Rect& rect) {
  std::lock_guard<std::mutex> hold(m_anchorLock);
  m_anchor = rect;
}

// The message carries the bare pointer, so the series must stay alive until it is handled. The
// flag is raised only during a handling, which then gives up at its next check and leaves the
// thread free for this message.
void CZorPopupMovieFrame::PostSeries(IPopupMovieSeries* series) {
  if (m_handling) m_abort = true;
  PostMessage(SetSeriesMessage(), 0, reinterpret_cast<LPARAM>(series));
}

void CZorPopupMovieFrame::CancelPopupMovie(IPopupMovieSeries* series) {
  std::lock_guard<std::mutex> hold(g_frameLock);
  CZorPopupMovieFrame* frame = g_frame;
  // Only the series now playing or being prepared can be cancelled; a request for another one
  // changes nothing.
  if (!frame || !series || frame->m_current.load() != series) return;
  frame->m_abort = true;
  frame->SetAnchorRect(ui::Rect{});
  frame->PostMessage(SetSeriesMessage(), 0, 0);
}

void CZorPopupMovieFrame::HidePopupMovie() {
  if (m_hWnd && IsWindowVisible()) {
    // Hidden before the video is detached, so the user does not see the pop-up without its
    // picture. The main window is redrawn where the pop-up had covered it.
    ShowWindow(SW_HIDE);
    if (ui::Window* main = ui::GetMainWnd(); main && main->GetSafeHwnd())
      main->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN);
  }
  if (m_movie && m_movie->IsReady() && m_movie->IsVideoAttached()) m_movie->DetachVideo();
}

void CZorPopupMovieFrame::OnSetSeries(IPopupMovieSeries* series) {
  std::lock_guard<std::recursive_mutex> hold(m_handlingLock);
  // Reached when a message is dispatched inside a running handling on this same thread, which is
  // why the mutex is recursive. The series is posted again and gets its turn after the outer call
  // has given up.
  if (m_handling) {
    MSG pending;
    while (ui::PeekMessage(&pending, m_hWnd, SetSeriesMessage(), SetSeriesMessage(), PM_REMOVE)) {
    }
    m_abort = true;
    PostMessage(SetSeriesMessage(), 0, reinterpret_cast<LPARAM>(series));
    return;
  }
  m_handling = true;
  m_abort = false;
  // Clears m_handling on every way out, the early returns included.
  struct SEnd {
    std::atomic<bool>& flag;
    ~SEnd() { flag = false; }
  } end{m_handling};
  if (series == m_current.load()) {
    m_current = nullptr;
    return;
  }
  m_current = series;
  ui::Rect anchor;
  {
    std::lock_guard<std::mutex> lock(m_anchorLock);
    anchor = m_anchor;
  }
  if (IsPlayableSeries(series) && !Aborted() && !anchor.IsEmpty() && m_movie) {
    if (m_movie->IsVideoAttached()) m_movie->DetachVideo();
    const int count = series->GetImageCount();
    const bool opened = SUCCEEDED(m_movie->Open(series, count, true));
    if (opened && !Aborted()) {
      // Moving the frame sends WM_SIZE, which resizes the movie child, so the client rectangle
      // read below already has the new size. The rectangles are set after Open, which resets them,
      // and before AttachVideo, which applies them.
      MoveWindow(anchor, TRUE);
      const ui::Size size = series->GetFirstImageSize();
      const ui::Rect source{0, 0, size.cx, size.cy};
      ui::Rect dest;
      m_movie->GetClientRect(&dest);
      m_movie->SetVideoRects(&source, &dest);
      m_movie->AttachVideo();
    }
    if (!Aborted()) {
      const int priority = plat::CurrentThreadPriority();
      // Pre-caching runs at idle priority to leave the processor to other threads, and the old
      // priority is back before playback starts. The abort flag is read before each pass, so a
      // cancel waits for one pass at most.
      plat::SetCurrentThreadPriority(plat::kPriorityIdle);
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < count && !Aborted(); ++i) m_movie->PrecacheAll();
      plat::SetCurrentThreadPriority(priority);
      char text[64];
      std::snprintf(text, sizeof text, "Pre-cacheing frames took %d ms\n",
                    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()));
      plat::DebugOutput(text);
    }
    if (!Aborted()) m_movie->Run(true);
    if (opened && !Aborted()) {
      // Shows the window without activating it, so the keyboard focus stays where it was.
      ShowWindow(SW_SHOWNA);
      if (CCardioGraph* graph = m_movie->GetGraph()) {
        for (IPopupMovieSeries* other : series->GetStudySeries()) {
          // Each other series is handed over once in the life of this frame, since m_precached is
          // not emptied.
          if (other == series || m_precached.count(other) || !IsPlayableSeries(other)) continue;
          graph->PrecacheSeries(other, other->GetImageCount(), true);
          m_precached.insert(other);
        }
        graph->Release();
      }
      ++m_played;
      return;
    }
  }
  // Null, unplayable, failed and aborted requests all end here and hide the window; only the
  // aborted ones are counted.
  if (Aborted()) ++m_aborted;
  HidePopupMovie();
  m_current = nullptr;
  m_abort = false;
}

LRESULT CZorPopupMovieFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == SetSeriesMessage()) {
    OnSetSeries(reinterpret_cast<IPopupMovieSeries*>(lParam));
    return 0;
  }
  if (message == WM_SIZE && m_movie && m_movie->GetSafeHwnd()) {
    ui::Rect client;
    GetClientRect(&client);
    m_movie->MoveWindow(client, TRUE);
  }
  return Window::WindowProc(message, wParam, lParam);
}

// ---- the thread

CPopupMovieThread::~CPopupMovieThread() {
  // The pointer is taken out first, so GetFrame returns null while the frame is being deleted.
  if (m_ownsFrame) delete m_frame.exchange(nullptr);
}

bool CPopupMovieThread::InitInstance() {
  CoInitialize(nullptr);  // the movie graph's objects live on this thread
  m_comStarted = true;
  auto* frame = new CZorPopupMovieFrame;
  if (!frame->CreateFrame()) {
    delete frame;
    return false;
  }
  m_frame = frame;
  m_pMainWnd = frame;
  return true;
}

int CPopupMovieThread::ExitInstance() {
  // Windows lets only the creating thread destroy a window, so it happens here. It also has to
  // precede CoUninitialize, because the movie closes its graph on WM_DESTROY.
  if (CZorPopupMovieFrame* frame = m_frame.load(); frame && frame->GetSafeHwnd() && ui::IsWindow(frame->GetSafeHwnd()))
    frame->DestroyWindow();
  if (m_comStarted) CoUninitialize();
  m_comStarted = false;
  return Thread::ExitInstance();
}

// Blocks the caller for up to 5 s. The old object is deleted only after its thread has ended,
// since a live thread still uses it. Null as the argument just starts a thread; a null result
// means that the start failed.
CPopupMovieThread* RestartPopupMovieThread(CPopupMovieThread* running) {
  if (running) {
    running->Quit(0);
    const bool ended = running->Join(5000) == WAIT_OBJECT_0;
    if (ended)
      delete running;
    else
      plat::DebugOutput("RestartPopupMovieThread: the pop-up thread did not end within 5 s; left to end by itself\n");
  }
  auto* thread = new CPopupMovieThread;
  if (!thread->CreateThread()) {
    delete thread;
    return nullptr;
  }
  return thread;
}
