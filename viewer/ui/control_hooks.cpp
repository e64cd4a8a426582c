/*
 * Gives standard controls and dialogs a scheme-coloured look by taking over parts of their
 * painting. A WH_CALLWNDPROC hook on a thread spots new windows; HookDialog and HookControl then
 * have a handler made, record it by window and let it subclass the window, after which
 * ControlWndProc routes messages to it. Painter-based handlers attach to the window by themselves
 * instead. One mutex guards the shared maps and is let go before handlers run, because their
 * messages come back through the same maps. A timer on the controls' own thread moves the hot mark
 * with the cursor. A handler lives until its window is destroyed or it is released, and Shutdown
 * takes down whatever is left.
 */
#include "viewer/ui/control_hooks.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/sync/thread.h"
#include "platform/ui/resources.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/theme.h"
#include "viewer/core/trans_engine.h"
#include "viewer/ui/check_button.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/control_kinds.h"
#include "viewer/ui/cool_scroll.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/draw_layer.h"
#include "viewer/ui/subclass_controls.h"
#include "viewer/ui/ui_resources.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ctlpaint::Scheme;
using ui::Hwnd;
using ui::Rect;
using CCMCore = CControlHooks::CCMCore;
using CCMControl = CControlHooks::CCMControl;

// The mutex guards the three maps and is not recursive. Subclassing, font changes and redraws can
// send messages that reach FindHandler, which locks again, so they must run with the lock
// released. The mode stands outside the lock as an atomic.
struct CControlHooks::State {
  mutable std::mutex lock;
  std::map<Hwnd, CCMCore*> controls;
  std::map<Hwnd, CCMCore*> dialogs;
  struct Thread {
    w::HHOOK hook = nullptr;
    // An entry can stay in the map with this false: either its hook was removed from another
    // thread, or the thread hooked a control without having a hook. It then exists for the timer
    // and the hot window.
    bool hooked = false;
    w::UINT_PTR timer = 0;
    // Null while the cursor is over no hooked control of this thread.
    Hwnd hot = nullptr;
  };
  std::map<DWORD, Thread> threads;
  std::atomic<int> mode{0};
};

// The state is allocated and never deleted, so the destructor of the static CControlHooks instance
// can still run Shutdown at process exit.
CControlHooks::State& CControlHooks::Shared() {
  static State* state = new State;  // outlives every window of the process
  return *state;
}

class CControlHooksAccess {
 public:
  // The hook handle of a hooked thread, null when it has none.
  static w::HHOOK HookOf(DWORD tid) {
    CControlHooks::State& s = CControlHooks::Shared();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.threads.find(tid);
    return it != s.threads.end() && it->second.hooked ? it->second.hook : nullptr;
  }
};

namespace {

DWORD ThreadOf(Hwnd h) {
  return ui::GetWindowThreadProcessId(h, nullptr);
}

// Ignores case but needs the whole name to match: "EDIT" passes for "Edit", "RichEdit" does not.
bool ClassIs(Hwnd h, const wchar_t* name) {
  const std::wstring c = ui::GetClassName(h);
  if (c.size() != std::wcslen(name)) return false;
  for (std::size_t i = 0; i < c.size(); ++i)
    if (std::towlower(c[i]) != std::towlower(name[i])) return false;
  return true;
}

// Procedure shared by subclassed windows; the handler is looked up anew for each message. A window
// without a handler, for instance one whose release is already under way, gets default handling.
w::LRESULT ControlWndProc(Hwnd h, w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  CCMCore* handler = CControlHooks::Instance().FindHandler(h);
  if (!handler || handler->GetHwnd() != h) return ui::DefWindowProc(h, m, wp, lp);
  return handler->WindowProc(m, wp, lp);
}

w::LRESULT DialogWndProc(Hwnd h, w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  return ControlWndProc(h, m, wp, lp);
}

// The timer has no window, so its callback runs on the thread that set it, and TrackHotControl can
// take the current thread as the one to track.
void HotTrackTimerProc(Hwnd, w::UINT, w::UINT_PTR, DWORD) {
  CControlHooks::Instance().TrackHotControl();
}

w::LRESULT ControlHookProc(int code, w::WPARAM wp, w::LPARAM lp);

// The layer's "ComboLBox" procedure, below the program's own class.
std::atomic<w::WNDPROC> g_systemComboList{nullptr};

// The system procedure runs before the scroll bars are added or removed, so creation is known to
// have succeeded (a result of -1 means it failed) and teardown comes after the list's own.
// WM_CAPTURECHANGED is dropped before the system procedure sees it.
w::LRESULT ComboListWndProc(Hwnd h, w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  if (m == w::WM_CAPTURECHANGED) return 0;
  const w::WNDPROC system = g_systemComboList.load();
  const w::LRESULT r =
      system ? ui::CallWindowProc(system, h, m, wp, lp) : ui::DefWindowProc(h, m, wp, lp);
  if (m == w::WM_CREATE && r != -1)
    AddCoolScrollBars(h, w::TRUE);
  else if (m == w::WM_DESTROY)
    RemoveCoolScrollBars(h);
  return r;
}

}  // namespace

// Registers a class of the same name inside this module, so combo boxes' lists can be created with
// ComboListWndProc. The static initialiser runs once, and later calls return the first result.
bool CControlHooks::RegisterComboListClass() {
  static const bool registered = [] {
    ui::InitCommonControls();
    w::WNDCLASS wc;
    if (!ui::GetClassInfo(nullptr, L"ComboLBox", &wc)) return false;
    if (wc.lpfnWndProc == &ComboListWndProc) return true;
    // Saved before registration, since a list created straight afterwards already needs the system
    // procedure for its WM_CREATE.
    g_systemComboList = wc.lpfnWndProc;
    wc.lpfnWndProc = &ComboListWndProc;
    // Without this flag the class is local to the module, and a local class is found ahead of the
    // system class of the same name.
    wc.style &= ~w::CS_GLOBALCLASS;
    wc.hInstance = ui::GetModuleHandle(nullptr);
    wc.lpszClassName = L"ComboLBox";
    return ui::RegisterClass(&wc) != 0;
  }();
  return registered;
}

// CCMCore

CCMCore::~CCMCore() = default;

// The window is stored before the procedure is swapped, because ControlWndProc passes a message on
// only if the handler's window matches. The handler must already be in the maps for the same
// reason.
void CCMCore::Subclass(Hwnd hwnd, w::WNDPROC proc) {
  m_hWnd = hwnd;
  m_pOldProc = reinterpret_cast<w::WNDPROC>(
      ui::SetWindowLongPtr(hwnd, w::GWLP_WNDPROC, reinterpret_cast<w::LONG_PTR>(proc)));
  SetupFont();
}

