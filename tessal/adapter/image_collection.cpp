/*
 * Keeps a row of positions holding object ids and turns their place, visibility and settings into
 * priority keys on the objects of a master list. Setters for flags, direction, visible positions
 * and parameters change the pending state; Commit moves one kind of change to the committed state,
 * from which UpdatePriorities computes keys. Placed ids are either requested or deferred, and the
 * Take methods hand out requests and changed positions. List notifications fill a ready set, so
 * UpdatePriorities can re-key those ids alone. Where m_ResetLock and readyLock are both held,
 * m_ResetLock is taken first.
 */
#include "tessal/adapter/image_collection.h"

#include <algorithm>
#include <cwchar>
#include <cstdlib>

#include "tessal/engine/work_item.h"

namespace tsl {
const IID IID_IMasterObjectListNotifications = {
    0x16FAEB8D, 0xEC5F, 0x4214, {0xBA, 0xBA, 0x85, 0x9D, 0x04, 0x1F, 0xF5, 0xE7}};
const IID IID_IParameter = {
    0x94FB60B2, 0xCFF7, 0x4B08, {0xBC, 0x44, 0x72, 0x99, 0xF6, 0xF1, 0xB4, 0xA8}};
}  // namespace tsl

namespace RQS {

const IID IID_IImageCollection = {
    0xB5280A9C, 0x99A9, 0x4B1A, {0xB8, 0x99, 0xA6, 0x29, 0xE0, 0x1E, 0x10, 0x66}};
const IID IID_IImageCollectionAnalysis = {
    0x49500025, 0x8D91, 0x40A1, {0x89, 0x3F, 0xCF, 0x95, 0xAC, 0x1F, 0x53, 0xCB}};

using tsl::SObjectId;

namespace {
// These codes are positive numbers without the failure bit of an HRESULT, so callers have to
// compare with S_OK to notice them.
constexpr HRESULT kBadArgument = 87;
constexpr HRESULT kNoList = 5023;
const SObjectId kNone{-1, -1};

// Splits the key from its low end, so w[0] receives the highest 16 bits and w[7] the lowest: 65537
// gives w[6] = 1 and w[7] = 1. The unsigned copy makes the shift bring in zeros for a negative key
// too.
PriorityKey ToPriorityKey(__int128 v) {
  std::uint16_t w[8];
  auto u = static_cast<unsigned __int128>(v);
  for (int i = 7; i >= 0; --i) {
    w[i] = static_cast<std::uint16_t>(u & 0xFFFF);
    u >>= 16;
  }
  return PriorityKey::FromWords(w);
}
}  // namespace

// --- positioner ---------------------------------------------------------------------------

SObjectId SLinearPositioner::Set(std::int32_t i, const SObjectId& id) {
  // Stays kNone unless this call takes an id out of its last position; callers pass the result to
  // Forget. The index is not checked here, so the caller has to test it with Valid first.
  SObjectId gone = kNone;
  SObjectId& slot = slots[static_cast<std::size_t>(i)];
  if (slot == id) return gone;
  const SObjectId old = slot;
  auto it = positionsOf.find(old);
  if (it != positionsOf.end()) {
    // An id may stand at several positions. With one at 2 and 5, overwriting 2 returns kNone and
    // keeps its records; overwriting 5 afterwards removes them and returns the id.
    it->second.erase(i);
    if (it->second.empty()) {
      positionsOf.erase(it);
      present.erase(old);
      auto g = groups.find(old.first);
      if (g != groups.end()) {
        g->second.erase(old.second);
        // Empty groups are removed, so a group found in the map has at least one member.
        if (g->second.empty()) groups.erase(g);
      }
      gone = old;
    }
  }
  slot = id;
  // An id that is not indexed is stored in its slot but left out of the lookup tables, so searches
  // by id do not find it.
  if (id.IsIndexed()) {
    present.insert(id);
    positionsOf[id].insert(i);
    groups[id.first].insert(id.second);
  }
  return gone;
}

void SLinearPositioner::Clear() {
  slots.clear();
  present.clear();
  positionsOf.clear();
  groups.clear();
}

// Raises the change flags so that the next pass treats the fresh state as new, except pChanged.
// The parameters are not cleared: they survive a Restart.
void SCollectionState::Reset() {
  changedPositions.clear();
  visiblePositions.clear();
  positionValues.clear();
  stateFlags = 0;
  direction = 0;
  qValue = 0;
  sChanged = 1;
  vChanged = 1;
  dChanged = 1;
  prioritiesDirty = 1;
  qChanged = 1;
  pChanged = 0;
  std::lock_guard<std::mutex> g(readyLock);
  ready.clear();
}

// Packs four decimal fields into one number, so that a plain comparison ranks by class, then
// remaining flags, then p, then position. For a visible position 3 with flags 4 and p and base
// both 1000, the class is 6, the flag field 0 and the last field 997, which gives 6000010000997. A
// field keeps to its own digits while its value is from 0 to 9999.
__int128 CollectionPriorityKey(std::int32_t position, bool visibleEmpty, bool visible,
                               std::int32_t stateFlags, std::int64_t p, std::int32_t base) {
  // With no visible positions at all, position 0 stands in as the visible one.
  if (visibleEmpty) visible = position == 0;
  std::int64_t cls = visible ? ((stateFlags & 4) ? 6 : 2) : 0;
  std::uint32_t c = static_cast<std::uint32_t>(stateFlags) & ~4u;
  // Flag 1 overrides the other flags and replaces the 2 in the class by 1. Visible and hidden
  // positions both land in class 1, or a visible one in class 5 when flag 4 is set as well.
  if (stateFlags & 1) {
    c = 1;
    cls = (cls & ~2) | 1;
  }
  // Positions past the base priority rank last among their peers instead of wrapping.
  const std::int64_t last = std::max<std::int64_t>(static_cast<std::int64_t>(base) - position, 0);
  // The sum is done unsigned because p may be negative: wrapping modulo 2^128 and casting back
  // gives the same result as signed arithmetic.
  const unsigned __int128 key = static_cast<unsigned __int128>(static_cast<__int128>(cls)) *
                                    1000000000000ULL +
                                static_cast<unsigned __int128>(c) * 100000000ULL +
                                static_cast<unsigned __int128>(static_cast<__int128>(p)) * 10000ULL +
                                static_cast<unsigned __int128>(last);
  return static_cast<__int128>(key);
}

// --- collection ---------------------------------------------------------------------------

CImageCollection::CImageCollection(ICollectionOwner* owner, tsl::IMasterObjectList* list,
                                   std::int32_t positionCount, std::int32_t id,
                                   std::int32_t creationValue)
    : CZorUnknown(L"CImageCollection", nullptr),
      m_id(id),
      m_creationValue(creationValue),
      m_owner(owner),
      m_list(list) {
  // This reference is held until the destructor releases it.
  if (m_list) m_list->AddRef();
  m_pending.Reset();
  m_committed.Reset();
  // A negative count gives an empty row. Slots and keys get the same length, as they share one
  // index.
  const auto n = static_cast<std::size_t>(std::max(positionCount, 0));
  m_positioner.slots.assign(n, kNone);
  m_keys.assign(n, 0);
  m_committed.prioritiesDirty = 1;
}

CImageCollection::~CImageCollection() {
  if (m_list) m_list->Release();
}

// Each interface is a separate base, so the cast picks the pointer that belongs to the requested
// one. Ids not handled here go to the resettable base first and then to CZorUnknown.
HRESULT CImageCollection::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IImageCollection) return ZorGetInterface(static_cast<IImageCollection*>(this), out);
  if (iid == IID_IImageCollectionAnalysis)
    return ZorGetInterface(static_cast<IImageCollectionAnalysis*>(this), out);
  if (iid == tsl::IID_IMasterObjectListNotifications)
    return ZorGetInterface(static_cast<tsl::IMasterObjectListNotifications*>(this), out);
  if (iid == tsl::IID_IParameter) return ZorGetInterface(static_cast<tsl::IParameter*>(this), out);
  if (tsl::CResettable::NonDelegatingQueryInterface(iid, out) == S_OK) return S_OK;
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CImageCollection::IsAvailable(const SObjectId& id) {
  return m_list && !id.IsNone() && m_list->IsComplete(id.first, id.second);
}

