/*
 * Keeps the latest timed events in a fixed ring. RecordTimedEvent formats a text only while one
 * process-wide flag is on, then Record stamps and stores it. A lock in each ring guards its slots
 * and running count.
 */
#include "viewer/cache/timed_events.h"

#include <atomic>
#include <cstdarg>

#include "platform/base/clock.h"
#include "platform/base/format.h"
#include "viewer/cache/cache_factory.h"

namespace {
std::atomic<bool> g_timing{false};
}  // namespace

void CTimedEventRing::Record(const std::wstring& text) {
  STimedEvent event;
  event.stamp = plat::PerfCounter();
  event.text = text.size() > kMaxText ? text.substr(0, kMaxText) : text;
  std::lock_guard<std::mutex> hold(m_lock);
  m_slots[m_next % kSlots] = std::move(event);
  ++m_next;
}

std::vector<STimedEvent> CTimedEventRing::Snapshot() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<STimedEvent> out;
  // m_next keeps counting past the slots: after 1030 records, entries 6 to 1029 are copied, from
  // slots 6 to 1023 and then 0 to 5.
  const std::uint64_t first = m_next > kSlots ? m_next - kSlots : 0;
  for (std::uint64_t i = first; i < m_next; ++i) out.push_back(m_slots[i % kSlots]);
  return out;
}

void CTimedEventRing::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_slots.assign(kSlots, STimedEvent());
  m_next = 0;
}

CTimedEventRing& GetTimedEventRing() {
  static CTimedEventRing* ring = new CTimedEventRing;  // lives to the end of the process
  return *ring;
}

void SetTimedEventsEnabled(bool on) {
  g_timing = on;
}
bool AreTimedEventsEnabled() {
  return g_timing;
}

void RecordTimedEvent(CTimedEventRing& ring, const wchar_t* format, ...) {
  if (!g_timing || !format) return;
  va_list args;
  va_start(args, format);
  const std::wstring text = plat::FormatV(format, args);
  va_end(args);
  ring.Record(text);
}

