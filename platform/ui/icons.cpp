// Pictures from resources: bitmaps, PNG pictures, icons and cursors (kept as premultiplied
// ARGB), and drawing icons.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/ui/internal.h"
#include "platform/ui/resources.h"
#include "platform/ui/resdata.h"

namespace plat::ui {

using namespace win;
using detail::Rd16;
using detail::Rd32;

namespace detail {
// qt/image_qt.cpp: decodes PNG (or another format Qt reads) into premultiplied ARGB rows.
bool DecodePicture(const std::uint8_t* data, std::size_t size, int* width, int* height,
                   std::vector<std::uint32_t>* argb);
}  // namespace detail

namespace {

// Guards the list that Made returns. Keep, IsMade and DestroyIcon hold it just for the list
// access. The mutex is not recursive, so code that holds it must not call any of those three.
std::mutex& IconLock() {
  static std::mutex m;
  return m;
}
// Handles allocated here that DestroyIcon may delete. The standard icons live in static storage
// and stay out of the list, so membership tells a handle that can be freed from a shared or stale
// one. Read or change it with IconLock held.
std::vector<CursorObject*>& Made() {
  static std::vector<CursorObject*> v;
  return v;
}

// Turns the unique_ptr into a raw handle that lives until DestroyIcon. The push_back comes before
// release, so if it throws the unique_ptr still frees the object.
CursorObject* Keep(std::unique_ptr<CursorObject> c) {
  std::lock_guard<std::mutex> g(IconLock());
  Made().push_back(c.get());
  return c.release();
}

// Compares addresses without looking into c, so it can be asked about a handle that is already
// gone.
bool IsMade(CursorObject* c) {
  std::lock_guard<std::mutex> g(IconLock());
  return std::find(Made().begin(), Made().end(), c) != Made().end();
}

// Expects each argument in 0..255; a larger colour would spill into the next channel. The division
// truncates: alpha 128 and red 200 give 25600 / 255 = 100.
std::uint32_t Premultiply(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (a << 24) | ((r * a / 255) << 16) | ((g * a / 255) << 8) | (b * a / 255);
}

// The part of a BITMAPINFOHEADER the decoders use. The height keeps its sign, negative meaning
// top-down rows, and in an icon image it counts the mask rows too.
struct DibHeader {
  std::uint32_t size = 0;
  std::int32_t width = 0, height = 0;
  std::uint16_t bits = 0;
  std::uint32_t compression = 0, colorsUsed = 0;
};

// Reads at fixed offsets, so 40 bytes must be there before anything else. Longer headers pass, and
// h->size then tells where the colour table or pixels begin. The limits bound later sums: at 32
// bits a row is at most 16384 bytes, and 8192 rows make 128 MiB.
bool ReadDibHeader(const std::uint8_t* d, std::size_t n, DibHeader* h) {
  if (n < 40) return false;
  h->size = Rd32(d);
  h->width = static_cast<std::int32_t>(Rd32(d + 4));
  h->height = static_cast<std::int32_t>(Rd32(d + 8));
  h->bits = Rd16(d + 14);
  h->compression = Rd32(d + 16);
  h->colorsUsed = Rd32(d + 32);
  return h->size >= 40 && h->size <= n && h->width > 0 && h->width <= 4096 && h->height != 0 &&
         std::abs(h->height) <= 8192 &&
         (h->bits == 1 || h->bits == 4 || h->bits == 8 || h->bits == 16 || h->bits == 24 ||
          h->bits == 32);
}

// An icon image in DIB form (colour rows, then the AND mask), bottom-up.
bool DecodeIconDib(const std::uint8_t* d, std::size_t n, CursorObject* out) {
  // Works in two passes. The first collects straight colours and learns whether any pixel has
  // alpha; the second settles each pixel's alpha and premultiplies. They can't be merged, because
  // whether the mask counts is known only after the last pixel.
  DibHeader h;
  if (!ReadDibHeader(d, n, &h) || h.height <= 0 || h.compression != BI_RGB) return false;
  // The stored height covers colour rows and mask rows together: a 32 by 32 icon says 64, which
  // gives 32 rows.
  const int w = h.width, rows = h.height / 2;
  if (rows <= 0) return false;
  std::size_t at = h.size;
  std::vector<std::uint32_t> table;
  if (h.bits <= 8) {
    // A count of 0 means a full table for the depth, so 4 bits give 16 entries. After the loop
    // `at` stands on the first colour row.
    const std::size_t count = h.colorsUsed ? h.colorsUsed : (1u << h.bits);
    if (count > 256 || at + 4 * count > n) return false;
    for (std::size_t i = 0; i < count; ++i, at += 4)
      table.push_back((static_cast<std::uint32_t>(d[at + 2]) << 16) |
                      (static_cast<std::uint32_t>(d[at + 1]) << 8) | d[at]);
  }
  // Rows are padded to 4 bytes. At 20 pixels and 4 bits, (80 + 31) / 32 = 3 words make 12 bytes;
  // the mask row has (20 + 31) / 32 = 1 word, 4 bytes.
  const std::size_t stride = ((static_cast<std::size_t>(w) * h.bits + 31) / 32) * 4;
  const std::size_t maskStride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
  const std::size_t colorBytes = stride * rows;
  if (at + colorBytes > n) return false;
  // A short or absent mask is no error: the pixels then come out opaque, unless a 32-bit image
  // brings its own alpha.
  const bool hasMask = at + colorBytes + maskStride * rows <= n;
  out->width = w;
  out->height = rows;
  out->argb.assign(static_cast<std::size_t>(w) * rows, 0);
  bool anyAlpha = false;
  for (int y = 0; y < rows; ++y) {
    // Flips the image while reading: with 32 rows, y 0 takes stored row 31. The output is
    // top-down.
    const std::uint8_t* row = d + at + stride * (rows - 1 - y);
    for (int x = 0; x < w; ++x) {
      std::uint32_t rgb = 0, a = 255;
      switch (h.bits) {
        // The leftmost pixel is the highest bit, so x 10 is bit 5 of byte 1.
        case 1: rgb = table.size() > 1 ? table[(row[x / 8] >> (7 - x % 8)) & 1] : 0; break;
        case 4: {
          // Even x takes the high half of the byte, odd x the low half. An index past a short
          // colour table gives black instead of reading outside it.
          const unsigned i = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
          rgb = i < table.size() ? table[i] : 0;
          break;
        }
        case 8: rgb = row[x] < table.size() ? table[row[x]] : 0; break;
        case 16: {
          const unsigned v = Rd16(row + 2 * x);
          // Spreads five bits per channel over 0..255: 31 becomes 255 and 16 becomes 131.
          rgb = (((v >> 10) & 31) * 255 / 31) << 16 | (((v >> 5) & 31) * 255 / 31) << 8 |
                ((v & 31) * 255 / 31);
          break;
        }
        case 24: rgb = (static_cast<std::uint32_t>(row[3 * x + 2]) << 16) | (row[3 * x + 1] << 8) | row[3 * x]; break;
        default:
          rgb = (static_cast<std::uint32_t>(row[4 * x + 2]) << 16) | (row[4 * x + 1] << 8) | row[4 * x];
          a = row[4 * x + 3];
          // Many 32-bit images leave the fourth byte 0 throughout. Taken as alpha that would hide
          // the whole picture, so one non-zero byte is needed before alpha is believed.
          if (a) anyAlpha = true;
          break;
      }
      if (h.bits != 32) a = 255;
      out->argb[static_cast<std::size_t>(y) * w + x] = (a << 24) | rgb;
    }
  }
  // Without alpha the AND mask tells transparent pixels (bit set).
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* mrow = hasMask ? d + at + colorBytes + maskStride * (rows - 1 - y) : nullptr;
    for (int x = 0; x < w; ++x) {
      std::uint32_t& p = out->argb[static_cast<std::size_t>(y) * w + x];
      std::uint32_t a = p >> 24;
      // The choice holds for the whole image: either the stored alpha is used for each pixel, or
      // the mask gives 0 or 255.
      if (!anyAlpha) a = (hasMask && ((mrow[x / 8] >> (7 - x % 8)) & 1)) ? 0 : 255;
      p = Premultiply(a, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
  }
  return true;
}

// An icon image is either a whole PNG, told by the start of its signature, or a DIB. Both ways
// fill the size and pixels; the hotspot and the icon flag are left to the caller.
bool DecodeIconImage(const std::uint8_t* d, std::size_t n, CursorObject* out) {
  if (n >= 8 && d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G')
    return detail::DecodePicture(d, n, &out->width, &out->height, &out->argb);
  return DecodeIconDib(d, n, out);
}

// Scales the pixels to the size asked (nearest pixel).
void ScaleTo(CursorObject* c, int cx, int cy) {
  // A size of 0 or less means "keep the stored size", which LoadFromGroup relies on. The width
  // test keeps the divisions below from dividing by 0.
  if (cx <= 0 || cy <= 0 || (cx == c->width && cy == c->height) || c->width == 0) return;
  std::vector<std::uint32_t> px(static_cast<std::size_t>(cx) * cy);
  // Each target pixel maps back to a source pixel by integer division. From 32 rows to 16, row 5
  // reads row 10; from 16 to 32, rows 10 and 11 both read row 5.
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x)
      px[static_cast<std::size_t>(y) * cx + x] =
          c->argb[static_cast<std::size_t>(y * c->height / cy) * c->width + x * c->width / cx];
  // Must run before the width and height are replaced, as it divides by the old size: hotspot x 8
  // in a 32-pixel picture moves to 12 at 48.
  c->hotspot.x = c->hotspot.x * cx / c->width;
  c->hotspot.y = c->hotspot.y * cy / c->height;
  c->argb = std::move(px);
  c->width = cx;
  c->height = cy;
}

// The standard icons, drawn: a red disc (error), a blue disc (information, question), a
// yellow triangle (warning), the application's white square.
CursorObject* StandardIcon(UINT id) {
  // ids[k] describes icons[k], so a new id needs both arrays and the loop bounds changed together.
  static const UINT ids[] = {IDI_APPLICATION, IDI_ERROR, IDI_QUESTION, IDI_WARNING,
                             IDI_INFORMATION, IDI_WINLOGO, IDI_SHIELD};
  // Static storage keeps these handles valid and their addresses the same between calls;
  // DestroyIcon recognises them by address. call_once keeps two first callers from drawing at the
  // same time.
  static CursorObject icons[7];
  static std::once_flag once;
  std::call_once(once, [] {
    for (int k = 0; k < 7; ++k) {
      CursorObject& c = icons[k];
      c.id = ids[k];
      c.icon = true;
      c.shared = true;
      c.width = c.height = 32;
      c.argb.assign(32 * 32, 0);
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          // Distances are taken from the pixel's centre to keep the shapes symmetric: x 15 and 16
          // give -0.5 and 0.5.
          const double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
          bool in = false, mark = false;
          std::uint32_t color = 0xFF2060C0;
          switch (ids[k]) {
            case IDI_ERROR:
              color = 0xFFD02020;
              in = dx * dx + dy * dy < 15 * 15;
              // A cross: pixels close to either diagonal, with the arms cut off 7 pixels from the
              // centre.
              mark = std::abs(std::abs(dx) - std::abs(dy)) < 2 && std::abs(dx) < 7;
              break;
            case IDI_WARNING:
              // The triangle's half width grows by 0.55 a row, from 0.55 at row 2 to 15.4 at row
              // 29. The mark is a stem over a dot, four pixels wide.
              color = 0xFFF0C020;
              in = y >= 2 && y < 30 && std::abs(dx) < (y - 1) * 0.55;
              mark = std::abs(dx) < 2 && ((y >= 10 && y < 22) || (y >= 24 && y < 27));
              break;
            case IDI_QUESTION:
            case IDI_INFORMATION:
              in = dx * dx + dy * dy < 15 * 15;
              // A dot in rows 7 to 9 above a stem in rows 13 to 24. Question and information share
              // this picture.
              mark = std::abs(dx) < 2 && ((y >= 13 && y < 25) || (y >= 7 && y < 10));
              break;
            default:
              color = 0xFF808080;
              in = x >= 2 && x < 30 && y >= 2 && y < 30;
              // The white part leaves a grey frame, 2 pixels at the sides and bottom and 6 at the
              // top.
              mark = x >= 4 && x < 28 && y >= 8 && y < 28;
              break;
          }
          // The mark shows only inside the shape. These colours are fully opaque, so they need no
          // premultiplying.
          if (in) c.argb[static_cast<std::size_t>(y) * 32 + x] = mark ? 0xFFFFFFFF : color;
        }
    }
  });
  // The second names of the error, warning and information icons lead to the same objects. An
  // unknown id ends in nullptr.
  for (int k = 0; k < 7; ++k)
    if (ids[k] == id || (id == IDI_HAND && ids[k] == IDI_ERROR) ||
        (id == IDI_EXCLAMATION && ids[k] == IDI_WARNING) ||
        (id == IDI_ASTERISK && ids[k] == IDI_INFORMATION))
      return &icons[k];
  return nullptr;
}

// A group resource's image nearest the size (the largest when cx is 0... the system size).
HANDLE LoadFromGroup(HINSTANCE instance, const wchar_t* name, bool icon, int cx, int cy,
                     UINT flags) {
  // Loading takes two resources: the group is a directory of the images, and the id picked from it
  // names the resource that holds the pixels.
  HRSRC group = FindResource(instance, name, icon ? RT_GROUP_ICON : RT_GROUP_CURSOR);
  if (!group) return nullptr;
  const auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(instance, group)));
  const DWORD dirSize = SizeofResource(instance, group);
  // The directory has a 6-byte header and 14 bytes an entry, so three images need 48 bytes. This
  // must precede the lookup, which takes the directory without its size.
  if (dirSize < 6 || 6 + 14u * Rd16(dir + 4) > dirSize) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // Each missing dimension is filled in alone: cx 24 with cy 0 asks for width 24 and the system
  // height.
  const int want = cx > 0 ? cx : GetSystemMetrics(icon ? SM_CXICON : SM_CXCURSOR);
  const int wantY = cy > 0 ? cy : GetSystemMetrics(icon ? SM_CYICON : SM_CYCURSOR);
  const int id = LookupIconIdFromDirectoryEx(dir, icon, want, wantY, flags);
  if (!id) return nullptr;
  HRSRC image = FindResource(instance, MAKEINTRESOURCE(static_cast<UINT>(id)), icon ? RT_ICON : RT_CURSOR);
  if (!image) return nullptr;
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(instance, image)));
  // With no size and no LR_DEFAULTSIZE, the system size still picks the image, but the zeros
  // passed on keep its pixels at the stored size.
  const bool sized = cx > 0 || cy > 0 || (flags & LR_DEFAULTSIZE);
  return CreateIconFromResourceEx(bytes, SizeofResource(instance, image), icon, 0x30000,
                                  sized ? want : 0, sized ? wantY : 0, flags);
}

