/*
 * Shared base for window-message driven controls: it ties a heap-allocated Control to each window,
 * answers the font and paint messages alike for them, and offers drawing, scrolling, text and
 * label-editing helpers. Registration reserves one pointer of extra window memory, and Dispatch
 * fills that slot on WM_NCCREATE, finds the object there for later messages, and clears it on
 * WM_NCDESTROY. Controls report back by sending messages to the window NotifyTarget returns, and
 * skip the report when there is none. InitCommonControls has to run before windows of these
 * classes can be created.
 */
#include "platform/ui/controls/ctlbase.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <mutex>

namespace plat::ui {

namespace ctl {

void Control::Command(UINT code) const {
  Hwnd to = NotifyTarget();
  if (!to) return;
  SendMessage(to, WM_COMMAND, MAKEWPARAM(Id(), static_cast<int>(code)),
              reinterpret_cast<LPARAM>(hwnd));
}

// The header is filled in before the target check, so it is complete even when 0 is returned for
// want of a parent. hdr is normally the first member of a larger notification structure, which is
// why its address alone goes to the receiver and why answers written there reach the caller.
LRESULT Control::Notify(NMHDR* hdr, UINT code) const {
  hdr->hwndFrom = hwnd;
  hdr->idFrom = static_cast<UINT_PTR>(Id());
  hdr->code = code;
  Hwnd to = NotifyTarget();
  if (!to) return 0;
  return SendMessage(to, WM_NOTIFY, static_cast<WPARAM>(hdr->idFrom), reinterpret_cast<LPARAM>(hdr));
}

HFONT Control::Font() const {
  return font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

HBRUSH Control::CtlColor(HDC dc, UINT message) const {
  Hwnd to = NotifyTarget();
  LRESULT r = 0;
  if (to)
    r = SendMessage(to, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd));
  // A zero reply means the parent chose no brush, so default processing supplies one; the same
  // path covers a control with no target.
  if (!r) r = DefWindowProc(hwnd, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd));
  return reinterpret_cast<HBRUSH>(r);
}

void Control::Scroll(bool vertical, int code, int pos) const {
  if (Hwnd to = NotifyTarget())
    SendMessage(to, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, pos), reinterpret_cast<LPARAM>(hwnd));
}

// Returns true when the message was handled and *r holds its result; on false, *r is untouched.
bool Control::FontMessage(UINT m, WPARAM w, LPARAM l, LRESULT* r) {
  if (m == WM_SETFONT) {
    font = reinterpret_cast<HFONT>(w);
    if (LOWORD(static_cast<std::uintptr_t>(l))) Invalidate();
    // Runs after the new handle is stored, so an override that measures text through Font()
    // already sees the new font.
    FontChanged(w, l);
    *r = 0;
    return true;
  }
  // Reports the raw handle, which is null until a font is set, whereas Font() substitutes the
  // stock GUI font for drawing.
  if (m == WM_GETFONT) {
    *r = reinterpret_cast<LRESULT>(font);
    return true;
  }
  return false;
}

bool Control::PaintMessage(UINT m, WPARAM w, LRESULT* r) {
  // Claiming the erase as done suppresses the default background fill, so Paint has to cover the
  // background itself.
  if (m == WM_ERASEBKGND) {
    *r = 1;
    return true;
  }
  if (m != WM_PAINT && m != WM_PRINTCLIENT) return false;
  PAINTSTRUCT ps;
  HDC dc = m == WM_PRINTCLIENT ? reinterpret_cast<HDC>(w) : BeginPaint(hwnd, &ps);
  // With redraw off, WM_PAINT still goes through BeginPaint and EndPaint: that validates the
  // update region, without which the system would keep sending WM_PAINT. WM_PRINTCLIENT draws
  // regardless, into the caller's DC.
  if (m == WM_PRINTCLIENT || Redraws()) Paint(dc);
  if (m == WM_PAINT) EndPaint(hwnd, &ps);
  *r = 0;
  return true;
}

void Control::SetVertScroll(int count, int page, int pos, UINT extraMask) const {
  SCROLLINFO si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | extraMask;
  si.nMin = 0;
  // The range is inclusive. With 100 rows and a page of 10, nMax is 99 and the scroll bar stops at
  // 99 - 10 + 1 = 90, which puts the last row at the bottom of the view.
  si.nMax = std::max(0, count - 1);
  si.nPage = static_cast<UINT>(page);
  si.nPos = pos;
  SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
}

