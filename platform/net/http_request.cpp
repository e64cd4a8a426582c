/*
 * Runs one HTTP exchange at a time on libcurl's multi interface without a thread of its own: the
 * transfer moves while the caller is inside Send, Write, End or Read. These share Pump, which
 * drives libcurl until a condition holds; the callbacks store heads, body bytes and progress in
 * Impl, where the conditions and accessors find them. Calls follow the order Send, Writes adding
 * up to the announced length, End, Read, and a new Send drops the earlier exchange. The exchange
 * state has no lock, so one thread makes these calls; Abort reaches in from others through an
 * atomic flag and a mutex.
 */
#include "platform/net/http_request.h"

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/net/curl_status.h"

namespace plat {

namespace {

// Received body bytes held before the transfer pauses until they are read.
constexpr std::size_t kBodyLimit = 1u << 20;

// g_initOk is written inside call_once, so each thread that returns from call_once sees the
// finished result without a lock.
std::once_flag g_initOnce;
bool g_initOk = false;

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Returns a view into the argument's own characters, so the result must not outlive the string
// behind it. Line ends are cut at the back only, where libcurl leaves them on header lines.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// OpenSSL's verification results that name the certificate's dates or its host. When
// libcurl's own host-name check fails after the chain verified, it leaves 0 or 1
// (unspecified).
constexpr long kUnspecified = 1;
constexpr long kCertNotYetValid = 9;
constexpr long kCertHasExpired = 10;
constexpr long kHostnameMismatch = 62;
constexpr long kIpAddressMismatch = 64;

}  // namespace

// Several libcurl codes share one number, so the mapping cannot be reversed; ErrorText keeps the
// finer detail. A code without a case of its own becomes ERROR_INTERNET_INTERNAL_ERROR.
DWORD detail::CurlToWinInet(int curlCode, long verifyResult) {
  const auto code = static_cast<CURLcode>(curlCode);
  switch (code) {
    case CURLE_OK:
      return ERROR_SUCCESS;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
      // The libcurl code alone does not tell what was wrong with the certificate, so the
      // verification result decides: 62 gives ERROR_INTERNET_SEC_CERT_CN_INVALID, 10 gives
      // ERROR_INTERNET_SEC_CERT_DATE_INVALID, and a number not named here, such as 18, gives
      // ERROR_INTERNET_INVALID_CA.
      if (verifyResult == 0 || verifyResult == kUnspecified || verifyResult == kHostnameMismatch ||
          verifyResult == kIpAddressMismatch)
        return ERROR_INTERNET_SEC_CERT_CN_INVALID;
      if (verifyResult == kCertNotYetValid || verifyResult == kCertHasExpired)
        return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
      return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return ERROR_INTERNET_SECURE_FAILURE;
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_RECV_ERROR:
      return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_ABORTED_BY_CALLBACK:
      return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

bool HttpLibraryInit() {
  std::call_once(g_initOnce, [] { g_initOk = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return g_initOk;
}

// State of one exchange, plus what outlasts it: the multi handle, its lock and the aborted flag,
// which Reset leaves alone. libcurl holds pointers to this object and to errorBuffer, so it must
// stay at one address while easy exists.
struct HttpRequest::Impl {
  ~Impl() {
    // The easy handle has to leave the multi before the multi is cleaned up, so Reset comes first.
    Reset();
    std::lock_guard<std::mutex> guard(abortLock);
    if (multi) curl_multi_cleanup(multi);
    multi = nullptr;
  }

  void Reset() {
    if (easy) {
      // Detach, then free the easy handle, then free the header list: the handle refers to that
      // list until it is gone.
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      easy = nullptr;
    }
    curl_slist_free_all(headerList);
    headerList = nullptr;
    contentLength = written = 0;
    piece = nullptr;
    pieceLeft = 0;
    readPaused = writePaused = headSent = headDone = finished = false;
    curlResult = CURLE_OK;
    body.clear();
    bodyPos = 0;
    status = 0;
    statusLine.clear();
    headers.clear();
    errorText.clear();
    errorBuffer[0] = '\0';
  }

  bool HeadSent() const { return headSent; }
  bool HeadReceived() const { return headDone; }
  bool PieceTaken() const { return pieceLeft == 0; }
  // The end of the transfer counts as ready too, otherwise Read would get an error instead of a
  // normal end of body.
  bool BodyReady() const { return body.size() > bodyPos || finished; }

  DWORD Fail(DWORD code) {
    // Prefers the message libcurl wrote for this transfer; the general text of the result code
    // stands in when the buffer stayed empty.
    errorText =
        errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(curlResult));
    return code;
  }

  DWORD TransferError() {
    long verify = 0;
    if (easy) curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
    return Fail(detail::CurlToWinInet(curlResult, verify));
  }

  // Drives the transfer until `ready` holds, the transfer ends or the request is aborted.
  DWORD Pump(bool (Impl::*ready)() const) {
    for (;;) {
      if (aborted.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
      // Tested before `finished`, so a step that was reached counts even if the transfer has ended
      // since: a short response can complete in the same perform that brought its head, and End
      // must still succeed.
      if ((this->*ready)()) return ERROR_SUCCESS;
      if (finished) {
        if (curlResult != CURLE_OK) return TransferError();
        errorText = "the response ended early";
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
      }
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK)
        return Fail(ERROR_INTERNET_INTERNAL_ERROR);
      int left = 0;
      // The multi interface reports the end of a transfer only through this queue; the return
      // value of perform does not carry the transfer's own result.
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          finished = true;
          curlResult = msg->data.result;
        }
      }
      // The perform above may have run callbacks that met the condition. Going round again avoids
      // a wait for socket activity that might not come.
      if (finished || aborted.load() || (this->*ready)()) continue;
      // curl_multi_wakeup from Abort ends this wait, even when it was called just before the poll
      // began. Otherwise the wait lasts until socket activity or at most a second, then the loop
      // checks again.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  static std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* p) {
    auto* self = static_cast<Impl*>(p);
    self->headSent = true;
    // No piece at hand: returning 0 ends the body once all announced bytes were given, while a
    // pause keeps the transfer open until Write brings more.
    if (self->pieceLeft == 0) {
      if (self->written >= self->contentLength) return 0;
      self->readPaused = true;
      return CURL_READFUNC_PAUSE;
    }
    // Copies what fits. With 100000 bytes left and a 65536-byte buffer, this call takes 65536 and
    // the next one the remaining 34464.
    std::size_t n = size * count < self->pieceLeft ? size * count : self->pieceLeft;
    std::memcpy(buffer, self->piece, n);
    self->piece += n;
    self->pieceLeft -= n;
    self->written += n;
    return n;
  }

  static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* p) {
    auto* self = static_cast<Impl*>(p);
    // Tested before the append, so the buffer can pass the limit by one delivery. A refused
    // delivery is not lost: libcurl hands over the same bytes again after the pause.
    if (self->body.size() - self->bodyPos >= kBodyLimit) {
      self->writePaused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Drops the bytes already read once they make up at least half of the buffer, so no more is
    // moved than was dropped. With 600 of 1000 read, 400 move to the front; with 400 read, nothing
    // happens yet.
    if (self->bodyPos > 0 && self->bodyPos * 2 >= self->body.size()) {
      self->body.erase(0, self->bodyPos);
      self->bodyPos = 0;
    }
    self->body.append(data, size * count);
    return size * count;
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* p) {
    auto* self = static_cast<Impl*>(p);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") {
      // A new response head (an interim 1xx one may come before the final one).
      self->headers.clear();
      self->headDone = false;
      self->statusLine = std::string(Trim(line));
      // The number follows the first space: "HTTP/1.1 404 Not Found" gives 404. Without a space
      // the status is 0, and the blank line then does not complete the head.
      std::size_t sp = self->statusLine.find(' ');
      self->status = sp == std::string::npos ? 0 : std::atoi(self->statusLine.c_str() + sp + 1);
    } else if (Trim(line).empty()) {
      // A blank line after an interim head such as 100 leaves headDone false, so End goes on
      // waiting for the final one.
      if (self->status >= 200) self->headDone = true;
    } else if ((line.front() == ' ' || line.front() == '\t') && !self->headers.empty()) {
      // A line that starts with a blank continues the previous header's value, joined by a single
      // space.
      self->headers.back().second += ' ';
      self->headers.back().second += Trim(line);
    } else {
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) {
        self->headers.emplace_back(std::string(Trim(line)), std::string());
      } else {
        self->headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                   std::string(Trim(line.substr(colon + 1))));
      }
    }
    return n;
  }

