/*
 * Replaces a window's standard scroll bars with bars laid out, painted and tracked here in the
 * non-client area. Enabling stores a heap state as a window property and puts CoolScrollWndProc in
 * front of the old procedure; that procedure reserves room for the bars, paints and hit-tests them
 * and turns presses into WM_HSCROLL and WM_VSCROLL. Its handlers read a snapshot of the state and
 * write through Update. The Cool calls work on the same state and hand windows without one to
 * Below(). Once AttachScrollDetours has run, scroll calls made through the theme table reach them
 * too.
 */
#include "viewer/ui/cool_scroll.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/ui/gdi.h"
#include "platform/ui/theme.h"
#include "platform/ui/wnd.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/draw_layer.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using plat::ui::Hwnd;
using plat::ui::Point;
using plat::ui::Rect;

namespace coolsb {

namespace {

// The presence of this property is what marks a window as having cool scroll bars.
const wchar_t kProp[] = L"ZorCoolSBSubclassPtr";

// Guards every window's state: the scroll calls come from any thread. Never held while a
// message is sent or a procedure runs.
std::mutex g_lock;

// Windows whose bars were disabled while a later subclass sat above CoolScrollWndProc: the
// procedure stays in their chain and passes their messages to the procedure it had replaced.
std::map<Hwnd, w::WNDPROC> g_orphans;

// Callers hold g_lock while they use the pointer: DisableCoolScrollBars removes the property under
// that lock and deletes the state afterwards.
CoolScrollState* Lookup(Hwnd hwnd) {
  return reinterpret_cast<CoolScrollState*>(ui::GetProp(hwnd, kProp));
}

// The entries below the detours (the layer's own while none are attached).
ui::Theme g_below;
bool g_attached = false;
std::mutex g_attachLock;

// While attached, the saved entries must be used: the current theme's entries lead back into the
// Cool calls, which would recurse for a window without a state.
const ui::Theme& Below() {
  return g_attached ? g_below : ui::SystemTheme();
}

// One press and one hot bar at a time for the whole program.
struct Press {
  Hwnd window = nullptr;
  // SB_HORZ or SB_VERT during a press, -1 otherwise.
  int activeBar = -1;
  w::UINT message = 0;
  // The part the button went down on; it stays set while the cursor slides off it.
  int pressedPart = kPartNone;
  // Equals pressedPart while the cursor is over that part and none otherwise. It decides both the
  // pushed look and whether the repeat timer scrolls.
  int repeatPart = kPartNone;
  // First kDelayTimer, then kRepeatTimer, and 0 when nothing repeats.
  w::UINT_PTR repeatTimer = 0;
  int hotBar = -1;
  int hotPart = kPartNone;
  int lastHotPart = kPartNone;
  w::UINT_PTR hotTimer = 0;
  // Screen rectangle of the hot bar, taken when it became hot; HotTick ends the hot state once the
  // cursor leaves it.
  Rect hotRect;
  // Screen rectangle of the whole bar, arrows included, fixed when the thumb is pressed.
  Rect trackRect;
  int thumbLength = 0;
  int thumbStartAtPress = 0;
  // Distance from the start of the thumb to the cursor at the press, so the thumb does not jump
  // when the drag begins.
  int grab = 0;
  // The last position reported by a drag. Until the first report it holds the negated position at
  // the press.
  int lastPos = 0;
  bool reported = false;
  // Asks the next OnNcPaint for arrows and thumb only; that paint clears it.
  bool partialRepaint = false;
};
Press g_press;

// Everything except SB_HORZ gives the vertical bar, so callers sort out other bar values first.
CoolScrollBar& BarOf(CoolScrollState& s, int bar) {
  return bar == w::SB_HORZ ? s.hsb : s.vsb;
}

// Exchanges the axes so that all length arithmetic deals with a horizontal bar. A vertical bar
// with left 100, top 10, right 117, bottom 210 becomes left 10, top 100, right 210, bottom 117,
// and its width of 200 is the bar length.
Rect Swap(const Rect& r) {
  return Rect{r.top, r.left, r.bottom, r.right};
}
Point Swap(Point p) {
  return Point{p.y, p.x};
}
// This is its own inverse: the same call turns a horizontal form back into the real orientation.
Rect HorizontalForm(const Rect& r, bool vertical) {
  return vertical ? Swap(r) : r;
}
Point HorizontalForm(Point p, bool vertical) {
  return vertical ? Swap(p) : p;
}

w::COLORREF Scheme(std::uint32_t id) {
  return GetSchemeColor(static_cast<int>(id));
}

void FillColor(w::HDC dc, const Rect& r, w::COLORREF c) {
  if (r.IsEmpty()) return;
  w::HBRUSH b = ui::CreateSolidBrush(c);
  ui::FillRect(dc, &r, b);
  ui::DeleteObject(b);
}

// SWP_FRAMECHANGED brings a WM_NCCALCSIZE although size and place stay, and OnNcCalcSize then
// decides anew which bars are visible.
void FrameChanged(Hwnd hwnd, w::UINT extra = 0) {
  ui::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                   w::SWP_FRAMECHANGED | w::SWP_NOACTIVATE | w::SWP_NOZORDER | w::SWP_NOMOVE |
                       w::SWP_NOSIZE | extra);
}

// The paint is sent, not posted, so it is done on return. Callers must not hold g_lock, which the
// window procedure takes again.
void RepaintNc(Hwnd hwnd) {
  ui::SendMessage(hwnd, w::WM_NCPAINT, 1, 0);
}

// The copy lets a handler run without the lock, but it goes stale as soon as a sent message
// changes the state.
bool Snapshot(Hwnd hwnd, CoolScrollState* out) {
  std::lock_guard<std::mutex> lock(g_lock);
  CoolScrollState* s = Lookup(hwnd);
  if (!s) return false;
  *out = *s;
  return true;
}

// The functor runs under g_lock, which is not recursive, so it must not send messages or call
// another function that locks. A false result means the window has no cool bars; the Cool calls
// then turn to Below().
template <class F>
bool Update(Hwnd hwnd, F f) {
  std::lock_guard<std::mutex> lock(g_lock);
  CoolScrollState* s = Lookup(hwnd);
  if (!s) return false;
  f(*s);
  return true;
}

// Bar rectangle in screen coordinates (real orientation).
Rect BarRect(Hwnd hwnd, const CoolScrollState& s, int bar) {
  // The edges are the border widths measured in OnNcCalcSize. For a window of 200 by 100 at the
  // origin with edges of 2 and two bars 17 thick, the horizontal bar spans x 2 to 181 and y 81 to
  // 98, the vertical one x 181 to 198 and y 2 to 81. A hidden bar gets an empty rectangle.
  Rect wr;
  ui::GetWindowRect(hwnd, &wr);
  Rect r;
  if (bar == w::SB_HORZ) {
    r.left = wr.left + s.cxLeftEdge;
    r.right = wr.right - s.cxRightEdge;
    r.bottom = wr.bottom - s.cyBottomEdge;
    r.top = s.hsb.fScrollVisible ? r.bottom - BarThickness(s.hsb) : r.bottom;
    // The horizontal bar gives up the corner square on the side where the vertical bar stands.
    if (s.vsb.fScrollVisible) {
      if (s.fLeftScrollbar)
        r.left += BarThickness(s.vsb);
      else
        r.right -= BarThickness(s.vsb);
    }
  } else {
    r.top = wr.top + s.cyTopEdge;
    r.bottom = wr.bottom - s.cyBottomEdge - (s.hsb.fScrollVisible ? BarThickness(s.hsb) : 0);
    const int t = s.vsb.fScrollVisible ? BarThickness(s.vsb) : 0;
    if (s.fLeftScrollbar) {
      r.left = wr.left + s.cxLeftEdge;
      r.right = r.left + t;
    } else {
      r.right = wr.right - s.cxRightEdge;
      r.left = r.right - t;
    }
  }
  return r;
}

// A window DC has its origin at the top left corner of the window, not of the client area.
Rect ToWindow(Hwnd hwnd, Rect r) {
  Rect wr;
  ui::GetWindowRect(hwnd, &wr);
  r.Offset(-wr.left, -wr.top);
  return r;
}

void DrawArrow(w::HDC dc, const Rect& r, w::UINT state, bool vertical) {
  if (vertical) {
    // The low four bits name the button; the flags above them, such as pushed or inactive, must
    // survive the exchange.
    const w::UINT kind = state & 0xF;
    if (kind == w::DFCS_SCROLLLEFT)
      state = (state & ~0xFu) | w::DFCS_SCROLLUP;
    else if (kind == w::DFCS_SCROLLRIGHT)
      state = (state & ~0xFu) | w::DFCS_SCROLLDOWN;
  }
  Rect copy = r;
  ui::DrawFrameControl(dc, &copy, w::DFC_SCROLL, state);
}

// Takes the thumb in horizontal form. One pixel stays free on each long side, so a partial
// repaint, which draws no frame, leaves the edge lines beside the thumb alone.
void DrawThumb(w::HDC dc, const Rect& thumbH, bool vertical, bool pressed, bool hot) {
  Rect t = thumbH;
  t.top += 1;
  t.bottom -= 1;
  const Rect real = HorizontalForm(t, vertical);
  if (pressed)
    DrawSchemeButtonFace(dc, real, !vertical, Scheme(0x80000028), Scheme(0x80000029), true, false);
  else if (hot)
    DrawSchemeButtonFace(dc, real, !vertical, Scheme(0x80000024), Scheme(0x80000025), false, true);
  else
    DrawSchemeButtonFace(dc, real, !vertical, Scheme(0x80000020), Scheme(0x80000021), false,
                         false);
}

// Draws one bar; rect in window coordinates. hotPart is the hot part of this bar (or none).
void DrawBar(w::HDC dc, const CoolScrollBar& sb, const Rect& rect, int pressed, int hotPart,
             bool schemed, bool partial) {
  const bool vertical = sb.nBarType == 1;
  const Rect h = HorizontalForm(rect, vertical);
  const int a = ArrowLength(sb);
  const int length = h.Width();
  const bool scrollable = IsBarScrollable(sb);
  // Bit 1 of the flags disables the left or upper arrow, bit 2 the right or lower one.
  w::UINT first = w::DFCS_SCROLLLEFT | ((sb.fScrollFlags & 1) ? w::DFCS_INACTIVE : 0);
  w::UINT second = w::DFCS_SCROLLRIGHT | ((sb.fScrollFlags & 2) ? w::DFCS_INACTIVE : 0);
  // A bar with nothing to scroll shows both arrows inactive even when neither is disabled by a
  // flag.
  if (!scrollable && !(sb.fScrollFlags & kThumbAlways)) {
    first |= w::DFCS_INACTIVE;
    second |= w::DFCS_INACTIVE;
  }
  // The hot look travels as DFCS_CHECKED, and an inactive arrow does not get it.
  auto arrowState = [&](w::UINT state, int part) {
    if (pressed == part) state |= w::DFCS_FLAT | w::DFCS_PUSHED;
    if (hotPart == part && !(state & w::DFCS_INACTIVE)) state |= w::DFCS_CHECKED;
    if (schemed) state |= 0x40000000u;
    return state;
  };
  auto real = [&](const Rect& r) { return HorizontalForm(r, vertical); };
  // With no room for a track the arrows share the bar and no thumb is drawn. At length 25 with
  // arrows of 17 each gets 12 pixels, and the odd pixel between them is filled.
  if (length <= 2 * a) {
    const int half = length / 2;
    DrawArrow(dc, real(Rect{h.left, h.top, h.left + half, h.bottom}), arrowState(first, 0),
              vertical);
    DrawArrow(dc, real(Rect{h.right - half, h.top, h.right, h.bottom}), arrowState(second, 1),
              vertical);
    if (length % 2)
      FillColor(dc, real(Rect{h.left + half, h.top, h.right - half, h.bottom}),
                Scheme(0x80000012));
    return;
  }
  DrawArrow(dc, real(Rect{h.left, h.top, h.left + a, h.bottom}), arrowState(first, 0), vertical);
  const Thumb thumb = CalcThumb(sb, h);
  const int track = length - 2 * a;
  const Rect trackRect{h.left + a, h.top, h.right - a, h.bottom};
  // The minimum thumb size can make the thumb longer than the track; the track is then drawn
  // without one.
  if (thumb.length > 0 && thumb.length <= track && scrollable &&
      (sb.fScrollFlags & 3) != 3) {
    if (!partial) {
      FillColor(dc, real(Rect{trackRect.left, h.top, thumb.start, h.bottom}), Scheme(0x80000012));
      FillColor(dc, real(Rect{thumb.start + thumb.length, h.top, trackRect.right, h.bottom}),
                Scheme(0x80000012));
    }
    DrawThumb(dc, Rect{thumb.start, h.top, thumb.start + thumb.length, h.bottom}, vertical,
              pressed == kPartThumb, hotPart == kPartThumb);
  } else if (!partial) {
    // Reached with both arrows disabled, the one case where IsBarScrollable says no in spite of
    // kThumbAlways. A plain thumb then covers the track except its last pixel.
    if ((sb.fScrollFlags & kThumbAlways) && !scrollable && track > sb.nMinThumbSize) {
      DrawThumb(dc, Rect{trackRect.left, h.top, trackRect.right - 1, h.bottom}, vertical, false,
                false);
      FillColor(dc, real(Rect{trackRect.right - 1, h.top, trackRect.right, h.bottom}),
                Scheme(0x80000012));
    } else {
      FillColor(dc, real(trackRect), Scheme(0x80000012));
    }
  }
  DrawArrow(dc, real(Rect{h.right - a, h.top, h.right, h.bottom}), arrowState(second, 1),
            vertical);
  if (!partial) FrameRectColor(dc, rect, Scheme(0x80000014));
}

// Registration gives every caller of the same string the same id, known only at run time, so the
// window procedure tests it outside the case labels.
w::UINT SchemedMessage() {
  static const w::UINT m = ui::RegisterWindowMessage(L"SColorScheme::WM_Zor_SetSchemed");
  return m;
}

w::LRESULT CallOld(const CoolScrollState& s, Hwnd hwnd, w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  return s.pfnOldProc ? ui::CallWindowProc(s.pfnOldProc, hwnd, m, wp, lp)
                      : ui::DefWindowProc(hwnd, m, wp, lp);
}

// Calls the previous procedure with the bar styles taken out of the window.
w::LRESULT CallWithoutBarStyles(const CoolScrollState& s, Hwnd hwnd, w::UINT m, w::WPARAM wp,
                                w::LPARAM lp) {
  // With the bar styles present, the old procedure's default processing would reserve room for the
  // standard bars and paint them over these.
  const w::LONG style = ui::GetWindowLong(hwnd, w::GWL_STYLE);
  const w::LONG bars = static_cast<w::LONG>(w::WS_HSCROLL | w::WS_VSCROLL);
  if (!(style & bars)) return CallOld(s, hwnd, m, wp, lp);
  // Set before the style is touched, because SetWindowLong sends WM_STYLECHANGED at once and the
  // old procedure must not see this temporary change.
  Update(hwnd, [](CoolScrollState& st) { st.bPreventStyleChange = 1; });
  ui::SetWindowLong(hwnd, w::GWL_STYLE, style & ~bars);
  const w::LRESULT r = CallOld(s, hwnd, m, wp, lp);
  // The old procedure may have destroyed the window.
  if (ui::IsWindow(hwnd)) ui::SetWindowLong(hwnd, w::GWL_STYLE, style);
  Update(hwnd, [](CoolScrollState& st) { st.bPreventStyleChange = 0; });
  return r;
}

w::LRESULT OnNcCalcSize(Hwnd hwnd, const CoolScrollState& s, w::WPARAM wp, w::LPARAM lp) {
  // Both forms of the message carry the proposed window rectangle here and expect the client
  // rectangle in the same place.
  Rect* rect = wp ? &reinterpret_cast<w::NCCALCSIZE_PARAMS*>(lp)->rgrc[0]
                  : reinterpret_cast<Rect*>(lp);
  // Kept so the borders can be measured: if the left side is 100 before the old procedure and 102
  // after it, cxLeftEdge is 2.
  const Rect proposed = *rect;
  const w::LRESULT r = CallWithoutBarStyles(s, hwnd, w::WM_NCCALCSIZE, wp, lp);
  Rect client = *rect;
  bool hVisible = false, vVisible = false;
  const int ht = BarThickness(s.hsb), vt = BarThickness(s.vsb);
  // A bar that does not fit stays hidden though wanted. The horizontal bar needs more height than
  // its thickness, while the vertical one also accepts a width equal to its own.
  if ((s.hsb.fScrollFlags & kBarWanted) && ht < client.Height()) {
    client.bottom -= ht;
    hVisible = true;
  }
  if ((s.vsb.fScrollFlags & kBarWanted) && client.Width() >= vt) {
    if (s.fLeftScrollbar)
      client.left += vt;
    else
      client.right -= vt;
    vVisible = true;
  }
  // This must run before the client rectangle is written back: the edges are the borders alone,
  // without the bars.
  Update(hwnd, [&](CoolScrollState& st) {
    st.cxLeftEdge = rect->left - proposed.left;
    st.cxRightEdge = proposed.right - rect->right;
    st.cyTopEdge = rect->top - proposed.top;
    st.cyBottomEdge = proposed.bottom - rect->bottom;
    st.hsb.fScrollVisible = hVisible;
    st.vsb.fScrollVisible = vVisible;
  });
  *rect = client;
  return r;
}

w::LRESULT OnNcPaint(Hwnd hwnd, const CoolScrollState& s, w::UINT m, w::WPARAM wp, w::LPARAM lp,
                     w::HDC given) {
  w::HDC dc = given ? given : ui::GetWindowDC(hwnd);
  // Read and cleared at once, so that a single request does not thin out later paints.
  const bool partial = g_press.partialRepaint;
  g_press.partialRepaint = false;
  for (int bar : {w::SB_HORZ, w::SB_VERT}) {
    const CoolScrollBar& sb = bar == w::SB_HORZ ? s.hsb : s.vsb;
    if (!sb.fScrollVisible) continue;
    const bool mine = g_press.window == hwnd;
    int pressed = kPartNone;
    // The thumb looks pressed for the whole drag, the other parts only while the cursor is over
    // them.
    if (mine && g_press.activeBar == bar)
      pressed = g_press.pressedPart == kPartThumb ? kPartThumb : g_press.repeatPart;
    const int hot = (mine && g_press.hotBar == bar) ? g_press.hotPart : kPartNone;
    DrawBar(dc, sb, ToWindow(hwnd, BarRect(hwnd, s, bar)), pressed, hot, s.fSchemed, partial);
  }
  const w::LRESULT r = CallWithoutBarStyles(s, hwnd, m, wp, lp);
  // Two visible bars leave a square between them that belongs to neither.
  if (s.hsb.fScrollVisible && s.vsb.fScrollVisible) {
    const Rect hr = BarRect(hwnd, s, w::SB_HORZ), vr = BarRect(hwnd, s, w::SB_VERT);
    Rect corner{vr.left, hr.top, vr.right, hr.bottom};
    Rect wr;
    ui::GetWindowRect(hwnd, &wr);
    bool grip = false;
    // The square shows a size grip only when the window's lower corner coincides with that of the
    // parent's client area, on the side of the vertical bar.
    if (Hwnd parent = ui::GetParent(hwnd)) {
      Rect pc;
      ui::GetClientRect(parent, &pc);
      Point br{s.fLeftScrollbar ? pc.left : pc.right, pc.bottom};
      ui::ClientToScreen(parent, &br);
      grip = br.x == (s.fLeftScrollbar ? wr.left : wr.right) && br.y == wr.bottom;
    }
    corner = ToWindow(hwnd, corner);
    if (grip) {
      w::UINT state = s.fLeftScrollbar ? w::DFCS_SCROLLSIZEGRIPRIGHT : w::DFCS_SCROLLSIZEGRIP;
      if (s.fSchemed) state |= 0x40000000u;
      ui::DrawFrameControl(dc, &corner, w::DFC_SCROLL, state);
    } else {
      FillColor(dc, corner, Scheme(0x80000012));
    }
  }
  // A DC handed in by WM_PRINT belongs to its sender.
  if (!given) ui::ReleaseDC(hwnd, dc);
  return r;
}

int PartAt(Hwnd hwnd, const CoolScrollState& s, int bar, Point screen) {
  const CoolScrollBar& sb = bar == w::SB_HORZ ? s.hsb : s.vsb;
  const bool vertical = sb.nBarType == 1;
  return HitTestBar(sb, HorizontalForm(BarRect(hwnd, s, bar), vertical),
                    HorizontalForm(screen, vertical));
}

// The position travels in the high 16 bits, so 70000 arrives as 4464. TrackThumb therefore stores
// the full value in nTrackPos before it sends.
void SendScroll(Hwnd hwnd, w::UINT message, int code, int pos) {
  ui::SendMessage(hwnd, message, w::MAKEWPARAM(code, pos), 0);
}

void TrackThumb(Hwnd hwnd, const CoolScrollState& s, Point screen) {
  const int bar = g_press.activeBar;
  const CoolScrollBar& sb = bar == w::SB_HORZ ? s.hsb : s.vsb;
  const bool vertical = sb.nBarType == 1;
  const Rect r = HorizontalForm(g_press.trackRect, vertical);
  const Point p = HorizontalForm(screen, vertical);
  // The cursor may stray 48 pixels past the ends of the bar and 24 to either side. Beyond that the
  // thumb returns to where it was pressed, and comes back to the cursor when that returns.
  Rect wide = r;
  wide.left -= 48;
  wide.right += 48;
  wide.top -= 24;
  wide.bottom += 24;
  const int a = ArrowLength(sb);
  const int trackStart = r.left + a, trackEnd = r.right - a;
  int start = g_press.thumbStartAtPress;
  if (wide.Contains(p))
    start = std::clamp(p.x - g_press.grab, trackStart,
                       std::max(trackStart, trackEnd - g_press.thumbLength));
  // Paint the track and the pressed thumb at once.
  w::HDC dc = ui::GetWindowDC(hwnd);
  // From here the bar is in window coordinates for painting, while start and the track ends stay
  // in screen coordinates, hence the differences to r.left.
  Rect hw = HorizontalForm(ToWindow(hwnd, g_press.trackRect), vertical);
  const int shift = start - r.left;  // along the bar, in window coordinates below
  const int tl = hw.left + (trackStart - r.left), tr = hw.left + (trackEnd - r.left);
  const int ts = hw.left + shift;
  FillColor(dc, HorizontalForm(Rect{tl, hw.top, ts, hw.bottom}, vertical), Scheme(0x80000012));
  FillColor(dc, HorizontalForm(Rect{ts + g_press.thumbLength, hw.top, tr, hw.bottom}, vertical),
            Scheme(0x80000012));
  DrawThumb(dc, Rect{ts, hw.top, ts + g_press.thumbLength, hw.bottom}, vertical, true, false);
  FrameRectColor(dc, HorizontalForm(hw, vertical), Scheme(0x80000014));
  ui::ReleaseDC(hwnd, dc);
  // This inverts CalcThumb. With range 0 to 99, page 10, a track of 200 and a thumb of 20, the
  // travel is 180; a thumb moved 90 pixels gives 90 * 90 / 180 = 45.
  const int range = sb.scrollInfo.nMax - sb.scrollInfo.nMin;
  int pos = start - trackStart;
  const int travel = (trackEnd - trackStart) - g_press.thumbLength;
  if (range > 0)
    pos = travel > 0 ? MulDiv(pos, range - static_cast<int>(sb.scrollInfo.nPage) + 1, travel) : 0;
  pos += sb.scrollInfo.nMin;
  // The first move is reported even if the position is unchanged. Later ones are sent only when
  // the position differs, so small cursor moves do not flood the window.
  if (!g_press.reported || pos != g_press.lastPos) {
    // Stored before the message goes out, so that a handler asking for SIF_TRACKPOS gets the new
    // position.
    Update(hwnd, [&](CoolScrollState& st) { BarOf(st, bar).scrollInfo.nTrackPos = pos; });
    g_press.lastPos = pos;
    g_press.reported = true;
    SendScroll(hwnd, g_press.message, w::SB_THUMBTRACK, pos);
  }
}

w::LRESULT OnMouseMove(Hwnd hwnd, const CoolScrollState& s, w::UINT m, w::WPARAM wp,
                       w::LPARAM lp) {
  Point client{w::GET_X_LPARAM(lp), w::GET_Y_LPARAM(lp)};
  Point screen = client;
  ui::ClientToScreen(hwnd, &screen);
  // Captured mouse input arrives as client messages. The list gives up the capture over its bar to
  // receive the non-client ones, and takes it again when the cursor moves off; a held left button
  // keeps it.
  if (s.fComboList) {
    const bool overBar = s.vsb.fScrollVisible && BarRect(hwnd, s, w::SB_VERT).Contains(screen);
    if (overBar) {
      if (ui::GetCapture() == hwnd && !(wp & w::MK_LBUTTON)) ui::ReleaseCapture();
    } else if (!ui::GetCapture()) {
      ui::SetCapture(hwnd);
    }
  }
  if (s.fThumbTracking) {
    TrackThumb(hwnd, s, screen);
    return 0;
  }
  if (g_press.window == hwnd && g_press.pressedPart != kPartNone) {
    const int part = PartAt(hwnd, s, g_press.activeBar, screen);
    // Sliding off the pressed part pauses the press and coming back resumes it. Only the look of
    // the part changes, so a partial repaint is enough.
    const int repeat = part == g_press.pressedPart ? g_press.pressedPart : kPartNone;
    if (repeat != g_press.repeatPart) {
      g_press.repeatPart = repeat;
      g_press.partialRepaint = true;
      RepaintNc(hwnd);
    }
    return 0;
  }
  return CallOld(s, hwnd, m, wp, lp);
}

w::LRESULT OnNcButtonDown(Hwnd hwnd, const CoolScrollState& s, w::UINT m, w::WPARAM wp,
                          w::LPARAM lp) {
  int bar;
  w::UINT message;
  if (wp == static_cast<w::WPARAM>(w::HTHSCROLL)) {
    bar = w::SB_HORZ;
    message = w::WM_HSCROLL;
  } else if (wp == static_cast<w::WPARAM>(w::HTVSCROLL)) {
    bar = w::SB_VERT;
    message = w::WM_VSCROLL;
  } else {
    g_press.pressedPart = kPartNone;
    return CallOld(s, hwnd, m, wp, lp);
  }
  g_press.window = hwnd;
  g_press.activeBar = bar;
  g_press.message = message;
  const Point screen{w::GET_X_LPARAM(lp), w::GET_Y_LPARAM(lp)};
  const CoolScrollBar& sb = bar == w::SB_HORZ ? s.hsb : s.vsb;
  const int part = PartAt(hwnd, s, bar, screen);
  // A press on a disabled arrow keeps no press: the mouse is not captured, so nothing would
  // end it and the window's own mouse moves would be swallowed.
  if ((part == kPartArrowUp && (sb.fScrollFlags & 1)) ||
      (part == kPartArrowDown && (sb.fScrollFlags & 2))) {
    g_press.pressedPart = kPartNone;
    return 0;
  }
  if (part == kPartNone) {
    g_press.pressedPart = kPartNone;
    return CallOld(s, hwnd, m, wp, lp);
  }
  g_press.pressedPart = part;
  const bool scrollable = IsBarScrollable(sb);
  if (part == kPartThumb) {
    if (scrollable) {
      const bool vertical = sb.nBarType == 1;
      const Rect rect = BarRect(hwnd, s, bar);
      const Thumb thumb = CalcThumb(sb, HorizontalForm(rect, vertical));
      // The geometry is frozen here, so a handler that changes the range during the drag does not
      // resize the thumb under the cursor.
      g_press.trackRect = rect;
      g_press.thumbLength = thumb.length;
      g_press.thumbStartAtPress = thumb.start;
      g_press.grab = HorizontalForm(screen, vertical).x - thumb.start;
      // Position 30 is stored as -30; OnLButtonUp negates it again when the button comes up before
      // any move was reported.
      g_press.lastPos = -sb.scrollInfo.nPos;
      g_press.reported = false;
      Update(hwnd, [&](CoolScrollState& st) {
        BarOf(st, bar).scrollInfo.nTrackPos = BarOf(st, bar).scrollInfo.nPos;
        st.fThumbTracking = 1;
      });
      g_press.partialRepaint = true;
      RepaintNc(hwnd);
      // The capture makes the coming moves and the release arrive as client messages, even from
      // outside the window.
      ui::SetCapture(hwnd);
    }
    return 0;
  }
  if (scrollable) {
    // The number of the part is also the scroll code. The first step is sent at once, and the
    // timer below supplies the further ones.
    SendScroll(hwnd, message, part, 0);
    // The step may have moved the thumb under the cursor or removed the bars, so the pushed look
    // is decided from a fresh snapshot.
    CoolScrollState now;
    const int under = Snapshot(hwnd, &now) ? PartAt(hwnd, now, bar, screen) : part;
    g_press.repeatPart = under == part ? part : kPartNone;
    g_press.partialRepaint = true;
    RepaintNc(hwnd);
    // Set back to the pressed part after the paint; the repeat timer checks the cursor again
    // before each step.
    g_press.repeatPart = part;
    // A pause of 300 ms separates a single click from a held button; after it the steps follow
    // every 55 ms.
    ui::SetTimer(hwnd, kDelayTimer, 300, nullptr);
    g_press.repeatTimer = kDelayTimer;
  }
  ui::SetCapture(hwnd);
  return 0;
}

w::LRESULT OnLButtonUp(Hwnd hwnd, const CoolScrollState& s, w::UINT m, w::WPARAM wp,
                       w::LPARAM lp) {
  // Releases that end no press on a bar belong to the window itself.
  if (g_press.window != hwnd || g_press.pressedPart == kPartNone) return CallOld(s, hwnd, m, wp, lp);
  ui::ReleaseCapture();
  // Copied out because the messages sent below can run handlers that reset g_press, for instance
  // by removing the bars.
  const int part = g_press.pressedPart;
  const w::UINT message = g_press.message;
  if (part != kPartThumb) {
    if (g_press.repeatTimer) ui::KillTimer(hwnd, g_press.repeatTimer);
  } else {
    if (s.fThumbTracking) {
      // Nothing reported yet: the thumb stands where it was pressed.
      const int pos = g_press.reported ? g_press.lastPos : -g_press.lastPos;
      // Cleared before SB_THUMBPOSITION: while it is set, the setters skip their repaint and
      // CoolSetScrollRange refuses a new range.
      Update(hwnd, [](CoolScrollState& st) { st.fThumbTracking = 0; });
      SendScroll(hwnd, message, w::SB_THUMBPOSITION, pos);
    }
    SendScroll(hwnd, message, w::SB_ENDSCROLL, 0);
  }
  g_press.pressedPart = kPartNone;
  g_press.repeatPart = kPartNone;
  g_press.repeatTimer = 0;
  g_press.message = 0;
  g_press.activeBar = -1;
  g_press.partialRepaint = true;
  // A scroll handler may have destroyed the window.
  if (ui::IsWindow(hwnd)) RepaintNc(hwnd);
  return 0;
}

// Polls the cursor every 20 ms, since leaving the bar need not bring any message to this window.
void HotTick(Hwnd hwnd, const CoolScrollState& s) {
  // A drag freezes the hot state, even when the cursor is outside the bar.
  if (s.fThumbTracking) return;
  Point p;
  ui::GetCursorPos(&p);
  if (!g_press.hotRect.Contains(p)) {
    ui::KillTimer(hwnd, kHotTimer);
    g_press.hotTimer = 0;
    g_press.hotBar = -1;
    g_press.hotPart = g_press.lastHotPart = kPartNone;
    RepaintNc(hwnd);
    return;
  }
  const int part = PartAt(hwnd, s, g_press.hotBar, p);
  if (part != g_press.hotPart) {
    g_press.lastHotPart = g_press.hotPart;
    g_press.hotPart = part;
    RepaintNc(hwnd);
  }
}

w::LRESULT OnNcMouseMove(Hwnd hwnd, const CoolScrollState& s, w::UINT m, w::WPARAM wp,
                         w::LPARAM lp) {
  int bar = -1;
  if (wp == static_cast<w::WPARAM>(w::HTHSCROLL)) bar = w::SB_HORZ;
  if (wp == static_cast<w::WPARAM>(w::HTVSCROLL)) bar = w::SB_VERT;
  if (bar >= 0) {
    const Point screen{w::GET_X_LPARAM(lp), w::GET_Y_LPARAM(lp)};
    const bool newBar = g_press.window != hwnd || g_press.hotBar != bar;
    // While a press lasts, its window keeps owning g_press.
    if (g_press.pressedPart == kPartNone) g_press.window = hwnd;
    // Entering another bar starts with no hot part, a new rectangle and a running timer.
    if (newBar) {
      g_press.hotBar = bar;
      g_press.hotPart = g_press.lastHotPart = kPartNone;
      g_press.hotRect = BarRect(hwnd, s, bar);
      ui::SetTimer(hwnd, kHotTimer, 20, nullptr);
      g_press.hotTimer = kHotTimer;
    }
    const int part = PartAt(hwnd, s, bar, screen);
    // The thumb lights up at once; the other parts wait for the next HotTick.
    if (part == kPartThumb && g_press.hotPart != kPartThumb) {
      g_press.hotPart = kPartThumb;
      RepaintNc(hwnd);
    }
  }
  return CallOld(s, hwnd, m, wp, lp);
}

// Leaves a press that belongs to another window untouched.
void ForgetWindow(Hwnd hwnd) {
  if (g_press.window != hwnd) return;
  g_press = Press{};
}

w::LRESULT CoolScrollWndProc(Hwnd hwnd, w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  CoolScrollState s;
  // No state means the bars were removed while this procedure was still in the chain. The previous
  // procedure is looked up under the lock but called after it is released.
  if (!Snapshot(hwnd, &s)) {
    w::WNDPROC previous = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      auto it = g_orphans.find(hwnd);
      if (it != g_orphans.end()) {
        previous = it->second;
        // WM_NCDESTROY is the last message of a window; an entry kept longer could meet a new
        // window with the same handle.
        if (m == w::WM_NCDESTROY) g_orphans.erase(it);
      }
    }
    return previous ? ui::CallWindowProc(previous, hwnd, m, wp, lp)
                    : ui::DefWindowProc(hwnd, m, wp, lp);
  }
  switch (m) {
    case w::WM_NCCALCSIZE:
      return OnNcCalcSize(hwnd, s, wp, lp);
    case w::WM_NCHITTEST: {
      Point p{w::GET_X_LPARAM(lp), w::GET_Y_LPARAM(lp)};
      // When the combo list holds the capture, the point is taken as relative to the window and
      // moved to screen coordinates.
      if (s.fComboList && ui::GetCapture() == hwnd) {
        Rect wr;
        ui::GetWindowRect(hwnd, &wr);
        p.x += wr.left;
        p.y += wr.top;
      }
      // These hit codes come back as wParam of the non-client mouse messages and lead them to the
      // right bar.
      if (s.hsb.fScrollVisible && BarRect(hwnd, s, w::SB_HORZ).Contains(p)) return w::HTHSCROLL;
      if (s.vsb.fScrollVisible && BarRect(hwnd, s, w::SB_VERT).Contains(p)) return w::HTVSCROLL;
      return CallOld(s, hwnd, m, wp, lp);
    }
    case w::WM_NCPAINT:
      return OnNcPaint(hwnd, s, m, wp, lp, nullptr);
    case w::WM_PRINT:
      if ((lp & w::PRF_NONCLIENT) && wp) {
        // The bars into the given DC, then the rest of the print without the bar styles.
        return OnNcPaint(hwnd, s, m, wp, lp, reinterpret_cast<w::HDC>(wp));
      }
      return CallOld(s, hwnd, m, wp, lp);
    case w::WM_NCLBUTTONDOWN:
      return OnNcButtonDown(hwnd, s, m, wp, lp);
    // A second quick click on a bar counts as another press, so rapid clicks on an arrow all
    // scroll.
    case w::WM_NCLBUTTONDBLCLK:
      if (wp == static_cast<w::WPARAM>(w::HTHSCROLL) || wp == static_cast<w::WPARAM>(w::HTVSCROLL))
        return OnNcButtonDown(hwnd, s, m, wp, lp);
      return CallOld(s, hwnd, m, wp, lp);
    // Other buttons on a bar are swallowed, which keeps the old procedure from acting on a bar it
    // does not draw.
    case w::WM_NCRBUTTONDOWN:
    case w::WM_NCRBUTTONUP:
    case w::WM_NCMBUTTONDOWN:
    case w::WM_NCMBUTTONUP:
      if (wp == static_cast<w::WPARAM>(w::HTHSCROLL) || wp == static_cast<w::WPARAM>(w::HTVSCROLL))
        return 0;
      return CallOld(s, hwnd, m, wp, lp);
    case w::WM_LBUTTONUP:
      return OnLButtonUp(hwnd, s, m, wp, lp);
    case w::WM_MOUSEMOVE:
      return OnMouseMove(hwnd, s, m, wp, lp);
    case w::WM_NCMOUSEMOVE:
      return OnNcMouseMove(hwnd, s, m, wp, lp);
    case w::WM_TIMER:
      if (g_press.window == hwnd && (g_press.repeatTimer || g_press.hotTimer)) {
        if (wp == kDelayTimer && g_press.repeatTimer == kDelayTimer) {
          ui::KillTimer(hwnd, kDelayTimer);
          ui::SetTimer(hwnd, kRepeatTimer, 55, nullptr);
          g_press.repeatTimer = kRepeatTimer;
          return 0;
        }
        if (wp == kRepeatTimer && g_press.repeatTimer == kRepeatTimer) {
          Point p;
          ui::GetCursorPos(&p);
          ui::ScreenToClient(hwnd, &p);
          // A made-up move tests the cursor against the present thumb, so paging stops when the
          // thumb has reached the cursor even if the mouse never moved.
          OnMouseMove(hwnd, s, w::WM_MOUSEMOVE, w::MK_LBUTTON, w::MAKELPARAM(p.x, p.y));
          if (g_press.repeatPart != kPartNone)
            SendScroll(hwnd, g_press.message, g_press.repeatPart, 0);
          return 0;
        }
        if (wp == kHotTimer && g_press.hotTimer) {
          HotTick(hwnd, s);
          return 0;
        }
      }
      return CallOld(s, hwnd, m, wp, lp);
    case w::WM_STYLECHANGED:
      // This hides the temporary style changes of CallWithoutBarStyles.
      if (s.bPreventStyleChange) return 0;
      if (static_cast<int>(wp) == w::GWL_EXSTYLE) {
        const auto* ss = reinterpret_cast<const w::STYLESTRUCT*>(lp);
        Update(hwnd, [&](CoolScrollState& st) {
          st.fLeftScrollbar = (ss->styleNew & w::WS_EX_LEFTSCROLLBAR) ? 1 : 0;
        });
      }
      return CallOld(s, hwnd, m, wp, lp);
    case w::WM_WINDOWPOSCHANGED:
      if (s.fComboList) RepaintNc(hwnd);
      return CallOld(s, hwnd, m, wp, lp);
    case w::WM_MOUSEWHEEL:
      // The wheel moves the thumb, so the paint that follows has to include the track.
      g_press.partialRepaint = false;
      return CallOld(s, hwnd, m, wp, lp);
    case w::WM_NCDESTROY: {
      // Done first, while the handle is still valid. The snapshot keeps the old procedure for the
      // call below, although the state itself is deleted here.
      DisableCoolScrollBars(hwnd);
      {
        std::lock_guard<std::mutex> lock(g_lock);
        // DisableCoolScrollBars may have just added an entry; no later message would remove it.
        g_orphans.erase(hwnd);
      }
      return CallOld(s, hwnd, m, wp, lp);
    }
    default:
      if (m == SchemedMessage()) {
        const bool on = wp != 0;
        if (on != s.fSchemed) {
          Update(hwnd, [&](CoolScrollState& st) { st.fSchemed = on; });
          ui::InvalidateRect(hwnd, nullptr, w::TRUE);
        }
      }
      return CallOld(s, hwnd, m, wp, lp);
  }
}

