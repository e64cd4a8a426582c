// Device contexts and drawing objects with Win32 names and pixel rules: fills are half-open,
// a pen's outline lies inside the figure, a line excludes its end point, no antialiasing.
// Bitmaps are DIB sections (32 bits per pixel unless created from other bits); StretchDIBits
// and SetDIBitsToDevice read the caller's bits in place (1-, 4-, 8-bit with a colour table,
// 16-, 24-, 32-bit, top-down or bottom-up).
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/win.h"

namespace plat::ui {

namespace win {

// World transforms (advanced graphics mode): page = (x m11 + y m21 + dx, x m12 + y m22 + dy).
struct XFORM {
  float eM11 = 1, eM12 = 0, eM21 = 0, eM22 = 1, eDx = 0, eDy = 0;
};
inline constexpr int GM_COMPATIBLE = 1;
inline constexpr int GM_ADVANCED = 2;
inline constexpr std::uint32_t MWT_IDENTITY = 1;
inline constexpr std::uint32_t MWT_LEFTMULTIPLY = 2;
inline constexpr std::uint32_t MWT_RIGHTMULTIPLY = 3;

struct LOGPEN {
  UINT lopnStyle = PS_SOLID;
  Point lopnWidth;
  COLORREF lopnColor = 0;
};

struct LOGBRUSH {
  UINT lbStyle = BS_SOLID;
  COLORREF lbColor = 0;
  ULONG_PTR lbHatch = 0;
};

struct LOGFONT {
  LONG lfHeight = 0;
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = FW_NORMAL;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = DEFAULT_CHARSET;
  BYTE lfOutPrecision = OUT_DEFAULT_PRECIS;
  BYTE lfClipPrecision = CLIP_DEFAULT_PRECIS;
  BYTE lfQuality = DEFAULT_QUALITY;
  BYTE lfPitchAndFamily = DEFAULT_PITCH;
  wchar_t lfFaceName[LF_FACESIZE] = {};
};

struct TEXTMETRIC {
  LONG tmHeight = 0;
  LONG tmAscent = 0;
  LONG tmDescent = 0;
  LONG tmInternalLeading = 0;
  LONG tmExternalLeading = 0;
  LONG tmAveCharWidth = 0;
  LONG tmMaxCharWidth = 0;
  LONG tmWeight = 0;
  LONG tmOverhang = 0;
  LONG tmDigitizedAspectX = 96;
  LONG tmDigitizedAspectY = 96;
  wchar_t tmFirstChar = 0x20;
  wchar_t tmLastChar = 0xFFFC;
  wchar_t tmDefaultChar = 0x1F;
  wchar_t tmBreakChar = 0x20;
  BYTE tmItalic = 0;
  BYTE tmUnderlined = 0;
  BYTE tmStruckOut = 0;
  BYTE tmPitchAndFamily = 0;
  BYTE tmCharSet = 0;
};

struct BITMAP {
  LONG bmType = 0;
  LONG bmWidth = 0;
  LONG bmHeight = 0;
  LONG bmWidthBytes = 0;
  WORD bmPlanes = 1;
  WORD bmBitsPixel = 0;
  void* bmBits = nullptr;
};

struct BITMAPINFOHEADER {
  DWORD biSize = sizeof(BITMAPINFOHEADER);
  LONG biWidth = 0;
  LONG biHeight = 0;  // positive: bottom-up
  WORD biPlanes = 1;
  WORD biBitCount = 0;
  DWORD biCompression = BI_RGB;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};

struct RGBQUAD {
  BYTE rgbBlue = 0;
  BYTE rgbGreen = 0;
  BYTE rgbRed = 0;
  BYTE rgbReserved = 0;
};

// The colour table (or the three BI_BITFIELDS masks) follows the header at biSize bytes.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3] = {};
  HANDLE dshSection = nullptr;
  DWORD dsOffset = 0;
};

struct PALETTEENTRY {
  BYTE peRed = 0;
  BYTE peGreen = 0;
  BYTE peBlue = 0;
  BYTE peFlags = 0;
};

// palNumEntries entries follow from palPalEntry.
struct LOGPALETTE {
  WORD palVersion = 0x300;
  WORD palNumEntries = 0;
  PALETTEENTRY palPalEntry[1];
};

struct BLENDFUNCTION {
  BYTE BlendOp = AC_SRC_OVER;
  BYTE BlendFlags = 0;
  BYTE SourceConstantAlpha = 255;
  BYTE AlphaFormat = 0;
};

using COLOR16 = std::uint16_t;
struct TRIVERTEX {
  LONG x = 0;
  LONG y = 0;
  COLOR16 Red = 0;
  COLOR16 Green = 0;
  COLOR16 Blue = 0;
  COLOR16 Alpha = 0;
};

struct GRADIENT_RECT {
  ULONG_PTR UpperLeft = 0;
  ULONG_PTR LowerRight = 0;
};

struct GRADIENT_TRIANGLE {
  ULONG_PTR Vertex1 = 0;
  ULONG_PTR Vertex2 = 0;
  ULONG_PTR Vertex3 = 0;
};

inline constexpr int OBJ_PEN = 1;
inline constexpr int OBJ_BRUSH = 2;
inline constexpr int OBJ_DC = 3;
inline constexpr int OBJ_PAL = 5;
inline constexpr int OBJ_FONT = 6;
inline constexpr int OBJ_BITMAP = 7;
inline constexpr int OBJ_REGION = 8;
inline constexpr int OBJ_MEMDC = 10;
inline constexpr int OBJ_EXTPEN = 11;

}  // namespace win

