// The rendered bitmap of a slice, the bitmap cache's face, and the pin that holds a bitmap's
// pixels while a caller draws from them.
//
// A bitmap made by Create keeps its pixels in an unnamed memory mapping counted in the
// process's chunk set; the DIB section over the mapping exists only while a pin (LPCBM) is
// held. Idle bitmaps are chunks the set may release, least recently used first. Configure
// keeps the pixels in process memory instead (Section()).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ipc/mapping.h"
#include "platform/ui/gdi.h"
#include "viewer/foundation/slice_model.h"
#include "viewer/imaging/chunk_set.h"
#include "viewer/model/palette.h"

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

class SliceBitmap : public SliceBitmapModel, public CSliceDataChunk {
 public:
  // owner: the image whose state record may keep the bitmap (not owned; may be null).
  explicit SliceBitmap(CSliceModel* owner = nullptr);
  ~SliceBitmap() override;
  SliceBitmap(const SliceBitmap&) = delete;
  SliceBitmap& operator=(const SliceBitmap&) = delete;

  // ---- the bitmap ----
  std::int32_t GetWidth() const override { return m_header.biWidth; }
  std::int32_t GetHeight() const override { return m_header.biHeight; }
  std::int32_t GetRowBytes() const override {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(m_header.biBitCount) *
                                          m_header.biWidth + 7) / 8);
  }
  // The pixel pointer (valid while pinned); last: the last row in memory, the picture's top.
  std::uint8_t* GetBits(bool last = false) const;
  std::uint8_t* GetStartRow(bool last) override { return GetBits(last); }
  plat::ui::Rect GetRect() const { return m_rect; }
  void SetRect(const plat::ui::Rect& rect) { m_rect = rect; }

  // ---- the chunk ----
  // Bytes of pixel memory.
  std::int64_t GetSize() const { return m_header.biSizeImage; }
  // True while the pixel memory exists.
  bool HasData() const { return m_mapping.IsOpen(); }
  // Gives the pixel memory back (the chunk set's release).
  void Release();
  // A copy of the pixel memory (stride x height bytes, bottom-up rows) taken under a pin;
  // empty without memory.
  std::vector<std::uint8_t> CopyBits();
  // HasData, and HasData with the valid flag, read under the chunk set's lock (another
  // image's allocation may release an idle bitmap at any time).
  bool HasMemory() const;
  bool IsRendered() const;
  // Marks the rendering not valid and gives the memory back, unless a drawer holds a pin
  // (it still reads the memory).
  void Discard();
  // False while pinned or while the owner's state record keeps its buffers.
  bool CanRelease() const;
  std::int64_t GetSizeInBytes() const override { return GetSize(); }
  bool MayBeEvicted(std::int64_t) const override { return HasData(); }
  void FreeChunk() override { Release(); }
  bool InUse() const override { return CanRelease(); }

  // Pixel memory for a header (bottom-up rows, 4-byte strides): reuses the memory when the
  // header is the last one asked for, else trims the chunk set and makes new memory. False
  // when no memory could be made.
  bool Create(const plat::ui::win::BITMAPINFOHEADER& header);
  // The DIB section over the pixel memory; made by the first pin.
  bool CreateDibSection();
  // Drops the DIB section (the memory stays); done by the last unpin.
  void ReleaseDibSection();
  void Free() { Release(); }
  // Back to the empty state: no memory, no section, zero headers, no tint.
  void Reset();
  // The colour table as a ramp from black to the colour.
  void SetTint(plat::ui::win::COLORREF color);
  plat::ui::win::COLORREF GetTint() const { return m_tint; }
  // Attaches a colour table (not owned); null for grey levels. The colour entries of an 8-bit
  // bitmap follow at once (the next DIB section shows them).
  void SetColorTableObject(const CColorTable* table);
  const CColorTable* GetColorTableObject() const { return m_colorTableObject; }
  void SetPinned(bool pinned) { m_pinned = pinned; }
  bool IsPinned() const { return m_pinned; }
  // True when the last Create made new pixel memory.
  bool WasCreated() const { return (m_renderWord >> 8) != 0; }
  std::uint16_t GetRenderWord() const { return m_renderWord; }
  void SetRenderWord(std::uint16_t word) { m_renderWord = word; }
  const plat::ui::win::RGBQUAD* GetColors() const { return m_colors; }
  plat::ui::win::UINT GetColorUsage() const { return m_colorUsage; }
  bool HasPaletteIndices() const { return m_paletteIndices; }
  int GetLockCount() const { return pinCount; }

  // Takes the size and format of a bitmap header; sectionBacked keeps the pixels in a memory
  // section, made into a GDI bitmap only while pinned. False for a header that cannot be set
  // up (no size, more than 32 bits per pixel).
  bool Configure(const plat::ui::win::BITMAPINFOHEADER& header, bool sectionBacked);
  // The GDI bitmap on the section (a DIB section, bottom-up rows); the section's bytes are its
  // pixels. False when it cannot be made.
  bool MakeGdiBitmap();
  // Releases the GDI bitmap; the section keeps the pixels.
  void ReleaseGdiBitmap();
  plat::ui::win::HBITMAP GetGdiBitmap() const { return m_dib ? m_dib : m_gdiBitmap; }

  std::mutex& Lock() { return m_lock; }
  bool IsSectionBacked() const { return m_sectionBacked; }
  // The section's bytes (bottom-up rows, 4-byte aligned).
  std::vector<std::uint8_t>& Section() { return m_section; }
  const plat::ui::win::BITMAPINFOHEADER& Header() const { return m_header; }

  // The pin's side, under Lock() with the chunk set's lock held before it.
  void Pin();
  void Unpin();

  // The display palette the owner renders through.
  SPalette palette{0, 255};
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
  bool Setup(const plat::ui::win::BITMAPINFOHEADER& header);
  // Grey levels, then the colour table object's colours (RGB usage only).
  void FillRgbColors();
  void CloseMapping();

  CSliceModel* m_owner;
  std::uint16_t m_renderWord = 1;
  std::uint8_t* m_bits = nullptr;
  std::int64_t m_sectionBytes = 0;
  plat::ui::win::UINT m_colorUsage = plat::ui::win::DIB_RGB_COLORS;
  int m_freeEntries = 0;
  int m_firstFree = 0;
  bool m_paletteIndices = false;
  plat::ui::win::COLORREF m_tint = static_cast<plat::ui::win::COLORREF>(-1);
  const CColorTable* m_colorTableObject = nullptr;
  bool m_pinned = false;
  plat::ui::Rect m_rect;
  plat::FileMapping m_mapping;
  plat::ui::win::BITMAPINFOHEADER m_requested;
  plat::ui::win::RGBQUAD m_colors[256] = {};
  plat::ui::win::HBITMAP m_dib = nullptr;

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
  bool m_mapped = false;  // pinned on the mapping's DIB section
};
