// The layout engine over real child frames: delivery of events to study documents, applying
// layouts to windows, listeners and the suspend scopes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "layout_fixture.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"

using namespace layouttest;
using plat::ui::Rect;
namespace win = plat::ui::win;

namespace {

// The fixture shared by the window tests. It starts a simulated two-monitor screen, a shell with
// its main frame, and two studies, so that delivery restricted to one study can be told from
// delivery to every study.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so the shell stays null and the test body does not
    // run; TearDown then resets an empty pointer, which does nothing.
    if (!StartScreens(plat::ui::testkit::TwoScreens(), "two")) GTEST_SKIP() << "other screens";
    shell = std::make_unique<TestShell>();
    shell->groups = GroupPerMonitor(2);
    shell->CreateMainFrame();
    ASSERT_NE(shell->GetMainFrame(), nullptr);
    study = shell->AddStudy(L"1.2.3");
    other = shell->AddStudy(L"1.2.4");
  }
  void TearDown() override { shell.reset(); }

  // GetWindowRect answers in screen coordinates, while placements are given relative to the MDI
  // client. Mapping from the null window (the screen) to the client makes the two comparable.
  Rect ChildRect(TestStudyDoc* doc) {
    Rect r;
    plat::ui::GetWindowRect(doc->GetLayoutFrame()->m_hWnd, &r);
    plat::ui::MapWindowPoints(nullptr, shell->main->m_hWndMDIClient, &r);
    return r;
  }
  // Builds a placement for a series that already belongs to a study, since the study is read from
  // the series. A show command of 1 is the default; 2 is used below for a minimised window.
  SLayoutPlaceholder Placement(TestSeries* series, Rect rect, int show = 1) {
    SLayoutPlaceholder p;
    p.series = series;
    p.baseSeries = BaseSeriesValue(series);
    p.study = series->m_study;
    p.rect = rect;
    p.showCommand = show;
    return p;
  }

  // Study and series pointers handed out by the shell are held raw by the tests, and TearDown
  // destroys the shell after each test.
  std::unique_ptr<TestShell> shell;
  TestStudy* study = nullptr;
  TestStudy* other = nullptr;
};

// Keeps the notifications in arrival order, so tests can check both which ones came and their
// sequence.
struct Recorder : CApplicationLayoutListener {
  void OnLayoutLockChanged() override { log.push_back("lock"); }
  void OnLayoutReset() override { log.push_back("reset"); }
  void OnLayoutRebuilt() override { log.push_back("rebuilt"); }
  void OnLayoutChanged(CApplicationLayout* layout) override {
    log.push_back("changed");
    lastSize = layout->m_placeholders.size();
  }
  std::vector<std::string> log;
  // The placeholder count of the latest changed layout; it stays 0 until the first change is
  // notified.
  std::size_t lastSize = 0;
};

}  // namespace

