/*
 * Implements toolbar buttons that fetch their drop-down menu at click time, a variant that paints
 * the state of the priors, and a file dialog that follows the application's show and hide
 * commands. A click asks the provider for a menu, stores it in `m_hMenu` and then lets the base
 * class open it. The painted variant wraps that click in a pressed state and reads the priors anew
 * at each draw. The dialog class and its static hook share one process-wide window handle, set
 * while the dialog runs and cleared when `DoModal` returns.
 */
#include "viewer/ui/toolbar_menu_buttons.h"

#include <string>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

IPriorsState* g_priors = nullptr;
Hwnd g_shownDialog = nullptr;  // the window that really shows the open file dialog

constexpr UINT kMainIcon = 65338;

HICON ProgramIcon(UINT id) {
  return LoadIcon(nullptr, MAKEINTRESOURCE(id));
}

}  // namespace

// Stores the pointer without taking ownership. A button built while this was set keeps that
// pointer, so a later call does not reach it and the object must outlive the button's drawing.
void SetPriorsState(IPriorsState* priors) {
  g_priors = priors;
}
IPriorsState* GetPriorsState() {
  return g_priors;
}

// ---- CZorToolBarMenuButton ----

UI_IMPLEMENT_DYNCREATE(CZorToolBarMenuButton, ToolBarMenuButton)

CZorToolBarMenuButton::CZorToolBarMenuButton() = default;

CZorToolBarMenuButton::CZorToolBarMenuButton(IMenuProvider* provider, UINT commandId, int menuId,
                                             bool firstSubMenu, int image, const wchar_t* text,
                                             bool userImage)
    : ToolBarMenuButton(commandId, nullptr, image, text),
      m_nMenuId(menuId),
      m_pProvider(provider),
      m_bFirstSubMenu(firstSubMenu) {
  m_bUserButton = userImage ? TRUE : FALSE;
  // The placeholder keeps a drop-down on the button until the provider's menu comes.
  m_hResourceMenu = LoadMenu(nullptr, MAKEINTRESOURCE(kDummyMenuResource));
  m_hMenu = m_hResourceMenu ? plat::ui::GetSubMenu(m_hResourceMenu, 0) : nullptr;
}

// `DestroyMenu` also destroys submenus, so an `m_hMenu` that points into one of these two menus
// needs no destroy of its own.
CZorToolBarMenuButton::~CZorToolBarMenuButton() {
  if (m_hOwnMenu) DestroyMenu(m_hOwnMenu);
  if (m_hResourceMenu) DestroyMenu(m_hResourceMenu);
}

void CZorToolBarMenuButton::CopyFrom(const ToolBarButton& src) {
  ToolBarMenuButton::CopyFrom(src);
  if (auto* other = dynamic_cast<const CZorToolBarMenuButton*>(&src)) {
    m_nMenuId = other->m_nMenuId;
    m_pProvider = other->m_pProvider;
    m_bFirstSubMenu = other->m_bFirstSubMenu;
    // The copy keeps a placeholder of its own (the source's goes with the source).
    if (!m_hResourceMenu) m_hResourceMenu = LoadMenu(nullptr, MAKEINTRESOURCE(kDummyMenuResource));
    // If the base copy carried over the source's placeholder submenu, it is swapped for this
    // button's own. A source with neither placeholder nor menu compares null with null, so its
    // copy gains the placeholder.
    if (m_hMenu == (other->m_hResourceMenu ? plat::ui::GetSubMenu(other->m_hResourceMenu, 0) : nullptr))
      m_hMenu = m_hResourceMenu ? plat::ui::GetSubMenu(m_hResourceMenu, 0) : nullptr;
    // A handle equal to the source's provider menu is dropped, because the source destroys that
    // menu; with a provider set, the next click fetches a new one.
    if (m_hMenu && m_hMenu == other->m_hOwnMenu) m_hMenu = nullptr;
  }
}

// The returned handle is borrowed: `m_hOwnMenu` stays the owner even when only its first submenu
// is returned. Each call with a provider invalidates the handle from the previous call, and a
// provider that returns null leaves the button without a menu.
HMENU CZorToolBarMenuButton::CreateMenu() {
  if (!m_pProvider) return m_hMenu;
  if (m_hOwnMenu) {
    DestroyMenu(m_hOwnMenu);
    m_hOwnMenu = nullptr;
  }
  m_hOwnMenu = m_pProvider->GetMenu(m_nMenuId);
  if (!m_hOwnMenu) return nullptr;
  return m_bFirstSubMenu ? plat::ui::GetSubMenu(m_hOwnMenu, 0) : m_hOwnMenu;
}

BOOL CZorToolBarMenuButton::OnClick(Window* wnd, BOOL delay) {
  // Must run before the base click, which works with `m_hMenu`; the handle left from the last
  // click is destroyed in here.
  if (m_pProvider) m_hMenu = CreateMenu();
  return ToolBarMenuButton::OnClick(wnd, delay);
}

