/*
 * Decides the patient folder's button layout, display checks and button states from plain values,
 * leaving the dialog to supply the data and carry out the results. Messages, questions and study
 * loads go through IPriorsDisplayUi and IPriorsStudyOpener, and the indexes returned are positions
 * in the list or count passed in. SFolderLoadState holds state across calls: OnSelect and
 * OnLoaderMessage set its flags, and CanRefresh reads them.
 */
#include "viewer/priors/ui/priors_dlg_rules.h"

#include <algorithm>
#include <cstdlib>

#include "viewer/model/permissions.h"

using plat::ui::Rect;

namespace {

int Width(const Rect& r) { return r.right - r.left; }

Rect At(const Rect& templ, int left, int width) {
  return Rect{left, templ.top, left + width, templ.bottom};
}

}  // namespace

std::vector<Rect> LayoutPriorsButtons(const std::vector<Rect>& templates, int clientWidth) {
  if (templates.size() != kPriorsButtonCount) return templates;
  int total = 0;
  for (const Rect& r : templates) total += Width(r);
  std::vector<Rect> out(templates.size());
  if (total + 28 < clientWidth) {
    // Nine shares: six between the first seven buttons, two among the last four, and at least one
    // left over before Dictate. With total 700 and clientWidth 740 the gap is 30 / 9 = 3; the test
    // above keeps it at 2 or more.
    const int gap = std::min(5, (clientWidth - total - 10) / 9);
    int x = 5;
    for (int i = kDisplayButton; i <= kUpdateArchiveButton; ++i) {
      if (i != kDisplayButton) x += gap;
      out[i] = At(templates[i], x, Width(templates[i]));
      x += Width(templates[i]);
    }
    const int closeLeft = clientWidth - 5 - Width(templates[kCloseButton]);
    out[kCloseButton] = At(templates[kCloseButton], closeLeft, Width(templates[kCloseButton]));
    const int nextLeft = closeLeft - gap - Width(templates[kNextButton]);
    out[kNextButton] = At(templates[kNextButton], nextLeft, Width(templates[kNextButton]));
    const int doneLeft = nextLeft - Width(templates[kDoneButton]);
    out[kDoneButton] = At(templates[kDoneButton], doneLeft, Width(templates[kDoneButton]));
    const int dictateLeft = doneLeft - gap - Width(templates[kDictateButton]);
    out[kDictateButton] = At(templates[kDictateButton], dictateLeft, Width(templates[kDictateButton]));
    return out;
  }
  // The 28 pixels are two 5-pixel margins and nine 2-pixel gaps. ">" keeps its width, so the
  // others share the whole shortage: with total 700, ">" 20 and clientWidth 592 the factor is 136
  // / 680 = 0.2, and an 80-pixel button becomes 64.
  const int narrowed = total - Width(templates[kNextButton]);
  const double factor = narrowed > 0 ? static_cast<double>(total - clientWidth + 28) / narrowed : 0.0;
  int x = 5;
  for (int i = 0; i < kPriorsButtonCount; ++i) {
    const int w = i == kNextButton ? Width(templates[i])
                                   : static_cast<int>(Width(templates[i]) * (1.0 - factor));
    if (i != kDisplayButton && i != kNextButton) x += 2;
    // A client narrower than ">" and the 28 pixels gives a factor above 1 and so negative widths,
    // which are cut to 0.
    out[i] = At(templates[i], x, std::max(0, w));
    x += std::max(0, w);
  }
  return out;
}

// Widths 20, 20, 40 have edges at 20, 40 and 80: x = 31 gives column 1, while x = 30 is 10 from
// both neighbours and gives -1. Where two edges are near, the left one wins.
int HeaderColumnToFit(const std::vector<int>& widths, int x) {
  int right = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    right += widths[i];
    if (std::abs(right - x) < 10) return static_cast<int>(i);
  }
  return -1;
}

bool IsNewerThanPrimary(const DateValue& record, const DateValue& primary) {
  if (record.status != DateStatus::valid) return false;
  return primary.status != DateStatus::valid || primary.date < record.date;
}

std::vector<std::size_t> SelectForDisplay(const std::vector<SDisplayCandidate>& checked,
                                          const DateValue& primary, IPriorsDisplayUi& ui,
                                          bool* declined) {
  std::vector<std::size_t> selection;
  bool warned = false;
  if (declined) *declined = false;
  for (std::size_t i = 0; i < checked.size(); ++i) {
    if (!warned && IsNewerThanPrimary(checked[i].date, primary)) {
      warned = true;
      // A decline also drops the records already taken; the flag lets the caller tell it from an
      // empty input.
      if (!ui.ConfirmNewerThanPrimary()) {
        if (declined) *declined = true;
        return {};
      }
    }
    selection.push_back(i);
  }
  return selection;
}

