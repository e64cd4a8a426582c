/*
 * Runs an owner-drawn push button from mouse input to pixels. WindowProc passes mouse messages to
 * handlers that keep the pressed, hot and checked flags, and DrawItem reads those flags, the
 * caption and the image settings when it picks one of three painters. A click that ends inside the
 * button sets the check, sends the command id to the parent and then opens the menu, in that
 * order. Setters can run before the window exists, because Repaint does nothing until it is
 * visible. Fonts and frame icons form one set shared by the buttons.
 */
#include "viewer/ui/zor_button.h"

#include <cstring>
#include <mutex>

#include "platform/ui/framework/frame.h"
#include "platform/ui/gdi.h"
#include "platform/ui/resources.h"
#include "platform/ui/theme.h"
#include "viewer/ui/app_shell.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/control_hooks.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/draw_layer.h"
#include "viewer/ui/visual_manager.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ctlpaint::Scheme;
using ui::Point;
using ui::Rect;

namespace {

constexpr int kCtlColorBtn = 3;  // CTLCOLOR_BTN

w::BOOL DefaultTracker(w::HMENU menu, w::UINT flags, int x, int y, ui::Window* target) {
  return ui::TrackPopupMenu(menu, flags, x, y, 0, target ? target->m_hWnd : nullptr, nullptr);
}
PopupMenuTracker g_tracker = &DefaultTracker;

// The shared fonts and skin pieces, made by the first button.
struct Shared {
  ui::Font arial14, arial16Bold, arial14Bold, arial30Heavy;
  w::HICON normal[8] = {};
  w::HICON pressed[8] = {};
};

// The lambda runs once, on the first call, and the set is never freed, so no button can outlive
// its fonts and icons.
Shared& Resources() {
  static Shared* shared = [] {
    auto* s = new Shared;
    auto make = [](ui::Font& f, int height, int weight) {
      w::LOGFONT lf;
      lf.lfHeight = height;
      lf.lfWeight = weight;
      lf.lfCharSet = w::ANSI_CHARSET;
      lf.lfPitchAndFamily = w::FF_SWISS;
      std::wcscpy(lf.lfFaceName, L"Arial");
      f.CreateFontIndirect(&lf);
    };
    make(s->arial14, 14, w::FW_NORMAL);
    make(s->arial16Bold, 16, w::FW_BOLD);
    make(s->arial14Bold, 14, w::FW_BOLD);
    make(s->arial30Heavy, 30, w::FW_HEAVY);
    // Corners and edges: top-left, top, top-right, right, bottom-right, bottom, bottom-left, left.
    const int normal[8] = {328, 329, 330, 331, 324, 325, 326, 327};
    const int pressed[8] = {336, 332, 339, 337, 338, 333, 335, 334};
    // Edges are loaded one pixel thin along their length and stretched when drawn: the top edge is
    // 1 by 9 here and W - 18 by 9 in DrawSkinned.
    const int cx[8] = {9, 1, 9, 9, 9, 1, 9, 9}, cy[8] = {9, 9, 9, 1, 9, 9, 9, 1};
    for (int i = 0; i < 8; ++i) {
      auto load = [&](int id) {
        return static_cast<w::HICON>(ui::LoadImage(
            ui::GetModuleHandle(nullptr),
            reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(id)), w::IMAGE_ICON,
            cx[i], cy[i], w::LR_SHARED));
      };
      s->normal[i] = load(normal[i]);
      s->pressed[i] = load(pressed[i]);
    }
    return s;
  }();
  return *shared;
}

// A negative width, the default of m_nEdgeWidth, stands for the system's edge metric; zero is a
// real value and draws no bevel.
int Edge(int width) {
  return width < 0 ? ui::GetSystemMetrics(w::SM_CXEDGE) : width;
}

}  // namespace

// Null puts DefaultTracker back, so OnLButtonUp can call g_tracker without a check.
void SetPopupMenuTracker(PopupMenuTracker tracker) {
  g_tracker = tracker ? tracker : &DefaultTracker;
}

// CZorButtonCmdUI

