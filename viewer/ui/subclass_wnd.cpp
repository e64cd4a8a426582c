/*
 * Ties objects to a window through the system's subclass chain, using one static procedure and the
 * object's address as both subclass id and reference data. Proc gets the object back from that
 * reference, notes the message in m_current and calls the virtual WindowProc, from which Default
 * and CallPrevious lead on down the chain. Attach and Detach keep three things in step: the
 * system's subclass, m_hWnd and the table that RemoveAll reads.
 */
#include "viewer/ui/subclass_wnd.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/ui/wnd.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {
// The hooks of each window, for RemoveAll. Locked, and never held while a procedure runs:
// windows of several threads are hooked at once.
std::mutex g_hooksLock;
// Call with g_hooksLock held. The map is never destroyed, so a hook with static lifetime can still
// detach at program exit.
std::multimap<ui::Hwnd, CSubclassWnd*>& Hooks() {
  static auto* hooks = new std::multimap<ui::Hwnd, CSubclassWnd*>;
  return *hooks;
}
void Forget(ui::Hwnd hwnd, CSubclassWnd* hook) {
  std::lock_guard<std::mutex> guard(g_hooksLock);
  auto [first, last] = Hooks().equal_range(hwnd);
  // A window has one entry for each hook, so erasing by key would drop the other objects too.
  for (auto it = first; it != last; ++it)
    if (it->second == hook) {
      Hooks().erase(it);
      return;
    }
}
}  // namespace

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
  std::lock_guard<std::mutex> guard(g_hooksLock);
  Hooks().emplace(hwnd, this);
  return true;
}

void CSubclassWnd::Detach() {
  if (!m_hWnd) return;
  // Must name the same procedure and id as Attach did, since that pair identifies the subclass.
  ui::RemoveWindowSubclass(m_hWnd, &CSubclassWnd::Proc, reinterpret_cast<w::UINT_PTR>(this));
  Forget(m_hWnd, this);
  m_hWnd = nullptr;
}

bool CSubclassWnd::HookWindow(ui::Window* wnd) {
  return HookWindow(wnd ? wnd->m_hWnd : nullptr);
}

bool CSubclassWnd::HookWindow(ui::Hwnd hwnd) {
  // Needed first, because Attach refuses an object that still has a window.
  Detach();
  return !hwnd || Attach(hwnd);
}

void CSubclassWnd::RemoveAll(ui::Hwnd hwnd) {
  // Copied out because Detach calls Forget, which takes the same non-recursive lock and erases
  // from the range being walked.
  std::vector<CSubclassWnd*> hooks;
  {
    std::lock_guard<std::mutex> guard(g_hooksLock);
    auto [first, last] = Hooks().equal_range(hwnd);
    for (auto it = first; it != last; ++it) hooks.push_back(it->second);
  }
  for (CSubclassWnd* hook : hooks) hook->Detach();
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
  // WindowProc can cause another message to this object before it returns; restoring the outer one
  // keeps a later Default() on the right message.
  const Current saved = self->m_current;
  self->m_current = Current{hwnd, message, wParam, lParam};
  w::LRESULT r;
  if (message == w::WM_NCDESTROY) {
    r = self->WindowProc(message, wParam, lParam);
    // Differs when WindowProc itself detached the object or moved it to another window.
    if (self->m_hWnd == hwnd) {
      ui::RemoveWindowSubclass(hwnd, &CSubclassWnd::Proc, reinterpret_cast<w::UINT_PTR>(self));
      Forget(hwnd, self);
      self->m_hWnd = nullptr;
      self->OnDetached();  // may delete the object
    }
    // The object may be gone by now, so m_current is not restored on this path.
    return r;
  }
  r = self->WindowProc(message, wParam, lParam);
  self->m_current = saved;
  return r;
}