bool CheckSelectionDisplayable(const std::vector<SDisplayCandidate>& selection,
                               bool offlineFetching, IPriorsDisplayUi& ui) {
  bool anyOffline = false;
  std::vector<std::size_t> remembered;
  for (std::size_t i = 0; i < selection.size(); ++i) {
    const SDisplayCandidate& c = selection[i];
    if (!c.archiveStateText.empty() && c.archiveOperation) {
      ui.Message(3160, c.archiveStateText);
      return false;
    }
    anyOffline = anyOffline || c.offline;
    if (c.archiveOperation) remembered.push_back(i);
  }
  // Reached only after the whole selection passed the state-text check, so nothing is brought
  // online for a selection that check refuses. The display is refused on Yes too.
  if (!remembered.empty() && offlineFetching) {
    if (ui.Ask(3161))
      for (std::size_t i : remembered) ui.BringOnline(i);
    return false;
  }
  if (!anyOffline || offlineFetching) return true;
  ui.Message(73, L"");
  return false;
}

std::vector<std::size_t> CollectHalvornSelection(const std::vector<SDisplayCandidate>& marked,
                                                 IPriorsDisplayUi& ui) {
  constexpr std::size_t kLimit = 3;
  std::vector<std::size_t> sent, remembered;
  for (std::size_t i = 0; i < marked.size(); ++i) {
    const SDisplayCandidate& c = marked[i];
    if (i >= kLimit) {
      ui.Message(3167, L"");
      return {};
    }
    if (!c.archiveStateText.empty()) {
      ui.Message(3160, c.archiveStateText);
      return {};
    }
    if (c.archiveOperation)
      remembered.push_back(i);
    else if (remembered.empty() && sent.size() < kLimit)
      sent.push_back(i);
  }
  if (sent.empty()) {
    ui.Message(3168, L"");
    return {};
  }
  if (!remembered.empty()) {
    if (ui.Ask(3161))
      for (std::size_t i : remembered) ui.BringOnline(i);
    return {};
  }
  return sent;
}

void SFolderLoadState::OnSelect(bool isStudy, int kind, bool ordersHeld, bool notesHeld) {
  if (!isStudy) {
    if (kind != 0) return;
    // The selection loader posts no orders or study message for a record that is not a study, so
    // both flags are set here; otherwise CanRefresh could stay false.
    studyLoaded = ordersLoaded = true;
    loadFailed = false;
    if (notesHeld) notesLoaded = true;
    return;
  }
  studyLoaded = false;
  loadFailed = false;
  if (ordersHeld) ordersLoaded = true;
  if (notesHeld) notesLoaded = true;
}

void SFolderLoadState::OnLoaderMessage(unsigned message, std::uintptr_t wparam) {
  switch (message) {
    case 1074: ordersLoaded = true; break;
    case 1075: notesLoaded = true; break;
    case 1076:
      // A failed load counts as finished too, so it does not block Refresh; wparam 0 marks the
      // failure.
      studyLoaded = true;
      loadFailed = wparam == 0;
      break;
    default: break;
  }
}

bool SFolderLoadState::CanRefresh(int refreshBlockingState) const {
  return refreshBlockingState == 0 && studyLoaded && ordersLoaded && notesLoaded && !waitingForTransfer;
}

bool CanDisplay(const SDisplayButtonState& s) {
  return !s.applicationBusy && !s.halvornOpening && !s.startupPending && !s.displayInProgress;
}

std::vector<std::size_t> OpenSelection(std::size_t count, IPriorsStudyOpener& opener) {
  std::vector<std::size_t> opened;
  for (std::size_t i = 0; i < count; ++i) {
    if (!opener.Load(i)) {
      opener.Message(3162);
      break;
    }
    // With three records and the primary at index 1 the result is 1, 0, 2.
    if (opener.IsPrimary(i))
      opened.insert(opened.begin(), i);
    else
      opened.push_back(i);
    if (opener.HasNoImages(i)) {
      opener.Message(3163);
      break;
    }
  }
  return opened;
}

SFolderPermissions FolderPermissions(const CPermissions& p) {
  SFolderPermissions out;
  out.sendDicom = p.Contains(permissions::Study_sendDICOM);
  out.cdImport = p.Contains(permissions::Study_Import);
  out.wetRead = p.Contains(permissions::storage_insert_wet_read);
  out.internalNote = p.Contains(permissions::storage_insert_int_note);
  out.note = p.Contains(permissions::storage_insert_note);
  out.cannedNotes = p.Contains(permissions::Canned_Notes_Enable);
  return out;
}
