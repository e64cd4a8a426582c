// Windows: position changes and their editing, non-client sizing and hit testing, procedure
// and subclass chains, message maps and command routing, wrappers, painting.
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"
#include "platform/ui/theme.h"
#include "platform/ui/wnd.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// Drives the window layer headlessly through live windows and compares what they report with
// worked-out values. A test makes its windows through the fixture, which remembers the handles and
// destroys the survivors afterwards. Procedures are mostly local lambdas handed over by address,
// so a test using one calls Done() while that lambda and its captures still exist. The chain and
// message map tests append to the file-level logs g_chain and g_map, which are cleared just before
// a measured step, and compare the whole log to prove order as well as occurrence. Painting tests
// run pending messages before they read pixels.
constexpr UINT kA = WM_USER + 10;

class UiWindows : public ::testing::Test {
 protected:
  // Headless mode has to be on before the first window is made, so it is set here and not in Make.
  void SetUp() override { uitest::Headless(); }
  void TearDown() override { Done(); }
  // Destroys the windows made so far (before the procedures' captured locals go).
  void Done() {
    // A handle may already be dead, because a parent takes its children along or the test
    // destroyed the window itself. IsWindow filters those out. Clearing the list makes the second
    // call from TearDown do nothing.
    for (Hwnd h : made_)
      if (IsWindow(h)) DestroyWindow(h);
    made_.clear();
  }
  // Registers the new handle in made_, so that a failing assertion that leaves the test early
  // still gets its window destroyed in TearDown.
  Hwnd Make(DWORD style, int x, int y, int w, int h, Hwnd parent = nullptr,
            uitest::Proc* proc = nullptr, int id = 0, DWORD ex = 0) {
    Hwnd hwnd = uitest::Make(style, x, y, w, h, parent, proc, id, ex);
    made_.push_back(hwnd);
    return hwnd;
  }
  std::vector<Hwnd> made_;
};

// Client coordinates start at (0, 0), so right and bottom are also the width and height.
Rect ClientOf(Hwnd h) {
  Rect r;
  GetClientRect(h, &r);
  return r;
}

// Screen coordinates, unlike ClientOf: a window at (20, 20) that is 300 wide has right = 320.
Rect WindowOf(Hwnd h) {
  Rect r;
  GetWindowRect(h, &r);
  return r;
}

}  // namespace

TEST_F(UiWindows, PendingPositionChangesAreEdited) {
  bool hidden = true;  // as an application that is hidden keeps its dialogs hidden
  std::vector<std::string> seen;
  // Leaves the handled flag alone, so default processing still runs after it. In Win32 terms that
  // matters for WM_WINDOWPOSCHANGED, whose default handling is what produces WM_MOVE and WM_SIZE.
  uitest::Proc proc = [&](Hwnd, UINT m, WPARAM w, LPARAM l, bool*) -> LRESULT {
    if (m == WM_WINDOWPOSCHANGING) {
      auto* wp = reinterpret_cast<WINDOWPOS*>(l);
      // The edits go straight into the sender's WINDOWPOS, so the caller's request is changed
      // before it is applied: a width of 500 becomes 300, and the show flag is dropped while
      // hidden is set.
      if (wp->cx > 300) wp->cx = 300;
      if (hidden) wp->flags &= ~SWP_SHOWWINDOW;
    }
    if (m == WM_WINDOWPOSCHANGED)
      seen.push_back("changed " + std::to_string(reinterpret_cast<WINDOWPOS*>(l)->cx));
    if (m == WM_SIZE)
      seen.push_back("size " + std::to_string(LOWORD(static_cast<std::uintptr_t>(l))) + "x" +
                     std::to_string(HIWORD(static_cast<std::uintptr_t>(l))) + " " +
                     std::to_string(w));
    if (m == WM_MOVE) seen.push_back("move");
    return 0;
  };
  Hwnd h = Make(WS_POPUP, 10, 10, 100, 100, nullptr, &proc);
  // Creation sends position messages of its own, so the log starts afresh here.
  seen.clear();
  ASSERT_TRUE(SetWindowPos(h, nullptr, 20, 20, 500, 200, SWP_NOZORDER | SWP_SHOWWINDOW));
  // The width of 500 was cut to 300 and the height of 200 passed: right = 20 + 300, bottom = 20 +
  // 200.
  EXPECT_EQ(WindowOf(h), (Rect{20, 20, 320, 220}));
  EXPECT_FALSE(IsWindowVisible(h));
  // The trailing 0 is the wParam of WM_SIZE, SIZE_RESTORED. The position message comes first, then
  // the move, then the size.
  EXPECT_EQ(seen, (std::vector<std::string>{"changed 300", "move", "size 300x200 0"}));
  hidden = false;
  seen.clear();
  // The zeros are ignored because of SWP_NOMOVE and SWP_NOSIZE. The log still shows 300, so
  // WM_WINDOWPOSCHANGED carries the current width and not the 0 passed in.
  SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_EQ(seen, (std::vector<std::string>{"changed 300"}));  // nothing moved or changed size
  // SWP_NOSENDCHANGING skips the editing.
  SetWindowPos(h, nullptr, 0, 0, 400, 50, SWP_NOMOVE | SWP_NOZORDER | SWP_NOSENDCHANGING);
  // 400 is above the limit of 300, so the width survives only when WM_WINDOWPOSCHANGING was not
  // sent.
  EXPECT_EQ(WindowOf(h).Width(), 400);
  // The procedure holds references to hidden and seen, so the window must go before they do;
  // TearDown would be too late.
  Done();
}

