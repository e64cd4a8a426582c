// The image cache of the WinINet form: file loads, servlet commands and streamed replies over
// the CWinInet binding, with a persistent session and connection per cache (agent "Zor") and
// a session, connection and request of their own for each servlet command (agent "Zor3").
//
// A load's request is closed from the factory's control thread when its deadline passes
// (AbortIfExpired), which ends a blocked read. Replies are capped by the transport settings'
// maxReplyBytes. Password, login and session values are masked in every traced text.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "viewer/cache/file_cache.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/wininet.h"

class CHttpCache : public CFileCache {
 public:
  CHttpCache(const SServerZavazuInfo& location, int cacheIndex,
             const SHttpLocation& extra = SHttpLocation());
  ~CHttpCache() override;

  virtual void CloseConnection();
  virtual bool Connect();
  virtual int GetServer(std::wstring& host);
  virtual DWORD GetOpenRequestFlags();
  // The whole reply, doubling from 256 bytes; 0 (and nothing) when the cache stops first.
  virtual std::uint32_t ReadAll(HINTERNET request, std::vector<std::uint8_t>& out);
  // The whole reply through a temporary file in chunks of 4096 bytes; 0 on a stop or a file
  // failure.
  virtual std::uint32_t ReadViaTempFile(HINTERNET request, std::vector<std::uint8_t>& out);
  // Hands the reply to the listener chunk by chunk; false when stopped or the listener failed.
  virtual bool _InternetReadFileAsync(HINTERNET request, SAsyncRequestListener* listener);
  // One servlet command: POSTs the body to the path base and object name and returns the
  // reply. Throws CBaseException.
  virtual void Request(std::vector<std::uint8_t>& reply, const void* body, std::uint32_t length,
                       IProgress* progress, bool viaTempFile);

  // The servlet command with `object` (UTF-8) as its body; throws as above.
  bool Request(const std::wstring& object, std::vector<std::uint8_t>& reply) override;
  bool IsConnected() override;
  bool RequestStream(const void* body, std::uint32_t length,
                     SAsyncRequestListener* listener) override;
  void EndLoad(CLayer* layer) override;
  void AbortIfExpired(CLayer* layer) override;
  void LoadFile(CLayer* layer) override;

  const SHttpLocation& GetHttpLocation() const { return m_extra; }

 protected:
  bool IsSecure() const { return m_location.transportKind == TRANSPORT_HTTPS; }
  // Opens a POST for the object text on a session and connection of its own.
  HINTERNET OpenCommand(HINTERNET& session, HINTERNET& connection, const std::wstring& object,
                        bool addHeaders);
  void SendBody(HINTERNET request, const void* body, std::uint32_t length, IProgress* progress);

  SHttpLocation m_extra;
  HINTERNET m_session = nullptr;
  HINTERNET m_connection = nullptr;
  std::mutex m_loadLock;
  std::map<CLayer*, HINTERNET> m_loads;  // the open request of each layer being loaded
  std::atomic<std::uint64_t> m_asyncReadMs{0};
};

// The live CHttpCache objects.
int HttpCacheInstanceCount();
