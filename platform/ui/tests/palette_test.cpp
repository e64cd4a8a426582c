// Palettes resized, DIB colour tables set and read through a memory DC, the beep recorded for
// tests, bitmap files loaded into DIB sections and DIB sections over file mappings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/ipc/mapping.h"
#include "platform/ui/gdi.h"
#include "platform/ui/resources.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"
#include "platform/ui/window.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

HPALETTE Palette(std::initializer_list<PALETTEENTRY> entries) {
  std::vector<std::uint8_t> storage(sizeof(LOGPALETTE) + entries.size() * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(storage.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = static_cast<WORD>(entries.size());
  std::copy(entries.begin(), entries.end(), &lp->palPalEntry[0]);
  return CreatePalette(lp);
}

// A DIB section of `bits` per pixel with `used` colours in its header (0: all).
HBITMAP Dib(int bits, DWORD used) {
  std::vector<std::uint8_t> storage(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  auto* info = reinterpret_cast<BITMAPINFO*>(storage.data());
  info->bmiHeader = BITMAPINFOHEADER{};
  info->bmiHeader.biWidth = 4;
  info->bmiHeader.biHeight = 4;
  info->bmiHeader.biBitCount = static_cast<WORD>(bits);
  info->bmiHeader.biClrUsed = used;
  void* px = nullptr;
  return CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &px, nullptr, 0);
}

}  // namespace

TEST(UiPalette, ResizeKeepsEntriesAndAddsBlackOnes) {
  uitest::Headless();
  HPALETTE p = Palette({{10, 20, 30, PC_NOCOLLAPSE}, {40, 50, 60, 0}});
  ASSERT_TRUE(ResizePalette(p, 4));
  ASSERT_EQ(GetPaletteEntries(p, 0, 0, nullptr), 4u);
  PALETTEENTRY e[4];
  ASSERT_EQ(GetPaletteEntries(p, 0, 4, e), 4u);
  EXPECT_EQ(e[0].peGreen, 20);
  EXPECT_EQ(e[0].peFlags, PC_NOCOLLAPSE);
  EXPECT_EQ(e[1].peBlue, 60);
  EXPECT_EQ(e[3].peRed, 0);
  EXPECT_EQ(e[3].peFlags, 0);
  ASSERT_TRUE(ResizePalette(p, 1));
  EXPECT_EQ(GetPaletteEntries(p, 0, 0, nullptr), 1u);
  EXPECT_FALSE(ResizePalette(p, 0));
  EXPECT_FALSE(ResizePalette(p, 1025));
  EXPECT_FALSE(ResizePalette(nullptr, 4));
  EXPECT_EQ(GetPaletteEntries(p, 0, 0, nullptr), 1u);
  DeleteObject(p);
}

TEST(UiPalette, DibColourTablesThroughAMemoryDc) {
  uitest::Headless();
  HDC dc = CreateCompatibleDC(nullptr);
  const RGBQUAD colours[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
  RGBQUAD back[256];
  // No bitmap of 8 bits or fewer selected: nothing.
  EXPECT_EQ(SetDIBColorTable(dc, 0, 3, colours), 0u);
  struct Case {
    int bits;
    DWORD used;
    UINT table;  // entries of the colour table
  };
  const Case cases[] = {{8, 0, 256}, {8, 3, 3}, {4, 0, 16}, {1, 0, 2}, {24, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits * 1000 + static_cast<int>(c.used));
    HBITMAP bmp = Dib(c.bits, c.used);
    ASSERT_TRUE(bmp);
    HGDIOBJ old = SelectObject(dc, bmp);
    EXPECT_EQ(SetDIBColorTable(dc, 0, 3, colours), std::min(3u, c.table));
    EXPECT_EQ(GetDIBColorTable(dc, 0, 256, back), c.table);
    if (c.table >= 3) {
      EXPECT_EQ(back[2].rgbRed, 9);
      EXPECT_EQ(back[0].rgbBlue, 1);
      // From an offset: entries past the table are not touched.
      EXPECT_EQ(SetDIBColorTable(dc, c.table - 1, 3, colours), 1u);
      EXPECT_EQ(GetDIBColorTable(dc, c.table - 1, 5, back), 1u);
      EXPECT_EQ(back[0].rgbGreen, 2);
    }
    SelectObject(dc, old);
    DeleteObject(bmp);
  }
  // A DDB is not a DIB section.
  HBITMAP ddb = CreateCompatibleBitmap(nullptr, 4, 4);
  HGDIOBJ old = SelectObject(dc, ddb);
  EXPECT_EQ(GetDIBColorTable(dc, 0, 256, back), 0u);
  SelectObject(dc, old);
  DeleteObject(ddb);
  DeleteDC(dc);
}

TEST(UiPalette, PixelsDrawnIntoAnEightBitSectionTakeTheNearestTableEntry) {
  uitest::Headless();
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = Dib(8, 0);
  ASSERT_TRUE(bmp);
  HGDIOBJ old = SelectObject(dc, bmp);
  // A table of 16 greys: 0, 17, 34, ... 255.
  RGBQUAD greys[16];
  for (int i = 0; i < 16; ++i)
    greys[i] = RGBQUAD{static_cast<BYTE>(17 * i), static_cast<BYTE>(17 * i), static_cast<BYTE>(17 * i), 0};
  ASSERT_EQ(SetDIBColorTable(dc, 0, 16, greys), 16u);
  // A 4x1 row of 32-bit pixels (BGRX), stretched into the section's first row.
  const std::uint32_t row[4] = {0x00000000, 0x00222222, 0x00FFFFFF, 0x00808080};
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 4;
  info.bmiHeader.biHeight = -1;
  info.bmiHeader.biBitCount = 32;
  EXPECT_NE(StretchDIBits(dc, 0, 0, 4, 1, 0, 0, 4, 1, row, &info, DIB_RGB_COLORS, SRCCOPY), 0);
  DIBSECTION section{};
  ASSERT_EQ(GetObject(bmp, sizeof section, &section), static_cast<int>(sizeof section));
  // Bottom-up: the first row drawn is the last in memory.
  const auto* bits = static_cast<const BYTE*>(section.dsBm.bmBits) + 3 * section.dsBm.bmWidthBytes;
  EXPECT_EQ(bits[0], 0);    // black
  EXPECT_EQ(bits[1], 2);    // 0x22 = 34
  EXPECT_EQ(bits[2], 15);   // white
  EXPECT_EQ(bits[3], 8);    // 0x80 = 128 nearest 136 (8 × 17)
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

TEST(UiPalette, BeepsAreRecordedInOrder) {
  uitest::Headless();
  testkit::TakeBeeps();
  EXPECT_TRUE(MessageBeep(MB_ICONWARNING));
  EXPECT_TRUE(MessageBeep(MB_OK));
  EXPECT_EQ(testkit::TakeBeeps(), (std::vector<UINT>{MB_ICONWARNING, MB_OK}));
  EXPECT_TRUE(testkit::TakeBeeps().empty());
}

TEST(UiPalette, BitmapFilesAndMappingSections) {
  uitest::Headless();
  // A 2 x 2 file of 24 bits, with a gap before the pixels (the pixel offset is honoured).
  const auto path = std::filesystem::path(uitest::TempDir()) / "two.bmp";
  {
    std::vector<std::uint8_t> f(14 + 40 + 4 + 16, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, static_cast<std::uint32_t>(f.size()));
    put32(10, 14 + 40 + 4);
    put32(14, 40);
    put32(18, 2);
    put32(22, 2);  // bottom-up
    f[26] = 1;
    f[28] = 24;
    // Bottom row first: blue, green; then the top row: red, white. Rows of 6 bytes padded to 8.
    const std::uint8_t rows[16] = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0};
    std::copy(rows, rows + 16, f.begin() + 58);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  }
  auto bmp = static_cast<HBITMAP>(
      LoadImage(nullptr, path.wstring().c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  ASSERT_TRUE(bmp);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 255, 0));
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  // Not a bitmap file, a short one, a missing one.
  const auto bad = std::filesystem::path(uitest::TempDir()) / "bad.bmp";
  std::ofstream(bad, std::ios::binary) << "BMxx";
  EXPECT_FALSE(LoadImage(nullptr, bad.wstring().c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  EXPECT_FALSE(LoadImage(nullptr, L"/nonexistent/x.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));

  // A section over a file mapping: the pixels are the mapping's bytes from the offset on,
  // across a granularity boundary, and drawing writes into the mapping.
  plat::FileMapping mapping;
  ASSERT_EQ(mapping.CreateAnonymous(4 * plat::kAllocationGranularity), ERROR_SUCCESS);
  const DWORD at = plat::kAllocationGranularity + 16;
  {
    plat::MappedView writer;
    ASSERT_EQ(writer.Map(mapping, plat::ViewAccess::ReadWrite), ERROR_SUCCESS);
    auto* p = static_cast<std::uint8_t*>(writer.Data()) + at;
    // 4 x 2 at 32 bits, bottom-up: the first stored row is the bottom one.
    p[0] = 0x11, p[1] = 0x22, p[2] = 0x33;     // bottom-left: blue, green, red
    p[16] = 0x44, p[17] = 0x55, p[18] = 0x66;  // top-left
  }
  std::vector<std::uint8_t> storage(sizeof(BITMAPINFOHEADER));
  auto* info = reinterpret_cast<BITMAPINFO*>(storage.data());
  info->bmiHeader = BITMAPINFOHEADER{};
  info->bmiHeader.biWidth = 4;
  info->bmiHeader.biHeight = 2;
  info->bmiHeader.biBitCount = 32;
  void* px = nullptr;
  HBITMAP over = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &px, &mapping, at);
  ASSERT_TRUE(over);
  HDC mdc = CreateCompatibleDC(nullptr);
  HGDIOBJ before = SelectObject(mdc, over);
  EXPECT_EQ(GetPixel(mdc, 0, 1), RGB(0x33, 0x22, 0x11));
  EXPECT_EQ(GetPixel(mdc, 0, 0), RGB(0x66, 0x55, 0x44));
  SetPixel(mdc, 3, 0, RGB(1, 2, 3));
  {
    plat::MappedView reader;
    ASSERT_EQ(reader.Map(mapping, plat::ViewAccess::Read), ERROR_SUCCESS);
    const auto* p = static_cast<const std::uint8_t*>(reader.Data()) + at + 16 + 12;
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(p[2], 1);
    EXPECT_TRUE(px);
  }
  SelectObject(mdc, before);
  DeleteObject(over);
  DeleteDC(mdc);
  // Refused: an offset not a multiple of 4, a range beyond the mapping, a read-only mapping.
  EXPECT_FALSE(CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &px, &mapping, at + 2));
  EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &px, &mapping,
                                4 * plat::kAllocationGranularity - 16));
  plat::FileMapping readOnly;
  ASSERT_EQ(readOnly.CreateAnonymous(plat::kAllocationGranularity, plat::PageAccess::ReadOnly),
            ERROR_SUCCESS);
  EXPECT_FALSE(CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &px, &readOnly, 0));
  EXPECT_EQ(plat::GetLastError(), ERROR_ACCESS_DENIED);
}
