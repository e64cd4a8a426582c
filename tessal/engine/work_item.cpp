/*
 * Stores and combines 128-bit priority keys, and tracks which work items are busy and who hears of
 * their changes. Reading a node's key climbs parent by parent to a root, which holds a real key,
 * and adds each node's offset on the way back. A change runs the opposite way: the item whose key
 * moved calls its notifier set, and a node in that set repeats the call to its own set with itself
 * as the item. A node needs SetParent before its key can be read or adjusted.
 */
#include "tessal/engine/work_item.h"

#include <limits>

#include "tessal/base/int128.h"

namespace {

// Indexed directly by EWorkType value, so the order must match the enum; a type added there needs
// its entry here and a new upper bound in TypeName.
constexpr const wchar_t* kTypeNames[] = {
    L"ETYP_NONE",
    L"ETYP_DICOM_PARSE",
    L"ETYP_ENCODED_PXL_PARSE",
    L"ETYP_META_GENERATE",
    L"ETYP_INITIALIZE",
    L"ETYP_FILE2MEM",
    L"ETYP_SOURCE",
    L"ETYP_SERVER_TRANSCODE",
    L"ETYP_SERVER_TRANSCODE_EX",
    L"ETYP_CLIENT_TRANSCODE",
    L"ETYP_CHUNKIFIER",
    L"ETYP_RENDER",
    L"ETYP_CLOSE",
};

bool IsExtremeDelta(std::int64_t delta) {
  return delta == std::numeric_limits<std::int64_t>::min() ||
         delta == std::numeric_limits<std::int64_t>::max();
}

}  // namespace

const wchar_t* TypeName(std::int32_t type) {
  if (type < 0 || type > ETYP_CLOSE) return L"UNKNOWN";
  return kTypeNames[type];
}

PriorityKey::PriorityKey(std::int64_t value) {
  const auto u = static_cast<std::uint64_t>(value);
  // Sign extension keeps negative values negative at 128 bits. 1,000,000 is 0xF4240, giving
  // words[6] = 0x000F, words[7] = 0x4240 and zeros above; -2 gives seven words of 0xFFFF and
  // 0xFFFE in words[7].
  const std::uint16_t fill = value < 0 ? 0xFFFF : 0;
  for (int i = 0; i < 4; ++i) words[i] = fill;
  for (int i = 0; i < 4; ++i) words[7 - i] = static_cast<std::uint16_t>(u >> (16 * i));
}

PriorityKey PriorityKey::FromWords(const std::uint16_t (&w)[8]) {
  PriorityKey key;
  for (int i = 0; i < 8; ++i) key.words[i] = w[i];
  return key;
}

bool PriorityKey::operator==(const PriorityKey& other) const {
  return Int128CompareWords(words, other.words) == 0;
}

bool PriorityKey::operator<(const PriorityKey& other) const {
  // The signs are settled first because in raw words -1 (all 0xFFFF) would rank above 0. Between
  // keys of one sign the raw word order already matches the signed order: -2 ends in 0xFFFE and
  // sorts below -1.
  const bool negative = (words[0] & 0x8000) != 0;
  const bool otherNegative = (other.words[0] & 0x8000) != 0;
  if (negative != otherNegative) return negative;
  return Int128CompareWords(words, other.words) < 0;
}

PriorityKey PriorityKey::operator+(const PriorityKey& other) const {
  PriorityKey sum;
  Int128Add(words, other.words, sum.words);
  return sum;
}

std::wstring PriorityKey::ToString() const {
  return Int128ToDecimal(words);
}

