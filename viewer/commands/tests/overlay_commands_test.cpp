/*
 * Tests the overlay commands of a series: cycling, direct selection, menu items and their states,
 * plane colours and the toolbar button. Planes registers overlay sections under a series key, the
 * test puts OverlayRegistry into a starting mode and index, and the commands then read and change
 * that entry. The registry is reached through static calls and so is shared by all tests, which is
 * why the mode is set explicitly before a result depends on it. State turns the registry entry
 * into a short string for comparison.
 */
#include "viewer/commands/overlay_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "viewer/model/overlay_settings.h"

namespace {

// Overlay planes of one series registered while the fixture lives; keys unique per test.
class Planes {
 public:
  Planes(const std::wstring& key, const std::vector<std::wstring>& labels,
         const std::vector<int>& groups = {})
      : m_key(key) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
      // Planes without a given group get even numbers from 0x6000 up, so index 2 becomes 0x6004.
      const int group = i < groups.size() ? groups[i] : 0x6000 + 2 * static_cast<int>(i);
      m_sections.push_back(new SImageOverlaySection(key, 1, 0, static_cast<int>(i),
                                                    static_cast<int>(i), false, group, labels[i]));
    }
  }
  ~Planes() {
    // Gives back the reference held since construction; the toolbar test relies on this to make
    // its series lose its overlay.
    for (SImageOverlaySection* section : m_sections) section->Release();
  }
  const std::wstring& Key() const { return m_key; }

 private:
  std::wstring m_key;
  std::vector<SImageOverlaySection*> m_sections;
};

// Any mode other than the three named ones counts as single display and yields the index, so
// OMM_POSITION at index 1 reads "1".
std::string State(const std::wstring& key) {
  const int mode = OverlayRegistry::GetMode(key);
  if (mode == OMM_ALL) return "all";
  if (mode == OMM_NONE) return "none";
  if (mode == OMM_LABEL) return "label";
  return std::to_string(OverlayRegistry::GetIndex(key));
}

TEST(OverlayCommands, CycleStepsThroughPlanesThenAllThenNone) {
  struct Case {
    const char* name;
    int planes;
    std::vector<std::string> presses;  // the state after each press, from overlay 0
  };
  // With three planes the cycle runs 0, 1, 2, all, none and back to 0. A single plane skips "all",
  // which would look the same as showing that plane. Without planes it moves to "all", then
  // "none", and stays there.
  const std::vector<Case> cases = {
      {"three planes", 3, {"1", "2", "all", "none", "0", "1"}},
      {"one plane", 1, {"none", "0", "none", "0"}},
      {"no plane", 0, {"all", "none", "none"}},
  };
  for (const Case& c : cases) {
    const std::wstring key = L"cycle-" + std::to_wstring(c.planes);
    std::vector<std::wstring> labels(static_cast<std::size_t>(c.planes), L"");
    Planes planes(key, labels);
    OverlayRegistry::SetMode(key, OMM_POSITION);
    OverlayRegistry::SetIndex(key, 0);
    for (std::size_t i = 0; i < c.presses.size(); ++i) {
      const std::string before = State(key);
      const bool changed = ExecuteOverlayCommand(key, OVL_CYCLE);
      EXPECT_EQ(State(key), c.presses[i]) << c.name << " press " << i;
      // The return value must report a real change: the last press of the "no plane" case goes
      // from "none" to "none" and has to return false.
      EXPECT_EQ(changed, before != State(key)) << c.name << " press " << i;
    }
  }
}

