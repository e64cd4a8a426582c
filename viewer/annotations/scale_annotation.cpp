/*
 * Sizes and paints a ruler whose ticks follow the image's pixel spacing and zoom. The position
 * flags decide its direction, and sizing and painting both read them again before using it.
 * ComputeSize turns the spacing into a zoomed length and stores it as bounds; OnDraw works out the
 * centimetre from the same spacing and zoom and hands it to DrawRuler. Thickness and pen width
 * come from the device's pixels per millimetre instead. Without an image the size is empty and
 * nothing is painted.
 */
#include "viewer/annotations/scale_annotation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui/gdi.h"
#include "viewer/annotations/annotation_pane.h"
#include "viewer/annotations/data_provider.h"
#include "viewer/annotations/drawing_kit.h"
#include "viewer/scene/graphic_view.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

constexpr double kZeroSpacing = 2.220446049250313e-16;

// Divides the display's pixel extent by its millimetre extent: 1920 pixels over 480 mm give 4. If
// there is no DC or the reported millimetres are not positive, 96 dpi stands in, about 3.78 pixels
// per mm, which also avoids a division by zero.
double ScreenPixelsPerMm(bool horizontal) {
  const w::HDC screen = ui::CreateDC(L"DISPLAY", nullptr, nullptr, nullptr);
  if (!screen) return 96.0 / 25.4;
  const int pixels = ui::GetDeviceCaps(screen, horizontal ? w::HORZRES : w::VERTRES);
  const int mm = ui::GetDeviceCaps(screen, horizontal ? w::HORZSIZE : w::VERTSIZE);
  ui::DeleteDC(screen);
  return mm > 0 ? static_cast<double>(pixels) / mm : 96.0 / 25.4;
}

}  // namespace

CScaleAnnotationGraphic::CScaleAnnotationGraphic(CAnnotation* item,
                                                 CAnnotationDataProvider* provider,
                                                 int positionFlags)
    : CAnnotationGraphic(item, provider, positionFlags) {
  UpdatePlacement();
}

void CScaleAnnotationGraphic::UpdatePlacement() {
  const int flags = GetPositionFlags();
  // Bit 4 or 8 makes the ruler vertical, and 8 mirrors it too. Bit 2 mirrors a horizontal ruler
  // but has no effect on a vertical one, so 2 is horizontal mirrored and 6 is vertical unmirrored.
  m_vertical = (flags & (4 | 8)) != 0;
  m_mirrored = (flags & 8) != 0 || ((flags & 2) != 0 && !m_vertical);
}

double CScaleAnnotationGraphic::PixelsPerMmX() {
  CAnnotationPane* pane = GetPane();
  if (pane && pane->GetViewKind().pixelsPerMmX > 0) return pane->GetViewKind().pixelsPerMmX;
  return ScreenPixelsPerMm(true);
}

double CScaleAnnotationGraphic::PixelsPerMmY() {
  CAnnotationPane* pane = GetPane();
  if (pane && pane->GetViewKind().pixelsPerMmY > 0) return pane->GetViewKind().pixelsPerMmY;
  return ScreenPixelsPerMm(false);
}

double CScaleAnnotationGraphic::DisplayScale() {
  CAnnotationPane* pane = GetPane();
  return pane ? pane->GetViewKind().displayScale : 1.0;
}

double CScaleAnnotationGraphic::SecondSpacing() const {
  CAnnotationDataProvider* provider = GetDataProvider();
  const IAnnotationImage* image = provider ? provider->GetImage() : nullptr;
  return image ? image->GetPixelSpacing(1) : 0;
}

ui::Size CScaleAnnotationGraphic::RulerLength() const {
  const double spacing = SecondSpacing();
  if (std::fabs(spacing) <= kZeroSpacing) return ui::Size{0, 0};
  // Half a centimetre in image pixels. The running sum is cut to a whole pixel at each step: a
  // spacing of 0.5 mm gives 21 * 10 = 210, and 0.3 mm gives 21 * 16 = 336 rather than 350.
  const double step = 10.0 / spacing * 0.5;
  int length = 0;
  for (int i = 0; i < static_cast<int>(kTickCount); ++i)
    length = static_cast<int>(length + step);
  return m_vertical ? ui::Size{0, length} : ui::Size{length, 0};
}

ui::Size CScaleAnnotationGraphic::ComputeSize() {
  CAnnotationDataProvider* provider = GetDataProvider();
  ui::Size size{0, 0};
  if (provider && provider->GetImage() && GetView()) {
    UpdatePlacement();
    const int thickness = static_cast<int>(2.0 * PixelsPerMmX() * DisplayScale());
    const ui::Size length = RulerLength();
    const int width = m_vertical ? thickness : length.cx;
    // A horizontal ruler has length.cy 0, which is how its height becomes the thickness. The zoom
    // below scales thickness and length alike.
    const int height = length.cy > 0 ? length.cy : thickness;
    const double zoom = provider->GetZoom();
    size = ui::Size{static_cast<int>(width * zoom), static_cast<int>(height * zoom)};
  }
  const ui::Point at = GetPosition();
  SetBounds(ui::Rect{at.x, at.y, at.x + size.cx, at.y + size.cy});
  return size;
}

