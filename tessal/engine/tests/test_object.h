// A small engine object for the tests: one interface, optional outer unknown, optional
// constructor failure.
#pragma once

#include "tessal/base/zor_unknown.h"

// {6D1C0A52-3B7E-4F4A-9E1D-0C5B7A2E9F11}
inline const IID IID_ITestThing = {
    0x6D1C0A52, 0x3B7E, 0x4F4A, {0x9E, 0x1D, 0x0C, 0x5B, 0x7A, 0x2E, 0x9F, 0x11}};

struct ITestThing : XUnknown {
  virtual int Value() = 0;

 protected:
  // Protected, so an object cannot be deleted through this interface and has to be released
  // instead.
  ~ITestThing() = default;
};

class CTestThing : public CZorUnknown, public ITestThing {
 public:
  // A test can pass another id, and the object then answers that one in place of IID_ITestThing.
  explicit CTestThing(IUnknown* outer = nullptr, const IID& iid = IID_ITestThing)
      : CZorUnknown(L"CTestThing", outer), m_iid(iid) {}

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    // The cast selects the ITestThing part, so the caller gets a pointer of the interface it asked
    // for.
    if (out && iid == m_iid) return ZorGetInterface(static_cast<ITestThing*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  int Value() override { return 42; }

 private:
  IID m_iid;
};
