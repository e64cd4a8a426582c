/*
 * Carries out the overlay commands for a series key and derives from the same state how their menu
 * items look, what a popup menu lists, the colour of an overlay plane and whether the toolbar
 * needs its button. Mode, index and label live in OverlayRegistry under the key and are read anew
 * on each call, so a command shows at the next update. Overlay n, counted from 0, is command
 * OVL_FIRST + n in execution, state and menu alike; a highest index below 0 means there are no
 * overlays.
 */
#include "viewer/commands/overlay_commands.h"

#include <algorithm>

#include "platform/ui/menu.h"
#include "platform/ui/wnd.h"
#include "viewer/core/strings.h"
#include "viewer/model/overlay_settings.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace reg = OverlayRegistry;

namespace {

// Not deleted here and possibly null: whoever registers a shell has to keep it alive or set null
// before it goes.
IOverlayCommandShell* g_shell = nullptr;

std::wstring Formatted(const wchar_t* format, int number, const std::wstring& text = L"") {
  tstring result;
  result.Format(format, number, text.c_str());
  return result;
}

// Picking an overlay by number also leaves the ALL and NONE modes, as the item states look at the
// index only in position mode.
void SelectIndex(const std::wstring& key, int index) {
  reg::SetMode(key, OMM_POSITION);
  reg::SetIndex(key, index);
}

std::vector<std::wstring> Labels(const std::wstring& key) {
  std::vector<std::wstring> labels;
  reg::GetLabels(key, labels);
  return labels;
}

int LabelPosition(const std::vector<std::wstring>& labels, const std::wstring& label) {
  auto it = std::find(labels.begin(), labels.end(), label);
  return it == labels.end() ? -1 : static_cast<int>(it - labels.begin());
}

// The result tells whether the mode changed, so a repeated Show All or Hide All reports false.
bool SetMode(const std::wstring& key, int mode) {
  if (reg::GetMode(key) == mode) return false;
  reg::SetMode(key, mode);
  return true;
}

}  // namespace

void SetOverlayCommandShell(IOverlayCommandShell* shell) { g_shell = shell; }

bool ExecuteOverlayCommand(const std::wstring& key, std::uint32_t id) {
  const int mode = reg::GetMode(key);
  const int highest = reg::GetMaxIndex(key);
  const int current = reg::GetIndex(key);
  switch (id) {
    // With three overlays (highest 2) the cycle runs NONE, 0, 1, 2, ALL and back to NONE. The step
    // out of NONE goes through OVL_FIRST, which selects index 0. Label mode does not take part.
    case OVL_CYCLE:
      if (mode == OMM_ALL) return SetMode(key, OMM_NONE);
      if (mode == OMM_NONE) return highest >= 0 && ExecuteOverlayCommand(key, OVL_FIRST);
      if (mode == OMM_LABEL) return false;
      // A single overlay skips ALL, which would show the same picture, and so just toggles between
      // shown and hidden.
      if (highest <= 0) return SetMode(key, highest == 0 ? OMM_NONE : OMM_ALL);
      if (current >= highest) return SetMode(key, OMM_ALL);
      SelectIndex(key, current + 1);
      return true;
    case OVL_NEXT:
      if (mode != OMM_POSITION || highest < 1 || current + 1 > highest) return false;
      SelectIndex(key, current + 1);
      return true;
    case OVL_PREV:
      if (mode != OMM_POSITION || highest < 1 || current <= 0) return false;
      SelectIndex(key, current - 1);
      return true;
    case OVL_SHOW_ALL:
      return SetMode(key, OMM_ALL);
    case OVL_HIDE_ALL:
      return SetMode(key, OMM_NONE);
    case OVL_SINGLE:
      reg::SetMode(key, OMM_POSITION);
      return true;
    case OVL_PROPERTIES:
      if (g_shell) g_shell->OpenOverlayProperties();
      return false;
    default:
      break;
  }
  // Tested before the subtraction, because the ids are unsigned and one below OVL_FIRST would wrap
  // to a huge number.
  if (id < OVL_FIRST || id > OVL_LAST) return false;
  const int n = static_cast<int>(id - OVL_FIRST);
  // The same id means the n-th label here and the n-th overlay in the other modes, so each case
  // has its own upper bound.
  if (mode == OMM_LABEL) {
    const auto labels = Labels(key);
    if (n >= static_cast<int>(labels.size())) return false;
    reg::SetLabel(key, labels[static_cast<std::size_t>(n)].c_str());
    return true;
  }
  if (n > highest) return false;
  SelectIndex(key, n);
  return true;
}

