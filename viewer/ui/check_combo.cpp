/*
 * Implements a drop-down list with several checkable items, using each item's data as its check
 * flag. The list window is subclassed the first time it asks the combo for colours; from then on
 * ListProc turns clicks and spaces into Toggle calls. Toggle goes through SetCheck, which marks
 * the cached summary stale, and then notifies the parent. GetSummary rebuilds that text on demand
 * for painting and for WM_GETTEXT, so the closed control and its window text agree.
 */
#include "viewer/ui/check_combo.h"

#include "platform/base/locale_info.h"
#include "platform/ui/gdi.h"
#include "platform/ui/theme.h"
#include "platform/ui/window.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/draw_layer.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

namespace {

// Setting and removing the list's subclass must use this same id together with ListProc, or the
// removal finds nothing.
constexpr w::UINT_PTR kListSubclassId = 0x43434258;  // "CCBX"
// The combo whose list last asked for its colours. The destructor and WM_DESTROY reset it when it
// points at their own object, so it does not dangle.
CCheckComboBox* g_openCombo = nullptr;

w::COLORREF Scheme(unsigned id) {
  return GetSchemeColor(static_cast<int>(id));
}

}  // namespace

CCheckComboBox::CCheckComboBox() = default;

CCheckComboBox::~CCheckComboBox() {
  if (g_openCombo == this) g_openCombo = nullptr;
}

// CBS_DROPDOWNLIST is 3, so a caller's CBS_SIMPLE (1) or CBS_DROPDOWN (2) becomes 3 as well once
// it is ORed in. Without CBS_HASSTRINGS an owner-drawn combo keeps no item text for GetLBText to
// return.
w::BOOL CCheckComboBox::Create(DWORD style, const Rect& rect, ui::Window* parent, w::UINT id) {
  style = (style & ~static_cast<DWORD>(0xC)) | w::CBS_DROPDOWNLIST | w::CBS_OWNERDRAWVARIABLE |
          w::CBS_HASSTRINGS;
  return ui::ComboBox::Create(style, rect, parent, id);
}

// The flag occupies the item data, so callers cannot store anything else there. A bad index
// returns CB_ERR and leaves the summary and the display untouched.
int CCheckComboBox::SetCheck(int index, bool checked) {
  const int result = SetItemData(index, checked ? 1 : 0);
  if (result != w::CB_ERR) {
    m_bSummaryValid = false;
    if (m_hWnd) ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
  }
  return result;
}

// Parents get no CBN_SELCHANGE from this, as only Toggle sends it.
void CCheckComboBox::SetCheckAll(bool checked) {
  for (int i = 0; i < GetCount(); ++i) SetCheck(i, checked);
}

// Joins the checked items' texts in list order and caches the result. With items A, B and C, A and
// C checked and ";" as separator, it gives "A; C"; with nothing checked it is empty. The returned
// reference is to the cache, so its text changes at the next rebuild.
const std::wstring& CCheckComboBox::GetSummary() {
  if (m_bSummaryValid) return m_strSummary;
  std::wstring separator = m_strSeparator;
  if (separator.empty()) separator = plat::GetLocaleInfo(plat::LOCALE_USER_DEFAULT, plat::LOCALE_SLIST);
  if (separator.empty()) separator = L";";
  // Trailing blanks are cut before one space is added, so "," and ", " both end up as ", ", and a
  // separator of blanks alone becomes a single space.
  while (!separator.empty() && (separator.back() == L' ' || separator.back() == L'\t'))
    separator.pop_back();
  separator += L' ';
  m_strSummary.clear();
  bool first = true;
  for (int i = 0; i < GetCount(); ++i) {
    if (!GetCheck(i)) continue;
    if (!first) m_strSummary += separator;
    m_strSummary += GetLBText(i);
    first = false;
  }
  m_bSummaryValid = true;
  return m_strSummary;
}

void CCheckComboBox::MeasureItem(w::MEASUREITEMSTRUCT* item) {
  ui::ClientDc dc(this);
  // Text metrics describe the font selected in the DC, so the control's font has to be in place
  // before they are read.
  w::HGDIOBJ old = dc.SelectObject(GetFont());
  w::TEXTMETRIC tm{};
  ui::GetTextMetrics(dc.m_hDC, &tm);
  dc.SelectObject(old);
  // A font 16 high without external leading gives rows of 18.
  item->itemHeight = static_cast<w::UINT>(tm.tmHeight + tm.tmExternalLeading + 2);
  if (!m_bItemHeightSet) {
    // The index -1 below addresses the closed control's field rather than a list row. The flag is
    // set before sending, so a measure request raised by that message does not send it again.
    m_bItemHeightSet = true;
    SendMessage(w::CB_SETITEMHEIGHT, static_cast<w::WPARAM>(-1), static_cast<w::LPARAM>(item->itemHeight));
  }
}

