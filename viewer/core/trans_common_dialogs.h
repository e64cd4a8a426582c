// The viewer's common dialogs: the print dialog and the folder chooser, each a modal pop-up
// that follows the application's show commands while it runs.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/commdlg/commdlg.h"
#include "platform/ui/framework/print.h"
#include "viewer/core/app_visibility.h"

// The framework print dialog as a modal pop-up that follows the application's show commands
// while it runs.
class CZorPrintDialog : public plat::ui::PrintDialog, public CModalPopUp, public CZorAppWnd {
 public:
  // Takes the setup-only flag and every print setting of the given dialog.
  explicit CZorPrintDialog(const plat::ui::PrintDialog& from);
  ~CZorPrintDialog() override;
  plat::ui::win::INT_PTR DoModal() override;

  plat::ui::Hwnd m_hWnd = nullptr;  // the dialog's window while it runs
  ModalPopUpSlot m_popUpSlot = nullptr;

 private:
  static plat::ui::win::LRESULT WindowProc(plat::ui::Hwnd hwnd, plat::ui::win::UINT msg,
                                           plat::ui::win::WPARAM wParam,
                                           plat::ui::win::LPARAM lParam,
                                           plat::ui::win::UINT_PTR id,
                                           plat::ui::win::DWORD_PTR refData);
  static plat::ui::win::LRESULT CbtHook(int code, plat::ui::win::WPARAM wParam,
                                        plat::ui::win::LPARAM lParam);
};

// The viewer's folder chooser: the system folder browser run as a framework common dialog that
// follows the application's show commands and is a modal pop-up while it runs.
class CFolderDialog : public plat::ui::CommonDialog, public CAppStateListener, public CModalPopUp {
 public:
  CFolderDialog(const wchar_t* title = nullptr, plat::ui::Window* parent = nullptr,
                plat::ui::win::UINT flags = plat::ui::win::BIF_RETURNONLYFSDIRS);
  ~CFolderDialog() override;
  CFolderDialog(const CFolderDialog&) = delete;
  CFolderDialog& operator=(const CFolderDialog&) = delete;

  // 1: a folder with a file-system path was chosen; 2: cancelled; -1: the item has no path.
  plat::ui::win::INT_PTR DoModal() override;
  std::wstring GetFolderPath() const { return m_szFolderPath; }

  virtual void OnIUnknown(void* /*unknown*/) {}
  virtual void OnInitialized() {}
  virtual void OnSelChanged(plat::ui::win::PCIDLIST_ABSOLUTE item);
  virtual int OnValidateFailed(const wchar_t* /*typedName*/) { return 1; }

  int OnAppStateChanging(int showCmd) override;
  int OnAppStateChanged(int showCmd) override;

  plat::ui::win::BROWSEINFO m_bi;
  wchar_t m_szFolderPath[plat::ui::win::MAX_PATH] = {};
  plat::ui::Hwnd m_hWndBrowse = nullptr;  // set by the callback
  ModalPopUpSlot m_popUpSlot = nullptr;

 private:
  static int BrowseCallback(plat::ui::Hwnd hwnd, plat::ui::win::UINT msg,
                            plat::ui::win::LPARAM lParam, plat::ui::win::LPARAM data);
  std::unique_ptr<wchar_t[]> m_displayName;
};
