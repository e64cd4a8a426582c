/*
 * Holds work items for one work type and hands out the first one, in key order, that is ready and
 * can be acquired. An item sits either in the waiting set or in the ready list, and m_index maps a
 * ready item to the key it was filed under. AddItem takes a reference and registers the bin as a
 * notifier of the item; the change calls then move it between the groups, and RemoveItem or a
 * reset undoes both. The mutex guards the groups. GetNext leaves the item in its place.
 */
#include "tessal/engine/work_bin.h"

#include <vector>

#include "tessal/base/trace.h"
#include "tessal/engine/image_ident.h"

namespace tsl {

const IID IID_IPrioritizedBin = {
    0x7BA2E7E5, 0x6BB4, 0x4A51, {0x80, 0xC5, 0x9B, 0x39, 0x10, 0x85, 0xF7, 0xEA}};

CPrioritizedBin::CPrioritizedBin(IUnknown* outer) : CZorUnknown(L"CPrioritizedBin", outer) {}

CPrioritizedBin::~CPrioritizedBin() {
  // Items still held here also hold the bin in their notifier sets, so the bin only goes
  // once it is empty; drop what is left regardless.
  for (auto& entry : m_index) entry.first->Release();
  for (IPrioritizedObject* item : m_waiting) item->Release();
}

HRESULT CPrioritizedBin::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IPrioritizedBin) return ZorGetInterface(static_cast<IPrioritizedBin*>(this), out);
  if (iid == IID_IPriorityNotifier) return ZorGetInterface(Notifier(), out);
  if (iid == IID_IResettable) return ZorGetInterface(static_cast<IResettable*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

// An item for which FromItem finds no base gets no notifier, so its changes do not reach the bin
// by themselves.
void CPrioritizedBin::Register(IPrioritizedObject* item) {
  if (CPrioritizedObjectBase* base = CPrioritizedObjectBase::FromItem(item))
    base->AddNotifier(Notifier());
}

void CPrioritizedBin::Unregister(IPrioritizedObject* item) {
  if (CPrioritizedObjectBase* base = CPrioritizedObjectBase::FromItem(item))
    base->RemoveNotifier(Notifier());
}

// Several items can share a key, so the match is by pointer. Callers pass the key stored in
// m_index, because the item's own priority may have changed since it was filed.
CPrioritizedBin::ReadyList::iterator CPrioritizedBin::FindReady(const PriorityKey& key,
                                                                IPrioritizedObject* item) {
  auto range = m_ready.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == item) return it;
  }
  return m_ready.end();
}

HRESULT CPrioritizedBin::AddItem(IPrioritizedObject* item) {
  if (!item) return E_POINTER;
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  const EWorkType type = static_cast<EWorkType>(m_eType.load());
  const bool ready = item->IsReadyFor(type);

  if (m_index.count(item)) {
    // This takes m_mutex a second time on the same thread, so the mutex has to be recursive. The
    // call moves the item only if it has stopped being ready since the test above.
    if (ready) OnReadinessChanged(type, item);
    return S_FALSE;
  }
  const bool waiting = m_waiting.count(item) != 0;
  if (!ready) {
    if (!waiting) {
      item->AddRef();
      m_waiting.insert(item);
    }
    Register(item);
    return S_OK;
  }
  PriorityKey key;
  if (item->GetPriority(&key) != S_OK) return S_FALSE;  // a waiting item stays waiting
  // The bin keeps one reference per held item: a waiting item brings its own along.
  if (!waiting) item->AddRef();
  m_waiting.erase(item);
  Register(item);
  // Tested again after registering: a change before that may have reached no notifier of this bin,
  // while a later one arrives as a call that waits for m_mutex.
  if (!item->IsReadyFor(type)) {
    m_waiting.insert(item);
  } else {
    m_index.emplace(item, key);
    m_ready.emplace(key, item);  // after the entries of equal key
  }
  return S_OK;
}

HRESULT CPrioritizedBin::RemoveItem(IPrioritizedObject* item) {
  if (!item) return E_POINTER;
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  auto indexed = m_index.find(item);
  if (indexed != m_index.end()) {
    auto entry = FindReady(indexed->second, item);
    if (entry == m_ready.end()) return S_FALSE;
    Unregister(item);
    m_ready.erase(entry);
    m_index.erase(indexed);
    item->Release();
    return S_OK;
  }
  if (m_waiting.erase(item)) {
    Unregister(item);
    item->Release();
  }
  return S_OK;
}

HRESULT CPrioritizedBin::ContainsItem(IPrioritizedObject* item) {
  if (!item) return E_POINTER;
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  return m_index.count(item) || m_waiting.count(item) ? S_OK : S_FALSE;
}