  static int OnDebug(CURL*, curl_infotype type, char*, std::size_t, void* p) {
    if (type == CURLINFO_HEADER_OUT) static_cast<Impl*>(p)->headSent = true;
    return 0;
  }

  CURLM* multi = nullptr;  // kept for the life of the request, so Abort can wake it
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::mutex abortLock;
  std::atomic<bool> aborted{false};

  std::uint64_t contentLength = 0;
  // Bytes handed to libcurl so far. It stays at or below contentLength because Write refuses a
  // larger piece, so the subtraction there cannot wrap.
  std::uint64_t written = 0;
  const char* piece = nullptr;
  std::size_t pieceLeft = 0;
  bool readPaused = false;
  bool writePaused = false;
  bool headSent = false;
  bool headDone = false;
  bool finished = false;
  CURLcode curlResult = CURLE_OK;
  std::string body;
  // Start of the unread part of body; what lies before it was already given to the caller.
  std::size_t bodyPos = 0;
  int status = 0;
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string errorText;
};

HttpRequest::HttpRequest() : impl_(std::make_unique<Impl>()) {}

HttpRequest::~HttpRequest() = default;

DWORD HttpRequest::Send(const HttpRequestOptions& options, std::uint64_t contentLength) {
  Impl& s = *impl_;
  if (s.aborted.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
  if (!HttpLibraryInit()) return ERROR_INTERNET_INTERNAL_ERROR;
  s.Reset();
  {
    // Abort may look at the multi handle from another thread at this moment, so it is published
    // under the lock.
    std::lock_guard<std::mutex> guard(s.abortLock);
    if (!s.multi) s.multi = curl_multi_init();
  }
  if (!s.multi) return ERROR_NOT_ENOUGH_MEMORY;
  s.easy = curl_easy_init();
  if (!s.easy) return ERROR_NOT_ENOUGH_MEMORY;
  CURL* e = s.easy;

  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errorBuffer);
  if (curl_easy_setopt(e, CURLOPT_URL, options.url.c_str()) != CURLE_OK)
    return s.Fail(ERROR_INTERNET_INVALID_URL);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, options.relaxedCertificates ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, options.relaxedCertificates ? 0L : 2L);
  if (!options.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile.c_str());
  if (options.connectTimeoutMs)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
  if (!options.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options.userAgent.c_str());
  if (options.proxy) curl_easy_setopt(e, CURLOPT_PROXY, options.proxy->c_str());

  curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::OnRead);
  curl_easy_setopt(e, CURLOPT_READDATA, &s);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
  // The debug callback tells when the request head has gone out; it needs verbose mode,
  // whose text then goes to the callback only.
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Impl::OnDebug);
  curl_easy_setopt(e, CURLOPT_DEBUGDATA, &s);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);

  const std::string method = Upper(options.method.empty() ? "GET" : options.method);
  const bool bodyVerb = method == "POST" || method == "PUT";
  if (contentLength > 0 || bodyVerb) {
    // POST mode without a data pointer makes libcurl fetch the body through OnRead, whatever the
    // verb. A PUT of 5 bytes is sent as a POST of 5 whose verb is replaced by the custom request;
    // a POST or PUT of 0 bytes still takes this branch.
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(contentLength));
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  for (const std::string& line : options.headers) {
    std::string_view name = Trim(std::string_view(line).substr(0, line.find(':')));
    // A second length or another framing from the caller would contradict the one set above.
    if (EqualNoCase(name, "Content-Length") || EqualNoCase(name, "Transfer-Encoding")) continue;
    s.headerList = curl_slist_append(s.headerList, line.c_str());
  }
  // The body follows the head at once, without waiting for "100 Continue".
  s.headerList = curl_slist_append(s.headerList, "Expect:");
  // libcurl keeps the pointer and does not copy the list, which is why it is stored in Impl until
  // Reset.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.headerList);

  s.contentLength = contentLength;
  if (curl_multi_add_handle(s.multi, e) != CURLM_OK) return s.Fail(ERROR_INTERNET_INTERNAL_ERROR);
  return s.Pump(&Impl::HeadSent);
}

