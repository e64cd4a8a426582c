// The viewer's model of the monitors it runs on: the monitors in reading order with their
// settings, groups and display classes, the recognised monitor configuration, the monitors
// the application uses, the home rectangle, and the display calibration.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/monitors.h"
#include "platform/ui/types.h"

namespace plat::ui {
class Window;
}

using RECT = plat::ui::Rect;

class CMonitorInfo {
 public:
  CMonitorInfo() = default;
  virtual ~CMonitorInfo() = default;
  CMonitorInfo(const CMonitorInfo&) = default;
  CMonitorInfo& operator=(const CMonitorInfo&) = default;

  // Fills the record from the monitor and its device context; singleMonitorSystem skips the
  // monitor information and the display devices.
  void Fill(plat::ui::win::HMONITOR monitor, plat::ui::win::HDC monitorDc, const RECT& rect,
            bool singleMonitorSystem = false);

  int Width() const { return m_rect.Width(); }
  int Height() const { return m_rect.Height(); }

  RECT m_rect;
  int m_nBitsPerPixel = -1;
  int m_nColourType = -1;  // 0 true colour, 1 dynamic palette, 2 static palette (grayscale)
  std::wstring m_strDeviceName;
  std::wstring m_strAdapterName;
  bool m_bPrimary = false;
  plat::ui::win::HMONITOR m_hMonitor = nullptr;
  plat::ui::win::HDC m_hMemoryDc = nullptr;  // owned by the support object
  bool m_bWorkAreaIsFull = false;
  int m_nWidthMm = 0;
  int m_nHeightMm = 0;
  int m_nResolutionClass = -1;
  double m_dMmPerPixelVert = 0;
  double m_dMmPerPixelHor = 0;
  double m_dDiagonalPixels = 0;
  RECT m_rectExtended;
  RECT m_rectUsable;
  bool m_bEnabled = false;
  int m_nDisplayNumber = -1;
  bool m_bNoPalette = false;
};

using MonitorList = std::vector<CMonitorInfo>;

struct SDisplayClass {
  int colourType = 0;
  int resolutionClass = 0;
  int portrait = 0;
  int reserved[3] = {0, 0, 0};
  int classIndex = 0;
  int count = 0;
  int firstMonitorIndex = 0;
  MonitorList monitors;
};

class IMultiMonitorSupport {
 public:
  virtual plat::ui::Point GetMainMonitorCentre() = 0;
  virtual ~IMultiMonitorSupport() = default;
};
// The process-wide monitor model, registered once enumeration has succeeded.
void SetMultiMonitorSupport(IMultiMonitorSupport* support);
IMultiMonitorSupport* GetMultiMonitorSupport();

class CMultimonitorSupport : public IMultiMonitorSupport {
 public:
  CMultimonitorSupport();
  ~CMultimonitorSupport() override;
  CMultimonitorSupport(const CMultimonitorSupport&) = delete;
  CMultimonitorSupport& operator=(const CMultimonitorSupport&) = delete;

  // The process-wide instance.
  static CMultimonitorSupport& Instance();

  // ---- set-up and state
  bool EnumerateMonitors();
  void UseMonitorsFromSet(const std::set<int>& indices);
  void UseEnabledMonitors();
  void RestrictDisplayClasses(const std::set<int>& indices);
  void SetHomeRect(const RECT& rect, bool force);
  void SetIgnoreGrayscaleCheck(bool ignore) { m_bIgnoreGrayscaleCheck = ignore; }
  void SetColourSeries(bool colourSeries) { m_bColourSeries = colourSeries; }
  bool IsSingleMonitorArea() const { return m_bSingleMonitorArea; }
  bool IsHomeOffMonitor() const { return m_bHomeOffMonitor; }
  bool IsPrimaryAtBottom() const { return m_bPrimaryAtBottom; }
  RECT GetApplicationArea() const { return m_rectApplicationArea; }
  RECT GetHomeRect() const { return m_rectHome; }
  RECT GetPrimaryMonitorRect() const { return m_rectPrimary; }
  RECT GetConfiguredArea() const { return m_rectConfiguredArea; }
  int GetConfiguredMonitorCount() const { return m_nConfiguredMonitorCount; }
  // The name traced by the last successful configuration detection (empty for none).
  const std::wstring& GetDetectedConfigurationName() const { return m_strConfigurationName; }
  void AdjustMonitorTop(int index, int delta);
  // Intersects every used monitor's usable rect with the screen rectangle of the window (an
  // MDI client; null or minimised owner: empty).
  void ClipUsableRectsToMdiClient(plat::ui::Hwnd mdiClient, bool frameMinimised);
  // The same with the main frame's MDI client.
  void ClipUsableRectsToMdiClient();

