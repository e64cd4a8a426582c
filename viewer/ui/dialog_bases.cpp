/*
 * Gives a dialog its own caption, drawn by the visual manager, with buttons tracked by hand.
 * CZorDialog and CZorDialogEx call Attach once the window exists, then pass messages to OnMessage
 * and fall back to their base class when it leaves `handled` false. Mouse moves set the hot
 * button, a press copies it to the pressed one, and a release over the same button posts the
 * system command. Button and caption rectangles are in window coordinates, so mouse points are
 * converted from screen through client coordinates first.
 */
#include "viewer/ui/dialog_bases.h"

#include "platform/ui/gdi.h"
#include "platform/ui/theme.h"
#include "viewer/ui/ctl_paint.h"
#include "viewer/ui/visual_manager.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;
using ui::Point;
using ui::Rect;

UI_IMPLEMENT_DYNAMIC(CZorDialog, CTransDialog)
UI_IMPLEMENT_DYNAMIC(CZorDialogEx, CTransDialogEx)

namespace {

// Clears WS_CAPTION, WS_MINIMIZEBOX and WS_MAXIMIZEBOX for its life (so that the default
// processing draws no caption of its own).
class CCaptionStyleGuard {
 public:
  explicit CCaptionStyleGuard(ui::Hwnd h) : hwnd_(h), style_(ui::GetWindowLong(h, w::GWL_STYLE)) {
    ui::SetWindowLong(h, w::GWL_STYLE, style_ & ~static_cast<w::LONG>(0x00C30000));
  }
  // Default processing may have destroyed the dialog in the meantime, hence the check before the
  // style is written back.
  ~CCaptionStyleGuard() {
    if (ui::IsWindow(hwnd_)) ui::SetWindowLong(hwnd_, w::GWL_STYLE, style_);
  }

 private:
  ui::Hwnd hwnd_;
  // The destructor writes this whole value back, so style changes made while the guard lives do
  // not last.
  w::LONG style_;
};

// The class is looked up by name at run time; if no such class is registered, the answer is false
// for every window.
bool IsWaitDialog(ui::Window* wnd) {
  const ui::RuntimeClass* wait = ui::RuntimeClass::FromName("CWaitDlg");
  return wait && wnd && wnd->GetRuntimeClass()->IsDerivedFrom(wait);
}

}  // namespace

// The vector holds raw pointers created in CreateCaptionButtons, and this object owns them.
CZorDialogImpl::~CZorDialogImpl() {
  for (ui::CaptionButton* b : m_buttons) delete b;
}

// Translates a hit-test code into a button id; AreaOfId is the inverse. m_hot and m_pressed hold
// hit-test codes, while the buttons carry ids in m_nHit, so a comparison needs one of the two.
unsigned CZorDialogImpl::IdOfArea(int area) {
  switch (area) {
    case w::HTCLOSE: return kCloseId;
    case w::HTMINBUTTON: return kMinimizeId;
    case w::HTMAXBUTTON: return kMaximizeId;
    default: return static_cast<unsigned>(area);
  }
}

int CZorDialogImpl::AreaOfId(unsigned id) {
  switch (id) {
    case kCloseId: return w::HTCLOSE;
    case kMinimizeId: return w::HTMINBUTTON;
    case kMaximizeId: return w::HTMAXBUTTON;
    default: return static_cast<int>(id);
  }
}

// The dialog pointer must be set first because GetCaptionRect and CreateCaptionButtons read its
// window handle. Until this has run, OnMessage leaves every message unhandled.
int CZorDialogImpl::Attach(ui::Window* dialog) {
  m_pDialog = dialog;
  m_rcCaption = GetCaptionRect();
  CreateCaptionButtons(m_rcCaption);
  m_rcRedraw = Rect{};
  return 1;
}

// With a window 400 wide, a frame of 4 and a caption height of 23 the result is {4, 4, 396, 27}.
Rect CZorDialogImpl::GetCaptionRect() const {
  const Rect r = ctlpaint::WindowRect0(m_pDialog->m_hWnd);
  const int fx = ui::GetSystemMetrics(w::SM_CXFRAME), fy = ui::GetSystemMetrics(w::SM_CYFRAME);
  return Rect{fx, fy, r.Width() - fx, fy + ui::GetSystemMetrics(w::SM_CYCAPTION)};
}