// A wider test than IsAvailable: an object the list has not marked complete also counts once its
// received amount equals the expected one.
bool CImageCollection::IsComplete(const SObjectId& id) {
  if (IsAvailable(id)) return true;
  if (!m_list) return false;
  std::uint64_t received = 0;
  std::uint64_t expected = 0;
  return m_list->GetObjectInfo(id.first, id.second, nullptr, nullptr, nullptr, &received,
                               &expected) == S_OK &&
         received == expected;
}

// If the owner answers true or the caller asks for the image, the id is queued for TakeRequests
// and awaited for ready notices. Otherwise it waits in m_deferred until RequestImage releases it.
void CImageCollection::Register(const SObjectId& id, bool request) {
  const bool requested = m_owner ? m_owner->TestAndAddRequested(id, request) : false;
  if (requested || request) {
    m_requests.insert(id);
    m_awaiting.insert(id);
  } else {
    m_deferred.insert(id);
  }
  if (m_owner) m_owner->NoteCollectionHost(m_id, id);
}

// Drops the records of an id that no position holds any longer. Set returns kNone while the id is
// still in use elsewhere, so the first test makes that case a no-op. Clearing the ready entry
// spares UpdatePriorities an id without a position.
void CImageCollection::Forget(const SObjectId& id) {
  if (id.IsNone()) return;
  if (!m_deferred.erase(id)) {
    m_requests.erase(id);
    m_awaiting.erase(id);
  }
  std::lock_guard<std::mutex> g(m_committed.readyLock);
  m_committed.ready.erase(id);
}

