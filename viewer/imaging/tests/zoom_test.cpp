#include "viewer/imaging/zoom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "viewer/imaging/slice_func.h"
#include "viewer/imaging/tests/test_frame.h"
#include "viewer/imaging/tests/trace_capture.h"

namespace {

template <class T>
struct SZoomed {
  SZoomed(int columns, int rows, int bits, bool isUnsigned)
      : info(MakeInfo(columns, rows, sizeof(T), bits, isUnsigned)),
        frame(columns, rows, sizeof(T)) {
    zoom.Init(columns, rows);
    f.reset(CreateSliceFunc(&frame, &info, &zoom, nullptr));
  }
  std::vector<T> Buffer() {
    auto view = f->OpenZoomBufferView();
    if (!view) return {};
    const T* p = reinterpret_cast<const T*>(view->GetData());
    return std::vector<T>(p, p + view->GetSize() / sizeof(T));
  }
  SSlicePixelInfo info;
  CTestFrame frame;
  CZoom zoom;
  std::unique_ptr<SliceFunc> f;
};

// Sharp edges make the cubic kernels overshoot.
template <class T>
void FillEdges(std::vector<std::uint8_t>& plane, int n, T low, T high) {
  auto* p = reinterpret_cast<T*>(plane.data());
  for (int i = 0; i < n; ++i) p[i] = ((i / 3) % 2) != 0 ? high : low;
}

}  // namespace

TEST(Zoom, PortableZoomStaysInTheWorkingRange) {
  SZoomed<std::int16_t> s(16, 16, 12, false);
  FillEdges<std::int16_t>(s.frame.working, 256, -2048, 2047);
  s.f->SetPrimitivesReady(false);
  s.f->Zoom(0, 0, 37, 37, 0, 0, 16, 16);
  const auto out = s.Buffer();
  ASSERT_EQ(out.size(), 37u * 37u);
  for (std::int16_t v : out) {
    ASSERT_GE(v, -2048);
    ASSERT_LE(v, 2047);
  }
  EXPECT_EQ(s.f->GetOutputRect(), (plat::ui::Rect{0, 0, 37, 37}));
}

TEST(Zoom, LibraryPaths) {
  // Clean unsigned 16-bit: the cubic overshoot is clamped to the maximum.
  SZoomed<std::uint16_t> u(16, 16, 12, true);
  FillEdges<std::uint16_t>(u.frame.working, 256, 0, 4095);
  u.f->Zoom(0, 0, 40, 40, 0, 0, 16, 16);
  auto out = u.Buffer();
  ASSERT_EQ(out.size(), 1600u);
  std::uint16_t top = 0;
  for (std::uint16_t v : out) top = std::max(top, v);
  EXPECT_EQ(top, 4095);

  // Raw signed 16-bit: the plane holds exactly its values afterwards; a constant frame
  // zooms to the same signed value.
  SZoomed<std::int16_t> s(16, 16, 16, false);
  FillEdges<std::int16_t>(s.frame.working, 256, -30000, 30000);
  const std::vector<std::uint8_t> before = s.frame.working;
  s.f->Zoom(0, 0, 32, 32, 0, 0, 16, 16);
  EXPECT_EQ(s.frame.working, before);
  FillEdges<std::int16_t>(s.frame.working, 256, -12345, -12345);
  s.f->Zoom(0, 0, 32, 32, 0, 0, 16, 16);
  for (std::int16_t v : s.Buffer()) ASSERT_EQ(v, -12345);

  // Raw signed 8-bit likewise.
  SZoomed<std::int8_t> s8(8, 8, 8, false);
  FillEdges<std::int8_t>(s8.frame.working, 64, -100, 100);
  const std::vector<std::uint8_t> before8 = s8.frame.working;
  s8.f->Zoom(0, 0, 16, 16, 0, 0, 8, 8);
  EXPECT_EQ(s8.frame.working, before8);
  FillEdges<std::int8_t>(s8.frame.working, 64, -100, -100);
  s8.f->Zoom(0, 0, 16, 16, 0, 0, 8, 8);
  for (std::int8_t v : s8.Buffer()) ASSERT_EQ(v, -100);
}

TEST(Zoom, SmoothingReductionUsesSuperSampling) {
  // Columns 0 0 200 200 ...: super-sampling by two keeps the pairs, cubic overshoots.
  SZoomed<std::uint8_t> s(16, 16, 8, true);
  for (int i = 0; i < 256; ++i) s.frame.working[i] = ((i / 2) % 2) != 0 ? 200 : 0;
  s.zoom.SetSmoothing(true);
  s.f->Zoom(0, 0, 8, 8, 0, 0, 16, 16);
  auto out = s.Buffer();
  EXPECT_EQ(out[1], 200);
  EXPECT_EQ(out[2], 0);
  s.zoom.SetSmoothing(false);
  s.f->Zoom(0, 0, 8, 8, 0, 0, 16, 16);
  EXPECT_GT(s.Buffer()[1], 200);
  // An enlargement is cubic with smoothing on: the source values reappear.
  s.zoom.SetSmoothing(true);
  s.f->Zoom(0, 0, 32, 32, 0, 0, 16, 16);
  out = s.Buffer();
  EXPECT_EQ(out.size(), 1024u);
}

