/*
 * Stores a pair of identity numbers for engine objects and keeps a record describing one render
 * file. The identity mix-ins answer interface lookups in a chain: the extended class tries its own
 * interface, then passes the request to its base. The file record is filled by one call and read
 * back by another, and it holds counted references to two objects until they are replaced or the
 * record is destroyed. Nothing here takes a lock.
 */
#include "tessal/engine/image_ident.h"

namespace tsl {

const IID IID_IImageIdent = {
    0xDB5B2E9A, 0x2004, 0x47D0, {0x9B, 0x98, 0xA4, 0xF8, 0xCA, 0x51, 0x22, 0x24}};
const IID IID_IImageIdentEx = {
    0x0F5B750E, 0x74CB, 0x41A9, {0x80, 0xCB, 0xFD, 0x74, 0xF5, 0xEC, 0xDB, 0xC9}};
const IID IID_IRenderFileInfo = {
    0xA5F08487, 0x67DC, 0x4C71, {0x91, 0xD2, 0x02, 0xC5, 0x5A, 0xA4, 0xFA, 0xE5}};

HRESULT CImageIdent::SetIdent(std::int32_t ident) {
  m_nIdent = ident;
  return S_OK;
}

HRESULT CImageIdent::GetIdent(std::int32_t* ident) {
  if (!ident) return E_POINTER;
  *ident = m_nIdent;
  return S_OK;
}

HRESULT CImageIdent::QueryIdentInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // Each cast picks the base subobject whose method table matches the requested interface;
  // returning a plain this would hand out the wrong one.
  if (iid == IID_IImageIdent) return ZorGetInterface(static_cast<IImageIdent*>(this), out);
  if (iid == IID_IResettable) return ZorGetInterface(static_cast<IResettable*>(this), out);
  return E_NOINTERFACE;
}

HRESULT CImageIdentEx::SetIdentEx(std::int32_t ident, std::int32_t identEx) {
  // A virtual call, so a deriving class that overrides SetIdent also sees identities set here.
  SetIdent(ident);
  m_nIdentEx = identEx;
  return S_OK;
}

HRESULT CImageIdentEx::GetIdentEx(std::int32_t* ident, std::int32_t* identEx) {
  // After SetIdentEx(7, 2), a call with a null ident still succeeds and yields 2.
  if (!ident && !identEx) return E_POINTER;
  if (ident) GetIdent(ident);
  if (identEx) *identEx = m_nIdentEx;
  return S_OK;
}

HRESULT CImageIdentEx::QueryIdentInterface(REFIID iid, void** out) {
  // A null out skips this test and gets its E_POINTER from the base lookup.
  if (out && iid == IID_IImageIdentEx)
    return ZorGetInterface(static_cast<IImageIdentEx*>(this), out);
  return CImageIdent::QueryIdentInterface(iid, out);
}

namespace {

// Holds `next` in place of `held`, both counted through their owners.
void Replace(XUnknown*& held, XUnknown* next) {
  if (held == next) return;
  // The new reference is taken before the old one is dropped, since releasing the old owner could
  // otherwise destroy an object that keeps next alive.
  if (next) next->GetOwner()->AddRef();
  if (held) held->GetOwner()->Release();
  held = next;
}

}  // namespace

CRenderFileInfo::CRenderFileInfo(IUnknown* outer) : CZorUnknown(L"CRenderFileInfo", outer) {}

CRenderFileInfo::~CRenderFileInfo() {
  // Replacing with null drops the reference held on the owner, and does nothing if none is held.
  Replace(m_pSecond, nullptr);
  Replace(m_pSource, nullptr);
}

HRESULT CRenderFileInfo::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == IID_IRenderFileInfo)
    return ZorGetInterface(static_cast<IRenderFileInfo*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CRenderFileInfo::SetFileInfo(XUnknown* source, std::int32_t ident, const wchar_t* firstName,
                                     const wchar_t* secondName, std::int32_t identEx,
                                     std::uint32_t valueA, std::uint32_t valueB,
                                     const SMediaType* mediaType, std::uint32_t valueC,
                                     XUnknown* second) {
  m_sFirstName = firstName ? firstName : L"";
  m_sSecondName = secondName ? secondName : L"";
  // On this return only the names have changed; numbers, media type and both held objects keep
  // their earlier values.
  if (!source) return E_POINTER;
  m_nIdent = ident;
  m_nIdentEx = identEx;
  Replace(m_pSource, source);
  m_nValueA = valueA;
  m_nValueB = valueB;
  m_nValueC = valueC;
  m_mediaType = mediaType ? *mediaType : SMediaType();
  Replace(m_pSecond, second);
  return S_OK;
}

HRESULT CRenderFileInfo::GetFileInfo(XUnknown** source, std::int32_t* ident,
                                     std::wstring* firstName, std::wstring* secondName,
                                     std::int32_t* identEx, std::uint32_t* valueA,
                                     std::uint32_t* valueB, SMediaType* mediaType,
                                     std::uint32_t* valueC, XUnknown** second) {
  if (source) {
    *source = m_pSource;
    // The caller must release this reference; with no source held, it receives null and nothing is
    // counted.
    if (m_pSource) m_pSource->AddRef();
  }
  if (ident) *ident = m_nIdent;
  if (firstName) *firstName = m_sFirstName;
  if (secondName) *secondName = m_sSecondName;
  if (identEx) *identEx = m_nIdentEx;
  if (valueA) *valueA = m_nValueA;
  if (valueB) *valueB = m_nValueB;
  if (mediaType) *mediaType = m_mediaType;
  if (valueC) *valueC = m_nValueC;
  if (second) {
    *second = m_pSecond;
    if (m_pSecond) m_pSecond->AddRef();
  }
  return S_OK;
}

}  // namespace tsl
