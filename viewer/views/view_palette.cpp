/*
 * Holds the process-wide palette services in one atomic pointer, so threads can read it while
 * another swaps it; the services are not owned here.
 */
#include "viewer/views/view_palette.h"

#include <atomic>

namespace {
std::atomic<IViewPaletteServices*> g_services{nullptr};
}  // namespace

IViewPaletteServices* GetViewPaletteServices() {
  return g_services.load();
}

IViewPaletteServices* SetViewPaletteServices(IViewPaletteServices* services) {
  return g_services.exchange(services);
}

bool IsDisplayOf256ColoursOrFewer() {
  IViewPaletteServices* services = GetViewPaletteServices();
  return services && (services->IsPaletteDisplay() || services->IsLowColourDisplay());
}
