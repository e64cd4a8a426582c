/*
 * Puts the program's own look on message boxes, their buttons and a progress bar. The dialog lets
 * the base class set itself up, attaches its companion, and from then on offers it the listed
 * mouse, frame and size messages first; what the companion leaves unhandled goes to the base
 * class.
 */
#include "viewer/ui/message_box_parts.h"

#include "platform/ui/menu.h"
#include "viewer/ui/control_hooks.h"
#include "viewer/ui/ctl_paint.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

UI_IMPLEMENT_DYNCREATE(CZorMsgboxButton, CTransButton)
UI_IMPLEMENT_DYNCREATE(CZorMessageBox, CTransMessageBox)

w::BOOL CZorMessageBox::OnInitDialog() {
  // The translated box answers FALSE when it gave the focus to its first button itself.
  const w::BOOL r = CTransMessageBox::OnInitDialog();
  m_impl.Attach(this);
  m_attached = true;
  bool handled = false;
  // The companion saw no frame painting before it was attached, so the frame is drawn once here;
  // wParam 1 stands for the whole frame instead of a clip region.
  m_impl.OnMessage(w::WM_NCPAINT, 1, 0, &handled);
  return r;
}

w::LRESULT CZorMessageBox::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  if (m_attached && m_hWnd) {
    switch (m) {
      case w::WM_LBUTTONDOWN:
      case w::WM_LBUTTONUP:
      case w::WM_NCLBUTTONUP:
      case w::WM_MOUSEMOVE:
      case w::WM_NCACTIVATE:
      case w::WM_NCHITTEST:
      case w::WM_NCLBUTTONDOWN:
      case w::WM_NCMOUSEMOVE:
      case w::WM_NCPAINT:
      case w::WM_SIZE: {
        bool handled = false;
        const w::LRESULT r = m_impl.OnMessage(m, wp, lp, &handled);
        if (handled) return r;
        break;
      }
      default:
        break;
    }
  }
  return CTransMessageBox::WindowProc(m, wp, lp);
}

w::BOOL CZorMsgboxButton::Create(const wchar_t* className, const wchar_t* windowName, DWORD style,
                                 const ui::Rect& rect, ui::Window* parent, w::UINT id,
                                 void* context) {
  const w::BOOL created =
      ui::Window::Create(className, windowName, style, rect, parent, id, context);
  if (created && m_hWnd && ui::IsWindow(m_hWnd)) {
    // A hooked dialog hooks its new children when they announce themselves: the button
    // paints itself, so it leaves the hooks again once it exists.
    CControlHooks::Instance().ReleaseControl(m_hWnd);
    m_painter.Attach(m_hWnd);
  }
  return created;
}

// Also covers a button bound to an existing window, where Create does not run; this path leaves
// the painter unattached.
void CZorMsgboxButton::PreSubclassWindow() {
  CTransButton::PreSubclassWindow();
  CControlHooks::Instance().ReleaseControl(m_hWnd);
}

w::LRESULT CZorProgressCtrl::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
  // wParam carries the device context; returning TRUE after the fill keeps the default erase from
  // painting over it.
  if (m == w::WM_ERASEBKGND) {
    ctlpaint::Fill(reinterpret_cast<w::HDC>(wp), ctlpaint::ClientRect(m_hWnd),
                   GetSchemeColor(w::COLOR_WINDOW));
    return w::TRUE;
  }
  return ui::ProgressCtrl::WindowProc(m, wp, lp);
}

w::BOOL CloseActivePopupMenu() {
  return ui::EndMenu();
}
