/*
 * Turns typed calls on list boxes, combo boxes, tooltips, list views, trees and image lists into
 * control messages or image-list calls. Member functions fill a Win32 structure, mark the valid
 * fields in its mask where the message needs one, and pass its address in LPARAM. Small local
 * helpers build the structures and read list text. The wrappers cache no item data, so reads ask
 * the control again. A control therefore has to be created or attached before its messages mean
 * anything.
 */
#include "platform/ui/controls/wrappers.h"

#include "platform/ui/dc.h"

namespace plat::ui {

using namespace win;

namespace {

template <class T>
LPARAM Ptr(T* p) {
  return reinterpret_cast<LPARAM>(p);
}

// The text of a list item through the length and text messages of a list or combo box.
std::wstring ItemText(const Window& w, UINT lengthMessage, UINT textMessage, int i) {
  // The length excludes the terminator. An invalid index gives LB_ERR or CB_ERR, both -1, which
  // becomes an empty string; so an empty result can also mean a bad index.
  const int n = static_cast<int>(w.SendMessage(lengthMessage, static_cast<WPARAM>(i)));
  if (n < 0) return {};
  // The control writes a terminating null too, hence the extra element. For a five-character item
  // the buffer holds 6 and is cut back to 5 below.
  std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
  w.SendMessage(textMessage, static_cast<WPARAM>(i), Ptr(s.data()));
  s.resize(static_cast<std::size_t>(n));
  return s;
}

// A tool of a tooltip: id 0 names the tool window itself (TTF_IDISHWND), else a rectangle of
// the window `tool`.
TOOLINFO ToolOf(Window* tool, UINT_PTR id) {
  // A tooltip finds a tool by the pair hwnd and uId, so these values have to match the ones the
  // corresponding AddTool registered; DelTool and UpdateTipText both depend on that.
  TOOLINFO ti;
  if (id == 0) {
    ti.hwnd = ::plat::ui::GetParent(SafeHwnd(tool));
    ti.uId = reinterpret_cast<UINT_PTR>(SafeHwnd(tool));
  } else {
    ti.hwnd = SafeHwnd(tool);
    ti.uId = id;
  }
  return ti;
}

// Starts an item request by index. The mask tells the control which further fields to read or
// fill, so callers must set the fields they name.
LVITEM ListItem(int i, UINT mask) {
  LVITEM it;
  it.mask = mask;
  it.iItem = i;
  return it;
}

TVITEM TreeItem(HTREEITEM item, UINT mask) {
  TVITEM it;
  it.mask = mask;
  it.hItem = item;
  return it;
}

}  // namespace

// Takes position and size from the rectangle: left 10, right 110 gives x 10 and width 100.
// WS_CHILD is added here, so callers pass just the remaining styles. For a child window the menu
// argument carries the control id, which is why the id is cast to HMENU.
BOOL CreateControl(Window* w, const wchar_t* className, const wchar_t* text, DWORD style, const Rect& r,
                   Window* parent, UINT id, DWORD exStyle) {
  InitCommonControls();
  return w->CreateEx(exStyle, className, text, style | WS_CHILD, r.left, r.top, r.Width(), r.Height(),
                     SafeHwnd(parent), reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)));
}

// Claims WM_DRAWITEM even when DrawItem is not overridden, and stores TRUE in the result if the
// caller supplied a place for it. Other messages go on to the base class.
BOOL Button::OnChildNotify(UINT message, WPARAM w, LPARAM l, LRESULT* r) {
  if (message == WM_DRAWITEM) {
    DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(l));
    if (r) *r = TRUE;
    return TRUE;
  }
  return Window::OnChildNotify(message, w, l, r);
}

std::wstring ListBox::GetText(int i) const {
  return ItemText(*this, LB_GETTEXTLEN, LB_GETTEXT, i);
}

std::wstring ComboBox::GetLBText(int i) const {
  return ItemText(*this, CB_GETLBTEXTLEN, CB_GETLBTEXT, i);
}

BOOL ToolTipCtrl::Create(Window* owner, DWORD style) {
  InitCommonControls();
  // A tooltip is an owned popup, not a child, so it bypasses CreateControl and has no id. The zero
  // size is fine because the control sizes itself to its text.
  const BOOL ok = CreateEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, TOOLTIPS_CLASS, L"", WS_POPUP | style, 0, 0, 0, 0,
                           SafeHwnd(owner), nullptr);
  return ok;
}

BOOL ToolTipCtrl::AddTool(Window* tool, const wchar_t* text) {
  TOOLINFO ti;
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = ::plat::ui::GetParent(SafeHwnd(tool));
  ti.uId = reinterpret_cast<UINT_PTR>(SafeHwnd(tool));
  ti.lpszText = const_cast<wchar_t*>(text);
  return static_cast<BOOL>(SendMessage(TTM_ADDTOOL, 0, Ptr(&ti)));
}

