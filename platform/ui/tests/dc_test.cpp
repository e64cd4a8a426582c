// Device contexts: pixel rules, raster operations, DIBs drawn in place, transparent and alpha
// blits, mapping modes, regions, text metrics and DrawText.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/tests/helpers.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// A memory DC with a 32-bit bitmap of the given size, filled white.
class Canvas {
 public:
  // The clear comes last because it draws through the DC, which needs the bitmap selected first.
  Canvas(int w, int h) : w_(w), h_(h) {
    dc = CreateCompatibleDC(nullptr);
    bm = CreateCompatibleBitmap(nullptr, w, h);
    old = SelectObject(dc, bm);
    Clear(RGB(255, 255, 255));
  }
  // The former bitmap goes back before the delete, since an object that is still selected cannot
  // be deleted.
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
  }
  // FillRect works in logical coordinates and inside the clip region, so this covers the whole
  // bitmap under MM_TEXT with no clip set. Tests that change either put it back before they clear.
  void Clear(COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    Rect r{0, 0, w_, h_};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
  // Rows as text: '#' for the colour, '.' for anything else.
  std::vector<std::string> Mask(COLORREF c) const {
    // Index the result as [y][x]. The comparison is exact, so a blended edge pixel reads as '.'.
    std::vector<std::string> rows;
    for (int y = 0; y < h_; ++y) {
      std::string row;
      for (int x = 0; x < w_; ++x) row += At(x, y) == c ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  }
  HDC dc;
  HBITMAP bm;
  HGDIOBJ old;

 private:
  int w_, h_;
};

constexpr COLORREF kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255), kRed = RGB(255, 0, 0);

class UiDc : public ::testing::Test {
 protected:
  void SetUp() override { uitest::Headless(); }
};

}  // namespace

TEST_F(UiDc, FillsAreHalfOpenPensInsideLinesWithoutTheirEnd) {
  Canvas c(8, 6);
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  // The right and bottom edges are left out: columns 1 to 3 and rows 1 to 2 turn black.
  Rect r{1, 1, 4, 3};
  FillRect(c.dc, &r, black);
  EXPECT_EQ(c.Mask(kBlack), (std::vector<std::string>{"........", ".###....", ".###....",
                                                      "........", "........", "........"}));
  // Rectangle: a one-pixel pen on the outermost pixels, the brush inside.
  c.Clear(kWhite);
  // No pen has been selected yet, so the outline comes from the DC's default black pen.
  HBRUSH red = CreateSolidBrush(kRed);
  HGDIOBJ oldBrush = SelectObject(c.dc, red);
  Rectangle(c.dc, 0, 0, 5, 4);
  EXPECT_EQ(c.Mask(kBlack), (std::vector<std::string>{"#####...", "#...#...", "#...#...",
                                                      "#####...", "........", "........"}));
  EXPECT_EQ(c.Mask(kRed)[1], ".###....");
  // Without a pen the filled area is one pixel smaller to the right and bottom.
  c.Clear(kWhite);
  // The same 5 x 4 rectangle now fills just 4 x 3 pixels, columns 0 to 3 and rows 0 to 2.
  HGDIOBJ oldPen = SelectObject(c.dc, GetStockObject(NULL_PEN));
  Rectangle(c.dc, 0, 0, 5, 4);
  EXPECT_EQ(c.Mask(kRed), (std::vector<std::string>{"####....", "####....", "####....", "........",
                                                    "........", "........"}));
  // Restoring the pen also matters for the lines below, which would be invisible with the null
  // pen. The brush must leave the DC before it is deleted.
  SelectObject(c.dc, oldPen);
  SelectObject(c.dc, oldBrush);
  DeleteObject(red);
  // LineTo leaves out its end point; the current position moves there.
  c.Clear(kWhite);
  MoveToEx(c.dc, 0, 0, nullptr);
  LineTo(c.dc, 5, 0);
  LineTo(c.dc, 5, 3);
  Point pos;
  GetCurrentPositionEx(c.dc, &pos);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(pos, (Point{5, 3}));
  EXPECT_EQ(c.Mask(kBlack),
            (std::vector<std::string>{"######..", ".....#..", ".....#..", "........", "........",
                                      "........"}));  // the second line starts at (5, 0)
}

