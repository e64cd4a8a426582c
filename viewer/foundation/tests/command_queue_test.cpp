/*
 * Tests the command queue's ordering, waiting posts, removal, object references and shutdown
 * through a subclass that records what its handler receives. Many tests first post a kBlock
 * command and wait for `blocked`, which parks the handler on `gate`; whatever is posted next piles
 * up, so the outcome doesn't depend on thread timing. Opening the gate lets the queue drain, after
 * which the recorded pairs of code and first value are compared. The gate must be opened before
 * anything waits for the queue to empty or stop, or that wait would not end.
 */
#include "viewer/foundation/command_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/sync/waitable.h"

namespace {

constexpr int kWork = 0x6270501;
constexpr int kOther = 0x6270502;
constexpr int kBlock = 0x6270503;  // handled only once `gate` is set

// A counted object that notes when it is freed.
class Counted final : public IUnknown {
 public:
  explicit Counted(std::atomic<int>* freed) : m_freed(freed) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_refs); }
  int Refs() const { return m_refs.load(); }
  ULONG Release() override {
    // The count is kept in a local because the members are gone once the object deletes itself.
    const int n = --m_refs;
    if (n == 0) {
      ++*m_freed;
      delete this;
    }
    return static_cast<ULONG>(n);
  }

 private:
  // Private, so that an object can only go through Release.
  ~Counted() = default;
  // Starts at 1, the reference of the test that creates the object.
  std::atomic<int> m_refs{1};
  std::atomic<int>* m_freed;
};

class RecordingQueue : public CCommandQueue {
 public:
  RecordingQueue() : CCommandQueue("RecordingQueue") {}
  // Stops the thread while the events, the mutex and the override still exist; the base destructor
  // would run only after they are gone.
  ~RecordingQueue() override { StopThread(true); }

  int OnDispatchCommand(SCommandObject* command) override {
    if (command->code == kBlock) {
      // Signalled before waiting, so a test that sees it knows the command has left the queue and
      // holds up the ones behind it.
      blocked.Set();
      gate.Wait(INFINITE);
    }
    {
      // The lock covers only the recording, so Handled can be called while the handler sleeps or
      // posts.
      std::lock_guard<std::mutex> g(lock);
      handled.emplace_back(command->code, command->values[0]);
    }
    // For kWork the second value is a handling time in milliseconds.
    if (command->code == kWork && command->values[1] > 0)
      plat::Sleep(static_cast<DWORD>(command->values[1]));
    if (command->code == kOther && command->values[2] == 1) Post(kWork, 99);  // a follow-up
    return CCommandQueue::OnDispatchCommand(command);
  }

  std::vector<std::pair<int, int>> Handled() {
    std::lock_guard<std::mutex> g(lock);
    return handled;
  }

  plat::Event blocked{true};
  plat::Event gate{true};
  std::mutex lock;
  std::vector<std::pair<int, int>> handled;
};

// Posts 5 and 7 overtake everything, then 3 and 6; kWork and kOther share one class, so 1, 2 and 4
// keep their posting order.
TEST(CommandQueueTest, UrgentClassesFirstThenPostingOrder) {
  RecordingQueue queue;
  ASSERT_EQ(queue.Post(kBlock), 0);
  ASSERT_EQ(queue.blocked.Wait(20000), WAIT_OBJECT_0);
  // Queued behind the blocked command, in this order.
  struct Posted {
    int code;
    int value;
  } const posted[] = {{kWork, 1},
                      {kOther, 2},
                      {CCQ_PRIORITY_SECOND, 3},
                      {kWork, 4},
                      {CCQ_PRIORITY_FIRST, 5},
                      {CCQ_PRIORITY_SECOND, 6},
                      {CCQ_PRIORITY_FIRST, 7}};
  for (const Posted& p : posted) ASSERT_EQ(queue.Post(p.code, p.value), 0);
  queue.gate.Set();
  queue.WaitUntilEmpty();
  const std::vector<std::pair<int, int>> expected = {{kBlock, 0},
                                                     {CCQ_PRIORITY_FIRST, 5},
                                                     {CCQ_PRIORITY_FIRST, 7},
                                                     {CCQ_PRIORITY_SECOND, 3},
                                                     {CCQ_PRIORITY_SECOND, 6},
                                                     {kWork, 1},
                                                     {kOther, 2},
                                                     {kWork, 4}};
  EXPECT_EQ(queue.Handled(), expected);
}

