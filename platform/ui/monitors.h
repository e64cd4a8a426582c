// Monitors: one snapshot of the displays, taken live from the presenter's screens or from a
// display configuration (names, rectangles, work areas, bits per pixel, physical size, the
// taskbar), with the Win32 calls the system's monitor code makes over it.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace plat::ui {

struct MonitorDesc {
  std::wstring deviceName;   // "\\.\DISPLAY1"
  std::wstring adapterName;  // the display device's DeviceString
  Rect rect;                 // virtual-screen coordinates
  Rect work;                 // work area (the rectangle without the taskbar)
  int bitsPerPixel = 32;
  int widthMm = 0;
  int heightMm = 0;
  bool primary = false;
  bool mirroring = false;  // a mirroring display device (not a monitor)
  // System palette entries of a display of 8 bits or fewer (-1: 256); none on true colour.
  int paletteEntries = -1;
};

struct Taskbar {
  bool present = false;
  int edge = 3;  // ABE_ value
  Rect rect;
  bool autoHide = false;
};

struct DisplaySnapshot {
  std::vector<MonitorDesc> monitors;  // in the order the system reports them
  Rect virtualScreen;
  Taskbar taskbar;
};

// A display configuration as text, one record a line ('#' starts a comment):
//   monitor name=\\.\DISPLAY1 adapter="Adapter" rect=0,0,1280,1024 work=0,0,1280,984
//           bpp=32 mm=338,270 primary=1 mirror=0 [palette=0]
//   taskbar edge=bottom rect=0,984,1280,1024 autohide=0
// Rectangles are left,top,right,bottom; work defaults to rect, mm to the size at 96 DPI.
// False (with the line number in *error) for a malformed line.
bool ParseDisplayConfig(const std::string& text, DisplaySnapshot* out, std::string* error);
std::string FormatDisplayConfig(const DisplaySnapshot& config);
// Qt's offscreen platform configuration (JSON) with the same screens, for
// QT_QPA_PLATFORM=offscreen:configfile=<path>.
std::string OffscreenJson(const DisplaySnapshot& config);

// Uses a fixed configuration instead of the presenter's screens (null: live again). Windows
// and monitor handles taken before stay valid; WM_DISPLAYCHANGE is not sent.
void UseDisplayConfig(const DisplaySnapshot* config);
// The current snapshot (the configuration, else the presenter's screens, else one 1024x768
// monitor when there is no presenter).
DisplaySnapshot CurrentDisplays();

// The monitor's area as it shows now, every visible top-level window's surface drawn in
// z-order over the desktop colour, written as a PNG file; false for a monitor that does not
// exist or a file that cannot be written.
bool CaptureMonitorToPng(int index, const std::string& pngPath);
Rect PrimaryWorkArea();
// The work area of the monitor nearest to the rectangle's centre.
Rect MonitorWorkAreaFor(const Rect& rect);

namespace win {
struct MONITORINFO {
  DWORD cbSize = sizeof(MONITORINFO);
  Rect rcMonitor;
  Rect rcWork;
  DWORD dwFlags = 0;
};
struct MONITORINFOEX : MONITORINFO {
  MONITORINFOEX() { cbSize = sizeof(MONITORINFOEX); }
  wchar_t szDevice[32] = {};
};
struct DISPLAY_DEVICE {
  DWORD cb = sizeof(DISPLAY_DEVICE);
  wchar_t DeviceName[32] = {};
  wchar_t DeviceString[128] = {};
  DWORD StateFlags = 0;
  wchar_t DeviceID[128] = {};
  wchar_t DeviceKey[128] = {};
};
struct APPBARDATA {
  DWORD cbSize = sizeof(APPBARDATA);
  Hwnd hWnd = nullptr;
  UINT uCallbackMessage = 0;
  UINT uEdge = 0;
  Rect rc;
  LPARAM lParam = 0;
};
using MONITORENUMPROC = BOOL (*)(HMONITOR, HDC, Rect*, LPARAM);
}  // namespace win

// Monitor handles number the monitors of the current snapshot from 1.
win::BOOL EnumDisplayMonitors(win::HDC dc, const Rect* clip, win::MONITORENUMPROC proc,
                              win::LPARAM data);
// Accepts MONITORINFO and MONITORINFOEX (by cbSize).
win::BOOL GetMonitorInfo(win::HMONITOR monitor, win::MONITORINFO* info);
win::HMONITOR MonitorFromPoint(Point pt, DWORD flags);
win::HMONITOR MonitorFromRect(const Rect* rect, DWORD flags);
win::HMONITOR MonitorFromWindow(Hwnd hwnd, DWORD flags);
// device null: display adapters by index (one per monitor); else the monitors of that adapter.
win::BOOL EnumDisplayDevices(const wchar_t* device, DWORD index, win::DISPLAY_DEVICE* out,
                             DWORD flags);
// ABM_GETTASKBARPOS and ABM_GETSTATE of the configured taskbar.
win::UINT_PTR SHAppBarMessage(DWORD message, win::APPBARDATA* data);

}  // namespace plat::ui
