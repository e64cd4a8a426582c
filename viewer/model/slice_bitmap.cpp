/*
 * Holds a slice's rendered pixels and hands them to GDI while someone draws. Configure fills a
 * process-memory buffer that MakeGdiBitmap copies into a bitmap, while Create reserves a mapping
 * through Setup and the first Pin lays a DIB section over it. LPCBM picks the matching way when it
 * is constructed and undoes it when destroyed; the last unpin makes the bitmap idle again. The
 * chunk set's lock must be taken before the bitmap's own lock, and a bitmap leaves the set before
 * its memory is closed or drawn from.
 */
#include "viewer/model/slice_bitmap.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/base/clock.h"
#include "viewer/model/color_table.h"
#include "viewer/model/image_palette.h"
#include "platform/ui/window.h"

namespace win = plat::ui::win;

namespace {
// Atomic because pins on different threads read it while it may be installed or removed. It can be
// null, so users load it once and test that copy.
std::atomic<IBitmapCache*> g_bitmapCache{nullptr};
}

void SetBitmapCache(IBitmapCache* cache) {
  g_bitmapCache.store(cache);
}

IBitmapCache* GetBitmapCache() {
  return g_bitmapCache.load();
}


// The header is checked before anything changes, so a refused call leaves the old bitmap intact. A
// negative height, which marks top-down rows, is accepted and stored as positive.
bool SliceBitmap::Configure(const win::BITMAPINFOHEADER& header, bool sectionBacked) {
  const int h = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  if (header.biWidth <= 0 || h == 0 || header.biBitCount == 0 || header.biBitCount > 32)
    return false;
  // The GDI bitmap has the old size and format; without this MakeGdiBitmap would find it and
  // return it unchanged.
  ReleaseGdiBitmap();
  m_header = header;
  m_header.biSize = sizeof(win::BITMAPINFOHEADER);
  m_header.biHeight = h;  // bottom-up
  m_sectionBacked = sectionBacked;
  width = fullWidth = header.biWidth;
  height = fullHeight = h;
  subRect = {0, 0, width, height};
  // Rows are rounded up to 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4 units,
  // 16 bytes.
  const std::size_t stride = ((static_cast<std::size_t>(width) * header.biBitCount + 31) / 32) * 4;
  m_section.assign(stride * h, 0);
  return true;
}

// Copies the section into the new bitmap, so pixels written to Section() later show only after
// ReleaseGdiBitmap and another call. An existing bitmap is kept as it is.
bool SliceBitmap::MakeGdiBitmap() {
  if (m_gdiBitmap) return true;
  if (m_section.empty()) return false;
  // The header and, for 8-bit pixels, all 256 entries of the colour table: the colour table
  // shown, else grey levels.
  struct {
    win::BITMAPINFOHEADER header;
    win::RGBQUAD colors[256];
  } info;
  info.header = m_header;
  if (m_header.biBitCount == 8) {
    info.header.biClrUsed = 256;
    // The grey tables are in the display table already (white-to-black inverts it).
    const int kind = colorTable ? colorTable->GetKind() : -1;
    const bool coloured =
        colorTable && kind != CColorTable::BLACK_TO_WHITE && kind != CColorTable::WHITE_TO_BLACK;
    for (int i = 0; i < 256; ++i) {
      // The multiplication repeats the level in all three channels: 128 gives 0x808080.
      const std::uint32_t c =
          coloured ? colorTable->GetEntry(i) : static_cast<std::uint32_t>(i * 0x010101);
      // Table entries carry red in the low byte, while RGBQUAD starts with blue, so the channels
      // are moved one by one.
      info.colors[i].rgbRed = static_cast<std::uint8_t>(c & 0xFF);
      info.colors[i].rgbGreen = static_cast<std::uint8_t>((c >> 8) & 0xFF);
      info.colors[i].rgbBlue = static_cast<std::uint8_t>((c >> 16) & 0xFF);
    }
  }
  void* bits = nullptr;
  m_gdiBitmap = plat::ui::CreateDIBSection(nullptr, reinterpret_cast<const win::BITMAPINFO*>(&info),
                                           0, &bits, nullptr, 0);
  if (!m_gdiBitmap) return false;
  if (bits) std::memcpy(bits, m_section.data(), m_section.size());
  ++gdiBitmapsMade;
  return true;
}

