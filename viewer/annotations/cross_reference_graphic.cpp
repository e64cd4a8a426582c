/*
 * Draws cross-reference lines over an image and places, drags and hides their labels. DrawLine
 * turns image coordinates into pixels with the envelope's zoom, while sliding labels use the ratio
 * of parent height to image height. A sliding label's place is kept in its line's fifth field as a
 * fraction: CrossRefLabelPosition turns the fraction into a corner, and TakePositionFromCentre and
 * KeepCrossRefLabelVisible write it back. Labels made with a fixed offset have no line list, so
 * the code for sliding and hiding returns early for them.
 */
#include "viewer/annotations/cross_reference_graphic.h"

#include <algorithm>
#include <cmath>

#include "platform/base/debug.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

CCrossReferenceGraphic::CCrossReferenceGraphic() {
  SetRect(ui::Rect{0, 0, 100, 100});
}

// The scaled ends are truncated, so 10.6 at zoom 1.5 gives 15. m_image is used unchecked, which is
// why both OnDraw methods test it first; m_view may be null and then the line is one pixel wide.
void CCrossReferenceGraphic::DrawLine(ui::Dc* dc, double x1, double y1, double x2, double y2) {
  const double z = m_image->GetZoom();
  const ui::Point a{static_cast<int>(x1 * z), static_cast<int>(y1 * z)};
  const ui::Point b{static_cast<int>(x2 * z), static_cast<int>(y2 * z)};
  int width = 1;
  // A line width of 0.5 truncates to 0 and is lifted to the least width, 1 on screen or 2 in
  // print.
  if (m_view)
    width = std::max(m_view->IsPrinting() ? 2 : 1, static_cast<int>(m_view->GetLineWidth() * 1.0));
  auto stroke = [&](int penWidth, w::COLORREF color) {
    w::HPEN pen = ui::CreatePen(w::PS_SOLID, penWidth, color);
    w::HGDIOBJ old = dc->SelectObject(pen);
    ui::MoveToEx(*dc, a.x, a.y, nullptr);
    ui::LineTo(*dc, b.x, b.y);
    // The pen has to leave the device context before it is deleted, since GDI does not delete a
    // selected object properly.
    dc->SelectObject(old);
    ui::DeleteObject(pen);
  };
  // The black stroke is two pixels wider and must come first: for width 1 it covers 3 pixels and
  // the white one leaves a black edge on each side.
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
  // An exception ends here as a debug message, so a failure costs this line and not the rest of
  // the paint.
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

// Old labels go before the image test, so without an image no children remain. Each new label
// carries its index in the envelope's list, not its child position: with entries 0 and 2 enabled,
// the two children carry 0 and 2.
void CPPCrossReferenceGraphic::RebuildLabels() {
  RemoveChildren(0, GetChildCount());
  if (!m_image) return;
  const auto& refs = m_image->GetCrossReferences();
  ui::Dc measure;
  measure.CreateCompatibleDC(nullptr);
  for (int i = 0; i < static_cast<int>(refs.size()); ++i) {
    if (!refs[i].enabled) continue;
    cfc::ref<CCrossRefLabel> label(new CCrossRefLabel(refs[i].text, i, m_image->GetLabelOffset(i)));
    // The font is set before Measure so that the label's size is taken with it.
    if (m_view) label->SetFont(m_view->GetCrossReferenceLabelFont());
    AddChild(label.get());
    label->Measure(measure);
    label->MoveTo(label->GetOffset().x, label->GetOffset().y);
  }
}

// Puts the labels back at their stored offsets with their present size once the group's own
// rectangle is set. The offsets are not scaled to the new rectangle.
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

// Works without a view, as the display switch is not asked here. The ends are rounded to whole
// image pixels before the zoom, so 10.6 at zoom 1.5 becomes 11 and then 16.
void CPPCrossReferenceGraphic::OnDraw(ui::Dc* dc) {
  if (!m_image || !m_image->HasImage()) return;
  w::HGDIOBJ oldBrush = dc->SelectObject(ui::GetStockObject(w::NULL_BRUSH));
  for (const SCrossReference& r : m_image->GetCrossReferences()) {
    if (!r.enabled || !r.set) continue;
    DrawLine(dc, std::lround(r.x1), std::lround(r.y1), std::lround(r.x2), std::lround(r.y2));
  }
  dc->SelectObject(oldBrush);
}

namespace {

// Rounds in image pixels first, then scales and truncates. TakePositionFromCentre repeats this
// arithmetic, and the two must agree or a dropped label would shift when it is placed again.
ui::Point ScaledEnd(double x, double y, double scale) {
  return ui::Point{static_cast<int>(std::round(x) * scale), static_cast<int>(std::round(y) * scale)};
}

}  // namespace

// With scaled ends p1 (0, 100) and p2 (200, 100) and a fraction of 0.25, the centre is (150, 100),
// and a 40 by 20 label gets the corner (130, 90).
ui::Point CrossRefLabelPosition(SCrossReference& line, double scale, ui::Size label,
                                ui::Size extent) {
  const ui::Point p1 = ScaledEnd(line.x1, line.y1, scale), p2 = ScaledEnd(line.x2, line.y2, scale);
  line.fifth = std::clamp(line.fifth, 0.0, 1.0);
  const double r = line.fifth;
  const ui::Point c{static_cast<int>(p2.x * (1 - r) + p1.x * r),
                    static_cast<int>(p2.y * (1 - r) + p1.y * r)};
  // The inner max keeps the upper bound from falling below 0 when the label is larger than the
  // extent; such a label sits at 0.
  const int x = std::clamp(c.x - label.cx / 2, 0, std::max(0, extent.cx - label.cx));
  const int y = std::clamp(c.y - label.cy / 2, 0, std::max(0, extent.cy - label.cy));
  return ui::Point{x, y};
}

// Works on the label's centre: the visible rectangle shrinks by half the label, so a centre inside
// it means a label wholly in view. When it returns false, neither line nor topLeft has been
// changed.
bool KeepCrossRefLabelVisible(SCrossReference& line, double scale, const ui::Rect& label,
                              const ui::Rect& visible, ui::Size extent, ui::Point& topLeft) {
  const int hw = label.Width() / 2, hh = label.Height() / 2;
  const ui::Rect area{visible.left + hw, visible.top + hh, visible.right - hw, visible.bottom - hh};
  const double cx = (label.left + label.right) / 2.0, cy = (label.top + label.bottom) / 2.0;
  auto inside = [&](double x, double y) {
    return x >= area.left && x < area.right && y >= area.top && y < area.bottom;
  };
  if (inside(cx, cy)) return false;
  const ui::Point p1 = ScaledEnd(line.x1, line.y1, scale), p2 = ScaledEnd(line.x2, line.y2, scale);
  // The segment from p2 to p1 clipped to the area (parameters t0..t1 from p2).
  const double dx = p1.x - p2.x, dy = p1.y - p2.y;
  double t0 = 0, t1 = 1;
  // Each p, q pair is one side: left, right, top, bottom. A negative p means the line enters there
  // and raises t0, a positive one means it leaves and lowers t1. With p2 (0, 50), p1 (100, 50) and
  // an area from x 10 to 50, t0 is 0.1 and t1 is 0.49; the 1 taken off keeps the far end inside
  // the half-open area.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {p2.x - static_cast<double>(area.left), area.right - 1.0 - p2.x,
                       p2.y - static_cast<double>(area.top), area.bottom - 1.0 - p2.y};
  for (int i = 0; i < 4; ++i) {
    // The line runs parallel to this side, so it is either wholly beyond it or not limited by it;
    // dividing by p would fail.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
  }
  if (t0 > t1) return false;
  const double mx = p2.x + dx * (t0 + t1) / 2, my = p2.y + dy * (t0 + t1) / 2;
  if (!inside(mx, my)) return false;
  const double ax = p2.x + dx * t0, ay = p2.y + dy * t0, bx = p2.x + dx * t1, by = p2.y + dy * t1;
  const bool nearA = std::hypot(ax - cx, ay - cy) <= std::hypot(bx - cx, by - cy);
  const double length = std::hypot(dx, dy);
  // Both ends can scale to the same pixel, and the division below needs a length.
  if (length <= 0) return false;
  line.fifth = (nearA ? std::hypot(ax - p2.x, ay - p2.y) : std::hypot(bx - p2.x, by - p2.y)) / length;
  topLeft = CrossRefLabelPosition(line, scale, ui::Size{label.Width(), label.Height()}, extent);
  return true;
}

