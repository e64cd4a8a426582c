/*
 * Turns placements that a protocol states in terms of logic areas into rectangles on real
 * monitors. BindLogicAreas pairs areas with monitor groups in SMonitorBinding; ResolvePlacement
 * and BuildWindowMonitorMap look an area up there and add the group's first monitor to get an
 * index into the setup's monitors. The binding has to be filled before a placement is resolved,
 * since an unbound area counts as a failure. ProtocolUsesSpan reads the rectangles that
 * ResolvePlacements stores. The protocol itself changes on the way: it can gain a default area,
 * and list entries can be dropped.
 */
#include "viewer/layouts/monitor_assignment.h"

#include <algorithm>

#include "viewer/model/hanging_protocol.h"

using plat::ui::Rect;

// AdoptLargestGroup compares these bounds, so they have to be current before it runs. A group left
// with no monitor in the list gets a default-constructed Rect.
void SMonitorSetup::ComputeGroupBounds() {
  for (SMonitorGroup& group : groups) {
    Rect bounds;
    for (int i = group.firstMonitor; i < group.firstMonitor + group.count; ++i)
      if (i >= 0 && i < static_cast<int>(monitors.size())) bounds = plat::ui::Union(bounds, monitors[i]);
    group.bounds = bounds;
  }
}

Rect SMonitorSetup::UnionOf(const std::set<int>& set) const {
  Rect r;
  for (int i : set)
    if (i >= 0 && i < static_cast<int>(monitors.size())) r = plat::ui::Union(r, monitors[i]);
  return r;
}

bool EqualsDescriptors(const SLogicArea& area, const SMonitorGroup& group) {
  return area.d1 == group.d1 && area.d2 == group.d2 && area.d3 == group.d3;
}

bool MatchesWithWildcards(const SLogicArea& area, const SMonitorGroup& group) {
  // Each descriptor has its own wildcard value, so a 3 matches anything in d1 but only 3 or 4 in
  // d2. Area (3, 1, 2) matches group (1, 1, 0): d1 and d3 by the area's wildcards, d2 by equality.
  auto match = [](int a, int g, int wildcard) { return a == g || a == wildcard || g == wildcard; };
  return match(area.d1, group.d1, 3) && match(area.d2, group.d2, 4) && match(area.d3, group.d3, 2);
}

void EnsureDefaultLogicArea(CHangingProtocol& protocol) {
  if (!protocol.m_logicAreas.empty()) return;
  SLogicArea area;
  // With d2 = 3, which is not the d2 wildcard, this area matches only groups whose d2 is 3 or 4.
  // AdoptLargestGroup recognises that 3 and puts the descriptors of a real group in its place.
  area.d1 = 3;
  area.d2 = 3;
  area.d3 = 2;
  area.d4 = protocol.m_monitorCount;
  area.count = protocol.m_monitorCount;
  protocol.m_logicAreas.push_back(area);
}

void AdoptLargestGroup(CHangingProtocol& protocol, const SMonitorSetup& setup) {
  if (protocol.m_logicAreas.size() != 1 || protocol.m_logicAreas[0].d2 != 3) return;
  const SMonitorGroup* largest = nullptr;
  // Starting at -1 lets a group whose bounds have area 0 still be chosen when there is no larger
  // one.
  long long largestArea = -1;
  for (const SMonitorGroup& group : setup.groups) {
    const long long a = static_cast<long long>(group.bounds.Width()) * group.bounds.Height();
    if (a > largestArea) {
      largestArea = a;
      largest = &group;
    }
  }
  if (!largest) return;
  SLogicArea& area = protocol.m_logicAreas[0];
  area.d1 = largest->d1;
  area.d2 = largest->d2;
  area.d3 = largest->d3;
}

