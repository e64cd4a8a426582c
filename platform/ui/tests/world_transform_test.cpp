// World transforms of the advanced graphics mode: mode rules, composition, point conversion,
// and lines, figures and text drawn through a rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/ui/gdi.h"
#include "platform/ui/tests/helpers.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// Draws into a white memory bitmap through a world transform and compares points and pixels with
// the same geometry worked out by hand. The canvas owns its DC and bitmap, and Rotation builds the
// transforms that the tests set on it. Advanced graphics mode has to be switched on before a
// transform is accepted, and the transform must be the identity again before the mode can go back.
// Shapes are judged by sampled pixels and by the number of dark ones, with tolerances where edges
// may round differently.
class WorldCanvas {
 public:
  WorldCanvas(int w, int h) : w_(w), h_(h) {
    dc = CreateCompatibleDC(nullptr);
    bm = CreateCompatibleBitmap(nullptr, w, h);
    old = SelectObject(dc, bm);
    HBRUSH b = CreateSolidBrush(RGB(255, 255, 255));
    Rect r{0, 0, w, h};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  ~WorldCanvas() {
    // The bitmap must leave the DC before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
  }
  bool Dark(int x, int y) const { return GetPixel(dc, x, y) == RGB(0, 0, 0); }
  int CountDark() const {
    int n = 0;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) n += Dark(x, y);
    return n;
  }
  HDC dc;
  HBITMAP bm;
  HGDIOBJ old;
  int w_, h_;
};

// Points map as x' = x * eM11 + y * eM21 + eDx and y' = x * eM12 + y * eM22 + eDy. With y pointing
// down, 90 degrees takes (1, 0) to (0, 1), a clockwise turn on the screen.
XFORM Rotation(double degrees, double dx, double dy) {
  const double r = degrees * std::numbers::pi / 180.0;
  XFORM x;
  x.eM11 = static_cast<float>(std::cos(r));
  x.eM12 = static_cast<float>(std::sin(r));
  x.eM21 = static_cast<float>(-std::sin(r));
  x.eM22 = static_cast<float>(std::cos(r));
  x.eDx = static_cast<float>(dx);
  x.eDy = static_cast<float>(dy);
  return x;
}

// Compares with a tolerance, as the elements are floats; the offsets are larger numbers and get a
// wider one.
bool Near(const XFORM& a, const XFORM& b) {
  return std::fabs(a.eM11 - b.eM11) < 1e-5 && std::fabs(a.eM12 - b.eM12) < 1e-5 &&
         std::fabs(a.eM21 - b.eM21) < 1e-5 && std::fabs(a.eM22 - b.eM22) < 1e-5 &&
         std::fabs(a.eDx - b.eDx) < 1e-4 && std::fabs(a.eDy - b.eDy) < 1e-4;
}

class UiWorld : public ::testing::Test {
 protected:
  void SetUp() override { uitest::Headless(); }
};

TEST_F(UiWorld, ModeRulesAndComposition) {
  WorldCanvas c(10, 10);
  const XFORM turn = Rotation(90, 5, 0);
  EXPECT_EQ(GetGraphicsMode(c.dc), GM_COMPATIBLE);
  EXPECT_FALSE(SetWorldTransform(c.dc, &turn));  // compatible mode refuses
  EXPECT_FALSE(ModifyWorldTransform(c.dc, nullptr, MWT_IDENTITY));
  // An unknown mode returns 0 and changes nothing: the next call still reports GM_COMPATIBLE as
  // the previous mode.
  EXPECT_EQ(SetGraphicsMode(c.dc, 7), 0);
  EXPECT_EQ(SetGraphicsMode(c.dc, GM_ADVANCED), GM_COMPATIBLE);
  EXPECT_TRUE(SetWorldTransform(c.dc, &turn));
  XFORM got;
  ASSERT_TRUE(GetWorldTransform(c.dc, &got));
  EXPECT_TRUE(Near(got, turn));
  // Back to the compatible mode only with the identity.
  EXPECT_EQ(SetGraphicsMode(c.dc, GM_COMPATIBLE), 0);
  // A transform that flattens the plane is refused and leaves the current one.
  XFORM flat;
  // The determinant is 1 * 4 - 2 * 2 = 0, so the transform has no inverse.
  flat.eM11 = 1, flat.eM12 = 2, flat.eM21 = 2, flat.eM22 = 4;
  EXPECT_FALSE(SetWorldTransform(c.dc, &flat));
  XFORM bad;
  bad.eDx = std::nanf("");
  EXPECT_FALSE(SetWorldTransform(c.dc, &bad));
  ASSERT_TRUE(GetWorldTransform(c.dc, &got));
  EXPECT_TRUE(Near(got, turn));
  // Left multiply applies the new transform first, right multiply after the current one.
  XFORM scale;
  // The elements not set here must default to no shear and no offset, or the points worked out
  // below would not come out.
  scale.eM11 = 2, scale.eM22 = 3;
  ASSERT_TRUE(ModifyWorldTransform(c.dc, &scale, MWT_LEFTMULTIPLY));
  Point p{1, 1};
  LPtoDP(c.dc, &p, 1);  // (2, 3) turned: (-3, 2), moved by (5, 0)
  EXPECT_EQ(p, (Point{2, 2}));
  ASSERT_TRUE(ModifyWorldTransform(c.dc, nullptr, MWT_IDENTITY));
  ASSERT_TRUE(SetWorldTransform(c.dc, &turn));
  ASSERT_TRUE(ModifyWorldTransform(c.dc, &scale, MWT_RIGHTMULTIPLY));
  p = Point{1, 1};
  LPtoDP(c.dc, &p, 1);  // (1, 1) turned and moved: (4, 1), scaled: (8, 3)
  EXPECT_EQ(p, (Point{8, 3}));
  EXPECT_FALSE(ModifyWorldTransform(c.dc, &scale, 9));
  ASSERT_TRUE(ModifyWorldTransform(c.dc, nullptr, MWT_IDENTITY));
  EXPECT_EQ(SetGraphicsMode(c.dc, GM_COMPATIBLE), GM_ADVANCED);
}

