// The patient folder's window-free rules: the button row wide and narrow, the header divider a
// double-click fits, and the Display command's checks with a recording dialog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/model/permissions.h"
#include "viewer/priors/ui/priors_dlg_rules.h"

using plat::ui::Rect;

namespace {

// Ten buttons of 60 pixels and the narrow ">" of 20 make up the 620.
std::vector<Rect> Templates() {
  std::vector<Rect> t;
  for (int i = 0; i < kPriorsButtonCount; ++i) {
    const int w = i == kNextButton ? 20 : 60;
    t.push_back(Rect{0, 300, w, 323});
  }
  return t;  // 620 pixels in all
}

std::vector<int> Lefts(const std::vector<Rect>& r) {
  std::vector<int> out;
  for (const Rect& x : r) out.push_back(x.left);
  return out;
}
std::vector<int> Rights(const std::vector<Rect>& r) {
  std::vector<int> out;
  for (const Rect& x : r) out.push_back(x.right);
  return out;
}

// At 800 the first seven buttons run from the left, 65 pixels apart, and the last four are set
// from the right: Close 735 to 795, ">" 710 to 730, Done ending at 710 where ">" starts, Dictate
// ending at 645. At 600 the row is 48 short of 620 + 28, so a 60 pixel button loses 4.8 and its
// 55.2 is cut to 55, while ">" keeps its 20.
TEST(PriorsButtons, WideAndNarrowRows) {
  struct Case {
    int width;
    std::vector<int> lefts, rights;
  } cases[] = {
      // Gap at most 5; Close at the right, ">" a gap before it, Done at ">", Dictate a gap before.
      {800,
       {5, 70, 135, 200, 265, 330, 395, 585, 650, 710, 735},
       {65, 130, 195, 260, 325, 390, 455, 645, 710, 730, 795}},
      // 650 > 620 + 28: gap (650 - 630) / 9 = 2.
      {650,
       {5, 67, 129, 191, 253, 315, 377, 441, 503, 563, 585},
       {65, 127, 189, 251, 313, 375, 437, 501, 563, 583, 645}},
      // 600: all but ">" narrowed by 48 / 600, 2 pixels apart, ">" at Done's end.
      {600,
       {5, 62, 119, 176, 233, 290, 347, 404, 461, 516, 538},
       {60, 117, 174, 231, 288, 345, 402, 459, 516, 536, 593}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const std::vector<Rect> r = LayoutPriorsButtons(Templates(), c.width);
    EXPECT_EQ(Lefts(r), c.lefts);
    EXPECT_EQ(Rights(r), c.rights);
    for (const Rect& x : r) {
      // The layout moves buttons sideways only; top and bottom stay those of the templates.
      EXPECT_EQ(x.top, 300);
      EXPECT_EQ(x.bottom, 323);
    }
  }
  // A row with another number of buttons comes back with its size unchanged instead of being
  // indexed as the folder's.
  EXPECT_EQ(LayoutPriorsButtons({Rect{1, 2, 3, 4}}, 500).size(), 1u) << "not the folder's row";
}

// Widths 20, 20 and 40 put the dividers at 20, 40 and 80. A click at 49 is 9 pixels from 40 and
// fits column 1, while one at 50 is 10 away and fits none. At 30 the click lies 10 from both
// neighbours, so it fits neither.
TEST(PriorsButtons, HeaderDoubleClickFitsTheDividerWithinNinePixels) {
  const std::vector<int> widths{20, 20, 40};
  struct Case {
    int x, column;
  } cases[] = {{49, 1}, {50, -1}, {31, 1}, {29, 0}, {30, -1}, {11, 0}, {10, -1}, {89, 2}, {90, -1}, {71, 2}};
  for (const Case& c : cases) EXPECT_EQ(HeaderColumnToFit(widths, c.x), c.column) << c.x;
}

DateValue Date(double d) { return DateValue{d, DateStatus::valid}; }
const DateValue kNoDate{};

// Writes down each call in order so a test can compare the whole conversation: a message as its id
// with the suffix joined on, a question as "ask" and its id. Both questions get the answer held in
// yes.
struct RecordingUi : IPriorsDisplayUi {
  void Message(int id, const std::wstring& suffix) override { said.push_back(std::to_wstring(id) + suffix); }
  bool Ask(int id) override {
    said.push_back(L"ask " + std::to_wstring(id));
    return yes;
  }
  bool ConfirmNewerThanPrimary() override {
    said.push_back(L"newer");
    return yes;
  }
  void BringOnline(std::size_t i) override { online.push_back(i); }
  bool yes = true;
  std::vector<std::wstring> said;
  std::vector<std::size_t> online;
};

TEST(PriorsDisplay, TheNewerThanPrimaryWarningIsAskedOnce) {
  // The study's date comes first and the primary's second. Equal dates are not newer, and a study
  // without a date never is, but a dated study counts as newer than a primary without one.
  EXPECT_TRUE(IsNewerThanPrimary(Date(10), Date(9.5)));
  EXPECT_FALSE(IsNewerThanPrimary(Date(10), Date(10)));
  EXPECT_FALSE(IsNewerThanPrimary(kNoDate, Date(1)));
  EXPECT_TRUE(IsNewerThanPrimary(Date(1), kNoDate));
  // Two of the four, dated 12 and 13, are later than the primary's 10, yet a single question
  // covers them both.
  std::vector<SDisplayCandidate> checked(4);
  checked[0].date = Date(5);
  checked[1].date = Date(12);
  checked[2].date = Date(13);
  checked[3].date = kNoDate;
  RecordingUi ui;
  bool declined = true;
  EXPECT_EQ(SelectForDisplay(checked, Date(10), ui, &declined), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_FALSE(declined);
  EXPECT_EQ(ui.said, std::vector<std::wstring>{L"newer"});
  RecordingUi no;
  no.yes = false;
  // Declining drops the whole selection, including the study dated 5 and the one without a date,
  // and the flag tells this apart from a selection that was empty to begin with.
  EXPECT_TRUE(SelectForDisplay(checked, Date(10), no, &declined).empty());
  EXPECT_TRUE(declined);
  RecordingUi older;
  // The caller may pass no flag. With the primary at 20 nothing is newer, so nothing is asked.
  EXPECT_EQ(SelectForDisplay(checked, Date(20), older, nullptr).size(), 4u);
  EXPECT_TRUE(older.said.empty());
}

// An archive operation with a text is an error and refuses the selection with that text. An
// operation without a text is still pending: one question covers all such studies, and yes brings
// exactly those online, here 0 and 2. The result is false after either answer, since the studies
// are not there yet. An offline study without an operation passes only if offline fetching is on.
TEST(PriorsDisplay, SelectionChecksByArchiveState) {
  auto rec = [](const wchar_t* text, bool op, bool offline) {
    SDisplayCandidate c;
    c.archiveStateText = text;
    c.archiveOperation = op;
    c.offline = offline;
    return c;
  };
  struct Case {
    const char* name;
    std::vector<SDisplayCandidate> selection;
    bool offlineFetching, yes, ok;
    std::vector<std::wstring> said;
    std::vector<std::size_t> online;
  } cases[] = {
      {"all online", {rec(L"", false, false), rec(L"", false, false)}, false, true, true, {}, {}},
      {"an archive error", {rec(L"", false, false), rec(L"Archive error", true, false)}, true, true, false,
       {L"3160Archive error"}, {}},
      {"a text without an operation passes", {rec(L"Nearline", false, false)}, false, true, true, {}, {}},
      {"pending, fetching on, yes", {rec(L"", true, true), rec(L"", false, false), rec(L"", true, true)}, true, true,
       false, {L"ask 3161"}, {0, 2}},
      {"pending, fetching on, no", {rec(L"", true, true)}, true, false, false, {L"ask 3161"}, {}},
      {"offline without fetching", {rec(L"", false, true)}, false, true, false, {L"73"}, {}},
      {"offline with fetching", {rec(L"", false, true)}, true, true, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingUi ui;
    ui.yes = c.yes;
    EXPECT_EQ(CheckSelectionDisplayable(c.selection, c.offlineFetching, ui), c.ok);
    EXPECT_EQ(ui.said, c.said);
    EXPECT_EQ(ui.online, c.online);
  }
}

// More than three studies refuse the whole selection instead of sending the first three. Unlike
// the check before Display, a state text refuses here even without an archive operation. A pending
// study among others is asked about and brought online, and nothing is sent this time. Pending
// studies alone count as no selection and give 3168 without a question.
TEST(PriorsDisplay, HalvornTakesAtMostThreeStudies) {
  SDisplayCandidate plain, pending, text;
  pending.archiveOperation = true;
  text.archiveStateText = L"Offline";
  struct Case {
    const char* name;
    std::vector<SDisplayCandidate> marked;
    std::vector<std::size_t> sent;
    std::vector<std::wstring> said;
    std::vector<std::size_t> online;
  } cases[] = {
      {"three", {plain, plain, plain}, {0, 1, 2}, {}, {}},
      {"four", {plain, plain, plain, plain}, {}, {L"3167"}, {}},
      {"none", {}, {}, {L"3168"}, {}},
      {"a state text", {plain, text}, {}, {L"3160Offline"}, {}},
      {"pending stops sending", {plain, pending, plain}, {}, {L"ask 3161"}, {1}},
      {"only pending", {pending}, {}, {L"3168"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The dialog answers yes by default, which is why the pending study at index 1 is brought
    // online.
    RecordingUi ui;
    EXPECT_EQ(CollectHalvornSelection(c.marked, ui), c.sent);
    EXPECT_EQ(ui.said, c.said);
    EXPECT_EQ(ui.online, c.online);
  }
}

}  // namespace

namespace {

// Refresh needs the messages 1074, 1075 and 1076 after a selection. The second argument of 1076
// tells how the load ended: 1 is a success, 0 a failure. A failure sets loadFailed but still ends
// the wait, so the user can refresh after it.
TEST(PriorsButtons, RefreshWaitsForTheSelectionsThreeResults) {
  SFolderLoadState s;
  s.OnSelect(true, 0, false, false);
  EXPECT_FALSE(s.CanRefresh(0));
  s.OnLoaderMessage(1074, 0);
  s.OnLoaderMessage(1075, 0);
  EXPECT_FALSE(s.CanRefresh(0)) << "the study is not loaded yet";
  s.OnLoaderMessage(1076, 1);
  EXPECT_TRUE(s.CanRefresh(0));
  EXPECT_FALSE(s.loadFailed);
  // A blocking state other than 0 holds Refresh back even with all three results in.
  EXPECT_FALSE(s.CanRefresh(1)) << "refresh blocked";
  s.waitingForTransfer = true;
  EXPECT_FALSE(s.CanRefresh(0));
  s.waitingForTransfer = false;
  // The next study: not before its load, even with its orders and notes held.
  s.OnSelect(true, 0, true, true);
  EXPECT_FALSE(s.CanRefresh(0));
  s.OnLoaderMessage(1076, 0);
  EXPECT_TRUE(s.loadFailed);
  EXPECT_TRUE(s.CanRefresh(0)) << "a failed load is an ended one";
  // An ECG row changes nothing; a kind 0 record that is no study counts as loaded.
  SFolderLoadState e;
  e.OnSelect(false, 1, false, false);
  EXPECT_FALSE(e.studyLoaded);
  e.OnSelect(false, 0, false, true);
  EXPECT_TRUE(e.CanRefresh(0));
  EXPECT_TRUE(CanDisplay({}));
  // Each turn sets a single flag on a new state, as the conditional chain yields the field itself
  // and can be assigned to. Any one of the four is enough to disable Display.
  for (int i = 0; i < 4; ++i) {
    SDisplayButtonState d;
    (i == 0 ? d.applicationBusy : i == 1 ? d.halvornOpening : i == 2 ? d.startupPending : d.displayInProgress) = true;
    EXPECT_FALSE(CanDisplay(d)) << i;
  }
}

}  // namespace

namespace {

struct Opener : IPriorsStudyOpener {
  bool Load(std::size_t i) override { return i != failAt; }
  bool HasNoImages(std::size_t i) override { return i == emptyAt; }
  bool IsPrimary(std::size_t i) override { return i == primary; }
  void Message(int id) override { said.push_back(id); }
  // 99 is beyond every index used here, so by default no study fails, is empty or is the primary.
  std::size_t failAt = 99, emptyAt = 99, primary = 99;
  std::vector<int> said;
};

// With the primary at index 2 of four the order becomes 2, 0, 1, 3, the others keeping theirs. A
// failed load at 2 gives 3162 and stops there: 0 and 1 stay open and 3 is never tried. A study
// without images at 1 gives 3163 and also stops the opening, but it stays in the result itself, so
// 0 and 1 come back.
TEST(PriorsDisplay, OpeningPutsThePrimaryFirstAndAFailureKeepsWhatWasOpened) {
  Opener all;
  all.primary = 2;
  EXPECT_EQ(OpenSelection(4, all), (std::vector<std::size_t>{2, 0, 1, 3}));
  EXPECT_TRUE(all.said.empty());
  Opener failing;
  failing.failAt = 2;
  EXPECT_EQ(OpenSelection(4, failing), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(failing.said, std::vector<int>{3162});
  Opener empty;
  empty.emptyAt = 1;
  EXPECT_EQ(OpenSelection(3, empty), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(empty.said, std::vector<int>{3163});
}

}  // namespace

namespace {

// A new permission set grants nothing. The text is split at the bar, and the brackets and the
// spaces around a name must not keep it from being recognised. The four names grant four rights;
// the other two stay off, so no right brings another with it.
TEST(PriorsButtons, PermissionsShowSendDicomCdImportAndTheNoteRights) {
  CPermissions none;
  const SFolderPermissions n = FolderPermissions(none);
  EXPECT_FALSE(n.sendDicom || n.cdImport || n.wetRead || n.internalNote || n.note || n.cannedNotes);
  CPermissions some;
  some.Parse(L"[ study_senddicom | Study_Import|storage_insert_note |Canned_Notes_Enable]", L'|');
  const SFolderPermissions s = FolderPermissions(some);
  EXPECT_TRUE(s.sendDicom);
  EXPECT_TRUE(s.cdImport);
  EXPECT_TRUE(s.note);
  EXPECT_TRUE(s.cannedNotes);
  EXPECT_FALSE(s.wetRead);
  EXPECT_FALSE(s.internalNote);
}

}  // namespace
