/*
 * Runs the pop-up movie window on its own UI thread, feeds it fake series and checks which one it
 * plays, forgets, hides or gives up. The fixture starts a fresh thread with an empty frame cache
 * for each test. A test posts a series to the frame and then polls the frame's counters and
 * current series, because the result shows up on another thread. The fake series renders tiny
 * images, with an optional delay that keeps precaching busy long enough to be interrupted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"
#include "viewer/cine/cardio_graph.h"
#include "viewer/cine/movie_ctrl.h"
#include "viewer/cine/popup_movie.h"

namespace ui = plat::ui;

namespace {

class CPopupSeries : public IPopupMovieSeries {
 public:
  CPopupSeries(int count, int delayMs) : m_count(count), m_delay(delayMs) {}
  int GetImageCount() override { return m_count; }
  bool RenderFrame(int index, SMovieFrame* frame) override {
    if (m_delay) std::this_thread::sleep_for(std::chrono::milliseconds(m_delay));
    // Each image gets its own grey: index 0 is filled with 0x040404, index 5 with 0x181818.
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(16 * 16, 0x040404u * static_cast<unsigned>(index + 1));
    frame->width = frame->height = 16;
    frame->pixels = pixels->data();
    // The holder shares ownership of the buffer, so the raw pixel pointer stays valid after this
    // function returns.
    frame->holder = pixels;
    ++rendered;
    return true;
  }
  const void* GetStudy() override { return this; }
  bool AllImagesLoadedAlike() override { return true; }
  ui::Size GetFirstImageSize() override { return ui::Size{16, 16}; }
  // Atomic because the test thread reads it while another thread may be rendering.
  std::atomic<int> rendered{0};

 private:
  int m_count, m_delay;
};

// The predicate is tested before the clock, so a condition that comes true during the last sleep
// still counts as success.
bool WaitFor(const std::function<bool()>& pred, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class PopupMovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Headless();
    GetFrameCache().Clear();
    thread = RestartPopupMovieThread(nullptr);
    ASSERT_NE(thread, nullptr);
    // The new thread creates the window, so both the frame and its handle must exist before a test
    // uses them.
    ASSERT_TRUE(WaitFor([&] { return thread->GetFrame() && thread->GetFrame()->GetSafeHwnd(); }));
    frame = thread->GetFrame();
    frame->SetAnchorRect(ui::Rect{300, 300, 364, 364});
  }
  void TearDown() override {
    // The thread must have ended before its object is deleted. The cache is cleared last, after
    // the precache threads are done, so that nothing from this test reaches the next.
    thread->Quit(0);
    EXPECT_EQ(thread->Join(10000), 0u);
    delete thread;
    WaitForCardioPrecacheThreads(10000);
    GetFrameCache().Clear();
  }
  CPopupMovieThread* thread = nullptr;
  CZorPopupMovieFrame* frame = nullptr;
};

TEST_F(PopupMovieTest, SameSeriesTwiceForgetsItAThirdPlaysIt) {
  CPopupSeries series(6, 0), single(1, 0);
  frame->PostSeries(&series);
  ASSERT_TRUE(WaitFor([&] { return frame->GetPlayedCount() == 1; }));
  EXPECT_EQ(frame->GetCurrentSeries(), &series);
  EXPECT_TRUE(WaitFor([&] { return ui::IsWindowVisible(frame->GetSafeHwnd()) != 0; }));
  // Posting the series being shown works as a toggle: it clears the current series and adds no
  // play, so the count stays at 1 until the third post.
  frame->PostSeries(&series);
  ASSERT_TRUE(WaitFor([&] { return frame->GetCurrentSeries() == nullptr; }));
  EXPECT_EQ(frame->GetPlayedCount(), 1);
  frame->PostSeries(&series);
  ASSERT_TRUE(WaitFor([&] { return frame->GetPlayedCount() == 2; }));
  EXPECT_EQ(frame->GetCurrentSeries(), &series);
  // A series of one image is never shown; the pop-up hides.
  frame->PostSeries(&single);
  ASSERT_TRUE(WaitFor([&] { return !ui::IsWindowVisible(frame->GetSafeHwnd()); }));
  EXPECT_EQ(frame->GetPlayedCount(), 2);
  // Cancelling a series it does not show changes nothing.
  CZorPopupMovieFrame::CancelPopupMovie(&series);
}

TEST_F(PopupMovieTest, ASecondSeriesDuringPrecachingAbortsTheFirst) {
  // Thirty images at 20 ms each take about 600 ms one after another, so the second post arrives
  // while the first series is still being rendered.
  CPopupSeries slow(30, 20), next(5, 0);
  frame->PostSeries(&slow);
  ASSERT_TRUE(WaitFor([&] { return slow.rendered > 0; }));
  frame->PostSeries(&next);
  // A played count of 1 means that the slow series was never counted as played.
  ASSERT_TRUE(WaitFor([&] { return frame->GetCurrentSeries() == &next && frame->GetPlayedCount() == 1; }));
  EXPECT_EQ(frame->GetAbortedCount(), 1) << "the first handling gave up";
  EXPECT_GT(next.rendered, 0);
  // Cancelling the shown series hides the pop-up.
  CZorPopupMovieFrame::CancelPopupMovie(&next);
  ASSERT_TRUE(WaitFor([&] { return frame->GetCurrentSeries() == nullptr; }));
}

}  // namespace
