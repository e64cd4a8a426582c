/*
 * Fetches data over HTTP or HTTPS through a libcurl client and turns server errors that arrive as
 * reply headers into exceptions or layer errors. Plain and streamed requests share Perform, whose
 * write callback either collects the body in m_reply or hands it to a listener thread. Layer loads
 * go through LoadFile, whose write callback fills the layer's own memory once the reply head has
 * told the length. Both ways need the head in m_headerText before the first body piece arrives.
 * Buffers, head text and limits are plain members without a lock, so one object carries one
 * transfer at a time; proxy and pacing record are process-wide under g_lock.
 */
#include "viewer/transports/libcurl_cache.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/sysinfo.h"
#include "platform/net/http_request.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/cache/file_info.h"
#include "viewer/cache/load_statistics.h"
#include "tessal/engine/perf_logger.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/transports/data_listener.h"

namespace {

constexpr std::uint64_t kPacingMs = 10;

// The process-wide record of the pacing and of the one proxy resolution.
std::mutex g_lock;
// 0 means that no request has started yet, so the first one does not wait.
std::uint32_t g_lastThread = 0;
std::uint64_t g_lastStart = 0;
// True after a failed resolution too, so a failure is not tried again until ResetProxy.
bool g_proxyResolved = false;
std::string g_proxy;

std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// `colon` must be an index inside the line. "Content-Length: 120\r" with colon 14 gives "120"; a
// header without a value gives an empty string.
std::string TrimValue(const std::string& line, std::size_t colon) {
  std::size_t a = colon + 1, b = line.size();
  while (a < b && line[a] == ' ') ++a;
  while (b > a && (line[b - 1] == ' ' || line[b - 1] == '\t' || line[b - 1] == '\r' || line[b - 1] == '\n'))
    --b;
  return line.substr(a, b - a);
}

// The proxy for the URL, resolved once per process. A failure is not fatal.
std::string RememberedProxy(const std::string& url, bool resolve) {
  // Held during the resolution as well, so requests that start together wait for the one result
  // instead of each resolving.
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_proxyResolved && resolve) {
    // The result for the first URL serves all later URLs, whatever their host, until ResetProxy.
    g_proxyResolved = true;
    try {
      g_proxy = ProxyForUrl(url);
    } catch (...) {
      g_proxy.clear();
    }
  }
  return g_proxy;
}

// The status of the reply head's status line; 0 without one.
int HeadStatus(const std::string& head) {
  // A head can hold several replies, such as an interim "100 Continue" before the "200 OK", and
  // only the last one counts. For "HTTP/1.1 200 OK" the number is read after the first blank,
  // which gives 200.
  std::size_t at = std::string::npos;  // the last status line: the final reply's
  for (std::size_t p = 0; p < head.size(); p = head.find('\n', p) == std::string::npos ? head.size() : head.find('\n', p) + 1) {
    if (head.compare(p, 5, "HTTP/") == 0) at = p;
  }
  if (at == std::string::npos) return 0;
  const std::size_t space = head.find(' ', at);
  return space == std::string::npos ? 0 : std::atoi(head.c_str() + space + 1);
}

// The leading line feed in the names ties a match to the start of a line, and lowering the case
// makes the spelling of the server irrelevant. A header with a blank value does not count as an
// error.
bool HasErrorHeader(const std::string& head) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* name : {"\nerror_code:", "\nerror_message:"}) {
    for (std::size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
      std::size_t v = at + std::strlen(name);
      while (v < lower.size() && (lower[v] == ' ' || lower[v] == '\t')) ++v;
      if (v < lower.size() && lower[v] != '\r' && lower[v] != '\n') return true;
    }
  }
  return false;
}

// The local time of the start-up probe: "hh:mm:ss.mmm", each field right-aligned in spaces.
std::wstring ProbeTimeText() {
  const plat::TimeParts t = plat::LocalTime();
  wchar_t text[32];
  std::swprintf(text, 32, L"%2d:%2d:%2d.%3d", t.hour, t.minute, t.second, t.milliseconds);
  return text;
}

