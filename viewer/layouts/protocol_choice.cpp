/*
 * Narrows a list of protocols to those that suit the open studies, the monitors and the owner's
 * rights, and orders them. ChooseProtocols filters by study, sorts by MonitorFitGroup, moves
 * protocols with image placeholders forward and then removes those whose TomTec or Sonavek windows
 * the rights rule out. It works with indices into the protocol vector, which must keep its order
 * while the results are in use. PickProtocolPosition and KeepPreferredProtocols take such index
 * lists; the first clears preferred flags that the second reads.
 */
#include "viewer/layouts/protocol_choice.h"

#include <algorithm>
#include <cwctype>

#include "viewer/foundation/split_string.h"
#include "viewer/model/hanging_protocol.h"

namespace {

bool SharesCode(const std::vector<std::wstring>& a, const std::vector<std::wstring>& b) {
  // A side without codes sets no condition, so it matches anything.
  if (a.empty() || b.empty()) return true;
  for (const std::wstring& x : a)
    if (std::find(b.begin(), b.end(), x) != b.end()) return true;
  return false;
}

bool MatchesStudies(const CHangingProtocol& p, const SStudyDescriptor (&studies)[3]) {
  if (!SharesCode(p.m_modalities[0], studies[0].codes)) return false;
  // Slots 1 and 2 must agree both ways: an open comparison study needs a protocol that requires
  // the slot, and a required slot needs an open study. Slot 0 is judged by its codes alone.
  for (int i = 1; i < 3; ++i) {
    if (studies[i].present) {
      if (!p.m_required[i] || !SharesCode(p.m_modalities[i], studies[i].codes)) return false;
    } else if (p.m_required[i]) {
      return false;
    }
  }
  return true;
}

bool EqualsExactly(const SLogicArea& a, const SMonitorGroup& g) {
  return EqualsDescriptors(a, g) && a.d4 == g.d4;
}

// Every group finds a different area: first one that equals it (exactly, or in the three
// descriptors), else one that matches with wildcards.
bool EveryGroupFindsArea(const CHangingProtocol& p, const SMonitorSetup& setup, bool exact) {
  std::vector<bool> taken(p.m_logicAreas.size(), false);
  for (const SMonitorGroup& g : setup.groups) {
    int found = -1;
    for (std::size_t i = 0; i < p.m_logicAreas.size() && found < 0; ++i)
      if (!taken[i] && (exact ? EqualsExactly(p.m_logicAreas[i], g) : EqualsDescriptors(p.m_logicAreas[i], g)))
        found = static_cast<int>(i);
    for (std::size_t i = 0; i < p.m_logicAreas.size() && found < 0; ++i)
      if (!taken[i] && MatchesWithWildcards(p.m_logicAreas[i], g)) found = static_cast<int>(i);
    if (found < 0) return false;
    taken[found] = true;
  }
  return true;
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(x) == std::towlower(y);
         });
}

// The physical monitor of a named window through the protocol's binding, -1 when none.
int NamedWindowMonitor(CHangingProtocol p, const SProtocolWindow& w, const SMonitorSetup& setup) {
  if (w.placement.m_absoluteMonitorIndex >= 0) return w.placement.m_absoluteMonitorIndex;
  SMonitorBinding binding;
  // p is a by-value copy because the binding can add a default area to the protocol.
  BindLogicAreas(p, setup, binding);
  auto bound = binding.areaToGroup.find(w.placement.m_logicAreaIndex);
  if (bound == binding.areaToGroup.end()) return -1;
  const SMonitorGroup& g = setup.groups[bound->second];
  if (w.placement.m_windowMonitor < 0 || w.placement.m_windowMonitor >= g.count) return -1;
  return w.placement.m_windowMonitor + g.firstMonitor;
}

}  // namespace

int MonitorFitGroup(const CHangingProtocol& protocol, const SMonitorSetup& setup) {
  CHangingProtocol p = protocol;
  AdoptLargestGroup(p, setup);
  const bool sameAreaCount = p.m_logicAreas.size() == setup.groups.size();
  const bool sameMonitors = p.m_monitorCount == static_cast<int>(setup.monitors.size());
  if (sameMonitors && sameAreaCount) {
    bool inOrder = true;
    for (std::size_t i = 0; i < setup.groups.size() && inOrder; ++i)
      inOrder = EqualsExactly(p.m_logicAreas[i], setup.groups[i]);
    if (inOrder) return 0;
    // A difference in d4 alone turns group 0 into group 1: the exact comparison fails, but the
    // wildcard fallback, which ignores d4, still finds the area.
    if (EveryGroupFindsArea(p, setup, true)) return 1;
  }
  if (sameAreaCount && EveryGroupFindsArea(p, setup, false)) return 2;
  return 3;
}

