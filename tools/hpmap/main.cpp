// hpmap: reads a display configuration and hanging-protocol control files and prints how the
// first protocol binds to the monitors, where each of its placements lands, which monitors
// its named windows cover, and the ranking of all the protocols given; --show opens the main
// frame and the named-window containers on the display.
//
// Display configuration: the window layer's monitor lines, and optional group lines
//   group d=<d1>,<d2>,<d3>,<d4> first=<monitor> count=<n> flag=<0|1>
// (without group lines every monitor is a group of its own, descriptors 1,1,1,0 for the
// first and 1,1,0,<i> for the others).
// Protocol file: [Protocol] (Name, Monitor Count, Screen Width, Screen Height, Modality,
// Modality 2, Modality 3, Required 2, Required 3, Preferred), [Logic Area <n>] (D1..D4,
// Count, Name), [Placeholder <n>] and [Named Window <n>] (the placement keys; Series, Name).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/text.h"
#include "platform/ui/framework/docview.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/gdi.h"
#include "platform/ui/monitors.h"
#include "platform/ui/presenter.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/split_string.h"
#include "viewer/layouts/monitor_assignment.h"
#include "viewer/layouts/placement_reader.h"
#include "viewer/layouts/protocol_choice.h"
#include "viewer/model/hanging_protocol.h"

namespace {

// Reads the whole file in binary mode. *ok reflects only whether the open succeeded; a failed open
// and an empty file both give an empty string, so callers must look at *ok to tell them apart.
std::string ReadFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string RectText(const plat::ui::Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

std::string Narrow(const std::wstring& w) {
  return plat::WideToUtf8(w);
}

// Splits the text in two: group lines are parsed here, and all other lines are gathered unchanged
// for ParseDisplayConfig. setup is filled only after both have parsed, so a false return leaves it
// untouched and the reason goes to *error.
bool ReadDisplays(const std::string& text, plat::ui::DisplaySnapshot* displays, SMonitorSetup* setup,
                  std::string* error) {
  std::istringstream lines(text);
  std::string line, monitorLines;
  std::vector<SMonitorGroup> groups;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first != "group") {
      monitorLines += line + "\n";
      continue;
    }
    SMonitorGroup g;
    std::string word;
    while (words >> word) {
      const auto eq = word.find('=');
      // A word with no '=' is skipped, while an unknown key or a value with the wrong number of
      // parts fails the whole configuration.
      if (eq == std::string::npos) continue;
      const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
      std::vector<int> n;
      // Each value goes through the same comma split, so d=1,1,0,2 becomes four numbers and
      // count=2 becomes one; the size tests below depend on that. Text that is not a number turns
      // into 0 through wcstol.
      for (const std::wstring& part : SplitString(plat::Utf8ToWide(value).c_str(), L","))
        n.push_back(static_cast<int>(std::wcstol(part.c_str(), nullptr, 10)));
      if (key == "d" && n.size() == 4) {
        g.d1 = n[0];
        g.d2 = n[1];
        g.d3 = n[2];
        g.d4 = n[3];
      } else if (key == "first" && n.size() == 1) {
        g.firstMonitor = n[0];
      } else if (key == "count" && n.size() == 1) {
        g.count = n[0];
      } else if (key == "flag" && n.size() == 1) {
        g.flag = n[0] != 0;
      } else {
        *error = "line " + std::to_string(number) + ": bad group value " + word;
        return false;
      }
    }
    groups.push_back(g);
  }
  if (!plat::ui::ParseDisplayConfig(monitorLines, displays, error)) return false;
  for (const auto& m : displays->monitors) setup->monitors.push_back(m.rect);
  // Three monitors without group lines give descriptors 1,1,1,0, then 1,1,0,1, then 1,1,0,2, each
  // group starting at its own monitor index.
  if (groups.empty())
    for (int i = 0; i < static_cast<int>(setup->monitors.size()); ++i) {
      SMonitorGroup g;
      g.d1 = 1;
      g.d2 = 1;
      g.d3 = i == 0 ? 1 : 0;
      g.d4 = i;
      g.firstMonitor = i;
      groups.push_back(g);
    }
  setup->groups = groups;
  // Must come after both the monitors and the groups are in place, since the bounds depend on the
  // two together.
  setup->ComputeGroupBounds();
  return true;
}

