// The control hooks over the headless window layer: the class table on a dialog holding every
// control kind in dialog mode and on the same controls made in creation mode, the group-box,
// edit, progress and trackbar rules, hot tracking, and two threads hooking dialogs at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sync/thread.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"
#include "viewer/ui/app_shell.h"
#include "viewer/ui/control_hooks.h"
#include "viewer/ui/cool_scroll.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/tests/ctl_fixture.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Hwnd;
using ui::Point;
using ui::Rect;

namespace {

// Resource ids of the two dialog templates: one with all the control kinds in the table below, and
// a small one for tests that need just a group box and an edit.
constexpr int kAllControls = 700;
constexpr int kSmall = 701;

// Returning TRUE for WM_INITDIALOG lets the dialog manager set the focus itself; FALSE leaves all
// other messages to default handling.
w::INT_PTR QuietDialogProc(Hwnd, w::UINT m, w::WPARAM, w::LPARAM) {
  return m == w::WM_INITDIALOG ? w::TRUE : w::FALSE;
}

// Makes a modeless dialog, so the test keeps control and has to destroy the window. The id is
// passed as a pointer value, the usual form for a numeric resource name.
Hwnd MakeDialog(int id, Hwnd parent = nullptr) {
  return ui::CreateDialogParam(ui::GetModuleHandle(nullptr),
                               reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(id)),
                               parent, &QuietDialogProc, 0);
}

// Window pixels come as 0xRRGGBB with red in the high byte, the reverse of a COLORREF, so the
// platform's own channel helpers would not fit.
std::uint32_t Red(std::uint32_t rgb) {
  return (rgb >> 16) & 0xFF;
}
std::uint32_t Blue(std::uint32_t rgb) {
  return rgb & 0xFF;
}
// A pixel of the scheme double's light table for an id n in [lo, hi] (red carries n's low byte).
bool FromIds(std::uint32_t rgb, unsigned lo, unsigned hi) {
  // Blue marks the light table, red is the id's low byte and green is 16 times its third hex
  // digit. Id 0x80000135 thus gives red 0x35, green 16 and blue 100. Only lo's third digit is
  // compared, so lo and hi must agree in it.
  return Blue(rgb) == 100 && Red(rgb) >= (lo & 0xFF) && Red(rgb) <= (hi & 0xFF) &&
         ((rgb >> 8) & 0xFF) == ((lo >> 8) & 0xF) * 16;
}

class ControlHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    ui::InitCommonControls();
  }
  // The hook is removed here too, so a test that stops at a failed assertion does not leave it on
  // the thread for the next one. Pending messages are then drained.
  void TearDown() override {
    CControlHooks::Instance().RemoveHook(static_cast<DWORD>(-1));
    ui::testkit::PumpPending();
  }
  // Name of the handler attached to a dialog item, or an empty string if the control is not
  // hooked.
  static std::string Of(Hwnd dlg, int id) {
    return CControlHooks::Instance().HandlerName(ui::GetDlgItem(dlg, id));
  }

  // Declared before the detours, so the scheme colours are in place first and go last.
  uitest::SchemeDouble scheme;
  CZorDetours detours;
};