TEST_F(UiWindows, NonClientAreaSizes) {
  struct Case {
    DWORD style, ex;
    Size client;  // of a 400 x 300 window
  };
  // Expected sizes are built from the metrics, so the table holds whatever the frame and caption
  // measure. The scroll bar row takes the width of the vertical bar for the height of the
  // horizontal one too, which needs the two to be equal.
  const int cap = GetSystemMetrics(SM_CYCAPTION), frame = GetSystemMetrics(SM_CXFRAME);
  const int dlg = GetSystemMetrics(SM_CXDLGFRAME), sb = GetSystemMetrics(SM_CXVSCROLL);
  const Case cases[] = {
      {WS_POPUP, 0, {400, 300}},
      {WS_POPUP | WS_BORDER, 0, {398, 298}},
      {WS_OVERLAPPEDWINDOW, 0, {400 - 2 * frame, 300 - 2 * frame - cap}},
      {WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, {400 - 2 * dlg, 300 - 2 * dlg - cap}},
      {WS_POPUP, WS_EX_CLIENTEDGE, {396, 296}},
      {WS_POPUP | WS_VSCROLL | WS_HSCROLL, 0, {400 - sb, 300 - sb}},
  };
  for (const Case& c : cases) {
    Hwnd h = Make(c.style, 0, 0, 400, 300, nullptr, nullptr, 0, c.ex);
    const Rect r = ClientOf(h);
    EXPECT_EQ(r.Width(), c.client.cx) << std::hex << c.style;
    EXPECT_EQ(r.Height(), c.client.cy) << std::hex << c.style;
    // AdjustWindowRectEx is the inverse.
    Rect back{0, 0, r.Width(), r.Height()};
    // The result starts at negative coordinates where there is a frame, hence the comparison of
    // width and height instead of edges. The scroll bar row is included, so the adjustment has to
    // add the bars back as well: 400 - sb returns to 400.
    AdjustWindowRectEx(&back, c.style, FALSE, c.ex);
    EXPECT_EQ(back.Width(), 400);
    EXPECT_EQ(back.Height(), 300);
  }
  // A handler of WM_NCCALCSIZE decides the client area (an own caption of 30 pixels).
  uitest::Proc own = [](Hwnd, UINT m, WPARAM w, LPARAM l, bool* handled) -> LRESULT {
    if (m != WM_NCCALCSIZE) return 0;
    *handled = true;
    // The message has two forms: with a nonzero wParam the rectangle is the first of
    // NCCALCSIZE_PARAMS, otherwise lParam points to a plain rectangle. A handler that knew just
    // one form would misread the other. On entry it is the window rectangle, on return the client
    // rectangle.
    Rect* r = w ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(l)->rgrc[0] : reinterpret_cast<Rect*>(l);
    r->top += 30;
    return 0;
  };
  Hwnd h = Make(WS_POPUP, 100, 100, 200, 150, nullptr, &own);
  // 150 high less the 30 pixels of the caption leaves 120; the client origin therefore lies at 100
  // + 30 on the screen.
  EXPECT_EQ(ClientOf(h), (Rect{0, 0, 200, 120}));
  Point p{0, 0};
  ClientToScreen(h, &p);
  EXPECT_EQ(p, (Point{100, 130}));
  SetWindowPos(h, nullptr, 0, 0, 250, 250, SWP_NOMOVE | SWP_NOZORDER);
  // A resize asks the handler again: 250 - 30 = 220.
  EXPECT_EQ(ClientOf(h), (Rect{0, 0, 250, 220}));
  Done();
}

