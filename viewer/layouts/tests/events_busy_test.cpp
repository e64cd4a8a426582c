// Application events as values, the busy scope, the deferred re-layout locks and the
// document-events filter stack.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "viewer/layouts/app_events.h"
#include "viewer/layouts/busy.h"

namespace {

// Keeps immediate and deferred runs in separate counters, so a test can tell whether a layout ran
// at the call or at a lock's release.
class Target : public CDeferredLayoutTarget {
 public:
  // Stands for RecalcLayout: deferred while locked.
  void Relayout() {
    // A false return means that no lock is held, so the work has to be done on the spot.
    if (!RequestDeferred()) ++direct;
  }
  void RunDeferredLayout() override { ++deferred; }
  int direct = 0;
  int deferred = 0;
};

}  // namespace

TEST(AppEvents, ZoomCopyAssignAndDiffers) {
  CZoomEvent a(2.0, 1, 0.5);
  a.m_flag = true;
  // Copy construction does not carry the flag over: the copy starts with false although the source
  // holds true.
  CZoomEvent copy(a);
  EXPECT_FALSE(copy.m_flag);
  EXPECT_FALSE(copy.Differs(a));  // the flag is not compared
  CZoomEvent target(1.0, 0, 0.0);
  target.m_flag = true;
  // Assignment takes over factor and mode but leaves the target's own flag alone, so the true set
  // above survives.
  target = CZoomEvent(3.0, 2, 0.0);
  EXPECT_TRUE(target.m_flag);
  EXPECT_EQ(target.m_factor, 3.0);
  EXPECT_EQ(target.m_mode, 2);

  // A NaN is unequal to itself, so the last two rows differ although both sides are built from the
  // same arguments.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    CZoomEvent x, y;
    bool differs;
  } cases[] = {
      {CZoomEvent(1.0, 1, 0.0), CZoomEvent(1.0, 1, 0.0), false},
      {CZoomEvent(1.0, 1, 0.0), CZoomEvent(1.0, 0, 0.0), true},
      {CZoomEvent(1.0, 1, 0.0), CZoomEvent(1.5, 1, 0.0), true},
      {CZoomEvent(1.0, 1, 0.0), CZoomEvent(1.0, 1, 0.1), true},
      {CZoomEvent(100, 100, 1.0), CZoomEvent(100, 90, 1.0), true},
      {CZoomEvent(nan, 1, 0.0), CZoomEvent(nan, 1, 0.0), true},
      {CZoomEvent(1.0, 1, nan), CZoomEvent(1.0, 1, nan), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.x.Differs(c.y), c.differs) << c.x.m_factor << " " << c.y.m_factor;

  // Two leading integers select the percent constructor. 100 by 100 is not custom while 120 by 100
  // is; the factor constructor leaves the percentages in a state that does not count as custom
  // either.
  EXPECT_FALSE(CZoomEvent(100, 100, 1.0).IsCustomPercent());
  EXPECT_TRUE(CZoomEvent(120, 100, 1.0).IsCustomPercent());
  EXPECT_FALSE(CZoomEvent(1.0, 0, 0.0).IsCustomPercent());
  // A fresh placeholder's zoom and the two constructors' modes.
  EXPECT_EQ(CZoomEvent(120, 80, 2.0).m_mode, 1);
  // The third argument, 2.0, does not land in m_second when percentages are given.
  EXPECT_EQ(CZoomEvent(120, 80, 2.0).m_second, 0.0);
  EXPECT_EQ(CZoomEvent(1.0, 0, 0.0).m_percentH, 100);
}

