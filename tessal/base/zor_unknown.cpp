/*
 * Keeps the process-wide count of live objects and each object's own reference count. That count
 * starts at 0, so whoever receives a new object takes the first reference, and the release that
 * returns the count to 0 deletes the object. Calls on the interfaces go to the outer unknown when
 * one was given, otherwise to the object's own non-delegating one.
 */
#include "tessal/base/zor_unknown.h"

#include "platform/base/text.h"

std::atomic<std::int32_t> CZorBaseObject::m_cObjects{0};

CZorBaseObject::CZorBaseObject(const wchar_t* name) : m_pName(name) {
  m_cObjects.fetch_add(1);
}

// m_ownedName is declared before m_pName and so is built first; m_pName can then point into it.
CZorBaseObject::CZorBaseObject(const char* name)
    : m_ownedName(name ? plat::Utf8ToWide(name) : std::wstring()),
      m_pName(name ? m_ownedName.c_str() : nullptr) {
  m_cObjects.fetch_add(1);
}

CZorBaseObject::~CZorBaseObject() {
  m_cObjects.fetch_sub(1);
}

// The outer unknown is stored without counting a reference, since an outer that holds this object
// would otherwise form a cycle with it.
CZorUnknown::CZorUnknown(const wchar_t* name, IUnknown* outer, long* /*result*/)
    : CZorBaseObject(name), m_pUnknown(outer ? outer : &m_nonDelegating) {}

CZorUnknown::CZorUnknown(const char* name, IUnknown* outer, long* /*result*/)
    : CZorBaseObject(name), m_pUnknown(outer ? outer : &m_nonDelegating) {}

HRESULT CZorUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown) {
    *out = static_cast<IUnknown*>(&m_nonDelegating);
    NonDelegatingAddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CZorUnknown::NonDelegatingAddRef() {
  const std::int32_t n = m_cRef.fetch_add(1) + 1;
  return static_cast<ULONG>(n < 1 ? 1 : n);
}

ULONG CZorUnknown::NonDelegatingRelease() {
  const std::int32_t n = m_cRef.fetch_sub(1) - 1;
  if (n == 0) {
    // References taken and dropped while the object is destroyed must not delete it again.
    m_cRef.store(1);
    delete this;
    return 0;
  }
  return static_cast<ULONG>(n < 1 ? 1 : n);
}
