/*
 * Checks how a bin orders, hands out, holds back and drops prioritized items. Bin.Next asks for
 * the next item and gives its number, or -1 if there is none. An item that is handed out is marked
 * busy and is passed over until it is freed, so many checks depend on which items were left busy
 * before.
 */
#include "tessal/engine/work_bin.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tessal/base/trace.h"
#include "tessal/engine/tests/work_test_items.h"

using worktest::Bin;
using worktest::Item;
using worktest::Node;

namespace {

TEST(PrioritizedBin, SmallestKeyFirstAndEqualKeysInArrivalOrder) {
  Item five(5, ETYP_SOURCE), three(3, ETYP_SOURCE), a(10, ETYP_SOURCE), b(11, ETYP_SOURCE);
  Item negative(-7, ETYP_SOURCE);
  five.SetPriority(PriorityKey(5));
  three.SetPriority(PriorityKey(3));
  a.SetPriority(PriorityKey(100));
  b.SetPriority(PriorityKey(100));
  // Word 0 is the most significant, so 0x8000 there sets the sign bit and the key sorts before all
  // the small positive ones.
  const std::uint16_t top[8] = {0x8000, 0, 0, 0, 0, 0, 0, 9};
  negative.SetPriority(PriorityKey::FromWords(top));
  Bin bin(ETYP_SOURCE);
  for (Item* item : {&five, &a, &three, &b, &negative}) EXPECT_EQ(bin->AddItem(item->P()), S_OK);
  EXPECT_EQ(bin->AddItem(three.P()), S_FALSE);  // already held
  EXPECT_EQ(bin.Count(), 5u);

  // Each handed-out item stays busy, so GetNext moves down the list.
  std::vector<int> order;
  // The false argument leaves each item busy; with its defaults Next frees the item again, which
  // is why 10 comes back twice further down.
  for (int i = 0; i < 5; ++i) order.push_back(bin.Next(nullptr, false));
  EXPECT_EQ(order, (std::vector<int>{-7, 3, 5, 10, 11}));
  HRESULT r = S_OK;
  EXPECT_EQ(bin.Next(&r), -1);  // only busy items left
  EXPECT_EQ(r, S_FALSE);

  // A freed item (answer 0) is handed out again before later items of equal key.
  a.MarkBusy(false);
  b.MarkBusy(false);
  EXPECT_EQ(bin.Next(), 10);
  EXPECT_EQ(bin.Next(nullptr, false), 10);
  EXPECT_EQ(bin.Next(nullptr, false), 11);
}

TEST(PrioritizedBin, RemoveContainsAndErrors) {
  Item one(1, ETYP_RENDER), two(2, ETYP_RENDER);
  Bin bin(ETYP_RENDER);
  EXPECT_EQ(bin->AddItem(nullptr), E_POINTER);
  EXPECT_EQ(bin->GetNext(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(bin->GetCount(nullptr), E_POINTER);
  bin->AddItem(one.P());
  bin->AddItem(two.P());
  EXPECT_EQ(bin->ContainsItem(one.P()), S_OK);
  EXPECT_EQ(bin->RemoveItem(one.P()), S_OK);
  EXPECT_EQ(bin->ContainsItem(one.P()), S_FALSE);
  EXPECT_EQ(bin->RemoveItem(one.P()), S_OK);  // nowhere: nothing to do
  EXPECT_EQ(bin.Count(), 1u);
  // What remains is the reference of the local item itself.
  EXPECT_EQ(one.GetRefCount(), 1);  // the bin let go of it

  EWorkType type = ETYP_NONE;
  EXPECT_EQ(bin->GetType(&type), S_OK);
  EXPECT_EQ(type, ETYP_RENDER);
  // Item two is still held, yet GetNext answers with an error because the type is gone.
  bin->SetType(ETYP_NONE);  // a bin without a type hands out nothing
  HRESULT r = S_OK;
  EXPECT_EQ(bin.Next(&r), -1);
  EXPECT_EQ(r, ERROR_INVALID_STATE);
}

// An item that is not ready is still counted by GetCount but cannot be handed out. SetReady moves
// it in both directions without a call on the bin: to the ready list, and back to waiting when
// readiness is withdrawn.
TEST(PrioritizedBin, WaitingItemsEnterWhenReady) {
  Item item(4, ETYP_DICOM_PARSE);
  item.SetReady(false);
  Bin bin(ETYP_DICOM_PARSE);
  ASSERT_EQ(bin->AddItem(item.P()), S_OK);
  std::uint32_t waiting = 0;
  bin->GetWaitingCount(&waiting);
  EXPECT_EQ(waiting, 1u);
  EXPECT_EQ(bin.Count(), 1u);
  EXPECT_EQ(bin.Next(), -1);

  item.SetReady(true);  // announces readiness to the bins that hold it
  bin->GetWaitingCount(&waiting);
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(bin.Next(), 4);

  item.SetReady(false);
  bin->GetWaitingCount(&waiting);
  EXPECT_EQ(waiting, 1u);
  EXPECT_EQ(bin.Next(), -1);
  // Readiness for another type changes nothing here.
  EXPECT_EQ(bin->OnReadinessChanged(ETYP_RENDER, item.P()), S_FALSE);
}

// With two steps the first Execute answers S_OK, so the item is freed and can be handed out again;
// without that the second GetNext would find only a busy item. The second answer differs, and the
// item is removed.
TEST(PrioritizedBin, ExecuteAnswersKeepOrRemove) {
  Item item(1, ETYP_SOURCE, /*steps=*/2);
  Bin bin(ETYP_SOURCE);
  bin->AddItem(item.P());
  for (int step = 0; step < 2; ++step) {
    tsl::IPrioritizedObject* next = nullptr;
    EWorkType type = ETYP_NONE;
    ASSERT_EQ(bin->GetNext(&next, &type), S_OK);
    EXPECT_EQ(type, ETYP_SOURCE);
    if (next->Execute(type) == S_OK)
      next->MarkBusy(false);
    else
      bin->RemoveItem(next);
    // GetNext hands over a reference, which keeps next valid even after RemoveItem.
    next->Release();
  }
  EXPECT_EQ(bin.Count(), 0u);
  EXPECT_EQ(item.GetExecuteCount(), 2);
  EXPECT_TRUE(item.IsBusy());  // removed after its last answer: stays busy until freed
}

// A node's key is its root's key plus its own offset. The A nodes start at 10 and the B nodes at
// 20. Adding 15 to root A makes 25, so the B nodes lead; the offset of -100 then takes a1 to -75
// and back to the front.
TEST(PrioritizedBin, RootChangeResortsNodesInEveryBin) {
  Item rootA(1, ETYP_SOURCE), rootB(2, ETYP_SOURCE);
  rootA.SetPriority(PriorityKey(10));
  rootB.SetPriority(PriorityKey(20));
  Node a1(11, ETYP_SOURCE), b1(21, ETYP_SOURCE), a2(12, ETYP_RENDER), b2(22, ETYP_RENDER);
  a1.SetParent(rootA.P());
  a2.SetParent(rootA.P());
  b1.SetParent(rootB.P());
  b2.SetParent(rootB.P());
  {
    Bin source(ETYP_SOURCE), render(ETYP_RENDER);
    source->AddItem(b1.P());
    source->AddItem(a1.P());
    render->AddItem(a2.P());
    render->AddItem(b2.P());
    // Looks at the first item without using it up: it is freed and released at once, so the next
    // call sees the full list. The pointer returned carries no reference and serves for
    // comparison.
    auto firstOf = [](Bin& bin) {
      tsl::IPrioritizedObject* item = nullptr;
      bin->GetNext(&item, nullptr);
      if (!item) return static_cast<tsl::IPrioritizedObject*>(nullptr);
      item->MarkBusy(false);
      item->Release();
      return item;
    };
    EXPECT_EQ(firstOf(source), a1.P());
    EXPECT_EQ(firstOf(render), a2.P());

    // Root A falls behind root B: both bins re-sort.
    EXPECT_EQ(rootA.AdjustPriority(15), S_OK);
    EXPECT_EQ(firstOf(source), b1.P());
    EXPECT_EQ(firstOf(render), b2.P());
    // A node's own offset moves it too.
    EXPECT_EQ(a1.AdjustPriority(-100), S_OK);
    EXPECT_EQ(firstOf(source), a1.P());
  }
  // The nodes lose their parents after the inner scope has ended both bins, so no bin holds a node
  // that can no longer give a key.
  for (Node* n : {&a1, &a2, &b1, &b2}) n->SetParent(nullptr);
}

// Reset drops the ready and the waiting item alike and sets the type to ETYP_NONE. ReleaseReset
// alone is therefore not enough for new work; the type has to be set again too.
TEST(PrioritizedBin, ResetDropsItemsAndRefusesWork) {
  Item one(1, ETYP_CLOSE), two(2, ETYP_CLOSE);
  two.SetReady(false);
  Bin bin(ETYP_CLOSE);
  bin->AddItem(one.P());
  bin->AddItem(two.P());
  ASSERT_EQ(bin->Reset(), S_OK);
  EXPECT_EQ(bin.Count(), 0u);
  EXPECT_EQ(one.GetRefCount(), 1);
  EXPECT_EQ(two.GetRefCount(), 1);
  EWorkType type = ETYP_CLOSE;
  bin->GetType(&type);
  EXPECT_EQ(type, ETYP_NONE);
  HRESULT r = S_OK;
  bin.Next(&r);
  EXPECT_EQ(r, ERROR_INVALID_STATE);
  bin->ReleaseReset();
  bin->SetType(ETYP_CLOSE);
  bin->AddItem(one.P());
  EXPECT_EQ(bin.Next(), 1);
  // A reset item is not handed out.
  one.Reset();
  EXPECT_EQ(bin.Next(), -1);
}

std::mutex g_lines_lock;
std::vector<std::wstring> g_lines;
void Capture(const wchar_t* text, int) {
  std::lock_guard<std::mutex> g(g_lines_lock);
  g_lines.push_back(text);
}

// Item 7 was added last but is listed first, since -2 is below the 1000000 that item 8 has by
// default. A null title leaves just the space in front of "Ready list".
TEST(PrioritizedBin, DumpReadyList) {
  Item a(7, ETYP_SOURCE), b(8, ETYP_SOURCE);
  a.SetPriority(PriorityKey(-2));
  Bin bin(ETYP_SOURCE);
  bin->AddItem(b.P());
  bin->AddItem(a.P());
  // Installed just for the two dumps, so messages from filling the bin are not recorded.
  LogOutputHook.store(&Capture);
  bin->DumpReadyList(L"SRC");
  bin->DumpReadyList(nullptr);
  LogOutputHook.store(nullptr);
  const std::vector<std::wstring> expected = {L"SRC Ready list:\n",     L"\t[0]\t7:-1 -2\n",
                                              L"\t[1]\t8:-1 1000000\n", L" Ready list:\n",
                                              L"\t[0]\t7:-1 -2\n",      L"\t[1]\t8:-1 1000000\n"};
  EXPECT_EQ(g_lines, expected);
}

}  // namespace
