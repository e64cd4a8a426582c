/*
 * Tests the debug output channel through its two destinations: an installed handler, or standard
 * error when the environment variable turns it on. Handlers here are static functions that get
 * their object back through the void pointer given at registration. Both the handler and the
 * variable are state of the whole process, so the fixture resets them after each test.
 */
#include "platform/base/debug.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/base/env.h"

namespace {

struct Capture {
  std::vector<std::wstring> texts;
  static void Handler(void* self, const std::wstring& text) {
    static_cast<Capture*>(self)->texts.push_back(text);
  }
};

class DebugChannel : public ::testing::Test {
 protected:
  // Runs even when an assertion ends a test early, so neither setting leaks into the next one.
  void TearDown() override {
    plat::SetDebugHandler(nullptr, nullptr);
    plat::UnsetEnv("ZOR_DEBUG_OUTPUT");
  }
};

TEST_F(DebugChannel, HandlerReceivesWideAndAnsiText) {
  Capture cap;
  plat::SetDebugHandler(&Capture::Handler, &cap);
  plat::DebugOutput(std::wstring(L"wide \x03A9\n"));
  plat::DebugOutput(L"literal");
  plat::DebugOutput("caf\xE9");
  plat::DebugOutput(std::string_view("sv"));
  // The two null pointers deliver nothing, while the empty string below delivers one empty text:
  // seven calls leave five entries.
  plat::DebugOutput(static_cast<const wchar_t*>(nullptr));
  plat::DebugOutput(static_cast<const char*>(nullptr));
  plat::DebugOutput(std::wstring());
  EXPECT_EQ(cap.texts,
            (std::vector<std::wstring>{L"wide \x03A9\n", L"literal", L"caf\xE9", L"sv", L""}));
  plat::SetDebugHandler(nullptr, nullptr);
  plat::DebugOutput(L"after");
  // Still five: text written after the handler is removed does not reach it.
  EXPECT_EQ(cap.texts.size(), 5u);
}

TEST_F(DebugChannel, DefaultGoesToStandardErrorOnlyWhenSwitchedOn) {
  plat::UnsetEnv("ZOR_DEBUG_OUTPUT");
  testing::internal::CaptureStderr();
  plat::DebugOutput(L"hidden\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // The switch changes within one process and must take effect at once, so its value cannot be
  // remembered from the first output.
  ASSERT_TRUE(plat::SetEnv("ZOR_DEBUG_OUTPUT", "1"));
  testing::internal::CaptureStderr();
  plat::DebugOutput(L"shown \x00E9\n");
  // The wide text leaves as UTF-8: U+00E9 becomes C3 A9.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown \xC3\xA9\n");

  ASSERT_TRUE(plat::SetEnv("ZOR_DEBUG_OUTPUT", "0"));
  testing::internal::CaptureStderr();
  plat::DebugOutput(L"hidden again\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DebugChannel, CallsFromManyThreadsAreSerialised) {
  // The fields are plain integers without a lock, so they are correct only if the channel runs one
  // handler call at a time. An overlap could show in inside, or as lost additions in total, which
  // should reach 16,000.
  struct Counter {
    int inside = 0;
    int overlaps = 0;
    long total = 0;
    static void Handler(void* p, const std::wstring& text) {
      auto* c = static_cast<Counter*>(p);
      if (++c->inside > 1) ++c->overlaps;
      c->total += static_cast<long>(text.size());
      --c->inside;
    }
  } counter;
  plat::SetDebugHandler(&Counter::Handler, &counter);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) plat::DebugOutput(L"0123456789");
    });
  // The threads must finish before the handler is removed and the counters are read.
  for (auto& th : threads) th.join();
  plat::SetDebugHandler(nullptr, nullptr);
  EXPECT_EQ(counter.total, 8 * 200 * 10);
  EXPECT_EQ(counter.overlaps, 0);
}

TEST_F(DebugChannel, HandlerMayWriteAgain) {
  struct Echo {
    std::vector<std::wstring> texts;
    static void Handler(void* p, const std::wstring& text) {
      auto* e = static_cast<Echo*>(p);
      e->texts.push_back(text);
      // Writes from inside the handler on the same thread, so the serialising must not block a
      // thread that is already in it. "inner" triggers no further output, which ends the
      // recursion.
      if (text == L"outer") plat::DebugOutput(L"inner");
    }
  } echo;
  plat::SetDebugHandler(&Echo::Handler, &echo);
  plat::DebugOutput(L"outer");
  EXPECT_EQ(echo.texts, (std::vector<std::wstring>{L"outer", L"inner"}));
}

}  // namespace
