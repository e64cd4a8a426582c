/*
 * Paints and runs three small child windows, each through its own WindowProc, which leaves the
 * messages it does not handle to the base class. The group draws its frame around the rectangles
 * of its registered controls. The hyperlink builds its font while painting, and its cursor and
 * click tests need that font to learn the size of the text. The list redraws its rows from the
 * offset in m_scroll; UpdateScrollBar measures the rows and sets the range within which ScrollTo
 * and the scroll messages move. One launcher, guarded by a mutex, serves the hyperlinks.
 */
#include "viewer/ui/group_controls.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <mutex>

#include "platform/base/text.h"
#include "platform/ipc/shell_open.h"
#include "platform/ui/gdi.h"
#include "viewer/core/debug_trace.h"
#include "viewer/ui/cool_scroll.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/draw_layer.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ctlpaint::Scheme;
using ui::Hwnd;
using ui::Point;
using ui::Rect;

namespace {

class PaintDcOf : public ui::Dc {
 public:
  // BeginPaint also validates the update region; a WM_PAINT handler that skipped it would be sent
  // WM_PAINT over and over.
  explicit PaintDcOf(Hwnd h) : hwnd_(h) { Attach(ui::BeginPaint(h, &ps_)); }
  // Detaches first, so the base class no longer holds the handle when EndPaint gives it back to
  // the system.
  ~PaintDcOf() override {
    Detach();
    ui::EndPaint(hwnd_, &ps_);
  }

 private:
  Hwnd hwnd_;
  w::PAINTSTRUCT ps_;
};

void MakeFont(ui::Font& font, int height, int charset) {
  w::LOGFONT lf;
  // A positive height asks for the height of the character cell; a negative one would mean the
  // height of the characters alone.
  lf.lfHeight = height;
  lf.lfWeight = w::FW_NORMAL;
  lf.lfCharSet = static_cast<w::BYTE>(charset);
  lf.lfPitchAndFamily = w::FF_SWISS;
  std::wcscpy(lf.lfFaceName, L"Arial");
  font.CreateFontIndirect(&lf);
}

// Guards g_launcher. Hold it only while copying or replacing the launcher, not while running one.
std::mutex g_launcherLock;
CZorHyperlink::Launcher g_launcher;

bool DesktopOpen(const std::wstring& target) {
  return plat::ShellOpen(target) == ERROR_SUCCESS;
}

}  // namespace

// CZorGroup

w::BOOL CZorGroup::PreCreateWindow(w::CREATESTRUCT& cs) {
  // Assigns the style instead of adding to it, so other style bits given to the creation call do
  // not survive.
  cs.style = static_cast<w::LONG>(w::WS_CHILD | w::WS_VISIBLE);
  return ui::Static::PreCreateWindow(cs);
}

// The cast yields null for a null entry and for a control that is not a button, so both are passed
// over, as are buttons whose window does not exist.
void CZorGroup::UncheckAll() {
  for (ui::Window* c : m_controls)
    if (auto* b = dynamic_cast<ui::Button*>(c); b && b->m_hWnd)
      ui::SendMessage(b->m_hWnd, w::BM_SETCHECK, w::BST_UNCHECKED, 0);
}

