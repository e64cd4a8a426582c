// The learned normalisation of automatic window/level presets against python3 computing the
// same sums from the same windows, and the field rules of "Alfa" and "Beta".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/ipc/process.h"
#include "viewer/editors/gl_learn.h"

namespace {

// python3 computes alpha and beta both ways for the windows written to a file, one sample a
// line "ref_low ref_high auto_low auto_high", the series' automatic window on the first line.
std::vector<double> PythonLearn(const std::vector<SLearnSample>& samples, double autoLow,
                                double autoHigh) {
  const auto dir = plat::TempDir();
  // The process id in the names keeps test programs running at the same time from overwriting each
  // other's files.
  const std::string stem = "zor_gl_learn_" + std::to_string(plat::ProcessId());
  const auto in = dir / (stem + ".txt"), out = dir / (stem + ".out"), py = dir / (stem + ".py");
  {
    // The block closes the file before python3 starts; otherwise part of the lines could still be
    // in the buffer.
    std::ofstream f(in);
    // 17 significant digits bring a double back unchanged, so both sides compute from the same
    // numbers.
    f.precision(17);
    f << autoLow << " " << autoHigh << "\n";
    for (const SLearnSample& s : samples)
      f << s.refLow << " " << s.refHigh << " " << s.autoLow << " " << s.autoHigh << "\n";
  }
  {
    std::ofstream f(py);
    // The script takes the first row as the series window and the others as samples. It computes
    // the sums with its own expressions and prints with %r, which keeps full precision. The factor
    // 1.5 turns equal windows into a beta of 1.5.
    f << "import sys\n"
         "rows = [list(map(float, l.split())) for l in open(sys.argv[1])]\n"
         "al, ah = rows[0]\n"
         "s = rows[1:]\n"
         "n = len(s)\n"
         "cr = sum((r[0] + r[1]) / 2 for r in s)\n"
         "ca = sum((r[2] + r[3]) / 2 for r in s)\n"
         "ww = sum((r[3] - r[2]) ** 2 for r in s)\n"
         "wr = sum((r[3] - r[2]) * (r[1] - r[0]) for r in s)\n"
         "alpha1, beta1 = (cr - ca) / n, wr / ww * 1.5\n"
         "wref = sum(r[1] - r[0] for r in s)\n"
         "alpha2 = cr / n - (al + ah) / 2\n"
         "beta2 = (wref / n) / (ah - al) * 1.5\n"
         "open(sys.argv[2], 'w').write('%r %r %r %r\\n' % (alpha1, beta1, alpha2, beta2))\n";
  }
  plat::ProcessStart start;
  start.program = "python3";
  start.args = {py.wstring(), in.wstring(), out.wstring()};
  plat::Process p;
  std::vector<double> values;
  // A python3 that is missing, fails or takes over 30 seconds leaves the result empty; the caller
  // notices by the count of four values.
  if (p.Start(start) == ERROR_SUCCESS && p.Wait(30000) == WAIT_OBJECT_0) {
    std::ifstream f(out);
    for (double v; f >> v;) values.push_back(v);
  }
  for (const auto& file : {in, out, py}) std::filesystem::remove(file);
  return values;
}

TEST(GlLearn, ImageByImageAndCollectiveEqualPython) {
  // A fixed seed, so a failing round can be repeated.
  std::mt19937 random(7);
  // Widths start at 1, so no automatic window is empty and neither side divides by zero.
  std::uniform_real_distribution<double> value(-1000, 3000), width(1, 2000);
  for (int round = 0; round < 5; ++round) {
    std::vector<SLearnSample> samples;
    // The rounds use 1, 4, 7, 10 and 13 samples, so a single sample is covered too.
    for (int i = 0; i < 1 + round * 3; ++i) {
      SLearnSample s;
      s.refLow = value(random);
      s.refHigh = s.refLow + width(random);
      s.autoLow = value(random);
      s.autoHigh = s.autoLow + width(random);
      samples.push_back(s);
    }
    const double autoLow = value(random), autoHigh = autoLow + width(random);
    const std::vector<double> expected = PythonLearn(samples, autoLow, autoHigh);
    ASSERT_EQ(expected.size(), 4u) << "python3 did not answer";
    double alpha = 0, beta = 0;
    ASSERT_TRUE(LearnImageByImage(samples, alpha, beta));
    // The bound grows with the expected value and the 1 keeps it above zero. Alpha gets more room
    // than beta because it is a difference of centres, where rounding errors weigh more.
    EXPECT_NEAR(alpha, expected[0], 1e-9 * (1 + std::abs(expected[0])));
    EXPECT_NEAR(beta, expected[1], 1e-12 * (1 + std::abs(expected[1])));
    ASSERT_TRUE(LearnCollective(samples, autoLow, autoHigh, alpha, beta));
    EXPECT_NEAR(alpha, expected[2], 1e-9 * (1 + std::abs(expected[2])));
    EXPECT_NEAR(beta, expected[3], 1e-12 * (1 + std::abs(expected[3])));
  }
}

TEST(GlLearn, EdgeCases) {
  // The hand-set window equal to the automatic one: alpha 0, beta 1.5.
  double alpha = 9, beta = 9;
  // Both centres are 240 and both widths 400: alpha is 0 and beta 160000 / 160000 * 1.5 = 1.5. The
  // outputs start at 9 so that a result never written would be seen.
  ASSERT_TRUE(LearnImageByImage({{40, 440, 40, 440}}, alpha, beta));
  EXPECT_DOUBLE_EQ(alpha, 0.0);
  EXPECT_DOUBLE_EQ(beta, 1.5);
  // Zero-width automatic windows and no samples change nothing.
  alpha = beta = 9;
  EXPECT_FALSE(LearnImageByImage({{0, 100, 50, 50}, {0, 10, 7, 7}}, alpha, beta));
  EXPECT_FALSE(LearnImageByImage({}, alpha, beta));
  // Here the series window from 20 to 20 is the divisor, so a sample with a usable hand-set width
  // does not help.
  EXPECT_FALSE(LearnCollective({{0, 100, 0, 0}}, 20, 20, alpha, beta));
  EXPECT_FALSE(LearnCollective({}, 0, 100, alpha, beta));
  // A failed call must leave the outputs untouched, since the page goes on showing the values it
  // had.
  EXPECT_EQ(alpha, 9);
  EXPECT_EQ(beta, 9);
}

TEST(GlLearn, FieldsAndTheCollectiveRegion) {
  struct Case {
    const wchar_t* text;
    double alpha, beta;
  };
  const Case cases[] = {
      {L"1", 1.0, 1.00001}, {L"0", 0.0, 1.0},       {L"1.00", 1.0, 1.00001},
      {L"abc", 0.0, 1.0},   {L"2.5", 2.5, 2.5},     {L"-3", -3.0, -3.0},
      {L"1,5", 1.0, 1.00001},  // the comma is no decimal mark
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(AlphaFromField(c.text), c.alpha) << c.text;
    // Beta differs from Alfa at two points: 1 becomes 1.00001, and 0 or unreadable text becomes 1.
    // "1,5" is read up to the comma and so follows the rule for 1.
    EXPECT_DOUBLE_EQ(BetaFromField(c.text), c.beta) << c.text;
  }
  SPixelRect r;
  // Odd sizes show that fractions of a pixel are cut off and not rounded: 0.75 * 513 = 384.75
  // gives 384 and 0.75 * 257 = 192.75 gives 192.
  ASSERT_TRUE(CollectiveRoi(0.25, 0.75, 0.25, 0.75, 513, 257, r));
  EXPECT_EQ(r.left, 128);
  EXPECT_EQ(r.right, 384);
  EXPECT_EQ(r.top, 64);
  EXPECT_EQ(r.bottom, 192);
  // Refused regions: limits in reverse order, a limit below 0, and a region whose two limits are
  // equal and so holds no pixels.
  EXPECT_FALSE(CollectiveRoi(0.75, 0.25, 0.25, 0.75, 512, 512, r));
  EXPECT_FALSE(CollectiveRoi(-0.1, 0.5, 0.25, 0.75, 512, 512, r));
  EXPECT_FALSE(CollectiveRoi(0, 0.5, 0.5, 0.5, 512, 512, r));
}

}  // namespace
