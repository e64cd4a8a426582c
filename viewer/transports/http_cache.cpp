/*
 * Fetches cache layers and command replies over HTTP through CWinInet. LoadFile serves a layer: it
 * sends a GET on the object's lasting connection, stores the reply in the layer and records a
 * failure there as code and text. Request and RequestStream send a POST on handles of their own
 * and give the reply to a byte vector or a listener; their failures before the reply is read are
 * thrown. m_loads, under m_loadLock, keeps the request handle of each running load, so that
 * AbortIfExpired can close it from outside.
 */
#include "viewer/transports/http_cache.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/base/format.h"
#include "platform/base/sysinfo.h"
#include "platform/net/http_request.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/cache/load_statistics.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/foundation/sync.h"
#include "viewer/core/debug_trace.h"

namespace {

std::atomic<int> g_instances{0};
// Serialises the opening of sessions, connections and requests (at most 1000 ms a request).
CSync g_openLock;

constexpr DWORD kOpenWaitMs = 1000;
// Bytes of a request body written at a time, and so also the step between two progress reports.
constexpr DWORD kPiece = 1024;

// Holds where the first thread's id equals the process id, as on Linux. Only the wording of a
// trace line depends on it.
bool OnMainThread() { return plat::ThreadId() == plat::ProcessId(); }

// Closes the handles of a servlet command however it ends.
struct SCommandHandles {
  // Closed in the reverse of the opening order, the request before the connection and session it
  // came from.
  HINTERNET session = nullptr, connection = nullptr, request = nullptr;
  ~SCommandHandles() {
    CWinInet& w = CWinInet::GetInstance();
    w.InternetCloseHandle(request);
    w.InternetCloseHandle(connection);
    w.InternetCloseHandle(session);
  }
};

// Holds the request-opening lock when it was had within its wait.
struct SOpenLock {
  // When the wait runs out the caller goes on without the lock; held is then false, which keeps
  // Release from unlocking what another thread owns.
  SOpenLock() : held(g_openLock.TryLock(kOpenWaitMs)) {}
  ~SOpenLock() { Release(); }
  // May be called early and again: the first call clears held, so the destructor does not unlock a
  // second time.
  void Release() {
    if (held) g_openLock.Unlock();
    held = false;
  }
  bool held;
};

[[noreturn]] void TooLarge(std::uint64_t limit) {
  throw CRuntimeException(static_cast<int>(ERROR_INVALID_DATA),
                          L"Fail: the reply is larger than %I64u bytes", limit);
}

}  // namespace

int HttpCacheInstanceCount() { return g_instances.load(); }

CHttpCache::CHttpCache(const SServerZavazuInfo& location, int cacheIndex,
                       const SHttpLocation& extra)
    : CFileCache(location, cacheIndex), m_extra(CombinedLocation(location, extra)) {
  ++g_instances;
  CWinInet::GetInstance();
  // The result is not needed here: LoadFile connects again when the handles are absent.
  Connect();
}

CHttpCache::~CHttpCache() {
  --g_instances;
  if (CCacheFactory* factory = CCacheFactory::Peek()) factory->RemoveCache(this);
  m_stopEvent.Set();
  StopThreads();  // before the members the load threads use are gone
  CLock hold(this, LockTimeOut);
  CloseConnection();
}

void CHttpCache::CloseConnection() {
  CWinInet& w = CWinInet::GetInstance();
  w.InternetCloseHandle(m_connection);
  w.InternetCloseHandle(m_session);
}

// Opens only the handles that are absent, so a call on a connected object changes nothing. A lock
// time-out or any exception gives false, and after an exception both handles are closed.
bool CHttpCache::Connect() {
  CLock hold(this, LockTimeOut);
  if (hold.IsTimeOut()) return false;
  try {
    CWinInet& w = CWinInet::GetInstance();
    if (!m_session) m_session = w.InternetOpen(L"Zor");
    std::wstring host;
    const int port = GetServer(host);
    if (!m_connection) m_connection = w.InternetConnect(m_session, host, port);
  } catch (...) {
    CloseConnection();
    return false;
  }
  return m_session && m_connection;
}

