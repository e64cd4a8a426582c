// CCheckComboBox: a drop-down list whose items carry check boxes. The closed control shows the
// checked items' texts joined by a separator (the set one, else the locale's list separator);
// a click or the space bar in the open list toggles an item without closing the list. An
// item's check state is its item data. Painted in the colour scheme's colours.
#pragma once

#include <string>

#include "platform/ui/controls/wrappers.h"
#include "platform/ui/dc.h"

class CCheckComboBox : public plat::ui::ComboBox {
 public:
  CCheckComboBox();
  ~CCheckComboBox() override;

  // CBS_DROPDOWNLIST, CBS_OWNERDRAWVARIABLE and CBS_HASSTRINGS, without CBS_SIMPLE's bits.
  virtual plat::ui::win::BOOL Create(DWORD style, const plat::ui::Rect& rect,
                                     plat::ui::Window* parent, plat::ui::win::UINT id);
  // The CB_SETITEMDATA result; a change invalidates the summary and the face.
  int SetCheck(int index, bool checked);
  bool GetCheck(int index) const { return GetItemData(index) != 0; }
  void SetCheckAll(bool checked);
  void SetSeparator(const std::wstring& separator) {
    m_strSeparator = separator;
    m_bSummaryValid = false;
  }
  // The checked items' texts, rebuilt when needed.
  const std::wstring& GetSummary();
  plat::ui::Hwnd GetListBoxWindow() const { return m_hListBox; }

  virtual void DrawItem(plat::ui::win::DRAWITEMSTRUCT* item);
  virtual void MeasureItem(plat::ui::win::MEASUREITEMSTRUCT* item);
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  // The owner-draw messages reflected from the parent.
  plat::ui::win::BOOL OnChildNotify(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam,
                                    plat::ui::win::LRESULT* pResult) override;

 private:
  void OnPaint();
  void Toggle(int index);
  void DrawCheckBox(plat::ui::Dc* dc, const plat::ui::Rect& rect, bool checked, bool selected);
  static plat::ui::win::LRESULT ListProc(plat::ui::Hwnd hwnd, plat::ui::win::UINT message,
                                         plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam,
                                         plat::ui::win::UINT_PTR id, plat::ui::win::DWORD_PTR data);

  plat::ui::Hwnd m_hListBox = nullptr;
  std::wstring m_strSummary;
  std::wstring m_strSeparator;
  bool m_bSummaryValid = false;
  bool m_bItemHeightSet = false;
  bool m_bDrawingSelected = false;
  bool m_bInErase = false;
};