// Other values, such as SB_CTL for scroll bar controls, go to the entries below.
bool IsBar(int bar) {
  return bar == w::SB_HORZ || bar == w::SB_VERT;
}

}  // namespace

// The product is taken in 64 bits and halves round away from zero: 5 * 1 / 2 gives 3 and -5 * 1 /
// 2 gives -3. A zero divisor gives -1.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const std::int64_t p = static_cast<std::int64_t>(a) * b;
  std::int64_t q = p / c;
  const std::int64_t rem = p % c;
  const std::int64_t absRem = rem < 0 ? -rem : rem;
  const std::int64_t absC = c < 0 ? -static_cast<std::int64_t>(c) : c;
  if (2 * absRem >= absC) q += ((p < 0) != (c < 0)) ? -1 : 1;
  return static_cast<int>(q);
}

// A negative length is a multiple of the system metric: -1 gives 17 pixels where the metric is 17,
// and -2 gives 34. Zero and above are pixels.
int ArrowLength(const CoolScrollBar& sb) {
  if (sb.nArrowLength >= 0) return sb.nArrowLength;
  return -sb.nArrowLength *
         ui::GetSystemMetrics(sb.nBarType == 0 ? w::SM_CXHSCROLL : w::SM_CYVSCROLL);
}

// Follows the same sign rule as ArrowLength, with the metrics across the bar.
int BarThickness(const CoolScrollBar& sb) {
  if (sb.nBarSize >= 0) return sb.nBarSize;
  return -sb.nBarSize * ui::GetSystemMetrics(sb.nBarType == 0 ? w::SM_CYHSCROLL : w::SM_CXVSCROLL);
}

