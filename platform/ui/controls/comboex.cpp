// "ComboBoxEx32": an extended combo box. It holds a combo box of the same kind, drawn by the
// extended box, whose items carry an image of the box's image list, a selected image, an
// indent and a value; the CB_ messages go to the inner combo box and its notifications come
// to the parent under the extended box's id.
#include <algorithm>
#include <vector>

#include "platform/ui/controls/ctlbase.h"

namespace plat::ui::ctl {

namespace {

// Wraps an inner combo box and keeps a parallel list of records holding what that box cannot
// store, such as images and indents. Messages that add, remove or clear items are handled here so
// both lists change together, while other CB_ messages go straight through. The inner box is
// owner-drawn and has this window as parent, so its measure, draw and command messages arrive in
// Proc. Records are matched to inner items purely by index, so the two lists must keep the same
// order and length.
struct ExItem {
  std::wstring text;
  int image = 0, selectedImage = 0, overlay = 0, indent = 0;
  LPARAM value = 0;
};

class ComboBoxExCtl : public Control {
 public:
  ComboBoxExCtl(Hwnd h, CREATESTRUCT*) : Control(h) {}

  LRESULT Proc(UINT m, WPARAM w, LPARAM l) override {
    switch (m) {
      case WM_CREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCT*>(l);
        // The low two bits select simple (1), drop-down (2) or drop-down list (3); 0 falls back to
        // the drop-down list.
        const DWORD kind = static_cast<DWORD>(cs->style) & 3;
        // CBS_HASSTRINGS makes the inner box keep its own copy of each text. CBS_SORT must stay
        // out, since sorting would break the index match with `items`.
        combo = CreateWindowEx(0, WC_COMBOBOX, L"",
                               WS_CHILD | WS_VISIBLE | WS_VSCROLL | (kind ? kind : CBS_DROPDOWNLIST) |
                                   CBS_OWNERDRAWFIXED | CBS_HASSTRINGS,
                               0, 0, cs->cx, cs->cy, hwnd,
                               reinterpret_cast<HMENU>(static_cast<std::intptr_t>(Id())),
                               reinterpret_cast<HINSTANCE>(GetWindowLongPtr(hwnd, GWLP_HINSTANCE)),
                               nullptr);
        // Answering -1 to WM_CREATE makes the creation of the outer window fail too.
        return combo ? 0 : -1;
      }
      case WM_SIZE:
        // A drop-down combo box counts its list in its height, so the inner window gets at least
        // 120: an outer height of 24 still leaves room for the list.
        if (combo) MoveWindow(combo, 0, 0, LOWORD(l), std::max<int>(HIWORD(l), 120), TRUE);
        return 0;
      case WM_SETFONT:
        font = reinterpret_cast<HFONT>(w);
        // The font is kept here as well as passed on, because items are measured and drawn by this
        // window.
        if (combo) SendMessage(combo, WM_SETFONT, w, l);
        return 0;
      case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font);
      case WM_ENABLE:
        if (combo) EnableWindow(combo, static_cast<BOOL>(w));
        return 0;
      case WM_SETFOCUS:
        if (combo) SetFocus(combo);
        return 0;
      case CBEM_SETIMAGELIST: {
        HIMAGELIST old = images;
        images = reinterpret_cast<HIMAGELIST>(l);
        if (combo) InvalidateRect(combo, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
      }
      case CBEM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(images);
      case CBEM_GETCOMBOCONTROL:
        return reinterpret_cast<LRESULT>(combo);
      case CBEM_GETEDITCONTROL: {
        // Stays null for a drop-down list, which has no edit child.
        Hwnd edit = combo ? GetWindow(combo, GW_CHILD) : nullptr;
        while (edit && GetClassName(edit) != L"Edit") edit = GetWindow(edit, GW_HWNDNEXT);
        return reinterpret_cast<LRESULT>(edit);
      }
      case CBEM_INSERTITEM:
        return Insert(reinterpret_cast<const COMBOBOXEXITEM*>(l));
      case CBEM_SETITEM:
        return Set(reinterpret_cast<const COMBOBOXEXITEM*>(l));
      case CBEM_GETITEM:
        return Get(reinterpret_cast<COMBOBOXEXITEM*>(l));
      case CB_DELETESTRING: {
        const auto i = static_cast<std::size_t>(w);
        // Rejects a bad index before either list is touched. An index of -1 arrives as a huge
        // unsigned value and fails here too.
        if (i >= items.size()) return CB_ERR;
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        return SendMessage(combo, CB_DELETESTRING, w, 0);
      }
      case CB_RESETCONTENT:
        items.clear();
        return SendMessage(combo, m, w, l);
      case CB_ADDSTRING:
      case CB_INSERTSTRING: {
        // Plain strings become items without images.
        COMBOBOXEXITEM item;
        item.mask = CBEIF_TEXT;
        // Insert takes a negative position as the end, so CB_INSERTSTRING with -1 appends just as
        // CB_ADDSTRING does.
        item.iItem = m == CB_ADDSTRING ? -1 : static_cast<std::intptr_t>(w);
        item.pszText = const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(l));
        return Insert(&item);
      }
      case WM_COMMAND:
        if (reinterpret_cast<Hwnd>(l) == combo) {
          // Keeps the notification code but puts in this window's id and handle, so the parent
          // never deals with the inner box.
          SendMessage(NotifyTarget(), WM_COMMAND, MAKEWPARAM(Id(), HIWORD(w)),
                      reinterpret_cast<LPARAM>(hwnd));
          return 0;
        }
        return Def(m, w, l);
      case WM_MEASUREITEM: {
        auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
        HDC dc = GetDC(hwnd);
        HGDIOBJ old = SelectObject(dc, Font());
        int cx = 0, cy = 0;
        if (images) ImageList_GetIconSize(images, &cx, &cy);
        // The taller of text and icon plus 2 pixels: a 16 pixel line with 32 pixel icons gives 34.
        mi->itemHeight = static_cast<UINT>(std::max(LineHeight(dc), cy) + 2);
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
        return TRUE;
      }
      case WM_DRAWITEM:
        DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(l));
        return TRUE;
      case WM_ERASEBKGND:
        return 1;
      default:
        // The cases above take precedence, so this range forwards just what they leave. A message
        // that changes the item list needs its own case, or `items` falls out of step.
        if (m >= CB_GETEDITSEL && m <= CB_GETCOMBOBOXINFO && combo) return SendMessage(combo, m, w, l);
        break;
    }
    LRESULT r = 0;
    if (FontMessage(m, w, l, &r)) return r;
    if (PaintMessage(m, w, &r)) return r;
    return Def(m, w, l);
  }

  void Paint(HDC) override {}

 private:
  // A negative or too large position means the end: with 3 items, both -1 and 7 insert at 3.
  // Returns the position used, or -1 without a record or inner box.
  LRESULT Insert(const COMBOBOXEXITEM* in) {
    if (!in || !combo) return -1;
    const std::size_t at =
        in->iItem < 0 || static_cast<std::size_t>(in->iItem) > items.size() ? items.size()
                                                                             : static_cast<std::size_t>(in->iItem);
    ExItem item;
    Apply(in, &item);
    // The record goes in before the inner box is told, so a redraw set off by the insertion
    // already finds it.
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), item);
    SendMessage(combo, CB_INSERTSTRING, at, reinterpret_cast<LPARAM>(item.text.c_str()));
    return static_cast<LRESULT>(at);
  }
  LRESULT Set(const COMBOBOXEXITEM* in) {
    if (!in || !combo) return FALSE;
    ExItem* item = At(in->iItem);
    if (!item) return FALSE;
    Apply(in, item);
    if ((in->mask & CBEIF_TEXT) && in->iItem >= 0) {
      // The text is replaced by deleting and reinserting the inner item, which loses the selection
      // if it was on that item; it is read first and set again afterwards. These messages go
      // directly to the inner box, so `items` and the pointer into it stay untouched.
      const int sel = static_cast<int>(SendMessage(combo, CB_GETCURSEL, 0, 0));
      SendMessage(combo, CB_DELETESTRING, static_cast<WPARAM>(in->iItem), 0);
      SendMessage(combo, CB_INSERTSTRING, static_cast<WPARAM>(in->iItem),
                  reinterpret_cast<LPARAM>(item->text.c_str()));
      if (sel == in->iItem) SendMessage(combo, CB_SETCURSEL, static_cast<WPARAM>(sel), 0);
    }
    InvalidateRect(combo, nullptr, TRUE);
    return TRUE;
  }
  LRESULT Get(COMBOBOXEXITEM* out) const {
    if (!out) return FALSE;
    const ExItem* item = At(out->iItem);
    if (!item) return FALSE;
    if (out->mask & CBEIF_TEXT) {
      if (!out->pszText || out->cchTextMax <= 0) return FALSE;
      // Reserves one place for the terminator: a buffer of 5 receives "Prin" from "Printer".
      const std::size_t n = std::min(item->text.size(), static_cast<std::size_t>(out->cchTextMax - 1));
      std::copy_n(item->text.c_str(), n, out->pszText);
      out->pszText[n] = 0;
    }
    if (out->mask & CBEIF_IMAGE) out->iImage = item->image;
    if (out->mask & CBEIF_SELECTEDIMAGE) out->iSelectedImage = item->selectedImage;
    if (out->mask & CBEIF_OVERLAY) out->iOverlay = item->overlay;
    if (out->mask & CBEIF_INDENT) out->iIndent = item->indent;
    if (out->mask & CBEIF_LPARAM) out->lParam = item->value;
    return TRUE;
  }
  // Item -1 is the selection field: the current selection's item.
  const ExItem* At(std::intptr_t i) const {
    // With nothing selected CB_GETCURSEL answers -1, which the next test turns into null. The
    // returned pointer holds until `items` next grows or shrinks.
    if (i < 0 && combo) i = static_cast<std::intptr_t>(SendMessage(combo, CB_GETCURSEL, 0, 0));
    if (i < 0 || static_cast<std::size_t>(i) >= items.size()) return nullptr;
    return &items[static_cast<std::size_t>(i)];
  }
  ExItem* At(std::intptr_t i) { return const_cast<ExItem*>(static_cast<const ComboBoxExCtl*>(this)->At(i)); }
  // Copies just the fields named in the mask, so Set leaves the others as they were and Insert
  // leaves them at zero. A null text pointer keeps the old text.
  static void Apply(const COMBOBOXEXITEM* in, ExItem* item) {
    if ((in->mask & CBEIF_TEXT) && in->pszText) item->text = in->pszText;
    if (in->mask & CBEIF_IMAGE) item->image = in->iImage;
    if (in->mask & CBEIF_SELECTEDIMAGE) item->selectedImage = in->iSelectedImage;
    if (in->mask & CBEIF_OVERLAY) item->overlay = in->iOverlay;
    if (in->mask & CBEIF_INDENT) item->indent = in->iIndent;
    if (in->mask & CBEIF_LPARAM) item->value = in->lParam;
  }
  void DrawItem(DRAWITEMSTRUCT* di) {
    if (!di) return;
    // The step through int matters: itemID is unsigned, and 0xFFFFFFFF must become -1 to mean the
    // selection field. Widened directly to 64 bits it would be 4294967295 and match no item.
    const ExItem* item = At(static_cast<std::intptr_t>(static_cast<int>(di->itemID)));
    const bool selected = (di->itemState & ODS_SELECTED) != 0;
    Fill(di->hDC, di->rcItem, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    // Tested after the fill, so a field with no item still gets its background.
    if (!item) return;
    // Each indent level adds 10 pixels in the list: level 2 starts at left + 22. The selection
    // field ignores the indent and starts at left + 2.
    int x = di->rcItem.left + 2 + ((di->itemState & ODS_COMBOBOXEDIT) ? 0 : item->indent * 10);
    if (images) {
      int cx = 0, cy = 0;
      ImageList_GetIconSize(images, &cx, &cy);
      const int image = selected ? item->selectedImage : item->image;
      if (image >= 0 && image < ImageList_GetImageCount(images))
        ImageList_Draw(images, image, di->hDC, x, di->rcItem.top + (di->rcItem.Height() - cy) / 2,
                       ILD_TRANSPARENT);
      // Advances even when the image index was out of range and nothing was drawn, so the texts
      // stay aligned.
      x += cx + 4;
    }
    HGDIOBJ old = SelectObject(di->hDC, Font());
    SetBkMode(di->hDC, TRANSPARENT);
    SetTextColor(di->hDC, GetSysColor(!Enabled() ? COLOR_GRAYTEXT
                                                 : (selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT)));
    Rect r{x, di->rcItem.top, di->rcItem.right, di->rcItem.bottom};
    std::wstring text = item->text;
    // DT_NOPREFIX shows an ampersand as itself instead of underlining the next letter.
    DrawText(di->hDC, text, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(di->hDC, old);
  }

  // Null until WM_CREATE has made it, hence the tests before use. As a child window it is
  // destroyed along with this one.
  Hwnd combo = nullptr;
  // Borrowed from the caller: replacing it hands back the old list, and neither is destroyed here.
  HIMAGELIST images = nullptr;
  std::vector<ExItem> items;
};

}  // namespace

const WNDPROC ComboBoxExProc = &ClassProc<ComboBoxExCtl>;

}  // namespace plat::ui::ctl
