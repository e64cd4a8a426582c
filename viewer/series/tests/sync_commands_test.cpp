// The synchronisation commands: flags, resets, events and document calls of each command, and
// the check marks and enabled states of their items as tables.
#include "viewer/series/sync_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/settings/sync_settings.h"
#include "viewer/views/zor2_doc.h"

using namespace sync_ids;

namespace {

class RecordingHost final : public ISyncCommandHost {
 public:
  CZor2Doc* GetActiveStudyDocument() override { return active; }
  bool IsPrintWindowActive() override { return printActive; }
  bool IsSingleSeriesMode() override { return singleSeries; }
  int CountGlobalStacksInUse() override { return globalStacks; }
  bool IsPrimaryStudyPetCt() override { return petCt; }
  void SendToolLink(const wchar_t* text) override { links.push_back(text); }
  bool IsImageRegistrationRunning() override { return registrationRunning; }
  void PostLinkRefresh() override { ++linkRefreshes; }
  void ValidateCalibration() override { ++calibrationChecks; }
  bool AreAllMonitorsCalibrated() override { return calibrated; }
  void BroadcastLinkUnlink(bool link, bool refreshOnly) override {
    events.push_back(std::wstring(link ? L"link" : L"unlink") + (refreshOnly ? L" refresh" : L""));
  }
  void BroadcastSizeSync(bool on) override { events.push_back(on ? L"size on" : L"size off"); }
  void StoreSyncFlags(std::uint32_t flags) override { stored.push_back(flags); }

  CZor2Doc* active = nullptr;
  bool printActive = false, singleSeries = false, petCt = false;
  bool registrationRunning = false, calibrated = true;
  int globalStacks = 0;
  int linkRefreshes = 0, calibrationChecks = 0;
  std::vector<std::wstring> links, events;
  std::vector<std::uint32_t> stored;
};

// A document that is registered for as long as it lives. Declaring one in a test is enough to make
// the commands see it, so the place of the declaration matters: commands run before it find no
// document.
class SyncDoc final : public CZor2Doc, public ISyncDocument {
 public:
  SyncDoc() { RegisterDocument(this); }
  ~SyncDoc() override { UnregisterDocument(this); }
  void RecordSyncReference() override { ++references; }
  bool SynchronizeOthers(bool passOn) override {
    synchronised.push_back(passOn);
    return true;
  }
  int references = 0;
  std::vector<bool> synchronised;
};

class SyncCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SyncSettings::syncFlags = 0;
    SyncSettings::syncResetPending = false;
    SyncSettings::wlSync = SyncSettings::fovSync = SyncSettings::sizeSync = false;
    SetSyncCommandHost(&host_);
  }
  void TearDown() override {
    // host_ is destroyed with the fixture, so the pointer is cleared first; a command run later
    // would otherwise reach a dead object.
    SetSyncCommandHost(nullptr);
    SyncSettings::syncFlags = 0;
    SyncSettings::syncResetPending = false;
    SyncSettings::wlSync = SyncSettings::fovSync = SyncSettings::sizeSync = false;
  }
  RecordingHost host_;
};

}  // namespace

