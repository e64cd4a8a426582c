/*
 * Draws overlay shapes by reading the pen selected in the device context, deriving a main pen and
 * a contrasting halo pen from it, and stroking the halo first so that the graphic stands out on
 * bright and dark image areas. Arrows, crosses and circles are composed from the line and shape
 * primitives, which first ask whether the view is on a grey-scale display. Two scope guards put
 * selections and attributes back when a drawing step ends. The grey-scale test is one shared
 * function behind a mutex.
 */
#include "viewer/annotations/drawing_kit.h"

#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ui/gdi.h"
#include "viewer/annotations/pen_helpers.h"

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;

std::mutex g_testLock;
GrayscaleDisplayTest g_test;

constexpr w::COLORREF kBlack = w::RGB(0, 0, 0);
constexpr w::COLORREF kYellow = w::RGB(255, 255, 0);

// Selects an object for its scope and deletes it afterwards (when owned).
class Selected {
 public:
  Selected(w::HDC dc, w::HGDIOBJ object, bool owned = true)
      : dc_(dc), object_(object), owned_(owned) {
    // A null object selects nothing, so old_ stays null and the destructor has nothing to put
    // back.
    old_ = object_ ? ui::SelectObject(dc_, object_) : nullptr;
  }
  // The old object goes back in before the delete, because GDI does not delete a pen or brush that
  // is still selected.
  ~Selected() {
    if (old_) ui::SelectObject(dc_, old_);
    if (owned_ && object_) ui::DeleteObject(object_);
  }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  w::HDC dc_;
  w::HGDIOBJ object_;
  w::HGDIOBJ old_ = nullptr;
  bool owned_;
};

// Restores the fill mode, background mode, background and text colours on every way out.
class SavedAttributes {
 public:
  // SetPolyFillMode switches to winding and returns the previous mode in one call; the other three
  // attributes are only read here and may be changed freely until the destructor runs.
  explicit SavedAttributes(w::HDC dc)
      : dc_(dc),
        fill_(ui::SetPolyFillMode(dc, w::WINDING)),
        bkMode_(ui::GetBkMode(dc)),
        bk_(ui::GetBkColor(dc)),
        text_(ui::GetTextColor(dc)) {}
  ~SavedAttributes() {
    ui::SetPolyFillMode(dc_, fill_);
    ui::SetBkMode(dc_, bkMode_);
    ui::SetBkColor(dc_, bk_);
    ui::SetTextColor(dc_, text_);
  }
  SavedAttributes(const SavedAttributes&) = delete;
  SavedAttributes& operator=(const SavedAttributes&) = delete;

 private:
  w::HDC dc_;
  int fill_;
  int bkMode_;
  w::COLORREF bk_;
  w::COLORREF text_;
};

