// The standard and common controls: messages and their results, notifications, user input,
// owner draw, subclassing and image lists.
#include "platform/ui/controls/controls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/clipboard.h"
#include "platform/ui/controls/wrappers.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"
#include "platform/ui/wnd.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// A parent that records the notifications it gets.
class UiControls : public ::testing::Test {
 protected:
  // The order matters: the control classes are registered before Ctl creates a control, and proc_
  // is filled before the parent exists, because the window gets its messages through it.
  void SetUp() override {
    uitest::Headless();
    InitCommonControls();
    proc_ = [this](Hwnd, UINT m, WPARAM w, LPARAM l, bool* handled) -> LRESULT {
      // The low word of wParam is the control's id and the high word its notification code.
      // handled is left alone, so the message also keeps its normal course.
      if (m == WM_COMMAND) commands.push_back({LOWORD(w), HIWORD(w)});
      if (m == WM_NOTIFY) {
        auto* n = reinterpret_cast<NMHDR*>(l);
        // The code is recorded before onNotify is asked, so notes fills up in tests that set no
        // callback too.
        notes.push_back(n->code);
        if (onNotify) {
          *handled = true;
          // The callback's result goes back to the control as the parent's answer. That is how
          // tests refuse a step or a selection, or ask for item drawing.
          return onNotify(n);
        }
      }
      if (m == WM_DRAWITEM) {
        // The structure belongs to the sender and ends with the message, so a copy is kept. Tests
        // may read its plain fields later, but its device context is good only while the message
        // is handled.
        drawn.push_back(*reinterpret_cast<DRAWITEMSTRUCT*>(l));
        *handled = true;
        return TRUE;
      }
      if (m == WM_MEASUREITEM) {
        // Tests count on 21: in an owner-drawn list box with this height the second item spans 21
        // to 42.
        reinterpret_cast<MEASUREITEMSTRUCT*>(l)->itemHeight = 21;
        measured++;
        *handled = true;
        return TRUE;
      }
      return 0;
    };
    parent = uitest::Make(WS_POPUP | WS_VISIBLE, 50, 50, 600, 400, nullptr, &proc_);
  }
  // Destroying the parent destroys its child controls too, so a test may leave its controls
  // behind. This runs before the fixture's members go away, while proc_ and the recording vectors
  // can still be used.
  void TearDown() override {
    DestroyWindow(parent);
    testkit::PumpPending();
  }
  // Creates a visible child of the recording parent. The rectangle is given by its edges and
  // turned into a size, so the default {10, 10, 210, 110} makes a 200 x 100 window. For a child
  // window the menu argument carries the id, which comes back in WM_COMMAND.
  Hwnd Ctl(const wchar_t* cls, DWORD style, int id = 100, const wchar_t* text = L"", Rect r = {10, 10, 210, 110}) {
    return CreateWindowEx(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.Width(), r.Height(), parent,
                          reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
  }
  // Gives the WM_COMMAND codes of one control in the order they came, so tests can compare whole
  // sequences. It filters a copy and leaves commands as it was.
  std::vector<UINT> CodesFor(UINT id) const {
    std::vector<UINT> v;
    for (auto& c : commands)
      if (c.first == id) v.push_back(c.second);
    return v;
  }
  // The parent window is given the address of this member, so it must outlive the window.
  uitest::Proc proc_;
  Hwnd parent = nullptr;
  // Pairs of control id and notification code, appended until a test clears them.
  std::vector<std::pair<UINT, UINT>> commands;
  // WM_NOTIFY codes from all children together, without the sender. Tests clear it just before the
  // action they look at.
  std::vector<UINT> notes;
  std::vector<DRAWITEMSTRUCT> drawn;
  int measured = 0;
  // Empty unless a test sets it. A callback that captures a test's locals by reference must not be
  // called once those locals are gone.
  std::function<LRESULT(NMHDR*)> onNotify;
};

// Passes just the pointer, so the text must live at least until the message returns. The string
// literals used in the tables live for the whole run.
LPARAM Str(const wchar_t* s) {
  return reinterpret_cast<LPARAM>(s);
}

// One message and the exact result expected. Steps of a case run on the same window, so a step may
// rely on the state left by those before it.
struct Step {
  UINT msg;
  WPARAM w;
  LPARAM l;
  LRESULT expect;
};
// A control class, the style bits to add to WS_CHILD | WS_VISIBLE, and the steps to run on it. The
// name appears in failure messages.
struct ControlCase {
  const char* name;
  const wchar_t* cls;
  DWORD style;
  std::vector<Step> steps;
};

}  // namespace

