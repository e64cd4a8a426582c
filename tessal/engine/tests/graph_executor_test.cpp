/*
 * Checks how the graph's executor side spreads work items over one bin per work type and the
 * threads serving it. Adding an item creates the bin for its type and puts that type's configured
 * number of threads to work; when the bin empties, the threads are parked for the next one. Each
 * test holds its own references to graph and items and gives them back with Drop.
 */
#include "tessal/engine/graph_executor.h"

#include <gtest/gtest.h>

#include "platform/base/clock.h"
#include "tessal/engine/tests/test_graph.h"
#include "tessal/engine/tests/work_test_items.h"
#include "tessal/engine/work_bin.h"

using namespace graphtest;

// Each row lists the expected threads for one machine. Types 1, 2, 5 and 11 have columns of their
// own, the other nine share common. With 8 processors common is 3 and type 1 gets 6; marked slow,
// the same machine gets 2 everywhere. Zero processors still leaves 4, 2 and 4 for types 2, 5 and
// 11.
TEST(GraphExecutorTest, DefaultThreadCountsPerWorkType) {
  struct Case {
    int processors;
    bool slow;
    int common, t1, t2, t5, t11;
  } cases[] = {{1, false, 1, 2, 4, 2, 4}, {2, false, 1, 2, 4, 2, 4}, {3, false, 2, 4, 4, 2, 4},
               {8, false, 3, 6, 4, 2, 4}, {8, true, 2, 2, 2, 2, 2},  {0, false, 0, 0, 4, 2, 4}};
  for (const Case& c : cases) {
    std::int32_t n[tsl::kExecutorTypeCount];
    tsl::DefaultThreadCounts(c.processors, c.slow, n);
    for (int t : {0, 3, 4, 6, 7, 8, 9, 10, 12}) EXPECT_EQ(n[t], c.common) << c.processors;
    EXPECT_EQ(n[1], c.t1) << c.processors;
    EXPECT_EQ(n[2], c.t2) << c.processors;
    EXPECT_EQ(n[5], c.t5) << c.processors;
    EXPECT_EQ(n[11], c.t11) << c.processors;
  }
}

TEST(GraphExecutorTest, ArgumentChecks) {
  auto* graph = new TestGraph;
  tsl::IGraphExecutor* ex = graph;
  worktest::Item& item = *new worktest::Item(1, ETYP_SOURCE);
  // S_FALSE accompanies a value that was stored, as GetThreadCount shows below: the limits are 1
  // to 50, and the refused 51 and 0 leave the 50 in place.
  EXPECT_EQ(ex->SetThreadCount(3, 50), S_FALSE);
  EXPECT_EQ(ex->SetThreadCount(3, 51), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ex->SetThreadCount(3, 0), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ex->SetThreadCount(12, 1), S_FALSE);
  EXPECT_EQ(ex->SetThreadCount(13, 1), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(graph->GetThreadCount(3), 50);
  // Add refuses type 0 although it has a default thread count; 12 is the highest type accepted
  // here.
  EXPECT_EQ(ex->Add(0, item.P()), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ex->Add(13, item.P()), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ex->Add(6, nullptr), E_POINTER);
  EXPECT_EQ(ex->RemoveObject(6, item.P()), S_FALSE);
  EXPECT_EQ(ex->RemoveObject(13, item.P()), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ex->Remove(item.P()), S_FALSE);
  tsl::IPrioritizedBin* bin = nullptr;
  EXPECT_EQ(ex->GetBin(6, &bin), S_FALSE);
  EXPECT_EQ(ex->GetBin(6, nullptr), E_POINTER);
  graph->Drop();
  item.Drop();
}

TEST(GraphExecutorTest, BinsRunTheirItemsAndParkTheirThreadsWhenEmptied) {
  auto* graph = new TestGraph;
  tsl::IGraphExecutor* ex = graph;
  ex->SetThreadCount(ETYP_RENDER, 2);
  worktest::Item& busy = *new worktest::Item(1, ETYP_RENDER, 1 << 30);  // never finishes by itself
  worktest::Item& quick = *new worktest::Item(2, ETYP_RENDER, 5);
  ASSERT_EQ(ex->Add(ETYP_RENDER, busy.P()), S_OK);
  ASSERT_EQ(ex->Add(ETYP_RENDER, quick.P()), S_OK);
  // Both configured threads serve the bin.
  EXPECT_EQ(graph->GetWorkingThreadCount(ETYP_RENDER), 2u);
  const std::uint64_t until = plat::TickCount64() + 20000;
  // Ends at five steps each or after 20 seconds; in the latter case the checks below report which
  // item fell behind.
  while ((quick.GetExecuteCount() < 5 || busy.GetExecuteCount() < 5) &&
         plat::TickCount64() < until)
    plat::Sleep(1);
  // Exactly 5, since the item ends itself at its limit, while busy may have run further.
  EXPECT_EQ(quick.GetExecuteCount(), 5);
  EXPECT_GE(busy.GetExecuteCount(), 5);

  // The finished item left the bin by itself; removing the last one empties the bin.
  EXPECT_EQ(ex->Remove(busy.P()), S_OK);
  tsl::IPrioritizedBin* bin = nullptr;
  EXPECT_EQ(ex->GetBin(ETYP_RENDER, &bin), S_FALSE);
  EXPECT_EQ(graph->GetWorkingThreadCount(ETYP_RENDER), 0u);
  EXPECT_EQ(graph->GetIdleThreadCount(), 2u);

  // A later bin of another type reuses the parked threads.
  const std::int32_t before = CZorBaseObject::ObjectsActive();
  // Its work never ends by itself: a finished item would take its bin along before the count.
  worktest::Item& next = *new worktest::Item(3, ETYP_SOURCE, 1 << 30);
  ex->SetThreadCount(ETYP_SOURCE, 2);
  ASSERT_EQ(ex->Add(ETYP_SOURCE, next.P()), S_OK);
  EXPECT_EQ(graph->GetIdleThreadCount(), 0u);
  EXPECT_EQ(graph->GetWorkingThreadCount(ETYP_SOURCE), 2u);
  // The item and its bin, no thread; the emptied bin of before may still be going away.
  EXPECT_LE(CZorBaseObject::ObjectsActive(), before + 2);
  // One below the upper bound, for when the old bin was still counted in before and has gone
  // since.
  EXPECT_GE(CZorBaseObject::ObjectsActive(), before + 1);
  EXPECT_EQ(ex->Remove(next.P()), S_OK);
  graph->Drop();
  busy.Drop();
  quick.Drop();
  next.Drop();
}

TEST(GraphExecutorTest, ResetGraphRefusesWork) {
  auto* graph = new TestGraph;
  worktest::Item& item = *new worktest::Item(1, ETYP_SOURCE);
  graph->Reset();
  EXPECT_EQ(static_cast<tsl::IGraphExecutor*>(graph)->Add(ETYP_SOURCE, item.P()), S_FALSE);
  // Lifts the reset again before the graph is dropped.
  graph->ReleaseReset();
  graph->Drop();
  item.Drop();
}
