/*
 * Tracks work by id and sub id, where sub id -1 means the object itself. AddPrioritizedObject puts
 * an item into one of two pending maps, which hold a reference to it; ObjectDone and
 * ObjectDoneById take it out and can record the outcome in sets that later adds and queries
 * consult. Registered sinks hear through Tell when sub-objects are added or finished. m_ResetLock
 * guards the pending maps and outcome sets, m_csSinks the sinks and m_csAttributes the object
 * infos.
 */
#include "tessal/engine/object_list.h"

#include <vector>

#include "tessal/base/trace.h"
#include "tessal/engine/image_ident.h"

namespace tsl {

const IID IID_IMasterObjectList = {
    0xA43BDEE1, 0x61A6, 0x4E1D, {0x8E, 0xA7, 0xC0, 0x00, 0xB6, 0xF6, 0xB2, 0x49}};

namespace {

constexpr HRESULT kInvalidParameter = ERROR_INVALID_PARAMETER;  // 87
constexpr HRESULT kInvalidState = ERROR_INVALID_STATE;          // 5023

bool BadId(std::int32_t id) { return id == 0 || id == -1; }

// Empties the map first, so an item that calls back into the list finds it consistent.
void ReleaseAll(std::map<std::uint64_t, IUnknown*>& map, bool reset) {
  std::map<std::uint64_t, IUnknown*> items;
  items.swap(map);
  for (auto& [key, item] : items) {
    if (!item) continue;
    // Reset comes before Release because an item that others still reference outlives the Release.
    if (reset) {
      IResettable* resettable = nullptr;
      if (SUCCEEDED(item->QueryInterface(IID_IResettable, reinterpret_cast<void**>(&resettable))) &&
          resettable) {
        resettable->Reset();
        resettable->Release();
      }
    }
    item->Release();
  }
}

}  // namespace

CMasterObjectList::CMasterObjectList(IUnknown* outer) : CZorUnknown(L"CMasterObjectList", outer) {}

CMasterObjectList::~CMasterObjectList() {
  ReleaseAll(m_mapPendingSub, false);
  ReleaseAll(m_mapPending, false);
  for (IMasterObjectListNotifications* sink : m_setSinks) sink->Release();
}

HRESULT CMasterObjectList::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IMasterObjectList) {
    if (!out) return E_POINTER;
    return ZorGetInterface(static_cast<IMasterObjectList*>(this), out);
  }
  const HRESULT hr = CResettable::NonDelegatingQueryInterface(iid, out);
  if (hr != E_NOINTERFACE) return hr;
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

// The caller must hold m_ResetLock. A sub-object is looked up under its own key alone, so the
// failure of its object does not count here; AddPrioritizedObject tests that separately.
bool CMasterObjectList::IsFailedLocked(std::int32_t id, std::int32_t subId) const {
  if (subId == -1) return m_setFailedObjects.count(id) != 0;
  return m_setFailedSub.count(Key(id, subId)) != 0;
}

// Sinks are copied and referenced under m_csSinks but called after it is released, so a callback
// can call Unadvise without meeting that lock, and a sink removed meanwhile stays alive. Such a
// sink can still get a call after its Unadvise has returned.
void CMasterObjectList::Tell(ENotify what, std::int32_t id, std::int32_t subId, bool success) {
  std::vector<IMasterObjectListNotifications*> sinks;
  {
    CZorUntimedLock guard(m_csSinks);
    sinks.assign(m_setSinks.begin(), m_setSinks.end());
    for (IMasterObjectListNotifications* sink : sinks) sink->AddRef();
  }
  for (IMasterObjectListNotifications* sink : sinks) {
    switch (what) {
      case NOTIFY_ADDED: sink->OnObjectAdded(id, subId); break;
      case NOTIFY_FINISHED: sink->OnObjectFinished(id, subId, success); break;
      case NOTIFY_NOTIFY: sink->OnObjectNotify(id, subId); break;
    }
  }
  for (IMasterObjectListNotifications* sink : sinks) sink->Release();
}

