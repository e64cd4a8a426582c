/*
 * Checks the resize functions against results found another way: a plain double-precision
 * evaluation of the kernel, images whose answer follows by arithmetic, and the unsigned resize as
 * the yardstick for the 16-bit signed one. Random images come from fixed seeds, so a failure can
 * be repeated. A resize that must succeed is asserted before its output is read, because the
 * output of a failed call means nothing. Steps are passed in bytes while the vectors are indexed
 * in samples, so tightly packed 16-bit rows pass twice their width.
 */
#include "platform/imaging/resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using plat::ResizeCubic16u;
using plat::ResizeStatus;

std::vector<uint16_t> Random(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  // Both ends are included, so the extreme sample values can occur as well.
  std::uniform_int_distribution<int> dist(0, 65535);
  std::vector<uint16_t> v(static_cast<size_t>(w) * h);
  for (auto& x : v) x = static_cast<uint16_t>(dist(rng));
  return v;
}

// Direct two-dimensional evaluation in double precision, written from the kernel's formula.
double Keys(double x) {
  // The kernel is even, so only the distance counts. Halfway between two pixels the near taps
  // weigh Keys(0.5) = 0.5625 and the far ones Keys(1.5) = -0.0625; 2 x 0.5625 - 2 x 0.0625 = 1.
  x = std::fabs(x);
  const double a = -0.5;
  if (x <= 1) return (a + 2) * x * x * x - (a + 3) * x * x + 1;
  if (x < 2) return a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a;
  return 0;
}

// Sums the 4 x 4 taps around the mapped position, with the same factor on both axes. For dx = 0
// and f = 2 the position is -0.25, so x0 is -1 and the taps are columns -2 to 1, read as 0, 0, 0,
// 1 after clamping.
double Reference(const std::vector<uint16_t>& src, int w, int h, int dx, int dy, double f) {
  const double sx = (dx + 0.5) / f - 0.5, sy = (dy + 0.5) / f - 0.5;
  const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
  double sum = 0;
  for (int j = -1; j <= 2; ++j) {
    for (int i = -1; i <= 2; ++i) {
      const int xi = std::clamp(x0 + i, 0, w - 1), yj = std::clamp(y0 + j, 0, h - 1);
      // The weights use the unclamped tap position and only the sample index is clamped; that way
      // the weights still sum to 1 at the borders.
      sum += Keys(sx - (x0 + i)) * Keys(sy - (y0 + j)) * src[static_cast<size_t>(yj) * w + xi];
    }
  }
  // Negative weights can carry the sum outside the sample range. The result is clamped but not
  // rounded, so callers must allow for rounding.
  return std::clamp(sum, 0.0, 65535.0);
}

TEST(ResizeCubic16u, FactorOneCopiesTheImage) {
  const auto src = Random(37, 21, 1);
  // The filler 7 makes pixels that the resize fails to write show up in the comparison.
  std::vector<uint16_t> dst(src.size(), 7);
  // At factor 1 each position falls exactly on a source pixel, where the kernel weighs 1 and its
  // neighbours 0, so even random data must come back unchanged.
  ASSERT_EQ(ResizeCubic16u(src.data(), 37, 21, 74, dst.data(), 37, 21, 74, 1.0, 1.0),
            ResizeStatus::kOk);
  EXPECT_EQ(dst, src);
}

TEST(ResizeCubic16u, MatchesDirectEvaluation) {
  struct Case {
    int sw, sh, dw, dh;
    double f;
  };
  // The cases cover whole-number enlargements, a reduction and a fractional factor. In the last
  // one 7 / 5 differs from 13 / 9, so the vertical mapping has to follow the factor passed in and
  // not the ratio of the heights.
  for (const Case& c :
       {Case{16, 16, 32, 32, 2.0}, Case{33, 17, 66, 33, 2.0}, Case{20, 10, 80, 40, 4.0},
        Case{40, 30, 20, 15, 0.5}, Case{9, 5, 13, 7, 13.0 / 9.0}}) {
    const auto src = Random(c.sw, c.sh, static_cast<uint32_t>(c.sw * 31 + c.dw));
    std::vector<uint16_t> dst(static_cast<size_t>(c.dw) * c.dh);
    ASSERT_EQ(ResizeCubic16u(src.data(), c.sw, c.sh, c.sw * 2, dst.data(), c.dw, c.dh, c.dw * 2,
                             c.f, c.f),
              ResizeStatus::kOk);
    for (int y = 0; y < c.dh; ++y) {
      for (int x = 0; x < c.dw; ++x) {
        const double want = Reference(src, c.sw, c.sh, x, y, c.f);
        // Rounding alone accounts for up to 0.5 of the tolerance; the rest is left for the
        // resize's own arithmetic.
        ASSERT_NEAR(dst[static_cast<size_t>(y) * c.dw + x], want, 1.0)
            << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " at " << x << "," << y;
      }
    }
  }
}