namespace tsl {

const IID IID_IPrioritizedObject = {
    0x6AA957A5, 0xBF2A, 0x4AFF, {0xB7, 0xC3, 0xBE, 0x8C, 0x7F, 0x20, 0x61, 0x42}};
const IID IID_IPrioritizedObjectNode = {
    0xFE533678, 0x5398, 0x4DC8, {0x90, 0x02, 0x1F, 0x04, 0x32, 0x58, 0x08, 0xB0}};
const IID IID_IPriorityNotifier = {
    0x2F126746, 0x59FF, 0x43B9, {0xB3, 0x9A, 0x4E, 0x23, 0x1B, 0xE9, 0xF2, 0x72}};

// ---- CPrioritizedObjectBase

CPrioritizedObjectBase::~CPrioritizedObjectBase() {
  for (IPriorityNotifier* n : m_notifiers) n->Release();
}

CPrioritizedObjectBase* CPrioritizedObjectBase::FromItem(IPrioritizedObject* item) {
  return dynamic_cast<CPrioritizedObjectBase*>(item);
}

HRESULT CPrioritizedObjectBase::TryAcquire() {
  // A cheap early exit; the exchange below decides. Of two threads that both read 0 here, one
  // moves the count to 1 and the other gets S_FALSE. The winner gives the item back with
  // MarkBusy(false).
  if (!IsActive() || m_nBusy.load() != 0 || IsBusy()) return S_FALSE;
  std::int32_t expected = 0;
  return m_nBusy.compare_exchange_strong(expected, 1) ? S_OK : S_FALSE;
}

HRESULT CPrioritizedObjectBase::MarkBusy(bool busy) {
  if (busy)
    m_nBusy.fetch_add(1);
  else
    m_nBusy.fetch_sub(1);
  return S_OK;
}

HRESULT CPrioritizedObjectBase::AddNotifier(IPriorityNotifier* notifier) {
  if (!notifier) return E_POINTER;
  bool added = false;
  {
    m_notifierLock.Lock();
    added = m_notifiers.insert(notifier).second;
    m_notifierLock.Unlock();
  }
  // One reference per set entry: adding a notifier twice still returns S_OK but takes no second
  // reference, so one RemoveNotifier balances both calls.
  if (added) notifier->AddRef();
  return S_OK;
}

HRESULT CPrioritizedObjectBase::RemoveNotifier(IPriorityNotifier* notifier) {
  if (!notifier) return E_POINTER;
  bool removed = false;
  {
    m_notifierLock.Lock();
    removed = m_notifiers.erase(notifier) != 0;
    m_notifierLock.Unlock();
  }
  if (removed) notifier->Release();
  return S_OK;
}

std::set<IPriorityNotifier*> CPrioritizedObjectBase::CopyNotifiers() {
  m_notifierLock.Lock();
  std::set<IPriorityNotifier*> copy = m_notifiers;
  // References are taken under the lock, so a notifier removed by another thread stays alive until
  // its callback has run; it may therefore still get one late call. The caller releases each
  // pointer.
  for (IPriorityNotifier* n : copy) n->AddRef();
  m_notifierLock.Unlock();
  return copy;
}

void CPrioritizedObjectBase::NotifyReadinessChanged(EWorkType type) {
  for (IPriorityNotifier* n : CopyNotifiers()) {
    n->OnReadinessChanged(type, this);
    n->Release();
  }
}

void CPrioritizedObjectBase::NotifyPriorityChanged() {
  for (IPriorityNotifier* n : CopyNotifiers()) {
    n->OnPriorityChanged(this);
    n->Release();
  }
}

void CPrioritizedObjectBase::ClearPrioritized() {
  std::set<IPriorityNotifier*> dropped;
  m_notifierLock.Lock();
  dropped.swap(m_notifiers);
  m_notifierLock.Unlock();
  m_nBusy.store(0);
  for (IPriorityNotifier* n : dropped) n->Release();
}

HRESULT CPrioritizedObjectBase::QueryPrioritizedInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IResettable) return ZorGetInterface(static_cast<IResettable*>(this), out);
  if (iid == IID_IPrioritizedObject)
    return ZorGetInterface(static_cast<IPrioritizedObject*>(this), out);
  return E_NOINTERFACE;
}

// ---- CPrioritizedObjectNode

CPrioritizedObjectNode::~CPrioritizedObjectNode() {
  if (m_pParent) m_pParent->Release();
}

HRESULT CPrioritizedObjectNode::SetPriority(const PriorityKey&) {
  IPrioritizedObject* parent = nullptr;
  const HRESULT r = GetParent(&parent);
  if (parent) parent->Release();
  return r == S_OK ? static_cast<HRESULT>(ERROR_CALL_NOT_IMPLEMENTED)
                   : static_cast<HRESULT>(ERROR_INVALID_STATE);
}

HRESULT CPrioritizedObjectNode::GetPriority(PriorityKey* key) {
  if (!key) return E_POINTER;
  IPrioritizedObject* parent = nullptr;
  GetParent(&parent);
  if (!parent) return ERROR_INVALID_STATE;
  PriorityKey parentKey;
  const HRESULT r = parent->GetPriority(&parentKey);
  parent->Release();
  // With a root key of 1,000,000 and an offset of -50 the node's key is 999,950; a node below it
  // adds its own offset to that. On failure *key is left as it was.
  if (r == S_OK) *key = parentKey + PriorityKey(m_nOffset.load());
  return r;
}

HRESULT CPrioritizedObjectNode::AdjustPriority(std::int64_t delta) {
  IPrioritizedObject* parent = nullptr;
  GetParent(&parent);
  if (!parent) return ERROR_INVALID_STATE;
  parent->Release();
  if (delta == 0) return S_FALSE;
  if (IsExtremeDelta(delta)) return ERROR_INVALID_PARAMETER;
  PriorityKey before;
  HRESULT r = GetPriority(&before);
  if (r != S_OK) return r;
  m_nOffset.fetch_add(delta);
  PriorityKey after;
  r = GetPriority(&after);
  if (r == S_OK && after != before) NotifyPriorityChanged();
  return r;
}

HRESULT CPrioritizedObjectNode::SetParent(IPrioritizedObject* parent) {
  IPrioritizedObject* old = nullptr;
  m_parentLock.Lock();
  old = m_pParent;
  m_parentLock.Unlock();
  if (old == parent) return S_OK;

  // Dropping the registration releases the old parent's reference to this node, so the caller must
  // hold one of its own across the call. FromItem gives null for a null item, which skips this
  // step for a node without a parent.
  if (CPrioritizedObjectBase* oldBase = FromItem(old))
    oldBase->RemoveNotifier(static_cast<IPriorityNotifier*>(this));
  if (parent) parent->AddRef();
  m_parentLock.Lock();
  old = m_pParent;
  m_pParent = parent;
  m_parentLock.Unlock();
  if (old) old->Release();
  // Registered only after m_pParent is set, because OnPriorityChanged refuses calls from an item
  // that is not the current parent.
  if (CPrioritizedObjectBase* newBase = FromItem(parent))
    newBase->AddNotifier(static_cast<IPriorityNotifier*>(this));
  return S_OK;
}