// Each control answers its messages with the results Windows documents.
TEST_F(UiControls, MessageResultsTable) {
  static TCITEM tab1, tab2;
  // Writable arrays rather than literals, because pszText is a pointer to non-const text.
  static wchar_t one[] = L"One", two[] = L"Two", colText[] = L"Name", itemText[] = L"Row";
  tab1.mask = tab2.mask = TCIF_TEXT;
  tab1.pszText = one;
  tab2.pszText = two;
  static LVCOLUMN col;
  col.mask = LVCF_TEXT | LVCF_WIDTH;
  col.cx = 80;
  col.pszText = colText;
  static LVITEM item, sel;
  item.mask = LVIF_TEXT;
  item.pszText = itemText;
  // stateMask says which state bits LVM_SETITEMSTATE may change and state gives their new values,
  // so both need the bit for the item to become selected.
  sel.state = sel.stateMask = LVIS_SELECTED;
  // Packs two 16-bit values as the controls return them, low word first: an edit selection from 1
  // to 3 is L2(1, 3), or 0x00030001.
  const auto L2 = [](int lo, int hi) { return static_cast<LRESULT>(MAKELPARAM(lo, hi)); };

  // Many setters answer the old value, so a result often shows the step before. In the progress
  // case PBM_SETPOS 300 answers 50 and stops at the maximum 200. PBM_STEPIT with step 30 then
  // answers 200 and wraps: 230 is past the end by 30, so the position is 30. PBM_DELTAPOS answers
  // 30 and leaves 35, and the new range 0 to 10 pulls that down to 10.
  const std::vector<ControlCase> cases = {
      {"check box", WC_BUTTON, BS_AUTOCHECKBOX,
       {{BM_GETCHECK, 0, 0, BST_UNCHECKED}, {BM_SETCHECK, BST_CHECKED, 0, 0}, {BM_GETCHECK, 0, 0, BST_CHECKED},
        {BM_SETCHECK, BST_INDETERMINATE, 0, 0}, {BM_GETCHECK, 0, 0, BST_CHECKED},  // two states only
        {WM_SETTEXT, 0, Str(L"Go"), TRUE}, {WM_GETTEXTLENGTH, 0, 0, 2}, {WM_GETDLGCODE, 0, 0, DLGC_BUTTON}}},
      {"three-state", WC_BUTTON, BS_AUTO3STATE,
       {{BM_SETCHECK, BST_INDETERMINATE, 0, 0}, {BM_GETCHECK, 0, 0, BST_INDETERMINATE},
        {BM_GETSTATE, 0, 0, BST_INDETERMINATE}, {BM_SETSTATE, TRUE, 0, 0},
        {BM_GETSTATE, 0, 0, BST_INDETERMINATE | BST_PUSHED}}},
      {"push button", WC_BUTTON, BS_PUSHBUTTON,
       {{BM_SETCHECK, BST_CHECKED, 0, 0}, {BM_GETCHECK, 0, 0, 0},
        {WM_GETDLGCODE, 0, 0, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON}, {BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE, 0},
        {WM_GETDLGCODE, 0, 0, DLGC_BUTTON | DLGC_DEFPUSHBUTTON}}},
      {"radio", WC_BUTTON, BS_RADIOBUTTON, {{WM_GETDLGCODE, 0, 0, DLGC_BUTTON | DLGC_RADIOBUTTON}}},
      {"group box", WC_BUTTON, BS_GROUPBOX, {{WM_GETDLGCODE, 0, 0, DLGC_STATIC}, {WM_NCHITTEST, 0, 0, HTTRANSPARENT}}},
      {"static", WC_STATIC, SS_LEFT,
       {{WM_SETTEXT, 0, Str(L"Label"), TRUE}, {WM_GETTEXTLENGTH, 0, 0, 5}, {WM_NCHITTEST, 0, 0, HTTRANSPARENT},
        {WM_GETDLGCODE, 0, 0, DLGC_STATIC}}},
      {"edit", WC_EDIT, ES_AUTOHSCROLL,
       {{WM_SETTEXT, 0, Str(L"hello"), TRUE}, {WM_GETTEXTLENGTH, 0, 0, 5}, {EM_SETSEL, 1, 3, 0},
        {EM_GETSEL, 0, 0, L2(1, 3)}, {EM_SETSEL, 0, -1, 0}, {EM_GETSEL, 0, 0, L2(0, 5)},
        {EM_GETLIMITTEXT, 0, 0, 0x7FFF}, {EM_SETLIMITTEXT, 0, 0, 0}, {EM_GETLIMITTEXT, 0, 0, 0x7FFFFFFE},
        {EM_CANUNDO, 0, 0, FALSE}, {EM_GETMODIFY, 0, 0, FALSE}, {EM_GETLINECOUNT, 0, 0, 1},
        {EM_LINELENGTH, 0, 0, 5}, {EM_GETPASSWORDCHAR, 0, 0, 0},
        {WM_GETDLGCODE, 0, 0, DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS}}},
      {"multi-line edit", WC_EDIT, ES_MULTILINE | ES_AUTOHSCROLL,
       {{WM_SETTEXT, 0, Str(L"ab\r\ncde"), TRUE}, {EM_GETLINECOUNT, 0, 0, 2}, {EM_LINEINDEX, 1, 0, 4},
        {EM_LINEINDEX, 2, 0, -1}, {EM_LINELENGTH, 4, 0, 3}, {EM_LINEFROMCHAR, 5, 0, 1},
        {EM_SETLIMITTEXT, 0, 0, 0}, {EM_GETLIMITTEXT, 0, 0, static_cast<LRESULT>(0xFFFFFFFFu)},
        {WM_GETDLGCODE, 0, 0, DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS | DLGC_WANTALLKEYS}}},
      {"password edit", WC_EDIT, ES_PASSWORD,
       {{WM_SETTEXT, 0, Str(L"secret"), TRUE}, {EM_GETPASSWORDCHAR, 0, 0, L'*'}, {WM_GETTEXTLENGTH, 0, 0, 6}}},
      {"list box", WC_LISTBOX, LBS_NOTIFY,
       {{LB_ADDSTRING, 0, Str(L"b"), 0}, {LB_ADDSTRING, 0, Str(L"a"), 1}, {LB_GETCOUNT, 0, 0, 2},
        {LB_GETCURSEL, 0, 0, LB_ERR}, {LB_SETCURSEL, 5, 0, LB_ERR}, {LB_SETCURSEL, 1, 0, 1},
        {LB_GETCURSEL, 0, 0, 1}, {LB_GETTEXTLEN, 0, 0, 1}, {LB_GETTEXTLEN, 9, 0, LB_ERR},
        {LB_FINDSTRING, static_cast<WPARAM>(-1), Str(L"A"), 1}, {LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), Str(L"zz"), LB_ERR},
        {LB_GETSELCOUNT, 0, 0, LB_ERR}, {LB_SETSEL, TRUE, 0, LB_ERR}, {LB_SETITEMDATA, 0, 77, LB_OKAY},
        {LB_GETITEMDATA, 0, 0, 77}, {LB_GETITEMDATA, 4, 0, LB_ERR}, {LB_DELETESTRING, 0, 0, 1},
        {LB_DELETESTRING, 3, 0, LB_ERR}, {LB_INSERTSTRING, 5, Str(L"x"), LB_ERR},
        {LB_SETCURSEL, static_cast<WPARAM>(-1), 0, LB_ERR}, {LB_GETCURSEL, 0, 0, LB_ERR}}},
      {"sorted list box", WC_LISTBOX, LBS_SORT,
       {{LB_ADDSTRING, 0, Str(L"b"), 0}, {LB_ADDSTRING, 0, Str(L"a"), 0}, {LB_ADDSTRING, 0, Str(L"c"), 2},
        {LB_INSERTSTRING, static_cast<WPARAM>(-1), Str(L"0"), 3}, {LB_SELECTSTRING, static_cast<WPARAM>(-1), Str(L"C"), 2}}},
      {"multiple-selection list box", WC_LISTBOX, LBS_MULTIPLESEL,
       {{LB_ADDSTRING, 0, Str(L"a"), 0}, {LB_ADDSTRING, 0, Str(L"b"), 1}, {LB_SETSEL, TRUE, 1, LB_OKAY},
        {LB_GETSELCOUNT, 0, 0, 1}, {LB_GETSEL, 1, 0, 1}, {LB_GETSEL, 0, 0, 0}, {LB_SETCURSEL, 0, 0, LB_ERR},
        {LB_SETSEL, TRUE, static_cast<LPARAM>(-1), LB_OKAY}, {LB_GETSELCOUNT, 0, 0, 2},
        {LB_SELECTSTRING, static_cast<WPARAM>(-1), Str(L"a"), LB_ERR}}},
      {"drop-down list", WC_COMBOBOX, CBS_DROPDOWNLIST,
       {{CB_ADDSTRING, 0, Str(L"x"), 0}, {CB_ADDSTRING, 0, Str(L"y"), 1}, {CB_GETCOUNT, 0, 0, 2},
        {CB_GETCURSEL, 0, 0, CB_ERR}, {CB_SETCURSEL, 1, 0, 1}, {CB_GETCURSEL, 0, 0, 1}, {WM_GETTEXTLENGTH, 0, 0, 1},
        {CB_GETLBTEXTLEN, 0, 0, 1}, {CB_GETLBTEXTLEN, 5, 0, CB_ERR}, {CB_SETCURSEL, 7, 0, CB_ERR},
        {CB_GETCURSEL, 0, 0, CB_ERR}, {WM_GETTEXTLENGTH, 0, 0, 0}, {CB_GETEDITSEL, 0, 0, CB_ERR},
        {CB_LIMITTEXT, 5, 0, CB_ERR}, {CB_GETDROPPEDSTATE, 0, 0, FALSE},
        {CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), Str(L"Y"), 1}, {WM_SETTEXT, 0, Str(L"nope"), CB_ERR},
        {WM_SETTEXT, 0, Str(L"x"), TRUE}, {CB_GETCURSEL, 0, 0, 0}}},
      {"drop-down", WC_COMBOBOX, CBS_DROPDOWN,
       {{CB_LIMITTEXT, 5, 0, TRUE}, {WM_SETTEXT, 0, Str(L"free"), TRUE}, {WM_GETTEXTLENGTH, 0, 0, 4},
        {CB_SETEDITSEL, 0, L2(1, 3), TRUE}, {CB_GETEDITSEL, 0, 0, L2(1, 3)}}},
      {"scroll bar", WC_SCROLLBAR, SBS_HORZ,
       {{SBM_SETRANGE, 0, 50, 0}, {SBM_SETPOS, 60, TRUE, 0}, {SBM_GETPOS, 0, 0, 50}, {SBM_SETPOS, 10, TRUE, 50},
        {SBM_GETPOS, 0, 0, 10}, {SBM_SETRANGE, 0, 5, 10}, {SBM_GETPOS, 0, 0, 5}}},
      {"trackbar", TRACKBAR_CLASS, TBS_AUTOTICKS,
       {{TBM_GETRANGEMIN, 0, 0, 0}, {TBM_GETRANGEMAX, 0, 0, 100}, {TBM_GETPAGESIZE, 0, 0, 20},
        {TBM_GETLINESIZE, 0, 0, 1}, {TBM_SETPOS, TRUE, 150, 0}, {TBM_GETPOS, 0, 0, 100},
        {TBM_SETRANGE, TRUE, L2(10, 20), 0}, {TBM_GETPOS, 0, 0, 20}, {TBM_SETPAGESIZE, 0, 5, 20},
        {TBM_SETTIC, 0, 30, FALSE}, {TBM_SETTIC, 0, 15, TRUE}, {TBM_GETTIC, 0, 0, 15}}},
      {"progress", PROGRESS_CLASS, 0,
       {{PBM_SETRANGE32, 0, 200, L2(0, 100)}, {PBM_SETPOS, 50, 0, 0}, {PBM_SETPOS, 300, 0, 50},
        {PBM_GETPOS, 0, 0, 200}, {PBM_SETSTEP, 30, 0, 10}, {PBM_STEPIT, 0, 0, 200}, {PBM_GETPOS, 0, 0, 30},
        {PBM_DELTAPOS, 5, 0, 30}, {PBM_GETRANGE, TRUE, 0, 0}, {PBM_GETRANGE, FALSE, 0, 200},
        {PBM_SETRANGE, 0, L2(0, 10), L2(0, 200)}, {PBM_GETPOS, 0, 0, 10}}},
      {"up-down", UPDOWN_CLASS, 0,
       {{UDM_GETRANGE, 0, 0, L2(0, 100)}, {UDM_SETRANGE32, 0, 10, 0}, {UDM_SETPOS32, 0, 20, 0},
        {UDM_GETPOS32, 0, 0, 10}, {UDM_GETPOS, 0, 0, L2(10, 0)}, {UDM_SETBASE, 7, 0, 0}, {UDM_SETBASE, 16, 0, 10},
        {UDM_GETBASE, 0, 0, 16}}},
      {"tab", WC_TABCONTROL, 0,
       {{TCM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&tab1), 0}, {TCM_INSERTITEM, 5, reinterpret_cast<LPARAM>(&tab2), 1},
        {TCM_GETITEMCOUNT, 0, 0, 2}, {TCM_GETCURSEL, 0, 0, 0}, {TCM_SETCURSEL, 1, 0, 0}, {TCM_SETCURSEL, 9, 0, -1},
        {TCM_GETCURSEL, 0, 0, 1}, {TCM_DELETEITEM, 7, 0, FALSE}, {TCM_DELETEITEM, 0, 0, TRUE},
        {TCM_GETITEMCOUNT, 0, 0, 1}}},
      {"list view", WC_LISTVIEW, LVS_REPORT,
       {{LVM_INSERTCOLUMN, 0, reinterpret_cast<LPARAM>(&col), 0}, {LVM_GETCOLUMNWIDTH, 0, 0, 80},
        {LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item), 0}, {LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item), 0},
        {LVM_GETITEMCOUNT, 0, 0, 2}, {LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED, -1},
        {LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&sel), TRUE},
        {LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED, 1}, {LVM_GETSELECTEDCOUNT, 0, 0, 1},
        {LVM_GETITEMSTATE, 1, LVIS_SELECTED, LVIS_SELECTED}, {LVM_DELETEITEM, 3, 0, FALSE},
        {LVM_DELETEITEM, 0, 0, TRUE}, {LVM_GETITEMCOUNT, 0, 0, 1}}},
  };
  // Every case gets a fresh window, so no state passes from one control to the next.
  for (const ControlCase& c : cases) {
    Hwnd h = Ctl(c.cls, c.style);
    // Stops the test here, since the steps mean nothing without a window.
    ASSERT_TRUE(h) << c.name;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // A mismatch does not stop the case, so one wrong step can make later ones fail too; look at
      // the lowest step number first. std::hex comes after the index, which therefore prints in
      // decimal.
      EXPECT_EQ(SendMessage(h, s.msg, s.w, s.l), s.expect) << c.name << " step " << i << " message 0x" << std::hex << s.msg;
    }
    DestroyWindow(h);
  }
}