int CHttpCache::GetServer(std::wstring& host) { return ::GetServer(m_location, host); }

// Secure or not, the request bypasses stored copies and writes none. Certificate name and date
// errors are passed over only for a secure server and only when the transport settings allow it.
DWORD CHttpCache::GetOpenRequestFlags() {
  if (IsSecure()) {
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_SECURE |
                  INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_CACHE_ASYNC;
    if (GetTransportSettings().allowCertificateErrors)
      flags |= INTERNET_FLAG_IGNORE_CERT_CN_INVALID | INTERNET_FLAG_IGNORE_CERT_DATE_INVALID;
    return flags;
  }
  return INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
}

bool CHttpCache::IsConnected() { return m_session && m_connection; }

// Reads until a chunk comes back shorter than asked, doubling the buffer after each full one. A
// reply of 700 bytes fills 256, then 256 more of 512, then gets 188 of the 512 asked for and ends.
// This relies on InternetReadFileChunk filling the request until the reply is over.
std::uint32_t CHttpCache::ReadAll(HINTERNET request, std::vector<std::uint8_t>& out) {
  const std::uint64_t limit = GetTransportSettings().maxReplyBytes;
  CWinInet& w = CWinInet::GetInstance();
  out.assign(256, 0);
  std::size_t total = 0;
  for (;;) {
    // A shutdown gives the same result as an empty reply, 0 and no bytes; callers that must tell
    // them apart have to ask IsShuttingDown.
    if (IsShuttingDown()) {
      out.clear();
      return 0;
    }
    const DWORD want = static_cast<DWORD>(out.size() - total);
    const DWORD got = w.InternetReadFileChunk(request, out.data() + total, want);
    total += got;
    // Checked before the buffer is doubled again, so an endless reply cannot make it grow without
    // bound.
    if (total > limit) TooLarge(limit);
    if (got < want) break;
    out.resize(out.size() * 2);
  }
  out.resize(total);
  return static_cast<std::uint32_t>(total);
}

