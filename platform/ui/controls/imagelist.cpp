// Image lists and the process's drag image.
#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "platform/ui/controls/ctlbase.h"

namespace plat::ui {

namespace win {
// colour and opaque run in parallel: entry i of both belongs to image i and holds cx * cy values,
// indexed y * cx + x. Code that adds, removes or resizes one must do the same to the other.
struct ImageListObject {
  int cx = 16;
  int cy = 16;
  UINT flags = 0;
  int grow = 4;
  // CLR_NONE leaves transparent pixels untouched when drawing; another colour is painted under
  // them if the caller passes CLR_DEFAULT.
  COLORREF bk = CLR_NONE;
  // Per image: 0x00RRGGBB colours and opacity, row by row.
  std::vector<std::vector<std::uint32_t>> colour;
  // 1 is drawn, 0 is transparent. Drawing consults it only when flags has ILC_MASK.
  std::vector<std::vector<std::uint8_t>> opaque;
  // Owned by the list and null whenever the images have changed since it was last built.
  HBITMAP strip = nullptr;  // built for ImageList_GetImageInfo
};
}  // namespace win

using namespace win;

namespace {

// Guards the set of live handles, not the contents of the lists, so a list must not be destroyed
// on one thread while another is using it.
std::mutex& ListLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::set<HIMAGELIST>& Lists() {
  static auto* s = new std::set<HIMAGELIST>;
  return *s;
}
// Looks the pointer up without dereferencing it, so a handle that was already destroyed can be
// tested. The mutex is not recursive: do not call this with ListLock held.
bool Valid(HIMAGELIST l) {
  std::lock_guard<std::mutex> g(ListLock());
  return l && Lists().count(l) != 0;
}
bool ValidIndex(HIMAGELIST l, int i) {
  return Valid(l) && i >= 0 && i < static_cast<int>(l->colour.size());
}
// Must follow every change to the pixels, count or size of the images. It also ends the life of
// the bitmap handed out by ImageList_GetImageInfo.
void DropStrip(HIMAGELIST l) {
  if (l->strip) DeleteObject(l->strip);
  l->strip = nullptr;
}

// The pixels of a bitmap, 0x00RRGGBB, top row first.
bool ReadBitmap(HBITMAP bmp, int* w, int* h, std::vector<std::uint32_t>* px) {
  BITMAPINFO bi{};
  if (!GetDIBits(nullptr, bmp, 0, 0, nullptr, &bi, DIB_RGB_COLORS)) return false;
  *w = bi.bmiHeader.biWidth;
  *h = std::abs(bi.bmiHeader.biHeight);
  if (*w <= 0 || *h <= 0) return false;
  BITMAPINFO q{};
  q.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  q.bmiHeader.biWidth = *w;
  // A negative height asks for the top row first, the order in which the images are stored.
  q.bmiHeader.biHeight = -*h;
  q.bmiHeader.biBitCount = 32;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*w) * static_cast<std::size_t>(*h) * 4);
  if (!GetDIBits(nullptr, bmp, 0, static_cast<UINT>(*h), bytes.data(), &q, DIB_RGB_COLORS)) return false;
  px->resize(static_cast<std::size_t>(*w) * static_cast<std::size_t>(*h));
  // The bytes arrive as blue, green, red and a fourth that is dropped: 10 20 30 xx (hex) becomes
  // 0x302010.
  for (std::size_t i = 0; i < px->size(); ++i)
    (*px)[i] = static_cast<std::uint32_t>(bytes[4 * i]) | (static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8) |
               (static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16);
  return true;
}

// Colour as 0x00RRGGBB from a COLORREF (0x00BBGGRR).
std::uint32_t Rgb(COLORREF c) {
  // Swaps red and blue: the COLORREF 0x00332211 has red 0x11 and blue 0x33 and gives 0x112233.
  return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}

