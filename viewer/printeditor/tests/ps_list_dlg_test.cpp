// The presentation-state list dialog driven headless: a selected row applies its state, a
// click on the "H" mark toggles it without applying, Save and the buttons follow the marks,
// the read-only form shows only Save and Close, a failed export says why.
#include "viewer/printeditor/ps_list_dlg.h"

#include <gtest/gtest.h>

#include "platform/ui/controls/controls.h"
#include "platform/ui/prompt.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/model/tests/headless.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// Opens the dialog over three in-memory entries and checks from inside its modal loop how rows,
// buttons and entries react. The fixture hands its entries over through Provider, and the dialog
// calls back into them to apply, hide and export, which they record in counters. Each test
// registers its callback with AnswerNextModal before DoModal. The callback ends by posting the
// cancel command, without which the modal loop would keep running.
class Entry : public IPSListEntry {
 public:
  Entry(int format, std::wstring key, std::wstring label) : format(format), key(std::move(key)), label(std::move(label)) {}
  int GetDataFormat() const override { return format; }
  bool HasStudy() const override { return true; }
  bool IsAlive() const override { return true; }
  std::wstring GetSortKey() const override { return key; }
  bool IsHidden() const override { return hidden; }
  bool CanToggleHidden() const override { return true; }
  bool MayExport() const override { return true; }
  // Succeeds at once and counts the call, so the test can tell a mark made in the list from a
  // request sent by Save.
  bool HideOnServer(bool hide) override {
    hidden = hide;
    ++requests;
    return true;
  }
  bool DeleteOnServer() override { return false; }
  void DropFromStudy() override {}
  std::wstring GetLabel() const override { return label; }
  std::wstring GetCreator() const override { return L"reader"; }
  void Apply() override { ++applied; }
  bool ExportGsps(std::wstring* error) override {
    *error = L"no DICOM store";
    return false;
  }
  int format;
  std::wstring key, label;
  bool hidden = false;
  int requests = 0, applied = 0;
};

class PSListDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_test::Headless();
    // The first two entries share the key k1 with formats 0 and 3, which makes them a state and
    // its GSPS twin. The entry with k2 has no twin and can therefore be exported.
    entries = {std::make_shared<Entry>(0, L"k1", L"REVIEW"), std::make_shared<Entry>(3, L"k1", L"REVIEW"),
               std::make_shared<Entry>(0, L"k2", L"OTHER")};
  }
  PSListProvider Provider() {
    // Captures the fixture, which must outlive the dialog, and replaces the contents of out with
    // shared references to the same entries the tests inspect.
    return [this](std::vector<std::shared_ptr<IPSListEntry>>& out) { out.assign(entries.begin(), entries.end()); };
  }
  Entry& At(int i) { return *entries[static_cast<std::size_t>(i)]; }
  std::vector<std::shared_ptr<Entry>> entries;
};

bool Enabled(ui::Hwnd h, int id) { return ui::IsWindowEnabled(ui::GetDlgItem(h, id)) != 0; }
// Reads the control's own style bit, because IsWindowVisible would also depend on whether the
// dialog itself is showing.
bool Shown(ui::Hwnd h, int id) {
  return (static_cast<DWORD>(ui::GetWindowLong(ui::GetDlgItem(h, id), w::GWL_STYLE)) & w::WS_VISIBLE) != 0;
}

// The screen point of a list cell's centre.
ui::Point CellCentre(ui::Hwnd list, int row, int column) {
  ui::Rect cell{};
  // LVM_GETSUBITEMRECT takes its input through the rectangle, with the column in top and the kind
  // of rectangle in left, and then overwrites it with the cell's bounds in client coordinates.
  cell.top = column;
  cell.left = w::LVIR_BOUNDS;
  ui::SendMessage(list, w::LVM_GETSUBITEMRECT, static_cast<w::WPARAM>(row), reinterpret_cast<w::LPARAM>(&cell));
  return ui::testkit::ScreenPoint(list, {(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2});
}

}  // namespace

