/*
 * Paints three small marks over an image: stacked frames for a multi-frame image, a bent arrow for
 * a reoriented one and a bold V for a selected one. Each mark's OnDraw asks its IMarkerViewport
 * for the current state at paint time, so the marks hold no image state of their own. Nothing is
 * drawn on a raster printer or without a viewport or slice. The two pictures are drawn once into
 * shared bitmaps and then copied through a temporary memory DC.
 */
#include "viewer/annotations/image_markers.h"

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "viewer/model/slice.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

namespace {

bool IsPrinting(ui::Dc* dc) {
  return ui::GetDeviceCaps(dc->m_hDC, w::TECHNOLOGY) == w::DT_RASPRINTER;
}

void Fill(ui::Dc& dc, const Rect& r, w::COLORREF c) {
  w::HBRUSH b = ui::CreateSolidBrush(c);
  ui::FillRect(dc, &r, b);
  ui::DeleteObject(b);
}

// A picture of w x h drawn by `paint` into a bitmap compatible with the screen.
template <typename Paint>
w::HBITMAP MakePicture(int width, int height, Paint paint) {
  ui::Dc dc;
  dc.CreateCompatibleDC(nullptr);
  w::HBITMAP bitmap = ui::CreateCompatibleBitmap(nullptr, width, height);
  w::HGDIOBJ old = dc.SelectObject(bitmap);
  paint(dc);
  // A GDI bitmap can be selected into only one DC at a time, so it must leave this one before the
  // OnDraw methods select it into theirs.
  dc.SelectObject(old);
  return bitmap;
}

}  // namespace

w::HBITMAP MultiFrameIndicatorBitmap() {
  // Three stacked frames on magenta.
  static const w::HBITMAP bitmap = MakePicture(24, 24, [](ui::Dc& dc) {
    Fill(dc, Rect{0, 0, 24, 24}, w::RGB(255, 0, 255));
    // Back to front: k = 2 gives the square (10, 2)-(22, 14), k = 0 gives (2, 10)-(14, 22), drawn
    // last so that it covers the others where they overlap.
    for (int k = 2; k >= 0; --k) {
      const Rect r{2 + 4 * k, 10 - 4 * k, 14 + 4 * k, 22 - 4 * k};
      Fill(dc, r, w::RGB(0, 0, 0));
      Fill(dc, Rect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, w::RGB(255, 255, 255));
    }
  });
  // The static handle is shared by all callers for the life of the process, so callers must not
  // delete it.
  return bitmap;
}

w::HBITMAP OrientationMarkerBitmap() {
  // A white bent arrow (a turn) on black.
  static const w::HBITMAP bitmap = MakePicture(20, 20, [](ui::Dc& dc) {
    Fill(dc, Rect{0, 0, 20, 20}, w::RGB(0, 0, 0));
    w::HPEN pen = ui::CreatePen(static_cast<int>(w::PS_SOLID), 2, w::RGB(255, 255, 255));
    w::HGDIOBJ old = dc.SelectObject(pen);
    w::HGDIOBJ oldBrush = dc.SelectObject(ui::GetStockObject(w::NULL_BRUSH));
    dc.MoveTo(4, 17);
    dc.LineTo(4, 5);
    dc.LineTo(15, 5);
    dc.MoveTo(11, 1);
    dc.LineTo(15, 5);
    dc.LineTo(11, 9);
    dc.SelectObject(oldBrush);
    dc.SelectObject(old);
    ui::DeleteObject(pen);
  });
  return bitmap;
}

// CMFIndicatorGraphic

CMFIndicatorGraphic::CMFIndicatorGraphic(IMarkerViewport* viewport) : m_viewport(viewport) {
  Resize(24, 24);
  MultiFrameIndicatorBitmap();
}

void CMFIndicatorGraphic::OnDraw(ui::Dc* dc) {
  if (IsPrinting(dc) || !m_viewport) return;
  CSlice* slice = m_viewport->GetMarkerSlice();
  if (!slice || slice->GetFrameNumber() <= 0) return;
  w::HBITMAP bitmap = MultiFrameIndicatorBitmap();
  if (!bitmap) return;
  ui::Dc source;
  source.CreateCompatibleDC(dc);
  w::HGDIOBJ old = source.SelectObject(bitmap);
  const ui::Size s = GetSize();
  // Stretches the 24 x 24 picture to the graphic's size and leaves out the magenta pixels; the
  // BitBlt of the orientation marker does neither.
  ui::TransparentBlt(dc->m_hDC, 0, 0, s.cx, s.cy, source.m_hDC, 0, 0, 24, 24,
                     w::RGB(255, 0, 255));
  source.SelectObject(old);
}

// COrientationGraphic

COrientationGraphic::COrientationGraphic(IMarkerViewport* viewport) : m_viewport(viewport) {
  Resize(20, 20);
  OrientationMarkerBitmap();
}

void COrientationGraphic::OnDraw(ui::Dc* dc) {
  if (IsPrinting(dc) || !m_viewport) return;
  CSlice* slice = m_viewport->GetMarkerSlice();
  if (!slice || !slice->IsReoriented()) return;
  w::HBITMAP bitmap = OrientationMarkerBitmap();
  if (!bitmap) return;
  ui::Dc source;
  source.CreateCompatibleDC(dc);
  w::HGDIOBJ old = source.SelectObject(bitmap);
  const ui::Size s = GetSize();
  ui::BitBlt(dc->m_hDC, 0, 0, s.cx, s.cy, source.m_hDC, 0, 0, w::SRCCOPY);
  source.SelectObject(old);
}

// CSelectionMarkGraphic

CSelectionMarkGraphic::CSelectionMarkGraphic(IMarkerViewport* viewport) : m_viewport(viewport) {
  w::LOGFONT font = GetFont();
  font.lfHeight = 32;
  font.lfWeight = 900;
  SetFont(font);
  SetText(L"V");
}

void CSelectionMarkGraphic::OnDraw(ui::Dc* dc) {
  if (IsPrinting(dc) || !m_viewport || !m_viewport->GetMarkerSlice()) return;
  if (!m_viewport->IsImageSelectionMarked()) return;
  CTextGraphic::OnDraw(dc);
}
