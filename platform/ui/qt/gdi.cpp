// Drawing objects: regions, pens, brushes, fonts, bitmaps (DIB sections), palettes, stock
// objects.
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPolygon>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <unordered_set>

#include "platform/ui/qt/gdi_internal.h"
#include "platform/ui/theme.h"

namespace plat::ui {

using namespace win;

// Rgn

Rgn::Rgn() : impl_(std::make_unique<Impl>()) {}
// An empty rectangle is not turned into a QRegion; the region just stays empty. Unite, Subtract,
// Intersect and Overlaps filter empty rectangles the same way before converting them.
Rgn::Rgn(const Rect& rect) : impl_(std::make_unique<Impl>()) {
  if (!rect.IsEmpty()) impl_->r = QRegion(ToQ(rect));
}
Rgn::Rgn(const Rgn& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
// The moved-from object receives the fresh, empty Impl, so its impl_ is still non-null. That
// matters because the methods dereference impl_ without a check.
Rgn::Rgn(Rgn&& other) noexcept : impl_(std::make_unique<Impl>()) {
  std::swap(impl_, other.impl_);
}
// Copies the region into the Impl already held, so no new Impl is allocated.
Rgn& Rgn::operator=(const Rgn& other) {
  if (this != &other) impl_->r = other.impl_->r;
  return *this;
}
// Swaps rather than clears: the source ends up holding this object's former region. Code that
// reuses a moved-from Rgn should call Clear() first.
Rgn& Rgn::operator=(Rgn&& other) noexcept {
  std::swap(impl_, other.impl_);
  return *this;
}
Rgn::~Rgn() = default;

bool Rgn::IsEmpty() const {
  return impl_->r.isEmpty();
}
Rect Rgn::Box() const {
  return FromQ(impl_->r.boundingRect());
}
// QRegion stores its area as non-overlapping rectangles, so a caller can process them one by one
// without touching a pixel twice.
std::vector<Rect> Rgn::Rects() const {
  std::vector<Rect> out;
  for (const QRect& r : impl_->r) out.push_back(FromQ(r));
  return out;
}
bool Rgn::Contains(Point p) const {
  return impl_->r.contains(QPoint(p.x, p.y));
}
bool Rgn::Overlaps(const Rect& rect) const {
  return !rect.IsEmpty() && impl_->r.intersects(ToQ(rect));
}
// Classifies by the number of rectangles QRegion needs. Two separate rectangles count as 2 and
// give COMPLEXREGION. CombineRgn, OffsetRgn and GetRgnBox return this value to their callers.
int Rgn::Kind() const {
  const int n = impl_->r.rectCount();
  return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}
void Rgn::Clear() {
  impl_->r = QRegion();
}
void Rgn::Unite(const Rect& rect) {
  if (!rect.IsEmpty()) impl_->r += ToQ(rect);
}
void Rgn::Unite(const Rgn& other) {
  impl_->r += other.impl_->r;
}
void Rgn::Subtract(const Rect& rect) {
  if (!rect.IsEmpty()) impl_->r -= QRegion(ToQ(rect));
}
void Rgn::Subtract(const Rgn& other) {
  impl_->r -= other.impl_->r;
}
// An empty rectangle cannot be skipped here as it is in Unite and Subtract: intersecting with
// nothing must leave nothing, so an empty region is substituted.
void Rgn::Intersect(const Rect& rect) {
  impl_->r &= rect.IsEmpty() ? QRegion() : QRegion(ToQ(rect));
}
void Rgn::Intersect(const Rgn& other) {
  impl_->r &= other.impl_->r;
}
void Rgn::Xor(const Rgn& other) {
  impl_->r ^= other.impl_->r;
}
void Rgn::Offset(int dx, int dy) {
  impl_->r.translate(dx, dy);
}
bool operator==(const Rgn& a, const Rgn& b) {
  return a.impl_->r == b.impl_->r;
}

// Object registry

namespace {

// The set of valid handles. A handle is the object's own address, so membership here is what
// separates a usable handle from a stale or foreign one.
struct Registry {
  std::mutex m;
  std::unordered_set<GdiObject*> live;
};
// Created on first use and never destroyed, so handles can still be looked up and deleted while
// other static objects are being torn down at exit.
Registry& Objects() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

// Makes the object's address a valid handle. Until this runs, LiveObject returns null for it, so
// each creation path must end up here before handing the handle out.
void RegisterObject(GdiObject* o) {
  Registry& r = Objects();
  std::lock_guard<std::mutex> g(r.m);
  r.live.insert(o);
}

// Compares the address only and never dereferences the handle, so a stale value can be tested. The
// mutex guards the set, not the object behind the returned pointer.
GdiObject* LiveObject(HGDIOBJ h) {
  if (!h) return nullptr;
  Registry& r = Objects();
  std::lock_guard<std::mutex> g(r.m);
  return r.live.count(h) ? h : nullptr;
}

// Stock objects report success but stay alive, so callers may delete whatever they were given. An
// object still selected is refused without setting a last error, while an unknown handle sets
// ERROR_INVALID_HANDLE.
BOOL DeleteObject(HGDIOBJ object) {
  GdiObject* o = LiveObject(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (o->stock) return TRUE;
  if (o->selected > 0) return FALSE;  // still selected into a DC, as Win32
  {
    // The handle leaves the set before the memory is freed, so a lookup cannot return an object
    // that is already destroyed. The block ends the lock before the destructor runs.
    Registry& r = Objects();
    std::lock_guard<std::mutex> g(r.m);
    r.live.erase(o);
  }
  delete o;
  return TRUE;
}

// Drawing objects keep their OBJ_ value in type, so it is returned directly. Device contexts are
// not found in this registry and are looked up through LiveDc; a null or unknown handle gives 0.
DWORD GetObjectType(HGDIOBJ object) {
  if (GdiObject* o = LiveObject(object)) return static_cast<DWORD>(o->type);
  if (object && LiveDc(reinterpret_cast<HDC>(object)))
    return LiveDc(reinterpret_cast<HDC>(object))->kind == DcState::Kind::kMemory ? OBJ_MEMDC
                                                                                 : OBJ_DC;
  return 0;
}

namespace detail {
// Returns a pointer into the region object, which keeps ownership. It is null when the handle does
// not resolve to a region, and the callers test for that.
Rgn* RegionOf(HRGN region) {
  auto* r = As<RegionObj>(region, OBJ_REGION);
  return r ? &r->rgn : nullptr;
}
// The new object holds its own copy, so later changes to the caller's Rgn do not reach the handle.
HRGN MakeRegionObject(const Rgn& rgn) {
  auto* r = new RegionObj;
  r->rgn = rgn;
  RegisterObject(r);
  return r;
}
}  // namespace detail

// Pens and brushes

HPEN CreatePen(int style, int width, COLORREF color) {
  auto* p = new PenObj;
  p->style = static_cast<UINT>(style);
  // Widths of zero or less become 1, so a pen made here is at least one pixel wide.
  p->width = std::max(1, width);
  // Drops the top byte of the COLORREF, which holds flags rather than colour: 0x02FF8040 is stored
  // as 0x00FF8040.
  p->color = color & 0x00FFFFFF;
  RegisterObject(p);
  return p;
}

// Only the x part of lopnWidth is the width; y is ignored. Range and colour handling are left to
// CreatePen.
HPEN CreatePenIndirect(const LOGPEN* pen) {
  if (!pen) return nullptr;
  return CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount,
                  const DWORD* styles) {
  if (!brush) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A user style takes its dash lengths from the caller's array, so it needs a non-null array of 1
  // to 16 entries. For other styles the array is ignored.
  const bool user = (style & PS_STYLE_MASK) == PS_USERSTYLE;
  if (user && (styleCount == 0 || styleCount > 16 || !styles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* p = new PenObj;
  p->style = style;
  // Only geometric pens keep the requested width, raised to at least 1. Other pen types are one
  // pixel wide whatever was passed.
  p->width = (style & PS_TYPE_MASK) == static_cast<DWORD>(PS_GEOMETRIC)
                 ? std::max<int>(1, static_cast<int>(width))
                 : 1;
  p->color = brush->lbStyle == BS_NULL ? 0 : brush->lbColor & 0x00FFFFFF;
  // A null brush makes the pen invisible. Only the style bits are replaced by PS_NULL; the type,
  // cap and join bits in the same value are kept.
  if (brush->lbStyle == BS_NULL) p->style = (p->style & ~PS_STYLE_MASK) | PS_NULL;
  // Copies the lengths, so the caller's array need not outlive the call.
  if (user) p->dashes.assign(styles, styles + styleCount);
  RegisterObject(p);
  return p;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto* b = new BrushObj;
  b->color = color & 0x00FFFFFF;
  RegisterObject(b);
  return b;
}

// The hatch styles are consecutive values from 0 to HS_DIAGCROSS, so one range test covers them.
HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
  if (hatch < 0 || static_cast<UINT>(hatch) > HS_DIAGCROSS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* b = new BrushObj;
  b->style = BS_HATCHED;
  b->hatch = hatch;
  b->color = color & 0x00FFFFFF;
  RegisterObject(b);
  return b;
}

// The brush gets its own RGB32 copy of the pixels, so later drawing into the bitmap, or deleting
// it, does not change the brush.
HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  auto* bm = As<BitmapObj>(bitmap, OBJ_BITMAP);
  if (!bm) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* b = new BrushObj;
  b->style = BS_PATTERN;
  QImage img(bm->width, bm->height, QImage::Format_RGB32);
  for (int y = 0; y < bm->height; ++y) {
    auto* dst = reinterpret_cast<std::uint32_t*>(img.scanLine(y));
    for (int x = 0; x < bm->width; ++x) {
      // 32-bit pixels are read raw, and their top byte may hold anything, so it is forced to
      // opaque. The other branch lets QImage translate the pixel format or colour table into RGB.
      if (bm->bpp == 32) {
        dst[x] = reinterpret_cast<const std::uint32_t*>(bm->Row(y))[x] | 0xFF000000u;
      } else {
        // QImage counts rows in memory order, while y counts from the visual top. For a bottom-up
        // bitmap 10 rows high, y = 0 therefore reads image row 9. Row(y) in the branch above needs
        // no such flip.
        dst[x] = bm->image.pixel(x, bm->bottomUp ? bm->height - 1 - y : y);
      }
    }
  }
  b->pattern = img;
  RegisterObject(b);
  return b;
}

// lbHatch changes meaning with the style: a hatch number for BS_HATCHED, a bitmap handle for
// BS_PATTERN. Solid and null brushes ignore it.
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
  if (!brush) return nullptr;
  switch (brush->lbStyle) {
    case BS_SOLID:
      return CreateSolidBrush(brush->lbColor);
    case BS_HATCHED:
      return CreateHatchBrush(static_cast<int>(brush->lbHatch), brush->lbColor);
    case BS_PATTERN:
      return CreatePatternBrush(reinterpret_cast<HBITMAP>(brush->lbHatch));
    case BS_NULL: {
      auto* b = new BrushObj;
      b->style = BS_NULL;
      RegisterObject(b);
      return b;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

// Fonts

QFont ResolveFont(const LOGFONT& lf, int* emPixels) {
  // The length is capped at LF_FACESIZE because a face name that fills the whole array has no
  // terminator.
  std::wstring face(lf.lfFaceName, wcsnlen(lf.lfFaceName, LF_FACESIZE));
  QString family = QString::fromWCharArray(face.c_str(), static_cast<qsizetype>(face.size()));
  // Lower-cased so that names match regardless of case. Common Windows faces map to families with
  // similar metrics; an unlisted name is tried itself first, with sans-serif fallbacks behind it.
  const QString low = family.toLower();
  QStringList families;
  if (low.isEmpty() || low == "ms sans serif" || low == "ms shell dlg" || low == "ms shell dlg 2" ||
      low == "arial" || low == "tahoma" || low == "segoe ui" || low == "microsoft sans serif" ||
      low == "verdana" || low == "system")
    families << "Liberation Sans"
             << "Arimo"
             << "DejaVu Sans";
  else if (low == "times new roman" || low == "times")
    families << "Liberation Serif"
             << "DejaVu Serif";
  else if (low == "courier new" || low == "courier" || low == "consolas" || low == "lucida console")
    families << "Liberation Mono"
             << "DejaVu Sans Mono";
  else
    families << family << "Liberation Sans"
             << "DejaVu Sans";
  QFont f;
  f.setFamilies(families);
  f.setStyleStrategy(lf.lfQuality == NONANTIALIASED_QUALITY ? QFont::NoAntialias
                                                            : QFont::PreferDefault);
  f.setHintingPreference(QFont::PreferFullHinting);
  // A weight of 0 means "don't care" and is treated as FW_NORMAL. The clamp keeps other values
  // between 100 and 900.
  f.setWeight(
      static_cast<QFont::Weight>(std::clamp<int>(lf.lfWeight ? lf.lfWeight : FW_NORMAL, 100, 900)));
  f.setItalic(lf.lfItalic != 0);
  f.setUnderline(lf.lfUnderline != 0);
  f.setStrikeOut(lf.lfStrikeOut != 0);
  f.setKerning(false);
  int em;
  // A negative height gives the em size directly, so -11 means 11 pixels. A positive height is a
  // cell height and has to be converted; zero falls back to a cell of 16.
  if (lf.lfHeight < 0) {
    em = -lf.lfHeight;
  } else {
    // A cell height (ascent + descent): find the em size that gives it.
    const int cell = lf.lfHeight > 0 ? lf.lfHeight : 16;
    // Measures the font with the cell height as its em size, then scales by the ratio. For a cell
    // of 16 that measures 19, em = 16 * 16 / 19 = 13.47, rounded to 13.
    f.setPixelSize(cell);
    QFontMetrics fm(f);
    const int got = std::max(1, fm.ascent() + fm.descent());
    em = std::max(1, static_cast<int>(std::lround(static_cast<double>(cell) * cell / got)));
    f.setPixelSize(em);
    // Rounding and hinting can still leave the font taller than the cell, so the em size shrinks
    // one pixel at a time, at most three times and not below 1.
    for (int i = 0; i < 3; ++i) {
      QFontMetrics m2(f);
      const int h = m2.ascent() + m2.descent();
      if (h > cell && em > 1)
        f.setPixelSize(--em);
      else
        break;
    }
  }
  em = std::max(1, em);
  f.setPixelSize(em);
  // A requested average width becomes a horizontal stretch in percent. If the font averages 8
  // pixels and 6 are asked for, the stretch is 75. This must follow the final setPixelSize, since
  // the average is measured at that size.
  if (lf.lfWidth > 0) {
    QFontMetrics fm(f);
    const int avg = std::max(1, fm.averageCharWidth());
    f.setStretch(std::clamp(static_cast<int>(lf.lfWidth * 100 / avg), 1, 4000));
  }
  if (emPixels) *emPixels = em;
  return f;
}

// The LOGFONT is kept as the caller passed it, next to the resolved font. GetObject therefore
// returns the requested face and height, not the substituted ones.
HFONT CreateFontIndirect(const LOGFONT* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* f = new FontObj;
  f->lf = *font;
  f->font = ResolveFont(*font, &f->emPixels);
  RegisterObject(f);
  return f;
}

// Packs the arguments into a LOGFONT for CreateFontIndirect. Escapement, orientation, character
// set, precision and pitch are recorded there, but ResolveFont does not read them when it picks
// the font.
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                 DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, const wchar_t* face) {
  LOGFONT lf;
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  if (face) wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirect(&lf);
}

// Bitmaps

BitmapObj* NewBitmap(int width, int height, int bpp, bool bottomUp, bool dib) {
  // Does not validate its arguments: callers must already have limited the size and depth, because
  // the stride is computed in int.
  auto* b = new BitmapObj;
  b->width = width;
  b->height = height;
  b->bpp = bpp;
  b->bottomUp = bottomUp;
  b->dib = dib;
  // Rows are padded to 32 bits. A row of 10 pixels at 24 bpp needs 240 bits, which rounds up to 8
  // words, or 32 bytes.
  b->stride = ((width * bpp + 31) / 32) * 4;
  const std::size_t bytes =
      static_cast<std::size_t>(b->stride) * static_cast<std::size_t>(std::max(1, height));
  b->storage = std::make_unique<std::uint8_t[]>(bytes);
  std::memset(b->storage.get(), 0, bytes);
  // bits is the address all pixel access goes through. It points into storage here, but
  // CreateDIBSection may redirect it to a mapped view.
  b->bits = b->storage.get();
  QImage::Format fmt = QImage::Format_RGB32;
  switch (bpp) {
    case 1:
      fmt = QImage::Format_Mono;
      break;
    case 4:
    case 8:
      fmt = QImage::Format_Indexed8;
      break;
    case 16:
      fmt = QImage::Format_RGB555;
      break;
    case 24:
      fmt = QImage::Format_BGR888;
      break;
    default:
      fmt = QImage::Format_RGB32;
      break;
  }
  // The QImage wraps these bytes without copying, so changes through either are seen by both. At 4
  // bpp two pixels share a byte, which Indexed8 cannot describe, so image stays null and users
  // must test for that.
  if (bpp != 4 && width > 0 && height > 0)
    b->image = QImage(b->bits, width, height, b->stride, fmt);
  if (bpp <= 8) {
    // One entry per possible pixel value: 2 at 1 bpp, 16 at 4 bpp, 256 at 8 bpp. A QImage keeps
    // its own table, so these entries reach it only through SyncColorTable.
    b->colors.resize(static_cast<std::size_t>(1) << bpp);
    if (bpp == 1) b->colors[1] = RGBQUAD{255, 255, 255, 0};
  }
  RegisterObject(b);
  return b;
}

namespace {
// Copies colors into the QImage's own table. It has to run again after each change to colors, or
// drawing through the QImage keeps using the old ones. Bitmaps above 8 bpp, or without a QImage,
// are left alone.
void SyncColorTable(BitmapObj* b) {
  if (b->image.isNull() || b->bpp > 8) return;
  QList<QRgb> table;
  for (const RGBQUAD& q : b->colors) table.push_back(qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue));
  b->image.setColorTable(table);
}
}  // namespace

// The DC is ignored: the result is a top-down 32-bit bitmap whatever the device.
HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  // The product is computed in 64 bits so it cannot overflow before the test. The cap of 2^28
  // pixels amounts to 1 GiB at 32 bpp.
  if (width < 0 || height < 0 || static_cast<long long>(width) * height > (1LL << 28)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Zero sizes are accepted and become 1, so a 0 by 0 request yields a 1 by 1 bitmap.
  return NewBitmap(std::max(width, 1), std::max(height, 1), 32, false, false);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (width <= 0 || height <= 0 || planes != 1 ||
      static_cast<long long>(width) * height > (1LL << 28) ||
      (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 &&
       bitsPerPixel != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  BitmapObj* b = NewBitmap(width, height, static_cast<int>(bitsPerPixel), false, false);
  // An 8-bit bitmap comes with no colour table, so it gets a grey ramp in which index i is grey
  // level i.
  if (bitsPerPixel == 8)
    for (int i = 0; i < 256; ++i)
      b->colors[static_cast<std::size_t>(i)] =
          RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
  SyncColorTable(b);
  if (bits) {
    // Device-dependent bits: rows padded to 16 bits.
    const int srcStride = ((width * static_cast<int>(bitsPerPixel) + 15) / 16) * 2;
    // Source rows are padded to 16 bits and stored rows to 32, so rows are copied one at a time.
    // At 5 pixels and 8 bpp the source advances 6 bytes, the destination 8, and only 5 bytes are
    // copied.
    const int rowBytes = (width * static_cast<int>(bitsPerPixel) + 7) / 8;
    for (int y = 0; y < height; ++y)
      std::memcpy(
          b->Row(y),
          static_cast<const std::uint8_t*>(bits) + static_cast<std::ptrdiff_t>(y) * srcStride,
          static_cast<std::size_t>(rowBytes));
  }
  return b;
}

namespace {
// The table starts biSize bytes into the structure, not sizeof(BITMAPINFOHEADER), so longer header
// variants are stepped over correctly.
const RGBQUAD* ColorTable(const BITMAPINFO* info) {
  return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const std::uint8_t*>(info) +
                                          info->bmiHeader.biSize);
}
}  // namespace

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset) {
  // Cleared before any check, so a caller that ignores the return value still sees null after a
  // failure.
  if (bits) *bits = nullptr;
  if (!info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int bpp = h.biBitCount;
  // A negative height is legal and marks a top-down image, so the area uses its absolute value.
  // The sign is used again when NewBitmap is told the row order.
  const long long area = static_cast<long long>(h.biWidth) * std::llabs(h.biHeight);
  if (h.biWidth <= 0 || h.biHeight == 0 || area > (1LL << 28) ||
      (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) ||
      (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Over a mapping: a view from the granularity boundary below the offset to the last row.
  std::unique_ptr<plat::MappedView> view;
  std::uint8_t* mapped = nullptr;
  if (section) {
    const auto* mapping = static_cast<const plat::FileMapping*>(section);
    // DIB rows are 32-bit aligned, so the pixels must start on a 4-byte boundary of the mapping.
    if (offset % 4 != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // The view is mapped for reading and writing, because drawing into the bitmap writes straight
    // to the mapping.
    if (!mapping->IsWritable()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    // Same row formula as NewBitmap, in 64 bits. The two must agree, or the mapped size would not
    // match the stride the bitmap uses.
    const std::uint64_t stride = ((static_cast<std::uint64_t>(h.biWidth) * bpp + 31) / 32) * 4;
    const std::uint64_t bytes = stride * static_cast<std::uint64_t>(std::llabs(h.biHeight));
    // A view can only start on a granularity boundary. With a granularity of 65536, an offset of
    // 70000 gives base 65536, and the pixels begin 4464 bytes into the view.
    const std::uint64_t base = offset - offset % plat::kAllocationGranularity;
    view = std::make_unique<plat::MappedView>();
    const DWORD mappedOk = view->Map(*mapping, plat::ViewAccess::ReadWrite, base,
                                     static_cast<std::size_t>(offset - base + bytes));
    if (mappedOk != ERROR_SUCCESS) {
      SetLastError(mappedOk);
      return nullptr;
    }
    mapped = static_cast<std::uint8_t*>(view->Data()) + (offset - base);
  }
  BitmapObj* b =
      NewBitmap(h.biWidth, static_cast<int>(std::llabs(h.biHeight)), bpp, h.biHeight > 0, true);
  if (mapped) {
    // The pixels are the mapping's bytes, as they are.
    b->section = std::move(view);
    // The bitmap now owns the view, so the mapping lasts as long as the bitmap. Freeing the buffer
    // leaves the QImage pointing at the old bytes, which is why it is rebuilt over the mapped ones
    // right below.
    b->storage.reset();
    b->bits = mapped;
    if (!b->image.isNull())
      b->image = QImage(b->bits, b->width, b->height, b->stride, b->image.format());
  }
  if (bpp <= 8) {
    // biClrUsed of 0 means a full table; larger counts are cut to what the depth allows, so 300 at
    // 4 bpp becomes 16. A non-zero count is remembered in usedColors, which later limits the
    // colour table calls.
    const std::size_t n =
        h.biClrUsed ? std::min<std::size_t>(h.biClrUsed, b->colors.size()) : b->colors.size();
    if (h.biClrUsed) b->usedColors = static_cast<DWORD>(n);
    const RGBQUAD* table = ColorTable(info);
    for (std::size_t i = 0; i < n; ++i) {
      // With DIB_PAL_COLORS the table holds 16-bit palette indexes instead of colours. No palette
      // is consulted: the low byte of the index becomes a grey level, so index 300 is stored as
      // grey 44.
      if (usage == DIB_PAL_COLORS) {
        const auto idx = reinterpret_cast<const std::uint16_t*>(table)[i];
        b->colors[i] =
            RGBQUAD{static_cast<BYTE>(idx), static_cast<BYTE>(idx), static_cast<BYTE>(idx), 0};
      } else {
        b->colors[i] = table[i];
      }
    }
    SyncColorTable(b);
  }
  if (h.biCompression == BI_BITFIELDS) {
    // With BI_BITFIELDS the red, green and blue masks stand where a colour table would start.
    const auto* m = reinterpret_cast<const DWORD*>(ColorTable(info));
    b->masks[0] = m[0];
    b->masks[1] = m[1];
    b->masks[2] = m[2];
    // A green mask of 0x07E0 has six bits, meaning a 5-6-5 layout. NewBitmap assumed 5-5-5 for 16
    // bpp, so the QImage is rebuilt over the same bytes with the matching format.
    if (bpp == 16 && m[1] == 0x07E0)
      b->image = QImage(b->bits, b->width, b->height, b->stride, QImage::Format_RGB16);
  }
  // The caller gets the address of the live pixels. The bitmap still owns them, so the pointer
  // dies with it.
  if (bits) *bits = b->bits;
  return b;
}

HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT usage) {
  if (!header) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The result is a compatible 32-bit bitmap whatever depth the header names; only its width and
  // height are used.
  HBITMAP b = CreateCompatibleBitmap(dc, header->biWidth, std::abs(header->biHeight));
  if (b && (init & CBM_INIT) && bits && info) {
    // The pixels are brought in by drawing them through a temporary memory DC, which leaves the
    // conversion from the source format to SetDIBitsToDevice.
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, b);
    SetDIBitsToDevice(mem, 0, 0, static_cast<DWORD>(header->biWidth),
                      static_cast<DWORD>(std::abs(header->biHeight)), 0, 0, 0,
                      static_cast<UINT>(std::abs(header->biHeight)), bits, info, usage);
    // Puts the previous bitmap back before the DC goes away, so the new one is not left selected;
    // DeleteObject refuses selected objects.
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  return b;
}

// Describes the pixels from the visual top down. For a bottom-up bitmap the stride is negative:
// with 3 rows of 8 bytes, top is 16 bytes into the buffer and each next row lies 8 bytes lower. An
// invalid handle gives a default DibView.
DibView GetDibView(HBITMAP bitmap) {
  DibView v;
  auto* b = As<BitmapObj>(bitmap, OBJ_BITMAP);
  if (!b) return v;
  v.width = b->width;
  v.height = b->height;
  v.bitsPerPixel = b->bpp;
  v.top = b->Row(0);
  v.stride = b->bottomUp ? -b->stride : b->stride;
  return v;
}

// Regions

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  // Reversed edges are put in order first, so (10, 0, 2, 5) gives the same region as (2, 0, 10,
  // 5).
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  return detail::MakeRegionObject(Rgn(Rect{left, top, right, bottom}));
}

HRGN CreateRectRgnIndirect(const Rect* rect) {
  return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

// Reversed or equal edges are not swapped here as in CreateRectRgn; they produce a valid handle to
// an empty region.
HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
  auto* r = new RegionObj;
  if (right > left && bottom > top)
    QR(r->rgn) = QRegion(QRect(left, top, right - left, bottom - top), QRegion::Ellipse);
  RegisterObject(r);
  return r;
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height) {
  auto* r = new RegionObj;
  const int w = right - left, h = bottom - top;
  if (w > 0 && h > 0) {
    // The corner ellipse cannot be larger than the rectangle itself; negative sizes count as 0.
    const int ew = std::clamp(width, 0, w), eh = std::clamp(height, 0, h);
    // Two overlapping bands form a cross that leaves out just the corners. For a 100 by 40
    // rectangle with 20 by 10 corners, one band is 80 wide at full height and the other 30 high at
    // full width. The ellipses then fill the corners.
    QRegion reg(QRect(left + ew / 2, top, w - ew / 2 * 2, h));
    reg += QRegion(QRect(left, top + eh / 2, w, h - eh / 2 * 2));
    // With a corner size of 0 or 1 in either direction, halving gives 0 and one of the bands
    // already covers the whole rectangle, so no ellipse is needed.
    if (ew > 1 && eh > 1) {
      reg += QRegion(QRect(left, top, ew, eh), QRegion::Ellipse);
      reg += QRegion(QRect(right - ew, top, ew, eh), QRegion::Ellipse);
      reg += QRegion(QRect(left, bottom - eh, ew, eh), QRegion::Ellipse);
      reg += QRegion(QRect(right - ew, bottom - eh, ew, eh), QRegion::Ellipse);
    }
    QR(r->rgn) = reg;
  }
  RegisterObject(r);
  return r;
}

HRGN CreatePolygonRgn(const Point* points, int count, int fillMode) {
  if (!points || count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  QPolygon poly;
  for (int i = 0; i < count; ++i) poly << QPoint(points[i].x, points[i].y);
  auto* r = new RegionObj;
  // Any mode other than WINDING is treated as alternate filling. The outline need not repeat its
  // first point, as QRegion closes the polygon.
  QR(r->rgn) = QRegion(poly, fillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
  RegisterObject(r);
  return r;
}

int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
  Rgn* d = detail::RegionOf(dst);
  Rgn* ra = detail::RegionOf(a);
  // RGN_COPY uses only the first source, so b may be null there. Pointing rb at ra lets the common
  // null check below pass.
  Rgn* rb = mode == RGN_COPY ? ra : detail::RegionOf(b);
  if (!d || !ra || !rb) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  }
  // The result is built in a copy, so dst may be the same region as a or b. It also leaves dst
  // unchanged when the mode is unknown.
  Rgn out = *ra;
  switch (mode) {
    case RGN_AND:
      out.Intersect(*rb);
      break;
    case RGN_OR:
      out.Unite(*rb);
      break;
    case RGN_XOR:
      out.Xor(*rb);
      break;
    case RGN_DIFF:
      out.Subtract(*rb);
      break;
    case RGN_COPY:
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return ERROR;
  }
  *d = std::move(out);
  return d->Kind();
}

// Two invalid handles do not compare equal; both must be regions.
BOOL EqualRgn(HRGN a, HRGN b) {
  Rgn* ra = detail::RegionOf(a);
  Rgn* rb = detail::RegionOf(b);
  return ra && rb && *ra == *rb ? TRUE : FALSE;
}

int OffsetRgn(HRGN region, int dx, int dy) {
  Rgn* r = detail::RegionOf(region);
  if (!r) return ERROR;
  r->Offset(dx, dy);
  return r->Kind();
}

BOOL PtInRegion(HRGN region, int x, int y) {
  Rgn* r = detail::RegionOf(region);
  return r && r->Contains(Point{x, y}) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN region, const Rect* rect) {
  Rgn* r = detail::RegionOf(region);
  return r && rect && r->Overlaps(*rect) ? TRUE : FALSE;
}

int GetRgnBox(HRGN region, Rect* rect) {
  Rgn* r = detail::RegionOf(region);
  if (!r || !rect) return ERROR;
  *rect = r->Box();
  return r->Kind();
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
  Rgn* r = detail::RegionOf(region);
  if (!r) return FALSE;
  // Orders the edges as CreateRectRgn does, then replaces the contents of the existing object, so
  // the handle stays the same.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  *r = Rgn(Rect{left, top, right, bottom});
  return TRUE;
}

// Palettes

HPALETTE CreatePalette(const LOGPALETTE* palette) {
  if (!palette || palette->palNumEntries == 0 || palette->palNumEntries > 1024) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* p = new PaletteObj;
  // palPalEntry is the start of a variable-length array. The caller must supply palNumEntries
  // entries behind it.
  const PALETTEENTRY* first = &palette->palPalEntry[0];
  p->entries.assign(first, first + palette->palNumEntries);
  RegisterObject(p);
  return p;
}

// With a null out it returns the total number of entries, ignoring start and count.
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* out) {
  auto* p = As<PaletteObj>(palette, OBJ_PAL);
  if (!p) return 0;
  if (!out) return static_cast<UINT>(p->entries.size());
  UINT n = 0;
  // Stops at the end of the palette, so start 250 and count 10 on 256 entries copy 6. A start past
  // the end copies none.
  for (UINT i = start; i < p->entries.size() && n < count; ++i) out[n++] = p->entries[i];
  return n;
}

// Overwrites existing entries only; it does not grow the palette, which is what ResizePalette is
// for.
UINT SetPaletteEntries(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY* in) {
  auto* p = As<PaletteObj>(palette, OBJ_PAL);
  if (!p || !in) return 0;
  UINT n = 0;
  for (UINT i = start; i < p->entries.size() && n < count; ++i) p->entries[i] = in[n++];
  return n;
}

// Compares squared RGB distances. The largest possible value is 3 * 255 * 255 = 195075, which fits
// easily in a long. The strict comparison keeps the lowest index when several entries are equally
// close.
UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF color) {
  auto* p = As<PaletteObj>(palette, OBJ_PAL);
  if (!p || p->entries.empty()) return CLR_INVALID;
  UINT best = 0;
  long bestD = LONG_MAX;
  for (UINT i = 0; i < p->entries.size(); ++i) {
    const auto& e = p->entries[i];
    const long dr = e.peRed - GetRValue(color), dg = e.peGreen - GetGValue(color),
               db = e.peBlue - GetBValue(color);
    const long d = dr * dr + dg * dg + db * db;
    if (d < bestD) bestD = d, best = i;
  }
  return best;
}

BOOL ResizePalette(HPALETTE palette, UINT entries) {
  auto* p = As<PaletteObj>(palette, OBJ_PAL);
  if (!p || entries == 0 || entries > 1024) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Shrinking drops entries from the end; growing keeps the old ones and appends value-initialised
  // entries.
  p->entries.resize(entries, PALETTEENTRY{});
  return TRUE;
}

namespace {
// Finds the bitmap whose colour table the two functions below work on. It must be a DIB of at most
// 8 bpp selected into a memory DC; otherwise the result is null and they return 0.
BitmapObj* SelectedDib(HDC hdc) {
  DcState* dc = LiveDc(hdc);
  if (!dc || dc->kind != DcState::Kind::kMemory || !dc->a.bitmap ||
      dc->a.bitmap->type != OBJ_BITMAP)
    return nullptr;
  auto* b = static_cast<BitmapObj*>(dc->a.bitmap);
  return b->dib && b->bpp <= 8 ? b : nullptr;
}

// The entries of the colour table the DIB's header declared.
std::size_t TableSize(const BitmapObj* b) {
  // A usedColors of 0 means the header declared no count, so the whole table is available.
  return b->usedColors ? std::min<std::size_t>(b->usedColors, b->colors.size()) : b->colors.size();
}
}  // namespace

UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD* colors) {
  BitmapObj* b = SelectedDib(hdc);
  if (!b || !colors) return 0;
  UINT n = 0;
  for (UINT i = start; i < TableSize(b) && n < count; ++i) b->colors[i] = colors[n++];
  // Drawing uses the QImage's own table, so the edited entries have to be pushed there.
  SyncColorTable(b);
  return n;
}

UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colors) {
  BitmapObj* b = SelectedDib(hdc);
  if (!b || !colors) return 0;
  UINT n = 0;
  for (UINT i = start; i < TableSize(b) && n < count; ++i) colors[n++] = b->colors[i];
  return n;
}

// Stock objects

namespace {

// Builds the stock objects, indexed by their Win32 stock numbers. Numbers with no object keep a
// null slot.
struct Stock {
  GdiObject* objects[20] = {};
  Stock() {
    auto brush = [](COLORREF c) {
      auto* b = new BrushObj;
      b->color = c;
      return b;
    };
    objects[WHITE_BRUSH] = brush(RGB(255, 255, 255));
    objects[LTGRAY_BRUSH] = brush(RGB(192, 192, 192));
    objects[GRAY_BRUSH] = brush(RGB(128, 128, 128));
    objects[DKGRAY_BRUSH] = brush(RGB(64, 64, 64));
    objects[BLACK_BRUSH] = brush(RGB(0, 0, 0));
    auto* nb = new BrushObj;
    nb->style = BS_NULL;
    objects[NULL_BRUSH] = nb;
    auto pen = [](UINT style, COLORREF c) {
      auto* p = new PenObj;
      p->style = style;
      p->color = c;
      return p;
    };
    objects[WHITE_PEN] = pen(PS_SOLID, RGB(255, 255, 255));
    objects[BLACK_PEN] = pen(PS_SOLID, 0);
    objects[NULL_PEN] = pen(PS_NULL, 0);
    auto font = [](const wchar_t* face, int height, int weight, BYTE pitch) {
      auto* f = new FontObj;
      wcsncpy(f->lf.lfFaceName, face, LF_FACESIZE - 1);
      f->lf.lfHeight = height;
      f->lf.lfWeight = weight;
      f->lf.lfPitchAndFamily = pitch;
      // Stock fonts go through the same resolver as ordinary ones, so the family substitutions
      // apply to them too.
      f->font = ResolveFont(f->lf, &f->emPixels);
      return f;
    };
    objects[OEM_FIXED_FONT] = font(L"Courier New", 12, FW_NORMAL, FIXED_PITCH);
    objects[ANSI_FIXED_FONT] = font(L"Courier New", 13, FW_NORMAL, FIXED_PITCH);
    objects[ANSI_VAR_FONT] = font(L"MS Sans Serif", 13, FW_NORMAL, VARIABLE_PITCH);
    objects[SYSTEM_FONT] = font(L"System", 16, FW_BOLD, VARIABLE_PITCH);
    objects[DEVICE_DEFAULT_FONT] = font(L"System", 16, FW_NORMAL, VARIABLE_PITCH);
    objects[SYSTEM_FIXED_FONT] = font(L"Courier New", 16, FW_NORMAL, FIXED_PITCH);
    // The negative height makes this an 11-pixel em size, unlike the other stock fonts, whose
    // positive heights are cell heights.
    objects[DEFAULT_GUI_FONT] = font(L"MS Shell Dlg", -11, FW_NORMAL, VARIABLE_PITCH);
    auto* pal = new PaletteObj;
    static const BYTE base[20][3] = {
        {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
        {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
        {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
        {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    for (auto& c : base) pal->entries.push_back(PALETTEENTRY{c[0], c[1], c[2], 0});
    objects[DEFAULT_PALETTE] = pal;
    auto* dcb = new BrushObj;
    // In Win32 the colour of DC_BRUSH and DC_PEN belongs to the device context, not the object, so
    // these two carry a flag instead of a colour.
    dcb->dcBrush = true;
    objects[DC_BRUSH] = dcb;
    auto* dcp = new PenObj;
    dcp->dcPen = true;
    objects[DC_PEN] = dcp;
    for (GdiObject* o : objects)
      if (o) {
        // Marked as stock before registration, so that DeleteObject leaves the object alone from
        // the moment its handle is valid.
        o->stock = true;
        RegisterObject(o);
      }
  }
};

// Built on first use and never freed, so stock handles remain valid until the process ends.
Stock& Stocks() {
  static Stock* s = new Stock;
  return *s;
}

}  // namespace

// An index outside the table and a slot without an object both give null.
HGDIOBJ GetStockObject(int index) {
  if (index < 0 || index >= 20) return nullptr;
  return Stocks().objects[index];
}

FontObj* DefaultFont() {
  return static_cast<FontObj*>(Stocks().objects[SYSTEM_FONT]);
}

// A shared 1 by 1 monochrome bitmap, created once. The stock flag keeps DeleteObject from freeing
// it.
BitmapObj* DefaultBitmap() {
  static BitmapObj* b = [] {
    BitmapObj* bm = NewBitmap(1, 1, 1, false, false);
    bm->stock = true;
    return bm;
  }();
  return b;
}

int GetObject(HGDIOBJ object, int size, void* out) {
  GdiObject* o = LiveObject(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Common ending for the cases below: a null out asks for the size needed, and a buffer that is
  // too small gets 0 and no partial data.
  auto give = [&](const auto& value) {
    const int n = static_cast<int>(sizeof(value));
    if (!out) return n;
    if (size < n) return 0;
    std::memcpy(out, &value, sizeof(value));
    return n;
  };
  switch (o->type) {
    case OBJ_PEN: {
      auto* p = static_cast<PenObj*>(o);
      LOGPEN lp;
      lp.lopnStyle = p->style;
      // The width travels in x alone, matching how CreatePenIndirect reads it back.
      lp.lopnWidth = Point{p->width, 0};
      lp.lopnColor = p->color;
      return give(lp);
    }
    case OBJ_BRUSH: {
      auto* b = static_cast<BrushObj*>(o);
      LOGBRUSH lb;
      lb.lbStyle = b->style;
      lb.lbColor = b->color;
      lb.lbHatch = static_cast<ULONG_PTR>(b->hatch);
      return give(lb);
    }
    case OBJ_FONT:
      return give(static_cast<FontObj*>(o)->lf);
    case OBJ_BITMAP: {
      auto* b = static_cast<BitmapObj*>(o);
      BITMAP bm;
      bm.bmWidth = b->width;
      bm.bmHeight = b->height;
      bm.bmWidthBytes = b->stride;
      bm.bmBitsPixel = static_cast<WORD>(b->bpp);
      // Only DIBs expose their pixel address; for other bitmaps the field is null.
      bm.bmBits = b->dib ? b->bits : nullptr;
      // The larger structure is returned only when the buffer has room for it. A size query with a
      // null out therefore reports the size of BITMAP, even for a DIB.
      if (b->dib && size >= static_cast<int>(sizeof(DIBSECTION)) && out) {
        DIBSECTION ds;
        ds.dsBm = bm;
        ds.dsBmih.biWidth = b->width;
        // The sign carries the row order again: positive for bottom-up, negative for top-down, as
        // CreateDIBSection takes it.
        ds.dsBmih.biHeight = b->bottomUp ? b->height : -b->height;
        ds.dsBmih.biBitCount = static_cast<WORD>(b->bpp);
        ds.dsBmih.biSizeImage = static_cast<DWORD>(b->stride * b->height);
        // The masks are filled only for BI_BITFIELDS bitmaps, so a non-zero first mask identifies
        // them.
        ds.dsBmih.biCompression = b->masks[0] ? BI_BITFIELDS : BI_RGB;
        ds.dsBmih.biClrUsed = b->usedColors;
        for (int i = 0; i < 3; ++i) ds.dsBitfields[i] = b->masks[i];
        return give(ds);
      }
      return give(bm);
    }
    case OBJ_PAL: {
      // A palette is described by a single WORD, its number of entries; the entries themselves
      // come from GetPaletteEntries.
      const auto n = static_cast<WORD>(static_cast<PaletteObj*>(o)->entries.size());
      return give(n);
    }
    case OBJ_REGION:
      return 0;
    default:
      return 0;
  }
}

}  // namespace plat::ui
