// The priors list's rows and the rules that need no window: the text colour of a row and what
// a click on a row's check boxes does.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CPriorStudy;

// One row of the priors list, filled by the folder.
struct SPriorsListRow {
  bool noCheck = false;  // not a study: no check box
  int iconA = 0;         // the notes state
  int iconB = 0;         // 1 reviewed, 2 dictated, 3 both
  int iconC = 0;         // the status (archive state 1-10)
  int iconD = 0;         // 0 study, 1 KEMO ECG, 2 report document
  std::wstring texts[14];
  const CPriorStudy* prior = nullptr;  // not owned
  bool currentStudy = false;
  bool halvornChecked = false;
  bool halvornShown = false;
  bool halvornSent = false;
  bool checked = false;
  bool newerThanCurrent = false;
  bool mammoCandidate = false;
  bool mammoMarked = false;
};

// What decides a row's text colour besides the row.
struct SRowColorState {
  bool highlightSelection = false;
  bool desktopLook = false;
  bool selectedOrGreyed = false;
  bool studyOpen = false;
  bool hot = false;
  bool selectionMark = false;  // the list's selection-mark item
};
// A colour-scheme index, or -1 for the system's highlight-text colour.
int PriorsRowTextColor(const SPriorsListRow& row, const SRowColorState& state);

// The folder's side of a click.
class IPriorsListOwner {
 public:
  virtual ~IPriorsListOwner() = default;
  // The row's prior is the primary study (slot 0 of the layout).
  virtual bool IsPrimary(const SPriorsListRow& row) = 0;
  // The Halvorn integration is active, and whether it shows the row's modality.
  virtual bool HalvornActive() = 0;
  virtual bool HalvornShows(const SPriorsListRow& row) = 0;
  // The main frame hears that the row's choice changed.
  virtual void ChoiceChanged(const SPriorsListRow& row, bool state) = 0;
  virtual void EnableDisplay(bool enable) = 0;
  virtual void EnableRefresh(bool enable) = 0;
  virtual int RefreshBlockingState() = 0;
  virtual void AddToMammoLayout(const SPriorsListRow& row) = 0;
};

// A click on (row, column): columns 0 and 1 toggle the check (the Halvorn mark while that
// integration is active), column 5 marks an advanced-mammography candidate once; nothing for
// the primary study's check or a row without one. True when the row changed.
bool ApplyPriorsListClick(std::vector<SPriorsListRow>& rows, int row, int column,
                          IPriorsListOwner& owner);

// The rows whose check is set.
int CheckedRowCount(const std::vector<SPriorsListRow>& rows);
// The list's auto-fit: every column but column 5 (the advanced-mammography column) that is
// narrower than its best width is widened to it.
void AutoFitPriorsColumns(std::vector<int>& widths, const std::vector<int>& bestWidths);
// The best width of a column from its cells' text widths:
// the largest over the rows, never less than 20.
int BestColumnWidth(const std::vector<int>& cellWidths);
