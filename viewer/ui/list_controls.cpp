/*
 * Paints list box rows and combo box items and faces in scheme colours, with hot tracking for two
 * of the controls. Draw and measure requests, which Windows addresses to the owner, come back to
 * the control through OnChildNotify and go on to DrawItem or MeasureItem; paint, erase and mouse
 * messages arrive in WindowProc. The handlers store a little state, such as the hot row or the
 * committed index, and invalidate the window, and the next drawing reads it. CZorComboBox takes
 * item text from its own records, so strings added another way need ReloadItems afterwards.
 */
#include "viewer/ui/list_controls.h"

#include "platform/ui/gdi.h"
#include "platform/ui/theme.h"
#include "platform/ui/window.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/draw_layer.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

namespace {

// The ids have their top bit set, so they are written unsigned and passed on as negative ints:
// 0x80000004 becomes -2147483644.
w::COLORREF Scheme(unsigned id) {
  return GetSchemeColor(static_cast<int>(id));
}

}  // namespace

// ---- CZorListBox ----

w::BOOL CZorListBox::PreCreateWindow(w::CREATESTRUCT& cs) {
  // The fixed and variable owner-draw styles exclude each other, so one is cleared as the other is
  // set. LBS_HASSTRINGS makes the control keep the strings, without which LB_GETTEXT in DrawItem
  // would return item data instead of text.
  cs.style = (cs.style & ~static_cast<DWORD>(w::LBS_OWNERDRAWVARIABLE)) | w::WS_CLIPSIBLINGS |
             w::WS_CLIPCHILDREN | w::LBS_HASSTRINGS | w::LBS_OWNERDRAWFIXED;
  return ui::ListBox::PreCreateWindow(cs);
}

void CZorListBox::DrawItem(w::DRAWITEMSTRUCT* item) {
  ui::Dc* dc = ui::Dc::FromHandle(item->hDC);
  const int index = static_cast<int>(item->itemID);
  // Rows 0, 2, 4 take the first colour and rows 1, 3, 5 the second. Index -1, sent for an empty
  // list, also gets the second, since -1 % 2 is -1.
  w::COLORREF row = Scheme(index % 2 == 0 ? 0x800000C5 : 0x800000C4);
  // With the flag cleared here, the next move over the same row no longer matches the stored
  // state, so OnMouseMove tracks and invalidates again. A selected or greyed row overrides the hot
  // colour below.
  if (m_bTracking && index == m_nHot && index >= 0) {
    row = Scheme(0x80000076);
    m_bTracking = false;  // plain again at the next repaint until the pointer moves
  }
  const bool selected = (item->itemState & (w::ODS_SELECTED | w::ODS_GRAYED)) != 0;
  if (selected) row = Scheme(0x800000C6);
  Rect r = item->rcItem;
  if (m_hWnd) {
    Rect client;
    ui::GetClientRect(m_hWnd, &client);
    r.left = client.left;
    r.right = client.right;
  }
  FillGradient(dc->m_hDC, r, true, row, row);
  // An empty list has its background filled but no text to fetch.
  if (index < 0) return;
  const int saved = ui::SaveDC(dc->m_hDC);
  dc->SetBkMode(w::TRANSPARENT);
  dc->SetBkColor(Scheme(0x800000C2));
  dc->SetTextColor(selected ? ui::GetSysColor(w::COLOR_HIGHLIGHTTEXT) : Scheme(0x80000004));
  std::wstring text;
  if (m_hWnd) {
    const int n = static_cast<int>(SendMessage(w::LB_GETTEXTLEN, static_cast<w::WPARAM>(index)));
    // LB_GETTEXTLEN leaves out the terminator that LB_GETTEXT writes: for "abc" n is 3, the buffer
    // holds 4 and is then cut back to 3. An error (-1) or an empty string leaves the text empty.
    if (n > 0) {
      text.resize(static_cast<std::size_t>(n) + 1);
      SendMessage(w::LB_GETTEXT, static_cast<w::WPARAM>(index), reinterpret_cast<w::LPARAM>(text.data()));
      text.resize(static_cast<std::size_t>(n));
    }
  }
  Rect t{r.left + 5, r.top, r.right, r.bottom};
  dc->DrawText(text, &t, w::DT_NOPREFIX | w::DT_SINGLELINE | w::DT_VCENTER);
  ui::RestoreDC(dc->m_hDC, saved);
}

