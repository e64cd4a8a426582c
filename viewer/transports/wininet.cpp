/*
 * Hands out numeric handles for HTTP sessions, connections and requests and maps them to shared
 * SHandle objects, whose plat::HttpRequest does the transfer. The call order is session,
 * connection, request, then the send; after HttpSendRequestEx come the body writes and
 * HttpEndRequest, and last CheckStatus and the reads. Calls look the handle up under g_handleLock,
 * take a shared reference and do their transfer outside the lock, so one slow request does not
 * hold up the others. HttpSendRequestEx and the relaxed retry of HttpSendRequest run on a worker
 * that reports back through an SSendJob.
 */
#include "viewer/transports/wininet.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/net/http_request.h"
#include "platform/sync/waitable.h"
#include "viewer/foundation/app_state.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/worker_thread.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/worker_start.h"
#include "viewer/core/debug_trace.h"

namespace {

// Used twice: as the caller's wait for a send worker and as the connect time-out put into the
// request options.
constexpr DWORD kSendWaitMs = 60000;
constexpr DWORD kGraceMs = 500;

enum EHandleKind { HANDLE_SESSION, HANDLE_CONNECTION, HANDLE_REQUEST };

struct SHandle {
  EHandleKind kind = HANDLE_SESSION;
  std::wstring agent;
  std::wstring host;
  int port = 0;
  // Keeps the session or connection object alive even after its own handle has been closed.
  std::shared_ptr<SHandle> parent;
  // Requests.
  plat::HttpRequestOptions options;
  DWORD securityFlags = 0;
  plat::HttpRequest http;
};

// Guards g_handles and g_nextHandle, not the fields of the SHandle objects behind them.
std::mutex g_handleLock;
std::map<std::uintptr_t, std::shared_ptr<SHandle>> g_handles;
std::uintptr_t g_nextHandle = 0x1000;
std::atomic<bool> g_firstRequest{true};

// The number is stepped before use, so the first handle is 0x1004 and the next 0x1008. Handles are
// map keys and must not be dereferenced.
HINTERNET Register(std::shared_ptr<SHandle> handle) {
  std::lock_guard<std::mutex> hold(g_handleLock);
  const std::uintptr_t id = (g_nextHandle += 4);
  g_handles[id] = std::move(handle);
  return reinterpret_cast<HINTERNET>(id);
}

// Returns a shared copy, so the object survives a close by another thread while the caller still
// works on it. A handle of the wrong kind is treated like an unknown one.
std::shared_ptr<SHandle> Find(HINTERNET h, EHandleKind kind, const wchar_t* text) {
  std::shared_ptr<SHandle> found;
  {
    std::lock_guard<std::mutex> hold(g_handleLock);
    auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(h));
    if (it != g_handles.end() && it->second->kind == kind) found = it->second;
  }
  if (!found) throw CRuntimeException(static_cast<int>(ERROR_INVALID_HANDLE), L"%s", text);
  return found;
}

// The text goes in as an argument of "%s", so a percent sign in it is not taken as a format.
[[noreturn]] void Fail(DWORD code, const wchar_t* text) {
  throw CRuntimeException(static_cast<int>(code), L"%s", text);
}

std::string Scheme(DWORD flags) { return (flags & INTERNET_FLAG_SECURE) ? "https" : "http"; }

// The send of one request head on its worker.
struct SSendJob {
  // The job's own reference: the request stays valid for the worker even if the caller has timed
  // out and the handle is closed.
  std::shared_ptr<SHandle> request;
  std::uint64_t length = 0;
  bool withBody = true;
  bool first = false;
  plat::Event done{true, false};
  std::atomic<DWORD> exitCode{0};
};

// Without a body the request is also ended here. With a body it stays open for InternetWriteFile,
// and HttpEndRequest ends it.
DWORD SendOnce(SHandle& r, const SSendJob& job) {
  DWORD e = r.http.Send(r.options, job.length);
  if (e == ERROR_SUCCESS && !job.withBody) e = r.http.End();
  return e;
}