// Cuts the visible controls out of the clip region before drawing anything, so the fills below
// cannot cover them. The list holds plain pointers, so a registered control must stay alive for as
// long as the group can paint.
void CZorGroup::Paint() {
  PaintDcOf dc(m_hWnd);
  for (ui::Window* c : m_controls) {
    if (!c || !c->m_hWnd || !ui::IsWindowVisible(c->m_hWnd)) continue;
    Rect r;
    ui::GetWindowRect(c->m_hWnd, &r);
    // GetWindowRect answers in screen coordinates while the clip call works in those of this DC,
    // so both corners are converted.
    Point a{r.left, r.top}, b{r.right, r.bottom};
    ui::ScreenToClient(m_hWnd, &a);
    ui::ScreenToClient(m_hWnd, &b);
    ui::ExcludeClipRect(dc.m_hDC, a.x, a.y, b.x, b.y);
  }
  const Rect client = ctlpaint::ClientRect(m_hWnd);
  const Rect strip{client.left, client.top, client.right, client.top + 20};
  FillGradient(dc.m_hDC, strip, true, Scheme(0x80000122), Scheme(0x80000123));
  dc.Draw3dRect(&strip, Scheme(0x80000121), Scheme(0x80000121));
  ctlpaint::Fill(dc.m_hDC, Rect{strip.left + 1, strip.top + 1, strip.right - 1, strip.top + 2},
                 Scheme(0x80000125));
  // Starts one pixel above the strip's bottom so that the two frames share a line: with the strip
  // at 0 to 20, the body begins at 19.
  const Rect body{client.left, strip.bottom - 1, client.right, client.bottom};
  dc.Draw3dRect(&body, Scheme(0x80000121), Scheme(0x80000121));
  ctlpaint::Fill(dc.m_hDC, ctlpaint::Deflate(body, 1), Scheme(0x80000124));
  // Read again at each paint, so a changed window caption shows the next time the group is drawn.
  m_text = ui::GetWindowText(m_hWnd);
  if (!m_text.empty()) {
    ui::Font font;
    MakeFont(font, 14, w::ANSI_CHARSET);
    w::HGDIOBJ old = dc.SelectObject(font.m_hObject);
    dc.SetBkMode(w::TRANSPARENT);
    dc.SetTextColor(Scheme(0x80000061));
    Rect t{strip.left + 3, strip.top, strip.right - 2, strip.bottom};
    std::wstring copy = m_text;
    ui::DrawText(dc.m_hDC, copy, &t, w::DT_SINGLELINE | w::DT_VCENTER);
    dc.SelectObject(old);
  }
}

w::LRESULT CZorGroup::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  if (m == w::WM_ERASEBKGND) return 0;
  if (m == w::WM_PAINT) {
    Paint();
    return 0;
  }
  return ui::Static::WindowProc(m, wp, lp);
}

// CZorHyperlink

CZorHyperlink::CZorHyperlink()
    : m_hand(ui::LoadCursor(nullptr, w::IDC_HAND)), m_arrow(ui::LoadCursor(nullptr, w::IDC_ARROW)) {}

// An empty function brings back DesktopOpen, because the click handler falls back to it when its
// copy is empty.
void CZorHyperlink::SetLauncher(Launcher launcher) {
  std::lock_guard<std::mutex> g(g_launcherLock);
  g_launcher = std::move(launcher);
}

// Decides by prefix first, ignoring case. A bare scheme is refused at once: "mailto:" has 7
// characters, which is not more than the prefix itself. Other text containing "://", such as an
// ftp URL, is refused too, and what remains must be an absolute path that exists.
bool CZorHyperlink::IsOpenableLink(const std::wstring& link) {
  std::wstring lower = link;
  for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  for (const wchar_t* scheme : {L"http://", L"https://", L"mailto:"})
    if (lower.rfind(scheme, 0) == 0) return lower.size() > std::wcslen(scheme);
  if (link.empty() || link.find(L"://") != std::wstring::npos) return false;
  // With an error code, exists() reports a failed lookup as false instead of throwing out of the
  // message handler.
  std::error_code ec;
  const std::filesystem::path path(plat::WideToUtf8(link));
  return path.is_absolute() && std::filesystem::exists(path, ec);
}

void CZorHyperlink::PreSubclassWindow() {
  ui::Static::PreSubclassWindow();
  const w::LONG style = ui::GetWindowLong(m_hWnd, w::GWL_STYLE);
  // Without SS_NOTIFY a static control lets mouse messages fall through to its parent, and neither
  // the hand cursor nor the click would work.
  ui::SetWindowLong(m_hWnd, w::GWL_STYLE, style | static_cast<w::LONG>(w::SS_NOTIFY));
  m_text = ui::GetWindowText(m_hWnd);
  m_bMeasured = false;
}

