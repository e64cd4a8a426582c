// The image cache of the HTTP kinds 2 and 3: one cache and one CurlLibClient per request or
// load (the cache factory makes them through the creator InstallLibCurlCacheCreator puts in
// place). It builds URLs, header lines and the session cookie, paces requests from different
// threads 10 ms apart, takes the proxy from the user's configuration once per process, routes
// reply bytes and turns failures into the viewer's exceptions.
//
// A reply carrying a non-empty "error_code" or "error_message" header is a CServerException,
// also when it has a body (a file load then fails and keeps nothing). Announced lengths and
// bodies read whole are capped by the transport settings' maxReplyBytes; bytes beyond an
// announced length are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "viewer/cache/file_cache.h"
#include "viewer/transports/curl_client.h"
#include "viewer/transports/http_common.h"

class DataListenerThread;

// A proxy resolution failure, with a WinHTTP error number.
class ProxyResolverException {
 public:
  explicit ProxyResolverException(DWORD code) : m_code(code) {}
  DWORD GetCode() const { return m_code; }

 private:
  DWORD m_code;
};

// The name of a WinHTTP error number ("Look up error in header file." for unknown ones).
const char* ProxyErrorName(DWORD code);

class LibCurlCache : public CFileCache {
 public:
  // Takes ownership of `client` when given; without one the cache makes its own.
  LibCurlCache(const SServerZavazuInfo& location, int cacheIndex,
               const SHttpLocation& extra = SHttpLocation(), ICurlLibClient* client = nullptr);
  ~LibCurlCache() override;

  // One servlet command: the body is POSTed (or GET without body, unless force-POST) to the
  // path base and object name. Throws CurlException, CBaseException or
  // ProxyResolverException, after telling the progress receiver.
  void Request(std::vector<std::uint8_t>& reply, const void* body, std::uint32_t length,
               IProgress* progress);
  // The servlet command with `object` (UTF-8) as its body; throws as above.
  bool Request(const std::wstring& object, std::vector<std::uint8_t>& reply) override;
  // The reply goes to the listener as it arrives, through a DataListenerThread: whole buffers
  // on its delivery thread, the last part and OnComplete on this thread. A failure reaches
  // the listener's OnError after its OnComplete, and gives false. The body of a reply whose
  // status is not 200 or that carries the server's error headers is not delivered.
  bool RequestStream(const void* body, std::uint32_t length,
                     SAsyncRequestListener* listener) override;
  void LoadFile(CLayer* layer) override;

  // The text of a failure as the progress receiver, listener or layer receives it.
  static std::wstring FailureText(std::exception_ptr failure);
  // Forgets the process's proxy choice, so that the next request resolves it again.
  static void ResetProxy();

  const std::string& GetHeaderText() const { return m_headerText; }

 private:
  void Perform(const void* body, std::uint32_t length, SAsyncRequestListener* listener);
  std::string BuildUrl(const std::wstring& object);
  void Pace();
  void CheckErrorHeaders(const std::string& headers);
  static std::size_t WriteReply(void* context, const char* data, std::size_t size);
  static std::size_t WriteLayer(void* context, const char* data, std::size_t size);
  static void OnHeader(void* context, const char* line, std::size_t size);

  SHttpLocation m_extra;
  ICurlLibClient* m_client;
  bool m_ownsClient;
  std::string m_reply;
  std::string m_headerText;
  std::string m_savedHeaders;  // the header text of a load, kept for the error check
  SAsyncRequestListener* m_listener = nullptr;
  DataListenerThread* m_stream = nullptr;
  int m_streamState = 0;  // 0 head not checked yet, 1 body delivered, 2 body dropped
  CLayer* m_layer = nullptr;
  std::uint64_t m_expected = 0;
  bool m_lengthKnown = false;
  bool m_tooLarge = false;
  std::uint64_t m_limit = 0;
  std::uint32_t m_nextBytes = 0;
  std::uint64_t m_nextTick = 0;
  std::uint8_t* m_data = nullptr;  // the layer's data, locked from the length to the end
};

// Installs LibCurlCache as the cache factory's creator of the kinds 2 and 3.
void InstallLibCurlCacheCreator();
