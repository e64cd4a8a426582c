// The drawing kit over memory device contexts: device-context state kept by every operation,
// halos in colour and grey-scale, arrow heads, fills and outlined texts, checked in pixels.
#include "viewer/annotations/drawing_kit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "viewer/annotations/pen_helpers.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;
using w::RGB;

// A middle grey that differs from black, white and the pen colours of the tests, so an untouched
// pixel can be told from a drawn one.
constexpr w::COLORREF kGround = RGB(100, 100, 100);

// The static is initialised by the first call only, so the headless screen starts once per process
// however many tests ask for it. The process id gives each process its own folder.
void Headless() {
  static const bool ok = [] {
    const auto dir =
        std::filesystem::temp_directory_path() / ("zor-annkit-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return ui::testkit::StartHeadless(ui::testkit::OneScreen(800, 600), dir.string());
  }();
  (void)ok;
}

class Canvas {
 public:
  Canvas(int wd, int ht) {
    dc.CreateCompatibleDC(nullptr);
    bitmap = ui::CreateCompatibleBitmap(nullptr, wd, ht);
    // The bitmap the context came with is kept so that the destructor can select it again; a
    // bitmap should not be deleted while it is selected into a context.
    oldBitmap = dc.SelectObject(bitmap);
    const w::HBRUSH ground = ui::CreateSolidBrush(kGround);
    const ui::Rect all{0, 0, wd, ht};
    ui::FillRect(dc.m_hDC, &all, ground);
    // The brush was passed to FillRect and never selected, so it can go at once.
    ui::DeleteObject(ground);
  }
  ~Canvas() {
    dc.SelectObject(oldBitmap);
    ui::DeleteObject(bitmap);
  }
  w::COLORREF At(int x, int y) const { return ui::GetPixel(dc.m_hDC, x, y); }
  // The right and bottom bounds are excluded: Count(0, 0, 90, 90, c) looks at 8100 pixels, the
  // whole of a 90 by 90 canvas.
  int Count(int l, int t, int r, int b, w::COLORREF c) const {
    int n = 0;
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) n += At(x, y) == c ? 1 : 0;
    return n;
  }
  ui::Dc dc;
  w::HBITMAP bitmap;
  w::HGDIOBJ oldBitmap;
};

// Grey-scale answers for the tests' views.
class DisplayMode {
 public:
  // Installs one answer for every window until the destructor removes it. The hook is shared, so
  // two of these must not overlap: the end of the inner one would also remove the answer of the
  // outer.
  explicit DisplayMode(bool gray) {
    SetGrayscaleDisplayTest([gray](ui::Hwnd) { return gray; });
  }
  ~DisplayMode() { SetGrayscaleDisplayTest(nullptr); }
};

class AnnDrawingKit : public ::testing::Test {
 protected:
  void SetUp() override { Headless(); }
};

// Handles are compared by identity, so a new pen that merely looks like the old one counts as a
// change.
struct DcState {
  w::HGDIOBJ pen, brush, font;
  w::COLORREF text, bk;
  int bkMode;
  bool operator==(const DcState&) const = default;
};

DcState Snapshot(w::HDC dc) {
  return DcState{ui::GetCurrentObject(dc, w::OBJ_PEN), ui::GetCurrentObject(dc, w::OBJ_BRUSH),
                 ui::GetCurrentObject(dc, w::OBJ_FONT), ui::GetTextColor(dc), ui::GetBkColor(dc),
                 ui::GetBkMode(dc)};
}

