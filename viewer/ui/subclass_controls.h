// Standard controls repainted in the scheme colours by subclassing the existing window: push
// buttons (CZorSimpleButton), drop-down-list and extended combo boxes (CZorSimpleComboBox) and
// radio buttons (CZorRadioButton); and CZorSlider, a slider on a fixed background that jumps
// straight to the clicked position.
#pragma once

#include "platform/ui/controls/controls.h"
#include "platform/ui/controls/wrappers.h"
#include "platform/ui/dc.h"
#include "viewer/ui/subclass_wnd.h"

class CZorSimpleButton : public CSubclassWnd {
 public:
  ~CZorSimpleButton() override = default;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  virtual void Paint();
  virtual void DrawButton(plat::ui::win::HDC dc, const plat::ui::Rect& rect);
  virtual void DrawFace(plat::ui::Dc* dc, const plat::ui::Rect& rect);
  virtual plat::ui::win::LRESULT OnLButtonUp(plat::ui::win::UINT, plat::ui::win::WPARAM,
                                             plat::ui::win::LPARAM);
  virtual plat::ui::win::LRESULT OnLButtonDown(plat::ui::win::UINT, plat::ui::win::WPARAM,
                                               plat::ui::win::LPARAM);
  virtual plat::ui::win::LRESULT OnMouseMove(plat::ui::win::UINT, plat::ui::win::WPARAM,
                                             plat::ui::win::LPARAM);
  virtual plat::ui::win::LRESULT OnPaintMessage(plat::ui::win::UINT, plat::ui::win::WPARAM,
                                                plat::ui::win::LPARAM);
  bool IsHot() const { return m_bHot; }
  bool IsPressedLook() const { return m_bPressedLook; }

 protected:
  bool m_bHot = false;
  bool m_bMouseDown = false;
  bool m_bPressedLook = false;
};

class CZorSimpleComboBox : public CSubclassWnd {
 public:
  ~CZorSimpleComboBox() override = default;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  virtual void PrepareWindow();
  virtual void DrawItem(plat::ui::win::DRAWITEMSTRUCT* item);
  virtual void MeasureItem(plat::ui::win::MEASUREITEMSTRUCT* item);
  void OnPaint();
  void OnNcPaint();
  int CommittedIndex() const { return m_nCommitted; }

 protected:
  int m_nCommitted = -1;
  int m_nUnused = 0;
};

class CZorRadioButton : public CSubclassWnd {
 public:
  ~CZorRadioButton() override = default;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  virtual void Paint();
  virtual void DrawCaption(plat::ui::Dc* dc, const plat::ui::Rect& client,
                           const plat::ui::Rect& glyph, bool textLeft);
  virtual void DrawGlyph(plat::ui::Dc* dc, int left, int top, int right, int bottom, int state);
  virtual plat::ui::win::LRESULT OnLButtonUp(plat::ui::win::UINT, plat::ui::win::WPARAM,
                                             plat::ui::win::LPARAM);
  virtual plat::ui::win::LRESULT OnLButtonDown(plat::ui::win::UINT, plat::ui::win::WPARAM,
                                               plat::ui::win::LPARAM);
  virtual plat::ui::win::LRESULT OnMouseMove(plat::ui::win::UINT, plat::ui::win::WPARAM,
                                             plat::ui::win::LPARAM);
  virtual plat::ui::win::LRESULT OnPaintMessage(plat::ui::win::UINT, plat::ui::win::WPARAM,
                                                plat::ui::win::LPARAM);
  virtual plat::ui::win::LRESULT OnMouseLeave(plat::ui::win::UINT, plat::ui::win::WPARAM,
                                              plat::ui::win::LPARAM);
  const plat::ui::Rect& GlyphRect() const { return m_rcGlyph; }
  // The state index the last paint drew: 0 normal, 1 hot, 2 checked, 3 disabled.
  int LastState() const { return m_nLastState; }

 protected:
  bool m_bHot = false;
  bool m_bMouseDown = false;
  bool m_bPressedLook = false;
  plat::ui::Rect m_rcGlyph;
  bool m_bCaptionUpToDate = false;
  int m_nLastState = -1;
};

class CZorSlider : public plat::ui::SliderCtrl {
 public:
  CZorSlider();
  ~CZorSlider() override;
  void SetPosIfChanged(int position);
  void SetRange(int minimum, int maximum, plat::ui::win::BOOL redraw);
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  // The control-colour request: opaque, on the background colour, the slider's brush.
  plat::ui::win::BOOL OnChildNotify(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam,
                                    plat::ui::win::LRESULT* result) override;
  // The background colour RGB(179, 188, 212).
  static constexpr plat::ui::win::COLORREF kBackground = 0x00D4BCB3;

 private:
  bool OnLButtonDown(plat::ui::win::LPARAM lParam);
  plat::ui::Brush m_brush;
};


// Helpers of the application shell the painters use.
// The rectangle of the size rect's extent centred in the bounding rect (with the flag an odd
// remainder puts the extra pixel before).
plat::ui::Rect MoveRectInside(const plat::ui::Rect& size, const plat::ui::Rect& bounds, bool before);
// Excludes the visible children's rectangles (client coordinates) from the DC's clip region.
void ExcludeVisibleChildren(plat::ui::Hwnd hwnd, plat::ui::win::HDC dc);
