// The master object list of a streaming graph: every object the graph is to deliver, by image
// identity (object id, sub-id; sub-id -1 is the whole object), with the work item that
// produces it while it is pending, and which sub-objects completed or failed. Consumers advise
// a sink to be told when sub-objects are added and finished. When a whole object has failed,
// a sub-object of it registered later fails at once.
//
// Answers: 0, 1 (nothing done or not found), 87 (bad identity), 5023 (the list is reset),
// 258 (the reset lock's wait expired; nothing touched), E_POINTER, E_FAIL. Sinks are called
// from a copy of the sink set, without the sink lock; the reset lock is released first except
// where a completion runs inside ObjectDoneById or the auto-fail of AddPrioritizedObject.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "tessal/base/resettable.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"

namespace tsl {

// {A43BDEE1-61A6-4E1D-8EA7-C000B6F6B249}
extern const IID IID_IMasterObjectList;

// Implemented by the consumers of a list.
struct IMasterObjectListNotifications : XUnknown {
  virtual HRESULT OnObjectFinished(std::int32_t id, std::int32_t subId, bool success) = 0;
  virtual HRESULT OnObjectAdded(std::int32_t id, std::int32_t subId) = 0;
  virtual HRESULT OnObjectNotify(std::int32_t id, std::int32_t subId) = 0;

 protected:
  ~IMasterObjectListNotifications() = default;
};

struct IMasterObjectList : XUnknown {
  virtual HRESULT AddPrioritizedObject(std::int32_t id, std::int32_t subId, IUnknown* object) = 0;
  // The identity is asked of the object (IImageIdentEx, else IImageIdent, else -1, -1).
  virtual HRESULT ObjectDone(IUnknown* identified, bool success) = 0;
  virtual HRESULT ObjectDoneById(std::int32_t id, std::int32_t subId, bool success) = 0;
  // The pending work item with a reference; else 1 and, when given, whether it finished.
  virtual HRESULT GetObject(std::int32_t id, std::int32_t subId, IUnknown** out,
                            bool* finished) = 0;
  virtual HRESULT SetComplete(std::int32_t id, std::int32_t subId) = 0;
  virtual HRESULT SetFailed(std::int32_t id, std::int32_t subId) = 0;
  // Any pointer may be null. total = failed + pending + complete sub-objects.
  virtual HRESULT GetCounts(std::int32_t* total, std::int32_t* complete,
                            std::int32_t* failedObjects, std::int32_t* failedSubObjects) = 0;
  virtual bool IsComplete(std::int32_t id, std::int32_t subId) = 0;
  virtual bool IsFailed(std::int32_t id, std::int32_t subId) = 0;
  virtual bool IsFinished(std::int32_t id, std::int32_t subId) = 0;
  // Flags are only ever set; the value is stored when given; the range when end is not 0.
  virtual HRESULT SetObjectInfo(std::int32_t id, std::int32_t subId, bool first, bool second,
                                const std::int16_t* value, std::uint64_t start,
                                std::uint64_t end) = 0;
  virtual HRESULT GetObjectInfo(std::int32_t id, std::int32_t subId, bool* first, bool* second,
                                std::int16_t* value, std::uint64_t* start,
                                std::uint64_t* end) = 0;
  virtual HRESULT Advise(IMasterObjectListNotifications* sink) = 0;
  virtual HRESULT Unadvise(IMasterObjectListNotifications* sink) = 0;
  virtual HRESULT NotifySinks(std::int32_t id, std::int32_t subId) = 0;
  virtual ITimedLockable* GetResetLock() = 0;

 protected:
  ~IMasterObjectList() = default;
};

class CMasterObjectList : public CZorUnknown, public CResettable, public IMasterObjectList {
 public:
  explicit CMasterObjectList(IUnknown* outer = nullptr);
  ~CMasterObjectList() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  virtual std::int32_t GetPendingSubObjectCount();
  virtual std::int32_t GetPendingObjectCount();
  // Tells every sink; nothing for a whole object (sub-id -1).
  virtual HRESULT FireObjectFinished(std::int32_t id, std::int32_t subId, bool success);

  HRESULT AddPrioritizedObject(std::int32_t id, std::int32_t subId, IUnknown* object) override;
  HRESULT ObjectDone(IUnknown* identified, bool success) override;
  HRESULT ObjectDoneById(std::int32_t id, std::int32_t subId, bool success) override;
  HRESULT GetObject(std::int32_t id, std::int32_t subId, IUnknown** out, bool* finished) override;
  HRESULT SetComplete(std::int32_t id, std::int32_t subId) override;
  HRESULT SetFailed(std::int32_t id, std::int32_t subId) override;
  HRESULT GetCounts(std::int32_t* total, std::int32_t* complete, std::int32_t* failedObjects,
                    std::int32_t* failedSubObjects) override;
  bool IsComplete(std::int32_t id, std::int32_t subId) override;
  bool IsFailed(std::int32_t id, std::int32_t subId) override;
  bool IsFinished(std::int32_t id, std::int32_t subId) override;
  HRESULT SetObjectInfo(std::int32_t id, std::int32_t subId, bool first, bool second,
                        const std::int16_t* value, std::uint64_t start, std::uint64_t end) override;
  HRESULT GetObjectInfo(std::int32_t id, std::int32_t subId, bool* first, bool* second,
                        std::int16_t* value, std::uint64_t* start, std::uint64_t* end) override;
  HRESULT Advise(IMasterObjectListNotifications* sink) override;
  HRESULT Unadvise(IMasterObjectListNotifications* sink) override;
  HRESULT NotifySinks(std::int32_t id, std::int32_t subId) override;
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }

 protected:
  void OnReset() override;

 private:
  struct SObjectInfo {
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    std::int16_t value = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };
  enum ENotify { NOTIFY_ADDED, NOTIFY_FINISHED, NOTIFY_NOTIFY };

  // Sub-id in the high half, id in the low half.
  static std::uint64_t Key(std::int32_t id, std::int32_t subId) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(subId)) << 32) |
           static_cast<std::uint32_t>(id);
  }
  bool IsFailedLocked(std::int32_t id, std::int32_t subId) const;
  void Tell(ENotify what, std::int32_t id, std::int32_t subId, bool success);

  std::map<std::uint64_t, IUnknown*> m_mapPending;     // (id, -1)
  std::map<std::uint64_t, IUnknown*> m_mapPendingSub;  // (id, sub-id)
  std::set<std::int32_t> m_setFailedObjects;
  std::set<std::uint64_t> m_setFailedSub;
  std::set<std::uint64_t> m_setCompleteSub;
  CZorSpinLock m_csSinks;
  std::set<IMasterObjectListNotifications*> m_setSinks;
  CZorSpinLock m_csAttributes;
  std::map<std::uint64_t, SObjectInfo> m_mapAttributes;
};

}  // namespace tsl
