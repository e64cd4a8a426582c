/*
 * Reads pens through one shared helper and builds new ones from what it reads, with fallbacks when
 * a handle can't be read. The remaining functions are independent calculations on colours, vectors
 * and text. Nothing here keeps state between calls; a pen that is created belongs to the caller,
 * who has to delete it.
 */
#include "viewer/annotations/pen_helpers.h"

#include <cmath>

namespace {

namespace ui = plat::ui;
namespace w = plat::ui::win;


// On false, the contents of out must not be used; each caller substitutes its own default.
bool ReadPen(w::HPEN pen, w::LOGPEN* out) {
  if (!pen) return false;
  return ui::GetObject(pen, static_cast<int>(sizeof(w::LOGPEN)), out) != 0;
}

}  // namespace

int GetPenWidth(w::HPEN pen) {
  w::LOGPEN lp;
  if (!ReadPen(pen, &lp)) return 1;
  return lp.lopnWidth.x < 1 ? 1 : lp.lopnWidth.x;
}

w::COLORREF GetPenColor(w::HPEN pen) {
  w::LOGPEN lp;
  if (!ReadPen(pen, &lp)) return 0;
  return lp.lopnColor;
}

w::HPEN CreatePenLike(w::HPEN pen, w::COLORREF color, int width) {
  w::LOGPEN lp;
  // The zeroed record stands for a solid pen, and its width 0 becomes 1 below.
  if (!ReadPen(pen, &lp)) lp = w::LOGPEN{};
  const int penWidth = width > 0 ? width : (lp.lopnWidth.x < 1 ? 1 : lp.lopnWidth.x);
  const w::UINT style = lp.lopnStyle;
  if ((style & w::PS_TYPE_MASK) == w::PS_GEOMETRIC) {
    w::LOGBRUSH brush;
    brush.lbStyle = w::BS_SOLID;
    brush.lbColor = color;
    // The dash entries of a user style are not readable from the pen: solid then.
    w::UINT extStyle = style;
    if ((style & w::PS_STYLE_MASK) == w::PS_USERSTYLE)
      extStyle = (style & ~w::PS_STYLE_MASK) | w::PS_SOLID;
    // If the extended pen can't be made, control falls through to the plain pen below.
    if (w::HPEN made = ui::ExtCreatePen(extStyle, static_cast<std::uint32_t>(penWidth), &brush, 0, nullptr))
      return made;
  }
  // CreatePen takes only a basic line style, so the type, cap and join bits are masked off, and
  // the two styles meant for extended pens become solid.
  w::UINT plain = style & w::PS_STYLE_MASK;
  if (plain == w::PS_USERSTYLE || plain == w::PS_ALTERNATE) plain = w::PS_SOLID;
  return ui::CreatePen(static_cast<int>(plain), penWidth, color);
}

w::COLORREF GetContrastShade(w::COLORREF color) {
  int r = w::GetRValue(color), g = w::GetGValue(color), b = w::GetBValue(color);
  // The limit keeps doubled channels within a byte, as 127 gives 254. (100, 20, 0) becomes (200,
  // 40, 0), while (200, 100, 0) becomes (100, 50, 0).
  if (r <= 127 && g <= 127 && b <= 127) {
    r *= 2;
    g *= 2;
    b *= 2;
  } else {
    r = (r + 1) / 2;
    g = (g + 1) / 2;
    b = (b + 1) / 2;
  }
  return w::RGB(static_cast<w::BYTE>(r), static_cast<w::BYTE>(g), static_cast<w::BYTE>(b));
}

w::COLORREF BlackOrWhiteContrast(w::COLORREF color) {
  const int sum = w::GetRValue(color) + w::GetGValue(color) + w::GetBValue(color);
  return sum <= 254 ? w::RGB(255, 255, 255) : w::RGB(0, 0, 0);
}

ui::Point ScaleVectorToLength(ui::Point v, double length) {
  const double norm = std::hypot(static_cast<double>(v.x), static_cast<double>(v.y));
  // Avoids dividing by zero. Otherwise (3, 4) at length 10 gives (6, 8), and (1, 1) gives (7, 7).
  if (norm == 0.0) return ui::Point{0, 0};
  return ui::Point{static_cast<int>(std::trunc(v.x * length / norm)),
                   static_cast<int>(std::trunc(v.y * length / norm))};
}

std::wstring WrapTooltipText(const std::wstring& text, int width) {
  std::wstring out = text;
  size_t lineStart = 0;
  size_t lastBlank = std::wstring::npos;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == L'\n') {
      lineStart = i + 1;
      lastBlank = std::wstring::npos;
      continue;
    }
    // A blank at the start of a line is passed over, since breaking there would leave an empty
    // line.
    if (out[i] == L' ' && i > 0 && i > lineStart) lastBlank = i;
    // Tested once per line, at column width. With width 5, "ab cd ef" breaks at the blank in
    // column 5, so a line may hold exactly width characters. The blank is replaced, so the text
    // length and the index i stay valid.
    if (i - lineStart == static_cast<size_t>(width) && lastBlank != std::wstring::npos) {
      out[lastBlank] = L'\n';
      lineStart = lastBlank + 1;
      lastBlank = std::wstring::npos;
      // Blanks between the new line's start and here count for the next break.
      for (size_t j = lineStart; j <= i; ++j)
        if (out[j] == L' ') lastBlank = j;
    }
  }
  return out;
}