TEST_F(EngineTest, BroadcastReachesTheStudysDocumentsAndSkipsOnesClosedMeanwhile) {
  TestSeries* a = study->AddSeries(L"A", win::RGB(200, 0, 0));
  TestSeries* b = study->AddSeries(L"B", win::RGB(0, 200, 0));
  TestSeries* c = other->AddSeries(L"C", win::RGB(0, 0, 200));
  TestStudyDoc* docA = shell->OpenDoc(a);
  TestStudyDoc* docB = shell->OpenDoc(b);
  TestStudyDoc* docC = shell->OpenDoc(c);
  ASSERT_TRUE(docA && docB && docC);

  CViewedIndicationEvent viewed;
  // The study argument is the filter: A and B belong to it and get one event each, C belongs to
  // the other study and gets none.
  viewed.Broadcast(nullptr, study);
  EXPECT_EQ(docA->m_events.size(), 1u);
  EXPECT_EQ(docB->m_events.size(), 1u);
  EXPECT_TRUE(docC->m_events.empty());
  // A null study lifts the filter, so this is C's first event and the second for A and B.
  viewed.Broadcast(nullptr, nullptr);
  EXPECT_EQ(docC->m_events.size(), 1u);

  // The first receiver closes the next document: that one is not reached.
  docA->m_onEvent = [docB](CBaseMsg* e) {
    // Only the delete event triggers the close. Later events to A fail the cast, so the captured
    // pointer to B is not used again after B is gone.
    if (dynamic_cast<CDeleteSourceSeriesEvent*>(e)) docB->OnCloseDocument();
  };
  // Taken before the broadcast so that the check measures the one document destroyed by it and not
  // an absolute count.
  const int alive = TestStudyDoc::s_alive;
  CDeleteSourceSeriesEvent deleted(a);
  deleted.Broadcast(nullptr, nullptr);
  EXPECT_EQ(TestStudyDoc::s_alive, alive - 1);
  EXPECT_EQ(shell->Docs().size(), 2u);
  // C had one event from the unfiltered broadcast; the delete event makes two, so closing B
  // halfway did not cut the delivery short.
  EXPECT_EQ(docC->m_events.size(), 2u);

  // The first template's first open document.
  CLoadVisibleImagesEvent load;
  load.SendToFirstDocument(nullptr);
  // Received events are logged by their type name, which is why the last entry is compared with a
  // typeid name.
  EXPECT_EQ(docA->m_events.back(), typeid(CLoadVisibleImagesEvent).name());

  // To a view: the view's document; null view, no document: nothing.
  CZoomEvent zoom(2.0, 1, 0.0);
  zoom.SendToView(docC->Views().front());
  EXPECT_EQ(docC->m_zoom.m_factor, 2.0);
  zoom.SendToView(nullptr);
  zoom.SendToDocument(nullptr, nullptr);
  // While the apply filter is on top, a synchronise event is swallowed.
  {
    // The filter works for the lifetime of this object, so the block limits it to the one
    // broadcast.
    CApplyLayoutDocEventsFilter filter;
    CSynchonizeEvent sync;
    sync.Broadcast(nullptr, nullptr);
    EXPECT_EQ(docC->m_swallowed, 1);
  }
}