// A selected row gets a flat box with a highlighted frame, any other a gradient one. The mark is
// inset by 2 on each side, so a box of 16 leaves it 12.
void CCheckComboBox::DrawCheckBox(ui::Dc* dc, const Rect& rect, bool checked, bool selected) {
  const w::COLORREF mark = Scheme(0x80000052);
  if (selected) {
    dc->FillSolidRect(&rect, Scheme(0x80000054));
    FrameRoundRect(dc, rect, Scheme(0x800000E0), 1);
  } else {
    FillVerticalGradient(dc, rect, Scheme(0x80000050), Scheme(0x80000051));
    FrameRoundRect(dc, rect, mark, 1);
  }
  if (checked) DrawCheckMark(dc, Rect{rect.left + 2, rect.top + 2, rect.right - 2, rect.bottom - 2}, mark);
}

// Draws either the closed field, with the summary as its text, or one list row with its check box.
void CCheckComboBox::DrawItem(w::DRAWITEMSTRUCT* item) {
  ui::Dc* dc = ui::Dc::FromHandle(item->hDC);
  Rect r = item->rcItem;
  std::wstring text;
  w::COLORREF back;
  // An itemID of -1 means there is no item; it and ODS_COMBOBOXEDIT both lead to the closed field,
  // so no row text is looked up.
  if (static_cast<int>(item->itemID) < 0 || (item->itemState & w::ODS_COMBOBOXEDIT)) {
    text = GetSummary();
    back = Scheme(0x80000140);
  } else {
    const int index = static_cast<int>(item->itemID);
    text = GetLBText(index);
    const bool checked = GetCheck(index);
    m_bDrawingSelected = (item->itemState & w::ODS_SELECTED) != 0;
    // The box is a square one pixel inside the row: a row from 0 to 18 gives a side of 16, a box
    // from 1 to 17 and text background from 18 on.
    const int side = r.bottom - r.top - 2;
    const Rect box{r.left + 1, r.top + 1, r.left + 1 + side, r.top + 1 + side};
    dc->FillSolidRect(&r, ui::GetSysColor(w::COLOR_WINDOW));
    DrawCheckBox(dc, box, checked, m_bDrawingSelected);
    r.left = box.right + 1;
    // Selected takes precedence over checked, and checked over the plain row colour.
    back = m_bDrawingSelected ? Scheme(0x80000144) : checked ? Scheme(0x80000145) : Scheme(0x80000141);
  }
  dc->SetTextColor(Scheme(0x80000143));
  dc->SetBkColor(back);
  // With no characters to draw, ETO_OPAQUE just fills the rectangle with the background colour set
  // above.
  ui::ExtTextOut(dc->m_hDC, 0, 0, w::ETO_OPAQUE, &r, nullptr, 0, nullptr);
  dc->SetBkMode(w::TRANSPARENT);
  Rect t = r;
  dc->DrawText(L" " + text, &t, w::DT_SINGLELINE | w::DT_VCENTER | w::DT_END_ELLIPSIS);
}

