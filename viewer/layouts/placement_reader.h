// Reading a placement (the position record of a placeholder or window of a protocol) from its
// section of a protocol control file.
#pragma once

class CControlSectionModel;
class CSequencePlaceholderRect;

// Keys: "Window Position" (moved so that it is not left of or above 0), "Window Position
// Relative", "Window Position Monitor Relative Available", "Window Position Monitor Relative",
// "Logic Area Index", "Window Monitor", "Force Monitor Relative", "Z-Order", "Rect Layout Type"
// (0, 1 or 2; other values read as 0) and "Absolute Monitor Index" (-1 when absent).
void ReadPlacement(CControlSectionModel& section, CSequencePlaceholderRect* placement);
