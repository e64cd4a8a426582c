// A hanging protocol: for which monitors and modalities it was made, where every series
// placeholder, link-set placeholder, empty monitor area, global stack, navigator, print preview
// and application panel goes, and with which rules each placeholder picks its series. It is
// the stored resource "hang_prtcl" (36), read from and written to its control file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/types.h"
#include "viewer/core/serializable_resource.h"
#include "viewer/model/navigator_state.h"
#include "viewer/model/series_placeholder.h"

class CControlFileModel;

// One monitor configuration (logic area). d1 is "Palette", d2 "Resolution", d3 "Aspect Ratio",
// count (and d4) "Monitor Count".
struct SLogicArea {
  int d1 = 3;
  int d2 = 3;
  int d3 = 2;
  int d4 = 0;
  int count = 1;
  std::wstring name;
  int monitorStartIndex = 0;  // "Monitor Start Index": the area's first monitor
  int logicAreaIndex = 0;     // "Logic Area Index"
};

// An application panel (VqApps, MIP MPR, GenericApps, ExamNotes, NonworkspaceApps, Cardiology
// Advanced Analysis), a special window or a named window: a placement and its data.
struct SProtocolWindow {
  CSequencePlaceholderRect placement;
  std::wstring name;  // named windows, "AppName" of VqApps, the non-workspace application name
  int studySlot = 0;  // notes and container entries
  int viewClass = 0;  // container entries
  int mprKind = 0;    // MIP MPR: "MprAppName"
  // MIP MPR: "MprMip", "MprTargetSeries", "MprMipDisplayLayout" (-1 when absent).
  int mprTextPositions[3] = {-1, -1, -1};
  CSequenceLayoutData layoutData;  // MIP MPR entries (view-setting keys)
  CHangingFeatures features;       // MIP MPR, TomTec and Vq entries
  std::wstring genericAppName;     // GenericApps: the rules' generic application name
};

// A protocol's modality list: present when its key had a value; the codes in file order.
struct SModalityList {
  bool present = false;
  std::vector<int> codes;
};

// The copy data of a link-set placeholder (placeholders keep theirs in CSeriesPlaceholder:
// m_copyFlag, m_copyNumber the copy source, m_order the created idx).
struct SPlaceholderCopy {
  bool copy = false;
  int copySource = 0;
  int createdIdx = 0;
};

// What the protocol asks of the application: the monitors it gives a study, the desktop extent
// and the workspace (the MDI client's screen rectangle). Installed by the application; without
// it one monitor and no extent (the stored keys decide; the platform's screen is not asked, so
// that making a protocol starts nothing of the user interface).
class IProtocolScreen {
 public:
  virtual int GetMonitorCountForStudy(int study) = 0;
  virtual plat::ui::Size GetDesktopSize() = 0;
  virtual plat::ui::Rect GetWorkspaceRect() = 0;
  // The application's monitor configuration code and its monitor area's size (the
  // recommended-layout queries).
  virtual int GetMonitorConfiguration() = 0;
  virtual plat::ui::Size GetMonitorAreaSize() = 0;

 protected:
  ~IProtocolScreen() = default;
};
IProtocolScreen* SetProtocolScreen(IProtocolScreen* screen);
plat::ui::Size GetProtocolScreenSize();
plat::ui::Rect GetProtocolWorkspaceRect();

class CHangingProtocol : public Config::CSerializableResource {
 public:
  CHangingProtocol();

  // Section "General" is needed; the lists other than the empty placeholders and the global
  // stacks are appended to, so a protocol is loaded once.
  bool Load(Config::IResourceFile* loader) override;
  // Always true.
  bool Save(Config::IResourceFile* loader) override;
  bool Load(CControlFileModel& file);
  void Save(CControlFileModel& file);
  // 0 loaded, 1 the text is no control file, 2 the protocol refused it.
  int LoadFromControlText(const std::wstring& text);

  // The monitors given study 0; 1 without an application.
  static int GetAvailableMonitorCount();
  // Monitors the protocol spans: columns x workspace width / screen width, rounded.
  int GetMonitorSpan() const;
  // Fits a protocol made for more or fewer monitors onto count monitors.
  void FitToMonitorCount(int count);

  bool IsMonitorUsed(int area, int monitor) const;
  void RemoveMonitor(int area, int monitor);
  void RemoveUnusedMonitors();
  bool WereMonitorsRemoved() const { return m_monitorsRemoved; }
  int CountEmptyPlaceholderMonitors() const;

  bool FindLogicAreaOfMonitor(int absoluteMonitor, SLogicArea& area) const;
  plat::ui::Size GetLogicAreaGridSize() const;
  std::wstring FormatMonitorAspectRatios() const;
  std::wstring FormatMonitorResolutions() const;