void SliceBitmap::ReleaseGdiBitmap() {
  if (!m_gdiBitmap) return;
  plat::ui::DeleteObject(m_gdiBitmap);
  m_gdiBitmap = nullptr;
}

LPCBM::LPCBM(SliceBitmap* bitmap) : m_bitmap(bitmap) {
  if (!m_bitmap) return;
  // The chunk set's lock before the bitmap's: the set releases idle bitmaps under its lock.
  // Bitmaps kept in process memory are no chunks and do without it.
  std::unique_lock<std::recursive_mutex> setLock(SChunkSet::Instance().Mutex());
  // Without a mapping the set's lock is given back before the wait for the bitmap's lock, so other
  // bitmaps are not held up.
  if (!m_bitmap->HasData()) setLock.unlock();
  std::lock_guard<std::mutex> lock(m_bitmap->Lock());
  if (m_bitmap->HasData()) {
    m_bitmap->Pin();
    // m_mapped records which way was taken, so the destructor undoes the same one. Making the
    // section can fail, so GetBitmap may be null even when pinned.
    m_pinned = m_mapped = true;
    m_scale = m_bitmap->scale;
    m_label = m_bitmap->label;
  } else if (m_bitmap->IsSectionBacked()) {
    // Only the first pin takes the bitmap out of the idle cache and builds the GDI bitmap; later
    // ones just count.
    if (m_bitmap->pinCount == 0) {
      if (IBitmapCache* cache = GetBitmapCache()) cache->LeaveIdle(m_bitmap);
      m_bitmap->MakeGdiBitmap();
    }
    ++m_bitmap->pinCount;
    m_pinned = true;
  } else {
    m_scale = m_bitmap->scale;
    m_label = m_bitmap->label;
  }
}

LPCBM::~LPCBM() {
  if (!m_bitmap || !m_pinned) return;
  if (m_mapped) {
    std::lock_guard<std::recursive_mutex> setLock(SChunkSet::Instance().Mutex());
    std::lock_guard<std::mutex> lock(m_bitmap->Lock());
    m_bitmap->Unpin();
    return;
  }
  std::lock_guard<std::mutex> lock(m_bitmap->Lock());
  if (--m_bitmap->pinCount == 0) {
    m_bitmap->ReleaseGdiBitmap();
    // The time is set before the bitmap enters the cache, so the cache finds it up to date.
    m_bitmap->lastUse = plat::TickCount();
    if (IBitmapCache* cache = GetBitmapCache()) cache->EnterIdle(m_bitmap);
  }
}

win::HBITMAP LPCBM::GetBitmap() const {
  return m_bitmap ? m_bitmap->GetGdiBitmap() : nullptr;
}

// ---- pixel memory in a mapping ----

namespace {
constexpr std::uint32_t kKeepBuffers = SSliceStateRecord::kKeepZoomBuffer;

// Computed in 64 bits so that wide images do not overflow. 5 pixels at 8 bits need 5 bytes and
// take 8.
std::int64_t StrideOf(const win::BITMAPINFOHEADER& h) {
  const std::int64_t rowBytes = (static_cast<std::int64_t>(h.biBitCount) * h.biWidth + 7) / 8;
  return (rowBytes + 3) / 4 * 4;
}
}  // namespace

SliceBitmap::SliceBitmap(CSliceModel* owner) : CSliceDataChunk(owner), m_owner(owner) {
  Reset();
}

// Leaves the chunk set first and under its lock, so the set cannot pick a bitmap that is being
// destroyed.
SliceBitmap::~SliceBitmap() {
  {
    SChunkSet& set = SChunkSet::Instance();
    std::lock_guard<std::recursive_mutex> setLock(set.Mutex());
    set.Remove(this);
    ReleaseDibSection();
    CloseMapping();
  }
  ReleaseGdiBitmap();
}

// Null unless a DIB section exists. With 4 rows of 16 bytes the last row starts at 64 - 16 = 48.
std::uint8_t* SliceBitmap::GetBits(bool last) const {
  if (!m_bits) return nullptr;
  if (!last) return m_bits;
  const std::int64_t stride = StrideOf(m_header);
  if (m_sectionBytes < stride) return nullptr;
  return m_bits + (m_sectionBytes - stride);
}

