/*
 * Runs the cine toolbar, its trackbar button and its rate box. Slider buttons enter themselves in
 * one shared set, through which those with the same command id keep a common range and position. A
 * button has its trackbar window only while it has a parent; until then its members hold the
 * state. The toolbar's Create swaps the slider and the rate box in by command id, and AdjustLayout
 * then stretches the slider. Held rate buttons repeat through window timers, and slider scrolls
 * reach the target as relative moves.
 */
#include "viewer/cine/cine_toolbar.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/ui/controls/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"

namespace ui = plat::ui;
using namespace plat::ui::win;

// The cine's resources (toolbars 881 and 255, the command texts): referenced so that the
// pack is linked in.
const unsigned char* ViewerCineResourcePack(std::size_t* size);

namespace {

constexpr UINT kRateRepeatMs = 200;
constexpr UINT kShowRateMs = 5000;
constexpr UINT kSpeedChangedCommand = 65237;
constexpr UINT kCineSpeedString = 65238;
constexpr int kTicks[] = {25, 50, 75, 100, 150};

// The live slider buttons, so that buttons of one command share range and position.
std::set<CCineSliderButton*>& SliderButtons() {
  // Built on first use, so a button made during static initialisation finds it ready. There is no
  // lock: slider buttons must be made, used and destroyed on one thread.
  static std::set<CCineSliderButton*> buttons;
  return buttons;
}

void SetTicks(ui::SliderCtrl& slider) {
  // The range must be set before this, because the trackbar refuses a tick outside its range.
  if (!slider.m_hWnd) return;
  for (int tick : kTicks) slider.SendMessage(TBM_SETTIC, 0, tick);
}

void Place(ui::Hwnd hwnd, int x, int y, int w, int h) {
  // A low button rectangle can give a negative size, for example h - 8 with h = 6, which becomes 0
  // here.
  if (hwnd) ui::SetWindowPos(hwnd, nullptr, x, y, std::max(0, w), std::max(0, h),
                             SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// ---- the trackbar

CCineSlider::CCineSlider() { m_background = ui::CreateSolidBrush(ui::GetSysColor(COLOR_BTNFACE)); }

CCineSlider::~CCineSlider() {
  if (m_background) ui::DeleteObject(m_background);
}

BOOL CCineSlider::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_LBUTTONUP) {
    // The base class handles the release first, so that GetPos below gives the final position. The
    // command is posted, so the parent handles it after this message is done.
    const BOOL handled = ui::SliderCtrl::OnWndMsg(message, wParam, lParam, pResult);
    GetCineAppServices().OnCineSpeedSlider(GetPos());
    ui::PostMessage(ui::GetParent(m_hWnd), WM_COMMAND, kSpeedChangedCommand, 0);
    return handled;
  }
  return ui::SliderCtrl::OnWndMsg(message, wParam, lParam, pResult);
}

// ---- the slider button

UI_IMPLEMENT_DYNCREATE(CCineSliderButton, ui::ToolBarButton)

CCineSliderButton::CCineSliderButton() : CCineSliderButton(0, -1, WS_CHILD | WS_VISIBLE | TBS_NOTICKS, 0) {}

CCineSliderButton::CCineSliderButton(UINT id, int image, DWORD style, int width)
    : ToolBarButton(id, image), m_width(width > 0 ? width : kDefaultWidth), m_style(style) {
  m_font = ui::CreateFont(9, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                          VARIABLE_PITCH | FF_SWISS, L"MS Sans Serif");
  // Temporaries register too, such as the one Create passes to ReplaceButton; the destructor's
  // erase keeps dead pointers out of the set.
  SliderButtons().insert(this);
}

CCineSliderButton::~CCineSliderButton() {
  SliderButtons().erase(this);
  // The label is a child of the toolbar window and may already have gone with it, hence the
  // IsWindow test.
  if (m_label && ui::IsWindow(m_label)) ui::DestroyWindow(m_label);
  if (m_slider.m_hWnd) m_slider.DestroyWindow();
  if (m_font) ui::DeleteObject(m_font);
}

bool CCineSliderButton::IsLive() const { return m_slider.m_hWnd && ui::IsWindow(m_slider.m_hWnd); }

// While the trackbar exists it holds the true position, since a user's drag does not update m_pos.
int CCineSliderButton::GetPosition() const { return IsLive() ? m_slider.GetPos() : m_pos; }

// Pushes this button's range, position and ticks to all buttons with its command id, itself
// included.
void CCineSliderButton::ApplyToAll() {
  for (CCineSliderButton* other : SliderButtons()) {
    if (other->m_nID != m_nID) continue;
    other->m_min = m_min;
    other->m_max = m_max;
    other->m_pos = m_pos;
    if (other->IsLive()) {
      // Range before position: the trackbar clamps to its current range, so 180 set under the
      // default 0 to 100 would end as 100.
      other->m_slider.SetRange(m_min, m_max, FALSE);
      other->m_slider.SetPos(m_pos);
      SetTicks(other->m_slider);
    }
  }
}

// Reading must keep the order of writing: width, style, minimum, maximum, position. Loading ends
// in ApplyToAll, so the restored values also reach buttons that already exist.
void CCineSliderButton::Serialize(ui::ToolBarArchive& ar) {
  ToolBarButton::Serialize(ar);
  if (ar.IsStoring()) {
    ar.Write(static_cast<std::uint32_t>(m_width));
    ar.Write(m_style);
    ar.Write(static_cast<std::uint32_t>(m_min));
    ar.Write(static_cast<std::uint32_t>(m_max));
    ar.Write(static_cast<std::uint32_t>(GetPosition()));
    return;
  }
  std::uint32_t style = m_style;
  ar.Read(m_width);
  ar.Read(style);
  m_style = style;
  ar.Read(m_min);
  ar.Read(m_max);
  ar.Read(m_pos);
  ApplyToAll();
}

// Only settings are copied. The windows and the font stay with the source, and the copy makes its
// own trackbar when it gets a parent.
void CCineSliderButton::CopyFrom(const ui::ToolBarButton& src) {
  ToolBarButton::CopyFrom(src);
  if (auto* s = dynamic_cast<const CCineSliderButton*>(&src)) {
    m_width = s->m_width;
    m_style = s->m_style;
    m_min = s->m_min;
    m_max = s->m_max;
    m_pos = s->GetPosition();
  }
}

// The length m_width runs along the bar and 26 across it, so the default is 150 x 26 when
// horizontal and 26 x 150 when vertical. A live trackbar is shown or hidden and turned to match.
ui::Size CCineSliderButton::OnCalculateSize(ui::Dc*, const ui::Size&, BOOL bHorz) {
  if (IsHidden()) {
    if (IsLive()) m_slider.ShowWindow(SW_HIDE);
    return ui::Size{0, 0};
  }
  if (IsLive()) {
    m_slider.ShowWindow(SW_SHOWNOACTIVATE);
    const LONG_PTR style = ui::GetWindowLongPtr(m_slider.m_hWnd, GWL_STYLE);
    ui::SetWindowLongPtr(m_slider.m_hWnd, GWL_STYLE,
                         bHorz ? (style & ~static_cast<LONG_PTR>(TBS_VERT)) : (style | TBS_VERT));
  }
  return bHorz ? ui::Size{m_width, 26} : ui::Size{26, m_width};
}

// Moving to another parent destroys the trackbar and label and makes new ones there, with the
// position carried over in m_pos. A null parent stops after the destruction, so the position waits
// for the next parent. With the same parent and a live trackbar nothing happens.
void CCineSliderButton::OnChangeParentWnd(ui::Window* pWndParent) {
  const ui::Hwnd parent = pWndParent ? pWndParent->m_hWnd : nullptr;
  if (IsLive() && ui::GetParent(m_slider.m_hWnd) != parent) {
    m_pos = m_slider.GetPos();
    m_slider.DestroyWindow();
    if (m_label && ui::IsWindow(m_label)) ui::DestroyWindow(m_label);
    m_label = nullptr;
  }
  if (!pWndParent || IsLive()) return;
  ui::InitCommonControls();
  // A provisional place for both windows; OnMove and OnSize set the real one.
  const ui::Rect r{m_rect.left, m_rect.top, m_rect.right, m_rect.top + m_rect.Height() / 2};
  m_slider.Create(m_style, r, pWndParent, m_nID);
  m_slider.SetRange(m_min, m_max, FALSE);
  m_slider.SetPos(m_pos);
  SetTicks(m_slider);
  // SetPosition sends its notification to this frame, or to the trackbar's parent if there is
  // none.
  ui::Window* frame = ui::GetTopLevelFrame(pWndParent);
  m_notify = frame ? frame->m_hWnd : nullptr;
  if (!m_label || !ui::IsWindow(m_label)) {
    m_label = ui::CreateWindowEx(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_READONLY | ES_CENTER,
                                 r.left, r.top, r.Width(), r.Height(), parent, nullptr, nullptr,
                                 nullptr);
    if (m_label && m_font) ui::SendMessage(m_label, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
  }
}

// Label above, trackbar below: in a 150 x 26 rectangle the trackbar starts 13 down and is 148 x
// 18. Invisible windows are skipped, so showing the button must place it again.
void CCineSliderButton::OnMove() {
  if (!IsLive() || !ui::IsWindowVisible(m_slider.m_hWnd)) return;
  const int w = m_rect.Width(), h = m_rect.Height();
  Place(m_slider.m_hWnd, m_rect.left + 1, m_rect.top + h / 2, w - 2, h - 8);
  Place(m_label, m_rect.left + 1, m_rect.top + 1, w - 2, h / 2);
}

void CCineSliderButton::OnSize(int iSize) {
  // Kept even when nothing is placed, because OnCalculateSize, copying and saving use it later.
  m_width = iSize;
  if (!IsLive() || !ui::IsWindowVisible(m_slider.m_hWnd)) return;
  const int w = m_rect.Width(), h = m_rect.Height();
  Place(m_slider.m_hWnd, m_rect.left + 1, m_rect.top + h / 2 - 4, w - 2, h);
  Place(m_label, m_rect.left + 4, m_rect.top + 1, w - 12, h / 2 - 4);
}

ui::Hwnd CCineSliderButton::GetHwnd() { return IsLive() ? m_slider.m_hWnd : nullptr; }

void CCineSliderButton::OnShow(BOOL bShow) {
  if (!IsLive()) return;
  if (bShow) {
    // Must come before OnMove, which ignores an invisible trackbar.
    m_slider.ShowWindow(SW_SHOWNOACTIVATE);
    OnMove();
  } else {
    m_slider.ShowWindow(SW_HIDE);
    if (m_label) ui::ShowWindow(m_label, SW_HIDE);
  }
}

BOOL CCineSliderButton::HasFocus() const {
  const ui::Hwnd focus = ui::GetFocus();
  return IsLive() && focus && (focus == m_slider.m_hWnd || ui::IsChild(m_slider.m_hWnd, focus))
             ? TRUE
             : FALSE;
}

void CCineSliderButton::SetRange(int minimum, int maximum) {
  m_min = minimum;
  m_max = maximum;
  for (CCineSliderButton* other : SliderButtons()) {
    if (other->m_nID != m_nID) continue;
    other->m_min = minimum;
    other->m_max = maximum;
    if (other->IsLive()) other->m_slider.SetRange(minimum, maximum, TRUE);
  }
}

// Sets all buttons with this command id before notifying, so a handler that reads any of them gets
// the new value. The notification is sent synchronously and only if this button has a live
// trackbar.
void CCineSliderButton::SetPosition(int position, bool notify) {
  m_pos = position;
  for (CCineSliderButton* other : SliderButtons()) {
    if (other->m_nID != m_nID) continue;
    other->m_pos = position;
    if (other->IsLive()) other->m_slider.SetPos(position);
  }
  if (notify && IsLive()) {
    const ui::Hwnd to = m_notify ? m_notify : ui::GetParent(m_slider.m_hWnd);
    ui::SendMessage(to, WM_COMMAND, m_nID, 0);
  }
}

void CCineSliderButton::UpdateSpeedLabel() {
  if (!m_label) return;
  (void)ViewerCineResourcePack(nullptr);
  std::wstring name = ui::Resources::String(kCineSpeedString);
  // Keeps the label readable when the string resource is absent; at position 100 it then reads
  // "Cine Speed: 100%".
  if (name.empty()) name = L"Cine Speed";
  wchar_t text[128];
  std::swprintf(text, 128, L"%ls: %i%ls", name.c_str(), GetPosition(), L"%");
  ui::SetWindowText(m_label, text);
  ui::RedrawWindow(m_label, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

// ---- the text box

UI_IMPLEMENT_DYNCREATE(CCineEditButton, ui::ToolBarEditBoxButton)

ui::Size CCineEditButton::OnCalculateSize(ui::Dc* pDC, const ui::Size& sizeDefault, BOOL bHorz) {
  ui::Size size = ToolBarEditBoxButton::OnCalculateSize(pDC, sizeDefault, bHorz);
  // A size of 0 x 0 stays as it is; otherwise the width is fixed at 100.
  if (size.cx != 0 || size.cy != 0) size.cx = 100;
  return size;
}

// ---- the toolbar

UI_IMPLEMENT_DYNCREATE(CCineToolbar, CTransToolBar)

const ui::MessageMap& CCineToolbar::GetThisMessageMap() {
  static const auto map = ui::MessageMap::Of<CCineToolbar, CTransToolBar>({
      ui::On(WM_LBUTTONDOWN, &CCineToolbar::OnLButtonDown),
      ui::On(WM_LBUTTONUP, &CCineToolbar::OnLButtonUp),
      ui::On(WM_TIMER, &CCineToolbar::OnTimer),
      ui::On(WM_HSCROLL, &CCineToolbar::OnHScroll),
      ui::On(WM_SIZE, &CCineToolbar::OnSize),
  });
  return map;
}

BOOL CCineToolbar::Create(ui::Window* parent, bool alternateScheme) {
  (void)ViewerCineResourcePack(nullptr);
  constexpr DWORD kStyle = 0x50008232;  // child, visible, bottom, top border, fly-by, tips, fixed
  constexpr DWORD kFlat = 0x0800;  // TBSTYLE_FLAT
  if (!CreateEx(parent, kFlat, kStyle, ui::Rect{1, 1, 1, 1}, kBarId)) return FALSE;
  // If the resource can't be loaded, the row is built from the ids below. They include the rate
  // box and slider ids, which the replacements that follow look for.
  if (!LoadToolBar(alternateScheme ? kAlternateResource : kResource)) {
    const UINT ids[] = {33083, 0, 33080, 33082, 33092, 33093, 33085, 33088, 33089, kRateBox, kSlider};
    SetButtons(ids, 11);
  }
  ReplaceButton(kRateBox, CCineEditButton(kRateBox, -1, WS_CHILD | WS_VISIBLE | ES_READONLY | ES_CENTER));
  ReplaceButton(kSlider, CCineSliderButton(kSlider, -1, WS_CHILD | WS_VISIBLE | TBS_AUTOTICKS | TBS_TOP, 0));
  if (ui::Hwnd box = GetRateBox()) {
    const LONG_PTR ex = ui::GetWindowLongPtr(box, GWL_EXSTYLE);
    ui::SetWindowLongPtr(box, GWL_EXSTYLE, ex | WS_EX_CLIENTEDGE);
    // Windows caches the frame, so the new client edge takes effect only with SWP_FRAMECHANGED.
    ui::SetWindowPos(box, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
  AdjustLayout();
  return TRUE;
}

CCineSliderButton* CCineToolbar::GetSliderButton() {
  const int index = CommandToIndex(kSlider);
  return dynamic_cast<CCineSliderButton*>(GetButton(index));
}

// Null until the trackbar window exists, which turns the slider methods below into no-ops before
// then.
ui::SliderCtrl* CCineToolbar::GetSlider() {
  CCineSliderButton* button = GetSliderButton();
  return button && button->GetHwnd() ? &button->GetSlider() : nullptr;
}

ui::Hwnd CCineToolbar::GetRateBox() {
  auto* box = dynamic_cast<ui::ToolBarEditBoxButton*>(GetButton(CommandToIndex(kRateBox)));
  return box ? box->GetEditBox() : nullptr;
}

void CCineToolbar::AdjustLayout() {
  CTransToolBar::AdjustLayout();
  CCineSliderButton* slider = GetSliderButton();
  if (!slider || CommandToIndex(kRateBox) < 0 || !m_hWnd) return;
  ui::Rect client;
  GetClientRect(&client);
  ui::Rect r = slider->GetRect();
  // The slider takes the rest of the bar: from left 300 in a client 800 wide it spans 302 to 798,
  // a width of 496. If nothing is left after the margins, the base layout stays.
  r.right = client.right;
  r = ui::Rect{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
  if (r.right <= r.left) return;
  slider->SetRect(r);
  slider->OnSize(r.Width());
  // Runs last, so its placement replaces the one OnSize has just made.
  slider->OnMove();
}

void CCineToolbar::OnSize(UINT, int, int) { RecalcLayout(); }

void CCineToolbar::OnLButtonDown(UINT flags, ui::Point point) {
  const UINT id = GetItemID(HitTest(point));
  if (id == kFaster || id == kSlower) {
    m_heldButton = id;
    // The timer id is the command id, which lets OnTimer post it unchanged.
    SetTimer(id, kRateRepeatMs, nullptr);
    m_showingRate = true;
  }
  ToolBar::OnLButtonDown(flags, point);
}

void CCineToolbar::OnLButtonUp(UINT flags, ui::Point point) {
  const UINT id = GetItemID(HitTest(point));
  if (id == kFaster || id == kSlower) {
    SetTimer(kRateBox, kShowRateMs, nullptr);
    m_showingRate = true;
  }
  // The held id was remembered on the press, so the repeat stops even when the mouse is released
  // elsewhere on the bar.
  if (m_heldButton) KillTimer(m_heldButton);
  m_heldButton = 0;
  m_rateStep = 1.0;
  ToolBar::OnLButtonUp(flags, point);
}

void CCineToolbar::OnTimer(UINT_PTR id) {
  if (id == kFaster || id == kSlower) {
    // Grows before the command is posted, so its handler reads the new step. From 1.0 it passes 5
    // at the ninth tick (about 5.16, after some 1.8 s) and then stays there.
    if (m_rateStep < 5) m_rateStep *= 1.2;
    ui::FrameWnd* frame = GetCommandTarget();
    const ui::Hwnd to = frame ? frame->m_hWnd : ui::GetParent(m_hWnd);
    ui::PostMessage(to, WM_COMMAND, static_cast<WPARAM>(id), 0);
  } else if (id == kRateBox) {
    // Window timers repeat until killed, and this one must fire once.
    KillTimer(kRateBox);
    m_showingRate = false;
  }
}

void CCineToolbar::OnHScroll(UINT code, UINT, ui::Window* bar) {
  ui::SliderCtrl* slider = GetSlider();
  // Scroll messages from any other child control are ignored.
  if (!m_target || !slider || !bar || bar->m_hWnd != slider->m_hWnd) return;
  int move = 0;
  switch (code) {
    case TB_LINEUP: move = -1; break;
    case TB_LINEDOWN: move = 1; break;
    case TB_PAGEUP: move = -m_pageStep; break;
    case TB_PAGEDOWN: move = m_pageStep; break;
    case TB_THUMBPOSITION:
    // The trackbar has already moved, so the difference is what the view must catch up: thumb at
    // 12 and image 9 give a move of 3.
    case TB_THUMBTRACK: move = slider->GetPos() - m_target->GetCurrentImage(); break;
    default: return;
  }
  if (move != 0) m_target->ScrollBy(move);
}

// ---- what the cine command drives

void CCineToolbar::SetSliderRange(int minimum, int maximum, bool redraw) {
  if (ui::SliderCtrl* slider = GetSlider()) slider->SetRange(minimum, maximum, redraw ? TRUE : FALSE);
}

void CCineToolbar::GetSliderRange(int& minimum, int& maximum) {
  // Callers get 0 and 0 when there is no trackbar.
  minimum = maximum = 0;
  if (ui::SliderCtrl* slider = GetSlider()) {
    minimum = slider->GetRangeMin();
    maximum = slider->GetRangeMax();
  }
}

void CCineToolbar::SetSliderPosition(int position) {
  if (ui::SliderCtrl* slider = GetSlider()) slider->SetPos(position);
}

int CCineToolbar::GetSliderChannelWidth() {
  ui::SliderCtrl* slider = GetSlider();
  if (!slider) return 0;
  ui::Rect channel{};
  slider->SendMessage(TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
  return channel.Width();
}

void CCineToolbar::SetSliderTickFrequency(int frequency) {
  if (ui::SliderCtrl* slider = GetSlider()) slider->SetTicFreq(frequency);
}

void CCineToolbar::SetRateText(const std::wstring& text) {
  if (auto* box = dynamic_cast<ui::ToolBarEditBoxButton*>(GetButton(CommandToIndex(kRateBox))))
    box->SetContents(text);
}

void CCineToolbar::RepaintNow() {
  if (m_hWnd)
    ui::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}
