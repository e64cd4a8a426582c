/*
 * Hosts one cardio graph in a child window and lets the graph's renderer draw into it. The usual
 * order is CreateCtrl, Open, AttachVideo, then Run or Seek; m_ready and m_graph together gate
 * calls such as these, and Close resets both. WindowProc sends paints to OnPaint, meter ticks to
 * OnMeterTick and the graph's notifications to OnMediaEvent. Paints, media events and window moves
 * can lead on to FollowMonitor, which rebinds the renderer once the window is on another monitor.
 * The flags m_painting and m_following keep painting and following from running inside themselves.
 */
#include "viewer/cine/movie_ctrl.h"

#include <exception>

#include <cstdio>
#include <stdexcept>

#include "platform/base/debug.h"
#include "platform/ui/clock.h"
#include "platform/ui/gdi.h"
#include "platform/ui/monitors.h"
#include "platform/ui/window.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

UI_IMPLEMENT_DYNCREATE(CMovieCtrl, plat::ui::Window)

const wchar_t* const CMovieCtrl::kClassName = L"MFC_CMovieCtrl";

namespace {

// A second control finds the class registered and returns at once. A failed registration throws,
// and the constructor passes that on.
void RegisterMovieClass() {
  WNDCLASS existing;
  if (ui::GetClassInfo(nullptr, CMovieCtrl::kClassName, &existing)) return;
  WNDCLASS wc;
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &ui::DefWindowProc;
  wc.hCursor = ui::LoadCursor(nullptr, IDC_ARROW);
  // Windows takes a system colour index plus one in place of a brush handle; the plus one keeps
  // index 0 apart from a null brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_BTNFACE + 1));
  wc.lpszClassName = CMovieCtrl::kClassName;
  if (!ui::RegisterClass(&wc)) throw std::runtime_error("MFC_CMovieCtrl: the window class cannot be registered");
}

// Cut to 32 bits, so the value can wrap. OnMeterTick subtracts two of these as unsigned numbers,
// which stays right across one wrap.
std::uint32_t TickCount() { return static_cast<std::uint32_t>(ui::GetClock()->Now()); }

}  // namespace

UINT CMovieCtrl::MediaEventMessage() {
  static const UINT message = ui::RegisterWindowMessage(L"MFC_CMovieCtrl_MEDIA_EVENT_MESSAGE");
  return message;
}

UINT CMovieCtrl::MediaSyncMessage() {
  static const UINT message = ui::RegisterWindowMessage(L"MFC_CMovieCtrl_MEDIA_SYNC_MESSAGE");
  return message;
}

CMovieCtrl::CMovieCtrl() {
  RegisterMovieClass();
  MediaEventMessage();
  MediaSyncMessage();
}

// Close runs while the window still exists. DestroyWindow then brings WM_DESTROY, whose second
// Close finds m_graph null and has no graph left to release.
CMovieCtrl::~CMovieCtrl() {
  if (m_hWnd) KillTimer(kMeterTimer);
  Close();
  if (m_hWnd && ui::IsWindow(m_hWnd)) DestroyWindow();
}

