/*
 * Applies a hanging protocol to the monitors, the main frame and the open studies.
 * ApplyHangingProtocol makes the protocol current, which binds windows to monitors, resolves
 * placements and builds placeholders, and then runs ApplyLayout, which treats the studies slot by
 * slot before it opens the navigator and the protocol's extra windows. The busy scope, the freeze
 * depth and the idle flag are shared by the whole process and keep these runs apart. Messages are
 * pumped between the steps, so a study can vanish midway and is looked up again before further
 * use.
 */
#include "viewer/layouts/application_layout_data.h"

#include <algorithm>
#include <cwctype>
#include <map>

#include "platform/base/debug.h"
#include "platform/ui/window.h"
#include "viewer/layouts/busy.h"
#include "viewer/layouts/layout_engine.h"
#include "viewer/layouts/layout_services.h"
#include "viewer/model/sequence.h"
#include "viewer/model/study_envelope.h"

using plat::ui::Rect;
namespace win = plat::ui::win;

namespace {

constexpr int kPageScroll = 32790;
constexpr int kLmToolBar = 32829;
constexpr int kLabelsToolbar = 32870;
constexpr int kPageWindowTool = 32932;
constexpr win::UINT kEndPumpMessage = 0x80FE;
constexpr int kCrossRef = 32840;
constexpr int kSyncCommand = 32817;
constexpr int kStartCineMessage = 1810;
constexpr int kActivatePlaceholderMessage = 1809;

bool g_layoutIdle = true;

// One state serves all MainFrameFreeze objects. The locks are taken when the depth leaves 0 and
// released when it returns to 0: index 0 is the main frame's re-layout, 1 the menus, 2 the
// toolbars.
struct FreezeState {
  int depth = 0;
  plat::ui::Hwnd mainFrame = nullptr;
  std::unique_ptr<CDeferredLayoutLock> locks[3];
};
FreezeState& Freeze() {
  static FreezeState state;
  return state;
}

// Runs the flag-clearing scope around an apply started for the protocol application.
struct LayoutIdleScope {
  // The destructor sets the flag to true instead of restoring the earlier value, so the end of an
  // inner scope would report idle while an outer one still runs. Do not nest these scopes.
  LayoutIdleScope() { g_layoutIdle = false; }
  ~LayoutIdleScope() { g_layoutIdle = true; }
};

struct DeferredCloseScope {
  explicit DeferredCloseScope(ILayoutShell* shell) : m_shell(shell) {
    if (m_shell) m_shell->BeginDeferredClose();
  }
  ~DeferredCloseScope() { Close(); }
  // May be called early: the pointer is cleared, so the destructor does not end the deferral a
  // second time. A null shell makes the whole scope do nothing.
  void Close() {
    if (m_shell) m_shell->EndDeferredClose();
    m_shell = nullptr;
  }
  ILayoutShell* m_shell;
};

// Compares pointers without using the study, so it also serves as the test whether a study is
// still open after messages were pumped; -1 means it is gone.
int SlotOf(ILayoutShell* shell, CStudyEnvelope* study) {
  const std::vector<CStudyEnvelope*> studies = shell->GetOpenStudies();
  for (std::size_t i = 0; i < studies.size(); ++i)
    if (studies[i] == study) return static_cast<int>(i);
  return -1;
}

// Null for a slot out of range and for an empty entry in the list, so callers test the result even
// inside a loop over the list's size.
CStudyEnvelope* StudyAt(ILayoutShell* shell, int slot) {
  const std::vector<CStudyEnvelope*> studies = shell->GetOpenStudies();
  return slot >= 0 && slot < static_cast<int>(studies.size()) ? studies[slot] : nullptr;
}

Rect MainFrameRect(ILayoutShell* shell) {
  Rect r;
  if (plat::ui::MdiFrameWnd* main = shell->GetMainFrame(); main && main->m_hWnd)
    plat::ui::GetWindowRect(main->m_hWnd, &r);
  return r;
}

// The screen origin of the window that holds the series frames (the MDI client).
plat::ui::Point ClientOrigin(ILayoutShell* shell) {
  plat::ui::Point origin{0, 0};
  if (plat::ui::MdiFrameWnd* main = shell->GetMainFrame(); main && main->m_hWndMDIClient)
    plat::ui::MapWindowPoints(main->m_hWndMDIClient, nullptr, &origin, 1);
  return origin;
}

}  // namespace

// ---- the freeze and the pump

MainFrameFreeze::MainFrameFreeze() {
  FreezeState& state = Freeze();
  m_active = true;
  // A nested freeze only raises the count; the locks of the outermost one already hold.
  if (state.depth++ > 0) return;
  ILayoutShell* shell = GetLayoutShell();
  if (!shell) return;
  state.mainFrame = shell->GetMainFrame() ? shell->GetMainFrame()->m_hWnd : nullptr;
  state.locks[0] = std::make_unique<CMainFrameRecalcLayoutLock>(shell->GetRecalcTarget());
  state.locks[1] = std::make_unique<CMultiMonitorMenuManagerLock>(shell->GetMenuManagerTarget());
  state.locks[2] = std::make_unique<CMultiMonitorToolbarManagerLock>(shell->GetToolbarManagerTarget());
}

MainFrameFreeze::~MainFrameFreeze() {
  End();
}

void MainFrameFreeze::End() {
  // End may be called before the destructor, as ApplyLayout does. The flag makes each object lower
  // the depth just once.
  if (!m_active) return;
  m_active = false;
  FreezeState& state = Freeze();
  if (--state.depth > 0) return;
  // The main frame's window can be destroyed while the freeze holds, as messages are pumped
  // meanwhile. The locks are then told to Abandon before they are released.
  const bool frameGone = state.mainFrame && !plat::ui::IsWindow(state.mainFrame);
  // The toolbar and menu locks first, the main frame's re-layout last.
  for (int i = 2; i >= 0; --i) {
    if (!state.locks[i]) continue;
    if (frameGone) state.locks[i]->Abandon();
    state.locks[i].reset();
  }
  state.mainFrame = nullptr;
}

