// The MPR input tool bar's field rules: reading and writing its numeric fields and laying out
// a group of its controls along the bar.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/types.h"

// A number rounded to one decimal (half away from zero); 0.0 for text that does not parse.
double ReadDecimalField(const std::wstring& text);
// A whole number; 0 for text that does not parse.
int ReadWholeField(const std::wstring& text);
// The text to write, or nothing when the field already shows the value: "%.1lf", empty for
// a value of 0 or less.
std::optional<std::wstring> WriteDecimalField(const std::wstring& current, double value);
// The same for whole numbers: decimal, empty below 1.
std::optional<std::wstring> WriteWholeField(const std::wstring& current, int value);

// One control of a group: 0 takes a share of the spare width, 1 keeps 5 pixels to its right
// neighbour, 2 and 3 sit in the upper and lower half of the bar.
struct SBarControl {
  int id = 0;
  int kind = 0;
  plat::ui::Rect rect;  // in the bar's coordinates
};

// Lays the group out right-aligned in a parent of the width (the row at most 630 pixels),
// remembering the controls' rectangles when remembered is empty; a parent narrower than the
// remembered row shrinks every control by the same amount on each side.
void LayoutBarControls(std::vector<SBarControl>& group, std::vector<plat::ui::Rect>& remembered,
                       int parentWidth, int barHeight);
