/*
 * Creates, loads and recolours bitmaps that stay selected in a memory device context of their own.
 * CreateDIB, CreateCompatible and AttachDIB first obtain the new handles and then pass them to
 * Take, which frees the old picture, so a failed call leaves the old picture in place. The two
 * loaders go through AttachDIB, which also builds a palette from the colour table of images with
 * at most 256 colours. The colour setters depend on that arrangement: they write through m_dc to
 * the selected bitmap and the selected palette. The free functions at the end convert between
 * colour tables and palettes.
 */
#include "viewer/scene/image.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/ui/resources.h"

using namespace plat::ui::win;
using plat::ui::Dc;
using plat::ui::Palette;
using plat::ui::Size;

UI_IMPLEMENT_DYNCREATE(CDIBitmap, plat::ui::Object)

namespace {
// Bits per pixel and used colours of a bitmap (a DIB section's header when there is one).
void DibInfo(HGDIOBJ bitmap, int* bpp, int* used) {
  DIBSECTION ds;
  *bpp = 0;
  *used = 0;
  // GetObject fills a whole DIBSECTION just for DIB sections; for other bitmaps it returns a
  // smaller size, and the code falls through to the plain BITMAP query below.
  if (plat::ui::GetObject(bitmap, static_cast<int>(sizeof(ds)), &ds) ==
      static_cast<int>(sizeof(ds))) {
    *bpp = ds.dsBmih.biBitCount * std::max<int>(1, ds.dsBmih.biPlanes);
    *used = static_cast<int>(ds.dsBmih.biClrUsed);
    return;
  }
  BITMAP bm;
  if (plat::ui::GetObject(bitmap, static_cast<int>(sizeof(bm)), &bm))
    *bpp = bm.bmBitsPixel * std::max<int>(1, bm.bmPlanes);
}

// A used count in the header wins; otherwise the count follows from the depth, so 8 bits give 1 <<
// 8 = 256. The limit of 31 keeps the shift inside an int, and 32-bit images report 0. A 24-bit
// image reports 16777216, so callers that want a real colour table must test for 256 or less.
int ColorCountOf(HGDIOBJ bitmap) {
  int bpp = 0, used = 0;
  DibInfo(bitmap, &bpp, &used);
  if (used) return used;
  return bpp > 0 && bpp < 31 ? 1 << bpp : 0;
}
}  // namespace

XImage::XImage() = default;

// The result of CreateDIB is dropped here, so after a failure the object simply holds no bitmap.
XImage::XImage(int cx, int cy, int bitsPerPixel, Dc* reference) {
  CreateDIB(cx, cy, bitsPerPixel, nullptr, 0, reference);
}

XImage::~XImage() {
  Free();
}

// The order matters: GDI does not delete a bitmap that is still selected into a context, so the
// previous one is put back first. The palette goes last, once the context that had it selected is
// gone. Each step checks its handle or clears it, so an empty image can be freed too.
void XImage::Free() {
  if (m_previous) {
    m_dc.SelectObject(m_previous);
    m_previous = nullptr;
  }
  if (m_dc.m_hDC) m_dc.DeleteDC();
  DeleteObject();
  if (m_palette) {
    plat::ui::DeleteObject(m_palette);
    m_palette = nullptr;
  }
}

// Both handles belong to the image from here on. The bitmap must not be selected into another
// context at this point, and the one it displaces is kept for Free to restore.
void XImage::Take(HBITMAP bitmap, HDC memory) {
  Free();
  Attach(bitmap);
  m_dc.Attach(memory);
  m_previous = m_dc.SelectObject(bitmap);
}