int SendWorker(void* argument) {
  // The argument is a heap-allocated shared_ptr that now belongs to this worker; the holder frees
  // it on return and drops the worker's share of the job.
  std::unique_ptr<std::shared_ptr<SSendJob>> holder(static_cast<std::shared_ptr<SSendJob>*>(argument));
  SSendJob& job = **holder;
  try {
    const std::uint32_t t0 = plat::TickCount();
    DWORD e = SendOnce(*job.request, job);
    if (job.first) {
      DebugTrace(L"FIRST HttpSendRequestExThread took: %d ms (time since global startup: %d ms)\n",
                 static_cast<int>(plat::TickCount() - t0), static_cast<int>(plat::TickCount()));
      if (e != ERROR_SUCCESS) DebugTrace(L"FIRST HttpSendRequestEx FAILED (probably ssl cert)\n");
      g_firstRequest = false;
    }
    // One retry with relaxed certificate checks, made only when the settings allow it. A cancelled
    // send is left out, so that an aborted request is not started again.
    if (e != ERROR_SUCCESS && e != plat::ERROR_INTERNET_OPERATION_CANCELLED &&
        GetTransportSettings().allowCertificateErrors) {
      job.request->securityFlags |= kIgnoreCertificateErrors;
      job.request->options.relaxedCertificates = true;
      e = SendOnce(*job.request, job);
      // t0 is not reset, so this time covers both attempts.
      DebugTrace(L"SECOND WinInet.m_pHttpSendRequestEx: %d ms\n",
                 static_cast<int>(plat::TickCount() - t0));
    }
    job.exitCode = e;
  } catch (...) {
    DebugTrace(L"Exception caught in HttpSendRequestExThread\n");
    job.exitCode = 0;
  }
  // Set after exitCode is stored and on the exception path too, so that a waiting caller wakes
  // early and then reads the final value.
  job.done.Set();
  return 0;
}

}  // namespace

CWinInet& CWinInet::GetInstance() {
  static CWinInet* instance = new CWinInet;  // stays for the process
  return *instance;
}

CWinInet::CWinInet() {
  // A failed start is only remembered here. InternetOpen then refuses to make a session, and
  // without one neither a connection nor a request can be opened.
  m_loaded = plat::HttpLibraryInit();
  if (!m_loaded) DebugTrace(L"Failed connecting to WinNet Library!\n");
}

bool CWinInet::IsFirstRequest() const { return g_firstRequest.load(); }

HINTERNET CWinInet::InternetOpen(const std::wstring& agent) {
  if (!m_loaded) Fail(plat::ERROR_INTERNET_INTERNAL_ERROR, L"Fail InternetOpen");
  auto h = std::make_shared<SHandle>();
  h->kind = HANDLE_SESSION;
  h->agent = agent;
  return Register(std::move(h));
}

HINTERNET CWinInet::InternetConnect(HINTERNET session, const std::wstring& host, int port) {
  auto s = Find(session, HANDLE_SESSION, L"Fail InternetConnect");
  // Ports 1 to 65535 pass; 0, negative values and 65536 are refused. Nothing is sent yet, the host
  // and port are only stored for the request URL.
  if (host.empty() || port <= 0 || port > 65535)
    Fail(plat::ERROR_INTERNET_INVALID_URL, L"Fail InternetConnect");
  auto h = std::make_shared<SHandle>();
  h->kind = HANDLE_CONNECTION;
  h->host = host;
  h->port = port;
  h->parent = std::move(s);
  return Register(std::move(h));
}

// Turns the stored connection and the flags into complete send options; the request itself goes
// out with one of the send calls. Flags that are not tested here have no effect on the request.
HINTERNET CWinInet::HttpOpenRequest(HINTERNET connection, const wchar_t* verb,
                                    const std::wstring& object, DWORD flags) {
  auto c = Find(connection, HANDLE_CONNECTION, L"Fail HttpOpenRequest");
  auto h = std::make_shared<SHandle>();
  h->kind = HANDLE_REQUEST;
  h->parent = c;
  std::string path = Narrow(object);
  if (path.empty() || path[0] != '/') path = "/" + path;
  h->options.url = Scheme(flags) + "://" + Narrow(c->host) + ":" + std::to_string(c->port) + path;
  h->options.method = Narrow(verb ? verb : L"GET");
  h->options.userAgent = Narrow(c->parent ? c->parent->agent : L"");
  h->options.connectTimeoutMs = kSendWaitMs;
  h->options.proxy = ProxyForUrl(h->options.url);
  const STransportSettings settings = GetTransportSettings();
  h->options.caFile = settings.caFile;
  // Either flag is enough, but the transport settings must permit it as well. Both act on the same
  // relaxedCertificates switch.
  if ((flags & (INTERNET_FLAG_IGNORE_CERT_CN_INVALID | INTERNET_FLAG_IGNORE_CERT_DATE_INVALID)) &&
      settings.allowCertificateErrors) {
    h->options.relaxedCertificates = true;
  }
  if (flags & INTERNET_FLAG_PRAGMA_NOCACHE) h->options.headers.push_back("Pragma: no-cache");
  return Register(std::move(h));
}