// The id should be nonzero: DelTool and UpdateTipText take 0 to mean a whole-window tool and would
// look under a different key. The rectangle is in the owner's client coordinates.
BOOL ToolTipCtrl::AddTool(Window* owner, const wchar_t* text, const Rect& rect, UINT_PTR id) {
  TOOLINFO ti;
  ti.uFlags = TTF_SUBCLASS;
  ti.hwnd = SafeHwnd(owner);
  ti.uId = id;
  ti.rect = rect;
  ti.lpszText = const_cast<wchar_t*>(text);
  return static_cast<BOOL>(SendMessage(TTM_ADDTOOL, 0, Ptr(&ti)));
}

void ToolTipCtrl::DelTool(Window* tool, UINT_PTR id) {
  TOOLINFO ti = ToolOf(tool, id);
  SendMessage(TTM_DELTOOL, 0, Ptr(&ti));
}

void ToolTipCtrl::UpdateTipText(const wchar_t* text, Window* tool, UINT_PTR id) {
  TOOLINFO ti = ToolOf(tool, id);
  ti.lpszText = const_cast<wchar_t*>(text);
  SendMessage(TTM_UPDATETIPTEXT, 0, Ptr(&ti));
}

int ListCtrl::InsertColumn(int i, const wchar_t* heading, int fmt, int width, int subItem) {
  LVCOLUMN c;
  c.mask = LVCF_TEXT | LVCF_FMT;
  c.pszText = const_cast<wchar_t*>(heading);
  c.fmt = fmt;
  // A negative width or subitem is left out of the mask, so the control uses its default. Width
  // 120 adds LVCF_WIDTH; the default -1 does not. The comma keeps both assignments under the
  // condition.
  if (width >= 0) c.mask |= LVCF_WIDTH, c.cx = width;
  if (subItem >= 0) c.mask |= LVCF_SUBITEM, c.iSubItem = subItem;
  return static_cast<int>(SendMessage(LVM_INSERTCOLUMN, static_cast<WPARAM>(i), Ptr(&c)));
}

int ListCtrl::InsertItem(int i, const wchar_t* text, int image) {
  LVITEM it = ListItem(i, LVIF_TEXT | LVIF_IMAGE);
  it.pszText = const_cast<wchar_t*>(text);
  it.iImage = image;
  return InsertItem(&it);
}

// This message takes the row in WPARAM and needs no mask, unlike LVM_SETITEM. Subitem 0 is the
// item's own label.
BOOL ListCtrl::SetItemText(int i, int sub, const wchar_t* text) {
  LVITEM it;
  it.iSubItem = sub;
  it.pszText = const_cast<wchar_t*>(text);
  return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXT, static_cast<WPARAM>(i), Ptr(&it)));
}

std::wstring ListCtrl::GetItemText(int i, int sub) const {
  // Holds up to 1023 characters plus the terminator; longer text is cut. Zeroing it makes a
  // request that writes nothing yield an empty string.
  wchar_t buf[1024] = {};
  LVITEM it;
  it.iSubItem = sub;
  it.pszText = buf;
  it.cchTextMax = 1024;
  SendMessage(LVM_GETITEMTEXT, static_cast<WPARAM>(i), Ptr(&it));
  return buf;
}

// Changes just the state bits present in the mask. An index of -1 applies the change to all items.
BOOL ListCtrl::SetItemState(int i, UINT state, UINT mask) {
  LVITEM it;
  it.state = state;
  it.stateMask = mask;
  return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(i), Ptr(&it)));
}

BOOL ListCtrl::SetItemData(int i, DWORD_PTR data) {
  LVITEM it = ListItem(i, LVIF_PARAM);
  it.lParam = static_cast<LPARAM>(data);
  return static_cast<BOOL>(SendMessage(LVM_SETITEM, 0, Ptr(&it)));
}

DWORD_PTR ListCtrl::GetItemData(int i) const {
  LVITEM it = ListItem(i, LVIF_PARAM);
  SendMessage(LVM_GETITEM, 0, Ptr(&it));
  return static_cast<DWORD_PTR>(it.lParam);
}

Window* ListCtrl::GetHeaderCtrl() const {
  return Window::FromHandle(reinterpret_cast<Hwnd>(SendMessage(LVM_GETHEADER)));
}

HTREEITEM TreeCtrl::InsertItem(const wchar_t* text, int image, int selImage, HTREEITEM parent, HTREEITEM after) {
  TVINSERTSTRUCT ins;
  ins.hParent = parent;
  ins.hInsertAfter = after;
  ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  ins.item.pszText = const_cast<wchar_t*>(text);
  ins.item.iImage = image;
  ins.item.iSelectedImage = selImage;
  return InsertItem(&ins);
}