TEST(OverlayCommands, DirectCommandsAndIndexBounds) {
  Planes planes(L"direct", {L"", L"", L""});
  const std::wstring& key = planes.Key();
  OverlayRegistry::SetMode(key, OMM_ALL);
  // Everything is already shown, so the command changes nothing and returns false.
  EXPECT_FALSE(ExecuteOverlayCommand(key, OVL_SHOW_ALL));
  EXPECT_FALSE(ExecuteOverlayCommand(key, OVL_FIRST + 3)) << "above the highest index";
  EXPECT_EQ(State(key), "all");
  EXPECT_TRUE(ExecuteOverlayCommand(key, OVL_FIRST + 2));
  EXPECT_EQ(State(key), "2");
  // Index 2 is the last of three planes, and stepping on does not wrap to 0.
  EXPECT_FALSE(ExecuteOverlayCommand(key, OVL_NEXT));
  EXPECT_TRUE(ExecuteOverlayCommand(key, OVL_PREV));
  EXPECT_EQ(State(key), "1");
  EXPECT_TRUE(ExecuteOverlayCommand(key, OVL_HIDE_ALL));
  EXPECT_FALSE(ExecuteOverlayCommand(key, OVL_HIDE_ALL));
  EXPECT_FALSE(ExecuteOverlayCommand(key, OVL_NEXT)) << "only in single mode";
  EXPECT_FALSE(ExecuteOverlayCommand(key, OVL_PROPERTIES));
  EXPECT_FALSE(ExecuteOverlayCommand(key, 700));

  // Item states in single mode at overlay 1.
  OverlayRegistry::SetMode(key, OMM_POSITION);
  OverlayRegistry::SetIndex(key, 1);
  // Index 1 of 0 to 2 has a neighbour on both sides, so both steps are enabled.
  EXPECT_TRUE(OverlayCommandState(key, OVL_NEXT).enabled);
  EXPECT_TRUE(OverlayCommandState(key, OVL_PREV).enabled);
  EXPECT_EQ(OverlayCommandState(key, OVL_FIRST + 1).check, 1);
  EXPECT_EQ(OverlayCommandState(key, OVL_FIRST).check, 0);
  EXPECT_TRUE(OverlayCommandState(key, OVL_SHOW_ALL).enabled);
  EXPECT_EQ(OverlayCommandState(key, OVL_SHOW_ALL).check, 0);
  OverlayRegistry::SetMode(key, OMM_NONE);
  EXPECT_EQ(OverlayCommandState(key, OVL_HIDE_ALL).check, 1);
  EXPECT_FALSE(OverlayCommandState(key, OVL_NEXT).enabled);
  EXPECT_FALSE(OverlayCommandState(L"no-such-series", OVL_SHOW_ALL).enabled);
}

TEST(OverlayCommands, MenuListsAtMostSixteenPlanes) {
  // One plane more than the menu lists, to reach the limit of sixteen.
  std::vector<std::wstring> labels(17, L"");
  labels[0] = L"ROI";
  Planes planes(L"menu-17", labels);
  const std::wstring& key = planes.Key();
  OverlayRegistry::SetMode(key, OMM_POSITION);
  OverlayRegistry::SetIndex(key, 0);
  const auto items = OverlayMenuItems(key, false, true);
  int listed = 0;
  for (const auto& item : items) listed += item.id >= OVL_FIRST && item.id <= OVL_LAST;
  EXPECT_EQ(listed, 16);
  ASSERT_GE(items.size(), 3u);
  // At index 0 there is no previous plane, so the menu opens with the next step alone, followed by
  // an entry with id 0. The plane texts count from 1 while the indices count from 0.
  EXPECT_EQ(items[0].id, OVL_NEXT);
  EXPECT_EQ(items[1].id, 0u);
  EXPECT_EQ(items[2].text, L" 1) ROI");
  EXPECT_EQ(items[3].text, L" 2) < No Label >");
  EXPECT_EQ(items.back().text, L"Proper&ties");
  EXPECT_EQ(items[items.size() - 3].text, L"&Hide All Overlays");

  Planes one(L"menu-1", {L"x"});
  OverlayRegistry::SetMode(one.Key(), OMM_ALL);
  const auto single = OverlayMenuItems(one.Key(), false, true);
  // A single plane gets singular wording and no step or plane entries ahead of it.
  ASSERT_EQ(single.size(), 4u);
  EXPECT_EQ(single[0].text, L"&Show Overlay");
  EXPECT_EQ(single[1].text, L"&Hide Overlay");
  EXPECT_TRUE(OverlayMenuItems(one.Key(), false, false).empty()) << "neither force nor setting";
  // For a series without planes, the third argument alone yields nothing, while the second one
  // still brings up an entry.
  EXPECT_TRUE(OverlayMenuItems(L"menu-none", false, true).empty());
  EXPECT_EQ(OverlayMenuItems(L"menu-none", true, false).size(), 1u) << "properties only";
}