DWORD HttpRequest::Write(const void* data, std::size_t size, std::size_t* taken) {
  Impl& s = *impl_;
  if (taken) *taken = 0;
  if (s.aborted.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
  if (!s.easy || !s.headSent) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
  if (size == 0) return ERROR_SUCCESS;
  // Compared with what is still to come: after 60 of 100 announced bytes, a piece of 41 is refused
  // and one of 40 accepted.
  if (!data || size > s.contentLength - s.written) return ERROR_INVALID_PARAMETER;
  s.piece = static_cast<const char*>(data);
  s.pieceLeft = size;
  if (s.readPaused) {
    s.readPaused = false;
    // The call sets both directions at once, so a receive side that is still paused has to be
    // named again or it would resume here.
    curl_easy_pause(s.easy, s.writePaused ? CURLPAUSE_RECV : CURLPAUSE_CONT);
  }
  DWORD r = s.Pump(&Impl::PieceTaken);
  if (taken) *taken = size - s.pieceLeft;
  // OnRead must not keep a pointer into the caller's buffer after this returns, also when Pump
  // failed halfway.
  s.piece = nullptr;
  s.pieceLeft = 0;
  return r;
}

DWORD HttpRequest::End() {
  Impl& s = *impl_;
  if (s.aborted.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
  if (!s.easy || s.written < s.contentLength) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
  // Pump also sends body bytes libcurl still holds, since a Write returns once its piece was
  // copied, not when it reached the peer.
  return s.Pump(&Impl::HeadReceived);
}

DWORD HttpRequest::Read(void* buffer, std::size_t size, std::size_t* read) {
  Impl& s = *impl_;
  if (read) *read = 0;
  if (!read || (!buffer && size)) return ERROR_INVALID_PARAMETER;
  if (s.aborted.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
  if (!s.easy || s.written < s.contentLength) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
  if (size == 0) return ERROR_SUCCESS;
  if (DWORD r = s.Pump(&Impl::BodyReady)) return r;
  const std::size_t available = s.body.size() - s.bodyPos;
  // Nothing unread means the transfer is over. A failure is reported only here, after the bytes
  // that arrived before it were handed out.
  if (available == 0) return s.curlResult == CURLE_OK ? ERROR_SUCCESS : s.TransferError();
  const std::size_t n = available < size ? available : size;
  std::memcpy(buffer, s.body.data() + s.bodyPos, n);
  s.bodyPos += n;
  *read = n;
  if (s.writePaused && s.body.size() - s.bodyPos < kBodyLimit) {
    // Cleared before the call, because resuming can run OnWrite at once and that may pause again.
    // The caller's bytes are copied by then, so OnWrite may also move the buffer.
    s.writePaused = false;
    curl_easy_pause(s.easy, s.readPaused ? CURLPAUSE_SEND : CURLPAUSE_CONT);
  }
  return ERROR_SUCCESS;
}

void HttpRequest::Abort() {
  Impl& s = *impl_;
  // The flag is set before the wakeup, so the woken Pump finds it. Nothing clears it: an aborted
  // request stays aborted.
  s.aborted.store(true);
  std::lock_guard<std::mutex> guard(s.abortLock);
  if (s.multi) curl_multi_wakeup(s.multi);
}

bool HttpRequest::IsAborted() const {
  return impl_->aborted.load();
}

int HttpRequest::Status() const {
  return impl_->headDone ? impl_->status : 0;
}

const std::string& HttpRequest::StatusLine() const {
  return impl_->statusLine;
}

const std::vector<std::pair<std::string, std::string>>& HttpRequest::Headers() const {
  return impl_->headers;
}

bool HttpRequest::Header(std::string_view name, std::string* value, std::size_t index) const {
  for (const auto& [key, text] : impl_->headers) {
    if (!EqualNoCase(key, name)) continue;
    // Counts matches down: with index 1 the first match lowers it to 0 and the second is returned.
    if (index-- == 0) {
      if (value) *value = text;
      return true;
    }
  }
  return false;
}

const std::string& HttpRequest::ErrorText() const {
  return impl_->errorText;
}

}  // namespace plat
