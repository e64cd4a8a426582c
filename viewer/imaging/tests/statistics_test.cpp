#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/region.h"
#include "viewer/imaging/slice_func.h"
#include "viewer/imaging/tests/test_frame.h"
#include "viewer/imaging/zoom.h"

namespace {

// A 16-bit unsigned frame whose pixel (x, y) (y from the top) is value(x, y).
struct SStats {
  template <class F>
  SStats(int columns, int rows, F value, int bits = 16)
      : info(MakeInfo(columns, rows, 2, bits, true)), frame(columns, rows, 2) {
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x) frame.Set<std::uint16_t>(x, y, value(x, y));
    }
    f.reset(CreateSliceFunc(&frame, &info, &zoom, nullptr));
  }
  SSlicePixelInfo info;
  CTestFrame frame;
  CZoom zoom;
  std::unique_ptr<SliceFunc> f;
};

}  // namespace

TEST(RegionStatistics, Rectangles) {
  SStats s(10, 8, [](int x, int y) { return static_cast<std::uint16_t>(10 * y + x); });
  int mn = -1, mx = -1;
  SPixelPosition pmn, pmx;
  // One pixel.
  SRegionStatistics r = s.f->GetRectStatistics({3, 2, 4, 3}, nullptr, &mn, &mx, &pmn, &pmx);
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.sum, 23);
  EXPECT_EQ(r.sumSquares, 23 * 23);
  EXPECT_EQ(mn, 23);
  EXPECT_EQ(mx, 23);
  EXPECT_EQ(pmn, (SPixelPosition{3, 8 - 2}));
  EXPECT_EQ(GetStandardDeviation(r), 0.0);
  // Beyond every edge: the whole frame.
  r = s.f->GetRectStatistics({-5, -5, 50, 50}, nullptr, &mn, &mx, &pmn, &pmx);
  EXPECT_EQ(r.count, 80);
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(mx, 79);
  EXPECT_EQ(pmx, (SPixelPosition{9, 1}));
  // A reversed rectangle takes nothing.
  r = s.f->GetRectStatistics({5, 5, 2, 2}, nullptr, &mn, &mx, &pmn, &pmx);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(mn, 0);
  // A region: its rectangles only.
  plat::ui::Rgn region(plat::ui::Rect{0, 0, 2, 2});
  region.Unite(plat::ui::Rect{5, 3, 7, 4});
  r = s.f->GetRectStatistics({0, 0, 10, 8}, &region, &mn, &mx, nullptr, nullptr);
  EXPECT_EQ(r.count, 6);
  EXPECT_EQ(r.sum, 0 + 1 + 10 + 11 + 35 + 36);
  EXPECT_EQ(mx, 36);
}

TEST(RegionStatistics, EqualExtremesKeepTheFirst) {
  SStats s(4, 4, [](int x, int y) {
    return static_cast<std::uint16_t>((x == 1 && y == 2) || (x == 3 && y == 1) ? 0 : 5);
  });
  SPixelPosition pmn;
  int mn = 0;
  s.f->GetRectStatistics({0, 0, 4, 4}, nullptr, &mn, nullptr, &pmn, nullptr);
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(pmn, (SPixelPosition{3, 4 - 1}));  // the upper one
}