// Two disabled arrows outweigh kThumbAlways. Otherwise the range must exceed the page: with 0 to 9
// and a page of 10 everything is in view, with 0 to 10 one step remains.
bool IsBarScrollable(const CoolScrollBar& sb) {
  if ((sb.fScrollFlags & 3) == 3) return false;
  if (sb.fScrollFlags & kThumbAlways) return true;
  const auto& si = sb.scrollInfo;
  return si.nMax >= static_cast<int>(si.nPage) && si.nMin < si.nMax && si.nMax != 0;
}

// The rectangle must be in horizontal form; the start returned is in the same coordinates, not
// relative to the bar.
Thumb CalcThumb(const CoolScrollBar& sb, const Rect& r) {
  const auto& si = sb.scrollInfo;
  const int a = ArrowLength(sb);
  const int track = r.Width() - 2 * a;
  const int trackStart = r.left + a;
  // Unsigned subtraction keeps a span from a large negative minimum to a large maximum from
  // overflowing.
  const unsigned range = static_cast<unsigned>(si.nMax) - static_cast<unsigned>(si.nMin);
  Thumb t;
  // For such a span, range + 1 would not fit an int, so the thumb rests at the start of the track.
  if (range > 0x7FFFFFFEu) {
    t.start = trackStart;
    t.length = si.nPage == 0 ? a : 0;
    return t;
  }
  // Without a page the thumb is as long as an arrow. Otherwise it is the page's share of the
  // track: page 10 of 0 to 99 on 200 pixels gives 20, unless the minimum size is larger.
  if (si.nPage == 0)
    t.length = a;
  else
    t.length = std::max(MulDiv(static_cast<int>(si.nPage), track, static_cast<int>(range) + 1),
                        sb.nMinThumbSize);
  const int room = std::max(0, track - t.length);
  // The number of steps the position can take. A missing page counts as 1, so 0 to 99 gives 99
  // steps, and with page 10 it gives 90; position 45 then lies 90 pixels into a room of 180.
  const int denominator =
      static_cast<int>(range) - std::max(static_cast<int>(si.nPage), 1) + 1;
  int offset = denominator != 0 ? MulDiv(si.nPos - si.nMin, room, denominator) : 0;
  // A stored position can lie outside the range; the thumb still stays on the track.
  offset = std::clamp(offset, 0, room);
  t.start = trackStart + offset;
  return t;
}