TEST_F(EngineTest, ApplyingLayoutsOpensMovesHidesAndClosesWindows) {
  TestSeries* a = study->AddSeries(L"A", win::RGB(200, 0, 0));
  TestSeries* b = study->AddSeries(L"B", win::RGB(0, 200, 0));
  TestStudyDoc* docA = shell->OpenDoc(a);
  TestStudyDoc* docB = shell->OpenDoc(b);
  ASSERT_TRUE(docA && docB);
  Recorder recorder;
  ASSERT_TRUE(AddLayoutListener(&recorder));

  // A with three placements and one window: two new windows from the same document; page
  // grid and zoom follow the placement.
  CApplicationLayout layout;
  layout.m_placeholders = {Placement(a, {10, 10, 210, 160}), Placement(a, {220, 10, 420, 160}),
                           Placement(a, {430, 10, 630, 160}), Placement(b, {10, 200, 310, 400})};
  layout.m_placeholders[0].pageGrid[0] = 2;
  layout.m_placeholders[0].zoom = CZoomEvent(3.0, 1, 0.0);
  // The changed set holds indices into the placeholder vector, and only listed placeholders are
  // acted on. All four are listed here because every window has to be placed.
  layout.m_changed = {0, 1, 2, 3};
  EXPECT_TRUE(ApplyLayoutToWindows(layout));
  std::vector<TestStudyDoc*> ofA;
  for (TestStudyDoc* d : shell->Docs())
    if (d->m_series == a) ofA.push_back(d);
  // Later checks index this vector, so the count must hold first. They also rely on the existing
  // window of A taking the first placement and the new windows following in placeholder order.
  ASSERT_EQ(ofA.size(), 3u);
  EXPECT_EQ(ChildRect(ofA[0]), (Rect{10, 10, 210, 160}));
  EXPECT_EQ(ChildRect(ofA[1]), (Rect{220, 10, 420, 160}));
  EXPECT_EQ(ChildRect(ofA[2]), (Rect{430, 10, 630, 160}));
  EXPECT_EQ(ChildRect(docB), (Rect{10, 200, 310, 400}));
  EXPECT_EQ(docA->m_grid[0], 2);
  EXPECT_EQ(docA->m_zoom.m_factor, 3.0);
  EXPECT_TRUE(docB->IsShownInLayout());
  EXPECT_EQ(GetCurrentLayout()->m_placeholders.size(), 4u);
  // The layout that became current has its changes consumed, so the next apply does not start with
  // old indices.
  EXPECT_TRUE(GetCurrentLayout()->m_changed.empty());
  EXPECT_EQ(recorder.log.back(), "changed");

  // A with one placement and three windows: the last two close once the layout is current;
  // B leaves the layout and its window is hidden.
  CApplicationLayout fewer;
  fewer.m_placeholders = {Placement(a, {50, 50, 250, 250}), Placement(b, {0, 0, 10, 10})};
  // An emptied placeholder has no series but remembers the previous one; that is how the window to
  // hide is found. The rectangle given for B plays no part in the result.
  fewer.m_placeholders[1].series = nullptr;
  fewer.m_placeholders[1].previousSeries = b;
  fewer.m_changed = {0, 1};
  EXPECT_TRUE(ApplyLayoutToWindows(fewer));
  // Pending messages are run before counting, so that the closing of the surplus windows has
  // finished.
  plat::ui::testkit::PumpPending();
  int aWindows = 0;
  for (TestStudyDoc* d : shell->Docs()) aWindows += d->m_series == a ? 1 : 0;
  EXPECT_EQ(aWindows, 1);
  // The survivor is the original document of A, now at the new rectangle, so the surplus is taken
  // from the end.
  EXPECT_EQ(ChildRect(docA), (Rect{50, 50, 250, 250}));
  EXPECT_FALSE(plat::ui::IsWindowVisible(docB->GetLayoutFrame()->m_hWnd));
  EXPECT_FALSE(docB->IsShownInLayout());

  // An empty changed set: false, still current and notified.
  const std::size_t notified = recorder.log.size();
  CApplicationLayout unchanged;
  unchanged.m_placeholders = {Placement(a, {1, 1, 2, 2})};
  // The return value tells whether there was anything to apply. The window keeps {50, 50, 250,
  // 250} although the new current layout says {1, 1, 2, 2}, because index 0 is not in the changed
  // set.
  EXPECT_FALSE(ApplyLayoutToWindows(unchanged));
  EXPECT_EQ(recorder.log.size(), notified + 1);
  EXPECT_EQ(recorder.lastSize, 1u);
  EXPECT_EQ(ChildRect(docA), (Rect{50, 50, 250, 250}));
  EXPECT_EQ(GetCurrentLayout()->IndexOfPlaceholder(nullptr), -1);
  EXPECT_EQ(GetCurrentLayout()->IndexOfPlaceholder(a), 0);

  // A minimised placement: moved, then shown minimised.
  CApplicationLayout minimised;
  minimised.m_placeholders = {Placement(a, {0, 300, 160, 326}, 2)};
  minimised.m_changed = {0};
  ApplyLayoutToWindows(minimised);
  // The state is read from the window's own style bits, so the check does not depend on what the
  // layout recorded.
  EXPECT_TRUE(plat::ui::GetWindowLong(docA->GetLayoutFrame()->m_hWnd, -16) & win::WS_MINIMIZE);
  RemoveLayoutListener(&recorder);
}