// The caller must hold m_ResetLock. Positions outside the row are ignored.
void CImageCollection::ClearPositionLocked(std::int32_t position) {
  if (!m_positioner.Valid(position)) return;
  Forget(m_positioner.Set(position, kNone));
}

bool CImageCollection::PlaceImages(const SObjectId* ids, const std::int32_t* positions,
                                   std::int32_t count, bool request) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked() || !ids || !positions) return true;
  for (std::int32_t k = 0; k < count; ++k) {
    const SObjectId id = ids[k];
    const std::int32_t i = positions[k];
    // An image that is already available is skipped and its position keeps what it held;
    // ReplaceImages does place such images.
    if (!m_positioner.Valid(i) || id.IsNone() || IsAvailable(id)) continue;
    Register(id, request);
    if (!(m_positioner.slots[static_cast<std::size_t>(i)] == id)) {
      Forget(m_positioner.Set(i, id));
      m_pending.changedPositions.insert(i);
    }
    // Runs after Register and Set, because a notice is accepted just for ids that are both awaited
    // and present. For a deferred id it therefore has no effect.
    ObjectReadyLocked(id.first, id.second);
  }
  return true;
}

bool CImageCollection::ReplaceImages(const SObjectId* ids, const std::int32_t* positions,
                                     std::int32_t count, bool request) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked() || !ids || !positions) return true;
  for (std::int32_t k = 0; k < count; ++k) {
    const SObjectId id = ids[k];
    const std::int32_t i = positions[k];
    if (!m_positioner.Valid(i) || id.IsNone()) continue;
    const SObjectId held = m_positioner.slots[static_cast<std::size_t>(i)];
    // The same id again needs no work, and clearing first would throw away its request records.
    if (held == id) continue;
    // Clearing drops the old id's records when this was its last position, before the new id is
    // registered.
    if (held.IsIndexed()) ClearPositionLocked(i);
    Register(id, request);
    Forget(m_positioner.Set(i, id));
    m_pending.changedPositions.insert(i);
    ObjectReadyLocked(id.first, id.second);
  }
  return true;
}

bool CImageCollection::RemoveImages(const SObjectId* ids, std::int32_t count) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked() || !ids) return true;
  for (std::int32_t k = 0; k < count; ++k) {
    auto it = m_positioner.positionsOf.find(ids[k]);
    if (it == m_positioner.positionsOf.end()) continue;
    // The copy is needed: ClearPositionLocked erases from this very set and finally removes the
    // map entry, which would invalidate the loop.
    const std::set<std::int32_t> where = it->second;
    for (std::int32_t i : where) ClearPositionLocked(i);
  }
  return true;
}

bool CImageCollection::ClearPositions(const std::int32_t* positions, std::int32_t count) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked() || !positions) return true;
  for (std::int32_t k = 0; k < count; ++k) ClearPositionLocked(positions[k]);
  return true;
}

// Returns true when a new set was accepted, and false for an unchanged set, bad arguments or a
// failed lock. The change goes to the pending state and takes effect on the keys after Commit with
// CHANGE_V.
bool CImageCollection::SetVisiblePositions(const std::int32_t* positions, std::int32_t count) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return false;
  auto& set = m_pending.visiblePositions;
  if (count < 0 || (count > 0 && !positions)) return false;
  if (static_cast<std::size_t>(count) == set.size() &&
      std::all_of(positions, positions + count, [&](std::int32_t i) { return set.count(i) != 0; }))
    return false;
  if (count == 0) {
    set.clear();
    m_pending.vChanged = 1;
    return true;
  }
  set.clear();
  bool stored = false;
  // Positions outside the row are dropped, and the change flag is raised only if at least one was
  // stored.
  for (std::int32_t k = 0; k < count; ++k) {
    if (m_positioner.Valid(positions[k])) {
      set.insert(positions[k]);
      stored = true;
    }
  }
  if (stored) m_pending.vChanged = 1;
  return true;
}

