/*
 * Holds two process-wide slots, one for application services and one for window lookups, which
 * callers read through the getters. An empty slot yields a static default object, so a getter's
 * result is not null. The slots are atomic, but whoever installs an object keeps it alive while it
 * is installed.
 */
#include "viewer/series/startup_services.h"

#include <atomic>

#include "viewer/core/trans_box.h"
#include "viewer/settings/app_settings.h"

namespace {

class CDefaultServices final : public IStartupReplyServices {};
class CDefaultWindows final : public IStartupReplyWindows {};

CDefaultServices g_defaultServices;
CDefaultWindows g_defaultWindows;
std::atomic<IStartupReplyServices*> g_services{nullptr};
std::atomic<IStartupReplyWindows*> g_windows{nullptr};

}  // namespace

IStartupReplyServices* GetStartupReplyServices() {
  IStartupReplyServices* s = g_services.load();
  return s ? s : &g_defaultServices;
}

// Returns the earlier slot value, null when nothing was installed, not the default object. Passing
// null brings the defaults back.
IStartupReplyServices* SetStartupReplyServices(IStartupReplyServices* services) {
  return g_services.exchange(services);
}

IStartupReplyWindows* GetStartupReplyWindows() {
  IStartupReplyWindows* w = g_windows.load();
  return w ? w : &g_defaultWindows;
}

IStartupReplyWindows* SetStartupReplyWindows(IStartupReplyWindows* windows) {
  return g_windows.exchange(windows);
}

void IStartupReplyServices::ShowMessage(const std::wstring& text) {
  TransAfxMessageBox(text.c_str(), 0, 0, 1);
}

void IStartupReplyServices::StartLoadDefaultDoneButton() { Config::GetApplication().StartLoadDefaultDoneButton(); }