void CZorButtonCmdUI::Enable(w::BOOL on) {
  if (m_pOther && m_pOther->m_hWnd && (ui::IsWindowEnabled(m_pOther->m_hWnd) != 0) != (on != 0))
    ui::EnableWindow(m_pOther->m_hWnd, on);
  m_bEnableChanged = w::TRUE;
}

// Works through button messages: a CZorButton answers them in WindowProc, so the value ends up in
// CZorButton::SetCheck, and a button that already agrees is not touched.
void CZorButtonCmdUI::SetCheck(int check) {
  auto* button = dynamic_cast<ui::Button*>(m_pOther);
  if (!button || !button->m_hWnd) return;
  if (ui::SendMessage(button->m_hWnd, w::BM_GETCHECK, 0, 0) != check)
    ui::SendMessage(button->m_hWnd, w::BM_SETCHECK, static_cast<w::WPARAM>(check), 0);
}

// CZorButton

CZorButton::CZorButton() {
  Resources();
}

// Deletes only a menu that OnLButtonUp created for a builder; one passed to SetMenu stays with the
// caller.
CZorButton::~CZorButton() {
  if (m_bOwnMenu) delete m_pMenu;
}

// The style is replaced, not extended: a WS_TABSTOP in cs, for example, does not survive.
w::BOOL CZorButton::PreCreateWindow(w::CREATESTRUCT& cs) {
  cs.style = static_cast<w::LONG>(w::WS_CHILD | w::WS_VISIBLE | w::BS_OWNERDRAW);
  return w::TRUE;
}

// Does what had to wait for a window handle, including the style change of an earlier
// SetSchemeLook. m_bSchemed starts as the opposite of the lights flag and later follows the
// registered message in WindowProc.
void CZorButton::PreSubclassWindow() {
  m_bSchemed = !GetLightsFlag();
  CControlHooks::Instance().ReleaseControl(m_hWnd);
  if (m_bSchemeLook) {
    // The low four bits hold the button type as one value, not as separate flags, so they are
    // cleared before BS_OWNERDRAW goes in.
    const w::LONG style = ui::GetWindowLong(m_hWnd, w::GWL_STYLE);
    ui::SetWindowLong(m_hWnd, w::GWL_STYLE,
                      (style & ~static_cast<w::LONG>(0xF)) | static_cast<w::LONG>(w::BS_OWNERDRAW));
  }
}

bool CZorButton::Visible() const {
  return m_hWnd && ui::IsWindowVisible(m_hWnd);
}

// Paints at once instead of waiting for the message queue. For a hidden or missing window it does
// nothing, and the stored state shows at the first paint.
void CZorButton::Repaint() {
  if (!Visible()) return;
  ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
  ui::UpdateWindow(m_hWnd);
}

// The argument sets m_bNoToggle, after which neither clicks nor SetCheck change the check. Without
// a window only the flags are stored, and PreSubclassWindow sets the style later.
void CZorButton::SetSchemeLook(bool noToggle) {
  m_bNoToggle = noToggle;
  if (m_hWnd) {
    const w::LONG style = ui::GetWindowLong(m_hWnd, w::GWL_STYLE);
    ui::SetWindowLong(m_hWnd, w::GWL_STYLE,
                      (style & ~static_cast<w::LONG>(0xF)) | static_cast<w::LONG>(w::BS_OWNERDRAW));
  }
  m_bSchemeLook = true;
  m_bGradientFace = true;
  Repaint();
}

void CZorButton::SetSkinned(bool skinned) {
  m_bSkinned = skinned;
  Repaint();
}

void CZorButton::SetDrawImage(bool draw) {
  m_bDrawImage = draw;
  Repaint();
}

// The strip replaces the icon. A cell width of 0 makes the whole strip one cell, so a bitmap 64
// pixels wide gets a cell width of 64. The button never deletes the bitmaps.
void CZorButton::SetImageStrip(w::HBITMAP strip, w::HBITMAP disabled, int cellWidth, int index) {
  m_hIcon = nullptr;
  m_hImageStrip = strip;
  m_hDisabledImageStrip = disabled;
  m_nImageCellWidth = cellWidth ? cellWidth : GetBitmapRect(strip).Width();
  m_nImageIndex = index;
  Repaint();
}

void CZorButton::SetCommandId(w::UINT id) {
  m_nCommandId = id;
  Repaint();
}

