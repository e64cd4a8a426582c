// Statics painted in scheme colours: a plain coloured area, a label whose text shrinks to fit
// and a label on a highlight band. Each takes its colours when it is constructed.
#pragma once

#include "platform/ui/controls/wrappers.h"

class CStaticColored : public plat::ui::Static {
 public:
  CStaticColored();
  plat::ui::win::COLORREF Color() const { return m_color; }
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 private:
  plat::ui::win::COLORREF m_color;
};

// Owner-drawn labels; the reflected WM_DRAWITEM reaches DrawItem.
class CStaticTextControl : public plat::ui::Static {
 public:
  CStaticTextControl();
  void PreSubclassWindow() override;
  plat::ui::win::BOOL OnChildNotify(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam,
                                    plat::ui::win::LRESULT* result) override;
  // Draws the text, its font made smaller until it fits with 2 pixels to spare.
  virtual void DrawItem(plat::ui::win::DRAWITEMSTRUCT* item);
  plat::ui::win::COLORREF TextColor() const { return m_text; }

 private:
  plat::ui::win::COLORREF m_text;
};

class CStaticTextHighlight : public plat::ui::Static {
 public:
  CStaticTextHighlight();
  void PreSubclassWindow() override;
  plat::ui::win::BOOL OnChildNotify(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam,
                                    plat::ui::win::LRESULT* result) override;
  // The band is the text's measured rectangle at the item's top left; the text is centred
  // vertically in the whole item.
  virtual void DrawItem(plat::ui::win::DRAWITEMSTRUCT* item);

 private:
  plat::ui::win::COLORREF m_text;
  plat::ui::win::COLORREF m_band;
};