// Dropping the measured flag makes the next mouse message measure again, so the clickable area
// follows the new text.
void CZorHyperlink::SetText(const std::wstring& text) {
  m_text = text;
  m_bMeasured = false;
}

// Does nothing until Paint has made the font, so before the first paint a click finds no measured
// text and is ignored. The result is kept until the text changes.
void CZorHyperlink::MeasureText() {
  if (!m_bFontReady || m_bMeasured) return;
  w::HDC dc = ui::GetDC(m_hWnd);
  w::HGDIOBJ old = ui::SelectObject(dc, m_font.m_hObject);
  ui::Size size;
  ui::GetTextExtentPoint32(dc, m_text.c_str(), static_cast<int>(m_text.size()), &size);
  ui::SelectObject(dc, old);
  ui::ReleaseDC(m_hWnd, dc);
  m_cx = size.cx;
  m_cy = size.cy;
  m_bMeasured = true;
}

void CZorHyperlink::Paint() {
  PaintDcOf dc(m_hWnd);
  if (!m_bFontReady) {
    // Takes the parent's font, or the stock GUI font if the parent reports none, and underlines a
    // copy. If the copy cannot be made the flag stays false and the next paint tries again.
    w::HFONT parentFont = reinterpret_cast<w::HFONT>(
        ui::SendMessage(ui::GetParent(m_hWnd), w::WM_GETFONT, 0, 0));
    if (!parentFont) parentFont = static_cast<w::HFONT>(ui::GetStockObject(w::DEFAULT_GUI_FONT));
    w::LOGFONT lf;
    if (ui::GetObject(parentFont, sizeof lf, &lf)) {
      lf.lfUnderline = 1;
      m_font.CreateFontIndirect(&lf);
      m_bFontReady = m_font.m_hObject != nullptr;
    }
  }
  w::HGDIOBJ old = dc.SelectObject(m_font.m_hObject);
  dc.SetBkMode(w::TRANSPARENT);
  dc.SetTextColor(w::RGB(0, 0, 255));
  // The text sits at the client origin; the cursor and click tests use a rectangle starting at 0,0
  // and must move with it.
  ui::TextOut(dc.m_hDC, 0, 0, m_text.c_str(), static_cast<int>(m_text.size()));
  dc.SelectObject(old);
}

w::LRESULT CZorHyperlink::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  switch (m) {
    case w::WM_PAINT:
      Paint();
      return 0;
    case w::WM_MOUSEMOVE:
      if (m_bTracking) {
        MeasureText();
        const Point p = ctlpaint::PointOf(lp);
        const bool over = m_bMeasured && Rect{0, 0, m_cx, m_cy}.Contains(p);
        ui::SetCursor(over ? m_hand : m_arrow);
      } else {
        // The first move after entering only asks for a leave message; the cursor is chosen from
        // the second move on.
        w::TRACKMOUSEEVENT tme;
        tme.dwFlags = w::TME_LEAVE;
        tme.hwndTrack = m_hWnd;
        ui::TrackMouseEvent(&tme);
        m_bTracking = true;
      }
      break;
    case w::WM_MOUSELEAVE:
      // A leave request is used up once its message arrives, so the flag is cleared to let the
      // next move ask again.
      m_bTracking = false;
      ui::SetCursor(m_arrow);
      return 0;
    case w::WM_LBUTTONDOWN: {
      MeasureText();
      if (!m_bMeasured) break;
      if (Rect{0, 0, m_cx, m_cy}.Contains(ctlpaint::PointOf(lp))) {
        if (IsOpenableLink(m_link)) {
          // Copied under the lock and called outside it: the mutex is not recursive, so a launcher
          // that itself called SetLauncher would otherwise deadlock.
          Launcher launcher;
          {
            std::lock_guard<std::mutex> g(g_launcherLock);
            launcher = g_launcher;
          }
          if (!(launcher ? launcher(m_link) : DesktopOpen(m_link)))
            DebugTrace(L"CZorHyperlink: could not open %ls\n", m_link.c_str());
        } else {
          DebugTrace(L"CZorHyperlink: refused to open %ls\n", m_link.c_str());
        }
      }
      break;
    }
    case w::WM_DESTROY: {
      // The base class handles the message first and the font goes afterwards; clearing the flag
      // lets a later paint build a new one.
      const w::LRESULT r = ui::Static::WindowProc(m, wp, lp);
      m_font.DeleteObject();
      m_bFontReady = false;
      return r;
    }
    default:
      break;
  }
  return ui::Static::WindowProc(m, wp, lp);
}

