// The common dialogs of the window system: file open and save, the folder browser and the
// colour chooser, with their Win32 records, flags and notifications, and the framework's
// wrappers (CommonDialog, FileDialog, ColorDialog). Each is a dialog of this layer built from
// an in-memory template with a plain look, run modally on the calling thread; message boxes
// they ask go through MessageBox (prompt.h), so a PromptScript answers them.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/dialog.h"

namespace plat::ui {

namespace win {

// CommDlgExtendedError values.
inline constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF;
inline constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
inline constexpr DWORD CDERR_INITIALIZATION = 0x0002;
inline constexpr DWORD CDERR_NOTEMPLATE = 0x0003;
inline constexpr DWORD CDERR_NOHOOK = 0x000B;
inline constexpr DWORD PDERR_NODEFAULTPRN = 0x1008;
inline constexpr DWORD PDERR_PRINTERNOTFOUND = 0x100B;
inline constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// File dialogs.
inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_SHOWHELP = 0x00000010;
inline constexpr DWORD OFN_ENABLEHOOK = 0x00000020;
inline constexpr DWORD OFN_ENABLETEMPLATE = 0x00000040;
inline constexpr DWORD OFN_NOVALIDATE = 0x00000100;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr DWORD OFN_EXTENSIONDIFFERENT = 0x00000400;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_CREATEPROMPT = 0x00002000;
inline constexpr DWORD OFN_SHAREAWARE = 0x00004000;
inline constexpr DWORD OFN_NOREADONLYRETURN = 0x00008000;
inline constexpr DWORD OFN_NOTESTFILECREATE = 0x00010000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;
inline constexpr DWORD OFN_NODEREFERENCELINKS = 0x00100000;
inline constexpr DWORD OFN_LONGNAMES = 0x00200000;
inline constexpr DWORD OFN_ENABLESIZING = 0x00800000;
inline constexpr DWORD OFN_DONTADDTORECENT = 0x02000000;
inline constexpr DWORD OFN_FORCESHOWHIDDEN = 0x10000000;

using LPOFNHOOKPROC = UINT_PTR (*)(Hwnd, UINT, WPARAM, LPARAM);

struct OPENFILENAME {
  DWORD lStructSize = sizeof(OPENFILENAME);
  Hwnd hwndOwner = nullptr;
  HINSTANCE hInstance = nullptr;
  const wchar_t* lpstrFilter = nullptr;  // pairs "text\0pattern;pattern\0", ending "\0\0"
  wchar_t* lpstrCustomFilter = nullptr;
  DWORD nMaxCustFilter = 0;
  DWORD nFilterIndex = 0;  // 1-based; 0: the first pair
  wchar_t* lpstrFile = nullptr;
  DWORD nMaxFile = 0;
  wchar_t* lpstrFileTitle = nullptr;
  DWORD nMaxFileTitle = 0;
  const wchar_t* lpstrInitialDir = nullptr;
  const wchar_t* lpstrTitle = nullptr;
  DWORD Flags = 0;
  WORD nFileOffset = 0;
  WORD nFileExtension = 0;
  const wchar_t* lpstrDefExt = nullptr;
  LPARAM lCustData = 0;
  LPOFNHOOKPROC lpfnHook = nullptr;
  const wchar_t* lpTemplateName = nullptr;
  void* pvReserved = nullptr;
  DWORD dwReserved = 0;
  DWORD FlagsEx = 0;
};

struct OFNOTIFY {
  NMHDR hdr;
  OPENFILENAME* lpOFN = nullptr;
  wchar_t* pszFile = nullptr;
};

// Notifications to the explorer-style hook (WM_NOTIFY with an OFNOTIFY); CDN_FILEOK is
// refused by a nonzero DWLP_MSGRESULT.
inline constexpr UINT CDN_FIRST = static_cast<UINT>(-601);
inline constexpr UINT CDN_INITDONE = CDN_FIRST;
inline constexpr UINT CDN_SELCHANGE = CDN_FIRST - 1;
inline constexpr UINT CDN_FOLDERCHANGE = CDN_FIRST - 2;
inline constexpr UINT CDN_FILEOK = CDN_FIRST - 5;
inline constexpr UINT CDN_TYPECHANGE = CDN_FIRST - 6;
// Messages to the file dialog (the hook's parent).
inline constexpr UINT CDM_FIRST = 0x0400 + 100;
inline constexpr UINT CDM_GETSPEC = CDM_FIRST;
inline constexpr UINT CDM_GETFILEPATH = CDM_FIRST + 1;
inline constexpr UINT CDM_GETFOLDERPATH = CDM_FIRST + 2;
inline constexpr UINT CDM_SETCONTROLTEXT = CDM_FIRST + 4;
inline constexpr UINT CDM_HIDECONTROL = CDM_FIRST + 5;
inline constexpr UINT CDM_SETDEFEXT = CDM_FIRST + 6;

// Control ids of the file dialog.
inline constexpr int chx1 = 0x0410;   // read only
inline constexpr int stc2 = 0x0441;   // "Files of type:"
inline constexpr int stc3 = 0x0442;   // "File name:"
inline constexpr int stc4 = 0x0443;   // "Look in:"
inline constexpr int lst1 = 0x0460;   // the folder's entries
inline constexpr int cmb1 = 0x0470;   // the filters
inline constexpr int cmb2 = 0x0471;   // the folder and its parents
inline constexpr int edt1 = 0x0480;   // the file name
inline constexpr int psh1 = 0x0400;   // "Up"

// Colour dialog.
inline constexpr DWORD CC_RGBINIT = 0x00000001;
inline constexpr DWORD CC_FULLOPEN = 0x00000002;
inline constexpr DWORD CC_PREVENTFULLOPEN = 0x00000004;
inline constexpr DWORD CC_SHOWHELP = 0x00000008;
inline constexpr DWORD CC_ENABLEHOOK = 0x00000010;
inline constexpr DWORD CC_ENABLETEMPLATE = 0x00000020;
inline constexpr DWORD CC_SOLIDCOLOR = 0x00000080;
inline constexpr DWORD CC_ANYCOLOR = 0x00000100;

using LPCCHOOKPROC = UINT_PTR (*)(Hwnd, UINT, WPARAM, LPARAM);

struct CHOOSECOLOR {
  DWORD lStructSize = sizeof(CHOOSECOLOR);
  Hwnd hwndOwner = nullptr;
  Hwnd hInstance = nullptr;
  COLORREF rgbResult = 0;
  COLORREF* lpCustColors = nullptr;  // 16 colours, read and updated in place
  DWORD Flags = 0;
  LPARAM lCustData = 0;
  LPCCHOOKPROC lpfnHook = nullptr;
  const wchar_t* lpTemplateName = nullptr;
};

// Control ids of the colour dialog: the 48 basic swatches from IDC_COLOR_BASIC0, the 16
// custom ones from IDC_COLOR_CUSTOM0, the red, green and blue edits, the current colour's
// sample, "Add to Custom Colors" and "Define Custom Colors >>".
inline constexpr int IDC_COLOR_BASIC0 = 0x3100;
inline constexpr int IDC_COLOR_CUSTOM0 = 0x3140;
inline constexpr int COLOR_RED = 706;
inline constexpr int COLOR_GREEN = 707;
inline constexpr int COLOR_BLUE = 708;
inline constexpr int COLOR_CURRENT = 709;
inline constexpr int COLOR_ADD = 712;
inline constexpr int COLOR_MIX = 719;

// The folder browser. Items are our own: a folder with its path, or the "Computer" node
// above the file-system roots, which has no path.
struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using BFFCALLBACK = int (*)(Hwnd, UINT, LPARAM, LPARAM);

inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
inline constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x0002;
inline constexpr UINT BIF_STATUSTEXT = 0x0004;
inline constexpr UINT BIF_RETURNFSANCESTORS = 0x0008;
inline constexpr UINT BIF_EDITBOX = 0x0010;
inline constexpr UINT BIF_VALIDATE = 0x0020;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
inline constexpr UINT BIF_USENEWUI = BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
inline constexpr UINT BIF_NONEWFOLDERBUTTON = 0x0200;
inline constexpr UINT BIF_BROWSEINCLUDEFILES = 0x4000;

inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;
inline constexpr UINT BFFM_VALIDATEFAILED = 4;  // lParam: the typed name
inline constexpr UINT BFFM_IUNKNOWN = 5;
inline constexpr UINT BFFM_ENABLEOK = 0x0400 + 101;      // lParam: enable
inline constexpr UINT BFFM_SETSELECTION = 0x0400 + 103;  // wParam TRUE: lParam is a path
inline constexpr UINT BFFM_SETSTATUSTEXT = 0x0400 + 104;
inline constexpr UINT BFFM_SETOKTEXT = 0x0400 + 105;

struct BROWSEINFO {
  Hwnd hwndOwner = nullptr;
  PCIDLIST_ABSOLUTE pidlRoot = nullptr;  // null: "Computer"
  wchar_t* pszDisplayName = nullptr;     // at least MAX_PATH characters
  const wchar_t* lpszTitle = nullptr;
  UINT ulFlags = 0;
  BFFCALLBACK lpfn = nullptr;
  LPARAM lParam = 0;
  int iImage = 0;
};

// Control ids of the folder browser.
inline constexpr int IDC_BROWSE_TITLE = 0x3742;
inline constexpr int IDC_BROWSE_STATUS = 0x3743;
inline constexpr int IDC_BROWSE_TREE = 0x3741;
inline constexpr int IDC_BROWSE_EDIT = 0x3744;

inline constexpr int MAX_PATH = 260;

}  // namespace win

// The reason the last common dialog on this thread failed (0: cancelled or none).
DWORD CommDlgExtendedError();

// TRUE when the user chose a file; FALSE on cancel (CommDlgExtendedError 0) or failure.
win::BOOL GetOpenFileName(win::OPENFILENAME* ofn);
win::BOOL GetSaveFileName(win::OPENFILENAME* ofn);

win::BOOL ChooseColor(win::CHOOSECOLOR* cc);

// The chosen item (free it with ILFree or CoTaskMemFree), null on cancel.
win::PIDLIST_ABSOLUTE SHBrowseForFolder(win::BROWSEINFO* bi);
// The item's path into path (MAX_PATH); FALSE for an item without one.
win::BOOL SHGetPathFromIDList(win::PCIDLIST_ABSOLUTE item, wchar_t* path);
// An item for a folder path (null for an empty path).
win::PIDLIST_ABSOLUTE ILCreateFromPath(const wchar_t* path);
void ILFree(win::PIDLIST_ABSOLUTE item);
// Frees what the folder browser handed out (its items).
void CoTaskMemFree(void* p);

// The framework's base of the common dialogs. The wrapper is bound to the dialog's window
// (for the file dialog: the explorer hook's child, whose parent is the visible dialog) once
// the dialog initialises, so its message map sees the dialog's messages; OK and Cancel go on
// to the common dialog's own handling.
class CommonDialog : public Dialog {
 public:
  static const RuntimeClass kRuntimeClass;
  const RuntimeClass* GetRuntimeClass() const override { return &kRuntimeClass; }
  UI_DECLARE_MESSAGE_MAP()