void SliceBitmap::CloseMapping() {
  if (!m_mapping.IsOpen()) return;
  // The size has to be read before Close, so that the set's total drops by the amount Setup added.
  SChunkSet::Instance().AddBytes(-static_cast<std::int64_t>(m_mapping.Size()), 0);
  m_mapping.Close();
}

// The section goes before the mapping it views. Reset also clears the header, so width, height and
// size read 0 afterwards.
void SliceBitmap::Release() {
  SChunkSet& set = SChunkSet::Instance();
  std::lock_guard<std::recursive_mutex> setLock(set.Mutex());
  set.Remove(this);
  ReleaseDibSection();
  CloseMapping();
  Reset();
}

std::vector<std::uint8_t> SliceBitmap::CopyBits() {
  std::unique_lock<std::recursive_mutex> setLock(SChunkSet::Instance().Mutex());
  if (!HasData()) {
    // An in-process bitmap: its section.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_section;
  }
  // The set's lock is still held here, so the memory cannot be released between the check and the
  // pin. The pin locks it again, which the recursive mutex allows; the copy then runs without it.
  LPCBM pin(this);
  setLock.unlock();
  // Declared after the pin, so it is released first. The pin's destructor takes this same
  // non-recursive mutex and would otherwise block on itself.
  std::lock_guard<std::mutex> lock(m_lock);
  const std::uint8_t* bits = GetBits(false);
  const std::int64_t size = StrideOf(m_header) * m_header.biHeight;
  if (!bits || size <= 0 || size > m_sectionBytes) return {};
  return std::vector<std::uint8_t>(bits, bits + size);
}

bool SliceBitmap::HasMemory() const {
  std::lock_guard<std::recursive_mutex> setLock(SChunkSet::Instance().Mutex());
  return HasData();
}

bool SliceBitmap::IsRendered() const {
  std::lock_guard<std::recursive_mutex> setLock(SChunkSet::Instance().Mutex());
  return HasData() && valid;
}

// With a pin held only the mapping stays; the valid flag, the GDI bitmap and the process-memory
// pixels go in any case.
void SliceBitmap::Discard() {
  std::lock_guard<std::recursive_mutex> setLock(SChunkSet::Instance().Mutex());
  {
    std::lock_guard<std::mutex> lock(m_lock);
    ReleaseGdiBitmap();
    // Swapping with an empty vector gives the storage back, whereas clear() would keep the
    // capacity.
    std::vector<std::uint8_t>().swap(m_section);
    valid = false;
    if (pinCount > 0) return;
  }
  Release();
}

// Two separate holds count here: the flag set through SetPinned and the number of live pins.
bool SliceBitmap::CanRelease() const {
  if (m_pinned || pinCount > 0) return false;
  if (m_owner) {
    if (SSliceStateRecord* record = m_owner->GetStateRecord())
      if (record->flags.load() & kKeepBuffers) return false;
  }
  return true;
}

// Does not free the mapping or the DIB section, so callers release those first. The attached
// colour table and the pin count survive.
void SliceBitmap::Reset() {
  m_renderWord = 1;
  m_bits = nullptr;
  m_sectionBytes = 0;
  scale = 1.0;
  valid = false;
  label.clear();
  m_colorUsage = win::DIB_RGB_COLORS;
  m_freeEntries = 0;
  m_firstFree = 0;
  m_paletteIndices = false;
  m_tint = static_cast<win::COLORREF>(-1);
  m_header = win::BITMAPINFOHEADER{};
  m_requested = win::BITMAPINFOHEADER{};
  std::fill(std::begin(m_colors), std::end(m_colors), win::RGBQUAD{});
}

bool SliceBitmap::Create(const win::BITMAPINFOHEADER& header) {
  SChunkSet& set = SChunkSet::Instance();
  std::lock_guard<std::recursive_mutex> setLock(set.Mutex());
  // Compared with m_requested, not m_header, because Setup changes the size and colour counts in
  // m_header. m_bits must be set too, so reuse applies only while a DIB section exists.
  if (m_mapping.IsOpen() && m_bits &&
      std::memcmp(&header, &m_requested, sizeof(win::BITMAPINFOHEADER)) == 0 &&
      m_sectionBytes >= static_cast<std::int64_t>(m_header.biSizeImage)) {
    m_renderWord &= 0x00FF;  // the memory was not made by this call
    return true;
  }
  set.Remove(this);
  ReleaseDibSection();
  CloseMapping();
  Reset();
  return Setup(header);
}