HRESULT CPrioritizedBin::GetNext(IPrioritizedObject** item, EWorkType* type) {
  if (!item) return E_POINTER;
  *item = nullptr;
  // The reset lock comes before m_mutex; keep that order wherever both are taken.
  CZorLock resetLock(GetResetLock());
  if (!resetLock.IsLocked()) return resetLock.Result();
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  if (!IsActive()) return ERROR_INVALID_STATE;
  const EWorkType binType = static_cast<EWorkType>(m_eType.load());
  // Without a type, ready items cannot be handed out; an empty list falls through to S_FALSE.
  if (!m_ready.empty() && binType == ETYP_NONE) return ERROR_INVALID_STATE;
  for (auto& entry : m_ready) {
    IPrioritizedObject* candidate = entry.second;
    // An item that is no longer ready or refuses to be acquired is passed over, so a later entry
    // may be chosen. The caller owes a Release for the reference added below.
    if (candidate->IsReadyFor(binType) && candidate->TryAcquire() == S_OK) {
      candidate->AddRef();
      *item = candidate;
      if (type) *type = binType;
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT CPrioritizedBin::GetCount(std::uint32_t* count) {
  if (!count) return E_POINTER;
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  *count = static_cast<std::uint32_t>(m_index.size() + m_waiting.size());
  return S_OK;
}

HRESULT CPrioritizedBin::GetWaitingCount(std::uint32_t* count) {
  if (!count) return E_POINTER;
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  *count = static_cast<std::uint32_t>(m_waiting.size());
  return S_OK;
}

HRESULT CPrioritizedBin::SetType(EWorkType type) {
  // Items already held are not sorted anew for the new type, so set it before adding any.
  m_eType.store(type);
  return S_OK;
}

HRESULT CPrioritizedBin::GetType(EWorkType* type) {
  if (!type) return E_POINTER;
  *type = static_cast<EWorkType>(m_eType.load());
  return S_OK;
}

HRESULT CPrioritizedBin::OnPriorityChanged(IPrioritizedObject* item) {
  if (!item) return E_POINTER;
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  auto indexed = m_index.find(item);
  if (indexed == m_index.end()) return S_FALSE;
  auto entry = FindReady(indexed->second, item);
  if (entry == m_ready.end()) return S_FALSE;
  PriorityKey key;
  // An unchanged key keeps the item's place; a changed one files it behind the entries that have
  // the new key already.
  if (item->GetPriority(&key) != S_OK || key == indexed->second) return S_FALSE;
  m_ready.erase(entry);
  m_index.erase(indexed);
  if (item->IsReadyFor(static_cast<EWorkType>(m_eType.load()))) {
    m_index.emplace(item, key);
    m_ready.emplace(key, item);
  } else {
    m_waiting.insert(item);
  }
  return S_OK;
}

HRESULT CPrioritizedBin::OnReadinessChanged(EWorkType type, IPrioritizedObject* item) {
  if (!item) return E_POINTER;
  if (type != m_eType.load()) return S_FALSE;
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  auto indexed = m_index.find(item);
  if (indexed != m_index.end()) {
    // The item itself is asked, since the call says that something changed but not what.
    if (item->IsReadyFor(type)) return S_FALSE;
    auto entry = FindReady(indexed->second, item);
    if (entry != m_ready.end()) m_ready.erase(entry);
    m_index.erase(indexed);
    m_waiting.insert(item);
    return S_OK;
  }
  if (m_waiting.count(item) && item->IsReadyFor(type)) {
    PriorityKey key;
    // The key is read now because priority changes of waiting items are not recorded.
    if (item->GetPriority(&key) != S_OK) return S_FALSE;
    m_waiting.erase(item);
    m_index.emplace(item, key);
    m_ready.emplace(key, item);
    return S_OK;
  }
  return S_FALSE;
}

void CPrioritizedBin::OnReset() {
  std::vector<IPrioritizedObject*> dropped;
  {
    CZorLock lock(m_mutex);
    if (!lock.IsLocked()) return;
    for (auto& entry : m_index) dropped.push_back(entry.first);
    for (IPrioritizedObject* item : m_waiting) dropped.push_back(item);
    for (IPrioritizedObject* item : dropped) Unregister(item);
    m_ready.clear();
    m_index.clear();
    m_waiting.clear();
    m_eType.store(ETYP_NONE);
  }
  // Released outside the lock, as a last Release can run an item's destructor.
  for (IPrioritizedObject* item : dropped) item->Release();
}

void CPrioritizedBin::DumpReadyList(const wchar_t* label) {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return;
  dprintfW(2, L"%s Ready list:\n", label ? label : L"");
  int position = 0;
  for (auto& entry : m_ready) {
    IImageIdent* ident = nullptr;
    if (entry.second->QueryInterface(IID_IImageIdent, reinterpret_cast<void**>(&ident)) == S_OK &&
        ident) {
      std::int32_t number = -1;
      if (ident->GetIdent(&number) != S_OK) number = -1;
      PriorityKey key;
      entry.second->GetPriority(&key);
      dprintfW(2, L"\t[%d]\t%d:%d %s\n", position, number, -1, key.ToString().c_str());
      ident->Release();
    }
    // Counts items without an identity too, so the printed number is the place in the list.
    ++position;
  }
}

}  // namespace tsl