// The classes keep their Windows names; hooks and GetClassName see them.
TEST_F(UiControls, ClassNames) {
  for (const wchar_t* cls : {WC_BUTTON, WC_EDIT, WC_STATIC, WC_LISTBOX, WC_COMBOBOX, WC_SCROLLBAR, WC_LISTVIEW,
                             WC_HEADER, WC_TREEVIEW, WC_TABCONTROL, TRACKBAR_CLASS, PROGRESS_CLASS, UPDOWN_CLASS}) {
    Hwnd h = Ctl(cls, 0);
    ASSERT_TRUE(h);
    // The name is wrapped in a std::wstring so that the characters are compared and not the
    // pointers.
    EXPECT_EQ(GetClassName(h), std::wstring(cls));
    DestroyWindow(h);
  }
  // CBS_DROPDOWN is used because this style has an edit child, which the last check needs.
  Hwnd combo = Ctl(WC_COMBOBOX, CBS_DROPDOWN);
  COMBOBOXINFO info;
  ASSERT_TRUE(SendMessage(combo, CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(&info)));
  // The dropped list has a class name of its own, different from that of a plain list box.
  EXPECT_EQ(GetClassName(info.hwndList), L"ComboLBox");
  EXPECT_EQ(GetClassName(info.hwndItem), L"Edit");
}

namespace {
// A button class of the program's own that keeps its check state itself.
class OwnCheck : public Button {
 public:
  // Declares GetThisMessageMap, which is defined below the class. The member after it starts at
  // BST_INDETERMINATE, a state a two-state check box does not report, so reading it proves that
  // this class answered.
  UI_DECLARE_MESSAGE_MAP()
  int mine = BST_INDETERMINATE;
  LRESULT OnGetCheck(WPARAM, LPARAM) { return mine; }
  // Keeps the value and does not pass the message on, so the button's own check state stays as it
  // was.
  LRESULT OnSetCheck(WPARAM w, LPARAM) {
    mine = static_cast<int>(w);
    return 0;
  }
};
const MessageMap& OwnCheck::GetThisMessageMap() {
  // Built on the first call and shared by all objects of the class. It names member functions, not
  // an object, so it holds nothing of a single button.
  static const auto map = MessageMap::Of<OwnCheck, Button>({
      OnMessage(BM_GETCHECK, &OwnCheck::OnGetCheck),
      OnMessage(BM_SETCHECK, &OwnCheck::OnSetCheck),
  });
  return map;
}
}  // namespace

