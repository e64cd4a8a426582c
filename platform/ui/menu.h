// Menus: menu handles with items (text, command id, popup, separator, check and grey state,
// owner-drawn items with their data), menus from MENU and MENUEX templates, and popup menus
// tracked in a modal loop on the calling thread (mouse, arrows, Enter, Escape, mnemonics,
// cascading popups). The framework's wrapper is `Menu`.
#pragma once

#include <string>

#include "platform/ui/controls/controls.h"  // DRAWITEMSTRUCT, MEASUREITEMSTRUCT, ODT_MENU
#include "platform/ui/resources.h"
#include "platform/ui/wnd.h"

namespace plat::ui {

namespace win {

inline constexpr UINT MF_INSERT = 0x0000;
inline constexpr UINT MF_CHANGE = 0x0080;
inline constexpr UINT MF_APPEND = 0x0100;
inline constexpr UINT MF_DELETE = 0x0200;
inline constexpr UINT MF_REMOVE = 0x1000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_BITMAP = 0x0004;
inline constexpr UINT MF_OWNERDRAW = 0x0100;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_MENUBARBREAK = 0x0020;
inline constexpr UINT MF_MENUBREAK = 0x0040;
inline constexpr UINT MF_UNHILITE = 0x0000;
inline constexpr UINT MF_HILITE = 0x0080;
inline constexpr UINT MF_DEFAULT = 0x1000;
inline constexpr UINT MF_HELP = 0x4000;
inline constexpr UINT MF_RIGHTJUSTIFY = 0x4000;
inline constexpr UINT MF_MOUSESELECT = 0x8000;

inline constexpr UINT MFT_STRING = 0x0000;
inline constexpr UINT MFT_BITMAP = 0x0004;
inline constexpr UINT MFT_MENUBARBREAK = 0x0020;
inline constexpr UINT MFT_MENUBREAK = 0x0040;
inline constexpr UINT MFT_OWNERDRAW = 0x0100;
inline constexpr UINT MFT_RADIOCHECK = 0x0200;
inline constexpr UINT MFT_SEPARATOR = 0x0800;
inline constexpr UINT MFT_RIGHTORDER = 0x2000;
inline constexpr UINT MFT_RIGHTJUSTIFY = 0x4000;
inline constexpr UINT MFS_GRAYED = 0x0003;
inline constexpr UINT MFS_DISABLED = 0x0003;
inline constexpr UINT MFS_CHECKED = 0x0008;
inline constexpr UINT MFS_HILITE = 0x0080;
inline constexpr UINT MFS_ENABLED = 0x0000;
inline constexpr UINT MFS_UNCHECKED = 0x0000;
inline constexpr UINT MFS_DEFAULT = 0x1000;

inline constexpr UINT MIIM_STATE = 0x0001;
inline constexpr UINT MIIM_ID = 0x0002;
inline constexpr UINT MIIM_SUBMENU = 0x0004;
inline constexpr UINT MIIM_CHECKMARKS = 0x0008;
inline constexpr UINT MIIM_TYPE = 0x0010;
inline constexpr UINT MIIM_DATA = 0x0020;
inline constexpr UINT MIIM_STRING = 0x0040;
inline constexpr UINT MIIM_BITMAP = 0x0080;
inline constexpr UINT MIIM_FTYPE = 0x0100;

inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_VCENTERALIGN = 0x0010;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_HORIZONTAL = 0x0000;
inline constexpr UINT TPM_VERTICAL = 0x0040;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;
inline constexpr UINT TPM_RECURSE = 0x0001;
inline constexpr UINT TPM_NOANIMATION = 0x4000;

struct MENUITEMINFO {
  UINT cbSize = sizeof(MENUITEMINFO);
  UINT fMask = 0;
  UINT fType = 0;
  UINT fState = 0;
  UINT wID = 0;
  HMENU hSubMenu = nullptr;
  HBITMAP hbmpChecked = nullptr;
  HBITMAP hbmpUnchecked = nullptr;
  ULONG_PTR dwItemData = 0;
  wchar_t* dwTypeData = nullptr;  // in: the text; out: a buffer of cch characters
  UINT cch = 0;
  HBITMAP hbmpItem = nullptr;
};

struct TPMPARAMS {
  UINT cbSize = sizeof(TPMPARAMS);
  Rect rcExclude;
};

// The popup menu window class.
inline constexpr const wchar_t* POPUPMENU_CLASS = L"#32768";

}  // namespace win

win::HMENU CreateMenu();
win::HMENU CreatePopupMenu();
// Destroys the menu and its popups; false with ERROR_INVALID_MENU_HANDLE for a bad handle.
win::BOOL DestroyMenu(win::HMENU menu);
win::BOOL IsMenu(win::HMENU menu);
// `item` is the command id, or with MF_POPUP the popup's HMENU; text null for separators
// and owner-drawn items (whose text pointer is kept as item data, as Win32 does).
win::BOOL AppendMenu(win::HMENU menu, win::UINT flags, win::UINT_PTR item, const wchar_t* text);
win::BOOL InsertMenu(win::HMENU menu, win::UINT position, win::UINT flags, win::UINT_PTR item,
                     const wchar_t* text);
win::BOOL ModifyMenu(win::HMENU menu, win::UINT position, win::UINT flags, win::UINT_PTR item,
                     const wchar_t* text);
// DeleteMenu destroys a popup it removes, RemoveMenu does not.
win::BOOL DeleteMenu(win::HMENU menu, win::UINT position, win::UINT flags);
win::BOOL RemoveMenu(win::HMENU menu, win::UINT position, win::UINT flags);
win::BOOL InsertMenuItem(win::HMENU menu, win::UINT item, win::BOOL byPosition,
                         const win::MENUITEMINFO* info);
win::BOOL GetMenuItemInfo(win::HMENU menu, win::UINT item, win::BOOL byPosition,
                          win::MENUITEMINFO* info);
win::BOOL SetMenuItemInfo(win::HMENU menu, win::UINT item, win::BOOL byPosition,
                          const win::MENUITEMINFO* info);
int GetMenuItemCount(win::HMENU menu);            // -1 for a bad handle
win::UINT GetMenuItemID(win::HMENU menu, int pos);  // -1 (as UINT) for popups and bad positions
win::HMENU GetSubMenu(win::HMENU menu, int pos);
int GetMenuString(win::HMENU menu, win::UINT item, wchar_t* buffer, int max, win::UINT flags);
std::wstring GetMenuString(win::HMENU menu, win::UINT item, win::UINT flags);
// MF_ state bits; for a popup the item count in the high byte; -1 (as UINT) when missing.
win::UINT GetMenuState(win::HMENU menu, win::UINT item, win::UINT flags);
DWORD CheckMenuItem(win::HMENU menu, win::UINT item, win::UINT check);  // previous, or -1
win::BOOL EnableMenuItem(win::HMENU menu, win::UINT item, win::UINT enable);  // previous, or -1
win::BOOL CheckMenuRadioItem(win::HMENU menu, win::UINT first, win::UINT last, win::UINT check,
                             win::UINT flags);
win::BOOL SetMenuDefaultItem(win::HMENU menu, win::UINT item, win::UINT byPosition);
// A command id searched through the popups too (MF_BYCOMMAND does so everywhere).
win::HMENU LoadMenu(win::HINSTANCE instance, const wchar_t* name);
// MENU (version 0) and MENUEX (version 1) templates.
win::HMENU LoadMenuIndirect(const void* menuTemplate);

// Called with each menu handle just before the handle is destroyed (DestroyMenu, a popup
// deleted with its item or destroyed with its parent), under the menus' lock. Hooks are kept
// for the life of the process; one added twice runs once.
using MenuDestroyedHook = void (*)(win::HMENU menu);
void AddMenuDestroyedHook(MenuDestroyedHook hook);

// The window's menu (stored; the non-client area keeps no menu bar yet).
win::BOOL SetMenu(Hwnd hwnd, win::HMENU menu);
win::HMENU GetMenu(Hwnd hwnd);

// Runs the popup's modal loop on the calling thread. The owner receives WM_ENTERMENULOOP,
// WM_INITMENU, WM_INITMENUPOPUP, WM_MENUSELECT, WM_MEASUREITEM / WM_DRAWITEM (owner-drawn
// items), WM_ENTERIDLE and WM_EXITMENULOOP; the chosen command is posted as WM_COMMAND unless
// TPM_NONOTIFY or TPM_RETURNCMD (which returns it; 0 when cancelled).
win::BOOL TrackPopupMenu(win::HMENU menu, win::UINT flags, int x, int y, int reserved, Hwnd owner,
                         const Rect* ignored);
win::BOOL TrackPopupMenuEx(win::HMENU menu, win::UINT flags, int x, int y, Hwnd owner,
                           const win::TPMPARAMS* params);
// Cancels the calling thread's menu loop.
win::BOOL EndMenu();
// The popup window of the calling thread's open menu at that level (0: the first), or null.
Hwnd GetOpenMenuWindow(int level);

// The framework's menu object.
class Menu : public Object {
 public:
  Menu() = default;
  ~Menu() override;
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  win::HMENU m_hMenu = nullptr;
  operator win::HMENU() const { return m_hMenu; }
  win::HMENU GetSafeHmenu() const { return m_hMenu; }

