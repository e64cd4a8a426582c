/*
 * Builds and answers the menu of colour-table choices for the Target view. BuildTargetMenu reloads
 * the list from the provider, asks the target what it offers and appends the matching items. The
 * message map later routes a picked table id to OnTable, which looks it up in the same list and
 * hands the table to the target. An id is only a position in that shared list, so a reload that
 * reorders the list changes what the ids of an already built menu mean.
 */
#include "viewer/mpr/mpr_palette_cmd.h"

#include "platform/ui/menu.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace mpr_palette_ids;

void TidyMprMenuSeparators(win::HMENU menu) {
  bool previousSeparator = true;  // a leading separator goes too
  for (int i = 0; i < ui::GetMenuItemCount(menu);) {
    const bool separator = (ui::GetMenuState(menu, win::UINT(i), win::MF_BYPOSITION) & win::MF_SEPARATOR) != 0;
    if (separator && previousSeparator) {
      // The following item moves into position i after the deletion, so i stays put; advancing it
      // would skip that item.
      ui::DeleteMenu(menu, win::UINT(i), win::MF_BYPOSITION);
      continue;
    }
    previousSeparator = separator;
    ++i;
  }
  int last = ui::GetMenuItemCount(menu) - 1;
  while (last >= 0 && (ui::GetMenuState(menu, win::UINT(last), win::MF_BYPOSITION) & win::MF_SEPARATOR) != 0)
    ui::DeleteMenu(menu, win::UINT(last--), win::MF_BYPOSITION);
}

CMprPaletteCmd::CMprPaletteCmd(CZor2View* view, CZor2Doc* document, IMprColourTableProvider* provider)
    : CPalleteCmd(view, document), m_provider(provider) {
  RefreshList();
}

bool CMprPaletteCmd::RefreshList() {
  m_list.clear();
  m_hasList = m_provider && m_provider->GetColourTables(m_list);
  // Entries left behind by a provider that reports failure are dropped, so the list is empty
  // whenever m_hasList is false.
  if (!m_hasList) m_list.clear();
  return m_hasList;
}

const ui::MessageMap& CMprTargetPaletteCmd::GetThisMessageMap() {
  static const auto map = ui::MessageMap::Of<CMprTargetPaletteCmd, CPalleteCmd>({
      ui::OnCommandRange(kFirstTable, kLastTable, &CMprTargetPaletteCmd::OnTable),
      ui::OnUpdateCommandUIRange(kFirstTable, kLastTable, &CMprTargetPaletteCmd::OnUpdateTable),
      // The plain command's own ids do nothing here (their updates stay the plain command's).
      ui::OnCommand(palette_cmd_ids::kAutomatic, &CMprTargetPaletteCmd::OnIgnored),
      ui::OnCommand(palette_cmd_ids::kRecommended, &CMprTargetPaletteCmd::OnIgnored),
      ui::OnCommand(palette_cmd_ids::kCollective, &CMprTargetPaletteCmd::OnIgnored),
      ui::OnCommand(palette_cmd_ids::kInvert, &CMprTargetPaletteCmd::OnIgnored),
      ui::OnCommand(palette_cmd_ids::kNext, &CMprTargetPaletteCmd::OnIgnored),
      ui::OnCommand(kAutomatic, &CMprTargetPaletteCmd::OnTargetAutomatic),
      ui::OnUpdateCommandUI(kAutomatic, &CMprTargetPaletteCmd::OnUpdateTargetAutomatic),
      ui::OnCommand(kRecommended, &CMprTargetPaletteCmd::OnTargetRecommended),
      ui::OnUpdateCommandUI(kRecommended, &CMprTargetPaletteCmd::OnUpdateTargetRecommended),
      ui::OnCommand(kCollective, &CMprTargetPaletteCmd::OnTargetCollective),
      ui::OnUpdateCommandUI(kCollective, &CMprTargetPaletteCmd::OnUpdateTargetCollective),
      ui::OnCommand(kInvert, &CMprTargetPaletteCmd::OnTargetInvert),
      ui::OnUpdateCommandUI(kInvert, &CMprTargetPaletteCmd::OnUpdateTargetInvert),
      ui::OnCommand(kNext, &CMprTargetPaletteCmd::OnTargetNext),
  });
  return map;
}