// Works on the layout data alone: no document is opened and the rectangles stay empty.
TEST_F(EngineTest, GroupsExchangeAndSplitParts) {
  TestSeries* a = study->AddSeries(L"A", 0);
  TestSeries* b = study->AddSeries(L"B", 0);
  TestSeries* part = study->AddSeries(L"A.1", 0);
  // Naming A as its base puts the part in A's group, so placeholders 0 and 1 are treated as one
  // unit.
  part->m_base = a;
  part->m_part = 1;
  CApplicationLayout layout;
  layout.m_placeholders = {Placement(a, {}), Placement(part, {}), Placement(b, {})};
  layout.m_placeholders[1].splitPart = true;
  EXPECT_EQ(layout.GroupOfPlaceholder(0), (std::set<int>{0, 1}));
  EXPECT_EQ(layout.GroupOfSeries(b), (std::set<int>{2}));
  // An index past the end gives an empty set and is not an error.
  EXPECT_TRUE(layout.GroupOfPlaceholder(7).empty());
  // B into A's placeholder: the groups swap their base series.
  layout.ExchangeSeries(0, b);
  EXPECT_EQ(layout.m_placeholders[0].series, b);
  EXPECT_EQ(layout.m_placeholders[1].series, b);
  // Placeholder 2 receives A itself and not its part, because the exchange works with the base
  // series. Group {0, 1} takes B in both places, and group {2} takes A.
  EXPECT_EQ(layout.m_placeholders[2].series, a);
  EXPECT_EQ(layout.m_changed, (std::set<int>{0, 1, 2}));
  EXPECT_EQ(layout.m_seriesToActivate, b);
  layout.ExchangeSeries(2, nullptr);
  EXPECT_EQ(layout.m_placeholders[2].series, nullptr);
  // The set holds only 2 and not 0 and 1 from the exchange before, so each exchange starts its own
  // changed set.
  EXPECT_EQ(layout.m_changed, (std::set<int>{2}));
}

// Three scopes are nested: reset outside, lock inside it, plain updates innermost. Ending the
// inner two delivers nothing; ending the outermost delivers what has collected.
TEST_F(EngineTest, SuspendScopesDeliverAtMostOneOfEachAtTheOutermostEnd) {
  Recorder recorder;
  AddLayoutListener(&recorder);
  SuspendLayoutForReset(true);
  SuspendLayoutWithLock(true, true);
  SuspendLayoutUpdates(true);
  NotifyLayoutChanged(GetCurrentLayout());
  SuspendLayoutUpdates(false);
  SuspendLayoutWithLock(false, true);
  EXPECT_TRUE(recorder.log.empty());
  SuspendLayoutForReset(false);
  // The change notified inside the scopes does not appear as an entry of its own: the log holds
  // only the lock and then the reset.
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"lock", "reset"}));
  EXPECT_TRUE(IsLayoutLocked());
  // The lock outlives the scope that set it, and while it holds no new window is opened for a
  // series.
  EXPECT_FALSE(NewWindowForSeriesIfNoOther(study->AddSeries(L"X", 0), nullptr, false));
  recorder.log.clear();
  // The second argument of the opening call carries the wanted lock state, so an empty scope with
  // false is enough to unlock and notify.
  SuspendLayoutWithLock(true, false);
  SuspendLayoutWithLock(false, false);
  EXPECT_FALSE(IsLayoutLocked());
  EXPECT_EQ(recorder.log.front(), "lock");
  // The recorder lives on this stack frame and the listener list holds its address, so it must
  // leave the list before the test returns.
  RemoveLayoutListener(&recorder);
}