// The rectangle and the point must both be in horizontal form.
int HitTestBar(const CoolScrollBar& sb, const Rect& r, Point p) {
  if (!r.Contains(p)) return kPartNone;
  const int length = r.Width();
  int a = ArrowLength(sb);
  // Halves the bar between the arrows as DrawBar does for a short one.
  if (2 * a >= length) a = length / 2;
  if (p.x < r.left + a) return kPartArrowUp;
  if (p.x >= r.right - a) return kPartArrowDown;
  const Thumb t = CalcThumb(sb, r);
  // A thumb that fills the track leaves nothing to drag or page, so only the arrows respond.
  if (t.length >= length - 2 * ArrowLength(sb)) return kPartNone;
  if (p.x >= t.start && p.x < t.start + t.length) return kPartThumb;
  return p.x < t.start ? kPartPageUp : kPartPageDown;
}

bool GetCoolScrollState(Hwnd hwnd, CoolScrollState* out) {
  return Snapshot(hwnd, out);
}

}  // namespace coolsb

using namespace coolsb;

w::BOOL EnableCoolScrollBars(Hwnd hwnd, w::BOOL comboList) {
  if (!ui::IsWindow(hwnd) || HasCoolScrollBars(hwnd)) return w::FALSE;
  auto* s = new CoolScrollState;
  for (int bar : {w::SB_HORZ, w::SB_VERT}) {
    CoolScrollBar& sb = bar == w::SB_HORZ ? s->hsb : s->vsb;
    sb.scrollInfo.fMask = w::SIF_ALL;
    // The new state takes over the range, page and position of the standard bar, so scrolling goes
    // on from where it stood.
    Below().GetScrollInfo(hwnd, bar, &sb.scrollInfo);
    sb.nBarType = bar == w::SB_HORZ ? 0 : 1;
  }
  const auto style = static_cast<DWORD>(ui::GetWindowLong(hwnd, w::GWL_STYLE));
  const auto ex = static_cast<DWORD>(ui::GetWindowLong(hwnd, w::GWL_EXSTYLE));
  s->fLeftScrollbar = (ex & w::WS_EX_LEFTSCROLLBAR) ? 1 : 0;
  if (style & w::WS_HSCROLL) s->hsb.fScrollFlags |= kBarWanted;
  if (style & w::WS_VSCROLL) s->vsb.fScrollFlags |= kBarWanted;
  s->fComboList = comboList != 0;
  s->pfnOldProc = reinterpret_cast<w::WNDPROC>(ui::GetWindowLongPtr(hwnd, w::GWLP_WNDPROC));
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // Another thread may have enabled the bars since the test at the top; the check under the lock
    // decides, and the loser discards its state.
    if (Lookup(hwnd)) {
      delete s;
      return w::FALSE;
    }
    ui::SetProp(hwnd, kProp, reinterpret_cast<w::HANDLE>(s));
  }
  // The property must be in place first: without it CoolScrollWndProc finds neither state nor
  // orphan entry and would bypass the old procedure.
  ui::SetWindowLongPtr(hwnd, w::GWLP_WNDPROC,
                       reinterpret_cast<w::LONG_PTR>(&CoolScrollWndProc));
  FrameChanged(hwnd);
  return w::TRUE;
}

