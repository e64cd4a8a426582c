// Monitors from a display configuration mirrored into Qt's offscreen screens; a window on the
// second screen; input through the input path (hit testing, capture, double clicks, the move
// and size loops).
#include "platform/ui/monitors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"
#include "platform/ui/theme.h"
#include "platform/ui/window.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// Checks the text form of a display configuration, then the monitor, metric and device calls
// answered from a setup of two screens: 1920 x 1080 at the origin and an 8-bit 1280 x 1024 one to
// its right. The later tests place windows on these screens and send mouse input, which is queued
// by testkit and takes effect when the messages are pumped. The fixture sets up the headless
// screens before each of its tests, and the expected coordinates depend on that layout.
class UiMonitors : public ::testing::Test {
 protected:
  void SetUp() override { uitest::Headless(); }
};

std::vector<Rect> Monitors() {
  std::vector<Rect> out;
  // The callback captures nothing, so the vector travels through the LPARAM. Returning TRUE keeps
  // the enumeration going to the next monitor.
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR, HDC, Rect* r, LPARAM l) -> BOOL {
        reinterpret_cast<std::vector<Rect>*>(l)->push_back(*r);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

}  // namespace

TEST(UiDisplayConfig, ParseAndFormat) {
  const DisplaySnapshot two = testkit::TwoScreens();
  DisplaySnapshot back;
  std::string error;
  ASSERT_TRUE(ParseDisplayConfig(FormatDisplayConfig(two), &back, &error)) << error;
  ASSERT_EQ(back.monitors.size(), 2u);
  EXPECT_EQ(back.monitors[1].deviceName, L"\\\\.\\DISPLAY2");
  EXPECT_EQ(back.monitors[1].rect, (Rect{1920, 0, 3200, 1024}));
  EXPECT_EQ(back.monitors[1].bitsPerPixel, 8);
  // The work area ends at 1040 because the taskbar takes the lowest 40 of the 1080 rows.
  EXPECT_EQ(back.monitors[0].work, (Rect{0, 0, 1920, 1040}));
  EXPECT_TRUE(back.taskbar.present);
  // The virtual screen encloses both monitors: the right edge comes from the second (3200), the
  // bottom from the taller first (1080, not 1024).
  EXPECT_EQ(back.virtualScreen, (Rect{0, 0, 3200, 1080}));
  // Each case pairs a faulty text with a fragment that its error message must contain, so the rest
  // of the wording is free to change.
  struct Bad {
    const char* text;
    const char* why;
  };
  const Bad bad[] = {
      {"", "no monitor"},
      {"monitor rect=0,0,10", "bad rect"},
      {"monitor rect=0,0,10,10 colour=3", "unknown key colour"},
      {"monitor adapter=\"x\"", "monitor without rect"},
      {"screen rect=0,0,1,1", "unknown record screen"},
      {"monitor rect=0,0,10,10\ntaskbar edge=middle", "bad edge"},
  };
  for (const Bad& b : bad) {
    DisplaySnapshot s;
    EXPECT_FALSE(ParseDisplayConfig(b.text, &s, &error)) << b.text;
    EXPECT_NE(error.find(b.why), std::string::npos) << error;
  }
  // Qt's offscreen configuration lists the primary screen first with the configured names.
  const std::string json = OffscreenJson(two);
  EXPECT_LT(json.find("DISPLAY1"), json.find("DISPLAY2"));
  EXPECT_NE(json.find("\"x\": 1920"), std::string::npos);
}

