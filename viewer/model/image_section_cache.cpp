/*
 * Collects copies of image sections from other threads and delivers them to registered listeners
 * on its own queue thread. PostDispatch queues a command, and its handler takes the held sections
 * and listeners in one swap each, so a registration serves one dispatch. Separate locks guard
 * sections, listeners and the running delivery; where two are held together, the delivery lock is
 * taken first.
 */
#include "viewer/model/image_section_cache.h"

#include "viewer/core/debug_trace.h"
#include "viewer/foundation/control_section.h"

CImageSectionCache::CImageSectionCache() : CCommandQueue("CImageSectionCacheCommandQueue") {
  // Started in the constructor body, when all members the handler uses already exist.
  StartThread();
}

CImageSectionCache::~CImageSectionCache() {
  // The queue's thread goes before the members it dispatches over.
  StopThread(true);
  std::lock_guard<std::mutex> hold(m_sectionLock);
  m_sections.clear();
}

void CImageSectionCache::AddSection(CBasicControlSection* section, bool add) {
  if (!section || m_stopped) return;
  std::unique_ptr<CControlSectionModel> copy = section->Copy();
  auto* basic = dynamic_cast<CBasicControlSection*>(copy.get());
  if (!basic) return;
  // Ownership moves from copy to the entry. A copy of another type is still owned by copy above
  // and freed there.
  copy.release();
  SEntry entry;
  entry.section.reset(basic);
  entry.add = add;
  std::lock_guard<std::mutex> hold(m_sectionLock);
  // The key is the address of the copy, so adding one section twice gives two entries, and
  // delivery follows address order, not arrival.
  m_sections.emplace(basic, std::move(entry));
}

void CImageSectionCache::AddListener(IImageSectionListener* listener) {
  if (!listener || m_stopped) return;
  std::lock_guard<std::mutex> hold(m_listenerLock);
  m_listeners.push_back(listener);
  // Clears the mark a listener leaves when it removes itself during a callback; otherwise later
  // deliveries would skip it.
  m_removed.erase(listener);
}

void CImageSectionCache::RemoveListener(IImageSectionListener* listener) {
  if (!listener) return;
  {
    // This lock must be released before waiting for m_deliveryLock, because a delivery takes the
    // two in the opposite order and would deadlock.
    std::lock_guard<std::mutex> hold(m_listenerLock);
    std::erase(m_listeners, listener);
    m_removed.insert(listener);
  }
  if (std::this_thread::get_id() == m_deliveryThread) return;  // a listener removing itself
  // A delivery that copied the listener before its removal ends before this returns.
  std::lock_guard<std::mutex> wait(m_deliveryLock);
  std::lock_guard<std::mutex> hold(m_listenerLock);
  m_removed.erase(listener);
}

void CImageSectionCache::PostDispatch() {
  if (!m_stopped) Post(kDispatchCommand);
}

void CImageSectionCache::Stop() {
  // Set first, so a running delivery makes no further call after its next check. Stop does not
  // wait for a callback already in progress.
  m_stopped = true;
  {
    std::lock_guard<std::mutex> hold(m_sectionLock);
    m_sections.clear();
  }
  std::lock_guard<std::mutex> hold(m_listenerLock);
  m_listeners.clear();
}

int CImageSectionCache::GetSectionCount() {
  std::lock_guard<std::mutex> hold(m_sectionLock);
  return static_cast<int>(m_sections.size());
}

int CImageSectionCache::OnDispatchCommand(SCommandObject* command) {
  if (command && command->code == kDispatchCommand) {
    std::lock_guard<std::mutex> delivery(m_deliveryLock);
    m_deliveryThread = std::this_thread::get_id();
    TEntries local;
    if (!m_stopped) {
      std::lock_guard<std::mutex> hold(m_sectionLock);
      local.swap(m_sections);
    }
    std::vector<IImageSectionListener*> listeners;
    if (!m_stopped) {
      std::lock_guard<std::mutex> hold(m_listenerLock);
      listeners.swap(m_listeners);
    }
    for (auto& [key, entry] : local) {
      for (IImageSectionListener* listener : listeners) {
        if (!listener) continue;
        if (m_stopped) break;
        {
          // Checked before each call and released before the callback, so a listener may add or
          // remove listeners from inside it.
          std::lock_guard<std::mutex> hold(m_listenerLock);
          if (m_removed.count(listener)) continue;
        }
        DebugTrace(L"\nCImageSectionCache::DispatchCommand: %s", entry.section->GetName().c_str());
        listener->OnImageSectionReady(entry.section.get(), entry.add);
      }
    }
    m_deliveryThread = std::thread::id();
  }
  return CCommandQueue::OnDispatchCommand(command);
}
