// A headless presenter for the tests that make fonts and bitmaps.
#pragma once

#include <filesystem>
#include <string>

#include "platform/base/sysinfo.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"

namespace model_test {

inline void Headless() {
  static const bool ok = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zor-model-ui-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(dir);
    return plat::ui::testkit::StartHeadless(plat::ui::testkit::OneScreen(1280, 1024), dir.string());
  }();
  (void)ok;
}

}  // namespace model_test
