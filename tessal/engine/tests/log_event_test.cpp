/*
 * Checks the text that log events write and the values they hand back. Each test builds an event,
 * formats it into a wide string and compares the whole line, with the event's own time stamp put
 * into the expected text. Debug messages print a readable time instead, so they are matched by
 * pattern.
 */
#include "tessal/engine/log_event.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/text.h"
#include "tessal/base/trace.h"
#include "text_pattern.h"

namespace {

TEST(LogEvent, LineFormats) {
  CLogEvent text(L"MainThread", LOG_VALUE, L"Application Start", L"132");
  text.SetProducer(7);
  // The old text must be gone afterwards, as Format replaces the string.
  std::wstring line = L"old";
  text.Format(line);
  EXPECT_EQ(line, dformat(L"0,7,MainThread,3,%I64d,Application Start,132,0\n",
                          static_cast<long long>(text.GetTimeStamp())));

  CLogEvent number(L"Thread", LOG_THREAD_STARTED, L"Thread", -5);
  EXPECT_EQ(number.GetValue(), L"-5");
  number.Format(line);
  EXPECT_EQ(line, dformat(L"0,0,Thread,1,%I64d,Thread,-5,0\n",
                          static_cast<long long>(number.GetTimeStamp())));

  CSystemEvent sample(L"_Logging thread", {{L"GDI Objects", L"12"}, {L"Core 0 (%)", L"3"}});
  sample.SetProducer(1);
  sample.Format(line);
  // The expected text is itself a format string, so "(%%)" stands for the "(%)" in the counter
  // name.
  EXPECT_EQ(line, dformat(L"3,1,_Logging thread,5,%I64d,System,0,GDI Objects,12,Core 0 (%%),3\n",
                          static_cast<long long>(sample.GetTimeStamp())));
  CSystemEvent empty(L"_Logging thread", {});
  empty.Format(line);
  // With no pairs the line ends right after the 0; the tail compared is exactly ten characters,
  // newline included.
  EXPECT_EQ(line.substr(line.size() - 10), L",System,0\n");
}

TEST(LogEvent, DebugMessages) {
  const struct {
    std::int32_t level;
    const wchar_t* prefix;
  } cases[] = {{1, L"WARNING: "}, {2, L""}, {0, L""}, {3, L""}};
  for (const auto& c : cases) {
    CDebugLogEvent e(L"text\n", c.level);
    EXPECT_EQ(e.GetCode(), LOG_DEBUG_MESSAGE);
    EXPECT_EQ(e.GetName(), L"Thread");
    EXPECT_EQ(e.GetValue(), L"0");
    EXPECT_STREQ(e.GetPrefix(), c.prefix);
    std::wstring line;
    e.Format(line);
    const std::string narrow = plat::WideToUtf8(line);
    // The message brings its own newline and Format adds another, hence two at the end.
    EXPECT_TRUE(MatchesPattern(
        narrow, "Thread,####-##-## ##:##:##:###," + plat::WideToUtf8(c.prefix) + ",text\n\n"))
        << narrow;
  }
}

TEST(LogEvent, RestampTakesANewReading) {
  CLogEvent e(L"n", LOG_VALUE, L"t", L"v");
  const std::int64_t first = e.GetTimeStamp();
  e.Restamp();
  // Two readings may be equal, so only going backwards fails.
  EXPECT_GE(e.GetTimeStamp(), first);
}

}  // namespace
