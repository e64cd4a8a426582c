// "SysTabControl32" and "tooltips_class32".
#include <algorithm>
#include <vector>

#include "platform/ui/controls/ctlbase.h"

namespace plat::ui::ctl {

namespace {

// ---- Tabs. ----
struct TabItem {
  std::wstring text;
  // A negative index means the tab has no image; ItemRect and Paint then reserve no room for one.
  int image = -1;
  LPARAM lParam = 0;
  DWORD state = 0;
};

// Keeps the tabs in one vector and the selection as an index into it, so inserting and deleting
// must adjust the indices. No geometry is cached: ItemRect measures again on each call, and
// painting, hit testing and TCM_GETITEMRECT all go through it, which keeps them in agreement. User
// input goes through Change, which notifies; TCM_SETCURSEL writes the selection directly.
class TabCtl final : public Control {
 public:
  TabCtl(Hwnd h, CREATESTRUCT*) : Control(h) {}
  std::vector<TabItem> items;
  // Index of the selected tab, or -1 when none is selected.
  int cur = -1;
  int focus = -1;
  HIMAGELIST images = nullptr;
  // Zero means "measure it". The width counts only with TCS_FIXEDWIDTH, while a positive height
  // applies under any style.
  int fixedW = 0, fixedH = 0;

  int Count() const { return static_cast<int>(items.size()); }
  bool Valid(int i) const { return i >= 0 && i < Count(); }
  // Without a fixed height, the larger of text line plus 8 and icon plus 6 wins. A 16-pixel line
  // with 16-pixel icons gives max(24, 22) = 24; with 32-pixel icons it gives 38.
  int TabHeight() {
    if (fixedH > 0) return fixedH;
    FontDc dc(*this);
    int h = LineHeight(dc) + 8;
    int cx = 0, cy = 0;
    if (images && ImageList_GetIconSize(images, &cx, &cy)) h = std::max(h, cy + 6);
    return h;
  }
  // Walks the tabs from x = 2, adding up widths until it reaches i, so the cost grows with the
  // index. A text 40 pixels wide takes 52, which puts the first tab at 2 to 54 and starts the
  // second at 54; a 16-pixel icon adds 19 more. An index out of range falls through to a default
  // Rect.
  Rect ItemRect(int i) {
    FontDc dc(*this);
    int x = 2;
    const int h = TabHeight();
    const bool bottom = (Style() & TCS_BOTTOM) != 0;
    const Rect c = Client();
    for (int k = 0; k < Count(); ++k) {
      int w = fixedW;
      // TCS_FIXEDWIDTH with no width set yet still falls back to measuring, so tabs don't collapse
      // to zero width.
      if (!(Style() & TCS_FIXEDWIDTH) || w <= 0) {
        w = TextSize(dc, items[static_cast<std::size_t>(k)].text).cx + 12;
        int cx = 0, cy = 0;
        if (images && items[static_cast<std::size_t>(k)].image >= 0 && ImageList_GetIconSize(images, &cx, &cy)) w += cx + 3;
      }
      if (k == i) return bottom ? Rect{x, c.bottom - h, x + w, c.bottom} : Rect{x, 0, x + w, h};
      x += w;
    }
    return Rect{};
  }
  // Tests the full rectangles, without the 2 pixels Paint trims from unselected tabs. The flags
  // pointer may be null, as it is for mouse clicks.
  int HitTest(Point p, UINT* flags) {
    for (int k = 0; k < Count(); ++k)
      if (ItemRect(k).Contains(p)) {
        if (flags) *flags = TCHT_ONITEMLABEL;
        return k;
      }
    if (flags) *flags = TCHT_NOWHERE;
    return -1;
  }
  // Turns the control's rectangle into the page area by removing the tab strip and a 4-pixel
  // margin. With a strip of 24, {0, 0, 200, 100} becomes {4, 28, 196, 96}. TCM_ADJUSTRECT holds
  // the inverse, so the two must change together.
  Rect Display(Rect r) {
    const int h = TabHeight();
    if (Style() & TCS_BOTTOM) r.bottom -= h;
    else r.top += h;
    r.Inflate(-4, -4);
    return r;
  }
  bool Change(int i) {
    if (!Valid(i) || i == cur) return false;
    // A nonzero answer to TCN_SELCHANGING vetoes the switch, so it must be asked before any state
    // changes.
    if (NotifyCode(TCN_SELCHANGING)) return false;
    // The new index is stored before TCN_SELCHANGE goes out, so a handler that asks for the
    // current selection gets the new tab.
    cur = focus = i;
    Invalidate();
    NotifyCode(TCN_SELCHANGE);
    return true;
  }
  void Paint(HDC dc) override {
    const Rect c = Client();
    HGDIOBJ oldFont = SelectObject(dc, Font());
    HBRUSH bg = CtlColor(dc, WM_CTLCOLORSTATIC);
    if (bg) FillRect(dc, &c, bg);
    const int h = TabHeight();
    Rect body = c;
    // The body reaches 2 pixels into the tab strip: a strip of 24 puts its top at 22. The tabs are
    // painted afterwards and cover that part of the edge, so they look joined to the page.
    if (Style() & TCS_BOTTOM) body.bottom -= h - 2;
    else body.top += h - 2;
    if (!(Style() & TCS_BUTTONS)) DrawEdge(dc, &body, EDGE_RAISED, BF_RECT);
    SetTextColor(dc, Sys(COLOR_BTNTEXT));
    for (int k = 0; k < Count(); ++k) {
      Rect r = ItemRect(k);
      // Unselected tabs lose 2 pixels on their outer side, which makes the selected one stand out.
      if (k != cur) {
        if (Style() & TCS_BOTTOM) r.bottom -= 2;
        else r.top += 2;
      }
      Fill(dc, r, Sys(COLOR_BTNFACE));
      if (Style() & TCS_BUTTONS)
        DrawEdge(dc, &r, k == cur ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
      else
        DrawEdge(dc, &r, EDGE_RAISED, (Style() & TCS_BOTTOM) ? (BF_LEFT | BF_RIGHT | BF_BOTTOM) : (BF_LEFT | BF_TOP | BF_RIGHT));
      Rect tr = r;
      tr.Inflate(-6, 0);
      const TabItem& it = items[static_cast<std::size_t>(k)];
      if (images && it.image >= 0) {
        int cx = 0, cy = 0;
        ImageList_GetIconSize(images, &cx, &cy);
        ImageList_Draw(images, it.image, dc, tr.left, r.top + (r.Height() - cy) / 2, ILD_TRANSPARENT);
        // Uses the same icon width plus 3 that ItemRect added, so the text keeps its measured
        // room.
        tr.left += cx + 3;
      }
      Text(dc, it.text, tr, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
      if (k == focus && Focused()) FocusFrame(dc, r, 3);
    }
    SelectObject(dc, oldFont);
  }

  LRESULT Proc(UINT m, WPARAM w, LPARAM l) override {
    LRESULT r = 0;
    if (FontMessage(m, w, l, &r) || PaintMessage(m, w, &r)) return r;
    // Going through the signed type turns an index of -1 sent in wParam back into -1, which Valid
    // then rejects.
    const int wi = static_cast<int>(static_cast<LPARAM>(w));
    switch (m) {
      case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
        Invalidate();
        return 0;
      case WM_LBUTTONDOWN: {
        const int i = HitTest(MousePoint(l), nullptr);
        if (!(Style() & TCS_FOCUSNEVER)) SetFocus(hwnd);
        if (i >= 0) Change(i);
        // NM_CLICK follows any selection change and is sent even when the click missed every tab.
        NotifyCode(NM_CLICK);
        return 0;
      }
      case WM_RBUTTONUP:
        NotifyCode(NM_RCLICK);
        return 0;
      case WM_KEYDOWN: {
        struct {
          NMHDR hdr;
          WORD wVKey;
          UINT flags;
        } kd{};
        kd.wVKey = static_cast<WORD>(w);
        // The parent hears about the key before the selection moves. The arrows stop at both ends
        // without wrapping; with no selection, cur is -1 and Right picks tab 0.
        Notify(&kd.hdr, TCN_KEYDOWN);
        if (w == VK_LEFT && cur > 0) Change(cur - 1);
        if (w == VK_RIGHT && cur + 1 < Count()) Change(cur + 1);
        return 0;
      }
      case TCM_GETITEMCOUNT:
        return Count();
      case TCM_INSERTITEM: {
        const auto* in = reinterpret_cast<const TCITEM*>(l);
        if (!in || wi < 0) return -1;
        // An index past the end appends: 9 with three tabs becomes 3, and that real position is
        // returned.
        const int at = std::min(wi, Count());
        TabItem it;
        if ((in->mask & TCIF_TEXT) && in->pszText) it.text = in->pszText;
        if (in->mask & TCIF_IMAGE) it.image = in->iImage;
        if (in->mask & TCIF_PARAM) it.lParam = in->lParam;
        if (in->mask & TCIF_STATE) it.state = in->dwState & in->dwStateMask;
        items.insert(items.begin() + at, it);
        // Tabs at or after the insertion point move up by one, so an index of 1 becomes 2 after an
        // insert at 0 and still names the same tab.
        if (cur >= at) ++cur;
        if (focus >= at) ++focus;
        // With nothing selected, as in an empty control, the selection lands on tab 0 without any
        // notification.
        if (cur < 0) cur = focus = 0;
        Invalidate();
        return at;
      }
      case TCM_SETITEM: {
        const auto* in = reinterpret_cast<const TCITEM*>(l);
        if (!in || !Valid(wi)) return FALSE;
        TabItem& it = items[static_cast<std::size_t>(wi)];
        if ((in->mask & TCIF_TEXT) && in->pszText) it.text = in->pszText;
        if (in->mask & TCIF_IMAGE) it.image = in->iImage;
        if (in->mask & TCIF_PARAM) it.lParam = in->lParam;
        // Replaces just the bits named by the mask: state 3 with mask 1 and new value 0 becomes 2.
        if (in->mask & TCIF_STATE) it.state = (it.state & ~in->dwStateMask) | (in->dwState & in->dwStateMask);
        Invalidate();
        return TRUE;
      }
      case TCM_GETITEM: {
        auto* out = reinterpret_cast<TCITEM*>(l);
        if (!out || !Valid(wi)) return FALSE;
        const TabItem& it = items[static_cast<std::size_t>(wi)];
        if (out->mask & TCIF_TEXT) CopyOut(it.text, out->pszText, out->cchTextMax);
        if (out->mask & TCIF_IMAGE) out->iImage = it.image;
        if (out->mask & TCIF_PARAM) out->lParam = it.lParam;
        if (out->mask & TCIF_STATE) out->dwState = it.state & out->dwStateMask;
        return TRUE;
      }
      case TCM_DELETEITEM:
        if (!Valid(wi)) return FALSE;
        items.erase(items.begin() + wi);
        // Deleting the selected tab leaves no selection, and no neighbour is picked or announced.
        // A selection further on shifts down: 3 becomes 2 after deleting tab 1.
        if (cur == wi) cur = -1;
        else if (cur > wi) --cur;
        if (focus >= Count()) focus = Count() - 1;
        Invalidate();
        return TRUE;
      case TCM_DELETEALLITEMS:
        items.clear();
        cur = focus = -1;
        Invalidate();
        return TRUE;
      case TCM_GETCURSEL:
        return cur;
      // Sends no TCN_ notifications and can't be vetoed, unlike Change. An invalid index returns
      // -1 and leaves the selection alone.
      case TCM_SETCURSEL: {
        if (!Valid(wi)) return -1;
        const int old = cur;
        cur = focus = wi;
        Invalidate();
        return old;
      }
      case TCM_GETCURFOCUS:
        return focus;
      case TCM_SETCURFOCUS:
        if (Valid(wi)) {
          // Button-style tabs can hold the focus apart from the selection. In other styles moving
          // the focus selects the tab through Change, with its notifications and possible veto.
          if (Style() & TCS_BUTTONS) {
            focus = wi;
            Invalidate();
          } else {
            Change(wi);
          }
        }
        return 0;
      case TCM_GETITEMRECT:
        if (!Valid(wi) || !l) return FALSE;
        *reinterpret_cast<Rect*>(l) = ItemRect(wi);
        return TRUE;
      case TCM_HITTEST: {
        auto* ht = reinterpret_cast<TCHITTESTINFO*>(l);
        return ht ? HitTest(ht->pt, &ht->flags) : -1;
      }
      case TCM_ADJUSTRECT: {
        auto* rc = reinterpret_cast<Rect*>(l);
        if (!rc) return 0;
        // Nonzero wParam goes from page area to control size, undoing Display: {4, 28, 196, 96}
        // with a strip of 24 grows back to {0, 0, 200, 100}.
        if (w) {
          const int h = TabHeight();
          rc->Inflate(4, 4);
          if (Style() & TCS_BOTTOM) rc->bottom += h;
          else rc->top -= h;
        } else {
          *rc = Display(*rc);
        }
        return 0;
      }
      case TCM_SETITEMSIZE: {
        // The old size must be packed before the fields are overwritten. Its height is the
        // effective one, while its width is 0 if none was set.
        const LRESULT old = MAKELPARAM(fixedW, TabHeight());
        fixedW = LOWORD(static_cast<std::uintptr_t>(l));
        fixedH = HIWORD(static_cast<std::uintptr_t>(l));
        Invalidate();
        return old;
      }
      case TCM_GETROWCOUNT:
        return 1;
      case TCM_SETIMAGELIST: {
        // The old list is handed back and not destroyed here, so the caller decides its fate.
        HIMAGELIST old = images;
        images = reinterpret_cast<HIMAGELIST>(l);
        Invalidate();
        return reinterpret_cast<LRESULT>(old);
      }
      case TCM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(images);
      default:
        return Def(m, w, l);
    }
  }
};

// ---- Tooltips. ----
constexpr UINT_PTR kInitialTimer = 1;
// Both timers run on the tip window and WM_TIMER tells them apart by id, so the two values must
// differ.
constexpr UINT_PTR kPopTimer = 2;

// One registered area that has a tip. The pair hwnd and id identifies it in Find; with
// TTF_IDISHWND the id is itself the handle of the window covered, and rect is not consulted.
struct Tool {
  UINT flags = 0;
  Hwnd hwnd = nullptr;
  UINT_PTR id = 0;
  Rect rect;
  std::wstring text;
  // When set, text is unused and TextOf asks the tool's hwnd for the string each time.
  bool callback = false;
  LPARAM lParam = 0;
  HINSTANCE hinst = nullptr;
};

// Shows one tip window for many tools. Mouse messages arrive through TTM_RELAYEVENT, from the
// caller or from RelayProc; Relay finds the tool and starts the initial timer, WM_TIMER calls
// Show, and Pop hides the tip again. These steps share current, an index into tools, so code that
// removes tools must keep it in step. Tracking mode bypasses the mouse path: the caller switches
// the tip on and off and sets its position.
class ToolTipCtl final : public Control {
 public:
  ToolTipCtl(Hwnd h, CREATESTRUCT*) : Control(h) {}
  std::vector<Tool> tools;
  bool active = true;
  // Milliseconds: the wait before a first tip, how long a tip stays, and the shorter wait when
  // moving on from a visible tip.
  int initial = 500, autopop = 5000, reshow = 100;
  int current = -1;  // the tool under the mouse
  bool shown = false;
  bool tracking = false;
  Point trackPos;
  COLORREF bk = CLR_DEFAULT, fg = CLR_DEFAULT;
  // A positive value turns on word wrapping at that width; otherwise the tip is a single line.
  int maxWidth = -1;
  // Snapshot of the text taken by Show, so painting doesn't have to ask a callback tool again.
  std::wstring showing;

  Hwnd ToolWindow(const Tool& t) const {
    return (t.flags & TTF_IDISHWND) ? reinterpret_cast<Hwnd>(t.id) : t.hwnd;
  }
  // A null argument gives -1, so handlers that reject a negative index may then use ti without a
  // check of their own.
  int Find(const TOOLINFO* ti) const {
    if (!ti) return -1;
    for (std::size_t k = 0; k < tools.size(); ++k)
      if (tools[k].hwnd == ti->hwnd && tools[k].id == ti->uId) return static_cast<int>(k);
    return -1;
  }
  // The caller's lpszText is read as an output buffer with room for 80 characters; null skips the
  // text. Callback tools report the marker instead of a string.
  void Fill(TOOLINFO* ti, const Tool& t) const {
    ti->uFlags = t.flags;
    ti->hwnd = t.hwnd;
    ti->uId = t.id;
    ti->rect = t.rect;
    ti->hinst = t.hinst;
    ti->lParam = t.lParam;
    if (t.callback) ti->lpszText = LPSTR_TEXTCALLBACK;
    else if (ti->lpszText && ti->lpszText != LPSTR_TEXTCALLBACK) CopyOut(t.text, ti->lpszText, 80);
  }
  // Runs inside the tool's window and receives the tip's handle as reference data. It passes on a
  // copy of each mouse message and then always continues with DefSubclassProc, so the tool's
  // window still gets its input.
  static LRESULT RelayProc(Hwnd h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR ref) {
    const Hwnd tip = reinterpret_cast<Hwnd>(ref);
    if ((m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || m == WM_MOUSELEAVE) {
      if (m == WM_MOUSEMOVE) {
        TRACKMOUSEEVENT tme;
        tme.dwFlags = 0x00000002;  // TME_LEAVE
        tme.hwndTrack = h;
        // A leave request is used up once WM_MOUSELEAVE is delivered, so it is renewed on each
        // move.
        TrackMouseEvent(&tme);
      }
      MSG msg;
      msg.hwnd = h;
      msg.message = m;
      msg.wParam = w;
      msg.lParam = l;
      if (IsWindow(tip)) SendMessage(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
    }
    return DefSubclassProc(h, m, w, l);
  }
  // The point is in client coordinates of h. Where tools overlap, the one earliest in the list
  // wins.
  int ToolAt(Hwnd h, Point client) const {
    for (std::size_t k = 0; k < tools.size(); ++k) {
      const Tool& t = tools[k];
      if (ToolWindow(t) != h) continue;
      if ((t.flags & TTF_IDISHWND) || t.rect.Contains(client)) return static_cast<int>(k);
    }
    return -1;
  }
  // Requires a valid index. For a callback tool it sends TTN_GETDISPINFO synchronously and prefers
  // the pointer in lpszText over the szText buffer.
  std::wstring TextOf(int i) {
    Tool& t = tools[static_cast<std::size_t>(i)];
    if (!t.callback) return t.text;
    NMTTDISPINFO di;
    di.uFlags = t.flags;
    di.lParam = t.lParam;
    di.hdr.hwndFrom = hwnd;
    di.hdr.idFrom = t.id;
    di.hdr.code = TTN_GETDISPINFO;
    if (t.hwnd) SendMessage(t.hwnd, WM_NOTIFY, static_cast<WPARAM>(t.id), reinterpret_cast<LPARAM>(&di));
    if (di.lpszText && di.lpszText != LPSTR_TEXTCALLBACK) return di.lpszText;
    return di.szText;
  }
  void NotifyTool(int i, UINT code) {
    // This check also lets Pop call with current at -1.
    if (i < 0 || i >= static_cast<int>(tools.size())) return;
    NMHDR h;
    h.hwndFrom = hwnd;
    h.idFrom = tools[static_cast<std::size_t>(i)].id;
    h.code = code;
    if (Hwnd to = tools[static_cast<std::size_t>(i)].hwnd) SendMessage(to, WM_NOTIFY, h.idFrom, reinterpret_cast<LPARAM>(&h));
  }
  void Show(int i, Point screen) {
    showing = TextOf(i);
    if (showing.empty() || !active) return;
    FontDc dc(*this);
    Rect r{0, 0, maxWidth > 0 ? maxWidth : 2000, 0};
    DrawText(dc, showing.c_str(), static_cast<int>(showing.size()), &r,
             DT_CALCRECT | ((Style() & TTS_NOPREFIX) ? DT_NOPREFIX : 0) | (maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
    // The extra 8 and 6 pixels match the insets of 4 and 3 per side in Paint: text of 100 by 16
    // gets a window of 108 by 22, and Paint shrinks that back to 100 by 16.
    const int w = r.Width() + 8, h = r.Height() + 6;
    NotifyTool(i, TTN_SHOW);
    SetWindowPos(hwnd, HWND_TOPMOST, screen.x, screen.y, w, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    shown = true;
    Invalidate();
    // A tracked tip stays until the caller ends it, so it gets no timeout.
    if (!tracking) SetTimer(hwnd, kPopTimer, static_cast<UINT>(autopop), nullptr);
  }
  // Stops both timers even when nothing is visible, which cancels a tip still waiting to appear.
  // TTN_POP goes to the tool in current, so callers must call this before they change that index.
  void Pop() {
    KillTimer(hwnd, kInitialTimer);
    KillTimer(hwnd, kPopTimer);
    if (!shown) return;
    shown = false;
    ShowWindow(hwnd, SW_HIDE);
    NotifyTool(current, TTN_POP);
  }
  void Relay(const MSG& msg) {
    if (!active || tracking) return;
    if (msg.message == WM_MOUSELEAVE) {
      Pop();
      current = -1;
      return;
    }
    if (msg.message != WM_MOUSEMOVE) {
      // A click or wheel hides the tip but keeps current, so moving within the same tool doesn't
      // bring it back; the pointer must leave or reach another tool first.
      Pop();
      return;
    }
    const int i = ToolAt(msg.hwnd, Point{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)});
    if (i == current) return;
    // Must be read before Pop clears shown. It selects the delay: by default 100 ms after a
    // visible tip, 500 ms otherwise.
    const bool wasShown = shown;
    Pop();
    current = i;
    if (i >= 0) SetTimer(hwnd, kInitialTimer, static_cast<UINT>(wasShown ? reshow : initial), nullptr);
  }
  void Paint(HDC dc) override {
    const Rect c = Client();
    // The qualifier is needed because the member Fill hides the drawing function of the same name.
    ctl::Fill(dc, c, bk == CLR_DEFAULT ? Sys(COLOR_INFOBK) : bk);
    Frame(dc, c, Sys(COLOR_WINDOWFRAME));
    HGDIOBJ old = SelectObject(dc, Font());
    SetTextColor(dc, fg == CLR_DEFAULT ? Sys(COLOR_INFOTEXT) : fg);
    Rect tr = c;
    tr.Inflate(-4, -3);
    Text(dc, showing, tr, ((Style() & TTS_NOPREFIX) ? DT_NOPREFIX : 0) | (maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old);
  }

  LRESULT Proc(UINT m, WPARAM w, LPARAM l) override {
    LRESULT r = 0;
    if (FontMessage(m, w, l, &r) || PaintMessage(m, w, &r)) return r;
    auto* ti = reinterpret_cast<TOOLINFO*>(l);
    switch (m) {
      case WM_NCHITTEST:
        // Lets the mouse through to the window below, so the tip doesn't take input from the tool
        // it covers.
        return HTTRANSPARENT;
      case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
      case WM_TIMER:
        if (w == kInitialTimer) {
          // SetTimer repeats until killed, so the delay is made to fire once.
          KillTimer(hwnd, kInitialTimer);
          if (current >= 0 && current < static_cast<int>(tools.size())) {
            Point p;
            GetCursorPos(&p);
            // Placed 20 pixels below the pointer position so the tip doesn't open right under it.
            Show(current, Point{p.x, p.y + 20});
          }
        } else if (w == kPopTimer) {
          Pop();
        }
        return 0;
      case WM_DESTROY:
        for (const Tool& t : tools)
          if ((t.flags & TTF_SUBCLASS) && IsWindow(ToolWindow(t))) RemoveWindowSubclass(ToolWindow(t), &RelayProc, 0x71);
        return 0;
      case TTM_ADDTOOL: {
        if (!ti) return FALSE;
        Tool t;
        t.flags = ti->uFlags;
        t.hwnd = ti->hwnd;
        t.id = ti->uId;
        t.rect = ti->rect;
        t.hinst = ti->hinst;
        t.lParam = ti->lParam;
        t.callback = ti->lpszText == LPSTR_TEXTCALLBACK;
        // By Windows convention a value up to 0xFFFF is a resource id and not a pointer, so it
        // must not be read as a string.
        if (!t.callback && ti->lpszText && reinterpret_cast<std::uintptr_t>(ti->lpszText) > 0xFFFF) t.text = ti->lpszText;
        const int old = Find(ti);
        // Adding the same hwnd and id again replaces the entry. The new one goes to the end,
        // behind any tools it overlaps.
        if (old >= 0) tools.erase(tools.begin() + old);
        tools.push_back(t);
        if ((t.flags & TTF_SUBCLASS) && ToolWindow(t))
          SetWindowSubclass(ToolWindow(t), &RelayProc, 0x71, reinterpret_cast<DWORD_PTR>(hwnd));
        return TRUE;
      }
      case TTM_DELTOOL: {
        const int i = Find(ti);
        if (i < 0) return 0;
        // Pop must come before the erase, because it looks up the tool to notify by index.
        // Deleting an earlier tool shifts the index: 3 becomes 2 after removing tool 1.
        if (i == current) Pop(), current = -1;
        else if (i < current) --current;
        // A copy, because the flags and window are still needed after the entry is erased.
        const Tool t = tools[static_cast<std::size_t>(i)];
        tools.erase(tools.begin() + i);
        if ((t.flags & TTF_SUBCLASS) && IsWindow(ToolWindow(t))) {
          bool other = false;
          for (const Tool& o : tools) other = other || ((o.flags & TTF_SUBCLASS) && ToolWindow(o) == ToolWindow(t));
          // The subclass serves all tools of a window, so it stays while another subclassed tool
          // shares that window.
          if (!other) RemoveWindowSubclass(ToolWindow(t), &RelayProc, 0x71);
        }
        return 0;
      }
      case TTM_NEWTOOLRECT: {
        const int i = Find(ti);
        if (i >= 0) tools[static_cast<std::size_t>(i)].rect = ti->rect;
        return 0;
      }
      case TTM_GETTOOLINFO: {
        const int i = Find(ti);
        if (i < 0) return FALSE;
        Fill(ti, tools[static_cast<std::size_t>(i)]);
        return TRUE;
      }
      case TTM_SETTOOLINFO: {
        const int i = Find(ti);
        if (i < 0) return 0;
        Tool& t = tools[static_cast<std::size_t>(i)];
        t.flags = ti->uFlags;
        t.rect = ti->rect;
        t.lParam = ti->lParam;
        t.callback = ti->lpszText == LPSTR_TEXTCALLBACK;
        t.text = !t.callback && ti->lpszText ? ti->lpszText : L"";
        return 0;
      }
      case TTM_UPDATETIPTEXT: {
        const int i = Find(ti);
        if (i < 0) return 0;
        Tool& t = tools[static_cast<std::size_t>(i)];
        t.callback = ti->lpszText == LPSTR_TEXTCALLBACK;
        t.text = !t.callback && ti->lpszText ? ti->lpszText : L"";
        if (shown && i == current) {
          // Paint draws the snapshot, so a visible tip needs it renewed along with the tool's
          // text.
          showing = TextOf(i);
          Invalidate();
        }
        return 0;
      }
      case TTM_GETTEXT: {
        const int i = Find(ti);
        if (i < 0 || !ti->lpszText) return 0;
        // wParam gives the buffer size in characters, with 0 meaning 80. A callback tool is asked
        // for its text here too.
        CopyOut(TextOf(i), ti->lpszText, w ? static_cast<int>(w) : 80);
        return 0;
      }
      case TTM_GETTOOLCOUNT:
        return static_cast<LRESULT>(tools.size());
      case TTM_ENUMTOOLS:
        if (!ti || w >= tools.size()) return FALSE;
        Fill(ti, tools[w]);
        return TRUE;
      case TTM_GETCURRENTTOOL:
        if (!shown || current < 0) return FALSE;
        if (ti) Fill(ti, tools[static_cast<std::size_t>(current)]);
        return TRUE;
      case TTM_HITTEST: {
        auto* ht = reinterpret_cast<TTHITTESTINFO*>(l);
        if (!ht) return FALSE;
        const int i = ToolAt(ht->hwnd, ht->pt);
        if (i < 0) return FALSE;
        Fill(&ht->ti, tools[static_cast<std::size_t>(i)]);
        return TRUE;
      }
      case TTM_ACTIVATE:
        active = w != 0;
        if (!active) Pop();
        return 0;
      case TTM_SETDELAYTIME: {
        // The delay is a signed 16-bit value, and a negative one restores the default.
        const int t = static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(l)));
        switch (w) {
          case TTDT_AUTOMATIC: {
            const int b = t < 0 ? 500 : t;
            // Derives all three from one base: 200 gives 200, 2000 and 40. A negative input uses
            // 500 and so arrives at the defaults 500, 5000 and 100.
            initial = b, autopop = b * 10, reshow = b / 5;
            break;
          }
          case TTDT_INITIAL: initial = t < 0 ? 500 : t; break;
          case TTDT_AUTOPOP: autopop = t < 0 ? 5000 : t; break;
          case TTDT_RESHOW: reshow = t < 0 ? 100 : t; break;
          default: break;
        }
        return 0;
      }
      case TTM_GETDELAYTIME:
        return w == TTDT_AUTOPOP ? autopop : w == TTDT_RESHOW ? reshow : initial;
      case TTM_RELAYEVENT:
        if (l) Relay(*reinterpret_cast<const MSG*>(l));
        return 0;
      case TTM_POP:
        Pop();
        return 0;
      // Shows the tip for the tool under the mouse at once, without the initial delay.
      case TTM_POPUP:
        if (current >= 0) {
          Point p;
          GetCursorPos(&p);
          Show(current, Point{p.x, p.y + 20});
        }
        return 0;
      case TTM_TRACKACTIVATE: {
        const int i = Find(ti);
        if (w && i >= 0) {
          // From here Relay ignores the mouse. The tip opens at the last position sent by
          // TTM_TRACKPOSITION. A zero wParam or an unknown tool ends tracking instead.
          tracking = true;
          current = i;
          Show(i, trackPos);
        } else {
          Pop();
          tracking = false;
        }
        return 0;
      }
      case TTM_TRACKPOSITION:
        // Stored even while the tip is hidden, so the position can be sent before tracking starts.
        trackPos = MousePoint(l);
        if (shown && tracking) SetWindowPos(hwnd, HWND_TOPMOST, trackPos.x, trackPos.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        return 0;
      case TTM_SETTIPBKCOLOR:
        // CLR_DEFAULT is kept as a marker and resolved on each paint or query, so the default
        // follows the system colour.
        bk = static_cast<COLORREF>(w);
        Invalidate();
        return 0;
      case TTM_SETTIPTEXTCOLOR:
        fg = static_cast<COLORREF>(w);
        Invalidate();
        return 0;
      case TTM_GETTIPBKCOLOR:
        return static_cast<LRESULT>(bk == CLR_DEFAULT ? Sys(COLOR_INFOBK) : bk);
      case TTM_GETTIPTEXTCOLOR:
        return static_cast<LRESULT>(fg == CLR_DEFAULT ? Sys(COLOR_INFOTEXT) : fg);
      case TTM_SETMAXTIPWIDTH: {
        const int old = maxWidth;
        maxWidth = static_cast<int>(l);
        return old;
      }
      case TTM_GETMAXTIPWIDTH:
        return maxWidth;
      case TTM_UPDATE:
        Invalidate();
        return 0;
      case TTM_WINDOWFROMPOINT: {
        const auto* p = reinterpret_cast<const Point*>(l);
        return p ? reinterpret_cast<LRESULT>(WindowFromPoint(*p)) : 0;
      }
      default:
        return Def(m, w, l);
    }
  }
};

}  // namespace

// The control classes sit in an unnamed namespace, so these two procedure pointers are the way in
// from outside.
const WNDPROC TabProc = &ClassProc<TabCtl>;
const WNDPROC ToolTipProc = &ClassProc<ToolTipCtl>;

}  // namespace plat::ui::ctl
