#include "viewer/ui/message_box_parts.h"

#include "platform/ui/menu.h"
#include "viewer/ui/control_hooks.h"
#include "viewer/ui/ctl_paint.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

UI_IMPLEMENT_DYNCREATE(CZorMsgboxButton, CTransButton)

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

void CZorMsgboxButton::PreSubclassWindow() {
  CTransButton::PreSubclassWindow();
  CControlHooks::Instance().ReleaseControl(m_hWnd);
}

w::LRESULT CZorProgressCtrl::WindowProc(w::UINT m, w::WPARAM wp, w::LPARAM lp) {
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
