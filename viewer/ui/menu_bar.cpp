/*
 * Turns a Windows menu into bar buttons and back, and runs a dialog button whose narrow right part
 * opens a menu. CreateFromMenu empties the bar and inserts one button per item; ExportToMenu walks
 * the buttons in order and builds a new menu. Successful insertions and removals go through
 * NotifyDesignHost, which sets the changed flag, so a rebuild marks the bar as well. The dialog
 * button owns a second button, the drop part, and its WindowProc passes show, hide and move
 * messages on to it.
 */
#include "viewer/ui/menu_bar.h"

#include "platform/ui/framework/frame.h"
#include "platform/ui/window.h"
#include "viewer/core/debug_trace.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

MenuBarGapButtonMaker g_gapMaker = nullptr;

// A registered maker must return a button, since CreateFromMenu dereferences the result without a
// test.
std::unique_ptr<ToolBarButton> MakeGapButton(UINT id) {
  if (g_gapMaker) return g_gapMaker(id);
  auto b = std::make_unique<ToolBarButton>(id, -1, nullptr);
  b->m_bText = FALSE;
  b->m_bImage = FALSE;
  return b;
}

}  // namespace

void SetMenuBarGapButtonMaker(MenuBarGapButtonMaker maker) {
  g_gapMaker = maker;
}

// ---- CZorMenuBar ----

UI_IMPLEMENT_DYNCREATE(CZorMenuBar, MenuBar)

CZorMenuBar::CZorMenuBar() : m_pMenuButtonClass(&ToolBarMenuButton::kRuntimeClass) {}

CZorMenuBar::~CZorMenuBar() = default;

void CZorMenuBar::CreateFromMenu(HMENU menu, BOOL isDefault) {
  CreateFromMenu(menu, isDefault != FALSE, false);
}

void CZorMenuBar::CreateFromMenu(HMENU menu, bool isDefault, bool force) {
  if (!m_pMenuButtonClass) {
    DebugTrace(L"CZorMenuBar::CreateFromMenu: no menu-button class\n");
    return;
  }
  // Focus moves to the parent frame before the unchanged-menu test, so it leaves the bar even when
  // no button is rebuilt.
  if (m_hWnd && plat::ui::GetFocus() == m_hWnd)
    if (FrameWnd* frame = GetParentFrame(this)) plat::ui::SetFocus(frame->m_hWnd);
  // Compares handles only: after items are edited inside the same HMENU, only force rebuilds the
  // buttons.
  if (menu == m_hMenu && !force) return;
  m_hMenu = menu;
  if (isDefault) m_hDefaultMenu = menu;
  RemoveAllButtons();
  // A null menu leaves the bar empty, as does a count of -1 from a failed GetMenuItemCount.
  const int n = menu ? GetMenuItemCount(menu) : 0;
  for (int i = 0; i < n; ++i) {
    const std::wstring text = GetMenuString(menu, static_cast<UINT>(i), MF_BYPOSITION);
    HMENU sub = plat::ui::GetSubMenu(menu, i);
    const UINT id = sub ? static_cast<UINT>(-1) : GetMenuItemID(menu, i);
    const bool grey = (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED) != 0;
    std::unique_ptr<ToolBarButton> button;
    // The gap text is tested first because a gap item with id 0 would otherwise become a
    // separator. A popup, a separator, a gap item and a command with id 40 give a menu button, a
    // separator, a gap button and a text button.
    if (text == kMenuBarGapText) {
      button = MakeGapButton(id);
    } else if (id == 0) {
      InsertSeparator();
      continue;
    } else if (sub) {
      Object* obj = m_pMenuButtonClass->CreateObject();
      auto* mb = dynamic_cast<ToolBarMenuButton*>(obj);
      // The configured class may yield null or an unrelated object; a plain ToolBarMenuButton then
      // takes its place so the popup stays reachable.
      if (!mb) {
        delete obj;
        mb = new ToolBarMenuButton;
      }
      button.reset(mb);
      mb->m_nID = static_cast<UINT>(-1);
      mb->m_hMenu = sub;
      mb->m_strText = text;
      mb->m_bText = TRUE;
      mb->m_bImage = FALSE;
    } else {
      button = std::make_unique<ToolBarButton>(id, -1, text.c_str());
      button->m_bText = TRUE;
      button->m_bImage = FALSE;
    }
    if (grey) button->m_nStyle |= TBBS_DISABLED;
    InsertButton(*button);
  }
  if (m_hWnd) {
    AdjustLayout();
    plat::ui::InvalidateRect(m_hWnd, nullptr, TRUE);
    if (FrameWnd* f = GetParentFrame(this)) f->RecalcLayout();
  }
}