// Fails with E_FAIL for a window without cool bars, so a repeated call does nothing.
HRESULT DisableCoolScrollBars(Hwnd hwnd) {
  CoolScrollState* s;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    s = Lookup(hwnd);
    if (!s) return E_FAIL;
    // Once the property is gone no other lookup can find the state, so it can be deleted after the
    // lock is released.
    ui::RemoveProp(hwnd, kProp);
  }
  if (ui::GetWindowLongPtr(hwnd, w::GWLP_WNDPROC) ==
      reinterpret_cast<w::LONG_PTR>(&CoolScrollWndProc)) {
    ui::SetWindowLongPtr(hwnd, w::GWLP_WNDPROC, reinterpret_cast<w::LONG_PTR>(s->pfnOldProc));
  } else if (ui::IsWindow(hwnd)) {
    // A later subclass keeps this procedure in the chain: it passes everything on from now.
    std::lock_guard<std::mutex> lock(g_lock);
    g_orphans[hwnd] = s->pfnOldProc;
  }
  ForgetWindow(hwnd);
  delete s;
  // Lays the frame out again, now without the cool bars.
  FrameChanged(hwnd);
  return S_OK;
}

w::BOOL HasCoolScrollBars(Hwnd hwnd) {
  std::lock_guard<std::mutex> lock(g_lock);
  return Lookup(hwnd) ? w::TRUE : w::FALSE;
}

