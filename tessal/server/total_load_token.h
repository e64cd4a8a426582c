// Complete load tokens, assembled from the parts of load_token.h, and the token factory.
//
// Client text: host part, "*", kind marker, archive part; the Ex forms add "*" and the
// sub-object (the Yq client only when its object type is not EOT_UNDEFINED). Server Ex text:
// kind marker, archive part, "*", sub-object. The archive parts count the separator after
// them, so the sub-object is read from the character after it; trailing text is ignored.
//
// A complete token overrides Parse, Frame, IsValid and SimpleGetInterface for the whole
// object: reached through any of its parts' bases they act on the complete token. Its
// ISerializableToken (as the factory hands it out and as SimpleGetInterface answers it) is
// that of its first base. GetIntegrationType gives the parsed kind.
#pragma once

#include <memory>

#include "tessal/server/load_token.h"

namespace tsl {

struct STotalRkClientLoadToken : SHost, SIntegrationType, SRkLoadToken {
  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
  EIntegrationType GetIntegrationType() const override { return type; }
};

struct STotalYqClientLoadToken : SHost, SIntegrationType, SYqLoadToken {
  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
  EIntegrationType GetIntegrationType() const override { return type; }
};

struct STotalHxClientLoadToken : SHost, SIntegrationType, SHxLoadToken {
  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
  EIntegrationType GetIntegrationType() const override { return type; }
};

struct STotalRkClientLoadTokenEx : STotalRkClientLoadToken, SSubObject {
  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
};

struct STotalYqClientLoadTokenEx : STotalYqClientLoadToken, SSubObject {
  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  // Host and kind valid, and either no media information is needed (EOT_UNDEFINED or
  // EOT_NIO) or it is valid.
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
};

struct STotalHxClientLoadTokenEx : STotalHxClientLoadToken, SSubObject {
  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
};

struct STotalRkServerLoadToken : SIntegrationType, SRkLoadToken {
  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
  EIntegrationType GetIntegrationType() const override { return type; }
};

struct STotalYqServerLoadToken : SIntegrationType, SYqLoadToken {
  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
  EIntegrationType GetIntegrationType() const override { return type; }
};

struct STotalHxServerLoadToken : SIntegrationType, SHxLoadToken {
  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
  EIntegrationType GetIntegrationType() const override { return type; }
};

struct STotalRkServerLoadTokenEx : STotalRkServerLoadToken, SSubObject {
  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
};

struct STotalYqServerLoadTokenEx : STotalYqServerLoadToken, SSubObject {
  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
};

struct STotalHxServerLoadTokenEx : STotalHxServerLoadToken, SSubObject {
  std::size_t Parse(const wchar_t* text) override;
  std::wstring& Frame(std::wstring& out) const override;
  bool IsValid() const override;
  HRESULT SimpleGetInterface(const GUID& iid, void** out) override;
};

// The token factory. The result is the token's only owner; empty when the text does not
// parse (nothing is thrown or traced).
class ITOK {
 public:
  // Host part and kind marker choose the client Ex class, which then parses the whole text.
  static std::unique_ptr<ISerializableToken> ClientCreateFromParseEx(const wchar_t* text);
  // The kind marker at the start chooses the server Ex class.
  static std::unique_ptr<ISerializableToken> ServerCreateFromParseEx(const wchar_t* text);
};

}  // namespace tsl