TEST_F(UiWindows, DefaultHitTesting) {
  Hwnd h = Make(WS_OVERLAPPEDWINDOW | WS_VSCROLL, 100, 100, 400, 300);
  const NcLayout l = GetNcLayout(h);
  // Takes window-relative points and adds the window's origin (100, 100), since WM_NCHITTEST
  // carries screen coordinates. An x of -5 is sent as 95, just outside the left edge.
  auto hit = [&](int x, int y) {
    return static_cast<int>(SendMessage(h, WM_NCHITTEST, 0, MAKELPARAM(100 + x, 100 + y)));
  };
  const Point close{(l.closeButton.left + l.closeButton.right) / 2,
                    (l.closeButton.top + l.closeButton.bottom) / 2};
  struct Case {
    int x, y, expect;
  };
  // The window is 400 x 300, so (398, 298) lies within two pixels of both far edges and must give
  // the corner, while (398, 150) is near one edge and gives the side. The scroll bar point comes
  // from the layout, as its place depends on the frame width.
  const Case cases[] = {
      {200, l.caption.top + 5, HTCAPTION},
      {close.x, close.y, HTCLOSE},
      {1, 150, HTLEFT},
      {398, 150, HTRIGHT},
      {200, 1, HTTOP},
      {398, 298, HTBOTTOMRIGHT},
      {1, 1, HTTOPLEFT},
      {200, 150, HTCLIENT},
      {l.vscroll.left + 2, 150, HTVSCROLL},
      {-5, 150, HTNOWHERE},
  };
  for (const Case& c : cases) EXPECT_EQ(hit(c.x, c.y), c.expect) << c.x << "," << c.y;
}

namespace {
std::vector<std::string> g_chain;
// What SetWindowLongPtr returned for the two procedures below. Both must be filled in before the
// next message reaches the window, because the procedures forward through them.
WNDPROC g_old1 = nullptr, g_old2 = nullptr;
LRESULT Sub1(Hwnd h, UINT m, WPARAM w, LPARAM l) {
  if (m == kA) g_chain.push_back("proc1");
  return CallWindowProc(g_old1, h, m, w, l);
}
LRESULT Sub2(Hwnd h, UINT m, WPARAM w, LPARAM l) {
  if (m == kA) g_chain.push_back("proc2");
  return CallWindowProc(g_old2, h, m, w, l);
}
// One function serves two registrations; the id tells them apart in the log. DefSubclassProc
// passes the message to the next one down, and without that call the rest of the chain would not
// run.
LRESULT Stack(Hwnd h, UINT m, WPARAM w, LPARAM l, UINT_PTR id, DWORD_PTR) {
  if (m == kA) g_chain.push_back("stack" + std::to_string(id));
  return DefSubclassProc(h, m, w, l);
}

// A wrapper that answers kA itself before the procedures below it.
class Wrapper : public Window {
 public:
  LRESULT OnA(WPARAM w, LPARAM) {
    g_chain.push_back("wrapper");
    // A nonzero wParam goes on down the chain and returns what the procedures below answer; zero
    // stops here with 7.
    return w ? Default() : 7;
  }
  UI_DECLARE_MESSAGE_MAP()
};
// The map is built at the first call and shared by later ones. The second template argument names
// the base class whose map is searched after this one.
const MessageMap& Wrapper::GetThisMessageMap() {
  static const auto map = MessageMap::Of<Wrapper, Window>({plat::ui::OnMessage(kA, &Wrapper::OnA)});
  return map;
}
}  // namespace

