// Image and overlay sections reaching the open study while the reply streams, with the window
// messages they post to real (headless) windows, and eight listeners on eight threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <shared_mutex>
#include <thread>

#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/series/tests/reply_fixture.h"

namespace {

using namespace seriestest;
using namespace plat::ui;

// The static initialiser runs once per process, so SetUp can call this for each test while the
// headless screen starts a single time. The process id in the directory name keeps concurrent runs
// of the test binary apart.
void Headless() {
  static const bool ok = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("zor-series-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return testkit::StartHeadless(testkit::OneScreen(1280, 1024), dir.string());
  }();
  (void)ok;
}

// Messages received per window and message (wParam kept for 1136); 1074 copies are freed here.
struct Received {
  // Guards the three containers below. Proc fills them on whichever thread pumps the window, which
  // in the eight-listener test is the interface thread and not the one running the test body.
  std::mutex lock;
  std::map<std::pair<Hwnd, win::UINT>, int> counts;
  std::map<Hwnd, std::vector<int>> updates;  // 1136 wParams in order
  std::vector<std::wstring> imageIds;
  // Looking up a pair that was never received inserts a zero count, so an unseen message reads as
  // 0.
  int Count(Hwnd h, win::UINT m) {
    std::lock_guard<std::mutex> hold(lock);
    return counts[{h, m}];
  }
};
Received* g_received = nullptr;

// Counts the messages from 1074 to 1825 and keeps them from the default procedure. The lParam of
// 1074 is an owned std::wstring: a delivered message passes ownership to the receiver, so it is
// deleted here once its text has been copied out.
win::LRESULT Proc(Hwnd hwnd, win::UINT msg, win::WPARAM wp, win::LPARAM lp) {
  if (msg >= 1074 && msg <= 1825 && g_received) {
    std::lock_guard<std::mutex> hold(g_received->lock);
    ++g_received->counts[{hwnd, msg}];
    if (msg == 1136) g_received->updates[hwnd].push_back(static_cast<int>(wp));
    if (msg == 1074) {
      auto* copy = reinterpret_cast<std::wstring*>(lp);
      g_received->imageIds.push_back(*copy);
      delete copy;
    }
    return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

// Registers the window class on the first call and reuses it afterwards. The window belongs to the
// calling thread, so that same thread has to pump its messages.
Hwnd MakeWindow() {
  static const bool registered = [] {
    win::WNDCLASS wc{};
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = L"SeriesTestReceiver";
    return RegisterClass(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowEx(0, L"SeriesTestReceiver", L"", win::WS_POPUP, 0, 0, 8, 8, {}, 0, nullptr, nullptr);
}

// The documents, navigator and windows, as the upper modules would answer.
struct WindowsDouble : IStartupReplyWindows {
  // Called from listener threads, hence the shared lock against a thread that rewrites the map. A
  // negative image in the key matches the whole series: {1, -1} answers for images 0, 1 and 2 of
  // series 1, while {0, 1} answers for the second image of series 0 alone.
  std::vector<SImageSectionTarget> FindImageViews(CStudyEnvelope*, int series, int image) override {
    std::shared_lock<std::shared_mutex> hold(documents);
    std::vector<SImageSectionTarget> out;
    for (const auto& [key, target] : shown)
      if (key.first == series && (key.second == image || key.second < 0)) out.push_back(target);
    return out;
  }
  // Agrees to detach for the very first image and for no other, so a reply with six image sections
  // asks six times and succeeds once.
  bool DetachThumbnail(CStudyEnvelope*, int series, int image) override {
    ++detachAsked;
    return series == 0 && image == 0;
  }
  void ReattachThumbnail(CStudyEnvelope*, int, int) override { ++reattached; }
  void ReleaseThumbnailLocks() override { ++released; }
  // Series index 1 is the second series of the reply, the one written as IMAGE#2#n.
  bool IsReformattedDocumentSeries(CStudyEnvelope*, int series) override { return series == 1; }
  Hwnd GetMainFrame() override { return mainFrame; }
  Hwnd GetInnerFrame() override { return inner; }
  Hwnd GetVisiblePriorsDialog() override { return priors; }
  Hwnd GetPriorKeyImagesWindow() override { return keyImages; }
  Hwnd GetReferenceImagesView(CStudyEnvelope*) override { return refView; }
  void NotifyOverlayArrived(CStudyEnvelope*, int series, int image, bool pass) override {
    overlays.push_back({series, image, pass});
  }

  // Taken shared by the lookups in FindImageViews and exclusively by the thread that refills the
  // map below.
  std::shared_mutex documents;
  std::multimap<std::pair<int, int>, SImageSectionTarget> shown;  // image -1: a one-image series
  Hwnd mainFrame{}, inner{}, priors{}, keyImages{}, refView{};
  std::atomic<int> detachAsked{0}, reattached{0}, released{0};
  struct Overlay {
    int series, image;
    bool pass;
  };
  std::vector<Overlay> overlays;
};

// Installs the recorders as the process-wide services and windows the listeners talk to, and takes
// them out again after each test, since they are members that die with the fixture.
class ImageSections : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless();
    g_received = &received;
    SetStartupReplyServices(&services);
    SetStartupReplyWindows(&windows);
  }
  void TearDown() override {
    SetStartupReplyWindows(nullptr);
    SetStartupReplyServices(nullptr);
    // Pumps while g_received is still set, because Proc frees the string of a 1074 message only
    // then. Clearing the pointer first would leave queued copies without an owner.
    testkit::PumpPending();
    g_received = nullptr;
  }
  Received received;
  // Declared before the services, which keep a reference to it, so it is also destroyed after
  // them.
  Log log;
  RecordingServices services{log};
  WindowsDouble windows;
};

// Follows one reply of two series with three images each through the messages it causes. Section
// numbers start at 1 and the double's keys at 0, so IMAGE#1#2 reaches the entry {0, 1} and
// IMAGE#1#3 the entry {0, 2}.
TEST_F(ImageSections, ViewsThumbnailsAndWindowsAreToldByPostedMessages) {
  const Hwnd view = MakeWindow(), pane = MakeWindow(), frame = MakeWindow(), oneImage = MakeWindow();
  // Destroyed at once, so the handle stays non-null but names no window. The entry for image 2
  // uses it to show what happens when a view goes away between the begin and the end of a section.
  const Hwnd goneRoot = MakeWindow();
  DestroyWindow(goneRoot);
  windows.mainFrame = MakeWindow();
  windows.inner = MakeWindow();
  windows.priors = MakeWindow();
  windows.keyImages = MakeWindow();
  windows.refView = MakeWindow();
  windows.shown.insert({{0, 1}, {view, view, frame}});
  windows.shown.insert({{0, 2}, {pane, goneRoot, frame}});
  windows.shown.insert({{1, -1}, {oneImage, oneImage, oneImage}});

  RecordingListener l(log, true, true);
  l.realPosts = true;
  l.SetStudyArgument(L"CTPHANTOM");
  l.SetStudyKey(L"CTPHANTOM");
  ReplyOptions o;
  o.overlays = 1;
  const std::string reply = BuildReply(o);
  // Half the reply: the study holds sections before the reply ends.
  const std::size_t half = reply.find("[IMAGE#2#1]");
  // The header "[IMAGE#2#1]" has 11 characters and its line end 2, so half + 13 cuts the reply
  // right after that header line. By then the three sections of the first series are complete and
  // the fourth has just begun.
  ASSERT_TRUE(Feed(l, reply.substr(0, half + 13), 128));
  EXPECT_EQ(services.images.load(), 3) << "IMAGE#1#3 was handed on when IMAGE#2#1 began";
  EXPECT_EQ(l.ReplyFinishedEvent().Wait(0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(Feed(l, reply.substr(half + 13), 128));
  l.OnComplete();
  // Waits for the main frame's 1818 and then drains the queue, since messages for the other
  // windows may still be waiting when that one arrives.
  testkit::PumpUntil([&] { return received.Count(windows.mainFrame, 1818) == 1; });
  testkit::PumpPending();

  EXPECT_EQ(log.Count("image CTPHANTOM IMAGE#1#1 3 pass"), 1u) << "the pass-through flag goes with the section";
  EXPECT_EQ(received.updates[view], (std::vector<int>{0, 1})) << "begin and end around the section";
  EXPECT_EQ(received.updates[pane], (std::vector<int>{0})) << "no end for a pane whose root window is gone";
  // One 1133 for the section shown in view and one for the section shown in pane; both targets
  // name the same frame.
  EXPECT_EQ(received.Count(frame, 1133), 2);
  // Three sections with a begin and an end each give 6 updates, and one 1133 per section gives the
  // 3 below.
  EXPECT_EQ(received.Count(oneImage, 1136), 6) << "a one-image series view hears every section of its series";
  EXPECT_EQ(received.Count(oneImage, 1133), 3);
  EXPECT_EQ(received.Count(windows.inner, 1080), 3) << "sections of a reformatted-document series";
  EXPECT_EQ(received.Count(windows.priors, 1074), 6);
  EXPECT_EQ(received.Count(windows.keyImages, 1074), 6);
  EXPECT_EQ(received.Count(windows.refView, 1074), 6);
  // BuildReply writes the Image ID as 1.2.series.image, so the first section of the first series
  // carries 1.2.1.1.
  EXPECT_EQ(received.imageIds.front(), L"1.2.1.1");
  EXPECT_EQ(received.Count(windows.mainFrame, 1825), 1);
  EXPECT_EQ(received.Count(windows.mainFrame, 1818), 1);
  EXPECT_EQ(windows.detachAsked.load(), 6);
  // Matches the single pair, series 0 and image 0, for which DetachThumbnail answered true.
  EXPECT_EQ(windows.reattached.load(), 1);
  EXPECT_EQ(windows.released.load(), 5);
  ASSERT_EQ(windows.overlays.size(), 1u);
  EXPECT_TRUE(windows.overlays[0].pass);

  // Copies for a window that is gone are freed by the sender (ASan would see them leak).
  DestroyWindow(windows.priors);
  // The double keeps returning both dead handles, so the second reply really does post to windows
  // that no longer exist.
  DestroyWindow(windows.refView);
  RecordingListener again(log, false);
  again.realPosts = true;
  again.SetStudyArgument(L"CTPHANTOM");
  again.SetStudyKey(L"CTPHANTOM");
  ASSERT_TRUE(Feed(again, reply, 128));
  again.OnComplete();
  testkit::PumpPending();
  // Six from the first reply and six from the second, as the counts run on over the whole test.
  EXPECT_EQ(received.Count(windows.keyImages, 1074), 12);
  for (Hwnd h : {view, pane, frame, oneImage, windows.mainFrame, windows.inner, windows.keyImages}) DestroyWindow(h);
}

// Two overlay sections describe the same run of three frames. Both are handed on, yet the arrival
// is announced once and for the series instead of for a single image. The closing [General] line
// ends the second section, so no study end tag is needed.
TEST_F(ImageSections, AnOverlayRunOfSeveralFramesReportsTheSeries) {
  RecordingListener l(log, false);
  l.SetStudyArgument(L"CT");
  l.SetStudyKey(L"CT");
  ASSERT_TRUE(Feed(l,
                   "<study>\n[STUDY_DATA]\n</essentials>\n[IMAGE#1#1]\nImage ID=x\n"
                   "[OVERLAY#1#1#1]\nNumber Of Frames=3\nImage Frame Origin=5\n"
                   "[OVERLAY#1#1#2]\nNumber Of Frames=3\nImage Frame Origin=5\n[General]\n",
                   128));
  EXPECT_EQ(log.Count("overlay CT OVERLAY#1#1#1"), 1u);
  EXPECT_EQ(log.Count("overlay CT OVERLAY#1#1#2"), 1u);
  EXPECT_EQ(log.Count("series-overlay-arrived 0"), 1u);
  // Count compares from the start of the line, so the "series-overlay-arrived" line is not counted
  // here.
  EXPECT_EQ(log.Count("overlay-arrived"), 0u);
  ASSERT_EQ(windows.overlays.size(), 1u);
  EXPECT_EQ(windows.overlays[0].image, 5) << "the shown images of the frame origin as written";
}

// Eight threads each stream 2000 sections, 4 series of 500 images, while an interface thread keeps
// replacing the shown views. The expected total is 16000 sections, with each begin message matched
// by an end even when the view's entry vanished in between.
TEST_F(ImageSections, EightListenersOnEightThreadsWhileTheInterfaceWalksTheDocuments) {
  constexpr int kListeners = 8;
  constexpr int kSections = 2000;
  std::atomic<bool> stop{false};
  std::atomic<Hwnd> uiView{};
  std::thread ui([&] {
    // Made on this thread because window messages are served by the thread that owns the window.
    const Hwnd v = MakeWindow();
    uiView = v;
    int round = 0;
    while (!stop) {
      {
        std::unique_lock<std::shared_mutex> hold(windows.documents);
        windows.shown.clear();
        // The shown image moves through indices 0 to 49 of each of the four series, so lookups
        // sometimes hit a view and sometimes miss, depending on the timing.
        for (int s = 0; s < 4; ++s) windows.shown.insert({{s, (round + s) % 50}, {v, v, v}});
      }
      ++round;
      testkit::PumpPending();
      std::this_thread::yield();
    }
    // The condition is never true, so this pumps until its limit and serves what the listeners
    // posted last. Destroying the window sooner would drop end messages and spoil the parity
    // check.
    testkit::PumpUntil([&] { return false; }, 200);
    DestroyWindow(v);
  });
  while (!uiView.load()) std::this_thread::yield();
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<RecordingListener>> listeners;
  for (int i = 0; i < kListeners; ++i) {
    // The vector is filled before the first thread starts, so it cannot reallocate while the
    // threads index into it.
    listeners.push_back(std::make_unique<RecordingListener>(log, i == 0));
    listeners.back()->realPosts = true;
    listeners.back()->SetStudyArgument(L"S" + std::to_wstring(i));
    listeners.back()->SetStudyKey(L"S" + std::to_wstring(i));
  }
  for (int i = 0; i < kListeners; ++i) {
    threads.emplace_back([&, i] {
      ReplyOptions o;
      o.study = "S" + std::to_string(i);
      o.series = 4;
      o.imagesPerSeries = kSections / 4;
      o.extraFiles = false;
      Feed(*listeners[static_cast<std::size_t>(i)], BuildReply(o), 128);
      listeners[static_cast<std::size_t>(i)]->OnComplete();
    });
  }
  // The listeners are joined before the interface thread is told to stop, which keeps the window
  // alive for as long as something can still be posted to it.
  for (auto& t : threads) t.join();
  stop = true;
  ui.join();
  EXPECT_EQ(services.images.load(), kListeners * kSections) << "nothing lost";
  for (const auto& l : listeners) {
    EXPECT_EQ(l->GetImageSectionCount(), static_cast<unsigned>(kSections));
    EXPECT_EQ(l->ReplyFinishedEvent().Wait(0), WAIT_OBJECT_0);
  }
  const Hwnd v = uiView.load();
  // Read without the lock, which is fine once the interface thread and the listeners have been
  // joined.
  EXPECT_EQ(received.updates[v].size() % 2, 0u) << "every begin has its end";
}

}  // namespace
