// Device contexts: state, attributes, mapping modes, clipping, lines and figures, text.
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <algorithm>
#include <cmath>
#include <cwchar>
#include <unordered_set>

#include "platform/ui/monitors.h"
#include "platform/ui/qt/gdi_internal.h"
#include "platform/ui/theme.h"

namespace plat::ui {

using namespace win;

namespace {

// Implements GDI-style device contexts over Qt images: an HDC is a pointer to a DcState, accepted
// by LiveDc while it is in the shared, mutex-guarded registry. Attribute setters store values in
// dc->a. Figures and text map logical coordinates to device ones, open a Paint that carries the
// target image, clip, origin and raster operation, draw, and record the touched area for surface
// DCs; single-pixel calls use OpenTarget directly. Selected objects are counted through Select, so
// each saved or discarded attribute set has to release what it holds.
struct DcRegistry {
  std::mutex m;
  std::unordered_set<DcState*> live;
};
// The registry is allocated once and never freed, so DC calls made during static destruction still
// find a valid mutex and set.
DcRegistry& Dcs() {
  static DcRegistry* r = new DcRegistry;
  return *r;
}

// The pointer itself becomes the handle. The creating functions call this after InitAttrs, so a DC
// that LiveDc accepts already has its pen, brush, font and palette.
HDC Register(DcState* dc) {
  DcRegistry& r = Dcs();
  std::lock_guard<std::mutex> g(r.m);
  r.live.insert(dc);
  return dc;
}

// Keeps obj->selected equal to the number of attribute slots that hold it. Assigning a slot
// directly would unbalance the count, which SelectObject reads to decide whether a bitmap is
// already in use.
void Select(GdiObject*& slot, GdiObject* obj) {
  if (slot == obj) return;
  if (slot) slot->selected--;
  slot = obj;
  if (slot) slot->selected++;
}

// The bitmap slot is not filled here; CreateCompatibleDC selects one for memory DCs.
void InitAttrs(DcState* dc) {
  Select(dc->a.pen, static_cast<GdiObject*>(GetStockObject(BLACK_PEN)));
  Select(dc->a.brush, static_cast<GdiObject*>(GetStockObject(WHITE_BRUSH)));
  Select(dc->a.font, DefaultFont());
  Select(dc->a.palette, static_cast<GdiObject*>(GetStockObject(DEFAULT_PALETTE)));
}

// Must run before an attribute set is dropped or overwritten, otherwise its objects stay counted
// as selected.
void ReleaseAttrs(DcAttrs& a) {
  Select(a.pen, nullptr);
  Select(a.brush, nullptr);
  Select(a.font, nullptr);
  Select(a.palette, nullptr);
  Select(a.bitmap, nullptr);
}

// The plain values are copied through tmp with its object slots emptied, so no pointer arrives
// uncounted; Select then adds each object with its count. dst and src must be different sets,
// because dst's slots are cleared before src's are read.
void CopyAttrs(DcAttrs& dst, const DcAttrs& src) {
  DcAttrs tmp = src;
  tmp.pen = tmp.brush = tmp.font = tmp.palette = tmp.bitmap = nullptr;
  ReleaseAttrs(dst);
  dst = tmp;
  Select(dst.pen, src.pen);
  Select(dst.brush, src.brush);
  Select(dst.font, src.font);
  Select(dst.palette, src.palette);
  Select(dst.bitmap, src.bitmap);
}

}  // namespace

// Returns null for a null, deleted or unknown handle without dereferencing it. The lock covers the
// lookup alone, so a DC must not be deleted on one thread while another still uses the returned
// pointer.
DcState* LiveDc(HDC dc) {
  if (!dc) return nullptr;
  DcRegistry& r = Dcs();
  std::lock_guard<std::mutex> g(r.m);
  return r.live.count(dc) ? dc : nullptr;
}

std::uint32_t* Target::Row32(int y) const {
  if (bitmap) return reinterpret_cast<std::uint32_t*>(bitmap->Row(y));
  return reinterpret_cast<std::uint32_t*>(image->scanLine(y));
}

// Finds the pixels a DC draws on. An info DC, or a memory DC whose bitmap has no image, yields a
// Target with a null image, which callers must test. When lock is set, the surface's mutex is held
// for as long as the returned Target lives.
Target OpenTarget(DcState* dc, bool lock) {
  Target t;
  if (dc->kind == DcState::Kind::kSurface && dc->surface) {
    if (lock) t.lock = std::unique_lock<std::mutex>(dc->surface->m);
    t.image = &dc->surface->back;
    t.width = t.image->width();
    t.height = t.image->height();
  } else if (dc->kind == DcState::Kind::kMemory && dc->a.bitmap) {
    auto* b = static_cast<BitmapObj*>(dc->a.bitmap);
    if (!b->image.isNull()) {
      t.image = &b->image;
      t.bitmap = b;
      t.flipped = b->bottomUp;
      t.width = b->width;
      t.height = b->height;
    }
  }
  return t;
}

// Gives the drawable area in image coordinates. The visible region and the selected clip are both
// relative to the DC origin, so they are intersected first, then shifted by the origin and cut to
// the image bounds.
QRegion DeviceClip(DcState* dc, const Target& t) {
  if (!t.image) return QRegion();
  QRegion clip;
  if (dc->kind == DcState::Kind::kSurface) {
    clip = QR(dc->vis);
  } else {
    clip = QRegion(0, 0, t.width, t.height);
  }
  if (dc->a.clip) clip &= QR(*dc->a.clip);
  clip.translate(dc->origin.x, dc->origin.y);
  return clip & QRegion(0, 0, t.width, t.height);
}

// Grows the bounding rectangle that DcDirty reports; r is in image coordinates, with the origin
// already added. Memory and info DCs keep no such record.
void MarkDirty(DcState* dc, const QRect& r) {
  if (dc->kind != DcState::Kind::kSurface || r.isEmpty()) return;
  dc->dirty = Union(dc->dirty, FromQ(r));
}

namespace detail {

HDC CreateSurfaceDc(Hwnd hwnd, std::shared_ptr<Surface> surface, Point origin, const Rgn& clip,
                    bool windowDc) {
  auto* dc = new DcState;
  dc->kind = DcState::Kind::kSurface;
  dc->hwnd = hwnd;
  dc->windowDc = windowDc;
  dc->surface = std::move(surface);
  dc->origin = origin;
  dc->vis = clip;
  // The clip arrives in surface coordinates but vis is kept relative to the DC origin: with origin
  // (4, 30), a clip starting at (4, 30) is stored starting at (0, 0). DeviceClip adds the origin
  // back.
  dc->vis.Offset(-origin.x, -origin.y);
  InitAttrs(dc);
  return Register(dc);
}

Hwnd DcWindow(HDC dc) {
  DcState* d = LiveDc(dc);
  return d ? d->hwnd : nullptr;
}

Rect DcDirty(HDC dc) {
  DcState* d = LiveDc(dc);
  return d ? d->dirty : Rect{};
}

bool IsSurfaceDc(HDC dc) {
  DcState* d = LiveDc(dc);
  return d && d->kind == DcState::Kind::kSurface;
}

void DeleteSurfaceDc(HDC dc) {
  DeleteDC(dc);
}

// Takes the surface's paint mutex into the DC, where it stays at the latest until the DcState is
// destroyed. A second call on the same DC does nothing. As a recursive_mutex has to be unlocked by
// the thread that locked it, the DC must be deleted on the thread that called this.
void HoldSurfacePaint(HDC hdc) {
  DcState* dc = LiveDc(hdc);
  if (!dc || dc->kind != DcState::Kind::kSurface || !dc->surface || dc->paintHold.owns_lock())
    return;
  dc->paintHold = std::unique_lock<std::recursive_mutex>(dc->surface->paint);
}

}  // namespace detail

// The reference DC is ignored. The new DC starts with the default bitmap, so its bitmap slot is
// filled before a caller selects one.
HDC CreateCompatibleDC(HDC) {
  auto* dc = new DcState;
  dc->kind = DcState::Kind::kMemory;
  InitAttrs(dc);
  Select(dc->a.bitmap, DefaultBitmap());
  return Register(dc);
}

// Creates an info DC, which answers queries but has no pixels. The device name is looked up first,
// then the driver name, and a missing name means "DISPLAY". A monitor's own name gives that
// monitor; "DISPLAY" or an empty name gives the whole virtual screen.
HDC CreateDC(const wchar_t* driver, const wchar_t* device, const wchar_t*, const void*) {
  auto* dc = new DcState;
  dc->kind = DcState::Kind::kInfo;
  const DisplaySnapshot snap = CurrentDisplays();
  const std::wstring name = device ? device : (driver ? driver : L"DISPLAY");
  const MonitorDesc* m = nullptr;
  for (const auto& d : snap.monitors)
    if (d.deviceName == name) m = &d;
  if (m) {
    dc->bitsPixel = m->bitsPerPixel;
    dc->deviceRect = m->rect;
    dc->widthMm = m->widthMm;
    dc->heightMm = m->heightMm;
    dc->paletteEntries = m->paletteEntries;
  } else if (name == L"DISPLAY" || name.empty()) {
    dc->deviceRect = snap.virtualScreen;
    dc->bitsPixel = snap.monitors.empty() ? 32 : snap.monitors.front().bitsPerPixel;
    // Millimetres at 96 pixels per inch, since 25.4 / 96 equals 254 / 960: a width of 1920 pixels
    // gives 508 mm.
    dc->widthMm = dc->deviceRect.Width() * 254 / 960;
    dc->heightMm = dc->deviceRect.Height() * 254 / 960;
  } else {
    // InitAttrs has not run yet, so there are no selection counts to give back before the delete.
    delete dc;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  InitAttrs(dc);
  return Register(dc);
}

BOOL DeleteDC(HDC hdc) {
  DcState* dc = LiveDc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    DcRegistry& r = Dcs();
    std::lock_guard<std::mutex> g(r.m);
    // The handle leaves the registry first, so later lookups fail before the attributes are
    // released and the memory is freed.
    r.live.erase(dc);
  }
  ReleaseAttrs(dc->a);
  // Saved levels that were never restored hold counted objects too.
  for (auto& s : dc->saved) ReleaseAttrs(s);
  delete dc;
  return TRUE;
}

// Pushes a counted copy of the attributes and returns its level, starting at 1; 0 means the handle
// was not valid. The copy covers dc->a, not the dirty rectangle or the visible region.
int SaveDC(HDC hdc) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return 0;
  dc->saved.emplace_back();
  CopyAttrs(dc->saved.back(), dc->a);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return FALSE;
  const int n = static_cast<int>(dc->saved.size());
  // A negative value counts back from the newest level: with three levels saved, -1 gives 3 and -3
  // gives 1. A result outside 1 to n fails and changes nothing.
  const int level = saved < 0 ? n + saved + 1 : saved;
  if (level < 1 || level > n) return FALSE;
  CopyAttrs(dc->a, dc->saved[static_cast<std::size_t>(level - 1)]);
  // The restored level is dropped together with those above it: restoring level 2 of 3 leaves one.
  // The copy above has to come first, as this loop destroys its source.
  while (static_cast<int>(dc->saved.size()) >= level) {
    ReleaseAttrs(dc->saved.back());
    dc->saved.pop_back();
  }
  return TRUE;
}