TEST_F(UiWorld, PointsRunThroughWorldThenMapping) {
  WorldCanvas c(10, 10);
  SetGraphicsMode(c.dc, GM_ADVANCED);
  const XFORM turn = Rotation(30, 50, 40);
  SetWorldTransform(c.dc, &turn);
  SetMapMode(c.dc, MM_ANISOTROPIC);
  SetWindowExtEx(c.dc, 1, 1, nullptr);
  // Window extent 1 against viewport extent 2 doubles the coordinates, and the viewport origin
  // then moves them by (7, -3). The sample (0, 0) goes to (50, 40) in the world step and to (107,
  // 77) on the device.
  SetViewportExtEx(c.dc, 2, 2, nullptr);
  SetViewportOrgEx(c.dc, 7, -3, nullptr);
  const Point samples[] = {{0, 0}, {10, 0}, {0, 10}, {-17, 23}, {31, -5}};
  const double r = 30 * std::numbers::pi / 180.0;
  for (const Point& s : samples) {
    Point p = s;
    ASSERT_TRUE(LPtoDP(c.dc, &p, 1));
    const double px = s.x * std::cos(r) - s.y * std::sin(r) + 50;
    const double py = s.x * std::sin(r) + s.y * std::cos(r) + 40;
    EXPECT_EQ(p.x, std::lround(px * 2 + 7)) << s.x << "," << s.y;
    EXPECT_EQ(p.y, std::lround(py * 2 - 3)) << s.x << "," << s.y;
    ASSERT_TRUE(DPtoLP(c.dc, &p, 1));
    // The device point was rounded to whole pixels, so the way back may miss by one.
    EXPECT_NEAR(p.x, s.x, 1);
    EXPECT_NEAR(p.y, s.y, 1);
  }
  // Saving and restoring the DC keeps the mode and the transform.
  const int saved = SaveDC(c.dc);
  // The identity comes first, because the compatible mode is refused while another transform is
  // set.
  ModifyWorldTransform(c.dc, nullptr, MWT_IDENTITY);
  SetGraphicsMode(c.dc, GM_COMPATIBLE);
  RestoreDC(c.dc, saved);
  EXPECT_EQ(GetGraphicsMode(c.dc), GM_ADVANCED);
  XFORM got;
  GetWorldTransform(c.dc, &got);
  EXPECT_TRUE(Near(got, turn));
}

// A filled ellipse turned by the transform covers the pixel centres inside the turned ellipse.
TEST_F(UiWorld, RotatedEllipseCoversTheTurnedShape) {
  for (double degrees : {0.0, 30.0, -60.0, 90.0}) {
    WorldCanvas c(200, 200);
    SetGraphicsMode(c.dc, GM_ADVANCED);
    const XFORM turn = Rotation(degrees, 100, 90);
    SetWorldTransform(c.dc, &turn);
    SelectObject(c.dc, GetStockObject(NULL_PEN));
    SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
    // With no pen the last column and row fall away, so 61 and 21 give half axes of 60 and 20
    // around (0, 0), which the transform puts at (100, 90).
    Ellipse(c.dc, -60, -20, 61, 21);
    const double r = degrees * std::numbers::pi / 180.0;
    int wrong = 0, inside = 0;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 200; ++x) {
        const double dx = x + 0.5 - 100, dy = y + 0.5 - 90;
        // Turns the pixel centre back by the same angle, so that the plain ellipse equation can be
        // used; q is 1 on the outline.
        const double u = dx * std::cos(r) + dy * std::sin(r), v = -dx * std::sin(r) + dy * std::cos(r);
        const double q = u * u / (60.0 * 60.0) + v * v / (20.0 * 20.0);
        // Pixels with q between 0.85 and 1.15 are not judged, which leaves the rounding of the
        // edge open.
        if (q < 0.85) {
          ++inside;
          wrong += !c.Dark(x, y);
        } else if (q > 1.15) {
          wrong += c.Dark(x, y);
        }
      }
    }
    EXPECT_EQ(wrong, 0) << degrees;
    EXPECT_NEAR(c.CountDark(), std::numbers::pi * 60 * 20, 0.04 * std::numbers::pi * 60 * 20)
        << degrees;
    // Guards against a loop that compared nothing; about 0.85 * 3770 = 3200 pixels are expected
    // here.
    EXPECT_GT(inside, 3000);
    ModifyWorldTransform(c.dc, nullptr, MWT_IDENTITY);
  }
}

