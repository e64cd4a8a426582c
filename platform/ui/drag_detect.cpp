/*
 * Runs a nested message loop that holds the mouse capture until the cursor passes the drag limit,
 * a button or Escape ends the wait, or the capture goes elsewhere.
 */
#include "platform/ui/drag_detect.h"

#include "platform/ui/controls/ctlbase.h"
#include "platform/ui/window.h"

namespace plat::ui {

using namespace win;

BOOL DragDetect(Hwnd hwnd, Point pt) {
  if (!IsWindow(hwnd)) return FALSE;
  SetCapture(hwnd);
  BOOL dragged = FALSE;
  for (;;) {
    MSG msg;
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Messages sent from other threads run inside PeekMessage, so the capture can be lost
      // without a queued message; test before sleeping.
      if (GetCapture() != hwnd) break;
      WaitMessage();
      continue;
    }
    if (msg.message == WM_QUIT) {
      // Puts the quit message back so that the caller's own loop still ends.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (msg.message == WM_MOUSEMOVE) {
      Point p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
      ClientToScreen(msg.hwnd, &p);
      if (ctl::PastDrag(pt, p)) {
        dragged = TRUE;
        break;
      }
      continue;
    }
    if (msg.message == WM_LBUTTONUP || msg.message == WM_RBUTTONDOWN ||
        msg.message == WM_MBUTTONDOWN)
      break;
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) break;
    if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
    if (GetCapture() != hwnd) break;
  }
  if (GetCapture() == hwnd) ReleaseCapture();
  return dragged;
}

}  // namespace plat::ui
