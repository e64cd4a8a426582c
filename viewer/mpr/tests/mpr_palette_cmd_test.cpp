// The Target view's colour-table menu: items by the series' choices and modality, ids over the
// whole list, doubled and trailing separators removed; each item applies the table it names
// and the radio mark sits on the current table; the plain command's ids do nothing here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/menu.h"
#include "viewer/mpr/mpr_palette_cmd.h"

namespace {
namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace mpr_palette_ids;

// Modality 0 marks a table that fits whatever the series is: "Grey" below appears for CT, for
// CT-PT and for modality 7 alike.
SPalette Table(const wchar_t* name, int modality) {
  SPalette p;
  p.SetName(name);
  p.modality = modality;
  return p;
}

// The list is handed over even when has is false, so a caller has to go by the return value and
// not by whether the vector is filled.
struct SProvider : IMprColourTableProvider {
  bool GetColourTables(std::vector<SPalette>& out) override {
    ++asked;
    out = tables;
    return has;
  }
  std::vector<SPalette> tables;
  bool has = true;
  int asked = 0;
};

// Stands for the Target view: the flags decide which fixed items are offered, and applied collects
// the names of the tables in the order they were applied.
struct STarget : IMprPaletteTarget {
  int GetModality() override { return modality; }
  bool OffersChoice() override { return choice; }
  bool OffersAutomatic() override { return automatic; }
  bool OffersRecommended() override { return recommended; }
  bool AllowsCollective() override { return collective; }
  bool AllowsInvert() override { return invert; }
  void ApplyTable(const SPalette& table) override { applied.push_back(table.GetName()); }
  // Carries the current table's name with modality 0. The mark test lists "Lung" with modality 1
  // and still expects its radio mark, so the current table has to be recognised by name.
  SPalette GetCurrentTable() override { return Table(current.c_str(), 0); }
  int modality = 1;
  bool choice = true, automatic = true, recommended = true, collective = true, invert = true;
  std::vector<std::wstring> applied;
  std::wstring current;
};

// The menu as "id:text" items, "-" for separators.
std::vector<std::wstring> Items(win::HMENU menu) {
  std::vector<std::wstring> out;
  // Everything is read by position because separators have no useful id; their state is tested
  // first, so an id is asked for real items alone.
  for (int i = 0; i < ui::GetMenuItemCount(menu); ++i) {
    if (ui::GetMenuState(menu, win::UINT(i), win::MF_BYPOSITION) & win::MF_SEPARATOR) {
      out.push_back(L"-");
      continue;
    }
    out.push_back(std::to_wstring(ui::GetMenuItemID(menu, i)) + L":" +
                  ui::GetMenuString(menu, win::UINT(i), win::MF_BYPOSITION));
  }
  return out;
}

struct SRadio : ui::CmdUI {
  void SetRadio(win::BOOL on) override { radio = on != 0; }
  bool radio = false;
};

}  // namespace

