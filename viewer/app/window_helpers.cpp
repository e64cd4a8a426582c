/*
 * Window utilities on top of the platform's window calls: recursive walks that invalidate and
 * paint window trees, a nested message pump for long work, and helpers for window order, clipping
 * and rectangles. The walks take the first child and then its next siblings, going below each one
 * before moving on. Invalidating only marks an area, while the update walk makes windows paint at
 * once, so the two are used as a pair. The whole-application calls start from the main window that
 * the framework reports for the calling thread.
 */
#include "viewer/app/window_helpers.h"

#include "platform/base/clock.h"
#include "platform/base/format.h"
#include "platform/base/text.h"

#include <algorithm>
#include "platform/sync/thread.h"
#include "platform/ui/gdi.h"
#include "platform/ui/wnd.h"
#include "viewer/app/app_interface.h"
#include "viewer/core/debug_trace.h"

namespace {

namespace ui = plat::ui;
namespace win = plat::ui::win;

constexpr unsigned int kDoneCommand = 33022;
constexpr unsigned int kWalkFrameChange = 4;
constexpr unsigned int kWalkNonClient = 2;

ui::Hwnd MainWindow() {
  ui::Thread* thread = ui::GetThread();
  ui::Window* main = thread ? thread->GetMainWnd() : nullptr;
  return ui::SafeHwnd(main);
}

// Parent first, then depth: a child is invalidated and handled by the flags before the walk goes
// below it. The window passed in is not touched, so the caller must treat the root itself.
void Walk(ui::Hwnd parent, unsigned int flags) {
  for (ui::Hwnd child = ui::GetWindow(parent, win::GW_CHILD); child;
       child = ui::GetWindow(child, win::GW_HWNDNEXT)) {
    if (flags & kWalkFrameChange)
      ui::SetWindowPos(child, nullptr, 0, 0, 0, 0,
                       win::SWP_FRAMECHANGED | win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOZORDER |
                           win::SWP_NOOWNERZORDER | win::SWP_NOACTIVATE);
    ui::InvalidateRect(child, nullptr, win::TRUE);
    if (flags & kWalkNonClient) {
      ui::InvalidateRect(child, nullptr, win::TRUE);
      // A wParam of 1 means the entire frame, in place of a region handle.
      ui::SendMessage(child, win::WM_NCPAINT, 1, 0);
    }
    Walk(child, flags);
  }
}

// UpdateWindow paints directly, without waiting for the queue, but only where something is already
// invalid. An invalidation therefore has to come first.
void UpdateTree(ui::Hwnd window, bool nonClient) {
  if (!window) return;
  if (nonClient) ui::SendMessage(window, win::WM_NCPAINT, 1, 0);
  ui::UpdateWindow(window);
  for (ui::Hwnd child = ui::GetWindow(window, win::GW_CHILD); child;
       child = ui::GetWindow(child, win::GW_HWNDNEXT))
    UpdateTree(child, nonClient);
}

// Covers the descendants only; DXUTIL_InvalidateTree marks the root before calling it.
void InvalidateAll(ui::Hwnd window) {
  for (ui::Hwnd child = ui::GetWindow(window, win::GW_CHILD); child;
       child = ui::GetWindow(child, win::GW_HWNDNEXT)) {
    ui::InvalidateRect(child, nullptr, win::TRUE);
    InvalidateAll(child);
  }
}

}  // namespace

// Frames are painted during the call, client areas are only marked and follow with the next paint
// messages. The traced time therefore leaves out the client painting.
void DXUTIL_RepaintApp() {
  const std::uint32_t start = plat::TickCount();
  const ui::Hwnd main = MainWindow();
  if (main && ui::IsWindow(main)) {
    ui::InvalidateRect(main, nullptr, win::TRUE);
    ui::InvalidateRect(main, nullptr, win::TRUE);
    ui::SendMessage(main, win::WM_NCPAINT, 1, 0);
    Walk(main, kWalkNonClient);
  }
  // The 32-bit difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 gives 32.
  DebugTrace(L"DXUTIL_RepaintApp() took %d ms\n", static_cast<int>(plat::TickCount() - start));
}

void DXUTIL_UpdateApp(bool nonClient) { UpdateTree(MainWindow(), nonClient); }

void DXUTIL_UpdateWindowTree(ui::Hwnd window, bool nonClient) {
  if (ui::IsWindow(window)) UpdateTree(window, nonClient);
}

