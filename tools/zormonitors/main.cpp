// zormonitors: what the viewer's monitor model makes of a display configuration (the text
// format of the window layer): the enumeration, groups, display classes, the recognised
// configuration, the used monitors, the areas and where the main toolbar's copies go.
//
//   zormonitors <display-config-file> [--toolbar-width N] [--side top|bottom|left|right]
//               [--stretch]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/text.h"
#include "platform/ui/monitors.h"
#include "platform/ui/presenter.h"
#include "viewer/frames/multimonitor_support.h"
#include "viewer/frames/toolbar_copies.h"

#ifndef ZOR_VERSION_TEXT
// Reads a display description from a file, installs it in the window layer and lets the monitor
// model enumerate it, then prints each stage of the result. The order matters: the presenter
// starts and the configuration is installed before the enumeration, and everything printed later
// is asked of the same support object. The last part plans the toolbar copies from those results.
// Argument errors end with code 2; an unreadable or invalid file, or no remaining monitor, ends
// with 1.
#define ZOR_VERSION_TEXT "0.0"
#endif

namespace {

// Prints the four edges, not a position and size: a 600 by 28 rectangle at (1920,0) appears as
// (1920,0,2520,28).
std::string R(const plat::ui::Rect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

std::string N(const std::wstring& w) {
  return plat::WideToUtf8(w);
}

// Returns string literals, so the caller has nothing to free; a value outside 0 to 2 gets the last
// text.
const char* Colour(int type) {
  switch (type) {
    case 0: return "true colour";
    case 1: return "dynamic palette";
    case 2: return "static palette (grayscale)";
    default: return "undefined";
  }
}

// Shared by the enumerated, remaining and used lists so that they can be compared line by line.
// The temporary strings behind the c_str calls live until printf returns.
void PrintList(const char* title, const MonitorList& list) {
  std::printf("%s (%zu):\n", title, list.size());
  for (const CMonitorInfo& m : list)
    std::printf("  %s \"%s\" rect=%s %d bpp, %s%s%s\n", N(m.m_strDeviceName).c_str(),
                N(m.m_strAdapterName).c_str(), R(m.m_rect).c_str(), m.m_nBitsPerPixel,
                Colour(m.m_nColourType), m.m_bPrimary ? ", primary" : "",
                m.m_bNoPalette ? ", no palette" : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("zormonitors %s\n", ZOR_VERSION_TEXT);
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: zormonitors <display-config-file> [--toolbar-width N] "
                 "[--side top|bottom|left|right] [--stretch]\n");
    return 2;
  }
  int width = 600;
  int side = kDockTop;
  bool stretch = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--toolbar-width") == 0 && i + 1 < argc) {
      width = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--side") == 0 && i + 1 < argc) {
      const std::string s = argv[++i];
      // A word other than the three tested here, including a misspelt one, selects the top.
      side = s == "bottom" ? kDockBottom : s == "left" ? kDockLeft : s == "right" ? kDockRight : kDockTop;
    } else if (std::strcmp(argv[i], "--stretch") == 0) {
      stretch = true;
    } else {
      std::fprintf(stderr, "zormonitors: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zormonitors: cannot read %s\n", argv[1]);
    return 1;
  }
  // The file is read whole, since the parser takes the complete text and reports its own error.
  std::stringstream text;
  text << in.rdbuf();
  // Kept in main to the end, because the window layer is given its address.
  plat::ui::DisplaySnapshot displays;
  std::string error;
  if (!plat::ui::ParseDisplayConfig(text.str(), &displays, &error)) {
    std::fprintf(stderr, "zormonitors: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  // Device contexts need the presenter (offscreen without a display).
  plat::ui::StartPresenter();
  plat::ui::UseDisplayConfig(&displays);

  CMultimonitorSupport& support = CMultimonitorSupport::Instance();
  const bool ok = support.EnumerateMonitors();
  // Printed before the result is tested, so the list can be seen even when no monitor remains.
  PrintList("Enumeration", support.GetEnumeratedList());
  if (!ok) {
    std::printf("No monitor remains.\n");
    // The presenter is running by now, so this early exit has to stop it too.
    plat::ui::StopPresenter();
    return 1;
  }
  PrintList("Monitor list", support.GetMonitorList());
  std::printf("Groups (%zu):\n", support.GetGroups().size());
  for (std::size_t g = 0; g < support.GetGroups().size(); ++g) {
    std::printf("  group %zu:", g);
    for (const CMonitorInfo& m : support.GetGroups()[g]) std::printf(" %s", N(m.m_strDeviceName).c_str());
    std::printf("\n");
  }
  std::printf("Display classes:\n");
  // The range printed is inclusive, hence the minus 1: a first index of 2 with 3 monitors shows as
  // 2-4.
  for (const SDisplayClass& c : support.GetShownDisplayClasses())
    std::printf("  class %d: colour type %d, resolution class %d, %s, monitors %d-%d\n", c.classIndex,
                c.colourType, c.resolutionClass, c.portrait ? "portrait" : "landscape",
                c.firstMonitorIndex, c.firstMonitorIndex + c.count - 1);
  const std::wstring name = support.GetDetectedConfigurationName();
  // An empty name means that no configuration matched; otherwise the name is quoted.
  std::printf("Configuration: %s\n", name.empty() ? "(none recognised)" : ("\"" + N(name) + "\"").c_str());
  std::printf("Configured area: %s, %d monitors\n", R(support.GetConfiguredArea()).c_str(),
              support.GetConfiguredMonitorCount());
  PrintList("Used", support.GetUsedList());
  // The same index selects the usable area and the extended one, so both rectangles on a line
  // belong to one used monitor.
  for (int i = 0; i < support.GetMonitorCount(); ++i)
    std::printf("  used %d: usable=%s extended=%s\n", i, R(support.GetMonitorArea(i, false)).c_str(),
                R(support.GetMonitorExtendedRect(i)).c_str());
  std::printf("Application area: %s%s\n", R(support.GetApplicationArea()).c_str(),
              support.IsSingleMonitorArea() ? " (single monitor)" : "");
  std::printf("Home: %s%s\n", R(support.GetHomeRect()).c_str(),
              support.IsHomeOffMonitor() ? " (off monitor)" : "");

  // The main toolbar at the top-left of the first used monitor, one button row high.
  const plat::ui::Rect first = support.GetMonitorRect(0);
  // The width comes from the option and the height is fixed at 28: a monitor starting at (1920,0)
  // with width 600 gives the edges 1920, 0, 2520, 28.
  const plat::ui::Rect mainRect{first.left, first.top, first.left + width, first.top + 28};
  // Collected over the application area first, because the plan needs this result next to the
  // support object.
  const auto collected = CollectMonitors(support, support.GetApplicationArea());
  const SToolBarCopyPlan plan = PlanToolBarCopies(support, side, stretch, collected, mainRect, width, 0);
  std::printf("Main toolbar: monitor %d %s\n", plan.mainMonitor, R(plan.mainRect).c_str());
  // Titles count from 1 while the list counts from 0; the monitor number behind the title comes
  // from the plan and need not equal the title's number.
  for (std::size_t k = 0; k < plan.copies.size(); ++k)
    std::printf("  \"Main Toolbar on Monitor %zu\": monitor %d %s\n", k + 1, plan.copies[k].monitor,
                R(plan.copies[k].rect).c_str());
  plat::ui::StopPresenter();
  return 0;
}
