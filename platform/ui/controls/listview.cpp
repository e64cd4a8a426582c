// "SysHeader32" and "SysListView32" (drawn in the report view; the other views keep their
// style bits and are drawn as reports).
#include <algorithm>
#include <cwctype>
#include <numeric>
#include <vector>

#include "platform/ui/controls/ctlbase.h"

namespace plat::ui::ctl {

namespace {

// With `prefix` set, asks whether `a` begins with `b`; otherwise the lengths must match. Either
// way `b` is no longer than `a` once the size test has passed, so the loop can index both by `b`.
// "Report" against "rep" matches only as a prefix, and an empty `b` is a prefix of anything.
bool SameNoCase(const std::wstring& a, const std::wstring& b, bool prefix) {
  if (prefix ? b.size() > a.size() : a.size() != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// ---- Header. ----
struct HdItem {
  std::wstring text;
  int cxy = 100;
  int fmt = HDF_LEFT | HDF_STRING;
  LPARAM lParam = 0;
  int image = -1;
  HBITMAP bmp = nullptr;
};

// Items stay in index order while `order` holds their left-to-right arrangement, so messages
// address items by index and only drawing, hit testing and the order messages look at positions. A
// mouse press starts either a divider drag (`tracking`) or a button press (`pressed`); the
// button-up handler finishes whichever one is active and reports it to the parent.
class HeaderCtl final : public Control {
 public:
  HeaderCtl(Hwnd h, CREATESTRUCT*) : Control(h) {}
  std::vector<HdItem> items;
  // Must remain a permutation of 0..Count()-1. Insertion, deletion and HDM_SETORDERARRAY keep it
  // so, and the unchecked std::find plus erase calls rely on finding the index they look for.
  std::vector<int> order;  // display position -> index
  HIMAGELIST images = nullptr;
  int tracking = -1;  // divider being dragged
  // Pointer position and item width when the drag began. Widths during a drag are worked out from
  // these two, not from the previous mouse move, so rounding or clamping on the way never
  // accumulates.
  int trackStartX = 0, trackStartW = 0;
  int pressed = -1;

  int Count() const { return static_cast<int>(items.size()); }
  // Adds up widths in display order until it meets `i`. With widths 100, 50, 80 and order {2, 0,
  // 1}, item 0 spans x 80 to 180. An index that is not in `order` yields an empty rectangle.
  Rect ItemRect(int i) const {
    int x = 0;
    const Rect c = Client();
    for (int k : order) {
      const int w = items[static_cast<std::size_t>(k)].cxy;
      if (k == i) return Rect{x, 0, x + w, c.bottom};
      x += w;
    }
    return Rect{};
  }
  // Returns the item index, not the display position, and puts the HHT_ code in `flags`. Both
  // results matter to callers, because a divider hit and a header hit return the same kind of
  // index.
  int HitTest(Point p, UINT* flags) const {
    const Rect c = Client();
    if (!c.Contains(p)) {
      *flags = p.y < 0 ? HHT_ABOVE : p.y >= c.bottom ? HHT_BELOW : p.x < 0 ? HHT_TOLEFT : HHT_TORIGHT;
      return -1;
    }
    for (int k : order) {
      const Rect r = ItemRect(k);
      // The divider test comes before the containment test, so the grab zone reaches into the next
      // item. For a right edge at 100, x from 97 to 103 belongs to the divider of the item on the
      // left.
      if (std::abs(p.x - r.right) <= 3) {
        *flags = HHT_ONDIVIDER;
        return k;
      }
      if (r.Contains(p)) {
        *flags = HHT_ONHEADER;
        return k;
      }
    }
    *flags = HHT_NOWHERE;
    return -1;
  }
  // `item` may be null, as it is for clicks. When it is not, the parent receives the caller's own
  // structure and can write to it before this returns.
  LRESULT NotifyItem(UINT code, int i, HDITEM* item, int button = 0) const {
    NMHEADER n;
    n.iItem = i;
    n.iButton = button;
    n.pitem = item;
    return Notify(&n.hdr, code);
  }
  // Shared by HDM_SETITEM, divider dragging and insertion. With `notify` set, a nonzero answer to
  // HDN_ITEMCHANGING refuses the change before anything is stored. The values stored come from
  // `in`; the parent sees a copy, so edits it makes there do not alter the item.
  bool SetItem(int i, const HDITEM& in, bool notify) {
    if (i < 0 || i >= Count()) return false;
    HDITEM copy = in;
    if (notify && NotifyItem(HDN_ITEMCHANGING, i, &copy)) return false;
    HdItem& it = items[static_cast<std::size_t>(i)];
    if (in.mask & HDI_WIDTH) it.cxy = std::max(0, in.cxy);
    // A null text pointer leaves the old title in place instead of clearing it.
    if ((in.mask & HDI_TEXT) && in.pszText) it.text = in.pszText;
    if (in.mask & HDI_FORMAT) it.fmt = in.fmt;
    if (in.mask & HDI_LPARAM) it.lParam = in.lParam;
    if (in.mask & HDI_IMAGE) it.image = in.iImage;
    if (in.mask & HDI_BITMAP) it.bmp = in.hbm;
    if (in.mask & HDI_ORDER) {
      // The item is taken out before the target is clamped, so iOrder counts positions in the
      // final arrangement. Moving item 0 to position 2 in {0, 1, 2} goes through {1, 2} and ends
      // as {1, 2, 0}.
      order.erase(std::find(order.begin(), order.end(), i));
      order.insert(order.begin() + std::clamp(in.iOrder, 0, static_cast<int>(order.size())), i);
    }
    Invalidate();
    if (notify) NotifyItem(HDN_ITEMCHANGED, i, &copy);
    return true;
  }
  void Paint(HDC dc) override {
    const Rect c = Client();
    HGDIOBJ oldFont = SelectObject(dc, Font());
    Fill(dc, c, Sys(COLOR_BTNFACE));
    SetTextColor(dc, Sys(COLOR_BTNTEXT));
    for (int k : order) {
      Rect r = ItemRect(k);
      const HdItem& it = items[static_cast<std::size_t>(k)];
      DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed == k ? DFCS_PUSHED : 0));
      Rect tr = r;
      tr.Inflate(-6, 0);
      // The image takes space from the left of the text rectangle, so the title is aligned within
      // what remains.
      if ((it.fmt & HDF_IMAGE) && images && it.image >= 0) {
        int cx = 0, cy = 0;
        ImageList_GetIconSize(images, &cx, &cy);
        ImageList_Draw(images, it.image, dc, tr.left, r.top + (r.Height() - cy) / 2, ILD_TRANSPARENT);
        tr.left += cx + 4;
      }
      const int j = it.fmt & HDF_JUSTIFYMASK;
      Text(dc, it.text, tr,
           (j == HDF_RIGHT ? DT_RIGHT : j == HDF_CENTER ? DT_CENTER : DT_LEFT) | DT_SINGLELINE | DT_VCENTER |
               DT_END_ELLIPSIS | DT_NOPREFIX);
      if (it.fmt & (HDF_SORTUP | HDF_SORTDOWN)) {
        // Builds the sort arrow from four one-pixel-high bars, 1, 3, 5 and 7 pixels wide. For an
        // up arrow they run down from y - 2 to y + 1, widest last; for a down arrow they run up
        // from y + 2 to y - 1. If both sort bits are set, up wins.
        const int x = r.right - 12, y = r.top + r.Height() / 2;
        const bool up = (it.fmt & HDF_SORTUP) != 0;
        for (int d = 0; d < 4; ++d) Fill(dc, Rect{x - d, up ? y - 2 + d : y + 2 - d, x + d + 1, (up ? y - 2 + d : y + 2 - d) + 1}, Sys(COLOR_BTNSHADOW));
      }
    }
    SelectObject(dc, oldFont);
  }

  LRESULT Proc(UINT m, WPARAM w, LPARAM l) override {
    LRESULT r = 0;
    if (FontMessage(m, w, l, &r) || PaintMessage(m, w, &r)) return r;
    const int wi = static_cast<int>(static_cast<LPARAM>(w));
    switch (m) {
      case WM_LBUTTONDOWN: {
        const Point p = MousePoint(l);
        UINT flags = 0;
        const int i = HitTest(p, &flags);
        if (i < 0) return 0;
        // Capture is taken for both kinds of press so that moves and the button-up still arrive
        // after the pointer leaves the header.
        SetCapture(hwnd);
        if (flags == HHT_ONDIVIDER) {
          HDITEM it;
          it.mask = HDI_WIDTH;
          it.cxy = items[static_cast<std::size_t>(i)].cxy;
          // A nonzero answer forbids the drag, and capture is given back before `tracking` has
          // been set.
          if (NotifyItem(HDN_BEGINTRACK, i, &it)) {
            ReleaseCapture();
            return 0;
          }
          tracking = i;
          trackStartX = p.x;
          // Read back from `it` after the notification, so a width the parent wrote there becomes
          // the starting width of the drag.
          trackStartW = it.cxy;
        } else if (Style() & HDS_BUTTONS) {
          pressed = i;
          Invalidate();
        }
        return 0;
      }
      case WM_MOUSEMOVE:
        if (tracking >= 0) {
          HDITEM it;
          it.mask = HDI_WIDTH;
          // Start width plus pointer travel, never below zero: a 100 pixel item grabbed at x 150
          // and dragged to 160 becomes 110, and dragged to 20 becomes 0.
          it.cxy = std::max(0, trackStartW + GET_X_LPARAM(l) - trackStartX);
          // With HDS_FULLDRAG the item really changes on each move and the usual changing/changed
          // pair goes out. Without it the parent only hears HDN_TRACK, and the width is stored on
          // release.
          if (Style() & HDS_FULLDRAG) SetItem(tracking, it, true);
          else NotifyItem(HDN_TRACK, tracking, &it);
        }
        return 0;
      case WM_LBUTTONUP: {
        const Point p = MousePoint(l);
        // Giving up capture makes WM_CAPTURECHANGED arrive, and that handler treats it as a
        // cancelled gesture and resets both fields. They are saved, cleared and put back around
        // EndCapture so that an ordinary release is not mistaken for a cancel.
        const int wasTracking = tracking, wasPressed = pressed;
        tracking = pressed = -1;
        EndCapture();
        tracking = wasTracking;
        pressed = wasPressed;
        if (tracking >= 0) {
          const int i = tracking;
          // Cleared before the notifications go out, so that messages handled while the parent is
          // running no longer see a drag in progress.
          tracking = -1;
          HDITEM it;
          it.mask = HDI_WIDTH;
          it.cxy = std::max(0, trackStartW + p.x - trackStartX);
          NotifyItem(HDN_ENDTRACK, i, &it);
          SetItem(i, it, true);
          return 0;
        }
        if (pressed >= 0) {
          const int i = pressed;
          pressed = -1;
          Invalidate();
          // Letting go outside the pressed item counts as changing one's mind, and no click is
          // reported.
          if (ItemRect(i).Contains(p)) NotifyItem(HDN_ITEMCLICK, i, nullptr);
        }
        return 0;
      }
      case WM_LBUTTONDBLCLK: {
        UINT flags = 0;
        const int i = HitTest(MousePoint(l), &flags);
        if (i >= 0) NotifyItem(flags == HHT_ONDIVIDER ? HDN_DIVIDERDBLCLICK : HDN_ITEMDBLCLICK, i, nullptr);
        return 0;
      }
      // Reached when something else takes the capture in mid-gesture. The drag or press is dropped
      // without a click or an HDN_ENDTRACK.
      case WM_CAPTURECHANGED:
        tracking = -1;
        if (pressed >= 0) pressed = -1, Invalidate();
        return 0;
      case HDM_GETITEMCOUNT:
        return Count();
      case HDM_INSERTITEM: {
        const auto* in = reinterpret_cast<const HDITEM*>(l);
        if (!in) return -1;
        // An index past the end appends, and a negative one inserts at the front.
        const int at = std::clamp(wi, 0, Count());
        items.insert(items.begin() + at, HdItem{});
        // Indices at or above the insertion point have moved up by one, so `order` has to follow
        // before the new index is added. Inserting at 1 into {0, 1, 2} gives {0, 2, 3} and then
        // {0, 2, 3, 1}: the new item is displayed last unless the caller also supplies HDI_ORDER.
        for (int& o : order)
          if (o >= at) ++o;
        order.push_back(at);
        HDITEM copy = *in;
        copy.mask &= ~HDI_ORDER;
        // Fills in the new item without notifications, so the parent cannot refuse part of an
        // insertion.
        SetItem(at, copy, false);
        if (in->mask & HDI_ORDER) {
          HDITEM o;
          o.mask = HDI_ORDER;
          o.iOrder = in->iOrder;
          SetItem(at, o, false);
        }
        return at;
      }
      case HDM_DELETEITEM:
        if (wi < 0 || wi >= Count()) return FALSE;
        items.erase(items.begin() + wi);
        order.erase(std::find(order.begin(), order.end(), wi));
        // Closes the gap left in the numbering. Deleting index 0 from {2, 0, 1} leaves {2, 1},
        // which becomes {1, 0}.
        for (int& o : order)
          if (o > wi) --o;
        Invalidate();
        return TRUE;
      case HDM_GETITEM: {
        auto* out = reinterpret_cast<HDITEM*>(l);
        if (!out || wi < 0 || wi >= Count()) return FALSE;
        const HdItem& it = items[static_cast<std::size_t>(wi)];
        if (out->mask & HDI_WIDTH) out->cxy = it.cxy;
        if (out->mask & HDI_TEXT) CopyOut(it.text, out->pszText, out->cchTextMax);
        if (out->mask & HDI_FORMAT) out->fmt = it.fmt;
        if (out->mask & HDI_LPARAM) out->lParam = it.lParam;
        if (out->mask & HDI_IMAGE) out->iImage = it.image;
        if (out->mask & HDI_BITMAP) out->hbm = it.bmp;
        // The display position is not stored with the item; it is found by searching `order`.
        if (out->mask & HDI_ORDER)
          out->iOrder = static_cast<int>(std::find(order.begin(), order.end(), wi) - order.begin());
        return TRUE;
      }
      case HDM_SETITEM: {
        const auto* in = reinterpret_cast<const HDITEM*>(l);
        return in && SetItem(wi, *in, true) ? TRUE : FALSE;
      }
      case HDM_GETITEMRECT:
        if (wi < 0 || wi >= Count() || !l) return FALSE;
        *reinterpret_cast<Rect*>(l) = ItemRect(wi);
        return TRUE;
      case HDM_HITTEST: {
        auto* ht = reinterpret_cast<HDHITTESTINFO*>(l);
        if (!ht) return -1;
        ht->iItem = HitTest(ht->pt, &ht->flags);
        return ht->iItem;
      }
      // Tells the owner where the header would like to sit at the top of `prc`, and lowers
      // prc->top by the same height so that the caller is left with the area below. Nothing is
      // moved here; the caller applies the WINDOWPOS. A header with HDS_HIDDEN asks for a height
      // of zero.
      case HDM_LAYOUT: {
        auto* lay = reinterpret_cast<HDLAYOUT*>(l);
        if (!lay || !lay->prc || !lay->pwpos) return FALSE;
        FontDc dc(*this);
        const int h = (Style() & HDS_HIDDEN) ? 0 : LineHeight(dc) + 8;
        lay->pwpos->hwnd = hwnd;
        lay->pwpos->hwndInsertAfter = nullptr;
        lay->pwpos->x = lay->prc->left;
        lay->pwpos->y = lay->prc->top;
        lay->pwpos->cx = lay->prc->Width();
        lay->pwpos->cy = h;
        lay->pwpos->flags = SWP_NOZORDER | SWP_NOACTIVATE;
        lay->prc->top += h;
        return TRUE;
      }
      case HDM_SETIMAGELIST: {
        HIMAGELIST old = images;
        images = reinterpret_cast<HIMAGELIST>(l);
        Invalidate();
        return reinterpret_cast<LRESULT>(old);
      }
      case HDM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(images);
      case HDM_ORDERTOINDEX:
        // A position out of range is returned unchanged.
        return wi >= 0 && wi < Count() ? order[static_cast<std::size_t>(wi)] : wi;
      case HDM_GETORDERARRAY: {
        auto* out = reinterpret_cast<int*>(l);
        // The caller's array has no length of its own, so the count passed in wParam must match
        // exactly before anything is copied.
        if (!out || wi != Count()) return FALSE;
        std::copy(order.begin(), order.end(), out);
        return TRUE;
      }
      case HDM_SETORDERARRAY: {
        const auto* in = reinterpret_cast<const int*>(l);
        if (!in || wi != Count()) return FALSE;
        std::vector<int> o(in, in + wi);
        // Sorting a copy and comparing it with 0, 1, 2 and so on rejects duplicates and
        // out-of-range values in one pass. {0, 2, 2} sorts to itself and fails at position 1. The
        // current order is untouched on failure.
        std::vector<int> check = o;
        std::sort(check.begin(), check.end());
        for (int k = 0; k < wi; ++k)
          if (check[static_cast<std::size_t>(k)] != k) return FALSE;
        order = o;
        Invalidate();
        return TRUE;
      }
      default:
        return Def(m, w, l);
    }
  }
};

// ---- List view. ----
struct LvColumn {
  // Column data is kept here as well as in the header control. cols[i] and header item i must
  // describe the same column, which is why columns are inserted and deleted in both at the same
  // index.
  int fmt = LVCFMT_LEFT;
  int cx = 100;
  std::wstring text;
  // Which entry of LvItem::text this column shows. It is separate from the column's own index, so
  // a column can be inserted or removed without moving the text stored in the rows.
  int subItem = 0;
  int image = -1;
};
struct LvItem {
  // Grows on demand in PutText, always together with `callback`, so the two have equal length. A
  // sub-item beyond the end simply has no text yet.
  std::vector<std::wstring> text;  // by sub-item
  std::vector<bool> callback;      // LPSTR_TEXTCALLBACK by sub-item
  // LVIS_ bits. Bits 12 to 15 hold the state image number, counted from 1 with 0 meaning none; for
  // check boxes 1 is unchecked and 2 is checked.
  UINT state = 0;
  int image = 0;
  LPARAM lParam = 0;
  int indent = 0;
};

// Owns the rows and columns and a child header window. Input handlers turn mouse and keyboard
// events into SelectByClick, SetState and SetTop; state changes pass through ChangeState so that
// the parent can refuse them. Row geometry is recomputed from the font, image lists, header and
// `top` whenever it is needed, so painting and hit testing share the same rectangles.
class ListViewCtl final : public Control {
 public:
  ListViewCtl(Hwnd h, CREATESTRUCT*) : Control(h) {}
  std::vector<LvColumn> cols;
  std::vector<LvItem> items;
  Hwnd header = nullptr;
  HIMAGELIST normal = nullptr, small = nullptr, stateList = nullptr;
  COLORREF bk = CLR_DEFAULT, fg = CLR_DEFAULT, textBk = CLR_DEFAULT;
  DWORD ex = 0;
  // Index of the first row shown. Scrolling is by whole rows.
  int top = 0;
  // Anchor row for Shift selection, or -1. Insert and Delete shift it so that it stays on the same
  // row.
  int mark = -1;
  int view = 1;
  Hwnd edit = nullptr;
  int editItem = -1;
  // True between a press on a row and either its release or the start of a drag; `downPt` and
  // `downItem` are meaningful only during that time.
  bool maybeDrag = false;
  Point downPt;
  int downItem = -1;

