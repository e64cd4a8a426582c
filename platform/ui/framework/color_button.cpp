/*
 * Keeps a palette of colours behind a toolbar button and lets the user pick one from a popup menu
 * built afresh at each click. A click opens the popup, which blocks until it closes; the chosen
 * item is turned back into a colour, stored, and announced with a posted WM_COMMAND. Colour names
 * live in one process-wide map under a lock, while the colours and labels belong to each button.
 */
#include "platform/ui/framework/color_button.h"

#include <map>
#include <mutex>

#include "platform/ui/commdlg/commdlg.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/gdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"

namespace plat::ui {

using namespace win;

namespace {

std::mutex& NamesLock() {
  static std::mutex lock;
  return lock;
}
std::map<COLORREF, std::wstring>& Names() {
  static std::map<COLORREF, std::wstring> names;
  return names;
}

// Colour i has item id i + 1, which leaves 0 for a popup closed without a choice. Ids stay
// distinct from the two fixed ones while there are at most 0x7FEF colours.
constexpr UINT kFirstColorItem = 1;
constexpr UINT kAutomaticItem = 0x7FF0;
constexpr UINT kOtherItem = 0x7FF1;

}  // namespace

UI_IMPLEMENT_DYNCREATE(ColorMenuButton, ToolBarMenuButton)

ColorMenuButton::ColorMenuButton() = default;

ColorMenuButton::ColorMenuButton(UINT uiCmdID, const wchar_t* lpszText, Palette* pPalette)
    : ToolBarMenuButton(uiCmdID, nullptr, -1, lpszText) {
  m_bImage = TRUE;
  // Entries keep their palette order, so an index means the same in both; a null or detached
  // palette leaves the list empty.
  if (pPalette && pPalette->m_hObject) {
    const int n = pPalette->GetEntryCount();
    std::vector<PALETTEENTRY> entries(static_cast<std::size_t>(n));
    if (n > 0) pPalette->GetPaletteEntries(0, static_cast<UINT>(n), entries.data());
    for (const PALETTEENTRY& e : entries) m_Colors.push_back(RGB(e.peRed, e.peGreen, e.peBlue));
  }
}

ColorMenuButton::~ColorMenuButton() = default;

void ColorMenuButton::SetColorName(COLORREF color, const std::wstring& name) {
  std::lock_guard<std::mutex> g(NamesLock());
  Names()[color] = name;
}

std::wstring ColorMenuButton::GetColorName(COLORREF color) {
  std::lock_guard<std::mutex> g(NamesLock());
  auto it = Names().find(color);
  return it == Names().end() ? std::wstring() : it->second;
}

COLORREF ColorMenuButton::GetPaletteColor(int index) const {
  return index >= 0 && index < GetPaletteCount() ? m_Colors[static_cast<std::size_t>(index)]
                                                 : static_cast<COLORREF>(-1);
}

// The colour is stored before the command is posted, so a handler already finds the new value. The
// owner window is preferred over the parent, and nothing is sent until a popup has set m_pParent.
void ColorMenuButton::SetColor(COLORREF color, BOOL bNotify) {
  m_Color = color;
  if (!bNotify || !m_pParent || !m_pParent->m_hWnd) return;
  Hwnd owner = GetWindow(m_pParent->m_hWnd, GW_OWNER);
  if (!owner) owner = GetParent(m_pParent->m_hWnd);
  if (owner) PostMessage(owner, WM_COMMAND, MAKEWPARAM(m_nID, 0), 0);
}

// An empty label is the off state: the popup then leaves the item out, though the colour is still
// stored.
void ColorMenuButton::EnableAutomaticButton(const wchar_t* lpszLabel, COLORREF colorAutomatic,
                                            BOOL bEnable) {
  m_strAutomatic = bEnable && lpszLabel ? lpszLabel : L"";
  m_colorAutomatic = colorAutomatic;
}

void ColorMenuButton::EnableOtherButton(const wchar_t* lpszLabel, BOOL bEnable) {
  m_strOther = bEnable && lpszLabel ? lpszLabel : L"";
}

void ColorMenuButton::CopyFrom(const ToolBarButton& src) {
  ToolBarMenuButton::CopyFrom(src);
  if (auto* c = dynamic_cast<const ColorMenuButton*>(&src)) {
    m_Colors = c->m_Colors;
    m_Color = c->m_Color;
    m_nColumns = c->m_nColumns;
    m_strAutomatic = c->m_strAutomatic;
    m_colorAutomatic = c->m_colorAutomatic;
    m_strOther = c->m_strOther;
  }
}

void ColorMenuButton::OnDraw(Dc* pDC, const Rect& rect, ToolBarImages* pImages, BOOL bHorz,
                             BOOL bHighlight, BOOL bDrawBorder) {
  ToolBarButton::OnDraw(pDC, rect, pImages, bHorz, bHighlight, bDrawBorder);
  const Size image = pImages ? pImages->GetImageSize() : Size{16, 15};
  const int x = rect.left + 3;
  const int y = rect.top + (rect.bottom - rect.top - image.cy) / 2;
  m_rectImage = Rect{x, y, x + image.cx, y + image.cy};
}

// TRUE tells the bar that the click is handled, so the only command comes from SetColor, after a
// choice.
BOOL ColorMenuButton::OnClick(Window* pWnd, BOOL) {
  return OpenColorPopup(pWnd);
}

BOOL ColorMenuButton::OpenColorPopup(Window* pWnd) {
  if (!pWnd) return FALSE;
  m_pParent = pWnd;
  HMENU menu = CreatePopupMenu();
  if (!m_strAutomatic.empty()) AppendMenu(menu, MF_STRING, kAutomaticItem, m_strAutomatic.c_str());
  for (std::size_t i = 0; i < m_Colors.size(); ++i) {
    std::wstring name = GetColorName(m_Colors[i]);
    if (name.empty()) name = L"#" + std::to_wstring(i + 1);
    UINT flags = MF_STRING;
    // With m_nColumns 4, indices 4 and 8 each begin a new menu column.
    if (m_nColumns > 0 && i > 0 && i % static_cast<std::size_t>(m_nColumns) == 0)
      flags |= MF_MENUBREAK;
    if (m_Colors[i] == m_Color) flags |= MF_CHECKED;
    AppendMenu(menu, flags, kFirstColorItem + static_cast<UINT>(i), name.c_str());
  }
  if (!m_strOther.empty()) AppendMenu(menu, MF_STRING, kOtherItem, m_strOther.c_str());
  Point pt{m_rect.left, m_rect.bottom};
  pWnd->ClientToScreen(&pt);
  PopupMenu popup;
  // TPM_RETURNCMD hands the id back here instead of sending it to the window; 0 matches no branch
  // below and keeps the current colour.
  const auto chosen = static_cast<UINT>(
      popup.Create(pWnd, pt.x, pt.y, menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RETURNCMD));
  DestroyMenu(menu);
  if (chosen == kAutomaticItem) {
    SetColor(m_colorAutomatic, TRUE);
  } else if (chosen == kOtherItem) {
    COLORREF picked = m_Color;
    if (OpenColorDialog(m_Color, picked)) SetColor(picked, TRUE);
  } else if (chosen >= kFirstColorItem && chosen < kFirstColorItem + m_Colors.size()) {
    SetColor(m_Colors[chosen - kFirstColorItem], TRUE);
  }
  return TRUE;
}

// On cancel colorRes is untouched and the caller skips SetColor, so no command is posted.
BOOL ColorMenuButton::OpenColorDialog(COLORREF colorDefault, COLORREF& colorRes) {
  ColorDialog dlg(colorDefault, CC_FULLOPEN, m_pParent);
  if (dlg.DoModal() != IDOK) return FALSE;
  colorRes = dlg.GetColor();
  return TRUE;
}

}  // namespace plat::ui
