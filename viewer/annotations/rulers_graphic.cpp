/*
 * Draws graduated rulers around an image and a separate scale bar, both from the pixel spacing and
 * zoom that the viewport reports. Each OnDraw converts a physical unit into view pixels and hands
 * it to a drawing routine, which steps along the line in fractions of that unit. Tick lengths and
 * pen widths come instead from the device's pixels per millimetre, so they don't grow with the
 * image zoom. The unit labels are child graphics placed by Relayout, apart from the drawing of the
 * ticks.
 */
#include "viewer/annotations/rulers_graphic.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "viewer/annotations/annotation_strings.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

constexpr int kSquareCaps = 0x100;

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. Non-finite values become 0, and the
// clamp keeps the conversion to int in range.
int RoundAway(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::round(std::clamp(v, -1e9, 1e9)));
}

bool IsPrinting(ui::Dc* dc) {
  return ui::GetDeviceCaps(dc->m_hDC, w::TECHNOLOGY) == w::DT_RASPRINTER;
}

// "%d" drawn four times in black one pixel around the point, then in white.
void DrawOutlinedNumber(ui::Dc* dc, int value, Point at, w::UINT format) {
  const std::wstring text = std::to_wstring(value);
  const Point offsets[5] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}, {0, 0}};
  // The unshifted white copy comes last so that it lies over the black ones. The text colour is
  // left white, so callers have to restore it.
  for (int i = 0; i < 5; ++i) {
    dc->SetTextColor(i < 4 ? w::RGB(0, 0, 0) : w::RGB(255, 255, 255));
    // The rectangle is empty: the text is placed around this point by the alignment flags, and is
    // visible only because callers pass DT_NOCLIP.
    Rect r{at.x + offsets[i].x, at.y + offsets[i].y, at.x + offsets[i].x, at.y + offsets[i].y};
    dc->DrawText(text, &r, format);
  }
}

w::HFONT MakeArial(int height) {
  w::LOGFONT font{};
  // A negative height asks for the character height, without internal leading. The caller owns the
  // font.
  font.lfHeight = -std::max(1, height);
  font.lfWeight = 400;
  // The zeroed structure supplies the terminator after at most LF_FACESIZE - 1 characters.
  std::wcsncpy(font.lfFaceName, L"Arial", w::LF_FACESIZE - 1);
  return ui::CreateFontIndirect(&font);
}

}  // namespace

// CRulersGraphic

CRulersGraphic::CRulersGraphic(IRulerViewport* viewport) : m_viewport(viewport) {
  for (auto& label : m_labels) {
    label = new CTextGraphic;
    label->SetColor(w::RGB(0, 255, 0));
  }
  // Top and left share one string, bottom and right the other, the same split as the 10 mm and
  // 25.4 mm rulers in OnDraw.
  m_labels[0]->SetText(AnnotationString(3943));
  m_labels[1]->SetText(AnnotationString(3943));
  m_labels[2]->SetText(AnnotationString(3944));
  m_labels[3]->SetText(AnnotationString(3944));
  for (auto& label : m_labels) AddChild(label.get());
}

CRulersGraphic::~CRulersGraphic() = default;

void CRulersGraphic::SetShowNumbers(bool on) {
  if (m_showNumbers == on) return;
  m_showNumbers = on;
  if (GetFlags() & kVisible) Invalidate();
}

void CRulersGraphic::OnDraw(ui::Dc* dc) {
  if (!m_viewport || !m_viewport->HasImageModel()) return;
  const double sx = m_viewport->GetPixelSpacing(0), sy = m_viewport->GetPixelSpacing(1);
  // Unknown spacing is reported as 0 and would be a divisor below.
  if (sx == 0 || sy == 0) return;
  const double zx = m_viewport->GetPaneZoom(0), zy = m_viewport->GetPaneZoom(1);
  const ui::Size s = GetSize();
  const int W = s.cx, H = s.cy, t = m_thickness;
  // 10 mm divided by the spacing and multiplied by the zoom gives pixels per centimetre: spacing
  // 0.2 and zoom 1.5 give 75. The inch rulers use 25.4 mm instead, here 190.5 pixels.
  DrawRuler(dc, Rect{0, 0, W, t}, 10 / sx * zx, 2, 5, false, false, m_showNumbers);
  DrawRuler(dc, Rect{0, H - 1 - t, W, H - 1}, 25.4 / sx * zx, 2, 2, false, true, m_showNumbers);
  DrawRuler(dc, Rect{0, 0, t, H}, 10 / sy * zy, 2, 5, true, false, m_showNumbers);
  DrawRuler(dc, Rect{W - 1 - t, 0, W - 1, H}, 25.4 / sy * zy, 2, 2, true, true, m_showNumbers);
}

