// A hanging protocol: its studies' modality lists, placeholders, special windows, named
// windows and monitor configurations (logic areas).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "viewer/model/series_placeholder.h"

// One monitor configuration of a protocol: three descriptor values, a fourth value and the
// number of monitors.
struct SLogicArea {
  int d1 = 3;
  int d2 = 3;
  int d3 = 2;
  int d4 = 0;
  int count = 1;
  std::wstring name;
};

// An entry of the special lists and of the named windows: a placement and its data.
struct SProtocolWindow {
  CSequencePlaceholderRect placement;
  std::wstring name;  // named windows and Vq entries
  int studySlot = 0;  // notes and container entries
  int viewClass = 0;  // container entries
  int mprKind = 0;    // MPR entries
  // MPR entries: the positions of the features' three MPR texts in their name lists (-1 when
  // absent).
  int mprTextPositions[3] = {-1, -1, -1};
  CSequenceLayoutData layoutData;  // MPR entries
  CHangingFeatures features;       // MPR, TomTec and Vq entries
};

class CHangingProtocol {
 public:
  std::wstring m_name;
  // Modality codes of the current study and of two comparison studies.
  std::vector<std::wstring> m_modalities[3];
  bool m_required[3] = {true, false, false};
  std::vector<CSeriesPlaceholder> m_placeholders;         // "Placeholder"
  std::vector<CSequenceLayoutData> m_linkSetPlaceholders;  // "LinkSetPlaceholder"
  std::vector<CSequencePlaceholderRect> m_windowPositions;
  std::vector<SProtocolWindow> m_vq, m_tomtec, m_mpr, m_containers, m_notes;
  std::vector<SProtocolWindow> m_namedWindows;
  std::vector<SLogicArea> m_logicAreas;
  std::map<int, CSequencePlaceholderRect> m_studyPlacements;
  bool m_hideNavigator = false;
  CSequencePlaceholderRect m_navigatorPlacement;
  bool m_placesNavigator = false;
  int m_startTool = 0;
  CSequencePlaceholderRect m_ownRect;
  bool m_hasOwnRect = false;
  bool m_preferred = false;
  int m_monitorCount = 1;
  int m_screenWidth = 0;
  int m_screenHeight = 0;
};
