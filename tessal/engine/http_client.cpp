/*
 * Runs HTTP requests behind calls shaped like WinINet. Sessions, connections and requests are
 * entries in one handle table, and each child copies what it needs from its parent, so the network
 * is first used when a request is sent. A caller loads the library, opens the three handles in
 * turn, adds headers, sends, writes any remaining body, ends the request, checks the response and
 * reads it. Sending runs on a worker thread under a watchdog. RawSend and RawQuery return error
 * codes, which the public wrappers turn into CRuntimeException.
 */
#include "tessal/engine/http_client.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/net/http_request.h"
#include "platform/sync/thread.h"
#include "tessal/base/trace.h"

namespace tsl {

namespace {

enum class EKind { kSession, kConnection, kRequest };

// What a handle stands for. A request keeps copies of its connection's data, so closing the
// connection first leaves it usable.
struct CInternetObject {
  EKind kind = EKind::kSession;
  std::string agent;
  std::string host;
  // Port 0 leaves the port out of the URL, so the default of the scheme applies.
  std::uint16_t port = 0;
  std::string verb;
  std::string object;
  DWORD flags = 0;
  // Flags set by a relaxed send stay with the request and count for its later sends too.
  DWORD securityFlags = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  plat::HttpRequest http;
};

// Handles are numbers that are never reused, so a closed handle can never reach another
// object; an operation holds its object for its whole length.
class CHandleTable {
 public:
  HINTERNET Add(std::shared_ptr<CInternetObject> object) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Counting starts above 0, so a valid handle is not null.
    const std::uintptr_t id = m_next++;
    m_objects.emplace(id, std::move(object));
    return reinterpret_cast<HINTERNET>(id);
  }
  // Answers null for an unknown or closed handle and for one of another kind. The shared pointer
  // keeps the object alive for the caller even if the handle is closed meanwhile.
  std::shared_ptr<CInternetObject> Find(HINTERNET handle, EKind kind) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == m_objects.end() || it->second->kind != kind) return nullptr;
    return it->second;
  }
  std::shared_ptr<CInternetObject> Remove(HINTERNET handle) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == m_objects.end()) return nullptr;
    std::shared_ptr<CInternetObject> object = std::move(it->second);
    m_objects.erase(it);
    return object;
  }

 private:
  std::mutex m_lock;
  std::uintptr_t m_next = 0x1000;
  std::unordered_map<std::uintptr_t, std::shared_ptr<CInternetObject>> m_objects;
};

CHandleTable& Handles() {
  static CHandleTable* table = new CHandleTable;  // requests may still end during exit
  return *table;
}

[[noreturn]] void Throw(DWORD code, const std::wstring& message) {
  throw CWinInet::CRuntimeException(code, message);
}

// A wrapper's failure: its message, ": " and the system's text for the code.
[[noreturn]] void Fail(DWORD code, const std::wstring& message) {
  Throw(code, message + L": " + TslSysError(code));
}

// A null pointer becomes an empty string.
std::string Narrow(const wchar_t* text) {
  return text ? plat::WideToUtf8(text) : std::string();
}

// Bytes from a server need not be UTF-8; text that does not decode as such is read in the ANSI
// code page instead.
std::wstring Wide(const std::string& text) {
  std::wstring out;
  return plat::TryUtf8ToWide(text, out) ? out : plat::AnsiToWide(text);
}

// Folds ASCII letters alone, which suits header names and verbs and does not depend on the locale.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  // For " a b " b is 1 and e is 3, so three characters are kept. Text of blanks alone gives an
  // empty string.
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A retried request may reach the server twice; only these verbs allow that.
bool IsIdempotent(const std::string& verb) {
  for (const char* v : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"})
    if (EqualNoCase(verb, v)) return true;
  return false;
}

// Splits CR LF (or LF) separated header lines into (name, value) pairs; false for a line
// without a colon.
bool ParseHeaderLines(const std::string& text,
                      std::vector<std::pair<std::string, std::string>>* out) {
  std::size_t at = 0;
  // Each pass moves past the line feed. "A: 1", CR LF, "B: 2" is 10 long: the first line ends at 5
  // and at becomes 6, the second ends at 10 and at becomes 11, which stops the loop. Blank lines
  // are skipped. After a false answer, out may hold the lines before the bad one.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    if (Trim(line).empty()) continue;
    // The first colon splits the line, so a value may contain more of them: "Host: a:80" gives
    // "Host" and "a:80".
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || Trim(line.substr(0, colon)).empty()) return false;
    out->emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return true;
}

