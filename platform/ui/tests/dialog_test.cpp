// Dialogs from the test program's templates: layout in dialog units from the template font,
// WM_SETFONT before WM_INITDIALOG, the dialog manager's keys, modal runs closed by keys and
// from another thread, the framework's Dialog with data exchange, and popup menus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "platform/ui/prompt.h"
#include "platform/ui/tests/helpers.h"
#include "platform/ui/tests/ui_test_classes.h"
#include "ui_test_res.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

class UiDialog : public ::testing::Test {
 protected:
  // The event log is shared by the tests, so old entries would upset the counts and searches made
  // in it.
  void SetUp() override {
    uitest::Headless();
    uitest::RegisterTestControls();
    uitest::Log().events.clear();
  }
};

// RecordingProc is a plain function and cannot capture, so it reports here. SetUp does not empty
// the list; tests that read it clear it themselves.
std::vector<std::pair<UINT, UINT>> g_commands;  // (id, code)

// TRUE for WM_INITDIALOG leaves the initial focus to the dialog manager. OK and Cancel end the
// dialog with their own id, which becomes the result of a modal run.
INT_PTR RecordingProc(Hwnd dlg, UINT m, WPARAM w, LPARAM) {
  if (m == WM_INITDIALOG) {
    uitest::Log().events.push_back(L"initdialog");
    return TRUE;
  }
  if (m == WM_COMMAND) {
    g_commands.emplace_back(LOWORD(w), HIWORD(w));
    if (LOWORD(w) == IDCANCEL || LOWORD(w) == IDOK) EndDialog(dlg, LOWORD(w));
    return TRUE;
  }
  return FALSE;
}

// Runs the dialog manager over the thread's queue for a while.
void PumpDialog(Hwnd dlg) {
  // The loop runs for the full time even when the queue is empty, so messages that arrive late are
  // handled as well.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  MSG msg;
  while (std::chrono::steady_clock::now() < end) {
    if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // When this returns true, the message has already been processed. Dispatching it again would
      // handle the key twice.
      if (!IsDialogMessage(dlg, &msg)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
    } else {
      // Waits up to 5 ms for input instead of spinning, yet still checks the end time often.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
  }
}

// Converts dialog units to pixels, rounded to nearest for values from zero up: 5 units at a base
// of 6 are 7.5 pixels and give (30 + 2) / 4 = 8. The divisor is 4 across and 8 down.
int Px(int dlu, int base, int div) {
  return (dlu * base + div / 2) / div;
}

}  // namespace

