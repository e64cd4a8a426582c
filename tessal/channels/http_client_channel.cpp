/*
 * Carries the protocol's exchanges as HTTP requests made through the process-wide CWinInet object.
 * Connect stores a session and a connection; SendRequestEx opens a request on that connection,
 * SendData writes its body and EndRequestEx completes it, after which ReadHeader and ReadData
 * fetch the answer. m_bRequestOpen marks the span in which body data is accepted. m_bClosing is
 * set by Abort and not cleared again, so an aborted channel cannot be connected anew. Exceptions
 * raised while a request is worked on are traced and turned into result codes.
 */
#include "tessal/channels/http_client_channel.h"

#include <new>
#include <string>

#include "tessal/base/trace.h"
#include "tessal/engine/class_factory.h"
#include "tessal/channels/http_server_channel.h"
#include "tessal/channels/socket_channel.h"
#include "tessal/engine/engine_string.h"

namespace tsl {

namespace {

using Failure = CWinInet::CRuntimeException;

CWinInet& Inet() { return CWinInet::s_inet; }

// The caller passes the method name to show. Close and CloseHandles both pass _Close, so a handle
// failure during Abort or Connect appears under that name too.
void TraceFailure(const wchar_t* where, const Failure& e) {
  dprintfW(3, L"CHttpClientChannel::%s(): CRuntimeException: %d: %s\n", where,
           static_cast<int>(e.GetCode()), e.GetMessage().c_str());
}

void TraceUnexpected(const wchar_t* where) {
  dprintfW(3, L"CHttpClientChannel::%s(): Unexpected Error.\n", where);
}

// Closes a handle held in an atomic place (an abort may race a close).
void CloseHandle(std::atomic<HINTERNET>& place) {
  // The exchange takes the handle out in one atomic step: when Abort and Close meet here, one gets
  // the handle and the other gets null, so it is closed once.
  HINTERNET h = place.exchange(nullptr);
  if (h) Inet().CloseInternetHandle(h);
}

}  // namespace

CHttpClientChannel::CHttpClientChannel(IUnknown* outer)
    : CZorUnknown(L"CHttpClientChannel", outer) {
  Inet().Load();
}

CHttpClientChannel::~CHttpClientChannel() { Close(); }

IZorNonDelegatingUnknown* CHttpClientChannel::CreateInstance(IUnknown* outer, HRESULT* result) {
  // The new object has a reference count of 0 and the caller takes the first reference. The result
  // is written only when the allocation fails.
  auto* channel = new (std::nothrow) CHttpClientChannel(outer);
  if (!channel && result) *result = E_OUTOFMEMORY;
  return channel;
}

HRESULT CHttpClientChannel::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_INetworkChannel || iid == IID_IClientNetworkChannel)
    return ZorGetInterface(static_cast<IClientNetworkChannel*>(this), out);
  if (iid == IID_IClass) return ZorGetInterface(static_cast<IClass*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CHttpClientChannel::CloseHandles() {
  try {
    // Handles are closed in the reverse of the order in which they were opened, because the
    // request was opened on the connection and the connection on the session.
    CloseHandle(m_hRequest);
    CloseHandle(m_hConnection);
    CloseHandle(m_hSession);
  } catch (const Failure& e) {
    TraceFailure(L"_Close", e);
    return E_FAIL;
  } catch (...) {
    TraceUnexpected(L"_Close");
    return E_FAIL;
  }
  return S_OK;
}

// Leaves m_bClosing alone, so unlike after Abort the channel may be connected again.
HRESULT CHttpClientChannel::Close() {
  CZorUntimedLock g(m_mutex);
  HRESULT hr = S_OK;
  // A request still open is ended before its handle goes. A failure here does not keep the handles
  // from being closed below, and its E_FAIL wins over the result of CloseHandles.
  if (m_bRequestOpen.load() && m_hRequest.load()) {
    try {
      Inet().HttpEndRequest(m_hRequest.load());
    } catch (const Failure& e) {
      TraceFailure(L"_Close", e);
      hr = E_FAIL;
    } catch (...) {
      TraceUnexpected(L"_Close");
      hr = E_FAIL;
    }
  }
  m_bRequestOpen.store(false);
  const HRESULT closed = CloseHandles();
  return hr != S_OK ? hr : closed;
}

HRESULT CHttpClientChannel::Abort() {
  // Set before the handles are closed, so that a ReadData woken by the closing already finds the
  // flag and leaves out its trace.
  m_bClosing.store(true);
  m_bRequestOpen.store(false);
  return CloseHandles();
}

bool CHttpClientChannel::IsConnected() { return m_hSession.load() != nullptr; }

// A failure to open gives S_FALSE, which a SUCCEEDED test accepts, so callers must compare with
// S_OK. The last parameter is ignored.
HRESULT CHttpClientChannel::Connect(const wchar_t* host, std::uint16_t port, bool secure,
                                    std::uint32_t) {
  if (m_bClosing.load()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  CZorUntimedLock g(m_mutex);
  m_bSecure = secure;
  try {
    HINTERNET session = Inet().InternetOpen(L"Tessal");
    if (!session) return S_FALSE;
    m_hSession.store(session);
    HINTERNET connection = Inet().InternetConnect(session, host ? host : L"", port);
    // The session must not stay behind without a connection: IsConnected looks at the session
    // alone and would answer true.
    if (!connection) {
      CloseHandle(m_hSession);
      return S_FALSE;
    }
    m_hConnection.store(connection);
  } catch (const Failure& e) {
    dprintfW(3, L"CHttpClientChannel::Connect(): CRuntimeException: %d: %s\n",
             static_cast<int>(e.GetCode()), e.GetMessage().c_str());
    CloseHandles();
    return S_FALSE;
  } catch (...) {
    dprintfW(3, L"CHttpClientChannel::Connect(): CHttpClientChannel::Unexpected Error.\n");
    CloseHandles();
    return S_FALSE;
  }
  return S_OK;
}

HRESULT CHttpClientChannel::SendRequestEx(const wchar_t* verb, std::uint32_t contentLength) {
  if (m_bClosing.load()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  CZorUntimedLock g(m_mutex);
  try {
    // The channel holds one request at a time; the previous one is closed before the next is
    // opened on the same connection.
    CloseHandle(m_hRequest);
    HINTERNET request =
        Inet().HttpOpenRequest(m_hConnection.load(), verb ? verb : L"GET", L"/Tessal?", nullptr,
                               nullptr, nullptr, m_bSecure ? INTERNET_FLAG_SECURE : 0, 0);
    m_hRequest.store(request);
    std::wstring text;
    // Builds one block with a CR LF after each header line. The length line is added from
    // contentLength, so callers need not set it as a header.
    for (const auto& [name, value] : m_headers.Headers()) text += name + L": " + value + L"\r\n";
    text += L"Content-Length: " + std::to_wstring(static_cast<std::int64_t>(contentLength)) +
            L"\r\n";
    // All cookies share a single line, joined by semicolons without spaces: a=1 and b=2 give
    // "Cookie: a=1;b=2".
    if (!m_headers.Cookies().empty()) {
      text += L"Cookie: ";
      bool first = true;
      for (const auto& [name, value] : m_headers.Cookies()) {
        if (!first) text += L";";
        first = false;
        text += name + L"=" + value;
      }
      text += L"\r\n";
    }
    Inet().HttpAddRequestHeaders(request, text.c_str(), static_cast<DWORD>(text.size()),
                                 HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD);
    INTERNET_BUFFERSW buffers;
    // The full body size is announced here because the body itself follows later, in pieces,
    // through SendData.
    buffers.dwBufferTotal = contentLength;
    Inet().HttpSendRequestEx(request, &buffers, HSR_INITIATE);
    // Set only after the request went out without an exception; SendData and EndRequestEx answer
    // ERROR_INVALID_STATE while it is false.
    m_bRequestOpen.store(true);
  } catch (const Failure& e) {
    TraceFailure(L"SendRequestEx", e);
    return E_FAIL;
  } catch (...) {
    TraceUnexpected(L"SendRequestEx");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CHttpClientChannel::SendData(const void* buffer, std::uint32_t length) {
  if (!m_bRequestOpen.load()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  // Tested before the buffer, so that SendRequest with null data and length 0 sends a request
  // without a body.
  if (length == 0) return S_OK;
  if (!buffer) return E_POINTER;
  CZorUntimedLock g(m_mutex);
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  try {
    for (std::uint32_t done = 0; done < length;) {
      // Writes at most 1024 bytes at a time: 2500 bytes go out as 1024, 1024 and 452.
      const std::uint32_t piece = length - done < 1024 ? length - done : 1024;
      Inet().InternetWriteFile(m_hRequest.load(), in + done, piece);
      done += piece;
    }
  } catch (const Failure& e) {
    TraceFailure(L"SendData", e);
    return E_FAIL;
  } catch (...) {
    TraceUnexpected(L"SendData");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CHttpClientChannel::EndRequestEx() {
  if (!m_bRequestOpen.load()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  CZorUntimedLock g(m_mutex);
  try {
    Inet().HttpEndRequest(m_hRequest.load());
    // The response can be checked only once HttpEndRequest has completed the request, so these two
    // calls must keep their order.
    Inet().CheckResponse(m_hRequest.load());
  } catch (const Failure& e) {
    TraceFailure(L"EndRequestEx", e);
    return E_FAIL;
  } catch (...) {
    TraceUnexpected(L"EndRequestEx");
    return E_FAIL;
  }
  m_bRequestOpen.store(false);
  return S_OK;
}

// Takes no lock of its own: each step locks m_mutex for its own duration. The first result other
// than S_OK ends the sequence and is returned.
HRESULT CHttpClientChannel::SendRequest(const wchar_t* verb, const void* data,
                                        std::uint32_t length) {
  if (m_bClosing.load()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  HRESULT hr = SendRequestEx(verb, length);
  if (hr == S_OK) hr = SendData(data, length);
  if (hr == S_OK && m_bRequestOpen.load()) hr = EndRequestEx();
  return hr;
}

HRESULT CHttpClientChannel::ReadData(void* buffer, std::uint32_t length) {
  if (length == 0) return ERROR_INVALID_PARAMETER;
  if (!buffer) return E_POINTER;
  CZorUntimedLock g(m_mutex);
  try {
    DWORD read = 0;
    Inet().ReadAll(m_hRequest.load(), buffer, length, &read);
    // All or nothing: when 100 bytes are asked for and 60 arrive, the caller gets E_FAIL and is
    // not told the count.
    return read == length ? S_OK : E_FAIL;
  } catch (const Failure& e) {
    // After Abort these two codes are the expected outcome of closing the handles under a blocked
    // read, so they are not traced; the caller still gets E_FAIL.
    const bool quiet = m_bClosing.load() && (e.GetCode() == 12017 || e.GetCode() == 12030);
    if (!quiet) TraceFailure(L"ReadData", e);
    return E_FAIL;
  } catch (...) {
    TraceUnexpected(L"ReadData");
    return E_FAIL;
  }
}

HRESULT CHttpClientChannel::ReadHeader() {
  CZorUntimedLock g(m_mutex);
  // Tested after the lock is obtained, so an Abort made while this call was waiting is noticed.
  if (m_bClosing.load()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  try {
    DWORD bytes = 0;
    HINTERNET request = m_hRequest.load();
    // The first query passes no buffer and learns the size in bytes; the second fetches the text.
    // With a 2-byte wchar_t, 200 bytes lead to a string of 101 characters, one more than the text
    // needs.
    const DWORD first =
        Inet().HttpQueryInfo(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &bytes, nullptr);
    if (bytes == 0) return E_FAIL;
    if (bytes % sizeof(wchar_t) != 0) return ERROR_INVALID_PARAMETER;
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (first != 0 &&
        Inet().HttpQueryInfo(request, HTTP_QUERY_RAW_HEADERS_CRLF, text.data(), &size, nullptr) != 0)
      return E_FAIL;
    // Cuts the string to the size reported by the second query, dropping the spare character
    // before parsing.
    text.resize(size / sizeof(wchar_t));
    m_headers.ParseBlock(text, true);
  } catch (const Failure& e) {
    TraceFailure(L"ReadHeader", e);
    return E_FAIL;
  } catch (...) {
    TraceUnexpected(L"ReadHeader");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CHttpClientChannel::GetHeaders(IString** text, wchar_t* separator) {
  CZorUntimedLock g(m_mutex);
  return CChannelHeaders::Text(m_headers.Headers(), L": ", nullptr, text, separator);
}

HRESULT CHttpClientChannel::GetCookies(IString** text, wchar_t* separator) {
  CZorUntimedLock g(m_mutex);
  return CChannelHeaders::Text(m_headers.Cookies(), L"=", nullptr, text, separator);
}

// Cookies are kept, so they go out again with the next request.
HRESULT CHttpClientChannel::ClearHeaders() {
  CZorUntimedLock g(m_mutex);
  m_headers.Headers().clear();
  return S_OK;
}

HRESULT CHttpClientChannel::SetHeader(const wchar_t* name, const wchar_t* value) {
  CZorUntimedLock g(m_mutex);
  return CChannelHeaders::Set(m_headers.Headers(), name, value);
}

HRESULT CHttpClientChannel::GetHeader(const wchar_t* name, wchar_t* buffer, DWORD* length) {
  CZorUntimedLock g(m_mutex);
  return CChannelHeaders::Get(m_headers.Headers(), name, buffer, length);
}

HRESULT CHttpClientChannel::SetCookie(const wchar_t* name, const wchar_t* value) {
  CZorUntimedLock g(m_mutex);
  return CChannelHeaders::Set(m_headers.Cookies(), name, value);
}

HRESULT CHttpClientChannel::GetCookie(const wchar_t* name, wchar_t* buffer, DWORD* length) {
  CZorUntimedLock g(m_mutex);
  return CChannelHeaders::Get(m_headers.Cookies(), name, buffer, length);
}

HRESULT CHttpClientChannel::GetClassID(const GUID** out) {
  // The caller receives a pointer to a constant, not a copy, and must not free it.
  if (!out) return E_POINTER;
  *out = &CLSID_HttpClientChannel;
  return S_OK;
}

std::int32_t CHttpClientChannel::GetClassIndex() { return ClassIdToIndex(&CLSID_HttpClientChannel); }

// Ties each channel's class identifier to its static CreateInstance. The functions are passed as
// plain pointers, so their signature (outer, result) cannot be changed in one channel alone.
void TslRegisterChannelClasses() {
  TessalRegisterClass(CLSID_SocketNetworkChannel, &CSocketNetworkChannel::CreateInstance);
  TessalRegisterClass(CLSID_HttpClientChannel, &CHttpClientChannel::CreateInstance);
  TessalRegisterClass(CLSID_HttpServerChannel, &CHttpServerChannel::CreateInstance);
}

}  // namespace tsl
