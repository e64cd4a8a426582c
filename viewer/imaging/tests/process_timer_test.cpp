// Starting programs from command lines, their splitting, and the periodic timer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "viewer/imaging/process_timer.h"
#include "viewer/imaging/tests/trace_capture.h"

namespace {

TEST(ProcessTimerTest, SplitsCommandLinesByTheWindowsRules) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> words;
  };
  // An empty pair of quotes yields an empty word, whereas an empty line yields no words at all.
  const Case cases[] = {
      {L"sh -c \"exit 3\"", {L"sh", L"-c", L"exit 3"}},
      {L"  \"C:\\Program Files\\x.exe\" a\tb ", {L"C:\\Program Files\\x.exe", L"a", L"b"}},
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},          // 3 backslashes + quote: \ and "
      {L"p \"a\\\\\" b", {L"p", L"a\\", L"b"}},        // 2 backslashes + quote: \ and a close
      {L"p a\\b\\\\c", {L"p", L"a\\b\\\\c"}},          // backslashes before no quote stay
      {L"p \"say \"\"hi\"\"\"", {L"p", L"say \"hi\""}},  // "" inside quotes
      {L"p \"\" x", {L"p", L"", L"x"}},
      {L"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

TEST(ProcessTimerTest, RunProcessAndWaitStoresTheExitCode) {
  CTraceCapture trace;
  // Both start at -1, so the 3 and the 0 checked below must have been written by the call.
  int code = -1, pid = -1;
  ASSERT_TRUE(RunProcessAndWait(L"sh -c \"exit 3\"", true, &code, 0, 0, &pid));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(pid, 0);
  EXPECT_NE(trace.Get().find(L"Executing: sh -c \"exit 3\"\n"), std::wstring::npos);
  EXPECT_NE(trace.Get().find(L"Error code = 3\n"), std::wstring::npos);
  // A shell's metacharacters are arguments, not commands.
  ASSERT_TRUE(RunProcessAndWait(L"true a; exit 4", true, &code, 0, 0, nullptr));
  // The true program ignores its arguments and exits with 0; a shell would have run the second
  // command and returned 4.
  EXPECT_EQ(code, 0);
  // Without waiting, the caller gets a real process id instead of the 0 reported after a wait.
  ASSERT_TRUE(RunProcessAndWait(L"sleep 0", false, &code, 0, 0, &pid));
  EXPECT_GT(pid, 0);
  EXPECT_FALSE(RunProcessAndWait(L"/nonexistent/zor-program", true, &code, 0, 0, &pid));
  EXPECT_NE(trace.Get().find(L"Can't create process\n"), std::wstring::npos);
}

// Shared by the timer callback and the test thread. The atomics may be polled while the timer
// runs; the plain vector is read only after Destroy.
struct Ticks {
  std::atomic<int> count{0};
  std::vector<std::chrono::steady_clock::time_point> at;
  std::atomic<bool> inside{false};
  int sleepMs = 0;
};

void OnTick(void* context, bool) {
  auto* t = static_cast<Ticks*>(context);
  t->inside = true;
  if (t->at.size() < 1000) t->at.push_back(std::chrono::steady_clock::now());
  if (t->sleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(t->sleepMs));
  // Counted after the time is stored, so a count of 101 guarantees that at[100] exists.
  ++t->count;
  t->inside = false;
}

TEST(ProcessTimerTest, TimerKeepsItsPeriodAndDestroyWaits) {
  Ticks ticks;
  // Matches the cap in OnTick, so push_back never reallocates during a tick.
  ticks.at.reserve(1000);
  CZorTimer timer;
  EXPECT_FALSE(timer.Create(nullptr, 10, nullptr));
  ASSERT_TRUE(timer.Create(OnTick, 10, &ticks));
  // A timer that is already running refuses a second Create.
  EXPECT_FALSE(timer.Create(OnTick, 10, &ticks));
  while (ticks.count < 101) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(timer.Destroy());
  EXPECT_FALSE(timer.Destroy());
  // 101 time stamps enclose 100 periods; averaging them evens out the jitter of single ticks.
  const double span =
      std::chrono::duration<double, std::milli>(ticks.at[100] - ticks.at[0]).count() / 100;
  EXPECT_NEAR(span, 10.0, 5.0);

  Ticks slow;
  // A callback far longer than the 1 ms period ensures Destroy is called while one is still
  // running.
  slow.sleepMs = 200;
  CZorTimer second;
  ASSERT_TRUE(second.Create(OnTick, 1, &slow));
  while (!slow.inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(second.Destroy());
  EXPECT_FALSE(slow.inside);  // the running callback had returned
  const int after = slow.count;
  // Thirty periods pass here, enough for a timer that was still alive to raise the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(slow.count, after);
  EXPECT_FALSE(second.Stop(false));
}

}  // namespace