void CZorDialogImpl::CreateCaptionButtons(const Rect& caption) {
  ui::Size size{ui::GetSystemMetrics(w::SM_CXSIZE), ui::GetSystemMetrics(w::SM_CYSIZE)};
  if (CZorVisualManager* vm = CZorVisualManager::Get()) size = vm->GetNcBtnSize(w::FALSE);
  const int height = std::min(size.cy, caption.Height() - 2);
  const int top = ui::GetSystemMetrics(w::SM_CYDLGFRAME) + ui::GetSystemMetrics(w::SM_CYBORDER);
  // Buttons are created only while the list is empty; later calls just move them. Without
  // WS_SYSMENU the list stays empty and HitTest finds nothing.
  if (m_buttons.empty()) {
    const DWORD style = ctlpaint::Style(m_pDialog->m_hWnd);
    if (!(style & w::WS_SYSMENU)) return;
    m_buttons.push_back(new ui::CaptionButtonEx(kCloseId));
    if (style & w::WS_MAXIMIZEBOX) m_buttons.push_back(new ui::CaptionButtonEx(kMaximizeId));
    if (style & w::WS_MINIMIZEBOX) m_buttons.push_back(new ui::CaptionButtonEx(kMinimizeId));
  }
  // Buttons are laid out from the right in list order: with a right edge of 396 and a width of 30,
  // close takes 366..396, maximize 336..366 and minimize 306..336, or the next free place if one
  // is absent.
  int right = caption.right;
  for (ui::CaptionButton* b : m_buttons) {
    b->m_rect = Rect{right - size.cx, top, right, top + height};
    right -= size.cx;
  }
}

ui::CaptionButton* CZorDialogImpl::FindCaptionButton(int areaCode) const {
  const unsigned id = IdOfArea(areaCode);
  for (ui::CaptionButton* b : m_buttons)
    if (b->m_nHit == id) return b;
  return nullptr;
}

int CZorDialogImpl::HitTest(Point screen) const {
  if (m_buttons.empty() || !m_pDialog) return 0;
  Point p = screen;
  ui::ScreenToClient(m_pDialog->m_hWnd, &p);
  // The client origin lies one frame and one caption inside the window, so adding both gives
  // window coordinates: client (370, -15) becomes (374, 12) with a frame of 4 and a caption of 23.
  p.x += ui::GetSystemMetrics(w::SM_CXFRAME);
  p.y += ui::GetSystemMetrics(w::SM_CYFRAME) + ui::GetSystemMetrics(w::SM_CYCAPTION);
  for (ui::CaptionButton* b : m_buttons)
    if (b->m_rect.Contains(p)) return AreaOfId(b->m_nHit);
  return 0;
}

void CZorDialogImpl::RedrawCaptionButton(ui::CaptionButton* button) {
  CZorVisualManager* vm = CZorVisualManager::Get();
  if (!vm || !button) return;
  // The rectangle is set only for this call; afterwards PaintNc passes an empty one again.
  m_rcRedraw = button->m_rect;
  vm->OnNcPaint(m_pDialog, m_buttons, m_rcRedraw);
  m_rcRedraw = Rect{};
  ui::UpdateWindow(m_pDialog->m_hWnd);
}

void CZorDialogImpl::UpdateHotButton(Point screen) {
  const int area = HitTest(screen);
  ui::CaptionButton* under = area ? FindCaptionButton(area) : nullptr;
  // A disabled button counts as no button, so it can be neither highlighted nor pressed.
  const int hot = under && under->m_bEnabled ? area : 0;
  if (hot == m_hot) return;
  ui::CaptionButton* old = m_hot ? FindCaptionButton(m_hot) : nullptr;
  const int previous = m_hot;
  m_hot = hot;
  if (old) {
    old->m_bFocused = w::FALSE;
    RedrawCaptionButton(old);
  }
  if (ui::CaptionButton* b = m_hot ? FindCaptionButton(m_hot) : nullptr) {
    b->m_bFocused = w::TRUE;
    RedrawCaptionButton(b);
  }
  // Capture is held while a button is hot, so that leaving the window is still noticed. Captured
  // mouse input arrives as client messages, which is why OnMessage handles both the client and the
  // non-client forms. During a press capture stays until ReleaseButtons.
  if (!m_pressed) {
    if (!previous && m_hot)
      ui::SetCapture(m_pDialog->m_hWnd);
    else if (previous && !m_hot && ui::GetCapture() == m_pDialog->m_hWnd)
      ui::ReleaseCapture();
  }
}

// Clears the button flags but not m_hot and m_pressed; OnButtonUp resets those afterwards, since
// the lookups here still need them.
void CZorDialogImpl::ReleaseButtons() {
  ui::CaptionButton* pressed = m_pressed ? FindCaptionButton(m_pressed) : nullptr;
  ui::CaptionButton* hot = m_hot ? FindCaptionButton(m_hot) : nullptr;
  if (pressed) pressed->m_bPushed = w::FALSE;
  if (hot) hot->m_bFocused = w::FALSE;
  if (ui::GetCapture() == m_pDialog->m_hWnd) ui::ReleaseCapture();
  RedrawCaptionButton(pressed);
  if (hot != pressed) RedrawCaptionButton(hot);
}

