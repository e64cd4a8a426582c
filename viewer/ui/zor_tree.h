// CZorTreeCtrl: a tree view that paints its rows itself (striped from the bottom of the visible
// page, dotted lines, a monospace font) and adds multiple selection: Ctrl-click toggles, Shift-
// click and Shift+Up/Down select ranges from the anchor, a rubber band selects the items it
// covers, Ctrl+A expands and selects everything, Ctrl+C copies the selection as tab-indented
// lines. Selection is the items' TVIS_SELECTED state; the caret is the tree view's own.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/controls/wrappers.h"

class CZorTreeCtrl : public plat::ui::TreeCtrl {
 public:
  static constexpr plat::ui::win::UINT kCopyCommand = 38001;
  static constexpr plat::ui::win::UINT kContextMenu = 1075;

  // Loads the context menu: from the language library under a foreign language, else (or when
  // that fails) from the program's resources.
  CZorTreeCtrl();
  ~CZorTreeCtrl() override;
  plat::ui::win::HMENU GetContextMenu() const { return m_hMenu; }

  // The content width for the tree's own horizontal scrolling, from the visible items after
  // making the item visible; callers call it after filling the tree.
  void ComputeContentWidth(plat::ui::win::HTREEITEM item);
  void UpdateHorzScrollBar();
  int GetContentWidth() const { return m_nContentWidth; }
  int GetHorzOffset() const { return m_nOffset; }

  void CopySelection();
  // The selected visible items' texts as the clipboard gets them.
  std::wstring SelectionText();
  void ClearSelection();
  plat::ui::win::HTREEITEM GetFirstSelected();
  bool SelectRange(plat::ui::win::HTREEITEM a, plat::ui::win::HTREEITEM b);
  std::vector<plat::ui::win::HTREEITEM> GetSelectedItems();
  bool IsSelected(plat::ui::win::HTREEITEM item) const;
  plat::ui::win::HTREEITEM GetAnchor() const { return m_hAnchor; }

  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 private:
  void SetSelected(plat::ui::win::HTREEITEM item, bool selected);
  std::vector<plat::ui::win::HTREEITEM> VisibleItems() const;
  void OnPaint();
  bool OnKeyDown(plat::ui::win::UINT key);
  bool OnLButtonDown(plat::ui::win::UINT flags, plat::ui::Point p);
  void OnRButtonDown(plat::ui::Point p);
  void OnHScroll(int code, int track);
  void DrawBand(plat::ui::win::HDC dc);
  void SelectBand();

  plat::ui::win::HTREEITEM m_hAnchor = nullptr;
  plat::ui::Rect m_band;
  bool m_bBandDragging = false;
  bool m_bCaretCleared = false;
  std::vector<plat::ui::win::HTREEITEM> m_bandItems;
  plat::ui::win::HMENU m_hMenu = nullptr;
  int m_nOffset = 0;
  int m_nContentWidth = 0;
  int m_nWidest = 0;
};
