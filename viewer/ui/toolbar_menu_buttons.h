// The toolbar menu button whose drop-down a menu provider makes on demand, the prior-studies
// button that shows the open patient's priors as a coloured face with an icon or a count, and
// the common file dialog as a modal pop-up that hides and shows with the application.
#pragma once

#include "platform/ui/commdlg/commdlg.h"
#include "platform/ui/framework/bars.h"
#include "viewer/core/app_visibility.h"

// Makes the menu of a menu id; the caller owns the handle.
class IMenuProvider {
 public:
  virtual ~IMenuProvider() = default;
  virtual plat::ui::win::HMENU GetMenu(int menuId) = 0;
};

// The program's placeholder drop-down: "_Dummy_" with the item 36572 "Dummy Menu".
inline constexpr plat::ui::win::UINT kDummyMenuResource = 756;

class CZorToolBarMenuButton : public plat::ui::ToolBarMenuButton {
  UI_DECLARE_DYNCREATE(CZorToolBarMenuButton)
 public:
  CZorToolBarMenuButton();
  CZorToolBarMenuButton(IMenuProvider* provider, plat::ui::win::UINT commandId, int menuId,
                        bool firstSubMenu, int image, const wchar_t* text, bool userImage);
  ~CZorToolBarMenuButton() override;

  void CopyFrom(const plat::ui::ToolBarButton& src) override;
  // Without a provider the button's menu; with one: the provider's menu (its first submenu
  // with the flag), the previous one destroyed first.
  virtual plat::ui::win::HMENU CreateMenu();
  plat::ui::win::BOOL OnClick(plat::ui::Window* wnd, plat::ui::win::BOOL delay = plat::ui::win::TRUE) override;

  int GetMenuId() const { return m_nMenuId; }
  IMenuProvider* GetProvider() const { return m_pProvider; }

 protected:
  int m_nMenuId = -1;
  IMenuProvider* m_pProvider = nullptr;
  plat::ui::win::HMENU m_hOwnMenu = nullptr;
  bool m_bFirstSubMenu = false;
  plat::ui::win::HMENU m_hResourceMenu = nullptr;
};

// The priors of the open patient as the prior-state button asks for them (the business
// logic's priors manager).
class IPriorsState {
 public:
  virtual ~IPriorsState() = default;
  virtual bool IsLoaded() = 0;
  // Kinds 1, 2 and 3.
  virtual bool HasPriors(int kind) = 0;
  virtual unsigned int CountPriors(int kind) = 0;
};
void SetPriorsState(IPriorsState* priors);
IPriorsState* GetPriorsState();

class CZorDynamicToolbarMenuButton : public CZorToolBarMenuButton {
  UI_DECLARE_DYNCREATE(CZorDynamicToolbarMenuButton)
 public:
  CZorDynamicToolbarMenuButton();
  CZorDynamicToolbarMenuButton(IMenuProvider* provider, plat::ui::win::UINT commandId, int menuId,
                               bool firstSubMenu, int image, const wchar_t* text, bool userImage);
  ~CZorDynamicToolbarMenuButton() override;

  plat::ui::win::BOOL OnClick(plat::ui::Window* wnd, plat::ui::win::BOOL delay = plat::ui::win::TRUE) override;
  virtual void OnCancelMode();
  void OnDraw(plat::ui::Dc* dc, const plat::ui::Rect& rect, plat::ui::ToolBarImages* images,
              plat::ui::win::BOOL horz, plat::ui::win::BOOL highlight,
              plat::ui::win::BOOL drawBorder) override;

  bool IsPressed() const { return m_bPressed; }
  int GetStateIconId() const { return m_nStateIcon; }
  // The face of the state (Algorithms' table), pressed or not.
  static plat::ui::win::COLORREF FaceColor(IPriorsState* priors, bool pressed);
  static plat::ui::Rect FaceRect(const plat::ui::Rect& rect);

 private:
  void Invalidate(plat::ui::Window* wnd);

  IPriorsState* m_pPriors = nullptr;
  plat::ui::win::HICON m_hMainIcon = nullptr;
  int m_nStateIcon = -1;
  plat::ui::win::HICON m_hStateIcon = nullptr;
  bool m_bPressed = false;
  plat::ui::Window* m_pWnd = nullptr;
};

class CZorFileDialog : public plat::ui::FileDialog, public CModalPopUp, public CZorAppWnd {
 public:
  explicit CZorFileDialog(plat::ui::win::BOOL openFileDialog, const wchar_t* defExt = nullptr,
                          const wchar_t* fileName = nullptr,
                          DWORD flags = plat::ui::win::OFN_HIDEREADONLY |
                                        plat::ui::win::OFN_OVERWRITEPROMPT,
                          const wchar_t* filter = nullptr, plat::ui::Window* parent = nullptr);
  ~CZorFileDialog() override;

  plat::ui::win::INT_PTR DoModal() override;
  plat::ui::win::BOOL OnWndMsg(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                               plat::ui::win::LPARAM lParam,
                               plat::ui::win::LRESULT* pResult) override;
  int OnAppStateChanging(int showCmd) override;
  void OnFileNameChange() override;

  // The window that shows the open file dialog; null when none.
  static plat::ui::Hwnd GetShownDialogWindow();

 private:
  // Remembers the visible dialog at WM_INITDIALOG and shows or hides it on 0x55E; the rest goes
  // to the framework's hook.
  static plat::ui::win::UINT_PTR HookProc(plat::ui::Hwnd hwnd, plat::ui::win::UINT message,
                                          plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam);
  ModalPopUpSlot m_slot = nullptr;
};
