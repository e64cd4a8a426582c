// The two dialog classes every viewer dialog derives from: the template comes from the language
// library when a foreign language is active (Hebrew, neutral, keeps the English templates),
// the dialog follows the application's show commands and is a modal pop-up while it runs.
#pragma once

#include "platform/ui/dialog.h"
#include "viewer/core/app_visibility.h"

// True when dialog templates come from the language library (a foreign language other than
// the identifier 0x000D); the template data then, else null.
const void* FindTranslatedDialogTemplate(const wchar_t* templateName);

class CTransDialog : public plat::ui::Dialog, public CZorAppWnd, public CModalPopUp {
  UI_DECLARE_DYNAMIC(CTransDialog)
  UI_DECLARE_MESSAGE_MAP()
 public:
  CTransDialog();
  explicit CTransDialog(plat::ui::win::UINT idTemplate, plat::ui::Window* parent = nullptr);
  explicit CTransDialog(const wchar_t* templateName, plat::ui::Window* parent = nullptr);
  ~CTransDialog() override;

  plat::ui::win::BOOL Create(const wchar_t* templateName, plat::ui::Window* parent = nullptr) override;
  plat::ui::win::BOOL Create(plat::ui::win::UINT idTemplate, plat::ui::Window* parent = nullptr) override;
  plat::ui::win::INT_PTR DoModal() override;
  // The framework's own creation from the program's template.
  plat::ui::win::BOOL FrameworkCreate(const wchar_t* templateName, plat::ui::Window* parent);

  unsigned int m_templateId = 0;  // 0 for the constructor without arguments
  plat::ui::Window* m_constructParent = nullptr;
  ModalPopUpSlot m_popUpSlot = nullptr;

 protected:
  plat::ui::win::LRESULT OnAppShowCmd(plat::ui::win::WPARAM showCmd, plat::ui::win::LPARAM);
  void OnWindowPosChanging(plat::ui::win::WINDOWPOS* pos);
  void OnDestroy();
};

class CTransDialogEx : public plat::ui::DialogEx, public CZorAppWnd, public CModalPopUp {
  UI_DECLARE_DYNAMIC(CTransDialogEx)
  UI_DECLARE_MESSAGE_MAP()
 public:
  CTransDialogEx();
  explicit CTransDialogEx(plat::ui::win::UINT idTemplate, plat::ui::Window* parent = nullptr);
  explicit CTransDialogEx(const wchar_t* templateName, plat::ui::Window* parent = nullptr);
  ~CTransDialogEx() override;

  plat::ui::win::BOOL Create(const wchar_t* templateName, plat::ui::Window* parent = nullptr) override;
  plat::ui::win::BOOL Create(plat::ui::win::UINT idTemplate, plat::ui::Window* parent = nullptr) override;
  plat::ui::win::INT_PTR DoModal() override;
  plat::ui::win::BOOL FrameworkCreate(const wchar_t* templateName, plat::ui::Window* parent);

  unsigned int m_templateId = 0;
  plat::ui::Window* m_constructParent = nullptr;
  ModalPopUpSlot m_popUpSlot = nullptr;

 protected:
  plat::ui::win::LRESULT OnAppShowCmd(plat::ui::win::WPARAM showCmd, plat::ui::win::LPARAM);
  void OnWindowPosChanging(plat::ui::win::WINDOWPOS* pos);
  void OnDestroy();
};

// Adds the topmost style, makes the window the foreground window and posts WM_MOUSEACTIVATE
// (0, 1): how a translated dialog or box comes to the front.
void BringWindowToFront(plat::ui::Window* window);
