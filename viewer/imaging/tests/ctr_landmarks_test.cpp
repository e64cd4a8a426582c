// Cardiothoracic landmarks on synthetic chest phantoms with edges drawn at known columns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "viewer/imaging/ctr_landmarks.h"

namespace {

struct Phantom {
  int n;
  double leftThorax, leftHeart, rightHeart, rightThorax;  // edge columns
};

// 0 (lung) to 1 (tissue): lungs between the thorax and heart edges, from row 0.15 n down to
// the diaphragm domes at 0.85 n; smooth edges.
double Tissue(const Phantom& p, double x, double y) {
  const double s = std::max(2.0, p.n / 150.0);
  auto step = [s](double v) { return 1 / (1 + std::exp(-v / s)); };
  const double inRows = step(y - 0.15 * p.n) * step(0.85 * p.n - y);
  const double left = step(x - p.leftThorax) * step(p.leftHeart - x);
  const double right = step(x - p.rightHeart) * step(p.rightThorax - x);
  return 1 - inRows * std::max(left, right);
}

std::vector<std::uint8_t> Draw(const Phantom& p, int bytes, bool monochrome1) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(p.n) * p.n * bytes);
  const double lung = bytes == 1 ? 30 : 300, tissue = bytes == 1 ? 220 : 3800;
  for (int y = 0; y < p.n; ++y)
    for (int x = 0; x < p.n; ++x) {
      double v = lung + (tissue - lung) * Tissue(p, x, y);
      if (monochrome1) v = (bytes == 1 ? 255 : 4095) - v;
      const std::size_t i = static_cast<std::size_t>(y) * p.n + x;
      if (bytes == 1) {
        buffer[i] = static_cast<std::uint8_t>(v);
      } else {
        const auto w = static_cast<std::uint16_t>(v);
        std::memcpy(buffer.data() + 2 * i, &w, 2);
      }
    }
  return buffer;
}

TEST(CtrLandmarksTest, PointsLieOnTheDrawnEdges) {
  struct Case {
    int n, bytes;
    bool monochrome1;
  };
  for (const Case& c : {Case{500, 1, false}, Case{500, 2, true}, Case{1000, 2, false},
                        Case{3000, 1, true}}) {
    const Phantom p{c.n, 0.12 * c.n, 0.38 * c.n, 0.62 * c.n, 0.88 * c.n};
    const auto buffer = Draw(p, c.bytes, c.monochrome1);
    double out[8] = {};
    ASSERT_TRUE(FindCtrLandmarks(buffer.data(), c.n, c.n, c.monochrome1, c.bytes, out));
    const std::string label = std::to_string(c.n) + " " + std::to_string(c.bytes * 8) + "-bit" +
                              (c.monochrome1 ? " inverted" : "");
    // Columns are reported one before the edge's first column of the search (x = c0 + j - 1).
    EXPECT_NEAR(out[0], p.leftThorax, 3) << label;
    EXPECT_NEAR(out[2], p.rightThorax, 3) << label;
    EXPECT_NEAR(out[4], p.leftHeart, 3) << label;
    EXPECT_NEAR(out[6], p.rightHeart, 3) << label;
    const int top = static_cast<int>(0.5 * c.n) - 1, bottom = static_cast<int>(0.8 * c.n) - 1;
    for (int k : {1, 3}) {
      EXPECT_GE(out[k], top) << label;
      EXPECT_LE(out[k], bottom) << label;
    }
    for (int k : {5, 7}) {
      EXPECT_GE(out[k], top) << label;
      EXPECT_LT(out[k], 0.95 * c.n) << label;
    }
  }
}

TEST(CtrLandmarksTest, FramesWithoutAnAnswer) {
  double out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<std::uint8_t> black(200 * 200, 0);
  EXPECT_FALSE(FindCtrLandmarks(black.data(), 200, 200, false, 1, out));
  std::vector<std::uint8_t> tiny(100 * 100, 7);
  EXPECT_FALSE(FindCtrLandmarks(tiny.data(), 100, 100, false, 1, out));  // no left thorax columns
  EXPECT_FALSE(FindCtrLandmarks(nullptr, 100, 100, false, 1, out));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[7], 8);
}

TEST(CtrLandmarksTest, EdgePathAndDomeRowOnSmallImages) {
  // A falling edge at column 20 of a 40 x 30 image: the path stays next to it.
  const int w = 40, h = 30;
  std::vector<double> n(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) n[static_cast<std::size_t>(y) * w + x] = 1 / (1 + std::exp((x - 20.0) / 2));
  const CCtrImage image(n, w, h);
  const std::vector<int> path = TraceVerticalEdge(image, 5, 20, 9, 31, false);
  ASSERT_EQ(path.size(), 16u);
  for (int j : path) EXPECT_NEAR(10 + j, 20, 1);
  EXPECT_TRUE(TraceVerticalEdge(image, 5, 20, 9, 10, false).empty());
  // A horizontal edge at row 18: the dome row offset from row 10 is near 8.
  std::vector<double> m(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m[static_cast<std::size_t>(y) * w + x] = 1 / (1 + std::exp((18.0 - y) / 2));
  const CCtrImage dome(m, w, h);
  EXPECT_NEAR(FindDomeRow(dome, 10, 28, 5, 35), 8, 1);
  EXPECT_EQ(FindDomeRow(dome, 10, 9, 5, 35), -1);
}

}  // namespace
