// The COM object model's roots: interface and class identifiers and IUnknown.
#pragma once

#include <cstdint>

#include "platform/base/guid.h"
#include "platform/base/status.h"

using GUID = plat::Guid;
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;
using ULONG = std::uint32_t;

// The root of every COM interface. Objects are destroyed through their own Release, never
// through a pointer to this interface.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// {00000000-0000-0000-C000-000000000046}
extern const IID IID_IUnknown;
// {00000000-0000-0000-0000-000000000000}
extern const GUID GUID_NULL;

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  return a == b;
}
inline bool IsEqualIID(REFIID a, REFIID b) {
  return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
  return a == b;
}