TEST_F(UiDc, RasterOperations) {
  // The red and green bytes together contain all eight combinations of source, destination and
  // pattern bits. Two operations with different truth tables therefore cannot give the same
  // colour.
  const COLORREF S = RGB(0xF0, 0x0F, 0xAA), D = RGB(0xCC, 0x33, 0x55), P = RGB(0x81, 0x7E, 0x18);
  // The complement also sets the unused top byte, which GetPixel returns as zero. For S =
  // 0x00AA0FF0, ~S is 0xFF55F00F and the mask leaves 0x0055F00F.
  auto v = [](COLORREF c) { return c & 0xFFFFFF; };
  struct Case {
    DWORD rop;
    COLORREF want;
  };
  const Case cases[] = {
      {SRCCOPY, S},
      {SRCPAINT, v(S | D)},
      {SRCAND, v(S & D)},
      {SRCINVERT, v(S ^ D)},
      {SRCERASE, v(S & ~D)},
      {NOTSRCCOPY, v(~S)},
      {NOTSRCERASE, v(~(S | D))},
      {MERGECOPY, v(P & S)},
      {MERGEPAINT, v(~S | D)},
      {PATCOPY, P},
      {PATPAINT, v(P | ~S | D)},
      {PATINVERT, v(P ^ D)},
      {DSTINVERT, v(~D)},
      {BLACKNESS, 0},
      {WHITENESS, 0xFFFFFF},
  };
  Canvas src(2, 2), dst(2, 2);
  src.Clear(S);
  HBRUSH pat = CreateSolidBrush(P);
  // Operations with a pattern take it from the brush of the destination DC, not of the source.
  HGDIOBJ old = SelectObject(dst.dc, pat);
  for (const Case& k : cases) {
    // Each operation overwrites the destination, so D has to be put back before the next one.
    dst.Clear(D);
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, k.rop)) << std::hex << k.rop;
    EXPECT_EQ(dst.At(1, 1), k.want) << std::hex << k.rop;
  }
  // A source operation without a source, and an unknown operation, fail.
  EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 2, 2, nullptr, 0, 0, SRCCOPY));
  EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, 0x00123456));
  SelectObject(dst.dc, old);
  DeleteObject(pat);
}