// Fills a freshly constructed protocol from one control file. Only an unreadable file or one the
// loader rejects returns false; a file without a [Protocol] section, or without areas,
// placeholders or windows, still loads.
bool ReadProtocol(const std::string& path, CHangingProtocol* protocol, std::string* error) {
  bool ok = false;
  const std::string bytes = ReadFile(path, &ok);
  if (!ok) {
    *error = "cannot read " + path;
    return false;
  }
  CBasicConfigFileLoader file;
  if (!file.LoadControlStream(plat::Utf8ToWide(bytes), false)) {
    *error = "not a control file: " + path;
    return false;
  }
  if (CBasicControlSection* head = file.FindSection(L"Protocol")) {
    protocol->m_name = head->GetData(L"Name", L"");
    protocol->m_monitorCount = head->GetIntData(L"Monitor Count", 1);
    protocol->m_screenWidth = head->GetIntData(L"Screen Width", 0);
    protocol->m_screenHeight = head->GetIntData(L"Screen Height", 0);
    protocol->m_preferred = head->GetBoolData(L"Preferred", false);
    const wchar_t* modality[3] = {L"Modality", L"Modality 2", L"Modality 3"};
    for (int i = 0; i < 3; ++i) protocol->m_modalities[i] = ModalityCodes(head->GetData(modality[i], L""));
    // Only the second and third modality have a required key; m_required[0] keeps its constructed
    // value.
    protocol->m_required[1] = head->GetBoolData(L"Required 2", false);
    protocol->m_required[2] = head->GetBoolData(L"Required 3", false);
  }
  // The order of m_logicAreas matters: main looks up the group of an area by its position in this
  // vector.
  for (CBasicControlSection* s : file.FindSections(L"Logic Area ")) {
    SLogicArea a;
    a.d1 = s->GetIntData(L"D1", 3);
    a.d2 = s->GetIntData(L"D2", 3);
    a.d3 = s->GetIntData(L"D3", 2);
    a.d4 = s->GetIntData(L"D4", 0);
    a.count = s->GetIntData(L"Count", 1);
    a.name = s->GetData(L"Name", L"");
    protocol->m_logicAreas.push_back(a);
  }
  for (CBasicControlSection* s : file.FindSections(L"Placeholder ")) {
    CSeriesPlaceholder p;
    ReadPlacement(*s, &p.m_layoutData.m_placement);
    p.m_layoutData.m_features.SetFeature(0, true);
    // Feature 0 carries the Series text. main later compares this text to tell which placeholders
    // survived ResolvePlacements.
    p.m_layoutData.m_features.SetText(0, s->GetData(L"Series", L""));
    p.m_displayKind = s->GetIntData(L"Display Kind", 0);
    protocol->m_placeholders.push_back(p);
  }
  for (CBasicControlSection* s : file.FindSections(L"Named Window ")) {
    SProtocolWindow w;
    ReadPlacement(*s, &w.placement);
    w.name = s->GetData(L"Name", L"");
    protocol->m_namedWindows.push_back(w);
  }
  return true;
}

