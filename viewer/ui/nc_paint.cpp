// The program's non-client painting: caption bar, frame border and status-bar band of its
// frames, child frames, title bars and dialogs, composed off screen and copied in one blit.
#include <algorithm>
#include <cwctype>

#include "platform/ui/framework/bars.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/monitors.h"
#include "platform/ui/resources.h"
#include "platform/ui/theme.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/draw_layer.h"
#include "viewer/ui/nc_window.h"
#include "viewer/ui/title_bar.h"
#include "viewer/ui/visual_manager.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Rect;

namespace {

// Not owned. The atomic covers the pointer only, not the frame's lifetime, so callers test the
// loaded value for null and the frame has to be unregistered before it is destroyed.
std::atomic<IMainFrameCaption*> g_mainFrame{nullptr};

constexpr w::UINT kStatusBarId = 59393;

enum { kRegular = 0, kPressed = 1, kHighlighted = 2 };

// A button that is pushed but no longer focused counts as regular, so the pressed look disappears
// while the focus is off it.
int CaptionButtonState(const ui::CaptionButton* b) {
  if (b->m_bPushed && b->m_bFocused) return kPressed;
  if (b->m_bFocused) return kHighlighted;
  return kRegular;
}

bool IsClose(w::UINT hit) {
  return hit == 19 || hit == static_cast<w::UINT>(w::HTCLOSE);
}
bool IsMax(w::UINT hit) {
  return hit == 26 || hit == static_cast<w::UINT>(w::HTMAXBUTTON);
}
bool IsMin(w::UINT hit) {
  return hit == 27 || hit == static_cast<w::UINT>(w::HTMINBUTTON);
}

// Turns a button's hit code into the system command it stands for at this moment: the maximize and
// minimize buttons become restore when the window is already zoomed or iconic. The result 0 for
// other codes makes DrawNcBtn draw nothing.
w::UINT CommandOf(const ui::CaptionButton* b, ui::Window* wnd, bool priorsMaximized) {
  if (IsClose(b->m_nHit)) return w::SC_CLOSE;
  if (IsMax(b->m_nHit)) {
    const bool zoomed = wnd && (priorsMaximized || wnd->IsZoomed());
    return zoomed ? w::SC_RESTORE : w::SC_MAXIMIZE;
  }
  if (IsMin(b->m_nHit)) return wnd && wnd->IsIconic() ? w::SC_RESTORE : w::SC_MINIMIZE;
  return 0;
}

// True for the active top-level window and also for the current MDI child, which is never the
// active window itself. An MDI child's parent is the MDI client, so the frame to ask is two levels
// up.
bool IsActiveWindow(ui::Window* wnd) {
  if (!wnd) return false;
  if (ui::GetActiveWindow() == wnd->m_hWnd) return true;
  if (ui::Window* parent = wnd->GetParent())
    if (auto* frame = dynamic_cast<ui::MdiFrameWnd*>(parent->GetParent()))
      return frame->MDIGetActive() == wnd;
  return false;
}

struct ChildColors {
  w::COLORREF top, bottom, line, border, text;
};

// The mark outranks the active state: a marked child has the same colours whether active or not.
ChildColors ChildCaptionColors(bool active, bool marked) {
  auto c = [](unsigned id) { return GetSchemeColor(static_cast<int>(id)); };
  if (marked)
    return {c(0x80000192), c(0x80000192), c(0x80000192), c(0x80000192), c(0x80000179)};
  if (active) return {c(0x80000172), c(0x80000172), c(0x80000173), c(0x80000171), c(0x80000170)};
  return {c(0x80000176), c(0x80000177), c(0x80000178), c(0x80000175), c(0x80000174)};
}

// Outlines the rectangle with a 2 pixel pen. The hollow brush keeps Rectangle from filling the
// interior, which is already painted when this is called.
void FramePen(ui::Dc* dc, const Rect& r, w::COLORREF color) {
  ui::Pen pen(w::PS_SOLID, 2, color);
  w::HGDIOBJ old = dc->SelectObject(pen.m_hObject);
  w::HGDIOBJ oldBrush = dc->SelectStockObject(w::HOLLOW_BRUSH);
  dc->Rectangle(&r);
  // Both old objects go back before pen is destroyed, because a GDI object must not be deleted
  // while it is selected.
  dc->SelectObject(oldBrush);
  dc->SelectObject(old);
}

// The monitors in display order (left to right, then top to bottom).
std::vector<Rect> MonitorRects() {
  std::vector<Rect> out;
  // The callback cannot capture, since it is passed as a plain function; the vector's address
  // travels through the LPARAM instead. Returning TRUE keeps the enumeration going even when one
  // monitor's data cannot be read.
  ui::EnumDisplayMonitors(
      nullptr, nullptr,
      [](w::HMONITOR m, w::HDC, Rect*, w::LPARAM data) -> w::BOOL {
        w::MONITORINFO info;
        if (ui::GetMonitorInfo(m, &info))
          reinterpret_cast<std::vector<Rect>*>(data)->push_back(info.rcMonitor);
        return w::TRUE;
      },
      reinterpret_cast<w::LPARAM>(&out));
  std::sort(out.begin(), out.end(), [](const Rect& a, const Rect& b) {
    return a.left != b.left ? a.left < b.left : a.top < b.top;
  });
  // The list is never empty, so the main frame's caption has at least one text segment.
  if (out.empty()) out.push_back(Rect{0, 0, 1920, 1080});
  return out;
}

}  // namespace

