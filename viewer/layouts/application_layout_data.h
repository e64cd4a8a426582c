// The application's layout data: applying a layout to the open studies, making a hanging
// protocol current and applying it over the monitors, and opening the protocol's special
// windows and outside applications.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sync/waitable.h"
#include "viewer/layouts/monitor_assignment.h"
#include "viewer/layouts/protocol_choice.h"
#include "viewer/model/study_layout_data.h"

class CSequence;
class CStudyEnvelope;
class CDeferredLayoutLock;

// The main-frame freeze: the recalc-layout, menu-manager and toolbar-manager locks, taken once
// for nested users. A main frame destroyed while frozen (a deferred close that ran) is not
// touched when the freeze ends.
class MainFrameFreeze {
 public:
  MainFrameFreeze();
  ~MainFrameFreeze();
  MainFrameFreeze(const MainFrameFreeze&) = delete;
  MainFrameFreeze& operator=(const MainFrameFreeze&) = delete;
  void End();
  static int Depth();

 private:
  bool m_active = false;
};

// Pumps the thread's pending messages (WM_CLOSE, WM_QUIT and 0x80FE thread messages end the
// pump; a WM_QUIT is posted again for the run loop); with update also updates the main window
// and its children. True when the application is shutting down.
bool PumpMessages(bool update);

// What the navigator placement does: show, hide, apply the layout's state, place a floating
// navigator, from the protocol's "Hide Navigator" (hide), the navigator's "OnStartup" value,
// whether its relative position has a non-zero third value, the navigator-hold flag, the
// startup-state flag and whether the navigator was visible.
enum ENavigatorAction { kNavigatorShow = 1, kNavigatorHide = 2, kNavigatorApply = 4, kNavigatorPlace = 8 };
int NavigatorPlacementActions(bool hide, int onStartup, bool hasRelative, bool hold, bool startupState,
                              bool wasVisible);

// True except while a layout applies on behalf of the protocol application.
bool IsLayoutIdle();

// The open study's series placeholders placed into their windows: the internal layout is
// rebuilt and the study's placeholders applied to the windows.
void PlaceStudyWindows(CStudyEnvelope* study);

class CApplicationLayoutData : public CStudyLayoutData {
 public:
  CApplicationLayoutData();

  // ---- the application's layout
  // Takes the layout, clears the loading flag and signals that the layout is available.
  void SetLayout(const CStudyLayoutData& layout);
  bool IsLoading() const { return m_loading; }
  // Waits up to the time-out for the layout; true when it is available.
  bool WaitForLayout(DWORD timeout) const;
  // Closes the study documents of the studies in the set, except prior-series and global-stack
  // documents; with onlyIdle, a document whose series is busy stays open.
  static void CloseDocumentsOfStudies(const std::set<std::wstring>& studyIds, bool onlyIdle);

  // ---- applying a layout
  void ApplyLayout(CStudyLayoutData& layout, int a);
  void ApplyLayoutToStudy(CStudyLayoutData& layout, CStudyEnvelope* study, int a);
  static void KeepStudyPlaceholders(CStudyLayoutData& copy, int slot);
  void ApplyLinkSetPlaceholders(const CStudyLayoutData& layout, int slot);
  void OpenStartupGlobalStack(const CStudyLayoutData& layout, int slot, const CSequenceLayoutData& globalStack);
  void SelectStartTool(const CStudyLayoutData& layout);
  // The studies the protocol would show, without repeats, checked for a patient mismatch; 0
  // when none is collected.
  int CheckPatientMismatch(const CHangingProtocol& protocol);
  int MismatchDecision() const { return m_mismatchDecision; }
  void ApplyNavigatorPlacement(CStudyLayoutData& layout, bool wasVisible, bool startupState);

  // ---- hanging-protocol application
  void ApplyHangingProtocol(const CHangingProtocol& protocol, int a);
  // Prepares the navigator for a switch to the protocol.
  void PrepareProtocolSwitch(const CHangingProtocol& protocol);
  void ApplyProtocolByIndex(int index, bool secondList);
  void ReapplyLayout(CStudyLayoutData& layout, int a);
  void ApplyDefaultProtocol(const SOwnerRights& rights, bool secondListMode);
  std::vector<int> ChooseProtocolsForOpenStudies(const SOwnerRights& rights);
  std::vector<int> ChooseProtocolsForStudies(const std::vector<std::wstring>& studyIds,
                                             const SOwnerRights& rights);
  // The start-up choice from the application's study arguments; -1 without a protocol.
  int ChooseStartupProtocol(const std::vector<std::wstring>& studyArguments, const SOwnerRights& rights);
  void ApplyHangingProtocolToOpenStudies(const CHangingProtocol& protocol, int a);
  void RefreshOpenStudies();
  // The layout's placeholders of a study slot in their order (each order value above the
  // last listed one), with their hanging features.
  void PlaceholdersOfStudy(int slot, std::vector<CSeriesPlaceholder>* placeholders,
                           std::vector<CHangingFeatures>* features) const;

  // ---- monitors
  void ArrangeMonitors();
  void PlaceNamedWindows(const CHangingProtocol& protocol);
  void SetMainFrameMonitors();
  bool IsLogicAreaFlagged(int areaIndex) const;
  const std::wstring* LogicAreaNameOfGroup(int groupIndex) const;
  const SMonitorBinding& Binding() const { return m_binding; }

  // ---- protocol windows and outside applications
  void OpenNotesWindows(const CStudyLayoutData& layout);
  void OpenContainerWindows(const CStudyLayoutData& layout);
  bool OpenMprWindows(const CStudyLayoutData& layout);
  void LaunchTomTec(const CStudyLayoutData& layout);
  void LaunchVq(const CStudyLayoutData& layout);
  CSequence* FindBestSeries(const CHangingFeatures& features) const;
  CSequence* FindFirstMatchingSeries(const CHangingFeatures& features) const;

 private:
  plat::ui::Rect EntryRect(const SProtocolWindow& entry) const;
  void MakeProtocolCurrent(const CHangingProtocol& protocol);
  SMonitorBinding m_binding;
  bool m_loading = true;
  int m_mismatchDecision = 0;
  std::shared_ptr<plat::Event> m_layoutReady;
};
