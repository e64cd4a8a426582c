// The series document: the memory margin as a table, paging a long series within the budget,
// anatomical paging, and three documents following each other by every method.
#include "viewer/series/series_doc.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "viewer/series/tests/series_window_fixture.h"
#include "viewer/settings/scroll_options.h"
#include "viewer/settings/sync_settings.h"
#include "viewer/views/bitmap_processor.h"

namespace {

// Stands in for a real image with a position alone: it has no slice, so code paging over it has to
// take its place in the series from the slice location.
class PositionImage final : public IViewImage {
 public:
  explicit PositionImage(double location) : location_(location) {}
  IViewSlice* GetSlice() override { return nullptr; }
  plat::ui::Size GetImageSize() override { return {512, 512}; }
  double GetSliceLocation() override { return location_; }

 private:
  double location_;
};

class DocStudy final : public IViewStudy {
 public:
  explicit DocStudy(std::wstring key) : key_(std::move(key)) {}
  std::wstring GetStudyKey() override { return key_; }

 private:
  std::wstring key_;
};

// count images at start + i × spacing millimetres; rendered images tracked by index.
class RenderSeries final : public IViewSeries, public ISeriesDocumentSeries {
 public:
  // The study pointer is kept without ownership, so the study must outlive the series. With start
  // 10 and spacing 5, image 4 lies at 10 + 4 × 5 = 30 mm. The default of 512 × 512 × 4 gives
  // 1048576 bytes an image.
  RenderSeries(IViewStudy* study, int count, double start = 0, double spacing = 1,
               std::int64_t bytes = 512 * 512 * 4)
      : study_(study), bytes_(bytes) {
    for (int i = 0; i < count; ++i)
      images_.push_back(std::make_unique<PositionImage>(start + i * spacing));
  }
  // IViewSeries
  int GetImageCount() override { return static_cast<int>(images_.size()); }
  IViewImage* GetImage(int i) override {
    // An index outside the series gives null, so a caller may probe past either end.
    return i >= 0 && i < GetImageCount() ? images_[i].get() : nullptr;
  }
  IViewStudy* GetStudy() override { return study_; }
  void SetDocument(CZor2Doc*) override {}
  SViewLayoutData GetLayoutData() override { return layout_; }
  void SetLayoutData(const SViewLayoutData& d) override { layout_ = d; }
  std::wstring GetTitle(int) override { return L"S"; }
  bool HasCacheEntry() override { return false; }
  int GetCacheState() override { return 0; }
  void SetCacheState(int, bool) override {}
  void ClearCacheState() override {}
  void SetVisibleImages(int, int, int) override {}
  // ISeriesDocumentSeries
  std::int64_t BytesPerImage() override { return bytes_; }
  // Both ends of the range are kept. The call is counted even when it drops nothing, so releases
  // tells whether the document asked at all, while the return value is the number of images
  // dropped.
  int ReleaseOutside(int first, int last) override {
    ++releases;
    int n = 0;
    for (auto it = rendered.begin(); it != rendered.end();) {
      if (*it < first || *it > last) {
        // erase returns the following element, so the iterator advances here without the increment
        // of the other branch.
        it = rendered.erase(it);
        ++n;
      } else {
        ++it;
      }
    }
    return n;
  }
  // Renders at most one image a call and returns 0 once nothing within n of the page is left,
  // which is how a caller knows to stop. For page 4 to 7 and n = 2 in a long series, successive
  // calls render 4, 7, 5, 6, 3, 8, 2, 9 and then return 0.
  int PreRenderNext(int first, int last, int n, const plat::ui::Rect&,
                    const plat::ui::Rect&) override {
    for (int d = 0; d <= n; ++d) {
      for (int i : {first - d, last + d}) {
        if (i < 0 || i >= GetImageCount() || rendered.count(i)) continue;
        rendered.insert(i);
        return 1;
      }
      // The condition on d limits this loop to the first round, so the inner images of the page
      // come before the first neighbour outside it.
      for (int i = first; d == 0 && i <= last; ++i) {
        if (i < GetImageCount() && !rendered.count(i)) {
          rendered.insert(i);
          return 1;
        }
      }
    }
    return 0;
  }
  // Takes the z coordinate as the image index, which fits a series starting at 0 with 1 mm
  // spacing: 10.4 gives image 10 and 10.6 gives 11. Points beyond the ends give the first or last
  // image.
  int NearestImage(const double point[3]) override {
    const int i = static_cast<int>(point[2] + 0.5);
    return std::clamp(i, 0, GetImageCount() - 1);
  }

