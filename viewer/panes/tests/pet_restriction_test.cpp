// The PET review restriction over a double of the application's answers.
#include "viewer/panes/pet_restriction.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/menu.h"
#include "viewer/panes/palette_events.h"
#include "viewer/views/tests/views_fixture.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// Answers from public fields and counts the questions, so a test can tell a kept answer from a new
// one. One flag serves both permission queries.
class FakePetServices final : public IPetReviewServices {
 public:
  std::vector<int> GetOpenStudyModalities() override { return studies; }
  bool HasPetPermission(int) override { return permitted; }
  bool HasCurrentStudy() override { return !studies.empty(); }
  bool CurrentStudyHasPetPermission() override { return permitted; }
  std::wstring GetDeploymentText() override { return deployment; }
  bool DeployedLauncherExists(const std::wstring&) override {
    ++launcherAsks;
    return launcher;
  }
  bool WorkstationClientInstalled() override {
    ++clientAsks;
    return client;
  }
  bool IsNoticeSuppressed() override { return suppressed; }
  // Writes the field that IsNoticeSuppressed reads. It belongs to the double, so it survives
  // ResetPetReviewState as a stored preference would survive a restart.
  void SetNoticeSuppressed(bool on) override { suppressed = on; }
  void SavePreferences() override { ++saves; }
  // Counts the showing and returns tick as the state of the notice's box.
  bool ShowNoticeDialog(bool) override {
    ++notices;
    return tick;
  }
  std::vector<int> studies;
  bool permitted = true, launcher = false, client = false, suppressed = false, tick = false;
  std::wstring deployment;
  int launcherAsks = 0, clientAsks = 0, notices = 0, saves = 0;
};

class PetRestrictionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The code under test keeps its answers between calls, so each test starts from a reset state
    // and leaves one behind.
    ResetPetReviewState();
    former_ = SetPetReviewServices(&services_);
  }
  void TearDown() override {
    // The former services return before the reset, so nothing learned from this double reaches a
    // later test.
    SetPetReviewServices(former_);
    ResetPetReviewState();
  }
  FakePetServices services_;
  IPetReviewServices* former_ = nullptr;
};

}  // namespace

TEST_F(PetRestrictionTest, RestrictionCases) {
  struct Case {
    std::vector<int> studies;
    bool permitted;
    std::wstring deployment;
    bool launcher, client, restricted;
  } cases[] = {
      {{1, 2}, false, L"3d", true, true, false},        // no PT study: nothing restricted
      {{1, 6}, true, L"", false, false, false},         // PT, permitted, nothing installed
      {{6}, true, L"3d", true, false, true},            // the 3D application is deployed
      {{52}, true, L"", false, true, true},             // CT-PT with the workstation client
      {{1, 6}, false, L"", false, false, true},         // PT without the permission
      {{0, 52}, true, L"3d", false, false, false},      // the launcher is missing
  };
  for (const Case& c : cases) {
    // Without this reset an earlier row would decide later ones: the launcher found in the third
    // row would be remembered and make the last row, where it is missing, restricted.
    ResetPetReviewState();
    services_.studies = c.studies;
    services_.permitted = c.permitted;
    services_.deployment = c.deployment;
    services_.launcher = c.launcher;
    services_.client = c.client;
    EXPECT_EQ(IsPetReviewRestricted(), c.restricted) << c.studies.back() << " " << c.permitted;
    // PT answers as a PET modality only while the restriction holds, so the expected value is that
    // of the row; CT gives false in all rows.
    EXPECT_EQ(IsPetModality(kModalityPt), c.restricted);
    EXPECT_FALSE(IsPetModality(kModalityCt));
    // Each check pairs an item that follows the restriction with one that does not: command 33528
    // with 33529, and tool 56 with 55.
    EXPECT_EQ(IsStudyCommandDisabled(33528), c.restricted);
    EXPECT_FALSE(IsStudyCommandDisabled(33529));
    EXPECT_EQ(IsMenuCommandDisabled(577), c.restricted);
    EXPECT_EQ(IsAnnotationToolAllowed(kModalityCtPt, 56), !c.restricted);
    EXPECT_TRUE(IsAnnotationToolAllowed(kModalityCtPt, 55));
    // For graphics the modality of the view decides as well: kind 7 is refused on PT under
    // restriction but stays allowed on MR.
    EXPECT_EQ(IsGraphicKindAllowed(kModalityPt, 7), !c.restricted);
    EXPECT_TRUE(IsGraphicKindAllowed(kModalityMr, 7));
  }
}