std::string HeaderText(const wchar_t* text, DWORD length) {
  if (!text) return std::string();
  // Both 0 and 0xFFFFFFFF mean that the text ends at its terminator. Another length is an upper
  // limit in characters, and a terminator found earlier still ends the text.
  if (length == 0 || length == 0xFFFFFFFFu) return Narrow(text);
  std::size_t n = 0;
  while (n < length && text[n]) ++n;
  return plat::WideToUtf8(std::wstring_view(text, n));
}

// Adds the declared totals, not the bytes present in the buffers. The declared total may be
// larger, with the rest of the body following through InternetWriteFile.
std::uint64_t BodyTotal(const INTERNET_BUFFERSW* buffers) {
  std::uint64_t total = 0;
  for (const INTERNET_BUFFERSW* b = buffers; b; b = b->Next) total += b->dwBufferTotal;
  return total;
}

}  // namespace

CWinInet CWinInet::s_inet;
std::atomic<bool> CWinInet::s_bFirstSend{true};
std::atomic<std::int32_t> CWinInet::s_nSends{0};

CWinInet::CRuntimeException::CRuntimeException(DWORD code, const std::wstring& message)
    : m_nCode(code), m_sMessage(message), m_sWhat(plat::WideToUtf8(message)) {}

// A failed attempt leaves the flag down, so a later call tries again, but the failure is logged
// just once.
bool CWinInet::Load() {
  {
    CZorLock lock(m_mutex);
    if (lock.IsLocked() && !m_bLoaded.load() && plat::HttpLibraryInit()) m_bLoaded.store(true);
  }
  if (!m_bLoaded.load() && !m_bLoadFailReported.exchange(true))
    dprintfW(2, L"Failed connecting to WinNet Library");
  return m_bLoaded.load();
}

// Clears the flag and nothing else: new sessions are refused, while existing handles stay in the
// table.
void CWinInet::Unload() {
  CZorLock lock(m_mutex);
  if (lock.IsLocked()) m_bLoaded.store(false);
}

// The first time limits the wait for a whole send, retry included; the second is the duration
// above which a finished send is logged.
void CWinInet::SetSendTimes(DWORD watchdogMs, DWORD slowMs) {
  m_nWatchdogMs.store(watchdogMs);
  m_nSlowMs.store(slowMs);
}

HINTERNET CWinInet::InternetOpen(const wchar_t* agent) {
  if (!m_bLoaded.load()) Fail(plat::ERROR_INTERNET_INTERNAL_ERROR, L"Fail InternetOpen");
  auto session = std::make_shared<CInternetObject>();
  session->kind = EKind::kSession;
  session->agent = Narrow(agent);
  return Handles().Add(std::move(session));
}

// Records the host and port without contacting the server, so a wrong host shows up at the first
// send.
HINTERNET CWinInet::InternetConnect(HINTERNET session, const wchar_t* server, std::uint16_t port) {
  auto parent = Handles().Find(session, EKind::kSession);
  if (!parent) Fail(ERROR_INVALID_HANDLE, L"Fail InternetConnect");
  if (!server || !*server) Fail(ERROR_INVALID_PARAMETER, L"Fail InternetConnect");
  auto connection = std::make_shared<CInternetObject>();
  connection->kind = EKind::kConnection;
  connection->agent = parent->agent;
  connection->host = Narrow(server);
  connection->port = port;
  return Handles().Add(std::move(connection));
}

