#include <gtest/gtest.h>

#include <memory>
#include <numeric>

#include "viewer/imaging/basic_lut.h"
#include "viewer/imaging/slice_func.h"
#include "viewer/imaging/tests/test_frame.h"
#include "viewer/imaging/zoom.h"

namespace {

// A frame of a pixel kind whose memory rows hold the values given, and an identity palette.
template <class T>
struct SRender {
  SRender(int columns, int rows, int bits, bool isUnsigned, const std::vector<T>& values)
      : info(MakeInfo(columns, rows, sizeof(T), bits, isUnsigned)),
        frame(columns, rows, sizeof(T)) {
    frame.SetAll(values);
    zoom.Init(columns, rows);
    f.reset(CreateSliceFunc(&frame, &info, &zoom, nullptr));
    palette.resize(static_cast<std::size_t>(info.valueCount));
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i);
  }
  SSlicePixelInfo info;
  CTestFrame frame;
  CZoom zoom;
  std::unique_ptr<SliceFunc> f;
  SliceFunc::PaletteTable palette;
};

}  // namespace

TEST(RenderLoop, OrientationMirrorAndFlip) {
  // Memory rows: row 0 = 1 2 3, row 1 = 4 5 6 (row 1 is the top image row).
  SRender<std::uint8_t> r(3, 2, 8, true, {1, 2, 3, 4, 5, 6});
  struct {
    bool mirror, flip;
    std::uint8_t row0[3], row1[3];
  } cases[] = {
      {false, false, {4, 5, 6}, {1, 2, 3}},
      {true, false, {6, 5, 4}, {3, 2, 1}},
      {false, true, {1, 2, 3}, {4, 5, 6}},
      {true, true, {3, 2, 1}, {6, 5, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mirror << c.flip);
    r.frame.mirror = c.mirror;
    r.frame.flip = c.flip;
    CTestBitmap bitmap(3, 2);
    r.f->RenderToBitmap(false, bitmap, r.palette, nullptr);
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(bitmap.At(x, 0), c.row0[x]);
      EXPECT_EQ(bitmap.At(x, 1), c.row1[x]);
    }
    // The row padding keeps its bytes.
    EXPECT_EQ(bitmap.At(3, 0), 0xEE);
  }
}

TEST(RenderLoop, OutputModes) {
  SRender<std::uint8_t> r(2, 1, 8, true, {200, 255});
  r.frame.mode1 = true;
  r.frame.offset = 10;
  r.frame.scale = 128;
  CTestBitmap bitmap(2, 1);
  r.f->RenderToBitmap(false, bitmap, r.palette, nullptr);
  EXPECT_EQ(bitmap.At(0, 0), 110);
  r.frame.scale = 512;
  r.frame.mode2 = true;  // mode 1 wins
  r.f->RenderToBitmap(false, bitmap, r.palette, nullptr);
  EXPECT_EQ(bitmap.At(1, 0), 8);
  r.frame.mode1 = false;
  r.f->RenderToBitmap(false, bitmap, r.palette, nullptr);
  EXPECT_EQ(bitmap.At(1, 0), 255);
}

TEST(RenderLoop, SignedPositionsAndIndexTable) {
  SRender<std::int16_t> s(2, 1, 16, false, {-32768, 0});
  std::iota(s.palette.begin(), s.palette.end(), 0);
  s.palette[0] = 11;
  s.palette[32768] = 22;
  CTestBitmap bitmap(2, 1);
  s.f->RenderToBitmap(false, bitmap, s.palette, nullptr);
  EXPECT_EQ(bitmap.At(0, 0), 11);
  EXPECT_EQ(bitmap.At(1, 0), 22);

  // Unsigned 16-bit with a 4096-entry index table: value 100 reads palette[entries[100]].
  SRender<std::uint16_t> u(2, 1, 16, true, {100, 65535});
  std::vector<std::int32_t> entries(4096);
  for (int i = 0; i < 4096; ++i) entries[i] = 4095 - i;
  CBasicLUT* lut = new CBasicLUT(L"Test", {4096, 0, 12, L""}, entries, L"", false);
  lut->AddRef();
  lut->SetInputDescription(12, false, true);
  SliceFunc::PaletteTable pal(4096);
  for (int i = 0; i < 4096; ++i) pal[i] = static_cast<std::uint8_t>(i / 16);
  u.f->RenderToBitmap(false, bitmap, pal, lut);
  EXPECT_EQ(bitmap.At(0, 0), (4095 - 100) / 16);
  // 65535 lies beyond the 12-bit index table: its last entry (0), never past it.
  EXPECT_EQ(bitmap.At(1, 0), 0);
  // A palette shorter than the values: its last entry.
  SliceFunc::PaletteTable shortPal = {1, 2, 3};
  u.f->RenderToBitmap(false, bitmap, shortPal, nullptr);
  EXPECT_EQ(bitmap.At(0, 0), 3);
  lut->Release();
}

