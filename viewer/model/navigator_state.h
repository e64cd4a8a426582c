// The navigator's persisted display state (where it sits, whether it floats, docks or is
// pinned, its dock sizes and what is visible), as hanging protocols, study layouts and the main
// frame keep it. A value a section does not name stays unset, so the window keeps its own.
#pragma once

#include <cstdint>

#include "platform/ui/types.h"
#include "viewer/model/property.h"
#include "viewer/model/sequence_layout_data.h"

class CControlSectionModel;

class CNavigatorState {
 public:
  CNavigatorState();
  CNavigatorState(const CNavigatorState&) = default;
  CNavigatorState& operator=(const CNavigatorState&) = default;
  virtual ~CNavigatorState() = default;

  // On startup, placement, every property (unset ones equal) and the timeline state.
  bool operator==(const CNavigatorState& other) const;

  // The placement's window position has positive width and height.
  bool HasPlacement() const { return !m_placement.m_windowPosition.IsEmpty(); }

  // False only without a section. Keys the section lacks leave their properties unset
  // ("OnStartup" and "Timeline State" read as 0).
  bool LoadOptions(CControlSectionModel* section);
  // False only without a section; unset properties leave the section's keys alone.
  bool SaveOptions(CControlSectionModel* section) const;

  // Torn off: the placement becomes the rectangle relative to the container (with the
  // monitor-relative fractions too when monitorRelative), floating true, align 0, no dock
  // sizes.
  void SetFloating(const plat::ui::Rect& rect, const plat::ui::Rect& container,
                   bool monitorRelative);

  std::int32_t m_onStartup = 0;                // "OnStartup"
  CSequencePlaceholderRect m_placement;        // the placement keys
  TBoolProperty m_floating;                    // "Navigator Floating"
  TIntProperty m_align;                        // "Navigator Align"
  TSizeProperty m_dockVertSize;                // "Navigator Dock Vert Size"
  TSizeProperty m_dockHorzSize;                // "Navigator Dock Horz Size"
  TBoolProperty m_visible;                     // "Navigator Visible"
  TBoolProperty m_timelineVisible{true};       // "Timeline Visible"
  std::uint32_t m_timelineState = 0;           // "Timeline State"
  TBoolProperty m_studySelectorVisible{true};  // "Study Selector Visible"
  TIntProperty m_studySelectorWidth{0};        // "Study Selector Width"
  TBoolProperty m_pinState;                    // "Navigator Pin State"
};

// The placements compare equal field by field (the resolved rectangle aside).
bool SamePlacement(const CSequencePlaceholderRect& a, const CSequencePlaceholderRect& b);