// Device contexts.
win::HDC CreateCompatibleDC(win::HDC dc);
// "DISPLAY" (or null) for the whole screen, or a monitor's device name: an information
// context whose GetDeviceCaps answers that display's values.
win::HDC CreateDC(const wchar_t* driver, const wchar_t* device, const wchar_t* output,
                  const void* devMode);
win::BOOL DeleteDC(win::HDC dc);
int SaveDC(win::HDC dc);
win::BOOL RestoreDC(win::HDC dc, int saved);  // saved < 0: relative to the newest
int GetDeviceCaps(win::HDC dc, int index);
win::HGDIOBJ SelectObject(win::HDC dc, win::HGDIOBJ object);
win::HGDIOBJ GetCurrentObject(win::HDC dc, win::UINT type);
win::HGDIOBJ GetStockObject(int index);
win::BOOL DeleteObject(win::HGDIOBJ object);
int GetObject(win::HGDIOBJ object, int size, void* out);
DWORD GetObjectType(win::HGDIOBJ object);

// Attributes.
win::COLORREF SetTextColor(win::HDC dc, win::COLORREF color);
win::COLORREF GetTextColor(win::HDC dc);
win::COLORREF SetBkColor(win::HDC dc, win::COLORREF color);
win::COLORREF GetBkColor(win::HDC dc);
int SetBkMode(win::HDC dc, int mode);
int GetBkMode(win::HDC dc);
int SetROP2(win::HDC dc, int mode);
int GetROP2(win::HDC dc);
int SetStretchBltMode(win::HDC dc, int mode);
int GetStretchBltMode(win::HDC dc);
int SetPolyFillMode(win::HDC dc, int mode);
win::UINT SetTextAlign(win::HDC dc, win::UINT align);
win::UINT GetTextAlign(win::HDC dc);
win::COLORREF SetDCBrushColor(win::HDC dc, win::COLORREF color);
win::COLORREF SetDCPenColor(win::HDC dc, win::COLORREF color);
win::BOOL SetBrushOrgEx(win::HDC dc, int x, int y, Point* old);

