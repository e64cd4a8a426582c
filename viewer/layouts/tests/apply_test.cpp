// Applying hanging protocols over the monitors with real windows: series windows on the
// monitors the protocol names, named-window containers on their screens, a monitor capture,
// and the messages that the apply's pumps run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "layout_fixture.h"
#include "platform/base/debug.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/layouts/application_layout_data.h"
#include "viewer/model/hanging_protocol.h"

using namespace layouttest;
using plat::ui::Rect;
namespace win = plat::ui::win;

namespace {

// One series placeholder for MakeProtocol: the logic area, the monitor within its bound group, the
// rectangle as left, top, right and bottom fractions of that monitor, the series id to show and
// the study slot.
struct SPlace {
  int area;
  int monitor;
  std::array<double, 4> relative;
  std::wstring series;
  int slot;
};

// Each area asks for one monitor, so against one-monitor groups ResolvePlacement computes offset 0
// and the placement stays on the group's own monitor.
SLogicArea Area(int d1, int d2, int d3, int d4) {
  SLogicArea a;
  a.d1 = d1;
  a.d2 = d2;
  a.d3 = d3;
  a.d4 = d4;
  a.count = 1;
  return a;
}

CHangingProtocol MakeProtocol(const std::wstring& name, std::vector<SLogicArea> areas,
                              const std::vector<SPlace>& places, std::vector<SProtocolWindow> named = {}) {
  CHangingProtocol p;
  p.m_name = name;
  // Taken before the next line moves areas away, after which its size can no longer be relied on.
  p.m_monitorCount = static_cast<int>(areas.size());
  p.m_logicAreas = std::move(areas);
  for (const SPlace& place : places) {
    CSeriesPlaceholder ph;
    CSequencePlaceholderRect& r = ph.m_layoutData.m_placement;
    r.m_logicAreaIndex = place.area;
    r.m_windowMonitor = place.monitor;
    r.m_hasRelative = true;
    r.m_relative = place.relative;
    // Feature 0 with the series id as its text ties the placeholder to a series; DocOf later finds
    // the document by the same id.
    ph.m_layoutData.m_features.SetFeature(0, true);
    ph.m_layoutData.m_features.SetText(0, place.series);
    if (place.slot > 0) ph.m_layoutData.m_features.SetStudyIndex(place.slot);
    p.m_placeholders.push_back(ph);
  }
  p.m_namedWindows = std::move(named);
  return p;
}

// No rectangle is set: BuildWindowMonitorMap needs only the area and the monitor to give the
// window its screen.
SProtocolWindow Named(const std::wstring& name, int area, int monitor) {
  SProtocolWindow w;
  w.name = name;
  w.placement.m_logicAreaIndex = area;
  w.placement.m_windowMonitor = monitor;
  return w;
}

// Finds the handle from the monitor's centre, for instance (2560, 512) for a screen spanning 1920
// to 3200 by 0 to 1024. MONITOR_DEFAULTTONULL makes a point off all screens give null instead of a
// nearby monitor, and at() throws for an index out of range.
win::HMONITOR MonitorOf(int index) {
  const Rect r = plat::ui::CurrentDisplays().monitors.at(index).rect;
  return plat::ui::MonitorFromPoint({r.left + r.Width() / 2, r.top + r.Height() / 2}, win::MONITOR_DEFAULTTONULL);
}

// Base of the screen tests: a shell with a main frame and two studies, A and B in slot 0, C and D
// in slot 1, plus the layout data under test. Derived fixtures choose the screens and the group
// count.
class ApplyFixture : public ::testing::Test {
 protected:
  // The skip and the fatal assertion return from Start only. SetUp has nothing after this call,
  // and the test framework then leaves out the test body.
  void Start(const plat::ui::DisplaySnapshot& screens, const std::string& key, int groups) {
    if (!StartScreens(screens, key)) GTEST_SKIP() << "other screens";
    shell = std::make_unique<TestShell>();
    shell->groups = GroupPerMonitor(groups);
    shell->CreateMainFrame();
    ASSERT_NE(shell->GetMainFrame(), nullptr);
    TestStudy* first = shell->AddStudy(L"1.2.3.1");
    first->AddSeries(L"A", win::RGB(220, 40, 40));
    first->AddSeries(L"B", win::RGB(40, 200, 40));
    TestStudy* second = shell->AddStudy(L"1.2.3.2");
    second->AddSeries(L"C", win::RGB(40, 40, 220));
    second->AddSeries(L"D", win::RGB(230, 200, 30));
  }
  // Members are destroyed in reverse order, which would end data before the shell; the reset takes
  // the shell down first. After a skipped start the shell is null and nothing happens.
  void TearDown() override { shell.reset(); }