std::int32_t CImageCollection::GetPositionCount() {
  return static_cast<std::int32_t>(m_positioner.slots.size());
}

bool CImageCollection::FindImagePositions(std::int32_t start, std::int32_t first,
                                          std::int32_t second, std::int32_t* positions,
                                          std::int32_t* count) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked() || !m_positioner.Valid(start)) return false;
  auto it = m_positioner.positionsOf.find(SObjectId{first, second});
  std::int32_t n = 0;
  if (it != m_positioner.positionsOf.end()) {
    for (std::int32_t i : it->second) {
      // The buffer must have room for all positions of the id, as count is not read as a limit. A
      // first call with a null buffer yields the number needed.
      if (positions) positions[n] = i;
      ++n;
    }
  }
  if (count) *count = n;
  return n > 0;
}

SObjectId CImageCollection::GetImageAt(std::int32_t position) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked() || !m_positioner.Valid(position)) return kNone;
  return m_positioner.slots[static_cast<std::size_t>(position)];
}

std::int32_t CImageCollection::GetImages(std::int32_t start, SObjectId* ids, std::int32_t count) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked() || !ids || !m_positioner.Valid(start) || count <= 0) return 0;
  std::int32_t n = 0;
  // Stops at the end of the row, so fewer ids than asked for may come back. Empty positions are
  // copied as kNone and count too.
  for (std::int32_t i = start; m_positioner.Valid(i) && n < count; ++i)
    ids[n++] = m_positioner.slots[static_cast<std::size_t>(i)];
  return n;
}

bool CImageCollection::GetImagesAt(const std::vector<std::int32_t>& positions,
                                   std::vector<SObjectId>& ids) {
  ids.clear();
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return true;
  // An invalid position yields kNone instead of being skipped, so ids[k] still belongs to
  // positions[k].
  for (std::int32_t i : positions)
    ids.push_back(m_positioner.Valid(i) ? m_positioner.slots[static_cast<std::size_t>(i)] : kNone);
  return ids.empty();
}

bool CImageCollection::GetVisiblePositions(std::int32_t* positions, std::int32_t* count) {
  if (!count) return false;
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return false;
  const auto& set = m_pending.visiblePositions;
  // Without a buffer count receives the size of the set. With one it is the capacity on entry and
  // the number written on return. The pending set is reported, not the committed one.
  if (!positions) {
    *count = static_cast<std::int32_t>(set.size());
  } else {
    std::int32_t n = 0;
    for (auto it = set.begin(); it != set.end() && n < *count; ++it) positions[n++] = *it;
    *count = n;
  }
  return !set.empty();
}

void CImageCollection::SetStateFlags(std::int32_t flags) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return;
  // The flag is raised on a real change alone, so repeating the same value causes no new work.
  if (m_pending.stateFlags != flags) {
    m_pending.stateFlags = flags;
    m_pending.sChanged = 1;
  }
}

void CImageCollection::ChangeStateFlags(std::int32_t bits, bool set) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return;
  const std::int32_t flags = set ? (m_pending.stateFlags | bits) : (m_pending.stateFlags & ~bits);
  if (flags != m_pending.stateFlags) {
    m_pending.stateFlags = flags;
    m_pending.sChanged = 1;
  }
}

bool CImageCollection::SetPositionValues(const std::int32_t* positions, std::int32_t count,
                                         std::int32_t value) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked() || !positions) return true;
  // emplace does not overwrite: a position that already has a pending value keeps it until Commit
  // moves it on.
  for (std::int32_t k = 0; k < count; ++k)
    if (m_positioner.Valid(positions[k])) m_pending.positionValues.emplace(positions[k], value);
  return true;
}

void CImageCollection::SetQValue(std::int32_t value) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return;
  if (m_pending.qValue != value) {
    m_pending.qValue = value;
    m_pending.qChanged = 1;
  }
}

void CImageCollection::SetDirection(std::int32_t value) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return;
  if (m_pending.direction != value) {
    m_pending.direction = value;
    m_pending.dChanged = 1;
  }
}

HRESULT CImageCollection::RequestImage(const SObjectId& id) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return lock.Result();
  if (!m_list) return kNoList;
  if (id.IsNone()) return kBadArgument;
  // S_FALSE means the id was not deferred, for example because it was requested before.
  if (!m_deferred.erase(id)) return S_FALSE;
  // The id has already left the deferred set here, so an image that has become available meanwhile
  // needs nothing more.
  if (!IsAvailable(id)) {
    m_requests.insert(id);
    m_awaiting.insert(id);
    // The id must be in m_awaiting by now, or the notice would be ignored.
    ObjectReadyLocked(id.first, id.second);
  }
  return S_OK;
}