std::vector<int> ChooseProtocols(const std::vector<CHangingProtocol>& protocols,
                                 const std::wstring& currentName, const SStudyDescriptor (&studies)[3],
                                 const SMonitorSetup& setup, const SOwnerRights& rights) {
  int currentIndex = -1;
  std::vector<int> candidates;
  for (int i = 0; i < static_cast<int>(protocols.size()); ++i) {
    if (protocols[i].m_name == currentName) currentIndex = i;
    if (MatchesStudies(protocols[i], studies)) candidates.push_back(i);
  }

  std::vector<int> groups[4];
  for (int i : candidates) groups[MonitorFitGroup(protocols[i], setup)].push_back(i);
  std::vector<int> result;
  for (int g = 0; g < 3; ++g) result.insert(result.end(), groups[g].begin(), groups[g].end());
  // Protocols that pass none of the monitor rules are offered only when there is nothing better.
  if (result.empty()) result = groups[3];

  auto hasImagePlaceholder = [&](int i) {
    for (const CSeriesPlaceholder& p : protocols[i].m_placeholders)
      if (p.m_displayKind != 11) return true;
    return false;
  };
  // The partition is stable, so the monitor-fit order survives within both halves.
  std::stable_partition(result.begin(), result.end(), hasImagePlaceholder);

  const bool step4 = !rights.hasOwner || !rights.cardiologyReview;
  if (step4)
    std::erase_if(result, [&](int i) { return !protocols[i].m_tomtec.empty(); });

  auto sonavekWindow = [&](int i, bool onPhysicalMonitor) {
    for (const SProtocolWindow& w : protocols[i].m_namedWindows) {
      if (!EqualsNoCase(w.name, L"Sonavek")) continue;
      if (!onPhysicalMonitor) return true;
      const int m = NamedWindowMonitor(protocols[i], w, setup);
      if (m >= 0 && m < static_cast<int>(setup.monitors.size())) return true;
    }
    return false;
  };
  // Without an owner, or with both Sonavek and echo rights, only a Sonavek window that lands on a
  // real monitor rules a protocol out. An owner with cardiology review but not both rights loses
  // each protocol naming that window; other owners lose none here.
  if (!rights.hasOwner || (rights.sonavek && rights.echoStudy))
    std::erase_if(result, [&](int i) { return sonavekWindow(i, true); });
  else if (!step4)
    std::erase_if(result, [&](int i) { return sonavekWindow(i, false); });

  const bool hasCurrent = std::any_of(result.begin(), result.end(),
                                      [&](int i) { return protocols[i].m_name == currentName; });
  // The current protocol stays selectable even when the filters removed it, but in last place.
  if (!hasCurrent && currentIndex >= 0) result.push_back(currentIndex);
  return result;
}

// The result is a position in candidates, not a protocol index, and -1 for an empty list. With
// cardiology review the first candidate wins and the others lose their preferred flag. Without it,
// TomTec protocols lose the flag and the first candidate still flagged wins, or position 0 when
// none is.
int PickProtocolPosition(std::vector<CHangingProtocol>& protocols, const std::vector<int>& candidates,
                         bool cardiologyReview) {
  if (candidates.empty()) return -1;
  auto valid = [&](int i) { return i >= 0 && i < static_cast<int>(protocols.size()); };
  if (!cardiologyReview) {
    if (candidates.size() == 1) {
      if (valid(candidates[0]) && !protocols[candidates[0]].m_tomtec.empty())
        protocols[candidates[0]].m_preferred = false;
      return 0;
    }
    for (int c : candidates)
      if (valid(c) && !protocols[c].m_tomtec.empty()) protocols[c].m_preferred = false;
    for (std::size_t pos = 0; pos < candidates.size(); ++pos)
      if (valid(candidates[pos]) && protocols[candidates[pos]].m_preferred) return static_cast<int>(pos);
    return 0;
  }
  for (std::size_t pos = 1; pos < candidates.size(); ++pos)
    if (valid(candidates[pos])) protocols[candidates[pos]].m_preferred = false;
  return 0;
}

void KeepPreferredProtocols(const std::vector<CHangingProtocol>& protocols, std::vector<int>& indices) {
  std::erase_if(indices, [&](int i) {
    return i < 0 || i >= static_cast<int>(protocols.size()) || !protocols[i].m_preferred;
  });
}

// Splits at backslash, slash, space and comma, so the text PT\CT gives PT and CT.
std::vector<std::wstring> ModalityCodes(const std::wstring& modalityText) {
  return SplitString(modalityText.c_str(), L"\\/ ,");
}
