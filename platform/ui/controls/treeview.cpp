// "SysTreeView32": items in a tree with images, buttons and lines, selection, drop highlight,
// expansion, label editing, custom draw and the drag image of an item.
#include <algorithm>
#include <cwctype>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/ui/controls/ctlbase.h"

namespace plat::ui::ctl {

namespace {

// One item of the tree. An HTREEITEM handed to callers is the address of a Node. The list in kids
// holds plain pointers, and nodes are deleted by hand in Delete or FreeAll, so a Node is not freed
// along with its parent's vector.
struct Node {
  std::wstring text;
  bool callback = false;
  int image = 0;
  int selImage = 0;
  UINT state = 0;
  LPARAM lParam = 0;
  int children = 0;  // cChildren as given (I_CHILDRENCALLBACK, 0 or 1); -2: from the list
  Node* parent = nullptr;
  std::vector<Node*> kids;
};

HTREEITEM H(Node* n) {
  return reinterpret_cast<HTREEITEM>(n);
}

// Window messages enter through Proc, which turns handles into nodes with Get or ParentOf and
// passes them to Select, Expand, Insert, Delete and the label editing methods. Screen rows are not
// stored: Rows() flattens the expanded part of the tree, and painting, hit testing and scrolling
// index that list from top. After a change of structure or expansion, Changed() has to run so that
// top and the scroll bar fit the new row count. Notification handlers can call back into the
// control, so state is set before most notifications go out or checked again after them.
class TreeCtl final : public Control {
 public:
  TreeCtl(Hwnd h, CREATESTRUCT*) : Control(h) {}
  // Frees whatever is left without sending TVN_DELETEITEM. Items still present at WM_DESTROY have
  // been removed there with their notifications, so normally the tree is already empty here.
  ~TreeCtl() override {
    FreeAll(&root);
  }

  // Unseen parent of the top-level items. It is not in live, so Get never returns it, and loops up
  // the parent chain stop at its address.
  Node root;
  // Addresses of the nodes that exist now, whether shown or hidden under a collapsed parent.
  // Insert adds to it and Delete removes, and TVM_GETCOUNT reports its size.
  std::unordered_set<Node*> live;
  Node* sel = nullptr;
  Node* drop = nullptr;
  // Set together with edit while a label is being edited, and cleared together with it.
  Node* editNode = nullptr;
  Hwnd edit = nullptr;
  // Borrowed from the caller: TVM_SETIMAGELIST hands the previous list back, and nothing in this
  // class destroys either one.
  HIMAGELIST normal = nullptr, stateList = nullptr;
  int indent = 19;
  // 0 means that ItemHeight() works the height out from the font and the images.
  int itemHeight = 0;
  // Index into Rows() of the row drawn at the top of the client area, counted in rows and not
  // pixels.
  int top = 0;
  COLORREF bk = CLR_NONE, fg = CLR_NONE;  // CLR_NONE: the system colours
  // Item under the last left button press. It waits for the button release, which selects it, or
  // for a drag, which takes it over.
  Node* downNode = nullptr;
  Point downPt;
  bool maybeDrag = false;

  void FreeAll(Node* n) {
    for (Node* k : n->kids) {
      FreeAll(k);
      delete k;
    }
    n->kids.clear();
  }
  // Looks the address up without dereferencing it, so a handle of a deleted item gives null
  // instead of a read of freed memory. Handles that arrive in messages must pass through here or
  // through ParentOf before use.
  Node* Get(HTREEITEM h) const {
    auto* n = reinterpret_cast<Node*>(h);
    return live.count(n) ? n : nullptr;
  }
  // A null handle and TVI_ROOT both mean the top level. Any other handle must be a live item,
  // otherwise the result is null.
  Node* ParentOf(HTREEITEM h) {
    if (!h || h == TVI_ROOT) return &root;
    return Get(h);
  }
  bool Expanded(const Node* n) const { return n == &root || (n->state & TVIS_EXPANDED); }
  // An item can count as having children while kids is still empty: children is 1, or the handler
  // answers the callback with a non-zero value. This lets a button appear before the child items
  // are inserted. With 0 or -2 the real list decides. The callback case sends a notification on
  // each call.
  bool HasKids(Node* n) {
    if (n->children == I_CHILDRENCALLBACK) {
      NMTVDISPINFO di;
      di.item.mask = TVIF_CHILDREN;
      di.item.hItem = H(n);
      di.item.lParam = n->lParam;
      Notify(&di.hdr, TVN_GETDISPINFO);
      return di.item.cChildren != 0;
    }
    return n->children == 1 || !n->kids.empty();
  }
  // Top-level items are level 0, since root itself is not counted.
  int Level(const Node* n) const {
    int lv = 0;
    for (const Node* p = n->parent; p && p != &root; p = p->parent) ++lv;
    return lv;
  }
  // For a callback item the handler may write into buf or point pszText at its own storage. The
  // result is copied into a string before buf goes out of scope. A null pointer, or one still
  // equal to LPSTR_TEXTCALLBACK, gives an empty text.
  std::wstring TextOf(Node* n) {
    if (!n->callback) return n->text;
    NMTVDISPINFO di;
    wchar_t buf[260] = {};
    di.item.mask = TVIF_TEXT;
    di.item.hItem = H(n);
    di.item.pszText = buf;
    di.item.cchTextMax = 260;
    di.item.lParam = n->lParam;
    Notify(&di.hdr, TVN_GETDISPINFO);
    return di.item.pszText && di.item.pszText != LPSTR_TEXTCALLBACK ? std::wstring(di.item.pszText) : std::wstring();
  }