  // Public so that tests can fill and read it directly. The set is ordered, so its first and last
  // elements are the lowest and highest rendered index.
  std::set<int> rendered;
  int releases = 0;

 private:
  IViewStudy* study_;
  std::int64_t bytes_;
  SViewLayoutData layout_;
  std::vector<std::unique_ptr<PositionImage>> images_;
};

// Brings a document to page 0 of the given tiling. The document works on the caller's series, so
// tests declare the series first and locals are then destroyed in the right order, document before
// series.
std::unique_ptr<CSeriesDoc> OpenDoc(RenderSeries& series, int columns = 1, int rows = 1) {
  auto doc = std::make_unique<CSeriesDoc>();
  EXPECT_TRUE(doc->IsRegistered());
  doc->PrepareSequence(&series);
  doc->AttachSequence(&series);
  doc->SetTiling(columns, rows);
  doc->SetPage(0, false, false);
  return doc;
}

class SeriesDocTest : public ::testing::Test {
 protected:
  // The synchronisation settings are static and shared by all documents, so they are cleared
  // before as well as after each test; a flag left over would make the next test's documents
  // follow each other.
  void SetUp() override { Reset(); }
  void TearDown() override {
    Reset();
    GetScrollOptions() = CScrollOptions();
  }
  static void Reset() {
    SyncSettings::syncFlags = 0;
    SyncSettings::syncResetPending = false;
  }
  // Series made on ct_ belong to one study and those on mr_ to another, which is what the
  // inter-studies cases depend on.
  DocStudy ct_{L"CT"}, mr_{L"MR"};
};

}  // namespace