// Gathers depth and size by kind of DC, then answers the index from them. Info DCs use the values
// stored at creation, memory DCs their bitmap, and surface DCs the primary monitor as it is at the
// time of the call. An unlisted index returns 0.
int GetDeviceCaps(HDC hdc, int index) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return 0;
  int bpp = 32, wpx = 0, hpx = 0, wmm = 0, hmm = 0;
  if (dc->kind == DcState::Kind::kInfo) {
    bpp = dc->bitsPixel;
    wpx = dc->deviceRect.Width();
    hpx = dc->deviceRect.Height();
    wmm = dc->widthMm;
    hmm = dc->heightMm;
  } else if (dc->kind == DcState::Kind::kMemory) {
    auto* b = static_cast<BitmapObj*>(dc->a.bitmap);
    bpp = b ? b->bpp : 1;
    wpx = b ? b->width : 1;
    hpx = b ? b->height : 1;
    wmm = wpx * 254 / 960;
    hmm = hpx * 254 / 960;
  } else {
    const DisplaySnapshot snap = CurrentDisplays();
    // The first monitor stands in when none is marked primary; with no monitors at all, the
    // defaults below give 1024 by 768 at 32 bits.
    const MonitorDesc* m = snap.monitors.empty() ? nullptr : &snap.monitors.front();
    for (const auto& d : snap.monitors)
      if (d.primary) m = &d;
    bpp = m ? m->bitsPerPixel : 32;
    wpx = m ? m->rect.Width() : 1024;
    hpx = m ? m->rect.Height() : 768;
    wmm = m ? m->widthMm : wpx * 254 / 960;
    hmm = m ? m->heightMm : hpx * 254 / 960;
  }
  switch (index) {
    case DRIVERVERSION:
      return 0x4000;
    case TECHNOLOGY:
      return DT_RASDISPLAY;
    case HORZSIZE:
      return wmm;
    case VERTSIZE:
      return hmm;
    case HORZRES:
    case DESKTOPHORZRES:
      return wpx;
    case VERTRES:
    case DESKTOPVERTRES:
      return hpx;
    case BITSPIXEL:
      return bpp;
    case PLANES:
      return 1;
    case NUMCOLORS:
      return bpp <= 8 ? 20 : -1;
    case NUMBRUSHES:
    case NUMPENS:
      return -1;
    case RASTERCAPS:
      return RC_BITBLT | RC_STRETCHBLT | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHDIB |
             (bpp <= 8 ? RC_PALETTE : 0);
    case ASPECTX:
    case ASPECTY:
      return 36;
    case ASPECTXY:
      // The rounded diagonal of the 36 by 36 aspect above: the square root of 2592 is about 50.9.
      return 51;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return 96;
    case SIZEPALETTE:
      // The palette figures apply to depths of 8 bits or less: 8 bits gives 1 << 8, or 256
      // entries, while deeper devices report 0.
      return bpp <= 8 ? (1 << bpp) : 0;
    case NUMRESERVED:
      return bpp <= 8 ? 20 : 0;
    case COLORRES:
      return bpp <= 8 ? 18 : 24;
    case VREFRESH:
      return 60;
    case BLTALIGNMENT:
      return 0;
    case SHADEBLENDCAPS:
      return 0x3;
    default:
      return 0;
  }
}

// Picks the slot from the object's type and returns the object that was in it, so the caller can
// select it back later. Palettes are refused here and go through SelectPalette.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  DcState* dc = LiveDc(hdc);
  GdiObject* o = LiveObject(object);
  if (!dc || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  GdiObject** slot = nullptr;
  switch (o->type) {
    case OBJ_PEN:
      slot = &dc->a.pen;
      break;
    case OBJ_BRUSH:
      slot = &dc->a.brush;
      break;
    case OBJ_FONT:
      slot = &dc->a.font;
      break;
    case OBJ_BITMAP:
      if (dc->kind != DcState::Kind::kMemory) return nullptr;
      // A bitmap may be in one DC at a time, so a nonzero count refuses it unless it is this DC's
      // current bitmap or a stock object.
      if (o->selected > 0 && o != dc->a.bitmap && !o->stock) return nullptr;  // in another DC
      slot = &dc->a.bitmap;
      break;
    case OBJ_REGION: {
      // Regions are copied into the clip rather than held in a slot, so the result is the clip's
      // kind cast to a handle, not a former object.
      const int kind = SelectClipRgn(hdc, object);
      return reinterpret_cast<HGDIOBJ>(static_cast<std::intptr_t>(kind));
    }
    default:
      return nullptr;
  }
  GdiObject* old = *slot;
  Select(*slot, o);
  return old;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_PEN:
      return dc->a.pen;
    case OBJ_BRUSH:
      return dc->a.brush;
    case OBJ_FONT:
      return dc->a.font;
    case OBJ_PAL:
      return dc->a.palette;
    case OBJ_BITMAP:
      return dc->a.bitmap;
    default:
      return nullptr;
  }
}

HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL) {
  DcState* dc = LiveDc(hdc);
  auto* p = As<PaletteObj>(palette, OBJ_PAL);
  if (!dc || !p) return nullptr;
  GdiObject* old = dc->a.palette;
  Select(dc->a.palette, p);
  return old;
}

// No colours are remapped; the return value is the number of entries in the selected palette.
UINT RealizePalette(HDC hdc) {
  DcState* dc = LiveDc(hdc);
  if (!dc || !dc->a.palette) return GDI_ERROR;
  return static_cast<UINT>(static_cast<PaletteObj*>(dc->a.palette)->entries.size());
}

// Returns nothing for devices deeper than 8 bits. A null out asks for the palette size; otherwise
// up to count entries are written from start, stopping at the end of the palette.
UINT GetSystemPaletteEntries(HDC hdc, UINT start, UINT count, PALETTEENTRY* out) {
  if (GetDeviceCaps(hdc, BITSPIXEL) > 8) return 0;
  auto* pal = static_cast<PaletteObj*>(GetStockObject(DEFAULT_PALETTE));
  const DcState* info = LiveDc(hdc);
  const UINT size = info && info->kind == DcState::Kind::kInfo && info->paletteEntries >= 0
                        ? static_cast<UINT>(info->paletteEntries)
                        : 256;
  if (!out) return size;
  UINT n = 0;
  for (UINT i = start; i < size && n < count; ++i) {
    // The 20 static colours sit at both ends; the middle is grey.
    PALETTEENTRY e;
    // The default palette's 20 entries are split in two: indexes 0 to 9 map directly, and 246 to
    // 255 map to entries 10 to 19.
    if (i < 10)
      e = pal->entries[i];
    else if (i >= 246)
      e = pal->entries[i - 236];
    else
      e = PALETTEENTRY{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    out[n++] = e;
  }
  return n;
}

COLORREF GetNearestColor(HDC, COLORREF color) {
  return color & 0x00FFFFFF;
}

// Attributes

#define ZOR_DC_ATTR(getter, setter, type, field) \
  type setter(HDC hdc, type value) {             \
    DcState* dc = LiveDc(hdc);                   \
    if (!dc) return 0;                           \
    const type old = dc->a.field;                \
    dc->a.field = value;                         \
    return old;                                  \
  }                                              \
  type getter(HDC hdc) {                         \
    DcState* dc = LiveDc(hdc);                   \
    return dc ? dc->a.field : 0;                 \
  }

// Each use makes a setter that returns the previous value and a matching getter. Both return 0 for
// a dead handle, which for colours looks the same as black. Values are stored unchecked and take
// effect at the next drawing call.
ZOR_DC_ATTR(GetTextColor, SetTextColor, COLORREF, text)
ZOR_DC_ATTR(GetBkColor, SetBkColor, COLORREF, bk)
ZOR_DC_ATTR(GetBkMode, SetBkMode, int, bkMode)
ZOR_DC_ATTR(GetROP2, SetROP2, int, rop2)
ZOR_DC_ATTR(GetStretchBltMode, SetStretchBltMode, int, stretch)
ZOR_DC_ATTR(GetTextAlign, SetTextAlign, UINT, align)
#undef ZOR_DC_ATTR

int SetPolyFillMode(HDC hdc, int mode) {
  // The mode is not validated; Polygon treats anything other than WINDING as odd-even.
  DcState* dc = LiveDc(hdc);
  if (!dc) return 0;
  const int old = dc->a.polyFill;
  dc->a.polyFill = mode;
  return old;
}

// BrushOf reads this colour at drawing time for brushes marked dcBrush, so a change also affects
// one that is already selected.
COLORREF SetDCBrushColor(HDC hdc, COLORREF color) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return CLR_INVALID;
  const COLORREF old = dc->a.dcBrush;
  dc->a.dcBrush = color;
  return old;
}

COLORREF SetDCPenColor(HDC hdc, COLORREF color) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return CLR_INVALID;
  const COLORREF old = dc->a.dcPen;
  dc->a.dcPen = color;
  return old;
}

// The origin is in device coordinates; FillDev applies it to pattern and hatch brushes.
BOOL SetBrushOrgEx(HDC hdc, int x, int y, Point* old) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return FALSE;
  if (old) *old = dc->a.brushOrg;
  dc->a.brushOrg = Point{x, y};
  return TRUE;
}

// Mapping

namespace {

// Sets window units per inch against 96 pixels, so the ratio of the extents is the scale. In
// MM_TWIPS, 720 units give 720 * 96 / 1440 = 48 pixels. Modes not listed get a one-to-one mapping.
void FixedExtents(DcAttrs& a, int mode) {
  switch (mode) {
    case MM_LOMETRIC:
      a.winExt = {254, 254};
      break;
    case MM_HIMETRIC:
      a.winExt = {2540, 2540};
      break;
    case MM_LOENGLISH:
      a.winExt = {100, 100};
      break;
    case MM_HIENGLISH:
      a.winExt = {1000, 1000};
      break;
    case MM_TWIPS:
      a.winExt = {1440, 1440};
      break;
    default:
      a.winExt = {1, 1};
      a.vpExt = {1, 1};
      return;
  }
  // The negative y extent makes logical y grow upwards in the metric, English and twips modes.
  a.vpExt = {96, -96};
}

// Shrinks the viewport extent of the axis with the larger scale until both scales match. A window
// of 100 by 100 with a viewport of 200 by 50 has scales 2 and 0.5, so the viewport width becomes
// 100 * 0.5 = 50. Zero extents are left alone because they would divide by zero.
void FixIsotropic(DcAttrs& a) {
  if (a.mapMode != MM_ISOTROPIC || !a.winExt.cx || !a.winExt.cy || !a.vpExt.cx || !a.vpExt.cy)
    return;
  const double sx = std::fabs(static_cast<double>(a.vpExt.cx) / a.winExt.cx);
  const double sy = std::fabs(static_cast<double>(a.vpExt.cy) / a.winExt.cy);
  if (sx > sy) {
    // The two sign factors together give back the viewport extent's own sign, so an axis that was
    // mirrored stays mirrored.
    const int sign = (a.vpExt.cx < 0) != (a.winExt.cx < 0) ? -1 : 1;
    a.vpExt.cx = sign *
                 static_cast<int>(std::lround(std::fabs(static_cast<double>(a.winExt.cx)) * sy)) *
                 (a.winExt.cx < 0 ? -1 : 1);
  } else if (sy > sx) {
    const int sign = (a.vpExt.cy < 0) != (a.winExt.cy < 0) ? -1 : 1;
    a.vpExt.cy = sign *
                 static_cast<int>(std::lround(std::fabs(static_cast<double>(a.winExt.cy)) * sx)) *
                 (a.winExt.cy < 0 ? -1 : 1);
  }
}

}  // namespace