TEST(AppEvents, ScrollAndValueEventsStartAsTheSendersExpect) {
  // A page scroll built with an amount is relative, and one built without is absolute with amount
  // 0.
  CPageScrollEvent back(-1);
  EXPECT_EQ(back.m_amount, -1);
  EXPECT_EQ(back.m_absolute, 0);
  CPageScrollEvent absolute;
  EXPECT_EQ(absolute.m_amount, 0);
  EXPECT_EQ(absolute.m_absolute, 1);
  CImageScrollEvent image(7);
  EXPECT_EQ(image.m_amount, 7);
  EXPECT_EQ(image.m_absolute, 0);
  EXPECT_FALSE(image.m_notMoved);
  CScissorsEvent scissors;
  EXPECT_EQ(scissors.m_mode, 1);
  EXPECT_EQ(scissors.m_centreX, 0.5);
  CTriangulationEvent triangulation;
  EXPECT_FALSE(triangulation.m_valid);
  EXPECT_EQ(triangulation.m_point[2], 0.0);
  CPageLayoutEvent grid(2, 3);
  EXPECT_EQ(grid.m_extra[0], -1);
  CFiltersEvent filters;
  // The default event brings its own filter list and is marked as its owner.
  EXPECT_TRUE(filters.m_ownsList);
  EXPECT_NE(filters.m_filters, nullptr);
  // Unsorted on purpose of the check: the event has to keep the order 3, 1, 4 as given.
  const std::vector<std::int32_t> indexes{3, 1, 4};
  CRejectImageEvent reject(indexes);
  EXPECT_EQ(reject.m_indexes, indexes);
}

TEST(BusyState, BusyScopeCountsNestedScopes) {
  EXPECT_FALSE(XBusy::IsBusy());
  {
    XBusy outer;
    EXPECT_TRUE(XBusy::IsBusy());
    {
      XBusy inner;
      // The count is shared by all scopes, so the inner one raises it from 1 to 2.
      EXPECT_EQ(XBusy::Count(), 2);
    }
    // The end of the inner scope takes the count back to 1, which still means busy.
    EXPECT_TRUE(XBusy::IsBusy());
  }
  EXPECT_FALSE(XBusy::IsBusy());
}

TEST(BusyState, NestedLocksRunTheDeferredWorkOnceAtTheOuterRelease) {
  Target target;
  // Without a lock the request is refused and the layout runs directly.
  target.Relayout();
  EXPECT_EQ(target.direct, 1);
  {
    CMainFrameRecalcLayoutLock outer(&target);
    {
      CMainFrameRecalcLayoutLock inner(&target);
      // These two requests and the one after the inner release collapse into a single deferred
      // run.
      target.Relayout();
      target.Relayout();
    }
    // The inner release lowers the lock count from 2 to 1, and the deferred work waits for 0.
    EXPECT_EQ(target.deferred, 0);
    EXPECT_EQ(target.LockCount(), 1);
    target.Relayout();
  }
  EXPECT_EQ(target.deferred, 1);
  EXPECT_EQ(target.direct, 1);
  // The run consumes the pending request; otherwise the next lock, which requests nothing, would
  // run the layout a second time.
  EXPECT_FALSE(target.IsPending());
  // Locked with nothing requested: nothing runs.
  { CMultiMonitorMenuManagerLock lock(&target); }
  EXPECT_EQ(target.deferred, 1);
  // A null target is no error.
  { CMultiMonitorToolbarManagerLock lock(nullptr); }
  // An abandoned target is not touched at the release.
  {
    CMultiMonitorToolbarManagerLock lock(&target);
    // This request is dropped with the abandoned target, so deferred stays at 1 below.
    target.Relayout();
    lock.Abandon();
  }
  EXPECT_EQ(target.deferred, 1);
}

TEST(BusyState, FilterStackAsksOnlyTheTopFilter) {
  class SwallowAll : public CDocEventsFilter {
   public:
    bool Filter(CBaseMsg*) override { return true; }
  };
  CSynchonizeEvent sync;
  CZoomEvent zoom(1.0, 1, 0.0);
  CTriangulationEvent triangulation;
  CScissorsEvent scissors;
  CUpdateCrossRefEvent crossRef;
  // With no filter alive the stack has no top and nothing is swallowed.
  EXPECT_EQ(CDocEventsFilter::Top(), nullptr);
  EXPECT_FALSE(CDocEventsFilter::Swallows(&sync));
  {
    SwallowAll all;
    EXPECT_TRUE(CDocEventsFilter::Swallows(&zoom));
    {
      CApplyLayoutDocEventsFilter apply;
      EXPECT_EQ(CDocEventsFilter::Top(), &apply);
      for (CBaseMsg* e : std::initializer_list<CBaseMsg*>{&sync, &triangulation, &scissors, &crossRef})
        EXPECT_TRUE(CDocEventsFilter::Swallows(e));
      // The zoom passes although SwallowAll below would take it, which shows that lower filters
      // are not consulted.
      EXPECT_FALSE(CDocEventsFilter::Swallows(&zoom));
    }
    // The inner filter left the stack with its scope, so SwallowAll decides again.
    EXPECT_TRUE(CDocEventsFilter::Swallows(&zoom));
  }
  EXPECT_FALSE(CDocEventsFilter::Swallows(&sync));
}

