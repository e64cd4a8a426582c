// "Edit": single- and multi-line text with caret, selection, clipboard, one level of undo,
// read-only, password and number styles. Multi-line text breaks at "\r\n" (or a lone "\n") and
// wraps at words unless the control scrolls horizontally.
#include <algorithm>
#include <cwctype>
#include <vector>

#include "platform/base/text.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/controls/ctlbase.h"

namespace plat::ui::ctl {

namespace {

// One displayed row. A hard line that wraps gives several of these, and only the last carries the
// break. For "ab\r\ncd" the rows are {0, 2, 2} and {4, 2, 0}.
struct Line {
  int start = 0;
  int len = 0;    // characters shown
  int brk = 0;    // characters of the break after it (0 for a wrap or the end)
};

// The text is one string with its breaks inside, and positions are indexes into it. Edits go
// through Replace, which ends in Changed; that drops the row table, scrolls to the caret and
// notifies the parent. Code that reads `lines` must first make sure the layout is valid. The
// read-only and multi-line states are not stored here but read from the window style each time.
class EditCtl final : public Control {
 public:
  EditCtl(Hwnd h, CREATESTRUCT* cs) : Control(h) {
    // A multi-line control ignores ES_PASSWORD.
    if (cs && (cs->style & ES_PASSWORD) && !(cs->style & ES_MULTILINE)) password = L'*';
    // Values up to 0xFFFF are resource ids, not pointers, and must not be read as text.
    if (cs && cs->lpszName && reinterpret_cast<std::uintptr_t>(cs->lpszName) > 0xFFFF)
      text = cs->lpszName;
    caret = anchor = 0;
  }

  std::wstring text;
  // The anchor is the fixed end of the selection and the caret the moving one; either may be the
  // larger. Both stay within 0 and Len(), and equal values mean no selection.
  int anchor = 0;
  int caret = 0;
  bool modified = false;
  // The text and selection as they were before the last undoable change.
  std::wstring undoText;
  int undoA = 0, undoC = 0;
  bool canUndo = false;
  bool typing = false;  // the last change was typed at the caret (grouped for undo)
  // Applies to user edits only; WM_SETTEXT and EM_REPLACESEL may go past it.
  UINT limit = 0x7FFF;
  wchar_t password = 0;
  int marginL = 1, marginR = 1;
  int xOffset = 0;    // single-line horizontal scroll in pixels
  int firstLine = 0;  // multi-line vertical scroll in lines
  bool tracking = false;
  // The rows for the current text, width and font. After Layout there is at least one, even for
  // empty text.
  std::vector<Line> lines;
  bool layoutValid = false;

  bool Multi() const { return (Style() & ES_MULTILINE) != 0; }
  bool ReadOnly() const { return (Style() & ES_READONLY) != 0; }
  int SelMin() const { return std::min(anchor, caret); }
  int SelMax() const { return std::max(anchor, caret); }
  int Len() const { return static_cast<int>(text.size()); }
  bool Wraps() const { return Multi() && !(Style() & (ES_AUTOHSCROLL | WS_HSCROLL)); }

  std::wstring Shown(int start, int len) const {
    // The masked string has the same length as the real one, so columns measured on it are still
    // valid text positions.
    if (password) return std::wstring(static_cast<std::size_t>(len), password);
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(len));
  }
  Rect Format() const {
    Rect r = Client();
    r.left += marginL;
    r.right -= marginR;
    return r;
  }