  int Count() const { return static_cast<int>(items.size()); }
  bool Valid(int i) const { return i >= 0 && i < Count(); }
  int HeaderHeight() const {
    // Looks at the header's own WS_VISIBLE bit, so the height is still right while the list view
    // itself is hidden. LayoutHeader sets or clears that bit.
    if (!header || !(GetWindowLongPtr(header, GWL_STYLE) & WS_VISIBLE)) return 0;
    Rect r;
    GetWindowRect(header, &r);
    return r.Height();
  }
  // The tallest of the text line, the small image and, when state images are shown, 16 pixels. A
  // change of font, small image list or check box style can therefore change the row height, and
  // with it how many rows fit.
  int RowHeight() {
    FontDc dc(*this);
    int h = LineHeight(dc) + 2;
    int cx = 0, cy = 0;
    if (small && ImageList_GetIconSize(small, &cx, &cy)) h = std::max(h, cy + 1);
    if ((ex & LVS_EX_CHECKBOXES) || stateList) h = std::max(h, 16);
    return h;
  }
  // Counts whole rows only, and at least one so that paging and scrolling keep working in a tiny
  // window. 200 pixels less a 20 pixel header, at 18 pixels a row, gives 10.
  int PerPage() { return std::max(1, (Client().Height() - HeaderHeight()) / RowHeight()); }
  // Sums the columns before `c`. Passing cols.size() is allowed and gives the total width, which
  // RowRect uses.
  int ColumnLeft(int c) const {
    int x = 0;
    for (int k = 0; k < c; ++k) x += cols[static_cast<std::size_t>(k)].cx;
    return x;
  }
  // Client coordinates relative to the scroll position. With `top` 5, a 20 pixel header and 18
  // pixel rows, row 7 starts at 20 + 2 * 18 = 56. Rows above `top` come out above the header's
  // lower edge. Without columns a row spans the client width.
  Rect RowRect(int i) {
    const int rh = RowHeight();
    const int y = HeaderHeight() + (i - top) * rh;
    int w = ColumnLeft(static_cast<int>(cols.size()));
    if (cols.empty()) w = Client().Width();
    return Rect{0, y, w, y + rh};
  }
  Rect SubRect(int i, int c) {
    const Rect row = RowRect(i);
    // A column index out of range gives the whole row, which also covers a list that has no
    // columns.
    if (c < 0 || c >= static_cast<int>(cols.size())) return row;
    const int x = ColumnLeft(c);
    return Rect{x, row.top, x + cols[static_cast<std::size_t>(c)].cx, row.bottom};
  }
  int IconWidth() const {
    int cx = 0, cy = 0;
    return small && ImageList_GetIconSize(small, &cx, &cy) ? cx + 2 : 0;
  }
  int StateWidth() const { return ((ex & LVS_EX_CHECKBOXES) || stateList) ? 16 : 0; }

