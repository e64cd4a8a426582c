// MDI: the "MDIClient" class procedure (WM_MDI messages, the window menu's child list,
// cascading, tiling, maximised children), DefFrameProc, DefMDIChildProc and the framework's
// MDI frame and child frames.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/ui/dc.h"
#include "platform/ui/framework/docview.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/framework/visual.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "platform/ui/theme.h"

namespace plat::ui {

using namespace win;

namespace {

// Keeps the state behind one MDI client window and turns the WM_MDI messages into changes of it.
// MdiClientProc creates an entry at WM_NCCREATE and erases it at WM_NCDESTROY; in between, the
// child, frame and framework classes reach it mainly by sending messages to the client. Activate
// is the centre: creating, closing, cycling and maximising children go through it, and it tells
// the old and new child with WM_MDIACTIVATE. MdiChildWnd answers by switching the frame's menu,
// title and active view. The state is shared under one mutex, which is released before messages
// are sent.
struct ClientState {
  HMENU windowMenu = nullptr;
  UINT idFirst = AFX_IDM_FIRST_MDICHILD;
  std::vector<Hwnd> children;  // creation order
  // Null when there is no child, and for a moment in ForgetChild between the loss of one child and
  // the activation of the next.
  Hwnd active = nullptr;
  // A mode of the whole client, not of one child: while it is set, Activate maximises whichever
  // child becomes active.
  bool maximized = false;
  // An entry is made when a child leaves its normal size, and goes when Restore uses it or
  // ForgetChild drops the child.
  std::map<Hwnd, Rect> restore;  // parent-client rectangles of maximised children
  int placed = 0;                // children placed by default so far (cascade index)
};

// Guards the map and the states in it. It is not recursive, and a sent message can come back into
// MdiClientProc, which locks it again. So functions copy what they need, release the lock and then
// call SendMessage; sending while holding it would deadlock.
std::mutex g_mdiMu;
std::map<Hwnd, ClientState>& Clients() {
  // Allocated once and not deleted, so windows that go late in process exit still find a live map.
  static auto* m = new std::map<Hwnd, ClientState>;
  return *m;
}

// The caller must hold g_mdiMu, and the pointer is good only while it does: WM_NCDESTROY erases
// the entry. Null means the client is gone or was never set up, and callers then give up.
ClientState* StateOf(Hwnd client) {
  auto& m = Clients();
  auto it = m.find(client);
  return it == m.end() ? nullptr : &it->second;
}

// GetWindowRect gives screen coordinates; they are mapped to the parent's client area because
// SetWindowPos takes a child's position in those.
Rect ChildRect(Hwnd child) {
  Rect r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), &r);
  return r;
}

// One caption and one frame height, so that a cascaded window leaves the title of the one behind
// it visible.
int CaptionStep() {
  return GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
}

// Rebuilds the child list at the end of the window menu from nothing, so it must be run after
// changes to the children, their titles or the active child. It works on copies of the state,
// because the menu and window calls are made without the lock.
void RefreshWindowMenu(Hwnd client) {
  HMENU menu;
  std::vector<Hwnd> kids;
  Hwnd active;
  UINT first;
  {
    std::lock_guard<std::mutex> g(g_mdiMu);
    ClientState* st = StateOf(client);
    if (!st || !st->windowMenu || !IsMenu(st->windowMenu)) return;
    menu = st->windowMenu;
    kids = st->children;
    active = st->active;
    first = st->idFirst;
  }
  // Takes off the previous child list (and the separator before it).
  for (int i = GetMenuItemCount(menu) - 1; i >= 0; --i) {
    // The walk goes from the bottom up, so a deletion does not shift the items still to be
    // visited.
    const UINT id = GetMenuItemID(menu, i);
    if (id >= first && id < first + 0x100) {
      DeleteMenu(menu, static_cast<UINT>(i), MF_BYPOSITION);
      // The separator goes only if it is now the last item, that is, once the whole list below it
      // is gone. With Cascade, Tile, separator, child 1, child 2 (indexes 0 to 4), deleting index
      // 4 leaves child 1 in front; deleting index 3 leaves three items, and the separator at 2 is
      // the last.
      if (i > 0 && GetMenuItemID(menu, i - 1) == 0 &&
          (GetMenuState(menu, static_cast<UINT>(i - 1), MF_BYPOSITION) & MF_SEPARATOR) &&
          (i - 1 == GetMenuItemCount(menu) - 1))
        DeleteMenu(menu, static_cast<UINT>(i - 1), MF_BYPOSITION);
    }
  }
  int n = 0;
  for (Hwnd k : kids) {
    // DefFrameProc finds a child by its place among the visible ones in creation order. This
    // filter and order must stay the same as there, or a menu item would activate the wrong child.
    if (!IsWindow(k) || !IsWindowVisible(k)) continue;
    // Added with the first visible child, so an empty list leaves no separator at the end of the
    // menu.
    if (n == 0) AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    std::wstring text = L"&" + std::to_wstring(n + 1) + L" " + GetWindowText(k);
    AppendMenu(menu, MF_STRING | (k == active ? MF_CHECKED : 0), first + static_cast<UINT>(n),
               text.c_str());
    // Nine items at most, as the mnemonics are the digits 1 to 9; DefFrameProc accepts the same
    // nine ids.
    if (++n == 9) break;
  }
}

