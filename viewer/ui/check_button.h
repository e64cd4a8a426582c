// CZorCheckButton: a standard check box, radio button or push-like check button repainted in
// the scheme colours. It subclasses the existing window, keeps its own checked, pushed, hot and
// pressed states, answers the button messages from them and draws box, mark and caption itself.
#pragma once

#include "platform/ui/dc.h"
#include "viewer/ui/subclass_wnd.h"

class CZorCheckButton : public CSubclassWnd {
 public:
  CZorCheckButton() = default;
  ~CZorCheckButton() override = default;

  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

  virtual void Paint(plat::ui::Dc* dc);
  virtual void DrawCaption(plat::ui::Dc* dc, const plat::ui::Rect& rect, int left, int right);
  virtual void DrawCheckBox(plat::ui::Dc* dc, const plat::ui::Rect& box);
  virtual void PaintPushLike(plat::ui::win::HDC dc, const plat::ui::Rect& rect);
  virtual void DrawPushLikeFace(plat::ui::win::HDC dc, const plat::ui::Rect& rect);
  virtual int DrawBox(plat::ui::Dc* dc, const plat::ui::Rect& rect, plat::ui::win::UINT type,
                      plat::ui::win::UINT state);
  virtual plat::ui::win::LRESULT OnLButtonUp(plat::ui::win::UINT m, plat::ui::win::WPARAM w,
                                             plat::ui::win::LPARAM l);
  virtual plat::ui::win::LRESULT OnLButtonDown(plat::ui::win::UINT m, plat::ui::win::WPARAM w,
                                               plat::ui::win::LPARAM l);
  virtual plat::ui::win::LRESULT OnLButtonDblClk(plat::ui::win::UINT m, plat::ui::win::WPARAM w,
                                                 plat::ui::win::LPARAM l);
  virtual plat::ui::win::LRESULT OnMouseMove(plat::ui::win::UINT m, plat::ui::win::WPARAM w,
                                             plat::ui::win::LPARAM l);
  virtual plat::ui::win::LRESULT OnPaintMessage(plat::ui::win::UINT m, plat::ui::win::WPARAM w,
                                                plat::ui::win::LPARAM l);
  // The client rectangle as a rounded rectangle (10 x 10 corner); the caller owns it.
  virtual plat::ui::win::HRGN CreateFrameRegion();

  bool IsChecked() const { return m_bChecked; }
  const plat::ui::Rect& BoxRect() const { return m_rcBox; }
  const plat::ui::win::LOGFONT& FittedFont() const { return m_lfCaption; }
  void SetRounded(bool rounded) { m_bRounded = rounded; }

 protected:
  void InvalidateBox(bool whole);

  bool m_bChecked = false;
  bool m_bPushed = false;
  bool m_bHot = false;
  bool m_bMouseDown = false;
  bool m_bPressedLook = false;
  bool m_bGradientFace = true;
  bool m_bRounded = false;
  bool m_bCaptionUpToDate = false;
  plat::ui::Rect m_rcBox;
  int m_nSuppressCheck = 0;
  bool m_bRefitFont = false;
  plat::ui::win::LOGFONT m_lfCaption{};
};