[[noreturn]] void TooLarge(std::uint64_t limit) {
  throw CRuntimeException(static_cast<int>(ERROR_INVALID_DATA),
                          L"Fail: the reply is larger than %I64u bytes", limit);
}

IFileCache* CreateLibCurlCache(const SServerZavazuInfo& location, int index) {
  return new LibCurlCache(location, index);
}

}  // namespace

// The answers are string literals, so the caller must not free them.
const char* ProxyErrorName(DWORD code) {
  switch (code) {
    case 2: return "The error is ERROR_FILE_NOT_FOUND";
    case 8: return "ERROR_NOT_ENOUGH_MEMORY";
    case 12004: return "ERROR_WINHTTP_INTERNAL_ERROR";
    case 12005: return "ERROR_WINHTTP_INVALID_URL";
    case 12006: return "ERROR_WINHTTP_UNRECOGNIZED_SCHEME";
    case 12015: return "ERROR_WINHTTP_LOGIN_FAILURE";
    case 12017: return "ERROR_WINHTTP_OPERATION_CANCELLED";
    case 12018: return "ERROR_WINHTTP_INCORRECT_HANDLE_TYPE";
    case 12166: return "ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT";
    case 12167: return "ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT";
    case 12178: return "ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR";
    case 12180: return "ERROR_WINHTTP_AUTODETECTION_FAILED";
    default: return "Look up error in header file.";
  }
}

// One creator serves both kinds; the instance tells them apart later by the transportKind of its
// location.
void InstallLibCurlCacheCreator() {
  SetCacheCreator(TRANSPORT_HTTP, &CreateLibCurlCache);
  SetCacheCreator(TRANSPORT_HTTPS, &CreateLibCurlCache);
}

// A client passed in becomes the property of this object, which deletes it in the destructor. It
// must come from new and must not be deleted elsewhere.
LibCurlCache::LibCurlCache(const SServerZavazuInfo& location, int cacheIndex,
                           const SHttpLocation& extra, ICurlLibClient* client)
    : CFileCache(location, cacheIndex),
      m_extra(CombinedLocation(location, extra)),
      m_client(client ? client : new CurlLibClient),
      m_ownsClient(true) {}

LibCurlCache::~LibCurlCache() {
  if (CCacheFactory* factory = CCacheFactory::Peek()) factory->RemoveCache(this);
  // Set before StopThreads, so that a thread watching the event can already see the stop while it
  // is being waited for.
  m_stopEvent.Set();
  StopThreads();  // before the client goes
  if (m_ownsClient) delete m_client;
}

void LibCurlCache::ResetProxy() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_proxyResolved = false;
  g_proxy.clear();
}

// Rethrows the exception to sort it by type, so the pointer must not be null. The transport types
// are tried before the general base class.
std::wstring LibCurlCache::FailureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CurlException& e) {
    return Widen(e.GetMessage());
  } catch (const ProxyResolverException& e) {
    return Widen(ProxyErrorName(e.GetCode()));
  } catch (CBaseException& e) {
    return e.GetMessage();
  } catch (...) {
    return L"unknown application error";
  }
}

std::string LibCurlCache::BuildUrl(const std::wstring& object) {
  std::wstring host;
  const int port = ::GetServer(m_location, host);
  const bool secure = m_location.transportKind == TRANSPORT_HTTPS;
  std::string path;
  // Blanks and control characters cannot stand in a URL (libcurl refuses them): they go
  // percent-encoded, as the system's transports send them; everything else as it is.
  for (const char c : Narrow(object)) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      path += '%';
      // The two halves of the byte give the two digits: 0x20 gives 2 and 0, hence "%20".
      path += kHex[u >> 4];
      path += kHex[u & 15];
    } else {
      path += c;
    }
  }
  // The slash is added again when the URL is put together; keeping this one would give "//".
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  return std::string(secure ? "https://" : "http://") + Narrow(host) + ":" + std::to_string(port) +
         "/" + path;
}

