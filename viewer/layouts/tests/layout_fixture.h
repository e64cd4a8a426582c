// The layout tests' world: studies with series, study documents with real child frames in an
// MDI main frame of the window layer, and a shell that stands for the application and the
// main frame (monitor groups from the test's configuration, named-window containers as black
// top-level windows, outside applications recorded, the exit event a platform event).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sync/waitable.h"
#include "platform/ui/framework/docview.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/monitors.h"
#include "viewer/layouts/busy.h"
#include "viewer/layouts/layout_engine.h"
#include "viewer/layouts/layout_services.h"
#include "viewer/layouts/monitor_assignment.h"
#include "viewer/model/sequence.h"
#include "viewer/model/study_envelope.h"

namespace layouttest {

// TestSeries needs only a pointer to its study at first; GetStudy is defined further down, where
// the class is complete and converts to its base.
class TestStudy;

// A series whose answers come straight from public fields, so a test sets up a case by assigning
// them before the layout runs.
class TestSeries : public CSequence {
 public:
  TestSeries(TestStudy* study, std::wstring id, plat::ui::win::COLORREF colour)
      : m_study(study), m_id(std::move(id)), m_colour(colour) {}
  // A series is its own base unless a test sets m_base, so callers get a non-null result.
  CSequence* GetBaseSeries() override { return m_base ? m_base : this; }
  int GetPartNumber() const override { return m_part; }
  CStudyEnvelope* GetStudy() const override;
  int GetKindCode() const override { return m_kind; }
  std::wstring GetIdentifier() const override { return m_id; }
  void GetLayoutData(CSequenceLayoutData* out) const override { *out = m_layoutData; }
  // Feature 0 is the series identifier.
  bool MatchesFeature(int index, const std::wstring& text) const override {
    // Any index other than 0 matches whatever the text is, so only the identifier can rule a
    // series out.
    return index != 0 || text == m_id;
  }
  int FeatureScore(int index, const std::wstring& text) const override {
    // Scores 10 for the identifier and 0 for everything else: a feature that merely matches adds
    // nothing to the ranking.
    return index == 0 && text == m_id ? 10 : 0;
  }
  void SetPending(bool pending) override { m_pending = pending; }
  bool GetLoadByLocation() const override { return m_loadByLocation; }
  void SetLoadByLocation(bool on) override { m_loadByLocation = on; }
  // Starts as pending, so a test can see whether the layout code cleared it.
  bool m_pending = true;
  bool m_loadByLocation = false;

  // Not owned: the study owns its series and has to outlive their use.
  TestStudy* m_study;
  std::wstring m_id;
  plat::ui::win::COLORREF m_colour;
  CSequence* m_base = nullptr;
  int m_part = 0;
  int m_kind = 0;
  // Filled by TestStudy::SetLayoutPlaceholders when a placeholder takes this series. If several
  // placeholders name it, the last one's data stays.
  CSequenceLayoutData m_layoutData;
};

// Owns its series and writes the display calls it receives to m_log as text, so a test can check
// both their arguments and their order.
class TestStudy : public CStudyEnvelope {
 public:
  explicit TestStudy(std::wstring id, std::wstring modality = L"CT") : m_id(std::move(id)), m_modality(std::move(modality)) {}
  std::wstring GetStudyId() const override { return m_id; }
  std::wstring GetModalityText() const override { return m_modality; }
  int GetSeriesCount() const override { return static_cast<int>(m_series.size()); }
  int GetMismatchState() const override { return m_mismatchState; }
  void PrepareDisplayState() override { m_log.push_back(L"prepare"); }
  void ApplyDefaultWindowGeometry(int x, int y, int size) override {
    // The arguments 10, 20, 512 are logged as "window 10,20,512".
    m_log.push_back(L"window " + std::to_wstring(x) + L"," + std::to_wstring(y) + L"," + std::to_wstring(size));
  }
  void MergeWindowLevels(const std::vector<std::wstring>& presets, const std::wstring& level) override {
    // Logs how many presets came, not their names: two presets with level "soft" give "levels 2
    // soft".
    m_log.push_back(L"levels " + std::to_wstring(presets.size()) + L" " + level);
  }
  void ReapplyPresentationState() override { m_log.push_back(L"state"); }
  int m_mismatchState = 0;
  std::vector<std::wstring> m_log;
  CSequence* GetSeries(int index) const override {
    // An index outside 0 to count - 1, negative ones included, gives null.
    return index >= 0 && index < GetSeriesCount() ? m_series[index].get() : nullptr;
  }
  const std::vector<CSeriesPlaceholder>& GetLayoutPlaceholders() const override { return m_placeholders; }
  void SetLayoutPlaceholders(const std::vector<CSeriesPlaceholder>& placeholders) override;
  TestSeries* AddSeries(const std::wstring& id, plat::ui::win::COLORREF colour) {
    // The heap object stays where it is when the vector grows, so the returned pointer is valid as
    // long as the study lives.
    m_series.push_back(std::make_unique<TestSeries>(this, id, colour));
    return m_series.back().get();
  }