void Control::FitVertScroll(int count, int page, int pos) const {
  const bool need = count > page;
  // The bar is toggled only when its state differs from the style bit, since showing or hiding it
  // changes the client area and can trigger a fresh layout. Exactly filling the page, such as 10
  // rows in 10, needs no bar.
  if (need != ((Style() & WS_VSCROLL) != 0)) ShowScrollBar(hwnd, SB_VERT, need);
  if (need) SetVertScroll(count, page, pos);
}

// Only downward steps are capped at last. Upward ones may go below zero: row 2 with a page of 10
// becomes -8, so the lower limit is left to the caller. Returns false, with *row unchanged, for
// codes that do not move.
bool ScrollRow(WPARAM w, int page, int last, int* row) {
  switch (LOWORD(w)) {
    case SB_LINEUP: *row -= 1; break;
    case SB_LINEDOWN: *row = std::min(*row + 1, last); break;
    case SB_PAGEUP: *row -= page; break;
    case SB_PAGEDOWN: *row = std::min(*row + page, last); break;
    case SB_TOP: *row = 0; break;
    case SB_BOTTOM: *row = last; break;
    case SB_THUMBTRACK:
    // The position travels in the high word, so it is limited to 16 bits.
    case SB_THUMBPOSITION: *row = HIWORD(w); break;
    default: return false;
  }
  return true;
}

// Either axis is enough, and the comparison is strict: with a metric of 4, moving 4 pixels is
// still a click and 5 starts a drag.
bool PastDrag(Point down, Point p) {
  return std::abs(p.x - down.x) > GetSystemMetrics(SM_CXDRAG) ||
         std::abs(p.y - down.y) > GetSystemMetrics(SM_CYDRAG);
}

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const wint_t x = std::towlower(a[i]), y = std::towlower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // When the common prefix matches, the shorter string sorts first: "ab" against "ABC" gives -1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

Control* StateOf(Hwnd hwnd) {
  return reinterpret_cast<Control*>(GetWindowLongPtr(hwnd, 0));
}

// Messages arriving before WM_NCCREATE, or after the slot is cleared, find no object and get
// default handling.
LRESULT Dispatch(Hwnd hwnd, UINT m, WPARAM w, LPARAM l, Control* (*make)(Hwnd, CREATESTRUCT*)) {
  Control* c = StateOf(hwnd);
  if (!c) {
    if (m != WM_NCCREATE) return DefWindowProc(hwnd, m, w, l);
    c = make(hwnd, reinterpret_cast<CREATESTRUCT*>(l));
    SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(c));
  }
  // Proc can re-enter this function, even destroying its own window. Then WM_NCDESTROY runs at
  // depth 2, marks the object dead and returns to depth 1 without deleting; the outer call reaches
  // 0 and deletes it, so no active Proc loses its object.
  ++c->depth;
  const LRESULT r = c->Proc(m, w, l);
  --c->depth;
  if (m == WM_NCDESTROY) {
    c->dead = true;
    SetWindowLongPtr(hwnd, 0, 0);
  }
  if (c->dead && c->depth == 0) delete c;
  return r;
}

Size TextSize(HDC dc, const std::wstring& s) {
  Size sz;
  GetTextExtentPoint32(dc, s.c_str(), static_cast<int>(s.size()), &sz);
  return sz;
}

int LineHeight(HDC dc) {
  TEXTMETRIC tm;
  GetTextMetrics(dc, &tm);
  // At least 1, so callers can divide by the height.
  return std::max<int>(1, tm.tmHeight);
}