namespace {

// Drags the label with the mouse; the label takes its new relative position on its line.
class CCrossRefDragInteractor : public CGraphicDragInteractor, public CClipCursor {
 public:
  CCrossRefDragInteractor() : CGraphicDragInteractor(141, 143) {}
  ~CCrossRefDragInteractor() override { CClipCursor::Release(); }
  // Labels without a line are refused, so those with a fixed offset cannot be dragged.
  bool IsStartEvent(CInputEvent& event) override {
    auto* label = dynamic_cast<CCrossRefLabel*>(GetGraphic());
    return label && label->Line() && event.m_current == label &&
           CGraphicDragInteractor::IsStartEvent(event);
  }
  // Moves the label by the step since the last mouse position, then stores the fraction from where
  // the label now is.
  void DragTo(int x, int y) override {
    auto* label = dynamic_cast<CCrossRefLabel*>(GetGraphic());
    if (!label) return;
    const ui::Point at = label->GetPosition();
    label->MoveTo(at.x + x - m_last.x, at.y + y - m_last.y);
    label->TakePositionFromCentre();
  }
  void OnDragEnd(int, int) override { CClipCursor::Release(); }
};

class CCrossRefDeleteInteractor : public CInteractor {
 public:
  bool IsStartEvent(CInputEvent& event) override {
    auto* label = dynamic_cast<CCrossRefLabel*>(GetGraphic());
    if (event.m_kind != CInputEvent::kDoubleClick || !label || event.m_current != label)
      return false;
    const ui::Point p = label->ViewToLocal(event.m_client.x, event.m_client.y);
    const ui::Size s = label->GetSize();
    // The highlight state is set here because HideLineLabel, called from Start, refuses to act
    // unless it is 1.
    label->SetHighlightState(p.x >= 0 && p.y >= 0 && p.x < s.cx && p.y < s.cy ? 1 : 0);
    return label->GetHighlightState() == 1;
  }
  bool IsFinishEvent(CInputEvent&) override { return true; }
  void Start(ui::Object* target, CInputEvent&) override {
    if (auto* label = dynamic_cast<CCrossRefLabel*>(target)) label->HideLineLabel();
  }
};

}  // namespace

