/*
 * Draws the building blocks of the user interface with GDI: gradients, frames, arrows, check
 * marks, icons, fitted text and themed button and scroll controls. DrawThemedFrameControl sits on
 * top and composes the simpler functions, which take their colours from the caller or the colour
 * scheme. XMemDC and CGradient draw into off-screen bitmaps that are then copied to the target.
 * Throughout, a GDI object is selected out of its device context before it is deleted, and
 * functions given a null context do nothing.
 */
#include "viewer/ui/draw_layer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui/resources.h"
#include "platform/ui/wnd.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/msimg32.h"
#include "viewer/ui/scale_rgb24.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

// ---------------------------------------------------------------------------------------------
// XMemDC

XMemDC::XMemDC(ui::Dc* target, const Rect& rect, bool copyBackground, bool transparent,
               w::COLORREF transparentColor)
    : m_pTarget(target),
      m_rect(rect),
      m_bTransparent(transparent),
      m_transparentColor(transparentColor) {
  // Without a usable target no memory context is made, and Flush then has nothing to copy.
  if (!target || !target->m_hDC) return;
  if (!CreateCompatibleDC(target)) return;
  owned_ = true;
  m_bitmap.CreateCompatibleBitmap(target, rect.Width(), rect.Height());
  m_oldBitmap = SelectObject(m_bitmap.m_hObject);
  // The memory bitmap starts at (0, 0) whatever the position of rect, so callers draw relative to
  // its top left corner. Without this copy the bitmap's initial content is undefined.
  if (copyBackground)
    ui::BitBlt(m_hDC, 0, 0, rect.Width(), rect.Height(), target->m_hDC, rect.left, rect.top,
               w::SRCCOPY);
}

XMemDC::~XMemDC() {
  // The drawing reaches the target here at the latest, so the target must outlive this object.
  Flush();
}

// Copies the bitmap to the target and then frees everything, so it works once. The destructor
// calls it again and relies on DeleteDC having cleared m_hDC.
void XMemDC::Flush() {
  if (!m_hDC) return;
  if (m_bTransparent) {
    // 0xFFFFFFFF stands for the colour of the top left pixel, which must then be background.
    const w::COLORREF key =
        m_transparentColor == 0xFFFFFFFF ? ui::GetPixel(m_hDC, 0, 0) : m_transparentColor;
    CMsimg32::Instance().TransparentBlt(m_pTarget->m_hDC, m_rect.left, m_rect.top, m_rect.Width(),
                                        m_rect.Height(), m_hDC, 0, 0, m_rect.Width(),
                                        m_rect.Height(), key);
  } else {
    ui::BitBlt(m_pTarget->m_hDC, m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), m_hDC,
               0, 0, w::SRCCOPY);
  }
  // A bitmap cannot be deleted while it is selected, so the old one goes back first.
  SelectObject(m_oldBitmap);
  DeleteDC();
  m_bitmap.DeleteObject();
}

// ---------------------------------------------------------------------------------------------
// CGradient

CGradient::~CGradient() {
  Release();
}

// Does nothing when no gradient exists, so both the destructor and a repeated Build can call it.
void CGradient::Release() {
  if (!m_pDC) return;
  m_pDC->SelectObject(m_oldBitmap);
  delete m_pDC;
  m_pDC = nullptr;
  m_bitmap.DeleteObject();
}

// Paints the gradient as 256 solid bands in a bitmap of m_nWidth by m_nHeight, which the caller
// must set beforehand. An earlier gradient is released first.
void CGradient::Build(ui::Dc* dc, double r, double g, double b, double r2, double g2, double b2,
                      bool vertical) {
  Release();
  m_pDC = new ui::Dc;
  m_pDC->CreateCompatibleDC(dc);
  m_pDC->SetMapMode(w::MM_TEXT);
  m_bitmap.CreateCompatibleBitmap(dc, m_nWidth, m_nHeight);
  m_oldBitmap = m_pDC->SelectObject(m_bitmap.m_hObject);
  const int length = vertical ? m_nHeight : m_nWidth;
  const double step = length / 256.0;
  // The colour advances by 1/256 of the difference per band, so the last band stays one step short
  // of the end: a channel going from 0 to 255 finishes at 254.
  const double dr = (r2 - r) / 256.0, dg = (g2 - g) / 256.0, db = (b2 - b) / 256.0;
  for (int i = 0; i < 256; ++i) {
    // Each band starts where the previous one ended, so there are no gaps, and the last ends
    // exactly at the full length. With a length of 100 the step is 0.39: bands 0 and 1 are empty
    // and band 2 covers pixel 0. With 512 each band is two pixels wide.
    const int a = static_cast<int>(i * step), e = static_cast<int>((i + 1) * step);
    const Rect band = vertical ? Rect{0, a, m_nWidth, e} : Rect{a, 0, e, m_nHeight};
    ui::Brush brush(w::RGB(static_cast<w::BYTE>(static_cast<int>(r)),
                           static_cast<w::BYTE>(static_cast<int>(g)),
                           static_cast<w::BYTE>(static_cast<int>(b))));
    m_pDC->FillRect(&band, static_cast<w::HBRUSH>(brush.m_hObject));
    r += dr;
    g += dg;
    b += db;
  }
}

