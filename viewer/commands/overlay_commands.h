// The overlay commands of a series: the cycle (643), next and previous overlay, show all,
// hide all, single mode, properties, one overlay or label group (651 + n, at most 16); their
// menu items' states, the popup menu that lists them, the colour of a plane and the toolbar
// button's presence. The per-series state is the model's overlay registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/types.h"

namespace plat::ui {
class CmdUI;
}

enum : std::uint32_t {
  OVL_CYCLE = 643,
  OVL_NEXT = 645,
  OVL_PREV = 646,
  OVL_SHOW_ALL = 647,
  OVL_HIDE_ALL = 648,
  OVL_SINGLE = 649,
  OVL_PROPERTIES = 650,
  OVL_FIRST = 651,
  OVL_LAST = 666,
};
inline constexpr int kMaxListedOverlays = 16;

// What the commands need beyond the registry. Without one registered: no properties sheet, the
// active series key is the key passed in.
class IOverlayCommandShell {
 public:
  virtual ~IOverlayCommandShell() = default;
  // The user-preferences sheet at its page 1.
  virtual void OpenOverlayProperties() = 0;
  // The main frame's active series.
  virtual std::wstring ActiveSeriesKey() = 0;
};
void SetOverlayCommandShell(IOverlayCommandShell* shell);

// True when the series' overlay state changed; the caller then repaints the series. An id
// 651 + n whose n is above the highest index does nothing.
bool ExecuteOverlayCommand(const std::wstring& key, std::uint32_t id);

struct SOverlayItemState {
  bool enabled = false;
  int check = 0;  // 0 or 1
};
// The state of a menu item 645-666 for the series.
SOverlayItemState OverlayCommandState(const std::wstring& key, std::uint32_t id);
// Applies OverlayCommandState to a command UI.
void UpdateOverlayCommandUI(const std::wstring& key, plat::ui::CmdUI* ui);

struct SOverlayMenuItem {
  std::uint32_t id;  // 0 for a separator
  std::wstring text;
};
// The entries of the overlay popup: none without force and with the automatic toolbar setting
// off, or with the setting on and no overlay.
std::vector<SOverlayMenuItem> OverlayMenuItems(const std::wstring& key, bool force,
                                               bool autoToolbarButton);
// A detached popup menu of those entries, or null.
plat::ui::win::HMENU BuildOverlayMenu(const std::wstring& key, bool force, bool autoToolbarButton);

// The colour of a plane: white when colouring is off or on a grey-scale monitor, else entry k
// of the sequence (modulo its length, white for an empty one), k being the label's position in
// label mode, the overlay's group number otherwise.
plat::ui::win::COLORREF OverlayPlaneColor(const std::wstring& key, int group,
                                          const std::wstring& label, bool colorOverlays,
                                          bool greyMonitor,
                                          const std::vector<plat::ui::win::COLORREF>& sequence);

// The toolbar that holds the cycle button.
class IOverlayToolbarHost {
 public:
  virtual ~IOverlayToolbarHost() = default;
  virtual bool HasButton(std::uint32_t id) = 0;
  virtual void AddButton(std::uint32_t id) = 0;
  virtual void RemoveButton(std::uint32_t id) = 0;
};
// With the automatic setting on: button 643 present when any series has overlays, else removed.
void UpdateOverlayToolbarButton(const std::vector<std::wstring>& keys, bool autoToolbarButton,
                                IOverlayToolbarHost* host);