void DXUTIL_InvalidateTree(ui::Hwnd window) {
  if (!ui::IsWindow(window)) return;
  ui::InvalidateRect(window, nullptr, win::TRUE);
  InvalidateAll(window);
}

bool DXUTIL_PumpMessages(bool updateWindows) {
  // Checked before the loop and after each dispatched message, because a handler may itself begin
  // the shut-down.
  if (CAppHandler::IsAppShuttingDown()) return true;
  ui::Thread* thread = ui::GetThread();
  win::MSG msg;
  while (ui::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
    if (!msg.hwnd) {
      if (msg.message == plat::WM_QUIT || msg.message == win::WM_CLOSE || msg.message == kDoneCommand) {
        // Kept for the main loop.
        if (msg.message == plat::WM_QUIT)
          plat::PostQuitMessage(static_cast<int>(msg.wParam));
        else
          ui::PostThreadMessage(plat::CurrentThreadId(), msg.message, msg.wParam, msg.lParam);
        // Must leave the loop here: the next peek would fetch the message just posted again,
        // without end.
        return CAppHandler::IsAppShuttingDown();
      }
      // A thread message has no window procedure, so the framework thread gets the first chance at
      // it.
      if (!(thread && thread->DispatchThreadMessageEx(&msg))) ui::DispatchMessage(&msg);
    } else {
      ui::DispatchMessage(&msg);
    }
    if (CAppHandler::IsAppShuttingDown()) return true;
  }
  if (updateWindows) UpdateTree(MainWindow(), false);
  return CAppHandler::IsAppShuttingDown();
}

bool DXUTIL_RunIdle() {
  ui::App* app = ui::GetApp();
  return app && app->OnIdle(static_cast<win::LONG>(0)) != win::FALSE;
}

win::LRESULT DXUTIL_SendMessageDroppingPending(ui::Hwnd window, win::UINT message, win::WPARAM wParam,
                                               win::LPARAM lParam) {
  // Queued copies are discarded with their parameters, so a burst is handled once, with the newest
  // values.
  win::MSG pending;
  while (ui::PeekMessage(&pending, window, message, message, win::PM_REMOVE)) {
  }
  return ui::SendMessage(window, message, wParam, lParam);
}

void DXUTIL_RestoreZOrder(const ui::Hwnd* windows, int count) {
  if (!windows) return;
  int first = 0;
  while (first < count && !windows[first]) ++first;
  // Leading null entries are skipped; if the first real window has no parent, the order stays as
  // it is.
  if (first >= count || !ui::GetParent(windows[first])) return;
  // The first window goes to the top and the others follow below it in list order: {A, null, B}
  // puts B right under A.
  ui::Hwnd previous = win::HWND_TOP;
  for (int i = first; i < count; ++i) {
    if (!windows[i]) continue;
    ui::SetWindowPos(windows[i], previous, 0, 0, 0, 0,
                     win::SWP_NOACTIVATE | win::SWP_NOREDRAW | win::SWP_NOMOVE | win::SWP_NOSIZE);
    previous = windows[i];
  }
}

// Counts the children of the window's parent, the window included: with two siblings the result is
// 3.
int DXUTIL_GetChildCount(ui::Hwnd window) {
  const ui::Hwnd parent = ui::IsWindow(window) ? ui::GetParent(window) : nullptr;
  if (!parent) return 0;
  int count = 0;
  for (ui::Hwnd child = ui::GetWindow(parent, win::GW_CHILD); child;
       child = ui::GetWindow(child, win::GW_HWNDNEXT))
    ++count;
  return count;
}

// Zero-based place among the parent's children, from the top of the z-order; -1 for a bad handle
// or no parent.
int DXUTIL_GetSiblingIndex(ui::Hwnd window) {
  const ui::Hwnd parent = ui::IsWindow(window) ? ui::GetParent(window) : nullptr;
  if (!parent) return -1;
  int index = 0;
  for (ui::Hwnd child = ui::GetWindow(parent, win::GW_CHILD); child;
       child = ui::GetWindow(child, win::GW_HWNDNEXT), ++index)
    if (child == window) return index;
  return -1;
}

ui::Hwnd DXUTIL_GetMdiClient(ui::Hwnd window) {
  const ui::Hwnd parent = ui::IsWindow(window) ? ui::GetParent(window) : nullptr;
  if (!parent) return nullptr;
  wchar_t name[256] = {};
  ui::GetClassName(parent, name, 256);
  return plat::EqualNoCase(name, L"MDIClient") ? parent : nullptr;
}

