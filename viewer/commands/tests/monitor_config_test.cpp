/*
 * Checks when the monitor configuration model agrees to save a choice of excluded monitors, and
 * exactly what it then writes. A test builds a monitor list, gets a model from Harness, calls Init
 * to load the stored entries, toggles exclusions and then calls MySetting or WorkstationDefault.
 * The model acts only through the callbacks it was given, so message ids and saved lists end up in
 * Harness, where the test reads them. Those callbacks capture the Harness by address, which means
 * it has to outlive the model.
 */
#include "viewer/commands/monitor_config.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using prefs_rules::SMonitor;

struct Harness {
  std::vector<unsigned> messages;
  // Keyed by section, so a second save to the same section replaces the first and the size counts
  // sections, not saves.
  std::map<std::wstring, std::vector<std::wstring>> saved;
  std::vector<std::wstring> current;
  // Copied into the services by Make, so it must be set before that call.
  bool mayWrite = true;

  CMonitorConfigModel Make(std::vector<SMonitor> monitors) {
    CMonitorConfigModel::SServices s;
    s.message = [this](unsigned id) { messages.push_back(id); };
    // Reads `current` at the time of the call, so the stored list has to be in place before Init.
    s.currentList = [this] { return current; };
    s.save = [this](const std::vector<std::wstring>& list, const std::wstring& section) {
      saved[section] = list;
      return true;
    };
    s.userName = L"reader";
    s.mayWriteDefault = mayWrite;
    CMonitorConfigModel model(std::move(monitors), std::move(s));
    return model;
  }
};

// Four equal monitors side by side, starting at 0, 1920, 3840 and 5760, so excluding an inner one
// leaves a gap.
std::vector<SMonitor> Four() {
  std::vector<SMonitor> m;
  for (int i = 0; i < 4; ++i)
    m.push_back(SMonitor{L"D" + std::to_wstring(i), L"", 1920, 1200, 32, 0, 1920 * i, 0});
  return m;
}

TEST(MonitorConfig, RefusalsOfTheTwoSaveButtons) {
  struct Case {
    const char* name;
    std::vector<int> exclude;
    bool workstation, mayWrite;
    std::vector<unsigned> messages;
    bool saved;
  };
  // Excluding 0 and 1 leaves the neighbours 2 and 3, which is accepted; excluding 0 and 2 leaves 1
  // and 3 with a gap, which gives 108. WorkstationDefault instead reports 52062 for a gap and
  // still saves. The "no right" row excludes the same monitor as the last row, so only the missing
  // right explains its refusal.
  const Case cases[] = {
      {"first two", {0, 1}, false, true, {52061}, true},
      {"first and third", {0, 2}, false, true, {108}, false},
      {"middle of four", {1}, false, true, {108}, false},
      {"all", {0, 1, 2, 3}, false, true, {4727}, false},
      {"all as default", {0, 1, 2, 3}, true, true, {4727}, false},
      {"no right", {3}, true, false, {52063}, false},
      {"middle in a workspace", {1}, true, true, {52062, 52061}, true},
      {"last as default", {3}, true, true, {52061}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.mayWrite = c.mayWrite;
    CMonitorConfigModel model = h.Make(Four());
    model.Init();
    for (int i : c.exclude) model.ToggleExcluded(i);
    const bool saved = c.workstation ? model.WorkstationDefault() : model.MySetting();
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(h.messages, c.messages);
    if (c.messages.front() == 4727) {
      for (const auto& e : model.Entries()) EXPECT_FALSE(e.excluded) << "reset";
    }
  }
}

TEST(MonitorConfig, WorkspaceRefusalIncludesTheMonitorAgainInTheSavedList) {
  Harness h;
  CMonitorConfigModel model = h.Make(Four());
  model.Init();
  model.ToggleExcluded(1);
  ASSERT_TRUE(model.WorkstationDefault());
  const std::wstring arrangement = L"0:1920:1200:32:0;1:1920:1200:32:0;2:1920:1200:32:0;3:1920:1200:32:0;";
  // One call writes the same list twice, under the system-global user and under the reader.
  ASSERT_EQ(h.saved.size(), 2u);
  const auto& list = h.saved.at(L"USER=system-global@SETTING=" + arrangement);
  EXPECT_EQ(list[1], L"D1:1920:1200:32:0;EXCLUDED=0;GRAYSCALE=0;RESOLUTION=1;");
  EXPECT_EQ(h.saved.at(L"USER=reader@SETTING=" + arrangement), list);
  EXPECT_FALSE(model.Entries()[1].excluded);
  EXPECT_TRUE(model.ExcludedLines().empty());
}

TEST(MonitorConfig, ResetReadsTheStoredEntriesAndMySettingSavesOnce) {
  Harness h;
  std::vector<SMonitor> two = {SMonitor{L"A", L"Left", 2048, 2560, 8, 2},
                               SMonitor{L"B", L"", 1280, 1024, 32, 0, 2048, 0}};
  h.current = {L"a:2048:2560:8:2;EXCLUDED=0;GRAYSCALE=1;RESOLUTION=1;",
               L"B:1280:1024:32:0;EXCLUDED=1;GRAYSCALE=0;RESOLUTION=2;"};
  CMonitorConfigModel model = h.Make(two);
  model.Init();
  EXPECT_EQ(model.Entries()[0].grayscale, 1);
  EXPECT_EQ(model.Entries()[0].displayClass, 1) << "the stored class, names compared without case";
  EXPECT_TRUE(model.Entries()[0].offersMammo);
  EXPECT_TRUE(model.Entries()[1].excluded);
  EXPECT_EQ(model.Entries()[1].displayClass, 2) << "stored class 2 without a \"Mammo\" item";
  EXPECT_EQ(model.Entries()[1].shownClass, -1);
  EXPECT_EQ(model.ExcludedLines(), std::vector<std::wstring>{L"Unknown"});
  // Unchanged against the saved list: nothing saved.
  h.current[0] = L"A:2048:2560:8:2;EXCLUDED=0;GRAYSCALE=1;RESOLUTION=1;";
  CMonitorConfigModel same = h.Make(two);
  same.Init();
  EXPECT_FALSE(same.MySetting());
  EXPECT_TRUE(h.messages.empty());
  same.ToggleExcluded(1);
  EXPECT_TRUE(same.MySetting());
  // Saving does not touch `current` in the harness, so this refusal shows that the model itself
  // remembers the list it saved.
  EXPECT_FALSE(same.MySetting());
  EXPECT_EQ(h.messages, std::vector<unsigned>{52061});
}

TEST(MonitorConfig, MonitorsPastTheSixthSlotKeepTheirSavedEntries) {
  Harness h;
  std::vector<SMonitor> seven;
  for (int i = 0; i < 7; ++i)
    seven.push_back(SMonitor{L"M" + std::to_wstring(i), L"", 1024 + i, 768, 32, 0});
  // Width 1024 + 6 = 1030 makes this entry match the seventh monitor; the other six have no stored
  // entry.
  h.current = {L"M6:1030:768:32:0;EXCLUDED=1;GRAYSCALE=1;RESOLUTION=0;"};
  CMonitorConfigModel model = h.Make(seven);
  model.Init();
  model.ToggleExcluded(6);  // no controls: ignored
  // Supplies the change without which MySetting would refuse to save.
  model.ToggleExcluded(0);
  ASSERT_TRUE(model.MySetting());
  const auto& list = h.saved.begin()->second;
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[6], h.current[0]);
}

}  // namespace
