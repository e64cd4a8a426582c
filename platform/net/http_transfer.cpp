/*
 * Carries out a transfer as a series of rounds, each with a fresh easy handle and a Round that the
 * libcurl callbacks fill in. The header callback gathers a response head and decides at its blank
 * line whether the caller gets it or a redirect is followed; the write callback then passes the
 * body on or swallows it. Perform reads the Round once libcurl returns, and either reports the
 * result or goes round again with the new URL. Rounds share the process-wide connection pool and
 * the object's abort flag, which the progress callback polls.
 */
#include "platform/net/http_transfer.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "platform/net/curl_status.h"
#include "platform/net/http_request.h"

namespace plat {

namespace {

constexpr int kMaxRedirects = 10;
// Larger pieces than the library's 16 KiB mean fewer callbacks for large bodies.
constexpr long kReceiveBuffer = 256L << 10;

// One process-wide share of connections, name lookups and TLS sessions, so that the transfers
// of separate objects reuse the connections to their server.
struct Share {
  // When curl_share_init fails, handle stays null and TheShare answers null, so transfers still
  // run, only without sharing. The object's address is registered as the callback data, so it must
  // not move.
  Share() {
    handle = curl_share_init();
    if (!handle) return;
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::Lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* p) {
    static_cast<Share*>(p)->locks[Slot(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* p) {
    static_cast<Share*>(p)->locks[Slot(data)].unlock();
  }
  // One mutex per kind of shared data, so a thread busy with name lookups does not hold up one
  // that needs TLS sessions. Lock and Unlock must map a kind to the same slot; a number out of
  // range falls to slot 0 in both.
  static int Slot(curl_lock_data data) {
    const int d = static_cast<int>(data);
    return d >= 0 && d < kSlots ? d : 0;
  }
  static constexpr int kSlots = CURL_LOCK_DATA_LAST;
  CURLSH* handle = nullptr;
  std::mutex locks[kSlots];
};

Share* TheShare() {
  // Left in place at exit: transfers on other threads may still hold it.
  static Share* share = new Share;
  return share->handle ? share : nullptr;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Folds ASCII letters only, so the locale has no influence. Both strings must end together:
// "Location" matches "location", "locations" does not.
bool EqualNoCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

// Works on a length, as libcurl's header data has no terminating null. Line ends are removed at
// the back only.
std::string Trimmed(const char* p, std::size_t n) {
  std::size_t a = 0, b = n;
  while (a < b && (p[a] == ' ' || p[a] == '\t')) ++a;
  while (b > a && (p[b - 1] == ' ' || p[b - 1] == '\t' || p[b - 1] == '\r' || p[b - 1] == '\n'))
    --b;
  return std::string(p + a, b - a);
}

// The state of one round (one request and its response).
struct Round {
  HttpTransfer::WriteCallback write = nullptr;
  void* writeContext = nullptr;
  HttpTransfer::HeaderCallback header = nullptr;
  void* headerContext = nullptr;
  const std::atomic<bool>* aborted = nullptr;
  bool follow = false;
  std::string url;

  // Held back until the blank line, because only then is it known whether this response is a
  // redirect to follow.
  std::vector<std::string> lines;  // of the response head being received
  int status = 0;
  std::string location;
  std::string redirectTo;  // set when this response is a redirect being followed
  // Tells a stop asked for by the caller from a real failure, since libcurl reports both as a
  // write error.
  bool stopped = false;

  // libcurl calls this once per complete header line. Returning n tells it to go on; another count
  // would fail the transfer.
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* p) {
    auto* r = static_cast<Round*>(p);
    const std::size_t n = size * count;
    // A status line starts a new head, so anything kept from an earlier one is dropped. In
    // "HTTP/1.1 404 Not Found" the first space is at index 8, and atoi reads 404 and stops at the
    // next space.
    if (n >= 5 && std::string(data, 5) == "HTTP/") {
      r->lines.clear();
      r->location.clear();
      const std::string line(data, n);
      const std::size_t sp = line.find(' ');
      r->status = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
    } else if (n <= 2 && Trimmed(data, n).empty()) {
      if (r->status < 200) {
        r->lines.clear();  // an interim response
        return n;
      }
      // A redirect that is not followed falls through and reaches the caller as the final
      // response, body included.
      if (r->follow && IsRedirect(r->status) && !r->location.empty()) {
        std::string target = r->Resolve(r->location);
        if (!target.empty() && UrlOrigin(target) == UrlOrigin(r->url)) {
          r->redirectTo = target;
          r->lines.clear();
          return n;
        }
      }
      if (r->header) {
        for (const std::string& l : r->lines) r->header(r->headerContext, l.data(), l.size());
        r->header(r->headerContext, data, n);
      }
      r->lines.clear();
      return n;
    } else {
      const std::string line(data, n);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos && EqualNoCase(Trimmed(data, colon), "location"))
        r->location = Trimmed(data + colon + 1, n - colon - 1);
    }
    r->lines.emplace_back(data, n);
    return n;
  }

  // The body of a followed redirect is reported as taken but dropped, so the round ends normally.
  // A short count from the caller becomes 0, which makes libcurl end the transfer.
  static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* p) {
    auto* r = static_cast<Round*>(p);
    const std::size_t n = size * count;
    if (!r->redirectTo.empty() || !r->write) return n;
    const std::size_t taken = r->write(r->writeContext, data, n);
    if (taken < n) r->stopped = true;
    return taken < n ? 0 : n;
  }