  // Null when no open document shows the series, which the tests use as proof that a window did
  // not open or has closed.
  TestStudyDoc* DocOf(const std::wstring& id) {
    for (TestStudyDoc* d : shell->Docs())
      if (d->m_series && d->m_series->m_id == id) return d;
    return nullptr;
  }
  // Every placeholder of the current protocol: its series window on the screen at the
  // resolved rectangle, on the resolved monitor.
  void ExpectWindowsOnTheirMonitors() {
    // The expected rectangles and monitors come from the protocol that the apply stored, so the
    // windows are compared with the resolved placements, not with separate numbers. Use this only
    // with protocols that place a series once, since DocOf returns the first document with the id.
    for (const CSeriesPlaceholder& p : data.m_currentProtocol.m_placeholders) {
      const std::wstring id = p.m_layoutData.m_features.GetText(0);
      SCOPED_TRACE(std::string(id.begin(), id.end()));
      TestStudyDoc* doc = DocOf(id);
      ASSERT_NE(doc, nullptr);
      const plat::ui::Hwnd frame = doc->GetLayoutFrame()->m_hWnd;
      Rect r;
      plat::ui::GetWindowRect(frame, &r);
      EXPECT_EQ(r, p.m_layoutData.m_placement.m_rect);
      EXPECT_EQ(plat::ui::MonitorFromWindow(frame, win::MONITOR_DEFAULTTONULL),
                MonitorOf(p.m_layoutData.m_placement.m_absoluteMonitorIndex));
      EXPECT_TRUE(plat::ui::IsWindowVisible(frame));
    }
  }

  std::unique_ptr<TestShell> shell;
  CApplicationLayoutData data;
};

class TwoScreensApply : public ApplyFixture {
 protected:
  void SetUp() override { Start(plat::ui::testkit::TwoScreens(), "two", 2); }
  // Each study has its two series on one monitor: A and B in area 0, C and D in area 1. The
  // rectangles within an area do not overlap, so each window's colour can show in a capture.
  CHangingProtocol Protocol() {
    return MakeProtocol(L"Two", {Area(1, 1, 1, 0), Area(1, 1, 0, 1)},
                        {{0, 0, {0.05, 0.1, 0.45, 0.5}, L"A", 0},
                         {0, 0, {0.5, 0.1, 0.95, 0.5}, L"B", 0},
                         {1, 0, {0.1, 0.1, 0.5, 0.5}, L"C", 1},
                         {1, 0, {0.5, 0.5, 0.9, 0.9}, L"D", 1}});
  }
};

class ThreeScreensApply : public ApplyFixture {
 protected:
  void SetUp() override { Start(ThreeScreens(), "three", 3); }
};

}  // namespace

TEST_F(TwoScreensApply, SeriesWindowsLandOnTheProtocolsMonitorsAndMatchTheReference) {
  data.m_referencedProtocols = {Protocol()};
  data.ApplyHangingProtocol(data.m_referencedProtocols[0], 0);
  plat::ui::testkit::PumpPending();
  EXPECT_EQ(XBusy::Count(), 0);
  EXPECT_EQ(MainFrameFreeze::Depth(), 0);
  EXPECT_TRUE(IsLayoutIdle());
  ASSERT_EQ(shell->Docs().size(), 4u);
  ExpectWindowsOnTheirMonitors();
  // The main frame spans both monitors; the apply ended with one re-layout of the frame.
  Rect main;
  plat::ui::GetWindowRect(shell->mainHwnd, &main);
  // The union of both monitors: 3200 is 1920 + 1280, and 1080 is the taller of the two heights.
  EXPECT_EQ(main, (Rect{0, 0, 3200, 1080}));
  EXPECT_EQ(shell->mainFrameMonitors, (std::set<int>{0, 1}));
  EXPECT_EQ(shell->main->LockCount(), 0);
  EXPECT_EQ(shell->published, 1);
  EXPECT_TRUE(shell->activated.empty());  // the protocol names no start tool

  // Each series window painted its flat colour: the capture of the second monitor against
  // the reference.
  for (TestStudyDoc* d : shell->Docs()) {
    // RDW_UPDATENOW paints before the call returns, so the pixel read below sees the series
    // colour.
    plat::ui::RedrawWindow(d->GetLayoutFrame()->m_hWnd, nullptr, nullptr,
                           win::RDW_INVALIDATE | win::RDW_ERASE | win::RDW_ALLCHILDREN | win::RDW_UPDATENOW);
    const plat::ui::Hwnd view = d->Views().front()->m_hWnd;
    Rect client;
    plat::ui::GetClientRect(view, &client);
    // m_colour holds red in the low byte while the pixel has red in the high one, so the outer
    // bytes are swapped: RGB(220, 40, 40) is 0x2828DC and is expected as 0xDC2828.
    EXPECT_EQ(plat::ui::testkit::WindowPixel(view, {client.Width() / 2, client.Height() / 2}),
              ((d->m_series->m_colour & 0xFF) << 16) | (d->m_series->m_colour & 0xFF00) |
                  ((d->m_series->m_colour >> 16) & 0xFF));
  }
  plat::ui::testkit::PumpPending();
  const std::string png = TempDir() + "/two-screens-monitor1.png";
  ASSERT_TRUE(plat::ui::testkit::CaptureMonitor(1, png));
  const std::string reference = std::string(ZOR_TEST_DATA) + "/two-screens-monitor1.png";
  // With ZOR_UPDATE_REFERENCES set, the new capture replaces the reference first, so the
  // comparison below holds by construction. Without it the two PNG files have to agree byte for
  // byte.
  if (std::getenv("ZOR_UPDATE_REFERENCES")) std::filesystem::copy_file(png, reference, std::filesystem::copy_options::overwrite_existing);
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(png), bytes(reference)) << "capture " << png << " differs from " << reference;
}