TEST_F(UiControls, SubclassedButtonAnswersItsOwnCheckState) {
  // The window is made as an ordinary check box first and taken over afterwards, so the same
  // window can be asked with and without the subclass.
  Hwnd h = Ctl(WC_BUTTON, BS_AUTOCHECKBOX, 7, L"Own");
  OwnCheck own;
  ASSERT_TRUE(own.SubclassWindow(h));
  // BST_INDETERMINATE can come only from the handler: the table above shows that a BS_AUTOCHECKBOX
  // button reports BST_CHECKED even when set to BST_INDETERMINATE.
  EXPECT_EQ(SendMessage(h, BM_GETCHECK, 0, 0), BST_INDETERMINATE);
  SendMessage(h, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(own.mine, BST_CHECKED);
  // The wrapper's getter must give the subclass's state as well, not that of the button
  // underneath.
  EXPECT_EQ(own.GetCheck(), BST_CHECKED);
  // The class's own state was never touched: the subclass answered.
  own.UnsubclassWindow();
  // Still unchecked although BM_SETCHECK was sent with BST_CHECKED, because the handler kept that
  // value to itself.
  EXPECT_EQ(SendMessage(h, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // A click goes through the class procedure and reaches the parent.
  SendMessage(h, BM_CLICK, 0, 0);
  // The automatic check box toggles itself on the click, from unchecked to checked.
  EXPECT_EQ(SendMessage(h, BM_GETCHECK, 0, 0), BST_CHECKED);
  // One click gives exactly one notification, under the id 7 given at creation. The BM_SETCHECK
  // sent earlier added none.
  EXPECT_EQ(CodesFor(7), std::vector<UINT>{BN_CLICKED});
}

TEST_F(UiControls, AutomaticButtonsChangeStateAndNotify) {
  // WS_GROUP starts a group that runs through the following siblings up to the next WS_GROUP. So
  // A, B and C form one group and D starts another.
  Hwnd r1 = Ctl(WC_BUTTON, BS_AUTORADIOBUTTON | WS_GROUP, 1, L"A", {10, 10, 100, 30});
  Hwnd r2 = Ctl(WC_BUTTON, BS_AUTORADIOBUTTON, 2, L"B", {10, 40, 100, 60});
  Hwnd r3 = Ctl(WC_BUTTON, BS_AUTORADIOBUTTON, 3, L"C", {10, 70, 100, 90});
  Hwnd other = Ctl(WC_BUTTON, BS_AUTORADIOBUTTON | WS_GROUP, 4, L"D", {10, 100, 100, 120});
  // Checked beforehand, so that the clicks in the first group would show if they reached over the
  // group's border.
  SendMessage(other, BM_SETCHECK, BST_CHECKED, 0);
  SendMessage(r1, BM_CLICK, 0, 0);
  // A is checked at this point, so this click must both check C and clear A.
  SendMessage(r3, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessage(r1, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessage(r2, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessage(r3, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessage(other, BM_GETCHECK, 0, 0), BST_CHECKED);  // another group
  EXPECT_EQ(CodesFor(3), std::vector<UINT>{BN_CLICKED});

  // Three states cycle; a real mouse click goes through capture.
  Hwnd tri = Ctl(WC_BUTTON, BS_AUTO3STATE, 5, L"T", {200, 10, 300, 30});
  // Handles what is waiting from creating the window before mouse input is made for it.
  testkit::PumpPending();
  // The order of the cycle, starting from unchecked. The third click brings the button back to
  // where it began.
  for (UINT want : {BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}) {
    testkit::Click(testkit::ScreenPoint(tri, Point{5, 5}));
    // Mouse input arrives through the message queue, so the loop pumps until the state shows or
    // the time is up. The check that follows reports a timeout as a wrong state.
    testkit::PumpUntil([&] { return SendMessage(tri, BM_GETCHECK, 0, 0) == static_cast<LRESULT>(want); }, 2000);
    EXPECT_EQ(SendMessage(tri, BM_GETCHECK, 0, 0), static_cast<LRESULT>(want));
  }
  // A press released outside the button is no click.
  commands.clear();
  // The button is 100 x 20, so the point 300, 200 in its client coordinates is well outside it.
  testkit::Drag(testkit::ScreenPoint(tri, Point{5, 5}), testkit::ScreenPoint(tri, Point{300, 200}));
  testkit::PumpPending();
  // The button holds the capture while it is pressed. Waiting for it to be free means the release
  // has been dealt with, so a click would have been recorded by now.
  testkit::PumpUntil([&] { return GetCapture() == nullptr; }, 1000);
  EXPECT_TRUE(CodesFor(5).empty());
}

TEST_F(UiControls, OwnerDrawnButtonAndStaticAskTheParent) {
  Hwnd b = Ctl(WC_BUTTON, BS_OWNERDRAW, 11, L"", {10, 10, 90, 40});
  Hwnd s = Ctl(WC_STATIC, SS_OWNERDRAW, 12, L"", {10, 50, 90, 70});
  // UpdateWindow paints at once instead of waiting for the queue, so the button is recorded first
  // and the static second.
  UpdateWindow(b);
  UpdateWindow(s);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].CtlType, ODT_BUTTON);
  EXPECT_EQ(drawn[0].CtlID, 11u);
  EXPECT_EQ(drawn[0].hwndItem, b);
  // The item rectangle is in the control's own client coordinates: {10, 10, 90, 40} in the parent
  // becomes 80 x 30 at the origin.
  EXPECT_EQ(drawn[0].rcItem, (Rect{0, 0, 80, 30}));
  EXPECT_EQ(drawn[0].itemAction, ODA_DRAWENTIRE);
  EXPECT_EQ(drawn[1].CtlType, ODT_STATIC);
  // Pressed state shows as ODS_SELECTED.
  drawn.clear();
  // No UpdateWindow follows, so the state change itself has to cause the drawing.
  SendMessage(b, BM_SETSTATE, TRUE, 0);
  ASSERT_FALSE(drawn.empty());
  EXPECT_TRUE(drawn.back().itemState & ODS_SELECTED);
  // Unlike the push button in the table, an owner-drawn one claims neither DLGC_DEFPUSHBUTTON nor
  // DLGC_UNDEFPUSHBUTTON.
  EXPECT_EQ(SendMessage(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON);
  // A drop-down list draws its selection field by the parent too.
  Hwnd cb = Ctl(WC_COMBOBOX, CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED, 13, L"", {10, 80, 160, 200});
  // Without CBS_HASSTRINGS the value is stored as the item's data and is not read as a string
  // pointer, so a plain number will do. It comes back below as itemData.
  SendMessage(cb, CB_ADDSTRING, 0, 0x42);
  SendMessage(cb, CB_SETCURSEL, 0, 0);
  // Forgets the drawing caused by adding and selecting, so the last record comes from the repaint
  // below.
  drawn.clear();
  InvalidateRect(cb, nullptr, TRUE);
  UpdateWindow(cb);
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back().CtlType, ODT_COMBOBOX);
  EXPECT_EQ(drawn.back().CtlID, 13u);
  EXPECT_EQ(drawn.back().hwndItem, cb);
  EXPECT_EQ(drawn.back().itemID, 0u);
  EXPECT_EQ(drawn.back().itemData, 0x42u);
  EXPECT_EQ(drawn.back().itemAction, ODA_DRAWENTIRE);
  // This flag tells the parent that it is drawing the selection field and not a row of the dropped
  // list.
  EXPECT_TRUE(drawn.back().itemState & ODS_COMBOBOXEDIT);
}

TEST_F(UiControls, EditTypingUndoAndClipboard) {
  Hwnd e = Ctl(WC_EDIT, ES_AUTOHSCROLL, 20);
  // Taking the focus sends EN_SETFOCUS, which is why that code stands first in the list checked
  // below.
  SetFocus(e);
  // The characters are sent straight to the control, so neither the keyboard state nor the message
  // queue plays a part.
  for (wchar_t c : std::wstring(L"abc")) SendMessage(e, WM_CHAR, c, 0);
  EXPECT_EQ(GetWindowText(e), L"abc");
  EXPECT_TRUE(SendMessage(e, EM_GETMODIFY, 0, 0));
  EXPECT_TRUE(SendMessage(e, EM_CANUNDO, 0, 0));
  // EN_UPDATE then EN_CHANGE for each change, EN_SETFOCUS first.
  const auto codes = CodesFor(20);
  // One EN_SETFOCUS and two codes for each of the three characters make seven.
  ASSERT_GE(codes.size(), 7u);
  EXPECT_EQ(codes[0], EN_SETFOCUS);
  EXPECT_EQ(codes[1], EN_UPDATE);
  EXPECT_EQ(codes[2], EN_CHANGE);
  // Typing is one undo step; undoing twice restores it.
  SendMessage(e, EM_UNDO, 0, 0);
  EXPECT_EQ(GetWindowText(e), L"");
  SendMessage(e, EM_UNDO, 0, 0);
  EXPECT_EQ(GetWindowText(e), L"abc");
  // Cut, paste elsewhere.
  SendMessage(e, EM_SETSEL, 0, 2);
  SendMessage(e, WM_CUT, 0, 0);
  EXPECT_EQ(GetWindowText(e), L"c");
  SendMessage(e, EM_SETSEL, 1, 1);
  SendMessage(e, WM_PASTE, 0, 0);
  EXPECT_EQ(GetWindowText(e), L"cab");
  // Keys move the caret; shift extends the selection; Delete removes it.
  SendMessage(e, WM_KEYDOWN, VK_HOME, 0);
  SendMessage(e, WM_KEYDOWN, VK_RIGHT, 0);
  // Starts from values that the caret cannot have in a text of three characters, so an unwritten
  // result would show.
  DWORD a = 9, b = 9;
  SendMessage(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 1u);
  // With the caret at 1 in "cab", Delete takes the character after it, the "a".
  SendMessage(e, WM_KEYDOWN, VK_DELETE, 0);
  EXPECT_EQ(GetWindowText(e), L"cb");
  // Character 8 is backspace. It takes the "c" before the caret and leaves "b".
  SendMessage(e, WM_CHAR, 8, 0);
  EXPECT_EQ(GetWindowText(e), L"b");
  // WM_SETTEXT clears the modified flag and the undo.
  SetWindowText(e, L"new");
  EXPECT_FALSE(SendMessage(e, EM_GETMODIFY, 0, 0));
  EXPECT_FALSE(SendMessage(e, EM_CANUNDO, 0, 0));
  // Replacing the selection by the program, undoable when asked.
  SendMessage(e, EM_SETSEL, 0, -1);
  // wParam TRUE asks for the replacement to be undoable, which EM_CANUNDO then confirms even
  // though WM_SETTEXT had emptied the undo.
  SendMessage(e, EM_REPLACESEL, TRUE, Str(L"x"));
  EXPECT_EQ(GetWindowText(e), L"x");
  EXPECT_TRUE(SendMessage(e, EM_CANUNDO, 0, 0));
}

TEST_F(UiControls, EditStylesLimitTyping) {
  // An edit style, the characters sent one by one, and the text that must be left.
  struct Case {
    DWORD style;
    const wchar_t* typed;
    const wchar_t* result;
  };
  // Characters that do not fit are dropped one at a time and typing goes on: with ES_NUMBER,
  // "1a2-3" loses "a" and "-" and becomes "123". In the multi-line edit a single carriage return
  // is stored as the pair "\r\n".
  const Case cases[] = {
      {ES_NUMBER, L"1a2-3", L"123"},
      {ES_READONLY, L"abc", L""},
      {ES_UPPERCASE, L"abC", L"ABC"},
      {ES_LOWERCASE, L"AbC", L"abc"},
      {0, L"a\r\tb", L"ab"},  // single-line: no line breaks or tabs
      {ES_MULTILINE, L"a\rb", L"a\r\nb"},
  };
  // A new edit for each case, so the text starts empty and typed characters simply add up.
  for (const Case& c : cases) {
    Hwnd e = Ctl(WC_EDIT, c.style, 21);
    for (const wchar_t* p = c.typed; *p; ++p) SendMessage(e, WM_CHAR, *p, 0);
    EXPECT_EQ(GetWindowText(e), c.result) << std::hex << c.style;
    DestroyWindow(e);
  }
  // The limit stops typing with EN_MAXTEXT; the program's WM_SETTEXT is not limited.
  Hwnd e = Ctl(WC_EDIT, 0, 22);
  // With room for three characters, the "d" of "abcd" is the one refused.
  SendMessage(e, EM_SETLIMITTEXT, 3, 0);
  for (wchar_t c : std::wstring(L"abcd")) SendMessage(e, WM_CHAR, c, 0);
  EXPECT_EQ(GetWindowText(e), L"abc");
  const auto codes = CodesFor(22);
  EXPECT_NE(std::find(codes.begin(), codes.end(), EN_MAXTEXT), codes.end());
  SetWindowText(e, L"longer text");
  // "longer text" has 11 characters, well over the limit of 3 still in force for typing.
  EXPECT_EQ(GetWindowTextLength(e), 11);
  // A password is not copied to the clipboard.
  Hwnd p = Ctl(WC_EDIT, ES_PASSWORD, 23);
  SetWindowText(p, L"secret");
  // Empties the clipboard first, so text found there afterwards could come only from the WM_COPY
  // below.
  OpenClipboard(parent);
  EmptyClipboard();
  CloseClipboard();
  // Copying works on the selection, so all is selected; otherwise an empty clipboard would prove
  // nothing about passwords.
  SendMessage(p, EM_SETSEL, 0, -1);
  SendMessage(p, WM_COPY, 0, 0);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(GetWindowText(p), L"secret");
}

TEST_F(UiControls, ListBoxSelectionByMouseAndKeys) {
  Hwnd lb = Ctl(WC_LISTBOX, LBS_NOTIFY, 30, L"", {10, 10, 150, 200});
  // Without LBS_SORT the rows keep this order: alpha 0, beta 1, gamma 2, delta 3. The indices
  // below rely on it.
  for (const wchar_t* s : {L"alpha", L"beta", L"gamma", L"delta"}) SendMessage(lb, LB_ADDSTRING, 0, Str(s));
  testkit::PumpPending();
  Rect r;
  ASSERT_EQ(SendMessage(lb, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r)), 1);
  // Aims just inside the top left of row 2, using the rectangle the list box itself reported.
  testkit::Click(testkit::ScreenPoint(lb, Point{r.left + 5, r.top + 2}));
  // The click is handled while messages are pumped, so the wait ends when the notification has
  // been recorded.
  testkit::PumpUntil([&] {
    const auto c = CodesFor(30);
    return std::find(c.begin(), c.end(), LBN_SELCHANGE) != c.end();
  }, 2000);
  EXPECT_EQ(SendMessage(lb, LB_GETCURSEL, 0, 0), 2);
  auto codes = CodesFor(30);
  EXPECT_NE(std::find(codes.begin(), codes.end(), LBN_SELCHANGE), codes.end());
  commands.clear();
  // Moves from row 2, left by the click, to the last row, 3.
  SendMessage(lb, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(SendMessage(lb, LB_GETCURSEL, 0, 0), 3);
  // Typing a letter goes to the next row that starts with it. From row 3 the search wraps round to
  // "beta" at row 1.
  SendMessage(lb, WM_CHAR, L'b', 0);
  EXPECT_EQ(SendMessage(lb, LB_GETCURSEL, 0, 0), 1);
  // Each of the two keys gives one LBN_SELCHANGE, the same as a mouse selection does.
  EXPECT_EQ(CodesFor(30), (std::vector<UINT>{LBN_SELCHANGE, LBN_SELCHANGE}));
  // LB_SETCURSEL from the program does not notify.
  commands.clear();
  SendMessage(lb, LB_SETCURSEL, 0, 0);
  EXPECT_TRUE(CodesFor(30).empty());
}

TEST_F(UiControls, OwnerDrawnListBoxMeasuresAndDrawsItems) {
  // The parent is asked for the height while the window is being created, so its answer of 21 is
  // already in force on return.
  Hwnd lb = Ctl(WC_LISTBOX, LBS_OWNERDRAWFIXED, 31, L"", {10, 10, 150, 200});
  EXPECT_EQ(measured, 1);  // once for a fixed height
  EXPECT_EQ(SendMessage(lb, LB_GETITEMHEIGHT, 0, 0), 21);
  EXPECT_EQ(SendMessage(lb, LB_ADDSTRING, 0, 0x1234), 0);  // no strings: the value is the item data
  EXPECT_EQ(SendMessage(lb, LB_ADDSTRING, 0, 0x5678), 1);
  EXPECT_EQ(SendMessage(lb, LB_GETITEMDATA, 1, 0), 0x5678);
  // With no strings to compare, the search matches the item data instead, and 0x5678 is found at
  // row 1.
  EXPECT_EQ(SendMessage(lb, LB_FINDSTRING, static_cast<WPARAM>(-1), 0x5678), 1);
  SendMessage(lb, LB_SETCURSEL, 1, 0);
  // Selecting may have drawn rows already, so the records are cleared to count one full repaint.
  drawn.clear();
  InvalidateRect(lb, nullptr, TRUE);
  UpdateWindow(lb);
  // One record for each item, in row order, so drawn[1] is the selected row 1.
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].CtlType, ODT_LISTBOX);
  EXPECT_EQ(drawn[1].itemID, 1u);
  EXPECT_EQ(drawn[1].itemData, 0x5678u);
  EXPECT_TRUE(drawn[1].itemState & ODS_SELECTED);
  // The right edge is taken from the record itself, because only the vertical place is checked:
  // row 1 runs from 21 to 42.
  EXPECT_EQ(drawn[1].rcItem, (Rect{0, 21, drawn[1].rcItem.right, 42}));
}

TEST_F(UiControls, ComboBoxDropsItsListAndSelects) {
  Hwnd cb = Ctl(WC_COMBOBOX, CBS_DROPDOWNLIST, 40, L"", {10, 10, 160, 200});
  Rect wr;
  GetWindowRect(cb, &wr);
  EXPECT_LT(wr.Height(), 190);  // the window is the selection field; 190 is the dropped height
  for (const wchar_t* s : {L"CT", L"MR", L"US"}) SendMessage(cb, CB_ADDSTRING, 0, Str(s));
  SendMessage(cb, CB_SHOWDROPDOWN, TRUE, 0);
  // Fetches the handle of the dropped list, a separate window that the test has to address
  // directly.
  COMBOBOXINFO info;
  SendMessage(cb, CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_TRUE(IsWindowVisible(info.hwndList));
  EXPECT_TRUE(SendMessage(cb, CB_GETDROPPEDSTATE, 0, 0));
  testkit::PumpPending();
  Rect ir;
  // The rectangle is in the list's own client coordinates, so the point is converted from the list
  // and not from the combo box.
  SendMessage(info.hwndList, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&ir));
  const Point at = testkit::ScreenPoint(info.hwndList, Point{ir.left + 4, ir.top + 2});
  // Brings the pointer over the row before the button goes down, as a user would.
  testkit::MouseMove(at);
  testkit::Click(at);
  // The click is complete once the list has closed, so that is the state waited for before the
  // results are read.
  testkit::PumpUntil([&] { return !SendMessage(cb, CB_GETDROPPEDSTATE, 0, 0); }, 3000);
  EXPECT_FALSE(IsWindowVisible(info.hwndList));
  EXPECT_EQ(SendMessage(cb, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(GetWindowText(cb), L"MR");
  // The order is part of the contract: the choice is confirmed before the list closes, and
  // CBN_SELCHANGE comes after CBN_CLOSEUP.
  EXPECT_EQ(CodesFor(40), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));
  // Cancelling keeps the old selection.
  commands.clear();
  SendMessage(cb, CB_SHOWDROPDOWN, TRUE, 0);
  // Moves the selection in the dropped list alone. The combo box must not take it over unless the
  // choice is confirmed.
  SendMessage(info.hwndList, LB_SETCURSEL, 2, 0);
  SendMessage(info.hwndList, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(SendMessage(cb, CB_GETCURSEL, 0, 0), 1);
  // A cancelled choice sends CBN_SELENDCANCEL in place of CBN_SELENDOK and no CBN_SELCHANGE.
  EXPECT_EQ(CodesFor(40), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP}));
}

TEST_F(UiControls, UpDownStepsItsBuddyAndAsksTheParent) {
  Hwnd buddy = Ctl(WC_EDIT, 0, 50, L"", {10, 10, 110, 30});
  // UDS_SETBUDDYINT writes the position into the buddy as text, UDS_ARROWKEYS makes the buddy's
  // arrow keys step it, and UDS_ALIGNRIGHT places the control at the buddy's right edge.
  Hwnd ud = Ctl(UPDOWN_CLASS, UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 51, L"", {0, 0, 16, 20});
  SendMessage(ud, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy), 0);
  // The 32-bit form takes the lower limit in wParam and the upper one in lParam. The position is
  // set afterwards, so 999 falls inside the new range.
  SendMessage(ud, UDM_SETRANGE32, 0, 2000);
  SendMessage(ud, UDM_SETPOS32, 0, 999);
  EXPECT_EQ(GetWindowText(buddy), L"999");
  Rect br, ur;
  // Both rectangles are read after UDM_SETBUDDY, since that message moves the control into place.
  GetWindowRect(buddy, &br);
  GetWindowRect(ud, &ur);
  EXPECT_EQ(ur.left, br.right);  // placed at the buddy's right edge
  // The key goes to the edit, not to the up-down. Starting at 999, one step also shows the
  // thousands separator in the text.
  SendMessage(buddy, WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(GetWindowText(buddy), L"1,000");
  EXPECT_EQ(SendMessage(ud, UDM_GETPOS32, 0, 0), 1000);
  // The parent may refuse a step.
  onNotify = [](NMHDR* n) -> LRESULT { return n->code == UDN_DELTAPOS ? 1 : 0; };
  // The callback answers UDN_DELTAPOS with a nonzero value, so the position must stay at 1000.
  SendMessage(buddy, WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(SendMessage(ud, UDM_GETPOS32, 0, 0), 1000);
  // The buddy's text counts; text that is no number is an error.
  SetWindowText(buddy, L"12");
  // The position comes from the text the program wrote, not from the last step. A high word of 0
  // means there was no error.
  EXPECT_EQ(SendMessage(ud, UDM_GETPOS, 0, 0), MAKELPARAM(12, 0));
  SetWindowText(buddy, L"x");
  BOOL error = FALSE;
  // UDM_GETPOS32 needs the whole result for the position, so it reports the error through the
  // pointer in lParam.
  SendMessage(ud, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error));
  EXPECT_TRUE(error);
}

TEST_F(UiControls, TrackbarAndScrollBarNotifyTheParent) {
  // The fixture's parent does not record WM_HSCROLL, so this test makes a host window with a
  // procedure of its own.
  std::vector<std::pair<UINT, int>> scrolls;
  uitest::Proc p = [&](Hwnd, UINT m, WPARAM w, LPARAM, bool*) -> LRESULT {
    // The scroll code is in the low word of wParam.
    if (m == WM_HSCROLL) scrolls.push_back({m, LOWORD(w)});
    return 0;
  };
  Hwnd host = uitest::Make(WS_POPUP | WS_VISIBLE, 100, 500, 300, 100, nullptr, &p);
  Hwnd tb = CreateWindowEx(0, TRACKBAR_CLASS, L"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 30, host, nullptr, nullptr, nullptr);
  SendMessage(tb, WM_KEYDOWN, VK_RIGHT, 0);
  SendMessage(tb, WM_KEYDOWN, VK_NEXT, 0);
  SendMessage(tb, WM_KEYUP, VK_NEXT, 0);
  // With the default line size of 1 and page size of 20, the two keys move from 0 to 1 and then to
  // 21.
  EXPECT_EQ(SendMessage(tb, TBM_GETPOS, 0, 0), 21);
  // Each key down sends its own code, and the key up ends the movement with TB_ENDTRACK.
  EXPECT_EQ(scrolls, (std::vector<std::pair<UINT, int>>{
                         {WM_HSCROLL, TB_LINEDOWN}, {WM_HSCROLL, TB_PAGEDOWN}, {WM_HSCROLL, TB_ENDTRACK}}));
  scrolls.clear();
  Hwnd sb = CreateWindowEx(0, WC_SCROLLBAR, L"", WS_CHILD | WS_VISIBLE | SBS_HORZ, 0, 40, 200, 17, host, nullptr,
                           nullptr, nullptr);
  SendMessage(sb, WM_KEYDOWN, VK_RIGHT, 0);
  SendMessage(sb, WM_KEYUP, VK_RIGHT, 0);
  // A scroll bar only reports; the parent moves it.
  EXPECT_EQ(SendMessage(sb, SBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(scrolls, (std::vector<std::pair<UINT, int>>{{WM_HSCROLL, SB_LINEDOWN}, {WM_HSCROLL, SB_ENDSCROLL}}));
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  si.nMin = 0;
  si.nMax = 99;
  si.nPage = 10;
  // Deliberately too high: with a page of 10 the last position that shows a full page of 0 to 99
  // is 90, so 95 is brought down to it.
  si.nPos = 95;
  EXPECT_EQ(SendMessage(sb, SBM_SETSCROLLINFO, TRUE, reinterpret_cast<LPARAM>(&si)), 90);  // max - page + 1
  // The host uses the local procedure and the vector it captures, so it has to go before they do.
  DestroyWindow(host);
}

TEST_F(UiControls, TreeViewItemsExpandAndEditLabels) {
  Hwnd tv = Ctl(WC_TREEVIEW, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, 60, L"", {10, 10, 300, 300});
  TreeCtrl tree;
  ASSERT_TRUE(tree.Attach(tv));
  // Builds two roots, CT and MR, with Folder under CT and Phrase under Folder. The count of 4
  // below takes in nested items as well.
  const HTREEITEM ct = tree.InsertItem(L"CT");
  const HTREEITEM mr = tree.InsertItem(L"MR");
  const HTREEITEM folder = tree.InsertItem(L"Folder", ct);
  const HTREEITEM phrase = tree.InsertItem(L"Phrase", folder);
  EXPECT_EQ(tree.GetCount(), 4u);
  EXPECT_EQ(tree.GetRootItem(), ct);
  EXPECT_EQ(tree.GetNextSiblingItem(ct), mr);
  EXPECT_EQ(tree.GetChildItem(ct), folder);
  EXPECT_EQ(tree.GetParentItem(phrase), folder);
  EXPECT_EQ(tree.GetParentItem(ct), nullptr);
  // TVM_EXPAND notifies the first time only (TVIS_EXPANDEDONCE).
  notes.clear();
  EXPECT_TRUE(tree.Expand(ct, TVE_EXPAND));
  EXPECT_EQ(notes, (std::vector<UINT>{TVN_ITEMEXPANDING, TVN_ITEMEXPANDED}));
  // Collapsing does not clear the mark that the item has been expanded once, so the next expansion
  // is silent.
  tree.Expand(ct, TVE_COLLAPSE);
  notes.clear();
  tree.Expand(ct, TVE_EXPAND);
  EXPECT_TRUE(notes.empty());
  EXPECT_FALSE(tree.Expand(mr, TVE_EXPAND));  // no children
  // Selecting by the program notifies with TVC_UNKNOWN; the parent may refuse.
  std::vector<UINT> actions;
  onNotify = [&](NMHDR* n) -> LRESULT {
    if (n->code == TVN_SELCHANGING) {
      actions.push_back(reinterpret_cast<NMTREEVIEW*>(n)->action);
      // A nonzero answer refuses the change, so MR cannot be selected while other items can.
      return reinterpret_cast<NMTREEVIEW*>(n)->itemNew.hItem == mr;
    }
    if (n->code == TVN_ENDLABELEDIT) {
      auto* di = reinterpret_cast<NMTVDISPINFO*>(n);
      // pszText is null when the edit was cancelled. Answering TRUE for other text lets the tree
      // keep the new label.
      return di->item.pszText != nullptr;
    }
    return 0;
  };
  EXPECT_TRUE(tree.SelectItem(folder));
  EXPECT_FALSE(tree.SelectItem(mr));
  EXPECT_EQ(tree.GetSelectedItem(), folder);
  // The parent was asked both times, for the refused item too.
  EXPECT_EQ(actions, (std::vector<UINT>{TVC_UNKNOWN, TVC_UNKNOWN}));
  // Hit testing finds the item's label.
  Rect lr;
  // TRUE asks for the label alone and not the whole row, so a point just inside it must hit the
  // label.
  ASSERT_TRUE(tree.GetItemRect(folder, &lr, TRUE));
  UINT flags = 0;
  EXPECT_EQ(tree.HitTest(Point{lr.left + 2, lr.top + 2}, &flags), folder);
  EXPECT_TRUE(flags & TVHT_ONITEMLABEL);
  // Label editing: Enter accepts, Escape cancels.
  Window* edit = tree.EditLabel(phrase);
  ASSERT_TRUE(edit);
  EXPECT_EQ(SendMessage(tv, TVM_GETEDITCONTROL, 0, 0), reinterpret_cast<LRESULT>(edit->m_hWnd));
  SetWindowText(edit->m_hWnd, L"Renamed");
  // Enter ends the edit, the callback answers TRUE to TVN_ENDLABELEDIT, and the tree stores the
  // text.
  SendMessage(edit->m_hWnd, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(tree.GetItemText(phrase), L"Renamed");
  // The edit control is gone now, so the old pointer is not used again; the next EditLabel call
  // gives a new one.
  EXPECT_EQ(SendMessage(tv, TVM_GETEDITCONTROL, 0, 0), 0);
  edit = tree.EditLabel(phrase);
  ASSERT_TRUE(edit);
  SetWindowText(edit->m_hWnd, L"Dropped");
  SendMessage(edit->m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(tree.GetItemText(phrase), L"Renamed");
  // Deleting a parent deletes its children, each with TVN_DELETEITEM.
  notes.clear();
  tree.DeleteItem(folder);
  // One for Folder and one for Phrase below it.
  EXPECT_EQ(std::count(notes.begin(), notes.end(), TVN_DELETEITEM), 2);
  EXPECT_EQ(tree.GetCount(), 2u);
  // Folder was the selected item, so its removal leaves no selection.
  EXPECT_EQ(tree.GetSelectedItem(), nullptr);
  // Stale handles are refused.
  EXPECT_FALSE(tree.SetItemText(phrase, L"gone"));
  // Releases the window from the wrapper without destroying it. TearDown destroys it with the
  // parent.
  tree.Detach();
}

TEST_F(UiControls, ImageListMasksAndDrawsImages) {
  // Five 16 x 16 images in one strip, magenta transparent.
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP strip = CreateCompatibleBitmap(mem, 80, 16);
  HGDIOBJ old = SelectObject(mem, strip);
  HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
  Rect all{0, 0, 80, 16};
  FillRect(mem, &all, magenta);
  // Image i gets an 8 x 8 square, 4 pixels in from each edge, with red i * 50. So the images can
  // be told apart by colour and each has a transparent border.
  for (int i = 0; i < 5; ++i) {
    HBRUSH b = CreateSolidBrush(RGB(static_cast<BYTE>(i * 50), 0, 0));
    Rect r{i * 16 + 4, 4, i * 16 + 12, 12};
    FillRect(mem, &r, b);
    DeleteObject(b);
  }
  // A bitmap should not stay selected in a device context while others use it, so it is taken out
  // before the list reads it.
  SelectObject(mem, old);
  ImageList list;
  ASSERT_TRUE(list.Create(strip, 16, 4, RGB(255, 0, 255)));
  // The strip is 80 wide and an image 16, which makes five.
  EXPECT_EQ(list.GetImageCount(), 5);
  COLORREF c = 0;
  BOOL opaque = TRUE;
  // The corner of image 3 is in the magenta border, so it must be reported as transparent.
  ASSERT_TRUE(ImageList_GetPixel(list, 3, 0, 0, &c, &opaque));
  EXPECT_FALSE(opaque);
  ASSERT_TRUE(ImageList_GetPixel(list, 3, 5, 5, &c, &opaque));
  EXPECT_TRUE(opaque);
  // The point 5, 5 is inside the square from 4 to 12, and image 3 has red 3 * 50 = 150.
  EXPECT_EQ(c, RGB(150, 0, 0));
  // Drawing keeps what is under the transparent pixels.
  HBITMAP target = CreateCompatibleBitmap(mem, 16, 16);
  old = SelectObject(mem, target);
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  Rect t{0, 0, 16, 16};
  FillRect(mem, &t, green);
  // Image 1 over green: the corner keeps the green and the point 6, 6 gets the image's red of 50.
  EXPECT_TRUE(ImageList_Draw(list, 1, mem, 0, 0, ILD_TRANSPARENT));
  EXPECT_EQ(GetPixel(mem, 0, 0), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(mem, 6, 6), RGB(50, 0, 0));
  // Valid indices are 0 to 4 here, so 9 must fail and not draw.
  EXPECT_FALSE(ImageList_Draw(list, 9, mem, 0, 0, ILD_NORMAL));
  // The target is taken out of the device context before both are deleted, as GDI does not delete
  // a selected bitmap.
  SelectObject(mem, old);
  EXPECT_EQ(ImageList_GetImageCount(nullptr), 0);
  EXPECT_FALSE(ImageList_Remove(list, 7));
  EXPECT_TRUE(ImageList_Remove(list, 0));
  EXPECT_EQ(list.GetImageCount(), 4);
  DeleteObject(green);
  DeleteObject(magenta);
  DeleteObject(target);
  DeleteObject(strip);
  DeleteDC(mem);
}

TEST_F(UiControls, ListViewNotifiesItemChangesAndColumnClicks) {
  ListCtrl list;
  // Wraps the fixture's window just so it can be passed as a parent. It is detached again at the
  // end, because the fixture owns it.
  Window parentWnd;
  ASSERT_TRUE(parentWnd.Attach(parent));
  ASSERT_TRUE(list.Create(WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL, Rect{10, 10, 300, 200}, &parentWnd, 70));
  list.InsertColumn(0, L"Name", LVCFMT_LEFT, 100);
  list.InsertColumn(1, L"Size", LVCFMT_RIGHT, 60);
  list.InsertItem(0, L"a");
  list.InsertItem(1, L"b");
  list.SetItemText(1, 1, L"42");
  EXPECT_EQ(list.GetItemText(1, 1), L"42");
  std::vector<std::pair<int, UINT>> changed;
  onNotify = [&](NMHDR* n) -> LRESULT {
    if (n->code == LVN_ITEMCHANGED) {
      auto* lv = reinterpret_cast<NMLISTVIEW*>(n);
      changed.push_back({lv->iItem, lv->uNewState});
    }
    return 0;
  };
  testkit::PumpPending();
  Rect r;
  // For LVM_GETITEMRECT the left field is also an input that says which part of the item is
  // wanted. The call overwrites it with the result.
  r.left = LVIR_LABEL;
  ASSERT_TRUE(SendMessage(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r)));
  testkit::Click(testkit::ScreenPoint(list, Point{r.left + 3, r.top + 2}));
  testkit::PumpUntil([&] { return list.GetSelectedCount() == 1; }, 2000);
  EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 1);
  ASSERT_FALSE(changed.empty());
  // The first change reported is row 1 gaining exactly the selected state.
  EXPECT_EQ(changed.front(), (std::pair<int, UINT>{1, LVIS_SELECTED}));
  // Single selection: selecting another item clears the first.
  list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_EQ(list.GetSelectedCount(), 1u);
  EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 0);
  // A click on the header reports the column.
  notes.clear();
  Rect hr;
  Hwnd header = reinterpret_cast<Hwnd>(SendMessage(list, LVM_GETHEADER, 0, 0));
  SendMessage(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&hr));
  // Ten pixels in from the column's left edge keeps clear of the divider, where a press would
  // start resizing instead.
  testkit::Click(testkit::ScreenPoint(header, Point{hr.left + 10, hr.top + 3}));
  testkit::PumpUntil([&] { return std::count(notes.begin(), notes.end(), LVN_COLUMNCLICK) > 0; }, 2000);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), HDN_ITEMCLICK), 1);  // the header's own, passed on
  EXPECT_EQ(std::count(notes.begin(), notes.end(), LVN_COLUMNCLICK), 1);
  // Sorting by item data.
  list.SetItemData(0, 2);
  list.SetItemData(1, 1);
  // The comparison gets the items' data, not their rows. "a" has 2 and "b" has 1, so ascending
  // order puts "b" first.
  list.SortItems([](LPARAM a, LPARAM b, LPARAM) { return static_cast<int>(a - b); }, 0);
  EXPECT_EQ(list.GetItemText(0, 0), L"b");
  // The callback refers to a local vector, and destroying the list can still send notifications,
  // so it is removed first.
  onNotify = nullptr;
  list.DestroyWindow();
  parentWnd.Detach();
}