  // Walks depth first, each item before its children, and enters expanded items only. The position
  // in the result is therefore the row number on screen. For A (expanded, with A1 and A2) and B
  // the list is A, A1, A2, B, and with A collapsed it is A, B.
  void Rows(Node* n, std::vector<Node*>* out) const {
    for (Node* k : n->kids) {
      out->push_back(k);
      if (k->state & TVIS_EXPANDED) Rows(k, out);
    }
  }
  // Builds the list anew on each call, at a cost that grows with the number of shown items. Code
  // that needs several rows keeps the result in a local, which is valid until the tree or its
  // expansion changes.
  std::vector<Node*> Rows() const {
    std::vector<Node*> v;
    Rows(const_cast<Node*>(&root), &v);
    return v;
  }
  // Gives -1 for an item hidden under a collapsed ancestor.
  int RowOf(Node* n) const {
    const auto v = Rows();
    const auto it = std::find(v.begin(), v.end(), n);
    return it == v.end() ? -1 : static_cast<int>(it - v.begin());
  }
  // A height set by the caller wins. Otherwise it is the text line plus 2, or the image height
  // plus 1 if that is larger: a 16 pixel line gives 18, and 32 pixel images raise it to 33.
  int ItemHeight() {
    if (itemHeight > 0) return itemHeight;
    FontDc dc(*this);
    int h = LineHeight(dc) + 2;
    int cx = 0, cy = 0;
    if (normal && ImageList_GetIconSize(normal, &cx, &cy)) h = std::max(h, cy + 1);
    return h;
  }
  // Counts whole rows: a client height of 100 with rows of 18 gives 5. The minimum of 1 keeps the
  // scrolling arithmetic meaningful in a window lower than one row.
  int Visible() { return std::max(1, Client().Height() / ItemHeight()); }
  // Top-level items move right by one indent when lines or buttons at the root need a column of
  // their own. Without that column they start at the left edge.
  int Base() const { return (Style() & TVS_LINESATROOT) && (Style() & (TVS_HASLINES | TVS_HASBUTTONS)) ? indent : 0; }
  int ImageWidth() const {
    int cx = 0, cy = 0;
    return normal && ImageList_GetIconSize(normal, &cx, &cy) ? cx + 2 : 0;
  }
  int StateWidth() const { return ((Style() & TVS_CHECKBOXES) || stateList) ? 16 : 0; }
  // Adds up the columns in the same order as Paint: indent, state image, image, then text with 6
  // pixels of padding. The two must stay in step, or hits and the edit box would no longer match
  // what is drawn. The item must be in a shown row, since RowOf gives -1 otherwise.
  Rect LabelRect(Node* n, HDC dc) {
    const int row = RowOf(n);
    const int y = (row - top) * ItemHeight();
    const int x = Base() + Level(n) * indent + StateWidth() + ImageWidth();
    const int w = TextSize(dc, TextOf(n)).cx + 6;
    return Rect{x, y, x + w, y + ItemHeight()};
  }

  void UpdateScroll() {
    if (Style() & TVS_NOSCROLL) return;
    const int rows = static_cast<int>(Rows().size());
    const int vis = Visible();
    // The largest top is the one that fills the last page: 12 rows with 5 visible allow 0 to 7. If
    // everything fits, the upper bound is 0.
    top = std::clamp(top, 0, std::max(0, rows - vis));
    FitVertScroll(rows, vis, top);
  }
  void Changed() {
    UpdateScroll();
    Invalidate();
  }
  // Opens the ancestors by setting their flag directly, so no TVN_ITEMEXPANDING or
  // TVN_ITEMEXPANDED is sent for them. The item itself is not opened. This has to come before
  // RowOf, which finds no row for a hidden item.
  void EnsureVisible(Node* n) {
    for (Node* p = n->parent; p && p != &root; p = p->parent) p->state |= TVIS_EXPANDED;
    // Scrolls by the least amount needed. With top 0, 5 visible rows and the item in row 7, top
    // becomes 3, and rows 3 to 7 are shown.
    const int row = RowOf(n);
    if (row < top) top = row;
    else if (row >= top + Visible()) top = row - Visible() + 1;
    Changed();
  }

  TVITEM ItemOf(Node* n, UINT mask) {
    TVITEM t;
    if (!n) return t;
    t.mask = mask;
    t.hItem = H(n);
    t.state = n->state;
    t.stateMask = 0xFFFF;
    t.lParam = n->lParam;
    t.iImage = n->image;
    t.iSelectedImage = n->selImage;
    return t;
  }
  // Either node may be null, and ItemOf then leaves that half of the notification unfilled. The
  // result is the handler's answer, which TVN_SELCHANGING and TVN_ITEMEXPANDING treat as a veto
  // when it is non-zero.
  LRESULT TreeNotify(UINT code, UINT action, Node* oldN, Node* newN, Point pt = {}) {
    NMTREEVIEW nm;
    nm.action = action;
    nm.itemOld = ItemOf(oldN, TVIF_HANDLE | TVIF_STATE | TVIF_PARAM);
    nm.itemNew = ItemOf(newN, TVIF_HANDLE | TVIF_STATE | TVIF_PARAM);
    nm.ptDrag = pt;
    return Notify(&nm.hdr, code);
  }
  // Moves the caret, with null meaning no selection. Choosing the current item again sends no
  // notifications and just scrolls it into view. The return value is false only when the handler
  // refused the change.
  bool Select(Node* n, UINT action) {
    if (n == sel) {
      if (n) EnsureVisible(n);
      return true;
    }
    if (TreeNotify(TVN_SELCHANGING, action, sel, n)) return false;
    Node* old = sel;
    if (old) old->state &= ~TVIS_SELECTED;
    // The caret and the flags are updated before TVN_SELCHANGED, so a handler that asks for the
    // selection gets the new item.
    sel = n;
    if (n) {
      n->state |= TVIS_SELECTED;
      EnsureVisible(n);
    }
    Invalidate();
    TreeNotify(TVN_SELCHANGED, action, old, n);
    return true;
  }
  // Returns true when the item ends in the wanted state, including when it was there already. It
  // returns false for root, for a code without an action, for opening an item without children,
  // and when the handler refuses.
  bool Expand(Node* n, UINT code, bool notify) {
    if (!n || n == &root) return false;
    // The low two bits hold the action, and TVE_COLLAPSERESET is a separate flag above them.
    const UINT op = code & 3;
    const bool open = (n->state & TVIS_EXPANDED) != 0;
    const bool want = op == TVE_TOGGLE ? !open : op == TVE_EXPAND;
    if (op == 0 || (want && !HasKids(n))) return false;
    if (want == open) {
      // Collapse with reset must drop the children even if the item is closed already. Clearing
      // TVIS_EXPANDEDONCE makes the next expansion notify again, which gives the handler a chance
      // to fill the item anew.
      if (!want && (code & TVE_COLLAPSERESET)) {
        DeleteKids(n);
        n->state &= ~TVIS_EXPANDEDONCE;
        Changed();
      }
      return true;
    }
    // Mouse and keyboard pass notify as true. TVM_EXPAND passes false, so it notifies only while
    // TVIS_EXPANDEDONCE is clear, usually the first time the item is opened.
    const bool send = notify || !(n->state & TVIS_EXPANDEDONCE);
    const UINT action = want ? TVE_EXPAND : TVE_COLLAPSE;
    if (send && TreeNotify(TVN_ITEMEXPANDING, action, nullptr, n)) return false;
    if (want) n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    else n->state &= ~TVIS_EXPANDED;
    // The caret must not stay on a hidden item, so it moves up to the collapsing one. This comes
    // before the children are deleted, because Delete would otherwise just clear the selection.
    // EnsureVisible inside Select starts at the parent of n, so it does not open n again.
    if (!want && sel) {
      for (Node* p = sel->parent; p && p != &root; p = p->parent)
        if (p == n) {
          Select(n, TVC_UNKNOWN);
          break;
        }
    }
    if (!want && (code & TVE_COLLAPSERESET)) {
      DeleteKids(n);
      n->state &= ~TVIS_EXPANDEDONCE;
    }
    Changed();
    if (send) TreeNotify(TVN_ITEMEXPANDED, action, nullptr, n);
    return true;
  }
  // Takes the last child each time and reads the list again, because Delete erases the entry from
  // this same vector.
  void DeleteKids(Node* n) {
    while (!n->kids.empty()) Delete(n->kids.back());
  }
  // Children go first, so TVN_DELETEITEM arrives for them before their parent. The notification is
  // sent while the node is still valid, so the handler can read its lParam and free what belongs
  // to it. After that, every member pointing at the node is cleared before the memory is released.
  // Callers run Changed() themselves, which lets a whole subtree go with one update.
  void Delete(Node* n) {
    DeleteKids(n);
    TreeNotify(TVN_DELETEITEM, 0, n, nullptr);
    if (sel == n) sel = nullptr;
    if (drop == n) drop = nullptr;
    if (downNode == n) downNode = nullptr, maybeDrag = false;
    if (editNode == n) {
      editNode = nullptr;
      if (edit) {
        Hwnd e = edit;
        // Cleared before the window is destroyed, so an end-of-edit message raised by the
        // destruction finds no edit and EndEdit returns at once.
        edit = nullptr;
        DestroyWindow(e);
      }
    }
    auto& sib = n->parent->kids;
    sib.erase(std::find(sib.begin(), sib.end(), n));
    live.erase(n);
    delete n;
  }

