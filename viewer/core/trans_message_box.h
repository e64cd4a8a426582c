// The viewer's own message box: template 757 of the program's resources laid out for one to
// three buttons with translated captions, the system icon of the style, topmost, closable by
// the application; and its button class.
#pragma once

#include <string>

#include "platform/ui/controls/wrappers.h"
#include "platform/ui/dialog.h"
#include "viewer/core/app_visibility.h"
#include "viewer/core/trans_box.h"

class CTransButton : public plat::ui::Button {
  UI_DECLARE_DYNCREATE(CTransButton)
};

class CTransMessageBox : public plat::ui::DialogEx, public CZorAppWnd, public CModalPopUp {
  UI_DECLARE_DYNCREATE(CTransMessageBox)
  UI_DECLARE_MESSAGE_MAP()
 public:
  static constexpr unsigned int kTemplateId = 757;
  static constexpr int kIconId = 13;
  static constexpr int kTextId = 1157;
  static constexpr int kButtonIds[3] = {15, 16, 14};

  CTransMessageBox();
  ~CTransMessageBox() override;

  // Runs the box; the result of the button that closed it, 0 without one.
  plat::ui::win::INT_PTR DoModal() override;
  plat::ui::win::BOOL OnInitDialog() override;

  virtual void CenterOnCursorMonitor();
  virtual void BringToFront();

  bool CanClose() override { return m_closable; }
  void GetTitle(std::wstring* title) override;
  bool Close() override;
  bool IsOpen() override;
  int OnAppStateChanging(int showCmd) override;

  plat::ui::Window m_icon;
  plat::ui::Window m_text;
  plat::ui::Window m_templateButtons[3];
  plat::ui::Window* m_buttons[3] = {nullptr, nullptr, nullptr};  // created, owned
  std::wstring m_message;
  std::wstring m_caption;  // empty: the template's
  unsigned int m_style = 0;
  bool m_closable = true;
  int m_results[3] = {0, 0, 0};  // by position: ids 15, 16, 14
  int m_chosen = 0;
  plat::ui::win::UINT m_pendingPosFlags = 0;  // what a change asked while hidden
  ModalPopUpSlot m_popUpSlot = nullptr;

 protected:
  void OnButton(plat::ui::win::UINT id);
  plat::ui::win::LRESULT OnAppShowCmd(plat::ui::win::WPARAM showCmd, plat::ui::win::LPARAM);
  void OnWindowPosChanging(plat::ui::win::WINDOWPOS* pos);
  void OnDestroy();
  void Layout();
};
