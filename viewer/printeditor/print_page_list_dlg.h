// The print-page list dialog: the print pages of the open studies, one row and check box each,
// from which the user ticks the pages to save to the server.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/controls/wrappers.h"
#include "viewer/ui/dialog_bases.h"

class CPrintPageImpl;

// One page's row: the page and what the study-part base tells of it.
struct SPrintPageListRow {
  CPrintPageImpl* page = nullptr;
  int dataFormat = 0;  // 0 the viewer's own form, 3 a DICOM object
  bool live = true;    // still among the live study parts
  bool hidden = false;
  bool canChangeHidden = false;
  std::wstring owner, dateTime;  // the creator; the date in the user's format
};

// The category name of a print page (0-3; empty for others), fetched once per process.
std::wstring PrintPageCategoryName(int category);

class CPrintPageListDlg : public CZorDialogEx {
 public:
  static constexpr plat::ui::win::UINT kTemplateId = 269;
  enum : int {
    kList = 1073, kAttention = 1293, kSecondList = 1074, kExport = 43085, kDelete = 1111, kSave = 43157,
  };
  using Provider = std::function<void(std::vector<SPrintPageListRow>& rows, int value)>;

  CPrintPageListDlg(Provider provider, int value, plat::ui::Window* parent, std::wstring title);
  ~CPrintPageListDlg() override;
  plat::ui::win::BOOL OnInitDialog() override;
  void OnOK() override;
  // The ticked pages after OK, in row order.
  const std::vector<CPrintPageImpl*>& GetResult() const { return m_result; }
  const std::vector<SPrintPageListRow>& GetRows() const { return m_rows; }
  plat::ui::ListCtrl& GetList() { return m_list; }
  // Whether the row's check box may change (not for DICOM objects nor Significant Images).
  bool MayTick(int row) const;

 protected:
  plat::ui::win::BOOL OnNotify(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam,
                               plat::ui::win::LRESULT* pResult) override;

 private:
  void Fill();
  Provider m_provider;
  int m_value;
  std::wstring m_title;
  std::vector<SPrintPageListRow> m_rows;
  std::vector<CPrintPageImpl*> m_result;
  plat::ui::ListCtrl m_list;
  bool m_filling = false;
};
