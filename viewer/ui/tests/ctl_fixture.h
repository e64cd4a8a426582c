// Shared pieces of the control tests: a window class whose procedure forwards to a per-window
// function and records the messages it sees, and colour pictures of pixel areas.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "viewer/ui/tests/ui_fixture.h"

namespace ctltest {

struct Seen {
  plat::ui::win::UINT message;
  plat::ui::win::WPARAM wParam;
  plat::ui::win::LPARAM lParam;
};

// Per-window recorder and optional handler (a property holds it).
struct Host {
  std::vector<Seen> seen;
  std::function<bool(plat::ui::Hwnd, plat::ui::win::UINT, plat::ui::win::WPARAM,
                     plat::ui::win::LPARAM, plat::ui::win::LRESULT*)>
      handler;
  int Count(plat::ui::win::UINT m) const {
    int n = 0;
    for (const auto& s : seen) n += s.message == m;
    return n;
  }
  std::vector<Seen> Of(plat::ui::win::UINT m) const {
    std::vector<Seen> out;
    for (const auto& s : seen)
      if (s.message == m) out.push_back(s);
    return out;
  }
};

inline plat::ui::win::LRESULT HostProc(plat::ui::Hwnd h, plat::ui::win::UINT m,
                                       plat::ui::win::WPARAM w, plat::ui::win::LPARAM l) {
  auto* host = reinterpret_cast<Host*>(plat::ui::GetProp(h, L"ctltest.host"));
  if (host) {
    host->seen.push_back({m, w, l});
    plat::ui::win::LRESULT r = 0;
    if (host->handler && host->handler(h, m, w, l, &r)) return r;
  }
  return plat::ui::DefWindowProc(h, m, w, l);
}

inline const wchar_t* HostClass() {
  static const wchar_t* name = [] {
    plat::ui::win::WNDCLASS wc;
    wc.style = plat::ui::win::CS_DBLCLKS;
    wc.lpfnWndProc = &HostProc;
    wc.hbrBackground = reinterpret_cast<plat::ui::win::HBRUSH>(
        static_cast<std::uintptr_t>(plat::ui::win::COLOR_WINDOW + 1));
    wc.lpszClassName = L"CtlTestHost";
    plat::ui::RegisterClass(&wc);
    return L"CtlTestHost";
  }();
  return name;
}

// A window of the host class; the host sees its messages from the first one on when given
// before creation is complete (it is attached right after creation here).
inline plat::ui::Hwnd MakeHost(Host* host, DWORD style, int x, int y, int cx, int cy,
                               plat::ui::Hwnd parent = nullptr, DWORD ex = 0) {
  plat::ui::Hwnd h = plat::ui::CreateWindowEx(ex, HostClass(), L"", style, x, y, cx, cy, parent,
                                              nullptr, nullptr, nullptr);
  if (host) plat::ui::SetProp(h, L"ctltest.host", host);
  return h;
}

// A picture of a DC area as text: one letter per distinct colour in order of appearance,
// with the legend of colours first.
inline std::vector<std::string> Picture(plat::ui::win::HDC dc, const plat::ui::Rect& r) {
  std::map<plat::ui::win::COLORREF, char> letters;
  std::vector<plat::ui::win::COLORREF> order;
  std::vector<std::string> rows;
  for (int y = r.top; y < r.bottom; ++y) {
    std::string row;
    for (int x = r.left; x < r.right; ++x) {
      const auto c = plat::ui::GetPixel(dc, x, y);
      auto it = letters.find(c);
      if (it == letters.end()) {
        const char letter = static_cast<char>(
            order.size() < 26 ? 'a' + order.size() : 'A' + (order.size() - 26) % 26);
        it = letters.emplace(c, letter).first;
        order.push_back(c);
      }
      row += it->second;
    }
    rows.push_back(row);
  }
  std::vector<std::string> out;
  for (auto c : order) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c=%06X", letters[c], static_cast<unsigned>(c));
    out.emplace_back(buf);
  }
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

}  // namespace ctltest
