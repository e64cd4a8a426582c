// "ListBox" and "ComboLBox" (the list of a combo box), and "ComboBox" with its edit field and
// drop-down list. Items are strings (or, owner-drawn without LBS_HASSTRINGS, item data) in
// single, multiple or extended selection.
#include <algorithm>
#include <cwctype>
#include <vector>

#include "platform/ui/controls/ctlbase.h"

namespace plat::ui::ctl {

namespace {

// Implements the list box and the combo box as two message handlers whose Proc gives FontMessage
// and PaintMessage the first look and then switches on the message. The list owns the items and
// the selection; the combo holds neither and asks its list by messages. In WM_CREATE the combo
// creates the list with its own handle as creation parameter, which makes the list report to the
// combo instead of to a parent. A dropped list holds the mouse capture and ends the drop by
// sending the message registered here, with TRUE to accept and FALSE to cancel. EndDrop then hides
// the list and either shows the new selection or puts back the one saved by Drop.
UINT ListEndMessage() {
  static const UINT m = RegisterWindowMessage(L"plat.ui.ComboListEnd");
  return m;
}

// Cuts s to the length of prefix and compares the two pieces as wholes. The length test comes
// first, so "ab" fails against "abc" without a comparison.
bool StartsNoCase(const std::wstring& s, const std::wstring& prefix) {
  if (prefix.size() > s.size()) return false;
  return CompareNoCase(s.substr(0, prefix.size()), prefix) == 0;
}

// One row. Insert fills either text or data, depending on HasStrings; a list with strings gets its
// data later through LB_SETITEMDATA.
struct Item {
  std::wstring text;
  ULONG_PTR data = 0;
  // Counts only in multiple and extended selection. Single selection is kept in cursel, and IsSel
  // picks the right source.
  bool sel = false;
  // Used with LBS_OWNERDRAWVARIABLE; 0 makes HeightOf fall back to the common height.
  int height = 0;
};

// Serves both a standalone list box and the list of a combo box; a non-null combo selects the
// second behaviour throughout. Methods change the state and invalidate, while notifications are
// sent separately by NotifySel, so selecting by message does not notify.
class ListBoxCtl final : public Control {
 public:
  ListBoxCtl(Hwnd h, CREATESTRUCT* cs) : Control(h) {
    // Only a list with LBS_COMBOBOX may read the creation parameter as a window handle; for a
    // plain list box the parameter belongs to whoever created it.
    if (cs && (cs->style & LBS_COMBOBOX) && cs->lpCreateParams)
      combo = static_cast<Hwnd>(cs->lpCreateParams);
  }

  std::vector<Item> items;
  // Index of the first row shown. Scrolling works in whole items, not in pixels.
  int top = 0;
  // Row that the keyboard acts on, or -1 for none. It is separate from the selection: in
  // LBS_MULTIPLESEL the arrow keys move it and select nothing.
  int caret = -1;
  // Fixed end of a Shift selection, or -1 for none. Choose leaves it in place while a range is
  // extended.
  int anchor = -1;
  int cursel = -1;  // single selection
  // Common row height in pixels; 0 means not measured yet, and DefaultHeight then fills it in.
  int itemHeight = 0;
  bool tracking = false;
  bool ignoreFirstUp = false;
  // Marks a selection change not yet notified. Choose sets it for keys as well as for clicks, and
  // NotifySel clears it.
  bool selChangedByMouse = false;
  Hwnd combo = nullptr;
  std::vector<int> tabs;
  int hExtent = 0;