bool CMovieCtrl::CreateCtrl(const ui::Rect& rect, DWORD style, ui::Window* parent, UINT id, CCardioCmd* owner) {
  // Stored before Create, so that a message sent during creation already finds the owner.
  m_owner = owner;
  if (parent && parent->GetSafeHwnd()) parent->ModifyStyle(0, WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  return Create(kClassName, L"", style, rect, parent, id) != FALSE;
}

HRESULT CMovieCtrl::OpenSeries(ICineFrameSeries* series, int, bool precache) {
  // A null series becomes a count of 0, which Open refuses with E_INVALIDARG.
  return Open(series, series ? series->GetImageCount() : 0, precache);
}

// Forgets the old source rectangle and takes the client area as the destination, so rectangles of
// the caller's own must be set after Open. The graph is made on the first valid call and reused
// until Close. m_ready turns true only once the graph has accepted the series.
HRESULT CMovieCtrl::Open(ICineFrameSeries* series, int count, bool precache) {
  m_source = ui::Rect{};
  if (m_hWnd) GetClientRect(&m_dest);
  if (count < 1) return E_INVALIDARG;
  if (!m_graph) m_graph = new CCardioGraph(L"CMovieCtrl Cardio Graph");
  HRESULT hr = m_graph->OpenSeries(series, count, precache);
  if (FAILED(hr)) return hr;
  m_graph->SetNotifyWindow(m_hWnd, static_cast<long>(MediaEventMessage()));
  m_ready = true;
  return S_OK;
}

void CMovieCtrl::Close(bool) {
  m_ready = false;
  if (m_hWnd && ui::IsWindow(m_hWnd)) KillTimer(kMeterTimer);
  if (m_graph) {
    // The member is cleared before the teardown, so a message handled while Destroy runs finds no
    // graph instead of a half-destroyed one.
    CCardioGraph* graph = m_graph;
    m_graph = nullptr;
    graph->Destroy();
    graph->Release();
  }
}

// Without a graph the result is 1 (S_FALSE), which SUCCEEDED accepts: nothing to connect is not an
// error.
HRESULT CMovieCtrl::Connect() { return m_graph ? m_graph->Connect() : 1; }

HRESULT CMovieCtrl::Disconnect() { return m_graph ? m_graph->DisconnectAll() : 1; }

// Binds the renderer to this window, then applies the stored rectangles by passing two nulls. If
// they are refused, the attachment is undone, so false does not leave a renderer bound. The
// monitor is noted as the reference for FollowMonitor, and a first attachment is painted at once.
bool CMovieCtrl::AttachVideo() {
  if (!m_ready || !m_graph) return false;
  const bool wasAttached = m_graph->IsAttached();
  if (FAILED(m_graph->AttachRenderer(m_hWnd))) return false;
  if (!SetVideoRects(nullptr, nullptr)) {
    DetachVideo();
    return false;
  }
  m_monitor = CurrentMonitor();
  if (!wasAttached) {
    Invalidate();
    UpdateWindow();
  }
  return true;
}

void CMovieCtrl::DetachVideo() {
  if (!m_ready || !m_graph) return;
  if (m_graph->IsAttached()) m_graph->DetachRenderer();
}

bool CMovieCtrl::IsMovieLoaded() {
  if (!m_graph) return false;
  ui::Hwnd window = nullptr;
  return SUCCEEDED(m_graph->GetRendererWindow(&window)) && window != nullptr;
}

bool CMovieCtrl::IsBoundToOwnWindow() {
  if (!m_graph) return false;
  ui::Hwnd window = nullptr;
  return SUCCEEDED(m_graph->GetRendererWindow(&window)) && window == m_hWnd && window != nullptr;
}

// A null argument means "use the stored one". The rectangles are kept even without a graph or
// renderer, and the answer is then true, because AttachVideo applies them later. A stored
// rectangle that is empty goes to the graph as null, while one passed in this call is handed on
// even if empty.
bool CMovieCtrl::SetVideoRects(const ui::Rect* source, const ui::Rect* dest) {
  if (source) m_source = *source;
  if (dest) m_dest = *dest;
  if (!m_graph) return true;
  bool has = false;
  if (FAILED(m_graph->HasRenderer(&has)) || !has) return true;
  const ui::Rect* src = (source || !m_source.IsEmpty()) ? &m_source : nullptr;
  const ui::Rect* dst = (dest || !m_dest.IsEmpty()) ? &m_dest : nullptr;
  return SUCCEEDED(m_graph->SetVideoPosition(src, dst));
}

// The meter timer is stopped for the seek and set again on both ways out, the exception included.
// Setting it restarts the full 500 ms period, or starts the timer if it was not running.
bool CMovieCtrl::Seek(int frame) {
  if (!m_ready || !m_graph || frame < 0) return false;
  KillTimer(kMeterTimer);
  HRESULT hr = E_FAIL;
  try {
    hr = m_graph->SeekTo(frame);
  } catch (...) {
    SetTimer(kMeterTimer, kMeterPeriod);
    throw;
  }
  SetTimer(kMeterTimer, kMeterPeriod);
  return SUCCEEDED(hr);
}

int CMovieCtrl::GetCurrentFrame() { return m_ready && m_graph ? m_graph->GetPosition() : -1; }

// Returns -1 when nothing is open, and 0 when the graph reports a negative duration.
int CMovieCtrl::GetFrameCount() {
  if (!m_ready || !m_graph) return -1;
  const int duration = m_graph->GetDuration();
  return duration < 0 ? 0 : duration;
}

double CMovieCtrl::GetPlaybackRate() { return m_ready && m_graph ? m_graph->GetRate() : 0.0; }

double CMovieCtrl::GetSourceRate() { return m_ready && m_graph ? m_graph->GetSourceRate() : 0.0; }

HRESULT CMovieCtrl::SetRate(double fps) { return m_ready && m_graph ? m_graph->SetRate(fps) : E_FAIL; }

bool CMovieCtrl::Pause(bool wait) { return m_graph && SUCCEEDED(m_graph->Pause(wait)); }

bool CMovieCtrl::Run(bool wait) { return m_ready && m_graph && SUCCEEDED(m_graph->Run(wait)); }

// Like Pause, this needs only the graph and not m_ready, unlike Run.
bool CMovieCtrl::Stop(bool wait) { return m_graph && SUCCEEDED(m_graph->Stop(wait)); }

long CMovieCtrl::WaitState(bool wait) {
  if (!m_ready || !m_graph) return 0;
  return m_graph->WaitForState(wait);
}

// With no open movie, or when the query fails, the result is 0, the same value as State_Stopped,
// so the tests for State_Paused fail as they should.
long CMovieCtrl::GetSourceState() {
  if (!m_ready || !m_graph) return 0;
  std::int32_t state = 0;
  return SUCCEEDED(m_graph->GetSourceState(&state)) ? state : 0;
}

HRESULT CMovieCtrl::SetSourceOption(std::uint8_t option) {
  return m_ready && m_graph ? m_graph->SetSourceOption(option) : E_FAIL;
}

HRESULT CMovieCtrl::RefreshSource() { return m_ready && m_graph ? m_graph->RefreshSource() : E_FAIL; }

HRESULT CMovieCtrl::RefreshSourceDisplay() {
  return m_ready && m_graph ? m_graph->RefreshSourceDisplay() : E_FAIL;
}

HRESULT CMovieCtrl::SetForward(bool forward) { return m_ready && m_graph ? m_graph->SetForward(forward) : E_FAIL; }

bool CMovieCtrl::IsForward() {
  std::int32_t value = 0;
  return m_ready && m_graph && SUCCEEDED(m_graph->GetForward(&value)) && value != 0;
}

HRESULT CMovieCtrl::SetBounce(bool bounce) { return m_ready && m_graph ? m_graph->SetBounce(bounce) : E_FAIL; }

bool CMovieCtrl::IsBounce() {
  std::int32_t value = 0;
  return m_ready && m_graph && SUCCEEDED(m_graph->GetBounce(&value)) && value != 0;
}

// The caller must release the returned graph; the added reference keeps it alive even if Close
// runs in between.
CCardioGraph* CMovieCtrl::GetGraph() {
  if (m_graph) m_graph->AddRef();
  return m_graph;
}

bool CMovieCtrl::PrecacheAll() {
  if (!m_ready || !m_graph) return false;
  return SUCCEEDED(m_graph->PrecacheAll());
}

// Averages the two latest samples. A slot starts at -1 and is skipped until filled: {30, -1} gives
// 30, {30, 20} gives 25, and two unused slots give 0.
double CMovieCtrl::GetDisplayedRate() const {
  double sum = 0.0;
  int n = 0;
  for (double r : m_rates)
    if (r >= 0.0) {
      sum += r;
      ++n;
    }
  return n ? sum / n : 0.0;
}

void CMovieCtrl::Repaint(HDC dc) {
  if (!m_graph) return;
  ui::Rect source, dest;
  if (FAILED(m_graph->GetVideoPosition(&source, &dest))) return;
  InvalidateRect(&dest, FALSE);
  m_graph->RepaintVideo(m_hWnd, dc);
}

void* CMovieCtrl::CurrentMonitor() const {
  return m_hWnd ? reinterpret_cast<void*>(ui::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST)) : nullptr;
}

