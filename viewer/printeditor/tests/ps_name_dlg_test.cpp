// The presentation-state name dialog driven headless by control ids: the label rules, the
// forms, and the monitor-configuration notice with its answers inside and after a batch.
#include "viewer/printeditor/ps_name_dlg.h"

#include <gtest/gtest.h>

#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/prompt.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/model/tests/headless.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// Exercises the label rules directly and drives the name dialog and the monitor notice through
// their modal loops. Study supplies the labels already taken, which the dialog consults when OK is
// pressed. For each modal run a callback is registered first; it works on the controls by id and
// closes the dialog by posting a command. What the callback measures is kept in locals of the
// test, because the windows are gone once DoModal returns.
struct Study : IPSStudyLabels {
  std::vector<std::wstring> labels{L"Chest Review", L"KX"};
  std::vector<std::wstring> GetPresentationStateLabels() override { return labels; }
};

// Text longer than 255 characters would be cut, as the buffer also holds the terminator.
std::wstring ItemText(ui::Hwnd h, int id) {
  wchar_t buffer[256] = {};
  ui::GetWindowText(ui::GetDlgItem(h, id), buffer, 256);
  return buffer;
}

// Sends the characters one by one so that the edit control's handling of typed input runs, which
// setting the whole text would not show.
void Type(ui::Hwnd h, int id, const std::wstring& text) {
  const ui::Hwnd edit = ui::GetDlgItem(h, id);
  ui::SetFocus(edit);
  for (wchar_t c : text) ui::SendMessage(edit, w::WM_CHAR, static_cast<w::WPARAM>(c), 0);
}

// The control's own visibility (the dialog may not be shown yet when the answer runs).
bool Visible(ui::Hwnd h, int id) {
  return (static_cast<DWORD>(ui::GetWindowLong(ui::GetDlgItem(h, id), w::GWL_STYLE)) & w::WS_VISIBLE) != 0;
}

class PSNameDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { model_test::Headless(); }
};

}  // namespace

TEST(PSLabelRules, CleaningAndReservedPrefixes) {
  // Characters that are not allowed are dropped, not replaced. Lower-case letters are among them,
  // so "ab_C9" keeps only "_C9", while spaces stay even when nothing else is left.
  const std::pair<std::wstring, std::wstring> cleaned[] = {
      {L"CT CHEST-1", L"CT CHEST1"}, {L"ab_C9", L"_C9"}, {L"   ", L"   "}, {L"\u00c4RZT", L"RZT"}, {L"", L""}};
  for (const auto& [in, out] : cleaned) EXPECT_EQ(CleanPresentationStateLabel(in), out);
  // A prefix counts only at the start and together with its separator, in either case: "k-1" is
  // reserved, while "KX", "QCX" and a bare "QC" are not.
  const std::pair<std::wstring, bool> reserved[] = {{L"K_REVIEW", true}, {L"k-1", true},   {L"QC_TEST", true},
                                                    {L"dp_x", true},     {L"KX", false},   {L"K", false},
                                                    {L"QC", false},      {L"QCX", false}, {L"A K_", false}};
  for (const auto& [label, is] : reserved) EXPECT_EQ(IsReservedPresentationStateLabel(label), is) << label;
}