bool XImage::CreateDIB(int cx, int cy, int bitsPerPixel, HANDLE section, DWORD sectionOffset,
                       Dc* reference) {
  HDC memory = plat::ui::CreateCompatibleDC(reference ? reference->m_hDC : nullptr);
  if (!memory) return false;
  // A depth of 0 means "same as the reference", which therefore must be given; 8 bits on 1 plane
  // gives 8.
  if (bitsPerPixel == 0) {
    if (!reference) {
      plat::ui::DeleteDC(memory);
      return false;
    }
    bitsPerPixel = reference->GetDeviceCaps(BITSPIXEL) * reference->GetDeviceCaps(PLANES);
  }
  const int colors = bitsPerPixel <= 8 ? 1 << bitsPerPixel : 0;
  // BITMAPINFO ends in a colour array, so room for at least one entry is kept even when there is
  // no table. For 8 bits this is 40 + 256 * 4 = 1064 bytes. The vector is zeroed, so a new table
  // starts all black.
  std::vector<std::uint8_t> header(sizeof(BITMAPINFOHEADER) +
                                   static_cast<std::size_t>(std::max(colors, 1)) * sizeof(RGBQUAD));
  auto* info = reinterpret_cast<BITMAPINFO*>(header.data());
  info->bmiHeader.biSize = 40;
  info->bmiHeader.biWidth = cx;
  info->bmiHeader.biHeight = cy;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = static_cast<WORD>(bitsPerPixel);
  info->bmiHeader.biCompression = BI_RGB;
  info->bmiHeader.biClrUsed = static_cast<DWORD>(colors);
  void* bits = nullptr;
  HBITMAP bitmap = plat::ui::CreateDIBSection(reference ? reference->m_hDC : nullptr, info,
                                              DIB_RGB_COLORS, &bits, section, sectionOffset);
  if (!bitmap) {
    plat::ui::DeleteDC(memory);
    return false;
  }
  // Only now is the old picture released; the failure paths above delete just the new context.
  Take(bitmap, memory);
  return true;
}

bool XImage::CreateCompatible(int cx, int cy, Dc* reference) {
  if (!reference) return false;
  HDC memory = plat::ui::CreateCompatibleDC(reference->m_hDC);
  if (!memory) return false;
  HBITMAP bitmap = plat::ui::CreateCompatibleBitmap(reference->m_hDC, cx, cy);
  if (!bitmap) {
    plat::ui::DeleteDC(memory);
    return false;
  }
  Take(bitmap, memory);
  return true;
}

bool XImage::LoadFile(const wchar_t* path, UINT extraFlags) {
  plat::ui::GraphicObject loaded;
  loaded.Attach(static_cast<HGDIOBJ>(plat::ui::LoadImage(
      nullptr, path, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE | extraFlags)));
  return loaded.m_hObject && AttachDIB(loaded);
}

bool XImage::LoadResourceId(UINT resourceId) {
  return LoadResourceName(MAKEINTRESOURCE(resourceId));
}