int MainFrameFreeze::Depth() {
  return Freeze().depth;
}

// Empties the message queue and returns true when the shell is shutting down, on which callers
// give up their work. The dispatched messages can close studies and windows, so pointers held
// across this call must be checked again. With update the main frame is also repainted at once.
bool PumpMessages(bool update) {
  ILayoutShell* shell = GetLayoutShell();
  win::MSG msg;
  while (plat::ui::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
    if (!msg.hwnd && msg.message == win::WM_QUIT) {
      // The quit message was taken off the queue, so it is posted again for the outer message
      // loop; otherwise the application would not end.
      plat::ui::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    // Close and end-pump messages without a window stop this pump early; messages behind them stay
    // queued for the next one.
    if (!msg.hwnd && (msg.message == win::WM_CLOSE || msg.message == kEndPumpMessage)) break;
    plat::ui::DispatchMessage(&msg);
  }
  if (update && shell)
    if (plat::ui::MdiFrameWnd* main = shell->GetMainFrame(); main && plat::ui::IsWindow(main->m_hWnd))
      plat::ui::RedrawWindow(main->m_hWnd, nullptr, nullptr,
                             win::RDW_UPDATENOW | win::RDW_ALLCHILDREN);
  return shell && shell->IsShuttingDown();
}

// The order of the tests decides. Hiding wins over everything else. A startup value of 0 without
// hold gives all three actions; with hold it falls through and is treated like 2, so a relative
// placement is applied, and without one a visible navigator is hidden. A value of 1 without a
// relative placement gives Place if the navigator was visible and Show if not.
int NavigatorPlacementActions(bool hide, int onStartup, bool hasRelative, bool hold, bool startupState,
                              bool wasVisible) {
  const int all = kNavigatorShow | kNavigatorApply | kNavigatorPlace;
  if (hide) return wasVisible ? kNavigatorHide : 0;
  if (onStartup == 0 && !hold) return all;
  if (onStartup != 1) return hasRelative ? kNavigatorApply : (wasVisible ? kNavigatorHide : 0);
  if (!hasRelative) return wasVisible ? kNavigatorPlace : kNavigatorShow;
  if (wasVisible && !startupState) return kNavigatorApply | kNavigatorPlace;
  return all;
}

bool IsLayoutIdle() {
  return g_layoutIdle;
}

void PlaceStudyWindows(CStudyEnvelope* study) {
  RebuildInternalLayout();
  CApplicationLayout layout = *GetInternalLayout();
  for (std::size_t i = 0; i < layout.m_placeholders.size(); ++i) {
    SLayoutPlaceholder& p = layout.m_placeholders[i];
    if (p.study != study || !p.series) continue;
    // Forgetting the previous series and listing the index as changed marks the placeholder as one
    // to be placed again. This is done on a copy of the freshly rebuilt internal layout, which
    // then goes to the windows.
    p.previousSeries = nullptr;
    layout.m_changed.insert(static_cast<int>(i));
  }
  ApplyLayoutToWindows(layout);
}

// ---- the application's layout

CApplicationLayoutData::CApplicationLayoutData() : m_layoutReady(std::make_shared<plat::Event>(true, false)) {}

void CApplicationLayoutData::SetLayout(const CStudyLayoutData& layout) {
  CStudyLayoutData::operator=(layout);
  // The layout is stored and the loading flag cleared before the event is set, so a thread
  // released from WaitForLayout finds the finished layout.
  m_loading = false;
  m_layoutReady->Set();
}

bool CApplicationLayoutData::WaitForLayout(DWORD timeout) const {
  return plat::WaitOne(m_layoutReady.get(), timeout) == WAIT_OBJECT_0;
}

void CApplicationLayoutData::CloseDocumentsOfStudies(const std::set<std::wstring>& studyIds, bool onlyIdle) {
  plat::ui::App* app = plat::ui::GetApp();
  if (!app || !app->m_pDocManager) return;
  // Collected first, closed afterwards: closing changes the document lists.
  std::vector<plat::ui::Document*> closing;
  for (plat::ui::DocTemplate* tmpl : app->m_pDocManager->Templates()) {
    plat::ui::POSITION pos = tmpl->GetFirstDocPosition();
    while (pos) {
      plat::ui::Document* document = tmpl->GetNextDoc(pos);
      auto* doc = dynamic_cast<ILayoutDocument*>(document);
      // Documents that are no layout documents stay open, as do the prior-series and global stack
      // documents, whatever study they show.
      if (!doc || doc->IsPriorSeriesDocument() || doc->IsGlobalStackDocument()) continue;
      CStudyEnvelope* study = doc->GetEventStudy();
      if (!study || !studyIds.count(study->GetStudyId())) continue;
      if (onlyIdle && doc->IsSeriesBusy()) continue;
      closing.push_back(document);
    }
  }
  for (plat::ui::Document* document : closing) document->OnCloseDocument();
}

// ---- applying a layout

void CApplicationLayoutData::ApplyLayout(CStudyLayoutData& layout, int a) {
  // A request that arrives while another run is busy is dropped, not queued.
  if (XBusy::IsBusy()) return;
  ILayoutShell* shell = GetLayoutShell();
  if (!shell) return;
  // The construction order matters: the freeze comes first and so is destroyed last, after the
  // busy scope has ended.
  auto freeze = std::make_unique<MainFrameFreeze>();
  XBusy busy;
  DeferredCloseScope deferredClose(shell);

  // The body; every early stop falls through to the clean-up below.
  [&] {
    shell->CloseAllDocuments();
    shell->ResetStudySlotWindows(0);
    shell->ResetStudySlotWindows(1);
    shell->ClearSingleSeriesMode();
    // Without a main frame or a study in slot 0 the run ends here, with the documents already
    // closed.
    if (!shell->GetMainFrame() || !StudyAt(shell, 0)) return;
    // Read before the later steps can change it; the navigator placement further down needs to
    // know how things stood at the start.
    const bool navigatorWasVisible = shell->IsNavigatorVisible();
    shell->BeginLayoutPass();
    if (!shell->HasMonitorFrame(0)) return;
    shell->ApplyLayoutSettings(layout);
    // The command runs when bit 0x10 is clear: a value of 0x03 sends it, 0x13 does not.
    if (!(layout.m_synchronization & 0x10)) shell->ExecuteViewerCommand(kSyncCommand);
    if (layout.IsRegistrationSync()) shell->StartBackgroundRegistration();
    {
      // Lives for this block only, so the steps after the study loop run without the filter.
      CApplyLayoutDocEventsFilter filter;
      if (shell->IsMismatchCheckEnabled()) {
        // CheckPatientMismatch reads its argument and the shell but no members, so an empty object
        // can run it. The decision is kept in this object because the link sets, the startup
        // global stack and the opening of study windows all consult it.
        CApplicationLayoutData temporary;
        m_mismatchDecision = temporary.CheckPatientMismatch(layout.m_currentProtocol);
      }
      // The list is read again on every pass: a pumped message may close a study.
      for (int i = 0; i < static_cast<int>(shell->GetOpenStudies().size()); ++i) {
        if (PumpMessages(false)) return;
        CStudyEnvelope* study = StudyAt(shell, i);
        if (!study) continue;
        ApplyLinkSetPlaceholders(layout, i);
        ApplyLayoutToStudy(layout, study, a);
        if (PumpMessages(true)) return;
        if (const CSequenceLayoutData* gs = layout.FindStartupGlobalStack(i)) {
          const CSequenceLayoutData globalStack = *gs;
          OpenStartupGlobalStack(layout, i, globalStack);
        }
      }
    }
    if (PumpMessages(true)) return;
    // The comparison studies take the primary study's window/level presets and the layout's
    // default window.
    for (int slot = 1; slot < static_cast<int>(shell->GetOpenStudies().size()); ++slot) {
      CStudyEnvelope* study = StudyAt(shell, slot);
      if (!study) continue;
      study->PrepareDisplayState();
      study->MergeWindowLevels(layout.m_windowLevelPresets, layout.m_defaultWindowLevel);
      study->ApplyDefaultWindowGeometry(layout.m_defaultWindow[0], layout.m_defaultWindow[1], layout.m_defaultWindow[2]);
      study->ReapplyPresentationState();
    }
    // Protocols that do not place the navigator had it handled in PrepareProtocolSwitch, before
    // this run.
    if (layout.m_currentProtocol.m_placesNavigator)
      ApplyNavigatorPlacement(layout, navigatorWasVisible, shell->IsStartupState());
    // Ended before the start tool and the extra windows, so that the frame, menus and toolbars are
    // no longer held when those appear. The later destruction of the object then changes nothing.
    freeze->End();
    // The repaint at the end of the first pump can put new messages into the queue; the second
    // pump handles them.
    if (PumpMessages(true) || PumpMessages(true)) return;
    SelectStartTool(layout);
    if (shell->IsVqEnabled()) LaunchVq(layout);
    if (PumpMessages(true)) return;
    // Activated in slot order, so the study in the highest slot comes last.
    for (int i = 0; i < static_cast<int>(shell->GetOpenStudies().size()); ++i)
      if (CStudyEnvelope* study = StudyAt(shell, i)) shell->ActivateStudyWindow(study);
    LaunchTomTec(layout);
    OpenMprWindows(layout);
    OpenContainerWindows(layout);
    OpenNotesWindows(layout);
    shell->StartLoadStudyThread();
    if (!shell->IsStartupState() && !shell->IsStateRestore()) {
      plat::DebugOutput(
          L"F3238 Log: CApplicationLayoutData::ApplyLayout - Calling PublishComparisonContextTopic "
          L"as part of study load");
      shell->PublishComparisonContextTopic(1, 1);
    }
  }();

  // Clean-up: the deferred-close scope (which may run a pending close of the main frame),
  // then the busy scope, then the freeze, in the reverse order of their construction.
  deferredClose.Close();
}

// Gives one study its share of the layout and opens its windows. Nearly each step can close
// studies or start the shutdown, hence the repeated tests; leaving early is safe for the scopes,
// which undo themselves.
void CApplicationLayoutData::ApplyLayoutToStudy(CStudyLayoutData& layout, CStudyEnvelope* study, int a) {
  (void)a;
  ILayoutShell* shell = GetLayoutShell();
  if (!shell || !study) return;
  XBusy busy;
  DeferredCloseScope deferredClose(shell);
  CMainFrameRecalcLayoutLock recalcLock(shell->GetRecalcTarget());
  CApplyLayoutDocEventsFilter filter;

  shell->ApplyPatientFolderColourScheme(layout);
  if (shell->AllowsStateOperation(7)) shell->StartLoadingStudy(study);
  shell->CloseStudyDocuments(study);
  if (shell->IsShuttingDown()) return;
  shell->PrepareTypedSeries(study);
  if (shell->IsShuttingDown()) return;
  for (int i = 0; i < study->GetSeriesCount(); ++i) {
    CSequence* series = study->GetSeries(i);
    if (!series) continue;
    series->SetPending(false);
    if (series->GetLoadByLocation() != layout.m_loadByLocation) series->SetLoadByLocation(layout.m_loadByLocation);
  }
  const int slot = SlotOf(shell, study);
  if (slot < 0) return;
  shell->RecordMonitorCount(study);

  CStudyLayoutData copy(study);
  copy = layout;
  // Set after the assignment, so that the owner is this study whatever the assignment copied.
  copy.m_owner = study;
  KeepStudyPlaceholders(copy, slot);
  for (CSeriesPlaceholder& p : copy.m_placeholders) {
    p.m_layoutData.m_placementFlag = true;
    p.m_layoutData.m_cascadeFlag = false;
  }
  if (PumpMessages(true)) return;
  // A pumped message may have closed the study.
  if (SlotOf(shell, study) < 0) return;
  study->ApplyDefaultWindowGeometry(copy.m_defaultWindow[0], copy.m_defaultWindow[1], copy.m_defaultWindow[2]);
  // The study must have its new placeholders before it is marked, since the rebuild is meant to
  // work from them.
  study->SetLayoutPlaceholders(copy.m_placeholders);
  MarkStudyLayoutForRebuild(study);
  if (PumpMessages(true) || PumpMessages(true)) return;
  if (SlotOf(shell, study) < 0) return;
  // Handed back to the caller's layout, because ApplyLayout passes that one to
  // ApplyNavigatorPlacement after the study loop.
  layout.m_navigatorHold = copy.m_navigatorHold;
  // With the check enabled, decision 2 and mismatch state 2, the study's windows stay closed
  // unless MayStillBeShown says otherwise; with decision 1 they open in any case.
  const bool excluded = shell->IsMismatchCheckEnabled() && m_mismatchDecision != 1 &&
                        study->GetMismatchState() == 2 && !study->MayStillBeShown();
  if (shell->HasMonitorFrame(0) && !excluded) shell->OpenStudyWindows(study);
  // The command carries no target state, so it is sent only when the layout and the shell
  // disagree.
  if (copy.m_crossReference != shell->GetCrossReferenceState()) shell->ExecuteViewerCommand(kCrossRef);
  if (shell->IsShuttingDown() || SlotOf(shell, study) < 0) return;
  shell->QueuePetCtPreparation(study);
  if (shell->IsShuttingDown()) return;
  // A PET/CT study gets neither the automatic cine start nor the activation.
  if (!study->IsPetCt()) {
    shell->SendMainFrameStudyMessage(kStartCineMessage, study);
    shell->SendMainFrameStudyMessage(kActivatePlaceholderMessage, study);
  }
  if (shell->IsShuttingDown()) return;
  CAnnotationTemplateEvent event(nullptr, false);
  // A null study switches off the filter in Broadcast, so documents of all studies hear of it.
  event.Broadcast(nullptr, nullptr);
  shell->RelayoutToolbarsForStudy();
}

void CApplicationLayoutData::ApplyLinkSetPlaceholders(const CStudyLayoutData& layout, int slot) {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell || slot < 0 || slot >= static_cast<int>(shell->GetOpenStudies().size())) return;
  CMainFrameRecalcLayoutLock recalcLock(shell->GetRecalcTarget());
  CStudyEnvelope* study = StudyAt(shell, slot);
  if (!study) return;
  // No more link sets are opened than the study has displayable series. Placeholders skipped for
  // another slot or for a mismatch do not count towards this limit.
  const int limit = study->GetDisplayableSeriesCount();
  int applied = 0;
  for (const CSequenceLayoutData& placeholder : layout.m_currentProtocol.m_linkSetPlaceholders) {
    if (applied >= limit) break;
    if (applied > 0 && shell->IsShuttingDown()) break;
    const CHangingFeatures& f = placeholder.m_features;
    // A placeholder without a study index belongs to slot 0, the same rule KeepStudyPlaceholders
    // and PlaceholdersOfStudy follow.
    const int index = f.HasFeature(CHangingFeatures::kStudyIndex) ? f.GetStudyIndex() : 0;
    if (index != slot) continue;
    if (shell->IsMismatchCheckEnabled() && m_mismatchDecision == 2 && study->GetMismatchState() == 2) continue;
    shell->OpenOrUpdateGlobalStack(study, placeholder);
    ++applied;
  }
}