// Calls DefWindowProc directly, because the dialog's WindowProc would lead back into OnMessage.
w::LRESULT CZorDialogImpl::Default(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  return m_pDialog->DefWindowProc(m, wp, lp);
}

w::LRESULT CZorDialogImpl::GuardedDefault(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  w::LRESULT r;
  {
    // The inner scope ends before PaintNc, so the real style is back when the visual manager
    // paints over the caption area.
    CCaptionStyleGuard guard(m_pDialog->m_hWnd);
    r = Default(m, wp, lp);
  }
  PaintNc();
  return r;
}

bool CZorDialogImpl::PaintNc() {
  CZorVisualManager* vm = CZorVisualManager::Get();
  if (!vm) return false;
  vm->OnNcPaint(m_pDialog, m_buttons, m_rcRedraw);
  return true;
}

void CZorDialogImpl::OnSize() {
  const ui::Hwnd h = m_pDialog->m_hWnd;
  const Rect r = ctlpaint::WindowRect0(h);
  const int wdt = r.Width(), hgt = r.Height();
  w::HRGN region;
  if (IsWaitDialog(m_pDialog)) {
    region = ui::CreateRectRgn(0, 2, wdt + 1, hgt + 1);
  } else {
    // The ellipse of 10 gives corners of radius 5. Joining a plain rectangle from row 5 down
    // squares the bottom corners and leaves only the top ones round.
    region = ui::CreateRoundRectRgn(0, 0, wdt + 1, hgt + 1, 10, 10);
    w::HRGN lower = ui::CreateRectRgn(0, 5, wdt + 1, hgt + 1);
    ui::CombineRgn(region, region, lower, w::RGN_OR);
    ui::DeleteObject(lower);
  }
  ui::SetWindowRgn(h, region, w::FALSE);  // the window owns it now
  m_rcCaption = GetCaptionRect();
  CreateCaptionButtons(m_rcCaption);
  PaintNc();
}

w::LRESULT CZorDialogImpl::OnButtonUp() {
  const int pressed = m_pressed;
  if (pressed == w::HTMINBUTTON || pressed == w::HTMAXBUTTON || pressed == w::HTCLOSE) {
    // Must be read before the reset below. Dragging off the button before letting go makes this
    // false, which cancels the click.
    const bool same = pressed == m_hot;
    ReleaseButtons();
    m_pressed = 0;
    m_hot = 0;
    if (same) {
      const ui::Hwnd h = m_pDialog->m_hWnd;
      w::WPARAM command = w::SC_CLOSE;
      if (pressed == w::HTMINBUTTON)
        command = ui::IsIconic(h) ? w::SC_RESTORE : w::SC_MINIMIZE;
      else if (pressed == w::HTMAXBUTTON)
        command = (ctlpaint::Style(h) & w::WS_MAXIMIZE) ? w::SC_RESTORE : w::SC_MAXIMIZE;
      // Posted rather than sent, so this handler has returned before a close can destroy the
      // dialog.
      ui::PostMessage(h, w::WM_SYSCOMMAND, command, 0);
    }
  }
  return 0;
}