TEST_F(ThreeScreensApply, NamedWindowContainersTakeTheirScreensAndTheMainFrameTheRest) {
  // Area 2 carries a placement of C and is also the area of the named window Report. Beyond asks
  // for monitor 4 of a group that has fewer, so BuildWindowMonitorMap skips it and monitor 1 stays
  // with the main frame.
  const CHangingProtocol protocol = MakeProtocol(
      L"Three", {Area(1, 1, 1, 0), Area(1, 1, 0, 1), Area(1, 1, 0, 2)},
      {{0, 0, {0.1, 0.1, 0.6, 0.6}, L"A", 0}, {1, 0, {0.2, 0.2, 0.8, 0.8}, L"B", 0},
       {1, 0, {0.0, 0.5, 0.5, 1.0}, L"C", 1}, {0, 0, {0.6, 0.6, 0.9, 0.9}, L"D", 1},
       {2, 0, {0.1, 0.1, 0.9, 0.9}, L"C", 1}},
      {Named(L"Report", 2, 0), Named(L"Beyond", 1, 4)});
  data.ApplyHangingProtocol(protocol, 0);
  plat::ui::testkit::PumpPending();
  EXPECT_EQ(XBusy::Count(), 0);
  // The placement on the named window's monitor stays; the main frame covers monitors 0, 1.
  EXPECT_EQ(data.Binding().windowMonitors.at(L"Report"), (std::set<int>{2}));
  EXPECT_EQ(data.Binding().windowMonitors.at(kMainFrameWindowName), (std::set<int>{0, 1}));
  EXPECT_EQ(data.Binding().windowMonitors.count(L"Beyond"), 0u);
  Rect main;
  plat::ui::GetWindowRect(shell->mainHwnd, &main);
  EXPECT_EQ(main, (Rect{0, 0, 2880, 1200}));
  ASSERT_EQ(shell->containers.size(), 1u);
  const plat::ui::Hwnd report = shell->containers.at(L"Report");
  Rect r;
  plat::ui::GetWindowRect(report, &r);
  // Report fills the whole third screen, 1280 wide from 2880 to 4160; the main frame ends at 2880,
  // where this screen starts.
  EXPECT_EQ(r, (Rect{2880, 0, 4160, 1024}));
  EXPECT_EQ(plat::ui::testkit::PresentedScreen(report), "\\\\.\\DISPLAY3");
  EXPECT_EQ(plat::ui::testkit::PresentedScreen(shell->mainHwnd), "\\\\.\\DISPLAY1");
  for (const char* id : {"A", "B", "D"}) {
    SCOPED_TRACE(id);
    ASSERT_NE(DocOf(std::wstring(id, id + 1)), nullptr);
  }
  EXPECT_EQ(plat::ui::MonitorFromWindow(DocOf(L"B")->GetLayoutFrame()->m_hWnd, 0), MonitorOf(1));
  EXPECT_EQ(plat::ui::MonitorFromWindow(DocOf(L"A")->GetLayoutFrame()->m_hWnd, 0), MonitorOf(0));

  // A protocol without named windows: the container goes, the main frame takes all three.
  data.ApplyHangingProtocol(MakeProtocol(L"Plain", {Area(1, 1, 1, 0), Area(1, 1, 0, 1), Area(1, 1, 0, 2)},
                                         {{2, 0, {0.1, 0.1, 0.5, 0.5}, L"A", 0}}),
                            0);
  EXPECT_TRUE(shell->containers.empty());
  plat::ui::GetWindowRect(shell->mainHwnd, &main);
  EXPECT_EQ(main, (Rect{0, 0, 4160, 1200}));
  ExpectWindowsOnTheirMonitors();
}

