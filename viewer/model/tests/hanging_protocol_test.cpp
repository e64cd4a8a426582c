// Hanging protocols and navigator states read from and written to their control files, copied,
// compared and fitted to the monitors at hand.
#include "viewer/model/hanging_protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/text.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/navigator_state.h"

namespace fs = std::filesystem;

namespace {

// Opened as binary so that line ends reach the comparison unchanged. A file that cannot be opened
// gives an empty text, which then fails the checks that use it.
std::wstring ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return plat::Utf8ToWide(s.str());
}

// A fixed screen so the defaults do not depend on the machine.
struct FixedScreen : IProtocolScreen {
  // The count is the same for each study. The desktop is 1200 high and the workspace 1150, so a
  // test can tell from a height which of the two it was taken from.
  int GetMonitorCountForStudy(int) override { return 2; }
  plat::ui::Size GetDesktopSize() override { return {3840, 1200}; }
  plat::ui::Rect GetWorkspaceRect() override { return {0, 0, 3840, 1150}; }
  int GetMonitorConfiguration() override { return 2; }
  plat::ui::Size GetMonitorAreaSize() override { return {1920, 1150}; }
};

// The screen is installed globally for the length of one test. SetProtocolScreen hands back the
// one it replaces, and TearDown must restore it because screen_ is destroyed together with the
// fixture.
class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetProtocolScreen(&screen_); }
  void TearDown() override { SetProtocolScreen(previous_); }

  // A load result of 0 means success. The check does not stop the test, so after a failure the
  // caller goes on with whatever was loaded.
  static CHangingProtocol FromText(const std::wstring& text) {
    CHangingProtocol p;
    EXPECT_EQ(p.LoadFromControlText(text), 0) << text;
    return p;
  }
  static std::wstring SaveText(CHangingProtocol& p) {
    CConfigFileLoader file;
    EXPECT_TRUE(p.Save(static_cast<Config::IResourceFile*>(&file)));
    return file.SaveToText();
  }

  FixedScreen screen_;
  IProtocolScreen* previous_ = nullptr;
};

// The relative rectangle is left, top, right, bottom as fractions, by default the left half at
// full height. The window position is a dummy that the hit test overwrites.
CSequencePlaceholderRect On(int area, int monitor, double left = 0, double right = 0.5) {
  CSequencePlaceholderRect r;
  r.m_logicAreaIndex = area;
  r.m_windowMonitor = monitor;
  r.m_relative = {left, 0, right, 1};
  r.m_windowPosition = {0, 0, 10, 10};
  return r;
}

// The created index is stored in m_order, which both the sort and FindPlaceholderByCreatedIdx go
// by. The rules text decides whether the sort may move the placeholder at all.
CSeriesPlaceholder Placeholder(int area, int monitor, int created = 0,
                               const std::wstring& rules = L"") {
  CSeriesPlaceholder p;
  p.m_layoutData.m_placement = On(area, monitor);
  p.m_order = created;
  p.m_layoutData.m_hangingText = rules;
  return p;
}

SLogicArea Area(int start, int count, int index) {
  SLogicArea a;
  a.monitorStartIndex = start;
  a.count = a.d4 = count;
  a.logicAreaIndex = index;
  return a;
}

}  // namespace

// ---- Navigator state.

