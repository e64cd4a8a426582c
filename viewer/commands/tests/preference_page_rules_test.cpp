/*
 * Feeds plain values to the rule functions of prefs_rules and compares what they return, without
 * opening a window. The rules fall into groups: scroll mode and memory limit, spin limits, width
 * and style choices, overlay list buttons, proportional window text, SUV radios and monitor
 * exclusion. Mostly a small table or a handful of calls covers the ordinary case and the values at
 * its limits. Only the mouse page test carries state forward: it applies one page object twice to
 * the same options, so its steps depend on their order.
 */
#include "viewer/commands/preference_page_rules.h"

#include <gtest/gtest.h>

#include "viewer/settings/scroll_options.h"

namespace {

using namespace prefs_rules;

// Covers both directions for the mouse page: stored options to what the page shows, then an edited
// page back to the options.
TEST(PreferencePageRules, ScrollModesAndTheMemoryLimit) {
  struct Mode {
    int type;
    bool ultrafast, maintain;
    EScrollMode shown;
    bool maintainShown;
  };
  // The ultrafast flag wins over the type: type 1 with the flag set shows SCROLL_DYNAMIC, not
  // SCROLL_ANATOMIC. Maintain speed shows as on for type 1 or when its own flag is stored, so type
  // 1 shows it even with the flag false.
  for (const Mode& m : {Mode{0, false, false, SCROLL_MANUAL, false},
                        Mode{0, true, false, SCROLL_DYNAMIC, false},
                        Mode{1, false, false, SCROLL_ANATOMIC, true},
                        Mode{1, true, false, SCROLL_DYNAMIC, true},
                        Mode{0, false, true, SCROLL_MANUAL, true}}) {
    CScrollOptions o;
    o.sensitivityType = m.type;
    o.ultrafast = m.ultrafast;
    o.maintainSpeed = m.maintain;
    EXPECT_EQ(ScrollModeOf(o), m.shown) << m.type << m.ultrafast;
    EXPECT_EQ(MaintainSpeedShown(o), m.maintainShown);
  }
  struct Limit {
    const wchar_t* text;
    bool percent;
    int stored;
  };
  // A percentage stops at 100, so 250 becomes 100, while the same text as a plain amount stays
  // 250. Empty text counts as 0, and a number too long for an int ends at 1000000000 instead of
  // wrapping round.
  for (const Limit& l : {Limit{L"250", true, 100}, Limit{L"", true, 0}, Limit{L"", false, 0},
                         Limit{L"0", false, 0}, Limit{L"250", false, 250},
                         Limit{L"100", true, 100}, Limit{L"99999999999999", false, 1000000000}})
    EXPECT_EQ(MemoryLimitFromText(l.text, l.percent), l.stored) << l.text;

  // Apply: anatomic is type 1, dynamic the ultrafast flag; no limit keeps the stored value.
  CScrollOptions o;
  // 77 matches no other number in this test, so finding it again after the first apply proves that
  // the stored limit was left alone.
  o.maxMemory = 77;
  SMousePage page = MousePageOf(o);
  page.mode = SCROLL_DYNAMIC;
  page.limitMemory = false;
  // This text must have no effect while limitMemory is off; if it were read, maxMemory would
  // become 5.
  page.memoryText = L"5";
  ApplyMousePage(page, o);
  EXPECT_TRUE(o.ultrafast);
  EXPECT_EQ(o.sensitivityType, 0);
  EXPECT_EQ(o.maxMemory, 77);
  // The options still hold ultrafast from the first apply, so the check below also proves that
  // choosing anatomic clears the flag.
  page.mode = SCROLL_ANATOMIC;
  page.limitMemory = true;
  page.percent = true;
  page.memoryText = L"250";
  ApplyMousePage(page, o);
  EXPECT_FALSE(o.ultrafast);
  EXPECT_EQ(o.sensitivityType, 1);
  EXPECT_EQ(o.maxMemory, 100);
  const SMouseStates dynamic = MouseStates({SCROLL_DYNAMIC});
  EXPECT_FALSE(dynamic.maintainEnabled);
  EXPECT_FALSE(dynamic.sliderShown);
  EXPECT_FALSE(dynamic.memoryEnabled);
}

TEST(PreferencePageRules, SpinBoundsOfTheNavigatorPage) {
  // One row serves both step functions: bound is the fixed end of the range, other the current
  // value of the opposite spin.
  struct Step {
    int value, step, bound, other, result;
  };
  // The maximum stays between the minimum in other and the bound: 15 + 1 gives 16, 20 + 1 stays at
  // 20, and 6 - 3 would be 3 but stops at the minimum 5.
  for (const Step& s : {Step{15, 1, 20, 4, 16}, Step{20, 1, 20, 4, 20}, Step{6, -1, 20, 6, 6},
                        Step{6, -3, 20, 5, 5}})
    EXPECT_EQ(StepMaximum(s.value, s.step, s.bound, s.other), s.result) << s.value << s.step;
  // Here bound is the floor and other the current maximum: 8 + 5 would be 13 but stops at 10, and
  // 4 - 1 stays at 4.
  for (const Step& s : {Step{4, -1, 4, 15, 4}, Step{10, 1, 4, 10, 10}, Step{8, 5, 4, 10, 10},
                        Step{5, 1, 4, 15, 6}})
    EXPECT_EQ(StepMinimum(s.value, s.step, s.bound, s.other), s.result) << s.value << s.step;
  // Line widths stay within 1 to 20, so a step past either end returns the end itself.
  EXPECT_EQ(StepLineWidth(20, 1), 20);
  EXPECT_EQ(StepLineWidth(1, -1), 1);
  EXPECT_EQ(StepLineWidth(5, 1), 6);
}

TEST(PreferencePageRules, WidthAndStyleCombos) {
  EXPECT_EQ(WidthIndexOf(2), 1);
  EXPECT_EQ(WidthIndexOf(3), 2);
  // A width without an entry of its own falls back to index 0, as does the style -1 below.
  EXPECT_EQ(WidthIndexOf(7), 0);
  EXPECT_EQ(StyleIndexOf(2), 2);
  EXPECT_EQ(StyleIndexOf(-1), 0);
  const SCategoryStates two = CategoryStates(2, 1);  // "2 pt": solid, style disabled
  EXPECT_EQ(two.style, 0);
  EXPECT_FALSE(two.styleEnabled);
  // At width 1 the stored style survives and can be changed; at width 2 above the same call forces
  // style 0.
  const SCategoryStates one = CategoryStates(1, 2);
  EXPECT_EQ(one.style, 2);
  EXPECT_TRUE(one.styleEnabled);
  EXPECT_EQ(WidthFromText(L"3 pt"), 3);
  // Text that matches no choice gives 0, which for a width is not a usable value but for a style
  // is the first entry.
  EXPECT_EQ(WidthFromText(L"4 pt"), 0);
  EXPECT_EQ(StyleFromText(L"Dot"), 2);
  EXPECT_EQ(StyleFromText(L"x"), 0);
}

TEST(PreferencePageRules, OverlayListButtons) {
  struct Case {
    bool on;
    int selection, count;
    SOverlayStates states;
  };
  // Up needs a colour above the selection and Down one below it: index 0 of 3 has only Down, index
  // 2 only Up. With no selection, -1, just the list and Add stay on, and with overlays off nothing
  // does.
  const Case cases[] = {
      {true, 0, 1, {true, true, false, true, false, false}},  // one colour: no Delete
      {true, 0, 3, {true, true, true, true, false, true}},
      {true, 2, 3, {true, true, true, true, true, false}},
      {true, -1, 3, {true, true, false, false, false, false}},
      {false, 1, 3, {false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    const SOverlayStates s = OverlayStates(c.on, c.selection, c.count);
    // The checks run once per row from the same lines, so a failure needs these values to show
    // which row it came from.
    SCOPED_TRACE(testing::Message() << c.on << " " << c.selection << " " << c.count);
    EXPECT_EQ(s.listEnabled, c.states.listEnabled);
    EXPECT_EQ(s.addEnabled, c.states.addEnabled);
    EXPECT_EQ(s.deleteEnabled, c.states.deleteEnabled);
    EXPECT_EQ(s.changeEnabled, c.states.changeEnabled);
    EXPECT_EQ(s.upEnabled, c.states.upEnabled);
    EXPECT_EQ(s.downEnabled, c.states.downEnabled);
  }
}

TEST(PreferencePageRules, ProportionalWindowText) {
  EXPECT_TRUE(ProportionalTable(L"").empty());
  // XX is not a known modality and is dropped, which leaves two entries.
  std::map<int, int> table = ProportionalTable(L"MR:3;CT:8;XX:4;");
  EXPECT_EQ(table.size(), 2u);
  // The text follows the key order of the map, not the order of the input, so CT comes before MR.
  EXPECT_EQ(ProportionalText(table), L"CT:8;MR:3;");
  table.erase(table.begin());
  EXPECT_EQ(ProportionalText(table), L"MR:3;");
  EXPECT_EQ(ShownModalityNames().size(), 38u);
}

TEST(PreferencePageRules, SuvRadioAvailability) {
  using A = std::array<bool, 4>;
  // Only Kbq/ml: the check box and group disabled, "Kbq/ml" selected.
  SSuvControls only = SuvControlsAtInit(A{true, false, false, false}, true, 1);
  // The flag is passed as true here, yet with a single unit there is nothing to choose, so the box
  // comes back unticked and disabled.
  EXPECT_FALSE(only.checkEnabled);
  EXPECT_FALSE(only.checked);
  EXPECT_EQ(only.selected, 1);
  EXPECT_TRUE(only.radioEnabled[0]);
  // Units 1 and 2 with the flag and unit 2 stored.
  SSuvControls two = SuvControlsAtInit(A{true, true, false, false}, true, 2);
  EXPECT_TRUE(two.checkEnabled);
  EXPECT_TRUE(two.checked);
  EXPECT_EQ(two.selected, 2);
  // The parentheses keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(two.radioEnabled, (A{true, true, false, false}));
  // A stored unit that is not available selects "Kbq/ml"; unticked selects nothing.
  EXPECT_EQ(SuvControlsFor(A{true, true, false, false}, true, 3).selected, 1);
  SSuvControls off = SuvControlsFor(A{true, true, true, true}, false, 2);
  EXPECT_EQ(off.selected, 0);
  EXPECT_EQ(off.radioEnabled, (A{false, false, false, false}));
  // Nothing available: nothing selectable.
  SSuvControls none = SuvControlsAtInit(A{false, false, false, false}, true, 1);
  EXPECT_FALSE(none.checkEnabled);
  EXPECT_EQ(none.selected, 0);

  // Apply.
  SSuvApply a = SuvApply(A{true, true, false, false}, true, 2, 1);
  EXPECT_TRUE(a.storeFlag && a.flag && a.storeUnit);
  EXPECT_EQ(a.unit, 2);
  EXPECT_EQ(a.applyUnit, 2);
  // The 1 still comes back as the unit to apply although nothing is to be stored, so storing and
  // applying are separate results.
  SSuvApply notStored = SuvApply(A{true, true, false, false}, true, 1, 3);
  EXPECT_FALSE(notStored.storeFlag);
  EXPECT_EQ(notStored.applyUnit, 1);
  EXPECT_FALSE(SuvApply(A{false, true, false, false}, true, 2, 2).storeFlag);
}

TEST(PreferencePageRules, MonitorTextsClassesAndRefusals) {
  SMonitor wide{L"DP-1", L"Dell", 1920, 1080, 32, 0};
  SMonitor mammo{L"DP-2", L"Barco", 2048, 2560, 8, 2};
  // The arrangement starts each part with the position of the monitor in the list, where an entry
  // name uses the device; the description, Dell or Barco, appears in neither.
  EXPECT_EQ(ArrangementText({wide, mammo}), L"0:1920:1080:32:0;1:2048:2560:8:2;");
  EXPECT_EQ(MonitorEntryName(wide), L"DP-1:1920:1080:32:0;");
  EXPECT_EQ(MonitorEntryText(L"DP-1:1920:1080:32:0;", true, 1, 2),
            L"DP-1:1920:1080:32:0;EXCLUDED=1;GRAYSCALE=1;RESOLUTION=2;");
  // 2,073,600 pixels lie in the "Medical" band of the pixel-count rule.
  EXPECT_EQ(DisplayClassByPixels(wide), 1);
  EXPECT_FALSE(OffersMammo(wide));
  // 1280 x 1024 is 1,310,720 pixels, class 0. 2048 x 2560 is 5,242,880, class 2, and the 1600 x
  // 1250 case checks that exactly 2,000,000 already counts as class 1.
  EXPECT_EQ(DisplayClassByPixels(SMonitor{L"x", L"", 1280, 1024}), 0);
  EXPECT_EQ(DisplayClassByPixels(mammo), 2);
  EXPECT_TRUE(OffersMammo(mammo));
  EXPECT_EQ(DisplayClassByPixels(SMonitor{L"x", L"", 1600, 1250}), 1);
  // Reads back the format that MonitorEntryText writes: the name keeps its closing semicolon and
  // the three keyed values follow.
  const SStoredEntry e = ParseMonitorEntry(L"DP-2:2048:2560:8:2;EXCLUDED=0;GRAYSCALE=1;RESOLUTION=2;");
  EXPECT_EQ(e.name, L"DP-2:2048:2560:8:2;");
  EXPECT_EQ(e.excluded, 0);
  EXPECT_EQ(e.grayscale, 1);
  EXPECT_EQ(e.displayClass, 2);
  // -1 marks text that holds no entry, which keeps it apart from a stored 0, meaning not excluded.
  EXPECT_EQ(ParseMonitorEntry(L"junk").excluded, -1);

  struct Rule {
    std::vector<bool> excluded;
    bool uninterrupted;
  };
  // The monitors left in use must form one unbroken run: excluding both ends of four is fine,
  // excluding the first and third is not. Excluding all of them passes as well.
  for (const Rule& r : {Rule{{false, true, false}, false}, Rule{{true, true, false, false}, true},
                        Rule{{true, false, true, false}, false},
                        Rule{{true, false, false, true}, true}, Rule{{true, true, true}, true}})
    EXPECT_EQ(ExclusionIsUninterrupted(r.excluded), r.uninterrupted);

  // Three identical monitors, the middle one excluded: inside a workspace, refused.
  std::vector<SMonitor> three = {SMonitor{L"A", L"", 1920, 1080}, SMonitor{L"B", L"", 1920, 1080},
                                 SMonitor{L"C", L"", 1920, 1080}};
  // The result lists the indexes of the refused monitors; the braces build a list holding the
  // index 1, not a list of size 1.
  EXPECT_EQ(WorkspaceRefusals(three, {false, true, false}, {0, 0, 0}), std::vector<int>{1});
  // A different middle monitor is no workspace.
  three[1].width = 1280;
  EXPECT_TRUE(WorkspaceRefusals(three, {false, true, false}, {0, 0, 0}).empty());
  // Four identical: the middle two excluded are both included again.
  std::vector<SMonitor> four(4, SMonitor{L"", L"", 1920, 1200});
  // The four copies start with the same empty device name; this names them A to D.
  for (int i = 0; i < 4; ++i) four[i].device = std::wstring(1, wchar_t(L'A' + i));
  EXPECT_EQ(WorkspaceRefusals(four, {false, true, true, false}, {0, 0, 0, 0}),
            (std::vector<int>{1, 2}));
  // The excluded pair lies at the edge of the row, so the two monitors in use still touch and
  // nothing is refused.
  EXPECT_TRUE(WorkspaceRefusals(four, {true, true, false, false}, {0, 0, 0, 0}).empty());
}

}  // namespace
