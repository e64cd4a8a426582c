// Pools of reusable engine objects: a locked list of idle objects chained through their
// CReusable<T> link, and an allocator that creates a new object when the list is empty.
//
// T derives from CZorUnknown (reference counted through its non-delegating unknown) and from
// CReusable<T>, and has a constructor T(IUnknown* outer, long* result). An idle object lives in
// the list with exactly one reference, the list's; an object in use is held by its caller.
#pragma once

#include <cstdint>
#include <new>

#include "platform/base/status.h"
#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"

struct ICacheList {
  virtual ~ICacheList() = default;
  virtual std::int32_t GetCount() = 0;
  virtual void Clear() = 0;
};

// The link that chains idle objects: a reference to the next one, null at the end and while
// the object is in use.
template <class T>
class CReusable {
 public:
  virtual ~CReusable() {
    if (m_pNext) m_pNext->NonDelegatingRelease();
  }
  // Whether a given-back object may be kept for reuse.
  virtual bool IsReusable() const { return true; }
  T* m_pNext = nullptr;
};

template <class T>
class CCacheList : public CZorMutex, public ICacheList {
 public:
  explicit CCacheList(std::int32_t limit = 0) : m_nLimit(limit) {}
  ~CCacheList() override { Clear(); }
  CCacheList(const CCacheList&) = delete;
  CCacheList& operator=(const CCacheList&) = delete;

  // Takes the head with a reference for the caller; null when the list is empty (or its lock
  // could not be taken).
  void Pop(T** out) {
    *out = nullptr;
    CZorLock lock(this);
    if (!lock.IsLocked() || !m_pHead) return;
    T* head = m_pHead;
    m_pHead = head->m_pNext;
    head->m_pNext = nullptr;
    --m_nCount;
    *out = head;  // the list's reference passes to the caller
  }

  // Keeps a reusable object held only by the caller: its reference passes to the list and
  // *object becomes null. Any other object is left as it is (false).
  bool Push(T** object) {
    T* item = object ? *object : nullptr;
    if (!item || item->GetRefCount() != 1 || !item->IsReusable()) return false;
    CZorLock lock(this);
    if (!lock.IsLocked()) return false;
    item->m_pNext = m_pHead;
    m_pHead = item;
    ++m_nCount;
    *object = nullptr;
    return true;
  }

  // Gives an object back. With a limit the count has reached, the caller's reference is
  // dropped (true when that destroyed the object); otherwise Push decides. A caller whose
  // pointer is still set afterwards releases its own reference.
  bool Release(T** object) {
    T* item = object ? *object : nullptr;
    if (!item) return false;
    bool full = false;
    {
      CZorLock lock(this);
      if (!lock.IsLocked()) return false;
      full = m_nLimit != 0 && m_nCount >= m_nLimit;
    }
    if (full) {
      *object = nullptr;
      const bool last = item->GetRefCount() == 1;
      item->NonDelegatingRelease();
      return last;
    }
    return Push(object);
  }

  std::int32_t GetCount() override {
    CZorLock lock(this);
    return lock.IsLocked() ? m_nCount : 0;
  }
  std::int32_t GetLimit() const { return m_nLimit; }
  void SetLimit(std::int32_t limit) { m_nLimit = limit; }

  // Releases every idle object.
  void Clear() override {
    T* head = nullptr;
    {
      CZorLock lock(this);
      if (!lock.IsLocked()) return;
      head = m_pHead;
      m_pHead = nullptr;
      m_nCount = 0;
    }
    while (head) {
      T* next = head->m_pNext;
      head->m_pNext = nullptr;
      head->NonDelegatingRelease();
      head = next;
    }
  }

 private:
  T* m_pHead = nullptr;
  std::int32_t m_nCount = 0;
  std::int32_t m_nLimit;
};

template <class T>
class CCachedAllocator : public CCacheList<T> {
 public:
  explicit CCachedAllocator(std::int32_t limit = 0) : CCacheList<T>(limit) {}

  // An idle object (the result is then left unchanged) or a new T(outer, result); *out holds
  // it with one reference for the caller, null only when a new object could not be made.
  void Acquire(T** out, IUnknown* outer, long* result) {
    this->Pop(out);
    if (*out) return;
    T* made = new (std::nothrow) T(outer, result);
    if (!made) {
      if (result) *result = E_OUTOFMEMORY;
      return;
    }
    made->NonDelegatingAddRef();
    *out = made;
  }
};
