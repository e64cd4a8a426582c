// Off-screen pictures: a bitmap permanently selected into its own memory device context, and
// the palette helpers that keep an 8-bit image's palette in step with its colour table.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/dc.h"
#include "platform/ui/wnd.h"
#include "viewer/scene/sharable.h"

// A bitmap handle owned by the object.
class CDIBitmap : public plat::ui::Object, public plat::ui::GraphicObject {
  UI_DECLARE_DYNCREATE(CDIBitmap)
 public:
  CDIBitmap() = default;
  plat::ui::win::HBITMAP GetBitmap() const {
    return static_cast<plat::ui::win::HBITMAP>(m_hObject);
  }
};

class XImage : public CDIBitmap, public cfc::sharable {
 public:
  XImage();
  XImage(int cx, int cy, int bitsPerPixel, plat::ui::Dc* reference);
  ~XImage() override;

  virtual bool CreateDIB(int cx, int cy, int bitsPerPixel, plat::ui::win::HANDLE section,
                         DWORD sectionOffset, plat::ui::Dc* reference);
  virtual bool CreateCompatible(int cx, int cy, plat::ui::Dc* reference);
  virtual bool LoadFile(const wchar_t* path, plat::ui::win::UINT extraFlags = 0);
  virtual bool LoadResourceId(plat::ui::win::UINT resourceId);
  virtual bool LoadResourceName(const wchar_t* name);

  bool AttachDIB(plat::ui::GraphicObject& bitmap);
  int SetColorTable(const plat::ui::win::RGBQUAD* colors, int count);
  int SetColorTableFromPalette(plat::ui::win::HPALETTE palette, bool realise);
  void SetLogicalSize(int cx, int cy);

  plat::ui::Dc& GetDC() { return m_dc; }
  plat::ui::Size GetBitmapSize() const;
  int GetBitsPerPixel() const;
  int GetColorCount() const;
  std::uint8_t* GetBits() const;

 private:
  // Takes the bitmap and the memory context and selects the bitmap into it.
  void Take(plat::ui::win::HBITMAP bitmap, plat::ui::win::HDC memory);
  void Free();

  plat::ui::Dc m_dc;
  plat::ui::win::HGDIOBJ m_previous = nullptr;
  plat::ui::win::HPALETTE m_palette = nullptr;  // built by AttachDIB, owned
};

// Palette helpers. The flags rule: every entry gets the flags; unless static colours are
// kept, the entries that meet the display's static colours get flag 0.
int SetPaletteFromColors(plat::ui::Palette& palette, const plat::ui::win::RGBQUAD* colors,
                         int count, std::uint8_t flags, bool keepStaticFlags);
bool CopyPaletteEntries(plat::ui::Palette& palette, plat::ui::win::HPALETTE source);
int StorePaletteEntries(plat::ui::Palette& palette, const plat::ui::win::PALETTEENTRY* entries,
                        int count);
void ApplyPaletteFlags(plat::ui::win::PALETTEENTRY* entries, int count, std::uint8_t flags,
                       bool keepStaticFlags);
void BuildGrayRamp(plat::ui::win::RGBQUAD* colors, int length, int low, int high);
