// Binding a hanging protocol's monitor configurations (logic areas) to the physical monitor
// groups, resolving its placements into rectangles on physical monitors, and deciding which
// monitors each named window of the protocol covers.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/types.h"

class CHangingProtocol;
class CSequencePlaceholderRect;
struct SLogicArea;

// A physical monitor group: three descriptor values, a fourth value, its monitors and bounds.
struct SMonitorGroup {
  int d1 = 0;
  int d2 = 0;
  int d3 = 0;
  int d4 = 0;
  int count = 1;
  int firstMonitor = 0;
  bool flag = false;
  plat::ui::Rect bounds;
};

// The physical monitors (in index order) and their groups, as the multi-monitor support gives
// them.
struct SMonitorSetup {
  std::vector<plat::ui::Rect> monitors;
  std::vector<SMonitorGroup> groups;
  // The bounding rectangle of each group from its monitors.
  void ComputeGroupBounds();
  // The union of the rectangles of the monitors in the set (indices beyond the list ignored).
  plat::ui::Rect UnionOf(const std::set<int>& monitors) const;
};

inline const wchar_t* const kMainFrameWindowName = L"Main Frame";

// The three maps of the application layout data.
struct SMonitorBinding {
  std::map<int, int> areaToGroup;
  std::map<int, int> groupToArea;
  std::map<std::wstring, std::set<int>> windowMonitors;
  bool operator==(const SMonitorBinding&) const = default;
};

// Descriptor comparisons: equal in d1, d2 and d3; equal with the wildcards (d1 = 3, d2 = 4 and
// d3 = 2 match any value on either side).
bool EqualsDescriptors(const SLogicArea& area, const SMonitorGroup& group);
bool MatchesWithWildcards(const SLogicArea& area, const SMonitorGroup& group);

// Adds the default logic area to a protocol that has none.
void EnsureDefaultLogicArea(CHangingProtocol& protocol);
// A protocol with exactly one logic area whose d2 is 3 takes d1, d2 and d3 of the group with
// the largest bounding rectangle (the first of equal largest groups).
void AdoptLargestGroup(CHangingProtocol& protocol, const SMonitorSetup& setup);

// Steps of the monitor assignment.
void BindLogicAreas(CHangingProtocol& protocol, const SMonitorSetup& setup, SMonitorBinding& binding);
bool ResolvePlacement(CSequencePlaceholderRect& placement, const CHangingProtocol& protocol,
                      const SMonitorSetup& setup, const SMonitorBinding& binding,
                      const plat::ui::Rect& mainFrameRect);
// Resolves every placement of the protocol, removing the entries of the placeholder and window
// lists whose placement fails; the per-study placements of the open slots are only reset.
void ResolvePlacements(CHangingProtocol& protocol, const SMonitorSetup& setup,
                       SMonitorBinding& binding, const plat::ui::Rect& mainFrameRect,
                       int openStudySlots);
void BuildWindowMonitorMap(CHangingProtocol& protocol, const SMonitorSetup& setup,
                           SMonitorBinding& binding);
// True when any rectangle of the protocol lies inside the horizontal span.
bool ProtocolUsesSpan(const CHangingProtocol& protocol, int currentStudySlot, int left, int right);
