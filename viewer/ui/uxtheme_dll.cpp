/*
 * Forwards each window-theme call to a function pointer in one process-wide table and answers by
 * itself where the entry is null: a null theme from OpenThemeData, kFail from the others. The
 * table starts empty and Bind replaces it whole, so callers must be ready for failure. Bind takes
 * no lock, so it must not run while other threads are making calls.
 */
#include "viewer/ui/uxtheme_dll.h"

namespace {
constexpr long kFail = static_cast<long>(0x80004005);  // E_FAIL
}

CUxThemeDll& CUxThemeDll::Instance() {
  static CUxThemeDll instance;
  return instance;
}

void CUxThemeDll::Bind(const Functions* functions) {
  // The table is copied, so the caller's own need not outlive the call. A partly filled one is
  // allowed, since each wrapper tests just its own entry.
  m_fn = functions ? *functions : Functions{};
}

HTHEME CUxThemeDll::OpenThemeData(plat::ui::Hwnd hwnd, const wchar_t* classList) const {
  return m_fn.OpenThemeData ? m_fn.OpenThemeData(hwnd, classList) : nullptr;
}
long CUxThemeDll::CloseThemeData(HTHEME theme) const {
  return m_fn.CloseThemeData ? m_fn.CloseThemeData(theme) : kFail;
}
long CUxThemeDll::DrawThemeBackground(HTHEME theme, plat::ui::win::HDC dc, int part, int state,
                                      const plat::ui::Rect* rect,
                                      const plat::ui::Rect* clip) const {
  return m_fn.DrawThemeBackground ? m_fn.DrawThemeBackground(theme, dc, part, state, rect, clip)
                                  : kFail;
}
long CUxThemeDll::GetThemePartSize(HTHEME theme, plat::ui::win::HDC dc, int part, int state,
                                   const plat::ui::Rect* rect, int kind,
                                   plat::ui::Size* size) const {
  return m_fn.GetThemePartSize ? m_fn.GetThemePartSize(theme, dc, part, state, rect, kind, size)
                               : kFail;
}
long CUxThemeDll::GetThemeMargins(HTHEME theme, plat::ui::win::HDC dc, int part, int state,
                                  int prop, const plat::ui::Rect* rect,
                                  plat::ui::Rect* margins) const {
  return m_fn.GetThemeMargins ? m_fn.GetThemeMargins(theme, dc, part, state, prop, rect, margins)
                              : kFail;
}

bool IsWindowsVistaOrLater() {
  return true;
}