w::LRESULT CZorDialogImpl::OnMessage(w::UINT m, w::WPARAM wp, w::LPARAM lp, bool* handled) {
  *handled = false;
  if (!m_pDialog || !m_pDialog->m_hWnd) return 0;
  *handled = true;
  // Without the program's visual manager every non-client message takes default processing.
  const bool own = CZorVisualManager::Get() != nullptr && m_pDialog && m_pDialog->m_hWnd;
  switch (m) {
    case w::WM_NCPAINT:
      if (own && PaintNc()) return 0;
      break;
    case w::WM_NCACTIVATE: {
      if (!own) break;
      const ui::Hwnd h = m_pDialog->m_hWnd;
      const w::LONG style = ui::GetWindowLong(h, w::GWL_STYLE);
      // With WS_VISIBLE cleared, default processing updates the active state without drawing the
      // standard caption; PaintNc then draws the new state.
      ui::SetWindowLong(h, w::GWL_STYLE, style & ~static_cast<w::LONG>(w::WS_VISIBLE));
      Default(m, wp, lp);
      if (ui::IsWindow(h)) ui::SetWindowLong(h, w::GWL_STYLE, style);
      PaintNc();
      return w::TRUE;
    }
    case w::WM_NCHITTEST: {
      if (!own || m_buttons.empty()) break;
      const Point screen{w::GET_X_LPARAM(lp), w::GET_Y_LPARAM(lp)};
      if (const int area = HitTest(screen)) return area;
      Point p = screen;
      ui::ScreenToClient(m_pDialog->m_hWnd, &p);
      p.x += ui::GetSystemMetrics(w::SM_CXFRAME);
      p.y += ui::GetSystemMetrics(w::SM_CYFRAME) + ui::GetSystemMetrics(w::SM_CYCAPTION);
      if (m_rcCaption.Contains(p)) return w::HTCAPTION;
      // Extends the caption over the left, right and top frame. Only dialogs without a sizing
      // border report HTBORDER there; sizable ones fall through to default processing, which
      // supplies the resize codes.
      Rect wide = m_rcCaption;
      wide.left -= ui::GetSystemMetrics(w::SM_CXFRAME);
      wide.right += ui::GetSystemMetrics(w::SM_CXFRAME);
      wide.top -= ui::GetSystemMetrics(w::SM_CYFRAME);
      if (wide.Contains(p) && !(ctlpaint::Style(m_pDialog->m_hWnd) & w::WS_THICKFRAME)) return w::HTBORDER;
      break;
    }
    case w::WM_NCMOUSEMOVE:
      if (!own) break;
      UpdateHotButton(Point{w::GET_X_LPARAM(lp), w::GET_Y_LPARAM(lp)});
      break;
    case w::WM_MOUSEMOVE:
      if (own && !m_buttons.empty()) {
        Point p = ctlpaint::PointOf(lp);
        ui::ClientToScreen(m_pDialog->m_hWnd, &p);
        UpdateHotButton(p);
      }
      break;
    case w::WM_LBUTTONDOWN:
      if (own && m_hot) {
        m_pressed = m_hot;
        if (ui::CaptionButton* b = FindCaptionButton(m_pressed)) {
          b->m_bPushed = w::TRUE;
          RedrawCaptionButton(b);
        }
        return 0;
      }
      break;
    case w::WM_NCLBUTTONDOWN:
      if (!own) break;
      // Codes 10 to 18 run from HTLEFT to HTBORDER, so presses on the frame get ordinary
      // processing and resizing still works.
      if (wp >= 10 && wp <= 18) break;
      if (m_hot) {
        m_pressed = m_hot;
        if (ui::CaptionButton* b = FindCaptionButton(m_pressed)) {
          b->m_bPushed = w::TRUE;
          RedrawCaptionButton(b);
        }
        return 0;
      }
      return GuardedDefault(m, wp, lp);
    case w::WM_LBUTTONUP:
    case w::WM_NCLBUTTONUP:
      if (!own) break;
      return OnButtonUp();
    case w::WM_SIZE: {
      // Default processing comes first; the region, caption and buttons are then rebuilt for the
      // new size.
      const w::LRESULT r = Default(m, wp, lp);
      if (own) OnSize();
      return r;
    }
    case w::WM_SETCURSOR:
      if (!own) break;
      return GuardedDefault(m, wp, lp);
    case w::WM_SETTEXT:
    case w::WM_SETICON:
      if (!own) break;
      GuardedDefault(m, wp, lp);
      return w::TRUE;
    default:
      break;
  }
  *handled = false;
  return 0;
}

// CZorDialog, CZorDialogEx

w::BOOL CZorDialog::OnInitDialog() {
  // The base class runs first, then Attach measures the window and reads its style.
  CTransDialog::OnInitDialog();
  m_impl.Attach(this);
  return w::TRUE;
}

w::LRESULT CZorDialog::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  bool handled = false;
  // WM_INITDIALOG goes straight to the base class, since m_impl is attached only from
  // OnInitDialog.
  if (m_hWnd && m != w::WM_INITDIALOG) {
    const w::LRESULT r = m_impl.OnMessage(m, wp, lp, &handled);
    if (handled) return r;
  }
  return CTransDialog::WindowProc(m, wp, lp);
}

w::BOOL CZorDialogEx::OnInitDialog() {
  CTransDialogEx::OnInitDialog();
  m_impl.Attach(this);
  return w::TRUE;
}

w::LRESULT CZorDialogEx::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  bool handled = false;
  if (m_hWnd && m != w::WM_INITDIALOG) {
    const w::LRESULT r = m_impl.OnMessage(m, wp, lp, &handled);
    if (handled) return r;
  }
  return CTransDialogEx::WindowProc(m, wp, lp);
}
