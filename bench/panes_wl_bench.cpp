// One window/level drag step on the sample CT: a mouse move through the series window's
// window/level drag (the palette event, the series' queued step, the slice's re-render and the
// window's present) in 1 x 1 and 4 x 4 tiles, beside a window-table lookup of the same slices'
// pixels plus StretchDIBits into the same rectangles, in the same run.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_standin.h"
#include "platform/base/clock.h"
#include "platform/base/sysinfo.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/annotations/template_manager.h"
#include "viewer/app/startup_requests.h"
#include "viewer/app/study_services.h"
#include "viewer/model/res_store.h"
#include "viewer/model/sequence.h"
#include "viewer/model/slice.h"
#include "viewer/model/slice_bitmap.h"
#include "viewer/panes/panes.h"
#include "viewer/scene/command.h"
#include "viewer/scene/interactor.h"
#include "viewer/series/envelope_views.h"
#include "viewer/series/series_doc.h"
#include "viewer/series/startup_listener.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"
#include "viewer/views/child_frame.h"
#include "viewer/views/image_viewport.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/zor2_view.h"

namespace fs = std::filesystem;
using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// One open series window and the state of its drag. SSetup::Open fills imageRects once, in tile
// order and in view coordinates, so imageRects[t] belongs to the series' image t. The pointers
// stay null if opening fails, and step flips between 0 and 1 as the drag moves out and back.
struct SWindow {
  CZor2View* view = nullptr;
  CChildFrame* frame = nullptr;
  std::vector<Rect> imageRects;
  Point press{};
  int step = 0;
};

using bench::Shell;
using bench::Slurp;
using bench::SServer;


// Ended at exit, so that the stand-in does not outlive the run.
SServer& Server() {
  static SServer s("zor-panes-wl-bench");
  return s;
}

// The sample CT from the stand-in, one series window per tiling with the page panes' tools.
struct SSetup {
  MdiFrameWnd* main = nullptr;
  // SetStartupReplyServices is given this member's address, so the setup object has to stay in
  // place while replies can arrive. Bench allocates it once and keeps it.
  CAppStudyServices services;
  std::unique_ptr<CStartupRequests> requests;
  CEnvelopeViewSeries* series = nullptr;
  SWindow windows[2];
  // Stays false after any early return of the constructor. The benchmarks test it before they use
  // windows, whose pointers may still be null then.
  bool ok = false;

