// Shared parts of the control procedures (not included from outside controls/): the per-window
// state kept in the window's extra bytes, notifications to the parent, fonts and colours.
#pragma once

#include <string>

#include "platform/ui/controls/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/theme.h"
#include "platform/ui/window.h"

namespace plat::ui::ctl {

using namespace win;

// The state of one control window. It lives from WM_NCCREATE to WM_NCDESTROY; a destruction
// during one of its own messages is finished when the outermost message returns.
class Control {
 public:
  explicit Control(Hwnd h) : hwnd(h) {}
  virtual ~Control() = default;
  virtual LRESULT Proc(UINT m, WPARAM w, LPARAM l) = 0;

  Hwnd hwnd;
  HFONT font = nullptr;
  int depth = 0;
  bool dead = false;

  LRESULT Def(UINT m, WPARAM w, LPARAM l) { return DefWindowProc(hwnd, m, w, l); }
  DWORD Style() const { return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)); }
  int Id() const { return GetDlgCtrlID(hwnd); }
  // The window told of notifications: the parent of a child, the owner of a popup.
  virtual Hwnd NotifyTarget() const { return GetParent(hwnd); }
  // WM_COMMAND to the parent with the control's id and the code.
  void Command(UINT code) const;
  // WM_NOTIFY to the parent; fills the header.
  LRESULT Notify(NMHDR* hdr, UINT code) const;
  LRESULT NotifyCode(UINT code) const {
    NMHDR h;
    return Notify(&h, code);
  }
  // NM_CUSTOMDRAW of one stage (NMLVCUSTOMDRAW, NMTVCUSTOMDRAW: the item fields already set);
  // the text colours go in and come back as the parent set them.
  template <class CustomDraw>
  LRESULT SendCustomDraw(CustomDraw& cd, DWORD stage, HDC dc, const Rect& r, COLORREF* text,
                         COLORREF* back) const {
    cd.nmcd.dwDrawStage = stage;
    cd.nmcd.hdc = dc;
    cd.nmcd.rc = r;
    cd.clrText = text ? *text : 0;
    cd.clrTextBk = back ? *back : 0;
    const LRESULT res = Notify(&cd.nmcd.hdr, NM_CUSTOMDRAW);
    if (text) *text = cd.clrText;
    if (back) *back = cd.clrTextBk;
    return res;
  }
  // Repaints on WM_SETFOCUS / WM_KILLFOCUS and tells the parent (NM_SETFOCUS, NM_KILLFOCUS).
  void NotifyFocus(UINT m) const {
    Invalidate();
    NotifyCode(m == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
  }
  HFONT Font() const;
  // The parent's WM_CTLCOLORxxx answer (a brush), with the DC's colours set.
  HBRUSH CtlColor(HDC dc, UINT message) const;
  void Invalidate() const { InvalidateRect(hwnd, nullptr, TRUE); }
  Rect Client() const {
    Rect r;
    GetClientRect(hwnd, &r);
    return r;
  }
  bool Enabled() const { return IsWindowEnabled(hwnd) != FALSE; }
  bool Focused() const { return GetFocus() == hwnd; }
  // Releases the mouse when this control has it.
  void EndCapture() const {
    if (GetCapture() == hwnd) ReleaseCapture();
  }
  // WM_HSCROLL or WM_VSCROLL to the parent with the code and position.
  void Scroll(bool vertical, int code, int pos) const;

  // Common handling of WM_SETFONT / WM_GETFONT; true when the message was one of them.
  bool FontMessage(UINT m, WPARAM w, LPARAM l, LRESULT* r);
  // Called by FontMessage once WM_SETFONT has stored the font.
  virtual void FontChanged(WPARAM, LPARAM) {}

  // Draws the whole client area (WM_PAINT, WM_PRINTCLIENT).
  virtual void Paint(HDC dc) = 0;
  // Whether WM_PAINT draws (WM_PRINTCLIENT always does).
  virtual bool Redraws() const { return true; }
  // WM_ERASEBKGND (nothing: Paint covers the client area), WM_PAINT and WM_PRINTCLIENT;
  // true when the message was one of them.
  bool PaintMessage(UINT m, WPARAM w, LRESULT* r);

  // The vertical scroll bar of a list of `count` rows, `page` of them shown from `pos`.
  void SetVertScroll(int count, int page, int pos, UINT extraMask = 0) const;
  // The same, the bar shown only while the rows do not fit.
  void FitVertScroll(int count, int page, int pos) const;
};

