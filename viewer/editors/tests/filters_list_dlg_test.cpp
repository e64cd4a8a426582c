// The dialog "Filters List", driven headless over a filter list kept in memory: the layout,
// Edit, Clone, New and Delete, the discard question, Save and Exit with its enablement and a
// failed save, and the editors' Try on the view's active image.
#include <gtest/gtest.h>

#include <functional>

#include "platform/ui/controls/controls.h"
#include "viewer/editors/filters_list_dlg.h"
#include "viewer/editors/tests/editors_fixture.h"
#include "viewer/imaging/image_filters.h"

using namespace editortest;
using plat::ui::Hwnd;
using plat::ui::testkit::AnswerNextModal;
namespace win = plat::ui::win;
namespace ids = filters_list_dlg;

namespace {

// Drives the filters list dialog over a store in memory and checks the rows, the modified state,
// the stored text and the calls made on the image. SetUp seeds the store and keeps a copy of its
// text; Run opens a new dialog on the same store and image and hands it to the test's callback.
// That callback selects rows and presses buttons, and queues the answer to each editor or message
// box before the press that opens it. Because the store outlives a run, comparing it with the kept
// text shows whether anything was written.
class FiltersList : public Fixture {
 protected:
  // Three definitions on the "server": Sharp, Median, Edges.
  void SetUp() override {
    Fixture::SetUp();
    SeedThreeDefinitions(store);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on an empty
    // store.
    ASSERT_TRUE(store.present);
    // Taken after seeding: this is the text that a run without a successful save must leave in
    // place.
    savedText = store.text;
  }

  // Runs the dialog; fn sees it open. The dialog's result.
  int Run(const std::function<void(CFiltersListDlg&, Hwnd)>& fn) {
    // Each run gets a new dialog, so unsaved edits of one run do not reach the next. The member
    // keeps the object until the next run replaces it.
    dialog = std::make_unique<CFiltersListDlg>(nullptr, &image,
                                               std::make_unique<MemoryFilterList>(store));
    dialog->SetEditMode(true);
    // Queued before DoModal, which does not return until fn has closed the dialog.
    AnswerNextModal([&](Hwnd hwnd) { fn(*dialog, hwnd); });
    return static_cast<int>(dialog->DoModal());
  }

  static void Select(CFiltersListDlg& d, int row) {
    // State and mask name the same bit, so only the selection changes and the other item states
    // stay as they are.
    d.GetListCtrl().SetItemState(row, win::LVIS_SELECTED, win::LVIS_SELECTED);
  }
  // Reads the cells of the list control, so the tests see the rows as displayed and not the
  // definitions behind them.
  static std::vector<std::wstring> Rows(CFiltersListDlg& d, int column) {
    std::vector<std::wstring> rows;
    for (int i = 0; i < d.GetListCtrl().GetItemCount(); ++i)
      rows.push_back(d.GetListCtrl().GetItemText(i, column));
    return rows;
  }
  static bool Enabled(Hwnd dialog, int id) { return plat::ui::IsWindowEnabled(Item(dialog, id)); }