TEST(NavigatorState, SavesOnlyWhatIsSetAndLoadsMissingKeysAsUnset) {
  // The entry made beforehand shows that saving leaves the key of an unset option alone; it is
  // neither removed nor overwritten.
  CBasicControlSection section(L"Navigator");
  section.AddEntry(L"Navigator Visible", std::wstring(L"stays"));
  CNavigatorState state;
  ASSERT_TRUE(state.SaveOptions(&section));
  // A newly built state writes the options that are set by default or have no unset form. The
  // other keys have to be absent, not empty.
  struct Row {
    const wchar_t* key;
    const wchar_t* value;  // null: absent
  } rows[] = {{L"OnStartup", L"0"},
              {L"Timeline Visible", L"1"},
              {L"Timeline State", L"0"},
              {L"Study Selector Width", L"0"},
              {L"Study Selector Visible", L"1"},
              {L"Navigator Floating", nullptr},
              {L"Navigator Align", nullptr},
              {L"Navigator Dock Vert Size", nullptr},
              {L"Navigator Dock Horz Size", nullptr},
              {L"Navigator Pin State", nullptr},
              {L"Navigator Visible", L"stays"},
              {L"Window Position", L"0, 0, 0, 0"},
              {L"Window Position Relative", nullptr},
              {L"Absolute Monitor Index", L"-1"}};
  for (const Row& r : rows) {
    const auto v = section.GetData(r.key);
    if (!r.value)
      EXPECT_FALSE(v.has_value()) << plat::WideToUtf8(r.key);
    else
      EXPECT_EQ(v.value_or(L"<none>"), r.value) << plat::WideToUtf8(r.key);
  }
  EXPECT_FALSE(state.LoadOptions(nullptr));
  EXPECT_FALSE(state.SaveOptions(nullptr));

  CBasicControlSection other(L"Navigator");
  other.AddEntry(L"Navigator Dock Horz Size", std::wstring(L"300, 40"));
  other.AddEntry(L"Navigator Align", std::wstring());
  // This value is above 2147483647, the largest signed 32-bit number, so it has to be read and
  // written as unsigned.
  other.AddEntry(L"Timeline State", std::wstring(L"4000000000"));
  CNavigatorState loaded;
  ASSERT_TRUE(loaded.LoadOptions(&other));
  EXPECT_FALSE(loaded.m_timelineVisible.IsSet());  // set by default, absent in the file
  EXPECT_FALSE(loaded.m_studySelectorVisible.IsSet());
  EXPECT_TRUE(loaded.m_align.IsSet());  // empty value: 0
  EXPECT_EQ(loaded.m_align.Get(), 0);
  EXPECT_EQ(loaded.m_dockHorzSize.Get(), (plat::ui::Size{300, 40}));
  EXPECT_EQ(loaded.m_timelineState, 4000000000u);
  // Options that loading left unset must stay out of the file when it is saved again, so a round
  // trip adds no defaults.
  CBasicControlSection again(L"Navigator");
  loaded.SaveOptions(&again);
  EXPECT_EQ(again.GetData(L"Navigator Dock Horz Size", L""), L"300, 40");
  EXPECT_EQ(again.GetData(L"Timeline State", L""), L"4000000000");
  EXPECT_FALSE(again.GetData(L"Timeline Visible").has_value());
}

TEST(NavigatorState, ComparesAndCopiesWithTheUnsetRule) {
  CNavigatorState a, b;
  a.m_visible.Set(true);
  // Two unset options are equal whatever value lies behind them.
  a.m_visible.Unset();  // a stale value behind an unset flag
  EXPECT_TRUE(a == b);
  a.m_visible.Set(true);
  // Set to false is not the same as unset, so this difference alone would make the states unequal.
  a.m_pinState.Set(false);
  EXPECT_FALSE(a == b);
  CNavigatorState c(a);
  EXPECT_TRUE(c == a);
  EXPECT_TRUE(c.m_visible.IsSet() && c.m_visible.Get());
  EXPECT_TRUE(c.m_pinState.IsSet() && !c.m_pinState.Get());
  b = a;
  EXPECT_TRUE(b == a);
  b.m_timelineState = 1;
  EXPECT_FALSE(b == a);

  CNavigatorState f;
  f.m_dockVertSize.Set({5, 6});
  EXPECT_FALSE(f.HasPlacement());
  // Floating at (100, 50)-(300, 450) in a workspace of 1000 by 500 gives a relative left of 100 /
  // 1000 = 0.1 and a relative bottom of 450 / 500 = 0.9. The call also sets the alignment to 0 and
  // unsets the docked size given above.
  f.SetFloating({100, 50, 300, 450}, {0, 0, 1000, 500}, false);
  EXPECT_TRUE(f.HasPlacement());
  EXPECT_TRUE(f.m_floating.IsSet() && f.m_floating.Get());
  EXPECT_EQ(f.m_align.Get(), 0);
  EXPECT_FALSE(f.m_dockVertSize.IsSet());
  EXPECT_DOUBLE_EQ(f.m_placement.m_relative[0], 0.1);
  EXPECT_DOUBLE_EQ(f.m_placement.m_relative[3], 0.9);
}

