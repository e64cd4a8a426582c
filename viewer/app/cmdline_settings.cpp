/*
 * Holds the process's one settings object, built on first use, and gives out load-control copies
 * made under a lock.
 */
#include "viewer/app/cmdline_settings.h"

#include "viewer/foundation/sync.h"

std::atomic<int> g_nSuppressErrorBoxes{0};

namespace {
CSync& LoadCtrlLock() {
  static CSync lock;
  return lock;
}
}  // namespace

SCommandLineSettings& GetCommandLineSettings() {
  static SCommandLineSettings settings;
  return settings;
}

SLoadCtrlRecord CopyLoadCtrl() {
  CLock lock(&LoadCtrlLock(), 60000);
  return GetCommandLineSettings().loadCtrl;
}