TEST_F(AnnDrawingKit, EveryOperationLeavesTheDeviceContextAsItFoundIt) {
  const ui::Point pts[] = {{10, 10}, {60, 15}, {40, 60}, {12, 40}};
  // The polygon and polyline entries capture pts by reference, so the array must outlive the list;
  // both are locals of this test.
  const std::vector<std::pair<const char*, std::function<void(CDrawingKit&)>>> ops = {
      {"line", [](CDrawingKit& k) { k.DrawLine(5, 5, 70, 40, true); }},
      {"arrow", [](CDrawingKit& k) { k.DrawArrow(5, 5, 70, 40, 2, true); }},
      {"circle", [](CDrawingKit& k) { k.DrawCircle(40, 40, 15, true); }},
      {"cross", [](CDrawingKit& k) { k.DrawCross(40, 40, 12, ui::Point{1, 0}, true); }},
      {"crossed line", [](CDrawingKit& k) { k.DrawCrossedLine(10, 10, 70, 70, true); }},
      {"ellipse", [](CDrawingKit& k) { k.DrawEllipse(10, 10, 70, 50, true); }},
      {"rectangle", [](CDrawingKit& k) { k.DrawRectangle(10, 10, 70, 50, false); }},
      {"fill", [](CDrawingKit& k) { k.FillRect(ui::Rect{10, 10, 30, 30}, RGB(10, 20, 30)); }},
      {"target", [](CDrawingKit& k) { k.DrawTarget(40, 40, true); }},
      {"polygon", [&](CDrawingKit& k) { k.DrawPolygon(pts, 4, true); }},
      {"polyline", [&](CDrawingKit& k) { k.DrawPolyline(pts, 4, true); }},
      {"text", [](CDrawingKit& k) { k.DrawText(L"Zor", RGB(0, 255, 0), false, true, nullptr, 0); }},
  };
  for (bool gray : {false, true}) {
    DisplayMode mode(gray);
    for (const auto& [name, op] : ops) {
      Canvas c(90, 90);
      const w::HDC dc = c.dc.m_hDC;
      w::LOGBRUSH lb;
      lb.lbColor = RGB(200, 30, 30);
      // A wide dashed pen, with a brush, font and colours of its own, differs from what a new
      // context holds, so an operation that put back defaults would be noticed.
      const w::HPEN pen = ui::ExtCreatePen(w::PS_GEOMETRIC | w::PS_DASH | w::PS_ENDCAP_FLAT, 3,
                                           &lb, 0, nullptr);
      const w::HBRUSH brush = ui::CreateSolidBrush(RGB(1, 2, 3));
      w::LOGFONT lf;
      lf.lfHeight = -13;
      const w::HFONT font = ui::CreateFontIndirect(&lf);
      const w::HGDIOBJ oldPen = ui::SelectObject(dc, pen);
      const w::HGDIOBJ oldBrush = ui::SelectObject(dc, brush);
      const w::HGDIOBJ oldFont = ui::SelectObject(dc, font);
      ui::SetTextColor(dc, RGB(4, 5, 6));
      ui::SetBkColor(dc, RGB(7, 8, 9));
      ui::SetBkMode(dc, w::TRANSPARENT);
      ui::SetPolyFillMode(dc, w::ALTERNATE);
      const DcState before = Snapshot(dc);
      {
        // The kit is destroyed before the second snapshot, so what its destructor restores counts
        // as well.
        CDrawingKit kit(nullptr, &c.dc, RGB(255, 255, 255));
        op(kit);
      }
      EXPECT_TRUE(Snapshot(dc) == before) << name << (gray ? " grey" : " colour");
      // SetPolyFillMode returns the mode it replaces, so setting ALTERNATE once more reads what
      // the operation left behind.
      EXPECT_EQ(ui::SetPolyFillMode(dc, w::ALTERNATE), w::ALTERNATE) << name;
      EXPECT_GT(c.Count(0, 0, 90, 90, kGround), 0) << name;
      // Together with the check above, this demands that the operation changed some pixels but not
      // all 8100.
      EXPECT_LT(c.Count(0, 0, 90, 90, kGround), 90 * 90) << name << " drew nothing";
      // The former objects are selected again first, so that pen, brush and font are free when
      // they are deleted.
      ui::SelectObject(dc, oldPen);
      ui::SelectObject(dc, oldBrush);
      ui::SelectObject(dc, oldFont);
      ui::DeleteObject(pen);
      ui::DeleteObject(brush);
      ui::DeleteObject(font);
    }
  }
}

