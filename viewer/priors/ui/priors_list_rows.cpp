/*
 * Picks a row's text colour, applies clicks to the row data and sizes columns without a window.
 * ApplyPriorsListClick changes the row before it notifies the IPriorsListOwner, so the owner sees
 * the new state. While the Halvorn integration is active only the row's mark changes and the owner
 * is not notified.
 */
#include "viewer/priors/ui/priors_list_rows.h"

#include <algorithm>

// The first matching rule wins: a hot row in the desktop look gets 421 even when it is newer than
// the current study.
int PriorsRowTextColor(const SPriorsListRow& row, const SRowColorState& s) {
  if (s.highlightSelection) {
    if (s.desktopLook && (s.selectedOrGreyed || s.studyOpen)) return 417;
    if (!s.desktopLook && s.selectionMark) return -1;
  }
  if (s.selectedOrGreyed && !s.desktopLook) return 8;
  if (s.desktopLook && s.hot) return 421;
  if (row.halvornShown) return 7;
  if (row.newerThanCurrent) return 9;
  return s.desktopLook ? 415 : 6;
}

bool ApplyPriorsListClick(std::vector<SPriorsListRow>& rows, int index, int column,
                          IPriorsListOwner& owner) {
  if (index < 0 || static_cast<std::size_t>(index) >= rows.size()) return false;
  if (column != 0 && column != 1 && column != 5) return false;
  SPriorsListRow& row = rows[static_cast<std::size_t>(index)];
  const bool primary = owner.IsPrimary(row);
  if (owner.HalvornActive()) {
    if (primary || !owner.HalvornShows(row)) return false;
    row.halvornChecked = !row.halvornChecked;
    return true;
  }
  if ((primary || row.noCheck) && column != 5) return false;
  if (column == 5) {
    if (!row.mammoCandidate || row.mammoMarked) return false;
    row.mammoMarked = true;
    owner.ChoiceChanged(row, true);
    owner.AddToMammoLayout(row);
    return true;
  }
  row.checked = !row.checked;
  owner.ChoiceChanged(row, row.checked);
  // Other rows may still be checked after this one is cleared, so all rows are asked.
  owner.EnableDisplay(std::any_of(rows.begin(), rows.end(), [](const SPriorsListRow& r) { return r.checked; }));
  owner.EnableRefresh(owner.RefreshBlockingState() == 0);
  return true;
}

int CheckedRowCount(const std::vector<SPriorsListRow>& rows) {
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const SPriorsListRow& r) { return r.checked; }));
}

// Columns only grow: 100 with a best width of 130 becomes 130, 240 with 130 stays. The shorter
// list sets how many are handled.
void AutoFitPriorsColumns(std::vector<int>& widths, const std::vector<int>& bestWidths) {
  for (std::size_t i = 0; i < widths.size() && i < bestWidths.size(); ++i)
    if (i != 5 && widths[i] < bestWidths[i]) widths[i] = bestWidths[i];
}

int BestColumnWidth(const std::vector<int>& cellWidths) {
  int best = 20;
  for (int w : cellWidths) best = std::max(best, w);
  return best;
}
