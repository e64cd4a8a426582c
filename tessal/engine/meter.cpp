/*
 * Measures throughput over a window kept in atomics, without a lock: m_nStart and m_nLast hold
 * tick counts, m_nBytes what arrived between them, and a start of 0 marks the window empty.
 * AddSample opens and feeds the window, the getters derive rates from it, and Report logs them
 * with memory and sample figures. The counters are read one by one, so a rate taken during an
 * AddSample is approximate.
 */
#include "tessal/engine/meter.h"

#include <string>

#include "platform/base/clock.h"
#include "tessal/base/trace.h"
#include "tessal/engine/mapped_memory.h"
#include "tessal/engine/media_sample.h"
#include "tessal/engine/sample_allocator.h"

namespace tsl {

const IID IID_IThroughput = {
    0xE885B1A9, 0x2421, 0x41E4, {0xB9, 0xB4, 0x6C, 0x67, 0xB5, 0x68, 0xE0, 0xA6}};

namespace {
// The memory figures of the report are in units of 1049600 bytes.
constexpr std::uint64_t kReportUnit = 0x100400;
}  // namespace

void CThroughput::AddSample(std::uint64_t bytes) {
  m_nSamples.fetch_add(1);
  const std::uint64_t now = plat::TickCount64();
  std::uint64_t empty = 0;
  // Only the call that swaps 0 for the tick opens the window. Its bytes are left out because they
  // came before the measured time: 1000 bytes at ticks 5000, 5500 and 6000 count as 2000 bytes
  // over 1000 ms, so 2000 bytes per second.
  if (m_nStart.compare_exchange_strong(empty, now)) {
    m_nLast.store(now);
    m_nBytes.store(0);
  } else {
    m_nLast.store(now);
    m_nBytes.fetch_add(bytes);
  }
}

std::uint64_t CThroughput::GetBytesPerSecond() {
  const std::uint64_t start = m_nStart.load();
  const std::uint64_t last = m_nLast.load();
  // One sample, or several within the same tick, gives no time span to divide by.
  if (start == 0 || last <= start) return 0;
  return m_nBytes.load() * 1000 / (last - start);
}

double CThroughput::GetMBPerSecond() {
  return static_cast<double>(GetBytesPerSecond()) * (1.0 / 1048576);
}

std::int64_t CThroughput::GetIdleTime() {
  return static_cast<std::int64_t>(plat::TickCount64() - m_nLast.load());
}

void CThroughput::AdjustStart(std::int64_t milliseconds) {
  m_nStart.fetch_add(static_cast<std::uint64_t>(milliseconds));
}

HRESULT CThroughput::QueryThroughputInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IThroughput) return ZorGetInterface(static_cast<IThroughput*>(this), out);
  return E_NOINTERFACE;
}

void CThroughput::ResetWindow() {
  m_nStart.store(0);
  m_nLast.store(0);
  m_nBytes.store(0);
}

void CThroughput::Report(const wchar_t* label, std::int32_t first, std::int32_t second,
                         std::uint64_t every, bool resetAfter) {
  // AddSample raises the same counter. With `every` at 100, a line is logged only when this call
  // itself brings the count to a multiple of 100.
  const std::uint64_t count = m_nSamples.fetch_add(1) + 1;
  if (every == 0 || count % every != 0) return;
  const std::uint64_t t0 = plat::TickCount64();

  const std::wstring memory = dformat(
      L"A: %I64d+%I64d MI: %I64d+%I64d",
      static_cast<std::int64_t>(CZorMappedMemory::GetTotalAllocated(MAPPED_FILE) / kReportUnit),
      static_cast<std::int64_t>(CZorMappedMemory::GetTotalAllocated(MAPPED_HEAP) / kReportUnit),
      std::int64_t{0}, std::int64_t{0});
  std::uint32_t allocTime = 0;
  if (CMediaSampleAllocator::GetAverageAllocationTime(&allocTime) != S_OK) allocTime = 0;
  const std::int64_t liveSamples = CMediaSample::GetInstanceCount();
  const auto samples = static_cast<std::int64_t>(m_nSamples.load());
  const int rate = static_cast<int>(GetMBPerSecond() + 0.5);
  const wchar_t* text = label ? label : L"";
  if (first == -1) {
    dprintfW(2, L"%s:%s %I64d [%d MB/s] al-time: %d ms, %I64d samples\n", text, memory.c_str(),
             samples, rate, allocTime, liveSamples);
  } else {
    dprintfW(2, L"%s: %d:%d, %s %I64d [%d MB/s] al-time: %d ms, %I64d samples\n", text, first,
             second, memory.c_str(), samples, rate, allocTime, liveSamples);
  }

  // The report's own time is not transfer time: an open window's start moves on by it. An
  // empty window (start 0) stays empty.
  const std::uint64_t spent = plat::TickCount64() - t0;
  // Moving a start of 0 would make the window look open, and the next AddSample would add to it
  // instead of opening it.
  if (spent != 0 && m_nStart.load() != 0) AdjustStart(static_cast<std::int64_t>(spent));
  if (resetAfter) ResetWindow();
}

CExternalThroughput::CExternalThroughput(bool immortal) : CZorUnknown(L"<<NO_ADD>>", nullptr) {
  if (immortal) GetOwner()->AddRef();
}

}  // namespace tsl