TEST_F(UiDc, EightBitBottomUpDibDrawnInPlace) {
  // 4 x 2, stored bottom row first; palette: 0 black, 1 red, 2 green, 3 blue.
  struct {
    // BITMAPINFO declares room for a single colour. This struct places four directly after the
    // header, which is the layout the casts below depend on.
    BITMAPINFOHEADER h;
    RGBQUAD colors[4];
  } info;
  info.h.biWidth = 4;
  info.h.biHeight = 2;
  info.h.biBitCount = 8;
  // Zero would mean the full 256 entries of an 8-bit image, more than the struct holds.
  info.h.biClrUsed = 4;
  // RGBQUAD stores blue, green, red, so {0, 0, 255, 0} is red.
  info.colors[0] = RGBQUAD{0, 0, 0, 0};
  info.colors[1] = RGBQUAD{0, 0, 255, 0};
  info.colors[2] = RGBQUAD{0, 255, 0, 0};
  info.colors[3] = RGBQUAD{255, 0, 0, 0};
  const std::uint8_t bits[8] = {1, 1, 2, 2,   // bottom row
                                3, 0, 0, 3};  // top row
  Canvas c(8, 4);
  // Each source pixel becomes a 2 x 2 block, so (5, 3) shows column 2 of the bottom row, index 2,
  // green. The return value counts source rows, hence 2 and not 4.
  ASSERT_EQ(StretchDIBits(c.dc, 0, 0, 8, 4, 0, 0, 4, 2, bits, reinterpret_cast<BITMAPINFO*>(&info),
                          DIB_RGB_COLORS, SRCCOPY),
            2);
  const COLORREF B = RGB(0, 0, 255), G = RGB(0, 255, 0);
  EXPECT_EQ(c.At(0, 0), B);
  EXPECT_EQ(c.At(2, 1), kBlack);
  EXPECT_EQ(c.At(7, 1), B);
  EXPECT_EQ(c.At(0, 2), kRed);
  EXPECT_EQ(c.At(5, 3), G);
  // A source rectangle counts from the bottom-left corner: row 0 is the bottom row.
  c.Clear(kWhite);
  // Columns 2 and 3 of the bottom row are both index 2, green. Counted from the top, the same
  // rectangle would give 0 and 3, black and blue.
  StretchDIBits(c.dc, 0, 0, 2, 1, 2, 0, 2, 1, bits, reinterpret_cast<BITMAPINFO*>(&info),
                DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(c.At(0, 0), G);
  EXPECT_EQ(c.At(1, 0), G);
  // The same bits top-down show the rows the other way round.
  info.h.biHeight = -2;
  c.Clear(kWhite);
  SetDIBitsToDevice(c.dc, 0, 0, 4, 2, 0, 0, 0, 2, bits, reinterpret_cast<BITMAPINFO*>(&info),
                    DIB_RGB_COLORS);
  EXPECT_EQ(c.At(0, 0), kRed);
  EXPECT_EQ(c.At(0, 1), B);
  // A header that cannot be read fails without drawing.
  info.h.biBitCount = 7;
  c.Clear(kWhite);
  // The canvas was cleared to white just before, so a white pixel afterwards shows that the failed
  // call left it alone.
  EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 8, 4, 0, 0, 4, 2, bits, reinterpret_cast<BITMAPINFO*>(&info),
                          DIB_RGB_COLORS, SRCCOPY),
            static_cast<int>(GDI_ERROR));
  EXPECT_EQ(c.At(0, 0), kWhite);
}

TEST_F(UiDc, SixteenAndTwentyFourBitDibs) {
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 2;
  info.bmiHeader.biHeight = -1;
  info.bmiHeader.biBitCount = 24;
  // Two pixels take 6 bytes, and the row is filled up to 8. Each pixel is stored as blue, green,
  // red.
  const std::uint8_t bgr[8] = {0, 0, 255, 255, 0, 0, 0, 0};  // red, blue (rows padded to 4 bytes)
  Canvas c(2, 1);
  SetDIBitsToDevice(c.dc, 0, 0, 2, 1, 0, 0, 0, 1, bgr, &info, DIB_RGB_COLORS);
  EXPECT_EQ(c.At(0, 0), kRed);
  EXPECT_EQ(c.At(1, 0), RGB(0, 0, 255));
  info.bmiHeader.biBitCount = 16;                         // 5-5-5
  // The words are little-endian: 0x7C00 sets the five red bits and 0x001F the five blue ones. The
  // full value 31 has to expand to exactly 255, not to 248.
  const std::uint8_t w555[4] = {0x00, 0x7C, 0x1F, 0x00};  // red, blue
  c.Clear(kWhite);
  SetDIBitsToDevice(c.dc, 0, 0, 2, 1, 0, 0, 0, 1, w555, &info, DIB_RGB_COLORS);
  EXPECT_EQ(c.At(0, 0), kRed);
  EXPECT_EQ(c.At(1, 0), RGB(0, 0, 255));
}