// Mapping: logical = (device - viewport origin) * window extent / viewport extent + window origin.
int SetMapMode(win::HDC dc, int mode);
int GetMapMode(win::HDC dc);
win::BOOL SetWindowOrgEx(win::HDC dc, int x, int y, Point* old);
win::BOOL GetWindowOrgEx(win::HDC dc, Point* out);
win::BOOL OffsetWindowOrgEx(win::HDC dc, int dx, int dy, Point* old);
win::BOOL SetViewportOrgEx(win::HDC dc, int x, int y, Point* old);
win::BOOL GetViewportOrgEx(win::HDC dc, Point* out);
win::BOOL OffsetViewportOrgEx(win::HDC dc, int dx, int dy, Point* old);
win::BOOL SetWindowExtEx(win::HDC dc, int x, int y, Size* old);
win::BOOL GetWindowExtEx(win::HDC dc, Size* out);
win::BOOL SetViewportExtEx(win::HDC dc, int x, int y, Size* old);
win::BOOL GetViewportExtEx(win::HDC dc, Size* out);
// The world transform applies before the mapping mode, only in the advanced graphics mode;
// lines, figures, text and LPtoDP/DPtoLP follow it (clip rectangles and fills of FillRect do
// not). The compatible mode can be set again only while the transform is the identity.
int SetGraphicsMode(win::HDC dc, int mode);
int GetGraphicsMode(win::HDC dc);
win::BOOL SetWorldTransform(win::HDC dc, const win::XFORM* xform);
win::BOOL GetWorldTransform(win::HDC dc, win::XFORM* xform);
win::BOOL ModifyWorldTransform(win::HDC dc, const win::XFORM* xform, std::uint32_t mode);
win::BOOL LPtoDP(win::HDC dc, Point* points, int count);
win::BOOL DPtoLP(win::HDC dc, Point* points, int count);

// Clipping (regions in device coordinates, rectangles in logical ones).
int SelectClipRgn(win::HDC dc, win::HRGN region);
int ExtSelectClipRgn(win::HDC dc, win::HRGN region, int mode);
int IntersectClipRect(win::HDC dc, int left, int top, int right, int bottom);
int ExcludeClipRect(win::HDC dc, int left, int top, int right, int bottom);
int GetClipBox(win::HDC dc, Rect* rect);
int GetClipRgn(win::HDC dc, win::HRGN region);
win::BOOL PtVisible(win::HDC dc, int x, int y);
win::BOOL RectVisible(win::HDC dc, const Rect* rect);

// Lines and figures.
win::BOOL MoveToEx(win::HDC dc, int x, int y, Point* old);
win::BOOL GetCurrentPositionEx(win::HDC dc, Point* out);
win::BOOL LineTo(win::HDC dc, int x, int y);
win::BOOL Polyline(win::HDC dc, const Point* points, int count);
win::BOOL Polygon(win::HDC dc, const Point* points, int count);
win::BOOL Rectangle(win::HDC dc, int left, int top, int right, int bottom);
win::BOOL RoundRect(win::HDC dc, int left, int top, int right, int bottom, int width, int height);
win::BOOL Ellipse(win::HDC dc, int left, int top, int right, int bottom);
int FillRect(win::HDC dc, const Rect* rect, win::HBRUSH brush);
int FrameRect(win::HDC dc, const Rect* rect, win::HBRUSH brush);
win::BOOL InvertRect(win::HDC dc, const Rect* rect);
win::BOOL DrawFocusRect(win::HDC dc, const Rect* rect);
win::BOOL DrawEdge(win::HDC dc, Rect* rect, win::UINT edge, win::UINT flags);
win::BOOL FillRgn(win::HDC dc, win::HRGN region, win::HBRUSH brush);
win::BOOL FrameRgn(win::HDC dc, win::HRGN region, win::HBRUSH brush, int width, int height);
win::BOOL PaintRgn(win::HDC dc, win::HRGN region);
win::COLORREF SetPixel(win::HDC dc, int x, int y, win::COLORREF color);
win::BOOL SetPixelV(win::HDC dc, int x, int y, win::COLORREF color);
win::COLORREF GetPixel(win::HDC dc, int x, int y);