HINTERNET CWinInet::HttpOpenRequest(HINTERNET connection, const wchar_t* verb,
                                    const wchar_t* object, const wchar_t*, const wchar_t* referrer,
                                    const wchar_t** acceptTypes, DWORD flags, std::uintptr_t) {
  auto parent = Handles().Find(connection, EKind::kConnection);
  if (!parent) Fail(ERROR_INVALID_HANDLE, L"Fail HttpOpenRequest");
  auto request = std::make_shared<CInternetObject>();
  request->kind = EKind::kRequest;
  request->agent = parent->agent;
  request->host = parent->host;
  request->port = parent->port;
  request->verb = verb && *verb ? Narrow(verb) : "GET";
  request->object = object && *object ? Narrow(object) : "/";
  // The path is appended straight to host and port in the URL, so it must begin with a slash:
  // "img?id=1" becomes "/img?id=1".
  if (request->object.front() != '/') request->object.insert(0, 1, '/');
  request->flags = flags;
  if (referrer && *referrer) request->headers.emplace_back("Referer", Narrow(referrer));
  if (acceptTypes && *acceptTypes) {
    std::string accept;
    // The list ends with a null pointer; "a/b" and "c/d" become the one header value "a/b, c/d".
    for (const wchar_t** t = acceptTypes; *t; ++t)
      accept += (accept.empty() ? "" : ", ") + Narrow(*t);
    request->headers.emplace_back("Accept", accept);
  }
  return Handles().Add(std::move(request));
}

void CWinInet::HttpAddRequestHeaders(HINTERNET request, const wchar_t* headers, DWORD length,
                                     DWORD modifiers) {
  auto r = Handles().Find(request, EKind::kRequest);
  if (!r) Fail(ERROR_INVALID_HANDLE, L"Fail HttpAddRequestHeaders");
  std::vector<std::pair<std::string, std::string>> lines;
  // The whole text is parsed before a header is touched, so a malformed line leaves the request as
  // it was.
  if (!ParseHeaderLines(HeaderText(headers, length), &lines))
    Fail(ERROR_INVALID_PARAMETER, L"Fail HttpAddRequestHeaders");
  for (auto& [name, value] : lines) {
    auto it = r->headers.begin();
    while (it != r->headers.end() && !EqualNoCase(it->first, name)) ++it;
    // With the replace flag, an empty value deletes the first header of that name and another
    // value overwrites it. Without the flag, a value is appended even if the name is already
    // there. An empty value that deletes nothing is ignored.
    if ((modifiers & HTTP_ADDREQ_FLAG_REPLACE) && it != r->headers.end()) {
      if (value.empty())
        r->headers.erase(it);
      else
        it->second = value;
    } else if (!value.empty()) {
      r->headers.emplace_back(name, value);
    }
  }
}

// Takes effect with the next send, since RawSend copies the path under the same lock.
void CWinInet::SetTrustedCertificates(const std::string& caFile) {
  CZorUntimedLock g(m_caLock);
  m_caFile = caFile;
}

// Makes one attempt: builds the URL and headers, announces the body total, then writes the buffers
// in order. It starts again from the first buffer on each call, which is what lets SendThread
// repeat it.
DWORD CWinInet::RawSend(HINTERNET request, const INTERNET_BUFFERSW* buffers, bool relaxed) {
  auto r = Handles().Find(request, EKind::kRequest);
  if (!r) return ERROR_INVALID_HANDLE;
  if (relaxed) r->securityFlags |= kRelaxedSecurityFlags;

  plat::HttpRequestOptions options;
  const bool secure = (r->flags & INTERNET_FLAG_SECURE) != 0;
  // A colon in the host marks an IPv6 literal, which needs brackets to keep its colons apart from
  // the one before the port.
  const bool literal6 = r->host.find(':') != std::string::npos;
  options.url = std::string(secure ? "https://" : "http://") + (literal6 ? "[" : "") + r->host +
                (literal6 ? "]" : "") + (r->port ? ":" + std::to_string(r->port) : "") + r->object;
  options.method = r->verb;
  options.userAgent = r->agent;
  options.relaxedCertificates = (r->securityFlags & kRelaxedSecurityFlags) != 0;
  {
    CZorUntimedLock g(m_caLock);
    options.caFile = m_caFile;
  }
  for (const auto& [name, value] : r->headers) options.headers.push_back(name + ": " + value);
  for (const INTERNET_BUFFERSW* b = buffers; b; b = b->Next) {
    std::vector<std::pair<std::string, std::string>> extra;
    if (!ParseHeaderLines(HeaderText(b->lpcszHeader, b->dwHeadersLength), &extra))
      return ERROR_INVALID_PARAMETER;
    for (const auto& [name, value] : extra) options.headers.push_back(name + ": " + value);
  }
  if (DWORD e = r->http.Send(options, BodyTotal(buffers))) return e;
  for (const INTERNET_BUFFERSW* b = buffers; b; b = b->Next) {
    if (!b->lpvBuffer || !b->dwBufferLength) continue;
    if (DWORD e = r->http.Write(b->lpvBuffer, b->dwBufferLength)) return e;
  }
  return ERROR_SUCCESS;
}

