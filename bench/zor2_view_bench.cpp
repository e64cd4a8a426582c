// The image view's paint through to the window's surface (invalidate, WM_PAINT, the view's
// OnDraw into its back buffer, the copy to the surface) for a 512 x 512 CT in 1 x 1 and 4 x 4
// tiles and a 3328 x 4096 mammogram in a 1920 x 1080 view, in draft and full quality; beside
// StretchDIBits of the same window-levelled 8-bit pixels into the same rectangles of the same
// window in the same run; and a page change of the 4 x 4 window. The counter "frame" is the
// time over the 16.7 ms frame of 60 Hz.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/views/child_frame.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/tests/view_pixels.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

constexpr double kFrameMs = 1000.0 / 60.0;

class BenchDoc : public CZor2Doc {
  UI_DECLARE_DYNCREATE(BenchDoc)
 public:
  BenchDoc() { RegisterDocument(this); }
  ~BenchDoc() override { UnregisterDocument(this); }
};
UI_IMPLEMENT_DYNCREATE(BenchDoc, CZor2Doc)

class BenchStudy final : public IViewStudy {
 public:
  std::wstring GetStudyKey() override { return L"1.2.840.bench"; }
};

struct Case {
  int imageWidth, imageHeight, tiles, viewWidth, viewHeight;
};

enum CaseId { kCt1x1, kCt4x4, kMammo };
const Case kCases[] = {
    {512, 512, 1, 1024, 1024},
    {512, 512, 4, 1024, 1024},
    {3328, 4096, 1, 1920, 1080},
};

// One study window per case in one headless MDI main window.
struct Window {
  std::unique_ptr<viewstest::PixelSeries> series;
  CZor2View* view = nullptr;
  CChildFrame* frame = nullptr;
  std::vector<Rect> imageRects;  // view client coordinates, per tile
};

struct Setup {
  MdiFrameWnd* main = nullptr;
  BenchStudy study;
  std::map<int, Window> windows;
  Setup() {
    testkit::StartHeadless(testkit::OneScreen(2560, 1600), "/tmp");
    SetImagePaneGraphicsHook(&viewstest::AddPixelGraphic);
    main = new MdiFrameWnd;
    main->Create(nullptr, L"Vardex", WS_OVERLAPPEDWINDOW | WS_VISIBLE, Rect{0, 0, 2560, 1600});
  }
  // The case's window, the only one shown (the others would cover it).
  Window& Use(int id) {
    Window& w = Open(id);
    for (auto& [other, window] : windows) {
      ShowWindow(window.frame->m_hWnd, other == id ? SW_SHOW : SW_HIDE);
    }
    testkit::PumpPending();
    return w;
  }
  Window& Open(int id) {
    auto found = windows.find(id);
    if (found != windows.end()) return found->second;
    const Case& c = kCases[id];
    Window& w = windows[id];
    w.series = std::make_unique<viewstest::PixelSeries>(&study, 4 * c.tiles * c.tiles, c.imageWidth,
                                                        c.imageHeight);
    for (int i = 0; i < w.series->GetImageCount(); ++i) w.series->Pixel(i)->fit = true;
    auto* doc = new BenchDoc;
    doc->PrepareSequence(w.series.get());
    CreateContext context;
    context.m_pCurrentDoc = doc;
    context.m_pNewViewClass = UI_RUNTIME_CLASS(CZor2View);
    auto* frame = new CChildFrame;
    w.frame = frame;
    frame->SetOwnerFrame(main);
    const Rect first{0, 0, c.viewWidth, c.viewHeight};
    frame->Create(nullptr, L"", WS_CHILD | WS_OVERLAPPEDWINDOW, first, main, &context);
    doc->AttachSequence(w.series.get());
    frame->InitialUpdateFrame(doc, TRUE);
    w.view = dynamic_cast<CZor2View*>(frame->GetActiveView());
    // The frame grows by its non-client parts so that the view's client is the case's size.
    for (int round = 0; round < 3; ++round) {
      Rect client{}, outer{};
      w.view->GetClientRect(&client);
      GetWindowRect(frame->m_hWnd, &outer);
      const int dx = c.viewWidth - client.Width(), dy = c.viewHeight - client.Height();
      if (dx == 0 && dy == 0) break;
      frame->MoveWindow(Rect{0, 0, outer.Width() + dx, outer.Height() + dy}, TRUE);
      testkit::PumpPending();
    }
    doc->SetTiling(c.tiles, c.tiles);
    w.view->RefreshImages();
    testkit::PumpPending();
    UpdateWindow(w.view->m_hWnd);
    CViewPagePane* pane = w.view->GetPagePane();
    for (int t = 0; t < c.tiles * c.tiles; ++t) {
      CImagePane* image = pane->GetViewport(t)->GetImagePane();
      const Size s = image->GetSize();
      w.imageRects.push_back(image->LocalRectToView(Rect{0, 0, s.cx, s.cy}));
    }
    return w;
  }
};