TEST(ResizeCubic16u, KeepsConstantAndLinearImages) {
  const int w = 24, h = 12;
  std::vector<uint16_t> flat(w * h, 4321), ramp(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ramp[y * w + x] = static_cast<uint16_t>(1000 + 40 * x);
  std::vector<uint16_t> out(4 * w * h);
  ASSERT_EQ(ResizeCubic16u(flat.data(), w, h, w * 2, out.data(), 2 * w, 2 * h, 4 * w, 2, 2),
            ResizeStatus::kOk);
  // The weights sum to 1, so a constant image has to come back exactly, borders included.
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 4321; }));
  ASSERT_EQ(ResizeCubic16u(ramp.data(), w, h, w * 2, out.data(), 2 * w, 2 * h, 4 * w, 2, 2),
            ResizeStatus::kOk);
  // Away from the clamped edges the ramp continues: source x = (X + 0.5) / 2 - 0.5.
  for (int X = 4; X < 2 * w - 4; ++X) {
    // The range of X keeps all taps inside the row: X = 4 lies at source 1.75 with taps 0 to 3,
    // and X = 43 at 21.25 with taps 20 to 23. For X = 4 the expected value is 1000 + 40 x 1.75 =
    // 1070.
    EXPECT_NEAR(out[5 * 2 * w + X], 1000 + 40 * ((X + 0.5) / 2 - 0.5), 0.5) << X;
  }
}

TEST(ResizeCubic16u, SaturatesOvershootAtSharpEdges) {
  const int w = 8, h = 1;
  // The jump makes the kernel overshoot. Output column 18 lies at source 4.125, where tap 3 weighs
  // about -0.048 on a zero sample; the other three weigh 1.048 together and give about 68671,
  // which must be held to 65535.
  std::vector<uint16_t> src = {0, 0, 0, 0, 65535, 65535, 65535, 65535};
  std::vector<uint16_t> out(32 * 4);
  ASSERT_EQ(ResizeCubic16u(src.data(), w, h, w * 2, out.data(), 32, 4, 64, 4, 4),
            ResizeStatus::kOk);
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 65535);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[31], 65535);
}

TEST(ResizeCubic16u, HonoursRowStepsAndLeavesPaddingAlone) {
  const int w = 5, h = 4;
  // The filler is 61166 while the largest real sample is 304, so a tap that reads padding can lift
  // a result past the bound of 400 checked below.
  std::vector<uint16_t> src(8 * h, 0xEEEE);  // 3 padding samples per row
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src[y * 8 + x] = static_cast<uint16_t>(100 * y + x);
  std::vector<uint16_t> dst(12 * 8, 0xABCD);  // 10 samples + 2 padding per row
  // The steps of 16 and 24 bytes are 8 and 12 samples, longer than the rows of 5 and 10.
  ASSERT_EQ(ResizeCubic16u(src.data(), w, h, 16, dst.data(), 10, 8, 24, 2, 2), ResizeStatus::kOk);
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(dst[y * 12 + 10], 0xABCD);
    EXPECT_EQ(dst[y * 12 + 11], 0xABCD);
    for (int x = 0; x < 10; ++x) EXPECT_LT(dst[y * 12 + x], 400) << x << "," << y;
  }
}

