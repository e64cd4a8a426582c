/*
 * Checks which kind an image palette resolves to, how a grey ramp is fitted between reserved
 * system colours, and how overlay colours pass through a control section. The palette kinds depend
 * on a monitor registered process-wide, which has to be put back after use. The colour tests save
 * to and load from sections in memory, including incomplete and missing ones.
 */
#include <gtest/gtest.h>

#include "viewer/foundation/control_section.h"
#include "viewer/model/image_palette.h"
#include "viewer/model/tests/headless.h"

namespace win = plat::ui::win;

namespace {

TEST(ModelImagePalette, KindsOnATrueColourScreen) {
  model_test::Headless();
  CImagePalette automatic;
  EXPECT_EQ(automatic.GetKind(), 0);
  EXPECT_EQ(automatic.GetHandle(), nullptr);
  EXPECT_FALSE(CImagePalette::IsSystemPaletteMode());
  CImagePalette grey(CImagePalette::kGrey);
  EXPECT_EQ(grey.GetKind(), 2);
  ASSERT_NE(grey.GetHandle(), nullptr);
  win::PALETTEENTRY e[256];
  ASSERT_EQ(plat::ui::GetPaletteEntries(grey.GetHandle(), 0, 256, e), 256u);
  EXPECT_EQ(e[200].peRed, 200);
  EXPECT_EQ(e[200].peBlue, 200);
  // The palette keeps its own kind 2 while the active kind is 0; with the monitor registered below
  // the active kind follows the setting.
  EXPECT_EQ(grey.GetActiveKind(), 0);

  struct SMonitor : IImagePaletteMonitor {
    int setting = 2;
    int GetPaletteSetting() override { return setting; }
    bool UsesPalette() override { return true; }
  } monitor;
  IImagePaletteMonitor* former = SetImagePaletteMonitor(&monitor);
  CImagePalette asked;
  EXPECT_EQ(asked.GetKind(), 2);
  EXPECT_EQ(asked.GetActiveKind(), 2);
  monitor.setting = 1;
  EXPECT_TRUE(CImagePalette::IsSystemPaletteMode());
  EXPECT_EQ(CImagePalette(CImagePalette::kAutomatic).GetKind(), 1);
  // The monitor is a local object, so leaving it registered would leave a dangling pointer for
  // later tests.
  SetImagePaletteMonitor(former);
}

TEST(ModelImagePalette, SystemGreyEntries) {
  win::PALETTEENTRY system[256];
  // Blue carries the index, which makes entries copied from the system palette recognisable.
  for (int i = 0; i < 256; ++i) system[i] = win::PALETTEENTRY{1, 2, static_cast<win::BYTE>(i), 0};
  // The 20 reserved colours are split into 10 at each end, leaving 236 for the ramp. Step 118
  // gives 118*256/236 = 128 and the last step, 235, gives 254.
  const auto entries = CImagePalette::SystemGreyEntries(256, 20, system);
  ASSERT_EQ(entries.size(), 256u);
  EXPECT_EQ(entries[9].peBlue, 9);
  EXPECT_EQ(entries[246].peBlue, 246);
  EXPECT_EQ(entries[10].peRed, 0);
  EXPECT_EQ(entries[10].peFlags, win::PC_NOCOLLAPSE);
  EXPECT_EQ(entries[10 + 118].peRed, 118 * 256 / 236);
  EXPECT_EQ(entries[245].peGreen, 235 * 256 / 236);
  EXPECT_TRUE(CImagePalette::SystemGreyEntries(0, 0, nullptr).empty());
  EXPECT_TRUE(CImagePalette::SystemGreyEntries(20, 20, system).empty());
}

TEST(ModelColorSpecs, DefaultsLoadAndSave) {
  SColorSpecs specs;
  EXPECT_EQ(specs.GetColorCount(), 6);
  // Index 7 is past the six colours and gives the same red as colour 1, which is saved as 255,0,0
  // below.
  EXPECT_EQ(specs.GetColor(7), 0x000000FFu);
  EXPECT_EQ(specs.GetColor(-1), 0x00FF00FFu);
  EXPECT_EQ(specs.GetDefaultColorIndex(), 21);
  EXPECT_FALSE(specs.HasColors());
  EXPECT_FALSE(specs.IsModified());
  EXPECT_FALSE(specs.SetColors(nullptr, 3));
  // Setting the value already held does not count as a change.
  specs.SetColorOverlays(true);
  EXPECT_FALSE(specs.IsModified());
  specs.SetColorOverlays(false);
  EXPECT_TRUE(specs.IsModified());
  specs.Reset();

  CBasicControlSection saved(L"Prefs");
  ASSERT_TRUE(specs.Save(&saved));
  EXPECT_EQ(saved.GetData(L"Overlay Color 1", L""), L"255,0,0");
  EXPECT_EQ(saved.GetIntData(L"Overlay Color Count", 0), 6);
  EXPECT_EQ(saved.GetData(L"Color Overlays", L""), L"Yes");
  SColorSpecs read;
  EXPECT_TRUE(read.Load(&saved));
  EXPECT_EQ(read.GetColor(2), 0x00FF0000u);
  EXPECT_TRUE(read.GetAutoOverlayButton());

  CBasicControlSection partial(L"P");
  // The count promises three colours but two are present: Load reports failure and still keeps
  // those two.
  partial.AddEntry(L"Overlay Color Count", 3);
  partial.AddEntry(L"Overlay Color 0", ControlColor{0x00010203});
  partial.AddEntry(L"Overlay Color 1", ControlColor{0x00040506});
  partial.AddEntry(L"Color Overlays", std::wstring(L"no"));
  EXPECT_FALSE(read.Load(&partial));
  EXPECT_EQ(read.GetColorCount(), 2);
  EXPECT_TRUE(read.GetColorOverlays());
  EXPECT_FALSE(read.GetAutoOverlayButton());

  CBasicControlSection none(L"N");
  // A count of 0 brings back the six default colours, though Load returns false.
  none.AddEntry(L"Overlay Color Count", 0);
  none.AddEntry(L"Color Overlays", std::wstring(L"No"));
  EXPECT_FALSE(read.Load(&none));
  EXPECT_EQ(read.GetColorCount(), 6);
  EXPECT_FALSE(read.Load(nullptr));
  EXPECT_FALSE(read.Save(nullptr));
}

}  // namespace
