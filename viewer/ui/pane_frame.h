// CZorPaneFrameWnd: the floating frame of the program's dockable panes, with its frame painted
// by the visual manager, a close caption button, its window region from the visual manager,
// and the layout frozen once around docking a CZorControlBar back.
#pragma once

#include "platform/ui/framework/docking.h"

class CZorPaneFrameWnd : public plat::ui::PaneFrameWnd {
  UI_DECLARE_DYNCREATE(CZorPaneFrameWnd)
 public:
  plat::ui::BasePane* DockPane(plat::ui::win::BOOL& wasDocked) override;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 private:
  void UpdateWindowRegion(const plat::ui::win::WINDOWPOS& pos);
  bool m_bFirst = true;
  bool m_bInRegion = false;
};
