/*
 * Checks CMultimonitorSupport against monitor layouts written as text: which named configuration
 * is detected, which monitors are used, how calibration is stored and judged, and when a start-up
 * message appears. Small builders turn numbers into display lines and Monitor.ini sections.
 * UseDisplays installs the lines, and EnumerateMonitors must run afterwards before a support
 * object is asked about them. The date clock, message box class and command pool are global hooks,
 * so the fixtures clear them in TearDown to keep one test from affecting the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/text.h"
#include "viewer/frames/multimonitor_support.h"
#include "platform/base/env.h"
#include "viewer/core/trans_box.h"
#include "viewer/frames/tests/frame_doubles.h"
#include "viewer/frames/tests/frames_fixture.h"

namespace {

using plat::ui::Rect;

// Builds one display line from a position and a size. The right and bottom edges are exclusive, so
// Mon(2, 1920, 0, 1920, 1080) writes rect=1920,0,3840,1080. Display number 1 is marked primary
// wherever it stands, and the closing newline lets several calls be joined with +.
std::string Mon(int display, int x, int y, int w, int h, int bpp = 32, const char* extra = "") {
  return "monitor name=\\\\.\\DISPLAY" + std::to_string(display) + " rect=" + std::to_string(x) +
         "," + std::to_string(y) + "," + std::to_string(x + w) + "," + std::to_string(y + h) +
         " bpp=" + std::to_string(bpp) + (display == 1 ? " primary=1" : "") + " " + extra + "\n";
}

// A grayscale monitor: 8 bits per pixel without palette entries.
std::string Grey(int display, int x) {
  // The depth of 8 alone would describe a dynamic palette monitor; palette=0 is what makes it
  // count as grayscale. The size of 1536 by 2048 makes it portrait as well, which the grayscale
  // configuration names in the table rely on.
  return Mon(display, x, 0, 1536, 2048, 8, "palette=0");
}

// Places equal monitors edge to edge from x = 0 and numbers them from 1. SideBySide(3) has its
// left edges at 0, 1920 and 3840 and ends at 5760.
std::string SideBySide(int count, int w = 1920, int h = 1080) {
  std::string s;
  for (int i = 0; i < count; ++i) s += Mon(i + 1, i * w, 0, w, h);
  return s;
}

// Builds the value of one Monitor.ini line. Entry(3, 1920, 1080, 32, 0, 1, 0) gives
// \\.\DISPLAY3:1920:1080:32:0;EXCLUDED=1;GRAYSCALE=0;RESOLUTION= with nothing after the last
// equals sign.
std::string Entry(int display, int w, int h, int bpp, int type, int excluded, int grey) {
  return "\\\\.\\DISPLAY" + std::to_string(display) + ":" + std::to_string(w) + ":" +
         std::to_string(h) + ":" + std::to_string(bpp) + ":" + std::to_string(type) +
         ";EXCLUDED=" + std::to_string(excluded) + ";GRAYSCALE=" + std::to_string(grey) +
         ";RESOLUTION=";
}

// Writes a section whose header carries the layout key, followed by lines numbered from 1. The
// line number is the place in the list and not the display number: the row that excludes display 3
// writes it as MONITOR 1, and the device name inside the entry ties it to the display.
std::string Ini(const std::string& key, const std::vector<std::string>& entries) {
  std::string s = "[USER=system-global@SETTING=" + key + "]\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    s += "MONITOR " + std::to_string(i + 1) + "=" + entries[i] + "\n";
  return s;
}

// The key for SideBySide(3) with its default size: one group per monitor, numbered from 0, holding
// width, height and depth. It has to change together with that layout, or the rows that use it
// would describe another one.
const std::string kThreeKey = "0:1920:1080:32:0;1:1920:1080:32:0;2:1920:1080:32:0;";

// One layout with the results expected from it. The rectangles are left, top, right, bottom in
// desktop coordinates.
struct Row {
  const char* label;
  std::string displays;
  std::string name;  // the detected configuration, empty for none
  std::vector<int> used;  // display numbers of the used list, in order
  Rect area;
  Rect home;
  // This is not the length of the used list: three equal monitors give 2 while four equal monitors
  // give 4, so the value is spelled out for each row.
  int configuredCount;
  // Left empty, this makes the test delete Monitor.ini instead of writing it.
  std::string monitorIni = {};
  // Holds a monitor index counted from 0, so L"2" means the third monitor from the left in
  // SideBySide(3).
  std::wstring excludeMonitor = {};
};

// The area of a row can be worked out by hand. For one colour and two grayscale monitors the width
// is 1920 + 1536 + 1536 = 4992 and the height is the larger of 1080 and 2048. In the stacked row
// the second monitor starts at x = 0 and not at 1920, where the first one ends, so the area stays
// at 1920 by 1080 although both monitors are used.
std::vector<Row> Rows() {
  // The home rectangle need not be the leftmost monitor. With two portrait and two landscape
  // monitors it is the first landscape one at x = 2160, and with two pairs of different resolution
  // it is the first of the smaller pair at x = 3840. Excluding the left edge moves both the area
  // and the home rectangle to x = 1920.
  return {
      {"one", Mon(1, 0, 0, 1920, 1080), "One Color Landscape Monitor", {1}, {0, 0, 1920, 1080},
       {0, 0, 1920, 1080}, 1},
      {"two, home on the lowest device name",
       Mon(2, 0, 0, 1920, 1080) + Mon(1, 1920, 0, 1920, 1080),
       "Two Color Landscape Monitors (Same Resolution)", {2, 1}, {0, 0, 3840, 1080},
       {1920, 0, 3840, 1080}, 2},
      {"three", SideBySide(3), "Three Color Landscape Monitors (Same Resolution)", {1, 2, 3},
       {0, 0, 5760, 1080}, {0, 0, 1920, 1080}, 2},
      {"four", SideBySide(4), "Four Color Landscape Monitors (Same Resolution)", {1, 2, 3, 4},
       {0, 0, 7680, 1080}, {0, 0, 1920, 1080}, 4},
      {"one lower and two higher resolution",
       Mon(1, 0, 0, 1280, 1024) + Mon(2, 1280, 0, 1920, 1200) + Mon(3, 3200, 0, 1920, 1200),
       "One Landscape Color Monitor + Two Color Landscape Monitors Higher Resolution", {1, 2, 3},
       {0, 0, 5120, 1200}, {0, 0, 1280, 1024}, 2},
      {"one landscape and three portrait",
       Mon(1, 0, 0, 1920, 1080) + Mon(2, 1920, 0, 1200, 1920) + Mon(3, 3120, 0, 1200, 1920) +
           Mon(4, 4320, 0, 1200, 1920),
       "One Landscape Color Monitor + Three Portrait Color Monitors", {1, 2, 3, 4},
       {0, 0, 5520, 1920}, {0, 0, 1920, 1080}, 3},
      {"two portrait and two landscape",
       Mon(1, 0, 0, 1080, 1920) + Mon(2, 1080, 0, 1080, 1920) + Mon(3, 2160, 0, 1920, 1080) +
           Mon(4, 4080, 0, 1920, 1080),
       "Two Landscape Color Monitors + Two Portrait Color Monitors", {1, 2, 3, 4},
       {0, 0, 6000, 1920}, {2160, 0, 4080, 1080}, 2},
      {"two and two higher resolution",
       Mon(1, 0, 0, 1920, 1200) + Mon(2, 1920, 0, 1920, 1200) + Mon(3, 3840, 0, 1280, 1024) +
           Mon(4, 5120, 0, 1280, 1024),
       "Two Color Monitors + Two Color Monitors Higher Resolution", {1, 2, 3, 4},
       {0, 0, 6400, 1200}, {3840, 0, 5120, 1024}, 2},
      {"one colour and two grayscale", Mon(1, 0, 0, 1920, 1080) + Grey(2, 1920) + Grey(3, 3456),
       "One Landscape Color Monitor + Two Grayscale Portrait  Monitors", {1, 2, 3},
       {0, 0, 4992, 2048}, {0, 0, 1920, 1080}, 2},
      {"one colour and three grayscale",
       Mon(1, 0, 0, 1920, 1080) + Grey(2, 1920) + Grey(3, 3456) + Grey(4, 4992),
       "One Landscape Color Monitor + Three Grayscale Portrait Monitors", {1, 2, 3, 4},
       {0, 0, 6528, 2048}, {0, 0, 1920, 1080}, 3},
      {"one colour and four grayscale",
       Mon(1, 0, 0, 1920, 1080) + Grey(2, 1920) + Grey(3, 3456) + Grey(4, 4992) + Grey(5, 6528),
       "One Landscape Color Monitor + Four Grayscale Portrait  Monitors", {1, 2, 3, 4, 5},
       {0, 0, 8064, 2048}, {0, 0, 1920, 1080}, 4},
      {"two colour and two grayscale",
       Mon(1, 0, 0, 1920, 1080) + Mon(2, 1920, 0, 1920, 1080) + Grey(3, 3840) + Grey(4, 5376),
       "Two Landscape Color Monitors + Two Grayscale Portrait Monitors", {1, 2, 3, 4},
       {0, 0, 6912, 2048}, {0, 0, 1920, 1080}, 2},
      {"one colour, two portrait colour and two grayscale",
       Mon(1, 0, 0, 1920, 1080) + Mon(2, 1920, 0, 1200, 1920) + Mon(3, 3120, 0, 1200, 1920) +
           Grey(4, 4320) + Grey(5, 5856),
       "One Landscape Color Monitor + Two Portrait Color Monitors + Two Grayscale Portrait "
       "Monitors",
       {1, 2, 3, 4, 5}, {0, 0, 7392, 2048}, {0, 0, 1920, 1080}, 2},
      {"two colour and four grayscale",
       Mon(1, 0, 0, 1920, 1080) + Mon(2, 1920, 0, 1920, 1080) + Grey(3, 3840) + Grey(4, 5376) +
           Grey(5, 6912) + Grey(6, 8448),
       "Two Color Monitors + Four Portrait Grayscale Monitors", {1, 2, 3, 4, 5, 6},
       {0, 0, 9984, 2048}, {0, 0, 1920, 1080}, 4},
      {"stacked: the area follows only left-to-right adjacency",
       Mon(1, 0, 0, 1920, 1080) + Mon(2, 0, 1080, 1920, 1080),
       "Two Color Landscape Monitors (Same Resolution)", {1, 2}, {0, 0, 1920, 1080},
       {0, 0, 1920, 1080}, 2},
      {"GRAYSCALE=1 from Monitor.ini",
       Mon(1, 0, 0, 1920, 1080) + Mon(2, 1920, 0, 1536, 2048) + Mon(3, 3456, 0, 1536, 2048),
       "One Landscape Color Monitor + Two Grayscale Portrait  Monitors", {1, 2, 3},
       {0, 0, 4992, 2048}, {0, 0, 1920, 1080}, 2,
       Ini("0:1920:1080:32:0;1:1536:2048:32:0;2:1536:2048:32:0;",
           {Entry(2, 1536, 2048, 32, 0, 0, 1), Entry(3, 1536, 2048, 32, 0, 0, 1)})},
      {"EXCLUDED=1 from Monitor.ini", SideBySide(3),
       "Two Color Landscape Monitors (Same Resolution)", {1, 2}, {0, 0, 3840, 1080},
       {0, 0, 1920, 1080}, 2, Ini(kThreeKey, {Entry(3, 1920, 1080, 32, 0, 1, 0)})},
      {"everything excluded: all enumerated monitors", SideBySide(3),
       "Three Color Landscape Monitors (Same Resolution)", {1, 2, 3}, {0, 0, 5760, 1080},
       {0, 0, 1920, 1080}, 2,
       Ini(kThreeKey, {Entry(1, 1920, 1080, 32, 0, 1, 0), Entry(2, 1920, 1080, 32, 0, 1, 0),
                       Entry(3, 1920, 1080, 32, 0, 1, 0)})},
      {"ExcludeMonitor on the middle monitor is ignored", SideBySide(3),
       "Three Color Landscape Monitors (Same Resolution)", {1, 2, 3}, {0, 0, 5760, 1080},
       {0, 0, 1920, 1080}, 2, "", L"1"},
      {"ExcludeMonitor on the right edge", SideBySide(3),
       "Two Color Landscape Monitors (Same Resolution)", {1, 2}, {0, 0, 3840, 1080},
       {0, 0, 1920, 1080}, 2, "", L"2"},
      {"ExcludeMonitor on the left edge", SideBySide(3),
       "Two Color Landscape Monitors (Same Resolution)", {2, 3}, {1920, 0, 5760, 1080},
       {1920, 0, 3840, 1080}, 2, "", L"0"},
      {"a taskbar on the second monitor cuts only that monitor",
       Mon(1, 0, 0, 1920, 1080) + Mon(2, 1920, 0, 1920, 1080, 32, "work=1980,0,3840,1080") +
           "taskbar edge=left rect=1920,0,1980,1080 autohide=0\n",
       "Two Color Landscape Monitors (Same Resolution)", {1, 2}, {0, 0, 3840, 1080},
       {0, 0, 1920, 1080}, 2},
  };
}

// Turns a device name such as \\.\DISPLAY12 into 12 so that lists can be compared as plain
// numbers. A name without the word gives -1, which matches no expected display.
int DisplayNumberOf(const std::wstring& device) {
  const std::size_t at = device.find(L"DISPLAY");
  // The word DISPLAY is seven characters long, so the number starts at at + 7. std::stoi throws
  // when no digit follows.
  return at == std::wstring::npos ? -1 : std::stoi(device.substr(at + 7));
}

// Adds nothing to the fixture; it gives the layout tests a suite name of their own.
class MonitorModel : public FramesFixture {};

// Runs the rows one after another in a single fixture, so whatever a row can leave behind (traces,
// Monitor.ini, the exclusion setting) is set again at the top of the loop.
TEST_F(MonitorModel, ConfigurationsTable) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.label);
    // Without this the count of one trace below would fail from the second row on, because earlier
    // rows traced their configuration too.
    traces_.clear();
    UseDisplays(row.displays);
    if (!row.monitorIni.empty())
      WriteMonitorIni(row.monitorIni);
    else
      std::filesystem::remove(root_ / "user" / "Monitor.ini");
    // Assigned for rows without an exclusion as well, so the empty default cancels the value of
    // the row before.
    shell_.excludeMonitor = row.excludeMonitor;

    // A new object for each row, so no list or detected name carries over from the previous
    // layout.
    CMultimonitorSupport support;
    ASSERT_TRUE(support.EnumerateMonitors());
    // The trace is compared as a whole line, with its quotes and the newline at the end.
    const std::wstring expected = L"CMultimonitorSupport: detected configuration is \"" +
                                  plat::Utf8ToWide(row.name) + L"\"\n";
    const std::vector<std::wstring> traced = Traces(L"detected configuration");
    if (row.name.empty()) {
      EXPECT_TRUE(traced.empty());
    } else {
      // Stops here on a wrong count, since the next line reads the first element.
      ASSERT_EQ(traced.size(), 1u);
      EXPECT_EQ(traced[0], expected);
      EXPECT_EQ(support.GetDetectedConfigurationName(), plat::Utf8ToWide(row.name));
    }
    // The order counts as well as the content: with display 2 at x = 0 and display 1 at x = 1920
    // the expected list is 2, 1.
    std::vector<int> used;
    for (const CMonitorInfo& m : support.GetUsedList()) used.push_back(DisplayNumberOf(m.m_strDeviceName));
    EXPECT_EQ(used, row.used);
    EXPECT_EQ(support.GetApplicationArea(), row.area);
    EXPECT_EQ(support.GetHomeRect(), row.home);
    EXPECT_EQ(support.GetConfiguredMonitorCount(), row.configuredCount);
  }
}

// The displays are reported as 4, 1, 3, 2 in a grid of two by two, so the expected order can come
// only from sorting by position.
TEST_F(MonitorModel, ReadingOrderAndGroups) {
  // Reported out of order: the lower row after the upper one, left to right within a row.
  UseDisplays(Mon(4, 1920, 1080, 1920, 1080) + Mon(1, 0, 0, 1920, 1080) +
              Mon(3, 0, 1080, 1920, 1080) + Mon(2, 1920, 0, 1920, 1080));
  CMultimonitorSupport support;
  ASSERT_TRUE(support.EnumerateMonitors());
  std::vector<int> order;
  for (const CMonitorInfo& m : support.GetMonitorList()) order.push_back(DisplayNumberOf(m.m_strDeviceName));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  // One group of four, and the home group the four-monitor rule adds.
  ASSERT_EQ(support.GetGroups().size(), 2u);
  // The four monitors count as one group although they stand in two rows.
  EXPECT_EQ(support.GetGroups()[0].size(), 4u);
  EXPECT_EQ(support.GetDetectedConfigurationName(),
            L"Four Color Landscape Monitors (Same Resolution)");
  // The point lies in x 1920 to 3840 and y 1080 to 2160, which is display 4. The result is its
  // index in the sorted list, so 3.
  EXPECT_EQ(support.GetMonitorIndexFromPoint(2000, 1200), 3);
  // A point left of every monitor gives -1 here.
  EXPECT_EQ(support.FindMonitorAt(-5, 0), -1);
}

// Both monitors have 8 bits per pixel and differ in the palette setting and in shape, so colour
// type and orientation are told apart on the same pair.
TEST_F(MonitorModel, PaletteDisplaysAndSquareMonitor) {
  UseDisplays(Mon(1, 0, 0, 1280, 1280, 8) + Mon(2, 1280, 0, 1280, 1024, 8, "palette=0"));
  CMultimonitorSupport support;
  ASSERT_TRUE(support.EnumerateMonitors());
  const MonitorList& list = support.GetMonitorList();
  // The indexed reads below need exactly these two entries.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].m_nColourType, 1);  // dynamic palette
  EXPECT_FALSE(list[0].m_bNoPalette);
  EXPECT_EQ(list[1].m_nColourType, 2);  // grayscale
  EXPECT_TRUE(list[1].m_bNoPalette);
  const std::vector<SDisplayClass> classes = support.GetDisplayClasses();
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[0].portrait, 1);  // square counts as portrait
  EXPECT_EQ(classes[1].portrait, 0);
  // Neither a palette monitor nor a grayscale one makes the used set count as colour.
  EXPECT_FALSE(support.AreUsedMonitorsColour());
}

// The second monitor covers x 1280 to 3840 and y 0 to 2048, and the dock positions asked for at
// index 1 are to be read against that rectangle.
TEST_F(MonitorModel, PixelSizeAndDockPositions) {
  UseDisplays(Mon(1, 0, 0, 1280, 1024) + Mon(2, 1280, 0, 2560, 2048));
  CMultimonitorSupport support;
  ASSERT_TRUE(support.EnumerateMonitors());
  EXPECT_TRUE(support.IsDockPositionOnMonitor(1, 59419, 0));
  // The position 1000 is left of this monitor's edge at 1280, so it belongs to the first monitor.
  EXPECT_FALSE(support.IsDockPositionOnMonitor(1, 59420, 1000));
  // The position equals the bottom edge, 2048, and is still accepted.
  EXPECT_TRUE(support.IsDockPositionOnMonitor(1, 59422, 2048));
  EXPECT_FALSE(support.IsDockPositionOnMonitor(1, 59423, 0));
  // Index 5 does not exist with two monitors. Here that gives false, while GetMonitorRect below
  // falls back to the first monitor.
  EXPECT_FALSE(support.IsDockPositionOnMonitor(5, 59419, 0));
  EXPECT_EQ(support.GetMonitorRect(7), (Rect{0, 0, 1280, 1024}));  // the first for a bad index
  EXPECT_DOUBLE_EQ(support.GetPixelSizeForView(nullptr), 1.0);
}

// ---- calibration

class Calibration : public FramesFixture {
 protected:
  // The base class has to be set up first, because the displays and the shell used by these tests
  // come from it.
  void SetUp() override {
    FramesFixture::SetUp();
    UseDisplays(Mon(1, 0, 0, 1920, 1080) + Mon(2, 1920, 0, 1920, 1080));
    // The clock reads now_ at each call, so a test can move time by assigning the member.
    CMultimonitorSupport::SetDateClock([this] { return now_; });
  }
  void TearDown() override {
    // The clock is kept outside the fixture and holds its this pointer, so it has to go before the
    // fixture is destroyed.
    CMultimonitorSupport::SetDateClock(nullptr);
    FramesFixture::TearDown();
  }
  // Returns an empty string when the key cannot be opened, which lets a test check that nothing
  // was written. A key that holds an empty text looks the same. Every setting here is a key of its
  // own, so the value name passed is null.
  static std::wstring Read(plat::HKEY root, const wchar_t* subkey) {
    plat::HKEY key = nullptr;
    std::wstring v;
    if (plat::reg::OpenKey(root, subkey, &key) == 0) {
      plat::reg::GetString(key, nullptr, &v);
      plat::reg::CloseKey(key);
    }
    return v;
  }
  // Creates the key when it is needed and stores the text. A failing ASSERT leaves this helper but
  // not the calling test, which is marked as failed and runs on.
  static void Write(plat::HKEY root, const wchar_t* subkey, const wchar_t* value) {
    plat::HKEY key = nullptr;
    ASSERT_EQ(plat::reg::CreateKey(root, subkey, &key), 0u);
    plat::reg::SetString(key, nullptr, value);
    plat::reg::CloseKey(key);
  }
  // Counted in days, so 0.5 is twelve hours.
  double now_ = 46000.5;
};

// Follows the values from memory to the registry and back: an incomplete calibration first, then a
// complete one, and at last a second object that has to read what the first one stored.
TEST_F(Calibration, SavedToTheMachineKeyAndReadUserFirst) {
  CMultimonitorSupport support;
  ASSERT_TRUE(support.EnumerateMonitors());
  // State 0 is what a layout reports before any pixel size is set.
  EXPECT_EQ(support.GetCalibrationState(), 0);
  support.SetMonitorPixelSize(0, 0.25);
  support.SetMonitorPixelSizeVert(0, 0.26);
  // Monitor 0 has both sizes and monitor 1 has none, and that is enough to hold back monitor 0 as
  // well.
  support.SaveCalibration();  // not every monitor calibrated: nothing written
  EXPECT_EQ(Read(shell_.machine, L"Multimonitor\\DISPLAY1\\Display Adapter\\MmPerPixelHor"), L"");
  support.SetMonitorPixelSize(1, 0.27);
  support.SetMonitorPixelSizeVert(1, 0.28);
  support.SaveCalibration();
  EXPECT_EQ(Read(shell_.machine, L"Multimonitor\\DISPLAY1\\Display Adapter\\MmPerPixelHor"),
            L"0.250000");
  EXPECT_EQ(Read(shell_.machine, L"Multimonitor\\DISPLAY2\\Display Adapter\\MmPerPixelVert"),
            L"0.280000");
  // Saving leaves the user key alone; a value there comes from the test's own writes below.
  EXPECT_EQ(Read(shell_.user, L"Multimonitor\\DISPLAY1\\Display Adapter\\MmPerPixelHor"), L"");
  EXPECT_EQ(Read(shell_.machine, L"Multimonitor\\UserName"), plat::UserName());
  // Numbers are stored as text with six decimals, so 46000.5 becomes 46000.500000.
  EXPECT_EQ(Read(shell_.machine, L"Multimonitor\\CalibrationTime"), L"46000.500000");

  // A user value wins over the machine's; a value that is no number reads as 0.
  Write(shell_.user, L"Multimonitor\\DISPLAY1\\Display Adapter\\MmPerPixelHor", L"0.5");
  Write(shell_.user, L"Multimonitor\\DISPLAY2\\Display Adapter\\MmPerPixelVert", L"abc");
  // A new object has no sizes in memory, so what it returns after enumerating was read from the
  // registry.
  CMultimonitorSupport again;
  ASSERT_TRUE(again.EnumerateMonitors());
  EXPECT_DOUBLE_EQ(again.GetMonitorPixelSize(0), 0.5);
  // The choice between user and machine is made for each value: the horizontal size of this
  // monitor comes from the user key, the vertical one still from the machine key.
  EXPECT_DOUBLE_EQ(again.GetMonitorPixelSizeVert(0), 0.26);
  EXPECT_DOUBLE_EQ(again.GetMonitorPixelSizeVert(1), 0.0);
  // The one value that reads as 0 makes the whole set uncalibrated.
  EXPECT_FALSE(again.AreMonitorsCalibrated());
}

// Calibrates once at 46000.5 and then moves the clock, the user and the never-expires switch
// around that stored time.
TEST_F(Calibration, StatesUnderTheClock) {
  CMultimonitorSupport support;
  ASSERT_TRUE(support.EnumerateMonitors());
  for (int i = 0; i < 2; ++i) {
    support.SetMonitorPixelSize(i, 0.25);
    support.SetMonitorPixelSizeVert(i, 0.25);
  }
  support.SaveCalibration();
  // A day has 86400 seconds, so this is one second in the clock's unit.
  const double second = 1.0 / 86400.0;
  struct Case {
    const char* label;
    double age;  // days
    const wchar_t* user;
    bool neverExpires;
    int state;
  } cases[] = {
      {"fresh", 0.0, nullptr, false, 1},
      {"exactly 12 hours", 0.5, nullptr, false, 1},
      {"12 hours and a second", 0.5 + second, nullptr, false, 2},
      {"another user, recent", 0.0, L"someone-else", false, 3},
      {"never expires, old", 10.0, nullptr, true, 1},
      {"never expires keeps the user check", 10.0, L"someone-else", true, 3},
  };
  // The start value 46000.5 is exact both in binary and with six decimals. Half a day later the
  // age is therefore exactly 0.5 and still gives state 1; one second more gives state 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Counted from the calibration time and not from the previous case, so the cases do not depend
    // on their order.
    now_ = 46000.5 + c.age;
    shell_.userName = c.user ? c.user : plat::UserName();
    support.SetCalibrationNeverExpires(c.neverExpires);
    // The switch is written to the machine key as soon as it is set, without a call to
    // SaveCalibration.
    EXPECT_EQ(Read(shell_.machine, L"Multimonitor\\CalibrationNeverExpires"),
              c.neverExpires ? L"1" : L"0");
    EXPECT_EQ(support.GetCalibrationState(), c.state);
  }
  // A missing time makes it state 2; without the application it is 1.
  shell_.userName = plat::UserName();
  // The last case left the switch on, which would keep age from mattering in the check that
  // follows.
  support.SetCalibrationNeverExpires(false);
  Write(shell_.machine, L"Multimonitor\\CalibrationTime", L"0");
  EXPECT_EQ(support.GetCalibrationState(), 2);
  SetFrameShell(nullptr);
  EXPECT_EQ(support.GetCalibrationState(), 1);
}

}  // namespace

namespace {

// Replaces message boxes with RecordingBox, so a test can read the texts and choose the answer
// without a window waiting for input.
class StartUpChecks : public FramesFixture {
 protected:
  void SetUp() override {
    FramesFixture::SetUp();
    SetMessageBoxClass(UI_RUNTIME_CLASS(RecordingBox));
    // The list of texts is shared by all tests, so boxes from an earlier one would otherwise be
    // counted here.
    std::lock_guard<std::mutex> g(RecordingBox::Mutex());
    RecordingBox::Texts().clear();
  }
  void TearDown() override {
    SetMessageBoxClass(nullptr);
    SetViewerCommandPool(nullptr);
    // Environment variables belong to the process; an empty value is also what the warning cases
    // use for the switch being off.
    plat::SetEnv("ZOR_NO_DISPLAY_COLOR_WARNING", "");
    FramesFixture::TearDown();
  }
  // Returns a copy taken under the lock, so the caller can look at the texts without holding it.
  std::vector<std::wstring> Boxes() {
    std::lock_guard<std::mutex> g(RecordingBox::Mutex());
    return RecordingBox::Texts();
  }
};

// Sixteen bits give 2^16 = 65536 colours, the number in the text. Two such monitors still produce
// a single box, and 8-bit grayscale produces none although its depth is lower.
TEST_F(StartUpChecks, ColourDepthWarning) {
  struct Case {
    const char* label;
    std::string displays;
    const char* suppress;
    bool warns;
  } cases[] = {
      {"16-bit on one monitor", Mon(1, 0, 0, 1280, 1024, 16), "", true},
      {"16-bit on two monitors", Mon(1, 0, 0, 1280, 1024, 16) + Mon(2, 1280, 0, 1280, 1024, 16),
       "", true},
      {"suppressed by the switch", Mon(1, 0, 0, 1280, 1024, 16), "1", false},
      {"true colour", Mon(1, 0, 0, 1280, 1024, 24), "", false},
      {"grayscale", Mon(1, 0, 0, 1280, 1024, 8, "palette=0"), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    {
      // The inner block ends the lock early. Boxes takes the same mutex further down, and a
      // std::mutex must not be locked twice by one thread.
      std::lock_guard<std::mutex> g(RecordingBox::Mutex());
      RecordingBox::Texts().clear();
    }
    UseDisplays(c.displays);
    plat::SetEnv("ZOR_NO_DISPLAY_COLOR_WARNING", c.suppress);
    CMultimonitorSupport support;
    ASSERT_TRUE(support.EnumerateMonitors());
    support.CheckDisplayColourDepth();
    const std::vector<std::wstring> boxes = Boxes();
    ASSERT_EQ(boxes.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      // A result of 0 from find means that the text begins with this sentence; what follows it is
      // left open.
      EXPECT_EQ(boxes[0].find(L"Your display is currently set for 65536 colors."), 0u);
    }
  }
}

// Goes through the prompt three times: refused, accepted, and asked again for another user.
// Accepting must reach the calibration through the command pool and not directly.
TEST_F(StartUpChecks, ValidationCalibratesThroughTheCalibrateMonitorCommand) {
  UseDisplays(Mon(1, 0, 0, 1920, 1080));
  CMultimonitorSupport support;
  ASSERT_TRUE(support.EnumerateMonitors());
  // The calibration command: calibrates the monitor and saves.
  struct Calibrate : IViewerCommand {
    // Points to the support object under test and has to be set before Execute can run.
    CMultimonitorSupport* s;
    int runs = 0;
    // The same number is compared in FindRegisteredCommand, so the two have to change together.
    unsigned int GetId() const override { return 33068; }
    void Execute() override {
      ++runs;
      s->SetMonitorPixelSize(0, 0.25);
      s->SetMonitorPixelSizeVert(0, 0.25);
      s->SaveCalibration();
    }
  };
  struct Pool : IViewerCommandPool {
    Calibrate command;
    // The pool takes ownership of a registered command, and since it keeps none it deletes it at
    // once.
    void RegisterViewerCommand(unsigned int, IViewerCommand* c) override { delete c; }
    IViewerCommand* FindRegisteredCommand(unsigned int id) override {
      return id == 33068 ? &command : nullptr;
    }
  } pool;
  pool.command.s = &support;
  SetViewerCommandPool(&pool);
  RecordingBox::Answer() = 7;  // No: nothing happens
  support.ValidateCalibration();
  EXPECT_EQ(pool.command.runs, 0);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].find(L"At least one of your monitors is not calibrated."), 0u);
  RecordingBox::Answer() = 6;  // Yes: calibrate, then the state is 1
  support.ValidateCalibration();
  // The answer is shared state. Going back to No keeps the last prompt below from running the
  // command a second time.
  RecordingBox::Answer() = 7;
  EXPECT_EQ(pool.command.runs, 1);
  EXPECT_EQ(support.GetCalibrationState(), 1);
  // Another user's calibration asks with the other text.
  shell_.userName = L"someone-else";
  support.ValidateCalibration();
  EXPECT_EQ(Boxes().back().find(L"Your monitors were recently calibrated by another user."), 0u);
}

}  // namespace