TEST_F(UiWorld, LinesAndRectanglesTurn) {
  WorldCanvas c(100, 100);
  SetGraphicsMode(c.dc, GM_ADVANCED);
  const XFORM turn = Rotation(90, 50, 10);
  SetWorldTransform(c.dc, &turn);
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
  MoveToEx(c.dc, 0, 0, nullptr);
  LineTo(c.dc, 40, 0);  // runs down from (50, 10) to (50, 50), the end excluded
  for (int y = 10; y < 50; ++y) EXPECT_TRUE(c.Dark(50, y)) << y;
  EXPECT_FALSE(c.Dark(50, 50));
  EXPECT_FALSE(c.Dark(51, 30));
  EXPECT_EQ(c.CountDark(), 40);
  // A rectangle outline turned by 90 degrees: 30 wide and 10 high becomes 10 wide, 30 high.
  const Point poly[] = {{0, 0}, {20, 0}};
  Polyline(c.dc, poly, 2);
  ModifyWorldTransform(c.dc, nullptr, MWT_IDENTITY);
  WorldCanvas r(100, 100);
  SetGraphicsMode(r.dc, GM_ADVANCED);
  const XFORM place = Rotation(90, 60, 20);
  SetWorldTransform(r.dc, &place);
  SelectObject(r.dc, GetStockObject(NULL_PEN));
  SelectObject(r.dc, GetStockObject(BLACK_BRUSH));
  // 30 x 10 pixels without a pen. A point (x, y) lands on (60 - y, 20 + x), so the figure covers x
  // from 50 to 60 and y from 20 to 50.
  Rectangle(r.dc, 0, 0, 31, 11);
  EXPECT_TRUE(r.Dark(55, 35));
  EXPECT_FALSE(r.Dark(45, 35));  // left of x = 50
  EXPECT_FALSE(r.Dark(55, 55));  // below y = 50
  EXPECT_FALSE(r.Dark(65, 35));  // right of the turned origin
  EXPECT_NEAR(r.CountDark(), 300, 45);
}

TEST_F(UiWorld, TextTurnsAroundItsReferencePoint) {
  WorldCanvas plain(200, 100), turned(200, 100);
  for (WorldCanvas* c : {&plain, &turned}) {
    SetBkMode(c->dc, TRANSPARENT);
    SetTextColor(c->dc, RGB(0, 0, 0));
  }
  TextOut(plain.dc, 100, 50, L"MMMM", 4);
  SetGraphicsMode(turned.dc, GM_ADVANCED);
  const XFORM half = Rotation(180, 100, 50);
  SetWorldTransform(turned.dc, &half);
  // The logical origin lands on (100, 50), the same reference point as in the plain drawing. Plain
  // text extends right and down from it, so after half a turn it must extend left and up.
  TextOut(turned.dc, 0, 0, L"MMMM", 4);
  int plainRight = 0, plainBelow = 0, turnedLeft = 0, turnedAbove = 0, anyPlain = 0;
  int anyTurned = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      // Tests for "not white" instead of black, so that grey edge pixels of smoothed text count
      // too.
      if (GetPixel(plain.dc, x, y) != RGB(255, 255, 255)) {
        ++anyPlain;
        plainRight += x >= 100;
        plainBelow += y >= 50;
      }
      if (GetPixel(turned.dc, x, y) != RGB(255, 255, 255)) {
        ++anyTurned;
        turnedLeft += x < 100;
        turnedAbove += y < 50;
      }
    }
  }
  // Without some ink the equalities below would hold trivially as 0 = 0.
  ASSERT_GT(anyPlain, 20);
  EXPECT_EQ(plainRight, anyPlain);
  EXPECT_EQ(plainBelow, anyPlain);
  EXPECT_NEAR(anyTurned, anyPlain, anyPlain / 5);
  EXPECT_EQ(turnedLeft, anyTurned);
  EXPECT_EQ(turnedAbove, anyTurned);
}

}  // namespace
