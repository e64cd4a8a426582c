/*
 * Switches an object between active and inactive under a timed lock; exchanging the flag lets a
 * hook run only on a real change, so a second Reset() in a row skips OnReset().
 */
#include "tessal/base/resettable.h"

namespace tsl {

const IID IID_IResettable = {
    0xC893B17D, 0x5BD3, 0x40B8, {0x86, 0x9D, 0xF6, 0x35, 0x0E, 0x39, 0x96, 0x99}};

HRESULT CResettable::Reset() {
  PreReset();
  CZorLock lock(m_ResetLock, LockTimeOut);
  if (!lock.IsLocked()) return lock.Result();
  // m_bActive is already 0 while OnReset() runs.
  if (m_bActive.exchange(0) != 0) OnReset();
  return S_OK;
}

HRESULT CResettable::ReleaseReset() {
  CZorLock lock(m_ResetLock, LockTimeOut);
  if (!lock.IsLocked()) return lock.Result();
  if (m_bActive.exchange(1) == 0) OnReleaseReset();
  return S_OK;
}

HRESULT CResettable::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IUnknown || iid == IID_IResettable)
    return ZorGetInterface(static_cast<IResettable*>(this), out);
  return E_NOINTERFACE;
}

}  // namespace tsl