int SetMapMode(HDC hdc, int mode) {
  DcState* dc = LiveDc(hdc);
  if (!dc || mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
  const int old = dc->a.mapMode;
  dc->a.mapMode = mode;
  // The isotropic and anisotropic modes keep the extents of the previous mode as their starting
  // point until SetExt changes them.
  if (mode != MM_ISOTROPIC && mode != MM_ANISOTROPIC) FixedExtents(dc->a, mode);
  return old;
}

int GetMapMode(HDC hdc) {
  DcState* dc = LiveDc(hdc);
  return dc ? dc->a.mapMode : 0;
}

#define ZOR_DC_POINT(name, field, offset)        \
  BOOL name(HDC hdc, int x, int y, Point* old) { \
    DcState* dc = LiveDc(hdc);                   \
    if (!dc) return FALSE;                       \
    if (old) *old = dc->a.field;                 \
    if (offset) {                                \
      dc->a.field.x += x;                        \
      dc->a.field.y += y;                        \
    } else {                                     \
      dc->a.field = Point{x, y};                 \
    }                                            \
    return TRUE;                                 \
  }
// These setters and offsets share one body: the previous origin goes to old first, then the point
// is replaced or moved. They work in any mapping mode.
ZOR_DC_POINT(SetWindowOrgEx, winOrg, false)
ZOR_DC_POINT(OffsetWindowOrgEx, winOrg, true)
ZOR_DC_POINT(SetViewportOrgEx, vpOrg, false)
ZOR_DC_POINT(OffsetViewportOrgEx, vpOrg, true)
#undef ZOR_DC_POINT

namespace {

// The member pointer selects the attribute, so one body serves the origin and extent getters.
template <typename T>
BOOL GetAttr(HDC hdc, T DcAttrs::*field, T* out) {
  DcState* dc = LiveDc(hdc);
  if (!dc || !out) return FALSE;
  *out = dc->a.*field;
  return TRUE;
}

// Extents change only in the isotropic and anisotropic modes; elsewhere the call succeeds
// and changes nothing.
BOOL SetExt(HDC hdc, Size DcAttrs::*field, int x, int y, Size* old) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return FALSE;
  if (old) *old = dc->a.*field;
  if (dc->a.mapMode != MM_ISOTROPIC && dc->a.mapMode != MM_ANISOTROPIC) return TRUE;
  // Extents are used as divisors, the window's in ToDevX and ToDevY and the viewport's in ToLogX
  // and ToLogY, so zero is refused.
  if (x == 0 || y == 0) return FALSE;
  dc->a.*field = Size{x, y};
  // Runs after either extent changes, but adjusts the viewport extent alone. In the isotropic mode
  // the stored viewport can therefore differ from what the caller passed.
  FixIsotropic(dc->a);
  return TRUE;
}

}  // namespace

BOOL GetWindowOrgEx(HDC hdc, Point* out) { return GetAttr(hdc, &DcAttrs::winOrg, out); }
BOOL GetViewportOrgEx(HDC hdc, Point* out) { return GetAttr(hdc, &DcAttrs::vpOrg, out); }
BOOL SetWindowExtEx(HDC hdc, int x, int y, Size* old) {
  return SetExt(hdc, &DcAttrs::winExt, x, y, old);
}
BOOL SetViewportExtEx(HDC hdc, int x, int y, Size* old) {
  return SetExt(hdc, &DcAttrs::vpExt, x, y, old);
}
BOOL GetWindowExtEx(HDC hdc, Size* out) { return GetAttr(hdc, &DcAttrs::winExt, out); }
BOOL GetViewportExtEx(HDC hdc, Size* out) { return GetAttr(hdc, &DcAttrs::vpExt, out); }

namespace {

// Equal extents cancel out whatever their size, so 500 to 500 counts as unscaled and the mappings
// can use exact integer offsets.
bool Scaled(const DcAttrs& a) {
  return a.winExt.cx != a.vpExt.cx || a.winExt.cy != a.vpExt.cy;
}

// Subtracts the window origin, scales by viewport over window extent, then adds the viewport
// origin. With extents 96 over 1440, window origin 0 and viewport origin 10, x = 720 gives 48 + 10
// = 58. The world transform is not applied; DevPoint does that.
int ToDevX(const DcAttrs& a, int x) {
  if (!Scaled(a)) return x - a.winOrg.x + a.vpOrg.x;
  return static_cast<int>(
             std::lround(static_cast<double>(x - a.winOrg.x) * a.vpExt.cx / a.winExt.cx)) +
         a.vpOrg.x;
}
int ToDevY(const DcAttrs& a, int y) {
  if (!Scaled(a)) return y - a.winOrg.y + a.vpOrg.y;
  return static_cast<int>(
             std::lround(static_cast<double>(y - a.winOrg.y) * a.vpExt.cy / a.winExt.cy)) +
         a.vpOrg.y;
}
// The inverse of ToDevX. With a scale in force both directions round to whole units, so a round
// trip need not return the starting value.
int ToLogX(const DcAttrs& a, int x) {
  if (!Scaled(a)) return x - a.vpOrg.x + a.winOrg.x;
  return static_cast<int>(
             std::lround(static_cast<double>(x - a.vpOrg.x) * a.winExt.cx / a.vpExt.cx)) +
         a.winOrg.x;
}
int ToLogY(const DcAttrs& a, int y) {
  if (!Scaled(a)) return y - a.vpOrg.y + a.winOrg.y;
  return static_cast<int>(
             std::lround(static_cast<double>(y - a.vpOrg.y) * a.winExt.cy / a.vpExt.cy)) +
         a.winOrg.y;
}

// A logical rectangle in device coordinates, normalised.
QRect DevRect(const DcAttrs& a, int l, int t, int r, int b) {
  int x0 = ToDevX(a, l), x1 = ToDevX(a, r), y0 = ToDevY(a, t), y1 = ToDevY(a, b);
  // A negative extent turns the corners round, and QRect needs a non-negative size. The right and
  // bottom edges are exclusive, so a mapping from 0 to 10 gives a width of 10.
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  return QRect(x0, y0, x1 - x0, y1 - y0);
}

// Page to device coordinates (the mapping mode).
QTransform PageToDevice(const DcAttrs& a) {
  const double sx = Scaled(a) ? static_cast<double>(a.vpExt.cx) / a.winExt.cx : 1.0;
  const double sy = Scaled(a) ? static_cast<double>(a.vpExt.cy) / a.winExt.cy : 1.0;
  // The offsets expand (x - winOrg) * sx + vpOrg, so the matrix agrees with ToDevX and ToDevY
  // before rounding.
  return QTransform(sx, 0, 0, sy, a.vpOrg.x - a.winOrg.x * sx, a.vpOrg.y - a.winOrg.y * sy);
}

// Logical (world) to device coordinates.
QTransform LogicalToDevice(const DcAttrs& a) {
  // QTransform products apply the left factor first, so the world transform comes before the page
  // mapping.
  return WorldTransformOf(a) * PageToDevice(a);
}

int RoundHalfAway(double v) {
  return static_cast<int>(std::lround(v));
}

// A logical point in device coordinates, through the world transform when one applies.
QPoint DevPoint(const DcAttrs& a, int x, int y) {
  if (!HasWorldTransform(a)) return QPoint(ToDevX(a, x), ToDevY(a, y));
  const QPointF d = LogicalToDevice(a).map(QPointF(x, y));
  return QPoint(RoundHalfAway(d.x()), RoundHalfAway(d.y()));
}

// How much the world transform scales lengths (1 without one).
double WorldScale(const DcAttrs& a) {
  if (!HasWorldTransform(a)) return 1.0;
  const XFORM& x = a.world;
  // The square root of the determinant's size, which is the average length scale: doubling both
  // axes gives 2, and a pure rotation gives 1.
  return std::sqrt(std::fabs(static_cast<double>(x.eM11) * x.eM22 -
                             static_cast<double>(x.eM12) * x.eM21));
}

}  // namespace

// Converts in place. A null array is accepted when count is 0.
BOOL LPtoDP(HDC hdc, Point* points, int count) {
  DcState* dc = LiveDc(hdc);
  if (!dc || (!points && count)) return FALSE;
  for (int i = 0; i < count; ++i) {
    const QPoint d = DevPoint(dc->a, points[i].x, points[i].y);
    points[i] = Point{d.x(), d.y()};
  }
  return TRUE;
}

BOOL DPtoLP(HDC hdc, Point* points, int count) {
  DcState* dc = LiveDc(hdc);
  if (!dc || (!points && count)) return FALSE;
  if (HasWorldTransform(dc->a)) {
    bool invertible = false;
    const QTransform back = LogicalToDevice(dc->a).inverted(&invertible);
    // A world transform that flattens the plane has no inverse; the call fails before any point is
    // altered.
    if (!invertible) return FALSE;
    for (int i = 0; i < count; ++i) {
      const QPointF l = back.map(QPointF(points[i].x, points[i].y));
      points[i] = Point{RoundHalfAway(l.x()), RoundHalfAway(l.y())};
    }
    return TRUE;
  }
  for (int i = 0; i < count; ++i)
    points[i] = Point{ToLogX(dc->a, points[i].x), ToLogY(dc->a, points[i].y)};
  return TRUE;
}

// Clipping

int ExtSelectClipRgn(HDC hdc, HRGN region, int mode) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return ERROR;
  Rgn* r = region ? detail::RegionOf(region) : nullptr;
  if (region && !r) return ERROR;
  if (!r) {
    if (mode != RGN_COPY) return ERROR;
    dc->a.clip.reset();
  } else if (mode == RGN_COPY || !dc->a.clip) {
    if (mode == RGN_COPY || mode == RGN_AND || mode == RGN_OR)
      dc->a.clip = *r;
    else if (mode == RGN_DIFF) {
      // With no clip set there is nothing to subtract from, so a square far larger than a drawing
      // area stands for "everything".
      Rgn all(Rect{-100000, -100000, 100000, 100000});
      all.Subtract(*r);
      dc->a.clip = all;
    } else {
      dc->a.clip = *r;
    }
  } else {
    switch (mode) {
      case RGN_AND:
        dc->a.clip->Intersect(*r);
        break;
      case RGN_OR:
        dc->a.clip->Unite(*r);
        break;
      case RGN_XOR:
        dc->a.clip->Xor(*r);
        break;
      case RGN_DIFF:
        dc->a.clip->Subtract(*r);
        break;
      default:
        return ERROR;
    }
  }
  Rect box;
  return GetClipBox(hdc, &box);
}

int SelectClipRgn(HDC hdc, HRGN region) {
  return ExtSelectClipRgn(hdc, region, RGN_COPY);
}

