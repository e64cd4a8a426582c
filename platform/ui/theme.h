// The replaceable table of the functions that draw the standard non-client parts and answer
// metrics: frame controls, captions, system metrics and the window scroll bars. The layer's
// own drawing calls through CurrentTheme(), so a program replaces an entry and, when it does
// not handle a call, passes it on to the previous entry (as a detour calls the original).
// Replace entries on the main thread before other threads draw.
#pragma once

#include "platform/ui/window.h"

namespace plat::ui {

struct Theme {
  win::BOOL (*DrawFrameControl)(win::HDC dc, Rect* rect, win::UINT type, win::UINT state);
  win::BOOL (*DrawCaption)(Hwnd hwnd, win::HDC dc, const Rect* rect, win::UINT flags);
  int (*GetSystemMetrics)(int index);
  win::BOOL (*EnableScrollBar)(Hwnd hwnd, win::UINT bar, win::UINT arrows);
  win::BOOL (*GetScrollInfo)(Hwnd hwnd, int bar, win::SCROLLINFO* info);
  int (*GetScrollPos)(Hwnd hwnd, int bar);
  win::BOOL (*GetScrollRange)(Hwnd hwnd, int bar, int* minPos, int* maxPos);
  int (*SetScrollInfo)(Hwnd hwnd, int bar, const win::SCROLLINFO* info, win::BOOL redraw);
  int (*SetScrollPos)(Hwnd hwnd, int bar, int pos, win::BOOL redraw);
  win::BOOL (*SetScrollRange)(Hwnd hwnd, int bar, int minPos, int maxPos, win::BOOL redraw);
  win::BOOL (*ShowScrollBar)(Hwnd hwnd, int bar, win::BOOL show);
};

// The table in use (initially a copy of SystemTheme()).
Theme& CurrentTheme();
// The layer's own implementations.
const Theme& SystemTheme();

// The calls, through CurrentTheme(). Metrics are a fixed 96-DPI table (see the README) except
// the screen and virtual-screen sizes and the monitor count, which come from the displays.
win::BOOL DrawFrameControl(win::HDC dc, Rect* rect, win::UINT type, win::UINT state);
win::BOOL DrawCaption(Hwnd hwnd, win::HDC dc, const Rect* rect, win::UINT flags);
int GetSystemMetrics(int index);
win::BOOL EnableScrollBar(Hwnd hwnd, win::UINT bar, win::UINT arrows);
win::BOOL GetScrollInfo(Hwnd hwnd, int bar, win::SCROLLINFO* info);
int GetScrollPos(Hwnd hwnd, int bar);
win::BOOL GetScrollRange(Hwnd hwnd, int bar, int* minPos, int* maxPos);
int SetScrollInfo(Hwnd hwnd, int bar, const win::SCROLLINFO* info, win::BOOL redraw);
int SetScrollPos(Hwnd hwnd, int bar, int pos, win::BOOL redraw);
win::BOOL SetScrollRange(Hwnd hwnd, int bar, int minPos, int maxPos, win::BOOL redraw);
win::BOOL ShowScrollBar(Hwnd hwnd, int bar, win::BOOL show);

// The parts of a window's non-client area, in window coordinates (for painters that draw their
// own caption or frame).
struct NcLayout {
  Rect frame;    // the whole window
  Rect caption;  // empty without a caption
  Rect closeButton, maxButton, minButton, sysMenu;
  Rect menuBar;
  Rect vscroll, hscroll, sizeGrip;
  Rect client;
};
NcLayout GetNcLayout(Hwnd hwnd);

}  // namespace plat::ui