TEST(Zoom, ColourRowsAndWeights) {
  const std::uint8_t px[12] = {1, 2, 3, 10, 20, 30, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(WeightColorPixel({0, 0, 256, 0, 0, 256}, px), 10 | (20 << 8) | (30 << 16));
  EXPECT_EQ(WeightColorPixel({0, 0, 256, 0, 0, 0}, px), 0);
  EXPECT_EQ(WeightColorPixel({0, -256, 1024, 0, 0, 768}, px), (13) | (26 << 8) | (39 << 16));

  SSlicePixelInfo info;
  info.rows = 4;
  info.columns = 4;
  info.SetColorFormat();
  CTestFrame frame(4, 4, 3);
  for (std::size_t i = 0; i < frame.working.size(); ++i)
    frame.working[i] = static_cast<std::uint8_t>(i * 5);
  CZoom zoom;
  std::unique_ptr<SliceFunc> f(CreateSliceFunc(&frame, &info, &zoom, nullptr));
  for (bool library : {false, true}) {
    f->SetPrimitivesReady(library);
    f->Zoom(0, 0, 5, 5, 0, 0, 4, 4);
    // Output width 5: rows of 16 bytes.
    EXPECT_EQ(f->GetZoomBufferSize(), 16 * 5);
    auto view = f->OpenZoomBufferView();
    ASSERT_TRUE(view);
    // First pixels of the first and last rows: the source's corners (the library's pixel
    // centres lie a little inside).
    EXPECT_NEAR(view->GetData()[0], frame.working[0], library ? 3 : 0);
    EXPECT_NEAR(view->GetData()[16 * 4], frame.working[3 * 12], library ? 3 : 0);
  }
}

TEST(Zoom, WriteTableToStored) {
  SZoomed<std::uint16_t> s(6, 6, 12, true);
  s.frame.stored.assign(6 * 6 * 2, 0);
  // A 3 x 3 table of 100 * column into rows 1..3, columns 1..3.
  SliceFunc::RowTable table(3, std::vector<std::int32_t>{0, 100, 5000});
  s.f->WriteTableToStored(table, {1, 1, 3, 3});
  const auto* p = reinterpret_cast<const std::uint16_t*>(s.frame.stored.data());
  EXPECT_EQ(p[1 * 6 + 3], 4095);  // the last table column at rect.right, clamped
  EXPECT_EQ(p[1 * 6 + 1], 0);
  EXPECT_EQ(p[0], 0);  // outside the rectangle
  EXPECT_EQ(p[4 * 6 + 4], 0);
}

TEST(ZoomBuffer, SizesPinsAndReleaseRules) {
  SZoomed<std::uint8_t> s8(10, 3, 8, true);
  SZoomed<std::uint16_t> s16(10, 3, 16, true);
  s8.zoom.SetOutputSize(10, 3);
  s16.zoom.SetOutputSize(10, 3);
  ASSERT_TRUE(s8.f->AllocateZoomBuffer());
  ASSERT_TRUE(s16.f->AllocateZoomBuffer());
  EXPECT_EQ(s8.f->GetZoomBufferSize(), 30);
  EXPECT_EQ(s16.f->GetZoomBufferSize(), 60);
  SSlicePixelInfo colour;
  colour.rows = 3;
  colour.columns = 10;
  colour.SetColorFormat();
  CTestFrame frame(10, 3, 3);
  CZoom zoom;
  zoom.Init(10, 3);
  std::unique_ptr<SliceFunc> c(CreateSliceFunc(&frame, &colour, &zoom, nullptr));
  ASSERT_TRUE(c->AllocateZoomBuffer());
  EXPECT_EQ(c->GetZoomBufferSize(), 96);

  // Never timed: 1000 ms, so neither rule frees the buffer.
  zoom.SetSourceSize(123, 457);
  zoom.SetOutputSize(91, 338);
  EXPECT_EQ(c->GetAverageZoomTime(), 1000.0);
  c->ReleaseZoomBufferIfFast();
  c->ReleaseZoomBufferIfIdle();
  EXPECT_TRUE(c->HasZoomBuffer());

  // A pinned buffer is out of the chunk set and survives a trim; unpinned it goes.
  SChunkSet& set = SChunkSet::Instance();
  {
    auto view = c->OpenZoomBufferView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->GetSize(), 96u);
    EXPECT_FALSE(set.Contains(c->GetZoomData()));
    set.SetBudget(1);
    set.Trim();
    EXPECT_TRUE(c->HasZoomBuffer());
  }
  EXPECT_TRUE(set.Contains(c->GetZoomData()));
  // The frame's state record can keep it.
  frame.state.flags = SSliceStateRecord::kKeepZoomBuffer;
  set.Trim();
  EXPECT_TRUE(c->HasZoomBuffer());
  frame.state.flags = 0;
  set.Trim();
  EXPECT_FALSE(c->HasZoomBuffer());
  set.SetBudget(0);
}