// Spools the reply to a temporary file and reads it back into a vector sized once, when the total
// is known. A shutdown or a file that cannot be opened or written gives 0 with out empty; an
// oversized reply or a failed allocation throws. Each way out after the file was created also
// removes it.
std::uint32_t CHttpCache::ReadViaTempFile(HINTERNET request, std::vector<std::uint8_t>& out) {
  out.clear();
  const std::uint64_t limit = GetTransportSettings().maxReplyBytes;
  static std::atomic<unsigned> serial{0};
  // The process id keeps processes apart and the serial keeps calls within one process apart, so
  // parallel replies do not share a file.
  const std::filesystem::path path =
      plat::TempDir() / ("zor-reply-" + std::to_string(plat::ProcessId()) + "-" +
                         std::to_string(++serial) + ".tmp");
  std::error_code ignored;
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (!f) return 0;
  CWinInet& w = CWinInet::GetInstance();
  std::uint64_t total = 0;
  std::uint8_t chunk[4096];
  try {
    for (;;) {
      if (IsShuttingDown()) {
        std::fclose(f);
        std::filesystem::remove(path, ignored);
        return 0;
      }
      const DWORD got = w.InternetReadFileChunk(request, chunk, sizeof chunk);
      if (got && std::fwrite(chunk, 1, got, f) != got) {
        std::fclose(f);
        std::filesystem::remove(path, ignored);
        return 0;
      }
      total += got;
      // Thrown inside the try block, so that the handler below closes and removes the file first.
      if (total > limit) TooLarge(limit);
      if (got < sizeof chunk) break;
    }
  } catch (...) {
    std::fclose(f);
    std::filesystem::remove(path, ignored);
    throw;
  }
  std::fclose(f);
  f = std::fopen(path.string().c_str(), "rb");
  if (!f) {
    std::filesystem::remove(path, ignored);
    return 0;
  }
  try {
    out.resize(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    std::fclose(f);
    std::filesystem::remove(path, ignored);
    throw CRuntimeException(static_cast<int>(ERROR_NOT_ENOUGH_MEMORY), L"Fail allocating the reply");
  }
  const std::size_t back = total ? std::fread(out.data(), 1, out.size(), f) : 0;
  std::fclose(f);
  std::filesystem::remove(path, ignored);
  // Cuts the vector to what was really read back, so its size and the returned count agree.
  out.resize(back);
  return static_cast<std::uint32_t>(back);
}

// Reads on the calling thread, one listener buffer at a time. A short chunk marks the end, so with
// a buffer of 4096 a reply of 8192 bytes gives OnData 4096, 4096 and 0. A listener that stops by
// returning false still counts as success; a shutdown or an exception gives false.
bool CHttpCache::_InternetReadFileAsync(HINTERNET request, SAsyncRequestListener* listener) {
  bool ok = true;
  try {
    CWinInet& w = CWinInet::GetInstance();
    for (;;) {
      if (IsShuttingDown()) {
        ok = false;
        break;
      }
      const std::uint32_t t0 = plat::TickCount();
      const DWORD size = static_cast<DWORD>(listener->bufferSize);
      if (listener->buffer.size() < size) listener->buffer.resize(size);
      const DWORD got = w.InternetReadFileChunk(request, listener->buffer.data(), size);
      // The unsigned difference stays right when the tick count wraps around to zero between the
      // two readings.
      const std::uint32_t took = plat::TickCount() - t0;
      m_asyncReadMs += took;
      if (took > 250) {
        DebugTrace(L"*** Long async InternetReadFileChunk(): %d ms (%d ms total)\n",
                   static_cast<int>(took), static_cast<int>(m_asyncReadMs.load()));
      }
      if (!listener->OnData(static_cast<int>(got))) break;
      if (got < size) break;
    }
  } catch (CBaseException& e) {
    // A failed read is the listener's error, not a complete reply.
    listener->OnError(e.GetMessage() + e.GetDescription());
    ok = false;
  } catch (const std::exception& e) {
    DebugTrace(L"ERROR: CHttpCache::_InternetReadFileAsync(): %hs\n", e.what());
    ok = false;
  } catch (...) {
    DebugTrace(L"ERROR: CHttpCache::_InternetReadFileAsync(): Unhandled exception\n");
    ok = false;
  }
  // Reached after a full reply, a stop by the listener, a shutdown and a failed read alike, so a
  // listener can release its state here.
  listener->OnComplete();
  return ok;
}

// Session and connection are stored in the caller's variables as soon as each is opened, so that
// the caller's SCommandHandles closes them if a later step throws.
HINTERNET CHttpCache::OpenCommand(HINTERNET& session, HINTERNET& connection,
                                  const std::wstring& object, bool addHeaders) {
  CWinInet& w = CWinInet::GetInstance();
  session = w.InternetOpen(L"Zor3");
  std::wstring host;
  const int port = GetServer(host);
  connection = w.InternetConnect(session, host, port);
  HINTERNET request = w.HttpOpenRequest(connection, L"POST", object, GetOpenRequestFlags());
  if (addHeaders) {
    for (const std::wstring& line : m_extra.headerLines) w.HttpAddRequestHeaders(request, line);
  }
  return request;
}

// Announces the full length, then writes the body in pieces: 2500 bytes go out as 1024, 1024 and
// 452, with progress reports of 0, 1024 and 2048, the start of each piece. An empty body skips the
// loop but still completes the request. The status is checked here, before a caller reads the
// reply.
void CHttpCache::SendBody(HINTERNET request, const void* body, std::uint32_t length,
                          IProgress* progress) {
  CWinInet& w = CWinInet::GetInstance();
  w.HttpSendRequestEx(request, length);
  const auto* bytes = static_cast<const std::uint8_t*>(body);
  for (std::uint32_t offset = 0; offset < length; offset += kPiece) {
    const std::uint32_t n = length - offset < kPiece ? length - offset : kPiece;
    w.InternetWriteFile(request, bytes + offset, n);
    if (progress) progress->Progress(offset);
  }
  w.HttpEndRequest(request);
  w.CheckStatus(request);
}

void CHttpCache::Request(std::vector<std::uint8_t>& reply, const void* body, std::uint32_t length,
                         IProgress* progress, bool viaTempFile) {
  reply.clear();
  const std::wstring object = JoinObject(m_location.pathBase, m_location.objectName);
  // The error context uses this masked form, because the object text may carry a password.
  const std::wstring masked = MaskSecrets(object);
  SOpenLock open;
  try {
    // Both checks, of the object and of the body, come before a handle is opened, so nothing is
    // sent when one of them throws.
    CheckPasswordPolicy(IsSecure(), object);
    CheckPasswordPolicy(IsSecure(), body, length);
    if (progress) progress->Begin(length);
    SCommandHandles h;
    std::wstring text;
    if (body && length) {
      text = L"CHttpCache::Request(\n" +
             Widen(std::string(static_cast<const char*>(body), length)) + L")\n";
      text = L"\"" + MaskSecrets(text) + L"\"";
    } else {
      text = MaskSecrets(L"CHttpCache::Request(" + m_location.server + L"/" + object + L")\n");
    }
    // The text is passed as an argument and not as the format, so percent signs in a body are not
    // read as format codes.
    DebugTrace(OnMainThread() ? L"MAIN THREAD %s" : L"OTHER THREAD %s", text.c_str());
    h.request = OpenCommand(h.session, h.connection, object, true);
    // The lock covers only the opening; held any longer, a slow transfer would delay the opening
    // of other requests.
    open.Release();
    SendBody(h.request, body, length, progress);
    // End is reported here for the sent body and again below for the reply, so a progress object
    // has to accept both calls.
    if (progress) progress->End();
    if (viaTempFile) {
      ReadViaTempFile(h.request, reply);
    } else {
      ReadAll(h.request, reply);
    }
    if (progress) progress->End();
  } catch (CBaseException& e) {
    // Released before the progress object is called, so that its code does not run under the
    // opening lock.
    open.Release();
    e.AddContext(L"HttpCache::Request() failed.\nObject: %s.\n", masked.c_str());
    if (progress) progress->Error(e.GetMessage());
    reply.clear();
    // Rethrows the same object, now with the added context; the reply was emptied so that no
    // partial data stays with the caller.
    throw;
  } catch (...) {
    open.Release();
    // Foreign exceptions leave as CRuntimeException, so callers need to handle only one family of
    // errors.
    CRuntimeException e(static_cast<int>(plat::GetLastError()),
                        L"HttpCache::Request() unhandled exception.\nObject: %s.\n", masked.c_str());
    if (progress) progress->Error(e.GetMessage());
    reply.clear();
    throw e;
  }
}

// The text given is sent as the POST body; the address comes from m_location. Failures arrive as
// exceptions, so a return is always true.
bool CHttpCache::Request(const std::wstring& object, std::vector<std::uint8_t>& reply) {
  const std::string body = Narrow(object);
  Request(reply, body.data(), static_cast<std::uint32_t>(body.size()), nullptr, false);
  return true;
}

// Sends without the extra header lines that Request adds. An exception before the reading starts
// goes to the caller, and the listener then gets neither OnError nor OnComplete.
bool CHttpCache::RequestStream(const void* body, std::uint32_t length,
                               SAsyncRequestListener* listener) {
  if (!listener) return false;
  const std::wstring object = JoinObject(m_location.pathBase, m_location.objectName);
  CheckPasswordPolicy(IsSecure(), object);
  CheckPasswordPolicy(IsSecure(), body, length);
  SCommandHandles h;
  {
    SOpenLock open;
    h.request = OpenCommand(h.session, h.connection, object, false);
  }
  SendBody(h.request, body, length, nullptr);
  return _InternetReadFileAsync(h.request, listener);
}

// Takes the handle out of the map under the lock and closes it after the lock is released. The
// handle is null when AbortIfExpired closed it earlier or the request was never opened.
void CHttpCache::EndLoad(CLayer* layer) {
  HINTERNET request = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_loadLock);
    auto it = m_loads.find(layer);
    if (it != m_loads.end()) {
      request = it->second;
      m_loads.erase(it);
    }
  }
  CWinInet::GetInstance().InternetCloseHandle(request);
  CFileCache::EndLoad(layer);
}