w::BOOL SetCoolScrollStyle(Hwnd hwnd, int bar, int value) {
  const bool ok = Update(hwnd, [&](CoolScrollState& s) {
    if (bar == w::SB_HORZ || bar == w::SB_BOTH) s.hsb.nStyle = value;
    if (bar == w::SB_VERT || bar == w::SB_BOTH) s.vsb.nStyle = value;
  });
  if (!ok) return w::FALSE;
  RepaintNc(hwnd);
  return w::TRUE;
}

w::BOOL IsThumbTracking(Hwnd hwnd) {
  CoolScrollState s;
  return Snapshot(hwnd, &s) && s.fThumbTracking ? w::TRUE : w::FALSE;
}

// The low two bits of arrows replace the disable bits and leave the other flags alone. The result
// tells whether something changed, and for SB_BOTH only whether both bars did. Nothing is
// repainted here.
w::BOOL CoolEnableScrollBar(Hwnd hwnd, w::UINT bar, w::UINT arrows) {
  bool changed = false;
  const bool ok = Update(hwnd, [&](CoolScrollState& s) {
    auto apply = [&](CoolScrollBar& sb) {
      const w::UINT before = sb.fScrollFlags;
      sb.fScrollFlags = (sb.fScrollFlags & ~3u) | (arrows & 3u);
      return before != sb.fScrollFlags;
    };
    if (bar == w::SB_HORZ) changed = apply(s.hsb);
    if (bar == w::SB_VERT) changed = apply(s.vsb);
    if (bar == w::SB_BOTH) {
      const bool h = apply(s.hsb);
      const bool v = apply(s.vsb);
      changed = h && v;
    }
  });
  if (!ok) return Below().EnableScrollBar(hwnd, bar, arrows);
  return changed ? w::TRUE : w::FALSE;
}