void CRulersGraphic::DrawRuler(ui::Dc* dc, const Rect& rect, double u, int e, int f,
                               bool vertical, bool reversed, bool numbers) {
  // Written as a negation so that a NaN is rejected too; e and f are divisors below.
  if (!(u > 0) || e <= 0 || f <= 0) return;
  const int length = vertical ? rect.bottom - rect.top : rect.right - rect.left;
  const int depth = vertical ? rect.right - rect.left : rect.bottom - rect.top;
  const S2dPoint ppm = m_viewport->DevicePixelsPerMillimetre(dc);
  // The display factor applies to the screen only. At 10 device pixels per millimetre and factor
  // 1, the 0.3 mm stroke is 3 pixels wide.
  const double factor = IsPrinting(dc) ? 1.0 : m_viewport->GetDisplayFactor(dc);
  const int pw = RoundAway(0.3 * std::max(ppm.x, ppm.y) * factor);
  const w::HPEN white = ui::CreatePen(kSquareCaps, pw, w::RGB(255, 255, 255));
  const w::HPEN black = ui::CreatePen(kSquareCaps, pw, w::RGB(0, 0, 0));
  const w::HFONT font = MakeArial(24);
  const w::HGDIOBJ oldPen = dc->SelectObject(white);
  const w::HGDIOBJ oldFont = dc->SelectObject(font);
  const w::COLORREF oldColour = dc->SetTextColor(w::RGB(255, 255, 255));
  const int oldMode = dc->SetBkMode(w::TRANSPARENT);
  w::UINT format = w::DT_NOCLIP | w::DT_SINGLELINE;
  if (vertical)
    format |= reversed ? w::DT_VCENTER | w::DT_RIGHT : w::DT_VCENTER;
  else
    format |= reversed ? w::DT_CENTER | w::DT_BOTTOM : w::DT_CENTER;
  // A reversed ruler starts at the bottom right corner, so the bottom one counts leftward and the
  // right one upward, with ticks pointing into the image.
  double x = reversed ? rect.right - 1 : rect.left;
  double y = reversed ? rect.bottom - 1 : rect.top;
  const double s = u / e;
  const int sign = reversed ? -1 : 1;
  // Stepping along the ruler and the direction ticks grow in.
  const int ax = vertical ? 0 : sign, ay = vertical ? sign : 0;
  const int tx = vertical ? sign : 0, ty = vertical ? 0 : sign;
  // Numbers stay clear of both ends, where the rulers meet. With length 800, depth 24 and steps of
  // 37.5 pixels, first is 1.28 and last 20.05, so of the candidates 0, 10 and 20 only the latter
  // two are numbered, as 5 and 10.
  const double first = (depth + 24) / s, last = (length - depth - 24) / s;
  const double n = length / u * e;
  for (int i = 0; i < n; ++i) {
    const int k = i % (e * f);
    // Whole units get 5 mm ticks and subdivisions 3 mm. A numbered tick is a whole unit as well,
    // so it has the same length.
    const double mm = (k != 0 && i % e != 0) ? 3.0 : 5.0;
    const int L = static_cast<int>(mm * (vertical ? ppm.x : ppm.y) * factor);
    const Point p{RoundAway(x), RoundAway(y)};
    dc->SelectObject(white);
    dc->MoveTo(p);
    dc->LineTo(Point{p.x + L * tx, p.y + L * ty});
    // The black stroke runs beside the white one, shifted along the ruler by the pen width plus
    // one, which keeps the tick visible on bright images.
    const Point q{p.x + (pw + 1) * ax, p.y + (pw + 1) * ay};
    dc->SelectObject(black);
    dc->MoveTo(q);
    const Point end{q.x + L * tx, q.y + L * ty};
    dc->LineTo(end);
    if (numbers && i >= first && i <= last && k == 0) DrawOutlinedNumber(dc, i / e, end, format);
    // The position accumulates unrounded and is rounded only for drawing, so steps of 37.5 pixels
    // don't drift.
    x += s * ax;
    y += s * ay;
  }
  // The previous font and pen must be back in the device context before the deletions, because GDI
  // objects must not be deleted while selected.
  dc->SetBkMode(oldMode);
  dc->SetTextColor(oldColour);
  dc->SelectObject(oldFont);
  dc->SelectObject(oldPen);
  ui::DeleteObject(font);
  ui::DeleteObject(white);
  ui::DeleteObject(black);
}

