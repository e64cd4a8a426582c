// One whole HTTP(S) transfer over libcurl on the calling thread: the request goes out, the
// final response's header lines reach the header callback, then its body reaches the write
// callback in pieces as it arrives. Another thread may abort it.
//
// Redirects are followed only when asked and only to the same scheme, host and port (at most
// 10), so cookies and header lines never reach another server; the header and body of a
// followed redirect are not passed on. Certificates are verified as in http_request.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace plat {

struct HttpTransferOptions {
  std::string url;
  // A POST of `body` (not copied; `bodySize` bytes) when set, else a GET.
  bool post = false;
  const void* body = nullptr;
  std::size_t bodySize = 0;
  std::vector<std::string> headers;  // "Name: value"
  std::string userAgent;
  std::string cookie;  // "name=value"; empty: none
  // The whole transfer's limit; 0: none.
  std::uint32_t timeoutMs = 0;
  std::uint32_t connectTimeoutMs = 0;
  // Set: this proxy ("" goes direct, ignoring the environment). Unset: the library's default.
  std::optional<std::string> proxy;
  bool followSameOriginRedirects = false;
  bool relaxedCertificates = false;
  std::string caFile;
};

class HttpTransfer {
 public:
  // A line of the final response head (status line and header lines, with their CR LF).
  using HeaderCallback = void (*)(void* context, const char* line, std::size_t size);
  // Body bytes; answering fewer than `size` stops the transfer (Stopped() turns true).
  using WriteCallback = std::size_t (*)(void* context, const char* data, std::size_t size);

  HttpTransfer() = default;
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // 0 when the transfer ended normally (any status) or the write callback stopped it; else a
  // WinINet number as in http_request.h (12017 when aborted, 12002 on time-out, 12030 when
  // the body ended before its announced length).
  DWORD Perform(const HttpTransferOptions& options, WriteCallback write, void* writeContext,
                HeaderCallback header, void* headerContext);

  // From any thread: the transfer in progress ends with 12017, and so does every later one.
  void Abort() { aborted_.store(true); }
  bool IsAborted() const { return aborted_.load(); }

  // The final response's status (0 when none came), whether the write callback stopped the
  // transfer, the URL last requested, and the library's text for a failure.
  int Status() const { return status_; }
  bool Stopped() const { return stopped_; }
  const std::string& EffectiveUrl() const { return effectiveUrl_; }
  const std::string& ErrorText() const { return errorText_; }

 private:
  std::atomic<bool> aborted_{false};
  int status_ = 0;
  bool stopped_ = false;
  std::string effectiveUrl_;
  std::string errorText_;
};

// The scheme, host and port of a URL ("http://a:80/x" → "http://a:80"; the default port of the
// scheme when none is written). Empty when it is not an http or https URL.
std::string UrlOrigin(const std::string& url);

}  // namespace plat