TEST_F(AnnDrawingKit, LinesHaveAContrastHaloInColourAndWhiteOverBlackInGreyScale) {
  struct Case {
    bool gray, outlined;
    w::COLORREF pen, onLine, beside;
  };
  // The parts of red add up to 255 and those of the dark blue to 200, on either side of the bound
  // that BlackOrWhiteContrast is tested at below.
  const Case cases[] = {
      {false, true, RGB(255, 0, 0), RGB(255, 0, 0), RGB(0, 0, 0)},        // red: black halo
      {false, true, RGB(0, 0, 200), RGB(0, 0, 200), RGB(255, 255, 255)},  // dark: white halo
      {false, false, RGB(255, 0, 0), RGB(255, 0, 0), kGround},
      {true, false, RGB(255, 0, 0), RGB(255, 255, 255), kGround},  // grey: halo of width w
  };
  for (const Case& cs : cases) {
    DisplayMode mode(cs.gray);
    Canvas c(60, 30);
    const w::HPEN pen = ui::CreatePen(static_cast<int>(w::PS_SOLID), 1, cs.pen);
    const w::HGDIOBJ old = c.dc.SelectObject(pen);
    {
      CDrawingKit kit(nullptr, &c.dc, RGB(255, 255, 255));
      kit.DrawLine(10, 10, 40, 10, cs.outlined);
    }
    // The line lies on row 10 from x 10 to 40. Column 25 is far from both ends, so rows 9 and 11
    // show only what runs along the line.
    EXPECT_EQ(c.At(25, 10), cs.onLine);
    EXPECT_EQ(c.At(25, 11), cs.beside);
    EXPECT_EQ(c.At(25, 9), cs.beside);
    if (cs.outlined) {
      EXPECT_EQ(c.At(9, 10), cs.beside) << "the halo overshoots the start";
    }
    // The black stroke is as wide as the white one, so along the line it is covered. It shows only
    // where it reaches past the end, at x 9.
    if (cs.gray) {
      EXPECT_EQ(c.At(9, 10), RGB(0, 0, 0)) << "the black stroke is drawn unasked";
    }
    c.dc.SelectObject(old);
    ui::DeleteObject(pen);
  }
}

TEST_F(AnnDrawingKit, ArrowHeadsReachSevenBackAndThreeSidewaysOrHalfAShortLine) {
  DisplayMode mode(false);
  const w::COLORREF red = RGB(255, 0, 0);
  Canvas c(140, 80);
  const w::HPEN pen = ui::CreatePen(static_cast<int>(w::PS_SOLID), 1, red);
  const w::HGDIOBJ old = c.dc.SelectObject(pen);
  {
    CDrawingKit kit(nullptr, &c.dc, RGB(255, 255, 255));
    // With the tip at (110, 20) the barbs end at (103, 23) and (103, 17).
    kit.DrawArrow(10, 20, 110, 20, 1, false);  // barbs (-7, 3) and (-7, -3)
    // The line is 10 long, so the head is cut from 7 to half of that, 5. The barbs end at (16, 61)
    // and (16, 59).
    kit.DrawArrow(10, 60, 20, 60, 1, false);   // short: barbs of length 5, (-4, 1) and (-4, -1)
    kit.DrawArrow(70, 60, 70, 60, 3, false);   // coincident points: nothing
  }
  // Rows 21 to 23 lie below the shaft and rows 17 to 19 above it, so red in both shows a barb on
  // each side. Row 20 is left out because the shaft itself is red.
  EXPECT_GT(c.Count(103, 21, 110, 24, red), 0);
  EXPECT_GT(c.Count(103, 17, 110, 20, red), 0);
  EXPECT_EQ(c.Count(0, 24, 140, 40, red), 0);
  EXPECT_EQ(c.Count(100, 0, 103, 19, red), 0) << "the barbs end 7 back from the tip";
  EXPECT_EQ(c.Count(0, 62, 140, 80, red), 0) << "a short arrow's barbs reach 1 sideways";
  EXPECT_EQ(c.Count(0, 50, 15, 59, red), 0);
  // A head of width 3 at (70, 60) would fall inside this square, so no red means that neither
  // shaft nor head was drawn.
  EXPECT_EQ(c.Count(60, 50, 80, 70, red), 0);
  c.dc.SelectObject(old);
  ui::DeleteObject(pen);
}