void Fill(HDC dc, const Rect& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

void Frame(HDC dc, const Rect& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FrameRect(dc, &r, b);
  DeleteObject(b);
}

// di is a by-value copy, so setting itemAction leaves the caller's structure alone; SendMessage is
// synchronous, so the copy outlives its use.
void SendDrawItem(Hwnd to, DRAWITEMSTRUCT di) {
  di.itemAction = ODA_DRAWENTIRE;
  if (to) SendMessage(to, WM_DRAWITEM, static_cast<WPARAM>(di.CtlID), reinterpret_cast<LPARAM>(&di));
}

void DrawBitmap(HDC dc, HGDIOBJ bitmap, const Rect& r, bool centre) {
  BITMAP bm;
  if (!GetObject(bitmap, sizeof(bm), &bm)) return;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, bitmap);
  // No scaling or clipping to r takes place. A 16-pixel bitmap in a 20-pixel box starts 2 pixels
  // in, while a 24-pixel one starts 2 pixels before the left edge.
  const int x = centre ? r.left + (r.Width() - bm.bmWidth) / 2 : r.left;
  const int y = centre ? r.top + (r.Height() - bm.bmHeight) / 2 : r.top;
  BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
  // The bitmap must be deselected before the DC goes, leaving it free for use in another DC.
  SelectObject(mem, old);
  DeleteDC(mem);
}

void Edge(HDC dc, Rect r, UINT edge, UINT flags) {
  DrawEdge(dc, &r, edge, flags);
}

void FocusFrame(HDC dc, Rect r, int inset) {
  r.Inflate(-inset, -inset);
  DrawFocusRect(dc, &r);
}

void Text(HDC dc, const std::wstring& s, Rect r, UINT flags) {
  const int old = SetBkMode(dc, TRANSPARENT);
  DrawText(dc, s.c_str(), static_cast<int>(s.size()), &r, flags);
  SetBkMode(dc, old);
}

FontDc::FontDc(const Control& c) : hwnd_(c.hwnd), dc_(GetDC(c.hwnd)) {
  old_ = SelectObject(dc_, c.Font());
}

FontDc::~FontDc() {
  // Restores the previous font before the DC is handed back, so the control's font is not left
  // selected in it.
  SelectObject(dc_, old_);
  ReleaseDC(hwnd_, dc_);
}

int CopyOut(const std::wstring& s, wchar_t* buffer, int count) {
  if (!buffer || count <= 0) return 0;
  // Keeps one slot for the terminator: "hello" into a buffer of 4 stores "hel" and returns 3, the
  // length without the terminator.
  const int n = std::min<int>(static_cast<int>(s.size()), count - 1);
  std::copy(s.begin(), s.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

std::wstring FromPtr(const wchar_t* s) {
  return s ? std::wstring(s) : std::wstring();
}

UINT LabelEndMessage() {
  static const UINT m = RegisterWindowMessage(L"plat.ui.LabelEditEnd");
  return m;
}

namespace {
// Tells the owner when editing ends: wParam is 1 to accept (Enter or focus loss) and 0 to cancel
// (Escape), lParam is the edit window. If the owner hides or destroys the edit while handling
// this, focus loss can send a second, accepting message, so the owner must be ready for both.
LRESULT LabelEditProc(Hwnd h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR ref) {
  const Hwnd owner = reinterpret_cast<Hwnd>(ref);
  switch (m) {
    case WM_GETDLGCODE:
      return DefSubclassProc(h, m, w, l) | DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
      if (w == VK_RETURN || w == VK_ESCAPE) {
        SendMessage(owner, LabelEndMessage(), w == VK_RETURN, reinterpret_cast<LPARAM>(h));
        return 0;
      }
      break;
    case WM_CHAR:
      // Enter and Escape were acted on at key-down; their characters are swallowed so the edit
      // does not process them too.
      if (w == L'\r' || w == 0x1B) return 0;
      break;
    case WM_KILLFOCUS: {
      // Default handling comes first because the owner may destroy the edit in response to the
      // message.
      const LRESULT r = DefSubclassProc(h, m, w, l);
      SendMessage(owner, LabelEndMessage(), TRUE, reinterpret_cast<LPARAM>(h));
      return r;
    }
    default:
      break;
  }
  return DefSubclassProc(h, m, w, l);
}
}  // namespace

Hwnd CreateLabelEdit(const Control& owner, const Rect& r, const std::wstring& text) {
  Hwnd e = CreateWindowEx(0, WC_EDIT, text.c_str(), WS_CHILD | WS_BORDER | ES_AUTOHSCROLL, r.left, r.top,
                          r.Width(), r.Height(), owner.hwnd, nullptr, nullptr, nullptr);
  if (!e) return nullptr;
  SendMessage(e, WM_SETFONT, reinterpret_cast<WPARAM>(owner.Font()), FALSE);
  // Font, subclass and selection are set while the edit is still hidden, and the subclass precedes
  // SetFocus so that any later focus loss is reported.
  SetWindowSubclass(e, &LabelEditProc, 1, reinterpret_cast<DWORD_PTR>(owner.hwnd));
  SendMessage(e, EM_SETSEL, 0, -1);
  ShowWindow(e, SW_SHOW);
  SetFocus(e);
  return e;
}

void RegisterControlClass(const wchar_t* name, WNDPROC proc, UINT style, int cursor,
                          int background) {
  WNDCLASS wc;
  wc.style = style | CS_GLOBALCLASS;
  wc.lpfnWndProc = proc;
  // Room for the Control pointer that StateOf and Dispatch keep at offset 0.
  wc.cbWndExtra = static_cast<int>(sizeof(void*));
  wc.hCursor = LoadCursor(nullptr, static_cast<UINT>(cursor));
  wc.hbrBackground =
      background < 0 ? nullptr
                     : reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(background + 1));
  wc.lpszClassName = name;
  RegisterClass(&wc);
}

}  // namespace ctl