TEST_F(UiDc, TransparentAndAlphaBlits) {
  Canvas src(3, 1), dst(3, 1);
  SetPixel(src.dc, 0, 0, RGB(255, 0, 255));
  SetPixel(src.dc, 1, 0, kRed);
  SetPixel(src.dc, 2, 0, RGB(255, 0, 255));
  dst.Clear(RGB(0, 0, 255));
  // Both outer source pixels match the key colour and are skipped, so the blue underneath stays.
  // The middle one is copied.
  ASSERT_TRUE(TransparentBlt(dst.dc, 0, 0, 3, 1, src.dc, 0, 0, 3, 1, RGB(255, 0, 255)));
  EXPECT_EQ(dst.At(0, 0), RGB(0, 0, 255));
  EXPECT_EQ(dst.At(1, 0), kRed);
  EXPECT_EQ(dst.At(2, 0), RGB(0, 0, 255));
  // Constant alpha of one half over blue.
  dst.Clear(RGB(0, 0, 254));
  // A format of 0 ignores any alpha in the source, and 128 weighs all pixels alike. Red becomes
  // 255 * 128 / 255 = 128, and blue 254 * 127 / 255 = 126.
  BLENDFUNCTION half{AC_SRC_OVER, 0, 128, 0};
  ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 3, 1, src.dc, 0, 0, 3, 1, half));
  const COLORREF mixed = dst.At(1, 0);
  EXPECT_NEAR(GetRValue(mixed), 128, 1);
  EXPECT_NEAR(GetBValue(mixed), 126, 1);
  // Per-pixel alpha: a premultiplied 32-bit DIB section.
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = 1;
  bi.bmiHeader.biHeight = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_TRUE(dib && bits);
  const std::uint8_t px[4] = {0, 0, 64, 64};  // red at a quarter, premultiplied (B, G, R, A)
  // The pointer leads to the bitmap's own pixels, so this copy sets the image without a drawing
  // call.
  std::memcpy(bits, px, 4);
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, dib);
  dst.Clear(kWhite);
  // A constant alpha of 255 leaves the weighting to the pixel's own alpha. The source is added as
  // it stands: red is 64 + 191 = 255. Multiplying it by its alpha again would give about 16 + 191
  // = 207.
  ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 1, 1, mem, 0, 0, 1, 1,
                         BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}));
  const COLORREF out = dst.At(0, 0);
  EXPECT_NEAR(GetRValue(out), 64 + 255 * 191 / 255, 1);
  EXPECT_NEAR(GetGValue(out), 191, 1);
  // The DIB has to leave the memory DC before either is deleted.
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(dib);
}