TEST(RegionStatistics, Ellipses) {
  SStats s(8, 8, [](int x, int y) { return static_cast<std::uint16_t>(x + 8 * y); });
  int mn = 0, mx = 0;
  // (0, 0, 4, 4): the 9 pixels with x and y from 1 to 3.
  SRegionStatistics r = s.f->GetEllipseStatistics({0, 0, 4, 4}, &mn, &mx, nullptr, nullptr);
  EXPECT_EQ(r.count, 9);
  EXPECT_EQ(mn, 1 + 8);
  EXPECT_EQ(mx, 3 + 24);
  // A rotated ellipse of semi-axes 2 and 1 at angle 0 centred at (4, 4).
  r = s.f->GetRotatedEllipseStatistics({2, 2, 6, 6}, 2, 1, 0, &mn, &mx, nullptr, nullptr);
  EXPECT_GT(r.count, 0);
  // Rows 3 and 5 touch it at one point (no run); row 4 runs over columns 2 to 5.
  EXPECT_EQ(r.count, 4);
  EXPECT_EQ(mn, 2 + 8 * 4);
  // Left crossing outside the frame: runs start at column 0 and count it.
  r = s.f->GetRotatedEllipseStatistics({-6, 0, 4, 8}, 6, 2, 0, &mn, nullptr, nullptr, nullptr);
  EXPECT_EQ(mn, 0 + 8 * 3);
  // A degenerate ellipse takes nothing.
  r = s.f->GetRotatedEllipseStatistics({0, 0, 8, 8}, 0, 3, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(r.count, 0);

  SPixelPosition pmn, pmx;
  // The ellipse minimum and maximum start at the centre, reported as (x, rows - y).
  SStats flat(8, 8, [](int, int) { return static_cast<std::uint16_t>(7); });
  flat.f->GetEllipseMinMax({0, 0, 4, 4}, mn, mx, &pmn, &pmx);
  EXPECT_EQ(mn, 7);
  EXPECT_EQ(pmn, (SPixelPosition{2, 8 - 2}));
  s.f->GetEllipseMinMax({0, 0, 4, 4}, mn, mx, &pmn, &pmx);
  EXPECT_EQ(mn, 9);
  EXPECT_EQ(pmn, (SPixelPosition{1, 8 - 1}));
  // A reversed rectangle reports only its centre.
  s.f->GetEllipseMinMax({4, 4, 2, 2}, mn, mx, &pmn, &pmx);
  EXPECT_EQ(mn, 3 + 8 * 3);
  EXPECT_EQ(mx, 3 + 8 * 3);
}

TEST(RegionStatistics, RunsAndRectMinMax) {
  SStats s(6, 4, [](int x, int y) { return static_cast<std::uint16_t>(x + 10 * y); });
  int mn = 0, mx = 0;
  std::vector<SPixelRun> runs = {{0, -3, 2}, {9, 0, 3}, {1, 2, 6}, {2, 4, 4}};
  SRegionStatistics r = s.f->GetRunStatistics(runs, &mn, &mx, nullptr, nullptr);
  // Row 0 columns 0, 1; row 1 columns 2 to 4 (an end equal to the column count stops
  // before the last column); the empty run and the run outside the rows are skipped.
  EXPECT_EQ(r.count, 5);
  EXPECT_EQ(r.sum, 0 + 1 + 12 + 13 + 14);
  EXPECT_EQ(mx, 14);
  SPixelPosition pmn{9, 9}, pmx{9, 9};
  s.f->GetRectMinMax({0, 0, 3, 3}, mn, mx, &pmn, &pmx);
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(pmn, (SPixelPosition{0, 0}));  // the top-left pixel stays the minimum
  EXPECT_EQ(mx, 22);
  EXPECT_EQ(pmx, (SPixelPosition{2, 4 - 2}));
}

TEST(RegionStatistics, CleanClassAndNoPlane) {
  SStats s(
      2, 2, [](int, int) { return static_cast<std::uint16_t>(5000); }, 12);
  int mn = 0, mx = 0;
  SRegionStatistics r = s.f->GetRectStatistics({0, 0, 2, 2}, nullptr, &mn, &mx, nullptr, nullptr);
  EXPECT_EQ(mx, 4095);
  EXPECT_EQ(r.sum, 4 * 4095);
  s.frame.noPlane = true;
  mn = mx = 77;
  r = s.f->GetRectStatistics({0, 0, 2, 2}, nullptr, &mn, &mx, nullptr, nullptr);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(mn, 77);  // untouched
  s.f->GetRectMinMax({0, 0, 2, 2}, mn, mx, nullptr, nullptr);
  EXPECT_EQ(mn, 0);
}

TEST(Histograms, FrameAndRectangles) {
  SSlicePixelInfo info = MakeInfo(2, 2, 1, 8, true);
  CTestFrame frame(2, 2, 1);
  frame.working = {0, 0, 7, 255};
  CZoom zoom;
  std::unique_ptr<SliceFunc> f(CreateSliceFunc(&frame, &info, &zoom, nullptr));
  std::vector<std::int32_t> h(256, 0);
  EXPECT_EQ(f->BuildHistogram(h.data(), nullptr), 4);
  EXPECT_EQ(h[0], 2);
  EXPECT_EQ(h[7], 1);
  EXPECT_EQ(h[255], 1);
  int mn = 0, mx = 0;
  f->GetFrameMinMax(mn, mx);
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(mx, 255);

  // 10 x 10 signed 16-bit frame, 12 bits: pixel (x, y) = x - 10 y.
  SSlicePixelInfo s16 = MakeInfo(10, 10, 2, 12, false);
  CTestFrame big(10, 10, 2);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) big.Set<std::int16_t>(x, y, static_cast<std::int16_t>(x - 10 * y));
  }
  big.Set<std::int16_t>(9, 9, static_cast<std::int16_t>(0x0800));  // sign bit only: -2048
  big.source = big.working;
  std::unique_ptr<SliceFunc> g(CreateSliceFunc(&big, &s16, &zoom, nullptr));
  std::vector<std::int32_t> hist(4096, 0);
  EXPECT_EQ(g->BuildHistogram(hist.data(), nullptr), 100);
  EXPECT_EQ(hist[2048], 1);  // value 0
  EXPECT_EQ(hist[0], 1);     // value -2048
  std::vector<std::int32_t> absolute(65536, 0);
  g->BuildAbsoluteHistogram(absolute.data(), nullptr);
  EXPECT_EQ(absolute[30720], 1);
  // (-5, -5, 2, 2): image rows 0 and 1, columns 0 and 1.
  std::fill(hist.begin(), hist.end(), 0);
  const plat::ui::Rect corner{-5, -5, 2, 2};
  EXPECT_EQ(g->BuildHistogram(hist.data(), &corner), 4);
  EXPECT_EQ(hist[2048 + 0], 1);
  EXPECT_EQ(hist[2048 + 1], 1);
  EXPECT_EQ(hist[2048 - 10], 1);
  EXPECT_EQ(hist[2048 - 9], 1);
  const plat::ui::Rect clipped{8, 8, 20, 20};
  EXPECT_EQ(g->BuildStoredHistogram(hist.data(), clipped), 4);

  std::unique_ptr<std::int32_t[]> values(g->GetFrameValues());
  EXPECT_EQ(values[0], -90);  // memory element 0 is the bottom-left pixel (0, 9)
  EXPECT_EQ(values[9], -2048);
  std::unique_ptr<std::int32_t[]> zoomed(g->GetZoomedValues(5, 5));
  ASSERT_NE(zoomed, nullptr);
}