void CZorButton::SetOwnFont(bool own) {
  m_bOwnFont = own;
  Repaint();
}

// Only 0 by 0 is replaced here. A single zero is stored as it is and filled in by DrawImage: 16 by
// 0 draws 16 wide and SM_CYICON high.
void CZorButton::SetIcon(w::HICON icon, int cx, int cy) {
  m_hIcon = icon;
  if (cx == 0 && cy == 0) {
    cx = ui::GetSystemMetrics(w::SM_CXICON);
    cy = ui::GetSystemMetrics(w::SM_CYICON);
  }
  m_cxIcon = cx;
  m_cyIcon = cy;
  Repaint();
}

void CZorButton::SetBigFont(bool big) {
  m_bBigFont = big;
  Repaint();
}

void CZorButton::SetCheck(bool checked) {
  if (m_bNoToggle || checked == m_bChecked) return;
  m_bChecked = checked;
  if (m_hWnd) {
    ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
    ui::UpdateWindow(m_hWnd);
  }
}

// The button's own menu is deleted before the pointer is replaced. The caller's menu must stay
// alive as long as the button can show it.
void CZorButton::SetMenu(ui::Menu* menu, ui::Window* target) {
  if (m_bOwnMenu) delete m_pMenu;
  m_pMenu = menu;
  m_bOwnMenu = false;
  m_pMenuTarget = target;
  Repaint();
}

// The builder is not called here but at each click, in OnLButtonUp. A menu given through SetMenu
// is then emptied and refilled by the builder.
void CZorButton::SetMenuBuilder(IMenuBuilder* builder, ui::Window* target) {
  m_pMenuBuilder = builder;
  m_pMenuTarget = target;
  Repaint();
}

void CZorButton::SetNoCommand(bool noCommand) {
  m_bNoCommand = noCommand;
}

// Reads the window text afresh on each call; the returned reference changes with the next call.
const std::wstring& CZorButton::GetCaption() {
  m_strCaption = m_hWnd ? ui::GetWindowText(m_hWnd) : std::wstring();
  return m_strCaption;
}

// Points a CZorButtonCmdUI at this button and lets the command target set its state through it.
// The parent frame is asked first, and the direct parent only when there is no frame.
void CZorButton::UpdateFromCommandUI() {
  if (!m_nCommandId || !m_hWnd) return;
  CZorButtonCmdUI state;
  state.m_nID = m_nCommandId;
  state.m_pOther = this;
  ui::CmdTarget* target = ui::GetParentFrame(this);
  if (!target) target = ui::Window::FromHandle(ui::GetParent(m_hWnd));
  if (target) state.DoUpdate(target, w::TRUE);
}

w::LRESULT CZorButton::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  static const w::UINT schemedMessage =
      ui::RegisterWindowMessage(L"SColorScheme::WM_Zor_SetSchemed");
  // BS_OWNERDRAW is 0xB, binary 1011, so an owner-drawn button has this bit clear and uses the
  // handlers below. For a type with the bit set, such as BS_GROUPBOX (7), clicks and check
  // messages go to the base class, while mouse moves are still handled here.
  const bool defaultOnly = (ctlpaint::Style(m_hWnd) & 0x4) != 0;
  switch (m) {
    case w::WM_LBUTTONDOWN:
      if (defaultOnly) break;
      OnLButtonDown(static_cast<w::UINT>(wp), ctlpaint::PointOf(lp));
      return 0;
    case w::WM_MOUSEMOVE:
      OnMouseMove(static_cast<w::UINT>(wp), ctlpaint::PointOf(lp));
      return 0;
    case w::WM_LBUTTONUP:
      if (defaultOnly) break;
      OnLButtonUp(static_cast<w::UINT>(wp), ctlpaint::PointOf(lp));
      return 0;
    case w::BM_GETCHECK:
      if (defaultOnly) break;
      return m_bChecked ? w::BST_CHECKED : w::BST_UNCHECKED;
    case w::BM_SETCHECK:
      if (defaultOnly) break;
      SetCheck(wp == w::BST_CHECKED || wp == w::BST_INDETERMINATE);
      return 0;
    case w::WM_IDLEUPDATECMDUI:
      if (m_nCommandId) {
        UpdateFromCommandUI();
        return 0;
      }
      break;
    case w::WM_WINDOWPOSCHANGING: {
      const w::LRESULT r = ui::Button::WindowProc(m, wp, lp);
      auto* pos = reinterpret_cast<w::WINDOWPOS*>(lp);
      // A new region is needed when the size may change or the frame is recalculated. Setting a
      // window region sends WM_WINDOWPOSCHANGING again, and m_bInPosChanging stops that nested
      // message from recursing.
      if (m_bRounded && !m_bInPosChanging && pos &&
          (!(pos->flags & w::SWP_NOSIZE) || (pos->flags & w::SWP_FRAMECHANGED))) {
        m_bInPosChanging = true;
        if (auto* vm = CZorVisualManager::Get())
          vm->OnSetWindowRegion(this, ui::Size{pos->cx, pos->cy});
        m_bInPosChanging = false;
      }
      return r;
    }
    case w::WM_ERASEBKGND:
      return w::TRUE;
    default:
      if (m == schemedMessage) {
        const bool on = wp != 0;
        if (on != m_bSchemed) {
          m_bSchemed = on;
          Repaint();
        }
        return 0;
      }
      break;
  }
  return ui::Button::WindowProc(m, wp, lp);
}

