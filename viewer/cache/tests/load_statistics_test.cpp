/*
 * Checks the load statistics: event times and counters, the in-memory trace, the report written to
 * a log, and the list of progress events. Each statistics object has its own times, counters and
 * trace, while the progress list is static and has to be cleared before use. Whether a report is
 * written depends on an environment variable, so that test sets and unsets it around the objects'
 * lifetimes.
 */
#include "viewer/cache/load_statistics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cache_test_util.h"
#include "platform/base/env.h"

using namespace cachetest;

namespace {

// A file that cannot be opened gives an empty string, so the text checks then fail on their own.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LoadStatistics, FirstOnlyEventsAndCounters) {
  SLoadStatistics s;
  // With true the time is kept once written, and with false it is overwritten. The strict
  // comparisons below need a clock fine enough to tell successive calls apart.
  s.MarkEvent(LT_FIRST_LAYER_LOADED, true);
  const auto first = s.GetTime(LT_FIRST_LAYER_LOADED);
  s.MarkEvent(LT_FIRST_LAYER_LOADED, true);
  EXPECT_EQ(s.GetTime(LT_FIRST_LAYER_LOADED), first);
  s.MarkEvent(LT_FIRST_LAYER_LOADED, false);
  EXPECT_GT(s.GetTime(LT_FIRST_LAYER_LOADED), first);
  s.AddCounter(LC_BYTES_LOADED, 5);
  s.AddCounter(LC_BYTES_LOADED, 7);
  EXPECT_EQ(s.GetCounter(LC_BYTES_LOADED), 12);
  s.Reset();
  EXPECT_EQ(s.GetCounter(LC_BYTES_LOADED), 0);
  s.MarkEvent(LT_FIRST_LAYER_LOADED, true);
  EXPECT_GT(s.GetTime(LT_FIRST_LAYER_LOADED), first) << "written again after a reset";
}

TEST(LoadStatistics, TraceRingKeepsTheNewestLines) {
  SLoadStatistics s;
  s.EnableTrace(true);
  // Of 1500 lines the newest 1023 stay, so the oldest one left is number 1500 - 1023 = 477.
  for (int i = 0; i < 1500; ++i) s.TraceLine(L"line %d", i);
  const auto lines = s.TraceLines();
  ASSERT_EQ(lines.size(), 1023u);
  EXPECT_EQ(lines.front(), L"line 477");
  EXPECT_EQ(lines.back(), L"line 1499");
  // One entry holds at most 127 characters; longer text is cut, not split.
  s.TraceLine(L"%s", std::wstring(300, L'x').c_str());
  EXPECT_EQ(s.TraceLines().back().size(), 127u);
  const auto dir = MakeTempDir();
  // The line break comes out as "|" in the dump, which keeps one entry on one line.
  s.TraceLine(L"a\nb");
  ASSERT_TRUE(s.DumpTrace(W(dir / "trace.txt"), -1));
  const std::string text = ReadAll(dir / "trace.txt");
  EXPECT_EQ(text.rfind("******************\n", 0), 0u);
  EXPECT_NE(text.find("\ta|b\n"), std::string::npos);
}

TEST(LoadStatistics, ReportIsAppendedOnlyWhenSwitchedOn) {
  const auto dir = MakeTempDir();
  const std::wstring log = W(dir / "load.log");
  plat::UnsetEnv(std::wstring_view(L"Zor_Viewer_Log"));
  {
    SLoadStatistics s;
    // With the variable unset neither this call nor the destructor may create the file.
    s.WriteReport();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "load.log"));
  plat::SetEnv(std::wstring_view(L"Zor_Viewer_Log"), log);
  {
    // No report is asked for here: the destructor writes it. The second object must add to the
    // same file, hence the count of two below.
    SLoadStatistics a;
    a.SetParameters(7, 8, 4096);
  }
  {
    SLoadStatistics b;
  }
  plat::UnsetEnv(std::wstring_view(L"Zor_Viewer_Log"));
  const std::string text = ReadAll(dir / "load.log");
  std::size_t reports = 0;
  // Counts the reports by their heading, searching on from one character past the last hit.
  for (std::size_t at = text.find("--- Parameters"); at != std::string::npos;
       at = text.find("--- Parameters", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 2u);
  EXPECT_NE(text.find("Tessal Streaming"), std::string::npos);
  EXPECT_NE(text.find("unsecured"), std::string::npos);
  EXPECT_NE(text.find("Compression ratio (%)"), std::string::npos);
  EXPECT_NE(text.find(";\t0.000\n"), std::string::npos);
  EXPECT_NE(text.find("Request from GUI to load images"), std::string::npos);
}

TEST(LoadStatistics, ProgressEvents) {
  CLoadingProgress::ClearForTest();
  CLoadingProgress::UnpackStarted(L"a", 10);
  CLoadingProgress::UnpackDone(L"b", 20);
  CLoadingProgress::AllProcessed(L"a");
  CLoadingProgress::AddEventKind(6);
  const auto events = CLoadingProgress::Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, 3);
  EXPECT_EQ(events[0].value, 10);
  EXPECT_EQ(events[1].kind, 4);
  EXPECT_EQ(events[2].kind, 5);
  // A name keeps its index for later events. An event added without a name has -1, the same answer
  // as for a name not in the list.
  EXPECT_EQ(events[0].nameIndex, events[2].nameIndex);
  EXPECT_NE(events[0].nameIndex, events[1].nameIndex);
  EXPECT_EQ(events[3].nameIndex, -1);
  EXPECT_EQ(CLoadingProgress::NameIndex(L"zzz"), -1);
}

}  // namespace
