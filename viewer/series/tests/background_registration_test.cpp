// Background registration: pairs of open studies queued once each and computed in order, the
// running state while a worker waits, closed studies and shut-down ending the waits, and the
// main frame's handling of a completion.
#include "viewer/series/background_registration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "viewer/series/sync_commands.h"

namespace {

// Host that stands in for the application and records what the queue does. Workers call it from
// their own threads while the test reads the results, so its methods take the mutex. A study
// missing from ready keeps a worker waiting, which lets a test stop the queue at a known pair.
class FakeHost final : public IRegistrationHost {
 public:
  std::vector<std::wstring> GetOpenStudies() override {
    std::lock_guard<std::mutex> lock(m);
    return open;
  }
  bool IsStudyReady(const std::wstring& study) override {
    std::lock_guard<std::mutex> lock(m);
    // Noted even when the answer is no, so a test can tell that a worker has reached this study
    // and is waiting for it.
    asked.insert(study);
    return ready.count(study) > 0;
  }
  bool ComputeRegistration(const SStudyPair& pair) override {
    std::lock_guard<std::mutex> lock(m);
    computed.push_back(pair.first + L"," + pair.second);
    return true;
  }
  bool IsAppShuttingDown() override { return false; }
  void SetRegistrationRunning(bool on) override {
    std::lock_guard<std::mutex> lock(m);
    running.push_back(on);
  }
  void SendTransformCreated(const SStudyPair& pair) override {
    std::lock_guard<std::mutex> lock(m);
    sent.push_back(pair.first + L"," + pair.second);
  }
  void SetReady(const std::wstring& study) {
    std::lock_guard<std::mutex> lock(m);
    ready.insert(study);
  }
  bool WasAsked(const std::wstring& study) {
    std::lock_guard<std::mutex> lock(m);
    return asked.count(study) > 0;
  }
  // The field comes in by reference and is copied under the lock, so the caller can compare the
  // copy while workers go on.
  template <class T>
  T Get(const T& field) {
    std::lock_guard<std::mutex> lock(m);
    return field;
  }

