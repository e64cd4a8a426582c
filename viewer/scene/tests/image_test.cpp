// Device images: DIB sections in their own memory contexts, colour tables and their palettes,
// logical sizes, bitmap files, grey ramps and the palette flags rule.
#include "viewer/scene/image.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ipc/mapping.h"
#include "scene_fixture.h"

using namespace plat::ui;
using namespace plat::ui::win;
using namespace scenetest;

namespace {
std::vector<PALETTEENTRY> EntriesOf(HPALETTE palette) {
  std::vector<PALETTEENTRY> e(GetPaletteEntries(palette, 0, 0, nullptr));
  GetPaletteEntries(palette, 0, static_cast<UINT>(e.size()), e.data());
  return e;
}

HPALETTE MakePalette(int count) {
  std::vector<std::uint8_t> storage(sizeof(LOGPALETTE) +
                                    static_cast<std::size_t>(count) * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(storage.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = static_cast<WORD>(count);
  return CreatePalette(lp);
}
}  // namespace

TEST(SceneImage, SectionsAreBottomUpWithTheirColourTables) {
  Headless();
  cfc::ref<XImage> rgb(new XImage);
  ASSERT_TRUE(rgb->CreateDIB(4, 3, 24, nullptr, 0, nullptr));
  EXPECT_EQ(rgb->GetBitmapSize(), (Size{4, 3}));
  EXPECT_EQ(rgb->GetBitsPerPixel(), 24);
  std::uint8_t* bits = rgb->GetBits();
  ASSERT_TRUE(bits);
  const int stride = 12;  // 4 pixels of 3 bytes, already a multiple of 4
  for (int i = 0; i < stride * 3; ++i) ASSERT_EQ(bits[i], 0) << i;
  // The top-left pixel is the first of the last row in memory.
  rgb->GetDC().SetPixel(0, 0, RGB(10, 20, 30));
  EXPECT_EQ(bits[2 * stride + 0], 30);  // blue, green, red
  EXPECT_EQ(bits[2 * stride + 1], 20);
  EXPECT_EQ(bits[2 * stride + 2], 10);
  EXPECT_EQ(bits[0], 0);

  // 8 bits per pixel: 256 colours. The colour table goes into the DIB and, with the flags
  // rule, into the palette selected in the image's context.
  cfc::ref<XImage> grey(new XImage(16, 16, 8, nullptr));
  ASSERT_TRUE(grey->GetBitmap());
  EXPECT_EQ(grey->GetColorCount(), 256);
  HPALETTE palette = MakePalette(256);
  HPALETTE old = grey->GetDC().SelectPalette(palette, FALSE);
  RGBQUAD ramp[256];
  BuildGrayRamp(ramp, 256, 0, 255);
  EXPECT_EQ(grey->SetColorTable(ramp, 300), 256);
  RGBQUAD back[256];
  EXPECT_EQ(GetDIBColorTable(grey->GetDC().m_hDC, 0, 256, back), 256u);
  EXPECT_EQ(back[128].rgbGreen, ramp[128].rgbGreen);
  const auto entries = EntriesOf(palette);
  ASSERT_EQ(entries.size(), 256u);
  // On a true-colour display NUMCOLORS gives no count: 20 static colours, 10 at each end.
  for (int i = 0; i < 256; ++i) {
    const bool isStatic = i < 10 || i >= 246;
    EXPECT_EQ(entries[static_cast<std::size_t>(i)].peFlags, isStatic ? 0 : PC_NOCOLLAPSE) << i;
    EXPECT_EQ(entries[static_cast<std::size_t>(i)].peRed, ramp[i].rgbRed) << i;
  }
  // From a palette of 4 entries: the first four colours, the rest cleared.
  HPALETTE four = MakePalette(4);
  const PALETTEENTRY some[4] = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {9, 9, 9, 0}};
  SetPaletteEntries(four, 0, 4, some);
  EXPECT_EQ(grey->SetColorTableFromPalette(four, false), 4);
  EXPECT_EQ(GetDIBColorTable(grey->GetDC().m_hDC, 0, 256, back), 256u);
  EXPECT_EQ(back[0].rgbRed, 255);
  EXPECT_EQ(back[2].rgbBlue, 255);
  EXPECT_EQ(back[4].rgbRed, 0);
  EXPECT_EQ(back[200].rgbGreen, 0);
  EXPECT_EQ(EntriesOf(palette)[1].peGreen, 255);
  grey->GetDC().SelectPalette(old, FALSE);
  DeleteObject(four);
  DeleteObject(palette);
  // A 24-bit image has no colour table to take a palette.
  EXPECT_EQ(rgb->SetColorTableFromPalette(CGraphicView::GetDefaultPalette(), false), 0);
}

TEST(SceneImage, LogicalSizeFillsTheBitmapAndANegativeHeightDrawsBottomUp) {
  Headless();
  cfc::ref<XImage> image(new XImage(200, 100, 32, nullptr));
  image->SetLogicalSize(100, -50);
  Point corners[2] = {{0, 50}, {100, 0}};
  image->GetDC().LPtoDP(corners, 2);
  EXPECT_EQ(corners[0], (Point{0, 0}));
  EXPECT_EQ(corners[1], (Point{200, 100}));
  // An image without a bitmap is left alone.
  cfc::ref<XImage> empty(new XImage);
  empty->SetLogicalSize(10, 10);
  EXPECT_FALSE(empty->GetBitmap());
}

TEST(SceneImage, BitmapFileWithItsPaletteAndFailures) {
  Headless();
  // A 4 x 2 file of 8 bits with three used colours: the palette has three entries, all static
  // by the flags rule (fewer entries than static colours), selected into the image's context.
  cfc::ref<XImage> file(new XImage);
  ASSERT_TRUE(file->LoadFile((std::wstring(ZOR_TEST_DATA L"/tiny.bmp")).c_str()));
  EXPECT_EQ(file->GetBitmapSize(), (Size{4, 2}));
  EXPECT_EQ(file->GetBitsPerPixel(), 8);
  EXPECT_EQ(file->GetColorCount(), 3);
  RGBQUAD table[256];
  ASSERT_EQ(GetDIBColorTable(file->GetDC().m_hDC, 0, 256, table), 3u);
  const auto entries =
      EntriesOf(static_cast<HPALETTE>(GetCurrentObject(file->GetDC().m_hDC, OBJ_PAL)));
  ASSERT_EQ(entries.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[static_cast<std::size_t>(i)].peRed, table[i].rgbRed);
    EXPECT_EQ(entries[static_cast<std::size_t>(i)].peBlue, table[i].rgbBlue);
    EXPECT_EQ(entries[static_cast<std::size_t>(i)].peFlags, 0);
  }

