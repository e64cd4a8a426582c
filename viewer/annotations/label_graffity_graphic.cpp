#include "viewer/annotations/label_graffity_graphic.h"

#include <algorithm>
#include <cmath>

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

constexpr int kCentreBit = 1;  // DrawText's DT_CENTER

bool IsTextRecord(const CGraffity& r) { return r.type[1] == 5; }

}  // namespace

CLabelGraffityGraphic::CLabelGraffityGraphic() {
  CTextGraphic::SetColor(w::RGB(255, 255, 125));
}

CTextLabelGraphic* CLabelGraffityGraphic::GetLabelHost() {
  return dynamic_cast<CTextLabelGraphic*>(GetParent());
}

void CLabelGraffityGraphic::SetGraffity(const CGraffity& record) {
  CGraffityVisualizer::SetGraffity(record);
  const CGraffity& r = m_local;
  if (IsTextRecord(r)) {
    if (r.type[0] == 2) m_showConnector = false;
    if (r.type[0] == 3) m_showConnector = true;
  }
  if (r.fontAlign != 0) SetTextFormat(r.fontAlign);
  CTextGraphic::SetFont(r.font);
  SetText(r.value);
  CTextGraphic::SetColor(r.color);
}

void CLabelGraffityGraphic::SetColor(w::COLORREF color) {
  CGraffityVisualizer::SetColor(color);
  CTextGraphic::SetColor(color);
}

void CLabelGraffityGraphic::SetFont(const w::LOGFONT& font) {
  CGraffityVisualizer::SetFont(font);
  CTextGraphic::SetFont(font);
}

void CLabelGraffityGraphic::SetFontSize(double points) {
  CTextGraphic::SetFontSize(points);
  CGraffityVisualizer::SetFont(CTextGraphic::GetFont());
}

bool CLabelGraffityGraphic::SaveToPresentationState(IPresentationStateContext* context) {
  (void)context;
  return false;
}

void CLabelGraffityGraphic::SetShowConnector(bool on) {
  if (on == m_showConnector) return;
  m_showConnector = on;
  Invalidate();
}

Point CLabelGraffityGraphic::RawDefaultPosition(const CGraffity& r) {
  const Point p1{r.points[0], r.points[1]}, p2{r.points[2], r.points[3]};
  const Point mid{(p1.x + p2.x) / 2, (p1.y + p2.y) / 2};
  switch (r.type[1]) {
    case 1: {
      const double dx = p2.x - p1.x, dy = p2.y - p1.y;
      double nx = dy, ny = -dx;
      const double length = std::hypot(dx, dy);
      if (length > 0) nx /= length, ny /= length;
      if (nx < 0) nx = -nx, ny = -ny;
      Point p{static_cast<int>(std::lround(mid.x + 60 * nx)),
              static_cast<int>(std::lround(mid.y + 60 * ny))};
      if (ny < 0) p.y -= 20;
      return p;
    }
    case 2:
    case 3:
      return Point{(std::min(p1.x, p2.x) + std::max(p1.x, p2.x)) / 2 + 10,
                   std::max(p1.y, p2.y) + 30};
    default:
      return mid;
  }
}

Point CLabelGraffityGraphic::DefaultLabelPosition(bool display) {
  CGraffity copy = *GetGraffity();
  CTextLabelGraphic* host = GetLabelHost();
  if (display && host) host->ImageToView(copy);
  Point p = RawDefaultPosition(copy);
  if (!FitTextLocation(p, false)) return Point{-1, -1};
  if (display && host) p = host->ViewToImage(p);
  return p;
}

bool CLabelGraffityGraphic::PlaceDefaultText(bool convert) {
  const Point p = DefaultLabelPosition(convert);
  if (p.x == -1 && p.y == -1) return false;
  CGraffity* r = GetGraffity();
  r->textLocation[0] = p.x;
  r->textLocation[1] = p.y;
  return true;
}

