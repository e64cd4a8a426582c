// The first road's figures. The sample CT's slices, read from their files, in a series window
// whose image panes hold slice image graphics over the study-model adapters: the view's paint
// through to the window's surface in 1 x 1 and 4 x 4 tiles, draft and full quality, beside
// StretchDIBits of the same window-levelled 8-bit pixels into the same rectangles in the same
// run (counter "frame": the time over the 16.7 ms frame of 60 Hz paging). And the program
// Vardex from its start to the first painted slice of the sample CT served by the stand-in
// (the stage LOAD_VISIBLE), beside curl fetching the same start-up reply and first image.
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
#include "platform/base/text.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/app/startup_requests.h"
#include "viewer/app/study_services.h"
#include "viewer/model/res_store.h"
#include "viewer/model/sequence.h"
#include "viewer/series/startup_listener.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"
#include "viewer/model/slice.h"
#include "viewer/model/slice_bitmap.h"
#include "viewer/series/envelope_views.h"
#include "viewer/series/series_doc.h"
#include "viewer/series/slice_image_graphic.h"
#include "viewer/views/child_frame.h"
#include "viewer/views/image_viewport.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/zor2_view.h"

namespace fs = std::filesystem;
using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// Times how long a loaded CT series takes to repaint in headless windows, and how long the whole
// viewer process takes from start to its first slice, each beside a simpler way of moving the
// data. Bench() builds one SSetup on first use: it fetches the study from the local server, waits
// for all slices to render and opens a 1 x 1 and a 4 x 4 window. The two paint benchmarks share
// those windows and pick one through Use(). The two process benchmarks need the server alone and
// run shell commands.
constexpr double kFrameMs = 1000.0 / 60.0;

// A counter of 1 means a paint takes exactly one 60 Hz frame: 33.3 ms over 4 iterations is 8.3 ms
// each, or 0.5. The guard avoids dividing by zero when no iteration ran.
void ReportFrame(benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
  const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  if (state.iterations() > 0) state.counters["frame"] = ms / state.iterations() / kFrameMs;
}

struct SWindow {
  CZor2View* view = nullptr;
  CChildFrame* frame = nullptr;
  // One rectangle per tile in view coordinates, in viewport order; the StretchDIBits benchmark
  // draws slice t into entry t.
  std::vector<Rect> imageRects;
};

// ---- start to first painted slice

using bench::Shell;
using bench::Slurp;
using bench::SServer;


// Made on the first call and not deleted, so its destructor does not run at exit. Callers take
// port 0 to mean that the server did not start.
SServer& Server() {
  static SServer* s = new SServer("zor-firstroad-bench");
  return *s;
}

// The sample CT from the stand-in through the viewer's start-up request, reply listener and
// study services, one series window per tiling.
struct SSetup {
  MdiFrameWnd* main = nullptr;
  CAppStudyServices services;
  std::unique_ptr<CStartupRequests> requests;
  CEnvelopeViewSeries* series = nullptr;
  // Entry 0 is tiled 1 x 1 and entry 1 is tiled 4 x 4; the first benchmark argument is this index.
  SWindow windows[2];
  int loaded = 0;
  // Stays false after any early return in the constructor. The paint benchmarks check it first,
  // because the window pointers may then still be null.
  bool ok = false;