void CApplicationLayoutData::OpenStartupGlobalStack(const CStudyLayoutData& layout, int slot,
                                                    const CSequenceLayoutData& globalStack) {
  ILayoutShell* shell = GetLayoutShell();
  CStudyEnvelope* study = shell ? StudyAt(shell, slot) : nullptr;
  if (!study || shell->ShowsGlobalStack(study)) return;
  const bool excluded = shell->IsMismatchCheckEnabled() && m_mismatchDecision == 2 && study->GetMismatchState() == 2;
  // Either reason is enough: the startup state together with the layout's own switch, or a
  // non-zero value in the entry itself. An excluded study gets no global stack in either case.
  if (((shell->IsStartupState() && layout.m_globalStackOnStart) || globalStack.m_globalStackValue != 0) && !excluded)
    shell->OpenGlobalStackDocument(study, globalStack);
}

int CApplicationLayoutData::CheckPatientMismatch(const CHangingProtocol& protocol) {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell) return 0;
  std::vector<CStudyEnvelope*> studies;
  // Keeps the list free of nulls and duplicates. The current study comes first, then the studies
  // whose series the protocol would show, in placeholder order.
  auto add = [&studies](CStudyEnvelope* study) {
    if (study && std::find(studies.begin(), studies.end(), study) == studies.end()) studies.push_back(study);
  };
  add(shell->GetCurrentStudy());
  for (const CSeriesPlaceholder& p : protocol.m_placeholders)
    if (CSequence* s = FindFirstMatchingSeries(p.m_layoutData.m_features)) add(s->GetStudy());
  for (const CSequenceLayoutData& d : protocol.m_linkSetPlaceholders)
    if (CSequence* s = FindFirstMatchingSeries(d.m_features)) add(s->GetStudy());
  return studies.empty() ? 0 : shell->RunPatientMismatchCheck(studies);
}