// Capture makes sure the release is reported even if the pointer has left the button by then.
void CZorButton::OnLButtonDown(w::UINT flags, Point p) {
  ui::Button::DefWindowProc(w::WM_LBUTTONDOWN, flags, w::MAKELPARAM(p.x, p.y));
  if (ctlpaint::ClientRect(m_hWnd).Contains(p)) {
    m_bMouseDown = m_bPressedLook = true;
    ui::SetCapture(m_hWnd);
    ui::InvalidateRect(m_hWnd, nullptr, w::FALSE);
    if (m_bSkinned) ui::UpdateWindow(m_hWnd);
  }
}

// Capture is also how the button notices the pointer leaving: without it no move outside would
// arrive to clear m_bHot. While the mouse button is held, leaving drops the pressed look but keeps
// capture, so dragging back in presses the button again.
void CZorButton::OnMouseMove(w::UINT flags, Point p) {
  const bool inside = ctlpaint::ClientRect(m_hWnd).Contains(p);
  const bool pressed = m_bMouseDown && inside;
  bool repaint = pressed != m_bPressedLook;
  m_bPressedLook = pressed;
  ui::Button::DefWindowProc(w::WM_MOUSEMOVE, flags, w::MAKELPARAM(p.x, p.y));
  if (!ui::IsWindow(m_hWnd)) return;
  if (inside != m_bHot) {
    repaint = true;
    m_bHot = inside;
    if (inside) {
      if (ui::GetCapture() != m_hWnd) ui::SetCapture(m_hWnd);
    } else if (!m_bMouseDown && ui::GetCapture() == m_hWnd) {
      ui::ReleaseCapture();
    }
  }
  if (repaint) Repaint();
}