  SSetup() {
    testkit::StartHeadless(testkit::OneScreen(2560, 1600), "/tmp");
    InstallSliceImageGraphics();
    main = new MdiFrameWnd;
    main->Create(nullptr, L"Vardex", WS_OVERLAPPEDWINDOW | WS_VISIBLE, Rect{0, 0, 2560, 1600});
    SServer& server = Server();
    if (server.port == 0) return;
    STransportSettings transport;
    // The server's own certificate serves as the authority file, so the HTTPS connection can be
    // verified against it.
    transport.caFile = (server.dir / "cert.pem").string();
    SetTransportSettings(transport);
    InstallLibCurlCacheCreator();
    // The address of a member is handed out here, so the setup has to outlive the replies; Bench()
    // never deletes it.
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
    // A failed Execute skips the wait. The wait itself is limited to 60 seconds, and either
    // failure leaves ok false.
    if (!requests->Execute({L"CTPHANTOM"}, load, 2, nullptr) || !requests->WaitForReplies(60000, nullptr))
      return;
    // One study was requested, so the first record is the one wanted.
    CStudyEnvelope* study = requests->Records().front().envelope;
    const std::vector<CSequence*> shown = CAppStudyServices::DisplayableSeries(study);
    if (shown.empty() || !services.ViewOf(study)) return;
    series = services.ViewOf(study)->SeriesOf(shown.front());
    if (!series) return;
    // All loads are started before the polling begins, so a single 60 second limit covers the
    // whole series.
    for (int i = 0; i < series->GetImageCount(); ++i) series->ImageAt(i)->StartLoad();
    const auto rendered = [this](int i) {
      SliceBitmap* bitmap = series->ImageAt(i)->GetModelSlice()->GetDisplayBitmap();
      // A slice without a display bitmap yet counts as not rendered, so the poll keeps waiting for
      // it.
      return bitmap && bitmap->IsRendered();
    };
    for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 60000; plat::Sleep(10)) {
      // The count starts again from zero on each poll, since a slice found rendered last time is
      // counted anew.
      loaded = 0;
      for (int i = 0; i < series->GetImageCount(); ++i) loaded += rendered(i);
      if (loaded == series->GetImageCount()) break;
    }
    // The windows are opened after the last slice has rendered, so no paint is timed on a partly
    // loaded series. A failure in the first window skips the second.
    ok = loaded == series->GetImageCount() && Open(0, 1) && Open(1, 4);
  }
  // Builds a document, frame and view for the series, sizes the view to 1024 x 1024, applies the
  // tiling and records where each image lands. The sequence is prepared before the frame is
  // created and attached once the frame exists, ahead of the initial update.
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
    // The frame's borders take part of its size, so the frame grows by what the view lacks: a
    // client area of 1008 x 985 adds 16 and 39 to the outer size. The result is measured again,
    // for at most three rounds.
    for (int round = 0; round < 3; ++round) {
      Rect client{}, outer{};
      w.view->GetClientRect(&client);
      GetWindowRect(w.frame->m_hWnd, &outer);
      const int dx = 1024 - client.Width(), dy = 1024 - client.Height();
      if (dx == 0 && dy == 0) break;
      w.frame->MoveWindow(Rect{0, 0, outer.Width() + dx, outer.Height() + dy}, TRUE);
      // Pending messages are handled before the next round measures, so that it sees the new
      // layout.
      testkit::PumpPending();
    }
    doc->SetTiling(tiles, tiles);
    w.view->RefreshImages();
    testkit::PumpPending();
    // The first paint and layout happen here, before the pane sizes are read and outside any timed
    // loop.
    UpdateWindow(w.view->m_hWnd);
    CViewPagePane* pane = w.view->GetPagePane();
    for (int t = 0; t < tiles * tiles; ++t) {
      CImagePane* image = pane->GetViewport(t)->GetImagePane();
      const Size s = image->GetSize();
      // Pane sizes are local to the pane; StretchDIBits draws on the view's device context and
      // needs view coordinates.
      w.imageRects.push_back(image->LocalRectToView(Rect{0, 0, s.cx, s.cy}));
    }
    return true;
  }
  // Shows one window and hides the other, then drains the messages this causes so that they do not
  // fall into the timed loop. It may be called only when ok is true.
  SWindow& Use(int index) {
    for (int i = 0; i < 2; ++i) ShowWindow(windows[i].frame->m_hWnd, i == index ? SW_SHOW : SW_HIDE);
    testkit::PumpPending();
    return windows[index];
  }
};

// The library can call a benchmark function several times to settle its iteration count; the
// static keeps the costly setup to one run.
SSetup& Bench() {
  static SSetup* s = new SSetup;
  return *s;
}