  std::wstring m_id;
  std::wstring m_modality;
  std::vector<std::unique_ptr<TestSeries>> m_series;
  // The study's own copy, with the matched series filled in; the caller's list is left unchanged.
  std::vector<CSeriesPlaceholder> m_placeholders;
};

// Has to be inline: the definition stands in a header, and several test files including it would
// otherwise define it more than once.
inline CStudyEnvelope* TestSeries::GetStudy() const {
  return m_study;
}

// A real document of the framework that also answers the layout engine's questions. Grid and zoom
// follow the events it receives, so what the engine reads back is what was last sent.
class TestStudyDoc : public plat::ui::Document, public ILayoutDocument {
  UI_DECLARE_DYNCREATE(TestStudyDoc)
 public:
  TestStudyDoc();
  ~TestStudyDoc() override;
  void OnAppMessage(plat::ui::Object* sender, int hint, CBaseMsg* event) override;
  CStudyEnvelope* GetEventStudy() const override { return m_series ? m_series->GetStudy() : nullptr; }
  CSequence* GetLayoutSeries() const override { return m_series; }
  // Null as long as no view is attached, so callers have to test the result.
  plat::ui::FrameWnd* GetLayoutFrame() const override;
  void GetPageGrid(int* first, int* second) const override {
    *first = m_grid[0];
    *second = m_grid[1];
  }
  CZoomEvent GetCurrentZoom() const override { return m_zoom; }
  bool IsShownInLayout() const override { return m_shown; }
  void SetShownInLayout(bool shown) override;
  plat::ui::Document* CopyToNewWindow() override;
  // Places a frame of 200 by 150 in the area's top left corner, whatever the area's size: an area
  // starting at 1600,0 gives 1600,0,1800,150. The result may therefore reach beyond a smaller
  // area.
  bool ComputeDefaultFrameRect(const plat::ui::Rect& area, plat::ui::Rect* out) const override {
    *out = {area.left, area.top, area.left + 200, area.top + 150};
    return true;
  }

  // Taken from s_nextSeries in the constructor; null for a document created without a series,
  // which then also reports no study.
  TestSeries* m_series = nullptr;
  int m_grid[2] = {1, 1};
  CZoomEvent m_zoom{1.0, 0, 0.0};
  bool m_shown = false;
  std::vector<std::string> m_events;  // names of the events that reached the document
  // Events stopped by the filter stack; they do not appear in m_events.
  int m_swallowed = 0;
  // Called after the event was logged and applied, so the handler sees the new grid or zoom and
  // may even close the document.
  std::function<void(CBaseMsg*)> m_onEvent;