  // Asks the header for its preferred place through HDM_LAYOUT and then applies it, showing the
  // header only in report style without LVS_NOCOLUMNHEADER. HeaderHeight depends on the result, so
  // this has to run before scroll ranges are computed.
  void LayoutHeader() {
    if (!header) return;
    const bool show = (Style() & LVS_TYPEMASK) == LVS_REPORT && !(Style() & LVS_NOCOLUMNHEADER);
    Rect c = Client();
    WINDOWPOS wp;
    HDLAYOUT lay;
    lay.prc = &c;
    lay.pwpos = &wp;
    SendMessage(header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&lay));
    SetWindowPos(header, nullptr, wp.x, wp.y, wp.cx, wp.cy, wp.flags | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  }
  void UpdateScroll() {
    if (Style() & LVS_NOSCROLL) return;
    FitVertScroll(Count(), PerPage(), top);
  }
  void SetTop(int t) {
    // The last allowed top row leaves a full page on screen: 100 rows at 10 per page stop at 90. A
    // list shorter than a page stays at 0.
    t = std::clamp(t, 0, std::max(0, Count() - PerPage()));
    if (t == top) return;
    top = t;
    UpdateScroll();
    Invalidate();
  }
  // Scrolls no further than needed. With `top` 0 and 10 rows per page, row 12 makes the new top 3,
  // which places it on the last full line.
  void EnsureVisible(int i) {
    if (!Valid(i)) return;
    if (i < top) SetTop(i);
    else if (i >= top + PerPage()) SetTop(i - PerPage() + 1);
  }

  // Text marked as a callback is requested from the parent with LVN_GETDISPINFO on each call and
  // is not cached, so painting, searching and autosizing may all run parent code. Other text comes
  // from the row, and a missing sub-item reads as empty.
  std::wstring TextOf(int i, int sub) {
    LvItem& it = items[static_cast<std::size_t>(i)];
    if (sub < static_cast<int>(it.callback.size()) && it.callback[static_cast<std::size_t>(sub)]) {
      NMLVDISPINFO di;
      wchar_t buf[260] = {};
      di.item.mask = LVIF_TEXT;
      di.item.iItem = i;
      di.item.iSubItem = sub;
      di.item.pszText = buf;
      di.item.cchTextMax = 260;
      di.item.lParam = it.lParam;
      Notify(&di.hdr, LVN_GETDISPINFO);
      // The parent may either fill `buf` or point pszText at a string of its own. The result is
      // copied here because `buf` ends with this block.
      return di.item.pszText && di.item.pszText != LPSTR_TEXTCALLBACK ? std::wstring(di.item.pszText) : std::wstring();
    }
    return sub < static_cast<int>(it.text.size()) ? it.text[static_cast<std::size_t>(sub)] : std::wstring();
  }
  // Stores text or the callback mark, growing both vectors as needed: writing sub-item 3 of a row
  // with one text creates empty entries 1 and 2. LPSTR_TEXTCALLBACK is a marker value and not a
  // real string, so it is compared as a pointer and never read. Null stores an empty string, and a
  // negative sub-item is ignored.
  void PutText(LvItem& it, int sub, const wchar_t* s) {
    if (sub < 0) return;
    if (static_cast<int>(it.text.size()) <= sub) {
      it.text.resize(static_cast<std::size_t>(sub) + 1);
      it.callback.resize(static_cast<std::size_t>(sub) + 1);
    }
    it.callback[static_cast<std::size_t>(sub)] = s == LPSTR_TEXTCALLBACK;
    it.text[static_cast<std::size_t>(sub)] = s && s != LPSTR_TEXTCALLBACK ? s : L"";
  }

