// Translated dialogs and the translated message box, driven headless: templates of the
// current language, every button set and result, icons, layout, closing from the application
// on another thread, nested boxes, the themed classes installed as the application does, and
// screenshots as test artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"
#include "trans_test_res.h"
#include "viewer/core/tests/trans_fixture.h"
#include "viewer/core/trans_dialog.h"
#include "viewer/core/trans_message_box.h"

using namespace plat::ui;
using namespace plat::ui::win;
using plat::ui::testkit::AnswerNextModal;

namespace {

// Opens translated message boxes and dialogs modally and drives them from callbacks queued with
// AnswerNextModal before the blocking call. A callback runs on the dialog's own thread, so tests
// that close everything from outside start a second thread there and let the callback return,
// which leaves the modal loop free to handle the close. That thread is joined before its result is
// read. Classes, centring and the show-while-hidden setting for boxes are global and not part of
// the fixture's reset, so a test that changes them puts them back itself.
class TransDialogs : public transtest::Fixture {
 protected:
  // The base reset comes first; the headless presenter is started once per process and later calls
  // do nothing.
  void SetUp() override {
    transtest::Fixture::SetUp();
    transtest::Headless();
  }
};

// The visible push buttons of a box, left to right.
std::vector<Hwnd> VisibleButtons(Hwnd box) {
  std::vector<Hwnd> found;
  EnumChildWindows(
      box,
      [](Hwnd h, LPARAM l) -> BOOL {
        // Buttons a style does not use are left out by the visibility check, so callers can count
        // the result.
        if (GetClassName(h) == L"Button" && IsWindowVisible(h))
          reinterpret_cast<std::vector<Hwnd>*>(l)->push_back(h);
        // Returning FALSE would end the enumeration at the first child.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  // Enumeration follows the stacking order, not the position. Callers pick buttons by index from
  // the left, so the screen position decides.
  std::sort(found.begin(), found.end(), [](Hwnd a, Hwnd b) {
    Rect ra, rb;
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.left < rb.left;
  });
  return found;
}

// Sent rather than posted: the click has been handled when this returns.
void Click(Hwnd button) {
  SendMessage(button, BM_CLICK, 0, 0);
}

void Capture(Hwnd hwnd, const std::string& name) {
  // A modal dialog shows itself once its loop is idle; the answer comes before that.
  if (!IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOWNA);
  // Paints the window and its children at once, so the picture does not depend on a later paint
  // message.
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  testkit::PumpPending();
  const std::string file = transtest::Artefact(name);
  EXPECT_TRUE(testkit::CaptureWindow(hwnd, file));
  // A file of this size cannot be just an empty or broken-off header.
  EXPECT_GT(std::filesystem::file_size(file), 500u);
}

// The three lists run in parallel, left to right. For MB_YESNOCANCEL index 2 is the caption
// Cancel, result 2 and control id 14.
struct StyleCase {
  unsigned int style;
  std::vector<std::wstring> captions;
  std::vector<int> results;
  std::vector<int> ids;
};

// Opens a box once per button, since a click ends it: three buttons take three runs, and all six
// styles together take 13.
TEST_F(TransDialogs, EveryStyleGivesItsButtonsAndResults) {
  // The control id names a place and not a meaning: id 14 is Cancel, Ignore or No, with results 2,
  // 5 and 7. A single button uses 16, two use 15 and 14, three use 15, 16 and 14.
  const StyleCase cases[] = {
      {MB_OK, {L"OK"}, {1}, {16}},
      {MB_OKCANCEL, {L"OK", L"Cancel"}, {1, 2}, {15, 14}},
      {MB_ABORTRETRYIGNORE, {L"Abort", L"Retry", L"Ignore"}, {3, 4, 5}, {15, 16, 14}},
      {MB_YESNOCANCEL, {L"Yes", L"No", L"Cancel"}, {6, 7, 2}, {15, 16, 14}},
      {MB_YESNO, {L"Yes", L"No"}, {6, 7}, {15, 14}},
      {MB_RETRYCANCEL, {L"Retry", L"Cancel"}, {4, 2}, {15, 14}},
  };
  for (const StyleCase& c : cases) {
    for (std::size_t k = 0; k < c.results.size(); ++k) {
      std::vector<std::wstring> captions;
      std::vector<int> ids;
      bool topmost = false;
      AnswerNextModal([&](Hwnd box) {
        for (Hwnd b : VisibleButtons(box)) {
          captions.push_back(GetWindowText(b));
          ids.push_back(GetDlgCtrlID(b));
          Rect r;
          GetWindowRect(b, &r);
          EXPECT_EQ(r.Width(), 75);
          EXPECT_EQ(r.Height(), 23);
        }
        topmost = (GetWindowLong(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
        const auto buttons = VisibleButtons(box);
        // Stops before the index below could run past the end when a button is missing.
        ASSERT_GT(buttons.size(), k);
        Click(buttons[k]);
      });
      EXPECT_EQ(TransMessageBox(L"Proceed?", L"Viewer", c.style, 1), c.results[k]) << c.style;
      EXPECT_EQ(captions, c.captions) << c.style;
      EXPECT_EQ(ids, c.ids) << c.style;
      EXPECT_TRUE(topmost);
    }
  }
}

TEST_F(TransDialogs, ButtonCaptionsAreTranslated) {
  transtest::UseLanguage(7, 0);
  std::vector<std::wstring> captions;
  std::wstring title;
  AnswerNextModal([&](Hwnd box) {
    for (Hwnd b : VisibleButtons(box)) captions.push_back(GetWindowText(b));
    title = GetWindowText(box);
    Click(VisibleButtons(box).at(1));
  });
  // The second button from the left is "Nein", hence the result 7.
  EXPECT_EQ(TransAfxMessageBox(L"Studie schließen?", MB_YESNO | MB_ICONQUESTION, 0, 1), 7);
  EXPECT_EQ(captions, (std::vector<std::wstring>{L"Ja", L"Nein"}));
  EXPECT_EQ(title, L"ZOR2");  // an empty caption keeps the template's
}

// The button sets run from 0 to 5, so 6 matches none of them. All three template buttons stay
// visible, and clicking the first gives 0 instead of a button's result.
TEST_F(TransDialogs, UnknownButtonSetKeepsTheTemplate) {
  AnswerNextModal([&](Hwnd box) {
    const auto buttons = VisibleButtons(box);
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(GetWindowText(buttons[0]), L"OK");
    Click(buttons[0]);
  });
  EXPECT_EQ(TransMessageBox(L"Odd style", L"", 6, 1), 0);
}

TEST_F(TransDialogs, IconsByStyle) {
  // Only 0x10, 0x20 and 0x30 have icons of their own; 0x00, 0x40 and the undefined 0x50 share the
  // information icon.
  const std::pair<unsigned int, UINT> icons[] = {
      {0x00, IDI_INFORMATION}, {0x10, IDI_ERROR},       {0x20, IDI_QUESTION},
      {0x30, IDI_WARNING},     {0x40, IDI_INFORMATION}, {0x50, IDI_INFORMATION}};
  for (const auto& [bits, id] : icons) {
    HICON shown = nullptr;
    AnswerNextModal([&](Hwnd box) {
      // Control 13 holds the icon. It is asked before the click, while the box still exists.
      shown = reinterpret_cast<HICON>(SendDlgItemMessage(box, 13, STM_GETICON, 0, 0));
      Click(VisibleButtons(box).at(0));
    });
    EXPECT_EQ(TransMessageBox(L"Icon", L"", MB_OK | bits, 1), 1);
    // System icons are shared, so loading the same one again gives the same handle and the two can
    // be compared.
    EXPECT_EQ(shown, LoadIcon(nullptr, MAKEINTRESOURCE(id))) << bits;
  }
}

TEST_F(TransDialogs, LongTextWrapsAndShortTextKeepsTheRowWidth) {
  // Opens one box and returns its client area together with the rectangle from the first button's
  // left edge to the last one's right edge.
  auto clientOf = [](const std::wstring& text, unsigned int style) {
    Rect client, row;
    AnswerNextModal([&](Hwnd box) {
      GetClientRect(box, &client);
      const auto buttons = VisibleButtons(box);
      Rect first, last;
      GetWindowRect(buttons.front(), &first);
      GetWindowRect(buttons.back(), &last);
      row = Rect{first.left, first.top, last.right, last.bottom};
      Click(buttons.front());
    });
    TransMessageBox(text.c_str(), L"", style, 1);
    return std::make_pair(client, row);
  };
  const auto [shortClient, shortRow] = clientOf(L"Hi", MB_ABORTRETRYIGNORE);
  std::wstring longText;
  // Gives 40 times 42 characters, 1680 in all without a line break, which fits below the 800
  // checked later only when wrapped.
  for (int i = 0; i < 40; ++i) longText += L"The study could not be loaded completely. ";
  const auto [longClient, longRow] = clientOf(longText, MB_ABORTRETRYIGNORE);
  EXPECT_GT(longClient.Height(), shortClient.Height() + 40);
  // The button row sets the least width: three buttons of 75 are 225 without their gaps, so with 8
  // on each side the client area is at least 241 wide.
  EXPECT_GE(shortClient.Width(), shortRow.Width() + 2 * 8);
  EXPECT_LT(longClient.Width(), 800);  // wrapped within the template's text width
}

TEST_F(TransDialogs, BoxClosedByTheApplicationFromAnotherThread) {
  std::thread closer;
  // Written by the closing thread. The -1 is no result that the tests expect, so it shows when the
  // close never finished.
  std::atomic<int> closed{-1};
  std::wstring title;
  AnswerNextModal([&](Hwnd box) {
    title = GetWindowText(box);
    Capture(box, "trans_message_box.png");
    // The staged study load closes every pop-up before it proceeds.
    closer = std::thread([&] {
      // This box was opened with 1 as its last argument and therefore does not refuse.
      EXPECT_FALSE(AnyModalPopUpRefusesClose());
      SetHonourPopUpRefusals(true);
      closed = CloseAllModalPopUps(5000);
    });
  });
  // The result 0 is neither Yes (6) nor No (7), so a caller can tell a close by the application
  // from an answer.
  EXPECT_EQ(TransMessageBox(L"The series has unsaved measurements. Save them?", L"Zor Viewer",
                            MB_YESNO | MB_ICONWARNING, 1),
            0);
  // The box can return before CloseAllModalPopUps does, so the thread has to end before its result
  // is compared.
  closer.join();
  EXPECT_EQ(closed.load(), 2);
  EXPECT_EQ(title, L"Zor Viewer");
}

// The inner box runs inside the outer box's callback, so the outer call cannot return until the
// inner one has. One close call from the thread must end both, each with 0.
TEST_F(TransDialogs, NestedBoxesCloseInnerFirst) {
  std::thread closer;
  std::atomic<int> closed{-1};
  int inner = -1;
  AnswerNextModal([&](Hwnd) {
    // The inner answer is queued before the inner box opens; its callback only starts the thread
    // and leaves the box open.
    AnswerNextModal([&](Hwnd) { closer = std::thread([&] { closed = CloseAllModalPopUps(10000); }); });
    inner = TransMessageBox(L"Inner", L"", MB_OKCANCEL, 1);
  });
  EXPECT_EQ(TransMessageBox(L"Outer", L"", MB_OKCANCEL, 1), 0);
  closer.join();
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(closed.load(), 2);
}

TEST_F(TransDialogs, NestedBoxesKeepTheOuterCreationHook) {
  bool visibleInside = false;
  AnswerNextModal([&](Hwnd outer) {
    AnswerNextModal([](Hwnd box) { Click(VisibleButtons(box).at(0)); });
    // This box opens and closes completely while the outer one runs, so its clean-up must leave
    // the outer box's hook in place.
    EXPECT_EQ(TransMessageBox(L"Inner", L"", MB_OK, 1), 1);
    // The outer box's hook still makes windows of this thread visible at creation.
    Hwnd w = CreateWindowEx(0, L"Static", L"probe", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr,
                            nullptr, nullptr);
    // The probe was created without WS_VISIBLE, so only the hook can have made it visible.
    visibleInside = IsWindowVisible(w);
    DestroyWindow(w);
    Click(VisibleButtons(outer).at(0));
  });
  EXPECT_EQ(TransMessageBox(L"Outer", L"", MB_OK, 1), 1);
  EXPECT_TRUE(visibleInside);
  Hwnd after = CreateWindowEx(0, L"Static", L"probe", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr,
                              nullptr, nullptr);
  // The same kind of window stays hidden once the outer box is gone, which shows that the hook was
  // removed with it.
  EXPECT_FALSE(IsWindowVisible(after));
  DestroyWindow(after);
}

TEST_F(TransDialogs, RefusingBoxStopsTheCloseAll) {
  std::thread closer;
  std::atomic<int> first{-1};
  AnswerNextModal([&](Hwnd box) {
    // The handle is captured by value because the parameter ends with the callback, while the
    // thread goes on using it.
    closer = std::thread([&, box] {
      first = CloseAllModalPopUps(2000);
      // The box survives the close call, so the thread ends it by posting a click on the OK
      // button, id 16; without this the modal call would not return.
      PostMessage(box, WM_COMMAND, MAKEWPARAM(16, BN_CLICKED), 0);
    });
  });
  // The last argument 0 makes the box refuse. The result 1 shows that the posted OK ended it,
  // since a close by the application would give 0.
  EXPECT_EQ(TransMessageBox(L"Busy", L"", MB_OK, 0), 1);
  closer.join();
  EXPECT_EQ(first.load(), 1);
}

// The themed classes the application installs, and a centring provider.
class ThemedBox : public CTransMessageBox {
  // Supplies the runtime class that SetMessageBoxClass takes, through which a box of this type can
  // be created.
  UI_DECLARE_DYNCREATE(ThemedBox)
};
UI_IMPLEMENT_DYNCREATE(ThemedBox, CTransMessageBox)
class ThemedButton : public CTransButton {
  UI_DECLARE_DYNCREATE(ThemedButton)
};
UI_IMPLEMENT_DYNCREATE(ThemedButton, CTransButton)
struct Centre : IMessageBoxCentringProvider {
  void GetCentrePoint(Point* p) override { *p = Point{2400, 500}; }
};

TEST_F(TransDialogs, ConfiguredClassesAndCentring) {
  Centre centre;
  SetMessageBoxClass(UI_RUNTIME_CLASS(ThemedBox));
  SetMessageBoxButtonClass(UI_RUNTIME_CLASS(ThemedButton));
  // Only the address is passed, so the provider must live until it is taken out again below.
  SetMessageBoxCentringProvider(&centre);
  bool themed = false, themedButton = false;
  Rect r;
  AnswerNextModal([&](Hwnd box) {
    // Finds the object attached to the handle, whose dynamic type tells which class was created.
    themed = dynamic_cast<ThemedBox*>(Window::FromHandlePermanent(box)) != nullptr;
    const Hwnd b = VisibleButtons(box).at(0);
    themedButton = dynamic_cast<ThemedButton*>(Window::FromHandlePermanent(b)) != nullptr;
    GetWindowRect(box, &r);
    Click(b);
  });
  EXPECT_EQ(TransMessageBox(L"Themed", L"", MB_OK, 1), 1);
  // The settings are put back before the checks, so that later tests start with the defaults and
  // nothing points to the local provider.
  SetMessageBoxClass(nullptr);
  SetMessageBoxButtonClass(nullptr);
  SetMessageBoxCentringProvider(nullptr);
  EXPECT_TRUE(themed);
  EXPECT_TRUE(themedButton);
  // One pixel of tolerance allows for halving an odd size.
  EXPECT_NEAR((r.left + r.right) / 2, 2400, 1);
  EXPECT_NEAR((r.top + r.bottom) / 2, 500, 1);

  // A class that is not a message box cannot make a box: 2 without a window.
  SetMessageBoxClass(UI_RUNTIME_CLASS(ThemedButton));
  // No answer is queued because no window appears; a queued one would wait for the next box.
  EXPECT_EQ(TransMessageBox(L"None", L"", MB_OK, 1), 2);
  SetMessageBoxClass(nullptr);
}

TEST_F(TransDialogs, BoxStaysHiddenWhileTheApplicationIsHidden) {
  CAppVisibility* v = CAppVisibility::GetInstance(true);
  v->SetShowCmd(0);
  for (bool showWhileHidden : {false, true}) {
    SetMessageBoxShowWhileHidden(showWhileHidden);
    // Starts as the opposite of the expected value, so the check passes only if the callback has
    // run.
    bool visible = !showWhileHidden;
    AnswerNextModal([&](Hwnd box) {
      visible = IsWindowVisible(box);
      // Addressed by the id of the OK button, because VisibleButtons finds nothing in a hidden
      // box.
      PostMessage(box, WM_COMMAND, MAKEWPARAM(16, BN_CLICKED), 0);
    });
    EXPECT_EQ(TransMessageBox(L"Writing the disc", L"", MB_OK, 1), 1);
    EXPECT_EQ(visible, showWhileHidden);
  }
  SetMessageBoxShowWhileHidden(false);
}

// Template source by language: primary, sub-language, expected caption.
struct TemplateCase {
  // The sub-language matters for Hebrew: 13 with 0 gives the English template, 13 with 1 the
  // Hebrew one.
  std::uint16_t primary, sub;
  const wchar_t* caption;
  const wchar_t* label;
};

TEST_F(TransDialogs, DialogTemplatesOfTheCurrentLanguage) {
  const TemplateCase cases[] = {
      {9, 1, L"Study settings", L"Choose the layout of the study."},
      {7, 0, L"Studieneinstellungen", L"Wählen Sie das Layout der Studie."},
      {13, 0, L"Study settings", L"Choose the layout of the study."},  // Hebrew keeps English
      {13, 1, L"הגדרות מחקר", L"בחר את פריסת המחקר."},
      {0x19, 0, L"Study settings", L"Choose the layout of the study."},  // not in the library
  };
  for (const TemplateCase& c : cases) {
    transtest::UseLanguage(c.primary, c.sub);
    std::wstring caption, label;
    bool registered = false;
    CTransDialogEx dlg(test_res::IDD_TRANS_TEST);
    AnswerNextModal([&](Hwnd h) {
      caption = GetWindowText(h);
      label = GetDlgItemText(h, test_res::IDC_TRANS_TEST_LABEL);
      // While the dialog runs, its slot holds the address of the dialog object itself; after
      // DoModal it is null again.
      registered = dlg.m_popUpSlot == &dlg;
      if (c.primary == 7) Capture(h, "trans_dialog_de.png");
      PostMessage(h, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(caption, c.caption) << c.primary << "/" << c.sub;
    EXPECT_EQ(label, c.label);
    EXPECT_TRUE(registered);
    EXPECT_EQ(dlg.m_popUpSlot, nullptr);
  }
  // Texts fetched by id are Hebrew while the Hebrew templates are English.
  transtest::UseLanguage(13, 0);
  EXPECT_EQ(CTransEngine::GetInstance()->LoadString(test_res::IDS_BOTH), L"סדרה");
}

TEST_F(TransDialogs, ModelessCreateAndCloseAll) {
  transtest::UseLanguage(7, 0);
  CTransDialog dlg(test_res::IDD_TRANS_TEST);
  ASSERT_TRUE(dlg.Create(test_res::IDD_TRANS_TEST));
  EXPECT_EQ(dlg.GetWindowText(), L"Studieneinstellungen");
  // Frees the object for the second Create, whose failure then comes from the unknown id alone.
  dlg.DestroyWindow();
  EXPECT_FALSE(dlg.Create(4242));  // no such template anywhere

  // A modal translated dialog is a pop-up the application closes (Cancel).
  std::thread closer;
  std::atomic<int> closed{-1};
  CTransDialog modal(test_res::IDD_TRANS_TEST);
  AnswerNextModal([&](Hwnd) { closer = std::thread([&] { closed = CloseAllModalPopUps(5000); }); });
  // A closed dialog reports IDCANCEL, unlike the message box, which reports 0.
  EXPECT_EQ(modal.DoModal(), IDCANCEL);
  closer.join();
  EXPECT_EQ(closed.load(), 2);
}

}  // namespace
