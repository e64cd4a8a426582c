// Property sheets: the Win32 records, messages and notifications (PROPSHEETPAGE,
// PROPSHEETHEADER, PSM_, PSN_), RunPropertySheet building the sheet as a dialog with a tab
// control, OK, Cancel and Apply, and the framework's PropertySheet and PropertyPage.
// Pages are created when first shown; PSN_APPLY reaches the pages whose window exists.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/dialog.h"

namespace plat::ui {

namespace win {

struct PROPSHEETPAGE;
struct PropPageTag;
using HPROPSHEETPAGE = PropPageTag*;
using LPFNPSPCALLBACK = UINT (*)(Hwnd, UINT, PROPSHEETPAGE*);

inline constexpr DWORD PSP_DEFAULT = 0x0000;
inline constexpr DWORD PSP_DLGINDIRECT = 0x0001;
inline constexpr DWORD PSP_USETITLE = 0x0008;
inline constexpr DWORD PSP_USECALLBACK = 0x0080;
inline constexpr UINT PSPCB_RELEASE = 1;
inline constexpr UINT PSPCB_CREATE = 2;

struct PROPSHEETPAGE {
  DWORD dwSize = sizeof(PROPSHEETPAGE);
  DWORD dwFlags = PSP_DEFAULT;
  HINSTANCE hInstance = nullptr;
  const wchar_t* pszTemplate = nullptr;  // a name or MAKEINTRESOURCE(id)
  const void* pResource = nullptr;       // PSP_DLGINDIRECT: the template in memory
  const wchar_t* pszTitle = nullptr;     // PSP_USETITLE; else the template's caption
  DLGPROC pfnDlgProc = nullptr;
  LPARAM lParam = 0;
  LPFNPSPCALLBACK pfnCallback = nullptr;
};

inline constexpr DWORD PSH_DEFAULT = 0x00000000;
inline constexpr DWORD PSH_PROPTITLE = 0x00000001;
inline constexpr DWORD PSH_PROPSHEETPAGE = 0x00000008;
inline constexpr DWORD PSH_USEPSTARTPAGE = 0x00000040;
inline constexpr DWORD PSH_NOAPPLYNOW = 0x00000080;
inline constexpr DWORD PSH_USECALLBACK = 0x00000100;
inline constexpr DWORD PSH_HASHELP = 0x00000200;
inline constexpr DWORD PSH_MODELESS = 0x00000400;
inline constexpr DWORD PSH_NOCONTEXTHELP = 0x02000000;

using PFNPROPSHEETCALLBACK = int (*)(Hwnd, UINT, LPARAM);
inline constexpr UINT PSCB_INITIALIZED = 1;

struct PROPSHEETHEADER {
  DWORD dwSize = sizeof(PROPSHEETHEADER);
  DWORD dwFlags = PSH_DEFAULT;
  Hwnd hwndParent = nullptr;
  HINSTANCE hInstance = nullptr;
  const wchar_t* pszCaption = nullptr;
  UINT nPages = 0;
  UINT nStartPage = 0;
  const wchar_t* pStartPage = nullptr;     // PSH_USEPSTARTPAGE: the page's title
  const PROPSHEETPAGE* ppsp = nullptr;     // PSH_PROPSHEETPAGE
  HPROPSHEETPAGE* phpage = nullptr;        // otherwise
  PFNPROPSHEETCALLBACK pfnCallback = nullptr;
};

struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam = 0;  // PSN_APPLY: TRUE when OK was pressed
};

inline constexpr UINT PSN_FIRST = static_cast<UINT>(-200);
inline constexpr UINT PSN_SETACTIVE = PSN_FIRST;         // result 0 accepts, -1 refuses
inline constexpr UINT PSN_KILLACTIVE = PSN_FIRST - 1;    // TRUE keeps the page
inline constexpr UINT PSN_APPLY = PSN_FIRST - 2;         // a PSNRET_ value
inline constexpr UINT PSN_RESET = PSN_FIRST - 3;
inline constexpr UINT PSN_HELP = PSN_FIRST - 5;
inline constexpr UINT PSN_QUERYCANCEL = PSN_FIRST - 9;   // TRUE keeps the sheet open
inline constexpr LRESULT PSNRET_NOERROR = 0;
inline constexpr LRESULT PSNRET_INVALID = 1;
inline constexpr LRESULT PSNRET_INVALID_NOCHANGEPAGE = 2;

inline constexpr UINT PSM_SETCURSEL = 0x0400 + 101;
inline constexpr UINT PSM_REMOVEPAGE = 0x0400 + 102;
inline constexpr UINT PSM_ADDPAGE = 0x0400 + 103;
inline constexpr UINT PSM_CHANGED = 0x0400 + 104;
inline constexpr UINT PSM_CANCELTOCLOSE = 0x0400 + 107;
inline constexpr UINT PSM_QUERYSIBLINGS = 0x0400 + 108;
inline constexpr UINT PSM_UNCHANGED = 0x0400 + 109;
inline constexpr UINT PSM_APPLY = 0x0400 + 110;
inline constexpr UINT PSM_PRESSBUTTON = 0x0400 + 113;
inline constexpr UINT PSM_GETTABCONTROL = 0x0400 + 116;
inline constexpr UINT PSM_ISDIALOGMESSAGE = 0x0400 + 117;
inline constexpr UINT PSM_GETCURRENTPAGEHWND = 0x0400 + 118;
inline constexpr UINT PSM_SETTITLE = 0x0400 + 120;
inline constexpr UINT PSM_HWNDTOINDEX = 0x0400 + 129;
inline constexpr UINT PSM_INDEXTOHWND = 0x0400 + 130;
inline constexpr UINT PSM_PAGETOINDEX = 0x0400 + 131;
inline constexpr UINT PSM_INDEXTOPAGE = 0x0400 + 132;
inline constexpr UINT PSM_GETRESULT = 0x0400 + 135;

inline constexpr int PSBTN_OK = 3;
inline constexpr int PSBTN_APPLYNOW = 4;
inline constexpr int PSBTN_CANCEL = 5;
inline constexpr int PSBTN_HELP = 6;

// Child ids of the sheet: the tab control and the Apply button.
inline constexpr int IDC_SHEET_TAB = 0x3020;
inline constexpr int ID_APPLY_NOW = 0x3021;

}  // namespace win