void InitCommonControls() {
  static std::once_flag once;
  // Repeated or concurrent calls register the classes once, and late callers wait until that has
  // finished.
  std::call_once(once, [] {
    using namespace win;
    using ctl::RegisterControlClass;
    const int arrow = static_cast<int>(IDC_ARROW);
    RegisterControlClass(WC_BUTTON, ctl::ButtonProc, CS_DBLCLKS | CS_PARENTDC, arrow, -1);
    RegisterControlClass(WC_STATIC, ctl::StaticProc, CS_DBLCLKS | CS_PARENTDC, arrow, -1);
    RegisterControlClass(WC_EDIT, ctl::EditProc, CS_DBLCLKS | CS_PARENTDC,
                         static_cast<int>(IDC_IBEAM), -1);
    RegisterControlClass(WC_LISTBOX, ctl::ListBoxProc, CS_DBLCLKS | CS_PARENTDC, arrow, -1);
    RegisterControlClass(WC_COMBOLBOX, ctl::ComboLBoxProc, CS_DBLCLKS | CS_SAVEBITS, arrow, -1);
    RegisterControlClass(WC_COMBOBOX, ctl::ComboBoxProc, CS_DBLCLKS | CS_PARENTDC, arrow, -1);
    RegisterControlClass(WC_SCROLLBAR, ctl::ScrollBarProc, CS_DBLCLKS | CS_PARENTDC, arrow, -1);
    RegisterControlClass(WC_HEADER, ctl::HeaderProc, CS_DBLCLKS, arrow, -1);
    RegisterControlClass(WC_LISTVIEW, ctl::ListViewProc, CS_DBLCLKS, arrow, -1);
    RegisterControlClass(WC_TREEVIEW, ctl::TreeViewProc, CS_DBLCLKS, arrow, -1);
    RegisterControlClass(WC_TABCONTROL, ctl::TabProc, CS_DBLCLKS, arrow, -1);
    RegisterControlClass(TRACKBAR_CLASS, ctl::TrackbarProc, 0, arrow, -1);
    RegisterControlClass(PROGRESS_CLASS, ctl::ProgressProc, 0, arrow, -1);
    RegisterControlClass(UPDOWN_CLASS, ctl::UpDownProc, 0, arrow, -1);
    RegisterControlClass(TOOLTIPS_CLASS, ctl::ToolTipProc, CS_SAVEBITS, arrow, -1);
    RegisterControlClass(WC_COMBOBOXEX, ctl::ComboBoxExProc, CS_DBLCLKS, arrow, -1);
  });
}

win::BOOL InitCommonControlsEx(const win::INITCOMMONCONTROLSEX* init) {
  // Only the structure size is checked; whichever classes the caller asks for, the full set is
  // registered.
  if (!init || init->dwSize != sizeof(win::INITCOMMONCONTROLSEX)) return win::FALSE;
  InitCommonControls();
  return win::TRUE;
}

}  // namespace plat::ui
