// The window system's calls, with Win32 names and semantics: window classes and procedures,
// the window table, geometry and z-order, messages and queues, timers, hooks, painting state,
// focus, activation and capture. Windows belong to the thread that created them; calls that
// change another thread's window are carried out on that thread (sent to it).
#pragma once

#include <string>

#include "platform/ui/win.h"

namespace plat {
class Waitable;
}

namespace plat::ui {

class Window;

namespace win {

using WNDPROC = LRESULT (*)(Hwnd, UINT, WPARAM, LPARAM);
using HOOKPROC = LRESULT (*)(int code, WPARAM, LPARAM);
using TIMERPROC = void (*)(Hwnd, UINT, UINT_PTR, DWORD);
using WNDENUMPROC = BOOL (*)(Hwnd, LPARAM);
using SUBCLASSPROC = LRESULT (*)(Hwnd, UINT, WPARAM, LPARAM, UINT_PTR id, DWORD_PTR refData);

inline const Hwnd HWND_TOP = nullptr;
inline const Hwnd HWND_DESKTOP = nullptr;
inline const Hwnd HWND_BOTTOM = reinterpret_cast<Hwnd>(std::intptr_t{1});
inline const Hwnd HWND_TOPMOST = reinterpret_cast<Hwnd>(std::intptr_t{-1});
inline const Hwnd HWND_NOTOPMOST = reinterpret_cast<Hwnd>(std::intptr_t{-2});
inline const Hwnd HWND_MESSAGE = reinterpret_cast<Hwnd>(std::intptr_t{-3});
inline const Hwnd HWND_BROADCAST = reinterpret_cast<Hwnd>(std::intptr_t{0xFFFF});

struct MSG {
  Hwnd hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  Point pt;
};

struct WINDOWPOS {
  Hwnd hwnd = nullptr;
  Hwnd hwndInsertAfter = nullptr;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  UINT flags = 0;
};

struct NCCALCSIZE_PARAMS {
  Rect rgrc[3];
  WINDOWPOS* lppos = nullptr;
};

struct MINMAXINFO {
  Point ptReserved;
  Point ptMaxSize;
  Point ptMaxPosition;
  Point ptMinTrackSize;
  Point ptMaxTrackSize;
};

struct CREATESTRUCT {
  void* lpCreateParams = nullptr;
  HINSTANCE hInstance = nullptr;
  HMENU hMenu = nullptr;
  Hwnd hwndParent = nullptr;
  int cy = 0;
  int cx = 0;
  int y = 0;
  int x = 0;
  LONG style = 0;
  const wchar_t* lpszName = nullptr;
  const wchar_t* lpszClass = nullptr;
  DWORD dwExStyle = 0;
};

struct WNDCLASS {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  HBRUSH hbrBackground = nullptr;  // a brush, or a COLOR_ index + 1
  const wchar_t* lpszMenuName = nullptr;
  const wchar_t* lpszClassName = nullptr;
};

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  BOOL fErase = FALSE;
  Rect rcPaint;
  BOOL fRestore = FALSE;
  BOOL fIncUpdate = FALSE;
  BYTE rgbReserved[32] = {};
};

struct WINDOWPLACEMENT {
  UINT length = sizeof(WINDOWPLACEMENT);
  UINT flags = 0;
  UINT showCmd = 0;
  Point ptMinPosition;
  Point ptMaxPosition;
  Rect rcNormalPosition;
};

struct STYLESTRUCT {
  DWORD styleOld = 0;
  DWORD styleNew = 0;
};

struct NMHDR {
  Hwnd hwndFrom = nullptr;
  UINT_PTR idFrom = 0;
  UINT code = 0;
};

struct CBT_CREATEWND {
  CREATESTRUCT* lpcs = nullptr;
  Hwnd hwndInsertAfter = nullptr;
};

struct CBTACTIVATESTRUCT {
  BOOL fMouse = FALSE;
  Hwnd hWndActive = nullptr;
};

struct CWPSTRUCT {
  LPARAM lParam = 0;
  WPARAM wParam = 0;
  UINT message = 0;
  Hwnd hwnd = nullptr;
};

struct CWPRETSTRUCT {
  LRESULT lResult = 0;
  LPARAM lParam = 0;
  WPARAM wParam = 0;
  UINT message = 0;
  Hwnd hwnd = nullptr;
};

struct KBDLLHOOKSTRUCT {
  DWORD vkCode = 0;
  DWORD scanCode = 0;
  DWORD flags = 0;
  DWORD time = 0;
  ULONG_PTR dwExtraInfo = 0;
};

struct TRACKMOUSEEVENT {
  DWORD cbSize = sizeof(TRACKMOUSEEVENT);
  DWORD dwFlags = 0;
  Hwnd hwndTrack = nullptr;
  DWORD dwHoverTime = 0;
};

struct COPYDATASTRUCT {
  ULONG_PTR dwData = 0;
  DWORD cbData = 0;
  void* lpData = nullptr;
};

struct SCROLLINFO {
  UINT cbSize = sizeof(SCROLLINFO);
  UINT fMask = 0;
  int nMin = 0;
  int nMax = 0;
  UINT nPage = 0;
  int nPos = 0;
  int nTrackPos = 0;
};

}  // namespace win