TEST_F(UiWindows, ProcedureAndSubclassChains) {
  uitest::Proc base = [](Hwnd, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
    if (m == kA) {
      g_chain.push_back("class");
      *handled = true;
      return 42;
    }
    return 0;
  };
  Hwnd h = Make(WS_POPUP, 0, 0, 10, 10, nullptr, &base);
  g_old1 = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Sub1)));
  g_old2 = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Sub2)));
  // Both use the same function, so the ids 1 and 2 are what make them separate entries.
  ASSERT_TRUE(SetWindowSubclass(h, &Stack, 1, 0));
  ASSERT_TRUE(SetWindowSubclass(h, &Stack, 2, 0));
  g_chain.clear();
  EXPECT_EQ(SendMessage(h, kA, 0, 0), 42);
  // Subclasses run before the window procedures, and within either group the one installed last
  // runs first. The class procedure ends the chain and its 42 travels back through them all.
  EXPECT_EQ(g_chain, (std::vector<std::string>{"stack2", "stack1", "proc2", "proc1", "class"}));
  ASSERT_TRUE(RemoveWindowSubclass(h, &Stack, 2));
  // The wrapper binds on top of the procedure chain; Default goes down the chain.
  Wrapper w;
  ASSERT_TRUE(w.SubclassWindow(h));
  EXPECT_EQ(GetWindowWrapper(h), &w);
  g_chain.clear();
  EXPECT_EQ(SendMessage(h, kA, 1, 0), 42);
  // The wrapper sits below the remaining subclass but above the replaced procedures, although it
  // was bound after both.
  EXPECT_EQ(g_chain, (std::vector<std::string>{"stack1", "wrapper", "proc2", "proc1", "class"}));
  g_chain.clear();
  EXPECT_EQ(SendMessage(h, kA, 0, 0), 7);
  EXPECT_EQ(g_chain, (std::vector<std::string>{"stack1", "wrapper"}));
  EXPECT_EQ(w.UnsubclassWindow(), h);
  EXPECT_EQ(GetWindowWrapper(h), nullptr);
  // Unbinding the wrapper leaves the procedure chain as it was, with Sub2 still on top.
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtr(h, GWLP_WNDPROC)), &Sub2);
  Done();
}

