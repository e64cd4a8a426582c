// What the layout code uses of the modules above it: the study document (the views module's),
// and the application with its main frame (the application and frames modules register one
// shell at start-up).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/ui/framework/docview.h"
#include "viewer/layouts/app_events.h"

class CSequence;
class CSequencePlaceholderRect;
class CStudyLayoutData;
class CSequenceLayoutData;
class CStudyEnvelope;
class CDeferredLayoutTarget;
struct SMonitorSetup;

// The study document as the layout engine moves its window.
class ILayoutDocument : public IStudyDocumentEvents {
 public:
  virtual CSequence* GetLayoutSeries() const = 0;
  virtual plat::ui::FrameWnd* GetLayoutFrame() const = 0;
  virtual void GetPageGrid(int* first, int* second) const = 0;
  virtual CZoomEvent GetCurrentZoom() const = 0;
  virtual bool IsShownInLayout() const = 0;
  // Shows (true) or hides its frame.
  virtual void SetShownInLayout(bool shown) = 0;
  // A second document with its own frame on the same series (the document copy control).
  virtual plat::ui::Document* CopyToNewWindow() = 0;
  // One-screen-view documents are skipped by the layout lookups.
  virtual bool IsOneScreenView() const { return false; }
  // The frame's own layout refresh after a move.
  virtual void RefreshFrameLayout() {}
  // The child frame's default rectangle inside the area (false when the frame is not a child
  // frame of the viewer).
  virtual bool ComputeDefaultFrameRect(const plat::ui::Rect& area, plat::ui::Rect* out) const {
    (void)area;
    (void)out;
    return false;
  }
  // Prior-series and global-stack documents stay open when studies' documents close.
  virtual bool IsPriorSeriesDocument() const { return false; }
  virtual bool IsGlobalStackDocument() const { return false; }
  // True while the document's series is busy (loading, processing).
  virtual bool IsSeriesBusy() const { return false; }
};

// The application and its main frame.
class ILayoutShell {
 public:
  virtual ~ILayoutShell() = default;
  virtual plat::ui::MdiFrameWnd* GetMainFrame() = 0;
  // The open studies in slot order (entries may be null).
  virtual std::vector<CStudyEnvelope*> GetOpenStudies() = 0;
  // Opens a series in a new document window inside the frame; null when it does not open.
  virtual plat::ui::Document* OpenStudyDocument(CSequence* series, plat::ui::Window* frame) = 0;
  // The container window in which the study's series open (the main frame by default).
  virtual plat::ui::Window* GetFrameForStudy(CStudyEnvelope* study) {
    (void)study;
    return GetMainFrame();
  }
  virtual bool IsAppModeFlag() { return false; }
  virtual bool IsCardioMode() { return false; }
  virtual void UpdateMammographyMode() {}

  // ---- applying a layout
  // True when the application exit event is signalled.
  virtual bool IsShuttingDown() = 0;
  virtual void CloseAllDocuments() = 0;
  virtual void ResetStudySlotWindows(int slot) { (void)slot; }
  virtual bool IsStartupState() { return false; }
  virtual bool IsStateRestore() { return false; }
  // The main frame's frame window for a monitor (false while start-up is not finished).
  virtual bool HasMonitorFrame(int monitor) {
    (void)monitor;
    return GetMainFrame() != nullptr;
  }
  // The deferred re-layout targets of the main frame (null when absent).
  virtual CDeferredLayoutTarget* GetRecalcTarget() { return nullptr; }
  virtual CDeferredLayoutTarget* GetMenuManagerTarget() { return nullptr; }
  virtual CDeferredLayoutTarget* GetToolbarManagerTarget() { return nullptr; }
  // The deferred-close scope of the application: a close of the main frame asked for while
  // it is open runs when the outermost scope ends.
  virtual void BeginDeferredClose() {}
  virtual void EndDeferredClose() {}
  // Lets every open document re-lay out (document operation kind 4).
  virtual void RelayoutAllDocuments() {}
  // The modality text of a study of the priors manager (false when it has none).
  virtual bool FindPriorStudyModality(const std::wstring& studyId, std::wstring* modality) {
    (void)studyId;
    (void)modality;
    return false;
  }
  // Closes the study's existing series documents.
  virtual void CloseStudyDocuments(CStudyEnvelope* study) { (void)study; }
  // Opens the study's windows in the main frame's frame window.
  virtual void OpenStudyWindows(CStudyEnvelope* study) = 0;
  virtual void StartLoadStudyThread() {}
  virtual void PublishComparisonContextTopic(int a, int b) {
    (void)a;
    (void)b;
  }
  // Activates a tool command through the global command activation; true when its global
  // interactor reports itself active afterwards.
  virtual bool ActivateCommand(int command) {
    (void)command;
    return true;
  }
  virtual bool IsPageWindowVisible() { return false; }
  // The main frame's toolbar manager shows the measurement toolbar (1) or the labels toolbar (2).
  virtual void ShowToolbarKind(int kind) { (void)kind; }