void CWinInet::HttpAddRequestHeaders(HINTERNET request, const std::wstring& line) {
  auto r = Find(request, HANDLE_REQUEST, L"Fail HttpAddRequestHeaders");
  const std::string text = Narrow(line);
  const std::size_t colon = text.find(':');
  // A line without a colon, or with nothing before it, is dropped silently.
  if (colon == std::string::npos || colon == 0) return;
  const std::string name = text.substr(0, colon);
  for (const std::string& have : r->options.headers) {
    // The colon must stand right after the name, so a present "Accept-Language: x" does not block
    // adding "Accept: y". The size test comes first to keep the index inside the string.
    if (have.size() > name.size() && have[name.size()] == ':' &&
        plat::Utf8ToWide(have.substr(0, name.size())) == plat::Utf8ToWide(name))
      return;
  }
  r->options.headers.push_back(text);
}

void CWinInet::SetSecurityFlags(HINTERNET request, DWORD flags) {
  auto r = Find(request, HANDLE_REQUEST, L"Fail InternetSetOption");
  r->securityFlags |= flags;
  // Flags add up over calls, and the checks are relaxed once all bits of 0x3180 are present:
  // 0x3000 alone does nothing, a later 0x0180 completes the set.
  if ((r->securityFlags & kIgnoreCertificateErrors) == kIgnoreCertificateErrors)
    r->options.relaxedCertificates = true;
}

void CWinInet::HttpSendRequestEx(HINTERNET request, DWORD bodyLength) {
  auto r = Find(request, HANDLE_REQUEST, L"Fail HttpSendRequest");
  auto job = std::make_shared<SSendJob>();
  job->request = r;
  job->length = bodyLength;
  // Read once for the job; sends that start together can all count as first.
  job->first = g_firstRequest.load();
  const std::uint32_t t0 = plat::TickCount();
  // The worker gets its own share of the job, so the job outlives whichever side finishes first.
  auto* argument = new std::shared_ptr<SSendJob>(job);
  if (!StartWorker("HttpSendRequestExThread", nullptr, &SendWorker, argument)) {
    // No worker was started, so nobody else will free the argument.
    delete argument;
    Fail(ERROR_NOT_ENOUGH_MEMORY, L"Fail HttpSendRequest");
  }
  if (job->done.Wait(kSendWaitMs) != WAIT_OBJECT_0) {
    // While the main frame is closing, a stuck send ends the process at once, without running
    // destructors or exit handlers.
    if (MainFrameClosing.load()) std::_Exit(-1);
    r->http.Abort();  // the pending send returns
    // Gives the aborted worker up to 500 ms to finish. The result does not matter: the call fails
    // as a time-out even if the send completes in this span.
    job->done.Wait(kGraceMs);
    Fail(plat::ERROR_INTERNET_TIMEOUT, L"Timeout HttpSendRequest");
  }
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
  // 32.
  const std::uint32_t took = plat::TickCount() - t0;
  if (took > 10000) {
    DebugTrace(L"%d: CWinInet::HttpSendRequestEx() took %d ms (%d bytes)\n",
               static_cast<int>(plat::TickCount()), static_cast<int>(took),
               static_cast<int>(bodyLength));
  }
  if (const DWORD code = job->exitCode.load()) Fail(code, L"Fail HttpSendRequest");
}