// Only the fields named in fMask are written, and a mask that names none gives FALSE.
w::BOOL CoolGetScrollInfo(Hwnd hwnd, int bar, w::SCROLLINFO* info) {
  if (!info) return w::FALSE;
  if (IsBar(bar)) {
    bool copied = false;
    const bool ok = Update(hwnd, [&](CoolScrollState& s) {
      const w::SCROLLINFO& si = BarOf(s, bar).scrollInfo;
      if (info->fMask & w::SIF_PAGE) {
        info->nPage = si.nPage;
        copied = true;
      }
      if (info->fMask & w::SIF_POS) {
        info->nPos = si.nPos;
        copied = true;
      }
      if (info->fMask & w::SIF_TRACKPOS) {
        info->nTrackPos = si.nTrackPos;
        copied = true;
      }
      if (info->fMask & w::SIF_RANGE) {
        info->nMin = si.nMin;
        info->nMax = si.nMax;
        copied = true;
      }
    });
    if (ok) return copied ? w::TRUE : w::FALSE;
  }
  return Below().GetScrollInfo(hwnd, bar, info);
}

int CoolGetScrollPos(Hwnd hwnd, int bar) {
  if (IsBar(bar)) {
    int pos = 0;
    if (Update(hwnd, [&](CoolScrollState& s) { pos = BarOf(s, bar).scrollInfo.nPos; })) return pos;
  }
  return Below().GetScrollPos(hwnd, bar);
}

w::BOOL CoolGetScrollRange(Hwnd hwnd, int bar, int* minPos, int* maxPos) {
  if (!minPos || !maxPos) return w::FALSE;
  if (IsBar(bar) && Update(hwnd, [&](CoolScrollState& s) {
        *minPos = BarOf(s, bar).scrollInfo.nMin;
        *maxPos = BarOf(s, bar).scrollInfo.nMax;
      }))
    return w::TRUE;
  return Below().GetScrollRange(hwnd, bar, minPos, maxPos);
}

int CoolSetScrollInfo(Hwnd hwnd, int bar, const w::SCROLLINFO* info, w::BOOL redraw) {
  if (!info || !IsBar(bar)) return Below().SetScrollInfo(hwnd, bar, info, redraw);
  bool wanted = false, visible = false, tracking = false;
  int pos = 0;
  const bool ok = Update(hwnd, [&](CoolScrollState& s) {
    CoolScrollBar& sb = BarOf(s, bar);
    w::SCROLLINFO& si = sb.scrollInfo;
    // Range, page and position are applied in this order because each is limited by the one
    // before. With 0 to 99 and page 10, a requested position of 95 becomes 90.
    if (info->fMask & w::SIF_RANGE) {
      si.nMin = info->nMin;
      si.nMax = info->nMax;
    }
    if (info->fMask & w::SIF_PAGE)
      si.nPage = std::min(info->nPage, static_cast<w::UINT>(si.nMax - si.nMin + 1));
    if (info->fMask & w::SIF_POS)
      si.nPos = std::max(si.nMin,
                         std::min(info->nPos, si.nMax - static_cast<int>(si.nPage) + 1));
    const bool canScroll = si.nMax >= static_cast<int>(si.nPage) &&
                           !(si.nPage == 0 && si.nMax == 0) && si.nMin < si.nMax;
    // SIF_DISABLENOSCROLL and kThumbAlways keep the bar on screen even when there is nothing to
    // scroll.
    wanted = (info->fMask & w::SIF_DISABLENOSCROLL) || (sb.fScrollFlags & kThumbAlways) ||
             canScroll;
    visible = sb.fScrollVisible != 0;
    tracking = s.fThumbTracking != 0;
    pos = si.nPos;
  });
  if (!ok) return Below().SetScrollInfo(hwnd, bar, info, redraw);
  bool changed = false;
  // Showing and hiding send messages, so they wait until Update has released the lock.
  if (wanted && !visible) {
    CoolShowScrollBar(hwnd, bar, w::TRUE);
    changed = true;
  } else if (!wanted && visible) {
    CoolShowScrollBar(hwnd, bar, w::FALSE);
    changed = true;
  }
  // During a drag TrackThumb paints the thumb itself, and a repaint from the stored position would
  // pull it away from the cursor.
  if (redraw && !tracking) {
    if (changed)
      FrameChanged(hwnd);
    else
      RepaintNc(hwnd);
  }
  return pos;
}