TEST_F(PSNameDialogTest, LabelsAreRefusedUntilOneIsFree) {
  Study study;
  ui::PromptScript prompts;
  CPresentationStateNameDialog dialog(&study, 0);
  // An earlier description, which the text entered below must replace.
  dialog.m_description = L"old";
  ui::testkit::AnswerNextModal([&](ui::Hwnd h) {
    Type(h, CPresentationStateNameDialog::kLabel, L"ct chest-1");
    // Typed lower-case letters survive as capitals here, whereas CleanPresentationStateLabel would
    // drop them.
    EXPECT_EQ(ItemText(h, CPresentationStateNameDialog::kLabel), L"CT CHEST1") << "typed in upper case, '-' dropped";
    struct Case {
      std::wstring label;
      std::wstring message;
    };
    // One label for each reason to refuse: blank, reserved or taken. "CHEST REVIEW" collides with
    // "Chest Review" because case is ignored, and "KX" passes the prefix rule but is in the
    // study's list.
    const Case refused[] = {{L"    ", L"You must enter a label for this presentation state"},
                            {L"K_REVIEW", L"Invalid Presentation Label"},
                            {L"QC_TEST", L"Invalid Presentation Label"},
                            {L"CHEST REVIEW", L"This Presentation State Label already exists\nPlease enter a different label"},
                            {L"KX", L"This Presentation State Label already exists\nPlease enter a different label"}};
    for (const Case& c : refused) {
      ui::SetWindowText(ui::GetDlgItem(h, CPresentationStateNameDialog::kLabel), c.label.c_str());
      const std::size_t before = prompts.Asked().size();
      // Sent, not posted, so the refusal has been recorded when the call returns. The dialog stays
      // open for the next label.
      ui::SendMessage(h, w::WM_COMMAND, w::IDOK, 0);
      ASSERT_EQ(prompts.Asked().size(), before + 1) << c.label;
      EXPECT_EQ(prompts.Asked().back().text, c.message) << c.label;
      EXPECT_EQ(prompts.Asked().back().style & w::MB_ICONMASK, 0u);
      // After a refusal the focus is back in the label field, ready for another try.
      EXPECT_EQ(ui::GetFocus(), ui::GetDlgItem(h, CPresentationStateNameDialog::kLabel));
    }
    EXPECT_EQ(ItemText(h, CPresentationStateNameDialog::kLabel), L"KX") << "a refused label stays";
    ui::SetWindowText(ui::GetDlgItem(h, CPresentationStateNameDialog::kLabel), L"  CT CHEST1 ");
    // Both orders of carriage return and line feed are expected to come back as a single line
    // feed, and the blanks around the label above are expected to be trimmed.
    ui::SetWindowText(ui::GetDlgItem(h, CPresentationStateNameDialog::kDescription), L"a\r\nb\n\rc");
    ui::PostMessage(h, w::WM_COMMAND, w::IDOK, 0);
  });
  EXPECT_EQ(dialog.DoModal(), w::IDOK);
  EXPECT_EQ(dialog.m_label, L"CT CHEST1");
  EXPECT_EQ(dialog.m_description, L"a\nb\nc");
  // Without a study no label is taken; KX is free then.
  CPresentationStateNameDialog free(nullptr, 1);
  ui::testkit::AnswerNextModal([&](ui::Hwnd h) {
    ui::SetWindowText(ui::GetDlgItem(h, CPresentationStateNameDialog::kLabel), L"KX");
    ui::CheckDlgButton(h, CPresentationStateNameDialog::kLocalToo, w::BST_CHECKED);
    ui::PostMessage(h, w::WM_COMMAND, w::IDOK, 0);
  });
  EXPECT_EQ(free.DoModal(), w::IDOK);
  EXPECT_EQ(free.m_label, L"KX");
  EXPECT_TRUE(free.m_localToo);
}

