// The rules of the user preferences pages, apart from their windows: what each page shows for
// a record, what it stores back, and which controls it enables.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

class CScrollOptions;

namespace prefs_rules {

// ---- Mouse page

enum EScrollMode { SCROLL_MANUAL = 0, SCROLL_DYNAMIC = 1, SCROLL_ANATOMIC = 2 };

// The mode shown for the record: "Dynamic" with the ultrafast flag, else "Anatomic" for a
// sensitivity type other than 0, else "Manual".
EScrollMode ScrollModeOf(const CScrollOptions& options);
// "Maintain Scrolling Speed" shows ticked when stored or when the type is not 0.
bool MaintainSpeedShown(const CScrollOptions& options);
// The memory limit stored for the edit text: digits read as an integer, at most 100 in
// percent, a value below 1 stored as 0.
int MemoryLimitFromText(const std::wstring& text, bool percent);
// Stores the page's values: type 1 only for "Anatomic", ultrafast only for "Dynamic"; the
// memory limit only while "Limit" is ticked.
struct SMousePage {
  EScrollMode mode = SCROLL_MANUAL;
  bool maintainSpeed = false;
  int sliderPosition = 1;
  bool increase = true;
  bool limitMemory = false;
  std::wstring memoryText = L"50";
  bool percent = true;
  bool fitOnDoubleClick = false;
  bool autoScroll = false;
  bool loopScroll = false;
};
SMousePage MousePageOf(const CScrollOptions& options);
void ApplyMousePage(const SMousePage& page, CScrollOptions& options);
// Enabled controls: "Maintain Scrolling Speed" only for "Manual"; the memory edit and its two
// radios only while "Limit" is ticked. The slider shows except for "Dynamic".
struct SMouseStates {
  bool maintainEnabled, memoryEnabled, sliderShown;
};
SMouseStates MouseStates(const SMousePage& page);

// ---- Navigator page

// A spin step of the maximum: cut to the upper bound, never below the minimum.
int StepMaximum(int maximum, int step, int upper, int minimum);
// A spin step of the minimum: raised to the lower bound, never above the maximum.
int StepMinimum(int minimum, int step, int lower, int maximum);
// A spin step of the line width: at most 20, 1 when it would be 0 or less.
int StepLineWidth(int width, int step);

// ---- Study category page

// The combo box texts' indexes: width 2 "2 pt", 3 "3 pt", else "1 pt"; style 1 "Dash", 2
// "Dot", else "Solid".
int WidthIndexOf(int width);
int StyleIndexOf(int style);
// A width other than 1 forces the solid style and disables the style combo box.
struct SCategoryStates {
  int width, style;
  bool styleEnabled;
};
SCategoryStates CategoryStates(int width, int style);
int WidthFromText(const std::wstring& text);  // "1 pt" 1, "2 pt" 2, "3 pt" 3, else 0
int StyleFromText(const std::wstring& text);  // "Solid" 0, "Dash" 1, "Dot" 2, else 0

// ---- Overlays page

struct SOverlayStates {
  bool listEnabled, addEnabled, deleteEnabled, changeEnabled, upEnabled, downEnabled;
};
// The buttons for the colour-overlays tick, the selection (-1 none) and the item count.
SOverlayStates OverlayStates(bool colorOverlays, int selection, int count);

// ---- Window leveling page

// The table of the "Proportional WL" text (modality code → sensitivity).
std::map<int, int> ProportionalTable(const std::wstring& text);
std::wstring ProportionalText(const std::map<int, int>& table);
// The 38 modality names the combo box lists, in the modality table's order.
const std::vector<std::wstring>& ShownModalityNames();

// ---- Miscellaneous page: the SUV controls

struct SSuvControls {
  bool checkEnabled = false;  // "Set default SUV Units" and the group 43391
  bool checked = false;       // at initialisation
  std::array<bool, 4> radioEnabled{};
  int selected = 0;  // unit 1-4, 0 none
};
// The states at initialisation for the units' availability (index 0 = unit 1), the stored
// flag and unit; `ticked` is the check box as it is now (initialisation: its start state).
SSuvControls SuvControlsAtInit(const std::array<bool, 4>& available, bool storedFlag,
                               int storedUnit);
SSuvControls SuvControlsFor(const std::array<bool, 4>& available, bool ticked, int storedUnit);
// What Apply does: store the flag (and the unit when ticked), apply a unit to the studies,
// or nothing. Only with unit 1 available.
struct SSuvApply {
  bool storeFlag = false;
  bool flag = false;
  bool storeUnit = false;
  int unit = 0;
  int applyUnit = 0;  // 0: none
};
SSuvApply SuvApply(const std::array<bool, 4>& available, bool ticked, int chosenUnit,
                   int storedUnit);

// ---- Multi-monitor page

struct SMonitor {
  std::wstring device;
  std::wstring description;
  int width = 0, height = 0, bitsPerPixel = 32, colorKind = 0;
  int x = 0, y = 0;
};
// "%d:%d:%d:%d:%d;" per monitor (index, width, height, bits, colour kind).
std::wstring ArrangementText(const std::vector<SMonitor>& monitors);
// "%s:%d:%d:%d:%d;" (device, width, height, bits, colour kind).
std::wstring MonitorEntryName(const SMonitor& monitor);
// entry name + "EXCLUDED=%d;GRAYSCALE=%d;RESOLUTION=%d;".
std::wstring MonitorEntryText(const std::wstring& name, bool excluded, int grayscale,
                              int displayClass);
// The class chosen by pixel count (0 up to 1,999,999, 1 up to 4,999,999, else 2) and whether
// "Mammo" is offered (5,000,000 pixels and more).
int DisplayClassByPixels(const SMonitor& monitor);
bool OffersMammo(const SMonitor& monitor);
// One stored entry read back: name (text before "EXCLUDED="), the one-digit values after
// "EXCLUDED=", "GRAYSCALE=" and "RESOLUTION=" (-1 when missing).
struct SStoredEntry {
  std::wstring name;
  int excluded = -1, grayscale = -1, displayClass = -1;
};
SStoredEntry ParseMonitorEntry(const std::wstring& text);
// The neighbour rule of "My Setting": excluded monitors only as one run at the start and one
// at the end of the order.
bool ExclusionIsUninterrupted(const std::vector<bool>& excluded);
// The workspace check: the indexes of the monitors to include again ("EXCLUDED=1" to 0); an
// empty list passes.
std::vector<int> WorkspaceRefusals(const std::vector<SMonitor>& monitors,
                                   const std::vector<bool>& excluded,
                                   const std::vector<int>& grayscale);

}  // namespace prefs_rules
