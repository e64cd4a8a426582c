/*
 * HoverTest records the annotation graphic and UpdateTipText later reads its text from that
 * record, so the tip text stays unchanged while nothing is remembered; a null graphic counts as
 * none.
 */
#include "viewer/annotations/tip_interactor.h"

#include "viewer/annotations/pen_helpers.h"

CAnnotationGraphicTipInteractor::Hover CAnnotationGraphicTipInteractor::HoverTest(
    CGraphic* under) {
  auto* graphic = dynamic_cast<CAnnotationGraphic*>(under);
  if (!graphic) {
    Deactivate();
    return kNothing;
  }
  if (graphic == m_remembered.get()) return kSame;
  m_remembered = cfc::ref<CAnnotationGraphic>(graphic);
  return kNew;
}

void CAnnotationGraphicTipInteractor::UpdateTipText(std::wstring& tipText) {
  if (!m_remembered) return;
  const std::wstring text = m_remembered->GetTooltipText();
  if (!text.empty()) tipText = WrapTooltipText(text);
}