void CScaleAnnotationGraphic::OnDraw(ui::Dc* dc) {
  CAnnotationDataProvider* provider = GetDataProvider();
  const IAnnotationImage* image = provider ? provider->GetImage() : nullptr;
  if (!image || image->GetPixelSpacing(0) == 0 || image->GetPixelSpacing(1) == 0) return;
  UpdatePlacement();
  const double pixelsPerCm = 10.0 / image->GetPixelSpacing(1) * provider->GetZoom();
  const ui::Size size = GetSize();
  DrawRuler(dc, ui::Rect{0, 0, size.cx, size.cy}, pixelsPerCm, 2, 5);
  if (IsHighlighted()) PaintSelectionFrame(dc);
}

void CScaleAnnotationGraphic::DrawRuler(ui::Dc* dc, const ui::Rect& rect, double pixelsPerCm,
                                        int minor, int major) {
  const bool printer = ui::GetDeviceCaps(dc->m_hDC, w::TECHNOLOGY) == w::DT_RASPRINTER;
  double widthBase = 0.3 * std::max(PixelsPerMmX(), PixelsPerMmY());
  if (!printer) widthBase *= DisplayScale();
  const int t = static_cast<int>(std::lround(widthBase));
  const int u = m_vertical ? rect.right - rect.left : rect.bottom - rect.top;
  double x = 0, y = 0, sx = 0, sy = 0;
  int tx = 0, ty = 0;
  const double step = pixelsPerCm / 2;
  // Each case starts at one end of the baseline and steps along it, with the ticks pointing into
  // the rectangle: unmirrored vertical climbs from the bottom left with ticks to the right,
  // mirrored vertical descends from the top right with ticks to the left.
  if (m_vertical && !m_mirrored) {
    x = rect.left, y = rect.bottom - 1, sy = -step, tx = 1;
  } else if (m_vertical) {
    x = rect.right - 1, y = rect.top, sy = step, tx = -1;
  } else if (!m_mirrored) {
    x = rect.left, y = rect.top, sx = step, ty = 1;
  } else {
    x = rect.right - 1, y = rect.bottom - 1, sx = -step, ty = -1;
  }
  struct Segment {
    ui::Point from, to;
  };
  std::vector<Segment> segments;
  ui::Point first{}, last{};
  for (int i = 0; i < 21 && i < kTickCount; ++i) {
    int length = u / 3;
    // With minor 2 and major 5, ticks 0, 10 and 20 span the full thickness, other even ticks two
    // thirds and odd ones a third.
    if (i % (minor * major) == 0)
      length = u;
    else if (i % minor == 0)
      length = 2 * u / 3;
    // Only the drawn point is rounded; x and y keep their fractions, so rounding errors do not add
    // up along the ruler.
    const ui::Point start{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
    if (i == 0) first = start;
    last = start;
    segments.push_back({start, ui::Point{start.x + tx * length, start.y + ty * length}});
    x += sx;
    y += sy;
  }
  segments.push_back({first, last});
  const w::HPEN white = ui::CreatePen(static_cast<int>(w::PS_SOLID), t, w::RGB(255, 255, 255));
  // Black is at least two pixels wider than white, leaving an outline that shows on bright images:
  // t = 1 gives 3, t = 3 gives 6.
  const w::HPEN black =
      ui::CreatePen(static_cast<int>(w::PS_SOLID), std::max(t + 2, 2 * t), w::RGB(0, 0, 0));
  const w::HGDIOBJ old = dc->SelectObject(black);
  // The black pass must finish before the white one starts, or the outline of a later segment
  // would cut through white lines already drawn.
  for (w::HPEN pen : {black, white}) {
    dc->SelectObject(pen);
    for (const Segment& s : segments) {
      dc->MoveTo(s.from);
      dc->LineTo(s.to);
    }
  }
  dc->SelectObject(old);
  ui::DeleteObject(white);
  ui::DeleteObject(black);
}

void CScaleAnnotationGraphic::PaintSelectionFrame(ui::Dc* dc) {
  const ui::Size size = GetSize();
  const w::HPEN pen = ui::CreatePen(static_cast<int>(w::PS_SOLID), 1, w::RGB(0, 255, 0));
  const w::HGDIOBJ oldPen = dc->SelectObject(pen);
  const w::HGDIOBJ oldBrush = dc->SelectObject(ui::GetStockObject(w::NULL_BRUSH));
  {
    CGraphicView* view = GetView();
    CDrawingKit kit(view ? view->GetSafeHwnd() : nullptr, dc, w::RGB(255, 255, 255));
    kit.DrawRectangle(-1, -1, size.cx + 1, size.cy + 1, true);
  }
  dc->SelectObject(oldBrush);
  dc->SelectObject(oldPen);
  ui::DeleteObject(pen);
}
