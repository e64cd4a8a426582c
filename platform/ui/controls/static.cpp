// "Static": text, rectangles, frames, etched lines, bitmaps and owner-drawn statics.
#include "platform/ui/controls/ctlbase.h"

namespace plat::ui::ctl {

namespace {

// Draws a label-like window and, when SS_NOTIFY is set, sends STN_ commands for clicks and enable
// changes. Proc offers each message to FontMessage and PaintMessage first and handles the rest in
// its switch, while Paint picks one drawing branch from the type bits of the style. The two share
// image and imageType, which STM_SETIMAGE and STM_SETICON write and Paint reads. No copy of the
// text is kept: Paint reads it from the window each time, so a text change needs just a repaint.
class StaticCtl final : public Control {
 public:
  StaticCtl(Hwnd h, CREATESTRUCT*) : Control(h) {}
  HANDLE image = nullptr;
  UINT imageType = IMAGE_BITMAP;

  DWORD Type() const { return Style() & SS_TYPEMASK; }

  void Paint(HDC dc) override {
    const Rect rc = Client();
    const DWORD style = Style();
    // The previous font goes back into the DC at the end of Paint, so each case must leave through
    // break and not return.
    HGDIOBJ oldFont = SelectObject(dc, Font());
    switch (Type()) {
      case SS_OWNERDRAW:
        SendDrawItem(NotifyTarget(), {.CtlType = ODT_STATIC,
                                      .CtlID = static_cast<UINT>(Id()),
                                      .itemState = Enabled() ? 0u : ODS_DISABLED,
                                      .hwndItem = hwnd,
                                      .hDC = dc,
                                      .rcItem = rc});
        break;
      case SS_BLACKRECT:
        Fill(dc, rc, Sys(COLOR_WINDOWFRAME));
        break;
      case SS_GRAYRECT:
        Fill(dc, rc, Sys(COLOR_BTNSHADOW));
        break;
      case SS_WHITERECT:
        Fill(dc, rc, Sys(COLOR_WINDOW));
        break;
      case SS_BLACKFRAME:
        Frame(dc, rc, Sys(COLOR_WINDOWFRAME));
        break;
      case SS_GRAYFRAME:
        Frame(dc, rc, Sys(COLOR_BTNSHADOW));
        break;
      case SS_WHITEFRAME:
        Frame(dc, rc, Sys(COLOR_WINDOW));
        break;
      case SS_ETCHEDHORZ:
        Edge(dc, rc, EDGE_ETCHED, BF_TOP);
        break;
      case SS_ETCHEDVERT:
        Edge(dc, rc, EDGE_ETCHED, BF_LEFT);
        break;
      case SS_ETCHEDFRAME:
        Edge(dc, rc, EDGE_ETCHED, BF_RECT);
        break;
      case SS_BITMAP: {
        HBRUSH bg = CtlColor(dc, WM_CTLCOLORSTATIC);
        if (bg) FillRect(dc, &rc, bg);
        // The type test keeps a handle stored as an icon from being drawn as a bitmap.
        if (image && imageType == IMAGE_BITMAP)
          DrawBitmap(dc, static_cast<HGDIOBJ>(image), rc, (style & SS_CENTERIMAGE) != 0);
        break;
      }
      case SS_ICON:
        break;
      default: {
        HBRUSH bg = CtlColor(dc, WM_CTLCOLORSTATIC);
        if (bg) FillRect(dc, &rc, bg);
        if (!Enabled()) SetTextColor(dc, Sys(COLOR_GRAYTEXT));
        UINT f = 0;
        switch (Type()) {
          case SS_CENTER:
            f = DT_CENTER | DT_WORDBREAK;
            break;
          case SS_RIGHT:
            f = DT_RIGHT | DT_WORDBREAK;
            break;
          case SS_SIMPLE:
          case SS_LEFTNOWORDWRAP:
            f = DT_LEFT | DT_SINGLELINE;
            break;
          default:
            f = DT_LEFT | DT_WORDBREAK;
            break;
        }
        if (style & SS_NOPREFIX) f |= DT_NOPREFIX;
        // DrawText honours DT_VCENTER only together with DT_SINGLELINE, so centring has to give up
        // word wrapping.
        if (style & SS_CENTERIMAGE) f = (f & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
        // SS_WORDELLIPSIS is both a value and the mask of the two-bit ellipsis field: end is
        // 0x4000, path 0x8000 and word 0xC000. Comparing for equality keeps word from also
        // matching the other two.
        const DWORD ell = style & SS_WORDELLIPSIS;
        if (ell == SS_ENDELLIPSIS) f |= DT_END_ELLIPSIS;
        if (ell == SS_PATHELLIPSIS) f |= DT_PATH_ELLIPSIS;
        if (ell == SS_WORDELLIPSIS) f |= DT_WORD_ELLIPSIS;
        Text(dc, GetWindowText(hwnd), rc, f);
        break;
      }
    }
    if (style & SS_SUNKEN) Edge(dc, rc, BDR_SUNKENOUTER, BF_RECT);
    SelectObject(dc, oldFont);
  }

  LRESULT Proc(UINT m, WPARAM w, LPARAM l) override {
    LRESULT r = 0;
    if (FontMessage(m, w, l, &r) || PaintMessage(m, w, &r)) return r;
    switch (m) {
      case WM_NCHITTEST:
        // Without SS_NOTIFY the window is transparent to the mouse, so clicks reach the window
        // below it.
        return (Style() & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
      case WM_GETDLGCODE:
        return DLGC_STATIC;
      case WM_SETTEXT:
        // Def must run before Invalidate so that the repaint reads the new text.
        r = Def(m, w, l);
        Invalidate();
        return r;
      case WM_ENABLE:
        Invalidate();
        if (Style() & SS_NOTIFY) Command(w ? STN_ENABLE : STN_DISABLE);
        return 0;
      case WM_LBUTTONDOWN:
        if (Style() & SS_NOTIFY) Command(STN_CLICKED);
        return 0;
      case WM_LBUTTONDBLCLK:
        if (Style() & SS_NOTIFY) Command(STN_DBLCLK);
        return 0;
      case STM_SETIMAGE:
      case STM_SETICON: {
        HANDLE old = image;
        // STM_SETICON carries the handle in wParam; STM_SETIMAGE carries the type there and the
        // handle in lParam. The old handle is returned and not destroyed here, so its release
        // stays with the caller.
        image = reinterpret_cast<HANDLE>(m == STM_SETICON ? static_cast<LPARAM>(w) : l);
        imageType = m == STM_SETICON ? IMAGE_ICON : static_cast<UINT>(w);
        Invalidate();
        return reinterpret_cast<LRESULT>(old);
      }
      case STM_GETIMAGE:
        // A mismatched type yields 0: after STM_SETICON, asking for IMAGE_BITMAP returns nothing.
        return w == imageType ? reinterpret_cast<LRESULT>(image) : 0;
      case STM_GETICON:
        return imageType == IMAGE_ICON ? reinterpret_cast<LRESULT>(image) : 0;
      default:
        return Def(m, w, l);
    }
  }
};

}  // namespace

const WNDPROC StaticProc = &ClassProc<StaticCtl>;

}  // namespace plat::ui::ctl