// Expected handler for each item of the large dialog template. An empty name means the control
// must stay unhooked, and the last column is printed when a row fails.
const struct {
  int id;
  const char* handler;
  const char* why;
} kTable[] = {
    {1001, "CCMZorGroupBox", "group box"},
    {1002, "CCMZorButton", "push button"},
    {1003, "CCMZorButton", "default push button"},
    {1004, "CCMCheckBox", "automatic check box"},
    {1005, "CCMCheckBox", "three-state box"},
    {1006, "CCMRadioButton", "automatic radio button"},
    {1007, "CCMRadioButton", "automatic radio button"},
    {1008, "", "owner-drawn button left alone"},
    {1009, "CCMCheckBox", "BS_PUSHBOX counts as a check box"},
    {1010, "CCMRadioButton", "BS_SPLITBUTTON counts as a radio button"},
    {1011, "CCMCheckBox", "BS_COMMANDLINK counts as a check box"},
    {1012, "CCMCheckBox", "check box"},
    {1013, "CCMEdit", "edit"},
    {1014, "CCMEdit", "multi-line edit"},
    {1015, "CCMEdit", "read-only edit"},
    {1016, "CCMZorListBox", "list box"},
    {1017, "", "a simple combo box itself is not hooked"},
    {1018, "", "a drop-down combo box without a child list"},
    {1019, "CCMZorComboBox", "drop-down-list combo box"},
    {1020, "CCMZorListBox", "list view with a client edge"},
    {1021, "", "list view without a client edge"},
    {1022, "CCMZorTreeCtrl", "tree view"},
    {1023, "CCMUpDown", "up-down control"},
    {1024, "CCMTrackbar", "trackbar"},
    {1025, "CCMTrackbar", "trackbar"},
    {1026, "CCMProgressbar", "progress bar"},
    {1027, "CCMControl", "tab control"},
    {1028, "", "static"},
    {1029, "", "scroll bar"},
    {1030, "", "header"},
    {1031, "", "nested dialog"},
    {1032, "CCMZorComboBox", "extended combo box"},
};

TEST_F(ControlHooksTest, DialogModeGivesEachControlTheHandlerOfTheTable) {
  // Baseline for the counts below, so the test does not assume that nothing is hooked yet.
  const std::size_t before = CControlHooks::Instance().ControlCount();
  // The same template without a hook comes first, which shows that the handlers found later are
  // due to the hook and not to the controls themselves.
  Hwnd plain = MakeDialog(kAllControls);
  ASSERT_TRUE(plain);
  ui::SetWindowPos(plain, nullptr, 10, 10, 0, 0, w::SWP_NOSIZE | w::SWP_SHOWWINDOW);
  ui::UpdateWindow(plain);
  ui::testkit::PumpPending();
  ui::testkit::CaptureWindow(plain, uitest::Artefact("controls_before_hooks.png"));
  EXPECT_EQ(CControlHooks::Instance().ControlCount(), before) << "no hook, no handlers";
  ui::DestroyWindow(plain);

  // The value -1 in place of a thread id means the calling thread.
  CControlHooks::Instance().InstallHook(static_cast<DWORD>(-1), CControlHooks::kDialogMode);
  EXPECT_EQ(CControlHooks::Instance().ThreadCount(), 1u);
  Hwnd dlg = MakeDialog(kAllControls);
  ASSERT_TRUE(dlg);
  EXPECT_EQ(CControlHooks::Instance().HandlerName(dlg), "CCMDialog");
  for (const auto& row : kTable) EXPECT_EQ(Of(dlg, row.id), row.handler) << row.why;
  // A simple combo box's list gets the list-box handler; a list view's header none.
  Hwnd simpleList = ui::GetWindow(ui::GetDlgItem(dlg, 1017), w::GW_CHILD);
  while (simpleList && ui::GetClassName(simpleList) != L"ComboLBox")
    simpleList = ui::GetWindow(simpleList, w::GW_HWNDNEXT);
  ASSERT_TRUE(simpleList);
  EXPECT_EQ(CControlHooks::Instance().HandlerName(simpleList), "CCMZorListBox");
  Hwnd header = ui::GetWindow(ui::GetDlgItem(dlg, 1020), w::GW_CHILD);
  // The list view need not have a header child in every view, so the check applies only if one
  // exists.
  if (header) {
    EXPECT_EQ(CControlHooks::Instance().HandlerName(header), "");
  }
  // The list-like controls carry cool scroll bars; the others do not.
  EXPECT_TRUE(HasCoolScrollBars(ui::GetDlgItem(dlg, 1016)));
  EXPECT_TRUE(HasCoolScrollBars(ui::GetDlgItem(dlg, 1013)));
  EXPECT_FALSE(HasCoolScrollBars(ui::GetDlgItem(dlg, 1026)));
  // Font copies: the template's ANSI font is copied with the default character set.
  ui::testkit::PumpPending();
  // The font copy is set by a posted message, so the queue had to be drained before asking for it.
  auto* edit = CControlHooks::Instance().FindHandler(ui::GetDlgItem(dlg, 1013));
  ASSERT_TRUE(edit);
  ASSERT_TRUE(edit->HasFontCopy());
  // The control must really use the copy; a handler that merely owns one would not be enough.
  EXPECT_EQ(ui::SendMessage(ui::GetDlgItem(dlg, 1013), w::WM_GETFONT, 0, 0),
            reinterpret_cast<w::LRESULT>(edit->FontCopy()));
  w::LOGFONT lf;
  ui::GetObject(edit->FontCopy(), sizeof lf, &lf);
  EXPECT_EQ(lf.lfCharSet, w::DEFAULT_CHARSET);
  // A second hook of the same dialog changes nothing.
  const std::size_t count = CControlHooks::Instance().ControlCount();
  CControlHooks::Instance().HookDialog(dlg);
  EXPECT_EQ(CControlHooks::Instance().ControlCount(), count);
  ui::ShowWindow(dlg, w::SW_SHOW);
  ui::UpdateWindow(dlg);
  ui::testkit::PumpPending();
  ui::testkit::CaptureWindow(dlg, uitest::Artefact("controls_after_hooks.png"));
  ui::DestroyWindow(dlg);
  ui::testkit::PumpPending();
  EXPECT_EQ(CControlHooks::Instance().ControlCount(), before) << "every handler released";
  EXPECT_EQ(CControlHooks::Instance().DialogCount(), 0u);
}