  static TestSeries* s_nextSeries;
  // Raised by the constructor and lowered by the destructor, so a test can prove that closed
  // documents were really deleted.
  static int s_alive;
};

// The black container the main frame places for a named window of a protocol.
class NamedContainer : public plat::ui::Window {
 public:
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  // The object deletes itself with its window and must therefore be created with new, never on the
  // stack or as a member.
  void PostNcDestroy() override { delete this; }
};

// Main frame whose layout can be held back by locks, and whose WM_CLOSE can be held back by the
// shell's deferred sections.
class TestMainFrame : public plat::ui::MdiFrameWnd, public CDeferredLayoutTarget {
  UI_DECLARE_DYNCREATE(TestMainFrame)
 public:
  void RecalcLayout(plat::ui::win::BOOL bNotify = plat::ui::win::TRUE) override;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  // Goes through RecalcLayout again rather than to the base class, so a run started at a lock's
  // release is counted in both m_deferredRuns and m_recalcs.
  void RunDeferredLayout() override {
    ++m_deferredRuns;
    RecalcLayout(plat::ui::win::TRUE);
  }
  int m_recalcs = 0;
  int m_deferredRuns = 0;
  // Receives the messages WM_APP to WM_APP + 99 while set; they are then consumed.
  std::function<void(plat::ui::win::UINT, plat::ui::win::WPARAM)> m_onPosted;
};

// A simple deferred target for the menu and toolbar managers.
class CountingTarget : public CDeferredLayoutTarget {
 public:
  void RunDeferredLayout() override { ++runs; }
  int runs = 0;
};

struct SLaunch {
  std::string what;
  plat::ui::Rect rect;
  // Stays -1 for launches that are not given a monitor.
  int monitor = -1;
  // The study identifier, or for "vq" the given name joined with the first series identifier.
  std::wstring name;
};

// Answers the engine's questions from public fields and records its requests in others. A test
// sets the fields first, runs a layout and then compares the records; the constructor registers
// the object globally, so it has to exist before any layout call.
class TestShell : public ILayoutShell, public ILayoutIntegrations {
 public:
  TestShell();
  ~TestShell() override;

  // Creates the main frame over the first monitor.
  void CreateMainFrame();
  void DestroyMainFrame();
  TestStudy* AddStudy(const std::wstring& id, const std::wstring& modality = L"CT");
  TestStudyDoc* OpenDoc(TestSeries* series);
  std::vector<TestStudyDoc*> Docs() const;