HMENU CZorMenuBar::ExportToMenu() {
  Menu menu;
  menu.CreateMenu();
  for (int i = 0; i < GetCount(); ++i) {
    ToolBarButton* b = GetButton(i);
    auto* mb = dynamic_cast<ToolBarMenuButton*>(b);
    MENUITEMINFO info;
    if (mb && mb->m_hMenu) {
      info.fMask = MIIM_FTYPE | MIIM_SUBMENU | MIIM_ID | MIIM_STRING;
      info.fType = MFT_STRING;
      info.wID = mb->m_nID;
      // The popup handle is shared with the button, not duplicated. DestroyMenu is recursive, so
      // destroying the exported menu also destroys the popups the buttons still point to.
      info.hSubMenu = mb->m_hMenu;
      info.dwTypeData = const_cast<wchar_t*>(mb->m_strText.c_str());
    } else if (b->IsSeparator() || b->m_nID == 0) {
      info.fMask = MIIM_FTYPE;
      info.fType = MFT_SEPARATOR;
    } else {
      info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
      info.fType = MFT_STRING;
      info.wID = b->m_nID;
      info.dwTypeData = const_cast<wchar_t*>(b->m_strText.c_str());
    }
    // Each button yields exactly one item, so the button index is also the insert position.
    InsertMenuItem(menu.m_hMenu, static_cast<UINT>(i), TRUE, &info);
  }
  return menu.Detach();
}

void CZorMenuBar::UseOwnMenuAsDefault() {
  m_hDefaultMenu = m_ownMenu.GetSafeHmenu();
}

void CZorMenuBar::NotifyDesignHost(bool value) {
  // Stored before the host is called, so a host that asks IsChanged gets the new value.
  m_bChanged = value;
  if (m_pDesignHost) m_pDesignHost->OnDesignNotify(m_bDesign, value);
}

void CZorMenuBar::AdjustLayout() {
  // Unlocking does not catch up on skipped layouts, as SetLayoutLocked only stores the flag;
  // AdjustLayout has to be called afterwards.
  if (m_bLayoutLocked) return;
  MenuBar::AdjustLayout();
}

int CZorMenuBar::InsertButton(const ToolBarButton& button, int at) {
  const int index = MenuBar::InsertButton(button, at);
  if (index >= 0) NotifyDesignHost(true);
  return index;
}

int CZorMenuBar::InsertSeparator(int at) {
  const int index = MenuBar::InsertSeparator(at);
  if (index >= 0) NotifyDesignHost(true);
  return index;
}

BOOL CZorMenuBar::RemoveButton(int index) {
  const BOOL done = MenuBar::RemoveButton(index);
  if (done) NotifyDesignHost(true);
  return done;
}

void CZorMenuBar::RemoveAllButtons() {
  const bool had = GetCount() > 0;
  MenuBar::RemoveAllButtons();
  if (had) NotifyDesignHost(true);
}

std::unique_ptr<ToolBarButton> CZorMenuBar::CreateDroppedButton(const ToolBarButton& button) {
  const RuntimeClass* rc = button.GetRuntimeClass();
  Object* obj = rc ? rc->CreateObject() : nullptr;
  // The unique_ptr owns the object only if the cast succeeds; otherwise obj is deleted by hand and
  // a plain ToolBarButton is used.
  std::unique_ptr<ToolBarButton> copy(dynamic_cast<ToolBarButton*>(obj));
  if (!copy) {
    delete obj;
    copy = std::make_unique<ToolBarButton>();
  }
  copy->CopyFrom(button);
  if (m_bDesign) {
    copy->m_bText = TRUE;
    copy->m_bImage = FALSE;
  }
  return copy;
}

LRESULT CZorMenuBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ERASEBKGND) return TRUE;
  return MenuBar::WindowProc(message, wParam, lParam);
}

// ---- CZorMenuButton ----

CZorMenuButton::CZorMenuButton() = default;
CZorMenuButton::~CZorMenuButton() = default;

BOOL CZorMenuButton::CreateDropPart(const Rect& rect, Window* parent) {
  const Rect drop{rect.right - kDropWidth, rect.top, rect.right, rect.bottom};
  return m_dropPart.Create(L"", 0x5000400B, drop, parent, 0xFFFF);
}

