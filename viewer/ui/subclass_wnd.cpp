#include "viewer/ui/subclass_wnd.h"

#include "platform/ui/wnd.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

CSubclassWnd::~CSubclassWnd() {
  Detach();
}

bool CSubclassWnd::Attach(ui::Window* wnd) {
  return wnd && Attach(wnd->m_hWnd);
}

bool CSubclassWnd::Attach(ui::Hwnd hwnd) {
  if (m_hWnd || !ui::IsWindow(hwnd)) return false;
  if (!ui::SetWindowSubclass(hwnd, &CSubclassWnd::Proc, reinterpret_cast<w::UINT_PTR>(this),
                             reinterpret_cast<w::DWORD_PTR>(this)))
    return false;
  m_hWnd = hwnd;
  return true;
}

void CSubclassWnd::Detach() {
  if (!m_hWnd) return;
  ui::RemoveWindowSubclass(m_hWnd, &CSubclassWnd::Proc, reinterpret_cast<w::UINT_PTR>(this));
  m_hWnd = nullptr;
}

w::LRESULT CSubclassWnd::WindowProc(w::UINT message, w::WPARAM wParam, w::LPARAM lParam) {
  return CallPrevious(message, wParam, lParam);
}

w::LRESULT CSubclassWnd::Default() {
  return CallPrevious(m_current.message, m_current.wParam, m_current.lParam);
}

w::LRESULT CSubclassWnd::CallPrevious(w::UINT message, w::WPARAM wParam, w::LPARAM lParam) {
  // The window of the message being handled, also once the object was detached meanwhile.
  ui::Hwnd hwnd = m_current.hwnd ? m_current.hwnd : m_hWnd;
  return ui::DefSubclassProc(hwnd, message, wParam, lParam);
}

w::LRESULT CSubclassWnd::Proc(ui::Hwnd hwnd, w::UINT message, w::WPARAM wParam, w::LPARAM lParam,
                              w::UINT_PTR, w::DWORD_PTR ref) {
  auto* self = reinterpret_cast<CSubclassWnd*>(ref);
  const Current saved = self->m_current;
  self->m_current = Current{hwnd, message, wParam, lParam};
  w::LRESULT r;
  if (message == w::WM_NCDESTROY) {
    r = self->WindowProc(message, wParam, lParam);
    if (self->m_hWnd == hwnd) {
      ui::RemoveWindowSubclass(hwnd, &CSubclassWnd::Proc, reinterpret_cast<w::UINT_PTR>(self));
      self->m_hWnd = nullptr;
      self->OnDetached();  // may delete the object
    }
    return r;
  }
  r = self->WindowProc(message, wParam, lParam);
  self->m_current = saved;
  return r;
}
