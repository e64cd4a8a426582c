/*
 * Adds multiple selection, copying as text, horizontal scrolling and its own painting to a tree
 * view with a single caret. The selection is kept in the items' TVIS_SELECTED state, while
 * SelectItem moves the caret; that move changes states too, so handlers save them first and write
 * them back. Input enters through WindowProc, and m_hAnchor holds the fixed end of a range between
 * events. A drag begun in OnLButtonDown stretches m_band and becomes a selection on release. The
 * scroll range comes from ComputeContentWidth, which has to run before the bar is updated.
 */
#include "viewer/ui/zor_tree.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/clipboard.h"
#include "platform/ui/dc.h"
#include "platform/ui/drag_detect.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "platform/ui/theme.h"
#include "viewer/core/trans_engine.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/ui_resources.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

namespace {

w::COLORREF Scheme(unsigned id) {
  return GetSchemeColor(static_cast<int>(id));
}

// The high bit of GetKeyState means the key is down; the low bit is only its toggle state.
bool KeyDown(int vk) {
  return (ui::GetKeyState(vk) & 0x8000) != 0;
}

}  // namespace

// For a primary language other than 9 (0x409 & 0x3FF gives 9) the translation engine is asked for
// the menu first, and LoadMenu is the fallback. OnRButtonDown copes with a null m_hMenu.
CZorTreeCtrl::CZorTreeCtrl() {
  KeepUiResourcesLinked();
  CTransEngine* engine = CTransEngine::GetInstance();
  if ((engine->LanguageId() & 0x3FF) != 9)
    if (const void* data = engine->FindResourceData(w::RT_MENU, kContextMenu))
      m_hMenu = ui::LoadMenuIndirect(data);
  if (!m_hMenu) m_hMenu = ui::LoadMenu(nullptr, w::MAKEINTRESOURCE(kContextMenu));
}

CZorTreeCtrl::~CZorTreeCtrl() {
  if (m_hMenu) ui::DestroyMenu(m_hMenu);
}

// A click on a selected item keeps the whole selection, a click on another item makes that the
// only one, and a click on empty space changes nothing. The menu opens in all three cases.
void CZorTreeCtrl::OnRButtonDown(Point p) {
  if (w::HTREEITEM hit = HitTest(p)) {
    // Read before SelectItem, which takes the selected state away from the old caret item.
    const w::HTREEITEM caret = GetSelectedItem();
    const bool caretSelected = IsSelected(caret);
    const std::vector<w::HTREEITEM> selected = GetSelectedItems();
    if (std::find(selected.begin(), selected.end(), hit) != selected.end()) {
      // The multiple selection stays.
      SelectItem(hit);
      if (caret && caret != hit) SetSelected(caret, caretSelected);
      for (w::HTREEITEM i : selected) SetSelected(i, true);
    } else {
      SelectItem(hit);
      for (w::HTREEITEM i : GetSelectedItems())
        if (i != hit) SetSelected(i, false);
      SetSelected(hit, true);
    }
  }
  ui::Hwnd parent = ui::GetParent(m_hWnd);
  w::HMENU popup = m_hMenu ? ui::GetSubMenu(m_hMenu, 0) : nullptr;
  if (!parent || !popup) return;
  Point screen = p;
  ui::ClientToScreen(m_hWnd, &screen);
  // TPM_RETURNCMD returns the chosen id instead of sending it to the parent. It is then sent to
  // the tree itself, where WindowProc handles kCopyCommand; 0 means nothing was chosen.
  const auto command = static_cast<w::UINT>(ui::TrackPopupMenu(
      popup, w::TPM_RETURNCMD | w::TPM_RIGHTBUTTON, screen.x, screen.y, 0, parent, nullptr));
  if (command) SendMessage(w::WM_COMMAND, command, 0);
}

