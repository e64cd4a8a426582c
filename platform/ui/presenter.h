// The presenter: Qt's application object on a thread of its own that shows the surfaces of
// top-level windows and turns input into messages. It starts by itself when the first window,
// font or text needs it; without a display (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)
// it runs Qt's offscreen platform. If the program made its own Qt application object first,
// that object's thread presents instead.
#pragma once

#include <functional>
#include <string>

#include "platform/base/status.h"

namespace plat::ui {

void StartPresenter();
// Ends the presenter thread; nothing is presented afterwards. Programs and test runners call
// it before they exit (it also runs at exit, when Qt's own objects may be going already).
void StopPresenter();
// Runs fn on the presenter thread and waits for it (false on time-out). Window threads may
// wait for the presenter; the presenter never waits for them.
bool RunOnPresenter(const std::function<void()>& fn, DWORD timeout);
// Qt's platform name ("offscreen", "xcb").
std::string PresenterPlatform();

}  // namespace plat::ui