HRESULT CMasterObjectList::AddPrioritizedObject(std::int32_t id, std::int32_t subId,
                                                IUnknown* object) {
  if (BadId(id) || !object) return kInvalidParameter;
  {
    CZorLock lock(m_ResetLock);
    if (!lock.IsLocked()) return lock.Result();
    if (!IsActive()) return kInvalidState;
    if (IsFailedLocked(id, subId)) return S_FALSE;
    // Objects themselves are stored without telling the sinks; only sub-objects reach the Tell at
    // the end. The map's reference is added only after a successful emplace, so a duplicate
    // returns S_FALSE with its reference count unchanged.
    if (subId == -1) {
      if (!m_mapPending.emplace(Key(id, subId), object).second) return S_FALSE;
      object->AddRef();
      return S_OK;
    }
    // A sub-object of a failed object is not stored: it is marked failed at once, and sinks hear
    // it finish without hearing it added. SetFailed takes m_ResetLock again, which therefore has
    // to be re-entrant, and its sinks run while the lock is still held here.
    if (m_setFailedObjects.count(id)) {
      dprintfW(2, L"Auto-Failing %d:%d\n", id, subId);
      SetFailed(id, subId);
      return E_FAIL;
    }
    if (!m_mapPendingSub.emplace(Key(id, subId), object).second) return S_FALSE;
    object->AddRef();
  }
  Tell(NOTIFY_ADDED, id, subId, true);
  return S_OK;
}

// Gets the ids by asking the object, trying IImageIdent only when IImageIdentEx is not supported.
// With IImageIdent alone the sub id stays -1, which means the object itself. If no id is obtained,
// -1 is passed on and ObjectDoneById refuses it.
HRESULT CMasterObjectList::ObjectDone(IUnknown* identified, bool success) {
  if (!identified) return E_POINTER;
  std::int32_t id = -1;
  std::int32_t subId = -1;
  IImageIdentEx* identEx = nullptr;
  IImageIdent* ident = nullptr;
  if (SUCCEEDED(identified->QueryInterface(IID_IImageIdentEx, reinterpret_cast<void**>(&identEx))) &&
      identEx) {
    std::int32_t a = -1, b = -1;
    if (SUCCEEDED(identEx->GetIdentEx(&a, &b))) {
      id = a;
      subId = b;
    }
    identEx->Release();
  } else if (SUCCEEDED(identified->QueryInterface(IID_IImageIdent,
                                                  reinterpret_cast<void**>(&ident))) &&
             ident) {
    std::int32_t a = -1;
    if (SUCCEEDED(ident->GetIdent(&a))) id = a;
    ident->Release();
  }
  return ObjectDoneById(id, subId, success);
}

HRESULT CMasterObjectList::ObjectDoneById(std::int32_t id, std::int32_t subId, bool success) {
  if (BadId(id)) return kInvalidParameter;
  // Carries the map's reference out of the locked block, because a last Release may run the
  // object's destructor, which should not happen under m_ResetLock.
  IUnknown* removed = nullptr;
  HRESULT hr = S_OK;
  {
    CZorLock lock(m_ResetLock);
    if (!lock.IsLocked()) return lock.Result();
    if (!IsActive()) return kInvalidState;
    if (subId == -1) {
      auto it = m_mapPending.find(Key(id, subId));
      if (it != m_mapPending.end()) {
        removed = it->second;
        m_mapPending.erase(it);
        if (!success) m_setFailedObjects.insert(id);
      } else {
        m_setFailedObjects.insert(id);
        hr = S_FALSE;
      }
    } else {
      auto it = m_mapPendingSub.find(Key(id, subId));
      if (it != m_mapPendingSub.end()) {
        removed = it->second;
        m_mapPendingSub.erase(it);
        if (success)
          SetComplete(id, subId);
        else
          SetFailed(id, subId);
      } else if (success) {
        hr = S_FALSE;
      } else if (!IsFailedLocked(id, subId)) {
        // A failure is recorded even for a sub-object that was not pending: after a failed 7:3,
        // adding 7:3 returns S_FALSE instead of storing it.
        SetFailed(id, subId);
      }
    }
  }
  if (removed) removed->Release();
  return hr;
}