TEST_F(ControlHooksTest, CreationModeHooksChildrenAsTheyAreCreated) {
  ctltest::Host host;
  Hwnd parent = ctltest::MakeHost(&host, w::WS_POPUP | w::WS_VISIBLE, 0, 0, 400, 300);
  // Without the dialog flag the hook acts on each window creation, so it must be installed before
  // the first control below is made.
  CControlHooks::Instance().InstallHook(static_cast<DWORD>(-1), 0);
  // Creates a visible child of the host. Style and extended style are parameters because they, and
  // not just the class name, decide the handler.
  auto make = [&](const wchar_t* cls, DWORD style, DWORD ex = 0) {
    return ui::CreateWindowEx(ex, cls, L"x", w::WS_CHILD | w::WS_VISIBLE | style, 0, 0, 80, 40,
                              parent, nullptr, nullptr, nullptr);
  };
  // The windows are created while this array is being initialised, under the hook installed above.
  // The low digit of a button's style is its type: 7 is a group box, 3 and 9 are the automatic
  // check box and radio button, 0xB is owner-drawn and 0 a push button. Style 1 puts the list
  // views in report view.
  struct {
    Hwnd hwnd;
    const char* handler;
  } made[] = {
      {make(L"Button", 0x7), "CCMZorGroupBox"},   {make(L"Button", 0x3), "CCMCheckBox"},
      {make(L"Button", 0x9), "CCMRadioButton"},   {make(L"Button", 0xB), ""},
      {make(L"Button", 0x0), "CCMZorButton"},     {make(L"Edit", 0), "CCMEdit"},
      {make(L"ListBox", w::WS_VSCROLL), "CCMZorListBox"},
      {make(L"ScrollBar", 0), ""},                {make(L"SysHeader32", 0), ""},
      {make(L"msctls_progress32", 0), "CCMProgressbar"},
      {make(L"msctls_trackbar32", 0), "CCMTrackbar"},
      {make(L"SysListView32", 1, w::WS_EX_CLIENTEDGE), "CCMZorListBox"},
      {make(L"SysListView32", 1), ""},
  };
  for (const auto& m : made) {
    ASSERT_TRUE(m.hwnd);
    // The two list views differ only in the client edge, and that alone decides whether one is
    // hooked.
    EXPECT_EQ(CControlHooks::Instance().HandlerName(m.hwnd), m.handler) << m.handler;
  }
  // Dialog mode reacts to WM_INITDIALOG only: a child made now is not hooked.
  CControlHooks::Instance().InstallHook(static_cast<DWORD>(-1), CControlHooks::kDialogMode);
  EXPECT_EQ(CControlHooks::Instance().HandlerName(make(L"Edit", 0)), "");
  // Destroying the parent takes the children with it. After the queue is drained no handler may
  // remain, including those attached in the earlier mode.
  ui::DestroyWindow(parent);
  ui::testkit::PumpPending();
  EXPECT_EQ(CControlHooks::Instance().ControlCount(), 0u);
}