// The check is set before WM_COMMAND goes out, so the handler already sees it. A click only sets
// the check; clearing it is left to SetCheck or to the end of the menu. A release outside, or
// without a press seen here, sends no command and opens no menu.
void CZorButton::OnLButtonUp(w::UINT flags, Point p) {
  // Kept in a local because a command handler may destroy the window and the object with it; after
  // that the checks below must not read a member.
  const ui::Hwnd hwnd = m_hWnd;
  const bool inside = ctlpaint::ClientRect(hwnd).Contains(p);
  if (m_bMouseDown && inside) {
    if (!m_bChecked && !m_bNoToggle) m_bChecked = true;
    ui::InvalidateRect(hwnd, nullptr, w::FALSE);
    if (!m_bNoCommand && m_nCommandId)
      ui::SendMessage(ui::GetParent(hwnd), w::WM_COMMAND, m_nCommandId, 0);
    if (!ui::IsWindow(hwnd)) return;
    if (m_pMenu || m_pMenuBuilder) {
      // The builder starts from an empty menu each time: a new popup owned by the button if there
      // is none yet, otherwise the existing one with its items deleted.
      if (m_pMenuBuilder) {
        if (!m_pMenu) {
          m_pMenu = new ui::Menu;
          m_pMenu->CreatePopupMenu();
          m_bOwnMenu = true;
        } else {
          while (m_pMenu->GetMenuItemCount() > 0) m_pMenu->DeleteMenu(0, w::MF_BYPOSITION);
        }
        m_pMenuBuilder->BuildMenu(m_pMenu);
      }
      Rect wr;
      ui::GetWindowRect(hwnd, &wr);
      // Opens at the centre of the button: a window from 100 to 180 across gives x = 140. With the
      // default tracker, flags of 0 make the choice arrive at the target as WM_COMMAND, so the
      // result is not needed.
      g_tracker(m_pMenu->m_hMenu, 0, (wr.left + wr.right) / 2, (wr.top + wr.bottom) / 2,
                m_pMenuTarget);
      if (!ui::IsWindow(hwnd)) return;
      m_bChecked = m_bHot = false;
      Repaint();
    }
  }
  if (m_bPressedLook) Repaint();
  m_bMouseDown = m_bPressedLook = m_bHot = false;
  // Inside the button, the next move finds m_bHot false, turns it on and takes capture again if it
  // was lost.
  if (!inside) {
    if (ui::GetCapture() == hwnd) ui::ReleaseCapture();
    Repaint();
  }
  ui::Button::DefWindowProc(w::WM_LBUTTONUP, flags, w::MAKELPARAM(p.x, p.y));
  if (m_bSkinned && ui::IsWindow(hwnd)) ui::UpdateWindow(hwnd);
}

bool CZorButton::HasDropArrow() {
  return m_bDropArrow && GetCaption().empty() && (m_pMenu || m_pMenuBuilder);
}

// The skinned look wins over the others, and the classic one applies while SetSchemeLook has not
// been called. The painters use coordinates starting at 0,0 and read m_strCaption directly, so
// GetCaption has to run before them.
void CZorButton::DrawItem(w::DRAWITEMSTRUCT* item) {
  if (!item) return;
  ctlpaint::DcRef target(item->hDC);
  const Rect rect = item->rcItem;
  XMemDC dc(&target, rect);
  const Rect r{0, 0, rect.Width(), rect.Height()};
  const bool selected = (item->itemState & w::ODS_SELECTED) != 0;
  const bool enabled = ctlpaint::Enabled(m_hWnd);
  GetCaption();
  if (m_bSkinned) {
    const bool pressed = m_bChecked || selected || m_bPressedLook;
    DrawSkinned(&dc, r, pressed, selected ? 1 : 0, enabled);
  } else if (!m_bSchemeLook) {
    const bool pressed = m_bChecked || selected;
    DrawClassic(&dc, r, pressed, selected ? 1 : 0, enabled);
  } else {
    const bool pressed = m_bChecked || selected || m_bPressedLook;
    DrawScheme(&dc, r, pressed, (item->itemState & w::ODS_FOCUS) != 0, enabled);
  }
}

// Disabled comes before pressed, and pressed before hot. A disabled face uses one colour for both
// ends of the gradient and comes out flat.
void CZorButton::DrawFace(ui::Dc* dc, const Rect& rect, bool enabled) {
  std::uint32_t from = 0x80000020, to = 0x80000021;
  if (!enabled)
    from = to = 0x8000002D;
  else if (m_bPressedLook) {
    from = 0x80000028;
    to = 0x80000029;
  } else if (m_bHot) {
    from = 0x80000024;
    to = 0x80000025;
  }
  FillGradient(dc->m_hDC, rect, true, Scheme(from), Scheme(to));
}

