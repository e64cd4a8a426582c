/*
 * Builds a small DirectShow-style filter graph in which frames are pulled rather than pushed. A
 * renderer asks for a frame by number through its input pin, and the request travels upstream,
 * through a colour converter if there is one, to the filter that supplies the pixels. The graph
 * manager holds the filters, the run state and the position, and its player thread decides which
 * frame is drawn when. Pins share their filter's reference count, and connected pins hold each
 * other, so connections must be undone before filters can go away. Clients create the three
 * classes through the registration at the end.
 */
#include "platform/media/graph/movie_graph.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/com/activation.h"
#include "platform/ui/gdi.h"
#include "platform/ui/monitors.h"
#include "platform/ui/window.h"

namespace ui = plat::ui;

namespace {

// The constants below are filled by this during static initialisation, not at compile time.
GUID G(const char* text) {
  GUID g;
  plat::Guid::Parse(std::string_view(text), g);
  return g;
}

}  // namespace

const CLSID CLSID_FilterGraph = G("{E436EBB3-524F-11CE-9F53-0020AF0BA770}");
const CLSID CLSID_VideoMixingRenderer = G("{B87BEB7B-8D29-423F-AE4D-6582C10175AC}");
const CLSID CLSID_Colour = G("{1643E180-90F5-11CE-97D5-00AA0055595A}");
const GUID TIME_FORMAT_FRAME = G("{7B785570-8C82-11CF-BC0C-00AA00AC74F6}");
const GUID TIME_FORMAT_MEDIA_TIME = G("{7B785574-8C82-11CF-BC0C-00AA00AC74F6}");
const IID IID_IBaseFilter = G("{56A86895-0AD4-11CE-B03A-0020AF0BA770}");
const IID IID_IPin = G("{56A86891-0AD4-11CE-B03A-0020AF0BA770}");
const IID IID_IEnumPins = G("{56A86892-0AD4-11CE-B03A-0020AF0BA770}");
const IID IID_IFilterGraph = G("{56A8689F-0AD4-11CE-B03A-0020AF0BA770}");
const IID IID_IGraphBuilder = G("{56A868A9-0AD4-11CE-B03A-0020AF0BA770}");
const IID IID_IMediaControl = G("{56A868B1-0AD4-11CE-B03A-0020AF0BA770}");
const IID IID_IMediaSeeking = G("{36B73880-C2C8-11CF-8B46-00805F6CEF60}");
const IID IID_IMediaEvent = G("{56A868B6-0AD4-11CE-B03A-0020AF0BA770}");
const IID IID_IMediaEventEx = G("{56A868C0-0AD4-11CE-B03A-0020AF0BA770}");
const IID IID_IMediaEventSink = G("{56A868A2-0AD4-11CE-B03A-0020AF0BA770}");
const IID IID_IVMRWindowlessControl = G("{0EB1088C-4DCD-46F0-878F-39DAE86A51B7}");
const IID IID_IVMRFilterConfig = G("{9E5530C5-7034-48B4-BB46-0B8A6EFC8E36}");
const IID IID_IVMRMonitorConfig = G("{9CF0B1B6-FBAA-4B7F-88CF-CF1F130A0DCE}");
const IID IID_IQualProp = G("{1BD0ECB0-F8E2-11CE-AAC6-0020AF0B99A3}");
// Our own.
const IID IID_IMovieFrameSource = G("{5A0E2C61-7B3D-4C1E-9A57-3F2B8D6E4C10}");

namespace plat::media {

namespace {

class CPin;

// The upstream frame source of an input pin (its peer's IMovieFrameSource), with a reference.
IMovieFrameSource* UpstreamSource(IPin* input) {
  IPin* peer = nullptr;
  if (!input || input->ConnectedTo(&peer) != S_OK || !peer) return nullptr;
  void* out = nullptr;
  peer->QueryInterface(IID_IMovieFrameSource, &out);
  // Drops the reference taken by ConnectedTo. The result carries its own from QueryInterface,
  // which the caller must release; it is null when the peer supplies no frames.
  peer->Release();
  return static_cast<IMovieFrameSource*>(out);
}

// A pin belongs to its filter and has no count of its own: AddRef and Release go to the filter, so
// holding a pin keeps the whole filter alive. A connection therefore makes two filters hold each
// other until both sides disconnect.
class CPin : public IPin {
 public:
  CPin(IBaseFilter* filter, PIN_DIRECTION direction, IMovieFrameSource* source)
      : m_filter(filter), m_direction(direction), m_source(source) {}
  ~CPin() {
    if (m_peer) m_peer->Release();
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IPin)
      *out = static_cast<IPin*>(this);
    else if (iid == IID_IMovieFrameSource && m_source)
      return m_source->QueryInterface(iid, out);
    else
      return E_NOINTERFACE;
    // Counts the pin's own interfaces only. A request for the frame source has already returned
    // above, with the reference its own QueryInterface took.
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return m_filter->AddRef(); }
  ULONG Release() override { return m_filter->Release(); }
  // The output pin drives a connection: it offers itself to the input pin and records the peer
  // only once that has accepted, so a refusal leaves this side unconnected. The locks are taken
  // output first, then input; ReceiveConnection does not lock the connector.
  HRESULT Connect(IPin* receivePin, const void*) override {
    if (!receivePin) return E_POINTER;
    if (m_direction != PINDIR_OUTPUT) return E_UNEXPECTED;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_peer) return VFW_E_ALREADY_CONNECTED;
    const HRESULT hr = receivePin->ReceiveConnection(this, nullptr);
    if (FAILED(hr)) return hr;
    receivePin->AddRef();
    m_peer = receivePin;
    return S_OK;
  }
  HRESULT ReceiveConnection(IPin* connector, const void*) override {
    if (!connector) return E_POINTER;
    if (m_direction != PINDIR_INPUT) return E_UNEXPECTED;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_peer) return VFW_E_ALREADY_CONNECTED;
    connector->AddRef();
    m_peer = connector;
    return S_OK;
  }
  // Clears this side only. The peer keeps its pointer and reference until it is disconnected too,
  // which DisconnectPins does for both ends.
  HRESULT Disconnect() override {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_peer) return S_FALSE;
    m_peer->Release();
    m_peer = nullptr;
    return S_OK;
  }
  HRESULT ConnectedTo(IPin** pin) override {
    if (!pin) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    *pin = m_peer;
    if (!m_peer) return VFW_E_NOT_CONNECTED;
    // The reference is added under the lock, so a Disconnect on another thread cannot drop the
    // peer between reading and counting it.
    m_peer->AddRef();
    return S_OK;
  }
  HRESULT QueryDirection(PIN_DIRECTION* direction) override {
    if (!direction) return E_POINTER;
    *direction = m_direction;
    return S_OK;
  }
  HRESULT QueryFilter(IBaseFilter** filter) override {
    if (!filter) return E_POINTER;
    *filter = m_filter;
    m_filter->AddRef();
    return S_OK;
  }

 private:
  // Not counted: the filter owns the pin, and a counted pointer back would keep the filter alive
  // forever.
  IBaseFilter* m_filter;
  PIN_DIRECTION m_direction;
  // Null for a pin that supplies no frames. Otherwise it is the owning filter's own interface, so
  // it is not counted either.
  IMovieFrameSource* m_source;
  std::mutex m_lock;
  IPin* m_peer = nullptr;
};

