// The folder chooser's results, status text and pop-up registration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/ui/commdlg/commdlg.h"
#include "platform/ui/commdlg/printdlg.h"
#include "viewer/core/tests/trans_fixture.h"
#include "viewer/core/trans_common_dialogs.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// Runs the folder chooser and the print dialog modally and answers them from a callback. The
// callback must be queued before DoModal, which returns only once the dialog is closed. Inside the
// callback the test notes what it sees in local flags, then sends the closing command; the flags
// are checked after DoModal returns. Both dialogs must hold a pop-up slot while they run and give
// it up afterwards.
class TransFolderDialog : public transtest::Fixture {};

// Covers the three results of DoModal: 2 for cancel, 1 for a folder, -1 for an accepted item that
// has no path.
TEST_F(TransFolderDialog, ChoosesCancelsAndRefusesItemsWithoutPath) {
  transtest::Headless();
  // The process id keeps test runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("zor-folder-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::wstring folder = dir.wstring();

  {
    CFolderDialog cancelled(L"Export to");
    bool registered = false, hidden = false, shown = false;
    testkit::AnswerNextModal([&](Hwnd dlg) {
      registered = cancelled.m_popUpSlot != nullptr && cancelled.m_hWndBrowse == dlg;
      // The application's show commands reach the browse window.
      CAppVisibility::GetInstance(true)->SetShowCmd(0);
      // Noted before the second show command, which would overwrite the hidden state.
      hidden = !IsWindowVisible(dlg);
      CAppVisibility::GetInstance(true)->SetShowCmd(5);
      shown = IsWindowVisible(dlg) != FALSE;
      SendMessage(dlg, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(cancelled.DoModal(), 2);
    EXPECT_TRUE(registered);
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(shown);
    EXPECT_EQ(cancelled.m_popUpSlot, nullptr);
    EXPECT_EQ(cancelled.GetFolderPath(), L"");
  }
  {
    CFolderDialog chosen(L"Export to", nullptr, BIF_STATUSTEXT);
    std::wstring status;
    testkit::AnswerNextModal([&](Hwnd dlg) {
      // TRUE says that the last argument is a path string and not an item identifier list.
      SendMessage(dlg, BFFM_SETSELECTION, TRUE, reinterpret_cast<LPARAM>(folder.c_str()));
      // Must be read before OK is sent, because the control goes away with the dialog.
      status = GetDlgItemText(dlg, IDC_BROWSE_STATUS);
      SendMessage(dlg, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(chosen.DoModal(), 1);
    EXPECT_EQ(chosen.GetFolderPath(), folder);
    EXPECT_EQ(status, folder);
  }
  {
    // "Computer" has no file-system path.
    CFolderDialog computer(L"Export to", nullptr, 0);
    // OK is sent without any selection, so the chooser's starting item is what gets accepted.
    testkit::AnswerNextModal([](Hwnd dlg) { SendMessage(dlg, WM_COMMAND, IDOK, 0); });
    EXPECT_EQ(computer.DoModal(), -1);
    EXPECT_EQ(computer.GetFolderPath(), L"");
  }
  std::filesystem::remove_all(dir);
}

class TransPrintDialog : public transtest::Fixture {};

TEST_F(TransPrintDialog, CopiesTheSettingsAndIsAPopUpWhileItRuns) {
  transtest::Headless();
  PrintDialog framework(FALSE, PD_ALLPAGES | PD_NOSELECTION);
  // Cleared before the copy, so that the comparison of Flags below also shows that the copy does
  // not set it again.
  framework.m_pd.Flags &= ~PD_RETURNDC;
  framework.m_pd.nCopies = 3;
  framework.m_pd.orientation = DMORIENT_LANDSCAPE;
  CZorPrintDialog dlg(framework);
  EXPECT_EQ(dlg.m_bPrintSetupOnly, FALSE);
  EXPECT_EQ(dlg.m_pd.Flags, framework.m_pd.Flags);
  EXPECT_EQ(dlg.GetCopies(), 3);
  EXPECT_EQ(dlg.m_pd.orientation, DMORIENT_LANDSCAPE);

  bool registered = false, hidden = false, shownAgain = false;
  testkit::AnswerNextModal([&](Hwnd h) {
    registered = dlg.m_popUpSlot != nullptr && dlg.m_hWnd == h;
    // The application's show commands reach the dialog's window.
    SendMessage(h, CAppVisibility::WM_APP_SHOW_CMD, 0, 0);
    // SendMessage returns after the command was handled, so the new state can be read at once.
    hidden = !IsWindowVisible(h) && dlg.IsHiddenByApp();
    SendMessage(h, CAppVisibility::WM_APP_SHOW_CMD, 5, 0);
    shownAgain = IsWindowVisible(h) != FALSE;
    SendMessage(h, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_TRUE(registered);
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(shownAgain);
  EXPECT_EQ(dlg.m_popUpSlot, nullptr);
  EXPECT_EQ(dlg.m_hWnd, nullptr);

  // The same object runs a second time, which needs the slot and window handle released by the
  // first run; the 3 copies survive the cancel.
  testkit::AnswerNextModal([](Hwnd h) { SendMessage(h, WM_COMMAND, IDOK, 0); });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.GetCopies(), 3);
}

}  // namespace