// Puts the old procedure back only while one of ours is still on top. If someone subclassed the
// window later, writing the old procedure would cut theirs off.
void CCMCore::Unsubclass() {
  if (!m_hWnd || !m_pOldProc) return;
  if (ui::GetWindowLongPtr(m_hWnd, w::GWLP_WNDPROC) ==
      reinterpret_cast<w::LONG_PTR>(&ControlWndProc) ||
      ui::GetWindowLongPtr(m_hWnd, w::GWLP_WNDPROC) ==
          reinterpret_cast<w::LONG_PTR>(&DialogWndProc))
    ui::SetWindowLongPtr(m_hWnd, w::GWLP_WNDPROC, reinterpret_cast<w::LONG_PTR>(m_pOldProc));
}

w::LRESULT CCMCore::CallOld(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  return m_pOldProc ? ui::CallWindowProc(m_pOldProc, m_hWnd, m, wp, lp)
                    : ui::DefWindowProc(m_hWnd, m, wp, lp);
}

// WM_NCDESTROY is the last message a window gets, so this is where the handler ends. The old
// procedure sees it first; then m_bWindowGone keeps the release from restoring a font on a dying
// window. The release deletes this object, so no member may be touched after it, which is why the
// window is copied to a local. The handler's name decides which map is searched.
w::LRESULT CCMCore::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  if (m == w::WM_NCDESTROY) {
    const Hwnd h = m_hWnd;
    CallOld(m, wp, lp);
    m_bWindowGone = true;
    if (ClassIs(h, L"#32770") && CControlHooks::Instance().HandlerName(h) == "CCMDialog")
      CControlHooks::Instance().ReleaseDialog(h);
    else
      CControlHooks::Instance().ReleaseControl(h);
    return 0;
  }
  return CallOld(m, wp, lp);
}

// Gives the window a copy of its font with DEFAULT_CHARSET. A window without a font gets a copy of
// the stock GUI font; one whose own font already has a character set other than ANSI_CHARSET is
// left as it is, and m_font stays empty.
void CCMCore::SetupFont() {
  w::HFONT font = ctlpaint::FontOf(m_hWnd);
  const bool own = font != nullptr;
  if (!font) font = static_cast<w::HFONT>(ui::GetStockObject(w::DEFAULT_GUI_FONT));
  w::LOGFONT lf;
  if (!ui::GetObject(font, sizeof lf, &lf)) return;
  if (own && lf.lfCharSet != w::ANSI_CHARSET) return;
  lf.lfCharSet = w::DEFAULT_CHARSET;
  if (!m_font.CreateFontIndirect(&lf)) return;
  // Posted, so the font changes only when the thread next handles its messages, after the
  // subclassing is complete.
  ui::PostMessage(m_hWnd, w::WM_SETFONT, reinterpret_cast<w::WPARAM>(m_font.m_hObject), w::TRUE);
  m_hOldFont = own ? font : nullptr;
}

// Sent rather than posted: the window must have let go of the copy before the handler that holds
// it is deleted. A null m_hOldFont returns the window to the system font.
void CCMCore::RestoreFont() {
  if (!m_font.m_hObject || !ui::IsWindow(m_hWnd)) return;
  ui::SendMessage(m_hWnd, w::WM_SETFONT, reinterpret_cast<w::WPARAM>(m_hOldFont), w::TRUE);
}

// Compares with the hot window of the control's own thread, so each thread has its own hot
// control.
w::BOOL CCMControl::IsNotHot() {
  return CControlHooks::Instance().HotWindow(ThreadOf(m_hWnd)) != m_hWnd ? w::TRUE : w::FALSE;
}

namespace {

// Handlers that also carry cool scroll bars.
template <class Base>
class WithCoolBars : public Base {
 public:
  void Subclass(Hwnd hwnd, w::WNDPROC proc) override {
    Base::Subclass(hwnd, proc);
    AddCoolScrollBars(hwnd, w::FALSE);
  }
  void Unsubclass() override {
    // Undone in the reverse order of Subclass: the bars go while the handler's procedure is still
    // in place.
    RemoveCoolScrollBars(this->m_hWnd);
    Base::Unsubclass();
  }
};

class CCMEditImpl : public CCMControl {
 public:
  const char* Name() const override { return "CCMEdit"; }
  w::LRESULT WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) override {
    switch (m) {
      // Frame and text colours both depend on the enabled state, so client area and frame are
      // redrawn together. The old procedure does not see this message.
      case w::WM_ENABLE:
        ui::InvalidateRect(m_hWnd, nullptr, w::TRUE);
        ui::SendMessage(m_hWnd, w::WM_NCPAINT, 0, 0);
        return 0;
      case w::WM_PAINT:
        // An enabled edit paints its own text; only the disabled look is drawn here.
        if (ctlpaint::Enabled(m_hWnd)) return CallOld(m, wp, lp);
        PaintDisabled();
        return 0;
      case w::WM_NCPAINT:
        PaintFrames();
        return 0;
      default:
        return CCMControl::WindowProc(m, wp, lp);
    }
  }

 private:
  void PaintDisabled() {
    w::PAINTSTRUCT ps;
    w::HDC dc = ui::BeginPaint(m_hWnd, &ps);
    const Rect client = ctlpaint::ClientRect(m_hWnd);
    w::HGDIOBJ old = ui::SelectObject(dc, ctlpaint::FontOf(m_hWnd));
    ui::SetTextColor(dc, Scheme(0x80000135));
    ui::SetBkMode(dc, w::TRANSPARENT);
    ctlpaint::Fill(dc, client, Scheme(0x80000133));
    std::wstring text = ui::GetWindowText(m_hWnd);
    Rect r = client;
    ui::DrawText(dc, text, &r, w::DT_SINGLELINE);
    ui::SelectObject(dc, old);
    ui::EndPaint(m_hWnd, &ps);
  }
  // Draws two one-pixel rings in window coordinates. The outer colour depends on the enabled state
  // alone, the inner one also on ES_READONLY, so a read-only edit keeps the enabled outer ring but
  // gets the disabled inner one.
  void PaintFrames() {
    const bool enabled = ctlpaint::Enabled(m_hWnd);
    const bool readOnly = (ctlpaint::Style(m_hWnd) & w::ES_READONLY) != 0;
    w::HDC dc = ui::GetWindowDC(m_hWnd);
    Rect outer = ctlpaint::WindowRect0(m_hWnd);
    const Hwnd next = ui::GetWindow(m_hWnd, w::GW_HWNDNEXT);
    Rect frame = outer;
    // With an up-down control next in z-order the outer ring ends one pixel earlier: a
    // 100-pixel-wide edit gets a 99-pixel ring. The inner ring is still measured from the full
    // rectangle.
    if (next && ClassIs(next, L"msctls_updown32")) frame.right -= 1;
    FrameRectColor(dc, frame, Scheme(enabled ? 0x80000131 : 0x80000134));
    FrameRectColor(dc, ctlpaint::Deflate(outer, 1),
                   Scheme(enabled && !readOnly ? 0x80000130 : 0x80000133));
    ui::ReleaseDC(m_hWnd, dc);
  }
};