TEST_F(SeriesDocTest, KeepRangeForMemory) {
  // margin is the expected return value, the images kept on each side of first to last; releases
  // is how many times the series is expected to be asked to drop images. basis is the amount that
  // maxMemory is a percentage of when percentage is set.
  struct Case {
    const char* name;
    int count;
    std::int64_t bytes;
    bool limit, limitOption, percentage;
    int maxMemory, perPage, first, last;
    double basis;
    int margin;
    int releases;
  };
  // The limited margins fit half the budget in whole pages. 50 MB of 1000000 bytes holds 95 images
  // of 524288 bytes, and half of that is 47. At four per page the 95 images make 23 pages, half is
  // 11, so 44 images. Ten percent of 1000 MB holds 100 images of 1000000 bytes, so 50.
  const Case cases[] = {
      {"limit off", 200, 524288, false, true, false, 50, 1, 100, 100, 0, 200, 0},
      {"option off", 200, 524288, true, false, false, 50, 1, 100, 100, 0, 200, 0},
      {"50 MB, 512 kB images", 200, 524288, true, true, false, 50, 1, 100, 100, 0, 47, 1},
      {"50 MB, four per page", 200, 524288, true, true, false, 50, 4, 100, 103, 0, 44, 1},
      {"no bytes per image", 30, 0, true, true, false, 50, 2, 0, 1, 0, 60, 1},
      {"no images", 0, 524288, true, true, false, 50, 1, 0, 0, 0, 0, 0},
      {"10 percent of 1000 MB", 500, 1000000, true, true, true, 10, 1, 0, 0, 1000, 50, 1},
      {"no images per page", 30, 524288, true, true, false, 50, 0, 0, 0, 0, 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderSeries series(&ct_, c.count, 0, 1, c.bytes);
    // Everything starts rendered, so what is left afterwards shows exactly which images were
    // released.
    for (int i = 0; i < c.count; ++i) series.rendered.insert(i);
    CScrollOptions options;
    options.limitMemory = c.limitOption ? 1 : 0;
    options.percentage = c.percentage ? 1 : 0;
    options.maxMemory = c.maxMemory;
    EXPECT_EQ(CSeriesDoc::KeepRangeForMemory(&series, c.limit, c.perPage, c.first, c.last, options,
                                             c.basis),
              c.margin);
    EXPECT_EQ(series.releases, c.releases);
    // Without a release there is no window to compare, and reading the ends of an empty set would
    // be undefined.
    if (c.releases && c.count) {
      // The window is cut at the ends of the series. Page 100 with margin 47 keeps 53 to 147, 95
      // images; page 0 with margin 50 keeps 0 to 50, 51 images.
      const int low = std::max(0, c.first - c.margin);
      const int high = std::min(c.count - 1, c.last + c.margin);
      EXPECT_EQ(*series.rendered.begin(), low);
      EXPECT_EQ(*series.rendered.rbegin(), high);
      EXPECT_EQ(static_cast<int>(series.rendered.size()), high - low + 1);
    }
  }
}

// Paging the 120 images with a 20 MB budget: after every pre-render turn the rendered bytes
// stay within the budget and one page.
TEST_F(SeriesDocTest, PagingAlongSeriesStaysWithinTheBudget) {
  // A reference to the global options, which the document reads by itself; TearDown puts the
  // defaults back.
  CScrollOptions& options = GetScrollOptions();
  options.limitMemory = 1;
  options.percentage = 0;
  options.maxMemory = 20;
  for (const auto& [columns, rows] : {std::pair{1, 1}, std::pair{2, 2}}) {
    RenderSeries series(&ct_, 120);
    auto doc = OpenDoc(series, columns, rows);
    // One page of slack is 1048576 bytes for a single tile and 4194304 for 2 × 2, so the check
    // below allows at most 20 and 23 rendered images.
    const std::int64_t page = series.BytesPerImage() * columns * rows;
    SPreRenderJob job;
    job.hasEntry = true;
    std::size_t most = 0;
    for (int p = 0; p < doc->GetPageCount(); ++p) {
      doc->SetPage(p, true, false);
      // The cap of 200 turns is above the 120 images, so it ends the loop only if the document
      // keeps reporting work. Images rendered for earlier pages stay in the set, so the budget is
      // tested along the whole walk.
      for (int turn = 0; turn < 200 && doc->PreRenderAround(job); ++turn) {
        EXPECT_LE(static_cast<std::int64_t>(series.rendered.size()) * series.BytesPerImage(),
                  20 * 1000000 + page);
        most = std::max(most, series.rendered.size());
      }
      EXPECT_TRUE(series.rendered.count(p * columns * rows)) << "the page itself is rendered";
    }
    // Without this the budget check would also pass for a document that rendered nothing beyond
    // the visible page.
    EXPECT_GT(most, static_cast<std::size_t>(columns * rows));
  }
}

TEST_F(SeriesDocTest, PageDeltaForDistance) {
  RenderSeries series(&ct_, 100);
  auto doc = OpenDoc(series);
  doc->SetPage(10, false, false);
  GetScrollOptions().sensitivityRatio = 1;  // 5 pixels an image
  // The point lies at image 10, the current page. 25 pixels of travel at 5 pixels an image give 5
  // pages, and the sign of the travel gives the direction.
  SAnatomicPaging request;
  request.travel = 25;
  request.direction[2] = 2;  // normalised
  request.point[2] = 10;
  EXPECT_EQ(doc->PageDeltaForDistance(request), 5);
  request.travel = -25;
  EXPECT_EQ(doc->PageDeltaForDistance(request), -5);
  // With no length the direction can't be normalised; the answer must be no movement, although the
  // travel is still -25.
  request.direction[2] = 0;
  EXPECT_EQ(doc->PageDeltaForDistance(request), 0) << "zero direction";
}

// A leader and two followers, one of another study with other positions: each method, with
// inter-studies synchronisation off and on.
TEST_F(SeriesDocTest, FollowersPageByEveryMethod) {
  RenderSeries leaderSeries(&ct_, 40, 0, 2.5);  // 0 .. 97.5 mm
  RenderSeries sameStudy(&ct_, 80, 0, 1.25);    // 0 .. 98.75 mm
  RenderSeries otherStudy(&mr_, 20, 10, 5);     // 10 .. 105 mm
  auto leader = OpenDoc(leaderSeries);
  auto follower = OpenDoc(sameStudy);
  auto other = OpenDoc(otherStudy);
  struct Case {
    std::uint32_t flags;
    int followerStart, otherStart, leaderPage;
    int followerPage, otherPage;
  };
  // Relative number adds the leader's 12 pages to each start: 5 gives 17 and 2 gives 14. In the
  // relative position cases the other study starts at image 1, 15 mm, and moves by 30 mm to 45 mm,
  // which is image 7. Without kInterStudies it stays at its start page.
  const Case cases[] = {
      {SyncSettings::kAbsoluteNumber, 0, 0, 12, 12, 0},
      {SyncSettings::kAbsoluteNumber | SyncSettings::kInterStudies, 0, 0, 12, 12, 12},
      {SyncSettings::kRelativeNumber | SyncSettings::kInterStudies, 5, 2, 12, 17, 14},
      // 30 mm: image 24 of the same study, image 4 (30 mm) of the other
      {SyncSettings::kAbsolutePosition | SyncSettings::kInterStudies, 0, 0, 12, 24, 4},
      // relative: the follower's reference (image 8, 10 mm) moves by 30 mm to 40 mm
      {SyncSettings::kRelativePosition | SyncSettings::kInterStudies, 8, 1, 12, 32, 7},
      {SyncSettings::kRelativePosition, 8, 1, 12, 32, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags);
    // The start pages have to be in place before the reset, because the reset records the page
    // each document shows at that moment as its reference.
    leader->SetPage(0, false, false);
    follower->SetPage(c.followerStart, false, false);
    other->SetPage(c.otherStart, false, false);
    SyncSettings::syncFlags = c.flags;
    SyncSettings::syncResetPending = true;  // the relative methods start from here
    leader->SynchronizeOthers(false);       // the reset: every one records its reference
    EXPECT_FALSE(SyncSettings::syncResetPending);
    EXPECT_EQ(follower->GetReferenceIndex(), c.followerStart);
    // The leader's reference is page 0, so going to page 12 is a move of 12 images, or 30 mm.
    leader->SetPage(c.leaderPage, true, false);
    EXPECT_TRUE(leader->SynchronizeOthers(false));
    EXPECT_EQ(follower->GetPage(), c.followerPage);
    EXPECT_EQ(other->GetPage(), c.otherPage);
  }
}

TEST_F(SeriesDocTest, SynchronisationOffSendsNothing) {
  RenderSeries a(&ct_, 10), b(&ct_, 10);
  auto leader = OpenDoc(a);
  auto follower = OpenDoc(b);
  SyncSettings::syncFlags = SyncSettings::kOff;
  SyncSettings::syncResetPending = true;
  leader->SetPage(4, false, false);
  // Having nothing to send still counts as success, and the pending reset is left in place rather
  // than used up as it is when a method is on.
  EXPECT_TRUE(leader->SynchronizeOthers(false));
  EXPECT_TRUE(SyncSettings::syncResetPending);
  EXPECT_EQ(follower->GetPage(), 0);
  // The follower was on page 0 from the start, so the count of followed pages is what shows that
  // it was never paged.
  EXPECT_EQ(follower->GetFollowedPages(), 0);
}

namespace {

// A series whose pre-render turn takes a while, to close its document during one.
class SlowSeries final : public IViewSeries, public ISeriesDocumentSeries {
 public:
  explicit SlowSeries(IViewStudy* study) : inner_(study, 60) {}
  int GetImageCount() override { return inner_.GetImageCount(); }
  IViewImage* GetImage(int i) override { return inner_.GetImage(i); }
  IViewStudy* GetStudy() override { return inner_.GetStudy(); }
  void SetDocument(CZor2Doc*) override {}
  SViewLayoutData GetLayoutData() override { return inner_.GetLayoutData(); }
  void SetLayoutData(const SViewLayoutData& d) override { inner_.SetLayoutData(d); }
  std::wstring GetTitle(int) override { return L"S"; }
  bool HasCacheEntry() override { return false; }
  int GetCacheState() override { return 0; }
  void SetCacheState(int, bool) override {}
  void ClearCacheState() override {}
  void SetVisibleImages(int, int, int) override {}
  std::int64_t BytesPerImage() override { return inner_.BytesPerImage(); }
  int ReleaseOutside(int first, int last) override { return inner_.ReleaseOutside(first, last); }
  int PreRenderNext(int first, int last, int n, const plat::ui::Rect& s,
                    const plat::ui::Rect& d) override {
    // Counted before the sleep, so a turn shows up as soon as it starts, even if it never
    // finishes.
    ++turns;
    plat::Sleep(20);
    return inner_.PreRenderNext(first, last, n, s, d);
  }
  // Atomic because the processor's thread increments it while the test's thread reads it.
  std::atomic<int> turns{0};

 private:
  RenderSeries inner_;
};

// A series document whose render frame is a shown window of the test.
class FramedSeriesDoc final : public CSeriesDoc {
 public:
  // The window is only borrowed; the test destroys it after the document is gone.
  explicit FramedSeriesDoc(plat::ui::Hwnd frame) : frame_(frame) {}
  plat::ui::Hwnd GetRenderFrame() override { return frame_; }

 private:
  plat::ui::Hwnd frame_;
};

}  // namespace

// The processor's thread runs the document's turns one image at a time; the document closed
// during a turn waits for it, and nothing touches it afterwards.
TEST_F(SeriesDocTest, DocumentClosedWhileTheProcessorRunsItsTurn) {
  serieswintest::HeadlessScreen();
  const plat::ui::Hwnd frame = plat::ui::CreateWindowEx(
      0, L"Static", L"", plat::ui::win::WS_POPUP | plat::ui::win::WS_VISIBLE, 0, 0, 32, 32, {}, 0,
      nullptr, nullptr);
  ASSERT_NE(frame, nullptr);
  CBitmapProcessor processor;
  // The global pointer has to be set before the job is queued, since the document is never handed
  // the processor itself.
  SetBitmapProcessor(&processor);
  processor.Start();
  SlowSeries series(&ct_);
  auto doc = std::make_unique<FramedSeriesDoc>(frame);
  doc->PrepareSequence(&series);
  doc->AttachSequence(&series);
  // Page 30 of 60 has images left on both sides, so there is enough work for many turns.
  doc->SetPage(30, false, false);
  SPreRenderJob job;
  job.reason = 3;
  job.hasEntry = true;
  doc->QueueJob(job, false);
  // Waits up to 500 × 5 ms, 2.5 seconds, for the second turn to start, so the document is closed
  // while plenty of its work is still ahead.
  for (int i = 0; i < 500 && series.turns.load() < 2; ++i) plat::Sleep(5);
  EXPECT_GE(series.turns.load(), 2) << "turns follow each other while images are left";
  doc.reset();
  // Read only after the close has returned. The following 60 ms would fit about three turns of 20
  // ms, so a turn still running for the closed document would raise the count.
  const int turns = series.turns.load();
  plat::Sleep(60);
  EXPECT_EQ(series.turns.load(), turns);
  EXPECT_FALSE(processor.HasEntry(nullptr));
  // The processor is a local, so the global pointer is cleared before it stops and goes out of
  // scope.
  SetBitmapProcessor(nullptr);
  processor.Stop();
  plat::ui::DestroyWindow(frame);
}
