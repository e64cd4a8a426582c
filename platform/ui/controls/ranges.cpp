// The controls of a value in a range: "ScrollBar", "msctls_trackbar32", "msctls_progress32"
// and "msctls_updown32".
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/controls/ctlbase.h"

namespace plat::ui::ctl {

namespace {

// Implements four window controls as Control subclasses, whose Proc offers a message to shared
// helpers first, then runs its own switch, and passes what is left to Def. A mouse press captures
// the mouse and records what was hit. Release or loss of capture clears that record before
// reporting the end of the action. The scroll bar keeps range and position in SystemTheme's scroll
// information and only reports input, so its owner has to move it. The trackbar and the up-down
// change their own position first and report afterwards, while the progress bar changes by message
// alone.
constexpr UINT_PTR kRepeatTimer = 0x5E17;
// Milliseconds a press must be held before it starts to repeat; later repeats come every kRepeat
// milliseconds.
constexpr UINT kFirstRepeat = 400;
constexpr UINT kRepeat = 80;

// ---- "ScrollBar": its state is the window's SB_CTL scroll information. ----
class ScrollBarCtl final : public Control {
 public:
  ScrollBarCtl(Hwnd h, CREATESTRUCT*) : Control(h) {}

  enum Part { kNone, kLineUp, kPageUp, kThumb, kPageDown, kLineDown };
  // Anything but kNone means a press is in progress. The timer, mouse-move and release handlers
  // all test it, so it has to be reset when the press ends.
  Part pressed = kNone;
  // Pixels between the thumb's start and the mouse at the moment of the press.
  int dragOffset = 0;
  // The position a drag has reached. It stays apart from the stored nPos, which changes only when
  // someone sets it by message.
  int trackPos = 0;
  UINT arrows = ESB_ENABLE_BOTH;

  bool Vert() const { return (Style() & SBS_VERT) != 0; }
  // Read afresh on every call, so no second copy of the range or position can go stale.
  SCROLLINFO Info() const {
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    SystemTheme().GetScrollInfo(hwnd, SB_CTL, &si);
    return si;
  }
  // The theme is told not to redraw; the repaint comes from Invalidate and only when asked for.
  // The result is what SetScrollInfo returns, which SBM_SETRANGE compares with the old position.
  int SetInfo(const SCROLLINFO& si, bool redraw) {
    const int pos = SystemTheme().SetScrollInfo(hwnd, SB_CTL, &si, FALSE);
    if (redraw) Invalidate();
    return pos;
  }
  int Length() const {
    const Rect c = Client();
    return Vert() ? c.Height() : c.Width();
  }
  // Arrow buttons are square until the bar gets too short, then each takes half. A bar 16 thick
  // and 20 long gets two arrows of 10 and no track between them.
  int Arrow() const {
    const Rect c = Client();
    const int thick = Vert() ? c.Width() : c.Height();
    return std::min(thick, Length() / 2);
  }
  // The thumb's start and size along the bar for a position.
  void Thumb(int pos, int* start, int* size) const {
    const SCROLLINFO si = Info();
    const int track = Length() - 2 * Arrow();
    // Both ends of the range count, hence the + 1: 0..100 holds 101 values.
    const int range = si.nMax - si.nMin + 1;
    // With a page the thumb is to the track as the page is to the range: track 200, page 10, range
    // 101 gives 200 * 10 / 101 = 19 pixels. Without a page it is as long as an arrow button.
    int sz = si.nPage ? track * static_cast<int>(si.nPage) / std::max(1, range) : Arrow();
    // At least 8 pixels, to stay easy to grab. On a track shorter than 8 the lower bound shrinks
    // with it, because std::clamp needs its bounds in order.
    sz = std::clamp(sz, std::min(8, track), std::max(0, track));
    // The number of steps the position can take. For 0..100 with page 10 it is 101 - 10 = 91, so
    // the thumb touches the far arrow at position 91. A page of 0 counts as 1, which lets the
    // position reach nMax.
    const int span = range - std::max<int>(static_cast<int>(si.nPage), 1);
    // In the same example position 91 gives (200 - 19) * 91 / 91 = 181, the last offset that fits.
    // A span of zero or less pins the thumb to the start and avoids dividing by zero.
    const int off = span > 0 ? (track - sz) * (pos - si.nMin) / span : 0;
    *start = Arrow() + std::clamp(off, 0, std::max(0, track - sz));
    *size = sz;
  }
  // The arrows are tested before the thumb, and intervals are half open: a point at s belongs to
  // the thumb, one at s + sz to the page area after it.
  Part HitPart(Point p) const {
    const int v = Vert() ? p.y : p.x;
    if (v < Arrow()) return kLineUp;
    if (v >= Length() - Arrow()) return kLineDown;
    int s = 0, sz = 0;
    Thumb(Info().nPos, &s, &sz);
    if (v < s) return kPageUp;
    if (v >= s + sz) return kPageDown;
    return kThumb;
  }
  // Turns an interval along the bar into a rectangle over its full thickness, so callers need not
  // care about the orientation.
  Rect PartRect(int a, int b) const {
    const Rect c = Client();
    return Vert() ? Rect{0, a, c.right, b} : Rect{a, 0, b, c.bottom};
  }
  void Send(int code, int pos = 0) { Scroll(Vert(), code, pos); }
  // Only reports the request; nPos stays as it is until the owner answers with a new position.
  // kNone and kThumb have no line or page action and fall through to the default.
  void Act(Part part) {
    switch (part) {
      case kLineUp: Send(SB_LINEUP); break;
      case kLineDown: Send(SB_LINEDOWN); break;
      case kPageUp: Send(SB_PAGEUP); break;
      case kPageDown: Send(SB_PAGEDOWN); break;
      default: break;
    }
  }