void CLabelGraffityGraphic::FitToTextKeepingCentre(w::HDC reference) {
  const Rect before = GetRect();
  const int format = GetTextFormat();
  SetTextFormat(0);
  const Point topLeft = GetPosition();
  CTextGraphic::FitToText(reference);  // left-aligned: keeps the top-left, takes the new size
  SetTextFormat(format);
  const ui::Size s = GetSize();
  const int x = topLeft.x - (s.cx - before.Width()) / 2;
  const int y = topLeft.y - (s.cy - before.Height()) / 2;
  SetRect(Rect{x, y, x + s.cx, y + s.cy});
}

void CLabelGraffityGraphic::MoveTo(int x, int y) {
  CGraphic::MoveTo(x, y);
  CTextLabelGraphic* host = GetLabelHost();
  const ui::Size s = GetSize();
  Point centre{x + s.cx / 2, y + s.cy / 2}, topLeft{x, y};
  if (host) centre = host->ViewToImage(centre), topLeft = host->ViewToImage(topLeft);
  CGraffity* r = GetGraffity();
  const Point stored = IsTextRecord(*r) && !(r->fontAlign & kCentreBit) ? topLeft : centre;
  r->textLocation[0] = stored.x;
  r->textLocation[1] = stored.y;
}

void CLabelGraffityGraphic::Refresh(bool flag) {
  CGraffity* r = GetGraffity();
  if (r->textLocation[0] == -1 && r->textLocation[1] == -1) {
    Point p = DefaultLabelPosition(flag);
    if (r->type[0] == 1) {
      const ui::Size s = GetSize();
      p.x = std::max(p.x, s.cx / 2);
      p.y = std::max(p.y, s.cy / 2);
    }
    r->textLocation[0] = p.x;
    r->textLocation[1] = p.y;
  }
  CTextLabelGraphic* host = GetLabelHost();
  CGraffity view = *r;
  if (flag && host) host->ImageToView(view);
  const Point location{view.textLocation[0], view.textLocation[1]};
  Rect pane{0, 0, 512, 512};
  if (host) {
    const ui::Size s = host->GetSize();
    pane = Rect{0, 0, s.cx, s.cy};
  }
  if (r->type[0] == 1) {
    FitToTextKeepingCentre();
    const ui::Size s = GetSize();
    Point c = location;
    c.x = std::clamp(c.x, s.cx / 2, std::max(s.cx / 2, pane.right - (s.cx - s.cx / 2)));
    c.y = std::clamp(c.y, s.cy / 2, std::max(s.cy / 2, pane.bottom - (s.cy - s.cy / 2)));
    SetRect(Rect{c.x - s.cx / 2, c.y - s.cy / 2, c.x - s.cx / 2 + s.cx, c.y - s.cy / 2 + s.cy});
    return;
  }
  switch (r->type[1]) {
    case 5: {
      FitToTextKeepingCentre();
      const Point p = ClampIntoRect(location, pane);
      CGraphic::MoveTo(p.x, p.y);
      break;
    }
    case 1:
    case 2:
    case 3:
    case 4:
    case 6: {
      Rect box{std::min(view.points[0], view.points[2]), std::min(view.points[1], view.points[3]),
               std::max(view.points[0], view.points[2]), std::max(view.points[1], view.points[3])};
      SetRect(Rect{box.left - 20, box.top - 20, box.right + 20, box.bottom + 20});
      break;
    }
    default:
      break;
  }
}

void CLabelGraffityGraphic::Delete() {
  CTextLabelGraphic* host = GetLabelHost();
  IMeasurementView* view = host ? host->GetMeasurementView() : nullptr;
  if (!view) return;
  cfc::ref<CGraphic> keep(this);
  const std::wstring guid = GetGraffity()->uniqueId;
  IGraffityOwner* owner = m_owner;
  if (owner) {
    owner->RemoveGraffityAt(m_index);
    m_owner = nullptr;
    host->RebuildMeasurements();
  } else {
    host->RemoveChild(this);
  }
  host->Invalidate();
  BroadcastGraffityChanged(
      CGraffityChangedEvent(view, owner, guid, CGraffityChangedEvent::kDeleted, 0));
}
