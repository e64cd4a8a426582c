// Basic types of the window system: window handles, the Win32 integer types the system's code
// uses, and geometry with RECT fields and half-open rectangles.
#pragma once

#include <cstdint>

#include "platform/base/status.h"

namespace plat {
// Window-system error numbers.
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;
inline constexpr DWORD ERROR_INVALID_HOOK_HANDLE = 1404;
inline constexpr DWORD ERROR_TLW_WITH_WSCHILD = 1406;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;
inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;
inline constexpr DWORD ERROR_DC_NOT_FOUND = 1425;
inline constexpr DWORD ERROR_INVALID_HOOK_FILTER = 1426;
inline constexpr DWORD ERROR_INVALID_FILTER_PROC = 1427;
}  // namespace plat

namespace plat::ui {

// A window handle: index into the window table plus a generation, never dereferenced. A stale
// handle (its window destroyed, the slot reused) fails every lookup. Fits in a WPARAM/LPARAM.
struct HwndTag;
using Hwnd = HwndTag*;

inline Hwnd MakeHwnd(std::uint32_t index, std::uint32_t generation) {
  return reinterpret_cast<Hwnd>((static_cast<std::uintptr_t>(generation) << 32) | index);
}
inline std::uint32_t HwndIndex(Hwnd h) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h) & 0xFFFFFFFFu);
}
inline std::uint32_t HwndGeneration(Hwnd h) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h) >> 32);
}

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  std::int32_t cx = 0;
  std::int32_t cy = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// right and bottom are excluded.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  std::int32_t Width() const { return right - left; }
  std::int32_t Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  Point TopLeft() const { return {left, top}; }
  Point BottomRight() const { return {right, bottom}; }
  void Offset(std::int32_t dx, std::int32_t dy) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
  }
  void Inflate(std::int32_t dx, std::int32_t dy) {
    left -= dx;
    right += dx;
    top -= dy;
    bottom += dy;
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Intersection; empty (all zero) when the rectangles do not overlap.
Rect Intersect(const Rect& a, const Rect& b);
// Smallest rectangle holding both; an empty operand is ignored.
Rect Union(const Rect& a, const Rect& b);

namespace win {
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using COLORREF = std::uint32_t;  // 0x00BBGGRR
using ATOM = std::uint16_t;
using UINT_PTR = std::uintptr_t;

using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using HANDLE = void*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) {
  return static_cast<BYTE>(c & 0xFF);
}
constexpr BYTE GetGValue(COLORREF c) {
  return static_cast<BYTE>((c >> 8) & 0xFF);
}
constexpr BYTE GetBValue(COLORREF c) {
  return static_cast<BYTE>((c >> 16) & 0xFF);
}

constexpr WORD LOWORD(std::uintptr_t v) {
  return static_cast<WORD>(v & 0xFFFF);
}
constexpr WORD HIWORD(std::uintptr_t v) {
  return static_cast<WORD>((v >> 16) & 0xFFFF);
}
constexpr std::int32_t GET_X_LPARAM(LPARAM v) {
  return static_cast<std::int16_t>(v & 0xFFFF);
}
constexpr std::int32_t GET_Y_LPARAM(LPARAM v) {
  return static_cast<std::int16_t>((v >> 16) & 0xFFFF);
}
constexpr LPARAM MAKELPARAM(std::int32_t lo, std::int32_t hi) {
  return static_cast<LPARAM>(
      static_cast<std::uint32_t>((static_cast<std::uint32_t>(lo) & 0xFFFF) |
                                 ((static_cast<std::uint32_t>(hi) & 0xFFFF) << 16)));
}
constexpr WPARAM MAKEWPARAM(std::int32_t lo, std::int32_t hi) {
  return static_cast<WPARAM>((static_cast<std::uint32_t>(lo) & 0xFFFF) |
                             ((static_cast<std::uint32_t>(hi) & 0xFFFF) << 16));
}
}  // namespace win

// Handles. GDI objects share one handle type (the object knows its kind); the others are
// distinct opaque pointers.
struct GdiObject;
struct DcState;
struct MonitorTag;
struct CursorObject;
struct MenuTag;
struct ModuleTag;
struct HookRec;

namespace win {
using HGDIOBJ = GdiObject*;
using HPEN = GdiObject*;
using HBRUSH = GdiObject*;
using HFONT = GdiObject*;
using HBITMAP = GdiObject*;
using HRGN = GdiObject*;
using HPALETTE = GdiObject*;
using HDC = DcState*;
using HMONITOR = MonitorTag*;
using HCURSOR = CursorObject*;
using HICON = CursorObject*;
using HMENU = MenuTag*;
using HINSTANCE = ModuleTag*;
using HMODULE = ModuleTag*;
using HHOOK = HookRec*;

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);
}  // namespace win

}  // namespace plat::ui
