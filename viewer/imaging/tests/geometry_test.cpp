/*
 * Pins exact numbers for the zoom geometry, the lookup table's index table and the chunk budget,
 * so a change in rounding, clamping or eviction order shows up as a changed value. The zoom and
 * table tests build their own objects, set sizes or ranges, then read the rebuilt tables. The
 * chunk test works on the one shared SChunkSet instance, so it measures against the total found at
 * its start and must remove its stack objects and return their bytes before it ends.
 */
#include <gtest/gtest.h>

#include "viewer/imaging/basic_lut.h"
#include "viewer/imaging/chunk_set.h"
#include "viewer/imaging/zoom.h"

namespace {

void ExpectTap(const STapRecord& t, int index, int w0, int w1, int w2, int w3) {
  EXPECT_EQ(t.index, index);
  EXPECT_EQ(t.w0, w0);
  EXPECT_EQ(t.w1, w1);
  EXPECT_EQ(t.w2, w2);
  EXPECT_EQ(t.w3, w3);
  // The stored sum has to follow the weights, which need not add up to 256.
  EXPECT_EQ(t.sum, w0 + w1 + w2 + w3);
}

// Entry i is 3i + 1, so a table shifted by one is noticed. The caller gives the reference back
// with Release().
CBasicLUT* MakeLut(int count, int first, int bitsPerEntry) {
  std::vector<std::int32_t> entries(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) entries[i] = i * 3 + 1;
  auto* lut = new CBasicLUT(L"Standard Rescale",
                            {count, first, static_cast<std::int16_t>(bitsPerEntry), L""}, entries,
                            L"", false);
  lut->AddRef();
  return lut;
}

}  // namespace

TEST(ZoomGeometry, TapTables) {
  STapRecord t[4];
  ASSERT_TRUE(BuildTapTable(t, 4, 4));
  // Four source samples leave only one place for the four-tap window, so the index stays 0 and the
  // full weight of 256 moves from w0 to w3.
  ExpectTap(t[0], 0, 256, 0, 0, 0);
  ExpectTap(t[1], 0, 0, 256, 0, 0);
  ExpectTap(t[2], 0, 0, 0, 256, 0);
  ExpectTap(t[3], 0, 0, 0, 0, 256);
  // Source 7, output 13: position 2.5 is a cubic record at f = 0.5.
  STapRecord c[13];
  ASSERT_TRUE(BuildTapTable(c, 13, 7));
  ExpectTap(c[5], 1, -15, 144, 144, -15);
  EXPECT_EQ(c[5].sum, 258);
  // An output of one sample maps to source 0.
  STapRecord one;
  ASSERT_TRUE(BuildTapTable(&one, 1, 10));
  ExpectTap(one, 0, 256, 0, 0, 0);
}

TEST(ZoomGeometry, AspectRule) {
  CZoom zoom;
  zoom.SetSourceSize(400, 300);
  zoom.SetOutputSize(100, 200);
  // The output covers the requested box in the source's proportions: 200/300 is a larger scale
  // than 100/400, so the width is 200 * 400 / 300 = 266.7, rounded to 267.
  EXPECT_EQ(zoom.GetOutputWidth(), 267);
  EXPECT_EQ(zoom.GetOutputHeight(), 200);
  zoom.SetOutputSize(200, 100);
  EXPECT_EQ(zoom.GetOutputWidth(), 200);
  EXPECT_EQ(zoom.GetOutputHeight(), 150);
  zoom.SetSourceSize(512, 512);
  zoom.SetOutputSize(300, 200);
  EXPECT_EQ(zoom.GetOutputHeight(), 300);
  zoom.SetSourceSize(512, 256);
  zoom.SetOutputSize(200, 300);
  EXPECT_EQ(zoom.GetOutputWidth(), 600);
  int w = 0, h = 0;
  zoom.FitToOutput(w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 300);
}

TEST(ZoomGeometry, TablesFollowSourceAndOutputSize) {
  CZoom zoom;
  zoom.SetSourceSize(8, 8);
  zoom.SetOutputSize(16, 16);
  ASSERT_TRUE(zoom.RebuildTables());
  EXPECT_EQ(zoom.GetBuiltWidth(), 16);
  const STapRecord last = zoom.GetHorizontalTaps()[15];
  EXPECT_EQ(last.index + 3, 7);
  // A smaller source with the same output size gets new tables.
  zoom.SetSourceSize(5, 5);
  ASSERT_TRUE(zoom.RebuildTables());
  // The window now starts at 1; the old table's start of 4 would reach sample 7 of a five-sample
  // row.
  EXPECT_EQ(zoom.GetHorizontalTaps()[15].index + 3, 4);
}