namespace {
Rgn CurrentClip(DcState* dc) {  // device coordinates, without the image bounds
  Rgn out;
  if (dc->kind == DcState::Kind::kSurface) {
    out = dc->vis;
  } else if (dc->kind == DcState::Kind::kMemory && dc->a.bitmap) {
    auto* b = static_cast<BitmapObj*>(dc->a.bitmap);
    out = Rgn(Rect{0, 0, b->width, b->height});
  } else {
    // Info DCs are measured from (0, 0), not from the monitor's place on the virtual screen.
    out = Rgn(Rect{0, 0, dc->deviceRect.Width(), dc->deviceRect.Height()});
  }
  if (dc->a.clip) out.Intersect(*dc->a.clip);
  return out;
}
}  // namespace

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return ERROR;
  const QRect r = DevRect(dc->a, left, top, right, bottom);
  // Without a clip the narrowing starts from the visible region, bitmap or device area, and the
  // result is stored as the clip. From then on the clip is limited to that area until it is
  // replaced.
  Rgn base = dc->a.clip ? *dc->a.clip : CurrentClip(dc);
  base.Intersect(FromQ(r));
  dc->a.clip = base;
  return CurrentClip(dc).Kind();
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return ERROR;
  const QRect r = DevRect(dc->a, left, top, right, bottom);
  Rgn base = dc->a.clip ? *dc->a.clip : CurrentClip(dc);
  // Unlike an intersection, this can leave a clip of several rectangles, which the returned kind
  // reflects.
  base.Subtract(FromQ(r));
  dc->a.clip = base;
  return CurrentClip(dc).Kind();
}

// Reports the bounding box of the current clip in logical coordinates. ExtSelectClipRgn also uses
// it to obtain the clip's kind.
int GetClipBox(HDC hdc, Rect* rect) {
  DcState* dc = LiveDc(hdc);
  if (!dc || !rect) return ERROR;
  const Rgn clip = CurrentClip(dc);
  const Rect b = clip.Box();
  *rect = Rect{ToLogX(dc->a, b.left), ToLogY(dc->a, b.top), ToLogX(dc->a, b.right),
               ToLogY(dc->a, b.bottom)};
  // With a negative extent, as in the metric modes, the mapped top can end up greater than the
  // bottom, so the edges are put back in order.
  if (rect->left > rect->right) std::swap(rect->left, rect->right);
  if (rect->top > rect->bottom) std::swap(rect->top, rect->bottom);
  return clip.Kind();
}

// Returns 1 and copies the clip, 0 when none is set, leaving the region untouched, or -1 for a bad
// handle. The visible region is not included.
int GetClipRgn(HDC hdc, HRGN region) {
  DcState* dc = LiveDc(hdc);
  Rgn* r = detail::RegionOf(region);
  if (!dc || !r) return -1;
  if (!dc->a.clip) return 0;
  *r = *dc->a.clip;
  return 1;
}

BOOL PtVisible(HDC hdc, int x, int y) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return FALSE;
  return CurrentClip(dc).Contains(Point{ToDevX(dc->a, x), ToDevY(dc->a, y)}) ? TRUE : FALSE;
}

BOOL RectVisible(HDC hdc, const Rect* rect) {
  DcState* dc = LiveDc(hdc);
  if (!dc || !rect) return FALSE;
  return CurrentClip(dc).Overlaps(
             FromQ(DevRect(dc->a, rect->left, rect->top, rect->right, rect->bottom)))
             ? TRUE
             : FALSE;
}

// Drawing helpers

namespace {

// Maps the GDI raster operations to the painter's. The fallback is plain painting, which is what
// R2_COPYPEN needs.
QPainter::CompositionMode ModeOf(int rop2) {
  switch (rop2) {
    case R2_XORPEN:
      return QPainter::RasterOp_SourceXorDestination;
    case R2_NOT:
      return QPainter::RasterOp_NotDestination;
    case R2_NOTXORPEN:
      return QPainter::RasterOp_NotSourceXorDestination;
    case R2_MASKPEN:
      return QPainter::RasterOp_SourceAndDestination;
    case R2_MERGEPEN:
      return QPainter::RasterOp_SourceOrDestination;
    case R2_NOTCOPYPEN:
      return QPainter::RasterOp_NotSource;
    case R2_NOTMASKPEN:
      return QPainter::RasterOp_NotSourceOrNotDestination;
    case R2_NOTMERGEPEN:
      return QPainter::RasterOp_NotSourceAndNotDestination;
    case R2_MASKPENNOT:
      return QPainter::RasterOp_SourceAndNotDestination;
    case R2_MASKNOTPEN:
      return QPainter::RasterOp_NotSourceAndDestination;
    case R2_MERGEPENNOT:
      return QPainter::RasterOp_SourceOrNotDestination;
    case R2_MERGENOTPEN:
      return QPainter::RasterOp_NotSourceOrDestination;
    default:
      return QPainter::CompositionMode_SourceOver;
  }
}

// R2_BLACK and R2_WHITE are reduced to a fixed pen colour here, so they need no composition mode
// of their own.
COLORREF PenColor(DcState* dc, PenObj* p, int rop2) {
  if (rop2 == R2_BLACK) return 0;
  if (rop2 == R2_WHITE) return 0xFFFFFF;
  return p->dcPen ? dc->a.dcPen : p->color;
}

// Sets *none for a missing or null brush, so callers can skip the fill. The DC brush colour is
// looked up at this point, and a pattern brush without an image falls through to its plain colour.
QBrush BrushOf(DcState* dc, BrushObj* b, bool* none) {
  *none = false;
  if (!b || b->style == BS_NULL) {
    *none = true;
    return QBrush();
  }
  if (b->dcBrush) return QBrush(ToQColor(dc->a.dcBrush));
  if (b->style == BS_HATCHED) {
    static const Qt::BrushStyle styles[] = {Qt::HorPattern,   Qt::VerPattern,
                                            Qt::BDiagPattern, Qt::FDiagPattern,
                                            Qt::CrossPattern, Qt::DiagCrossPattern};
    // The clamp keeps an out-of-range hatch value inside the six-entry table.
    return QBrush(ToQColor(b->color), styles[std::clamp(b->hatch, 0, 5)]);
  }
  if (b->style == BS_PATTERN && !b->pattern.isNull()) return QBrush(b->pattern);
  return QBrush(ToQColor(b->color));
}

// A painter on the DC's target with its clip (device coordinates) and rop.
struct Paint {
  DcState* dc;
  // Declared before p, so the painter is destroyed ahead of the target and any lock it holds.
  Target t;
  QRegion clip;
  std::optional<QPainter> p;
  explicit Paint(DcState* d) : dc(d), t(OpenTarget(d)) {
    if (!t.image) return;
    clip = DeviceClip(dc, t);
    // Leaves p empty, so ok() is false. Callers report success in that case, because a fully
    // clipped drawing is not an error.
    if (clip.isEmpty()) return;
    p.emplace(t.image);
    // Bottom-up bitmaps are mirrored, so drawing code can keep y growing downwards: in a bitmap 10
    // pixels high, the strip from y 0 to 1 lands on 9 to 10.
    if (t.flipped) p->setTransform(QTransform(1, 0, 0, -1, 0, t.height));
    // The clip already contains the DC origin, so it must be set before the translation below;
    // otherwise the origin would be added twice.
    p->setClipRegion(clip);
    p->translate(dc->origin.x, dc->origin.y);
    p->setRenderHint(QPainter::Antialiasing, false);
    p->setRenderHint(QPainter::TextAntialiasing, true);
    const int rop = dc->a.rop2;
    if (rop != R2_COPYPEN && rop != R2_BLACK && rop != R2_WHITE) p->setCompositionMode(ModeOf(rop));
  }
  bool ok() const { return p.has_value(); }
  // Takes a rectangle relative to the DC, adds the origin and trims it to the clip's bounds, so
  // hidden drawing does not enlarge the dirty area. It does not use p, so it still works after the
  // painter has been closed.
  void Dirty(const QRect& deviceRect) {
    MarkDirty(dc,
              deviceRect.translated(dc->origin.x, dc->origin.y).intersected(clip.boundingRect()));
  }
  ~Paint() {
    if (p) p->end();
  }
};

// Fills a device rectangle with the DC's brush (pattern origin at the brush origin).
void FillDev(Paint& pt, const QRect& r, BrushObj* b) {
  bool none;
  QBrush brush = BrushOf(pt.dc, b, &none);
  if (none || r.isEmpty()) return;
  // Pattern and hatch tiles are anchored at the brush origin, so neighbouring fills line up
  // instead of restarting at each rectangle.
  if (brush.style() == Qt::TexturePattern || brush.style() >= Qt::HorPattern)
    pt.p->setBrushOrigin(pt.dc->a.brushOrg.x, pt.dc->a.brushOrg.y);
  // In OPAQUE mode the gaps between hatch lines take the background colour, so it is laid down
  // first.
  if (brush.style() >= Qt::HorPattern && brush.style() <= Qt::DiagCrossPattern &&
      pt.dc->a.bkMode == OPAQUE)
    pt.p->fillRect(r, ToQColor(pt.dc->a.bk));
  pt.p->fillRect(r, brush);
  pt.Dirty(r);
}

// The pixels of a one-pixel line from a to b without b (Bresenham).
template <class F>
void LinePixels(QPoint a, QPoint b, F&& put) {
  int x0 = a.x(), y0 = a.y();
  const int x1 = b.x(), y1 = b.y();
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  // err tracks the distance from the ideal line, and both tests use the same e2, so one step may
  // move x, y or both. From (0, 0) to (3, 1) the pixels are (0, 0), (1, 0) and (2, 1). Equal end
  // points put nothing.
  int err = dx + dy;
  while (x0 != x1 || y0 != y1) {
    put(x0, y0);
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

// Combines pen and destination bit by bit. The inverting operations also set bits above the 24
// colour bits, so callers must mask the result.
std::uint32_t Rop2(int rop, std::uint32_t pen, std::uint32_t dst) {
  switch (rop) {
    case R2_BLACK:
      return 0;
    case R2_NOTMERGEPEN:
      return ~(pen | dst);
    case R2_MASKNOTPEN:
      return ~pen & dst;
    case R2_NOTCOPYPEN:
      return ~pen;
    case R2_MASKPENNOT:
      return pen & ~dst;
    case R2_NOT:
      return ~dst;
    case R2_XORPEN:
      return pen ^ dst;
    case R2_NOTMASKPEN:
      return ~(pen & dst);
    case R2_MASKPEN:
      return pen & dst;
    case R2_NOTXORPEN:
      return ~(pen ^ dst);
    case R2_NOP:
      return dst;
    case R2_MERGENOTPEN:
      return ~pen | dst;
    case R2_MERGEPENNOT:
      return pen | ~dst;
    case R2_MERGEPEN:
      return pen | dst;
    case R2_WHITE:
      return 0xFFFFFF;
    default:
      return pen;
  }
}

// Decides whether StrokeDev sets pixels itself, leaving out the end point, or hands the line to
// the Qt painter.
bool IsCosmeticSolid(PenObj* p) {
  return p->width <= 1 && p->Kind() == PS_SOLID && p->dashes.empty();
}

// Builds the Qt pen for lines that StrokeDev does not draw by hand. Geometric widths follow the
// mapping mode: 100 units in MM_TWIPS give 100 * 96 / 1440, rounded to 7 pixels. The lower limit
// of 1 keeps thin pens visible.
QPen QtPen(DcState* dc, PenObj* p) {
  QPen pen(ToQColor(PenColor(dc, p, dc->a.rop2)));
  int width = p->width;
  if ((p->style & PS_TYPE_MASK) == PS_GEOMETRIC && Scaled(dc->a) && dc->a.winExt.cx)
    width = std::max(1, static_cast<int>(std::lround(std::fabs(static_cast<double>(width) *
                                                               dc->a.vpExt.cx / dc->a.winExt.cx))));
  // World scaling applies to pens already wider than one pixel; a thinner pen keeps its width
  // under any transform.
  if (width > 1 && HasWorldTransform(dc->a))
    width = std::max(1, static_cast<int>(std::lround(width * WorldScale(dc->a))));
  pen.setWidth(width);
  switch (p->Kind()) {
    case PS_DASH:
      pen.setStyle(Qt::DashLine);
      break;
    case PS_DOT:
    case PS_ALTERNATE:
      pen.setStyle(Qt::DotLine);
      break;
    case PS_DASHDOT:
      pen.setStyle(Qt::DashDotLine);
      break;
    case PS_DASHDOTDOT:
      pen.setStyle(Qt::DashDotDotLine);
      break;
    case PS_USERSTYLE: {
      QList<qreal> pattern;
      // Qt measures dashes in pen widths, so the lengths are divided by the width: 8 pixels with a
      // pen of 4 become 2. The minimum of 0.01 keeps a zero-length dash in the pattern.
      for (DWORD d : p->dashes)
        pattern << std::max<qreal>(0.01, static_cast<qreal>(d) / std::max(1, width));
      // Qt expects dash and gap pairs, so an odd list repeats its last entry.
      if (pattern.size() % 2) pattern << pattern.back();
      pen.setDashPattern(pattern);
      break;
    }
    default:
      break;
  }
  switch (p->style & PS_ENDCAP_MASK) {
    case PS_ENDCAP_SQUARE:
      pen.setCapStyle(Qt::SquareCap);
      break;
    case PS_ENDCAP_FLAT:
      pen.setCapStyle(Qt::FlatCap);
      break;
    default:
      // Wide pens get round ends by default; at one pixel a flat cap avoids extending the line.
      pen.setCapStyle(width > 1 ? Qt::RoundCap : Qt::FlatCap);
      break;
  }
  switch (p->style & PS_JOIN_MASK) {
    case PS_JOIN_BEVEL:
      pen.setJoinStyle(Qt::BevelJoin);
      break;
    case PS_JOIN_MITER:
      pen.setJoinStyle(Qt::MiterJoin);
      break;
    default:
      pen.setJoinStyle(Qt::RoundJoin);
      break;
  }
  return pen;
}

// Draws a polyline in device coordinates with the DC's pen; the last point is excluded for
// one-pixel solid pens, as GDI does.
void StrokeDev(Paint& pt, const std::vector<QPoint>& pts) {
  auto* pen = static_cast<PenObj*>(pt.dc->a.pen);
  if (!pen || pen->Kind() == PS_NULL || pts.size() < 2 || pt.dc->a.rop2 == R2_NOP) return;
  // The bounds are widened by the pen width on each side to cover thick strokes and caps.
  QRect bounds = QPolygon(QList<QPoint>(pts.begin(), pts.end()))
                     .boundingRect()
                     .adjusted(-pen->width, -pen->width, pen->width, pen->width);
  if (IsCosmeticSolid(pen)) {
    const std::uint32_t color = ToArgb(PenColor(pt.dc, pen, pt.dc->a.rop2)) & 0x00FFFFFF;
    const QRegion& clip = pt.clip;
    const Point o = pt.dc->origin;
    // The painter is closed before the pixels are written directly, and it is not reopened. After
    // a one-pixel solid stroke the Paint can record dirty areas but draw nothing more, so fills
    // have to come before outlines.
    pt.p->end();
    pt.p.reset();
    const int rop = pt.dc->a.rop2;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      LinePixels(pts[i], pts[i + 1], [&](int x, int y) {
        const int ix = x + o.x, iy = y + o.y;
        if (!clip.contains(QPoint(ix, iy))) return;
        std::uint32_t* row = pt.t.Row32(pt.t.flipped ? iy : iy);
        if (pt.t.image->depth() != 32) {
          // pixel and setPixel address stored rows, so a bottom-up image needs the mirrored row: y
          // 0 of 10 is row 9.
          pt.t.image->setPixel(
              ix, pt.t.flipped ? pt.t.height - 1 - iy : iy,
              0xFF000000u |
                  Rop2(rop, color,
                       pt.t.image->pixel(ix, pt.t.flipped ? pt.t.height - 1 - iy : iy) & 0xFFFFFF));
          return;
        }
        // Replaces the colour bits and keeps the top byte of the pixel as it was.
        row[ix] = (row[ix] & 0xFF000000u) | (Rop2(rop, color, row[ix] & 0xFFFFFF) & 0xFFFFFF);
        // Surface pixels are forced opaque whatever the raster operation produced.
        if (pt.dc->kind == DcState::Kind::kSurface) row[ix] |= 0xFF000000u;
      });
    }
    pt.Dirty(bounds);
    return;
  }
  pt.p->setPen(QtPen(pt.dc, pen));
  pt.p->setBrush(Qt::NoBrush);
  pt.p->drawPolyline(pts.data(), static_cast<int>(pts.size()));
  pt.Dirty(bounds);
}

// Fills and outlines a figure given in logical coordinates under the world transform.
void StrokeWorldPath(Paint& pt, const QPainterPath& logical) {
  DcState* dc = pt.dc;
  // The path is mapped before stroking rather than through the painter's transform, so the pen is
  // not distorted; QtPen has already scaled its width.
  const QPainterPath path = LogicalToDevice(dc->a).map(logical);
  bool none;
  QBrush brush = BrushOf(dc, static_cast<BrushObj*>(dc->a.brush), &none);
  auto* pen = static_cast<PenObj*>(dc->a.pen);
  pt.p->setPen(pen && pen->Kind() != PS_NULL ? QtPen(dc, pen) : QPen(Qt::NoPen));
  pt.p->setBrush(none ? QBrush() : brush);
  pt.p->drawPath(path);
  const int w = pen ? std::max(1, pen->width) : 1;
  pt.Dirty(path.boundingRect().toAlignedRect().adjusted(-w, -w, w, w));
}

}  // namespace

// The position is stored in logical units, so it is mapped again with whatever mapping is in force
// when a line is drawn.
BOOL MoveToEx(HDC hdc, int x, int y, Point* old) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return FALSE;
  if (old) *old = dc->a.pos;
  dc->a.pos = Point{x, y};
  return TRUE;
}

