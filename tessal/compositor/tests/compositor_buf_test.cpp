/*
 * Checks how a surface is carried over when the view region moves, and how a list of pending
 * regions trims, merges and hands out work. The surface tests fill a small buffer with samples
 * that name their own row and column, run initialise_surface and compare each sample with the
 * place it should have come from. The region tests add rectangles and look at what stays listed.
 * Rectangles are written as row, column, height, width.
 */
#include "tessal/compositor/compositor_buf.h"

#include <gtest/gtest.h>

namespace {

// A 6 x 8 buffer whose samples tell their position (row * 100 + column).
struct Surface {
  zor_compositor_buf16 buf;
  Surface() {
    buf.samples = new std::uint16_t[48];
    buf.row_gap = 8;
    buf.alloc_rows = 6;
    buf.alloc_cols = 8;
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 8; ++c) buf.samples[r * 8 + c] = static_cast<std::uint16_t>(r * 100 + c);
  }
  std::uint16_t at(int r, int c) const { return buf.samples[r * 8 + c]; }
};

TEST(CompositorBuffers, MovingTheViewWithinOneBufferKeepsTheOverlap) {
  const zor_dims old_region(10, 20, 6, 8);
  struct Case {
    const char* what;
    zor_dims region;  // the new view region, same size
  } cases[] = {
      {"one row down", zor_dims(11, 20, 6, 8)},
      {"one row up", zor_dims(9, 20, 6, 8)},
      {"one column right", zor_dims(10, 21, 6, 8)},
      {"one column left", zor_dims(10, 19, 6, 8)},
      {"diagonal", zor_dims(12, 18, 6, 8)},
  };
  for (const Case& c : cases) {
    Surface s;
    // Source and destination are the same buffer, so the copy order must suit the direction of the
    // move, or samples would be overwritten before they are read.
    initialise_surface(&s.buf, c.region, &s.buf, old_region, 0xFFFF, false);
    for (int r = 0; r < 6; ++r)
      for (int k = 0; k < 8; ++k) {
        const int row = c.region.pos.y + r, col = c.region.pos.x + k;
        // For the move one row down, view row 0 is old row 1 and wants 100 + k; view row 5 would
        // be old row 6 and wants the background.
        const int old_r = row - old_region.pos.y, old_c = col - old_region.pos.x;
        const bool inside = old_r >= 0 && old_r < 6 && old_c >= 0 && old_c < 8;
        const std::uint16_t want = inside ? static_cast<std::uint16_t>(old_r * 100 + old_c) : 0xFFFF;
        ASSERT_EQ(s.at(r, k), want) << c.what << " at " << r << "," << k;
      }
  }
}

TEST(CompositorBuffers, SkipEraseAndBackground) {
  Surface s;
  initialise_surface(&s.buf, zor_dims(11, 20, 6, 8), &s.buf, zor_dims(10, 20, 6, 8), 0, true);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(s.at(5, k), 500 + k) << "the exposed row keeps its samples";
  EXPECT_EQ(s.at(0, 3), 103);
  Surface t;
  // The region is one column narrower than the buffer, so a fill over the whole row gap would
  // spoil column 7.
  initialise_surface(&t.buf, zor_dims(0, 0, 6, 7), nullptr, zor_dims(), static_cast<std::uint16_t>(-1), false);
  for (int r = 0; r < 6; ++r) {
    for (int k = 0; k < 7; ++k) ASSERT_EQ(t.at(r, k), 0xFFFF);
    EXPECT_EQ(t.at(r, 7), r * 100 + 7) << "outside the region nothing changes";
  }
}

TEST(PendingRegions, ContainedAndContainingRegions) {
  kdrc_pending_regions16 p;
  p.add_region(zor_dims(0, 0, 10, 10));
  p.add_region(zor_dims(2, 2, 3, 3));
  ASSERT_EQ(p.regions().size(), 1u);
  p.add_region(zor_dims(20, 20, 2, 2));
  p.add_region(zor_dims(21, 21, 1, 1));
  p.add_region(zor_dims(-5, -5, 40, 40));
  ASSERT_EQ(p.regions().size(), 1u);
  EXPECT_EQ(p.regions()[0], zor_dims(-5, -5, 40, 40));
  // A region overlapping the bottom rows of a listed one keeps only its part below.
  kdrc_pending_regions16 q;
  q.add_region(zor_dims(0, 0, 10, 10));
  // Rows 8 to 12 meet the listed rows 0 to 9, which leaves rows 10 to 12.
  q.add_region(zor_dims(8, 0, 5, 10));
  ASSERT_EQ(q.regions().size(), 2u);
  EXPECT_EQ(q.regions()[0], zor_dims(10, 0, 3, 10));
  q.clip_to(zor_dims(0, 0, 10, 10));
  EXPECT_EQ(q.regions().size(), 1u);
}

TEST(PendingRegions, AggregationAtNinetyPercent) {
  kdrc_pending_regions16 p;
  // Together 95 % of their 10 x 20 bounding region.
  p.add_region(zor_dims(0, 0, 10, 10));
  p.add_region(zor_dims(0, 10, 9, 10));
  // Far away: reported on its own.
  p.add_region(zor_dims(100, 100, 2, 2));
  zor_dims m;
  ASSERT_TRUE(p.take_largest(m));
  std::int64_t area = m.area();
  zor_dims taken;
  // The two near regions hold 100 + 90 = 190 of 200 samples, 0.95 against the 0.9 asked for. The
  // area stays the sum of the parts, not that of the box.
  while (p.take_aggregated(m, taken, area, 0.9f)) {
  }
  EXPECT_EQ(m, zor_dims(0, 0, 10, 20));
  EXPECT_EQ(area, 190);
  ASSERT_TRUE(p.take_largest(m));
  EXPECT_EQ(m, zor_dims(100, 100, 2, 2));
  EXPECT_FALSE(p.take_largest(m));
}

}  // namespace