  // Changes an item's state with LVN_ITEMCHANGING / LVN_ITEMCHANGED; false when refused.
  bool ChangeState(int i, UINT state, UINT mask) {
    LvItem& it = items[static_cast<std::size_t>(i)];
    // Only the bits in `mask` change. State 0x1003 with mask 0xF000 and new bits 0x2000 becomes
    // 0x2003: checked, with focus and selection kept.
    const UINT ns = (it.state & ~mask) | (state & mask);
    // An unchanged state sends no notifications, which lets callers sweep over all rows without
    // flooding the parent.
    if (ns == it.state) return true;
    NMLISTVIEW n;
    n.iItem = i;
    n.uNewState = ns;
    n.uOldState = it.state;
    n.uChanged = LVIF_STATE;
    n.lParam = it.lParam;
    if (Notify(&n.hdr, LVN_ITEMCHANGING)) return false;
    items[static_cast<std::size_t>(i)].state = ns;
    Invalidate();
    NMLISTVIEW c = n;
    Notify(&c.hdr, LVN_ITEMCHANGED);
    return true;
  }
  // Applies the rules that span several rows on top of ChangeState. Index -1 addresses all rows.
  // Otherwise a new focus is first removed from the other rows, and so is a new selection under
  // LVS_SINGLESEL, before row `i` receives it.
  void SetState(int i, UINT state, UINT mask) {
    if (i == -1) {
      for (int k = 0; k < Count(); ++k) ChangeState(k, state, mask);
      return;
    }
    if (!Valid(i)) return;
    if ((mask & LVIS_SELECTED) && (state & LVIS_SELECTED) && (Style() & LVS_SINGLESEL))
      for (int k = 0; k < Count(); ++k)
        if (k != i) ChangeState(k, 0, LVIS_SELECTED);
    if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
      for (int k = 0; k < Count(); ++k)
        if (k != i) ChangeState(k, 0, LVIS_FOCUSED);
    ChangeState(i, state, mask);
  }
  // The focus is not stored separately; it is the row carrying LVIS_FOCUSED, or -1.
  int Focus() const {
    for (int k = 0; k < Count(); ++k)
      if (items[static_cast<std::size_t>(k)].state & LVIS_FOCUSED) return k;
    return -1;
  }

  // Fills in the item, sub-item and flags of the caller's structure and returns the item or -1.
  // Points on the header strip or below the last row give LVHT_NOWHERE.
  int HitTest(LVHITTESTINFO* ht) {
    const Rect c = Client();
    ht->iItem = -1;
    ht->iSubItem = 0;
    if (!c.Contains(ht->pt)) {
      ht->flags = ht->pt.y < 0 ? LVHT_ABOVE : ht->pt.y >= c.bottom ? LVHT_BELOW : ht->pt.x < 0 ? LVHT_TOLEFT : LVHT_TORIGHT;
      return -1;
    }
    const int y = ht->pt.y - HeaderHeight();
    if (y < 0) {
      ht->flags = LVHT_NOWHERE;
      return -1;
    }
    // Whole rows below the header, counted from `top`: with 18 pixel rows, 40 pixels below the
    // header is the third visible row, top + 2.
    const int i = top + y / RowHeight();
    if (!Valid(i)) {
      ht->flags = LVHT_NOWHERE;
      return -1;
    }
    for (int k = 0; k < static_cast<int>(cols.size()); ++k)
      if (SubRect(i, k).Contains(ht->pt)) ht->iSubItem = k;
    const Rect row = RowRect(i);
    const int x = ht->pt.x;
    if (x >= row.right && !cols.empty()) {
      ht->flags = LVHT_NOWHERE;
      // To the right of the last column a row can be hit only with full row selection; there the
      // flags are then set again below as a label hit.
      if (!(ex & LVS_EX_FULLROWSELECT)) return -1;
    }
    const int sw = StateWidth(), iw = IconWidth();
    if (x < sw) ht->flags = LVHT_ONITEMSTATEICON;
    else if (x < sw + iw) ht->flags = LVHT_ONITEMICON;
    else ht->flags = LVHT_ONITEMLABEL;
    ht->iItem = i;
    return i;
  }

  // Applies a click, or a keyboard move treated as one, to the selection. Ctrl toggles one row,
  // Shift selects the range from `mark`, and otherwise the row becomes the sole selection and the
  // new `mark`. The Ctrl and Shift branches leave `mark` where it was, so repeated Shift clicks
  // stretch from the same anchor.
  void SelectByClick(int i, UINT keys) {
    const bool single = (Style() & LVS_SINGLESEL) != 0;
    if (!Valid(i)) {
      // A click on empty space clears the selection but leaves focus and `mark` alone; with Ctrl
      // or Shift held it does nothing.
      if (!(keys & (MK_CONTROL | MK_SHIFT))) SetState(-1, 0, LVIS_SELECTED);
      return;
    }
    if (!single && (keys & MK_CONTROL)) {
      ChangeState(i, items[static_cast<std::size_t>(i)].state ^ LVIS_SELECTED, LVIS_SELECTED);
    } else if (!single && (keys & MK_SHIFT) && Valid(mark)) {
      // Rows outside the range are deselected in the same pass. With `mark` 5 and a click on 2,
      // rows 2 to 5 end up selected and the others do not.
      for (int k = 0; k < Count(); ++k)
        ChangeState(k, (k >= std::min(mark, i) && k <= std::max(mark, i)) ? LVIS_SELECTED : 0, LVIS_SELECTED);
    } else {
      for (int k = 0; k < Count(); ++k)
        if (k != i) ChangeState(k, 0, LVIS_SELECTED);
      ChangeState(i, LVIS_SELECTED, LVIS_SELECTED);
      mark = i;
    }
    SetState(i, LVIS_FOCUSED, LVIS_FOCUSED);
  }

  // Also used with `i` equal to -1 for events on empty space, in which case lParam is not taken
  // from a row.
  LRESULT ItemNotify(UINT code, int i, int sub, Point pt) {
    NMITEMACTIVATE n;
    n.iItem = i;
    n.iSubItem = sub;
    n.ptAction = pt;
    if (Valid(i)) n.lParam = items[static_cast<std::size_t>(i)].lParam;
    return Notify(&n.hdr, code);
  }

  // Stages that concern the whole control pass -1 as the item; the item number sent is then 0 and
  // no row state or lParam is filled in. The return value holds the CDRF_ bits that Paint acts on.
  LRESULT CustomDraw(DWORD stage, HDC dc, const Rect& r, int item, int sub, COLORREF* text, COLORREF* back) {
    NMLVCUSTOMDRAW cd;
    cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(std::max(0, item));
    if (Valid(item)) {
      const LvItem& it = items[static_cast<std::size_t>(item)];
      cd.nmcd.uItemState = ((it.state & LVIS_SELECTED) ? CDIS_SELECTED : 0) | ((it.state & LVIS_FOCUSED) ? CDIS_FOCUS : 0);
      cd.nmcd.lItemlParam = it.lParam;
    }
    cd.iSubItem = sub;
    return SendCustomDraw(cd, stage, dc, r, text, back);
  }