TEST(MprPaletteCmd, TargetMenuByChoicesAndModality) {
  // An item's id is kFirstTable plus the table's index in the provider's whole list, not its place
  // in the menu. "Bone" is at index 2, so it is 34502 even when it is the first table shown;
  // numbering the filtered items would apply the wrong table.
  SProvider provider;
  // Tables of other modalities in front: the CT items keep their positions in the whole list.
  provider.tables = {Table(L"MR Brain", 2), Table(L"PET Hot", 6), Table(L"Bone", 1), Table(L"Grey", 0),
                     Table(L"Lung", 1)};
  struct SCase {
    const char* name;
    int modality;
    bool choice, automatic, recommended, collective, invert;
    std::vector<std::wstring> want;
  };
  // Each case pins the separators too. With modality 7 just "Invert" precedes the tables, so the
  // separator that would stand before it is dropped. The last case has every other flag set and
  // still wants an empty menu, so choice overrules the rest.
  const std::vector<SCase> cases = {
      {"CT, every choice", 1, true, true, true, true, true,
       {L"33255:Automatic", L"33256:Recommended", L"33252:Collective", L"-", L"33257:Invert", L"-", L"34502:Bone",
        L"34503:Grey", L"34504:Lung", L"-", L"33258:Next"}},
      {"CT-PT takes CT and PT tables", 52, true, false, false, false, false,
       {L"34501:PET Hot", L"34502:Bone", L"34503:Grey", L"34504:Lung", L"-", L"33258:Next"}},
      {"invert only: no leading separator", 7, true, false, false, false, true,
       {L"33257:Invert", L"-", L"34503:Grey", L"-", L"33258:Next"}},
      {"no choice at all: empty", 1, false, true, true, true, true, {}},
  };
  for (const SCase& c : cases) {
    STarget target;
    target.modality = c.modality;
    target.choice = c.choice;
    target.automatic = c.automatic;
    target.recommended = c.recommended;
    target.collective = c.collective;
    target.invert = c.invert;
    CMprTargetPaletteCmd cmd(nullptr, nullptr, &provider, &target);
    const win::HMENU menu = ui::CreatePopupMenu();
    // An item is put in beforehand to prove that building replaces the content: it must be gone in
    // every case, including the one that ends empty.
    ui::AppendMenu(menu, win::MF_STRING, 1, L"old item");
    cmd.BuildTargetMenu(menu);
    EXPECT_EQ(Items(menu), c.want) << c.name;
    ui::DestroyMenu(menu);
  }
  // Nothing matches and nothing else is offered: no "Next", no separators.
  {
    STarget target;
    target.modality = 3;
    // Modality 3 meets a list with one table of modality 2, and all fixed items are off, so "Next"
    // would have nothing to step through.
    target.automatic = target.recommended = target.collective = target.invert = false;
    SProvider mr;
    mr.tables = {Table(L"MR Brain", 2)};
    CMprTargetPaletteCmd cmd(nullptr, nullptr, &mr, &target);
    const win::HMENU menu = ui::CreatePopupMenu();
    cmd.BuildTargetMenu(menu);
    EXPECT_EQ(ui::GetMenuItemCount(menu), 0);
    ui::DestroyMenu(menu);
  }
  // Without a list the menu is left as it was.
  {
    STarget target;
    SProvider none;
    // A failed list differs from an empty result: here the item added below survives, while the
    // cases above clear the menu.
    none.has = false;
    CMprTargetPaletteCmd cmd(nullptr, nullptr, &none, &target);
    const win::HMENU menu = ui::CreatePopupMenu();
    ui::AppendMenu(menu, win::MF_STRING, 1, L"kept");
    cmd.BuildTargetMenu(menu);
    EXPECT_EQ(Items(menu), (std::vector<std::wstring>{L"1:kept"}));
    ui::DestroyMenu(menu);
    CMprPaletteCmd plain(nullptr, nullptr, nullptr);
    EXPECT_FALSE(plain.HasList());
  }
}

TEST(MprPaletteCmd, TableItemsApplyTheirTableAndMarkTheCurrentOne) {
  SProvider provider;
  provider.tables = {Table(L"MR Brain", 2), Table(L"Bone", 1), Table(L"Lung", 1)};
  STarget target;
  target.current = L"Lung";
  CMprTargetPaletteCmd cmd(nullptr, nullptr, &provider, &target);
  // Through the command's map.
  EXPECT_TRUE(cmd.OnCmdMsg(kFirstTable + 1, 0, nullptr, nullptr));
  EXPECT_TRUE(cmd.OnCmdMsg(kFirstTable + 2, 0, nullptr, nullptr));
  EXPECT_EQ(target.applied, (std::vector<std::wstring>{L"Bone", L"Lung"}));
  // Beyond the list: nothing applied.
  cmd.OnCmdMsg(kFirstTable + 40, 0, nullptr, nullptr);
  EXPECT_EQ(target.applied.size(), 2u);
  // Offset 2 is "Lung", the current table. Offset 3 lies just past the list and is still reported
  // as handled, but without a mark.
  for (std::uint32_t n = 0; n < 4; ++n) {
    SRadio item;
    // The item carries its own id, as it does when a menu asks for the state of its items, so it
    // has to agree with the id passed to OnCmdMsg.
    item.m_nID = kFirstTable + n;
    EXPECT_TRUE(cmd.OnCmdMsg(item.m_nID, int(win::CN_UPDATE_COMMAND_UI), &item, nullptr));
    EXPECT_EQ(item.radio, n == 2) << n;
  }
  // The plain command's choices are handled and do nothing.
  for (std::uint32_t id : {palette_cmd_ids::kAutomatic, palette_cmd_ids::kInvert, palette_cmd_ids::kNext})
    EXPECT_TRUE(cmd.OnCmdMsg(id, 0, nullptr, nullptr)) << id;
  EXPECT_EQ(target.applied.size(), 2u);
  // The three rules of the filter: modality 0 fits any series, 52 accepts a table of 6, and 52
  // rejects one of 2.
  EXPECT_TRUE(CMprTargetPaletteCmd::TableFitsModality(0, 2));
  EXPECT_TRUE(CMprTargetPaletteCmd::TableFitsModality(6, 52));
  EXPECT_FALSE(CMprTargetPaletteCmd::TableFitsModality(2, 52));
}
