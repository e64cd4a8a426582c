// Binding protocols to display configurations, resolving their placements, the window-to-
// monitor map, and the ranking of candidate protocols.
#include <gtest/gtest.h>

#include "viewer/layouts/monitor_assignment.h"
#include "viewer/layouts/protocol_choice.h"
#include "viewer/model/hanging_protocol.h"

using plat::ui::Rect;

namespace {

// The parameters follow the order of the fields set below: four descriptor numbers, the count of
// monitors, then the absolute index of the group's first monitor. Group(1, 1, 0, 1, 2, 1)
// therefore covers monitors 1 and 2.
SMonitorGroup Group(int d1, int d2, int d3, int d4, int count, int first, bool flag = false) {
  SMonitorGroup g;
  g.d1 = d1;
  g.d2 = d2;
  g.d3 = d3;
  g.d4 = d4;
  g.count = count;
  g.firstMonitor = first;
  g.flag = flag;
  return g;
}

// Takes the same four descriptor numbers as Group, so a test can match an area to a group by
// repeating them. An area has a monitor count but no first monitor; that comes from the group it
// is bound to.
SLogicArea Area(int d1, int d2, int d3, int d4, int count) {
  SLogicArea a;
  a.d1 = d1;
  a.d2 = d2;
  a.d3 = d3;
  a.d4 = d4;
  a.count = count;
  return a;
}

// Monitors side by side, 1000 x 800 each.
SMonitorSetup Displays(int monitors, std::vector<SMonitorGroup> groups) {
  SMonitorSetup s;
  // Monitor 2, for example, spans 2000..3000 across and 0..800 down, so the left edge of an
  // expected rectangle tells which monitor it lies on.
  for (int i = 0; i < monitors; ++i) s.monitors.push_back({i * 1000, 0, i * 1000 + 1000, 800});
  s.groups = std::move(groups);
  // Called last, when both the monitors and the groups are in place.
  s.ComputeGroupBounds();
  return s;
}

// The monitor counts from the start of the group that the area is bound to, not across the
// desktop. The relative values are left, top, right and bottom as fractions of that monitor, and
// they need m_hasRelative set to be marked as present.
CSeriesPlaceholder Placeholder(int area, int monitor, std::array<double, 4> relative) {
  CSeriesPlaceholder p;
  p.m_layoutData.m_placement.m_logicAreaIndex = area;
  p.m_layoutData.m_placement.m_windowMonitor = monitor;
  p.m_layoutData.m_placement.m_hasRelative = true;
  p.m_layoutData.m_placement.m_relative = relative;
  return p;
}

// As with Placeholder, the monitor is relative to the group bound to the area.
SProtocolWindow Named(const std::wstring& name, int area, int monitor) {
  SProtocolWindow w;
  w.name = name;
  w.placement.m_logicAreaIndex = area;
  w.placement.m_windowMonitor = monitor;
  return w;
}

}  // namespace