// Lives on the stack of HttpSendRequestEx, which therefore must not return or throw while the
// worker runs. The handle is atomic because the watchdog clears it while the worker may be reading
// it.
struct CWinInet::SSendJob {
  std::atomic<HINTERNET> request{nullptr};
  const INTERNET_BUFFERSW* buffers = nullptr;  // the caller's: it waits for the worker
  std::uint32_t start = 0;
  bool idempotent = false;
  bool relaxedRetry = false;
};

DWORD CWinInet::SendThread(void* argument) {
  auto* job = static_cast<SSendJob*>(argument);
  DWORD e = s_inet.RawSend(job->request.load(), job->buffers, false);
  // The exchange lets one send in the process win, so the first-send timing is logged once. It
  // covers the first attempt, before a possible retry.
  if (s_bFirstSend.exchange(false)) {
    dprintfW(2, L"FIRST HttpSendRequestExThread took: %d ms\n",
             static_cast<int>(plat::TickCount() - job->start));
    if (e != ERROR_SUCCESS) dprintfW(2, L"FIRST HttpSendRequestEx FAILED (probably ssl cert)\n");
  }
  if (e == ERROR_SUCCESS) return 0;
  // The watchdog clears the handle when it gives up; a request that is not idempotent may
  // have reached the server and is not sent twice.
  const HINTERNET request = job->request.load();
  if (!request || !job->idempotent) return e;
  // The second attempt reuses the same request object and applies the relaxed setting captured
  // when the job was made.
  e = s_inet.RawSend(request, job->buffers, job->relaxedRetry);
  dprintfW(2, L"SECOND CWinInet::s_inet.m_pHttpSendRequestEx: %d ms\n",
           static_cast<int>(plat::TickCount() - job->start));
  return e;
}

void CWinInet::HttpSendRequestEx(HINTERNET request, INTERNET_BUFFERSW* buffersIn, DWORD) {
  SSendJob job;
  job.request.store(request);
  job.buffers = buffersIn;
  auto r = Handles().Find(request, EKind::kRequest);
  // An unknown handle just leaves this false; the worker then reports ERROR_INVALID_HANDLE through
  // its exit code.
  job.idempotent = r && IsIdempotent(r->verb);
  r.reset();
  job.relaxedRetry = m_bRelaxedRetry.load();
  job.start = plat::TickCount();

  plat::Thread worker;
  // The worker is created suspended, so it has its name before it runs.
  if (!worker.Create(&CWinInet::SendThread, &job, true)) {
    Fail(plat::GetLastError(), L"Fail HttpSendRequest");
  }
  worker.SetName("HttpSendRequestExThread");
  worker.Resume();
  // The limit covers both attempts together, as the join waits for the thread and not for a single
  // send.
  if (worker.Join(m_nWatchdogMs.load()) == WAIT_TIMEOUT) {
    // Closing the request makes the pending send return; the worker is never killed.
    job.request.store(nullptr);
    // A copy is closed because the call sets its argument to null. The caller's own handle keeps
    // its number, which no longer finds an object.
    HINTERNET handle = request;
    CloseInternetHandle(handle);
    // The job and the caller's buffers must outlive the worker, so this wait comes before the
    // throw.
    worker.Join(INFINITE);
    Fail(plat::ERROR_INTERNET_TIMEOUT, L"Timeout HttpSendRequest");
  }
  worker.Join(INFINITE);

  const std::int32_t count = ++s_nSends;
  // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 it gives 32
  // ms.
  const std::uint32_t took = plat::TickCount() - job.start;
  if (took > m_nSlowMs.load()) {
    dprintfW(2, L"%d: CWinInet::HttpSendRequestEx() took %d ms (%d bytes)\n", count,
             static_cast<int>(took), static_cast<int>(BodyTotal(buffersIn)));
  }
  // The worker's exit code is the error returned by SendThread, from the retry if there was one.
  DWORD code = 0;
  if (!worker.GetExitCode(&code)) Fail(plat::GetLastError(), L"Fail HttpSendRequest");
  if (code != 0) {
    const std::wstring text = TslSysError(code);
    Fail(code, dformat(L"Fail HttpSendRequest (%d): %s", static_cast<int>(code), text.c_str()));
  }
}