// Estimates the width by counting each character as wide as an M and adding the item's indent
// relative to the first visible row. 20 characters of 8 pixels, 38 pixels deeper, give 198; with a
// tree indent of 19 the result is 236. m_nWidest is never lowered here, so the width only grows.
void CZorTreeCtrl::ComputeContentWidth(w::HTREEITEM item) {
  if (item) SendMessage(w::TVM_ENSUREVISIBLE, 0, reinterpret_cast<w::LPARAM>(item));
  ui::ClientDc dc(this);
  w::HGDIOBJ old = dc.SelectObject(GetFont());
  ui::Size m{};
  ui::GetTextExtentPoint32(dc.m_hDC, L"M", 1, &m);
  dc.SelectObject(old);
  const w::HTREEITEM first = GetNextItem(nullptr, w::TVGN_FIRSTVISIBLE);
  Rect firstRect;
  if (first) GetItemRect(first, &firstRect, w::TRUE);
  for (w::HTREEITEM i = first; i; i = GetNextItem(i, w::TVGN_NEXTVISIBLE)) {
    Rect r;
    if (!GetItemRect(i, &r, w::TRUE)) continue;
    const int extent = static_cast<int>(GetItemText(i).size()) * m.cx + (r.left - firstRect.left);
    m_nWidest = std::max(m_nWidest, extent);
  }
  m_nContentWidth = m_nWidest + 2 * static_cast<int>(GetIndent());
}

// With a content of 1000 and a window of 300 the limit is 699, so an offset of 800 is pulled back
// to 699.
void CZorTreeCtrl::UpdateHorzScrollBar() {
  Rect client;
  ui::GetClientRect(m_hWnd, &client);
  const int c = m_nContentWidth, wdt = client.Width();
  w::SCROLLINFO si;
  si.fMask = w::SIF_RANGE | w::SIF_PAGE | w::SIF_POS;
  si.nMin = 0;
  si.nMax = c;
  si.nPage = static_cast<w::UINT>(wdt);
  // Compared as unsigned numbers: with a content narrower than the window the offset stays.
  const auto limit = static_cast<unsigned>(c - wdt - 1);
  if (static_cast<unsigned>(m_nOffset) > limit) m_nOffset = static_cast<int>(limit);
  si.nPos = m_nOffset;
  ui::SetScrollInfo(m_hWnd, w::SB_HORZ, &si, w::TRUE);
}

void CZorTreeCtrl::OnHScroll(int code, int track) {
  Rect client;
  ui::GetClientRect(m_hWnd, &client);
  const int wdt = client.Width();
  int step = 0;
  switch (code) {
    case w::SB_LINELEFT: step = -wdt / 10; break;
    case w::SB_LINERIGHT: step = wdt / 10; break;
    case w::SB_PAGELEFT: step = -wdt; break;
    case w::SB_PAGERIGHT: step = wdt; break;
    case w::SB_THUMBTRACK: step = track - m_nOffset; break;
    default: return;
  }
  int offset = m_nOffset + step;
  // The upper limit comes first and 0 last, so content narrower than the window ends at 0. With
  // content 1000, window 300 and offset 690, a line to the right asks for 720, stops at 700 and
  // scrolls by 10.
  offset = std::min(offset, m_nContentWidth - wdt);
  offset = std::max(offset, 0);
  step = offset - m_nOffset;
  if (step == 0) return;
  m_nOffset = offset;
  w::SCROLLINFO si;
  si.fMask = w::SIF_POS;
  si.nPos = m_nOffset;
  ui::SetScrollInfo(m_hWnd, w::SB_HORZ, &si, w::TRUE);
  ui::ScrollWindow(m_hWnd, -step, 0, nullptr, nullptr);
  ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
}

// Covers every expanded row from the root on, including rows scrolled out of the window. Items
// under a collapsed parent are left out, so the selection methods built on this do not reach them.
std::vector<w::HTREEITEM> CZorTreeCtrl::VisibleItems() const {
  std::vector<w::HTREEITEM> items;
  for (w::HTREEITEM i = GetRootItem(); i; i = GetNextItem(i, w::TVGN_NEXTVISIBLE)) items.push_back(i);
  return items;
}

bool CZorTreeCtrl::IsSelected(w::HTREEITEM item) const {
  return item && (GetItemState(item, w::TVIS_SELECTED) & w::TVIS_SELECTED) != 0;
}

