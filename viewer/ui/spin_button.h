// CLBSpinButtonCtrl: an up-down control painted as two 3-D buttons that join the sunken border
// of a buddy edit, with the button that cannot move further greyed, a pressed look, and its
// limit state kept in step with what the user types into the buddy edit. The buddy edits are
// watched by a call-window-procedure hook of each thread that registers one, over a locked
// map from buddy to spin button.
#pragma once

#include "platform/ui/controls/wrappers.h"
#include "platform/ui/dc.h"

class CLBSpinButtonCtrl : public plat::ui::SpinButtonCtrl {
 public:
  // Limit states.
  static constexpr int kInside = 0, kAtMaximum = 1, kAtMinimum = 2, kSingleValue = 3;

  CLBSpinButtonCtrl();
  ~CLBSpinButtonCtrl() override;

  virtual void Refresh();
  void PreSubclassWindow() override;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  plat::ui::win::BOOL OnChildNotify(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam,
                                    plat::ui::win::LRESULT* result) override;
  // The reflected UDN_DELTAPOS: non-zero refuses the change.
  plat::ui::win::LRESULT OnDeltaPos(plat::ui::win::NMUPDOWN* change);

  int LimitState() const { return m_nLimitState; }
  int Position() const { return m_nPos; }
  int Minimum() const { return m_nMin; }
  int Maximum() const { return m_nMax; }
  bool OwnDrawing() const { return m_bOwnDrawing; }
  bool ReversedRange() const { return m_bReversed; }
  bool HasEditBuddy() const { return m_bEditBuddy; }
  // Buddies registered now (all threads).
  static std::size_t BuddyCount();

 protected:
  void Paint();
  void UnregisterBuddy();
  void DrawDisabledArrow(plat::ui::win::HDC dc, const plat::ui::Rect& r, plat::ui::win::UINT state);
  void DrawPressedButton(plat::ui::win::HDC dc, const plat::ui::Rect& r);

  plat::ui::Hwnd m_hBuddy = nullptr;
  bool m_bOwnDrawing = true;
  bool m_bEditBuddy = false;
  bool m_bReversed = true;
  bool m_bPressed = false;
  bool m_bVertical = true;
  plat::ui::Rect m_rcPress;
  plat::ui::Rect m_rcClient;
  int m_nPos = 0, m_nMin = 0, m_nMax = 0;
  int m_nBuddySide = 0;
  int m_nLimitState = kInside;
  plat::ui::Pen m_penLight, m_penDarkShadow, m_penShadow, m_penHighlight, m_penFace;
};