// Starts the delivery over without moving images: ids still to be loaded are queued again, and
// indexed positions count as changed.
HRESULT CImageCollection::Restart() {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return lock.Result();
  const auto n = static_cast<std::int32_t>(m_positioner.slots.size());
  for (std::int32_t i = 0; i < n; ++i) {
    const SObjectId id = m_positioner.slots[static_cast<std::size_t>(i)];
    if (!id.IsIndexed()) continue;
    // Deferred ids stay deferred, and available ones need no new request.
    if (!m_deferred.count(id) && !IsAvailable(id)) {
      m_requests.insert(id);
      m_awaiting.insert(id);
    }
    m_pending.changedPositions.insert(i);
  }
  // The committed values go back to their initial state while the pending ones stay. Raising the
  // pending flags below makes the next Commit calls carry them over again.
  m_committed.Reset();
  m_new = true;
  m_pending.sChanged = 1;
  m_pending.vChanged = 1;
  m_pending.dChanged = 1;
  m_pending.pChanged = 1;
  return S_OK;
}

// --- analysis -----------------------------------------------------------------------------

bool CImageCollection::TakeRequests(std::vector<SObjectId>& out, std::int32_t maximum) {
  out.clear();
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return true;
  auto it = m_requests.begin();
  // A maximum below 1 means no limit. What is left stays queued: five requests with a maximum of 2
  // come out as 2, 2 and 1 over three calls.
  while (it != m_requests.end() && (maximum < 1 || static_cast<std::int32_t>(out.size()) < maximum)) {
    out.push_back(*it);
    it = m_requests.erase(it);
  }
  return out.empty();
}

bool CImageCollection::TakeChangedPositions(std::vector<std::int32_t>& out,
                                            const std::set<SObjectId>* excluded) {
  out.clear();
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return true;
  auto& pending = m_pending.changedPositions;
  for (auto it = pending.begin(); it != pending.end();) {
    const std::int32_t i = *it;
    const SObjectId id = m_positioner.Valid(i) ? m_positioner.slots[static_cast<std::size_t>(i)]
                                               : kNone;
    // A position is handed out once its image is requested, not deferred, not excluded and still
    // incomplete. Otherwise it stays pending, so that a later call can take it when its state has
    // changed.
    const bool take = !id.IsNone() && !m_deferred.count(id) && !(excluded && excluded->count(id)) &&
                      !IsComplete(id) && m_owner && m_owner->IsRequested(id);
    if (take) {
      out.push_back(i);
      // A taken position is recorded as committed here, just as Commit with CHANGE_I would do.
      m_committed.changedPositions.insert(i);
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
  return out.empty();
}

bool CImageCollection::TakeRequestsAndChanges(std::vector<SObjectId>& ids,
                                              std::vector<std::int32_t>& positions,
                                              std::int32_t maximum) {
  if (TakeRequests(ids, maximum)) {
    positions.clear();
    return true;
  }
  if (IsIncomplete()) {
    if (maximum < 1) return TakeChangedPositions(positions, nullptr);
    // With a limit, positions of the ids just taken are held back and stay pending for a later
    // call. Without one, the positions are returned together with their ids.
    const std::set<SObjectId> taken(ids.begin(), ids.end());
    return TakeChangedPositions(positions, &taken);
  }
  positions.clear();
  return false;
}

bool CImageCollection::GetCommittedVisible(std::vector<std::int32_t>& out) {
  CZorLock lock(m_ResetLock);
  out.clear();
  if (!lock.IsLocked()) return true;
  out.assign(m_committed.visiblePositions.begin(), m_committed.visiblePositions.end());
  return out.empty();
}

HRESULT CImageCollection::GetCommittedStateFlags(std::int32_t* out) {
  if (!out) return E_POINTER;
  CZorLock lock(m_ResetLock);
  *out = m_committed.stateFlags;
  return S_OK;
}

// Reports what Commit last published: after SetDirection the old value is returned until Commit
// runs with CHANGE_D.
HRESULT CImageCollection::GetCommittedDirection(std::int32_t* out) {
  if (!out) return E_POINTER;
  CZorLock lock(m_ResetLock);
  *out = m_committed.direction;
  return S_OK;
}

HRESULT CImageCollection::GetCommittedQValue(std::int32_t* out) {
  if (!out) return E_POINTER;
  CZorLock lock(m_ResetLock);
  *out = m_committed.qValue;
  return S_OK;
}

bool CImageCollection::TakeCommittedPositionValues(std::map<std::int32_t, std::int32_t>& out) {
  CZorLock lock(m_ResetLock);
  out.clear();
  if (!lock.IsLocked()) return true;
  // The swap hands the values over and leaves the committed map empty, so they are delivered once.
  // Clearing out beforehand keeps its old entries from being swapped in.
  out.swap(m_committed.positionValues);
  return out.empty();
}

bool CImageCollection::GetCommittedParameters(std::map<std::wstring, std::wstring>& out) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) {
    out.clear();
    return true;
  }
  out = m_committed.parameters;
  return out.empty();
}

