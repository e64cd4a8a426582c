// CLBTabCtrl: a tab control painted completely in the scheme colours with a bold tab font; it
// hot-tracks the tab under the mouse, freezes drawing while the selection changes and reports
// programmatic selection changes to its parent. The scroll arrows of a strip that does not fit
// become a CLBSpinButtonCtrl.
#pragma once

#include "platform/ui/controls/wrappers.h"
#include "platform/ui/dc.h"
#include "viewer/ui/spin_button.h"

class CLBTabCtrl : public plat::ui::TabCtrl {
 public:
  CLBTabCtrl() = default;
  ~CLBTabCtrl() override = default;

  // Tab state for DrawItemExtra: 0 normal, 1 hot, 3 selected.
  virtual void DrawItem(plat::ui::win::DRAWITEMSTRUCT* item);
  virtual void DrawItemExtra(plat::ui::Dc*, const plat::ui::Rect&, int) {}
  virtual void DrawTabFace(plat::ui::Dc* dc, const plat::ui::Rect& rect, plat::ui::win::COLORREF top,
                           plat::ui::win::COLORREF frame, plat::ui::win::COLORREF inner,
                           plat::ui::win::COLORREF bottom);
  virtual plat::ui::win::BOOL IsTabEnabled(int, int* out) {
    if (out) *out = 1;
    return plat::ui::win::TRUE;
  }
  virtual plat::ui::win::BOOL UsesFirstTabColors(int, int* out) {
    if (out) *out = 1;
    return plat::ui::win::TRUE;
  }
  virtual void DrawPageFrame(plat::ui::Dc* dc, const plat::ui::Rect& page,
                             const plat::ui::Rect& selected);

  void PreSubclassWindow() override;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  plat::ui::win::BOOL OnChildNotify(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam,
                                    plat::ui::win::LRESULT* result) override;

  int GetFirstVisibleTab();
  int HotTab() const { return m_nHotTab; }
  int LastHoverTab() const { return m_nLastHover; }
  void SetHotTracking(bool on) { m_bHotTracking = on; }

 protected:
  void Paint();
  void RepaintTab(int index);
  plat::ui::Rect TabRect(int index) const;
  void OnSelChanging();
  void OnSelChange();

  bool m_bMouseLeaveRequested = false;
  int m_nSelection = -1;
  int m_nHotTab = -1;
  std::int16_t m_nLastHover = -1;
  CLBSpinButtonCtrl m_arrows;
  plat::ui::Rect m_rcArrows;
  plat::ui::Font m_font;
  bool m_bHotTracking = true;
  bool m_bAlternateStrip = false;
};
