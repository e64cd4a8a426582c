/*
 * Runs the rows of the key action table against a recorder that takes the viewer's place and
 * compares the calls they make, as text, with expected patterns. An action gets only a view
 * pointer, so it finds the recorder through the services pointer that the fixture sets before each
 * test and clears after it. RunOnce empties the record, runs one action and joins its calls with a
 * bar. The first test covers the table with and without a view; the others change native mode,
 * rights, cardiology mode or allowed commands, and the last goes through the key executor.
 */
#include "viewer/editors/key_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Records every call as text; the view is told apart by its address only.
class Recorder : public IKeyActionServices {
 public:
  std::vector<std::string> calls;
  // Questions about permission, rights and modes are answered without being recorded, so a row
  // that is turned down leaves an empty record unless it beeps.
  std::set<int> refused;  // commands the view does not allow
  // Both rights are granted by default, so the plain run over the table meets no beep.
  std::set<std::wstring> rights{L"PrState_Insert", L"Mark_QC"};
  bool cardio = false;
  bool native = false;

  // Tests the pointer for null and nothing more, so the view need not be a real object.
  static std::string V(CZor2View* view) { return view ? "view" : "none"; }
  void Add(const std::string& text) { calls.push_back(text); }

  void ExecuteViewerCommand(int id, CZor2View* view) override {
    Add("pool " + std::to_string(id) + " " + V(view));
  }
  void PostMainCommand(int id) override { Add("main " + std::to_string(id)); }
  // Takes no id, so the text is fixed. A frame handler's text also begins with "frame" but ends
  // with the view.
  void PostPriorsFrameMessage() override { Add("frame 1828"); }
  void PostViewCommand(CZor2View* view, int id) override {
    Add("post " + std::to_string(id) + " " + V(view));
  }
  bool IsViewCommandAllowed(CZor2View*, int id) override { return !refused.count(id); }
  void ActivateModeCommand(CZor2View* view, int id) override {
    Add("mode " + std::to_string(id) + " " + V(view));
  }
  void RunViewCommand(CZor2View* view, int id) override {
    Add("command " + std::to_string(id) + " " + V(view));
  }
  void RunZoomCommand(CZor2View* view, int id) override {
    Add("zoom " + std::to_string(id) + " " + V(view));
  }
  void PageSeries(CZor2View* view, int id) override {
    Add("page " + std::to_string(id) + " " + V(view));
  }
  // The direction takes the place of an id in the text, which is why the patterns for these rows
  // contain no number.
  void StepSeries(CZor2View* view, bool next) override {
    Add(std::string(next ? "next" : "prev") + " series " + V(view));
  }
  void RunViewHandler(CZor2View* view, int id) override {
    Add("handler " + std::to_string(id) + " " + V(view));
  }
  bool RunFrameHandler(CZor2View* view, int id) override {
    Add("frame " + std::to_string(id) + " " + V(view));
    // Reports success each time, so what a row does after a failed frame handler is not exercised
    // here.
    return true;
  }
  void RunApplicationHandler(CZor2View* view, int id) override {
    Add("app " + std::to_string(id) + " " + V(view));
  }
  bool HasStudyRight(const std::wstring& right) override { return rights.count(right) != 0; }
  void WarningBeep() override { Add("beep"); }
  bool IsCardiologyMode() override { return cardio; }
  bool IsNativeMammoMode() override { return native; }
  void ResetPerfCounters() override { Add("perf reset"); }
  void ShowApplyHangingProtocolDialog(CZor2View* view) override { Add("hp dialog " + V(view)); }
};

// What a row does with no view and with a view; "%d" stands for the row's id.
struct Behaviour {
  // An empty pattern means the row must call nothing, and a bar separates two calls made in order.
  const char* none;
  // Ending in "none" here means that the row drops the view it was given and passes null on.
  const char* view;
  std::vector<int> ids;
};

