/*
 * Serves one side of the protocol on an HTTP request context that a host attaches with SetContext
 * and that the channel does not own. Operations on the context or the headers take m_mutex with
 * the engine's time-out, while m_contextLock guards just the pointer and is held briefly. Where
 * both are held, m_mutex is taken first; Abort lets go of m_contextLock before it asks for
 * m_mutex. ReadHeader fills m_headers from the request and SendResponseHeader sends what m_headers
 * then holds. Many failures are positive codes, so callers compare with S_OK.
 */
#include "tessal/channels/http_server_channel.h"

#include <array>
#include <new>
#include <string>

#include "platform/net/http_server.h"
#include "tessal/base/text_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/class_factory.h"
#include "tessal/server/tessal_config.h"

namespace tsl {

const IID IID_IHttpServerNetworkChannel = {
    0x4D791DA2, 0x6776, 0x464C, {0x9C, 0x95, 0xE1, 0x2D, 0x8C, 0xC7, 0x60, 0x67}};

namespace {

// The answer when no context is attached. Abort also returns it after a cancel that went through.
constexpr HRESULT kNotActive = 5023;
constexpr DWORD kNoConnection = 1229;
constexpr DWORD kTooManyChunks = 534;
// Position of "Cookie" in kNames, counted from 0. ReadHeader splits this header into single
// cookies instead of storing it whole, so the two must be changed together.
constexpr int kCookieIndex = 25;

// Indexed by the platform's known-header number, the same index that KnownHeader takes. The order
// is therefore fixed: an entry moved or left out would file values under the wrong name.
constexpr std::array<const wchar_t*, plat::kKnownRequestHeaderCount> kNames = {
    L"Cache-Control",     L"Connection",        L"Date",
    L"Keep-Alive",        L"Pragma",            L"Trailer",
    L"Transfer-Encoding", L"Upgrade",           L"Via",
    L"Warning",           L"Allow",             L"Content-Length",
    L"Content-Type",      L"Content-Encoding",  L"Content-Language",
    L"Content-Location",  L"Content-Md5",       L"Content-Range",
    L"Expires",           L"Last-Modified",     L"Accept",
    L"Accept-Charset",    L"Accept-Encoding",   L"Accept-Language",
    L"Authorization",     L"Cookie",            L"Expect",
    L"From",              L"Host",              L"If-Match",
    L"If-Modified-Since", L"If-None-Match",     L"If-Range",
    L"If-Unmodified-Since", L"Max-Forwards",    L"Proxy-Authorization",
    L"Referer",           L"Range",             L"Te",
    L"Translate",         L"UserAgent"};

std::wstring Widen(const std::string& text) { return zor_from_utf8(text.c_str()); }

// Affects the trace alone; SendData returns the code to its caller whether or not anything is
// printed.
void TraceSendFailure(DWORD code) {
  if (Conf::IsServerBuild()) return;
  switch (code) {
    case ERROR_NOT_ENOUGH_MEMORY:
      dprintfW(2, L"CHttpServerChannel::SendData(), There is insufficient memory to perform the operation.\n");
      break;
    case ERROR_INVALID_PARAMETER:
      dprintfW(2, L"CHttpServerChannel::SendData(), An invalid value was passed in one of the parameters.\n");
      break;
    case kTooManyChunks:
      dprintfW(2, L"CHttpServerChannel::SendData(), More than 65535 chunks have been added to the response.\n");
      break;
    case kNoConnection:
      dprintfW(2, L"CHttpServerChannel::SendData(), An operation was attempted on a nonexistent network connection.\n");
      break;
    default:
      dprintfW(2, L"CHttpServerChannel::SendData(), Unknown error");
  }
}

// ERROR_HANDLE_EOF also arrives here when a read succeeded without bytes, because ReadData turns
// that case into this code first.
void TraceReadFailure(DWORD code) {
  if (Conf::IsServerBuild()) return;
  switch (code) {
    case ERROR_NOT_ENOUGH_MEMORY:
      dprintfW(2, L"CHttpServerChannel::ReadData(), There is insufficient memory to perform the operation.\n");
      break;
    case ERROR_HANDLE_EOF:
      dprintfW(2, L"CHttpServerChannel::ReadData(), There is is no remaining data to be read.\n");
      break;
    case ERROR_INVALID_PARAMETER:
      dprintfW(2, L"CHttpServerChannel::ReadData(), An invalid value was passed in one of the parameters.\n");
      break;
    case kNoConnection:
      dprintfW(2, L"CHttpServerChannel::ReadData(), The byte count for the current request is incorrect.\n");
      break;
    default:
      dprintfW(2, L"CHttpServerChannel::ReadData(), Unknown error");
  }
}

}  // namespace

CHttpServerChannel::CHttpServerChannel(IUnknown* outer)
    : CZorUnknown(L"CHttpServerChannel", outer) {}

CHttpServerChannel::~CHttpServerChannel() = default;

IZorNonDelegatingUnknown* CHttpServerChannel::CreateInstance(IUnknown* outer, HRESULT* result) {
  // The object starts with a reference count of 0 and without a context, so a host must call
  // SetContext before data can flow.
  auto* channel = new (std::nothrow) CHttpServerChannel(outer);
  if (!channel && result) *result = E_OUTOFMEMORY;
  return channel;
}

HRESULT CHttpServerChannel::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // Each cast picks the base that belongs to the identifier. The object has several interface
  // bases at different addresses, so passing plain this would hand out the wrong one.
  if (iid == IID_INetworkChannel || iid == IID_IServerNetworkChannel)
    return ZorGetInterface(static_cast<IServerNetworkChannel*>(this), out);
  if (iid == IID_IHttpServerNetworkChannel)
    return ZorGetInterface(static_cast<IHttpServerNetworkChannel*>(this), out);
  if (iid == IID_IClass) return ZorGetInterface(static_cast<IClass*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

const wchar_t* CHttpServerChannel::KnownHeaderName(int index) {
  if (index < 0 || index >= plat::kKnownRequestHeaderCount) return nullptr;
  return kNames[static_cast<std::size_t>(index)];
}

// The pointer is used after m_contextLock is released. Callers that go on to use it hold m_mutex,
// which SetContext and the clearing step of Abort also need, so it is not exchanged under them.
plat::HttpRequestContext* CHttpServerChannel::Context() {
  CZorUntimedLock g(m_contextLock);
  return m_pContext;
}

// Waits for a running read or send to finish before the pointer changes, and frees nothing. On
// WAIT_TIMEOUT the old context is still attached, so a host that detaches with null must check the
// result before it frees the context.
HRESULT CHttpServerChannel::SetContext(plat::HttpRequestContext* context) {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  CZorUntimedLock g(m_contextLock);
  m_pContext = context;
  return S_OK;
}

HRESULT CHttpServerChannel::Close() {
  // Answers at once on a detached channel instead of waiting for m_mutex. The test is repeated
  // under the lock, because the context may have been detached during the wait.
  if (!Context()) return kNotActive;
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  plat::HttpRequestContext* context = Context();
  if (!context) return kNotActive;
  // Cancels the I/O but leaves the context attached, so IsConnected still answers true; Abort is
  // what clears the pointer.
  return static_cast<HRESULT>(context->CancelIo());
}

HRESULT CHttpServerChannel::Abort() {
  {
    // The cancel runs under the pointer's lock only, so that a host detaching the context
    // cannot free it in between, and a read blocked under m_mutex returns.
    CZorUntimedLock g(m_contextLock);
    if (!m_pContext) return kNotActive;
    m_pContext->CancelIo();
  }
  // Taken only after m_contextLock was released above. Asking for m_mutex while holding it could
  // deadlock with a method that holds m_mutex and calls Context(). When this wait times out the
  // pointer stays attached.
  CZorLock lock(m_mutex);
  if (lock.IsLocked()) {
    CZorUntimedLock g(m_contextLock);
    m_pContext = nullptr;
  }
  return kNotActive;
}

bool CHttpServerChannel::IsConnected() { return Context() != nullptr; }

HRESULT CHttpServerChannel::ReadData(void* buffer, std::uint32_t length) {
  if (!buffer) return E_POINTER;
  if (length == 0) return ERROR_INVALID_PARAMETER;
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  plat::HttpRequestContext* context = Context();
  if (!context) return kNotActive;
  std::uint32_t done = 0;
  // Repeats until the whole length has arrived, as one read may bring less: for 100 bytes, a read
  // of 60 is followed by one for the remaining 40 at offset 60. If the body ends after the 60, the
  // caller gets ERROR_HANDLE_EOF and is not told the count.
  while (done < length) {
    std::size_t got = 0;
    DWORD code = context->ReadBody(static_cast<std::uint8_t*>(buffer) + done, length - done, &got);
    // A read that reports success without bytes makes no progress: the body has ended.
    if (code == ERROR_SUCCESS && got == 0) code = ERROR_HANDLE_EOF;
    if (code != ERROR_SUCCESS) {
      TraceReadFailure(code);
      return static_cast<HRESULT>(code);
    }
    done += static_cast<std::uint32_t>(got);
  }
  return S_OK;
}

HRESULT CHttpServerChannel::SendData(const void* buffer, std::uint32_t length) {
  if (!Context()) return kNotActive;
  if (!buffer) return E_POINTER;
  // A length of 0 is refused here, whereas the client channel's SendData accepts it as S_OK.
  if (length == 0) return ERROR_INVALID_PARAMETER;
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  plat::HttpRequestContext* context = Context();
  // Reached when the context was detached between the first test and obtaining the lock.
  if (!context) return E_FAIL;  // no response
  // Buffering is turned off and each chunk is flushed, so data leaves with the call that sent it.
  // The response headers must therefore be set through SendResponseHeader before the first
  // SendData.
  context->DisableBuffering();
  const DWORD code = context->WriteChunk(buffer, length);
  if (code != ERROR_SUCCESS) {
    TraceSendFailure(code);
    return static_cast<HRESULT>(code);
  }
  return static_cast<HRESULT>(context->Flush());
}

HRESULT CHttpServerChannel::ReadHeader() {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  plat::HttpRequestContext* context = Context();
  if (!context) return E_FAIL;
  HeaderMap& headers = m_headers.Headers();
  HeaderMap& cookies = m_headers.Cookies();
  // Headers set earlier with SetHeader are dropped too, since request and response share the same
  // map.
  headers.clear();
  for (int i = 0; i < plat::kKnownRequestHeaderCount; ++i) {
    const std::string value = context->KnownHeader(i);
    // A header that is present with an empty value is treated like an absent one.
    if (value.empty()) continue;
    if (i != kCookieIndex) {
      headers.emplace(kNames[static_cast<std::size_t>(i)], Widen(value));
      continue;
    }
    const std::wstring text = Widen(value);
    std::size_t start = 0;
    // Splits at semicolons: "a=1; b=2;c" gives a with 1, b with 2 and c with an empty value. The
    // last part sets end to the text's size and start to one beyond it, which ends the loop.
    while (start <= text.size()) {
      std::size_t end = text.find(L';', start);
      if (end == std::wstring::npos) end = text.size();
      const std::wstring part = text.substr(start, end - start);
      start = end + 1;
      const std::size_t eq = part.find(L'=');
      // Only the first equals sign separates, so "k=x=y" gives k the value "x=y". Blanks around
      // name and value are trimmed.
      std::wstring name = tsl_trim(eq == std::wstring::npos ? part : part.substr(0, eq));
      std::wstring cookie = eq == std::wstring::npos ? std::wstring() : tsl_trim(part.substr(eq + 1));
      // Skips the nameless parts left by a trailing semicolon or by two in a row.
      if (!name.empty()) cookies.emplace(std::move(name), std::move(cookie));
    }
  }
  for (const auto& [name, value] : context->OtherHeaders())
    headers.emplace(Widen(name), Widen(value));
  return S_OK;
}

HRESULT CHttpServerChannel::GetHeaders(IString** text, wchar_t* separator) {
  // Stands in when the caller passes no separator pointer, so that Text is given a place to write
  // to in either case.
  wchar_t unused = 0;
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  return CChannelHeaders::Text(m_headers.Headers(), L": ", nullptr, text,
                               separator ? separator : &unused);
}

HRESULT CHttpServerChannel::GetCookies(IString** text, wchar_t* separator) {
  wchar_t unused = 0;
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  return CChannelHeaders::Text(m_headers.Cookies(), L"=", nullptr, text,
                               separator ? separator : &unused);
}

// Removes the headers but keeps the cookies. Called between ReadHeader and SetHeader, it keeps the
// request's headers out of the response.
HRESULT CHttpServerChannel::ClearHeaders() {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  m_headers.Headers().clear();
  return S_OK;
}

HRESULT CHttpServerChannel::SetHeader(const wchar_t* name, const wchar_t* value) {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  return CChannelHeaders::Set(m_headers.Headers(), name, value);
}

HRESULT CHttpServerChannel::GetHeader(const wchar_t* name, wchar_t* buffer, DWORD* length) {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  return CChannelHeaders::Get(m_headers.Headers(), name, buffer, length);
}

HRESULT CHttpServerChannel::SetCookie(const wchar_t* name, const wchar_t* value) {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  return CChannelHeaders::Set(m_headers.Cookies(), name, value);
}

HRESULT CHttpServerChannel::GetCookie(const wchar_t* name, wchar_t* buffer, DWORD* length) {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  return CChannelHeaders::Get(m_headers.Cookies(), name, buffer, length);
}

HRESULT CHttpServerChannel::GetVerb(wchar_t* buffer, DWORD* length) {
  if (!length) return ERROR_INVALID_PARAMETER;
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  plat::HttpRequestContext* context = Context();
  if (!context) return kNotActive;
  const std::wstring verb = Widen(context->Method());
  // Other methods, such as HEAD, end in E_FAIL; the comparison is case-sensitive.
  if (verb != L"POST" && verb != L"GET") return E_FAIL;
  // The verb is put into a map of one entry so that CChannelHeaders::Get applies the same buffer
  // and length rules as for GetHeader.
  HeaderMap one;
  one.emplace(L"Verb", verb);
  return CChannelHeaders::Get(one, L"Verb", buffer, length);
}

HRESULT CHttpServerChannel::SendResponseHeader() {
  CZorLock lock(m_mutex);
  if (!lock.IsLocked()) return lock.Result();
  plat::HttpRequestContext* context = Context();
  if (!context) return kNotActive;
  // Clear has to come before the loops, which then fill the response from m_headers. Whatever
  // ReadHeader stored there and nobody removed is sent as well.
  context->Clear();
  context->DisableBuffering();
  DWORD result = ERROR_SUCCESS;
  for (const auto& [name, value] : m_headers.Headers())
    result = context->SetHeader(zor_to_utf8(name.c_str()), zor_to_utf8(value.c_str()), true);
  // Each cookie gets a Set-Cookie header of its own: the name sid with the value 7 becomes
  // "Set-Cookie: sid=7".
  for (const auto& [name, value] : m_headers.Cookies())
    result = context->SetHeader("Set-Cookie", zor_to_utf8((name + L"=" + value).c_str()), false);
  return static_cast<HRESULT>(result);
}

HRESULT CHttpServerChannel::GetClassID(const GUID** out) {
  // Hands out the address of a constant that outlives the channel; the caller does not free it.
  if (!out) return E_POINTER;
  *out = &CLSID_HttpServerChannel;
  return S_OK;
}

std::int32_t CHttpServerChannel::GetClassIndex() { return ClassIdToIndex(&CLSID_HttpServerChannel); }

}  // namespace tsl