  // ---- monitor queries (index: used-list index unless said otherwise)
  int GetMonitorCount() const { return static_cast<int>(m_used.size()); }
  RECT GetMonitorRect(int index) const;
  RECT GetMonitorArea(int index, bool all) const;
  RECT GetMonitorExtendedRect(int index) const;
  std::vector<RECT> GetUsedMonitorRects() const;
  RECT GetMonitorRectForWindow(plat::ui::Hwnd window) const;
  int GetMonitorIndexFromPoint(int x, int y) const;
  int GetMonitorIndexFromWindow(plat::ui::Hwnd window) const;
  int FindMonitorAt(int x, int y) const;
  int FindMonitorForWindow(plat::ui::Hwnd window) const;
  int FindUsableMonitorAt(plat::ui::Point point) const;
  int FindMonitorByX(int x) const;
  plat::ui::Size GetMainMonitorSize() const;
  plat::ui::Point GetMainMonitorCentre() override;
  int GetNextMonitorIndex() const;
  bool IsBelowMonitorTop(int index, int y) const;
  bool IsDockPositionOnMonitor(int index, unsigned int dockBarId, int v) const;
  bool IsRectOnUsableArea(const RECT& rect) const;
  std::wstring GetMonitorDeviceName(int index) const;
  std::wstring GetMonitorAdapterName(int index) const;
  int GetDisplayNumber(int monitorListIndex) const;
  bool HasNoPalette(int monitorListIndex) const;
  plat::ui::win::HDC CreateMonitorCompatibleDC(int index) const;
  int GetMonitorColourType(int index) const;
  int GetColourTypeForWindow(plat::ui::Hwnd window) const;
  bool IsGrayscaleDisplayForWindow(plat::ui::Hwnd window, bool strict) const;
  bool AreUsedMonitorsColour() const;
  bool HasTwoHighResolutionPaletteMonitors() const;
  bool GetDisplayClassForMonitor(int monitorListIndex, SDisplayClass* out) const;
  std::vector<SDisplayClass> GetDisplayClasses() const;
  std::vector<SDisplayClass> GetShownDisplayClasses() const;
  void FindDisplayClassAt(int x, int y, int* classIndex, int* position) const;
  int GetEnumeratedMonitorCount() const { return static_cast<int>(m_enumerated.size()); }
  int GetEnumeratedBitsPerPixel(int i) const { return m_enumerated[i].m_nBitsPerPixel; }
  std::wstring GetEnumeratedDeviceName(int i) const { return m_enumerated[i].m_strDeviceName; }
  std::wstring GetEnumeratedAdapterName(int i) const { return m_enumerated[i].m_strAdapterName; }
  RECT GetEnumeratedRect(int i) const { return m_enumerated[i].m_rect; }
  int GetEnumeratedColourType(int i) const { return m_enumerated[i].m_nColourType; }

  // The lists themselves (read-only), for the preferences page and the diagnostics tool.
  const MonitorList& GetMonitorList() const { return m_monitors; }
  const MonitorList& GetUsedList() const { return m_used; }
  const MonitorList& GetEnumeratedList() const { return m_enumerated; }
  const std::vector<MonitorList>& GetGroups() const { return m_groups; }

