/*
 * Creates, paints and hit-tests the caption bars that stand in for a main window's title bar.
 * Create keeps the placement that PreCreateWindow applies while the window is being made.
 * RebuildButtons and DrawCaptionContent then store rectangles relative to the bar's top left
 * corner, and the hit-test and button-down handlers compare the mouse with those same rectangles,
 * so layout has to run before clicks can find their targets. Close, system commands and indicator
 * clicks are passed to the main frame through GetMainFrameCaption, which is checked for null each
 * time.
 */
#include "viewer/ui/title_bar.h"

#include <cmath>

#include "platform/ui/resources.h"
#include "platform/ui/theme.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/draw_layer.h"
#include "viewer/ui/visual_manager.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

const ui::MessageMap& CCustomTitleBar::GetThisMessageMap() {
  static const auto map = ui::MessageMap::Of<CCustomTitleBar, ui::FrameWnd>({
      ui::OnMessage(w::WM_CREATE, &CCustomTitleBar::OnCreateMsg),
      ui::OnMessage(w::WM_PAINT, &CCustomTitleBar::OnPaintMsg),
      ui::OnMessage(w::WM_ERASEBKGND, &CCustomTitleBar::OnEraseBkgndMsg),
      ui::OnMessage(w::WM_CLOSE, &CCustomTitleBar::OnCloseMsg),
      ui::OnMessage(w::WM_SYSCOMMAND, &CCustomTitleBar::OnSysCommandMsg),
      ui::OnMessage(w::WM_WINDOWPOSCHANGING, &CCustomTitleBar::OnWindowPosChangingMsg),
      ui::OnMessage(w::WM_NCHITTEST, &CCustomTitleBar::OnNcHitTestMsg),
      ui::OnMessage(w::WM_NCLBUTTONDOWN, &CCustomTitleBar::OnNcLButtonDownMsg),
      ui::OnMessage(w::WM_NCPAINT, &CCustomTitleBar::OnNcPaintMsg),
  });
  return map;
}

// Points the inherited caption painter at this window; no window handle exists until Create.
CCustomTitleBar::CCustomTitleBar(bool lastBar, int monitorIndex)
    : m_bLastBar(lastBar), m_nMonitor(monitorIndex) {
  m_pPaintedWnd = this;
}

// The icon was loaded for this bar alone in OnCreateMsg, so the bar destroys it; it is null when
// creation never ran or the load failed.
CCustomTitleBar::~CCustomTitleBar() {
  if (m_hSmallIcon) ui::DestroyIcon(m_hSmallIcon);
}

// The title is ignored and the window gets an empty one. The placement must be stored first, since
// PreCreateWindow reads it during the call below.
bool CCustomTitleBar::Create(ui::Window* parent, const wchar_t*, const Rect& placement) {
  m_placement = placement;
  return FrameWnd::Create(nullptr, L"", w::WS_CHILD | w::WS_VISIBLE | w::WS_CLIPCHILDREN,
                          placement, parent, nullptr, w::WS_EX_TOPMOST | w::WS_EX_TOOLWINDOW) !=
         w::FALSE;
}

// Overrides the base's geometry after it has filled the structure. A placement of {100, 5, 700,
// 30} gives x 100, y 5, width 600 and height 30.
w::BOOL CCustomTitleBar::PreCreateWindow(w::CREATESTRUCT& cs) {
  if (!FrameWnd::PreCreateWindow(cs)) return w::FALSE;
  cs.x = m_placement.left;
  cs.y = m_placement.top;
  cs.cx = m_placement.right - m_placement.left;
  cs.cy = m_placement.bottom;  // the placement's bottom value is the height
  cs.lpszClass = ui::RegisterWndClass(0);
  return w::TRUE;
}

// m_buttons owns the buttons and m_buttonPtrs is the raw view handed to the painter, in the same
// order. Both are replaced together, so pointers taken from Buttons() before this call are dead
// after it.
void CCustomTitleBar::RebuildButtons(const Rect& close, const Rect& max, const Rect& min) {
  m_buttons.clear();
  m_buttonPtrs.clear();
  const std::pair<w::UINT, Rect> made[] = {{19, close}, {26, max}, {27, min}};
  for (const auto& [hit, r] : made) {
    auto b = std::make_unique<ui::CaptionButton>(hit);
    b->m_rect = r;
    m_buttonPtrs.push_back(b.get());
    m_buttons.push_back(std::move(b));
  }
  m_rectClose = close;
  m_rectMax = max;
  m_rectMin = min;
}