HRESULT CMasterObjectList::GetObject(std::int32_t id, std::int32_t subId, IUnknown** out,
                                     bool* finished) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (BadId(id)) return kInvalidParameter;
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return lock.Result();
  if (!IsActive()) return kInvalidState;
  const auto& map = subId == -1 ? m_mapPending : m_mapPendingSub;
  auto it = map.find(Key(id, subId));
  if (it != map.end() && it->second) {
    *out = it->second;
    it->second->AddRef();
    return S_OK;
  }
  // finished is written only here, when nothing is pending, so callers should set it beforehand.
  // For sub id -1 it can only report failure, because SetComplete refuses -1.
  if (finished)
    *finished = IsFailedLocked(id, subId) || m_setCompleteSub.count(Key(id, subId)) != 0;
  return S_FALSE;
}

HRESULT CMasterObjectList::SetComplete(std::int32_t id, std::int32_t subId) {
  {
    CZorLock lock(m_ResetLock);
    if (!lock.IsLocked()) return lock.Result();
    if (!IsActive()) return kInvalidState;
    if (id == -1 || subId == -1) return kInvalidParameter;
    // The insert decides who tells the sinks: a second call for the same key returns S_FALSE and
    // stays silent.
    if (!m_setCompleteSub.insert(Key(id, subId)).second) return S_FALSE;
  }
  Tell(NOTIFY_FINISHED, id, subId, true);
  return S_OK;
}

HRESULT CMasterObjectList::SetFailed(std::int32_t id, std::int32_t subId) {
  if (id == -1 || subId == -1) return kInvalidParameter;
  {
    CZorLock lock(m_ResetLock);
    if (!lock.IsLocked()) return lock.Result();
    if (!IsActive()) return kInvalidState;
    if (!m_setFailedSub.insert(Key(id, subId)).second) return S_FALSE;
  }
  Tell(NOTIFY_FINISHED, id, subId, false);
  return S_OK;
}

HRESULT CMasterObjectList::GetCounts(std::int32_t* total, std::int32_t* complete,
                                     std::int32_t* failedObjects, std::int32_t* failedSubObjects) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return lock.Result();
  if (!IsActive()) return kInvalidState;
  // Covers sub-objects only: 2 failed, 3 pending and 5 complete give 10, however many objects are
  // pending in m_mapPending.
  if (total)
    *total = static_cast<std::int32_t>(m_setFailedSub.size() + m_mapPendingSub.size() +
                                       m_setCompleteSub.size());
  if (complete) *complete = static_cast<std::int32_t>(m_setCompleteSub.size());
  if (failedObjects) *failedObjects = static_cast<std::int32_t>(m_setFailedObjects.size());
  if (failedSubObjects) *failedSubObjects = static_cast<std::int32_t>(m_setFailedSub.size());
  return S_OK;
}

bool CMasterObjectList::IsComplete(std::int32_t id, std::int32_t subId) {
  CZorLock lock(m_ResetLock);
  // false also comes back when the lock could not be taken, so it does not prove that the work is
  // still open. IsFailed and IsFinished behave the same way.
  return lock.IsLocked() && m_setCompleteSub.count(Key(id, subId)) != 0;
}

bool CMasterObjectList::IsFailed(std::int32_t id, std::int32_t subId) {
  CZorLock lock(m_ResetLock);
  return lock.IsLocked() && IsFailedLocked(id, subId);
}

bool CMasterObjectList::IsFinished(std::int32_t id, std::int32_t subId) {
  CZorLock lock(m_ResetLock);
  return lock.IsLocked() && (m_setCompleteSub.count(Key(id, subId)) != 0 || IsFailedLocked(id, subId));
}