// Messages that the apply's pumps dispatch: once the first study's windows are open, a message
// is posted that the next pump runs; the apply ends with the busy counter at 0 and the freeze
// ended.
TEST_F(TwoScreensApply, MessagesRunByThePumpsLeaveTheApplyConsistent) {
  enum Kind { kSecondApply, kCloseStudyFrame, kCloseMainFrame, kShutDown, kCloseMainFrameAndShutDown };
  // All rounds share one shell, so each first undoes what an earlier one left: a closed main frame
  // is created again, the exit event is reset and the layout data is replaced by a fresh object.
  for (Kind kind : {kSecondApply, kCloseStudyFrame, kCloseMainFrame, kShutDown, kCloseMainFrameAndShutDown}) {
    SCOPED_TRACE(kind);
    if (!shell->GetMainFrame()) shell->CreateMainFrame();
    shell->exitEvent.Reset();
    data = CApplicationLayoutData();
    int reentered = 0;
    // Kept in a local so that IsWindow can still be asked about the old window after it has
    // closed.
    const plat::ui::Hwnd mainHwnd = shell->mainHwnd;
    // Posting after study 0 puts the message between the two studies: the first one's windows are
    // open, the second's are not, and the next pump of the apply delivers it.
    shell->afterStudyWindows = [&](CStudyEnvelope* study) {
      if (study == shell->studies[0].get()) plat::ui::PostMessage(mainHwnd, win::WM_APP + 1, 0, 0);
    };
    shell->main->m_onPosted = [&](win::UINT, win::WPARAM) {
      ASSERT_TRUE(XBusy::IsBusy());
      switch (kind) {
        case kSecondApply:
          data.ApplyLayout(data, 0);  // returns at once
          ++reentered;
          break;
        case kCloseStudyFrame:
          plat::ui::PostMessage(DocOf(L"A")->GetLayoutFrame()->m_hWnd, win::WM_CLOSE, 0, 0);
          break;
        case kCloseMainFrame:
          plat::ui::PostMessage(mainHwnd, win::WM_CLOSE, 0, 0);
          break;
        case kShutDown:
          shell->exitEvent.Set();
          break;
        case kCloseMainFrameAndShutDown:
          // The frozen main frame goes in the clean-up, before the freeze ends.
          plat::ui::PostMessage(mainHwnd, win::WM_CLOSE, 0, 0);
          shell->exitEvent.Set();
          break;
      }
    };
    data.ApplyHangingProtocol(Protocol(), 0);
    EXPECT_EQ(XBusy::Count(), 0);
    EXPECT_EQ(MainFrameFreeze::Depth(), 0);
    EXPECT_TRUE(IsLayoutIdle());
    switch (kind) {
      case kSecondApply:
        EXPECT_GT(reentered, 0);
        EXPECT_EQ(shell->Docs().size(), 4u);
        ExpectWindowsOnTheirMonitors();
        break;
      case kCloseStudyFrame:
        // WM_CLOSE was only posted, so pending messages are run before the document is looked for.
        plat::ui::testkit::PumpPending();
        EXPECT_EQ(DocOf(L"A"), nullptr);
        EXPECT_NE(DocOf(L"C"), nullptr);
        break;
      case kCloseMainFrame:
      case kCloseMainFrameAndShutDown:
        // The close ran when the apply's deferred-close scope ended.
        EXPECT_FALSE(plat::ui::IsWindow(mainHwnd));
        EXPECT_TRUE(shell->Docs().empty());
        break;
      case kShutDown:
        // Stopped after the first study: the second study's windows never opened.
        EXPECT_NE(DocOf(L"A"), nullptr);
        EXPECT_EQ(DocOf(L"C"), nullptr);
        // A finished apply publishes once, as the first test checks; a stopped one must not.
        EXPECT_EQ(shell->published, 0);
        break;
    }
    if (shell->GetMainFrame()) {
      // The handler captures locals of this round by reference, so it has to be gone before the
      // pump below and the next round.
      shell->main->m_onPosted = nullptr;
      EXPECT_EQ(shell->main->LockCount(), 0);
    }
    plat::ui::testkit::PumpPending();
    // Starts the count at 0 for the next round, because kShutDown expects no publication at all.
    shell->published = 0;
  }
}