// Creates the default font on first use; once SetTitleFont has put a font in place, that one is
// returned.
ui::Font& CCustomTitleBar::GetTitleFont() {
  if (!m_fontText.m_hObject)
    m_fontText.Attach(ui::CreateFont(12, 0, 0, 0, w::FW_NORMAL, 0, 0, 0, w::ANSI_CHARSET, 0, 0, 0,
                                     w::FF_SWISS, L"Arial"));
  return m_fontText;
}

// Copies the font's description, so the caller keeps its own handle. A null handle, or one that
// GetObject cannot read, leaves the current font alone. The description is read before the old
// font is deleted, so even the bar's own font may be passed.
void CCustomTitleBar::SetTitleFont(w::HFONT font) {
  w::LOGFONT lf;
  if (!font || ui::GetObject(font, sizeof(lf), &lf) == 0) return;
  m_fontText.DeleteObject();
  m_fontText.CreateFontIndirect(&lf);
}

// Width to reserve for the loading strip, 0 when it is not to be shown. A caption height of 22
// gives 22 * 0.4 * 8 = 70.4, cut to 70.
int CCustomTitleBar::GetProgressWidth(int captionHeight) const {
  IMainFrameCaption* frame = GetMainFrameCaption();
  const bool suppressed = frame && frame->IsLoadingDisplaySuppressed();
  if (!m_bShowLoading || suppressed || captionHeight <= 0) return 0;
  return static_cast<int>(captionHeight * 0.4 * 8);
}

// Fits two equal squares to the shorter side of the given one. For {100, 4, 120, 22} the side is
// 18: the back square is {100, 4, 118, 22} and the indicator {80, 4, 98, 22}, two pixels to its
// left. The loading strip and the status text then follow from right to left.
void CCustomTitleBar::DrawCaptionContent(ui::Dc* dc, const Rect& caption, const Rect& square,
                                         bool active) {
  if (!dc) return;
  const int s = std::min(square.Width(), square.Height());
  Rect back{square.left, square.top, square.left + s, square.top + s};
  Rect ind{square.left - s - 2, square.top, square.left - 2, square.top + s};
  // With no room, both become empty, so the indicator cannot be hit either.
  if (s <= 0) back = ind = Rect{};
  if (caption.Width() > 0 && caption.Height() > 0) {
    CaptionLayout layout;
    layout.buttonBackSquare = back;
    layout.indicatorSquare = ind;
    CaptionPaintContext pc{dc, caption.Width(), caption.Height(), active};
    DrawCaptionExtras(pc, layout);
  }
  // Stored before the early return, because the indicator must react to clicks even when there is
  // neither strip nor status text.
  m_rectIndicator = ind;
  if (!m_bShowLoading && m_strStatus.empty()) return;

  CZorVisualManager* vm = CZorVisualManager::Get();
  const ui::Size size = vm ? vm->GetNcBtnSize(w::FALSE) : ui::Size{26, 22};
  const int bandTop = caption.top + (caption.Height() - size.cy) / 2;
  const int bandBottom = bandTop + size.cy;
  // Keeps five button widths and 2 pixels free at the right: a caption ending at 1000 with buttons
  // 26 wide gives 868.
  const int r = caption.right - 5 * size.cx - 2;
  IMainFrameCaption* frame = GetMainFrameCaption();
  const bool suppressed = frame && frame->IsLoadingDisplaySuppressed();
  // Stays empty when loading is off or suppressed; the text placement below relies on that to
  // choose its right edge.
  Rect strip;
  if (m_bShowLoading && !suppressed) {
    strip.right = r - size.cx / 3;
    strip.top = bandTop + static_cast<int>(std::lround(0.4 * size.cy));
    strip.bottom = bandBottom;
    // Needs top and bottom set first, as the width is eight times the height. With 26 by 22
    // buttons, r at 868 and the band at 4 to 26, the strip is 13 high, 104 wide and runs from 756
    // to 860.
    strip.left = strip.right - 8 * strip.Height();
    DrawProgressStrip(dc, strip, 0, m_dFirst, m_dSecond, bandTop);
  }
  if (!m_strStatus.empty()) {
    ui::Font& font = GetTitleFont();
    w::HGDIOBJ old = dc->SelectObject(font.m_hObject);
    // DT_CALCRECT only measures, with the title font selected so that the width matches the later
    // drawing; nothing is painted.
    Rect m{0, 0, 1000, 100};
    dc->DrawText(m_strStatus, &m, w::DT_SINGLELINE | w::DT_CALCRECT);
    dc->SelectObject(old);
    const int right = !strip.IsEmpty() ? strip.left - 8 : r - size.cx / 3;
    const Rect text{right - m.Width(), bandTop + 1, right, bandBottom - 1};
    Rect box = text;
    box.Inflate(2, 0);
    dc->FillSolidRect(&box, GetSchemeColor(static_cast<int>(0x80000130)));
    ui::Pen pen(w::PS_SOLID, 2, GetSchemeColor(static_cast<int>(0x80000125)));
    w::HGDIOBJ oldPen = dc->SelectObject(pen.m_hObject);
    // The hollow brush makes Rectangle draw the border only and keep the fill under it.
    w::HGDIOBJ oldBrush = dc->SelectStockObject(w::HOLLOW_BRUSH);
    dc->Rectangle(&box);
    // Brush and pen are put back before the local pen is destroyed, since a pen still selected
    // into a device context cannot be deleted.
    dc->SelectObject(oldBrush);
    dc->SelectObject(oldPen);
    DrawCaptionText(dc, text, m_strStatus, w::DT_CENTER | w::DT_SINGLELINE | w::DT_VCENTER, &font);
  }
}