  void Paint(HDC dc) override {
    const Rect c = Client();
    // With a size box or grip style the window is just a grip. The press handler makes the same
    // test, so such a window never starts scrolling.
    if (Style() & (SBS_SIZEBOX | SBS_SIZEGRIP)) {
      Fill(dc, c, Sys(COLOR_BTNFACE));
      Rect g = c;
      DrawFrameControl(dc, &g, DFC_SCROLL, DFCS_SCROLLSIZEGRIP);
      return;
    }
    HBRUSH bg = CtlColor(dc, WM_CTLCOLORSCROLLBAR);
    if (bg) FillRect(dc, &c, bg);
    else Fill(dc, c, Sys(COLOR_SCROLLBAR));
    const int a = Arrow(), len = Length();
    const bool off = !Enabled();
    Rect up = PartRect(0, a), down = PartRect(len - a, len);
    // ESB_DISABLE_LEFT and ESB_DISABLE_UP are the same bit, as are the right and down flags, so
    // one test serves both orientations.
    DrawFrameControl(dc, &up, DFC_SCROLL,
                     (Vert() ? DFCS_SCROLLUP : DFCS_SCROLLLEFT) | (pressed == kLineUp ? DFCS_PUSHED : 0) |
                         (off || (arrows & ESB_DISABLE_LEFT) ? DFCS_INACTIVE : 0));
    DrawFrameControl(dc, &down, DFC_SCROLL,
                     (Vert() ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT) | (pressed == kLineDown ? DFCS_PUSHED : 0) |
                         (off || (arrows & ESB_DISABLE_RIGHT) ? DFCS_INACTIVE : 0));
    const SCROLLINFO si = Info();
    // A disabled bar, or one whose range has a single value or none, shows no thumb.
    if (!off && si.nMax > si.nMin) {
      int s = 0, sz = 0;
      // During a drag the thumb is drawn from trackPos, so it follows the mouse even if the owner
      // does not update nPos until the drag ends.
      Thumb(pressed == kThumb ? trackPos : si.nPos, &s, &sz);
      Rect t = PartRect(s, s + sz);
      DrawFrameControl(dc, &t, DFC_BUTTON, DFCS_BUTTONPUSH);
    }
  }

  // The inverse of Thumb, used while dragging. With arrows of 16, a free track of 181 and a span
  // of 91, a thumb start of 106 gives 90 * 91 / 181 = 45 steps above nMin.
  int PosFromThumbStart(int start) const {
    const SCROLLINFO si = Info();
    int s = 0, sz = 0;
    // Only the size is wanted here, and that does not depend on the position passed in.
    Thumb(si.nPos, &s, &sz);
    const int track = Length() - 2 * Arrow() - sz;
    const int span = si.nMax - si.nMin + 1 - std::max<int>(static_cast<int>(si.nPage), 1);
    // Nothing to drag along or no steps to take: the answer is nMin, and the division below is
    // never reached with zero.
    if (track <= 0 || span <= 0) return si.nMin;
    return si.nMin + std::clamp((start - Arrow()) * span / track, 0, span);
  }