// The scroll-bar codes and the wheel move the first row shown of the list box, list view and
// tree view alike; down moves stop at the last full page.
TEST_F(UiControls, ListsScrollByScrollBarCodesAndWheel) {
  struct ListCase {
    const char* name;
    const wchar_t* cls;
    DWORD style;
    UINT pageMessage;  // rows shown; 0: the list box's client height over its item height
  };
  const ListCase cases[] = {{"list box", WC_LISTBOX, 0, 0},
                            {"list view", WC_LISTVIEW, LVS_LIST, LVM_GETCOUNTPERPAGE},
                            {"tree view", WC_TREEVIEW, 0, TVM_GETVISIBLECOUNT}};
  constexpr int kRows = 40;
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    Hwnd h = Ctl(c.cls, c.style, 80, L"", {10, 10, 210, 130});
    ASSERT_TRUE(h);
    // The tree view names rows by handle, so the handles are kept in row order to turn one back
    // into an index.
    std::vector<HTREEITEM> nodes;
    for (int i = 0; i < kRows; ++i) {
      const std::wstring text = L"row " + std::to_wstring(i);
      if (c.cls == WC_LISTBOX) {
        SendMessage(h, LB_ADDSTRING, 0, Str(text.c_str()));
      } else if (c.cls == WC_LISTVIEW) {
        LVITEM it;
        it.mask = LVIF_TEXT;
        it.iItem = i;
        // The structure also serves for reading text back, so its pointer is not const and the
        // cast is needed.
        it.pszText = const_cast<wchar_t*>(text.c_str());
        SendMessage(h, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
      } else {
        TVINSERTSTRUCT ins;
        ins.hParent = TVI_ROOT;
        ins.hInsertAfter = TVI_LAST;
        ins.item.mask = TVIF_TEXT;
        ins.item.pszText = const_cast<wchar_t*>(text.c_str());
        nodes.push_back(reinterpret_cast<HTREEITEM>(SendMessage(h, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins))));
      }
    }
    // Gives the index of the first row shown for all three controls. If the tree's handle is not
    // in nodes, the result is 40, which no check below accepts.
    const auto top = [&]() -> int {
      if (c.cls == WC_LISTBOX) return static_cast<int>(SendMessage(h, LB_GETTOPINDEX, 0, 0));
      if (c.cls == WC_LISTVIEW) return static_cast<int>(SendMessage(h, LVM_GETTOPINDEX, 0, 0));
      const auto first = reinterpret_cast<HTREEITEM>(SendMessage(h, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0));
      return static_cast<int>(std::find(nodes.begin(), nodes.end(), first) - nodes.begin());
    };
    Rect client;
    GetClientRect(h, &client);
    // Whole-number division leaves out a row that is only partly visible.
    const int page = c.pageMessage ? static_cast<int>(SendMessage(h, c.pageMessage, 0, 0))
                                   : client.Height() / static_cast<int>(SendMessage(h, LB_GETITEMHEIGHT, 0, 0));
    ASSERT_GT(page, 1);
    // A page under 20 rows keeps the steps below away from the end: from row 1 a page down reaches
    // 1 + page, which must not pass the last top row, 40 - page. With a page of 19 both sides come
    // to 20 and 21.
    ASSERT_LT(page, kRows / 2);
    // Sends one scroll code and gives the new top row. The position goes in the high word and
    // matters only for the thumb codes.
    const auto scroll = [&](int code, int pos = 0) {
      SendMessage(h, WM_VSCROLL, MAKEWPARAM(code, pos), 0);
      return top();
    };
    EXPECT_EQ(top(), 0);
    EXPECT_EQ(scroll(SB_LINEUP), 0);
    EXPECT_EQ(scroll(SB_LINEDOWN), 1);
    EXPECT_EQ(scroll(SB_PAGEDOWN), 1 + page);
    // One line back from 1 + page gives exactly page, so the page up that follows lands on 0
    // without being cut short.
    EXPECT_EQ(scroll(SB_LINEUP), page);
    EXPECT_EQ(scroll(SB_PAGEUP), 0);
    // The last top row still shows a full page: with 7 rows visible it would be 33. The two down
    // moves that follow must leave it there.
    EXPECT_EQ(scroll(SB_BOTTOM), kRows - page);
    EXPECT_EQ(scroll(SB_LINEDOWN), kRows - page);
    EXPECT_EQ(scroll(SB_PAGEDOWN), kRows - page);
    EXPECT_EQ(scroll(SB_TOP), 0);
    EXPECT_EQ(scroll(SB_THUMBPOSITION, 5), 5);
    EXPECT_EQ(scroll(SB_THUMBTRACK, 7), 7);
    // Ending the scroll reports the end and moves nothing.
    EXPECT_EQ(scroll(SB_ENDSCROLL), 7);
    SendMessage(h, WM_MOUSEWHEEL, MAKEWPARAM(0, -120), 0);  // one notch down: three rows
    // Three rows on from row 7, where the thumb left the view.
    EXPECT_EQ(top(), 10);
    SendMessage(h, WM_MOUSEWHEEL, MAKEWPARAM(0, 240), 0);
    // A delta of 240 is two notches up, so six rows back from row 10.
    EXPECT_EQ(top(), 4);
    DestroyWindow(h);
  }
}