// ---- Hanging protocol: the format.

TEST_F(ProtocolTest, EverySectionFamilyLoadsSavesToTheGoldenTextAndReloadsEqual) {
  const fs::path data = fs::path(ZOR_TEST_DATA);
  CHangingProtocol p = FromText(ReadText(data / "hanging_protocol_full.hang_prtcl"));
  EXPECT_EQ(p.GetName(), L"Chest Compare");
  EXPECT_EQ(p.m_neverLoaded, 0);
  EXPECT_TRUE(p.m_modalityLists[0].present);
  // The codes are written back as CT, MR and OT, in the same order, as the check on the saved text
  // below shows.
  EXPECT_EQ(p.m_modalityLists[0].codes, (std::vector<int>{1, 2, 0}));
  // A list missing from the file is marked as not present, which is kept apart from a list that is
  // there but empty.
  EXPECT_FALSE(p.m_modalityLists[2].present);
  EXPECT_EQ(p.m_modalities[1], (std::vector<std::wstring>{L"CT"}));
  EXPECT_TRUE(p.m_linkOnStartupPresent && p.m_linkOnStartup);
  EXPECT_EQ(p.m_workspaceWidth, 3840);  // "0, 900": the screen
  EXPECT_EQ(p.m_workspaceHeight, 1200);
  EXPECT_EQ(p.m_scannerManufacturer, L"Any Scanner Manufacutrer");
  EXPECT_EQ(p.m_scannerModel, L"Any Scanner Model");
  EXPECT_DOUBLE_EQ(p.m_cineFrameRate, 7.5);
  // Placeholders: the two "V=Yes" ones (file positions 0 and 2) ordered by created idx.
  ASSERT_EQ(p.m_placeholders.size(), 3u);
  EXPECT_EQ(p.m_placeholders[0].m_order, 2);
  // Order 1 stays in the middle although it is the smallest: this placeholder is not a "V=Yes"
  // one, so the sort leaves it in its slot.
  EXPECT_EQ(p.m_placeholders[1].m_order, 1);
  EXPECT_EQ(p.m_placeholders[2].m_order, 5);
  EXPECT_TRUE(p.HasPetCtPlaceholder());
  EXPECT_EQ(p.m_linkSetCopies.at(0).createdIdx, 7);
  EXPECT_EQ(p.m_emptyPlaceholders.size(), 1u);
  EXPECT_EQ(p.m_globalStacks.count(1), 1u);
  EXPECT_EQ(p.GetGlobalStackImageOrder(1), 3);
  EXPECT_EQ(p.GetGlobalStackSortOrder(1), 2);
  EXPECT_EQ(p.GetGlobalStackPresentationState(1), 2);
  EXPECT_EQ(p.GetGlobalStackSortOrder(0), 0);
  EXPECT_TRUE(p.HasNavigator());
  EXPECT_EQ(p.m_navigator.m_onStartup, 2);
  EXPECT_FALSE(p.m_navigator.m_timelineVisible.Get());
  EXPECT_EQ(p.m_vq.at(0).name, L"Vq Viewer");
  EXPECT_TRUE(p.HasCardiologyAnalysis());
  EXPECT_EQ(p.m_mpr.at(0).mprKind, 1);
  EXPECT_EQ(p.m_mpr.at(0).mprTextPositions[0], 2);
  EXPECT_EQ(p.m_mpr.at(0).mprTextPositions[1], -1);
  EXPECT_EQ(p.m_containers.size(), 1u);  // the report container went to the exam notes
  EXPECT_TRUE(p.HasExamNotes());
  EXPECT_TRUE(p.HasNonworkspaceApp(L"dictation"));
  EXPECT_EQ(p.m_ctSourceHanging, L"M=CT");  // without the study category
  EXPECT_EQ(p.m_ptSourceHanging, L"M=PT D=PET AC");
  EXPECT_TRUE(p.m_hpToolCreated);
  ASSERT_EQ(p.m_logicAreas.size(), 2u);  // in Logic Area Index order
  EXPECT_EQ(p.m_logicAreas[0].monitorStartIndex, 0);
  EXPECT_EQ(p.m_logicAreas[1].d2, 4);
  // Each value is followed by a comma, the last one too.
  EXPECT_EQ(p.FormatMonitorResolutions(), L"3,4,");
  EXPECT_EQ(p.FormatMonitorAspectRatios(), L"1,2,");
  // The monitor-relative rectangle of the third placeholder, derived from the relative one.
  const auto& mr = p.m_placeholders[2].m_layoutData.m_placement.m_monitorRelative;
  EXPECT_DOUBLE_EQ(mr[2], 0.5);

  const std::wstring saved = SaveText(p);
  const fs::path golden = data / "hanging_protocol_golden.txt";
  // With this variable set, the golden file is rewritten before it is read, so the comparison
  // below then passes with whatever was saved. The stream is a temporary and closes at the end of
  // the statement, so the data is on file by the time ReadText opens it.
  if (std::getenv("ZOR_WRITE_GOLDEN"))
    std::ofstream(golden, std::ios::binary) << plat::WideToUtf8(saved);
  EXPECT_EQ(saved, ReadText(golden));
  EXPECT_NE(saved.find(L"ModalityList Current=CT,MR,OT,"), std::wstring::npos);
  EXPECT_NE(saved.find(L"Cine Frame Rate=7.5"), std::wstring::npos);
  EXPECT_NE(saved.find(L"[ExamNotes#1]"), std::wstring::npos);
  EXPECT_NE(saved.find(L"[Global Stack Comparison #1]"), std::wstring::npos);

  // Loading the saved text and saving it again must reproduce it exactly, so whatever the first
  // save wrote also has to be understood on reading. The copy made afterwards is held to the same
  // text.
  CHangingProtocol again = FromText(saved);
  EXPECT_EQ(again.m_globalStacks.count(1), 1u);
  EXPECT_EQ(again.m_notes.size(), 1u);
  EXPECT_EQ(again.m_containers.size(), 1u);
  EXPECT_EQ(SaveText(again), saved);
  CHangingProtocol copy(again);
  EXPECT_EQ(SaveText(copy), saved);
}