// ---- CZorDynamicToolbarMenuButton ----

UI_IMPLEMENT_DYNCREATE(CZorDynamicToolbarMenuButton, CZorToolBarMenuButton)

CZorDynamicToolbarMenuButton::CZorDynamicToolbarMenuButton()
    : m_pPriors(g_priors), m_hMainIcon(ProgramIcon(kMainIcon)) {}

CZorDynamicToolbarMenuButton::CZorDynamicToolbarMenuButton(IMenuProvider* provider, UINT commandId,
                                                           int menuId, bool firstSubMenu,
                                                           int image, const wchar_t* text,
                                                           bool userImage)
    : CZorToolBarMenuButton(provider, commandId, menuId, firstSubMenu, image, text, userImage),
      m_pPriors(g_priors),
      m_hMainIcon(ProgramIcon(kMainIcon)) {}

CZorDynamicToolbarMenuButton::~CZorDynamicToolbarMenuButton() = default;

void CZorDynamicToolbarMenuButton::Invalidate(Window* wnd) {
  if (wnd && wnd->m_hWnd) InvalidateRect(wnd->m_hWnd, &m_rect, TRUE);
}

BOOL CZorDynamicToolbarMenuButton::OnClick(Window* wnd, BOOL delay) {
  m_bPressed = true;
  // Kept because `OnCancelMode` gets no window and still has to repaint the button.
  m_pWnd = wnd;
  Invalidate(wnd);
  const BOOL result = CZorToolBarMenuButton::OnClick(wnd, delay);
  // The menu loop ran inside the click: it has closed by now.
  OnCancelMode();
  return result;
}

void CZorDynamicToolbarMenuButton::OnCancelMode() {
  m_bPressed = false;
  Invalidate(m_pWnd);
}

// Grey means not loaded, red loaded without kind 1, orange loaded with kind 1; kinds 2 and 3 do
// not affect the colour. `HasPriors` is asked only once `IsLoaded` holds.
COLORREF CZorDynamicToolbarMenuButton::FaceColor(IPriorsState* priors, bool pressed) {
  if (!priors || !priors->IsLoaded()) return pressed ? RGB(149, 149, 149) : RGB(188, 188, 188);
  if (!priors->HasPriors(1)) return pressed ? RGB(162, 40, 34) : RGB(240, 78, 47);
  return pressed ? RGB(199, 123, 24) : RGB(243, 149, 31);
}

// Keeps the face 28 pixels high and centred for any even button height: at 40, dy is 8 / 2 + 2 = 6
// and 40 - 12 = 28. An odd height gives one pixel more or less.
Rect CZorDynamicToolbarMenuButton::FaceRect(const Rect& rect) {
  const int dy = (rect.bottom - rect.top - 32) / 2 + 2;
  return Rect{rect.left + 7, rect.top + dy, rect.right - 7, rect.bottom - dy};
}