  LRESULT Proc(UINT m, WPARAM w, LPARAM l) override {
    LRESULT r = 0;
    // When the helper takes a message, its result is final and the switch is skipped.
    if (PaintMessage(m, w, &r)) return r;
    switch (m) {
      case WM_CREATE: {
        SCROLLINFO si;
        si.fMask = SIF_ALL;
        si.nMin = 0;
        si.nMax = 100;
        SetInfo(si, false);
        return 0;
      }
      case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
      case WM_ENABLE:
        Invalidate();
        return 0;
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK: {
        if (Style() & (SBS_SIZEBOX | SBS_SIZEGRIP)) return 0;
        const Point p = MousePoint(l);
        pressed = HitPart(p);
        // Capture keeps move and release messages coming when the mouse leaves the bar.
        SetCapture(hwnd);
        if (pressed == kThumb) {
          int s = 0, sz = 0;
          Thumb(Info().nPos, &s, &sz);
          // Remembering where the thumb was gripped keeps it from jumping so that its start lies
          // under the mouse.
          dragOffset = (Vert() ? p.y : p.x) - s;
          trackPos = Info().nPos;
        } else {
          // The first step happens at once; the timer only adds the repeats.
          Act(pressed);
          SetTimer(hwnd, kRepeatTimer, kFirstRepeat, nullptr);
        }
        Invalidate();
        return 0;
      }
      case WM_TIMER:
        if (w == kRepeatTimer && pressed != kNone && pressed != kThumb) {
          // Setting a timer with the same id replaces its interval, so the long first delay gives
          // way to the short one: steps come at about 0, 400, 480 and 560 ms.
          SetTimer(hwnd, kRepeatTimer, kRepeat, nullptr);
          Act(pressed);
        }
        return 0;
      case WM_MOUSEMOVE:
        if (pressed == kThumb) {
          const int v = Vert() ? GET_Y_LPARAM(l) : GET_X_LPARAM(l);
          const int np = PosFromThumbStart(v - dragOffset);
          // Several pixels can map to one position, so a move that stays within it reports
          // nothing.
          if (np != trackPos) {
            trackPos = np;
            Invalidate();
            Send(SB_THUMBTRACK, np);
          }
        }
        return 0;
      case WM_LBUTTONUP:
      case WM_CAPTURECHANGED: {
        if (pressed == kNone) return 0;
        const Part was = pressed;
        // Cleared before EndCapture, so a WM_CAPTURECHANGED caused by giving up the capture finds
        // kNone above and the end is not reported twice.
        pressed = kNone;
        KillTimer(hwnd, kRepeatTimer);
        if (m == WM_LBUTTONUP) EndCapture();
        // The final position goes out before SB_ENDSCROLL. Losing the capture commits the drag in
        // the same way as a release; it does not roll back.
        if (was == kThumb) Send(SB_THUMBPOSITION, trackPos);
        Send(SB_ENDSCROLL);
        Invalidate();
        return 0;
      }
      case WM_KEYDOWN:
        switch (w) {
          case VK_UP: case VK_LEFT: Send(SB_LINEUP); break;
          case VK_DOWN: case VK_RIGHT: Send(SB_LINEDOWN); break;
          case VK_PRIOR: Send(SB_PAGEUP); break;
          case VK_NEXT: Send(SB_PAGEDOWN); break;
          case VK_HOME: Send(SB_TOP); break;
          case VK_END: Send(SB_BOTTOM); break;
          default: return 0;
        }
        return 0;
      case WM_KEYUP:
        if (w == VK_UP || w == VK_DOWN || w == VK_LEFT || w == VK_RIGHT || w == VK_PRIOR ||
            w == VK_NEXT || w == VK_HOME || w == VK_END)
          Send(SB_ENDSCROLL);
        return 0;
      case SBM_GETPOS:
        return Info().nPos;
      case SBM_SETPOS: {
        const int old = Info().nPos;
        SCROLLINFO si;
        si.fMask = SIF_POS;
        // Going through the signed LPARAM keeps negative positions negative.
        si.nPos = static_cast<int>(static_cast<LPARAM>(w));
        SetInfo(si, l != 0);
        return old;
      }
      case SBM_SETRANGE:
      case SBM_SETRANGEREDRAW: {
        const int old = Info().nPos;
        SCROLLINFO si;
        si.fMask = SIF_RANGE;
        si.nMin = static_cast<int>(static_cast<LPARAM>(w));
        si.nMax = static_cast<int>(l);
        const int now = SetInfo(si, m == SBM_SETRANGEREDRAW);
        // The old position is returned only if the new range forced it to move; otherwise the
        // answer is 0.
        return now != old ? old : 0;
      }
      case SBM_GETRANGE: {
        const SCROLLINFO si = Info();
        if (w) *reinterpret_cast<int*>(w) = si.nMin;
        if (l) *reinterpret_cast<int*>(l) = si.nMax;
        return 0;
      }
      case SBM_SETSCROLLINFO: {
        const auto* in = reinterpret_cast<const SCROLLINFO*>(l);
        if (!in) return 0;
        return SetInfo(*in, w != 0);
      }
      case SBM_GETSCROLLINFO: {
        auto* out = reinterpret_cast<SCROLLINFO*>(l);
        if (!out) return FALSE;
        const SCROLLINFO si = Info();
        // Only the fields the caller's mask asks for are written; the others keep their contents.
        if (out->fMask & SIF_RANGE) out->nMin = si.nMin, out->nMax = si.nMax;
        if (out->fMask & SIF_PAGE) out->nPage = si.nPage;
        if (out->fMask & SIF_POS) out->nPos = si.nPos;
        if (out->fMask & SIF_TRACKPOS) out->nTrackPos = pressed == kThumb ? trackPos : si.nPos;
        return TRUE;
      }
      case SBM_ENABLE_ARROWS:
        arrows = static_cast<UINT>(w);
        Invalidate();
        return TRUE;
      default:
        return Def(m, w, l);
    }
  }
};

// ---- "msctls_trackbar32". ----
class TrackbarCtl final : public Control {
 public:
  TrackbarCtl(Hwnd h, CREATESTRUCT*) : Control(h) {}
  // The range includes both ends. SetPos and the range messages keep pos from minV up to the
  // larger of minV and maxV.
  int minV = 0, maxV = 100, pos = 0, page = 20, line = 1, freq = 1;
  int selStart = 0, selEnd = 0;
  // Only ticks added by TBM_SETTIC, in ascending order. The two end ticks and the automatic ones
  // are worked out when needed.
  std::vector<int> tics;
  Hwnd buddyLeft = nullptr, buddyRight = nullptr;
  // At most one of these is set by a press: dragging for the thumb, paging for a click beside it.
  // Either one tells the release handler that there is something to end.
  bool dragging = false, paging = false;
  int dragOffset = 0;

