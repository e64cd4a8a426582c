/*
 * Tests the orders in which a series of envelopes can be listed: by position, by date and by
 * study. Each function returns indexes into the records it was given, so the records themselves
 * stay in load order. One table drives all five calls, and every case states all five results,
 * including those its name does not mention.
 */
#include "viewer/model/envelope_order.h"

#include <gtest/gtest.h>

namespace {

// Dates are counted in days, so a second is 1/86400 of one.
constexpr double kSecond = 1.0 / 86400.0;

// A negative seconds value leaves the date unset, and study -1 stands for no study key.
SEnvelopeOrderRecord At(double x, double y, double z, double seconds = -1, int study = -1) {
  SEnvelopeOrderRecord r;
  r.position = S3dPoint(x, y, z);
  if (seconds >= 0) r.imageDate = {44000.5 + seconds * kSecond, DateStatus::valid};
  r.studyKey = study;
  return r;
}

struct OrderCase {
  const char* name;
  std::vector<SEnvelopeOrderRecord> records;
  // Expected record indexes in listing order: {1, 0, 2} puts the second loaded record first.
  std::vector<int> spatial, dateAscending, dateDescending, studyAscending, studyDescending;
};

TEST(EnvelopeOrderTest, OrdersByTable) {
  SEnvelopeOrderRecord missing = At(0, 0, 9);
  // Its z of 9 would be the largest of the case, so it would show in the result if it were not
  // skipped.
  missing.present = false;
  const OrderCase cases[] = {
      {"axial stack by z",
       {At(0, 0, 2, 3), At(0, 0, 1, 2), At(0, 0, 3, 1)},
       {1, 0, 2}, {2, 1, 0}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
      // The first loaded image has the largest z: the whole order turns round.
      {"reversal",
       {At(0, 0, 5, 0), At(0, 0, 1, 0), At(0, 0, 2, 0), At(0, 0, 3, 0)},
       {0, 3, 2, 1}, {0, 1, 2, 3}, {3, 2, 1, 0}, {0, 1, 2, 3}, {0, 1, 2, 3}},
      // Two images at one position of a stack: 0.3 s apart is one time (load order kept),
      // 0.6 s apart the earlier comes first.
      {"0.3 s is one time, load order kept",
       {At(0, 0, 0, 10.3), At(0, 0, 0, 10.0), At(0, 0, 1, 20)},
       {0, 1, 2}, {0, 1, 2}, {2, 1, 0}, {0, 1, 2}, {0, 1, 2}},
      {"0.6 s is earlier",
       {At(0, 0, 0, 10.6), At(0, 0, 0, 10.0), At(0, 0, 1, 20)},
       {1, 0, 2}, {1, 0, 2}, {2, 0, 1}, {0, 1, 2}, {0, 1, 2}},
      // One position only: every step is 0, axis x is chosen and nothing is sorted.
      {"undated images after dated ones ascending, before them descending",
       {At(0, 0, 0), At(0, 0, 0, 5), At(0, 0, 0), At(0, 0, 0, 1)},
       {0, 1, 2, 3}, {3, 1, 0, 2}, {2, 0, 1, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}},
      {"study keys, -1 last ascending and first descending",
       {At(0, 0, 0, 1, 7), At(0, 0, 0, 2, -1), At(0, 0, 0, 3, 3), At(0, 0, 0, 4, 7)},
       {0, 1, 2, 3}, {0, 1, 2, 3}, {3, 2, 1, 0}, {2, 0, 3, 1}, {1, 0, 3, 2}},
      {"a missing envelope takes no place",
       {At(0, 0, 2, 1), missing, At(0, 0, 1, 2)},
       {2, 0}, {0, 2}, {2, 0}, {0, 2}, {0, 2}},
      {"spread along y", {At(0, 1, 0), At(0, 3, 0), At(1, 2, 0)}, {0, 2, 1}, {0, 1, 2}, {2, 1, 0},
       {0, 1, 2}, {0, 1, 2}},
      {"empty", {}, {}, {}, {}, {}, {}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildSpatialOrder(c.records), c.spatial);
    EXPECT_EQ(BuildDateOrder(c.records, false), c.dateAscending);
    // The descending date order is the ascending one read backwards, equal dates included: {0, 1,
    // 2} turns into {2, 1, 0}. The study order differs, as records of one key keep their load
    // order both ways: keys 7, -1, 3, 7 give {2, 0, 3, 1} and {1, 0, 3, 2}.
    EXPECT_EQ(BuildDateOrder(c.records, true), c.dateDescending);
    EXPECT_EQ(BuildStudyOrder(c.records, false), c.studyAscending);
    EXPECT_EQ(BuildStudyOrder(c.records, true), c.studyDescending);
  }
}

TEST(EnvelopeOrderTest, DatesAreEqualOnlyWhenBothAreValidAndWithinHalfASecond) {
  const DateValue a{44000.5, DateStatus::valid};
  EXPECT_TRUE(OrderDatesEqual(a, {44000.5 + 0.49 * kSecond, DateStatus::valid}));
  EXPECT_FALSE(OrderDatesEqual(a, {44000.5 + 0.51 * kSecond, DateStatus::valid}));
  EXPECT_FALSE(OrderDatesEqual(a, {44000.5, DateStatus::invalid}));
  // Two dates without a value are not equal even to each other.
  EXPECT_FALSE(OrderDatesEqual({0, DateStatus::null}, {0, DateStatus::null}));
}

}  // namespace