void CApplicationLayoutData::KeepStudyPlaceholders(CStudyLayoutData& copy, int slot) {
  // With placeholders of index 1, no index and index 0, slot 0 keeps the last two and slot 1 keeps
  // the first. Other slots would keep none of them.
  std::erase_if(copy.m_placeholders, [slot](const CSeriesPlaceholder& p) {
    const CHangingFeatures& f = p.m_layoutData.m_features;
    if (f.HasFeature(CHangingFeatures::kStudyIndex)) return f.GetStudyIndex() != slot;
    return slot != 0;
  });
}

void CApplicationLayoutData::ApplyNavigatorPlacement(CStudyLayoutData& layout, bool wasVisible, bool startupState) {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell) return;
  // A relative placement counts only if its third value is not 0. The shell can only toggle the
  // navigator, so visibility is tested before each toggle, and showing comes before applying state
  // and position.
  const int actions = NavigatorPlacementActions(
      layout.m_currentProtocol.m_hideNavigator, layout.m_navigatorOnStartup,
      layout.m_navigatorPlacement.m_hasRelative && layout.m_navigatorPlacement.m_relative[2] != 0,
      layout.m_navigatorHold, startupState, wasVisible);
  if ((actions & kNavigatorShow) && !shell->IsNavigatorVisible()) shell->ToggleNavigator();
  if ((actions & kNavigatorHide) && shell->IsNavigatorVisible()) shell->ToggleNavigator();
  if (actions & kNavigatorApply) shell->ApplyNavigatorState(layout.m_navigatorPlacement);
  if (actions & kNavigatorPlace) shell->PlaceFloatingNavigator(&layout.m_navigatorPlacement);
}

