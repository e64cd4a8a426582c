// Metrics, system colours, the default non-client behaviour (calculation, hit testing,
// painting, system commands, the move and size loop) and the theme table.
#include "platform/ui/theme.h"

#include <algorithm>
#include <cwchar>

#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"
#include "platform/ui/monitors.h"

namespace plat::ui {

using namespace win;

namespace {

// 96-DPI metrics, classic style.
int SystemMetric(int index) {
  // Metrics that depend on the monitors are worked out from a new display snapshot at each call.
  // The rest are constants, and an unknown index gives 0.
  switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CYFULLSCREEN:
    case SM_CXMAXIMIZED:
    case SM_CYMAXIMIZED:
    case SM_CXMAXTRACK:
    case SM_CYMAXTRACK:
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CYVIRTUALSCREEN:
    case SM_CMONITORS:
    case SM_SAMEDISPLAYFORMAT: {
      const DisplaySnapshot s = CurrentDisplays();
      // Without any monitor the screen is taken as 1024x768. Otherwise the first monitor stands in
      // until the loop finds one marked primary.
      Rect primary = s.monitors.empty() ? Rect{0, 0, 1024, 768} : s.monitors.front().rect;
      Rect work = s.monitors.empty() ? primary : s.monitors.front().work;
      int count = 0;
      bool same = true;
      for (const auto& m : s.monitors) {
        // Mirroring monitors are left out of the count, of the search for the primary one and of
        // the comparison of colour depths.
        if (m.mirroring) continue;
        ++count;
        // The comma joins both assignments under the one condition, so screen and work area come
        // from the same monitor.
        if (m.primary) primary = m.rect, work = m.work;
        if (m.bitsPerPixel != s.monitors.front().bitsPerPixel) same = false;
      }
      // The default branch can only be SM_SAMEDISPLAYFORMAT, since the outer labels let in no
      // other index without a case here. A label added to the outer list needs its own case in
      // this switch too.
      switch (index) {
        case SM_CXSCREEN:
          return primary.Width();
        case SM_CYSCREEN:
          return primary.Height();
        case SM_CXFULLSCREEN:
          return work.Width();
        case SM_CYFULLSCREEN:
          return work.Height() - 19;
        case SM_CXMAXIMIZED:
          // A maximised window hangs its 4-pixel sizing frame over each side of the work area: a
          // width of 1024 gives 1032.
          return work.Width() + 8;
        case SM_CYMAXIMIZED:
          return work.Height() + 8;
        case SM_CXMAXTRACK:
          return s.virtualScreen.Width() + 12;
        case SM_CYMAXTRACK:
          return s.virtualScreen.Height() + 12;
        case SM_XVIRTUALSCREEN:
          return s.virtualScreen.left;
        case SM_YVIRTUALSCREEN:
          return s.virtualScreen.top;
        case SM_CXVIRTUALSCREEN:
          return s.virtualScreen.Width();
        case SM_CYVIRTUALSCREEN:
          return s.virtualScreen.Height();
        case SM_CMONITORS:
          return count;
        default:
          return same ? 1 : 0;
      }
    }
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB:
      return 17;
    case SM_CYCAPTION:
      return 22;
    case SM_CXBORDER:
    case SM_CYBORDER:
    case SM_CXFOCUSBORDER:
    case SM_CYFOCUSBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CYMENU:
      return 20;
    case SM_CXMENUSIZE:
    case SM_CYMENUSIZE:
      return 19;
    case SM_CXSIZE:
      return 36;
    case SM_CYSIZE:
      return 22;
    case SM_CXSMSIZE:
      return 20;
    case SM_CYSMSIZE:
      return 18;
    case SM_CYSMCAPTION:
      return 18;
    case SM_CXMIN:
      return 132;
    case SM_CYMIN:
      return 38;
    case SM_CXMINTRACK:
      return 132;
    case SM_CYMINTRACK:
      return 38;
    case SM_CXMINIMIZED:
      return 160;
    case SM_CYMINIMIZED:
      return 28;
    case SM_CXMINSPACING:
      return 160;
    case SM_CYMINSPACING:
      return 28;
    case SM_CXICONSPACING:
    case SM_CYICONSPACING:
      return 75;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
    case SM_CXDRAG:
    case SM_CYDRAG:
      return 4;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK:
      return 15;
    case SM_MOUSEPRESENT:
    case SM_MOUSEWHEELPRESENT:
      return 1;
    case SM_CMOUSEBUTTONS:
      return 3;
    case SM_CXPADDEDBORDER:
      return 0;
    case SM_ARRANGE:
      return 8;
    case SM_NETWORK:
      return 1;
    default:
      return 0;
  }
}

// The table is indexed by the COLOR_* constants, so the order of the entries is fixed. It must
// reach COLOR_MENUBAR, the highest index that GetSysColor and GetSysColorBrush let through.
constexpr COLORREF kColors[31] = {
    RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219),
    RGB(240, 240, 240), RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),
    RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(180, 180, 180), RGB(244, 247, 252),
    RGB(171, 171, 171), RGB(51, 153, 255),  RGB(255, 255, 255), RGB(240, 240, 240),
    RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(67, 78, 84),
    RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),
    RGB(255, 255, 225), RGB(181, 181, 181), RGB(0, 102, 204),   RGB(185, 209, 234),
    RGB(215, 228, 242), RGB(51, 153, 255),  RGB(240, 240, 240)};

// WS_DLGFRAME without WS_BORDER cancels the thick frame. A full caption contains both bits, so
// WS_THICKFRAME with WS_CAPTION still counts as thick.
bool HasThickFrame(DWORD style) {
  return (style & WS_THICKFRAME) && !((style & (WS_DLGFRAME | WS_BORDER)) == WS_DLGFRAME);
}
// The extended style gives a dialog frame on its own, even beside WS_THICKFRAME. FrameWidth asks
// for the thick frame first, so there the thick one wins.
bool HasDlgFrame(DWORD style, DWORD ex) {
  return (ex & WS_EX_DLGMODALFRAME) || ((style & WS_DLGFRAME) && !(style & WS_THICKFRAME));
}
// A window that is neither child nor popup is an overlapped one and has a thin frame even without
// WS_BORDER.
bool HasThinFrame(DWORD style) {
  return (style & WS_BORDER) || !(style & (WS_CHILD | WS_POPUP));
}
// WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME. Comparing with the whole mask keeps a window
// with just a border from being given a caption.
bool HasCaption(DWORD style) {
  return (style & WS_CAPTION) == WS_CAPTION;
}

// The first matching frame decides: 4 pixels for thick, 3 for dialog, 1 for thin, else 0, with the
// system theme's metrics. Callers use the one width for both directions. Layout, calculation, hit
// test and painting all rely on it, so they agree on where the frame ends.
int FrameWidth(DWORD style, DWORD ex) {
  if (HasThickFrame(style)) return GetSystemMetrics(SM_CXFRAME);
  if (HasDlgFrame(style, ex)) return GetSystemMetrics(SM_CXDLGFRAME);
  if (HasThinFrame(style)) return GetSystemMetrics(SM_CXBORDER);
  return 0;
}

// The height includes one row below the caption proper: Layout makes the caption rectangle one
// pixel shorter, and DefaultNcPaint fills that row as a separating line.
int CaptionHeight(DWORD ex) {
  return (ex & WS_EX_TOOLWINDOW) ? GetSystemMetrics(SM_CYSMCAPTION)
                                 : GetSystemMetrics(SM_CYCAPTION);
}