  // Splits the text into rows, first at hard breaks and then, if the control wraps, at words. A
  // single-line control gets one row holding the whole text.
  void Layout(HDC dc) {
    lines.clear();
    if (!Multi()) {
      lines.push_back({0, Len(), 0});
      layoutValid = true;
      return;
    }
    const int width = std::max(1, Format().Width());
    int i = 0;
    const int n = Len();
    while (true) {
      int end = i;
      while (end < n && text[end] != L'\r' && text[end] != L'\n') ++end;
      int brk = 0;
      // "\r\n" counts as one break of two characters; a lone "\r" or "\n" is a break of one.
      if (end < n) brk = (text[end] == L'\r' && end + 1 < n && text[end + 1] == L'\n') ? 2 : 1;
      // Wrap the hard line at words.
      int s = i;
      while (Wraps() && s < end && TextSize(dc, Shown(s, end - s)).cx > width) {
        // At least one character is taken per row, even when it is wider than the control,
        // otherwise the loop would not advance.
        int fit = s + 1;
        while (fit < end && TextSize(dc, Shown(s, fit + 1 - s)).cx <= width) ++fit;
        // Cuts after the last blank that fits, or in mid-word if there is none. With room for 9
        // equal characters, "one two three" fits up to "one two t", so the cut falls at 8 and the
        // rows are "one two " and "three".
        int cut = fit;
        for (int k = fit; k > s; --k)
          if (text[k - 1] == L' ' || text[k - 1] == L'\t') {
            cut = k;
            break;
          }
        lines.push_back({s, cut - s, 0});
        s = cut;
      }
      lines.push_back({s, end - s, brk});
      if (end >= n) break;
      i = end + brk;
      // Text ending in a break has an empty last row, where the caret can stand: "ab\r\n" gives
      // {0, 2, 2} and {4, 0, 0}.
      if (i >= n) {
        lines.push_back({n, 0, 0});
        break;
      }
    }
    layoutValid = true;
  }
  void EnsureLayout() {
    if (layoutValid) return;
    FontDc dc(*this);
    Layout(dc);
  }
  // The row holding a position. The characters of a break belong to the row before them, so in
  // "ab\r\ncd" positions 2 and 3 are on row 0 and 4 is on row 1. The last row takes whatever is
  // left, including the end of the text.
  int LineOf(int pos) {
    EnsureLayout();
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const Line& ln = lines[k];
      if (pos < ln.start + ln.len + ln.brk || k + 1 == lines.size()) {
        // A position right after a wrap belongs to the next line.
        if (pos == ln.start + ln.len && ln.brk == 0 && k + 1 < lines.size()) return static_cast<int>(k) + 1;
        return static_cast<int>(k);
      }
    }
    return 0;
  }
  // Client coordinates of a position with scrolling applied, so they may lie outside the client
  // area. CharFromPoint is the inverse and has to use the same offsets.
  Point PosOf(HDC dc, int pos) {
    const int li = LineOf(pos);
    const Line& ln = lines[static_cast<std::size_t>(li)];
    const int col = std::clamp(pos - ln.start, 0, ln.len);
    const Rect f = Format();
    const int lh = LineHeight(dc);
    int x = f.left + TextSize(dc, Shown(ln.start, col)).cx - xOffset;
    if (!Multi()) x += AlignShift(dc, ln);
    return Point{x, f.top + (li - firstLine) * lh};
  }
  int AlignShift(HDC dc, const Line& ln) const {
    const DWORD a = Style() & (ES_CENTER | ES_RIGHT);
    if (!a) return 0;
    const int free = Format().Width() - TextSize(dc, Shown(ln.start, ln.len)).cx;
    // Text wider than the control is not shifted; it starts at the left margin and xOffset scrolls
    // it.
    if (free <= 0) return 0;
    return a == ES_RIGHT ? free : free / 2;
  }
  int CharFromPoint(HDC dc, Point p) {
    EnsureLayout();
    const Rect f = Format();
    const int lh = LineHeight(dc);
    int li = Multi() ? firstLine + (p.y - f.top) / lh : 0;
    // Division rounds toward zero, so a point 5 pixels above the top would still give the first
    // visible row. Choosing the row before it lets a drag above the control scroll up.
    if (p.y < f.top && Multi()) li = firstLine - 1;
    li = std::clamp(li, 0, static_cast<int>(lines.size()) - 1);
    const Line& ln = lines[static_cast<std::size_t>(li)];
    int x = p.x - f.left + xOffset;
    if (!Multi()) x -= AlignShift(dc, ln);
    // Picks the character boundary nearest to x, so a click on the right half of a character lands
    // after it. On a tie the earlier boundary wins.
    int best = 0, bestD = 1 << 30;
    for (int c = 0; c <= ln.len; ++c) {
      const int d = std::abs(TextSize(dc, Shown(ln.start, c)).cx - x);
      if (d < bestD) bestD = d, best = c;
    }
    return ln.start + best;
  }

