#include "viewer/imaging/palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "viewer/imaging/basic_lut.h"
#include "viewer/imaging/slice_func.h"
#include "viewer/imaging/tests/test_frame.h"
#include "viewer/imaging/tests/trace_capture.h"
#include "viewer/imaging/zoom.h"

namespace {

struct SFunc {
  SFunc(int bytes, int bits, bool isUnsigned)
      : info(MakeInfo(2, 2, bytes, bits, isUnsigned)), frame(2, 2, bytes) {
    f.reset(CreateSliceFunc(&frame, &info, &zoom, nullptr));
  }
  SSlicePixelInfo info;
  CTestFrame frame;
  CZoom zoom;
  std::unique_ptr<SliceFunc> f;
};

class CPalette : public CBasicPalette {};

}  // namespace

TEST(PaletteTable, LinearWindow) {
  SFunc u8(1, 8, true);
  SliceFunc::PaletteTable t;
  u8.f->RebuildPaletteTable(100, 200, t, nullptr, false, false);
  ASSERT_EQ(t.size(), 256u);
  struct {
    int v, level;
  } plain[] = {{0, 0}, {100, 0}, {101, 2}, {150, 128}, {199, 253}, {200, 255}, {255, 255}};
  for (auto c : plain) EXPECT_EQ(t[c.v], c.level) << c.v;
  u8.f->RebuildPaletteTable(100, 200, t, nullptr, false, true);
  struct {
    int v, level;
  } inverted[] = {{100, 255}, {0, 255}, {150, 127}, {200, 0}, {255, 0}};
  for (auto c : inverted) EXPECT_EQ(t[c.v], c.level) << c.v;
  // No ramp for an empty window.
  u8.f->RebuildPaletteTable(120, 120, t, nullptr, false, false);
  EXPECT_EQ(t[120], 0);
  EXPECT_EQ(t[121], 255);
  // Every value brute force against the formula, a narrow and a wide window.
  for (auto [low, high] : {std::pair{10, 13}, std::pair{-50, 400}}) {
    u8.f->RebuildPaletteTable(low, high, t, nullptr, false, false);
    for (int v = 0; v < 256; ++v) {
      const int d = v - low;
      const int w = high - low;
      const int expected = d <= 0 ? 0 : (d >= w ? 255 : d * 256 / w);
      ASSERT_EQ(t[v], expected) << v;
    }
  }

  SFunc s16(2, 16, false);
  s16.f->RebuildPaletteTable(-100, 100, t, nullptr, false, false);
  ASSERT_EQ(t.size(), 65536u);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[32768], 128);
  // Full byte range and lookup-table sizes.
  s16.f->RebuildPaletteTable(0, 255, t, nullptr, true, false);
  EXPECT_EQ(t.size(), 256u);
  EXPECT_EQ(t[128], 128);
  CBasicLUT* lut =
      new CBasicLUT(L"Test", {4096, 0, 12, L""}, std::vector<int>(4096, 1), L"", false);
  lut->AddRef();
  s16.f->RebuildPaletteTable(0, 4095, t, lut, false, false);
  EXPECT_EQ(t.size(), 4096u);
  EXPECT_EQ(t[2048], 128);
  lut->Release();
}

TEST(PaletteTable, SigmoidWindow) {
  SFunc u8(1, 8, true);
  SliceFunc::PaletteTable t;
  {
    CTraceCapture trace;
    EXPECT_TRUE(u8.f->RebuildPaletteTableForSigmoid(0, 255, t, false));
    EXPECT_NE(trace.Get().find(L"SIGMOID Palette Table: WW = 255, WC = 128"), std::wstring::npos);
  }
  EXPECT_EQ(t[0], 30);
  EXPECT_EQ(t[127], 127);
  EXPECT_EQ(t[128], 127);
  EXPECT_EQ(t[255], 224);

  SFunc s16(2, 16, false);
  ASSERT_TRUE(s16.f->RebuildPaletteTableForSigmoid(-100, 100, t, false));
  EXPECT_EQ(t[32768 - 100], 30);
  EXPECT_EQ(t[32768], 127);
  EXPECT_EQ(t[32768 + 100], 225);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[65535], 255);
  // The table agrees with evaluating every position.
  SliceFunc::PaletteTable ramp;
  s16.f->RebuildPaletteTable(-32768, 32767, ramp, nullptr, false, false);
  for (int i = 0; i < 65536; ++i) {
    const double e = std::exp((-32768.0 + i - 0.0) * -4.0 / 200.0);
    const int s = std::clamp(static_cast<int>(65535 / (e + 1.0)), 0, 65535);
    ASSERT_EQ(t[i], ramp[s]) << i;
  }

  SliceFunc::PaletteTable kept = {1, 2, 3};
  CTraceCapture trace;
  EXPECT_FALSE(u8.f->RebuildPaletteTableForSigmoid(5, 5, kept, false));
  EXPECT_FALSE(u8.f->RebuildPaletteTableForSigmoid(6, 5, kept, false));
  EXPECT_EQ(kept, (SliceFunc::PaletteTable{1, 2, 3}));
  EXPECT_NE(trace.Get().find(L"max_pix=5, min_pix=6"), std::wstring::npos);
}

