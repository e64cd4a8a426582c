// The patient folder's rules that need no window: the placement of its button row, the header
// divider a double-click fits, and the checks of its Display command (the newer-than-primary
// warning, the archive states of the selection, the Halvorn integration's three-study limit).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/types.h"
#include "viewer/foundation/date_time.h"

// The folder's buttons in their row order.
enum EPriorsButton {
  kDisplayButton,
  kRefreshButton,
  kCdImportButton,
  kSendDicomButton,
  kDetachOrderButton,
  kResetErrorButton,
  kUpdateArchiveButton,
  kDictateButton,
  kDoneButton,
  kNextButton,  // ">"
  kCloseButton,
  kPriorsButtonCount
};

// The eleven buttons' rectangles for a client width, from their template rectangles (tops and
// heights kept). Wide: Display and the next six from x = 5 with a gap of (W - T - 10) / 9, at
// most 5; Close ends 5 pixels before the right edge, ">" one gap before Close, Done at ">",
// Dictate one gap before Done. Narrow (T + 28 >= W): every button but ">" narrowed in
// proportion, all from x = 5 with 2 pixels between, ">" at Done's end.
std::vector<plat::ui::Rect> LayoutPriorsButtons(const std::vector<plat::ui::Rect>& templates,
                                                int clientWidth);

// The column a header double-click at x fits: the first whose right edge (the widths summed
// from the header's left) lies less than 10 pixels from x; -1 when none.
int HeaderColumnToFit(const std::vector<int>& widths, int x);

// Whether a record dated `record` is later than the primary study: only a valid record date
// after the primary's, or any valid record date when the primary's is not valid.
bool IsNewerThanPrimary(const DateValue& record, const DateValue& primary);

// One record of the Display command's checks.
struct SDisplayCandidate {
  std::wstring archiveStateText;  // empty when the archive state lets it show
  bool archiveOperation = false;  // an archive operation is pending or failed
  bool offline = false;
  DateValue date;
};

// The dialog's side of the checks: messages and questions by string id (with a text after the
// message where given), and bringing a record online.
class IPriorsDisplayUi {
 public:
  virtual ~IPriorsDisplayUi() = default;
  virtual void Message(int stringId, const std::wstring& suffix) = 0;
  // A Yes/No question; true for Yes.
  virtual bool Ask(int stringId) = 0;
  // The study-category warning (newer than the primary); true to continue.
  virtual bool ConfirmNewerThanPrimary() = 0;
  virtual void BringOnline(std::size_t index) = 0;
};

// The checked records in row order up to the first the user declines: the newer-than-primary
// warning is asked once, for the first newer record. An empty result after a decline.
std::vector<std::size_t> SelectForDisplay(const std::vector<SDisplayCandidate>& checked,
                                          const DateValue& primary, IPriorsDisplayUi& ui,
                                          bool* declined);

// False when the selection cannot be displayed: 3160 and the archive-state text for a record
// with both a state text and an archive operation; 3161 (then bringing online on Yes) when
// records have an archive operation and offline fetching is enabled; 73 for offline records
// without offline fetching.
bool CheckSelectionDisplayable(const std::vector<SDisplayCandidate>& selection,
                               bool offlineFetching, IPriorsDisplayUi& ui);

// The Halvorn integration's selection over the marked rows: at most three studies; 3160 for a
// record with an archive-state text, 3167 for more than three, 3168 for none, 3161 (bringing
// online on Yes) for records with an archive operation. The indexes sent, in row order; empty
// when the selection failed.
std::vector<std::size_t> CollectHalvornSelection(const std::vector<SDisplayCandidate>& marked,
                                                 IPriorsDisplayUi& ui);

// The selection's load state as the selection and the loader's messages (1074, 1075, 1076) set
// it, and the Refresh and Display buttons' rules over it.
struct SFolderLoadState {
  bool studyLoaded = false;
  bool ordersLoaded = false;
  bool notesLoaded = false;
  bool loadFailed = false;
  bool waitingForTransfer = false;  // a row's status is 5

  // A newly selected record: kind 0 records that are not studies count as loaded (their notes
  // when the manager holds them); ECG and document records (kinds 1, 2) change nothing; a study
  // waits for its load, its orders and notes counting as loaded when the manager holds them.
  void OnSelect(bool isStudy, int kind, bool ordersHeld, bool notesHeld);
  void OnLoaderMessage(unsigned message, std::uintptr_t wparam);
  // Refresh: no refresh-blocking state, the selection's study, orders and notes loaded, no
  // row waiting for a transfer.
  bool CanRefresh(int refreshBlockingState) const;
};

struct SDisplayButtonState {
  bool applicationBusy = false;
  bool halvornOpening = false;   // the Halvorn study-opening thread runs
  bool startupPending = false;   // the selection's start-up request still runs
  bool displayInProgress = false;
};
bool CanDisplay(const SDisplayButtonState& state);

// The Display command's opening of the selection, through the application.
class IPriorsStudyOpener {
 public:
  virtual ~IPriorsStudyOpener() = default;
  // Loads the record's study; false when it cannot be had.
  virtual bool Load(std::size_t index) = 0;
  // Whether the loaded study reports no images.
  virtual bool HasNoImages(std::size_t index) = 0;
  virtual bool IsPrimary(std::size_t index) = 0;
  virtual void Message(int stringId) = 0;
};

// The studies opened, in viewer order (the primary first, the others in selection order). A
// failed load shows 3162, a study without images 3163; either ends the opening and keeps what
// was opened before it.
std::vector<std::size_t> OpenSelection(std::size_t count, IPriorsStudyOpener& opener);

class CPermissions;

// What the current study's permissions allow the folder: the Send Dicom and CD Import buttons
// and the note rights handed to the new-note form and the notes page.
struct SFolderPermissions {
  bool sendDicom = false;
  bool cdImport = false;
  bool wetRead = false;
  bool internalNote = false;
  bool note = false;
  bool cannedNotes = false;  // the new-note form also loads the canned notes
};
SFolderPermissions FolderPermissions(const CPermissions& permissions);