namespace {

std::vector<std::string> g_map;
constexpr UINT kB = WM_USER + 11;

// Supplies the fallback entries: kB, WM_SIZE and command 100 have handlers here alone, so reaching
// them from a DerivedWnd proves that the search goes on into the base map.
class BaseWnd : public Window {
 public:
  LRESULT OnA(WPARAM, LPARAM) {
    g_map.push_back("base A");
    return 1;
  }
  LRESULT OnB(WPARAM, LPARAM) {
    g_map.push_back("base B");
    return 2;
  }
  void OnSize(UINT type, int cx, int cy) {
    g_map.push_back("size " + std::to_string(type) + " " + std::to_string(cx) + "x" +
                    std::to_string(cy));
  }
  void OnSave() { g_map.push_back("base save"); }
  UI_DECLARE_MESSAGE_MAP()
};
const MessageMap& BaseWnd::GetThisMessageMap() {
  static const auto map = MessageMap::Of<BaseWnd, Window>({
      plat::ui::OnMessage(kA, &BaseWnd::OnA),
      plat::ui::OnMessage(kB, &BaseWnd::OnB),
      plat::ui::On(WM_SIZE, &BaseWnd::OnSize),
      plat::ui::OnCommand(100, &BaseWnd::OnSave),
  });
  return map;
}

// Overrides the kA entry of its base and adds entries of its own. The update handler for command
// 100 sits here while the command's handler is in BaseWnd, so the two must be found separately.
class DerivedWnd : public BaseWnd {
 public:
  // Read by OnUpdateSave each time the state of command 100 is asked for, so a test can flip it
  // between two messages.
  bool enableSave = true;
  LRESULT OnA1(WPARAM, LPARAM) {
    g_map.push_back("derived A1");
    return 10;
  }
  LRESULT OnA2(WPARAM, LPARAM) {
    g_map.push_back("derived A2");
    return 11;
  }
  LRESULT OnParentMoved(WPARAM, LPARAM) {
    g_map.push_back("registered");
    return 12;
  }
  void OnRange(UINT id) { g_map.push_back("range " + std::to_string(id)); }
  void OnUpdateSave(CmdUI* ui) { ui->Enable(enableSave ? TRUE : FALSE); }
  // Gets the rectangle by pointer and changes it in place, which is how the sender of WM_SIZING
  // sees the new width: left 0 gives right 123.
  void OnSizing(UINT side, Rect* r) {
    g_map.push_back("sizing " + std::to_string(side));
    r->right = r->left + 123;
  }
  UI_DECLARE_MESSAGE_MAP()
};
// Entries here are tried before those of BaseWnd. The registered message is entered by name
// because its number is known only at run time; the sender gets the same number by registering the
// same string.
const MessageMap& DerivedWnd::GetThisMessageMap() {
  static const auto map = MessageMap::Of<DerivedWnd, BaseWnd>({
      plat::ui::OnMessage(kA, &DerivedWnd::OnA1),
      plat::ui::OnMessage(kA, &DerivedWnd::OnA2),  // never reached: the first entry wins
      plat::ui::OnRegistered(L"CZorMdiChildWnd::MSG_PARENT_POSITION_CHANGED",
                             &DerivedWnd::OnParentMoved),
      plat::ui::OnCommandRange(200, 210, &DerivedWnd::OnRange),
      plat::ui::OnUpdateCommandUI(100, &DerivedWnd::OnUpdateSave),
      plat::ui::On(WM_SIZING, &DerivedWnd::OnSizing),
  });
  return map;
}

}  // namespace