class CCMZorListBoxImpl : public CCMControl {
 public:
  const char* Name() const override { return "CCMZorListBox"; }
  w::LRESULT WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) override {
    if (m == w::WM_NCPAINT) {
      Redraw();
      return 0;
    }
    return CCMControl::WindowProc(m, wp, lp);
  }
  // Draws the frame from WM_NCPAINT, and again when the hot state changes or a dialog has just
  // been hooked. The window check covers calls that do not come from the window's own messages.
  void Redraw() override {
    if (!ui::IsWindow(m_hWnd)) return;
    w::HDC dc = ui::GetWindowDC(m_hWnd);
    const Rect r = ctlpaint::WindowRect0(m_hWnd);
    FrameRectColor(dc, r, Scheme(0x80000011));
    ui::Point origin{0, 0};
    ui::ClientToScreen(m_hWnd, &origin);
    Rect wr;
    ui::GetWindowRect(m_hWnd, &wr);
    // The border width is the distance from the window's left edge to its client area. With a
    // border of 2 the second ring is inset by 1 and lies directly against the client area; with 0
    // or 1 the inset is 0 and it covers the first ring.
    const int border = origin.x - wr.left;
    FrameRectColor(dc, ctlpaint::Deflate(r, std::max(border - 1, 0)), Scheme(0x800000C7));
    ui::ReleaseDC(m_hWnd, dc);
  }
};

class CCMZorTreeCtrlImpl : public CCMControl {
 public:
  const char* Name() const override { return "CCMZorTreeCtrl"; }
};

// Keeps the caption itself once WM_SETTEXT has arrived, so the old procedure neither stores nor
// draws a new one. Until then text requests go to the old procedure, which still holds the caption
// from creation.
class CCMZorGroupBoxImpl : public CCMControl {
 public:
  const char* Name() const override { return "CCMZorGroupBox"; }
  w::LRESULT WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) override {
    switch (m) {
      case w::WM_SETTEXT:
        m_text = lp ? reinterpret_cast<const wchar_t*>(lp) : L"";
        m_hasOwnText = true;
        ui::InvalidateRect(m_hWnd, nullptr, w::TRUE);
        return 0;
      case w::WM_GETTEXT:
        if (!m_hasOwnText) return CallOld(m, wp, lp);
        if (wp == 0 || !lp) return static_cast<w::LRESULT>(m_text.size());
        {
          auto* out = reinterpret_cast<wchar_t*>(lp);
          // Room is kept for the terminator: a buffer of 5 receives "Opti" from "Options". A size
          // of 0 has been answered above, since 0 - 1 would wrap to a huge count.
          const std::size_t n = std::min<std::size_t>(m_text.size(), wp - 1);
          std::copy_n(m_text.c_str(), n, out);
          out[n] = 0;
        }
        return static_cast<w::LRESULT>(m_text.size());
      case w::WM_GETTEXTLENGTH:
        if (!m_hasOwnText) return CallOld(m, wp, lp);
        return static_cast<w::LRESULT>(m_text.size());
      case w::WM_ENABLE:
        ui::InvalidateRect(m_hWnd, nullptr, w::TRUE);
        return 0;
      // Neither message reaches the old procedure, and the WM_SETFONT that SetupFont posts ends
      // here too.
      case w::WM_SETFONT:
      case w::WM_UPDATEUISTATE:
        return 0;
      case w::WM_PAINT:
        Paint();
        return 0;
      default:
        return CCMControl::WindowProc(m, wp, lp);
    }
  }

  std::wstring m_text;
  bool m_hasOwnText = false;

 private:
  void Paint() {
    w::PAINTSTRUCT ps;
    w::HDC hdc = ui::BeginPaint(m_hWnd, &ps);
    ctlpaint::DcRef dc(hdc);
    const Rect client = ctlpaint::ClientRect(m_hWnd);
    ui::Pen pen;
    pen.CreatePen(w::PS_SOLID, 1, Scheme(0x80000060));
    w::HGDIOBJ oldPen = dc.SelectObject(pen.m_hObject);
    w::HGDIOBJ oldBrush = dc.SelectStockObject(w::NULL_BRUSH);
    dc.SetTextColor(ctlpaint::Enabled(m_hWnd) ? Scheme(0x80000061)
                                              : GetSchemeColor(w::COLOR_GRAYTEXT));
    dc.SetBkMode(w::TRANSPARENT);
    w::HFONT font = ctlpaint::FontOf(m_hWnd);
    w::HGDIOBJ oldFont = dc.SelectObject(font);
    if (m_hasOwnText) {
      // This string is only measured, never drawn. Its height gives the strip along the top that
      // is cleared, so that an earlier caption does not show beneath the new one.
      std::wstring probe = CTransEngine::GetInstance()->LoadString(4501);
      Rect m = client;
      ui::DrawText(hdc, probe, &m, w::DT_SINGLELINE | w::DT_CALCRECT);
      ctlpaint::Fill(hdc, Rect{client.left, client.top, client.right, client.top + m.Height()},
                     Scheme(0x80000011));
    }
    wchar_t buffer[512] = {};
    // Goes through this handler's own WM_GETTEXT, so it yields the stored text or the creation
    // caption, cut to 511 characters.
    ui::SendMessage(m_hWnd, w::WM_GETTEXT, 512, reinterpret_cast<w::LPARAM>(buffer));
    const std::wstring caption = buffer;
    ui::Size extent{0, 0};
    if (!caption.empty())
      ui::GetTextExtentPoint32(hdc, caption.c_str(), static_cast<int>(caption.size()), &extent);
    Rect captionRect{9, client.top, client.right - 2, client.bottom};
    int frameTop = client.top + 6;
    int gapLeft = 0, gapRight = 0;
    if (!caption.empty()) {
      // The frame's top line runs through the middle of the caption. For a caption 40 wide and 16
      // high at top 0, the line lies at 8, the text spans 9 to 49 and the gap 7 to 51, two pixels
      // more on either side. Without a caption the line lies at 6 and has no gap.
      frameTop = client.top + extent.cy / 2;
      gapLeft = 7;
      gapRight = extent.cx + 11;
      captionRect.bottom = captionRect.top + extent.cy;
    }
    // Inside a MprToolBar parent neither frame nor caption is drawn.
    if (KindOfWindow(ui::GetParent(m_hWnd)) != ControlKind::MprToolBar) {
      const Rect frame{client.left, frameTop, client.right, client.bottom};
      dc.RoundRect(&frame, ui::Point{5, 5});
      if (gapRight > gapLeft) {
        ui::Pen gap;
        gap.CreatePen(w::PS_SOLID, 1, Scheme(0x80000011));
        w::HGDIOBJ op = dc.SelectObject(gap.m_hObject);
        dc.MoveTo(gapLeft, frameTop);
        dc.LineTo(gapRight, frameTop);
        dc.SelectObject(op);
      }
      if (!caption.empty()) {
        Rect measured = captionRect;
        std::wstring copy = caption;
        ui::DrawText(hdc, copy, &measured, w::DT_SINGLELINE | w::DT_CALCRECT);
        if (measured.Width() > captionRect.Width()) {
          DrawTextFitted(&dc, caption, captionRect, w::DT_SINGLELINE, nullptr, false, true);
          ui::Pen edge;
          edge.CreatePen(w::PS_SOLID, 1, Scheme(0x80000060));
          w::HGDIOBJ op = dc.SelectObject(edge.m_hObject);
          // A caption this wide pushes the gap past the right end of the frame line, so the end is
          // drawn again. In a client area 100 wide the text stops at 98 and the line runs from 100
          // back towards 98, which LineTo leaves out.
          dc.MoveTo(captionRect.right + 2, frameTop);
          dc.LineTo(client.right - 2, frameTop);
          dc.SelectObject(op);
        } else {
          copy = caption;
          ui::DrawText(hdc, copy, &captionRect, w::DT_SINGLELINE);
        }
      }
    }
    // The old objects must go back before the pen leaves scope, as GDI does not delete a pen that
    // is still selected into a device context.
    dc.SelectObject(oldFont);
    dc.SelectObject(oldPen);
    dc.SelectObject(oldBrush);
    ui::EndPaint(m_hWnd, &ps);
  }
};