bool XImage::LoadResourceName(const wchar_t* name) {
  plat::ui::GraphicObject loaded;
  loaded.Attach(static_cast<HGDIOBJ>(plat::ui::LoadImage(plat::ui::GetModuleHandle(nullptr), name,
                                                         IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  return loaded.m_hObject && AttachDIB(loaded);
}

// On success the handle is detached from the argument and owned by the image. On failure it stays
// with the argument, and this image is unchanged.
bool XImage::AttachDIB(plat::ui::GraphicObject& bitmap) {
  HDC memory = plat::ui::CreateCompatibleDC(nullptr);
  if (!memory) return false;
  const int count = ColorCountOf(bitmap.m_hObject);
  HPALETTE palette = nullptr;
  // Deeper images have no colour table to read and are taken without a palette.
  if (count > 0 && count <= 256) {
    std::vector<RGBQUAD> table(static_cast<std::size_t>(count));
    HGDIOBJ old = plat::ui::SelectObject(memory, bitmap.m_hObject);
    const UINT read = plat::ui::GetDIBColorTable(memory, 0, static_cast<UINT>(count), table.data());
    // The bitmap has to be out of the context again before Take selects it. Otherwise Take would
    // record the bitmap itself as the previous object, and Free could not deselect it.
    plat::ui::SelectObject(memory, old);
    Palette built;
    // Storing fewer entries than were read is a failure. The separate test for 0 is needed because
    // an empty read stores 0 entries, and 0 is not less than 0.
    if (SetPaletteFromColors(built, table.data(), static_cast<int>(read), PC_NOCOLLAPSE, false) <
            static_cast<int>(read) ||
        read == 0) {
      plat::ui::DeleteDC(memory);
      return false;
    }
    // Detaching lets the palette handle outlive the local object; m_palette becomes its owner
    // below.
    palette = static_cast<HPALETTE>(built.Detach());
  }
  Take(static_cast<HBITMAP>(bitmap.Detach()), memory);
  if (palette) {
    m_palette = palette;
    m_dc.SelectPalette(palette, FALSE);
  }
  return true;
}

// Writes the bitmap's colour table first and then the same colours into the palette selected in
// m_dc. At most GetColorCount() entries are used, so 300 colours offered to an 8-bit image are cut
// to 256. Returns the number of palette entries set, or 0 when a step fails.
int XImage::SetColorTable(const RGBQUAD* colors, int count) {
  if (!m_hObject || !colors) return 0;
  const int n = std::min(GetColorCount(), count);
  if (n <= 0) return 0;
  if (plat::ui::SetDIBColorTable(m_dc.m_hDC, 0, static_cast<UINT>(n), colors) == 0) return 0;
  HPALETTE selected = static_cast<HPALETTE>(plat::ui::GetCurrentObject(m_dc.m_hDC, OBJ_PAL));
  std::vector<PALETTEENTRY> entries(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    entries[static_cast<std::size_t>(i)] = {colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue,
                                            0};
  ApplyPaletteFlags(entries.data(), n, PC_NOCOLLAPSE, false);
  return static_cast<int>(
      plat::ui::SetPaletteEntries(selected, 0, static_cast<UINT>(n), entries.data()));
}

int XImage::SetColorTableFromPalette(HPALETTE palette, bool realise) {
  const UINT n = plat::ui::GetPaletteEntries(palette, 0, 0, nullptr);
  if (n == 0) return 0;
  std::vector<PALETTEENTRY> entries(n);
  plat::ui::GetPaletteEntries(palette, 0, n, entries.data());
  HPALETTE selected = static_cast<HPALETTE>(plat::ui::GetCurrentObject(m_dc.m_hDC, OBJ_PAL));
  // With realise set, the colours go to the selected palette and are realized, while the bitmap's
  // colour table is left as it is.
  if (realise) {
    plat::ui::SetPaletteEntries(selected, 0, n, entries.data());
    m_dc.RealizePalette();
    return static_cast<int>(n);
  }
  if (GetBitsPerPixel() > 8) return 0;
  // The table has the bitmap's size, not the palette's: surplus palette entries are ignored, and
  // slots beyond the palette become black. The copy goes field by field because RGBQUAD stores
  // blue first and PALETTEENTRY red first.
  std::vector<RGBQUAD> table(static_cast<std::size_t>(std::max(GetColorCount(), 0)));
  for (std::size_t i = 0; i < table.size() && i < n; ++i)
    table[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
  plat::ui::SetDIBColorTable(m_dc.m_hDC, 0, static_cast<UINT>(table.size()), table.data());
  plat::ui::SetPaletteEntries(selected, 0, n, entries.data());
  return static_cast<int>(n);
}

// Scales drawing through m_dc so that cx by cy logical units cover the whole bitmap. A negative cy
// turns the y axis upwards: with a bitmap 100 pixels high and cy = -50, logical y 50 maps to pixel
// row 0 and logical y 0 to 100.
void XImage::SetLogicalSize(int cx, int cy) {
  if (!m_dc.m_hDC || !m_hObject) return;
  const Size s = GetBitmapSize();
  m_dc.SetMapMode(MM_ANISOTROPIC);
  if (cy < 0) m_dc.SetWindowOrg(0, -cy);
  m_dc.SetViewportExt(s.cx, s.cy);
  m_dc.SetWindowExt(std::abs(cx), cy);
}

Size XImage::GetBitmapSize() const {
  BITMAP bm;
  if (!m_hObject || !plat::ui::GetObject(m_hObject, static_cast<int>(sizeof(bm)), &bm)) return {};
  return {bm.bmWidth, bm.bmHeight};
}

int XImage::GetBitsPerPixel() const {
  int bpp = 0, used = 0;
  DibInfo(m_hObject, &bpp, &used);
  return bpp;
}

int XImage::GetColorCount() const {
  return m_hObject ? ColorCountOf(m_hObject) : 0;
}

std::uint8_t* XImage::GetBits() const {
  BITMAP bm;
  if (!m_hObject || !plat::ui::GetObject(m_hObject, static_cast<int>(sizeof(bm)), &bm))
    return nullptr;
  // bmBits is null for a bitmap that is not a DIB section, so callers must check the result even
  // when a bitmap is held.
  return static_cast<std::uint8_t*>(bm.bmBits);
}

// Palette helpers

void ApplyPaletteFlags(PALETTEENTRY* entries, int count, std::uint8_t flags, bool keepStaticFlags) {
  for (int i = 0; i < count; ++i) entries[i].peFlags = flags;
  if (keepStaticFlags) return;
  HDC screen = plat::ui::GetDC(nullptr);
  int s = screen ? plat::ui::GetDeviceCaps(screen, NUMCOLORS) : -1;
  if (screen) plat::ui::ReleaseDC(nullptr, screen);
  // Displays without a small fixed colour set report -1 for NUMCOLORS; 20 is then assumed, 10 at
  // each end of the palette.
  if (s <= 0) s = 20;
  int first, last;
  // With 256 entries and 20 static colours, entries 0 to 9 and 246 to 255 get flag 0. A palette
  // shorter than the static set is split in two halves that cover it wholly, so 15 entries give 8
  // + 7 and all flags are cleared.
  if (count < s) {
    first = (count + 1) / 2;
    last = count - first;
  } else {
    first = s / 2;
    last = s / 2;
  }
  for (int i = 0; i < first; ++i) entries[i].peFlags = 0;
  for (int i = count - last; i < count; ++i) entries[i].peFlags = 0;
}

int StorePaletteEntries(Palette& palette, const PALETTEENTRY* entries, int count) {
  if (count <= 0) return 0;
  if (palette.m_hObject) {
    auto h = static_cast<HPALETTE>(palette.m_hObject);
    // A failed resize is tolerated when the palette already has room for count entries; it then
    // keeps its larger size.
    if (!plat::ui::ResizePalette(h, static_cast<UINT>(count)) && palette.GetEntryCount() < count)
      return 0;
    return static_cast<int>(palette.SetPaletteEntries(0, static_cast<UINT>(count), entries));
  }
  std::vector<std::uint8_t> storage(sizeof(LOGPALETTE) +
                                    static_cast<std::size_t>(count) * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(storage.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = static_cast<WORD>(count);
  std::copy(entries, entries + count, &lp->palPalEntry[0]);
  return palette.CreatePalette(lp) ? count : 0;
}

int SetPaletteFromColors(Palette& palette, const RGBQUAD* colors, int count, std::uint8_t flags,
                         bool keepStaticFlags) {
  if (!colors || count <= 0) return 0;
  std::vector<PALETTEENTRY> entries(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    entries[static_cast<std::size_t>(i)] = {colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue,
                                            0};
  ApplyPaletteFlags(entries.data(), count, flags, keepStaticFlags);
  return StorePaletteEntries(palette, entries.data(), count);
}

bool CopyPaletteEntries(Palette& palette, HPALETTE source) {
  const UINT n = plat::ui::GetPaletteEntries(source, 0, 0, nullptr);
  if (n == 0) return false;
  std::vector<PALETTEENTRY> entries(n);
  if (plat::ui::GetPaletteEntries(source, 0, n, entries.data()) != n) return false;
  return StorePaletteEntries(palette, entries.data(), static_cast<int>(n)) == static_cast<int>(n);
}

// Fills entries below low with black and those from high on with white, with a rising ramp
// between. For length 256, low 64 and high 191 the step is 256 / 128 = 2, so entry 64 is 0, entry
// 65 is 2 and entry 190 is 252.
void BuildGrayRamp(RGBQUAD* colors, int length, int low, int high) {
  low &= 0xFF;
  high &= 0xFF;
  // Equal or reversed limits collapse to their midpoint, which leaves a hard edge from black to
  // white and also keeps the divisor below at 1.
  if (low >= high) low = high = (low + high) / 2;
  const double step = static_cast<double>(length) / (high - low + 1);
  // Starting at one half makes the truncating cast below round to the nearest level.
  double level = 0.5;
  for (int i = 0; i < length; ++i) {
    BYTE v;
    if (i < low) {
      v = 0;
    } else if (i < high) {
      v = static_cast<BYTE>(std::min(255.0, level));
      level += step;
    } else {
      v = 255;
    }
    colors[i] = {v, v, v, 0};
  }
}
