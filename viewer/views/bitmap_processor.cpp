/*
 * Renders queued documents one step at a time on a background thread. QueueRequest keeps one map
 * entry per document, and Wake rouses the thread, which otherwise looks every 100 ms; a pass
 * repeats ProcessNext until no eligible entry is left or CanProcess refuses. The processing lock
 * covers a whole step, rendering included, while the queue lock guards the map and is free during
 * rendering; where both are needed, the processing lock is taken first. Stop signals and joins the
 * thread, after which Start can create a new one.
 */
#include "viewer/views/bitmap_processor.h"

#include <exception>

#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/ui/window.h"
#include "tessal/engine/perf_logger.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/views/app_shell.h"

namespace {

constexpr DWORD kQueueTimeout = 100;
constexpr DWORD kPutBackTimeout = 60000;
constexpr DWORD kWakeInterval = 100;

void LogActive(int phase) { LogThreadEvent(L"Active", phase); }

}  // namespace

CBitmapProcessor::CBitmapProcessor() { RegisterAppStateListener(this); }

CBitmapProcessor::~CBitmapProcessor() {
  UnregisterAppStateListener(this);
  Stop();
}

// Blocks until a rendering step in progress has finished. The event is reset only after the join;
// reset earlier, the thread could miss it and the join would never return.
void CBitmapProcessor::Stop() {
  if (!m_thread) return;
  m_stopEvent.Set();
  m_thread->Join(INFINITE);
  m_thread.reset();
  m_stopEvent.Reset();
}

int CBitmapProcessor::OnAppStateChanged(int showCmd) {
  if (showCmd == 0) Pause();
  if (showCmd == 5) Resume();
  return 0;
}

void CBitmapProcessor::Start() {
  if (m_thread) return;
  m_thread = std::make_unique<plat::Thread>();
  m_thread->SetName("CBitmapProcessor::BitmapThread");
  // The thread is created suspended, so that the idle priority is in force before it runs any
  // rendering. On failure the pointer is cleared and a later Start can try again.
  if (!m_thread->Create(&CBitmapProcessor::BitmapThread, this, true)) {
    m_thread.reset();
    return;
  }
  m_thread->SetPriority(plat::kPriorityIdle);
  m_thread->Resume();
}

void CBitmapProcessor::QueueRequest(IBitmapRenderDocument* document,
                                    const SRenderRequest& request, bool clearFirst) {
  CLock lock(&m_queueLock, kQueueTimeout);
  if (lock.IsTimeOut()) return;
  if (clearFirst) m_queue.clear();
  auto found = m_queue.find(document);
  if (found == m_queue.end()) {
    m_queue.emplace(document, SEntry{request, false});
    return;
  }
  SRenderRequest& entry = found->second.request;
  entry.priority = request.priority;
  entry.quality = request.quality;
  entry.timeStamp = request.timeStamp;
  if (entry.items != request.items) entry.items = request.items;
  found->second.putAside = false;  // new work: worth another look
}

void CBitmapProcessor::Clear() {
  CLock lock(&m_queueLock, INFINITE);
  m_queue.clear();
}

// Taking the processing lock first waits out a step that has already copied this document's entry
// and may put it back; the erase then removes that one too. ProcessNext takes the locks in the
// same order, and the reverse order here could deadlock.
void CBitmapProcessor::RemoveDocument(IBitmapRenderDocument* document) {
  CLock processing(&m_processingLock, INFINITE);
  CLock lock(&m_queueLock, INFINITE);
  m_queue.erase(document);
}

// The whole entry goes, including the other items its document had asked for.
void CBitmapProcessor::ForgetItem(int item) {
  CLock lock(&m_queueLock, INFINITE);
  for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
    if (it->second.request.items.count(item)) {
      m_queue.erase(it);
      return;
    }
  }
}

void CBitmapProcessor::Pause() {
  // Pauses nest: fetch_add returns the former count, so only the step from 0 to 1 sets the event.
  // After two pauses one Resume leaves the count at 1 and the thread still paused.
  if (m_pauseCount.fetch_add(1) == 0 && !GetViewsAppShell()->IsCardioModeActive()) {
    m_pauseEvent.Set();
  }
}

void CBitmapProcessor::Resume() {
  if (m_pauseCount.fetch_sub(1) == 1 && !GetViewsAppShell()->IsCardioModeActive()) {
    m_pauseEvent.Reset();
  }
}

bool CBitmapProcessor::IsPaused() const {
  return const_cast<plat::Event&>(m_pauseEvent).Wait(0) == WAIT_OBJECT_0;
}

std::size_t CBitmapProcessor::GetQueueSize() {
  CLock lock(&m_queueLock, INFINITE);
  return m_queue.size();
}

bool CBitmapProcessor::HasEntry(IBitmapRenderDocument* document) {
  CLock lock(&m_queueLock, INFINITE);
  return m_queue.count(document) != 0;
}

SRenderRequest CBitmapProcessor::GetEntry(IBitmapRenderDocument* document) {
  CLock lock(&m_queueLock, INFINITE);
  auto found = m_queue.find(document);
  return found == m_queue.end() ? SRenderRequest{} : found->second.request;
}