// CZorInfoList

CZorInfoList::CZorInfoList() {
  MakeFont(m_font, 16, w::DEFAULT_CHARSET);
}

// Rows may be added before the window exists: the scroll bar update then returns at once, and
// OnCreated does the first measuring.
void CZorInfoList::AddItem(const std::wstring& name, const std::wstring& value) {
  m_rows.emplace_back(name, value);
  UpdateScrollBar();
  if (m_hWnd) ui::InvalidateRect(m_hWnd, nullptr, w::TRUE);
}

// Inserts before an existing row with an empty value; any other position appends. With 3 rows,
// position 1 goes before the second, while 3 or -1 goes to the end.
void CZorInfoList::InsertItem(int position, const std::wstring& name) {
  if (position >= 0 && static_cast<std::size_t>(position) < m_rows.size()) {
    m_rows.insert(m_rows.begin() + position, {name, L""});
    if (m_hWnd) ui::InvalidateRect(m_hWnd, nullptr, w::TRUE);
    return;
  }
  AddItem(name, L"");
}

void CZorInfoList::SetItemText(int row, int column, const std::wstring& text) {
  if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size()) return;
  if (column == 0)
    m_rows[static_cast<std::size_t>(row)].first = text;
  else if (column == 1)
    m_rows[static_cast<std::size_t>(row)].second = text;
  else
    return;
  if (m_hWnd) ui::InvalidateRect(m_hWnd, nullptr, w::TRUE);
}

void CZorInfoList::FitNameColumn() {
  if (!m_hWnd) return;
  w::HDC dc = ui::GetDC(m_hWnd);
  int widest = 0;
  for (const auto& row : m_rows) {
    Rect r{0, 0, 0, 0};
    std::wstring copy = row.first;
    ui::DrawText(dc, copy, &r, w::DT_CALCRECT);
    widest = std::max(widest, r.Width());
  }
  ui::ReleaseDC(m_hWnd, dc);
  // Leaves 20 pixels beyond the widest name: a widest name of 80 gives a column of 100. The value
  // column shrinks accordingly, so the heights are measured again.
  m_nameWidth = widest + 20;
  UpdateScrollBar();
}

// Gives the height of the taller cell plus 4, the 2-pixel margins Paint leaves above and below:
// cells of 16 and 32 give 36. The caller must have selected the list's font into the DC. Both
// GetTotalHeight and Paint use this, so an override changes the scroll range and the drawing
// together.
int CZorInfoList::MeasureRow(const std::pair<std::wstring, std::wstring>& row, ui::Dc* dc,
                             int nameWidth, int valueWidth) {
  Rect n{0, 0, nameWidth, 0}, v{0, 0, valueWidth, 0};
  // A space stands in for empty text so that the cell still has the height of one line.
  std::wstring name = row.first, value = row.second.empty() ? L" " : row.second;
  if (name.empty()) name = L" ";
  ui::DrawText(dc->m_hDC, name, &n, 0x40C10);
  ui::DrawText(dc->m_hDC, value, &v, 0x40C10);
  return std::max(n.Height(), v.Height()) + 4;
}