TEST_F(TwoScreensApply, ProtocolWindowsAndOutsideApplications) {
  CHangingProtocol protocol = Protocol();
  SProtocolWindow tomtec;
  tomtec.placement.m_logicAreaIndex = 1;
  tomtec.placement.m_hasRelative = true;
  tomtec.placement.m_relative = {0, 0, 0.5, 0.5};
  tomtec.features.SetStudyIndex(1);
  protocol.m_tomtec = {tomtec};
  SProtocolWindow notes = tomtec;
  notes.studySlot = 1;
  protocol.m_notes = {notes};
  // Four MPR entries: one matches no series; at most three frames open.
  for (const wchar_t* id : {L"A", L"Z", L"B", L"C", L"D"}) {
    SProtocolWindow mpr = tomtec;
    // Fresh features drop the study index 1 copied from the TomTec entry, leaving the series id as
    // the only condition set.
    mpr.features = CHangingFeatures();
    mpr.features.SetFeature(0, true);
    mpr.features.SetText(0, id);
    protocol.m_mpr.push_back(mpr);
  }
  SProtocolWindow vq = tomtec;
  vq.name = L"VqApp";
  vq.features.SetStudyIndex(0);
  vq.features.SetFeature(0, true);
  vq.features.SetText(0, L"B");
  protocol.m_vq = {vq};
  shell->vqEnabled = true;
  data.ApplyHangingProtocol(protocol, 0);
  // Four of the five ids, A, B, C and D, name existing series, so 3 shows the limit on frames and
  // not the number of matches.
  EXPECT_EQ(shell->mprFrames.size(), 3u);
  ASSERT_EQ(shell->launches.size(), 3u);
  EXPECT_EQ(shell->launches[0].what, "vq");
  EXPECT_EQ(shell->launches[0].name, L"VqApp:B");
  EXPECT_EQ(shell->launches[1].what, "tomtec");
  EXPECT_EQ(shell->launches[1].name, L"1.2.3.2");
  EXPECT_EQ(shell->launches[1].monitor, 1);
  // The top left quarter of a 1280 by 1024 monitor that starts at 1920: 1920 + 0.5 * 1280 = 2560
  // and 0.5 * 1024 = 512.
  EXPECT_EQ(shell->launches[1].rect, (Rect{1920, 0, 2560, 512}));
  EXPECT_EQ(shell->launches[2].what, "notes");
  EXPECT_EQ(shell->cineToolbarMonitor, 1);
  EXPECT_EQ(shell->probes, (std::vector<std::wstring>{L"Thread|Vq HP Launched (ms)",
                                                       L"Thread|TomTec::Launched From Hp(ms):"}));
  // Two Vq entries launch nothing; a TomTec entry without a study still moves the toolbar.
  shell->launches.clear();
  shell->mprFrames.clear();
  // The -1 makes sure that the 1 expected below comes from the second apply.
  shell->cineToolbarMonitor = -1;
  protocol.m_vq.push_back(vq);
  protocol.m_tomtec[0].features.SetStudyIndex(2);
  protocol.m_mpr.clear();
  protocol.m_notes.clear();
  data.ApplyHangingProtocol(protocol, 0);
  EXPECT_TRUE(shell->launches.empty());
  EXPECT_EQ(shell->cineToolbarMonitor, 1);
}

TEST_F(ThreeScreensApply, StartupChoiceStudyClosingRefreshAndThePlaceholdersOfASlot) {
  CHangingProtocol mr = MakeProtocol(L"MR", {Area(1, 1, 1, 0), Area(1, 1, 0, 1), Area(1, 1, 0, 2)}, {});
  mr.m_modalities[0] = {L"MR"};
  CHangingProtocol ct = MakeProtocol(L"CT", {Area(1, 1, 1, 0), Area(1, 1, 0, 1), Area(1, 1, 0, 2)},
                                     {{0, 0, {0, 0, 1, 1}, L"A", 0}}, {Named(L"Report", 2, 0)});
  ct.m_modalities[0] = {L"CT"};
  data.m_referencedProtocols = {mr, ct};
  // The argument up to its first "&" names the study; the CT protocol fits it.
  const SOwnerRights rights{true, true, false, false};
  EXPECT_EQ(data.ChooseStartupProtocol({L"1.2.3.1&server=x"}, rights), 1);
  // Choosing alone already sets the main frame's monitors: Report in the CT protocol holds monitor
  // 2, which leaves 0 and 1.
  EXPECT_EQ(shell->mainFrameMonitors, (std::set<int>{0, 1}));
  CApplicationLayoutData empty;
  EXPECT_EQ(empty.ChooseStartupProtocol({L"1.2.3.1"}, rights), -1);

  // The layout becomes available once set.
  EXPECT_TRUE(data.IsLoading());
  EXPECT_FALSE(data.WaitForLayout(0));
  data.SetLayout(data);
  EXPECT_FALSE(data.IsLoading());
  EXPECT_TRUE(data.WaitForLayout(0));

  // The placeholders of a slot in their order, each above the last one listed.
  data.m_placeholders.clear();
  // Slot 0 gets the orders 3, 1, 0 and 3, slot 1 gets 2. Taken in ascending order, 0 is not
  // listed, 1 is, one 3 follows, and the other 3 is not above it, which leaves two entries.
  for (int order : {3, 1, 0, 3, 2}) {
    CSeriesPlaceholder p;
    p.m_order = order;
    p.m_layoutData.m_features.SetStudyIndex(order == 2 ? 1 : 0);
    data.m_placeholders.push_back(p);
  }
  std::vector<CSeriesPlaceholder> list;
  std::vector<CHangingFeatures> features;
  data.PlaceholdersOfStudy(0, &list, &features);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].m_order, 1);
  EXPECT_EQ(list[1].m_order, 3);
  EXPECT_EQ(features.size(), 2u);

  // Closing the documents of one study; the refresh gives every study its placeholders and
  // keeps the windows.
  data.ApplyHangingProtocol(MakeProtocol(L"Both", {Area(1, 1, 1, 0), Area(1, 1, 0, 1), Area(1, 1, 0, 2)},
                                         {{0, 0, {0, 0, 0.5, 0.5}, L"A", 0}, {1, 0, {0, 0, 0.5, 0.5}, L"C", 1}}),
                            0);
  ASSERT_EQ(shell->Docs().size(), 2u);
  CApplicationLayoutData::CloseDocumentsOfStudies({L"1.2.3.2"}, true);
  ASSERT_EQ(shell->Docs().size(), 1u);
  EXPECT_NE(DocOf(L"A"), nullptr);
  data.ApplyHangingProtocolToOpenStudies(
      MakeProtocol(L"Refresh", {Area(1, 1, 1, 0), Area(1, 1, 0, 1), Area(1, 1, 0, 2)},
                   {{0, 0, {0, 0, 0.5, 0.5}, L"B", 0}, {1, 0, {0, 0, 0.5, 0.5}, L"D", 1}}),
      0);
  // The refresh protocol names B and D, yet the document count stays at one: placeholders are
  // handed out without opening windows.
  EXPECT_EQ(shell->Docs().size(), 1u);
  ASSERT_EQ(shell->studies[1]->GetLayoutPlaceholders().size(), 1u);
  EXPECT_EQ(shell->studies[1]->GetLayoutPlaceholders()[0].m_series->GetIdentifier(), L"D");
  {
    XBusy busy;  // refused while busy
    shell->studies[0]->m_placeholders.clear();
    data.RefreshOpenStudies();
    EXPECT_TRUE(shell->studies[0]->GetLayoutPlaceholders().empty());
  }
}