BOOL GetCurrentPositionEx(HDC hdc, Point* out) {
  DcState* dc = LiveDc(hdc);
  if (!dc || !out) return FALSE;
  *out = dc->a.pos;
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return FALSE;
  const Point from = dc->a.pos;
  // The position moves even when nothing can be drawn, so a run of LineTo calls stays connected
  // across clipped parts.
  dc->a.pos = Point{x, y};
  Paint pt(dc);
  if (!pt.ok()) return TRUE;
  // StrokeDev omits the end pixel of thin solid lines, and the next LineTo begins there. Joined
  // segments thus touch a shared pixel once, which matters with XOR.
  StrokeDev(pt, {DevPoint(dc->a, from.x, from.y), DevPoint(dc->a, x, y)});
  return TRUE;
}

// Neither reads nor moves the current position.
BOOL Polyline(HDC hdc, const Point* points, int count) {
  DcState* dc = LiveDc(hdc);
  if (!dc || !points || count < 2) return FALSE;
  Paint pt(dc);
  if (!pt.ok()) return TRUE;
  std::vector<QPoint> pts;
  for (int i = 0; i < count; ++i) pts.push_back(DevPoint(dc->a, points[i].x, points[i].y));
  StrokeDev(pt, pts);
  return TRUE;
}

BOOL Polygon(HDC hdc, const Point* points, int count) {
  DcState* dc = LiveDc(hdc);
  if (!dc || !points || count < 2) return FALSE;
  Paint pt(dc);
  if (!pt.ok()) return TRUE;
  QPolygon poly;
  for (int i = 0; i < count; ++i) poly << DevPoint(dc->a, points[i].x, points[i].y);
  bool none;
  QBrush brush = BrushOf(dc, static_cast<BrushObj*>(dc->a.brush), &none);
  if (!none) {
    // The interior is filled without a pen, because StrokeDev draws the outline afterwards with
    // its own pixel rules. That order is required, since StrokeDev may close the painter.
    pt.p->setPen(Qt::NoPen);
    pt.p->setBrush(brush);
    pt.p->drawPolygon(poly, dc->a.polyFill == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    pt.Dirty(poly.boundingRect());
  }
  std::vector<QPoint> outline(poly.begin(), poly.end());
  // Repeating the first point closes the figure.
  outline.push_back(poly.front());
  auto* pen = static_cast<PenObj*>(dc->a.pen);
  if (pen && IsCosmeticSolid(pen)) outline.push_back(outline[1]);  // closes the last pixel
  StrokeDev(pt, outline);
  return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return FALSE;
  Paint pt(dc);
  if (!pt.ok()) return TRUE;
  if (HasWorldTransform(dc->a)) {
    QPainterPath path;
    // The size is reduced by one because GDI's right and bottom edges are exclusive, while a
    // one-pixel stroke runs along the path itself.
    path.addRect(QRectF(std::min(left, right), std::min(top, bottom), std::abs(right - left) - 1,
                        std::abs(bottom - top) - 1));
    StrokeWorldPath(pt, path);
    return TRUE;
  }
  const QRect r = DevRect(dc->a, left, top, right, bottom);
  auto* pen = static_cast<PenObj*>(dc->a.pen);
  auto* brush = static_cast<BrushObj*>(dc->a.brush);
  if (!pen || pen->Kind() == PS_NULL) {
    FillDev(pt, QRect(r.left(), r.top(), r.width() - 1, r.height() - 1),
            brush);  // GDI leaves out the last row and column
    return TRUE;
  }
  // Limits the border to half the shorter side, so opposite edges do not overlap: a pen of 5 on a
  // 10 by 6 rectangle is drawn 3 wide.
  const int w = std::min(pen->width, std::max(1, std::min(r.width(), r.height()) / 2));
  FillDev(pt, r.adjusted(w, w, -w, -w), brush);
  if (pen->Kind() == PS_SOLID || pen->Kind() == PS_INSIDEFRAME) {
    const QColor c = ToQColor(PenColor(dc, pen, dc->a.rop2));
    pt.p->fillRect(QRect(r.left(), r.top(), r.width(), w), c);
    pt.p->fillRect(QRect(r.left(), r.bottom() + 1 - w, r.width(), w), c);
    // The side strips leave out the rows painted by the top and bottom strips, so corners are
    // painted once and XOR does not cancel there.
    pt.p->fillRect(QRect(r.left(), r.top() + w, w, r.height() - 2 * w), c);
    pt.p->fillRect(QRect(r.right() + 1 - w, r.top() + w, w, r.height() - 2 * w), c);
    pt.Dirty(r);
  } else {
    pt.p->setPen(QtPen(dc, pen));
    pt.p->setBrush(Qt::NoBrush);
    // Qt's one-pixel outline extends a pixel beyond the rectangle's size, hence the reduction by
    // one.
    pt.p->drawRect(r.adjusted(0, 0, -1, -1));
    pt.Dirty(r);
  }
  return TRUE;
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return FALSE;
  Paint pt(dc);
  if (!pt.ok()) return TRUE;
  const QRect r = DevRect(dc->a, left, top, right, bottom).adjusted(0, 0, -1, -1);
  bool none;
  QBrush brush = BrushOf(dc, static_cast<BrushObj*>(dc->a.brush), &none);
  auto* pen = static_cast<PenObj*>(dc->a.pen);
  pt.p->setPen(pen && pen->Kind() != PS_NULL ? QtPen(dc, pen) : QPen(Qt::NoPen));
  pt.p->setBrush(none ? QBrush() : brush);
  // The arguments are the full width and height of the corner ellipse, while Qt takes radii, hence
  // the halves.
  pt.p->drawRoundedRect(r, width / 2.0, height / 2.0);
  pt.Dirty(r.adjusted(-1, -1, 1, 1));
  return TRUE;
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return FALSE;
  Paint pt(dc);
  if (!pt.ok()) return TRUE;
  if (HasWorldTransform(dc->a)) {
    QPainterPath path;
    path.addEllipse(QRectF(std::min(left, right), std::min(top, bottom),
                           std::abs(right - left) - 1, std::abs(bottom - top) - 1));
    StrokeWorldPath(pt, path);
    return TRUE;
  }
  // As with Rectangle, the exclusive right and bottom edges are taken off, so the outline stays
  // inside the given bounds.
  const QRect r = DevRect(dc->a, left, top, right, bottom).adjusted(0, 0, -1, -1);
  bool none;
  QBrush brush = BrushOf(dc, static_cast<BrushObj*>(dc->a.brush), &none);
  auto* pen = static_cast<PenObj*>(dc->a.pen);
  pt.p->setPen(pen && pen->Kind() != PS_NULL ? QtPen(dc, pen) : QPen(Qt::NoPen));
  pt.p->setBrush(none ? QBrush() : brush);
  pt.p->drawEllipse(r);
  pt.Dirty(r.adjusted(-1, -1, 1, 1));
  return TRUE;
}

int FillRect(HDC hdc, const Rect* rect, HBRUSH brush) {
  DcState* dc = LiveDc(hdc);
  if (!dc || !rect) return 0;
  BrushObj* b = nullptr;
  const auto value = reinterpret_cast<std::uintptr_t>(brush);
  // Small values are not handles but a system colour index plus one, so 6 stands for index 5. The
  // offset keeps index 0 distinct from a null brush.
  if (value > 0 && value <= static_cast<std::uintptr_t>(COLOR_MENUBAR) + 1)
    b = As<BrushObj>(GetSysColorBrush(static_cast<int>(value) - 1), OBJ_BRUSH);
  else
    b = As<BrushObj>(brush, OBJ_BRUSH);
  if (!b) return 0;
  Paint pt(dc);
  if (!pt.ok()) return 1;
  // Overrides the raster operation that Paint set, so this fill ignores SetROP2.
  pt.p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  FillDev(pt, DevRect(dc->a, rect->left, rect->top, rect->right, rect->bottom), b);
  return 1;
}

int FrameRect(HDC hdc, const Rect* rect, HBRUSH brush) {
  DcState* dc = LiveDc(hdc);
  auto* b = As<BrushObj>(brush, OBJ_BRUSH);
  if (!dc || !rect || !b) return 0;
  Paint pt(dc);
  if (!pt.ok()) return 1;
  pt.p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  const QRect r = DevRect(dc->a, rect->left, rect->top, rect->right, rect->bottom);
  if (r.isEmpty()) return 1;
  // Four one-pixel strips inside the rectangle. Corners are covered twice, which does not show
  // because the raster operation has been replaced by plain painting.
  FillDev(pt, QRect(r.left(), r.top(), r.width(), 1), b);
  FillDev(pt, QRect(r.left(), r.bottom(), r.width(), 1), b);
  FillDev(pt, QRect(r.left(), r.top(), 1, r.height()), b);
  FillDev(pt, QRect(r.right(), r.top(), 1, r.height()), b);
  return 1;
}

// DSTINVERT flips the pixels already there, so a second call on the same rectangle restores them.
BOOL InvertRect(HDC hdc, const Rect* rect) {
  DcState* dc = LiveDc(hdc);
  if (!dc || !rect) return FALSE;
  return PatBlt(hdc, rect->left, rect->top, rect->Width(), rect->Height(), DSTINVERT);
}

BOOL DrawFocusRect(HDC hdc, const Rect* rect) {
  DcState* dc = LiveDc(hdc);
  if (!dc || !rect) return FALSE;
  Paint pt(dc);
  if (!pt.ok()) return TRUE;
  const QRect r = DevRect(dc->a, rect->left, rect->top, rect->right, rect->bottom);
  // The dots are written straight into the pixel rows, so the painter is closed first.
  pt.p->end();
  pt.p.reset();
  auto flip = [&](int x, int y) {
    const int ix = x + dc->origin.x, iy = y + dc->origin.y;
    if (!pt.clip.contains(QPoint(ix, iy)) || pt.t.image->depth() != 32) return;
    std::uint32_t* row = pt.t.Row32(iy);
    // XOR leaves the alpha byte alone and undoes itself, so drawing the same focus rectangle twice
    // removes it.
    row[ix] ^= 0x00FFFFFF;
  };
  // Dotted (every other pixel) XOR outline.
  for (int x = r.left(); x <= r.right(); ++x) {
    if (((x - r.left()) & 1) == 0) {
      flip(x, r.top());
      // With a height of 1 the top and bottom rows coincide, and flipping both would cancel out.
      // The width test below does the same for the columns.
      if (r.height() > 1) flip(x, r.bottom());
    }
  }
  // Starts below the top row and stops above the bottom one, so corner pixels are not flipped a
  // second time.
  for (int y = r.top() + 1; y < r.bottom(); ++y) {
    if (((y - r.top()) & 1) == 0) {
      flip(r.left(), y);
      if (r.width() > 1) flip(r.right(), y);
    }
  }
  pt.Dirty(r);
  return TRUE;
}

BOOL FillRgn(HDC hdc, HRGN region, HBRUSH brush) {
  DcState* dc = LiveDc(hdc);
  Rgn* r = detail::RegionOf(region);
  auto* b = As<BrushObj>(brush, OBJ_BRUSH);
  if (!dc || !r || !b) return FALSE;
  Paint pt(dc);
  if (!pt.ok()) return TRUE;
  pt.p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Regions are in device coordinates already.
  for (const Rect& rc : r->Rects()) FillDev(pt, ToQ(rc), b);
  return TRUE;
}

BOOL PaintRgn(HDC hdc, HRGN region) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return FALSE;
  return FillRgn(hdc, region, dc->a.brush);
}