void CApplicationLayoutData::SelectStartTool(const CStudyLayoutData& layout) {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell) return;
  // Without referenced protocols page scrolling is chosen. Otherwise the protocol's tool is used,
  // where 0 means that the active tool is left alone.
  const int tool = layout.m_referencedProtocols.empty() ? kPageScroll : layout.m_currentProtocol.m_startTool;
  if (tool == 0) return;
  if (tool == kLmToolBar || tool == kLabelsToolbar) {
    // These two values name toolbars, not tools: the bar is shown and no command is activated.
    shell->ShowToolbarKind(tool == kLmToolBar ? 1 : 2);
    return;
  }
  if (tool == kPageWindowTool) {
    shell->ActivateCommand(shell->IsPageWindowVisible() ? kPageWindowTool : kPageScroll);
    return;
  }
  // Page scrolling is the fallback when the shell cannot activate the protocol's tool.
  if (!shell->ActivateCommand(tool)) shell->ActivateCommand(kPageScroll);
}

// ---- hanging-protocol application

void CApplicationLayoutData::ApplyHangingProtocol(const CHangingProtocol& protocol, int a) {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell) return;
  // Set before PrepareProtocolSwitch, which saves and restores this member: what it restores is
  // then already the new protocol.
  m_currentProtocol = protocol;
  PrepareProtocolSwitch(protocol);
  MakeProtocolCurrent(protocol);
  {
    LayoutIdleScope idle;
    // The object is itself the layout to apply, so the placeholders just built by
    // MakeProtocolCurrent are the ones handed out to the studies.
    ApplyLayout(*this, a);
  }
  shell->OnProtocolApplied();
}

void CApplicationLayoutData::PrepareProtocolSwitch(const CHangingProtocol& protocol) {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell) return;
  if (protocol.m_placesNavigator) {
    // Only undocked here; the placement follows in ApplyLayout once the protocol has been
    // resolved.
    if (shell->IsNavigatorDocked()) shell->FloatNavigator();
    return;
  }
  const bool visible = shell->IsNavigatorVisible(), docked = shell->IsNavigatorDocked();
  // Holds when there is no navigator bar, or when the protocol does not hide the navigator and it
  // is neither visible nor docked. The protocol is then resolved for a moment just to place the
  // navigator, and the members are put back afterwards.
  if (!shell->HasNavigatorBar() || (!protocol.m_hideNavigator && !visible && !docked)) {
    const CHangingProtocol saved = m_currentProtocol;
    const bool savedHold = m_navigatorHold;
    const int slots = static_cast<int>(shell->GetOpenStudies().size());
    // A copy, so that resolving placements here leaves the stored binding as it is.
    SMonitorBinding binding = m_binding;
    CHangingProtocol resolved = protocol;
    ResolvePlacements(resolved, shell->GetMonitorSetup(), binding, MainFrameRect(shell), slots);
    m_currentProtocol = resolved;
    for (int slot = 0; slot < slots; ++slot)
      if (CStudyEnvelope* study = StudyAt(shell, slot)) {
        CStudyLayoutData copy(study);
        copy = *this;
        KeepStudyPlaceholders(copy, slot);
        study->SetLayoutPlaceholders(copy.m_placeholders);
        m_navigatorHold = copy.m_navigatorHold;
      }
    shell->SetNavigatorPlacementFlag(true);
    ApplyNavigatorPlacement(*this, visible, shell->IsStartupState());
    shell->SetNavigatorPlacementFlag(false);
    // MakeProtocolCurrent starts again from the unresolved protocol; keeping the resolved one
    // would carry placements that were already worked out into the next resolution.
    m_currentProtocol = saved;
    m_navigatorHold = savedHold;
  } else if (protocol.m_hideNavigator && visible) {  // a docked hidden pane stays hidden
    shell->ToggleNavigator();
  }
}

void CApplicationLayoutData::ApplyHangingProtocolToOpenStudies(const CHangingProtocol& protocol, int a) {
  (void)a;
  if (!GetLayoutShell()) return;
  MakeProtocolCurrent(protocol);
  // Unlike ApplyHangingProtocol, this closes no documents: the open studies get new placeholders
  // and are marked for rebuilding.
  RefreshOpenStudies();
  GetLayoutShell()->OnProtocolApplied();
}