// Blits. The common raster operations (SRCCOPY, SRCPAINT, SRCAND, SRCINVERT, SRCERASE,
// NOTSRCCOPY, NOTSRCERASE, MERGECOPY, MERGEPAINT, PATCOPY, PATPAINT, PATINVERT, DSTINVERT,
// BLACKNESS, WHITENESS); others fail with ERROR_INVALID_PARAMETER.
win::BOOL PatBlt(win::HDC dc, int x, int y, int width, int height, DWORD rop);
win::BOOL BitBlt(win::HDC dst, int x, int y, int width, int height, win::HDC src, int sx, int sy,
                 DWORD rop);
win::BOOL StretchBlt(win::HDC dst, int x, int y, int width, int height, win::HDC src, int sx,
                     int sy, int sw, int sh, DWORD rop);
win::BOOL TransparentBlt(win::HDC dst, int x, int y, int width, int height, win::HDC src, int sx,
                         int sy, int sw, int sh, win::UINT transparent);
win::BOOL AlphaBlend(win::HDC dst, int x, int y, int width, int height, win::HDC src, int sx,
                     int sy, int sw, int sh, win::BLENDFUNCTION blend);
win::BOOL GradientFill(win::HDC dc, const win::TRIVERTEX* vertices, win::ULONG count,
                       const void* mesh, win::ULONG meshCount, win::ULONG mode);
// Returns the number of scan lines drawn (GDI_ERROR on failure).
int StretchDIBits(win::HDC dc, int x, int y, int width, int height, int sx, int sy, int sw, int sh,
                  const void* bits, const win::BITMAPINFO* info, win::UINT usage, DWORD rop);
int SetDIBitsToDevice(win::HDC dc, int x, int y, DWORD width, DWORD height, int sx, int sy,
                      win::UINT startScan, win::UINT scanLines, const void* bits,
                      const win::BITMAPINFO* info, win::UINT usage);
// Reads lines of a bitmap as 24- or 32-bit (bits null: fills in the header only).
int GetDIBits(win::HDC dc, win::HBITMAP bitmap, win::UINT start, win::UINT lines, void* bits,
              win::BITMAPINFO* info, win::UINT usage);

// Text. Fonts: LOGFONT height < 0 is the character (em) height, > 0 the cell height, 0 the
// default; escapement rotates (tenths of a degree).
win::BOOL TextOut(win::HDC dc, int x, int y, const wchar_t* text, int count);
win::BOOL ExtTextOut(win::HDC dc, int x, int y, win::UINT options, const Rect* rect,
                     const wchar_t* text, win::UINT count, const int* dx);
// count -1: up to the terminating zero. Returns the height of the text (DT_CALCRECT: also
// sets the rectangle). DT_ flags: alignment, VCENTER/BOTTOM with SINGLELINE, WORDBREAK,
// EXPANDTABS, NOPREFIX/HIDEPREFIX/PREFIXONLY, END/PATH/WORD_ELLIPSIS, NOCLIP, CALCRECT,
// EDITCONTROL, EXTERNALLEADING, MODIFYSTRING.
int DrawText(win::HDC dc, const wchar_t* text, int count, Rect* rect, win::UINT format);
int DrawText(win::HDC dc, std::wstring& text, Rect* rect, win::UINT format);
win::BOOL GetTextExtentPoint32(win::HDC dc, const wchar_t* text, int count, Size* size);
win::BOOL GetTextMetrics(win::HDC dc, win::TEXTMETRIC* metrics);
int GetTextFace(win::HDC dc, int count, wchar_t* name);

// Objects.
win::HPEN CreatePen(int style, int width, win::COLORREF color);
win::HPEN CreatePenIndirect(const win::LOGPEN* pen);
win::HPEN ExtCreatePen(DWORD style, DWORD width, const win::LOGBRUSH* brush, DWORD styleCount,
                       const DWORD* styles);
win::HBRUSH CreateSolidBrush(win::COLORREF color);
win::HBRUSH CreateHatchBrush(int hatch, win::COLORREF color);
win::HBRUSH CreatePatternBrush(win::HBITMAP bitmap);
win::HBRUSH CreateBrushIndirect(const win::LOGBRUSH* brush);
win::HFONT CreateFontIndirect(const win::LOGFONT* font);
win::HFONT CreateFont(int height, int width, int escapement, int orientation, int weight,
                      DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                      DWORD outPrecision, DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily,
                      const wchar_t* face);
