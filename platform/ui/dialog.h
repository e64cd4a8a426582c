// Dialogs: templates in the DLGTEMPLATE and DLGTEMPLATEEX layouts, dialog units from the
// template font, creation (controls by class name or the ordinals 0x80-0x85, WM_SETFONT,
// then WM_INITDIALOG), the dialog class "#32770" with its default procedure, the dialog
// manager (Tab and groups, Enter and the default button, Escape, mnemonics, WM_GETDLGCODE),
// modal and modeless dialogs, and the framework's Dialog, DialogEx and data exchange.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "platform/ui/controls/controls.h"
#include "platform/ui/resources.h"
#include "platform/ui/wnd.h"

namespace plat::ui {

namespace win {

inline constexpr DWORD DS_ABSALIGN = 0x0001;
inline constexpr DWORD DS_SYSMODAL = 0x0002;
inline constexpr DWORD DS_3DLOOK = 0x0004;
inline constexpr DWORD DS_FIXEDSYS = 0x0008;
inline constexpr DWORD DS_NOFAILCREATE = 0x0010;
inline constexpr DWORD DS_LOCALEDIT = 0x0020;
inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr DWORD DS_NOIDLEMSG = 0x0100;
inline constexpr DWORD DS_SETFOREGROUND = 0x0200;
inline constexpr DWORD DS_CONTROL = 0x0400;
inline constexpr DWORD DS_CENTER = 0x0800;
inline constexpr DWORD DS_CENTERMOUSE = 0x1000;
inline constexpr DWORD DS_CONTEXTHELP = 0x2000;
inline constexpr DWORD DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;

inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
inline constexpr UINT DM_REPOSITION = WM_USER + 2;
inline constexpr WORD DC_HASDEFID = 0x534B;

inline constexpr const wchar_t* WC_DIALOG = L"#32770";
inline constexpr int DLGWINDOWEXTRA = 30;

using INT_PTR = std::intptr_t;
using DLGPROC = INT_PTR (*)(Hwnd, UINT, WPARAM, LPARAM);

}  // namespace win

// A dialog template read from either layout. Ordinals: a class, menu or title given as a
// number has its ordinal set (and an empty name).
struct DialogTemplate {
  struct Item {
    DWORD helpId = 0, exStyle = 0, style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    win::WORD classOrdinal = 0;
    std::wstring className;
    win::WORD titleOrdinal = 0;
    std::wstring title;
    std::vector<std::uint8_t> creationData;
  };
  bool extended = false;
  DWORD helpId = 0, exStyle = 0, style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  win::WORD menuOrdinal = 0;
  std::wstring menu;
  win::WORD classOrdinal = 0;
  std::wstring className;
  std::wstring title;
  int pointSize = 0, weight = 0, charset = 1;
  bool italic = false;
  std::wstring face;
  std::vector<Item> items;

