/*
 * Extends the tab control with two index lists, one of disabled and one of empty tabs, which
 * drawing, clicks and selection requests consult. Arrow keys and accepted clicks go through
 * SelectTab, which asks CanLeavePage first. A TCM_SETCURSEL message is passed through
 * ResolveSelection, which may move it to another tab or refuse it. The lists hold positions, not
 * tab identities.
 */
#include "viewer/priors/ui/tab_ctrl_ex.h"

#include <algorithm>

#include "viewer/ui/color_scheme.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/draw_layer.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

bool CTabCtrlEx::Holds(const std::vector<int>& list, int index) {
  return std::find(list.begin(), list.end(), index) != list.end();
}

// Keeps each index in the list at most once, which is why erasing a single entry is enough to
// clear it.
void CTabCtrlEx::Put(std::vector<int>& list, int index, bool on) {
  const auto it = std::find(list.begin(), list.end(), index);
  if (on && it == list.end()) list.push_back(index);
  if (!on && it != list.end()) list.erase(it);
}

// Zero while there is no window, so the range checks built on it refuse every index.
int CTabCtrlEx::Count() const { return m_hWnd ? GetItemCount() : 0; }

w::BOOL CTabCtrlEx::IsTabEnabled(int index, int* out) {
  if (index < 0 || index >= Count()) return w::FALSE;
  if (out) *out = Holds(m_disabled, index) ? 0 : 1;
  return w::TRUE;
}

w::BOOL CTabCtrlEx::IsTabEmpty(int index, int* out) {
  if (index < 0 || index >= Count()) return w::FALSE;
  if (out) *out = Holds(m_empty, index) ? 1 : 0;
  return w::TRUE;
}

int CTabCtrlEx::FindEnabledTab(int start, bool forward) {
  const int n = Count();
  if (n == 0) return -1;
  start = std::clamp(start, 0, n - 1);
  for (int k = 0; k < n; ++k) {
    // Each tab is visited once, beginning with start itself. Adding n keeps the backward index
    // from going negative: with 4 tabs and start 1 the order is 1, 0, 3, 2.
    const int i = forward ? (start + k) % n : (start - k + n) % n;
    if (!Holds(m_disabled, i)) return i;
  }
  return -1;
}

bool CTabCtrlEx::EnableTab(int index, bool enable) {
  if (index < 0 || index >= Count()) return false;
  // Being in the list means disabled, so a result unlike enable means that the tab already has the
  // wanted state.
  if (Holds(m_disabled, index) != enable) return true;
  if (enable) {
    Put(m_disabled, index, false);
  } else {
    if (index == GetCurSel()) {
      // The tab is not in the disabled list yet, so when no other tab is enabled the search wraps
      // round to index itself and the request is refused. This also covers a control with a single
      // tab.
      const int next = FindEnabledTab((index + 1) % Count(), true);
      if (next < 0 || next == index) return false;
      SelectTab(next);
      // SelectTab reports nothing, and an override of CanLeavePage may have stopped it; the
      // selection is read back so that the current tab is not disabled under the user.
      if (GetCurSel() != next) return false;
    }
    Put(m_disabled, index, true);
  }
  RepaintTab(index);
  return true;
}

void CTabCtrlEx::MarkTabEmpty(int index, bool empty) {
  // The mark is stored for an index without a tab too; only the repaint needs an existing one.
  Put(m_empty, index, empty);
  if (index >= 0 && index < Count()) RepaintTab(index);
}

bool CTabCtrlEx::CanLeavePage() { return true; }

void CTabCtrlEx::SelectTab(int index) {
  if (index < 0 || index >= Count() || !CanLeavePage()) return;
  SetCurSel(index);
}

std::vector<std::wstring> CTabCtrlEx::GetTabTitles() {
  std::vector<std::wstring> titles;
  for (int i = 0; i < Count(); ++i) {
    // The buffer is zeroed and one character longer than the control is told, so the text ends in
    // a null even when a long title is cut.
    wchar_t text[511] = {};
    w::TCITEM item;
    item.mask = w::TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 510;
    ui::SendMessage(m_hWnd, w::TCM_GETITEM, static_cast<w::WPARAM>(i), reinterpret_cast<w::LPARAM>(&item));
    titles.emplace_back(text);
  }
  return titles;
}

int CTabCtrlEx::ResolveSelection(int target) {
  const int n = Count();
  if (target < 0 || target >= n) return -1;
  if (!Holds(m_disabled, target)) return target;
  // A disabled tab is passed over only by a step of one or a wrap between the ends.
  const int current = GetCurSel();
  // With 5 tabs, tab 1 current and tab 2 disabled, a request for 2 goes on to 3, but a request for
  // a disabled tab 4 is refused. With two tabs both directions hold and forward is used.
  const bool forward = target == current + 1 || (current == n - 1 && target == 0);
  const bool backward = target == current - 1 || (current == 0 && target == n - 1);
  if (!forward && !backward) return -1;
  const int found = FindEnabledTab(target, forward);
  // Arriving back at the current tab means that there is nowhere else to go, which counts as a
  // refusal.
  return found == current ? -1 : found;
}