void CRulersGraphic::Relayout() {
  const bool shown = m_viewport && m_viewport->HasImageModel() &&
                     (!m_viewport->IsPrintPageView() || m_viewport->PageShowsRulerLabels());
  if (!shown) {
    // Empty rectangles take the labels off the view without removing the children.
    for (auto& label : m_labels) label->SetRect(Rect{0, 0, 0, 0});
    return;
  }
  // The labels start beyond the ruler: 24 + 15 = 39 pixels from the edge, or 109 with the page's
  // offset.
  const int o = m_viewport->IsPrintPageView() && m_viewport->PageOffsetsRulerLabels() ? 70 : 0;
  const ui::Size s = GetSize();
  const int W = s.cx, H = s.cy, gap = m_thickness + o + m_labelGap;
  // Has to precede the extent queries below, which size the strips.
  for (auto& label : m_labels) label->FitToText();
  auto centredX = [](CTextGraphic* g, int left, int top, int right, int bottom) {
    const ui::Size e = g->GetExtent();
    const int cx = (left + right) / 2;
    // The right edge is derived from the left one, so an odd extent loses no pixel to the halving:
    // 25 wide around 400 spans 388 to 413.
    g->SetRect(Rect{cx - e.cx / 2, top, cx - e.cx / 2 + e.cx, bottom});
  };
  auto centredY = [](CTextGraphic* g, int left, int top, int right, int bottom) {
    const ui::Size e = g->GetExtent();
    const int cy = (top + bottom) / 2;
    g->SetRect(Rect{left, cy - e.cy / 2, right, cy - e.cy / 2 + e.cy});
  };
  const int th = m_labels[0]->GetExtent().cy, bh = m_labels[2]->GetExtent().cy;
  const int lw = m_labels[1]->GetExtent().cx, rw = m_labels[3]->GetExtent().cx;
  centredX(m_labels[0].get(), 0, gap, W, gap + th);
  centredX(m_labels[2].get(), 0, H - gap - bh, W, H - gap);
  centredY(m_labels[1].get(), gap, 0, gap + lw, H);
  centredY(m_labels[3].get(), W - gap - rw, 0, W - gap, H);
}

// CScaleGraphic

void CScaleGraphic::OnDraw(ui::Dc* dc) {
  if (!m_viewport || !m_viewport->IsInImageView() || !m_viewport->HasImageModel()) return;
  const double sx = m_viewport->GetPixelSpacing(0), sy = m_viewport->GetPixelSpacing(1);
  if (sx == 0 || sy == 0) return;
  const S2dPoint ppm = m_viewport->DevicePixelsPerMillimetre(dc);
  const double factor = IsPrinting(dc) ? 1.0 : m_viewport->GetDisplayFactor(dc);
  // The ticks get 2 mm of the output device as their longest length.
  const int h = static_cast<int>(2 * ppm.x * factor);
  const ui::Size s = GetSize();
  const int right = s.cx - m_rightMargin;
  // The bar begins at 20 percent of the height. Its length follows from the unit and not from the
  // rectangle's bottom, so it can end before or beyond it.
  DrawScale(dc, Rect{right - h, s.cy * 20 / 100, right, s.cy}, 10 / sy * m_viewport->GetPaneZoom(1),
            2, 5, true, true, m_showNumbers);
}

