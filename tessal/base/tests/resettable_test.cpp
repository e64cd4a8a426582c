/*
 * Checks an object that Reset makes inactive and ReleaseReset makes active again, with overridable
 * hooks run along the way. CResetObject joins the reference-counted base to the resettable part
 * and counts the hook calls. The tests cover repeated calls, interface queries and their reference
 * counts, and a reset lock held by another thread, where a short wait function brings the time-out
 * on quickly.
 */
#include "tessal/base/resettable.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sync/waitable.h"

namespace {

class CResetObject : public CZorUnknown, public tsl::CResettable {
 public:
  CResetObject() : CZorUnknown(L"CResetObject", nullptr) {}
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // Asks the resettable part first and goes on to CZorUnknown only on E_NOINTERFACE; any other
  // result, errors included, ends the query.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    const HRESULT hr = tsl::CResettable::NonDelegatingQueryInterface(iid, out);
    if (hr != E_NOINTERFACE) return hr;
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }

  int preResets = 0, resets = 0, releases = 0;

 protected:
  void PreReset() override { ++preResets; }
  void OnReset() override { ++resets; }
  void OnReleaseReset() override { ++releases; }
};

TEST(Resettable, ResetAndReleaseResetRunTheirHooksOnce) {
  CResetObject o;
  EXPECT_TRUE(o.IsActive());
  EXPECT_EQ(o.ReleaseReset(), S_OK);  // active: nothing
  EXPECT_EQ(o.releases, 0);

  EXPECT_EQ(o.Reset(), S_OK);
  EXPECT_FALSE(o.IsActive());
  EXPECT_EQ(o.preResets, 1);
  EXPECT_EQ(o.resets, 1);

  EXPECT_EQ(o.Reset(), S_OK);
  EXPECT_EQ(o.preResets, 2);  // called again
  EXPECT_EQ(o.resets, 1);     // but no second reset

  EXPECT_EQ(o.ReleaseReset(), S_OK);
  EXPECT_TRUE(o.IsActive());
  EXPECT_EQ(o.releases, 1);
  EXPECT_EQ(o.ReleaseReset(), S_OK);
  EXPECT_EQ(o.releases, 1);
}

TEST(Resettable, QueryInterface) {
  // The count starts at 0: AddRef makes it 1 and the two queries 3. Three releases bring it back
  // to 0, so each successful query needs its own Release.
  auto* o = new CResetObject;
  IUnknown* nd = o->GetNonDelegatingUnknown();
  nd->AddRef();

  void* viaUnknown = nullptr;
  void* viaResettable = nullptr;
  ASSERT_EQ(nd->QueryInterface(IID_IUnknown, &viaUnknown), S_OK);
  ASSERT_EQ(nd->QueryInterface(tsl::IID_IResettable, &viaResettable), S_OK);
  EXPECT_EQ(viaUnknown, viaResettable);
  EXPECT_EQ(viaResettable, static_cast<void*>(static_cast<tsl::IResettable*>(o)));
  EXPECT_EQ(o->GetRefCount(), 3);  // counted through the owner

  EXPECT_EQ(nd->QueryInterface(tsl::IID_IResettable, nullptr), E_POINTER);
  EXPECT_EQ(o->GetRefCount(), 3);

  // The resettable part alone leaves *out untouched for identifiers it does not know.
  void* untouched = &untouched;
  const IID other = {0x1, 0x2, 0x3, {}};
  // The qualified call bypasses the override in CResetObject, which would pass the unknown
  // identifier on to CZorUnknown.
  EXPECT_EQ(o->tsl::CResettable::NonDelegatingQueryInterface(other, &untouched), E_NOINTERFACE);
  EXPECT_EQ(untouched, static_cast<void*>(&untouched));

  auto* r = static_cast<tsl::IResettable*>(viaResettable);
  EXPECT_EQ(r->GetResetLock(), o->GetResetLock());
  r->Release();
  static_cast<IUnknown*>(viaUnknown)->Release();
  EXPECT_EQ(nd->Release(), 0u);
}

DWORD ShortWait(plat::Waitable& object, DWORD ms) {
  return object.Wait(ms > 20 ? 20 : ms);
}

TEST(Resettable, ResetLockTimeOutChangesNothing) {
  const ZorWaitFunction previous = SetZorWaitFunction(&ShortWait);
  CResetObject o;
  plat::Event held(true), release(true);
  std::thread holder([&] {
    o.GetResetLock()->Lock();
    held.Set();
    release.Wait(INFINITE);
    o.GetResetLock()->Unlock();
  });
  held.Wait(INFINITE);

  EXPECT_EQ(o.Reset(), static_cast<HRESULT>(WAIT_TIMEOUT));
  // A PreReset override must therefore cope with running without the reset lock and with no reset
  // following it.
  EXPECT_EQ(o.preResets, 1);  // runs before the lock
  EXPECT_EQ(o.resets, 0);
  EXPECT_TRUE(o.IsActive());

  release.Set();
  holder.join();
  EXPECT_EQ(o.Reset(), S_OK);
  EXPECT_FALSE(o.IsActive());

  // Both events are still set from the first round. Without clearing them, holder2 would release
  // the lock at once and the wait for held would prove nothing.
  held.Reset();
  release.Reset();
  std::thread holder2([&] {
    o.GetResetLock()->Lock();
    held.Set();
    release.Wait(INFINITE);
    o.GetResetLock()->Unlock();
  });
  held.Wait(INFINITE);
  EXPECT_EQ(o.ReleaseReset(), static_cast<HRESULT>(WAIT_TIMEOUT));
  EXPECT_FALSE(o.IsActive());
  EXPECT_EQ(o.releases, 0);
  release.Set();
  holder2.join();
  // There is no fixture here to restore the wait function, so it is put back by hand for later
  // tests.
  SetZorWaitFunction(previous);
}

}  // namespace
