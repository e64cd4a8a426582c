/*
 * Feeds reply text to the SRP listener and checks the shared options, the ready event and the text
 * buffer that result. Further tests cover the maintenance commands, the loading and saving of the
 * SHP switches, and the step protocol manager, including its use from two threads. Options, event,
 * manager and the installed callbacks are shared by the whole process. The fixtures therefore
 * reset state before a test, and callbacks that capture a test's objects are removed after use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <thread>

#include "platform/base/env.h"

#include "viewer/foundation/control_section.h"
#include "viewer/series/srp_listener.h"
#include "viewer/series/tests/reply_fixture.h"
#include "viewer/settings/reply_options.h"
#include "viewer/settings/shp_options.h"
#include "viewer/settings/step_protocols.h"

namespace {

using seriestest::Feed;

class SrpListener : public ::testing::Test {
 protected:
  // The options outlive a listener, so values from an earlier test would otherwise show up here.
  void SetUp() override { CReplyOptions::ResetForTest(); }
};

TEST_F(SrpListener, OptionsOfTheShpFile) {
  {
    CSRPRequestListener l;
    ASSERT_TRUE(Feed(l,
                     "<shp>\n[SHP_OPTIONS]\nSmart HPs=A,B\nSHP Site Enabled=true\nSHP Modality Enabled=true\n"
                     "SRP Grouping=3,a,5\n</shp>\n",
                     16));
  }
  SReplyOptions o = CReplyOptions::Get();
  EXPECT_EQ(o.smartHangingProtocols, L"A,B");
  EXPECT_TRUE(o.shpSiteEnabled);
  // An entry that is not a number becomes 0 and keeps its place: "3,a,5" gives 3, 0, 5.
  EXPECT_EQ(o.srpGrouping, (std::vector<int>{3, 0, 5}));
  EXPECT_TRUE(CReplyOptions::IsSmartHangingProtocolEnabled());
  {
    // A new listener without a reset in between, so this file is applied on top of the first one's
    // options.
    CSRPRequestListener l;
    ASSERT_TRUE(Feed(l, "<shp>\n[SHP_OPTIONS]\nSHP Site Enabled=false\n</shp>\n", 16));
  }
  // The local copy does not follow later changes and has to be fetched again.
  o = CReplyOptions::Get();
  EXPECT_TRUE(o.shpSiteEnabled) << "a later false leaves the site switch on";
  EXPECT_EQ(o.smartHangingProtocols, L"A,B") << "missing keys change nothing";
  EXPECT_EQ(o.srpGrouping, (std::vector<int>{3, 0, 5}));
}

TEST_F(SrpListener, TheReadyEventIsResetNeverReplacedAndWakesItsWaiters) {
  plat::Event& event = CSRPRequestListener::SrpReadyEvent();
  auto listener = std::make_unique<CSRPRequestListener>();
  EXPECT_EQ(&CSRPRequestListener::SrpReadyEvent(), &event);
  EXPECT_NE(event.Wait(0), WAIT_OBJECT_0);
  std::atomic<bool> woke{false};
  // The ten-second limit lets the thread end, and the test fail, if the event is never signalled.
  std::thread waiter([&] {
    woke = event.Wait(10000) == WAIT_OBJECT_0;
  });
  // A second construction while the first waiter waits must not leave it on a dead event.
  CSRPRequestListener second;
  // Feeding succeeds even though the options section is missing; only the event shows the
  // difference.
  ASSERT_TRUE(Feed(*listener, "<shp>\n</shp>\n", 128));
  EXPECT_NE(event.Wait(0), WAIT_OBJECT_0) << "an SHP file that does not parse signals nothing";
  ASSERT_TRUE(Feed(*listener, "<shp>\n[SHP_OPTIONS]\nSmart HPs=x\n</shp>\n", 128));
  // The join comes before the check so that the waiter has stored its result.
  waiter.join();
  EXPECT_TRUE(woke);
}

TEST_F(SrpListener, UnknownTagsAndClosingTags) {
  struct Probe : CSRPRequestListener {
    std::wstring Text() const { return m_currentText ? *m_currentText : L"none"; }
  } l;
  ASSERT_TRUE(Feed(l, "<other>\nline\n</other>\n", 128));
  // The unknown opening tag is dropped, but the lines after it are collected, its closing tag
  // included.
  EXPECT_EQ(l.Text(), L"line\n</other>\n");
}

TEST(ShpCommands, PresentOnlyWhileTheirSwitchesAreOn) {
  std::wstring value;
  // Only a leading number above zero counts as on: "1" does, while "0" and "yes" do not. The test
  // follows the environment it finds instead of setting it.
  const bool clear = plat::GetEnv(L"ZOR_SRP_CLEAR", value) && std::wcstol(value.c_str(), nullptr, 10) > 0;
  const auto commands = ShpMaintenanceCommands();
  const bool listed = std::any_of(commands.begin(), commands.end(),
                                  [](const SShpCommand& c) { return std::wstring(c.name) == L"SHP_FORGET_USER"; });
  EXPECT_EQ(listed, clear);
}

TEST(SHPOptions, LoadKeepsMgAndPetCtAndSaveRecomputesTheModalitySwitch) {
  CSHPOptions options;
  CBasicControlSection in;
  in.AddEntry(std::wstring(L"CT"), 1);
  in.AddEntry(std::wstring(L"MG"), 1);
  in.AddEntry(std::wstring(L"PET/CT"), 1);
  options.Load(in);
  EXPECT_EQ(options.Get(L"CT"), 1);
  // The section holds 1 for MG and PET/CT, yet Load leaves both at 0. An unknown name such as XX
  // also reads as 0.
  EXPECT_EQ(options.Get(L"MG"), 0);
  EXPECT_EQ(options.Get(L"PET/CT"), 0);
  EXPECT_EQ(options.Get(L"XX"), 0);

  struct Case {
    const wchar_t* modalities;
    int ct, petct;
    bool before, after;
  };
  // With CT on and PET/CT off, "CT,PT-CT" ends up false, so the PET/CT switch decides for a
  // combined study. Where a change is expected, the starting value is the opposite of the result,
  // so a Save that did nothing would fail.
  const Case cases[] = {
      {L"CT,PT-CT", 1, 0, true, false},
      {L"CT,PT-CT", 1, 1, false, true},
      {L"CT-PT", 0, 1, false, true},
      {L"SR,KO", 0, 0, true, true},  // no recognised modality leaves the switch
  };
  for (const Case& c : cases) {
    options.Set(L"CT", c.ct);
    options.Set(L"PET/CT", c.petct);
    {
      // The shared options are written under their lock, and the inner scope releases it before
      // Save runs.
      CLock hold(&CReplyOptions::OptionLock(), 60000);
      CReplyOptions::Options().shpModalityEnabled = c.before;
    }
    const std::wstring modalities = c.modalities;
    SetCurrentStudyModalities([modalities] { return modalities; });
    CBasicControlSection out;
    options.Save(out);
    EXPECT_EQ(CReplyOptions::Get().shpModalityEnabled, c.after) << seriestest::N(c.modalities);
    EXPECT_EQ(out.GetCount(), 12);
    EXPECT_EQ(out.GetIntData(L"PET/CT"), c.petct);
  }
  // Removes the provider so that later tests do not get this test's modalities.
  SetCurrentStudyModalities(nullptr);
}

class StepProtocols : public ::testing::Test {
 protected:
  void SetUp() override {
    GetStepProtocolManager()->ClearForTest();
    // Records each applied step with its offset, as in "MLO:0". The callback captures the fixture,
    // so TearDown must remove it.
    SetStepApplier([this](const std::wstring& step) {
      applied.push_back(step + L":" + std::to_wstring(GetStepProtocolManager()->GetStepOffset()));
    });
  }
  void TearDown() override { SetStepApplier(nullptr); }
  std::vector<std::wstring> applied;
};

TEST_F(StepProtocols, StepsOffsetsAndDuplicates) {
  StepProtocolManager& m = *GetStepProtocolManager();
  m.AddProtocol(L"Mammo", {L"CC", L"MLO", L"Both"}, true);
  m.AddProtocol(L"Other", {L"X"}, false);
  // A repeated name is ignored completely: neither the steps nor the active protocol change.
  m.AddProtocol(L"Mammo", {L"Z"}, true);
  EXPECT_EQ(m.CurrentSteps(), (std::vector<std::wstring>{L"CC", L"MLO", L"Both"})) << "the first one stays";
  EXPECT_TRUE(m.IsAtFirstStep());
  EXPECT_EQ(m.PreviousStep(), L"CC");
  EXPECT_TRUE(applied.empty()) << "nothing before the first step";
  EXPECT_EQ(m.NextStep(), L"MLO");
  EXPECT_EQ(m.NextStep(), L"Both");
  EXPECT_EQ(m.NextStep(), L"Both");
  EXPECT_TRUE(m.IsAtLastStep());
  EXPECT_EQ(applied, (std::vector<std::wstring>{L"MLO:0", L"Both:0"})) << "the last step is not applied again";
  applied.clear();
  // Each increase applies the current step again, giving Both:1 and Both:2. Activating a protocol
  // then returns to its first step with offset 0, hence X:0 and CC:0.
  m.IncreaseStepOffset();
  m.IncreaseStepOffset();
  m.ActivateProtocol(L"Other");
  m.ActivateProtocol(L"Mammo");
  m.NextStep();
  EXPECT_EQ(applied, (std::vector<std::wstring>{L"Both:1", L"Both:2", L"X:0", L"CC:0", L"MLO:0"}));
  applied.clear();
  // Three steps have indexes 0 to 2, so 7 applies nothing and 2 applies Both:0.
  m.SelectStep(7);
  m.SelectStep(2);
  EXPECT_EQ(applied, (std::vector<std::wstring>{L"Both:0"}));
  EXPECT_EQ(m.ProtocolNames(), (std::vector<std::wstring>{L"Mammo", L"Other"}));
}

TEST_F(StepProtocols, ProtocolsAreAddedWhileTheUserSteps) {
  StepProtocolManager& m = *GetStepProtocolManager();
  m.AddProtocol(L"Main", {L"A", L"B"}, true);
  // Yielding inside the callback gives the adding thread more chances to run in the middle of a
  // step.
  SetStepApplier([&](const std::wstring&) {
    std::this_thread::yield();
  });
  std::thread adder([&] {
    // The names are all different, so none is dropped as a duplicate: 500 plus Main makes 501.
    // Passing false keeps Main active.
    for (int i = 0; i < 500; ++i) m.AddProtocol(L"P" + std::to_wstring(i), {L"S"}, false);
  });
  for (int i = 0; i < 500; ++i) {
    m.NextStep();
    m.PreviousStep();
  }
  adder.join();
  EXPECT_EQ(m.ProtocolNames().size(), 501u);
  EXPECT_EQ(m.CurrentProtocolName(), L"Main");
}

}  // namespace
