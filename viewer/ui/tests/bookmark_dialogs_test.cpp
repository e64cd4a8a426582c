// The bookmark dialogs over bookmarks of two users: which rows are listed, the current row's
// mark, Apply and Delete enabled by the selection, deletion, and blank names refused.
#include <gtest/gtest.h>

#include "platform/ui/window.h"
#include "viewer/ui/bookmark_dialogs.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// A bookmark with fixed answers. A missing identifier is reported as nullopt, which is not the
// same as an empty one, and CanDelete is always true, so the state of the Delete button depends on
// selection and owner alone.
class Bookmark : public IBookmark {
 public:
  Bookmark(std::wstring i, std::wstring n, std::wstring o, bool hasId = true)
      : id(std::move(i)), name(std::move(n)), owner(std::move(o)), hasIdentifier(hasId) {}
  std::wstring id, name, owner;
  bool hasIdentifier;
  std::wstring GetOwner() override { return owner; }
  std::optional<std::wstring> GetIdentifier() override {
    return hasIdentifier ? std::optional<std::wstring>(id) : std::nullopt;
  }
  std::wstring GetName() override { return name; }
  std::wstring GetDate() override { return L"2026-12-19"; }
  bool CanDelete() override { return true; }
};

// Holds plain pointers to bookmarks on the test's stack: deleting one takes it off the list
// without destroying it, and an unknown one gives false.
class Study : public IBookmarkEnvelopeModel {
 public:
  std::vector<Bookmark*> bookmarks;
  IBookmark* current = nullptr;
  int GetBookmarks(std::vector<IBookmark*>& list) override {
    list.assign(bookmarks.begin(), bookmarks.end());
    return static_cast<int>(list.size());
  }
  IBookmark* GetConferenceDisplay() override { return nullptr; }
  IBookmark* GetCurrentBookmark() override { return current; }
  bool DeleteBookmark(IBookmark* b) override {
    auto it = std::find(bookmarks.begin(), bookmarks.end(), b);
    if (it == bookmarks.end()) return false;
    bookmarks.erase(it);
    return true;
  }
};

class Applier : public IBookmarkApplier {
 public:
  std::vector<IBookmark*> applied;
  void ApplyBookmark(IBookmark* b, int) override { applied.push_back(b); }
};

bool Enabled(ui::Hwnd dlg, int id) {
  return ui::IsWindowEnabled(ui::GetDlgItem(dlg, id)) != 0;
}