TEST_F(SyncCommandsTest, ToggleAndReapply) {
  CSyncCmd sync;
  // On at start: the toggle switches off without any document: no link event, method kept.
  sync.Execute(kSync);
  EXPECT_EQ(SyncSettings::syncFlags, SyncSettings::kOff);
  EXPECT_FALSE(sync.IsActive());
  EXPECT_EQ(host_.links, (std::vector<std::wstring>{L"Off"}));
  EXPECT_TRUE(host_.events.empty());
  EXPECT_EQ(host_.stored, (std::vector<std::uint32_t>{SyncSettings::kOff}));

  // With a document: on again, reset pending, link event, the document synchronises others.
  SyncDoc doc;
  sync.Execute(kSync);
  EXPECT_EQ(SyncSettings::syncFlags, 0u);
  EXPECT_TRUE(SyncSettings::syncResetPending);
  EXPECT_TRUE(sync.IsActive());
  EXPECT_EQ(host_.links.back(), L"On");
  EXPECT_EQ(host_.events, (std::vector<std::wstring>{L"link"}));
  // host_.active is still null here, so the toggle reaches the document through its registration
  // and not as the active one. The single entry means one call, with passOn false.
  EXPECT_EQ(doc.synchronised, (std::vector<bool>{false}));

  // Another subsystem sets the off bit and re-applies: no flip, no link event.
  SyncSettings::syncFlags |= SyncSettings::kOff;
  // The off bit was set by hand, so a toggle would clear it again. kReapply must leave the flags
  // as it finds them and act on them, which shows in the new "Off" link text.
  sync.Execute(kReapply);
  EXPECT_EQ(SyncSettings::syncFlags, SyncSettings::kOff);
  EXPECT_FALSE(sync.IsActive());
  EXPECT_EQ(host_.links.back(), L"Off");
  EXPECT_EQ(host_.events.size(), 1u);

  // Suspending broadcasts the link state as a refresh.
  sync.SetDisabled(true);
  EXPECT_TRUE(sync.IsDisabled());
  // The off bit is still set from the step before, which is why the refresh says unlink.
  EXPECT_EQ(host_.events.back(), L"unlink refresh");
}

TEST_F(SyncCommandsTest, MethodsAndInterStudies) {
  CSyncCmd sync;
  SyncDoc doc;
  host_.active = &doc;
  struct Step {
    std::uint32_t command;
    std::uint32_t flagsBefore;
    bool resetBefore;
    std::uint32_t flagsAfter;
    bool resetAfter;
    int references;    // relative methods: every document records its reference
    int synchronised;  // absolute methods: the active document synchronises
  };
  // In the hex flags the low digit is the method (0 absolute number, 1 relative number, 2 absolute
  // position, 3 relative position, 4 registration), 0x10 is off and 0x20 inter-studies. A method
  // command keeps the two bits: relative number turns 0x30 into 0x31. Inter-studies on 0x02 gives
  // 0x23, as the bit is added and 2 becomes 3; switching it off gives 0x03, so the absolute
  // position does not come back. Choosing the method already set raises no reset but still reaches
  // the documents.
  const Step steps[] = {
      {kByAbsoluteNumber, 0, false, 0, false, 0, 1},  // the same method keeps the reset
      {kByRelativeNumber, 0x30, false, 0x31, true, 1, 0},
      {kByRelativeNumber, 0x31, false, 0x31, false, 1, 0},
      {kByAbsolutePosition, 0x01, true, 0x02, true, 0, 1},
      {kByRelativePosition, 0x10, false, 0x13, true, 1, 0},
      {kByRegistration, 0x20, false, 0x24, true, 0, 1},
      {kInterStudies, 0x02, false, 0x23, true, 1, 0},   // absolute position becomes relative
      {kInterStudies, 0x23, false, 0x03, false, 0, 0},  // off: nothing else
      {kInterStudies, 0x00, false, 0x20, true, 0, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.command << " from " << s.flagsBefore);
    SyncSettings::syncFlags = s.flagsBefore;
    SyncSettings::syncResetPending = s.resetBefore;
    doc.references = 0;
    doc.synchronised.clear();
    sync.Execute(s.command);
    EXPECT_EQ(SyncSettings::syncFlags, s.flagsAfter);
    EXPECT_EQ(SyncSettings::syncResetPending, s.resetAfter);
    EXPECT_EQ(doc.references, s.references);
    EXPECT_EQ(static_cast<int>(doc.synchronised.size()), s.synchronised);
  }
  // No row posted a refresh while registrationRunning was false. With it set, one method command
  // posts exactly one.
  EXPECT_EQ(host_.linkRefreshes, 0);
  host_.registrationRunning = true;
  sync.Execute(kByRelativeNumber);
  EXPECT_EQ(host_.linkRefreshes, 1);
}