IMainFrameCaption* GetMainFrameCaption() {
  return g_mainFrame.load();
}

void SetMainFrameCaption(IMainFrameCaption* frame) {
  g_mainFrame.store(frame);
}

NcKind GetNcKind(ui::Window* wnd) {
  // A null window also ends up as Other, because dynamic_cast of a null pointer gives null.
  if (auto* k = dynamic_cast<INcPaintWindow*>(wnd)) return k->GetNcKind();
  return NcKind::Other;
}

// Makes a separate font object, so the copy outlives the source font, for example when the frame's
// font list is cleared. If the source is null or cannot be read, the font held so far stays.
void CaptionFontHolder::CopyCaptionFont(w::HFONT font) {
  w::LOGFONT lf;
  if (!font || ui::GetObject(font, sizeof(lf), &lf) == 0) return;
  m_font.DeleteObject();
  m_font.CreateFontIndirect(&lf);
}

// The window's small icon, else its big one at 16 x 16, else the class's icons.
w::HICON GetWndIcon(ui::Window* wnd) {
  if (!wnd || !wnd->m_hWnd) return nullptr;
  if (auto icon = reinterpret_cast<w::HICON>(wnd->SendMessage(w::WM_GETICON, w::ICON_SMALL, 0)))
    return icon;
  if (auto icon = reinterpret_cast<w::HICON>(wnd->SendMessage(w::WM_GETICON, w::ICON_BIG, 0)))
    return icon;
  if (auto icon = reinterpret_cast<w::HICON>(ui::GetClassLongPtr(wnd->m_hWnd, w::GCLP_HICONSM)))
    return icon;
  return reinterpret_cast<w::HICON>(ui::GetClassLongPtr(wnd->m_hWnd, w::GCLP_HICON));
}

// Shrinks the base font one height unit at a time until the text fits the rectangle with 2 pixels
// to spare. Text 310 wide in a rectangle 300 wide gives 312 > 300, so another step follows. After
// 21 steps it stops even if the text is still too large. The last font measured or created stays
// selected in pDC: callers either draw with it at once or select another.
void CZorVisualManager::FitCaptionFont(ui::Dc* pDC, const Rect& rect, const std::wstring& text,
                                       w::HFONT base, ui::Font& result) {
  w::LOGFONT lf;
  ui::GetObject(base, sizeof(lf), &lf);
  auto measure = [&](w::HFONT f) {
    pDC->SelectObject(f);
    Rect m = rect;
    pDC->DrawText(text, &m, w::DT_SINGLELINE | w::DT_CALCRECT | w::DT_NOPREFIX);
    return m;
  };
  Rect m = measure(base);
  result.DeleteObject();
  int steps = 0;
  while ((m.Width() + 2 > rect.Width() || m.Height() + 2 > rect.Height()) && steps < 21) {
    // A LOGFONT height is negative for character height and positive for cell height, so shrinking
    // means moving toward zero from either side: -15 becomes -14, 15 becomes 14.
    if (lf.lfHeight < 0)
      ++lf.lfHeight;
    else if (lf.lfHeight > 0)
      --lf.lfHeight;
    // Width 0 lets the font mapper choose the width that suits the new height; a fixed width would
    // keep the text from narrowing.
    lf.lfWidth = 0;
    result.DeleteObject();
    result.CreateFontIndirect(&lf);
    m = measure(static_cast<w::HFONT>(result.m_hObject));
    ++steps;
  }
  // The base font fitted at once and the loop never ran. The caller still gets a font object of
  // its own, an unchanged copy of the base.
  if (!result.m_hObject) {
    result.CreateFontIndirect(&lf);
    pDC->SelectObject(result.m_hObject);
  }
}