// Paints the closed control through a buffer: background, drop button with arrow, summary text and
// lastly the outer frame, which therefore stays on top.
void CCheckComboBox::OnPaint() {
  w::PAINTSTRUCT ps;
  w::HDC paintDc = ui::BeginPaint(m_hWnd, &ps);
  ui::Dc target;
  target.Attach(paintDc);
  Rect client;
  ui::GetClientRect(m_hWnd, &client);
  XMemDC dc(&target, client);
  const bool disabled = (ui::GetWindowLong(m_hWnd, w::GWL_STYLE) & w::WS_DISABLED) != 0;
  const bool dropped = GetDroppedState() != 0;
  const w::COLORREF frame = Scheme(0x80000142);
  const w::COLORREF textColor = disabled ? ui::GetSysColor(w::COLOR_GRAYTEXT) : Scheme(0x80000143);
  dc.FillSolidRect(&client, Scheme(0x80000140));
  const int side = ui::GetSystemMetrics(w::SM_CXMENUCHECK);
  const int top = client.top + (client.bottom - client.top - side) / 2;
  // The square places the arrow and the button rectangle takes the full height less 2 at each end.
  // For a client area of 100 by 22 and a side of 15, the square is 83 to 98 by 3 to 18, the button
  // 83 to 98 by 2 to 20, and the text ends at 82.
  const Rect square{client.right - 2 - side, top, client.right - 2, top + side};
  const Rect button{client.right - 2 - side, client.top + 2, client.right - 2, client.bottom - 2};
  const w::COLORREF from = disabled ? Scheme(0x8000002D) : dropped ? Scheme(0x80000028) : Scheme(0x80000020);
  const w::COLORREF to = disabled ? Scheme(0x8000002D) : dropped ? Scheme(0x80000029) : Scheme(0x80000021);
  FillVerticalGradient(&dc, button, from, to);
  FrameRectColor(dc.m_hDC, button, frame);
  DrawArrow(&dc, Rect{square.left + 5, square.top + 5, square.right - 5, square.bottom - 5}, 3,
            Scheme(0x80000015));
  Rect text{client.left + 3, client.top + 1, square.left - 1, client.bottom - 1};
  dc.SetTextColor(textColor);
  dc.SetBkMode(w::TRANSPARENT);
  w::HGDIOBJ old = dc.SelectObject(GetFont());
  dc.DrawText(GetSummary(), &text, w::DT_SINGLELINE | w::DT_VCENTER);
  dc.SelectObject(old);
  FrameRectColor(dc.m_hDC, client, frame);
  // The buffer object outlives EndPaint, being destroyed only when the function returns, so its
  // content has to be flushed while the paint DC is still valid.
  dc.Flush();
  target.Detach();
  ui::EndPaint(m_hWnd, &ps);
}

// Flips one item, repaints its row and reports CBN_SELCHANGE. The range test also absorbs the -1
// that the list gives when it has no current row.
void CCheckComboBox::Toggle(int index) {
  if (index < 0 || index >= GetCount()) return;
  SetCheck(index, !GetCheck(index));
  if (m_hListBox) {
    Rect r;
    ui::SendMessage(m_hListBox, w::LB_GETITEMRECT, static_cast<w::WPARAM>(index),
                    reinterpret_cast<w::LPARAM>(&r));
    ui::InvalidateRect(m_hListBox, &r, w::FALSE);
  }
  // The check is already stored when the parent is told, so its handler reads the new state and
  // summary.
  if (ui::Hwnd parent = ui::GetParent(m_hWnd))
    ui::SendMessage(parent, w::WM_COMMAND,
                    w::MAKEWPARAM(static_cast<std::int32_t>(ui::GetDlgCtrlID(m_hWnd)), w::CBN_SELCHANGE),
                    reinterpret_cast<w::LPARAM>(m_hWnd));
}

// Subclass procedure of the open list; data carries the combo that was passed to
// SetWindowSubclass. Messages it does not consume go on to DefSubclassProc.
w::LRESULT CCheckComboBox::ListProc(ui::Hwnd hwnd, w::UINT message, w::WPARAM wParam,
                                    w::LPARAM lParam, w::UINT_PTR, w::DWORD_PTR data) {
  auto* self = reinterpret_cast<CCheckComboBox*>(data);
  switch (message) {
    case w::LB_GETCURSEL:
      return -1;  // closing the list never changes a selection
    case w::WM_CHAR:
      if (wParam == L' ') {
        // The query goes straight to DefSubclassProc because sending it to the window would come
        // back here and be answered with -1.
        self->Toggle(static_cast<int>(ui::DefSubclassProc(hwnd, w::LB_GETCURSEL, 0, 0)));
        return 0;
      }
      break;
    case w::WM_LBUTTONDOWN: {
      Rect client;
      ui::GetClientRect(hwnd, &client);
      const ui::Point p{w::GET_X_LPARAM(lParam), w::GET_Y_LPARAM(lParam)};
      if (p.x >= client.left && p.x < client.right && p.y >= client.top && p.y < client.bottom) {
        // The row is estimated from the first item's height: with rows of 18, top index 4 and y =
        // 40 it is 4 + 2 = 6. The item rectangle then confirms it, so a press below the last row
        // toggles nothing.
        const int height = static_cast<int>(ui::SendMessage(hwnd, w::LB_GETITEMHEIGHT, 0, 0));
        const int index = static_cast<int>(ui::SendMessage(hwnd, w::LB_GETTOPINDEX, 0, 0)) +
                          (height > 0 ? p.y / height : 0);
        Rect r;
        if (ui::SendMessage(hwnd, w::LB_GETITEMRECT, static_cast<w::WPARAM>(index),
                            reinterpret_cast<w::LPARAM>(&r)) != w::LB_ERR &&
            p.y >= r.top && p.y < r.bottom) {
          self->Toggle(index);
          return 0;
        }
      }
      break;
    }
    case w::WM_LBUTTONUP: {
      Rect client;
      ui::GetClientRect(hwnd, &client);
      const ui::Point p{w::GET_X_LPARAM(lParam), w::GET_Y_LPARAM(lParam)};
      if (p.x >= client.left && p.x < client.right && p.y >= client.top && p.y < client.bottom)
        return 0;  // the list stays open
      break;
    }
    case w::WM_NCDESTROY:
      ui::RemoveWindowSubclass(hwnd, &CCheckComboBox::ListProc, kListSubclassId);
      // Forgetting the handle keeps WM_DESTROY from using a dead window and lets
      // WM_CTLCOLORLISTBOX hook a new list.
      if (self->m_hListBox == hwnd) self->m_hListBox = nullptr;
      break;
    default:
      break;
  }
  return ui::DefSubclassProc(hwnd, message, wParam, lParam);
}

