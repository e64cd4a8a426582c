// Keeps the children of a resizable window in proportion: each child is registered with
// left, top, width and height proportions out of a maximum part, and moves by its share of
// every change of the window's client size. Works by hooking the window.
#pragma once

#include <vector>

#include "viewer/ui/subclass_wnd.h"

struct CRPItemState {
  plat::ui::Hwnd hwnd = nullptr;
  int leftRest = 0, topRest = 0, widthRest = 0, heightRest = 0;
  int left = 0, top = 0, width = 0, height = 0;
};

class CResizeCtrl : public CSubclassWnd {
 public:
  CResizeCtrl() = default;
  ~CResizeCtrl() override;

  // False when already created.
  bool Create(plat::ui::Hwnd window, bool enable = true, int maxPart = 100);
  bool Create(plat::ui::Window* window, bool enable = true, int maxPart = 100);
  // Proportions each within 0..maxPart, left + width and top + height at most maxPart.
  bool Add(plat::ui::Hwnd child, int left, int top, int width, int height);
  bool Add(int id, int left, int top, int width, int height);
  // The window's present size becomes its minimum tracking size.
  void SetMinimumTrackingSize();
  // False when the state does not change.
  bool Enable(bool on);
  bool IsEnabled() const { return m_enabled; }

  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 private:
  void Layout(int width, int height);

  bool m_created = false;
  bool m_enabled = false;
  int m_maxPart = 100;
  plat::ui::Hwnd m_window = nullptr;
  int m_lastWidth = 0, m_lastHeight = 0;
  std::vector<CRPItemState> m_items;
  int m_maxTrackW = -1, m_maxTrackH = -1, m_minTrackW = -1, m_minTrackH = -1;
  bool m_busy = false;
  plat::ui::Rect m_savedRect{};
};