// Merges into the record instead of replacing it: false flags, a null value and an end of 0 leave
// the stored parts alone. One call can set first and a later one the range 100 to 200, and both
// remain. A flag once set cannot be cleared here, and a valid call creates the record even if it
// brings nothing.
HRESULT CMasterObjectList::SetObjectInfo(std::int32_t id, std::int32_t subId, bool first,
                                         bool second, const std::int16_t* value,
                                         std::uint64_t start, std::uint64_t end) {
  if (id == -1 || subId == -1 || end < start) return kInvalidParameter;
  CZorUntimedLock guard(m_csAttributes);
  SObjectInfo& info = m_mapAttributes[Key(id, subId)];
  if (first) info.first = 1;
  if (second) info.second = 1;
  if (value) info.value = *value;
  if (end != 0) {
    info.start = start;
    info.end = end;
  }
  return S_OK;
}

HRESULT CMasterObjectList::GetObjectInfo(std::int32_t id, std::int32_t subId, bool* first,
                                         bool* second, std::int16_t* value, std::uint64_t* start,
                                         std::uint64_t* end) {
  if (id == -1 || subId == -1) return kInvalidParameter;
  CZorUntimedLock guard(m_csAttributes);
  auto it = m_mapAttributes.find(Key(id, subId));
  if (it == m_mapAttributes.end()) return S_FALSE;
  const SObjectInfo& info = it->second;
  if (first) *first = info.first != 0;
  if (second) *second = info.second != 0;
  if (value) *value = info.value;
  if (start) *start = info.start;
  if (end) *end = info.end;
  return S_OK;
}

HRESULT CMasterObjectList::Advise(IMasterObjectListNotifications* sink) {
  if (!sink) return E_POINTER;
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return lock.Result();
  if (!IsActive()) return kInvalidState;
  // m_csSinks is taken inside m_ResetLock, the same nesting as when Tell runs under
  // AddPrioritizedObject's lock; taking them in reverse order elsewhere could deadlock.
  CZorUntimedLock guard(m_csSinks);
  if (!m_setSinks.insert(sink).second) return S_FALSE;
  sink->AddRef();
  return S_OK;
}

HRESULT CMasterObjectList::Unadvise(IMasterObjectListNotifications* sink) {
  if (!sink) return E_POINTER;
  {
    CZorUntimedLock guard(m_csSinks);
    // Whoever erases the entry releases its reference: once OnReset has dropped the sinks, a late
    // Unadvise gets S_FALSE and releases nothing.
    if (m_setSinks.erase(sink) == 0) return S_FALSE;
  }
  sink->Release();
  return S_OK;
}

HRESULT CMasterObjectList::NotifySinks(std::int32_t id, std::int32_t subId) {
  Tell(NOTIFY_NOTIFY, id, subId, true);
  return S_OK;
}

std::int32_t CMasterObjectList::GetPendingSubObjectCount() {
  CZorLock lock(m_ResetLock);
  return lock.IsLocked() ? static_cast<std::int32_t>(m_mapPendingSub.size()) : 0;
}

std::int32_t CMasterObjectList::GetPendingObjectCount() {
  CZorLock lock(m_ResetLock);
  return lock.IsLocked() ? static_cast<std::int32_t>(m_mapPending.size()) : 0;
}

HRESULT CMasterObjectList::FireObjectFinished(std::int32_t id, std::int32_t subId, bool success) {
  // Passes the event on without recording it in the sets; sub id -1 is ignored, still with S_OK.
  if (subId != -1) Tell(NOTIFY_FINISHED, id, subId, success);
  return S_OK;
}

void CMasterObjectList::OnReset() {
  ReleaseAll(m_mapPendingSub, true);
  ReleaseAll(m_mapPending, true);
  m_setFailedObjects.clear();
  m_setFailedSub.clear();
  // The set is emptied under m_csSinks but released outside it, so a sink destroyed by its Release
  // can call Unadvise without finding that lock held.
  std::set<IMasterObjectListNotifications*> sinks;
  {
    CZorUntimedLock guard(m_csSinks);
    sinks.swap(m_setSinks);
  }
  for (IMasterObjectListNotifications* sink : sinks) sink->Release();
}

}  // namespace tsl