SOverlayItemState OverlayCommandState(const std::wstring& key, std::uint32_t id) {
  SOverlayItemState state;
  const int mode = reg::GetMode(key);
  const int count = reg::GetMaxIndex(key) + 1;
  const int current = reg::GetIndex(key);
  switch (id) {
    case OVL_NEXT:
    case OVL_PREV: {
      const bool next = id == OVL_NEXT;
      if (mode == OMM_POSITION) {
        state.enabled = count >= 2 && (next ? current < count - 1 : current > 0);
      } else if (mode == OMM_LABEL) {
        const auto labels = Labels(key);
        const int at = LabelPosition(labels, reg::GetLabel(key));
        state.enabled = !labels.empty() &&
                        (next ? at != static_cast<int>(labels.size()) - 1 : at != 0);
      }
      return state;
    }
    case OVL_SHOW_ALL:
    case OVL_HIDE_ALL: {
      // Whether the items are enabled depends on the active series, while the check mark below
      // follows the mode of the key passed in. Without a shell the key serves for both.
      const std::wstring active = g_shell ? g_shell->ActiveSeriesKey() : key;
      state.enabled = !active.empty() && reg::GetMaxIndex(active) >= 0;
      if (state.enabled)
        state.check = mode == (id == OVL_SHOW_ALL ? OMM_ALL : OMM_NONE) ? 1 : 0;
      return state;
    }
    case OVL_SINGLE:
      state.enabled = true;
      return state;
    default:
      break;
  }
  if (id < OVL_FIRST || id > OVL_LAST) return state;
  const int n = static_cast<int>(id - OVL_FIRST);
  state.enabled = true;
  if (mode == OMM_POSITION) {
    state.check = current == n;
  } else if (mode == OMM_LABEL) {
    const auto labels = Labels(key);
    state.check = n < static_cast<int>(labels.size()) &&
                  labels[static_cast<std::size_t>(n)] == reg::GetLabel(key);
  } else if (mode == OMM_ALL) {
    // All overlays are visible, so each entry carries the mark; in NONE mode the entries stay
    // enabled but unmarked.
    state.check = 1;
  } else if (mode != OMM_NONE) {
    state.enabled = false;
  }
  return state;
}

void UpdateOverlayCommandUI(const std::wstring& key, ui::CmdUI* item) {
  if (!item) return;
  const SOverlayItemState state = OverlayCommandState(key, item->m_nID);
  item->Enable(state.enabled ? win::TRUE : win::FALSE);
  if (item->m_nID >= OVL_FIRST && item->m_nID <= OVL_LAST)
    item->SetRadio(state.check ? win::TRUE : win::FALSE);
  else if (item->m_nID == OVL_SHOW_ALL || item->m_nID == OVL_HIDE_ALL)
    item->SetCheck(state.check);
}