TEST(BasicLut, IndexTables) {
  struct SCase {
    int bits;
    bool isSigned;
    int first;
  } cases[] = {{12, false, 0}, {16, false, 0}, {12, true, -2048}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.bits);
    CBasicLUT* lut = MakeLut(4096, c.first, 12);
    lut->SetInputDescription(c.bits, c.isSigned, true);
    const std::uint16_t* table = lut->GetIndexTable();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(lut->GetIndexTableSize(), std::size_t{1} << c.bits);
    // Entries are cut to 12 bits, so entry 1365, which is 4096, reads as 0.
    for (int k = 0; k < 4096; ++k) ASSERT_EQ(table[k], (k * 3 + 1) & 0xFFF) << k;
    // A 16-bit input has 65536 slots for 4096 entries; the rest repeat the last one, 12286 & 0xFFF
    // = 4094.
    for (std::size_t k = 4096; k < lut->GetIndexTableSize(); ++k) {
      ASSERT_EQ(table[k], (4095 * 3 + 1) & 0xFFF);
    }
    EXPECT_FALSE(lut->IsStale());
    lut->Release();
  }
}

TEST(BasicLut, RangeAndStaleness) {
  CBasicLUT* lut = MakeLut(4, 10, 8);
  EXPECT_FALSE(lut->SetRange(5, 5));
  EXPECT_FALSE(lut->SetRange(6, 5));
  EXPECT_TRUE(lut->SetRange(10, 13));  // unchanged
  lut->SetInputDescription(8, false, true);
  // Values below the first mapped value take the first entry; the copy starts at 10.
  const std::uint16_t* t = lut->GetIndexTable();
  EXPECT_EQ(t[0], 1);
  EXPECT_EQ(t[9], 1);
  EXPECT_EQ(t[10], 1);
  EXPECT_EQ(t[13], 10);
  EXPECT_EQ(t[255], 10);
  EXPECT_EQ(lut->GetSmallestEntry(), 1);
  EXPECT_EQ(lut->GetLargestEntry(), 10);
  // A new range resamples the entries over it once the table is built again.
  EXPECT_TRUE(lut->SetRange(0, 8));
  EXPECT_TRUE(lut->IsStale());
  lut->EnsureBuilt();
  t = lut->GetIndexTable();
  EXPECT_EQ(t[0], 1);
  EXPECT_EQ(t[7], 10);
  // A filled further table takes precedence.
  lut->GetFurtherTable(1).assign(3, 7);
  EXPECT_EQ(lut->GetIndexTable()[0], 7);
  EXPECT_EQ(lut->GetIndexTableSize(), 3u);
  lut->Release();
}

namespace {

struct STestChunk : CSliceDataChunk {
  STestChunk(std::int64_t s, bool keep) : CSliceDataChunk(nullptr), size(s), kept(keep) {
    SChunkSet::Instance().AddBytes(size, 0);
  }
  std::int64_t GetSizeInBytes() const override { return size; }
  bool MayBeEvicted(std::int64_t) const override { return size != 0; }
  // Zeroing the size makes a second call take nothing off the total.
  void FreeChunk() override {
    SChunkSet::Instance().AddBytes(-size, 0);
    size = 0;
  }
  // Trim() frees chunks that answer true here and passes over the kept one, which answers false.
  bool InUse() const override { return !kept; }
  std::int64_t size;
  bool kept;
};

}  // namespace

TEST(ChunkSet, TrimFreesOldestUntilUnderBudget) {
  SChunkSet& set = SChunkSet::Instance();
  const std::int64_t base = set.GetTotal();
  STestChunk a(100, false), b(100, true), c(100, false), d(100, false);
  for (STestChunk* x : {&a, &b, &c, &d}) set.Insert(x);
  // Total equal to the budget frees nothing.
  set.SetBudget(base + 400);
  set.Trim();
  EXPECT_EQ(set.GetTotal(), base + 400);
  // 150 over: the two oldest chunks that may go (b is kept).
  set.SetBudget(base + 250);
  // Freeing a leaves base + 300, still over, so Trim() goes on past b to c and stops at base +
  // 200, before d.
  set.Trim();
  EXPECT_EQ(a.size, 0);
  EXPECT_EQ(b.size, 100);
  EXPECT_EQ(c.size, 0);
  EXPECT_EQ(d.size, 100);
  EXPECT_EQ(set.GetTotal(), base + 200);
  set.SetBudget(0);
  for (STestChunk* x : {&a, &b, &c, &d}) {
    set.Remove(x);
    x->FreeChunk();
  }
  EXPECT_EQ(set.GetTotal(), base);
}