  // ---- pixel size and calibration
  double GetPixelSizeForView(plat::ui::Hwnd view) const;
  double GetPixelsPerMmForWindow(plat::ui::Hwnd window) const;
  double GetMonitorPixelSize(int index) const;
  double GetMonitorPixelSizeVert(int index) const;
  void SetMonitorPixelSize(int index, double value);
  void SetMonitorPixelSizeVert(int index, double value);
  bool IsMonitorCalibrated(int index) const;
  bool AreMonitorsCalibrated() const;
  int GetCalibrationState() const;
  void ValidateCalibration();
  bool IsCalibrationNeverExpiring() const;
  // The calibration time as an OLE date; false when missing or zero.
  bool GetCalibrationTime(double* date) const;
  std::wstring GetCalibrationUserName() const;
  void SetCalibrationNeverExpires(bool neverExpires);
  void SaveCalibration();
  void LoadCalibration();
  // The current time as an OLE date (local time unless replaced; tests set a fake clock).
  static void SetDateClock(std::function<double()> now);
  static double Now();

  // ---- start-up helpers
  void CheckDisplayColourDepth();
  // One entry per monitor: (category, level, key, value).
  void LogDisplayModes(
      const std::function<void(const wchar_t*, int, const std::wstring&, const std::wstring&)>&
          entry) const;

  // Monitor order: a comes before b.
  static bool ComesBefore(const CMonitorInfo& a, const CMonitorInfo& b);
  static void SortMonitors(MonitorList& list);
  static RECT GetGroupRect(const MonitorList& list);
  static int GetLowestDeviceNameIndex(const MonitorList& list);
  // The device name without '\', '.' and ','.
  static std::wstring CleanDeviceName(const std::wstring& name);
  // The text "%d:%d:%d:%d:%d;" per monitor of the enumerated list.
  std::wstring ArrangementKey() const;

 private:
  friend struct MonitorEnumContext;
  void AddMonitor(const CMonitorInfo& info);
  void ApplyMonitorSettings();
  bool DetectConfiguration();
  bool DetectColourConfiguration();
  bool DetectGrayscaleConfiguration();
  void LogDetectedConfiguration(const wchar_t* name);
  void UseGroup(const MonitorList& group);
  void ExtendUsedMonitorRects();
  void ClipUsedMonitorRects();
  void ApplyTaskbarToUsedMonitors();
  void ExcludeTaskbar(RECT& rect) const;
  void RecomputeHomeOffMonitor();
  void SetHomeToMonitor(const CMonitorInfo& monitor);
  void BuildGroups();
  void BuildDisplayClasses();
  void ReleaseDcs();
  const CMonitorInfo* UsedAt(int index) const;
  const CMonitorInfo& First() const;
  int FindMonitorContaining(plat::ui::Hwnd window) const;

  RECT m_rectApplicationArea;
  RECT m_rectPrimary;
  bool m_bSingleMonitorArea = false;
  std::vector<MonitorList> m_groups;
  MonitorList m_used;
  MonitorList m_enumerated;
  std::vector<std::wstring> m_settingsEntries;
  int m_boundingBox[4] = {0, 0, 0, 0};
  bool m_bIgnoreGrayscaleCheck = false;
  bool m_bPrimaryAtBottom = false;
  double m_dReferenceDiagonal = 0;
  RECT m_rectHome;
  bool m_bHomeOffMonitor = false;
  bool m_bColourSeries = false;
  RECT m_rectConfiguredArea;
  int m_nConfiguredMonitorCount = 0;
  MonitorList m_monitors;
  int m_nFirstEnabledIndex = 0;
  std::vector<SDisplayClass> m_displayClasses;
  std::vector<SDisplayClass> m_shownDisplayClasses;
  std::vector<SDisplayClass> m_displayClassSet;  // ordered by first monitor's pixel area, index
  std::vector<plat::ui::win::HDC> m_ownedDcs;
  std::wstring m_strConfigurationName;
};
