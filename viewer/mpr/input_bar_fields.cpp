/*
 * Converts between numbers and the text of edit fields, and places a row of controls from right to
 * left. The readers and writers share two lenient parsers that accept a leading number. The layout
 * first settles the widths against the parent's, then spreads what is left between the controls.
 */
#include "viewer/mpr/input_bar_fields.h"

#include <cmath>
#include <cstdio>
#include <cwchar>

namespace {

bool ParseDouble(const std::wstring& text, double& value) {
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  value = std::wcstod(begin, &end);
  // Trailing text is accepted, so "12mm" gives 12; text without a leading number and infinities
  // are refused.
  return end != begin && std::isfinite(value);
}

bool ParseWhole(const std::wstring& text, int& value) {
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  const long v = std::wcstol(begin, &end, 10);
  if (end == begin || v < -2147483647L - 1 || v > 2147483647L) return false;
  value = static_cast<int>(v);
  return true;
}

int RowWidth(const std::vector<plat::ui::Rect>& rects, const std::vector<SBarControl>* group) {
  int m = 5;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    // A lower-half control sits under its neighbour and adds no width of its own.
    if (group && (*group)[i].kind == 3) continue;
    m += rects[i].Width() + 5;
  }
  return m;
}

}  // namespace

double ReadDecimalField(const std::wstring& text) {
  double v = 0;
  if (!ParseDouble(text, v)) return 0.0;
  const double scaled = v * 10;
  // 12.34 becomes 123.4, then 123.9, truncated to 123 and so 12.3; -0.25 becomes -0.3.
  return std::trunc(scaled > 0 ? scaled + 0.5 : scaled - 0.5) / 10;
}

int ReadWholeField(const std::wstring& text) {
  int v = 0;
  return ParseWhole(text, v) ? v : 0;
}

std::optional<std::wstring> WriteDecimalField(const std::wstring& current, double value) {
  double shown = 0;
  // A matching field keeps its spelling: "12.50" stays when the value is 12.5.
  if (ParseDouble(current, shown) && shown == value) return std::nullopt;
  if (value <= 0) return std::wstring();
  wchar_t buffer[64];
  std::swprintf(buffer, 64, L"%.1lf", value);
  return std::wstring(buffer);
}

std::optional<std::wstring> WriteWholeField(const std::wstring& current, int value) {
  int shown = 0;
  if (ParseWhole(current, shown) && shown == value) return std::nullopt;
  if (value < 1) return std::wstring();
  return std::to_wstring(value);
}

void LayoutBarControls(std::vector<SBarControl>& group, std::vector<plat::ui::Rect>& remembered,
                       int parentWidth, int barHeight) {
  const int n = static_cast<int>(group.size());
  if (n == 0) return;
  if (remembered.empty())
    for (const SBarControl& c : group) remembered.push_back(c.rect);
  const int a = parentWidth < 630 ? parentWidth : 630;
  const int needed = RowWidth(remembered, nullptr);
  auto current = [&] {
    std::vector<plat::ui::Rect> rects;
    for (const SBarControl& c : group) rects.push_back(c.rect);
    return RowWidth(rects, &group);
  };
  if (a < needed) {
    const int m = current();
    // With a = 400, m = 460 and n = 4, 60 / 4 = 15 is halved and rounded to 8, so d = -8 and each
    // control loses 16 pixels.
    const int d = m < a ? static_cast<int>(std::floor(((a - m) / n) * 0.5 + 0.5))
                        : -static_cast<int>(std::floor(((m - a) / n) * 0.5 + 0.5));
    for (SBarControl& c : group) {
      c.rect.left -= d;
      c.rect.right += d;
    }
  } else {
    for (std::size_t i = 0; i < group.size() && i < remembered.size(); ++i) group[i].rect = remembered[i];
  }
  const int m = current();
  int c = 0;
  for (const SBarControl& ctl : group) c += ctl.kind == 0 || ctl.kind == 2;
  // m already holds 5 pixels per counted control, so only the rest is shared: a = 630, m = 430 and
  // c = 3 give 200 / 2 + 5 = 105.
  const int gap = c < 2 ? 5 : (a - m) / (c - 1) + 5;
  int x = parentWidth - 5;
  bool first = true;
  const plat::ui::Rect* previous = nullptr;
  for (int i = n - 1; i >= 0; --i) {
    plat::ui::Rect& r = group[std::size_t(i)].rect;
    const int w = r.Width(), h = r.Height();
    // The 12 are 5 above, 2 between and 5 below: a bar of 52 gives halves of 20, at 5 to 25 and 27
    // to 47.
    const int half = (barHeight - 12) / 2;
    switch (group[std::size_t(i)].kind) {
      case 1:
        r.right = x - 5;
        r.top = barHeight / 2 - h / 2;
        r.bottom = r.top + h;
        break;
      case 2:
        r.right = first ? x - 5 : x - gap;
        r.top = 5;
        r.bottom = 5 + half;
        break;
      case 3:
        // The walk runs backwards, so previous is the control that follows in the group; the lower
        // one goes under it and shares its right edge.
        r.right = previous ? previous->right : x;
        r.top = previous ? previous->bottom + 2 : 0;
        r.bottom = r.top + half;
        break;
      default:
        r.right = first ? x - 5 : x - gap;
        r.top = barHeight / 2 - h / 2;
        r.bottom = r.top + h;
        break;
    }
    r.left = r.right - w;
    x = r.left;
    first = false;
    previous = &r;
  }
}
