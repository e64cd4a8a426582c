// Drawing primitives: gradient bands, base-colour gradients, colour scaling, arrows, check
// marks, rounded frames, image-strip cells, memory DCs, resampling, fitted text and the
// scheme-coloured frame controls.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ui/gdi.h"
#include "platform/ui/theme.h"
#include "viewer/ui/draw_layer.h"
#include "viewer/ui/msimg32.h"
#include "viewer/ui/scale_rgb24.h"
#include "viewer/ui/tests/ui_fixture.h"

using namespace plat::ui;
using namespace plat::ui::win;
using uitest::Canvas;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);

class UiDraw : public ::testing::Test {
 protected:
  void SetUp() override { uitest::Headless(); }
};

std::string Joined(const std::vector<std::string>& rows) {
  std::string s;
  for (const auto& r : rows) s += r + "\n";
  return s;
}

// A bitmap of 24-bit rows given top-down as COLORREF values.
HBITMAP MakeBitmap(int w, int h, const std::vector<COLORREF>& pixels) {
  Canvas c(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) c.dc.SetPixel(x, y, pixels[y * w + x]);
  return static_cast<HBITMAP>(c.bitmap.Detach());
}

COLORREF BitmapPixel(HBITMAP bm, int x, int y) {
  Dc dc;
  dc.CreateCompatibleDC(nullptr);
  HGDIOBJ old = dc.SelectObject(bm);
  const COLORREF c = dc.GetPixel(x, y);
  dc.SelectObject(old);
  return c;
}

}  // namespace