class CCMProgressbarImpl : public CCMControl {
 public:
  const char* Name() const override { return "CCMProgressbar"; }
  w::LRESULT WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) override {
    switch (m) {
      case w::WM_PAINT: {
        w::PAINTSTRUCT ps;
        w::HDC dc = ui::BeginPaint(m_hWnd, &ps);
        PaintFill(dc);
        ui::EndPaint(m_hWnd, &ps);
        return 0;
      }
      case w::WM_ERASEBKGND:
        DrawFrame();
        return 0;
      case w::WM_NCPAINT:
        DrawFrame();
        // The gradient just drawn covers the bar, so the next paint must fill from the start
        // again.
        m_lastEnd = 0;
        return 0;
      default:
        return CCMControl::WindowProc(m, wp, lp);
    }
  }
  // Right edge of the part already filled, in client pixels; PaintFill continues from here instead
  // of drawing the whole bar each time.
  double m_lastEnd = 0;

 private:
  void DrawFrame() {
    w::HDC hdc = ui::GetWindowDC(m_hWnd);
    ctlpaint::DcRef dc(hdc);
    Rect r = ctlpaint::WindowRect0(m_hWnd);
    FrameRectColor(hdc, r, Scheme(0x80000095));
    r = ctlpaint::Deflate(r, 1);
    FrameRectColor(hdc, r, Scheme(0x80000094));
    FillVerticalGradient(&dc, ctlpaint::Deflate(r, 1), Scheme(0x80000090), Scheme(0x80000091));
    ui::ReleaseDC(m_hWnd, hdc);
  }
  // With range 0 to 100, position 50 and a client width of 200, the fill ends at 100; if the last
  // one ended at 60, only 60 to 100 is drawn. When the position falls back, the fill starts over
  // from the left. An empty range returns early, which also prevents a division by zero.
  void PaintFill(w::HDC hdc) {
    const int upper = static_cast<int>(ui::SendMessage(m_hWnd, w::PBM_GETRANGE, w::FALSE, 0));
    const int lower = static_cast<int>(ui::SendMessage(m_hWnd, w::PBM_GETRANGE, w::TRUE, 0));
    const int pos = static_cast<int>(ui::SendMessage(m_hWnd, w::PBM_GETPOS, 0, 0));
    if (upper == 0 || pos <= 0 || upper == lower) return;
    const Rect client = ctlpaint::ClientRect(m_hWnd);
    const float fraction = static_cast<float>(pos) / static_cast<float>(upper - lower);
    int end = client.left + static_cast<int>(client.Width() * fraction);
    int start = static_cast<int>(m_lastEnd);
    if (m_lastEnd > end) start = 0;
    // The first pixel column is left free, and so is the last one when the bar is full.
    if (start == 0) start = 1;
    if (fraction == 1.0f) end -= 1;
    ctlpaint::DcRef dc(hdc);
    FillVerticalGradient(&dc, Rect{start, client.top + 1, end, client.bottom - 1},
                         Scheme(0x80000092), Scheme(0x80000093));
    m_lastEnd = end;
  }
};

class CCMUpDownImpl : public CCMControl {
 public:
  const char* Name() const override { return "CCMUpDown"; }
  w::LRESULT WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) override {
    if (m == w::WM_PAINT) {
      w::PAINTSTRUCT ps;
      w::HDC hdc = ui::BeginPaint(m_hWnd, &ps);
      ctlpaint::DcRef dc(hdc);
      Paint(&dc);
      ui::EndPaint(m_hWnd, &ps);
      return 0;
    }
    return CCMControl::WindowProc(m, wp, lp);
  }
  void Paint(ui::Dc* dc) {
    Rect r = ctlpaint::ClientRect(m_hWnd);
    // One pixel short on the right and at the bottom, so the rectangle's outline stays inside the
    // client area.
    Rect face{r.left, r.top, r.right - 1, r.bottom - 1};
    ctlpaint::Fill(dc->m_hDC, face, Scheme(0x80000012));
    ui::Pen pen;
    pen.CreatePen(w::PS_SOLID, 1, Scheme(0x80000131));
    w::HGDIOBJ op = dc->SelectObject(pen.m_hObject);
    w::HGDIOBJ ob = dc->SelectStockObject(w::NULL_BRUSH);
    dc->Rectangle(&face);
    dc->SelectObject(op);
    dc->SelectObject(ob);
    const int mid = (r.top + r.bottom) / 2;
    DrawArrow(dc, Rect{r.left + 6, r.top + 3, r.right - 6, mid - 3}, 2, Scheme(0x80000015));
    // The remainder term evens out the halves. At height 20 the middle is 10 and the arrows span 3
    // to 7 and 13 to 17; at height 22 the middle is 11 and they span 3 to 8 and 14 to 18.
    DrawArrow(dc, Rect{r.left + 6, mid + 3, r.right - 6, r.bottom - (mid % 2) - 3}, 3,
              Scheme(0x80000015));
  }
};

