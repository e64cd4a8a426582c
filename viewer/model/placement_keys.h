// The placement keys of a protocol element (a placeholder, a window, the navigator) in its
// section: "Window Position", "Window Position Relative", "Window Position Monitor Relative
// Available", "Window Position Monitor Relative", "Logic Area Index", "Window Monitor", "Force
// Monitor Relative", "Z-Order", "Rect Layout Type", "Absolute Monitor Index".
#pragma once

#include <array>

class CControlSectionModel;
class CSequencePlaceholderRect;

// A negative top moves the window position down to 0, then a negative left right to 0; the
// relative rectangles read as 0 when missing or malformed; "Rect Layout Type" outside 0..2
// reads as 0; "Absolute Monitor Index" is -1 when missing.
void ReadPlacementKeys(CControlSectionModel& section, CSequencePlaceholderRect& placement);
// In the order above; "Window Position Relative" is removed when the relative rectangle has no
// width or no height.
void WritePlacementKeys(CControlSectionModel& section, const CSequencePlaceholderRect& placement);

// Whether a rectangle of fractions has width and height (left differs from right, top from
// bottom).
bool HasFractionArea(const std::array<double, 4>& r);