// Walks a list of pins fixed at creation, holding a reference on each until the enumerator itself
// is released. Pins added to the filter later do not appear.
class CEnumPins final : public IEnumPins {
 public:
  explicit CEnumPins(std::vector<IPin*> pins) : m_pins(std::move(pins)) {
    for (IPin* p : m_pins) p->AddRef();
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_IEnumPins) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) {
      for (IPin* p : m_pins) p->Release();
      delete this;
    }
    return left;
  }
  // Hands out up to `count` pins, each with a reference for the caller. Asking for 3 when one is
  // left stores one pin, sets fetched to 1 and returns S_FALSE.
  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
    if (!pins) return E_POINTER;
    ULONG n = 0;
    while (n < count && m_next < m_pins.size()) {
      pins[n] = m_pins[m_next++];
      pins[n]->AddRef();
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    m_next = std::min(m_pins.size(), m_next + count);
    // Landing exactly on the end already counts as S_FALSE.
    return m_next < m_pins.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_next = 0;
    return S_OK;
  }

 private:
  ~CEnumPins() = default;
  std::vector<IPin*> m_pins;
  std::size_t m_next = 0;
  std::atomic<ULONG> m_refs{1};
};

}  // namespace

// ---- the filter base

struct CMovieFilter::SState {
  // Starts at 1 for the creator, who must release that reference after handing the object on.
  std::atomic<ULONG> refs{1};
  // Each pin is allocated separately, so pointers to pins stay valid when the vector grows.
  std::vector<std::unique_ptr<CPin>> pins;
  std::atomic<int> state{State_Stopped};
  // Kept without a reference, because the graph holds its filters and a counted pointer back would
  // form a cycle. The graph clears it through JoinFilterGraph when the filter leaves.
  std::atomic<IFilterGraph*> graph{nullptr};
  std::wstring name;
};

CMovieFilter::CMovieFilter() : m_state(std::make_unique<SState>()) {}
CMovieFilter::~CMovieFilter() = default;

HRESULT CMovieFilter::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid != IID_IUnknown && iid != IID_IBaseFilter) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = static_cast<IBaseFilter*>(this);
  AddRef();
  return S_OK;
}

ULONG CMovieFilter::AddRef() { return ++m_state->refs; }

ULONG CMovieFilter::Release() {
  const ULONG left = --m_state->refs;
  if (left == 0) delete this;
  return left;
}

HRESULT CMovieFilter::EnumPins(IEnumPins** out) {
  if (!out) return E_POINTER;
  std::vector<IPin*> pins;
  for (auto& p : m_state->pins) pins.push_back(p.get());
  *out = new CEnumPins(std::move(pins));
  return S_OK;
}

HRESULT CMovieFilter::Stop() {
  m_state->state = State_Stopped;
  return S_OK;
}
HRESULT CMovieFilter::Pause() {
  m_state->state = State_Paused;
  return S_OK;
}
HRESULT CMovieFilter::Run(REFERENCE_TIME) {
  m_state->state = State_Running;
  return S_OK;
}
HRESULT CMovieFilter::GetState(DWORD, FILTER_STATE* state) {
  // The timeout goes unused, since a filter's state changes at once and there is nothing to wait
  // for.
  if (!state) return E_POINTER;
  *state = static_cast<FILTER_STATE>(m_state->state.load());
  return S_OK;
}
// Also the way out of a graph: a null graph and name clear both fields.
HRESULT CMovieFilter::JoinFilterGraph(IFilterGraph* graph, const wchar_t* name) {
  m_state->graph = graph;
  m_state->name = name ? name : L"";
  return S_OK;
}