namespace {

// Records the palette calls it receives and offers four images, two of which cannot be refreshed:
// index 2 is reported absent and index 3 has no slice.
class PaletteSeries : public CSequence {
 public:
  CStudyEnvelope* GetStudy() const override { return nullptr; }
  bool MatchesFeature(int, const std::wstring&) const override { return true; }
  int FeatureScore(int, const std::wstring&) const override { return 0; }
  void RequestPalette(const SPaletteRequest& r, bool flag) override {
    requests.push_back(r);
    flags.push_back(flag);
  }
  void RequestFusionPalette(const SPaletteRequest& r) override { fusion.push_back(r); }
  int GetImageCount() const override { return 4; }
  bool HasImage(int i) const override { return i != 2; }
  // The method is const but must hand out a mutable pointer, hence the cast.
  void* GetSliceAt(int i) const override { return i == 3 ? nullptr : const_cast<int*>(&slices[i]); }
  // Slices are elements of one array, so the pointer difference gives back the image index.
  void RefreshSlice(void* slice) override { refreshed.push_back(static_cast<int*>(slice) - slices); }
  std::vector<SPaletteRequest> requests, fusion;
  std::vector<bool> flags;
  std::vector<long> refreshed;
  int slices[4] = {};
};

class PaletteSlice : public IPaletteSlice {
 public:
  void RequestPalette(const SPaletteRequest& r) override { requests.push_back(r); }
  void RefreshInOwnerRenderer() override { ++refreshes; }
  std::vector<SPaletteRequest> requests;
  int refreshes = 0;
};

}  // namespace

TEST(AppEvents, PaletteRequestsOfKindsZeroToThree) {
  // Kinds 0 to 3 map to modes 1, 0, 2 and 3. Kinds 4 to 6 are ignored, and so is kind 0 when its
  // first value is 0.
  struct Case {
    int kind;
    int first;
    bool handled;
    int mode;
  } cases[] = {{0, 7, true, 1}, {1, 7, true, 0}, {2, 7, true, 2}, {3, 7, true, 3},
               {4, 7, false, 0}, {5, 7, false, 0}, {6, 7, false, 0}, {0, 0, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    CPaletteEvent event;
    event.m_kind = c.kind;
    event.m_values[0] = c.first;
    event.m_values[1] = 20;
    event.m_values[2] = 30;
    PaletteSeries series;
    event.ApplyToSequence(&series, true);
    // This call refreshes the images as well, so the expected refresh list holds 0, 1 twice.
    event.ApplyToFusionSequence(&series);
    PaletteSlice slice;
    event.ApplyToSlice(&slice);
    // Null targets must be accepted without effect for handled and ignored kinds alike.
    event.ApplyToSequence(nullptr, false);
    event.ApplyToSlice(nullptr);
    if (!c.handled) {
      EXPECT_TRUE(series.requests.empty());
      EXPECT_TRUE(series.fusion.empty());
      EXPECT_TRUE(slice.requests.empty());
      EXPECT_EQ(slice.refreshes, 0);
      continue;
    }
    // The first two values swap places in the request: values 7, 20, 30 of kind 0 become {1, 20,
    // 7, 30}.
    const SPaletteRequest expected{c.mode, 20, c.first, 30};
    EXPECT_EQ(series.requests, std::vector<SPaletteRequest>{expected});
    EXPECT_EQ(series.flags, std::vector<bool>{true});
    EXPECT_EQ(series.fusion, std::vector<SPaletteRequest>{expected});
    // Present images with a slice are refreshed: 0 and 1 (2 is absent, 3 has no slice).
    EXPECT_EQ(series.refreshed, (std::vector<long>{0, 1, 0, 1}));
    // A single slice gets 0 in the last field where the series gets the third value, 30.
    EXPECT_EQ(slice.requests, (std::vector<SPaletteRequest>{{c.mode, 20, c.first, 0}}));
    EXPECT_EQ(slice.refreshes, 1);
  }
}