void CMovieCtrl::OnPaint() {
  if (!IsWindowVisible() || m_painting) {
    // An empty BeginPaint/EndPaint pair validates the window; without it Windows would keep
    // sending WM_PAINT.
    PAINTSTRUCT ps;
    ui::BeginPaint(m_hWnd, &ps);
    ui::EndPaint(m_hWnd, &ps);
    return;
  }
  Busy busy(m_painting);
  // Done before BeginPaint because a follow invalidates the window, and this same paint then
  // covers that area.
  if (m_graph && m_graph->IsAttached() && GetSourceState() == State_Paused) FollowMonitor();
  PAINTSTRUCT ps;
  HDC dc = ui::BeginPaint(m_hWnd, &ps);
  ui::Rect client;
  GetClientRect(&client);
  ui::Rect source, dest;
  if (m_graph && SUCCEEDED(m_graph->GetVideoPosition(&source, &dest)) && !dest.IsEmpty()) {
    m_graph->RepaintVideo(m_hWnd, dc);
    // Takes the video out of the clip region, so the background fill below colours only the border
    // around it and does not wipe the picture.
    ui::ExcludeClipRect(dc, dest.left, dest.top, dest.right, dest.bottom);
  }
  HBRUSH brush = ui::CreateSolidBrush(m_background);
  ui::FillRect(dc, &client, brush);
  ui::DeleteObject(brush);
  ui::EndPaint(m_hWnd, &ps);
}