CCrossRefLabel::CCrossRefLabel(const std::wstring& text, ICrossRefLineList* lines, int index)
    : m_index(index), m_lines(lines) {
  SetText(text);
  SetColor(w::RGB(0, 0, 0));
  cfc::ref<CInteractor> remove(new CCrossRefDeleteInteractor);
  SetInteractor(remove.get());
  cfc::ref<CInteractor> drag(new CCrossRefDragInteractor);
  SetInteractor(drag.get());
}

// Looks the line up on each call and checks the index, so a list that has become shorter gives
// null.
SCrossReference* CCrossRefLabel::Line() {
  if (!m_lines || m_index < 0 || m_index >= m_lines->GetLineCount()) return nullptr;
  return m_lines->GetLine(m_index);
}

// Uses heights alone: a 512-pixel-high image in a parent 256 high gives 0.5. A result of 0
// collapses the line to one point, which the length checks elsewhere catch.
double CCrossRefLabel::Scale() {
  const ui::Size image = m_lines ? m_lines->GetLineImageSize() : ui::Size{0, 0};
  CGraphic* parent = GetParent();
  if (!parent || image.cy <= 0) return 0;
  return static_cast<double>(parent->GetSize().cy) / image.cy;
}

ui::Point CCrossRefLabel::PositionOnLine() {
  SCrossReference* line = Line();
  auto* parent = dynamic_cast<CCrossReferenceGraphic*>(GetParent());
  if (!line || !parent) return ui::Point{0, 0};
  return CrossRefLabelPosition(*line, Scale(), GetSize(), parent->GetSize());
}