// The user is "Lee" and the owners are "lee", "LEE" and "ann", so the three rows expected at first
// also show that owners are compared without regard to case.
TEST(UiBookmarkDialogs, ManageListsMarksAndGuardsItsButtons) {
  uitest::Headless();
  Bookmark mine(L"B1", L"Knee", L"lee"), mine2(L"b2", L"Spine", L"LEE"),
      theirs(L"B3", L"Hip", L"ann"), noId(L"", L"Old", L"lee", false);
  Study study;
  study.bookmarks = {&mine, &theirs, &mine2, &noId};
  Bookmark currentCopy(L"b2", L"", L"");  // the applied one, found by identifier (any case)
  study.current = &currentCopy;
  Applier applier;
  CBookmarkDlg dlg(&study, &applier, L"Lee");
  // Registered before DoModal, which blocks until the dialog closes; the checks run while it is
  // open.
  ui::testkit::AnswerNextModal([&](ui::Hwnd h) {
    ui::ListCtrl& list = dlg.GetList();
    // The user's own rows only, the current one marked.
    ASSERT_EQ(list.GetItemCount(), 3);
    EXPECT_EQ(list.GetItemText(0, 1), L"Knee");
    EXPECT_EQ(list.GetItemText(1, 1), L"Spine");
    EXPECT_EQ(list.GetItemText(1, 0), L"\u2713");
    EXPECT_EQ(list.GetItemText(0, 0), L" ");
    EXPECT_EQ(list.GetItemText(2, 0), L" ") << "no identifier: listed, not current";
    EXPECT_EQ(dlg.GetHighlightedRow(), 1);
    // Nothing is selected yet, so neither button may be enabled.
    EXPECT_FALSE(Enabled(h, w::IDOK));
    EXPECT_FALSE(Enabled(h, CBookmarkDlg::kDeleteId));
    // All bookmarks of the patient.
    ui::SendMessage(ui::GetDlgItem(h, CBookmarkDlg::kAllId), w::BM_SETCHECK, w::BST_CHECKED, 0);
    // BM_SETCHECK changes the mark without notifying the dialog, so the click is sent separately.
    ui::SendMessage(h, w::WM_COMMAND, w::MAKEWPARAM(CBookmarkDlg::kAllId, w::BN_CLICKED), 0);
    // The rows now follow the study's order, Knee, Hip, Spine, Old, which puts the other user's
    // bookmark in row 1.
    ASSERT_EQ(list.GetItemCount(), 4);
    list.SetItemState(0, w::LVIS_SELECTED, w::LVIS_SELECTED);
    EXPECT_TRUE(Enabled(h, w::IDOK));
    EXPECT_TRUE(Enabled(h, CBookmarkDlg::kDeleteId));
    list.SetItemState(1, w::LVIS_SELECTED, w::LVIS_SELECTED);  // another user's row as well
    EXPECT_FALSE(Enabled(h, w::IDOK)) << "Apply only with one row";
    EXPECT_FALSE(Enabled(h, CBookmarkDlg::kDeleteId)) << "Delete only for own rows";
    // Leaves row 0 as the only selected one, so that Delete removes Knee and nothing else.
    list.SetItemState(1, 0, w::LVIS_SELECTED);
    ui::SendMessage(h, w::WM_COMMAND, w::MAKEWPARAM(CBookmarkDlg::kDeleteId, w::BN_CLICKED), 0);
    EXPECT_EQ(study.bookmarks.size(), 3u);
    EXPECT_EQ(list.GetItemCount(), 3);
    // With Knee gone, row 0 is Hip, the other user's bookmark: Apply works on it although Delete
    // would not.
    list.SetItemState(0, w::LVIS_SELECTED, w::LVIS_SELECTED);
    // Posted rather than sent, so this callback returns before the dialog handles OK and closes.
    ui::PostMessage(h, w::WM_COMMAND, w::IDOK, 0);
  });
  EXPECT_EQ(dlg.DoModal(), w::IDOK);
  ASSERT_EQ(applier.applied.size(), 1u);
  EXPECT_EQ(applier.applied[0], &theirs);
}

// Presses OK twice: first with three spaces, which must bring up a message box and keep the dialog
// open, then with a name padded by spaces, which must be accepted and trimmed.
TEST(UiBookmarkDialogs, NameDialogRefusesBlankNames) {
  uitest::Headless();
  const std::wstring name = CBookmarkNameDlg::DefaultName();
  EXPECT_EQ(name.size(), 13u);
  CBookmarkNameDlg dlg;
  std::wstring afterBlank;
  bool refused = false;
  ui::testkit::AnswerNextModal([&](ui::Hwnd h) {
    ui::Hwnd edit = ui::GetDlgItem(h, CBookmarkNameDlg::kNameId);
    EXPECT_EQ(ui::GetWindowText(edit).size(), 13u) << "the default name";
    ui::SetWindowText(edit, L"   ");
    // The answer for the message box has to be in place before OK is sent, because the box runs
    // its own modal loop inside that call.
    ui::testkit::AnswerNextModal([&](ui::Hwnd box) {
      refused = true;
      ui::PostMessage(box, w::WM_COMMAND, w::IDOK, 0);
    });
    // Sent rather than posted: it returns after the box has been closed, so the edit field can be
    // read on the next line.
    ui::SendMessage(h, w::WM_COMMAND, w::IDOK, 0);
    afterBlank = ui::GetWindowText(edit);
    ui::SetWindowText(edit, L"  Knee left  ");
    ui::PostMessage(h, w::WM_COMMAND, w::IDOK, 0);
  });
  EXPECT_EQ(dlg.DoModal(), w::IDOK);
  EXPECT_TRUE(refused);
  // The refused blanks were removed from the field as well, not just reported.
  EXPECT_EQ(afterBlank, L"");
  EXPECT_EQ(dlg.GetName(), L"Knee left");
}

}  // namespace