void CApplicationLayoutData::RefreshOpenStudies() {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell || XBusy::IsBusy()) return;
  XBusy busy;
  DeferredCloseScope deferredClose(shell);
  shell->RelayoutAllDocuments();
  const std::vector<CStudyEnvelope*> studies = shell->GetOpenStudies();
  for (std::size_t slot = 0; slot < studies.size(); ++slot) {
    if (!studies[slot]) continue;
    // Each study gets its own copy, because filtering by slot removes the other studies'
    // placeholders.
    CStudyLayoutData copy(studies[slot]);
    copy = *this;
    KeepStudyPlaceholders(copy, static_cast<int>(slot));
    studies[slot]->SetLayoutPlaceholders(copy.m_placeholders);
    MarkStudyLayoutForRebuild(studies[slot]);
  }
}

void CApplicationLayoutData::PlaceholdersOfStudy(int slot, std::vector<CSeriesPlaceholder>* placeholders,
                                                 std::vector<CHangingFeatures>* features) const {
  std::vector<CSeriesPlaceholder> ofSlot;
  for (const CSeriesPlaceholder& p : m_placeholders) {
    const CHangingFeatures& f = p.m_layoutData.m_features;
    const int index = f.HasFeature(CHangingFeatures::kStudyIndex) ? f.GetStudyIndex() : 0;
    if (index == slot) ofSlot.push_back(p);
  }
  std::stable_sort(ofSlot.begin(), ofSlot.end(),
                   [](const CSeriesPlaceholder& a, const CSeriesPlaceholder& b) { return a.m_order < b.m_order; });
  placeholders->clear();
  features->clear();
  int last = 0;
  for (const CSeriesPlaceholder& p : ofSlot) {
    // Drops orders of 0 or less and repeated orders. Orders 0, 2, 2, 1, 3 come out as 1, 2, 3, and
    // the stable sort makes the first 2 in the original list the one that is kept. Both output
    // lists stay parallel.
    if (p.m_order <= last) continue;
    last = p.m_order;
    placeholders->push_back(p);
    features->push_back(p.m_layoutData.m_features);
  }
}

// Needs a registered shell, which both callers have checked. The steps build on each other: the
// monitor binding decides where named windows go, and the placements are resolved against that
// binding and the main frame's final rectangle.
void CApplicationLayoutData::MakeProtocolCurrent(const CHangingProtocol& protocol) {
  ILayoutShell* shell = GetLayoutShell();
  m_currentProtocol = protocol;
  if (!shell->IsStartupState()) ArrangeMonitors();
  PlaceNamedWindows(m_currentProtocol);
  // Lets the moved windows handle their pending messages before the main frame's rectangle is
  // read.
  PumpMessages(false);
  const int slots = static_cast<int>(shell->GetOpenStudies().size());
  ResolvePlacements(m_currentProtocol, shell->GetMonitorSetup(), m_binding, MainFrameRect(shell), slots);
  // The placeholders' windows in the coordinates of the window that holds the series frames.
  const plat::ui::Point origin = ClientOrigin(shell);
  // With the origin at (1920, 40), a window at (2000, 100) on the screen becomes (80, 60). The
  // placeholders built next take these shifted rectangles.
  for (CSeriesPlaceholder& p : m_currentProtocol.m_placeholders) p.m_layoutData.m_rect.Offset(-origin.x, -origin.y);
  BuildSeriesPlaceholders(m_currentProtocol);
  m_keepNavigator = false;
}

void CApplicationLayoutData::ApplyProtocolByIndex(int index, bool secondList) {
  const std::vector<CHangingProtocol>& list = secondList ? m_secondProtocols : m_referencedProtocols;
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  // A copy, because the apply pumps messages while it still uses the protocol, and the lists could
  // be replaced in that time.
  const CHangingProtocol protocol = list[index];
  ApplyHangingProtocol(protocol, 0);
}

void CApplicationLayoutData::ReapplyLayout(CStudyLayoutData& layout, int a) {
  LayoutIdleScope idle;
  ApplyLayout(layout, a);
}

std::vector<int> CApplicationLayoutData::ChooseProtocolsForOpenStudies(const SOwnerRights& rights) {
  ILayoutShell* shell = GetLayoutShell();
  // Three slots are described at most; a slot without a study keeps present at false.
  SStudyDescriptor studies[3];
  if (shell)
    for (int slot = 0; slot < 3; ++slot)
      if (CStudyEnvelope* study = StudyAt(shell, slot)) {
        studies[slot].present = true;
        studies[slot].codes = ModalityCodes(study->GetModalityText());
      }
  return ChooseProtocols(m_referencedProtocols, m_currentProtocol.m_name, studies,
                         shell ? shell->GetMonitorSetup() : SMonitorSetup(), rights);
}

std::vector<int> CApplicationLayoutData::ChooseProtocolsForStudies(const std::vector<std::wstring>& studyIds,
                                                                   const SOwnerRights& rights) {
  ILayoutShell* shell = GetLayoutShell();
  SStudyDescriptor studies[3];
  auto lower = [](std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
  };
  // Open studies are searched first, ignoring case. The modality of a prior study is asked for
  // only if none of them matches, and ids after the third are ignored.
  for (std::size_t i = 0; i < studyIds.size() && i < 3 && shell; ++i) {
    const std::wstring id = lower(studyIds[i]);
    for (CStudyEnvelope* study : shell->GetOpenStudies())
      if (study && lower(study->GetStudyId()) == id) {
        studies[i].present = true;
        studies[i].codes = ModalityCodes(study->GetModalityText());
        break;
      }
    std::wstring modality;
    if (!studies[i].present && shell->FindPriorStudyModality(studyIds[i], &modality)) {
      studies[i].present = true;
      studies[i].codes = ModalityCodes(modality);
    }
  }
  return ChooseProtocols(m_referencedProtocols, m_currentProtocol.m_name, studies,
                         shell ? shell->GetMonitorSetup() : SMonitorSetup(), rights);
}