// The first tick only stores a baseline. Later ones turn growth since the baseline into a rate: 15
// frames in 500 ms give 15 / 0.5 = 30. The two slots are filled in turn.
void CMovieCtrl::OnMeterTick() {
  if (!m_ready || !m_graph) {
    m_hasSample = false;
    return;
  }
  int drawn = 0;
  if (FAILED(m_graph->GetFramesDrawn(&drawn))) drawn = 0;
  const std::uint32_t now = TickCount();
  const auto frames = static_cast<std::uint32_t>(drawn);
  if (!m_hasSample) {
    m_hasSample = true;
    m_sampleTick = now;
    m_sampleFrames = frames;
    return;
  }
  // Without new frames the baseline stays, so the next growth is spread over the whole time since
  // then: 15 frames after 1000 ms count as 15 a second, not 30.
  if (frames <= m_sampleFrames) return;
  const std::uint32_t elapsed = now - m_sampleTick;
  if (elapsed == 0) return;
  m_rates[m_slot] = (frames - m_sampleFrames) / (elapsed / 1000.0);
  m_slot = (m_slot + 1) % 2;
  m_sampleTick = now;
  m_sampleFrames = frames;
}

void CMovieCtrl::OnMediaEvent() {
  if (!m_graph) return;
  try {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // E_ABORT means that no event was waiting, so there are no parameters to free.
    if (m_graph->GetEvent(&code, &p1, &p2, 0) == E_ABORT) return;
    // A display change that arrives inside a running follow rebuilds the renderer directly, since
    // FollowMonitor would return at once while m_following is set.
    if (code == EC_DISPLAY_CHANGED && m_following) {
      m_graph->RebuildRenderer();
      m_monitor = CurrentMonitor();
    } else if (code == EC_DISPLAY_CHANGED || code == 83 /* render device set */) {
      FollowMonitor();
    }
    m_graph->FreeEventParams(code, p1, p2);
  } catch (const std::exception& e) {
    plat::DebugOutput(std::string("CMovieCtrl: media event: ") + e.what() + "\n");
  }
}

void CMovieCtrl::FollowMonitor() {
  if (!m_ready || !m_graph || m_following || !m_graph->IsAttached()) return;
  void* monitor = CurrentMonitor();
  if (!monitor || monitor == m_monitor) return;
  try {
    Busy busy(m_following);
    // Recorded before the graph is told, so a nested call compares against the new monitor and
    // stops.
    m_monitor = monitor;
    m_graph->NotifyDisplayChanged();
    // The display-change event reaches this window posted, after the follow; the renderer is
    // bound to the new monitor here.
    m_graph->SelectRendererMonitor(monitor);
    Invalidate();
  } catch (const std::exception& e) {
    plat::DebugOutput(std::string("CMovieCtrl: follow monitor: ") + e.what() + "\n");
  }
}

LRESULT CMovieCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Mouse messages go to the parent and end here, ahead of every other handler; a window without a
  // parent handles them itself.
  if (m_forwardMouse && message >= WM_MOUSEMOVE && message <= WM_MOUSEHWHEEL) {
    if (ui::Hwnd parent = ui::GetParent(m_hWnd)) return ui::SendMessage(parent, message, wParam, lParam);
  }
  if (message == MediaEventMessage()) {
    OnMediaEvent();
    return 0;
  }
  switch (message) {
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_TIMER:
      if (wParam == kMeterTimer) {
        OnMeterTick();
        return 0;
      }
      break;
    case WM_WINDOWPOSCHANGED: {
      // The base class goes first, so that the monitor is looked up after the move has been
      // processed. Only a paused movie is followed here.
      const LRESULT r = Window::WindowProc(message, wParam, lParam);
      if (m_ready && m_graph && GetSourceState() == State_Paused && m_graph->IsAttached()) FollowMonitor();
      return r;
    }
    case WM_DESTROY:
      // The graph is released while the window it draws into still exists.
      Close();
      break;
    default:
      break;
  }
  return Window::WindowProc(message, wParam, lParam);
}