TEST(NavigatorPlacement, ActionsByTheFirstConditionThatHolds) {
  const int show = kNavigatorShow, hide = kNavigatorHide, apply = kNavigatorApply, place = kNavigatorPlace;
  // The rows run from the strongest condition down. A hiding protocol hides a visible navigator
  // and does nothing to a hidden one. With onStartup 2 a relative placement is only applied;
  // without one a visible navigator is hidden. With onStartup 1 and no relative placement a hidden
  // navigator is shown and a visible one placed; with a relative placement it is applied and
  // placed, and also shown when it was hidden or this is startup.
  struct Case {
    bool hide;
    int onStartup;
    bool relative, hold, startup, wasVisible;
    int actions;
  } cases[] = {
      {true, 0, true, false, false, true, hide},
      {true, 0, true, false, false, false, 0},
      {false, 0, false, false, false, true, show | apply | place},
      {false, 0, true, true, false, true, apply},
      {false, 2, true, false, false, false, apply},
      {false, 2, false, false, false, true, hide},
      {false, 2, false, false, false, false, 0},
      {false, 1, false, false, false, false, show},
      {false, 1, false, false, false, true, place},
      {false, 1, true, false, false, true, apply | place},
      {false, 1, true, false, true, true, show | apply | place},
      {false, 1, true, false, false, false, show | apply | place},
  };
  // The streamed values identify a failing row, with bools printed as digits: the first row
  // appears as 101001, for hide, onStartup, relative, hold, startup and wasVisible.
  for (const Case& c : cases)
    EXPECT_EQ(NavigatorPlacementActions(c.hide, c.onStartup, c.relative, c.hold, c.startup, c.wasVisible), c.actions)
        << c.hide << c.onStartup << c.relative << c.hold << c.startup << c.wasVisible;
}

