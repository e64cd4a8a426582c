/*
 * Joins a synthetic frame source, a colour converter and a video mixing renderer into one graph,
 * then checks it through what the renderer draws in a small window. Frames are pulled from the
 * source by index, and since each has its own colour, a single window pixel tells which one is
 * showing. The fixture adds the filters, connects their pins, picks windowless mode and hands over
 * the window, in that order, before a test starts. Expected counts, times and colours follow from
 * ten frames at 50 per second.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/com/activation.h"
#include "platform/media/graph/movie_graph.h"
#include "platform/ui/tests/helpers.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

namespace {

// A source of `count` solid frames (frame i has the colour 0x000010 * (i + 1)); the first
// frame given can be slowed down to make a transition observable.
class CTestSource : public plat::media::CMovieFilter, public IMovieFrameSource {
 public:
  CTestSource(int count, double rate) : m_count(count), m_rate(rate) {
    AddPin(PINDIR_OUTPUT, this);
    // The buffers are filled once here and not resized later, so the pointers GetFrame hands out
    // stay valid for as long as the source lives.
    for (int i = 0; i < count; ++i)
      m_frames.push_back(std::vector<std::uint32_t>(16 * 8, 0x000010u * static_cast<std::uint32_t>(i + 1)));
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // The cast picks the IMovieFrameSource part of the object; with two base classes its address
    // can differ from the filter's, and a void pointer cannot be adjusted afterwards.
    if (out && iid == IID_IMovieFrameSource) {
      *out = static_cast<IMovieFrameSource*>(this);
      AddRef();
      return S_OK;
    }
    return CMovieFilter::QueryInterface(iid, out);
  }
  // Forwarding both calls to the filter base keeps one reference count, whichever interface a
  // caller holds.
  ULONG AddRef() override { return CMovieFilter::AddRef(); }
  ULONG Release() override { return CMovieFilter::Release(); }
  HRESULT GetFrameCount(LONGLONG* count) override {
    *count = m_count;
    return S_OK;
  }
  HRESULT GetFrameRate(double* rate) override {
    *rate = m_rate;
    return S_OK;
  }
  HRESULT GetFrame(LONGLONG index, SMovieFrame* frame) override {
    if (index < 0 || index >= m_count) return E_INVALIDARG;
    // The exchange reads and clears the flag in one step, so one request sleeps for 300 ms and
    // later ones run at full speed.
    if (slowFirst.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    frame->width = 16;
    frame->height = 8;
    frame->pixels = m_frames[static_cast<std::size_t>(index)].data();
    return S_OK;
  }
  std::atomic<bool> slowFirst{false};

 private:
  int m_count;
  double m_rate;
  std::vector<std::vector<std::uint32_t>> m_frames;
};

// The result carries a reference that the caller must release. T has to be the interface that iid
// names, because the cast from void is unchecked.
template <typename T>
T* Query(IUnknown* object, REFIID iid) {
  void* out = nullptr;
  if (FAILED(object->QueryInterface(iid, &out))) return nullptr;
  return static_cast<T*>(out);
}

IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  IEnumPins* pins = nullptr;
  filter->EnumPins(&pins);
  IPin* pin = nullptr;
  ULONG got = 0;
  IPin* found = nullptr;
  while (pins->Next(1, &pin, &got) == S_OK) {
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    // Pins of the other direction, and matching ones after the first, are released here; the one
    // returned keeps its reference for the caller.
    if (d == direction && !found)
      found = pin;
    else
      pin->Release();
  }
  pins->Release();
  return found;
}

// Each interface pointer holds one reference until TearDown. They start as null so that TearDown
// can skip whatever an ASSERT in SetUp left unset.
class MovieGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    CoInitialize(nullptr);
    plat::media::RegisterMovieClasses();
    window = uitest::Make(WS_POPUP | WS_VISIBLE, 500, 100, 64, 32);
    ui::testkit::PumpPending();  // its first paint, which would cover the frames drawn
    void* out = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &out), S_OK);
    graph = static_cast<IGraphBuilder*>(out);
    ASSERT_EQ(CoCreateInstance(CLSID_Colour, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &out), S_OK);
    converter = static_cast<IBaseFilter*>(out);
    ASSERT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &out), S_OK);
    renderer = static_cast<IBaseFilter*>(out);
    source = new CTestSource(10, 50);
    ASSERT_EQ(graph->AddFilter(source, L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(converter, L"Color Space Converter"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, L"Video Renderer"), S_OK);
    // A filter already in the graph is refused even under a new name.
    EXPECT_EQ(graph->AddFilter(converter, L"Again"), E_INVALIDARG);
    // Two links are made, source to converter and then converter to renderer. The pin named out
    // hides the void pointer of the same name.
    for (auto [up, down] : {std::pair<IBaseFilter*, IBaseFilter*>{source, converter}, {converter, renderer}}) {
      IPin* out = FirstPin(up, PINDIR_OUTPUT);
      IPin* in = FirstPin(down, PINDIR_INPUT);
      ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
      EXPECT_EQ(out->Connect(in, nullptr), VFW_E_ALREADY_CONNECTED);
      out->Release();
      in->Release();
    }
    auto* config = Query<IVMRFilterConfig>(renderer, IID_IVMRFilterConfig);
    // As in the DirectShow VMR, windowless mode is chosen before the windowless control interface
    // is asked for.
    ASSERT_EQ(config->SetRenderingMode(VMRMode_Windowless), S_OK);
    config->Release();
    windowless = Query<IVMRWindowlessControl>(renderer, IID_IVMRWindowlessControl);
    ASSERT_EQ(windowless->SetVideoClippingWindow(window), S_OK);
    control = Query<IMediaControl>(graph, IID_IMediaControl);
    seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
    events = Query<IMediaEventEx>(graph, IID_IMediaEventEx);
  }
  void TearDown() override {
    // Stopping comes first, so the filters are not streaming while their references are given up.
    if (control) control->Stop();
    for (IUnknown* u : std::initializer_list<IUnknown*>{events, seeking, control, windowless, renderer, converter})
      if (u) u->Release();
    if (source) source->Release();
    if (graph) graph->Release();
    ui::DestroyWindow(window);
    CoUninitialize();
  }
  int FramesDrawn() {
    auto* q = Query<IQualProp>(renderer, IID_IQualProp);
    int n = 0;
    q->get_FramesDrawn(&n);
    q->Release();
    return n;
  }
  ui::Hwnd window = nullptr;
  IGraphBuilder* graph = nullptr;
  IBaseFilter* converter = nullptr;
  IBaseFilter* renderer = nullptr;
  CTestSource* source = nullptr;
  IVMRWindowlessControl* windowless = nullptr;
  IMediaControl* control = nullptr;
  IMediaSeeking* seeking = nullptr;
  IMediaEventEx* events = nullptr;
};

TEST_F(MovieGraphTest, StatesAndTheirTransitions) {
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  // The 300 ms delay holds the pause open long enough for the zero-timeout GetState below to find
  // it unfinished.
  source->slowFirst = true;
  EXPECT_EQ(control->Pause(), S_FALSE) << "an asynchronous pause";
  EXPECT_EQ(control->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
  // During the transition the state reported is the one being entered, not the one left.
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(control->GetState(5000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(FramesDrawn(), 1) << "the pause cued the first frame";
  EXPECT_EQ(ui::testkit::WindowPixel(window, {3, 3}), 0x000010u);
  FILTER_STATE filterState;
  renderer->GetState(0, &filterState);
  EXPECT_EQ(filterState, State_Paused);
  EXPECT_EQ(control->Run(), S_OK);
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  // At 50 fps ten frames end with EC_COMPLETE after about 0.2 s.
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 3000), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // The frame cued by the pause is not drawn again when running starts: 1 from the pause and 9
  // more make 10.
  EXPECT_EQ(FramesDrawn(), 10);
  // Frame 9 has the colour 0x10 * 10 = 0xA0.
  EXPECT_EQ(ui::testkit::WindowPixel(window, {3, 3}), 0x0000A0u) << "the last frame";
  EXPECT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(MovieGraphTest, SeekingInFramesAndRates) {
  GUID format;
  seeking->GetTimeFormat(&format);
  EXPECT_EQ(format, TIME_FORMAT_FRAME);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 10);
  LONGLONG position = 7;
  // The null stop position with flags 0 leaves the end of playback as it was.
  EXPECT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  LONGLONG now = -1;
  seeking->GetCurrentPosition(&now);
  EXPECT_EQ(now, 7);
  position = 10;
  // Valid positions are 0 to 9; the duration itself is one past the last frame.
  EXPECT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_INVALIDARG)
      << "index = count";
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  seeking->GetDuration(&duration);
  EXPECT_EQ(duration, 2000000) << "10 frames at 50 fps in 100-ns units";
  EXPECT_EQ(seeking->SetTimeFormat(&GUID_NULL), E_INVALIDARG);
  // The position 2 set further down counts frames, so the format has to be switched back first.
  seeking->SetTimeFormat(&TIME_FORMAT_FRAME);
  EXPECT_EQ(seeking->SetRate(0), E_INVALIDARG);
  EXPECT_EQ(seeking->SetRate(2.0), S_OK);
  double rate = 0;
  seeking->GetRate(&rate);
  EXPECT_EQ(rate, 2.0);
  // A paused graph shows the frame sought.
  control->Pause();
  OAFilterState state;
  control->GetState(5000, &state);
  // The seek to 7 was made while stopped and survived the refused seek to 10, so frame 7 is cued:
  // 0x10 * 8 = 0x80.
  EXPECT_EQ(ui::testkit::WindowPixel(window, {3, 3}), 0x000080u);
  position = 2;
  EXPECT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  seeking->GetCurrentPosition(&now);
  EXPECT_EQ(now, 2);
  // The new position is reported at once but the picture may follow later, hence the wait of up to
  // 2 s for frame 2, 0x10 * 3 = 0x30.
  EXPECT_TRUE(ui::testkit::PumpUntil([&] { return ui::testkit::WindowPixel(window, {3, 3}) == 0x000030u; }, 2000));
}

TEST_F(MovieGraphTest, EventsPostedToAWindow) {
  constexpr long kMessage = WM_APP + 7;
  int posted = 0;
  LPARAM instance = 0;
  uitest::Proc proc = [&](ui::Hwnd, UINT m, WPARAM, LPARAM l, bool* handled) -> LRESULT {
    // Messages other than the notification leave handled untouched.
    if (m != static_cast<UINT>(kMessage)) return 0;
    *handled = true;
    ++posted;
    instance = l;
    return 0;
  };
  // The window calls proc, which refers to local variables, so it is destroyed before they go out
  // of scope.
  ui::Hwnd target = uitest::Make(WS_POPUP, 0, 0, 10, 10, nullptr, &proc);
  events->SetNotifyWindow(reinterpret_cast<OAHWND>(target), kMessage, 42);
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // A timeout of 0 does not wait. The empty queue shows that the event read later comes from
  // DisplayModeChanged.
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT) << "none queued";
  EXPECT_EQ(windowless->DisplayModeChanged(), S_OK);
  ASSERT_TRUE(ui::testkit::PumpUntil([&] { return posted == 1; }));
  EXPECT_EQ(instance, 42);
  // The posted message only announces the event and carries the instance value; the event stays
  // queued until GetEvent takes it.
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_DISPLAY_CHANGED);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 50), E_ABORT);
  ui::DestroyWindow(target);
}

TEST_F(MovieGraphTest, RendererMonitorsAndFrames) {
  auto* monitors = Query<IVMRMonitorConfig>(renderer, IID_IVMRMonitorConfig);
  VMRMONITORINFO info[16];
  DWORD count = 0;
  ASSERT_EQ(monitors->GetAvailableMonitors(info, 16, &count), S_OK);
  ASSERT_EQ(count, 2u) << "TwoScreens()";
  EXPECT_EQ(info[0].dwFlags, 1u);
  EXPECT_EQ(info[1].rcMonitor.left, 1920);
  EXPECT_EQ(monitors->SetMonitor(&info[1].guid), S_OK);
  VMRGUID chosen;
  monitors->GetMonitor(&chosen);
  EXPECT_EQ(chosen.GUID, info[1].guid.GUID);
  VMRGUID other;
  other.GUID.Data1 = 3;
  other.pGUID = &other.GUID;
  EXPECT_EQ(monitors->SetMonitor(&other), E_INVALIDARG) << "not listed";
  monitors->Release();
  long w = 0, h = 0;
  EXPECT_EQ(windowless->GetNativeVideoSize(&w, &h, nullptr, nullptr), S_OK);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  // Scaled to a destination rectangle.
  ui::Rect dest{0, 0, 64, 32};
  // The 16 x 8 frame now fills the 64 x 32 window, four times larger each way.
  windowless->SetVideoPosition(nullptr, &dest);
  EXPECT_EQ(windowless->RepaintVideo(window, nullptr), S_OK);
  // Window pixel (60, 30) falls on frame pixel (15, 7), the last one. An unscaled picture would
  // not reach it.
  EXPECT_EQ(ui::testkit::WindowPixel(window, {60, 30}), 0x000010u);
  // This test neither pauses nor runs the graph, so the one frame counted is the repaint's.
  EXPECT_EQ(FramesDrawn(), 1);
  IBaseFilter* found = nullptr;
  // Filter names compare with regard to case.
  EXPECT_EQ(graph->FindFilterByName(L"video renderer", &found), VFW_E_NOT_IN_GRAPH);
  EXPECT_EQ(graph->FindFilterByName(L"Video Renderer", &found), S_OK);
  EXPECT_EQ(found, renderer);
  found->Release();
}

}  // namespace
