// "Button": push, default push, check boxes (two- and three-state, automatic or not), radio
// buttons, group boxes and owner-drawn buttons.
#include <algorithm>

#include "platform/ui/controls/ctlbase.h"

namespace plat::ui::ctl {

namespace {

// Runs a button window whose kind is read from the style bits at each use, so a changed style
// takes effect at once. Mouse, space key and BM_CLICK input drive `pushed` and `tracking`, and a
// completed press ends in Clicked, which updates the automatic kinds and then notifies the parent.
// Check changes are sent to the window as BM_SETCHECK, so clamping, repainting and the radio tab
// stop sit in one handler. Paint works from the current style, check, pushed, focus and enabled
// state and changes none of them.
class ButtonCtl final : public Control {
 public:
  ButtonCtl(Hwnd h, CREATESTRUCT*) : Control(h) {}

  // Written by BM_SETCHECK alone, which clamps it to MaxCheck(). A later BM_SETSTYLE does not
  // clamp it again.
  UINT check = BST_UNCHECKED;
  bool pushed = false;
  // True from a mouse press until release, focus loss or capture loss. A press by the space key
  // leaves it false, which is how WM_KEYUP tells the two apart.
  bool tracking = false;
  bool focusShown = false;
  bool dontClick = false;
  HANDLE image = nullptr;
  UINT imageType = IMAGE_BITMAP;

  DWORD Type() const { return Style() & BS_TYPEMASK; }
  bool IsCheck() const {
    const DWORD t = Type();
    return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE;
  }
  bool IsRadio() const {
    const DWORD t = Type();
    return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON;
  }
  bool IsPush() const {
    const DWORD t = Type();
    return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON || t == BS_PUSHBOX || t == BS_USERBUTTON;
  }
  // The upper clamp for BM_SETCHECK: 2 for three-state boxes, 1 for other check boxes and radio
  // buttons, 0 for the rest, so a plain push button cannot become checked.
  UINT MaxCheck() const {
    const DWORD t = Type();
    if (t == BS_3STATE || t == BS_AUTO3STATE) return BST_INDETERMINATE;
    return IsCheck() || IsRadio() ? BST_CHECKED : BST_UNCHECKED;
  }

  // Returning early keeps mouse moves from repainting an unchanged button. UpdateWindow paints at
  // once, so the new look is on screen before the parent's click handler runs.
  void SetPushed(bool on) {
    if (pushed == on) return;
    pushed = on;
    Invalidate();
    UpdateWindow(hwnd);
  }