  bool Vert() const { return (Style() & TBS_VERT) != 0; }
  // A groove 4 pixels thick, inset 8 at both ends. The thumb reaches 5 pixels beyond its centre,
  // so the inset keeps it inside the window at either limit. The 9 leaves at least one pixel of
  // length in a tiny window.
  Rect Channel() const {
    const Rect c = Client();
    if (Vert()) {
      const int x = c.Width() / 2;
      return Rect{x - 2, 8, x + 2, std::max(9, c.bottom - 8)};
    }
    const int y = c.Height() / 2;
    return Rect{8, y - 2, std::max(9, c.right - 8), y + 2};
  }
  // Maps a value to a pixel, with maxV on the channel's last pixel, hence len - 1. With range
  // 0..100 and a channel from 8 to 208, value 50 lands on 8 + 50 * 199 / 100 = 107 and value 100
  // on 207. The product is 64-bit so that wide ranges do not overflow it.
  int Coord(int v) const {
    const Rect ch = Channel();
    const int len = Vert() ? ch.Height() : ch.Width();
    const int base = Vert() ? ch.top : ch.left;
    if (maxV <= minV) return base;
    return base + static_cast<int>(static_cast<long long>(v - minV) * (len - 1) / (maxV - minV));
  }
  // The way back from pixel to value: in the same channel pixel 108 gives 100 * 100 / 199 = 50. A
  // channel of one pixel cannot tell values apart and yields minV, which also avoids dividing by
  // zero.
  int ValueAt(int c) const {
    const Rect ch = Channel();
    const int len = Vert() ? ch.Height() : ch.Width();
    const int base = Vert() ? ch.top : ch.left;
    if (len <= 1) return minV;
    return std::clamp(minV + static_cast<int>(static_cast<long long>(c - base) * (maxV - minV) / (len - 1)), minV, maxV);
  }
  Rect ThumbRect() const {
    const Rect c = Client();
    const int at = Coord(pos);
    if (Vert()) return Rect{c.Width() / 2 - 10, at - 5, c.Width() / 2 + 10, at + 5};
    return Rect{at - 5, c.Height() / 2 - 10, at + 5, c.Height() / 2 + 10};
  }
  // Limits first and compares second, so pushing against an end causes no repaint. It reports
  // nothing; user input calls Send separately, while TBM_SETPOS stays silent.
  void SetPos(int v, bool redraw) {
    v = std::clamp(v, minV, std::max(minV, maxV));
    if (v == pos) return;
    pos = v;
    if (redraw) Invalidate();
  }
  // Only the two thumb codes carry the position. For the others a listener has to ask with
  // TBM_GETPOS.
  void Send(UINT code) {
    Scroll(Vert(), static_cast<int>(code), (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? pos : 0);
  }
  void Paint(HDC dc) override {
    const Rect c = Client();
    HBRUSH bg = CtlColor(dc, WM_CTLCOLORSTATIC);
    if (bg) FillRect(dc, &c, bg);
    Rect ch = Channel();
    DrawEdge(dc, &ch, EDGE_SUNKEN, BF_RECT);
    if ((Style() & TBS_ENABLESELRANGE) && selEnd > selStart) {
      const Rect s = Vert() ? Rect{ch.left + 1, Coord(selStart), ch.right - 1, Coord(selEnd)}
                            : Rect{Coord(selStart), ch.top + 1, Coord(selEnd), ch.bottom - 1};
      Fill(dc, s, Sys(COLOR_HIGHLIGHT));
    }
    if (!(Style() & TBS_NOTICKS)) {
      // Both ends get a tick regardless of frequency. Automatic ones lie strictly between: 0..100
      // with a frequency of 25 adds 25, 50 and 75. The freq > 0 test matters because a step of 0
      // would never end the loop.
      std::vector<int> all{minV, maxV};
      if ((Style() & TBS_AUTOTICKS) && freq > 0)
        for (int v = minV + freq; v < maxV; v += freq) all.push_back(v);
      all.insert(all.end(), tics.begin(), tics.end());
      for (int v : all) {
        const int at = Coord(v);
        const Rect t = Vert() ? Rect{c.Width() / 2 + 12, at, c.Width() / 2 + 16, at + 1}
                              : Rect{at, c.Height() / 2 + 12, at + 1, c.Height() / 2 + 16};
        Fill(dc, t, Sys(COLOR_BTNTEXT));
      }
    }
    if (!(Style() & TBS_NOTHUMB)) {
      Rect t = ThumbRect();
      DrawFrameControl(dc, &t, DFC_BUTTON, DFCS_BUTTONPUSH | (dragging ? DFCS_PUSHED : 0) | (Enabled() ? 0 : DFCS_INACTIVE));
    }
    if (Focused()) FocusFrame(dc, c);
  }
  // The position changes before the code is sent, so a listener that asks for it gets the new
  // value. The code goes out even when the thumb is already at its limit; keys not listed send
  // nothing.
  void Key(UINT vk) {
    UINT code;
    switch (vk) {
      case VK_LEFT: case VK_UP: code = TB_LINEUP; SetPos(pos - line, true); break;
      case VK_RIGHT: case VK_DOWN: code = TB_LINEDOWN; SetPos(pos + line, true); break;
      case VK_PRIOR: code = TB_PAGEUP; SetPos(pos - page, true); break;
      case VK_NEXT: code = TB_PAGEDOWN; SetPos(pos + page, true); break;
      case VK_HOME: code = TB_TOP; SetPos(minV, true); break;
      case VK_END: code = TB_BOTTOM; SetPos(maxV, true); break;
      default: return;
    }
    Send(code);
  }

  LRESULT Proc(UINT m, WPARAM w, LPARAM l) override {
    LRESULT r = 0;
    if (FontMessage(m, w, l, &r) || PaintMessage(m, w, &r)) return r;
    // Only meaningful for messages whose wParam is a redraw flag; others, such as TBM_SETTICFREQ,
    // read w as something else.
    const bool redraw = w != 0;
    switch (m) {
      case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
      case WM_ENABLE:
        Invalidate();
        return 0;
      case WM_LBUTTONDOWN: {
        SetFocus(hwnd);
        const Point p = MousePoint(l);
        SetCapture(hwnd);
        if (ThumbRect().Contains(p)) {
          dragging = true;
          // Measured from the thumb's centre, Coord(pos), because the drag handler turns the
          // corrected point straight back into a value.
          dragOffset = (Vert() ? p.y : p.x) - Coord(pos);
        } else {
          paging = true;
          // A click beside the thumb moves one page towards it. A point that maps to pos itself
          // counts as after. No timer is started, so holding the button does not repeat.
          const bool before = ValueAt(Vert() ? p.y : p.x) < pos;
          SetPos(before ? pos - page : pos + page, true);
          Send(before ? TB_PAGEUP : TB_PAGEDOWN);
        }
        Invalidate();
        return 0;
      }
      case WM_MOUSEMOVE:
        if (dragging) {
          const int v = ValueAt((Vert() ? GET_Y_LPARAM(l) : GET_X_LPARAM(l)) - dragOffset);
          if (v != pos) {
            SetPos(v, true);
            Send(TB_THUMBTRACK);
          }
        }
        return 0;
      case WM_LBUTTONUP:
      case WM_CAPTURECHANGED:
        if (!dragging && !paging) return 0;
        {
          const bool wasDragging = dragging;
          // Reset before EndCapture so that a nested WM_CAPTURECHANGED returns early. The saved
          // copy still tells whether a thumb position is due ahead of TB_ENDTRACK.
          dragging = paging = false;
          if (m == WM_LBUTTONUP) EndCapture();
          if (wasDragging) Send(TB_THUMBPOSITION);
        }
        Send(TB_ENDTRACK);
        NotifyCode(NM_RELEASEDCAPTURE);
        Invalidate();
        return 0;
      case WM_KEYDOWN:
        Key(static_cast<UINT>(w));
        return 0;
      case WM_KEYUP:
        if (w == VK_LEFT || w == VK_RIGHT || w == VK_UP || w == VK_DOWN || w == VK_PRIOR ||
            w == VK_NEXT || w == VK_HOME || w == VK_END)
          Send(TB_ENDTRACK);
        return 0;
      case TBM_GETPOS:
        return pos;
      case TBM_SETPOS:
        SetPos(static_cast<int>(l), redraw);
        return 0;
      case TBM_GETRANGEMIN:
        return minV;
      case TBM_GETRANGEMAX:
        return maxV;
      case TBM_SETRANGE:
        // Each half of lParam is a signed 16-bit number, so 0xFFF6 becomes -10. Limits outside
        // that range need TBM_SETRANGEMIN and TBM_SETRANGEMAX.
        minV = static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(l)));
        maxV = static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(l)));
        pos = std::clamp(pos, minV, std::max(minV, maxV));
        if (redraw) Invalidate();
        return 0;
      case TBM_SETRANGEMIN:
        minV = static_cast<int>(l);
        // The ends arrive one at a time, so the range may be reversed in between; std::max keeps
        // the clamp bounds in order. From 0..100, setting the minimum to 200 moves pos to 200, and
        // a maximum of 300 then leaves it there.
        pos = std::clamp(pos, minV, std::max(minV, maxV));
        if (redraw) Invalidate();
        return 0;
      case TBM_SETRANGEMAX:
        maxV = static_cast<int>(l);
        pos = std::clamp(pos, minV, std::max(minV, maxV));
        if (redraw) Invalidate();
        return 0;
      case TBM_SETPAGESIZE: {
        const int old = page;
        page = static_cast<int>(l);
        return old;
      }
      case TBM_GETPAGESIZE:
        return page;
      case TBM_SETLINESIZE: {
        const int old = line;
        line = static_cast<int>(l);
        return old;
      }
      case TBM_GETLINESIZE:
        return line;
      case TBM_SETTICFREQ:
        freq = static_cast<int>(w);
        Invalidate();
        return 0;
      case TBM_SETTIC: {
        const int v = static_cast<int>(l);
        if (v < minV || v > maxV) return FALSE;
        tics.push_back(v);
        // Sorting makes the index in TBM_GETTIC follow the values rather than the order of adding.
        // Duplicates are kept.
        std::sort(tics.begin(), tics.end());
        Invalidate();
        return TRUE;
      }
      case TBM_GETTIC: {
        const int i = static_cast<int>(w);
        return i >= 0 && i < static_cast<int>(tics.size()) ? tics[static_cast<std::size_t>(i)] : -1;
      }
      case TBM_GETNUMTICS: {
        if (Style() & TBS_NOTICKS) return 0;
        // The 2 stands for the end ticks. This count has to match what Paint draws: range 0..100,
        // frequency 25 and one added tick give 1 + 2 + 3 = 6.
        int n = static_cast<int>(tics.size()) + 2;
        if ((Style() & TBS_AUTOTICKS) && freq > 0)
          for (int v = minV + freq; v < maxV; v += freq) ++n;
        return n;
      }
      case TBM_CLEARTICS:
        tics.clear();
        if (redraw) Invalidate();
        return 0;
      case TBM_SETSEL:
        selStart = static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(l)));
        selEnd = static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(l)));
        if (redraw) Invalidate();
        return 0;
      case TBM_SETSELSTART:
        selStart = static_cast<int>(l);
        if (redraw) Invalidate();
        return 0;
      case TBM_SETSELEND:
        selEnd = static_cast<int>(l);
        if (redraw) Invalidate();
        return 0;
      case TBM_GETSELSTART:
        return selStart;
      case TBM_GETSELEND:
        return selEnd;
      case TBM_CLEARSEL:
        selStart = selEnd = 0;
        if (redraw) Invalidate();
        return 0;
      case TBM_GETTHUMBRECT:
        if (l) *reinterpret_cast<Rect*>(l) = ThumbRect();
        return 0;
      case TBM_GETCHANNELRECT:
        if (l) *reinterpret_cast<Rect*>(l) = Channel();
        return 0;
      case TBM_SETBUDDY: {
        // A reference to the chosen field, so the assignment below replaces the stored handle
        // while old keeps the previous one for the caller.
        Hwnd& slot = w ? buddyLeft : buddyRight;
        Hwnd old = slot;
        slot = reinterpret_cast<Hwnd>(l);
        return reinterpret_cast<LRESULT>(old);
      }
      case TBM_GETBUDDY:
        return reinterpret_cast<LRESULT>(w ? buddyLeft : buddyRight);
      default:
        return Def(m, w, l);
    }
  }
};