HRESULT CPrioritizedObjectNode::GetParent(IPrioritizedObject** parent) {
  if (!parent) return E_POINTER;
  m_parentLock.Lock();
  *parent = m_pParent;
  // Counted under the lock; otherwise SetParent on another thread could release the parent between
  // the read and AddRef.
  if (m_pParent) m_pParent->AddRef();
  m_parentLock.Unlock();
  return *parent ? S_OK : S_FALSE;
}

HRESULT CPrioritizedObjectNode::OnPriorityChanged(IPrioritizedObject* item) {
  IPrioritizedObject* parent = nullptr;
  GetParent(&parent);
  const bool mine = parent && parent == item;
  if (parent) parent->Release();
  if (!mine) return ERROR_INVALID_PARAMETER;
  // Passes the change down with this node as the item, so a listener hears from the item it
  // registered with and not from a distant root.
  NotifyPriorityChanged();
  return S_OK;
}

HRESULT CPrioritizedObjectNode::OnReadinessChanged(EWorkType, IPrioritizedObject*) {
  return S_FALSE;
}

void CPrioritizedObjectNode::ClearPrioritized() {
  m_nOffset.store(0);
  SetParent(nullptr);
  CPrioritizedObjectBase::ClearPrioritized();
}

HRESULT CPrioritizedObjectNode::QueryPrioritizedInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IPrioritizedObjectNode)
    return ZorGetInterface(static_cast<IPrioritizedObjectNode*>(this), out);
  if (iid == IID_IPriorityNotifier)
    return ZorGetInterface(static_cast<IPriorityNotifier*>(this), out);
  return CPrioritizedObjectBase::QueryPrioritizedInterface(iid, out);
}

// ---- CPrioritizedObject

CPrioritizedObject::CPrioritizedObject(std::int32_t ident, std::int32_t identEx, IUnknown* outer)
    : CZorUnknown(L"CPrioritizedObject", outer) {
  SetIdentEx(ident, identEx);
}

CPrioritizedObject::~CPrioritizedObject() = default;

HRESULT CPrioritizedObject::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // IUnknown skips the helper bases so that this query gives one identity pointer, as COM
  // requires.
  if (iid != IID_IUnknown) {
    if (QueryPrioritizedInterface(iid, out) == S_OK) return S_OK;
    if (QueryIdentInterface(iid, out) == S_OK) return S_OK;
    if (CResettable::NonDelegatingQueryInterface(iid, out) == S_OK) return S_OK;
  }
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CPrioritizedObject::IsReadyFor(EWorkType) {
  return true;
}

HRESULT CPrioritizedObject::Execute(EWorkType) {
  m_nExecuteCount.fetch_add(1);
  return S_FALSE;
}

HRESULT CPrioritizedObject::SetPriority(const PriorityKey& key) {
  CZorLock lock(m_priorityMutex);
  if (!lock.IsLocked()) return lock.Result();
  // m_priorityMutex stays held through the notifications, so changes are announced one after
  // another. m_keyLock covers just the copy: a notifier may call GetPriority, which takes that
  // lock again.
  m_keyLock.Lock();
  const PriorityKey old = m_key;
  m_key = key;
  m_keyLock.Unlock();
  if (old != key) NotifyPriorityChanged();
  return S_OK;
}

HRESULT CPrioritizedObject::GetPriority(PriorityKey* key) {
  if (!key) return E_POINTER;
  m_keyLock.Lock();
  *key = m_key;
  m_keyLock.Unlock();
  return S_OK;
}

HRESULT CPrioritizedObject::AdjustPriority(std::int64_t delta) {
  if (delta == 0) return S_FALSE;
  if (IsExtremeDelta(delta)) return ERROR_INVALID_PARAMETER;
  CZorLock lock(m_priorityMutex);
  if (!lock.IsLocked()) return lock.Result();
  m_keyLock.Lock();
  m_key = m_key + PriorityKey(delta);
  m_keyLock.Unlock();
  NotifyPriorityChanged();
  return S_OK;
}

HRESULT CPrioritizedObject::GetWorkType(EWorkType* type) {
  if (!type) return E_POINTER;
  return E_FAIL;
}

void CPrioritizedObject::ClearPrioritized() {
  m_keyLock.Lock();
  // A cleared root gets 0, not kDefaultPriority, and the notifiers are dropped without hearing of
  // the change.
  m_key = PriorityKey();
  m_keyLock.Unlock();
  CPrioritizedObjectBase::ClearPrioritized();
  m_nIdent = -1;
  m_nIdentEx = -1;
}

}  // namespace tsl