w::LRESULT CTabCtrlEx::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  switch (m) {
    case w::TCM_SETCURSEL: {
      const int target = ResolveSelection(static_cast<int>(wp));
      // The base class is not called, so a refused request leaves the selection as it was.
      if (target < 0) return -1;
      return CLBTabCtrl::WindowProc(m, static_cast<w::WPARAM>(target), lp);
    }
    case w::WM_KEYDOWN: {
      const int n = Count(), current = GetCurSel();
      if (n == 0) break;
      if (wp == w::VK_LEFT || wp == w::VK_UP) {
        // With no selection (-1) this key goes to the last tab, and the opposite one to the first.
        SelectTab(current <= 0 ? n - 1 : current - 1);
        return 0;
      }
      if (wp == w::VK_RIGHT || wp == w::VK_DOWN) {
        SelectTab(current >= n - 1 ? 0 : current + 1);
        return 0;
      }
      break;
    }
    case w::WM_LBUTTONDOWN: {
      ui::SetFocus(m_hWnd);
      w::TCHITTESTINFO hit;
      hit.pt = ctlpaint::PointOf(lp);
      const int tab = static_cast<int>(ui::SendMessage(m_hWnd, w::TCM_HITTEST, 0, reinterpret_cast<w::LPARAM>(&hit)));
      // Clicks that may not change the tab end here, before the base class can act on them. A
      // click on the current tab passes this test and reaches the base class.
      if (tab != GetCurSel() && (tab < 0 || Holds(m_disabled, tab) || !CanLeavePage())) return 0;
      if (tab >= 0 && tab != GetCurSel()) {
        SelectTab(tab);
        return 0;
      }
      break;
    }
    default:
      break;
  }
  return CLBTabCtrl::WindowProc(m, wp, lp);
}

void CTabCtrlEx::DrawItem(w::DRAWITEMSTRUCT* item) {
  if (!item) return;
  const int index = static_cast<int>(item->itemID);
  wchar_t text[511] = {};
  w::TCITEM tci;
  tci.mask = w::TCIF_TEXT;
  tci.pszText = text;
  tci.cchTextMax = 510;
  ui::SendMessage(m_hWnd, w::TCM_GETITEM, item->itemID, reinterpret_cast<w::LPARAM>(&tci));
  ctlpaint::DcRef dc(item->hDC);
  // The previous font is kept and selected again at the end, because the device context belongs to
  // the caller.
  w::HGDIOBJ old = m_font.m_hObject ? dc.SelectObject(m_font.m_hObject) : nullptr;
  dc.SetBkMode(w::TRANSPARENT);
  Rect r = item->rcItem;
  if (index == GetCurSel()) {
    r.left += 7;
  } else {
    r.left += 4;
    r.top += 2;
  }
  const unsigned format = w::DT_CENTER | w::DT_VCENTER | w::DT_SINGLELINE;
  if (!Holds(m_disabled, index)) {
    dc.SetTextColor(Holds(m_empty, index) ? GetSchemeColor(static_cast<int>(0x80000001))
                                          : GetSchemeColor(w::COLOR_BTNTEXT));
    DrawTextShrunk(&dc, text, r, format, nullptr);
  } else {
    // The embossed look needs this order: the highlight copy one pixel right and down first, then
    // the grey text over it.
    Rect raised = r;
    raised.Offset(1, 1);
    dc.SetTextColor(GetSchemeColor(w::COLOR_BTNHIGHLIGHT));
    DrawTextShrunk(&dc, text, raised, format, nullptr);
    dc.SetTextColor(GetSchemeColor(w::COLOR_GRAYTEXT));
    DrawTextShrunk(&dc, text, r, format, nullptr);
  }
  if (old) dc.SelectObject(old);
}

void CTabCtrlEx::DrawRoundedItem(ui::Dc* dc, int index, const Rect& rect) {
  if (!dc) return;
  ui::Region clip;
  clip.CreateRoundRectRgn(rect.left, rect.top, rect.right + 1, rect.bottom + 1, 10, 10);
  dc->SelectClipRgn(static_cast<w::HRGN>(clip.m_hObject));
  w::DRAWITEMSTRUCT di;
  di.CtlType = 101;  // a tab item
  di.itemID = static_cast<w::UINT>(index);
  di.itemState = w::ODS_SELECTED;
  di.hDC = dc->m_hDC;
  di.rcItem = rect;
  DrawItem(&di);
  // Takes the clipping off the caller's device context, so that later drawing is not cut to this
  // item.
  dc->SelectClipRgn(nullptr);
}