// A strip is preferred to an icon, and a missing disabled picture falls back to the normal one.
// The centred flag affects icons only: false places them 4 pixels below the top, which leaves room
// for a caption. Horizontally, a 32 pixel icon in an area 40 wide starts 4 pixels in.
void CZorButton::DrawImage(ui::Dc* dc, Rect area, bool enabled, bool centred) {
  if (m_hImageStrip) {
    w::HBITMAP strip = (!enabled && m_hDisabledImageStrip) ? m_hDisabledImageStrip : m_hImageStrip;
    DrawImageStripCell(dc, strip, area, m_nImageCellWidth, m_nImageIndex, 0);
    return;
  }
  w::HICON icon = (!enabled && m_hDisabledIcon) ? m_hDisabledIcon : m_hIcon;
  if (!icon) return;
  const int cx = m_cxIcon ? m_cxIcon : ui::GetSystemMetrics(w::SM_CXICON);
  const int cy = m_cyIcon ? m_cyIcon : ui::GetSystemMetrics(w::SM_CYICON);
  const int x = area.left + (area.Width() - cx) / 2;
  const int y = centred ? area.top + (area.Height() - cy) / 2 : area.top + 4;
  ui::DrawIconEx(dc->m_hDC, x, y, icon, cx, cy, 0, nullptr, w::DI_NORMAL);
}

// Draws a downward triangle 6 pixels wide and 4 high with its top left at x, y. The rows hold 5, 3
// and 1 pixels of m, each followed by one of e, and a last e forms the tip.
void CZorButton::DrawDropArrow(ui::Dc* dc, int x, int y, w::COLORREF m, w::COLORREF e) {
  for (int i = 0; i <= 4; ++i) dc->SetPixel(x + i, y, m);
  dc->SetPixel(x + 5, y, e);
  for (int i = 1; i <= 3; ++i) dc->SetPixel(x + i, y + 1, m);
  dc->SetPixel(x + 4, y + 1, e);
  dc->SetPixel(x + 2, y + 2, m);
  dc->SetPixel(x + 3, y + 2, e);
  dc->SetPixel(x + 2, y + 3, e);
}

// Layers go from back to front: parent background, inner fill, caption, image, frame. The frame
// has to come last because its pieces are 9 pixels deep and overlap the fill, which starts 5
// pixels in.
void CZorButton::DrawSkinned(ui::Dc* dc, const Rect& r, bool pressed, int offset, bool enabled) {
  Shared& s = Resources();
  if (!FillWithParentBrush(dc, this, r, kCtlColorBtn))
    ctlpaint::Fill(dc->m_hDC, r, GetSchemeColor(w::COLOR_BTNFACE));
  ctlpaint::Fill(dc->m_hDC, ctlpaint::Deflate(r, 5), pressed ? 0xE7D4CC : 0xC4A89F);
  if (!m_strCaption.empty()) {
    w::HGDIOBJ old = dc->SelectObject((m_bBigFont ? s.arial30Heavy : s.arial14Bold).m_hObject);
    dc->SetBkMode(w::TRANSPARENT);
    Rect t = r;
    t.Offset(offset, offset);
    std::wstring text = m_strCaption;
    const w::UINT format = w::DT_CENTER | w::DT_VCENTER | w::DT_SINGLELINE;
    // Disabled text is drawn twice, a light copy one pixel down and right and the darker text over
    // it, which looks engraved.
    if (!enabled) {
      Rect shadow = t;
      shadow.Offset(1, 1);
      dc->SetTextColor(0xE8EBEC);
      ui::DrawText(dc->m_hDC, text, &shadow, format);
      text = m_strCaption;
      dc->SetTextColor(0x786E6E);
    } else {
      dc->SetTextColor(GetLightsFlag() ? 0x46372D : 0xFFFFFF);
    }
    ui::DrawText(dc->m_hDC, text, &t, format);
    dc->SelectObject(old);
  }
  if (m_bDrawImage) {
    Rect area = r;
    area.Offset(offset, offset);
    area = ctlpaint::Deflate(area, offset);
    DrawImage(dc, area, enabled, true);
  }
  w::HICON* pieces = pressed ? s.pressed : s.normal;
  const int W = r.Width(), H = r.Height();
  auto draw = [&](int i, int x, int y, int cx, int cy) {
    if (pieces[i]) ui::DrawIconEx(dc->m_hDC, x, y, pieces[i], cx, cy, 0, nullptr, w::DI_NORMAL);
  };
  draw(0, 0, 0, 9, 9);
  // Corners keep 9 by 9 and edges stretch between them: at a width of 80 the top edge starts at x
  // = 9 and is 62 long.
  draw(1, 9, 0, W - 18, 9);
  draw(2, W - 9, 0, 9, 9);
  draw(3, W - 9, 9, 9, H - 18);
  draw(4, W - 9, H - 9, 9, 9);
  draw(5, 9, H - 9, W - 18, 9);
  draw(6, 0, H - 9, 9, 9);
  draw(7, 0, 9, 9, H - 18);
}