// Places the buttons from the right edge leftwards, so the first one in the list is the rightmost.
// Only the last title bar has buttons. The rectangles are in the coordinates of caption, not in
// those of the memory DC.
void CZorVisualManager::LayoutTitleBarButtons(CCustomTitleBar* bar, const Rect& caption,
                                              const std::vector<ui::CaptionButton*>& buttons) {
  if (!bar || !bar->IsLastBar()) return;
  const ui::Size size = GetNcBtnSize(w::FALSE);
  // The height leaves at least one pixel above and below. With a caption 30 high and buttons 19
  // high, top is 5 below the caption's top.
  const int cy = std::min<int>(size.cy, caption.Height() - 2);
  const int top = caption.top + (caption.Height() - cy) / 2;
  if (!buttons.empty()) {
    int right = caption.right;
    for (ui::CaptionButton* b : buttons) {
      b->m_rect = Rect{right - size.cx, top, right, top + cy};
      right -= size.cx;
    }
    return;
  }
  // Without buttons from the caller the bar gets three adjoining slots. With caption.right 1000
  // and a width of 30 they are 970 to 1000, 940 to 970 and 910 to 940.
  bar->RebuildButtons(Rect{caption.right - size.cx, top, caption.right, top + cy},
                      Rect{caption.right - 2 * size.cx, top, caption.right - size.cx, top + cy},
                      Rect{caption.right - 3 * size.cx, top, caption.right - 2 * size.cx, top + cy});
}

// Draws an optional background and then the glyph over it. The glyph image has four rows: 0
// regular, 1 highlighted, 2 pressed, 3 inactive window. Images the style does not have are
// skipped.
void CZorVisualManager::DrawNcBtn(ui::Dc* pDC, const Rect& rect, w::UINT command, int state,
                                  bool small, bool active, bool mdi) {
  const char* name = nullptr;
  switch (command) {
    case w::SC_CLOSE:
      name = "SYS_BTN_CLOSE";
      break;
    case w::SC_MINIMIZE:
      name = "SYS_BTN_MINIMIZE";
      break;
    case w::SC_MAXIMIZE:
      name = "SYS_BTN_MAXIMIZE";
      break;
    case w::SC_RESTORE:
      name = "SYS_BTN_RESTORE";
      break;
    default:
      return;
  }
  const auto style = Style();
  const std::string suffix = small ? "_S" : "";
  const StyleImage* glyph = style->Image(name + suffix);
  int row = 0;
  // Inactivity is tested first, so a button of an inactive window gets no background even while it
  // is highlighted or pressed.
  if (!active) {
    row = 3;
  } else if (state != kRegular) {
    const StyleImage* back = style->Image(mdi && style->BitmapCaptions() ? "SYS_BTN_BACK"
                                                                          : "SYS_BTN_BACK" + suffix);
    // The background image has only two rows, 0 highlighted and 1 pressed, and so is numbered
    // differently from the glyph rows.
    if (back) back->Draw(pDC, rect, state == kHighlighted ? 0 : 1);
    row = state == kHighlighted ? 1 : 2;
  }
  if (glyph) glyph->DrawCentred(pDC, rect, row, false);
}

