// An image collection: a fixed number of positions, each holding one image identity or none,
// with the settings that order their transfer (visible positions, fall-off direction, state
// flags, Q value, position values, named parameters). Every setting is kept twice: pending
// (written by the owner) and committed (read by the transmitter and the priority refresh),
// with a change flag per setting on each side. The collection hands out the images to request
// in batches and pushes one 128-bit priority key per position into the graph's master object
// list.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tessal/base/resettable.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/object_list.h"

namespace tsl {

// An image identity: first names an object group, second an image in it (-1: the whole
// group); (-1, -1) is no image. As one 64-bit number the first is the low half; sets and maps
// are ordered by that number.
struct SObjectId {
  std::int32_t first = -1;
  std::int32_t second = -1;

  std::uint64_t Value() const {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(second)) << 32) |
           static_cast<std::uint32_t>(first);
  }
  static SObjectId FromValue(std::uint64_t v) {
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(v)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(v >> 32))};
  }
  bool IsNone() const { return first == -1 && second == -1; }
  // Indexed identities: the first number is neither 0 nor -1.
  bool IsIndexed() const { return first != 0 && first != -1; }
  bool operator<(const SObjectId& o) const { return Value() < o.Value(); }
  bool operator==(const SObjectId& o) const { return first == o.first && second == o.second; }
};

// {16FAEB8D-EC5F-4214-BABA-859D041FF5E7}
extern const IID IID_IMasterObjectListNotifications;
// {94FB60B2-CFF7-4B08-BC44-7299F6F1B4A8}
extern const IID IID_IParameter;

struct IParameter : XUnknown {
  // 87 for an empty name; an empty value removes the name.
  virtual HRESULT SetParameter(const wchar_t* name, const wchar_t* value) = 0;
  // 87 for an empty name or a null length, 1 when the name is not set.
  virtual HRESULT GetParameter(const wchar_t* name, wchar_t* buffer, std::uint32_t* length) = 0;

 protected:
  ~IParameter() = default;
};

}  // namespace tsl

namespace RQS {

// {B5280A9C-99A9-4B1A-B899-A629E01E1066}
extern const IID IID_IImageCollection;
// {49500025-8D91-40A1-893F-CF95AC1F53CB}
extern const IID IID_IImageCollectionAnalysis;

// Change kinds: the argument of Commit and the letters of the mirrored commands.
enum EChangeKind : std::int32_t {
  CHANGE_I = 0,
  CHANGE_V = 1,
  CHANGE_S = 2,
  CHANGE_D = 3,
  CHANGE_Q = 4,
  CHANGE_M = 5,
  CHANGE_P = 6,
};

inline constexpr std::int32_t kBasePriority = 25000;

// What a collection needs of the adapter that made it.
struct ICollectionOwner {
  // Under the owner's lock on its requested set: whether the identity was requested already;
  // when not and add is true, it is added.
  virtual bool TestAndAddRequested(const tsl::SObjectId& id, bool add) = 0;
  virtual bool IsRequested(const tsl::SObjectId& id) = 0;
  // Records that the host serving the identity's token serves this collection.
  virtual void NoteCollectionHost(std::int32_t collectionId, const tsl::SObjectId& id) = 0;
  virtual std::int32_t GetBasePriority() = 0;

