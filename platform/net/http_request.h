// HTTP(S) requests over libcurl, driven step by step by the calling thread: send the request
// head announcing the body length, write the body in pieces, end the request, read the status
// and headers, read the body. Another thread may abort a request at any time.
//
// Certificates and host names are verified against the system's trust store (plus an optional
// CA file) unless the request asks for relaxed checks. Redirects are not followed. Failures
// are answered with the WinINet error numbers below (or a Win32 number).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/status.h"

namespace plat {

inline constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
inline constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
inline constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
inline constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr DWORD ERROR_HTTP_INVALID_QUERY_REQUEST = 12154;
inline constexpr DWORD ERROR_INTERNET_SECURE_FAILURE = 12175;

// Initialises the HTTP library once per process (later calls answer the first result).
bool HttpLibraryInit();

struct HttpRequestOptions {
  std::string url;  // "http://host:port/path?query" or "https://..."
  std::string method = "GET";
  // "Name: value" lines. Content-Length and Transfer-Encoding lines are dropped: the length
  // given to Send is the one sent.
  std::vector<std::string> headers;
  std::string userAgent;
  // Accept any certificate and host name (TLS only).
  bool relaxedCertificates = false;
  // A PEM file of further trusted certificates; empty: the system's store only.
  std::string caFile;
  // Limit for connecting (TCP and TLS); 0: the library's default.
  std::uint32_t connectTimeoutMs = 0;
  // Set: this proxy ("" goes direct, ignoring the environment). Unset: the library's default.
  std::optional<std::string> proxy;
};

class HttpRequest {
 public:
  HttpRequest();
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Connects and sends the request head with Content-Length `contentLength` (none for a GET
  // or HEAD without a body); returns once the head has gone out. A request object may be
  // sent again after a failure (a fresh connection each time); what was received before is
  // dropped. ERROR_INTERNET_OPERATION_CANCELLED once aborted.
  DWORD Send(const HttpRequestOptions& options, std::uint64_t contentLength);
  // Writes a piece of the body, returning once the whole piece is taken; *taken (when given)
  // tells how much was taken before a failure. More bytes than announced give
  // ERROR_INVALID_PARAMETER.
  DWORD Write(const void* data, std::size_t size, std::size_t* taken = nullptr);
  // Waits for the final response head. ERROR_INTERNET_INCORRECT_HANDLE_STATE without a send
  // or before the announced body was written.
  DWORD End();
  // Reads up to `size` body bytes, waiting for at least one; *read is 0 at the end of the body.
  DWORD Read(void* buffer, std::size_t size, std::size_t* read);

  // Ends the request from any thread: a call in progress returns, and every later call
  // answers ERROR_INTERNET_OPERATION_CANCELLED.
  void Abort();
  bool IsAborted() const;

  // The response, once its head has arrived: status 0 before.
  int Status() const;
  const std::string& StatusLine() const;
  // Header lines in their order, names as sent.
  const std::vector<std::pair<std::string, std::string>>& Headers() const;
  // The index-th header of that name (compared without case).
  bool Header(std::string_view name, std::string* value, std::size_t index = 0) const;
  // The library's text for the last failure; empty when there was none.
  const std::string& ErrorText() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