TEST(Histograms, ColourChannels) {
  SSlicePixelInfo info;
  info.rows = 1;
  info.columns = 2;
  info.SetColorFormat();
  CTestFrame frame(2, 1, 3);
  frame.working = {1, 2, 3, 1, 5, 6};
  CZoom zoom;
  std::unique_ptr<SliceFunc> f(CreateSliceFunc(&frame, &info, &zoom, nullptr));
  std::vector<std::int32_t> a(256, 0), b(256, 0), c(256, 0);
  f->BuildColorHistograms(a.data(), b.data(), c.data(), nullptr);
  EXPECT_EQ(a[1], 2);
  EXPECT_EQ(b[5], 1);
  EXPECT_EQ(c[3], 1);
  int mn = 0, mx = 0;
  f->GetFrameMinMax(mn, mx);
  EXPECT_EQ(mn, 0x030201);
  EXPECT_EQ(mx, 0x060501);
  EXPECT_EQ(f->GetFrameValues(), nullptr);
}

TEST(Resample, RowsToTableWidth) {
  SStats s(4, 2, [](int x, int) { return static_cast<std::uint16_t>(100 * x); });
  SliceFunc::RowTable table(2, std::vector<std::int32_t>(7, -1));
  s.f->ResampleRows(table);
  for (const auto& row : table) {
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[6], 300);
    EXPECT_EQ(row[2], 100);
  }
}

// The inscribed ellipse against the rule pixel by pixel, over many rectangles.
TEST(RegionStatistics, EllipseAgainstThePixelRule) {
  SStats s(40, 30, [](int x, int y) { return static_cast<std::uint16_t>(x * 31 + y * 7); });
  for (int l = -6; l < 40; l += 5) {
    for (int t = -4; t < 30; t += 3) {
      for (int w : {0, 1, 2, 5, 12, 50}) {
        for (int h : {0, 1, 3, 8, 40}) {
          const plat::ui::Rect r{l, t, l + w, t + h};
          const long long rx = w / 2, ry = h / 2;
          int count = 0;
          double sum = 0;
          for (int y = std::max(t, 0); y < std::min(t + h, 30); ++y) {
            for (int x = std::max(l, 0); x < std::min(l + w, 40); ++x) {
              const long long dx = x - (l + rx), dy = y - (t + ry);
              if (rx * rx * dy * dy + ry * ry * dx * dx < rx * rx * ry * ry) {
                ++count;
                sum += x * 31 + y * 7;
              }
            }
          }
          const SRegionStatistics got =
              s.f->GetEllipseStatistics(r, nullptr, nullptr, nullptr, nullptr);
          ASSERT_EQ(got.count, count) << l << "," << t << "," << w << "," << h;
          ASSERT_EQ(got.sum, sum);
        }
      }
    }
  }
}