  // ---- monitors and named windows
  virtual SMonitorSetup GetMonitorSetup() = 0;
  // Tells the multi-monitor support which monitors the main frame uses.
  virtual void SetMainFrameMonitors(const std::set<int>& monitors) { (void)monitors; }
  // Moves and shows the main frame over the rectangle (screen coordinates).
  virtual void MoveMainFrame(const plat::ui::Rect& rect) = 0;
  virtual void DestroyWindowsToDiscard() {}
  // Places the black non-workspace container of the name over the rectangle.
  virtual void PlaceNamedContainer(const std::wstring& name, const plat::ui::Rect& rect,
                                   const std::set<int>& monitors) = 0;
  // Removes the containers whose names are not in the set.
  virtual void RemoveContainersExcept(const std::set<std::wstring>& names) = 0;

  // ---- the protocol's special windows and outside applications
  virtual bool IsVqEnabled() { return false; }
  virtual void OpenNotesWindow(CStudyEnvelope* study, const plat::ui::Rect& rect) {
    (void)study;
    (void)rect;
  }
  virtual void OpenContainerWindow(CStudyEnvelope* study, int viewClass, const plat::ui::Rect& rect) {
    (void)study;
    (void)viewClass;
    (void)rect;
  }
  virtual int CountMprFrames() { return 0; }
  virtual void OpenMprFrame(const plat::ui::Rect& rect, int kind, int second, int third,
                            CSequence* series) {
    (void)rect;
    (void)kind;
    (void)second;
    (void)third;
    (void)series;
  }
  virtual void MoveCineToolbarToMonitor(int monitor) { (void)monitor; }

  // ---- placing one study
  // The priors list applies the layout's patient-folder colour scheme.
  virtual void ApplyPatientFolderColourScheme(const CStudyLayoutData& layout) { (void)layout; }
  // True when the window state manager allows the operation (or there is none).
  virtual bool AllowsStateOperation(int operation) {
    (void)operation;
    return true;
  }
  // The study starts loading its images with the application's current loading mode.
  virtual void StartLoadingStudy(CStudyEnvelope* study) { (void)study; }
  // Prepares the series the placeholders ask for by series type (fused series, ...).
  virtual void PrepareTypedSeries(CStudyEnvelope* study) { (void)study; }
  // Records the current number of monitors for the study.
  virtual void RecordMonitorCount(CStudyEnvelope* study) { (void)study; }
  // Queues a PET/CT study for its preparation when the switch is on and its protocol asks.
  virtual void QueuePetCtPreparation(CStudyEnvelope* study) { (void)study; }
  // The multi-monitor toolbars and the main frame re-lay out; the cine toolbar re-positions.
  virtual void RelayoutToolbarsForStudy() {}

  // ---- the patient-mismatch check
  // Option 9 of the work-flow strategy.
  virtual bool IsMismatchCheckEnabled() { return false; }
  // The application's current study (null when none).
  virtual CStudyEnvelope* GetCurrentStudy() { return nullptr; }
  // Runs the patient-mismatch check over the studies; its result (1: every study stays).
  virtual int RunPatientMismatchCheck(const std::vector<CStudyEnvelope*>& studies) {
    (void)studies;
    return 1;
  }

  // ---- global stacks
  virtual bool ShowsGlobalStack(CStudyEnvelope* study) {
    (void)study;
    return false;
  }
  // Opens or updates the study's global stack with a link-set placeholder's layout data.
  virtual void OpenOrUpdateGlobalStack(CStudyEnvelope* study, const CSequenceLayoutData& data) {
    (void)study;
    (void)data;
  }
  // Opens a new global-stack document for the study with the layout.
  virtual void OpenGlobalStackDocument(CStudyEnvelope* study, const CSequenceLayoutData& data) {
    (void)study;
    (void)data;
  }