void BM_SeriesWindowPaint(benchmark::State& state) {
  SSetup& b = Bench();
  if (!b.ok) return state.SkipWithError(("the sample CT did not open: " + std::to_string(b.loaded) + " loaded").c_str());
  SWindow& w = b.Use(static_cast<int>(state.range(0)));
  // The window is shared between cases and keeps its mode, so the mode is set explicitly for both
  // draft and full quality.
  if (state.range(1)) w.view->EnterDraftMode();
  else w.view->LeaveDraftMode();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // UpdateWindow paints at once, but only if part of the window is invalid; without this call
    // the later passes would have nothing to draw.
    InvalidateRect(w.view->m_hWnd, nullptr, FALSE);
    UpdateWindow(w.view->m_hWnd);
    benchmark::ClobberMemory();
  }
  ReportFrame(state, std::chrono::steady_clock::now() - start);
}

// The slices' own 8-bit display bitmaps (bottom-up rows) through a grey colour table.
void BM_SliceStretchDIBits(benchmark::State& state) {
  SSetup& b = Bench();
  if (!b.ok) return state.SkipWithError("the sample CT did not open");
  SWindow& w = b.Use(static_cast<int>(state.range(0)));
  // StretchDIBits expects the colour table directly after the header, which this layout gives. The
  // cast to BITMAPINFO below relies on it.
  struct SGrey {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  } info{};
  for (int i = 0; i < 256; ++i) {
    const auto g = static_cast<std::uint8_t>(i);
    info.colours[i] = {g, g, g, 0};
  }
  std::vector<SliceBitmap*> bitmaps;
  // The pixels live in the chunk set's mappings: pinned for the run.
  std::vector<std::unique_ptr<LPCBM>> pins;
  for (std::size_t t = 0; t < w.imageRects.size(); ++t) {
    SliceBitmap* bitmap = b.series->ImageAt(static_cast<int>(t))->GetModelSlice()->GetDisplayBitmap();
    if (!bitmap || !bitmap->IsRendered()) return state.SkipWithError("no display bitmap");
    // The pin is taken before GetBits is asked for the pixels, and the vector holds it until the
    // function returns.
    pins.push_back(std::make_unique<LPCBM>(bitmap));
    if (!pins.back()->IsPinned() || !bitmap->GetBits(false)) return state.SkipWithError("no display bitmap");
    bitmaps.push_back(bitmap);
  }
  // Taken after the last early return, so no exit path leaves the device context unreleased.
  HDC hdc = GetDC(w.view->m_hWnd);
  // COLORONCOLOR drops or repeats pixels, while HALFTONE averages them, which makes them the
  // counterparts of draft and full quality.
  SetStretchBltMode(hdc, state.range(1) ? COLORONCOLOR : HALFTONE);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (std::size_t t = 0; t < bitmaps.size(); ++t) {
      const Rect& r = w.imageRects[t];
      // Each bitmap brings its own size, so its header is copied in per tile. The copy overwrites
      // the colour count, which then has to be set to the 256 entries above again.
      info.header = bitmaps[t]->Header();
      info.header.biClrUsed = 256;
      StretchDIBits(hdc, r.left, r.top, r.Width(), r.Height(), 0, 0, info.header.biWidth,
                    info.header.biHeight, bitmaps[t]->GetBits(false),
                    reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
    }
    benchmark::ClobberMemory();
  }
  ReportFrame(state, std::chrono::steady_clock::now() - start);
  ReleaseDC(w.view->m_hWnd, hdc);
}

// The argument called tiles4 is the index into SSetup::windows and not a tile count: 0 is one
// tile, 1 is sixteen.
void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tiles4", "draft"});
  for (int window : {0, 1})
    for (int draft : {1, 0}) b->Args({window, draft});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_SeriesWindowPaint)->Apply(Cases);
BENCHMARK(BM_SliceStretchDIBits)->Apply(Cases);


