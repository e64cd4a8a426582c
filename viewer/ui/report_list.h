// The report-view list: `CZorListCtrl` with its own header (`CZorHeaderCtrl`), rows striped in
// the scheme colours, a hot row, disabled rows, check boxes that a click anywhere on a row
// toggles, and column widths fitted to the content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/controls/wrappers.h"
#include "platform/ui/dc.h"

class IHeaderEvents {
 public:
  virtual ~IHeaderEvents() = default;
  virtual bool OnEndTrack(plat::ui::win::NMHDR*, plat::ui::win::LRESULT*) { return false; }
  virtual bool OnBeginTrack(plat::ui::win::NMHDR*, plat::ui::win::LRESULT*) { return false; }
  virtual bool OnTrack(plat::ui::win::NMHDR*, plat::ui::win::LRESULT*) { return false; }
};

class CZorHeaderCtrl : public plat::ui::Window {
 public:
  explicit CZorHeaderCtrl(bool largeFont = false);
  int InsertItem(int index, plat::ui::win::HDITEM* item);
  // A scale below 1 counts as 1; the font is Arial of height 16 (large) or 17 plus
  // 5 × (scale − 1) rounded half away from zero.
  void SetFontScale(double scale);
  double GetFontScale() const { return m_dScale; }
  int GetFontHeight() const;
  int GetTextWidth(const wchar_t* text);
  void SetListener(IHeaderEvents* listener) { m_pListener = listener; }
  plat::ui::win::BOOL OnChildNotify(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam,
                                    plat::ui::win::LRESULT* pResult) override;

 private:
  IHeaderEvents* m_pListener = nullptr;
  plat::ui::Font m_font;
  double m_dScale = 0;
  bool m_bLargeFont;
};

// Rows as bits: bit i set = row i disabled; rows beyond the count are enabled.
using DisabledRows = std::vector<bool>;

class CZorListCtrl : public plat::ui::ListCtrl, public IHeaderEvents {
 public:
  CZorListCtrl();
  void PreSubclassWindow() override;
  int InsertColumn(int index, const wchar_t* heading, int format = plat::ui::win::LVCFMT_LEFT,
                   int width = -1, int subItem = -1);
  void FitColumns(bool redraw);
  int GetSelectedItem() const;
  DisabledRows GetDisabledItems() const { return m_disabled; }
  void SetDisabledItems(const DisabledRows& rows) { m_disabled = rows; }
  void UncheckDisabledItems();
  bool IsDisabled(int row) const;
  bool GetCheck(int row) const;
  void SetCheck(int row, bool checked);
  bool IsAutoFit() const { return m_bAutoFit; }
  int GetHotRow() const { return m_nHot; }
  CZorHeaderCtrl& GetHeader() { return m_header; }

  bool OnBeginTrack(plat::ui::win::NMHDR* hdr, plat::ui::win::LRESULT* result) override;
  virtual void DrawItem(plat::ui::win::DRAWITEMSTRUCT* item);
  virtual void DrawItemBackground(plat::ui::win::DRAWITEMSTRUCT* item);
  // The row under the point, -1 when none.
  virtual int HitTestCell(plat::ui::Point p, int* column);
  plat::ui::win::BOOL OnChildNotify(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam,
                                    plat::ui::win::LRESULT* pResult) override;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 private:
  void AttachHeader();
  CZorHeaderCtrl m_header;
  bool m_bCheckPending = false;
  bool m_bHotTracking = false;
  bool m_bAutoFit = false;
  int m_nHot = -1;
  DisabledRows m_disabled;
};

std::wstring GetHeaderItemText(plat::ui::Hwnd header, int index);