  Store store;
  std::wstring savedText;
  RecordingImage image;
  std::unique_ptr<CFiltersListDlg> dialog;
};

// Only the top left corner is converted; the size is added back. With the client origin at screen
// (100, 200), a control at (110, 220) to (190, 245) becomes (10, 20) to (90, 45).
plat::ui::Rect ClientRect(Hwnd dialog, int id) {
  plat::ui::Rect r;
  plat::ui::GetWindowRect(Item(dialog, id), &r);
  plat::ui::Point p{r.left, r.top};
  plat::ui::ScreenToClient(dialog, &p);
  return plat::ui::Rect{p.x, p.y, p.x + r.Width(), p.y + r.Height()};
}

TEST_F(FiltersList, OpensWithTheListAndTheRowButtonsAtTheTop) {
  std::vector<std::wstring> names, types;
  Run([&](CFiltersListDlg& d, Hwnd hwnd) {
    names = Rows(d, 0);
    types = Rows(d, 1);
    EXPECT_EQ(plat::ui::GetWindowText(hwnd), L"Filters List");
    // The hidden buttons must still exist as windows, since the position of Apply is used further
    // down.
    for (int hidden : {ids::kApply, ids::kUndoLast, ids::kUndoAll, ids::kDone})
      EXPECT_FALSE(plat::ui::IsWindowVisible(Item(hwnd, hidden))) << hidden;
    const int order[] = {ids::kEdit, ids::kNew, ids::kDelete, ids::kClone, ids::kSaveAndExit,
                         win::IDCANCEL};
    // Starts at 1 to compare each button with the one before it. Strictly growing tops and equal
    // left edges together mean a single column in this order.
    for (std::size_t i = 1; i < std::size(order); ++i) {
      EXPECT_LT(ClientRect(hwnd, order[i - 1]).top, ClientRect(hwnd, order[i]).top) << i;
      EXPECT_EQ(ClientRect(hwnd, order[i - 1]).left, ClientRect(hwnd, order[i]).left) << i;
    }
    // The column starts at the height of the hidden Apply button.
    EXPECT_EQ(ClientRect(hwnd, ids::kEdit).top, ClientRect(hwnd, ids::kApply).top);
    EXPECT_EQ(Text(hwnd, win::IDCANCEL), L"Cancel");
    EXPECT_FALSE(Enabled(hwnd, ids::kSaveAndExit)) << "nothing changed yet";
    EXPECT_FALSE(Enabled(hwnd, ids::kUndoLast));
    EXPECT_FALSE(Enabled(hwnd, ids::kUndoAll));
    // An optional picture for people to look at; no check depends on it. The window is shown
    // without being activated, and pending messages are handled before the capture so that it has
    // been painted.
    if (std::getenv("ZOR_EDITORS_CAPTURE")) {
      plat::ui::ShowWindow(hwnd, win::SW_SHOWNA);
      plat::ui::testkit::PumpPending();
      plat::ui::testkit::CaptureWindow(hwnd, Artefact("filters_list_254.png"));
    }
    Press(hwnd, win::IDCANCEL);
  });
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Sharp", L"Median", L"Edges"}));
  EXPECT_EQ(types, (std::vector<std::wstring>{L"Unsharp mask", L"Median", L"Arcbeam Filter4"}));
  EXPECT_EQ(store.saves, 0);
}

TEST_F(FiltersList, RowButtonsWithoutASelectionDoNothing) {
  Run([&](CFiltersListDlg& d, Hwnd hwnd) {
    // No answer is queued for these presses, because without a selected row neither an editor nor
    // a question may open.
    for (int id : {ids::kEdit, ids::kClone, ids::kDelete}) Press(hwnd, id);
    EXPECT_EQ(d.GetListCtrl().GetItemCount(), 3);
    EXPECT_FALSE(d.IsModified());
    Press(hwnd, win::IDCANCEL);  // no question: nothing changed
  });
  EXPECT_EQ(store.text, savedText);
}

TEST_F(FiltersList, EditCloneNewAndDeleteFlows) {
  struct Case {
    const char* what;
    std::function<void(CFiltersListDlg&, Hwnd)> act;
    std::vector<std::wstring> names;  // the rows afterwards
    bool modified;
  };
  // Each action runs inside an open dialog that starts with the three seeded rows: Sharp at 0,
  // Median at 1 and Edges at 2. A new or cloned definition is appended and so becomes row 3.
  const Case cases[] = {
      {"edit, ok",
       [](CFiltersListDlg& d, Hwnd hwnd) {
         Select(d, 1);
         // The editor runs within the press of Edit, so its answer is queued first and the
         // definition can be read right after the press.
         AnswerNextModal([](Hwnd editor) {
           SetText(editor, filter_dlg::kName, L"Median 5");
           SetText(editor, filter_dlg::kRadius, L"5");
           Press(editor, win::IDOK);
         });
         Press(hwnd, ids::kEdit);
         EXPECT_EQ(d.GetFilters().GetAt(1).m_filter->GetParameters(), L"5");
       },
       {L"Sharp", L"Median 5", L"Edges"}, true},
      {"edit, cancel (the restore counts as an edit)",
       [](CFiltersListDlg& d, Hwnd hwnd) {
         Select(d, 0);
         // Cancel puts the old name back but marks the definition as changed, so the rows look
         // untouched and the list still counts as modified.
         AnswerNextModal([](Hwnd editor) {
           SetText(editor, filter_dlg::kName, L"Other");
           Press(editor, win::IDCANCEL);
         });
         Press(hwnd, ids::kEdit);
       },
       {L"Sharp", L"Median", L"Edges"}, true},
      {"edit of an edge-enhancement filter opens nothing",
       [](CFiltersListDlg& d, Hwnd hwnd) {
         // Edges is an "Arcbeam Filter4", a type without an editor, so no answer is queued and
         // nothing is modified.
         Select(d, 2);
         Press(hwnd, ids::kEdit);
       },
       {L"Sharp", L"Median", L"Edges"}, false},
      {"clone, cancel the editor: the copy stays, selected",
       [](CFiltersListDlg& d, Hwnd hwnd) {
         Select(d, 1);
         std::wstring editorName;
         // The copy is already in the list when its editor opens. Cancel therefore only restores
         // the copy's own values and does not remove the row.
         AnswerNextModal([&](Hwnd editor) {
           editorName = Text(editor, filter_dlg::kName);
           Press(editor, win::IDCANCEL);
         });
         Press(hwnd, ids::kClone);
         EXPECT_EQ(editorName, L"Copy of Median");
         EXPECT_EQ(d.GetListCtrl().GetNextItem(-1, win::LVNI_SELECTED), 3);
         EXPECT_TRUE(d.GetFilters().GetAt(3).m_filter->IsEqual(CFilterMedian(3)));
         EXPECT_TRUE(d.GetFilters().GetAt(3).m_changed);
       },
       {L"Sharp", L"Median", L"Edges", L"Copy of Median"}, true},
      {"new, ok, editor cancelled: the new definition stays with its defaults",
       [](CFiltersListDlg& d, Hwnd hwnd) {
         AnswerNextModal([](Hwnd box) {
           plat::ui::SendMessage(Item(box, filter_dlg::kFilterType), win::CB_SETCURSEL, 6, 0);
           SetText(box, filter_dlg::kFilterName, L"Max");
           // The editor follows on the OK of the type box, so its answer is queued inside the
           // box's callback, just before that OK.
           AnswerNextModal([](Hwnd editor) {
             EXPECT_EQ(plat::ui::GetWindowText(editor), L"Edit Maximum Filter");
             EXPECT_EQ(Text(editor, filter_dlg::kRadius), L"3");
             Press(editor, win::IDCANCEL);
           });
           Press(box, win::IDOK);
         });
         Press(hwnd, ids::kNew);
         // Combo index 6 stands for type 7, the Maximum filter.
         EXPECT_EQ(d.GetFilters().GetAt(3).m_filter->GetType(), 7);
       },
       {L"Sharp", L"Median", L"Edges", L"Max"}, true},
      {"new, cancelled: the last row (Edges, without an editor) is edited all the same",
       [](CFiltersListDlg& d, Hwnd hwnd) {
         // Cancelling the type box adds nothing, yet the last row is selected and goes on to Edit.
         // As Edges has no editor, only this one answer is needed.
         AnswerNextModal([](Hwnd box) { Press(box, win::IDCANCEL); });
         Press(hwnd, ids::kNew);
         EXPECT_EQ(d.GetListCtrl().GetNextItem(-1, win::LVNI_SELECTED), 2);
       },
       {L"Sharp", L"Median", L"Edges"}, false},
      {"delete, no",
       [](CFiltersListDlg& d, Hwnd hwnd) {
         Select(d, 0);
         std::wstring question;
         // The number picks the button of the message box: 1 declines and 0 confirms.
         AnswerBox(1, &question);
         Press(hwnd, ids::kDelete);
         EXPECT_EQ(question, L"Do you really want to delete filter?");
       },
       {L"Sharp", L"Median", L"Edges"}, false},
      {"delete, yes",
       [](CFiltersListDlg& d, Hwnd hwnd) {
         Select(d, 0);
         AnswerBox(0);
         Press(hwnd, ids::kDelete);
       },
       {L"Median", L"Edges"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> names;
    bool modified = false, saveEnabled = false;
    Run([&](CFiltersListDlg& d, Hwnd hwnd) {
      c.act(d, hwnd);
      names = Rows(d, 0);
      modified = d.IsModified();
      saveEnabled = Enabled(hwnd, ids::kSaveAndExit);
      // The discard question comes only for a modified list, so an answer is queued only then.
      if (modified) AnswerBox(0);  // discard
      Press(hwnd, win::IDCANCEL);
    });
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(modified, c.modified) << c.what;
    // Save and Exit must be enabled exactly when the list is modified.
    EXPECT_EQ(saveEnabled, c.modified) << c.what;
    EXPECT_EQ(store.text, savedText) << c.what << ": only Save and Exit writes";
  }
}

TEST_F(FiltersList, CancelAsksBeforeDiscardingAndSaveAndExitWrites) {
  // Delete, then Cancel answered No: the dialog stays; Save and Exit writes the list.
  std::wstring question;
  bool stillOpen = false;
  const int result = Run([&](CFiltersListDlg& d, Hwnd hwnd) {
    Select(d, 2);
    AnswerBox(0);
    Press(hwnd, ids::kDelete);
    // Answers No to the discard question, which must leave the dialog open with the deletion still
    // in effect.
    AnswerBox(1, &question);
    Press(hwnd, win::IDCANCEL);
    // Two rows show that declining the discard did not bring the deleted one back.
    stillOpen = plat::ui::IsWindow(hwnd) && d.GetListCtrl().GetItemCount() == 2;
    Press(hwnd, ids::kSaveAndExit);
  });
  EXPECT_EQ(question, L"Are you sure you want to discard your modifications?");
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(result, win::IDOK);
  // A second list loaded from the store shows that the save reached it, and not just the dialog's
  // own copy.
  MemoryFilterList reread(store);
  ASSERT_EQ(reread.Load(), 2);
  EXPECT_EQ(reread.GetAt(0).m_name, L"Sharp");
  EXPECT_EQ(reread.GetAt(1).m_name, L"Median");
}

TEST_F(FiltersList, AFailedSaveShowsTheErrorAndKeepsTheEdits) {
  // Set before the dialog runs, so that its save is refused.
  store.writable = false;
  std::wstring message;
  bool open = false;
  Run([&](CFiltersListDlg& d, Hwnd hwnd) {
    Select(d, 0);
    AnswerBox(0);
    Press(hwnd, ids::kDelete);
    // This answer closes the error box and captures its text.
    AnswerBox(0, &message);
    Press(hwnd, ids::kSaveAndExit);
    open = d.IsModified() && d.GetListCtrl().GetItemCount() == 2;
    // The failed save leaves the edits pending, so Cancel still asks and needs an answer of its
    // own.
    AnswerBox(0);
    Press(hwnd, win::IDCANCEL);
  });
  EXPECT_EQ(message, L"Error saving resource.");
  EXPECT_TRUE(open);
  EXPECT_EQ(store.text, savedText);
}

TEST_F(FiltersList, TryWorksOnTheActiveImageAndLeavesItAsItWas) {
  struct Case {
    const char* what;
    bool image;
    int leave;
  };
  for (const Case& c : {Case{"try, ok", true, win::IDOK}, Case{"try, cancel", true, win::IDCANCEL},
                        Case{"no active image", false, win::IDOK}}) {
    // Assigned in place, because the dialog is given the address of this same object. The counters
    // start from zero for each case.
    image = RecordingImage();
    image.present = c.image;
    std::vector<int> during;
    std::vector<std::wstring> texts;
    Run([&](CFiltersListDlg& d, Hwnd hwnd) {
      Select(d, 1);
      AnswerNextModal([&](Hwnd editor) {
        SetText(editor, filter_dlg::kRadius, L"7");
        Press(editor, filter_dlg::kTry);
        // Copied while the editor is open, since leaving it undoes the filter and empties the
        // list.
        during = image.filters;
        texts = image.texts;
        Press(editor, c.leave);
      });
      Press(hwnd, ids::kEdit);
      // The question comes in each case: OK stores the radius 7, and Cancel's restore counts as an
      // edit too.
      AnswerBox(0);
      Press(hwnd, win::IDCANCEL);
    });
    if (c.image) {
      // The 3 is the type of the Median filter; the typed radius shows up as "7" in the texts.
      EXPECT_EQ(during, std::vector<int>{3}) << c.what;
      EXPECT_EQ(texts, std::vector<std::wstring>{L"7"}) << c.what;
      EXPECT_EQ(image.undos, 1) << c.what;
      // One refresh for applying the filter and one for undoing it.
      EXPECT_EQ(image.refreshes, 2) << c.what;
    } else {
      EXPECT_TRUE(during.empty()) << c.what;
      EXPECT_EQ(image.refreshes, 0) << c.what;
    }
    // After the dialog no filter may remain on the image, whichever button closed the editor.
    EXPECT_TRUE(image.filters.empty()) << c.what;
  }
}

}  // namespace