TEST(MonitorBinding, ProtocolsAgainstDisplayConfigurations) {
  struct Case {
    const char* what;
    SMonitorSetup setup;
    std::vector<SLogicArea> areas;
    int monitorCount;
    std::vector<CSeriesPlaceholder> placeholders;
    std::map<int, int> areaToGroup;
    std::vector<int> monitors;  // absolute monitor of each placeholder kept
    std::vector<Rect> rects;
  } cases[] = {
      {"no logic area: the default takes the largest group",
       Displays(3, {Group(1, 1, 1, 0, 1, 0), Group(2, 5, 0, 1, 2, 1)}),
       {},
       2,
       {Placeholder(0, 1, {0, 0, 0.5, 1}), Placeholder(0, 0, {0.5, 0.5, 1, 1})},
       {{0, 1}},
       {2, 1},
       {{2000, 0, 2500, 800}, {1500, 400, 2000, 800}}},
      {"exact descriptors in the other order",
       Displays(2, {Group(1, 1, 1, 0, 1, 0), Group(1, 1, 0, 1, 1, 1)}),
       {Area(1, 1, 0, 1, 1), Area(1, 1, 1, 0, 1)},
       2,
       {Placeholder(0, 0, {0, 0, 1, 1}), Placeholder(1, 0, {0.25, 0.25, 0.75, 0.75})},
       {{0, 1}, {1, 0}},
       {1, 0},
       {{1000, 0, 2000, 800}, {250, 200, 750, 600}}},
      {"wildcards bind what exact descriptors do not",
       Displays(2, {Group(1, 1, 1, 0, 1, 0), Group(2, 2, 0, 1, 1, 1)}),
       {Area(1, 1, 1, 0, 1), Area(3, 4, 2, 1, 1)},
       2,
       {Placeholder(1, 0, {0, 0, 0.5, 0.5})},
       {{0, 0}, {1, 1}},
       {1},
       {{1000, 0, 1500, 400}}},
      {"an unbound area and a monitor beyond the group drop their placeholders",
       Displays(2, {Group(1, 1, 1, 0, 1, 0), Group(1, 1, 0, 1, 1, 1)}),
       {Area(1, 1, 1, 0, 1), Area(7, 7, 7, 0, 1)},
       2,
       {Placeholder(1, 0, {0, 0, 1, 1}), Placeholder(0, 1, {0, 0, 1, 1}), Placeholder(0, 0, {0, 0, 1, 1})},
       {{0, 0}},
       {0},
       {{0, 0, 1000, 800}}},
      {"a group wider than its area shifts the placements when several groups are bound",
       Displays(3, {Group(1, 1, 1, 0, 1, 0), Group(1, 1, 0, 1, 2, 1)}),
       {Area(1, 1, 1, 0, 1), Area(1, 1, 0, 1, 1)},
       2,
       {Placeholder(1, 0, {0, 0, 1, 1})},
       {{0, 0}, {1, 1}},
       {2},
       {{2000, 0, 3000, 800}}},
  };
  // In the last case area 1 wants one monitor but its group has two. The one spare monitor shifts
  // the placement, so first monitor 1 plus window monitor 0 plus 1 gives monitor 2. In the
  // wildcard case area 1 equals no group in all four numbers, yet it binds to group 1, because
  // area 0 has already taken group 0 exactly.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    CHangingProtocol protocol;
    protocol.m_logicAreas = c.areas;
    protocol.m_monitorCount = c.monitorCount;
    protocol.m_placeholders = c.placeholders;
    SMonitorBinding binding;
    // Works in place: it fills the binding, writes the monitor and rectangle into each placeholder
    // it keeps, and removes those it cannot place.
    ResolvePlacements(protocol, c.setup, binding, Rect{0, 0, 3000, 800}, 1);
    EXPECT_EQ(binding.areaToGroup, c.areaToGroup);
    // Must be an ASSERT, because the loop indexes both lists and dropped placeholders make the
    // protocol's list shorter. In the fourth case only the last of three survives, so index 0 then
    // refers to it.
    ASSERT_EQ(protocol.m_placeholders.size(), c.monitors.size());
    for (std::size_t i = 0; i < c.monitors.size(); ++i) {
      EXPECT_EQ(protocol.m_placeholders[i].m_layoutData.m_placement.m_absoluteMonitorIndex, c.monitors[i]) << i;
      EXPECT_EQ(protocol.m_placeholders[i].m_layoutData.m_rect, c.rects[i]) << i;
    }
  }
}

// With one area and one group the descriptors need not agree. The area takes over the group's
// first three numbers, which shows that ResolvePlacements also changes m_logicAreas.
TEST(MonitorBinding, SingleWildcardAreaTakesTheOnlyGroup) {
  const SMonitorSetup setup = Displays(2, {Group(5, 6, 7, 0, 2, 0)});
  CHangingProtocol protocol;
  protocol.m_logicAreas = {Area(3, 3, 2, 2, 2)};
  protocol.m_monitorCount = 2;
  protocol.m_placeholders = {Placeholder(0, 0, {0, 0, 1, 1}), Placeholder(0, 1, {0, 0, 1, 1})};
  SMonitorBinding binding;
  ResolvePlacements(protocol, setup, binding, {}, 1);
  EXPECT_EQ(protocol.m_logicAreas[0].d1, 5);
  EXPECT_EQ(protocol.m_logicAreas[0].d2, 6);
  EXPECT_EQ(protocol.m_logicAreas[0].d3, 7);
  EXPECT_EQ(binding.areaToGroup, (std::map<int, int>{{0, 0}}));
  ASSERT_EQ(protocol.m_placeholders.size(), 2u);
  // The group starts at monitor 0, so window monitor 1 is absolute monitor 1, and the full
  // fractions cover all of 1000..2000.
  EXPECT_EQ(protocol.m_placeholders[1].m_layoutData.m_rect, (Rect{1000, 0, 2000, 800}));
}

