// SetParent for child windows moving between parents of the same thread (a pane going into a
// dock bar or a floating frame and back). A weak definition: the window table's own definition
// takes precedence when the core provides one.
#include <algorithm>

#include "platform/ui/internal.h"
#include "platform/ui/window.h"

namespace plat::ui {

using namespace win;

__attribute__((weak)) Hwnd SetParent(Hwnd child, Hwnd newParent) {
  Hwnd old = nullptr;
  {
    std::lock_guard<std::mutex> g(detail::TableLock());
    detail::WindowRec* c = detail::Find(child);
    detail::WindowRec* p = detail::Find(newParent);
    if (!c || !p || !(c->style & WS_CHILD)) {
      SetLastError(c && p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (c->thread != CurrentThreadId() || p->thread != c->thread) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    // The new parent must not be the child or one of its descendants.
    for (detail::WindowRec* a = p; a; a = a->parent ? detail::Find(a->parent) : nullptr)
      if (a == c) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
    old = c->parent;
    if (old == newParent) return old;
    if (detail::WindowRec* op = old ? detail::Find(old) : nullptr)
      op->children.erase(std::remove(op->children.begin(), op->children.end(), child),
                         op->children.end());
    c->parent = newParent;
    p->children.insert(p->children.begin(), child);  // on top, as Win32 does
  }
  if (old) InvalidateRect(old, nullptr, TRUE);
  RedrawWindow(child, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  return old;
}

}  // namespace plat::ui
