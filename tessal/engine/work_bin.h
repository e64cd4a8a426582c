// The prioritized bin: the items of one work type, handed out to priority threads smallest
// key first (equal keys in the order they entered), skipping items that are busy or not
// ready. Items that are not ready for the bin's type wait in a set until they announce
// readiness; key changes re-sort the ready list.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "tessal/base/resettable.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/work_item.h"

namespace tsl {

// {7BA2E7E5-6BB4-4A51-80C5-9B391085F7EA}
extern const IID IID_IPrioritizedBin;

struct IPrioritizedBin : XUnknown {
  virtual HRESULT AddItem(IPrioritizedObject* item) = 0;
  virtual HRESULT RemoveItem(IPrioritizedObject* item) = 0;
  virtual HRESULT ContainsItem(IPrioritizedObject* item) = 0;  // 0 when held, else 1
  // The first ready, free item (now busy, counted for the caller): 0; none: 1; a reset bin, or
  // items in a bin without a type: 5023.
  virtual HRESULT GetNext(IPrioritizedObject** item, EWorkType* type) = 0;
  virtual HRESULT GetCount(std::uint32_t* count) = 0;  // ready and waiting
  virtual HRESULT GetWaitingCount(std::uint32_t* count) = 0;
  virtual HRESULT SetType(EWorkType type) = 0;
  virtual HRESULT GetType(EWorkType* type) = 0;

 protected:
  ~IPrioritizedBin() = default;
};

class CPrioritizedBin : public CZorUnknown,
                        public IPrioritizedBin,
                        public IPriorityNotifier,
                        public CResettable {
 public:
  explicit CPrioritizedBin(IUnknown* outer = nullptr);
  ~CPrioritizedBin() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // Logs the ready list ("%s Ready list:\n", then one line per item with an identity).
  virtual void DumpReadyList(const wchar_t* label);

  HRESULT AddItem(IPrioritizedObject* item) override;
  HRESULT RemoveItem(IPrioritizedObject* item) override;
  HRESULT ContainsItem(IPrioritizedObject* item) override;
  HRESULT GetNext(IPrioritizedObject** item, EWorkType* type) override;
  HRESULT GetCount(std::uint32_t* count) override;
  HRESULT GetWaitingCount(std::uint32_t* count) override;
  HRESULT SetType(EWorkType type) override;
  HRESULT GetType(EWorkType* type) override;

  HRESULT OnPriorityChanged(IPrioritizedObject* item) override;
  HRESULT OnReadinessChanged(EWorkType type, IPrioritizedObject* item) override;

 protected:
  // Drops every item and the type.
  void OnReset() override;

 private:
  using ReadyList = std::multimap<PriorityKey, IPrioritizedObject*>;

  IPriorityNotifier* Notifier() { return static_cast<IPriorityNotifier*>(this); }
  void Register(IPrioritizedObject* item);
  void Unregister(IPrioritizedObject* item);
  // The ready entry of an item listed under key, or end().
  ReadyList::iterator FindReady(const PriorityKey& key, IPrioritizedObject* item);

  CZorMutex m_mutex;
  ReadyList m_ready;
  std::map<IPrioritizedObject*, PriorityKey> m_index;
  std::set<IPrioritizedObject*> m_waiting;
  std::atomic<std::int32_t> m_eType{ETYP_NONE};
};

}  // namespace tsl