  // Returns null, and creates nothing, when the parent handle is not a live item. Fields whose
  // mask bit is missing keep the defaults of Node.
  Node* Insert(const TVINSERTSTRUCT& in) {
    Node* parent = ParentOf(in.hParent);
    if (!parent) return nullptr;
    const TVITEMEX& it = in.itemex;
    auto* n = new Node;
    n->parent = parent;
    if (it.mask & TVIF_TEXT) {
      n->callback = it.pszText == LPSTR_TEXTCALLBACK;
      if (!n->callback && it.pszText) n->text = it.pszText;
    }
    if (it.mask & TVIF_IMAGE) n->image = it.iImage;
    if (it.mask & TVIF_SELECTEDIMAGE) n->selImage = it.iSelectedImage;
    if (it.mask & TVIF_PARAM) n->lParam = it.lParam;
    // TVIS_SELECTED is dropped because the caret is changed through Select, which keeps sel and
    // the flag together.
    if (it.mask & TVIF_STATE) n->state = it.state & it.stateMask & ~static_cast<UINT>(TVIS_SELECTED);
    n->children = (it.mask & TVIF_CHILDREN) ? it.cChildren : -2;
    auto& kids = parent->kids;
    std::size_t at = kids.size();
    if (in.hInsertAfter == TVI_FIRST) {
      at = 0;
    } else if (in.hInsertAfter == TVI_SORT) {
      at = 0;
      while (at < kids.size() && CompareNoCase(TextOf(kids[at]), n->text) <= 0) ++at;
    } else if (in.hInsertAfter && in.hInsertAfter != TVI_LAST) {
      // The handle is only compared with the siblings and never dereferenced. If it is not among
      // them, at keeps its first value and the item goes to the end.
      const auto pos = std::find(kids.begin(), kids.end(), reinterpret_cast<Node*>(in.hInsertAfter));
      if (pos != kids.end()) at = static_cast<std::size_t>(pos - kids.begin()) + 1;
    }
    kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), n);
    live.insert(n);
    Changed();
    return n;
  }

  // The codes in the first switch work without a valid item handle, and TVGN_CHILD also accepts
  // the root. The remaining codes are relative to an item, so a dead handle gives null.
  Node* Next(HTREEITEM h, UINT code) {
    switch (code) {
      case TVGN_ROOT:
        return root.kids.empty() ? nullptr : root.kids.front();
      case TVGN_CARET:
        return sel;
      case TVGN_DROPHILITE:
        return drop;
      case TVGN_FIRSTVISIBLE: {
        const auto v = Rows();
        return top < static_cast<int>(v.size()) ? v[static_cast<std::size_t>(top)] : nullptr;
      }
      case TVGN_LASTVISIBLE: {
        const auto v = Rows();
        // This is the last row of the expanded tree, even if it is scrolled out of the window.
        return v.empty() ? nullptr : v.back();
      }
      case TVGN_CHILD: {
        Node* n = ParentOf(h);
        return n && !n->kids.empty() ? n->kids.front() : nullptr;
      }
      default:
        break;
    }
    Node* n = Get(h);
    if (!n) return nullptr;
    switch (code) {
      case TVGN_PARENT:
        return n->parent == &root ? nullptr : n->parent;
      case TVGN_NEXT:
      case TVGN_PREVIOUS: {
        auto& sib = n->parent->kids;
        const auto it = std::find(sib.begin(), sib.end(), n);
        if (code == TVGN_NEXT) return it + 1 == sib.end() ? nullptr : *(it + 1);
        return it == sib.begin() ? nullptr : *(it - 1);
      }
      case TVGN_NEXTVISIBLE:
      case TVGN_PREVIOUSVISIBLE: {
        const auto v = Rows();
        const auto it = std::find(v.begin(), v.end(), n);
        if (it == v.end()) return nullptr;
        if (code == TVGN_NEXTVISIBLE) return it + 1 == v.end() ? nullptr : *(it + 1);
        return it == v.begin() ? nullptr : *(it - 1);
      }
      default:
        return nullptr;
    }
  }