// Shrinks the region by intersecting copies shifted by the frame size, then fills what the
// shrinking removed. For a 10 by 10 square with width 2 and height 1 the remaining core spans 2 to
// 8 across and 1 to 9 down, and the rest is the frame.
BOOL FrameRgn(HDC hdc, HRGN region, HBRUSH brush, int width, int height) {
  Rgn* r = detail::RegionOf(region);
  if (!r) return FALSE;
  Rgn inner = *r;
  Rgn shrunk = *r;
  // The step is at least 1, so a width or height of 0 makes one pass instead of looping forever.
  for (int dx = -width; dx <= width; dx += std::max(1, width)) {
    for (int dy = -height; dy <= height; dy += std::max(1, height)) {
      Rgn moved = *r;
      moved.Offset(dx, dy);
      shrunk.Intersect(moved);
    }
  }
  inner.Subtract(shrunk);
  HRGN frame = detail::MakeRegionObject(inner);
  const BOOL ok = FillRgn(hdc, frame, brush);
  // The frame is a temporary region object owned by this function, and FillRgn does not take it
  // over.
  DeleteObject(frame);
  return ok;
}

// Writes one pixel without regard to the raster operation. A point outside the clip returns
// CLR_INVALID, which SetPixelV turns into FALSE.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return CLR_INVALID;
  Target t = OpenTarget(dc);
  if (!t.image) return CLR_INVALID;
  const QRegion clip = DeviceClip(dc, t);
  const int ix = ToDevX(dc->a, x) + dc->origin.x, iy = ToDevY(dc->a, y) + dc->origin.y;
  if (!clip.contains(QPoint(ix, iy))) return CLR_INVALID;
  if (t.image->depth() == 32) {
    std::uint32_t* row = t.Row32(iy);
    row[ix] = ToArgb(color);
  } else {
    t.image->setPixel(ix, t.flipped ? t.height - 1 - iy : iy,
                      t.image->depth() <= 8 ? 0 : ToArgb(color));
  }
  MarkDirty(dc, QRect(ix, iy, 1, 1));
  return color & 0xFFFFFF;
}

BOOL SetPixelV(HDC hdc, int x, int y, COLORREF color) {
  return SetPixel(hdc, x, y, color) != CLR_INVALID;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return CLR_INVALID;
  Target t = OpenTarget(dc);
  if (!t.image) return CLR_INVALID;
  const int ix = ToDevX(dc->a, x) + dc->origin.x, iy = ToDevY(dc->a, y) + dc->origin.y;
  if (ix < 0 || iy < 0 || ix >= t.width || iy >= t.height) return CLR_INVALID;
  // Surface DCs also refuse points outside their clip. For memory DCs the bounds check above is
  // enough, so pixels hidden by a clip region can still be read.
  if (dc->kind == DcState::Kind::kSurface && !DeviceClip(dc, t).contains(QPoint(ix, iy)))
    return CLR_INVALID;
  std::uint32_t v;
  if (t.image->depth() == 32)
    v = t.Row32(iy)[ix];
  else
    v = t.image->pixel(ix, t.flipped ? t.height - 1 - iy : iy);
  // Image pixels hold red in the high byte and COLORREF holds it in the low one: 0x112233 is
  // returned as 0x332211.
  return RGB(static_cast<BYTE>((v >> 16) & 0xFF), static_cast<BYTE>((v >> 8) & 0xFF),
             static_cast<BYTE>(v & 0xFF));
}

