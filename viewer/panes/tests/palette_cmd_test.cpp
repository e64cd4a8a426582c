// The preset-window command on a study window: its menus, the recommended windows and VOI
// LUTs, presets by modality, inversion and the automatic reset, routed as menu items are.
#include "viewer/panes/palette_cmd.h"

#include <gtest/gtest.h>

#include "platform/ui/menu.h"
#include "viewer/panes/palette_events.h"
#include "viewer/panes/pet_restriction.h"
#include "viewer/panes/tests/panes_fixture.h"

using namespace panestest;
using namespace palette_cmd_ids;
namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

bool g_preferLut = true;
bool PreferLut() {
  return g_preferLut;
}

SPalette Preset(const wchar_t* name, int modality) {
  SPalette p(0, 255);
  p.SetManual();
  p.SetName(name);
  p.modality = modality;
  return p;
}

std::vector<std::wstring> Items(win::HMENU menu) {
  std::vector<std::wstring> out;
  for (int i = 0; i < ui::GetMenuItemCount(menu); ++i) {
    const win::UINT id = ui::GetMenuItemID(menu, i);
    out.push_back(id == 0 ? L"-" : ui::GetMenuString(menu, i, win::MF_BYPOSITION));
  }
  return out;
}

class PaletteCmdTest : public PanesFixture {
 protected:
  void SetUp() override {
    PanesFixture::SetUp();
    g_preferLut = true;
    SetPreferVoiLutReader(&PreferLut);
  }
  void TearDown() override {
    PanesFixture::TearDown();
    SetPreferVoiLutReader(nullptr);
  }
  static void Command(CZor2View* view, std::uint32_t id) {
    ui::SendMessage(view->GetParentFrame()->m_hWnd, win::WM_COMMAND, id, 0);
  }
  static CPalleteCmd* Cmd(CZor2View* view) {
    return dynamic_cast<CPalleteCmd*>(view->FindCommand(kFirstPreset));
  }
};

}  // namespace

TEST(PresetModality, CtPtTakesCtPtAndAny) {
  EXPECT_TRUE(PresetMatchesModality(1, 52));
  EXPECT_TRUE(PresetMatchesModality(6, 52));
  EXPECT_TRUE(PresetMatchesModality(0, 52));
  EXPECT_FALSE(PresetMatchesModality(2, 52));
  EXPECT_TRUE(PresetMatchesModality(1, 1));
  EXPECT_TRUE(PresetMatchesModality(0, 1));
  EXPECT_FALSE(PresetMatchesModality(6, 1));
}

// Two windows and a VOI LUT list "WW/WC 1", "WW/WC 2", "VOI LUT 1" (the LUT only with the
// preference); the recommended one in use is checked.
TEST_F(PaletteCmdTest, DicomWindowMenuListsWindowsAndVoiLuts) {
  ToolSeries& series = Make(2, kModalityCt);
  series.windows = 2;
  series.luts = 1;
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  series.palette.SetRecommended();
  series.palette.windowIndex = 1;
  win::HMENU menu = Cmd(view)->BuildDicomWindowMenu();
  EXPECT_EQ(Items(menu), (std::vector<std::wstring>{L"WW/WC 1", L"WW/WC 2", L"VOI LUT 1"}));
  EXPECT_TRUE(ui::GetMenuState(menu, 48002, win::MF_BYCOMMAND) & win::MF_CHECKED);
  ui::DestroyMenu(menu);
  g_preferLut = false;
  menu = Cmd(view)->BuildDicomWindowMenu();
  EXPECT_EQ(Items(menu).size(), 2u);
  ui::DestroyMenu(menu);

  Command(view, 48003);
  EXPECT_EQ(series.palette.kind, SPalette::RECOMMENDED);
  EXPECT_EQ(series.palette.voiLutIndex, 0);
  EXPECT_EQ(series.palette.windowIndex, -1);
  Command(view, 48004);  // outside the lists: nothing
  EXPECT_EQ(series.palettes.size(), 1u);
}