  // A nonzero answer ends curl_easy_perform. libcurl also calls this while no data moves, so an
  // abort takes effect on a silent connection too.
  static int OnProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Round*>(p)->aborted->load() ? 1 : 0;
  }

  std::string Resolve(const std::string& relative) const {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string out;
    char* text = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, relative.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
      out = text;
    }
    curl_free(text);
    curl_url_cleanup(u);
    return out;
  }
};

// The steady clock keeps the time limit unaffected by changes to the system time.
std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

// Scheme and host are lowered and the port is always written out, so two spellings of one origin
// compare equal as plain strings. The parts belong to this function and are freed on every path;
// curl_free accepts null.
std::string UrlOrigin(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::string s = scheme;
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string h = host;
    for (char& c : h)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (s == "http" || s == "https") out = s + "://" + h + ":" + port;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

DWORD HttpTransfer::Perform(const HttpTransferOptions& options, WriteCallback write,
                            void* writeContext, HeaderCallback header, void* headerContext) {
  status_ = 0;
  stopped_ = false;
  errorText_.clear();
  effectiveUrl_ = options.url;
  if (aborted_.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
  if (!HttpLibraryInit()) return ERROR_INTERNET_INTERNAL_ERROR;

  // Taken once, before the loop, so that all rounds draw on one time limit.
  const std::uint64_t start = NowMs();
  bool post = options.post;
  std::string url = options.url;
  for (int redirects = 0;; ++redirects) {
    CURL* e = curl_easy_init();
    if (!e) return ERROR_NOT_ENOUGH_MEMORY;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* list = nullptr;
    for (const std::string& line : options.headers) list = curl_slist_append(list, line.c_str());
    // A name with nothing after the colon removes the header libcurl would add itself to larger
    // POSTs, which would make it wait for a 100 response before sending the body.
    list = curl_slist_append(list, "Expect:");

    Round round;
    round.write = write;
    round.writeContext = writeContext;
    round.header = header;
    round.headerContext = headerContext;
    round.aborted = &aborted_;
    // True for redirects 0 to 9, so at most eleven requests go out; the eleventh response is
    // delivered even if it is a redirect itself.
    round.follow = options.followSameOriginRedirects && redirects < kMaxRedirects;
    round.url = url;
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    if (Share* share = TheShare()) curl_easy_setopt(e, CURLOPT_SHARE, share->handle);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // libcurl's own following stays off because the origin check is made in OnHeader.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, options.relaxedCertificates ? 0L : 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, options.relaxedCertificates ? 0L : 2L);
    if (!options.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile.c_str());
    if (!options.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options.userAgent.c_str());
    if (!options.cookie.empty()) curl_easy_setopt(e, CURLOPT_COOKIE, options.cookie.c_str());
    if (options.proxy) curl_easy_setopt(e, CURLOPT_PROXY, options.proxy->c_str());
    if (options.connectTimeoutMs)
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
    if (options.timeoutMs) {
      const std::uint64_t spent = NowMs() - start;
      // With a limit of 5000 and 1200 spent, 3800 remain. A used-up limit gives 1 and not 0, which
      // libcurl takes as no limit.
      const std::uint64_t left = spent >= options.timeoutMs ? 1 : options.timeoutMs - spent;
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    if (post) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // libcurl keeps this pointer without copying, so the body must live until the transfer ends.
      // With a null pointer it would ask a read callback for the data, hence the empty string.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, options.body ? options.body : "");
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.bodySize));
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Round::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &round);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Round::OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &round);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Round::OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &round);
    // Progress calls are off by default; without this line OnProgress would never run and Abort
    // could not interrupt a round.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(e);
    long verify = 0;
    // Must be read before the cleanup, which frees the handle.
    curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &verify);
    curl_easy_cleanup(e);
    curl_slist_free_all(list);
    effectiveUrl_ = url;

    // Tested before the result code, because a stop by the caller also makes curl_easy_perform
    // fail.
    if (round.stopped) {
      stopped_ = true;
      status_ = round.status;
      return ERROR_SUCCESS;
    }
    // Comes before the result code so that an abort is reported as such, and also catches one that
    // arrived as the round finished.
    if (aborted_.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
    if (code != CURLE_OK) {
      errorText_ = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
      return detail::CurlToWinInet(code, verify);
    }
    if (round.redirectTo.empty()) {
      status_ = round.status;
      return ERROR_SUCCESS;
    }
    // A redirect to the same server: 303 (and 301, 302 after a POST) become a GET.
    if (round.status == 301 || round.status == 302 || round.status == 303) post = false;
    // The next round sends the same headers and cookie again; after a 307 or 308 it also repeats
    // the POST with its body.
    url = round.redirectTo;
  }
}

}  // namespace plat