TEST(ResizeCubic16u, RefusesBadArguments) {
  std::vector<uint16_t> a(16, 1), b(64, 9);
  // A copy of the untouched output, compared at the end to show that no refused call wrote to it.
  const auto before = b;
  EXPECT_EQ(ResizeCubic16u(nullptr, 4, 4, 8, b.data(), 8, 8, 16, 2, 2), ResizeStatus::kBadArgument);
  EXPECT_EQ(ResizeCubic16u(a.data(), 4, 4, 8, nullptr, 8, 8, 16, 2, 2), ResizeStatus::kBadArgument);
  EXPECT_EQ(ResizeCubic16u(a.data(), 0, 4, 8, b.data(), 8, 8, 16, 2, 2),
            ResizeStatus::kBadArgument);
  // Each call spoils one argument of a valid 4 x 4 to 8 x 8 resize. Here 6 bytes hold only three
  // of the four samples in a row.
  EXPECT_EQ(ResizeCubic16u(a.data(), 4, 4, 6, b.data(), 8, 8, 16, 2, 2),
            ResizeStatus::kBadArgument);
  // 9 bytes are enough for a row, but an odd step would put the next row's 16-bit samples at odd
  // addresses.
  EXPECT_EQ(ResizeCubic16u(a.data(), 4, 4, 9, b.data(), 8, 8, 16, 2, 2),
            ResizeStatus::kBadArgument);
  EXPECT_EQ(ResizeCubic16u(a.data(), 4, 4, 8, b.data(), 8, 8, 14, 2, 2),
            ResizeStatus::kBadArgument);
  // The mapping divides by the factor, so zero has no meaning.
  EXPECT_EQ(ResizeCubic16u(a.data(), 4, 4, 8, b.data(), 8, 8, 16, 0, 2),
            ResizeStatus::kBadArgument);
  // NaN compares false with everything, so a plain "factor <= 0" test would not catch it.
  EXPECT_EQ(ResizeCubic16u(a.data(), 4, 4, 8, b.data(), 8, 8, 16, 2, NAN),
            ResizeStatus::kBadArgument);
  EXPECT_EQ(b, before);
}

}  // namespace

// The 8-bit, signed and three-channel forms: a constant image stays constant, signed samples
// are resized as their top-bit-flipped unsigned twins, super-sampling averages areas, the
// channels of a three-channel image do not mix.
TEST(ResizeForms, EightBitSignedSuperAndColour) {
  std::vector<std::uint8_t> u8(8 * 8, 77), out8(16 * 16);
  ASSERT_EQ(plat::ResizeCubic8u(u8.data(), 8, 8, 8, out8.data(), 16, 16, 16, 2.0, 2.0),
            plat::ResizeStatus::kOk);
  for (std::uint8_t v : out8) ASSERT_EQ(v, 77);

  // Signed: a ramp through zero against the unsigned resize of the flipped samples.
  std::vector<std::int16_t> s16(9 * 9);
  std::vector<std::uint16_t> flipped(9 * 9);
  for (int i = 0; i < 81; ++i) {
    s16[i] = static_cast<std::int16_t>((i % 9 - 4) * 3000);
    // Flipping the top bit adds 32768 and keeps the order of the samples: -12000 becomes 20768 and
    // 0 becomes 32768.
    flipped[i] = static_cast<std::uint16_t>(s16[i]) ^ 0x8000u;
  }
  std::vector<std::int16_t> outS(20 * 20);
  std::vector<std::uint16_t> outU(20 * 20);
  ASSERT_EQ(plat::ResizeCubic16s(s16.data(), 9, 9, 18, outS.data(), 20, 20, 40, 20.0 / 9, 20.0 / 9),
            plat::ResizeStatus::kOk);
  ASSERT_EQ(
      plat::ResizeCubic16u(flipped.data(), 9, 9, 18, outU.data(), 20, 20, 40, 20.0 / 9, 20.0 / 9),
      plat::ResizeStatus::kOk);
  for (int i = 0; i < 400; ++i) ASSERT_EQ(static_cast<std::uint16_t>(outS[i]) ^ 0x8000u, outU[i]);
  // As a byte -100 is 156, which flips to 28; the constant 28 is resized and flips back to -100.
  std::vector<std::int8_t> s8(4 * 4, -100), outS8(8 * 8);
  ASSERT_EQ(plat::ResizeCubic8s(s8.data(), 4, 4, 4, outS8.data(), 8, 8, 8, 2.0, 2.0),
            plat::ResizeStatus::kOk);
  for (std::int8_t v : outS8) ASSERT_EQ(v, -100);

  // Super-sampling by three: each output pixel is the mean of a 3 x 3 block.
  std::vector<std::uint8_t> blocks(9 * 9), small(3 * 3);
  // Block k holds 20k, 20k + 1 and 20k + 2 in its three columns, so its mean is exactly 20k + 1
  // and rounding plays no part; the last block gives 161.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x)
      blocks[y * 9 + x] = static_cast<std::uint8_t>(((x / 3) + 3 * (y / 3)) * 20 + (x % 3));
  ASSERT_EQ(plat::ResizeSuper8u(blocks.data(), 9, 9, 9, small.data(), 3, 3, 3, 1.0 / 3, 1.0 / 3),
            plat::ResizeStatus::kOk);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(small[i], i * 20 + 1) << i;

  // Three channels: red constant, green a ramp, blue constant; padded destination rows.
  std::vector<std::uint8_t> rgb(6 * 4 * 3), big(12 * 8 * 3 + 8 * 4);
  for (int i = 0; i < 24; ++i) {
    rgb[3 * i] = 10;
    rgb[3 * i + 1] = static_cast<std::uint8_t>((i % 6) * 40);
    rgb[3 * i + 2] = 250;
  }
  // Rounds the row size up to a multiple of four bytes: (36 + 3) / 4 * 4 is 36, so the eight rows
  // take 288 of the 320 bytes.
  const std::size_t step = (3 * 12 + 3) / 4 * 4;
  ASSERT_EQ(plat::ResizeCubic8u3(rgb.data(), 6, 4, 18, big.data(), 12, 8, step, 2.0, 2.0),
            plat::ResizeStatus::kOk);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 12; ++x) {
      ASSERT_EQ(big[y * step + 3 * x], 10);
      ASSERT_EQ(big[y * step + 3 * x + 2], 250);
    }
  }
  EXPECT_LT(big[1], big[3 * 11 + 1]);
  // A source row needs 6 x 3 = 18 bytes, one more than the step given here.
  EXPECT_EQ(plat::ResizeCubic8u3(rgb.data(), 6, 4, 17, big.data(), 12, 8, step, 2.0, 2.0),
            plat::ResizeStatus::kBadArgument);
}

