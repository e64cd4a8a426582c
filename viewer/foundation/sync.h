// The viewer's locks: a recursive mutex object (CSync), scoped locks that give up after a
// time-out (CLock over any lockable object, CBasicLock directly over a CSync) and a
// use/modify lock (CSync2) with its scoped holders CWaitToUse and CWaitToModify.
//
// A lock that is not obtained in time is reported to the caller (IsTimeOut, or a false
// result); nothing is thrown and nothing is held. The caller must then leave the guarded
// state alone. Time-outs are milliseconds; a negative time-out (-1) never expires.
#pragma once

#include <cstddef>
#include <map>

#include "platform/base/status.h"
#include "platform/sync/waitable.h"
#include "tessal/base/zor_lock.h"  // LockTimeOut

// An unnamed recursive mutex; other classes derive from it to make themselves lockable.
class CSync {
 public:
  CSync();
  virtual ~CSync();
  CSync(const CSync&) = delete;
  CSync& operator=(const CSync&) = delete;

  // True only when the mutex was taken within the time. A time-out or an abandoned mutex
  // (its owner ended while holding it) gives false and leaves the mutex not held.
  virtual bool TryLock(DWORD milliseconds, DWORD unused = 1);
  virtual void Unlock();

  // The mutex itself, for CBasicLock.
  plat::Mutex* GetHandle() const { return m_hMutex; }

 private:
  plat::Mutex* m_hMutex;
};

class CSync2;

// A scoped lock over a lockable object: anything with TryLock(time-out, argument) and Unlock
// (CSync and its derived classes), or a CSync2, which it holds for modification (the second
// argument being the poll interval).
class CLock {
 public:
  CLock(std::nullptr_t, DWORD = LockTimeOut, DWORD = 1) {}
  CLock(CSync2* sync, DWORD timeout = LockTimeOut, DWORD pollInterval = 1);
  template <class T>
  CLock(T* object, DWORD timeout = LockTimeOut, DWORD argument = 1) {
    if (!object) return;
    if (object->TryLock(timeout, argument)) {
      m_object = object;
      m_unlock = [](void* o) { static_cast<T*>(o)->Unlock(); };
    } else {
      m_timedOut = true;
    }
  }
  virtual ~CLock();
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

  // True when the constructor's attempt failed.
  virtual bool IsTimeOut() { return m_timedOut; }

 private:
  void* m_object = nullptr;
  void (*m_unlock)(void*) = nullptr;
  bool m_timedOut = false;
};

// A scoped lock that waits on a CSync's mutex directly, without its virtual TryLock.
class CBasicLock {
 public:
  CBasicLock(CSync* sync, DWORD timeout = LockTimeOut);
  virtual ~CBasicLock();
  CBasicLock(const CBasicLock&) = delete;
  CBasicLock& operator=(const CBasicLock&) = delete;

  virtual bool IsTimeOut() { return m_timedOut; }

 private:
  CSync* m_sync = nullptr;
  bool m_timedOut = false;
};

// Many threads may use, one thread may modify. Uses are counted per thread; a modifier waits,
// polling, until no other thread uses; while a thread modifies no new use starts. The only
// user may modify, and the modifier may use.
class CSync2 {
 public:
  CSync2();
  virtual ~CSync2();
  CSync2(const CSync2&) = delete;
  CSync2& operator=(const CSync2&) = delete;

  // True holding the modify mutex, or false holding nothing.
  virtual bool Modify(DWORD timeout, DWORD pollInterval);
  virtual void Unmodify();
  virtual bool Use(DWORD timeout);
  // Never fails: without the modify mutex within 60000 ms it traces a critical error and
  // still ends the calling thread's use.
  virtual void Unuse();

  // The lockable contract, so that a CLock holds it for modification.
  bool TryLock(DWORD timeout, DWORD pollInterval) { return Modify(timeout, pollInterval); }
  void Unlock() { Unmodify(); }

 private:
  // Free when no thread but the caller uses; false also when the table lock was not had.
  bool IsFree(DWORD self);

  CSync m_modify;
  CSync m_table;
  std::map<DWORD, int> m_users;
};

class CWaitTo {
 public:
  virtual ~CWaitTo() = default;
  CWaitTo(const CWaitTo&) = delete;
  CWaitTo& operator=(const CWaitTo&) = delete;

  virtual bool IsTimeOut() { return m_timedOut; }

 protected:
  CWaitTo() = default;
  bool m_timedOut = false;
  CSync2* m_sync = nullptr;  // set only while held
};

class CWaitToModify : public CWaitTo {
 public:
  CWaitToModify(CSync2* sync, DWORD timeout = LockTimeOut, DWORD pollInterval = 1);
  ~CWaitToModify() override;
};

class CWaitToUse : public CWaitTo {
 public:
  CWaitToUse(CSync2* sync, DWORD timeout = LockTimeOut);
  ~CWaitToUse() override;
};