  // A temporary wrapper (owned by the layer until the thread's idle time).
  static Menu* FromHandle(win::HMENU menu);
  win::BOOL Attach(win::HMENU menu);
  win::HMENU Detach();
  win::BOOL CreateMenu();
  win::BOOL CreatePopupMenu();
  win::BOOL LoadMenu(win::UINT id);
  win::BOOL LoadMenu(const wchar_t* name);
  win::BOOL LoadMenuIndirect(const void* menuTemplate);
  win::BOOL DestroyMenu();

  win::BOOL AppendMenu(win::UINT flags, win::UINT_PTR item = 0, const wchar_t* text = nullptr);
  win::BOOL InsertMenu(win::UINT position, win::UINT flags, win::UINT_PTR item = 0,
                       const wchar_t* text = nullptr);
  win::BOOL ModifyMenu(win::UINT position, win::UINT flags, win::UINT_PTR item = 0,
                       const wchar_t* text = nullptr);
  win::BOOL DeleteMenu(win::UINT position, win::UINT flags);
  win::BOOL RemoveMenu(win::UINT position, win::UINT flags);
  win::UINT GetMenuItemCount() const;
  win::UINT GetMenuItemID(int pos) const;
  Menu* GetSubMenu(int pos) const;
  int GetMenuString(win::UINT item, std::wstring& text, win::UINT flags) const;
  win::UINT GetMenuState(win::UINT item, win::UINT flags) const;
  win::UINT CheckMenuItem(win::UINT item, win::UINT check);
  win::UINT EnableMenuItem(win::UINT item, win::UINT enable);
  win::BOOL CheckMenuRadioItem(win::UINT first, win::UINT last, win::UINT check, win::UINT flags);
  win::BOOL TrackPopupMenu(win::UINT flags, int x, int y, Window* owner,
                           const Rect* rect = nullptr);
  // Owner-drawn items of an attached menu: called when the owner leaves WM_MEASUREITEM /
  // WM_DRAWITEM unanswered (returns 0).
  virtual void MeasureItem(win::MEASUREITEMSTRUCT* mis);
  virtual void DrawItem(win::DRAWITEMSTRUCT* dis);
  // The attached wrapper of a menu, or null.
  static Menu* FromHandlePermanent(win::HMENU menu);

 private:
  bool temporary_ = false;
};

}  // namespace plat::ui