// stateMask limits the change to the selected bit and the caret stays where it is, which is what
// lets several items be selected at once.
void CZorTreeCtrl::SetSelected(w::HTREEITEM item, bool selected) {
  if (!item) return;
  w::TVITEM tv;
  tv.mask = w::TVIF_STATE;
  tv.hItem = item;
  tv.stateMask = w::TVIS_SELECTED;
  tv.state = selected ? w::TVIS_SELECTED : 0;
  SendMessage(w::TVM_SETITEM, 0, reinterpret_cast<w::LPARAM>(&tv));
}

void CZorTreeCtrl::ClearSelection() {
  for (w::HTREEITEM i : VisibleItems()) SetSelected(i, false);
}

w::HTREEITEM CZorTreeCtrl::GetFirstSelected() {
  for (w::HTREEITEM i : VisibleItems())
    if (IsSelected(i)) return i;
  return nullptr;
}

std::vector<w::HTREEITEM> CZorTreeCtrl::GetSelectedItems() {
  std::vector<w::HTREEITEM> selected;
  for (w::HTREEITEM i : VisibleItems())
    if (IsSelected(i)) selected.push_back(i);
  return selected;
}

// The old selection is cleared even when neither end is found. The ends may come in either order:
// with rows A, B, C, D, passing D and B selects B to D.
bool CZorTreeCtrl::SelectRange(w::HTREEITEM a, w::HTREEITEM b) {
  ClearSelection();
  const std::vector<w::HTREEITEM> items = VisibleItems();
  auto ia = std::find(items.begin(), items.end(), a);
  auto ib = std::find(items.begin(), items.end(), b);
  if (ia == items.end() && ib == items.end()) return false;
  // From whichever comes first to the other (to the end when the other is not visible).
  auto first = std::min(ia, ib);
  auto last = first == ia ? ib : ia;
  for (auto it = first; it != items.end(); ++it) {
    SetSelected(*it, true);
    if (it == last) break;
  }
  return true;
}

// Roots and their children get no tab, grandchildren one, and each deeper level one more.
std::wstring CZorTreeCtrl::SelectionText() {
  std::wstring text;
  for (w::HTREEITEM i : GetSelectedItems()) {
    if (w::HTREEITEM parent = GetParentItem(i))
      for (w::HTREEITEM a = GetParentItem(parent); a; a = GetParentItem(a)) text += L'\t';
    text += GetItemText(i) + L"\r\n";
  }
  return text;
}

void CZorTreeCtrl::CopySelection() {
  if (!GetFirstSelected()) return;
  const std::wstring text = SelectionText();
  if (!ui::OpenClipboard(m_hWnd)) return;
  ui::EmptyClipboard();
  // Room for one more unit than the text; GMEM_ZEROINIT has already made it the terminator.
  // Characters are narrowed because CF_UNICODETEXT holds 16-bit units.
  const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
  if (w::HANDLE block = ui::GlobalAlloc(w::GMEM_MOVEABLE | w::GMEM_ZEROINIT, bytes)) {
    auto* p = static_cast<char16_t*>(ui::GlobalLock(block));
    for (std::size_t k = 0; k < text.size(); ++k) p[k] = static_cast<char16_t>(text[k]);
    ui::GlobalUnlock(block);
    // A successful call hands the block to the system, so it must not be freed here.
    ui::SetClipboardData(w::CF_UNICODETEXT, block);
  }
  ui::CloseClipboard();
}