// Cuts the images out of the pixels; key: a colour made transparent, mask: its pixels.
int AddPixels(HIMAGELIST l, int w, int h, const std::vector<std::uint32_t>& px, const std::vector<std::uint32_t>* mask,
              const std::uint32_t* key, int replaceAt) {
  // With cx 16, a bitmap 40 wide gives two images and its last 8 columns are ignored; one 10 wide
  // still gives one image, padded with transparent columns.
  const int n = std::max(1, w / l->cx);
  const int first = replaceAt >= 0 ? replaceAt : static_cast<int>(l->colour.size());
  for (int k = 0; k < n; ++k) {
    std::vector<std::uint32_t> c(static_cast<std::size_t>(l->cx * l->cy), 0);
    std::vector<std::uint8_t> o(c.size(), 1);
    for (int y = 0; y < l->cy; ++y)
      for (int x = 0; x < l->cx; ++x) {
        const int sx = k * l->cx + x;
        // Parts of the image outside the bitmap become transparent black; bitmap rows below cy are
        // not read.
        if (sx >= w || y >= h) {
          o[static_cast<std::size_t>(y * l->cx + x)] = 0;
          continue;
        }
        const std::uint32_t v = px[static_cast<std::size_t>(y * w + sx)] & 0xFFFFFF;
        const std::size_t d = static_cast<std::size_t>(y * l->cx + x);
        c[d] = v;
        // Without ILC_MASK both the key and the mask are ignored and pixels inside the bitmap stay
        // opaque.
        if (l->flags & ILC_MASK) {
          // A key pixel loses its colour as well as its opacity, so drawing with ILD_IMAGE shows
          // black there.
          if (key && v == *key) o[d] = 0, c[d] = 0;
          // White in the mask means transparent. The colour is kept here, and ILD_IMAGE can still
          // show it.
          if (mask && ((*mask)[static_cast<std::size_t>(y * w + sx)] & 0xFFFFFF) == 0xFFFFFF) o[d] = 0;
        }
      }
    // A replacement takes only the first image cut from the bitmap, however wide that is.
    if (replaceAt >= 0) {
      l->colour[static_cast<std::size_t>(replaceAt)] = std::move(c);
      l->opaque[static_cast<std::size_t>(replaceAt)] = std::move(o);
      break;
    }
    l->colour.push_back(std::move(c));
    l->opaque.push_back(std::move(o));
  }
  DropStrip(l);
  return first;
}

// The drag image of the process (used from the thread that drags).
struct DragState {
  // A private copy holding just the dragged image, owned by the drag and freed by
  // ImageList_EndDrag.
  HIMAGELIST list = nullptr;
  Point hotspot;
  Point pos;  // in lock window coordinates
  // When null, pos counts from the screen origin.
  Hwnd lock = nullptr;
  // Created by the first ImageList_DragEnter of a drag and kept, hidden or shown, until
  // ImageList_EndDrag.
  Hwnd window = nullptr;
  bool shown = false;
};
DragState& Drag() {
  static auto* d = new DragState;
  return *d;
}

