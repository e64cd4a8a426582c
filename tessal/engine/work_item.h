// Work items of the streaming engine: the 128-bit priority key, the work types, and the
// item bases. A root item (tsl::CPrioritizedObject) holds the key of one image; nodes
// (tsl::CPrioritizedObjectNode) take their parent's key plus an offset of their own. A
// change of a root's key travels to its nodes and to every bin that holds one of them
// through the notifier sets.
//
// Notifier sets hold references: a bin holds its items and each item holds the bins it sits
// in (and a node holds its parent, which holds the node). These cycles end when the bin is
// reset or the item removed, and when a node is detached (SetParent(null), or its reset).
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "tessal/base/resettable.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/image_ident.h"

// The work type chooses an item's bin; it does not rank items.
enum EWorkType : std::int32_t {
  ETYP_NONE = 0,
  ETYP_DICOM_PARSE = 1,
  ETYP_ENCODED_PXL_PARSE = 2,
  ETYP_META_GENERATE = 3,
  ETYP_INITIALIZE = 4,
  ETYP_FILE2MEM = 5,
  ETYP_SOURCE = 6,
  ETYP_SERVER_TRANSCODE = 7,
  ETYP_SERVER_TRANSCODE_EX = 8,
  ETYP_CLIENT_TRANSCODE = 9,
  ETYP_CHUNKIFIER = 10,
  ETYP_RENDER = 11,
  ETYP_CLOSE = 12,
};

// "ETYP_NONE" ... "ETYP_CLOSE"; "UNKNOWN" for any other value.
const wchar_t* TypeName(std::int32_t type);

// A signed 128-bit two's-complement number, words[0] the most significant 16 bits. Smaller
// keys are served first.
struct PriorityKey {
  std::uint16_t words[8] = {};

  PriorityKey() = default;
  PriorityKey(std::int64_t value);  // sign-extended
  static PriorityKey FromWords(const std::uint16_t (&w)[8]);

  bool operator==(const PriorityKey& other) const;
  bool operator!=(const PriorityKey& other) const { return !(*this == other); }
  bool operator<(const PriorityKey& other) const;         // as signed integers
  PriorityKey operator+(const PriorityKey& other) const;  // modulo 2^128
  std::wstring ToString() const;                          // decimal
};

// A new root's key.
inline constexpr std::int64_t kDefaultPriority = 1000000;

namespace tsl {

// {6AA957A5-BF2A-4AFF-B7C3-BE8C7F206142}
extern const IID IID_IPrioritizedObject;
// {FE533678-5398-4DC8-9002-1F04325808B0}
extern const IID IID_IPrioritizedObjectNode;
// {2F126746-59FF-43B9-B39A-4E231BE9F272}
extern const IID IID_IPriorityNotifier;

struct IPrioritizedObject : XUnknown {
  // 0 when this caller now holds the item busy, 1 otherwise.
  virtual HRESULT TryAcquire() = 0;
  virtual HRESULT MarkBusy(bool busy) = 0;
  virtual bool IsBusy() = 0;
  virtual bool IsReadyFor(EWorkType type) = 0;
  // One step of the work: 0 more work (the item stays in its bin), 1 finished, other failed.
  virtual HRESULT Execute(EWorkType type) = 0;
  virtual HRESULT SetPriority(const PriorityKey& key) = 0;
  virtual HRESULT GetPriority(PriorityKey* key) = 0;
  virtual HRESULT AdjustPriority(std::int64_t delta) = 0;
  virtual HRESULT GetWorkType(EWorkType* type) = 0;

 protected:
  ~IPrioritizedObject() = default;
};

struct IPriorityNotifier : XUnknown {
  virtual HRESULT OnPriorityChanged(IPrioritizedObject* item) = 0;
  virtual HRESULT OnReadinessChanged(EWorkType type, IPrioritizedObject* item) = 0;

 protected:
  ~IPriorityNotifier() = default;
};

struct IPrioritizedObjectNode : XUnknown {
  virtual HRESULT SetParent(IPrioritizedObject* parent) = 0;
  // 0 with a parent (counted), 1 without, E_POINTER for a null out.
  virtual HRESULT GetParent(IPrioritizedObject** parent) = 0;