// Vardex from its start to its screenshot at LOAD_VISIBLE (then it ends); the counter
// "visible_ms" is the viewer's own time to LOAD_VISIBLE.
void BM_VardexStartToFirstPaintedSlice(benchmark::State& state) {
  SServer& s = Server();
  if (s.port == 0) return state.SkipWithError("the stand-in did not start");
  const std::string d = s.dir.string();
  // The settings, data, cache and runtime directories all lie under the server's directory, so the
  // viewer does not use the user's own. They are not cleared in the loop: what one run leaves
  // there is present for the next. ZOR_VARDEX is a string literal joined to its neighbours by the
  // compiler.
  const std::string command =
      "XDG_CONFIG_HOME='" + d + "/cfg' XDG_DATA_HOME='" + d + "/data' XDG_CACHE_HOME='" + d +
      "/cache' XDG_RUNTIME_DIR='" + d + "/runtime' QT_QPA_PLATFORM=offscreen ZOR_DEBUG_OUTPUT=1 ZOR_SCREENSHOT='" +
      d + "/shots' ZOR_SCREENSHOT_EXIT=1 '" ZOR_VARDEX "' /server=127.0.0.1:" + std::to_string(s.port) +
      " /site=zor /security=2 /p='" + d + "/params.txt' CTPHANTOM >'" + d + "/viewer.log' 2>&1";
  double visible = 0;
  for (auto _ : state) {
    if (Shell(command) != 0) return state.SkipWithError("the viewer failed");
    const std::string log = Slurp(s.dir / "viewer.log");
    const std::size_t at = log.find("LOAD_VISIBLE reached at ");
    // The marker text is 24 characters long, so atof starts right at the number: a log with 812
    // after the marker adds 812.
    if (at != std::string::npos) visible += std::atof(log.c_str() + at + 24);
  }
  state.counters["visible_ms"] = state.iterations() ? visible / state.iterations() : 0;
}
// The work happens in a child process, whose CPU time is not charged to this one, so wall time is
// measured.
BENCHMARK(BM_VardexStartToFirstPaintedSlice)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// curl: the start-up reply and the first image file it names.
void BM_CurlStartupReplyAndFirstImage(benchmark::State& state) {
  SServer& s = Server();
  if (s.port == 0) return state.SkipWithError("the stand-in did not start");
  const std::string d = s.dir.string();
  const std::string base = "https://127.0.0.1:" + std::to_string(s.port);
  // The steps are joined with && and run in order: fetch the reply, cut out the first image path
  // and the two session ids, then fetch that image. Cutting with -f2- keeps any further equals
  // signs in the path, and tr removes the carriage return. The second id is searched with a
  // leading ^ because the same word also ends WebSessionID. The last address stands in double
  // quotes so that the shell fills in the variables.
  const std::string command =
      "curl -fsS --cacert '" + d + "/cert.pem' -o '" + d + "/startup.txt' '" + base +
      "/viewerstartup?institution=&login=demo&password=pw-123&CompareMode=0&study=CTPHANTOM' && "
      "f=$(grep -a -m1 '^Image File=' '" + d + "/startup.txt' | cut -d= -f2- | tr -d '\\r') && "
      "sid=$(grep -a -m1 -o 'WebSessionID=[^[:space:]]*' '" + d + "/startup.txt' | cut -d= -f2) && "
      "exid=$(grep -a -m1 -o '^SessionID=[^[:space:]]*' '" + d + "/startup.txt' | cut -d= -f2) && "
      "curl -fsS --cacert '" + d + "/cert.pem' -o /dev/null \"" + base +
      "/getimage;jsessionid=$sid?exid=$exid&url=$f\"";
  // Each pass starts two curl processes, so process start and a new TLS connection are counted
  // twice.
  for (auto _ : state)
    if (Shell(command) != 0) return state.SkipWithError("curl failed");
}
BENCHMARK(BM_CurlStartupReplyAndFirstImage)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Supplies main, which reads the library's flags, such as a name filter, and runs the benchmarks
// registered in the program.
BENCHMARK_MAIN();