// Draws the whole control itself but passes mouse messages on to the old procedure, which still
// moves the thumb. The three flags only choose the thumb's colours and decide when to repaint it.
class CCMTrackbarImpl : public CCMControl {
 public:
  const char* Name() const override { return "CCMTrackbar"; }
  w::LRESULT WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) override {
    switch (m) {
      case w::WM_PAINT: {
        w::PAINTSTRUCT ps;
        w::HDC dc = ui::BeginPaint(m_hWnd, &ps);
        DrawControl(dc, ctlpaint::ClientRect(m_hWnd));
        ui::EndPaint(m_hWnd, &ps);
        return 0;
      }
      case w::WM_LBUTTONDOWN: {
        const Rect thumb = Thumb();
        if (thumb.Contains(ctlpaint::PointOf(lp))) {
          m_thumbHot = m_dragging = m_pressedLook = true;
          ui::SetCapture(m_hWnd);
          ui::InvalidateRect(m_hWnd, &thumb, w::FALSE);
        }
        return CallOld(m, wp, lp);
      }
      case w::WM_MOUSEMOVE: {
        const Rect thumb = Thumb();
        // While dragging, the thumb counts as hovered even when the cursor slides off it.
        const bool over = m_dragging || thumb.Contains(ctlpaint::PointOf(lp));
        const bool pressed = m_dragging;
        if (pressed != m_pressedLook) {
          m_pressedLook = pressed;
          ui::InvalidateRect(m_hWnd, &thumb, w::FALSE);
        }
        if (over && !m_thumbHot) {
          // Capture is taken on mere hovering, so that the move leaving the thumb is still
          // reported when it also leaves the window. TrackHotControl does nothing while capture is
          // held.
          if (ui::GetCapture() != m_hWnd) ui::SetCapture(m_hWnd);
          ui::InvalidateRect(m_hWnd, &thumb, w::FALSE);
        } else if (!over && m_thumbHot) {
          if (!m_dragging && ui::GetCapture() == m_hWnd) ui::ReleaseCapture();
          ui::InvalidateRect(m_hWnd, &thumb, w::FALSE);
        }
        m_thumbHot = over;
        return CallOld(m, wp, lp);
      }
      case w::WM_LBUTTONUP: {
        const Hwnd h = m_hWnd;
        m_thumbHot = m_dragging = m_pressedLook = false;
        const Rect thumb = Thumb();
        // Released over the thumb, the capture is kept on this path, and the next move marks the
        // thumb as hot again.
        if (!thumb.Contains(ctlpaint::PointOf(lp)) && ui::GetCapture() == h) ui::ReleaseCapture();
        if (ui::IsWindow(h)) ui::InvalidateRect(h, &thumb, w::FALSE);
        return CallOld(m, wp, lp);
      }
      default:
        return CCMControl::WindowProc(m, wp, lp);
    }
  }
  void DrawControl(w::HDC hdc, const Rect& client) override {
    const DWORD style = ctlpaint::Style(m_hWnd);
    Rect channel;
    ui::SendMessage(m_hWnd, w::TBM_GETCHANNELRECT, 0, reinterpret_cast<w::LPARAM>(&channel));
    const Rect thumb = Thumb();
    if (style & w::TBS_VERT) {
      const int thickness = channel.Height();
      // For a vertical bar the channel comes back in horizontal form, so its sides are swapped and
      // it is centred on the thumb. With the thumb at 4, 20 wide, and a channel 4 thick, x is 4 +
      // 1 + (10 - 2) = 13; without TBS_LEFT it becomes 12 with TBS_BOTH and 11 otherwise.
      int x = thumb.left + 1 + (thumb.Width() / 2 - thickness / 2);
      if (!(style & w::TBS_LEFT)) x -= (style & w::TBS_BOTH) ? 1 : 2;
      channel = Rect{x, channel.left, x + thickness, channel.right};
    }
    ctlpaint::Fill(hdc, client, Scheme(0x80000011));
    const bool enabled = ctlpaint::Enabled(m_hWnd);
    FrameRectColor(hdc, channel, Scheme(enabled ? 0x800000A1 : 0x800000A1));
    FrameRectColor(hdc, ctlpaint::Deflate(channel, 1), Scheme(enabled ? 0x800000A0 : 0x800000B1));
    if (!(style & w::TBS_NOTHUMB)) DrawThumb(hdc, thumb);
  }
  void DrawThumb(w::HDC hdc, const Rect& thumb) {
    const DWORD style = ctlpaint::Style(m_hWnd);
    if (!ctlpaint::Enabled(m_hWnd)) {
      FrameRectColor(hdc, thumb, Scheme(0x800000AE));
      FrameRectColor(hdc, ctlpaint::Deflate(thumb, 1), Scheme(0x800000AF));
      ctlpaint::Fill(hdc, ctlpaint::Deflate(thumb, 2), Scheme(0x800000B0));
      return;
    }
    if (!(style & w::TBS_BOTH)) return;
    // In order: outer ring, inner ring, and the two ends of the gradient. The pressed set needs
    // the hot flag as well.
    std::uint32_t c[4] = {0x800000A8, 0x800000AB, 0x800000A2, 0x800000A3};
    if (m_thumbHot && m_pressedLook) {
      c[0] = 0x800000AA;
      c[1] = 0x800000AD;
      c[2] = 0x800000A6;
      c[3] = 0x800000A7;
    } else if (m_thumbHot) {
      c[0] = 0x800000A9;
      c[1] = 0x800000AC;
      c[2] = 0x800000A4;
      c[3] = 0x800000A5;
    }
    FrameRectColor(hdc, thumb, Scheme(c[0]));
    FrameRectColor(hdc, ctlpaint::Deflate(thumb, 1), Scheme(c[1]));
    FillGradient(hdc, ctlpaint::Deflate(thumb, 2), true, Scheme(c[2]), Scheme(c[3]));
  }
  bool m_pressedLook = false, m_thumbHot = false, m_dragging = false;

 private:
  Rect Thumb() const {
    Rect r;
    ui::SendMessage(m_hWnd, w::TBM_GETTHUMBRECT, 0, reinterpret_cast<w::LPARAM>(&r));
    return r;
  }
};

// A painter whose window's end releases its handler.
template <class Painter>
class LentPainter : public Painter {
 protected:
  // ReleaseControl deletes the handler that contains this painter, so nothing here may be used
  // after it. If a release is what caused the detaching, the handler has already left the map and
  // both lookups find nothing.
  void OnDetached() override {
    CControlHooks& hooks = CControlHooks::Instance();
    if (CCMCore* h = hooks.FindHandler(m_window)) h->m_bWindowGone = true;
    hooks.ReleaseControl(m_window);
  }

 public:
  Hwnd m_window = nullptr;
};

// Adapts a self-attaching painter to the handler interface. Subclass ignores the procedure it is
// given and skips the base version, so ControlWndProc is not installed by it and no font copy is
// made. The name is kept as a bare pointer and must outlive the handler; callers pass literals.
template <class Painter>
class PainterHandler : public CCMControl {
 public:
  explicit PainterHandler(const char* name) : m_name(name) {}
  const char* Name() const override { return m_name; }
  void Subclass(Hwnd hwnd, w::WNDPROC) override {
    m_hWnd = hwnd;
    // Set before attaching, because OnDetached finds the handler through it.
    m_painter.m_window = hwnd;
    m_painter.Attach(hwnd);
  }
  void Unsubclass() override { m_painter.Detach(); }
  Painter& PainterObject() { return m_painter; }

 private:
  const char* m_name;
  LentPainter<Painter> m_painter;
};