TEST_F(ProtocolTest, GeneralKeysReadTheirDefaults) {
  CHangingProtocol bare = FromText(L"[General]\nName=\nResourceName=Fallback\n");
  // An empty Name falls back to ResourceName.
  EXPECT_EQ(bare.GetName(), L"Fallback");
  // Without a monitor configuration the loaded protocol has one column and one row, although the
  // fixed screen reports two monitors. That count is used only by the protocol built without
  // loading, further down.
  EXPECT_EQ(bare.m_monitorCount, 1);
  EXPECT_EQ(bare.m_monitorRows, 1);
  EXPECT_FALSE(bare.m_linkOnStartupPresent);
  EXPECT_DOUBLE_EQ(bare.m_cineFrameRate, 6.0);
  ASSERT_EQ(bare.m_logicAreas.size(), 1u);  // one area over every column
  EXPECT_EQ(bare.m_logicAreas[0].count, 1);
  EXPECT_FALSE(bare.IsProjectionOnly());

  CHangingProtocol none;
  EXPECT_EQ(none.m_monitorCount, 2);  // the application's monitors for study 0
  EXPECT_EQ(none.m_workspaceHeight, 1150);
  // Text without a [General] section is refused with result 2.
  EXPECT_EQ(none.LoadFromControlText(L"[Other]\nA=1\n"), 2);

  // The modality list accepts comma, semicolon and hyphen as separators and ignores case, so this
  // one holds four modalities. "3, 1" means three columns in one row, which become a single logic
  // area of three monitors.
  CHangingProtocol projection =
      FromText(L"[General]\nModalityList Current=CR,DX;xa-rf\nMonitorConfig=3, 1\n");
  EXPECT_TRUE(projection.IsProjectionOnly());
  EXPECT_EQ(projection.m_logicAreas.at(0).count, 3);
  // The text holds no global stack, so these are the values answered when nothing is stored.
  EXPECT_EQ(projection.GetGlobalStackImageOrder(0), 2);
  EXPECT_EQ(projection.GetGlobalStackPresentationState(0), 1);

  CHangingProtocol prior;
  CSequenceLayoutData d;
  d.m_placement = On(0, 0);
  // Only stack 1 exists. It must come back under its own index and not move down to 0.
  prior.AddGlobalStack(1, d);
  CHangingProtocol reloaded = FromText(SaveText(prior));
  EXPECT_EQ(reloaded.m_globalStacks.count(1), 1u);
  EXPECT_EQ(reloaded.m_globalStacks.count(0), 0u);
}