  plat::ui::MdiFrameWnd* GetMainFrame() override;
  std::vector<CStudyEnvelope*> GetOpenStudies() override;
  // The frame argument is ignored; the new document opens in the main frame.
  plat::ui::Document* OpenStudyDocument(CSequence* series, plat::ui::Window* frame) override;
  bool IsShuttingDown() override;
  void CloseAllDocuments() override;
  bool HasMonitorFrame(int monitor) override;
  CDeferredLayoutTarget* GetRecalcTarget() override;
  CDeferredLayoutTarget* GetMenuManagerTarget() override { return &menuTarget; }
  CDeferredLayoutTarget* GetToolbarManagerTarget() override { return &toolbarTarget; }
  // Must be paired with EndDeferredClose: a missing end keeps the depth above 0, and a waiting
  // close would not be carried out.
  void BeginDeferredClose() override { ++deferredCloseDepth; }
  void EndDeferredClose() override;
  void OpenStudyWindows(CStudyEnvelope* study) override;
  void PublishComparisonContextTopic(int a, int b) override {
    (void)a;
    (void)b;
    ++published;
  }
  SMonitorSetup GetMonitorSetup() override;
  void SetMainFrameMonitors(const std::set<int>& monitors) override { mainFrameMonitors = monitors; }
  void MoveMainFrame(const plat::ui::Rect& rect) override;
  void PlaceNamedContainer(const std::wstring& name, const plat::ui::Rect& rect,
                           const std::set<int>& monitors) override;
  void RemoveContainersExcept(const std::set<std::wstring>& names) override;
  bool IsVqEnabled() override { return vqEnabled; }
  // Counts the rectangles recorded by OpenMprFrame, so the number rises by one with each call.
  int CountMprFrames() override { return static_cast<int>(mprFrames.size()); }
  void OpenMprFrame(const plat::ui::Rect& rect, int kind, int second, int third, CSequence* series) override;
  void OpenNotesWindow(CStudyEnvelope* study, const plat::ui::Rect& rect) override;
  void MoveCineToolbarToMonitor(int monitor) override { cineToolbarMonitor = monitor; }
  void ExecuteViewerCommand(int command) override { commands.push_back(command); }
  void StartBackgroundRegistration() override { ++registrations; }
  void OpenOrUpdateGlobalStack(CStudyEnvelope* study, const CSequenceLayoutData&) override {
    // The prefix is what separates this call from the one below, as both write to the same list.
    globalStacks.push_back(L"update " + study->GetStudyId());
  }
  void OpenGlobalStackDocument(CStudyEnvelope* study, const CSequenceLayoutData&) override {
    globalStacks.push_back(L"open " + study->GetStudyId());
  }
  void OnProtocolApplied() override { ++protocolsApplied; }
  // The area is written in either case; the return value alone tells whether to cascade.
  bool GetCascadeArea(const plat::ui::Rect& region, plat::ui::Rect* area) override {
    *area = region;
    return cascade;
  }
  plat::ui::Rect NextCascadeRect(const plat::ui::Rect& frame) override {
    plat::ui::Rect r = frame;
    // Subtracting the frame's own corner makes the result independent of where the frame was. With
    // the area at 100,50 and step 2 the rectangle starts at 160,110 and keeps its size.
    r.Offset(cascadeArea.left + 30 * cascadeStep - frame.left, cascadeArea.top + 30 * cascadeStep - frame.top);
    // Raised after use, so the first rectangle after a reset sits exactly in the corner of
    // cascadeArea.
    ++cascadeStep;
    return r;
  }
  void ResetCascade() override { cascadeStep = 0; }
  bool cascade = false;
  plat::ui::Rect cascadeArea;
  int cascadeStep = 0;
  bool IsNavigatorVisible() override { return navigatorVisible; }
  bool HasNavigatorBar() override { return navigatorBar; }
  bool IsNavigatorDocked() override { return navigatorDocked; }
  void FloatNavigator() override {
    navigatorDocked = false;
    calls.push_back(L"float navigator");
  }
  void ToggleNavigator() override {
    navigatorVisible = !navigatorVisible;
    // Logs the state after the switch, so "navigator on" means that this call made it visible.
    calls.push_back(navigatorVisible ? L"navigator on" : L"navigator off");
  }
  void ApplyNavigatorState(const CSequencePlaceholderRect&) override {
    // The text shows whether the placement flag was set at this moment, which lets a test check
    // that the flag is raised around the call.
    calls.push_back(placementFlag ? L"navigator state (placing)" : L"navigator state");
  }
  void SetNavigatorPlacementFlag(bool on) override { placementFlag = on; }
  void StartLoadingStudy(CStudyEnvelope* study) override { calls.push_back(L"load " + study->GetStudyId()); }
  void PrepareTypedSeries(CStudyEnvelope* study) override { calls.push_back(L"typed " + study->GetStudyId()); }
  void QueuePetCtPreparation(CStudyEnvelope* study) override { calls.push_back(L"petct " + study->GetStudyId()); }
  void RelayoutToolbarsForStudy() override { calls.push_back(L"toolbars"); }
  void SendMainFrameStudyMessage(int message, CStudyEnvelope* study) override {
    frameMessages.push_back({message, study->GetStudyId()});
  }
  bool ActivateCommand(int command) override {
    // Refused commands are recorded too; the return value decides only how the caller goes on.
    activated.push_back(command);
    return command != refusedCommand;
  }
  bool IsPageWindowVisible() override { return pageWindowVisible; }
  void ShowToolbarKind(int kind) override { toolbarKinds.push_back(kind); }
  bool IsMismatchCheckEnabled() override { return mismatchCheck; }
  int RunPatientMismatchCheck(const std::vector<CStudyEnvelope*>& checked) override {
    // Keeps the studies as passed, so a test can check which ones were compared; the answer is
    // whatever mismatchResult was set to.
    mismatchChecked = checked;
    return mismatchResult;
  }
  bool mismatchCheck = false;
  int mismatchResult = 1;
  std::vector<CStudyEnvelope*> mismatchChecked;
  int refusedCommand = -1;
  bool pageWindowVisible = false;
  std::vector<int> toolbarKinds;