  // Fills in flags and hItem and returns the same item, or null outside the client area or below
  // the last row. The point is in client coordinates.
  Node* HitTest(TVHITTESTINFO* ht) {
    const Rect c = Client();
    ht->hItem = nullptr;
    if (!c.Contains(ht->pt)) {
      ht->flags = ht->pt.y < 0 ? TVHT_ABOVE : ht->pt.y >= c.bottom ? TVHT_BELOW : ht->pt.x < 0 ? TVHT_TOLEFT : TVHT_TORIGHT;
      return nullptr;
    }
    const auto v = Rows();
    const int row = top + ht->pt.y / ItemHeight();
    if (row >= static_cast<int>(v.size())) {
      ht->flags = TVHT_NOWHERE;
      return nullptr;
    }
    Node* n = v[static_cast<std::size_t>(row)];
    FontDc dc(*this);
    const Rect label = LabelRect(n, dc);
    const int x = ht->pt.x;
    // The tests run from right to left, so each needs only its own left edge. With an indent of
    // 19, lines and buttons at the root, checkboxes and 16 pixel images, a level 1 item has its
    // button column at 19 to 37, state image at 38 to 53, image at 54 to 71 and label from 72. A
    // column of width 0 can never match, because the test before it has the same edge.
    const int indentEnd = Base() + Level(n) * indent;
    if (x >= label.right) ht->flags = TVHT_ONITEMRIGHT;
    else if (x >= label.left) ht->flags = TVHT_ONITEMLABEL;
    else if (x >= indentEnd + StateWidth()) ht->flags = TVHT_ONITEMICON;
    else if (x >= indentEnd) ht->flags = TVHT_ONITEMSTATEICON;
    else if (x >= indentEnd - indent && (Style() & TVS_HASBUTTONS) && HasKids(n) &&
             (n->parent != &root || (Style() & TVS_LINESATROOT)))
      ht->flags = TVHT_ONITEMBUTTON;
    else ht->flags = TVHT_ONITEMINDENT;
    ht->hItem = H(n);
    return n;
  }

  // A null node marks a stage that concerns the whole control, and the item fields then stay
  // unset. The focus flag needs both the caret item and keyboard focus in the control.
  LRESULT CustomDraw(DWORD stage, HDC dc, const Rect& r, Node* n, COLORREF* text, COLORREF* back) {
    NMTVCUSTOMDRAW cd;
    if (n) {
      cd.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(n);
      cd.nmcd.uItemState = ((n->state & TVIS_SELECTED) ? CDIS_SELECTED : 0) | (n == sel && Focused() ? CDIS_FOCUS : 0) |
                           ((n->state & TVIS_DROPHILITED) ? CDIS_DROPHILITED : 0) | (Enabled() ? 0 : CDIS_DISABLED);
      cd.nmcd.lItemlParam = n->lParam;
      cd.iLevel = Level(n);
    }
    return SendCustomDraw(cd, stage, dc, r, text, back);
  }

