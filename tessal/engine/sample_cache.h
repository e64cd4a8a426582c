// A first-in first-out cache of idle media samples: samples are pushed at the head and taken
// from the tail, so the one returned longest ago is reused first. The list holds one
// reference on each cached sample; a sample taken out passes that reference to the caller.
//
// T derives from CZorUnknown and CReusable2<T>.
#pragma once

#include <cstdint>

#include "tessal/base/zor_lock.h"
#include "tessal/engine/cache_list.h"

template <class T>
class CReusable2 {
 public:
  virtual ~CReusable2() = default;
  // Set only while the object sits in a cache list.
  T* m_pNext = nullptr;
  T* m_pPrev = nullptr;
};

template <class T>
class CCacheList2 : public CZorMutex, public ICacheList {
 public:
  CCacheList2() = default;
  ~CCacheList2() override { Clear(); }
  CCacheList2(const CCacheList2&) = delete;
  CCacheList2& operator=(const CCacheList2&) = delete;

  // Keeps the object (one reference added) at the head. False when the list's lock timed out.
  bool Push(T* item) {
    if (!item) return false;
    CZorLock lock(this);
    if (!lock.IsLocked()) return false;
    PushLocked(item);
    return true;
  }

  // The tail with the list's reference, or null.
  T* Pop() {
    CZorLock lock(this);
    if (!lock.IsLocked()) return nullptr;
    return PopLocked();
  }

  // False for null, when a limit is set and reached, or when the lock timed out.
  bool TryCache(T* item) {
    if (!item) return false;
    CZorLock lock(this);
    if (!lock.IsLocked()) return false;
    if (m_nMaxCount != 0 && m_nCount >= m_nMaxCount) return false;
    PushLocked(item);
    return true;
  }

  std::uint32_t Count() {
    CZorLock lock(this);
    return lock.IsLocked() ? m_nCount : 0;
  }
  std::int32_t GetCount() override { return static_cast<std::int32_t>(Count()); }
  std::uint32_t GetMaxCount() {
    CZorLock lock(this);
    return lock.IsLocked() ? m_nMaxCount : 0;
  }

  // Sets the limit (0: none) and drops the samples above it, oldest first.
  void SetMaxCount(std::uint32_t maximum) {
    T* dropped = nullptr;  // chained through m_pNext
    {
      CZorLock lock(this);
      if (!lock.IsLocked()) return;
      m_nMaxCount = maximum;
      while (maximum != 0 && m_nCount > maximum) {
        T* item = PopLocked();
        item->m_pNext = dropped;
        dropped = item;
      }
    }
    ReleaseChain(dropped);
  }

  void Clear() override {
    T* head = nullptr;
    {
      CZorLock lock(this);
      if (!lock.IsLocked()) return;
      head = m_pHead;
      m_pHead = m_pTail = nullptr;
      m_nCount = 0;
    }
    for (T* item = head; item; item = item->m_pNext) item->m_pPrev = nullptr;
    ReleaseChain(head);
  }

 private:
  void PushLocked(T* item) {
    item->NonDelegatingAddRef();
    item->m_pPrev = nullptr;
    item->m_pNext = m_pHead;
    if (m_pHead)
      m_pHead->m_pPrev = item;
    else
      m_pTail = item;
    m_pHead = item;
    ++m_nCount;
  }

  T* PopLocked() {
    T* item = m_pTail;
    if (!item) return nullptr;
    m_pTail = item->m_pPrev;
    if (m_pTail)
      m_pTail->m_pNext = nullptr;
    else
      m_pHead = nullptr;
    item->m_pPrev = item->m_pNext = nullptr;
    --m_nCount;
    return item;
  }

  static void ReleaseChain(T* item) {
    while (item) {
      T* next = item->m_pNext;
      item->m_pNext = nullptr;
      item->NonDelegatingRelease();
      item = next;
    }
  }

  T* m_pHead = nullptr;
  T* m_pTail = nullptr;
  std::uint32_t m_nCount = 0;
  std::uint32_t m_nMaxCount = 0;
};

template <class T>
class CCachedAllocator2 : public CCacheList2<T> {};
