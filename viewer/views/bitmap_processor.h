// The bitmap processor: renders the bitmaps of series documents ahead of need on one thread at
// idle priority, only while nothing pauses it; and CPerfScope, the scope with which a worker
// thread announces its start and end to the performance log.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/sync/thread.h"
#include "platform/sync/waitable.h"
#include "platform/ui/types.h"
#include "viewer/core/app_visibility.h"
#include "viewer/foundation/sync.h"

// What a series document queues: the items (image positions) it wants rendered.
struct SRenderRequest {
  std::int32_t priority = 0;
  bool quality = false;
  std::uint64_t timeStamp = 0;  // tick count when queued or put back
  std::set<int> items;
};

// The series document's side of the processor.
class IBitmapRenderDocument {
 public:
  // The document's frame window; a missing or hidden frame is not rendered.
  virtual plat::ui::Hwnd GetRenderFrame() = 0;
  // Renders what it chooses of the items; true to be called again. Runs on the bitmap thread
  // with the processing lock held: it never sends to the user-interface thread, it posts.
  virtual bool RenderBitmaps(const std::set<int>& items, bool quality) = 0;

 protected:
  ~IBitmapRenderDocument() = default;
};

class CBitmapProcessor : public CAppStateListener {
 public:
  CBitmapProcessor();
  virtual ~CBitmapProcessor();
  CBitmapProcessor(const CBitmapProcessor&) = delete;
  CBitmapProcessor& operator=(const CBitmapProcessor&) = delete;

  int OnAppStateChanging(int) override { return 0; }
  // 0 (hidden) pauses, 5 (shown) resumes; 0 is returned.
  int OnAppStateChanged(int showCmd) override;

  // Starts the thread once, at idle priority.
  void Start();
  // Under the queue lock (100 ms, else nothing): creates or replaces the document's entry,
  // emptying the queue first when clearFirst is set. The caller wakes the thread (Wake).
  void QueueRequest(IBitmapRenderDocument* document, const SRenderRequest& request,
                    bool clearFirst);
  void Wake() { m_workEvent.Set(); }
  void Clear();
  // Returns once no step renders the document, and its entry is gone.
  void RemoveDocument(IBitmapRenderDocument* document);
  // Erases the first entry (in queue order) whose items hold the item.
  void ForgetItem(int item);
  void Pause();
  void Resume();

  // One step: the entry of highest priority, oldest first, among those not put aside in this
  // pass; true when the document asked for more.
  bool ProcessNext();

  // For tests and tools.
  bool IsPaused() const;
  int GetPauseCount() const { return m_pauseCount.load(); }
  std::size_t GetQueueSize();
  bool HasEntry(IBitmapRenderDocument* document);
  SRenderRequest GetEntry(IBitmapRenderDocument* document);
  DWORD GetThreadId() const { return m_thread ? m_thread->Id() : 0; }
  int GetThreadPriority() const {
    return m_thread ? m_thread->GetPriority() : plat::kPriorityErrorReturn;
  }
  // Ends the thread (the processor's own stop when the application has no exit event).
  void Stop();

 private:
  struct SEntry {
    SRenderRequest request;
    bool putAside = false;  // hidden or missing window in the current pass
  };
  static DWORD BitmapThread(void* argument);
  void ProcessingPass();
  bool CanProcess();
  bool HasWork();
  void ClearPutAside();

  std::atomic<int> m_pauseCount{0};
  plat::Event m_workEvent{true, false};
  plat::Event m_pauseEvent{true, false};
  plat::Event m_stopEvent{true, false};
  std::unique_ptr<plat::Thread> m_thread;
  CSync m_queueLock;
  CSync m_processingLock;
  bool m_renderEnable = true;
  std::map<IBitmapRenderDocument*, SEntry> m_queue;
};

// Announces a worker thread to the performance log for its lifetime.
class CPerfScope {
 public:
  explicit CPerfScope(const wchar_t* threadName);
  ~CPerfScope();
  CPerfScope(const CPerfScope&) = delete;
  CPerfScope& operator=(const CPerfScope&) = delete;

 private:
  std::wstring m_name;
};