void Stroke(w::HDC dc, w::HPEN pen, int x1, int y1, int x2, int y2) {
  // Not owned: the callers use one pen for several strokes and delete it themselves.
  Selected sel(dc, pen, false);
  ui::MoveToEx(dc, x1, y1, nullptr);
  ui::LineTo(dc, x2, y2);
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3, so shapes round alike on both sides of
// the origin.
int RoundAway(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

void SetGrayscaleDisplayTest(GrayscaleDisplayTest test) {
  std::lock_guard<std::mutex> lock(g_testLock);
  g_test = std::move(test);
}

bool IsGrayscaleDisplay(ui::Hwnd view) {
  GrayscaleDisplayTest test;
  {
    // Only the copy is made under the lock. The test runs outside it, so a slow test holds up
    // nobody and one that registers another test does not deadlock.
    std::lock_guard<std::mutex> lock(g_testLock);
    test = g_test;
  }
  return test ? test(view) : false;
}

CDrawingKit::CDrawingKit(ui::Hwnd view, ui::Dc* dc, w::COLORREF grayscaleColor)
    : view_(view), dc_(dc), grayscale_(grayscaleColor) {}

CDrawingKit::~CDrawingKit() = default;

w::HDC CDrawingKit::Out() const { return dc_->m_hDC; }

w::HPEN CDrawingKit::CurrentPen() const {
  // The pen is read from the attribute context when there is one, while the drawing itself goes to
  // the output context.
  const w::HDC attrib = dc_->m_hAttribDC ? dc_->m_hAttribDC : dc_->m_hDC;
  return static_cast<w::HPEN>(ui::GetCurrentObject(attrib, w::OBJ_PEN));
}

void CDrawingKit::DrawLine(int x1, int y1, int x2, int y2, bool outlined) {
  const bool gray = IsGrayscaleDisplay(view_);
  const w::HPEN current = CurrentPen();
  const int width = GetPenWidth(current);
  const w::COLORREF color = GetPenColor(current);
  const w::HDC dc = Out();
  const w::HPEN main = CreatePenLike(current, gray ? grayscale_ : color);
  // In colour the halo is 2 wider than the line and so shows one pixel on either side of it.
  const w::HPEN halo = gray ? CreatePenLike(current, kBlack)
                            : CreatePenLike(current, BlackOrWhiteContrast(color), width + 2);
  // Equal end points have length 0 and no direction, so the halo is left out before the division
  // by len.
  if ((outlined || gray) && (x1 != x2 || y1 != y2)) {
    const double dx = x2 - x1, dy = y2 - y1;
    const double len = std::hypot(dx, dy);
    // The halo runs one unit past both ends: a line from (0,0) to (10,0) gets a halo from (-1,0)
    // to (11,0).
    const double ux = dx / len, uy = dy / len;
    Stroke(dc, halo, RoundAway(x1 - ux), RoundAway(y1 - uy), RoundAway(x2 + ux),
           RoundAway(y2 + uy));
  }
  Stroke(dc, main, x1, y1, x2, y2);
  ui::DeleteObject(main);
  ui::DeleteObject(halo);
}

void CDrawingKit::DrawArrow(int x1, int y1, int x2, int y2, int size, bool outlined) {
  // Coincident points give the head no direction: nothing is drawn.
  if (x1 == x2 && y1 == y2) return;
  // The head reaches 7 × size back from the tip and 3 × size to each side. For an arrow to the
  // right with size 1, d is (7,0), p is (0,3), and the head's ends lie at (-7,3) and (-7,-3) from
  // the tip.
  const ui::Point d = ScaleVectorToLength(ui::Point{x2 - x1, y2 - y1}, 7.0 * size);
  const ui::Point p = ScaleVectorToLength(ui::Point{-d.y, d.x}, 3.0 * size);
  const ui::Point q = ScaleVectorToLength(ui::Point{d.y, -d.x}, 3.0 * size);
  ui::Point a{p.x - d.x, p.y - d.y};
  ui::Point b{q.x - d.x, q.y - d.y};
  const double lineSq = static_cast<double>(x2 - x1) * (x2 - x1) +
                        static_cast<double>(y2 - y1) * (y2 - y1);
  const double aSq = static_cast<double>(a.x) * a.x + static_cast<double>(a.y) * a.y;
  // The head's sides may be at most half the line long. On a line of 10, sides of about 7.6 are
  // cut to 5. Both sides mirror each other and have the same length, so testing a is enough.
  if (aSq > lineSq / 4.0) {
    const double half = std::sqrt(lineSq) / 2.0;
    a = ScaleVectorToLength(a, half);
    b = ScaleVectorToLength(b, half);
  }
  DrawLine(x2, y2, x1, y1, outlined);
  DrawLine(x2, y2, x2 + a.x, y2 + a.y, outlined);
  DrawLine(x2, y2, x2 + b.x, y2 + b.y, outlined);
}

void CDrawingKit::DrawCircle(int x, int y, int radius, bool outlined) {
  DrawEllipse(x - radius, y - radius, x + radius, y + radius, outlined);
}

void CDrawingKit::DrawCross(int x, int y, int size, ui::Point direction, bool outlined) {
  // (x - y, x + y) is the direction turned by 45 degrees, so the arms lie diagonally to the line:
  // direction (1,0) gives (1,1). Each arm reaches size / 2 from the centre, 6 for size 12.
  const ui::Point v = ScaleVectorToLength(
      ui::Point{direction.x - direction.y, direction.x + direction.y}, size / 2);
  DrawLine(x + v.x, y + v.y, x - v.x, y - v.y, outlined);
  // The second arm is the first turned by a quarter: (-v.y, v.x).
  DrawLine(x - v.y, y + v.x, x + v.y, y - v.x, outlined);
}

void CDrawingKit::DrawCrossedLine(int x1, int y1, int x2, int y2, bool outlined) {
  DrawLine(x1, y1, x2, y2, outlined);
  const ui::Point dir{x2 - x1, y2 - y1};
  DrawCross(x1, y1, 12, dir, outlined);
  DrawCross(x2, y2, 12, dir, outlined);
}

void CDrawingKit::DrawEllipse(int left, int top, int right, int bottom, bool outlined) {
  DrawShape(Shape::ellipse, left, top, right, bottom, outlined);
}

void CDrawingKit::DrawRectangle(int left, int top, int right, int bottom, bool outlined) {
  DrawShape(Shape::rectangle, left, top, right, bottom, outlined);
}

void CDrawingKit::DrawShape(Shape shape, int left, int top, int right, int bottom,
                            bool outlined) {
  const bool gray = IsGrayscaleDisplay(view_);
  const w::HPEN current = CurrentPen();
  const int wd = GetPenWidth(current);
  const w::COLORREF color = GetPenColor(current);
  const w::HDC dc = Out();
  const w::HPEN main = CreatePenLike(current, gray ? kBlack : color);
  const w::HPEN halo = CreatePenLike(current, gray ? grayscale_ : GetContrastShade(color));
  // GDI fills the inside with the brush the caller has selected, so a caller that wants only the
  // outline must select a hollow brush first.
  auto draw = [&](w::HPEN pen, int l, int t, int r, int b) {
    Selected sel(dc, pen, false);
    if (shape == Shape::ellipse)
      ui::Ellipse(dc, l, t, r, b);
    else
      ui::Rectangle(dc, l, t, r, b);
  };
  if (outlined || gray) {
    // The halo is two outlines, one pen width outside and one inside the main one. With width 2
    // and a box from 10 to 50 they run from 8 to 52 and from 12 to 48.
    draw(halo, left - wd, top - wd, right + wd, bottom + wd);
    draw(halo, left + wd, top + wd, right - wd, bottom - wd);
  }
  draw(main, left, top, right, bottom);
  ui::DeleteObject(main);
  ui::DeleteObject(halo);
}

void CDrawingKit::FillRect(const ui::Rect& rect, w::COLORREF color) {
  const w::HDC dc = Out();
  if (!IsGrayscaleDisplay(view_)) {
    const w::HBRUSH brush = ui::CreateSolidBrush(color);
    ui::FillRect(dc, &rect, brush);
    ui::DeleteObject(brush);
    return;
  }
  // 384 is half of 3 × 256. Pure red (255) counts as dark, yellow (510) as light. Dark colours
  // become a grey fill with a black frame, light ones a black fill with a grey frame, so the two
  // remain distinguishable without colour.
  const int sum = w::GetRValue(color) + w::GetGValue(color) + w::GetBValue(color);
  const bool dark = sum < 384;
  const w::HBRUSH fill = ui::CreateSolidBrush(dark ? grayscale_ : kBlack);
  ui::FillRect(dc, &rect, fill);
  ui::DeleteObject(fill);
  // The frame lies one pixel outside the filled area. Rectangle also paints its inside with the
  // selected brush, so the fill stays visible only under a hollow brush.
  Selected pen(dc, ui::CreatePen(static_cast<int>(w::PS_SOLID), 1, dark ? kBlack : grayscale_));
  ui::Rectangle(dc, rect.left - 1, rect.top - 1, rect.right + 1, rect.bottom + 1);
}

void CDrawingKit::DrawTarget(int x, int y, bool outlined) {
  const bool gray = IsGrayscaleDisplay(view_);
  const w::HPEN current = CurrentPen();
  const int wd = GetPenWidth(current);
  const w::COLORREF color = GetPenColor(current);
  const w::HDC dc = Out();
  const w::HPEN main = CreatePenLike(current, gray ? grayscale_ : color);
  const w::HPEN halo = gray ? CreatePenLike(current, kBlack, wd + 1)
                            : CreatePenLike(current, BlackOrWhiteContrast(color));
  auto circle = [&](w::HPEN pen, int grow) {
    Selected sel(dc, pen, false);
    ui::Ellipse(dc, x - 4 - grow, y - 4 - grow, x + 4 + grow, y + 4 + grow);
  };
  if (outlined) {
    // The halo circles lie one pen width outside and inside the radius of 4. The arms run from 4
    // to 12 off the centre, each with a halo stroke on both sides.
    circle(halo, wd);
    circle(halo, -wd);
    for (int s : {-wd, wd}) {
      Stroke(dc, halo, x + s, y - 4, x + s, y - 12);
      Stroke(dc, halo, x + s, y + 4, x + s, y + 12);
      Stroke(dc, halo, x - 4, y + s, x - 12, y + s);
      Stroke(dc, halo, x + 4, y + s, x + 12, y + s);
    }
  }
  circle(main, 0);
  Stroke(dc, main, x, y - 4, x, y - 12);
  Stroke(dc, main, x, y + 4, x, y + 12);
  Stroke(dc, main, x - 4, y, x - 12, y);
  Stroke(dc, main, x + 4, y, x + 12, y);
  ui::DeleteObject(main);
  ui::DeleteObject(halo);
}

void CDrawingKit::DrawPolygon(const ui::Point* points, int count, bool outlined) {
  const bool gray = IsGrayscaleDisplay(view_);
  const w::HPEN current = CurrentPen();
  const int wd = GetPenWidth(current);
  const w::COLORREF color = GetPenColor(current);
  const w::HDC dc = Out();
  // Besides saving the attributes this switches to winding fill, which the polygon calls below
  // rely on for outlines that cross themselves.
  SavedAttributes saved(dc);
  if (gray) {
    // Opaque black background fills the gaps of a dashed pen with black instead of letting the
    // image through.
    ui::SetBkColor(dc, kBlack);
    ui::SetBkMode(dc, w::OPAQUE);
    Selected brush(dc, ui::CreateSolidBrush(grayscale_));
    Selected pen(dc, CreatePenLike(current, grayscale_));
    ui::Polygon(dc, points, count);
    ui::Polyline(dc, points, count);
    return;
  }
  Selected brush(dc, ui::CreateSolidBrush(color));
  if (outlined) {
    {
      // The halo pen has its own scope, so it is deselected and deleted before the main pen is
      // selected over it.
      Selected halo(dc, ui::CreatePen(static_cast<int>(w::PS_SOLID), wd + 2,
                                      BlackOrWhiteContrast(color)));
      ui::Polygon(dc, points, count);
    }
    Selected pen(dc, CreatePenLike(current, color));
    ui::Polygon(dc, points, count);
  } else {
    // Without outline the caller's own pen is used as it is, style included.
    ui::Polygon(dc, points, count);
  }
}

void CDrawingKit::DrawPolyline(const ui::Point* points, int count, bool outlined) {
  const bool gray = IsGrayscaleDisplay(view_);
  const w::HPEN current = CurrentPen();
  const int wd = GetPenWidth(current);
  const w::COLORREF color = GetPenColor(current);
  const w::HDC dc = Out();
  SavedAttributes saved(dc);
  if (gray) {
    ui::SetBkColor(dc, kBlack);
    ui::SetBkMode(dc, w::OPAQUE);
    {
      // A solid black line goes down first; the grey pen then follows the same points in the
      // caller's style.
      Selected black(dc, ui::CreatePen(static_cast<int>(w::PS_SOLID), wd, kBlack));
      ui::Polyline(dc, points, count);
    }
    Selected pen(dc, CreatePenLike(current, grayscale_));
    ui::Polyline(dc, points, count);
    return;
  }
  if (outlined) {
    {
      Selected halo(dc, ui::CreatePen(static_cast<int>(w::PS_SOLID), wd + 2,
                                      GetContrastShade(color)));
      ui::Polyline(dc, points, count);
    }
    Selected pen(dc, CreatePenLike(current, color));
    ui::Polyline(dc, points, count);
  } else {
    ui::Polyline(dc, points, count);
  }
}

void CDrawingKit::DrawText(const std::wstring& text, w::COLORREF color, bool opaqueBackground,
                           bool highlighted, w::HFONT font, w::UINT format) {
  const bool gray = IsGrayscaleDisplay(view_);
  const w::HDC dc = Out();
  SavedAttributes saved(dc);
  Selected selectedFont(dc, font, false);
  ui::SetBkMode(dc, opaqueBackground || gray ? w::OPAQUE : w::TRANSPARENT);
  ui::SetBkColor(dc, kBlack);
  const w::COLORREF textColor = gray ? grayscale_ : color;
  // No clipping, because the 10 by 10 box only anchors the text and longer text must run past it.
  // No prefix handling, so an ampersand in the text is printed and does not underline the next
  // letter.
  const w::UINT flags = format | w::DT_NOCLIP | w::DT_NOPREFIX;
  // Four copies, each shifted by one unit up, down, right or left, form the outline of the
  // letters.
  static constexpr int kOffsets[4][2] = {{0, -1}, {0, 1}, {1, 0}, {-1, 0}};
  auto drawAt = [&](int ox, int oy) {
    std::wstring copy = text;
    ui::Rect box{ox, oy, 10, 10};
    ui::DrawText(dc, copy.c_str(), static_cast<int>(copy.size()), &box, flags);
  };
  ui::SetTextColor(dc, BlackOrWhiteContrast(textColor));
  for (const auto& o : kOffsets) drawAt(o[0], o[1]);
  // The highlight repeats the four shifted copies in yellow over the contrast outline. Grey-scale
  // displays skip it.
  if (!gray && highlighted) {
    ui::SetTextColor(dc, kYellow);
    for (const auto& o : kOffsets) drawAt(o[0], o[1]);
  }
  // The text in its own colour comes last, so that it lies on top of its outline.
  ui::SetTextColor(dc, textColor);
  drawAt(0, 0);
}