w::BOOL CZorListBox::OnChildNotify(w::UINT message, w::WPARAM wParam, w::LPARAM lParam,
                                   w::LRESULT* pResult) {
  if (message == w::WM_DRAWITEM) {
    DrawItem(reinterpret_cast<w::DRAWITEMSTRUCT*>(lParam));
    if (pResult) *pResult = w::TRUE;
    return w::TRUE;
  }
  return ui::ListBox::OnChildNotify(message, wParam, lParam, pResult);
}

void CZorListBox::OnMouseMove(ui::Point p) {
  // The low word is the nearest item and the high word is nonzero outside the client area:
  // 0x00000004 gives row 4, 0x00010004 gives -1.
  const auto hit = static_cast<std::uint32_t>(
      SendMessage(w::LB_ITEMFROMPOINT, 0, w::MAKELPARAM(p.x, p.y)));
  const int index = (hit >> 16) ? -1 : static_cast<int>(hit & 0xFFFF);
  const bool over = index >= 0;
  // A leave request is used up by one WM_MOUSELEAVE, so it is made again whenever tracking starts
  // anew.
  if (over && !m_bTracking) {
    w::TRACKMOUSEEVENT tme;
    tme.dwFlags = w::TME_LEAVE;
    tme.hwndTrack = m_hWnd;
    ui::TrackMouseEvent(&tme);
  }
  // The comparison needs the old values, so it comes before the two assignments.
  if (over != m_bTracking || index != m_nHot) ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
  m_nHot = index;
  m_bTracking = over;
}

w::LRESULT CZorListBox::WindowProc(w::UINT message, w::WPARAM wParam, w::LPARAM lParam) {
  switch (message) {
    case w::WM_ERASEBKGND:
      return w::FALSE;
    case w::WM_MOUSEMOVE:
      OnMouseMove(ui::Point{w::GET_X_LPARAM(lParam), w::GET_Y_LPARAM(lParam)});
      break;
    case w::WM_MOUSELEAVE:
      m_nHot = -1;
      m_bTracking = false;
      ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
      break;
    case w::WM_LBUTTONUP: {
      // The base class goes first so that the repaint shows the new selection. Drawing may have
      // cleared the tracking flag meanwhile, so it is set again while a row is still hot.
      const w::LRESULT r = ui::ListBox::WindowProc(message, wParam, lParam);
      m_bTracking = m_nHot >= 0;
      ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
      if (ui::GetCapture() == m_hWnd) ui::ReleaseCapture();
      return r;
    }
    default:
      break;
  }
  return ui::ListBox::WindowProc(message, wParam, lParam);
}

// ---- CZorComboBox ----

int CZorComboBox::AddItem(const std::wstring& text) {
  m_strCurrent = text;
  m_strCurrentSecond.clear();
  // The search covers the whole list and ignores case, so adding "ABC" when "abc" is present
  // returns the existing index and adds nothing.
  int index = FindStringExact(-1, text.c_str());
  if (index != w::CB_ERR) return index;  // the item and its record are there already
  index = AddString(text.c_str());
  if (index < 0) return index;
  // Strings inserted without AddItem leave fewer records than items. The clamp keeps the insertion
  // point inside the vector: index 5 with 3 records inserts at 3.
  const auto at = std::min(static_cast<std::size_t>(index), m_items.size());
  m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(at), ItemData{text, L""});
  return index;
}

void CZorComboBox::DeleteItem(int index) {
  if (index >= 0 && index < GetRecordCount()) m_items.erase(m_items.begin() + index);
  DeleteString(index);
}

void CZorComboBox::ResetContent() {
  m_items.clear();
  ui::ComboBox::ResetContent();
}

std::wstring CZorComboBox::GetItemText(int index) const {
  // GetCurSel gives -1 when nothing is selected, which the next line turns into an empty text.
  if (index < 0) index = GetCurSel();
  if (index < 0 || index >= GetRecordCount()) return {};
  return m_items[static_cast<std::size_t>(index)].text;
}

void CZorComboBox::ReloadItems() {
  // Rebuilds every record from the control's strings in their order; the `second` texts are lost.
  m_items.clear();
  const int n = GetCount();
  for (int i = 0; i < n; ++i) m_items.push_back(ItemData{GetLBText(i), L""});
}