// ---- "msctls_progress32". ----
class ProgressCtl final : public Control {
 public:
  ProgressCtl(Hwnd h, CREATESTRUCT*) : Control(h) {}
  int low = 0, high = 100, pos = 0, step = 10;
  // CLR_DEFAULT means that Paint takes the system colour, so it follows a change of the system
  // colours.
  COLORREF bar = CLR_DEFAULT, bk = CLR_DEFAULT;
  int state = PBST_NORMAL;

  // Accepts limits in either order and returns the previous position, which the PBM_ messages hand
  // back to the caller.
  int Set(int v) {
    const int old = pos;
    pos = std::clamp(v, std::min(low, high), std::max(low, high));
    if (pos != old) Invalidate();
    return old;
  }
  void Paint(HDC dc) override {
    const Rect c = Client();
    Fill(dc, c, bk == CLR_DEFAULT ? Sys(COLOR_BTNFACE) : bk);
    Edge(dc, c, BDR_SUNKENOUTER, BF_RECT);
    Rect in = c;
    in.Inflate(-1, -1);
    const int range = high - low;
    if (range <= 0 || in.IsEmpty()) return;
    const bool vert = (Style() & PBS_VERTICAL) != 0;
    const int len = vert ? in.Height() : in.Width();
    // With 0..100, position 30 and 198 pixels inside the border the bar covers 30 * 198 / 100 = 59
    // pixels. The 64-bit product keeps large ranges from overflowing.
    const int fill = static_cast<int>(static_cast<long long>(pos - low) * len / range);
    Rect b = in;
    // A vertical bar grows upwards from the bottom edge.
    if (vert) b.top = b.bottom - fill;
    else b.right = b.left + fill;
    COLORREF col = bar == CLR_DEFAULT ? Sys(COLOR_HIGHLIGHT) : bar;
    // The error and paused states take precedence over a colour set by PBM_SETBARCOLOR.
    if (state == PBST_ERROR) col = RGB(0xC0, 0, 0);
    if (state == PBST_PAUSED) col = RGB(0xC0, 0xC0, 0);
    Fill(dc, b, col);
  }
  LRESULT Proc(UINT m, WPARAM w, LPARAM l) override {
    LRESULT r = 0;
    if (PaintMessage(m, w, &r)) return r;
    switch (m) {
      case WM_NCHITTEST:
        return HTCLIENT;
      case PBM_SETRANGE:
      case PBM_SETRANGE32: {
        const LRESULT old = MAKELPARAM(low, high);
        if (m == PBM_SETRANGE) {
          // The packed form holds unsigned 16-bit limits; negative or larger ones need
          // PBM_SETRANGE32.
          low = LOWORD(static_cast<std::uintptr_t>(l));
          high = HIWORD(static_cast<std::uintptr_t>(l));
        } else {
          low = static_cast<int>(static_cast<LPARAM>(w));
          high = static_cast<int>(l);
        }
        // Pulls the position into the new range. The Invalidate after it is still needed, since
        // the same position fills a different share of the bar once the range has changed.
        Set(pos);
        Invalidate();
        return old;
      }
      case PBM_GETRANGE: {
        if (auto* pr = reinterpret_cast<PBRANGE*>(l)) pr->iLow = low, pr->iHigh = high;
        return w ? low : high;
      }
      case PBM_SETPOS:
        return Set(static_cast<int>(static_cast<LPARAM>(w)));
      case PBM_GETPOS:
        return pos;
      case PBM_DELTAPOS:
        return Set(pos + static_cast<int>(static_cast<LPARAM>(w)));
      case PBM_SETSTEP: {
        const int old = step;
        step = static_cast<int>(static_cast<LPARAM>(w));
        return old;
      }
      case PBM_GETSTEP:
        return step;
      case PBM_STEPIT: {
        const int old = pos;
        int v = pos + step;
        // Past the end the bar starts over from the other end.
        if (v > high) v = low + (v - high);
        // The same for a negative step: with 0..100, position 5 and step -10, v is -5 and becomes
        // 95. Upwards, 95 plus 10 becomes 5. Set clamps whatever is still outside when the step
        // exceeds the range.
        if (v < low) v = high - (low - v);
        Set(v);
        return old;
      }
      case PBM_SETBARCOLOR: {
        const COLORREF old = bar;
        bar = static_cast<COLORREF>(l);
        Invalidate();
        return static_cast<LRESULT>(old);
      }
      case PBM_GETBARCOLOR:
        return static_cast<LRESULT>(bar);
      case PBM_SETBKCOLOR: {
        const COLORREF old = bk;
        bk = static_cast<COLORREF>(l);
        Invalidate();
        return static_cast<LRESULT>(old);
      }
      case PBM_GETBKCOLOR:
        return static_cast<LRESULT>(bk);
      case PBM_SETSTATE: {
        const int old = state;
        // An unknown state is ignored, and the caller still gets the current one back.
        if (w >= PBST_NORMAL && w <= PBST_PAUSED) state = static_cast<int>(w);
        Invalidate();
        return old;
      }
      case PBM_GETSTATE:
        return state;
      case PBM_SETMARQUEE:
        return TRUE;
      default:
        return Def(m, w, l);
    }
  }
};

