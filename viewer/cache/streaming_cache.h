// The image cache of the streaming kinds (7 direct, 8 through the web server). It fetches no
// layers itself: it registers as the process-wide viewer adapter's callback, turns every
// requested record into an image request of the adapter and fills the record's header layer
// from the adapter's deliveries, notifying the receivers as the other caches do.
//
// A record paired with another image (SFileRequest::pairedName) holds back the paired
// image's deliveries until its own data have been delivered; held-back deliveries are then
// made on the cache's command queue ("CTessalCacheCommandQueue").
//
// Requests that are not image data (servlet commands, streamed replies) go to the request
// cache given at construction (the HTTP transport of the location); without one they fail.
//
// Locks: the header layer's lock before mapLock; mapLock, waitLock and deliveredLock are never
// held together; receivers are called without mapLock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sync/waitable.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/cache/file_cache.h"
#include "tessal/adapter/viewer_adapter.h"
#include "viewer/foundation/command_queue.h"

// What the adapter passes with each delivery.
struct SImageDelivery {
  std::uint64_t imageId = 0;
  std::uint8_t kind = 0;    // DELIVERY_ERROR, DELIVERY_METADATA, any other value image data
  std::int32_t size = 0;    // bytes in the block
  std::int32_t flags = 0;   // non-zero: an error block may be shorter than 6 bytes
  std::uint64_t received = 0;  // bytes of the image so far
  std::uint64_t total = 0;     // bytes of the image in all
  std::uint8_t levelIndex = 0;  // the block's quality level among levelCount
  std::uint8_t levelCount = 0;
};

inline constexpr std::uint8_t DELIVERY_ERROR = 2;
inline constexpr std::uint8_t DELIVERY_METADATA = 64;
// The queue command that delivers a held-back image (low half, high half of its id).
inline constexpr int TESSAL_CACHE_DELIVER = 0x6270501;
// The id of a name without image.
inline constexpr std::uint64_t INVALID_IMAGE_ID = ~std::uint64_t{0};

// The application's notice around the adapter's network speed tests (true when one begins,
// false when it has ended); none by default.
using SpeedTestNotice = void (*)(bool begins);
void SetSpeedTestNotice(SpeedTestNotice notice);
// The graph mode the adapter last chose for a server (6 GBN, 7 LAN, 8 DSL; 0 before any).
int GetStreamingGraphMode();

// The process-wide collection setting handed to the adapter on a cache's first request when
// it is not 0.
void SetStreamingCollectionSetting(int value);
int GetStreamingCollectionSetting();

class CTessalCache : public CFileCache,
                     public RQS::IViewerAdapterCallbackInterface,
                     public CCommandQueue {
 public:
  // Takes ownership of `requests`.
  CTessalCache(const SServerZavazuInfo& location, int cacheIndex, IFileCache* requests = nullptr);
  ~CTessalCache() override;

  CFileInfo* GetFileInfo(const SFileRequest& request) override;
  CFileInfo* GetFileInfoById(std::uint64_t imageId);
  // Adds the requested, complete, started and failed images.
  bool GetStatistics(int& files, int& complete, int& started, int& failed) override;
  bool Clear() override;
  void NotifyMetaData(CLayer* layer, const void* data, std::size_t size) override;

  bool Request(const std::wstring& object, std::vector<std::uint8_t>& reply) override;
  std::wstring RequestText(const std::wstring& object) override;
  bool RequestStream(const void* body, std::uint32_t length,
                     SAsyncRequestListener* listener) override;
  bool IsConnected() override;

  // The image ids a record was given (INVALID_IMAGE_ID without one).
  static std::uint64_t ImageIdOf(CFileInfo* record);
  static std::uint64_t PairedIdOf(CFileInfo* record);

  // The callback part: its reference count is a no-op (the factory owns the cache).
  IUnknown* GetOwner() override { return static_cast<RQS::IViewerAdapterCallbackInterface*>(this); }
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // E_POINTER for null arguments; 87 for an id not requested here; 1 for a record without
  // header layer; else 0.
  HRESULT OnImageData(const void* delivery, const void* data) override;
  void OnGraphMode(std::int32_t mode) override;
  void OnSpeedTestBegin() override;
  void OnSpeedTestEnd() override;

  int OnDispatchCommand(SCommandObject* command) override;

 private:
  bool RegisterWithAdapter(RQS::IViewerAdapter* adapter);
  bool IsReadyForDelivery(std::uint64_t id);
  void Deliver(CLayer* header);
  // The main image's data were delivered (or failed): the paired image may follow.
  void ReleasePaired(CFileInfo* record);
  void Fail(CFileInfo* record, std::uint64_t id, const SImageDelivery& d, const void* data);

  std::unique_ptr<IFileCache> m_requests;
  CSync m_mapLock;
  std::map<std::uint64_t, CFileInfo*> m_idMap;
  std::map<std::uint64_t, int> m_completeMap;
  std::set<std::uint64_t> m_failedSet;
  std::map<std::uint64_t, int> m_progressMap;
  int m_requestCount = 0;  // under mapLock
  bool m_registered = false;
  CSync m_waitLock;
  std::map<std::uint64_t, std::unique_ptr<plat::Event>> m_pendingWaits;
  CSync m_deliveredLock;
  std::set<std::uint64_t> m_deliveredSet;
};

// Installs CTessalCache as the cache factory's creator of the kinds 7 and 8; `requests`
// makes each cache's request cache (null: none).
void InstallTessalCacheCreator(CacheCreator requests = nullptr);