TEST_F(AnnDrawingKit, GreyScaleRectanglesAreBlackBetweenTwoGreyScaleStrokes) {
  for (bool gray : {false, true}) {
    DisplayMode mode(gray);
    Canvas c(80, 80);
    const w::HPEN pen = ui::CreatePen(static_cast<int>(w::PS_SOLID), 1, RGB(0, 200, 0));
    const w::HGDIOBJ old = c.dc.SelectObject(pen);
    // The null brush keeps the inside unfilled, so the pixel at x 21 shows the stroke or the
    // ground. It is a stock object and needs no deletion.
    const w::HGDIOBJ oldBrush = c.dc.SelectObject(ui::GetStockObject(w::NULL_BRUSH));
    {
      CDrawingKit kit(nullptr, &c.dc, RGB(255, 255, 255));
      kit.DrawRectangle(20, 20, 60, 60, false);
    }
    if (gray) {
      // Row 40 crosses the left edge, x 20, halfway down. In grey-scale the edge is black with a
      // white pixel on each side.
      EXPECT_EQ(c.At(19, 40), RGB(255, 255, 255));
      EXPECT_EQ(c.At(20, 40), RGB(0, 0, 0));
      EXPECT_EQ(c.At(21, 40), RGB(255, 255, 255));
    } else {
      EXPECT_EQ(c.At(19, 40), kGround) << "no halo unless outlined";
      EXPECT_EQ(c.At(20, 40), RGB(0, 200, 0));
      EXPECT_EQ(c.At(21, 40), kGround);
    }
    c.dc.SelectObject(oldBrush);
    c.dc.SelectObject(old);
    ui::DeleteObject(pen);
  }
}

TEST_F(AnnDrawingKit, GreyScaleFillsSplitDarkAndLightAt384) {
  struct Case {
    bool gray;
    w::COLORREF color, inside, frame;
  };
  const w::COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0);
  // The three parts are added: 128 + 128 + 127 = 383 gives white inside a black frame, and one
  // more turns the pair around. In colour the fill keeps its own colour and gets no frame.
  const Case cases[] = {
      {true, RGB(128, 128, 127), white, black},  // 383: dark
      {true, RGB(128, 128, 128), black, white},  // 384: light
      {false, RGB(128, 128, 127), RGB(128, 128, 127), kGround},
  };
  for (const Case& cs : cases) {
    DisplayMode mode(cs.gray);
    Canvas c(40, 40);
    const w::HGDIOBJ oldBrush = c.dc.SelectObject(ui::GetStockObject(w::NULL_BRUSH));
    {
      CDrawingKit kit(nullptr, &c.dc, white);
      kit.FillRect(ui::Rect{10, 10, 30, 30}, cs.color);
    }
    EXPECT_EQ(c.At(20, 20), cs.inside);
    // The fill covers 10 to 29 both ways, so x 9 and y 30 are the first pixels outside it: the
    // frame lies around the fill and takes nothing from it.
    EXPECT_EQ(c.At(9, 20), cs.frame);
    EXPECT_EQ(c.At(20, 30), cs.frame);
    c.dc.SelectObject(oldBrush);
  }
}

TEST_F(AnnDrawingKit, HighlightedTextsHaveAYellowOutlineOnlyInColour) {
  const w::COLORREF yellow = RGB(255, 255, 0), green = RGB(0, 255, 0);
  for (bool gray : {false, true}) {
    DisplayMode mode(gray);
    Canvas c(80, 40);
    // The shifted origin leaves ten rows and columns free, so an outline that reaches above or
    // left of the text still lands on the bitmap.
    c.dc.SetViewportOrg(10, 10);
    {
      CDrawingKit kit(nullptr, &c.dc, RGB(255, 255, 255));
      kit.DrawText(L"HWM", green, false, true, nullptr, 0);
    }
    // GetPixel takes logical coordinates, so the origin must be back at 0 before pixels are
    // counted from the bitmap's corner.
    c.dc.SetViewportOrg(0, 0);
    if (gray) {
      EXPECT_EQ(c.Count(0, 0, 80, 40, yellow), 0);
      EXPECT_EQ(c.Count(0, 0, 80, 40, green), 0);
      EXPECT_GT(c.Count(0, 0, 80, 40, RGB(255, 255, 255)), 10);
      EXPECT_GT(c.Count(0, 0, 80, 40, RGB(0, 0, 0)), 10) << "opaque black background";
    } else {
      EXPECT_GT(c.Count(0, 0, 80, 40, yellow), 10);
      EXPECT_GT(c.Count(0, 0, 80, 40, green), 10);
      // Rows 0 to 9 lie above the shifted origin.
      EXPECT_EQ(c.Count(0, 0, 80, 10, green), 0) << "the text starts at the origin";
    }
  }
}