// ---- "msctls_updown32". ----
std::wstring FormatInt(int v, int base, bool thousands) {
  if (base == 16) {
    static const wchar_t* kHex = L"0123456789ABCDEF";
    std::wstring s;
    // Hex shows the bit pattern, so -1 becomes 0xFFFFFFFF instead of getting a minus sign.
    unsigned u = static_cast<unsigned>(v);
    // Runs at least once, so that 0 gives the digit 0 and not an empty number.
    do {
      s.insert(s.begin(), kHex[u & 15]);
      u >>= 4;
    } while (u);
    return L"0x" + s;
  }
  // Negated as 64-bit because the smallest int has no positive counterpart in 32 bits. Commas go
  // in from the right, 1234567 becoming 1234,567 and then 1,234,567; the sign is added last so
  // that it does not count as a digit.
  std::wstring digits = std::to_wstring(v < 0 ? -static_cast<long long>(v) : v);
  if (thousands)
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), L",");
  return v < 0 ? L"-" + digits : digits;
}

// Drops commas and spaces anywhere in the text, so a number grouped by FormatInt reads back. On
// failure *out is left untouched.
bool ParseInt(const std::wstring& s, int base, int* out) {
  std::wstring t;
  for (wchar_t c : s)
    if (c != L',' && c != L' ') t.push_back(c);
  if (base == 16 && t.size() > 2 && t[0] == L'0' && (t[1] == L'x' || t[1] == L'X')) t = t.substr(2);
  if (t.empty()) return false;
  try {
    std::size_t used = 0;
    const long v = std::stol(t, &used, base);
    // Trailing characters make the text invalid: for 12a in base 10 stol uses 2 of 3 characters.
    // Text without digits or a number too big for long makes stol throw, which ends in false as
    // well.
    if (used != t.size()) return false;
    *out = static_cast<int>(v);
    return true;
  } catch (...) {
    return false;
  }
}