  void Paint(HDC dc) override {
    const Rect c = Client();
    HGDIOBJ oldFont = SelectObject(dc, Font());
    const COLORREF back = bk == CLR_DEFAULT ? Sys(COLOR_WINDOW) : bk;
    // CLR_NONE means that the background is not painted here at all.
    if (bk != CLR_NONE) Fill(dc, c, back);
    const LRESULT pre = CustomDraw(CDDS_PREPAINT, dc, c, -1, 0, nullptr, nullptr);
    if (pre & CDRF_SKIPDEFAULT) {
      SelectObject(dc, oldFont);
      return;
    }
    SaveDC(dc);
    // Keeps partly scrolled rows off the header strip. The matching RestoreDC comes before the
    // final custom draw stage, so that stage is not clipped.
    IntersectClipRect(dc, 0, HeaderHeight(), c.right, c.bottom);
    const bool focused = Focused();
    const int ncols = std::max<int>(1, static_cast<int>(cols.size()));
    for (int i = top; i < Count(); ++i) {
      const Rect row = RowRect(i);
      if (row.top >= c.bottom) break;
      const LvItem& it = items[static_cast<std::size_t>(i)];
      // A selected row looks selected only while the control has focus, unless LVS_SHOWSELALWAYS
      // is set; without focus it is drawn in the grey button colours instead of the highlight
      // colours.
      const bool sel = (it.state & LVIS_SELECTED) && (focused || (Style() & LVS_SHOWSELALWAYS));
      const bool drop = (it.state & LVIS_DROPHILITED) != 0;
      COLORREF tc = fg == CLR_DEFAULT ? Sys(COLOR_WINDOWTEXT) : fg;
      COLORREF tb = textBk == CLR_DEFAULT || textBk == CLR_NONE ? back : textBk;
      if (sel || drop) {
        tc = focused || drop ? Sys(COLOR_HIGHLIGHTTEXT) : Sys(COLOR_BTNTEXT);
        tb = focused || drop ? Sys(COLOR_HIGHLIGHT) : Sys(COLOR_BTNFACE);
      }
      LRESULT itemRes = CDRF_DODEFAULT;
      // The item stage is sent only if the parent asked for it at CDDS_PREPAINT, and the sub-item
      // stage only if it asked for that in its item answer. `tc` and `tb` go by pointer so that
      // colours chosen for the row become the starting colours of its cells.
      if (pre & CDRF_NOTIFYITEMDRAW) itemRes = CustomDraw(CDDS_ITEMPREPAINT, dc, row, i, 0, &tc, &tb);
      if (itemRes & CDRF_SKIPDEFAULT) continue;
      for (int k = 0; k < ncols; ++k) {
        Rect r = cols.empty() ? row : SubRect(i, k);
        COLORREF stc = tc, stb = tb;
        if (itemRes & CDRF_NOTIFYSUBITEMDRAW) {
          if (CustomDraw(CDDS_ITEMPREPAINT | CDDS_SUBITEM, dc, r, i, k, &stc, &stb) & CDRF_SKIPDEFAULT) continue;
        }
        // Without LVS_EX_FULLROWSELECT the highlight is limited to the first column.
        const bool full = (ex & LVS_EX_FULLROWSELECT) || k == 0;
        Rect label = r;
        // Column 0 is consumed from the left: indent, state image, small image, then the text.
        // Each step moves label.left along, so the order here is the order on screen.
        if (k == 0) {
          label.left += it.indent * IconWidth();
          if (StateWidth()) {
            // A 13 pixel box centred in the row; at a row height of 18 it starts 2 pixels down.
            Rect box{label.left + 1, r.top + (r.Height() - 13) / 2, label.left + 14, r.top + (r.Height() - 13) / 2 + 13};
            const UINT st = (it.state & LVIS_STATEIMAGEMASK) >> 12;
            if (stateList && st > 0)
              ImageList_Draw(stateList, static_cast<int>(st) - 1, dc, label.left, r.top, ILD_TRANSPARENT);
            else
              DrawFrameControl(dc, &box, DFC_BUTTON, DFCS_BUTTONCHECK | (st == 2 ? DFCS_CHECKED : 0));
            label.left += StateWidth();
          }
          if (small) {
            int cx = 0, cy = 0;
            ImageList_GetIconSize(small, &cx, &cy);
            ImageList_Draw(small, it.image, dc, label.left + 1, r.top + (r.Height() - cy) / 2,
                           sel && focused ? ILD_SELECTED : ILD_TRANSPARENT);
            label.left += IconWidth();
          }
        }
        if (full && (sel || drop || stb != back)) Fill(dc, label, stb);
        SetTextColor(dc, full ? stc : (fg == CLR_DEFAULT ? Sys(COLOR_WINDOWTEXT) : fg));
        Rect tr = label;
        tr.Inflate(-4, 0);
        const int j = cols.empty() ? LVCFMT_LEFT : (cols[static_cast<std::size_t>(k)].fmt & LVCFMT_JUSTIFYMASK);
        // Reads the text through the column's subItem and not through `k`, since the two may
        // differ.
        Text(dc, TextOf(i, cols.empty() ? 0 : cols[static_cast<std::size_t>(k)].subItem), tr,
             (j == LVCFMT_RIGHT ? DT_RIGHT : j == LVCFMT_CENTER ? DT_CENTER : DT_LEFT) | DT_SINGLELINE | DT_VCENTER |
                 DT_END_ELLIPSIS | DT_NOPREFIX);
        if (ex & LVS_EX_GRIDLINES) {
          // One pixel larger to the right and below, so that neighbouring cells share a line
          // instead of drawing a double one.
          Frame(dc, Rect{r.left, r.top, r.right + 1, r.bottom + 1}, Sys(COLOR_BTNFACE));
        }
      }
      if (focused && (it.state & LVIS_FOCUSED))
        FocusFrame(dc, (ex & LVS_EX_FULLROWSELECT) || cols.empty() ? row : SubRect(i, 0));
      if (itemRes & CDRF_NOTIFYPOSTPAINT) CustomDraw(CDDS_ITEMPOSTPAINT, dc, row, i, 0, nullptr, nullptr);
    }
    RestoreDC(dc, -1);
    if (pre & CDRF_NOTIFYPOSTPAINT) CustomDraw(CDDS_POSTPAINT, dc, c, -1, 0, nullptr, nullptr);
    SelectObject(dc, oldFont);
  }

  // Creates a row and returns the index it really got, which can differ from iItem when a sort
  // style is set. Only sub-item 0 may create a row; further texts are added with LVM_SETITEM or
  // LVM_SETITEMTEXT.
  int Insert(const LVITEM& in) {
    if (in.iSubItem != 0) return -1;
    LvItem it;
    if (in.mask & LVIF_TEXT) PutText(it, 0, in.pszText);
    if (in.mask & LVIF_IMAGE) it.image = in.iImage;
    if (in.mask & LVIF_PARAM) it.lParam = in.lParam;
    if (in.mask & LVIF_INDENT) it.indent = in.iIndent;
    const UINT st = (in.mask & LVIF_STATE) ? (in.state & in.stateMask) : 0;
    int at = std::clamp(in.iItem, 0, Count());
    if (Style() & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
      const bool desc = (Style() & LVS_SORTDESCENDING) != 0;
      const std::wstring key = it.text.empty() ? std::wstring() : it.text[0];
      at = 0;
      // Stops at the first row that must come after the new one, so equal texts keep their order
      // of arrival: "b" added to a, b, c lands at index 2. The comparison is case sensitive,
      // unlike the one in Find.
      while (at < Count()) {
        const std::wstring other = TextOf(at, 0);
        const bool before = desc ? other.compare(key) < 0 : key.compare(other) < 0;
        if (before) break;
        ++at;
      }
    }
    items.insert(items.begin() + at, it);
    // Keeps the anchor on its row when that row has been pushed down.
    if (mark >= at) ++mark;
    NMLISTVIEW n;
    n.iItem = at;
    n.lParam = it.lParam;
    Notify(&n.hdr, LVN_INSERTITEM);
    // State is applied after the row exists, so that it goes through the normal notifications and
    // the single selection rule.
    if (st) SetState(at, st, in.stateMask);
    UpdateScroll();
    Invalidate();
    return at;
  }
  bool Delete(int i) {
    if (!Valid(i)) return false;
    NMLISTVIEW n;
    n.iItem = i;
    n.lParam = items[static_cast<std::size_t>(i)].lParam;
    // Sent while the row is still in the list, so the parent can look it up or release what lParam
    // refers to.
    Notify(&n.hdr, LVN_DELETEITEM);
    items.erase(items.begin() + i);
    // The anchor disappears with its own row and otherwise follows its row up: `mark` 7 becomes 6
    // when row 3 is deleted.
    if (mark == i) mark = -1;
    else if (mark > i) --mark;
    if (top > 0 && top >= Count()) top = std::max(0, Count() - 1);
    UpdateScroll();
    Invalidate();
    return true;
  }
  bool GetItem(LVITEM* out) {
    if (!out || !Valid(out->iItem)) return false;
    const LvItem& it = items[static_cast<std::size_t>(out->iItem)];
    if (out->mask & LVIF_TEXT) CopyOut(TextOf(out->iItem, out->iSubItem), out->pszText, out->cchTextMax);
    if (out->mask & LVIF_IMAGE) out->iImage = it.image;
    if (out->mask & LVIF_PARAM) out->lParam = it.lParam;
    // Only the bits the caller named in stateMask are returned.
    if (out->mask & LVIF_STATE) out->state = it.state & out->stateMask;
    if (out->mask & LVIF_INDENT) out->iIndent = it.indent;
    return true;
  }
  bool SetItem(const LVITEM& in) {
    if (!Valid(in.iItem) || in.iSubItem < 0) return false;
    LvItem& it = items[static_cast<std::size_t>(in.iItem)];
    if (in.mask & LVIF_TEXT) PutText(it, in.iSubItem, in.pszText);
    // Image, lParam, indent and state belong to the row as a whole, so they are accepted only
    // through sub-item 0; other sub-items carry text alone.
    if (in.iSubItem == 0) {
      if (in.mask & LVIF_IMAGE) it.image = in.iImage;
      if (in.mask & LVIF_PARAM) it.lParam = in.lParam;
      if (in.mask & LVIF_INDENT) it.indent = in.iIndent;
      // State comes last because its notifications run parent code, and `it` is not used after
      // that.
      if (in.mask & LVIF_STATE) SetState(in.iItem, in.state, in.stateMask);
    }
    Invalidate();
    return true;
  }
  // The search begins after `start`, so -1 begins at row 0. With LVFI_WRAP it continues from the
  // top and tests `start` itself last: for 5 rows and start 3 the sequence is 4, 0, 1, 2, 3.
  // LVFI_PARAM takes precedence over a text search, and if neither kind is requested nothing
  // matches.
  int Find(int start, const LVFINDINFO& fi) {
    const int n = Count();
    for (int k = 0; k < n; ++k) {
      int i = start + 1 + k;
      if (i >= n) {
        if (!(fi.flags & LVFI_WRAP)) return -1;
        i -= n;
      }
      if (fi.flags & LVFI_PARAM) {
        if (items[static_cast<std::size_t>(i)].lParam == fi.lParam) return i;
      } else if (fi.flags & (LVFI_STRING | LVFI_PARTIAL)) {
        if (SameNoCase(TextOf(i, 0), FromPtr(fi.psz), (fi.flags & LVFI_PARTIAL) != 0)) return i;
      }
    }
    return -1;
  }