  // Failures answer false and leave the image without a bitmap.
  cfc::ref<XImage> image(new XImage);
  EXPECT_FALSE(image->LoadFile(L"/nonexistent/zor.bmp"));
  EXPECT_FALSE(image->CreateCompatible(8, 8, nullptr));          // a reference context is required
  EXPECT_FALSE(image->CreateDIB(8, 8, 0, nullptr, 0, nullptr));  // so is it for 0 bits
  plat::FileMapping readOnly;
  ASSERT_EQ(readOnly.CreateAnonymous(65536, plat::PageAccess::ReadOnly), 0u);
  EXPECT_FALSE(image->CreateDIB(8, 8, 24, &readOnly, 0, nullptr));
  EXPECT_FALSE(image->GetBitmap());
  EXPECT_EQ(image->SetColorTable(table, 2), 0);
  // Compatible with the screen's context.
  ClientDc screen(nullptr);
  ASSERT_TRUE(image->CreateCompatible(8, 8, &screen));
  EXPECT_EQ(image->GetBitmapSize(), (Size{8, 8}));
}

TEST(SceneImage, GreyRampsAndPaletteHelpers) {
  Headless();
  RGBQUAD ramp[256];
  BuildGrayRamp(ramp, 256, 0, 255);
  EXPECT_EQ(ramp[0].rgbRed, 0);
  EXPECT_EQ(ramp[254].rgbGreen, 254);
  EXPECT_EQ(ramp[255].rgbBlue, 255);
  EXPECT_EQ(ramp[255].rgbReserved, 0);
  // low >= high: both become their middle, so below is black and from there on white.
  BuildGrayRamp(ramp, 256, 100, 50);
  EXPECT_EQ(ramp[74].rgbRed, 0);
  EXPECT_EQ(ramp[75].rgbRed, 255);
  // A window of 64 levels stretched over the table.
  BuildGrayRamp(ramp, 256, 64, 128);
  EXPECT_EQ(ramp[63].rgbRed, 0);
  EXPECT_EQ(ramp[64].rgbRed, 0);  // 0.5 truncated
  EXPECT_EQ(ramp[65].rgbRed, static_cast<BYTE>(0.5 + 256.0 / 65));
  EXPECT_EQ(ramp[128].rgbRed, 255);

  // Storing into a palette object: created when it has none; resized when it has one.
  Palette palette;
  BuildGrayRamp(ramp, 256, 0, 255);
  EXPECT_EQ(SetPaletteFromColors(palette, ramp, 16, PC_NOCOLLAPSE, true), 16);
  EXPECT_EQ(palette.GetEntryCount(), 16);
  EXPECT_EQ(SetPaletteFromColors(palette, ramp, 256, PC_NOCOLLAPSE, true), 256);
  ASSERT_EQ(palette.GetEntryCount(), 256);
  const auto kept = EntriesOf(static_cast<HPALETTE>(palette.m_hObject));
  for (const PALETTEENTRY& e : kept) EXPECT_EQ(e.peFlags, PC_NOCOLLAPSE);  // static flags kept
  EXPECT_EQ(kept[200].peRed, ramp[200].rgbRed);
  // Fewer entries than static colours: all of them get flag 0.
  PALETTEENTRY few[5];
  ApplyPaletteFlags(few, 5, PC_NOCOLLAPSE, false);
  for (const PALETTEENTRY& e : few) EXPECT_EQ(e.peFlags, 0);
  // A copy takes every entry of the source.
  Palette copy;
  EXPECT_TRUE(CopyPaletteEntries(copy, static_cast<HPALETTE>(palette.m_hObject)));
  EXPECT_EQ(copy.GetEntryCount(), 256);
  EXPECT_FALSE(CopyPaletteEntries(copy, nullptr));
}