// Nearest neighbour copies whole pixels: a 2 x 2 image of 16-bit pixels doubled, and halved
// back; bad arguments write nothing.
TEST(ResizeNearest, CopiesWholePixels) {
  const std::uint16_t src[4] = {1, 2, 3, 4};
  std::uint16_t big[16] = {};
  // Column 1 maps to floor(1.5 / 2) = 0 and column 2 to floor(2.5 / 2) = 1, so each source pixel
  // fills a 2 x 2 block.
  ASSERT_EQ(plat::ResizeNearest(src, 2, 2, 4, big, 4, 4, 8, 2, 2.0, 2.0), plat::ResizeStatus::kOk);
  const std::uint16_t want[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(big[i], want[i]) << i;
  std::uint16_t small[4] = {};
  // Halving picks columns floor(0.5 / 0.5) = 1 and floor(1.5 / 0.5) = 3, and the same rows, which
  // hold the four original values.
  ASSERT_EQ(plat::ResizeNearest(big, 4, 4, 8, small, 2, 2, 4, 2, 0.5, 0.5), plat::ResizeStatus::kOk);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(small[i], src[i]);
  const std::uint8_t rgb[6] = {10, 20, 30, 40, 50, 60};
  std::uint8_t rgb2[12] = {};
  ASSERT_EQ(plat::ResizeNearest(rgb, 2, 1, 6, rgb2, 4, 1, 12, 3, 2.0, 1.0), plat::ResizeStatus::kOk);
  // Byte 3 starts output pixel 1, still a copy of the first source pixel; byte 6 starts pixel 2,
  // taken from the second.
  EXPECT_EQ(rgb2[3], 10);
  EXPECT_EQ(rgb2[6], 40);
  EXPECT_EQ(plat::ResizeNearest(src, 2, 2, 4, big, 4, 4, 8, 5, 2.0, 2.0), plat::ResizeStatus::kBadArgument);
  EXPECT_EQ(plat::ResizeNearest(src, 2, 2, 3, big, 4, 4, 8, 2, 2.0, 2.0), plat::ResizeStatus::kBadArgument);
}
