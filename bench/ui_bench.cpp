// The window system's image path: StretchDIBits of a 512 x 512 8-bit image onto a
// 1024 x 1024 window area, and a full-surface present; beside a plain QPainter::drawImage of
// the same data in the same run.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

constexpr int kSrc = 512, kDst = 1024;

// One pixel buffer seen in two ways, as a bitmap header with colour table for StretchDIBits and as
// a QImage, so both benchmarks draw the same picture.
struct Image8 {
  std::vector<std::uint8_t> bits;
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[256];
  } info;
  QImage qt;  // the same pixels and colour table for QPainter
  Image8() {
    // The low eight bits of x ^ y use all 256 colour indexes, and neighbouring pixels differ.
    bits.resize(static_cast<std::size_t>(kSrc) * kSrc);
    for (int y = 0; y < kSrc; ++y)
      for (int x = 0; x < kSrc; ++x)
        bits[static_cast<std::size_t>(y) * kSrc + static_cast<std::size_t>(x)] =
            static_cast<std::uint8_t>(x ^ y);
    info.h.biWidth = kSrc;
    info.h.biHeight = -kSrc;  // top-down, as the QImage
    info.h.biBitCount = 8;
    info.h.biClrUsed = 256;
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i) {
      // RGBQUAD starts with blue, while qRgb starts with red, hence the reversed order. Index 30
      // is red 10, green 225, blue 30 in both tables.
      info.colors[i] =
          RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i / 3), 0};
      table.push_back(qRgb(i / 3, 255 - i, i));
    }
    // This constructor does not copy the pixels, so bits must neither be resized nor freed while
    // the image is in use.
    qt = QImage(bits.data(), kSrc, kSrc, kSrc, QImage::Format_Indexed8);
    qt.setColorTable(table);
  }
};

// Not deleted, so the buffer behind the QImage stays valid until the process ends.
Image8& Source() {
  static Image8* img = new Image8;
  return *img;
}

// The start of the headless window system and the creation of the window happen once, in that
// order. The 1600 x 1200 screen has room for the whole window.
Hwnd Window1024() {
  static Hwnd h = [] {
    testkit::StartHeadless(testkit::OneScreen(1600, 1200), "/tmp");
    WNDCLASS wc;
    wc.lpfnWndProc = &DefWindowProc;
    wc.lpszClassName = L"UiBench";
    RegisterClass(&wc);
    return CreateWindowEx(0, L"UiBench", L"", WS_POPUP | WS_VISIBLE, 0, 0, kDst, kDst, nullptr,
                          nullptr, nullptr, nullptr);
  }();
  return h;
}

void BM_StretchDIBits8To1024(benchmark::State& state) {
  Hwnd h = Window1024();
  Image8& src = Source();
  HDC dc = GetDC(h);
  // Stretches without blending, as the QPainter benchmark does with smoothing off; each source
  // pixel becomes a 2 x 2 block.
  SetStretchBltMode(dc, COLORONCOLOR);
  for (auto _ : state) {
    StretchDIBits(dc, 0, 0, kDst, kDst, 0, 0, kSrc, kSrc, src.bits.data(),
                  reinterpret_cast<const BITMAPINFO*>(&src.info), DIB_RGB_COLORS, SRCCOPY);
    benchmark::ClobberMemory();
  }
  ReleaseDC(h, dc);
  // Items are destination pixels, 1048576 per iteration.
  state.SetItemsProcessed(state.iterations() * kDst * kDst);
}
BENCHMARK(BM_StretchDIBits8To1024)->Unit(benchmark::kMicrosecond);

void BM_QPainterDrawImage8To1024(benchmark::State& state) {
  Window1024();  // the same process state (Qt running)
  Image8& src = Source();
  QImage target(kDst, kDst, QImage::Format_RGB32);
  for (auto _ : state) {
    // The painter is created and ended inside the loop, so its setup counts in the time.
    QPainter p(&target);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRect(0, 0, kDst, kDst), src.qt);
    p.end();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kDst * kDst);
}
BENCHMARK(BM_QPainterDrawImage8To1024)->Unit(benchmark::kMicrosecond);

void BM_PresentFullSurface(benchmark::State& state) {
  Hwnd h = Window1024();
  for (auto _ : state) {
    testkit::PresentWhole(h);
    benchmark::ClobberMemory();
  }
  // Four bytes per pixel, 4 MiB per iteration.
  state.SetBytesProcessed(state.iterations() * kDst * kDst * 4);
}
BENCHMARK(BM_PresentFullSurface)->Unit(benchmark::kMicrosecond);

// The plain counterpart of the full-surface present: an unscaled copy between two images of the
// same size and format.
void BM_QPainterDrawImageFullSurface(benchmark::State& state) {
  Window1024();
  QImage surface(kDst, kDst, QImage::Format_RGB32);
  surface.fill(0xFF336699u);
  QImage target(kDst, kDst, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter p(&target);
    // Source mode replaces the target pixels without blending.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, surface);
    p.end();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kDst * kDst * 4);
}
BENCHMARK(BM_QPainterDrawImageFullSurface)->Unit(benchmark::kMicrosecond);

}  // namespace
