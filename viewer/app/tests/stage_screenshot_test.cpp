// The main job's screenshots: nothing before the visible images' stage is reached, then one
// PNG per monitor, the windows' pixels in them, and the close asked for once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/sync/thread.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "viewer/app/stage_screenshot.h"
#include "viewer/frames/state_manager.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
namespace fs = std::filesystem;

namespace {

// Width and height from a PNG file's header; 0, 0 when it is not one.
std::pair<std::uint32_t, std::uint32_t> PngSize(const fs::path& file) {
  // Reads the 8-byte signature, the first chunk's 4-byte length and 4-byte type, then width at
  // offset 16 and height at offset 20, 24 bytes in total. A missing or shorter file fails the read
  // and gives 0, 0.
  std::ifstream in(file, std::ios::binary);
  unsigned char h[24] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h) || h[1] != 'P' || h[2] != 'N' || h[3] != 'G')
    return {0, 0};
  // PNG numbers are big-endian. The upper three bytes are widened before the shift, so a high top
  // byte cannot overflow a signed int.
  const auto be = [&](int at) {
    return std::uint32_t{h[at]} << 24 | std::uint32_t{h[at + 1]} << 16 |
           std::uint32_t{h[at + 2]} << 8 | h[at + 3];
  };
  return {be(16), be(20)};
}

win::LRESULT Paint(ui::Hwnd h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  if (m == win::WM_PAINT) {
    win::PAINTSTRUCT ps;
    // BeginPaint also marks the area as painted; without it the window would keep receiving
    // WM_PAINT.
    win::HDC dc = ui::BeginPaint(h, &ps);
    win::HBRUSH red = ui::CreateSolidBrush(win::RGB(255, 0, 0));
    ui::Rect r;
    ui::GetClientRect(h, &r);
    ui::FillRect(dc, &r, red);
    // FillRect does not take over the brush, so it is released here on each paint.
    ui::DeleteObject(red);
    ui::EndPaint(h, &ps);
    return 0;
  }
  return ui::DefWindowProc(h, m, w, l);
}

class StageScreenshot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path dir =
        fs::temp_directory_path() / ("zor_screenshot_screens_" + std::to_string(plat::ProcessId()));
    fs::create_directories(dir);
    ASSERT_TRUE(ui::testkit::StartHeadless(ui::testkit::TwoScreens(), dir.string()));
  }
  // The folder is named after process and test, and leftovers are removed, so a PNG found later
  // was written by this test. The manager is made anew because stages reached in an earlier test
  // would otherwise count here.
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("zor_screenshot_" + std::to_string(plat::ProcessId()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    CZorStateManager::ReleaseInstance();
    manager = CZorStateManager::Instance(true);
    ASSERT_TRUE(manager->SetStateFromOption(L"LOAD_ALL:1"));
  }
  void TearDown() override {
    CZorStateManager::ReleaseInstance();
    fs::remove_all(folder);
  }
  // Reports the stage as successfully reached, which is what the screenshot's watcher waits for.
  void Reach(int stage) {
    SZorState s{stage, true};
    manager->ReportStage(&s, true, nullptr, false);
  }
  fs::path folder;
  CZorStateManager* manager = nullptr;
};

}  // namespace

TEST_F(StageScreenshot, WritesEveryMonitorOnceTheVisibleImagesStageIsReachedThenCloses) {
  win::WNDCLASS wc{};
  wc.lpfnWndProc = &Paint;
  wc.lpszClassName = L"StageScreenshotRed";
  ASSERT_NE(ui::RegisterClass(&wc), 0);
  // On the second monitor (x from 1920), painted only when the capture asks for it.
  ui::Hwnd window = ui::CreateWindowEx(0, L"StageScreenshotRed", L"", win::WS_POPUP | win::WS_VISIBLE,
                                       2000, 100, 200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);

  CStageScreenshot shot(plat::Utf8ToWide(folder.string()), true, plat::CurrentThreadId());
  const std::uint32_t message = CStageScreenshot::Message();
  bool arrived = false;
  // The application thread's loop: the watcher's message taken, everything else dispatched.
  const auto pump = [&](unsigned timeout) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    while (!arrived && std::chrono::steady_clock::now() < end) {
      win::MSG msg;
      while (ui::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        // The watcher posts to the thread, not to a window, so its message has no window handle.
        // Other messages are dispatched so that the red window can still be served.
        if (!msg.hwnd && msg.message == message)
          arrived = true;
        else
          ui::DispatchMessage(&msg);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return arrived;
  };
  Reach(ZOR_STAGE_GET_PRIORS);
  // The whole 300 ms have to pass without a message, as an earlier stage must not trigger the
  // capture.
  EXPECT_FALSE(pump(300)) << "posted before the visible images' stage";
  Reach(ZOR_STAGE_LOAD_VISIBLE);
  ASSERT_TRUE(pump(5000));
  EXPECT_TRUE(shot.Posted());

  int closes = 0;
  // The result is the number of files written, one for each of the two screens, and the callback
  // stands for closing the viewer.
  EXPECT_EQ(shot.Capture([&] { ++closes; }), 2);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(PngSize(folder / "monitor1.png"), std::make_pair(1920u, 1080u));
  EXPECT_EQ(PngSize(folder / "monitor2.png"), std::make_pair(1280u, 1024u));
  // Pixel values here have red in the highest of the three bytes, while the RGB macro used for the
  // brush puts it in the lowest.
  EXPECT_EQ(ui::testkit::WindowPixel(window, ui::Point{10, 10}), 0xFF0000u);
  ui::DestroyWindow(window);
}

TEST_F(StageScreenshot, EndsWithoutPostingWhenDestroyedFirstAndKeepsTheViewerOpenWithoutExit) {
  {
    // No stage has been reached at this point, so the destructor has to wake its watcher instead
    // of waiting for the stage.
    CStageScreenshot early(plat::Utf8ToWide(folder.string()), true, plat::CurrentThreadId());
  }  // joined while waiting
  // With false as the second argument the files are still written, but the close callback must not
  // be called.
  CStageScreenshot shot(plat::Utf8ToWide(folder.string()), false, plat::CurrentThreadId());
  Reach(ZOR_STAGE_LOAD_VISIBLE);
  ASSERT_TRUE(ui::testkit::PumpUntil([&] { return shot.Posted(); }, 5000));
  int closes = 0;
  EXPECT_EQ(shot.Capture([&] { ++closes; }), 2);
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(fs::exists(folder / "monitor1.png"));
}