void CWinInet::HttpEndRequest(HINTERNET request) {
  auto r = Handles().Find(request, EKind::kRequest);
  if (!r) Fail(ERROR_INVALID_HANDLE, L"Fail HttpEndRequest");
  if (DWORD e = r->http.End()) Fail(e, L"Fail HttpEndRequest");
}

void CWinInet::InternetWriteFile(HINTERNET request, const void* data, DWORD size) {
  // An empty write returns before the handle is looked up, so it succeeds even on a closed
  // request.
  if (!data || size == 0) return;
  auto r = Handles().Find(request, EKind::kRequest);
  std::size_t written = 0;
  const DWORD e = r ? r->http.Write(data, size, &written) : ERROR_INVALID_HANDLE;
  // A short write counts as a failure even without an error code, and is then reported as an
  // internal error.
  if (e != ERROR_SUCCESS || written != size) {
    Fail(e ? e : plat::ERROR_INTERNET_INTERNAL_ERROR,
         dformat(L"Fail InternetWriteFile (written %d from %d)", static_cast<int>(written),
                 static_cast<int>(size)));
  }
}

// Reads until the buffer is full or the body ends: with a size of 10, pieces of 4, 4 and 2 bytes
// fill it in three passes. A smaller count in read means the body ended early in the buffer; on an
// error read holds what had arrived before it.
void CWinInet::ReadAll(HINTERNET request, void* buffer, DWORD size, DWORD* read) {
  DWORD total = 0;
  if (read) *read = 0;
  auto r = Handles().Find(request, EKind::kRequest);
  if (!r) Fail(ERROR_INVALID_HANDLE, L"Fail InternetReadFile: ");
  auto* bytes = static_cast<char*>(buffer);
  while (total < size) {
    std::size_t n = 0;
    if (DWORD e = r->http.Read(bytes + total, size - total, &n)) {
      if (read) *read = total;
      Fail(e, dformat(L"Fail InternetReadFile: %s", Wide(r->http.ErrorText()).c_str()));
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (read) *read = total;
}

DWORD CWinInet::RawQuery(HINTERNET request, DWORD level, void* buffer, DWORD* length,
                         DWORD* index) {
  auto r = Handles().Find(request, EKind::kRequest);
  if (!r) return ERROR_INVALID_HANDLE;
  if (!length) return ERROR_INVALID_PARAMETER;
  const plat::HttpRequest& http = r->http;
  // A status of 0 means that no response has been received yet.
  if (http.Status() == 0) return plat::ERROR_INTERNET_INCORRECT_HANDLE_STATE;

  std::wstring text;
  // The low 16 bits choose the item; the bits above carry flags such as the request for a number.
  switch (level & 0xFFFF) {
    case HTTP_QUERY_STATUS_CODE:
      text = std::to_wstring(http.Status());
      break;
    case HTTP_QUERY_RAW_HEADERS_CRLF: {
      std::string raw = http.StatusLine() + "\r\n";
      // Follows the wire layout: the status line, one line per header and an empty line at the
      // end.
      for (const auto& [name, value] : http.Headers()) raw += name + ": " + value + "\r\n";
      text = Wide(raw + "\r\n");
      break;
    }
    case HTTP_QUERY_CUSTOM: {
      if (!buffer) return ERROR_INVALID_PARAMETER;
      // The buffer works both ways here: it brings in the header name and later receives the
      // value. The name ends at its terminator or at the end of the buffer.
      const auto* in = static_cast<const wchar_t*>(buffer);
      std::size_t n = 0;
      while (n < *length / sizeof(wchar_t) && in[n]) ++n;
      std::string value;
      // The index picks among repeated headers of the same name, and a null index means the first.
      if (!http.Header(plat::WideToUtf8(std::wstring_view(in, n)), &value, index ? *index : 0))
        return plat::ERROR_HTTP_HEADER_NOT_FOUND;
      text = Wide(value);
      break;
    }
    default:
      return plat::ERROR_HTTP_INVALID_QUERY_REQUEST;
  }

  if (level & HTTP_QUERY_FLAG_NUMBER) {
    const DWORD number = static_cast<DWORD>(std::wcstoul(text.c_str(), nullptr, 10));
    if (!buffer || *length < sizeof number) {
      *length = sizeof number;
      return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, &number, sizeof number);
    *length = sizeof number;
  } else {
    // Lengths are in bytes. The size asked for includes the terminator, the length reported on
    // success does not: with 4-byte characters, "200" needs 16 bytes and reports 12.
    const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    if (!buffer || *length < needed) {
      *length = needed;
      return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, text.c_str(), needed);
    *length = needed - static_cast<DWORD>(sizeof(wchar_t));
  }
  // Moves on after success alone, so a caller can walk repeated headers by calling again until
  // none is found.
  if (index) ++*index;
  return ERROR_SUCCESS;
}

DWORD CWinInet::HttpQueryInfo(HINTERNET request, DWORD level, void* buffer, DWORD* length,
                              DWORD* index) {
  const DWORD e = RawQuery(request, level, buffer, length, index);
  // A buffer that is too small is returned, not thrown, because the caller can retry with the
  // length it was given.
  if (e != ERROR_SUCCESS && e != ERROR_INSUFFICIENT_BUFFER) Fail(e, L"Fail HttpQueryInfo");
  return e;
}

std::wstring CWinInet::QueryCustomHeader(HINTERNET request, const wchar_t* name) {
  const std::wstring key = name ? name : L"";
  // The name plus its terminator must fit even when it is longer than the usual 256 characters.
  std::vector<wchar_t> buffer(key.size() + 1 > 256 ? key.size() + 1 : 256);
  for (;;) {
    std::fill(buffer.begin(), buffer.end(), L'\0');
    // The name is laid in on each pass, as the query reads it from the buffer that also takes the
    // value.
    std::copy(key.begin(), key.end(), buffer.begin());
    DWORD length = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const DWORD e = RawQuery(request, HTTP_QUERY_CUSTOM, buffer.data(), &length, nullptr);
    if (e == ERROR_SUCCESS) return std::wstring(buffer.data(), length / sizeof(wchar_t));
    if (e == plat::ERROR_HTTP_HEADER_NOT_FOUND) return std::wstring();
    // Growing must make progress: a demand that fits the present buffer would repeat forever, so
    // it is thrown. A value of 300 characters asks for 301, and the second pass succeeds.
    if (e != ERROR_INSUFFICIENT_BUFFER || length / sizeof(wchar_t) <= buffer.size()) {
      Fail(e, dformat(L"Fail HttpQueryInfo(HTTP_QUERY_CUSTOM - %s)", key.c_str()));
    }
    buffer.resize(length / sizeof(wchar_t));
  }
}

// Checks two levels: the HTTP status must be 200, and even then the server may report its own
// failure in the error_code and error_message headers.
void CWinInet::CheckResponse(HINTERNET request) {
  wchar_t status[1024] = {};  // 2048 bytes in the system's 16-bit characters
  DWORD length = sizeof status;
  if (DWORD e = RawQuery(request, HTTP_QUERY_STATUS_CODE, status, &length, nullptr))
    Throw(e, L"Fail HttpQueryInfo(HTTP_QUERY_STATUS_CODE)");
  const long code = std::wcstol(status, nullptr, 10);
  if (code != 200)
    Throw(static_cast<DWORD>(code),
          dformat(L"Fail HTTP request (HTTP status: %d)", static_cast<int>(code)));

  std::wstring errorCode, errorMessage;
  try {
    errorCode = QueryCustomHeader(request, L"error_code");
    errorMessage = QueryCustomHeader(request, L"error_message");
  } catch (const CRuntimeException&) {
    // Error headers that cannot be read count as absent, since the status was already 200.
    return;
  }
  // The message decides: an error code without one passes. A code that is not a number is thrown
  // as 0.
  if (!errorMessage.empty()) {
    dprintfW(1, L"HTTP ERROR: %s\n", errorMessage.c_str());
    Throw(static_cast<DWORD>(std::wcstol(errorCode.c_str(), nullptr, 10)), errorMessage);
  }
}

void CWinInet::CloseInternetHandle(HINTERNET& handle) {
  if (!handle) return;
  std::shared_ptr<CInternetObject> object = Handles().Remove(handle);
  // Abort makes an operation pending on another thread return; that thread's shared pointer keeps
  // the object until it is done. Closing a session or connection leaves the handles made from it
  // open.
  if (object && object->kind == EKind::kRequest) object->http.Abort();
  handle = nullptr;
}

}  // namespace tsl
