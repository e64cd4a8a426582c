// The engine's HTTP client: one process-wide object, tsl::CWinInet::s_inet, with the WinINet
// style of sessions, connections and requests (handles), over platform/net's request layer.
// Every failure of a wrapped call is thrown as a CWinInet::CRuntimeException carrying a code
// (a Win32 or WinINet error number, an HTTP status or a server's error code) and a message.
//
// Sends run on a worker thread under a watchdog (60000 ms). A send that fails is tried once
// more, only for idempotent verbs (GET, HEAD, PUT, DELETE, OPTIONS, TRACE), so a command the
// server may have received is never repeated. Certificates are always verified, except that
// the retried send may accept any certificate when SetRelaxedCertificatesOnRetry is on (off
// by default; the user's setting turns it on).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/base/status.h"
#include "tessal/base/zor_lock.h"

namespace tsl {

using HINTERNET = void*;

// Query levels of HttpQueryInfo.
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
inline constexpr DWORD HTTP_QUERY_CUSTOM = 65535;
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

// Request flags of HttpOpenRequest; only the secure flag changes anything here (the others
// name caching and cookie handling this client does not do).
inline constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
// Certificate checks a request may relax (its security option flags).
inline constexpr DWORD SECURITY_FLAG_IGNORE_REVOCATION = 0x00000080;
inline constexpr DWORD SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x00000100;
inline constexpr DWORD SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
inline constexpr DWORD SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;
inline constexpr DWORD kRelaxedSecurityFlags = 0x3180;

// Modifiers of HttpAddRequestHeaders.
inline constexpr DWORD HTTP_ADDREQ_FLAG_ADD = 0x20000000;
inline constexpr DWORD HTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

inline constexpr DWORD HSR_INITIATE = 8;

// The description of a request's body given to HttpSendRequestEx.
struct INTERNET_BUFFERSW {
  DWORD dwStructSize = sizeof(INTERNET_BUFFERSW);
  INTERNET_BUFFERSW* Next = nullptr;
  const wchar_t* lpcszHeader = nullptr;  // further header lines, CR LF separated
  DWORD dwHeadersLength = 0;             // characters; 0 with a header: up to its zero
  DWORD dwHeadersTotal = 0;
  const void* lpvBuffer = nullptr;  // body bytes sent with the head
  DWORD dwBufferLength = 0;
  DWORD dwBufferTotal = 0;  // the whole body's length (Content-Length)
  DWORD dwOffsetLow = 0;
  DWORD dwOffsetHigh = 0;
};

class CWinInet {
 public:
  class CRuntimeException : public std::exception {
   public:
    CRuntimeException(DWORD code, const std::wstring& message);
    DWORD GetCode() const { return m_nCode; }
    const std::wstring& GetMessage() const { return m_sMessage; }
    // The message as UTF-8.
    const char* what() const noexcept override { return m_sWhat.c_str(); }

   private:
    DWORD m_nCode;
    std::wstring m_sMessage;
    std::string m_sWhat;
  };

  static CWinInet s_inet;

  // Prepares the HTTP library once (under the mutex, waiting at most 60000 ms). When it
  // cannot be prepared, the first such call traces "Failed connecting to WinNet Library".
  bool Load();
  void Unload();
  bool IsLoaded() const { return m_bLoaded.load(); }

  HINTERNET InternetOpen(const wchar_t* agent);
  HINTERNET InternetConnect(HINTERNET session, const wchar_t* server, std::uint16_t port);
  HINTERNET HttpOpenRequest(HINTERNET connection, const wchar_t* verb, const wchar_t* object,
                            const wchar_t* version, const wchar_t* referrer,
                            const wchar_t** acceptTypes, DWORD flags, std::uintptr_t context);
  // Adds header lines ("Name: value", CR LF separated) to a request not sent yet; with the
  // replace modifier a line replaces one of the same name. length 0 (or -1) reads to the zero.
  void HttpAddRequestHeaders(HINTERNET request, const wchar_t* headers, DWORD length,
                             DWORD modifiers);
  void HttpSendRequestEx(HINTERNET request, INTERNET_BUFFERSW* buffersIn, DWORD flags);
  void HttpEndRequest(HINTERNET request);
  // Nothing for null data or a size of 0.
  void InternetWriteFile(HINTERNET request, const void* data, DWORD size);
  // Reads until `size` bytes arrived or the body ended; *read gets the count.
  void ReadAll(HINTERNET request, void* buffer, DWORD size, DWORD* read);
  // Wide text into `buffer`, `*length` in bytes: 0 on success (length without the zero),
  // ERROR_INSUFFICIENT_BUFFER with the bytes needed. With HTTP_QUERY_CUSTOM the buffer holds
  // the header's name on entry; `index` (optional) picks a repeated header and advances.
  DWORD HttpQueryInfo(HINTERNET request, DWORD level, void* buffer, DWORD* length, DWORD* index);
  // The value of a response header; empty when there is none.
  std::wstring QueryCustomHeader(HINTERNET request, const wchar_t* name);
  // Status 200 and no "error_message" header, else a CRuntimeException.
  void CheckResponse(HINTERNET request);
  // Closes a handle (a send or read in progress on it returns) and clears it.
  void CloseInternetHandle(HINTERNET& handle);

  // The user's setting: the retried send of an idempotent request accepts an unknown
  // authority, a name mismatch, an expired certificate and an unknown revocation state.
  void SetRelaxedCertificatesOnRetry(bool on) { m_bRelaxedRetry.store(on); }
  bool GetRelaxedCertificatesOnRetry() const { return m_bRelaxedRetry.load(); }

  // The certificate file trusted for HTTPS in place of the system store (empty: the store).
  void SetTrustedCertificates(const std::string& caFile);

  // The watchdog's limit and the duration above which a send is traced (60000 and 10000 ms).
  void SetSendTimes(DWORD watchdogMs, DWORD slowMs);

  // Process-wide: sends completed without a watchdog time-out.
  static std::int32_t SendCount() { return s_nSends.load(); }

 private:
  struct SSendJob;
  static DWORD SendThread(void* job);
  DWORD RawSend(HINTERNET request, const INTERNET_BUFFERSW* buffers, bool relaxed);
  DWORD RawQuery(HINTERNET request, DWORD level, void* buffer, DWORD* length, DWORD* index);
  void CheckLoaded(const wchar_t* what);

  CZorMutex m_mutex;
  std::atomic<bool> m_bLoaded{false};
  std::atomic<bool> m_bLoadFailReported{false};
  std::atomic<bool> m_bRelaxedRetry{false};
  std::atomic<DWORD> m_nWatchdogMs{60000};
  std::atomic<DWORD> m_nSlowMs{10000};
  CZorSpinLock m_caLock;
  std::string m_caFile;

  static std::atomic<bool> s_bFirstSend;
  static std::atomic<std::int32_t> s_nSends;
};

}  // namespace tsl