win::HBITMAP CreateCompatibleBitmap(win::HDC dc, int width, int height);
win::HBITMAP CreateBitmap(int width, int height, win::UINT planes, win::UINT bitsPerPixel,
                          const void* bits);
// 32-bit (or 24/16/8 with a colour table) bits owned by the bitmap; *bits points at them.
// Without a section the pixels live in memory of the bitmap's own, all zero. A section is a
// read-write plat::FileMapping (platform/ipc) passed by its address: the pixels are its bytes
// from `offset` (a multiple of 4) on, kept mapped as long as the bitmap; a read-only mapping
// gives ERROR_ACCESS_DENIED, a range beyond it the mapping view's error.
win::HBITMAP CreateDIBSection(win::HDC dc, const win::BITMAPINFO* info, win::UINT usage,
                              void** bits, win::HANDLE section, DWORD offset);
win::HBITMAP CreateDIBitmap(win::HDC dc, const win::BITMAPINFOHEADER* header, DWORD init,
                            const void* bits, const win::BITMAPINFO* info, win::UINT usage);
inline constexpr DWORD CBM_INIT = 4;
win::HRGN CreateRectRgn(int left, int top, int right, int bottom);
win::HRGN CreateRectRgnIndirect(const Rect* rect);
win::HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height);
win::HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
win::HRGN CreatePolygonRgn(const Point* points, int count, int fillMode);
int CombineRgn(win::HRGN dst, win::HRGN a, win::HRGN b, int mode);
win::BOOL EqualRgn(win::HRGN a, win::HRGN b);
int OffsetRgn(win::HRGN region, int dx, int dy);
win::BOOL PtInRegion(win::HRGN region, int x, int y);
win::BOOL RectInRegion(win::HRGN region, const Rect* rect);
int GetRgnBox(win::HRGN region, Rect* rect);
win::BOOL SetRectRgn(win::HRGN region, int left, int top, int right, int bottom);
win::HPALETTE CreatePalette(const win::LOGPALETTE* palette);
win::HPALETTE SelectPalette(win::HDC dc, win::HPALETTE palette, win::BOOL background);
win::UINT RealizePalette(win::HDC dc);
win::UINT GetPaletteEntries(win::HPALETTE palette, win::UINT start, win::UINT count,
                            win::PALETTEENTRY* out);
win::UINT SetPaletteEntries(win::HPALETTE palette, win::UINT start, win::UINT count,
                            const win::PALETTEENTRY* in);
// The system palette of a palette display (8 bits or fewer); 0 entries on true-colour ones.
win::UINT GetSystemPaletteEntries(win::HDC dc, win::UINT start, win::UINT count,
                                  win::PALETTEENTRY* out);
win::UINT GetNearestPaletteIndex(win::HPALETTE palette, win::COLORREF color);
// New entries are black with no flags; false for a size of 0 or above 1024.
win::BOOL ResizePalette(win::HPALETTE palette, win::UINT entries);
// The colour table of the DIB section of 8 bits or fewer selected into a memory DC; the number
// of entries set or read (0 without such a bitmap).
win::UINT SetDIBColorTable(win::HDC dc, win::UINT start, win::UINT count,
                           const win::RGBQUAD* colors);
win::UINT GetDIBColorTable(win::HDC dc, win::UINT start, win::UINT count, win::RGBQUAD* colors);
win::COLORREF GetNearestColor(win::HDC dc, win::COLORREF color);

// For the drawing code and tests: the pixels of a bitmap. `top` is the first byte of the top
// row; stride is negative for a bottom-up DIB section.
struct DibView {
  std::uint8_t* top = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next one down
  int bitsPerPixel = 0;
};
DibView GetDibView(win::HBITMAP bitmap);

}  // namespace plat::ui
