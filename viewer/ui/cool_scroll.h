// Cool scroll bars: a window's standard scroll bars replaced by bars the program paints and
// drives itself in the scheme colours. The state lives in the window property
// "ZorCoolSBSubclassPtr"; the eight scroll-bar calls of the window system are routed through
// AttachScrollDetours, so that a window with the property keeps its own scroll code unchanged.
#pragma once

#include "platform/base/status.h"
#include "platform/ui/window.h"

namespace coolsb {

// The bar flags (bits 0 and 1 are the ESB_ values of EnableScrollBar).
inline constexpr unsigned kThumbAlways = 0x4;  // always show the arrows and the thumb
inline constexpr unsigned kBarWanted = 0x8;    // the bar is wanted (shown)

// Hit codes of a bar's parts (the SB_ scroll codes where one exists).
inline constexpr int kPartNone = -1;
inline constexpr int kPartArrowUp = 0;
inline constexpr int kPartArrowDown = 1;
inline constexpr int kPartPageUp = 2;
inline constexpr int kPartPageDown = 3;
inline constexpr int kPartThumb = 5;

// Timer ids on windows with cool scroll bars.
inline constexpr plat::ui::win::UINT_PTR kDelayTimer = 0xFFFD;   // 300 ms before the repeat
inline constexpr plat::ui::win::UINT_PTR kRepeatTimer = 0xFFFE;  // 55 ms repeat
inline constexpr plat::ui::win::UINT_PTR kHotTimer = 0xFFFFFFF2; // 20 ms hot tracking

struct CoolScrollBar {
  plat::ui::win::UINT fScrollFlags = 0;
  plat::ui::win::BOOL fScrollVisible = plat::ui::win::FALSE;
  plat::ui::win::SCROLLINFO scrollInfo;
  int nArrowLength = -1;  // negative n: n times the system arrow size
  int nBarSize = -1;      // negative n: n times the system bar thickness
  int nButtons = 0;       // inserted buttons: the program never inserts any
  int nBarType = 0;       // 0 horizontal, 1 vertical
  int nStyle = 0;         // set by SetCoolScrollStyle; drawing does not read it
  int nMinThumbSize = 6;
};

struct CoolScrollState {
  plat::ui::win::WNDPROC pfnOldProc = nullptr;
  CoolScrollBar hsb;
  CoolScrollBar vsb;
  int fThumbTracking = 0;
  int fLeftScrollbar = 0;
  int cxLeftEdge = 0, cxRightEdge = 0, cyTopEdge = 0, cyBottomEdge = 0;
  int bPreventStyleChange = 0;
  bool fComboList = false;
  bool fSchemed = false;
};

// Geometry helpers (horizontal form; a vertical bar swaps x and y before and after).
int MulDiv(int a, int b, int c);
struct Thumb {
  int start = 0;   // absolute coordinate along the bar
  int length = 0;
};
Thumb CalcThumb(const CoolScrollBar& sb, const plat::ui::Rect& horizontalRect);
int HitTestBar(const CoolScrollBar& sb, const plat::ui::Rect& horizontalRect, plat::ui::Point pt);
bool IsBarScrollable(const CoolScrollBar& sb);
int ArrowLength(const CoolScrollBar& sb);
int BarThickness(const CoolScrollBar& sb);

// A copy of a window's state, false without the property.
bool GetCoolScrollState(plat::ui::Hwnd hwnd, CoolScrollState* out);

}  // namespace coolsb

plat::ui::win::BOOL EnableCoolScrollBars(plat::ui::Hwnd hwnd, plat::ui::win::BOOL comboList);
HRESULT DisableCoolScrollBars(plat::ui::Hwnd hwnd);
plat::ui::win::BOOL HasCoolScrollBars(plat::ui::Hwnd hwnd);
plat::ui::win::BOOL SetCoolScrollStyle(plat::ui::Hwnd hwnd, int bar, int value);
plat::ui::win::BOOL IsThumbTracking(plat::ui::Hwnd hwnd);

plat::ui::win::BOOL CoolEnableScrollBar(plat::ui::Hwnd hwnd, plat::ui::win::UINT bar,
                                        plat::ui::win::UINT arrows);
plat::ui::win::BOOL CoolGetScrollInfo(plat::ui::Hwnd hwnd, int bar,
                                      plat::ui::win::SCROLLINFO* info);
int CoolGetScrollPos(plat::ui::Hwnd hwnd, int bar);
plat::ui::win::BOOL CoolGetScrollRange(plat::ui::Hwnd hwnd, int bar, int* minPos, int* maxPos);
int CoolSetScrollInfo(plat::ui::Hwnd hwnd, int bar, const plat::ui::win::SCROLLINFO* info,
                      plat::ui::win::BOOL redraw);
int CoolSetScrollPos(plat::ui::Hwnd hwnd, int bar, int pos, plat::ui::win::BOOL redraw);
plat::ui::win::BOOL CoolSetScrollRange(plat::ui::Hwnd hwnd, int bar, int minPos, int maxPos,
                                       plat::ui::win::BOOL redraw);
plat::ui::win::BOOL CoolShowScrollBar(plat::ui::Hwnd hwnd, int bar, plat::ui::win::BOOL show);

// Route the eight scroll-bar entries of the window system's table through the cool versions
// for windows with the property; the previous entries serve every other window. Detach puts
// the previous entries back. Called by CZorDetours.
void AttachScrollDetours();
void DetachScrollDetours();

// The enabling functions of the user-command layer: cool scroll bars with style 1 on both
// bars and a frame recalculation; null windows are ignored.
void AddCoolScrollBars(plat::ui::Hwnd hwnd, plat::ui::win::BOOL comboList);
void AddCoolScrollBarsToWnd(plat::ui::Window* wnd, plat::ui::win::BOOL comboList);
void RemoveCoolScrollBars(plat::ui::Hwnd hwnd);