TEST_F(TwoScreensApply, StudyMessagesCrossReferenceAndTheComparisonContextLine) {
  shell->studies[1]->m_modality = L"PT\\CT";
  std::vector<std::wstring> debug;
  // The lambda captures nothing, so the list travels through the context pointer. The handler is
  // removed right after the apply because debug is a local that ends with this test.
  plat::SetDebugHandler([](void* context, const std::wstring& text) {
    static_cast<std::vector<std::wstring>*>(context)->push_back(text);
  }, &debug);
  data.m_crossReference = true;
  data.m_loadByLocation = true;
  data.m_defaultWindow[2] = 300;
  data.m_windowLevelPresets = {L"40/400", L"300/1500"};
  data.m_defaultWindowLevel = L"40/400";
  data.m_synchronization = 0x24;  // registration synchronisation: bit 0x10 clear
  data.ApplyHangingProtocol(Protocol(), 0);
  plat::SetDebugHandler(nullptr, nullptr);
  EXPECT_EQ(shell->frameMessages,
            (std::vector<std::pair<int, std::wstring>>{{1810, L"1.2.3.1"}, {1809, L"1.2.3.1"}}));
  EXPECT_EQ(shell->commands, (std::vector<int>{32817, 32840, 32840}));
  EXPECT_EQ(shell->registrations, 1);
  // One study goes through all four steps before the next one begins.
  EXPECT_EQ(shell->calls, (std::vector<std::wstring>{L"load 1.2.3.1", L"typed 1.2.3.1", L"petct 1.2.3.1", L"toolbars",
                                                     L"load 1.2.3.2", L"typed 1.2.3.2", L"petct 1.2.3.2",
                                                     L"toolbars"}));
  EXPECT_NE(std::find(debug.begin(), debug.end(),
                      L"F3238 Log: CApplicationLayoutData::ApplyLayout - Calling PublishComparisonContextTopic as "
                      L"part of study load"),
            debug.end());
  EXPECT_EQ(shell->published, 1);
  // The primary study gets the default window; the comparison study also the presets.
  EXPECT_EQ(shell->studies[0]->m_log, (std::vector<std::wstring>{L"window 0,0,300"}));
  EXPECT_EQ(shell->studies[1]->m_log, (std::vector<std::wstring>{L"window 0,0,300", L"prepare", L"levels 2 40/400",
                                                                  L"window 0,0,300", L"state"}));
  for (auto& st : shell->studies)
    for (auto& series : st->m_series) {
      // No series may be left pending, and the layout's load-by-location setting must have reached
      // the series of both studies.
      EXPECT_FALSE(series->m_pending);
      EXPECT_TRUE(series->m_loadByLocation);
    }
}

TEST_F(TwoScreensApply, LinkSetPlaceholdersAndStartupGlobalStacks) {
  CHangingProtocol protocol = Protocol();
  // Three link-set placeholders for slot 0 (its two displayable series limit them) and one
  // for slot 1.
  for (int slot : {0, 0, 1, 0}) {
    CSequenceLayoutData d;
    if (slot) d.m_features.SetStudyIndex(slot);
    protocol.m_linkSetPlaceholders.push_back(d);
  }
  CSequenceLayoutData opens;
  opens.m_globalStackValue = 1.5;
  data.m_startupGlobalStacks = {{1, opens}, {0, CSequenceLayoutData()}};
  data.ApplyHangingProtocol(protocol, 0);
  // Slot 0 has three placeholders but only the series A and B, hence two updates; slot 1 has one.
  // The stack with value 1.5 opens for slot 1, and the default-constructed one for slot 0 opens
  // nothing.
  EXPECT_EQ(shell->globalStacks,
            (std::vector<std::wstring>{L"update 1.2.3.1", L"update 1.2.3.1", L"update 1.2.3.2", L"open 1.2.3.2"}));
  EXPECT_EQ(shell->protocolsApplied, 1);
}

TEST_F(TwoScreensApply, PreparingTheNavigatorForAProtocolSwitch) {
  // Returns only the navigator calls, in order, and empties the shell's list, so that each check
  // sees just the calls made since the previous one.
  auto navigatorCalls = [&] {
    std::vector<std::wstring> out;
    for (const std::wstring& c : shell->calls)
      if (c.find(L"navigator") != std::wstring::npos) out.push_back(c);
    shell->calls.clear();
    return out;
  };
  // A protocol that places the navigator floats a docked pane first, then applies its state
  // after the studies are placed.
  CHangingProtocol places = Protocol();
  places.m_placesNavigator = true;
  places.m_navigatorPlacement.m_hasRelative = true;
  places.m_navigatorPlacement.m_relative = {0.1, 0.1, 0.3, 0.5};
  shell->navigatorDocked = true;
  shell->navigatorVisible = true;
  data.m_navigatorOnStartup = 1;
  data.ApplyHangingProtocol(places, 0);
  EXPECT_EQ(navigatorCalls(), (std::vector<std::wstring>{L"float navigator", L"navigator state"}));

  // Without a navigator bar the navigator placement runs at once, flagged.
  CHangingProtocol plain = Protocol();
  shell->navigatorBar = false;
  shell->navigatorVisible = false;
  data.m_navigatorOnStartup = 0;
  data.m_navigatorHold = false;
  data.ApplyHangingProtocol(plain, 0);
  EXPECT_EQ(navigatorCalls(), (std::vector<std::wstring>{L"navigator on", L"navigator state (placing)"}));

  // A protocol that hides the navigator hides a visible one.
  shell->navigatorBar = true;
  // The apply before this one switched the navigator on, so there is a visible one to hide.
  plain.m_hideNavigator = true;
  data.ApplyHangingProtocol(plain, 0);
  EXPECT_EQ(navigatorCalls(), (std::vector<std::wstring>{L"navigator off"}));
  EXPECT_FALSE(shell->navigatorVisible);
}

