// Pen and vector helpers of the overlay drawings: the current pen's width and colour, a pen
// like another in a new colour or width, the contrast colours, vector scaling and the tooltip
// wrap. A narrow first cut of the shared drawing helpers, kept here until they land below.
#pragma once

#include <string>

#include "platform/ui/gdi.h"

// The pen's width (1 for a cosmetic pen, 1 when the handle is no pen).
int GetPenWidth(plat::ui::win::HPEN pen);
// The pen's colour (black when the handle is no pen).
plat::ui::win::COLORREF GetPenColor(plat::ui::win::HPEN pen);
// A new pen with the style, end caps and joins of `pen` in `color`; width 0 keeps its width.
plat::ui::win::HPEN CreatePenLike(plat::ui::win::HPEN pen, plat::ui::win::COLORREF color,
                                  int width = 0);
// Each channel doubled when all three are at most 127, otherwise halved rounding up.
plat::ui::win::COLORREF GetContrastShade(plat::ui::win::COLORREF color);
// White when red + green + blue is at most 254, black otherwise.
plat::ui::win::COLORREF BlackOrWhiteContrast(plat::ui::win::COLORREF color);
// (x, y) scaled to `length`, components truncated toward zero; a zero vector stays zero.
plat::ui::Point ScaleVectorToLength(plat::ui::Point v, double length);
// Line breaks at the last blank before the 60th character of each line (a blank at the
// text's first position does not count); a line without such a blank stays long.
std::wstring WrapTooltipText(const std::wstring& text, int width = 60);