// Spaces out request starts that come from different threads. If thread 7 started at 1000 and
// thread 9 arrives at 1004, thread 9 sleeps 6 ms and starts at 1010; a thread following itself
// does not wait. The sleep happens under g_lock, so further threads queue up and each measures
// from the start before it.
void LibCurlCache::Pace() {
  std::lock_guard<std::mutex> hold(g_lock);
  const std::uint32_t self = plat::ThreadId();
  std::uint64_t now = NowMs();
  if (g_lastThread != 0 && self != g_lastThread && now < g_lastStart + kPacingMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_lastStart + kPacingMs - now));
    now = NowMs();
  }
  g_lastThread = self;
  g_lastStart = now;
}

// Throws when a code or a message is present: "error_code: 12" gives a CServerException with code
// 12, and a message alone gives code 0. Blank values pass.
void LibCurlCache::CheckErrorHeaders(const std::string& headers) {
  std::string code, message;
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find('\n', start);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      if (line.find("error_code") != std::string::npos) code = TrimValue(line, colon);
      else if (line.find("error_message") != std::string::npos) message = TrimValue(line, colon);
    }
    start = end + 1;
  }
  if (!code.empty() || !message.empty()) {
    const std::wstring text = Widen(message);
    // The server's text goes in as an argument, not as the format, so percent signs in it are not
    // interpreted.
    throw CServerException(std::atoi(code.c_str()), L"%s", text.c_str());
  }
}

void LibCurlCache::OnHeader(void* context, const char* line, std::size_t size) {
  static_cast<LibCurlCache*>(context)->m_headerText.append(line, size);
}

// libcurl takes any result other than the size it offered as an order to abort the transfer, hence
// the 0 for a refused piece.
std::size_t LibCurlCache::WriteReply(void* context, const char* data, std::size_t size) {
  auto* self = static_cast<LibCurlCache*>(context);
  if (DataListenerThread* stream = self->m_stream) {
    // The state is chosen at the first body piece, when the head is complete: 1 delivers the
    // pieces, 2 swallows them. Swallowing still answers the full size, so the transfer runs to its
    // end and Perform can raise the error from the headers instead of the listener receiving an
    // error page as data.
    if (self->m_streamState == 0) {
      const bool ok = HeadStatus(self->m_headerText) == 200 && !HasErrorHeader(self->m_headerText);
      self->m_streamState = ok ? 1 : 2;
    }
    // A listener that stopped ends the transfer at the next piece (the viewer is going down).
    if (stream->IsStopped()) return 0;
    if (self->m_streamState == 1) stream->Data(data, size);
    return size;
  }
  // A reply of exactly the limit is accepted: with a limit of 1000 and 900 bytes held, a piece of
  // 100 fits and one of 101 ends the transfer. Streamed data does not pass this check.
  if (self->m_reply.size() + size > self->m_limit) {
    self->m_tooLarge = true;
    return 0;
  }
  self->m_reply.append(data, size);
  return size;
}