BOOL DrawEdge(HDC hdc, Rect* rect, UINT edge, UINT flags) {
  if (!LiveDc(hdc) || !rect) return FALSE;
  Rect r = *rect;
  auto line = [&](const Rect& rc, int color) { FillRect(hdc, &rc, GetSysColorBrush(color)); };
  // Draws the requested sides one pixel thick, then moves r inwards on those sides, so the next
  // ring or the middle fill fits inside. Right and bottom come last and so own the corners they
  // share with left and top.
  auto ring = [&](int tl, int br) {
    if (flags & BF_LEFT) line(Rect{r.left, r.top, r.left + 1, r.bottom}, tl);
    if (flags & BF_TOP) line(Rect{r.left, r.top, r.right, r.top + 1}, tl);
    if (flags & BF_RIGHT) line(Rect{r.right - 1, r.top, r.right, r.bottom}, br);
    if (flags & BF_BOTTOM) line(Rect{r.left, r.bottom - 1, r.right, r.bottom}, br);
    if (flags & BF_LEFT) r.left++;
    if (flags & BF_TOP) r.top++;
    if (flags & BF_RIGHT) r.right--;
    if (flags & BF_BOTTOM) r.bottom--;
  };
  const bool mono = (flags & BF_MONO) != 0, flat = (flags & BF_FLAT) != 0;
  // The outer ring has to come before the inner one because ring shrinks r. With both rings and
  // four sides, a 20 by 20 rectangle ends as 2 to 18 on each axis.
  if (edge & BDR_OUTER) {
    if (mono || flat)
      ring(mono ? COLOR_WINDOWFRAME : COLOR_BTNSHADOW, mono ? COLOR_WINDOWFRAME : COLOR_BTNSHADOW);
    else if (edge & BDR_RAISEDOUTER)
      ring(COLOR_3DLIGHT, COLOR_3DDKSHADOW);
    else
      ring(COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
  }
  if (edge & BDR_INNER) {
    if (mono || flat)
      ring(flat ? COLOR_BTNFACE : COLOR_WINDOW, flat ? COLOR_BTNFACE : COLOR_WINDOW);
    else if (edge & BDR_RAISEDINNER)
      ring(COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
    else
      ring(COLOR_3DDKSHADOW, COLOR_3DLIGHT);
  }
  if (flags & BF_MIDDLE) line(r, flat ? COLOR_WINDOW : COLOR_BTNFACE);
  // Hands back the area inside the rings; without BF_ADJUST the caller's rectangle is unchanged.
  if (flags & BF_ADJUST) *rect = r;
  return TRUE;
}

// Text

namespace {

FontObj* FontOf(DcState* dc) {
  auto* f = static_cast<FontObj*>(dc->a.font);
  return f ? f : DefaultFont();
}

// A negative count means the text ends at its terminator; otherwise it need not be terminated.
QString ToQString(const wchar_t* text, int count) {
  if (!text) return QString();
  if (count < 0) count = static_cast<int>(std::wcslen(text));
  return QString::fromWCharArray(text, count);
}

}  // namespace

BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* tm) {
  DcState* dc = LiveDc(hdc);
  if (!dc || !tm) return FALSE;
  FontObj* f = FontOf(dc);
  QFontMetrics fm(f->font);
  *tm = TEXTMETRIC{};
  tm->tmAscent = fm.ascent();
  tm->tmDescent = fm.descent();
  tm->tmHeight = fm.ascent() + fm.descent();
  // The part of the line height beyond the em size, held at 0 for fonts whose ascent and descent
  // add up to less.
  tm->tmInternalLeading = std::max(0, tm->tmHeight - f->emPixels);
  tm->tmExternalLeading = std::max(0, fm.leading());
  tm->tmAveCharWidth = fm.averageCharWidth();
  tm->tmMaxCharWidth = fm.maxWidth();
  tm->tmWeight = f->lf.lfWeight ? f->lf.lfWeight : FW_NORMAL;
  tm->tmItalic = f->lf.lfItalic;
  tm->tmUnderlined = f->lf.lfUnderline;
  tm->tmStruckOut = f->lf.lfStrikeOut;
  tm->tmCharSet = f->lf.lfCharSet;
  tm->tmPitchAndFamily = static_cast<BYTE>((f->lf.lfPitchAndFamily & 0xF0) | 0x06);
  return TRUE;
}

int GetTextFace(HDC hdc, int count, wchar_t* name) {
  DcState* dc = LiveDc(hdc);
  if (!dc) return 0;
  FontObj* f = FontOf(dc);
  std::wstring face(f->lf.lfFaceName);
  // A null buffer asks for the size needed, terminator included, whereas the copying path returns
  // the length without it.
  if (!name) return static_cast<int>(face.size()) + 1;
  if (count <= 0) return 0;
  // Leaves room for the terminator: a count of 4 with "Arial" stores "Ari" and returns 3.
  const int n = std::min<int>(count - 1, static_cast<int>(face.size()));
  std::copy(face.begin(), face.begin() + n, name);
  name[n] = 0;
  return n;
}

// Measures the text as one line with the selected font; the height does not depend on the
// characters, so an empty text still has one.
BOOL GetTextExtentPoint32(HDC hdc, const wchar_t* text, int count, Size* size) {
  DcState* dc = LiveDc(hdc);
  if (!dc || !size || count < 0 || (!text && count)) return FALSE;
  QFontMetrics fm(FontOf(dc)->font);
  size->cx = fm.horizontalAdvance(ToQString(text, count));
  size->cy = fm.ascent() + fm.descent();
  return TRUE;
}

namespace {

// Draws one run at a logical reference point, following the text alignment.
void DrawRun(DcState* dc, Paint& pt, int x, int y, const QString& s, const QRect* clipDev,
             bool opaqueRect) {
  FontObj* f = FontOf(dc);
  QFontMetrics fm(f->font);
  const int width = fm.horizontalAdvance(s);
  const int height = fm.ascent() + fm.descent();
  int dx = ToDevX(dc->a, x), dy = ToDevY(dc->a, y);
  // TA_CENTER includes the TA_RIGHT bit, so both bits are masked out and compared as one value.
  const UINT h = dc->a.align & (TA_CENTER | TA_RIGHT);
  if (h == TA_CENTER)
    dx -= width / 2;
  else if (h == TA_RIGHT)
    dx -= width;
  int top = dy;
  // TA_BASELINE includes the TA_BOTTOM bit, so it is tested first and against its full mask.
  if ((dc->a.align & TA_BASELINE) == TA_BASELINE)
    top = dy - fm.ascent();
  else if (dc->a.align & TA_BOTTOM)
    top = dy - height;
  const QRect box(dx, top, width, height);
  // The clip, transforms and composition mode set below are undone at the end, because ExtTextOut
  // may draw many runs with one painter.
  pt.p->save();
  if (clipDev) pt.p->setClipRect(*clipDev, Qt::IntersectClip);
  // The escapement is in tenths of a degree counter-clockwise, while Qt turns clockwise, hence the
  // negated angle below: 900 becomes a rotation by -90.
  const double angle = f->lf.lfEscapement / 10.0;
  if (HasWorldTransform(dc->a)) {
    // The run is laid out at its reference point's device position and turned and scaled
    // there by the world transform's linear part.
    const QPoint anchor = DevPoint(dc->a, x, y);
    const int ax = ToDevX(dc->a, x), ay = ToDevY(dc->a, y);
    const XFORM& m = dc->a.world;
    QTransform around;
    around.translate(anchor.x(), anchor.y());
    around = QTransform(m.eM11, m.eM12, m.eM21, m.eM22, 0, 0) * around;
    around = QTransform::fromTranslate(-ax, -ay) * around;
    pt.p->setTransform(around, true);
  }
  if (angle != 0) {
    pt.p->translate(ToDevX(dc->a, x), ToDevY(dc->a, y));
    pt.p->rotate(-angle);
    pt.p->translate(-ToDevX(dc->a, x), -ToDevY(dc->a, y));
  }
  // The background box is skipped when ExtTextOut has already filled its opaque rectangle;
  // painting it again for each character could cover a neighbouring glyph.
  if (dc->a.bkMode == OPAQUE && !opaqueRect) pt.p->fillRect(box, ToQColor(dc->a.bk));
  pt.p->setFont(f->font);
  pt.p->setPen(ToQColor(dc->a.text));
  pt.p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Qt positions text by its baseline, so the ascent is added to the top of the box.
  pt.p->drawText(QPoint(dx, top + fm.ascent()), s);
  pt.p->restore();
  if (HasWorldTransform(dc->a)) {
    const QPoint anchor = DevPoint(dc->a, x, y);
    // A generous square around the anchor, instead of the exact turned box: width 100, height 20
    // and scale 1 reach 120 * 2 = 240 pixels each way.
    const int reach = static_cast<int>(std::ceil((width + height) * std::max(1.0, WorldScale(dc->a) * 2)));
    pt.Dirty(QRect(anchor.x() - reach, anchor.y() - reach, 2 * reach, 2 * reach));
  } else {
    pt.Dirty(angle != 0
                 ? box.adjusted(-width - height, -width - height, width + height, width + height)
                 : box);
  }
  // Moves the current x to the far end of the run, or to its left edge for right-aligned text, so
  // the next run continues from there. The y position stays.
  if (dc->a.align & TA_UPDATECP) dc->a.pos.x = ToLogX(dc->a, h == TA_RIGHT ? dx : dx + width);
}

}  // namespace

BOOL TextOut(HDC hdc, int x, int y, const wchar_t* text, int count) {
  DcState* dc = LiveDc(hdc);
  if (!dc || count < 0 || (!text && count)) return FALSE;
  if (count == 0) return TRUE;
  detail::EnsureGui();
  Paint pt(dc);
  if (!pt.ok()) return TRUE;
  // With TA_UPDATECP the caller's coordinates are ignored in favour of the current position, which
  // DrawRun then advances.
  if (dc->a.align & TA_UPDATECP) x = dc->a.pos.x, y = dc->a.pos.y;
  DrawRun(dc, pt, x, y, ToQString(text, count), nullptr, false);
  return TRUE;
}

BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const Rect* rect, const wchar_t* text,
                UINT count, const int* dx) {
  DcState* dc = LiveDc(hdc);
  if (!dc || (!text && count)) return FALSE;
  detail::EnsureGui();
  Paint pt(dc);
  if (!pt.ok()) return TRUE;
  QRect devRect;
  if (rect) devRect = DevRect(dc->a, rect->left, rect->top, rect->right, rect->bottom);
  if (rect && (options & ETO_OPAQUE)) {
    // Comes before the count test, so a call without text can serve as a plain rectangle fill in
    // the background colour.
    pt.p->fillRect(devRect, ToQColor(dc->a.bk));
    pt.Dirty(devRect);
  }
  if (!count) return TRUE;
  const QRect* clip = rect && (options & ETO_CLIPPED) ? &devRect : nullptr;
  const bool opaque = rect && (options & ETO_OPAQUE);
  if (!dx) {
    DrawRun(dc, pt, x, y, ToQString(text, static_cast<int>(count)), clip, opaque);
  } else {
    // Each character is drawn as its own run, with dx giving the step in logical units: from x =
    // 10 with steps 8 and 7, the first two start at 10 and 18. The dx array needs count entries.
    int cx = x;
    for (UINT i = 0; i < count; ++i) {
      DrawRun(dc, pt, cx, y, ToQString(text + i, 1), clip, opaque);
      cx += dx[i];
    }
  }
  return TRUE;
}

// DrawText

