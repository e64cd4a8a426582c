// What the page panes' tools and the PET review restriction reach in the running viewer: the
// view's context and preset-window menus, the "Proportional WL" preference, the study-category
// frames, the open studies with their "PET_Enable" permission, the notice dialog and its
// preference; and the notice when a view is first set up with a series.
#pragma once

#include <functional>
#include <vector>

#include "viewer/core/trans_dialog.h"
#include "viewer/ui/dialog_bases.h"

class CStudyEnvelope;
class CZor2Doc;

// The notice of the PET review restriction (dialog 38501); the check box "Do not show this
// message again" starts from and ends in Checked().
class CPETCTDisableWarningDlg : public CZorDialogEx {
 public:
  CPETCTDisableWarningDlg(plat::ui::Window* parent, bool suppressed);
  plat::ui::win::BOOL OnInitDialog() override;
  void OnOK() override;
  bool Checked() const { return m_checked; }

 private:
  bool m_checked;
};

// Installs the panes' and the PET restriction's services over the open studies (in order, the
// primary first).
void InstallAppPanesServices(std::function<std::vector<CStudyEnvelope*>()> studies);
void RemoveAppPanesServices();
// A view is first set up with its document's series: the PET notice when it is due.
void OnViewSeriesSetUp(CZor2Doc* document);