  // Draws only the rows from top down to the bottom of the client area. Each row is built from
  // left to right: lines, button, state image, image and label.
  void Paint(HDC dc) override {
    const Rect c = Client();
    HGDIOBJ oldFont = SelectObject(dc, Font());
    const COLORREF back = bk == CLR_NONE ? Sys(COLOR_WINDOW) : bk;
    Fill(dc, c, back);
    const LRESULT pre = CustomDraw(CDDS_PREPAINT, dc, c, nullptr, nullptr, nullptr);
    // The handler has drawn everything itself. The font must still go back into the DC before
    // leaving.
    if (pre & CDRF_SKIPDEFAULT) {
      SelectObject(dc, oldFont);
      return;
    }
    const auto v = Rows();
    const int ih = ItemHeight();
    const bool focused = Focused();
    const COLORREF line = Sys(COLOR_BTNSHADOW);
    for (int row = top; row < static_cast<int>(v.size()); ++row) {
      Node* n = v[static_cast<std::size_t>(row)];
      const int y = (row - top) * ih;
      if (y >= c.bottom) break;
      const int x0 = Base() + Level(n) * indent;
      const int mid = y + ih / 2;
      const bool atRoot = n->parent == &root;
      if ((Style() & TVS_HASLINES) && (!atRoot || (Style() & TVS_LINESATROOT))) {
        const int lx = x0 - indent / 2;
        Fill(dc, Rect{lx, mid, x0, mid + 1}, line);
        const bool last = n->parent->kids.back() == n;
        const bool first = n->parent->kids.front() == n && atRoot;
        // The vertical line joins the neighbours above and below. It ends at the middle of the row
        // for a last child, and starts there for the first top-level item, which has nothing above
        // it.
        Fill(dc, Rect{lx, first ? mid : y, lx + 1, last ? mid + 1 : y + ih}, line);
        // Continues the lines of the ancestors through this row. An ancestor that is the last
        // child has no sibling further down, so its column stays empty.
        for (Node* p = n->parent; p && p != &root; p = p->parent) {
          if (p->parent->kids.back() == p) continue;
          const int px = Base() + Level(p) * indent - indent / 2;
          Fill(dc, Rect{px, y, px + 1, y + ih}, line);
        }
      }
      if ((Style() & TVS_HASBUTTONS) && HasKids(n) && (!atRoot || (Style() & TVS_LINESATROOT))) {
        const int bx = x0 - indent / 2;
        const Rect box{bx - 4, mid - 4, bx + 5, mid + 5};
        Fill(dc, box, back);
        Frame(dc, box, line);
        Fill(dc, Rect{bx - 2, mid, bx + 3, mid + 1}, Sys(COLOR_WINDOWTEXT));
        // The horizontal bar alone is a minus. The vertical bar turns it into a plus for a closed
        // item.
        if (!(n->state & TVIS_EXPANDED)) Fill(dc, Rect{bx, mid - 2, bx + 1, mid + 3}, Sys(COLOR_WINDOWTEXT));
      }
      int x = x0;
      if (StateWidth()) {
        // Bits 12 to 15 hold a state image number counted from 1, so 0x2000 gives 2 and draws
        // image 1 of the list. Number 0 means no state image. Without a list, 2 is a ticked
        // checkbox and other values an empty one.
        const UINT st = (n->state & TVIS_STATEIMAGEMASK) >> 12;
        if (stateList && st > 0) {
          ImageList_Draw(stateList, static_cast<int>(st) - 1, dc, x, y, ILD_TRANSPARENT);
        } else if (Style() & TVS_CHECKBOXES) {
          Rect cb{x + 1, mid - 6, x + 14, mid + 7};
          DrawFrameControl(dc, &cb, DFC_BUTTON, DFCS_BUTTONCHECK | (st == 2 ? DFCS_CHECKED : 0));
        }
        x += StateWidth();
      }
      // Without focus the selection is shown only with TVS_SHOWSELALWAYS, and then in the button
      // face colour instead of the highlight colour.
      const bool isSel = (n->state & TVIS_SELECTED) && (focused || (Style() & TVS_SHOWSELALWAYS));
      const bool isDrop = (n->state & TVIS_DROPHILITED) != 0;
      if (normal) {
        int cx = 0, cy = 0;
        ImageList_GetIconSize(normal, &cx, &cy);
        ImageList_Draw(normal, (n->state & TVIS_SELECTED) ? n->selImage : n->image, dc, x, y + (ih - cy) / 2,
                       ILD_TRANSPARENT);
        x += ImageWidth();
      }
      const std::wstring text = TextOf(n);
      const Rect label{x, y, x + TextSize(dc, text).cx + 6, y + ih};
      COLORREF tc = !Enabled() ? Sys(COLOR_GRAYTEXT) : fg == CLR_NONE ? Sys(COLOR_WINDOWTEXT) : fg;
      COLORREF tb = back;
      if (isDrop || (isSel && focused)) tc = Sys(COLOR_HIGHLIGHTTEXT), tb = Sys(COLOR_HIGHLIGHT);
      else if (isSel) tb = Sys(COLOR_BTNFACE);
      LRESULT res = CDRF_DODEFAULT;
      // Item stages are sent only if the handler asked for them at CDDS_PREPAINT. The colours go
      // in by pointer, so the fill and the text below use whatever values they hold after the
      // call.
      if (pre & CDRF_NOTIFYITEMDRAW) res = CustomDraw(CDDS_ITEMPREPAINT, dc, Rect{0, y, c.right, y + ih}, n, &tc, &tb);
      // Skips the label, the focus rectangle and the item's post-paint stage. Lines, button and
      // images of this row are already drawn at this point.
      if (res & CDRF_SKIPDEFAULT) continue;
      if (tb != back) Fill(dc, label, tb);
      SetTextColor(dc, tc);
      Rect tr = label;
      tr.left += 3;
      Text(dc, text, tr, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      if (n == sel && focused) DrawFocusRect(dc, &label);
      if (res & CDRF_NOTIFYPOSTPAINT) CustomDraw(CDDS_ITEMPOSTPAINT, dc, label, n, nullptr, nullptr);
    }
    if (pre & CDRF_NOTIFYPOSTPAINT) CustomDraw(CDDS_POSTPAINT, dc, c, nullptr, nullptr, nullptr);
    SelectObject(dc, oldFont);
  }

  // Closes the edit box, keeping its text if ok is true and the handler accepts it. With no edit
  // open it does nothing.
  void EndEdit(bool ok) {
    if (!edit) return;
    Hwnd e = edit;
    Node* n = editNode;
    // Both members are cleared before the notification and before DestroyWindow, either of which
    // can lead back here. A second entry then returns at the first test, so the edit ends only
    // once.
    edit = nullptr;
    editNode = nullptr;
    std::wstring s = GetWindowText(e);
    NMTVDISPINFO di;
    di.item.mask = TVIF_TEXT | TVIF_HANDLE | TVIF_PARAM;
    di.item.hItem = H(n);
    di.item.lParam = n ? n->lParam : 0;
    // A null text tells the handler that the edit was cancelled.
    di.item.pszText = ok ? s.data() : nullptr;
    di.item.cchTextMax = static_cast<int>(s.size()) + 1;
    const LRESULT accept = n ? Notify(&di.hdr, TVN_ENDLABELEDIT) : 0;
    if (IsWindow(e)) DestroyWindow(e);
    // The handler may have deleted the item, so it is looked up in live before the write. A
    // callback item does not store the text, because its owner supplies it.
    if (ok && accept && n && live.count(n) && !n->callback) n->text = s;
    Invalidate();
  }
  Hwnd EditLabel(Node* n) {
    if (edit) EndEdit(true);
    if (!n) return nullptr;
    Select(n, TVC_UNKNOWN);
    NMTVDISPINFO di;
    di.item = ItemOf(n, TVIF_HANDLE | TVIF_PARAM | TVIF_STATE | TVIF_TEXT);
    std::wstring text = TextOf(n);
    di.item.pszText = text.data();
    // A non-zero answer forbids the edit. The handler may also have deleted the item, hence the
    // check that follows.
    if (Notify(&di.hdr, TVN_BEGINLABELEDIT)) return nullptr;
    if (!live.count(n)) return nullptr;
    FontDc dc(*this);
    Rect r = LabelRect(n, dc);
    // Leaves room for typing: a text of 50 pixels has a 56 pixel label and gets a box of 76, while
    // a 30 pixel text gets the minimum of 60.
    r.right = std::max(r.right + 20, r.left + 60);
    editNode = n;
    edit = CreateLabelEdit(*this, r, text);
    return edit;
  }

  // Makes a new list with one picture, the item's image followed by its text. Nothing here keeps
  // the handle, so freeing the list is up to the caller.
  HIMAGELIST DragImage(Node* n) {
    FontDc dc(*this);
    const std::wstring text = TextOf(n);
    const Size ts = TextSize(dc, text);
    int cx = 0, cy = 0;
    if (normal) ImageList_GetIconSize(normal, &cx, &cy);
    const int w = (normal ? cx + 2 : 0) + ts.cx + 6;
    const int h = std::max(ItemHeight(), cy);
    HIMAGELIST list = ImageList_Create(w, h, ILC_COLOR32 | ILC_MASK, 1, 1);
    // The drawing function captures nothing and receives its data through this struct. The struct
    // lives on the stack, so the drawing has to finish before ImageList_AddDrawn returns.
    struct Ctx {
      TreeCtl* self;
      Node* n;
      std::wstring text;
      int cx, cy, h;
    } ctx{this, n, text, cx, cy, h};
    ImageList_AddDrawn(
        list,
        [](HDC mdc, int width, int height, void* p) {
          auto* c = static_cast<Ctx*>(p);
          int x = 0;
          if (c->self->normal) {
            ImageList_Draw(c->self->normal, c->n->image, mdc, 0, (c->h - c->cy) / 2, ILD_TRANSPARENT);
            x = c->cx + 2;
          }
          Fill(mdc, Rect{x, 0, width, height}, Sys(COLOR_WINDOW));
          HGDIOBJ old = SelectObject(mdc, c->self->Font());
          SetTextColor(mdc, Sys(COLOR_WINDOWTEXT));
          Text(mdc, c->text, Rect{x + 3, 0, width, height}, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
          SelectObject(mdc, old);
        },
        &ctx);
    return list;
  }

  // Items that compare equal keep their present order. The predicate must be a strict ordering,
  // which is why both callers test for a result below 0. With recurse set, the same ordering is
  // applied to all levels beneath.
  void SortKids(Node* n, bool recurse, const std::function<bool(Node*, Node*)>& less) {
    std::stable_sort(n->kids.begin(), n->kids.end(), less);
    if (recurse)
      for (Node* k : n->kids) SortKids(k, true, less);
  }

  // The notification goes out first. A non-zero answer stops codes below 0x30, such as the arrows,
  // paging keys and Return, while F2 and the numeric keypad operators lie above that and are still
  // handled.
  void Key(UINT vk) {
    NMTVKEYDOWN kd;
    kd.wVKey = static_cast<WORD>(vk);
    if (Notify(&kd.hdr, TVN_KEYDOWN) && vk < 0x30) return;
    // Taken after the notification, since its handler may have changed the tree.
    const auto v = Rows();
    if (v.empty()) return;
    // With no selection row is -1, so both Up and Down choose row 0.
    int row = sel ? RowOf(sel) : -1;
    Node* target = nullptr;
    switch (vk) {
      case VK_UP: target = v[static_cast<std::size_t>(std::max(0, row - 1))]; break;
      case VK_DOWN: target = v[static_cast<std::size_t>(std::min<int>(static_cast<int>(v.size()) - 1, row + 1))]; break;
      case VK_HOME: target = v.front(); break;
      case VK_END: target = v.back(); break;
      // Paging keeps one row in common with the page before: from row 20 with 10 visible rows it
      // goes to row 11, and Page Down goes to row 29, as far as the list allows.
      case VK_PRIOR: target = v[static_cast<std::size_t>(std::max(0, row - Visible() + 1))]; break;
      case VK_NEXT: target = v[static_cast<std::size_t>(std::min<int>(static_cast<int>(v.size()) - 1, row + Visible() - 1))]; break;
      // Left first closes an open item and, on the next press, moves to its parent. Right mirrors
      // this by opening the item and then entering its first child.
      case VK_LEFT:
        if (sel && (sel->state & TVIS_EXPANDED)) Expand(sel, TVE_COLLAPSE, true);
        else if (sel && sel->parent != &root) target = sel->parent;
        break;
      case VK_RIGHT:
        if (sel && HasKids(sel)) {
          if (!(sel->state & TVIS_EXPANDED)) Expand(sel, TVE_EXPAND, true);
          else if (!sel->kids.empty()) target = sel->kids.front();
        }
        break;
      case VK_ADD: if (sel) Expand(sel, TVE_EXPAND, true); break;
      case VK_SUBTRACT: if (sel) Expand(sel, TVE_COLLAPSE, true); break;
      case VK_MULTIPLY: if (sel) ExpandAll(sel); break;
      case VK_F2: if (sel && (Style() & TVS_EDITLABELS)) EditLabel(sel); break;
      case VK_RETURN: NotifyCode(NM_RETURN); break;
      default: break;
    }
    if (target) Select(target, TVC_BYKEYBOARD);
  }
  // The children are read after Expand returns, so items inserted by the handler during the
  // expansion are visited too. On a leaf Expand does nothing and the loop is empty.
  void ExpandAll(Node* n) {
    Expand(n, TVE_EXPAND, true);
    for (Node* k : n->kids) ExpandAll(k);
  }

  // TVM_SETxxxCOLOR and TVM_GETxxxCOLOR: -1 is the system colour (kept as CLR_NONE).
  static LRESULT Colour(COLORREF c) { return c == CLR_NONE ? -1 : static_cast<LRESULT>(c); }
  LRESULT SetColour(COLORREF* slot, LPARAM l) {
    const COLORREF old = *slot;
    *slot = static_cast<COLORREF>(l) == static_cast<COLORREF>(-1) ? CLR_NONE : static_cast<COLORREF>(l);
    Invalidate();
    return Colour(old);
  }

  void FontChanged(WPARAM, LPARAM) override { Changed(); }

  LRESULT Proc(UINT m, WPARAM w, LPARAM l) override {
    LRESULT r = 0;
    if (FontMessage(m, w, l, &r) || PaintMessage(m, w, &r)) return r;
    if (m == LabelEndMessage()) {
      EndEdit(w != 0);
      return 0;
    }
    // Many tree messages carry the item in lParam, so it is decoded once here. For other messages
    // the value has no meaning and is left alone.
    const auto hItem = reinterpret_cast<HTREEITEM>(l);
    switch (m) {
      case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
      case WM_SIZE:
        Changed();
        return 0;
      case WM_STYLECHANGED:
        Invalidate();
        return 0;
      case WM_ENABLE:
        Invalidate();
        return 0;
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
        NotifyFocus(m);
        return 0;
      // Removes the items while the window still exists, so the handler receives TVN_DELETEITEM
      // for each and can release the data behind lParam.
      case WM_DESTROY:
        while (!root.kids.empty()) Delete(root.kids.back());
        return 0;
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN: {
        if (edit) EndEdit(true);
        TVHITTESTINFO ht;
        ht.pt = MousePoint(l);
        Node* n = HitTest(&ht);
        if (m == WM_RBUTTONDOWN) {
          SetFocus(hwnd);
          // The context menu message follows only if the handler did not take the click.
          // WM_CONTEXTMENU carries screen coordinates, hence the conversion.
          if (!NotifyCode(NM_RCLICK)) {
            Point s = ht.pt;
            ClientToScreen(hwnd, &s);
            SendMessage(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(s.x, s.y));
          }
          return 0;
        }
        SetFocus(hwnd);
        if (n && (ht.flags & TVHT_ONITEMBUTTON)) {
          Expand(n, TVE_TOGGLE, true);
          return 0;
        }
        if (n && (ht.flags & TVHT_ONITEMSTATEICON) && (Style() & TVS_CHECKBOXES)) {
          const UINT st = (n->state & TVIS_STATEIMAGEMASK) >> 12;
          // Ticked (2) becomes unticked (1), and anything else becomes ticked, so an item that
          // never had a state goes from 0 to 2. The other state bits are kept.
          n->state = (n->state & ~TVIS_STATEIMAGEMASK) | ((st == 2 ? 1u : 2u) << 12);
          Invalidate();
          return 0;
        }
        // The press is only remembered. Selection waits for the release, so starting a drag does
        // not move the caret.
        downNode = (n && (ht.flags & (TVHT_ONITEM | TVHT_ONITEMRIGHT))) ? n : nullptr;
        downPt = ht.pt;
        maybeDrag = downNode != nullptr;
        SetCapture(hwnd);
        return 0;
      }
      case WM_MOUSEMOVE:
        if (maybeDrag && (w & MK_LBUTTON) && downNode) {
          const Point p = MousePoint(l);
          if (PastDrag(downPt, p)) {
            maybeDrag = false;
            EndCapture();
            Node* n = downNode;
            downNode = nullptr;
            // Reports the point where the button went down, not the current one, so the position
            // lies on the dragged item.
            if (!(Style() & TVS_DISABLEDRAGDROP)) TreeNotify(TVN_BEGINDRAG, 0, nullptr, n, downPt);
          }
        }
        return 0;
      case WM_LBUTTONUP: {
        EndCapture();
        if (downNode) {
          Node* n = downNode;
          downNode = nullptr;
          maybeDrag = false;
          Select(n, TVC_BYMOUSE);
        }
        NotifyCode(NM_CLICK);
        return 0;
      }
      // Calls off a possible drag but leaves downNode alone. WM_LBUTTONUP ends the capture before
      // it reads downNode, and clearing it here would stop a click from selecting.
      case WM_CAPTURECHANGED:
        maybeDrag = false;
        return 0;
      case WM_LBUTTONDBLCLK: {
        TVHITTESTINFO ht;
        ht.pt = MousePoint(l);
        Node* n = HitTest(&ht);
        if (NotifyCode(NM_DBLCLK)) return 0;
        if (n && (ht.flags & TVHT_ONITEM)) Expand(n, TVE_TOGGLE, true);
        return 0;
      }
      case WM_KEYDOWN:
        Key(static_cast<UINT>(w));
        return 0;
      case WM_VSCROLL:
        // Changed() brings the row back within the list.
        ScrollRow(w, Visible(), 1 << 20, &top);
        Changed();
        return 0;
      case WM_MOUSEWHEEL:
        // The result may be negative or past the end, and Changed() clamps it.
        top -= WheelRows(w);
        Changed();
        return 0;
      case TVM_INSERTITEM: {
        const auto* in = reinterpret_cast<const TVINSERTSTRUCT*>(l);
        return in ? reinterpret_cast<LRESULT>(H(Insert(*in))) : 0;
      }
      case TVM_DELETEITEM: {
        if (!hItem || hItem == TVI_ROOT) {
          while (!root.kids.empty()) Delete(root.kids.back());
          top = 0;
          Changed();
          return TRUE;
        }
        Node* n = Get(hItem);
        if (!n) return FALSE;
        Delete(n);
        Changed();
        return TRUE;
      }
      case TVM_EXPAND:
        return Expand(Get(hItem), static_cast<UINT>(w), false) ? TRUE : FALSE;
      case TVM_GETITEMRECT: {
        auto* rc = reinterpret_cast<Rect*>(l);
        if (!rc) return FALSE;
        // The caller stores the handle in the same memory that receives the rectangle, so it must
        // be read before the first write to rc.
        Node* n = Get(*reinterpret_cast<HTREEITEM*>(l));
        if (!n) return FALSE;
        const int row = RowOf(n);
        // An item under a collapsed parent has no row and so no rectangle.
        if (row < 0) return FALSE;
        FontDc dc(*this);
        if (w) *rc = LabelRect(n, dc);
        else *rc = Rect{0, (row - top) * ItemHeight(), Client().right, (row - top + 1) * ItemHeight()};
        return TRUE;
      }
      case TVM_GETCOUNT:
        return static_cast<LRESULT>(live.size());
      case TVM_GETINDENT:
        return indent;
      case TVM_SETINDENT:
        indent = std::max(static_cast<int>(w), 4);
        Invalidate();
        return 0;
      case TVM_SETIMAGELIST: {
        HIMAGELIST* slot = w == TVSIL_STATE ? &stateList : &normal;
        HIMAGELIST old = *slot;
        *slot = reinterpret_cast<HIMAGELIST>(l);
        Changed();
        return reinterpret_cast<LRESULT>(old);
      }
      case TVM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(w == TVSIL_STATE ? stateList : normal);
      case TVM_GETNEXTITEM:
        return reinterpret_cast<LRESULT>(H(Next(hItem, static_cast<UINT>(w))));
      case TVM_SELECTITEM: {
        Node* n = hItem ? Get(hItem) : nullptr;
        // A null handle is a valid request to clear the selection or the drop highlight, but a
        // handle of a deleted item is an error.
        if (hItem && !n) return FALSE;
        switch (w & 0xFF) {
          case TVGN_CARET:
            return Select(n, TVC_UNKNOWN) ? TRUE : FALSE;
          case TVGN_DROPHILITE:
            // At most one item is tracked as the drop target, so the old one loses its flag before
            // drop moves on.
            if (drop) drop->state &= ~TVIS_DROPHILITED;
            drop = n;
            if (n) n->state |= TVIS_DROPHILITED;
            Invalidate();
            return TRUE;
          case TVGN_FIRSTVISIBLE:
            if (n) {
              EnsureVisible(n);
              // EnsureVisible has opened the ancestors, so the item has a row now. Changed() then
              // limits top: with 10 rows and 4 visible, asking for row 8 gives a top of 6.
              top = RowOf(n);
              Changed();
            }
            return TRUE;
          default:
            return FALSE;
        }
      }
      case TVM_GETITEM: {
        auto* out = reinterpret_cast<TVITEM*>(l);
        if (!out) return FALSE;
        Node* n = Get(out->hItem);
        if (!n) return FALSE;
        if (out->mask & TVIF_TEXT) CopyOut(TextOf(n), out->pszText, out->cchTextMax);
        if (out->mask & TVIF_IMAGE) out->iImage = n->image;
        if (out->mask & TVIF_SELECTEDIMAGE) out->iSelectedImage = n->selImage;
        if (out->mask & TVIF_PARAM) out->lParam = n->lParam;
        if (out->mask & TVIF_STATE) out->state = n->state & out->stateMask;
        // A callback item reports the callback value itself, without asking the handler for the
        // real answer.
        if (out->mask & TVIF_CHILDREN) out->cChildren = n->children == I_CHILDRENCALLBACK ? I_CHILDRENCALLBACK : (HasKids(n) ? 1 : 0);
        return TRUE;
      }
      case TVM_SETITEM: {
        const auto* in = reinterpret_cast<const TVITEM*>(l);
        if (!in) return FALSE;
        Node* n = Get(in->hItem);
        if (!n) return FALSE;
        if (in->mask & TVIF_TEXT) {
          n->callback = in->pszText == LPSTR_TEXTCALLBACK;
          n->text = !n->callback && in->pszText ? in->pszText : L"";
        }
        if (in->mask & TVIF_IMAGE) n->image = in->iImage;
        if (in->mask & TVIF_SELECTEDIMAGE) n->selImage = in->iSelectedImage;
        if (in->mask & TVIF_PARAM) n->lParam = in->lParam;
        if (in->mask & TVIF_CHILDREN) n->children = in->cChildren;
        if (in->mask & TVIF_STATE) {
          // TVIS_SELECTED may be set on any item, as Windows allows (multiple-selection trees
          // rely on it); the caret stays where it is.
          const UINT mask = in->stateMask;
          // Replaces just the bits in the mask: a state of 0x2022 with mask 0xF000 and new value
          // 0x1000 becomes 0x1022. The lines below bring drop into line with the new flag.
          n->state = (n->state & ~mask) | (in->state & mask);
          if (n->state & TVIS_DROPHILITED) {
            if (drop && drop != n) drop->state &= ~TVIS_DROPHILITED;
            drop = n;
          } else if (drop == n) {
            drop = nullptr;
          }
        }
        Changed();
        return TRUE;
      }
      case TVM_GETITEMSTATE: {
        Node* n = Get(reinterpret_cast<HTREEITEM>(w));
        return n ? static_cast<LRESULT>(n->state & static_cast<UINT>(l)) : 0;
      }
      case TVM_HITTEST: {
        auto* ht = reinterpret_cast<TVHITTESTINFO*>(l);
        return ht ? reinterpret_cast<LRESULT>(H(HitTest(ht))) : 0;
      }
      case TVM_CREATEDRAGIMAGE: {
        Node* n = Get(hItem);
        return n ? reinterpret_cast<LRESULT>(DragImage(n)) : 0;
      }
      case TVM_SORTCHILDREN: {
        Node* n = ParentOf(hItem);
        if (!n) return FALSE;
        SortKids(n, w != 0, [this](Node* a, Node* b) { return CompareNoCase(TextOf(a), TextOf(b)) < 0; });
        Invalidate();
        return TRUE;
      }
      case TVM_SORTCHILDRENCB: {
        const auto* sc = reinterpret_cast<const TVSORTCB*>(l);
        if (!sc || !sc->lpfnCompare) return FALSE;
        Node* n = ParentOf(sc->hParent);
        if (!n) return FALSE;
        SortKids(n, w != 0, [sc](Node* a, Node* b) { return sc->lpfnCompare(a->lParam, b->lParam, sc->lParam) < 0; });
        Invalidate();
        return TRUE;
      }
      case TVM_ENSUREVISIBLE: {
        Node* n = Get(hItem);
        if (!n) return FALSE;
        EnsureVisible(n);
        return TRUE;
      }
      case TVM_EDITLABEL:
        return reinterpret_cast<LRESULT>(EditLabel(Get(hItem)));
      case TVM_GETEDITCONTROL:
        return reinterpret_cast<LRESULT>(edit);
      case TVM_ENDEDITLABELNOW:
        if (!edit) return FALSE;
        // Here a non-zero wParam means cancel, the reverse of the end-of-edit message handled at
        // the top of Proc.
        EndEdit(w == 0);
        return TRUE;
      case TVM_GETVISIBLECOUNT:
        return Visible();
      case TVM_SETITEMHEIGHT: {
        const int old = ItemHeight();
        // Zero or a negative height goes back to the automatic one. Without TVS_NONEVENHEIGHT odd
        // heights are rounded down, so 21 becomes 20, while 1 is kept because rounding it would
        // give 0.
        itemHeight = static_cast<int>(static_cast<LPARAM>(w)) <= 0 ? 0 : static_cast<int>(w);
        if (!(Style() & TVS_NONEVENHEIGHT) && itemHeight > 1 && (itemHeight & 1)) --itemHeight;
        Changed();
        return old;
      }
      case TVM_GETITEMHEIGHT:
        return ItemHeight();
      case TVM_SETBKCOLOR:
        return SetColour(&bk, l);
      case TVM_GETBKCOLOR:
        return Colour(bk);
      case TVM_SETTEXTCOLOR:
        return SetColour(&fg, l);
      case TVM_GETTEXTCOLOR:
        return Colour(fg);
      default:
        return Def(m, w, l);
    }
  }
};

}  // namespace

// TreeCtl is local to an anonymous namespace, so the control is reached through this window
// procedure and its messages.
const WNDPROC TreeViewProc = &ClassProc<TreeCtl>;

}  // namespace plat::ui::ctl