// Opens a window for each entry of the binding that covers some area, prints where it was
// presented, keeps the windows up for the given time and then destroys them. Returns 0, or 3 when
// the headless display or the main frame cannot be created.
int Show(const plat::ui::DisplaySnapshot& displays, const SMonitorSetup& setup, const SMonitorBinding& binding,
         bool headless, int ms) {
  if (headless && !plat::ui::testkit::StartHeadless(displays, plat::TempDir().string())) return 3;
  // StartHeadless takes the snapshot directly, whereas the real presenter is started first and
  // then given it. Either way the display is set up before the App and the windows exist.
  if (!headless) {
    plat::ui::StartPresenter();
    plat::ui::UseDisplayConfig(&displays);
  }
  plat::ui::App app(L"hpmap");
  std::string report = "shown:";
  std::vector<plat::ui::Hwnd> windows;
  for (const auto& [name, monitors] : binding.windowMonitors) {
    const plat::ui::Rect r = setup.UnionOf(monitors);
    // An entry whose monitors have no area gets no window and no place in the report.
    if (r.IsEmpty()) continue;
    const bool main = name == kMainFrameWindowName;
    plat::ui::Hwnd h = nullptr;
    if (main) {
      auto* frame = new plat::ui::MdiFrameWnd;  // deletes itself with its window
      if (!frame->LoadFrame(1)) return 3;
      frame->SetWindowText(L"hpmap");
      frame->MoveWindow(r);
      frame->ShowWindow(plat::ui::win::SW_SHOW);
      h = frame->m_hWnd;
    } else {
      h = plat::ui::CreateWindowEx(plat::ui::win::WS_EX_TOOLWINDOW,
                                   plat::ui::RegisterWndClass(0, nullptr, static_cast<plat::ui::win::HBRUSH>(plat::ui::GetStockObject(plat::ui::win::BLACK_BRUSH))),
                                   name.c_str(),
                                   plat::ui::win::WS_POPUP | plat::ui::win::WS_VISIBLE, r.left, r.top,
                                   r.Width(), r.Height(), nullptr, nullptr, nullptr, nullptr);
    }
    // One failed window ends the loop, but those already open are still reported, kept up and
    // destroyed below.
    if (!h) break;
    windows.push_back(h);
    // Lets pending messages run before PresentedScreen is asked about this window.
    plat::ui::testkit::PumpPending();
    report += std::string(main ? " main frame " : "; ") + (main ? "" : Narrow(name) + " ") + RectText(r) + " on " +
              plat::ui::testkit::PresentedScreen(h);
  }
  std::printf("%s\n", report.c_str());
  // Flushed ahead of the wait, so a reader on a pipe sees the report while the windows are still
  // up.
  std::fflush(stdout);
  // The predicate is never true, so only the time limit ends the wait; without --show-ms that
  // limit is 0.
  plat::ui::testkit::PumpUntil([] { return false; }, static_cast<DWORD>(ms));
  // A window may have been closed while messages were pumped, so each handle is checked before it
  // is destroyed.
  for (plat::ui::Hwnd h : windows)
    if (plat::ui::IsWindow(h)) plat::ui::DestroyWindow(h);
  plat::ui::StopPresenter();
  return 0;
}

}  // namespace