Setup& Bench() {
  static Setup* s = new Setup;
  return *s;
}

void SetQuality(CZor2View* view, bool draft) {
  if (draft) {
    view->EnterDraftMode();
  } else {
    view->LeaveDraftMode();
  }
}

void ReportFrame(benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
  const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  if (state.iterations() > 0) state.counters["frame"] = ms / state.iterations() / kFrameMs;
}

// The view's paint: invalidate, WM_PAINT and the view's buffered paint onto the surface.
void BM_ViewPaint(benchmark::State& state) {
  Window& w = Bench().Use(static_cast<int>(state.range(0)));
  const bool draft = state.range(1) != 0;
  SetQuality(w.view, draft);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    InvalidateRect(w.view->m_hWnd, nullptr, FALSE);
    UpdateWindow(w.view->m_hWnd);
    benchmark::ClobberMemory();
  }
  ReportFrame(state, std::chrono::steady_clock::now() - start);
}

// The same pixels by StretchDIBits into the same rectangles of the view's window.
void BM_StretchDIBits(benchmark::State& state) {
  Window& w = Bench().Use(static_cast<int>(state.range(0)));
  const bool draft = state.range(1) != 0;
  HDC hdc = GetDC(w.view->m_hWnd);
  SetStretchBltMode(hdc, draft ? COLORONCOLOR : HALFTONE);
  const int tiles = static_cast<int>(w.imageRects.size());
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int t = 0; t < tiles; ++t) {
      viewstest::PixelImage* image = w.series->Pixel(t);
      const Size is = image->GetImageSize();
      const Rect& r = w.imageRects[static_cast<std::size_t>(t)];
      StretchDIBits(hdc, r.left, r.top, r.Width(), r.Height(), 0, 0, is.cx, is.cy,
                    image->pixels.data(), viewstest::GreyInfo(is.cx, is.cy), DIB_RGB_COLORS,
                    SRCCOPY);
    }
    benchmark::ClobberMemory();
  }
  ReportFrame(state, std::chrono::steady_clock::now() - start);
  ReleaseDC(w.view->m_hWnd, hdc);
}

// A page change of the 4 x 4 CT window: the view steps its page (sixteen viewports take
// their images and lay out) and paints; beside StretchDIBits of the new page's sixteen images.
void BM_ViewPageChange(benchmark::State& state) {
  Window& w = Bench().Use(kCt4x4);
  SetQuality(w.view, true);
  int step = 1;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!w.view->StepPages(step)) {
      step = -step;
      w.view->StepPages(step);
    }
    UpdateWindow(w.view->m_hWnd);
    benchmark::ClobberMemory();
  }
  ReportFrame(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_ViewPageChange)->Unit(benchmark::kMillisecond);

void BM_StretchDIBitsPageChange(benchmark::State& state) {
  Window& w = Bench().Use(kCt4x4);
  HDC hdc = GetDC(w.view->m_hWnd);
  SetStretchBltMode(hdc, COLORONCOLOR);
  const int tiles = static_cast<int>(w.imageRects.size());
  const int pages = w.series->GetImageCount() / tiles;
  int page = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    page = (page + 1) % pages;
    for (int t = 0; t < tiles; ++t) {
      viewstest::PixelImage* image = w.series->Pixel(page * tiles + t);
      const Size is = image->GetImageSize();
      const Rect& r = w.imageRects[static_cast<std::size_t>(t)];
      StretchDIBits(hdc, r.left, r.top, r.Width(), r.Height(), 0, 0, is.cx, is.cy,
                    image->pixels.data(), viewstest::GreyInfo(is.cx, is.cy), DIB_RGB_COLORS,
                    SRCCOPY);
    }
    benchmark::ClobberMemory();
  }
  ReportFrame(state, std::chrono::steady_clock::now() - start);
  ReleaseDC(w.view->m_hWnd, hdc);
}
BENCHMARK(BM_StretchDIBitsPageChange)->Unit(benchmark::kMillisecond);

// (case, draft)
void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"case", "draft"});
  for (int id : {kCt1x1, kCt4x4, kMammo})
    for (int draft : {1, 0}) b->Args({id, draft});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ViewPaint)->Apply(Cases);
BENCHMARK(BM_StretchDIBits)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
