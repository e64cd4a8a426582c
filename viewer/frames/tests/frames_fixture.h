// A temporary settings tree, registry store and shell for the frames' tests, with the captured
// debugger output and a display configuration made from text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/ui/monitors.h"
#include "platform/ui/presenter.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "viewer/settings/settings_resources.h"
#include "viewer/frames/frame_services.h"
#include "viewer/settings/app_settings.h"

class TestShell : public IFrameShell {
 public:
  std::wstring GetCurrentUserName() override { return userName; }
  plat::HKEY GetUserSettingsKey() override { return user; }
  plat::HKEY GetMachineSettingsKey() override { return machine; }
  std::wstring GetExcludeMonitorOption() override { return excludeMonitor; }
  bool IsLoadAndQuitMode() override { return loadAndQuit; }
  bool IsSplitWorkspaceMode() override { return splitWorkspace; }
  SFrameLayoutData GetApplicationLayoutData() override { return layout; }
  // Counts the call and returns the preset answer without opening a dialog, so a test cannot block
  // on it.
  int ShowCalibrationValidationDialog() override {
    ++validationDialogs;
    return validationAnswer;
  }
  void OnMainFrameDestroyed() override { ++frameDestroyed; }
  void RestoreDefaultInteraction() override { ++defaultInteractions; }
  int defaultInteractions = 0;
  // Closing: scripted exit-dialog answers and what the frame asked of the shell.
  bool IsWebLoadMode() override { return webLoad; }
  // Takes the answers from the front of exitAnswers and falls back to 1 when the script has run
  // out: {0, 1} gives 0, then 1, then 1 again. exitDialogs counts the unscripted calls too.
  int ShowExitDialog() override {
    const int answer = exitAnswers.empty() ? 1 : exitAnswers.front();
    if (!exitAnswers.empty()) exitAnswers.erase(exitAnswers.begin());
    ++exitDialogs;
    return answer;
  }
  void RunDone() override { ++doneRuns; }
  bool HasControllerThread() override { return controller; }
  void SetDoneRequestedByController() override { doneRequested = true; }
  void NotifyControllerExit(unsigned int wParam) override { exitNotices.push_back(wParam); }
  unsigned int DoneActionBits() override { return doneBits; }
  bool KeepsRunningHidden() override { return keepHidden; }
  void UndoCheckOut() override { ++undoCheckOuts; }
  void CloseEchoApplication(unsigned int timeoutMs) override { echoWait = timeoutMs; }
  // Keeps the list's size and the first flag, and does not touch the studies, so a test may send
  // null pointers. newExamsFirstFlag holds the value of the latest call.
  void OnNewExams(const std::vector<CStudyEnvelope*>& studies, const bool flags[3]) override {
    newExams.push_back(studies.size());
    newExamsFirstFlag = flags[0];
  }
  void OnNewComparison(const std::vector<CStudyEnvelope*>& studies) override { comparisons.push_back(studies.size()); }
  std::vector<std::size_t> newExams, comparisons;
  bool newExamsFirstFlag = false;
  void NotifyControllerActivation(bool active) override { activations.push_back(active); }
  void PulseActivationEvent() override { ++activationPulses; }
  std::vector<bool> activations;
  int activationPulses = 0;
  // Hands out the member itself, so flags the frame changes can be read back through done.
  CDefaultDoneButton& GetDoneButton() override { return done; }
  bool HasViewerApiController() override { return viewerApi; }
  void PostViewerApiDone(unsigned int wParam) override { doneNotices.push_back(wParam); }
  void SavePresentationStates() override { ++presentationSaves; }
  CDefaultDoneButton done;
  bool viewerApi = false;
  std::vector<unsigned int> doneNotices;
  int presentationSaves = 0;
  bool webLoad = false, controller = false, keepHidden = false, doneRequested = false;
  std::vector<int> exitAnswers;
  std::vector<unsigned int> exitNotices;
  unsigned int doneBits = 0;
  unsigned int echoWait = 0;
  int exitDialogs = 0, doneRuns = 0, undoCheckOuts = 0;

  std::wstring userName = plat::UserName();
  // Null until the fixture's SetUp creates the keys. The fixture closes them as well; the shell
  // just passes them on.
  plat::HKEY user = nullptr;
  plat::HKEY machine = nullptr;
  std::wstring excludeMonitor;
  bool loadAndQuit = false;
  bool splitWorkspace = false;
  SFrameLayoutData layout;
  int validationAnswer = 7;
  int validationDialogs = 0;
  int frameDestroyed = 0;
};