// Forces the next UpdatePriorities to key the whole row. It sets an atomic flag and does not take
// m_ResetLock.
HRESULT CImageCollection::MarkPrioritiesDirty() {
  m_committed.prioritiesDirty = 1;
  return S_OK;
}

bool CImageCollection::ArePositionsPending() {
  CZorLock lock(m_ResetLock);
  return lock.IsLocked() && !m_pending.changedPositions.empty();
}

bool CImageCollection::HasRequests() {
  CZorLock lock(m_ResetLock);
  return lock.IsLocked() && !m_requests.empty();
}

bool CImageCollection::ArePositionValuesPending() {
  CZorLock lock(m_ResetLock);
  return lock.IsLocked() && !m_pending.positionValues.empty();
}

bool CImageCollection::Commit(std::int32_t kind) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return true;
  // The committed flag is raised only if the value really differs, while the pending flag is
  // dropped in both cases. A direction set from 0 to 1 and back to 0 before the commit causes no
  // new keys.
  auto copyValue = [](std::int32_t& from, std::int32_t& to, std::atomic<std::int32_t>& pendingFlag,
                      std::atomic<std::int32_t>& committedFlag) {
    if (to != from) {
      to = from;
      committedFlag = 1;
    }
    pendingFlag = 0;
    return false;
  };
  switch (kind) {
    case CHANGE_I:
      // Merged, not replaced, so positions committed earlier are kept.
      m_committed.changedPositions.insert(m_pending.changedPositions.begin(),
                                          m_pending.changedPositions.end());
      m_pending.changedPositions.clear();
      return false;
    case CHANGE_V: {
      if (!m_pending.vChanged.load()) return false;
      std::set<std::int32_t> built;
      bool sawEmpty = false;
      // Visible positions without an image are left out of the committed set, so distances in
      // KeyPosition are measured from positions that hold something.
      for (std::int32_t i : m_pending.visiblePositions) {
        if (!m_positioner.Valid(i) || m_positioner.slots[static_cast<std::size_t>(i)].IsNone())
          sawEmpty = true;
        else
          built.insert(i);
      }
      bool result;
      // If visible positions are wanted but none of them holds an image yet, the former committed
      // set stays in force. It is emptied only when the pending set itself is empty.
      if (!m_pending.visiblePositions.empty()) {
        if (m_committed.visiblePositions == built) {
          result = true;
        } else if (!built.empty()) {
          m_committed.visiblePositions = built;
          m_committed.vChanged = 1;
          result = false;
        } else {
          result = true;
        }
      } else if (!m_committed.visiblePositions.empty()) {
        m_committed.visiblePositions.clear();
        m_committed.vChanged = 1;
        result = false;
      } else {
        result = true;
      }
      // The change stays pending while a visible position lacks its image. With 3 and 4 visible
      // and just 3 filled, this commit publishes 3; once 4 is filled, the next one publishes both.
      if (!sawEmpty) m_pending.vChanged = 0;
      return result;
    }
    case CHANGE_S:
      return copyValue(m_pending.stateFlags, m_committed.stateFlags, m_pending.sChanged,
                       m_committed.sChanged);
    case CHANGE_D:
      return copyValue(m_pending.direction, m_committed.direction, m_pending.dChanged,
                       m_committed.dChanged);
    case CHANGE_Q:
      return copyValue(m_pending.qValue, m_committed.qValue, m_pending.qChanged,
                       m_committed.qChanged);
    case CHANGE_M:
      // A committed value that has not been collected yet wins over a newer one for the same
      // position.
      for (const auto& [pos, value] : m_pending.positionValues)
        m_committed.positionValues.emplace(pos, value);
      m_pending.positionValues.clear();
      return false;
    case CHANGE_P:
      // The whole map is copied, so removed parameters disappear from the committed side as well.
      // The pending map is kept, because GetParameter reads it.
      m_committed.parameters = m_pending.parameters;
      m_committed.pChanged = 1;
      m_pending.pChanged = 0;
      return false;
    default:
      return true;
  }
}

