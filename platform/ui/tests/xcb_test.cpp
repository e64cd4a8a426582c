// The presenter on a real X server: Xvfb on a display it chooses, Qt's xcb platform, a
// window's pixels read back from the X screen and a click turned into a message.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/ui/gdi.h"
#include "platform/ui/presenter.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"
#include "platform/ui/tests/xvfb.h"
#include "platform/ui/theme.h"
#include "platform/ui/window.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// Splits PATH at its colons and returns the first entry's "/Xvfb" that access() reports as
// executable. With no hit the result is empty, which the test turns into a skip. An unset PATH
// falls back to /usr/bin:/bin.
std::string FindXvfb() {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The bound includes all.size() so that a PATH ending in a colon still reaches substr with a
  // valid start. The empty entry it yields is passed over, as is the middle one of "/a::/b".
  while (start <= all.size()) {
    const std::size_t end = all.find(':', start);
    const std::string dir =
        all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = dir + "/Xvfb";
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace

TEST(UiXcb, PresenterOnARealXServer) {
  const std::string xvfb = FindXvfb();
  if (xvfb.empty())
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the xcb presenter is not tried";
  // Kept to the end of the process: the presenter stays connected to it.
  static uitest::XvfbServer* server = new uitest::XvfbServer({"-screen", "0", "1024x768x24"});
  const int display = server->Display();
  ASSERT_GE(display, 0) << "Xvfb did not start";
  // Both variables must be set before the presenter starts: Qt chooses its platform plugin and
  // connects to the X display when the application object is created.
  setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  StartPresenter();
  ASSERT_EQ(PresenterPlatform(), "xcb");
  UseDisplayConfig(nullptr);
  const DisplaySnapshot live = CurrentDisplays();
  ASSERT_EQ(live.monitors.size(), 1u);
  EXPECT_EQ(live.monitors[0].rect, (Rect{0, 0, 1024, 768}));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);

  std::vector<std::string> got;
  // The window procedure paints the whole 200x150 client area in one flat red, so any sampled
  // pixel will do, and records each press as "x,y" in client coordinates.
  uitest::Proc proc = [&](Hwnd h, UINT m, WPARAM, LPARAM l, bool* handled) -> LRESULT {
    if (m == WM_PAINT) {
      *handled = true;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
      Rect r{0, 0, 200, 150};
      FillRect(dc, &r, red);
      DeleteObject(red);
      EndPaint(h, &ps);
      return 0;
    }
    if (m == WM_LBUTTONDOWN)
      got.push_back(std::to_string(GET_X_LPARAM(l)) + "," + std::to_string(GET_Y_LPARAM(l)));
    return 0;
  };
  // A popup without WS_BORDER has no frame, so client coordinates are screen coordinates minus
  // (100, 100).
  Hwnd h = uitest::Make(WS_POPUP | WS_VISIBLE, 100, 100, 200, 150, nullptr, &proc);
  ASSERT_TRUE(h);
  // The X screen shows the window's surface where the window is.
  auto shown = [] {
    // Zero is not red, so a null grab or a presenter that does not answer in time counts as not
    // shown yet.
    QRgb px = 0;
    RunOnPresenter(
        [&] {
          // The 4x4 sample at (150, 150) lies well inside the window, which covers 100..300 by
          // 100..250. Window id 0 grabs the screen itself, not the widget's own buffer.
          const QImage shot =
              QGuiApplication::primaryScreen()->grabWindow(0, 150, 150, 4, 4).toImage();
          if (!shot.isNull()) px = shot.pixel(1, 1);
        },
        5000);
    return (px & 0xFFFFFF) == 0xFF0000;
  };
  EXPECT_TRUE(testkit::PumpUntil(shown, 10000));
  // A press delivered to the presenter's widget becomes WM_LBUTTONDOWN on the window's thread.
  RunOnPresenter(
      [] {
        QWidget* w = QApplication::topLevelAt(QPoint(150, 175));
        if (!w) return;
        // The local point is the global one minus the window's origin: 150 - 100 = 50 and 175 -
        // 100 = 75, the "50,75" expected below.
        const QPointF local(50, 75), global(150, 175);
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(w, &release);
      },
      5000);
  // The press is sent on the presenter's side and arrives here as a message, so this thread has to
  // pump before got can fill.
  EXPECT_TRUE(testkit::PumpUntil([&] { return !got.empty(); }, 10000));
  EXPECT_EQ(got, std::vector<std::string>{"50,75"});
  DestroyWindow(h);
}
