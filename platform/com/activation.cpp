/*
 * Keeps one mutex-guarded map from class identifier to creation function, and a count of
 * initialisations per thread that gates creation.
 */
#include "platform/com/activation.h"

#include <map>
#include <mutex>

namespace {

thread_local int t_initialised = 0;

// A function-local static is built on first use, so a static initialiser in another module can
// already register a class.
std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
std::map<plat::Guid, plat::com::CreateFunction>& Table() {
  static std::map<plat::Guid, plat::com::CreateFunction> table;
  return table;
}

}  // namespace

HRESULT CoInitialize(void*) { return t_initialised++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  // A surplus call is ignored, so the count does not go below zero.
  if (t_initialised > 0) --t_initialised;
}

HRESULT CoCreateInstance(REFCLSID classId, IUnknown* outer, DWORD context, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (t_initialised == 0) return CO_E_NOTINITIALIZED;
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  // The pointer is copied out and called after the lock is released: std::mutex is not recursive,
  // so a creation function that registered or created another class would otherwise deadlock.
  plat::com::CreateFunction create = nullptr;
  {
    std::lock_guard<std::mutex> lock(TableLock());
    auto it = Table().find(classId);
    if (it != Table().end()) create = it->second;
  }
  if (!create) return REGDB_E_CLASSNOTREG;
  return create(outer, iid, out);
}

HRESULT OleRun(IUnknown* object) { return object ? S_OK : E_INVALIDARG; }

namespace plat::com {

void RegisterClass(REFCLSID classId, CreateFunction create) {
  std::lock_guard<std::mutex> lock(TableLock());
  if (create)
    Table()[classId] = create;
  else
    Table().erase(classId);
}

}  // namespace plat::com