int CZorInfoList::GetTotalHeight() {
  if (!m_hWnd) return 0;
  w::HDC hdc = ui::GetDC(m_hWnd);
  ctlpaint::DcRef dc(hdc);
  w::HGDIOBJ old = dc.SelectObject(m_font.m_hObject);
  const Rect client = ctlpaint::ClientRect(m_hWnd);
  const int valueWidth = std::max(0, client.Width() - m_nameWidth);
  int total = 0;
  for (const auto& row : m_rows) total += MeasureRow(row, &dc, m_nameWidth, valueWidth);
  dc.SelectObject(old);
  ui::ReleaseDC(m_hWnd, hdc);
  return total;
}

void CZorInfoList::UpdateScrollBar() {
  // Showing or hiding the bar can change the window's layout and lead back here through
  // WM_WINDOWPOSCHANGED; the flag stops that recursion.
  if (m_updating || !m_hWnd) return;
  m_updating = true;
  m_contentHeight = GetTotalHeight();
  // Zero or negative when the content fits: 500 pixels of rows in a client height of 300 leave 200
  // to scroll, 250 pixels leave -50 and hide the bar.
  m_scrollMax = m_contentHeight - ctlpaint::ClientRect(m_hWnd).Height();
  m_scrollable = m_scrollMax > 0;
  ui::ShowScrollBar(m_hWnd, w::SB_VERT, m_scrollable ? w::TRUE : w::FALSE);
  if (m_scrollable) {
    ui::SetScrollRange(m_hWnd, w::SB_VERT, 0, m_scrollMax, w::FALSE);
    m_scroll = std::min(m_scroll, m_scrollMax);
  } else {
    m_scroll = 0;
  }
  ui::SetScrollPos(m_hWnd, w::SB_VERT, m_scroll, w::TRUE);
  m_updating = false;
}

void CZorInfoList::OnCreated() {
  AddCoolScrollBarsToWnd(this, w::FALSE);
  const w::LONG style = ui::GetWindowLong(m_hWnd, w::GWL_STYLE);
  ui::SetWindowLong(m_hWnd, w::GWL_STYLE,
                    style | static_cast<w::LONG>(w::WS_CLIPCHILDREN | w::WS_VSCROLL));
  UpdateScrollBar();
}

void CZorInfoList::ScrollTo(int position) {
  // The inner max keeps the upper bound from going below 0, since std::clamp needs its bounds in
  // order.
  m_scroll = std::clamp(position, 0, std::max(0, m_scrollMax));
  UpdateScrollBar();
  ui::InvalidateRect(m_hWnd, nullptr, w::TRUE);
}

void CZorInfoList::Paint() {
  PaintDcOf paint(m_hWnd);
  const Rect client = ctlpaint::ClientRect(m_hWnd);
  XMemDC dc(&paint, client);
  ctlpaint::Fill(dc.m_hDC, client, Scheme(0x800000C2));
  dc.SetBkMode(w::TRANSPARENT);
  w::HGDIOBJ oldFont = dc.SelectObject(m_font.m_hObject);
  const w::COLORREF oldText = dc.SetTextColor(Scheme(0x80000072));
  // Shifts the origin up by the scroll offset, so the loop can place rows in content coordinates
  // starting at 0.
  const Point oldOrigin = dc.SetViewportOrg(0, -m_scroll);
  Rect name{client.left, 0, m_nameWidth, 0};
  Rect value{m_nameWidth, 0, client.right - 1, 0};
  int top = 0;
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    const int h = MeasureRow(m_rows[i], &dc, name.Width(), std::max(0, value.Width()));
    // Cuts a row at the lower edge of the view and ends the loop once a row starts below it. With
    // scroll 50 and client bottom 200 the edge is 250: a row at 240 of height 30 ends at 250, and
    // the next, at 270, stops the loop.
    const int end = std::min(top + h, m_scroll + client.bottom);
    if (end < top) break;
    name.top = value.top = top;
    name.bottom = value.bottom = end;
    const w::COLORREF row = Scheme(i % 2 == 0 ? 0x800000C4 : 0x800000C5);
    FillTwoBandGradient(dc.m_hDC, name, true, row, row);
    FillTwoBandGradient(dc.m_hDC, value, true, row, row);
    Rect nt = ctlpaint::Deflate(name, 2), vt = ctlpaint::Deflate(value, 2);
    std::wstring n = m_rows[i].first, v = m_rows[i].second;
    ui::DrawText(dc.m_hDC, n, &nt, 0x40810);
    ui::DrawText(dc.m_hDC, v, &vt, 0x40810);
    top += h;
  }
  dc.SetViewportOrg(oldOrigin.x, oldOrigin.y);
  dc.SetTextColor(oldText);
  dc.SelectObject(oldFont);
}