// The filter keeps ownership of the returned pin and no reference is added for the caller. The
// source is what the pin answers with when a downstream filter asks it for frames.
IPin* CMovieFilter::AddPin(PIN_DIRECTION direction, IMovieFrameSource* source) {
  m_state->pins.push_back(std::make_unique<CPin>(this, direction, source));
  return m_state->pins.back().get();
}

FILTER_STATE CMovieFilter::GetFilterState() const {
  return static_cast<FILTER_STATE>(m_state->state.load());
}
IFilterGraph* CMovieFilter::GetGraph() const { return m_state->graph; }

namespace {

// ---- the colour converter: frames pass through from its input to its output

class CColourConverter : public CMovieFilter, public IMovieFrameSource {
 public:
  CColourConverter() {
    m_input = AddPin(PINDIR_INPUT);
    // Only the output pin offers this object as a frame source; a renderer connected to it arrives
    // here and is passed on to the input pin's peer.
    AddPin(PINDIR_OUTPUT, this);
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // A null `out` falls through to the base class, which answers E_POINTER.
    if (out && iid == IID_IMovieFrameSource) {
      *out = static_cast<IMovieFrameSource*>(this);
      AddRef();
      return S_OK;
    }
    return CMovieFilter::QueryInterface(iid, out);
  }
  // Both base interfaces declare AddRef and Release; these overrides lead them to the filter's
  // single count.
  ULONG AddRef() override { return CMovieFilter::AddRef(); }
  ULONG Release() override { return CMovieFilter::Release(); }
  HRESULT GetFrameCount(LONGLONG* count) override {
    return Forward([&](IMovieFrameSource* s) { return s->GetFrameCount(count); });
  }
  HRESULT GetFrameRate(double* rate) override {
    return Forward([&](IMovieFrameSource* s) { return s->GetFrameRate(rate); });
  }
  HRESULT GetFrame(LONGLONG index, SMovieFrame* frame) override {
    return Forward([&](IMovieFrameSource* s) { return s->GetFrame(index, frame); });
  }

