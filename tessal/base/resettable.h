// Objects that can be reset: an active flag, a reset lock and hooks for the derived object.
//
// Reset() calls PreReset() without the lock, then, under the reset lock (LockTimeOut), when
// active clears the flag and calls OnReset(). ReleaseReset() under the lock, when inactive,
// sets the flag and calls OnReleaseReset(). Both return S_OK, or WAIT_TIMEOUT (258) when the
// reset lock could not be taken, in which case nothing changes. Derived objects take
// GetResetLock() (with CZorLock) around every operation that must not overlap a reset.
#pragma once

#include <atomic>
#include <cstdint>

#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"

namespace tsl {

// {C893B17D-5BD3-40B8-869D-F6350E399699}
extern const IID IID_IResettable;

struct IResettable : XUnknown {
  virtual HRESULT Reset() = 0;
  virtual HRESULT ReleaseReset() = 0;
  virtual bool IsActive() = 0;
  virtual ITimedLockable* GetResetLock() = 0;

 protected:
  ~IResettable() = default;
};

class CResettable : public IResettable {
 public:
  CResettable() = default;
  virtual ~CResettable() = default;

  HRESULT Reset() override;
  HRESULT ReleaseReset() override;
  bool IsActive() override { return m_bActive.load() != 0; }
  ITimedLockable* GetResetLock() override { return &m_ResetLock; }

  // IID_IUnknown and IID_IResettable give this IResettable, counted through the owner (E_POINTER
  // for a null out); anything else gives E_NOINTERFACE and leaves *out alone. Derived objects
  // ask their own identifiers first, then this, then CZorUnknown.
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** out);

 protected:
  virtual void OnReset() = 0;
  virtual void OnReleaseReset() {}
  virtual void PreReset() {}

  CZorMutex m_ResetLock;
  std::atomic<std::int32_t> m_bActive{1};
};

}  // namespace tsl