  // Scrolls so that the caret is visible and places the system caret.
  void ShowCaretAt() {
    FontDc dc(*this);
    // Uses the DC already open here instead of EnsureLayout, which would get another.
    if (!layoutValid) Layout(dc);
    const Rect f = Format();
    const int lh = LineHeight(dc);
    if (Multi()) {
      const int li = LineOf(caret);
      // Scrolls just far enough to bring the caret's row to the top or bottom edge. A partly
      // visible row does not count as visible.
      const int visible = std::max(1, f.Height() / lh);
      if (li < firstLine) firstLine = li;
      if (li >= firstLine + visible) firstLine = li - visible + 1;
    }
    const Line& ln = lines[static_cast<std::size_t>(LineOf(caret))];
    const int cx = TextSize(dc, Shown(ln.start, std::clamp(caret - ln.start, 0, ln.len))).cx;
    if (!Wraps()) {
      // Scrolling jumps by a quarter of the width so that it does not happen on each key. With
      // width 200 and the caret at 500 the offset becomes 350, showing the caret at 150; going
      // back to 300 from an offset of 400 gives 250, showing it at 50.
      if (cx - xOffset > f.Width() - 1) xOffset = cx - f.Width() + f.Width() / 4;
      if (cx < xOffset) xOffset = std::max(0, cx - f.Width() / 4);
    } else {
      xOffset = 0;
    }
    // The system caret is shared by the windows of a thread, so it is moved only while this
    // control has the focus.
    if (Focused()) {
      const Point p = PosOf(dc, caret);
      SetCaretPos(p.x, p.y);
    }
  }

  void Changed(bool notify) {
    // The common end of a text change; text, anchor and caret must be final before the call. The
    // text goes to Def directly because sending WM_SETTEXT to the window would come back to Proc
    // and reset the caret and undo.
    layoutValid = false;
    // The window text the core keeps mirrors ours.
    Def(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // This also rebuilds the layout, so a parent handling the notifications below finds text, rows
    // and scroll position in agreement.
    ShowCaretAt();
    Invalidate();
    if (notify) {
      Command(EN_UPDATE);
      Command(EN_CHANGE);
    }
  }

  void SaveUndo() {
    undoText = text;
    undoA = anchor;
    undoC = caret;
    canUndo = true;
  }

  // Replaces the selection; user edits are limited and set the modified flag.
  bool Replace(std::wstring ins, bool user, bool undoable) {
    // With `user` false the read-only style and the limit are not applied and the modified flag is
    // left alone. Returns whether the text was changed.
    if (user && ReadOnly()) return false;
    // A single-line control keeps only what comes before the first break.
    if (!Multi()) {
      const auto nl = ins.find_first_of(L"\r\n");
      if (nl != std::wstring::npos) ins.resize(nl);
    }
    const int selLen = SelMax() - SelMin();
    if (user) {
      // The selection is about to go, so its characters count as room. With limit 10, 8 characters
      // present and 3 selected there is room for 5; pasting 7 inserts the first 5 and sends
      // EN_MAXTEXT.
      const int room = static_cast<int>(limit) - (Len() - selLen);
      if (static_cast<int>(ins.size()) > room) {
        ins.resize(static_cast<std::size_t>(std::max(0, room)));
        Command(EN_MAXTEXT);
        if (ins.empty() && selLen == 0) return false;
      }
    }
    // Returning before SaveUndo keeps the earlier undo state when there is nothing to do.
    if (ins.empty() && selLen == 0) return false;
    if (undoable) SaveUndo();
    const int at = SelMin();
    text.replace(static_cast<std::size_t>(at), static_cast<std::size_t>(selLen), ins);
    caret = anchor = at + static_cast<int>(ins.size());
    if (user) modified = true;
    Changed(true);
    return true;
  }

  void Type(wchar_t ch) {
    if (ReadOnly()) return;
    if ((Style() & ES_NUMBER) && !(ch >= L'0' && ch <= L'9')) return;
    if (Style() & ES_UPPERCASE) ch = static_cast<wchar_t>(std::towupper(ch));
    if (Style() & ES_LOWERCASE) ch = static_cast<wchar_t>(std::towlower(ch));
    // A run of typed characters shares the state saved before the first, so one undo removes the
    // whole run. Typing over a selection starts a new run.
    const bool group = typing && anchor == caret;
    if (!group) SaveUndo();
    std::wstring s(1, ch);
    // Enter is stored as two characters, which both count toward the limit.
    if (ch == L'\r') s = L"\r\n";
    // Undo was handled above, hence the last argument. A refused character ends the run.
    typing = Replace(s, true, false);
  }

  void Undo() {
    if (!canUndo) return;
    // Swapping rather than copying makes a second undo bring the change back.
    std::swap(text, undoText);
    std::swap(anchor, undoA);
    std::swap(caret, undoC);
    anchor = std::clamp(anchor, 0, Len());
    caret = std::clamp(caret, 0, Len());
    typing = false;
    modified = true;
    Changed(true);
  }

  void Copy() {
    // Masked text is kept off the clipboard.
    if (password || SelMin() == SelMax()) return;
    const std::u16string u = WideToUtf16(
        text.substr(static_cast<std::size_t>(SelMin()), static_cast<std::size_t>(SelMax() - SelMin())));
    HANDLE block = GlobalAlloc(GMEM_MOVEABLE, (u.size() + 1) * 2);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
    // The units are written a byte at a time, low byte first, so the block holds 16-bit text
    // whatever the size of wchar_t. The terminating zero is included: "ab" takes 6 bytes.
    for (std::size_t i = 0; i <= u.size(); ++i) {
      const char16_t c = i < u.size() ? u[i] : 0;
      p[2 * i] = static_cast<std::uint8_t>(c & 0xFF);
      p[2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
    }
    GlobalUnlock(block);
    if (!OpenClipboard(hwnd)) {
      // The block is still ours when the clipboard cannot be opened. After SetClipboardData
      // accepts it, it belongs to the clipboard and must not be freed.
      GlobalFree(block);
      return;
    }
    EmptyClipboard();
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
  }

  void Paste() {
    if (ReadOnly() || !OpenClipboard(hwnd)) return;
    std::wstring s;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
      const auto* p = static_cast<const std::uint8_t*>(GlobalLock(h));
      // Reading stops at the first zero or at the end of the block, so a missing terminator does
      // no harm. The handle stays the clipboard's and is only unlocked.
      const std::size_t n = GlobalSize(h) / 2;
      std::u16string u;
      for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        if (!c) break;
        u.push_back(c);
      }
      GlobalUnlock(h);
      s = Utf16ToWide(u);
    }
    // Closed before Replace, whose notifications run the parent's code.
    CloseClipboard();
    if (!s.empty()) {
      typing = false;
      Replace(s, true, true);
    }
  }