// A BITMAPINFO with room for a colour table, built field by field.
struct InfoBuffer {
  // Room for the header and 256 colours. `info` points into the object's own bytes, so a copy
  // would point at the source's storage; use it where it was built. Colors and Masks address the
  // same bytes after the header, and a bitmap fills one or the other.
  alignas(8) std::uint8_t bytes[sizeof(BITMAPINFOHEADER) + 256 * 4 + 16] = {};
  BITMAPINFO* info = nullptr;
  InfoBuffer() { info = new (bytes) BITMAPINFO; }
  RGBQUAD* Colors() { return reinterpret_cast<RGBQUAD*>(bytes + sizeof(BITMAPINFOHEADER)); }
  DWORD* Masks() { return reinterpret_cast<DWORD*>(bytes + sizeof(BITMAPINFOHEADER)); }
};

// The vector must hold exactly w * h pixels: the loop runs over its size and writes into a section
// of w by h. The alpha byte is stored as given, so the caller decides between straight and
// premultiplied colour. The caller owns the bitmap.
HBITMAP BitmapFromArgb(const std::vector<std::uint32_t>& argb, int w, int h) {
  InfoBuffer b;
  b.info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  b.info->bmiHeader.biWidth = w;
  // A negative height makes the section top-down, matching the order of the pixels in the vector.
  b.info->bmiHeader.biHeight = -h;
  b.info->bmiHeader.biPlanes = 1;
  b.info->bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, b.info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp || !bits) return bmp;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < argb.size(); ++i) {
    const std::uint32_t p = argb[i];
    // Stored as blue, green, red, alpha, the byte order of a 32-bit DIB, whatever the machine's
    // own order is.
    out[4 * i] = static_cast<std::uint8_t>(p);
    out[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
    out[4 * i + 2] = static_cast<std::uint8_t>(p >> 16);
    out[4 * i + 3] = static_cast<std::uint8_t>(p >> 24);
  }
  return bmp;
}