TEST_F(ControlHooksTest, GroupBoxKeepsItsOwnTextAndSwallowsFonts) {
  CControlHooks::Instance().InstallHook(static_cast<DWORD>(-1), CControlHooks::kDialogMode);
  Hwnd dlg = MakeDialog(kSmall);
  Hwnd group = ui::GetDlgItem(dlg, 1101);
  // Delivers the posted font message, so the check below sees its effect or the lack of it.
  ui::testkit::PumpPending();
  auto* handler = CControlHooks::Instance().FindHandler(group);
  ASSERT_TRUE(handler);
  // The handler holds a font copy, but the group box must not report it, since the message that
  // would set it is swallowed.
  EXPECT_NE(ui::SendMessage(group, w::WM_GETFONT, 0, 0),
            reinterpret_cast<w::LRESULT>(handler->FontCopy()))
      << "the posted font copy never reaches a hooked group box";
  EXPECT_EQ(ui::GetWindowText(group), L"Group");
  ui::SetWindowText(group, L"Series of the study");
  EXPECT_EQ(ui::GetWindowText(group), L"Series of the study");
  // "Series of the study" has 19 characters; the length comes from the text set last, not from the
  // first caption.
  EXPECT_EQ(ui::GetWindowTextLength(group), 19);
  wchar_t small[6];
  // As with the length query, the result is the full 19, although the buffer of 6 takes five
  // characters and the terminator.
  EXPECT_EQ(ui::SendMessage(group, w::WM_GETTEXT, 6, reinterpret_cast<w::LPARAM>(small)), 19);
  EXPECT_EQ(std::wstring(small), L"Serie") << "copied to the buffer size, terminated";
  // An explicit release of a live control gives it its former font back.
  Hwnd edit = ui::GetDlgItem(dlg, 1105);
  auto* eh = CControlHooks::Instance().FindHandler(edit);
  ASSERT_TRUE(eh && eh->HasFontCopy());
  // Read before the release, because the handler must not be used once the control has been
  // released.
  const auto former = reinterpret_cast<w::LRESULT>(eh->FormerFont());
  EXPECT_TRUE(CControlHooks::Instance().ReleaseControl(edit));
  EXPECT_EQ(ui::SendMessage(edit, w::WM_GETFONT, 0, 0), former);
  // A second release finds no handler and reports that.
  EXPECT_FALSE(CControlHooks::Instance().ReleaseControl(edit));
  ui::DestroyWindow(dlg);
}

