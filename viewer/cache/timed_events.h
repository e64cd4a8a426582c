// The process-wide ring of timed events: while timing is on, each recorded text (at most 127
// characters) is kept with a high-resolution time stamp in the next of 1024 slots, wrapping
// around. And the text splitter of the loaders.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "viewer/foundation/split_string.h"  // SplitString

struct STimedEvent {
  std::int64_t stamp = 0;  // plat::PerfCounter ticks
  std::wstring text;
};

class CTimedEventRing {
 public:
  static constexpr int kSlots = 1024;
  static constexpr std::size_t kMaxText = 127;

  void Record(const std::wstring& text);
  // The recorded events, oldest first.
  std::vector<STimedEvent> Snapshot();
  void Clear();

 private:
  std::mutex m_lock;
  std::vector<STimedEvent> m_slots = std::vector<STimedEvent>(kSlots);
  std::uint64_t m_next = 0;
};

CTimedEventRing& GetTimedEventRing();
// Whether events are recorded (off by default).
void SetTimedEventsEnabled(bool on);
bool AreTimedEventsEnabled();
// Formats (Windows conventions: %s is a wide string) and records when timing is on.
void RecordTimedEvent(CTimedEventRing& ring, const wchar_t* format, ...);

