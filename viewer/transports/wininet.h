// The process-wide HTTP(S) binding of the WinINet form, over plat::HttpRequest: sessions,
// connections and requests as handles, each call wrapped with the viewer's error handling and
// time-outs. Every operation throws a CRuntimeException with the error number and its text on
// failure (CStatusException / CServerException from CheckStatus).
//
// A handle may be closed from any thread: a call blocked on it returns with an error, and the
// handle is then unknown (ERROR_INVALID_HANDLE); the memory behind it lives until the last
// call that uses it has returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/status.h"

using HINTERNET = void*;

// Request flags (HttpOpenRequest) and security flags.
inline constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000u;
inline constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000u;
inline constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000u;
inline constexpr DWORD INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100u;
inline constexpr DWORD INTERNET_FLAG_CACHE_ASYNC = 0x00000080u;
inline constexpr DWORD INTERNET_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000u;
inline constexpr DWORD INTERNET_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000u;
inline constexpr DWORD SECURITY_FLAG_IGNORE_REVOCATION = 0x00000080u;
inline constexpr DWORD SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x00000100u;
inline constexpr DWORD SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000u;
inline constexpr DWORD SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000u;
inline constexpr DWORD kIgnoreCertificateErrors = 0x3180u;

// Query levels.
inline constexpr DWORD HTTP_QUERY_CONTENT_TYPE = 1;
inline constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;

class CWinInet {
 public:
  // The binding, made (and the HTTP library started) on first use.
  static CWinInet& GetInstance();
  bool IsLoaded() const { return m_loaded; }

  HINTERNET InternetOpen(const std::wstring& agent);
  HINTERNET InternetConnect(HINTERNET session, const std::wstring& host, int port);
  HINTERNET HttpOpenRequest(HINTERNET connection, const wchar_t* verb, const std::wstring& object,
                            DWORD flags);
  // Adds a "Name: value" line unless the request has a line of that name already.
  void HttpAddRequestHeaders(HINTERNET request, const std::wstring& line);
  // Adds security flags (kIgnoreCertificateErrors relaxes the certificate checks).
  void SetSecurityFlags(HINTERNET request, DWORD flags);

  // Sends the request head announcing `bodyLength` on the "HttpSendRequestExThread" worker
  // and waits up to 60000 ms for it; on time-out the request handle is closed and the call
  // fails with 12002 "Timeout HttpSendRequest".
  void HttpSendRequestEx(HINTERNET request, DWORD bodyLength);
  // Sends a request without a body and waits for the response head on the calling thread.
  void HttpSendRequest(HINTERNET request);
  // Fails unless every byte was written.
  void InternetWriteFile(HINTERNET request, const void* data, DWORD size);
  void HttpEndRequest(HINTERNET request);

  // False when the response has no such value; a level other than those above fails.
  bool HttpQueryInfo(HINTERNET request, DWORD level, std::wstring& value);
  // A reply header by name; empty when absent.
  std::wstring QueryCustomHeader(HINTERNET request, const std::wstring& name);
  // Throws CStatusException for a status other than 200 and CServerException when the reply
  // carries a non-empty "error_code" or "error_message" header.
  void CheckStatus(HINTERNET request);

  // Reads until `size` bytes are in or the body ends; the count read.
  DWORD InternetReadFileChunk(HINTERNET request, void* buffer, DWORD size);
  // One read of at least one byte (0 at the end of the body); false on failure, with the
  // error number in *error.
  bool InternetReadFileEx(HINTERNET request, void* buffer, DWORD size, DWORD* read, DWORD* error);
  // Closes and clears the handle; a failure is only traced.
  void InternetCloseHandle(HINTERNET& handle);

  // The server's last response text for a failure (up to 8192 characters).
  std::wstring LastResponseInfo(HINTERNET request);

  // True until the first send with a body has finished.
  bool IsFirstRequest() const;

 private:
  CWinInet();
  bool m_loaded = false;
};
