// Work items for the tests of bins and priority threads: a root item with a work type, a
// number of steps and a readiness switch, and a node with the same.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "tessal/engine/work_bin.h"
#include "tessal/engine/work_item.h"

namespace worktest {

// Execution records shared by the items of a test.
struct Journal {
  std::mutex lock;
  std::vector<int> order;  // item identities in the order of their steps
  std::vector<EWorkType> types;
  void Add(int ident, EWorkType type) {
    std::lock_guard<std::mutex> g(lock);
    order.push_back(ident);
    types.push_back(type);
  }
  std::vector<int> Order() {
    std::lock_guard<std::mutex> g(lock);
    return order;
  }
};

class Item : public tsl::CPrioritizedObject {
 public:
  Item(int ident, EWorkType type, int steps = 1, Journal* journal = nullptr)
      : CPrioritizedObject(ident, 0), m_type(type), m_steps(steps), m_journal(journal) {
    NonDelegatingAddRef();  // the test's reference
  }
  tsl::IPrioritizedObject* P() { return this; }
  void Drop() { NonDelegatingRelease(); }

  bool IsReadyFor(EWorkType type) override { return m_ready.load() && type == m_type; }
  HRESULT Execute(EWorkType type) override {
    m_nExecuteCount.fetch_add(1);
    if (m_journal) m_journal->Add(m_nIdent, type);
    if (onExecute) onExecute();
    return --m_steps > 0 ? S_OK : m_finalAnswer;
  }
  HRESULT GetWorkType(EWorkType* type) override {
    if (!type) return E_POINTER;
    *type = m_type;
    return S_OK;
  }
  void SetReady(bool ready) {
    m_ready.store(ready);
    NotifyReadinessChanged(m_type);
  }
  void SetFinalAnswer(HRESULT answer) { m_finalAnswer = answer; }

  std::function<void()> onExecute;

 private:
  EWorkType m_type;
  std::atomic<int> m_steps;
  std::atomic<bool> m_ready{true};
  HRESULT m_finalAnswer = S_FALSE;
  Journal* m_journal;
};

class Node : public CZorUnknown, public tsl::CPrioritizedObjectNode, public tsl::CResettable {
 public:
  Node(int ident, EWorkType type, Journal* journal = nullptr)
      : CZorUnknown(L"Node", nullptr), m_ident(ident), m_type(type), m_journal(journal) {
    NonDelegatingAddRef();
  }
  tsl::IPrioritizedObject* P() { return this; }
  void Drop() { NonDelegatingRelease(); }

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (out && iid != IID_IUnknown && QueryPrioritizedInterface(iid, out) == S_OK) return S_OK;
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT ReleaseReset() override { return CResettable::ReleaseReset(); }
  bool IsActive() override { return CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }

  bool IsReadyFor(EWorkType type) override { return type == m_type; }
  HRESULT Execute(EWorkType type) override {
    m_nExecuteCount.fetch_add(1);
    if (m_journal) m_journal->Add(m_ident, type);
    return S_FALSE;
  }
  HRESULT GetWorkType(EWorkType* type) override {
    if (!type) return E_POINTER;
    *type = m_type;
    return S_OK;
  }

 protected:
  void OnReset() override { ClearPrioritized(); }

 private:
  int m_ident;
  EWorkType m_type;
  Journal* m_journal;
};

// A bin of one type held by the test; reset at the end, which lets go of its items.
struct Bin {
  explicit Bin(EWorkType type) : bin(new tsl::CPrioritizedBin) {
    bin->NonDelegatingAddRef();
    bin->SetType(type);
  }
  ~Bin() {
    bin->Reset();
    bin->NonDelegatingRelease();
  }
  tsl::CPrioritizedBin* operator->() const { return bin; }
  // The identity of the item GetNext hands out, -1 for none; the item is released again.
  int Next(HRESULT* result = nullptr, bool release = true) {
    tsl::IPrioritizedObject* item = nullptr;
    const HRESULT r = bin->GetNext(&item, nullptr);
    if (result) *result = r;
    if (!item) return -1;
    int ident = -2;
    tsl::IImageIdent* id = nullptr;
    if (item->QueryInterface(tsl::IID_IImageIdent, reinterpret_cast<void**>(&id)) == S_OK) {
      id->GetIdent(&ident);
      id->Release();
    }
    if (release) item->MarkBusy(false);
    item->Release();
    return ident;
  }
  std::uint32_t Count() {
    std::uint32_t n = 0;
    bin->GetCount(&n);
    return n;
  }
  tsl::CPrioritizedBin* bin;
};

}  // namespace worktest