int CZorComboBox::SelectString(int start, const wchar_t* text) {
  // CB_SELECTSTRING matches the beginning of an item without regard to case, starting after
  // `start`. The closed face is drawn by OnPaint, so a successful change is repainted at once.
  // m_nCommitted stays as it is until the list closes.
  const int r = static_cast<int>(SendMessage(w::CB_SELECTSTRING, static_cast<w::WPARAM>(start),
                                             reinterpret_cast<w::LPARAM>(text)));
  if (r != w::CB_ERR) {
    ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
    ui::UpdateWindow(m_hWnd);
  }
  return r;
}

void CZorComboBox::SetFrameColor(w::COLORREF color) {
  m_frameColor = color;
  if (m_hWnd) ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
}

void CZorComboBox::MeasureItem(w::MEASUREITEMSTRUCT* item) {
  ui::ClientDc dc(this);
  w::HGDIOBJ old = dc.SelectObject(GetFont());
  w::TEXTMETRIC tm{};
  ui::GetTextMetrics(dc.m_hDC, &tm);
  dc.SelectObject(old);
  // The two extra pixels make room for the offset at which DrawItem starts the text; a font height
  // of 13 without leading gives 15.
  item->itemHeight = static_cast<w::UINT>(tm.tmHeight + tm.tmExternalLeading + 2);
  // Index -1 addresses the closed selection field, not a list item. The flag is raised before the
  // message so that a measure request arriving during it cannot send it again.
  if (!m_bItemHeightSet) {
    m_bItemHeightSet = true;
    SendMessage(w::CB_SETITEMHEIGHT, static_cast<w::WPARAM>(-1), static_cast<w::LPARAM>(item->itemHeight));
  }
}

void CZorComboBox::DrawItem(w::DRAWITEMSTRUCT* item) {
  const int index = static_cast<int>(item->itemID);
  if (index < 0) return;
  ui::Dc* dc = ui::Dc::FromHandle(item->hDC);
  w::COLORREF back = Scheme(0x80000141);
  bool transparent = false;
  // The order decides: the edit field first, then the highlighted item, then the committed one. A
  // selected item drawn for another reason than a selection or focus change falls through, and
  // gets the committed colour if its index matches.
  if (item->itemState & w::ODS_COMBOBOXEDIT) {
    back = Scheme(0x80000130);
  } else if ((item->itemState & w::ODS_SELECTED) &&
             (item->itemAction & (w::ODA_SELECT | w::ODA_FOCUS))) {
    back = Scheme(0x80000144);
    transparent = true;
  } else if (index == m_nCommitted) {
    back = Scheme(0x80000145);
  }
  dc->FillSolidRect(&item->rcItem, back);
  m_strCurrent = GetItemText(index);
  dc->SetTextColor(Scheme(0x80000143));
  dc->SetBkMode(transparent ? w::TRANSPARENT : w::OPAQUE);
  dc->SetBkColor(back);
  ui::TextOut(dc->m_hDC, item->rcItem.left, item->rcItem.top + 2, m_strCurrent.c_str(),
              static_cast<int>(m_strCurrent.size()));
}