TEST_F(PSNameDialogTest, FormsHideAndMoveTheirControls) {
  struct Case {
    int form;
    bool check, icon, note;
    int buttonsUp, noteUp, lower;
  };
  // The last three numbers are distances from the full layout of form 2: how far the buttons and
  // the note move up and how much lower the window is. Form 7 is not a known form and is expected
  // to look like form 0.
  const Case cases[] = {{0, false, false, false, 60, 0, 50}, {1, true, false, false, 50, 0, 50},
                        {2, true, true, true, 0, 0, 0},      {3, false, true, true, 40, 30, 40},
                        {7, false, false, false, 60, 0, 50}};
  int fullHeight = 0, fullOk = 0, fullNote = 0;
  for (const Case& c : cases) {
    CPresentationStateNameDialog dialog(nullptr, c.form);
    ui::Rect window{}, ok{}, note{};
    bool check = false, icon = false, noteShown = false;
    ui::testkit::AnswerNextModal([&](ui::Hwnd h) {
      // Measured inside the callback because the windows no longer exist after DoModal.
      // Differences from the window's top are compared later, so the dialog's place on the screen
      // does not matter.
      ui::GetWindowRect(h, &window);
      ui::GetWindowRect(ui::GetDlgItem(h, w::IDOK), &ok);
      ui::GetWindowRect(ui::GetDlgItem(h, CPresentationStateNameDialog::kRemoteNote), &note);
      check = Visible(h, CPresentationStateNameDialog::kLocalToo);
      icon = Visible(h, CPresentationStateNameDialog::kRemoteIcon);
      noteShown = Visible(h, CPresentationStateNameDialog::kRemoteNote);
      ui::PostMessage(h, w::WM_COMMAND, w::IDCANCEL, 0);
    });
    EXPECT_EQ(dialog.DoModal(), w::IDCANCEL);
    EXPECT_EQ(check, c.check) << c.form;
    EXPECT_EQ(icon, c.icon) << c.form;
    EXPECT_EQ(noteShown, c.note) << c.form;
    // Form 2 shows everything and serves as the baseline, so it must stand before forms 3 and 7 in
    // the table.
    if (c.form == 2) {
      fullHeight = window.Height();
      fullOk = ok.top - window.top;
      fullNote = note.top - window.top;
    }
    if (c.form == 3 || c.form == 7) {
      // For form 3 the window is 40 lower than the baseline, with OK 40 and the note 30 further
      // up.
      EXPECT_EQ(window.Height(), fullHeight - c.lower) << c.form;
      EXPECT_EQ(ok.top - window.top, fullOk - c.buttonsUp) << c.form;
      if (c.note) {
        EXPECT_EQ(note.top - window.top, fullNote - c.noteUp) << c.form;
      }
    }
  }
}

TEST_F(PSNameDialogTest, MonitorNoticeAsksOncePerKeyInsideABatch) {
  int shown = 0;
  std::wstring text;
  auto answer = [&](int button) {
    // The button is captured by value because the callback runs after this lambda has returned.
    // The counter and the text are locals of the test and outlive it.
    ui::testkit::AnswerNextModal([&, button](ui::Hwnd h) {
      ++shown;
      text = ItemText(h, CPresentationStateMessageBox::kText);
      EXPECT_FALSE(Visible(h, CPresentationStateMessageBox::kUseSaved));
      EXPECT_FALSE(Visible(h, CPresentationStateMessageBox::kIgnore));
      // The box is hidden yet checked, so its state can still count when OK is pressed.
      EXPECT_EQ(ui::IsDlgButtonChecked(h, CPresentationStateMessageBox::kIgnore), w::BST_CHECKED);
      ui::PostMessage(h, w::WM_COMMAND, static_cast<w::WPARAM>(button), 0);
    });
  };
  const SPSMonitorRequest a{L"monitors-a", L"dr. who"};
  BeginMonitorQuestions();
  BeginMonitorQuestions();  // nested: only counts
  answer(w::IDOK);
  // OK comes back as 5, not as IDOK. Only one answer was prepared, so the second and third calls
  // must be served from the remembered one.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(AskMonitorConfiguration(a), 5) << i;
  EXPECT_EQ(shown, 1) << "asked once for the key";
  EXPECT_NE(text.find(L"saved by dr. who at a computer"), std::wstring::npos);
  answer(w::IDCANCEL);
  // Answers are remembered per key, so the one for monitors-a does not cover this request.
  EXPECT_EQ(AskMonitorConfiguration({L"monitors-b", L"x"}), w::IDCANCEL) << "another key asks";
  EXPECT_EQ(shown, 2);
  EndMonitorQuestions();
  // Two begins need two ends: after the first end the count is still 1 and the answer for this key
  // is kept.
  EXPECT_EQ(AskMonitorConfiguration(a), 5) << "still inside the outer batch";
  EndMonitorQuestions();
  // After the batch every request asks again.
  answer(w::IDCANCEL);
  // The end of the outer batch dropped the remembered 5, so the notice appears again and its
  // cancel is returned.
  EXPECT_EQ(AskMonitorConfiguration(a), w::IDCANCEL);
  answer(w::IDOK);
  EXPECT_EQ(AskMonitorConfiguration(a), 5);
  // Two notices inside the batch and two after it. Outside a batch even a repeated key is asked
  // again.
  EXPECT_EQ(shown, 4);
}