// Paints in a fixed order: background, icon, buttons, text, extras. The buttons come before the
// text because they determine where it must end. rectCaption and the button rectangles share the
// window's coordinates, while all drawing uses coordinates local to the caption. Adjusted button
// rectangles are written back to the buttons.
void CZorVisualManager::DrawNcCaption(ui::Dc* pDC, Rect rectCaption, DWORD,
                                      DWORD, const std::wstring& title,
                                      const std::wstring& document, w::HICON icon, bool prefix,
                                      bool active, bool centre,
                                      const std::vector<ui::CaptionButton*>& buttons,
                                      ui::Window* pWnd) {
  const auto set = Style();
  const NcKind kind = GetNcKind(pWnd);
  const bool child = kind == NcKind::ZorMdiChild || kind == NcKind::MprViewportFrame;
  auto* childCaption = dynamic_cast<IMdiChildCaption*>(pWnd);
  const bool marked = child && childCaption && childCaption->IsMarked();
  // The two excluded dialogs are painted as not maximized even when zoomed. NcPaint makes the same
  // exception when it enlarges the caption, and the two tests have to agree.
  const bool maximized = pWnd && pWnd->IsZoomed() && kind != NcKind::PriorsDlg &&
                         kind != NcKind::KemoECGDialog;
  const int w0 = rectCaption.Width(), h = rectCaption.Height();
  if (w0 <= 0 || h <= 0) return;
  XMemDC mem(pDC, rectCaption);
  const Rect local{0, 0, w0, h};
  // Subtracted from button rectangles to bring them into the memory DC. It is not zero for a
  // maximized window, whose caption starts left of and above the window.
  const ui::Point origin = rectCaption.TopLeft();

  // Background.
  ChildColors cc{};
  if (child) {
    cc = ChildCaptionColors(active, marked);
    const Rect inner{1, 1, w0 - 1, h};
    FillGradient(mem.m_hDC, inner, true, cc.top, cc.bottom);
    FramePen(&mem, inner, cc.border);
    mem.FillSolidRect(6, 3, w0 - 12, 1, cc.line);
  } else {
    const StyleImage* capImage = set->Image("MAINBORDER_CAPTION");
    if (set->BitmapCaptions()) {
      // The style's image comes first; if it is absent or cannot be drawn, a gradient with equal
      // ends gives a plain fill.
      if (!capImage || !capImage->Draw(&mem, local, active ? 0 : 1))
        FillGradient(mem.m_hDC, local, true,
                     active ? m_clrActiveCaption : m_clrInactiveCaption,
                     active ? m_clrActiveCaption : m_clrInactiveCaption);
    } else {
      // The gradient stays inside the image's corner insets. The flat fill below covers the whole
      // caption first, so the corners have a colour beneath the image drawn last.
      const Rect insets = capImage ? capImage->corners : Rect{};
      const Rect g{insets.left, insets.top, w0 - insets.right, h};
      const w::COLORREF start = set->Color(active ? "MAINWND/CAPTION/ActiveStart"
                                                  : "MAINWND/CAPTION/InactiveStart",
                                           active ? m_clrActiveCaption : m_clrInactiveCaption);
      const w::COLORREF finish = set->Color(active ? "MAINWND/CAPTION/ActiveFinish"
                                                   : "MAINWND/CAPTION/InactiveFinish",
                                            start);
      mem.FillSolidRect(&local, start);
      FillTwoBandGradient(mem.m_hDC, g, true, start, finish);
      if (capImage) capImage->Draw(&mem, local, active ? 0 : 1, false);
    }
  }

  // Content.
  const int border = child ? 3 : ui::GetSystemMetrics(w::SM_CXFRAME);
  // The caption of a maximized window extends above the window by the frame width, so its content
  // starts that much lower.
  Rect content{border, maximized ? border : 0, w0 - border, h};
  int textLeft = content.left + 4;
  if (icon) {
    const int cx = std::min(16, ui::GetSystemMetrics(w::SM_CXSMICON));
    const int cy = std::min(16, ui::GetSystemMetrics(w::SM_CYSMICON));
    // The icon is centred in a square as wide as the caption is high: with h 30 and a 16 pixel
    // icon it starts 7 pixels in, and the text begins after 30.
    const int x = content.left + (h - cx) / 2;
    const int y = content.top + (content.Height() - cy) / 2;
    if (cx == 16 && cy == 16)
      ui::DrawIconEx(mem.m_hDC, x, y, icon, 16, 16, 0, nullptr, w::DI_NORMAL);
    else
      DrawIconScaled(mem.m_hDC, x, y, icon, cx, cy);
    textLeft = content.left + h;
  }

  auto* bar = dynamic_cast<CCustomTitleBar*>(pWnd);
  std::vector<ui::CaptionButton*> own = buttons;
  if (kind == NcKind::CustomTitleBar && bar) {
    LayoutTitleBarButtons(bar, rectCaption, buttons);
    // Read after the layout call, so that the rebuilt buttons are the ones drawn.
    if (buttons.empty()) own = bar->Buttons();
  }
  int textRight = content.right;
  for (ui::CaptionButton* b : own) {
    if (b->m_bHidden) continue;
    Rect r = b->m_rect;
    if (kind == NcKind::MainFrame) {
      const int bh = r.Height();
      // Main frame buttons keep their height and are centred 2 pixels low: h 30 and height 20 give
      // an offset of 7. Child buttons below are forced to 20 x 19.
      r.top = rectCaption.top + (h - bh) / 2 + 2;
      r.bottom = r.top + bh;
    } else if (child) {
      r.top = rectCaption.top + (h - 19) / 2 + 2;
      r.bottom = r.top + 19;
      r.right = r.left + 20;
    }
    if (r != b->m_rect) b->m_rect = r;
    Rect lr = r;
    lr.Offset(-origin.x, -origin.y);
    const int state = CaptionButtonState(b);
    const w::UINT command = CommandOf(b, pWnd, false);
    // Child frames draw these three commands as 11 x 11 icons; restore goes through DrawNcBtn like
    // the buttons of other windows.
    if (child && (command == w::SC_CLOSE || command == w::SC_MAXIMIZE || command == w::SC_MINIMIZE)) {
      if (state != kRegular)
        if (const StyleImage* back = set->Image("SYS_BTN_BACK"))
          back->Draw(&mem, lr, state == kHighlighted ? 0 : 1);
      const bool lightStyle = set->index == 6;
      const bool iconActive = active || marked;
      // Each command has four consecutive icons: the base id, +1 for inactive, +2 for style 6, +3
      // for both. The close button of an inactive, unmarked child in style 6 uses 65104.
      int id = command == w::SC_CLOSE ? 65101 : command == w::SC_MAXIMIZE ? 65105 : 65109;
      if (lightStyle) id += 2;
      if (!iconActive) id += 1;
      if (w::HICON glyph = ui::LoadIcon(ui::Resources::Current(), static_cast<w::UINT>(id))) {
        ui::DrawIconEx(mem.m_hDC, lr.left + (lr.Width() - 11) / 2, lr.top + (lr.Height() - 11) / 2,
                       glyph, 11, 11, 0, nullptr, w::DI_NORMAL);
        ui::DestroyIcon(glyph);
      }
    } else {
      DrawNcBtn(&mem, lr, command, state, false, active, child);
    }
    // Ends up at the left edge of the leftmost visible button, whatever the order of the list.
    // Hidden buttons take no room.
    textRight = std::min<int>(textRight, lr.left);
  }

  // Text.
  std::wstring text = prefix ? document + title : title + document;
  ui::Font captionFont;
  w::LOGFONT lf = set->captionFont;
  captionFont.CreateFontIndirect(&lf);
  w::HGDIOBJ oldFont = mem.SelectObject(captionFont.m_hObject);
  mem.SetBkMode(w::TRANSPARENT);
  const w::UINT fmt = w::DT_SINGLELINE | w::DT_VCENTER | w::DT_END_ELLIPSIS | w::DT_NOPREFIX |
                      (centre ? w::DT_CENTER : w::DT_LEFT);
  Rect textRect{textLeft, content.top, textRight - 2, content.bottom};
  const w::COLORREF titleColor =
      set->Color(active ? "MAINWND/CAPTION/ActiveTitleText" : "MAINWND/CAPTION/InactiveTitleText",
                 active ? m_clrCaptionText : m_clrInactiveCaptionText);
  if (!text.empty() && textRect.Width() > 0) {
    if (child) {
      if (marked && childCaption) {
        childCaption->DrawMarker(&mem, Rect{textRect.left, textRect.top, textRect.left + 16,
                                            textRect.bottom});
        // The marker takes 16 pixels, and 5 more separate it from the text.
        textRect.left += 21;
      }
      // The limit is a right-hand coordinate in the caption, not a width, and can only shorten the
      // text.
      if (childCaption && childCaption->GetTextLimit() > 0)
        textRect.right = std::min<int>(textRect.right, childCaption->GetTextLimit());
      mem.SetTextColor(cc.text);
      mem.DrawText(text, &textRect, fmt);
    } else if (kind == NcKind::MainFrame) {
      // The main frame may span several monitors, so its text is repeated once per monitor, each
      // time in a segment with its own fitted font.
      IMainFrameCaption* frame = GetMainFrameCaption();
      const std::vector<Rect> monitorRects = MonitorRects();
      const int monitors = static_cast<int>(monitorRects.size());
      std::vector<std::unique_ptr<ui::Font>> noFrameFonts;
      auto& fonts = frame ? frame->CaptionFonts() : noFrameFonts;
      // Fitted fonts are kept in the frame's list and reused while its length matches the monitor
      // count. A changed text alone causes no new fit; emptying the list does. Without a
      // registered frame the list is local and is built on every paint.
      const bool rebuild = static_cast<int>(fonts.size()) != monitors;
      if (rebuild) fonts.clear();
      std::vector<Rect> segments;
      int left0 = 0;
      for (int i = 0; i < monitors; ++i) {
        const Rect m = monitorRects[i];
        if (i == 0) left0 = m.left;
        // Segments are measured from the first monitor's left edge, with 2 pixels free at each
        // side. Monitors at -1920 and 0, each 1920 wide, give a second segment starting at 1922.
        // The first starts after the icon and the last ends before the buttons; with one monitor
        // the segment is the whole text rectangle.
        Rect s{m.left - left0 + 2, textRect.top, m.right - left0 - 2, textRect.bottom};
        if (i == 0) s.left = textRect.left;
        if (i == monitors - 1) s.right = textRect.right;
        segments.push_back(s);
      }
      mem.SetTextColor(titleColor);
      for (int i = 0; i < monitors; ++i) {
        Rect s = segments[i];
        if (s.Width() <= 0) continue;
        const bool last = i == monitors - 1;
        std::wstring segText = text;
        if (rebuild) {
          auto font = std::make_unique<ui::Font>();
          Rect fit = s;
          // The last segment also holds the status text and the loading strip, so the font is
          // fitted to the longer string in the reduced width, although only the title is drawn
          // here.
          if (last && frame && !frame->GetStatusText().empty()) {
            fit.right -= frame->GetProgressWidth(h);
            segText = text + L"  " + frame->GetStatusText();
          }
          FitCaptionFont(&mem, fit, segText, static_cast<w::HFONT>(captionFont.m_hObject), *font);
          // Has to happen before the font is moved into the list, which leaves the local pointer
          // null.
          if (last && frame)
            frame->GetCaptionFontHolder().CopyCaptionFont(static_cast<w::HFONT>(font->m_hObject));
          fonts.push_back(std::move(font));
        }
        ui::Font* f = i < static_cast<int>(fonts.size()) ? fonts[i].get() : nullptr;
        mem.SelectObject(f && f->m_hObject ? f->m_hObject : captionFont.m_hObject);
        mem.DrawText(text, &s, fmt);
      }
    } else if (kind != NcKind::CustomTitleBar) {
      // Custom title bars are left out here because they show the main frame's text, drawn further
      // below.
      mem.SetTextColor(titleColor);
      mem.DrawText(text, &textRect, fmt);
    }
  }

  // Extras.
  if (child && childCaption) {
    // The area from the leftmost button to the right end of the content.
    Rect buttonsRect{textRight, 0, content.right, h};
    childCaption->DrawCaptionParts(&mem, buttonsRect, textRect, active);
  } else if (kind == NcKind::MainFrame) {
    if (IMainFrameCaption* frame = GetMainFrameCaption()) frame->DrawCaptionExtras(&mem, local, active);
  }
  if (kind == NcKind::CustomTitleBar && bar) {
    IMainFrameCaption* frame = GetMainFrameCaption();
    const std::wstring barText = frame && frame->GetFrameWindow()
                                     ? frame->GetFrameWindow()->GetWindowText()
                                     : std::wstring();
    Rect tr{content.left + 4, 0, textRight - 2, h};
    // A square of side h - 4 just left of the buttons. With h 30 and textRight 900 it spans 872 to
    // 898, and the last bar's text then ends at 842, one more square width and 4 pixels further
    // left.
    const Rect square{textRight - h + 2, 2, textRight - 2, h - 2};
    if (bar->IsLastBar()) tr.right = square.left - square.Width() - 4;
    if (!barText.empty() && tr.Width() > 0) {
      ui::Font fitted;
      std::wstring fitText = barText;
      Rect fit = tr;
      const bool withStatus = bar->IsLastBar() && !bar->GetStatusText().empty();
      if (withStatus) {
        fit.right -= bar->GetProgressWidth(h);
        fitText = barText + L"  " + bar->GetStatusText();
      }
      FitCaptionFont(&mem, fit, fitText, static_cast<w::HFONT>(captionFont.m_hObject), fitted);
      if (withStatus) bar->SetTitleFont(static_cast<w::HFONT>(fitted.m_hObject));
      mem.SetTextColor(titleColor);
      // Uses the font that FitCaptionFont left selected in mem.
      mem.DrawText(barText, &tr, fmt);
    }
    if (bar->IsLastBar()) bar->DrawCaptionContent(&mem, local, square, active);
  }
  // Takes the caption's fonts out of mem before captionFont is destroyed, which happens before mem
  // itself goes.
  mem.SelectObject(oldFont);
}