void CGradient::CreateVerticalRgb(ui::Dc* dc, int r1, int g1, int b1, int r2, int g2, int b2) {
  // Clamped because the byte cast in Build would wrap, turning 300 into 44.
  Build(dc, std::min(r1, 255), std::min(g1, 255), std::min(b1, 255), std::min(r2, 255),
        std::min(g2, 255), std::min(b2, 255), true);
}

void CGradient::CreateHorizontalRgb(ui::Dc* dc, int r1, int g1, int b1, int r2, int g2, int b2) {
  Build(dc, r1, g1, b1, r2, g2, b2, false);
}

void CGradient::Create(ui::Dc* dc, w::COLORREF from, w::COLORREF to, bool vertical) {
  if (vertical)
    CreateVerticalRgb(dc, w::GetRValue(from), w::GetGValue(from), w::GetBValue(from),
                      w::GetRValue(to), w::GetGValue(to), w::GetBValue(to));
  else
    CreateHorizontalRgb(dc, w::GetRValue(from), w::GetGValue(from), w::GetBValue(from),
                        w::GetRValue(to), w::GetGValue(to), w::GetBValue(to));
}

void CGradient::CreateVertical(ui::Dc* dc, w::COLORREF from, w::COLORREF to) {
  Create(dc, from, to, true);
}

namespace {
// hi = (c + amount / 3) mod 256 and lo = hi - amount, a value outside 0..255 becoming 255.
void DarkLight(w::COLORREF base, int amount, int hi[3], int lo[3]) {
  // For a channel of 100 and an amount of 30, d is 10, hi 110 and lo 80: the two ends lie amount
  // apart, with a third of it above the base colour.
  const int d = amount / 3;
  const int c[3] = {w::GetRValue(base), w::GetGValue(base), w::GetBValue(base)};
  for (int i = 0; i < 3; ++i) {
    int h = (c[i] + d) % 256;
    if (h < 0 || h > 255) h = 255;
    int l = h - amount;
    if (l < 0 || l > 255) l = 255;
    hi[i] = h;
    lo[i] = l;
  }
}
}  // namespace

