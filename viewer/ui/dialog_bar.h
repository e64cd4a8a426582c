// CZorDialogBar: the base of the dockable dialog panes. It freezes the application layout
// (the main frame's window update and the layout snapshot) around closing and the auto-hide
// changes, and paints its background and control colours from the colour scheme.
#pragma once

#include <memory>

#include "platform/ui/framework/docking.h"
#include "viewer/ui/layout_snapshot.h"

class CZorDialogBar : public plat::ui::PaneDialog {
 public:
  CZorDialogBar();
  ~CZorDialogBar() override;

  virtual void SetOptionFlag(bool on) { m_bOption = on; }
  virtual bool BeginLayoutFreeze();
  virtual void EndLayoutFreezeRestore();
  virtual void EndLayoutFreeze();
  virtual void SetPaneIcon(plat::ui::win::HICON icon);

  void OnPressCloseButton() override;
  void SetAutoHideMode(plat::ui::win::BOOL mode, DWORD alignment,
                       plat::ui::AutoHideBar* current = nullptr,
                       plat::ui::win::BOOL useTimer = plat::ui::win::TRUE) override;
  void UnSetAutoHideMode(plat::ui::DockablePane* first) override;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 private:
  bool m_bOption = true;
  std::unique_ptr<ILayoutSnapshot> m_snapshot;
  plat::ui::win::HICON m_hIcon = nullptr;
};