void CZorButton::DrawClassic(ui::Dc* dc, const Rect& r, bool pressed, int offset, bool enabled) {
  Shared& s = Resources();
  const int e = Edge(m_nEdgeWidth);
  const Rect face = ctlpaint::Deflate(r, e);
  if (m_bGradientFace)
    DrawFace(dc, face, enabled);
  else
    ctlpaint::Fill(dc->m_hDC, face, Scheme(0x80000041));
  const bool hasImage = m_hIcon || m_hImageStrip;
  if (!m_strCaption.empty()) {
    w::HGDIOBJ font = m_bBigFont ? s.arial30Heavy.m_hObject
                                 : (m_bOwnFont ? s.arial14.m_hObject : ctlpaint::FontOf(m_hWnd));
    w::HGDIOBJ old = dc->SelectObject(font);
    dc->SetBkMode(w::TRANSPARENT);
    // With an image, the caption gets a strip at the bottom: for a height of 60 and e = 2 it runs
    // from 43 to 58. The image strip's area below gives up 16 pixels for it and ends at 42.
    Rect strip = hasImage ? Rect{r.left + e, r.bottom - 17, r.right - e - 3, r.bottom - e} : r;
    strip.Offset(offset, offset);
    std::wstring text = m_strCaption;
    if (!enabled) {
      Rect shadow = hasImage ? Rect{r.left + e + 1, r.bottom - 16, r.right - e - 2, r.bottom - e + 1}
                             : Rect{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
      shadow.Offset(offset, offset);
      dc->SetTextColor(AdjustSchemeColor(0xE8EBEC, 0.3));
      ui::DrawText(dc->m_hDC, text, &shadow, 0x8025);
      text = m_strCaption;
      dc->SetTextColor(AdjustSchemeColor(0x786E6E, 0.2));
    } else {
      dc->SetTextColor(GetSchemeColor(w::COLOR_BTNTEXT));
    }
    ui::DrawText(dc->m_hDC, text, &strip, 0x8025);
    dc->SelectObject(old);
  }
  if (m_hImageStrip) {
    Rect area = face;
    if (!m_strCaption.empty()) area.bottom -= 16;
    area.Offset(offset, offset);
    DrawImage(dc, area, enabled, true);
  } else if (m_hIcon) {
    Rect area = r;
    area.Offset(offset, offset);
    DrawImage(dc, area, enabled, true);
  }
  if (HasDropArrow()) {
    // The arrow is 6 wide, so it starts 3 left of the middle: in a button 80 wide it covers 37 to
    // 42.
    const int x = (r.left + r.right) / 2 - 3 + offset, y = r.bottom - e - 6 + offset;
    const w::COLORREF m = AdjustSchemeColor(enabled ? 0x594E4B : 0x46968C, 0.2);
    DrawDropArrow(dc, x, y, m, AdjustSchemeColor(0xE6D8D3, 0.2));
  }
  auto adjust = [&](w::COLORREF c) { return m_bSchemed ? AdjustSchemeColor(c, 0.2) : c; };
  const w::COLORREF light = adjust(0xDECAC4), dark = adjust(0x463E3B);
  w::COLORREF corners[4] = {0xE5D6D1, 0xD5BCB4, 0xAE9993, 0x36302E};
  // Swapping the corners along with light and dark turns the raised bevel into a sunken one.
  if (pressed) std::swap(corners[0], corners[3]), std::swap(corners[1], corners[2]);
  // Each pass draws one ring a pixel further in. Corner pixels follow the lines, which would
  // otherwise paint over them.
  for (int i = 0; i < e; ++i) {
    const Rect l = ctlpaint::Deflate(r, i);
    const w::COLORREF tl = pressed ? dark : light, br = pressed ? light : dark;
    ctlpaint::Fill(dc->m_hDC, Rect{l.left, l.top, l.right, l.top + 1}, tl);
    ctlpaint::Fill(dc->m_hDC, Rect{l.left, l.top, l.left + 1, l.bottom}, tl);
    ctlpaint::Fill(dc->m_hDC, Rect{l.left, l.bottom - 1, l.right, l.bottom}, br);
    ctlpaint::Fill(dc->m_hDC, Rect{l.right - 1, l.top, l.right, l.bottom}, br);
    dc->SetPixel(l.left, l.top, adjust(corners[0]));
    dc->SetPixel(l.right - 1, l.top, adjust(corners[1]));
    dc->SetPixel(l.left, l.bottom - 1, adjust(corners[2]));
    dc->SetPixel(l.right - 1, l.bottom - 1, adjust(corners[3]));
  }
}

// The colours are overwritten step by step, so the order is a priority: hot, then disabled, then
// pressed for the inner frame only, then focus, which replaces both frames unless the pointer is
// over the button.
void CZorButton::DrawScheme(ui::Dc* dc, const Rect& r, bool pressed, bool focused, bool enabled) {
  Shared& s = Resources();
  std::uint32_t outer = 0x80000022, inner = 0x80000023;
  w::COLORREF text = GetSchemeColor(enabled ? w::COLOR_BTNTEXT : w::COLOR_GRAYTEXT);
  if (m_bHot) {
    outer = 0x80000026;
    inner = 0x80000027;
  }
  if (!enabled) {
    outer = 0x8000002F;
    inner = 0x8000002C;
    text = Scheme(0x8000002E);
  }
  if (m_bPressedLook) inner = 0x8000002B;
  if (focused && !m_bHot) {
    outer = 0x80000030;
    inner = 0x80000031;
  }
  Rect face = r;
  // A rounded button skips the square outer frame; RoundRect draws its outline at the end, over
  // the face.
  if (!m_bRounded) {
    FrameRectColor(dc->m_hDC, face, Scheme(outer));
    face = ctlpaint::Deflate(face, 1);
  }
  FrameRectColor(dc->m_hDC, face, Scheme(inner));
  face = ctlpaint::Deflate(face, 1);
  if (m_bGradientFace)
    DrawFace(dc, face, enabled);
  else
    ctlpaint::Fill(dc->m_hDC, face, GetSchemeColorFor(m_bSchemed, w::COLOR_BTNFACE));
  const int offset = pressed ? 1 : 0;
  Rect area = face;
  if (m_hImageStrip && !m_strCaption.empty()) area.bottom -= 16;
  area.Offset(offset, offset);
  DrawImage(dc, area, enabled, m_strCaption.empty());
  if (HasDropArrow()) {
    const w::COLORREF e =
        GetSchemeColorFor(m_bSchemed, enabled ? w::COLOR_BTNTEXT : w::COLOR_GRAYTEXT);
    const w::COLORREF m = m_bSchemed ? AdjustSchemeColor(e, 0.2) : e;
    DrawDropArrow(dc, (face.left + face.right) / 2 - 3 + offset, face.bottom - 7 + offset, m, e);
  }
  if (!m_strCaption.empty()) {
    w::HGDIOBJ font = m_bOwnFont ? s.arial16Bold.m_hObject : ctlpaint::FontOf(m_hWnd);
    w::HGDIOBJ old = dc->SelectObject(font);
    dc->SetBkMode(w::TRANSPARENT);
    dc->SetTextColor(text);
    Rect t = face;
    if (pressed) t.Offset(2, 2);
    DrawTextShrunk(dc, m_strCaption, t, w::DT_CENTER | w::DT_VCENTER | w::DT_SINGLELINE, nullptr);
    dc->SelectObject(old);
  }
  if (m_bRounded) {
    ui::Pen pen;
    pen.CreatePen(w::PS_INSIDEFRAME, 1, Scheme(outer));
    w::HGDIOBJ op = dc->SelectObject(pen.m_hObject);
    w::HGDIOBJ ob = dc->SelectStockObject(w::HOLLOW_BRUSH);
    const Rect round{face.left, face.top, face.right - 1, face.bottom - 1};
    dc->RoundRect(&round, Point{9, 9});
    // The pen has to leave the DC before it is destroyed at the end of this block.
    dc->SelectObject(op);
    dc->SelectObject(ob);
  }
}
