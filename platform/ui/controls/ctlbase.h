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
  // Common handling of WM_SETFONT / WM_GETFONT; true when the message was one of them.
  bool FontMessage(UINT m, WPARAM w, LPARAM l, LRESULT* r);
};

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

LRESULT ButtonProc(Hwnd, UINT, WPARAM, LPARAM);
LRESULT StaticProc(Hwnd, UINT, WPARAM, LPARAM);
LRESULT EditProc(Hwnd, UINT, WPARAM, LPARAM);
LRESULT ListBoxProc(Hwnd, UINT, WPARAM, LPARAM);
LRESULT ComboBoxProc(Hwnd, UINT, WPARAM, LPARAM);
LRESULT ComboLBoxProc(Hwnd, UINT, WPARAM, LPARAM);
LRESULT ScrollBarProc(Hwnd, UINT, WPARAM, LPARAM);
LRESULT HeaderProc(Hwnd, UINT, WPARAM, LPARAM);
LRESULT ListViewProc(Hwnd, UINT, WPARAM, LPARAM);
LRESULT TreeViewProc(Hwnd, UINT, WPARAM, LPARAM);
LRESULT TabProc(Hwnd, UINT, WPARAM, LPARAM);
LRESULT TrackbarProc(Hwnd, UINT, WPARAM, LPARAM);
LRESULT ProgressProc(Hwnd, UINT, WPARAM, LPARAM);
LRESULT UpDownProc(Hwnd, UINT, WPARAM, LPARAM);
LRESULT ToolTipProc(Hwnd, UINT, WPARAM, LPARAM);

}  // namespace plat::ui::ctl