bool DXUTIL_IsShownWithAncestors(ui::Hwnd window) {
  if (!window || !ui::IsWindow(window)) return false;
  // The climb ends at the first window without WS_CHILD, so the owner of a popup is not examined.
  for (ui::Hwnd w = window; w; w = (ui::GetWindowLong(w, win::GWL_STYLE) & win::WS_CHILD) ? ui::GetParent(w) : nullptr)
    if (!(ui::GetWindowLong(w, win::GWL_STYLE) & win::WS_VISIBLE)) return false;
  return true;
}

void DXUTIL_ExcludeWindowFromClip(ui::Hwnd parent, ui::Hwnd window, win::HDC dc) {
  if (!dc || !ui::IsWindow(window) || !ui::IsWindowVisible(window)) return;
  ui::Rect rect;
  ui::GetWindowRect(window, &rect);
  // The rectangle arrives in screen coordinates; the clip call needs it relative to the parent's
  // client area.
  ui::MapWindowPoints(nullptr, parent, &rect);
  ui::ExcludeClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);
}

void DXUTIL_ExcludeChildrenFromClip(ui::Hwnd window, win::HDC dc) {
  if (!ui::IsWindow(window)) return;
  for (ui::Hwnd child = ui::GetWindow(window, win::GW_CHILD); child;
       child = ui::GetWindow(child, win::GW_HWNDNEXT))
    DXUTIL_ExcludeWindowFromClip(window, child, dc);
}

void DXUTIL_ClientRectToScreen(ui::Hwnd window, ui::Rect* rect) {
  if (!rect || !ui::IsWindow(window)) return;
  ui::Point a{rect->left, rect->top}, b{rect->right, rect->bottom};
  ui::ClientToScreen(window, &a);
  ui::ClientToScreen(window, &b);
  *rect = ui::Rect{a.x, a.y, b.x, b.y};
}

ui::Rect DXUTIL_UnionWindowRects(ui::Hwnd reference, const ui::Hwnd* windows) {
  ui::Rect result{0, 0, 0, 0};
  // Without this flag the zero rectangle would join the union: one window at 100..200 would give
  // 0..200.
  bool any = false;
  for (const ui::Hwnd* w = windows; w && *w; ++w) {
    ui::Rect rect;
    if (!ui::GetWindowRect(*w, &rect)) continue;
    ui::MapWindowPoints(nullptr, reference, &rect);
    if (!any) {
      result = rect;
      any = true;
    } else {
      result.left = std::min(result.left, rect.left);
      result.top = std::min(result.top, rect.top);
      result.right = std::max(result.right, rect.right);
      result.bottom = std::max(result.bottom, rect.bottom);
    }
  }
  return result;
}

// Rounding matters for odd gaps: width 3 in 0..10 starts at 3, or at 4 with round. A rectangle
// larger than the bounds sticks out on both sides.
ui::Rect DXUTIL_CenterRect(const ui::Rect& rect, const ui::Rect& bounds, bool round) {
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  const int r = round ? 1 : 0;
  const int left = bounds.left + (bounds.right - bounds.left - w + r) / 2;
  const int top = bounds.top + (bounds.bottom - bounds.top - h + r) / 2;
  return ui::Rect{left, top, left + w, top + h};
}

// Largest size of the reference's shape inside the box, fractions cut off. For a 400 x 200
// reference, a 100 x 100 box gives 100 x 50 and a 100 x 30 box gives 60 x 30.
ui::Size DXUTIL_FitAspect(const ui::Size& reference, const ui::Size& box) {
  if (reference.cx == 0) return box;
  const double q = static_cast<double>(reference.cy) / reference.cx;
  if (box.cx * q <= box.cy) return ui::Size{box.cx, static_cast<int>(box.cx * q)};
  if (q != 0) return ui::Size{static_cast<int>(box.cy / q), box.cy};
  return box;
}

std::wstring DXUTIL_FormatRect(const ui::Rect& r, bool shortForm) {
  return plat::Format(shortForm ? L"(l=%d, r=%d, t=%d, b=%d) (%d x %d)"
                                : L"(left = %d, right = %d, top = %d, bottom = %d) (%d x %d)",
                      r.left, r.right, r.top, r.bottom, r.right - r.left, r.bottom - r.top);
}
