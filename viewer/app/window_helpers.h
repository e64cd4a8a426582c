// The application's window utilities: repainting the whole application, pumping pending
// messages during long work, window order and geometry. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/window.h"

void DXUTIL_RepaintApp();
void DXUTIL_UpdateApp(bool nonClient);
void DXUTIL_UpdateWindowTree(plat::ui::Hwnd window, bool nonClient);
void DXUTIL_InvalidateTree(plat::ui::Hwnd window);
// Dispatches pending messages; true when the application is shutting down. A thread message
// WM_QUIT, WM_CLOSE or 33022 ends the pumping and is posted again, so that it still reaches
// the main loop.
bool DXUTIL_PumpMessages(bool updateWindows);
bool DXUTIL_RunIdle();
plat::ui::win::LRESULT DXUTIL_SendMessageDroppingPending(plat::ui::Hwnd window,
                                                         plat::ui::win::UINT message,
                                                         plat::ui::win::WPARAM wParam,
                                                         plat::ui::win::LPARAM lParam);
void DXUTIL_RestoreZOrder(const plat::ui::Hwnd* windows, int count);
int DXUTIL_GetChildCount(plat::ui::Hwnd window);
int DXUTIL_GetSiblingIndex(plat::ui::Hwnd window);
// The MDI client the window sits in: its parent when that is of the MDI client class; none
// otherwise.
plat::ui::Hwnd DXUTIL_GetMdiClient(plat::ui::Hwnd window);
bool DXUTIL_IsShownWithAncestors(plat::ui::Hwnd window);
void DXUTIL_ExcludeWindowFromClip(plat::ui::Hwnd parent, plat::ui::Hwnd window,
                                  plat::ui::win::HDC dc);
void DXUTIL_ExcludeChildrenFromClip(plat::ui::Hwnd window, plat::ui::win::HDC dc);
void DXUTIL_ClientRectToScreen(plat::ui::Hwnd window, plat::ui::Rect* rect);
// The union of the listed windows' rectangles (null ends the list) in the reference
// window's client coordinates.
plat::ui::Rect DXUTIL_UnionWindowRects(plat::ui::Hwnd reference, const plat::ui::Hwnd* windows);
plat::ui::Rect DXUTIL_CenterRect(const plat::ui::Rect& rect, const plat::ui::Rect& bounds, bool round);
plat::ui::Size DXUTIL_FitAspect(const plat::ui::Size& reference, const plat::ui::Size& box);
std::wstring DXUTIL_FormatRect(const plat::ui::Rect& rect, bool shortForm);