// ---- Monitors.

TEST_F(ProtocolTest, MonitorSpanTable) {
  // The spans agree with columns * workspace / screen brought to a whole number: 2 * 3840 / 1920 =
  // 4, 2 * 1900 / 1920 = 1.98 gives 2, and 3 * 1000 / 2000 = 1.5 also gives 2. A single column
  // gives 1 although its ratio is 2, and a screen width of 0 gives 1 without a division.
  struct Row {
    int columns, workspace, screen, span;
  } rows[] = {{1, 3840, 1920, 1}, {2, 3840, 1920, 4}, {2, 1000, 2000, 1},
              {2, 1900, 1920, 2}, {3, 1000, 2000, 2}, {2, 100, 0, 1}};
  for (const Row& r : rows) {
    CHangingProtocol p;
    p.m_monitorCount = r.columns;
    p.m_workspaceWidth = r.workspace;
    p.m_screenWidth = r.screen;
    EXPECT_EQ(p.GetMonitorSpan(), r.span) << r.columns << " " << r.workspace << " " << r.screen;
  }
}

TEST_F(ProtocolTest, FitToMonitorCountDropsFarPlaceholdersAndStretchesOnce) {
  CHangingProtocol p;
  // Two columns with the workspace as wide as the screen make a span of 2. Fitting that to one
  // monitor gives a stretch ratio of 2 / 1 = 2.
  p.m_monitorCount = 2;
  p.m_workspaceWidth = p.m_screenWidth = 3840;
  p.m_placeholders = {Placeholder(0, 0), Placeholder(0, 1)};
  p.m_placeholders[0].m_layoutData.m_placement.m_relative = {0.1, 0, 0.4, 1};
  p.m_emptyPlaceholders = {On(0, 0, 0.2, 0.3)};
  p.m_linkSetPlaceholders.resize(1);
  p.m_linkSetPlaceholders[0].m_placement = On(0, 0, 0.25, 0.5);
  p.m_navigator.m_placement = On(0, 0, 0, 0.05);
  p.FitToMonitorCount(1);
  // The placeholder on monitor 1 no longer has a monitor and is dropped. For the one that stays,
  // left and right are multiplied by 2: 0.1 to 0.4 becomes 0.2 to 0.8.
  ASSERT_EQ(p.m_placeholders.size(), 1u);
  EXPECT_DOUBLE_EQ(p.m_placeholders[0].m_layoutData.m_placement.m_relative[0], 0.2);
  EXPECT_DOUBLE_EQ(p.m_placeholders[0].m_layoutData.m_placement.m_relative[2], 0.8);
  EXPECT_DOUBLE_EQ(p.m_emptyPlaceholders[0].m_relative[2], 0.6);
  EXPECT_DOUBLE_EQ(p.m_navigator.m_placement.m_relative[2], 0.1);
  EXPECT_DOUBLE_EQ(p.m_linkSetPlaceholders[0].m_placement.m_relative[2], 0.5);  // untouched
  // The applied ratio is remembered. Without it the repeated call below would stretch again and
  // turn 0.8 into 1.6.
  EXPECT_DOUBLE_EQ(p.m_appliedStretchRatio, 2.0);
  p.FitToMonitorCount(1);
  EXPECT_DOUBLE_EQ(p.m_placeholders[0].m_layoutData.m_placement.m_relative[2], 0.8);
  p.FitToMonitorCount(2);  // the span equals the count: nothing
  EXPECT_DOUBLE_EQ(p.m_placeholders[0].m_layoutData.m_placement.m_relative[2], 0.8);
}

