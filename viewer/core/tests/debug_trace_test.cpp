/*
 * Checks where trace text ends up. DebugTrace formats its text and passes it to the debugger
 * handler and, when one is installed, to the sink in LogOutputHook; ConsoleTrace goes to standard
 * output and the debugger as its switches say. Both handlers here append to g_captured, which the
 * tests then inspect. The hook, the handler and the switches are global, so the fixture puts them
 * back after each test.
 */
#include "viewer/core/debug_trace.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/base/debug.h"

namespace {

// The handlers take the lock but the checks read the lists without it, so a test that traces from
// other threads must join them first.
struct Captured {
  std::mutex m;
  std::vector<std::wstring> debugger;
  std::vector<std::pair<std::wstring, int>> sink;
};
Captured g_captured;

void OnDebugger(void*, const std::wstring& text) {
  std::lock_guard<std::mutex> g(g_captured.m);
  g_captured.debugger.push_back(text);
}
void OnSink(const wchar_t* text, int level) {
  std::lock_guard<std::mutex> g(g_captured.m);
  g_captured.sink.emplace_back(text, level);
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_captured.debugger.clear();
    g_captured.sink.clear();
    plat::SetDebugHandler(&OnDebugger, nullptr);
  }
  void TearDown() override {
    LogOutputHook.exchange(nullptr);
    plat::SetDebugHandler(nullptr, nullptr);
    // The next test counts on these values: ConsoleTraceFollowsItsSwitches makes its first check
    // without setting a switch.
    ConsoleTraceSwitches::suppress = false;
    ConsoleTraceSwitches::toStdout = true;
    ConsoleTraceSwitches::toDebugger = true;
  }
};

TEST_F(TraceTest, DebugTraceGoesToDebuggerOnlyWithoutSink) {
  DebugTrace(L"%s has %d parts\n", L"the whole wide string", 3);
  ASSERT_EQ(g_captured.debugger.size(), 1u);
  EXPECT_EQ(g_captured.debugger[0], L"the whole wide string has 3 parts\n");
  EXPECT_TRUE(g_captured.sink.empty());
}

TEST_F(TraceTest, DebugTraceReachesInstalledSinkAtLevel2) {
  LogOutputHook.exchange(&OnSink);
  // In a wide format %S takes a narrow string and %I64d a 64-bit integer. The number does not fit
  // in 32 bits, so reading too few would show in the text.
  DebugTrace(L"%S/%I64d", "narrow", -5000000000LL);
  ASSERT_EQ(g_captured.sink.size(), 1u);
  EXPECT_EQ(g_captured.sink[0].first, L"narrow/-5000000000");
  EXPECT_EQ(g_captured.sink[0].second, 2);
  ASSERT_EQ(g_captured.debugger.size(), 1u);
  EXPECT_EQ(g_captured.debugger[0], L"narrow/-5000000000");
}

TEST_F(TraceTest, DebugTraceWithNullFormatEmitsEmptyText) {
  LogOutputHook.exchange(&OnSink);
  // A null format still delivers an empty text to both receivers, whereas ConsoleTrace drops it.
  DebugTrace(nullptr);
  ASSERT_EQ(g_captured.debugger.size(), 1u);
  EXPECT_EQ(g_captured.debugger[0], L"");
  ASSERT_EQ(g_captured.sink.size(), 1u);
  EXPECT_EQ(g_captured.sink[0].first, L"");
}

TEST_F(TraceTest, ConsoleTraceFollowsItsSwitches) {
  LogOutputHook.exchange(&OnSink);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ConsoleTrace(L"line %d\n", 1), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "line 1\n");
  ASSERT_EQ(g_captured.debugger.size(), 1u);
  EXPECT_EQ(g_captured.debugger[0], L"line 1\n");
  EXPECT_TRUE(g_captured.sink.empty());  // the console trace has no sink

  ConsoleTraceSwitches::toStdout = false;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ConsoleTrace(L"line %d\n", 2), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The list is not cleared between the steps: the second line brings it to 2, and the third, kept
  // from the debugger, leaves it there.
  EXPECT_EQ(g_captured.debugger.size(), 2u);

  ConsoleTraceSwitches::toDebugger = false;
  ConsoleTraceSwitches::toStdout = true;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ConsoleTrace(L"line %d\n", 3), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "line 3\n");
  EXPECT_EQ(g_captured.debugger.size(), 2u);
}

TEST_F(TraceTest, ConsoleTraceSuppressedOrNullDoesNothing) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ConsoleTrace(nullptr), 0);
  ConsoleTraceSwitches::suppress = true;
  EXPECT_EQ(ConsoleTrace(L"hidden\n"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(g_captured.debugger.empty());
}

// The colour codes callers use around trace lines.
TEST(ConsoleColours, CodesAsTheViewerUsesThem) {
  struct Case {
    const wchar_t* code;
    int attribute;  // -1: colour left unchanged
  };
  // The first character picks the foreground and the second the background, which counts 16 times:
  // "1A" gives 1 + 16 * 12 = 193. The digits are not plain hexadecimal, since a stands for 12 and
  // c for 10. Case matters in second place, where "1a" adds no background.
  const Case cases[] = {{L"e0", 14}, {L"a0", 12},          {L"A0", 12}, {L"50", 3},
                        {L"1a", 1},  {L"1A", 1 + 16 * 12}, {L"c0", 10}, {L"f0", 15},
                        {L"5", -1},  {L"55", -1},          {L"", -1}};
  for (const Case& c : cases) EXPECT_EQ(CTslConsole::ColorAttribute(c.code), c.attribute) << c.code;
  EXPECT_STREQ(CTslConsole::GetDefaultColor(), L"50");
}

}  // namespace