  Hwnd NotifyTarget() const override { return combo ? combo : GetParent(hwnd); }
  bool Multi() const { return (Style() & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }
  bool OwnerDraw() const { return (Style() & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0; }
  bool Variable() const { return (Style() & LBS_OWNERDRAWVARIABLE) != 0; }
  // A list that is not owner-drawn has strings whatever LBS_HASSTRINGS says. When this is false,
  // adding, finding, sorting and LB_GETTEXT work on the data value instead of text.
  bool HasStrings() const { return !OwnerDraw() || (Style() & LBS_HASSTRINGS); }
  int Count() const { return static_cast<int>(items.size()); }
  bool Valid(int i) const { return i >= 0 && i < Count(); }
  bool Notifies() const { return combo || (Style() & LBS_NOTIFY); }
  bool Redraws() const override { return !(Style() & LBS_NOREDRAW); }

  // Owner-draw messages go to the combo's parent for a combo's list.
  Hwnd DrawTarget() const { return combo ? GetParent(combo) : GetParent(hwnd); }
  // With DrawId and DrawWindow, presents the rows of a combo's list as rows of the combo box
  // itself, so that the receiver of owner-draw messages sees the combo's type, id and window.
  UINT DrawType() const { return combo ? ODT_COMBOBOX : ODT_LISTBOX; }
  UINT DrawId() const { return static_cast<UINT>(combo ? GetDlgCtrlID(combo) : Id()); }
  Hwnd DrawWindow() const { return combo ? combo : hwnd; }

  // Measures once and caches the result. The line height of the font is stored before the parent
  // is asked, so a call that comes back in during WM_MEASUREITEM finds a usable height and does
  // not measure again.
  int DefaultHeight() {
    if (itemHeight > 0) return itemHeight;
    FontDc dc(*this);
    itemHeight = LineHeight(dc);
    // Rows of variable height are measured one by one in Insert, so only the fixed style asks
    // here.
    if (OwnerDraw() && !Variable()) {
      MEASUREITEMSTRUCT mi;
      mi.CtlType = DrawType();
      mi.CtlID = DrawId();
      mi.itemHeight = static_cast<UINT>(itemHeight);
      if (Hwnd p = DrawTarget()) SendMessage(p, WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
      // An answer of 0 is ignored and the line height stays, which keeps rows from collapsing to
      // nothing.
      if (mi.itemHeight > 0) itemHeight = static_cast<int>(mi.itemHeight);
    }
    return itemHeight;
  }
  // Accepts an index that is out of range and then gives the common height; LB_GETITEMHEIGHT
  // relies on this for an empty list.
  int HeightOf(int i) {
    if (Variable() && Valid(i) && items[static_cast<std::size_t>(i)].height > 0)
      return items[static_cast<std::size_t>(i)].height;
    return DefaultHeight();
  }
  // Adds up heights from the top row, downwards or upwards. With rows of 16 pixels and top at 3,
  // item 5 spans 32 to 48 and item 1 spans -32 to -16, above the client area.
  Rect ItemRect(int i) {
    const Rect c = Client();
    int y = 0;
    if (i >= top)
      for (int k = top; k < i; ++k) y += HeightOf(k);
    else
      for (int k = i; k < top; ++k) y -= HeightOf(k);
    return Rect{0, y, c.right, y + HeightOf(i)};
  }
  // Counts the rows from top that fit completely. A height of 50 with rows of 16 gives 3, as a
  // fourth would end at 64. The result is at least 1, even when no row fits or the list is empty.
  int VisibleCount() {
    const int h = Client().Height();
    int y = 0, n = 0;
    for (int k = top; k < Count() && y + HeightOf(k) <= h; ++k) y += HeightOf(k), ++n;
    return std::max(1, n);
  }
  // Finds the row under p by walking down from top. With top at 2 and rows of 16, y = 20 passes
  // item 2 (ends at 16) and hits item 3 (ends at 32). A point above the list gives the top row,
  // and one below the last row gives the last row with *outside set, so a result of 0 or more
  // alone does not prove a hit. An empty list gives -1.
  int ItemAt(Point p, bool* outside) {
    const Rect c = Client();
    *outside = !c.Contains(p);
    if (items.empty()) return -1;
    int y = 0;
    for (int k = top; k < Count(); ++k) {
      const int h = HeightOf(k);
      if (p.y < y + h) return std::max(top, k);
      y += h;
    }
    *outside = true;
    return Count() - 1;
  }
  std::wstring TextOf(int i) const { return items[static_cast<std::size_t>(i)].text; }

  // Hands the scroll bar the item count, the page and the top row. It has to run after a change to
  // any of these, or to the row height or client size, which alter the page.
  void UpdateScroll() {
    if (!(Style() & WS_VSCROLL)) return;
    SetVertScroll(Count(), VisibleCount(), top, (Style() & LBS_DISABLENOSCROLL) ? SIF_DISABLENOSCROLL : 0);
  }
  void SetTop(int t) {
    // The inner max keeps the upper bound at 0 for an empty list; std::clamp requires a range that
    // is not reversed.
    t = std::clamp(t, 0, std::max(0, Count() - 1));
    if (t == top) return;
    top = t;
    UpdateScroll();
    Invalidate();
  }
  // Scrolls no further than needed. An item above the top becomes the top row; one below becomes
  // the last full row: with 5 rows of equal height and top at 0, item 7 sets top to 3, showing 3
  // to 7.
  void EnsureVisible(int i) {
    if (!Valid(i)) return;
    if (i < top) {
      SetTop(i);
      return;
    }
    const int vis = VisibleCount();
    if (i >= top + vis) SetTop(i - vis + 1);
  }

  // s and l are the same message parameter, seen as a pointer and as a value; HasStrings decides
  // which one is read. A negative at means "sort if the style says so, otherwise append". Returns
  // the index used, or LB_ERR if at lies beyond the end.
  int Insert(int at, const wchar_t* s, LPARAM l) {
    Item it;
    if (HasStrings())
      it.text = FromPtr(s);
    else
      it.data = static_cast<ULONG_PTR>(l);
    if (at < 0) {
      at = Count();
      if (Style() & LBS_SORT) {
        // Stepping past equal items puts the new one after them, so equal strings keep the order
        // in which they were added. Adding "b" to a, b, c gives index 2.
        at = 0;
        while (at < Count() && Compare(it, at) >= 0) ++at;
      }
    }
    // An index equal to the count is allowed and appends.
    if (at > Count()) return LB_ERR;
    if (Variable()) {
      MEASUREITEMSTRUCT mi;
      mi.CtlType = DrawType();
      mi.CtlID = DrawId();
      // The item is not in the list yet, so the parent is told the index it is about to get.
      mi.itemID = static_cast<UINT>(at);
      mi.itemHeight = static_cast<UINT>(DefaultHeight());
      // A list with strings has no item data at this point, hence 0.
      mi.itemData = HasStrings() ? 0 : it.data;
      if (Hwnd p = DrawTarget()) SendMessage(p, WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
      it.height = static_cast<int>(mi.itemHeight);
    }
    items.insert(items.begin() + at, it);
    // Indexes at or behind the insertion point move with their items: inserting at 2 turns a
    // selection of 2 into 3. A value of -1 stays, since at is not negative here.
    if (cursel >= at) ++cursel;
    if (caret >= at) ++caret;
    if (anchor >= at) ++anchor;
    UpdateScroll();
    Invalidate();
    return at;
  }
  // Orders a new item against the one at i: negative, zero or positive. Strings are compared here;
  // without strings the owner decides through WM_COMPAREITEM. With nobody to ask the result is 0,
  // which makes Insert walk to the end and append.
  int Compare(const Item& a, int i) {
    const Item& b = items[static_cast<std::size_t>(i)];
    if (HasStrings()) return CompareNoCase(a.text, b.text);
    COMPAREITEMSTRUCT ci;
    ci.CtlType = DrawType();
    ci.CtlID = DrawId();
    ci.hwndItem = DrawWindow();
    // The new item has no index yet, so -1 stands in its place and the owner has to go by
    // itemData1.
    ci.itemID1 = static_cast<UINT>(-1);
    ci.itemData1 = a.data;
    ci.itemID2 = static_cast<UINT>(i);
    ci.itemData2 = b.data;
    Hwnd p = DrawTarget();
    return p ? static_cast<int>(SendMessage(p, WM_COMPAREITEM, ci.CtlID, reinterpret_cast<LPARAM>(&ci))) : 0;
  }
  // Tells the owner that an item is going away, so that it can release what the data refers to. It
  // reads the item by index and must therefore run before the item is erased.
  void Deleted(int i) {
    if (!OwnerDraw()) return;
    DELETEITEMSTRUCT di;
    di.CtlType = DrawType();
    di.CtlID = DrawId();
    di.itemID = static_cast<UINT>(i);
    di.hwndItem = DrawWindow();
    di.itemData = items[static_cast<std::size_t>(i)].data;
    if (Hwnd p = DrawTarget()) SendMessage(p, WM_DELETEITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
  }
  // Searches circularly, starting after start and testing start itself last. With 5 items and
  // start at 3 the order is 4, 0, 1, 2, 3; a start out of range, such as -1, begins at item 0.
  int Find(int start, const wchar_t* s, bool exact) {
    if (items.empty()) return LB_ERR;
    const int n = Count();
    const int from = (start < 0 || start >= n) ? 0 : start + 1;
    for (int k = 0; k < n; ++k) {
      const int i = (from + k) % n;
      const Item& it = items[static_cast<std::size_t>(i)];
      if (!HasStrings()) {
        // Without strings the parameter is a value, not a pointer: it is compared with the item
        // data and must not be read as text. Here exact makes no difference.
        if (it.data == reinterpret_cast<ULONG_PTR>(s)) return i;
        continue;
      }
      const std::wstring q = FromPtr(s);
      if (exact ? CompareNoCase(it.text, q) == 0 : StartsNoCase(it.text, q)) return i;
    }
    return LB_ERR;
  }

  // Sets the single selection without notifying; callers that act for the user set
  // selChangedByMouse themselves. An invalid index clears the selection but leaves caret and
  // anchor where they were.
  void SelectSingle(int i) {
    cursel = Valid(i) ? i : -1;
    if (Valid(i)) caret = anchor = i;
    Invalidate();
  }
  void SelectRange(int a, int b, bool on) {
    // The ends may come in either order and may lie outside the list. For an empty list, (0, -1)
    // is swapped to (-1, 0) and the clamped loop runs from 0 to -1, that is not at all.
    if (a > b) std::swap(a, b);
    for (int k = std::max(0, a); k <= std::min(b, Count() - 1); ++k) items[static_cast<std::size_t>(k)].sel = on;
    Invalidate();
  }
  // Does not check i in the multiple styles, so callers have to pass a valid index.
  bool IsSel(int i) const {
    return Multi() ? items[static_cast<std::size_t>(i)].sel : i == cursel;
  }

  // A click or key chose item i; extends or toggles by the style and the keys held.
  void Choose(int i, bool shift, bool ctrl, bool toggle) {
    if (!Valid(i) || (Style() & LBS_NOSEL)) return;
    if (!Multi()) {
      // Choosing the item already selected leaves the pending flag alone, so this choice causes no
      // LBN_SELCHANGE.
      if (cursel != i) {
        SelectSingle(i);
        selChangedByMouse = true;
      }
      caret = i;
    } else if (Style() & LBS_MULTIPLESEL) {
      // Each click flips one item and leaves the others. Without toggle, as from a typed
      // character, only the caret moves.
      if (toggle) items[static_cast<std::size_t>(i)].sel = !items[static_cast<std::size_t>(i)].sel;
      caret = i;
      selChangedByMouse = true;
    } else {
      // Shift rebuilds the range from the unmoved anchor. With the anchor at 2, choosing 5 selects
      // 2 to 5, and then choosing 3 leaves 2 to 3. Holding Ctrl as well keeps what was selected
      // elsewhere.
      if (shift && Valid(anchor)) {
        if (!ctrl) SelectRange(0, Count() - 1, false);
        SelectRange(anchor, i, true);
      } else if (ctrl) {
        // Ctrl with an arrow key comes here without toggle: caret and anchor move and the
        // selection stays as it is.
        if (toggle) items[static_cast<std::size_t>(i)].sel = !items[static_cast<std::size_t>(i)].sel;
        anchor = i;
      } else {
        SelectRange(0, Count() - 1, false);
        items[static_cast<std::size_t>(i)].sel = true;
        anchor = i;
      }
      caret = i;
      selChangedByMouse = true;
    }
    EnsureVisible(i);
    Invalidate();
  }

  void Paint(HDC dc) override {
    const Rect c = Client();
    HGDIOBJ oldFont = SelectObject(dc, Font());
    HBRUSH bg = CtlColor(dc, WM_CTLCOLORLISTBOX);
    if (bg) FillRect(dc, &c, bg);
    // Read after CtlColor, because the parent may set the text colour on the device context while
    // answering that message.
    const COLORREF fg = Enabled() ? GetTextColor(dc) : Sys(COLOR_GRAYTEXT);
    // A combo box keeps the keyboard focus away from its dropped list, so a visible list counts as
    // focused when the owner is told where the caret is.
    const bool focused = Focused() || (combo && IsWindowVisible(hwnd));
    int y = 0;
    // The loop goes on until a row starts below the client area, so a last row that is cut off is
    // painted too, although VisibleCount leaves it out.
    for (int i = top; i < Count() && y < c.bottom; ++i) {
      const int h = HeightOf(i);
      const Rect r{0, y, c.right, y + h};
      const bool sel = IsSel(i);
      if (OwnerDraw()) {
        SendDrawItem(DrawTarget(), {.CtlType = DrawType(),
                                    .CtlID = DrawId(),
                                    .itemID = static_cast<UINT>(i),
                                    .itemState = (sel ? ODS_SELECTED : 0) | (focused && i == caret ? ODS_FOCUS : 0) |
                                                 (Enabled() ? 0 : ODS_DISABLED),
                                    .hwndItem = DrawWindow(),
                                    .hDC = dc,
                                    .rcItem = r,
                                    .itemData = items[static_cast<std::size_t>(i)].data});
      } else {
        if (sel) Fill(dc, r, Sys(COLOR_HIGHLIGHT));
        // Set again for each row, since a selected row leaves its highlight colour in the device
        // context.
        SetTextColor(dc, sel ? Sys(COLOR_HIGHLIGHTTEXT) : fg);
        Rect tr = r;
        tr.left += 2;
        Text(dc, TextOf(i), tr,
             DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX |
                 ((Style() & LBS_USETABSTOPS) ? DT_EXPANDTABS : 0));
        if (Focused() && i == caret) DrawFocusRect(dc, &r);
      }
      y += h;
    }
    SelectObject(dc, oldFont);
  }

  // Sends at most one LBN_SELCHANGE for the changes gathered since the last call. Dragging over
  // several rows therefore notifies once, when the button is released.
  void NotifySel() {
    if (selChangedByMouse && Notifies()) Command(LBN_SELCHANGE);
    selChangedByMouse = false;
  }

  void Key(UINT vk) {
    if (Style() & LBS_WANTKEYBOARDINPUT) {
      Hwnd p = NotifyTarget();
      if (p) {
        const LRESULT r = SendMessage(p, WM_VKEYTOITEM, MAKEWPARAM(static_cast<int>(vk), caret),
                                      reinterpret_cast<LPARAM>(hwnd));
        // The owner may take over the key: -2 means it has done everything, 0 or more names the
        // item to choose, and another negative value goes on to the normal handling below.
        if (r == -2) return;
        if (r >= 0) {
          Choose(static_cast<int>(r), false, false, false);
          NotifySel();
          return;
        }
      }
    }
    if (items.empty()) return;
    int i = std::max(0, caret);
    const int page = VisibleCount();
    switch (vk) {
      case VK_UP: i = std::max(0, i - 1); break;
      // Without a caret, Down goes to the first item; adding 1 to the starting value of 0 would
      // skip it.
      case VK_DOWN: i = caret < 0 ? 0 : std::min(Count() - 1, i + 1); break;
      case VK_HOME: i = 0; break;
      case VK_END: i = Count() - 1; break;
      // Paging moves one row less than a page, so that one row stays in common: with 5 rows, Page
      // Down goes from item 0 to 4 and then to 8.
      case VK_PRIOR: i = std::max(0, i - page + 1); break;
      case VK_NEXT: i = std::min(Count() - 1, i + page - 1); break;
      case VK_SPACE:
        if (Multi()) {
          // Passing ctrl as true makes Space flip just this item in extended selection instead of
          // clearing the others.
          Choose(i, false, true, true);
          NotifySel();
        }
        return;
      case VK_RETURN:
        // The list does not close itself. It reports to the combo, whose EndDrop hides it and
        // sends the notifications.
        if (combo) SendMessage(combo, ListEndMessage(), TRUE, 0);
        return;
      case VK_ESCAPE:
        if (combo) SendMessage(combo, ListEndMessage(), FALSE, 0);
        return;
      default:
        return;
    }
    const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    // In this style the arrow keys move only the caret; Space is what changes an item.
    if (Style() & LBS_MULTIPLESEL) {
      caret = i;
      EnsureVisible(i);
      Invalidate();
      return;
    }
    Choose(i, shift, ctrl && (Style() & LBS_EXTENDEDSEL), false);
    NotifySel();
  }

  void FontChanged(WPARAM, LPARAM) override {
    // Clearing the height makes DefaultHeight measure the new font, which also drops a height set
    // by LB_SETITEMHEIGHT. Owner-drawn lists keep theirs.
    if (!OwnerDraw()) itemHeight = 0;
    UpdateScroll();
  }

  LRESULT Proc(UINT m, WPARAM w, LPARAM l) override {
    LRESULT r = 0;
    if (FontMessage(m, w, l, &r) || PaintMessage(m, w, &r)) return r;
    // A registered message gets its number at run time and cannot be a case label, so it is tested
    // before the switch.
    if (m == ListEndMessage()) return 0;
    // Signed view of wParam, so that an index of -1 arrives as -1 and not as a huge number.
    const int wi = static_cast<int>(static_cast<LPARAM>(w));
    switch (m) {
      case WM_CREATE:
        // Measures at creation, which is when the owner of a list with fixed owner-drawn rows
        // receives WM_MEASUREITEM.
        DefaultHeight();
        UpdateScroll();
        return 0;
      case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
      case WM_SIZE:
        UpdateScroll();
        return 0;
      case WM_SETREDRAW: {
        const LONG_PTR st = GetWindowLongPtr(hwnd, GWL_STYLE);
        // The redraw state lives in the LBS_NOREDRAW style bit, which Redraws reads. Turning it on
        // again repaints the whole list to show what changed meanwhile.
        SetWindowLongPtr(hwnd, GWL_STYLE, w ? (st & ~static_cast<LONG_PTR>(LBS_NOREDRAW)) : (st | LBS_NOREDRAW));
        if (w) Invalidate();
        return 0;
      }
      case WM_SETFOCUS:
        // Gives the keyboard a starting row: the selected item if there is one, otherwise the
        // first.
        if (caret < 0 && !items.empty()) caret = cursel >= 0 ? cursel : 0;
        Invalidate();
        if (!combo) Command(LBN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        Invalidate();
        if (!combo) Command(LBN_KILLFOCUS);
        return 0;
      case WM_LBUTTONDOWN: {
        const Point p = MousePoint(l);
        bool outside = false;
        const int i = ItemAt(p, &outside);
        if (combo) {
          // The capture brings clicks from anywhere to a dropped list, so a press outside its
          // client area means that the user clicked away, and it cancels the drop.
          if (!Client().Contains(p)) {
            SendMessage(combo, ListEndMessage(), FALSE, 0);
            return 0;
          }
          tracking = true;
          ignoreFirstUp = false;
          // Selects without calling NotifySel; for a dropped list, EndDrop compares the selections
          // and notifies the owner after the release.
          Choose(i, false, false, false);
          return 0;
        }
        SetFocus(hwnd);
        Choose(i, (w & MK_SHIFT) != 0, (w & MK_CONTROL) != 0, true);
        // With the capture the release arrives here even if the mouse has left the list, and that
        // release is what sends LBN_SELCHANGE.
        SetCapture(hwnd);
        tracking = true;
        return 0;
      }
      case WM_MOUSEMOVE: {
        const Point p = MousePoint(l);
        if (combo && IsWindowVisible(hwnd) && Client().Contains(p)) {
          bool outside = false;
          const int i = ItemAt(p, &outside);
          // In a combo's list the selection follows the mouse with no button held. Nothing is
          // notified, and cancelling a drop restores the earlier selection.
          if (i != cursel && !outside) SelectSingle(i);
          return 0;
        }
        // Dragging moves a single selection along; the multiple styles ignore it. Points outside
        // are accepted too, as ItemAt maps them to the first row shown or the last item.
        if (tracking && !Multi() && !combo) {
          bool outside = false;
          const int i = ItemAt(p, &outside);
          if (i >= 0 && i != cursel) {
            SelectSingle(i);
            selChangedByMouse = true;
          }
        }
        return 0;
      }
      case WM_LBUTTONUP: {
        if (combo) {
          const Point p = MousePoint(l);
          if (ignoreFirstUp && !Client().Contains(p)) {
            ignoreFirstUp = false;
            return 0;
          }
          // A release inside the list accepts the selection. One outside leaves the list open,
          // such as that of the click on the combo that opened it, which arrives here through the
          // capture.
          if (Client().Contains(p)) SendMessage(combo, ListEndMessage(), TRUE, 0);
          return 0;
        }
        if (!tracking) return 0;
        tracking = false;
        EndCapture();
        NotifySel();
        return 0;
      }
      case WM_LBUTTONDBLCLK:
        if (combo) return 0;
        if (Notifies()) Command(LBN_DBLCLK);
        return 0;
      case WM_CAPTURECHANGED:
        tracking = false;
        // Another window took the capture while the list was open, so the drop is cancelled. The
        // message is posted, which lets the capture change finish before EndDrop runs. An ordinary
        // close does not get here, since Drop hides the list before it releases the capture.
        if (combo && IsWindowVisible(hwnd) && reinterpret_cast<Hwnd>(l) != hwnd)
          PostMessage(combo, ListEndMessage(), FALSE, 0);
        return 0;
      case WM_KEYDOWN:
        Key(static_cast<UINT>(w));
        return 0;
      case WM_CHAR: {
        if (!HasStrings() || w < 0x20) return 0;
        // The search begins behind the caret, so typing the same letter again moves through the
        // matches: with ant, apple, bee and the caret on ant, "a" goes to apple and the next "a"
        // back to ant.
        const int i = Find(caret, std::wstring(1, static_cast<wchar_t>(w)).c_str(), false);
        if (i >= 0) {
          Choose(i, false, false, false);
          NotifySel();
        }
        return 0;
      }
      case WM_VSCROLL: {
        const int vis = VisibleCount();
        int t = top;
        if (ScrollRow(w, vis, std::max(0, Count() - vis), &t)) SetTop(t);
        return 0;
      }
      case WM_MOUSEWHEEL: {
        const int vis = VisibleCount();
        // The inner max keeps the range valid when all items fit and the count is no larger than
        // the page.
        SetTop(std::clamp(top - WheelRows(w), 0, std::max(0, Count() - vis)));
        return 0;
      }
      case LB_ADDSTRING:
        return Insert(-1, reinterpret_cast<const wchar_t*>(l), l);
      case LB_INSERTSTRING:
        // A negative index becomes the count here, so the item is appended even in a sorted list.
        // Passing -1 through would make Insert sort it in.
        return Insert(wi < 0 ? Count() : wi, reinterpret_cast<const wchar_t*>(l), l);
      case LB_DELETESTRING: {
        if (!Valid(wi)) return LB_ERR;
        Deleted(wi);
        items.erase(items.begin() + wi);
        // Deleting the selected item leaves nothing selected; a selection further down moves up
        // with its item.
        if (cursel == wi) cursel = -1;
        else if (cursel > wi) --cursel;
        // Keeps the index within the shorter list; when the last item goes, it becomes -1, meaning
        // none.
        if (caret >= Count()) caret = Count() - 1;
        if (anchor >= Count()) anchor = Count() - 1;
        if (top >= Count()) top = std::max(0, Count() - 1);
        UpdateScroll();
        Invalidate();
        return Count();
      }
      case LB_RESETCONTENT:
        // Reports the items while they are all still stored, because Deleted reads the data by
        // index.
        for (int i = Count() - 1; i >= 0; --i) Deleted(i);
        items.clear();
        cursel = caret = anchor = -1;
        top = 0;
        UpdateScroll();
        Invalidate();
        return 0;
      case LB_GETCOUNT:
        return Count();
      case LB_GETTEXT: {
        if (!Valid(wi)) return LB_ERR;
        if (!HasStrings()) {
          // Without strings the "text" is the data value itself, and LB_GETTEXTLEN accordingly
          // answers the size of that value.
          if (l) *reinterpret_cast<ULONG_PTR*>(l) = items[static_cast<std::size_t>(wi)].data;
          return static_cast<LRESULT>(sizeof(ULONG_PTR));
        }
        const std::wstring& s = items[static_cast<std::size_t>(wi)].text;
        auto* out = reinterpret_cast<wchar_t*>(l);
        if (!out) return LB_ERR;
        // The message carries no buffer size. The caller has to provide room for the length from
        // LB_GETTEXTLEN plus the terminating null.
        std::copy(s.begin(), s.end(), out);
        out[s.size()] = 0;
        return static_cast<LRESULT>(s.size());
      }
      case LB_GETTEXTLEN:
        if (!Valid(wi)) return LB_ERR;
        return HasStrings() ? static_cast<LRESULT>(items[static_cast<std::size_t>(wi)].text.size())
                            : static_cast<LRESULT>(sizeof(ULONG_PTR));
      case LB_GETITEMDATA:
        if (!Valid(wi)) return LB_ERR;
        return static_cast<LRESULT>(items[static_cast<std::size_t>(wi)].data);
      case LB_SETITEMDATA:
        if (!Valid(wi)) return LB_ERR;
        items[static_cast<std::size_t>(wi)].data = static_cast<ULONG_PTR>(l);
        return LB_OKAY;
      case LB_SETCURSEL:
        if (Multi()) return LB_ERR;
        // An index of -1 is the way to clear the selection; the answer is LB_ERR even though the
        // clearing took place.
        if (!Valid(wi)) {
          SelectSingle(-1);
          return LB_ERR;
        }
        SelectSingle(wi);
        EnsureVisible(wi);
        return wi;
      case LB_GETCURSEL:
        // In the multiple styles this is the caret and not a selected item; before there is a
        // caret, a list with items answers 0.
        if (Multi()) return Valid(caret) ? caret : (items.empty() ? LB_ERR : 0);
        return Valid(cursel) ? cursel : LB_ERR;
      case LB_SETSEL: {
        if (!Multi()) return LB_ERR;
        // Here the index is in lParam and wParam says on or off. An index of -1 applies to all
        // items.
        const int i = static_cast<int>(l);
        if (i == -1) {
          SelectRange(0, Count() - 1, w != 0);
          return LB_OKAY;
        }
        if (!Valid(i)) return LB_ERR;
        items[static_cast<std::size_t>(i)].sel = w != 0;
        // Only selecting moves the caret and the anchor; deselecting leaves them.
        if (w) caret = anchor = i;
        Invalidate();
        return LB_OKAY;
      }
      case LB_GETSEL:
        if (!Valid(wi)) return LB_ERR;
        return IsSel(wi) ? 1 : 0;
      case LB_GETSELCOUNT: {
        if (!Multi()) return LB_ERR;
        return std::count_if(items.begin(), items.end(), [](const Item& it) { return it.sel; });
      }
      case LB_GETSELITEMS: {
        if (!Multi()) return LB_ERR;
        auto* out = reinterpret_cast<int*>(l);
        int n = 0;
        // wParam is the capacity of the caller's array in entries, so copying stops there even if
        // more items are selected.
        for (int i = 0; i < Count() && n < wi; ++i)
          if (items[static_cast<std::size_t>(i)].sel) out[n++] = i;
        return n;
      }
      case LB_SELITEMRANGE:
        if (!Multi()) return LB_ERR;
        // Both ends share one lParam with 16 bits each, so this message reaches no index above
        // 65535; LB_SELITEMRANGEEX takes full integers.
        SelectRange(LOWORD(static_cast<std::uintptr_t>(l)), HIWORD(static_cast<std::uintptr_t>(l)), w != 0);
        return LB_OKAY;
      case LB_SELITEMRANGEEX: {
        if (!Multi()) return LB_ERR;
        const int a = wi, b = static_cast<int>(l);
        // The order of the ends carries the meaning: 2 and 5 select items 2 to 5, while 5 and 2
        // deselect the same items.
        if (a <= b) SelectRange(a, b, true);
        else SelectRange(b, a, false);
        return LB_OKAY;
      }
      case LB_FINDSTRING:
        return Find(wi, reinterpret_cast<const wchar_t*>(l), false);
      case LB_FINDSTRINGEXACT:
        return Find(wi, reinterpret_cast<const wchar_t*>(l), true);
      case LB_SELECTSTRING: {
        if (Multi()) return LB_ERR;
        const int i = Find(wi, reinterpret_cast<const wchar_t*>(l), false);
        if (i >= 0) {
          SelectSingle(i);
          EnsureVisible(i);
        }
        return i;
      }
      case LB_GETTOPINDEX:
        return top;
      case LB_SETTOPINDEX:
        // Index 0 is accepted for an empty list, although no such item exists.
        if (!Valid(wi) && !(wi == 0 && items.empty())) return LB_ERR;
        SetTop(wi);
        return LB_OKAY;
      case LB_GETITEMRECT: {
        if (!Valid(wi) && !(wi == 0 && items.empty())) return LB_ERR;
        if (l) *reinterpret_cast<Rect*>(l) = ItemRect(wi);
        return 1;
      }
      case LB_SETITEMHEIGHT: {
        // Holds the height between 1 and 255. With variable rows it applies to the given item;
        // otherwise it applies to the whole list and the index is ignored.
        const int h = std::clamp(static_cast<int>(LOWORD(static_cast<std::uintptr_t>(l))), 1, 255);
        if (Variable()) {
          if (!Valid(wi)) return LB_ERR;
          items[static_cast<std::size_t>(wi)].height = h;
        } else {
          itemHeight = h;
        }
        UpdateScroll();
        Invalidate();
        return LB_OKAY;
      }
      case LB_GETITEMHEIGHT:
        if (Variable() && !Valid(wi) && !items.empty()) return LB_ERR;
        return HeightOf(wi);
      case LB_ITEMFROMPOINT: {
        bool outside = false;
        const int i = ItemAt(MousePoint(l), &outside);
        // The low word is the nearest item and the high word is 1 for a point outside. An empty
        // list gives item 0, not -1, so callers need the count to tell the two apart.
        return MAKELPARAM(std::max(0, i), outside ? 1 : 0);
      }
      case LB_GETCARETINDEX:
        return Valid(caret) ? caret : (items.empty() ? LB_ERR : 0);
      case LB_SETCARETINDEX:
        if (!Valid(wi)) return LB_ERR;
        caret = wi;
        EnsureVisible(wi);
        Invalidate();
        return LB_OKAY;
      case LB_GETANCHORINDEX:
        return Valid(anchor) ? anchor : 0;
      case LB_SETANCHORINDEX:
        if (!Valid(wi)) return LB_ERR;
        anchor = wi;
        return LB_OKAY;
      case LB_SETTABSTOPS: {
        tabs.clear();
        const int* p = reinterpret_cast<const int*>(l);
        for (int i = 0; p && i < wi; ++i) tabs.push_back(p[i]);
        return TRUE;
      }
      case LB_SETHORIZONTALEXTENT:
        hExtent = wi;
        return 0;
      case LB_GETHORIZONTALEXTENT:
        return hExtent;
      case LB_SETCOLUMNWIDTH:
        return 0;
      case LB_INITSTORAGE:
        items.reserve(items.size() + w);
        return static_cast<LRESULT>(items.capacity());
      default:
        return Def(m, w, l);
    }
  }

  // Called by the combo box when it drops the list.
  void Dropped() {
    ignoreFirstUp = true;
    // Starts the keyboard at the selected item and scrolls to it. This depends on the size of the
    // list, so Drop calls it after placing the window.
    if (Valid(cursel)) {
      caret = cursel;
      EnsureVisible(cursel);
    }
    Invalidate();
  }
};

// "ComboBox".
class ComboCtl final : public Control {
 public:
  ComboCtl(Hwnd h, CREATESTRUCT* cs) : Control(h) {
    // The height given at creation is that of the field and the dropped list together. WM_CREATE
    // then shrinks the window to the field.
    if (cs) droppedHeight = cs->cy;
  }
  Hwnd edit = nullptr;
  // Created in WM_CREATE and reset to null in WM_DESTROY; Sel answers -1 while it is null.
  Hwnd list = nullptr;
  bool dropped = false;
  bool extendedUi = false;
  // Height of field plus list; Drop subtracts the window's own height to get the room for the
  // list.
  int droppedHeight = 100;
  // Least width of the dropped list; 0 lets the width of the combo box decide.
  int droppedWidth = 0;
  // Set by CB_SETITEMHEIGHT; 0 means that the height follows the font.
  int fieldHeight = 0;
  // Selection when the list was opened. EndDrop restores it on cancel and compares with it on
  // accept.
  int selAtDrop = -1;
  bool buttonDown = false;

  // The kinds are numbers in the low two bits, not flags: CBS_DROPDOWNLIST (3) has the bits of
  // both CBS_SIMPLE (1) and CBS_DROPDOWN (2). Compare the whole value instead of testing a bit.
  DWORD Kind() const { return Style() & 3; }
  bool HasEdit() const { return Kind() != CBS_DROPDOWNLIST; }
  int FieldHeight() {
    if (fieldHeight > 0) return fieldHeight;
    FontDc dc(*this);
    // The 6 pixels are 3 above and 3 below the text, and Layout places the edit field to match.
    // The value is not cached, so a new font takes effect at once.
    return LineHeight(dc) + 6;
  }
  // An empty rectangle stands for "no button" in a simple combo. Otherwise, with a client width of
  // 120, a button width of 17 and a field height of 24, it is 101, 2, 118, 22.
  Rect ButtonRect() {
    const Rect c = Client();
    if (Kind() == CBS_SIMPLE) return Rect{};
    const int bw = GetSystemMetrics(SM_CXVSCROLL);
    return Rect{c.right - bw - 2, 2, c.right - 2, FieldHeight() - 2};
  }
  int Sel() const { return list ? static_cast<int>(SendMessage(list, LB_GETCURSEL, 0, 0)) : -1; }
  std::wstring ItemText(int i) const {
    const int n = static_cast<int>(SendMessage(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0));
    if (n < 0) return {};
    // One character more than the text, because LB_GETTEXT also writes a terminating null; the
    // resize below removes it again.
    std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
    SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<std::size_t>(n));
    return s;
  }
  // Works out from the combo's styles what HasStrings says in the list. Where it is false,
  // LB_GETTEXT delivers a data value that must not be shown as text.
  bool ListHasStrings() const {
    return !(Style() & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) || (Style() & CBS_HASSTRINGS);
  }
  // The edit field shows the selected item.
  void SyncEdit() {
    const int i = Sel();
    const std::wstring s = (i >= 0 && ListHasStrings()) ? ItemText(i) : std::wstring();
    if (edit) {
      SetWindowText(edit, s.c_str());
      SendMessage(edit, EM_SETSEL, 0, -1);
    } else {
      // Goes straight to Def, past this class's own WM_SETTEXT, which would look the text up,
      // select it and call SyncEdit again without end.
      Def(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s.c_str()));
    }
    Invalidate();
  }

  void Layout() {
    const Rect c = Client();
    const int fh = FieldHeight();
    if (edit) {
      const Rect b = ButtonRect();
      const int right = Kind() == CBS_SIMPLE ? c.right - 2 : b.left - 1;
      MoveWindow(edit, 3, 3, std::max(0, right - 3), fh - 6, TRUE);
    }
    // Only a simple combo has its list inside the window, below the field. A drop-down list is
    // placed by Drop each time it opens.
    if (list && Kind() == CBS_SIMPLE) MoveWindow(list, 0, fh, c.right, std::max(0, c.bottom - fh), TRUE);
  }

  void Drop(bool show) {
    if (!list || Kind() == CBS_SIMPLE || show == dropped) return;
    if (show) {
      // Sent before the items are counted, so an owner that fills the list in answer to it gets a
      // list of the right size.
      Command(CBN_DROPDOWN);
      Rect wr;
      GetWindowRect(hwnd, &wr);
      const int count = static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0));
      const int ih = static_cast<int>(SendMessage(list, LB_GETITEMHEIGHT, 0, 0));
      const int want = std::max(1, count) * ih + 2;
      // Shrinks the list to its items within the dropped height, but shows at least one row. With
      // rows of 16, a dropped height of 200 and a field of 24, 20 items want 322 and get 176,
      // while 3 items get 50.
      const int h = std::max(ih + 2, std::min(want, droppedHeight - wr.Height()));
      const int wdt = std::max(wr.Width(), droppedWidth);
      SetWindowPos(list, HWND_TOPMOST, wr.left, wr.bottom, wdt, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
      dropped = true;
      // Taken after CBN_DROPDOWN, so a selection made by the owner in answer to it counts as the
      // starting point.
      selAtDrop = Sel();
      // A module's own class may serve the list window, so the direct call is made only if this
      // class is behind it.
      if (auto* lb = As<ListBoxCtl>(list)) lb->Dropped();
      // From here on the list sees clicks anywhere, which is how a click elsewhere closes it.
      SetCapture(list);
    } else {
      // The flag is cleared and the list hidden before the capture is released; a list still
      // visible at that moment would take the loss as a cancel.
      dropped = false;
      ShowWindow(list, SW_HIDE);
      if (GetCapture() == list) ReleaseCapture();
    }
    Invalidate();
  }
  void EndDrop(bool ok) {
    if (!dropped) return;
    // Copied first, as the owner may open the list again while handling one of the notifications,
    // which would overwrite selAtDrop.
    const int before = selAtDrop;
    Drop(false);
    if (ok) {
      Command(CBN_SELENDOK);
      SyncEdit();
      Command(CBN_CLOSEUP);
      // Compared with the selection at opening, so moving about and coming back to the same item
      // reports no change.
      if (Sel() != before) Command(CBN_SELCHANGE);
    } else {
      Command(CBN_SELENDCANCEL);
      // Hovering and arrow keys have moved the selection inside the list. A saved value of -1
      // clears it again.
      SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(before), 0);
      Command(CBN_CLOSEUP);
    }
  }

  void Paint(HDC dc) override {
    const Rect c = Client();
    HGDIOBJ oldFont = SelectObject(dc, Font());
    HBRUSH bg = CtlColor(dc, HasEdit() ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC);
    const int fh = FieldHeight();
    // In a simple combo the field is only the top strip, with the list below it; in the other
    // kinds it fills the client area.
    Rect field{0, 0, c.right, Kind() == CBS_SIMPLE ? fh : c.bottom};
    Fill(dc, c, Sys(COLOR_BTNFACE));
    if (bg) FillRect(dc, &field, bg);
    Edge(dc, field, EDGE_SUNKEN, BF_RECT);
    if (Kind() != CBS_SIMPLE) {
      Rect b = ButtonRect();
      DrawFrameControl(dc, &b, DFC_SCROLL,
                       DFCS_SCROLLCOMBOBOX | (buttonDown ? DFCS_PUSHED : 0) |
                           (Enabled() ? 0 : DFCS_INACTIVE));
    }
    if (Kind() == CBS_DROPDOWNLIST) {
      const Rect b = ButtonRect();
      Rect tr{3, 3, b.left - 1, fh - 3};
      const int sel = Sel();
      if (Style() & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) {
        const ULONG_PTR data =
            sel >= 0 ? static_cast<ULONG_PTR>(SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(sel), 0)) : 0;
        SendDrawItem(GetParent(hwnd),
                     {.CtlType = ODT_COMBOBOX,
                      .CtlID = static_cast<UINT>(Id()),
                      .itemID = static_cast<UINT>(sel),
                      .itemState = ODS_COMBOBOXEDIT | (Focused() && !dropped ? ODS_SELECTED | ODS_FOCUS : 0) |
                                   (Enabled() ? 0 : ODS_DISABLED),
                      .hwndItem = hwnd,
                      .hDC = dc,
                      .rcItem = tr,
                      .itemData = data});
      } else {
        // While the list is open the highlight belongs to it, so the field shows none.
        const bool hi = Focused() && !dropped;
        if (hi) Fill(dc, tr, Sys(COLOR_HIGHLIGHT));
        SetTextColor(dc, !Enabled() ? Sys(COLOR_GRAYTEXT)
                                    : hi ? Sys(COLOR_HIGHLIGHTTEXT) : GetTextColor(dc));
        Rect t2 = tr;
        t2.left += 2;
        if (sel >= 0) Text(dc, ItemText(sel), t2, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        if (hi) DrawFocusRect(dc, &tr);
      }
    }
    SelectObject(dc, oldFont);
  }

  // Messages with the same meaning as the list box's.
  static UINT ListMessage(UINT m) {
    switch (m) {
      case CB_ADDSTRING: return LB_ADDSTRING;
      case CB_INSERTSTRING: return LB_INSERTSTRING;
      case CB_DELETESTRING: return LB_DELETESTRING;
      case CB_GETCOUNT: return LB_GETCOUNT;
      case CB_GETLBTEXT: return LB_GETTEXT;
      case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
      case CB_FINDSTRING: return LB_FINDSTRING;
      case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
      case CB_GETITEMDATA: return LB_GETITEMDATA;
      case CB_SETITEMDATA: return LB_SETITEMDATA;
      case CB_GETCURSEL: return LB_GETCURSEL;
      case CB_GETTOPINDEX: return LB_GETTOPINDEX;
      case CB_SETTOPINDEX: return LB_SETTOPINDEX;
      case CB_INITSTORAGE: return LB_INITSTORAGE;
      // 0 tells Proc that the message is not simply passed on. CB_SETCURSEL, CB_SELECTSTRING and
      // CB_RESETCONTENT end up here, because they must also update the field.
      default: return 0;
    }
  }

  void FontChanged(WPARAM w, LPARAM l) override {
    // The children get the font first; Layout then places them by the new field height.
    if (edit) SendMessage(edit, WM_SETFONT, w, l);
    if (list) SendMessage(list, WM_SETFONT, w, l);
    Layout();
  }

  LRESULT Proc(UINT m, WPARAM w, LPARAM l) override {
    LRESULT r = 0;
    if (FontMessage(m, w, l, &r) || PaintMessage(m, w, &r)) return r;
    if (m == ListEndMessage()) {
      EndDrop(w != 0);
      return 0;
    }
    if (const UINT lm = ListMessage(m)) {
      if (!list) return CB_ERR;
      r = SendMessage(list, lm, w, l);
      // Adding or deleting items can affect the selected item, which the field of a drop-down list
      // shows.
      if (m == CB_DELETESTRING || m == CB_INSERTSTRING || m == CB_ADDSTRING) Invalidate();
      return r;
    }
    switch (m) {
      case WM_CREATE: {
        const DWORD st = Style();
        // LBS_COMBOBOX together with the handle passed as the last creation argument ties the list
        // to this combo. The remaining combo styles are translated into their list box
        // counterparts.
        DWORD ls = WS_VSCROLL | WS_BORDER | LBS_COMBOBOX | LBS_NOTIFY |
                   ((st & CBS_SORT) ? LBS_SORT : 0) | ((st & CBS_HASSTRINGS) ? LBS_HASSTRINGS : 0) |
                   ((st & CBS_OWNERDRAWFIXED) ? LBS_OWNERDRAWFIXED : 0) |
                   ((st & CBS_OWNERDRAWVARIABLE) ? LBS_OWNERDRAWVARIABLE : 0) |
                   ((st & CBS_DISABLENOSCROLL) ? LBS_DISABLENOSCROLL : 0);
        // A simple combo shows its list all the time as a child. The others use a popup, which may
        // reach beyond the combo's own window and stays hidden until Drop.
        if (Kind() == CBS_SIMPLE)
          ls |= WS_CHILD | WS_VISIBLE;
        else
          ls |= WS_POPUP;
        list = CreateWindowEx(Kind() == CBS_SIMPLE ? 0 : WS_EX_TOOLWINDOW | WS_EX_TOPMOST, WC_COMBOLBOX,
                              L"", ls, 0, 0, 10, 10, hwnd,
                              Kind() == CBS_SIMPLE ? reinterpret_cast<HMENU>(static_cast<std::intptr_t>(1000)) : nullptr,
                              // The list is made with the combo box's own module, as Windows
                              // does, so that a module's own "ComboLBox" class serves it.
                              reinterpret_cast<HINSTANCE>(GetWindowLongPtr(hwnd, GWLP_HINSTANCE)),
                              hwnd);
        if (HasEdit()) {
          DWORD es = WS_CHILD | WS_VISIBLE | ES_LEFT;
          if (st & CBS_AUTOHSCROLL) es |= ES_AUTOHSCROLL;
          if (st & CBS_UPPERCASE) es |= ES_UPPERCASE;
          if (st & CBS_LOWERCASE) es |= ES_LOWERCASE;
          edit = CreateWindowEx(0, WC_EDIT, L"", es, 0, 0, 10, 10, hwnd,
                                reinterpret_cast<HMENU>(static_cast<std::intptr_t>(1001)), nullptr, nullptr);
        }
        if (Kind() != CBS_SIMPLE) {
          Rect wr;
          GetWindowRect(hwnd, &wr);
          // The height asked for equals FieldHeight, so WM_WINDOWPOSCHANGING lets it pass and the
          // dropped height stored by the constructor survives.
          SetWindowPos(hwnd, nullptr, 0, 0, wr.Width(), FieldHeight(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        Layout();
        return 0;
      }
      case WM_WINDOWPOSCHANGING: {
        auto* wp = reinterpret_cast<WINDOWPOS*>(l);
        // A drop-down combo keeps the height of its field. A larger height asked for is taken as
        // the new dropped height: with a field of 22, a resize to 200 stores 200 and leaves the
        // window at 22. A smaller one is just replaced.
        if (Kind() != CBS_SIMPLE && !(wp->flags & SWP_NOSIZE) && wp->cy != FieldHeight()) {
          if (wp->cy > FieldHeight()) droppedHeight = wp->cy;
          wp->cy = FieldHeight();
        }
        return 0;
      }
      case WM_SIZE:
        Layout();
        Invalidate();
        return 0;
      case WM_DESTROY:
        // A child list goes away together with its parent; the popup is destroyed here.
        if (list && Kind() != CBS_SIMPLE) DestroyWindow(list);
        list = nullptr;
        return 0;
      case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
      case WM_SETFOCUS:
        if (edit) {
          // The focus belongs in the edit field. CBN_SETFOCUS is not sent here, since EN_SETFOCUS
          // from the edit field leads to it in WM_COMMAND; losing the focus works the same way.
          SetFocus(edit);
          return 0;
        }
        Invalidate();
        Command(CBN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        if (!edit) {
          Invalidate();
          Command(CBN_KILLFOCUS);
        }
        return 0;
      case WM_ENABLE:
        if (edit) EnableWindow(edit, static_cast<BOOL>(w));
        Invalidate();
        return 0;
      case WM_LBUTTONDOWN: {
        const Point p = MousePoint(l);
        if (!edit) SetFocus(hwnd);
        // Without an edit field the whole combo acts as the button.
        if (Kind() == CBS_DROPDOWNLIST || ButtonRect().Contains(p)) {
          if (dropped)
            EndDrop(false);
          else
            Drop(true);
        }
        return 0;
      }
      case WM_KEYDOWN: {
        const UINT vk = static_cast<UINT>(w);
        if (vk == VK_F4 || ((vk == VK_DOWN || vk == VK_UP) && GetKeyState(VK_MENU) < 0)) {
          // Closing by key accepts the current item, while a click on the combo cancels.
          if (dropped) EndDrop(true);
          else Drop(true);
          return 0;
        }
        if (dropped) {
          // The focus stays with the combo, so the open list gets its keys from here, including
          // Return and Escape, which end the drop.
          SendMessage(list, WM_KEYDOWN, w, l);
          return 0;
        }
        const int count = static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0));
        int i = Sel();
        int ni = i;
        // With the list closed, keys change the selection at once. With 5 items and none selected,
        // Down gives min(4, 0) = 0; on an empty list it stays at -1 and nothing is sent.
        if (vk == VK_DOWN || vk == VK_RIGHT) ni = std::min(count - 1, i + 1);
        if (vk == VK_UP || vk == VK_LEFT) ni = std::max(0, i - 1);
        if (vk == VK_HOME) ni = 0;
        if (vk == VK_END) ni = count - 1;
        if (ni != i && ni >= 0) {
          SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(ni), 0);
          SyncEdit();
          // Sent here because LB_SETCURSEL does not notify.
          Command(CBN_SELCHANGE);
        }
        return 0;
      }
      case WM_CHAR: {
        if (edit || w < 0x20) return 0;
        const std::wstring s(1, static_cast<wchar_t>(w));
        const int i = static_cast<int>(SendMessage(list, LB_FINDSTRING, static_cast<WPARAM>(Sel()), reinterpret_cast<LPARAM>(s.c_str())));
        // When the selected item is the only match, the search comes round to it again, and no
        // change is reported.
        if (i >= 0 && i != Sel()) {
          SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
          SyncEdit();
          Command(CBN_SELCHANGE);
        }
        return 0;
      }
      case WM_COMMAND: {
        const Hwnd from = reinterpret_cast<Hwnd>(l);
        const UINT code = HIWORD(w);
        // The second test matters when there is no edit field: a command without a sender would
        // otherwise match the null handle.
        if (from == edit && edit) {
          if (code == EN_CHANGE) Command(CBN_EDITCHANGE);
          if (code == EN_UPDATE) Command(CBN_EDITUPDATE);
          if (code == EN_SETFOCUS) Command(CBN_SETFOCUS);
          if (code == EN_KILLFOCUS) Command(CBN_KILLFOCUS);
        } else if (from == list && list) {
          // A dropped list's changes are not passed on while it is open; EndDrop reports the
          // outcome. A simple list has no drop to end, so its changes go out directly.
          if (code == LBN_SELCHANGE && Kind() == CBS_SIMPLE) {
            SyncEdit();
            Command(CBN_SELCHANGE);
          }
          if (code == LBN_DBLCLK) Command(CBN_DBLCLK);
        }
        return 0;
      }
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORLISTBOX:
      case WM_CTLCOLORSTATIC:
        // Colour requests from the edit field and the list go on to the parent under the combo's
        // handle, so the parent can treat the whole control as one.
        if (Hwnd p = GetParent(hwnd)) return SendMessage(p, m, w, reinterpret_cast<LPARAM>(hwnd));
        return Def(m, w, l);
      case WM_SETTEXT: {
        const std::wstring s = FromPtr(reinterpret_cast<const wchar_t*>(l));
        if (edit) {
          SetWindowText(edit, s.c_str());
          Def(m, w, l);
          return TRUE;
        }
        // Without an edit field, setting the text means selecting the item that matches it
        // entirely, apart from case. If there is none, the selection stays and CB_ERR is returned.
        const int i = static_cast<int>(SendMessage(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(s.c_str())));
        if (i < 0) return CB_ERR;
        SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
        SyncEdit();
        return TRUE;
      }
      case WM_GETTEXT:
      case WM_GETTEXTLENGTH: {
        std::wstring s;
        // The text is taken from the edit field or the selected item at the time of asking.
        if (edit) s = GetWindowText(edit);
        else if (Sel() >= 0 && ListHasStrings()) s = ItemText(Sel());
        if (m == WM_GETTEXTLENGTH) return static_cast<LRESULT>(s.size());
        return CopyOut(s, reinterpret_cast<wchar_t*>(l), static_cast<int>(w));
      }
      case CB_SETCURSEL: {
        if (!list) return CB_ERR;
        r = SendMessage(list, LB_SETCURSEL, w, 0);
        // Runs also after LB_ERR, because an index of -1 clears the selection and the field has to
        // become empty with it.
        SyncEdit();
        return r;
      }
      case CB_SELECTSTRING: {
        if (!list) return CB_ERR;
        r = SendMessage(list, LB_SELECTSTRING, w, l);
        // A failed search has left the selection alone, so the field is left alone too.
        if (r >= 0) SyncEdit();
        return r;
      }
      case CB_RESETCONTENT:
        if (list) SendMessage(list, LB_RESETCONTENT, 0, 0);
        if (edit) SetWindowText(edit, L"");
        Invalidate();
        return CB_OKAY;
      case CB_GETEDITSEL:
        if (!edit) return CB_ERR;
        return SendMessage(edit, EM_GETSEL, w, l);
      case CB_SETEDITSEL:
        if (!edit) return CB_ERR;
        // Start and end are 16-bit halves of lParam. The signed conversion turns 0xFFFF into -1,
        // which has a special meaning for EM_SETSEL: as the end it stands for the end of the text.
        SendMessage(edit, EM_SETSEL, static_cast<WPARAM>(static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(l)))),
                    static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(l))));
        return TRUE;
      case CB_LIMITTEXT:
        if (!edit) return CB_ERR;
        SendMessage(edit, EM_LIMITTEXT, w, 0);
        return TRUE;
      case CB_SHOWDROPDOWN:
        if (w) Drop(true);
        else EndDrop(false);
        return TRUE;
      case CB_GETDROPPEDSTATE:
        return dropped ? TRUE : FALSE;
      case CB_GETDROPPEDCONTROLRECT: {
        Rect wr;
        GetWindowRect(hwnd, &wr);
        // Worked out from the stored height, so the answer is the same whether the list is open or
        // closed.
        wr.bottom = wr.top + std::max(droppedHeight, wr.Height());
        if (l) *reinterpret_cast<Rect*>(l) = wr;
        return TRUE;
      }
      case CB_SETEXTENDEDUI:
        extendedUi = w != 0;
        return CB_OKAY;
      case CB_GETEXTENDEDUI:
        return extendedUi ? TRUE : FALSE;
      case CB_SETDROPPEDWIDTH:
        droppedWidth = static_cast<int>(w);
        // The answer is the width in effect: a value below the combo's own client width does not
        // make the list narrower.
        return std::max<LRESULT>(droppedWidth, Client().Width());
      case CB_GETDROPPEDWIDTH:
        return std::max<LRESULT>(droppedWidth, Client().Width());
      case CB_SETITEMHEIGHT: {
        const int wi = static_cast<int>(static_cast<LPARAM>(w));
        if (wi == -1) {
          // Index -1 means the field. The height counts the text only, so 20 is stored as 26 and
          // CB_GETITEMHEIGHT answers 20 again. It must be stored before SetWindowPos, because
          // WM_WINDOWPOSCHANGING forces the height to FieldHeight.
          fieldHeight = static_cast<int>(l) + 6;
          Rect wr;
          GetWindowRect(hwnd, &wr);
          if (Kind() != CBS_SIMPLE)
            SetWindowPos(hwnd, nullptr, 0, 0, wr.Width(), fieldHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
          Layout();
          return CB_OKAY;
        }
        return SendMessage(list, LB_SETITEMHEIGHT, w, l);
      }
      case CB_GETITEMHEIGHT:
        if (static_cast<int>(static_cast<LPARAM>(w)) == -1) return FieldHeight() - 6;
        return SendMessage(list, LB_GETITEMHEIGHT, w, 0);
      case CB_GETCOMBOBOXINFO: {
        auto* info = reinterpret_cast<COMBOBOXINFO*>(l);
        if (!info) return FALSE;
        const Rect b = ButtonRect();
        // Without a button the text area runs to the right edge of the field instead of stopping
        // before the button.
        info->rcItem = Rect{3, 3, b.IsEmpty() ? Client().right - 3 : b.left - 1, FieldHeight() - 3};
        info->rcButton = b;
        info->stateButton = dropped ? 0x00000008 : 0;
        info->hwndCombo = hwnd;
        // With no edit field the combo window itself is named as the one showing the item.
        info->hwndItem = edit ? edit : hwnd;
        info->hwndList = list;
        return TRUE;
      }
      default:
        return Def(m, w, l);
    }
  }
};

}  // namespace

const WNDPROC ListBoxProc = &ClassProc<ListBoxCtl>;
// The same implementation as for "ListBox"; what sets a combo's list apart is the LBS_COMBOBOX
// style and the creation parameter, not the class.
const WNDPROC ComboLBoxProc = &ClassProc<ListBoxCtl>;
const WNDPROC ComboBoxProc = &ClassProc<ComboCtl>;

}  // namespace plat::ui::ctl
