// The network channels of the streaming protocol: one request/response exchange at a time
// over a header map, a response header block read into the same map, then raw bytes. The
// HTTP client channel (tsl::CHttpClientChannel) and the socket channel
// (tsl::CSocketNetworkChannel) implement these interfaces; CChannelHeaders is the header and
// cookie map part they share.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/status.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/engine_string.h"
#include "tessal/server/host_keys.h"

namespace plat {
class TcpStream;
}

namespace tsl {

// {B1E5FE60-CFC9-451A-BA11-145B58C5E8D9}
extern const IID IID_INetworkChannel;
// {556432CC-6EA3-4E5B-8E2F-ADEBA177E891}
extern const IID IID_IClientNetworkChannel;
// {E6BB78B3-568B-42DC-98C0-17CD2C991EB0}
extern const IID IID_IServerNetworkChannel;
// {741D6EDC-637D-4423-82C8-4262F145732A}
extern const IID IID_ITcpNetworkChannel;

struct INetworkChannel : XUnknown {
  virtual HRESULT Close() = 0;
  // Any thread, without the channel's mutex: a read or write blocked elsewhere returns.
  virtual HRESULT Abort() = 0;
  virtual bool IsConnected() = 0;
  // Exactly length bytes.
  virtual HRESULT ReadData(void* buffer, std::uint32_t length) = 0;
  virtual HRESULT SendData(const void* buffer, std::uint32_t length) = 0;
  virtual HRESULT ReadHeader() = 0;
  // "name: value\n" lines in map order into a new string; 1 and no string for an empty map.
  virtual HRESULT GetHeaders(IString** text, wchar_t* separator) = 0;
  virtual HRESULT GetCookies(IString** text, wchar_t* separator) = 0;
  virtual HRESULT ClearHeaders() = 0;
  // An empty or null value removes the entry; 87 for an empty name.
  virtual HRESULT SetHeader(const wchar_t* name, const wchar_t* value) = 0;
  // length in characters with the terminator: asked without a buffer, then with one.
  virtual HRESULT GetHeader(const wchar_t* name, wchar_t* buffer, DWORD* length) = 0;
  virtual HRESULT SetCookie(const wchar_t* name, const wchar_t* value) = 0;
  virtual HRESULT GetCookie(const wchar_t* name, wchar_t* buffer, DWORD* length) = 0;

 protected:
  ~INetworkChannel() = default;
};

struct IClientNetworkChannel : INetworkChannel {
  virtual HRESULT SendRequest(const wchar_t* verb, const void* data, std::uint32_t length) = 0;
  virtual HRESULT Connect(const wchar_t* host, std::uint16_t port, bool secure,
                          std::uint32_t reserved) = 0;
  virtual HRESULT SendRequestEx(const wchar_t* verb, std::uint32_t contentLength) = 0;
  virtual HRESULT EndRequestEx() = 0;

 protected:
  ~IClientNetworkChannel() = default;
};

struct IServerNetworkChannel : INetworkChannel {
  virtual HRESULT GetVerb(wchar_t* buffer, DWORD* length) = 0;
  virtual HRESULT SendResponseHeader() = 0;

 protected:
  ~IServerNetworkChannel() = default;
};

struct ITcpNetworkChannel : XUnknown {
  // Takes over the connection (null: a new unconnected one of the channel's own).
  virtual HRESULT AttachConnection(plat::TcpStream* connection) = 0;

 protected:
  ~ITcpNetworkChannel() = default;
};

// The header and cookie maps of a channel, with their text forms. Not locked: the owning
// channel serialises the calls.
class CChannelHeaders {
 public:
  HeaderMap& Headers() { return m_headers; }
  HeaderMap& Cookies() { return m_cookies; }

  static HRESULT Set(HeaderMap& map, const wchar_t* name, const wchar_t* value);
  static HRESULT Get(const HeaderMap& map, const wchar_t* name, wchar_t* buffer, DWORD* length);
  // One line per entry, name + between + value + "\n", skipping the entry named skip.
  static HRESULT Text(const HeaderMap& map, const wchar_t* between, const wchar_t* skip,
                      IString** text, wchar_t* separator);

  // Parses a header block ("\r\n" or "\n" lines; a leading "?" skipped; name before the
  // first ":", trimmed; first occurrence wins) into the header map, which is emptied first.
  // With cookies, "Set-Cookie" lines go to the cookie map instead (its name=value before the
  // first ";"; a later value replaces an earlier one).
  void ParseBlock(const std::wstring& block, bool cookies);

 private:
  HeaderMap m_headers;
  HeaderMap m_cookies;
};

// Supplies the creation functions of "SocketNetworkChannel" and "HttpClientChannel".
void TslRegisterChannelClasses();

}  // namespace tsl
