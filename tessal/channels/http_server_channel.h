// The server end of one HTTP request: the host hands the channel the front end's request
// context (plat::HttpRequestContext), the server reads the request's verb, headers, cookies
// and body and writes the response's headers and body through the channel interfaces. The
// channel takes no reference on the context: the host detaches it (SetContext(null)) before
// the request ends. Without a context every operation that needs one answers 5023.
#pragma once

#include <cstdint>

#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/channels/network_channel.h"
#include "tessal/engine/pipeline_rules.h"

namespace plat {
class HttpRequestContext;
}

namespace tsl {

// {4D791DA2-6776-464C-95C9-E12D8CC76067}
extern const IID IID_IHttpServerNetworkChannel;

struct IHttpServerNetworkChannel : XUnknown {
  // Keeps the request context (null detaches it); 0.
  virtual HRESULT SetContext(plat::HttpRequestContext* context) = 0;

 protected:
  ~IHttpServerNetworkChannel() = default;
};

class CHttpServerChannel : public CZorUnknown,
                           public IServerNetworkChannel,
                           public IHttpServerNetworkChannel,
                           public IClass {
 public:
  explicit CHttpServerChannel(IUnknown* outer = nullptr);
  ~CHttpServerChannel() override;
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT Close() override;
  HRESULT Abort() override;
  bool IsConnected() override;
  HRESULT ReadData(void* buffer, std::uint32_t length) override;
  HRESULT SendData(const void* buffer, std::uint32_t length) override;
  HRESULT ReadHeader() override;
  HRESULT GetHeaders(IString** text, wchar_t* separator) override;
  HRESULT GetCookies(IString** text, wchar_t* separator) override;
  HRESULT ClearHeaders() override;
  HRESULT SetHeader(const wchar_t* name, const wchar_t* value) override;
  HRESULT GetHeader(const wchar_t* name, wchar_t* buffer, DWORD* length) override;
  HRESULT SetCookie(const wchar_t* name, const wchar_t* value) override;
  HRESULT GetCookie(const wchar_t* name, wchar_t* buffer, DWORD* length) override;

  HRESULT GetVerb(wchar_t* buffer, DWORD* length) override;
  HRESULT SendResponseHeader() override;

  HRESULT SetContext(plat::HttpRequestContext* context) override;

  HRESULT GetClassID(const GUID** out) override;
  std::int32_t GetClassIndex() override;

  // The map name of a known request header ("Cache-Control" ... "UserAgent"); null outside
  // 0..40.
  static const wchar_t* KnownHeaderName(int index);

 private:
  plat::HttpRequestContext* Context();

  CZorMutex m_mutex;  // the context operations, waited on for LockTimeOut
  // The context pointer against Abort, which cancels without waiting for m_mutex.
  CZorSpinLock m_contextLock;
  plat::HttpRequestContext* m_pContext = nullptr;
  CChannelHeaders m_headers;
};

}  // namespace tsl
