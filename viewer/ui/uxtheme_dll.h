// The window-theme library, bound at run time. This system has none: every call fails (null
// or an error) unless a binding is installed (tests install one).
#pragma once

#include "platform/ui/dc.h"

using HTHEME = void*;

class CUxThemeDll {
 public:
  struct Functions {
    HTHEME (*OpenThemeData)(plat::ui::Hwnd, const wchar_t* classList) = nullptr;
    long (*CloseThemeData)(HTHEME) = nullptr;
    long (*DrawThemeBackground)(HTHEME, plat::ui::win::HDC, int part, int state,
                                const plat::ui::Rect* rect, const plat::ui::Rect* clip) = nullptr;
    long (*GetThemePartSize)(HTHEME, plat::ui::win::HDC, int part, int state,
                             const plat::ui::Rect* rect, int kind, plat::ui::Size* size) = nullptr;
    long (*GetThemeMargins)(HTHEME, plat::ui::win::HDC, int part, int state, int prop,
                            const plat::ui::Rect* rect, plat::ui::Rect* margins) = nullptr;
  };
  static CUxThemeDll& Instance();
  // Installs a binding (null: none).
  void Bind(const Functions* functions);

  HTHEME OpenThemeData(plat::ui::Hwnd hwnd, const wchar_t* classList) const;
  long CloseThemeData(HTHEME theme) const;
  long DrawThemeBackground(HTHEME theme, plat::ui::win::HDC dc, int part, int state,
                           const plat::ui::Rect* rect, const plat::ui::Rect* clip) const;
  long GetThemePartSize(HTHEME theme, plat::ui::win::HDC dc, int part, int state,
                        const plat::ui::Rect* rect, int kind, plat::ui::Size* size) const;
  long GetThemeMargins(HTHEME theme, plat::ui::win::HDC dc, int part, int state, int prop,
                       const plat::ui::Rect* rect, plat::ui::Rect* margins) const;

 private:
  Functions m_fn;
};

// Window parts and states of the theme (the caption painter's).
inline constexpr int WP_CAPTION = 1;
inline constexpr int WP_MINBUTTON = 15;
inline constexpr int WP_MAXBUTTON = 17;
inline constexpr int WP_CLOSEBUTTON = 18;
inline constexpr int WP_RESTOREBUTTON = 21;
inline constexpr int CS_ACTIVE = 1;
inline constexpr int CS_INACTIVE = 2;

// True: the system is taken as Vista or later.
bool IsWindowsVistaOrLater();