void CWinInet::HttpSendRequest(HINTERNET request) {
  auto r = Find(request, HANDLE_REQUEST, L"Fail HttpSendRequest");
  // Only carries the length and the no-body choice for SendOnce; its request pointer stays empty
  // because SendOnce is given the request directly.
  SSendJob direct;
  direct.length = 0;
  direct.withBody = false;
  const DWORD e = SendOnce(*r, direct);
  if (e == ERROR_SUCCESS) return;
  if (e == plat::ERROR_INTERNET_OPERATION_CANCELLED || !GetTransportSettings().allowCertificateErrors)
    Fail(e, L"Fail HttpSendRequest");
  // Certificate errors are allowed: once more with the checks relaxed, on a worker.
  r->securityFlags |= kIgnoreCertificateErrors;
  r->options.relaxedCertificates = true;
  // `first` keeps its default of false, so this send does not clear g_firstRequest. SendWorker can
  // retry by itself, so one call may make up to three attempts.
  auto job = std::make_shared<SSendJob>();
  job->request = r;
  job->withBody = false;
  auto* argument = new std::shared_ptr<SSendJob>(job);
  if (!StartWorker("HttpSendRequestThread", nullptr, &SendWorker, argument)) {
    delete argument;
    Fail(ERROR_NOT_ENOUGH_MEMORY, L"Fail HttpSendRequest (thread exit");
  }
  if (job->done.Wait(kSendWaitMs) != WAIT_OBJECT_0) {
    // In silent mode no question is asked and the time-out goes straight to the abort below.
    if (!SilentMode.load()) {
      if (MainFrameClosing.load()) std::_Exit(-1);
      CTransEngine* trans = CTransEngine::GetInstance();
      const int button = TransMessageBoxEx(nullptr, trans->LoadString(22064).c_str(),
                                           trans->LoadString(22065).c_str(),
                                           0x10 | 0x1 | 0x1000 /* stop, OK/Cancel, system modal */,
                                           1);
      // Button 2 is Cancel and ends the process; any other answer goes on to abort the request and
      // throw the time-out.
      if (button == 2) std::_Exit(-1);
    }
    r->http.Abort();
    job->done.Wait(kGraceMs);
    Fail(plat::ERROR_INTERNET_TIMEOUT, L"Timeout HttpSendRequest");
  }
  if (const DWORD code = job->exitCode.load()) Fail(code, L"Fail HttpSendRequest");
}

void CWinInet::InternetWriteFile(HINTERNET request, const void* data, DWORD size) {
  auto r = Find(request, HANDLE_REQUEST, L"Fail InternetWriteFile");
  std::size_t taken = 0;
  const DWORD e = r->http.Write(data, size, &taken);
  // A short write counts as a failure even when no error was reported; ERROR_INVALID_PARAMETER
  // then stands in, so the exception never carries code 0.
  if (e != ERROR_SUCCESS || taken != size) {
    throw CRuntimeException(static_cast<int>(e ? e : ERROR_INVALID_PARAMETER),
                            L"Fail InternetWriteFile (written %d from %d)", static_cast<int>(taken),
                            static_cast<int>(size));
  }
}

void CWinInet::HttpEndRequest(HINTERNET request) {
  auto r = Find(request, HANDLE_REQUEST, L"Fail HttpEndRequest");
  if (const DWORD e = r->http.End()) Fail(e, L"Fail HttpEndRequest");
}

bool CWinInet::HttpQueryInfo(HINTERNET request, DWORD level, std::wstring& value) {
  auto r = Find(request, HANDLE_REQUEST, L"Fail HttpQueryInfo");
  // Cleared up front, so a false return or a failure leaves no old text behind.
  value.clear();
  // A status of 0 is taken to mean that there is no response to ask about yet.
  if (r->http.Status() == 0) Fail(plat::ERROR_INTERNET_INCORRECT_HANDLE_STATE, L"Fail HttpQueryInfo");
  std::string text;
  switch (level) {
    case HTTP_QUERY_STATUS_CODE:
      value = std::to_wstring(r->http.Status());
      return true;
    case HTTP_QUERY_CONTENT_TYPE:
      if (!r->http.Header("Content-Type", &text)) return false;
      break;
    case HTTP_QUERY_CONTENT_LENGTH:
      if (!r->http.Header("Content-Length", &text)) return false;
      break;
    case HTTP_QUERY_RAW_HEADERS_CRLF:
      // Rebuilds the header block in wire form: status line, one "name: value" line per header,
      // then an empty line.
      text = r->http.StatusLine() + "\r\n";
      for (const auto& [name, v] : r->http.Headers()) text += name + ": " + v + "\r\n";
      text += "\r\n";
      break;
    default:
      Fail(plat::ERROR_HTTP_INVALID_QUERY_REQUEST, L"Fail HttpQueryInfo");
  }
  value = Widen(text);
  return true;
}

