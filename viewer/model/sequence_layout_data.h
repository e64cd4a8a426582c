// The layout data of one placeholder: its placement on the monitors, its window, page grid and
// zoom, and the hanging features that pick its series.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/types.h"

class CSequence;

// 38 feature flags with their texts; feature 16 is the study index, feature 18 the series type.
class CHangingFeatures {
 public:
  static constexpr int kCount = 38;
  static constexpr int kStudyIndex = 16;
  static constexpr int kSeriesType = 18;

  bool HasFeature(int index) const { return index >= 0 && index < kCount && m_set[index]; }
  void SetFeature(int index, bool on) {
    if (index >= 0 && index < kCount) m_set[index] = on;
  }
  const std::wstring& GetText(int index) const { return m_text.at(index); }
  void SetText(int index, const std::wstring& text) { m_text.at(index) = text; }
  int GetStudyIndex() const { return m_studyIndex; }
  void SetStudyIndex(int index) {
    m_studyIndex = index;
    SetFeature(kStudyIndex, true);
  }
  int CountSet() const {
    int n = 0;
    for (bool b : m_set) n += b ? 1 : 0;
    return n;
  }
  // Whether the series matches every set feature; the sum of the series' scores of the set
  // features.
  bool MatchesSequence(const CSequence& series) const;
  int Score(const CSequence& series) const;

 private:
  std::array<bool, kCount> m_set{};
  std::array<std::wstring, kCount> m_text{};
  int m_studyIndex = 0;
};

// The position record of a placeholder or window of a protocol, with its resolution onto a
// physical monitor.
class CSequencePlaceholderRect {
 public:
  void Init() { *this = CSequencePlaceholderRect(); }
  void SetRect(const plat::ui::Rect& rect) { m_rect = rect; }
  // Scales the absolute position into relative fractions of a screen of that size.
  void UpdateRelativeRect(int screenWidth, int screenHeight) {
    if (screenWidth <= 0 || screenHeight <= 0) return;
    m_relative = {double(m_windowPosition.left) / screenWidth,
                  double(m_windowPosition.top) / screenHeight,
                  double(m_windowPosition.right) / screenWidth,
                  double(m_windowPosition.bottom) / screenHeight};
    m_hasRelative = true;
  }
  void CopyRect(const CSequencePlaceholderRect& other) { *this = other; }
  // The window rectangle (screen coordinates) inside the monitor: "Rect Layout Type" 1 takes
  // the absolute position from the monitor's corner, 2 the monitor-relative fractions, 0 the
  // monitor-relative fractions when available or forced, else the relative fractions, else the
  // absolute position. The area (the main frame's window) is only the fallback without a
  // monitor.
  plat::ui::Rect ComputeWindowRect(const plat::ui::Rect& monitor, const plat::ui::Rect& area) const {
    const plat::ui::Rect& box = monitor.IsEmpty() ? area : monitor;
    auto fractions = [&box](const std::array<double, 4>& f) {
      const double w = box.Width(), h = box.Height();
      return plat::ui::Rect{box.left + int(f[0] * w + 0.5), box.top + int(f[1] * h + 0.5),
                            box.left + int(f[2] * w + 0.5), box.top + int(f[3] * h + 0.5)};
    };
    const bool monitorRelative = m_monitorRelativeAvailable || m_forceMonitorRelative;
    if (m_rectLayoutType == 2 || (m_rectLayoutType == 0 && monitorRelative))
      return fractions(m_monitorRelative);
    if (m_rectLayoutType == 0 && m_hasRelative) return fractions(m_relative);
    plat::ui::Rect r = m_windowPosition;
    r.Offset(box.left, box.top);
    return r;
  }

  plat::ui::Rect m_windowPosition;  // "Window Position"
  bool m_hasRelative = false;
  std::array<double, 4> m_relative{};  // "Window Position Relative"
  bool m_monitorRelativeAvailable = false;
  std::array<double, 4> m_monitorRelative{};  // "Window Position Monitor Relative"
  int m_logicAreaIndex = 0;                   // "Logic Area Index"
  int m_windowMonitor = 0;                    // "Window Monitor"
  bool m_forceMonitorRelative = false;        // "Force Monitor Relative"
  int m_zOrder = 0;                           // "Z-Order"
  int m_rectLayoutType = 0;                   // "Rect Layout Type"
  int m_absoluteMonitorIndex = -1;            // "Absolute Monitor Index"
  plat::ui::Rect m_rect;                      // the resolved rectangle
};

class CSequenceLayoutData {
 public:
  int m_showCommand = 1;  // 1 normal, 2 minimised
  plat::ui::Rect m_rect;
  int m_pageGrid[2] = {1, 1};
  double m_zoomFactor = 1.0;
  int m_zoomPercentH = 100;
  int m_zoomPercentV = 100;
  bool m_used = true;
  bool m_placementFlag = false;
  bool m_cascadeFlag = false;
  double m_globalStackValue = 0;  // a non-zero value opens a global stack at start-up
  CSequencePlaceholderRect m_placement;
  CHangingFeatures m_features;
  // Kept by the hanging protocol as stored: the view-setting keys with their texts in the
  // order they are written, and the "Hanging" rules' text.
  std::vector<std::pair<std::wstring, std::wstring>> m_viewKeys;
  std::wstring m_hangingText;
};
