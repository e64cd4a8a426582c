// The layered tree's view on a real X server: Xvfb with Qt's xcb platform, the screen dumped
// with xwd (or, without it, Xvfb's own frame buffer file, the same XWD format) equals the
// offscreen reference render.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/base/env.h"
#include "platform/base/sysinfo.h"
#include "platform/ipc/process.h"
#include "platform/ui/monitors.h"
#include "platform/ui/presenter.h"
#include "scene_fixture.h"

using namespace plat::ui;
using namespace scenetest;

namespace {

namespace fs = std::filesystem;

bool Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return true;
}

// Xvfb on a free display number with its frame buffer in `fbdir`; it ends with the object.
struct SXvfb {
  explicit SXvfb(const fs::path& fbdir) {
    const int first = 200 + static_cast<int>(plat::ProcessId() % 400);
    for (int k = 0; k < 40 && display < 0; ++k) {
      const int n = first + k;
      const std::string num = std::to_string(n);
      if (fs::exists("/tmp/.X" + num + "-lock") || fs::exists("/tmp/.X11-unix/X" + num)) continue;
      plat::Process p;
      plat::ProcessStart start;
      start.program = "Xvfb";
      start.args = {L":" + std::to_wstring(n),
                    L"-screen",
                    L"0",
                    L"1024x768x24",
                    L"-nolisten",
                    L"tcp",
                    L"-fbdir",
                    fbdir.wstring()};
      const DWORD started = p.Start(start);
      if (started == ERROR_FILE_NOT_FOUND) {
        missing = true;
        return;
      }
      if (started != 0) return;
      for (int i = 0; i < 200 && Sleep(50); ++i) {
        if (fs::exists("/tmp/.X11-unix/X" + num)) {
          display = n;
          process = std::move(p);
          break;
        }
        if (p.Wait(0) == WAIT_OBJECT_0) break;  // the number was taken meanwhile
      }
    }
  }
  ~SXvfb() {
    if (process.IsStarted()) {
      process.Terminate(0);
      process.Wait(5000);
    }
  }
  plat::Process process;
  int display = -1;
  bool missing = false;
};

// The X screen dumped by xwd; without xwd, Xvfb's frame buffer file.
bool DumpScreen(int display, const fs::path& fbdir, const fs::path& out, SPixels* screen) {
  plat::Process xwd;
  plat::ProcessStart start;
  start.program = "xwd";
  start.args = {L"-root", L"-silent",   L"-display", L":" + std::to_wstring(display),
                L"-out",  out.wstring()};
  if (xwd.Start(start) == 0) {
    DWORD code = 1;
    if (xwd.Wait(20000) != WAIT_OBJECT_0 || xwd.GetExitCode(&code) != 0 || code != 0) return false;
    return ReadXwd(out.string(), screen);
  }
  return ReadXwd((fbdir / "Xvfb_screen0").string(), screen);
}

}  // namespace

TEST(SceneXcb, LayeredTreeOnARealXServerEqualsTheOffscreenRender) {
  if (WritingReferences()) GTEST_SKIP() << "the references are the offscreen renders";
  const fs::path dir = fs::path(TempDir()) / "xvfb";
  fs::create_directories(dir);
  SXvfb xvfb(dir);
  if (xvfb.missing) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  ASSERT_GE(xvfb.display, 0) << "no free X display number";
  plat::SetEnv("DISPLAY", ":" + std::to_string(xvfb.display));
  plat::SetEnv("QT_QPA_PLATFORM", "xcb");
  StartPresenter();
  ASSERT_EQ(PresenterPlatform(), "xcb");
  UseDisplayConfig(nullptr);
  {
    SViewHost host(300, 200, Point{100, 100}, false);
    BuildLayeredTree(host);
    // Drawn the same as offscreen.
    ExpectMatchesReference(Rendered(host), ZOR_TEST_DATA, "layered_tree.png", TempDir());
    SPixels expected;
    ASSERT_TRUE(ReadPng(std::string(ZOR_TEST_DATA) + "/layered_tree.png", &expected));
    // Presenting is asynchronous: dump until the screen shows the window.
    SPixels shown;
    bool same = false;
    for (int i = 0; i < 50 && !same; ++i) {
      testkit::PumpPending();
      SPixels screen;
      ASSERT_TRUE(DumpScreen(xvfb.display, dir, dir / "screen.xwd", &screen));
      ASSERT_EQ(screen.width, 1024);
      ASSERT_EQ(screen.height, 768);
      shown = screen.Crop(100, 100, 300, 200);
      same = shown.px == expected.px;
      if (!same) Sleep(100);
    }
    ExpectMatchesReference(shown, ZOR_TEST_DATA, "layered_tree.png", TempDir());
  }
  testkit::PumpPending();
  StopPresenter();  // before its X server goes
}
