/*
 * Turns stored preference values into what the pages show, and page values back into what is
 * stored. The functions work on their arguments and share no changing state, so a page can call
 * them again after each edit to refresh its controls. Two pairs must stay in step: the mouse page
 * read from a record and applied to it, and the monitor entry text written here and parsed again.
 * The spin, SUV and workspace rules carry the least obvious conditions.
 */
#include "viewer/commands/preference_page_rules.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <set>

#include "platform/base/format.h"
#include "viewer/model/modality.h"
#include "viewer/settings/scroll_options.h"

namespace prefs_rules {

// ---- Mouse page

EScrollMode ScrollModeOf(const CScrollOptions& o) {
  // Ultrafast is tested first, so a record with ultrafast set and type 1 still shows "Dynamic";
  // applying that page then writes type 0.
  if (o.ultrafast) return SCROLL_DYNAMIC;
  if (o.sensitivityType != 0) return SCROLL_ANATOMIC;
  return SCROLL_MANUAL;
}

// The shown tick is what ApplyMousePage stores, so a record with type 1 and no stored tick gains
// one once the page is applied.
bool MaintainSpeedShown(const CScrollOptions& o) {
  return o.maintainSpeed || o.sensitivityType != 0;
}

// Reading stops at the first character that is not a digit: "12a5" gives 12, while "-5" and an
// empty text give 0. In percent "250" becomes 100.
int MemoryLimitFromText(const std::wstring& text, bool percent) {
  long long value = 0;
  for (wchar_t c : text) {
    if (!std::iswdigit(c)) break;
    value = value * 10 + (c - L'0');
    // Capping after each digit keeps the running product from overflowing on long input and the
    // result within int.
    if (value > 1000000000) value = 1000000000;
  }
  if (percent && value > 100) value = 100;
  return value < 1 ? 0 : static_cast<int>(value);
}

SMousePage MousePageOf(const CScrollOptions& o) {
  SMousePage p;
  p.mode = ScrollModeOf(o);
  p.maintainSpeed = MaintainSpeedShown(o);
  // Brings a stored ratio outside the slider's three positions back into range: 7 shows as 2, and
  // applying the page stores 2.
  p.sliderPosition = std::clamp(o.sensitivityRatio, 0, 2);
  p.increase = o.scrollingDirection != 0;
  p.limitMemory = o.limitMemory != 0;
  p.memoryText = std::to_wstring(o.maxMemory);
  p.percent = o.percentage != 0;
  p.fitOnDoubleClick = o.doubleClickMaximization;
  p.autoScroll = o.autoScrollState;
  p.loopScroll = o.loopScroll;
  return p;
}

// Type and ultrafast are written together, so ScrollModeOf reads the same mode back from the
// record.
void ApplyMousePage(const SMousePage& p, CScrollOptions& o) {
  o.sensitivityType = p.mode == SCROLL_ANATOMIC ? 1 : 0;
  o.ultrafast = p.mode == SCROLL_DYNAMIC;
  o.maintainSpeed = p.maintainSpeed;
  o.sensitivityRatio = p.sliderPosition;
  o.scrollingDirection = p.increase ? 1 : 0;
  o.limitMemory = p.limitMemory ? 1 : 0;
  // While the limit is off the text is ignored and the earlier number stays in the record, ready
  // for when the limit is ticked again.
  if (p.limitMemory) o.maxMemory = MemoryLimitFromText(p.memoryText, p.percent);
  o.percentage = p.percent ? 1 : 0;
  o.doubleClickMaximization = p.fitOnDoubleClick;
  o.autoScrollState = p.autoScroll;
  o.loopScroll = p.loopScroll;
}

SMouseStates MouseStates(const SMousePage& p) {
  return {p.mode == SCROLL_MANUAL, p.limitMemory, p.mode != SCROLL_DYNAMIC};
}

// ---- Navigator page

int StepMaximum(int maximum, int step, int upper, int minimum) {
  // The minimum is checked last and so wins over the upper bound. With minimum 20 and upper 100,
  // 95 + 10 is cut to 100, and 25 - 10 is raised to 20.
  int value = std::min(maximum + step, upper);
  return value < minimum ? minimum : value;
}

int StepMinimum(int minimum, int step, int lower, int maximum) {
  // Mirror of StepMaximum, with the maximum winning: with lower 0, 5 - 10 gives 0.
  int value = std::max(minimum + step, lower);
  return value > maximum ? maximum : value;
}

int StepLineWidth(int width, int step) {
  int value = std::min(width + step, 20);
  return value <= 0 ? 1 : value;
}

// ---- Study category page

int WidthIndexOf(int width) { return width == 2 ? 1 : width == 3 ? 2 : 0; }
int StyleIndexOf(int style) { return style == 1 ? 1 : style == 2 ? 2 : 0; }

// A style chosen earlier is dropped, not remembered: width 3 with style 2 gives width 3, style 0
// and a disabled combo box.
SCategoryStates CategoryStates(int width, int style) {
  if (width != 1) return {width, 0, false};
  return {width, style, true};
}

// The match is exact. An unknown text gives 0, which WidthIndexOf then shows as the first entry.
int WidthFromText(const std::wstring& text) {
  if (text == L"1 pt") return 1;
  if (text == L"2 pt") return 2;
  if (text == L"3 pt") return 3;
  return 0;
}

int StyleFromText(const std::wstring& text) {
  if (text == L"Dash") return 1;
  if (text == L"Dot") return 2;
  return 0;
}

// ---- Overlays page

SOverlayStates OverlayStates(bool on, int selection, int count) {
  // An index left beyond the end of a shortened list counts as no selection, just like -1.
  // Deleting needs two items, so the last one stays; with 3 items and selection 0, only moving up
  // is refused among the item buttons.
  const bool selected = selection >= 0 && selection < count;
  return {on,
          on,
          on && selected && count >= 2,
          on && selected,
          on && selected && selection > 0,
          on && selected && selection < count - 1};
}

// ---- Window leveling page

std::map<int, int> ProportionalTable(const std::wstring& text) {
  std::map<int, int> table;
  ParseProportionalWindowText(text.c_str(), table);
  table.erase(0);  // a name the modality table does not know
  return table;
}

std::wstring ProportionalText(const std::map<int, int>& table) {
  return ProportionalWindowText(table);
}

const std::vector<std::wstring>& ShownModalityNames() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::vector<std::wstring> names = {
      L"CT", L"MR", L"NM",  L"US",    L"CR",   L"PT", L"XA",  L"OT",  L"BI", L"CD",
      L"DD", L"ES", L"LS",  L"MA",    L"MS",   L"RG", L"ST",  L"TG",  L"RF", L"RTIMAGE",
      L"HC", L"DX", L"MG",  L"IO",    L"PX",   L"GM", L"SM",  L"XC",  L"IV", L"IVOCT",
      L"IVUS", L"DG", L"OP", L"SMR", L"OCT", L"OPR", L"OPV", L"OPM"};
  return names;
}

