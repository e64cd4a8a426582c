// Slice notices arriving on loading threads while the user-interface thread pages and paints.
// This group also runs under ThreadSanitizer (ViewsRace*).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "viewer/views/app_shell.h"
#include "viewer/views/http_listener.h"
#include "viewer/views/tests/frame_fixture.h"

namespace {

using namespace viewstest;
using namespace plat::ui;

// Its own name puts these tests in a group that the ViewsRace* filter selects; ViewsRaceRender
// below matches it too, ViewsNotices does not.
class ViewsRace : public FrameFixture {};

TEST_F(ViewsRace, SliceNoticesFromLoadingThreadsWhileTheWindowPages) {
  FakeSeries series(&study_, 64);
  series.layout.columns = 2;
  series.layout.rows = 2;
  TestSeriesDoc* doc = nullptr;
  TestChildFrame* frame = Open(&series, &doc);
  ASSERT_NE(frame, nullptr);
  doc->SetVisible(true);
  auto* view = static_cast<TestView*>(frame->GetZor2View());
  ASSERT_NE(view, nullptr);

  // Counts the loaders still at work, so that the paging loop goes on pumping messages until the
  // last one has finished.
  std::atomic<int> running{3};
  std::vector<std::thread> loaders;
  for (int t = 0; t < 3; ++t) {
    loaders.emplace_back([&, t] {
      // Thread t starts at image t and steps by 3. As 3 and 64 share no factor, 64 steps reach all
      // images, so the three threads also meet on the same slices.
      int i = t;
      for (int n = 0; n < 600; ++n) {
        FakeSlice& slice = series.Image(i % 64)->slice;
        slice.NotifyLoaded();
        for (IViewSliceNotifier* n : slice.Notifiers()) {
          n->OnSliceRefreshed(&slice);
          n->OnSliceWindowLevelChanged(&slice);
        }
        i += 3;
        // A pause after every sixteenth notice spreads the 600 notices over many paging rounds.
        if (n % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      --running;
    });
  }
  // Runs at least 200 rounds, and longer while a loader is still running.
  for (int round = 0; round < 200 || running > 0; ++round) {
    doc->SetPage(round % doc->GetPageCount(), true, false);
    // Rounds 25 and 125 tile with 3, rounds 75 and 175 with 2. The page count can change with the
    // tiling, so it is asked anew in each round.
    if (round % 50 == 25) doc->SetTiling(round % 100 == 25 ? 3 : 2, 2);
    testkit::PumpPending();
    UpdateWindow(view->m_hWnd);
  }
  // Join before the last pump, so that messages from late notices are handled too and no thread
  // still uses the series when the window closes.
  for (auto& t : loaders) t.join();
  testkit::PumpPending();
  EXPECT_EQ(view->graphicsTaken, 1);  // the first refresh only
  EXPECT_TRUE(doc->HasSeenFirstRefresh());
  CloseMain();
}

TEST_F(ViewsRace, RegistryMarksAndNoticesAcrossThreads) {
  CHttpListener registry;
  std::vector<std::unique_ptr<FakeSlice>> slices;
  for (int i = 0; i < 32; ++i) slices.push_back(std::make_unique<FakeSlice>(i));
  std::atomic<bool> stop{false};
  std::thread loader([&] {
    while (!stop) {
      for (auto& s : slices) s->NotifyImageChanged(false);
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 200; ++round) {
    // Slices come round again after 32 rounds, so registration meets slices that are still
    // registered as well as ones removed earlier.
    FakeSlice* s = slices[round % 32].get();
    registry.RegisterSlice(s);
    registry.MarkSlice(s, true);
    if (round % 3 == 0) registry.UnregisterSlice(s);
  }
  stop = true;
  loader.join();
  // 200 registrations of 32 slices may leave no more than 32 entries: registering a slice again
  // must not count it twice.
  EXPECT_LE(registry.GetRegisteredCount(), 32u);
}

}  // namespace

namespace {

using namespace viewstest;
using namespace plat::ui;


class ViewsNotices : public FrameFixture {};

TEST_F(ViewsNotices, ALoadedSliceIsRerenderedOnTheViewsThreadAndItsPageRepainted) {
  FakeSeries series(&study_, 6);
  TestSeriesDoc* doc = nullptr;
  TestChildFrame* frame = Open(&series, &doc);
  ASSERT_NE(frame, nullptr);
  doc->SetVisible(true);
  CZor2View* view = frame->GetZor2View();
  ASSERT_NE(view, nullptr);
  // Paints what opening left invalid, so that the update region found later comes from the notice.
  UpdateWindow(view->m_hWnd);
  std::thread loader([&] { series.Image(1)->slice.NotifyLoaded(); });
  loader.join();
  win::MSG msg{};
  // The join above ensures the message is already posted. It is taken from the queue but not
  // dispatched, so the repaint checked below does not depend on its handler.
  ASSERT_TRUE(PeekMessage(&msg, view->m_hWnd, CZor2View::WM_RERENDER_SLICE,
                          CZor2View::WM_RERENDER_SLICE, win::PM_REMOVE));
  // Cast to the interface first: lParam carries an IViewSlice pointer, whose address may differ
  // from that of the FakeSlice.
  EXPECT_EQ(msg.lParam, reinterpret_cast<win::LPARAM>(static_cast<IViewSlice*>(&series.Image(1)->slice)));
  Rect update{};
  EXPECT_TRUE(GetUpdateRect(view->m_hWnd, &update, win::FALSE));  // on the page: repainted
  UpdateWindow(view->m_hWnd);
  std::thread other([&] { series.Image(4)->slice.NotifyLoaded(); });  // page 2: no repaint
  other.join();
  EXPECT_FALSE(GetUpdateRect(view->m_hWnd, &update, win::FALSE));
  CloseMain();
}

}  // namespace

namespace {

using namespace viewstest;
using namespace plat::ui;

class ViewsRaceRender : public FrameFixture {};

TEST_F(ViewsRaceRender, TheBitmapThreadAsksForTheFrameWhileTheWindowChanges) {
  CBitmapProcessor processor;
  // Installed and started before the document opens; the processor is a local, so the pointer is
  // reset at the end, after Stop.
  SetBitmapProcessor(&processor);
  processor.Start();
  FakeSeries series(&study_, 8);
  TestSeriesDoc* plain = nullptr;
  TestChildFrame* frame = Open(&series, &plain);
  ASSERT_NE(frame, nullptr);
  plain->SetVisible(true);
  EXPECT_EQ(plain->GetRenderFrame(), frame->m_hWnd);
  for (int round = 0; round < 50; ++round) {
    SRenderRequest request;
    request.priority = 3;
    request.items = {round % 8};
    processor.QueueRequest(plain, request, true);
    processor.Wake();
    plain->SetPage(round % 4, true, false);
    // Hidden in every third round, beginning with round 0, so requests meet both states; round 49
    // leaves it visible.
    plain->SetVisible(round % 3 != 0);
    testkit::PumpPending();
  }
  CloseMain();  // closing removes the document from the processor first
  // Checked before Stop, so the empty queue is not the result of stopping the thread.
  EXPECT_EQ(processor.GetQueueSize(), 0u);
  processor.Stop();
  SetBitmapProcessor(nullptr);
}

}  // namespace