bool CBitmapProcessor::ProcessNext() {
  CLock processing(&m_processingLock, INFINITE);
  IBitmapRenderDocument* document = nullptr;
  SRenderRequest copy;
  {
    CLock lock(&m_queueLock, kQueueTimeout);
    if (lock.IsTimeOut()) return false;
    // Highest priority, then oldest; the map's order (addresses) only breaks full ties.
    auto best = m_queue.end();
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
      if (it->second.putAside) continue;
      if (best == m_queue.end() ||
          it->second.request.priority > best->second.request.priority ||
          (it->second.request.priority == best->second.request.priority &&
           it->second.request.timeStamp < best->second.request.timeStamp)) {
        best = it;
      }
    }
    if (best == m_queue.end()) return false;
    document = best->first;
    const plat::ui::Hwnd frame = document->GetRenderFrame();
    if (!frame || !plat::ui::IsWindowVisible(frame)) {
      best->second.putAside = true;  // stays queued, behind the others until the next wake-up
      return false;
    }
    // The entry is copied and erased so that the queue lock can be released before the slow
    // rendering; other threads can queue new work meanwhile, even for this document.
    copy = best->second.request;
    m_queue.erase(best);
  }
  const bool more = document->RenderBitmaps(copy.items, m_renderEnable && copy.quality);
  if (more) {
    CLock lock(&m_queueLock, kPutBackTimeout);
    if (!lock.IsTimeOut()) {
      // The fresh time stamp puts the document behind its equals. With two documents of equal
      // priority stamped 100 and 200, the first renders, returns with a later stamp, and the
      // second has the next turn.
      copy.timeStamp = plat::TickCount64();
      m_queue.emplace(document, SEntry{copy, false});  // a newer entry stays
    }
  }
  return more;
}

bool CBitmapProcessor::HasWork() {
  CLock lock(&m_queueLock, kQueueTimeout);
  if (lock.IsTimeOut()) return false;
  for (const auto& [document, entry] : m_queue) {
    if (!entry.putAside) return true;
  }
  return false;
}

void CBitmapProcessor::ClearPutAside() {
  CLock lock(&m_queueLock, kQueueTimeout);
  if (lock.IsTimeOut()) return;
  for (auto& [document, entry] : m_queue) entry.putAside = false;
}

bool CBitmapProcessor::CanProcess() {
  IViewsAppShell* shell = GetViewsAppShell();
  return !shell->IsAppShuttingDown() && !shell->IsCardioModeActive() && !IsPaused() &&
         m_stopEvent.Wait(0) != WAIT_OBJECT_0;
}

void CBitmapProcessor::ProcessingPass() {
  while (CanProcess() && HasWork()) {
    // A false result may just mean that a hidden document was put aside or had nothing more to
    // render, so the pass goes on while another entry is eligible.
    if (!ProcessNext() && !HasWork()) break;
  }
}

DWORD CBitmapProcessor::BitmapThread(void* argument) {
  auto* self = static_cast<CBitmapProcessor*>(argument);
  plat::SetCurrentThreadName("BitmapThread");
  auto scope = std::make_unique<CPerfScope>(L"BitmapThread");
  // Read once for the thread's lifetime, so the shell must be installed before Start for its exit
  // event to be seen.
  plat::Event* exitEvent = GetViewsAppShell()->GetAppExitEvent();
  for (;;) {
    try {
      plat::Waitable* waits[3] = {&self->m_stopEvent, &self->m_workEvent, exitEvent};
      const DWORD count = exitEvent ? 3 : 2;
      const DWORD woken = plat::WaitMany(waits, count, false, kWakeInterval);
      LogActive(1);
      if (woken == WAIT_OBJECT_0 || woken == WAIT_OBJECT_0 + 2) {
        self->Clear();
        LogActive(2);
        scope.reset();
        return 0;
      }
      self->ClearPutAside();  // every wake-up gives put-aside entries another look
      if (woken == WAIT_OBJECT_0 + 1) {
        // Reset before the pass, not after it: a Wake that arrives during the pass then stays set
        // and brings the thread round again at once.
        self->m_workEvent.Reset();
        self->ProcessingPass();
      } else if (self->m_workEvent.Wait(0) != WAIT_OBJECT_0) {
        self->ProcessingPass();
      }
      LogActive(2);
    } catch (...) {
      plat::DebugOutput(L"\nException in CBitmapProcessor::BitmapThread\n");
      // Dropping the queue keeps a request that throws from being picked again in an endless loop;
      // the thread itself lives on.
      self->Clear();
    }
  }
}

CPerfScope::CPerfScope(const wchar_t* threadName) : m_name(threadName ? threadName : L"") {
  // Logging is optional: without a logger nothing is recorded. The reference obtained here is
  // released as soon as the start has been logged.
  if (tsl::IPerformanceLogger* logger = GetPerformanceLogger()) {
    logger->ThreadStart(m_name.c_str());
    logger->LogEvent(m_name.c_str(), 1, L"Thread", 0);
    logger->Release();
  }
}

CPerfScope::~CPerfScope() { LogThreadEnded(m_name.c_str()); }