TEST_F(PSListDialogTest, SelectingAppliesAndTheHiddenMarkTogglesWithoutApplying) {
  CPresentationStateDlg dialog(Provider(), false);
  // Records the prompts raised while it is in scope, so the export error can be read from it
  // afterwards.
  ui::PromptScript prompts;
  ui::testkit::AnswerNextModal([&](ui::Hwnd h) {
    ui::ListCtrl& list = dialog.GetList();
    ASSERT_EQ(list.GetItemCount(), 3);
    EXPECT_EQ(list.GetItemText(0, 4), L"REVIEW");
    EXPECT_EQ(list.GetItemText(1, 2), L"D");
    // Nothing is selected or marked yet, so there is neither a change to save nor a state to
    // export.
    EXPECT_FALSE(Enabled(h, CPresentationStateDlg::kSave));
    EXPECT_FALSE(Enabled(h, CPresentationStateDlg::kExport));
    // Selecting the first row applies it; it has a GSPS twin, so no export.
    list.SetItemState(0, w::LVIS_SELECTED, w::LVIS_SELECTED);
    EXPECT_EQ(At(0).applied, 1);
    EXPECT_TRUE(Enabled(h, CPresentationStateDlg::kDelete));
    EXPECT_FALSE(Enabled(h, CPresentationStateDlg::kExport));
    // The third row's "H" mark: toggled, not selected, not applied.
    ui::ShowWindow(h, w::SW_SHOW);
    // The clicks below are aimed at screen points, so the window has to be shown and its pending
    // messages handled first.
    ui::testkit::PumpPending();
    ui::testkit::Click(CellCentre(list.m_hWnd, 2, CPresentationStateDlg::kHiddenColumn));
    ui::testkit::PumpPending();
    EXPECT_EQ(At(2).applied, 0);
    // The click on the mark leaves the selection on the first row.
    EXPECT_EQ(dialog.State().GetSelected(), 0);
    EXPECT_TRUE(dialog.State().IsMarked(2));
    // The tick stands for hidden, and the star for a change that has not been saved.
    EXPECT_EQ(list.GetItemText(2, 1), L"\u2713*");
    EXPECT_TRUE(Enabled(h, CPresentationStateDlg::kSave));
    // Again: back to the stored state, Save off.
    ui::testkit::Click(CellCentre(list.m_hWnd, 2, CPresentationStateDlg::kHiddenColumn));
    ui::testkit::PumpPending();
    EXPECT_FALSE(Enabled(h, CPresentationStateDlg::kSave));
    // A third click marks the row again, so that Save has exactly one change to send.
    ui::testkit::Click(CellCentre(list.m_hWnd, 2, CPresentationStateDlg::kHiddenColumn));
    ui::testkit::PumpPending();
    ui::SendMessage(h, w::WM_COMMAND, w::MAKEWPARAM(CPresentationStateDlg::kSave, w::BN_CLICKED), 0);
    EXPECT_TRUE(At(2).hidden);
    // Three clicks lead to a single request, since the marks stay in the dialog until Save.
    EXPECT_EQ(At(2).requests, 1);
    EXPECT_EQ(list.GetItemText(2, 1), L"\u2713");
    EXPECT_FALSE(Enabled(h, CPresentationStateDlg::kSave));
    // The third row exports; the failure names the server's text.
    list.SetItemState(2, w::LVIS_SELECTED, w::LVIS_SELECTED);
    // This first apply comes from the selection, as the clicks on the mark did not count.
    EXPECT_EQ(At(2).applied, 1);
    EXPECT_TRUE(Enabled(h, CPresentationStateDlg::kExport));
    ui::SendMessage(h, w::WM_COMMAND, w::MAKEWPARAM(CPresentationStateDlg::kExport, w::BN_CLICKED), 0);
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, L"Error exporting GSPS to server\n\nno DICOM store");
    // Posted rather than sent, so the callback returns before the dialog closes.
    ui::PostMessage(h, w::WM_COMMAND, w::IDCANCEL, 0);
  });
  EXPECT_EQ(dialog.DoModal(), w::IDCANCEL);
}

TEST_F(PSListDialogTest, ReadOnlyShowsOnlySaveAndClose) {
  // The second argument selects the read-only form.
  CPresentationStateDlg dialog(Provider(), true);
  ui::testkit::AnswerNextModal([&](ui::Hwnd h) {
    EXPECT_FALSE(Shown(h, CPresentationStateDlg::kExport));
    EXPECT_FALSE(Shown(h, CPresentationStateDlg::kDelete));
    EXPECT_TRUE(Shown(h, CPresentationStateDlg::kSave));
    EXPECT_TRUE(Shown(h, w::IDCANCEL));
    ui::PostMessage(h, w::WM_COMMAND, w::IDCANCEL, 0);
  });
  EXPECT_EQ(dialog.DoModal(), w::IDCANCEL);
}