// Colours the dialog's children through the WM_CTLCOLOR messages: text and background colours are
// set on the device context, and the returned brush fills the background. It is no CCMControl, so
// AsControl yields null for it and hot tracking passes it over.
class CCMDialogImpl : public CCMCore {
 public:
  const char* Name() const override { return "CCMDialog"; }
  w::LRESULT WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) override {
    auto dc = reinterpret_cast<w::HDC>(wp);
    auto control = reinterpret_cast<Hwnd>(lp);
    const bool enabled = control ? ctlpaint::Enabled(control) : true;
    const w::COLORREF text = GetSchemeColor(enabled ? w::COLOR_BTNTEXT : w::COLOR_GRAYTEXT);
    switch (m) {
      case w::WM_CTLCOLORMSGBOX:
      case w::WM_CTLCOLORLISTBOX:
      case w::WM_CTLCOLORDLG:
      case w::WM_CTLCOLORSCROLLBAR:
        ui::SetTextColor(dc, text);
        ui::SetBkMode(dc, w::TRANSPARENT);
        ui::SetBkColor(dc, GetSchemeColor(w::COLOR_WINDOW));
        return reinterpret_cast<w::LRESULT>(
            GetSchemeBrush(m == w::WM_CTLCOLORLISTBOX ? w::COLOR_WINDOW
                                                       : static_cast<int>(0x80000011)));
      case w::WM_CTLCOLOREDIT:
        if (ClassIs(control, L"Edit") && !ClassIs(ui::GetParent(control), L"ComboBox")) {
          ui::SetTextColor(dc, Scheme(0x80000132));
          ui::SetBkColor(dc, Scheme(0x80000130));
          return reinterpret_cast<w::LRESULT>(GetSchemeBrush(static_cast<int>(0x80000130)));
        }
        if (ClassIs(control, L"SysTreeView32"))
          return reinterpret_cast<w::LRESULT>(GetSchemeBrush(static_cast<int>(0x80000011)));
        ui::SetBkMode(dc, w::TRANSPARENT);
        ui::SetBkColor(dc, GetSchemeColor(w::COLOR_WINDOW));
        ui::SetTextColor(dc, text);
        return reinterpret_cast<w::LRESULT>(GetSchemeBrush(w::COLOR_WINDOW));
      case w::WM_CTLCOLORSTATIC: {
        // Windows sends this message instead of WM_CTLCOLOREDIT for edits that are disabled or
        // read-only. The edit inside a combo box is treated like any other static.
        if (ClassIs(control, L"Edit") && !ClassIs(ui::GetParent(control), L"ComboBox")) {
          const bool grey = !enabled || (ctlpaint::Style(control) & w::ES_READONLY);
          const std::uint32_t id = grey ? 0x80000135 : 0x80000132;
          ui::SetTextColor(dc, Scheme(id));
          // The background identifier lies two below the text one: 0x80000135 pairs with
          // 0x80000133, the pair PaintDisabled uses, and 0x80000132 with 0x80000130.
          ui::SetBkColor(dc, Scheme(id - 2));
          return reinterpret_cast<w::LRESULT>(GetSchemeBrush(static_cast<int>(id - 2)));
        }
        ui::SetBkMode(dc, w::TRANSPARENT);
        ui::SetTextColor(dc, text);
        const ControlKind parent = KindOfWindow(ui::GetParent(control));
        // On these two parents the dialog's old procedure picks the brush, and may replace the
        // colours just set.
        if (parent == ControlKind::NoteWnd || parent == ControlKind::NewNoteWnd)
          return CallOld(m, wp, lp);
        return reinterpret_cast<w::LRESULT>(GetSchemeBrush(
            static_cast<int>(parent == ControlKind::MprToolBar ? 0x80000124 : 0x80000011)));
      }
      case w::WM_PARENTNOTIFY:
        // Catches children created after HookDialog has walked the dialog. The child arrives in
        // lp; HookControl turns down one that is already hooked.
        if (w::LOWORD(wp) == w::WM_CREATE) CControlHooks::Instance().HookControl(control, nullptr);
        return CallOld(m, wp, lp);
      default:
        return CCMCore::WindowProc(m, wp, lp);
    }
  }
};

// Chooses the handler from window class and style; null means the window stays as it is. Must be
// called without the state lock, because several branches hook a child through HookControl. The
// target can differ from the window asked about.
CCMCore* MakeHandler(Hwnd hwnd, const std::wstring& cls, DWORD style, DWORD ex,
                     Hwnd* target, bool* coolBars) {
  *target = hwnd;
  *coolBars = false;
  auto is = [&](const wchar_t* name) { return ClassIs(hwnd, name); };
  (void)cls;
  if (is(L"Button")) {
    // The order of these tests matters, since they look at overlapping bits. 0xB and 7 would both
    // pass the check box test (each & 3 gives 3), so they are taken first. 9 fails every check box
    // test (9 & 3 and 9 & 5 are both 1) and reaches the radio button; 0 and 1 fall through to the
    // simple button.
    if ((style & 0xB) == 0xB) return nullptr;
    if ((style & 7) == 7) {
      *coolBars = true;
      return new WithCoolBars<CCMZorGroupBoxImpl>;
    }
    if ((style & 3) == 3 || (style & 0x2) || (style & 5) == 5)
      return new PainterHandler<CZorCheckButton>("CCMCheckBox");
    if ((style & 9) == 9 || (style & 0x4)) return new PainterHandler<CZorRadioButton>("CCMRadioButton");
    return new PainterHandler<CZorSimpleButton>("CCMZorButton");
  }
  if (is(L"ComboBox")) {
    const DWORD kind = style & 3;
    // For these kinds it is the list inside the combo box that gets hooked, not the combo box.
    // Without such a child nothing is hooked.
    if (kind == 1 || kind == 2) {
      for (Hwnd c = ui::GetWindow(hwnd, w::GW_CHILD); c; c = ui::GetWindow(c, w::GW_HWNDNEXT)) {
        if (ClassIs(c, L"ComboLBox")) {
          *target = c;
          return new WithCoolBars<CCMZorListBoxImpl>;
        }
      }
      return nullptr;
    }
    return new PainterHandler<CZorSimpleComboBox>("CCMZorComboBox");
  }
  if (is(L"Edit")) return new WithCoolBars<CCMEditImpl>;
  if (is(L"ListBox")) return new WithCoolBars<CCMZorListBoxImpl>;
  if (is(L"SysListView32")) {
    // Only list views with a client edge are handled, as the list box handler draws its frame in
    // the border.
    if (!(ex & w::WS_EX_CLIENTEDGE)) return nullptr;
    if (Hwnd child = ui::GetWindow(hwnd, w::GW_CHILD))
      CControlHooks::Instance().HookControl(child, nullptr);
    return new WithCoolBars<CCMZorListBoxImpl>;
  }
  if (is(L"SHELLDLL_DefView")) {
    if (Hwnd child = ui::GetWindow(hwnd, w::GW_CHILD))
      CControlHooks::Instance().HookControl(child, nullptr);
    return nullptr;
  }
  if (is(L"SysTreeView32")) return new WithCoolBars<CCMZorTreeCtrlImpl>;
  if (is(L"msctls_updown32")) return new CCMUpDownImpl;
  if (is(L"ComboBoxEx32")) return new PainterHandler<CZorSimpleComboBox>("CCMZorComboBox");
  if (is(L"msctls_trackbar32")) return new CCMTrackbarImpl;
  if (is(L"msctls_progress32")) return new CCMProgressbarImpl;
  if (is(L"SysTabControl32")) {
    if (Hwnd child = ui::GetWindow(hwnd, w::GW_CHILD))
      CControlHooks::Instance().HookControl(child, nullptr);
    // The plain handler forwards its messages; apart from the font copy and hot tracking the tab
    // control looks after itself.
    return new CCMControl;
  }
  return nullptr;
}

