/*
 * Runs the cardio movie command against a fake series view and checks what it does to the view's
 * other commands, the current image, the tiling and the series sync mode. The fixture builds a
 * view of 12 images and a command on top of it for each test, after putting the process-wide
 * settings and the frame cache into a known state. Tests then drive the command and read the
 * results back from the fake, from the command and from the global sync mode.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/com/activation.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"
#include "viewer/cine/cardio_cmd.h"
#include "viewer/cine/movie_ctrl.h"
#include "viewer/cine/tests/cardio_fixture.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

namespace {

using cardiotest::CFakeMovieView;

class CardioCmdTest : public ::testing::Test {
 protected:
  // The global settings come first, so the view and the command are built with single series mode
  // on and sync mode 3. FramesAndPlayStates relies on that 3 when it checks what stopping puts
  // back.
  void SetUp() override {
    uitest::Headless();
    CoInitialize(nullptr);
    GetFrameCache().Clear();
    SetCardioApplyToAll([] { return false; });
    SetSingleSeriesMode(true);
    SetSeriesSyncMode(3);
    view = std::make_unique<CFakeMovieView>(12);
    command = std::make_unique<CCardioCmd>(view.get());
  }
  // The command goes before the view because it was given a plain pointer to it. Precache threads
  // are waited for before the frame cache is cleared, so none of them can fill it again
  // afterwards, and COM is closed last.
  void TearDown() override {
    command.reset();
    view.reset();
    SetSingleSeriesMode(false);
    WaitForCardioPrecacheThreads(10000);
    GetFrameCache().Clear();
    SetCardioApplyToAll(nullptr);
    CoUninitialize();
  }
  // Counts ids rather than distinct states, so a full count equals the length of kShownCommands.
  // The fake adds a command for each of those ids, which is why the lookup result is used without
  // a null check.
  int DisabledShownCommands() {
    int n = 0;
    for (std::uint32_t id : CCardioCmd::kShownCommands) n += view->FindCommand(id)->IsDisabled() ? 1 : 0;
    return n;
  }

  std::unique_ptr<CFakeMovieView> view;
  std::unique_ptr<CCardioCmd> command;
};

TEST_F(CardioCmdTest, RestrictionsInSingleSeriesMode) {
  command->Activate();
  ASSERT_TRUE(command->IsActive());
  command->Hide();
  // The first four ids are refused in both states, the next four are refused only while the movie
  // plays, and the last two stay allowed throughout.
  struct SCase {
    std::uint32_t id;
    bool stopped, playing;  // allowed with the movie stopped and hidden, and while it plays
  } cases[] = {
      {33079, false, false}, {32800, false, false}, {33223, false, false}, {65228, false, false},
      {32790, true, false},  {32946, true, false},  {33328, true, false},  {577, true, false},
      {32817, true, true},   {12345, true, true},
  };
  for (const SCase& c : cases) EXPECT_EQ(command->IsCommandAllowed(c.id), c.stopped) << c.id << " stopped";
  command->PlayMovie(true);
  ASSERT_TRUE(command->IsMoviePlaying(true));
  for (const SCase& c : cases) EXPECT_EQ(command->IsCommandAllowed(c.id), c.playing) << c.id << " playing";
  // The movie is still playing here, so this shows that the restrictions depend on single series
  // mode and not on playback alone. The mode is switched back on before the movie is stopped.
  SetSingleSeriesMode(false);
  for (const SCase& c : cases) EXPECT_TRUE(command->IsCommandAllowed(c.id)) << c.id;
  SetSingleSeriesMode(true);
  command->StopMovie();
  // Pins the size of the whole table, of which the cases above sample only a few ids. A change to
  // the set of restricted commands has to be matched here.
  EXPECT_EQ(command->RestrictionMap().size(), 36u);
}

TEST_F(CardioCmdTest, ShowingSwitchesTheThirtyOneCommandsOff) {
  CCommand* lens = view->FindCommand(32946);
  // The lens command is made active before the cardio command starts, so there is a non-default
  // state to capture on showing and to bring back on hiding.
  lens->ThreadProc();
  ASSERT_TRUE(lens->IsActive());
  command->Activate();
  ASSERT_TRUE(command->IsActive());
  // Hiding first gives a baseline of show count 0 with nothing disabled, from which the next Show
  // is a real change.
  command->Hide();
  EXPECT_EQ(command->GetShowCount(), 0);
  EXPECT_EQ(DisabledShownCommands(), 0);
  command->Show();
  EXPECT_EQ(command->GetShowCount(), 1);
  EXPECT_EQ(DisabledShownCommands(), 31);
  EXPECT_FALSE(lens->IsActive());
  command->Show();
  EXPECT_EQ(command->GetShowCount(), 1) << "showing a shown control changes nothing";
  command->Hide();
  EXPECT_EQ(command->GetShowCount(), 0);
  EXPECT_EQ(DisabledShownCommands(), 0);
  EXPECT_TRUE(lens->IsActive()) << "restored as captured";
}

TEST_F(CardioCmdTest, FramesAndPlayStates) {
  command->Activate();
  ASSERT_TRUE(command->IsActive());
  command->Show();
  EXPECT_EQ(command->GetFrameCount(), 12);
  command->SetCurrentFrame(4);
  EXPECT_EQ(view->current, 4);
  EXPECT_EQ(command->GetCurrentFrame(), 4);
  // Frames count from 0, so 11 is the last of 12. The number of recorded scrolls shows that a
  // request for frame 12 never reaches the view, which the unchanged frame alone would not prove.
  const std::size_t scrolls = view->scrolls.size();
  command->SetCurrentFrame(12);
  EXPECT_EQ(view->scrolls.size(), scrolls) << "the frame count is past the end";
  EXPECT_EQ(command->GetCurrentFrame(), 4);
  // Stopping while stopped does nothing; the synchronisation command gets its flags back.
  CCommand* sync = view->FindCommand(CCardioCmd::kSyncCommand);
  // Makes the sync command active and enabled before playing. Playing turns it off and disables it
  // and moves the sync mode from 3 to 16; stopping must undo all three.
  sync->ThreadProc();
  command->PlayMovie(true);
  EXPECT_TRUE(command->IsMoviePlaying(true));
  EXPECT_TRUE(sync->IsDisabled());
  EXPECT_FALSE(sync->IsActive());
  EXPECT_EQ(GetSeriesSyncMode(), 16);
  command->PauseMovie(true);
  EXPECT_TRUE(command->IsMoviePaused(true));
  command->StopMovie();
  EXPECT_TRUE(command->IsStopped(true));
  EXPECT_EQ(GetSeriesSyncMode(), 3);
  EXPECT_TRUE(sync->IsActive());
  EXPECT_FALSE(sync->IsDisabled());
  command->StopMovie();
  EXPECT_TRUE(command->IsStopped(true));
  // Rates: the requested one while not running.
  command->SetMovieRate(30.0);
  EXPECT_DOUBLE_EQ(command->GetPlaybackRate(), 30.0);
  EXPECT_DOUBLE_EQ(command->GetSourceRate(), 30.0);
}

TEST_F(CardioCmdTest, ViewDestroyedWhilePlayingKeepsTheLastFrameShown) {
  command->Activate();
  ASSERT_TRUE(command->IsActive());
  command->PlayMovie(true);
  ASSERT_TRUE(command->IsMoviePlaying(true));
  // Waits until playback has left frame 0, because the fake starts at image 0 and a final frame of
  // 0 could not be told from no scroll at all.
  ASSERT_TRUE(ui::testkit::PumpUntil([&] { return command->GetMovieCtrl()->GetCurrentFrame() > 0; }, 5000));
  // Kept only as a value to look up in the register after the command is gone; the test does not
  // dereference it then.
  CCardioCmd* raw = command.get();
  EXPECT_TRUE(CCardioCmd::IsRegisteredCardioCmd(raw));
  command->DestroyMovie();
  ASSERT_FALSE(view->scrolls.empty());
  const int last = view->scrolls.back();
  EXPECT_EQ(view->current, last);
  EXPECT_GT(last, 0);
  command.reset();
  EXPECT_FALSE(CCardioCmd::IsRegisteredCardioCmd(raw));
}

TEST_F(CardioCmdTest, SingleLayoutIsForcedAndRestored) {
  // Sets the fake's tiling directly, as the layout to be remembered. The command is not activated
  // in this test, so entering and restoring the layout must work without that.
  view->columns = 2;
  view->rows = 2;
  command->EnterSingleLayout();
  EXPECT_EQ(view->columns, 1);
  EXPECT_EQ(view->rows, 1);
  EXPECT_TRUE(view->FindCommand(33079)->IsDisabled());
  command->RestoreLayout();
  EXPECT_EQ(view->columns, 2);
  EXPECT_EQ(view->rows, 2);
  EXPECT_FALSE(view->FindCommand(33079)->IsDisabled());
}

}  // namespace