  std::mutex m;
  std::vector<std::wstring> open;
  std::set<std::wstring> ready, asked;
  std::vector<std::wstring> computed, sent;
  std::vector<bool> running;
};

// Polls every 2 ms and returns as soon as the condition holds. The limit, 10 seconds by default,
// only matters when a test fails.
bool Until(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Keeps the passOn argument of each call, so the length of calls also tells how often
// synchronisation was asked for.
class RecordingDoc final : public ISyncDocument {
 public:
  void RecordSyncReference() override {}
  bool SynchronizeOthers(bool passOn) override {
    calls.push_back(passOn);
    return true;
  }
  std::vector<bool> calls;
};

}  // namespace

// Checks that n studies give n(n-1)/2 pairs, here 3, computed in layout order, and that a pair
// once queued is not queued again in either order.
TEST(BackgroundRegistration, ThreeStudiesGiveThreePairsInOrderOnce) {
  FakeHost host;
  host.ready = {L"A", L"B", L"C"};
  CRegistrationQueue queue(&host);
  EXPECT_FALSE(queue.QueueAllOpenStudies()) << "no study";
  host.open = {L"A"};
  EXPECT_FALSE(queue.QueueAllOpenStudies()) << "one study";
  // The empty name must be skipped: counted as a study, it would make four names and six pairs. No
  // worker has started yet, so open can be set without the lock.
  host.open = {L"A", L"", L"B", L"C"};
  EXPECT_TRUE(queue.QueueAllOpenStudies());
  // Waits for the worker to end as well as for the third message, since the final false in running
  // belongs to the end of the work.
  ASSERT_TRUE(
      Until([&] { return host.Get(host.sent).size() == 3 && queue.GetActiveWorkers() == 0; }));
  EXPECT_EQ(host.Get(host.computed), (std::vector<std::wstring>{L"A,B", L"A,C", L"B,C"}));
  EXPECT_EQ(host.Get(host.sent), host.Get(host.computed));
  // One true and one false for three pairs: the running state spans the whole batch, not each
  // pair.
  EXPECT_EQ(host.Get(host.running), (std::vector<bool>{true, false}));

  // Nothing new: the layout again, the reversed pair.
  EXPECT_FALSE(queue.QueueAllOpenStudies());
  queue.EnqueueStudyPairAndStart(L"B", L"A");
  EXPECT_FALSE(queue.EnqueueStudyPair(L"C", L"A"));
  EXPECT_EQ(host.Get(host.running).size(), 2u) << "no worker started";
}

// C is never made ready, so the worker stays on (A, C) until C is closed. Closing must both drop
// the pending (B, C) and end that wait.
TEST(BackgroundRegistration, RunningWhileWaitingAndClosedStudiesDropped) {
  FakeHost host;
  host.ready = {L"A", L"B"};
  host.open = {L"A", L"B", L"C"};
  CRegistrationQueue queue(&host);
  ASSERT_TRUE(queue.QueueAllOpenStudies());
  // (A, B) is computed; the worker then waits for C of (A, C); (B, C) is pending.
  ASSERT_TRUE(Until([&] { return host.WasAsked(L"C"); }));
  // Pairs are taken in order, so once C has been asked for, (A, B) is already finished and can be
  // checked without polling.
  EXPECT_EQ(host.Get(host.computed), (std::vector<std::wstring>{L"A,B"}));
  EXPECT_EQ(queue.GetActiveWorkers(), 1);
  EXPECT_EQ(host.Get(host.running), (std::vector<bool>{true}));
  ASSERT_EQ(queue.GetPendingPairs().size(), 1u);

  queue.OnStudyClosed(L"C");
  EXPECT_TRUE(queue.GetPendingPairs().empty());
  ASSERT_TRUE(Until([&] { return queue.GetActiveWorkers() == 0; }));
  EXPECT_EQ(host.Get(host.computed), (std::vector<std::wstring>{L"A,B"}));
  EXPECT_EQ(host.Get(host.running), (std::vector<bool>{true, false}));
}

// B is never ready, so only shut-down can end the wait. The worker count is checked straight after
// Shutdown, without polling: the worker must be gone when the call returns.
TEST(BackgroundRegistration, ShutDownEndsAWaitingWorkerWithin100Ms) {
  FakeHost host;
  host.ready = {L"A"};
  CRegistrationQueue queue(&host);
  queue.EnqueueStudyPairAndStart(L"A", L"B");
  ASSERT_TRUE(Until([&] { return host.WasAsked(L"B"); }));
  const auto start = std::chrono::steady_clock::now();
  queue.Shutdown();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_LT(took.count(), 100);
  EXPECT_EQ(queue.GetActiveWorkers(), 0);
  EXPECT_TRUE(host.Get(host.computed).empty());
  EXPECT_TRUE(host.Get(host.sent).empty());
  // After shut-down nothing starts.
  queue.EnqueueStudyPairAndStart(L"A", L"C");
  EXPECT_EQ(queue.GetActiveWorkers(), 0);
}

// The active document synchronises only when its study is either member of the pair and the layout
// flags allow it. With pair (A, B), active study C gives no call, and neither does A with flags
// 0x10.
TEST(BackgroundRegistration, CompletionMakesTheActiveDocumentOfThePairSynchronise) {
  struct Case {
    std::uint32_t layoutFlags;
    std::wstring activeStudy;
    bool synchronises;
  };
  for (const Case& c :
       {Case{0, L"A", true}, Case{0, L"B", true}, Case{0, L"C", false}, Case{0x10, L"A", false}}) {
    RecordingDoc doc;
    OnAsyncTransformCreated({L"A", L"B"}, c.layoutFlags, c.activeStudy, &doc);
    // One call with passOn false is expected, not merely some call.
    EXPECT_EQ(doc.calls, c.synchronises ? std::vector<bool>{false} : std::vector<bool>{})
        << c.layoutFlags << " " << c.activeStudy.size();
  }
  // Has no expectation of its own: it passes if the null document is not dereferenced.
  OnAsyncTransformCreated({L"A", L"B"}, 0, L"A", nullptr);  // no active document
}