class UpDownCtl final : public Control {
 public:
  UpDownCtl(Hwnd h, CREATESTRUCT*) : Control(h) {}
  // The default range is reversed, from 100 down to 0, so the up arrow lowers the value until a
  // range is set.
  int minV = 100, maxV = 0, pos = 0, base = 10;
  Hwnd buddy = nullptr;
  // Starts with one entry of increment 1. Step uses the first entry's increment.
  std::vector<UDACCEL> accel{{0, 1}};
  int pressed = 0;  // +1 up/right, -1 down/left

  bool Horz() const { return (Style() & UDS_HORZ) != 0; }
  Hwnd NotifyTarget() const override { return GetParent(hwnd); }

  // Runs for the buddy window and turns its up and down keys into steps. The reference data is the
  // up-down's window handle, not an object pointer, so the object is looked up for each key; if
  // none is found, the buddy handles the key itself.
  static LRESULT BuddyProc(Hwnd h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR ref) {
    if (m == WM_KEYDOWN && (w == VK_UP || w == VK_DOWN)) {
      if (auto* self = As<UpDownCtl>(reinterpret_cast<Hwnd>(ref))) {
        self->Step(w == VK_UP ? 1 : -1);
        self->Send(SB_ENDSCROLL);
        return 0;
      }
    }
    return DefSubclassProc(h, m, w, l);
  }

  void SetBuddy(Hwnd b) {
    // The old buddy must be released before the field is overwritten. Removal needs the same
    // procedure and id that were used to install the subclass.
    if (buddy && (Style() & UDS_ARROWKEYS)) RemoveWindowSubclass(buddy, &BuddyProc, 0x0D);
    buddy = b;
    if (!buddy) return;
    if (Style() & UDS_ARROWKEYS) SetWindowSubclass(buddy, &BuddyProc, 0x0D, reinterpret_cast<DWORD_PTR>(hwnd));
    if (Style() & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) {
      Rect br;
      GetWindowRect(buddy, &br);
      Hwnd parent = GetParent(buddy);
      // GetWindowRect gives screen coordinates, but MoveWindow expects a child's position relative
      // to its parent.
      MapWindowPoints(nullptr, parent, &br);
      Rect mine;
      GetWindowRect(hwnd, &mine);
      const int wdt = std::max(mine.Width(), GetSystemMetrics(SM_CXVSCROLL));
      if (Style() & UDS_ALIGNRIGHT) {
        // The up-down takes its width out of the buddy. For a buddy from 10 to 110 and a width of
        // 16, the buddy shrinks to 10..94 and the up-down gets 94..110.
        MoveWindow(buddy, br.left, br.top, br.Width() - wdt, br.Height(), TRUE);
        MoveWindow(hwnd, br.right - wdt, br.top, wdt, br.Height(), TRUE);
      } else {
        MoveWindow(buddy, br.left + wdt, br.top, br.Width() - wdt, br.Height(), TRUE);
        MoveWindow(hwnd, br.left, br.top, wdt, br.Height(), TRUE);
      }
    }
    UpdateBuddy();
  }
  void UpdateBuddy() {
    if (!buddy || !(Style() & UDS_SETBUDDYINT)) return;
    SetWindowText(buddy, FormatInt(pos, base, !(Style() & UDS_NOTHOUSANDS)).c_str());
  }
  // Reads the buddy's number; false when its text is not one.
  bool ReadBuddy() {
    // Without a buddy that shows the number, pos is already the truth, so this counts as success.
    if (!buddy || !(Style() & UDS_SETBUDDYINT)) return true;
    int v = 0;
    if (!ParseInt(GetWindowText(buddy), base, &v)) return false;
    // Taken as typed, without limits; Step applies them after adding its increment.
    pos = v;
    return true;
  }
  // Lo and Hi give the limits in ascending order, since minV may be above maxV.
  int Lo() const { return std::min(minV, maxV); }
  int Hi() const { return std::max(minV, maxV); }
  void Step(int dir) {
    // Picks up what the user typed since the last step. If the text is not a number, the step
    // starts from the last known pos.
    ReadBuddy();
    const int inc = static_cast<int>(accel.empty() ? 1 : accel[0].nInc);
    // In a reversed range up means towards the smaller number, so the sign flips.
    const int delta = dir * inc * (maxV >= minV ? 1 : -1);
    NMUPDOWN n;
    n.iPos = pos;
    n.iDelta = delta;
    // A non-zero answer cancels the step. The listener may also change iDelta, which is why the
    // sum below uses n.iDelta and not delta.
    if (Notify(&n.hdr, UDN_DELTAPOS)) return;
    int v = pos + n.iDelta;
    // With range 0..10, one step up from 10 gives 11, which wraps to 0 under UDS_WRAP and
    // otherwise stays at 10.
    if (v > Hi()) v = (Style() & UDS_WRAP) ? Lo() : Hi();
    if (v < Lo()) v = (Style() & UDS_WRAP) ? Hi() : Lo();
    if (v != pos) {
      pos = v;
      UpdateBuddy();
    }
    // Sent even if the value stayed at its limit; only a cancelled step sends nothing.
    Send(SB_THUMBPOSITION);
  }
  void Send(int code) { Scroll(!Horz(), code, pos); }
  void Paint(HDC dc) override {
    const Rect c = Client();
    Rect a = c, b = c;
    if (Horz()) {
      a.right = b.left = c.Width() / 2;
      DrawFrameControl(dc, &a, DFC_SCROLL, DFCS_SCROLLLEFT | (pressed < 0 ? DFCS_PUSHED : 0));
      DrawFrameControl(dc, &b, DFC_SCROLL, DFCS_SCROLLRIGHT | (pressed > 0 ? DFCS_PUSHED : 0));
    } else {
      a.bottom = b.top = c.Height() / 2;
      DrawFrameControl(dc, &a, DFC_SCROLL, DFCS_SCROLLUP | (pressed > 0 ? DFCS_PUSHED : 0));
      DrawFrameControl(dc, &b, DFC_SCROLL, DFCS_SCROLLDOWN | (pressed < 0 ? DFCS_PUSHED : 0));
    }
  }