// Requires a non-null m_list, which UpdatePriorities checks. An object that is absent or has no
// priority interface is passed over. GetObject and QueryInterface each return a reference, hence
// the two releases.
void CImageCollection::PushPriority(std::int32_t first, std::int32_t second, __int128 key) {
  IUnknown* object = nullptr;
  if (m_list->GetObject(first, second, &object, nullptr) != S_OK || !object) return;
  void* p = nullptr;
  if (object->QueryInterface(tsl::IID_IPrioritizedObject, &p) == S_OK && p) {
    auto* item = static_cast<tsl::IPrioritizedObject*>(p);
    item->SetPriority(ToPriorityKey(key));
    item->Release();
  }
  object->Release();
}

void CImageCollection::KeyPosition(std::int32_t i, const SObjectId& id, std::int32_t base,
                                   double slope, std::map<std::int32_t, __int128>& groupKeys) {
  const auto& visible = m_committed.visiblePositions;
  const bool empty = visible.empty();
  const bool isVisible = visible.count(i) != 0;
  std::int64_t p = 0;
  if (empty || isVisible) {
    p = base;
  } else {
    const std::int64_t m = *visible.begin();
    const std::int64_t M = *visible.rbegin();
    // Away from the visible range p falls with distance. With 4 to 6 visible, base 1000 and slope
    // 1, position 9 is 3 away from the nearer end and gets 997 for direction 0. Direction 1 ranks
    // positions after the range and also gives 997; direction 2 ranks those before it and gives 0.
    switch (m_committed.direction) {
      case 0:
        p = base - static_cast<std::int64_t>(slope * static_cast<double>(
                                                         std::min(std::llabs(m - i), std::llabs(M - i))));
        break;
      case 1:
        p = i > M ? base - static_cast<std::int64_t>(slope * static_cast<double>(i - M)) : 0;
        break;
      case 2:
        p = i < m ? base - static_cast<std::int64_t>(slope * static_cast<double>(m - i)) : 0;
        break;
      default:
        p = 0;
    }
  }
  const __int128 key = CollectionPriorityKey(i, empty, isVisible, m_committed.stateFlags, p, base);
  m_keys[static_cast<std::size_t>(i)] = key;
  auto g = groupKeys.find(id.first);
  // The group object, addressed with -1, gets the highest key met among its members in this pass.
  // Member keys 5, 9 and 7 push 5 and then 9 to the group.
  if (g == groupKeys.end() || key > g->second) {
    groupKeys[id.first] = key;
    PushPriority(id.first, -1, key);
  }
  PushPriority(id.first, id.second, key);
}

// Returns true when there was nothing to do. A changed flag or base priority affects the whole row
// and needs a full pass; otherwise just the positions of ready ids are keyed again.
bool CImageCollection::UpdatePriorities(std::int32_t) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked() || !m_list) return true;
  const std::int32_t base = m_owner ? m_owner->GetBasePriority() : kBasePriority;
  auto& c = m_committed;
  const bool flags = c.sChanged.load() || c.vChanged.load() || c.prioritiesDirty.load() ||
                     c.dChanged.load() || c.pChanged.load();
  const bool full = flags || base != m_lastBase;
  std::set<SObjectId> ready;
  {
    std::lock_guard<std::mutex> g(c.readyLock);
    // Swapping empties the set in one step, so readyLock is not held while priorities are pushed
    // to the objects.
    ready.swap(c.ready);
  }
  if (!full && ready.empty()) return true;
  // The flags are cleared before the keys are computed. MarkPrioritiesDirty can be called during
  // the pass, and its flag then survives and brings another full pass.
  c.sChanged = 0;
  c.vChanged = 0;
  c.prioritiesDirty = 0;
  c.dChanged = 0;
  c.pChanged = 0;
  m_lastBase = base;
  double slope = 1.0;
  auto sp = c.parameters.find(L"VDSLOPE");
  // Text that does not start with a number gives slope 0, and distance then no longer lowers p.
  if (sp != c.parameters.end()) slope = std::wcstod(sp->second.c_str(), nullptr);
  std::map<std::int32_t, __int128> groupKeys;
  if (full) {
    const auto n = static_cast<std::int32_t>(m_positioner.slots.size());
    // A full pass visits the ready ids along with the others, so the set taken above needs no
    // separate handling.
    for (std::int32_t i = 0; i < n; ++i) {
      const SObjectId id = m_positioner.slots[static_cast<std::size_t>(i)];
      if (id.IsIndexed()) KeyPosition(i, id, base, slope, groupKeys);
    }
  } else {
    for (const SObjectId& id : ready) {
      auto it = m_positioner.positionsOf.find(id);
      if (it == m_positioner.positionsOf.end()) continue;
      for (std::int32_t i : it->second) KeyPosition(i, id, base, slope, groupKeys);
    }
  }
  return false;
}