int CApplicationLayoutData::ChooseStartupProtocol(const std::vector<std::wstring>& studyArguments,
                                                  const SOwnerRights& rights) {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell || m_referencedProtocols.empty()) return -1;
  std::vector<std::wstring> ids;
  for (const std::wstring& argument : studyArguments) {
    const std::size_t amp = argument.find(L'&');
    // "1.2.3&x=1" gives the id "1.2.3". An argument that begins with '&' is kept whole, since
    // cutting it would leave an empty id.
    ids.push_back(amp != std::wstring::npos && amp != 0 ? argument.substr(0, amp) : argument);
  }
  const std::vector<int> candidates = ChooseProtocolsForStudies(ids, rights);
  const int position = candidates.empty()
                           ? 0
                           : PickProtocolPosition(m_referencedProtocols, candidates,
                                                  rights.hasOwner && rights.cardiologyReview);
  if (position < 0) return -1;
  // The position counts within the candidates, not within the protocols: candidates {4, 7} and
  // position 1 mean protocol 7. With no candidates, position 0 is the first referenced protocol
  // itself.
  const int index = candidates.empty() ? position : candidates[position];
  if (index < 0 || index >= static_cast<int>(m_referencedProtocols.size())) return -1;
  CHangingProtocol protocol = m_referencedProtocols[index];
  // ArrangeMonitors does nothing in the startup state, so the monitor binding is made here. The
  // protocol is only chosen, not applied.
  BuildWindowMonitorMap(protocol, shell->GetMonitorSetup(), m_binding);
  SetMainFrameMonitors();
  return index;
}

void CApplicationLayoutData::ApplyDefaultProtocol(const SOwnerRights& rights, bool secondListMode) {
  if (secondListMode && !m_secondProtocols.empty()) {
    const CHangingProtocol protocol = m_secondProtocols.front();
    ApplyHangingProtocol(protocol, 0);
    return;
  }
  const std::vector<int> candidates = ChooseProtocolsForOpenStudies(rights);
  const int position = PickProtocolPosition(m_referencedProtocols, candidates,
                                            rights.hasOwner && rights.cardiologyReview);
  // With no suitable protocol the layout held by this object is applied as it stands.
  if (candidates.empty() || position < 0) {
    LayoutIdleScope idle;
    ApplyLayout(*this, 0);
    return;
  }
  ApplyProtocolByIndex(candidates[position], false);
}

// ---- monitors

void CApplicationLayoutData::ArrangeMonitors() {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell || shell->IsStartupState()) return;
  const SMonitorSetup setup = shell->GetMonitorSetup();
  SMonitorBinding fresh;
  // BuildWindowMonitorMap works on a copy, from which only the logic areas are taken over below.
  CHangingProtocol protocol = m_currentProtocol;
  BuildWindowMonitorMap(protocol, setup, fresh);
  const auto mainOf = [](const SMonitorBinding& b) {
    auto it = b.windowMonitors.find(kMainFrameWindowName);
    return it == b.windowMonitors.end() ? std::set<int>() : it->second;
  };
  const bool same = mainOf(fresh) == mainOf(m_binding) && fresh.windowMonitors == m_binding.windowMonitors;
  // Stored even if the windows keep their monitors, because the mapping between areas and groups
  // may still have changed.
  m_binding = fresh;
  m_currentProtocol.m_logicAreas = protocol.m_logicAreas;
  if (same) return;
  const std::set<int> mainMonitors = mainOf(m_binding);
  if (!mainMonitors.empty()) {
    shell->SetMainFrameMonitors(mainMonitors);
    const Rect area = setup.UnionOf(mainMonitors);
    // The toolbars and menus are held while the frame moves, and the locks end with this block,
    // before unneeded windows are destroyed.
    CMultiMonitorToolbarManagerLock toolbarLock(shell->GetToolbarManagerTarget());
    CMultiMonitorMenuManagerLock menuLock(shell->GetMenuManagerTarget());
    shell->MoveMainFrame(area);
    shell->RelayoutToolbarsAfterMove();
    if (plat::ui::MdiFrameWnd* main = shell->GetMainFrame()) main->RecalcLayout(plat::ui::win::TRUE);
  }
  shell->DestroyWindowsToDiscard();
}

void CApplicationLayoutData::PlaceNamedWindows(const CHangingProtocol& protocol) {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell) return;
  const SMonitorSetup setup = shell->GetMonitorSetup();
  std::set<std::wstring> placed;
  for (const SProtocolWindow& entry : protocol.m_namedWindows) {
    // The first placed entry of a name wins. Names without a monitor or with an empty area are not
    // recorded, so their containers are among those removed at the end.
    if (placed.count(entry.name)) continue;
    auto it = m_binding.windowMonitors.find(entry.name);
    if (it == m_binding.windowMonitors.end()) continue;
    const Rect area = setup.UnionOf(it->second);
    if (area.IsEmpty()) continue;
    shell->PlaceNamedContainer(entry.name, area, it->second);
    placed.insert(entry.name);
  }
  shell->RemoveContainersExcept(placed);
}

void CApplicationLayoutData::SetMainFrameMonitors() {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell) return;
  auto it = m_binding.windowMonitors.find(kMainFrameWindowName);
  // Passes the monitors on without moving the frame, as ArrangeMonitors would. An empty set is
  // passed if the main frame has no binding.
  shell->SetMainFrameMonitors(it == m_binding.windowMonitors.end() ? std::set<int>() : it->second);
  shell->DestroyWindowsToDiscard();
}

bool CApplicationLayoutData::IsLogicAreaFlagged(int areaIndex) const {
  auto it = m_binding.areaToGroup.find(areaIndex);
  ILayoutShell* shell = GetLayoutShell();
  if (it == m_binding.areaToGroup.end() || !shell) return false;
  const SMonitorSetup setup = shell->GetMonitorSetup();
  // The group index comes from an earlier binding, while the setup is read anew and may have fewer
  // groups by now.
  return it->second < static_cast<int>(setup.groups.size()) && setup.groups[it->second].flag;
}

