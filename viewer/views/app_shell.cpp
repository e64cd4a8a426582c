/*
 * Holds the installed shell in an atomic pointer, so threads can read it without a lock; null
 * stands for a default shell kept here.
 */
#include "viewer/views/app_shell.h"

#include <atomic>

namespace {

class CDefaultShell final : public IViewsAppShell {};

CDefaultShell g_defaultShell;
std::atomic<IViewsAppShell*> g_shell{nullptr};

}  // namespace

IViewsAppShell* GetViewsAppShell() {
  IViewsAppShell* shell = g_shell.load();
  return shell ? shell : &g_defaultShell;
}

IViewsAppShell* SetViewsAppShell(IViewsAppShell* shell) {
  IViewsAppShell* former = g_shell.exchange(shell);
  return former ? former : &g_defaultShell;
}