  void Clear() {
    typing = false;
    Replace(L"", true, true);
  }

  // The first argument is the anchor and the second the caret, so passing the larger first puts
  // the caret at the front.
  void SetSel(int a, int c, bool scroll = true) {
    a = std::clamp(a, 0, Len());
    c = std::clamp(c, 0, Len());
    // An unchanged selection does not end the typing run or repaint.
    if (a == anchor && c == caret) return;
    anchor = a;
    caret = c;
    typing = false;
    if (scroll) ShowCaretAt();
    Invalidate();
  }

  // Skips blanks and then the word before them. In "ab cd" 5 goes to 3, and 3 goes to 0.
  int WordLeft(int p) const {
    while (p > 0 && std::iswspace(text[static_cast<std::size_t>(p - 1)])) --p;
    while (p > 0 && !std::iswspace(text[static_cast<std::size_t>(p - 1)])) --p;
    return p;
  }
  // Skips the rest of the word and the blanks after it, so it stops at the start of the next word:
  // in "ab cd" 0 goes to 3.
  int WordRight(int p) const {
    const int n = Len();
    while (p < n && !std::iswspace(text[static_cast<std::size_t>(p)])) ++p;
    while (p < n && std::iswspace(text[static_cast<std::size_t>(p)])) ++p;
    return p;
  }

