// Activation of in-process classes: per-thread initialisation, a process-wide table of the
// classes the program's modules supply, creation by class identifier, and running objects.
#pragma once

#include "platform/base/status.h"
#include "platform/com/unknown.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_SERVER = 0x15;
inline constexpr DWORD CLSCTX_ALL = 0x17;

inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);

// S_OK on the thread's first call, S_FALSE on later ones (each wants a CoUninitialize).
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// Creates an object of a supplied class and asks it for `iid`. CO_E_NOTINITIALIZED on a thread
// that has not initialised; REGDB_E_CLASSNOTREG for a class nobody supplied or a context
// without the in-process server.
HRESULT CoCreateInstance(REFCLSID classId, IUnknown* outer, DWORD context, REFIID iid, void** out);

// In-process objects are running once created: S_OK for any object, E_INVALIDARG for null.
HRESULT OleRun(IUnknown* object);

namespace plat::com {

// Creates an object answering `iid` into *out (the creation function's own reference rules:
// *out holds one reference on success).
using CreateFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

// Supplies (or, with null, withdraws) the creation function of a class; the last one wins.
void RegisterClass(REFCLSID classId, CreateFunction create);

}  // namespace plat::com