// The client answer is computed once, also when many threads ask first at once; an empty
// deployment text is asked again, a known one is not.
TEST_F(PetRestrictionTest, AnswersAreCachedOnce) {
  services_.studies = {6};
  std::vector<std::thread> threads;
  // Only the number of questions matters here, so the results are dropped. The permission is there
  // and the deployment text is empty, which leads each thread on to the client question.
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { (void)IsPetReviewRestricted(); });
  // All threads must have ended before the counters are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(services_.clientAsks, 1);
  EXPECT_EQ(services_.launcherAsks, 0) << "an empty deployment text asks no launcher";
  // The empty text was not kept, so the new one is noticed without a reset and leads to the first
  // launcher question.
  services_.deployment = L"3d";
  services_.launcher = true;
  EXPECT_TRUE(IsPetReviewRestricted());
  // The launcher disappears after it was found. The answer must remain true and the counter at 1,
  // which shows that the double was not asked again.
  services_.launcher = false;
  EXPECT_TRUE(IsPetReviewRestricted()) << "the deployed answer is kept";
  EXPECT_EQ(services_.launcherAsks, 1);
}

// The notice: once, when the first PT view is set up on a workstation with the 3D
// applications; ticking the box saves the preference; without the permission no notice.
TEST_F(PetRestrictionTest, TheNoticeShowsOnceAndItsBoxSavesThePreference) {
  services_.studies = {6};
  services_.deployment = L"3d";
  services_.launcher = true;
  services_.tick = true;
  ShowPetCtDisabledNotice(kModalityCt);
  EXPECT_EQ(services_.notices, 0) << "a CT view shows none and leaves it due";
  ShowPetCtDisabledNotice(kModalityPt);
  ShowPetCtDisabledNotice(kModalityPt);
  EXPECT_EQ(services_.notices, 1);
  EXPECT_TRUE(services_.suppressed);
  EXPECT_EQ(services_.saves, 1);
  // The reset forgets that the notice was shown, while suppressed is still true in the double. The
  // preference alone therefore has to hold the notice back.
  ResetPetReviewState();  // a later run
  ShowPetCtDisabledNotice(kModalityPt);
  EXPECT_EQ(services_.notices, 1) << "the preference suppresses it";

  ResetPetReviewState();
  // With the preference cleared and the state reset, the missing permission is the only thing left
  // that can prevent the notice. The expected count of 1 comes from the first half of the test.
  services_.suppressed = false;
  services_.permitted = false;
  ShowPetCtDisabledNotice(kModalityPt);
  ShowPetCtDisabledNotice(kModalityPt);
  EXPECT_EQ(services_.notices, 1) << "no further notice without the permission";
}

TEST_F(PetRestrictionTest, RestrictedMenusLoseEveryFusionItem) {
  viewstest::Headless();
  services_.studies = {6};
  // A PT study together with the workstation client is enough for the restriction.
  services_.client = true;
  win::HMENU menu = ui::CreatePopupMenu();
  ui::AppendMenu(menu, win::MF_STRING, 33319, L"Fusion");
  ui::AppendMenu(menu, win::MF_STRING, 32945, L"Automatic");
  // The same identifier appears twice with another item between, so removal has to go on after its
  // first match. Of four items only 32945 may remain.
  ui::AppendMenu(menu, win::MF_STRING, 33319, L"Fusion");
  ui::AppendMenu(menu, win::MF_STRING, 577, L"SUV");
  RemoveRestrictedMenuItems(menu);
  // An assertion that stops the test, because the next check reads the item at position 0.
  ASSERT_EQ(ui::GetMenuItemCount(menu), 1);
  EXPECT_EQ(ui::GetMenuItemID(menu, 0), 32945u);
  ui::DestroyMenu(menu);
}