LRESULT DragImageProc(Hwnd h, UINT m, WPARAM w, LPARAM l) {
  // Lets hit tests fall through to the window below, so the image under the pointer does not hide
  // the drop target.
  if (m == WM_NCHITTEST) return HTTRANSPARENT;
  if (m == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
  // Reports the background as erased, because WM_PAINT fills the whole client area itself; erasing
  // first would only flicker.
  if (m == WM_ERASEBKGND) return 1;
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    Rect c;
    GetClientRect(h, &c);
    ctl::Fill(dc, c, GetSysColor(COLOR_WINDOW));
    HIMAGELIST list = Drag().list;
    if (list) ImageList_Draw(list, 0, dc, 0, 0, ILD_NORMAL);
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProc(h, m, w, l);
}

const wchar_t* DragClass() {
  // The initialiser of the static runs once, so the class is registered on first use and later
  // calls just return the name.
  static const wchar_t* name = [] {
    WNDCLASS wc;
    wc.lpfnWndProc = &DragImageProc;
    wc.lpszClassName = L"plat.ui.DragImage";
    wc.style = CS_SAVEBITS;
    RegisterClass(&wc);
    return L"plat.ui.DragImage";
  }();
  return name;
}

// Applies the drag state to the window in one call: position, size and visibility. With the lock
// window at (100, 50), pos (30, 20) and hotspot (8, 8), the corner lands at (122, 62). The origin
// is the lock window's outer corner, not its client area.
void PlaceDragWindow() {
  DragState& d = Drag();
  // A move before ImageList_DragEnter has no window yet and only records the position.
  if (!d.window) return;
  Rect wr{};
  if (d.lock) GetWindowRect(d.lock, &wr);
  int cx = 0, cy = 0;
  ImageList_GetIconSize(d.list, &cx, &cy);
  SetWindowPos(d.window, HWND_TOPMOST, wr.left + d.pos.x - d.hotspot.x, wr.top + d.pos.y - d.hotspot.y, cx, cy,
               SWP_NOACTIVATE | (d.shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
  if (cx <= 0 || cy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* l = new ImageListObject;
  l->cx = cx;
  l->cy = cy;
  l->flags = flags;
  l->grow = std::max(1, grow);
  // Only reserves room: the new list has no images whatever initial is, and a negative value
  // counts as zero.
  l->colour.reserve(static_cast<std::size_t>(std::max(0, initial)));
  std::lock_guard<std::mutex> g(ListLock());
  Lists().insert(l);
  return l;
}

BOOL ImageList_Destroy(HIMAGELIST l) {
  {
    std::lock_guard<std::mutex> g(ListLock());
    // Erasing under the lock decides who frees the list; a second call with the same handle finds
    // nothing and returns FALSE.
    if (!l || !Lists().erase(l)) return FALSE;
  }
  DropStrip(l);
  delete l;
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST l) {
  return Valid(l) ? static_cast<int>(l->colour.size()) : 0;
}

// Growing appends opaque black images, shrinking drops those at the end.
BOOL ImageList_SetImageCount(HIMAGELIST l, UINT count) {
  if (!Valid(l)) return FALSE;
  l->colour.resize(count, std::vector<std::uint32_t>(static_cast<std::size_t>(l->cx * l->cy), 0));
  l->opaque.resize(count, std::vector<std::uint8_t>(static_cast<std::size_t>(l->cx * l->cy), 1));
  DropStrip(l);
  return TRUE;
}

int ImageList_Add(HIMAGELIST l, HBITMAP image, HBITMAP mask) {
  if (!Valid(l)) return -1;
  int w = 0, h = 0, mw = 0, mh = 0;
  std::vector<std::uint32_t> px, mpx;
  if (!ReadBitmap(image, &w, &h, &px)) return -1;
  // A mask that cannot be read or is smaller than the image is dropped, and the image is added
  // without it.
  const bool hasMask = mask && ReadBitmap(mask, &mw, &mh, &mpx) && mw >= w && mh >= h;
  // AddPixels indexes the mask with the image's width, so a wider mask is repacked. With w 16 and
  // mw 20, pixel (2, 1) moves from 22 to 18. A taller mask needs nothing, as its extra rows come
  // last.
  if (hasMask && mw != w) {
    std::vector<std::uint32_t> fit(px.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) fit[static_cast<std::size_t>(y * w + x)] = mpx[static_cast<std::size_t>(y * mw + x)];
    mpx = std::move(fit);
  }
  return AddPixels(l, w, h, px, hasMask ? &mpx : nullptr, nullptr, -1);
}

int ImageList_AddMasked(HIMAGELIST l, HBITMAP image, COLORREF key) {
  if (!Valid(l)) return -1;
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  if (!ReadBitmap(image, &w, &h, &px)) return -1;
  const std::uint32_t k = Rgb(key);
  return AddPixels(l, w, h, px, nullptr, &k, -1);
}

BOOL ImageList_Replace(HIMAGELIST l, int index, HBITMAP image, HBITMAP mask) {
  if (!ValidIndex(l, index)) return FALSE;
  int w = 0, h = 0, mw = 0, mh = 0;
  std::vector<std::uint32_t> px, mpx;
  if (!ReadBitmap(image, &w, &h, &px)) return FALSE;
  // The mask must match the image's size exactly, since it is not repacked here.
  const bool hasMask = mask && ReadBitmap(mask, &mw, &mh, &mpx) && mw == w && mh == h;
  AddPixels(l, w, h, px, hasMask ? &mpx : nullptr, nullptr, index);
  return TRUE;
}

// An index of -1 empties the list; otherwise the images after the removed one move down by one
// index.
BOOL ImageList_Remove(HIMAGELIST l, int index) {
  if (!Valid(l)) return FALSE;
  if (index == -1) {
    l->colour.clear();
    l->opaque.clear();
  } else {
    if (!ValidIndex(l, index)) return FALSE;
    l->colour.erase(l->colour.begin() + index);
    l->opaque.erase(l->opaque.begin() + index);
  }
  DropStrip(l);
  return TRUE;
}

// Composes the image in a temporary 32-bit bitmap, then blends that onto dc. Transparent pixels
// get alpha 0 and leave the target as it was.
BOOL ImageList_DrawEx(HIMAGELIST l, int index, HDC dc, int x, int y, int dx, int dy, COLORREF bk, COLORREF fg,
                      UINT style) {
  if (!ValidIndex(l, index) || !dc) return FALSE;
  // Zero or negative means the full size, and larger values are cut to it: the image is clipped,
  // not stretched.
  const int w = dx > 0 ? std::min(dx, l->cx) : l->cx;
  const int h = dy > 0 ? std::min(dy, l->cy) : l->cy;
  if (bk == CLR_DEFAULT) bk = l->bk;
  const bool useMask = (l->flags & ILC_MASK) && !(style & ILD_IMAGE);
  const bool blend = (style & (ILD_BLEND25 | ILD_BLEND50)) != 0;
  const std::uint32_t tint = Rgb(fg == CLR_DEFAULT || fg == CLR_NONE ? GetSysColor(COLOR_HIGHLIGHT) : fg);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dib || !bits) return FALSE;
  auto* out = static_cast<std::uint8_t*>(bits);
  const auto& col = l->colour[static_cast<std::size_t>(index)];
  const auto& op = l->opaque[static_cast<std::size_t>(index)];
  for (int yy = 0; yy < h; ++yy)
    for (int xx = 0; xx < w; ++xx) {
      // The source row is l->cx wide even when w is smaller, whereas the output below uses w.
      const std::size_t s = static_cast<std::size_t>(yy * l->cx + xx);
      std::uint32_t c = col[s];
      bool o = !useMask || op[s];
      // Draws the mask itself: black where the image is opaque, white where it is transparent.
      if (style & ILD_MASK) {
        c = o ? 0 : 0xFFFFFF;
        o = true;
      } else if (!o && bk != CLR_NONE) {
        c = Rgb(bk);
        o = true;
      }
      // Runs after the background is filled in, so background pixels are tinted too; transparent
      // ones are left out.
      if (blend && o && !(style & ILD_MASK)) {
        // Averages one channel in place, rounding down: 0xFF with 0x00 gives 0x7F.
        auto mix = [](std::uint32_t a, std::uint32_t b, int shift) {
          return ((((a >> shift) & 0xFF) + ((b >> shift) & 0xFF)) / 2) << shift;
        };
        c = mix(c, tint, 0) | mix(c, tint, 8) | mix(c, tint, 16);
      }
      std::uint8_t* p = out + (static_cast<std::size_t>(yy) * static_cast<std::size_t>(w) + static_cast<std::size_t>(xx)) * 4;
      // AC_SRC_ALPHA expects colours already multiplied by alpha. As alpha is only 0 or 255,
      // zeroing the transparent pixels is enough.
      const std::uint8_t a = o ? 255 : 0;
      p[0] = o ? static_cast<std::uint8_t>(c & 0xFF) : 0;
      p[1] = o ? static_cast<std::uint8_t>((c >> 8) & 0xFF) : 0;
      p[2] = o ? static_cast<std::uint8_t>((c >> 16) & 0xFF) : 0;
      p[3] = a;
    }
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, dib);
  BLENDFUNCTION bf;
  bf.BlendOp = AC_SRC_OVER;
  bf.SourceConstantAlpha = 255;
  bf.AlphaFormat = AC_SRC_ALPHA;
  const BOOL ok = AlphaBlend(dc, x, y, w, h, mem, 0, 0, w, h, bf);
  // The bitmap has to leave the DC before it can be deleted.
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(dib);
  return ok;
}

BOOL ImageList_Draw(HIMAGELIST l, int index, HDC dc, int x, int y, UINT style) {
  return ImageList_DrawEx(l, index, dc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

BOOL ImageList_GetIconSize(HIMAGELIST l, int* cx, int* cy) {
  if (!Valid(l)) return FALSE;
  if (cx) *cx = l->cx;
  if (cy) *cy = l->cy;
  return TRUE;
}

// The images are dropped even if the size is unchanged; pixels stored for another cx and cy would
// be indexed wrongly.
BOOL ImageList_SetIconSize(HIMAGELIST l, int cx, int cy) {
  if (!Valid(l) || cx <= 0 || cy <= 0) return FALSE;
  l->cx = cx;
  l->cy = cy;
  l->colour.clear();  // as documented: the images are removed
  l->opaque.clear();
  DropStrip(l);
  return TRUE;
}

// Returns the previous colour; CLR_NONE can mean either that none was set or that the handle is
// invalid.
COLORREF ImageList_SetBkColor(HIMAGELIST l, COLORREF c) {
  if (!Valid(l)) return CLR_NONE;
  const COLORREF old = l->bk;
  l->bk = c;
  return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST l) {
  return Valid(l) ? l->bk : CLR_NONE;
}

// The bitmap returned stays the list's: the caller must not delete it, and it lasts only until the
// images next change or the list is destroyed.
BOOL ImageList_GetImageInfo(HIMAGELIST l, int index, IMAGEINFO* info) {
  if (!ValidIndex(l, index) || !info) return FALSE;
  if (!l->strip) {
    const int n = static_cast<int>(l->colour.size());
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = l->cx * n;
    bi.bmiHeader.biHeight = -l->cy;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    l->strip = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!l->strip || !bits) return FALSE;
    auto* p = static_cast<std::uint32_t*>(bits);
    // Images lie side by side, so a row is cx * n pixels. With cx 16 and n 3, pixel (2, 1) of
    // image 1 goes to 48 + 16 + 2 = 66.
    for (int k = 0; k < n; ++k)
      for (int y = 0; y < l->cy; ++y)
        for (int x = 0; x < l->cx; ++x)
          p[y * l->cx * n + k * l->cx + x] = l->colour[static_cast<std::size_t>(k)][static_cast<std::size_t>(y * l->cx + x)];
  }
  info->hbmImage = l->strip;
  info->hbmMask = nullptr;
  info->rcImage = Rect{index * l->cx, 0, (index + 1) * l->cx, l->cy};
  return TRUE;
}

// The strip is not copied, since two lists owning one bitmap would both delete it; the duplicate
// builds its own when asked.
HIMAGELIST ImageList_Duplicate(HIMAGELIST l) {
  if (!Valid(l)) return nullptr;
  HIMAGELIST c = ImageList_Create(l->cx, l->cy, l->flags, 0, l->grow);
  c->bk = l->bk;
  c->colour = l->colour;
  c->opaque = l->opaque;
  return c;
}

BOOL ImageList_GetPixel(HIMAGELIST l, int index, int x, int y, COLORREF* color, BOOL* opaque) {
  if (!ValidIndex(l, index) || x < 0 || y < 0 || x >= l->cx || y >= l->cy) return FALSE;
  const std::size_t s = static_cast<std::size_t>(y * l->cx + x);
  const std::uint32_t c = l->colour[static_cast<std::size_t>(index)][s];
  if (color) *color = RGB(static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c));
  if (opaque) *opaque = l->opaque[static_cast<std::size_t>(index)][s] ? TRUE : FALSE;
  return TRUE;
}

// Lets fn paint one image of the list's size. In a list with ILC_MASK, whatever fn leaves
// unpainted becomes transparent.
int ImageList_AddDrawn(HIMAGELIST l, void (*fn)(HDC, int, int, void*), void* ctx) {
  if (!Valid(l) || !fn) return -1;
  // fn must not use this exact magenta for pixels meant to be visible, and edges smoothed against
  // it keep a magenta tinge.
  const COLORREF key = RGB(0xFF, 0x00, 0xFF);
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(mem, l->cx, l->cy);
  HGDIOBJ old = SelectObject(mem, bmp);
  ctl::Fill(mem, Rect{0, 0, l->cx, l->cy}, key);
  fn(mem, l->cx, l->cy, ctx);
  // GetDIBits, used to read the pixels back, requires that the bitmap is not selected into a DC.
  SelectObject(mem, old);
  DeleteDC(mem);
  const int r = (l->flags & ILC_MASK) ? ImageList_AddMasked(l, bmp, key) : ImageList_Add(l, bmp, nullptr);
  DeleteObject(bmp);
  return r;
}

// Prepares the drag without showing anything; the window appears with ImageList_DragEnter. Working
// on a copy lets the source list change or go away during the drag.
BOOL ImageList_BeginDrag(HIMAGELIST track, int index, int dxHotspot, int dyHotspot) {
  if (!ValidIndex(track, index)) return FALSE;
  DragState& d = Drag();
  ImageList_EndDrag();
  HIMAGELIST copy = ImageList_Create(track->cx, track->cy, track->flags, 1, 1);
  copy->colour.push_back(track->colour[static_cast<std::size_t>(index)]);
  copy->opaque.push_back(track->opaque[static_cast<std::size_t>(index)]);
  d.list = copy;
  d.hotspot = Point{dxHotspot, dyHotspot};
  return TRUE;
}

// Harmless when no drag is active. The window goes first because its painting reads the list.
void ImageList_EndDrag() {
  DragState& d = Drag();
  if (d.window) DestroyWindow(d.window);
  d.window = nullptr;
  d.shown = false;
  d.lock = nullptr;
  if (d.list) ImageList_Destroy(d.list);
  d.list = nullptr;
}

// Needs a preceding ImageList_BeginDrag. Entering another lock window during the same drag reuses
// the existing drag window.
BOOL ImageList_DragEnter(Hwnd lock, int x, int y) {
  DragState& d = Drag();
  if (!d.list) return FALSE;
  d.lock = lock;
  d.pos = Point{x, y};
  d.shown = true;
  if (!d.window)
    d.window = CreateWindowEx(WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, DragClass(),
                              L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  PlaceDragWindow();
  InvalidateRect(d.window, nullptr, TRUE);
  return TRUE;
}

// Only hides the image; the list and window stay, so ImageList_DragEnter can show it again.
BOOL ImageList_DragLeave(Hwnd) {
  DragState& d = Drag();
  d.shown = false;
  if (d.window) ShowWindow(d.window, SW_HIDE);
  return TRUE;
}

// While the image is hidden, the window still follows but stays hidden.
BOOL ImageList_DragMove(int x, int y) {
  DragState& d = Drag();
  if (!d.list) return FALSE;
  d.pos = Point{x, y};
  PlaceDragWindow();
  return TRUE;
}

// Works only after ImageList_DragEnter has created the window.
BOOL ImageList_DragShowNolock(BOOL show) {
  DragState& d = Drag();
  if (!d.list || !d.window) return FALSE;
  d.shown = show != FALSE;
  PlaceDragWindow();
  return TRUE;
}

// Hands out the drag's own list, not a copy, so the caller must not destroy it. Without a drag it
// returns null, though both points are still written.
HIMAGELIST ImageList_GetDragImage(Point* pt, Point* hotspot) {
  DragState& d = Drag();
  if (pt) *pt = d.pos;
  if (hotspot) *hotspot = d.hotspot;
  return d.list;
}

Hwnd DragImageWindow() {
  DragState& d = Drag();
  return d.shown ? d.window : nullptr;
}

}  // namespace plat::ui
