/*
 * Holds one filter choice for the whole application and works out which filter type a series
 * shows. The button, the menu range and the check marks meet in Choose and GetEffectiveType: a
 * changed choice is stored, marked explicit and broadcast, and from then on it outranks the type a
 * series' own image names.
 */
#include "viewer/editors/edge_enhancement_cmd.h"

namespace ui = plat::ui;

int EdgeEnhancementTypeFromStrength(int strength) {
  return strength >= 1 && strength <= 9 ? 12 + strength : 0;
}

const ui::MessageMap& CEdgeEnhancementCmd::GetThisMessageMap() {
  static const auto map = ui::MessageMap::Of<CEdgeEnhancementCmd, ui::CmdTarget>({
      ui::OnCommand(kCommandId, &CEdgeEnhancementCmd::OnEdgeEnhancement),
      ui::OnCommandRange(kNoFilter, kLastChoice, &CEdgeEnhancementCmd::OnSelectFilter),
      ui::OnUpdateCommandUIRange(kNoFilter, kLastChoice, &CEdgeEnhancementCmd::OnUpdateSelectFilter),
  });
  return map;
}

void CEdgeEnhancementCmd::Choose(unsigned id) {
  const int type = TypeOfChoice(id);
  if (type == m_chosen) return;
  m_chosen = type;
  m_explicit = true;
  AnnounceChange();
}

void CEdgeEnhancementCmd::OnEdgeEnhancement() {
  // Type t has command id t + 5015, so adding 5016 gives the next one: type 13 leads to 5029. Type
  // 28 gives 5044, past the last choice, and wraps to no filter.
  unsigned next = m_chosen == 0 ? kFirstArcbeam : static_cast<unsigned>(m_chosen) + 5016;
  if (next > kLastChoice) next = kNoFilter;
  Choose(next);
}

void CEdgeEnhancementCmd::OnSelectFilter(ui::win::UINT id) {
  if (id >= kNoFilter && id <= kLastChoice) Choose(id);
}

void CEdgeEnhancementCmd::OnUpdateSelectFilter(ui::CmdUI* cmdUI) {
  IEdgeEnhancementSeries* series = m_context ? m_context->GetActiveSeries() : nullptr;
  // The check mark follows the effective type, so an automatic type is ticked too: type 13 ticks
  // 5028.
  const int type = series ? GetEffectiveType(series) : 0;
  const bool filtered = type >= 13 && type <= 28;
  const unsigned checked = filtered ? static_cast<unsigned>(type) + 5015 : kNoFilter;
  cmdUI->SetCheck(cmdUI->m_nID == checked ? 1 : 0);
}

// The order sets the precedence: missing layout data or a global stack gives 0 even after an
// explicit choice, and the automatic type counts just until one is made.
int CEdgeEnhancementCmd::GetEffectiveType(const IEdgeEnhancementSeries* series) const {
  if (!m_context || !m_context->HasApplicationLayoutData()) return 0;
  if (series && series->IsGlobalStack()) return 0;
  if (m_explicit) return m_chosen;
  if (m_context->AutoEdgeEnhancementSetting() && series && series->TakesAutoEdgeEnhancement())
    return series->GetAutoEdgeEnhancementType();
  return 0;
}

void CEdgeEnhancementCmd::AnnounceChange() {
  CEdgeEnhancementFilterEvent event;
  event.Broadcast(this, nullptr);
}

int GetEdgeEnhancementType(const IEdgeEnhancementSeries* series) {
  auto* command =
      dynamic_cast<CEdgeEnhancementCmd*>(FindGlobalCommand(CEdgeEnhancementCmd::kCommandId));
  if (!command) return 0;
  return command->GetEffectiveType(series);
}
