#include "viewer/annotations/cross_reference_graphic.h"

#include <algorithm>
#include <cmath>

#include "platform/base/debug.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

CCrossReferenceGraphic::CCrossReferenceGraphic() {
  SetRect(ui::Rect{0, 0, 100, 100});
}

void CCrossReferenceGraphic::DrawLine(ui::Dc* dc, double x1, double y1, double x2, double y2) {
  const double z = m_image->GetZoom();
  const ui::Point a{static_cast<int>(x1 * z), static_cast<int>(y1 * z)};
  const ui::Point b{static_cast<int>(x2 * z), static_cast<int>(y2 * z)};
  int width = 1;
  if (m_view)
    width = std::max(m_view->IsPrinting() ? 2 : 1, static_cast<int>(m_view->GetLineWidth() * 1.0));
  auto stroke = [&](int penWidth, w::COLORREF color) {
    w::HPEN pen = ui::CreatePen(w::PS_SOLID, penWidth, color);
    w::HGDIOBJ old = dc->SelectObject(pen);
    ui::MoveToEx(*dc, a.x, a.y, nullptr);
    ui::LineTo(*dc, b.x, b.y);
    dc->SelectObject(old);
    ui::DeleteObject(pen);
  };
  if (m_view && m_view->IsGrayscale()) {
    stroke(width + 2, w::RGB(0, 0, 0));
    stroke(width, w::RGB(255, 255, 255));
  } else {
    stroke(width, w::RGB(255, 255, 0));
  }
}

void CCrossReferenceGraphic::OnDraw(ui::Dc* dc) {
  if (!m_image || !m_image->HasImage()) return;
  if (!m_view || !m_view->IsCrossReferenceDisplayOn()) return;
  try {
    SCrossReference line;
    if (m_image->GetCurrentCrossReference(line) && line.set)
      DrawLine(dc, line.x1, line.y1, line.x2, line.y2);
  } catch (...) {
    plat::DebugOutput(L"cross reference: drawing the line failed\n");
  }
}

CCrossRefLabel::CCrossRefLabel(const std::wstring& text, int index, ui::Point offset)
    : m_index(index), m_offset(offset) {
  SetText(text);
  SetColor(w::RGB(255, 255, 0));
}

void CPPCrossReferenceGraphic::RebuildLabels() {
  RemoveChildren(0, GetChildCount());
  if (!m_image) return;
  const auto& refs = m_image->GetCrossReferences();
  ui::Dc measure;
  measure.CreateCompatibleDC(nullptr);
  for (int i = 0; i < static_cast<int>(refs.size()); ++i) {
    if (!refs[i].enabled) continue;
    cfc::ref<CCrossRefLabel> label(new CCrossRefLabel(refs[i].text, i, m_image->GetLabelOffset(i)));
    if (m_view) label->SetFont(m_view->GetCrossReferenceLabelFont());
    AddChild(label.get());
    label->Measure(measure);
    label->MoveTo(label->GetOffset().x, label->GetOffset().y);
  }
}

void CPPCrossReferenceGraphic::SetRect(const ui::Rect& rect) {
  CCrossReferenceGraphic::SetRect(rect);
  for (int i = 0; i < GetChildCount(); ++i) {
    auto* label = dynamic_cast<CCrossRefLabel*>(GetChild(i));
    if (!label) continue;
    const ui::Size s = label->GetSize();
    const ui::Point o = label->GetOffset();
    label->SetBounds(ui::Rect{o.x, o.y, o.x + s.cx, o.y + s.cy});
  }
}

void CPPCrossReferenceGraphic::OnDraw(ui::Dc* dc) {
  if (!m_image || !m_image->HasImage()) return;
  w::HGDIOBJ oldBrush = dc->SelectObject(ui::GetStockObject(w::NULL_BRUSH));
  for (const SCrossReference& r : m_image->GetCrossReferences()) {
    if (!r.enabled || !r.set) continue;
    DrawLine(dc, std::lround(r.x1), std::lround(r.y1), std::lround(r.x2), std::lround(r.y2));
  }
  dc->SelectObject(oldBrush);
}
