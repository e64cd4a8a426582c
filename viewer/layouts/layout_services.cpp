/*
 * Keeps two process-wide pointers, null until their setters run, which are stored without taking
 * ownership and handed back unchecked.
 */
#include "viewer/layouts/layout_services.h"

namespace {
ILayoutShell* g_shell = nullptr;
}

void SetLayoutShell(ILayoutShell* shell) {
  g_shell = shell;
}

ILayoutShell* GetLayoutShell() {
  return g_shell;
}

namespace {
ILayoutIntegrations* g_integrations = nullptr;
}

void SetLayoutIntegrations(ILayoutIntegrations* integrations) {
  g_integrations = integrations;
}

ILayoutIntegrations* GetLayoutIntegrations() {
  return g_integrations;
}
