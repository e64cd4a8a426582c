// Image identities carried by work items, pins and files, and the render file record.
//
// An identity is a pair of signed 32-bit numbers, the identity proper and its extension;
// -1 means not set. Any engine object can be asked for IImageIdentEx and, failing that, for
// IImageIdent to read it.
#pragma once

#include <cstdint>
#include <string>

#include "tessal/base/resettable.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/media_type.h"

namespace tsl {

// {DB5B2E9A-2004-47D0-9B98-A4F8CA512224}
extern const IID IID_IImageIdent;
// {0F5B750E-74CB-41A9-80CB-FD74F5ECDBC9}
extern const IID IID_IImageIdentEx;
// {A5F08487-67DC-4C71-91D2-02C55AA4FAE5}
extern const IID IID_IRenderFileInfo;

struct IImageIdent : XUnknown {
  virtual HRESULT SetIdent(std::int32_t ident) = 0;
  virtual HRESULT GetIdent(std::int32_t* ident) = 0;  // E_POINTER for null

 protected:
  ~IImageIdent() = default;
};

struct IImageIdentEx : XUnknown {
  // Sets the identity through the object's own SetIdent, then the extension.
  virtual HRESULT SetIdentEx(std::int32_t ident, std::int32_t identEx) = 0;
  // Either pointer may be null; E_POINTER only when both are.
  virtual HRESULT GetIdentEx(std::int32_t* ident, std::int32_t* identEx) = 0;

 protected:
  ~IImageIdentEx() = default;
};

// Mix-in holding the identity. The deriving engine object supplies the IUnknown operations,
// GetOwner and the reset operations, and calls QueryIdentInterface from its interface lookup.
class CImageIdent : public IImageIdent, public IResettable {
 public:
  HRESULT SetIdent(std::int32_t ident) override;
  HRESULT GetIdent(std::int32_t* ident) override;

  virtual ~CImageIdent() = default;
  // IImageIdent and IResettable, counted; E_NOINTERFACE for anything else, E_POINTER for a
  // null out.
  virtual HRESULT QueryIdentInterface(REFIID iid, void** out);

 protected:
  std::int32_t m_nIdent = -1;
};

class CImageIdentEx : public CImageIdent, public IImageIdentEx {
 public:
  HRESULT SetIdentEx(std::int32_t ident, std::int32_t identEx) override;
  HRESULT GetIdentEx(std::int32_t* ident, std::int32_t* identEx) override;

  // Also IImageIdentEx.
  HRESULT QueryIdentInterface(REFIID iid, void** out) override;

 protected:
  std::int32_t m_nIdentEx = -1;
};

struct IRenderFileInfo : XUnknown {
  // Null names empty the names, which are replaced even when `source` is null (E_POINTER).
  // Objects are held through their owners; a null media type stores an all-zero one.
  virtual HRESULT SetFileInfo(XUnknown* source, std::int32_t ident, const wchar_t* firstName,
                              const wchar_t* secondName, std::int32_t identEx, std::uint32_t valueA,
                              std::uint32_t valueB, const SMediaType* mediaType,
                              std::uint32_t valueC, XUnknown* second) = 0;
  // Every pointer is optional; objects are handed out with a reference.
  virtual HRESULT GetFileInfo(XUnknown** source, std::int32_t* ident, std::wstring* firstName,
                              std::wstring* secondName, std::int32_t* identEx,
                              std::uint32_t* valueA, std::uint32_t* valueB, SMediaType* mediaType,
                              std::uint32_t* valueC, XUnknown** second) = 0;
  virtual std::uint32_t GetValueC() = 0;

 protected:
  ~IRenderFileInfo() = default;
};

// The description of one image file handed to a renderer. Made with new by its users.
class CRenderFileInfo : public CZorUnknown, public IRenderFileInfo {
 public:
  explicit CRenderFileInfo(IUnknown* outer = nullptr);
  ~CRenderFileInfo() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT SetFileInfo(XUnknown* source, std::int32_t ident, const wchar_t* firstName,
                      const wchar_t* secondName, std::int32_t identEx, std::uint32_t valueA,
                      std::uint32_t valueB, const SMediaType* mediaType, std::uint32_t valueC,
                      XUnknown* second) override;
  HRESULT GetFileInfo(XUnknown** source, std::int32_t* ident, std::wstring* firstName,
                      std::wstring* secondName, std::int32_t* identEx, std::uint32_t* valueA,
                      std::uint32_t* valueB, SMediaType* mediaType, std::uint32_t* valueC,
                      XUnknown** second) override;
  std::uint32_t GetValueC() override { return m_nValueC; }

 private:
  std::wstring m_sFirstName;
  std::wstring m_sSecondName;
  std::int32_t m_nIdent = -1;
  std::int32_t m_nIdentEx = -1;
  std::uint32_t m_nValueA = 0;
  std::uint32_t m_nValueB = 0;
  SMediaType m_mediaType;
  std::uint32_t m_nValueC = 0;
  XUnknown* m_pSecond = nullptr;
  XUnknown* m_pSource = nullptr;
};

}  // namespace tsl