 protected:
  ~ICollectionOwner() = default;
};

struct IImageCollection : XUnknown {
  virtual bool PlaceImages(const tsl::SObjectId* ids, const std::int32_t* positions,
                           std::int32_t count, bool request) = 0;
  virtual bool RemoveImages(const tsl::SObjectId* ids, std::int32_t count) = 0;
  virtual bool ClearPositions(const std::int32_t* positions, std::int32_t count) = 0;
  virtual bool ReplaceImages(const tsl::SObjectId* ids, const std::int32_t* positions,
                             std::int32_t count, bool request) = 0;
  virtual bool SetVisiblePositions(const std::int32_t* positions, std::int32_t count) = 0;
  virtual std::int32_t GetPositionCount() = 0;
  virtual bool FindImagePositions(std::int32_t start, std::int32_t first, std::int32_t second,
                                  std::int32_t* positions, std::int32_t* count) = 0;
  virtual tsl::SObjectId GetImageAt(std::int32_t position) = 0;
  virtual std::int32_t GetImages(std::int32_t start, tsl::SObjectId* ids, std::int32_t count) = 0;
  virtual bool GetImagesAt(const std::vector<std::int32_t>& positions,
                           std::vector<tsl::SObjectId>& ids) = 0;
  virtual bool GetVisiblePositions(std::int32_t* positions, std::int32_t* count) = 0;
  virtual void SetTag(std::int32_t value) = 0;
  virtual void SetStateFlags(std::int32_t flags) = 0;
  virtual bool SetPositionValues(const std::int32_t* positions, std::int32_t count,
                                 std::int32_t value) = 0;
  virtual void SetQValue(std::int32_t value) = 0;
  virtual void SetDirection(std::int32_t value) = 0;
  virtual void ChangeStateFlags(std::int32_t bits, bool set) = 0;
  virtual std::int32_t GetCollectionId() = 0;
  virtual std::int32_t GetTag() = 0;
  virtual std::int32_t GetStateFlags() = 0;
  virtual std::int32_t GetQValue() = 0;
  virtual std::int32_t GetCreationValue() = 0;
  virtual std::int32_t GetDirection() = 0;
  virtual HRESULT RequestImage(const tsl::SObjectId& id) = 0;
  virtual HRESULT Restart() = 0;
  virtual bool IsIncomplete() = 0;

 protected:
  ~IImageCollection() = default;
};

struct IImageCollectionAnalysis : XUnknown {
  virtual bool TakeRequests(std::vector<tsl::SObjectId>& out, std::int32_t maximum) = 0;
  virtual bool TakeChangedPositions(std::vector<std::int32_t>& out,
                                    const std::set<tsl::SObjectId>* excluded) = 0;
  virtual bool TakeRequestsAndChanges(std::vector<tsl::SObjectId>& ids,
                                      std::vector<std::int32_t>& positions,
                                      std::int32_t maximum) = 0;
  virtual bool GetCommittedVisible(std::vector<std::int32_t>& out) = 0;
  virtual HRESULT GetCommittedStateFlags(std::int32_t* out) = 0;
  virtual HRESULT GetCommittedDirection(std::int32_t* out) = 0;
  virtual HRESULT GetCommittedQValue(std::int32_t* out) = 0;
  virtual bool TakeCommittedPositionValues(std::map<std::int32_t, std::int32_t>& out) = 0;
  virtual bool GetCommittedParameters(std::map<std::wstring, std::wstring>& out) = 0;
  virtual HRESULT MarkPrioritiesDirty() = 0;
  virtual bool IsVisiblePending() = 0;
  virtual bool IsStateFlagsPending() = 0;
  virtual bool IsNew() = 0;
  virtual bool IsDirectionPending() = 0;
  virtual bool ArePositionsPending() = 0;
  virtual bool HasRequests() = 0;
  virtual bool IsQValuePending() = 0;
  virtual bool ArePositionValuesPending() = 0;
  virtual bool AreParametersPending() = 0;
  virtual HRESULT SetNew(bool value) = 0;
  virtual bool Commit(std::int32_t kind) = 0;
  virtual bool UpdatePriorities(std::int32_t ignored) = 0;
  virtual HRESULT GetPriorityKey(std::int32_t position, __int128* key) = 0;
  virtual bool IsLoadedAt(std::int32_t position) = 0;
  virtual bool AreAllLoaded() = 0;

 protected:
  ~IImageCollectionAnalysis() = default;
};

// The positions and their images, with the indexes kept in step.
struct SLinearPositioner {
  virtual ~SLinearPositioner() = default;

  std::vector<tsl::SObjectId> slots;
  std::set<tsl::SObjectId> present;
  std::map<tsl::SObjectId, std::set<std::int32_t>> positionsOf;
  std::map<std::int32_t, std::set<std::int32_t>> groups;

