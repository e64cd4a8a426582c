/*
 * Creates an engine object from a class identifier. TessalCreateInstance hands the identifier to
 * the one static factory, which walks the class table to the matching row, runs that row's
 * creation function and returns the object's IUnknown; that pointer is then asked for the wanted
 * interface. The lock count is shared by the process but has no part in creation.
 */
#include "tessal/engine/class_factory.h"

const IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

std::atomic<std::int32_t> CZorClassFactory::s_cLocks{0};

namespace {
// The process's one factory, over the engine's class table; never handed out.
constinit CZorClassFactory g_factory(g_ZorClassTemplates);
}  // namespace

HRESULT CZorClassFactory::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CZorClassFactory::AddRef() {
  return m_cRef.fetch_add(1) + 1;
}

ULONG CZorClassFactory::Release() {
  return m_cRef.fetch_sub(1) - 1;
}

HRESULT CZorClassFactory::CreateInstance(IUnknown* outer, REFIID classId, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer && classId != IID_IUnknown) return E_NOINTERFACE;

  const SZorClassTemplate* row = m_pTemplates;
  for (; row && row->create; ++row)
    if (row->clsid && *row->clsid == classId) break;
  // The walk ends on the end row, whose create is null, when no identifier matched; a null table
  // ends it at once.
  if (!row || !row->create) return E_OUTOFMEMORY;

  HRESULT hr = S_OK;
  IZorNonDelegatingUnknown* object = row->create(outer, &hr);
  if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    // Half built, with no reference yet: the release destroys it.
    object->NonDelegatingAddRef();
    object->NonDelegatingRelease();
    return hr;
  }
  // This reference holds the object during the query. On success the caller's reference in *out
  // outlives the release below; on failure that release is the last one and destroys the object.
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(IID_IUnknown, out);
  object->NonDelegatingRelease();
  return hr;
}

HRESULT CZorClassFactory::LockServer(int lock) {
  if (lock)
    s_cLocks.fetch_add(1);
  else
    s_cLocks.fetch_sub(1);
  return S_OK;
}

HRESULT TessalCreateInstance(REFCLSID classId, IUnknown* outer, DWORD context, REFIID iid,
                             void** out) {
  (void)context;
  if (!out) return S_OK;
  *out = nullptr;
  void* created = nullptr;
  // The factory reads its second argument as the class identifier.
  HRESULT hr = g_factory.CreateInstance(outer, classId, &created);
  if (FAILED(hr) || !created) return hr;
  auto* unknown = static_cast<IUnknown*>(created);
  hr = unknown->QueryInterface(iid, out);
  unknown->Release();
  return hr;
}