  void AddGlobalStack(int key, const CSequenceLayoutData& data) {
    m_globalStacks.emplace(key, data);
  }
  void ClearGlobalStacks() { m_globalStacks.clear(); }
  std::optional<CSequencePlaceholderRect> FindGlobalStackRect(int key) const;
  int GetGlobalStackImageOrder(int key) const;
  int GetGlobalStackPresentationState(int key) const;
  int GetGlobalStackSortOrder(int key) const;

  // The current-study list has codes, all CR, XA, RF or DX.
  bool IsProjectionOnly() const;
  bool HasExamNotes() const { return !m_notes.empty(); }
  bool HasCardiologyAnalysis() const { return !m_tomtec.empty(); }
  bool HasNavigator() const { return m_navigator.HasPlacement(); }
  bool HasNonworkspaceApp(const std::wstring& name) const;
  bool HasPetCtPlaceholder() const;
  const CSeriesPlaceholder* FindPlaceholderByCreatedIdx(int createdIdx) const;
  bool HitTestPlaceholder(const plat::ui::Point& point, CSeriesPlaceholder& out) const;
  bool HitTestLinkSetPlaceholder(const plat::ui::Point& point, CSequenceLayoutData& out) const;

  // The placeholders with rule V "Yes" ordered by created idx among their own positions; the
  // others stay where they are.
  void SortPlaceholders();

  // ---- The first cut's fields, kept for the layout engine.
  std::wstring m_name;
  // Modality abbreviations of the current study and of two comparison studies.
  std::vector<std::wstring> m_modalities[3];
  bool m_required[3] = {true, false, false};
  std::vector<CSeriesPlaceholder> m_placeholders;          // "Placeholder"
  std::vector<CSequenceLayoutData> m_linkSetPlaceholders;  // "LinkSetPlaceholder"
  std::vector<CSequencePlaceholderRect> m_windowPositions;
  std::vector<SProtocolWindow> m_vq;            // "VqApps"
  std::vector<SProtocolWindow> m_tomtec;        // "Cardiology Advanced Analysis"
  std::vector<SProtocolWindow> m_mpr;           // "MIP MPR"
  std::vector<SProtocolWindow> m_containers;    // "GenericApps"
  std::vector<SProtocolWindow> m_notes;         // "ExamNotes"
  std::vector<SProtocolWindow> m_namedWindows;  // "NonworkspaceApps"
  std::vector<SLogicArea> m_logicAreas;         // "LogicArea", in Logic Area Index order
  std::map<int, CSequencePlaceholderRect> m_studyPlacements;
  bool m_hideNavigator = false;                   // "Hide Navigator"
  CSequencePlaceholderRect m_navigatorPlacement;  // the navigator state's placement
  bool m_placesNavigator = false;
  int m_startTool = 0;
  CSequencePlaceholderRect m_ownRect;
  bool m_hasOwnRect = false;
  bool m_preferred = false;
  int m_monitorCount = 1;  // monitor columns ("MonitorConfig")
  int m_screenWidth = 0;   // "Screen Width"
  int m_screenHeight = 0;  // "Screen Height"

  // ---- The stored protocol's further fields.
  int m_monitorRows = 1;
  int m_workspaceWidth = 0;  // "Workspace Size"
  int m_workspaceHeight = 0;
  std::vector<CSequencePlaceholderRect> m_emptyPlaceholders;  // "EmptyPlaceholder"
  std::vector<SPlaceholderCopy> m_linkSetCopies;              // beside m_linkSetPlaceholders
  SModalityList m_modalityLists[3];  // "ModalityList Current", "... Prior", "... Baseline"
  int m_neverLoaded = 1;
  double m_cineFrameRate = 6.0;  // "Cine Frame Rate"
  bool m_cineMode = false;
  int m_cineDirection = 0;
  // 0 current study, 1 prior, 2 baseline, other keys a comparison index.
  std::multimap<int, CSequenceLayoutData> m_globalStacks;
  CSequencePlaceholderRect m_printPreview;  // "PRINT_PREVIEW"
  CNavigatorState m_navigator;              // "Navigator"
  // "PET-CT": the rules of the CT and PT source series, as their stored text.
  std::wstring m_ctSourceHanging, m_ptSourceHanging;
  int m_defaultMouseMode = 0;
  bool m_linkOnStartup = false;
  bool m_linkOnStartupPresent = false;
  bool m_hpToolCreated = false;
  double m_appliedStretchRatio = 0;
  std::wstring m_scannerManufacturer = L"Any Scanner Manufacutrer";
  std::wstring m_scannerModel = L"Any Scanner Model";
  bool m_monitorsRemoved = false;
};