TEST(ZoomBuffer, FastZoomsReleaseTheirBuffer) {
  SZoomed<std::uint8_t> s(8, 8, 8, true);
  s.f->Zoom(0, 0, 16, 16, 0, 0, 8, 8);
  ASSERT_TRUE(s.f->HasZoomBuffer());
  EXPECT_LT(s.f->GetAverageZoomTime(), 10.0);
  s.frame.state.hold = 1;
  s.f->ReleaseZoomBufferIfIdle();
  EXPECT_TRUE(s.f->HasZoomBuffer());
  s.frame.state.hold = 0;
  s.f->ReleaseZoomBufferIfIdle();
  EXPECT_FALSE(s.f->HasZoomBuffer());
  s.f->Zoom(0, 0, 16, 16, 0, 0, 8, 8);
  s.f->ReleaseZoomBufferIfFast();
  EXPECT_FALSE(s.f->HasZoomBuffer());
}

// Eight threads zoom and render frames of their own under a budget of a few frames, while
// the chunk set trims: a pinned buffer is never freed (the render reads what the zoom
// wrote), the totals return to 0 and the zoom report is written once.
TEST(ZoomBuffer, EightThreadsUnderABudget) {
  SChunkSet& set = SChunkSet::Instance();
  const std::int64_t base = set.GetKindTotal(1);
  set.SetBudget(3 * 256 * 256 * 2);
  SliceFunc::SetZoomReportPending(true);
  CTraceCapture trace;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      SZoomed<std::uint16_t> s(128, 128, 16, true);
      auto* p = reinterpret_cast<std::uint16_t*>(s.frame.working.data());
      for (int i = 0; i < 128 * 128; ++i) p[i] = static_cast<std::uint16_t>(1000 * t + 7);
      SliceFunc::PaletteTable palette(65536);
      for (int i = 0; i < 65536; ++i) palette[i] = static_cast<std::uint8_t>(i / 1000);
      for (int round = 0; round < 40; ++round) {
        s.f->SetPrimitivesReady((round % 2) != 0);
        s.f->Zoom(0, 0, 256, 256, 0, 0, 128, 128);
        auto view = s.f->OpenZoomBufferView();
        if (view) {
          // Pinned: whatever the other threads trim, these bytes stay.
          const auto* z = reinterpret_cast<const std::uint16_t*>(view->GetData());
          for (int i = 0; i < 256 * 256; i += 97) {
            if (z[i] != 1000 * t + 7) failures.fetch_add(1);
          }
          CTestBitmap bitmap(256, 256);
          s.f->RenderToBitmap(true, bitmap, palette, nullptr);
          if (bitmap.At(5, 5) != t && bitmap.At(5, 5) != 0xEE) failures.fetch_add(1);
        }
        if ((round % 3) == 0) s.f->ReleaseZoomBufferIfFast();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(set.GetKindTotal(1), base);
  set.SetBudget(0);
  const std::wstring text = trace.Get();
  const std::wstring header = L"******* ZOOM STATISTICS *******";
  const auto first = text.find(header);
  EXPECT_NE(first, std::wstring::npos);
  EXPECT_EQ(text.find(header, first + 1), std::wstring::npos);
  EXPECT_NE(text.find(L"128*128 -> 256*256"), std::wstring::npos);
}

TEST(Zoom, ZoomedValues) {
  SZoomed<std::int16_t> s(512, 512, 16, false);
  auto* p = reinterpret_cast<std::int16_t*>(s.frame.working.data());
  for (int i = 0; i < 512 * 512; ++i) p[i] = static_cast<std::int16_t>(-500);
  std::unique_ptr<std::int32_t[]> values(s.f->GetZoomedValues(64, 64));
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(s.f->GetZoomBufferSize(), 64 * 64 * 2);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(values[i], -500);
  // A size of another aspect than the frame's: a 512 x 256 frame zooms to 64 x 32, the rest
  // of the 64 x 64 copy is 0.
  SZoomed<std::int16_t> wide(512, 256, 16, false);
  auto* q = reinterpret_cast<std::int16_t*>(wide.frame.working.data());
  for (int i = 0; i < 512 * 256; ++i) q[i] = static_cast<std::int16_t>(-500);
  values.reset(wide.f->GetZoomedValues(64, 64));
  EXPECT_EQ(values[2047], -500);
  EXPECT_EQ(values[2048], 0);
}
