// For targets whose readers make fonts or bitmaps: the window layer's headless presenter,
// started once per process and ended at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/sysinfo.h"
#include "platform/ui/presenter.h"
#include "platform/ui/testkit.h"

namespace zorfuzz {

inline void Headless() {
  static const bool started = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zor-fuzz-ui-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(dir);
    const bool ok =
        plat::ui::testkit::StartHeadless(plat::ui::testkit::OneScreen(1280, 1024), dir.string());
    std::atexit([] { plat::ui::StopPresenter(); });
    return ok;
  }();
  (void)started;
}

}  // namespace zorfuzz