// ---- Miscellaneous page

namespace {

// Also true when no unit is available at all, so callers must look at a[0] as well.
bool OnlyUnitOne(const std::array<bool, 4>& a) { return !a[1] && !a[2] && !a[3]; }
// The range test comes before the indexing, so a stored unit of 0 or 5 is simply unavailable; unit
// 1 is element 0.
bool Available(const std::array<bool, 4>& a, int unit) {
  return unit >= 1 && unit <= 4 && a[static_cast<std::size_t>(unit - 1)];
}

}  // namespace

SSuvControls SuvControlsFor(const std::array<bool, 4>& a, bool ticked, int storedUnit) {
  SSuvControls c;
  c.checkEnabled = a[0] && !OnlyUnitOne(a);
  c.checked = ticked;
  // With nothing to choose between, the tick has no influence on the radios: unit 1 is selected if
  // available, otherwise none.
  if (OnlyUnitOne(a)) {
    c.selected = a[0] ? 1 : 0;
    c.radioEnabled = {a[0], false, false, false};
    return c;
  }
  // A ticked box with stored unit 3 falls back to unit 1 when unit 3 is unavailable; an unticked
  // box selects nothing.
  c.selected = !ticked ? 0 : Available(a, storedUnit) ? storedUnit : 1;
  c.radioEnabled = {ticked, a[1] && ticked, a[2] && ticked, a[3] && ticked};
  return c;
}

SSuvControls SuvControlsAtInit(const std::array<bool, 4>& a, bool storedFlag, int storedUnit) {
  // The stored flag counts only under the condition that enables the check box, so a disabled box
  // never starts ticked.
  const bool ticked = storedFlag && a[0] && !OnlyUnitOne(a);
  return SuvControlsFor(a, ticked, storedUnit);
}

SSuvApply SuvApply(const std::array<bool, 4>& a, bool ticked, int chosenUnit, int storedUnit) {
  SSuvApply r;
  if (!a[0]) return r;
  // Unit 1 may be just the fallback for an unavailable stored unit. With stored 3 unavailable and
  // 1 chosen, the unit is applied to the studies but the stored preference stays; choosing 2
  // stores it.
  if (Available(a, storedUnit) || chosenUnit != 1) {
    r.storeFlag = true;
    r.flag = ticked;
    if (ticked) {
      r.storeUnit = true;
      r.unit = chosenUnit;
      r.applyUnit = chosenUnit;
    }
  } else if (ticked) {
    r.applyUnit = chosenUnit;
  }
  return r;
}

// ---- Multi-monitor page