// Unlike Configure this refuses a negative height. After a refusal m_header is zero and the bitmap
// reports no size.
bool SliceBitmap::Setup(const win::BITMAPINFOHEADER& header) {
  m_header = header;
  m_requested = header;
  if (header.biWidth <= 0 || header.biHeight <= 0 || header.biBitCount == 0 ||
      header.biBitCount > 32) {
    m_header = win::BITMAPINFOHEADER{};
    return false;
  }
  if (header.biBitCount <= 8) {
    if (CImagePalette::IsSystemPaletteMode()) {
      win::HDC screen = plat::ui::GetDC(nullptr);
      const int size = plat::ui::GetDeviceCaps(screen, win::SIZEPALETTE);
      const int reserved = plat::ui::GetDeviceCaps(screen, win::NUMRESERVED);
      plat::ui::ReleaseDC(nullptr, screen);
      // With 256 entries and 20 reserved, 236 are free and the first is 10. Level 0 maps to 10 and
      // level 255 to 235 + 10 = 245, so the reserved entries at both ends are left out.
      m_freeEntries = size - reserved;
      m_firstFree = reserved / 2;
      m_header.biClrUsed = m_header.biClrImportant = 256;
      // DIB_PAL_COLORS expects 16-bit palette indices in place of colours, so the colour array is
      // filled as such.
      auto* indices = reinterpret_cast<std::uint16_t*>(m_colors);
      for (int i = 0; i < 256; ++i)
        indices[i] = static_cast<std::uint16_t>((i * m_freeEntries / 256) % 256 + m_firstFree);
      m_colorUsage = win::DIB_PAL_COLORS;
      m_paletteIndices = true;
    } else {
      // With palette indices the table object does not apply: the palette carries the colours.
      m_colorUsage = win::DIB_RGB_COLORS;
      m_paletteIndices = false;
      FillRgbColors();
    }
  } else {
    m_header.biClrUsed = 0;
    m_colorUsage = win::DIB_RGB_COLORS;
    m_paletteIndices = false;
  }
  SChunkSet& set = SChunkSet::Instance();
  set.Trim();
  const std::int64_t size = StrideOf(m_header) * m_header.biHeight;
  // biSizeImage has 32 bits; a larger size would be cut off there.
  if (size <= 0 || size > 0xFFFFFFFFll) {
    m_header = win::BITMAPINFOHEADER{};
    return false;
  }
  m_header.biSizeImage = static_cast<DWORD>(size);
  const bool created = m_mapping.CreateAnonymous(static_cast<std::uint64_t>(size)) == ERROR_SUCCESS;
  if (created) {
    set.AddBytes(size, 0);
    // From here the set may release the bitmap at any time until it is pinned.
    set.Insert(this);
  }
  // The high byte tells WasCreated that the memory is new; the low byte is kept, so 0x0001 becomes
  // 0x0101.
  m_renderWord = static_cast<std::uint16_t>((m_renderWord & 0x00FF) | (created ? 0x0100 : 0));
  return created;
}

// The grey ramp is written first and stays when no table is attached.
void SliceBitmap::FillRgbColors() {
  for (int i = 0; i < 256; ++i) {
    const auto g = static_cast<std::uint8_t>(i);
    m_colors[i] = win::RGBQUAD{g, g, g, 0};
  }
  if (!m_colorTableObject) return;
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t c = m_colorTableObject->GetEntry(i);
    m_colors[i].rgbRed = static_cast<std::uint8_t>(c & 0xFF);
    m_colors[i].rgbGreen = static_cast<std::uint8_t>((c >> 8) & 0xFF);
    m_colors[i].rgbBlue = static_cast<std::uint8_t>((c >> 16) & 0xFF);
  }
}

void SliceBitmap::SetColorTableObject(const CColorTable* table) {
  if (table == m_colorTableObject) return;
  m_colorTableObject = table;
  if (m_header.biBitCount != 0 && m_header.biBitCount <= 8 && !m_paletteIndices) {
    FillRgbColors();
    // The entries no longer hold the tint ramp. Without this a SetTint with the earlier colour
    // would return early and leave them.
    m_tint = static_cast<win::COLORREF>(-1);
  }
}

