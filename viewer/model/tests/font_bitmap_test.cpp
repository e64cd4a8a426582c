/*
 * Tests the font description with its copies and its storage in a control section, then the
 * pinning of slice bitmaps. An LPCBM pins a bitmap for as long as it lives, so the nested blocks
 * below drive the pin count. The first pin makes the GDI bitmap and takes the slice out of the
 * idle cache; the last release undoes both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "viewer/foundation/control_section.h"
#include "viewer/model/font_info.h"
#include "viewer/model/slice_bitmap.h"
#include "viewer/model/tests/headless.h"

namespace win = plat::ui::win;

namespace {

class ModelFontInfo : public ::testing::Test {
 protected:
  void SetUp() override { model_test::Headless(); }
};

TEST_F(ModelFontInfo, DefaultsLogFontAndCopies) {
  SFontInfo f;
  EXPECT_EQ(f.faceName, L"Arial");
  EXPECT_EQ(f.size, 24);
  // 65280 is 0x00FF00, pure green.
  EXPECT_EQ(f.color, 65280u);
  ASSERT_NE(f.font, nullptr);
  win::LOGFONT lf;
  f.GetLogFont(lf);
  EXPECT_EQ(lf.lfHeight, 24);
  EXPECT_EQ(lf.lfWeight, 400);
  EXPECT_STREQ(lf.lfFaceName, L"Arial");

  lf.lfWeight = 700;
  lf.lfItalic = 1;
  EXPECT_TRUE(SFontInfo(lf).bold);
  EXPECT_TRUE(SFontInfo(lf).italic);
  lf.lfWeight = 600;
  // Weight 700 reads as bold and 600 does not. In the other direction a bold font is written with
  // weight 900, as checked below.
  EXPECT_FALSE(SFontInfo(lf).bold);

  SFontInfo g(L"DejaVu Sans", 12, true, false, 255);
  EXPECT_TRUE(g.IsDifferent(f));
  SFontInfo copy(g);
  EXPECT_FALSE(copy.IsDifferent(g));
  // A copy makes a font of its own instead of sharing the handle, and IsDifferent takes no notice
  // of that.
  EXPECT_NE(copy.font, g.font);
  const SFontInfo& constCopy = copy;
  win::LOGFONT temp;
  constCopy.GetLogFont(temp);
  EXPECT_EQ(temp.lfWeight, 900);
  f = g;
  EXPECT_FALSE(f.IsDifferent(g));
  f.Reset();
  EXPECT_FALSE(f.IsDifferent(SFontInfo()));
  SFontInfo caseOnly;
  caseOnly.faceName = L"arial";
  // Face names are compared with their case.
  EXPECT_TRUE(caseOnly.IsDifferent(SFontInfo()));
}

TEST_F(ModelFontInfo, SectionRoundTrip) {
  SFontInfo f(L"Liberation Sans", 18, true, true, 0x123456);
  f.underline = true;
  CBasicControlSection section(L"Font");
  ASSERT_TRUE(f.Save(&section));
  std::vector<ControlNode> nodes;
  section.GetNodes(nodes);
  ASSERT_EQ(nodes.size(), 7u);
  std::vector<std::wstring> keys;
  for (const auto& n : nodes) keys.push_back(n.GetKey());
  // The section orders its keys; all seven are there.
  for (const wchar_t* k :
       {L"FontType", L"FontSize", L"Bold", L"Italic", L"Underline", L"Strikeout", L"Color"})
    EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k;
  EXPECT_EQ(section.GetData(L"Bold", L""), L"1");
  EXPECT_EQ(section.GetData(L"Strikeout", L""), L"0");
  SFontInfo back;
  ASSERT_TRUE(back.Load(&section));
  EXPECT_FALSE(back.IsDifferent(f));
  EXPECT_FALSE(back.Load(nullptr));
}

// Counts the calls in each direction; the two must match whenever no pin is left.
class CountingCache : public IBitmapCache {
 public:
  void EnterIdle(SliceBitmap*) override { ++entered; }
  void LeaveIdle(SliceBitmap*) override { ++left; }
  int entered = 0, left = 0;
};

TEST_F(ModelFontInfo, PinsMakeAndReleaseTheSectionBitmapOnce) {
  CountingCache cache;
  SetBitmapCache(&cache);
  SliceBitmap bitmap;
  win::BITMAPINFOHEADER header;
  header.biWidth = 64;
  header.biHeight = 32;
  header.biBitCount = 32;
  ASSERT_TRUE(bitmap.Configure(header, true));
  {
    LPCBM first(&bitmap);
    EXPECT_TRUE(first.IsPinned());
    ASSERT_NE(first.GetBitmap(), nullptr);
    {
      LPCBM second(&bitmap);
      // The second pin only raises the count and hands out the bitmap that is already there.
      EXPECT_EQ(bitmap.pinCount, 2);
      EXPECT_EQ(second.GetBitmap(), first.GetBitmap());
    }
    // The inner pin is gone but the outer one still holds the bitmap; it goes with the end of the
    // next block.
    EXPECT_NE(bitmap.GetGdiBitmap(), nullptr);
  }
  EXPECT_EQ(bitmap.GetGdiBitmap(), nullptr);
  EXPECT_EQ(bitmap.gdiBitmapsMade, 1);
  EXPECT_EQ(cache.left, 1);
  EXPECT_EQ(cache.entered, 1);

  // Pins from several threads: made and released once per busy period.
  std::vector<std::thread> threads;
  // How often the count drops to zero depends on how the threads interleave, so only the balance
  // of the cache calls is checked afterwards, not their number.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        LPCBM pin(&bitmap);
        EXPECT_NE(pin.GetBitmap(), nullptr);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bitmap.pinCount, 0);
  EXPECT_EQ(bitmap.GetGdiBitmap(), nullptr);
  EXPECT_EQ(cache.entered, cache.left);

  SliceBitmap plain;
  // Configured with false, the slice has no bitmap to pin, so the LPCBM leaves the count at 0.
  ASSERT_TRUE(plain.Configure(header, false));
  plain.scale = 2.5;
  {
    LPCBM pin(&plain);
    EXPECT_FALSE(pin.IsPinned());
    EXPECT_EQ(plain.pinCount, 0);
  }
  LPCBM none(nullptr);
  EXPECT_EQ(none.GetBitmap(), nullptr);
  EXPECT_FALSE(none.IsPinned());
  // A width of 0 is refused.
  header.biWidth = 0;
  EXPECT_FALSE(plain.Configure(header, true));
  // The registered cache is a local object and must be withdrawn before it goes out of scope.
  SetBitmapCache(nullptr);
}

}  // namespace
