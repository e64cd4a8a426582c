/*
 * Keeps one process-wide list of slices and runs each slice's preference operation when notified.
 * All access to the list goes through one lock, which NotifyAll also holds during the callbacks.
 */
#include "viewer/model/slice_preference_sync.h"

#include <algorithm>

CSynchUserPref* CSynchUserPref::GetInstance() {
  static CSynchUserPref* instance = new CSynchUserPref;
  return instance;
}

void CSynchUserPref::Register(ISynchUserPrefTarget* slice) {
  CLock hold(&m_sync, INFINITE);
  m_waiting.push_back(slice);
}

void CSynchUserPref::Unregister(ISynchUserPrefTarget* slice) {
  CLock hold(&m_sync, INFINITE);
  m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), slice), m_waiting.end());
}

void CSynchUserPref::NotifyAll(bool) {
  CLock hold(&m_sync, INFINITE);
  // The loop walks a copy because a callback may change m_waiting through Register or Unregister,
  // which would invalidate iterators into it.
  const std::vector<ISynchUserPrefTarget*> waiting = m_waiting;
  for (ISynchUserPrefTarget* slice : waiting) {
    // A slice that a call before it destroyed (on this thread) has left the list.
    if (std::find(m_waiting.begin(), m_waiting.end(), slice) == m_waiting.end()) continue;
    slice->ApplyUserPreferences();
  }
  m_waiting.clear();
}

std::size_t CSynchUserPref::GetWaitingCount() {
  CLock hold(&m_sync, INFINITE);
  return m_waiting.size();
}