 private:
  // Looks the upstream source up again for each call, so a changed connection takes effect with
  // the next request. The reference is held just for the length of the call.
  template <typename Fn>
  HRESULT Forward(Fn&& fn) {
    IMovieFrameSource* upstream = UpstreamSource(m_input);
    if (!upstream) return VFW_E_NOT_CONNECTED;
    const HRESULT hr = fn(upstream);
    upstream->Release();
    return hr;
  }
  IPin* m_input;
};

// ---- the windowless renderer

class CVideoRenderer : public CMovieFilter,
                       public IVMRFilterConfig,
                       public IVMRWindowlessControl,
                       public IVMRMonitorConfig,
                       public IQualProp {
 public:
  CVideoRenderer() { m_input = AddPin(PINDIR_INPUT); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    void* p = nullptr;
    // The interfaces are separate base subobjects at different addresses, so each needs its own
    // cast before it becomes a void pointer. IUnknown and IBaseFilter are left to the base class.
    if (iid == IID_IVMRFilterConfig) p = static_cast<IVMRFilterConfig*>(this);
    else if (iid == IID_IVMRWindowlessControl) p = static_cast<IVMRWindowlessControl*>(this);
    else if (iid == IID_IVMRMonitorConfig) p = static_cast<IVMRMonitorConfig*>(this);
    else if (iid == IID_IQualProp) p = static_cast<IQualProp*>(this);
    else return CMovieFilter::QueryInterface(iid, out);
    *out = p;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return CMovieFilter::AddRef(); }
  ULONG Release() override { return CMovieFilter::Release(); }

  HRESULT SetRenderingMode(DWORD mode) override {
    if (mode != VMRMode_Windowless && mode != 1 && mode != 4) return E_INVALIDARG;
    m_mode = mode;
    return S_OK;
  }
  HRESULT GetRenderingMode(DWORD* mode) override {
    if (!mode) return E_POINTER;
    *mode = m_mode;
    return S_OK;
  }
  HRESULT SetVideoClippingWindow(ui::Hwnd window) override {
    if (!ui::IsWindow(window)) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    m_window = window;
    return S_OK;
  }
  HRESULT SetVideoPosition(const ui::Rect* source, const ui::Rect* dest) override {
    // Either rectangle may be null and then stays as it was; passing neither is an error.
    if (!source && !dest) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    if (source) m_source = *source;
    if (dest) m_dest = *dest;
    return S_OK;
  }
  HRESULT GetVideoPosition(ui::Rect* source, ui::Rect* dest) override {
    std::lock_guard<std::mutex> hold(m_lock);
    if (source) *source = m_source;
    if (dest) *dest = m_dest;
    return S_OK;
  }
  HRESULT GetNativeVideoSize(long* width, long* height, long* ax, long* ay) override {
    // Frame 0 stands for the whole movie, and its size serves as the aspect ratio too. Success is
    // judged by whether pixels arrived, not by the result of GetFrame.
    SMovieFrame frame;
    if (IMovieFrameSource* upstream = UpstreamSource(m_input)) {
      upstream->GetFrame(0, &frame);
      upstream->Release();
    }
    if (width) *width = frame.width;
    if (height) *height = frame.height;
    if (ax) *ax = frame.width;
    if (ay) *ay = frame.height;
    return frame.pixels ? S_OK : VFW_E_NOT_CONNECTED;
  }
  HRESULT RepaintVideo(ui::Hwnd, void*) override {
    // Draws the last frame shown again, or frame 0 if none was yet. A successful repaint raises
    // the drawn-frame count like any other draw.
    return RenderFrame(m_lastFrame) ? S_OK : S_FALSE;
  }
  HRESULT DisplayModeChanged() override {
    // A renderer outside a graph has nobody to tell and still returns S_OK.
    if (IFilterGraph* graph = GetGraph()) {
      void* sink = nullptr;
      if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, &sink)) && sink) {
        static_cast<IMediaEventSink*>(sink)->Notify(EC_DISPLAY_CHANGED, 0, 0);
        static_cast<IMediaEventSink*>(sink)->Release();
      }
    }
    return S_OK;
  }

  HRESULT SetMonitor(const VMRGUID* monitor) override {
    if (!monitor) return E_POINTER;
    // A null pGUID selects no particular monitor and is stored as GUID_NULL, which GetMonitor
    // turns back into a null pointer.
    const GUID id = monitor->pGUID ? *monitor->pGUID : GUID_NULL;
    if (monitor->pGUID) {
      const std::size_t count = std::min<std::size_t>(kMaxVmrMonitors, ui::CurrentDisplays().monitors.size());
      // A monitor's id is its number from 1 in Data1. With two displays 1 and 2 are accepted,
      // while 0 and 3 are refused.
      if (id.Data2 != 0 || id.Data3 != 0 || id.Data1 == 0 || id.Data1 > count) return E_INVALIDARG;
    }
    m_monitor = id;
    return S_OK;
  }
  HRESULT GetMonitor(VMRGUID* monitor) override {
    if (!monitor) return E_POINTER;
    monitor->GUID = m_monitor;
    // The pointer refers to the caller's own structure, so it must be set again if that structure
    // is copied elsewhere.
    monitor->pGUID = m_monitor == GUID_NULL ? nullptr : &monitor->GUID;
    return S_OK;
  }
  // A null `info` asks for the number of monitors. With three of them and room for two, two
  // entries are filled and the count is 2; with null the count is 3. Mirroring displays are left
  // out and take no number.
  HRESULT GetAvailableMonitors(VMRMONITORINFO* info, DWORD max, DWORD* count) override {
    if (!count) return E_POINTER;
    const ui::DisplaySnapshot displays = ui::CurrentDisplays();
    DWORD n = 0;
    for (const ui::MonitorDesc& m : displays.monitors) {
      if (m.mirroring) continue;
      if (n >= static_cast<DWORD>(kMaxVmrMonitors)) break;
      if (info && n < max) {
        VMRMONITORINFO& out = info[n];
        out = VMRMONITORINFO{};
        out.guid.GUID.Data1 = n + 1;
        out.guid.pGUID = &out.guid.GUID;
        // Monitor handles number the monitors from 1 in the display list's order.
        out.hMon = reinterpret_cast<void*>(static_cast<std::uintptr_t>(n + 1));
        out.rcMonitor = m.rect;
        out.dwFlags = m.primary ? 1 : 0;
        // The entry was cleared above, so a name cut at 31 characters is still followed by a zero.
        std::wcsncpy(out.szDevice, m.deviceName.c_str(), 31);
      }
      ++n;
    }
    *count = info ? std::min(n, max) : n;
    return S_OK;
  }
  HRESULT get_FramesDrawn(int* frames) override {
    if (!frames) return E_POINTER;
    *frames = m_framesDrawn;
    return S_OK;
  }
  HRESULT get_FramesDroppedInRenderer(int* frames) override {
    if (!frames) return E_POINTER;
    *frames = 0;
    return S_OK;
  }

  // The graph's player: draws the frame through a DC of the clipping window.
  bool RenderFrame(LONGLONG index) {
    IMovieFrameSource* upstream = UpstreamSource(m_input);
    if (!upstream) return false;
    SMovieFrame frame;
    const HRESULT hr = upstream->GetFrame(index, &frame);
    upstream->Release();
    if (FAILED(hr) || !frame.pixels || frame.width <= 0 || frame.height <= 0) return false;
    ui::Hwnd window;
    ui::Rect source, dest;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // The window and rectangles are copied under the lock and drawn without it, so a slow draw
      // does not block SetVideoPosition.
      window = m_window;
      source = m_source;
      dest = m_dest;
    }
    if (!window || !ui::IsWindow(window)) return false;
    // An empty source rectangle means the whole frame, and an empty destination means the frame's
    // own size at the window's top left corner.
    if (source.IsEmpty()) source = ui::Rect{0, 0, frame.width, frame.height};
    if (dest.IsEmpty()) dest = ui::Rect{0, 0, frame.width, frame.height};
    plat::ui::win::BITMAPINFO info{};
    info.bmiHeader.biWidth = frame.width;
    // A negative height marks the rows as running from top to bottom.
    info.bmiHeader.biHeight = -frame.height;
    info.bmiHeader.biBitCount = 32;
    plat::ui::win::HDC dc = ui::GetDC(window);
    if (!dc) return false;
    ui::StretchDIBits(dc, dest.left, dest.top, dest.Width(), dest.Height(), source.left,
                      source.top, source.Width(), source.Height(), frame.pixels, &info,
                      plat::ui::win::DIB_RGB_COLORS, plat::ui::win::SRCCOPY);
    ui::ReleaseDC(window, dc);
    // Reached only after a frame was fetched and a DC obtained, so RepaintVideo goes back to a
    // frame that got this far.
    m_lastFrame = index;
    ++m_framesDrawn;
    return true;
  }
  // True means that a source is connected, not that it filled in both values. Callers therefore
  // set their own defaults beforehand.
  bool GetUpstreamInfo(LONGLONG* count, double* rate) {
    IMovieFrameSource* upstream = UpstreamSource(m_input);
    if (!upstream) return false;
    upstream->GetFrameCount(count);
    upstream->GetFrameRate(rate);
    upstream->Release();
    return true;
  }

 private:
  IPin* m_input;
  DWORD m_mode = 1;
  std::mutex m_lock;
  ui::Hwnd m_window = nullptr;
  ui::Rect m_source, m_dest;
  GUID m_monitor = GUID_NULL;
  // Atomic, like m_lastFrame, because the player thread draws while other threads repaint or read
  // the counter.
  std::atomic<int> m_framesDrawn{0};
  std::atomic<LONGLONG> m_lastFrame{0};
};