TEST_F(ControlHooksTest, PaintingRulesOfEditProgressAndTrackbar) {
  CControlHooks::Instance().InstallHook(static_cast<DWORD>(-1), CControlHooks::kDialogMode);
  Hwnd dlg = MakeDialog(kAllControls);
  // The dialog is shown at a fixed place and painted once, so the pixel checks below start from a
  // visible window.
  ui::SetWindowPos(dlg, nullptr, 20, 20, 0, 0, w::SWP_NOSIZE | w::SWP_SHOWWINDOW);
  ui::UpdateWindow(dlg);
  ui::testkit::PumpPending();
  // A disabled multi-line edit paints its text on one line, in the disabled text colour.
  Hwnd edit = ui::GetDlgItem(dlg, 1014);
  // Invalidating and then updating paints at once, so the pixels read next come from the hooked
  // painting.
  ui::InvalidateRect(edit, nullptr, w::TRUE);
  ui::UpdateWindow(edit);
  const Rect ec = ctlpaint::ClientRect(edit);
  // The extremes start crossed over. If no pixel has the text colour, bottomText stays -1 and the
  // assertion after the loops stops the test before the height is judged.
  int topText = ec.bottom, bottomText = -1;
  for (int y = 0; y < ec.bottom; ++y)
    for (int x = 0; x < ec.right; ++x)
      if (FromIds(ui::testkit::WindowPixel(edit, Point{x, y}), 0x80000135, 0x80000135)) {
        topText = std::min(topText, y);
        bottomText = std::max(bottomText, y);
      }
  ASSERT_GE(bottomText, 0) << "the text is drawn";
  // The span between the first and last row with text must be less than 16, which wrapped or
  // multi-line text would exceed.
  EXPECT_LT(bottomText - topText, 16) << "one line only";
  EXPECT_TRUE(FromIds(ui::testkit::WindowPixel(edit, Point{ec.right - 2, ec.bottom - 2}),
                      0x80000133, 0x80000133))
      << "the disabled background";
  // Progress: nothing at position 0 or with an upper limit of 0; a fill at half.
  Hwnd bar = ui::GetDlgItem(dlg, 1026);
  const Rect pc = ctlpaint::ClientRect(bar);
  // Repaints the bar and tells whether the pixel at x, halfway down, has a fill colour. The
  // repaint is part of the helper, so a check cannot read pixels left from an earlier position.
  auto fillAt = [&](int x) {
    ui::InvalidateRect(bar, nullptr, w::FALSE);
    ui::UpdateWindow(bar);
    return FromIds(ui::testkit::WindowPixel(bar, Point{x, pc.bottom / 2}), 0x80000092, 0x80000093);
  };
  ui::SendMessage(bar, w::PBM_SETRANGE32, 0, 100);
  ui::SendMessage(bar, w::PBM_SETPOS, 0, 0);
  EXPECT_FALSE(fillAt(3));
  // Position 50 of 100 fills half the width: the pixel 2 to the left of the middle is filled, the
  // one 3 to the right is not.
  ui::SendMessage(bar, w::PBM_SETPOS, 50, 0);
  EXPECT_TRUE(fillAt(3));
  EXPECT_TRUE(fillAt(pc.right / 2 - 2));
  EXPECT_FALSE(fillAt(pc.right / 2 + 3));
  // Going from 50 back to 20 must keep the left end filled; 2 lies well inside a fifth of the
  // width.
  ui::SendMessage(bar, w::PBM_SETPOS, 20, 0);
  EXPECT_TRUE(fillAt(2)) << "a shrunk position repaints from the left";
  // With both limits at 0 there is no range to scale the position by. A wParam of 1 in WM_NCPAINT
  // asks for the whole frame, and this step checks only that the painting returns.
  ui::SendMessage(bar, w::PBM_SETRANGE32, 0, 0);
  ui::SendMessage(bar, w::WM_NCPAINT, 1, 0);
  // Trackbars: the thumb is drawn only with TBS_BOTH while enabled.
  for (int id : {1024, 1025}) {
    Hwnd tb = ui::GetDlgItem(dlg, id);
    Rect thumb;
    // The thumb's place is asked of the control itself, so the sample hits its centre whatever the
    // control's size or position.
    ui::SendMessage(tb, w::TBM_GETTHUMBRECT, 0, reinterpret_cast<w::LPARAM>(&thumb));
    ui::InvalidateRect(tb, nullptr, w::FALSE);
    ui::UpdateWindow(tb);
    const Point centre{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
    const bool drawn = FromIds(ui::testkit::WindowPixel(tb, centre), 0x800000A2, 0x800000A3);
    // Both trackbars go through the same steps, and just the first may show a thumb colour at its
    // centre.
    EXPECT_EQ(drawn, id == 1024) << id;
  }
  ui::DestroyWindow(dlg);
}

TEST_F(ControlHooksTest, HotTrackingMovesAmongTheThreadsControls) {
  // Replaces the running clock, so the hot-tracking timer fires when the test advances the time
  // and not by real waiting. It is made before the first control is hooked.
  ui::testkit::FakeClock clock;
  Hwnd dlg = ctltest::MakeHost(nullptr, w::WS_POPUP | w::WS_VISIBLE, 700, 20, 300, 200);
  Hwnd list = ui::CreateWindowEx(0, w::WC_LISTBOX, L"", w::WS_CHILD | w::WS_VISIBLE | w::WS_BORDER,
                                 10, 10, 100, 80, dlg, nullptr, nullptr, nullptr);
  Hwnd edit = ui::CreateWindowEx(0, w::WC_EDIT, L"", w::WS_CHILD | w::WS_VISIBLE | w::WS_BORDER,
                                 150, 10, 100, 20, dlg, nullptr, nullptr, nullptr);
  // Hooked directly, without an installed hook, which shows that the hot timer depends on hooked
  // controls alone.
  ASSERT_TRUE(CControlHooks::Instance().HookControl(list, nullptr));
  ASSERT_TRUE(CControlHooks::Instance().HookControl(edit, nullptr));
  ui::testkit::PumpPending();
  const DWORD me = plat::CurrentThreadId();
  EXPECT_TRUE(CControlHooks::Instance().HotTimerRuns(me));
  ui::testkit::MouseMove(ui::testkit::ScreenPoint(list, Point{5, 5}));
  ui::testkit::PumpPending();
  // The mouse move by itself is not enough. The hot window is brought up to date by the timer, so
  // time is advanced and the queue pumped again for the timer message to arrive.
  clock.Advance(100);
  ui::testkit::PumpPending();
  EXPECT_EQ(CControlHooks::Instance().HotWindow(me), list);
  // The hot flag is bit 0 of m_state, a field of the control handler class, so the general handler
  // pointer has to be cast down first.
  auto* h = dynamic_cast<CControlHooks::CCMControl*>(CControlHooks::Instance().FindHandler(list));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->m_state & 1, 1);
  ui::testkit::MouseMove(ui::testkit::ScreenPoint(edit, Point{5, 5}));
  ui::testkit::PumpPending();
  clock.Advance(100);
  ui::testkit::PumpPending();
  EXPECT_EQ(CControlHooks::Instance().HotWindow(me), edit);
  EXPECT_EQ(h->m_state & 1, 0) << "the previous hot control is cleared";
  // The point lies below both controls: the list covers 10 to 110 across and 10 to 90 down, the
  // edit 150 to 250 and 10 to 30. The pointer is still over the dialog, which is not hooked here,
  // so no window is hot.
  ui::testkit::MouseMove(ui::testkit::ScreenPoint(dlg, Point{150, 150}));
  ui::testkit::PumpPending();
  clock.Advance(100);
  ui::testkit::PumpPending();
  EXPECT_EQ(CControlHooks::Instance().HotWindow(me), nullptr);
  EXPECT_EQ(h->m_state & 1, 0);
  ui::DestroyWindow(dlg);
  ui::testkit::PumpPending();
  EXPECT_FALSE(CControlHooks::Instance().HotTimerRuns(me)) << "no controls, no timer";
}

