// Small helpers over IUnknown: asking an object for an interface and letting a pointer go.
#pragma once

#include "platform/com/unknown.h"

namespace tsl {

// The object's interface iid (a reference the caller releases), or null when the object is
// null or does not give it.
template <class I>
I* Query(IUnknown* object, REFIID iid) {
  if (!object) return nullptr;
  void* p = nullptr;
  if (FAILED(object->QueryInterface(iid, &p))) return nullptr;
  return static_cast<I*>(p);
}

// Releases p when it is set and clears it.
template <class I>
void SafeRelease(I*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace tsl