void CZorComboBox::OnPaint() {
  w::PAINTSTRUCT ps;
  w::HDC paintDc = ui::BeginPaint(m_hWnd, &ps);
  ui::Dc target;
  target.Attach(paintDc);
  Rect client;
  ui::GetClientRect(m_hWnd, &client);
  {
    // The memory DC lives only in this block, so it is gone before `target` gives up the paint
    // handle.
    XMemDC dc(&target, client);
    const bool disabled = (ui::GetWindowLong(m_hWnd, w::GWL_STYLE) & w::WS_DISABLED) != 0;
    const bool dropped = GetDroppedState() != 0;
    // 0xFFFFFFFF means that no frame colour was set; no RGB value equals it, since white is
    // 0x00FFFFFF. A set colour fills the face, is scaled by 0.5 for the border and leaves out the
    // gradient button.
    const bool standard = m_frameColor == 0xFFFFFFFF;
    const w::COLORREF face = standard ? Scheme(0x80000140) : m_frameColor;
    const w::COLORREF border = standard ? Scheme(0x80000142) : ScaleColor(0.5, m_frameColor);
    dc.FillSolidRect(&client, face);
    const int side = ui::GetSystemMetrics(w::SM_CXMENUCHECK);
    // With a 100 by 21 client and a side of 15, the button spans x 83 to 98 and y 2 to 19, the
    // square y 3 to 18, the arrow x 88 to 93, and the text ends at x 82.
    const Rect button{client.right - 2 - side, client.top + 2, client.right - 2, client.bottom - 2};
    if (standard) {
      const w::COLORREF from = disabled ? Scheme(0x8000002D) : dropped ? Scheme(0x80000028) : Scheme(0x80000020);
      const w::COLORREF to = disabled ? Scheme(0x8000002D) : dropped ? Scheme(0x80000029) : Scheme(0x80000021);
      FillVerticalGradient(&dc, button, from, to);
      FrameRectColor(dc.m_hDC, button, Scheme(0x80000142));
    }
    const int top = client.top + (client.bottom - client.top - side) / 2;
    const Rect square{button.right - side, top, button.right, top + side};
    DrawArrow(&dc, Rect{square.left + 5, square.top + 5, square.right - 5, square.bottom - 5}, 3,
              Scheme(0x80000015));
    dc.SetTextColor(disabled ? ui::GetSysColor(w::COLOR_GRAYTEXT) : Scheme(0x80000143));
    dc.SetBkMode(w::TRANSPARENT);
    w::HGDIOBJ old = dc.SelectObject(GetFont());
    Rect text{client.left + 3, client.top + 1, square.left - 1, client.bottom - 1};
    dc.DrawText(ui::GetWindowText(m_hWnd), &text, w::DT_VCENTER | w::DT_SINGLELINE);
    dc.SelectObject(old);
    FrameRectColor(dc.m_hDC, client, border);
  }
  // Detached before EndPaint, which gives the handle back to Windows.
  target.Detach();
  ui::EndPaint(m_hWnd, &ps);
}

void CZorComboBox::PreSubclassWindow() {
  ui::ComboBox::PreSubclassWindow();
  ui::SetWindowLong(m_hWnd, w::GWL_STYLE,
                    static_cast<w::LONG>(ui::GetWindowLong(m_hWnd, w::GWL_STYLE) | 0x06000210));
  // A style changed through SetWindowLong reaches the cached frame only with SWP_FRAMECHANGED; the
  // other flags leave size, place and order alone.
  ui::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                   w::SWP_NOSIZE | w::SWP_NOMOVE | w::SWP_NOACTIVATE | w::SWP_NOZORDER |
                       w::SWP_FRAMECHANGED);
}

w::BOOL CZorComboBox::OnChildNotify(w::UINT message, w::WPARAM wParam, w::LPARAM lParam,
                                    w::LRESULT* pResult) {
  if (message == w::WM_DRAWITEM || message == w::WM_MEASUREITEM) {
    if (message == w::WM_DRAWITEM)
      DrawItem(reinterpret_cast<w::DRAWITEMSTRUCT*>(lParam));
    else
      MeasureItem(reinterpret_cast<w::MEASUREITEMSTRUCT*>(lParam));
    if (pResult) *pResult = w::TRUE;
    return w::TRUE;
  }
  // The selection at close-up becomes the committed item. Without one it is -1, which matches no
  // item in DrawItem. The notification then goes on to the base class.
  if (message == w::WM_COMMAND && w::HIWORD(wParam) == w::CBN_CLOSEUP) {
    const int sel = GetCurSel();
    SetCurSel(sel);
    m_nCommitted = sel;
    ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
  }
  return ui::ComboBox::OnChildNotify(message, wParam, lParam, pResult);
}

w::LRESULT CZorComboBox::WindowProc(w::UINT message, w::WPARAM wParam, w::LPARAM lParam) {
  if (message == w::WM_PAINT) {
    OnPaint();
    return 0;
  }
  return ui::ComboBox::WindowProc(message, wParam, lParam);
}

// ---- CZorComboBoxEx ----

w::UINT CZorComboBoxEx::DelayedPaintMessage() {
  // Registration gives the same number for the same string throughout the session, so asking once
  // is enough.
  static const w::UINT message = ui::RegisterWindowMessage(L"CZorComboBoxEx::WM_COMBO_DELAYED_PAINT");
  return message;
}

std::wstring CZorComboBoxEx::GetItemDisplayText(int index) const {
  wchar_t buffer[kTextBuffer] = {};
  w::COMBOBOXEXITEM item;
  item.mask = w::CBEIF_TEXT;
  item.iItem = index;
  item.pszText = buffer;
  item.cchTextMax = kTextBuffer;
  // A failed query gives an empty text. A 25-character item comes back as its first 19, with the
  // last buffer place forced to the terminator.
  if (!GetItem(&item)) return {};
  buffer[kTextBuffer - 1] = L'\0';
  return buffer;
}

