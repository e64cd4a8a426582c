/*
 * Registers small Button, Static, Edit and SysTreeView32 window classes that share one window
 * procedure, giving dialog tests controls to work with. The procedure tells them apart by class
 * name and style bits, and keeps each control's state in the window itself. Creation by ordinal,
 * font changes, selections and clicks are added as text to a log that lasts as long as the
 * process. RegisterTestControls has to run before a window of these classes is created.
 */
#include "platform/ui/tests/ui_test_classes.h"

#include <mutex>

#include "platform/ui/dialog.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace uitest {

ControlLog& Log() {
  static ControlLog log;
  return log;
}

namespace {

LRESULT ControlProc(Hwnd h, UINT m, WPARAM w, LPARAM l) {
  const std::wstring cls = GetClassName(h);
  const DWORD style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE));
  const std::wstring id = std::to_wstring(GetDlgCtrlID(h));
  switch (m) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<CREATESTRUCT*>(l);
      // A title that starts with 0xFFFF is a resource ordinal, held in the next character, and not
      // text. The event has the control id first, then the ordinal.
      if (cs->lpszName && cs->lpszName[0] == 0xFFFF)
        Log().events.push_back(L"ordinal " + id + L" " + std::to_wstring(cs->lpszName[1]));
      return 0;
    }
    case WM_SETFONT:
      SetProp(h, L"font", reinterpret_cast<HANDLE>(w));
      Log().events.push_back(L"setfont " + id);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(GetProp(h, L"font"));
    case WM_GETDLGCODE: {
      if (cls == L"Static") return DLGC_STATIC;
      if (cls == L"SysTreeView32") return DLGC_WANTARROWS | DLGC_WANTCHARS;
      if (cls == L"Edit") {
        UINT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        const auto* msg = reinterpret_cast<const MSG*>(l);
        // The dialog passes the message it is asking about, or null for a general query. A
        // multiline edit with ES_WANTRETURN claims Enter, which would otherwise press the default
        // button.
        if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN &&
            (style & ES_MULTILINE) && (style & ES_WANTRETURN))
          code |= DLGC_WANTMESSAGE;
        return code;
      }
      switch (style & BS_TYPEMASK) {
        case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_PUSHBUTTON: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case BS_GROUPBOX: return DLGC_STATIC;
        default: return DLGC_BUTTON;
      }
    }
    case BM_GETCHECK:
      return static_cast<LRESULT>(GetWindowLongPtr(h, GWLP_USERDATA));
    case BM_SETCHECK:
      SetWindowLongPtr(h, GWLP_USERDATA, static_cast<LONG_PTR>(w));
      return 0;
    case BM_SETSTYLE:
      // Only the type bits change, so a button can gain or lose the default look and keep
      // WS_VISIBLE and its other styles.
      SetWindowLongPtr(h, GWL_STYLE, static_cast<LONG_PTR>((style & ~BS_TYPEMASK) | (w & BS_TYPEMASK)));
      return 0;
    case BM_CLICK: {
      const DWORD type = style & BS_TYPEMASK;
      if (type == BS_AUTOCHECKBOX) SetWindowLongPtr(h, GWLP_USERDATA, GetWindowLongPtr(h, GWLP_USERDATA) ? 0 : 1);
      if (type == BS_AUTORADIOBUTTON) {
        // All auto radio buttons under one parent count as a single group. A click on the second
        // of three leaves 0, 1, 0.
        for (Hwnd c = GetWindow(GetParent(h), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
          if ((GetWindowLongPtr(c, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON && GetClassName(c) == L"Button")
            SetWindowLongPtr(c, GWLP_USERDATA, c == h ? 1 : 0);
      }
      Log().events.push_back(L"click " + id);
      // Sent after the check state has changed, so a parent that asks for BM_GETCHECK in its
      // handler sees the new value.
      SendMessage(GetParent(h), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), BN_CLICKED), reinterpret_cast<LPARAM>(h));
      return 0;
    }
    case EM_SETSEL:
      Log().events.push_back(L"setsel " + id);
      return 0;
    case WM_NCDESTROY:
      // Properties must be removed before the window is gone, and this is its last message.
      RemoveProp(h, L"font");
      return DefWindowProc(h, m, w, l);
    default:
      return DefWindowProc(h, m, w, l);
  }
}

}  // namespace

void RegisterTestControls() {
  // The classes are registered once per process, even if several tests or threads call this.
  static std::once_flag once;
  std::call_once(once, [] {
    for (const wchar_t* name : {L"Button", L"Static", L"Edit", L"SysTreeView32"}) {
      WNDCLASS wc;
      wc.lpfnWndProc = &ControlProc;
      wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
      wc.lpszClassName = name;
      RegisterClass(&wc);
    }
  });
}

}  // namespace uitest
