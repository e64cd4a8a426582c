/*
 * Keeps a private heap copy of a caller's bytes and gives it back by copy, so neither side holds a
 * pointer into the other's memory. SetData drops the old block before it makes the new one, and no
 * lock is taken, so callers must serialise it with GetData.
 */
#include "tessal/engine/metadata_object.h"

#include <cstring>
#include <new>

namespace tsl {

const IID IID_IMetaObject = {
    0xF871CD3E, 0xCCCE, 0x449F, {0x97, 0x59, 0xEC, 0xAA, 0xDA, 0xD1, 0x06, 0x07}};

CMetaData::CMetaData(IUnknown* outer, HRESULT* /*result*/) : CZorUnknown(L"CMetaData", outer) {}

CMetaData::~CMetaData() {
  Free();
}

HRESULT CMetaData::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == IID_IMetaObject) return ZorGetInterface(static_cast<IMetaObject*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

void CMetaData::Free() {
  delete[] m_pData;
  m_pData = nullptr;
  m_nSize = 0;
}

HRESULT CMetaData::SetData(const void* bytes, std::uint32_t count) {
  Free();
  if (!bytes || count == 0) return S_FALSE;
  m_pData = new (std::nothrow) std::uint8_t[count];
  if (!m_pData) return static_cast<HRESULT>(ERROR_OUTOFMEMORY);
  std::memcpy(m_pData, bytes, count);
  m_nSize = count;
  return S_OK;
}

HRESULT CMetaData::GetData(void* buffer, std::uint32_t* count) {
  if (m_nSize == 0 || !m_pData) return S_FALSE;
  if (!count) return static_cast<HRESULT>(ERROR_INVALID_PARAMETER);
  if (buffer) {
    // A null buffer asks for the size alone, so callers can size a buffer first; a 10-byte block
    // with *count 8 fails and leaves *count at 8.
    if (*count < m_nSize) return static_cast<HRESULT>(ERROR_INVALID_PARAMETER);
    std::memcpy(buffer, m_pData, m_nSize);
  }
  *count = m_nSize;
  return S_OK;
}

}  // namespace tsl