TEST_F(UiWindows, MessageMapsChainAndRouteCommands) {
  DerivedWnd w;
  ASSERT_TRUE(w.CreateEx(0, nullptr, L"map", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
  // The wrapper is a local and destroys its window on leaving the test, so TearDown then finds a
  // dead handle and skips it.
  made_.push_back(w.m_hWnd);
  g_map.clear();
  EXPECT_EQ(w.SendMessage(kA), 10);
  EXPECT_EQ(w.SendMessage(kB), 2);
  EXPECT_EQ(w.SendMessage(RegisterWindowMessage(L"CZorMdiChildWnd::MSG_PARENT_POSITION_CHANGED")),
            12);
  // 205 lies within the range 200 to 210, and the handler is given the id that was sent.
  w.SendMessage(WM_COMMAND, 205);
  w.SendMessage(WM_COMMAND, 100);
  w.enableSave = false;
  w.SendMessage(WM_COMMAND, 100);  // disabled by its update handler: dropped
  Rect edit{0, 0, 50, 50};
  w.SendMessage(WM_SIZING, WMSZ_RIGHT, reinterpret_cast<LPARAM>(&edit));
  EXPECT_EQ(edit.right, 123);
  w.MoveWindow(0, 0, 64, 32);
  // Command 100 was sent twice but is logged once, as the second was disabled. The popup has no
  // frame, so the client size equals the 64 x 32 passed to MoveWindow.
  EXPECT_EQ(g_map, (std::vector<std::string>{"derived A1", "base B", "registered", "range 205",
                                             "base save", "sizing 2", "size 0 64x32"}));
  // Update UI: a handler decides; without one the command is disabled.
  struct Probe : CmdUI {
    // Stays -1 unless Enable is called, which separates "left alone" from "disabled" (0).
    int enabled = -1;
    void Enable(BOOL on) override {
      CmdUI::Enable(on);
      enabled = on;
    }
  };
  Probe with;
  with.m_nID = 100;
  w.enableSave = true;
  // TRUE asks for the command to be disabled when nothing handles it. Here the update handler
  // answers first.
  with.DoUpdate(&w, TRUE);
  EXPECT_EQ(with.enabled, 1);
  Probe command;
  command.m_nID = 207;
  command.DoUpdate(&w, TRUE);
  EXPECT_EQ(command.enabled, -1);  // a command handler exists: left alone
  Probe none;
  none.m_nID = 999;
  none.DoUpdate(&w, TRUE);
  EXPECT_EQ(none.enabled, 0);
}

namespace {

// Counts the notifications that its child did not take.
class Parent : public Window {
 public:
  int notified = 0;
  void OnChildNotify(NMHDR*, LRESULT*) { ++notified; }
  UI_DECLARE_MESSAGE_MAP()
};
const MessageMap& Parent::GetThisMessageMap() {
  static const auto map =
      MessageMap::Of<Parent, Window>({plat::ui::OnNotify(5, 300, &Parent::OnChildNotify)});
  return map;
}

// Answers its own notifications through reflect entries. With take set to false it declines them,
// and the parent's map gets its turn.
class Child : public Window {
 public:
  int reflected = 0, clicked = 0;
  bool take = true;
  void OnReflected(NMHDR*, LRESULT* result) {
    ++reflected;
    *result = 77;
  }
  void OnClicked() { ++clicked; }
  // Returning FALSE means the child did not handle the message, so the parent goes on with its own
  // map.
  BOOL OnChildNotify(UINT m, WPARAM w, LPARAM l, LRESULT* r) override {
    return take ? Window::OnChildNotify(m, w, l, r) : FALSE;
  }
  UI_DECLARE_MESSAGE_MAP()
};
const MessageMap& Child::GetThisMessageMap() {
  static const auto map = MessageMap::Of<Child, Window>({
      plat::ui::OnNotifyReflect(5, &Child::OnReflected),
      plat::ui::OnControlReflect(0, &Child::OnClicked),
  });
  return map;
}

}  // namespace

TEST_F(UiWindows, NotificationsAreReflectedToTheControl) {
  Parent p;
  ASSERT_TRUE(p.CreateEx(0, nullptr, L"parent", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
  made_.push_back(p.m_hWnd);
  Child c;
  ASSERT_TRUE(c.Create(nullptr, L"child", WS_VISIBLE, Rect{0, 0, 10, 10}, &p, 300));
  // Sender, id and code. Code 5 has an entry in both maps, so the counters show which side was
  // asked first.
  NMHDR n{c.m_hWnd, 300, 5};
  // The 77 written through the result pointer in the child comes back as the return value of the
  // parent's WM_NOTIFY.
  EXPECT_EQ(p.SendMessage(WM_NOTIFY, 300, reinterpret_cast<LPARAM>(&n)), 77);
  EXPECT_EQ(c.reflected, 1);
  EXPECT_EQ(p.notified, 0);
  // The low word is the control id and the high word the code, 0 for a click; lParam names the
  // control to reflect to.
  p.SendMessage(WM_COMMAND, MAKEWPARAM(300, 0), reinterpret_cast<LPARAM>(c.m_hWnd));
  EXPECT_EQ(c.clicked, 1);
  c.take = false;  // not reflected: the parent's map handles it
  p.SendMessage(WM_NOTIFY, 300, reinterpret_cast<LPARAM>(&n));
  EXPECT_EQ(p.notified, 1);
}

namespace {
class Tracked : public Window {
 public:
  // Points to a flag of the test, which outlives the wrapper and can be read after it is gone.
  bool* gone;
  bool boundAtCreate = false;
  explicit Tracked(bool* g) : gone(g) {}
  // Records whether the handle already leads to this wrapper during WM_NCCREATE, before CreateEx
  // has returned. Default() must supply the result, since FALSE would abort the creation.
  BOOL OnNcCreate(CREATESTRUCT*) {
    boundAtCreate = GetWindowWrapper(m_hWnd) == this;
    return static_cast<BOOL>(Default());
  }
  void PostNcDestroy() override { *gone = true; }
  UI_DECLARE_MESSAGE_MAP()
};
const MessageMap& Tracked::GetThisMessageMap() {
  static const auto map =
      MessageMap::Of<Tracked, Window>({plat::ui::On(WM_NCCREATE, &Tracked::OnNcCreate)});
  return map;
}
}  // namespace

TEST_F(UiWindows, WrappersAndStaleHandles) {
  bool gone = false;
  Hwnd h;
  {
    Tracked t(&gone);
    ASSERT_TRUE(t.CreateEx(0, nullptr, L"title", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    EXPECT_TRUE(t.boundAtCreate);
    EXPECT_EQ(t.GetWindowText(), L"title");
    h = t.m_hWnd;
    EXPECT_TRUE(t.DestroyWindow());
    EXPECT_TRUE(gone);
    // The handle is cleared on destruction, so the wrapper's destructor has no window left to
    // destroy.
    EXPECT_EQ(t.m_hWnd, nullptr);
  }
  EXPECT_FALSE(IsWindow(h));
  // A style of 0 could also be a genuine value, so the error is cleared first and the code checked
  // afterwards.
  plat::SetLastError(0);
  EXPECT_EQ(GetWindowLongPtr(h, GWL_STYLE), 0);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_WINDOW_HANDLE);
  // The slot is used again with another generation: the old handle stays dead.
  Hwnd again = Make(WS_POPUP, 0, 0, 5, 5);
  EXPECT_NE(again, h);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(PostMessage(h, kA, 0, 0));
  // A wrapper that goes destroys its window.
  gone = false;
  {
    // This time the window is still alive when the wrapper leaves the scope.
    Tracked t(&gone);
    ASSERT_TRUE(t.CreateEx(0, nullptr, L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    h = t.m_hWnd;
  }
  EXPECT_FALSE(IsWindow(h));
  // Creation errors.
  plat::SetLastError(0);
  EXPECT_EQ(CreateWindowEx(0, L"NoSuchClass", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                           nullptr),
            nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_CANNOT_FIND_WND_CLASS);
  // A child style without a parent is refused, with a different error from that of an unknown
  // class.
  EXPECT_EQ(CreateWindowEx(0, uitest::TestClass(), L"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr,
                           nullptr, nullptr),
            nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_TLW_WITH_WSCHILD);
}

TEST_F(UiWindows, EraseThenPaintWithChildrenClipped) {
  std::vector<UINT> order;
  // Logs three messages but handles WM_PAINT alone; the frame and the erase stay with default
  // processing.
  uitest::Proc paint = [&](Hwnd h, UINT m, WPARAM w, LPARAM, bool* handled) -> LRESULT {
    if (m == WM_NCPAINT || m == WM_ERASEBKGND || m == WM_PAINT) order.push_back(m);
    if (m == WM_PAINT) {
      *handled = true;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      Rect r{0, 0, 200, 200};
      // The fill covers the child's area from (50, 50) to (90, 90) too. WS_CLIPCHILDREN keeps it
      // off there, which the white pixel in the child proves below.
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));  // the child is clipped
      EndPaint(h, &ps);
      return 0;
    }
    (void)w;
    return 0;
  };
  Hwnd parent = Make(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 10, 10, 200, 200, nullptr, &paint);
  Hwnd child = Make(WS_CHILD | WS_VISIBLE, 50, 50, 40, 40, parent);
  testkit::PumpPending();
  EXPECT_EQ(testkit::WindowPixel(parent, Point{10, 10}), 0x000000u);
  EXPECT_EQ(testkit::WindowPixel(child, Point{5, 5}), 0xFFFFFFu);  // COLOR_WINDOW, its own erase
  order.clear();
  const Rect part{0, 0, 20, 20};
  InvalidateRect(parent, &part, TRUE);
  Rect upd;
  EXPECT_TRUE(GetUpdateRect(parent, &upd, FALSE));
  EXPECT_EQ(upd, part);
  testkit::PumpPending();
  // WM_PAINT is logged on entry, and the erase arrives from within the BeginPaint call that
  // follows.
  EXPECT_EQ(order, (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));  // BeginPaint erases
  EXPECT_FALSE(GetUpdateRect(parent, &upd, FALSE));
  // A frame change paints the non-client area first.
  order.clear();
  // RDW_UPDATENOW paints before the call returns, so no pumping is needed here.
  RedrawWindow(parent, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_UPDATENOW);
  EXPECT_EQ(order, (std::vector<UINT>{WM_NCPAINT, WM_PAINT, WM_ERASEBKGND}));
  Done();
}

TEST_F(UiWindows, LockWindowUpdateHoldsPainting) {
  int paints = 0;
  uitest::Proc proc = [&](Hwnd, UINT m, WPARAM, LPARAM, bool*) -> LRESULT {
    // Just counts; default processing does the painting and so clears the update region, without
    // which the paint would come again.
    if (m == WM_PAINT) ++paints;
    return 0;
  };
  Hwnd h = Make(WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, &proc);
  testkit::PumpPending();
  paints = 0;
  ASSERT_TRUE(LockWindowUpdate(h));
  EXPECT_FALSE(LockWindowUpdate(Make(WS_POPUP, 0, 0, 5, 5)));  // one window at a time
  InvalidateRect(h, nullptr, TRUE);
  HDC dc = GetDC(h);
  Rect r{0, 0, 50, 50};
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));  // drawn nowhere
  ReleaseDC(h, dc);
  testkit::PumpPending();
  EXPECT_EQ(paints, 0);
  // Still the white of the first erase, so neither the fill nor the pending paint reached the
  // window.
  EXPECT_EQ(testkit::WindowPixel(h, Point{5, 5}), 0xFFFFFFu);
  ASSERT_TRUE(LockWindowUpdate(nullptr));
  testkit::PumpPending();
  // The invalidation made under the lock was kept, and it leads to exactly one paint after the
  // release.
  EXPECT_EQ(paints, 1);
  Done();
}

TEST_F(UiWindows, PrintWindowDrawsAHiddenWindow) {
  uitest::Proc paint = [](Hwnd h, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
    if (m != WM_PAINT) return 0;
    *handled = true;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    Rect r{0, 0, 10, 10};
    FillRect(dc, &r, red);
    DeleteObject(red);
    EndPaint(h, &ps);
    return 0;
  };
  Hwnd h = Make(WS_POPUP | WS_BORDER, 0, 0, 40, 30, nullptr, &paint);
  // The parent lacks WS_VISIBLE but the child has it. With the one-pixel border the child covers
  // (21, 11) to (31, 21) of the printed image, which is where (25, 15) is sampled.
  Hwnd c = Make(WS_CHILD | WS_VISIBLE, 20, 10, 10, 10, h);
  ASSERT_TRUE(c);
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateCompatibleBitmap(nullptr, 40, 30);
  HGDIOBJ old = SelectObject(mem, bm);
  ASSERT_TRUE(PrintWindow(h, mem, 0));
  EXPECT_EQ(GetPixel(mem, 0, 0), RGB(100, 100, 100));    // the border (COLOR_WINDOWFRAME)
  EXPECT_EQ(GetPixel(mem, 3, 3), RGB(255, 0, 0));        // client (0, 0) is (1, 1) here
  EXPECT_EQ(GetPixel(mem, 25, 15), RGB(255, 255, 255));  // the child erased its background
  // The bitmap has to be out of the DC before it is deleted, so the old one goes back first.
  SelectObject(mem, old);
  DeleteObject(bm);
  DeleteDC(mem);
  Done();
}