TEST_F(ControlHooksTest, ProgramComboListClassGivesDropDownListsCoolScrollBars) {
  CControlHooks::Instance().InstallHook(static_cast<DWORD>(-1), CControlHooks::kDialogMode);
  // Must come before the combo box is created, as the list window is made from whichever class is
  // registered at that moment.
  ASSERT_TRUE(CControlHooks::RegisterComboListClass());
  Hwnd parent = ctltest::MakeHost(nullptr, w::WS_POPUP | w::WS_VISIBLE, 0, 0, 300, 200);
  // A combo box of the program's module makes its list from the program's class.
  Hwnd combo = ui::CreateWindowEx(0, w::WC_COMBOBOX, L"", w::WS_CHILD | w::WS_VISIBLE |
                                  w::CBS_DROPDOWNLIST | w::WS_VSCROLL, 10, 10, 150, 120, parent,
                                  nullptr, ui::GetModuleHandle(nullptr), nullptr);
  // Thirty items are more than the drop height of 120 can show, so the list has something to
  // scroll.
  for (int i = 0; i < 30; ++i)
    ui::SendMessage(combo, w::CB_ADDSTRING, 0, reinterpret_cast<w::LPARAM>(L"item"));
  w::COMBOBOXINFO info;
  // Asks the combo box for its list window, which is not one of its ordinary children when the
  // style is drop-down.
  ASSERT_TRUE(ui::SendMessage(combo, w::CB_GETCOMBOBOXINFO, 0, reinterpret_cast<w::LPARAM>(&info)));
  ASSERT_TRUE(info.hwndList);
  EXPECT_TRUE(HasCoolScrollBars(info.hwndList));
  coolsb::CoolScrollState st;
  ASSERT_TRUE(coolsb::GetCoolScrollState(info.hwndList, &st));
  EXPECT_TRUE(st.fComboList) << "with the combo-list flag";
  // The layer's own class still serves windows of other modules.
  w::WNDCLASS system;
  // The handle value 1 stands for some other module; a lookup for it must find the layer's class,
  // whose window procedure differs from the program's.
  ASSERT_TRUE(ui::GetClassInfo(reinterpret_cast<w::HINSTANCE>(std::uintptr_t{1}), L"ComboLBox",
                               &system));
  w::WNDCLASS mine;
  ASSERT_TRUE(ui::GetClassInfo(nullptr, L"ComboLBox", &mine));
  EXPECT_NE(system.lpfnWndProc, mine.lpfnWndProc);
  ui::DestroyWindow(parent);
  // The list goes with its combo box, and asking about the dead handle must answer false and not
  // find a stale entry.
  EXPECT_FALSE(HasCoolScrollBars(info.hwndList));
}