TEST_F(UiDialog, Template757LaysOutInDialogUnits) {
  g_commands.clear();
  Hwnd dlg = CreateDialogParam(nullptr, MAKEINTRESOURCE(res::IDD_MSGBOX), nullptr, &RecordingProc, 0);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(GetClassName(dlg), L"#32770");
  EXPECT_EQ(GetWindowText(dlg), L"ZOR2");
  // The base units come from the template's font (Arial 8 pt: Liberation Sans, 11 px).
  HFONT font = reinterpret_cast<HFONT>(SendMessage(dlg, WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  LOGFONT lf;
  GetObject(font, sizeof lf, &lf);
  // 8 points at 96 dots per inch are 10.67 pixels, rounded to 11. The minus sign marks a character
  // height.
  EXPECT_EQ(lf.lfHeight, -11);
  // The base units may vary within the ranges below. The layout checks use the measured values and
  // so stay exact.
  const Size base = DialogBaseUnitsOf(font);
  EXPECT_GE(base.cx, 5);
  EXPECT_LE(base.cx, 7);
  EXPECT_GE(base.cy, 12);
  EXPECT_LE(base.cy, 15);
  Rect client;
  GetClientRect(dlg, &client);
  // The template's size describes the client area, so the frame and caption are not part of it.
  EXPECT_EQ(client.Width(), Px(358, base.cx, 4));
  EXPECT_EQ(client.Height(), Px(66, base.cy, 8));
  Rect ok{140, 45, 190, 59};
  ASSERT_TRUE(MapDialogRect(dlg, &ok));
  Rect okWin;
  GetWindowRect(GetDlgItem(dlg, res::IDC_MSG_OK), &okWin);
  // GetWindowRect answers in screen coordinates, while the mapped template rectangle is relative
  // to the dialog's client area.
  MapWindowPoints(nullptr, dlg, &okWin);
  EXPECT_EQ(okWin, ok);
  // The message box's own conversion: 8 units from a 1000-unit rectangle, truncated.
  Rect k{0, 0, 1000, 1000};
  MapDialogRect(dlg, &k);
  // Eight units are exactly two horizontal bases, so truncating loses nothing: with a base of 6,
  // k.right is 1500 and 8 * 1500 / 1000 = 12.
  EXPECT_EQ(8 * k.right / 1000, Px(8, base.cx, 4));
  EXPECT_EQ(k.right, Px(1000, base.cx, 4));
  EXPECT_EQ(k.bottom, Px(1000, base.cy, 8));
  // Every control had the font before WM_INITDIALOG; the icon's empty title stays text.
  const auto& ev = uitest::Log().events;
  const auto init = std::find(ev.begin(), ev.end(), L"initdialog");
  ASSERT_NE(init, ev.end());
  // Counting stops at the first "initdialog" entry, so a font set later would not be included.
  // Comparing rfind at position 0 with 0 tests for a prefix.
  EXPECT_EQ(std::count_if(ev.begin(), init, [](const std::wstring& e) { return e.rfind(L"setfont", 0) == 0; }), 5);
  // WM_INITDIALOG answered TRUE: the first tab stop has the focus.
  EXPECT_EQ(GetFocus(), GetDlgItem(dlg, res::IDC_MSG_OK));
  // The low word of the answer holds the id. The high word is a flag that a default button exists.
  EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(SendMessage(dlg, DM_GETDEFID, 0, 0))), res::IDC_MSG_OK);
  DestroyWindow(dlg);
}