  bool LaunchTomTec(CStudyEnvelope* study, const plat::ui::Rect& rect, int monitor) override;
  bool LaunchVq(const std::wstring& name, CSequence* series, const plat::ui::Rect& rect,
                const std::vector<std::wstring>& seriesIds) override;
  void LogTiming(const wchar_t* category, int kind, const wchar_t* probe, double ms) override;

  // Declared before the other members and so destroyed after them: the studies, handles and
  // records below go while the application object still exists.
  plat::ui::App app{L"LayoutTests"};
  plat::ui::MultiDocTemplate* tmpl = nullptr;
  // To be used only after a check of mainHwnd, as GetMainFrame does, because the window can be
  // closed behind the shell's back.
  TestMainFrame* main = nullptr;
  plat::ui::Hwnd mainHwnd = nullptr;
  // Owns the studies and through them every series added; documents hold plain pointers into it.
  std::vector<std::unique_ptr<TestStudy>> studies;
  // Empty until a test fills it, for instance with GroupPerMonitor.
  std::vector<SMonitorGroup> groups;  // the monitor groups of the configuration
  // Stands for the application's exit signal; once a test sets it, IsShuttingDown reports true.
  plat::Event exitEvent{true, false};
  CountingTarget menuTarget, toolbarTarget;
  int deferredCloseDepth = 0;
  // Set when WM_CLOSE arrives inside a deferred section and cleared when the last section ends.
  bool mainClosePending = false;
  int published = 0;
  std::set<int> mainFrameMonitors;
  // A handle can outlive its window, so it is checked with IsWindow before use.
  std::map<std::wstring, plat::ui::Hwnd> containers;
  std::vector<SLaunch> launches;
  std::vector<std::wstring> probes;
  std::vector<plat::ui::Rect> mprFrames;
  bool vqEnabled = false;
  int cineToolbarMonitor = -1;
  std::vector<int> activated;
  std::vector<int> commands;
  int registrations = 0;
  std::vector<std::wstring> globalStacks;
  int protocolsApplied = 0;
  std::vector<std::wstring> calls;
  // By default the navigator bar exists but is hidden and floating.
  bool navigatorVisible = false, navigatorBar = true, navigatorDocked = false, placementFlag = false;
  std::vector<std::pair<int, std::wstring>> frameMessages;
  // Called when a study's windows were opened.
  std::function<void(CStudyEnvelope*)> afterStudyWindows;
};

// Starts the headless presenter with these screens once per process; false when it already
// runs with other screens (the test is then skipped: each test runs in its own process under
// CTest).
bool StartScreens(const plat::ui::DisplaySnapshot& screens, const std::string& key);
// Needs screens started with a matching arrangement; the function only builds the description.
plat::ui::DisplaySnapshot ThreeScreens();
// One group per monitor, descriptors (1, 1, kind) with the monitor index as fourth value.
std::vector<SMonitorGroup> GroupPerMonitor(int count);
// The directory is created on the first call and stays the same for the whole process.
std::string TempDir();

}  // namespace layouttest