// Exit codes: 0 on success, 1 for bad arguments, 2 for an input that cannot be read or parsed, 3
// when Show fails. The first file named is the display configuration and the rest are protocols,
// wherever the options stand between them.
int main(int argc, char** argv) {
  std::vector<std::string> files;
  SStudyDescriptor studies[3];
  int studyCount = 0;
  bool show = false, headless = false;
  int showMs = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("hpmap %s\n", ZOR_VERSION_TEXT);
      return 0;
    } else if (std::strcmp(argv[i], "--show") == 0) {
      show = true;
    } else if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--show-ms") == 0 && i + 1 < argc) {
      showMs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--study") == 0 && i + 1 < argc && studyCount < 3) {
      // The array holds three studies. A fourth --study fails this test and falls to the '-'
      // branch below, as does an option missing its value.
      studies[studyCount].present = true;
      studies[studyCount++].codes = ModalityCodes(plat::Utf8ToWide(argv[++i]));
    } else if (argv[i][0] == '-') {
      // Emptying the list makes the size check after the loop print the usage text.
      files.clear();
      break;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() < 2) {
    std::fprintf(stderr,
                 "usage: hpmap <display configuration> <protocol file>... [--study <modalities>]... "
                 "[--show [--headless] [--show-ms <ms>]]\n");
    return 1;
  }
  bool ok = false;
  const std::string displayText = ReadFile(files[0], &ok);
  plat::ui::DisplaySnapshot displays;
  SMonitorSetup setup;
  std::string error;
  // error stays empty when the read itself fails, so ok decides which message is printed.
  if (!ok || !ReadDisplays(displayText, &displays, &setup, &error)) {
    std::fprintf(stderr, "hpmap: %s: %s\n", files[0].c_str(), ok ? error.c_str() : "cannot read");
    return 2;
  }
  // All protocols are loaded before any listing is printed, so one bad file leaves standard output
  // empty.
  std::vector<CHangingProtocol> protocols;
  for (std::size_t i = 1; i < files.size(); ++i) {
    CHangingProtocol p;
    if (!ReadProtocol(files[i], &p, &error)) {
      std::fprintf(stderr, "hpmap: %s\n", error.c_str());
      return 2;
    }
    protocols.push_back(p);
  }

  std::printf("Monitors:\n");
  for (std::size_t i = 0; i < setup.monitors.size(); ++i)
    std::printf("  %zu: %s\n", i, RectText(setup.monitors[i]).c_str());
  std::printf("Groups:\n");
  for (std::size_t i = 0; i < setup.groups.size(); ++i) {
    const SMonitorGroup& g = setup.groups[i];
    // The monitor range is inclusive: first 2 with count 2 prints as monitors 2..3.
    std::printf("  %zu: d=%d,%d,%d,%d monitors %d..%d%s bounds %s\n", i, g.d1, g.d2, g.d3, g.d4, g.firstMonitor,
                g.firstMonitor + g.count - 1, g.flag ? " flagged" : "", RectText(g.bounds).c_str());
  }

  // Works on copies, because ResolvePlacements can drop placeholders from its protocol while the
  // ranking further down needs the loaded ones unchanged. The window map and the placements also
  // use separate bindings; Show receives the one with the window map.
  CHangingProtocol protocol = protocols.front();
  SMonitorBinding binding;
  BuildWindowMonitorMap(protocol, setup, binding);
  CHangingProtocol resolved = protocol;
  SMonitorBinding placements;
  // The lambda builds the set of all monitor indices and is called on the spot, so whole is the
  // union of the entire display.
  const plat::ui::Rect whole = setup.UnionOf([&] {
    std::set<int> all;
    for (int i = 0; i < static_cast<int>(setup.monitors.size()); ++i) all.insert(i);
    return all;
  }());
  const std::vector<CSeriesPlaceholder> before = resolved.m_placeholders;
  ResolvePlacements(resolved, setup, placements, whole, 1);

  std::printf("Binding of %s:\n", Narrow(protocol.m_name).c_str());
  for (std::size_t a = 0; a < resolved.m_logicAreas.size(); ++a) {
    const SLogicArea& area = resolved.m_logicAreas[a];
    // areaToGroup is keyed by position in m_logicAreas; an area with no entry was left unbound.
    auto it = placements.areaToGroup.find(static_cast<int>(a));
    std::printf("  logic area %zu d=%d,%d,%d,%d count %d -> %s\n", a, area.d1, area.d2, area.d3, area.d4, area.count,
                it == placements.areaToGroup.end() ? "unbound" : ("group " + std::to_string(it->second)).c_str());
  }
  std::printf("Placements:\n");
  std::size_t next = 0;
  // Walks the old and new lists together to find what was dropped. With A, B, C before and A, C
  // after, A matches and next moves to 1, B differs from C and is reported as dropped, then C
  // matches. This relies on ResolvePlacements keeping the survivors in order.
  for (const CSeriesPlaceholder& p : before) {
    const std::string series = Narrow(p.m_layoutData.m_features.GetText(0));
    const bool kept = next < resolved.m_placeholders.size() &&
                      resolved.m_placeholders[next].m_layoutData.m_features.GetText(0) ==
                          p.m_layoutData.m_features.GetText(0);
    if (kept) {
      const CSequencePlaceholderRect& r = resolved.m_placeholders[next++].m_layoutData.m_placement;
      std::printf("  %s: monitor %d rect %s\n", series.c_str(), r.m_absoluteMonitorIndex, RectText(r.m_rect).c_str());
    } else {
      std::printf("  %s: dropped (no monitor)\n", series.c_str());
    }
  }
  std::printf("Windows:\n");
  for (const auto& [name, monitors] : binding.windowMonitors) {
    std::string list;
    for (int m : monitors) list += (list.empty() ? "" : ",") + std::to_string(m);
    std::printf("  %s: %s\n", Narrow(name).c_str(), list.c_str());
  }
  // With no --study given, the ranking runs for one present study that has no modality codes.
  if (studyCount == 0) {
    studies[0].present = true;
    studies[0].codes = {};
  }
  const SOwnerRights rights{true, true, false, false};
  std::printf("Ranking:\n");
  int rank = 0;
  static const char* const kFit[] = {"A", "B", "C", "-"};
  // ChooseProtocols yields indices into protocols, printed in the order returned. MonitorFitGroup
  // must give 0 to 3, as its result indexes kFit directly: 1 prints as B.
  for (int i : ChooseProtocols(protocols, L"", studies, setup, rights))
    std::printf("  %d. %s (monitor fit %s)\n", ++rank, Narrow(protocols[i].m_name).c_str(),
                kFit[MonitorFitGroup(protocols[i], setup)]);
  std::fflush(stdout);
  if (show) return Show(displays, setup, binding, headless, showMs);
  return 0;
}