TEST_F(ControlHooksTest, TwoThreadsHookAndReleaseDialogsAtOnce) {
  std::atomic<int> made{0}, hooked{0};
  // Each worker installs and removes its own hook, since -1 refers to the calling thread. It also
  // creates and destroys its dialogs itself, because windows belong to the thread that made them.
  auto worker = [&] {
    CControlHooks::Instance().InstallHook(static_cast<DWORD>(-1), CControlHooks::kDialogMode);
    for (int i = 0; i < 500; ++i) {
      Hwnd dlg = MakeDialog(kSmall);
      // A dialog that could not be made is skipped here, and the total of 1000 checked at the end
      // reveals it.
      if (!dlg) continue;
      ++made;
      // Checks the dialog and one control in it, so a round counts as hooked only if both had
      // their handlers as soon as creation returned.
      if (CControlHooks::Instance().HandlerName(dlg) == "CCMDialog" &&
          CControlHooks::Instance().HandlerName(ui::GetDlgItem(dlg, 1105)) == "CCMEdit")
        ++hooked;
      ui::DestroyWindow(dlg);
      // Drained in each round, so messages posted for one dialog are dealt with before the next is
      // made and do not pile up over 500 rounds.
      ui::testkit::PumpPending();
    }
    CControlHooks::Instance().RemoveHook(static_cast<DWORD>(-1));
    ui::testkit::PumpPending();
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  // Two workers with 500 rounds each give 1000.
  EXPECT_EQ(made.load(), 1000);
  EXPECT_EQ(hooked.load(), 1000) << "each thread's own hook saw each of its dialogs";
  // The totals cover both threads, so they can be expected to be zero only after both have been
  // joined.
  EXPECT_EQ(CControlHooks::Instance().ControlCount(), 0u);
  EXPECT_EQ(CControlHooks::Instance().DialogCount(), 0u);
  EXPECT_EQ(CControlHooks::Instance().ThreadCount(), 0u);
}

}  // namespace
