// The rendered bitmap of a slice (a first cut: what the pins and the bitmap cache use), the
// bitmap cache's face, and the pin that holds a bitmap's pixels while a caller draws from them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"

class CColorTable;
class SliceBitmap;

// The set of idle slice bitmaps, kept by the imaging subsystem, which installs it at start-up.
// Called under the bitmap's lock.
class IBitmapCache {
 public:
  virtual ~IBitmapCache() = default;
  virtual void EnterIdle(SliceBitmap* bitmap) = 0;
  virtual void LeaveIdle(SliceBitmap* bitmap) = 0;
};
// Installs the cache (not owned); null removes it.
void SetBitmapCache(IBitmapCache* cache);
IBitmapCache* GetBitmapCache();

class SliceBitmap {
 public:
  SliceBitmap() = default;
  ~SliceBitmap();
  SliceBitmap(const SliceBitmap&) = delete;
  SliceBitmap& operator=(const SliceBitmap&) = delete;

  // Takes the size and format of a bitmap header; sectionBacked keeps the pixels in a memory
  // section, made into a GDI bitmap only while pinned. False for a header that cannot be set
  // up (no size, more than 32 bits per pixel).
  bool Configure(const plat::ui::win::BITMAPINFOHEADER& header, bool sectionBacked);
  // The GDI bitmap on the section (a DIB section, bottom-up rows); the section's bytes are its
  // pixels. False when it cannot be made.
  bool MakeGdiBitmap();
  // Releases the GDI bitmap; the section keeps the pixels.
  void ReleaseGdiBitmap();
  plat::ui::win::HBITMAP GetGdiBitmap() const { return m_gdiBitmap; }

  std::mutex& Lock() { return m_lock; }
  bool IsSectionBacked() const { return m_sectionBacked; }
  // The section's bytes (bottom-up rows, 4-byte aligned).
  std::vector<std::uint8_t>& Section() { return m_section; }
  const plat::ui::win::BITMAPINFOHEADER& Header() const { return m_header; }

  // Changed under Lock().
  int pinCount = 0;
  std::uint32_t lastUse = 0;  // tick count at the last release
  // Copied by pins of bitmaps that are not section-backed.
  double scale = 0;
  std::wstring label;
  // While the error or the wait is shown: the received share of the frame's bytes.
  double loadedFraction = 0;
  // Render state.
  int width = 0, height = 0;
  int fullWidth = 0, fullHeight = 0;
  plat::ui::Rect subRect;
  bool dirty = true;
  bool valid = false;
  bool pixelsChanged = false;
  bool inUse = false;
  int gdiBitmapsMade = 0;  // how often the GDI bitmap was made
  // The colour table the 8-bit pixels are shown through; grey levels as they are for none and
  // for the grey tables (the display table holds those).
  const CColorTable* colorTable = nullptr;

 private:
  std::mutex m_lock;
  bool m_sectionBacked = false;
  plat::ui::win::BITMAPINFOHEADER m_header;
  std::vector<std::uint8_t> m_section;
  plat::ui::win::HBITMAP m_gdiBitmap = nullptr;
};

// Pins a slice bitmap's pixels for as long as it lives.
class LPCBM {
 public:
  explicit LPCBM(SliceBitmap* bitmap);
  virtual ~LPCBM();
  LPCBM(const LPCBM&) = delete;
  LPCBM& operator=(const LPCBM&) = delete;

  plat::ui::win::HBITMAP GetBitmap() const;
  bool IsPinned() const { return m_pinned; }

 private:
  SliceBitmap* m_bitmap;
  double m_scale = 0;
  std::wstring m_label;
  bool m_pinned = false;
};
