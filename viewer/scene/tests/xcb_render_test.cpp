// The layered tree's view on a real X server: Xvfb with Qt's xcb platform, the screen dumped
// with xwd (or, without it, Xvfb's own frame buffer file, the same XWD format) equals the
// offscreen reference render.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/ui/tests/xvfb.h"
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
  // Kept to the end of the process: the presenter stays connected to it.
  static uitest::XvfbServer* xvfb =
      new uitest::XvfbServer({"-screen", "0", "1024x768x24", "-fbdir", dir.string()});
  if (xvfb->Missing()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  ASSERT_GE(xvfb->Display(), 0) << "Xvfb did not start";
  plat::SetEnv("DISPLAY", ":" + std::to_string(xvfb->Display()));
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
      ASSERT_TRUE(DumpScreen(xvfb->Display(), dir, dir / "screen.xwd", &screen));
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
