// One libcurl transfer client behind ICurlLibClient, over plat::HttpTransfer: Init and Cleanup
// bracket every transfer; Get and Post perform it on the calling thread and check the status.
// Failures are CurlException (the failing operation and libcurl's text) and CStatusException
// for a status other than 200.
//
// The time-out is in milliseconds (the whole transfer); redirects are followed only to the
// same scheme, host and port; certificates are verified unless the transport settings allow
// certificate errors and SetSslOptions was called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace plat {
class HttpTransfer;
}

class CurlException {
 public:
  CurlException(std::string operation, std::string detail, DWORD code = 0)
      : m_operation(std::move(operation)), m_detail(std::move(detail)), m_code(code) {}
  // detail + " in " + operation
  std::string GetMessage() const { return m_detail + " in " + m_operation; }
  const std::string& GetOperation() const { return m_operation; }
  const std::string& GetDetail() const { return m_detail; }
  // The WinINet number of the failure (0 when none).
  DWORD GetCode() const { return m_code; }

 private:
  std::string m_operation;
  std::string m_detail;
  DWORD m_code;
};

class ICurlLibClient {
 public:
  // Bytes of the reply body; answering fewer than size stops the transfer (Abort).
  using WriteCallback = std::size_t (*)(void* context, const char* data, std::size_t size);
  // One line of the final reply head.
  using HeaderCallback = void (*)(void* context, const char* line, std::size_t size);

  virtual ~ICurlLibClient() = default;
  virtual void Init() = 0;
  virtual void Cleanup() = 0;
  virtual void Reserved() {}
  virtual void Get(const std::string& url, WriteCallback write, void* context) = 0;
  virtual void Post(const std::string& url, const void* body, std::size_t length,
                    WriteCallback write, void* context) = 0;
  virtual void SetHeaders(const std::vector<std::string>& lines) = 0;
  virtual void SetHeaderCallback(HeaderCallback callback, void* context) = 0;
  virtual void SetUserAgent(const std::string& agent) = 0;
  virtual void SetCookie(const std::string& cookie) = 0;
  virtual void SetSslOptions() = 0;
  virtual void SetTimeout(std::uint32_t milliseconds) = 0;
  // From any thread: the transfer in progress ends.
  virtual void Abort() = 0;
  // An empty text goes direct.
  virtual void SetProxy(const std::string& proxy) = 0;
};

class CurlLibClient : public ICurlLibClient {
 public:
  CurlLibClient();
  ~CurlLibClient() override;

  void Init() override;
  void Cleanup() override;
  void Get(const std::string& url, WriteCallback write, void* context) override;
  void Post(const std::string& url, const void* body, std::size_t length, WriteCallback write,
            void* context) override;
  void SetHeaders(const std::vector<std::string>& lines) override { m_headers = lines; }
  void SetHeaderCallback(HeaderCallback callback, void* context) override {
    m_headerCallback = callback;
    m_headerContext = context;
  }
  void SetUserAgent(const std::string& agent) override { m_userAgent = agent; }
  void SetCookie(const std::string& cookie) override { m_cookie = cookie; }
  void SetSslOptions() override;
  void SetTimeout(std::uint32_t milliseconds) override { m_timeoutMs = milliseconds; }
  void Abort() override;
  void SetProxy(const std::string& proxy) override { m_proxy = proxy; }

  bool IsAborted() const { return m_aborted; }
  int GetExpectedStatus() const { return m_expectedStatus; }

 private:
  void Perform(const std::string& url, bool post, const void* body, std::size_t length,
               WriteCallback write, void* context, bool throwWhenStopped);

  std::unique_ptr<plat::HttpTransfer> m_transfer;
  bool m_initialised = false;
  bool m_aborted = false;
  bool m_relaxed = false;
  WriteCallback m_write = nullptr;
  void* m_writeContext = nullptr;
  HeaderCallback m_headerCallback = nullptr;
  void* m_headerContext = nullptr;
  std::string m_cookie;
  std::vector<std::string> m_headers;
  std::string m_userAgent;
  std::string m_proxy;
  std::uint32_t m_timeoutMs = 30000;
  int m_expectedStatus = 200;
};