std::wstring ArrangementText(const std::vector<SMonitor>& monitors) {
  std::wstring text;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const SMonitor& m = monitors[i];
    text += plat::Format(L"%d:%d:%d:%d:%d;", static_cast<int>(i), m.width, m.height,
                         m.bitsPerPixel, m.colorKind);
  }
  return text;
}

// This name heads the stored entry and is part of the key in WorkspaceRefusals; the device keeps
// otherwise equal monitors apart.
std::wstring MonitorEntryName(const SMonitor& m) {
  return plat::Format(L"%s:%d:%d:%d:%d;", m.device.c_str(), m.width, m.height, m.bitsPerPixel,
                      m.colorKind);
}

std::wstring MonitorEntryText(const std::wstring& name, bool excluded, int grayscale,
                              int displayClass) {
  return plat::Format(L"%sEXCLUDED=%d;", name.c_str(), excluded ? 1 : 0) +
         plat::Format(L"GRAYSCALE=%d;", grayscale ? 1 : 0) +
         plat::Format(L"RESOLUTION=%d;", displayClass);
}

int DisplayClassByPixels(const SMonitor& m) {
  // Widened before multiplying to avoid int overflow. 1600 x 1200 is 1,920,000, class 0; 1920 x
  // 1080 is 2,073,600, class 1.
  const long long pixels = static_cast<long long>(m.width) * m.height;
  if (pixels <= 1999999) return 0;
  if (pixels <= 4999999) return 1;
  return 2;
}

bool OffersMammo(const SMonitor& m) {
  return static_cast<long long>(m.width) * m.height >= 5000000;
}

SStoredEntry ParseMonitorEntry(const std::wstring& text) {
  SStoredEntry e;
  const std::size_t at = text.find(L"EXCLUDED=");
  e.name = at == std::wstring::npos ? text : text.substr(0, at);
  // Reads a single character after the key, so a value of 12 would come back as 1; a key at the
  // very end of the text gives -1.
  auto digit = [&](const wchar_t* key) {
    const std::size_t k = text.find(key);
    if (k == std::wstring::npos) return -1;
    const std::size_t v = k + std::wcslen(key);
    return v < text.size() && std::iswdigit(text[v]) ? text[v] - L'0' : -1;
  };
  e.excluded = digit(L"EXCLUDED=");
  e.grayscale = digit(L"GRAYSCALE=");
  e.displayClass = digit(L"RESOLUTION=");
  return e;
}

// Strips the excluded runs at both ends and then accepts no exclusion in between: 1,0,1,1 passes,
// 0,1,0 fails. An empty list and one with everything excluded pass.
bool ExclusionIsUninterrupted(const std::vector<bool>& excluded) {
  const std::size_t n = excluded.size();
  std::size_t first = 0;
  while (first < n && excluded[first]) ++first;
  std::size_t last = n;
  while (last > first && excluded[last - 1]) --last;
  for (std::size_t i = first; i < last; ++i)
    if (excluded[i]) return false;
  return true;
}

// Both flag lists need an entry for each monitor, since they are indexed unchecked. Runs of
// excluded monitors are refused when they lie between included ones of the same size and colour
// kind. For five equal monitors with exclusions 0,1,1,0,0, index 1 opens a run, index 2 extends
// and closes it, and 1 and 2 are returned.
std::vector<int> WorkspaceRefusals(const std::vector<SMonitor>& monitors,
                                   const std::vector<bool>& excluded,
                                   const std::vector<int>& grayscale) {
  const int n = static_cast<int>(monitors.size());
  auto same = [&](int a, int b) {
    return monitors[a].width == monitors[b].width && monitors[a].height == monitors[b].height &&
           monitors[a].colorKind == monitors[b].colorKind;
  };
  auto key = [&](int i) {
    return MonitorEntryName(monitors[i]) +
           plat::Format(L"EXCLUDED=%d;GRAYSCALE=%d;", excluded[i] ? 1 : 0, grayscale[i] ? 1 : 0);
  };
  std::set<std::wstring> collection;
  std::vector<int> refused;
  auto refuse = [&] {
    for (int i = 0; i < n; ++i)
      if (collection.count(key(i)) &&
          std::find(refused.begin(), refused.end(), i) == refused.end())
        refused.push_back(i);
    collection.clear();
  };
  // The first and last monitor are never candidates, as each needs two neighbours; fewer than
  // three monitors always pass.
  for (int i = 1; i + 1 < n; ++i) {
    if (!excluded[i] || !same(i, i - 1) || !same(i, i + 1)) continue;
    if (!excluded[i - 1]) {
      collection.insert(key(i));
      // A run is refused only on meeting an included monitor after it, so one that reaches the end
      // of the order passes.
      if (!excluded[i + 1]) refuse();
    } else if (collection.count(key(i - 1))) {
      collection.insert(key(i));
      if (!excluded[i + 1]) refuse();
    }
  }
  std::sort(refused.begin(), refused.end());
  return refused;
}

}  // namespace prefs_rules
