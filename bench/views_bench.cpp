// A page change of a 4 x 4 study window over a 512 x 512 CT: SetPage, sixteen viewports take
// their images, lay out and paint to the window's surface; beside a plain loop blitting the
// same sixteen prepared bitmaps into the same window in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/views/image_viewport.h"
#include "viewer/views/tests/fake_series.h"
#include "viewer/views/zor2_doc.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// 64 images make four pages of sixteen tiles. Each tile is 1024 / 4 = 256 pixels wide, so a 512
// pixel slice is drawn at half size.
constexpr int kSrc = 512, kWindow = 1024, kTiles = 4, kImages = 64;

// A display bitmap prepared from a 16-bit slice (window 40 / 400).
struct Prepared {
  // One byte a pixel without row padding. DIB rows must be a multiple of four bytes long, which
  // 512 is; another kSrc would have to keep to that.
  std::vector<std::uint8_t> bits;
  // The palette follows the header directly, as in a BITMAPINFO with 256 colours. Blit casts to
  // that type and depends on this layout.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[256];
  } info;
  explicit Prepared(int seed) {
    bits.resize(static_cast<std::size_t>(kSrc) * kSrc);
    for (int y = 0; y < kSrc; ++y) {
      for (int x = 0; x < kSrc; ++x) {
        // For seeds from 0 up the remainder is 0 to 1999, so the value runs from -1000 to 999.
        const int hu = ((x * 7 + y * 3 + seed * 11) % 2000) - 1000;  // a 16-bit value
        // The window's lower edge, 40 - 200 = -160, maps to 0 and its upper edge, 240, to 255. The
        // centre 40 gives 200 * 255 / 400 = 127, and values outside the window are clamped below.
        const int v = (hu - (40 - 200)) * 255 / 400;
        bits[static_cast<std::size_t>(y) * kSrc + x] =
            static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
    info.h.biWidth = kSrc;
    // A negative height declares the rows top-down, which is the order in which the loop above
    // fills them.
    info.h.biHeight = -kSrc;
    info.h.biBitCount = 8;
    info.h.biClrUsed = 256;
    for (int i = 0; i < 256; ++i) {
      const BYTE g = static_cast<BYTE>(i);
      info.colors[i] = RGBQUAD{g, g, g, 0};
    }
  }
  void Blit(HDC dc, const Rect& r) const {
    StretchDIBits(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, kSrc, kSrc,
                  bits.data(), reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS,
                  SRCCOPY);
  }
};

// Keyed by the image's address, so an entry is good only while the series that owns the image
// lives. The map is never deleted and so takes no part in destruction at exit.
std::map<IViewImage*, std::unique_ptr<Prepared>>& Bitmaps() {
  static auto* m = new std::map<IViewImage*, std::unique_ptr<Prepared>>;
  return *m;
}

// Stands for the slice image graphic: blits the pane's image's prepared bitmap.
class CBlitGraphic final : public CGraphic {
 public:
  explicit CBlitGraphic(CImagePane* pane) : m_pane(pane) {}
  void OnDraw(Dc* dc) override {
    IViewImage* image = m_pane->GetImage();
    if (!image) return;
    const Size s = m_pane->GetSize();
    // at() throws for an image without a prepared bitmap, so every image a pane can show has to be
    // registered in Setup first.
    Bitmaps().at(image)->Blit(dc->GetSafeHdc(), Rect{0, 0, s.cx, s.cy});
  }

 private:
  CImagePane* m_pane;
};

class BenchHost final : public IViewportHost {
 public:
  void OnViewportResized(int, int, int) override {}
  bool IsCineRunning() override { return false; }
  const void* GetStudyForFrame() override { return nullptr; }
  Hwnd GetViewWindow() override { return window; }
  Hwnd window{};
};

// Built in a fixed order: the headless display, the window, the host that hands the window out,
// the series with its bitmaps, the document, and last the viewports, which take the host.
struct Setup {
  Hwnd window{};
  viewstest::FakeStudy study;
  std::unique_ptr<viewstest::FakeSeries> series;
  CZor2Doc* doc = nullptr;
  BenchHost host;
  std::vector<cfc::ref<CImageViewport>> tiles;
  Setup() {
    testkit::StartHeadless(testkit::OneScreen(1600, 1200), "/tmp");
    WNDCLASS wc;
    wc.lpfnWndProc = &DefWindowProc;
    wc.lpszClassName = L"ViewsBench";
    RegisterClass(&wc);
    window = CreateWindowEx(0, L"ViewsBench", L"", WS_POPUP | WS_VISIBLE, 0, 0, kWindow, kWindow,
                            nullptr, nullptr, nullptr, nullptr);
    host.window = window;
    series = std::make_unique<viewstest::FakeSeries>(&study, kImages, kSrc, kSrc);
    // The page change benchmark sets no tiling of its own, so the 4 x 4 arrangement is given here,
    // before the document receives the series.
    series->layout.columns = kTiles;
    series->layout.rows = kTiles;
    for (int i = 0; i < kImages; ++i) {
      // Window-levelling all images here keeps it out of both timed loops.
      Bitmaps()[series->GetImage(i)] = std::make_unique<Prepared>(i);
    }
    doc = new CZor2Doc;
    doc->m_bAutoDelete = FALSE;
    doc->PrepareSequence(series.get());
    const int tile = kWindow / kTiles;
    for (int i = 0; i < kTiles * kTiles; ++i) {
      cfc::ref<CImageViewport> v(new CImageViewport(&host, 0, 0, i));
      v->CreateGraphics();
      v->GetImagePane()->AddChild(new CBlitGraphic(v->GetImagePane()));
      // The column is i % 4 and the row i / 4: tile 6 is column 2, row 1, and gets {512, 256, 768,
      // 512}.
      v->SetBounds({(i % kTiles) * tile, (i / kTiles) * tile, (i % kTiles + 1) * tile,
                    (i / kTiles + 1) * tile});
      tiles.push_back(v);
    }
  }
};

Setup& Bench() {
  static Setup* s = new Setup;
  return *s;
}

void BM_PageChange4x4(benchmark::State& state) {
  Setup& s = Bench();
  HDC hdc = GetDC(s.window);
  // This mode drops pixels instead of averaging them. Both benchmarks set it, so their blits do
  // the same work.
  SetStretchBltMode(hdc, COLORONCOLOR);
  Dc dc;
  dc.Attach(hdc);
  int page = 0;
  for (auto _ : state) {
    page = (page + 1) % s.doc->GetPageCount();
    // The page must change before the tiles ask for their images, since GetImageInTile answers for
    // the current page. All tiles are laid out before the first one is drawn.
    s.doc->SetPage(page, true, false);
    for (int i = 0; i < kTiles * kTiles; ++i) {
      s.tiles[i]->SetImage(s.doc->GetImageInTile(i), false);
      s.tiles[i]->UpdateLayout();
    }
    for (auto& tile : s.tiles) tile->Draw(&dc);
    benchmark::ClobberMemory();
  }
  // Takes the handle out of dc before it is released, so that dc no longer holds it when it is
  // destroyed.
  dc.Detach();
  ReleaseDC(s.window, hdc);
}
BENCHMARK(BM_PageChange4x4)->Unit(benchmark::kMicrosecond);

void BM_PlainBlit16(benchmark::State& state) {
  Setup& s = Bench();
  HDC hdc = GetDC(s.window);
  SetStretchBltMode(hdc, COLORONCOLOR);
  const int tile = kWindow / kTiles;
  int page = 0;
  for (auto _ : state) {
    page = (page + 1) % (kImages / (kTiles * kTiles));
    for (int i = 0; i < kTiles * kTiles; ++i) {
      // Images are numbered page by page: page 3, tile 5 is image 3 * 16 + 5 = 53.
      IViewImage* image = s.series->GetImage(page * kTiles * kTiles + i);
      Bitmaps().at(image)->Blit(hdc, Rect{(i % kTiles) * tile, (i / kTiles) * tile,
                                          (i % kTiles + 1) * tile, (i / kTiles + 1) * tile});
    }
    benchmark::ClobberMemory();
  }
  ReleaseDC(s.window, hdc);
}
BENCHMARK(BM_PlainBlit16)->Unit(benchmark::kMicrosecond);

}  // namespace

// Expands to main(), so only one source with this line can be linked into a program.
BENCHMARK_MAIN();