std::wstring CWinInet::QueryCustomHeader(HINTERNET request, const std::wstring& name) {
  auto r = Find(request, HANDLE_REQUEST, L"Fail HttpQueryInfo(HTTP_QUERY_CUSTOM)");
  std::string text;
  // An absent header and one with an empty value look the same to the caller, which suits the test
  // in CheckStatus.
  if (!r->http.Header(Narrow(name), &text)) return std::wstring();
  return Widen(text);
}

void CWinInet::CheckStatus(HINTERNET request) {
  std::wstring text;
  try {
    HttpQueryInfo(request, HTTP_QUERY_STATUS_CODE, text);
  } catch (CBaseException& e) {
    // Keeps the error number of the failed query but replaces its text, so the message names the
    // status query.
    Fail(static_cast<DWORD>(e.GetCode()), L"Fail HttpQueryInfo(HTTP_QUERY_STATUS_CODE)");
  }
  const int status = std::atoi(Narrow(text).c_str());
  // Only 200 passes; other success codes such as 204 throw too.
  if (status != 200) throw CStatusException(status, L"Fail HTTP request (HTTP status: %d)", status);
  std::wstring code, message;
  // A failure to read these headers is not an error in itself. If the second query throws, a code
  // already read still counts below.
  try {
    code = QueryCustomHeader(request, L"error_code");
    message = QueryCustomHeader(request, L"error_message");
  } catch (...) {
  }
  if (!code.empty() || !message.empty()) {
    // A code that is not a number becomes 0 through atoi, and the message may be empty when only
    // the code was sent.
    throw CServerException(std::atoi(Narrow(code).c_str()), L"%s", message.c_str());
  }
}

DWORD CWinInet::InternetReadFileChunk(HINTERNET request, void* buffer, DWORD size) {
  auto r = Find(request, HANDLE_REQUEST, L"Fail InternetReadFile");
  DWORD total = 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  // One read may deliver less than asked for, so reads are joined: with size 10, reads of 4, 4 and
  // 2 return 10, while 4 and then 0 return 4.
  while (total < size) {
    std::size_t n = 0;
    if (const DWORD e = r->http.Read(out + total, size - total, &n)) {
      // Does not throw for a handle closed meanwhile, so the read error stays the one reported.
      const std::wstring info = LastResponseInfo(request);
      throw CRuntimeException(static_cast<int>(e), L"Fail InternetReadFile: %s", info.c_str());
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  return total;
}

bool CWinInet::InternetReadFileEx(HINTERNET request, void* buffer, DWORD size, DWORD* read,
                                  DWORD* error) {
  auto r = Find(request, HANDLE_REQUEST, L"Fail InternetReadFileEx");
  std::size_t n = 0;
  // A read failure is returned instead of thrown, but an unknown handle still throws from Find
  // above. Both output pointers may be null.
  const DWORD e = r->http.Read(buffer, size, &n);
  if (read) *read = static_cast<DWORD>(n);
  if (error) *error = e;
  return e == ERROR_SUCCESS;
}

void CWinInet::InternetCloseHandle(HINTERNET& handle) {
  if (!handle) return;
  // Takes the reference out of the map so that the object, if this was its last one, is destroyed
  // after the lock is released.
  std::shared_ptr<SHandle> gone;
  {
    std::lock_guard<std::mutex> hold(g_handleLock);
    auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it != g_handles.end()) {
      gone = std::move(it->second);
      g_handles.erase(it);
    }
  }
  handle = nullptr;
  if (!gone) {
    CRuntimeException e(static_cast<int>(ERROR_INVALID_HANDLE), L"InternetCloseHandle");
    DebugTrace(L"%s", e.GetMessage().c_str());
    return;
  }
  // The handle has left the map by now, so new calls can't find it, while calls already running
  // keep their own reference.
  if (gone->kind == HANDLE_REQUEST) gone->http.Abort();  // a call blocked on it returns
}

// Does its own lookup instead of using Find: it serves error paths and returns an empty text for
// an unknown handle instead of throwing.
std::wstring CWinInet::LastResponseInfo(HINTERNET request) {
  std::shared_ptr<SHandle> r;
  {
    std::lock_guard<std::mutex> hold(g_handleLock);
    auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(request));
    if (it != g_handles.end()) r = it->second;
  }
  if (!r) return std::wstring();
  std::wstring text = Widen(r->http.ErrorText());
  if (text.size() > 8192) text.resize(8192);
  return text;
}