TEST(SceneImage, SectionOverAFileMappingAtAnOffset) {
  Headless();
  plat::FileMapping mapping;
  ASSERT_EQ(mapping.CreateAnonymous(3 * 65536), 0u);
  plat::MappedView view;
  ASSERT_EQ(view.Map(mapping, plat::ViewAccess::ReadWrite), 0u);
  auto* bytes = static_cast<std::uint8_t*>(view.Data());
  const DWORD at = 65536 + 64;
  bytes[at] = 7;  // the first stored pixel: the bottom-left one, blue 7
  cfc::ref<XImage> image(new XImage);
  ASSERT_TRUE(image->CreateDIB(16, 16, 32, &mapping, at, nullptr));
  ASSERT_TRUE(image->GetBits());
  EXPECT_EQ(image->GetBits()[0], 7);  // the same bytes through the image's own view
  EXPECT_EQ(image->GetDC().GetPixel(0, 15), RGB(0, 0, 7));
  image->GetDC().FillSolidRect(0, 0, 16, 16, RGB(9, 8, 7));
  EXPECT_EQ(bytes[at + 16 * 16 * 4 - 1 - 3], 7);  // the last pixel's blue
  EXPECT_EQ(bytes[at + 2], 9);
  EXPECT_EQ(bytes[at - 1], 0);  // nothing before the offset
}