TEST_F(SyncCommandsTest, CouplingCommands) {
  CSyncGWLCmd wl;
  CSyncFOVCmd fov;
  CSyncSizeCmd size;
  wl.Execute(kWindowLevel);
  EXPECT_TRUE(SyncSettings::wlSync);
  wl.Execute(kWindowLevel);
  EXPECT_FALSE(SyncSettings::wlSync);
  EXPECT_TRUE(SyncSettings::syncResetPending);

  fov.Execute(kFov);
  EXPECT_TRUE(SyncSettings::fovSync);
  // Size on clears FOV, after the calibration check; events to the documents.
  size.Execute(kSize);
  EXPECT_TRUE(SyncSettings::sizeSync);
  EXPECT_FALSE(SyncSettings::fovSync);
  EXPECT_EQ(host_.calibrationChecks, 1);
  fov.Execute(kFov);
  EXPECT_TRUE(SyncSettings::fovSync);
  EXPECT_FALSE(SyncSettings::sizeSync) << "FOV on clears size (no size event)";
  size.Execute(kSize);
  size.Execute(kSize);
  // Size changed four times but left three events: on, cleared silently by FOV, on, off.
  EXPECT_EQ(host_.events, (std::vector<std::wstring>{L"size on", L"size on", L"size off"}));

  // An uncalibrated monitor refuses size synchronisation: nothing changes, no event.
  host_.calibrated = false;
  // FOV was left off by the steps above. Switching it on and clearing the reset mark by hand makes
  // it visible if a refused command touches either.
  SyncSettings::fovSync = true;
  SyncSettings::syncResetPending = false;
  size.Execute(kSize);
  EXPECT_TRUE(SyncSettings::fovSync);
  EXPECT_FALSE(SyncSettings::sizeSync);
  EXPECT_FALSE(SyncSettings::syncResetPending);
  EXPECT_EQ(host_.events.size(), 3u);
}