  bool Valid(std::int32_t i) const { return i >= 0 && i < static_cast<std::int32_t>(slots.size()); }
  // Stores id at i; returns the identity that left the positioner entirely (or none).
  tsl::SObjectId Set(std::int32_t i, const tsl::SObjectId& id);
  void Clear();
};

struct SCollectionState {
  std::set<std::int32_t> changedPositions;
  std::set<std::int32_t> visiblePositions;
  std::map<std::int32_t, std::int32_t> positionValues;
  std::map<std::wstring, std::wstring> parameters;
  std::int32_t stateFlags = 0;
  std::int32_t direction = 0;
  std::int32_t qValue = 0;
  std::atomic<std::int32_t> sChanged{1};
  std::atomic<std::int32_t> vChanged{1};
  std::atomic<std::int32_t> dChanged{1};
  std::atomic<std::int32_t> prioritiesDirty{1};
  std::atomic<std::int32_t> qChanged{1};
  std::atomic<std::int32_t> pChanged{0};
  std::mutex readyLock;
  std::set<tsl::SObjectId> ready;

  // Everything but the named parameters back to its initial value.
  void Reset();
};

// The priority key of position i: class x 10^12 + C x 10^8 + p x 10^4 + max(B - i, 0).
__int128 CollectionPriorityKey(std::int32_t position, bool visibleEmpty, bool visible,
                               std::int32_t stateFlags, std::int64_t p, std::int32_t base);

class CImageCollection : public CZorUnknown,
                         public tsl::CResettable,
                         public IImageCollection,
                         public IImageCollectionAnalysis,
                         public tsl::IMasterObjectListNotifications,
                         public tsl::IParameter {
 public:
  // list may be null; the collection keeps a reference.
  CImageCollection(ICollectionOwner* owner, tsl::IMasterObjectList* list,
                   std::int32_t positionCount, std::int32_t id, std::int32_t creationValue);
  ~CImageCollection() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IImageCollection
  bool PlaceImages(const tsl::SObjectId* ids, const std::int32_t* positions, std::int32_t count,
                   bool request) override;
  bool RemoveImages(const tsl::SObjectId* ids, std::int32_t count) override;
  bool ClearPositions(const std::int32_t* positions, std::int32_t count) override;
  bool ReplaceImages(const tsl::SObjectId* ids, const std::int32_t* positions, std::int32_t count,
                     bool request) override;
  bool SetVisiblePositions(const std::int32_t* positions, std::int32_t count) override;
  std::int32_t GetPositionCount() override;
  bool FindImagePositions(std::int32_t start, std::int32_t first, std::int32_t second,
                          std::int32_t* positions, std::int32_t* count) override;
  tsl::SObjectId GetImageAt(std::int32_t position) override;
  std::int32_t GetImages(std::int32_t start, tsl::SObjectId* ids, std::int32_t count) override;
  bool GetImagesAt(const std::vector<std::int32_t>& positions,
                   std::vector<tsl::SObjectId>& ids) override;
  bool GetVisiblePositions(std::int32_t* positions, std::int32_t* count) override;
  void SetTag(std::int32_t value) override { m_tag = value; }
  void SetStateFlags(std::int32_t flags) override;
  bool SetPositionValues(const std::int32_t* positions, std::int32_t count,
                         std::int32_t value) override;
  void SetQValue(std::int32_t value) override;
  void SetDirection(std::int32_t value) override;
  void ChangeStateFlags(std::int32_t bits, bool set) override;
  std::int32_t GetCollectionId() override { return m_id; }
  std::int32_t GetTag() override { return m_tag; }
  std::int32_t GetStateFlags() override { return m_pending.stateFlags; }
  std::int32_t GetQValue() override { return m_pending.qValue; }
  std::int32_t GetCreationValue() override { return m_creationValue; }
  std::int32_t GetDirection() override { return m_pending.direction; }
  HRESULT RequestImage(const tsl::SObjectId& id) override;
  HRESULT Restart() override;
  bool IsIncomplete() override { return !AreAllLoaded(); }

  // IImageCollectionAnalysis
  bool TakeRequests(std::vector<tsl::SObjectId>& out, std::int32_t maximum) override;
  bool TakeChangedPositions(std::vector<std::int32_t>& out,
                            const std::set<tsl::SObjectId>* excluded) override;
  bool TakeRequestsAndChanges(std::vector<tsl::SObjectId>& ids,
                              std::vector<std::int32_t>& positions,
                              std::int32_t maximum) override;
  bool GetCommittedVisible(std::vector<std::int32_t>& out) override;
  HRESULT GetCommittedStateFlags(std::int32_t* out) override;
  HRESULT GetCommittedDirection(std::int32_t* out) override;
  HRESULT GetCommittedQValue(std::int32_t* out) override;
  bool TakeCommittedPositionValues(std::map<std::int32_t, std::int32_t>& out) override;
  bool GetCommittedParameters(std::map<std::wstring, std::wstring>& out) override;
  HRESULT MarkPrioritiesDirty() override;
  bool IsVisiblePending() override { return m_pending.vChanged.load() != 0; }
  bool IsStateFlagsPending() override { return m_pending.sChanged.load() != 0; }
  bool IsNew() override { return m_new.load(); }
  bool IsDirectionPending() override { return m_pending.dChanged.load() != 0; }
  bool ArePositionsPending() override;
  bool HasRequests() override;
  bool IsQValuePending() override { return m_pending.qChanged.load() != 0; }
  bool ArePositionValuesPending() override;
  bool AreParametersPending() override { return m_pending.pChanged.load() != 0; }
  HRESULT SetNew(bool value) override {
    m_new = value;
    return S_OK;
  }
  bool Commit(std::int32_t kind) override;
  bool UpdatePriorities(std::int32_t ignored) override;
  HRESULT GetPriorityKey(std::int32_t position, __int128* key) override;
  bool IsLoadedAt(std::int32_t position) override;
  bool AreAllLoaded() override;

  // tsl::IMasterObjectListNotifications
  HRESULT OnObjectFinished(std::int32_t id, std::int32_t subId, bool success) override;
  HRESULT OnObjectAdded(std::int32_t id, std::int32_t subId) override;
  HRESULT OnObjectNotify(std::int32_t id, std::int32_t subId) override;

  // tsl::IParameter
  HRESULT SetParameter(const wchar_t* name, const wchar_t* value) override;
  HRESULT GetParameter(const wchar_t* name, wchar_t* buffer, std::uint32_t* length) override;

 protected:
  void OnReset() override;

 private:
  bool IsAvailable(const tsl::SObjectId& id);
  bool IsComplete(const tsl::SObjectId& id);
  void Register(const tsl::SObjectId& id, bool request);
  void Forget(const tsl::SObjectId& id);
  void ClearPositionLocked(std::int32_t position);
  bool ObjectReadyLocked(std::int32_t first, std::int32_t second);
  HRESULT ObjectReady(std::int32_t first, std::int32_t second);
  void KeyPosition(std::int32_t i, const tsl::SObjectId& id, std::int32_t base, double slope,
                   std::map<std::int32_t, __int128>& groupKeys);
  void PushPriority(std::int32_t first, std::int32_t second, __int128 key);

  const std::int32_t m_id;
  std::int32_t m_tag = 0;
  const std::int32_t m_creationValue;
  std::int32_t m_lastBase = 0;
  ICollectionOwner* m_owner;
  tsl::IMasterObjectList* m_list;
  SLinearPositioner m_positioner;
  std::set<tsl::SObjectId> m_deferred;
  std::set<tsl::SObjectId> m_requests;
  std::set<tsl::SObjectId> m_awaiting;
  SCollectionState m_pending;
  std::atomic<bool> m_new{true};
  SCollectionState m_committed;
  std::vector<__int128> m_keys;
};

}  // namespace RQS