  SSetup() {
    testkit::StartHeadless(testkit::OneScreen(2560, 1600), "/tmp");
    InstallPanes();
    main = new MdiFrameWnd;
    main->Create(nullptr, L"Vardex", WS_OVERLAPPEDWINDOW | WS_VISIBLE, Rect{0, 0, 2560, 1600});
    SServer& server = Server();
    if (server.port == 0) return;
    STransportSettings transport;
    transport.caFile = (server.dir / "cert.pem").string();
    SetTransportSettings(transport);
    InstallLibCurlCacheCreator();
    SetStartupReplyServices(&services);
    SLoadCtrlRecord load;
    load.m_nKind = 3;
    load.m_sServer = L"127.0.0.1:" + std::to_wstring(server.port);
    load.m_sSite = L"zor";
    load.m_sLogin = L"demo:pw-123";
    SServerZavazuInfo location = DefaultServerLocation(load, 2);
    location.login = load.m_sLogin;
    CResStore::SetLoadCtrl(location);
    requests = std::make_unique<CStartupRequests>(
        [](bool primary) { return CreateStartupRequestListener(primary, false); });
    // The wait begins only if Execute succeeded, and the records are read only after both, so
    // front() below is not reached by a failed request.
    if (!requests->Execute({L"CTPHANTOM"}, load, 2, nullptr) || !requests->WaitForReplies(60000, nullptr))
      return;
    CStudyEnvelope* study = requests->Records().front().envelope;
    const std::vector<CSequence*> shown = CAppStudyServices::DisplayableSeries(study);
    if (shown.empty() || !services.ViewOf(study)) return;
    series = services.ViewOf(study)->SeriesOf(shown.front());
    // Sixteen images are needed because the 4 x 4 window has sixteen tiles and the table benchmark
    // reads ImageAt(0) to ImageAt(15).
    if (!series || series->GetImageCount() < 16) return;
    for (int i = 0; i < 16; ++i) series->ImageAt(i)->StartLoad();
    // The bitmap pointer is tested first because a slice may have no display bitmap yet while it
    // is loading.
    const auto rendered = [this](int i) {
      SliceBitmap* bitmap = series->ImageAt(i)->GetModelSlice()->GetDisplayBitmap();
      return bitmap && bitmap->IsRendered();
    };
    int loaded = 0;
    // The unsigned subtraction keeps the time limit right when the tick counter wraps: from
    // 4294967290 to 10 it gives 16. The sleep sits in the loop's step, so it runs between two
    // polls and is skipped once all sixteen are rendered.
    for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 60000; plat::Sleep(10)) {
      loaded = 0;
      for (int i = 0; i < 16; ++i) loaded += rendered(i);
      if (loaded == 16) break;
    }
    // The viewports choose annotation templates: the template list is refreshed once first.
    CAnnotationTemplateManager::Refresh();
    // The windows are opened only when all sixteen slices are rendered, so loading does not run
    // into the timed loops. If the first window fails, the second is not tried.
    ok = loaded == 16 && Open(0, 1) && Open(1, 4);
  }
  // Builds windows[index]: a document on the shared series, a child frame that creates the view
  // from the context, a fixed client size, the tiling, and last the rectangles and the press
  // point, which depend on that layout. Returns false if the frame or its view cannot be had.
  bool Open(int index, int tiles) {
    SWindow& w = windows[index];
    auto* doc = new CSeriesDoc;
    doc->PrepareSequence(series);
    CreateContext context;
    context.m_pCurrentDoc = doc;
    context.m_pNewViewClass = UI_RUNTIME_CLASS(CZor2View);
    w.frame = new CChildFrame;
    w.frame->SetOwnerFrame(main);
    if (!w.frame->Create(nullptr, L"", WS_CHILD | WS_OVERLAPPEDWINDOW, Rect{0, 0, 1024, 1024}, main,
                         &context))
      return false;
    doc->AttachSequence(series);
    w.frame->InitialUpdateFrame(doc, TRUE);
    w.view = dynamic_cast<CZor2View*>(w.frame->GetActiveView());
    if (!w.view) return false;
    // Corrects the outer size by what the client area lacks: a client of 1004 x 980 gives dx 20
    // and dy 44. A resize can change the layout again, so the result is measured anew, but for
    // three rounds at most, so that a size that never settles cannot hang the setup.
    for (int round = 0; round < 3; ++round) {
      Rect client{}, outer{};
      w.view->GetClientRect(&client);
      GetWindowRect(w.frame->m_hWnd, &outer);
      const int dx = 1024 - client.Width(), dy = 1024 - client.Height();
      if (dx == 0 && dy == 0) break;
      w.frame->MoveWindow(Rect{0, 0, outer.Width() + dx, outer.Height() + dy}, TRUE);
      testkit::PumpPending();
    }
    doc->SetTiling(tiles, tiles);
    w.view->RefreshImages();
    testkit::PumpPending();
    // Paints what is pending now, so that the window's first paint is not charged to the first
    // timed step.
    UpdateWindow(w.view->m_hWnd);
    CViewPagePane* pane = w.view->GetPagePane();
    for (int t = 0; t < tiles * tiles; ++t) {
      CImagePane* image = pane->GetViewport(t)->GetImagePane();
      const Size s = image->GetSize();
      // The pane's own rectangle starts at 0, 0. It is converted to view coordinates because both
      // the mouse messages and StretchDIBits on the view's device context use those.
      w.imageRects.push_back(image->LocalRectToView(Rect{0, 0, s.cx, s.cy}));
    }
    // The window/level mouse mode, and a press in the first image.
    CInputManager* manager = w.view->GetInputManager();
    // The command is registered before it is activated, under the same id, so that the activation
    // has a command to find.
    manager->RegisterCommand(32776, new CCommandID(32776));
    manager->ActivateCommand(32776);
    const Rect& first = w.imageRects.front();
    // The centre of the first image, such as 512 for a side from 0 to 1024, which leaves room for
    // the six-pixel move to stay inside it.
    w.press = {(first.left + first.right) / 2, (first.top + first.bottom) / 2};
    return true;
  }
  // Shows the chosen window and hides the other, so that only one of them is there to paint.
  // Pumping here handles the messages of the switch before the timing starts.
  SWindow& Use(int index) {
    for (int i = 0; i < 2; ++i) ShowWindow(windows[i].frame->m_hWnd, i == index ? SW_SHOW : SW_HIDE);
    testkit::PumpPending();
    return windows[index];
  }
};

// The setup runs on the first call and is never destroyed, so its windows are not torn down among
// the static destructors at exit. A failed setup is kept too and is not tried again.
SSetup& Bench() {
  static SSetup* s = new SSetup;
  return *s;
}

// The button goes down once before the loop and up once after it, so an iteration measures a move
// inside a running drag and not the drag's start or end.
void BM_WindowLevelDragStep(benchmark::State& state) {
  SSetup& b = Bench();
  if (!b.ok) return state.SkipWithError("the sample CT did not open");
  SWindow& w = b.Use(static_cast<int>(state.range(0)));
  SendMessage(w.view->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(w.press.x, w.press.y));
  for (auto _ : state) {
    // Six pixels right, then back: one width step each.
    w.step ^= 1;
    const int x = w.press.x + (w.step ? 6 : 0);
    SendMessage(w.view->m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, w.press.y));
    // Marks the whole client area for painting and paints it at once. Without the UpdateWindow
    // call the paint would wait for the message pump, which does not run inside the loop.
    InvalidateRect(w.view->m_hWnd, nullptr, FALSE);
    UpdateWindow(w.view->m_hWnd);
    benchmark::ClobberMemory();
  }
  // Ends the drag, so that the next run's button press starts from a released state.
  SendMessage(w.view->m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(w.press.x, w.press.y));
  testkit::PumpPending();
}