// Gives a test its own folders, registry store and shell, all below one temporary root. The
// process-wide settings point into this object while the test runs, so a derived TearDown must
// finish with the frame before it calls this one.
class FramesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id, suite and test name keep test programs running side by side out of each other's
    // folders.
    root_ = plat::TempDir() / ("zor-frames-" + std::to_string(plat::ProcessId()) + "-" +
                               info->test_suite_name() + "-" + info->name());
    // Clears what an earlier run with the same process id may have left when it ended before
    // TearDown.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "prefix" / "bin");
    Config::SSettingsLocation& location = Config::SettingsLocation();
    location.settingsFolder = W(root_ / "user");
    location.programFilesFolder = W(root_ / "prefix");
    location.programFolder = W(root_ / "prefix" / "bin");
    // The store is chosen before the keys are created, so that they land in this test's file.
    plat::reg::SetStoreFile(root_ / "registry.reg");
    plat::reg::CreateKey(plat::HKEY_CURRENT_USER, L"Software\\Zor\\Vardex\\Settings", &shell_.user);
    plat::reg::CreateKey(plat::HKEY_LOCAL_MACHINE, L"Software\\Zor\\Vardex\\Settings",
                         &shell_.machine);
    SetFrameShell(&shell_);
    // Device contexts need the presenter's fonts: a headless one, started once per process
    // (tests that show windows start it with their own screens first).
    EnsureHeadless(plat::ui::testkit::OneScreen(1024, 768));
    // Passes this object as the context that OnDebug casts back.
    plat::SetDebugHandler(&FramesFixture::OnDebug, this);
  }
  // Withdraws the pointers into this object first, then closes the keys before the store is
  // dropped. The folder goes last because the store file lies in it.
  void TearDown() override {
    plat::SetDebugHandler(nullptr, nullptr);
    plat::ui::UseDisplayConfig(nullptr);
    SetFrameShell(nullptr);
    plat::reg::CloseKey(shell_.user);
    plat::reg::CloseKey(shell_.machine);
    plat::reg::SetStoreFile({});
    Config::SettingsLocation() = Config::SSettingsLocation();
    std::filesystem::remove_all(root_);
  }

  // Starts the headless presenter with these screens unless it runs already.
  static bool& PresenterStarted() {
    static bool started = false;
    return started;
  }
  // The first call decides the screens; later calls return at once and ignore theirs. A test that
  // needs other monitors sets them through the display configuration instead.
  static void EnsureHeadless(const plat::ui::DisplaySnapshot& screens) {
    if (PresenterStarted()) return;
    PresenterStarted() = true;
    // Named by process and kept outside root_, because the presenter outlives a single test and
    // TearDown deletes root_.
    const std::filesystem::path qt =
        plat::TempDir() / ("zor-frames-qt-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(qt);
    plat::ui::testkit::StartHeadless(screens, qt.string());
  }

  static std::wstring W(const std::filesystem::path& p) { return plat::Utf8ToWide(p.string()); }

  // Uses the display configuration of the text for the monitor calls.
  void UseDisplays(const std::string& text) {
    std::string error;
    // A failed parse ends this helper but not the calling test, and the configuration in use stays
    // as it was.
    ASSERT_TRUE(plat::ui::ParseDisplayConfig(text, &displays_, &error)) << error;
    // Registers the address of the member, which TearDown withdraws.
    plat::ui::UseDisplayConfig(&displays_);
  }

  // Replaces the whole Monitor.ini in the settings folder. SetUp names that folder without
  // creating it, hence the directory call. Binary mode keeps the line ends as the test wrote them.
  void WriteMonitorIni(const std::string& text) {
    std::filesystem::create_directories(root_ / "user");
    std::ofstream out(root_ / "user" / "Monitor.ini", std::ios::binary | std::ios::trunc);
    out << text;
  }

  // Returns copies of the captured lines that contain the part, in order of arrival. An empty part
  // matches all of them.
  std::vector<std::wstring> Traces(const std::wstring& part) {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<std::wstring> out;
    for (const std::wstring& t : traces_)
      if (t.find(part) != std::wstring::npos) out.push_back(t);
    return out;
  }

  // Static, so that it can be registered as a plain function. The lock is needed because debug
  // output may come from a worker thread while a test reads the traces.
  static void OnDebug(void* context, const std::wstring& text) {
    auto* self = static_cast<FramesFixture*>(context);
    std::lock_guard<std::mutex> g(self->mutex_);
    self->traces_.push_back(text);
  }

  std::filesystem::path root_;
  TestShell shell_;
  plat::ui::DisplaySnapshot displays_;
  // Guards traces_.
  std::mutex mutex_;
  std::vector<std::wstring> traces_;
};