TEST_F(UiDraw, GradientHas256BandsAndNeverReachesTheEndColour) {
  struct Case {
    int width;
    int x;
    int red;
  };
  // Band i spans (int)(i * w / 256) .. (int)((i + 1) * w / 256) and has red trunc(i * 255 / 256).
  const Case cases[] = {{256, 0, 0},   {256, 128, 127}, {256, 255, 254},
                        {100, 50, 129}, {100, 99, 254},  {100, 0, 1}};
  for (const Case& c : cases) {
    Canvas canvas(c.width, 4);
    FillGradient(canvas.dc.m_hDC, Rect{0, 0, c.width, 4}, false, RGB(0, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetRValue(canvas.At(c.x, 2)), c.red) << "width " << c.width << " x " << c.x;
  }
  // Vertical: the same along the height; channel arguments above 255 are clamped.
  Canvas tall(3, 256);
  CGradient g;
  g.m_nWidth = 3;
  g.m_nHeight = 256;
  g.CreateVerticalRgb(&tall.dc, 300, 0, 0, 300, 0, 256);
  tall.dc.BitBlt(0, 0, 3, 256, g.GetDC(), 0, 0, SRCCOPY);
  EXPECT_EQ(tall.At(1, 0), RGB(255, 0, 0));
  EXPECT_EQ(tall.At(1, 255), RGB(255, 0, 254));
}

TEST_F(UiDraw, DarkToLightWrapsTheHighValueAndTurnsNegativeLowValuesTo255) {
  // Red 250, amount 30: hi = (250 + 10) mod 256 = 4, lo = -26 -> 255: red runs 255 -> 4.
  // Green 100: hi 110, lo 80. Blue 20: hi 30, lo 0.
  Canvas canvas(256, 2);
  CGradient g;
  g.m_nWidth = 256;
  g.m_nHeight = 2;
  g.CreateDarkToLight(&canvas.dc, RGB(250, 100, 20), 30);
  canvas.dc.BitBlt(0, 0, 256, 2, g.GetDC(), 0, 0, SRCCOPY);
  EXPECT_EQ(canvas.At(0, 0), RGB(255, 80, 0));
  EXPECT_EQ(canvas.At(255, 0), RGB(4, 109, 29));
  g.CreateLightToDark(&canvas.dc, RGB(250, 100, 20), 30);
  canvas.dc.BitBlt(0, 0, 256, 2, g.GetDC(), 0, 0, SRCCOPY);
  EXPECT_EQ(canvas.At(0, 0), RGB(4, 110, 30));
}

TEST_F(UiDraw, ScaleColorKeepsChannelDifferencesWhenBrightening) {
  struct Case {
    double f;
    COLORREF in, out;
  };
  const Case cases[] = {
      {1.5, 0x00C08040, 0x00FF9F3F},                        // the worked example
      {0.5, RGB(100, 50, 10), RGB(50, 25, 5)},              // darkening
      {2.0, RGB(200, 100, 0), RGB(255, 55, 0)},             // 400 - 145
      {1.2, RGB(250, 10, 5), RGB(255, 0, 0)},               // 300, 12, 6 -> minus 45, clamped
      {1.0, RGB(1, 2, 3), RGB(1, 2, 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(ScaleColor(c.f, c.in), c.out) << c.f;
}

TEST_F(UiDraw, TwoBandGradientRepeatsTheGradientInEachHalfAndFramesIt) {
  Canvas canvas(6, 11);
  FillTwoBandGradient(canvas.dc.m_hDC, Rect{0, 0, 6, 10}, true, RGB(0, 0, 0), RGB(200, 0, 0));
  EXPECT_EQ(canvas.At(2, 0), canvas.At(2, 5));  // two halves of 5 rows
  EXPECT_EQ(canvas.At(2, 4), canvas.At(2, 9));
  // An odd height: the bottom half has the extra row, so its gradient is stretched further.
  FillTwoBandGradient(canvas.dc.m_hDC, Rect{0, 0, 6, 11}, true, RGB(0, 0, 0), RGB(200, 0, 0));
  EXPECT_EQ(GetRValue(canvas.At(2, 0)), 39);  // band 51 of 5 rows
  EXPECT_EQ(GetRValue(canvas.At(2, 5)), 32);  // band 42 of 6 rows
  EXPECT_GT(GetRValue(canvas.At(2, 4)), GetRValue(canvas.At(2, 5)));
  FillTwoBandGradientFramed(canvas.dc.m_hDC, Rect{0, 0, 6, 11}, false, RGB(100, 50, 200),
                            RGB(0, 0, 0));
  EXPECT_EQ(canvas.At(0, 5), RGB(60, 30, 120));
  EXPECT_EQ(canvas.At(5, 10), RGB(60, 30, 120));
}

TEST_F(UiDraw, ArrowsAndCheckMarkMatchTheirPixelReferences) {
  const char* names[] = {"arrow_left", "arrow_right", "arrow_up", "arrow_down"};
  for (int direction = 0; direction < 4; ++direction) {
    Canvas canvas(14, 14);
    DrawArrow(&canvas.dc, Rect{3, 3, 11, 11}, direction, kRed);
    uitest::ExpectGolden(names[direction], canvas.Mask(kRed));
  }
  Canvas none(14, 14);
  DrawArrow(&none.dc, Rect{3, 3, 11, 11}, 4, kRed);
  EXPECT_EQ(Joined(none.Mask(kRed)).find('#'), std::string::npos);

  Canvas tick(12, 12);
  DrawCheckMark(&tick.dc, Rect{1, 1, 11, 11}, kRed);
  uitest::ExpectGolden("check_mark", tick.Mask(kRed));
}

TEST_F(UiDraw, RoundedFramesAndFills) {
  Canvas canvas(12, 10);
  FillRoundRect(&canvas.dc, Rect{1, 1, 11, 9}, kRed, 4);
  uitest::ExpectGolden("fill_round_rect", canvas.Mask(kRed));
  Canvas frame(12, 10);
  FrameRoundRect(&frame.dc, Rect{1, 1, 11, 9}, kRed, 4);
  uitest::ExpectGolden("frame_round_rect", frame.Mask(kRed));
}

TEST_F(UiDraw, ImageStripCellIsCentredDeflatedAndKeyedOnTheStripsFirstPixel) {
  // Three 4 x 4 cells; magenta at (0, 0) is the key; cell 1 is blue inside a magenta ring.
  constexpr COLORREF kKey = RGB(255, 0, 255), kBlue = RGB(0, 0, 255), kGreen = RGB(0, 255, 0);
  std::vector<COLORREF> px(12 * 4, kGreen);
  for (int y = 0; y < 4; ++y)
    for (int x = 4; x < 8; ++x) px[y * 12 + x] = (x == 4 || x == 7 || y == 0 || y == 3) ? kKey : kBlue;
  px[0] = kKey;
  HBITMAP strip = MakeBitmap(12, 4, px);
  Canvas canvas(10, 10);
  DrawImageStripCell(&canvas.dc, strip, Rect{1, 1, 9, 9}, 4, 1, 0);
  uitest::ExpectGolden("image_strip_cell", canvas.Mask(kBlue));
  EXPECT_EQ(canvas.At(3, 3), kWhite);  // the ring was keyed out
  EXPECT_EQ(GetBitmapRect(strip), (Rect{0, 0, 12, 4}));  // the strip stays the caller's
  // Deflated by one pixel the cell is stretched into 2 x 2: only blue lands.
  Canvas small(10, 10);
  DrawImageStripCell(&small.dc, strip, Rect{1, 1, 9, 9}, 4, 1, 1);
  EXPECT_EQ(small.At(4, 4), kBlue);
  EXPECT_EQ(small.At(3, 3), kWhite);
  DeleteObject(strip);
  EXPECT_EQ(GetBitmapRect(nullptr), Rect{});
}

TEST_F(UiDraw, MemoryDcComposesOffScreenAndCopiesOnFlush) {
  Canvas target(20, 20);
  {
    XMemDC mem(&target.dc, Rect{5, 5, 15, 15});
    mem.FillSolidRect(0, 0, 10, 10, kRed);
    EXPECT_EQ(target.At(6, 6), kWhite);  // nothing on the target before the flush
  }
  EXPECT_EQ(target.At(5, 5), kRed);
  EXPECT_EQ(target.At(14, 14), kRed);
  EXPECT_EQ(target.At(15, 15), kWhite);

  // Copying the background, then a transparent flush keyed on the memory pixel (0, 0).
  Canvas t2(20, 20, RGB(0, 0, 255));
  {
    XMemDC mem(&t2.dc, Rect{0, 0, 10, 10}, true, true);
    EXPECT_EQ(mem.GetPixel(3, 3), RGB(0, 0, 255));
    mem.FillSolidRect(4, 4, 2, 2, kRed);
    mem.SetPixel(0, 0, RGB(0, 0, 255));
  }
  EXPECT_EQ(t2.At(4, 4), kRed);
  EXPECT_EQ(t2.At(1, 1), RGB(0, 0, 255));

  // Without TransparentBlt nothing is copied.
  CMsimg32::Instance().Bind(nullptr, nullptr);
  Canvas t3(10, 10);
  {
    XMemDC mem(&t3.dc, Rect{0, 0, 10, 10}, false, true, RGB(0, 0, 0));
    mem.FillSolidRect(0, 0, 10, 10, kRed);
  }
  EXPECT_EQ(t3.At(5, 5), kWhite);
  CMsimg32::Instance().Bind(&plat::ui::TransparentBlt, &plat::ui::AlphaBlend);
}

TEST_F(UiDraw, ScaleBitmapEnlargesBilinearlyAndReducesByArea) {
  // 2 x 1 black | white -> 4 x 1: centres at -0.25, 0.25, 0.75, 1.25 of the source.
  HBITMAP two = MakeBitmap(2, 1, {RGB(0, 0, 0), RGB(255, 255, 255)});
  for (auto fn : {&ScaleBitmap, &ScaleBitmapFixed}) {
    HBITMAP up = fn(two, 4, 1);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(GetBitmapRect(up), (Rect{0, 0, 4, 1}));
    const int expect[4] = {0, 64, 191, 255};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(GetRValue(BitmapPixel(up, x, 0)), expect[x]) << x;
    DeleteObject(up);
  }
  // 3 x 1 (0, 90, 180) -> 2 x 1: [0, 1.5) and [1.5, 3) averaged: 30 and 150.
  HBITMAP three = MakeBitmap(3, 1, {RGB(0, 0, 0), RGB(90, 90, 90), RGB(180, 180, 180)});
  for (auto fn : {&ScaleBitmap, &ScaleBitmapFixed}) {
    HBITMAP down = fn(three, 2, 1);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(GetGValue(BitmapPixel(down, 0, 0)), 30);
    EXPECT_EQ(GetGValue(BitmapPixel(down, 1, 0)), 150);
    DeleteObject(down);
  }
  // 4 x 4 of 2 x 2 blocks -> 2 x 2: the blocks' colours exactly, rows kept in order.
  const COLORREF a = RGB(10, 20, 30), b = RGB(200, 0, 0), c = RGB(0, 200, 0), d = RGB(1, 2, 250);
  HBITMAP blocks = MakeBitmap(4, 4, {a, a, b, b, a, a, b, b, c, c, d, d, c, c, d, d});
  for (auto fn : {&ScaleBitmap, &ScaleBitmapFixed}) {
    HBITMAP down = fn(blocks, 2, 2);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(BitmapPixel(down, 0, 0), a);
    EXPECT_EQ(BitmapPixel(down, 1, 0), b);
    EXPECT_EQ(BitmapPixel(down, 0, 1), c);
    EXPECT_EQ(BitmapPixel(down, 1, 1), d);
    DeleteObject(down);
  }
  // One side growing while the other shrinks has no path.
  HBITMAP wide = MakeBitmap(32, 16, std::vector<COLORREF>(32 * 16, a));
  EXPECT_EQ(ScaleBitmap(wide, 16, 32), nullptr);
  EXPECT_EQ(ScaleBitmapFixed(wide, 16, 32), nullptr);
  for (HBITMAP h : {two, three, blocks, wide}) DeleteObject(h);
}

TEST_F(UiDraw, FixedPointScalersAgreeWithTheDoubleOnesWithinOneStep) {
  const int sw = 37, sh = 23;
  std::vector<std::uint8_t> src(static_cast<std::size_t>(Rgb24Stride(sw)) * sh);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>((i * 73) % 251);
  struct Size2 {
    int w, h;
  };
  for (Size2 s : {Size2{80, 41}, Size2{37, 60}, Size2{12, 7}, Size2{36, 23}}) {
    std::vector<std::uint8_t> a(static_cast<std::size_t>(Rgb24Stride(s.w)) * s.h),
        b(a.size());
    const bool up = s.w >= sw && s.h >= sh;
    ASSERT_TRUE(up ? ScaleRgb24Up(src.data(), sw, sh, a.data(), s.w, s.h)
                   : ScaleRgb24Down(src.data(), sw, sh, a.data(), s.w, s.h));
    ASSERT_TRUE(up ? ScaleRgb24UpFixed(src.data(), sw, sh, b.data(), s.w, s.h)
                   : ScaleRgb24DownFixed(src.data(), sw, sh, b.data(), s.w, s.h));
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w * 3; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * Rgb24Stride(s.w) + x;
        ASSERT_LE(std::abs(int(a[i]) - int(b[i])), 1) << s.w << "x" << s.h << " at " << i;
      }
  }
  std::vector<std::uint8_t> out(64);
  EXPECT_FALSE(ScaleRgb24Up(src.data(), sw, sh, out.data(), 4, 4));
  EXPECT_FALSE(ScaleRgb24DownFixed(src.data(), sw, sh, out.data(), 40, 40));
  const auto h = CreateRgb24Header(5, 3);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biBitCount, 24);
  EXPECT_EQ(h.biSizeImage, 16u * 3u);
}

TEST_F(UiDraw, FittedTextGrowsToTheWidthUnlessToldNotTo) {
  Canvas canvas(300, 60);
  Font base;
  LOGFONT lf;
  lf.lfHeight = -11;
  std::wcscpy(lf.lfFaceName, L"Arial");
  base.CreateFontIndirect(&lf);
  canvas.dc.SelectObject(base.m_hObject);
  LOGFONT grown, kept, shrunk;
  DrawTextFitted(&canvas.dc, L"Study", Rect{0, 0, 300, 60}, DT_SINGLELINE, &grown, true, false);
  EXPECT_LT(grown.lfHeight, -11);  // larger
  DrawTextFitted(&canvas.dc, L"Study", Rect{0, 0, 300, 60}, DT_SINGLELINE, &kept, true, true);
  EXPECT_EQ(kept.lfHeight, -11);
  DrawTextFitted(&canvas.dc, L"A long caption text", Rect{0, 0, 40, 60}, DT_SINGLELINE, &shrunk,
                 true, false);
  EXPECT_GT(shrunk.lfHeight, -11);
  // The grown font's text fits within the rectangle (width + 2 at the limit).
  Font f;
  f.CreateFontIndirect(&grown);
  canvas.dc.SelectObject(f.m_hObject);
  Rect m{0, 0, 300, 60};
  canvas.dc.DrawText(L"Study", &m, DT_SINGLELINE | DT_CALCRECT);
  EXPECT_LE(m.Height() + 1, 61);
  canvas.dc.SelectObject(base.m_hObject);
  LOGFONT s2;
  DrawTextShrunk(&canvas.dc, L"A long caption text", Rect{0, 0, 40, 20}, DT_SINGLELINE, &s2);
  EXPECT_GT(s2.lfHeight, -11);
  EXPECT_LE(s2.lfHeight, 0);  // at most 11 steps
  EXPECT_EQ(DrawTextFitted(nullptr, L"x", Rect{0, 0, 9, 9}, 0, nullptr, false, false), 0);
  canvas.dc.SelectStockObject(SYSTEM_FONT);
}

TEST_F(UiDraw, ThemedFrameControlDrawsCheckRadioAndScrollArrowsOnly) {
  uitest::SchemeDouble scheme;
  Canvas canvas(20, 20);
  HDC dc = canvas.dc.m_hDC;
  EXPECT_EQ(DrawThemedFrameControl(dc, Rect{0, 0, 20, 20}, DFC_BUTTON, DFCS_BUTTONPUSH), 0);
  EXPECT_EQ(DrawThemedFrameControl(dc, Rect{0, 0, 20, 20}, DFC_CAPTION, DFCS_CAPTIONCLOSE), 0);
  EXPECT_EQ(DrawThemedFrameControl(dc, Rect{0, 0, 20, 20}, DFC_SCROLL, DFCS_SCROLLSIZEGRIP), 0);
  EXPECT_EQ(DrawThemedFrameControl(nullptr, Rect{0, 0, 20, 20}, DFC_SCROLL, DFCS_SCROLLUP), 0);

  // A checked check box: the box framed in the text colour, the tick in 1.2 x that colour.
  const COLORREF text = GetSysColor(COLOR_BTNTEXT);
  ASSERT_EQ(DrawThemedFrameControl(dc, Rect{0, 0, 20, 20}, DFC_BUTTON,
                                   DFCS_BUTTONCHECK | DFCS_CHECKED),
            1);
  uitest::ExpectGolden("check_box_checked", canvas.Mask(ScaleColor(1.2, text)));
  const int check = GetSystemMetrics(SM_CXMENUCHECK);
  const int left = (20 - check + 1) / 2;
  EXPECT_EQ(canvas.At(left + check / 2, left), text);  // top edge of the frame

  // A scroll arrow in the scheme's arrow colour over the face gradient.
  Canvas arrow(20, 20);
  ASSERT_EQ(DrawThemedFrameControl(arrow.dc.m_hDC, Rect{0, 0, 20, 20}, DFC_SCROLL,
                                   DFCS_SCROLLDOWN | DFCS_PUSHED),
            1);
  const COLORREF arrowColor = uitest::SchemeDouble::ColorOf(false, 0x80000015);
  uitest::ExpectGolden("scroll_down_pushed", arrow.Mask(arrowColor));
  const COLORREF outer = uitest::SchemeDouble::ColorOf(false, 0x8000002A);
  EXPECT_NE(Joined(arrow.Mask(outer)).find('#'), std::string::npos);
}