// Named windows claim monitors through their area's group, and the monitors nobody claims go to
// the main-frame entry. Group 1 starts at monitor 1, so Notes on window monitor 0 gets 1 and
// Report on 1 gets 2, which leaves 0. A name listed twice collects its monitors in one set, as B
// does with 1 and 2.
TEST(MonitorBinding, WindowToMonitorMap) {
  const SMonitorSetup setup = Displays(3, {Group(1, 1, 1, 0, 1, 0), Group(1, 1, 0, 1, 2, 1)});
  struct Case {
    const char* what;
    std::vector<SProtocolWindow> named;
    std::map<std::wstring, std::set<int>> expected;
  } cases[] = {
      {"a named window on each monitor of the second group", {Named(L"Notes", 1, 0), Named(L"Report", 1, 1)},
       {{L"Notes", {1}}, {L"Report", {2}}, {kMainFrameWindowName, {0}}}},
      {"a monitor beyond the group covers nothing", {Named(L"Notes", 1, 5)},
       {{kMainFrameWindowName, {0, 1, 2}}}},
      {"every monitor used: no main-frame entry",
       {Named(L"A", 0, 0), Named(L"B", 1, 0), Named(L"B", 1, 1)},
       {{L"A", {0}}, {L"B", {1, 2}}}},
      {"an area index out of range stops the walk", {Named(L"A", 0, 0), Named(L"X", 9, 0), Named(L"B", 1, 0)},
       {{L"A", {0}}, {kMainFrameWindowName, {1, 2}}}},
  };
  // The last case shows that order matters: X has area index 9, which ends the walk, so B after it
  // is never mapped and monitors 1 and 2 fall to the main frame. A monitor beyond the group, as in
  // the second case, only loses its own window.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    CHangingProtocol protocol;
    protocol.m_logicAreas = {Area(1, 1, 1, 0, 1), Area(1, 1, 0, 1, 2)};
    protocol.m_namedWindows = c.named;
    // The binding starts empty, with no ResolvePlacements call before it.
    SMonitorBinding binding;
    BuildWindowMonitorMap(protocol, setup, binding);
    EXPECT_EQ(binding.windowMonitors, c.expected);
  }
}

namespace {

// The modalities belong to the first study slot. Left empty they set no restriction, which is why
// the protocols without any still match the CT study below.
CHangingProtocol Protocol(const std::wstring& name, std::vector<SLogicArea> areas, int monitors,
                          std::vector<std::wstring> modalities = {}) {
  CHangingProtocol p;
  p.m_name = name;
  p.m_logicAreas = std::move(areas);
  p.m_monitorCount = monitors;
  p.m_modalities[0] = std::move(modalities);
  // One default placeholder is added so that a test can change its display kind afterwards.
  CSeriesPlaceholder image;
  p.m_placeholders.push_back(image);
  return p;
}

// Turns the ranked indices into names, so that the expected order does not depend on positions in
// the list and a failure can be read directly.
std::vector<std::wstring> Names(const std::vector<CHangingProtocol>& list, const std::vector<int>& indices) {
  std::vector<std::wstring> names;
  for (int i : indices) names.push_back(list[i].m_name);
  return names;
}

}  // namespace