// The parts all start at the left edge and are painted over each other, so order matters: with a
// width of 104, b = 0.75 and c = 0.25, blue covers 78 pixels and green then hides the first 26.
// Callers keep the fractions between 0 and 1, as nothing is clamped here.
void DrawProgressStrip(ui::Dc* dc, const Rect& rect, double a, double b, double c, int topLine) {
  if (!dc || rect.IsEmpty()) return;
  const int wd = rect.Width();
  auto part = [&](double f) {
    return Rect{rect.left, rect.top, rect.left + static_cast<int>(wd * f), rect.bottom};
  };
  dc->FillSolidRect(&rect, w::RGB(255, 255, 255));
  const Rect blue = part(b);
  if (!blue.IsEmpty()) dc->FillSolidRect(&blue, w::RGB(128, 128, 255));
  if (a > 0.001) {
    const Rect mint = part(a);
    if (!mint.IsEmpty()) dc->FillSolidRect(&mint, w::RGB(156, 255, 206));
  }
  const Rect green = part(c);
  if (!green.IsEmpty())
    FillTwoBandGradientFramed(dc->m_hDC, green, true, w::RGB(0, 128, 0), w::RGB(0, 128, 0));
  FrameRectColor(dc->m_hDC, rect, w::RGB(0, 0, 0));
  const int tip = rect.left + static_cast<int>(wd * c);
  // The tip points down at the strip's top edge and the 6-pixel base lies on topLine, so topLine
  // belongs above the strip.
  const ui::Point tri[3] = {{tip, rect.top}, {tip - 3, topLine}, {tip + 3, topLine}};
  ui::Pen pen(w::PS_SOLID, 1, w::RGB(255, 255, 255));
  ui::Brush brush(w::RGB(0, 0, 0));
  w::HGDIOBJ oldPen = dc->SelectObject(pen.m_hObject);
  w::HGDIOBJ oldBrush = dc->SelectObject(brush.m_hObject);
  dc->Polygon(tri, 3);
  dc->SelectObject(oldBrush);
  dc->SelectObject(oldPen);
}

void DrawCaptionText(ui::Dc* dc, Rect rect, const std::wstring& text, w::UINT format,
                     ui::Font* font) {
  if (!dc) return;
  // A null font, or one without a handle, leaves the context's current font in use; oldFont then
  // stays null and nothing is restored at the end.
  w::HGDIOBJ oldFont = font && font->m_hObject ? dc->SelectObject(font->m_hObject) : nullptr;
  const w::COLORREF oldColor = dc->SetTextColor(GetSchemeColor(w::COLOR_CAPTIONTEXT));
  const int oldMode = dc->SetBkMode(w::TRANSPARENT);
  dc->DrawText(text, &rect, format);
  dc->SetBkMode(oldMode);
  dc->SetTextColor(oldColor);
  if (oldFont) dc->SelectObject(oldFont);
}

// ---------------------------------------------------------------------------------------------
// Messages

w::LRESULT CCustomTitleBar::OnCreateMsg(w::WPARAM, w::LPARAM) {
  // The frame's own creation runs first and its result is returned unchanged, so a missing icon
  // does not stop the window.
  const w::LRESULT r = Default();
  m_hSmallIcon = static_cast<w::HICON>(
      ui::LoadImage(ui::Resources::Current(), w::MAKEINTRESOURCE(128), w::IMAGE_ICON, 16, 16, 0));
  if (m_hSmallIcon)
    SendMessage(w::WM_SETICON, w::ICON_SMALL, reinterpret_cast<w::LPARAM>(m_hSmallIcon));
  return r;
}