void LibCurlCache::Perform(const void* body, std::uint32_t length, SAsyncRequestListener* listener) {
  m_reply.clear();
  m_tooLarge = false;
  m_limit = GetTransportSettings().maxReplyBytes;
  m_listener = listener;
  const bool secure = m_location.transportKind == TRANSPORT_HTTPS;
  try {
    m_client->Init();
    const std::wstring object = JoinObject(m_location.pathBase, m_location.objectName);
    // Both checks come before anything is sent, so a refused object or body never reaches the
    // network.
    CheckPasswordPolicy(secure, object);
    CheckPasswordPolicy(secure, body, length);
    const std::string url = BuildUrl(object);
    std::vector<std::string> lines;
    for (const std::wstring& l : m_extra.headerLines) lines.push_back(Narrow(l));
    if (body && length) {
      lines.push_back(m_extra.compressedReply ? "Content-Type: application/Kxzip"
                                              : "Content-Type: text/plain");
    }
    m_client->SetHeaders(lines);
    if (secure) m_client->SetSslOptions();
    m_client->SetTimeout(RequestTimeoutMs());
    if (!m_extra.sessionId.empty()) m_client->SetCookie("JSESSIONID=" + Narrow(m_extra.sessionId));
    m_client->SetProxy(RememberedProxy(url, true));
    m_headerText.clear();
    m_client->SetHeaderCallback(&LibCurlCache::OnHeader, this);
    // Called after the proxy resolution, which can take long, so that the recorded time is close
    // to the real start.
    Pace();
    // A request without a body is a GET unless forcePost is set.
    if ((body && length) || m_extra.forcePost) {
      m_client->Post(url, body, length, &LibCurlCache::WriteReply, this);
    } else {
      // A failed GET is repeated once; a POST is not, since the server may already have acted on
      // it. Text and head of the first attempt are dropped so that they do not mix with the
      // second.
      try {
        m_client->Get(url, &LibCurlCache::WriteReply, this);
      } catch (const CurlException&) {
        if (m_listener) throw;  // what the listener had cannot be taken back
        m_reply.clear();
        m_headerText.clear();
        m_client->Get(url, &LibCurlCache::WriteReply, this);
      }
    }
    if (m_tooLarge) TooLarge(m_limit);
    // Possible only now that the transfer is over; a server error would otherwise be returned as
    // an ordinary reply.
    CheckErrorHeaders(m_headerText);
    m_client->Cleanup();
  } catch (...) {
    // Cleanup and the listener reset run on failure too, which leaves the object ready for the
    // next request.
    m_client->Cleanup();
    m_listener = nullptr;
    throw;
  }
  m_listener = nullptr;
}

// Failures reach the caller as exceptions, after `progress`, which may be null, has been told. The
// reply is emptied first, so a failed call leaves no old bytes in it.
void LibCurlCache::Request(std::vector<std::uint8_t>& reply, const void* body, std::uint32_t length,
                           IProgress* progress) {
  reply.clear();
  try {
    if (progress) progress->Begin(length);
    Perform(body, length, nullptr);
    reply.assign(m_reply.begin(), m_reply.end());
    m_reply.clear();
    if (progress) progress->End();
  } catch (...) {
    if (progress) progress->Error(FailureText(std::current_exception()));
    throw;
  }
}

// The text travels as the request body; the URL still comes from the object's own location. The
// answer is always true because failures throw.
bool LibCurlCache::Request(const std::wstring& object, std::vector<std::uint8_t>& reply) {
  const std::string body = Narrow(object);
  Request(reply, body.data(), static_cast<std::uint32_t>(body.size()), nullptr);
  return true;
}

// Unlike Request, this reports a failure through the listener and the result, not by an exception.
// Passing the listener to Perform also turns off the repeated GET, since pieces already delivered
// would arrive twice.
bool LibCurlCache::RequestStream(const void* body, std::uint32_t length,
                                 SAsyncRequestListener* listener) {
  if (!listener) return false;
  // Declared outside the block because the result is formed after the listener thread object is
  // gone.
  std::exception_ptr failure;
  {
    DataListenerThread stream(listener);
    if (TslIsLogging() && m_extra.requestName.find(L"viewerstartup") != std::wstring::npos) {
      if (tsl::IPerformanceLogger* logger = GetPerformanceLogger()) {
        logger->LogText(L"Thread", 3, L"TimeStampViewerStartup", ProbeTimeText().c_str());
        logger->Release();
      }
      stream.SetPacketProbes(true);
    }
    m_stream = &stream;
    m_streamState = 0;
    try {
      Perform(body, length, listener);
    } catch (...) {
      failure = std::current_exception();
    }
    // Cleared before the stream object dies; a later plain request would otherwise write to it
    // instead of to m_reply.
    m_stream = nullptr;
    // The listener's own stop is no failure of the transfer.
    if (failure && stream.IsStopped()) failure = nullptr;
    if (failure) {
      const std::wstring text = MaskSecrets(FailureText(failure));
      stream.Finish(&text);
    } else {
      stream.Finish();
    }
  }
  return !failure;
}