// Window classes. Class names compare without regard to case. The layer registers no control
// classes of its own in this part; "#32770"-style system classes come with the dialog manager.
win::ATOM RegisterClass(const win::WNDCLASS* wc);
win::BOOL UnregisterClass(const wchar_t* className, win::HINSTANCE instance);
win::BOOL GetClassInfo(win::HINSTANCE instance, const wchar_t* className, win::WNDCLASS* out);
int GetClassName(Hwnd hwnd, wchar_t* buffer, int count);
std::wstring GetClassName(Hwnd hwnd);
win::ULONG_PTR GetClassLongPtr(Hwnd hwnd, int index);
win::ULONG_PTR SetClassLongPtr(Hwnd hwnd, int index, win::LONG_PTR value);

// Creation and destruction. A null parent with WS_CHILD fails with ERROR_TLW_WITH_WSCHILD;
// HWND_MESSAGE makes a message-only window. `menu` is the child id for WS_CHILD windows.
Hwnd CreateWindowEx(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style,
                    int x, int y, int width, int height, Hwnd parent, win::HMENU menu,
                    win::HINSTANCE instance, void* param);
// Only the owning thread destroys a window (ERROR_ACCESS_DENIED otherwise).
win::BOOL DestroyWindow(Hwnd hwnd);
// A lookup: false for null, destroyed and stale handles.
win::BOOL IsWindow(Hwnd hwnd);