  void KeyDown(UINT vk) {
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    int c = caret;
    EnsureLayout();
    switch (vk) {
      case VK_LEFT:
        // Without Shift an arrow key first collapses the selection to the end it points to instead
        // of moving from the caret.
        if (!shift && anchor != caret) c = SelMin();
        else c = ctrl ? WordLeft(c) : std::max(0, c - 1);
        // The caret must not stop between "\r" and "\n". In "a\r\nb" moving left from 3 gives 2,
        // which is then corrected to 1.
        if (c > 0 && c < Len() && text[c - 1] == L'\r' && text[c] == L'\n') --c;
        break;
      case VK_RIGHT:
        if (!shift && anchor != caret) c = SelMax();
        else c = ctrl ? WordRight(c) : std::min(Len(), c + 1);
        // The same pair going right: from 1 to 2 and on to 3.
        if (c > 0 && c < Len() && text[c - 1] == L'\r' && text[c] == L'\n') ++c;
        break;
      case VK_HOME:
        c = ctrl ? 0 : lines[static_cast<std::size_t>(LineOf(c))].start;
        break;
      case VK_END: {
        const Line& ln = lines[static_cast<std::size_t>(LineOf(c))];
        c = ctrl ? Len() : ln.start + ln.len;
        break;
      }
      case VK_UP:
      case VK_DOWN:
      case VK_PRIOR:
      case VK_NEXT: {
        if (!Multi()) {
          // With a single row, the up and down keys move by one character.
          c = (vk == VK_UP || vk == VK_PRIOR) ? std::max(0, c - 1) : std::min(Len(), c + 1);
          break;
        }
        FontDc dc(*this);
        const int lh = LineHeight(dc);
        const int page = std::max(1, Format().Height() / lh);
        const int step = (vk == VK_UP) ? -1 : (vk == VK_DOWN) ? 1 : (vk == VK_PRIOR ? -page : page);
        const int li = std::clamp(LineOf(c) + step, 0, static_cast<int>(lines.size()) - 1);
        Point p = PosOf(dc, c);
        // Keeps the caret's x, takes the y of the target row and lets CharFromPoint find the
        // nearest character there.
        p.y = Format().top + (li - firstLine) * lh;
        // CharFromPoint treats a point above the top as just one row up, so a longer jump has to
        // scroll first. From row 11 with row 10 on top, a page of 8 leads to row 3, which becomes
        // the top row.
        if (li < firstLine) {
          firstLine = li;
          p.y = Format().top;
        }
        c = CharFromPoint(dc, p);
        break;
      }
      case VK_DELETE:
        if (ReadOnly()) return;
        if (shift) {
          Copy();
          Clear();
        } else {
          if (anchor == caret) {
            if (caret >= Len()) return;
            const int n = (text[caret] == L'\r' && caret + 1 < Len() && text[caret + 1] == L'\n') ? 2 : 1;
            // Selecting the next character, or a whole "\r\n", lets Clear delete it. Clear saves
            // undo each time, so every press of Delete is its own undo step.
            anchor = caret + n;
          }
          Clear();
        }
        return;
      case VK_INSERT:
        if (ctrl) Copy();
        if (shift) Paste();
        return;
      default:
        return;
    }
    // With Shift the anchor stays and the selection grows or shrinks; otherwise both ends move
    // together.
    SetSel(shift ? anchor : c, c);
  }

  // Handles translated characters, where Ctrl with a letter arrives as the letter's number in the
  // alphabet (Ctrl+V is 0x16). Keys that produce no character are dealt with in KeyDown.
  void Char(wchar_t ch) {
    switch (ch) {
      case 1:  // Ctrl+A
        SetSel(0, Len());
        return;
      case 3:
        Copy();
        return;
      case 0x16:
        Paste();
        return;
      case 0x18:
        if (!ReadOnly()) {
          Copy();
          // Copy does nothing for masked text, so cutting it would lose it; it is left in place.
          if (!password) Clear();
        }
        return;
      case 0x1A:
        if (!ReadOnly()) Undo();
        return;
      case 8: {
        if (ReadOnly()) return;
        if (anchor == caret) {
          if (caret == 0) return;
          const int n = (caret >= 2 && text[caret - 1] == L'\n' && text[caret - 2] == L'\r') ? 2 : 1;
          anchor = caret - n;
        }
        // The run flag alone decides here, because the anchor was just moved to mark the
        // character. Consecutive backspaces, and typing after them, undo together.
        const bool group = typing;
        if (!group) SaveUndo();
        Replace(L"", true, false);
        typing = true;
        return;
      }
      case L'\r':
      case L'\n':
        // Either code becomes "\r", which Type turns into "\r\n".
        if (Multi()) Type(L'\r');
        return;
      case L'\t':
        if (Multi()) Type(L'\t');
        return;
      default:
        if (ch >= 0x20) Type(ch);
        return;
    }
  }