// Sizes the child so that its client area covers the MDI client and its borders and caption fall
// outside. It may be called again for a child that is already maximised, which refits it; WM_SIZE
// relies on that.
void Maximize(Hwnd client, Hwnd child) {
  {
    std::lock_guard<std::mutex> g(g_mdiMu);
    ClientState* st = StateOf(client);
    if (!st) return;
    // Saved only on the way in from normal size. On a refit the current rectangle is the maximised
    // one, and saving it would lose the size to go back to.
    if (!(GetWindowLong(child, GWL_STYLE) & WS_MAXIMIZE)) st->restore[child] = ChildRect(child);
    st->maximized = true;
  }
  Rect r;
  GetClientRect(client, &r);
  const DWORD style = static_cast<DWORD>(GetWindowLong(child, GWL_STYLE));
  // Grows the client rectangle by the child's frame. For an 800 by 600 client, a 4-pixel frame and
  // a 23-pixel caption, the result is (-4, -27) with size 808 by 631.
  AdjustWindowRectEx(&r, style & ~WS_MAXIMIZE, FALSE,
                     static_cast<DWORD>(GetWindowLong(child, GWL_EXSTYLE)));
  // The style changes before SetWindowPos, whose SWP_FRAMECHANGED makes the window work out its
  // frame again from the new style.
  SetWindowLong(child, GWL_STYLE, static_cast<LONG>(style | WS_MAXIMIZE));
  SetWindowPos(child, HWND_TOP, r.left, r.top, r.Width(), r.Height(),
               SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// clearFlag tells a real restore from a handover. Activate passes false, because the client stays
// in maximised mode and the next child takes over; WM_MDIRESTORE and RestoreAll pass true to end
// the mode.
void Restore(Hwnd client, Hwnd child, bool clearFlag) {
  Rect r;
  bool have = false;
  {
    std::lock_guard<std::mutex> g(g_mdiMu);
    ClientState* st = StateOf(client);
    if (!st) return;
    auto it = st->restore.find(child);
    if (it != st->restore.end()) {
      r = it->second;
      have = true;
      st->restore.erase(it);
    }
    if (clearFlag) st->maximized = false;
  }
  const DWORD style = static_cast<DWORD>(GetWindowLong(child, GWL_STYLE));
  // A child that is not maximised keeps its place, though its saved rectangle and, if asked, the
  // client's flag have been cleared by now.
  if (!(style & WS_MAXIMIZE)) return;
  SetWindowLong(child, GWL_STYLE, static_cast<LONG>(style & ~WS_MAXIMIZE));
  // Without a saved rectangle just the style bit is taken off and the window stays where it is.
  if (have)
    SetWindowPos(child, nullptr, r.left, r.top, r.Width(), r.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// Makes child the active one: the old child loses its active caption and maximised size, the new
// one is raised and takes them over, then both hear of it and the menu's check mark moves.
// Handlers run in the middle of this and may destroy windows, hence the repeated IsWindow tests.
void Activate(Hwnd client, Hwnd child) {
  Hwnd old;
  bool maximized;
  {
    std::lock_guard<std::mutex> g(g_mdiMu);
    ClientState* st = StateOf(client);
    if (!st) return;
    old = st->active;
    // Ends the recursion: a child that gets the focus or a click asks to be activated again.
    if (old == child) return;
    // Stored before any message goes out, so a handler that asks WM_MDIGETACTIVE already sees the
    // new child. DefMDIChildProc depends on this to leave out a second activation.
    st->active = child;
    maximized = st->maximized;
  }
  if (old && IsWindow(old)) SendMessage(old, WM_NCACTIVATE, FALSE, 0);
  if (child) {
    // The old child goes back to its normal size without clearing the flag, and the new one is
    // maximised below; so at a switch the maximised state moves along.
    if (maximized && old && IsWindow(old)) Restore(client, old, false);
    SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (maximized) Maximize(client, child);
    SendMessage(child, WM_NCACTIVATE, TRUE, 0);
  }
  const WPARAM w = reinterpret_cast<WPARAM>(old);
  const LPARAM l = reinterpret_cast<LPARAM>(child);
  // Both children get the same parameters, the old handle in wParam and the new one in lParam, and
  // tell their part by comparing. The old one is told first, so its view is deactivated before the
  // new child's is activated.
  if (old && IsWindow(old)) SendMessage(old, WM_MDIACTIVATE, w, l);
  if (child) {
    SendMessage(child, WM_MDIACTIVATE, w, l);
    Hwnd root = GetAncestor(client, GA_ROOT);
    // The focus moves only if the client's top-level window is the active one; activating a child
    // in the background must not take the focus from another window.
    if (GetActiveWindow() == root && IsWindow(child)) SetFocus(child);
  }
  RefreshWindowMenu(client);
}

// The next child after `from` in z-order (or before it, prev), skipping hidden ones.
Hwnd NextChild(Hwnd client, Hwnd from, bool prev) {
  std::vector<Hwnd> order;
  for (Hwnd c = GetWindow(client, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (IsWindowVisible(c) && (GetWindowLong(c, GWL_EXSTYLE) & WS_EX_MDICHILD)) order.push_back(c);
  if (order.empty()) return nullptr;
  // The order is a ring. With A, B, C from the top, next after C is A and previous before A is C.
  // A child that is not in the list gives the top one, and a lone child gives itself, so callers
  // must compare the result with from.
  auto it = std::find(order.begin(), order.end(), from);
  if (it == order.end()) return order.front();
  if (prev) return it == order.begin() ? order.back() : *(it - 1);
  return (it + 1) == order.end() ? order.front() : *(it + 1);
}

// The children that cascading and tiling may move, topmost first. Minimised ones are left out
// because IconArrange places them, and windows without WS_EX_MDICHILD are not MDI children.
std::vector<Hwnd> Arrangeable(Hwnd client, bool skipDisabled) {
  std::vector<Hwnd> v;
  for (Hwnd c = GetWindow(client, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c) || IsIconic(c)) continue;
    if (!(GetWindowLong(c, GWL_EXSTYLE) & WS_EX_MDICHILD)) continue;
    if (skipDisabled && !IsWindowEnabled(c)) continue;
    v.push_back(c);
  }
  return v;
}

// Restoring the active child is enough, since Activate restores the old one whenever the maximised
// state moves on. The flag must be cleared too, or the next WM_SIZE would maximise the child again
// and undo the arrangement.
void RestoreAll(Hwnd client) {
  Hwnd active;
  {
    std::lock_guard<std::mutex> g(g_mdiMu);
    ClientState* st = StateOf(client);
    if (!st) return;
    active = st->active;
  }
  if (active) Restore(client, active, true);
}

LRESULT Cascade(Hwnd client, UINT how) {
  RestoreAll(client);
  std::vector<Hwnd> kids = Arrangeable(client, (how & MDITILE_SKIPDISABLED) != 0);
  if (kids.empty()) return FALSE;
  Rect rc;
  GetClientRect(client, &rc);
  const int step = CaptionStep();
  // Three quarters of the client, but not below 100 by 60, so that a tiny client still gives
  // usable windows.
  const int w = std::max(rc.Width() * 3 / 4, 100);
  const int h = std::max(rc.Height() * 3 / 4, 60);
  // Bottom of the z-order first, so the active (top) child ends nearest the bottom right.
  int i = 0;
  for (auto it = kids.rbegin(); it != kids.rend(); ++it, ++i) {
    int x = i * step, y = i * step;
    // A window that would stick out starts again at the corner. In an 800 by 600 client windows
    // are 600 by 450; with a step of 27 the seventh would end at 162 + 450 = 612, so it goes to
    // (0, 0), and the eighth to (27, 27).
    if (x + w > rc.Width() || y + h > rc.Height()) x = y = 0, i = 0;
    SetWindowPos(*it, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return TRUE;
}

LRESULT Tile(Hwnd client, UINT how) {
  RestoreAll(client);
  std::vector<Hwnd> kids = Arrangeable(client, (how & MDITILE_SKIPDISABLED) != 0);
  if (kids.empty()) return FALSE;
  Rect rc;
  GetClientRect(client, &rc);
  const int n = static_cast<int>(kids.size());
  // A grid: MDITILE_HORIZONTAL stacks rows of full width when there are up to three, else
  // columns of rows; MDITILE_VERTICAL is the same turned by a quarter.
  const bool horz = (how & MDITILE_HORIZONTAL) != 0;
  // The number of columns (or rows, for vertical) is the whole part of the square root: 5 children
  // give 2, 9 give 3.
  int major = n <= 3 ? 1 : static_cast<int>(std::sqrt(static_cast<double>(n)));
  int index = 0;
  for (int m = 0; m < major; ++m) {
    // The remainder goes to the first groups, one each: 5 children in 2 columns give 3 and 2. The
    // groups add up to n, which keeps index within kids.
    const int inThis = n / major + (m < n % major ? 1 : 0);
    for (int k = 0; k < inThis; ++k, ++index) {
      Rect r;
      if (horz) {
        const int colW = rc.Width() / major;
        const int rowH = rc.Height() / inThis;
        // The last row and column run to the client's edge and take the pixels lost in the
        // division. A height of 500 in three rows gives 166, 166 and 168.
        r = Rect{m * colW, k * rowH, m == major - 1 ? rc.right : (m + 1) * colW,
                 k == inThis - 1 ? rc.bottom : (k + 1) * rowH};
      } else {
        const int rowH = rc.Height() / major;
        const int colW = rc.Width() / inThis;
        r = Rect{k * colW, m * rowH, k == inThis - 1 ? rc.right : (k + 1) * colW,
                 m == major - 1 ? rc.bottom : (m + 1) * rowH};
      }
      SetWindowPos(kids[static_cast<std::size_t>(index)], nullptr, r.left, r.top, r.Width(),
                   r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  return TRUE;
}

// Lines up the minimised children from the bottom left corner to the right, then in further rows
// upwards.
void IconArrange(Hwnd client) {
  Rect rc;
  GetClientRect(client, &rc);
  // Falls back to 160 if the system gives no width; with a width of 0 the icons would all land on
  // one spot.
  const int w = GetSystemMetrics(SM_CXMINIMIZED) > 0 ? GetSystemMetrics(SM_CXMINIMIZED) : 160;
  const int h = GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFRAME);
  int x = 0, y = rc.bottom - h;
  for (Hwnd c = GetWindow(client, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsIconic(c)) continue;
    SetWindowPos(c, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    x += w;
    // Starts a new row when the next icon would not fit. With width 160 in an 800 client, five
    // fit, since 640 + 160 is still 800.
    if (x + w > rc.right) x = 0, y -= h;
  }
}

// Carries out WM_MDICREATE: settles position and style, creates the window hidden and at normal
// size, and then shows and activates it through the common path. Returns null if the record has no
// class, the client has no state or the window cannot be made.
Hwnd CreateChild(Hwnd client, const MDICREATESTRUCT* mcs) {
  if (!mcs || !mcs->szClass) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Rect rc;
  GetClientRect(client, &rc);
  int x = mcs->x, y = mcs->y, cx = mcs->cx, cy = mcs->cy;
  bool maximizeNew = false;
  UINT id;
  {
    std::lock_guard<std::mutex> g(g_mdiMu);
    ClientState* st = StateOf(client);
    if (!st) return nullptr;
    // A default x makes y default too, and a size of 0 then also counts as default. With a given
    // x, a 0 size is kept and only CW_USEDEFAULT is replaced.
    if (x == CW_USEDEFAULT) {
      const int step = CaptionStep();
      int i = st->placed++ % 8;
      x = y = i * step;
      if (cx == CW_USEDEFAULT || cx == 0) cx = std::max(rc.Width() * 3 / 4, 100);
      if (cy == CW_USEDEFAULT || cy == 0) cy = std::max(rc.Height() * 3 / 4, 60);
      // Back to the corner when the child would stick out. The count becomes 1, not 0, as this
      // child has taken place 0 and the next should get place 1.
      if (x + cx > rc.Width() || y + cy > rc.Height()) x = y = 0, st->placed = 1;
    }
    if (cx == CW_USEDEFAULT) cx = std::max(rc.Width() * 3 / 4, 100);
    if (cy == CW_USEDEFAULT) cy = std::max(rc.Height() * 3 / 4, 60);
    // A child made while the active one is maximised comes up maximised as well; it is then shown
    // and activated even without WS_VISIBLE.
    maximizeNew = st->maximized && st->active && IsWindow(st->active);
    id = st->idFirst + static_cast<UINT>(st->children.size());
  }
  DWORD style = mcs->style | WS_CHILD | WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU;
  if (!(GetWindowLong(client, GWL_STYLE) & MDIS_ALLCHILDSTYLES))
    style |= WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  const bool visible = (style & WS_VISIBLE) != 0;
  const bool maxStyle = (style & WS_MAXIMIZE) != 0;
  // Kept out of the creation so that the window first gets its normal rectangle, which Maximize
  // saves, and so that showing it goes together with Activate. What the caller asked for is
  // remembered in visible and maxStyle.
  style &= ~(WS_VISIBLE | WS_MAXIMIZE);
  // The record itself is passed as the creation parameter; MdiChildWnd::OnCreateChild gets its
  // context out of it.
  Hwnd child =
      CreateWindowEx(WS_EX_MDICHILD | WS_EX_WINDOWEDGE, mcs->szClass, mcs->szTitle, style, x, y, cx,
                     cy, client, reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)),
                     mcs->hOwner, const_cast<MDICREATESTRUCT*>(mcs));
  if (!child) return nullptr;
  {
    std::lock_guard<std::mutex> g(g_mdiMu);
    // Entered after creation has succeeded, so a failed child leaves nothing behind. The state is
    // looked up again because the lock was released and the creation handlers may have changed the
    // map.
    if (ClientState* st = StateOf(client)) st->children.push_back(child);
  }
  if (visible || maximizeNew || maxStyle) {
    // Shown without activation by the window system, because Activate does this with the right
    // order of messages.
    ShowWindow(child, SW_SHOWNOACTIVATE);
    Activate(client, child);
    if (maxStyle && IsWindow(child)) Maximize(client, child);
  }
  RefreshWindowMenu(client);
  return child;
}

// Takes a child out of the state while its window still exists and hands the activation on. It
// runs both from WM_MDIDESTROY and from the child's WM_DESTROY. The second run finds nothing to
// erase, and as the child is no longer active it just rebuilds the menu.
void ForgetChild(Hwnd client, Hwnd child) {
  Hwnd next = nullptr;
  bool wasActive = false;
  {
    std::lock_guard<std::mutex> g(g_mdiMu);
    ClientState* st = StateOf(client);
    if (!st) return;
    st->children.erase(std::remove(st->children.begin(), st->children.end(), child),
                       st->children.end());
    st->restore.erase(child);
    wasActive = st->active == child;
    // Cleared before Activate runs, so the closing child is not taken for the old one and resized
    // to normal just before it goes.
    if (wasActive) st->active = nullptr;
    // Without this, the first child made after the last one closed would come up maximised.
    if (st->children.empty()) st->maximized = false;
  }
  if (wasActive) {
    next = NextChild(client, child, false);
    // NextChild gives back the child itself if no other is visible; then there is nothing to
    // activate.
    if (next == child) next = nullptr;
    if (next) {
      Activate(client, next);
    } else {
      // No successor: the child is told that it is deactivated and nothing is activated, lParam
      // being 0. This lets its frame class update the main frame's menu and title.
      SendMessage(child, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(child), 0);
    }
  }
  RefreshWindowMenu(client);
}

LRESULT MdiClientProc(Hwnd hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
      ClientState st;
      // The creation record is optional; without it the client has no window menu and the default
      // first id. Its values are copied, so the caller's record need not outlive the creation.
      if (auto* ccs = static_cast<CLIENTCREATESTRUCT*>(cs ? cs->lpCreateParams : nullptr)) {
        st.windowMenu = ccs->hWindowMenu;
        if (ccs->idFirstChild) st.idFirst = ccs->idFirstChild;
      }
      std::lock_guard<std::mutex> g(g_mdiMu);
      Clients()[hwnd] = st;
      break;
    }
    case WM_NCDESTROY: {
      std::lock_guard<std::mutex> g(g_mdiMu);
      // After this StateOf gives null for the handle, and late calls from children end early.
      Clients().erase(hwnd);
      break;
    }
    case WM_MDICREATE:
      return reinterpret_cast<LRESULT>(
          CreateChild(hwnd, reinterpret_cast<const MDICREATESTRUCT*>(lParam)));
    case WM_MDIDESTROY: {
      auto child = reinterpret_cast<Hwnd>(wParam);
      // Checks that the handle is a living child of this client, so a stale or foreign handle is
      // ignored.
      if (IsWindow(child) && GetParent(child) == hwnd) {
        // First forgotten, then destroyed: the next child is active before the window goes, and
        // the child can still receive its message.
        ForgetChild(hwnd, child);
        ::plat::ui::DestroyWindow(child);
      }
      return 0;
    }
    case WM_MDIACTIVATE: {
      auto child = reinterpret_cast<Hwnd>(wParam);
      if (IsWindow(child) && GetParent(child) == hwnd) Activate(hwnd, child);
      return 0;
    }
    case WM_MDIGETACTIVE: {
      std::lock_guard<std::mutex> g(g_mdiMu);
      ClientState* st = StateOf(hwnd);
      Hwnd a = st ? st->active : nullptr;
      // The caller may pass no pointer. The answer comes from the child's own style bit, not from
      // the client's flag.
      if (lParam)
        *reinterpret_cast<BOOL*>(lParam) =
            a && (GetWindowLong(a, GWL_STYLE) & WS_MAXIMIZE) ? TRUE : FALSE;
      return reinterpret_cast<LRESULT>(a);
    }
    case WM_MDINEXT: {
      Hwnd from = reinterpret_cast<Hwnd>(wParam);
      // A null wParam means to start from the active child.
      if (!from) {
        std::lock_guard<std::mutex> g(g_mdiMu);
        ClientState* st = StateOf(hwnd);
        from = st ? st->active : nullptr;
      }
      // Next: the active one goes to the bottom and the one below it comes up.
      Hwnd next = NextChild(hwnd, from, lParam != 0);
      if (next && next != from) {
        Activate(hwnd, next);
        // Sending the old child to the bottom makes repeated steps visit them all. From A, B, C
        // the first step gives B, C, A and the next C, A, B; without it the steps would swap A and
        // B for ever. Going backwards raises the bottom child, which already cycles.
        if (!lParam && from && IsWindow(from))
          SetWindowPos(from, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      }
      return 0;
    }
    case WM_MDIMAXIMIZE: {
      auto child = reinterpret_cast<Hwnd>(wParam);
      if (IsWindow(child) && GetParent(child) == hwnd) {
        // Activated first, so a child that was maximised before gives up its size. If that already
        // maximised this one, the next call refits it and keeps the saved rectangle.
        Activate(hwnd, child);
        Maximize(hwnd, child);
      }
      return 0;
    }
    case WM_MDIRESTORE: {
      auto child = reinterpret_cast<Hwnd>(wParam);
      if (IsWindow(child) && GetParent(child) == hwnd) Restore(hwnd, child, true);
      return 0;
    }
    case WM_MDICASCADE:
      return Cascade(hwnd, static_cast<UINT>(wParam));
    case WM_MDITILE:
      return Tile(hwnd, static_cast<UINT>(wParam));
    case WM_MDIICONARRANGE:
      IconArrange(hwnd);
      return 0;
    // A zero parameter leaves that part as it is. The previous frame menu is read before the
    // change, since it is the result.
    case WM_MDISETMENU: {
      Hwnd frame = GetParent(hwnd);
      HMENU old = GetMenu(frame);
      if (wParam) ::plat::ui::SetMenu(frame, reinterpret_cast<HMENU>(wParam));
      if (lParam) {
        std::lock_guard<std::mutex> g(g_mdiMu);
        if (ClientState* st = StateOf(hwnd)) st->windowMenu = reinterpret_cast<HMENU>(lParam);
      }
      RefreshWindowMenu(hwnd);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_MDIREFRESHMENU:
      RefreshWindowMenu(hwnd);
      return reinterpret_cast<LRESULT>(GetMenu(GetParent(hwnd)));
    case WM_SIZE: {
      Hwnd active = nullptr;
      bool maximized = false;
      {
        std::lock_guard<std::mutex> g(g_mdiMu);
        if (ClientState* st = StateOf(hwnd)) active = st->active, maximized = st->maximized;
      }
      // The maximised child has to follow the client's new size; its saved normal rectangle stays
      // as it was.
      if (maximized && active && IsWindow(active)) Maximize(hwnd, active);
      break;
    }
    case WM_ERASEBKGND: {
      auto dc = reinterpret_cast<HDC>(wParam);
      Rect r;
      GetClientRect(hwnd, &r);
      // The visual manager may paint the background itself; the system colour is used when there
      // is none or it declines.
      if (VisualManager* vm = VisualManager::GetInstance())
        if (vm->OnEraseMDIClientArea(Dc::FromHandle(dc), r)) return TRUE;
      FillRect(dc, &r, GetSysColorBrush(COLOR_APPWORKSPACE));
      return TRUE;
    }
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

void RegisterMdiClientClass() {
  // The initialiser of a local static runs once, even with several threads, so each MDI frame can
  // call this before making its client.
  static const bool done = [] {
    WNDCLASS wc;
    wc.lpfnWndProc = &MdiClientProc;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground =
        reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_APPWORKSPACE + 1));
    wc.lpszClassName = L"MDIClient";
    RegisterClass(&wc);
    return true;
  }();
  (void)done;
}

// The default handling for an MDI frame: picks from the child list, the focus and the size are
// passed to the client. Without a living client it is plain DefWindowProc.
LRESULT DefFrameProc(Hwnd hwnd, Hwnd client, UINT message, WPARAM wParam, LPARAM lParam) {
  if (client && IsWindow(client)) {
    switch (message) {
      case WM_COMMAND: {
        const UINT id = LOWORD(wParam);
        UINT first;
        std::vector<Hwnd> kids;
        {
          std::lock_guard<std::mutex> g(g_mdiMu);
          ClientState* st = StateOf(client);
          first = st ? st->idFirst : AFX_IDM_FIRST_MDICHILD;
          if (st) kids = st->children;
        }
        if (id >= first && id < first + 9) {
          std::vector<Hwnd> shown;
          // The same filter and order as in RefreshWindowMenu, so a position in the menu is a
          // position here. With the first id 0xFF00, command 0xFF02 is the third visible child.
          for (Hwnd k : kids)
            if (IsWindow(k) && IsWindowVisible(k)) shown.push_back(k);
          const std::size_t i = id - first;
          // The menu may be older than the children's state; an id beyond the list is swallowed
          // without effect.
          if (i < shown.size())
            SendMessage(client, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(shown[i]), 0);
          return 0;
        }
        break;
      }
      case WM_SETFOCUS:
        SetFocus(client);
        return 0;
      case WM_SIZE: {
        Rect r;
        GetClientRect(hwnd, &r);
        MoveWindow(client, 0, 0, r.Width(), r.Height(), TRUE);
        return 0;
      }
      default:
        break;
    }
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// The default handling for an MDI child. It turns activation, closing and the system commands into
// messages to its parent, the client, so that the client's state and the windows change together.
LRESULT DefMDIChildProc(Hwnd hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Hwnd client = GetParent(hwnd);
  switch (message) {
    case WM_MOUSEACTIVATE:
    case WM_CHILDACTIVATE:
    case WM_SETFOCUS: {
      // Asks first, because Activate itself sets the focus to the child, which brings WM_SETFOCUS
      // back here.
      if (client && SendMessage(client, WM_MDIGETACTIVE, 0, 0) != reinterpret_cast<LRESULT>(hwnd))
        SendMessage(client, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(hwnd), 0);
      // A mouse click still needs DefWindowProc, whose result says whether to activate and whether
      // to pass the click on.
      if (message == WM_MOUSEACTIVATE) break;
      return 0;
    }
    case WM_CLOSE:
      // Closing goes through the client, which activates the next child before this window is
      // destroyed.
      if (client) SendMessage(client, WM_MDIDESTROY, reinterpret_cast<WPARAM>(hwnd), 0);
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command itself, so they are masked off before
      // comparing.
      switch (wParam & 0xFFF0) {
        case SC_MAXIMIZE:
          if (client) SendMessage(client, WM_MDIMAXIMIZE, reinterpret_cast<WPARAM>(hwnd), 0);
          return 0;
        case SC_RESTORE:
          // Only a maximised child is restored by the client; for a minimised one DefWindowProc
          // does the work.
          if (client && (GetWindowLong(hwnd, GWL_STYLE) & WS_MAXIMIZE)) {
            SendMessage(client, WM_MDIRESTORE, reinterpret_cast<WPARAM>(hwnd), 0);
            return 0;
          }
          break;
        case SC_NEXTWINDOW:
          if (client) SendMessage(client, WM_MDINEXT, 0, 0);
          return 0;
        default:
          break;
      }
      break;
    case WM_DESTROY:
      // Catches children that are destroyed directly, without WM_MDIDESTROY.
      if (client) ForgetChild(client, hwnd);
      break;
    case WM_SETTEXT: {
      // The default procedure must store the new text first, because the menu is rebuilt from the
      // window's text.
      const LRESULT r = DefWindowProc(hwnd, message, wParam, lParam);
      if (client) RefreshWindowMenu(client);
      return r;
    }
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// Handles Ctrl+F4 (close), Ctrl+F6 and Ctrl+Tab (next, or previous with Shift). TRUE means the key
// is used up; with no active child it is left to normal handling.
BOOL TranslateMDISysAccel(Hwnd client, MSG* msg) {
  if (!client || !msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
    return FALSE;
  const bool ctrl = GetKeyState(VK_CONTROL) < 0;
  if (!ctrl) return FALSE;
  Hwnd active = reinterpret_cast<Hwnd>(SendMessage(client, WM_MDIGETACTIVE, 0, 0));
  if (!active) return FALSE;
  if (msg->wParam == VK_F4) {
    // Posted rather than sent, so the child closes after the handling of this key message is over.
    PostMessage(active, WM_SYSCOMMAND, SC_CLOSE, 0);
    return TRUE;
  }
  if (msg->wParam == VK_F6 || msg->wParam == VK_TAB) {
    SendMessage(client, WM_MDINEXT, reinterpret_cast<WPARAM>(active),
                GetKeyState(VK_SHIFT) < 0 ? 1 : 0);
    return TRUE;
  }
  return FALSE;
}

// The MDI frame

UI_IMPLEMENT_DYNCREATE(MdiFrameWnd, FrameWnd)

const MessageMap& MdiFrameWnd::GetThisMessageMap() {
  // The update range works because the ids from ID_WINDOW_NEW to ID_WINDOW_TILE_VERT (0xE130 to
  // 0xE134) are exactly the five commands above it. They are enabled while a child is active.
  static const auto map = MessageMap::Of<MdiFrameWnd, FrameWnd>({
      plat::ui::OnCommand(ID_WINDOW_CASCADE, &MdiFrameWnd::OnWindowCascade),
      plat::ui::OnCommand(ID_WINDOW_TILE_HORZ, &MdiFrameWnd::OnWindowTileHorz),
      plat::ui::OnCommand(ID_WINDOW_TILE_VERT, &MdiFrameWnd::OnWindowTileVert),
      plat::ui::OnCommand(ID_WINDOW_ARRANGE, &MdiFrameWnd::OnWindowArrange),
      plat::ui::OnCommand(ID_WINDOW_NEW, &MdiFrameWnd::OnWindowNew),
      OnUpdateCommandUIRange(ID_WINDOW_NEW, ID_WINDOW_TILE_VERT,
                             &MdiFrameWnd::OnUpdateMDIWindowCmd),
  });
  return map;
}

HMENU MdiFrameWnd::GetWindowMenuPopup(HMENU menuBar) {
  if (!menuBar) return nullptr;
  // The last popup that holds a window command, else the last popup but one.
  for (int i = GetMenuItemCount(menuBar) - 1; i >= 0; --i) {
    HMENU pop = ::plat::ui::GetSubMenu(menuBar, i);
    if (!pop) continue;
    for (int k = 0; k < GetMenuItemCount(pop); ++k) {
      // Looks at the direct items of each popup, not into nested ones.
      const UINT id = GetMenuItemID(pop, k);
      if (id >= ID_WINDOW_NEW && id <= ID_WINDOW_TILE_VERT) return pop;
    }
  }
  // With no such popup the result is null, and a client created with it shows no child list.
  return nullptr;
}

BOOL MdiFrameWnd::OnCreateClient(CREATESTRUCT* cs, CreateContext*) {
  // Takes the popup from the default menu, so that menu must be set before the frame's window is
  // created for the child list to appear.
  return CreateClient(cs, GetWindowMenuPopup(m_hMenuDefault));
}

BOOL MdiFrameWnd::CreateClient(CREATESTRUCT*, HMENU windowMenu) {
  RegisterMdiClientClass();
  CLIENTCREATESTRUCT ccs;
  ccs.hWindowMenu = windowMenu;
  ccs.idFirstChild = AFX_IDM_FIRST_MDICHILD;
  Rect r;
  GetClientRect(&r);
  // The client takes the id of the pane child, and so the place where a plain frame has its view.
  m_hWndMDIClient = CreateWindowEx(
      WS_EX_CLIENTEDGE, L"MDIClient", nullptr,
      WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, r.Width(), r.Height(),
      m_hWnd, reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(AFX_IDW_PANE_FIRST)), nullptr,
      &ccs);
  return m_hWndMDIClient ? TRUE : FALSE;
}

MdiChildWnd* MdiFrameWnd::MDIGetActive(BOOL* pbMaximized) const {
  // Set first, so the caller gets a defined answer even when there is no client to ask.
  if (pbMaximized) *pbMaximized = FALSE;
  if (!m_hWndMDIClient) return nullptr;
  auto h = reinterpret_cast<Hwnd>(::plat::ui::SendMessage(m_hWndMDIClient, WM_MDIGETACTIVE, 0,
                                                          reinterpret_cast<LPARAM>(pbMaximized)));
  // An active window that is not an MdiChildWnd object gives null.
  return dynamic_cast<MdiChildWnd*>(Window::FromHandlePermanent(h));
}

void MdiFrameWnd::MDIActivate(Window* child) {
  ::plat::ui::SendMessage(m_hWndMDIClient, WM_MDIACTIVATE,
                          reinterpret_cast<WPARAM>(SafeHwnd(child)), 0);
}
void MdiFrameWnd::MDICascade(int type) {
  ::plat::ui::SendMessage(m_hWndMDIClient, WM_MDICASCADE, static_cast<WPARAM>(type), 0);
}
void MdiFrameWnd::MDITile(int type) {
  ::plat::ui::SendMessage(m_hWndMDIClient, WM_MDITILE, static_cast<WPARAM>(type), 0);
}
void MdiFrameWnd::MDIIconArrange() {
  ::plat::ui::SendMessage(m_hWndMDIClient, WM_MDIICONARRANGE, 0, 0);
}
void MdiFrameWnd::MDIMaximize(Window* child) {
  ::plat::ui::SendMessage(m_hWndMDIClient, WM_MDIMAXIMIZE,
                          reinterpret_cast<WPARAM>(SafeHwnd(child)), 0);
}
void MdiFrameWnd::MDIRestore(Window* child) {
  ::plat::ui::SendMessage(m_hWndMDIClient, WM_MDIRESTORE, reinterpret_cast<WPARAM>(SafeHwnd(child)),
                          0);
}
void MdiFrameWnd::MDINext() {
  ::plat::ui::SendMessage(m_hWndMDIClient, WM_MDINEXT, 0, 0);
}
void MdiFrameWnd::MDIPrev() {
  ::plat::ui::SendMessage(m_hWndMDIClient, WM_MDINEXT, 0, 1);
}
HMENU MdiFrameWnd::MDISetMenu(HMENU frameMenu, HMENU windowMenu) {
  return reinterpret_cast<HMENU>(::plat::ui::SendMessage(m_hWndMDIClient, WM_MDISETMENU,
                                                         reinterpret_cast<WPARAM>(frameMenu),
                                                         reinterpret_cast<LPARAM>(windowMenu)));
}

MdiChildWnd* MdiFrameWnd::CreateNewChild(const RuntimeClass* cls, UINT nResource, HMENU sharedMenu,
                                         HACCEL sharedAccel) {
  // The class test is what makes the static_cast below valid.
  if (!cls || !cls->IsDerivedFrom(UI_RUNTIME_CLASS(MdiChildWnd))) return nullptr;
  auto* child = static_cast<MdiChildWnd*>(cls->CreateObject());
  if (!child) return nullptr;
  // Set before LoadFrame, because the child may already be activated while it is created, and
  // OnMDIActivate then shows this menu.
  child->m_hMenuShared = sharedMenu;
  child->m_hAccelShared = sharedAccel;
  // On failure the object has already deleted itself (see Create), so it must be neither deleted
  // nor used here.
  if (!child->LoadFrame(nResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE | WS_CHILD, this, nullptr))
    return nullptr;
  child->InitialUpdateFrame(nullptr, TRUE);
  return child;
}

FrameWnd* MdiFrameWnd::GetActiveFrame() {
  MdiChildWnd* c = MDIGetActive();
  return c ? static_cast<FrameWnd*>(c) : this;
}

BOOL MdiFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, CmdHandlerInfo* pHandlerInfo) {
  // The active child, and with it its view, gets a command before the frame; the frame's own
  // routing sees what is left over.
  if (MdiChildWnd* c = MDIGetActive(); c && c->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
    return TRUE;
  return FrameWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// A window whose class has its own procedure goes the base class's way; otherwise DefFrameProc
// adds the MDI handling to the system default.
LRESULT MdiFrameWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper && m_pfnSuper != &::plat::ui::DefWindowProc)
    return FrameWnd::DefWindowProc(message, wParam, lParam);
  return DefFrameProc(m_hWnd, m_hWndMDIClient, message, wParam, lParam);
}

BOOL MdiFrameWnd::PreTranslateMessage(MSG* pMsg) {
  if (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST) {
    if (MdiChildWnd* c = MDIGetActive()) {
      // Accelerators are translated for the frame's window, not the child's: the command arrives
      // at the frame and OnCmdMsg routes it back to the child. The child's table comes first, then
      // the frame's, then the MDI keys, so a table may redefine Ctrl+F4.
      if (c->m_hAccelShared && TranslateAccelerator(m_hWnd, c->m_hAccelShared, pMsg)) return TRUE;
    }
    if (m_hAccelTable && TranslateAccelerator(m_hWnd, m_hAccelTable, pMsg)) return TRUE;
    if (TranslateMDISysAccel(m_hWndMDIClient, pMsg)) return TRUE;
  }
  return FALSE;
}

void MdiFrameWnd::OnUpdateFrameTitle(BOOL bAddToTitle) {
  if ((GetStyle() & FWS_ADDTOTITLE) == 0) return;
  BOOL maximized = FALSE;
  MdiChildWnd* child = MDIGetActive(&maximized);
  // With no child, or a maximised one, neither branch has a name to show and null is passed.
  // Otherwise it is the document's title or, without a document or with bAddToTitle off, the
  // child's own.
  Document* doc = child && !maximized ? child->GetActiveDocument() : nullptr;
  if (bAddToTitle && doc) {
    UpdateFrameTitleForDocument(doc->GetTitle().c_str());
  } else {
    std::wstring t = child && !maximized ? child->GetTitle() : std::wstring();
    UpdateFrameTitleForDocument(t.empty() ? nullptr : t.c_str());
  }
}

void MdiFrameWnd::RecalcLayout(BOOL bNotify) {
  FrameWnd::RecalcLayout(bNotify);
}

void MdiFrameWnd::OnUpdateFrameMenu(HMENU hMenuAlt) {
  HMENU menu = hMenuAlt;
  if (!menu) {
    MdiChildWnd* child = MDIGetActive();
    // Order of choice: the menu passed in, the active child's shared menu, the frame's default.
    menu = child && child->m_hMenuShared ? child->m_hMenuShared : m_hMenuDefault;
  }
  if (GetMenuBar()) {
    FrameWnd::OnUpdateFrameMenu(menu);
    return;
  }
  // Changed only if it differs, since children sharing one menu are switched often. The window
  // popup of the new menu is passed along, so that the child list is built there.
  if (menu && GetMenu(m_hWnd) != menu) MDISetMenu(menu, GetWindowMenuPopup(menu));
}

void MdiFrameWnd::OnWindowCascade() {
  MDICascade();
}
void MdiFrameWnd::OnWindowTileHorz() {
  MDITile(MDITILE_HORIZONTAL);
}
void MdiFrameWnd::OnWindowTileVert() {
  MDITile(MDITILE_VERTICAL);
}
void MdiFrameWnd::OnWindowArrange() {
  MDIIconArrange();
}
void MdiFrameWnd::OnWindowNew() {
  MdiChildWnd* active = MDIGetActive();
  Document* doc = active ? active->GetActiveDocument() : nullptr;
  if (!doc || !doc->GetDocTemplate()) return;
  // Opens a second frame on the same document, with the active child as the model, and then runs
  // the initial update. Without a document or template the command does nothing.
  FrameWnd* frame = doc->GetDocTemplate()->CreateNewFrame(doc, active);
  if (frame) doc->GetDocTemplate()->InitialUpdateFrame(frame, doc);
}
void MdiFrameWnd::OnUpdateMDIWindowCmd(CmdUI* cmdUI) {
  cmdUI->Enable(MDIGetActive() != nullptr);
}

// MDI child frames

UI_IMPLEMENT_DYNCREATE(MdiChildWnd, FrameWnd)

const MessageMap& MdiChildWnd::GetThisMessageMap() {
  static const auto map = MessageMap::Of<MdiChildWnd, FrameWnd>({
      On(WM_CREATE, &MdiChildWnd::OnCreateChild),
      OnMessage(WM_MDIACTIVATE, &MdiChildWnd::OnMdiActivateMsg),
  });
  return map;
}

BOOL MdiChildWnd::PreCreateWindow(CREATESTRUCT& cs) {
  cs.style |= WS_CHILD;
  return FrameWnd::PreCreateWindow(cs);
}

BOOL MdiChildWnd::LoadFrame(UINT nIDResource, DWORD style, Window* parent, CreateContext* context) {
  m_nIDHelp = nIDResource;
  auto* frame = dynamic_cast<MdiFrameWnd*>(parent);
  if (!frame)
    if (App* app = GetApp()) frame = dynamic_cast<MdiFrameWnd*>(app->m_pMainWnd);
  if (!frame || !frame->m_hWndMDIClient) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // Failure before a window exists: no WM_NCDESTROY will come, so the frame object is released
    // here, and no member may be used after it.
    PostNcDestroy();
    return FALSE;
  }
  std::wstring title = Resources::String(nIDResource);
  if (auto nl = title.find(L'\n'); nl != std::wstring::npos) title.resize(nl);
  HICON icon = LoadIcon(Resources::Current(), MAKEINTRESOURCE(nIDResource));
  const wchar_t* cls = RegisterWndClass(
      CS_DBLCLKS, LoadCursor(nullptr, IDC_ARROW),
      reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1)), icon);
  // The object may be gone after a failed Create, so the function returns at once.
  if (!Create(cls, title.c_str(), style, rectDefault, frame, context)) return FALSE;
  // Without a context nobody else is expected to start the views, so the initial update is sent
  // from here; with one it is left to the caller.
  if (!context) SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE, TRUE);
  return TRUE;
}

BOOL MdiChildWnd::Create(const wchar_t* className, const wchar_t* title, DWORD style,
                         const Rect& rect, MdiFrameWnd* parent, CreateContext* context) {
  // The object stays alive here, unlike in the other failures, because it belongs to the window it
  // already has.
  if (m_hWnd) return FALSE;
  if (!parent)
    if (App* app = GetApp()) parent = dynamic_cast<MdiFrameWnd*>(app->m_pMainWnd);
  if (!parent || !parent->m_hWndMDIClient) {
    PostNcDestroy();
    return FALSE;
  }
  CREATESTRUCT cs;
  cs.lpszClass = className;
  cs.lpszName = title;
  cs.style = static_cast<LONG>(style | WS_CHILD);
  cs.hwndParent = parent->m_hWndMDIClient;
  const bool def = rect == rectDefault;
  // The default rectangle is passed on as CW_USEDEFAULT in all four values, which makes
  // CreateChild choose the cascade place and size.
  cs.x = def ? CW_USEDEFAULT : rect.left;
  cs.y = def ? CW_USEDEFAULT : rect.top;
  cs.cx = def ? CW_USEDEFAULT : rect.Width();
  cs.cy = def ? CW_USEDEFAULT : rect.Height();
  cs.lpCreateParams = context;
  // An override may change class, title, style or position in cs; that is why the MDI record is
  // filled from cs only after this call.
  if (!PreCreateWindow(cs)) {
    PostNcDestroy();
    return FALSE;
  }
  m_strTitle = cs.lpszName ? cs.lpszName : L"";
  MDICREATESTRUCT mcs;
  mcs.szClass = cs.lpszClass;
  mcs.szTitle = cs.lpszName;
  mcs.x = cs.x;
  mcs.y = cs.y;
  mcs.cx = cs.cx;
  mcs.cy = cs.cy;
  mcs.style = static_cast<DWORD>(cs.style);
  // The creation parameter is taken by the MDI record itself, so the context travels in its lParam
  // and OnCreateChild unpacks it.
  mcs.lParam = reinterpret_cast<LPARAM>(context);
  bool bound = false;
  // The window is created inside the client's procedure, so this object meets its handle through
  // the callback: it attaches, puts the wrapper procedure in and keeps the former one in
  // m_pfnSuper. bound records that a window was made, which decides who releases the object on
  // failure.
  detail::SetCreationCallback([this, &bound](Hwnd h) {
    bound = true;
    Attach(h);
    PreSubclassWindow();
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&detail::WrapperProc)));
  });
  Hwnd h = reinterpret_cast<Hwnd>(::plat::ui::SendMessage(parent->m_hWndMDIClient, WM_MDICREATE, 0,
                                                          reinterpret_cast<LPARAM>(&mcs)));
  // The callback refers to the local variable bound. If no window was made it could otherwise
  // still be set after this function has returned.
  detail::SetCreationCallback(nullptr);
  if (!h) {
    // A window that was made went with its WM_NCDESTROY (and deleted this frame); otherwise
    // the frame goes here. Either way nothing of it is touched.
    if (!bound) PostNcDestroy();
    return FALSE;
  }
  return TRUE;
}

int MdiChildWnd::OnCreateChild(CREATESTRUCT* cs) {
  auto* mcs = static_cast<MDICREATESTRUCT*>(cs->lpCreateParams);
  // lpCreateParams points to the MDI record here, not to the context as in a plain frame.
  auto* context = mcs ? reinterpret_cast<CreateContext*>(mcs->lParam) : nullptr;
  return OnCreateHelper(cs, context);
}

MdiFrameWnd* MdiChildWnd::GetMDIFrame() const {
  // Two steps up: the parent of a child is the client window, and the client's parent is the
  // frame.
  Hwnd client = ::plat::ui::GetParent(m_hWnd);
  return client ? dynamic_cast<MdiFrameWnd*>(
                      Window::FromHandlePermanent(::plat::ui::GetParent(client)))
                : nullptr;
}

void MdiChildWnd::MDIDestroy() {
  Hwnd client = ::plat::ui::GetParent(m_hWnd);
  ::plat::ui::SendMessage(client, WM_MDIDESTROY, reinterpret_cast<WPARAM>(m_hWnd), 0);
}
void MdiChildWnd::MDIActivate() {
  ::plat::ui::SendMessage(::plat::ui::GetParent(m_hWnd), WM_MDIACTIVATE,
                          reinterpret_cast<WPARAM>(m_hWnd), 0);
}
void MdiChildWnd::MDIMaximize() {
  ::plat::ui::SendMessage(::plat::ui::GetParent(m_hWnd), WM_MDIMAXIMIZE,
                          reinterpret_cast<WPARAM>(m_hWnd), 0);
}
void MdiChildWnd::MDIRestore() {
  ::plat::ui::SendMessage(::plat::ui::GetParent(m_hWnd), WM_MDIRESTORE,
                          reinterpret_cast<WPARAM>(m_hWnd), 0);
}

BOOL MdiChildWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  if (!IsWindow(m_hWnd)) return FALSE;
  // Goes through the client so that the next child is activated. The object may have been deleted
  // when this returns, so no member is read afterwards.
  MDIDestroy();
  return TRUE;
}

// Without a special class procedure everything gets the MDI child's defaults. With one, the
// messages listed below still go to DefMDIChildProc, as closing, the system commands and
// activation need the client.
LRESULT MdiChildWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper && m_pfnSuper != &::plat::ui::DefWindowProc) {
    // The class procedure below the wrapper, with the MDI child's defaults around it.
    if (message == WM_CLOSE || message == WM_SYSCOMMAND || message == WM_MOUSEACTIVATE ||
        message == WM_CHILDACTIVATE || message == WM_DESTROY)
      return DefMDIChildProc(m_hWnd, message, wParam, lParam);
    return FrameWnd::DefWindowProc(message, wParam, lParam);
  }
  return DefMDIChildProc(m_hWnd, message, wParam, lParam);
}

BOOL MdiChildWnd::PreTranslateMessage(MSG*) {
  return FALSE;  // the MDI frame translates the child's accelerators
}

void MdiChildWnd::OnUpdateFrameTitle(BOOL bAddToTitle) {
  // The main frame's title depends on its active child, so it is updated too, even if this child's
  // style leaves its own title alone.
  if (MdiFrameWnd* frame = GetMDIFrame()) frame->OnUpdateFrameTitle(bAddToTitle);
  if (!(GetStyle() & FWS_ADDTOTITLE)) return;
  Document* doc = GetActiveDocument();
  if (bAddToTitle && doc) {
    std::wstring t = doc->GetTitle();
    if (m_nWindow > 0) t += L":" + std::to_wstring(m_nWindow);
    // Set only if different, because a new text makes the client rebuild the window menu. The
    // second view of a document "Plan" shows as "Plan:2".
    if (GetWindowText() != t) SetWindowText(t.c_str());
  }
}

void MdiChildWnd::ActivateFrame(int nCmdShow) {
  // -1 means no particular wish: a hidden child is shown, a visible one keeps its state and is
  // only activated.
  if (nCmdShow == -1) nCmdShow = IsWindowVisible() ? -1 : SW_SHOWNORMAL;
  // A normal show becomes one without activation, which MDIActivate then does through the client.
  if (nCmdShow != -1) ShowWindow(nCmdShow == SW_SHOWNORMAL ? SW_SHOWNOACTIVATE : nCmdShow);
  MDIActivate();
}

LRESULT MdiChildWnd::OnMdiActivateMsg(WPARAM wParam, LPARAM lParam) {
  Default();
  auto activating = reinterpret_cast<Hwnd>(lParam);
  auto deactivating = reinterpret_cast<Hwnd>(wParam);
  // Old and new child receive the same message; the one whose handle is in lParam is being
  // activated.
  OnMDIActivate(activating == m_hWnd, Window::FromHandle(activating),
                Window::FromHandle(deactivating));
  return 0;
}

// The old view is deactivated before the frame changes, and the new one activated after the menu
// is in place.
void MdiChildWnd::OnMDIActivate(BOOL bActivate, Window*, Window*) {
  View* view = GetActiveView();
  if (!bActivate && view) view->OnActivateView(FALSE, view, view);
  MdiFrameWnd* frame = GetMDIFrame();
  if (frame) {
    if (bActivate) {
      frame->OnUpdateFrameMenu(m_hMenuShared);
    } else {
      // A leaving child only marks the menu for a later update. Usually another child is activated
      // right after it and sets its own menu, so a change here would be wasted.
      frame->m_nIdleFlags |= idleMenu;
    }
    frame->DelayUpdateFrameTitle();
  }
  if (bActivate && view) view->OnActivateView(TRUE, view, view);
}

}  // namespace plat::ui