TEST_F(EngineTest, NewWindowForSeriesOpensPlacesAndRecordsIt) {
  TestSeries* a = study->AddSeries(L"A", 0);
  Recorder recorder;
  AddLayoutListener(&recorder);
  const Rect at{100, 100, 300, 260};
  EXPECT_TRUE(NewWindowForSeriesIfNoOther(a, &at, false));
  ILayoutDocument* doc = FindDocumentForSeries(a);
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(doc->IsShownInLayout());
  EXPECT_NE(GetCurrentLayout()->IndexOfPlaceholder(a), -1);
  // Opening, placing and recording the window count as a single change for listeners.
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"changed"}));
  // The screen rectangle shifted by the main frame's client origin, in the MDI client.
  plat::ui::Point origin{0, 0};
  // Mapping (0, 0) from the main window to the screen gives its client origin. With an origin of
  // (8, 50), for example, the left edge 100 becomes 92 and the top 100 becomes 50.
  plat::ui::MapWindowPoints(shell->mainHwnd, nullptr, &origin, 1);
  Rect expected = at;
  expected.Offset(-origin.x, -origin.y);
  EXPECT_EQ(ChildRect(static_cast<TestStudyDoc*>(doc)), expected);
  EXPECT_EQ(shell->main->MDIGetActive(), doc->GetLayoutFrame());
  // A second call finds the window.
  EXPECT_TRUE(NewWindowForSeriesIfNoOther(a, nullptr, true));
  // The second call succeeds without opening anything: true means that a window exists, not that
  // one was created.
  EXPECT_EQ(shell->Docs().size(), 1u);
  RemoveSeriesFromLayout(a);
  EXPECT_EQ(GetCurrentLayout()->IndexOfPlaceholder(a), -1);
  RemoveLayoutListener(&recorder);
}

// Listeners join and leave from four threads while the user-interface thread notifies.
TEST(LayoutListeners, JoinAndLeaveFromFourThreadsDuringTenThousandNotifications) {
  // Counts its calls and checks that the count only rises. The plain members are touched only in
  // callbacks, which run on the notifying thread.
  struct Counting : CApplicationLayoutListener {
    void OnStatusRefreshed() override {
      const int n = ++count;
      if (n <= last) ordered = false;
      last = n;
    }
    std::atomic<int> count{0};
    int last = 0;
    bool ordered = true;
  };
  // Writes its id into a shared log, so that the calling order of two listeners can be seen.
  struct Ordered : CApplicationLayoutListener {
    explicit Ordered(std::vector<int>* log, int id) : log(log), id(id) {}
    void OnStatusRefreshed() override { log->push_back(id); }
    std::vector<int>* log;
    int id;
  };
  Counting steady;
  std::vector<int> order;
  Ordered first(&order, 1), second(&order, 2);
  ASSERT_TRUE(AddLayoutListener(&first));
  ASSERT_TRUE(AddLayoutListener(&steady));
  ASSERT_TRUE(AddLayoutListener(&second));
  // Adding a listener again also returns true but registers nothing more; otherwise the log below
  // would read 1, 2, 2.
  ASSERT_TRUE(AddLayoutListener(&second));  // once only

  std::atomic<bool> stop{false};
  std::atomic<int> joins{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!stop) {
        // The object is freed at the end of each pass, right after its removal. A notification
        // must therefore no longer be using it once RemoveLayoutListener has returned.
        auto transient = std::make_unique<CApplicationLayoutListener>();
        if (AddLayoutListener(transient.get())) ++joins;
        // Gives the notifying thread a chance to run while the transient listener is registered.
        std::this_thread::yield();
        RemoveLayoutListener(transient.get());
      }
    });
  for (int i = 0; i < 10000; ++i) {
    order.clear();
    NotifyStatusRefreshed();
    // Checked directly after the call, so delivery has to be complete when it returns. The fixed
    // listeners must each be called once and in the order they joined, whatever the transient ones
    // do meanwhile.
    ASSERT_EQ(order, (std::vector<int>{1, 2})) << i;
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(steady.count, 10000);
  EXPECT_TRUE(steady.ordered);
  // Shows that the threads really joined during the run, without which the other checks would
  // prove nothing about concurrency.
  EXPECT_GT(joins, 0);
  RemoveLayoutListener(&first);
  RemoveLayoutListener(&steady);
  RemoveLayoutListener(&second);
}