void CScaleGraphic::DrawScale(ui::Dc* dc, const Rect& rect, double u, int e, int f,
                              bool vertical, bool reversed, bool numbers) {
  if (!(u > 0) || e <= 0 || f <= 0) return;
  const S2dPoint ppm = m_viewport->DevicePixelsPerMillimetre(dc);
  const double factor = IsPrinting(dc) ? 1.0 : m_viewport->GetDisplayFactor(dc);
  const int pw = RoundAway(std::max(ppm.x, ppm.y) * 0.3 * factor);
  const w::HPEN white = ui::CreatePen(static_cast<int>(w::PS_SOLID), pw, w::RGB(255, 255, 255));
  const w::HPEN black =
      ui::CreatePen(static_cast<int>(w::PS_SOLID), std::max(pw + 2, 2 * pw), w::RGB(0, 0, 0));
  const w::HFONT font = MakeArial(16);  // 12 points at 96 dpi
  int d = vertical ? rect.right - rect.left : rect.bottom - rect.top;
  if (numbers) d -= 12;
  w::UINT format = w::DT_NOCLIP | w::DT_SINGLELINE;
  if (vertical)
    format |= reversed ? w::DT_VCENTER | w::DT_RIGHT : w::DT_VCENTER;
  else
    format |= reversed ? w::DT_CENTER | w::DT_BOTTOM : w::DT_CENTER;
  double x = reversed ? rect.right - 1 : rect.left;
  double y = reversed ? rect.top : rect.bottom - 1;
  const double s = u / e;
  int ax = 0, ay = 0, tx = 0, ty = 0;
  // The direction differs from DrawRuler: a reversed vertical scale runs downward from the top,
  // with its ticks to the left.
  if (vertical) {
    ay = reversed ? 1 : -1;
    tx = reversed ? -1 : 1;
  } else {
    ax = reversed ? -1 : 1;
    ty = reversed ? -1 : 1;
  }
  struct Segment {
    Point from, to;
  };
  std::vector<Segment> path;
  std::vector<std::pair<int, Point>> labels;
  Point firstStart{}, lastStart{};
  // Twenty steps make 21 marks. With e = 2 that is ten units, the 10 cm of the bar, whatever the
  // size of the view.
  for (int i = 0; i <= 20; ++i) {
    // Three tick lengths: numbered marks take d, other whole units two thirds, subdivisions one
    // third. For d = 24 these are 24, 16 and 8.
    const int J = i % (e * f) == 0 ? d : i % e == 0 ? (2 * d) / 3 : d / 3;
    const Point p{RoundAway(x), RoundAway(y)};
    if (i == 0) firstStart = p;
    lastStart = p;
    path.push_back({p, Point{p.x + J * tx, p.y + J * ty}});
    if (i % (e * f) == 0) labels.push_back({i / e, Point{p.x + d * tx, p.y + d * ty}});
    x += s * ax;
    y += s * ay;
  }
  // The spine joins the first and last tick starts and closes the path.
  path.push_back({firstStart, lastStart});
  const w::HGDIOBJ oldPen = dc->SelectObject(black);
  // The whole path is drawn in black before any white, so no black border cuts across a white
  // stroke where ticks meet the spine.
  for (w::HPEN pen : {black, white}) {
    dc->SelectObject(pen);
    for (const Segment& seg : path) {
      dc->MoveTo(seg.from);
      dc->LineTo(seg.to);
    }
  }
  if (numbers) {
    const w::HGDIOBJ oldFont = dc->SelectObject(font);
    const int oldMode = dc->SetBkMode(w::TRANSPARENT);
    // Saved because DrawOutlinedNumber changes the colour and doesn't put it back.
    const w::COLORREF oldColour = dc->GetTextColor();
    for (const auto& [value, at] : labels) DrawOutlinedNumber(dc, value, at, format);
    dc->SetTextColor(oldColour);
    dc->SetBkMode(oldMode);
    dc->SelectObject(oldFont);
  }
  dc->SelectObject(oldPen);
  // The font is created even without numbers, so it is deleted in both cases.
  ui::DeleteObject(font);
  ui::DeleteObject(white);
  ui::DeleteObject(black);
}
