#include "viewer/model/series_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct SSeries {
  int number;
  int key;
  bool hidden = false;
  bool special = false;
  bool marked = false;
};

class CView : public ISeriesOrderView {
 public:
  explicit CView(std::vector<SSeries> s) : series(std::move(s)) {}
  int GetSeriesCount() const override { return static_cast<int>(series.size()); }
  bool IsHidden(int i) const override { return series[i].hidden; }
  bool IsSpecial(int i) const override { return series[i].special; }
  int GetSeriesNumber(int i) const override { return series[i].number; }
  int GetSeriesKey(int i) const override { return series[i].key; }
  bool IsFirstImageMarked(int i) const override { return series[i].marked; }
  std::vector<SSeries> series;
};

TEST(ModelSeriesOrder, NumbersAscendingMarkedLastAndTheMarker) {
  CView view({{3, 10}, {1, 11}, {2, 12, true}, {1, 13}, {5, 14, false, false, true}});
  CSeriesOrder order;
  // Hidden series are left out; equal numbers keep their study-file order.
  EXPECT_EQ(order.GetSeriesOrder(view, false), (std::vector<int>{1, 3, 0, 4}));
  EXPECT_EQ(order.GetSeriesOrderMap(view),
            (std::map<int, int>{{11, 0}, {13, 1}, {10, 2}, {14, 3}}));
  view.series[1].marked = true;
  EXPECT_EQ(order.GetSeriesOrder(view, true), (std::vector<int>{3, 0, 1, 4}));

  // A given order with the marker is kept while the count matches; an index out of range
  // drops it, and the rebuilt order keeps the marker.
  order.SetSeriesOrder(view, {CSeriesOrder::kMarker, 4, 3, 1, 0});
  EXPECT_EQ(order.GetSeriesOrder(view, false),
            (std::vector<int>{CSeriesOrder::kMarker, 4, 3, 1, 0}));
  order.SetSeriesOrder(view, {CSeriesOrder::kMarker, 9, 3});
  EXPECT_EQ(order.GetSeriesOrder(view, false),
            (std::vector<int>{CSeriesOrder::kMarker, 1, 3, 0, 4}));
}

TEST(ModelSeriesOrder, NeighboursSkipSpecialSeriesAndWrapInDisplayOrder) {
  CView view({{3, 10}, {1, 11}, {2, 12}, {4, 13, false, true}, {9, 14, true}});
  CSeriesOrder order;
  ASSERT_EQ(order.GetSeriesOrder(view, false), (std::vector<int>{1, 2, 0, 3}));
  EXPECT_EQ(order.GetAdjacentSeries(view, 1, false, false), 2);
  EXPECT_EQ(order.GetAdjacentSeries(view, 2, true, false), 1);
  EXPECT_EQ(order.GetAdjacentSeries(view, 0, false, false), -1);  // the next one is special
  EXPECT_EQ(order.GetAdjacentSeries(view, 1, true, false), -1);
  EXPECT_EQ(order.GetAdjacentSeries(view, 0, false, true), 1);   // round to the first
  EXPECT_EQ(order.GetAdjacentSeries(view, 1, true, true), 0);    // round to the last
  EXPECT_EQ(order.GetAdjacentSeries(view, 4, false, true), -1);  // hidden
}

}  // namespace