TEST_F(EngineTest, BroadcastReachesThePriorsPaneAndTheStudyContainers) {
  TestSeries* a = study->AddSeries(L"A", 0);
  TestSeries* c = other->AddSeries(L"C", 0);
  TestStudyDoc* docA = shell->OpenDoc(a);
  TestStudyDoc* prior = shell->OpenDoc(c);
  // Supplies the receivers beyond the ordinary documents. By default it offers no prior document
  // and no running containers, so each stage can be switched on separately.
  struct Targets : IBroadcastTargets {
    plat::ui::Document* GetPriorSeriesDocument() override { return prior; }
    bool RunsStudyContainers() override { return containers; }
    std::vector<std::vector<plat::ui::Hwnd>> GetStudyContainerWindows() override { return windows; }
    plat::ui::Document* prior = nullptr;
    bool containers = false;
    std::vector<std::vector<plat::ui::Hwnd>> windows;
  } targets;
  targets.prior = prior;
  // Only the address of this local object is passed, so it is taken back with null at the end of
  // the test.
  SetBroadcastTargets(&targets);
  // Stage 2 ignores the study; stage 3 only while the containers run, skipping a window gone.
  CViewedIndicationEvent viewed;
  viewed.Broadcast(nullptr, study);
  EXPECT_EQ(docA->m_events.size(), 1u);
  // The prior's series belongs to the other study, so this event can only have come from stage 2.
  EXPECT_EQ(prior->m_events.size(), 1u);
  // A handle that belongs to no window created here, playing the part of one already destroyed.
  const plat::ui::Hwnd gone = plat::ui::MakeHwnd(4000, 77);
  // One inner list for each container. The lists are filled while the containers still count as
  // not running, so the next broadcast must ignore them.
  targets.windows = {{docA->GetLayoutFrame()->m_hWnd, gone}, {prior->GetLayoutFrame()->m_hWnd}};
  viewed.Broadcast(nullptr, study);
  EXPECT_EQ(docA->m_events.size(), 2u);
  targets.containers = true;
  viewed.Broadcast(nullptr, study);
  EXPECT_EQ(docA->m_events.size(), 4u);  // once per stage
  EXPECT_EQ(prior->m_events.size(), 3u);  // stage 2 only: its study differs in stage 3
  SetBroadcastTargets(nullptr);
}

TEST_F(EngineTest, NewWindowsCascadeInsideTheMonitorArea) {
  shell->cascade = true;
  Rect mdi;
  plat::ui::GetWindowRect(shell->main->m_hWndMDIClient, &mdi);
  // The cascade area is the MDI client in screen coordinates, the same system GetWindowRect uses
  // below, so no mapping is needed.
  shell->cascadeArea = mdi;
  std::vector<Rect> placed;
  for (const wchar_t* id : {L"A", L"B"}) {
    TestSeries* s = study->AddSeries(id, 0);
    ASSERT_TRUE(NewWindowForSeriesIfNoOther(s, nullptr, true));
    Rect r;
    plat::ui::GetWindowRect(FindDocumentForSeries(s)->GetLayoutFrame()->m_hWnd, &r);
    placed.push_back(r);
  }
  EXPECT_EQ(placed[0], (Rect{mdi.left, mdi.top, mdi.left + 200, mdi.top + 150}));
  // The second window keeps the 200 by 150 size and is moved by 30 both ways, so the right edge
  // goes from 200 to 230 and the bottom from 150 to 180.
  EXPECT_EQ(placed[1], (Rect{mdi.left + 30, mdi.top + 30, mdi.left + 230, mdi.top + 180}));
  // A cascade rectangle that leaves the area restarts the cascade.
  shell->cascadeStep = 100;
  TestSeries* c = study->AddSeries(L"C", 0);
  ASSERT_TRUE(NewWindowForSeriesIfNoOther(c, nullptr, true));
  Rect r;
  plat::ui::GetWindowRect(FindDocumentForSeries(c)->GetLayoutFrame()->m_hWnd, &r);
  // The third window lies exactly where the first one does, so the cascade went back to the corner
  // of the area and not on from the second window.
  EXPECT_EQ(r, placed[0]);
}
