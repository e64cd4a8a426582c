// Obstetric line texts over a sweep of lengths against python3's formulas, the femur table's
// cases, and the rectangle's area and perimeter.
#include "viewer/annotations/obstetric_texts.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/base/text.h"
#include "viewer/annotations/tests/measurement_support.h"
#include "viewer/annotations/tests/test_support.h"

namespace {

namespace ui = plat::ui;
using namespace measure_test;

// Writes a line break as a backslash and an n, so that a text of two lines can be compared with
// one line of the script's output.
std::string Escaped(const std::wstring& text) {
  std::string out;
  for (char c : plat::WideToUtf8(text)) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

TEST(ObstetricTexts, SweepAgainstPythonFormulas) {
  const ScratchDir dir;
  struct Case {
    int kind, dx, dy;
  };
  std::vector<Case> cases;
  // Each kind gets 27 lengths, from 20 to 982 in steps of 37, which makes 81 cases. dy is an
  // integer third, so 20 goes with 6 and the lines are slanted.
  for (int kind : {kObstetricGsd, kObstetricCrl, kObstetricBpd})
    for (int d = 20; d <= 1000; d += 37) cases.push_back({kind, d, d / 3});
  // The output path comes first, then one "kind,dx,dy,spacing" for each case. The script's answers
  // are read back by position, so both loops must go through the cases in the same order.
  std::vector<std::wstring> args = {(dir.path / "ob.txt").wstring()};
  for (const Case& c : cases)
    args.push_back(std::to_wstring(c.kind) + L"," + std::to_wstring(c.dx) + L"," +
                   std::to_wstring(c.dy) + L",0.1");
  std::istringstream expected(
      RunPythonWith(ScriptPath("obstetric_texts.py"), args, dir.path / "ob.txt"));
  // Guards against an empty success: if each text said "not applicable", the comparisons could all
  // pass without one age having been checked.
  int applicable = 0;
  for (const Case& c : cases) {
    std::string want;
    // Fails as soon as the script's output is too short, which includes a python3 that did not
    // run.
    ASSERT_TRUE(std::getline(expected, want));
    const std::wstring got = FormatGestationalAge(ui::Point{10, 10}, ui::Point{10 + c.dx, 10 + c.dy}, 0.1, c.kind);
    EXPECT_EQ(Escaped(got), want) << c.kind << " " << c.dx;
    applicable += got.find(L"GA=") != std::wstring::npos;
  }
  EXPECT_GT(applicable, 10);
}

TEST(ObstetricTexts, TheTablesCases) {
  struct Case {
    int kind;
    int length;  // pixels at 0.1 mm: tenths of a millimetre
    const wchar_t* text;
  };
  // At 0.1 mm a pixel, 200 pixels are 20 mm or 2.0 cm. The femur length 802 is printed as 8.0 cm
  // but already has no age.
  const Case cases[] = {
      {kObstetricGsd, 200, L"GSD=2.0 cm\nGA=6w3d"},
      {kObstetricBpd, 500, L"BPD=5.0 cm\nGA=20w6d"},
      {kObstetricBpd, 100, L"BPD=1.0 cm\nGA not applicable"},
      {kObstetricFemur, 273, L"FL=2.7 cm\nGA=18w4d"},
      {kObstetricFemur, 802, L"FL=8.0 cm\nGA not applicable"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatGestationalAge(ui::Point{0, 0}, ui::Point{c.length, 0}, 0.1, c.kind), c.text);
  // 27.05 mm takes the 27 mm row (18.2 weeks).
  EXPECT_NEAR(GestationalAgeOfLength(2.705, kObstetricFemur), 18.2, 1e-9);
  // No spacing: not applicable with 0.0; another kind has no prefix and no age.
  EXPECT_EQ(FormatGestationalAge(ui::Point{0, 0}, ui::Point{50, 0}, 0, kObstetricCrl),
            L"CRL=0.0 cm\nGA not applicable");
  // 100 x 50 pixels are 1.0 x 0.5 cm: area 0.50, perimeter 2 * 1.5 = 3.00.
  EXPECT_EQ(FormatRectAreaPerimeter(ui::Point{0, 0}, ui::Point{100, 50}, 0.1),
            L"A:0.50 cm\u00b2, P:3.00 cm");
  // With the corners swapped and no spacing, the zeros must appear without a minus sign.
  EXPECT_EQ(FormatRectAreaPerimeter(ui::Point{100, 50}, ui::Point{0, 0}, 0),
            L"A:0.00 cm\u00b2, P:0.00 cm");
}

}  // namespace
