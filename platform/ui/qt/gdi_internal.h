// Internals of the drawing code over QPainter and QImage; included by platform/ui/qt only.
#pragma once

#include <QFont>
#include <QImage>
#include <QRegion>
#include <QTransform>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ipc/mapping.h"
#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"

namespace plat::ui {

struct Rgn::Impl {
  QRegion r;
};

inline QRect ToQ(const Rect& r) {
  return QRect(r.left, r.top, r.Width(), r.Height());
}
inline Rect FromQ(const QRect& r) {
  return r.isEmpty() ? Rect{} : Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}
inline QColor ToQColor(win::COLORREF c) {
  return QColor(win::GetRValue(c), win::GetGValue(c), win::GetBValue(c));
}
inline std::uint32_t ToArgb(win::COLORREF c) {
  return 0xFF000000u | (static_cast<std::uint32_t>(win::GetRValue(c)) << 16) |
         (static_cast<std::uint32_t>(win::GetGValue(c)) << 8) | win::GetBValue(c);
}
inline QRegion& QR(Rgn& r) {
  return *static_cast<QRegion*>(r.Native());
}
inline const QRegion& QR(const Rgn& r) {
  return *static_cast<const QRegion*>(r.Native());
}

struct GdiObject {
  explicit GdiObject(int t) : type(t) {}
  virtual ~GdiObject() = default;
  const int type;  // OBJ_ values
  bool stock = false;
  int selected = 0;  // DCs that hold it selected
};

struct PenObj final : GdiObject {
  PenObj() : GdiObject(win::OBJ_PEN) {}
  win::UINT style = win::PS_SOLID;  // full style word
  int width = 1;
  win::COLORREF color = 0;
  std::vector<DWORD> dashes;  // PS_USERSTYLE
  bool dcPen = false;         // DC_PEN: the DC's pen colour
  int Kind() const { return static_cast<int>(style & win::PS_STYLE_MASK); }
};

struct BrushObj final : GdiObject {
  BrushObj() : GdiObject(win::OBJ_BRUSH) {}
  win::UINT style = win::BS_SOLID;
  win::COLORREF color = 0;
  int hatch = 0;
  QImage pattern;
  bool dcBrush = false;
};

struct FontObj final : GdiObject {
  FontObj() : GdiObject(win::OBJ_FONT) {}
  win::LOGFONT lf;
  QFont font;  // resolved when created
  int emPixels = 0;
};

struct BitmapObj final : GdiObject {
  BitmapObj() : GdiObject(win::OBJ_BITMAP) {}
  int width = 0;
  int height = 0;
  int bpp = 32;
  int stride = 0;         // bytes per stored row
  bool bottomUp = false;  // rows stored bottom row first
  bool dib = false;
  std::unique_ptr<std::uint8_t[]> storage;
  // A DIB section over a file mapping: the view that holds its pixels.
  std::unique_ptr<plat::MappedView> section;
  std::uint8_t* bits = nullptr;  // first stored row
  std::vector<win::RGBQUAD> colors;
  // A DIB section's used colours as its header gave them (0: all of `colors`).
  DWORD usedColors = 0;
  DWORD masks[3] = {};
  QImage image;  // over bits (stored order), for QPainter
  std::uint8_t* Row(int y) const {
    return bits + static_cast<std::ptrdiff_t>(bottomUp ? height - 1 - y : y) * stride;
  }
};

struct RegionObj final : GdiObject {
  RegionObj() : GdiObject(win::OBJ_REGION) {}
  Rgn rgn;
};

struct PaletteObj final : GdiObject {
  PaletteObj() : GdiObject(win::OBJ_PAL) {}
  std::vector<win::PALETTEENTRY> entries;
};

// Live-object checks: handles from outside are looked up before use.
GdiObject* LiveObject(win::HGDIOBJ h);
template <class T>
T* As(win::HGDIOBJ h, int type) {
  GdiObject* o = LiveObject(h);
  return o && o->type == type ? static_cast<T*>(o) : nullptr;
}
void RegisterObject(GdiObject* o);
QFont ResolveFont(const win::LOGFONT& lf, int* emPixels);
FontObj* DefaultFont();      // SYSTEM_FONT
BitmapObj* DefaultBitmap();  // the 1x1 bitmap of a new memory DC
BitmapObj* NewBitmap(int width, int height, int bpp, bool bottomUp, bool dib);

namespace detail {

struct Surface {
  std::mutex m;  // the back image; held while drawing
  QImage back;
  std::mutex frontMu;  // the presented image; the presenter only try-locks it
  QImage front;
  // Held from BeginPaint to EndPaint and by a window DC taken on another thread than the
  // window's, from GetDC to ReleaseDC: such paints never interleave.
  std::recursive_mutex paint;
};

}  // namespace detail

struct DcAttrs {
  GdiObject* pen = nullptr;
  GdiObject* brush = nullptr;
  GdiObject* font = nullptr;
  GdiObject* palette = nullptr;
  GdiObject* bitmap = nullptr;  // memory DCs
  win::COLORREF text = 0;
  win::COLORREF bk = 0xFFFFFF;
  int bkMode = win::OPAQUE;
  int rop2 = win::R2_COPYPEN;
  int stretch = win::BLACKONWHITE;
  int polyFill = win::ALTERNATE;
  win::UINT align = 0;
  int mapMode = win::MM_TEXT;
  Point winOrg, vpOrg;
  Size winExt{1, 1}, vpExt{1, 1};
  Point pos;
  Point brushOrg;
  win::COLORREF dcBrush = 0xFFFFFF;
  win::COLORREF dcPen = 0;
  std::optional<Rgn> clip;  // device coordinates
  int graphicsMode = win::GM_COMPATIBLE;
  win::XFORM world;  // used in the advanced mode only
};

struct DcState {
  enum class Kind { kSurface, kMemory, kInfo };
  Kind kind = Kind::kMemory;
  Hwnd hwnd = nullptr;
  bool windowDc = false;
  std::shared_ptr<detail::Surface> surface;
  Point origin;  // where device (0, 0) lies on the surface
  Rgn vis;       // visible region, device coordinates (surface DCs)
  DcAttrs a;
  std::vector<DcAttrs> saved;
  Rect dirty;          // surface coordinates drawn into
  int bitsPixel = 32;  // for information contexts
  Rect deviceRect;     // information contexts: the display's rectangle
  int widthMm = 0, heightMm = 0;
  int paletteEntries = -1;  // information contexts: the display's system palette (-1: 256)
  std::unique_lock<std::recursive_mutex> paintHold;  // the surface's paint lock, when held
};

// The image a DC draws into (null for none) and its rows' order; locks the surface.
struct Target {
  QImage* image = nullptr;
  BitmapObj* bitmap = nullptr;
  bool flipped = false;
  int width = 0;
  int height = 0;
  std::unique_lock<std::mutex> lock;
  std::uint32_t* Row32(int y) const;
};
DcState* LiveDc(win::HDC dc);
// Whether the DC's world transform applies (advanced mode, not the identity).
bool HasWorldTransform(const DcAttrs& a);
// World to page coordinates.
QTransform WorldTransformOf(const DcAttrs& a);
Target OpenTarget(DcState* dc, bool lock = true);
// The effective clip in device coordinates (visible region, selected clip, image bounds).
QRegion DeviceClip(DcState* dc, const Target& t);
void MarkDirty(DcState* dc, const QRect& deviceRect);

}  // namespace plat::ui
