// The presentation-state list dialog (275): a row per presentation state of the open studies;
// selecting a row applies it; the "H" column hides and shows states on the server after Save;
// Delete and Export to GSPS act on the selected state.
#pragma once

#include "platform/ui/controls/wrappers.h"
#include "viewer/printeditor/ps_list.h"
#include "viewer/ui/dialog_bases.h"

class CPresentationStateDlg : public CZorDialogEx {
 public:
  static constexpr plat::ui::win::UINT kTemplateId = 275;
  enum : int { kList = 1000, kExport = 43083, kDelete = 1111, kSave = 5, kHiddenColumn = 1 };
  CPresentationStateDlg(PSListProvider provider, bool readOnly, plat::ui::Window* parent = nullptr);
  ~CPresentationStateDlg() override;
  plat::ui::win::BOOL OnInitDialog() override;
  void OnOK() override;  // Enter applies the selected state
  CPSListState& State() { return m_state; }
  plat::ui::ListCtrl& GetList() { return m_list; }
  int GetApplied() const { return m_applied; }

 protected:
  plat::ui::win::BOOL OnCommand(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam) override;
  plat::ui::win::BOOL OnNotify(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam,
                               plat::ui::win::LRESULT* pResult) override;

 private:
  void Fill();
  void RefreshMarks();
  void UpdateButtons();
  void ApplySelected();
  void Export();
  // The row whose "H" cell lies under the last message's point, else -1.
  int HiddenCellUnderPointer() const;
  CPSListState m_state;
  bool m_readOnly;
  bool m_filling = false;
  int m_applied = 0;
  plat::ui::ListCtrl m_list;
};