// The pixels of a bitmap as 32-bit top-down rows (0xAARRGGBB as stored).
bool ReadBitmap(HBITMAP bmp, int* w, int* h, std::vector<std::uint32_t>* px) {
  BITMAP bm;
  if (!bmp || !GetObject(bmp, sizeof bm, &bm)) return false;
  *w = bm.bmWidth;
  *h = bm.bmHeight;
  InfoBuffer b;
  b.info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  b.info->bmiHeader.biWidth = bm.bmWidth;
  // GetDIBits converts to this format whatever the bitmap's depth, again top-down, so masks and
  // colour bitmaps can be compared pixel by pixel.
  b.info->bmiHeader.biHeight = -bm.bmHeight;
  b.info->bmiHeader.biPlanes = 1;
  b.info->bmiHeader.biBitCount = 32;
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight * 4);
  HDC dc = CreateCompatibleDC(nullptr);
  const int lines = GetDIBits(dc, bmp, 0, static_cast<UINT>(bm.bmHeight), bits.data(), b.info, DIB_RGB_COLORS);
  DeleteDC(dc);
  if (lines <= 0) return false;
  px->resize(static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight);
  for (std::size_t i = 0; i < px->size(); ++i)
    (*px)[i] = Rd32(bits.data() + 4 * i);
  return true;
}

}  // namespace