TEST_F(UiDialog, Template757TakesKeyboardNavigation) {
  g_commands.clear();
  Hwnd dlg = CreateDialogParam(nullptr, MAKEINTRESOURCE(res::IDD_MSGBOX), nullptr, &RecordingProc, 0);
  ASSERT_NE(dlg, nullptr);
  // Unlike a modal run, nothing shows this dialog or brings it to the front, and the keys pressed
  // below need it there.
  ShowWindow(dlg, SW_SHOWNORMAL);
  SetForegroundWindow(dlg);
  auto focusId = [] { return GetDlgCtrlID(GetFocus()); };
  ASSERT_EQ(focusId(), res::IDC_MSG_OK);
  testkit::Press(VK_TAB);
  PumpDialog(dlg);
  EXPECT_EQ(focusId(), res::IDC_MSG_CANCEL);
  // The focused push button looks like the default, the default one does not.
  EXPECT_EQ(GetWindowLongPtr(GetDlgItem(dlg, res::IDC_MSG_CANCEL), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  EXPECT_EQ(GetWindowLongPtr(GetDlgItem(dlg, res::IDC_MSG_OK), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
  testkit::Press(VK_TAB);
  PumpDialog(dlg);
  EXPECT_EQ(focusId(), res::IDC_MSG_IGNORE);
  testkit::Press(VK_TAB);  // wraps round
  PumpDialog(dlg);
  EXPECT_EQ(focusId(), res::IDC_MSG_OK);
  // Shift is already released when the queue is read. Tab still goes backwards, because the key
  // state follows the messages as they are taken out.
  testkit::Key(VK_SHIFT, true);
  testkit::Press(VK_TAB);
  testkit::Key(VK_SHIFT, false);
  PumpDialog(dlg);
  EXPECT_EQ(focusId(), res::IDC_MSG_IGNORE);
  // The focus is on Ignore, so Enter must report that button and not OK, which was the default at
  // the start.
  testkit::Press(VK_RETURN);  // Enter on a push button clicks it
  PumpDialog(dlg);
  ASSERT_FALSE(g_commands.empty());
  EXPECT_EQ(g_commands.back(), std::make_pair(UINT(res::IDC_MSG_IGNORE), UINT(BN_CLICKED)));
  DestroyWindow(dlg);
}

TEST_F(UiDialog, ModalRunsEndByKeysAndFromAnotherThread) {
  g_commands.clear();
  Hwnd owner = uitest::Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400, 300);
  bool ownerDisabled = false;
  // The answer has to be registered first, because DialogBoxParam does not return until the dialog
  // has ended.
  testkit::AnswerNextModal([&](Hwnd dlg) {
    // Sampled while the dialog is up, because the owner is enabled again by the time the call
    // returns.
    ownerDisabled = !IsWindowEnabled(owner);
    SetForegroundWindow(dlg);
    testkit::Press(VK_ESCAPE);
  });
  EXPECT_EQ(DialogBoxParam(nullptr, MAKEINTRESOURCE(res::IDD_MSGBOX), owner, &RecordingProc, 0), IDCANCEL);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  // The form has IDOK as its default button: Enter in the edit answers it.
  testkit::AnswerNextModal([&](Hwnd dlg) {
    SetForegroundWindow(dlg);
    SetFocus(GetDlgItem(dlg, res::IDC_NAME));
    testkit::Press(VK_RETURN);
  });
  EXPECT_EQ(DialogBoxParam(nullptr, MAKEINTRESOURCE(res::IDD_FORM), owner, &RecordingProc, 0), IDOK);
  // A close request from another thread reaches the dialog in its loop (IDCANCEL).
  std::thread closer;
  // A SendMessage to another thread blocks until that thread handles it. Joining inside this
  // callback would hold up the dialog's own thread, so the join waits until the dialog has ended.
  testkit::AnswerNextModal([&](Hwnd dlg) { closer = std::thread([dlg] { SendMessage(dlg, WM_CLOSE, 0, 0); }); });
  EXPECT_EQ(DialogBoxParam(nullptr, MAKEINTRESOURCE(res::IDD_FORM), owner, &RecordingProc, 0), IDCANCEL);
  closer.join();
  EXPECT_EQ(testkit::ModalLoopsRunning(), 0);
  // No template has this id. The result -1 tells a failed creation apart from a button id.
  EXPECT_EQ(DialogBoxParam(nullptr, MAKEINTRESOURCE(4242), owner, &RecordingProc, 0), -1);
  DestroyWindow(owner);
}

TEST_F(UiDialog, Template3007IsAChildWithItsKeys) {
  g_commands.clear();
  Hwnd pane = uitest::Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 500, 400);
  Hwnd dlg = CreateDialogParam(nullptr, MAKEINTRESOURCE(res::IDD_LEXICON), pane, &RecordingProc, 0);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(GetParent(dlg), pane);
  EXPECT_TRUE(GetWindowLongPtr(dlg, GWL_STYLE) & WS_CHILD);
  EXPECT_TRUE(GetWindowLongPtr(dlg, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
  // There has been no ShowWindow call, so the dialog became visible on creation.
  EXPECT_TRUE(IsWindowVisible(dlg));
  Hwnd tree = GetDlgItem(dlg, res::IDC_LEX_TREE);
  Hwnd edit = GetDlgItem(dlg, res::IDC_LEX_EDIT);
  ASSERT_TRUE(tree && edit);
  EXPECT_EQ(GetClassName(tree), L"SysTreeView32");
  // Positions and sizes convert separately, as the template gives them.
  Rect origin{7, 95, 191, 70};
  MapDialogRect(dlg, &origin);
  const Rect r{origin.left, origin.top, origin.left + origin.right, origin.top + origin.bottom};
  Rect er;
  GetWindowRect(edit, &er);
  MapWindowPoints(nullptr, dlg, &er);
  EXPECT_EQ(er, r);
  // The dialog is a child, so its top-level pane is what comes to the foreground.
  SetForegroundWindow(pane);
  SetFocus(tree);
  testkit::Press(VK_TAB);
  PumpDialog(dlg);
  EXPECT_EQ(GetFocus(), edit);
  // Tabbing into an edit makes the dialog manager select its text, which the test control logs.
  EXPECT_NE(std::find(uitest::Log().events.begin(), uitest::Log().events.end(), L"setsel 3022"),
            uitest::Log().events.end());
  testkit::Press(VK_RETURN);  // the multi-line edit wants Enter
  PumpDialog(dlg);
  // An empty list shows that Enter was not turned into an IDOK command while the edit had the
  // focus.
  EXPECT_TRUE(g_commands.empty());
  testkit::Press(VK_TAB);
  PumpDialog(dlg);
  EXPECT_EQ(GetFocus(), tree);
  testkit::Press(VK_RETURN);  // no default button: IDOK
  PumpDialog(dlg);
  ASSERT_EQ(g_commands.size(), 1u);
  EXPECT_EQ(g_commands[0].first, static_cast<UINT>(IDOK));
  DestroyWindow(pane);
  // Destroying the pane takes its child dialog along, so there is no separate destroy.
  EXPECT_FALSE(IsWindow(dlg));
}

namespace {
// The members start with the values the dialog is to show and receive the user's input when it
// ends with OK.
class FormDialog : public Dialog {
 public:
  FormDialog() : Dialog(res::IDD_FORM) {}
  std::wstring name = L"Ada";
  int age = 36;
  // A zero-based index into the radio group: 1 is the second button, B.
  int kind = 1;
  int sharp = 1;
  bool inited = false;
  BOOL OnInitDialog() override {
    inited = true;
    return Dialog::OnInitDialog();
  }
  // The same function serves both directions, filling the controls and reading them back. Each DDV
  // check must directly follow the DDX for its field, because it tests the value just transferred
  // and a failure refers to that control.
  void DoDataExchange(DataExchange* dx) override {
    DDX_Text(dx, res::IDC_NAME, name);
    DDV_MaxChars(dx, name, 8);
    DDX_Text(dx, res::IDC_AGE, age);
    DDV_MinMaxInt(dx, age, 0, 150);
    // The id names the first button of the group, from which the index is counted.
    DDX_Radio(dx, res::IDC_KIND_A, kind);
    DDX_Check(dx, res::IDC_SHARP, sharp);
  }
};
}  // namespace

TEST_F(UiDialog, FrameworkDialogExchangesData) {
  PromptScript prompts;  // answers the validation messages
  FormDialog form;
  Hwnd owner = uitest::Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400, 300);
  form.m_pParentWnd = Window::FromHandle(owner);
  std::wstring shownName;
  int radioB = -1;
  // The controls can be read just while the dialog runs, so their first contents are copied out
  // here for the checks after DoModal.
  testkit::AnswerNextModal([&](Hwnd dlg) {
    shownName = GetDlgItemText(dlg, res::IDC_NAME);
    radioB = static_cast<int>(IsDlgButtonChecked(dlg, res::IDC_KIND_B));
    SetDlgItemText(dlg, res::IDC_AGE, L"abc");  // fails: the dialog stays
    // SendMessage returns after the command is handled, so the first validation message is over
    // before the next text is set.
    SendMessage(dlg, WM_COMMAND, IDOK, 0);
    SetDlgItemText(dlg, res::IDC_AGE, L"200");  // out of range: stays
    SendMessage(dlg, WM_COMMAND, IDOK, 0);
    // The spaces around the number must be accepted; the result is 42.
    SetDlgItemText(dlg, res::IDC_AGE, L" 42 ");
    SetDlgItemText(dlg, res::IDC_NAME, L"Grace");
    SetForegroundWindow(dlg);
    // A check box does not take characters, so the bare C acts as a mnemonic. In an edit it would
    // be typed as text.
    SetFocus(GetDlgItem(dlg, res::IDC_SHARP));
    testkit::Press('C', U'c');  // mnemonic "Kind &C": focus and click
    testkit::Press(VK_RETURN);
  });
  EXPECT_EQ(form.DoModal(), IDOK);
  EXPECT_TRUE(form.inited);
  EXPECT_EQ(shownName, L"Ada");
  EXPECT_EQ(radioB, BST_CHECKED);
  EXPECT_EQ(prompts.Asked().size(), 2u);
  // EXPECT does not stop the test, so this guard prevents indexing past the end when the count is
  // wrong.
  if (prompts.Asked().size() == 2) {
    EXPECT_EQ(prompts.Asked()[0].text, L"Please enter an integer.");
    EXPECT_EQ(prompts.Asked()[1].text, L"Please enter an integer between 0 and 150.");
  }
  EXPECT_EQ(form.age, 42);
  EXPECT_EQ(form.name, L"Grace");
  // The mnemonic chose the third button. The check box had the focus but was not toggled, so sharp
  // keeps its 1.
  EXPECT_EQ(form.kind, 2);
  EXPECT_EQ(form.sharp, 1);
  EXPECT_EQ(form.m_hWnd, nullptr);
  DestroyWindow(owner);
}

TEST_F(UiDialog, IndirectTemplateAndMnemonicLabel) {
  // An in-memory DLGTEMPLATE: two controls by class name, no font.
  std::vector<std::uint16_t> t;
  // A 32-bit value goes in as two words, the low one first.
  auto u32 = [&](std::uint32_t v) { t.push_back(v & 0xFFFF); t.push_back(v >> 16); };
  auto sz = [&](const char16_t* s) { while (*s) t.push_back(*s++); t.push_back(0); };
  u32(WS_POPUP | WS_CAPTION);
  u32(0);
  // The number of controls, which must match the calls to item below.
  t.push_back(2);
  for (int v : {0, 0, 100, 40}) t.push_back(static_cast<std::uint16_t>(v));
  // The two zero words mean no menu and the standard dialog class. The style has no DS_SETFONT, so
  // no font data may follow the title.
  t.push_back(0); t.push_back(0); sz(u"Indirect");
  auto item = [&](std::uint32_t style, int id, const char16_t* cls, const char16_t* text) {
    // Each control entry must start on a 32-bit boundary, so an odd number of words gets one word
    // of padding.
    if (t.size() % 2) t.push_back(0);
    u32(style | WS_CHILD | WS_VISIBLE);
    u32(0);
    for (int v : {5, 5, 40, 10}) t.push_back(static_cast<std::uint16_t>(v));
    t.push_back(static_cast<std::uint16_t>(id));
    sz(cls);
    sz(text);
    // A zero length: the control has no creation data.
    t.push_back(0);
  };
  // The order matters: the label's mnemonic goes to the next control that can take the focus.
  item(SS_LEFT, 11, u"Static", u"&Value:");
  item(WS_TABSTOP, 12, u"Edit", u"");
  Hwnd dlg = CreateDialogIndirectParam(nullptr, t.data(), nullptr, &RecordingProc, 0);
  ASSERT_NE(dlg, nullptr);
  // Without a template font, the system-wide base units apply. The low word is the horizontal one.
  const LONG units = GetDialogBaseUnits();
  Rect r{0, 0, 100, 40};
  MapDialogRect(dlg, &r);
  EXPECT_EQ(r.right, Px(100, LOWORD(units), 4));
  ShowWindow(dlg, SW_SHOWNORMAL);
  SetForegroundWindow(dlg);
  // The focus starts on the label, because the edit would take the V as text.
  SetFocus(dlg == nullptr ? nullptr : GetDlgItem(dlg, 11));
  testkit::Press('V', U'v');  // the label's mnemonic moves to the control after it
  PumpDialog(dlg);
  EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 12));
  DestroyWindow(dlg);
}

TEST_F(UiDialog, PopupMenuTracksKeysAndOwnerDraw) {
  UINT drawn = 0, measured = 0, selected = 0, posted = 0;
  bool entered = false, exited = false;
  // The lambda writes to the locals above by reference, and the window gets a pointer to proc.
  // Both must outlive the owner, which is destroyed at the end of the test.
  uitest::Proc proc = [&](Hwnd, UINT m, WPARAM w, LPARAM l, bool* handled) -> LRESULT {
    switch (m) {
      case WM_COMMAND: posted = LOWORD(w); break;
      case WM_ENTERMENULOOP: entered = true; break;
      case WM_EXITMENULOOP: exited = true; break;
      // Flags of 0xFFFF report that the menu closed. Skipping them keeps the last highlighted item
      // in selected.
      case WM_MENUSELECT: if (HIWORD(w) != 0xFFFF) selected = LOWORD(w); break;
      case WM_MEASUREITEM: {
        auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
        mis->itemWidth = 80;
        mis->itemHeight = 30;
        ++measured;
        *handled = true;
        return TRUE;
      }
      case WM_DRAWITEM: {
        auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(l);
        // The item data identifies the entry appended below, so drawing for anything else is not
        // counted.
        if (dis->CtlType == ODT_MENU && dis->itemData == 77) ++drawn;
        *handled = true;
        return TRUE;
      }
      default: break;
    }
    return 0;
  };
  Hwnd owner = uitest::Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400, 300, nullptr, &proc);
  SetForegroundWindow(owner);
  SetFocus(owner);
  HMENU menu = LoadMenu(nullptr, MAKEINTRESOURCE(res::IDR_LEXICON_MENU));
  HMENU modality = GetSubMenu(menu, 2);
  // For an owner-drawn item the last argument is not text but the item data that WM_DRAWITEM hands
  // back, hence the number cast to a pointer.
  AppendMenu(modality, MF_OWNERDRAW, 900, reinterpret_cast<const wchar_t*>(std::uintptr_t{77}));
  // Down, Down, Right opens "More", Enter chooses Save.
  testkit::AnswerNextModal([&](Hwnd) {
    for (UINT vk : {VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT, VK_RETURN}) testkit::Press(vk);
  });
  // TPM_RETURNCMD returns the chosen id instead of posting WM_COMMAND. That keeps posted at 0 for
  // the wait after the next menu.
  const BOOL chosen = TrackPopupMenu(modality, TPM_RETURNCMD, 100, 100, 0, owner, nullptr);
  EXPECT_EQ(chosen, res::ID_SAVE);
  EXPECT_TRUE(entered && exited);
  EXPECT_EQ(measured, 1u);
  EXPECT_GE(drawn, 1u);
  EXPECT_EQ(selected, static_cast<UINT>(res::ID_SAVE));
  EXPECT_EQ(GetOpenMenuWindow(0), nullptr);
  // A mnemonic chooses; the command is posted to the owner.
  testkit::AnswerNextModal([&](Hwnd) { testkit::Press('P', U'p'); });
  EXPECT_TRUE(TrackPopupMenu(modality, 0, 100, 100, 0, owner, nullptr));
  // The command is posted, not sent, so it arrives only once the queue is pumped.
  testkit::PumpUntil([&] { return posted != 0; }, 2000);
  EXPECT_EQ(posted, static_cast<UINT>(res::ID_PHRASE));
  // The key's character may still be on its way: it must reach the owner, not the next menu.
  testkit::PumpUntil([] { return false; }, 300);
  // Escape and a click outside cancel.
  testkit::AnswerNextModal([&](Hwnd) { testkit::Press(VK_ESCAPE); });
  EXPECT_EQ(TrackPopupMenu(modality, TPM_RETURNCMD, 100, 100, 0, owner, nullptr), 0);
  testkit::AnswerNextModal([&](Hwnd) {
    // This point lies far from the menu, which opens at (100, 100).
    testkit::MouseMove(Point{1500, 900});
    testkit::Click(Point{1500, 900});
  });
  EXPECT_EQ(TrackPopupMenu(modality, TPM_RETURNCMD, 100, 100, 0, owner, nullptr), 0);
  // A click on an item chooses it.
  testkit::AnswerNextModal([&](Hwnd popup) {
    Rect wr;
    GetWindowRect(popup, &wr);
    // Eight pixels below the popup's upper edge falls on the topmost item.
    testkit::MouseMove(Point{wr.left + 20, wr.top + 8});
    testkit::Click(Point{wr.left + 20, wr.top + 8});
  });
  EXPECT_EQ(TrackPopupMenu(modality, TPM_RETURNCMD, 100, 100, 0, owner, nullptr), res::ID_FOLDER);
  // This also destroys the submenu, so modality needs no call of its own.
  DestroyMenu(menu);
  DestroyWindow(owner);
}
