/*
 * Cuts a streamed reply into blocks of the listener's buffer size and hands them to the listener
 * on a second thread. Data fills the current block and moves each full one into a queue under the
 * lock; Run swaps the whole queue out and calls OnData with the lock free. Finish joins that
 * thread before it uses the listener itself, so the two never write the listener's buffer at once.
 */
#include "viewer/transports/data_listener.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/sync/thread.h"
#include "viewer/cache/cache_factory.h"
#include "tessal/engine/perf_logger.h"

namespace {

constexpr wchar_t kThreadName[] = L"HttpDataListenerThread";

// A timing probe of category "Thread".
void Probe(const wchar_t* name, int kind) {
  if (TslIsLogging()) LogThreadEvent(name, kind);
}

}  // namespace

// Without a listener, or with a buffer size of zero or less, the block size is 1, so that the loop
// in Data still moves forward.
DataListenerThread::DataListenerThread(IFileCache::SAsyncRequestListener* listener)
    : m_listener(listener),
      m_blockSize(listener && listener->bufferSize > 0 ? static_cast<std::size_t>(listener->bufferSize) : 1) {
  if (m_listener && m_listener->buffer.size() < m_blockSize) m_listener->buffer.resize(m_blockSize);
  m_block.reserve(m_blockSize);
}

DataListenerThread::~DataListenerThread() { Finish(); }

void DataListenerThread::Data(const void* bytes, std::size_t count) {
  if (m_finished || !m_listener || count == 0 || !bytes) return;
  if (!m_started) {
    m_started = true;
    if (m_probes) Probe(L"FirstPacketViewerStartup", 8);
    m_thread = std::thread(&DataListenerThread::Run, this);
  }
  if (m_stopped) return;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  while (count > 0) {
    // With blocks of 4096 bytes, 3000 held and 2000 arriving, 1096 complete the block and the
    // other 904 start the next one.
    const std::size_t take = std::min(count, m_blockSize - m_block.size());
    m_block.insert(m_block.end(), p, p + take);
    p += take;
    count -= take;
    if (m_block.size() == m_blockSize) {
      std::vector<std::uint8_t> next;
      next.reserve(m_blockSize);
      {
        std::lock_guard<std::mutex> hold(m_lock);
        m_queue.push_back(std::move(m_block));
        m_notified = true;
      }
      m_wake.notify_one();
      m_block = std::move(next);
    }
  }
}

void DataListenerThread::Run() {
  plat::SetCurrentThreadName("HttpDataListenerThread");
  const bool timed = TslIsLogging();
  tsl::IPerformanceLogger* logger = timed ? GetPerformanceLogger() : nullptr;
  if (logger) logger->ThreadStart(kThreadName);
  for (;;) {
    std::deque<std::vector<std::uint8_t>> blocks;
    bool done;
    {
      std::unique_lock<std::mutex> hold(m_lock);
      if (!m_notified) {
        m_wake.wait_for(hold, std::chrono::milliseconds(100), [this] { return m_notified || m_done; });
      }
      m_notified = false;
      blocks.swap(m_queue);
      // Read under the same lock as the swap: Finish sets it after the last block was queued, so
      // this batch holds all that remains and the loop may end after it.
      done = m_done;
    }
    for (std::vector<std::uint8_t>& block : blocks) {
      if (!m_stopped) {
        std::memcpy(m_listener->buffer.data(), block.data(), m_blockSize);
        if (!m_listener->OnData(static_cast<int>(m_blockSize))) m_stopped = true;
      }
      // Frees each block as soon as it is delivered instead of at the end of the batch.
      std::vector<std::uint8_t>().swap(block);
    }
    if (done || m_stopped) break;
  }
  if (logger) {
    logger->ThreadEnd(kThreadName);
    logger->Release();
  }
}

void DataListenerThread::Finish(const std::wstring* error) {
  if (m_finished) return;
  m_finished = true;
  if (m_probes) Probe(L"LastPacketViewerstartup", 8);
  if (m_thread.joinable()) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_done = true;
    }
    m_wake.notify_one();
    m_thread.join();
  }
  if (!m_listener) return;
  if (!m_block.empty() && !m_stopped) {
    // The spaces also overwrite what the previous block left in the buffer; OnData is still told
    // only the count of real bytes.
    std::fill(m_listener->buffer.begin(), m_listener->buffer.end(), static_cast<std::uint8_t>(' '));
    std::memcpy(m_listener->buffer.data(), m_block.data(), m_block.size());
    m_listener->OnData(static_cast<int>(m_block.size()));
  }
  m_block.clear();
  if (error) m_listener->OnError(*error);
  m_listener->OnComplete();
  std::lock_guard<std::mutex> hold(m_lock);
  m_queue.clear();
}