// Next recommended with two windows and a LUT: window 2 → the LUT → window 1; without the
// preference it never reaches the LUT; Recommended toggles the LUT and window 1.
TEST_F(PaletteCmdTest, RecommendedEntriesCycle) {
  ToolSeries& series = Make(2, kModalityCt);
  series.windows = 2;
  series.luts = 1;
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  series.palette.SetRecommended();
  series.palette.windowIndex = 1;
  Command(view, kNextRecommended);
  EXPECT_EQ(series.palette.voiLutIndex, 0);
  Command(view, kNextRecommended);
  EXPECT_EQ(series.palette.windowIndex, 0);
  g_preferLut = false;
  for (int i = 0; i < 3; ++i) {
    Command(view, kNextRecommended);
    EXPECT_LT(series.palette.voiLutIndex, 0);
  }
  g_preferLut = true;
  series.palette.ResetToAuto();
  Command(view, kRecommended);
  EXPECT_EQ(series.palette.voiLutIndex, 0) << "from automatic the preferred LUT comes first";
  Command(view, kRecommended);
  EXPECT_EQ(series.palette.windowIndex, 0);
  Command(view, kRecommended);
  EXPECT_EQ(series.palette.voiLutIndex, 0);

  series.windows = series.luts = 0;
  const std::size_t before = series.palettes.size();
  Command(view, kNextRecommended);
  EXPECT_EQ(series.palettes.size(), before) << "no windows: nothing to step to";
}

// A CT-PT series lists its CT, PT and any-modality presets; a PT preset goes as a PET event;
// Next cycles; Automatic resets both layers.
TEST_F(PaletteCmdTest, PresetMenuByModalityAndApplyingPresets) {
  ToolSeries& series = Make(2, kModalityCtPt);
  series.presets = {Preset(L"Lung", 1), Preset(L"Brain", 2), Preset(L"PET", 6), Preset(L"Bone", 0)};
  CZor2View* view = OpenView(&series);
  ASSERT_NE(view, nullptr);
  win::HMENU menu = ui::CreatePopupMenu();
  ui::AppendMenu(menu, win::MF_STRING, 1, L"old");
  Cmd(view)->BuildPresetMenu(menu);
  EXPECT_EQ(Items(menu), (std::vector<std::wstring>{L"Automatic", L"Recommended", L"-", L"Invert",
                                                    L"-", L"Lung", L"PET", L"Bone", L"-", L"Next"}));
  ui::DestroyMenu(menu);

  Command(view, kFirstPreset + 1);
  ASSERT_EQ(series.palettes.size(), 1u);
  EXPECT_EQ(series.palettes[0].GetName(), L"PET");
  Command(view, kNext);
  EXPECT_EQ(series.palette.GetName(), L"Bone");
  Command(view, kNext);
  EXPECT_EQ(series.palette.GetName(), L"Lung");
  Command(view, kFirstSlot + 2);
  EXPECT_EQ(series.palette.GetName(), L"Bone");

  const std::size_t before = series.palettes.size();
  Command(view, kAutomatic);
  EXPECT_EQ(series.palettes.size(), before + 2) << "the plain and the PET event";
  EXPECT_EQ(series.palette.kind, SPalette::AUTOMATIC);
}

// Invert with synchronisation flips every accepting series to the value taken from the image
// where the command was given.
TEST_F(PaletteCmdTest, SynchronisedInvertSetsOneValue) {
  ToolSeries& ct = Make(2, kModalityCt, 4);
  ToolSeries& ct2 = Make(2, kModalityCt, 4);
  ToolSeries& mr = Make(2, kModalityMr, 4);
  ct2.inverted = true;
  CZor2View* view = OpenView(&ct);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(OpenView(&ct2, {710, 0, 1100, 400}), nullptr);
  ASSERT_NE(OpenView(&mr, {710, 410, 1100, 800}), nullptr);
  SyncSettings::wlSync = true;
  Command(view, kInvert);
  EXPECT_EQ(ct.inversions, std::vector<bool>{true});
  EXPECT_EQ(ct2.inversions, std::vector<bool>{true});
  EXPECT_TRUE(mr.inversions.empty());
}