// The list and tree views keep their colours; the list view answers the system colour for
// CLR_DEFAULT, the tree view -1 for the system colour.
TEST_F(UiControls, ListAndTreeViewColours) {
  const COLORREF red = RGB(200, 0, 0), blue = RGB(0, 0, 200);
  // The setters differ: the list view's answer TRUE, while the tree view's answer the colour held
  // before. So setting the tree's background to red gives -1, and setting it back to -1 gives red.
  const std::vector<ControlCase> cases = {
      {"list view", WC_LISTVIEW, LVS_REPORT,
       {{LVM_GETBKCOLOR, 0, 0, static_cast<LRESULT>(GetSysColor(COLOR_WINDOW))},
        {LVM_GETTEXTCOLOR, 0, 0, static_cast<LRESULT>(GetSysColor(COLOR_WINDOWTEXT))},
        {LVM_GETTEXTBKCOLOR, 0, 0, static_cast<LRESULT>(GetSysColor(COLOR_WINDOW))},
        {LVM_SETBKCOLOR, 0, static_cast<LPARAM>(red), TRUE},
        {LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(blue), TRUE},
        {LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(red), TRUE},
        {LVM_GETBKCOLOR, 0, 0, static_cast<LRESULT>(red)},
        {LVM_GETTEXTCOLOR, 0, 0, static_cast<LRESULT>(blue)},
        {LVM_GETTEXTBKCOLOR, 0, 0, static_cast<LRESULT>(red)},
        {LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(CLR_DEFAULT), TRUE},
        {LVM_GETTEXTCOLOR, 0, 0, static_cast<LRESULT>(GetSysColor(COLOR_WINDOWTEXT))}}},
      {"tree view", WC_TREEVIEW, 0,
       {{TVM_GETBKCOLOR, 0, 0, -1},
        {TVM_GETTEXTCOLOR, 0, 0, -1},
        {TVM_SETBKCOLOR, 0, static_cast<LPARAM>(red), -1},
        {TVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(blue), -1},
        {TVM_GETBKCOLOR, 0, 0, static_cast<LRESULT>(red)},
        {TVM_GETTEXTCOLOR, 0, 0, static_cast<LRESULT>(blue)},
        {TVM_SETBKCOLOR, 0, -1, static_cast<LRESULT>(red)},
        {TVM_GETBKCOLOR, 0, 0, -1},
        {TVM_SETTEXTCOLOR, 0, -1, static_cast<LRESULT>(blue)},
        {TVM_GETTEXTCOLOR, 0, 0, -1}}},
  };
  // The steps run in order on one window, since the later ones read back what the earlier ones
  // set.
  for (const ControlCase& c : cases) {
    Hwnd h = Ctl(c.cls, c.style);
    ASSERT_TRUE(h) << c.name;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(SendMessage(h, s.msg, s.w, s.l), s.expect) << c.name << " step " << i;
    }
    DestroyWindow(h);
  }
}