// Paints the whole non-client area in window coordinates, with 0,0 at the window's top left
// corner: first the caption through DrawNcCaption, then the border and the status-bar band unless
// the window is maximized. Returns false only for a missing window or when the base class, used
// for other looks or without a window DC, reports that it did not paint.
bool CZorVisualManager::NcPaint(ui::Window* pWnd, const std::vector<ui::CaptionButton*>& buttons,
                                Rect rectRedraw, bool centre) {
  CLock lock(&m_ncPaintLock, 60000);  // on a time-out the paint goes on unlocked
  if (!IsOffice2007Look())
    return VisualManagerOffice2007::OnNcPaint(pWnd, buttons, rectRedraw) != w::FALSE;
  if (!pWnd || !pWnd->m_hWnd) return false;
  ui::WindowDc wdc(pWnd);
  if (!wdc.m_hDC) return VisualManagerOffice2007::OnNcPaint(pWnd, buttons, rectRedraw) != w::FALSE;
  const auto set = Style();
  Rect rw;
  pWnd->GetWindowRect(&rw);
  const Rect window{0, 0, rw.Width(), rw.Height()};
  const ui::NcLayout layout = ui::GetNcLayout(pWnd->m_hWnd);
  const int saved = wdc.SaveDC();
  // An empty redraw rectangle means no restriction.
  if (!rectRedraw.IsEmpty()) wdc.IntersectClipRect(rectRedraw);
  // Keeps the client area from being painted over. A custom title bar is painted in full, so
  // nothing is excluded for it.
  if (GetNcKind(pWnd) != NcKind::CustomTitleBar) wdc.ExcludeClipRect(layout.client);
  {
    // The inner block ends the life of mem while the clip region set above is still in force,
    // before RestoreDC drops it.
    XMemDC mem(&wdc, window);
    const NcKind kind = GetNcKind(pWnd);
    const bool child = kind == NcKind::ZorMdiChild || kind == NcKind::MprViewportFrame;
    IMainFrameCaption* frame = GetMainFrameCaption();
    bool active;
    if (kind == NcKind::MainFrame)
      active = frame && frame->IsFrameActive();
    else if (kind == NcKind::CustomTitleBar)
      active = frame && frame->IsFrameActive();
    else {
      active = IsActiveWindow(pWnd);
      // The child's own flag can only turn the active look off, not on.
      if (active && child)
        if (auto* c = dynamic_cast<IMdiChildCaption*>(pWnd)) active = c->IsChildActive();
    }
    const DWORD style = pWnd->GetStyle();
    const int bx = child ? 3
                         : (style & w::WS_THICKFRAME) ? ui::GetSystemMetrics(w::SM_CXFRAME)
                                                      : ui::GetSystemMetrics(w::SM_CXDLGFRAME);
    Rect caption{0, 0, window.right, layout.client.top};
    // For these windows the top of the client area does not give the caption height, so the
    // system's value is used.
    if (kind == NcKind::CustomTitleBar || pWnd->IsIconic())
      caption.bottom = ui::GetSystemMetrics(w::SM_CYCAPTION);
    const w::HICON icon = kind == NcKind::ChildFrame ? nullptr : GetWndIcon(pWnd);
    std::wstring text = pWnd->GetWindowText(), title, document;
    bool prefix = (style & w::FWS_PREFIXTITLE) != 0;
    auto* fw = dynamic_cast<ui::FrameWnd*>(pWnd);
    const std::wstring frameTitle = fw ? fw->GetTitle() : std::wstring();
    // Splits the window text at the frame title and keeps the three characters of the separator
    // with the title. "Viewer - Doc1" gives "Viewer - " and "Doc1"; "Doc1 - Viewer" gives " -
    // Viewer" and "Doc1" with prefix set. DrawNcCaption joins the parts in that order, so the text
    // reads as before.
    if (fw && (style & w::FWS_ADDTOTITLE) && !frameTitle.empty() && text.size() > frameTitle.size() &&
        text.find(frameTitle) != std::wstring::npos) {
      const std::size_t at = text.find(frameTitle);
      if (at == 0) {
        title = text.substr(0, std::min(text.size(), frameTitle.size() + 3));
        document = text.substr(title.size());
        prefix = false;
      } else {
        // With fewer than three characters before the title there is no room for a separator, and
        // the whole text becomes the title.
        const std::size_t start = at >= 3 ? at - 3 : 0;
        title = text.substr(start);
        document = text.substr(0, start);
        prefix = true;
      }
    } else if (fw && (style & w::FWS_ADDTOTITLE) && frameTitle.empty()) {
      document = text;
    } else {
      title = text;
    }
    const bool maximized = pWnd->IsZoomed() && kind != NcKind::PriorsDlg &&
                           kind != NcKind::KemoECGDialog;
    // Extends the caption over the frame at the left, right and top. The bottom stays, so the
    // caption grows higher by bx.
    if (maximized) {
      caption.left -= bx;
      caption.top -= bx;
      caption.right += bx;
    }
    if (caption.Height() > 0)
      DrawNcCaption(&mem, caption, style, pWnd->GetExStyle(), title, document, icon, prefix,
                    active, centre, buttons, pWnd);
    if (!maximized) {
      // The frame border below the caption.
      const Rect below{0, caption.bottom, window.right, window.bottom};
      if (child) {
        const ChildColors cc = ChildCaptionColors(active, dynamic_cast<IMdiChildCaption*>(pWnd) &&
                                                              dynamic_cast<IMdiChildCaption*>(pWnd)->IsMarked());
        mem.FillSolidRect(&below, cc.top);
        // Starts one pixel above the caption's bottom, so that this outline joins the one
        // DrawNcCaption drew.
        FramePen(&mem, Rect{1, caption.bottom - 1, window.right - 1, window.bottom - 1}, cc.border);
      } else if (kind != NcKind::CustomTitleBar) {
        const bool dialog = kind == NcKind::ZorDialog || kind == NcKind::ZorPropertySheet;
        const StyleImage* border = set->Image(dialog ? "MDICHILDBORDER" : "MAINBORDER");
        mem.FillSolidRect(&below, m_clrBarFace);
        if (border) border->Draw(&mem, below, active ? 0 : 1, false);
      }
      // The status-bar band: the bar and the frame border form one surface.
      if (ui::Window* sb = pWnd->GetDlgItem(static_cast<int>(kStatusBarId))) {
        if (dynamic_cast<ui::StatusBar*>(sb) && sb->IsWindowVisible()) {
          Rect r;
          sb->GetWindowRect(&r);
          // Turns the bar's screen position into window coordinates: a bar at 700 in a window at
          // 100 starts at 600. The band runs to the window's bottom and so covers the frame border
          // below the bar.
          const Rect band{0, r.top - rw.top, window.right, window.bottom};
          if (const StyleImage* back = set->Image("STATUSBAR_BACK")) back->Draw(&mem, band, 0);
          if (const StyleImage* ext = set->Image("STATUSBAR_BACK_EXT"))
            ext->Draw(&mem, Rect{std::max(0, band.right - 120), band.top, band.right, band.bottom}, 0);
        }
      }
    }
  }
  wdc.RestoreDC(saved);
  return true;
}
