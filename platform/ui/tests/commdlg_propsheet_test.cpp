// Property sheets driven headless: page activation and refusal, Apply, OK and Cancel, pages
// created when first shown, the modeless sheet and a picture of a sheet.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/commdlg/dlgbuild.h"
#include "platform/ui/commdlg/propsheet.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"

using namespace plat::ui;
using namespace plat::ui::win;
namespace fs = std::filesystem;

namespace {

constexpr int kEdit = 100;

// A page with one edit box that records each notification in a log shared with the other pages, so
// a test can check the order across pages. The log is borrowed and must outlive the page.
class LoggingPage : public PropertyPage {
 public:
  LoggingPage(const wchar_t* name, std::vector<std::wstring>* log)
      : builder_(name, 180, 90, WS_CHILD | DS_CONTROL), name_(name), log_(log) {
    builder_.Label(L"&Value:", 8, 10, 40, 9);
    builder_.Add(WC_EDIT, L"", kEdit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 50, 8, 100, 12);
    builder_.Button(L"Option", 101, 8, 30, 100, 10, BS_AUTOCHECKBOX | WS_TABSTOP);
    // The template comes from builder_, a member, so it is still there when the sheet creates the
    // page's window, which may be long after construction or not at all.
    InitModalIndirect(builder_.Data());
  }
  std::wstring value = L"ok";
  int applied = 0, reset = 0;

  void DoDataExchange(DataExchange* dx) override { DDX_Text(dx, kEdit, value); }
  BOOL OnSetActive() override {
    log_->push_back(name_ + L".set");
    return PropertyPage::OnSetActive();
  }
  BOOL OnKillActive() override {
    log_->push_back(name_ + L".kill");
    // The base call has to come first: it brings the edit box's text into value through
    // DoDataExchange, and the refusal below tests that fresh value.
    if (!PropertyPage::OnKillActive()) return FALSE;
    return value != L"bad";  // a value the page refuses to leave with
  }
  BOOL OnApply() override {
    ++applied;
    log_->push_back(name_ + L".apply");
    return TRUE;
  }
  void OnReset() override {
    ++reset;
    log_->push_back(name_ + L".reset");
  }

 private:
  commdlg_detail::DlgBuilder builder_;
  std::wstring name_;
  std::vector<std::wstring>* log_;
};

class PropSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    InitCommonControls();
  }
  // A loop left running would take the answer queued by a later test, so each test must end with
  // none.
  void TearDown() override { EXPECT_EQ(testkit::ModalLoopsRunning(), 0); }
};

Hwnd Current(Hwnd sheet) {
  return reinterpret_cast<Hwnd>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}

void Click(Hwnd sheet, int id) {
  SendDlgItemMessage(sheet, id, BM_CLICK, 0, 0);
}

}  // namespace