int CoolSetScrollPos(Hwnd hwnd, int bar, int position, w::BOOL redraw) {
  if (!IsBar(bar)) return Below().SetScrollPos(hwnd, bar, position, redraw);
  int previous = 0;
  bool tracking = false;
  const bool ok = Update(hwnd, [&](CoolScrollState& s) {
    w::SCROLLINFO& si = BarOf(s, bar).scrollInfo;
    previous = si.nPos;
    // The lower limit wins when the page exceeds the range: 0 to 5 with page 10 gives 5 - 10 + 1 =
    // -4, which becomes 0.
    si.nPos = std::max(si.nMin, std::min(position, si.nMax - static_cast<int>(si.nPage) + 1));
    tracking = s.fThumbTracking != 0;
  });
  if (!ok) return Below().SetScrollPos(hwnd, bar, position, redraw);
  if (redraw && !tracking) RepaintNc(hwnd);
  return previous;
}

w::BOOL CoolSetScrollRange(Hwnd hwnd, int bar, int minPos, int maxPos, w::BOOL redraw) {
  if (!IsBar(bar)) return Below().SetScrollRange(hwnd, bar, minPos, maxPos, redraw);
  bool tracking = false;
  int pos = 0;
  const bool ok = Update(hwnd, [&](CoolScrollState& s) {
    w::SCROLLINFO& si = BarOf(s, bar).scrollInfo;
    tracking = s.fThumbTracking != 0;
    pos = si.nPos;
    // A drag in progress keeps its range; the call then returns the current position in place of
    // TRUE.
    if (tracking) return;
    si.nMin = minPos;
    si.nMax = maxPos;
  });
  if (!ok) return Below().SetScrollRange(hwnd, bar, minPos, maxPos, redraw);
  if (tracking) return pos;
  // An empty range hides the bar.
  if (minPos == maxPos) CoolShowScrollBar(hwnd, bar, w::FALSE);
  if (redraw) RepaintNc(hwnd);
  return w::TRUE;
}

w::BOOL CoolShowScrollBar(Hwnd hwnd, int bar, w::BOOL show) {
  const bool ok = Update(hwnd, [&](CoolScrollState& s) {
    auto apply = [&](CoolScrollBar& sb) {
      if (show == 1)
        sb.fScrollFlags |= kBarWanted;
      else
        sb.fScrollFlags &= ~kBarWanted;
    };
    if (bar == w::SB_HORZ || bar == w::SB_BOTH) apply(s.hsb);
    if (bar == w::SB_VERT || bar == w::SB_BOTH) apply(s.vsb);
  });
  if (!ok) return Below().ShowScrollBar(hwnd, bar, show);
  // The window style follows the wanted flag, so code that reads the style sees the same answer.
  // An unchanged style skips the new frame layout.
  DWORD mask = 0;
  if (bar == w::SB_HORZ || bar == w::SB_BOTH) mask |= w::WS_HSCROLL;
  if (bar == w::SB_VERT || bar == w::SB_BOTH) mask |= w::WS_VSCROLL;
  const auto style = static_cast<DWORD>(ui::GetWindowLong(hwnd, w::GWL_STYLE));
  const DWORD next = show ? (style | mask) : (style & ~mask);
  if (next != style) {
    ui::SetWindowLong(hwnd, w::GWL_STYLE, static_cast<w::LONG>(next));
    FrameChanged(hwnd);
  }
  return w::TRUE;
}

namespace {

// The Det functions only forward, giving the Cool calls the signatures of the theme's entries.
w::BOOL DetEnableScrollBar(Hwnd h, w::UINT bar, w::UINT arrows) {
  return CoolEnableScrollBar(h, bar, arrows);
}
w::BOOL DetGetScrollInfo(Hwnd h, int bar, w::SCROLLINFO* info) {
  return CoolGetScrollInfo(h, bar, info);
}
int DetGetScrollPos(Hwnd h, int bar) {
  return CoolGetScrollPos(h, bar);
}
w::BOOL DetGetScrollRange(Hwnd h, int bar, int* a, int* b) {
  return CoolGetScrollRange(h, bar, a, b);
}
int DetSetScrollInfo(Hwnd h, int bar, const w::SCROLLINFO* info, w::BOOL redraw) {
  return CoolSetScrollInfo(h, bar, info, redraw);
}
int DetSetScrollPos(Hwnd h, int bar, int pos, w::BOOL redraw) {
  return CoolSetScrollPos(h, bar, pos, redraw);
}
w::BOOL DetSetScrollRange(Hwnd h, int bar, int a, int b, w::BOOL redraw) {
  return CoolSetScrollRange(h, bar, a, b, redraw);
}
w::BOOL DetShowScrollBar(Hwnd h, int bar, w::BOOL show) {
  return CoolShowScrollBar(h, bar, show);
}

}  // namespace

void AttachScrollDetours() {
  std::lock_guard<std::mutex> lock(coolsb::g_attachLock);
  // A second attach would save the detours themselves as the entries below and make Below() lead
  // back to them.
  if (coolsb::g_attached) return;
  ui::Theme& theme = ui::CurrentTheme();
  // The saved table and the flag come before the replacements, so a call through a new entry
  // already finds the way down.
  coolsb::g_below = theme;
  coolsb::g_attached = true;
  theme.EnableScrollBar = &DetEnableScrollBar;
  theme.GetScrollInfo = &DetGetScrollInfo;
  theme.GetScrollPos = &DetGetScrollPos;
  theme.GetScrollRange = &DetGetScrollRange;
  theme.SetScrollInfo = &DetSetScrollInfo;
  theme.SetScrollPos = &DetSetScrollPos;
  theme.SetScrollRange = &DetSetScrollRange;
  theme.ShowScrollBar = &DetShowScrollBar;
}

void DetachScrollDetours() {
  std::lock_guard<std::mutex> lock(coolsb::g_attachLock);
  if (!coolsb::g_attached) return;
  ui::Theme& theme = ui::CurrentTheme();
  const ui::Theme& b = coolsb::g_below;
  // Only the scroll entries are put back one by one, so changes made to other theme entries since
  // the attach survive.
  theme.EnableScrollBar = b.EnableScrollBar;
  theme.GetScrollInfo = b.GetScrollInfo;
  theme.GetScrollPos = b.GetScrollPos;
  theme.GetScrollRange = b.GetScrollRange;
  theme.SetScrollInfo = b.SetScrollInfo;
  theme.SetScrollPos = b.SetScrollPos;
  theme.SetScrollRange = b.SetScrollRange;
  theme.ShowScrollBar = b.ShowScrollBar;
  coolsb::g_attached = false;
}

void AddCoolScrollBars(Hwnd hwnd, w::BOOL comboList) {
  // A window that already has cool bars keeps its styles, since enabling it again fails.
  if (!hwnd || !EnableCoolScrollBars(hwnd, comboList)) return;
  SetCoolScrollStyle(hwnd, w::SB_HORZ, 1);
  SetCoolScrollStyle(hwnd, w::SB_VERT, 1);
  FrameChanged(hwnd, w::SWP_NOOWNERZORDER);
}

void AddCoolScrollBarsToWnd(ui::Window* wnd, w::BOOL comboList) {
  if (!wnd || !wnd->m_hWnd) return;
  AddCoolScrollBars(wnd->m_hWnd, comboList);
}

// The result is dropped: removing bars from a window that has none is no error.
void RemoveCoolScrollBars(Hwnd hwnd) {
  if (hwnd) DisableCoolScrollBars(hwnd);
}