// The same images' 16-bit values through a window table into 8-bit pixels, then StretchDIBits.
void BM_WindowTableAndStretchDIBits(benchmark::State& state) {
  SSetup& b = Bench();
  if (!b.ok) return state.SkipWithError("the sample CT did not open");
  SWindow& w = b.Use(static_cast<int>(state.range(0)));
  // BITMAPINFO declares a single colour entry after its header. This struct has the same start
  // with room for all 256, which is what lets its address be passed as a BITMAPINFO below.
  struct SGrey {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  } info{};
  for (int i = 0; i < 256; ++i) {
    const auto g = static_cast<std::uint8_t>(i);
    info.colours[i] = {g, g, g, 0};
  }
  // One slice's pixels: stored is the input and stays as it is, shown is rewritten in each
  // iteration. Both include the padding at the row ends, so an index means the same pixel in
  // either.
  struct SImage {
    std::vector<std::uint16_t> stored;
    std::vector<std::uint8_t> shown;
    BITMAPINFOHEADER header;
  };
  std::vector<SImage> images;
  for (std::size_t t = 0; t < w.imageRects.size(); ++t) {
    SliceBitmap* bitmap = b.series->ImageAt(static_cast<int>(t))->GetModelSlice()->GetDisplayBitmap();
    if (!bitmap || !bitmap->IsRendered()) return state.SkipWithError("no display bitmap");
    // The pin lasts until the end of this pass. The pixels are copied while it is held, and the
    // bits pointer is not kept beyond it.
    LPCBM pin(bitmap);
    const std::uint8_t* bits = bitmap->GetBits(false);
    if (!pin.IsPinned() || !bits) return state.SkipWithError("no display bitmap");
    SImage image;
    image.header = bitmap->Header();
    // Rows of an 8-bit DIB are padded to a multiple of four bytes: a width of 510 gives 513 / 4 *
    // 4 = 512, and 512 stays 512.
    const std::size_t stride = (static_cast<std::size_t>(image.header.biWidth) + 3) / 4 * 4;
    // A top-down DIB has a negative biHeight, so the size is taken from its absolute value.
    const std::size_t size = stride * std::abs(image.header.biHeight);
    image.stored.resize(size);
    image.shown.resize(size);
    // Spreads the 8-bit values over a 12-bit range. The largest, 255 * 16 = 4080, stays below the
    // 4096 entries of the table, so the lookup needs no bounds check.
    for (std::size_t i = 0; i < size; ++i) image.stored[i] = static_cast<std::uint16_t>(bits[i] * 16);
    images.push_back(std::move(image));
  }
  std::vector<std::uint8_t> table(4096);
  HDC hdc = GetDC(w.view->m_hWnd);
  SetStretchBltMode(hdc, HALFTONE);
  int width = 4000;
  for (auto _ : state) {
    // The width changes in each iteration, so the table and the pixels are really different each
    // time, as in a drag.
    width = width == 4000 ? 3900 : 4000;
    // A value of 2000 becomes 127 at width 4000 and 130 at width 3900. The largest, 4095, would
    // give 261 at width 4000, hence the limit of 255 before the cast to a byte.
    for (int v = 0; v < 4096; ++v) table[v] = static_cast<std::uint8_t>(std::min(255, v * 255 / width));
    for (std::size_t t = 0; t < images.size(); ++t) {
      SImage& image = images[t];
      for (std::size_t i = 0; i < image.stored.size(); ++i) image.shown[i] = table[image.stored[i]];
      const Rect& r = w.imageRects[t];
      info.header = image.header;
      // Set after the header is copied, since the copy overwrites it. It states that all 256 grey
      // entries are in use.
      info.header.biClrUsed = 256;
      StretchDIBits(hdc, r.left, r.top, r.Width(), r.Height(), 0, 0, info.header.biWidth,
                    info.header.biHeight, image.shown.data(),
                    reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
    }
    benchmark::ClobberMemory();
  }
  ReleaseDC(w.view->m_hWnd, hdc);
}

// The argument is an index into SSetup::windows: 0 is the 1 x 1 window and 1 the 4 x 4 one.
void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tiles4"});
  for (int window : {0, 1}) b->Args({window});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_WindowLevelDragStep)->Apply(Cases);
BENCHMARK(BM_WindowTableAndStretchDIBits)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
