// Shared set-up of the views tests: a headless presenter and plain windows to stand for frames.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/ui/controls/controls.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"

namespace viewstest {

inline void Headless() {
  static const bool ok = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zor-views-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const bool started = plat::ui::testkit::StartHeadless(
        plat::ui::testkit::OneScreen(1600, 1200), dir.string());
    plat::ui::InitCommonControls();
    return started;
  }();
  (void)ok;
}

// A top-level popup, shown or hidden.
inline plat::ui::Hwnd MakeWindow(bool visible) {
  using namespace plat::ui;
  return CreateWindowEx(0, L"Static", L"", win::WS_POPUP | (visible ? win::WS_VISIBLE : 0), 0,
                        0, 32, 32, {}, 0, nullptr, nullptr);
}

}  // namespace viewstest