TEST_F(ProtocolTest, RemoveUnusedMonitorsTable) {
  // The monitor in a place is counted from the start of its area, not across the whole desktop. In
  // the first row the area starting at 2 moves to start 1 once the unused one is gone, so its
  // placeholder goes from (2, 0) to (1, 0). In the second row the area shrinks from 3 monitors to
  // 2, and the placeholder on monitor 2 moves to monitor 1.
  struct Row {
    const char* name;
    std::vector<SLogicArea> areas;
    std::vector<std::pair<int, int>> used;        // placeholders on (area, monitor)
    std::vector<std::pair<int, int>> after;       // their places afterwards
    std::vector<std::pair<int, int>> areasAfter;  // (start, count)
  } rows[] = {
      {"an unused single-monitor area goes; the later ones renumber",
       {Area(0, 1, 0), Area(1, 1, 1), Area(2, 1, 2)},
       {{0, 0}, {2, 0}},
       {{0, 0}, {1, 0}},
       {{0, 1}, {1, 1}}},
      {"an unused middle monitor goes inside its area",
       {Area(0, 3, 0)},
       {{0, 0}, {0, 2}},
       {{0, 0}, {0, 1}},
       {{0, 2}}},
      {"everything used stays", {Area(0, 2, 0)}, {{0, 0}, {0, 1}}, {{0, 0}, {0, 1}}, {{0, 2}}},
  };
  for (const Row& r : rows) {
    CHangingProtocol p;
    p.m_logicAreas = r.areas;
    for (auto [a, m] : r.used) p.m_placeholders.push_back(Placeholder(a, m));
    // This place is also taken by a series placeholder in each row, so it does not change which
    // monitors count as used.
    p.m_emptyPlaceholders = {On(0, 0)};
    p.RemoveUnusedMonitors();
    std::vector<std::pair<int, int>> after, areas;
    for (const CSeriesPlaceholder& x : p.m_placeholders)
      after.emplace_back(x.m_layoutData.m_placement.m_logicAreaIndex,
                         x.m_layoutData.m_placement.m_windowMonitor);
    for (const SLogicArea& a : p.m_logicAreas) areas.emplace_back(a.monitorStartIndex, a.count);
    EXPECT_EQ(after, r.after) << r.name;
    EXPECT_EQ(areas, r.areasAfter) << r.name;
    // Removal shows either as fewer areas or as moved placeholders. The second row needs the
    // latter test, since its only area stays and just gets narrower.
    EXPECT_EQ(p.WereMonitorsRemoved(), r.areas.size() != areas.size() || r.after != r.used)
        << r.name;
    // Whatever was removed, the index of an area must equal its position in the list, because
    // placeholders refer to areas by that number.
    for (std::size_t i = 0; i < p.m_logicAreas.size(); ++i)
      EXPECT_EQ(p.m_logicAreas[i].logicAreaIndex, static_cast<int>(i)) << r.name;
  }
}