TEST(CommandQueueTest, ExitRefusesLaterPostsButServesEarlierOnes) {
  RecordingQueue queue;
  ASSERT_EQ(queue.Post(kBlock), 0);
  ASSERT_EQ(queue.blocked.Wait(20000), WAIT_OBJECT_0);
  ASSERT_EQ(queue.Post(kWork, 1), 0);
  ASSERT_EQ(queue.Post(CCQ_EXIT), 0);
  // Once the exit command is queued a post answers 1, even though the exit has not been handled
  // yet; a second exit is refused as well.
  EXPECT_EQ(queue.Post(kWork, 2), 1);
  EXPECT_EQ(queue.Post(CCQ_EXIT), 1);
  queue.gate.Set();
  queue.StopThread(true);
  const std::vector<std::pair<int, int>> expected = {{kBlock, 0}, {kWork, 1}, {CCQ_EXIT, 0}};
  EXPECT_EQ(queue.Handled(), expected);
}

TEST(CommandQueueTest, WaitThatEndsBeforeTheHandlingAnswersTimeOut) {
  std::atomic<int> freed{0};
  RecordingQueue queue;
  auto* object = new Counted(&freed);
  // The handling sleeps 500 ms but the post waits only 100, so it gives up while the command is
  // still being handled.
  EXPECT_EQ(queue.Post(kWork, 1, 500, 0, 0, 100, object), static_cast<HRESULT>(WAIT_TIMEOUT));
  object->Release();  // the caller's reference; the command still holds one
  EXPECT_EQ(freed.load(), 0);
  queue.WaitUntilEmpty();
  EXPECT_EQ(queue.Handled().size(), 1u);
  EXPECT_EQ(freed.load(), 1);  // released with the command after its handling
}

TEST(CommandQueueTest, WaitingPostAnswersZeroOnceHandled) {
  RecordingQueue queue;
  EXPECT_EQ(queue.Post(kWork, 7, 0, 0, 0, INFINITE), 0);
  EXPECT_EQ(queue.Handled().size(), 1u);
}

TEST(CommandQueueTest, ObjectsAreHeldUntilTheCommandGoes) {
  std::atomic<int> freed{0};
  {
    RecordingQueue queue;
    auto* a = new Counted(&freed);
    auto* b = new Counted(&freed);
    auto* c = new Counted(&freed);
    ASSERT_EQ(queue.Post(kWork, 1, 0, 0, 0, INFINITE, a, b, c), 0);
    a->Release();
    b->Release();
    c->Release();
    queue.WaitUntilEmpty();  // the loop has dropped its reference too
    EXPECT_EQ(freed.load(), 3);
    // Commands still queued when the queue goes are freed unhandled.
    ASSERT_EQ(queue.Post(kBlock), 0);
    ASSERT_EQ(queue.blocked.Wait(20000), WAIT_OBJECT_0);
    auto* d = new Counted(&freed);
    ASSERT_EQ(queue.Post(kWork, 2, 0, 0, 0, 0, d), 0);
    d->Release();
    // Removal drops the command's reference, the last one on d, so the count goes from 3 to 4
    // while the handler is still parked.
    queue.RemoveCommands(kWork);
    EXPECT_EQ(freed.load(), 4);
    // The queue's destructor, at the end of this scope, waits for the thread, which is parked
    // until this is set.
    queue.gate.Set();
  }
}