TEST_F(PropSheet, PagesApplyAndPageChanges) {
  std::vector<std::wstring> log;
  LoggingPage general(L"General", &log), study(L"Study", &log);
  class Sheet : public PropertySheet {
   public:
    using PropertySheet::PropertySheet;
    int inits = 0;
    BOOL OnInitDialog() override {
      ++inits;
      return TRUE;
    }
  } sheet(L"Settings", nullptr, 0);
  sheet.AddPage(&general);
  sheet.AddPage(&study);
  EXPECT_EQ(sheet.GetPageCount(), 2);

  // The captured variables start out opposite to the expected results, so a callback that did not
  // run or a message that went unanswered fails the checks below.
  Hwnd studyBefore = reinterpret_cast<Hwnd>(1), tab = nullptr;
  BOOL applyAtStart = TRUE, applyAfterChange = FALSE, applyAfterApply = TRUE;
  std::vector<std::wstring> afterSwitch, afterReselect, afterApply, afterRefusal;
  int tabs = 0, activeAfterRefusal = -1;
  std::wstring caption;
  // DoModal blocks until the sheet closes, so the steps run inside its loop and store what they
  // see; the checks follow once it has returned.
  testkit::AnswerNextModal([&](Hwnd h) {
    caption = GetWindowText(h);
    tab = reinterpret_cast<Hwnd>(SendMessage(h, PSM_GETTABCONTROL, 0, 0));
    tabs = static_cast<int>(SendMessage(tab, TCM_GETITEMCOUNT, 0, 0));
    studyBefore = reinterpret_cast<Hwnd>(SendMessage(h, PSM_INDEXTOHWND, 1, 0));
    applyAtStart = IsWindowEnabled(GetDlgItem(h, ID_APPLY_NOW));
    // The user picks the second tab: the first page is left, the second made.
    SendMessage(tab, TCM_SETCURSEL, 1, 0);
    // TCM_SETCURSEL moves the selection without notifying the parent, so the two notifications a
    // real click causes are sent by hand. A nonzero answer to TCN_SELCHANGING means that the page
    // refuses to be left, and the change is then not announced.
    NMHDR n{tab, static_cast<UINT_PTR>(IDC_SHEET_TAB), TCN_SELCHANGING};
    if (!SendMessage(h, WM_NOTIFY, IDC_SHEET_TAB, reinterpret_cast<LPARAM>(&n))) {
      n.code = TCN_SELCHANGE;
      SendMessage(h, WM_NOTIFY, IDC_SHEET_TAB, reinterpret_cast<LPARAM>(&n));
    }
    afterSwitch = log;
    sheet.SetActivePage(1);  // already active: nothing is sent
    afterReselect = log;
    study.SetModified();
    applyAfterChange = IsWindowEnabled(GetDlgItem(h, ID_APPLY_NOW));
    // Apply first asks the active page, Study, through its kill notification, then applies the
    // pages in sheet order. General is applied too, although just Study was marked as modified.
    Click(h, ID_APPLY_NOW);
    applyAfterApply = IsWindowEnabled(GetDlgItem(h, ID_APPLY_NOW));
    afterApply = log;
    // Back to the first page; a value it refuses keeps it current.
    sheet.SetActivePage(&general);
    SetDlgItemText(Current(h), kEdit, L"bad");
    sheet.SetActivePage(1);
    activeAfterRefusal = sheet.GetActiveIndex();
    Click(h, IDOK);  // refused as well
    afterRefusal = log;
    // The sheet is still open because the refused OK did not end the loop. With an acceptable
    // value the same button now closes it.
    SetDlgItemText(Current(h), kEdit, L"fine");
    Click(h, IDOK);
  });
  ASSERT_EQ(sheet.DoModal(), IDOK);
  EXPECT_EQ(caption, L"Settings");
  EXPECT_EQ(sheet.inits, 1);
  EXPECT_EQ(tabs, 2);
  EXPECT_EQ(studyBefore, nullptr);
  EXPECT_FALSE(applyAtStart);
  EXPECT_TRUE(applyAfterChange);
  EXPECT_FALSE(applyAfterApply);
  EXPECT_EQ(afterSwitch, (std::vector<std::wstring>{L"General.set", L"General.kill", L"Study.set"}));
  EXPECT_EQ(afterReselect, afterSwitch);
  EXPECT_EQ(afterApply, (std::vector<std::wstring>{L"General.set", L"General.kill", L"Study.set",
                                                   L"Study.kill", L"General.apply", L"Study.apply"}));
  EXPECT_EQ(activeAfterRefusal, 0);
  ASSERT_GE(afterRefusal.size(), 3u);
  // The last three entries are the return to General, its refusal to change page and its refusal
  // of OK. No apply follows, so a refused OK applies nothing.
  EXPECT_EQ(std::vector<std::wstring>(afterRefusal.end() - 3, afterRefusal.end()),
            (std::vector<std::wstring>{L"General.set", L"General.kill", L"General.kill"}));
  EXPECT_EQ(general.value, L"fine");
  // Two applies per page: one from the Apply button and one from the final OK.
  EXPECT_EQ(general.applied, 2);
  EXPECT_EQ(study.applied, 2);
  EXPECT_EQ(sheet.m_hWnd, nullptr);
  EXPECT_EQ(general.m_hWnd, nullptr);
}