// Focus changes reach the parent as NM_SETFOCUS / NM_KILLFOCUS from both views.
TEST_F(UiControls, ViewsNotifyFocusChanges) {
  for (const wchar_t* cls : {WC_LISTVIEW, WC_TREEVIEW}) {
    Hwnd h = Ctl(cls, 0);
    // A second control that can take the focus, so that the view loses it again.
    Hwnd other = Ctl(WC_BUTTON, BS_PUSHBUTTON, 101, L"", {220, 10, 300, 40});
    // Drops whatever was sent while the controls were created, leaving just the two focus changes
    // to compare.
    notes.clear();
    SetFocus(h);
    SetFocus(other);
    EXPECT_EQ(notes, (std::vector<UINT>{NM_SETFOCUS, NM_KILLFOCUS}));
    DestroyWindow(other);
    DestroyWindow(h);
  }
}

// LVM_DELETEALLITEMS and the view's destruction send LVN_DELETEALLITEMS, then LVN_DELETEITEM
// for each item unless the parent answers TRUE.
TEST_F(UiControls, ListViewTellsOfDeletingAllItems) {
  // Both answers of the parent are tried with both ways of deleting, four runs in all, each with a
  // new list view.
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "parent answers TRUE" : "parent answers FALSE");
    for (const bool byDestroy : {false, true}) {
      Hwnd h = Ctl(WC_LISTVIEW, LVS_REPORT);
      for (int i = 0; i < 3; ++i) {
        LVITEM it;
        it.mask = LVIF_PARAM;
        it.iItem = i;
        // The values 10, 11 and 12 identify the items in the notifications, whose order is checked
        // as well.
        it.lParam = 10 + i;
        SendMessage(h, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
      }
      std::vector<std::pair<UINT, LPARAM>> seen;
      onNotify = [&](NMHDR* n) -> LRESULT {
        // Other notifications are answered with 0 and left out, so the sequence holds just the two
        // codes under test.
        if (n->code != LVN_DELETEALLITEMS && n->code != LVN_DELETEITEM) return 0;
        seen.push_back({n->code, reinterpret_cast<NMLISTVIEW*>(n)->lParam});
        // TRUE is given only for LVN_DELETEALLITEMS in a quiet run and means that no notification
        // per item is wanted.
        return n->code == LVN_DELETEALLITEMS && quiet ? TRUE : FALSE;
      };
      if (byDestroy) {
        DestroyWindow(h);
      } else {
        EXPECT_EQ(SendMessage(h, LVM_DELETEALLITEMS, 0, 0), TRUE);
        EXPECT_EQ(SendMessage(h, LVM_GETITEMCOUNT, 0, 0), 0);
      }
      // The notification for the whole list comes first and names no item, so its lParam is 0.
      std::vector<std::pair<UINT, LPARAM>> want{{LVN_DELETEALLITEMS, 0}};
      if (!quiet)
        for (LPARAM p : {10, 11, 12}) want.push_back({LVN_DELETEITEM, p});
      EXPECT_EQ(seen, want) << (byDestroy ? "destroyed" : "LVM_DELETEALLITEMS");
      // The callback refers to the vector of this run. It must be gone before the vector is, and
      // before the destruction below sends its own notifications.
      onNotify = nullptr;
      if (!byDestroy) DestroyWindow(h);
    }
  }
}

