// The preset editor's list filter by modality and the presets New makes.
#include <gtest/gtest.h>

#include "viewer/editors/gl_preset_list.h"
#include "viewer/model/palette.h"

namespace {

// Filter 0 takes AUTO in any letter case and also empty or unknown text such as XYZ, but not a
// known modality such as CT. The other filters take only their own modality's text, so AUTO is not
// listed under 1.
TEST(GlPresetList, ModalityFilter) {
  struct Case {
    int filter;
    const wchar_t* text;
    bool listed;
  };
  const Case cases[] = {
      {0, L"AUTO", true},  {0, L"auto", true}, {0, L"AuTo", true}, {0, L"XYZ", true},
      {0, L"", true},      {0, L"CT", false},  {1, L"CT", true},   {1, L"ct", true},
      {1, L"MR", false},   {1, L"AUTO", false}, {3, L"NM", true},  {6, L"PT", true},
      {6, L"CT", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PresetListedUnder(c.filter, c.text), c.listed) << c.filter << " " << c.text;
}

TEST(GlPresetList, NewPresets) {
  struct Case {
    int filter;
    int kind;
    // A negative value marks the automatic preset, whose window is not checked.
    double high;
    const wchar_t* name;
  };
  const Case cases[] = {
      {0, SPalette::AUTOMATIC, -1, L"New AUTO scheme"},
      {1, SPalette::MANUAL, 255, L"New CT scheme"},
      {2, SPalette::MANUAL, 255, L"New MR scheme"},
      {3, SPalette::MANUAL, 256, L"New NM scheme"},
      {6, SPalette::MANUAL, 10, L"New PT scheme"},
  };
  for (const Case& c : cases) {
    SPalette preset;
    MakeNewPreset(c.filter, 3, preset);
    EXPECT_EQ(preset.kind, c.kind) << c.filter;
    EXPECT_EQ(preset.modality, c.filter) << c.filter;
    EXPECT_EQ(preset.GetName(), c.name) << c.filter;
    // Manual presets start at 0, so only the upper end varies: 255 for CT and MR, 256 for NM, 10
    // for PT.
    if (c.high >= 0) {
      EXPECT_DOUBLE_EQ(preset.GetLow(), 0) << c.filter;
      EXPECT_DOUBLE_EQ(preset.GetHigh(), c.high) << c.filter;
    }
  }
  SPalette pt;
  // The second argument comes back as the SUV unit of a PT preset.
  MakeNewPreset(6, 2, pt);
  EXPECT_EQ(pt.GetSuvUnit(), 2);
  EXPECT_EQ(PresetModalityText(0), L"AUTO");
  EXPECT_EQ(PresetModalityText(3), L"NM");
}

}  // namespace
