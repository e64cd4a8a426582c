// Delivers one streamed reply to its request listener on a thread of its own
// ("HttpDataListenerThread"), so that the listener parses while the transfer goes on. The
// transfer hands every piece of the reply to Data; whole buffers (the listener's buffer size)
// are queued and delivered by the thread in order; Finish, called once after the transfer,
// waits for the thread, delivers the last partial buffer (padded with spaces) on the calling
// thread and calls the listener's OnComplete.
//
// A listener whose OnData returns false gets no more data but still its OnComplete; the
// transfer never waits for the listener.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "viewer/cache/file_cache.h"

class DataListenerThread {
 public:
  explicit DataListenerThread(IFileCache::SAsyncRequestListener* listener);
  // Finishes when Finish was not called.
  ~DataListenerThread();
  DataListenerThread(const DataListenerThread&) = delete;
  DataListenerThread& operator=(const DataListenerThread&) = delete;

  // The first- and last-packet timing probes of the start-up request.
  void SetPacketProbes(bool on) { m_probes = on; }
  // On the transfer's thread: the next piece of the reply. Starts the delivery thread with the
  // first piece; dropped once the listener stopped or after Finish.
  void Data(const void* bytes, std::size_t count);
  // On the transfer's thread, once; later calls do nothing. A failed transfer (error text given)
  // reaches the listener's OnError after the data and before OnComplete.
  void Finish(const std::wstring* error = nullptr);

  bool IsStopped() const { return m_stopped; }
  // Whether the delivery thread was started (by the first data).
  bool WasStarted() const { return m_started; }

 private:
  void Run();

  IFileCache::SAsyncRequestListener* m_listener;
  std::size_t m_blockSize;
  std::vector<std::uint8_t> m_block;
  std::deque<std::vector<std::uint8_t>> m_queue;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_notified = false;
  bool m_done = false;
  std::atomic<bool> m_stopped{false};
  bool m_started = false;
  bool m_finished = false;
  bool m_probes = false;
  std::thread m_thread;
};
