// The hanging-protocol quick Save As dialog over the headless window layer and the translated
// message box: an empty name is refused with the dialog left open, a stored name answered No
// keeps the name, a new name closes at once.
#include <gtest/gtest.h>

#include "viewer/ui/hp_quick_save.h"
#include "viewer/ui/tests/ctl_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Hwnd;

namespace {

// Stands in for the application behind the dialog. Tests change the study flag while the dialog is
// open and read the lookup counter afterwards, so the object must outlive each dialog that was
// given its address.
class Services : public IHPQuickSaveServices {
 public:
  bool study = true;
  std::vector<std::wstring> stored{L"Chest CT", L"Head MR"};
  int listed = 0;
  bool HasCurrentStudy() override { return study; }
  bool ListStoredNames(int type, std::vector<std::wstring>* names) override {
    EXPECT_EQ(type, 36);
    // Counting each lookup lets a test prove that a name was refused before the stored names were
    // asked for.
    ++listed;
    *names = stored;
    return true;
  }
  std::wstring ResourceTypeDisplayName(int) override { return L"Hanging Protocol"; }
};

// Clicks the button of the open message box whose caption (without '&') is the text.
void AnswerBox(const std::wstring& caption, std::wstring* boxText) {
  // This only arms the answer, so it must be called before the message that opens the box. The
  // captures are copies because the callback runs after this function has returned, but the string
  // behind boxText must still exist then.
  ui::testkit::AnswerNextModal([=](Hwnd box) {
    for (Hwnd c = ui::GetWindow(box, w::GW_CHILD); c; c = ui::GetWindow(c, w::GW_HWNDNEXT)) {
      std::wstring t = ui::GetWindowText(c);
      t.erase(std::remove(t.begin(), t.end(), L'&'), t.end());
      // A visible text of more than 20 characters is taken as the box's message, since the button
      // captions are much shorter. Length is all that tells them apart here.
      if (ui::IsWindowVisible(c) && t.size() > 20 && boxText) *boxText = t;
      if (ui::IsWindowVisible(c) && t == caption) {
        // The click is posted, not sent, so this callback returns before the box handles it and
        // closes.
        ui::PostMessage(c, w::BM_CLICK, 0, 0);
        return;
      }
    }
    ADD_FAILURE() << "no button " << std::string(caption.begin(), caption.end());
    // Without a matching button the box would wait for ever. Closing it lets the test end with the
    // failure recorded.
    ui::PostMessage(box, w::WM_CLOSE, 0, 0);
  });
}

class QuickSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ASSERT_TRUE(owner.CreateEx(0, ctltest::HostClass(), L"Main", w::WS_POPUP | w::WS_VISIBLE, 0, 0,
                               600, 400, nullptr, nullptr));
  }
  void TearDown() override { owner.DestroyWindow(); }
  ui::Window owner;
  Services services;
};

TEST_F(QuickSaveTest, EmptyNameIsRefusedAndANewNameClosesAtOnce) {
  CHPQuickSaveAs dlg(L"Copy of Chest CT", &owner, &services);
  bool stayedOpen = false;
  std::wstring initial;
  ui::testkit::AnswerNextModal([&](Hwnd h) {
    Hwnd edit = ui::GetDlgItem(h, CHPQuickSaveAs::kNameId);
    initial = ui::GetWindowText(edit);
    ui::SetWindowText(edit, L"");
    // The answer is armed first because the IDOK command below opens the message box inside
    // SendMessage, which returns only once that box is gone.
    AnswerBox(L"OK", nullptr);
    ui::SendMessage(h, w::WM_COMMAND, w::IDOK, 0);
    stayedOpen = ui::IsWindow(h) && ui::IsWindowVisible(h);
    EXPECT_EQ(ui::GetFocus(), edit) << "the focus back on the name";
    ui::SetWindowText(edit, L"Abdomen follow-up");
    ui::SendMessage(h, w::WM_COMMAND, w::IDOK, 0);
  });
  // DoModal blocks until the callback's second IDOK ends the dialog. The locals filled in by the
  // callback can therefore be checked from here on.
  EXPECT_EQ(dlg.DoModal(), w::IDOK);
  EXPECT_EQ(initial, L"Copy of Chest CT");
  EXPECT_TRUE(stayedOpen) << "an empty name keeps the dialog open";
  EXPECT_EQ(dlg.m_strName, L"Abdomen follow-up");
  // IDOK was sent twice but only the second one, with a real name, reached the lookup, so the
  // count is 1.
  EXPECT_EQ(services.listed, 1) << "the empty name was refused before any lookup";
}

TEST_F(QuickSaveTest, StoredNameAnsweredNoKeepsTheNameAndYesSaves) {
  CHPQuickSaveAs dlg(L"", &owner, &services);
  std::wstring question;
  bool stayedOpen = false;
  std::wstring kept;
  ui::testkit::AnswerNextModal([&](Hwnd h) {
    Hwnd edit = ui::GetDlgItem(h, CHPQuickSaveAs::kNameId);
    // The stored name is "Chest CT", so the question appears only if names are compared without
    // regard to case.
    ui::SetWindowText(edit, L"chest ct");
    AnswerBox(L"No", &question);
    ui::SendMessage(h, w::WM_COMMAND, w::IDOK, 0);
    stayedOpen = ui::IsWindow(h) && ui::IsWindowVisible(h);
    kept = ui::GetWindowText(edit);
    // The same name is sent again with the other answer. Yes accepts it although it is stored, and
    // DoModal then returns IDOK.
    AnswerBox(L"Yes", nullptr);
    ui::SendMessage(h, w::WM_COMMAND, w::IDOK, 0);
  });
  EXPECT_EQ(dlg.DoModal(), w::IDOK);
  EXPECT_TRUE(stayedOpen) << "No keeps the dialog open";
  EXPECT_EQ(kept, L"chest ct") << "with the name unchanged";
  EXPECT_NE(question.find(L"Hanging Protocol with this name already exists."), std::wstring::npos)
      << std::string(question.begin(), question.end());
  // Cancel in the question ends the dialog with Cancel; no current study stays silently.
  CHPQuickSaveAs again(L"Head MR", &owner, &services);
  ui::testkit::AnswerNextModal([&](Hwnd h) {
    // With no current study IDOK must do nothing visible, so no answer is armed for this send. The
    // study is then switched back on and the same command reaches the question.
    services.study = false;
    ui::SendMessage(h, w::WM_COMMAND, w::IDOK, 0);
    EXPECT_TRUE(ui::IsWindow(h)) << "no study: the dialog stays";
    services.study = true;
    AnswerBox(L"Cancel", nullptr);
    ui::SendMessage(h, w::WM_COMMAND, w::IDOK, 0);
  });
  EXPECT_EQ(again.DoModal(), w::IDCANCEL);
}

}  // namespace