// A copy of what layout and painting need from a window record, so they can work on it after
// WithRec has returned. Read does not fill active or menu: DefaultNcPaint sets the first,
// DefaultNcCalc the second.
struct Info {
  DWORD style = 0, ex = 0;
  Rect window;  // screen
  Rect client;  // window coordinates
  bool active = false;
  bool menu = false;
  detail::ScrollBarState sb[2];
  std::wstring text;
};

// Returns false and leaves out untouched when the handle has no record, so callers must check the
// result before using the copy.
bool Read(Hwnd hwnd, Info* out) {
  return detail::WithRec(hwnd, [&](detail::WindowRec* r) {
    if (!r) return false;
    out->style = r->style;
    out->ex = r->exStyle;
    // The screen rectangle is the origin on screen plus the record's size. The record's own left
    // and top are not used as screen coordinates here.
    const Point o = detail::WindowOriginOnScreen(r);
    out->window = Rect{o.x, o.y, o.x + r->rect.Width(), o.y + r->rect.Height()};
    out->client = r->client;
    out->sb[0] = r->scroll[0];
    out->sb[1] = r->scroll[1];
    out->text = r->text;
    return true;
  });
}

// Works from the outside in: r starts as the whole window and each part cuts its share off before
// the next is placed. Coordinates are relative to the window's top left corner. DefaultNcCalc
// takes off the same parts in the same order, so a change here needs the same change there, or the
// parts and the client area overlap.
NcLayout Layout(const Info& in) {
  NcLayout l;
  l.frame = Rect{0, 0, in.window.Width(), in.window.Height()};
  Rect r = l.frame;
  if (!(in.style & WS_MINIMIZE)) {
    const int f = FrameWidth(in.style, in.ex);
    r.Inflate(-f, -f);
    if (HasCaption(in.style)) {
      const int h = CaptionHeight(in.ex);
      // For a 300x200 overlapped window with all caption buttons, f is 4 and h is 22: the caption
      // is (4, 4, 296, 25) and r.top becomes 26. Buttons are then placed from the right: close at
      // 276..294, maximise at 256..274, minimise at 238..256.
      l.caption = Rect{r.left, r.top, r.right, r.top + h - 1};
      r.top += h;
      const int bw = (in.ex & WS_EX_TOOLWINDOW) ? GetSystemMetrics(SM_CXSMSIZE)
                                                : GetSystemMetrics(SM_CYSIZE) - 4;
      int x = l.caption.right - 2;
      const int top = l.caption.top + 2, bottom = l.caption.bottom - 2;
      if (in.style & WS_SYSMENU) {
        l.closeButton = Rect{x - bw, top, x, bottom};
        x -= bw + 2;
        // The two buttons come as a pair: one style bit is enough to lay out both, and
        // DefaultNcPaint draws the one without its bit as inactive.
        if ((in.style & (WS_MAXIMIZEBOX | WS_MINIMIZEBOX)) && !(in.ex & WS_EX_TOOLWINDOW)) {
          l.maxButton = Rect{x - bw, top, x, bottom};
          x -= bw;
          l.minButton = Rect{x - bw, top, x, bottom};
        }
        if (!(in.ex & WS_EX_TOOLWINDOW))
          l.sysMenu = Rect{l.caption.left + 2, top, l.caption.left + 2 + (bottom - top), bottom};
      }
    }
    if (in.menu) {
      l.menuBar = Rect{r.left, r.top, r.right, r.top + GetSystemMetrics(SM_CYMENU)};
      r.top += GetSystemMetrics(SM_CYMENU);
    }
    if (in.ex & WS_EX_CLIENTEDGE)
      r.Inflate(-GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
    if (in.ex & WS_EX_STATICEDGE) r.Inflate(-1, -1);
    // A bar takes up room only when its state says shown and the style bit is set, which is why
    // SysShowScrollBar changes both.
    const bool v = in.sb[SB_VERT].shown && (in.style & WS_VSCROLL);
    const bool h = in.sb[SB_HORZ].shown && (in.style & WS_HSCROLL);
    if (v) {
      const int w = GetSystemMetrics(SM_CXVSCROLL);
      if (in.ex & WS_EX_LEFTSCROLLBAR)
        l.vscroll =
            Rect{r.left, r.top, r.left + w, r.bottom - (h ? GetSystemMetrics(SM_CYHSCROLL) : 0)};
      else
        l.vscroll =
            Rect{r.right - w, r.top, r.right, r.bottom - (h ? GetSystemMetrics(SM_CYHSCROLL) : 0)};
    }
    if (h) {
      const int hh = GetSystemMetrics(SM_CYHSCROLL);
      l.hscroll =
          Rect{r.left, r.bottom - hh, r.right - (v ? GetSystemMetrics(SM_CXVSCROLL) : 0), r.bottom};
    }
    // With both bars each stops short of the other, and the corner left over becomes the size
    // grip. For r = (0, 0, 200, 100) and a bar on the right, the vertical bar is (183, 0, 200,
    // 83), the horizontal one (0, 83, 183, 100) and the grip (183, 83, 200, 100).
    if (v && h) l.sizeGrip = Rect{l.hscroll.right, l.hscroll.top, r.right, r.bottom};
  }
  // The client area is the one stored for the window, not what is left of r, so a window that has
  // calculated its own client area is drawn and hit-tested with it.
  l.client = in.client;
  return l;
}

// Scroll bar geometry in window coordinates: arrows and thumb.
struct Bar {
  Rect whole, arrow1, arrow2, track, thumb;
  bool vertical = true;
};

// Turns a bar's rectangle and scroll state into arrows, track and thumb. A trackPos of INT32_MIN
// means that the thumb stands at si.nPos. Example: a vertical bar 134 high with arrows of 17 has a
// track of 100; range 0..99 with page 10 gives a thumb of 10, and position 45 puts it 45 pixels
// down the track.
Bar BarOf(const Rect& r, const SCROLLINFO& si, bool vertical, int trackPos = INT32_MIN) {
  Bar b;
  b.whole = r;
  b.vertical = vertical;
  if (vertical) {
    // On a short bar the arrows shrink to half its length each, so they never overlap. A bar 20
    // high has two arrows of 10, no track and therefore no thumb.
    const int a = std::min(GetSystemMetrics(SM_CYVSCROLL), r.Height() / 2);
    b.arrow1 = Rect{r.left, r.top, r.right, r.top + a};
    b.arrow2 = Rect{r.left, r.bottom - a, r.right, r.bottom};
    b.track = Rect{r.left, r.top + a, r.right, r.bottom - a};
  } else {
    const int a = std::min(GetSystemMetrics(SM_CXHSCROLL), r.Width() / 2);
    b.arrow1 = Rect{r.left, r.top, r.left + a, r.bottom};
    b.arrow2 = Rect{r.right - a, r.top, r.right, r.bottom};
    b.track = Rect{r.left + a, r.top, r.right - a, r.bottom};
  }
  const int len = vertical ? b.track.Height() : b.track.Width();
  const int range = si.nMax - si.nMin + 1;
  // An empty range or track leaves the thumb empty, which also keeps the division below away from
  // zero.
  if (range <= 0 || len <= 0) return b;
  const int page = static_cast<int>(si.nPage);
  // The thumb's share of the track is the page's share of the range. The product is taken in 64
  // bits because a large page times the length can exceed an int. Without a page the thumb has a
  // fixed size.
  int thumb = page > 0 ? static_cast<int>(static_cast<long long>(len) * page / range)
                       : GetSystemMetrics(SM_CYVTHUMB);
  // The thumb stays at least 8 pixels long so that it can be grabbed. On a track shorter than that
  // the lower bound drops to the track's length, as std::clamp needs its bounds in order.
  thumb = std::clamp(thumb, std::min(len, 8), len);
  // The span is the largest reachable position minus nMin: the last page must still fit, so range
  // 0..99 with page 10 ends at 90. SysSetScrollInfo limits nPos to the same end.
  const int span = range - std::max(page - 1, 0) - 1;
  const int pos = trackPos == INT32_MIN ? si.nPos : trackPos;
  const int off =
      span > 0 ? static_cast<int>(static_cast<long long>(len - thumb) * (pos - si.nMin) / span) : 0;
  if (vertical)
    b.thumb = Rect{b.track.left, b.track.top + off, b.track.right, b.track.top + off + thumb};
  else
    b.thumb = Rect{b.track.left + off, b.track.top, b.track.left + off + thumb, b.track.bottom};
  return b;
}

void Face(HDC dc, Rect r, bool pressed) {
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
}

void Glyph(HDC dc, const Rect& r, UINT kind, bool inactive, COLORREF color) {
  HPEN pen = CreatePen(PS_SOLID, 1, inactive ? GetSysColor(COLOR_GRAYTEXT) : color);
  HGDIOBJ old = SelectObject(dc, pen);
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  // The symbol reaches a quarter of the shorter side out from the centre, and at least 2 pixels.
  // An 18x17 button gives s = 4.
  const int s = std::max(2, std::min(r.Width(), r.Height()) / 4);
  switch (kind) {
    case 0:  // close: an X
      // Each diagonal is drawn twice, one pixel apart, to make it two pixels thick. LineTo leaves
      // out its end point, so the targets lie one step past the last pixel wanted.
      for (int k = 0; k < 2; ++k) {
        MoveToEx(dc, cx - s + k, cy - s, nullptr);
        LineTo(dc, cx + s + 1 + k, cy + s + 1);
        MoveToEx(dc, cx + s - 1 + k, cy - s, nullptr);
        LineTo(dc, cx - s - 2 + k, cy + s + 1);
      }
      break;
    case 1: {  // minimise: a bar at the bottom
      Rect b{cx - s, cy + s - 1, cx + s + 1, cy + s + 1};
      FillRect(dc, &b, GetSysColorBrush(inactive ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
      break;
    }
    case 2: {  // maximise: a box with a thick top
      Rect b{cx - s, cy - s, cx + s + 1, cy + s + 1};
      FrameRect(dc, &b, GetSysColorBrush(inactive ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
      Rect t{b.left, b.top, b.right, b.top + 2};
      FillRect(dc, &t, GetSysColorBrush(inactive ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
      break;
    }
    case 3: {  // restore: two boxes
      Rect b1{cx - s + 2, cy - s, cx + s + 1, cy + s - 2};
      Rect b2{cx - s, cy - s + 2, cx + s - 1, cy + s + 1};
      FrameRect(dc, &b1, GetSysColorBrush(COLOR_BTNTEXT));
      // The front box is filled before it is framed, so the lines of the rear box do not show
      // through.
      FillRect(dc, &b2, GetSysColorBrush(COLOR_BTNFACE));
      FrameRect(dc, &b2, GetSysColorBrush(COLOR_BTNTEXT));
      break;
    }
    default:
      break;
  }
  // The old pen goes back in first, because a GDI object must not be deleted while it is selected
  // into a device context.
  SelectObject(dc, old);
  DeleteObject(pen);
}

void Arrow(HDC dc, const Rect& r, int dir, bool inactive) {
  // dir: 0 up, 1 down, 2 left, 3 right; a filled triangle.
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  const int s = std::max(2, std::min(r.Width(), r.Height()) / 4);
  HBRUSH b = GetSysColorBrush(inactive ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
  // The triangle is built from s strips one pixel thick. With s = 4 the up arrow has rows 1, 3, 5
  // and 7 pixels wide from the top and the down arrow the same in reverse. Left and right use
  // columns instead of rows.
  for (int i = 0; i < s; ++i) {
    Rect line;
    switch (dir) {
      case 0:
        line = Rect{cx - i, cy - s / 2 + i, cx + i + 1, cy - s / 2 + i + 1};
        break;
      case 1:
        line = Rect{cx - (s - 1 - i), cy - s / 2 + i, cx + (s - 1 - i) + 1, cy - s / 2 + i + 1};
        break;
      case 2:
        line = Rect{cx - s / 2 + i, cy - i, cx - s / 2 + i + 1, cy + i + 1};
        break;
      default:
        line = Rect{cx - s / 2 + i, cy - (s - 1 - i), cx - s / 2 + i + 1, cy + (s - 1 - i) + 1};
        break;
    }
    FillRect(dc, &line, b);
  }
}

BOOL SysDrawFrameControl(HDC dc, Rect* rect, UINT type, UINT state) {
  if (!dc || !rect) return FALSE;
  Rect r = *rect;
  const bool pressed = (state & DFCS_PUSHED) != 0, inactive = (state & DFCS_INACTIVE) != 0;
  // The low byte of the state names the part to draw; pushed, inactive, checked and flat are
  // separate bits above it.
  const UINT part = state & 0xFF;
  switch (type) {
    case DFC_CAPTION:
      Face(dc, r, pressed);
      // A part other than close, minimise or maximise is drawn as the restore symbol.
      Glyph(dc, r,
            part == DFCS_CAPTIONCLOSE ? 0
            : part == DFCS_CAPTIONMIN ? 1
            : part == DFCS_CAPTIONMAX ? 2
                                      : 3,
            inactive, GetSysColor(COLOR_BTNTEXT));
      return TRUE;
    case DFC_SCROLL:
      if (part == DFCS_SCROLLSIZEGRIP || part == DFCS_SCROLLSIZEGRIPRIGHT) {
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        return TRUE;
      }
      if (state & DFCS_FLAT) {
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      } else {
        Face(dc, r, pressed);
      }
      Arrow(dc, r,
            part == DFCS_SCROLLUP                                      ? 0
            : (part == DFCS_SCROLLDOWN || part == DFCS_SCROLLCOMBOBOX) ? 1
            : part == DFCS_SCROLLLEFT                                  ? 2
                                                                       : 3,
            inactive);
      return TRUE;
    case DFC_BUTTON: {
      // The push bit is tested first and the radio bits next. DFCS_BUTTONCHECK is zero and cannot
      // be tested as a bit, so the check box is what remains at the end.
      const UINT kind = part & 0x1F;
      if (kind & DFCS_BUTTONPUSH) {
        // A checked push button is drawn sunken, just like one that is held down.
        Face(dc, r, pressed || (state & DFCS_CHECKED));
        return TRUE;
      }
      if (kind & (DFCS_BUTTONRADIO | DFCS_BUTTONRADIOIMAGE | DFCS_BUTTONRADIOMASK)) {
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
        HGDIOBJ oldBrush =
            SelectObject(dc, GetSysColorBrush(inactive || pressed ? COLOR_BTNFACE : COLOR_WINDOW));
        Ellipse(dc, r.left, r.top, r.right, r.bottom);
        if (state & DFCS_CHECKED) {
          // The brush returned here is not kept: oldBrush already holds the one to put back.
          SelectObject(dc, GetStockObject(BLACK_BRUSH));
          const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2,
                    s = std::max(1, r.Width() / 5);
          Ellipse(dc, cx - s, cy - s, cx + s, cy + s);
        }
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        return TRUE;
      }
      // Check box.
      FillRect(dc, &r, GetSysColorBrush(inactive || pressed ? COLOR_BTNFACE : COLOR_WINDOW));
      Rect edge = r;
      DrawEdge(dc, &edge, EDGE_SUNKEN, (state & DFCS_FLAT) ? (BF_RECT | BF_FLAT) : BF_RECT);
      if (state & DFCS_CHECKED) {
        HBRUSH mark = GetSysColorBrush(inactive ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT);
        const int x0 = r.left + r.Width() / 4, y0 = r.top + r.Height() / 2;
        for (int i = 0; i < r.Width() / 2; ++i) {
          // The tick goes down for the first sixth of the width and then up again. In a 12-pixel
          // box at the origin it starts at (3, 6), and the six columns have y = 6, 7, 8, 7, 6, 5,
          // each three pixels high.
          const int y = i < r.Width() / 6 ? y0 + i : y0 + r.Width() / 6 - (i - r.Width() / 6);
          Rect p{x0 + i, y - 1, x0 + i + 1, y + 2};
          FillRect(dc, &p, mark);
        }
      }
      return TRUE;
    }
    case DFC_MENU:
    case DFC_POPUPMENU:
      // DFCS_MENUARROW points right. DFCS_MENUARROWRIGHT is the arrow of right-to-left menus and
      // points left.
      if (part == DFCS_MENUARROW || part == DFCS_MENUARROWRIGHT)
        Arrow(dc, r, part == DFCS_MENUARROW ? 3 : 2, inactive);
      else if (part == DFCS_MENUBULLET) {
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
        const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
        Ellipse(dc, cx - 2, cy - 2, cx + 3, cy + 3);
        SelectObject(dc, oldBrush);
      } else {
        Rect box{r.left + 3, r.top + 3, r.right - 3, r.bottom - 3};
        FrameRect(dc, &box, GetSysColorBrush(COLOR_MENUTEXT));
      }
      return TRUE;
    default:
      return FALSE;
  }
}

// Both fonts are created at the first call and kept for the whole process. They are shared by all
// captions, so a caller selects one and puts its old font back, but must not delete it.
HFONT CaptionFont(bool small) {
  static HFONT normal =
      CreateFont(-12, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Segoe UI");
  static HFONT smallFont =
      CreateFont(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Segoe UI");
  return small ? smallFont : normal;
}

BOOL SysDrawCaption(Hwnd hwnd, HDC dc, const Rect* rect, UINT flags) {
  if (!dc || !rect) return FALSE;
  const bool active = (flags & DC_ACTIVE) != 0;
  Rect r = *rect;
  if (flags & DC_GRADIENT) {
    TRIVERTEX v[2];
    const COLORREF a = GetSysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    const COLORREF b =
        GetSysColor(active ? COLOR_GRADIENTACTIVECAPTION : COLOR_GRADIENTINACTIVECAPTION);
    // TRIVERTEX takes 16 bits per colour channel, so each 8-bit value moves into the high byte:
    // 153 becomes 39168.
    v[0] = TRIVERTEX{r.left,
                     r.top,
                     static_cast<COLOR16>(GetRValue(a) << 8),
                     static_cast<COLOR16>(GetGValue(a) << 8),
                     static_cast<COLOR16>(GetBValue(a) << 8),
                     0};
    v[1] = TRIVERTEX{r.right,
                     r.bottom,
                     static_cast<COLOR16>(GetRValue(b) << 8),
                     static_cast<COLOR16>(GetGValue(b) << 8),
                     static_cast<COLOR16>(GetBValue(b) << 8),
                     0};
    // The two indices name the upper left and lower right vertices in v. The horizontal mode
    // blends from left to right, so the corners' heights do not affect the colour.
    GRADIENT_RECT gr{0, 1};
    GradientFill(dc, v, 2, &gr, 1, GRADIENT_FILL_RECT_H);
  } else {
    FillRect(dc, &r, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
  }
  if (flags & DC_TEXT) {
    // With no window the background is still painted and the text is empty.
    const std::wstring text = hwnd ? GetWindowText(hwnd) : std::wstring();
    HGDIOBJ old = SelectObject(dc, CaptionFont((flags & DC_SMALLCAP) != 0));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    // DC_ICON only leaves room for a square icon as high as the caption plus 2 pixels. No icon is
    // drawn here.
    Rect tr{r.left + ((flags & DC_ICON) ? r.Height() + 2 : 4), r.top, r.right - 2, r.bottom};
    // DT_NOPREFIX shows an ampersand in a title as it is instead of underlining the next letter. A
    // title that is too long ends in an ellipsis.
    DrawText(dc, text.c_str(), static_cast<int>(text.size()), &tr,
             DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    SelectObject(dc, old);
  }
  return TRUE;
}

// Scroll bars of windows (SB_HORZ, SB_VERT); SB_CTL keeps its state in the horizontal slot.
int Slot(int bar) {
  return bar == SB_VERT ? SB_VERT : SB_HORZ;
}

void RedrawBars(Hwnd hwnd) {
  // A hidden window keeps its new scroll state and is not drawn.
  if (!IsWindowVisible(hwnd)) return;
  HDC dc = GetWindowDC(hwnd);
  detail::DrawScrollBars(hwnd, dc);
  ReleaseDC(hwnd, dc);
}

BOOL SysGetScrollInfo(Hwnd hwnd, int bar, SCROLLINFO* info) {
  if (!info || bar < SB_HORZ || bar > SB_CTL) return FALSE;
  return detail::WithRec(hwnd, [&](detail::WindowRec* r) {
    if (!r) return FALSE;
    const SCROLLINFO& s = r->scroll[Slot(bar)].info;
    // Only the fields named in fMask are written; the others keep what the caller had in them.
    if (info->fMask & SIF_RANGE) info->nMin = s.nMin, info->nMax = s.nMax;
    if (info->fMask & SIF_PAGE) info->nPage = s.nPage;
    if (info->fMask & SIF_POS) info->nPos = s.nPos;
    if (info->fMask & SIF_TRACKPOS) info->nTrackPos = s.nTrackPos;
    return TRUE;
  });
}

// Stores the fields named in fMask, then brings page and position back into the range. It returns
// the position that results, which can differ from the one asked for, and 0 for a bad argument or
// an unknown window.
int SysSetScrollInfo(Hwnd hwnd, int bar, const SCROLLINFO* info, BOOL redraw) {
  if (!info || bar < SB_HORZ || bar > SB_CTL) return 0;
  int pos = 0;
  bool ok = detail::WithRec(hwnd, [&](detail::WindowRec* r) {
    if (!r) return false;
    SCROLLINFO& s = r->scroll[Slot(bar)].info;
    if (info->fMask & SIF_RANGE) s.nMin = info->nMin, s.nMax = info->nMax;
    if (info->fMask & SIF_PAGE) s.nPage = info->nPage;
    if (info->fMask & SIF_POS) s.nPos = info->nPos;
    // Keep page and position within the range.
    const int range = s.nMax - s.nMin + 1;
    // For range 0..99 a page of 200 becomes 100, which leaves 0 as the only position. With a page
    // of 10 the last position is 90, so a request for 95 ends at 90.
    if (range > 0 && s.nPage > static_cast<UINT>(range)) s.nPage = static_cast<UINT>(range);
    const int maxPos = s.nMax - std::max(static_cast<int>(s.nPage) - 1, 0);
    // The inner max keeps the upper bound from falling below nMin when the range is empty.
    // std::clamp is undefined with its bounds reversed; this way the position becomes nMin.
    s.nPos = std::clamp(s.nPos, s.nMin, std::max(s.nMin, maxPos));
    pos = s.nPos;
    return true;
  });
  // The redraw waits until WithRec has returned, because drawing looks the record up again through
  // Read.
  if (ok && redraw) RedrawBars(hwnd);
  return pos;
}

int SysGetScrollPos(Hwnd hwnd, int bar) {
  SCROLLINFO si;
  si.fMask = SIF_POS;
  // A failed call gives 0, which a caller cannot tell from a real position of 0.
  return SysGetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

int SysSetScrollPos(Hwnd hwnd, int bar, int pos, BOOL redraw) {
  // The old position has to be read before the new one is stored, as it is the return value.
  const int old = SysGetScrollPos(hwnd, bar);
  SCROLLINFO si;
  si.fMask = SIF_POS;
  si.nPos = pos;
  SysSetScrollInfo(hwnd, bar, &si, redraw);
  return old;
}

BOOL SysGetScrollRange(Hwnd hwnd, int bar, int* minPos, int* maxPos) {
  SCROLLINFO si;
  si.fMask = SIF_RANGE;
  if (!SysGetScrollInfo(hwnd, bar, &si)) return FALSE;
  // Either output pointer may be null when the caller wants just one end.
  if (minPos) *minPos = si.nMin;
  if (maxPos) *maxPos = si.nMax;
  return TRUE;
}

BOOL SysSetScrollRange(Hwnd hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
  SCROLLINFO si;
  si.fMask = SIF_RANGE;
  si.nMin = minPos;
  si.nMax = maxPos;
  // With only SIF_RANGE set, page and position keep their values unless the new range forces them
  // down or up.
  SysSetScrollInfo(hwnd, bar, &si, redraw);
  // The result says whether the window exists, not whether the range changed.
  return IsWindow(hwnd);
}

BOOL SysShowScrollBar(Hwnd hwnd, int bar, BOOL show) {
  DWORD style = 0;
  if (!detail::WithRec(hwnd, [&](detail::WindowRec* r) {
        if (!r) return false;
        // The shown state and the style bit change together, because Layout wants both before it
        // gives the bar room. SB_CTL matches neither slot, so it changes no state.
        for (int b : {SB_HORZ, SB_VERT}) {
          if (bar != b && bar != SB_BOTH) continue;
          r->scroll[b].shown = show != FALSE;
          const DWORD flag = b == SB_HORZ ? WS_HSCROLL : WS_VSCROLL;
          r->style = show ? (r->style | flag) : (r->style & ~flag);
        }
        style = r->style;
        return true;
      }))
    return FALSE;
  (void)style;
  // Showing or hiding a bar changes the client area. SWP_FRAMECHANGED has that area calculated
  // again, while the other flags leave position, size, order and activation alone.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return TRUE;
}

BOOL SysEnableScrollBar(Hwnd hwnd, UINT bar, UINT arrows) {
  if (!detail::WithRec(hwnd, [&](detail::WindowRec* r) {
        if (!r) return false;
        for (int b : {SB_HORZ, SB_VERT})
          if (static_cast<int>(bar) == b || bar == SB_BOTH || (bar == SB_CTL && b == SB_HORZ))
            r->scroll[b].disabled = arrows;
        return true;
      }))
    return FALSE;
  RedrawBars(hwnd);
  return TRUE;
}

// The initialisers are matched by position, so their order must follow the members of Theme.
const Theme kSystem = {&SysDrawFrameControl, &SysDrawCaption,   &SystemMetric,
                       &SysEnableScrollBar,  &SysGetScrollInfo, &SysGetScrollPos,
                       &SysGetScrollRange,   &SysSetScrollInfo, &SysSetScrollPos,
                       &SysSetScrollRange,   &SysShowScrollBar};

}  // namespace

// The theme in use is a copy that callers can change in place. SystemTheme still gives the
// original entries, so a replacement can fall back on them.
Theme& CurrentTheme() {
  static Theme t = kSystem;
  return t;
}
const Theme& SystemTheme() {
  return kSystem;
}

// This and the public functions that follow look the entry up at each call, so a replaced one
// takes effect at once. That includes calls from here: Layout and BarOf read their sizes through
// GetSystemMetrics and follow a theme that changes them.
BOOL DrawFrameControl(HDC dc, Rect* rect, UINT type, UINT state) {
  return CurrentTheme().DrawFrameControl(dc, rect, type, state);
}
BOOL DrawCaption(Hwnd hwnd, HDC dc, const Rect* rect, UINT flags) {
  return CurrentTheme().DrawCaption(hwnd, dc, rect, flags);
}
int GetSystemMetrics(int index) {
  return CurrentTheme().GetSystemMetrics(index);
}
BOOL EnableScrollBar(Hwnd hwnd, UINT bar, UINT arrows) {
  return CurrentTheme().EnableScrollBar(hwnd, bar, arrows);
}
BOOL GetScrollInfo(Hwnd hwnd, int bar, SCROLLINFO* info) {
  return CurrentTheme().GetScrollInfo(hwnd, bar, info);
}
int GetScrollPos(Hwnd hwnd, int bar) {
  return CurrentTheme().GetScrollPos(hwnd, bar);
}
BOOL GetScrollRange(Hwnd hwnd, int bar, int* minPos, int* maxPos) {
  return CurrentTheme().GetScrollRange(hwnd, bar, minPos, maxPos);
}
int SetScrollInfo(Hwnd hwnd, int bar, const SCROLLINFO* info, BOOL redraw) {
  return CurrentTheme().SetScrollInfo(hwnd, bar, info, redraw);
}
int SetScrollPos(Hwnd hwnd, int bar, int pos, BOOL redraw) {
  return CurrentTheme().SetScrollPos(hwnd, bar, pos, redraw);
}
BOOL SetScrollRange(Hwnd hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
  return CurrentTheme().SetScrollRange(hwnd, bar, minPos, maxPos, redraw);
}
BOOL ShowScrollBar(Hwnd hwnd, int bar, BOOL show) {
  return CurrentTheme().ShowScrollBar(hwnd, bar, show);
}

COLORREF GetSysColor(int index) {
  // An index outside the table gives 0, which is also the colour black.
  if (index < 0 || index > COLOR_MENUBAR) return 0;
  return kColors[index];
}

HBRUSH GetSysColorBrush(int index) {
  static HBRUSH brushes[COLOR_MENUBAR + 1] = {};
  static std::once_flag once;
  // One brush per colour is made at the first call, even if that call has a bad index, and
  // call_once keeps two threads from making them twice. The brushes are shared by all callers and
  // last as long as the process, so callers must not delete them.
  std::call_once(once, [] {
    for (int i = 0; i <= COLOR_MENUBAR; ++i) brushes[i] = CreateSolidBrush(kColors[i]);
  });
  if (index < 0 || index > COLOR_MENUBAR) return nullptr;
  return brushes[index];
}

NcLayout GetNcLayout(Hwnd hwnd) {
  Info in;
  // An unknown window gives a default layout rather than an error.
  if (!Read(hwnd, &in)) return NcLayout{};
  return Layout(in);
}

namespace detail {

// Works from styles and a rectangle alone, without a window record. The result is in the same
// coordinates as the window argument. A 300x200 overlapped window with a caption at (100, 100) and
// no scroll bars loses 4 on each side and 22 for the caption, which gives (104, 126, 396, 296).
Rect DefaultNcCalc(DWORD style, DWORD exStyle, const Rect& window, bool hasMenu) {
  Info in;
  in.style = style;
  in.ex = exStyle;
  in.window = window;
  in.menu = hasMenu;
  // With no stored scroll state to go by, a bar counts as shown when its style bit is set.
  in.sb[SB_VERT].shown = (style & WS_VSCROLL) != 0;
  in.sb[SB_HORZ].shown = (style & WS_HSCROLL) != 0;
  NcLayout l = Layout(in);
  // The client area: what is left inside frame, caption, menu, edges and scroll bars.
  Rect r = l.frame;
  if (!(style & WS_MINIMIZE)) {
    const int f = FrameWidth(style, exStyle);
    r.Inflate(-f, -f);
    if (HasCaption(style)) r.top += CaptionHeight(exStyle);
    if (hasMenu) r.top += GetSystemMetrics(SM_CYMENU);
    if (exStyle & WS_EX_CLIENTEDGE)
      r.Inflate(-GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
    if (exStyle & WS_EX_STATICEDGE) r.Inflate(-1, -1);
    // The widths come from the rectangles Layout made, so a bar it left out takes nothing off the
    // client area.
    if (!l.vscroll.IsEmpty()) {
      if (exStyle & WS_EX_LEFTSCROLLBAR)
        r.left += l.vscroll.Width();
      else
        r.right -= l.vscroll.Width();
    }
    if (!l.hscroll.IsEmpty()) r.bottom -= l.hscroll.Height();
  } else {
    // A minimised window has an empty client area at its top left corner.
    r = Rect{0, 0, 0, 0};
  }
  // A window smaller than its own frame would turn inside out here. At 6 pixels wide with a frame
  // of 4 the sides are 4 and 2, and the right side is moved to 4, for a width of zero.
  r.right = std::max(r.right, r.left);
  r.bottom = std::max(r.bottom, r.top);
  r.Offset(window.left, window.top);
  return r;
}

int DefaultHitTest(Hwnd hwnd, Point screen) {
  Info in;
  if (!Read(hwnd, &in)) return HTNOWHERE;
  if (!in.window.Contains(screen)) return HTNOWHERE;
  // A minimised window is caption all over, so it can be dragged by any point.
  if (in.style & WS_MINIMIZE) return HTCAPTION;
  const Point p{screen.x - in.window.left, screen.y - in.window.top};
  const NcLayout l = Layout(in);
  Rect client = l.client;
  // The client area is tested first, so where it overlaps a frame part it wins.
  if (client.Contains(p)) return HTCLIENT;
  const int f = FrameWidth(in.style, in.ex);
  Rect inner = l.frame;
  inner.Inflate(-f, -f);
  if (!inner.Contains(p)) {
    // Only the thick frame gives sizing codes. On a dialog or thin frame the whole border is
    // HTBORDER.
    if (!HasThickFrame(in.style)) return HTBORDER;
    const int cx = GetSystemMetrics(SM_CXSIZE) / 2, cy = GetSystemMetrics(SM_CYSIZE);
    const bool left = p.x < inner.left, right = p.x >= inner.right, top = p.y < inner.top,
               bottom = p.y >= inner.bottom;
    // The corners reach along the edges beyond the frame's own width, by 18 pixels across and 22
    // down with the system metrics, so they are easier to hit. At the top edge x = 10 gives
    // HTTOPLEFT and x = 50 gives HTTOP.
    const bool nearLeft = p.x < l.frame.left + cx, nearRight = p.x >= l.frame.right - cx;
    const bool nearTop = p.y < l.frame.top + cy, nearBottom = p.y >= l.frame.bottom - cy;
    if ((top && nearLeft) || (left && nearTop)) return HTTOPLEFT;
    if ((top && nearRight) || (right && nearTop)) return HTTOPRIGHT;
    if ((bottom && nearLeft) || (left && nearBottom)) return HTBOTTOMLEFT;
    if ((bottom && nearRight) || (right && nearBottom)) return HTBOTTOMRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    if (left) return HTLEFT;
    // The point lies outside inner and the other three sides are ruled out, so the right one is
    // left.
    return HTRIGHT;
  }
  // The second condition adds the separating row just below the caption, which the caption
  // rectangle leaves out. Without it that row would fall through to HTBORDER.
  if (l.caption.Contains(p) ||
      (!l.caption.IsEmpty() && p.y < l.caption.bottom + 1 && p.y >= l.caption.top)) {
    if (l.closeButton.Contains(p)) return HTCLOSE;
    if (l.maxButton.Contains(p)) return HTMAXBUTTON;
    if (l.minButton.Contains(p)) return HTMINBUTTON;
    if (l.sysMenu.Contains(p)) return HTSYSMENU;
    return HTCAPTION;
  }
  if (l.menuBar.Contains(p)) return HTMENU;
  if (l.vscroll.Contains(p)) return HTVSCROLL;
  if (l.hscroll.Contains(p)) return HTHSCROLL;
  if (l.sizeGrip.Contains(p)) return HTSIZE;
  // What remains is the 3D edge, or room that the window's own calculation took from the client
  // area.
  return HTBORDER;
}

void DrawScrollBars(Hwnd hwnd, HDC dc) {
  Info in;
  if (!Read(hwnd, &in) || !dc) return;
  const NcLayout l = Layout(in);
  for (int b : {SB_VERT, SB_HORZ}) {
    const Rect& r = b == SB_VERT ? l.vscroll : l.hscroll;
    if (r.IsEmpty()) continue;
    // The thumb is placed from nPos, not nTrackPos. During a drag it moves on screen only when the
    // window answers SB_THUMBTRACK by setting its position.
    const Bar bar = BarOf(r, in.sb[b].info, b == SB_VERT);
    FillRect(dc, &bar.track, GetSysColorBrush(COLOR_SCROLLBAR));
    Rect a1 = bar.arrow1, a2 = bar.arrow2;
    const UINT dis = in.sb[b].disabled;
    // The arrows go through the theme's DrawFrameControl, while track and thumb are drawn
    // directly.
    DrawFrameControl(
        dc, &a1, DFC_SCROLL,
        (b == SB_VERT ? DFCS_SCROLLUP : DFCS_SCROLLLEFT) | ((dis & 1) ? DFCS_INACTIVE : 0));
    DrawFrameControl(
        dc, &a2, DFC_SCROLL,
        (b == SB_VERT ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT) | ((dis & 2) ? DFCS_INACTIVE : 0));
    if (!bar.thumb.IsEmpty() && dis != ESB_DISABLE_BOTH) {
      Rect t = bar.thumb;
      FillRect(dc, &t, GetSysColorBrush(COLOR_BTNFACE));
      DrawEdge(dc, &t, EDGE_RAISED, BF_RECT);
    }
  }
  if (!l.sizeGrip.IsEmpty()) {
    Rect g = l.sizeGrip;
    DrawFrameControl(dc, &g, DFC_SCROLL, DFCS_SCROLLSIZEGRIP);
  }
}

// The update region is ignored and the whole non-client area is painted each time.
void DefaultNcPaint(Hwnd hwnd, HRGN) {
  Info in;
  if (!Read(hwnd, &in)) return;
  in.active = GetActiveWindow() == hwnd || (GetForegroundWindow() == hwnd);
  const NcLayout l = Layout(in);
  HDC dc = GetWindowDC(hwnd);
  if (!dc) return;
  // The client area is clipped out first, so nothing painted below can cover what the window has
  // drawn there.
  ExcludeClipRect(dc, l.client.left, l.client.top, l.client.right, l.client.bottom);
  Rect r = l.frame;
  if (!(in.style & WS_MINIMIZE)) {
    if (HasThickFrame(in.style) || HasDlgFrame(in.style, in.ex)) {
      // The raised edge takes 2 pixels, and BF_ADJUST moves r in past it. The loop then fills the
      // rest of the frame with one-pixel rings: two for a thick frame of 4, one for a dialog frame
      // of 3.
      DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
      const int f = FrameWidth(in.style, in.ex) - 2;
      for (int i = 0; i < f; ++i) {
        FrameRect(dc, &r,
                  GetSysColorBrush(HasThickFrame(in.style)
                                       ? (in.active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER)
                                       : COLOR_BTNFACE));
        r.Inflate(-1, -1);
      }
    } else if (HasThinFrame(in.style)) {
      FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
      r.Inflate(-1, -1);
    }
    if (!l.caption.IsEmpty()) {
      Rect cap = l.caption;
      DrawCaption(hwnd, dc, &cap,
                  (in.active ? DC_ACTIVE : 0) | DC_TEXT | DC_GRADIENT |
                      ((in.ex & WS_EX_TOOLWINDOW) ? DC_SMALLCAP : 0));
      Rect line{cap.left, cap.bottom, cap.right, cap.bottom + 1};
      FillRect(dc, &line, GetSysColorBrush(COLOR_BTNFACE));
      if (!l.closeButton.IsEmpty()) {
        Rect b = l.closeButton;
        DrawFrameControl(dc, &b, DFC_CAPTION, DFCS_CAPTIONCLOSE);
      }
      // One test covers both buttons because Layout places them together.
      if (!l.maxButton.IsEmpty()) {
        Rect b = l.maxButton;
        DrawFrameControl(dc, &b, DFC_CAPTION,
                         ((in.style & WS_MAXIMIZE) ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMAX) |
                             ((in.style & WS_MAXIMIZEBOX) ? 0 : DFCS_INACTIVE));
        Rect m = l.minButton;
        DrawFrameControl(dc, &m, DFC_CAPTION,
                         DFCS_CAPTIONMIN | ((in.style & WS_MINIMIZEBOX) ? 0 : DFCS_INACTIVE));
      }
    }
    if (in.ex & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)) {
      // The edge lies inside frame, caption and menu (not around the client), so a window
      // whose non-client calculation reserves more than the default keeps it at its border.
      Rect e = l.frame;
      const int f = FrameWidth(in.style, in.ex);
      e.Inflate(-f, -f);
      if (HasCaption(in.style)) e.top += CaptionHeight(in.ex);
      if (in.menu) e.top += GetSystemMetrics(SM_CYMENU);
      DrawEdge(dc, &e, (in.ex & WS_EX_CLIENTEDGE) ? EDGE_SUNKEN : BDR_SUNKENOUTER, BF_RECT);
    }
    DrawScrollBars(hwnd, dc);
  } else {
    Rect cap = l.frame;
    DrawCaption(hwnd, dc, &cap, (in.active ? DC_ACTIVE : 0) | DC_TEXT | DC_GRADIENT);
  }
  ReleaseDC(hwnd, dc);
}

bool DefaultNcActivate(Hwnd hwnd, bool) {
  // The active look comes from asking which window is active during the paint; the bool argument
  // is not used. The result is always true, so the default never objects to the change.
  if (IsWindowVisible(hwnd)) DefaultNcPaint(hwnd, nullptr);
  return true;
}

// Runs its own message loop until the button is released, Enter or Escape is pressed, the capture
// is lost or the window is gone. hit selects the edge to drag, and a code that names no edge moves
// the whole window. start is the screen point that distances are measured from.
void MoveSizeLoop(Hwnd hwnd, int hit, Point start) {
  Rect original;
  if (!GetWindowRect(hwnd, &original)) return;
  // A hook that returns nonzero stops the move before any message is sent or the capture is taken.
  if (RunHooks(WH_CBT, HCBT_MOVESIZE, reinterpret_cast<WPARAM>(hwnd),
               reinterpret_cast<LPARAM>(&original)) != 0)
    return;
  Hwnd parent = GetParent(hwnd);
  const bool child = (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CHILD) != 0;
  SendMessage(hwnd, WM_ENTERSIZEMOVE, 0, 0);
  SetCapture(hwnd);
  // The count of modal loops on this thread is lowered again after the loop. Ways out of the loop
  // must therefore use break; a return would leave it raised and skip WM_EXITSIZEMOVE.
  Self()->modal++;
  Rect current = original;
  int edge = 0;
  switch (hit) {
    case HTLEFT:
      edge = WMSZ_LEFT;
      break;
    case HTRIGHT:
      edge = WMSZ_RIGHT;
      break;
    case HTTOP:
      edge = WMSZ_TOP;
      break;
    case HTTOPLEFT:
      edge = WMSZ_TOPLEFT;
      break;
    case HTTOPRIGHT:
      edge = WMSZ_TOPRIGHT;
      break;
    case HTBOTTOM:
      edge = WMSZ_BOTTOM;
      break;
    case HTBOTTOMLEFT:
      edge = WMSZ_BOTTOMLEFT;
      break;
    case HTBOTTOMRIGHT:
    case HTSIZE:
      edge = WMSZ_BOTTOMRIGHT;
      break;
    default:
      edge = 0;
      break;
  }
  auto apply = [&](const Rect& screenRect) {
    Rect r = screenRect;
    // A child is positioned in its parent's coordinates, while the loop works in screen
    // coordinates.
    if (child && parent) MapWindowPoints(nullptr, parent, &r);
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.Width(), r.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  };
  MSG msg;
  for (;;) {
    if (GetCapture() != hwnd || !IsWindow(hwnd)) break;
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      // WM_QUIT has been taken from the queue here, so it is posted again for the outer loop to
      // end on.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (CallMsgFilter(&msg, MSGF_MAX + 1)) continue;
    if (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONUP) {
      // Distances are measured from the start point and applied to the original rectangle, not to
      // the last one. Rounding or limits set by the window therefore do not add up: a press at x =
      // 200 and a pointer at 230 is always original + 30.
      const int dx = msg.pt.x - start.x, dy = msg.pt.y - start.y;
      Rect next = original;
      if (edge == 0) {
        next.Offset(dx, dy);
        // The window may change next through the pointer, for instance to snap or limit it, so the
        // comparison and the move come after the message.
        SendMessage(hwnd, WM_MOVING, 0, reinterpret_cast<LPARAM>(&next));
      } else {
        if (edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT) next.left += dx;
        if (edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT)
          next.right += dx;
        if (edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT) next.top += dy;
        if (edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT)
          next.bottom += dy;
        SendMessage(hwnd, WM_SIZING, static_cast<WPARAM>(edge), reinterpret_cast<LPARAM>(&next));
      }
      if (!(next == current)) {
        current = next;
        apply(current);
      }
      // The release is handled as a last move first, so the window ends where the button came up.
      if (msg.message == WM_LBUTTONUP) break;
      continue;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      // Escape puts the window back where it started; Enter keeps the place it has reached.
      apply(original);
      break;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) break;
    // Other mouse messages are dropped so that the window does not react to clicks in the middle
    // of a drag.
    if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  Self()->modal--;
  if (GetCapture() == hwnd) ReleaseCapture();
  // A handler may have destroyed the window during the loop, so it is checked before this last
  // message.
  if (IsWindow(hwnd)) SendMessage(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

namespace {

// Tracks a press on a caption button; true when released over it.
bool TrackButton(Hwnd hwnd, int hit) {
  SetCapture(hwnd);
  MSG msg;
  bool inside = true;
  for (;;) {
    // Losing the capture cancels the press and counts as not released over the button.
    if (GetCapture() != hwnd) return false;
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONUP) {
      // The test is repeated for the release itself, so the player may slide off the button and
      // back: the last point decides.
      inside = DefaultHitTest(hwnd, msg.pt) == hit;
      if (msg.message == WM_LBUTTONUP) break;
      continue;
    }
    DispatchMessage(&msg);
  }
  ReleaseCapture();
  return inside;
}

// Scroll bar clicks: line and page steps, thumb dragging.
void TrackScroll(Hwnd hwnd, int bar, Point screen) {
  Info in;
  if (!Read(hwnd, &in)) return;
  const NcLayout l = Layout(in);
  const Rect r = bar == SB_VERT ? l.vscroll : l.hscroll;
  const UINT msgId = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
  // State and geometry are taken once at the press and used for the whole drag. A range that the
  // window changes meanwhile does not affect the running calculation.
  Bar b = BarOf(r, in.sb[bar].info, bar == SB_VERT);
  const Point p{screen.x - in.window.left, screen.y - in.window.top};
  auto send = [&](int code, int pos = 0) { SendMessage(hwnd, msgId, MAKEWPARAM(code, pos), 0); };
  if (b.thumb.Contains(p)) {
    // The distance from the thumb's start to the pointer is kept, so the thumb does not jump to
    // the pointer at the first move.
    const int grab = bar == SB_VERT ? p.y - b.thumb.top : p.x - b.thumb.left;
    SetCapture(hwnd);
    MSG msg;
    int pos = in.sb[bar].info.nPos;
    for (;;) {
      if (GetCapture() != hwnd) break;
      if (!GetMessage(&msg, nullptr, 0, 0)) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      if (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONUP) {
        const SCROLLINFO& si = in.sb[bar].info;
        // The room the thumb can travel is the track's length less the thumb's own.
        const int len = (bar == SB_VERT ? b.track.Height() : b.track.Width()) -
                        (bar == SB_VERT ? b.thumb.Height() : b.thumb.Width());
        const int at = (bar == SB_VERT ? msg.pt.y - in.window.top - b.track.top
                                       : msg.pt.x - in.window.left - b.track.left) -
                       grab;
        const int span = si.nMax - si.nMin + 1 - std::max(static_cast<int>(si.nPage) - 1, 0) - 1;
        // This is BarOf's offset formula turned round. With a track of 100, range 0..999 and page
        // 100, the thumb is 10, the travel 90 and the span 900, so a thumb 45 pixels along gives
        // position 450. Without any travel the position is nMin, which avoids dividing by zero.
        pos = len > 0 ? si.nMin + static_cast<int>(static_cast<long long>(std::clamp(at, 0, len)) *
                                                   span / len)
                      : si.nMin;
        // The message has only 16 bits for the position. The full value is stored before it is
        // sent, so a handler can fetch it with SIF_TRACKPOS.
        WithRec(hwnd, [&](WindowRec* w) {
          if (w) w->scroll[bar].info.nTrackPos = pos;
          return 0;
        });
        send(msg.message == WM_LBUTTONUP ? SB_THUMBPOSITION : SB_THUMBTRACK, pos);
        if (msg.message == WM_LBUTTONUP) break;
        continue;
      }
      DispatchMessage(&msg);
    }
    if (GetCapture() == hwnd) ReleaseCapture();
  } else if (b.arrow1.Contains(p)) {
    send(SB_LINEUP);
  } else if (b.arrow2.Contains(p)) {
    send(SB_LINEDOWN);
  } else if (bar == SB_VERT ? p.y < b.thumb.top : p.x < b.thumb.left) {
    send(SB_PAGEUP);
  } else {
    send(SB_PAGEDOWN);
  }
  // Sent after a step as well as after a drag, so the window can tell that the action is over.
  send(SB_ENDSCROLL);
}

}  // namespace

LRESULT DefaultSysCommand(Hwnd hwnd, WPARAM command, LPARAM lParam) {
  if (RunHooks(WH_CBT, HCBT_SYSCOMMAND, command, lParam) != 0) return 0;
  // The low four bits carry a hit code or sizing edge and are masked off to find the command.
  // SC_SIZE reads its edge from the unmasked value.
  const WPARAM cmd = command & 0xFFF0;
  const Point pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (cmd) {
    case SC_CLOSE:
      SendMessage(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case SC_MINIMIZE:
      ShowWindow(hwnd, SW_MINIMIZE);
      return 0;
    case SC_MAXIMIZE:
      ShowWindow(hwnd, SW_MAXIMIZE);
      return 0;
    case SC_RESTORE:
      ShowWindow(hwnd, SW_RESTORE);
      return 0;
    case SC_MOVE: {
      // From the point of the button press (the keyboard form starts at the cursor).
      Point start = pt;
      if (lParam == 0) GetCursorPos(&start);
      MoveSizeLoop(hwnd, HTCAPTION, start);
      return 0;
    }
    case SC_SIZE: {
      const int edge = static_cast<int>(command & 0x0F);
      // Indexed by the WMSZ_* edge, 1 to 8. Slot 0 stands for a command without an edge and sizes
      // from the bottom right corner. Values above 8 are clamped to the last slot, which is the
      // same corner.
      static const int hits[9] = {HTBOTTOMRIGHT, HTLEFT,   HTRIGHT,      HTTOP,        HTTOPLEFT,
                                  HTTOPRIGHT,    HTBOTTOM, HTBOTTOMLEFT, HTBOTTOMRIGHT};
      Point start = pt;
      if (lParam == 0) GetCursorPos(&start);
      MoveSizeLoop(hwnd, hits[std::clamp(edge, 0, 8)], start);
      return 0;
    }
    case SC_VSCROLL:
      TrackScroll(hwnd, SB_VERT, pt);
      return 0;
    case SC_HSCROLL:
      TrackScroll(hwnd, SB_HORZ, pt);
      return 0;
    default:
      return 0;
  }
}

// Turns a press on a frame part into WM_SYSCOMMAND messages instead of acting itself, so a window
// can catch the command. By default they come back to DefaultSysCommand, which runs the move, size
// or scroll loop.
LRESULT NcButtonDown(Hwnd hwnd, WPARAM hit, LPARAM lParam) {
  const Point pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const auto h = static_cast<int>(hit);
  switch (h) {
    case HTCAPTION: {
      const Hwnd top = GetAncestor(hwnd, GA_ROOT);
      if (top && GetActiveWindow() != top) SetActiveWindow(top);
      // A maximised window is activated by the press but not moved.
      if (!(GetWindowLongPtr(hwnd, GWL_STYLE) & WS_MAXIMIZE))
        SendMessage(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
      return 0;
    }
    case HTLEFT:
    case HTRIGHT:
    case HTTOP:
    case HTTOPLEFT:
    case HTTOPRIGHT:
    case HTBOTTOM:
    case HTBOTTOMLEFT:
    case HTBOTTOMRIGHT:
      // The hit codes from HTLEFT to HTBOTTOMRIGHT run in the same order as the WMSZ_* edges, so a
      // shift converts them: HTTOP is 12, and 12 - 10 + 1 = 3 is WMSZ_TOP.
      SendMessage(hwnd, WM_SYSCOMMAND, SC_SIZE + static_cast<WPARAM>(h - HTLEFT + WMSZ_LEFT),
                  lParam);
      return 0;
    case HTCLOSE:
    case HTMINBUTTON:
    case HTMAXBUTTON:
      // The command is sent only after the release over the same button, and whether to restore or
      // maximise is decided at that moment.
      if (TrackButton(hwnd, h)) {
        const WPARAM cmd = h == HTCLOSE       ? SC_CLOSE
                           : h == HTMINBUTTON ? SC_MINIMIZE
                           : IsZoomed(hwnd)   ? SC_RESTORE
                                              : SC_MAXIMIZE;
        SendMessage(hwnd, WM_SYSCOMMAND, cmd, lParam);
      }
      return 0;
    case HTSIZE:
      SendMessage(hwnd, WM_SYSCOMMAND, SC_SIZE + WMSZ_BOTTOMRIGHT, lParam);
      return 0;
    case HTVSCROLL:
      SendMessage(hwnd, WM_SYSCOMMAND, SC_VSCROLL + HTVSCROLL, lParam);
      return 0;
    case HTHSCROLL:
      SendMessage(hwnd, WM_SYSCOMMAND, SC_HSCROLL + HTHSCROLL, lParam);
      return 0;
    default:
      (void)pt;
      return 0;
  }
}

}  // namespace detail

}  // namespace plat::ui
