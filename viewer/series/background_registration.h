// Background registration of the open studies: pairs of studies queued once each per process,
// idle-priority workers that wait until both studies of a pair are loaded, compute the
// transform and tell the main frame; the registration-running state follows the workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace plat {
class Thread;
}
class ISyncDocument;

// Two studies by their identities (study keys); (a, b) and (b, a) are the same pair.
struct SStudyPair {
  std::wstring first, second;
  bool Same(const SStudyPair& other) const {
    return (first == other.first && second == other.second) ||
           (first == other.second && second == other.first);
  }
  bool Holds(const std::wstring& study) const { return first == study || second == study; }
};

// What the queue needs of the application, the studies, the registration front end and the
// main frame.
class IRegistrationHost {
 public:
  // The open studies in the application's order (empty entries stand for none).
  virtual std::vector<std::wstring> GetOpenStudies() = 0;
  // Its start-up request is no longer pending and every series has all its images.
  virtual bool IsStudyReady(const std::wstring& study) = 0;
  // True when a transform was made for the pair.
  virtual bool ComputeRegistration(const SStudyPair& pair) = 0;
  virtual bool IsAppShuttingDown() = 0;
  // The main frame's registration-running flag and the tool-state message 1842.
  virtual void SetRegistrationRunning(bool running) = 0;
  // Sends "Zor2_AsyncTransformCreated" for the pair to the main frame (with the layer's send
  // time-out), when there is one.
  virtual void SendTransformCreated(const SStudyPair& pair) = 0;

 protected:
  ~IRegistrationHost() = default;
};

class CRegistrationQueue {
 public:
  static constexpr std::uint32_t kReadyPollMs = 100;

  explicit CRegistrationQueue(IRegistrationHost* host = nullptr);
  // Shuts down: the workers are joined.
  ~CRegistrationQueue();
  CRegistrationQueue(const CRegistrationQueue&) = delete;
  CRegistrationQueue& operator=(const CRegistrationQueue&) = delete;

  void SetHost(IRegistrationHost* host);
  // False when the pair, in either order, is already pending or was ever taken.
  bool EnqueueStudyPair(const std::wstring& first, const std::wstring& second);
  bool TakeNextStudyPair(SStudyPair& out);
  // Queues every pair of open studies; starts a worker when one was new.
  bool QueueAllOpenStudies();
  // Queues the pair and starts a worker when it was new.
  void EnqueueStudyPairAndStart(const std::wstring& first, const std::wstring& second);
  // A closed study's pending pairs are dropped; a worker waiting for it gives its pair up.
  void OnStudyClosed(const std::wstring& study);
  // Ends the waits, sends no more completions and joins the workers.
  void Shutdown();

  int GetActiveWorkers() const { return m_activeWorkers.load(); }
  std::vector<SStudyPair> GetPendingPairs();

 private:
  struct SWorker;
  static std::uint32_t WorkerProc(void* argument);
  bool StartWorker(const char* name);
  void RunWorker();
  // False when the wait was ended by shut-down or by a study of the pair closing.
  bool WaitForStudy(const std::wstring& study, const SStudyPair& pair);
  bool Stopping();
  void CountIn();
  void CountOut();

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<SStudyPair> m_pending;
  std::deque<SStudyPair> m_taken;
  std::set<std::wstring> m_closed;
  std::vector<std::unique_ptr<plat::Thread>> m_workers;
  std::atomic<IRegistrationHost*> m_host;
  std::atomic<int> m_activeWorkers{0};
  bool m_stopping = false;
};

// The process-wide queue (its host installed by the main frame).
CRegistrationQueue& GetRegistrationQueue();
void EnqueueStudyPairAndStart(const std::wstring& first, const std::wstring& second);

// Queues every pair of the open studies after a layout was applied.
class IBackgorundCalculator {
 public:
  virtual bool BackgroundCalculatorThreadProc() = 0;

 protected:
  ~IBackgorundCalculator() = default;
};
class CBackgorundCalculator final : public IBackgorundCalculator {
 public:
  bool BackgroundCalculatorThreadProc() override;
};
CBackgorundCalculator& GetBackgroundCalculator();

// The main frame's handling of a completion: traced with both studies; with bit 0x10 of the
// layout flags nothing more; otherwise the active document (its study and its synchronising
// face, null for none) makes the others follow when it shows one of the pair's studies.
void OnAsyncTransformCreated(const SStudyPair& pair, std::uint32_t layoutFlags,
                             const std::wstring& activeStudy, ISyncDocument* activeDocument);
