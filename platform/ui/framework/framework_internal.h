// Shared helpers of the framework's sources.
#pragma once

#include "platform/ui/gdi.h"
#include "platform/ui/wnd.h"

namespace plat::ui::fw {

// The bar styles of a pane's style word; the rest are window styles.
inline constexpr DWORD kCbrsAll = 0x0040FFFF;

inline const wchar_t* BarClass() {
  return RegisterWndClass(
      win::CS_DBLCLKS, LoadCursor(nullptr, win::IDC_ARROW),
      reinterpret_cast<win::HBRUSH>(static_cast<std::uintptr_t>(win::COLOR_BTNFACE + 1)));
}

inline win::HFONT BarFont() {
  return static_cast<win::HFONT>(GetStockObject(win::DEFAULT_GUI_FONT));
}

}  // namespace plat::ui::fw
