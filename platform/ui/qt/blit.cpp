// Blits: pattern, bit and stretch blits with raster operations, transparent and alpha blits,
// gradient fills, and DIB bits drawn in place.
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ui/qt/gdi_internal.h"

namespace plat::ui {

using namespace win;

namespace {

// Draws by computing destination pixels in software. The drawing calls turn their rectangles into
// device pixels with Logical, then OpenPair opens the images, locks the window surfaces and
// fetches the clip. Blend walks the clipped area, fetches the matching source pixel and passes it
// to a lambda that combines it with the destination through ReadPixel and WritePixel. Source hides
// whether pixels come from a DC or from a caller's DIB, and MapSpan does the scaling. Plain copies
// to 32-bit images have row-based fast paths. GetDIBits goes the other way and reads a bitmap
// straight into the caller's buffer.
std::uint32_t Rop3(std::uint32_t code, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
  std::uint32_t r = 0;
  // Bit i of the code is the result where pattern, source and destination have the bits of i (4, 2
  // and 1). Each set bit adds its combination, for all 32 bit positions at once. 0xCC has bits 2,
  // 3, 6 and 7 set, exactly those with source 1, so it yields s.
  for (int i = 0; i < 8; ++i)
    if ((code >> i) & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r;
}

bool UsesSource(std::uint32_t code) {
  // Compares the results for source 1, shifted down by two, with those for source 0; if they agree
  // the source has no influence. 0xF0 (PATCOPY) gives 0x30 on both sides, so false; 0xCC gives
  // 0x33 against 0, so true.
  return ((code >> 2) & 0x33) != (code & 0x33);
}

bool ValidRop(DWORD rop) {
  // The low word of a ROP3 is its operation code; the table of published codes is checked by
  // its index byte's consistency with the common ones.
  switch (rop & 0x00FFFFFF) {
    // The low 24 bits must match a listed value exactly, so an operation missing from this list is
    // refused. The top byte may carry flags and is ignored.
    case SRCCOPY:
    case SRCPAINT:
    case SRCAND:
    case SRCINVERT:
    case SRCERASE:
    case NOTSRCCOPY:
    case NOTSRCERASE:
    case MERGECOPY:
    case MERGEPAINT:
    case PATCOPY:
    case PATPAINT:
    case PATINVERT:
    case DSTINVERT:
    case BLACKNESS:
    case WHITENESS:
    case 0x00AA0029:  // destination unchanged
    case 0x00B8074A:  // pattern where the source is set, else destination (masking)
    case 0x00E20746:
      return true;
    default:
      return false;
  }
}

// The brush colour at a device pixel.
struct PatternSource {
  // When solid is set, color is the whole answer. Otherwise brush points to the DC's selected
  // brush without owning it, so a PatternSource must not outlive the call that built it.
  bool solid = true;
  std::uint32_t color = 0;
  const BrushObj* brush = nullptr;
  Point org;
  std::uint32_t bk = 0xFFFFFF;
  std::uint32_t At(int x, int y) const {
    if (solid || !brush) return color;
    // The remainder of a negative number is negative in C++, so 8 is added and the remainder taken
    // again: one pixel left of the origin gives (-1 + 8) % 8 = 7, which continues the pattern
    // without a seam.
    const int px = ((x - org.x) % 8 + 8) % 8, py = ((y - org.y) % 8 + 8) % 8;
    if (brush->style == BS_PATTERN && !brush->pattern.isNull()) {
      const int w = brush->pattern.width(), h = brush->pattern.height();
      // Bitmap patterns repeat at their own size instead of 8 pixels. The alpha byte is dropped,
      // as the other brushes carry none either.
      return brush->pattern.pixel(((x - org.x) % w + w) % w, ((y - org.y) % h + h) % h) & 0xFFFFFF;
    }
    bool on = false;
    switch (brush->hatch) {
      case HS_HORIZONTAL:
        on = py == 4;
        break;
      case HS_VERTICAL:
        on = px == 4;
        break;
      case HS_FDIAGONAL:
        on = px == py;
        break;
      case HS_BDIAGONAL:
        on = px == 7 - py;
        break;
      case HS_CROSS:
        on = px == 4 || py == 4;
        break;
      default:
        on = px == py || px == 7 - py;
        break;
    }
    return on ? color : bk;
  }
};

std::uint32_t Rgb(COLORREF c) {
  // A COLORREF stores red in the lowest byte while the images here store blue there: RGB(230, 170,
  // 0) is 0x0000AAE6 and becomes 0x00E6AA00.
  return (static_cast<std::uint32_t>(GetRValue(c)) << 16) |
         (static_cast<std::uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}

PatternSource PatternOf(DcState* dc) {
  PatternSource p;
  auto* b = static_cast<BrushObj*>(dc->a.brush);
  p.org = dc->a.brushOrg;
  p.bk = Rgb(dc->a.bk);
  if (!b || b->style == BS_NULL) {
    p.color = 0;
  } else if (b->dcBrush) {
    p.color = Rgb(dc->a.dcBrush);
  } else if (b->style == BS_SOLID) {
    p.color = Rgb(b->color);
  } else {
    p.solid = false;
    p.brush = b;
    p.color = Rgb(b->color);
  }
  return p;
}

// Source pixels: a DC's image or the caller's DIB bits; row y counts from the top.
struct Source {
  // DC source
  Target* t = nullptr;
  // Added to device coordinates to get image coordinates. W and H shrink by it: in an image 100
  // wide with an offset of 20, x runs from 0 to 79 and reads columns 20 to 99.
  Point off;
  // DIB source
  const std::uint8_t* bits = nullptr;
  int width = 0, height = 0, bpp = 0, stride = 0;
  bool bottomUp = false;
  std::uint32_t lut[256] = {};
  std::uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
  int shifts[3] = {16, 8, 0};
  int bitsOf[3] = {8, 8, 8};
  // A rowCount of -1 means that every row is present. Otherwise bits starts at scan rowFirst and
  // holds rowCount rows.
  int rowFirst = 0, rowCount = -1;  // DIB rows present (bottom-up numbering for SetDIBitsToDevice)

  int W() const { return t ? t->width - off.x : width; }
  int H() const { return t ? t->height - off.y : height; }
  bool Has(int x, int y) const {
    if (x < 0 || y < 0 || x >= W() || y >= H()) return false;
    if (t || rowCount < 0) return true;
    const int fromBottom = bottomUp ? y : height - 1 - y;
    const int dibRow = height - 1 - fromBottom;  // unused when rowCount < 0
    (void)dibRow;
    const int scan = height - 1 - y;  // scan number counted from the bottom
    // Row y from the top is scan height - 1 - y from the bottom. For a height of 100 with rowFirst
    // 20 and rowCount 10, rows 70 to 79 are present.
    return scan >= rowFirst && scan < rowFirst + rowCount;
  }
  // Does no range check; call it for rows that Has accepts, or that were compared with the height
  // when no band is set.
  const std::uint8_t* DibRow(int y) const {
    if (rowCount >= 0) {
      const int scan = height - 1 - y;  // bottom-up scan number
      // The buffer begins with scan rowFirst and not with scan 0, so the band's start is
      // subtracted.
      return bits + static_cast<std::ptrdiff_t>(scan - rowFirst) * stride;
    }
    return bits + static_cast<std::ptrdiff_t>(bottomUp ? height - 1 - y : y) * stride;
  }
  static std::uint32_t Channel(std::uint32_t v, std::uint32_t mask, int shift, int nbits) {
    std::uint32_t c = (v & mask) >> shift;
    // Wider channels lose their low bits. Channels of 5 or 6 bits repeat their top bits below, so
    // full intensity stays full: 31 becomes 248 | 7 = 255, and 63 becomes 252 | 3 = 255.
    if (nbits >= 8) return c >> (nbits - 8);
    return nbits > 0 ? (c << (8 - nbits)) | (c >> (2 * nbits - 8 > 0 ? 2 * nbits - 8 : 0)) : 0;
  }
  // 0xAARRGGBB; alpha is the stored byte for 32-bit pixels, 0xFF otherwise.
  std::uint32_t At(int x, int y) const {
    if (t) {
      const int ix = x + off.x, iy = y + off.y;
      if (t->image->depth() == 32) return t->Row32(iy)[ix];
      // pixel() counts rows as stored, so in a flipped image the top-down row is turned round: row
      // 0 of 10 is stored row 9.
      return t->image->pixel(ix, t->flipped ? t->height - 1 - iy : iy) | 0xFF000000u;
    }
    const std::uint8_t* row = DibRow(y);
    switch (bpp) {
      case 1:
        // The leftmost pixel sits in the highest bit of its byte; with 4 bits per pixel, even
        // columns use the high half.
        return lut[(row[x >> 3] >> (7 - (x & 7))) & 1];
      case 4:
        return lut[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
      case 8:
        return lut[row[x]];
      case 16: {
        // Put together byte by byte, which gives the little-endian value and needs no alignment of
        // the caller's buffer.
        const std::uint32_t v = row[2 * x] | (static_cast<std::uint32_t>(row[2 * x + 1]) << 8);
        return 0xFF000000u | (Channel(v, masks[0], shifts[0], bitsOf[0]) << 16) |
               (Channel(v, masks[1], shifts[1], bitsOf[1]) << 8) |
               Channel(v, masks[2], shifts[2], bitsOf[2]);
      }
      case 24:
        return 0xFF000000u | (static_cast<std::uint32_t>(row[3 * x + 2]) << 16) |
               (static_cast<std::uint32_t>(row[3 * x + 1]) << 8) | row[3 * x];
      default: {
        const std::uint32_t v = static_cast<std::uint32_t>(row[4 * x]) |
                                (static_cast<std::uint32_t>(row[4 * x + 1]) << 8) |
                                (static_cast<std::uint32_t>(row[4 * x + 2]) << 16) |
                                (static_cast<std::uint32_t>(row[4 * x + 3]) << 24);
        // With the usual masks the stored top byte is passed on, and AlphaBlend-style callers can
        // use it. Other layouts come out opaque.
        if (masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF) return v;
        return 0xFF000000u | (Channel(v, masks[0], shifts[0], bitsOf[0]) << 16) |
               (Channel(v, masks[1], shifts[1], bitsOf[1]) << 8) |
               Channel(v, masks[2], shifts[2], bitsOf[2]);
      }
    }
  }
};

void SetMask(Source& s, int i, std::uint32_t mask) {
  s.masks[i] = mask;
  int shift = 0, n = 0;
  // 0x7C00 gives shift 10 and 5 bits. A zero mask skips the search, which would find no set bit,
  // and leaves 0 bits, so Channel returns 0 for it.
  if (mask) {
    while (!((mask >> shift) & 1)) ++shift;
    while ((mask >> (shift + n)) & 1) ++n;
  }
  s.shifts[i] = shift;
  s.bitsOf[i] = n;
}

// Describes the caller's DIB; false for a header that cannot be read.
bool DibSource(const BITMAPINFO* info, const void* bits, UINT usage, DcState* dc, Source* s) {
  // The size of the bits buffer is not known here. The caller must supply as many rows of stride
  // bytes as the header, or the scan count, promises.
  if (!info || !bits || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1) return false;
  if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) return false;
  const int bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  // Checked before abs and the stride calculation. The limit keeps both within int: 1000000 * 32 +
  // 31 is about 32 million.
  if (std::llabs(static_cast<long long>(h.biHeight)) > 1000000 || h.biWidth > 1000000) return false;
  s->bits = static_cast<const std::uint8_t*>(bits);
  s->width = h.biWidth;
  s->height = static_cast<int>(std::abs(h.biHeight));
  // A positive height means that the last row of the picture comes first in memory.
  s->bottomUp = h.biHeight > 0;
  s->bpp = bpp;
  // DIB rows are padded to 4 bytes: 5 pixels of 24 bits need 15 bytes, and (120 + 31) / 32 * 4
  // gives 16.
  s->stride = ((h.biWidth * bpp + 31) / 32) * 4;
  const auto* table = reinterpret_cast<const std::uint8_t*>(info) + h.biSize;
  if (bpp <= 8) {
    const std::size_t n = std::size_t{1} << bpp;
    // Capped at 2 to the power of bpp, at most 256, so a large biClrUsed cannot write past lut.
    // Entries beyond the ones used stay 0.
    const std::size_t used = h.biClrUsed ? std::min<std::size_t>(h.biClrUsed, n) : n;
    const PaletteObj* pal = dc ? static_cast<PaletteObj*>(dc->a.palette) : nullptr;
    for (std::size_t i = 0; i < used; ++i) {
      if (usage == DIB_PAL_COLORS) {
        // With DIB_PAL_COLORS the table holds 16-bit indexes into the DC's palette instead of
        // colours. An index past the palette leaves the entry 0.
        const std::uint16_t idx =
            static_cast<std::uint16_t>(table[2 * i] | (table[2 * i + 1] << 8));
        if (pal && idx < pal->entries.size()) {
          const auto& e = pal->entries[idx];
          s->lut[i] = 0xFF000000u | (static_cast<std::uint32_t>(e.peRed) << 16) |
                      (static_cast<std::uint32_t>(e.peGreen) << 8) | e.peBlue;
        }
      } else {
        const std::uint8_t* q = table + 4 * i;  // blue, green, red, reserved
        s->lut[i] = 0xFF000000u | (static_cast<std::uint32_t>(q[2]) << 16) |
                    (static_cast<std::uint32_t>(q[1]) << 8) | q[0];
      }
    }
  } else if (bpp == 16) {
    if (h.biCompression == BI_BITFIELDS) {
      for (int i = 0; i < 3; ++i)
        SetMask(*s, i,
                static_cast<std::uint32_t>(table[4 * i]) |
                    (static_cast<std::uint32_t>(table[4 * i + 1]) << 8) |
                    (static_cast<std::uint32_t>(table[4 * i + 2]) << 16) |
                    (static_cast<std::uint32_t>(table[4 * i + 3]) << 24));
    } else {
      // Without masks in the header, 16-bit pixels hold 5 bits each of red, green and blue, and
      // the top bit is ignored.
      SetMask(*s, 0, 0x7C00);
      SetMask(*s, 1, 0x03E0);
      SetMask(*s, 2, 0x001F);
    }
  } else if (bpp == 32 && h.biCompression == BI_BITFIELDS) {
    for (int i = 0; i < 3; ++i)
      SetMask(*s, i,
              static_cast<std::uint32_t>(table[4 * i]) |
                  (static_cast<std::uint32_t>(table[4 * i + 1]) << 8) |
                  (static_cast<std::uint32_t>(table[4 * i + 2]) << 16) |
                  (static_cast<std::uint32_t>(table[4 * i + 3]) << 24));
  }
  return true;
}

struct Dest {
  DcState* dc;
  Target t;
  QRegion clip;  // image coordinates
  // Set when the DC draws on a window surface. WritePixel then sets the top byte of 32-bit pixels
  // to 0xFF, so a window stays opaque whatever the source held.
  bool surface;
};

// The colour-table entry of an indexed image nearest to the colour (as GDI maps a colour
// written into a DIB section of 8 bits or fewer).
int NearestIndex(const QImage& image, std::uint32_t v) {
  const int n = image.colorCount();
  int best = 0;
  // -1 marks that nothing has been compared yet. On a tie the lower index wins, and an empty table
  // gives 0.
  long best_distance = -1;
  for (int i = 0; i < n; ++i) {
    const QRgb c = image.color(i);
    const long dr = qRed(c) - static_cast<long>((v >> 16) & 0xFF);
    const long dg = qGreen(c) - static_cast<long>((v >> 8) & 0xFF);
    const long db = qBlue(c) - static_cast<long>(v & 0xFF);
    const long distance = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
      if (distance == 0) break;
    }
  }
  return best;
}

// Takes image coordinates counted from the top and does not check them; callers pass positions
// from the clipped area.
void WritePixel(Dest& d, int ix, int iy, std::uint32_t v) {
  if (d.t.image->depth() == 32) {
    d.t.Row32(iy)[ix] = d.surface ? (v | 0xFF000000u) : v;
  } else {
    const bool indexed = d.t.image->depth() <= 8;
    // For images of 8 bits or fewer setPixel expects a table index, for the other depths a colour.
    d.t.image->setPixel(
        ix, d.t.flipped ? d.t.height - 1 - iy : iy,
        indexed ? static_cast<std::uint32_t>(NearestIndex(*d.t.image, v)) : (v | 0xFF000000u));
  }
}

std::uint32_t ReadPixel(Dest& d, int ix, int iy) {
  if (d.t.image->depth() == 32) return d.t.Row32(iy)[ix];
  return d.t.image->pixel(ix, d.t.flipped ? d.t.height - 1 - iy : iy);
}

// Maps destination pixel i of a span of dw pixels onto a source span of sw pixels starting
// at s0 (negative widths mirror).
std::vector<int> MapSpan(int dw, int s0, int sw) {
  std::vector<int> m(static_cast<std::size_t>(std::abs(dw)));
  const int n = std::abs(dw), sn = std::abs(sw);
  for (int i = 0; i < n; ++i) {
    // Samples at the centre of the destination pixel. Stretching 2 pixels to 4 picks 0, 0, 1, 1;
    // shrinking 4 to 2 picks 1 and 3. Since 2i + 1 is below 2n, k stays below sn, and the 64-bit
    // product cannot overflow.
    int k = static_cast<int>((static_cast<long long>(2 * i + 1) * sn) / (2LL * n));
    // Mirrors when just one of the widths is negative; two negative widths cancel out. With dw =
    // -3 and sw = 3 from 0 the result is 2, 1, 0.
    if ((dw < 0) != (sw < 0)) k = sn - 1 - k;
    // A negative source width covers the sn pixels to the left of s0, from s0 - sn to s0 - 1.
    m[static_cast<std::size_t>(i)] = (sw < 0 ? s0 - sn : s0) + k;
  }
  return m;
}

// Converts a logical rectangle to device pixels with its corner at the top left. The flags report
// whether the mapping or a negative size turned an axis round. False means an empty rectangle, for
// which the drawing callers succeed without drawing.
bool Logical(DcState* dc, int x, int y, int w, int h, QRect* dev, bool* mirrorX, bool* mirrorY) {
  Point p[2] = {{x, y}, {x + w, y + h}};
  LPtoDP(dc, p, 2);
  *mirrorX = p[1].x < p[0].x;
  *mirrorY = p[1].y < p[0].y;
  *dev = QRect(QPoint(std::min(p[0].x, p[1].x), std::min(p[0].y, p[1].y)),
               QSize(std::abs(p[1].x - p[0].x), std::abs(p[1].y - p[0].y)));
  return !dev->isEmpty();
}

// The core: destination rectangle (device coordinates) from a source rectangle, through a
// per-pixel function f(dstValue, srcValue, patternValue, ix, iy) -> optional new value.
template <class F>
void Blend(Dest& d, const QRect& dev, const Source* src, int sx, int sy, int sw, int sh, bool mx,
           bool my, F&& f) {
  // Device coordinates start at the DC's origin, while the clip and the pixels are in image
  // coordinates.
  const QRect img = dev.translated(d.dc->origin.x, d.dc->origin.y);
  const QRegion area = d.clip & QRegion(img);
  if (area.isEmpty()) return;
  std::vector<int> mapX, mapY;
  if (src) {
    // The maps span the unclipped rectangle and are indexed relative to it, so a window that is
    // partly covered shows the same pixels as a visible one instead of a shifted picture.
    mapX = MapSpan(mx ? -dev.width() : dev.width(), sx, sw);
    mapY = MapSpan(my ? -dev.height() : dev.height(), sy, sh);
  }
  // The rectangles of a QRegion do not overlap, so f sees a pixel once. Operations such as
  // SRCINVERT depend on that, because a second pass would undo the first.
  for (const QRect& r : area) {
    for (int iy = r.top(); iy <= r.bottom(); ++iy) {
      const int j = iy - img.top();
      for (int ix = r.left(); ix <= r.right(); ++ix) {
        const int i = ix - img.left();
        std::uint32_t s = 0;
        bool has = true;
        if (src) {
          const int u = mapX[static_cast<std::size_t>(i)], v = mapY[static_cast<std::size_t>(j)];
          // Outside the source has is false and s stays 0. The lambdas of the source-reading
          // callers then leave the destination pixel alone. Without a source has is true
          // everywhere.
          has = src->Has(u, v);
          if (has) s = src->At(u, v);
        }
        f(ix, iy, has, s);
      }
    }
  }
  MarkDirty(d.dc, area.boundingRect());
}

// Opens the destination and, for a DC source, the source, locking both surfaces once each.
struct Pair {
  Dest d;
  Target srcT;
  // The locks live as long as the Pair, so they cover the whole drawing call including MarkDirty.
  std::unique_lock<std::mutex> l1, l2;
};

bool OpenPair(DcState* dst, DcState* src, Pair* out) {
  out->d.dc = dst;
  out->d.t = OpenTarget(dst, false);
  out->d.surface = dst->kind == DcState::Kind::kSurface;
  if (src) out->srcT = OpenTarget(src, false);
  std::mutex* a = dst->kind == DcState::Kind::kSurface && dst->surface ? &dst->surface->m : nullptr;
  std::mutex* b =
      src && src->kind == DcState::Kind::kSurface && src->surface ? &src->surface->m : nullptr;
  // Blitting within one surface gives the same mutex twice. It must be locked once, as locking a
  // std::mutex again on the same thread is undefined.
  if (a == b) b = nullptr;
  if (a && b) {
    // std::lock takes both without deadlock, even when another thread is copying between the same
    // two surfaces in the opposite direction. The unique_locks then adopt them for release.
    std::lock(*a, *b);
    out->l1 = std::unique_lock<std::mutex>(*a, std::adopt_lock);
    out->l2 = std::unique_lock<std::mutex>(*b, std::adopt_lock);
  } else if (a) {
    out->l1 = std::unique_lock<std::mutex>(*a);
  } else if (b) {
    out->l2 = std::unique_lock<std::mutex>(*b);
  }
  if (!out->d.t.image) return false;
  out->d.clip = DeviceClip(dst, out->d.t);
  return true;
}

BOOL DoBlt(HDC hdst, int x, int y, int w, int h, HDC hsrc, int sx, int sy, int sw, int sh,
           DWORD rop) {
  DcState* dst = LiveDc(hdst);
  if (!dst || !ValidRop(rop)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The third byte of a ROP3 is its truth table: SRCCOPY, 0x00CC0020, gives 0xCC.
  const std::uint32_t code = (rop >> 16) & 0xFF;
  const bool needSrc = UsesSource(code);
  // When the operation does not read the source, its handle is not even looked at, so PatBlt can
  // pass null.
  DcState* src = needSrc ? LiveDc(hsrc) : nullptr;
  if (needSrc && !src) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  QRect dev;
  bool mx, my;
  if (!Logical(dst, x, y, w, h, &dev, &mx, &my)) return TRUE;
  Pair pr;
  if (!OpenPair(dst, src, &pr)) return TRUE;
  Source s;
  QRect sdev;
  bool smx = false, smy = false;
  if (src) {
    if (!pr.srcT.image) return TRUE;
    s.t = &pr.srcT;
    s.off = src->origin;
    Logical(src, sx, sy, sw, sh, &sdev, &smx, &smy);
  }
  const PatternSource pat = PatternOf(dst);
  const bool surface = pr.d.surface;
  // Fast path: straight 32-bit copies.
  if (code == 0xCC && src && !mx && !my && !smx && !smy && sdev.width() == dev.width() &&
      sdev.height() == dev.height() && pr.d.t.image->depth() == 32 &&
      pr.srcT.image->depth() == 32) {
    // Reached for an unscaled, unmirrored SRCCOPY between 32-bit images; whole row pieces are
    // copied instead of single pixels.
    const QRect img = dev.translated(dst->origin.x, dst->origin.y);
    const QRegion area = pr.d.clip & QRegion(img);
    const bool same = pr.d.t.image == pr.srcT.image;
    std::vector<std::uint32_t> tmp;
    for (const QRect& r : area) {
      const int u0 = sdev.left() + (r.left() - img.left()) + s.off.x;
      int rows[2] = {r.top(), r.bottom()};
      // Within one image, when the source lies above the destination, the rows of a rectangle are
      // copied from the bottom up. Going down would overwrite source rows before they are read.
      const bool upward = same && (sdev.top() + s.off.y) < img.top();
      for (int k = 0; k < r.height(); ++k) {
        const int iy = upward ? rows[1] - k : rows[0] + k;
        const int v = sdev.top() + (iy - img.top()) + s.off.y;
        if (v < 0 || v >= pr.srcT.height) continue;
        int lo = r.left(), hi = r.right() + 1;
        int u = u0;
        // Columns left of the source image are skipped by moving the start of the destination: u =
        // -3 moves lo three pixels to the right and starts reading at 0.
        if (u < 0) lo -= u, u = 0;
        // Limits the piece to what remains of the source row; the destination beyond it stays as
        // it was.
        hi = std::min(hi, lo + (pr.srcT.width - u));
        if (hi <= lo) continue;
        const std::uint32_t* sp = pr.srcT.Row32(v) + u;
        std::uint32_t* dp = pr.d.t.Row32(iy) + lo;
        const auto n = static_cast<std::size_t>(hi - lo);
        if (same) {
          // Source and destination can overlap within a row, which memcpy does not allow, so the
          // row goes through a buffer.
          tmp.assign(sp, sp + n);
          sp = tmp.data();
        }
        if (surface) {
          // Pixels from a memory bitmap may have a top byte of 0, which has to become 0xFF on a
          // window surface. Between memory images memcpy keeps the byte.
          for (std::size_t q = 0; q < n; ++q) dp[q] = sp[q] | 0xFF000000u;
        } else {
          std::memcpy(dp, sp, n * 4);
        }
      }
    }
    MarkDirty(dst, area.boundingRect());
    return TRUE;
  }
  const bool copySame = src && pr.d.t.image == pr.srcT.image;
  if (copySame) {
    // Overlapping source and destination: read from a copy.
    static thread_local QImage copy;
    // A deep copy. Drawing into the image being read would feed pixels already written back in as
    // source.
    copy = pr.srcT.image->copy();
    Target* ct = new Target;
    ct->image = &copy;
    ct->width = copy.width();
    ct->height = copy.height();
    ct->flipped = false;
    // Turned the right way up to match the flipped = false above. The copy has the size of the
    // original, so the source offset still fits.
    if (pr.srcT.flipped) copy = copy.mirrored(false, true);
    s.t = ct;
    Blend(pr.d, dev, &s, sdev.left(), sdev.top(), smx ? -sdev.width() : sdev.width(),
          smy ? -sdev.height() : sdev.height(), mx, my,
          [&](int ix, int iy, bool has, std::uint32_t sv) {
            if (!has) return;
            const std::uint32_t dv = ReadPixel(pr.d, ix, iy);
            const std::uint32_t out =
                code == 0xCC ? sv
                             : Rop3(code, pat.At(ix - dst->origin.x, iy - dst->origin.y), sv, dv);
            // The raster operation works on all 32 bits, but the top byte is not colour, so the
            // destination's own is put back.
            WritePixel(pr.d, ix, iy, (out & 0x00FFFFFF) | (dv & 0xFF000000u));
          });
    delete ct;
    return TRUE;
  }
  Blend(pr.d, dev, src ? &s : nullptr, sdev.left(), sdev.top(), smx ? -sdev.width() : sdev.width(),
        smy ? -sdev.height() : sdev.height(), mx, my,
        [&](int ix, int iy, bool has, std::uint32_t sv) {
          if (!has) return;
          const std::uint32_t dv = ReadPixel(pr.d, ix, iy);
          std::uint32_t out;
          // A straight copy brings the source's top byte along; the other operations keep the one
          // of the destination.
          if (code == 0xCC)
            out = sv;
          else
            out =
                (Rop3(code, pat.At(ix - dst->origin.x, iy - dst->origin.y), sv, dv) & 0x00FFFFFF) |
                (dv & 0xFF000000u);
          WritePixel(pr.d, ix, iy, out);
        });
  return TRUE;
}

}  // namespace

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  const std::uint32_t code = (rop >> 16) & 0xFF;
  // There is no source here, so an operation such as SRCCOPY is refused before DoBlt would report
  // a bad handle.
  if (UsesSource(code)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return DoBlt(dc, x, y, width, height, nullptr, 0, 0, 0, 0, rop);
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop) {
  // The same logical size is used on both sides. The device sizes can still differ when the two
  // DCs have different mappings, and DoBlt then scales.
  return DoBlt(dst, x, y, width, height, src, sx, sy, width, height, rop);
}

BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, int sw,
                int sh, DWORD rop) {
  DcState* d = LiveDc(dst);
  // The smooth route is taken when either axis shrinks. Enlarging, or another stretch mode, goes
  // to DoBlt, which picks the nearest source pixel.
  if (d && d->a.stretch == HALFTONE &&
      (std::abs(sw) > std::abs(width) || std::abs(sh) > std::abs(height))) {
    // Shrinking with HALFTONE averages: scale the source area smoothly first.
    DcState* s = LiveDc(src);
    if (!s) return FALSE;
    QImage part;
    {
      // st ends with this block, before DoBlt opens dst, which may be drawing on the same surface.
      Target st = OpenTarget(s);
      if (!st.image) return TRUE;
      Point p[2] = {{sx, sy}, {sx + sw, sy + sh}};
      LPtoDP(src, p, 2);
      // In image coordinates, as the origin is added. The rows count from the top, which is why a
      // flipped image is mirrored before the area is cut out.
      QRect r(
          QPoint(std::min(p[0].x, p[1].x) + s->origin.x, std::min(p[0].y, p[1].y) + s->origin.y),
          QSize(std::abs(p[1].x - p[0].x), std::abs(p[1].y - p[0].y)));
      QImage whole = st.flipped ? st.image->mirrored(false, true) : *st.image;
      part = whole.copy(r)
                 .convertToFormat(QImage::Format_RGB32)
                 .scaled(std::abs(width), std::abs(height), Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
    }
    HBITMAP bm = CreateCompatibleBitmap(nullptr, part.width(), part.height());
    auto* b = As<BitmapObj>(bm, OBJ_BITMAP);
    for (int yy = 0; yy < part.height(); ++yy)
      std::memcpy(b->Row(yy), part.constScanLine(yy), static_cast<std::size_t>(part.width()) * 4);
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, bm);
    const BOOL ok = DoBlt(dst, x, y, width, height, mem, width < 0 ? part.width() : 0,
                          height < 0 ? part.height() : 0, width < 0 ? -part.width() : part.width(),
                          height < 0 ? -part.height() : part.height(), rop);
    // The bitmap is taken out of the DC before both are deleted, because a selected bitmap should
    // not be deleted.
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bm);
    return ok;
  }
  return DoBlt(dst, x, y, width, height, src, sx, sy, sw, sh, rop);
}

BOOL TransparentBlt(HDC hdst, int x, int y, int width, int height, HDC hsrc, int sx, int sy, int sw,
                    int sh, UINT transparent) {
  DcState* dst = LiveDc(hdst);
  DcState* src = LiveDc(hsrc);
  if (!dst || !src || width <= 0 || height <= 0 || sw <= 0 || sh <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  QRect dev, sdev;
  bool mx, my, smx, smy;
  if (!Logical(dst, x, y, width, height, &dev, &mx, &my)) return TRUE;
  Logical(src, sx, sy, sw, sh, &sdev, &smx, &smy);
  Pair pr;
  if (!OpenPair(dst, src, &pr) || !pr.srcT.image) return TRUE;
  Source s;
  s.t = &pr.srcT;
  s.off = src->origin;
  const std::uint32_t key = Rgb(transparent);
  Blend(pr.d, dev, &s, sdev.left(), sdev.top(), sdev.width(), sdev.height(), false, false,
        [&](int ix, int iy, bool has, std::uint32_t sv) {
          // The top byte is left out of the comparison, so the key matches whatever alpha is
          // stored. Blend picks whole source pixels when scaling, so the key colour does not mix
          // into its neighbours.
          if (has && (sv & 0xFFFFFF) != key) WritePixel(pr.d, ix, iy, sv);
        });
  return TRUE;
}

BOOL AlphaBlend(HDC hdst, int x, int y, int width, int height, HDC hsrc, int sx, int sy, int sw,
                int sh, BLENDFUNCTION blend) {
  DcState* dst = LiveDc(hdst);
  DcState* src = LiveDc(hsrc);
  if (!dst || !src || width < 0 || height < 0 || sw < 0 || sh < 0 || blend.BlendOp != AC_SRC_OVER) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // One DC cannot be both sides: the loop would read pixels that it has already blended.
  if (src == dst) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  QRect dev, sdev;
  bool mx, my, smx, smy;
  if (!Logical(dst, x, y, width, height, &dev, &mx, &my)) return TRUE;
  Logical(src, sx, sy, sw, sh, &sdev, &smx, &smy);
  Pair pr;
  if (!OpenPair(dst, src, &pr) || !pr.srcT.image) return TRUE;
  Source s;
  s.t = &pr.srcT;
  s.off = src->origin;
  const std::uint32_t ca = blend.SourceConstantAlpha;
  const bool perPixel = (blend.AlphaFormat & AC_SRC_ALPHA) != 0;
  Blend(pr.d, dev, &s, sdev.left(), sdev.top(), sdev.width(), sdev.height(), false, false,
        [&](int ix, int iy, bool has, std::uint32_t sv) {
          if (!has) return;
          const std::uint32_t dv = ReadPixel(pr.d, ix, iy);
          auto ch = [](std::uint32_t v, int shift) { return (v >> shift) & 0xFF; };
          std::uint32_t out = 0;
          if (perPixel) {
            // Premultiplied source scaled by the constant alpha.
            const std::uint32_t sa = ch(sv, 24) * ca / 255;
            for (int sh2 : {0, 8, 16, 24}) {
              const std::uint32_t sc = ch(sv, sh2) * ca / 255;
              const std::uint32_t dc2 = ch(dv, sh2);
              // The limit matters for sources whose colour exceeds their alpha; without it the sum
              // could carry into the next channel.
              out |= std::min<std::uint32_t>(255, sc + dc2 * (255 - sa) / 255) << sh2;
            }
          } else {
            for (int sh2 : {0, 8, 16, 24}) {
              const std::uint32_t sc = ch(sv, sh2), dc2 = ch(dv, sh2);
              // The source's own alpha has no say here. With ca = 128, source 200 over 100 gives
              // (25600 + 12700) / 255 = 150.
              out |= ((sc * ca + dc2 * (255 - ca)) / 255) << sh2;
            }
          }
          WritePixel(pr.d, ix, iy, out);
        });
  return TRUE;
}

BOOL GradientFill(HDC hdc, const TRIVERTEX* v, ULONG count, const void* mesh, ULONG meshCount,
                  ULONG mode) {
  DcState* dc = LiveDc(hdc);
  // GRADIENT_FILL_TRIANGLE is the highest of the three modes, so the comparison refuses unknown
  // ones.
  if (!dc || !v || !mesh || mode > GRADIENT_FILL_TRIANGLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Pair pr;
  if (!OpenPair(dc, nullptr, &pr)) return TRUE;
  auto color = [](const TRIVERTEX& t) {
    // Vertex channels have 16 bits with the intensity in the high byte: 0xFF00 / 256 is 255.
    // 0xFFFF gives slightly more, which the clamp below cuts to 255.
    return std::array<double, 3>{t.Red / 256.0, t.Green / 256.0, t.Blue / 256.0};
  };
  for (ULONG m = 0; m < meshCount; ++m) {
    if (mode == GRADIENT_FILL_TRIANGLE) {
      const auto& tri = static_cast<const GRADIENT_TRIANGLE*>(mesh)[m];
      // Indexes are checked as their element is reached, so elements before a bad one have already
      // been drawn when FALSE is returned.
      if (tri.Vertex1 >= count || tri.Vertex2 >= count || tri.Vertex3 >= count) return FALSE;
      const TRIVERTEX* p[3] = {&v[tri.Vertex1], &v[tri.Vertex2], &v[tri.Vertex3]};
      Point dp[3];
      for (int i = 0; i < 3; ++i) dp[i] = Point{p[i]->x, p[i]->y};
      LPtoDP(hdc, dp, 3);
      const int minx = std::min({dp[0].x, dp[1].x, dp[2].x}),
                maxx = std::max({dp[0].x, dp[1].x, dp[2].x});
      const int miny = std::min({dp[0].y, dp[1].y, dp[2].y}),
                maxy = std::max({dp[0].y, dp[1].y, dp[2].y});
      const double det = static_cast<double>(dp[1].y - dp[2].y) * (dp[0].x - dp[2].x) +
                         static_cast<double>(dp[2].x - dp[1].x) * (dp[0].y - dp[2].y);
      // det is twice the signed area. It is 0 when the corners lie on one line, where there is
      // nothing to fill and the weights would divide by zero.
      if (det == 0) continue;
      const QRect dev(minx, miny, maxx - minx, maxy - miny);
      Blend(pr.d, dev, nullptr, 0, 0, 0, 0, false, false, [&](int ix, int iy, bool, std::uint32_t) {
        // Tests the centre of the pixel. That is why the box above can leave out column maxx and
        // row maxy, whose centres lie outside.
        const double px = ix - dc->origin.x + 0.5, py = iy - dc->origin.y + 0.5;
        // l1, l2 and l3 are the weights of the corners. For (0,0), (4,0), (0,4) det is 16, and
        // pixel (0,0) gets 0.75, 0.125 and 0.125. Dividing by the signed det makes both winding
        // orders work.
        const double l1 =
            ((dp[1].y - dp[2].y) * (px - dp[2].x) + (dp[2].x - dp[1].x) * (py - dp[2].y)) / det;
        const double l2 =
            ((dp[2].y - dp[0].y) * (px - dp[2].x) + (dp[0].x - dp[2].x) * (py - dp[2].y)) / det;
        const double l3 = 1 - l1 - l2;
        // A negative weight means that the centre lies beyond the opposite edge. A centre exactly
        // on an edge is drawn.
        if (l1 < 0 || l2 < 0 || l3 < 0) return;
        const auto c1 = color(*p[0]), c2 = color(*p[1]), c3 = color(*p[2]);
        std::uint32_t out = 0xFF000000u;
        for (int c = 0; c < 3; ++c) {
          const auto val = static_cast<std::uint32_t>(
              std::clamp(l1 * c1[c] + l2 * c2[c] + l3 * c3[c], 0.0, 255.0));
          out |= val << (16 - 8 * c);
        }
        WritePixel(pr.d, ix, iy, out);
      });
    } else {
      const auto& gr = static_cast<const GRADIENT_RECT*>(mesh)[m];
      if (gr.UpperLeft >= count || gr.LowerRight >= count) return FALSE;
      const TRIVERTEX& a = v[gr.UpperLeft];
      const TRIVERTEX& b = v[gr.LowerRight];
      QRect dev;
      bool mx, my;
      if (!Logical(dc, std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x),
                   std::abs(b.y - a.y), &dev, &mx, &my))
        continue;
      const bool horizontal = mode == GRADIENT_FILL_RECT_H;
      // The gradient starts at the left or upper vertex whichever way round the caller named the
      // two.
      const TRIVERTEX& first = horizontal ? (a.x <= b.x ? a : b) : (a.y <= b.y ? a : b);
      const TRIVERTEX& last = &first == &a ? b : a;
      const auto c1 = color(first), c2 = color(last);
      const int span = horizontal ? dev.width() : dev.height();
      const QRect img = dev.translated(dc->origin.x, dc->origin.y);
      Blend(pr.d, dev, nullptr, 0, 0, 0, 0, false, false, [&](int ix, int iy, bool, std::uint32_t) {
        const int k = horizontal ? ix - img.left() : iy - img.top();
        // Dividing by span - 1 gives the first and last pixel the exact end colours: with a span
        // of 5, pixel 2 gets t = 0.5. A single pixel takes the first colour and avoids a division
        // by zero.
        const double t = span > 1 ? static_cast<double>(k) / (span - 1) : 0.0;
        std::uint32_t out = 0xFF000000u;
        for (int c = 0; c < 3; ++c) {
          const auto val =
              static_cast<std::uint32_t>(std::clamp(c1[c] + (c2[c] - c1[c]) * t, 0.0, 255.0));
          out |= val << (16 - 8 * c);
        }
        WritePixel(pr.d, ix, iy, out);
      });
    }
  }
  return TRUE;
}

int StretchDIBits(HDC hdc, int x, int y, int width, int height, int sx, int sy, int sw, int sh,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  DcState* dc = LiveDc(hdc);
  Source s;
  if (!dc || !DibSource(info, bits, usage, dc, &s) || !ValidRop(rop)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<int>(GDI_ERROR);
  }
  // The source origin of a bottom-up DIB is its lower-left corner.
  const int top = s.bottomUp ? s.height - sy - sh : sy;
  QRect dev;
  bool mx, my;
  if (!Logical(dc, x, y, width, height, &dev, &mx, &my)) return std::abs(sh);
  Pair pr;
  if (!OpenPair(dc, nullptr, &pr)) return std::abs(sh);
  const std::uint32_t code = (rop >> 16) & 0xFF;
  // Fast path: 8-bit (or 32-bit) straight copies, the viewer's image path.
  if (code == 0xCC && !mx && !my && sw > 0 && sh > 0 && pr.d.t.image->depth() == 32 &&
      (s.bpp == 8 || s.bpp == 32) && s.masks[0] == 0xFF0000) {
    const QRect img = dev.translated(dc->origin.x, dc->origin.y);
    const QRegion area = pr.d.clip & QRegion(img);
    const std::vector<int> mapX = MapSpan(dev.width(), sx, sw);
    const std::vector<int> mapY = MapSpan(dev.height(), top, sh);
    // On a window surface the top byte is forced to 0xFF; elsewhere the byte from the DIB or its
    // table is kept.
    const std::uint32_t force = pr.d.surface ? 0xFF000000u : 0;
    for (const QRect& r : area) {
      for (int iy = r.top(); iy <= r.bottom(); ++iy) {
        const int v = mapY[static_cast<std::size_t>(iy - img.top())];
        if (v < 0 || v >= s.height) continue;
        const std::uint8_t* row = s.DibRow(v);
        std::uint32_t* out = pr.d.t.Row32(iy);
        // Starts at the clip rectangle's left edge within the full map, so clipping does not move
        // the picture.
        const int* mx0 = mapX.data() + (r.left() - img.left());
        if (s.bpp == 8) {
          for (int ix = r.left(); ix <= r.right(); ++ix, ++mx0) {
            // Positions outside the DIB are skipped and keep the old destination pixel, as Has
            // does on the general route.
            const int u = *mx0;
            if (u >= 0 && u < s.width) out[ix] = s.lut[row[u]] | force;
          }
        } else {
          const auto* row32 = reinterpret_cast<const std::uint32_t*>(row);
          for (int ix = r.left(); ix <= r.right(); ++ix, ++mx0) {
            const int u = *mx0;
            if (u >= 0 && u < s.width) out[ix] = row32[u] | force;
          }
        }
      }
    }
    MarkDirty(dc, area.boundingRect());
    return std::abs(sh);
  }
  const PatternSource pat = PatternOf(dc);
  Blend(pr.d, dev, &s, sx, top, sw, sh, mx, my, [&](int ix, int iy, bool has, std::uint32_t sv) {
    if (!has) return;
    const std::uint32_t dv = ReadPixel(pr.d, ix, iy);
    const std::uint32_t out =
        code == 0xCC
            ? sv
            : ((Rop3(code, pat.At(ix - dc->origin.x, iy - dc->origin.y), sv, dv) & 0xFFFFFF) |
               (dv & 0xFF000000u));
    WritePixel(pr.d, ix, iy, out);
  });
  return std::abs(sh);
}

int SetDIBitsToDevice(HDC hdc, int x, int y, DWORD width, DWORD height, int sx, int sy,
                      UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info,
                      UINT usage) {
  DcState* dc = LiveDc(hdc);
  Source s;
  // The sizes arrive unsigned and are limited before the conversion to int further down, which
  // could otherwise turn them negative.
  if (!dc || !DibSource(info, bits, usage, dc, &s) || width > 1000000 || height > 1000000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (s.bottomUp) {
    // The caller may deliver a bottom-up picture in bands, with bits holding just these scans.
    // Blend then draws the rows of this band and leaves the others for further calls.
    s.rowFirst = static_cast<int>(startScan);
    s.rowCount = static_cast<int>(std::min<UINT>(scanLines, static_cast<UINT>(s.height)));
  } else {
    // A top-down DIB is passed whole.
    s.rowCount = -1;
  }
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const int top = s.bottomUp ? s.height - sy - h : sy;
  QRect dev;
  bool mx, my;
  // The scan count is returned even when nothing is visible, so a caller that sends band after
  // band does not take it for a failure.
  if (!Logical(dc, x, y, w, h, &dev, &mx, &my)) return static_cast<int>(scanLines);
  Pair pr;
  if (!OpenPair(dc, nullptr, &pr)) return static_cast<int>(scanLines);
  Blend(pr.d, dev, &s, sx, top, w, h, false, false,
        [&](int ix, int iy, bool has, std::uint32_t sv) {
          if (has) WritePixel(pr.d, ix, iy, sv);
        });
  return static_cast<int>(scanLines);
}

int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT) {
  auto* b = As<BitmapObj>(bitmap, OBJ_BITMAP);
  if (!b || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  // Without a buffer the call is a query: it fills in the header and returns the height, so the
  // caller can allocate biSizeImage bytes and call again. Depths other than 24 and 32 are offered
  // as 32.
  if (!bits) {
    h.biWidth = b->width;
    h.biHeight = b->height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(b->bpp == 32 || b->bpp == 24 ? b->bpp : 32);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(((b->width * h.biBitCount + 31) / 32) * 4 * b->height);
    return b->height;
  }
  const int bpp = h.biBitCount;
  // biHeight, biWidth and biBitCount are inputs from here on, and pixels are delivered in 24 or 32
  // bits only.
  if (bpp != 24 && bpp != 32) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool bottomUp = h.biHeight > 0;
  const int rows = std::abs(h.biHeight);
  const int stride = ((h.biWidth * bpp + 31) / 32) * 4;
  int done = 0;
  for (UINT k = 0; k < lines; ++k) {
    const int scan = static_cast<int>(start + k);  // counted from the bottom for bottom-up
    // Stops at the end of the requested picture or of the bitmap, whichever comes first, so the
    // returned count can be smaller than lines.
    if (scan >= rows || scan >= b->height) break;
    const int srcY = bottomUp ? b->height - 1 - scan : scan;
    // Output starts at the beginning of the buffer whatever start is: row start + k is written at
    // k * stride.
    auto* out = static_cast<std::uint8_t*>(bits) + static_cast<std::ptrdiff_t>(k) * stride;
    // Copies the columns that both pictures have; if the requested width is larger, the rest of
    // the row is left untouched.
    for (int xx = 0; xx < std::min(h.biWidth, b->width); ++xx) {
      std::uint32_t v;
      if (b->bpp == 32)
        v = reinterpret_cast<const std::uint32_t*>(b->Row(srcY))[xx];
      else
        v = b->image.pixel(xx, b->bottomUp ? b->height - 1 - srcY : srcY);
      // DIB pixels are stored as blue, green, red, and with 32 bits the top byte follows
      // unchanged.
      out[xx * (bpp / 8) + 0] = static_cast<std::uint8_t>(v & 0xFF);
      out[xx * (bpp / 8) + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
      out[xx * (bpp / 8) + 2] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
      if (bpp == 32) out[xx * 4 + 3] = static_cast<std::uint8_t>((v >> 24) & 0xFF);
    }
    ++done;
  }
  return done;
}

}  // namespace plat::ui
