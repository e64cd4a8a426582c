/*
 * Holds the process-wide registrations of the child frames: one shell pointer, swapped atomically,
 * and two sets of runtime classes under a shared mutex.
 */
#include "viewer/frames/child_frame_services.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<IChildFrameShell*> g_shell{nullptr};
std::mutex g_classesMutex;
SDocumentClasses g_series;
SDocumentClasses g_placeholder;
}  // namespace

void SetChildFrameShell(IChildFrameShell* shell) {
  g_shell = shell;
}

IChildFrameShell* GetChildFrameShell() {
  return g_shell;
}

void SetSeriesTemplateClasses(const SDocumentClasses& classes) {
  std::lock_guard<std::mutex> lock(g_classesMutex);
  g_series = classes;
}

SDocumentClasses GetSeriesTemplateClasses() {
  // The copy is made under the lock, so a caller gets the three classes of one registration, not a
  // mix of two.
  std::lock_guard<std::mutex> lock(g_classesMutex);
  return g_series;
}

void SetPlaceholderClasses(const SDocumentClasses& classes) {
  std::lock_guard<std::mutex> lock(g_classesMutex);
  g_placeholder = classes;
}

SDocumentClasses GetPlaceholderClasses() {
  std::lock_guard<std::mutex> lock(g_classesMutex);
  return g_placeholder;
}