std::vector<SOverlayMenuItem> OverlayMenuItems(const std::wstring& key, bool force,
                                               bool autoToolbarButton) {
  std::vector<SOverlayMenuItem> items;
  if (!force && !autoToolbarButton) return items;
  const int mode = reg::GetMode(key);
  const auto labels = Labels(key);
  const int count = mode == OMM_LABEL ? static_cast<int>(labels.size()) : reg::GetMaxIndex(key) + 1;
  // With the automatic button a series without overlays gets no menu at all, even when forced.
  // Force alone still gives one that holds just the properties item.
  if (autoToolbarButton && count < 1) return items;
  // Next is offered against the capped number, so it disappears at the last listed entry even if
  // more overlays follow.
  const int listed = std::min(count, kMaxListedOverlays);
  if (count == 1) {
    items.push_back({OVL_SHOW_ALL, L"&Show Overlay"});
    items.push_back({OVL_HIDE_ALL, L"&Hide Overlay"});
  } else if (count >= 2) {
    if (mode == OMM_LABEL) {
      const int at = LabelPosition(labels, reg::GetLabel(key));
      if (at < listed - 1) items.push_back({OVL_NEXT, L"&Next Overlay"});
      if (at > 0) items.push_back({OVL_PREV, L"&Previous Overlay"});
      items.push_back({0, L""});
      for (int i = 0; i < listed; ++i) {
        const std::wstring& label = labels[static_cast<std::size_t>(i)];
        items.push_back({OVL_FIRST + static_cast<std::uint32_t>(i),
                         label.empty() ? Formatted(L"Overlay %d", i + 1) : label});
      }
    } else {
      if (mode == OMM_POSITION) {
        const int current = reg::GetIndex(key);
        if (current < listed - 1) items.push_back({OVL_NEXT, L"&Next Overlay"});
        if (current > 0) items.push_back({OVL_PREV, L"&Previous Overlay"});
        items.push_back({0, L""});
      }
      for (int i = 0; i < listed; ++i) {
        std::wstring label = reg::GetOverlayName(key, i);
        if (label.empty()) label = L"< No Label >";
        // Numbers shown to the user start at 1: overlay 0 without a name reads " 1) < No Label >".
        items.push_back({OVL_FIRST + static_cast<std::uint32_t>(i),
                         Formatted(L"% 2d) %s", i + 1, label)});
      }
    }
    items.push_back({0, L""});
    items.push_back({OVL_SHOW_ALL, L"&Show All Overlays"});
    items.push_back({OVL_HIDE_ALL, L"&Hide All Overlays"});
  }
  if (!items.empty()) items.push_back({0, L""});
  items.push_back({OVL_PROPERTIES, L"Proper&ties"});
  return items;
}

// Id 0 in the item list stands for a separator. Null means there was nothing to list or the menu
// could not be created; otherwise the handle passes to the caller, who has to destroy it.
win::HMENU BuildOverlayMenu(const std::wstring& key, bool force, bool autoToolbarButton) {
  const auto items = OverlayMenuItems(key, force, autoToolbarButton);
  if (items.empty()) return nullptr;
  win::HMENU menu = ui::CreatePopupMenu();
  if (!menu) return nullptr;
  for (const SOverlayMenuItem& item : items) {
    if (item.id == 0)
      ui::AppendMenu(menu, win::MF_SEPARATOR, 0, nullptr);
    else
      ui::AppendMenu(menu, win::MF_STRING, item.id, item.text.c_str());
  }
  return menu;
}

win::COLORREF OverlayPlaneColor(const std::wstring& key, int group, const std::wstring& label,
                                bool colorOverlays, bool greyMonitor,
                                const std::vector<win::COLORREF>& sequence) {
  constexpr win::COLORREF kWhite = 0x00FFFFFF;
  // The empty test also protects the modulo below from a division by zero.
  if (!colorOverlays || greyMonitor || sequence.empty()) return kWhite;
  int k = group;
  // An unknown label gives position -1, which is raised to 0 and so takes the first colour.
  if (reg::GetMode(key) == OMM_LABEL) k = std::max(0, LabelPosition(Labels(key), label));
  const int size = static_cast<int>(sequence.size());
  // Colours repeat, also for negative groups: with three colours, 4 gives 1 and -1 gives (-1 + 3)
  // % 3 = 2.
  return sequence[static_cast<std::size_t>(((k % size) + size) % size)];
}

// One overlay under any of the keys is enough to keep the button. HasButton is asked first so that
// it is neither added twice nor removed when absent; with the automatic button off, the toolbar is
// left as it is.
void UpdateOverlayToolbarButton(const std::vector<std::wstring>& keys, bool autoToolbarButton,
                                IOverlayToolbarHost* host) {
  if (!autoToolbarButton || !host) return;
  const bool any = std::any_of(keys.begin(), keys.end(),
                               [](const std::wstring& key) { return reg::GetMaxIndex(key) >= 0; });
  const bool has = host->HasButton(OVL_CYCLE);
  if (any && !has) host->AddButton(OVL_CYCLE);
  if (!any && has) host->RemoveButton(OVL_CYCLE);
}