CCMControl* AsControl(CCMCore* h) {
  return dynamic_cast<CCMControl*>(h);
}

}  // namespace

// CControlHooks

CControlHooks& CControlHooks::Instance() {
  static CControlHooks instance;
  return instance;
}

CControlHooks::~CControlHooks() {
  Shutdown();
}

int CControlHooks::GetMode() const {
  return Shared().mode.load();
}

// A thread id of -1 stands for the calling thread. The mode belongs to the whole process and is
// stored even if the thread is already hooked, so a second call can still change it.
void CControlHooks::InstallHook(DWORD threadId, int mode) {
  State& s = Shared();
  const DWORD tid = threadId == static_cast<DWORD>(-1) ? plat::CurrentThreadId() : threadId;
  RegisterComboListClass();
  KeepUiResourcesLinked();
  s.mode.store(mode);
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.threads.count(tid) && s.threads[tid].hooked) return;
  }
  w::HHOOK hook = ui::SetWindowsHookEx(w::WH_CALLWNDPROC, &ControlHookProc, nullptr, tid);
  std::lock_guard<std::mutex> g(s.lock);
  // An entry left behind by RemoveHook is reused here together with its running timer.
  auto& t = s.threads[tid];
  t.hook = hook;
  t.hooked = true;
}

// Stops the watching for new windows; controls already hooked keep their handlers.
void CControlHooks::RemoveHook(DWORD threadId) {
  State& s = Shared();
  const DWORD tid = threadId == static_cast<DWORD>(-1) ? plat::CurrentThreadId() : threadId;
  w::HHOOK hook = nullptr;
  w::UINT_PTR timer = 0;
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.threads.find(tid);
    if (it == s.threads.end() || !it->second.hooked) return;
    hook = it->second.hook;
    // A timer without a window can be ended only by the thread that set it, so the entry is
    // dropped at once only on that thread.
    if (tid == plat::CurrentThreadId()) {
      timer = it->second.timer;
      s.threads.erase(it);
    } else {
      // Its timer belongs to that thread; the next tick there ends it.
      it->second.hooked = false;
      it->second.hook = nullptr;
    }
  }
  if (hook) ui::UnhookWindowsHookEx(hook);
  if (timer) ui::KillTimer(nullptr, timer);
}

// Controls are searched before dialogs. The pointer is used after the lock is released, so it
// holds good only until the window's handler is released.
CCMCore* CControlHooks::FindHandler(Hwnd hwnd) const {
  State& s = Shared();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.controls.find(hwnd);
  if (it != s.controls.end()) return it->second;
  it = s.dialogs.find(hwnd);
  return it != s.dialogs.end() ? it->second : nullptr;
}

std::string CControlHooks::HandlerName(Hwnd hwnd) const {
  CCMCore* h = FindHandler(hwnd);
  return h ? h->Name() : "";
}

std::size_t CControlHooks::ControlCount() const {
  std::lock_guard<std::mutex> g(Shared().lock);
  return Shared().controls.size();
}

std::size_t CControlHooks::DialogCount() const {
  std::lock_guard<std::mutex> g(Shared().lock);
  return Shared().dialogs.size();
}

std::size_t CControlHooks::ThreadCount() const {
  std::lock_guard<std::mutex> g(Shared().lock);
  std::size_t n = 0;
  // Entries kept only for their timer are not counted.
  for (const auto& [tid, t] : Shared().threads) n += t.hooked;
  return n;
}

bool CControlHooks::HotTimerRuns(DWORD threadId) const {
  std::lock_guard<std::mutex> g(Shared().lock);
  auto it = Shared().threads.find(threadId);
  return it != Shared().threads.end() && it->second.timer != 0;
}

Hwnd CControlHooks::HotWindow(DWORD threadId) const {
  std::lock_guard<std::mutex> g(Shared().lock);
  auto it = Shared().threads.find(threadId);
  return it != Shared().threads.end() ? it->second.hot : nullptr;
}

// Returns FALSE for a null or dead window, one already hooked, or one MakeHandler has no handler
// for. The lock is taken in short stretches, because both MakeHandler and Subclass can lead back
// into these maps.
w::BOOL CControlHooks::HookControl(Hwnd hwnd, const wchar_t* className) {
  if (!hwnd || !ui::IsWindow(hwnd)) return w::FALSE;
  State& s = Shared();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.controls.count(hwnd)) return w::FALSE;
  }
  const std::wstring cls = className ? std::wstring(className) : ui::GetClassName(hwnd).substr(0, 64);
  const DWORD style = ctlpaint::Style(hwnd);
  const auto ex = static_cast<DWORD>(ui::GetWindowLong(hwnd, w::GWL_EXSTYLE));
  Hwnd target = hwnd;
  bool cool = false;
  CCMCore* handler = MakeHandler(hwnd, cls, style, ex, &target, &cool);
  if (!handler) return w::FALSE;
  {
    std::lock_guard<std::mutex> g(s.lock);
    // Checked a second time because the target may be a combo box's list rather than the window
    // tested above, and the map may have changed meanwhile.
    if (s.controls.count(target)) {
      delete handler;
      return w::FALSE;
    }
    // Entered before subclassing, so ControlWndProc finds the handler from the first message on.
    s.controls[target] = handler;
  }
  handler->Subclass(target, &ControlWndProc);
  // The hot-tracking timer of the control's thread.
  const DWORD tid = ThreadOf(target);
  bool start = false;
  {
    std::lock_guard<std::mutex> g(s.lock);
    // A timer can be set only for the calling thread, so a control of another thread does not
    // start one. Testing the thread first also avoids creating an entry for it.
    start = tid == plat::CurrentThreadId() && s.threads[tid].timer == 0;
  }
  if (start) {
    const w::UINT_PTR id = ui::SetTimer(nullptr, 0, 100, &HotTrackTimerProc);
    std::lock_guard<std::mutex> g(s.lock);
    s.threads[tid].timer = id;
  }
  return w::TRUE;
}

// Hooks the dialog's direct children first, then the dialog, and finally redraws the children once
// its colours are in effect. A second call for the same dialog does nothing.
void CControlHooks::HookDialog(Hwnd dialog) {
  if (!dialog || !ui::IsWindow(dialog)) return;
  State& s = Shared();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.dialogs.count(dialog)) return;
  }
  // Collected beforehand, so the walk along the siblings does not depend on what hooking does to
  // the child list.
  std::vector<Hwnd> children;
  for (Hwnd c = ui::GetWindow(dialog, w::GW_CHILD); c; c = ui::GetWindow(c, w::GW_HWNDNEXT))
    children.push_back(c);
  for (Hwnd c : children) {
    // Nested dialogs are left to their own WM_INITDIALOG.
    if ((ctlpaint::Style(c) & w::WS_CHILD) && !ClassIs(c, L"#32770")) HookControl(c, nullptr);
  }
  auto* handler = new CCMDialogImpl;
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.dialogs[dialog] = handler;
  }
  handler->Subclass(dialog, &DialogWndProc);
  for (Hwnd c : children) {
    if (auto* h = AsControl(FindHandler(c))) h->Redraw();
  }
}