// MonitorFitGroup gives 0 for the best fit and 3 for a protocol that does not fit; the ranking
// goes up through 0, 1 and 2 and leaves 3 out. On two monitors that puts exact (0) before swapped
// (1) and wildcards (2), whatever their order in the list.
TEST(ProtocolRanking, CandidatesAgainstDisplayConfigurations) {
  const SMonitorSetup two = Displays(2, {Group(1, 1, 1, 0, 1, 0), Group(1, 1, 0, 1, 1, 1)});
  const SMonitorSetup one = Displays(1, {Group(1, 1, 1, 0, 1, 0)});
  std::vector<CHangingProtocol> list = {
      Protocol(L"swapped", {Area(1, 1, 0, 1, 1), Area(1, 1, 1, 0, 1)}, 2),
      Protocol(L"exact", {Area(1, 1, 1, 0, 1), Area(1, 1, 0, 1, 1)}, 2),
      Protocol(L"wildcards", {Area(3, 4, 2, 5, 1), Area(3, 4, 2, 6, 1)}, 3),
      Protocol(L"single", {Area(3, 3, 2, 0, 1)}, 1),
      Protocol(L"mr", {Area(1, 1, 1, 0, 1), Area(1, 1, 0, 1, 1)}, 2, {L"MR"}),
      Protocol(L"three", {Area(1, 1, 1, 0, 1), Area(1, 1, 0, 1, 1), Area(1, 1, 0, 2, 1)}, 3),
  };
  SStudyDescriptor ct[3];
  // Only the first of the three study slots is filled. The mr protocol fits the monitors with 0
  // but asks for MR, so it is left out of the ranking unless it is the current protocol, and then
  // it comes last.
  ct[0] = {true, {L"CT"}};
  struct Case {
    const char* what;
    const SMonitorSetup* setup;
    std::wstring current;
    std::vector<int> fit;  // monitor-fit group per protocol
    std::vector<std::wstring> ranking;
  } cases[] = {
      {"two monitors: exact first, then the swapped order, then wildcards", &two, L"", {1, 0, 2, 3, 0, 3},
       {L"exact", L"swapped", L"wildcards"}},
      {"one monitor: only the single wildcard area fits", &one, L"", {3, 3, 3, 0, 3, 3}, {L"single"}},
      {"the current protocol not matching the study still comes last", &two, L"mr", {1, 0, 2, 3, 0, 3},
       {L"exact", L"swapped", L"wildcards", L"mr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t i = 0; i < list.size(); ++i)
      EXPECT_EQ(MonitorFitGroup(list[i], *c.setup), c.fit[i]) << i;
    SOwnerRights rights{true, true, false, false};
    EXPECT_EQ(Names(list, ChooseProtocols(list, c.current, ct, *c.setup, rights)), c.ranking);
  }
}

// All five protocols fit the single monitor and accept CT, so the differences in ranking come from
// the changes made to each one below.
TEST(ProtocolRanking, StudiesRightsAndPlaceholderKinds) {
  const SMonitorSetup one = Displays(1, {Group(1, 1, 1, 0, 1, 0)});
  auto make = [](const std::wstring& name) { return Protocol(name, {Area(1, 1, 1, 0, 1)}, 1, {L"CT"}); };
  std::vector<CHangingProtocol> list = {make(L"plain"), make(L"comparison"), make(L"tomtec"), make(L"sonavek"),
                                        make(L"report")};
  // Requiring the second slot keeps this protocol out of the single-study cases, and it is the
  // only one left once that slot holds a study.
  list[1].m_required[1] = true;
  list[1].m_modalities[1] = {L"CT", L"MR"};
  list[2].m_tomtec.resize(1);
  list[3].m_namedWindows = {Named(L"SONAVEK", 0, 0)};
  list[4].m_placeholders[0].m_displayKind = 11;
  // Puts the two at odds with the expected result: if list order alone decided, report would come
  // before plain. TomTec at index 2 and plain at index 4 do keep their list order.
  std::swap(list[0], list[4]);  // "report" first in the list, "plain" last: report ranks last

  SStudyDescriptor single[3];
  single[0] = {true, {L"CT"}};
  SStudyDescriptor pair[3];
  pair[0] = {true, {L"CT"}};
  pair[1] = {true, {L"MR"}};
  struct Case {
    const char* what;
    const SStudyDescriptor* studies;
    // Going by the case labels, the four flags are owner study, cardiology right, Sonavek right
    // and echo, in that order.
    SOwnerRights rights;
    std::vector<std::wstring> ranking;
  } cases[] = {
      {"one study, all rights, no echo: Sonavek protocols are kept out", single, {true, true, true, false},
       {L"tomtec", L"plain", L"report"}},
      {"no cardiology right: TomTec and (with Sonavek and echo) Sonavek dropped", single,
       {true, false, true, true}, {L"plain", L"report"}},
      {"no owner study", single, {false, false, false, false}, {L"plain", L"report"}},
      {"no cardiology right, no echo: Sonavek stays", single, {true, false, false, false},
       {L"sonavek", L"plain", L"report"}},
      {"a comparison study needs a protocol that requires it", pair, {true, true, false, false}, {L"comparison"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Case keeps a plain pointer, while ChooseProtocols needs a reference to an array of three.
    // The cast restores the array type and holds only while each studies pointer refers to an
    // array of exactly three, as single and pair are.
    const SStudyDescriptor(&studies)[3] = *reinterpret_cast<const SStudyDescriptor(*)[3]>(c.studies);
    EXPECT_EQ(Names(list, ChooseProtocols(list, L"", studies, one, c.rights)), c.ranking);
  }
}

// The result is a position in the index list, not in the protocol list, and the call clears
// preferred marks as a side effect. In the first call protocols 0 and 2 are both preferred, but 0
// has TomTec data; position 2 is picked and 0 loses its mark.
TEST(ProtocolRanking, PickPositionAndPreferred) {
  std::vector<CHangingProtocol> list(3);
  list[0].m_tomtec.resize(1);
  list[0].m_preferred = true;
  list[1].m_preferred = false;
  list[2].m_preferred = true;
  EXPECT_EQ(PickProtocolPosition(list, {0, 1, 2}, false), 2);
  EXPECT_FALSE(list[0].m_preferred);
  std::vector<int> indices{0, 1, 2};
  // Only protocol 2 is still marked after the pick above, so it alone remains.
  KeepPreferredProtocols(list, indices);
  EXPECT_EQ(indices, (std::vector<int>{2}));
  list[1].m_preferred = true;
  // Both candidates are preferred here, so the first in the index list wins: position 0, which is
  // protocol 2. Protocol 1 loses its mark, and an empty index list gives -1.
  EXPECT_EQ(PickProtocolPosition(list, {2, 1}, true), 0);
  EXPECT_FALSE(list[1].m_preferred);
  EXPECT_TRUE(list[2].m_preferred);
  EXPECT_EQ(PickProtocolPosition(list, {}, true), -1);
  EXPECT_EQ(ModalityCodes(L"CT\\PT"), (std::vector<std::wstring>{L"CT", L"PT"}));
}

#include "viewer/foundation/control_file.h"
#include "viewer/layouts/placement_reader.h"

// Each case is the body of one section and lists every value the reader should leave. In the
// second, the position moves by 50 across and 10 down, so -50,-10,50,90 becomes 0,0,100,100 with
// its size kept. A layout type of 7 reads as 0, and a missing absolute monitor as -1.
TEST(PlacementReader, KeysOfAPlaceholderSection) {
  struct Case {
    const wchar_t* text;
    Rect position;
    bool relative;
    std::array<double, 4> rel;
    bool monitorRelative;
    int area, monitor, type, absolute;
  } cases[] = {
      {L"Window Position=10,20,110,220\nLogic Area Index=1\nWindow Monitor=2\nRect Layout Type=1\n"
       L"Absolute Monitor Index=3",
       {10, 20, 110, 220}, false, {}, false, 1, 2, 1, 3},
      // Moved so that it is not left of or above 0.
      {L"Window Position=-50,-10,50,90", {0, 0, 100, 100}, false, {}, false, 0, 0, 0, -1},
      {L"Window Position Relative=0.1, 0.2, 0.3, 0.4\nRect Layout Type=7", {}, true, {0.1, 0.2, 0.3, 0.4}, false,
       0, 0, 0, -1},
      // Monitor-relative values count only when marked available; short or bad lists are absent.
      {L"Window Position Monitor Relative=0,0,1,1", {}, false, {}, false, 0, 0, 0, -1},
      {L"Window Position Monitor Relative Available=1\nWindow Position Monitor Relative=0,0,1,1", {}, false, {},
       true, 0, 0, 0, -1},
      {L"Window Position Relative=0.1,0.2,0.3\nWindow Position=1,2,x,4", {}, false, {}, false, 0, 0, 0, -1},
      {L"Window Position Relative=nan,0,1,1", {}, false, {}, false, 0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::wcslen(c.text)));
    CBasicConfigFileLoader file;
    ASSERT_TRUE(file.LoadControlStream(std::wstring(L"[Placeholder 0]\n") + c.text, false));
    CSequencePlaceholderRect placement;
    // A value no case expects: where the key is missing, the expected 0 shows that the reader
    // writes its default instead of leaving the field alone.
    placement.m_windowMonitor = 9;
    ReadPlacement(*file.FindSection(L"Placeholder 0"), &placement);
    EXPECT_EQ(placement.m_windowPosition, c.position);
    EXPECT_EQ(placement.m_hasRelative, c.relative);
    // The four fractions are compared only when they are marked present; otherwise their content
    // is left open.
    if (c.relative) {
      EXPECT_EQ(placement.m_relative, c.rel);
    }
    EXPECT_EQ(placement.m_monitorRelativeAvailable, c.monitorRelative);
    EXPECT_EQ(placement.m_logicAreaIndex, c.area);
    EXPECT_EQ(placement.m_windowMonitor, c.monitor);
    EXPECT_EQ(placement.m_rectLayoutType, c.type);
    EXPECT_EQ(placement.m_absoluteMonitorIndex, c.absolute);
  }
}