  explicit CommonDialog(Window* parent = nullptr);
  // The owner for the dialog record (the parent's top-level window, else the main window).
  Hwnd PreModal();
  void PostModal();

  void OnOK() override;
  void OnCancel() override;
};

// The framework's hook procedure of the common dialogs: binds the wrapper whose DoModal runs
// the dialog on WM_INITDIALOG; other messages are left to the dialog (FALSE).
win::UINT_PTR CommDlgProc(Hwnd hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);

// A position in the selected files of a multi-selection file dialog.
struct PositionTag;
using POSITION = PositionTag*;

// The framework's file dialog. Filters are given as "text|pattern|...||"; the dialog is the
// explorer-style dialog with a hook (m_bVistaStyle is always FALSE here).
class FileDialog : public CommonDialog {
 public:
  static const RuntimeClass kRuntimeClass;
  const RuntimeClass* GetRuntimeClass() const override { return &kRuntimeClass; }

  explicit FileDialog(win::BOOL bOpenFileDialog, const wchar_t* lpszDefExt = nullptr,
                      const wchar_t* lpszFileName = nullptr,
                      DWORD dwFlags = win::OFN_HIDEREADONLY | win::OFN_OVERWRITEPROMPT,
                      const wchar_t* lpszFilter = nullptr, Window* pParentWnd = nullptr,
                      DWORD dwSize = 0, win::BOOL bVistaStyle = win::TRUE);