int CZorComboBoxEx::SetCurSel(int index) {
  const int r = ui::ComboBoxEx::SetCurSel(index);
  if (r != -1) {
    ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
    ui::UpdateWindow(m_hWnd);
  }
  return r;
}

void CZorComboBoxEx::DrawItem(w::DRAWITEMSTRUCT* item) {
  ui::Dc* dc = ui::Dc::FromHandle(item->hDC);
  const bool selected = (item->itemState & w::ODS_SELECTED) != 0;
  const w::COLORREF back = Scheme(selected ? 0x80000144 : 0x80000141);
  // The DC is lent for this one item, so its colours are put back at the end.
  const w::COLORREF oldText = dc->SetTextColor(Scheme(0x80000143));
  const w::COLORREF oldBack = dc->SetBkColor(back);
  dc->FillSolidRect(&item->rcItem, back);
  Rect r = item->rcItem;
  dc->DrawText(GetItemDisplayText(static_cast<int>(item->itemID)), &r, w::DT_VCENTER | w::DT_SINGLELINE);
  dc->SetTextColor(oldText);
  dc->SetBkColor(oldBack);
}

w::BOOL CZorComboBoxEx::OnChildNotify(w::UINT message, w::WPARAM wParam, w::LPARAM lParam,
                                      w::LRESULT* pResult) {
  if (message == w::WM_DRAWITEM) {
    DrawItem(reinterpret_cast<w::DRAWITEMSTRUCT*>(lParam));
    if (pResult) *pResult = w::TRUE;
    return w::TRUE;
  }
  const w::BOOL handled = ui::ComboBoxEx::OnChildNotify(message, wParam, lParam, pResult);
  if (message == w::WM_COMMAND) {
    const w::UINT code = w::HIWORD(wParam);
    // Posted, not sent, so the repaint runs after the list has finished closing.
    if (code == w::CBN_SELENDOK || code == w::CBN_SELENDCANCEL)
      ui::PostMessage(m_hWnd, DelayedPaintMessage(), 0, 0);
    // These still reach the parent.
    if (code == w::CBN_SELENDOK || code == w::CBN_DROPDOWN) return w::FALSE;
  }
  return handled;
}

w::LRESULT CZorComboBoxEx::WindowProc(w::UINT message, w::WPARAM wParam, w::LPARAM lParam) {
  // A registered message number is known only at run time and cannot be a case label, hence the
  // test ahead of the switch.
  if (message == DelayedPaintMessage()) {
    ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
    ui::UpdateWindow(m_hWnd);
    return 0;
  }
  switch (message) {
    case w::WM_ERASEBKGND:
      return w::FALSE;
    case w::WM_MOUSEMOVE: {
      Rect client;
      ui::GetClientRect(m_hWnd, &client);
      const ui::Point p{w::GET_X_LPARAM(lParam), w::GET_Y_LPARAM(lParam)};
      const bool inside = p.x >= client.left && p.x < client.right && p.y >= client.top && p.y < client.bottom;
      // The inner combo box, not this outer window, knows whether the list is open.
      const bool dropped = ui::SendMessage(GetComboBoxCtrl(), w::CB_GETDROPPEDSTATE, 0, 0) != 0;
      if (dropped) {
        m_bHot = false;
      } else if (inside && !m_bHot) {
        m_bHot = true;
        // Without the capture, moves outside the window would not arrive and the hot state could
        // not end. Coordinates are signed, so a pointer left of the window gives a negative x and
        // counts as outside.
        ui::SetCapture(m_hWnd);
        ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
      } else if (!inside && m_bHot) {
        m_bHot = false;
        if (ui::GetCapture() == m_hWnd) ui::ReleaseCapture();
        ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
      }
      break;
    }
    case w::WM_LBUTTONDOWN:
      // The capture is given up before the base class sees the press, leaving the combo free to
      // take it for its list.
      if (ui::GetCapture() == m_hWnd) {
        m_bHot = false;
        ui::ReleaseCapture();
      }
      break;
    default:
      break;
  }
  return ui::ComboBoxEx::WindowProc(message, wParam, lParam);
}