// Moves *row, the first row shown of a list, for a WM_VSCROLL (wParam w) with `page` rows shown
// and `last` the last first row (down moves stop there); false for other codes (row kept).
bool ScrollRow(WPARAM w, int page, int last, int* row);
// The rows a WM_MOUSEWHEEL (wParam w) moves by, up positive.
inline int WheelRows(WPARAM w) {
  return static_cast<short>(HIWORD(w)) / 120 * 3;
}
// The mouse position of a mouse message.
inline Point MousePoint(LPARAM l) {
  return Point{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
}
// Whether the mouse moved from `down` to `p` far enough to start a drag (SM_CXDRAG, SM_CYDRAG).
bool PastDrag(Point down, Point p);
// Case-insensitive comparison (-1, 0, 1) as the sorted lists use.
int CompareNoCase(const std::wstring& a, const std::wstring& b);

Control* StateOf(Hwnd hwnd);
// The class procedure shared by every control: creates the state (make) on WM_NCCREATE.
LRESULT Dispatch(Hwnd hwnd, UINT m, WPARAM w, LPARAM l, Control* (*make)(Hwnd, CREATESTRUCT*));

template <class S>
Control* Make(Hwnd h, CREATESTRUCT* cs) {
  return new S(h, cs);
}
template <class S>
LRESULT ClassProc(Hwnd h, UINT m, WPARAM w, LPARAM l) {
  return Dispatch(h, m, w, l, &Make<S>);
}
template <class S>
S* As(Hwnd h) {
  return dynamic_cast<S*>(StateOf(h));
}

// Drawing helpers.
Size TextSize(HDC dc, const std::wstring& s);
int LineHeight(HDC dc);
void Fill(HDC dc, const Rect& r, COLORREF c);
void Frame(HDC dc, const Rect& r, COLORREF c);
// WM_DRAWITEM to `to` (when there is one) for an item drawn whole (ODA_DRAWENTIRE).
void SendDrawItem(Hwnd to, DRAWITEMSTRUCT di);
// A bitmap at r's top left corner or centred in r.
void DrawBitmap(HDC dc, HGDIOBJ bitmap, const Rect& r, bool centre);
// DrawEdge on a copy of the rectangle.
void Edge(HDC dc, Rect r, UINT edge, UINT flags);
// The focus rectangle, `inset` inside r.
void FocusFrame(HDC dc, Rect r, int inset = 0);
// Text with the DC's font and colours; flags are DT_ flags.
void Text(HDC dc, const std::wstring& s, Rect r, UINT flags);
// A DC on the window with the control's font selected; released by the destructor.
class FontDc {
 public:
  explicit FontDc(const Control& c);
  ~FontDc();
  FontDc(const FontDc&) = delete;
  FontDc& operator=(const FontDc&) = delete;
  operator HDC() const { return dc_; }

 private:
  Hwnd hwnd_;
  HDC dc_;
  HGDIOBJ old_;
};
// The system colour, for drawing.
inline COLORREF Sys(int index) {
  return GetSysColor(index);
}
// Copies text into a caller's buffer of `count` characters (with the terminating zero);
// returns the characters copied.
int CopyOut(const std::wstring& s, wchar_t* buffer, int count);
std::wstring FromPtr(const wchar_t* s);

// An edit box over an item's label (list and tree views). The owner gets LabelEndMessage()
// with wParam TRUE (Enter, focus lost) or FALSE (Escape) once; it destroys the edit.
Hwnd CreateLabelEdit(const Control& owner, const Rect& r, const std::wstring& text);
UINT LabelEndMessage();

// The registration of one class procedure.
void RegisterControlClass(const wchar_t* name, WNDPROC proc, UINT style, int cursor,
                          int background);

// The class procedures (ClassProc of each control's state), defined beside the controls.
extern const WNDPROC ButtonProc, StaticProc, EditProc, ListBoxProc, ComboBoxProc, ComboLBoxProc,
    ScrollBarProc, HeaderProc, ListViewProc, TreeViewProc, TabProc, TrackbarProc, ProgressProc,
    UpDownProc, ToolTipProc, ComboBoxExProc;

}  // namespace plat::ui::ctl
