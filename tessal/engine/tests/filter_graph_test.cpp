/*
 * Tests the filter graph's command queue, its event listeners, its reset cycle and its filter
 * list. Callers post commands that a separate thread takes in key order, and the timeout says how
 * long the caller waits for completion. Events travel through the same queue and reach the
 * listeners subscribed to their code. To make timing predictable, tests hold the command thread
 * inside a blocking command, queue work behind it, release it and then drain the queue. Listeners,
 * filters and work items keep a reference of the test's own, given back after the graph is
 * dropped.
 */
#include "tessal/engine/filter_graph.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tessal/engine/tests/graph_test_filters.h"
#include "tessal/engine/tests/test_graph.h"
#include "tessal/engine/tests/work_test_items.h"

using namespace graphtest;

namespace {

// Waits until the command thread has run every queued command.
void Drain(TestGraph* graph) {
  // The infinite wait is for this command's own completion, which comes after that of the commands
  // queued before it.
  graph->PostCommand(0x999, 0, 0, 0, 0, INFINITE, nullptr, nullptr);
}

}  // namespace

TEST(FilterGraphTest, NotifyQueuesTheEventAndTellsSubscribedListeners) {
  auto* graph = new TestGraph;
  auto* thrower = new Listener;
  auto* listener = new Listener;
  // The throwing listener is added first, so an exception that broke off the notification would
  // keep the second one from being called.
  thrower->throwing = true;
  EXPECT_EQ(graph->AddEventListener(thrower), S_OK);
  EXPECT_EQ(graph->AddEventListener(thrower), S_FALSE);
  EXPECT_EQ(graph->AddEventListener(nullptr), S_FALSE);
  EXPECT_EQ(graph->AddEventListener(listener), S_OK);
  EXPECT_EQ(graph->SetEventListenerCode(listener, 0, 1), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(graph->SetEventListenerCode(nullptr, 5, 1), S_FALSE);
  graph->SetEventListenerCode(thrower, 5, 1);
  graph->SetEventListenerCode(listener, 5, 1);
  graph->SetEventListenerCode(listener, 6, 1);
  // Switched on and off again: event 6 is still queued and executed, but does not reach this
  // listener.
  graph->SetEventListenerCode(listener, 6, 0);

  EXPECT_EQ(graph->Notify(0, 1, 2, 3, nullptr, nullptr), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(graph->GetPendingCommandCount(), 0);
  const int before = graph->executed.load();
  // The 64-bit parameter reaches listeners as two halves: (7 << 32) | 9 arrives as low 9 and high
  // 7.
  EXPECT_EQ(graph->Notify(5, 1, 2, (std::int64_t{7} << 32) | 9, nullptr, nullptr), S_OK);
  EXPECT_EQ(graph->Notify(6, 1, 2, 3, nullptr, nullptr), S_OK);
  Drain(graph);
  EXPECT_EQ(graph->executed.load(), before + 3);  // both events and the drain
  ASSERT_EQ(listener->calls.size(), 1u);
  EXPECT_EQ(listener->calls[0].code, 5u);
  EXPECT_EQ(listener->calls[0].p1, 1);
  EXPECT_EQ(listener->calls[0].lo, 9u);
  EXPECT_EQ(listener->calls[0].hi, 7u);
  EXPECT_EQ(listener->lastGraph, graph->G());
  EXPECT_EQ(thrower->calls.size(), 1u);
  EXPECT_EQ(graph->RemoveEventListener(thrower), S_OK);
  EXPECT_EQ(graph->RemoveEventListener(thrower), S_FALSE);
  graph->Drop();
  thrower->NonDelegatingRelease();
  listener->NonDelegatingRelease();
}

TEST(FilterGraphTest, WaitRunsOutWhileTheCommandThreadIsBusyAndTheCommandRunsLater) {
  auto* graph = new TestGraph;
  graph->PostCommand(kBlockCommand, 0, 0, 0, 0, 0, nullptr, nullptr);
  // Once this is signalled the thread has taken the blocking command off the queue, so the pending
  // count below covers just the command posted next.
  ASSERT_TRUE(graph->blocked.TimedWait(20000));
  EXPECT_EQ(graph->PostCommand(0x55, 0, 0, 0, 0, 100, nullptr, nullptr),
            static_cast<HRESULT>(WAIT_TIMEOUT));
  // Running out of time ends the caller's wait but does not withdraw the command. It runs after
  // the release, and with the drain makes the two extra executions.
  EXPECT_EQ(graph->GetPendingCommandCount(), 1);
  const int before = graph->executed.load();
  graph->release.SetEvent();
  Drain(graph);
  EXPECT_EQ(graph->executed.load(), before + 2);
  graph->Drop();
}

TEST(FilterGraphTest, CommandsRunInKeyOrder) {
  auto* graph = new TestGraph;
  auto* listener = new Listener;
  graph->PostCommand(kBlockCommand, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_TRUE(graph->blocked.TimedWait(20000));
  worktest::Journal journal;
  worktest::Item& item = *new worktest::Item(4, ETYP_SOURCE, 1, &journal);
  // Records 100 plus the number of commands still waiting while the item runs. That is 101 for the
  // key-2 command alone, or 102 if the drain has been posted by then.
  item.onExecute = [&] { journal.Add(100 + graph->GetPendingCommandCount(), ETYP_SOURCE); };
  graph->PostCommand(0x77, 0, 0, 0, 0, 0, nullptr, nullptr);  // key 2
  // Posted second but expected first, because a lower key goes ahead. Both commands must be queued
  // while the thread is blocked, or the earlier one could start at once.
  graph->PostCommand(tsl::CMD_RUN_OBJECT, ETYP_SOURCE, 0, 0, 0, 0, nullptr, item.P());  // key 0
  graph->release.SetEvent();
  Drain(graph);
  // The run command went first, while the key-2 command and the drain could still wait.
  ASSERT_EQ(journal.Order().size(), 2u);
  EXPECT_EQ(journal.Order()[0], 4);
  EXPECT_GE(journal.Order()[1], 101);
  EXPECT_EQ(graph->RunObject(0, 0, 0, 0, nullptr, nullptr), S_FALSE);
  graph->Drop();
  listener->NonDelegatingRelease();
  item.Drop();
}

TEST(FilterGraphTest, StopRefusesCommandsUntilTheNextResetAndReleaseStartsAFreshThread) {
  auto* graph = new TestGraph;
  // The stop command sets the stop event before its completion: a waiter may see either.
  const HRESULT stopped = graph->PostCommand(tsl::CMD_STOP, 0, 0, 0, 0, INFINITE, nullptr, nullptr);
  EXPECT_TRUE(stopped == S_OK || stopped == static_cast<HRESULT>(ERROR_REQUEST_ABORTED)) << stopped;
  EXPECT_EQ(graph->PostCommand(0x55, 0, 0, 0, 0, 0, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(graph->Notify(0x55, 0, 0, 0, nullptr, nullptr), S_FALSE);
  Allocator alloc;
  graph->SetAllocator(alloc.I());
  std::uint8_t block[tsl::kGraphParametersSize];
  // A non-zero fill makes the zeros read back after ReleaseReset meaningful, since the same block
  // is reused and would otherwise still hold 0x5A.
  std::memset(block, 0x5A, sizeof block);
  EXPECT_EQ(graph->SetGraphParameters(block), S_OK);
  EXPECT_EQ(graph->parameterChanges.load(), 1);
  auto* f = Make<TestTransform>();
  graph->AddFilter(f, nullptr);

  EXPECT_EQ(graph->Reset(), S_OK);
  EXPECT_EQ(graph->ReleaseReset(), S_OK);
  std::int32_t count = -1;
  graph->GetFilterCount(&count);
  EXPECT_EQ(count, 0);
  tsl::IMediaSampleAllocator* a = nullptr;
  EXPECT_EQ(graph->GetAllocator(&a), S_FALSE);
  EXPECT_EQ(graph->GetGraphParameters(block), S_OK);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[167], 0);
  // Waiting without limit for S_OK shows that commands are accepted again and that a thread is
  // running them.
  EXPECT_EQ(graph->PostCommand(0x55, 0, 0, 0, 0, INFINITE, nullptr, nullptr), S_OK);
  graph->Drop();
  f->NonDelegatingRelease();
}

TEST(FilterGraphTest, FilterSetAndClassSearch) {
  auto* graph = new TestGraph;
  auto* rle1 = Make<TestTransform>();
  auto* rle2 = Make<TestTransform>();
  auto* xal = Make<TestTransformAs<&CLSID_XalCompressTransformFilter>>();
  EXPECT_EQ(graph->AddFilter(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(graph->AddFilter(rle1, L"one"), S_OK);
  EXPECT_EQ(graph->AddFilter(rle1, L"two"), S_FALSE);
  tsl::SFilterInfo info;
  rle1->QueryFilterInfo(&info);
  EXPECT_EQ(std::wstring(info.achName), L"one");  // joined only once
  // QueryFilterInfo hands out a counted graph pointer, which has to be released or the graph would
  // outlive its Drop.
  info.pGraph->Release();
  graph->AddFilter(rle2, nullptr);
  graph->AddFilter(xal, nullptr);
  auto* stranger = Make<TestTransform>();
  EXPECT_EQ(graph->RemoveFilter(stranger), S_FALSE);
  stranger->NonDelegatingRelease();

  std::int32_t count = 0;
  // Without an output array the call just counts the matches.
  EXPECT_EQ(graph->FindFiltersByClass(nullptr, &CLSID_RLEDecompressTransformFilter, &count), S_OK);
  EXPECT_EQ(count, 2);
  tsl::IBaseFilter* found[5] = {};
  // With an array, count is its capacity on entry and the number of filters found on return. The
  // filters come back with a counted reference, hence the releases that follow.
  count = 5;
  EXPECT_EQ(graph->FindFiltersByClass(found, &CLSID_RLEDecompressTransformFilter, &count), S_OK);
  EXPECT_EQ(count, 2);
  found[0]->Release();
  found[1]->Release();
  count = 1;
  graph->FindFiltersByClass(found, &CLSID_XalCompressTransformFilter, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(found[0], static_cast<tsl::IBaseFilter*>(xal));
  found[0]->Release();
  EXPECT_EQ(graph->FindFiltersByClass(found, nullptr, &count), E_POINTER);
  EXPECT_EQ(graph->NotImplemented(nullptr, nullptr, nullptr),
            static_cast<HRESULT>(ERROR_CALL_NOT_IMPLEMENTED));
  graph->Drop();
  rle1->NonDelegatingRelease();
  rle2->NonDelegatingRelease();
  xal->NonDelegatingRelease();
}