namespace {

struct Line {
  QString text;
  int underline = -1;  // index of the mnemonic character
};

// Removes mnemonic markers and reports the first marked character's index in the result, or -1.
// "&File" becomes "File" with index 0, while "A&&B" becomes "A&B" with no mnemonic. A single
// marker at the end is dropped.
QString StripPrefix(const QString& s, UINT format, int* underline) {
  *underline = -1;
  if (format & DT_NOPREFIX) return s;
  QString out;
  for (int i = 0; i < s.size(); ++i) {
    if (s[i] == '&' && i + 1 < s.size()) {
      if (s[i + 1] == '&') {
        out += '&';
        ++i;
        continue;
      }
      if (*underline < 0) *underline = static_cast<int>(out.size());
      continue;
    }
    if (s[i] == '&') continue;
    out += s[i];
  }
  return out;
}

// Replaces each tab with enough spaces to reach the next stop. Stops are 8 average characters
// apart, or the number in bits 8 to 15 of format when DT_TABSTOP is set.
QString ExpandTabs(const QString& s, const QFontMetrics& fm, UINT format) {
  if (!(format & DT_EXPANDTABS) || !s.contains('\t')) return s;
  const int tabChars = (format & DT_TABSTOP) ? static_cast<int>((format >> 8) & 0xFF) : 8;
  const int tab = std::max(1, tabChars * fm.averageCharWidth());
  const int space = std::max(1, fm.horizontalAdvance(' '));
  QString out;
  for (QChar c : s) {
    if (c == '\t') {
      const int w = fm.horizontalAdvance(out);
      const int next = (w / tab + 1) * tab;
      // Rounds up so the stop is reached: from 30 to a stop at 48 with spaces 4 wide takes 21 / 4
      // = 5 spaces.
      out += QString((next - w + space - 1) / space, ' ');
    } else {
      out += c;
    }
  }
  return out;
}

// Returns fitting text unchanged and otherwise shortens it until it fits with the dots. If nothing
// fits beside them, the dots are returned even when they are wider than the space.
QString Ellipsize(const QString& s, const QFontMetrics& fm, int width, UINT format) {
  if (fm.horizontalAdvance(s) <= width) return s;
  const QString dots = "...";
  if (format & DT_PATH_ELLIPSIS) {
    // Path shortening keeps the part from the last separator and trims the directory before it.
    // The tail is never cut, and text without a separator past the first character falls through
    // to the cases below.
    const qsizetype slash = std::max(s.lastIndexOf('\\'), s.lastIndexOf('/'));
    if (slash > 0) {
      const QString tail = s.mid(slash);
      QString head = s.left(slash);
      while (!head.isEmpty() && fm.horizontalAdvance(head + dots + tail) > width) head.chop(1);
      if (!head.isEmpty()) return head + dots + tail;
      return dots + tail;
    }
  }
  QString head = s;
  if (format & DT_WORD_ELLIPSIS) {
    while (!head.isEmpty() && fm.horizontalAdvance(head + dots) > width) {
      // Cuts back to whole words, as from "open the file" to "open the..." and then "open...".
      // Once no usable space is left it goes on by single characters, so the loop always makes
      // progress.
      const qsizetype sp = head.lastIndexOf(' ');
      if (sp <= 0) {
        head.chop(1);
        continue;
      }
      head = head.left(sp);
    }
    return head + dots;
  }
  while (!head.isEmpty() && fm.horizontalAdvance(head + dots) > width) head.chop(1);
  return head + dots;
}

// Splits text into display lines with prefixes and tabs already resolved. Blank paragraphs still
// produce an empty line, so they keep their height.
std::vector<Line> Layout(const QString& text, const QFontMetrics& fm, UINT format, int width) {
  std::vector<Line> lines;
  QStringList paras;
  if (format & DT_SINGLELINE) {
    paras << text;
  } else {
    QString t = text;
    // Pairs are replaced first; otherwise the lone-return rule below would turn each pair into two
    // line breaks.
    t.replace("\r\n", "\n");
    t.replace('\r', '\n');
    paras = t.split('\n');
  }
  for (const QString& para : paras) {
    int ul;
    const QString plain = ExpandTabs(StripPrefix(para, format, &ul), fm, format);
    if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE) ||
        fm.horizontalAdvance(plain) <= width) {
      lines.push_back(Line{plain, ul});
      continue;
    }
    // Break at spaces; a word wider than the line stays whole unless DT_EDITCONTROL.
    int pos = 0;
    const int n = static_cast<int>(plain.size());
    while (pos < n) {
      int end = pos, lastBreak = -1;
      while (end < n) {
        // The space is recorded before the width test, so a line whose words just fit can break at
        // the space that overflows. With room for five equal characters, "one two" overflows at
        // "w", breaks at index 3 and gives "one" and "two".
        if (plain[end] == ' ') lastBreak = end;
        if (fm.horizontalAdvance(plain.mid(pos, end - pos + 1)) > width) break;
        ++end;
      }
      if (end >= n) {
        lines.push_back(Line{plain.mid(pos), ul >= pos ? ul - pos : -1});
        break;
      }
      int cut;
      if (lastBreak > pos) {
        cut = lastBreak;
      } else if (format & DT_EDITCONTROL) {
        // Takes at least one character, so a width smaller than a single glyph cannot loop
        // forever.
        cut = std::max(end, pos + 1);
      } else {
        cut = static_cast<int>(plain.indexOf(' ', end));
        if (cut < 0) cut = n;
      }
      // The mnemonic index refers to the whole paragraph, so it is made relative to the line that
      // contains it and is -1 for the others.
      lines.push_back(Line{plain.mid(pos, cut - pos), ul >= pos && ul < cut ? ul - pos : -1});
      pos = cut;
      while (pos < n && plain[pos] == ' ') ++pos;
    }
  }
  return lines;
}

}  // namespace

// Lays the text out, then either measures it or draws it line by line inside the rectangle. The
// result is a height, and 0 for empty text or bad arguments. A negative count reads up to the
// terminator.
int DrawText(HDC hdc, const wchar_t* text, int count, Rect* rect, UINT format) {
  DcState* dc = LiveDc(hdc);
  if (!dc || !rect || (!text && count)) return 0;
  detail::EnsureGui();
  const QString s = ToQString(text, count);
  if (s.isEmpty()) {
    if (format & DT_CALCRECT) rect->right = rect->left, rect->bottom = rect->top;
    return 0;
  }
  FontObj* f = FontOf(dc);
  QFontMetrics fm(f->font);
  const int lineHeight =
      fm.ascent() + fm.descent() + ((format & DT_EXTERNALLEADING) ? std::max(0, fm.leading()) : 0);
  const int width = rect->Width();
  std::vector<Line> lines = Layout(s, fm, format, std::max(1, width));
  // Skipped when measuring, so DT_CALCRECT reports the size of the unshortened text.
  if ((format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS)) && !(format & DT_CALCRECT))
    for (Line& l : lines) l.text = Ellipsize(l.text, fm, width, format);
  int maxWidth = 0;
  for (const Line& l : lines) maxWidth = std::max(maxWidth, fm.horizontalAdvance(l.text));
  const int total = lineHeight * static_cast<int>(lines.size());
  // Returns before a Paint is opened: measuring changes the right and bottom of the rectangle and
  // draws nothing.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + maxWidth;
    rect->bottom = rect->top + total;
    return total;
  }
  int y = rect->top;
  // Vertical alignment applies to single-line text only. With top 10, height 40 and a line of 16,
  // centring gives y = 10 + 24 / 2 = 22.
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER)
      y = rect->top + (rect->Height() - lineHeight) / 2;
    else if (format & DT_BOTTOM)
      y = rect->bottom - lineHeight;
  }
  Paint pt(dc);
  if (pt.ok()) {
    const QRect devRect = DevRect(dc->a, rect->left, rect->top, rect->right, rect->bottom);
    pt.p->save();
    QTransform turned;
    if (HasWorldTransform(dc->a)) {
      // Laid out at the rectangle's device position, turned there by the world transform;
      // the clip turns with it.
      const QPoint anchor = DevPoint(dc->a, rect->left, rect->top);
      const int ax = ToDevX(dc->a, rect->left), ay = ToDevY(dc->a, rect->top);
      const XFORM& m = dc->a.world;
      turned = QTransform::fromTranslate(-ax, -ay) *
               QTransform(m.eM11, m.eM12, m.eM21, m.eM22, 0, 0) *
               QTransform::fromTranslate(anchor.x(), anchor.y());
      pt.p->setTransform(turned, true);
    }
    if (!(format & DT_NOCLIP)) pt.p->setClipRect(devRect, Qt::IntersectClip);
    pt.p->setFont(f->font);
    pt.p->setPen(ToQColor(dc->a.text));
    pt.p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    int ly = y;
    for (const Line& l : lines) {
      const int w = fm.horizontalAdvance(l.text);
      int x = rect->left;
      if (format & DT_CENTER)
        x = rect->left + (width - w) / 2;
      else if (format & DT_RIGHT)
        x = rect->right - w;
      const int dx = ToDevX(dc->a, x), dy = ToDevY(dc->a, ly);
      const QRect box(dx, dy, w, lineHeight);
      if (dc->a.bkMode == OPAQUE) pt.p->fillRect(box, ToQColor(dc->a.bk));
      // DT_PREFIXONLY suppresses the text but not the underline that follows, and DT_HIDEPREFIX
      // does the reverse.
      if (!(format & DT_PREFIXONLY)) pt.p->drawText(QPoint(dx, dy + fm.ascent()), l.text);
      if (l.underline >= 0 && !(format & DT_HIDEPREFIX) && l.underline < l.text.size()) {
        const int ux = dx + fm.horizontalAdvance(l.text.left(l.underline));
        const int uw = fm.horizontalAdvance(l.text.mid(l.underline, 1));
        pt.p->fillRect(QRect(ux, dy + fm.ascent() + 1, uw, 1), ToQColor(dc->a.text));
      }
      // turned is the identity without a world transform, so this covers both cases; the extra
      // pixel on each side allows for rounding.
      pt.Dirty(turned.mapRect(box).adjusted(-1, -1, 1, 1));
      ly += lineHeight;
    }
    pt.p->restore();
  }
  // For centred or bottom-aligned lines the height runs from the top of the rectangle to the
  // bottom of the text: in the example above, 12 + 16 = 28.
  if ((format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)))
    return y - rect->top + lineHeight;
  return total;
}

// With DT_MODIFYSTRING and an end or path ellipsis, the caller's string is replaced by its
// shortened form before drawing. Other flag combinations leave it as it was.
int DrawText(HDC hdc, std::wstring& text, Rect* rect, UINT format) {
  if (!(format & DT_MODIFYSTRING) || !(format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS)))
    return DrawText(hdc, text.c_str(), static_cast<int>(text.size()), rect, format);
  DcState* dc = LiveDc(hdc);
  if (dc && rect) {
    detail::EnsureGui();
    QFontMetrics fm(FontOf(dc)->font);
    const QString shown = Ellipsize(ToQString(text.c_str(), static_cast<int>(text.size())), fm,
                                    rect->Width(), format);
    text = shown.toStdWString();
  }
  // The flag is cleared because the change has been made, and the pointer version receives the
  // text that was stored.
  return DrawText(hdc, text.c_str(), static_cast<int>(text.size()), rect,
                  format & ~DT_MODIFYSTRING);
}

}  // namespace plat::ui