// Draws the rows off screen and copies them in one step to avoid flicker. The bitmap is wider than
// the window by m_nOffset: with a window of 300 and an offset of 100, columns 100 to 399 are
// shown.
void CZorTreeCtrl::OnPaint() {
  w::PAINTSTRUCT ps;
  w::HDC target = ui::BeginPaint(m_hWnd, &ps);
  Rect client;
  ui::GetClientRect(m_hWnd, &client);
  ui::Dc dc;
  dc.CreateCompatibleDC(nullptr);
  const int width = client.Width() + m_nOffset;
  const Rect all{0, 0, width, client.Height()};
  ui::Bitmap bitmap;
  bitmap.CreateCompatibleBitmap(nullptr, width, client.Height());
  w::HGDIOBJ oldBitmap = dc.SelectObject(bitmap.m_hObject);
  dc.FillSolidRect(&all, Scheme(0x800000C4));
  w::LOGFONT lf{};
  if (w::HFONT f = GetFont()) ui::GetObject(f, sizeof(lf), &lf);
  std::wcsncpy(lf.lfFaceName, L"Courier New", 31);
  lf.lfHeight = 16;
  lf.lfWeight = 100;
  w::HFONT font = ui::CreateFontIndirect(&lf);
  w::HGDIOBJ oldFont = dc.SelectObject(font);
  dc.SetBkMode(w::TRANSPARENT);
  const int n = static_cast<int>(SendMessage(w::TVM_GETVISIBLECOUNT));
  int k = 0;
  // TVM_GETVISIBLECOUNT counts rows that fit completely, so k <= n leaves room for a partly
  // visible one at the bottom.
  for (w::HTREEITEM i = GetNextItem(nullptr, w::TVGN_FIRSTVISIBLE); i && k <= n;
       i = GetNextItem(i, w::TVGN_NEXTVISIBLE), ++k) {
    Rect r;
    if (!GetItemRect(i, &r, w::TRUE)) continue;
    // The stripe colour depends on the row's place in the window and not on the item, so an item
    // can change colour when the tree scrolls.
    const int h = n - k;
    const Rect stripe{0, r.top, width, r.bottom};
    dc.FillSolidRect(&stripe, Scheme(h % 2 == 0 ? 0x800000C5 : 0x800000C4));
    Rect text{r.left, r.top, width, r.bottom};
    if (GetItemState(i, w::TVIS_SELECTED | w::TVIS_DROPHILITED) & (w::TVIS_SELECTED | w::TVIS_DROPHILITED))
      dc.FillSolidRect(&text, Scheme(0x800000C6));
    dc.SetTextColor(Scheme(0x80000004));
    dc.DrawText(GetItemText(i), &text, w::DT_VCENTER | w::DT_EXPANDTABS | w::DT_NOPREFIX);
  }
  ui::BitBlt(target, 0, 0, client.Width(), client.Height(), dc.m_hDC, m_nOffset, 0, w::SRCCOPY);
  // The font is made anew for each paint and has to leave the DC before DeleteObject.
  dc.SelectObject(oldFont);
  ui::DeleteObject(font);
  dc.SelectObject(oldBitmap);
  ui::EndPaint(m_hWnd, &ps);
}

// True means the key is used up; false passes it on to the base class, also after Ctrl+A and
// Ctrl+C.
bool CZorTreeCtrl::OnKeyDown(w::UINT key) {
  const bool ctrl = KeyDown(w::VK_CONTROL), shift = KeyDown(w::VK_SHIFT);
  if (key == w::VK_UP || key == w::VK_DOWN) ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
  if (ctrl && key == 'A') {
    // Expanding during the walk makes the new children the next visible items, so the loop reaches
    // every level.
    for (w::HTREEITEM i = GetRootItem(); i; i = GetNextItem(i, w::TVGN_NEXTVISIBLE))
      if (ItemHasChildren(i)) Expand(i, w::TVE_EXPAND);
    const std::vector<w::HTREEITEM> items = VisibleItems();
    if (!items.empty()) SelectRange(items.front(), items.back());
    return false;
  }
  if (shift && (key == w::VK_UP || key == w::VK_DOWN)) {
    const w::HTREEITEM caret = GetSelectedItem();
    if (!m_hAnchor) {
      m_hAnchor = caret;
      ClearSelection();
    }
    const w::HTREEITEM target =
        caret ? GetNextItem(caret, key == w::VK_UP ? w::TVGN_PREVIOUSVISIBLE : w::TVGN_NEXTVISIBLE) : nullptr;
    if (!target) return true;
    // Tells growing from shrinking. Going from A down to B finds B unselected, so A is selected
    // again after the caret moves; going back up finds A selected, and B is left unselected.
    const bool wasSelected = IsSelected(target);
    SelectItem(target);
    if (!wasSelected) SetSelected(caret, true);
    SetSelected(target, true);
    return true;
  }
  if (ctrl && key == 'C') CopySelection();
  return false;
}

