// A reference-counted wide string that engine components hand across interfaces.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/status.h"
#include "tessal/base/zor_unknown.h"

namespace tsl {

// {793F50EE-83D2-4AF3-BA90-10597254C560}
extern const IID IID_IString;

struct IString : XUnknown {
  // A null or empty text empties the string. Returns 0.
  virtual HRESULT SetText(const wchar_t* text) = 0;
  // Length in characters.
  virtual std::uint32_t GetLength() = 0;
  // The zero-terminated text, valid until the next change.
  virtual const wchar_t* GetText() = 0;
  virtual HRESULT Empty() = 0;

 protected:
  ~IString() = default;
};

class CTslString : public CZorUnknown, public IString {
 public:
  // A null initial text is refused: the string starts empty and E_POINTER is written to
  // *result (when given).
  CTslString(const wchar_t* text, IUnknown* outer = nullptr, HRESULT* result = nullptr);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT SetText(const wchar_t* text) override;
  std::uint32_t GetLength() override { return static_cast<std::uint32_t>(m_sText.size()); }
  const wchar_t* GetText() override { return m_sText.c_str(); }
  HRESULT Empty() override;

 private:
  std::wstring m_sText;
};

}  // namespace tsl
