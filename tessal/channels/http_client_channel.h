// The streaming protocol over HTTP: each exchange is one request to "/Tessal?" on the
// server, made through the engine's HTTP client (tsl::CWinInet). The channel sends and
// parses cookies itself. Abort closes the handles without the mutex, so that a read blocked
// in another thread returns (quietly).
#pragma once

#include <atomic>
#include <cstdint>

#include "tessal/base/zor_lock.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/channels/network_channel.h"
#include "tessal/engine/http_client.h"
#include "tessal/engine/pipeline_rules.h"

namespace tsl {

class CHttpClientChannel : public CZorUnknown, public IClientNetworkChannel, public IClass {
 public:
  explicit CHttpClientChannel(IUnknown* outer = nullptr);
  ~CHttpClientChannel() override;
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

  HRESULT SendRequest(const wchar_t* verb, const void* data, std::uint32_t length) override;
  HRESULT Connect(const wchar_t* host, std::uint16_t port, bool secure,
                  std::uint32_t reserved) override;
  HRESULT SendRequestEx(const wchar_t* verb, std::uint32_t contentLength) override;
  HRESULT EndRequestEx() override;

  HRESULT GetClassID(const GUID** out) override;
  std::int32_t GetClassIndex() override;

 private:
  HRESULT CloseHandles();

  CZorMutex m_mutex;  // waited on without a time-out
  std::atomic<HINTERNET> m_hSession{nullptr};
  std::atomic<HINTERNET> m_hConnection{nullptr};
  std::atomic<HINTERNET> m_hRequest{nullptr};
  bool m_bSecure = false;
  std::atomic<bool> m_bRequestOpen{false};
  std::atomic<bool> m_bClosing{false};
  CChannelHeaders m_headers;
};

}  // namespace tsl
