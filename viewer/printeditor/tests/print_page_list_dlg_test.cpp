// The print-page list dialog headless: rows, refused check boxes, the ticked result and the
// shortened dialog.
#include "viewer/printeditor/print_page_list_dlg.h"

#include <gtest/gtest.h>

#include "platform/ui/controls/controls.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/model/tests/headless.h"
#include "viewer/print/print_page.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// Runs the dialog modally on a provider's rows and inspects it from a callback while it is open.
// The callback reads texts and visibility, tries to tick the rows and posts IDOK, after which
// DoModal returns and the result can be checked. Heights measured inside leave through captured
// references. The constant is state image 2 in the list view's state bits, a ticked box.
constexpr win::UINT kChecked = 0x2000;

// Reads the control's own style bit, so the answer does not depend on whether its parents are
// visible.
bool Shown(ui::Hwnd dialog, int id) {
  return (ui::GetWindowLong(ui::GetDlgItem(dialog, id), win::GWL_STYLE) & win::WS_VISIBLE) != 0;
}

TEST(PrintPageListDlg, OnlyTickableOwnFormPagesAreReturned) {
  model_test::Headless();
  ui::InitCommonControls();
  CPrintPageImpl mine(nullptr, L""), dicom(nullptr, L""), significant(nullptr, L"");
  mine.SetCategory(CPrintPageImpl::Personal, L"");
  significant.SetCategory(CPrintPageImpl::SignificantImages, L"");
  auto provider = [&](std::vector<SPrintPageListRow>& rows, int value) {
    // The number given to the dialog's constructor is passed on to the provider.
    EXPECT_EQ(value, 1);
    rows.push_back({&mine, 0, true, false, true, L"lee", L"2026-12-19 10:00"});
    rows.push_back({&dicom, 3, true, true, false, L"ann", L""});
    rows.push_back({&significant, 0, true, false, false, L"", L""});
  };
  CPrintPageListDlg dialog(provider, 1, nullptr, L"Select key images to save");
  int resourceHeight = 0, shownHeight = 0;
  // Has to be armed before DoModal, which does not return until the dialog is closed.
  ui::testkit::AnswerNextModal([&](ui::Hwnd h) {
    ui::ListCtrl& list = dialog.GetList();
    ASSERT_EQ(list.GetItemCount(), 3);
    EXPECT_EQ(list.GetItemText(0, 0), L"Personal");
    EXPECT_EQ(list.GetItemText(2, 0), L"Significant Image");
    EXPECT_EQ(list.GetItemText(0, 5), L"lee");
    EXPECT_EQ(list.GetItemText(1, 1), L"\u2713") << "hidden on the server";
    EXPECT_EQ(list.GetItemState(1, win::LVIS_STATEIMAGEMASK), 0u) << "a DICOM object has no check box";
    EXPECT_EQ(ui::GetWindowText(h), L"Select key images to save");
    EXPECT_FALSE(Shown(h, CPrintPageListDlg::kSecondList));
    EXPECT_FALSE(Shown(h, CPrintPageListDlg::kSave));
    EXPECT_TRUE(Shown(h, win::IDOK));
    ui::Rect r{};
    ui::GetWindowRect(h, &r);
    shownHeight = r.Height();
    ui::Rect second{}, first{};
    ui::GetWindowRect(ui::GetDlgItem(h, CPrintPageListDlg::kSecondList), &second);
    ui::GetWindowRect(ui::GetDlgItem(h, CPrintPageListDlg::kList), &first);
    // Adds back the strip between the bottoms of the two lists, the part given up when the second
    // list is hidden.
    resourceHeight = shownHeight + (second.bottom - first.bottom);
    // Tries the refusing rows as well, so the result proves that the dialog itself filters them.
    for (int row = 0; row < 3; ++row) list.SetItemState(row, kChecked, win::LVIS_STATEIMAGEMASK);
    EXPECT_EQ(list.GetItemState(0, win::LVIS_STATEIMAGEMASK), kChecked);
    EXPECT_NE(list.GetItemState(1, win::LVIS_STATEIMAGEMASK), kChecked) << "refused";
    EXPECT_NE(list.GetItemState(2, win::LVIS_STATEIMAGEMASK), kChecked) << "refused";
    // Posted rather than sent, so the dialog closes only after the callback has finished with its
    // controls.
    ui::PostMessage(h, win::WM_COMMAND, win::IDOK, 0);
  });
  EXPECT_EQ(dialog.DoModal(), win::IDOK);
  ASSERT_EQ(dialog.GetResult().size(), 1u);
  EXPECT_EQ(dialog.GetResult()[0], &mine);
  EXPECT_LT(shownHeight, resourceHeight);
}

TEST(PrintPageListDlg, AnEmptyProviderGivesAnEmptyResult) {
  model_test::Headless();
  CPrintPageListDlg dialog([](std::vector<SPrintPageListRow>&, int) {}, 1, nullptr, L"");
  ui::testkit::AnswerNextModal([&](ui::Hwnd h) { ui::PostMessage(h, win::WM_COMMAND, win::IDOK, 0); });
  EXPECT_EQ(dialog.DoModal(), win::IDOK);
  EXPECT_TRUE(dialog.GetResult().empty());
}

}  // namespace