w::LRESULT CCustomTitleBar::OnPaintMsg(w::WPARAM, w::LPARAM) {
  // Must be constructed even when nothing is filled: it validates the update region, without which
  // WM_PAINT would keep coming.
  ui::PaintDc dc(this);
  Rect r;
  GetClientRect(&r);
  // The caption lies over the top of the bar (it has no non-client area): black below it.
  r.top = std::min<int>(r.bottom, ui::GetSystemMetrics(w::SM_CYCAPTION));
  // A bar no taller than the caption, such as 22 against 23, ends with top equal to bottom and is
  // not filled.
  if (!r.IsEmpty()) dc.FillSolidRect(&r, w::RGB(0, 0, 0));
  return 0;
}

// Reports the background as erased, so it is not filled before OnPaintMsg and does not flicker.
w::LRESULT CCustomTitleBar::OnEraseBkgndMsg(w::WPARAM, w::LPARAM) {
  return 1;
}

// The main frame is told first and the default handling still follows, unlike system commands,
// which end at the main frame when there is one.
w::LRESULT CCustomTitleBar::OnCloseMsg(w::WPARAM, w::LPARAM) {
  if (IMainFrameCaption* frame = GetMainFrameCaption()) frame->OnTitleBarClose();
  return Default();
}

w::LRESULT CCustomTitleBar::OnSysCommandMsg(w::WPARAM wParam, w::LPARAM lParam) {
  if (IMainFrameCaption* frame = GetMainFrameCaption()) {
    // Windows uses the low four bits of the command internally, so they are masked off: 0xF012
    // becomes 0xF010.
    frame->OnTitleBarSysCommand(static_cast<w::UINT>(wParam & 0xFFF0), lParam);
    return 0;
  }
  return Default();
}

w::LRESULT CCustomTitleBar::OnWindowPosChangingMsg(w::WPARAM, w::LPARAM lParam) {
  auto* pos = reinterpret_cast<w::WINDOWPOS*>(lParam);
  // Position and size are frozen unless the caller passes SWP_FRAMECHANGED; code that really wants
  // to move or resize the bar has to set that flag.
  if (pos && !(pos->flags & w::SWP_FRAMECHANGED)) pos->flags |= w::SWP_NOSIZE | w::SWP_NOMOVE;
  return Default();
}

w::LRESULT CCustomTitleBar::OnNcHitTestMsg(w::WPARAM, w::LPARAM lParam) {
  const w::LRESULT hit = Default();
  // The whole bar is its caption (it has no frame): the caption's points are re-classified.
  if (hit != w::HTCAPTION && hit != w::HTCLIENT) return hit;
  Rect wr;
  GetWindowRect(&wr);
  // The coordinates are signed 16-bit screen values, negative on a monitor left of the primary
  // one: 0xFF38 is -200, and with the bar's left at -1920 that gives 1720.
  const ui::Point p{static_cast<short>(lParam & 0xFFFF) - wr.left,
                    static_cast<short>((lParam >> 16) & 0xFFFF) - wr.top};
  if (m_rectIndicator.Contains(p)) return w::HTCAPTION;
  if (m_rectClose.Contains(p)) return w::HTCLOSE;
  if (m_rectMax.Contains(p)) return w::HTMAXBUTTON;
  if (m_rectMin.Contains(p)) return w::HTMINBUTTON;
  // The rest of the bar counts as nowhere, so pressing it does not start a caption drag.
  return w::HTNOWHERE;
}

// HTCAPTION comes from the hit test only for the indicator, but the point is checked again before
// the command runs. The default handling goes first and its result is returned.
w::LRESULT CCustomTitleBar::OnNcLButtonDownMsg(w::WPARAM wParam, w::LPARAM lParam) {
  const w::LRESULT r = Default();
  IMainFrameCaption* frame = GetMainFrameCaption();
  if (frame && wParam == static_cast<w::WPARAM>(w::HTCAPTION)) {
    Rect wr;
    GetWindowRect(&wr);
    const ui::Point p{static_cast<short>(lParam & 0xFFFF) - wr.left,
                      static_cast<short>((lParam >> 16) & 0xFFFF) - wr.top};
    if (m_rectIndicator.Contains(p)) frame->RunViewCommand(3140);
  }
  return r;
}

w::LRESULT CCustomTitleBar::OnNcPaintMsg(w::WPARAM, w::LPARAM) {
  // The visual manager gets the first chance to paint, with the raw button list from
  // RebuildButtons; only if it declines does the default painting run.
  if (!ui::VisualManager::GetInstance()->OnNcPaint(this, m_buttonPtrs, Rect{})) return Default();
  return 0;
}