TEST(RenderLoop, ZoomedValuesLimitedAndSizes) {
  // Unsigned 8-bit, 7 bits (maximum 127), zoom 2 x 2 onto 4 x 4 through the library.
  SRender<std::uint8_t> r(2, 2, 7, true, {200, 200, 200, 200});
  r.palette.assign(256, 0);
  r.palette[127] = 99;
  r.f->Zoom(0, 0, 4, 4, 0, 0, 2, 2);
  for (bool mirror : {false, true}) {
    r.frame.mirror = mirror;
    CTestBitmap bitmap(4, 4);
    r.f->RenderToBitmap(true, bitmap, r.palette, nullptr);
    EXPECT_EQ(bitmap.At(0, 0), 99);
    EXPECT_EQ(bitmap.At(3, 3), 99);
  }
  // A bitmap larger than the output: only the output's part is written.
  CTestBitmap large(6, 5);
  r.f->RenderToBitmap(true, large, r.palette, nullptr);
  EXPECT_EQ(large.At(3, 3), 99);
  EXPECT_EQ(large.At(4, 0), 0xEE);
  EXPECT_EQ(large.At(0, 4), 0xEE);
  // A smaller bitmap: its size is written.
  CTestBitmap small(3, 2);
  r.f->RenderToBitmap(true, small, r.palette, nullptr);
  EXPECT_EQ(small.At(2, 1), 99);
}

TEST(RenderLoop, ColourByteOrder) {
  SSlicePixelInfo info;
  info.rows = 1;
  info.columns = 2;
  info.SetColorFormat();
  CTestFrame frame(2, 1, 3);
  frame.working = {10, 20, 30, 40, 50, 60};
  CZoom zoom;
  std::unique_ptr<SliceFunc> f(CreateSliceFunc(&frame, &info, &zoom, nullptr));
  SliceFunc::PaletteTable pal(256);
  std::iota(pal.begin(), pal.end(), 0);
  CTestBitmap bitmap(2, 1, 3);
  f->RenderToBitmap(false, bitmap, pal, nullptr);
  const std::uint8_t expected[6] = {30, 20, 10, 60, 50, 40};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bitmap.pixels[i], expected[i]);
  frame.mirror = true;
  f->RenderToBitmap(false, bitmap, pal, nullptr);
  EXPECT_EQ(bitmap.pixels[0], 60);
  EXPECT_EQ(bitmap.pixels[3], 30);
}

TEST(RenderLoop, NoPlaneWritesNothing) {
  SRender<std::uint8_t> r(2, 2, 8, true, {1, 2, 3, 4});
  r.frame.noPlane = true;
  CTestBitmap bitmap(2, 2);
  r.f->RenderToBitmap(false, bitmap, r.palette, nullptr);
  r.f->RenderToBitmap(true, bitmap, r.palette, nullptr);
  for (std::uint8_t b : bitmap.pixels) EXPECT_EQ(b, 0xEE);
}

// A frame large enough to be rendered in row bands gives the bytes of the row-by-row rule.
TEST(RenderLoop, RowBandsGiveTheSameBytes) {
  const int n = 2048;
  std::vector<std::uint16_t> values(static_cast<std::size_t>(n) * n);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<std::uint16_t>((i * 2654435761u) >> 16);
  SRender<std::uint16_t> r(n, n, 16, true, values);
  for (std::size_t i = 0; i < r.palette.size(); ++i)
    r.palette[i] = static_cast<std::uint8_t>(i * 7 / 3);
  for (bool mirror : {false, true}) {
    for (bool flip : {false, true}) {
      r.frame.mirror = mirror;
      r.frame.flip = flip;
      CTestBitmap bitmap(n, n);
      r.f->RenderToBitmap(false, bitmap, r.palette, nullptr);
      int wrong = 0;
      for (int row = 0; row < n; ++row) {
        // Memory row `row` of the bitmap holds image row y (top first) unless flipped.
        const int y = flip ? n - 1 - row : row;
        const std::uint16_t* src = values.data() + static_cast<std::size_t>(n - 1 - y) * n;
        for (int x = 0; x < n; ++x) {
          const std::uint8_t want = r.palette[src[mirror ? n - 1 - x : x]];
          if (bitmap.At(x, row) != want) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0) << mirror << flip;
    }
  }
}