CMprTargetPaletteCmd::CMprTargetPaletteCmd(CZor2View* view, CZor2Doc* document, IMprColourTableProvider* provider,
                                           IMprPaletteTarget* target)
    : CMprPaletteCmd(view, document, provider), m_target(target) {}

// The match is one-way: a series of 52 takes tables of 0, 1, 6 and 52, but a series of 1 does not
// take a table of 52.
bool CMprTargetPaletteCmd::TableFitsModality(int tableModality, int seriesModality) {
  return tableModality == 0 || tableModality == seriesModality ||
         (seriesModality == 52 && (tableModality == 1 || tableModality == 6));
}

void CMprTargetPaletteCmd::BuildTargetMenu(win::HMENU menu) {
  // A failed refresh keeps the old items, whereas a missing target or one without a choice leaves
  // the menu empty, because the items are removed before that test.
  if (!RefreshList() || !menu) return;
  while (ui::GetMenuItemCount(menu) > 0) ui::DeleteMenu(menu, 0, win::MF_BYPOSITION);
  if (!m_target || !m_target->OffersChoice()) return;
  auto separator = [&] {
    if (ui::GetMenuItemCount(menu) > 0) ui::AppendMenu(menu, win::MF_SEPARATOR, 0, nullptr);
  };
  if (m_target->OffersAutomatic()) ui::AppendMenu(menu, win::MF_STRING, kAutomatic, L"Automatic");
  if (m_target->OffersRecommended()) ui::AppendMenu(menu, win::MF_STRING, kRecommended, L"Recommended");
  if (m_target->AllowsCollective()) ui::AppendMenu(menu, win::MF_STRING, kCollective, L"Collective");
  if (m_target->AllowsInvert()) {
    separator();
    ui::AppendMenu(menu, win::MF_STRING, kInvert, L"Invert");
  }
  if (!m_list.empty()) {
    separator();
    const int modality = m_target->GetModality();
    bool added = false;
    // The ids run over the whole list, so an item applies the table whose name it shows.
    for (std::size_t n = 0; n < m_list.size() && kFirstTable + n <= kLastTable; ++n) {
      if (!TableFitsModality(m_list[n].modality, modality)) continue;
      // Skipped tables leave gaps in the ids: if table 1 does not fit, tables 0 and 2 get 34500
      // and 34502, and OnTable turns 34502 back into index 2.
      ui::AppendMenu(menu, win::MF_STRING, kFirstTable + n, m_list[n].GetName().c_str());
      added = true;
    }
    if (added) {
      ui::AppendMenu(menu, win::MF_SEPARATOR, 0, nullptr);
      ui::AppendMenu(menu, win::MF_STRING, kNext, L"Next");
    }
  }
  // When no table fits, the separator added ahead of the loop ends the menu and is removed here.
  TidyMprMenuSeparators(menu);
}

void CMprTargetPaletteCmd::OnTable(win::UINT id) {
  // An id below the range wraps to a huge unsigned value, so the single bound check rejects it
  // too.
  const std::size_t n = id - kFirstTable;
  if (!m_target || n >= m_list.size()) return;
  m_target->ApplyTable(m_list[n]);
}

void CMprTargetPaletteCmd::OnUpdateTable(ui::CmdUI* item) {
  if (!item) return;
  if (!m_target) {
    item->SetRadio(win::FALSE);
    return;
  }
  // The shown table is matched by name, as the target returns a table and not its position.
  const std::wstring current = m_target->GetCurrentTable().GetName();
  const std::size_t n = item->m_nID - kFirstTable;
  item->SetRadio(n < m_list.size() && m_list[n].GetName() == current ? win::TRUE : win::FALSE);
}