  // The automatic styles change their state, then the parent is told.
  void Clicked() {
    switch (Type()) {
      case BS_AUTOCHECKBOX:
        SendMessage(hwnd, BM_SETCHECK, check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
        break;
      case BS_AUTO3STATE:
        // Cycles 0, 1, 2 and back to 0: unchecked, checked, indeterminate.
        SendMessage(hwnd, BM_SETCHECK, (check + 1) % 3, 0);
        break;
      case BS_AUTORADIOBUTTON:
        CheckInGroup();
        break;
      default:
        break;
    }
    Command(BN_CLICKED);
  }

  // Checks this button and clears the other automatic radio buttons of its group.
  void CheckInGroup() {
    Hwnd first = hwnd;
    // Walks back to the sibling that starts the group, or to the first sibling if none has
    // WS_GROUP. With A (WS_GROUP), B, C, D (WS_GROUP) and a click on C, it stops at A; the loop
    // below then clears A and B, skips C and ends at D.
    while (!(GetWindowLongPtr(first, GWL_STYLE) & WS_GROUP)) {
      Hwnd prev = GetWindow(first, GW_HWNDPREV);
      if (!prev) break;
      first = prev;
    }
    for (Hwnd h = first; h; h = GetWindow(h, GW_HWNDNEXT)) {
      if (h != first && (GetWindowLongPtr(h, GWL_STYLE) & WS_GROUP)) break;
      if (h == hwnd) continue;
      // Other controls inside the group, such as check boxes or labels, must keep their state.
      if (GetClassName(h) == L"Button" &&
          (GetWindowLongPtr(h, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
        SendMessage(h, BM_SETCHECK, BST_UNCHECKED, 0);
    }
    SendMessage(hwnd, BM_SETCHECK, BST_CHECKED, 0);
  }

  void Paint(HDC dc) override {
    const Rect rc = Client();
    const DWORD style = Style();
    const DWORD type = Type();
    HGDIOBJ oldFont = SelectObject(dc, Font());
    // The parent draws everything here: no background is filled first, and the font is already
    // selected. This early exit has to restore the old font itself.
    if (type == BS_OWNERDRAW) {
      SendDrawItem(NotifyTarget(), {.CtlType = ODT_BUTTON,
                                    .CtlID = static_cast<UINT>(Id()),
                                    .itemState = (pushed ? ODS_SELECTED : 0) | (Focused() ? ODS_FOCUS : 0) |
                                                 (Enabled() ? 0 : ODS_DISABLED),
                                    .hwndItem = hwnd,
                                    .hDC = dc,
                                    .rcItem = rc});
      SelectObject(dc, oldFont);
      return;
    }
    HBRUSH bg = CtlColor(dc, IsPush() ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC);
    if (bg) FillRect(dc, &rc, bg);
    // Must follow CtlColor, so that gray wins over a text colour set while the parent answered the
    // colour message.
    if (!Enabled()) SetTextColor(dc, Sys(COLOR_GRAYTEXT));
    const std::wstring text = GetWindowText(hwnd);
    UINT align = DT_CENTER;
    if ((style & BS_CENTER) == BS_LEFT) align = DT_LEFT;
    if ((style & BS_CENTER) == BS_RIGHT) align = DT_RIGHT;
    const UINT lines = (style & BS_MULTILINE) ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER);

    if (IsPush() || (style & BS_PUSHLIKE)) {
      Rect r = rc;
      if (type == BS_DEFPUSHBUTTON) {
        Frame(dc, r, Sys(COLOR_WINDOWFRAME));
        r.Inflate(-1, -1);
      }
      // A push-like check box or radio button stays down for as long as it is checked, not just
      // while it is pressed.
      const bool down = pushed || ((style & BS_PUSHLIKE) && check != BST_UNCHECKED);
      DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (down ? DFCS_PUSHED : 0));
      Rect tr = r;
      tr.Inflate(-4, -2);
      if (down) tr.Offset(1, 1);
      if (image && imageType == IMAGE_BITMAP) {
        DrawBitmap(dc, static_cast<HGDIOBJ>(image), tr, true);
      } else {
        Text(dc, text, tr, (IsPush() ? DT_CENTER : align) | lines);
      }
      if (Focused()) FocusFrame(dc, r, 3);
    } else if (type == BS_GROUPBOX) {
      const Size ts = TextSize(dc, text);
      Rect frame = rc;
      // Lowers the frame by half the caption height so its top line runs through the middle of the
      // caption: 16 pixel text puts the line at 8. The caption's background is filled afterwards
      // to break the line.
      frame.top += ts.cy / 2;
      DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
      if (!text.empty()) {
        Rect tr{rc.left + 8, rc.top, rc.left + 8 + ts.cx + 4, rc.top + ts.cy};
        if (bg) FillRect(dc, &tr, bg);
        tr.left += 2;
        Text(dc, text, tr, DT_LEFT | DT_SINGLELINE);
      }
    } else {
      const int box = 13;
      const bool leftText = (style & BS_LEFTTEXT) != 0;
      // Centres the 13 pixel box vertically: in a client area 100 by 21 its top is (21 - 13) / 2 =
      // 4. With BS_LEFTTEXT its left edge is 100 - 13 = 87.
      Rect br{leftText ? rc.right - box : rc.left, rc.top + (rc.Height() - box) / 2, 0, 0};
      br.right = br.left + box;
      br.bottom = br.top + box;
      UINT state = IsRadio() ? DFCS_BUTTONRADIO : DFCS_BUTTONCHECK;
      if (check == BST_CHECKED) state |= DFCS_CHECKED;
      if (check == BST_INDETERMINATE) state |= DFCS_BUTTON3STATE | DFCS_CHECKED;
      if (pushed) state |= DFCS_PUSHED;
      if (!Enabled()) state |= DFCS_INACTIVE;
      DrawFrameControl(dc, &br, DFC_BUTTON, state);
      Rect tr = rc;
      if (leftText)
        tr.right = br.left - 4;
      else
        tr.left = br.right + 4;
      // Without alignment bits the text goes left here, whereas `align` defaults to centre for the
      // push-like look.
      Text(dc, text, tr, ((style & BS_CENTER) == 0 ? DT_LEFT : align) | lines);
      if (Focused() && !text.empty()) {
        const Size ts = TextSize(dc, text);
        Rect f{tr.left, tr.top + (tr.Height() - ts.cy) / 2, 0, 0};
        f.right = std::min(tr.right, f.left + ts.cx);
        f.bottom = f.top + ts.cy;
        FocusFrame(dc, f, -1);
      }
    }
    SelectObject(dc, oldFont);
  }

  LRESULT Proc(UINT m, WPARAM w, LPARAM l) override {
    LRESULT r = 0;
    if (FontMessage(m, w, l, &r) || PaintMessage(m, w, &r)) return r;
    switch (m) {
      case WM_GETDLGCODE: {
        const DWORD t = Type();
        if (t == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        if (IsPush()) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        if (IsRadio()) return DLGC_BUTTON | DLGC_RADIOBUTTON;
        if (t == BS_GROUPBOX) return DLGC_STATIC;
        return DLGC_BUTTON;
      }
      case WM_NCHITTEST:
        // Lets mouse input through to the sibling controls that lie inside the frame.
        if (Type() == BS_GROUPBOX) return HTTRANSPARENT;
        return Def(m, w, l);
      case WM_SETTEXT:
        r = Def(m, w, l);
        Invalidate();
        return r;
      case WM_ENABLE:
        Invalidate();
        return 0;
      case WM_SETFOCUS:
        Invalidate();
        if (Style() & BS_NOTIFY) Command(BN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        if (tracking) {
          // Cleared before EndCapture, so that a WM_CAPTURECHANGED arriving from the release finds
          // nothing left to cancel.
          tracking = false;
          EndCapture();
        }
        SetPushed(false);
        Invalidate();
        if (Style() & BS_NOTIFY) Command(BN_KILLFOCUS);
        return 0;
      case WM_LBUTTONDBLCLK:
        // These kinds report the second click as a double click. The others fall through and treat
        // it as a new press, so fast clicking toggles a check box each time.
        if (IsRadio() || Type() == BS_OWNERDRAW || (Style() & BS_NOTIFY)) {
          Command(BN_DOUBLECLICKED);
          return 0;
        }
        [[fallthrough]];
      case WM_LBUTTONDOWN:
        if (Type() == BS_GROUPBOX) return 0;
        SetFocus(hwnd);
        SetCapture(hwnd);
        tracking = true;
        SetPushed(true);
        return 0;
      case WM_MOUSEMOVE:
        if (tracking) {
          const Point p = MousePoint(l);
          // Dragging off the button raises it and dragging back presses it again; the release
          // reads `pushed` to decide whether it counts as a click.
          SetPushed(Client().Contains(p));
        }
        return 0;
      case WM_LBUTTONUP: {
        if (!tracking) return 0;
        tracking = false;
        const bool inside = pushed;
        SetPushed(false);
        EndCapture();
        // Comes last, with tracking, look and capture already reset, because the parent's handler
        // may open a dialog or move the focus.
        if (inside && !dontClick) Clicked();
        return 0;
      }
      case WM_CAPTURECHANGED:
        if (tracking && reinterpret_cast<Hwnd>(l) != hwnd) {
          tracking = false;
          SetPushed(false);
        }
        return 0;
      case WM_KEYDOWN:
        if (w == VK_SPACE && !tracking) SetPushed(true);
        return 0;
      case WM_KEYUP:
        if (w == VK_SPACE && pushed && !tracking) {
          SetPushed(false);
          Clicked();
        }
        return 0;
      case WM_CHAR:
        return 0;
      case BM_GETCHECK:
        return IsCheck() || IsRadio() || (Style() & BS_PUSHLIKE) ? check : 0;
      case BM_SETCHECK: {
        // A value above the kind's limit is lowered, not refused: 2 sent to a two-state box
        // becomes 1.
        const UINT v = std::min<UINT>(static_cast<UINT>(w), MaxCheck());
        if (v != check) {
          check = v;
          Invalidate();
        }
        // A checked radio button is the group's tab stop.
        if (Type() == BS_AUTORADIOBUTTON) {
          const LONG_PTR st = GetWindowLongPtr(hwnd, GWL_STYLE);
          const LONG_PTR ns = v ? (st | WS_TABSTOP) : (st & ~static_cast<LONG_PTR>(WS_TABSTOP));
          if (ns != st) SetWindowLongPtr(hwnd, GWL_STYLE, ns);
        }
        return 0;
      }
      case BM_GETSTATE:
        return static_cast<LRESULT>(check | (pushed ? BST_PUSHED : 0) |
                                    (Focused() ? BST_FOCUS : 0));
      case BM_SETSTATE:
        if ((w != 0) != pushed) {
          Command(w ? BN_HILITE : BN_UNHILITE);
          SetPushed(w != 0);
        }
        return 0;
      case BM_SETSTYLE: {
        const LONG_PTR st = GetWindowLongPtr(hwnd, GWL_STYLE);
        SetWindowLongPtr(hwnd, GWL_STYLE,
                         (st & ~static_cast<LONG_PTR>(0xFFFF)) | static_cast<LONG_PTR>(LOWORD(w)));
        if (LOWORD(static_cast<std::uintptr_t>(l))) Invalidate();
        return 0;
      }
      case BM_CLICK:
        // As the user's click: the button sees the press and the release.
        SendMessage(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
        // Counts as inside whatever the coordinates, since the press sets `pushed` without testing
        // the point.
        SendMessage(hwnd, WM_LBUTTONUP, 0, 0);
        return 0;
      case BM_SETIMAGE: {
        HANDLE old = image;
        // The control deletes neither image; the old handle goes back to the caller.
        image = reinterpret_cast<HANDLE>(l);
        imageType = static_cast<UINT>(w);
        Invalidate();
        return reinterpret_cast<LRESULT>(old);
      }
      case BM_GETIMAGE:
        return w == imageType ? reinterpret_cast<LRESULT>(image) : 0;
      case BM_SETDONTCLICK:
        dontClick = w != 0;
        return 0;
      default:
        return Def(m, w, l);
    }
  }
};

}  // namespace

const WNDPROC ButtonProc = &ClassProc<ButtonCtl>;

}  // namespace plat::ui::ctl