namespace {
// A DIB section from a packed DIB (header, colour table, pixels); the pixels start at
// `bitsAt` when it is not 0 (a bitmap file's own offset), else right after the colour table.
HBITMAP BitmapFromPackedDib(const std::uint8_t* d, std::size_t n, std::size_t bitsAt) {
  // The header is rebuilt instead of passed on, since the source may have a longer one and
  // InfoBuffer has room for the basic header and what follows it. `at` walks over header, table or
  // masks to the pixels.
  DibHeader h;
  if (!ReadDibHeader(d, n, &h) || (h.compression != BI_RGB && h.compression != BI_BITFIELDS)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  InfoBuffer b;
  BITMAPINFOHEADER& hdr = b.info->bmiHeader;
  hdr.biSize = sizeof(BITMAPINFOHEADER);
  hdr.biWidth = h.width;
  hdr.biHeight = h.height;
  hdr.biPlanes = 1;
  hdr.biBitCount = h.bits;
  hdr.biCompression = h.compression;
  std::size_t at = h.size;
  if (h.bits <= 8) {
    // As for icons, 0 means the full table: 8 bits give 256 entries. The count is written out so
    // that CreateDIBSection reads just the entries filled here.
    const std::size_t count = h.colorsUsed ? h.colorsUsed : (1u << h.bits);
    if (count > 256 || at + 4 * count > n) return nullptr;
    hdr.biClrUsed = static_cast<DWORD>(count);
    for (std::size_t i = 0; i < count; ++i, at += 4)
      b.Colors()[i] = RGBQUAD{d[at], d[at + 1], d[at + 2], 0};
  } else if (h.compression == BI_BITFIELDS) {
    // A 40-byte header is followed by three channel masks, which push the pixels 12 bytes on.
    // Longer headers hold the masks inside, at offset 40, so `at` stays.
    if (h.size == 40) {
      if (at + 12 > n) return nullptr;
      for (int i = 0; i < 3; ++i, at += 4) b.Masks()[i] = Rd32(d + at);
    } else {
      for (int i = 0; i < 3; ++i) b.Masks()[i] = Rd32(d + 40 + 4 * i);
    }
  }
  const std::size_t stride = ((static_cast<std::size_t>(h.width) * h.bits + 31) / 32) * 4;
  const std::size_t bytes = stride * static_cast<std::size_t>(std::abs(h.height));
  if (bitsAt) at = bitsAt;
  // Comparing `at` with n first keeps n - at from wrapping round, and the second test then can't
  // overflow through a large offset.
  if (at > n || bytes > n - at) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, b.info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // The rows can be copied in one piece: the section has the source's width, depth and signed
  // height, and DIB rows share the same 4-byte padding.
  if (bmp && bits) std::memcpy(bits, d + at, bytes);
  return bmp;
}

// A bitmap file: the 14-byte file header ("BM", size, reserved, pixel offset), then a packed DIB.
HBITMAP LoadBitmapFile(const wchar_t* path) {
  // A null path is replaced by an empty one because a filesystem path can't be built from null;
  // the test below then reports it like a missing file.
  std::ifstream in(std::filesystem::path(path ? path : L""), std::ios::binary);
  if (!path || !in) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  if (d.size() < 14 + 12 || d[0] != 'B' || d[1] != 'M') {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // The offset counts from the start of the file, the DIB from byte 14. An offset of 54 becomes
  // 40; an offset of exactly 14 becomes 0, which means "right after the colour table".
  const std::size_t offset = Rd32(d.data() + 10);
  if (offset < 14 || offset >= d.size()) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return BitmapFromPackedDib(d.data() + 14, d.size() - 14, offset - 14);
}
}  // namespace

// A bitmap resource is a DIB without the file header, so it has no pixel offset and 0 is passed.
HBITMAP LoadBitmap(HINSTANCE instance, const wchar_t* name) {
  HRSRC r = FindResource(instance, name, RT_BITMAP);
  if (!r) return nullptr;
  const auto* d = static_cast<const std::uint8_t*>(LockResource(LoadResource(instance, r)));
  return BitmapFromPackedDib(d, SizeofResource(instance, r), 0);
}

// Reads any format DecodePicture knows and gives an opaque bitmap, unlike LoadPng, which keeps the
// transparency.
HBITMAP LoadPictureFile(const wchar_t* path) {
  std::ifstream in(std::filesystem::path(path ? path : L""), std::ios::binary);
  if (!path || !in) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  if (!detail::DecodePicture(d.data(), d.size(), &w, &h, &px)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // Premultiplied pixels over black are their colour channels with full opacity.
  for (std::uint32_t& p : px) p |= 0xFF000000u;
  return BitmapFromArgb(px, w, h);
}

// The pixels stay premultiplied with their alpha, the form AlphaBlend expects. Drawn by a plain
// copy, half-transparent parts look darkened.
HBITMAP LoadPng(HINSTANCE instance, const wchar_t* name) {
  HRSRC r = FindResource(instance, name, L"PNG");
  if (!r) return nullptr;
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  if (!detail::DecodePicture(static_cast<const std::uint8_t*>(LockResource(LoadResource(instance, r))),
                             SizeofResource(instance, r), &w, &h, &px)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return BitmapFromArgb(px, w, h);
}

// Returns the resource id of the best image, or 0. The count in the directory is taken as it
// stands, so the caller must have checked that the entries fit, as LoadFromGroup does.
int LookupIconIdFromDirectoryEx(const BYTE* dir, BOOL icon, int cx, int cy, UINT) {
  // The type word is 1 in an icon directory and 2 in a cursor directory; the entries differ, so a
  // mismatch can't be read.
  if (!dir || Rd16(dir + 2) != (icon ? 1 : 2)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int count = Rd16(dir + 4);
  int best = 0;
  long bestScore = -1;
  for (int i = 0; i < count; ++i) {
    const BYTE* e = dir + 6 + 14 * i;
    int w, h, bits;
    if (icon) {
      // The size is one byte, in which 256 doesn't fit and is written as 0.
      w = e[0] ? e[0] : 256;
      h = e[1] ? e[1] : 256;
      bits = Rd16(e + 6);
    } else {
      // Cursor entries have 16-bit sizes, and the height includes the mask, hence the half.
      w = Rd16(e);
      h = Rd16(e + 2) / 2;
      bits = Rd16(e + 6);
    }
    // The nearest size first, then the most colours.
    const long score = 100000 - (std::abs(w - cx) + std::abs(h - cy)) * 100 + bits;
    // On equal scores the earlier entry stays.
    if (score > bestScore) {
      bestScore = score;
      best = Rd16(e + 12);
    }
  }
  return best;
}

// Decodes one image and registers it, so the result is the caller's to destroy. A cx or cy of 0
// keeps the stored size.
HICON CreateIconFromResourceEx(const BYTE* data, DWORD size, BOOL icon, DWORD, int cx, int cy,
                               UINT) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto c = std::make_unique<CursorObject>();
  c->icon = icon != FALSE;
  // A cursor image starts with its hotspot as two 16-bit numbers; the picture follows after those
  // 4 bytes.
  if (!icon) {
    if (size < 4) return nullptr;
    c->hotspot = Point{Rd16(data), Rd16(data + 2)};
    data += 4;
    size -= 4;
  }
  if (!DecodeIconImage(data, size, c.get())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The hotspot has to be set by now, because ScaleTo moves it along with the pixels.
  ScaleTo(c.get(), cx, cy);
  return Keep(std::move(c));
}

// Without an instance the name is a number for a standard icon, and a string finds nothing. Those
// icons are shared, while one loaded from an instance is a new object.
HICON LoadIcon(HINSTANCE instance, const wchar_t* name) {
  if (!instance) return IS_INTRESOURCE(name)
                            ? StandardIcon(static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name)))
                            : nullptr;
  return static_cast<HICON>(LoadFromGroup(instance, name, true, 0, 0, LR_DEFAULTSIZE));
}

HCURSOR LoadCursor(HINSTANCE instance, const wchar_t* name) {
  if (!instance) return IS_INTRESOURCE(name)
                            ? LoadCursor(nullptr, static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name)))
                            : nullptr;
  return static_cast<HCURSOR>(LoadFromGroup(instance, name, false, 0, 0, LR_DEFAULTSIZE));
}

// A bitmap comes in its stored size, as cx and cy go on just to icons and cursors. A null instance
// means the standard pictures.
HANDLE LoadImage(HINSTANCE instance, const wchar_t* name, UINT type, int cx, int cy, UINT flags) {
  switch (type) {
    case IMAGE_BITMAP:
      if (flags & LR_LOADFROMFILE) return LoadBitmapFile(name);
      return LoadBitmap(instance, name);
    case IMAGE_ICON:
    case IMAGE_CURSOR:
      if (!instance) {
        return type == IMAGE_ICON ? static_cast<HANDLE>(LoadIcon(nullptr, name))
                                  : static_cast<HANDLE>(LoadCursor(nullptr, name));
      }
      return LoadFromGroup(instance, name, type == IMAGE_ICON, cx, cy, flags);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

// Copies the pixels out of both bitmaps, so the caller keeps them and may delete them afterwards.
HICON CreateIconIndirect(const ICONINFO* info) {
  if (!info || !info->hbmMask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int mw = 0, mh = 0, w = 0, h = 0;
  std::vector<std::uint32_t> mask, color;
  if (!ReadBitmap(info->hbmMask, &mw, &mh, &mask)) return nullptr;
  auto c = std::make_unique<CursorObject>();
  c->icon = info->fIcon != FALSE;
  c->hotspot = Point{static_cast<int>(info->xHotspot), static_cast<int>(info->yHotspot)};
  if (info->hbmColor) {
    if (!ReadBitmap(info->hbmColor, &w, &h, &color)) return nullptr;
  } else {
    // A monochrome icon: the mask's upper half is AND, the lower half XOR.
    w = mw;
    // A mask 32 wide and 64 high makes a 32 by 32 icon; the colours start at element 32 * 32 =
    // 1024.
    h = mh / 2;
    color.assign(mask.begin() + static_cast<std::ptrdiff_t>(w) * h, mask.end());
  }
  BITMAP bm;
  GetObject(info->hbmColor ? info->hbmColor : info->hbmMask, sizeof bm, &bm);
  bool anyAlpha = false;
  // Only a 32-bit source can carry alpha. As with icon images, a fourth byte of 0 throughout means
  // the mask decides.
  if (bm.bmBitsPixel == 32)
    for (std::uint32_t p : color)
      if (p >> 24) anyAlpha = true;
  c->width = w;
  c->height = h;
  c->argb.resize(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = color[static_cast<std::size_t>(y) * w + x];
      std::uint32_t a = p >> 24;
      if (!anyAlpha) {
        // A white mask pixel is transparent. The bounds test allows a mask smaller than the colour
        // bitmap: what it doesn't cover is opaque.
        const bool transparent = y < mh && x < mw && (mask[static_cast<std::size_t>(y) * mw + x] & 0xFFFFFF) != 0;
        a = transparent ? 0 : 255;
      }
      c->argb[static_cast<std::size_t>(y) * w + x] = Premultiply(a, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
  return Keep(std::move(c));
}

// Gives out two new bitmaps that the caller must delete. The colours are made straight again
// because CreateIconIndirect premultiplies what it is given.
BOOL GetIconInfo(HICON icon, ICONINFO* info) {
  if (!icon || !info || icon->argb.empty()) {
    SetLastError(ERROR_INVALID_ICON_HANDLE);
    return FALSE;
  }
  std::vector<std::uint32_t> straight(icon->argb.size()), mask(icon->argb.size());
  for (std::size_t i = 0; i < straight.size(); ++i) {
    const std::uint32_t p = icon->argb[i], a = p >> 24;
    // Undoes Premultiply up to rounding: 200 at alpha 128 was stored as 100 and returns as 25500 /
    // 128 = 199. Alpha 0 has lost its colour and gives black.
    auto un = [a](std::uint32_t v) { return a ? std::min<std::uint32_t>(255, v * 255 / a) : 0; };
    straight[i] = (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
    mask[i] = a ? 0xFF000000 : 0xFFFFFFFF;
  }
  info->fIcon = icon->icon ? TRUE : FALSE;
  // An icon reports its centre as the hotspot; a cursor reports its own.
  info->xHotspot = icon->icon ? static_cast<DWORD>(icon->width / 2) : static_cast<DWORD>(icon->hotspot.x);
  info->yHotspot = icon->icon ? static_cast<DWORD>(icon->height / 2) : static_cast<DWORD>(icon->hotspot.y);
  info->hbmColor = BitmapFromArgb(straight, icon->width, icon->height);
  info->hbmMask = BitmapFromArgb(mask, icon->width, icon->height);
  return TRUE;
}

// The copy is registered and no longer shared, so a copy of a standard icon can be destroyed
// although the original can't.
HICON CopyIcon(HICON icon) {
  if (!icon) return nullptr;
  auto c = std::make_unique<CursorObject>(*icon);
  c->shared = false;
  return Keep(std::move(c));
}

BOOL DestroyIcon(HICON icon) {
  bool made = false;
  {
    // Finding and erasing happen under one lock, so if two threads destroy the same handle, one of
    // them gets to the delete.
    std::lock_guard<std::mutex> g(IconLock());
    auto& v = Made();
    auto it = std::find(v.begin(), v.end(), icon);
    if (it != v.end()) {
      v.erase(it);
      made = true;
    }
  }
  if (!made) {
    // The standard icons and cursors are shared and stay; anything else is a bad handle
    // (not looked into: it may be gone).
    static const UINT icons[] = {IDI_APPLICATION, IDI_ERROR, IDI_QUESTION, IDI_WARNING,
                                 IDI_INFORMATION, IDI_WINLOGO, IDI_SHIELD};
    static const UINT cursors[] = {IDC_ARROW, IDC_IBEAM, IDC_WAIT, IDC_CROSS, IDC_UPARROW,
                                   IDC_SIZE, IDC_ICON, IDC_SIZENWSE, IDC_SIZENESW, IDC_SIZEWE,
                                   IDC_SIZENS, IDC_SIZEALL, IDC_NO, IDC_HAND, IDC_APPSTARTING,
                                   IDC_HELP};
    if (icon) {
      // Compares addresses alone. For a shared picture the call succeeds and frees nothing.
      for (UINT id : icons)
        if (StandardIcon(id) == icon) return TRUE;
      for (UINT id : cursors)
        if (LoadCursor(nullptr, id) == icon) return TRUE;
    }
    SetLastError(ERROR_INVALID_ICON_HANDLE);
    return FALSE;
  }
  // Takes the picture off the pointer before the memory goes, so the current cursor isn't left on
  // a deleted object.
  if (GetCursor() == icon) SetCursor(nullptr);
  delete icon;
  return TRUE;
}

BOOL DestroyCursor(HCURSOR cursor) {
  return DestroyIcon(cursor);
}

Size GetIconSize(HICON icon) {
  if (!icon) return Size{};
  // An object without pixels of its own has no size to report, so the system cursor size stands
  // in.
  if (icon->argb.empty())
    return Size{GetSystemMetrics(SM_CXCURSOR), GetSystemMetrics(SM_CYCURSOR)};
  return Size{icon->width, icon->height};
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH flicker, UINT flags) {
  if (!dc || !icon || icon->argb.empty() || (!icon->shared && !IsMade(icon))) {
    SetLastError(ERROR_INVALID_ICON_HANDLE);
    return FALSE;
  }
  // Each dimension falls back alone, to the system size or the icon's own.
  if (cx <= 0) cx = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CXICON) : icon->width;
  if (cy <= 0) cy = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CYICON) : icon->height;
  // With neither the mask nor the image bit set, both are meant, so that flags of 0 still draw.
  if (!(flags & DI_NORMAL)) flags |= DI_NORMAL;
  // Filled before the picture, so the brush shows through the transparent pixels.
  if (flicker) {
    Rect r{x, y, x + cx, y + cy};
    FillRect(dc, &r, flicker);
  }
  HDC mem = CreateCompatibleDC(dc);
  // Draws the mask alone: SRCAND leaves the target under white, transparent pixels and blackens it
  // under the others.
  if ((flags & DI_NORMAL) == DI_MASK) {
    std::vector<std::uint32_t> mask(icon->argb.size());
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = (icon->argb[i] >> 24) ? 0xFF000000 : 0xFFFFFFFF;
    HBITMAP bmp = BitmapFromArgb(mask, icon->width, icon->height);
    HGDIOBJ old = SelectObject(mem, bmp);
    StretchBlt(dc, x, y, cx, cy, mem, 0, 0, icon->width, icon->height, SRCAND);
    SelectObject(mem, old);
    DeleteObject(bmp);
  } else {
    HBITMAP bmp = BitmapFromArgb(icon->argb, icon->width, icon->height);
    HGDIOBJ old = SelectObject(mem, bmp);
    if ((flags & DI_NORMAL) == DI_IMAGE) {
      StretchBlt(dc, x, y, cx, cy, mem, 0, 0, icon->width, icon->height, SRCCOPY);
    } else {
      BLENDFUNCTION bf;
      // The stored pixels are already premultiplied, as AC_SRC_ALPHA requires.
      bf.AlphaFormat = AC_SRC_ALPHA;
      AlphaBlend(dc, x, y, cx, cy, mem, 0, 0, icon->width, icon->height, bf);
    }
    // The old bitmap goes back first, since one still selected into a DC can't be deleted.
    SelectObject(mem, old);
    DeleteObject(bmp);
  }
  DeleteDC(mem);
  return TRUE;
}

// Zero sizes with DI_DEFAULTSIZE draw at the system icon size, whatever size the picture has.
BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

}  // namespace plat::ui