TEST_F(UiDc, MappingModesAndClipping) {
  Canvas c(200, 200);
  // The mode comes first, because MM_TEXT ignores attempts to set the extents.
  SetMapMode(c.dc, MM_ANISOTROPIC);
  SetWindowExtEx(c.dc, 100, 100, nullptr);
  // One logical unit is two pixels and y is flipped: device x = 2x, device y = 200 - 2y. The
  // square from 0 to 50 covers device columns 0 to 99 and rows 100 to 199, and (25, 25) maps to
  // (50, 150).
  SetViewportExtEx(c.dc, 200, -200, nullptr);
  SetViewportOrgEx(c.dc, 0, 200, nullptr);  // y up from the bottom-left corner
  Rect r{0, 0, 50, 50};
  FillRect(c.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  Point p{25, 25};
  LPtoDP(c.dc, &p, 1);
  EXPECT_EQ(p, (Point{50, 150}));
  DPtoLP(c.dc, &p, 1);
  EXPECT_EQ(p, (Point{25, 25}));
  // Isotropic: the viewport keeps equal units on both axes.
  SetMapMode(c.dc, MM_ISOTROPIC);
  SetWindowExtEx(c.dc, 100, 100, nullptr);
  // The window extent must be set before this. The request asks for 2 pixels per unit across and 1
  // down. The smaller scale wins, so the viewport shrinks to 100 x 100.
  SetViewportExtEx(c.dc, 200, 100, nullptr);
  Size vp;
  GetViewportExtEx(c.dc, &vp);
  EXPECT_EQ(vp.cx, 100);
  EXPECT_EQ(vp.cy, 100);
  // GetPixel takes logical coordinates too, so the checks need the plain mapping. The origin
  // outlives a change of mode and is reset separately.
  SetMapMode(c.dc, MM_TEXT);
  SetViewportOrgEx(c.dc, 0, 0, nullptr);
  EXPECT_EQ(c.At(10, 190), kBlack);
  EXPECT_EQ(c.At(99, 100), kBlack);
  EXPECT_EQ(c.At(100, 100), kWhite);
  EXPECT_EQ(c.At(10, 99), kWhite);
  // A clip region limits drawing; save and restore bring the previous state back.
  c.Clear(kWhite);
  const int saved = SaveDC(c.dc);
  HRGN clip = CreateRectRgn(10, 10, 20, 20);
  SelectClipRgn(c.dc, clip);
  // The DC keeps its own copy of the region, so the handle can go before the fill that relies on
  // the clip.
  DeleteObject(clip);
  Rect all{0, 0, 200, 200};
  FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(c.At(9, 9), kWhite);
  EXPECT_EQ(c.At(19, 19), kBlack);
  EXPECT_EQ(c.At(20, 20), kWhite);
  RestoreDC(c.dc, saved);
  Rect box;
  // A box of the full canvas shows that the 10 x 10 clip went away with the restore.
  EXPECT_EQ(GetClipBox(c.dc, &box), SIMPLEREGION);
  EXPECT_EQ(box, (Rect{0, 0, 200, 200}));
}

TEST_F(UiDc, RegionsAndObjects) {
  // The destination region must exist before CombineRgn, which replaces its contents, so an empty
  // one will do.
  HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15),
       d = CreateRectRgn(0, 0, 0, 0);
  struct Case {
    int mode, kind;
    bool in, out;  // (7, 7) and (2, 2)
  };
  // The squares overlap from 5 to 9 on both axes, so (7, 7) lies in both and (2, 2) in the first
  // alone. The overlap by itself is a rectangle. The other three results have notches or holes and
  // count as complex.
  const Case cases[] = {{RGN_AND, SIMPLEREGION, true, false},
                        {RGN_OR, COMPLEXREGION, true, true},
                        {RGN_XOR, COMPLEXREGION, false, true},
                        {RGN_DIFF, COMPLEXREGION, false, true}};
  for (const Case& k : cases) {
    EXPECT_EQ(CombineRgn(d, a, b, k.mode), k.kind) << k.mode;
    EXPECT_EQ(PtInRegion(d, 7, 7) != FALSE, k.in) << k.mode;
    EXPECT_EQ(PtInRegion(d, 2, 2) != FALSE, k.out) << k.mode;
  }
  // Every mode used here needs two sources, so a null second one is an error.
  EXPECT_EQ(CombineRgn(d, a, nullptr, RGN_AND), ERROR);
  for (HRGN r : {a, b, d}) DeleteObject(r);
  // An object selected into a DC is not deleted; a stock object never is.
  Canvas c(1, 1);
  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  HGDIOBJ old = SelectObject(c.dc, pen);
  // The refused delete must leave the pen intact, as the successful delete after deselecting it
  // shows. The repeat then fails because the handle is gone.
  EXPECT_FALSE(DeleteObject(pen));
  SelectObject(c.dc, old);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_FALSE(DeleteObject(pen));
  // Deleting a stock object reports success but does nothing, as the type query on the next line
  // confirms.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), static_cast<DWORD>(OBJ_BRUSH));
  EXPECT_EQ(SelectObject(nullptr, GetStockObject(BLACK_PEN)), nullptr);
  EXPECT_EQ(GetPixel(nullptr, 0, 0), CLR_INVALID);
}