void CHttpCache::AbortIfExpired(CLayer* layer) {
  const std::uint64_t deadline = layer->deadlineTick;
  // A deadline of 0 means that none is set.
  if (deadline == 0 || deadline > plat::TickCount64()) return;
  HINTERNET request = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_loadLock);
    auto it = m_loads.find(layer);
    // A load that has ended, or whose handle an earlier call took, is left alone, so repeated
    // checks of one layer do not close it twice.
    if (it == m_loads.end() || !it->second) return;
    request = it->second;
    it->second = nullptr;  // closed here; EndLoad finds nothing left to close
  }
  CWinInet::GetInstance().InternetCloseHandle(request);
}

// Holds the layer's section for the whole load and asks NeedsLoading only under it, so a second
// thread that waited for the same layer does not fetch it again when it is already there. No
// exception from the transfer leaves this method; callers find the error on the layer.
void CHttpCache::LoadFile(CLayer* layer) {
  if (IsShuttingDown()) return;
  CLock lock(layer->GetSection(), INFINITE);
  if (!NeedsLoading(layer)) return;
  OnLoadStart(layer);
  CWinInet& w = CWinInet::GetInstance();
  try {
    if (!IsConnected() && !Connect())
      throw CRuntimeException(static_cast<int>(plat::ERROR_INTERNET_CANNOT_CONNECT), L"Fail InternetConnect");
    const std::wstring object = LoadObjectText(this, m_location, m_extra, layer);
    CheckPasswordPolicy(IsSecure(), object);
    const DWORD timeout = RequestTimeoutMs();
    layer->SetDeadline(timeout);
    HINTERNET request = w.HttpOpenRequest(m_connection, L"GET", object, GetOpenRequestFlags());
    {
      std::lock_guard<std::mutex> hold(m_loadLock);
      // Registered before sending, so that AbortIfExpired can also end a load that hangs while
      // waiting for the reply head.
      m_loads[layer] = request;
    }
    w.HttpSendRequest(request);
    std::wstring text;
    w.HttpQueryInfo(request, HTTP_QUERY_RAW_HEADERS_CRLF, text);
    w.CheckStatus(request);
    if (w.HttpQueryInfo(request, HTTP_QUERY_CONTENT_TYPE, text)) layer->SetContentType(text);
    const std::uint64_t limit = GetTransportSettings().maxReplyBytes;
    std::wstring lengthText;
    if (w.HttpQueryInfo(request, HTTP_QUERY_CONTENT_LENGTH, lengthText)) {
      const std::uint64_t length = std::wcstoull(lengthText.c_str(), nullptr, 10);
      // The second bound is there because layer sizes are 32-bit; a greater length would be cut by
      // the cast below.
      if (length > limit || length > 0xFFFFFFFFu) TooLarge(limit);
      const auto total = static_cast<std::uint32_t>(length);
      // A stated length of 0 leaves the layer's memory as it is, and the read loop does not run.
      if (total > 0 && !layer->Resize(total))
        throw CRuntimeException(static_cast<int>(ERROR_NOT_ENOUGH_MEMORY), L"Fail allocating %u bytes", total);
      layer->loaded = 0;
      std::uint32_t nextTenth = total / 10, lastTick = plat::TickCount();
      while (layer->loaded < total) {
        if (IsShuttingDown()) break;
        // Renewed for each chunk: the time-out limits the wait for the next data, while the load
        // as a whole may take longer.
        layer->SetDeadline(timeout);
        DWORD got = 0, error = 0;
        // The pointer is fetched anew for each chunk and used only until UnlockData. A null
        // pointer counts as a failed read, reported as ERROR_INVALID_HANDLE because error is still
        // 0.
        std::uint8_t* data = layer->LockData();
        const std::uint32_t at = layer->loaded;
        const bool ok = data && w.InternetReadFileEx(request, data + at, total - at, &got, &error);
        layer->UnlockData();
        if (!ok) {
          const std::wstring info = w.LastResponseInfo(request);
          throw CRuntimeException(static_cast<int>(error ? error : ERROR_INVALID_HANDLE),
                                  L"Fail InternetReadFileEx: %s", info.c_str());
        }
        // No data before the stated length is reached means a truncated reply; without this check
        // the loop would never end.
        if (got == 0) {
          throw CRuntimeException(static_cast<int>(plat::ERROR_INTERNET_CONNECTION_ABORTED),
                                  L"Fail InternetReadFileEx: %s", L"the reply ended early");
        }
        AddCounter(LC_BYTES_LOADED, got);
        layer->loaded = at + got;
        // Reports after a second or a further tenth. With 1000 bytes in all, a first chunk of 250
        // is reported once and moves the mark from 100 to 300. Below 10 bytes the step would be 0,
        // so 1 is used to keep the inner loop moving.
        if (plat::TickCount() - lastTick >= 1000 || layer->loaded >= nextTenth) {
          OnLayerData(layer);
          lastTick = plat::TickCount();
          while (nextTenth <= layer->loaded && nextTenth < total) nextTenth += total / 10 ? total / 10 : 1;
        }
      }
      layer->ClearDeadline();
    } else {
      std::vector<std::uint8_t> reply;
      // Without a stated length the layer cannot be sized first, so the reply is collected and
      // then copied. The deadline set before the request is not renewed here and covers the whole
      // read.
      ReadAll(request, reply);
      layer->ClearDeadline();
      if (!reply.empty()) {
        if (!layer->Resize(static_cast<std::uint32_t>(reply.size())))
          throw CRuntimeException(static_cast<int>(ERROR_NOT_ENOUGH_MEMORY), L"Fail allocating the reply");
        std::uint8_t* data = layer->LockData();
        if (data) std::copy(reply.begin(), reply.end(), data);
        layer->UnlockData();
        layer->loaded = static_cast<std::uint32_t>(reply.size());
        AddCounter(LC_BYTES_LOADED, static_cast<std::int64_t>(reply.size()));
      }
    }
  } catch (CBaseException& e) {
    const int last = static_cast<int>(plat::GetLastError());
    // The exception's own code wins, then the last system error, then -1: codes 0 and 5 give 5,
    // and 0 and 0 give -1, so a failed load never shows code 0.
    const int code = e.GetCode() ? e.GetCode() : (last ? last : -1);
    layer->SetErrorCode(code);
    layer->SetErrorMessage(plat::Format(L"%s %s. FilePath %s. LastError %d\n",
                                        MaskSecrets(e.GetMessage()).c_str(),
                                        MaskSecrets(e.GetDescription()).c_str(),
                                        MaskSecrets(layer->GetFileInfo()->GetName()).c_str(), code));
  } catch (...) {
    const int last = static_cast<int>(plat::GetLastError());
    layer->SetErrorCode(last ? last : -1);
    layer->SetErrorMessage(plat::Format(L"Exception load file %s. LastError %d\n",
                                        MaskSecrets(layer->GetFileInfo()->GetName()).c_str(), last));
  }
  layer->ClearDeadline();
  // Runs after success and failure alike, as the counterpart of OnLoadStart; leaving it out would
  // keep the handle open and the layer in m_loads.
  EndLoad(layer);
}