// m_headerText doubles as a signal: non-empty means that a new reply head came in since the last
// piece. It is parsed and cleared, and the following pieces go straight to the copy.
std::size_t LibCurlCache::WriteLayer(void* context, const char* data, std::size_t size) {
  auto* self = static_cast<LibCurlCache*>(context);
  CLayer* layer = self->m_layer;
  if (!self->m_headerText.empty()) {
    // The first data of the reply: its head tells the length and the content type.
    self->m_savedHeaders += self->m_headerText;
    std::size_t start = 0;
    const std::string& h = self->m_headerText;
    while (start < h.size()) {
      std::size_t end = h.find('\n', start);
      if (end == std::string::npos) end = h.size();
      const std::string line = h.substr(start, end - start);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos && line.find("Content-Length") != std::string::npos) {
        // "Content-Length: 1000\r" is trimmed to "1000" and read as 1000.
        const std::uint64_t length = std::strtoull(TrimValue(line, colon).c_str(), nullptr, 10);
        // The second bound is there because the layer's size and its loaded count are 32-bit.
        if (length > self->m_limit || length > 0xFFFFFFFFu) {
          self->m_tooLarge = true;
          return 0;
        }
        if (self->m_data) {  // a second reply head (a retry): start again
          layer->UnlockData();
          self->m_data = nullptr;
        }
        if (length > 0 && !layer->Resize(static_cast<std::uint32_t>(length))) return 0;
        // Mapped once for the whole reply: mapping per piece costs more than the copy.
        if (length > 0 && !(self->m_data = layer->LockData())) {
          // A LockData that answers null is still paired with UnlockData, here as in LoadFile.
          layer->UnlockData();
          return 0;
        }
        self->m_expected = length;
        self->m_lengthKnown = true;
        layer->loaded = 0;
        // The first progress report is due at a tenth of the length or after one second, whichever
        // comes first.
        self->m_nextBytes = static_cast<std::uint32_t>(length / 10);
        self->m_nextTick = plat::TickCount64() + 1000;
      } else if (colon != std::string::npos && line.find("Content-Type") != std::string::npos) {
        layer->SetContentType(Widen(TrimValue(line, colon)));
      }
      start = end + 1;
    }
    self->m_headerText.clear();
  }
  // Without an announced length, as in a chunked reply, the layer cannot be sized yet. The bytes
  // gather in m_reply, and LoadFile copies them over at the end.
  if (!self->m_lengthKnown) {
    if (self->m_reply.size() + size > self->m_limit) {
      self->m_tooLarge = true;
      return 0;
    }
    self->m_reply.append(data, size);
    return size;
  }
  const std::uint32_t at = layer->loaded;
  // With 1000 bytes announced and 990 loaded, a piece of 30 has room for 10. The other 20 are
  // dropped, yet the full 30 is answered so that libcurl does not abort. With a length of 0 there
  // is no room, so the null m_data is not touched.
  const std::size_t room = self->m_expected > at ? static_cast<std::size_t>(self->m_expected - at) : 0;
  const std::size_t n = size < room ? size : room;  // bytes beyond the announced length are dropped
  if (n > 0) {
    std::memcpy(self->m_data + at, data, n);
    layer->loaded = at + static_cast<std::uint32_t>(n);
    self->AddCounter(LC_BYTES_LOADED, static_cast<std::int64_t>(n));
  }
  const std::uint64_t now = plat::TickCount64();
  if (now >= self->m_nextTick || layer->loaded >= self->m_nextBytes) {
    self->OnLayerData(layer);
    // At least 1, because a step of 0 for lengths below 10 would never end the loop. For length
    // 1000 and 250 bytes loaded, the next mark moves from 100 to 300, so one large piece causes
    // one report.
    const std::uint32_t tenth = static_cast<std::uint32_t>(self->m_expected / 10) ? static_cast<std::uint32_t>(self->m_expected / 10) : 1;
    while (self->m_nextBytes <= layer->loaded && self->m_nextBytes < self->m_expected) self->m_nextBytes += tenth;
    self->m_nextTick = now + 1000;
  }
  return size;
}

