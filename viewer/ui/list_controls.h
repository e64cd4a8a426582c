// Owner-drawn list controls in the scheme colours: `CZorListBox` (rows striped by parity, the
// row under the pointer hot) and `CZorComboBox` (item records kept parallel to the control's
// items, its own closed face).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/controls/wrappers.h"
#include "platform/ui/dc.h"

class CZorListBox : public plat::ui::ListBox {
 public:
  plat::ui::win::BOOL PreCreateWindow(plat::ui::win::CREATESTRUCT& cs) override;
  virtual void DrawItem(plat::ui::win::DRAWITEMSTRUCT* item);
  plat::ui::win::BOOL OnChildNotify(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam,
                                    plat::ui::win::LRESULT* pResult) override;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  int GetHotIndex() const { return m_nHot; }
  bool IsTracking() const { return m_bTracking; }

 private:
  void OnMouseMove(plat::ui::Point p);
  int m_nReserved = 0;
  bool m_bTracking = false;
  int m_nHot = -1;
};

// The extended combo box with hot tracking and a repaint after a selection ends; items show at
// most 19 characters.
class CZorComboBoxEx : public plat::ui::ComboBoxEx {
 public:
  static constexpr int kTextBuffer = 20;
  // The item's text as the box shows it (index -1: the selection), at most 19 characters.
  std::wstring GetItemDisplayText(int index) const;
  virtual void DrawItem(plat::ui::win::DRAWITEMSTRUCT* item);
  int SetCurSel(int index);
  bool IsHot() const { return m_bHot; }
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  plat::ui::win::BOOL OnChildNotify(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam,
                                    plat::ui::win::LRESULT* pResult) override;
  static plat::ui::win::UINT DelayedPaintMessage();

 private:
  bool m_bHot = false;
  plat::ui::win::COLORREF m_frameColor = 0xFFFFFFFF;
};

class CZorComboBox : public plat::ui::ComboBox {
 public:
  struct ItemData {
    std::wstring text;
    std::wstring second;
  };

  // Adds a record and, unless the control holds the text already, the string; the record goes
  // to the index the control gives the string, so records and items stay parallel (also under
  // CBS_SORT). Returns the control's index.
  int AddItem(const std::wstring& text);
  void DeleteItem(int index);
  void ResetContent();
  // The record's text; a negative index: the current selection; empty without a record.
  std::wstring GetItemText(int index) const;
  // Records for the control's strings.
  void ReloadItems();
  int SelectString(int start, const wchar_t* text);
  void SetFrameColor(plat::ui::win::COLORREF color);
  int GetRecordCount() const { return static_cast<int>(m_items.size()); }
  int GetCommittedIndex() const { return m_nCommitted; }

  virtual void DrawItem(plat::ui::win::DRAWITEMSTRUCT* item);
  virtual void MeasureItem(plat::ui::win::MEASUREITEMSTRUCT* item);
  virtual void OnPaint();
  void PreSubclassWindow() override;
  plat::ui::win::BOOL OnChildNotify(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam,
                                    plat::ui::win::LRESULT* pResult) override;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 protected:
  std::vector<ItemData> m_items;
  bool m_bItemHeightSet = false;
  std::wstring m_strCurrent;
  std::wstring m_strCurrentSecond;
  int m_nCommitted = -1;
  plat::ui::win::COLORREF m_frameColor = 0xFFFFFFFF;
};