void CGradient::CreateDarkToLight(ui::Dc* dc, w::COLORREF base, int amount) {
  int hi[3], lo[3];
  DarkLight(base, amount, hi, lo);
  CreateHorizontalRgb(dc, lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
}

void CGradient::CreateLightToDark(ui::Dc* dc, w::COLORREF base, int amount) {
  int hi[3], lo[3];
  DarkLight(base, amount, hi, lo);
  CreateHorizontalRgb(dc, hi[0], hi[1], hi[2], lo[0], lo[1], lo[2]);
}

CDrawLayer& CDrawLayer::Instance() {
  // Constructed on the first call and shared by all callers from then on.
  static CDrawLayer instance;
  return instance;
}

// ---------------------------------------------------------------------------------------------
// Free functions

namespace {

// A temporary wrapper over a caller's HDC (not deleted).
class HdcRef : public ui::Dc {
 public:
  explicit HdcRef(w::HDC dc) { m_hDC = dc; }
  // Clearing the handle before the base destructor runs keeps the caller's context alive.
  ~HdcRef() override { m_hDC = nullptr; }
};

Rect Deflated(Rect r, int d) {
  r.Inflate(-d, -d);
  return r;
}

}  // namespace

// Builds the gradient off screen at the size of rect and copies it into place, since CGradient
// draws from (0, 0). An empty rectangle draws nothing.
void FillGradient(w::HDC hdc, const Rect& rect, bool vertical, w::COLORREF from, w::COLORREF to) {
  if (!hdc || rect.IsEmpty()) return;
  HdcRef dc(hdc);
  CGradient gradient;
  gradient.m_nWidth = rect.Width();
  gradient.m_nHeight = rect.Height();
  gradient.Create(&dc, from, to, vertical);
  dc.BitBlt(rect.left, rect.top, rect.Width(), rect.Height(), gradient.GetDC(), 0, 0, w::SRCCOPY);
}

void FillVerticalGradient(ui::Dc* dc, const Rect& rect, w::COLORREF from, w::COLORREF to) {
  if (!dc) return;
  FillGradient(dc->m_hDC, rect, true, from, to);
}

void FillTwoBandGradient(w::HDC dc, const Rect& rect, bool vertical, w::COLORREF from,
                         w::COLORREF to) {
  if (!dc) return;
  // Each half shows the full run from one colour to the other. An odd size gives the extra pixel
  // to the second half: a height of 21 splits into 10 and 11.
  Rect first = rect, second = rect;
  if (vertical) {
    first.bottom = rect.top + rect.Height() / 2;
    second.top = first.bottom;
  } else {
    first.right = rect.left + rect.Width() / 2;
    second.left = first.right;
  }
  FillGradient(dc, first, vertical, from, to);
  FillGradient(dc, second, vertical, from, to);
}

void FillTwoBandGradientFramed(w::HDC dc, const Rect& rect, bool vertical, w::COLORREF from,
                               w::COLORREF to) {
  if (!dc) return;
  FillTwoBandGradient(dc, rect, vertical, from, to);
  // Drawn after the fill, because the frame covers the outermost pixels of the same rectangle.
  FrameRectColor(dc, rect, ScaleColor(0.6, from));
}

void DrawSchemeButtonFace(w::HDC dc, const Rect& rect, bool vertical, w::COLORREF from,
                          w::COLORREF to, bool pressed, bool hot) {
  if (!dc) return;
  // Pressed takes precedence over hot. The two frames take one pixel each on every side, so a 20
  // by 20 button keeps a 16 by 16 gradient.
  int outer = static_cast<int>(0x80000022), inner = static_cast<int>(0x80000023);
  if (pressed) {
    outer = static_cast<int>(0x8000002A);
    inner = static_cast<int>(0x8000002B);
  } else if (hot) {
    outer = static_cast<int>(0x80000026);
    inner = static_cast<int>(0x80000027);
  }
  Rect r = rect;
  FrameRectColor(dc, r, GetSchemeColor(outer));
  r = Deflated(r, 1);
  FrameRectColor(dc, r, GetSchemeColor(inner));
  r = Deflated(r, 1);
  FillGradient(dc, r, vertical, from, to);
}

void FrameRectColor(w::HDC hdc, const Rect& rect, w::COLORREF color) {
  if (!hdc) return;
  HdcRef dc(hdc);
  dc.Draw3dRect(&rect, color, color);
}

void FillRoundRect(ui::Dc* dc, const Rect& rect, w::COLORREF color, int corner) {
  if (!dc || !dc->m_hDC) return;
  // The outline has the same colour as the fill, so no separate border shows.
  ui::Pen pen(w::PS_SOLID, 1, color);
  ui::Brush brush(color);
  w::HGDIOBJ oldPen = dc->SelectObject(pen.m_hObject);
  w::HGDIOBJ oldBrush = dc->SelectObject(brush.m_hObject);
  dc->RoundRect(&rect, ui::Point{corner, corner});
  // The old objects must be back in the context before the local pen and brush are destroyed at
  // the end of the function.
  dc->SelectObject(oldBrush);
  dc->SelectObject(oldPen);
}

void FrameRoundRect(ui::Dc* dc, const Rect& rect, w::COLORREF color, int corner) {
  if (!dc || !dc->m_hDC) return;
  ui::Pen pen(w::PS_SOLID, 1, color);
  w::HGDIOBJ oldPen = dc->SelectObject(pen.m_hObject);
  // The hollow brush leaves the inside of the rectangle as it was.
  w::HGDIOBJ oldBrush = dc->SelectStockObject(w::HOLLOW_BRUSH);
  dc->RoundRect(&rect, ui::Point{corner, corner});
  dc->SelectObject(oldBrush);
  dc->SelectObject(oldPen);
}

// Direction 0 points left, 1 right, 2 up and 3 down; another value draws nothing. The base of the
// triangle reaches up to two pixels outside the rectangle, so callers should leave room around it.
void DrawArrow(ui::Dc* dc, const Rect& r, int direction, w::COLORREF color) {
  if (!dc || !dc->m_hDC) return;
  ui::Point pts[3];
  const int midY = r.top + (r.bottom - r.top) / 2;
  const int midX = r.left + (r.right - r.left) / 2;
  // Keeps the base centred on the integer midpoint. For a top of 0 and a height of 10, midY is 5
  // and the base runs from -1 to 11; for a height of 9, midY is 4 and it runs from -2 to 10. x0
  // does the same for the width.
  const int y0 = (r.bottom - r.top) % 2 == 0 ? r.top - 1 : r.top - 2;
  const int x0 = (r.right - r.left + 2) % 2 != 0 ? r.left - 2 : r.left - 1;
  switch (direction) {
    case 0:
      pts[0] = {r.left + 1, midY};
      pts[1] = {r.right, y0};
      pts[2] = {r.right, r.bottom + 1};
      break;
    case 1:
      pts[0] = {r.right - 1, midY};
      pts[1] = {r.left, y0};
      pts[2] = {r.left, r.bottom + 1};
      break;
    case 2:
      pts[0] = {midX, r.top + 1};
      pts[1] = {x0, r.bottom};
      pts[2] = {r.right + 1, r.bottom};
      break;
    case 3:
      pts[0] = {midX, r.bottom - 1};
      pts[1] = {x0, r.top};
      pts[2] = {r.right + 1, r.top};
      break;
    default:
      return;
  }
  ui::Pen pen(w::PS_SOLID, 1, color);
  ui::Brush brush(color);
  w::HGDIOBJ oldPen = dc->SelectObject(pen.m_hObject);
  w::HGDIOBJ oldBrush = dc->SelectObject(brush.m_hObject);
  const int oldMode = dc->SetBkMode(w::OPAQUE);
  const int oldFill = dc->SetPolyFillMode(w::WINDING);
  dc->Polygon(pts, 3);
  dc->SetPolyFillMode(oldFill);
  dc->SetBkMode(oldMode);
  dc->SelectObject(oldBrush);
  dc->SelectObject(oldPen);
}

void DrawCheckMark(ui::Dc* dc, const Rect& r, w::COLORREF color) {
  if (!dc || !dc->m_hDC) return;
  ui::Pen pen(w::PS_SOLID, 1, color);
  w::HGDIOBJ oldPen = dc->SelectObject(pen.m_hObject);
  const int h = (r.bottom - r.top) / 2;
  // Three one-pixel strokes, each a row higher, make the mark thicker. In a 13 by 13 box at the
  // origin the first goes from (1, 7) through (3, 11) to (12, 2).
  for (int k = 0; k < 3; ++k) {
    dc->MoveTo(r.left + 1, r.top + h + 1 - k);
    dc->LineTo(r.left + 3, r.bottom - 2 - k);
    dc->LineTo(r.right - 1, r.top + 2 - k);
  }
  dc->SelectObject(oldPen);
}

namespace {
// Icon pixels of exactly this colour are taken for background in DrawIconState.
constexpr w::COLORREF kKey = w::RGB(255, 0, 255);

// The icon drawn over the key colour into a new memory bitmap of cx x cy.
struct IconCanvas {
  ui::Dc dc;
  ui::Bitmap bitmap;
  w::HGDIOBJ old = nullptr;
  IconCanvas(w::HDC target, w::HICON icon, int cx, int cy, int dx = 0, int dy = 0) {
    HdcRef t(target);
    dc.CreateCompatibleDC(&t);
    // Made compatible with the target, because a new memory context holds a monochrome bitmap and
    // would yield another one.
    bitmap.CreateCompatibleBitmap(&t, cx, cy);
    old = dc.SelectObject(bitmap.m_hObject);
    dc.FillSolidRect(0, 0, cx, cy, kKey);
    ui::DrawIconEx(dc.m_hDC, dx, dy, icon, cx - dx, cy - dy, 0, nullptr, w::DI_NORMAL);
  }
  // Members are destroyed in reverse order, the bitmap before the context, so the bitmap must be
  // deselected here.
  ~IconCanvas() { dc.SelectObject(old); }
};
}  // namespace

void DrawIconState(ui::Dc* dc, int x, int y, int cx, int cy, w::HICON icon, bool enabled) {
  if (!dc || !dc->m_hDC || !icon) return;
  if (enabled) {
    ui::DrawIconEx(dc->m_hDC, x, y, icon, cx, cy, 0, nullptr, w::DI_NORMAL);
    return;
  }
  // The disabled look: the icon's shape in the highlight colour one pixel down and right,
  // and in the shadow colour over it.
  IconCanvas canvas(dc->m_hDC, icon, cx, cy);
  const w::COLORREF hilite = ui::GetSysColor(w::COLOR_3DHILIGHT);
  const w::COLORREF shadow = ui::GetSysColor(w::COLOR_3DSHADOW);
  // The shape is stored row by row, pixel (i, j) at j * cx + i: true wherever the icon covered the
  // key colour.
  std::vector<bool> shape(static_cast<std::size_t>(cx) * cy);
  for (int j = 0; j < cy; ++j)
    for (int i = 0; i < cx; ++i) shape[j * cx + i] = canvas.dc.GetPixel(i, j) != kKey;
  for (int j = 0; j < cy; ++j)
    for (int i = 0; i < cx; ++i)
      if (shape[j * cx + i]) dc->SetPixel(x + i + 1, y + j + 1, hilite);
  // Drawn last, so the highlight stays visible only where the shadow shape does not cover it,
  // along the lower right edges.
  for (int j = 0; j < cy; ++j)
    for (int i = 0; i < cx; ++i)
      if (shape[j * cx + i]) dc->SetPixel(x + i, y + j, shadow);
}

int DrawIconScaled(w::HDC hdc, int x, int y, w::HICON icon, int cx, int cy) {
  if (!hdc || !icon) return 0;
  const ui::Size size = ui::GetIconSize(icon);
  // The hot spot of an icon is its centre: twice its offsets is the icon's size.
  const int w0 = (2 * (size.cx / 2)) % 256, h0 = (2 * (size.cy / 2)) % 256;
  // Sizes are rounded down to even, so 33 counts as 32, and 256 wraps to 0 and is refused here.
  if (w0 <= 0 || h0 <= 0 || cx <= 0 || cy <= 0) return 0;
  IconCanvas canvas(hdc, icon, w0, h0);
  // GetDIBits, used by ScaleBitmap, needs a bitmap that is not selected into a context. It is
  // selected again right after, so that the canvas destructor can put the old one back.
  canvas.dc.SelectObject(canvas.old);
  w::HBITMAP scaled = ScaleBitmap(static_cast<w::HBITMAP>(canvas.bitmap.m_hObject), cx, cy);
  canvas.old = canvas.dc.SelectObject(canvas.bitmap.m_hObject);
  // ScaleBitmap also fails when one side grows and the other shrinks, so a 32 by 32 icon asked for
  // at 48 by 16 is not drawn.
  if (!scaled) return 0;
  ui::Dc src;
  HdcRef target(hdc);
  src.CreateCompatibleDC(&target);
  w::HGDIOBJ old = src.SelectObject(scaled);
  // The transparent colour is the corner pixel of the scaled copy, so the icon's top left corner
  // must be background.
  CMsimg32::Instance().TransparentBlt(hdc, x, y, cx, cy, src.m_hDC, 0, 0, cx, cy,
                                      src.GetPixel(0, 0));
  src.SelectObject(old);
  ui::DeleteObject(scaled);
  return 1;
}

void DrawImageStripCell(ui::Dc* dc, w::HBITMAP strip, const Rect& rect, int cellWidth, int index,
                        int margin) {
  if (!dc || !dc->m_hDC || !strip) return;
  const Rect bounds = GetBitmapRect(strip);
  const int ch = bounds.Height();
  // The strip holds its cells side by side, each as high as the strip. The cell is centred in rect
  // at its natural size, and margin then shrinks only the destination: a 16 by 16 cell in a 40 by
  // 40 rectangle lands at 12..28, and with a margin of 2 it is squeezed into 14..26.
  Rect cell{rect.left + (rect.Width() - cellWidth) / 2, rect.top + (rect.Height() - ch) / 2, 0, 0};
  cell.right = cell.left + cellWidth;
  cell.bottom = cell.top + ch;
  cell = Deflated(cell, margin);
  ui::Dc src;
  src.CreateCompatibleDC(dc);
  w::HGDIOBJ old = src.SelectObject(strip);
  // The source begins at cellWidth * index, 48 for cell 3 of width 16. The strip's first pixel
  // supplies the transparent colour for every cell.
  CMsimg32::Instance().TransparentBlt(dc->m_hDC, cell.left, cell.top, cell.Width(), cell.Height(),
                                      src.m_hDC, cellWidth * index, 0, cellWidth, ch,
                                      src.GetPixel(0, 0));
  src.SelectObject(old);
}

namespace {
constexpr w::UINT kWmCtlColor = 0x0019;
// The record the framework passes with the old-style control-colour message.
struct AFX_CTLCOLOR {
  // The parent reads this record through the message's pointer parameter, so the order and types
  // of the fields must not change.
  ui::Hwnd hWnd;
  w::HDC hDC;
  w::UINT nCtlType;
};
}  // namespace

// Asks the parent for the brush it would give this control, so the background matches. Returns
// false without painting when there is no parent or brush, leaving the fill to the caller.
bool FillWithParentBrush(ui::Dc* dc, ui::Window* control, const Rect& rect, int ctlType) {
  if (!dc || !dc->m_hDC || !control || !control->m_hWnd) return false;
  ui::Window* parent = control->GetParent();
  if (!parent) return false;
  AFX_CTLCOLOR record{control->m_hWnd, dc->m_hDC, static_cast<w::UINT>(ctlType)};
  // The message is sent, not posted, so the record on the stack stays valid while the parent uses
  // it. The returned brush is not deleted here.
  const auto brush = reinterpret_cast<w::HBRUSH>(
      parent->SendMessage(kWmCtlColor, 0, reinterpret_cast<w::LPARAM>(&record)));
  if (!brush) return false;
  dc->FillRect(&rect, brush);
  return true;
}

namespace {

// The font now selected in the context is the starting point of all the fitting functions.
w::LOGFONT CurrentLogFont(ui::Dc* dc) {
  w::LOGFONT lf;
  ui::GetObject(ui::GetCurrentObject(dc->m_hDC, w::OBJ_FONT), sizeof(lf), &lf);
  return lf;
}

// One unit towards 0 (shrink) or away from it (grow); the width follows the height.
void Shrink(w::LOGFONT& lf) {
  if (lf.lfHeight < 0)
    ++lf.lfHeight;
  else if (lf.lfHeight > 0)
    --lf.lfHeight;
  lf.lfWidth = 0;
}
void Grow(w::LOGFONT& lf) {
  if (lf.lfHeight < 0)
    --lf.lfHeight;
  else
    ++lf.lfHeight;
  lf.lfWidth = 0;
}

Rect Measure(ui::Dc* dc, const w::LOGFONT& lf, const std::wstring& text, const Rect& rect,
             w::UINT format) {
  ui::Font font;
  font.CreateFontIndirect(&lf);
  w::HGDIOBJ old = dc->SelectObject(font.m_hObject);
  // DT_CALCRECT draws nothing and changes only this copy; the width passed in is the limit for
  // formats that break lines.
  Rect r = rect;
  dc->DrawText(text, &r, format | w::DT_CALCRECT);
  dc->SelectObject(old);
  return r;
}

int Finish(ui::Dc* dc, const w::LOGFONT& lf, const std::wstring& text, Rect rect, w::UINT format,
           w::LOGFONT* out, bool measureOnly) {
  // The chosen font is reported even when only measuring, in which case the result is 0 rather
  // than the value from DrawText.
  if (out) *out = lf;
  if (measureOnly) return 0;
  ui::Font font;
  font.CreateFontIndirect(&lf);
  w::HGDIOBJ old = dc->SelectObject(font.m_hObject);
  const int result = dc->DrawText(text, &rect, format);
  dc->SelectObject(old);
  return result;
}

int Magnitude(const w::LOGFONT& lf) {
  // A negative height in LOGFONT means character height and a positive one cell height, so size
  // limits are compared without the sign.
  return lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
}

}  // namespace

// Looks for the font height at which the text fills the rectangle, by measuring again after each
// change of one unit. Text that is too large is shrunk; text that was not shrunk may grow, unless
// noGrow is set.
int DrawTextFitted(ui::Dc* dc, const std::wstring& text, const Rect& rect, w::UINT format,
                   w::LOGFONT* out, bool measureOnly, bool noGrow) {
  if (!dc || !dc->m_hDC) return 0;
  w::LOGFONT lf = CurrentLogFont(dc);
  Rect m = Measure(dc, lf, text, rect, format);
  bool shrunk = false;
  // Two spare pixels are required in each direction. The limit of 101 steps ends the search for
  // text that cannot fit, which is then drawn at the last size reached.
  for (int i = 0; i < 101 && (m.Width() + 2 > rect.Width() || m.Height() + 2 > rect.Height());
       ++i) {
    Shrink(lf);
    m = Measure(dc, lf, text, rect, format);
    shrunk = true;
  }
  if (!shrunk && !noGrow && m.Width() + 2 < rect.Width()) {
    int steps = 0;
    while (m.Height() + 1 < rect.Height()) {
      if (steps == 101) {
        --lf.lfHeight;
        break;
      }
      Grow(lf);
      m = Measure(dc, lf, text, rect, format);
      ++steps;
      // Growth stops at the first size that uses up the width, and that size is kept.
      if (m.Width() + 2 >= rect.Width()) break;
    }
  }
  return Finish(dc, lf, text, rect, format, out, measureOnly);
}

int DrawTextFittedBounded(ui::Dc* dc, const std::wstring& text, Rect rect, w::UINT format,
                          w::LOGFONT* out, bool measureOnly, int minHeight, int maxHeight) {
  if (!dc || !dc->m_hDC) return 0;
  // Reversed rectangles are put in order first, since negative widths or heights would make every
  // fit test fail.
  if (rect.left > rect.right) std::swap(rect.left, rect.right);
  if (rect.top > rect.bottom) std::swap(rect.top, rect.bottom);
  w::LOGFONT lf = CurrentLogFont(dc);
  Rect m = Measure(dc, lf, text, rect, format);
  auto fits = [&] { return m.Width() + 2 <= rect.Width() && m.Height() + 2 <= rect.Height(); };
  bool shrunk = false;
  // With both limits 0 this loop is skipped and the growth loop cannot start either, leaving only
  // the final shrink.
  if (minHeight != 0 || maxHeight != 0) {
    for (int i = 0; i < 101 && !fits() && Magnitude(lf) >= minHeight; ++i) {
      Shrink(lf);
      m = Measure(dc, lf, text, rect, format);
      shrunk = true;
    }
  }
  if (!shrunk) {
    int steps = 0;
    while (m.Width() + 2 < rect.Width() && m.Height() + 1 < rect.Height() &&
           Magnitude(lf) < maxHeight) {
      if (steps == 101) {
        --lf.lfHeight;
        break;
      }
      Grow(lf);
      m = Measure(dc, lf, text, rect, format);
      ++steps;
    }
  }
  // Takes back a growth step that went too far: in a width of 100, text measuring 97 may still
  // grow, and if it then measures 99 it no longer fits and loses one unit, as long as it stays
  // above minHeight.
  for (int i = 0; i < 101 && !fits() && Magnitude(lf) > minHeight; ++i) {
    Shrink(lf);
    m = Measure(dc, lf, text, rect, format);
  }
  return Finish(dc, lf, text, rect, format, out, measureOnly);
}

int DrawTextShrunk(ui::Dc* dc, const std::wstring& text, const Rect& rect, w::UINT format,
                   w::LOGFONT* out) {
  if (!dc || !dc->m_hDC) return 0;
  w::LOGFONT lf = CurrentLogFont(dc);
  Rect m = Measure(dc, lf, text, rect, format);
  // Only the width counts here, and at most 11 units are taken off, so a height of -20 stops at -9
  // even if the text is still too wide.
  for (int i = 0; i < 11 && rect.Width() < m.Width() + 2; ++i) {
    Shrink(lf);
    m = Measure(dc, lf, text, rect, format);
  }
  return Finish(dc, lf, text, rect, format, out, false);
}

int DrawTextShrunk(w::HDC hdc, const std::wstring& text, const Rect& rect, w::UINT format,
                   w::LOGFONT* out) {
  if (!hdc) return 0;
  HdcRef dc(hdc);
  return DrawTextShrunk(&dc, text, rect, format, out);
}

w::COLORREF ScaleColor(double factor, w::COLORREF color) {
  const float f = static_cast<float>(factor);
  float c[3] = {w::GetRValue(color) * f, w::GetGValue(color) * f, w::GetBValue(color) * f};
  // If the brightest channel passes 255, its excess is taken from all three. Factor 1.5 on (200,
  // 100, 50) gives (300, 150, 75), an excess of 45 and the result (255, 105, 30).
  const float top = std::max({c[0], c[1], c[2]});
  if (top > 255.0f) {
    const float e = top - 255.0f;
    for (float& v : c) v = std::max(0.0f, v - e);
  }
  return w::RGB(static_cast<w::BYTE>(c[0]), static_cast<w::BYTE>(c[1]),
                static_cast<w::BYTE>(c[2]));
}

// A null or unreadable bitmap gives an empty rectangle, which Rescale then rejects by its zero
// size.
Rect GetBitmapRect(w::HBITMAP bitmap) {
  if (!bitmap) return Rect{};
  w::BITMAP bm;
  if (ui::GetObject(bitmap, sizeof(bm), &bm) == 0) return Rect{};
  return Rect{0, 0, bm.bmWidth, bm.bmHeight};
}

w::HBITMAP LoadBitmapResource(w::UINT id, w::UINT loadFlags) {
  return static_cast<w::HBITMAP>(ui::LoadImage(ui::Resources::Current(), w::MAKEINTRESOURCE(id),
                                               w::IMAGE_BITMAP, 0, 0, loadFlags));
}

namespace {

// Reads the bitmap as 24-bit rows, scales them in memory and makes a new bitmap from the result.
// Null means failure; the source bitmap is left as it was.
w::HBITMAP Rescale(w::HBITMAP bitmap, int cx, int cy, bool fixed) {
  const Rect r = GetBitmapRect(bitmap);
  const int sw = r.Width(), sh = r.Height();
  if (sw <= 0 || sh <= 0 || cx <= 0 || cy <= 0) return nullptr;
  const bool growX = cx > sw, growY = cy > sh;
  const bool shrinkX = cx < sw, shrinkY = cy < sh;
  // The scalers only enlarge or only reduce, so a mix of both is refused. One side may stay the
  // same, and an unchanged size takes the reducing path.
  if ((growX && shrinkY) || (growY && shrinkX)) return nullptr;
  std::vector<std::uint8_t> src, dst;
  try {
    // The cast comes before the multiplication, so the buffer size is computed in size_t rather
    // than int.
    src.resize(static_cast<std::size_t>(Rgb24Stride(sw)) * sh);
    dst.resize(static_cast<std::size_t>(Rgb24Stride(cx)) * cy);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  w::BITMAPINFO info{};
  info.bmiHeader = CreateRgb24Header(sw, sh);
  w::HDC screen = ui::CreateCompatibleDC(nullptr);
  const int lines = ui::GetDIBits(screen, bitmap, 0, static_cast<w::UINT>(sh), src.data(), &info,
                                  w::DIB_RGB_COLORS);
  if (lines <= 0) {
    ui::DeleteDC(screen);
    return nullptr;
  }
  // Rows are bottom-up in both buffers; the scalers work on rows in order.
  bool ok;
  if (growX || growY)
    ok = fixed ? ScaleRgb24UpFixed(src.data(), sw, sh, dst.data(), cx, cy)
               : ScaleRgb24Up(src.data(), sw, sh, dst.data(), cx, cy);
  else
    ok = fixed ? ScaleRgb24DownFixed(src.data(), sw, sh, dst.data(), cx, cy)
               : ScaleRgb24Down(src.data(), sw, sh, dst.data(), cx, cy);
  w::HBITMAP result = nullptr;
  if (ok) {
    w::BITMAPINFO out{};
    out.bmiHeader = CreateRgb24Header(cx, cy);
    result = ui::CreateDIBitmap(screen, &out.bmiHeader, ui::CBM_INIT, dst.data(), &out,
                                w::DIB_RGB_COLORS);
  }
  ui::DeleteDC(screen);
  return result;
}

}  // namespace

// The result is a separate bitmap that the caller must delete, as DrawIconScaled does.
w::HBITMAP ScaleBitmap(w::HBITMAP bitmap, int cx, int cy) {
  return Rescale(bitmap, cx, cy, false);
}

w::HBITMAP ScaleBitmapFixed(w::HBITMAP bitmap, int cx, int cy) {
  return Rescale(bitmap, cx, cy, true);
}

// ---------------------------------------------------------------------------------------------
// DrawThemedFrameControl

namespace {

Rect CenteredBox(const Rect& r, int cx, int cy) {
  // The extra pixel of an odd remainder goes before the box.
  const int left = r.left + (r.Width() - cx + 1) / 2;
  const int top = r.top + (r.Height() - cy + 1) / 2;
  return Rect{left, top, left + cx, top + cy};
}

w::BOOL DrawButtonKind(ui::Dc& dc, const Rect& rect, w::UINT state) {
  // The low byte selects the kind and the flags lie above it. DFCS_BUTTONCHECK is 0, so a state
  // without a kind draws a check box.
  const w::UINT kind = state & 0xFF;
  if (kind != w::DFCS_BUTTONCHECK && kind != w::DFCS_BUTTONRADIO) return w::FALSE;
  const bool schemed = (state & 0x40000000u) != 0;
  w::COLORREF mark;
  // The first match wins: hot, then bit 0x80000000, then inactive, then the normal text colour.
  if (state & w::DFCS_HOT)
    mark = ScaleColor(1.5, GetSchemeColorFor(schemed, w::COLOR_BTNTEXT));
  else if (state & 0x80000000u)
    mark = GetSchemeColorFor(schemed, w::COLOR_HIGHLIGHTTEXT);
  else if (state & w::DFCS_INACTIVE)
    mark = GetSchemeColorFor(schemed, w::COLOR_GRAYTEXT);
  else
    mark = GetSchemeColorFor(schemed, w::COLOR_BTNTEXT);
  Rect box = CenteredBox(rect, ui::GetSystemMetrics(w::SM_CXMENUCHECK),
                         ui::GetSystemMetrics(w::SM_CYMENUCHECK));
  if (!(state & w::DFCS_TRANSPARENT))
    dc.FillSolidRect(&box, GetSchemeColorFor(schemed, w::COLOR_WINDOW));
  FrameRoundRect(&dc, box, mark, 3);
  box = Deflated(box, 1);
  if (state & w::DFCS_CHECKED) {
    // The dot is inset by two more pixels: a 13 pixel box leaves 11 inside the frame and a dot of
    // 7.
    if (kind == w::DFCS_BUTTONRADIO)
      FillRoundRect(&dc, Deflated(box, 2), mark, 2);
    else
      DrawCheckMark(&dc, box, ScaleColor(1.2, mark));
  }
  return w::TRUE;
}

w::BOOL DrawScrollKind(ui::Dc& dc, const Rect& rect, w::UINT state) {
  int direction;
  switch (state & 0xFF) {
    case w::DFCS_SCROLLUP:
      direction = 2;
      break;
    case w::DFCS_SCROLLDOWN:
    case w::DFCS_SCROLLCOMBOBOX:
      direction = 3;
      break;
    case w::DFCS_SCROLLLEFT:
      direction = 0;
      break;
    case w::DFCS_SCROLLRIGHT:
      direction = 1;
      break;
    default:
      return w::FALSE;
  }
  // The first two ids are the ends of the gradient and the last two the outer and inner frame,
  // which are drawn only when pushed or checked. Pushed takes precedence over checked.
  unsigned ids[4] = {0x80000012, 0x80000012, 0x80000012, 0x80000012};
  const bool pushed = (state & w::DFCS_PUSHED) || (state & 0x10);
  const bool checked = (state & w::DFCS_CHECKED) != 0;
  if (pushed) {
    const unsigned p[4] = {0x80000028, 0x80000029, 0x8000002A, 0x8000002B};
    std::copy(p, p + 4, ids);
  } else if (checked) {
    const unsigned c[4] = {0x80000024, 0x80000025, 0x80000026, 0x80000027};
    std::copy(c, c + 4, ids);
  }
  w::COLORREF colors[4];
  for (int i = 0; i < 4; ++i) colors[i] = GetSchemeColor(static_cast<int>(ids[i]));
  // The gradient runs across the arrow: top to bottom for left and right arrows, left to right for
  // up and down.
  const bool vertical = direction == 0 || direction == 1;
  const int check = ui::GetSystemMetrics(w::SM_CXMENUCHECK);
  const int side = std::min(rect.Width(), rect.Height());
  Rect arrow;
  if (side < check) {
    FillGradient(dc.m_hDC, rect, vertical, colors[0], colors[1]);
    // Too small for a full button, so the arrow area is derived from the shorter side: 10 gives a
    // box of 8 and an arrow area of 6. The minimum of 3 still leaves one pixel after the inset.
    const int s = std::max(3, side - 2);
    const Rect inner = Deflated(CenteredBox(rect, s, s), 1);
    FillGradient(dc.m_hDC, inner, vertical, colors[0], colors[1]);
    arrow = inner;
  } else {
    const Rect square = CenteredBox(rect, check, check);
    Rect face = square;
    // The face grows by one pixel on the side opposite the arrow's tip, for example at the bottom
    // for an up arrow.
    switch (direction) {
      case 2:
        face.bottom += 1;
        break;
      case 3:
        face.top -= 1;
        break;
      case 0:
        face.right += 1;
        break;
      default:
        face.left -= 1;
        break;
    }
    if (pushed || checked) {
      FrameRectColor(dc.m_hDC, face, colors[2]);
      face = Deflated(face, 1);
      FrameRectColor(dc.m_hDC, face, colors[3]);
      face = Deflated(face, 1);
    }
    FillGradient(dc.m_hDC, face, vertical, colors[0], colors[1]);
    // Measured from the square and not from the face, so the arrow stays in place whether or not
    // frames are drawn. The inset of 5 leaves room for the base that DrawArrow extends past its
    // rectangle.
    arrow = Deflated(square, 5);
  }
  DrawArrow(&dc, arrow, direction, GetSchemeColor(static_cast<int>(0x80000015)));
  return w::TRUE;
}

}  // namespace

// Handles only button and scroll controls. FALSE means that nothing was drawn, for other types as
// well as for kinds the two helpers do not know, so the caller can draw the control another way.
w::BOOL DrawThemedFrameControl(w::HDC hdc, const Rect& rect, w::UINT type, w::UINT state) {
  if (!hdc) return w::FALSE;
  HdcRef dc(hdc);
  if (type == w::DFC_BUTTON) return DrawButtonKind(dc, rect, state);
  if (type == w::DFC_SCROLL) return DrawScrollKind(dc, rect, state);
  return w::FALSE;
}