  // Reads the template; size bounds the read (0: trust the template's own extent).
  static bool Parse(const void* data, std::size_t size, DialogTemplate* out);
  // The Win32 class name of an ordinal 0x80-0x85 ("Button", "Edit", "Static", "ListBox",
  // "ScrollBar", "ComboBox"); empty for others.
  static std::wstring ClassOfOrdinal(win::WORD ordinal);
};

// Dialog base units of a font: the average width of A-Z and a-z (rounded) and the cell height.
Size DialogBaseUnitsOf(win::HFONT font);
// The base units of the default dialog font ("MS Shell Dlg" 8 pt), as MAKELONG(x, y).
win::LONG GetDialogBaseUnits();
// Dialog units to pixels with the dialog's base units: x * baseX / 4, y * baseY / 8 (rounded).
win::BOOL MapDialogRect(Hwnd dialog, Rect* rect);

// Creation. The templates' controls get the dialog's module as their instance; a static's
// ordinal title reaches its WM_CREATE as L"\xFFFF" followed by the id.
Hwnd CreateDialogParam(win::HINSTANCE instance, const wchar_t* name, Hwnd parent,
                       win::DLGPROC proc, win::LPARAM param);
Hwnd CreateDialogIndirectParam(win::HINSTANCE instance, const void* dialogTemplate, Hwnd parent,
                               win::DLGPROC proc, win::LPARAM param);
// Modal: disables the owner, runs the dialog manager's loop until EndDialog; -1 on failure.
win::INT_PTR DialogBoxParam(win::HINSTANCE instance, const wchar_t* name, Hwnd parent,
                            win::DLGPROC proc, win::LPARAM param);
win::INT_PTR DialogBoxIndirectParam(win::HINSTANCE instance, const void* dialogTemplate,
                                    Hwnd parent, win::DLGPROC proc, win::LPARAM param);
win::BOOL EndDialog(Hwnd dialog, win::INT_PTR result);
win::LRESULT DefDlgProc(Hwnd dialog, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
// The dialog manager: true when the message was for the dialog (it is then dispatched).
win::BOOL IsDialogMessage(Hwnd dialog, win::MSG* msg);
Hwnd GetNextDlgTabItem(Hwnd dialog, Hwnd control, win::BOOL previous);
Hwnd GetNextDlgGroupItem(Hwnd dialog, Hwnd control, win::BOOL previous);

win::BOOL SetDlgItemText(Hwnd dialog, int id, const wchar_t* text);
win::UINT GetDlgItemText(Hwnd dialog, int id, wchar_t* buffer, int max);
std::wstring GetDlgItemText(Hwnd dialog, int id);
win::BOOL SetDlgItemInt(Hwnd dialog, int id, win::UINT value, win::BOOL isSigned);
win::UINT GetDlgItemInt(Hwnd dialog, int id, win::BOOL* translated, win::BOOL isSigned);
win::BOOL CheckDlgButton(Hwnd dialog, int id, win::UINT check);
win::UINT IsDlgButtonChecked(Hwnd dialog, int id);
win::BOOL CheckRadioButton(Hwnd dialog, int first, int last, int check);
win::LRESULT SendDlgItemMessage(Hwnd dialog, int id, win::UINT message, win::WPARAM wParam,
                                win::LPARAM lParam);

class DataExchange;

// The framework's dialog. Templates come from the resource module (Resources::Current()
// unless SetResourceModule gave another) by name or id, or from memory (CreateIndirect,
// InitModalIndirect).
class Dialog : public Window {
 public:
  static const RuntimeClass kRuntimeClass;
  const RuntimeClass* GetRuntimeClass() const override { return &kRuntimeClass; }
  UI_DECLARE_MESSAGE_MAP()

  Dialog();
  Dialog(win::UINT idTemplate, Window* parent = nullptr);
  Dialog(const wchar_t* templateName, Window* parent = nullptr);

  const wchar_t* m_lpszTemplateName = nullptr;  // a name, or MAKEINTRESOURCE(id)
  win::UINT m_nIDHelp = 0;
  const void* m_lpDialogTemplate = nullptr;  // InitModalIndirect's template
  Window* m_pParentWnd = nullptr;
  win::HINSTANCE m_hResource = nullptr;  // the module of the template and its controls

  virtual win::BOOL Create(const wchar_t* templateName, Window* parent = nullptr);
  virtual win::BOOL Create(win::UINT idTemplate, Window* parent = nullptr);
  virtual win::BOOL CreateIndirect(const void* dialogTemplate, Window* parent = nullptr,
                                   win::HINSTANCE module = nullptr);
  win::BOOL InitModalIndirect(const void* dialogTemplate, Window* parent = nullptr);
  virtual win::INT_PTR DoModal();
  void EndDialog(int result);
  void SetResourceModule(win::HINSTANCE module) { m_hResource = module; }

  virtual win::BOOL OnInitDialog();
  virtual void PreInitDialog() {}
  virtual void OnOK();
  virtual void OnCancel();
  virtual void DoDataExchange(DataExchange* dx);
  // Runs DoDataExchange; false when a check failed (the failing control has the focus).
  win::BOOL UpdateData(win::BOOL saveAndValidate = win::TRUE);

  void NextDlgCtrl() const;
  void PrevDlgCtrl() const;
  void GotoDlgCtrl(Window* control);
  void SetDefID(win::UINT id);
  DWORD GetDefID() const;
  void MapDialogRect(Rect* rect) const;
  win::BOOL PreTranslateMessage(win::MSG* pMsg) override;

 protected:
  win::LRESULT HandleInitDialog(win::WPARAM, win::LPARAM);
  // Creates the window from a template with this object bound to it.
  win::BOOL CreateDlgIndirect(const void* dialogTemplate, Window* parent, win::HINSTANCE module);
  const void* FindTemplate(win::HINSTANCE* module) const;
};

// The extended framework dialog: a background colour and its brush.
class DialogEx : public Dialog {
 public:
  static const RuntimeClass kRuntimeClass;
  const RuntimeClass* GetRuntimeClass() const override { return &kRuntimeClass; }
  UI_DECLARE_MESSAGE_MAP()

  using Dialog::Dialog;
  ~DialogEx() override;
  void SetBackgroundColor(win::COLORREF color, win::BOOL repaint = win::TRUE);
  win::HBRUSH m_brBkgr = nullptr;  // null: the dialog's default background

 protected:
  win::LRESULT OnCtlColorDlg(win::WPARAM, win::LPARAM);
  win::LRESULT OnEraseBkgnd(win::WPARAM, win::LPARAM);
};

// Thrown by DataExchange::Fail; UpdateData catches it.
class DataExchangeFailure : public std::exception {
 public:
  const char* what() const noexcept override { return "data exchange failed"; }
};

class DataExchange {
 public:
  DataExchange(Window* dialog, win::BOOL saveAndValidate);
  win::BOOL m_bSaveAndValidate;
  Window* m_pDlgWnd;
  Hwnd m_idLastControl = nullptr;
  win::BOOL m_bEditLastControl = win::FALSE;

  Hwnd PrepareCtrl(int id);
  Hwnd PrepareEditCtrl(int id);
  // Gives the last prepared control the focus (selecting an edit's text) and throws.
  [[noreturn]] void Fail();
};

// Data exchange and validation. Parse failures and range checks tell the user with the
// framework's texts ("Please enter an integer.", "Please enter a number.", "Please enter an
// integer between %1 and %2.", "Please enter a number between %1 and %2.", "Enter no more
// than %1 characters.") and fail.
void DDX_Text(DataExchange* dx, int id, std::wstring& value);
void DDX_Text(DataExchange* dx, int id, int& value);
void DDX_Text(DataExchange* dx, int id, win::UINT& value);
void DDX_Text(DataExchange* dx, int id, long& value);
void DDX_Text(DataExchange* dx, int id, double& value);
void DDX_Text(DataExchange* dx, int id, float& value);
void DDX_Check(DataExchange* dx, int id, int& value);
// value: the index of the checked button in the group that starts at id (-1: none).
void DDX_Radio(DataExchange* dx, int id, int& value);
// Subclasses the control's window with the wrapper (once).
void DDX_Control(DataExchange* dx, int id, Window& control);
void DDX_LBIndex(DataExchange* dx, int id, int& index);
void DDX_LBString(DataExchange* dx, int id, std::wstring& value);
void DDX_CBIndex(DataExchange* dx, int id, int& index);
void DDX_CBString(DataExchange* dx, int id, std::wstring& value);
void DDV_MinMaxInt(DataExchange* dx, int value, int minVal, int maxVal);
void DDV_MinMaxUInt(DataExchange* dx, win::UINT value, win::UINT minVal, win::UINT maxVal);
void DDV_MinMaxDouble(DataExchange* dx, double value, double minVal, double maxVal);
void DDV_MaxChars(DataExchange* dx, const std::wstring& value, int count);

}  // namespace plat::ui