w::BOOL CCheckComboBox::OnChildNotify(w::UINT message, w::WPARAM wParam, w::LPARAM lParam,
                                      w::LRESULT* pResult) {
  if (message == w::WM_DRAWITEM || message == w::WM_MEASUREITEM) {
    if (message == w::WM_DRAWITEM)
      DrawItem(reinterpret_cast<w::DRAWITEMSTRUCT*>(lParam));
    else
      MeasureItem(reinterpret_cast<w::MEASUREITEMSTRUCT*>(lParam));
    // The caller may pass no result pointer; returning TRUE marks the message as handled.
    if (pResult) *pResult = w::TRUE;
    return w::TRUE;
  }
  return ui::ComboBox::OnChildNotify(message, wParam, lParam, pResult);
}

w::LRESULT CCheckComboBox::WindowProc(w::UINT message, w::WPARAM wParam, w::LPARAM lParam) {
  switch (message) {
    case w::WM_GETTEXT: {
      const std::wstring& s = GetSummary();
      auto* buffer = reinterpret_cast<wchar_t*>(lParam);
      const std::size_t size = static_cast<std::size_t>(wParam);
      if (!buffer || size == 0) return 0;
      // One place is reserved for the terminator: "A; C" in a buffer of 3 becomes "A;" plus the
      // null.
      const std::size_t n = std::min(s.size(), size - 1);
      std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n), buffer);
      buffer[n] = L'\0';
      return static_cast<w::LRESULT>(s.size());
    }
    case w::WM_GETTEXTLENGTH:
      return static_cast<w::LRESULT>(GetSummary().size());
    case w::WM_DRAWITEM:
      DrawItem(reinterpret_cast<w::DRAWITEMSTRUCT*>(lParam));
      return w::TRUE;
    case w::WM_MEASUREITEM:
      MeasureItem(reinterpret_cast<w::MEASUREITEMSTRUCT*>(lParam));
      return w::TRUE;
    case w::WM_CTLCOLORLISTBOX: {
      auto list = reinterpret_cast<ui::Hwnd>(lParam);
      // The list names itself in lParam when it is about to paint. Only the first request installs
      // the subclass, and the message still goes on to the base class for its brush.
      if (!m_hListBox && list && list != m_hWnd) {
        m_hListBox = list;
        ui::SetWindowSubclass(list, &CCheckComboBox::ListProc, kListSubclassId,
                              reinterpret_cast<w::DWORD_PTR>(this));
      }
      g_openCombo = this;
      break;
    }
    case w::WM_PAINT:
      OnPaint();
      return 0;
    case w::WM_ERASEBKGND:
      // Everything is painted in WM_PAINT; the repaint asked from here runs once.
      if (!m_bInErase) {
        // The immediate repaint can raise another erase message before RedrawWindow returns; the
        // flag makes that nested one return without repainting.
        m_bInErase = true;
        ui::RedrawWindow(m_hWnd, nullptr, nullptr, w::RDW_INVALIDATE | w::RDW_UPDATENOW);
        m_bInErase = false;
      }
      return 0;
    case w::WM_DESTROY:
      if (m_hListBox) ui::RemoveWindowSubclass(m_hListBox, &CCheckComboBox::ListProc, kListSubclassId);
      m_hListBox = nullptr;
      // Clearing these flags makes a window created later on this object measure its rows and
      // build its summary afresh.
      m_bSummaryValid = false;
      m_bItemHeightSet = false;
      if (g_openCombo == this) g_openCombo = nullptr;
      break;
    default:
      break;
  }
  return ui::ComboBox::WindowProc(message, wParam, lParam);
}