TEST_F(ProtocolTest, MonitorLookupsAndEmptyPlaceholderCount) {
  CHangingProtocol p;
  p.m_monitorCount = 3;
  p.m_logicAreas = {Area(0, 2, 0), Area(2, 1, 1)};
  SLogicArea found;
  // An area covers the monitors from its start up to, but not including, start + count. The first
  // therefore holds 0 and 1 and the second holds 2, while 3 and -1 lie outside both and give
  // false.
  EXPECT_TRUE(p.FindLogicAreaOfMonitor(1, found));
  EXPECT_EQ(found.logicAreaIndex, 0);
  EXPECT_TRUE(p.FindLogicAreaOfMonitor(2, found));
  EXPECT_EQ(found.logicAreaIndex, 1);
  EXPECT_FALSE(p.FindLogicAreaOfMonitor(3, found));
  EXPECT_FALSE(p.FindLogicAreaOfMonitor(-1, found));
  EXPECT_EQ(p.GetLogicAreaGridSize(), (plat::ui::Size{3, 1}));
  // Distinct pairs of area and monitor are counted. The repeated (0, 1) counts once, and (1, 0) is
  // separate from (0, 0) although the monitor number is the same, which makes 3.
  p.m_emptyPlaceholders = {On(0, 0), On(0, 1), On(0, 1), On(1, 0)};
  EXPECT_EQ(p.CountEmptyPlaceholderMonitors(), 3);
  p.m_placeholders = {Placeholder(0, 0, 4)};
  p.m_placeholders[0].m_layoutData.m_placement.m_windowPosition = {10, 10, 20, 20};
  CSeriesPlaceholder hit;
  // The left edge belongs to the rectangle and the right edge does not: x = 10 hits, x = 20
  // misses.
  EXPECT_TRUE(p.HitTestPlaceholder({10, 19}, hit));
  EXPECT_FALSE(p.HitTestPlaceholder({20, 10}, hit));
  ASSERT_NE(p.FindPlaceholderByCreatedIdx(4), nullptr);
  EXPECT_EQ(p.FindPlaceholderByCreatedIdx(5), nullptr);
}

// Slots 0, 2, 4 and 5 hold the "V=Yes" placeholders with orders 9, 7, 5 and 2. Sorting refills
// just those slots with 2, 5, 7 and 9, while orders 3 and 1 stay in slots 1 and 3. The rule is
// found both at the start and at the end of the rules text.
TEST_F(ProtocolTest, TheSortOrdersOnlyRuleVPlaceholdersAndKeepsTheRestInPlace) {
  CHangingProtocol p;
  const int created[] = {9, 3, 7, 1, 5, 2};
  const bool ruleV[] = {true, false, true, false, true, true};
  for (int i = 0; i < 6; ++i)
    p.m_placeholders.push_back(
        Placeholder(0, 0, created[i], ruleV[i] ? L"M=CT V=Yes" : L"V=No M=CT"));
  // 37 and 200 have no common factor, so the formula gives each number from 100 to 299 exactly
  // once, in mixed order. With no ties, the strict comparison at the end can hold.
  for (int i = 0; i < 200; ++i)
    p.m_placeholders.push_back(Placeholder(0, 0, 100 + (i * 37) % 200, L"V=Yes"));
  p.SortPlaceholders();
  EXPECT_EQ(p.m_placeholders[0].m_order, 2);
  EXPECT_EQ(p.m_placeholders[1].m_order, 3);  // in place
  EXPECT_EQ(p.m_placeholders[2].m_order, 5);
  EXPECT_EQ(p.m_placeholders[3].m_order, 1);  // in place
  EXPECT_EQ(p.m_placeholders[4].m_order, 7);
  EXPECT_EQ(p.m_placeholders[5].m_order, 9);
  // Starts at 7 so that the first pair compared is slots 6 and 7. The 200 added ones are all above
  // 9 and therefore fill the slots from 6 on, behind the mixed group checked above.
  for (std::size_t i = 7; i < p.m_placeholders.size(); ++i)
    EXPECT_LT(p.m_placeholders[i - 1].m_order, p.m_placeholders[i].m_order);
}