// Ctrl toggles one item, Shift selects from the anchor to the item, and a plain click starts a new
// selection and possibly a band. Clicking the caret item clears the caret, and m_bCaretCleared has
// WM_LBUTTONUP clear it again after the base class has run.
bool CZorTreeCtrl::OnLButtonDown(w::UINT flags, Point p) {
  w::HTREEITEM hit = HitTest(p);
  // The modifier keys as they stand with this message.
  if (KeyDown(w::VK_CONTROL)) flags |= w::MK_CONTROL;
  if (KeyDown(w::VK_SHIFT)) flags |= w::MK_SHIFT;
  if (flags & w::MK_CONTROL) {
    if (!hit) return true;
    const bool toggled = !IsSelected(hit);
    const w::HTREEITEM caret = GetSelectedItem();
    const bool caretSelected = IsSelected(caret);
    if (hit == caret) {
      SelectItem(nullptr);
      m_bCaretCleared = true;
    }
    // The default handling can move the caret and change states, so the wanted states are written
    // after it.
    Default();
    SetSelected(hit, toggled);
    if (caret && caret != hit) SetSelected(caret, caretSelected);
    m_hAnchor = nullptr;
    return true;
  }
  if (flags & w::MK_SHIFT) {
    // Taken before the caret is cleared below. The anchor outlives the click, so further Shift
    // clicks select from the same item.
    if (!m_hAnchor) m_hAnchor = GetSelectedItem();
    if (hit && hit == GetSelectedItem()) {
      SelectItem(nullptr);
      m_bCaretCleared = true;
    }
    if (m_hAnchor && hit) SelectRange(m_hAnchor, hit);
    return true;
  }
  ClearSelection();
  m_hAnchor = nullptr;
  if (hit && hit == GetSelectedItem()) {
    SelectItem(nullptr);
    m_bCaretCleared = true;
  } else {
    SelectItem(hit);
  }
  m_band = Rect{};
  if (hit) GetItemRect(hit, &m_band, w::TRUE);
  Default();
  Point screen = p;
  ui::ClientToScreen(m_hWnd, &screen);
  // DragDetect waits for enough movement or a release, so a simple click starts no band.
  if (hit && ui::DragDetect(m_hWnd, screen)) {
    ui::SetCapture(m_hWnd);
    m_bBandDragging = true;
  }
  return true;
}

// With R2_NOTXORPEN, drawing the same band twice restores the pixels, so WM_MOUSEMOVE draws before
// and after changing m_band. The right side is always the window's.
void CZorTreeCtrl::DrawBand(w::HDC dc) {
  Rect client;
  ui::GetClientRect(m_hWnd, &client);
  const int old = ui::SetROP2(dc, w::R2_NOTXORPEN);
  w::HGDIOBJ brush = ui::SelectObject(dc, ui::GetStockObject(w::NULL_BRUSH));
  ui::Rectangle(dc, m_band.left, m_band.top, client.right, m_band.bottom);
  ui::SelectObject(dc, brush);
  ui::SetROP2(dc, old);
}

// Selects the rows that lie wholly inside the band, plus the anchor; m_band.top must not be
// greater than m_band.bottom. With 16 pixel rows, a press on the row at 20 and a release on the
// row at 52 give 20 to 68, which is three rows.
void CZorTreeCtrl::SelectBand() {
  ui::UpdateWindow(m_hWnd);
  m_bandItems.clear();
  for (w::HTREEITEM i : VisibleItems()) {
    Rect r;
    if (GetItemRect(i, &r, w::TRUE) && r.top >= m_band.top && r.bottom <= m_band.bottom)
      m_bandItems.push_back(i);
  }
  for (w::HTREEITEM i : m_bandItems) SetSelected(i, true);
  if (m_hAnchor) SetSelected(m_hAnchor, true);
}

