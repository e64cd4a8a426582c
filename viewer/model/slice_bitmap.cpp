#include "viewer/model/slice_bitmap.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/base/clock.h"
#include "viewer/model/color_table.h"

namespace win = plat::ui::win;

namespace {
std::atomic<IBitmapCache*> g_bitmapCache{nullptr};
}

void SetBitmapCache(IBitmapCache* cache) {
  g_bitmapCache.store(cache);
}

IBitmapCache* GetBitmapCache() {
  return g_bitmapCache.load();
}

SliceBitmap::~SliceBitmap() {
  ReleaseGdiBitmap();
}

bool SliceBitmap::Configure(const win::BITMAPINFOHEADER& header, bool sectionBacked) {
  const int h = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  if (header.biWidth <= 0 || h == 0 || header.biBitCount == 0 || header.biBitCount > 32)
    return false;
  ReleaseGdiBitmap();
  m_header = header;
  m_header.biSize = sizeof(win::BITMAPINFOHEADER);
  m_header.biHeight = h;  // bottom-up
  m_sectionBacked = sectionBacked;
  width = fullWidth = header.biWidth;
  height = fullHeight = h;
  subRect = {0, 0, width, height};
  const std::size_t stride = ((static_cast<std::size_t>(width) * header.biBitCount + 31) / 32) * 4;
  m_section.assign(stride * h, 0);
  return true;
}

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
      const std::uint32_t c =
          coloured ? colorTable->GetEntry(i) : static_cast<std::uint32_t>(i * 0x010101);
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
  std::lock_guard<std::mutex> lock(m_bitmap->Lock());
  if (m_bitmap->IsSectionBacked()) {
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
  std::lock_guard<std::mutex> lock(m_bitmap->Lock());
  if (--m_bitmap->pinCount == 0) {
    m_bitmap->ReleaseGdiBitmap();
    m_bitmap->lastUse = plat::TickCount();
    if (IBitmapCache* cache = GetBitmapCache()) cache->EnterIdle(m_bitmap);
  }
}

win::HBITMAP LPCBM::GetBitmap() const {
  return m_bitmap ? m_bitmap->GetGdiBitmap() : nullptr;
}