TEST_F(UiMonitors, TheConfiguredScreensAnswerTheMonitorCalls) {
  EXPECT_EQ(Monitors(), (std::vector<Rect>{{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}}));
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
  EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1080);
  HMONITOR second = MonitorFromPoint(Point{2500, 500}, MONITOR_DEFAULTTONULL);
  ASSERT_TRUE(second);
  MONITORINFOEX info;
  ASSERT_TRUE(GetMonitorInfo(second, &info));
  EXPECT_EQ(std::wstring(info.szDevice), L"\\\\.\\DISPLAY2");
  // No flags: the second screen is not the primary one.
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(MonitorFromPoint(Point{5000, 5000}, MONITOR_DEFAULTTONULL), nullptr);
  // This point lies on no screen. The second one, ending at x = 3200, is the closest to x = 5000.
  EXPECT_EQ(MonitorFromPoint(Point{5000, 500}, MONITOR_DEFAULTTONEAREST), second);
  MONITORINFO bad;
  // The size field tells which structure was passed; 3 fits none, so the call must refuse it.
  bad.cbSize = 3;
  EXPECT_FALSE(GetMonitorInfo(second, &bad));
  DISPLAY_DEVICE dd;
  ASSERT_TRUE(EnumDisplayDevices(nullptr, 1, &dd, 0));
  EXPECT_EQ(std::wstring(dd.DeviceString), L"Test Adapter B");
  EXPECT_TRUE(dd.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP);
  // Device indexes start at 0, so with two displays index 2 ends the enumeration.
  EXPECT_FALSE(EnumDisplayDevices(nullptr, 2, &dd, 0));
  APPBARDATA bar;
  ASSERT_TRUE(SHAppBarMessage(ABM_GETTASKBARPOS, &bar));
  EXPECT_EQ(bar.uEdge, static_cast<UINT>(ABE_BOTTOM));
  EXPECT_EQ(bar.rc, (Rect{0, 1040, 1920, 1080}));
  EXPECT_EQ(SHAppBarMessage(ABM_GETSTATE, &bar) & ABS_AUTOHIDE, 0u);
  // Device capabilities of each display.
  HDC dc = CreateDC(L"DISPLAY", L"\\\\.\\DISPLAY2", nullptr, nullptr);
  ASSERT_TRUE(dc);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 8);
  EXPECT_EQ(GetDeviceCaps(dc, HORZSIZE), 376);
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 1024);
  PALETTEENTRY pal[256];
  EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 256, pal), 256u);
  DeleteDC(dc);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  // The primary screen has 32 bits per pixel and so no system palette, unlike the 8-bit second
  // one, which reports 256 entries.
  EXPECT_EQ(GetSystemPaletteEntries(screen, 0, 256, pal), 0u);
  ReleaseDC(nullptr, screen);
}

TEST_F(UiMonitors, APaletteDisplayMayHaveNoSystemPaletteEntries) {
  DisplaySnapshot config;
  std::string error;
  ASSERT_TRUE(ParseDisplayConfig("monitor rect=0,0,1024,768 bpp=8 primary=1 palette=0\n"
                                 "monitor rect=1024,0,2048,768 bpp=8\n",
                                 &config, &error))
      << error;
  EXPECT_EQ(config.monitors[0].paletteEntries, 0);
  // -1 marks a monitor whose text has no palette key. Such an 8-bit display reports the full 256
  // entries below, while an explicit 0 reports none.
  EXPECT_EQ(config.monitors[1].paletteEntries, -1);
  EXPECT_NE(FormatDisplayConfig(config).find("palette=0"), std::string::npos);
  EXPECT_FALSE(ParseDisplayConfig("monitor rect=0,0,8,8 palette=300\n", &config, &error));
  // The rejected text above was parsed into the same snapshot, so the configuration is read again
  // before use.
  ASSERT_TRUE(ParseDisplayConfig("monitor rect=0,0,1024,768 bpp=8 primary=1 palette=0\n"
                                 "monitor rect=1024,0,2048,768 bpp=8\n",
                                 &config, &error));
  UseDisplayConfig(&config);
  PALETTEENTRY pal[256];
  HDC none = CreateDC(nullptr, L"\\\\.\\DISPLAY1", nullptr, nullptr);
  HDC full = CreateDC(nullptr, L"\\\\.\\DISPLAY2", nullptr, nullptr);
  ASSERT_TRUE(none && full);
  EXPECT_EQ(GetSystemPaletteEntries(none, 0, 0, nullptr), 0u);
  EXPECT_EQ(GetSystemPaletteEntries(full, 0, 256, pal), 256u);
  DeleteDC(none);
  DeleteDC(full);
  // Brings back the usual two screens in place of the configuration set above.
  uitest::Headless();
}

TEST_F(UiMonitors, AWindowOnTheSecondScreen) {
  Hwnd h = uitest::Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 2000, 100, 400, 300);
  ASSERT_TRUE(h);
  EXPECT_EQ(MonitorFromWindow(h, MONITOR_DEFAULTTONULL),
            MonitorFromPoint(Point{2500, 500}, MONITOR_DEFAULTTONULL));
  // Waits for the window to be presented on the screen instead of expecting it right after
  // creation.
  EXPECT_TRUE(testkit::PumpUntil([&] { return testkit::PresentedScreen(h) == "\\\\.\\DISPLAY2"; }));
  // Maximised, it fills that screen's work area (the frame outside).
  ShowWindow(h, SW_SHOWMAXIMIZED);
  Rect r;
  GetWindowRect(h, &r);
  const int f = GetSystemMetrics(SM_CXFRAME);
  // No taskbar takes space on this screen, so the work area is the whole 1920..3200 by 0..1024,
  // widened by the frame width f on each side.
  EXPECT_EQ(r, (Rect{1920 - f, -f, 3200 + f, 1024 + f}));
  EXPECT_TRUE(IsZoomed(h));
  ShowWindow(h, SW_RESTORE);
  GetWindowRect(h, &r);
  EXPECT_EQ(r, (Rect{2000, 100, 2400, 400}));
  testkit::PumpPending();
  const std::string png = uitest::TempDir() + "/second.png";
  ASSERT_TRUE(testkit::CaptureMonitor(1, png));
  DestroyWindow(h);
}

