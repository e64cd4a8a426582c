// The tooltip of the annotation graphics: which graphic the mouse is over, and the wrapped
// text the tip shows. The tip window itself belongs to the tooltip base of the views.
#pragma once

#include <string>

#include "viewer/annotations/annotation_graphic.h"

class CAnnotationGraphicTipInteractor {
 public:
  enum Hover { kNothing = 0, kSame = 1, kNew = 2 };
  // The tip window's automatic pop-down, initial delay and re-show delay (ms).
  static constexpr unsigned kAutoPopMs = 10000;
  static constexpr unsigned kInitialMs = 100;
  static constexpr unsigned kReshowMs = 100;

  // On mouse moves, with the graphic under the mouse: not an annotation graphic forgets the
  // remembered one (the tip goes), the remembered one relays, another becomes remembered.
  Hover HoverTest(CGraphic* under);
  // The remembered graphic's tooltip, wrapped, into the tip's text; an empty tooltip leaves
  // the tip's text as it was.
  void UpdateTipText(std::wstring& tipText);
  // The mouse left: forget the graphic.
  void Deactivate() { m_remembered = cfc::ref<CAnnotationGraphic>(); }
  CAnnotationGraphic* GetRemembered() const { return m_remembered.get(); }

 private:
  cfc::ref<CAnnotationGraphic> m_remembered;
};