bool SliceBitmap::CreateDibSection() {
  if (!m_mapping.IsOpen()) return false;
  if (!m_dib) {
    struct {
      win::BITMAPINFOHEADER header;
      win::RGBQUAD colors[256];
    } info;
    info.header = m_header;
    info.header.biSize = sizeof(win::BITMAPINFOHEADER);
    info.header.biPlanes = 1;
    std::copy(std::begin(m_colors), std::end(m_colors), info.colors);
    void* bits = nullptr;
    if (m_colorUsage == win::DIB_PAL_COLORS) {
      CImagePalette palette(CImagePalette::kAutomatic);
      // Palette indices are resolved against the palette selected in the device context, so it is
      // selected for the call and put back before the context is released.
      win::HDC screen = plat::ui::GetDC(nullptr);
      win::HPALETTE old = palette.GetHandle()
                              ? plat::ui::SelectPalette(screen, palette.GetHandle(), 0)
                              : nullptr;
      m_dib = plat::ui::CreateDIBSection(screen, reinterpret_cast<const win::BITMAPINFO*>(&info),
                                         m_colorUsage, &bits, &m_mapping, 0);
      if (old) plat::ui::SelectPalette(screen, old, 0);
      plat::ui::ReleaseDC(nullptr, screen);
    } else {
      m_dib = plat::ui::CreateDIBSection(nullptr, reinterpret_cast<const win::BITMAPINFO*>(&info),
                                         m_colorUsage, &bits, &m_mapping, 0);
    }
    // On failure the header is cleared too, so the bitmap reports a size of 0 although the mapping
    // is still open.
    if (!m_dib || !bits) {
      if (m_dib) plat::ui::DeleteObject(m_dib);
      m_dib = nullptr;
      m_bits = nullptr;
      m_sectionBytes = 0;
      m_header = win::BITMAPINFOHEADER{};
      return false;
    }
    m_bits = static_cast<std::uint8_t*>(bits);
    win::DIBSECTION ds;
    if (plat::ui::GetObject(m_dib, sizeof ds, &ds) == sizeof ds) {
      // The section may report an image size of 0; the size worked out in Setup is used then.
      m_sectionBytes = ds.dsBmih.biSizeImage ? ds.dsBmih.biSizeImage : m_header.biSizeImage;
    } else {
      m_sectionBytes = m_header.biSizeImage;
    }
    ++gdiBitmapsMade;
  }
  return true;
}

void SliceBitmap::ReleaseDibSection() {
  if (m_dib) plat::ui::DeleteObject(m_dib);
  m_dib = nullptr;
  // The pointer leads into the deleted section, so it has to go with it.
  m_bits = nullptr;
}

void SliceBitmap::SetTint(win::COLORREF color) {
  if (color == m_tint) return;
  const float red = static_cast<float>(color & 0xFF);
  const float green = static_cast<float>((color >> 8) & 0xFF);
  const float blue = static_cast<float>((color >> 16) & 0xFF);
  float x = 0.0f;
  // The step is 1/255, so entry 255 reaches the full colour. Adding 0.5 rounds: a channel of 200
  // at entry 128 is 100.39, stored as 100.
  for (int i = 0; i < 256; ++i, x += 0.003921569f) {
    m_colors[i].rgbBlue = static_cast<std::uint8_t>(blue * x + 0.5f);
    m_colors[i].rgbGreen = static_cast<std::uint8_t>(green * x + 0.5f);
    m_colors[i].rgbRed = static_cast<std::uint8_t>(red * x + 0.5f);
  }
  m_tint = color;
}

void SliceBitmap::Pin() {
  if (pinCount == 0) {
    // Taken out of the set before the section is made, so a bitmap being drawn from is no
    // candidate for release.
    SChunkSet::Instance().Remove(this);
    CreateDibSection();
  }
  ++pinCount;
}

void SliceBitmap::Unpin() {
  if (pinCount == 0) return;
  if (--pinCount == 0) {
    ReleaseDibSection();
    Touch();
    lastUse = GetTick();
    // The memory may have been freed while pinned, and then there is nothing for the set to hold.
    if (m_mapping.IsOpen()) SChunkSet::Instance().Insert(this);
  }
}