  // ---- the main frame after a protocol change
  // The toolbars re-lay out and the cine and mammography toolbars rebuild after the main frame
  // moved over its monitors.
  virtual void RelayoutToolbarsAfterMove() {}
  // Empties the protocol bookkeeping's second map and refreshes the protocol-dependent state.
  virtual void OnProtocolApplied() {}

  // ---- application-wide state an apply sets
  virtual void ClearSingleSeriesMode() {}
  // Hides the page window, makes no view active and starts the main frame's layout pass.
  virtual void BeginLayoutPass() {}
  // Copies the layout's synchronisation, size-synchronisation and localizer settings into the
  // application-wide values.
  virtual void ApplyLayoutSettings(const CStudyLayoutData& layout) { (void)layout; }
  // Starts the background registration calculator (registration synchronisation).
  virtual void StartBackgroundRegistration() {}
  // Activates the study's active placeholder window (posted).
  virtual void ActivateStudyWindow(CStudyEnvelope* study) { (void)study; }

  // ---- cascading new windows (the navigator's screen-area service)
  // The monitor area that holds most of the region (screen coordinates); false when none.
  virtual bool GetCascadeArea(const plat::ui::Rect& region, plat::ui::Rect* area) {
    (void)region;
    (void)area;
    return false;
  }
  // The next cascade rectangle for a frame rectangle, and the restart of the cascade.
  virtual plat::ui::Rect NextCascadeRect(const plat::ui::Rect& frame) { return frame; }
  virtual void ResetCascade() {}

  // ---- the navigator and the study frames
  virtual bool IsNavigatorVisible() { return false; }
  virtual bool HasNavigatorBar() { return false; }
  virtual bool IsNavigatorDocked() { return false; }
  // Hides the docked navigator pane, releases it from its docking and shows it again.
  virtual void FloatNavigator() {}
  // The application's navigator-placement flag.
  virtual void SetNavigatorPlacementFlag(bool on) { (void)on; }
  // The NAVIGATOR command (33037): toggles the navigator pane.
  virtual void ToggleNavigator() {}
  // Gives the navigator bar the layout's navigator placement.
  virtual void ApplyNavigatorState(const CSequencePlaceholderRect& placement) { (void)placement; }
  // A floating navigator that lies on no monitor moves near the cursor; its new placement.
  virtual void PlaceFloatingNavigator(CSequencePlaceholderRect* placement) { (void)placement; }
  // Runs a viewer command (the CROSS_REF command 32840, among others).
  virtual void ExecuteViewerCommand(int command) { (void)command; }
  virtual bool GetCrossReferenceState() { return false; }
  // Sends a main-frame message with a study as wParam (1810 starts the cine of the layout's
  // first cine-marked placeholder, 1809 activates its active placeholder window).
  virtual void SendMainFrameStudyMessage(int message, CStudyEnvelope* study) {
    (void)message;
    (void)study;
  }
};

void SetLayoutShell(ILayoutShell* shell);
ILayoutShell* GetLayoutShell();

// The outside applications a protocol launches (the integrations module's), reached through
// the shell.
class ILayoutIntegrations {
 public:
  virtual ~ILayoutIntegrations() = default;
  // The cardiology application for a study in a rectangle on a monitor; false when the
  // integration does not exist.
  virtual bool LaunchTomTec(CStudyEnvelope* study, const plat::ui::Rect& rect, int monitor) = 0;
  // The advanced-workstation application with the launch name, series, rectangle and the
  // identifiers of the series to launch; false without a link.
  virtual bool LaunchVq(const std::wstring& name, CSequence* series, const plat::ui::Rect& rect,
                        const std::vector<std::wstring>& seriesIds) = 0;
  // A timing probe of the performance logger (category, kind, probe, milliseconds).
  virtual void LogTiming(const wchar_t* category, int kind, const wchar_t* probe, double ms) = 0;
};
void SetLayoutIntegrations(ILayoutIntegrations* integrations);
ILayoutIntegrations* GetLayoutIntegrations();