// Removes the handler from the map first, so a nested call for the same window returns FALSE and
// the handler is deleted once. Any hot mark on the window is cleared, and the calling thread's
// timer ends with its last control.
w::BOOL CControlHooks::ReleaseControl(Hwnd hwnd) {
  State& s = Shared();
  CCMCore* handler = nullptr;
  w::UINT_PTR timer = 0;
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.controls.find(hwnd);
    if (it == s.controls.end()) return w::FALSE;
    handler = it->second;
    s.controls.erase(it);
    const DWORD me = plat::CurrentThreadId();
    for (auto& [tid, t] : s.threads)
      if (t.hot == hwnd) t.hot = nullptr;
    bool any = false;
    for (const auto& [h, c] : s.controls) any = any || ThreadOf(h) == me;
    auto t = s.threads.find(me);
    if (!any && t != s.threads.end() && t->second.timer) {
      timer = t->second.timer;
      t->second.timer = 0;
      // With neither hook nor timer the entry has no further use.
      if (!t->second.hooked) s.threads.erase(t);
    }
  }
  if (timer) ui::KillTimer(nullptr, timer);
  // The procedure goes back before the font, so WM_SETFONT reaches the original procedure instead
  // of this handler. All of this runs unlocked because it can send messages.
  handler->Unsubclass();
  if (!handler->m_bWindowGone && ui::IsWindow(hwnd) && handler->HasFontCopy())
    handler->RestoreFont();
  delete handler;
  return w::TRUE;
}

// Follows the same order as ReleaseControl, but without timer or hot mark, which concern controls
// only.
void CControlHooks::ReleaseDialog(Hwnd hwnd) {
  State& s = Shared();
  CCMCore* handler = nullptr;
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.dialogs.find(hwnd);
    if (it == s.dialogs.end()) return;
    handler = it->second;
    s.dialogs.erase(it);
  }
  handler->Unsubclass();
  if (!handler->m_bWindowGone && ui::IsWindow(hwnd) && handler->HasFontCopy())
    handler->RestoreFont();
  delete handler;
}

// Runs on each timer tick and finds the hooked control under the cursor. The old hot control is
// redrawn without the mark, then the new one with it; as long as the same control stays hot,
// nothing is drawn.
void CControlHooks::TrackHotControl() {
  State& s = Shared();
  const DWORD me = plat::CurrentThreadId();
  Hwnd previous;
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto t = s.threads.find(me);
    if (t == s.threads.end()) return;
    // The hook was removed from another thread, or there never was one. Once the thread has no
    // hooked controls left, the timer is ended here, on the thread that owns it.
    if (!t->second.hooked) {
      bool any = false;
      for (const auto& [h, c] : s.controls) any = any || ThreadOf(h) == me;
      if (!any && t->second.timer) {
        const w::UINT_PTR timer = t->second.timer;
        s.threads.erase(t);
        ui::KillTimer(nullptr, timer);
        return;
      }
    }
    if (s.controls.empty()) return;
    previous = t->second.hot;
  }
  // While the mouse is captured, as during a drag, the hot control stays as it is.
  if (ui::GetCapture()) return;
  ui::Point p;
  ui::GetCursorPos(&p);
  Hwnd under = ui::WindowFromPoint(p);
  if (under && ThreadOf(under) != me) under = nullptr;
  CCMControl* candidate = nullptr;
  Hwnd matched = nullptr;
  if (under) {
    if ((candidate = AsControl(FindHandler(under)))) {
      matched = under;
    } else if (Hwnd parent = ui::GetParent(under)) {
      if ((candidate = AsControl(FindHandler(parent)))) matched = parent;
    }
  }
  if (candidate && !candidate->IsNotHot()) return;
  if (auto* old = AsControl(FindHandler(previous))) {
    // Bit 0 of m_state marks the hot control. It is changed before Redraw so that the drawing can
    // go by it.
    old->m_state &= static_cast<std::uint16_t>(~1u);
    old->Redraw();
  }
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto t = s.threads.find(me);
    // Stored before the new control is redrawn, so IsNotHot already gives the new answer. It
    // becomes null when nothing matched.
    if (t != s.threads.end()) t->second.hot = matched;
  }
  if (candidate) {
    candidate->m_state |= 1;
    candidate->Redraw();
  }
}

// Copies the handles under the lock and releases them afterwards, since each release locks again
// and erases from the map being walked. A window that has gone in the meantime is simply not
// found.
void CControlHooks::Shutdown() {
  State& s = Shared();
  std::vector<Hwnd> controls, dialogs;
  std::vector<std::pair<w::HHOOK, w::UINT_PTR>> threads;
  {
    std::lock_guard<std::mutex> g(s.lock);
    for (const auto& [h, c] : s.controls) controls.push_back(h);
    for (const auto& [h, c] : s.dialogs) dialogs.push_back(h);
    for (const auto& [tid, t] : s.threads) threads.emplace_back(t.hook, t.timer);
    s.threads.clear();
  }
  for (auto [hook, timer] : threads) {
    if (hook) ui::UnhookWindowsHookEx(hook);
    (void)timer;
  }
  for (Hwnd h : controls) ReleaseControl(h);
  for (Hwnd h : dialogs) ReleaseDialog(h);
}

namespace {

// Called before the window procedure receives the message. In dialog mode it waits for
// WM_INITDIALOG, when the dialog's controls already exist and can be hooked together; in other
// modes it takes child windows one by one at WM_CREATE. Messages are passed on to the next hook
// either way.
w::LRESULT ControlHookProc(int code, w::WPARAM wp, w::LPARAM lp) {
  CControlHooks& hooks = CControlHooks::Instance();
  const DWORD me = plat::CurrentThreadId();
  const w::HHOOK hook = CControlHooksAccess::HookOf(me);
  if (!hook) return 0;
  if (code == w::HC_ACTION && lp) {
    const auto* cwp = reinterpret_cast<const w::CWPSTRUCT*>(lp);
    if (hooks.GetMode() == CControlHooks::kDialogMode) {
      if (cwp->message == w::WM_INITDIALOG) hooks.HookDialog(cwp->hwnd);
    } else if (cwp->message == w::WM_CREATE) {
      if ((ctlpaint::Style(cwp->hwnd) & w::WS_CHILD) && ui::GetClassName(cwp->hwnd) != L"ScrollBar")
        hooks.HookControl(cwp->hwnd, nullptr);
    }
  }
  return ui::CallNextHookEx(hook, code, wp, lp);
}

}  // namespace