TEST(OverlayCommands, ColoursByGroupAndByLabel) {
  Planes planes(L"colours", {L"A", L"B", L"A"}, {0, 1, 2});
  const std::wstring& key = planes.Key();
  const std::vector<plat::ui::win::COLORREF> two = {0x0000FF, 0x00FF00};
  OverlayRegistry::SetMode(key, OMM_ALL);
  // Outside label mode the number picks the colour, modulo the palette length: 2 % 2 = 0 gives the
  // first colour again. White is the result when colouring is off, on a grey monitor or with an
  // empty palette, where a modulo would divide by zero.
  EXPECT_EQ(OverlayPlaneColor(key, 0, L"A", true, false, two), 0x0000FFu);
  EXPECT_EQ(OverlayPlaneColor(key, 1, L"B", true, false, two), 0x00FF00u);
  EXPECT_EQ(OverlayPlaneColor(key, 2, L"A", true, false, two), 0x0000FFu) << "modulo the length";
  EXPECT_EQ(OverlayPlaneColor(key, 1, L"B", false, false, two), 0xFFFFFFu);
  EXPECT_EQ(OverlayPlaneColor(key, 1, L"B", true, true, two), 0xFFFFFFu) << "grey monitor";
  EXPECT_EQ(OverlayPlaneColor(key, 1, L"B", true, false, {}), 0xFFFFFFu);
  OverlayRegistry::SetMode(key, OMM_LABEL);
  // In label mode the number no longer counts. The distinct labels are A and B at positions 0 and
  // 1, so B gets the second colour even with number 0.
  EXPECT_EQ(OverlayPlaneColor(key, 2, L"A", true, false, two), 0x0000FFu) << "label position 0";
  EXPECT_EQ(OverlayPlaneColor(key, 0, L"B", true, false, two), 0x00FF00u);
  EXPECT_EQ(OverlayPlaneColor(key, 1, L"Z", true, false, two), 0x0000FFu) << "unknown label";
}

class Toolbar : public IOverlayToolbarHost {
 public:
  std::set<std::uint32_t> buttons;
  // Counts calls, not differences in the set, so adding a button that is already there would show
  // up.
  int changes = 0;
  bool HasButton(std::uint32_t id) override { return buttons.count(id) != 0; }
  void AddButton(std::uint32_t id) override {
    buttons.insert(id);
    ++changes;
  }
  void RemoveButton(std::uint32_t id) override {
    buttons.erase(id);
    ++changes;
  }
};

TEST(OverlayCommands, ToolbarButtonFollowsTheLoadedSeries) {
  Toolbar toolbar;
  {
    Planes planes(L"toolbar", {L""});
    UpdateOverlayToolbarButton({L"other", L"toolbar"}, false, &toolbar);
    EXPECT_EQ(toolbar.changes, 0) << "setting off";
    // One series with overlays in the list is enough; "other" has none. The repeated update below
    // must find the button present and leave the count at 1.
    UpdateOverlayToolbarButton({L"other", L"toolbar"}, true, &toolbar);
    UpdateOverlayToolbarButton({L"toolbar"}, true, &toolbar);
    EXPECT_TRUE(toolbar.HasButton(OVL_CYCLE));
    EXPECT_EQ(toolbar.changes, 1);
  }
  // The planes were released at the end of the block, so the same series now has no overlay and
  // the button goes.
  UpdateOverlayToolbarButton({L"toolbar"}, true, &toolbar);
  EXPECT_FALSE(toolbar.HasButton(OVL_CYCLE));
  EXPECT_EQ(toolbar.changes, 2);
}

}  // namespace
