// The layout settings as the layout application reads and writes them: the referenced
// hanging protocols and the current one, the series placeholders built from it, the settings
// copied into the application, and the navigator flags.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "viewer/model/hanging_protocol.h"

class CStudyEnvelope;

class CStudyLayoutData {
 public:
  explicit CStudyLayoutData(CStudyEnvelope* owner = nullptr) : m_owner(owner) {}
  virtual ~CStudyLayoutData() = default;
  CStudyLayoutData(const CStudyLayoutData&) = default;
  CStudyLayoutData& operator=(const CStudyLayoutData&) = default;

  // One placeholder per "Placeholder" entry of the protocol; the protocol's navigator
  // placement replaces the layout's when it has a relative position or the keep-navigator flag
  // is clear.
  void BuildSeriesPlaceholders(const CHangingProtocol& protocol) {
    m_placeholders = protocol.m_placeholders;
    if (protocol.m_navigatorPlacement.m_hasRelative || !m_keepNavigator)
      m_navigatorPlacement = protocol.m_navigatorPlacement;
  }
  // True when "Synchronization" has bit 0x20 set, bit 0x10 clear and low nibble 4.
  bool IsRegistrationSync() const {
    return (m_synchronization & 0x20) && !(m_synchronization & 0x10) && (m_synchronization & 0xF) == 4;
  }

  std::vector<CHangingProtocol> m_referencedProtocols;  // "Referenced HPs"
  std::vector<CHangingProtocol> m_secondProtocols;
  CHangingProtocol m_currentProtocol;
  std::vector<CSeriesPlaceholder> m_placeholders;
  CSequencePlaceholderRect m_navigatorPlacement;  // the navigator's placement ("Navigator")
  int m_navigatorOnStartup = 0;                   // "Navigator" "OnStartup"
  int m_synchronization = 18;         // "Synchronization"
  bool m_sizeSynchronization = false;  // "Size Synchronization"
  bool m_loadByLocation = false;       // "Load by location"
  bool m_crossReference = false;       // "Cross reference flag"
  bool m_globalStackOnStart = false;   // "Global Stack on start"
  int m_defaultWindow[3] = {0, 0, 256};        // "Default Window" (X, Y, Size)
  std::vector<std::wstring> m_windowLevelPresets;  // "GL Window List"
  std::wstring m_defaultWindowLevel;               // "GL window"
  bool m_navigatorHold = true;
  bool m_keepNavigator = true;
  CStudyEnvelope* m_owner = nullptr;
  // Study slot -> the start-up global-stack layout of the slot.
  std::map<int, CSequenceLayoutData> m_startupGlobalStacks;
  // The start-up global-stack layout stored for a slot, or null.
  const CSequenceLayoutData* FindStartupGlobalStack(int slot) const {
    auto it = m_startupGlobalStacks.find(slot);
    return it == m_startupGlobalStacks.end() ? nullptr : &it->second;
  }
};