// Both ends are included: 37105 to 37114 gives ten ids.
std::vector<int> Range(int first, int last) {
  std::vector<int> ids;
  for (int id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

const std::vector<Behaviour>& Behaviours() {
  // Built on the first call and kept, so the reference returned stays valid.
  static const std::vector<Behaviour> b = {
      {"pool %d none", "pool %d none",
       {32946, 32787, 32829, 762, 32870, 44112, 44126, 36504, 36505, 36506, 36502, 36512, 36511,
        36509, 36508, 36507, 36514, 36510}},
      {"pool %d none", "pool %d view", {32840, 32815, 36515, 36516, 52019}},
      {"pool %d none", "pool %d none", {33099}},
      {"main %d", "main %d",
       {32789, 33837, 37115, 37179, 46052, 38507, 33334, 32797, 33195, 5019,  33071, 33130,
        33131, 57601, 32978, 32981, 32984, 32933, 57608, 32970, 32963, 32900, 36579, 33388,
        33389, 33391, 33392, 33398, 33401, 36501, 36581, 36580, 33079, 33198, 33022, 33386,
        33881, 33618, 33617, 33028, 33037, 33882, 33883, 32773, 33322, 32778, 32780, 33379,
        33321, 32958, 32988, 828,   33720, 32872, 32875, 32874, 32873, 32876, 33829, 643,
        647,   648,   33835, 33836, 733,   37246, 37095, 52538, 37250, 37252}},
      {"main 65235", "main 65235", {6629}},
      {"main 65231", "main 65231", {6630}},
      {"main %d|frame 1828", "main %d|frame 1828", {33215}},
      {"", "post %d view", {33194, 33319, 32824, 33412, 36563, 36564, 36567, 65396}},
      {"", "post %d view", {32945, 32927, 32929, 32792, 32799, 37090}},
      {"", "post %d view", Range(37105, 37114)},
      {"mode %d none", "mode %d none", {32790, 32776, 32794, 33013, 32899}},
      {"mode %d none", "mode %d view", {33381}},
      {"", "command %d view", {32788, 32786, 33014, 37256, 33020}},
      {"", "zoom %d view", {33000, 33001, 33002, 33003, 33212, 33213, 33214, 33004}},
      {"", "page %d view", {32989, 32990, 33016, 33017, 33019, 33018, 33340, 33341}},
      {"", "next series view", {65204}},
      {"", "prev series view", {65203}},
      {"", "handler %d view",
       {33403, 577, 33193, 32791, 65329, 33223, 33199, 33221, 32795, 33378, 33523, 33054, 32901,
        32922, 33077}},
      {"", "app %d view", {33204}},
      {"", "hp dialog view", {36562}},
      {"frame %d none", "frame %d view",
       {33010, 32999, 32985, 33385, 4634, 42022, 35002, 32986}},
      {"app %d none", "app %d view", {33196, 33336}},
      {"perf reset", "perf reset", {33832}},
      {"", "", {33831, 32975}},
      // Native mammography outside the native mode.
      {"", "", {37265, 37266, 37268, 37269, 5401, 5404, 5402, 5403, 5405, 5406, 5407, 5408,
                5409, 5410, 5411, 5413, 5412, 5414, 5415, 5416, 5417, 5418, 5419, 5420, 5421}},
  };
  return b;
}

// Fills in the first %d only; a pattern without one is returned as it is. That suits rows that
// send another number than their own id, such as 6629, which sends 65235.
std::string Expand(const char* pattern, int id) {
  std::string text = pattern;
  const std::size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(id));
  return text;
}

// Two calls "main 33215" and "frame 1828" become "main 33215|frame 1828", and no calls give an
// empty string.
std::string Joined(const std::vector<std::string>& calls) {
  std::string text;
  for (const std::string& call : calls) text += (text.empty() ? "" : "|") + call;
  return text;
}

class KeyActions : public ::testing::Test {
 protected:
  void SetUp() override { SetKeyActionServices(&recorder); }
  // The recorder is a member of the fixture, so the global pointer must not outlive the test.
  void TearDown() override { SetKeyActionServices(nullptr); }
  // Searches the whole table, native rows included, and gives null for an id that is not there.
  KeyAction Action(int id) {
    for (int i = 0; i < kKeyActionRows; ++i)
      if (KeyActionTable()[i].commandId == id) return KeyActionTable()[i].action;
    return nullptr;
  }
  std::string RunOnce(int id, CZor2View* view) {
    recorder.calls.clear();
    KeyAction action = Action(id);
    // No pattern expands to this word, so an id absent from the table fails the comparison instead
    // of calling a null pointer.
    if (!action) return "missing";
    action(view);
    return Joined(recorder.calls);
  }

  Recorder recorder;
  int viewObject = 0;
  // The address of a plain int serves as a view that is not null. It is only passed along and
  // compared, so it must not be dereferenced.
  CZor2View* view = reinterpret_cast<CZor2View*>(&viewObject);
};

// Checks both directions: each listed id must be found in the table and behave as its pattern
// says, and each table row must be listed. A new row therefore needs an entry in Behaviours and
// new totals here.
TEST_F(KeyActions, EveryRowRunsItsCommandWithAndWithoutView) {
  std::set<int> covered;
  for (const Behaviour& behaviour : Behaviours())
    for (int id : behaviour.ids) {
      // The insertion fails for an id already seen, which catches one listed under two behaviours.
      EXPECT_TRUE(covered.insert(id).second) << id << " listed twice";
      EXPECT_EQ(RunOnce(id, nullptr), Expand(behaviour.none, id)) << id << " with no view";
      EXPECT_EQ(RunOnce(id, view), Expand(behaviour.view, id)) << id << " with a view";
    }
  EXPECT_EQ(covered.size(), 205u);
  // Every table row is covered, actions and ids distinct, native rows last in their order.
  std::set<KeyAction> actions;
  for (int i = 0; i < kKeyActionRows; ++i) {
    EXPECT_TRUE(covered.count(KeyActionTable()[i].commandId)) << i;
    actions.insert(KeyActionTable()[i].action);
  }
  // As many distinct functions as ids, so no two rows share an action. The 25 native rows follow
  // the 180 general ones, at indexes 180 to 204.
  EXPECT_EQ(actions.size(), 205u);
  EXPECT_EQ(KeyActionTable()[180].commandId, 37265);
  EXPECT_EQ(KeyActionTable()[204].commandId, 5421);
}

// In native mode these rows post their own id to the main frame whether or not there is a view;
// outside it they stay silent.
TEST_F(KeyActions, NativeRowsPostOnlyInNativeMode) {
  recorder.native = true;
  for (int i = kKeyActionGeneralRows; i < kKeyActionRows; ++i) {
    const int id = KeyActionTable()[i].commandId;
    EXPECT_EQ(RunOnce(id, nullptr), "main " + std::to_string(id));
    EXPECT_EQ(RunOnce(id, view), "main " + std::to_string(id));
  }
  recorder.native = false;
  // The last RunOnce left its call in the record, which would hide whether the direct call below
  // adds one.
  recorder.calls.clear();
  SendNativeMammoCommand(5401);
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(KeyActions, RightsCardiologyAndAllowedCommands) {
  struct Case {
    int id;
    const char* setup;  // "no-insert", "no-qc", "cardio", "refused"
    const char* viewResult;
  };
  // Pairs of cases show which condition a row depends on: 4634 beeps without PrState_Insert but
  // not without Mark_QC, and 33385 the other way round. 33010 still runs in cardiology mode, and
  // 33194 is posted even when the view refuses it.
  const Case cases[] = {
      {33099, "no-insert", "beep"},        {4634, "no-insert", "beep"},
      {4634, "no-qc", "frame 4634 view"},  {33385, "no-qc", "beep"},
      {33385, "no-insert", "frame 33385 view"},
      {32985, "cardio", ""},               {32986, "cardio", ""},
      {32901, "cardio", ""},               {32922, "cardio", ""},
      {33010, "cardio", "frame 33010 view"},
      {32945, "refused", ""},              {37110, "refused", ""},
      {33020, "refused", ""},              {33204, "refused", ""},
      {33054, "refused", ""},              {33194, "refused", "post 33194 view"},
  };
  for (const Case& c : cases) {
    // Back to the defaults before each case, so that exactly one condition differs.
    recorder.rights = {L"PrState_Insert", L"Mark_QC"};
    recorder.cardio = false;
    recorder.refused.clear();
    const std::string setup = c.setup;
    if (setup == "no-insert") recorder.rights.erase(L"PrState_Insert");
    if (setup == "no-qc") recorder.rights.erase(L"Mark_QC");
    if (setup == "cardio") recorder.cardio = true;
    if (setup == "refused") recorder.refused.insert(c.id);
    EXPECT_EQ(RunOnce(c.id, view), c.viewResult) << c.id << " " << setup;
  }
}

TEST_F(KeyActions, TableReachesTheExecutor) {
  InstallKeyActionTable();
  // Only the 180 general rows count here, although the full table has 205; native mode is off in
  // this test.
  EXPECT_EQ(KeyActionCount(), 180);
  // From command to action and back, which works only because no two rows share an action.
  EXPECT_EQ(CommandForKeyAction(KeyActionForCommand(33215)), 33215);
  CKeyExecutor executor;
  executor.BuildDefaultAssignments();
  // Ctrl+F runs FLIP on the view through the view's command object; here with no modifier
  // state source the layer's thread state (nothing held) applies, so only plain keys run.
  recorder.calls.clear();
  EXPECT_TRUE(executor.ExecuteKey(view, 0x0100, 'M', 0, false));
  EXPECT_EQ(Joined(recorder.calls), "main 33079");
  recorder.calls.clear();
  EXPECT_TRUE(executor.ExecuteKey(view, 0x0100, 38, 0, false));
  EXPECT_EQ(Joined(recorder.calls), "page 32989 view");
  // The installed table is shared state outside the fixture, so it is taken out again for the
  // tests that follow.
  SetKeyActionTable(nullptr);
}

}  // namespace