TEST(CommandQueueTest, PosterOfARemovedCommandIsReleasedWhenTheQueueStops) {
  std::atomic<int> freed{0};
  RecordingQueue queue;
  ASSERT_EQ(queue.Post(kBlock), 0);
  ASSERT_EQ(queue.blocked.Wait(20000), WAIT_OBJECT_0);
  auto* object = new Counted(&freed);
  // The -1 stands until Post returns, which lets the test see that the poster is still waiting.
  std::atomic<HRESULT> result{-1};
  std::thread poster([&] { result = queue.Post(kWork, 1, 0, 0, 0, INFINITE, object); });
  // The command took its reference on the object when it was queued.
  for (int i = 0; i < 4000 && object->Refs() < 2; ++i) plat::Sleep(5);
  ASSERT_EQ(object->Refs(), 2);
  queue.RemoveCommands(kWork, 1, 0);
  queue.gate.Set();
  queue.WaitUntilEmpty();
  EXPECT_EQ(result.load(), -1);  // still waiting: never handled
  queue.StopThread(true);
  // Joining before StopThread would hang, since the removal alone does not wake the poster.
  poster.join();
  EXPECT_EQ(result.load(), static_cast<HRESULT>(ERROR_REQUEST_ABORTED));
  for (const auto& h : queue.Handled()) EXPECT_NE(h.first, kWork);
  object->Release();
  EXPECT_EQ(freed.load(), 1);
}

TEST(CommandQueueTest, RemoveCommandsDropsOnlyTheMatchingOnes) {
  RecordingQueue queue;
  ASSERT_EQ(queue.Post(kBlock), 0);
  ASSERT_EQ(queue.blocked.Wait(20000), WAIT_OBJECT_0);
  ASSERT_EQ(queue.Post(kWork, 1, 10), 0);
  ASSERT_EQ(queue.Post(kWork, 2, 0), 0);
  ASSERT_EQ(queue.Post(kOther, 3), 0);
  ASSERT_EQ(queue.Post(kWork, 4, 0), 0);
  // Takes only the command with values 2 and 0; the next call then takes those with 1 and 4.
  queue.RemoveCommands(kWork, 2, 0);  // by code and first two values
  queue.RemoveCommands(kWork);        // every other of that code
  // Posted after the removals to show that the queue still accepts and handles new commands.
  ASSERT_EQ(queue.Post(kOther, 5), 0);
  queue.gate.Set();
  queue.WaitUntilEmpty();
  const std::vector<std::pair<int, int>> expected = {{kBlock, 0}, {kOther, 3}, {kOther, 5}};
  EXPECT_EQ(queue.Handled(), expected);
}

TEST(CommandQueueTest, HandlersMayPostFollowUps) {
  RecordingQueue queue;
  // The third value of 1 makes the handler post kWork with 99. It records kOther before posting,
  // so the order is fixed.
  ASSERT_EQ(queue.Post(kOther, 1, 0, 1), 0);
  // Polls for both records, for about 10 seconds at most, because the second command is posted
  // only from inside the first one's handler.
  for (int i = 0; i < 2000 && queue.Handled().size() < 2; ++i) plat::Sleep(5);
  queue.WaitUntilEmpty();
  const std::vector<std::pair<int, int>> expected = {{kOther, 1}, {kWork, 99}};
  EXPECT_EQ(queue.Handled(), expected);
}

TEST(CommandQueueTest, WaitForCommandToCompleteEdges) {
  RecordingQueue queue;
  EXPECT_EQ(queue.WaitForCommandToComplete(nullptr, 10), E_FAIL);
}

TEST(CommandQueueTest, BaseQueueStopsInItsDestructor) {
  auto* queue = new CCommandQueue("plain");
  // The endless wait makes sure the thread has handled a command before the queue is deleted.
  EXPECT_EQ(queue->Post(kWork, 1, 0, 0, 0, INFINITE), 0);
  delete queue;  // posts the exit command and waits for its thread
  SUCCEED();
}

}  // namespace