w::LRESULT CZorInfoList::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  switch (m) {
    case w::WM_CREATE: {
      const w::LRESULT r = ui::Window::WindowProc(m, wp, lp);
      // A result of -1 means that creation failed, so the scroll bars are not set up then.
      if (r != -1) OnCreated();
      return r;
    }
    case w::WM_MOUSEACTIVATE:
      // Wheel messages go to the window with the focus, so a click has to bring it here.
      ui::SetFocus(m_hWnd);
      return w::MA_ACTIVATE;
    case w::WM_WINDOWPOSCHANGED: {
      const w::LRESULT r = ui::Window::WindowProc(m, wp, lp);
      UpdateScrollBar();
      return r;
    }
    case w::WM_ERASEBKGND:
      // Paint fills the whole client area itself, so no separate erasing is wanted.
      return w::TRUE;
    case w::WM_PAINT:
      Paint();
      return 0;
    case w::WM_VSCROLL: {
      if (!m_scrollable) return 0;
      const int max = m_scrollMax;
      int pos = m_scroll;
      switch (w::LOWORD(wp)) {
        // Steps are fractions of the scroll range, not of a row: a range of 300 moves 30 per line
        // and 100 per page. ScrollTo clamps the result.
        case w::SB_LINEUP: pos -= max / 10; break;
        case w::SB_LINEDOWN: pos += max / 10; break;
        case w::SB_PAGEUP: pos -= max / 3; break;
        case w::SB_PAGEDOWN: pos += max / 3; break;
        case w::SB_TOP: pos = 0; break;
        case w::SB_BOTTOM: pos = max; break;
        case w::SB_THUMBPOSITION:
        case w::SB_THUMBTRACK: pos = static_cast<std::int16_t>(w::HIWORD(wp)); break;
        default: break;
      }
      ScrollTo(pos);
      return 0;
    }
    case w::WM_MOUSEWHEEL: {
      if (!m_scrollable) return 0;
      const int delta = static_cast<std::int16_t>(w::HIWORD(wp));
      ScrollTo(m_scroll + (delta >= 120 ? -(m_scrollMax / 10) : m_scrollMax / 10));
      return 0;
    }
    case w::WM_NCCALCSIZE: {
      // The parameter is a structure or a bare rectangle depending on wp. Either way the client
      // area loses one pixel on each side, which WM_NCPAINT fills with the frame.
      Rect* r = wp ? &reinterpret_cast<w::NCCALCSIZE_PARAMS*>(lp)->rgrc[0] : reinterpret_cast<Rect*>(lp);
      r->Inflate(-1, -1);
      return 0;
    }
    case w::WM_NCPAINT: {
      w::HDC dc = ui::GetWindowDC(m_hWnd);
      const Rect whole = ctlpaint::WindowRect0(m_hWnd);
      Point origin{0, 0};
      ui::ClientToScreen(m_hWnd, &origin);
      Rect wr;
      ui::GetWindowRect(m_hWnd, &wr);
      // Derives the frame thickness from the gap between window and client origin, so the number
      // of rings drawn follows WM_NCCALCSIZE.
      const int border = origin.x - wr.left;
      for (int i = 0; i < border; ++i) FrameRectColor(dc, ctlpaint::Deflate(whole, i), Scheme(0x800000C3));
      ui::ReleaseDC(m_hWnd, dc);
      return 0;
    }
    default:
      break;
  }
  return ui::Window::WindowProc(m, wp, lp);
}