// Procedures. GWLP_WNDPROC and CallWindowProc act on the window's procedure chain;
// SetWindowSubclass keeps a second stack (per id) above it, as common controls do.
win::LRESULT DefWindowProc(Hwnd hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
win::LRESULT CallWindowProc(win::WNDPROC proc, Hwnd hwnd, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam);
win::BOOL SetWindowSubclass(Hwnd hwnd, win::SUBCLASSPROC proc, win::UINT_PTR id,
                            win::DWORD_PTR refData);
win::BOOL RemoveWindowSubclass(Hwnd hwnd, win::SUBCLASSPROC proc, win::UINT_PTR id);
win::BOOL GetWindowSubclass(Hwnd hwnd, win::SUBCLASSPROC proc, win::UINT_PTR id,
                            win::DWORD_PTR* refData);
win::LRESULT DefSubclassProc(Hwnd hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);

// Window data: GWL_STYLE, GWL_EXSTYLE, GWLP_ID, GWLP_USERDATA, GWLP_WNDPROC, GWLP_HWNDPARENT
// and the class's extra bytes (index >= 0). Style changes send WM_STYLECHANGING/CHANGED.
win::LONG_PTR GetWindowLongPtr(Hwnd hwnd, int index);
win::LONG_PTR SetWindowLongPtr(Hwnd hwnd, int index, win::LONG_PTR value);
win::LONG GetWindowLong(Hwnd hwnd, int index);
win::LONG SetWindowLong(Hwnd hwnd, int index, win::LONG value);
win::BOOL SetWindowText(Hwnd hwnd, const wchar_t* text);
int GetWindowText(Hwnd hwnd, wchar_t* buffer, int count);
std::wstring GetWindowText(Hwnd hwnd);
int GetWindowTextLength(Hwnd hwnd);
win::BOOL SetProp(Hwnd hwnd, const wchar_t* name, win::HANDLE value);
win::HANDLE GetProp(Hwnd hwnd, const wchar_t* name);
win::HANDLE RemoveProp(Hwnd hwnd, const wchar_t* name);
// The layer's process-local thread id of the owning thread (see platform/sync); process id 0
// is written as getpid().
DWORD GetWindowThreadProcessId(Hwnd hwnd, DWORD* processId);
// The wrapper object bound to a window (see wnd.h), or null.
Window* GetWindowWrapper(Hwnd hwnd);

// Relations. GetParent gives the parent of a child and the owner of a popup, as Win32.
Hwnd GetParent(Hwnd hwnd);
Hwnd SetParent(Hwnd child, Hwnd newParent);
Hwnd GetAncestor(Hwnd hwnd, win::UINT flags);
Hwnd GetWindow(Hwnd hwnd, win::UINT command);
Hwnd GetTopWindow(Hwnd hwnd);
Hwnd GetDesktopWindow();
win::BOOL IsChild(Hwnd parent, Hwnd hwnd);
int GetDlgCtrlID(Hwnd hwnd);
Hwnd GetDlgItem(Hwnd parent, int id);
win::BOOL EnumWindows(win::WNDENUMPROC proc, win::LPARAM lParam);
win::BOOL EnumChildWindows(Hwnd parent, win::WNDENUMPROC proc, win::LPARAM lParam);
win::BOOL EnumThreadWindows(DWORD threadId, win::WNDENUMPROC proc, win::LPARAM lParam);
Hwnd FindWindow(const wchar_t* className, const wchar_t* windowName);
Hwnd FindWindowEx(Hwnd parent, Hwnd childAfter, const wchar_t* className,
                  const wchar_t* windowName);

// Geometry. Window rectangles are in screen coordinates; client rectangles start at (0, 0).
win::BOOL GetWindowRect(Hwnd hwnd, Rect* rect);
win::BOOL GetClientRect(Hwnd hwnd, Rect* rect);
win::BOOL ClientToScreen(Hwnd hwnd, Point* point);
win::BOOL ScreenToClient(Hwnd hwnd, Point* point);
int MapWindowPoints(Hwnd from, Hwnd to, Point* points, win::UINT count);
int MapWindowPoints(Hwnd from, Hwnd to, Rect* rect);
win::BOOL SetWindowPos(Hwnd hwnd, Hwnd insertAfter, int x, int y, int cx, int cy, win::UINT flags);
win::BOOL MoveWindow(Hwnd hwnd, int x, int y, int width, int height, win::BOOL repaint);
win::BOOL BringWindowToTop(Hwnd hwnd);
// Deferred positioning: the collected changes are applied in order by EndDeferWindowPos.
struct DeferList;
using HDWP = DeferList*;
HDWP BeginDeferWindowPos(int count);
HDWP DeferWindowPos(HDWP list, Hwnd hwnd, Hwnd insertAfter, int x, int y, int cx, int cy,
                    win::UINT flags);
win::BOOL EndDeferWindowPos(HDWP list);
win::BOOL ShowWindow(Hwnd hwnd, int command);
win::BOOL IsWindowVisible(Hwnd hwnd);
win::BOOL IsIconic(Hwnd hwnd);
win::BOOL IsZoomed(Hwnd hwnd);
win::BOOL GetWindowPlacement(Hwnd hwnd, win::WINDOWPLACEMENT* placement);
win::BOOL SetWindowPlacement(Hwnd hwnd, const win::WINDOWPLACEMENT* placement);
win::BOOL AdjustWindowRectEx(Rect* rect, DWORD style, win::BOOL menu, DWORD exStyle);
Hwnd WindowFromPoint(Point screen);
Hwnd ChildWindowFromPoint(Hwnd parent, Point client);
// Clips the window and its children to the region (window coordinates); the region is owned
// by the window from then on. Null removes the clip.
int SetWindowRgn(Hwnd hwnd, win::HRGN region, win::BOOL redraw);
int GetWindowRgn(Hwnd hwnd, win::HRGN region);

// State, focus, activation, capture. Focus and activation are per thread, the foreground
// window is one for the process.
win::BOOL EnableWindow(Hwnd hwnd, win::BOOL enable);
win::BOOL IsWindowEnabled(Hwnd hwnd);
Hwnd SetFocus(Hwnd hwnd);
Hwnd GetFocus();
Hwnd SetActiveWindow(Hwnd hwnd);
Hwnd GetActiveWindow();
win::BOOL SetForegroundWindow(Hwnd hwnd);
Hwnd GetForegroundWindow();
Hwnd SetCapture(Hwnd hwnd);
win::BOOL ReleaseCapture();
Hwnd GetCapture();
win::BOOL TrackMouseEvent(win::TRACKMOUSEEVENT* track);
// Only one window (with its children) is locked at a time; null unlocks and repaints what was
// invalidated meanwhile.
win::BOOL LockWindowUpdate(Hwnd hwnd);

// Messages.
win::LRESULT SendMessage(Hwnd hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
// 0 with ERROR_TIMEOUT when the receiver did not answer in time.
win::LRESULT SendMessageTimeout(Hwnd hwnd, win::UINT message, win::WPARAM wParam,
                                win::LPARAM lParam, win::UINT flags, win::UINT timeout,
                                win::DWORD_PTR* result);
win::BOOL SendNotifyMessage(Hwnd hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
win::BOOL PostMessage(Hwnd hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
win::BOOL PostThreadMessage(DWORD threadId, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam);
void PostQuitMessage(int exitCode);
// Hooks (WH_GETMESSAGE, WH_KEYBOARD) run here; input is turned into mouse and key messages
// (hit testing, WM_SETCURSOR, activation, double clicks) when it is taken.
win::BOOL GetMessage(win::MSG* msg, Hwnd hwnd, win::UINT filterMin, win::UINT filterMax);
win::BOOL PeekMessage(win::MSG* msg, Hwnd hwnd, win::UINT filterMin, win::UINT filterMax,
                      win::UINT flags);
win::BOOL TranslateMessage(const win::MSG* msg);
win::LRESULT DispatchMessage(const win::MSG* msg);
win::BOOL WaitMessage();
// As MsgWaitForMultipleObjects for any of the objects or a message.
DWORD MsgWaitForMultipleObjects(DWORD count, Waitable* const* objects, win::BOOL waitAll,
                                DWORD timeout, DWORD wakeMask);
DWORD GetMessagePos();
win::LONG GetMessageTime();
win::BOOL InSendMessage();
win::BOOL ReplyMessage(win::LRESULT result);
// Values from 0xC000 up, the same for the same name (case-insensitive) for the process.
win::UINT RegisterWindowMessage(const wchar_t* name);
// The name a value was registered with, empty for none.
std::wstring GetRegisteredMessageName(win::UINT message);

// Timers. A window timer posts WM_TIMER (at most one pending per timer) or calls proc; a
// thread timer (null window) returns a new id. Times come from the layer's clock (clock.h).
win::UINT_PTR SetTimer(Hwnd hwnd, win::UINT_PTR id, win::UINT elapse, win::TIMERPROC proc);
win::BOOL KillTimer(Hwnd hwnd, win::UINT_PTR id);

// Hooks for one thread (threadId 0: the calling thread). Procedures run on that thread.
// WH_KEYBOARD_LL sees the keyboard input of this process only.
win::HHOOK SetWindowsHookEx(int idHook, win::HOOKPROC proc, win::HINSTANCE module, DWORD threadId);
win::BOOL UnhookWindowsHookEx(win::HHOOK hook);
win::LRESULT CallNextHookEx(win::HHOOK hook, int code, win::WPARAM wParam, win::LPARAM lParam);
// Runs the WH_MSGFILTER hooks; true when one of them consumed the message.
win::BOOL CallMsgFilter(win::MSG* msg, int code);

// Input state.
win::BOOL GetCursorPos(Point* point);
win::BOOL SetCursorPos(int x, int y);
// Sounds the desktop's beep (the type is recorded for tests, testkit::TakeBeeps).
win::BOOL MessageBeep(win::UINT type);
// Keeps the cursor (and the mouse input the presenter or the test helpers hand in) inside the
// rectangle (screen); null or empty frees it.
win::BOOL ClipCursor(const Rect* rect);
win::BOOL GetClipCursor(Rect* rect);
std::int16_t GetKeyState(int virtualKey);
std::int16_t GetAsyncKeyState(int virtualKey);
win::UINT GetDoubleClickTime();
win::UINT GetCaretBlinkTime();
// The standard cursors (IDC_ values) or null for an unknown one; SetCursor changes the cursor
// shown by the presenter over this process's windows.
win::HCURSOR LoadCursor(win::HINSTANCE instance, win::UINT id);
win::HCURSOR SetCursor(win::HCURSOR cursor);
win::HCURSOR GetCursor();
// The standard cursor id of a cursor from LoadCursor (0 for others).
win::UINT GetCursorId(win::HCURSOR cursor);
int ShowCursor(win::BOOL show);
win::BOOL CreateCaret(Hwnd hwnd, win::HBITMAP bitmap, int width, int height);
win::BOOL DestroyCaret();
win::BOOL ShowCaret(Hwnd hwnd);
win::BOOL HideCaret(Hwnd hwnd);
win::BOOL SetCaretPos(int x, int y);
win::BOOL GetCaretPos(Point* point);

// Painting. Update regions are in client coordinates. BeginPaint sends WM_NCPAINT and
// WM_ERASEBKGND as needed and validates; EndPaint presents what was drawn.
win::BOOL InvalidateRect(Hwnd hwnd, const Rect* rect, win::BOOL erase);
win::BOOL InvalidateRgn(Hwnd hwnd, win::HRGN region, win::BOOL erase);
win::BOOL ValidateRect(Hwnd hwnd, const Rect* rect);
win::BOOL ValidateRgn(Hwnd hwnd, win::HRGN region);
win::BOOL UpdateWindow(Hwnd hwnd);
win::BOOL RedrawWindow(Hwnd hwnd, const Rect* rect, win::HRGN region, win::UINT flags);
win::BOOL GetUpdateRect(Hwnd hwnd, Rect* rect, win::BOOL erase);
int GetUpdateRgn(Hwnd hwnd, win::HRGN region, win::BOOL erase);
win::HDC BeginPaint(Hwnd hwnd, win::PAINTSTRUCT* paint);
win::BOOL EndPaint(Hwnd hwnd, const win::PAINTSTRUCT* paint);
win::HDC GetDC(Hwnd hwnd);  // null: the screen (the virtual screen's surface)
win::HDC GetWindowDC(Hwnd hwnd);
win::HDC GetDCEx(Hwnd hwnd, win::HRGN clip, DWORD flags);
int ReleaseDC(Hwnd hwnd, win::HDC dc);
Hwnd WindowFromDC(win::HDC dc);
// Draws the window (and its children) into dc through WM_PRINT, also when hidden or covered.
win::BOOL PrintWindow(Hwnd hwnd, win::HDC dc, win::UINT flags);
int ScrollWindowEx(Hwnd hwnd, int dx, int dy, const Rect* scroll, const Rect* clip,
                   win::HRGN update, Rect* updateRect, win::UINT flags);
win::BOOL ScrollWindow(Hwnd hwnd, int dx, int dy, const Rect* scroll, const Rect* clip);

// System colours (a fixed table) and their stock brushes.
win::COLORREF GetSysColor(int index);
win::HBRUSH GetSysColorBrush(int index);

}  // namespace plat::ui
