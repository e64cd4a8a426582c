// The edge-enhancement command: the button's cycle, the menu choices with their check marks,
// the effective type of a series (explicit choice, layout setting, "DL" series, global stacks)
// and the announcements of a change.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/wnd.h"
#include "viewer/editors/edge_enhancement_cmd.h"

namespace ui = plat::ui;

namespace {

struct Series : IEdgeEnhancementSeries {
  bool globalStack = false;
  bool dl = false;
  int strength = 0;
  bool IsGlobalStack() const override { return globalStack; }
  bool TakesAutoEdgeEnhancement() const override {
    return dl && EdgeEnhancementTypeFromStrength(strength) != 0;
  }
  int GetAutoEdgeEnhancementType() const override {
    return EdgeEnhancementTypeFromStrength(strength);
  }
};

struct Context : IEdgeEnhancementContext {
  bool layoutData = true;
  bool setting = true;
  IEdgeEnhancementSeries* active = nullptr;
  bool HasApplicationLayoutData() const override { return layoutData; }
  bool AutoEdgeEnhancementSetting() const override { return setting; }
  IEdgeEnhancementSeries* GetActiveSeries() override { return active; }
};

class CountingCmd : public CEdgeEnhancementCmd {
 public:
  using CEdgeEnhancementCmd::CEdgeEnhancementCmd;
  int announced = 0;

 protected:
  void AnnounceChange() override {
    ++announced;
    CEdgeEnhancementCmd::AnnounceChange();  // no documents open: reaches nobody
  }
};

// Sends a command the way the menu and the button do.
void Send(CEdgeEnhancementCmd& cmd, unsigned id) {
  EXPECT_TRUE(cmd.OnCmdMsg(id, 0, nullptr, nullptr)) << id;
}

// The checked menu item among 5027 to 5043 through the update handler.
std::vector<unsigned> CheckedItems(CEdgeEnhancementCmd& cmd) {
  struct Recorder : ui::CmdUI {
    int check = 0;
    void SetCheck(int nCheck) override { check = nCheck; }
  };
  std::vector<unsigned> checked;
  for (unsigned id = 5027; id <= 5043; ++id) {
    Recorder ui;
    ui.m_nID = id;
    ui.DoUpdate(&cmd, plat::ui::win::FALSE);
    if (ui.check) checked.push_back(id);
  }
  return checked;
}

TEST(EdgeEnhancementCmd, SeventeenPressesPassEveryFilterOnceAndReturnToNone) {
  Context context;
  CountingCmd cmd(&context);
  EXPECT_EQ(cmd.GetCommandID(), 37248u);
  std::vector<int> seen;
  for (int i = 0; i < 17; ++i) {
    Send(cmd, CEdgeEnhancementCmd::kCommandId);
    seen.push_back(cmd.GetChosenType());
  }
  std::vector<int> expected;
  for (int t = 13; t <= 28; ++t) expected.push_back(t);
  expected.push_back(0);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(cmd.announced, 17);
  EXPECT_TRUE(cmd.IsExplicit());
}

TEST(EdgeEnhancementCmd, ChoicesOfTheMenu) {
  struct Case {
    unsigned id;
    int type;
    int announced;  // in all, after this choice
    bool explicitChoice;
  };
  const Case cases[] = {
      {5027, 0, 0, false},   // "No Filter" before any choice: nothing changes
      {5031, 16, 1, true},   // "Arcbeam Filter 4"
      {5031, 16, 1, true},   // the chosen item again: nothing announced
      {5037, 22, 2, true},   // "XA Filter 1"
      {5043, 28, 3, true},   // "XA Filter 7"
      {5027, 0, 4, true},    // "No Filter" once something was chosen
  };
  Context context;
  CountingCmd cmd(&context);
  for (const Case& c : cases) {
    Send(cmd, c.id);
    EXPECT_EQ(cmd.GetChosenType(), c.type) << c.id;
    EXPECT_EQ(cmd.announced, c.announced) << c.id;
    EXPECT_EQ(cmd.IsExplicit(), c.explicitChoice) << c.id;
  }
  EXPECT_EQ(CEdgeEnhancementCmd::TypeOfChoice(5028), 13);
  EXPECT_EQ(CEdgeEnhancementCmd::TypeOfChoice(5043), 28);
}

TEST(EdgeEnhancementCmd, EffectiveTypeOfASeriesAndItsCheckMark) {
  struct Case {
    const char* what;
    bool layoutData, setting, dl, globalStack;
    int strength;
    int choose;  // 0: no choice made, else a menu id
    int type;
    int thenChoose = 0;
  };
  const Case cases[] = {
      {"DL strength 4 follows its images", true, true, true, false, 4, 0, 16},
      {"DL strength 0", true, true, true, false, 0, 0, 0},
      {"DL strength 10", true, true, true, false, 10, 0, 0},
      {"not DL", true, true, false, false, 4, 0, 0},
      {"setting off", true, false, true, false, 4, 0, 0},
      {"no layout data", false, true, true, false, 4, 5031, 0},
      {"a global stack never", true, true, true, true, 4, 5035, 0},
      {"an explicit choice wins", true, true, true, false, 4, 5040, 25},
      {"an explicit No Filter wins", true, true, true, false, 4, 5031, 0, 5027},
  };
  for (const Case& c : cases) {
    Series series;
    series.dl = c.dl;
    series.globalStack = c.globalStack;
    series.strength = c.strength;
    Context context;
    context.layoutData = c.layoutData;
    context.setting = c.setting;
    context.active = &series;
    CountingCmd cmd(&context);
    if (c.choose) Send(cmd, static_cast<unsigned>(c.choose));
    if (c.thenChoose) Send(cmd, static_cast<unsigned>(c.thenChoose));
    EXPECT_EQ(cmd.GetEffectiveType(&series), c.type) << c.what;
    const unsigned mark = c.type ? static_cast<unsigned>(c.type) + 5015 : 5027;
    EXPECT_EQ(CheckedItems(cmd), std::vector<unsigned>{mark}) << c.what;
  }
  // Without an active series "No Filter" is marked, whatever was chosen.
  Context none;
  CountingCmd cmd(&none);
  Send(cmd, 5033);
  EXPECT_EQ(CheckedItems(cmd), std::vector<unsigned>{5027});
  EXPECT_EQ(cmd.GetEffectiveType(nullptr), 18);
}

TEST(EdgeEnhancementCmd, TheRegisteredCommandAnswersForASeries) {
  Series series;
  EXPECT_EQ(GetEdgeEnhancementType(&series), 0) << "no command registered";
  Context context;
  auto* cmd = new CountingCmd(&context);
  RegisterGlobalCommand(CEdgeEnhancementCmd::kCommandId, cmd);
  Send(*cmd, 5029);
  EXPECT_EQ(GetEdgeEnhancementType(&series), 14);
  series.globalStack = true;
  EXPECT_EQ(GetEdgeEnhancementType(&series), 0);
  EXPECT_TRUE(UnregisterGlobalCommand(CEdgeEnhancementCmd::kCommandId));
}

TEST(EdgeEnhancementCmd, StrengthsNameTypes) {
  const int expected[] = {0, 13, 14, 15, 16, 17, 18, 19, 20, 21, 0};
  for (int s = 0; s <= 10; ++s) EXPECT_EQ(EdgeEnhancementTypeFromStrength(s), expected[s]) << s;
  EXPECT_EQ(EdgeEnhancementTypeFromStrength(-1), 0);
}

}  // namespace