win::HPROPSHEETPAGE CreatePropertySheetPage(const win::PROPSHEETPAGE* page);
win::BOOL DestroyPropertySheetPage(win::HPROPSHEETPAGE page);
// The Win32 PropertySheet call (named so beside the framework's class). Modal: 1 for OK, 0
// for Cancel, -1 on failure. PSH_MODELESS: the sheet's window (it is not destroyed by OK or
// Cancel; PSM_GETCURRENTPAGEHWND answers null once the sheet is closed).
win::INT_PTR RunPropertySheet(const win::PROPSHEETHEADER* header);

class PropertySheet;

// The framework's property page: a dialog on a template, created as the sheet's child.
class PropertyPage : public Dialog {
 public:
  static const RuntimeClass kRuntimeClass;
  const RuntimeClass* GetRuntimeClass() const override { return &kRuntimeClass; }

  PropertyPage();
  explicit PropertyPage(win::UINT nIDTemplate, win::UINT nIDCaption = 0);
  explicit PropertyPage(const wchar_t* templateName, win::UINT nIDCaption = 0);

  win::PROPSHEETPAGE m_psp;
  std::wstring m_strCaption;
  win::BOOL m_bFirstSetActive = win::TRUE;

  virtual win::BOOL OnSetActive();
  virtual win::BOOL OnKillActive();  // FALSE keeps the page
  virtual win::BOOL OnApply();       // FALSE: the sheet stays on the page
  virtual void OnReset();
  virtual win::BOOL OnQueryCancel();
  void OnOK() override {}
  void OnCancel() override {}
  void SetModified(win::BOOL bChanged = win::TRUE);
  win::LRESULT QuerySiblings(win::WPARAM wParam, win::LPARAM lParam);
  void CancelToClose();
  win::BOOL OnNotify(win::WPARAM wParam, win::LPARAM lParam, win::LRESULT* pResult) override;
  win::BOOL PreTranslateMessage(win::MSG* pMsg) override;

  // The record the sheet is given (template from m_hResource, else Resources::Current()).
  void PreparePage();
  static win::INT_PTR PageProc(Hwnd hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
};

// The framework's property sheet. DoModal creates the sheet modeless and runs the framework's
// modal loop (the owner disabled) until the sheet is closed, as the framework does.
class PropertySheet : public Window {
 public:
  static const RuntimeClass kRuntimeClass;
  const RuntimeClass* GetRuntimeClass() const override { return &kRuntimeClass; }

  PropertySheet();
  explicit PropertySheet(win::UINT nIDCaption, Window* pParentWnd = nullptr, win::UINT iSelectPage = 0);
  explicit PropertySheet(const wchar_t* pszCaption, Window* pParentWnd = nullptr,
                         win::UINT iSelectPage = 0);
  ~PropertySheet() override;

  win::PROPSHEETHEADER m_psh;
  std::wstring m_strCaption;
  Window* m_pParentWnd = nullptr;
  win::BOOL m_bModeless = win::FALSE;
  int m_nModalResult = 0;

  void AddPage(PropertyPage* page);
  void RemovePage(PropertyPage* page);
  void RemovePage(int index);
  int GetPageCount() const;
  PropertyPage* GetPage(int index) const;
  int GetPageIndex(PropertyPage* page) const;
  PropertyPage* GetActivePage() const;
  int GetActiveIndex() const;
  win::BOOL SetActivePage(int index);
  win::BOOL SetActivePage(PropertyPage* page);
  Window* GetTabControl() const;
  void SetTitle(const wchar_t* text, win::UINT style = 0);
  win::BOOL PressButton(int button);

  virtual win::INT_PTR DoModal();
  // A modeless sheet (the framework's Create).
  virtual win::BOOL Create(Window* pParentWnd = nullptr, DWORD dwStyle = static_cast<DWORD>(-1),
                           DWORD dwExStyle = 0);
  virtual win::BOOL OnInitDialog();
  win::BOOL ContinueModal() override;
  win::BOOL PreTranslateMessage(win::MSG* pMsg) override;

 protected:
  std::vector<PropertyPage*> m_pages;
  std::vector<win::PROPSHEETPAGE> m_records;
  void BuildHeader();
};

}  // namespace plat::ui
