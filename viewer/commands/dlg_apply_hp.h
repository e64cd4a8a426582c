// The dialog "Apply HP" (template 734): the hanging protocols of the application with the
// studies they place and their modalities; Apply hands the selected one to the layout.
#pragma once

#include <vector>

#include "platform/ui/controls/wrappers.h"
#include "viewer/commands/apply_hp_rows.h"
#include "viewer/core/trans_dialog.h"

namespace apply_hp_dlg {
inline constexpr unsigned kTemplate = 734;
inline constexpr int kList = 1774;
}  // namespace apply_hp_dlg

// The application layout's apply-protocol operation (under its layout lock).
class IApplyHangingProtocol {
 public:
  virtual ~IApplyHangingProtocol() = default;
  virtual int GetProtocolCount() = 0;
  virtual void ApplyProtocol(int index) = 0;
};

class CDlgApplyHP : public CTransDialogEx {
  UI_DECLARE_DYNAMIC(CDlgApplyHP)
  UI_DECLARE_MESSAGE_MAP()
 public:
  CDlgApplyHP(plat::ui::Window* parent, std::vector<SHangingProtocolSummary> protocols,
              ModalityNameFunc modalityName, IApplyHangingProtocol* layout);

  plat::ui::win::BOOL OnInitDialog() override;
  void OnOK() override;
  void OnItemChanged(plat::ui::win::NMHDR* header, plat::ui::win::LRESULT* result);

  plat::ui::ListCtrl& GetListCtrl() { return m_list; }

 private:
  void UpdateApply();

  std::vector<SHangingProtocolSummary> m_protocols;
  ModalityNameFunc m_modalityName;
  IApplyHangingProtocol* m_layout;
  plat::ui::ListCtrl m_list;
};