void BindLogicAreas(CHangingProtocol& protocol, const SMonitorSetup& setup, SMonitorBinding& binding) {
  if (protocol.m_logicAreas.empty()) {
    EnsureDefaultLogicArea(protocol);
    AdoptLargestGroup(protocol, setup);
  }
  binding.areaToGroup.clear();
  binding.groupToArea.clear();
  std::vector<int> remaining;
  for (int i = 0; i < static_cast<int>(protocol.m_logicAreas.size()); ++i) remaining.push_back(i);
  // Groups choose in index order, and an equal area is preferred to a wildcard one. With areas (3,
  // 4, 2) and (1, 1, 1) and groups (1, 1, 1) and (1, 1, 0), group 0 takes area 1 by equality,
  // which leaves the wildcard area 0 for group 1.
  for (int g = 0; g < static_cast<int>(setup.groups.size()); ++g) {
    const SMonitorGroup& group = setup.groups[g];
    auto found = std::find_if(remaining.begin(), remaining.end(), [&](int a) {
      return EqualsDescriptors(protocol.m_logicAreas[a], group);
    });
    if (found == remaining.end())
      found = std::find_if(remaining.begin(), remaining.end(), [&](int a) {
        return MatchesWithWildcards(protocol.m_logicAreas[a], group);
      });
    if (found == remaining.end()) continue;
    binding.areaToGroup[*found] = g;
    binding.groupToArea[g] = *found;
    remaining.erase(found);
  }
}

bool ResolvePlacement(CSequencePlaceholderRect& placement, const CHangingProtocol& protocol,
                      const SMonitorSetup& setup, const SMonitorBinding& binding,
                      const Rect& mainFrameRect) {
  const int areaIndex = placement.m_logicAreaIndex;
  auto bound = binding.areaToGroup.find(areaIndex);
  // The end() test must come before bound->second is read. The failure paths of this function all
  // reset the placement with Init, so callers that ignore the result go on with a reset placement.
  if (areaIndex < 0 || areaIndex >= static_cast<int>(protocol.m_logicAreas.size()) ||
      bound == binding.areaToGroup.end() || bound->second >= static_cast<int>(setup.groups.size())) {
    placement.Init();
    return false;
  }
  const SLogicArea& area = protocol.m_logicAreas[areaIndex];
  const SMonitorGroup& group = setup.groups[bound->second];
  int offset = 0;
  // When the group has more monitors than the area asks for and other areas are bound too, the
  // placement moves towards the group's last monitors. A group of 3 starting at monitor 2 with an
  // area count of 1 gives offset 2, so window monitor 0 lands on 0 + 2 + 2 = 4. A set flag or a
  // single bound area keeps the offset at 0.
  if (!group.flag && group.count - area.count > 0 && binding.areaToGroup.size() > 1)
    offset = group.count - area.count;
  if (placement.m_windowMonitor < 0 || placement.m_windowMonitor >= group.count) {
    placement.Init();
    return false;
  }
  const int monitor = placement.m_windowMonitor + group.firstMonitor + offset;
  // The check above leaves the offset out, so the sum is tested again: window monitor 1 in the
  // same example gives 5, which fails with five monitors.
  if (monitor < 0 || monitor >= static_cast<int>(setup.monitors.size())) {
    placement.Init();
    return false;
  }
  placement.m_absoluteMonitorIndex = monitor;
  if (!placement.m_hasRelative && !placement.m_monitorRelativeAvailable)
    placement.UpdateRelativeRect(protocol.m_screenWidth, protocol.m_screenHeight);
  placement.m_rect = placement.ComputeWindowRect(setup.monitors[monitor], mainFrameRect);
  return true;
}

namespace {

// The getter returns a reference into the entry, so ResolvePlacement writes its result there
// before the entry is moved to kept. Survivors keep their order.
template <class T, class Get>
void ResolveList(std::vector<T>& list, Get get, const CHangingProtocol& protocol,
                 const SMonitorSetup& setup, const SMonitorBinding& binding, const Rect& main) {
  std::vector<T> kept;
  kept.reserve(list.size());
  for (T& entry : list)
    if (ResolvePlacement(get(entry), protocol, setup, binding, main)) kept.push_back(std::move(entry));
  list = std::move(kept);
}

}  // namespace