// Exceptions raised in the load are not passed on: they end up as error code and message in the
// layer, which is where the caller must look.
void LibCurlCache::LoadFile(CLayer* layer) {
  if (IsShuttingDown()) return;
  CLock lock(layer->GetSection(), INFINITE);
  // Asked under the layer's lock, so a thread that waited for another one's load sees its outcome.
  // The early returns come before OnLoadStart, since every start needs its EndLoad.
  if (!NeedsLoading(layer)) return;
  OnLoadStart(layer);
  const bool secure = m_location.transportKind == TRANSPORT_HTTPS;
  m_layer = layer;
  m_reply.clear();
  m_savedHeaders.clear();
  m_lengthKnown = false;
  m_tooLarge = false;
  m_expected = 0;
  m_limit = GetTransportSettings().maxReplyBytes;
  try {
    const std::wstring object = LoadObjectText(this, m_location, m_extra, layer);
    CheckPasswordPolicy(secure, object);
    m_client->Init();
    const std::string url = BuildUrl(object);
    m_client->SetHeaders({"Content-Type: text/plain"});
    if (secure) m_client->SetSslOptions();
    m_client->SetTimeout(RequestTimeoutMs());
    if (!m_extra.sessionId.empty()) m_client->SetCookie("JSESSIONID=" + Narrow(m_extra.sessionId));
    m_headerText.clear();
    m_client->SetHeaderCallback(&LibCurlCache::OnHeader, this);
    m_client->SetProxy(RememberedProxy(url, true));
    m_client->Get(url, &LibCurlCache::WriteLayer, this);
    if (m_tooLarge) TooLarge(m_limit);
    // If 1000 bytes were announced and the connection ended after 600, the layer would look loaded
    // with a partly unset buffer; this makes it a failure.
    if (m_lengthKnown && layer->loaded < m_expected) {
      throw CurlException("curl_easy_perform", "the reply ended before its announced length",
                          plat::ERROR_INTERNET_CONNECTION_ABORTED);
    }
    // A reply without body leaves its head unread by the write callback.
    m_savedHeaders += m_headerText;
    // Comes before the gathered bytes are copied, so the body of an error reply does not reach the
    // layer that way.
    CheckErrorHeaders(m_savedHeaders);
    if (!m_lengthKnown && !m_reply.empty()) {
      if (!layer->Resize(static_cast<std::uint32_t>(m_reply.size())))
        throw CRuntimeException(static_cast<int>(ERROR_NOT_ENOUGH_MEMORY), L"Fail allocating the reply");
      std::uint8_t* bytes = layer->LockData();
      if (bytes) std::memcpy(bytes, m_reply.data(), m_reply.size());
      layer->UnlockData();
      layer->loaded = static_cast<std::uint32_t>(m_reply.size());
      AddCounter(LC_BYTES_LOADED, static_cast<std::int64_t>(m_reply.size()));
      OnLayerData(layer);
    }
  } catch (...) {
    // Stays -1 for unknown exceptions and for those whose own code is 0, so that a failed load
    // does not carry the code 0.
    int code = -1;
    try {
      throw;
    } catch (const CurlException& e) {
      if (e.GetCode()) code = static_cast<int>(e.GetCode());
    } catch (CBaseException& e) {
      if (e.GetCode()) code = e.GetCode();
    } catch (...) {
    }
    layer->SetErrorCode(code);
    // The inner handler has ended here, so the current exception is the one that broke the load.
    layer->SetErrorMessage(MaskSecrets(FailureText(std::current_exception())));
    // Nothing of a failed reply stays in the layer.
    layer->loaded = 0;
  }
  // Reached after success and failure alike. The mapping must be released before EndLoad, and
  // m_data must be null again for the next load.
  if (m_data) {
    layer->UnlockData();
    m_data = nullptr;
  }
  m_reply.clear();
  // Clearing alone would keep the buffer, which can be as large as the reply limit, for the life
  // of the cache.
  m_reply.shrink_to_fit();
  m_client->Cleanup();
  m_layer = nullptr;
  EndLoad(layer);
}