  // Closes the label editor. `ok` false cancels, which the parent sees as a null pszText. The new
  // text is stored only if the parent answers nonzero to LVN_ENDLABELEDIT.
  void EndEdit(bool ok) {
    if (!edit) return;
    Hwnd e = edit;
    const int i = editItem;
    // Cleared first because destroying the editor or notifying the parent can lead back here; a
    // nested call then finds no editor and returns.
    edit = nullptr;
    editItem = -1;
    // The text has to be read before the window is destroyed.
    std::wstring s = GetWindowText(e);
    NMLVDISPINFO di;
    di.item.mask = LVIF_TEXT;
    di.item.iItem = i;
    di.item.pszText = ok ? s.data() : nullptr;
    di.item.cchTextMax = static_cast<int>(s.size()) + 1;
    const LRESULT accept = Notify(&di.hdr, LVN_ENDLABELEDIT);
    DestroyWindow(e);
    // The row is checked again because the parent may have removed rows while handling the
    // notification.
    if (ok && accept && Valid(i)) PutText(items[static_cast<std::size_t>(i)], 0, s.c_str());
    Invalidate();
  }
  Hwnd EditLabel(int i) {
    // An editor that is already open is committed first. This precedes the index check because
    // committing runs parent code that may change the list.
    if (edit) EndEdit(true);
    if (!Valid(i)) return nullptr;
    NMLVDISPINFO di;
    di.item.mask = LVIF_TEXT | LVIF_PARAM;
    di.item.iItem = i;
    di.item.lParam = items[static_cast<std::size_t>(i)].lParam;
    // A nonzero answer to LVN_BEGINLABELEDIT refuses the edit.
    if (Notify(&di.hdr, LVN_BEGINLABELEDIT)) return nullptr;
    Rect r = SubRect(i, 0);
    // The editor covers only the text, starting after the state and small images.
    r.left += StateWidth() + IconWidth();
    editItem = i;
    edit = CreateLabelEdit(*this, r, TextOf(i, 0));
    return edit;
  }

  // Notifies the parent of the key, then computes a target row `f` for navigation keys and applies
  // it at the end. Space, Enter and F2 act on the row and return without moving the selection.
  void Key(UINT vk) {
    NMLVKEYDOWN kd;
    kd.wVKey = static_cast<WORD>(vk);
    Notify(&kd.hdr, LVN_KEYDOWN);
    // Tested after the notification, since the parent may have emptied the list in response.
    if (items.empty()) return;
    int f = std::max(0, Focus());
    switch (vk) {
      case VK_UP: f = std::max(0, f - 1); break;
      // With no focused row, Down goes to row 0; adding one to the default of 0 would skip the
      // first row.
      case VK_DOWN: f = Focus() < 0 ? 0 : std::min(Count() - 1, f + 1); break;
      case VK_HOME: f = 0; break;
      case VK_END: f = Count() - 1; break;
      case VK_PRIOR: f = std::max(0, f - PerPage() + 1); break;
      // Moves one row less than a page, so a row stays in common: with 10 rows per page, row 0
      // leads to row 9.
      case VK_NEXT: f = std::min(Count() - 1, f + PerPage() - 1); break;
      case VK_SPACE:
        if (ex & LVS_EX_CHECKBOXES) {
          const UINT st = (items[static_cast<std::size_t>(f)].state & LVIS_STATEIMAGEMASK) >> 12;
          ChangeState(f, (st == 2 ? 1u : 2u) << 12, LVIS_STATEIMAGEMASK);
        }
        return;
      case VK_RETURN:
        ItemNotify(NM_RETURN, f, 0, Point{});
        ItemNotify(LVN_ITEMACTIVATE, f, 0, Point{});
        return;
      case VK_F2:
        if (Style() & LVS_EDITLABELS) EditLabel(f);
        return;
      default:
        return;
    }
    const UINT keys = (GetKeyState(VK_SHIFT) < 0 ? MK_SHIFT : 0) | (GetKeyState(VK_CONTROL) < 0 ? MK_CONTROL : 0);
    // Ctrl with a navigation key moves only the focus, leaving the selection as it is.
    if (keys & MK_CONTROL)
      SetState(f, LVIS_FOCUSED, LVIS_FOCUSED);
    else
      SelectByClick(f, keys);
    EnsureVisible(f);
  }

  // Removes every item: LVN_DELETEALLITEMS, then LVN_DELETEITEM for each unless the parent
  // answered TRUE.
  void DeleteAll() {
    NMLISTVIEW n;
    n.iItem = -1;
    if (!Notify(&n.hdr, LVN_DELETEALLITEMS))
      for (int i = 0; i < Count(); ++i) {
        NMLISTVIEW d;
        d.iItem = i;
        d.lParam = items[static_cast<std::size_t>(i)].lParam;
        Notify(&d.hdr, LVN_DELETEITEM);
      }
    items.clear();
  }

  // LVM_SETxxxCOLOR and LVM_GETxxxCOLOR (CLR_DEFAULT: the system colour `sys`).
  LRESULT SetColour(COLORREF* slot, LPARAM l) {
    *slot = static_cast<COLORREF>(l);
    Invalidate();
    return TRUE;
  }
  static LRESULT Colour(COLORREF c, int sys) { return static_cast<LRESULT>(c == CLR_DEFAULT ? Sys(sys) : c); }

  void FontChanged(WPARAM w, LPARAM l) override {
    // The header needs the new font first, because LayoutHeader asks it for a height measured with
    // that font. The scroll range in turn depends on that height.
    if (header) SendMessage(header, WM_SETFONT, w, l);
    LayoutHeader();
    UpdateScroll();
  }