// Custom draw: the item stage names the item and the colours the parent sets are drawn.
TEST_F(UiControls, ViewsCustomDrawColourTheItem) {
  // Red and blue are equal, so the value reads 0x309030 in either byte order and can be compared
  // with a window pixel directly.
  const COLORREF green = RGB(0x30, 0x90, 0x30);
  // Paints the view with the parent asking for the item stage and setting the text background
  // there; the stages, the item named and the text colour handed in are checked.
  const auto paint = [&]<class CustomDraw>(Hwnd h, DWORD_PTR item, LPARAM param, CustomDraw*) {
    // The last parameter is never read. It just gives the compiler the structure type, so callers
    // pass a null pointer of that type.
    std::vector<DWORD> stages;
    COLORREF textIn = 0;
    onNotify = [&](NMHDR* n) -> LRESULT {
      if (n->code != NM_CUSTOMDRAW) return 0;
      auto* cd = reinterpret_cast<CustomDraw*>(n);
      stages.push_back(cd->nmcd.dwDrawStage);
      // Without this answer the control would not send the item stage, and the colour below would
      // never be set.
      if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
      if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        // The item is named differently by the two views: the list view gives the row index, the
        // tree view the item's handle.
        EXPECT_EQ(cd->nmcd.dwItemSpec, item);
        EXPECT_EQ(cd->nmcd.lItemlParam, param);
        textIn = cd->clrText;
        // Written into the sender's structure, which the control reads again after the callback
        // returns.
        cd->clrTextBk = green;
      }
      return CDRF_DODEFAULT;
    };
    InvalidateRect(h, nullptr, TRUE);
    UpdateWindow(h);
    // The callback holds references to this lambda's locals, so it is removed before they end.
    onNotify = nullptr;
    // Exactly one call for the view and one for its single item: the stages after painting were
    // not asked for.
    EXPECT_EQ(stages, (std::vector<DWORD>{CDDS_PREPAINT, CDDS_ITEMPREPAINT}));
    EXPECT_EQ(textIn, GetSysColor(COLOR_WINDOWTEXT));
  };

  Hwnd lv = Ctl(WC_LISTVIEW, LVS_REPORT, 90, L"", {10, 10, 210, 130});
  LVCOLUMN col;
  col.mask = LVCF_WIDTH;
  col.cx = 150;
  SendMessage(lv, LVM_INSERTCOLUMN, 0, reinterpret_cast<LPARAM>(&col));
  LVITEM it;
  it.mask = LVIF_TEXT | LVIF_PARAM;
  it.pszText = const_cast<wchar_t*>(L"x");
  it.lParam = 77;
  SendMessage(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
  paint(lv, 0, 77, static_cast<NMLVCUSTOMDRAW*>(nullptr));
  Rect r;
  r.left = LVIR_BOUNDS;
  ASSERT_TRUE(SendMessage(lv, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r)));
  // The column is 150 wide and the text is a single "x", so 120 pixels in is background within the
  // row.
  EXPECT_EQ(testkit::WindowPixel(lv, Point{r.left + 120, r.top + r.Height() / 2}), 0x309030u);
  DestroyWindow(lv);

  Hwnd tv = Ctl(WC_TREEVIEW, 0, 91, L"", {10, 10, 210, 130});
  TVINSERTSTRUCT ins;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM;
  ins.item.pszText = const_cast<wchar_t*>(L"node");
  ins.item.lParam = 78;
  const auto node = reinterpret_cast<HTREEITEM>(SendMessage(tv, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins)));
  ASSERT_TRUE(node);
  paint(tv, reinterpret_cast<DWORD_PTR>(node), 78, static_cast<NMTVCUSTOMDRAW*>(nullptr));
  *reinterpret_cast<HTREEITEM*>(&r) = node;  // the item's label
  // The handle written into the rectangle's first bytes is the input of this message, and the
  // label's rectangle replaces it.
  ASSERT_TRUE(SendMessage(tv, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
  // One pixel inside the label's left edge, where the background set by the parent should show.
  EXPECT_EQ(testkit::WindowPixel(tv, Point{r.left + 1, r.top + r.Height() / 2}), 0x309030u);
  DestroyWindow(tv);
}

// An owner-drawn list box with LBS_NOREDRAW draws nothing on WM_PAINT but does for
// WM_PRINTCLIENT; WM_SETREDRAW turns drawing back on.
TEST_F(UiControls, ListBoxWithoutRedrawPrintsOnly) {
  Hwnd lb = Ctl(WC_LISTBOX, LBS_OWNERDRAWFIXED | LBS_NOREDRAW, 32, L"", {10, 10, 150, 200});
  SendMessage(lb, LB_ADDSTRING, 0, 1);
  // Clears what was recorded before, so the empty check speaks for the paint alone.
  drawn.clear();
  InvalidateRect(lb, nullptr, TRUE);
  UpdateWindow(lb);
  EXPECT_TRUE(drawn.empty());
  HDC dc = GetDC(lb);
  // The caller supplies the device context here, so the list box draws its item even while
  // redrawing is off.
  SendMessage(lb, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  ReleaseDC(lb, dc);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].itemAction, ODA_DRAWENTIRE);
  EXPECT_EQ(drawn[0].itemData, 1u);
  drawn.clear();
  // Lifts the effect of LBS_NOREDRAW, after which the same invalidate and update as above draw the
  // one item.
  SendMessage(lb, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(lb, nullptr, TRUE);
  UpdateWindow(lb);
  EXPECT_EQ(drawn.size(), 1u);
}

// The wrappers' text and tool calls: list and combo item texts, tooltip tools named by window
// or by id.
TEST_F(UiControls, WrappersReadItemsAndUpdateTools) {
  Window parentWnd;
  ASSERT_TRUE(parentWnd.Attach(parent));
  ListBox list;
  ASSERT_TRUE(list.Attach(Ctl(WC_LISTBOX, 0, 33)));
  list.AddString(L"first");
  EXPECT_EQ(list.GetText(0), L"first");
  // An index past the end gives an empty string and no error.
  EXPECT_EQ(list.GetText(3), L"");
  ComboBox combo;
  ASSERT_TRUE(combo.Attach(Ctl(WC_COMBOBOX, CBS_DROPDOWNLIST, 34, L"", {10, 120, 160, 300})));
  combo.AddString(L"second");
  EXPECT_EQ(combo.GetLBText(0), L"second");
  EXPECT_EQ(combo.GetLBText(2), L"");

  ToolTipCtrl tip;
  ASSERT_TRUE(tip.Create(&parentWnd, 0));
  Window button;
  ASSERT_TRUE(button.Attach(Ctl(WC_BUTTON, BS_PUSHBUTTON, 35, L"", {220, 10, 300, 40})));
  // The tool is named by the button's window. The lookup below shows how that is stored: the
  // parent as owner and the button's handle as id.
  ASSERT_TRUE(tip.AddTool(&button, L"by window"));
  // A rectangle within the parent, told apart by the id 7 because it has no window of its own.
  ASSERT_TRUE(tip.AddTool(&parentWnd, L"by id", Rect{0, 0, 20, 20}, 7));
  EXPECT_EQ(tip.GetToolCount(), 2);
  // Reads a tool's text back by message and not through the wrapper. The buffer starts zeroed, so
  // a tool that is not found gives an empty string, and 80 is the buffer's size in characters.
  const auto text = [&](Hwnd owner, UINT_PTR id) {
    wchar_t buf[80] = {};
    TOOLINFO ti;
    ti.hwnd = owner;
    ti.uId = id;
    ti.lpszText = buf;
    SendMessage(tip, TTM_GETTEXT, 80, reinterpret_cast<LPARAM>(&ti));
    return std::wstring(buf);
  };
  tip.UpdateTipText(L"window, new", &button);
  tip.UpdateTipText(L"id, new", &parentWnd, 7);
  EXPECT_EQ(text(parent, reinterpret_cast<UINT_PTR>(button.m_hWnd)), L"window, new");
  EXPECT_EQ(text(parent, 7), L"id, new");
  // Removing one tool must leave the other, so the count goes from 2 to 1 and then to 0.
  tip.DelTool(&button);
  EXPECT_EQ(tip.GetToolCount(), 1);
  tip.DelTool(&parentWnd, 7);
  EXPECT_EQ(tip.GetToolCount(), 0);
  tip.DestroyWindow();
  button.DestroyWindow();
  combo.DestroyWindow();
  list.DestroyWindow();
  // The fixture still owns this window and destroys it in TearDown, so the wrapper lets go of it
  // here.
  parentWnd.Detach();
}

// A static's bitmap sits at its top left corner (centred with SS_CENTERIMAGE), a button's is
// centred.
TEST_F(UiControls, StaticAndButtonBitmaps) {
  // All 64 pixels have one colour, so a single pixel is enough to tell the bitmap from the
  // control's background.
  const std::vector<std::uint32_t> bits(8 * 8, 0x00C03020u);
  HBITMAP bmp = CreateBitmap(8, 8, 1, 32, bits.data());
  ASSERT_TRUE(bmp);
  // For each control, inside is a point the bitmap must cover and outside one it must leave free.
  struct BitmapCase {
    const char* name;
    const wchar_t* cls;
    DWORD style;
    UINT message;
    Point inside, outside;
  };
  // The controls are 40 x 40 and the bitmap 8 x 8. Centred it covers 16 to 24, so 20, 20 is inside
  // it, while 2, 2 and 8, 8 are not. At the top left it covers 0 to 8, and the two points change
  // places.
  const BitmapCase cases[] = {
      {"static", WC_STATIC, SS_BITMAP, STM_SETIMAGE, {2, 2}, {20, 20}},
      {"centred static", WC_STATIC, SS_BITMAP | SS_CENTERIMAGE, STM_SETIMAGE, {20, 20}, {2, 2}},
      {"button", WC_BUTTON, BS_PUSHBUTTON | BS_BITMAP, BM_SETIMAGE, {20, 20}, {8, 8}},
  };
  for (const BitmapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Hwnd h = Ctl(c.cls, c.style, 36, L"", {10, 150, 50, 190});
    // The message answers the image held before, and a new control has none.
    EXPECT_EQ(SendMessage(h, c.message, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bmp)), 0);
    UpdateWindow(h);
    EXPECT_EQ(testkit::WindowPixel(h, c.inside), 0xC03020u);
    EXPECT_NE(testkit::WindowPixel(h, c.outside), 0xC03020u);
    DestroyWindow(h);
  }
  // The three controls shared this bitmap and did not take it over, so the test deletes it once
  // they are gone.
  DeleteObject(bmp);
}
