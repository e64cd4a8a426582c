// Toolbars with translated button tooltips; dialog bars and docking pane dialogs whose templates come from the language library when a
// foreign language other than Hebrew (identifier 0x000D) is active and the library has them;
// otherwise the framework's own creation from the program's template.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/framework/bars.h"
#include "platform/ui/framework/docking.h"

namespace plat::ui::win {
struct TOOLINFO;
}  // namespace plat::ui::win

class CTransToolBar : public plat::ui::ToolBar {
  UI_DECLARE_DYNCREATE(CTransToolBar)
 public:
  // The command id of the button under the point (client coordinates; 0 for a button without
  // command), or -1. With tool information: the tooltip text of the current language, the
  // button's rectangle, the command id and the toolbar's window.
  virtual std::intptr_t OnToolHitTest(plat::ui::Point point, plat::ui::win::TOOLINFO* pTI);
  // The toolbar's own tooltip text for a button; FALSE leaves the default text.
  virtual plat::ui::win::BOOL OnUserToolTip(plat::ui::ToolBarButton* /*pButton*/,
                                            std::wstring& /*text*/) const {
    return plat::ui::win::FALSE;
  }
  // The tooltip text and the frame's command description of the last hit with tool
  // information (the tool information's text points into the first).
  std::wstring m_strToolTip;
  std::wstring m_strDescription;
};

class CTransDialogBar : public plat::ui::DialogBar {
  UI_DECLARE_DYNCREATE(CTransDialogBar)
 public:
  plat::ui::win::BOOL Create(plat::ui::Window* pParentWnd, plat::ui::win::UINT nIDTemplate,
                             plat::ui::win::UINT nStyle, plat::ui::win::UINT nID) override;
  plat::ui::win::BOOL Create(plat::ui::Window* pParentWnd, const wchar_t* lpszTemplateName,
                             plat::ui::win::UINT nStyle, plat::ui::win::UINT nID) override;
};

class CTransPaneDialog : public plat::ui::PaneDialog {
  UI_DECLARE_DYNCREATE(CTransPaneDialog)
 public:
  using PaneDialog::Create;
  plat::ui::win::BOOL Create(const wchar_t* lpszWindowName, plat::ui::Window* pParentWnd,
                             plat::ui::win::BOOL bHasGripper, plat::ui::win::UINT nIDTemplate,
                             plat::ui::win::UINT nStyle, plat::ui::win::UINT nID,
                             DWORD dwControlBarStyle =
                                 plat::ui::win::AFX_DEFAULT_DOCKING_PANE_STYLE) override;
};