TEST(AnnPenHelpers, ContrastsShadesAndPensLikeAnother) {
  EXPECT_EQ(BlackOrWhiteContrast(RGB(100, 100, 54)), RGB(255, 255, 255));  // 254
  EXPECT_EQ(BlackOrWhiteContrast(RGB(100, 100, 55)), RGB(0, 0, 0));        // 255
  // With 127 as the largest part each part doubles, which stays within 255. With 128 each part is
  // halved, and 11 gives 6, so halves round up.
  EXPECT_EQ(GetContrastShade(RGB(127, 10, 0)), RGB(254, 20, 0));
  EXPECT_EQ(GetContrastShade(RGB(128, 11, 0)), RGB(64, 6, 0));
  // The length is 5, so the factor is 1.4 and the exact result (4.2, 5.6); the fraction is
  // dropped, not rounded. The zero vector has no direction and comes back unchanged.
  EXPECT_EQ(ScaleVectorToLength(ui::Point{3, 4}, 7.0), (ui::Point{4, 5}));
  EXPECT_EQ(ScaleVectorToLength(ui::Point{0, 0}, 7.0), (ui::Point{0, 0}));

  w::LOGBRUSH lb;
  lb.lbColor = RGB(1, 2, 3);
  const w::UINT style = w::PS_GEOMETRIC | w::PS_DASHDOT | w::PS_ENDCAP_SQUARE | w::PS_JOIN_BEVEL;
  const w::HPEN pen = ui::ExtCreatePen(style, 5, &lb, 0, nullptr);
  EXPECT_EQ(GetPenWidth(pen), 5);
  EXPECT_EQ(GetPenColor(pen), RGB(1, 2, 3));
  // Width 0 keeps the width of the source pen, 5; another width replaces it. Style and colour are
  // checked the same way in both cases.
  for (int width : {0, 9}) {
    const w::HPEN like = CreatePenLike(pen, RGB(9, 8, 7), width);
    w::LOGPEN lp;
    ASSERT_NE(ui::GetObject(like, sizeof lp, &lp), 0);
    EXPECT_EQ(lp.lopnStyle, style);
    EXPECT_EQ(lp.lopnWidth.x, width == 0 ? 5 : 9);
    EXPECT_EQ(lp.lopnColor, RGB(9, 8, 7));
    ui::DeleteObject(like);
  }
  ui::DeleteObject(pen);
}

TEST(AnnPenHelpers, TooltipsWrapAtTheLastBlankBeforeSixtyCharacters) {
  std::wstring text;
  for (int i = 0; i < 13; ++i) text += L"abcdefghi ";  // blanks at 9, 19, ..., 129
  const std::wstring wrapped = WrapTooltipText(text);
  std::vector<size_t> breaks;
  for (size_t i = 0; i < wrapped.size(); ++i)
    if (wrapped[i] == L'\n') breaks.push_back(i);
  // The first line breaks at 59, the last blank before 60. The next one starts at 60 and its last
  // blank within reach is 119. The ten characters left need no break.
  EXPECT_EQ(breaks, (std::vector<size_t>{59, 119}));
  // Without a blank there is nowhere to break, so a long word stays whole.
  EXPECT_EQ(WrapTooltipText(std::wstring(90, L'x')), std::wstring(90, L'x'));
  EXPECT_EQ(WrapTooltipText(L"short\ntext"), L"short\ntext");
}

}  // namespace
