/*
 * Writes one PNG per monitor once the viewer has reached the load-visible stage. A watcher thread
 * polls for the stage and posts a single registered message to the application thread, then ends.
 * Capture does the painting and writing on the thread that calls it, which must be the one that
 * owns the windows.
 */
#include "viewer/app/stage_screenshot.h"

#include <filesystem>
#include <utility>

#include "platform/base/env.h"
#include "platform/base/paths.h"
#include "platform/base/status.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/sync/message.h"
#include "platform/sync/thread.h"
#include "platform/ui/monitors.h"
#include "platform/ui/window.h"
#include "viewer/core/debug_trace.h"
#include "viewer/frames/state_manager.h"

namespace ui = plat::ui;

CStageScreenshot::CStageScreenshot(std::wstring folder, bool exitAfter, unsigned long appThreadId)
    : m_folder(std::move(folder)), m_exitAfter(exitAfter), m_appThreadId(appThreadId) {
  // Started in the body, when all members are initialised, because Watch uses the events and the
  // thread id at once.
  m_thread = std::thread([this] { Watch(); });
}

CStageScreenshot::~CStageScreenshot() {
  // The stop event must come before the join: if the stage is never reached, Watch has no other
  // way to end.
  m_stop.Set();
  if (m_thread.joinable()) m_thread.join();
}

std::unique_ptr<CStageScreenshot> CStageScreenshot::FromEnvironment(unsigned long appThreadId) {
  std::wstring folder;
  // An unset or empty variable turns the feature off, and the caller gets null.
  if (!plat::GetEnv(L"ZOR_SCREENSHOT", folder) || folder.empty()) return nullptr;
  return std::make_unique<CStageScreenshot>(folder, plat::EnvSwitch(L"ZOR_SCREENSHOT_EXIT"),
                                            appThreadId);
}

std::uint32_t CStageScreenshot::Message() {
  static const std::uint32_t message = ui::RegisterWindowMessage(L"ZorStageScreenshot");
  return message;
}

void CStageScreenshot::Watch() {
  bool traced = false;
  for (;;) {
    int reached = ZOR_STAGE_EMPTY, pending = ZOR_STAGE_EMPTY;
    if (CZorStateManager* manager = CZorStateManager::Instance(false))
      manager->GetStages(&reached, &pending);
    // The event counts as the stage being reached, so the message can be posted even without a
    // stage manager.
    if (m_reached.Wait(0) == WAIT_OBJECT_0) reached = ZOR_STAGE_LOAD_VISIBLE;
    if (reached >= ZOR_STAGE_LOAD_VISIBLE) {
      m_posted = plat::PostThreadMessage(m_appThreadId, Message(), 0, 0);
      if (m_posted) return;
      // The application thread has no message queue yet: try again at the next look.
      if (!traced) DebugTrace(L"CStageScreenshot: the application thread took no message\n");
      traced = true;
    }
    // This wait is both the pause between two looks and the stop signal, so the destructor need
    // not sit out the 50 ms.
    if (m_stop.Wait(50) == WAIT_OBJECT_0) return;
  }
}

int CStageScreenshot::Capture(const std::function<void()>& close) {
  // What was invalidated up to now is painted before the capture.
  ui::EnumThreadWindows(
      plat::CurrentThreadId(),
      [](ui::Hwnd h, ui::win::LPARAM) -> ui::win::BOOL {
        // UpdateWindow paints directly instead of through the queue, so the window is up to date
        // when it returns.
        if (ui::IsWindowVisible(h)) ui::UpdateWindow(h);
        return ui::win::TRUE;
      },
      0);
  std::error_code error;
  const std::filesystem::path folder(plat::NativePath(m_folder));
  std::filesystem::create_directories(folder, error);
  const int monitors = static_cast<int>(ui::CurrentDisplays().monitors.size());
  int written = 0;
  for (int i = 0; i < monitors; ++i) {
    // Monitors are indexed from 0 but files are numbered from 1: index 0 gives monitor1.png.
    const std::filesystem::path file = folder / ("monitor" + std::to_string(i + 1) + ".png");
    if (ui::CaptureMonitorToPng(i, file.string()))
      ++written;
    else
      DebugTrace(L"CStageScreenshot: monitor %d could not be written to %s\n", i + 1,
                 plat::Utf8ToWide(file.string()).c_str());
  }
  DebugTrace(L"CStageScreenshot: %d of %d monitors written to %s\n", written, monitors,
             m_folder.c_str());
  // Closing comes after the last file and also happens when some monitors could not be written.
  if (m_exitAfter && close) close();
  return written;
}