  void Paint(HDC dc) override {
    const Rect rc = Client();
    HGDIOBJ oldFont = SelectObject(dc, Font());
    if (!layoutValid) Layout(dc);
    const bool ro = ReadOnly() || !Enabled();
    HBRUSH bg = CtlColor(dc, ro ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
    if (bg) FillRect(dc, &rc, bg);
    // Comes after CtlColor so that grey overrides the parent's colour. The result is read back
    // into fg because drawing a selection changes the DC's colour and the next row must start from
    // the original.
    if (!Enabled()) SetTextColor(dc, Sys(COLOR_GRAYTEXT));
    const COLORREF fg = GetTextColor(dc);
    const Rect f = Format();
    const int lh = LineHeight(dc);
    const bool showSel = Focused() || (Style() & ES_NOHIDESEL);
    SaveDC(dc);
    IntersectClipRect(dc, f.left, f.top, f.right, f.bottom);
    for (int li = firstLine; li < static_cast<int>(lines.size()); ++li) {
      const int y = f.top + (li - firstLine) * lh;
      if (y >= f.bottom) break;
      const Line& ln = lines[static_cast<std::size_t>(li)];
      const int x0 = f.left - xOffset + (Multi() ? 0 : AlignShift(dc, ln));
      const std::wstring s = Shown(ln.start, ln.len);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, fg);
      TextOut(dc, x0, y, s.c_str(), static_cast<int>(s.size()));
      // The selection is cut to this row's shown characters, so line breaks are not highlighted.
      // The selected part is drawn again over the plain text, starting at the width of what
      // precedes it.
      const int a = std::max(SelMin(), ln.start), b = std::min(SelMax(), ln.start + ln.len);
      if (showSel && a < b) {
        const int xa = x0 + TextSize(dc, Shown(ln.start, a - ln.start)).cx;
        const int xb = x0 + TextSize(dc, Shown(ln.start, b - ln.start)).cx;
        const Rect sr{xa, y, xb, y + lh};
        Fill(dc, sr, Sys(COLOR_HIGHLIGHT));
        SetTextColor(dc, Sys(COLOR_HIGHLIGHTTEXT));
        const std::wstring part = Shown(a, b - a);
        TextOut(dc, xa, y, part.c_str(), static_cast<int>(part.size()));
      }
    }
    // Drops the clip region and the colours set while drawing.
    RestoreDC(dc, -1);
    SelectObject(dc, oldFont);
  }

  void FontChanged(WPARAM, LPARAM) override {
    layoutValid = false;
    if (Focused()) {
      FontDc dc(*this);
      // The caret is as tall as a row, so a new font needs a new one. A new caret starts hidden,
      // hence ShowCaret.
      CreateCaret(hwnd, nullptr, 1, LineHeight(dc));
      ShowCaret(hwnd);
    }
    ShowCaretAt();
  }