const std::wstring* CApplicationLayoutData::LogicAreaNameOfGroup(int groupIndex) const {
  auto it = m_binding.groupToArea.find(groupIndex);
  if (it == m_binding.groupToArea.end() ||
      it->second >= static_cast<int>(m_currentProtocol.m_logicAreas.size()))
    return nullptr;
  // Points into the current protocol, so the result must not be kept across a change of protocol.
  return &m_currentProtocol.m_logicAreas[it->second].name;
}

// ---- protocol windows and outside applications

Rect CApplicationLayoutData::EntryRect(const SProtocolWindow& entry) const {
  // The placements were resolved onto their monitors: their rectangles are on the screen.
  return entry.placement.m_rect;
}

void CApplicationLayoutData::OpenNotesWindows(const CStudyLayoutData& layout) {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell || !shell->GetMainFrame() || !StudyAt(shell, 0)) return;
  for (const SProtocolWindow& entry : layout.m_currentProtocol.m_notes)
    shell->OpenNotesWindow(StudyAt(shell, entry.studySlot), EntryRect(entry));
}

void CApplicationLayoutData::OpenContainerWindows(const CStudyLayoutData& layout) {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell || !shell->GetMainFrame() || !StudyAt(shell, 0)) return;
  for (const SProtocolWindow& entry : layout.m_currentProtocol.m_containers)
    shell->OpenContainerWindow(StudyAt(shell, entry.studySlot), entry.viewClass, EntryRect(entry));
}

bool CApplicationLayoutData::OpenMprWindows(const CStudyLayoutData& layout) {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell || !shell->GetMainFrame() || !StudyAt(shell, 0)) return false;
  bool opened = false;
  for (const SProtocolWindow& entry : layout.m_currentProtocol.m_mpr) {
    // Counted anew for each entry, so frames that were open before this call also use up the three
    // places.
    if (shell->CountMprFrames() >= 3) break;
    CSequence* series = FindFirstMatchingSeries(entry.features);
    if (!series) continue;
    const int first = entry.mprTextPositions[0], second = entry.mprTextPositions[1],
              third = entry.mprTextPositions[2];
    // Text positions {1, 7, 9} give kind 5 with values 0 and 7, whatever mprKind says. With {0, 7,
    // 9}, kind 2 passes 9 and 7, kind 3 passes 0 and 7, and a kind above 4 is skipped.
    const int kind = first == 1 ? 5 : entry.mprKind;
    if (first != 1 && kind > 4) continue;
    const int value2 = (kind == 0 || kind == 2 || kind == 4) ? third : 0;
    shell->OpenMprFrame(EntryRect(entry), kind, value2, second, series);
    opened = true;
  }
  return opened;
}

void CApplicationLayoutData::LaunchTomTec(const CStudyLayoutData& layout) {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell || !shell->GetMainFrame() || layout.m_currentProtocol.m_tomtec.empty()) return;
  // Only the first entry is used. The cine toolbar goes to its monitor even if there is no study
  // or integration to launch with.
  const SProtocolWindow& entry = layout.m_currentProtocol.m_tomtec.front();
  const Rect rect = EntryRect(entry);
  const int monitor = entry.placement.m_absoluteMonitorIndex;
  CStudyEnvelope* study = StudyAt(shell, entry.features.GetStudyIndex());
  ILayoutIntegrations* integrations = GetLayoutIntegrations();
  if (study && integrations) {
    integrations->LogTiming(L"Thread", 8, L"TomTec::Launched From Hp(ms):", 0);
    integrations->LaunchTomTec(study, rect, monitor);
  }
  shell->MoveCineToolbarToMonitor(monitor);
}

void CApplicationLayoutData::LaunchVq(const CStudyLayoutData& layout) {
  ILayoutShell* shell = GetLayoutShell();
  ILayoutIntegrations* integrations = GetLayoutIntegrations();
  // Runs for exactly one entry; with two or more nothing is launched. The launch itself also needs
  // a matching series.
  if (!shell || layout.m_currentProtocol.m_vq.size() != 1) return;
  const SProtocolWindow& entry = layout.m_currentProtocol.m_vq.front();
  CSequence* series = FindBestSeries(entry.features);
  if (entry.name.empty() || !integrations || !shell->GetMainFrame()) return;
  std::vector<std::wstring> launch;
  if (series) launch.push_back(series->GetIdentifier());
  if (!launch.empty()) integrations->LaunchVq(entry.name, series, EntryRect(entry), launch);
  integrations->LogTiming(L"Thread", 8, L"Vq HP Launched (ms)", 0);
}

CSequence* CApplicationLayoutData::FindBestSeries(const CHangingFeatures& features) const {
  ILayoutShell* shell = GetLayoutShell();
  CStudyEnvelope* study = shell ? StudyAt(shell, features.GetStudyIndex()) : nullptr;
  if (!study) return nullptr;
  CSequence* best = nullptr;
  int bestScore = 0;
  for (int i = 0; i < study->GetSeriesCount(); ++i) {
    CSequence* s = study->GetSeries(i);
    if (!s) continue;
    const int score = features.Score(*s);
    // A series must score above 0 to be chosen, and a tie keeps the earlier one: scores 0, 3, 5, 5
    // pick the third series.
    if (score > bestScore) {
      bestScore = score;
      best = s;
    }
  }
  return best;
}

// Searches the open studies in slot order and takes the first match, unlike FindBestSeries, which
// scores the series of one study.
CSequence* CApplicationLayoutData::FindFirstMatchingSeries(const CHangingFeatures& features) const {
  ILayoutShell* shell = GetLayoutShell();
  if (!shell) return nullptr;
  for (CStudyEnvelope* study : shell->GetOpenStudies()) {
    if (!study) continue;
    for (int i = 0; i < study->GetSeriesCount(); ++i)
      if (CSequence* s = study->GetSeries(i); s && features.MatchesSequence(*s)) return s;
  }
  return nullptr;
}
