// The main job's screenshots. With ZOR_SCREENSHOT naming a folder, a watcher waits until the
// stage LOAD_VISIBLE is reached and then asks the application thread to write
// "monitor<N>.png" (N from 1) of every monitor there; with ZOR_SCREENSHOT_EXIT on, the viewer
// then closes its main window, which shuts it down.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/sync/waitable.h"

class CStageScreenshot {
 public:
  // Polls the stage manager every 50 ms; posts Message() to the application thread once.
  CStageScreenshot(std::wstring folder, bool exitAfter, unsigned long appThreadId);
  ~CStageScreenshot();
  CStageScreenshot(const CStageScreenshot&) = delete;
  CStageScreenshot& operator=(const CStageScreenshot&) = delete;

  // The watcher of the environment's switches; null without ZOR_SCREENSHOT.
  static std::unique_ptr<CStageScreenshot> FromEnvironment(unsigned long appThreadId);
  // The thread message the watcher posts (a registered message).
  static std::uint32_t Message();
  // The application reached LOAD_VISIBLE without a stage manager (the watcher posts then too).
  void Reached() { m_reached.Set(); }

  // On the application thread: repaints the visible top-level windows, writes one PNG per
  // monitor and returns how many were written; then, with exitAfter, calls close.
  int Capture(const std::function<void()>& close);
  bool Posted() const { return m_posted; }
  const std::wstring& Folder() const { return m_folder; }

 private:
  void Watch();

  std::wstring m_folder;
  bool m_exitAfter;
  unsigned long m_appThreadId;
  std::atomic<bool> m_posted{false};
  plat::Event m_stop{true, false};
  plat::Event m_reached{true, false};
  std::thread m_thread;
};
