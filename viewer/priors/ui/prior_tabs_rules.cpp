/*
 * Finds a kind's tab by comparing titles that are loaded from the translation engine on the first
 * call and then kept, and places the Maximize button from plain rectangles without touching a
 * window.
 */
#include "viewer/priors/ui/prior_tabs_rules.h"

#include "viewer/core/trans_engine.h"

using plat::ui::Rect;

const std::wstring& PriorTabTitle(int kind) {
  static const std::vector<std::wstring> titles = [] {
    std::vector<std::wstring> t;
    for (int i = 0; i < kPriorTabKindCount; ++i)
      t.push_back(CTransEngine::GetInstance()->LoadString(3249u + static_cast<unsigned>(i)));
    return t;
  }();
  static const std::wstring none;
  return kind >= 0 && kind < kPriorTabKindCount ? titles[static_cast<std::size_t>(kind)] : none;
}

int FindPriorTab(const std::vector<std::wstring>& titles, int kind) {
  const std::wstring& title = PriorTabTitle(kind);
  // Keeps an unknown kind from matching an untitled tab.
  if (title.empty()) return -1;
  for (std::size_t i = 0; i < titles.size(); ++i)
    if (titles[i] == title) return static_cast<int>(i);
  return -1;
}

Rect PlaceMaximizeButton(const SMaximizeButtonPlace& p) {
  int top = p.current.top, bottom = p.current.bottom;
  if (!p.toggledBefore) {
    top = p.lastTab.top;
    bottom = p.lastTab.bottom - 2;
  }
  // The 50-pixel default stands when the tabs fit but the remembered width does not: with
  // clientRight 800, a last tab ending at 750 and a remembered 90, the button spans 750 to 800.
  int right = p.clientRight, width = 50;
  if (p.lastTab.right + p.rememberedWidth <= p.clientRight && p.firstTab.left >= 0) {
    width = p.rememberedWidth;
  } else if (p.lastTab.right >= p.clientRight || p.firstTab.left < 0) {
    right = p.clientRight - (2 * p.scrollBarWidth + 2);
  }
  return Rect{right - width, top, right, bottom};
}
