/*
 * Keeps the application's studies in several lists behind one lock and hands them out as shared
 * pointers, so a study stays alive for its holder even after Clear. Each method takes the lock
 * itself; when that times out it changes nothing and answers null, zero, false or an empty list.
 * An empty answer from a getter can therefore mean a lock not obtained as well as nothing found.
 */
#include "viewer/app/study_lists.h"

#include <algorithm>

std::shared_ptr<SLoadedStudy> CStudyLists::AddLoaded(const SLoadedStudy& study) {
  CLock lock(&m_lock, kLockMs);
  if (lock.IsTimeOut()) return nullptr;
  // The first one wins: adding a second study with a known identifier drops its reply and returns
  // the object already held.
  for (const auto& loaded : m_loaded)
    if (loaded->id == study.id) return loaded;
  m_loaded.push_back(std::make_shared<SLoadedStudy>(study));
  return m_loaded.back();
}

std::shared_ptr<SLoadedStudy> CStudyLists::FindLoaded(const std::wstring& id) {
  CLock lock(&m_lock, kLockMs);
  if (lock.IsTimeOut()) return nullptr;
  for (const auto& loaded : m_loaded)
    if (loaded->id == id) return loaded;
  return nullptr;
}

std::vector<std::wstring> CStudyLists::LoadedIds() {
  CLock lock(&m_lock, kLockMs);
  std::vector<std::wstring> ids;
  if (lock.IsTimeOut()) return ids;
  for (const auto& loaded : m_loaded) ids.push_back(loaded->id);
  return ids;
}

void CStudyLists::AddSecond(const std::shared_ptr<SLoadedStudy>& study) {
  CLock lock(&m_lock, kLockMs);
  if (lock.IsTimeOut() || !study) return;
  // Compared by pointer, not by identifier as in AddLoaded, so two objects with the same
  // identifier would both be listed.
  if (std::find(m_second.begin(), m_second.end(), study) == m_second.end()) m_second.push_back(study);
}

std::vector<std::wstring> CStudyLists::SecondIds() {
  CLock lock(&m_lock, kLockMs);
  std::vector<std::wstring> ids;
  if (lock.IsTimeOut()) return ids;
  for (const auto& study : m_second) ids.push_back(study->id);
  return ids;
}

void CStudyLists::SetGlassSlot(std::size_t slot, const std::shared_ptr<SLoadedStudy>& study) {
  CLock lock(&m_lock, kLockMs);
  if (lock.IsTimeOut()) return;
  // Setting slot 2 of an empty list makes three slots, with 0 and 1 null. The list does not shrink
  // when a slot is set to null.
  if (m_glass.size() <= slot) m_glass.resize(slot + 1);
  m_glass[slot] = study;
}

std::shared_ptr<SLoadedStudy> CStudyLists::GetGlassSlot(std::size_t slot) {
  CLock lock(&m_lock, kLockMs);
  if (lock.IsTimeOut() || slot >= m_glass.size()) return nullptr;
  return m_glass[slot];
}

std::size_t CStudyLists::GlassSlotCount() {
  CLock lock(&m_lock, kLockMs);
  return lock.IsTimeOut() ? 0 : m_glass.size();
}

std::vector<std::wstring> CStudyLists::GlassIds() {
  CLock lock(&m_lock, kLockMs);
  std::vector<std::wstring> ids;
  if (lock.IsTimeOut()) return ids;
  for (const auto& study : m_glass) ids.push_back(study ? study->id : std::wstring());
  return ids;
}

bool CStudyLists::SwapGlassStudies() {
  CLock lock(&m_lock, kLockMs);
  if (lock.IsTimeOut() || m_glass.size() < 2) return false;
  std::swap(m_glass[0], m_glass[1]);
  return true;
}

void CStudyLists::SetPrimary(const std::shared_ptr<SLoadedStudy>& study) {
  CLock lock(&m_lock, kLockMs);
  if (!lock.IsTimeOut()) m_primary = study;
}

std::shared_ptr<SLoadedStudy> CStudyLists::Primary() {
  CLock lock(&m_lock, kLockMs);
  return lock.IsTimeOut() ? nullptr : m_primary;
}

void CStudyLists::Clear() {
  CLock lock(&m_lock, kLockMs);
  if (lock.IsTimeOut()) return;
  m_loaded.clear();
  m_second.clear();
  m_glass.clear();
  m_primary.reset();
}