TEST_F(UiDc, FontHeightsAndDrawText) {
  Canvas c(300, 120);
  LOGFONT lf;
  std::wcscpy(lf.lfFaceName, L"Arial");
  lf.lfHeight = -20;  // character height
  HFONT em = CreateFontIndirect(&lf);
  lf.lfHeight = 20;  // cell height
  HFONT cell = CreateFontIndirect(&lf);
  TEXTMETRIC tm;
  HGDIOBJ old = SelectObject(c.dc, em);
  GetTextMetrics(c.dc, &tm);
  // The cell height minus the internal leading is the character height, which a negative lfHeight
  // asks for.
  EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 20);
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  const int lineHeight = tm.tmHeight;
  SelectObject(c.dc, cell);
  GetTextMetrics(c.dc, &tm);
  EXPECT_LE(std::abs(tm.tmHeight - 20), 1);
  // The remaining checks count in lineHeight, which was measured with this font, so it has to be
  // selected again.
  SelectObject(c.dc, em);

  Size ext;
  GetTextExtentPoint32(c.dc, L"File", 4, &ext);
  Rect r{0, 0, 1000, 0};
  // DT_CALCRECT draws nothing. It shrinks the rectangle to the text and returns the height, here
  // one line.
  EXPECT_EQ(DrawText(c.dc, L"&File", -1, &r, DT_CALCRECT | DT_SINGLELINE), lineHeight);
  EXPECT_EQ(r.Width(), ext.cx);  // the mnemonic marker takes no room
  Rect w{0, 0, 60, 0};
  // The given width of 60 is the limit for wrapping, and the height is whole lines, at least two.
  const int h = DrawText(c.dc, L"one two three four five", -1, &w, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_GE(h, 2 * lineHeight);
  EXPECT_EQ(h % lineHeight, 0);
  EXPECT_LE(w.Width(), 60);
  // DT_MODIFYSTRING writes the shortened text back, so this needs a writable string. The last
  // component is kept whole, and "\file.txt" has the 9 characters compared below.
  std::wstring path = L"C:\\Program Files\\Some Vendor\\Long Folder\\file.txt";
  Rect narrow{0, 0, 150, 30};
  DrawText(c.dc, path, &narrow, DT_SINGLELINE | DT_PATH_ELLIPSIS | DT_MODIFYSTRING);
  EXPECT_NE(path.find(L"..."), std::wstring::npos);
  EXPECT_EQ(path.substr(path.size() - 9), L"\\file.txt");
  // Drawn text lands inside its rectangle.
  c.Clear(kWhite);
  SetTextColor(c.dc, kBlack);
  SetBkMode(c.dc, TRANSPARENT);
  Rect box{10, 10, 290, 60};
  // With vertical centring the result runs from the top of the box to the bottom of the text. In
  // the 50-pixel box a line height of 24 would give 13 + 24 = 37.
  const int off = DrawText(c.dc, L"Hello", -1, &box, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  EXPECT_EQ(off, (50 - lineHeight) / 2 + lineHeight);
  int dark = 0;
  bool outside = false;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 300; ++x)
      if (c.At(x, y) != kWhite) {
        ++dark;
        if (!box.Contains(Point{x, y})) outside = true;
      }
  // Without a minimum of dark pixels, the check for stray ones would also pass if nothing were
  // drawn.
  EXPECT_GT(dark, 20);
  EXPECT_FALSE(outside);
  SelectObject(c.dc, old);
  DeleteObject(em);
  DeleteObject(cell);
}

TEST_F(UiDc, GradientFill) {
  Canvas c(11, 2);
  // Vertex colours have 16 bits per channel, so 0xFF00 is the full 255. The second vertex is the
  // exclusive bottom-right corner.
  TRIVERTEX v[2] = {{0, 0, 0, 0, 0, 0}, {11, 2, 0xFF00, 0, 0xFF00, 0}};
  // The two numbers are indexes into v, naming the upper-left and the lower-right vertex.
  GRADIENT_RECT g{0, 1};
  ASSERT_TRUE(GradientFill(c.dc, v, 2, &g, 1, GRADIENT_FILL_RECT_H));
  EXPECT_EQ(c.At(0, 0), kBlack);
  EXPECT_EQ(c.At(10, 1), RGB(255, 0, 255));
  // The last column reaches the full end colour, so the ramp takes ten steps, and column 5 has 255
  // * 5 / 10 = 127.
  EXPECT_NEAR(GetRValue(c.At(5, 0)), 127, 1);
}