BOOL CZorMenuButton::Create(const wchar_t* text, DWORD style, const Rect& rect, Window* parent,
                            UINT id) {
  if (!CreateDropPart(rect, parent)) return FALSE;
  if (!CZorButton::Create(text, style, rect, parent, id)) return FALSE;
  RememberPlace();
  return TRUE;
}

BOOL CZorMenuButton::CreateSplit(const Rect& rect, Window* parent) {
  if (!CreateDropPart(rect, parent)) return FALSE;
  if (m_hWnd)
    plat::ui::MoveWindow(m_hWnd, rect.left, rect.top, rect.right - rect.left - kDropWidth,
               rect.bottom - rect.top, TRUE);
  // Must follow MoveWindow: until m_bPlaced is set, the WM_MOVE it causes leaves a child drop part
  // where CreateDropPart put it. For x from 100 to 200 the button ends at 188 and the drop part
  // covers 188 to 200.
  RememberPlace();
  return TRUE;
}

BOOL CZorMenuButton::CreateAsMenuBuilder(const Rect& rect, Window* parent, bool builder) {
  if (!builder) return CreateSplit(rect, parent);
  const std::wstring caption = m_hWnd ? plat::ui::GetWindowText(m_hWnd) : std::wstring();
  if (!m_dropPart.Create(caption.c_str(), 0x5000400B, rect, parent, 0xFFFF)) return FALSE;
  if (m_hWnd) {
    m_dropPart.SetFont(GetFont(), FALSE);
    m_dropPart.SetSchemeLook(m_bNoToggle);
    m_dropPart.SetBigFont(m_bBigFont);
    m_dropPart.SetCommandId(GetCommandId());
  }
  // Set before the button is hidden; WindowProc would otherwise act on the WM_SHOWWINDOW and hide
  // the drop part too.
  m_bBuilder = true;
  if (m_hWnd) plat::ui::ShowWindow(m_hWnd, SW_HIDE);
  return TRUE;
}

void CZorMenuButton::DrawItem(DRAWITEMSTRUCT* item) {
  if (!m_bBuilder) CZorButton::DrawItem(item);
}

void CZorMenuButton::SetMenu(Menu* menu, Window* target) {
  m_dropPart.SetMenu(menu, target);
}

void CZorMenuButton::SetMenuBuilder(IMenuBuilder* builder, Window* target) {
  m_dropPart.SetMenuBuilder(builder, target);
}

LRESULT CZorMenuButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // In builder mode the drop part stands alone.
  if (message == WM_SHOWWINDOW && m_dropPart.m_hWnd && !m_bBuilder)
    plat::ui::ShowWindow(m_dropPart.m_hWnd, wParam ? SW_SHOW : SW_HIDE);
  if (message == WM_MOVE && m_dropPart.m_hWnd && m_hWnd) {
    const bool child = (plat::ui::GetWindowLong(m_dropPart.m_hWnd, GWL_STYLE) & WS_CHILD) != 0;
    Rect own, drop;
    plat::ui::GetWindowRect(m_hWnd, &own);
    plat::ui::GetWindowRect(m_dropPart.m_hWnd, &drop);
    if (child) {
      // The drop part keeps its offset from the button within their parent.
      Hwnd parent = plat::ui::GetParent(m_dropPart.m_hWnd);
      if (m_bPlaced && parent) {
        Rect moved{drop.left + own.left - m_placedAt.x, drop.top + own.top - m_placedAt.y, 0, 0};
        // SetWindowPos places a child in its parent's client coordinates, so the screen position
        // is converted first. The zero size is ignored through SWP_NOSIZE.
        plat::ui::MapWindowPoints(nullptr, parent, &moved);
        plat::ui::SetWindowPos(m_dropPart.m_hWnd, nullptr, moved.left, moved.top, 0, 0,
                               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
    } else {
      plat::ui::SetWindowPos(m_dropPart.m_hWnd, nullptr, own.left, own.top, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Moves the reference point along; otherwise the next WM_MOVE would add this shift a second
    // time.
    if (m_bPlaced) m_placedAt = Point{own.left, own.top};
  }
  return CZorButton::WindowProc(message, wParam, lParam);
}

void CZorMenuButton::RememberPlace() {
  Rect own;
  if (m_hWnd && plat::ui::GetWindowRect(m_hWnd, &own)) {
    m_placedAt = Point{own.left, own.top};
    m_bPlaced = true;
  }
}
