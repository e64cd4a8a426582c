/*
 * Draws with the blend wrapper on 4 by 4 bitmaps and reads the result straight from their pixel
 * memory. The alpha case is judged against the same call made directly on the platform, so the
 * exact blended value is never written down here. The transparent case compares with fixed
 * colours.
 */
#include "viewer/model/blend_functions.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "viewer/model/tests/headless.h"

namespace {

namespace win = plat::ui::win;

// Owns a top-down 32-bit bitmap selected into its own memory DC. The bits pointer looks into the
// bitmap's memory, so it is valid only while this object lives.
struct SBitmapDc {
  SBitmapDc(int width, int height, std::uint32_t fill) {
    win::BITMAPINFO info;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* data = nullptr;
    bitmap = plat::ui::CreateDIBSection(nullptr, &info, 0, &data, nullptr, 0);
    bits = static_cast<std::uint32_t*>(data);
    for (int i = 0; i < width * height; ++i) bits[i] = fill;
    dc = plat::ui::CreateCompatibleDC(nullptr);
    old = plat::ui::SelectObject(dc, bitmap);
  }
  ~SBitmapDc() {
    // The former object goes back in first, because a bitmap must not be deleted while a DC still
    // has it selected.
    plat::ui::SelectObject(dc, old);
    plat::ui::DeleteDC(dc);
    plat::ui::DeleteObject(bitmap);
  }
  win::HBITMAP bitmap = nullptr;
  win::HDC dc = nullptr;
  win::HGDIOBJ old = nullptr;
  std::uint32_t* bits = nullptr;
};

TEST(ModelBlendFunctions, PassTheCallsOn) {
  model_test::Headless();
  const CMsimg32 blend;
  ASSERT_TRUE(blend.HasAlphaBlend());
  ASSERT_TRUE(blend.HasTransparentBlt());
  SBitmapDc source(4, 4, 0x00FF0000), target(4, 4, 0x000000FF), direct(4, 4, 0x000000FF);
  win::BLENDFUNCTION half;
  half.SourceConstantAlpha = 128;
  blend.AlphaBlend(target.dc, 0, 0, 4, 4, source.dc, 0, 0, 4, 4, half);
  plat::ui::AlphaBlend(direct.dc, 0, 0, 4, 4, source.dc, 0, 0, 4, 4, half);
  EXPECT_NE(target.bits[5], 0x000000FFu);
  EXPECT_EQ(target.bits[5], direct.bits[5]);

  // Transparent colour: the source's red pixels are left out.
  SBitmapDc mask(4, 4, 0x00FF0000), onto(4, 4, 0x0000FF00);
  // One pixel that differs from the key colour shows that other pixels are copied.
  mask.bits[0] = 0x00123456;
  blend.TransparentBlt(onto.dc, 0, 0, 4, 4, mask.dc, 0, 0, 4, 4, 0x000000FF);  // red as COLORREF
  EXPECT_EQ(onto.bits[1] & 0xFFFFFF, 0x0000FF00u);
  EXPECT_EQ(onto.bits[0] & 0xFFFFFF, 0x00123456u);
}

}  // namespace