TEST_F(SyncCommandsTest, ChecksAndEnabledStates) {
  CSyncCmd sync;
  CSyncGWLCmd wl;
  CSyncFOVCmd fov;
  CSyncSizeCmd size;
  sync.ThreadProc();
  struct Case {
    const char* name;
    std::uint32_t flags;
    bool print, single, suspended, petCt;
    int stacks;
    // enabled: sync, abs no, abs pos, rel pos, registration, inter, wl, fov, size
    std::vector<bool> enabled;
    // checked: sync, abs no, rel no, abs pos, rel pos, registration, inter
    std::vector<bool> checked;
  };
  // Window/level is enabled here just for PET/CT, so with petCt off its 0 says nothing about other
  // conditions. The print-window, single-series and suspended rows therefore set petCt, and their
  // 0 comes from the condition under test. In the second row 0x23 is inter-studies by relative
  // position; absolute position is the one item disabled, since inter-studies would turn it into
  // relative.
  const Case cases[] = {
      {"plain",
       0x00,
       false,
       false,
       false,
       false,
       0,
       {1, 1, 1, 1, 1, 1, 0, 1, 1},
       {1, 1, 0, 0, 0, 0, 0}},
      {"PET/CT, relative position, inter-studies",
       0x23,
       false,
       false,
       false,
       true,
       0,
       {1, 1, 0, 1, 1, 1, 1, 1, 1},
       {1, 0, 0, 0, 1, 0, 1}},
      {"off, by registration",
       0x14,
       false,
       false,
       false,
       true,
       0,
       {1, 1, 1, 1, 1, 1, 1, 1, 1},
       {0, 0, 0, 0, 0, 1, 0}},
      {"print window: only the methods",
       0x00,
       true,
       false,
       false,
       true,
       0,
       {0, 1, 1, 1, 0, 0, 0, 0, 0},
       {1, 1, 0, 0, 0, 0, 0}},
      {"single series",
       0x00,
       false,
       true,
       false,
       true,
       0,
       {0, 0, 0, 0, 0, 0, 0, 0, 0},
       {1, 1, 0, 0, 0, 0, 0}},
      {"suspended",
       0x01,
       false,
       false,
       true,
       true,
       0,
       {0, 0, 0, 0, 0, 0, 0, 0, 0},
       {1, 0, 1, 0, 0, 0, 0}},
      {"a global stack in use",
       0x00,
       false,
       false,
       false,
       false,
       1,
       {0, 1, 1, 1, 1, 1, 0, 1, 1},
       {1, 1, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncSettings::syncFlags = c.flags;
    host_.printActive = c.print;
    host_.singleSeries = c.single;
    host_.petCt = c.petCt;
    host_.globalStacks = c.stacks;
    // The casts give the braced list a single element type, which the range-for needs to deduce
    // it.
    for (CSyncCmd* command : {&sync, static_cast<CSyncCmd*>(&wl), static_cast<CSyncCmd*>(&fov),
                              static_cast<CSyncCmd*>(&size)}) {
      // Naming CCommand picks the base version even where a derived class overrides it;
      // SetDisabled on a CSyncCmd broadcasts the link state, as ToggleAndReapply shows. The call
      // is made for false too, so the suspended row does not carry over into the next.
      command->CCommand::SetDisabled(c.suspended);
    }
    const auto state = [](CSyncCmd& command, std::uint32_t id, bool wantChecked) {
      bool checked = false, enabled = false;
      command.Update(id, checked, enabled);
      return wantChecked ? checked : enabled;
    };
    const std::vector<bool> enabled{state(sync, kSync, false),
                                    state(sync, kByAbsoluteNumber, false),
                                    state(sync, kByAbsolutePosition, false),
                                    state(sync, kByRelativePosition, false),
                                    state(sync, kByRegistration, false),
                                    state(sync, kInterStudies, false),
                                    state(wl, kWindowLevel, false),
                                    state(fov, kFov, false),
                                    state(size, kSize, false)};
    EXPECT_EQ(enabled, c.enabled);
    const std::vector<bool> checked{state(sync, kSync, true),
                                    state(sync, kByAbsoluteNumber, true),
                                    state(sync, kByRelativeNumber, true),
                                    state(sync, kByAbsolutePosition, true),
                                    state(sync, kByRelativePosition, true),
                                    state(sync, kByRegistration, true),
                                    state(sync, kInterStudies, true)};
    EXPECT_EQ(checked, c.checked);
  }
}

TEST_F(SyncCommandsTest, CreatedOncePerIdAndRoutedByTheRegistry) {
  CreateSyncCommands();
  CCommand* first = FindGlobalCommand(kSyncObject);
  // ASSERT stops the test here because first is dereferenced below. A lookup that finds nothing
  // fails too, as dynamic_cast of null gives null.
  ASSERT_NE(dynamic_cast<CSyncCmd*>(first), nullptr);
  EXPECT_NE(dynamic_cast<CSyncGWLCmd*>(FindGlobalCommand(kWindowLevel)), nullptr);
  EXPECT_NE(dynamic_cast<CSyncFOVCmd*>(FindGlobalCommand(kFov)), nullptr);
  EXPECT_NE(dynamic_cast<CSyncSizeCmd*>(FindGlobalCommand(kSize)), nullptr);
  CreateSyncCommands();
  EXPECT_EQ(FindGlobalCommand(kSyncObject), first);
  // A command message reaches the object through its message handling.
  EXPECT_TRUE(first->OnCmdMsg(kInterStudies, static_cast<int>(plat::ui::win::CN_COMMAND), nullptr,
                              nullptr));
  // SetUp left the flags at 0, so the exact match shows that the message ran the toggle once; a
  // second run would have cleared the bit.
  EXPECT_EQ(SyncSettings::syncFlags, SyncSettings::kInterStudies);
  // The registry is global and outlasts the test, so the four ids are taken out again.
  for (std::uint32_t id : {kSyncObject, kWindowLevel, kFov, kSize}) UnregisterGlobalCommand(id);
}