// m_placing is set while a correction is being applied, so that it does not start another one.
void CCrossRefLabel::SetBounds(const ui::Rect& rect) {
  CTextGraphic::SetBounds(rect);
  if (!m_placing) KeepInsideVisibleArea();
}

void CCrossRefLabel::KeepInsideVisibleArea() {
  SCrossReference* line = Line();
  auto* parent = dynamic_cast<CCrossReferenceGraphic*>(GetParent());
  CGraphic* grand = parent ? parent->GetParent() : nullptr;
  if (!line || !grand) return;
  const ui::Size g = grand->GetSize();
  // The grandparent's rectangle in the cross-reference graphic's coordinates.
  const ui::Point tl = parent->PointFromParent(0, 0);
  const ui::Rect visible{tl.x, tl.y, tl.x + g.cx, tl.y + g.cy};
  ui::Point moved;
  if (KeepCrossRefLabelVisible(*line, Scale(), GetRect(), visible, parent->GetSize(), moved)) {
    const ui::Size s = GetSize();
    m_placing = true;
    CTextGraphic::SetBounds(ui::Rect{moved.x, moved.y, moved.x + s.cx, moved.y + s.cy});
    m_placing = false;
  }
}

// The fraction is the centre's distance from the second point over the line's length: with ends at
// x 0 and 100, a centre at 75 on the line gives 0.25. It can exceed 1 for a far centre;
// CrossRefLabelPosition clamps it at the next placing.
void CCrossRefLabel::TakePositionFromCentre() {
  SCrossReference* line = Line();
  if (!line) return;
  const ui::Rect r = GetRect();
  const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
  if (cx < 0 || cy < 0) return;
  const double s = Scale();
  const double p1x = static_cast<int>(std::round(line->x1) * s), p1y = static_cast<int>(std::round(line->y1) * s);
  const double p2x = static_cast<int>(std::round(line->x2) * s), p2y = static_cast<int>(std::round(line->y2) * s);
  const double length = std::hypot(p2x - p1x, p2y - p1y);
  if (length > 0) line->fifth = std::hypot(p2x - cx, p2y - cy) / length;
}

bool CCrossRefLabel::HideLineLabel() {
  SCrossReference* line = Line();
  if (!line || GetHighlightState() != 1) return false;
  line->enabled = false;
  // The print variant's rebuild removes this label from its parent, so no member is read after the
  // call.
  if (auto* parent = dynamic_cast<CCrossReferenceGraphic*>(GetParent())) parent->RebuildLabels();
  return true;
}

void CCrossRefLabel::OnDraw(ui::Dc* dc) {
  if (!m_lines) {
    CTextGraphic::OnDraw(dc);
    return;
  }
  auto* parent = dynamic_cast<CCrossReferenceGraphic*>(GetParent());
  const bool grey =
      parent && parent->GetCrossReferenceView() && parent->GetCrossReferenceView()->IsGrayscale();
  const ui::Size s = GetSize();
  const ui::Rect box{0, 0, s.cx, s.cy};
  w::HBRUSH back = ui::CreateSolidBrush(grey ? w::RGB(0, 0, 0) : w::RGB(230, 230, 180));
  ui::FillRect(*dc, &box, back);
  ui::DeleteObject(back);
  w::LOGFONT lf = GetFont();
  w::HFONT font = ui::CreateFontIndirect(&lf);
  w::HGDIOBJ old = dc->SelectObject(font);
  const int mode = dc->SetBkMode(w::TRANSPARENT);
  const w::COLORREF colour = dc->SetTextColor(grey ? w::RGB(255, 255, 255) : GetColor());
  ui::Rect r = box;
  dc->DrawText(GetText(), &r, w::DT_NOCLIP);
  dc->SetTextColor(colour);
  dc->SetBkMode(mode);
  // The old font goes back before the created one is deleted.
  dc->SelectObject(old);
  ui::DeleteObject(font);
}