// Returns the key from the last time the position was keyed, or 0 if that has not happened. The
// output is zeroed before the position is checked, so it is defined for a bad position too.
HRESULT CImageCollection::GetPriorityKey(std::int32_t position, __int128* key) {
  if (!key) return E_POINTER;
  *key = 0;
  if (!m_positioner.Valid(position)) return kBadArgument;
  *key = m_keys[static_cast<std::size_t>(position)];
  return S_OK;
}

bool CImageCollection::IsLoadedAt(std::int32_t position) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked() || !m_list || !m_positioner.Valid(position)) return false;
  return IsAvailable(m_positioner.slots[static_cast<std::size_t>(position)]);
}

bool CImageCollection::AreAllLoaded() {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked() || !m_list) return false;
  // An empty position counts as not loaded. A row without positions gives true.
  for (const SObjectId& id : m_positioner.slots)
    if (!IsAvailable(id)) return false;
  return true;
}

// --- notifications ------------------------------------------------------------------------

bool CImageCollection::ObjectReadyLocked(std::int32_t first, std::int32_t second) {
  std::lock_guard<std::mutex> g(m_committed.readyLock);
  // A pair with second equal to -1 stands for the whole group: (7, -1) marks (7, 0) and (7, 1)
  // ready if both are placed. A single id is accepted when it is present and awaited. True means
  // that nothing was marked.
  if (second != -1 || first == -1) {
    const SObjectId id{first, second};
    if (m_positioner.present.count(id) && m_awaiting.count(id)) {
      m_committed.ready.insert(id);
      return false;
    }
    return true;
  }
  auto g2 = m_positioner.groups.find(first);
  if (g2 == m_positioner.groups.end() || g2->second.empty()) return true;
  for (std::int32_t s : g2->second) m_committed.ready.insert(SObjectId{first, s});
  return false;
}

HRESULT CImageCollection::ObjectReady(std::int32_t first, std::int32_t second) {
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return lock.Result();
  return ObjectReadyLocked(first, second) ? S_FALSE : S_OK;
}

// Nothing to do here: the keys depend on position, visibility and settings, not on whether an
// object is finished.
HRESULT CImageCollection::OnObjectFinished(std::int32_t, std::int32_t, bool) { return S_OK; }
HRESULT CImageCollection::OnObjectAdded(std::int32_t id, std::int32_t subId) {
  return ObjectReady(id, subId);
}
HRESULT CImageCollection::OnObjectNotify(std::int32_t id, std::int32_t subId) {
  return ObjectReady(id, subId);
}

HRESULT CImageCollection::SetParameter(const wchar_t* name, const wchar_t* value) {
  if (!name || !*name) return kBadArgument;
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return lock.Result();
  // An empty value removes the parameter.
  if (!value || !*value) {
    m_pending.parameters.erase(name);
    return S_OK;
  }
  auto& slot = m_pending.parameters[name];
  // A new name starts with an empty slot, which differs from the non-empty value, so adding a
  // parameter raises the flag as well.
  if (slot != value) {
    slot = value;
    m_pending.pChanged = 1;
  }
  return S_OK;
}

HRESULT CImageCollection::GetParameter(const wchar_t* name, wchar_t* buffer,
                                       std::uint32_t* length) {
  if (!name || !*name || !length) return kBadArgument;
  CZorLock lock(m_ResetLock);
  if (!lock.IsLocked()) return lock.Result();
  auto it = m_pending.parameters.find(name);
  if (it == m_pending.parameters.end()) return S_FALSE;
  const auto needed = static_cast<std::uint32_t>(it->second.size() + 1);
  if (!buffer) {
    *length = needed;
    return S_OK;
  }
  // Lengths count the terminator. "LEFT" needs 5; with room for 4 the caller gets "LEF" and a
  // length of 4. A length of 0 writes nothing.
  const std::uint32_t n = std::min(needed, *length);
  if (n > 0) {
    std::wmemcpy(buffer, it->second.c_str(), n - 1);
    buffer[n - 1] = L'\0';
  }
  *length = n;
  return S_OK;
}

void CImageCollection::OnReset() {
  // Unsubscribes before the tables are emptied, so the list stops reporting to a collection that
  // is being cleared.
  if (m_list) m_list->Unadvise(static_cast<tsl::IMasterObjectListNotifications*>(this));
  m_requests.clear();
  m_awaiting.clear();
  m_deferred.clear();
  m_positioner.Clear();
  // Cleared together with the slots, because GetPriorityKey checks a position against the slots
  // and then indexes the keys.
  m_keys.clear();
}

}  // namespace RQS