void ResolvePlacements(CHangingProtocol& protocol, const SMonitorSetup& setup,
                       SMonitorBinding& binding, const Rect& mainFrameRect, int openStudySlots) {
  EnsureDefaultLogicArea(protocol);
  // BindLogicAreas adopts a group only for a protocol it finds without areas; the call here also
  // covers a protocol that came with one area whose d2 is 3.
  AdoptLargestGroup(protocol, setup);
  BindLogicAreas(protocol, setup, binding);
  auto placeholder = [](CSeriesPlaceholder& p) -> CSequencePlaceholderRect& { return p.m_layoutData.m_placement; };
  auto position = [](CSequencePlaceholderRect& p) -> CSequencePlaceholderRect& { return p; };
  auto layoutData = [](CSequenceLayoutData& d) -> CSequencePlaceholderRect& { return d.m_placement; };
  auto window = [](SProtocolWindow& w) -> CSequencePlaceholderRect& { return w.placement; };
  ResolveList(protocol.m_placeholders, placeholder, protocol, setup, binding, mainFrameRect);
  ResolveList(protocol.m_windowPositions, position, protocol, setup, binding, mainFrameRect);
  ResolveList(protocol.m_linkSetPlaceholders, layoutData, protocol, setup, binding, mainFrameRect);
  for (auto* list : {&protocol.m_vq, &protocol.m_tomtec, &protocol.m_mpr, &protocol.m_containers,
                     &protocol.m_notes})
    ResolveList(*list, window, protocol, setup, binding, mainFrameRect);
  // The placeholders' window rectangles follow their resolved placements.
  for (CSeriesPlaceholder& p : protocol.m_placeholders) p.m_layoutData.m_rect = p.m_layoutData.m_placement.m_rect;
  for (CSequenceLayoutData& d : protocol.m_linkSetPlaceholders) d.m_rect = d.m_placement.m_rect;
  if (protocol.m_hasOwnRect) ResolvePlacement(protocol.m_ownRect, protocol, setup, binding, mainFrameRect);
  for (int slot = 0; slot < openStudySlots; ++slot) {
    auto it = protocol.m_studyPlacements.find(slot);
    if (it != protocol.m_studyPlacements.end())
      ResolvePlacement(it->second, protocol, setup, binding, mainFrameRect);
  }
  if (protocol.m_placesNavigator)
    ResolvePlacement(protocol.m_navigatorPlacement, protocol, setup, binding, mainFrameRect);
}

void BuildWindowMonitorMap(CHangingProtocol& protocol, const SMonitorSetup& setup,
                           SMonitorBinding& binding) {
  BindLogicAreas(protocol, setup, binding);
  binding.windowMonitors.clear();
  std::set<int> used;
  for (const SProtocolWindow& entry : protocol.m_namedWindows) {
    const int areaIndex = entry.placement.m_logicAreaIndex;
    if (areaIndex < 0 || areaIndex >= static_cast<int>(protocol.m_logicAreas.size())) break;
    auto bound = binding.areaToGroup.find(areaIndex);
    if (bound == binding.areaToGroup.end()) continue;
    const SMonitorGroup& group = setup.groups[bound->second];
    if (entry.placement.m_windowMonitor < 0 || entry.placement.m_windowMonitor >= group.count) continue;
    const int monitor = entry.placement.m_windowMonitor + group.firstMonitor;
    if (monitor < 0 || monitor >= static_cast<int>(setup.monitors.size())) continue;
    binding.windowMonitors[entry.name].insert(monitor);
    used.insert(monitor);
  }
  // Monitors that no named window took go to the main frame. When named windows take all of them,
  // the map has no main frame entry at all.
  for (int m = 0; m < static_cast<int>(setup.monitors.size()); ++m)
    if (!used.count(m)) binding.windowMonitors[kMainFrameWindowName].insert(m);
}

bool ProtocolUsesSpan(const CHangingProtocol& protocol, int currentStudySlot, int left, int right) {
  // Both edges are inclusive and heights play no part: in the span 1920 to 3200 a rectangle from
  // 1920 to 2560 counts, one from 1900 to 2560 does not.
  auto inside = [left, right](const Rect& r) { return r.left >= left && r.right <= right; };
  for (const CSeriesPlaceholder& p : protocol.m_placeholders)
    if (inside(p.m_layoutData.m_rect)) return true;
  for (const CSequenceLayoutData& d : protocol.m_linkSetPlaceholders)
    if (inside(d.m_rect)) return true;
  for (const auto* list : {&protocol.m_vq, &protocol.m_tomtec, &protocol.m_mpr, &protocol.m_containers,
                           &protocol.m_notes})
    for (const SProtocolWindow& w : *list)
      if (inside(w.placement.m_rect)) return true;
  auto it = protocol.m_studyPlacements.find(currentStudySlot);
  if (it != protocol.m_studyPlacements.end() && inside(it->second.m_rect)) return true;
  // Without the IsEmpty test an all-zero rectangle would count as inside a span that starts at 0.
  if (!protocol.m_ownRect.m_rect.IsEmpty() && inside(protocol.m_ownRect.m_rect)) return true;
  if (!protocol.m_navigatorPlacement.m_rect.IsEmpty() && inside(protocol.m_navigatorPlacement.m_rect))
    return true;
  return false;
}