  win::OPENFILENAME m_ofn;
  win::BOOL m_bOpenFileDialog;
  win::BOOL m_bVistaStyle = win::FALSE;

  win::INT_PTR DoModal() override;

  std::wstring GetPathName() const;  // the chosen file (while open: the current selection)
  std::wstring GetFileName() const;
  std::wstring GetFileExt() const;
  std::wstring GetFileTitle() const;
  std::wstring GetFolderPath() const;
  win::BOOL GetReadOnlyPref() const { return (m_ofn.Flags & win::OFN_READONLY) != 0; }
  POSITION GetStartPosition() const;
  std::wstring GetNextPathName(POSITION& pos) const;
  // The dialog window the user sees (the hook window's parent while it runs).
  Window* GetDialogWindow() const { return GetParent(); }

  // Notifications while the dialog runs.
  virtual win::BOOL OnFileNameOK();  // nonzero keeps the dialog open
  virtual void OnInitDone() {}
  virtual void OnFileNameChange() {}
  virtual void OnFolderChange() {}
  virtual void OnTypeChange() {}
  win::BOOL OnNotify(win::WPARAM wParam, win::LPARAM lParam, win::LRESULT* pResult) override;

 protected:
  std::wstring m_strFilter;
  std::vector<wchar_t> m_fileBuffer;
  wchar_t m_szFileTitle[64] = {};
  std::wstring m_strDefExt;
};

// The framework's colour dialog.
class ColorDialog : public CommonDialog {
 public:
  static const RuntimeClass kRuntimeClass;
  const RuntimeClass* GetRuntimeClass() const override { return &kRuntimeClass; }

  explicit ColorDialog(win::COLORREF clrInit = 0, DWORD dwFlags = 0, Window* pParentWnd = nullptr);
  win::CHOOSECOLOR m_cc;
  // The custom colours shared by every colour dialog of the process (initially white).
  static win::COLORREF c_CustColors[16];

  win::INT_PTR DoModal() override;
  win::COLORREF GetColor() const { return m_cc.rgbResult; }
  void SetCurrentColor(win::COLORREF clr);
  static win::COLORREF* GetSavedCustomColors() { return c_CustColors; }
};

namespace commdlg_detail {
// The wrapper the next common dialog on this thread binds to its window (CommDlgProc).
void SetPendingWrapper(CommonDialog* wrapper);
CommonDialog* TakePendingWrapper();
void SetExtendedError(DWORD error);
}  // namespace commdlg_detail

}  // namespace plat::ui
