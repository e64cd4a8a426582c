/*
 * Holds the installed application and the count of unattended loads as atomics, so threads can use
 * them without a lock.
 */
#include "viewer/model/application_face.h"

std::atomic<int> QuietLoadCount{0};

namespace {
std::atomic<CMainApplicationFunctionality*> g_app{nullptr};
}  // namespace

CMainApplicationFunctionality* GetMainApplication() {
  return g_app.load();
}

CMainApplicationFunctionality* SetMainApplication(CMainApplicationFunctionality* app) {
  return g_app.exchange(app);
}