TEST_F(PropSheet, CancelResetsAndEscapeCloses) {
  std::vector<std::wstring> log;
  LoggingPage only(L"Only", &log);
  PropertySheet sheet(L"One page");
  sheet.AddPage(&only);
  testkit::AnswerNextModal([&](Hwnd h) {
    SetDlgItemText(Current(h), kEdit, L"changed");
    // Press goes through the real input path, where keys go to the focused window, so the sheet
    // needs activation and focus first. The key is handled after this callback returns to the
    // modal loop.
    SetForegroundWindow(h);
    SetFocus(GetDlgItem(h, IDOK));
    testkit::Press(VK_ESCAPE);
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  EXPECT_EQ(only.reset, 1);
  EXPECT_EQ(only.applied, 0);
  EXPECT_EQ(only.value, L"ok");  // nothing was taken from the controls
}

TEST_F(PropSheet, RawSheetsModalAndModeless) {
  commdlg_detail::DlgBuilder page(L"Raw page", 120, 60, WS_CHILD | DS_CONTROL);
  page.Label(L"Nothing here", 8, 8, 100, 9);
  // Static because the dialog procedure below must be a lambda without captures to convert to a
  // plain function pointer. The reset on the next line keeps repeated runs in one process
  // independent.
  static int applies = 0;
  applies = 0;
  PROPSHEETPAGE psp;
  psp.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
  psp.pResource = page.Data();
  psp.pszTitle = L"Raw";
  psp.pfnDlgProc = [](Hwnd h, UINT m, WPARAM, LPARAM l) -> INT_PTR {
    if (m == WM_NOTIFY && reinterpret_cast<NMHDR*>(l)->code == PSN_APPLY) {
      ++applies;
      // A dialog procedure's return value just says whether the message was handled; the actual
      // answer to the notification travels in DWLP_MSGRESULT.
      SetWindowLongPtr(h, DWLP_MSGRESULT, PSNRET_NOERROR);
      return TRUE;
    }
    return m == WM_INITDIALOG;
  };
  HPROPSHEETPAGE hp = CreatePropertySheetPage(&psp);
  PROPSHEETHEADER psh;
  psh.pszCaption = L"Raw sheet";
  psh.nPages = 1;
  psh.phpage = &hp;
  psh.dwFlags = PSH_NOAPPLYNOW;
  bool noApply = false;
  testkit::AnswerNextModal([&](Hwnd h) {
    noApply = GetDlgItem(h, ID_APPLY_NOW) == nullptr;
    SendMessage(h, PSM_PRESSBUTTON, PSBTN_OK, 0);
  });
  // The page handle serves this sheet and the modeless one after it, so it is destroyed once,
  // after both are done.
  EXPECT_EQ(RunPropertySheet(&psh), 1);
  EXPECT_TRUE(noApply);
  EXPECT_EQ(applies, 1);

  // Modeless: the window stays after OK; its current page is gone.
  psh.dwFlags = PSH_MODELESS;
  // A modeless sheet returns its window handle at once instead of a result, so the test can use
  // the window directly without queueing an answer.
  const Hwnd h = reinterpret_cast<Hwnd>(RunPropertySheet(&psh));
  ASSERT_TRUE(IsWindow(h));
  EXPECT_NE(Current(h), nullptr);
  EXPECT_TRUE(IsWindowVisible(h));
  Click(h, IDOK);
  EXPECT_EQ(Current(h), nullptr);
  // OK leaves the result to be fetched by message, 1 as in the modal case, and the caller then
  // destroys the window itself.
  EXPECT_EQ(SendMessage(h, PSM_GETRESULT, 0, 0), 1);
  EXPECT_TRUE(IsWindow(h));
  DestroyWindow(h);
  DestroyPropertySheetPage(hp);
  PROPSHEETHEADER bad;
  // A size too small for the header must be rejected with -1 before any window is made.
  bad.dwSize = 4;
  EXPECT_EQ(RunPropertySheet(&bad), -1);
}

TEST_F(PropSheet, Picture) {
  std::vector<std::wstring> log;
  LoggingPage general(L"General", &log), study(L"Study", &log);
  PropertySheet sheet(L"Preferences");
  sheet.AddPage(&general);
  sheet.AddPage(&study);
  const auto png = fs::current_path() / "artefacts" / "property_sheet.png";
  fs::create_directories(png.parent_path());
  bool captured = false;
  testkit::AnswerNextModal([&](Hwnd h) {
    study.SetModified();  // not yet made: nothing happens
    general.SetModified();
    // Lets queued paint messages run, so that the capture shows the finished controls.
    testkit::PumpPending();
    captured = testkit::CaptureWindow(h, png.string());
    Click(h, IDCANCEL);
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  EXPECT_TRUE(captured);
  // A size floor catches an empty or cut-off picture without tying the test to exact pixels.
  EXPECT_GT(fs::file_size(png), 1000u);
}
