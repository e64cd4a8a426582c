/*
 * Tests the control that applies one cine action to a single movie or to all registered ones, and
 * that decides whether a study counts as cine. Commands register with the control, each over its
 * own fake view, and a fake host supplies the active command, the cached study decision and the
 * image classes. An action goes to the active command or to all of them, depending on the current
 * mode and the arguments of DoControl. The tests then read the result from the commands, the views
 * and the host.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/com/activation.h"
#include "platform/ui/testkit.h"
#include "viewer/cine/global_cine_ctrl.h"
#include "viewer/cine/movie_ctrl.h"
#include "viewer/cine/tests/cardio_fixture.h"

namespace {

using cardiotest::CFakeMovieView;
namespace ui = plat::ui;

// Plain fields stand in for the application's answers. Each change of the follow setting is also
// logged, because a switch off and on again would leave no trace in the final value.
class CFakeHost : public IGlobalCineHost {
 public:
  CCardioCmd* FindActiveCardioCommand() override { return active; }
  int GetCachedCineStudy() override { return cached; }
  std::vector<std::string> GetFirstImageSopClasses() override { return sopClasses; }
  void WatchFirstImages() override { ++watches; }
  bool GetFollowOtherDocuments() override { return follow; }
  void SetFollowOtherDocuments(bool on) override {
    follow = on;
    followSeen.push_back(on);
  }

  CCardioCmd* active = nullptr;
  int cached = 0;
  std::vector<std::string> sopClasses;
  int watches = 0;
  bool follow = true;
  std::vector<bool> followSeen;
};

class GlobalCineCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    CoInitialize(nullptr);
    GetFrameCache().Clear();
    SetSingleSeriesMode(false);
    control.SetHost(&host);
    // The views get 10, 11 and 12 images, so clamping to the last image gives a different result
    // for each. The active command is the middle one, which shows up code that simply takes the
    // first or the last.
    for (int i = 0; i < 3; ++i) {
      views.push_back(std::make_unique<CFakeMovieView>(10 + i));
      commands.push_back(std::make_unique<CCardioCmd>(views.back().get()));
      control.Register(commands.back().get());
    }
    host.active = commands[1].get();
  }
  void TearDown() override {
    // Commands leave the control before they are destroyed, and they go before the views they
    // point to.
    for (auto& c : commands) control.Unregister(c.get());
    commands.clear();
    views.clear();
    WaitForCardioPrecacheThreads(10000);
    GetFrameCache().Clear();
    CoUninitialize();
  }
  // Counts the registered commands whose movie is playing; a paused movie doesn't count.
  int Playing() {
    int n = 0;
    for (auto& c : commands) n += c->IsMoviePlaying(true) ? 1 : 0;
    return n;
  }

  CGlobalCineCtrl control;
  CFakeHost host;
  std::vector<std::unique_ptr<CFakeMovieView>> views;
  std::vector<std::unique_ptr<CCardioCmd>> commands;
};

// A cached value of 1 or 2 settles the answer as yes or no, whatever the classes say, and -1 gives
// no. Only 0 leads to the classes, where one cine class among others is enough. An empty class
// means an image that hasn't arrived: the answer is no for now, and the host is asked once to
// watch for it.
TEST_F(GlobalCineCtrlTest, CineStudyDecisions) {
  struct SCase {
    const char* name;
    int cached;
    std::vector<std::string> classes;
    bool cine;
    int watches;
  } cases[] = {
      {"CT only", 0, {"1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.5.1.4.1.1.2"}, false, 0},
      {"one ultrasound multi-frame", 0, {"1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.5.1.4.1.1.3.1"}, true, 0},
      {"angiography", 0, {"1.2.840.10008.5.1.4.1.1.12.1"}, true, 0},
      {"incomplete CT", 0, {"1.2.840.10008.5.1.4.1.1.2", ""}, false, 1},
      {"cached yes", 1, {}, true, 0},
      {"cached no", 2, {"1.2.840.10008.5.1.4.1.1.3.1"}, false, 0},
      {"no layout data", -1, {"1.2.840.10008.5.1.4.1.1.3.1"}, false, 0},
  };
  for (const SCase& c : cases) {
    // Each case gets its own control, so a decision remembered from one case can't reach the next.
    CGlobalCineCtrl fresh;
    CFakeHost h;
    h.cached = c.cached;
    h.sopClasses = c.classes;
    fresh.SetHost(&h);
    EXPECT_EQ(fresh.IsCineStudy(), c.cine) << c.name;
    EXPECT_EQ(h.watches, c.watches) << c.name;
  }
  // The incomplete collection is asked again when the images arrive.
  CGlobalCineCtrl later;
  CFakeHost h;
  h.sopClasses = {"1.2.840.10008.5.1.4.1.1.2", ""};
  later.SetHost(&h);
  EXPECT_FALSE(later.IsCineStudy());
  h.sopClasses = {"1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.5.1.4.1.1.7.4"};
  EXPECT_TRUE(later.IsCineStudy());
  EXPECT_TRUE(later.IsCineSopClass("1.2.840.10008.5.1.4.1.1.14.1"));
  // This UID begins with the whole ultrasound multi-frame UID ending in 3.1, so a comparison of
  // prefixes would wrongly accept it.
  EXPECT_FALSE(later.IsCineSopClass("1.2.840.10008.5.1.4.1.1.3.10"));
  CGlobalCineCtrl none;
  EXPECT_FALSE(none.IsCineStudy()) << "no layout data without a host";
}

TEST_F(GlobalCineCtrlTest, SingleAgainstAllForPlay) {
  control.DoControl(CGlobalCineCtrl::kSingle, false);
  EXPECT_FALSE(control.IsApplyToAll());
  control.DoControl(CGlobalCineCtrl::kPlay, false);
  EXPECT_TRUE(commands[1]->IsMoviePlaying(true));
  EXPECT_EQ(Playing(), 1) << "only the active view's movie";
  control.DoControl(CGlobalCineCtrl::kStop, false);
  EXPECT_EQ(Playing(), 0);
  control.DoControl(CGlobalCineCtrl::kAll, false);
  control.DoControl(CGlobalCineCtrl::kPlay, false);
  EXPECT_EQ(Playing(), 3);
  EXPECT_EQ(control.GetLastAction(), CGlobalCineCtrl::kPlay);
  EXPECT_TRUE(control.IsAnyMoviePlayingOrPaused());
  control.DoControl(CGlobalCineCtrl::kPause, false);
  EXPECT_EQ(Playing(), 0);
  EXPECT_EQ(control.GetLastAction(), CGlobalCineCtrl::kPause);
  const std::vector<CCardioGraph*> graphs = control.CollectMovieWindows();
  EXPECT_EQ(graphs.size(), 3u);
  // The graphs come with a reference each, which the caller has to release.
  for (CCardioGraph* g : graphs) g->Release();
  control.StopAll();
  EXPECT_FALSE(control.IsAnyMoviePlayingOrPaused());
  for (auto& c : commands) EXPECT_FALSE(c->IsActive());
}

TEST_F(GlobalCineCtrlTest, ForwardsIsAlwaysAllAndStopReachesAHiddenView) {
  // With true as the second argument the action goes to all commands whatever the mode; with false
  // the mode decides. The last Stop of this test relies on it, as Single is still on by then.
  control.DoControl(CGlobalCineCtrl::kPlay, true);
  ASSERT_EQ(Playing(), 3);
  control.DoControl(CGlobalCineCtrl::kSingle, false);
  control.DoControl(CGlobalCineCtrl::kBackwards, false);
  EXPECT_FALSE(commands[1]->IsForward());
  EXPECT_TRUE(commands[0]->IsForward()) << "Backwards in Single mode: the active view only";
  // Turned back by hand so that a command other than the active one has something to change;
  // otherwise Forwards could pass while touching the active view only.
  commands[0]->SetForward(false);
  control.DoControl(CGlobalCineCtrl::kForwards, false);
  for (auto& c : commands) EXPECT_TRUE(c->IsForward());
  // A hidden view: Play for it is ignored, Stop stops it.
  views[2]->window.ShowWindow(plat::ui::win::SW_HIDE);
  ASSERT_FALSE(commands[2]->IsViewVisible());
  // The third argument aims the action at one command, here the hidden one, and leaves the other
  // movies alone.
  control.DoControl(CGlobalCineCtrl::kPause, false, commands[2].get());
  EXPECT_TRUE(commands[2]->IsMoviePlaying(true)) << "hidden: only Stop applies";
  control.DoControl(CGlobalCineCtrl::kStop, false, commands[2].get());
  EXPECT_TRUE(commands[2]->IsStopped(true));
  EXPECT_TRUE(commands[0]->IsMoviePlaying(true));
  control.DoControl(CGlobalCineCtrl::kStop, true);
  EXPECT_EQ(Playing(), 0);
}

TEST_F(GlobalCineCtrlTest, SetFrameAllAndTheDialogBarStates) {
  control.SetFrameAll(4);
  for (auto& v : views) EXPECT_EQ(v->current, 4);
  control.SetFrameAll(11);  // beyond the first view's 10 images: its last one
  EXPECT_EQ(views[0]->current, 9);
  EXPECT_EQ(views[1]->current, 10);
  EXPECT_EQ(views[2]->current, 11);
  // Two calls so far, and each switched following off and then on again, ending in the state it
  // found.
  EXPECT_EQ(host.followSeen, (std::vector<bool>{false, true, false, true}));
  EXPECT_TRUE(host.follow);
  // With the movies paused the movies move.
  control.DoControl(CGlobalCineCtrl::kPlay, true);
  control.DoControl(CGlobalCineCtrl::kPause, true);
  control.SetFrameAll(2);
  // While the movies are paused, both the movie and the view behind it have to land on the frame.
  for (auto& c : commands) EXPECT_EQ(c->GetCurrentFrame(), 2);
  for (auto& v : views) EXPECT_EQ(v->current, 2);
  // Pause and All are the states in force, so they show as checked and can't be chosen again,
  // whereas Forwards is checked but stays enabled.
  struct SCase {
    int id;
    bool enabled;
    int checked;
  } paused[] = {{CGlobalCineCtrl::kPlay, true, 0},     {CGlobalCineCtrl::kPause, false, 1},
                {CGlobalCineCtrl::kStop, true, 0},     {CGlobalCineCtrl::kFirst, true, 0},
                {CGlobalCineCtrl::kForwards, true, 1}, {CGlobalCineCtrl::kBackwards, true, 0},
                {CGlobalCineCtrl::kBounce, true, 0},   {CGlobalCineCtrl::kSingle, true, 0},
                {CGlobalCineCtrl::kAll, false, 1}};
  for (const SCase& c : paused) {
    SCineControlState state;
    control.UpdateControl(c.id, state);
    EXPECT_EQ(state.enabled, c.enabled) << c.id;
    EXPECT_EQ(state.checked, c.checked) << c.id;
  }
  // Without an active command Play is disabled, although registered movies are still there and
  // paused.
  host.active = nullptr;
  SCineControlState state;
  control.UpdateControl(CGlobalCineCtrl::kPlay, state);
  EXPECT_FALSE(state.enabled);
  control.DoControl(CGlobalCineCtrl::kStop, true);
}

}  // namespace
