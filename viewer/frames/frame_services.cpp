#include "viewer/frames/frame_services.h"

#include "viewer/settings/settings_resources.h"

#include <atomic>
#include <cstddef>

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

// The frames' program pack (resources/en/viewer_frames.rc), registered when its object is
// linked: referring to it here keeps it in every program that uses the frames.
const unsigned char* ViewerFramesResourcePack(std::size_t* size);

void EnsureFramesResources() {
  static const bool linked = (ViewerFramesResourcePack(nullptr), true);
  (void)linked;
}

CDefaultDoneButton& IFrameShell::GetDoneButton() {
  static CDefaultDoneButton button;
  return button;
}
