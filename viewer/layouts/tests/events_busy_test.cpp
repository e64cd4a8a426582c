// Application events as values, the busy scope, the deferred re-layout locks and the
// document-events filter stack.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "viewer/layouts/app_events.h"
#include "viewer/layouts/busy.h"

namespace {

class Target : public CDeferredLayoutTarget {
 public:
  // Stands for RecalcLayout: deferred while locked.
  void Relayout() {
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
  CZoomEvent copy(a);
  EXPECT_FALSE(copy.m_flag);
  EXPECT_FALSE(copy.Differs(a));  // the flag is not compared
  CZoomEvent target(1.0, 0, 0.0);
  target.m_flag = true;
  target = CZoomEvent(3.0, 2, 0.0);
  EXPECT_TRUE(target.m_flag);
  EXPECT_EQ(target.m_factor, 3.0);
  EXPECT_EQ(target.m_mode, 2);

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

  EXPECT_FALSE(CZoomEvent(100, 100, 1.0).IsCustomPercent());
  EXPECT_TRUE(CZoomEvent(120, 100, 1.0).IsCustomPercent());
  EXPECT_FALSE(CZoomEvent(1.0, 0, 0.0).IsCustomPercent());
  // A fresh placeholder's zoom and the two constructors' modes.
  EXPECT_EQ(CZoomEvent(120, 80, 2.0).m_mode, 1);
  EXPECT_EQ(CZoomEvent(120, 80, 2.0).m_second, 0.0);
  EXPECT_EQ(CZoomEvent(1.0, 0, 0.0).m_percentH, 100);
}

TEST(AppEvents, ScrollAndValueEventsStartAsTheSendersExpect) {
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
  EXPECT_TRUE(filters.m_ownsList);
  EXPECT_NE(filters.m_filters, nullptr);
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
      EXPECT_EQ(XBusy::Count(), 2);
    }
    EXPECT_TRUE(XBusy::IsBusy());
  }
  EXPECT_FALSE(XBusy::IsBusy());
}

TEST(BusyState, NestedLocksRunTheDeferredWorkOnceAtTheOuterRelease) {
  Target target;
  target.Relayout();
  EXPECT_EQ(target.direct, 1);
  {
    CMainFrameRecalcLayoutLock outer(&target);
    {
      CMainFrameRecalcLayoutLock inner(&target);
      target.Relayout();
      target.Relayout();
    }
    EXPECT_EQ(target.deferred, 0);
    EXPECT_EQ(target.LockCount(), 1);
    target.Relayout();
  }
  EXPECT_EQ(target.deferred, 1);
  EXPECT_EQ(target.direct, 1);
  EXPECT_FALSE(target.IsPending());
  // Locked with nothing requested: nothing runs.
  { CMultiMonitorMenuManagerLock lock(&target); }
  EXPECT_EQ(target.deferred, 1);
  // A null target is no error.
  { CMultiMonitorToolbarManagerLock lock(nullptr); }
  // An abandoned target is not touched at the release.
  {
    CMultiMonitorToolbarManagerLock lock(&target);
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
      EXPECT_FALSE(CDocEventsFilter::Swallows(&zoom));
    }
    EXPECT_TRUE(CDocEventsFilter::Swallows(&zoom));
  }
  EXPECT_FALSE(CDocEventsFilter::Swallows(&sync));
}
