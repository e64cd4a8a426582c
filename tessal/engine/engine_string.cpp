/*
 * A COM-style string object that holds one text, set at construction or later, and answers queries
 * for IString itself, passing other interface requests to CZorUnknown.
 */
#include "tessal/engine/engine_string.h"

namespace tsl {

const IID IID_IString = {
    0x793F50EE, 0x83D2, 0x4AF3, {0xBA, 0x90, 0x10, 0x59, 0x72, 0x54, 0xC5, 0x60}};

CTslString::CTslString(const wchar_t* text, IUnknown* outer, HRESULT* result)
    : CZorUnknown(L"CTslString", outer) {
  // Success leaves *result untouched, so the caller must initialise it.
  if (text) {
    m_sText = text;
  } else if (result) {
    *result = E_POINTER;
  }
}

HRESULT CTslString::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == IID_IString) return ZorGetInterface(static_cast<IString*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CTslString::SetText(const wchar_t* text) {
  // Null clears the text and still gives S_OK, unlike the constructor's E_POINTER.
  if (!text || !*text) {
    m_sText.clear();
  } else {
    m_sText = text;
  }
  return S_OK;
}

HRESULT CTslString::Empty() {
  m_sText.clear();
  return S_OK;
}

}  // namespace tsl