TEST_F(UiMonitors, MouseInputHitTestsCapturesAndDoubleClicks) {
  std::vector<std::string> log;
  uitest::Proc proc = [&](Hwnd h, UINT m, WPARAM w, LPARAM l, bool*) -> LRESULT {
    const auto xy = std::to_string(GET_X_LPARAM(l)) + "," + std::to_string(GET_Y_LPARAM(l));
    switch (m) {
      case WM_LBUTTONDOWN:
        // Without the capture, the move and release outside the window would not be sent to it.
        SetCapture(h);
        log.push_back("down " + xy);
        break;
      case WM_LBUTTONUP:
        ReleaseCapture();
        log.push_back("up " + xy);
        break;
      case WM_LBUTTONDBLCLK:
        log.push_back("dbl " + xy);
        break;
      case WM_MOUSEMOVE:
        // Only moves with the button held are logged, so bringing the pointer to the start point
        // leaves no entry.
        if (w & MK_LBUTTON) log.push_back("move " + xy);
        break;
      case WM_NCLBUTTONDOWN:
        log.push_back("nc " + std::to_string(w));
        break;
      default:
        break;
    }
    return 0;
  };
  Hwnd h = uitest::Make(WS_POPUP | WS_CAPTION | WS_VISIBLE, 2100, 200, 200, 150, nullptr, &proc);
  testkit::PumpPending();
  // The window has a caption, so its client origin differs from its corner at 2100,200 and the
  // point must be converted. Dragging 60 to the left from client x = 10 gives -50, which the
  // signed GET_X_LPARAM keeps negative.
  Point inside = testkit::ScreenPoint(h, Point{10, 20});
  testkit::Drag(inside, Point{inside.x - 60, inside.y}, 2);  // leaves the window: still captured
  testkit::PumpPending();
  // The two moves queued one after the other come as one, as Win32 coalesces them.
  EXPECT_EQ(log, (std::vector<std::string>{"down 10,20", "move -50,20", "up -50,20"}));
  log.clear();
  testkit::DoubleClick(testkit::ScreenPoint(h, Point{100, 60}));  // the class has CS_DBLCLKS
  testkit::PumpPending();
  // The second press arrives as a double click in place of a second "down", but its release is an
  // ordinary "up".
  EXPECT_EQ(log, (std::vector<std::string>{"down 100,60", "up 100,60", "dbl 100,60", "up 100,60"}));
  DestroyWindow(h);
}

TEST_F(UiMonitors, MoveAndSizeLoopsWithEditedRectangles) {
  uitest::Proc proc = [](Hwnd, UINT m, WPARAM w, LPARAM l, bool*) -> LRESULT {
    if (m == WM_SIZING) {
      auto* r = reinterpret_cast<Rect*>(l);
      // The loop passes the proposed rectangle by pointer, and what the handler writes there is
      // what the window gets. Moving the right edge leaves the left one in place.
      if (w == WMSZ_RIGHT && r->Width() > 300) r->right = r->left + 300;  // a maximum width
    }
    if (m == WM_MOVING) {
      auto* r = reinterpret_cast<Rect*>(l);
      r->top = 50;  // moves only sideways
      r->bottom = r->top + 200;
    }
    return 0;
  };
  Hwnd h = uitest::Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 50, 250, 200, nullptr, &proc);
  testkit::PumpPending();
  const NcLayout l = GetNcLayout(h);
  // The caption rectangle is relative to the window, so the window's position (100, 50) is added.
  // The point is 60 in from the caption's left end and halfway down.
  const Point caption{100 + l.caption.left + 60, 50 + (l.caption.top + l.caption.bottom) / 2};
  // The loop runs inside the button-down message; all the drag's input is queued first.
  testkit::Drag(caption, Point{caption.x + 40, caption.y + 30}, 3);
  testkit::PumpPending();
  Rect r;
  GetWindowRect(h, &r);
  // The drag went 40 right and 30 down. The left edge follows to 140, but WM_MOVING puts the top
  // back at 50, and the size stays 250 x 200.
  EXPECT_EQ(r, (Rect{140, 50, 390, 250}));
  // Two pixels inside the right edge lies on the sizing border. Pulling it by 200 asks for a width
  // of 450, which the WM_SIZING handler cuts to 300.
  const Point edge{r.right - 2, r.top + 100};
  testkit::Drag(edge, Point{edge.x + 200, edge.y}, 2);
  testkit::PumpPending();
  GetWindowRect(h, &r);
  EXPECT_EQ(r.Width(), 300);
  EXPECT_EQ(r.left, 140);
  DestroyWindow(h);
}
