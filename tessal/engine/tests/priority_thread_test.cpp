/*
 * Drives the priority thread with bins of scripted work items that log their executed steps to a
 * Journal. The tests cover the order by priority key, an urgent item overtaking queued work,
 * several threads on bins of different work types, a pause set through an environment variable,
 * and detaching and stopping. Where bins and threads share an inner block, each Thread is declared
 * after its Bin, so it is stopped and joined before the bin goes away. The items are dropped last.
 */
#include "tessal/engine/priority_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/env.h"
#include "tessal/base/zor_lock.h"
#include "tessal/engine/tests/work_test_items.h"

using worktest::Bin;
using worktest::Item;
using worktest::Journal;

namespace {

// A started priority thread held by the test.
struct Thread {
  // The test takes its reference before Start, so the object lives until the destructor gives that
  // reference back.
  Thread() : t(new tsl::CPriorityThread) {
    t->NonDelegatingAddRef();
    EXPECT_TRUE(t->Start(nullptr, CZorThread::PRIORITY_NORMAL));
  }
  // The order matters: Terminate asks the loop to end, WaitFor waits until it has, and only then
  // may the release free the object the loop was using.
  ~Thread() {
    t->Terminate();
    t->WaitFor();
    t->NonDelegatingRelease();
  }
  tsl::CPriorityThread* operator->() const { return t; }
  tsl::CPriorityThread* t;
};

// Waits (up to 20 s) until the bin is empty.
bool Drained(Bin& bin) {
  for (int i = 0; i < 2000; ++i) {
    if (bin.Count() == 0) return true;
    plat::Sleep(10);
  }
  return false;
}

TEST(PriorityThread, RunsHighestPriorityFirst) {
  Journal journal;
  std::vector<Item*> items;
  // The keys are unsorted and include a negative one, so neither insertion order nor an unsigned
  // comparison could give the expected journal.
  const int keys[] = {40, 10, 30, -5, 20};
  for (int k : keys) {
    items.push_back(new Item(k, ETYP_FILE2MEM, 2, &journal));
    items.back()->SetPriority(PriorityKey(k));
  }
  {
    Bin bin(ETYP_FILE2MEM);
    // All five items are in the bin before the thread sees it. Otherwise key 40, added first,
    // could run before the smaller keys arrive.
    for (Item* item : items) bin->AddItem(item->P());
    Thread thread;
    thread->SetBin(bin.bin);
    ASSERT_TRUE(Drained(bin));
    // Each item runs both its steps before larger keys get their turn.
    EXPECT_EQ(journal.Order(), (std::vector<int>{-5, -5, 10, 10, 20, 20, 30, 30, 40, 40}));
    thread->SetBin(nullptr);
  }
  for (Item* item : items) item->Drop();
}

TEST(PriorityThread, HigherPriorityOvertakesQueuedWork) {
  Journal journal;
  CZorEvent running(true), release(true);
  std::vector<Item*> low;
  for (int i = 0; i < 20; ++i) {
    low.push_back(new Item(100 + i, ETYP_RENDER, 3, &journal));
    low.back()->SetPriority(PriorityKey(1000 + i));
  }
  // The first item blocks its first step, so the bin is loaded when the urgent item comes.
  bool first = true;
  // The flag is touched only in this callback, so it needs no lock. It makes the item block once;
  // its later steps return at once.
  low[0]->onExecute = [&] {
    if (!first) return;
    first = false;
    running.SetEvent();
    release.Wait();
  };
  Item* urgent = new Item(1, ETYP_RENDER, 1, &journal);
  urgent->SetPriority(PriorityKey(5));
  {
    Bin bin(ETYP_RENDER);
    for (Item* item : low) bin->AddItem(item->P());
    Thread thread;
    thread->SetBin(bin.bin);
    ASSERT_TRUE(running.TimedWait(20000));
    // Item 100 is now inside its first step, with two more steps of its own and 19 other items
    // still to run.
    bin->AddItem(urgent->P());
    release.SetEvent();
    ASSERT_TRUE(Drained(bin));
    const std::vector<int> order = journal.Order();
    // 20 items of 3 steps plus the single urgent step make 61 entries.
    ASSERT_EQ(order.size(), 61u);
    EXPECT_EQ(order[0], 100);
    EXPECT_EQ(order[1], 1);  // ahead of everything queued, including the rest of item 100
    EXPECT_EQ(order[2], 100);
  }
  for (Item* item : low) item->Drop();
  urgent->Drop();
}

TEST(PriorityThread, OneBinPerWorkTypeAndSeveralThreadsPerBin) {
  Journal journal;
  std::vector<Item*> items;
  for (int i = 0; i < 30; ++i) {
    // Odd numbers are parse items and even ones chunk items, 15 of each, so the parity of a
    // journal entry tells its expected type.
    const EWorkType type = i % 2 ? ETYP_DICOM_PARSE : ETYP_CHUNKIFIER;
    items.push_back(new Item(i, type, 4, &journal));
  }
  {
    Bin parse(ETYP_DICOM_PARSE), chunk(ETYP_CHUNKIFIER);
    for (Item* item : items) {
      // Every item is offered to both bins; only the bin of its type runs it.
      parse->AddItem(item->P());
      chunk->AddItem(item->P());
    }
    std::uint32_t waiting = 0;
    parse->GetWaitingCount(&waiting);
    EXPECT_EQ(waiting, 15u);
    Thread p1, p2, c1, c2;
    p1->SetBin(parse.bin);
    p2->SetBin(parse.bin);
    c1->SetBin(chunk.bin);
    c2->SetBin(chunk.bin);
    for (int i = 0; i < 2000; ++i) {
      std::uint32_t a = 0, b = 0;
      parse->GetWaitingCount(&a);
      chunk->GetWaitingCount(&b);
      if (parse.Count() == a && chunk.Count() == b) break;
      plat::Sleep(10);
    }
    // The four threads are still alive here, so the journal's fields are read under its lock.
    std::lock_guard<std::mutex> g(journal.lock);
    // 30 items of 4 steps make 120 entries.
    ASSERT_EQ(journal.order.size(), 120u);
    for (std::size_t i = 0; i < journal.order.size(); ++i) {
      const EWorkType expected = journal.order[i] % 2 ? ETYP_DICOM_PARSE : ETYP_CHUNKIFIER;
      EXPECT_EQ(journal.types[i], expected);
    }
  }
  for (Item* item : items) item->Drop();
}

TEST(PriorityThread, SlowModePausesAfterEachStep) {
  // Set before the thread exists, so the value is in place whenever the thread reads it. The gap
  // between the two ticks is checked against the same 150 ms.
  ASSERT_TRUE(plat::SetEnv("ZOR_SLOW_TESSAL", "150"));
  // Filled on the priority thread and read only after the inner block has joined it, so no lock is
  // needed.
  std::vector<std::uint64_t> ticks;
  Item* item = new Item(1, ETYP_SOURCE, 2);
  item->onExecute = [&] { ticks.push_back(plat::TickCount64()); };
  {
    Bin bin(ETYP_SOURCE);
    bin->AddItem(item->P());
    Thread thread;
    thread->SetBin(bin.bin);
    ASSERT_TRUE(Drained(bin));
  }
  plat::UnsetEnv("ZOR_SLOW_TESSAL");
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_GE(ticks[1] - ticks[0], 150u);
  item->Drop();
}

TEST(PriorityThread, ResetDetachesTheBinAndTerminateStops) {
  Thread thread;
  tsl::IPriorityThread* face = nullptr;
  ASSERT_EQ(thread->GetNonDelegatingUnknown()->QueryInterface(tsl::IID_IPriorityThread,
                                                              reinterpret_cast<void**>(&face)),
            S_OK);
  Item* item = new Item(1, ETYP_SOURCE, 1);
  {
    Bin bin(ETYP_SOURCE);
    face->SetBin(bin.bin);
    EXPECT_EQ(thread->Reset(), S_OK);  // the thread lets go of the bin
    // Only the test's reference is left once the loop has dropped the one it uses.
    for (int i = 0; i < 200 && bin.bin->GetRefCount() != 1; ++i) plat::Sleep(10);
    EXPECT_EQ(bin.bin->GetRefCount(), 1);
    bin->AddItem(item->P());
    // Gives a loop that still held the bin time to take the item, so that the count of 1 means
    // something.
    plat::Sleep(50);
    EXPECT_EQ(bin.Count(), 1u);  // nobody serves the bin
  }
  EXPECT_FALSE(face->IsTerminated());
  face->Terminate();
  EXPECT_TRUE(face->IsTerminated());
  // The Thread destructor calls Terminate and WaitFor again, so both must accept a second call.
  EXPECT_TRUE(face->WaitFor());
  face->Release();
  item->Drop();
}

}  // namespace
