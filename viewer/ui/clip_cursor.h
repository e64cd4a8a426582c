// Two small window helpers: the scope that confines the mouse pointer to a rectangle for an
// interaction and gives the former confinement back, and the list of the monitors a window
// touches (or of all monitors) with their usable rectangles from left to right.
#pragma once

#include <vector>

#include "platform/ui/types.h"
#include "platform/ui/win.h"

class CClipCursor {
 public:
  CClipCursor() = default;
  ~CClipCursor() { Release(); }
  CClipCursor(const CClipCursor&) = delete;
  CClipCursor& operator=(const CClipCursor&) = delete;

  // Saves the current confinement unless one is saved, then confines the pointer to the
  // rectangle (screen).
  void Clip(const plat::ui::Rect& rect);
  // Saves the current confinement only.
  void SaveClip();
  // Puts the saved confinement back once and forgets it; nothing when none is saved.
  void Release();
  bool IsSaved() const { return m_saved; }

 private:
  plat::ui::Rect m_clip{};
  bool m_saved = false;
};

struct SCollectMonitors {
  std::vector<plat::ui::win::HMONITOR> m_monitors;
  std::vector<plat::ui::Rect> m_rects;
  int m_minWidth = 0;
  int m_maxWidth = 0;

  // The monitors that intersect the window's rectangle (every monitor for null), less a
  // task bar that is not hidden automatically where it covers a whole side, ordered by their
  // left edges; the number collected. Widths are those of the whole monitors.
  int Collect(plat::ui::Hwnd window);
};
