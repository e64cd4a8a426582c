/*
 * Exercises a heap that hands out blocks of a memory-mapped file through handles into a slot
 * table. A size picks a starting slot: if that slot is empty, a new block is carved at the
 * high-water mark, otherwise the free list is searched for the first block big enough. When there
 * is no room above the mark, compaction can lower it past a free block at the top; if nothing can
 * be gained that way, the file doubles and slots are added. Offsets given to callers start one
 * granularity into the file, and handle 0 means no block.
 */
#include "tessal/engine/mm_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "tessal/engine/mapped_file.h"
#include "tessal/engine/tests/heap_fixture.h"

using memtest::TraceLines;
using MMHeap::CMMHeapHandler;

namespace {

constexpr std::uint64_t G = 65536;

class Heap : public memtest::HeapTest {
 protected:
  // n sizes of at least `least` bytes whose starting slots all differ.
  std::vector<DWORD> DistinctSizes(std::size_t n, DWORD least) {
    // Walks sizes upward in steps of 4096 and keeps one for each starting slot not seen yet. The
    // heap must have been made first, and n must not exceed its slot count or the loop cannot
    // finish.
    std::vector<DWORD> sizes;
    std::set<std::uint32_t> slots;
    for (DWORD size = least; sizes.size() < n; size += 4096)
      if (slots.insert(heap_->StartSlot(size)).second) sizes.push_back(size);
    return sizes;
  }
  // No two blocks in use overlap and none reaches past the end of the file.
  void ExpectSound() {
    // The header and the slots are read by separate calls, so the result means something only
    // while no other thread changes the heap.
    const MMHeap::SHeader h = heap_->GetHeader();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> used;
    for (DWORD handle = 1; handle <= h.slotCount; ++handle) {
      MMHeap::SSlot s = heap_->GetSlot(handle);
      // Testing for equality leaves out freed blocks, whose state has kFreeBit set as well.
      if (s.state == CMMHeapHandler::kCarved) used.emplace_back(s.offset, s.offset + s.size);
    }
    std::sort(used.begin(), used.end());
    // After sorting by offset, comparing neighbours is enough. Ends are exclusive, so a block may
    // start exactly where the one before it ends.
    for (std::size_t i = 1; i < used.size(); ++i)
      EXPECT_LE(used[i - 1].second, used[i].first) << "blocks overlap";
    if (!used.empty()) {
      EXPECT_LE(heap_->GetBaseOffset() + used.back().second, file_->GetSize());
    }
    // Blocks on the free list do not count as free bytes; only the space above the mark does.
    EXPECT_EQ(h.freeBytes, h.total - h.highWater);
  }
};

// Units are the total divided by the granularity, rounded up. The slot count is 1.1 times that,
// cut to a whole number, plus one if the result is even, except that zero units stay at zero
// slots. For example, 0xFFFFFFFF bytes round up to 65536 units, and 72089.6 becomes 72089, which
// is odd already.
TEST(HeapSlots, CountsFollowTheFileSize) {
  const struct {
    std::uint64_t total;
    std::uint64_t slots;
  } cases[] = {
      {0, 0},                    // no units
      {1, 1},                    // one unit: 1.1 -> 1
      {G, 1},                    //
      {2 * G, 3},                // 2.2 -> 2, even -> 3
      {2 * G + 1, 3},            // 3 units: 3.3 -> 3
      {10 * G, 11},              // 11
      {20 * G, 23},              // 22 -> 23
      {0xFFFFFFFFull, 72089},    // the streaming server's heap: 65536 units
      {0x100000000ull, 72089},   //
      {0x200000000ull, 144179},  // 131072 units: 144179.2 -> 144179
  };
  for (const auto& c : cases) EXPECT_EQ(CMMHeapHandler::SlotsFor(c.total, G), c.slots) << c.total;
}

TEST_F(Heap, InitBuildsTheTable) {
  MakeHeap(0xFFFFFFFFull);
  const MMHeap::SHeader h = heap_->GetHeader();
  EXPECT_EQ(std::memcmp(h.signature, "InitInit", 8), 0);
  EXPECT_EQ(h.total, 0xFFFFFFFFull);
  EXPECT_EQ(h.slotCount, 72089u);
  EXPECT_EQ(h.emptySlots, 72089u);
  EXPECT_EQ(h.freeBytes, 0xFFFFFFFFull);
  EXPECT_EQ(h.highWater, 0u);
  EXPECT_TRUE(h.compacted);
  EXPECT_EQ(h.freeHead, 0u);
  EXPECT_EQ(heap_->GetBaseOffset(), G);
  EXPECT_EQ(heap_->GetGranularity(), G);
  EXPECT_EQ(heap_->GetFileHandle(), file_->GetHandle());

  // A second Init finds the signature and builds nothing.
  EXPECT_EQ(heap_->Init(file_, 0, 0, false), 1);
  EXPECT_EQ(heap_->GetHeader().slotCount, 72089u);
}

TEST_F(Heap, InitFailures) {
  // Objects that take references are made on the heap, as the factory makes them.
  auto* empty = new CMemoryMappedFile;
  empty->AddRef();
  // Open gives 0 on success, whereas Init gives 1 on success and 0 on failure.
  ASSERT_EQ(empty->Open(Path("empty.hep").c_str()), 0);
  auto* heap = new CMMHeapHandler;
  heap->AddRef();
  EXPECT_EQ(heap->Init(nullptr, 0, 0, false), 0);
  EXPECT_EQ(heap->GetFileHandle(), nullptr);
  EXPECT_EQ(heap->Init(empty, 0, 0, false), 0);  // a total of 0
  EXPECT_EQ(heap->Alloc(G, nullptr, 1), 0u);

  // The skip flag takes the file without a table: nothing can be allocated.
  auto* skipped = new CMMHeapHandler;
  skipped->AddRef();
  EXPECT_EQ(skipped->Init(empty, 0, 0, true), 1);
  EXPECT_EQ(skipped->GetHeader().slotCount, 0u);
  EXPECT_EQ(skipped->Alloc(G, nullptr, 1), 0u);
  EXPECT_EQ(skipped->GetFileHandle(), empty->GetHandle());
  skipped->Release();
  heap->Release();
  empty->Release();
}

TEST_F(Heap, FirstBlockStartsOneGranularityIn) {
  MakeHeap(16 * G);
  DWORD actual = 123;
  EXPECT_EQ(heap_->Alloc(0, &actual, 1), 0u);
  EXPECT_EQ(actual, 0u);

  const DWORD h = heap_->Alloc(3 * G, &actual, 1);
  // A handle is the slot index plus one, which keeps 0 free to mean failure. The offset seen by
  // callers adds the base, so slot offset 0 becomes G.
  EXPECT_EQ(h, heap_->StartSlot(3 * G) + 1);
  EXPECT_EQ(actual, 3 * G);
  EXPECT_EQ(heap_->GetOffset(h), G);
  EXPECT_EQ(heap_->GetSlot(h).offset, 0u);
  const MMHeap::SHeader after = heap_->GetHeader();
  EXPECT_EQ(after.highWater, 3 * G);
  EXPECT_EQ(after.emptySlots, after.slotCount - 1);
}

TEST_F(Heap, HandlesThatHoldNoBlock) {
  MakeHeap(16 * G);
  const DWORD h = heap_->Alloc(G, nullptr, 1);
  const DWORD slots = heap_->GetHeader().slotCount;
  // Picks a handle that is inside the table but has no block: 2 if the block got handle 1, else 1.
  // The other bad values lie outside the table.
  const DWORD empty = h == 1 ? 2 : 1;
  for (DWORD bad : {0u, slots + 1, 0xFFFFFFFFu, empty}) {
    EXPECT_EQ(heap_->GetOffset(bad), 0u) << bad;
    EXPECT_EQ(heap_->ReleaseOffset(bad), 0) << bad;
    EXPECT_EQ(heap_->Free(bad), 0) << bad;
  }
  ASSERT_EQ(heap_->Free(h), 1);
  EXPECT_EQ(heap_->GetOffset(h), 0u);  // freed
  EXPECT_EQ(heap_->Free(h), 0);
}

TEST_F(Heap, ViewAndReferenceCounts) {
  MakeHeap(16 * G);
  const DWORD h = heap_->Alloc(G, nullptr, 2);
  EXPECT_EQ(heap_->GetSlot(h).refs, 2u);
  EXPECT_NE(heap_->GetOffset(h), 0u);
  EXPECT_NE(heap_->GetOffset(h), 0u);
  EXPECT_EQ(heap_->GetSlot(h).views, 2u);
  EXPECT_EQ(heap_->ReleaseOffset(h), 1);
  EXPECT_EQ(heap_->ReleaseOffset(h), 1);
  EXPECT_EQ(heap_->ReleaseOffset(h), 1);  // not below 0
  EXPECT_EQ(heap_->GetSlot(h).views, 0u);

  EXPECT_EQ(heap_->Free(h), 1);  // one reference left: still in use
  // This view is not released; the last Free below still frees the block and sets its view count
  // to 0.
  EXPECT_NE(heap_->GetOffset(h), 0u);
  EXPECT_EQ(heap_->Free(h), 1);
  const MMHeap::SSlot s = heap_->GetSlot(h);
  EXPECT_EQ(s.state, CMMHeapHandler::kCarved | CMMHeapHandler::kFreeBit);
  EXPECT_EQ(s.views, 0u);
  // A freed block becomes the head of the free list, which links blocks by handle and ends with 0.
  EXPECT_EQ(heap_->GetHeader().freeHead, h);
  EXPECT_FALSE(heap_->GetHeader().compacted);
}

TEST_F(Heap, ExactSizeReusesTheFreedBlock) {
  MakeHeap(16 * G);
  const DWORD a = heap_->Alloc(2 * G, nullptr, 1);
  const std::uint64_t offset = heap_->GetOffset(a);
  ASSERT_EQ(heap_->Free(a), 1);
  DWORD actual = 0;
  // The same size starts at the same slot, which now holds a free block of exactly that size, so
  // both the handle and the offset come back.
  EXPECT_EQ(heap_->Alloc(2 * G, &actual, 1), a);
  EXPECT_EQ(heap_->GetOffset(a), offset);
  EXPECT_EQ(actual, 2 * G);
  EXPECT_EQ(heap_->GetHeader().freeHead, 0u);
  ExpectSound();
}

TEST_F(Heap, EmptyStartingSlotCarvesEvenWithAFitOnTheFreeList) {
  MakeHeap(64 * G);
  const std::vector<DWORD> sizes = DistinctSizes(2, 2 * G);
  const DWORD big = heap_->Alloc(sizes[1] + 8 * G, nullptr, 1);
  ASSERT_NE(big, 0u);
  // The case needs an empty starting slot for sizes[0]; if the big block sat there, Alloc would
  // take the free-list path instead.
  ASSERT_NE(big - 1, heap_->StartSlot(sizes[0]));
  ASSERT_EQ(heap_->Free(big), 1);
  // Freeing the block does not lower the mark, so this is still the end of big.
  const std::uint64_t top = heap_->GetHeader().highWater;

  const DWORD h = heap_->Alloc(sizes[0], nullptr, 1);
  EXPECT_EQ(h, heap_->StartSlot(sizes[0]) + 1);
  EXPECT_EQ(heap_->GetSlot(h).offset, top);  // carved new
  EXPECT_EQ(heap_->GetHeader().freeHead, big);
  ExpectSound();
}

TEST_F(Heap, OccupiedStartingSlotWalksTheFreeList) {
  MakeHeap(64 * G);
  // Two sizes that share a starting slot.
  DWORD first = 0, second = 0;
  // Tries each a against the next 63 sizes in steps of 4096 until a pair lands on the same
  // starting slot. The value of second stays 0 until then, and setting it ends both loops.
  for (DWORD a = G; !second; a += 4096)
    for (DWORD b = a + 4096; b < a + 64 * 4096 && !second; b += 4096)
      if (heap_->StartSlot(a) == heap_->StartSlot(b)) first = a, second = b;

  const DWORD small = heap_->Alloc(G, nullptr, 1);
  const DWORD large = heap_->Alloc(second + 3 * G, nullptr, 1);
  ASSERT_NE(small, 0u);
  ASSERT_NE(large, 0u);
  const DWORD occupant = heap_->Alloc(first, nullptr, 1);
  ASSERT_EQ(occupant, heap_->StartSlot(second) + 1);
  // The free list: small (head, too small), then large.
  ASSERT_EQ(heap_->Free(large), 1);
  // Each Free puts its block in front, so the one freed last is the first to be looked at.
  ASSERT_EQ(heap_->Free(small), 1);
  ASSERT_EQ(heap_->GetHeader().freeHead, small);

  DWORD actual = 0;
  const DWORD h = heap_->Alloc(second, &actual, 1);
  EXPECT_EQ(h, large);  // the first block big enough, skipping the head
  // The block is handed over whole, not split, so the caller gets 3 * G more than it asked for.
  EXPECT_EQ(actual, second + 3 * G);
  EXPECT_EQ(heap_->GetHeader().freeHead, small);
  EXPECT_EQ(heap_->GetSlot(small).next, 0u);
  ExpectSound();
}

TEST_F(Heap, GrowsTheFileWhenRoomRunsOut) {
  MakeHeap(4 * G);
  // 4 units: 4.4 -> 4, even -> 5.
  EXPECT_EQ(heap_->GetHeader().slotCount, 5u);
  // The first granularity is not handed out: 3 G of room in a file of 4 G.
  const DWORD a = heap_->Alloc(3 * G, nullptr, 1);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(TraceLines::Count(L"Growing heap"), 0);
  const DWORD b = heap_->Alloc(G, nullptr, 1);
  ASSERT_NE(b, 0u);
  // Nothing has been freed, so compaction could gain no room and the file doubles.
  EXPECT_EQ(file_->GetSize(), 8 * G);
  EXPECT_EQ(TraceLines::Count(dformat(L"Growing heap %I64d -> %I64d...\n", 4 * G, 8 * G)), 1);
  const MMHeap::SHeader h = heap_->GetHeader();
  EXPECT_EQ(h.total, 8 * G);
  EXPECT_EQ(h.slotCount, 5u + 9u);  // 8 units: 8.8 -> 8, even -> 9
  EXPECT_EQ(heap_->GetOffset(b), G + 3 * G);
  ExpectSound();
}

TEST_F(Heap, CompactionLowersTheHighWaterMark) {
  MakeHeap(8 * G);
  const std::vector<DWORD> sizes = DistinctSizes(4, G);
  // Three blocks fill most of the room; the last one has the highest offset.
  const DWORD a = heap_->Alloc(sizes[0], nullptr, 1);
  const DWORD b = heap_->Alloc(sizes[1], nullptr, 1);
  const std::uint64_t endOfB = heap_->GetSlot(b).offset + sizes[1];
  const std::uint64_t room = heap_->GetHeader().total - G - endOfB;
  DWORD c = 0;
  // Looks for a size for c that leaves less than sizes[3] of room above it and has a starting slot
  // of its own. If c shared the starting slot of sizes[3], the later Alloc could take the freed c
  // from the free list, and no compaction would be needed.
  for (DWORD size = static_cast<DWORD>(room); size + sizes[3] > room && !c; size -= 4096)
    if (heap_->StartSlot(size) != heap_->StartSlot(sizes[3]) && heap_->StartSlot(size) != a - 1 &&
        heap_->StartSlot(size) != b - 1)
      c = heap_->Alloc(size, nullptr, 1);
  ASSERT_NE(c, 0u);
  ASSERT_EQ(heap_->Free(c), 1);

  // No room for the next block above c: compaction forgets c and carves at the end of b.
  const DWORD d = heap_->Alloc(sizes[3], nullptr, 1);
  ASSERT_NE(d, 0u);
  EXPECT_EQ(heap_->GetSlot(d).offset, endOfB);
  EXPECT_EQ(TraceLines::Count(L"Growing heap"), 0);
  const MMHeap::SHeader h = heap_->GetHeader();
  EXPECT_TRUE(h.compacted);
  EXPECT_EQ(h.freeHead, 0u);
  EXPECT_EQ(h.highWater, endOfB + sizes[3]);
  EXPECT_EQ(heap_->GetSlot(c).state, CMMHeapHandler::kEmpty);
  // The slots of a, b and d are taken, while the one c had is empty again.
  EXPECT_EQ(h.emptySlots, h.slotCount - 3);
  ExpectSound();
}

TEST_F(Heap, PastFourGiBBlocksNeverOverlap) {
  // A sparse file of 4 GiB + 2 G: four blocks of 1 GiB and one of G fill it, the next grows it.
  MakeHeap((4ull << 30) + 2 * G);
  std::vector<DWORD> handles;
  for (int i = 0; i < 4; ++i) handles.push_back(heap_->Alloc(1u << 30, nullptr, 1));
  handles.push_back(heap_->Alloc(G, nullptr, 1));
  EXPECT_EQ(TraceLines::Count(L"Growing heap"), 0);
  handles.push_back(heap_->Alloc(G, nullptr, 1));
  EXPECT_EQ(TraceLines::Count(L"Growing heap"), 1);
  for (DWORD h : handles) {
    ASSERT_NE(h, 0u);
  }
  // Kept in 32 bits, this offset would wrap round to G and fall on the first block.
  EXPECT_EQ(heap_->GetOffset(handles[4]), G + (4ull << 30));
  EXPECT_EQ(heap_->GetOffset(handles[5]), G + (4ull << 30) + G);
  EXPECT_EQ(heap_->GetHeader().highWater, (4ull << 30) + 2 * G);
  // Growth doubles the whole file: 2 * (4 GiB + 2 G).
  EXPECT_EQ(file_->GetSize(), (8ull << 30) + 4 * G);
  ExpectSound();
}

TEST_F(Heap, ThreadsShareTheHeap) {
  MakeHeap(256 * G);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      // A fixed seed for each thread repeats its random numbers from run to run, though not the
      // way the threads interleave.
      std::mt19937 random(static_cast<unsigned>(t));
      std::vector<DWORD> held;
      for (int i = 0; i < 400; ++i) {
        // A thread holds at most 7 blocks of up to 4 G, so the eight together need no more than
        // 224 G at once.
        if (held.size() > 6 || (!held.empty() && random() % 3 == 0)) {
          EXPECT_EQ(heap_->Free(held.back()), 1);
          held.pop_back();
        } else {
          const DWORD h = heap_->Alloc(static_cast<DWORD>(G * (1 + random() % 4)), nullptr, 1);
          EXPECT_NE(h, 0u);
          if (h) held.push_back(h);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Blocks the threads still held were not freed, so there is something to compare. The joins must
  // come first, since the check needs a heap at rest.
  ExpectSound();
}

}  // namespace