  LRESULT Proc(UINT m, WPARAM w, LPARAM l) override {
    LRESULT r = 0;
    if (FontMessage(m, w, l, &r) || PaintMessage(m, w, &r)) return r;
    switch (m) {
      case WM_CREATE:
        // Gives the window core the text that the constructor took from the creation data.
        Def(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        return 0;
      case WM_GETDLGCODE: {
        UINT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        if (Multi()) code |= DLGC_WANTALLKEYS;
        if (l) {
          const auto* msg = reinterpret_cast<const MSG*>(l);
          // A multi-line control wants every key except Escape, which is left to the dialog so
          // that it can still be cancelled.
          if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE && Multi())
            code &= ~DLGC_WANTALLKEYS;
        }
        return code;
      }
      case WM_SIZE:
        // The wrap width depends on the client size.
        layoutValid = false;
        Invalidate();
        return 0;
      case WM_SETTEXT: {
        text = FromPtr(reinterpret_cast<const wchar_t*>(l));
        caret = anchor = 0;
        xOffset = 0;
        firstLine = 0;
        // The saved undo state belongs to the text being replaced.
        canUndo = false;
        typing = false;
        modified = false;
        // Only a single-line control tells the parent about text set this way.
        Changed(!Multi());
        return TRUE;
      }
      case WM_GETTEXT:
        return CopyOut(text, reinterpret_cast<wchar_t*>(l), static_cast<int>(w));
      case WM_GETTEXTLENGTH:
        return Len();
      case WM_SETFOCUS: {
        FontDc dc(*this);
        // The caret must exist before ShowCaretAt can place it, and it is shown only once it is in
        // position.
        CreateCaret(hwnd, nullptr, 1, LineHeight(dc));
        ShowCaretAt();
        ShowCaret(hwnd);
        Invalidate();
        Command(EN_SETFOCUS);
        return 0;
      }
      case WM_KILLFOCUS:
        DestroyCaret();
        Invalidate();
        Command(EN_KILLFOCUS);
        return 0;
      case WM_ENABLE:
        Invalidate();
        return 0;
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK: {
        // Taking the focus can scroll to the old caret, so it comes before the hit test, which
        // depends on the scroll offsets.
        SetFocus(hwnd);
        FontDc dc(*this);
        const int c = CharFromPoint(dc, MousePoint(l));
        if (m == WM_LBUTTONDBLCLK) {
          // Looking left from one past the click keeps a click at a word's start on that word. In
          // "ab cd ef" a click at 3 selects 3 to 6, the trailing blank included; WordLeft(3) would
          // have gone back to 0.
          SetSel(WordLeft(std::min(c + 1, Len())), WordRight(c));
          return 0;
        }
        SetSel((w & MK_SHIFT) ? anchor : c, c);
        SetCapture(hwnd);
        tracking = true;
        return 0;
      }
      case WM_MOUSEMOVE:
        if (tracking) {
          FontDc dc(*this);
          SetSel(anchor, CharFromPoint(dc, MousePoint(l)));
        }
        return 0;
      case WM_LBUTTONUP:
        if (tracking) {
          tracking = false;
          EndCapture();
        }
        return 0;
      case WM_CAPTURECHANGED:
        // Ends the selection drag when another window takes the mouse, as no button-up will arrive
        // here.
        tracking = false;
        return 0;
      case WM_KEYDOWN:
        KeyDown(static_cast<UINT>(w));
        return 0;
      case WM_CHAR:
        Char(static_cast<wchar_t>(w));
        return 0;
      case WM_CUT:
        if (!ReadOnly()) {
          Copy();
          if (!password) Clear();
        }
        return 0;
      case WM_COPY:
        Copy();
        return 0;
      case WM_PASTE:
        Paste();
        return 0;
      case WM_CLEAR:
        if (!ReadOnly()) Clear();
        return 0;
      case WM_UNDO:
      case EM_UNDO:
        if (!canUndo) return FALSE;
        Undo();
        return TRUE;
      case EM_CANUNDO:
        return canUndo ? TRUE : FALSE;
      case EM_EMPTYUNDOBUFFER:
        canUndo = false;
        typing = false;
        return 0;
      case EM_GETSEL: {
        if (w) *reinterpret_cast<DWORD*>(w) = static_cast<DWORD>(SelMin());
        if (l) *reinterpret_cast<DWORD*>(l) = static_cast<DWORD>(SelMax());
        // The packed result has 16 bits for each end, so larger positions read as 0xFFFF; the
        // pointers receive the full values.
        return MAKELPARAM(std::min(SelMin(), 0xFFFF), std::min(SelMax(), 0xFFFF));
      }
      case EM_SETSEL: {
        int a = static_cast<int>(static_cast<LPARAM>(w)), c = static_cast<int>(l);
        if (a == -1) {  // removes the selection, the caret stays
          SetSel(caret, caret);
          return 0;
        }
        // A negative end means the end of the text, so (0, -1) selects everything and leaves the
        // caret last.
        if (c < 0) c = Len();
        if (a < 0) a = Len();
        SetSel(a, c);
        return 0;
      }
      case EM_REPLACESEL:
        typing = false;
        // Counts as a change by the program, not the user. wParam decides whether it can be
        // undone.
        Replace(FromPtr(reinterpret_cast<const wchar_t*>(l)), false, w != 0);
        return 0;
      case EM_GETMODIFY:
        return modified ? TRUE : FALSE;
      case EM_SETMODIFY:
        modified = w != 0;
        return 0;
      case EM_SETLIMITTEXT:
        limit = w ? static_cast<UINT>(w) : (Multi() ? 0xFFFFFFFFu : 0x7FFFFFFEu);
        return 0;
      case EM_GETLIMITTEXT:
        return static_cast<LRESULT>(limit);
      case EM_SETREADONLY: {
        const LONG_PTR st = GetWindowLongPtr(hwnd, GWL_STYLE);
        SetWindowLongPtr(hwnd, GWL_STYLE, w ? (st | ES_READONLY) : (st & ~static_cast<LONG_PTR>(ES_READONLY)));
        Invalidate();
        return TRUE;
      }
      case EM_SETPASSWORDCHAR:
        if (Multi()) return 0;
        // Shown masks by this character and not by the style, so the two are changed together.
        // Zero shows the text again.
        password = static_cast<wchar_t>(w);
        {
          const LONG_PTR st = GetWindowLongPtr(hwnd, GWL_STYLE);
          SetWindowLongPtr(hwnd, GWL_STYLE,
                           w ? (st | ES_PASSWORD) : (st & ~static_cast<LONG_PTR>(ES_PASSWORD)));
        }
        layoutValid = false;
        Invalidate();
        return 0;
      case EM_GETPASSWORDCHAR:
        return password;
      case EM_GETLINECOUNT:
        EnsureLayout();
        return Multi() ? static_cast<LRESULT>(lines.size()) : 1;
      case EM_LINEINDEX: {
        EnsureLayout();
        int li = static_cast<int>(static_cast<LPARAM>(w));
        // A negative index asks for the caret's row.
        if (li < 0) li = LineOf(caret);
        if (li >= static_cast<int>(lines.size())) return -1;
        return lines[static_cast<std::size_t>(li)].start;
      }
      case EM_LINEFROMCHAR: {
        int c = static_cast<int>(static_cast<LPARAM>(w));
        // A negative position means the start of the selection.
        if (c < 0) c = SelMin();
        return LineOf(std::min(c, Len()));
      }
      case EM_LINELENGTH: {
        int c = static_cast<int>(static_cast<LPARAM>(w));
        EnsureLayout();
        if (c < 0) {  // the characters of the selected lines that are not selected
          const Line& a = lines[static_cast<std::size_t>(LineOf(SelMin()))];
          const Line& b = lines[static_cast<std::size_t>(LineOf(SelMax()))];
          // In "hello\r\nworld" with 2 to 9 selected, 2 characters precede the selection on its
          // first row and 3 follow it on its last, giving 5.
          return (SelMin() - a.start) + (b.start + b.len - SelMax());
        }
        if (c > Len()) return 0;
        // The argument is a character position, not a row number, and the break is not counted.
        return lines[static_cast<std::size_t>(LineOf(c))].len;
      }
      case EM_GETLINE: {
        EnsureLayout();
        const int li = Multi() ? static_cast<int>(w) : 0;
        auto* buf = reinterpret_cast<wchar_t*>(l);
        if (!buf || li < 0 || li >= static_cast<int>(lines.size())) return 0;
        // The caller passes the buffer's capacity in its first character, which must be read
        // before the copy overwrites it.
        const int room = static_cast<int>(static_cast<std::uint16_t>(buf[0]));
        const Line& ln = lines[static_cast<std::size_t>(li)];
        const int n = std::min(room, ln.len);
        std::copy(text.begin() + ln.start, text.begin() + ln.start + n, buf);
        return n;  // not terminated, as documented
      }
      case EM_GETFIRSTVISIBLELINE:
        return Multi() ? firstLine : 0;
      case EM_LINESCROLL:
        if (!Multi()) return FALSE;
        EnsureLayout();
        // Scrolls without moving the caret. The last row may go up to the top edge but not past
        // it.
        firstLine = std::clamp(firstLine + static_cast<int>(l), 0,
                               std::max(0, static_cast<int>(lines.size()) - 1));
        Invalidate();
        return TRUE;
      case EM_SCROLLCARET:
        ShowCaretAt();
        Invalidate();
        return TRUE;
      case EM_GETRECT:
        if (l) *reinterpret_cast<Rect*>(l) = Format();
        return 0;
      case EM_SETMARGINS:
        // The left margin is in the low word and the right in the high word, each applied only if
        // its flag is set. EC_USEFONTINFO gives the default of 1 pixel.
        if (w & EC_LEFTMARGIN) marginL = LOWORD(static_cast<std::uintptr_t>(l)) == EC_USEFONTINFO ? 1 : LOWORD(static_cast<std::uintptr_t>(l));
        if (w & EC_RIGHTMARGIN) marginR = HIWORD(static_cast<std::uintptr_t>(l)) == EC_USEFONTINFO ? 1 : HIWORD(static_cast<std::uintptr_t>(l));
        layoutValid = false;
        Invalidate();
        return 0;
      case EM_GETMARGINS:
        return MAKELPARAM(marginL, marginR);
      case EM_POSFROMCHAR: {
        const int c = static_cast<int>(w);
        if (c < 0 || c > Len()) return -1;
        FontDc dc(*this);
        const Point p = PosOf(dc, c);
        // Each coordinate is cut to 16 bits. Positions scrolled off the left or top are negative,
        // so the caller has to read the halves as signed.
        return MAKELPARAM(p.x, p.y);
      }
      case EM_CHARFROMPOS: {
        FontDc dc(*this);
        const int c = CharFromPoint(dc, MousePoint(l));
        // The character is in the low word and its row in the high word, 16 bits each.
        return MAKELPARAM(c, LineOf(c));
      }
      default:
        return Def(m, w, l);
    }
  }
};

}  // namespace

const WNDPROC EditProc = &ClassProc<EditCtl>;

}  // namespace plat::ui::ctl
