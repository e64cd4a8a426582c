// The default window procedure.
#include <algorithm>
#include <cwchar>

#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"

namespace plat::ui {

using namespace win;

namespace {

// Bits of WINDOWPOS::flags which say that the client area kept its size or its origin.
// WM_WINDOWPOSCHANGED below leaves out WM_SIZE or WM_MOVE when the matching bit is set.
constexpr UINT kNoClientSize = 0x0800;
constexpr UINT kNoClientMove = 0x1000;

// Opposite edges and opposite corners share a cursor because they resize along the same axis. Hit
// codes outside the sizing border, such as the caption, get the arrow.
HCURSOR CursorFor(int hit) {
  switch (hit) {
    case HTLEFT:
    case HTRIGHT:
      return LoadCursor(nullptr, IDC_SIZEWE);
    case HTTOP:
    case HTBOTTOM:
      return LoadCursor(nullptr, IDC_SIZENS);
    case HTTOPLEFT:
    case HTBOTTOMRIGHT:
    case HTSIZE:
      return LoadCursor(nullptr, IDC_SIZENWSE);
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
      return LoadCursor(nullptr, IDC_SIZENESW);
    default:
      return LoadCursor(nullptr, IDC_ARROW);
  }
}

// Returns 0 when the class has no brush, so the sender knows that the background is still
// unpainted. The class value is passed to FillRect as it is; the dialog class registers
// COLOR_BTNFACE + 1 there instead of a brush handle.
LRESULT EraseBackground(Hwnd hwnd, HDC dc) {
  HBRUSH brush = reinterpret_cast<HBRUSH>(GetClassLongPtr(hwnd, GCLP_HBRBACKGROUND));
  if (!brush) return 0;
  Rect r;
  GetClipBox(dc, &r);
  Rect client;
  GetClientRect(hwnd, &client);
  // The clip box may reach beyond the client area, so the fill is limited to the overlap of the
  // two.
  r = Intersect(r, client);
  FillRect(dc, &r, brush);
  return 1;
}

}  // namespace

// Handlers that need window state copy it out inside a detail::WithRec callback and send messages
// only after the callback has returned. The callbacks accept a null record, which leaves the
// defaults in place.
LRESULT DefWindowProc(Hwnd hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
      // A name below 0x10000 is an ordinal packed into a pointer, not a string, and reading
      // through it would fault.
      if (cs && cs->lpszName && reinterpret_cast<std::uintptr_t>(cs->lpszName) >= 0x10000)
        detail::WithRec(hwnd, [&](detail::WindowRec* r) {
          if (r) r->text = cs->lpszName;
          return 0;
        });
      return TRUE;
    }
    case WM_NCCALCSIZE: {
      DWORD style = 0, ex = 0;
      detail::WithRec(hwnd, [&](detail::WindowRec* r) {
        if (r) style = r->style, ex = r->exStyle;
        return 0;
      });
      // With wParam set, lParam points to NCCALCSIZE_PARAMS, otherwise to a single Rect. Either
      // way the window rectangle comes in and the client rectangle replaces it in place.
      if (wParam) {
        auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
        if (p) p->rgrc[0] = detail::DefaultNcCalc(style, ex, p->rgrc[0], false);
      } else {
        auto* r = reinterpret_cast<Rect*>(lParam);
        if (r) *r = detail::DefaultNcCalc(style, ex, *r, false);
      }
      return 0;
    }
    case WM_NCHITTEST:
      return detail::DefaultHitTest(hwnd, Point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_NCPAINT:
      detail::DefaultNcPaint(hwnd, reinterpret_cast<HRGN>(wParam));
      return 0;
    case WM_NCACTIVATE:
      detail::DefaultNcActivate(hwnd, wParam != 0);
      return TRUE;
    case WM_NCLBUTTONDOWN:
      return detail::NcButtonDown(hwnd, wParam, lParam);
    case WM_NCLBUTTONDBLCLK:
      // Only the caption of a window with a maximize box reacts. The change goes through
      // WM_SYSCOMMAND so that the window's own procedure can see or refuse it.
      if (wParam == HTCAPTION && (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_MAXIMIZEBOX))
        SendMessage(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lParam);
      return 0;
    case WM_NCRBUTTONUP:
      SendMessage(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), lParam);
      return 0;
    case WM_RBUTTONUP: {
      Point p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // WM_CONTEXTMENU carries screen coordinates, while WM_RBUTTONUP arrives in client
      // coordinates. WM_NCRBUTTONUP above needs no such step, as its point is already on the
      // screen.
      ClientToScreen(hwnd, &p);
      SendMessage(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(p.x, p.y));
      return 0;
    }
    case WM_CONTEXTMENU:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
    case WM_APPCOMMAND:
    case WM_HELP:
      // A child hands these messages to its parent, whose default handling does the same, so they
      // climb until someone handles them or a window without WS_CHILD is reached. wParam stays
      // unchanged, so WM_CONTEXTMENU still names the window that was clicked.
      if (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CHILD) {
        Hwnd parent = GetParent(hwnd);
        if (parent)
          return SendMessage(parent, message, message == WM_CONTEXTMENU ? wParam : wParam, lParam);
      }
      return 0;
    case WM_SYSCOMMAND:
      return detail::DefaultSysCommand(hwnd, wParam, lParam);
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<const wchar_t*>(lParam);
      bool caption = false;
      detail::WithRec(hwnd, [&](detail::WindowRec* r) {
        if (r) {
          r->text = text ? text : L"";
          // WS_CAPTION is made of two bits, one of which is WS_BORDER. Comparing with the full
          // mask keeps a window that merely has a border from counting as captioned.
          caption = (r->style & WS_CAPTION) == WS_CAPTION;
        }
        return 0;
      });
      if (caption) {
        detail::WithRec(hwnd, [](detail::WindowRec* r) {
          if (r) r->ncPaint = true;
          return 0;
        });
        RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_NOCHILDREN | RDW_INVALIDATE);
      }
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<wchar_t*>(lParam);
      const auto count = static_cast<std::size_t>(wParam);
      // The count includes the terminator, and zero has to leave here because count - 1 would wrap
      // around. With count 5 and the text "Dialog", n is min(4, 6) = 4: the buffer gets "Dial" and
      // a terminator, and 4 is returned.
      if (!buffer || count == 0) return 0;
      const std::wstring text =
          detail::WithRec(hwnd, [](detail::WindowRec* r) { return r ? r->text : std::wstring(); });
      const std::size_t n = std::min(count - 1, text.size());
      std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(detail::WithRec(
          hwnd, [](detail::WindowRec* r) { return r ? r->text.size() : std::size_t{0}; }));
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_ERASEBKGND:
    case WM_ICONERASEBKGND:
      return EraseBackground(hwnd, reinterpret_cast<HDC>(wParam));
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Nothing is drawn, but the BeginPaint and EndPaint pair validates the update region.
      // Without it WM_PAINT would keep coming back.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINT:
      return detail::DefPrint(hwnd, reinterpret_cast<HDC>(wParam), static_cast<UINT>(lParam),
                              false);
    case WM_PRINTCLIENT:
      return detail::DefPrint(hwnd, reinterpret_cast<HDC>(wParam), static_cast<UINT>(lParam), true);
    case WM_WINDOWPOSCHANGED: {
      const auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!wp) return 0;
      Rect client;
      Point origin;
      DWORD style = 0;
      detail::WithRec(hwnd, [&](detail::WindowRec* r) {
        if (r) {
          client = r->client;
          // The client rectangle is stored relative to the window's corner, so the two are added:
          // a window at 100 with a client offset of 8 has its client origin at 108.
          origin = Point{r->rect.left + r->client.left, r->rect.top + r->client.top};
          style = r->style;
        }
        return 0;
      });
      // WM_MOVE and WM_SIZE are produced here, so a window procedure that handles
      // WM_WINDOWPOSCHANGED without passing it on does not get them from this code.
      if (!(wp->flags & kNoClientMove))
        SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
      if (!(wp->flags & kNoClientSize)) {
        // The minimize bit is tested first, so a window with both bits set reports SIZE_MINIMIZED.
        const WPARAM kind = (style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                            : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                                    : SIZE_RESTORED;
        SendMessage(hwnd, WM_SIZE, kind, MAKELPARAM(client.Width(), client.Height()));
      }
      return 0;
    }
    case WM_ACTIVATE:
      // A nonzero high word means that the window is minimized, and then it takes no focus. Focus
      // that is already inside this window's tree is left where it is.
      if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) {
        Hwnd focus = GetFocus();
        if (!focus || GetAncestor(focus, GA_ROOT) != hwnd) SetFocus(hwnd);
      }
      return 0;
    case WM_MOUSEACTIVATE:
      if (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CHILD) {
        Hwnd parent = GetParent(hwnd);
        if (parent) {
          // The parent is asked first and a nonzero answer is final; zero falls through to this
          // window's own style.
          const LRESULT r = SendMessage(parent, WM_MOUSEACTIVATE, wParam, lParam);
          if (r) return r;
        }
      }
      return (GetWindowLongPtr(hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE) ? MA_NOACTIVATE : MA_ACTIVATE;
    case WM_SETCURSOR: {
      if (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CHILD) {
        Hwnd parent = GetParent(hwnd);
        if (parent && SendMessage(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
      }
      // Hit codes are signed 16-bit values. Without the cast HTERROR, which is -2, would arrive as
      // 65534.
      const int hit = static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(lParam)));
      if (hit == HTCLIENT) {
        HCURSOR c = reinterpret_cast<HCURSOR>(GetClassLongPtr(hwnd, GCLP_HCURSOR));
        if (!c) return FALSE;
        SetCursor(c);
        return TRUE;
      }
      SetCursor(CursorFor(hit));
      return TRUE;
    }
    case WM_SETREDRAW:
      // The bit is changed directly in the record, so this handler neither shows, hides nor
      // repaints the window.
      detail::WithRec(hwnd, [&](detail::WindowRec* r) {
        if (!r) return 0;
        if (wParam)
          r->style |= WS_VISIBLE;
        else
          r->style &= ~WS_VISIBLE;
        return 0;
      });
      return 0;
    case WM_CANCELMODE:
      if (GetCapture() == hwnd) ReleaseCapture();
      return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      // Edits and list boxes get the window color, the others the button face. The text background
      // and the returned brush use the same color, so text cells blend into the control.
      const bool window = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(window ? COLOR_WINDOW : COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(window ? COLOR_WINDOW : COLOR_BTNFACE));
    }
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN:
      return TRUE;
    case WM_NOTIFYFORMAT:
      return 2;  // NFR_UNICODE
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
      return -1;
    case WM_SYSKEYDOWN:
      // Bit 29 of lParam is set while Alt is held down. The close command is posted to the root
      // window, so Alt+F4 in a child closes the whole window after this key has been handled.
      if (wParam == VK_F4 && (lParam & (LPARAM{1} << 29)))
        PostMessage(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SHOWWINDOW:
    case WM_GETMINMAXINFO:
    case WM_WINDOWPOSCHANGING:
    default:
      return 0;
  }
}

}  // namespace plat::ui
