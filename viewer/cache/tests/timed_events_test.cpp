/*
 * Checks that the event ring drops its oldest entries, cuts long texts and records nothing while
 * timing is off, and that the splitter yields no empty pieces.
 */
#include "viewer/cache/timed_events.h"

#include <gtest/gtest.h>

namespace {

TEST(CacheTimedEvents, RingWrapsAndTextsAreCut) {
  CTimedEventRing ring;
  SetTimedEventsEnabled(false);
  RecordTimedEvent(ring, L"off %d", 1);
  EXPECT_TRUE(ring.Snapshot().empty());
  SetTimedEventsEnabled(true);
  // With the long text below, 1030 events go in and 1024 stay, so events 0 to 5 are lost and event
  // 6 is the oldest.
  for (int i = 0; i < CTimedEventRing::kSlots + 5; ++i) RecordTimedEvent(ring, L"event %d", i);
  RecordTimedEvent(ring, L"%s", std::wstring(300, L'x').c_str());
  const std::vector<STimedEvent> events = ring.Snapshot();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(CTimedEventRing::kSlots));
  EXPECT_EQ(events.front().text, L"event 6");
  EXPECT_EQ(events.back().text.size(), CTimedEventRing::kMaxText);
  EXPECT_LE(events.front().stamp, events.back().stamp);
  SetTimedEventsEnabled(false);
}

TEST(CacheTimedEvents, SplitStringDropsEmptyPieces) {
  EXPECT_EQ(SplitString(L",a,,b;c,", L",;"), (std::vector<std::wstring>{L"a", L"b", L"c"}));
  EXPECT_TRUE(SplitString(nullptr, L",").empty());
  EXPECT_TRUE(SplitString(L"", L",").empty());
}

}  // namespace