void CZorDynamicToolbarMenuButton::OnDraw(Dc* dc, const Rect& rect, ToolBarImages*, BOOL, BOOL highlight,
                                          BOOL) {
  // Covers a button constructed before `SetPriorsState` was called, whose own pointer is null.
  IPriorsState* priors = m_pPriors ? m_pPriors : g_priors;
  const Rect face = FaceRect(rect);
  // The region leaves out its right and bottom edges, hence the + 1.
  HRGN region = CreateRoundRectRgn(face.left, face.top, face.right + 1, face.bottom + 1, 6, 6);
  HBRUSH brush = CreateSolidBrush(FaceColor(priors, highlight || m_bPressed));
  FillRgn(dc->m_hDC, region, brush);
  DeleteObject(brush);
  DeleteObject(region);
  const int middle = (face.left + face.right) / 2;
  const int cy = (face.top + face.bottom) / 2;
  if (m_hMainIcon) DrawIconEx(dc->m_hDC, (face.left + middle) / 2 - 8, cy - 8, m_hMainIcon, 16, 16, 0, nullptr, 3);
  const Rect right{middle + 1, face.top, face.right, face.bottom};
  // Starts from the last icon because a loaded state with none of the three kinds matches no
  // branch below; the icon shown before then stays, or none if the value is -1.
  int icon = m_nStateIcon;
  const bool loaded = priors && priors->IsLoaded();
  const bool kind1 = loaded && priors->HasPriors(1);
  const bool kind23 = loaded && (priors->HasPriors(2) || priors->HasPriors(3));
  if (!loaded) {
    icon = 65339;
  } else if (kind1 && !kind23) {
    icon = 65340;
  } else if (kind23 && !kind1) {
    icon = 65341;
  } else if (kind1 && kind23) {
    // With kind 1 and also kind 2 or 3 present, a number replaces the icon; it counts kinds 2 and
    // 3 only.
    const unsigned int count = priors->CountPriors(3) + priors->CountPriors(2);
    LOGFONT lf{};
    if (HGDIOBJ current = GetCurrentObject(dc->m_hDC, OBJ_FONT)) GetObject(current, sizeof(lf), &lf);
    lf.lfWeight = 500;  // FW_MEDIUM
    // 14 points in pixels, rounded by the added 36 (half of 72): at 96 dpi, 1380 / 72 gives 19.
    // The negative sign asks for character height rather than cell height.
    lf.lfHeight = -(14 * dc->GetDeviceCaps(LOGPIXELSY) + 36) / 72;
    HFONT font = CreateFontIndirect(&lf);
    HGDIOBJ old = dc->SelectObject(font);
    dc->SetTextColor(RGB(255, 255, 255));
    dc->SetBkMode(TRANSPARENT);
    Rect text{right.left - 4, right.top, right.right - 4, right.bottom};
    dc->DrawText(std::to_wstring(count), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // The old font goes back first, since a font must not be deleted while it is selected into a
    // device context.
    dc->SelectObject(old);
    DeleteObject(font);
    // Forgets the icon, so the next icon state differs from -1 and loads its icon again.
    m_nStateIcon = -1;
    m_hStateIcon = nullptr;
    return;
  }
  if (icon != m_nStateIcon) {
    m_nStateIcon = icon;
    m_hStateIcon = icon >= 0 ? ProgramIcon(static_cast<UINT>(icon)) : nullptr;
  }
  if (m_hStateIcon)
    DrawIconEx(dc->m_hDC, (right.left + right.right) / 2 - 3 - 8, cy - 8, m_hStateIcon, 16, 16, 0,
               nullptr, 3);
}

// ---- CZorFileDialog ----

CZorFileDialog::CZorFileDialog(BOOL openFileDialog, const wchar_t* defExt, const wchar_t* fileName,
                               DWORD flags, const wchar_t* filter, Window* parent)
    : FileDialog(openFileDialog, defExt, fileName, flags, filter, parent),
      CModalPopUp(&g_shownDialog),
      CZorAppWnd(&g_shownDialog) {}

CZorFileDialog::~CZorFileDialog() {
  // Also runs when `DoModal` was never called or has already unregistered, so
  // `UnregisterModalPopUp` has to accept the slot in both states.
  UnregisterModalPopUp(&m_slot);
}

Hwnd CZorFileDialog::GetShownDialogWindow() {
  return g_shownDialog;
}

UINT_PTR CZorFileDialog::HookProc(Hwnd hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The hook receives a child of the visible dialog, so the parent is the window to show or hide.
  if (message == WM_INITDIALOG) g_shownDialog = plat::ui::GetParent(hwnd);
  if (message == CAppVisibility::WM_APP_SHOW_CMD) {
    if (g_shownDialog) plat::ui::ShowWindow(g_shownDialog, static_cast<int>(wParam));
    return 0;
  }
  return CommDlgProc(hwnd, message, wParam, lParam);
}

INT_PTR CZorFileDialog::DoModal() {
  RegisterModalPopUp(&m_slot, this);
  // Replaces the framework's hook; `HookProc` passes what it does not handle on to `CommDlgProc`,
  // which keeps the framework's own dialog handling working.
  m_ofn.lpfnHook = &CZorFileDialog::HookProc;
  const INT_PTR result = FileDialog::DoModal();
  g_shownDialog = nullptr;
  UnregisterModalPopUp(&m_slot);
  return result;
}

BOOL CZorFileDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == CAppVisibility::WM_APP_SHOW_CMD) {
    if (g_shownDialog) plat::ui::ShowWindow(g_shownDialog, static_cast<int>(wParam));
    if (pResult) *pResult = 0;
    return TRUE;
  }
  return FileDialog::OnWndMsg(message, wParam, lParam, pResult);
}

// Does nothing until a shown window is known. The Vista-style dialog is shown or hidden directly;
// otherwise the command is posted, and `HookProc` or `OnWndMsg` applies it when the message
// arrives.
int CZorFileDialog::OnAppStateChanging(int showCmd) {
  if (!g_shownDialog) return 0;
  if (m_bVistaStyle)
    plat::ui::ShowWindow(g_shownDialog, showCmd);
  else if (m_hWnd)
    plat::ui::PostMessage(m_hWnd, CAppVisibility::WM_APP_SHOW_CMD, static_cast<WPARAM>(showCmd), 0);
  return 0;
}

// For the Vista style the visible window is picked up here, from the parent of `m_hWnd`, and
// refreshed on each file name change.
void CZorFileDialog::OnFileNameChange() {
  if (m_bVistaStyle && m_hWnd) g_shownDialog = plat::ui::GetParent(m_hWnd);
}
