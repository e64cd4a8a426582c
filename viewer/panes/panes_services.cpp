/*
 * Holds the process-wide services pointer atomically, without owning it, and falls back to an
 * object with the base class's do-nothing answers.
 */
#include "viewer/panes/panes_services.h"

#include <atomic>

namespace {
class CDefaultPanesServices final : public IPanesServices {};
CDefaultPanesServices g_defaults;
std::atomic<IPanesServices*> g_services{nullptr};
}  // namespace

IPanesServices& GetPanesServices() {
  IPanesServices* services = g_services.load();
  return services ? *services : g_defaults;
}

IPanesServices* SetPanesServices(IPanesServices* services) {
  return g_services.exchange(services);
}