// ---- the filter graph manager

class CFilterGraphManager final : public IGraphBuilder,
                            public IMediaControl,
                            public IMediaSeeking,
                            public IMediaEventEx,
                            public IMediaEventSink {
 public:
  CFilterGraphManager() = default;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    void* p = nullptr;
    // IUnknown is answered with the same base each time, as COM requires so that two pointers can
    // be compared for identity.
    if (iid == IID_IUnknown || iid == IID_IFilterGraph || iid == IID_IGraphBuilder)
      p = static_cast<IGraphBuilder*>(this);
    else if (iid == IID_IMediaControl) p = static_cast<IMediaControl*>(this);
    else if (iid == IID_IMediaSeeking) p = static_cast<IMediaSeeking*>(this);
    else if (iid == IID_IMediaEvent || iid == IID_IMediaEventEx) p = static_cast<IMediaEventEx*>(this);
    else if (iid == IID_IMediaEventSink) p = static_cast<IMediaEventSink*>(this);
    if (!p) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = p;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  // IFilterGraph
  HRESULT AddFilter(IBaseFilter* filter, const wchar_t* name) override {
    if (!filter) return E_POINTER;
    std::wstring n = name ? name : L"";
    std::lock_guard<std::mutex> hold(m_lock);
    // Reads m_filters, so it must be called with m_lock held.
    auto taken = [&](const std::wstring& candidate) {
      return std::any_of(m_filters.begin(), m_filters.end(),
                         [&](const SEntry& e) { return e.name == candidate; });
    };
    for (auto& e : m_filters)
      if (e.filter == filter) return E_INVALIDARG;
    // A name in use gets a number, as the Windows graph manager gives it.
    HRESULT result = S_OK;
    // If "Video" is in use, the next one becomes "Video 0001", then "Video 0002". Unnamed filters
    // are not numbered and may share the empty name.
    if (!n.empty() && taken(n)) {
      for (int i = 1; i < 10000; ++i) {
        wchar_t suffix[8];
        std::swprintf(suffix, 8, L" %04d", i);
        if (!taken(n + suffix)) {
          n += suffix;
          break;
        }
      }
      result = VFW_S_DUPLICATE_NAME;
    }
    // The graph's own reference, given back by RemoveFilter or the destructor.
    filter->AddRef();
    filter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), n.c_str());
    m_filters.push_back({filter, n});
    return result;
  }
  HRESULT RemoveFilter(IBaseFilter* filter) override {
    IBaseFilter* removed = nullptr;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      auto it = std::find_if(m_filters.begin(), m_filters.end(),
                             [&](const SEntry& e) { return e.filter == filter; });
      if (it == m_filters.end()) return VFW_E_NOT_IN_GRAPH;
      // The entry, with its reference, is taken out under the lock. The calls into the filter
      // follow without it, so they cannot block on the graph's lock.
      removed = it->filter;
      m_filters.erase(it);
    }
    // Must come before the release: a connected peer holds this filter, which would otherwise live
    // on outside the graph.
    DisconnectPins(removed);
    removed->JoinFilterGraph(nullptr, nullptr);
    removed->Release();
    return S_OK;
  }

  // Disconnects every pin of the filter and the peer of each.
  static void DisconnectPins(IBaseFilter* filter) {
    IEnumPins* pins = nullptr;
    if (filter->EnumPins(&pins) != S_OK || !pins) return;
    IPin* pin = nullptr;
    ULONG got = 0;
    while (pins->Next(1, &pin, &got) == S_OK) {
      IPin* peer = nullptr;
      if (pin->ConnectedTo(&peer) == S_OK && peer) {
        // Each Disconnect clears one side, so the peer and the pin are both told. The reference
        // from ConnectedTo keeps the peer alive until its call has returned.
        peer->Disconnect();
        peer->Release();
      }
      pin->Disconnect();
      pin->Release();
    }
    pins->Release();
  }
  HRESULT FindFilterByName(const wchar_t* name, IBaseFilter** filter) override {
    if (!name || !filter) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    // Compares with the name as stored, including a number AddFilter may have appended.
    for (auto& e : m_filters)
      if (e.name == name) {
        *filter = e.filter;
        e.filter->AddRef();
        return S_OK;
      }
    *filter = nullptr;
    return VFW_E_NOT_IN_GRAPH;
  }
  HRESULT ConnectDirect(IPin* out, IPin* in, const void* mediaType) override {
    if (!out || !in) return E_POINTER;
    // The pins check direction and existing connections themselves; this adds only the null check.
    return out->Connect(in, mediaType);
  }
  HRESULT Disconnect(IPin* pin) override { return pin ? pin->Disconnect() : E_POINTER; }
  HRESULT SetLogFile(std::uintptr_t file) override {
    m_logFile = file;
    return S_OK;
  }

  // IMediaControl
  HRESULT Run() override {
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_state == State_Running) return S_OK;
    // From stopped, the first frame has to be cued before the clock starts. From paused it is
    // already up, so running just continues.
    const bool fromStopped = m_state == State_Stopped;
    m_state = State_Running;
    // Sets the filters' states while m_lock is held, so a filter must not call back into graph
    // methods that take this lock.
    SetFilterStates(State_Running);
    StartPlayer(hold, fromStopped);
    m_stateChanged.notify_all();
    // S_FALSE tells the caller that the first frame is still on its way; GetState can wait for it.
    return m_intermediate ? S_FALSE : S_OK;
  }
  HRESULT Pause() override {
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_state == State_Paused) return m_intermediate ? S_FALSE : S_OK;
    const bool fromStopped = m_state == State_Stopped;
    m_state = State_Paused;
    SetFilterStates(State_Paused);
    StartPlayer(hold, fromStopped);
    m_stateChanged.notify_all();
    // A pause from stopped cues the first frame on the player thread.
    return m_intermediate ? S_FALSE : S_OK;
  }
  // Ends the player thread but keeps m_position, so the next Run or Pause resumes from the same
  // frame.
  HRESULT Stop() override {
    std::thread player;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_state = State_Stopped;
      m_intermediate = false;
      m_quit = true;
      SetFilterStates(State_Stopped);
      m_stateChanged.notify_all();
      // Moved out under the lock, so of two concurrent calls only one gets a thread to join. The
      // join happens after unlocking, because the player needs m_lock to see m_quit and would
      // otherwise never finish.
      player = std::move(m_player);
    }
    if (player.joinable()) player.join();
    return S_OK;
  }
  HRESULT GetState(long milliseconds, OAFilterState* state) override {
    if (!state) return E_POINTER;
    std::unique_lock<std::mutex> hold(m_lock);
    // 0 asks without waiting, and a negative time waits up to 24 hours. The wait ends early when
    // the player has drawn the cued frame or Stop clears the flag.
    if (m_intermediate && milliseconds != 0) {
      const auto wait = milliseconds < 0 ? std::chrono::hours(24)
                                         : std::chrono::milliseconds(milliseconds);
      m_stateChanged.wait_for(hold, wait, [&] { return !m_intermediate; });
    }
    *state = m_state;
    return m_intermediate ? VFW_S_STATE_INTERMEDIATE : S_OK;
  }
  HRESULT StopWhenReady() override { return Stop(); }

  // IMediaSeeking
  HRESULT SetTimeFormat(const GUID* format) override {
    if (!format) return E_POINTER;
    if (*format != TIME_FORMAT_FRAME && *format != TIME_FORMAT_MEDIA_TIME) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    // Positions are kept in frames inside, so switching the format changes only how values are
    // converted on the way in and out.
    m_format = *format;
    return S_OK;
  }
  HRESULT GetTimeFormat(GUID* format) override {
    if (!format) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    *format = m_format;
    return S_OK;
  }
  HRESULT GetDuration(LONGLONG* duration) override {
    if (!duration) return E_POINTER;
    LONGLONG count = 0;
    double rate = 0;
    // Asked before m_lock is taken: SourceInfo locks it itself through Renderers, and a std::mutex
    // must not be locked twice by one thread.
    if (!SourceInfo(&count, &rate)) return VFW_E_NOT_CONNECTED;
    std::lock_guard<std::mutex> hold(m_lock);
    *duration = ToFormat(count, rate);
    return S_OK;
  }
  HRESULT GetCurrentPosition(LONGLONG* position) override {
    if (!position) return E_POINTER;
    LONGLONG count = 0;
    double rate = 0;
    // Without a source the rate stays 0, and ToFormat then returns the plain frame number.
    SourceInfo(&count, &rate);
    std::lock_guard<std::mutex> hold(m_lock);
    *position = ToFormat(m_position, rate);
    return S_OK;
  }
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD) override {
    // The low two bits hold the kind of positioning, and "none" needs no pointer. The stop
    // position is not used.
    if ((currentFlags & 3) == AM_SEEKING_NoPositioning) return S_OK;
    if (!current) return E_POINTER;
    LONGLONG count = 0;
    double rate = 0;
    SourceInfo(&count, &rate);
    std::lock_guard<std::mutex> hold(m_lock);
    // Media time counts 100 ns units: 10,000,000 at 15 frames per second is frame 15. Fractions
    // are cut off, so 1,000,000 gives 1.5 and becomes frame 1.
    LONGLONG frame = m_format == TIME_FORMAT_FRAME
                         ? *current
                         : static_cast<LONGLONG>(static_cast<double>(*current) * rate / 1e7);
    // The upper bound applies only when the frame count is known. The last valid position of a
    // 100-frame movie is 99.
    if (frame < 0 || (count > 0 && frame >= count)) return E_INVALIDARG;
    m_position = frame;
    // Wakes the player to show the new frame, even while paused. With no player running the flag
    // waits for the next start.
    m_seek = true;
    m_stateChanged.notify_all();
    return S_OK;
  }
  HRESULT SetRate(double rate) override {
    // Written as a negation so that NaN is refused as well.
    if (!(rate > 0)) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    m_rate = rate;
    return S_OK;
  }
  HRESULT GetRate(double* rate) override {
    if (!rate) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    *rate = m_rate;
    return S_OK;
  }

  // IMediaEventEx and the sink
  HRESULT GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long milliseconds) override {
    if (!code || !param1 || !param2) return E_POINTER;
    std::unique_lock<std::mutex> hold(m_eventLock);
    // 0 polls, and a negative time waits up to 24 hours. The condition is tested again on each
    // wake, since another reader may have taken the event.
    if (m_events.empty() && milliseconds != 0) {
      const auto wait = milliseconds < 0 ? std::chrono::hours(24)
                                         : std::chrono::milliseconds(milliseconds);
      m_eventArrived.wait_for(hold, wait, [&] { return !m_events.empty(); });
    }
    // Nothing arrived in time; the caller's three values are left untouched.
    if (m_events.empty()) return E_ABORT;
    const SEvent e = m_events.front();
    m_events.pop_front();
    *code = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    return S_OK;
  }
  HRESULT FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetNotifyWindow(OAHWND window, long message, LONG_PTR instance) override {
    std::lock_guard<std::mutex> hold(m_eventLock);
    // A null window ends the posting, while events are still queued for GetEvent.
    m_notifyWindow = reinterpret_cast<ui::Hwnd>(window);
    m_notifyMessage = message;
    m_notifyInstance = instance;
    return S_OK;
  }
  // Called by the player thread and by renderers. The event is queued before the window message is
  // posted, so a window that reacts to the message finds it there. Waking and posting happen after
  // m_eventLock is released.
  HRESULT Notify(long code, LONG_PTR param1, LONG_PTR param2) override {
    ui::Hwnd window;
    long message;
    LONG_PTR instance;
    {
      std::lock_guard<std::mutex> hold(m_eventLock);
      m_events.push_back({code, param1, param2});
      window = m_notifyWindow;
      message = m_notifyMessage;
      instance = m_notifyInstance;
    }
    m_eventArrived.notify_all();
    if (window) ui::PostMessage(window, static_cast<plat::ui::win::UINT>(message), 0, instance);
    return S_OK;
  }

 private:
  struct SEntry {
    // Holds the reference taken in AddFilter.
    IBaseFilter* filter;
    std::wstring name;
  };
  struct SEvent {
    long code;
    LONG_PTR param1, param2;
  };

  ~CFilterGraphManager() {
    // The player thread uses this object and its filters, so it has to be gone before anything is
    // taken apart.
    Stop();
    // Connected pins hold their peers: the connections go before the filters.
    for (auto& e : m_filters) DisconnectPins(e.filter);
    for (auto& e : m_filters) {
      e.filter->JoinFilterGraph(nullptr, nullptr);
      e.filter->Release();
    }
  }

  // Call with m_lock held, since m_format is read. 30 frames at 15 per second become 30 * 1e7 / 15
  // = 20,000,000 units, or two seconds. An unknown rate gives the frame number unchanged.
  LONGLONG ToFormat(LONGLONG frames, double rate) const {
    if (m_format == TIME_FORMAT_FRAME || rate <= 0) return frames;
    return static_cast<LONGLONG>(static_cast<double>(frames) * 1e7 / rate);
  }

  // The renderers of the graph (with references).
  std::vector<CVideoRenderer*> Renderers() {
    // The references keep the renderers alive after the lock is dropped, even if RemoveFilter runs
    // meanwhile; the caller must release each one. Must not be called with m_lock held.
    std::vector<CVideoRenderer*> out;
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& e : m_filters)
      if (auto* r = dynamic_cast<CVideoRenderer*>(e.filter)) {
        r->AddRef();
        out.push_back(r);
      }
    return out;
  }
  bool SourceInfo(LONGLONG* count, double* rate) {
    bool found = false;
    for (CVideoRenderer* r : Renderers()) {
      // The first renderer with a connected source decides. The loop still runs to the end,
      // because the others must be released too.
      if (!found) found = r->GetUpstreamInfo(count, rate);
      r->Release();
    }
    return found;
  }
  // Call with m_lock held; the filters' results are not looked at.
  void SetFilterStates(FILTER_STATE state) {
    for (auto& e : m_filters) {
      if (state == State_Running) e.filter->Run(0);
      else if (state == State_Paused) e.filter->Pause();
      else e.filter->Stop();
    }
  }
  // Takes the lock as a parameter to show that it must be held; nothing is done with it. A thread
  // that is already there carries on across pause and run, and the cue flag is enough to direct
  // it.
  void StartPlayer(std::unique_lock<std::mutex>&, bool cue) {
    if (cue) m_intermediate = true;
    if (m_player.joinable()) return;
    m_quit = false;
    m_player = std::thread([this] { PlayerLoop(); });
  }
  // Call without m_lock: Renderers takes it, and drawing would keep the control calls waiting.
  void Draw(LONGLONG frame) {
    for (CVideoRenderer* r : Renderers()) {
      r->RenderFrame(frame);
      r->Release();
    }
  }

  // The player thread: cues the frame at the position, then while running draws one frame
  // per interval (sleep to within 2 ms of the due time, then spin).
  void PlayerLoop() {
    const std::int64_t f = plat::PerfFrequency();
    std::int64_t due = 0;
    for (;;) {
      LONGLONG frame;
      bool cue;
      {
        std::unique_lock<std::mutex> hold(m_lock);
        // Sleeps while paused or at the end of the movie. A stop, a cue, a seek, or running with
        // frames left gets it going.
        m_stateChanged.wait(hold, [&] {
          return m_quit || m_intermediate || m_seek || (m_state == State_Running && !m_atEnd);
        });
        if (m_quit) return;
        cue = m_intermediate || m_seek;
        // Cleared under the lock before drawing, so a seek that arrives during the draw sets it
        // again and gets its own pass.
        m_seek = false;
        // A cue or seek leaves the end state, so playback can go on from the new position.
        if (cue) m_atEnd = false;
        frame = m_position;
      }
      if (cue) {
        Draw(frame);
        std::lock_guard<std::mutex> hold(m_lock);
        // Cleared only after the draw, so a GetState that waited returns once the cue has been
        // carried out.
        m_intermediate = false;
        // The first interval is measured from the cued frame, not from the time the thread
        // started.
        due = plat::PerfCounter();
        m_stateChanged.notify_all();
        continue;
      }
      // Defaults for a graph without a source: a count of 0 means the end is unknown, and playback
      // goes on without completing.
      LONGLONG count = 0;
      double rate = 15.0;
      SourceInfo(&count, &rate);
      double speed;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        speed = m_rate;
      }
      // The floor keeps the division below away from zero. A rate of 15 at double speed gives 30
      // frames per second.
      const double fps = std::max(0.01, rate * speed);
      // Adds to the previous due time rather than to the present, so small delays in drawing do
      // not add up.
      due += static_cast<std::int64_t>(static_cast<double>(f) / fps);
      // Late frames are not caught up.
      const std::int64_t now0 = plat::PerfCounter();
      // Behind by more than a quarter of a second, the schedule starts afresh from now instead of
      // rushing through frames.
      if (due < now0 - f / 4) due = now0;
      for (;;) {
        const std::int64_t now = plat::PerfCounter();
        if (now >= due) break;
        const std::int64_t ms = (due - now) * 1000 / f;
        if (ms > 2) {
          std::unique_lock<std::mutex> hold(m_lock);
          // With 33 ms to go it sleeps 31 and spins for the rest. The condition lets a stop, pause
          // or seek cut the sleep short.
          m_stateChanged.wait_for(hold, std::chrono::milliseconds(ms - 2),
                                  [&] { return m_quit || m_state != State_Running || m_seek; });
          if (m_quit || m_state != State_Running || m_seek) break;
        }
      }
      LONGLONG next;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_quit) return;
        // The state may have changed during the wait. Going back without touching m_position keeps
        // a position just set by a seek.
        if (m_state != State_Running || m_seek) continue;
        next = m_position + 1;
        // With 100 frames, reaching 100 sets the end flag and leaves the position at 99, the last
        // frame drawn.
        if (count > 0 && next >= count) {
          m_atEnd = true;
        } else {
          m_position = next;
        }
      }
      if (count > 0 && next >= count) {
        // Sent once per arrival at the end, because m_atEnd then puts the loop to sleep until a
        // cue or seek clears it.
        Notify(EC_COMPLETE, 0, 0);
        continue;
      }
      Draw(next);
    }
  }

  std::atomic<ULONG> m_refs{1};
  // Guards the filter list, the run state and flags, the position, rate and format, and the
  // handing over of m_player.
  std::mutex m_lock;
  // Serves both the player waiting for work and GetState callers waiting for the cue, hence
  // notify_all.
  std::condition_variable m_stateChanged;
  std::vector<SEntry> m_filters;
  OAFilterState m_state = State_Stopped;
  bool m_intermediate = false;
  bool m_quit = false;
  bool m_seek = false;
  bool m_atEnd = false;
  // Counted in frames, whatever time format is set.
  LONGLONG m_position = 0;
  double m_rate = 1.0;
  GUID m_format = TIME_FORMAT_FRAME;
  std::uintptr_t m_logFile = 0;
  std::thread m_player;

  // Separate from m_lock, so a filter may report an event while a control call holds the graph's
  // lock.
  std::mutex m_eventLock;
  std::condition_variable m_eventArrived;
  std::deque<SEvent> m_events;
  ui::Hwnd m_notifyWindow = nullptr;
  long m_notifyMessage = 0;
  LONG_PTR m_notifyInstance = 0;
};

template <typename T, typename I>
HRESULT Create(IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return static_cast<HRESULT>(0x80040110u);  // CLASS_E_NOAGGREGATION
  T* object = new T;
  const HRESULT hr = static_cast<I*>(object)->QueryInterface(iid, out);
  static_cast<I*>(object)->Release();
  return hr;
}

}  // namespace

void RegisterMovieClasses() {
  // A function-local static is initialised once even when several threads call this together, so
  // repeated calls register nothing twice.
  static const bool done = [] {
    plat::com::RegisterClass(CLSID_FilterGraph, &Create<CFilterGraphManager, IGraphBuilder>);
    plat::com::RegisterClass(CLSID_VideoMixingRenderer, &Create<CVideoRenderer, IBaseFilter>);
    plat::com::RegisterClass(CLSID_Colour, &Create<CColourConverter, IBaseFilter>);
    return true;
  }();
  (void)done;
}

}  // namespace plat::media