  LRESULT Proc(UINT m, WPARAM w, LPARAM l) override {
    LRESULT r = 0;
    if (FontMessage(m, w, l, &r) || PaintMessage(m, w, &r)) return r;
    // The message number comes from a function call and cannot be a case label, so it is tested
    // ahead of the switch. A nonzero wParam means the edit is accepted.
    if (m == LabelEndMessage()) {
      EndEdit(w != 0);
      return 0;
    }
    const int wi = static_cast<int>(static_cast<LPARAM>(w));
    switch (m) {
      case WM_CREATE:
        header = CreateWindowEx(0, WC_HEADER, L"", WS_CHILD | HDS_BUTTONS | HDS_HORZ | HDS_FULLDRAG |
                                                       ((Style() & LVS_NOSORTHEADER) ? 0 : HDS_BUTTONS),
                                0, 0, 10, 10, hwnd, nullptr, nullptr, nullptr);
        // The header was created with a dummy size and without WS_VISIBLE; this gives it its real
        // place and shows it if the style allows.
        LayoutHeader();
        return 0;
      case WM_SIZE:
        LayoutHeader();
        UpdateScroll();
        return 0;
      case WM_STYLECHANGED:
        LayoutHeader();
        Invalidate();
        return 0;
      case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
        NotifyFocus(m);
        return 0;
      // Handles the header's notifications, then passes them on to the list view's parent and
      // returns its answer. That answer travels back to the header, so the parent can refuse a
      // column resize or a divider drag through it.
      case WM_NOTIFY: {
        auto* n = reinterpret_cast<NMHDR*>(l);
        if (n && n->hwndFrom == header) {
          if (n->code == HDN_ITEMCLICK) {
            NMLISTVIEW c;
            c.iItem = -1;
            // A column click has no row, so iItem is -1 and the column index travels in iSubItem.
            c.iSubItem = reinterpret_cast<NMHEADER*>(l)->iItem;
            Notify(&c.hdr, LVN_COLUMNCLICK);
          } else if (n->code == HDN_ITEMCHANGED) {
            // Copies the header's width into the column, which is how a divider drag moves the
            // cells. `pitem` is checked because header notifications can carry a null one.
            const auto* h = reinterpret_cast<NMHEADER*>(l);
            if (h->iItem >= 0 && h->iItem < static_cast<int>(cols.size()) && h->pitem && (h->pitem->mask & HDI_WIDTH))
              cols[static_cast<std::size_t>(h->iItem)].cx = h->pitem->cxy;
            Invalidate();
          }
          // The list view's parent sees the header's notifications too.
          if (Hwnd p = NotifyTarget()) return SendMessage(p, WM_NOTIFY, w, l);
        }
        return 0;
      }
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN: {
        // Commits a label edit before hit testing, because the parent may change the rows in
        // response.
        if (edit) EndEdit(true);
        SetFocus(hwnd);
        LVHITTESTINFO ht;
        ht.pt = MousePoint(l);
        const int i = HitTest(&ht);
        if (m == WM_RBUTTONDOWN) {
          // A right click inside an existing selection keeps it, so a context menu can apply to
          // several rows; on an unselected row it selects that row first.
          if (Valid(i) && !(items[static_cast<std::size_t>(i)].state & LVIS_SELECTED)) SelectByClick(i, 0);
          ItemNotify(NM_RCLICK, i, ht.iSubItem, ht.pt);
          return 0;
        }
        // A click on the check box toggles it without touching selection or focus.
        if (Valid(i) && (ht.flags & LVHT_ONITEMSTATEICON) && (ex & LVS_EX_CHECKBOXES)) {
          const UINT st = (items[static_cast<std::size_t>(i)].state & LVIS_STATEIMAGEMASK) >> 12;
          ChangeState(i, (st == 2 ? 1u : 2u) << 12, LVIS_STATEIMAGEMASK);
        } else {
          SelectByClick(i, static_cast<UINT>(w));
        }
        maybeDrag = Valid(i);
        downPt = ht.pt;
        downItem = i;
        if (maybeDrag) SetCapture(hwnd);
        return 0;
      }
      case WM_MOUSEMOVE:
        if (maybeDrag && (w & MK_LBUTTON)) {
          const Point p = MousePoint(l);
          if (PastDrag(downPt, p)) {
            // Once a drag has begun, the button-up no longer counts as a click.
            maybeDrag = false;
            EndCapture();
            NMLISTVIEW n;
            n.iItem = downItem;
            n.ptAction = downPt;
            n.lParam = items[static_cast<std::size_t>(downItem)].lParam;
            Notify(&n.hdr, LVN_BEGINDRAG);
          }
        }
        return 0;
      case WM_LBUTTONUP:
        if (maybeDrag) {
          maybeDrag = false;
          EndCapture();
          // Names the row that was pressed, not the one under the pointer at release.
          ItemNotify(NM_CLICK, downItem, 0, MousePoint(l));
        }
        return 0;
      case WM_CAPTURECHANGED:
        maybeDrag = false;
        return 0;
      case WM_LBUTTONDBLCLK: {
        LVHITTESTINFO ht;
        ht.pt = MousePoint(l);
        const int i = HitTest(&ht);
        // Sent for empty space too, with item -1; activation follows only for a real row.
        ItemNotify(NM_DBLCLK, i, ht.iSubItem, ht.pt);
        if (Valid(i)) ItemNotify(LVN_ITEMACTIVATE, i, ht.iSubItem, ht.pt);
        return 0;
      }
      case WM_KEYDOWN:
        Key(static_cast<UINT>(w));
        return 0;
      case WM_VSCROLL: {
        // SetTop keeps the row within the list.
        int t = top;
        // Works on a copy of `top`, because SetTop returns early when the value is unchanged;
        // writing to `top` directly would skip the repaint.
        if (ScrollRow(w, PerPage(), Count(), &t)) SetTop(t);
        return 0;
      }
      case WM_MOUSEWHEEL:
        SetTop(top - WheelRows(w));
        return 0;
      case WM_DESTROY:
        // Gives the parent its LVN_DELETEITEM messages while the window still exists, so it can
        // release per-row data.
        DeleteAll();
        return 0;
      case LVM_GETHEADER:
        return reinterpret_cast<LRESULT>(header);
      case LVM_INSERTCOLUMN: {
        const auto* in = reinterpret_cast<const LVCOLUMN*>(l);
        if (!in || wi < 0) return -1;
        const int at = std::min(wi, static_cast<int>(cols.size()));
        LvColumn c;
        if (in->mask & LVCF_FMT) c.fmt = in->fmt;
        if (in->mask & LVCF_WIDTH) c.cx = in->cx;
        if ((in->mask & LVCF_TEXT) && in->pszText) c.text = in->pszText;
        // Without LVCF_SUBITEM the column shows the sub-item that has the same number as its
        // position.
        c.subItem = (in->mask & LVCF_SUBITEM) ? in->iSubItem : at;
        if (in->mask & LVCF_IMAGE) c.image = in->iImage;
        cols.insert(cols.begin() + at, c);
        HDITEM h;
        h.mask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT;
        h.cxy = c.cx;
        // Points into the local `c`, which outlives the synchronous SendMessage; the header keeps
        // its own copy of the text.
        h.pszText = c.text.data();
        h.fmt = HDF_STRING | (c.fmt & LVCFMT_JUSTIFYMASK);
        SendMessage(header, HDM_INSERTITEM, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&h));
        Invalidate();
        return at;
      }
      case LVM_DELETECOLUMN:
        if (wi < 0 || wi >= static_cast<int>(cols.size())) return FALSE;
        // The rows keep their texts, and the remaining columns still name the same sub-items.
        cols.erase(cols.begin() + wi);
        SendMessage(header, HDM_DELETEITEM, w, 0);
        Invalidate();
        return TRUE;
      case LVM_GETCOLUMN: {
        auto* out = reinterpret_cast<LVCOLUMN*>(l);
        if (!out || wi < 0 || wi >= static_cast<int>(cols.size())) return FALSE;
        const LvColumn& c = cols[static_cast<std::size_t>(wi)];
        if (out->mask & LVCF_FMT) out->fmt = c.fmt;
        if (out->mask & LVCF_WIDTH) out->cx = c.cx;
        if (out->mask & LVCF_TEXT) CopyOut(c.text, out->pszText, out->cchTextMax);
        if (out->mask & LVCF_SUBITEM) out->iSubItem = c.subItem;
        if (out->mask & LVCF_IMAGE) out->iImage = c.image;
        if (out->mask & LVCF_ORDER) out->iOrder = wi;
        return TRUE;
      }
      case LVM_SETCOLUMN: {
        const auto* in = reinterpret_cast<const LVCOLUMN*>(l);
        if (!in || wi < 0 || wi >= static_cast<int>(cols.size())) return FALSE;
        LvColumn& c = cols[static_cast<std::size_t>(wi)];
        if (in->mask & LVCF_FMT) c.fmt = in->fmt;
        if (in->mask & LVCF_WIDTH) c.cx = in->cx;
        if ((in->mask & LVCF_TEXT) && in->pszText) c.text = in->pszText;
        if (in->mask & LVCF_SUBITEM) c.subItem = in->iSubItem;
        if (in->mask & LVCF_IMAGE) c.image = in->iImage;
        HDITEM h;
        h.mask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT;
        h.cxy = c.cx;
        h.pszText = c.text.data();
        h.fmt = HDF_STRING | (c.fmt & LVCFMT_JUSTIFYMASK);
        SendMessage(header, HDM_SETITEM, w, reinterpret_cast<LPARAM>(&h));
        Invalidate();
        return TRUE;
      }
      case LVM_GETCOLUMNWIDTH:
        if (wi < 0 || wi >= static_cast<int>(cols.size())) return 0;
        return cols[static_cast<std::size_t>(wi)].cx;
      case LVM_SETCOLUMNWIDTH: {
        if (wi < 0 || wi >= static_cast<int>(cols.size())) return FALSE;
        int cx = static_cast<int>(l);
        if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER) {
          FontDc dc(*this);
          cx = 0;
          const int sub = cols[static_cast<std::size_t>(wi)].subItem;
          // Measures all rows, including callback text requested from the parent, so the cost
          // grows with the length of the list.
          for (int i = 0; i < Count(); ++i) cx = std::max(cx, TextSize(dc, TextOf(i, sub)).cx);
          // 12 pixels of padding, plus the images in column 0. A widest text of 80 with 16 pixel
          // state images and 16 pixel icons gives 80 + 12 + 16 + 18 = 126.
          cx += 12 + (wi == 0 ? StateWidth() + IconWidth() : 0);
          if (static_cast<int>(l) == LVSCW_AUTOSIZE_USEHEADER) {
            cx = std::max(cx, TextSize(dc, cols[static_cast<std::size_t>(wi)].text).cx + 16);
            // The last column also stretches to fill the view: starting at x 250 in a 400 pixel
            // client area, it becomes at least 150 wide.
            if (wi + 1 == static_cast<int>(cols.size()))
              cx = std::max(cx, Client().Width() - ColumnLeft(wi));
          }
        }
        cols[static_cast<std::size_t>(wi)].cx = cx;
        HDITEM h;
        h.mask = HDI_WIDTH;
        h.cxy = cx;
        SendMessage(header, HDM_SETITEM, w, reinterpret_cast<LPARAM>(&h));
        Invalidate();
        return TRUE;
      }
      case LVM_GETITEMCOUNT:
        return Count();
      case LVM_SETITEMCOUNT:
        // Only reserves memory; the number of rows does not change.
        items.reserve(static_cast<std::size_t>(std::max(0, wi)));
        return TRUE;
      case LVM_INSERTITEM: {
        const auto* in = reinterpret_cast<const LVITEM*>(l);
        return in ? Insert(*in) : -1;
      }
      case LVM_DELETEITEM:
        return Delete(wi) ? TRUE : FALSE;
      case LVM_DELETEALLITEMS: {
        DeleteAll();
        // Reset before UpdateScroll so that the scroll bar is computed for the empty list.
        top = 0;
        mark = -1;
        UpdateScroll();
        Invalidate();
        return TRUE;
      }
      case LVM_GETITEM:
        return GetItem(reinterpret_cast<LVITEM*>(l)) ? TRUE : FALSE;
      case LVM_SETITEM: {
        const auto* in = reinterpret_cast<const LVITEM*>(l);
        return in && SetItem(*in) ? TRUE : FALSE;
      }
      case LVM_GETITEMTEXT: {
        auto* out = reinterpret_cast<LVITEM*>(l);
        if (!out || !Valid(wi)) return 0;
        return CopyOut(TextOf(wi, out->iSubItem), out->pszText, out->cchTextMax);
      }
      case LVM_SETITEMTEXT: {
        const auto* in = reinterpret_cast<const LVITEM*>(l);
        if (!in || !Valid(wi)) return FALSE;
        PutText(items[static_cast<std::size_t>(wi)], in->iSubItem, in->pszText);
        Invalidate();
        return TRUE;
      }
      case LVM_GETITEMSTATE:
        if (!Valid(wi)) return 0;
        return static_cast<LRESULT>(items[static_cast<std::size_t>(wi)].state & static_cast<UINT>(l));
      case LVM_SETITEMSTATE: {
        const auto* in = reinterpret_cast<const LVITEM*>(l);
        if (!in || (wi != -1 && !Valid(wi))) return FALSE;
        SetState(wi, in->state, in->stateMask);
        return TRUE;
      }
      case LVM_GETNEXTITEM: {
        const UINT flags = static_cast<UINT>(l);
        // The state bits that were asked for must all be present in one row. With none requested
        // the mask is 0 and the next row matches whatever its state.
        const UINT want = flags & (LVNI_SELECTED | LVNI_FOCUSED | LVNI_CUT | LVNI_DROPHILITED);
        const bool up = (flags & LVNI_ABOVE) != 0;
        const UINT mask = ((want & LVNI_SELECTED) ? LVIS_SELECTED : 0) | ((want & LVNI_FOCUSED) ? LVIS_FOCUSED : 0) |
                          ((want & LVNI_CUT) ? LVIS_CUT : 0) | ((want & LVNI_DROPHILITED) ? LVIS_DROPHILITED : 0);
        // Row `wi` itself is excluded, so feeding each result back in walks through the matches.
        // From 3 the search starts at 4, or at 2 with LVNI_ABOVE; a negative index covers the
        // whole list.
        for (int i = wi < 0 ? (up ? Count() - 1 : 0) : (up ? wi - 1 : wi + 1); up ? i >= 0 : i < Count(); up ? --i : ++i)
          if ((items[static_cast<std::size_t>(i)].state & mask) == mask) return i;
        return -1;
      }
      case LVM_GETSELECTEDCOUNT:
        return std::count_if(items.begin(), items.end(), [](const LvItem& it) { return (it.state & LVIS_SELECTED) != 0; });
      case LVM_GETSELECTIONMARK:
        return mark;
      case LVM_SETSELECTIONMARK: {
        const int old = mark;
        // Stored as given; SelectByClick checks that the anchor is a real row before using it.
        mark = static_cast<int>(l);
        return old;
      }
      case LVM_FINDITEM: {
        const auto* fi = reinterpret_cast<const LVFINDINFO*>(l);
        return fi ? Find(wi, *fi) : -1;
      }
      case LVM_GETITEMRECT: {
        auto* rc = reinterpret_cast<Rect*>(l);
        if (!rc || !Valid(wi)) return FALSE;
        // The caller passes the LVIR_ code in rc->left, so it has to be read before the rectangle
        // is overwritten.
        const int code = rc->left;
        Rect row = RowRect(wi);
        Rect first = cols.empty() ? row : SubRect(wi, 0);
        const int iconL = first.left + StateWidth();
        if (code == LVIR_ICON) *rc = Rect{iconL, row.top, iconL + IconWidth(), row.bottom};
        else if (code == LVIR_LABEL) *rc = Rect{iconL + IconWidth(), row.top, first.right, row.bottom};
        else if (code == LVIR_SELECTBOUNDS) *rc = (ex & LVS_EX_FULLROWSELECT) ? row : first;
        else *rc = row;
        return TRUE;
      }
      case LVM_GETSUBITEMRECT: {
        auto* rc = reinterpret_cast<Rect*>(l);
        // Here rc->top carries the column index and rc->left the LVIR_ code. Index 0 is accepted
        // even without columns and then yields the row.
        if (!rc || !Valid(wi) || rc->top < 0 || rc->top >= std::max<int>(1, static_cast<int>(cols.size()))) return FALSE;
        *rc = rc->top == 0 && rc->left == LVIR_BOUNDS ? RowRect(wi) : SubRect(wi, rc->top);
        return TRUE;
      }
      case LVM_HITTEST:
      case LVM_SUBITEMHITTEST: {
        auto* ht = reinterpret_cast<LVHITTESTINFO*>(l);
        return ht ? HitTest(ht) : -1;
      }
      case LVM_ENSUREVISIBLE:
        EnsureVisible(wi);
        return TRUE;
      case LVM_SCROLL:
        // The distance is given in pixels and cut to whole rows: 45 at 18 pixels a row scrolls by
        // 2.
        SetTop(top + static_cast<int>(l) / std::max(1, RowHeight()));
        return TRUE;
      case LVM_GETTOPINDEX:
        return top;
      case LVM_GETCOUNTPERPAGE:
        return PerPage();
      case LVM_REDRAWITEMS:
      case LVM_UPDATE:
        Invalidate();
        return TRUE;
      case LVM_SETBKCOLOR:
        return SetColour(&bk, l);
      case LVM_GETBKCOLOR:
        return Colour(bk, COLOR_WINDOW);
      case LVM_SETTEXTCOLOR:
        return SetColour(&fg, l);
      case LVM_GETTEXTCOLOR:
        return Colour(fg, COLOR_WINDOWTEXT);
      case LVM_SETTEXTBKCOLOR:
        return SetColour(&textBk, l);
      case LVM_GETTEXTBKCOLOR:
        return Colour(textBk, COLOR_WINDOW);
      case LVM_SETIMAGELIST: {
        HIMAGELIST* slot = wi == LVSIL_SMALL ? &small : wi == LVSIL_STATE ? &stateList : &normal;
        HIMAGELIST old = *slot;
        *slot = reinterpret_cast<HIMAGELIST>(l);
        // The small image list affects the row height, so the number of rows per page may have
        // changed.
        UpdateScroll();
        Invalidate();
        return reinterpret_cast<LRESULT>(old);
      }
      case LVM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(wi == LVSIL_SMALL ? small : wi == LVSIL_STATE ? stateList : normal);
      case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        const DWORD old = ex;
        // A zero mask means that all bits are replaced. With 0x1 set, mask 0x4 and value 0x4 the
        // result is 0x5.
        const DWORD mask = w ? static_cast<DWORD>(w) : 0xFFFFFFFFu;
        ex = (ex & ~mask) | (static_cast<DWORD>(l) & mask);
        // Rows that have no state image yet start as unchecked when check boxes are switched on.
        // The bits are written directly, so no item change notifications go out.
        if ((ex & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES))
          for (auto& it : items)
            if (!(it.state & LVIS_STATEIMAGEMASK)) it.state |= 1u << 12;
        Invalidate();
        return static_cast<LRESULT>(old);
      }
      case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return static_cast<LRESULT>(ex);
      case LVM_SORTITEMS:
      case LVM_SORTITEMSEX: {
        auto cmp = reinterpret_cast<PFNLVCOMPARE>(l);
        if (!cmp) return FALSE;
        // Sorts row numbers and leaves `items` untouched until the end, so the numbers given to
        // the callback for LVM_SORTITEMSEX stay valid throughout. LVM_SORTITEMS passes the lParam
        // values instead. Rows that compare equal keep their relative order.
        std::vector<int> idx(items.size());
        std::iota(idx.begin(), idx.end(), 0);
        std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) {
          const LPARAM x = m == LVM_SORTITEMS ? items[static_cast<std::size_t>(a)].lParam : a;
          const LPARAM y = m == LVM_SORTITEMS ? items[static_cast<std::size_t>(b)].lParam : b;
          return cmp(x, y, static_cast<LPARAM>(w)) < 0;
        });
        std::vector<LvItem> sorted;
        sorted.reserve(items.size());
        // Whole rows are copied, so selection, focus and check state move with them.
        for (int i : idx) sorted.push_back(items[static_cast<std::size_t>(i)]);
        items = std::move(sorted);
        Invalidate();
        return TRUE;
      }
      case LVM_GETSTRINGWIDTH: {
        FontDc dc(*this);
        return TextSize(dc, FromPtr(reinterpret_cast<const wchar_t*>(l))).cx;
      }
      case LVM_EDITLABEL:
        // Index -1 cancels the current edit instead of starting one.
        if (wi == -1) {
          EndEdit(false);
          return 0;
        }
        return reinterpret_cast<LRESULT>(EditLabel(wi));
      case LVM_GETEDITCONTROL:
        return reinterpret_cast<LRESULT>(edit);
      case LVM_SETVIEW:
        if (w > 4) return -1;
        view = static_cast<int>(w);
        return 1;
      case LVM_GETVIEW:
        return view;
      default:
        return Def(m, w, l);
    }
  }
};

}  // namespace

// The classes above sit in an unnamed namespace and are used through these window procedures. At
// namespace scope const alone means internal linkage, so an extern declaration has to be visible
// first for other files to link to them.
const WNDPROC HeaderProc = &ClassProc<HeaderCtl>;
const WNDPROC ListViewProc = &ClassProc<ListViewCtl>;

}  // namespace plat::ui::ctl
