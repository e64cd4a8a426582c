#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "viewer/core/debug_trace.h"
#include "viewer/model/study_envelope_faces.h"

namespace {

std::mutex& LiveMutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<const CStudyPart*>& LiveParts() {
  static std::set<const CStudyPart*> parts;
  return parts;
}

}  // namespace

CStudyPart::CStudyPart() {
  std::lock_guard<std::mutex> guard(LiveMutex());
  LiveParts().insert(this);
}

CStudyPart::CStudyPart(const CStudyPart& other)
    : m_objectId(other.m_objectId),
      m_ownerName(other.m_ownerName),
      m_description(other.m_description),
      m_storageKind(other.m_storageKind) {
  std::lock_guard<std::mutex> guard(LiveMutex());
  LiveParts().insert(this);
}

CStudyPart& CStudyPart::operator=(const CStudyPart& other) {
  if (this != &other) {
    m_objectId = other.m_objectId;
    m_ownerName = other.m_ownerName;
    m_description = other.m_description;
    m_storageKind = other.m_storageKind;
  }
  return *this;
}

CStudyPart::~CStudyPart() {
  {
    std::lock_guard<std::mutex> guard(LiveMutex());
    LiveParts().erase(this);
  }
  // A holder that took the lock before the part left the live set finishes first.
  while (!m_lock.try_lock_for(std::chrono::seconds(60)))
    DebugTrace(L"CStudyPart: still waiting for the part's lock\n");
  m_lock.unlock();
}

bool CStudyPart::IsLive(const CStudyPart* part) {
  std::lock_guard<std::mutex> guard(LiveMutex());
  return part && LiveParts().count(part) != 0;
}

bool CStudyPart::LockIfLive(CStudyPart* part) {
  // The lock is taken only while the part is known live; a busy lock is retried with the live
  // set released, so that its holder can make and destroy parts meanwhile.
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(LiveMutex());
      if (!part || LiveParts().count(part) == 0) return false;
      if (part->m_lock.try_lock()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