  LRESULT Proc(UINT m, WPARAM w, LPARAM l) override {
    LRESULT r = 0;
    if (PaintMessage(m, w, &r)) return r;
    switch (m) {
      case WM_CREATE:
        // The buddy is the window just before this one in Z order, so it has to exist already. If
        // there is none, SetBuddy receives null and does nothing more.
        if (Style() & UDS_AUTOBUDDY) SetBuddy(GetWindow(hwnd, GW_HWNDPREV));
        return 0;
      case WM_DESTROY:
        // The buddy may have been destroyed first, so its handle is checked before the subclass is
        // removed.
        if (buddy && (Style() & UDS_ARROWKEYS) && IsWindow(buddy)) RemoveWindowSubclass(buddy, &BuddyProc, 0x0D);
        return 0;
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK: {
        const Rect c = Client();
        const Point p = MousePoint(l);
        // The right half, or the upper half of a vertical control, counts as +1, matching the
        // halves that Paint draws.
        pressed = Horz() ? (p.x >= c.Width() / 2 ? 1 : -1) : (p.y < c.Height() / 2 ? 1 : -1);
        SetCapture(hwnd);
        Invalidate();
        Step(pressed);
        SetTimer(hwnd, kRepeatTimer, kFirstRepeat, nullptr);
        return 0;
      }
      case WM_TIMER:
        if (w == kRepeatTimer && pressed) {
          SetTimer(hwnd, kRepeatTimer, kRepeat, nullptr);
          Step(pressed);
        }
        return 0;
      case WM_LBUTTONUP:
      case WM_CAPTURECHANGED:
        if (!pressed) return 0;
        pressed = 0;
        KillTimer(hwnd, kRepeatTimer);
        if (m == WM_LBUTTONUP) EndCapture();
        Invalidate();
        Send(SB_ENDSCROLL);
        return 0;
      case UDM_SETRANGE:
        // The maximum is in the low word and the minimum in the high word, both signed. pos is not
        // adjusted here; the next step or UDM_SETPOS brings it into range.
        maxV = static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(l)));
        minV = static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(l)));
        return 0;
      case UDM_GETRANGE:
        return MAKELPARAM(maxV, minV);
      case UDM_SETRANGE32:
        minV = static_cast<int>(static_cast<LPARAM>(w));
        maxV = static_cast<int>(l);
        return 0;
      case UDM_GETRANGE32:
        if (w) *reinterpret_cast<int*>(w) = minV;
        if (l) *reinterpret_cast<int*>(l) = maxV;
        return 0;
      case UDM_SETPOS:
      case UDM_SETPOS32: {
        // Reads the buddy first, so the returned old value includes what the user typed.
        ReadBuddy();
        const int old = pos;
        const int v = m == UDM_SETPOS ? static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(l)))
                                      : static_cast<int>(l);
        pos = std::clamp(v, Lo(), Hi());
        UpdateBuddy();
        return old;
      }
      case UDM_GETPOS: {
        const bool ok = ReadBuddy();
        // The high word is 1 when the buddy's text is not a number; the low word then holds the
        // last known position, cut to 16 bits.
        return MAKELPARAM(pos, ok ? 0 : 1);
      }
      case UDM_GETPOS32: {
        const bool ok = ReadBuddy();
        if (l) *reinterpret_cast<BOOL*>(l) = ok ? FALSE : TRUE;
        return pos;
      }
      case UDM_SETBUDDY: {
        Hwnd old = buddy;
        SetBuddy(reinterpret_cast<Hwnd>(w));
        return reinterpret_cast<LRESULT>(old);
      }
      case UDM_GETBUDDY:
        return reinterpret_cast<LRESULT>(buddy);
      case UDM_SETBASE: {
        if (w != 10 && w != 16) return 0;
        const int old = base;
        base = static_cast<int>(w);
        // Rewrites the buddy's text in the new base, so 255 turns into 0xFF.
        UpdateBuddy();
        return old;
      }
      case UDM_GETBASE:
        return base;
      case UDM_SETACCEL: {
        const auto* a = reinterpret_cast<const UDACCEL*>(l);
        // An empty table is refused, and the one in use stays in place.
        if (!a || w == 0) return FALSE;
        accel.assign(a, a + w);
        return TRUE;
      }
      case UDM_GETACCEL: {
        auto* a = reinterpret_cast<UDACCEL*>(l);
        // Copies no more entries than the caller has room for but returns the full count, so a
        // call with a null pointer can ask for the size.
        const std::size_t n = std::min<std::size_t>(w, accel.size());
        for (std::size_t i = 0; a && i < n; ++i) a[i] = accel[i];
        return static_cast<LRESULT>(accel.size());
      }
      default:
        return Def(m, w, l);
    }
  }
};

}  // namespace

// The classes sit in an unnamed namespace and cannot be named from other files; these pointers are
// the window procedures that ClassProc provides for them.
const WNDPROC ScrollBarProc = &ClassProc<ScrollBarCtl>;
const WNDPROC TrackbarProc = &ClassProc<TrackbarCtl>;
const WNDPROC ProgressProc = &ClassProc<ProgressCtl>;
const WNDPROC UpDownProc = &ClassProc<UpDownCtl>;

}  // namespace plat::ui::ctl
