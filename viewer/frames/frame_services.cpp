#include "viewer/frames/frame_services.h"

#include <atomic>

namespace {
std::atomic<IFrameShell*> g_shell{nullptr};
std::atomic<IViewerCommandPool*> g_pool{nullptr};
std::atomic<IButtonSetConfig*> g_buttonSets{nullptr};
}  // namespace

void SetFrameShell(IFrameShell* shell) {
  g_shell = shell;
}
IFrameShell* GetFrameShell() {
  return g_shell;
}
void SetViewerCommandPool(IViewerCommandPool* pool) {
  g_pool = pool;
}
IViewerCommandPool* GetViewerCommandPool() {
  return g_pool;
}
void SetButtonSetConfig(IButtonSetConfig* config) {
  g_buttonSets = config;
}
IButtonSetConfig* GetButtonSetConfig() {
  return g_buttonSets;
}