std::wstring TreeCtrl::GetItemText(HTREEITEM item) const {
  wchar_t buf[1024] = {};
  TVITEM it = TreeItem(item, TVIF_TEXT);
  it.pszText = buf;
  it.cchTextMax = 1024;
  SendMessage(TVM_GETITEM, 0, Ptr(&it));
  return buf;
}

BOOL TreeCtrl::SetItemText(HTREEITEM item, const wchar_t* text) {
  TVITEM it = TreeItem(item, TVIF_TEXT);
  it.pszText = const_cast<wchar_t*>(text);
  return static_cast<BOOL>(SendMessage(TVM_SETITEM, 0, Ptr(&it)));
}

BOOL TreeCtrl::SetItemImage(HTREEITEM item, int image, int selImage) {
  TVITEM it = TreeItem(item, TVIF_IMAGE | TVIF_SELECTEDIMAGE);
  it.iImage = image;
  it.iSelectedImage = selImage;
  return static_cast<BOOL>(SendMessage(TVM_SETITEM, 0, Ptr(&it)));
}

BOOL TreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selImage) const {
  TVITEM it = TreeItem(item, TVIF_IMAGE | TVIF_SELECTEDIMAGE);
  // Both outputs are assigned whatever the message returns, so use them only after a TRUE result.
  const BOOL ok = static_cast<BOOL>(SendMessage(TVM_GETITEM, 0, Ptr(&it)));
  image = it.iImage;
  selImage = it.iSelectedImage;
  return ok;
}

BOOL TreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data) {
  TVITEM it = TreeItem(item, TVIF_PARAM);
  it.lParam = static_cast<LPARAM>(data);
  return static_cast<BOOL>(SendMessage(TVM_SETITEM, 0, Ptr(&it)));
}

DWORD_PTR TreeCtrl::GetItemData(HTREEITEM item) const {
  TVITEM it = TreeItem(item, TVIF_PARAM);
  SendMessage(TVM_GETITEM, 0, Ptr(&it));
  return static_cast<DWORD_PTR>(it.lParam);
}

// The point is in client coordinates. A null item means none was hit; the flags still tell which
// area the point fell in.
HTREEITEM TreeCtrl::HitTest(Point p, UINT* flags) const {
  TVHITTESTINFO ht;
  ht.pt = p;
  const auto r = reinterpret_cast<HTREEITEM>(SendMessage(TVM_HITTEST, 0, Ptr(&ht)));
  if (flags) *flags = ht.flags;
  return r;
}

BOOL TreeCtrl::GetItemRect(HTREEITEM item, Rect* r, BOOL textOnly) const {
  // TVM_GETITEMRECT reads the item handle from the start of the buffer it later fills with the
  // rectangle. The handle must therefore be stored before sending, and r's old contents are lost.
  if (!r) return FALSE;
  *reinterpret_cast<HTREEITEM*>(r) = item;
  return static_cast<BOOL>(SendMessage(TVM_GETITEMRECT, static_cast<WPARAM>(textOnly), reinterpret_cast<LPARAM>(r)));
}

Window* TreeCtrl::EditLabel(HTREEITEM item) {
  const auto h = reinterpret_cast<Hwnd>(SendMessage(TVM_EDITLABEL, 0, reinterpret_cast<LPARAM>(item)));
  return h ? Window::FromHandle(h) : nullptr;
}

Window* TreeCtrl::GetEditControl() const {
  const auto h = reinterpret_cast<Hwnd>(SendMessage(TVM_GETEDITCONTROL));
  return h ? Window::FromHandle(h) : nullptr;
}

BOOL ImageList::Create(HBITMAP strip, int cx, int grow, COLORREF key) {
  BITMAP bm;
  // The strip is checked before the other Create overload runs, so an unreadable bitmap leaves the
  // current list in place. Image height comes from the strip: 64 by 16 pixels with cx 16 gives
  // four 16 by 16 images.
  if (!strip || !GetObject(strip, sizeof(bm), &bm)) return FALSE;
  if (!Create(cx, bm.bmHeight, ILC_COLOR32 | (key != CLR_NONE ? ILC_MASK : 0), 0, grow)) return FALSE;
  // Both calls return the first new index, or -1 on failure. They copy the pixels, so the caller
  // still owns the strip; the masked form also turns key-coloured pixels in it black.
  const int r = key != CLR_NONE ? ImageList_AddMasked(m_hImageList, strip, key) : ImageList_Add(m_hImageList, strip, nullptr);
  return r >= 0;
}

BOOL ImageList::Draw(Dc* dc, int i, Point p, UINT style) {
  return dc ? ImageList_Draw(m_hImageList, i, dc->GetSafeHdc(), p.x, p.y, style) : FALSE;
}

}  // namespace plat::ui
