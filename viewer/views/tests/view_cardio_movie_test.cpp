// The cardiology movie command (668) of viewer/cine on a real image view: the view's series
// plays as a movie in a movie window over the view, and stops.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/com/activation.h"
#include "platform/ui/testkit.h"
#include "viewer/cine/cardio_cmd.h"
#include "viewer/cine/cardio_graph.h"
#include "viewer/cine/frame_cache.h"
#include "viewer/cine/movie_ctrl.h"
#include "viewer/views/tests/frame_fixture.h"
#include "viewer/views/tests/view_pixels.h"
#include "viewer/views/view_cine_cmds.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using namespace viewstest;

namespace {

// Movie frames of a series: flat grey images, brighter by index.
class FlatFrames final : public ICineFrameSeries {
 public:
  explicit FlatFrames(int count) : m_count(count) {}
  int GetImageCount() override { return m_count; }
  bool RenderFrame(int index, SMovieFrame* frame) override {
    // Adding 1 keeps frame 0 from being black. Each channel grows by 0x10 per frame, so index 11
    // gives 0xC0C0C0, and index 14 is the last one before a channel overflows.
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(64 * 64, 0x101010u * static_cast<unsigned>(index + 1));
    frame->width = frame->height = 64;
    frame->pixels = pixels->data();
    // The pixel pointer is raw, so the holder shares ownership of the buffer and keeps it valid
    // after this function returns.
    frame->holder = pixels;
    return true;
  }
  // The object's own address serves as the identity of its study.
  const void* GetStudy() override { return this; }
  double GetFrameRate() override { return 30.0; }

 private:
  int m_count;
};

// The views' series double that gives its images as movie frames.
class MovieSeries final : public IViewSeries {
 public:
  // Both parts get the same count, so each image of the view has a movie frame with the same
  // index.
  MovieSeries(FakeStudy* study, int count) : images(study, count, 64, 64), frames(count) {}
  int GetImageCount() override { return images.GetImageCount(); }
  IViewImage* GetImage(int index) override { return images.GetImage(index); }
  IViewStudy* GetStudy() override { return images.GetStudy(); }
  void SetDocument(CZor2Doc* d) override { images.SetDocument(d); }
  SViewLayoutData GetLayoutData() override { return images.GetLayoutData(); }
  void SetLayoutData(const SViewLayoutData& data) override { images.SetLayoutData(data); }
  std::wstring GetTitle(int page) override { return images.GetTitle(page); }
  bool HasCacheEntry() override { return true; }
  int GetCacheState() override { return images.GetCacheState(); }
  void SetCacheState(int flags, bool on) override { images.SetCacheState(flags, on); }
  void ClearCacheState() override { images.ClearCacheState(); }
  void SetVisibleImages(int first, int last, int direction) override {
    images.SetVisibleImages(first, last, direction);
  }
  // Returns a member, so the pointer is valid only as long as this series lives.
  ICineFrameSeries* GetMovieFrames() override { return &frames; }

  FakeSeries images;
  FlatFrames frames;
};

class ViewCardioMovieTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    CoInitialize(nullptr);
    // The frame cache is shared by the whole process; clearing it here and in TearDown keeps
    // frames of one test out of the next.
    GetFrameCache().Clear();
    SetImagePaneGraphicsHook(&AddPixelGraphic);
    // Set before the test opens a view, so that the view has the cine commands when the test looks
    // up kCmdCardio.
    SetViewCommandRegistrar(&RegisterCineCommands);
  }
  void TearDown() override {
    CloseMain();
    SetViewCommandRegistrar(nullptr);
    SetImagePaneGraphicsHook(nullptr);
    // Waiting comes before clearing, so that a precache thread still at work does not put frames
    // into the emptied cache, and before COM is shut down.
    WaitForCardioPrecacheThreads(10000);
    GetFrameCache().Clear();
    CoUninitialize();
  }
};

TEST_F(ViewCardioMovieTest, TheViewsSeriesPlaysAsAMovieOverTheView) {
  MovieSeries series(&study_, 12);
  TestSeriesDoc* doc = nullptr;
  TestChildFrame* frame = Open(&series, &doc);
  ASSERT_NE(frame, nullptr);
  frame->InitialUpdateFrame(doc, win::TRUE);
  frame->MoveWindow({0, 0, 420, 440}, win::TRUE);
  doc->SetTiling(1, 1);
  ui::testkit::PumpPending();
  auto* view = dynamic_cast<CZor2View*>(frame->GetActiveView());
  ASSERT_NE(view, nullptr);
  auto* cardio = dynamic_cast<CCardioCmd*>(view->FindCommand(CZor2View::kCmdCardio));
  ASSERT_NE(cardio, nullptr);
  // Comparing addresses proves that the view hands out the frames of this very series.
  EXPECT_EQ(view->GetCardioMovieView()->GetMovieSeries(), &series.frames);

  cardio->Activate();
  ASSERT_TRUE(cardio->IsActive());
  cardio->Show();
  cardio->PlayMovie(true);
  ASSERT_TRUE(cardio->IsMoviePlaying(true));
  CMovieCtrl* movie = cardio->GetMovieCtrl();
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(ui::GetParent(movie->m_hWnd), view->m_hWnd) << "the movie window lies over the view";
  // At 30 frames per second the third index is due after about a tenth of a second; the long limit
  // leaves room for a slow machine.
  EXPECT_TRUE(ui::testkit::PumpUntil([&] { return movie->GetCurrentFrame() > 2; }, 5000));
  EXPECT_EQ(cardio->GetFrameCount(), 12);
  cardio->StopMovie();
  EXPECT_TRUE(cardio->IsStopped(true));
  cardio->Deactivate();
  EXPECT_FALSE(cardio->IsActive());
  // The series lives on this function's stack and TearDown runs only after it is gone, so the
  // windows that use it are closed here already.
  CloseMain();
}

}  // namespace