TEST(PaletteRange, FromHistograms) {
  CPalette p;
  std::vector<std::int32_t> h(16, 0);
  h[5] = 3;
  h[9] = 1;
  SetPaletteRangeFromHistogram(p, h.data(), -1024, 16);
  EXPECT_EQ(p.GetLowerBound(), -1019);
  EXPECT_EQ(p.GetUpperBound(), -1015);
  std::fill(h.begin(), h.end(), 0);
  h[7] = 2;
  SetPaletteRangeFromHistogram(p, h.data(), -1024, 16);
  EXPECT_EQ(p.GetLowerBound(), -1017);
  EXPECT_EQ(p.GetUpperBound(), -1017);
  std::fill(h.begin(), h.end(), 0);
  SetPaletteRangeFromHistogram(p, h.data(), 0, 16);
  EXPECT_EQ(p.GetLowerBound(), 1000000);
  EXPECT_EQ(p.GetUpperBound(), -1000000);

  std::vector<std::int32_t> r(256, 0), g(256, 0), b(256, 0);
  g[10] = 1;
  b[255] = 4;
  SetPaletteRangeFromColorHistograms(p, r.data(), g.data(), b.data());
  EXPECT_EQ(p.GetLowerBound(), 10);
  EXPECT_EQ(p.GetUpperBound(), -1);
  b[255] = 0;
  r[200] = 1;
  SetPaletteRangeFromColorHistograms(p, r.data(), g.data(), b.data());
  EXPECT_EQ(p.GetLowerBound(), 10);
  EXPECT_EQ(p.GetUpperBound(), 200);
}

TEST(HistogramTrim, SimplePathAndSpikes) {
  CPalette p;
  SPaletteTrim_parameters params;
  // 63 occupied bins: the first and last used values, whatever the parameters.
  std::vector<std::int32_t> h(256, 0);
  for (int i = 0; i < 63; ++i) h[100 + i] = 5;
  EXPECT_TRUE(TrimHistogramRange(p, params, h, 0, 255, 256));
  EXPECT_EQ(p.GetLowerBound(), 100);
  EXPECT_EQ(p.GetUpperBound(), 162);

  // Half the frame at 0: a spike, cleared; with zero shares the bounds are the rest's ends.
  std::vector<std::int32_t> half(256, 0);
  for (int i = 20; i < 120; ++i) half[i] = 10;
  half[0] = 1000;
  SPaletteTrim_parameters zero;
  for (double& v : zero.values) v = 0;
  EXPECT_TRUE(TrimHistogramRange(p, zero, half, 0, 255, 256));
  EXPECT_EQ(half[0], 0);
  EXPECT_EQ(p.GetLowerBound(), 20);
  // The high clearing takes the last used value itself (bins hi..last are cleared), the
  // count trim then stops at once: hi stays 119.
  EXPECT_EQ(p.GetUpperBound(), 119);
}

TEST(HistogramTrim, CountTrimsAndRefusal) {
  CPalette p;
  SPaletteTrim_parameters params;
  params.values[0] = params.values[1] = 0;
  params.values[2] = params.values[3] = 0.10;
  // 100 bins of 10 (no spike: the limit is 1000 / 6): 10 % of the count is one bin.
  std::vector<std::int32_t> h(256, 0);
  for (int i = 0; i < 100; ++i) h[50 + i] = 10;
  EXPECT_TRUE(TrimHistogramRange(p, params, h, 0, 255, 256));
  // Low: the target of 100 is reached in bin 59, the bound is one past it.
  EXPECT_EQ(p.GetLowerBound(), 60);
  EXPECT_GT(p.GetUpperBound(), p.GetLowerBound());

  // Count trims that meet leave the palette alone.
  p.SetLowerBound(-7);
  p.SetUpperBound(7);
  // 65 bins of 10: the low count trim reaches its target (640) in bin 63, so the low bound
  // becomes 64, the last used value.
  params.values[2] = 0.985;
  std::vector<std::int32_t> g(256, 0);
  for (int i = 0; i < 65; ++i) g[i] = 10;
  EXPECT_FALSE(TrimHistogramRange(p, params, g, 0, 255, 256));
  EXPECT_EQ(p.GetLowerBound(), -7);
  EXPECT_EQ(p.GetUpperBound(), 7);
}

TEST(HistogramTrim, Colour) {
  CPalette p;
  SPaletteTrim_parameters params;
  std::vector<std::int32_t> r(256, 0), g(256, 0), b(256, 0);
  // Few levels: their extremes.
  r[30] = 5;
  b[220] = 5;
  TrimColorHistogramRange(p, params, r, g, b);
  EXPECT_EQ(p.GetLowerBound(), 30);
  EXPECT_EQ(p.GetUpperBound(), 220);
  // Many levels in red only: the green and blue channels take no part.
  for (int i = 0; i < 200; ++i) r[28 + i] = 10;
  b[220] = 0;
  TrimColorHistogramRange(p, params, r, g, b);
  EXPECT_GT(p.GetLowerBound(), 28);
  EXPECT_LT(p.GetUpperBound(), 227);
  EXPECT_LT(p.GetLowerBound(), p.GetUpperBound());
}
