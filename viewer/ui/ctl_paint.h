// Small painting helpers shared by the restyled controls: a DC wrapper over a borrowed handle,
// scheme colours by id and the window facts the painters read.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "viewer/ui/color_scheme.h"

namespace ctlpaint {

// A Dc over a handle it does not own.
class DcRef : public plat::ui::Dc {
 public:
  explicit DcRef(plat::ui::win::HDC dc) { Attach(dc); }
  ~DcRef() override { Detach(); }
};

inline plat::ui::win::COLORREF Scheme(std::uint32_t id) {
  return GetSchemeColor(static_cast<int>(id));
}

inline void Fill(plat::ui::win::HDC dc, const plat::ui::Rect& r, plat::ui::win::COLORREF c) {
  if (r.IsEmpty()) return;
  plat::ui::win::HBRUSH b = plat::ui::CreateSolidBrush(c);
  plat::ui::FillRect(dc, &r, b);
  plat::ui::DeleteObject(b);
}

inline DWORD Style(plat::ui::Hwnd h) {
  return static_cast<DWORD>(plat::ui::GetWindowLong(h, plat::ui::win::GWL_STYLE));
}

inline bool Enabled(plat::ui::Hwnd h) {
  return plat::ui::IsWindowEnabled(h) != 0;
}

inline plat::ui::win::HFONT FontOf(plat::ui::Hwnd h) {
  return reinterpret_cast<plat::ui::win::HFONT>(
      plat::ui::SendMessage(h, plat::ui::win::WM_GETFONT, 0, 0));
}

// The window rectangle moved to (0, 0).
inline plat::ui::Rect WindowRect0(plat::ui::Hwnd h) {
  plat::ui::Rect r;
  plat::ui::GetWindowRect(h, &r);
  return plat::ui::Rect{0, 0, r.Width(), r.Height()};
}

inline plat::ui::Rect ClientRect(plat::ui::Hwnd h) {
  plat::ui::Rect r;
  plat::ui::GetClientRect(h, &r);
  return r;
}

inline plat::ui::Point PointOf(plat::ui::win::LPARAM lp) {
  return plat::ui::Point{plat::ui::win::GET_X_LPARAM(lp), plat::ui::win::GET_Y_LPARAM(lp)};
}

inline plat::ui::Rect Deflate(plat::ui::Rect r, int d) {
  r.Inflate(-d, -d);
  return r;
}

}  // namespace ctlpaint
