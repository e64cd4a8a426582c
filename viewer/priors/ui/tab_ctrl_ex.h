// CTabCtrlEx: the patient folder's tab control. Tabs can be disabled (skipped by the keys and
// refused by clicks, drawn embossed) or marked empty (drawn in a subdued colour); the default
// tab is the one the folder opens with.
#pragma once

#include <string>
#include <vector>

#include "viewer/ui/tab_ctrl.h"

class CTabCtrlEx : public CLBTabCtrl {
 public:
  CTabCtrlEx() = default;
  ~CTabCtrlEx() override = default;

  void DrawItem(plat::ui::win::DRAWITEMSTRUCT* item) override;
  // Draws the item as selected, clipped to a rectangle with 10 x 10 rounded corners.
  virtual void DrawRoundedItem(plat::ui::Dc* dc, int index, const plat::ui::Rect& rect);
  // TRUE for a valid index, with out 1 when the tab is enabled.
  plat::ui::win::BOOL IsTabEnabled(int index, int* out) override;
  // TRUE for a valid index, with out 1 when the tab is marked empty.
  virtual plat::ui::win::BOOL IsTabEmpty(int index, int* out);

  // False for an invalid index, and when the selected tab is to be disabled but no other tab
  // is enabled (it stays enabled); true otherwise. Disabling the selected tab first selects
  // the next enabled one (searching forward, wrapping).
  bool EnableTab(int index, bool enable);
  void MarkTabEmpty(int index, bool empty);
  // Forward: from start to the last, then from the first up to start; backward: from start
  // down to the first, then from the last down to start; -1 when none is enabled.
  int FindEnabledTab(int start, bool forward);
  // Selects a valid index when the current page may be left; the parent hears TCN_SELCHANGE.
  void SelectTab(int index);
  // Whether the current page may be left (always here: the folder's pages never refuse).
  virtual bool CanLeavePage();
  std::vector<std::wstring> GetTabTitles();

  int GetDefaultTab() const { return m_defaultTab; }
  void SetDefaultTab(int index) { m_defaultTab = index; }

  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 private:
  static bool Holds(const std::vector<int>& list, int index);
  static void Put(std::vector<int>& list, int index, bool on);
  int Count() const;
  // The tab a selection request of target ends on (itself when enabled), or -1 when refused.
  int ResolveSelection(int target);

  std::vector<int> m_disabled;
  std::vector<int> m_empty;
  int m_defaultTab = 0;
};