 protected:
  ~IPrioritizedObjectNode() = default;
};

// Busy and execution counts and the notifier set. The deriving class supplies the
// resettable face, the XUnknown operations and the work itself.
class CPrioritizedObjectBase : public IPrioritizedObject, public IResettable {
 public:
  HRESULT TryAcquire() override;
  HRESULT MarkBusy(bool busy) override;
  bool IsBusy() override { return m_nBusy.load() > 0; }

  virtual HRESULT AddNotifier(IPriorityNotifier* notifier);
  virtual HRESULT RemoveNotifier(IPriorityNotifier* notifier);
  // Calls the notifiers (a copy of the set, without its lock).
  virtual void NotifyReadinessChanged(EWorkType type);
  virtual std::int32_t GetExecuteCount() { return m_nExecuteCount.load(); }
  virtual ~CPrioritizedObjectBase();
  // Back to a blank state: no notifiers, not busy.
  virtual void ClearPrioritized();
  virtual void NotifyPriorityChanged();
  // IResettable and IPrioritizedObject; E_NOINTERFACE otherwise, E_POINTER for a null out.
  virtual HRESULT QueryPrioritizedInterface(REFIID iid, void** out);

  // The base part of an item, null for an item of another implementation.
  static CPrioritizedObjectBase* FromItem(IPrioritizedObject* item);

 protected:
  std::atomic<std::int32_t> m_nExecuteCount{0};
  std::atomic<std::int32_t> m_nBusy{0};

 private:
  std::set<IPriorityNotifier*> CopyNotifiers();

  CZorSpinLock m_notifierLock;
  std::set<IPriorityNotifier*> m_notifiers;
};

// An item whose key is its parent's plus an offset. Node classes supply IsReadyFor, Execute,
// GetWorkType, the resettable face and the XUnknown operations.
class CPrioritizedObjectNode : public CPrioritizedObjectBase,
                               public IPrioritizedObjectNode,
                               public IPriorityNotifier {
 public:
  ~CPrioritizedObjectNode() override;

  HRESULT SetPriority(const PriorityKey& key) override;  // 120 with a parent, 5023 without
  HRESULT GetPriority(PriorityKey* key) override;
  HRESULT AdjustPriority(std::int64_t delta) override;

  HRESULT SetParent(IPrioritizedObject* parent) override;
  HRESULT GetParent(IPrioritizedObject** parent) override;

  HRESULT OnPriorityChanged(IPrioritizedObject* item) override;
  HRESULT OnReadinessChanged(EWorkType type, IPrioritizedObject* item) override;

  void ClearPrioritized() override;
  HRESULT QueryPrioritizedInterface(REFIID iid, void** out) override;

  std::int64_t GetOffset() const { return m_nOffset.load(); }

 private:
  CZorSpinLock m_parentLock;
  IPrioritizedObject* m_pParent = nullptr;
  std::atomic<std::int64_t> m_nOffset{0};
};

// The root item of one image: it holds the key (1,000,000 when made, 0 after a reset) and the
// image identity. Ready for every type; Execute has nothing to do (1).
class CPrioritizedObject : public CZorUnknown,
                           public CPrioritizedObjectBase,
                           public CImageIdentEx,
                           public CResettable {
 public:
  CPrioritizedObject(std::int32_t ident, std::int32_t identEx, IUnknown* outer = nullptr);
  ~CPrioritizedObject() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT ReleaseReset() override { return CResettable::ReleaseReset(); }
  bool IsActive() override { return CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }

  bool IsReadyFor(EWorkType type) override;
  HRESULT Execute(EWorkType type) override;
  HRESULT SetPriority(const PriorityKey& key) override;
  HRESULT GetPriority(PriorityKey* key) override;
  HRESULT AdjustPriority(std::int64_t delta) override;
  HRESULT GetWorkType(EWorkType* type) override;

  void ClearPrioritized() override;

 protected:
  void OnReset() override { ClearPrioritized(); }

 private:
  CZorMutex m_priorityMutex;
  CZorSpinLock m_keyLock;
  PriorityKey m_key{kDefaultPriority};
};

}  // namespace tsl