w::LRESULT CZorTreeCtrl::WindowProc(w::UINT message, w::WPARAM wParam, w::LPARAM lParam) {
  switch (message) {
    case w::WM_PAINT:
      OnPaint();
      return 0;
    case w::WM_ERASEBKGND:
      return 0;
    case w::WM_KEYDOWN:
      if (OnKeyDown(static_cast<w::UINT>(wParam))) return 0;
      break;
    case w::WM_LBUTTONDOWN:
      OnLButtonDown(static_cast<w::UINT>(wParam), Point{w::GET_X_LPARAM(lParam), w::GET_Y_LPARAM(lParam)});
      return 0;
    case w::WM_MOUSEMOVE:
      if (m_bBandDragging && (wParam & w::MK_LBUTTON)) {
        Rect client;
        ui::GetClientRect(m_hWnd, &client);
        Rect r;
        if (w::HTREEITEM i = HitTest(Point{w::GET_X_LPARAM(lParam), w::GET_Y_LPARAM(lParam)}))
          GetItemRect(i, &r, w::TRUE);
        // With no item under the pointer r is empty, and the band keeps its last shape.
        if (r.left >= client.left && r.left < client.right && r.top >= client.top &&
            r.top < client.bottom && !r.IsEmpty()) {
          w::HDC dc = ui::GetDC(m_hWnd);
          DrawBand(dc);
          m_band.right = r.right;
          m_band.bottom = r.bottom;
          DrawBand(dc);
          ui::ReleaseDC(m_hWnd, dc);
        }
      }
      break;
    case w::WM_LBUTTONUP: {
      if (m_bBandDragging) {
        // The band ends where the button goes up.
        Rect r;
        if (w::HTREEITEM i = HitTest(Point{w::GET_X_LPARAM(lParam), w::GET_Y_LPARAM(lParam)}))
          if (GetItemRect(i, &r, w::TRUE)) {
            m_band.right = r.right;
            m_band.bottom = r.bottom;
          }
        if (m_band.top > m_band.bottom) std::swap(m_band.top, m_band.bottom);
        // Has to come before the snapshot in keep, or the loop below would deselect the band's
        // rows again.
        SelectBand();
        ui::ReleaseCapture();
        m_bBandDragging = false;
      }
      // The layer's tree view moves its caret when the button goes up: the selection made at
      // the press stands, and a caret cleared at the press stays cleared.
      const std::vector<w::HTREEITEM> keep = GetSelectedItems();
      const w::LRESULT result = ui::TreeCtrl::WindowProc(message, wParam, lParam);
      if (m_bCaretCleared) SelectItem(nullptr);
      m_bCaretCleared = false;
      for (w::HTREEITEM i : VisibleItems()) SetSelected(i, std::find(keep.begin(), keep.end(), i) != keep.end());
      return result;
    }
    case w::WM_HSCROLL:
      OnHScroll(w::LOWORD(wParam), static_cast<std::int16_t>(w::HIWORD(wParam)));
      return 0;
    case w::WM_SIZE: {
      const w::LRESULT r = ui::TreeCtrl::WindowProc(message, wParam, lParam);
      // A width of 0 means nothing has been measured yet, so there is no range to set.
      if (m_nContentWidth != 0) UpdateHorzScrollBar();
      return r;
    }
    case w::WM_VSCROLL:
    case w::WM_MOUSEWHEEL:
      // Stripes belong to window rows, so scrolling needs a full redraw and not just the newly
      // exposed part.
      ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
      break;
    case w::WM_RBUTTONDOWN:
      OnRButtonDown(Point{w::GET_X_LPARAM(lParam), w::GET_Y_LPARAM(lParam)});
      return 0;
    case w::WM_COMMAND:
      if (w::LOWORD(wParam) == kCopyCommand) {
        CopySelection();
        return 0;
      }
      break;
    default:
      break;
  }
  return ui::TreeCtrl::WindowProc(message, wParam, lParam);
}