TEST_F(TwoScreensApply, StartToolOfTheProtocol) {
  // The refused field is the command that the shell turns down, -1 for none. The activated list
  // holds the attempts in order, a refused one included, which is why the last row expects 33000
  // and then the fallback 32790. The toolbars list holds the toolbar kinds opened instead of a
  // tool.
  struct Case {
    bool references;
    int tool;
    bool pageWindow;
    int refused;
    std::vector<int> activated;
    std::vector<int> toolbars;
  } cases[] = {
      {false, 0, false, -1, {32790}, {}},          // no referenced protocol: PAGE_SCROLL
      {true, 0, false, -1, {}, {}},                // 0 leaves the current tool
      {true, 32829, false, -1, {}, {1}},           // the measurement toolbar
      {true, 32870, false, -1, {}, {2}},           // the labels toolbar
      {true, 32932, true, -1, {32932}, {}},        // the page-window tool while the page window shows
      {true, 32932, false, -1, {32790}, {}},
      {true, 33000, false, -1, {33000}, {}},
      {true, 33000, false, 33000, {33000, 32790}, {}},  // refused: PAGE_SCROLL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    CStudyLayoutData layout;
    if (c.references) layout.m_referencedProtocols.resize(1);
    layout.m_currentProtocol.m_startTool = c.tool;
    shell->activated.clear();
    shell->toolbarKinds.clear();
    shell->pageWindowVisible = c.pageWindow;
    shell->refusedCommand = c.refused;
    data.SelectStartTool(layout);
    EXPECT_EQ(shell->activated, c.activated);
    EXPECT_EQ(shell->toolbarKinds, c.toolbars);
  }
}

TEST_F(TwoScreensApply, PatientMismatchKeepsAMismatchedStudyOffTheScreen) {
  shell->mismatchCheck = true;
  shell->mismatchResult = 2;
  // Only the second study is marked. Its state stays 2 for both applies, so the shell's mismatch
  // result alone decides whether C opens: 2 keeps it off the screen, 1 lets it through.
  shell->studies[1]->m_mismatchState = 2;
  data.ApplyHangingProtocol(Protocol(), 0);
  EXPECT_EQ(data.MismatchDecision(), 2);
  ASSERT_EQ(shell->mismatchChecked.size(), 2u);  // the studies the placeholders' series belong to
  EXPECT_NE(DocOf(L"A"), nullptr);
  EXPECT_EQ(DocOf(L"C"), nullptr);
  // Every study stays when the check says so.
  shell->mismatchResult = 1;
  data.ApplyHangingProtocol(Protocol(), 0);
  EXPECT_NE(DocOf(L"C"), nullptr);
}

TEST_F(TwoScreensApply, DefaultProtocolAndProtocolByIndex) {
  CHangingProtocol mr = Protocol();
  mr.m_name = L"MR";
  mr.m_modalities[0] = {L"MR"};
  // Keeps the name Two from Protocol(), which is what the check after the default apply expects.
  CHangingProtocol ct = Protocol();
  ct.m_modalities[0] = {L"CT"};
  data.m_referencedProtocols = {mr, ct};
  // With an owner and cardiology review, ChooseProtocols keeps TomTec protocols and drops those
  // naming a Sonavek window. These protocols have neither, so modality codes and required slots
  // decide.
  const SOwnerRights rights{true, true, false, false};
  // Two studies are open: a protocol that does not ask for a comparison study does not fit.
  data.ApplyDefaultProtocol(rights, false);
  EXPECT_TRUE(shell->Docs().empty());
  EXPECT_TRUE(IsLayoutIdle());
  for (CHangingProtocol& p : data.m_referencedProtocols) p.m_required[1] = true;
  // Slot 1 is now required and MakeProtocol sets no codes for it, so any comparison study matches;
  // the code of slot 0 then decides for the CT protocol.
  data.ApplyDefaultProtocol(rights, false);
  EXPECT_EQ(data.m_currentProtocol.m_name, L"Two");
  EXPECT_EQ(shell->Docs().size(), 4u);
  EXPECT_TRUE(IsLayoutIdle());
  // The second list goes first in its mode.
  CHangingProtocol second = Protocol();
  second.m_name = L"Second";
  data.m_secondProtocols = {second};
  data.ApplyDefaultProtocol(rights, true);
  EXPECT_EQ(data.m_currentProtocol.m_name, L"Second");
  // An index outside the list is ignored.
  data.ApplyProtocolByIndex(5, false);
  data.ApplyProtocolByIndex(-1, true);
  EXPECT_EQ(data.m_currentProtocol.m_name, L"Second");
  // An index bypasses the study match: MR is applied although the default choice above passed it
  // over.
  data.ApplyProtocolByIndex(0, false);
  EXPECT_EQ(data.m_currentProtocol.m_name, L"MR");
  ExpectWindowsOnTheirMonitors();
}
