/*
 * Checks how CHttpListener forwards load notices to the main frame and keeps track of registered
 * slices. A notice raised through the cache factory's global receiver reaches the frame window as
 * WM_LOAD_FINISHED, and MainFrameProc stores its WPARAM in g_loadNotices, so a test has to pump
 * the queue before it looks there. The fixture installs the shell that supplies the frame window
 * before a listener is built, because the constructor already sends a notice.
 */
#include "viewer/views/http_listener.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/views/app_shell.h"
#include "viewer/views/tests/fake_slice.h"
#include "viewer/views/tests/views_fixture.h"

namespace {

using namespace plat::ui;
using viewstest::FakeSlice;

// Global because the plain window procedure cannot reach the fixture; SetUp empties it so that
// notices of one test do not count in the next.
std::vector<win::WPARAM> g_loadNotices;

win::LRESULT MainFrameProc(Hwnd hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
  if (msg == CHttpListener::WM_LOAD_FINISHED) {
    g_loadNotices.push_back(wp);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

class MainFrameShell final : public IViewsAppShell {
 public:
  Hwnd GetMainFrameWindow() override { return frame; }
  bool IsSingleSeries() override { return singleSeries; }
  Hwnd frame{};
  bool singleSeries = false;
};

class HttpListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewstest::Headless();
    // The static initialiser registers the class once per process, and later tests reuse the
    // stored result with a new window of the same class.
    static const bool registered = [] {
      win::WNDCLASS wc{};
      wc.lpfnWndProc = &MainFrameProc;
      wc.lpszClassName = L"HttpListenerTestMainFrame";
      return RegisterClass(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    shell.frame = CreateWindowEx(0, L"HttpListenerTestMainFrame", L"", win::WS_POPUP, 0, 0, 10,
                                 10, {}, 0, nullptr, nullptr);
    SetViewsAppShell(&shell);
    g_loadNotices.clear();
  }
  void TearDown() override {
    SetViewsAppShell(nullptr);
    DestroyWindow(shell.frame);
  }
  // What the file cache does when an entry has finished loading.
  static void CacheReportsFinished(ILayer* layer) {
    ILoadNotify::CallLive(CCacheFactory::GetInstance()->GetGlobalReceiver(),
                          [&](ILoadNotify* r) { r->LoadFinished(layer); });
  }
  MainFrameShell shell;
};

TEST_F(HttpListenerTest, LoadNoticesReachTheMainFrameOncePerEntryAlsoAfterAReplacement) {
  auto* first = new CHttpListener;
  testkit::PumpPending();
  ASSERT_EQ(g_loadNotices, std::vector<win::WPARAM>{0});  // the constructor's notice
  // Made-up addresses serve as layers: the test only compares them with the WPARAM values that
  // come back.
  auto* entryA = reinterpret_cast<ILayer*>(0x1000);
  auto* entryB = reinterpret_cast<ILayer*>(0x2000);
  std::thread loader([&] { CacheReportsFinished(entryA); });  // from a loading thread
  // Joining before pumping makes sure the worker's call has returned, so the check does not depend
  // on timing.
  loader.join();
  testkit::PumpPending();
  EXPECT_EQ(g_loadNotices, (std::vector<win::WPARAM>{0, 0x1000}));

  g_loadNotices.clear();
  auto* second = new CHttpListener;
  EXPECT_EQ(CHttpListener::GetRegistry(), second);
  CacheReportsFinished(entryB);
  testkit::PumpPending();
  EXPECT_EQ(g_loadNotices, (std::vector<win::WPARAM>{0, 0x2000}));  // once, not twice
  // Deleting the replaced listener must leave the registry alone, since it already points to the
  // second one.
  delete first;
  EXPECT_EQ(CHttpListener::GetRegistry(), second);
  g_loadNotices.clear();
  CacheReportsFinished(entryA);
  // The notice for entryA was raised while this listener lived and still arrives after its
  // deletion; the one for entryB comes too late.
  delete second;
  EXPECT_EQ(CHttpListener::GetRegistry(), nullptr);
  CacheReportsFinished(entryB);  // nobody listens
  testkit::PumpPending();
  EXPECT_EQ(g_loadNotices, std::vector<win::WPARAM>{0x1000});
}

TEST_F(HttpListenerTest, NoticesWithoutAMainFrameAreDropped) {
  // Without a frame even the constructor's notice is lost, so the list is empty and does not hold
  // a 0.
  shell.frame = {};
  CHttpListener registry;
  CacheReportsFinished(reinterpret_cast<ILayer*>(0x3000));
  testkit::PumpPending();
  EXPECT_TRUE(g_loadNotices.empty());
}

TEST_F(HttpListenerTest, RegisteredSlicesCarryTheirFlagsAndLeaveWhenTheyGo) {
  CHttpListener registry;
  FakeSlice a(0), b(1);
  registry.RegisterSlice(&a);
  // A repeated registration is not counted, so the single UnregisterSlice below is enough to bring
  // the count to 0.
  registry.RegisterSlice(&a);
  EXPECT_EQ(registry.GetRegisteredCount(), 1u);
  EXPECT_EQ(a.GetCacheState(), EICS_VISIBLE);
  EXPECT_TRUE(a.HasNotifier(&registry));
  registry.MarkSlice(&a, true);
  EXPECT_EQ(a.GetCacheState(), EICS_VISIBLE | EICS_ACTIVE);
  registry.UnregisterSlice(&a);
  EXPECT_EQ(a.GetCacheState(), EICS_ACTIVE);  // marking is never undone here
  EXPECT_FALSE(a.HasNotifier(&registry));
  EXPECT_EQ(registry.GetRegisteredCount(), 0u);
  // With a single series, marking as active sets the visible flag only.
  shell.singleSeries = true;
  registry.MarkSlice(&b, true);
  EXPECT_EQ(b.GetCacheState(), EICS_VISIBLE);
  {
    // The slice is destroyed while still registered, and its entry has to vanish without a call to
    // UnregisterSlice here.
    FakeSlice going(2);
    registry.RegisterSlice(&going);
    EXPECT_TRUE(registry.IsRegistered(&going));
  }
  EXPECT_EQ(registry.GetRegisteredCount(), 0u);
}

TEST(CacheStateNames, OverlayStateLine) {
  EXPECT_EQ(CacheStateNames(0), L"");
  EXPECT_EQ(CacheStateNames(EICS_VISIBLE | EICS_ACTIVE), L"\tEICS_VISIBLE\n\tEICS_ACTIVE");
  EXPECT_EQ(CacheStateNames(31), L"\tEICS_NAVIGATOR\n\tEICS_VISIBLE\n\tEICS_ACTIVE\n\tEICS_FOR_CINE"
                                 L"\n\tEICS_MAX_PRIORITY");
}

}  // namespace
