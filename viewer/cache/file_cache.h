// The image cache of one server location. A view asks for a file record by name; the cache
// keeps every record it was asked for, fetches the records' data layers on its load thread
// ("LoadThread"), turns fetched layers into pixels on its process thread ("ProcThread") and
// tells the registered receivers (ILoadNotify) what happened. CFileCache reads layers from
// local files below the location's root folder; transports replace LoadFile.
//
// Locks: the cache's own CSync (Clear, the factory's control thread) before listLock, which
// guards the records; then a record's layer-list lock; then a layer's lock and its data lock.
// Receivers are called under the record's use lock, held shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "viewer/cache/file_info.h"
#include "viewer/cache/load_notify.h"
#include "viewer/cache/server_info.h"
#include "viewer/foundation/sync.h"

class CThreadEngine;
struct SLoadStatistics;

struct SFileRequest {
  std::wstring name;        // relative to the cache root; also the default key
  std::wstring path;        // stored on the record
  std::wstring pairedName;  // coordinated by the streaming cache
  bool loadNow = false;     // load and process the first layer on the caller's thread
  bool placeholder = false; // nothing to fetch: the first data layer is complete
  ILoadNotify* receiver = nullptr;
  bool useNumberedKey = false;  // key "%s_%d_%d" of name, keyA, keyB
  int keyA = 0;
  int keyB = 0;
  bool deferLoad = false;   // do not wake the load thread
  bool replace = false;     // forget an existing record of this key
};

class IFileCache {
 public:
  // The receiver of an asynchronous server request.
  struct SAsyncRequestListener {
    explicit SAsyncRequestListener(int size);
    virtual ~SAsyncRequestListener() = default;
    // The transport put count bytes into buffer; false stops the transfer.
    virtual bool OnData(int count) = 0;
    virtual void OnComplete() = 0;
    virtual void OnError(const std::wstring& text);
    // The first count bytes up to a zero byte, read as ANSI text.
    virtual std::wstring GetBufferText(int count);

    int bufferSize;
    std::vector<std::uint8_t> buffer;
    bool failed = false;
    std::wstring errorText;
  };

  // Between a transport and an inner listener: passes bytes through, or inflates them (zlib
  // stream) while `compressed` is on.
  struct SAsyncZippedRequestListener : SAsyncRequestListener {
    explicit SAsyncZippedRequestListener(SAsyncRequestListener* inner);
    ~SAsyncZippedRequestListener() override;
    bool OnData(int count) override;
    void OnComplete() override;
    void OnError(const std::wstring& text) override;

    SAsyncRequestListener* inner;
    bool compressed = false;

   private:
    struct SInflate;
    std::unique_ptr<SInflate> m_stream;
    bool m_initialised = false;
  };

  virtual ~IFileCache() = default;

  virtual CFileInfo* GetFileInfo(const SFileRequest& request) = 0;
  virtual bool Clear() = 0;
  virtual CFileInfo* GetFileInfoAt(int index) = 0;
  virtual CFileInfo* FindFileInfoByName(const wchar_t* name) = 0;
  virtual int GetFileCount() = 0;
  virtual const SServerZavazuInfo& GetLocation() = 0;
  virtual bool RecalcPriorities(bool wakeControl) = 0;
  // A synchronous server request of `object`; the HTTP caches carry it out.
  virtual bool Request(const std::wstring& object, std::vector<std::uint8_t>& reply) = 0;
  virtual std::wstring RequestText(const std::wstring& object) = 0;
  virtual bool IsConnected() = 0;
  virtual bool GetStatistics(int& files, int& complete, int& started, int& failed) = 0;
  virtual bool IsGlobalListenerSuppressed() = 0;
  virtual void SuppressGlobalListener(bool flag) = 0;
  virtual bool RequestStream(const void* body, std::uint32_t length,
                             SAsyncRequestListener* listener) = 0;
  virtual CLayer* CreateLayer(CFileInfo* fileInfo, int layerNumber, int position) = 0;
  virtual int GetCacheIndex() = 0;
  virtual void MarkEvent(int event, bool firstOnly) = 0;
  virtual void MarkThreadTime(int slot) = 0;
  virtual void AddCounter(int counter, std::int64_t value) = 0;
  virtual std::wstring GetCompressionName(CLayer* layer) = 0;
  virtual void WakeLoadThread(bool one) = 0;
  virtual void WakeProcessThread(bool one) = 0;
  virtual CSync* GetListLock() = 0;
  virtual std::uint64_t GetThreadCpuTime() = 0;
  virtual CFileInfo* CreateFileInfoFor(const SFileRequest& request) = 0;
  virtual void OnLoadStart(CLayer* layer) = 0;
  virtual void EndLoad(CLayer* layer) = 0;
  virtual void OnLayerData(CLayer* layer) = 0;
  virtual void OnLayerProcessed(CLayer* layer) = 0;
  virtual void PreProcessData(CLayer* layer) = 0;
  virtual void NotifyMetaData(CLayer* layer, const void* data, std::size_t size) = 0;
  virtual void AbortIfExpired(CLayer* layer) = 0;
  virtual bool StartThreads() = 0;
  virtual void StopThreads() = 0;
  virtual CLayer* PickLayerToLoad() = 0;
  virtual CLayer* PickLayerToProcess() = 0;
  virtual void LoadFile(CLayer* layer) = 0;
  virtual void ProcessLayer(CLayer* layer) = 0;
  virtual CFileInfo* FindFileInfo(const wchar_t* key) = 0;
  virtual CFileInfo* CreateFileInfo(const SFileRequest& request) = 0;
  virtual bool NeedsLoading(CLayer* layer) = 0;
  virtual bool IsReadyToProcess(CLayer* layer) = 0;
};

// The key of a numbered request: "%s_%d_%d".
std::wstring NumberedFileKey(const std::wstring& name, int keyA, int keyB);
// The key a request is filed under: the numbered key when it asks for one, else its name.
std::wstring RequestFileKey(const SFileRequest& request);

class CFileCache : public IFileCache, public CSync {
 public:
  CFileCache(const SServerZavazuInfo& location, int cacheIndex);
  ~CFileCache() override;

  CFileInfo* GetFileInfo(const SFileRequest& request) override;
  bool Clear() override;
  CFileInfo* GetFileInfoAt(int index) override;
  CFileInfo* FindFileInfoByName(const wchar_t* name) override;
  int GetFileCount() override;
  const SServerZavazuInfo& GetLocation() override { return m_location; }
  bool RecalcPriorities(bool wakeControl) override;
  bool Request(const std::wstring& object, std::vector<std::uint8_t>& reply) override;
  std::wstring RequestText(const std::wstring& object) override;
  bool IsConnected() override { return true; }
  bool GetStatistics(int& files, int& complete, int& started, int& failed) override;
  bool IsGlobalListenerSuppressed() override { return m_suppressGlobalListener; }
  void SuppressGlobalListener(bool flag) override { m_suppressGlobalListener = flag; }
  bool RequestStream(const void*, std::uint32_t, SAsyncRequestListener*) override { return false; }
  CLayer* CreateLayer(CFileInfo* fileInfo, int layerNumber, int position) override;
  int GetCacheIndex() override { return m_cacheIndex; }
  void MarkEvent(int event, bool firstOnly) override;
  void MarkThreadTime(int slot) override;
  void AddCounter(int counter, std::int64_t value) override;
  std::wstring GetCompressionName(CLayer* layer) override;
  void WakeLoadThread(bool one) override;
  void WakeProcessThread(bool one) override;
  CSync* GetListLock() override { return &m_listLock; }
  std::uint64_t GetThreadCpuTime() override;
  CFileInfo* CreateFileInfoFor(const SFileRequest& request) override {
    return CreateFileInfo(request);
  }
  void OnLoadStart(CLayer* layer) override;
  void EndLoad(CLayer* layer) override;
  void OnLayerData(CLayer* layer) override;
  void OnLayerProcessed(CLayer* layer) override;
  void PreProcessData(CLayer* layer) override;
  void NotifyMetaData(CLayer* layer, const void* data, std::size_t size) override;
  void AbortIfExpired(CLayer*) override {}
  bool StartThreads() override;
  void StopThreads() override;
  CLayer* PickLayerToLoad() override;
  CLayer* PickLayerToProcess() override;
  void LoadFile(CLayer* layer) override;
  void ProcessLayer(CLayer* layer) override;
  CFileInfo* FindFileInfo(const wchar_t* key) override;
  CFileInfo* CreateFileInfo(const SFileRequest& request) override;
  bool NeedsLoading(CLayer* layer) override { return layer->NeedsLoading(); }
  bool IsReadyToProcess(CLayer* layer) override { return layer->IsReadyToProcess(); }

  bool IsShuttingDown() const { return m_shuttingDown; }
  // The path a kind-0 layer is read from: the root, the record's name (refused, empty, when
  // it would leave the root) and the request type's extension.
  std::wstring LocalPathOf(CLayer* layer);

 protected:
  // The record's load event is set and the error copied to the header layer when a failed
  // layer will not be tried again.
  void GiveUp(CLayer* layer);
  // Tells the receivers of the layer's record; `global` also the factory's global receiver.
  void NotifyReceivers(CLayer* layer, bool global, void (ILoadNotify::*what)(ILayer*));
  static DWORD LoadThreadProc(void* engine);
  static DWORD ProcThreadProc(void* engine);

  SServerZavazuInfo m_location;
  int m_cacheIndex;
  std::unique_ptr<CThreadEngine> m_loadEngine;
  std::unique_ptr<CThreadEngine> m_processEngine;
  plat::Event m_stopEvent{true, false};
  std::atomic<bool> m_suppressGlobalListener{false};
  std::vector<CFileInfo*> m_files;
  std::map<std::wstring, std::size_t> m_index;
  CSync m_listLock;
  std::atomic<bool> m_shuttingDown{false};
  std::atomic<bool> m_threadsStarted{false};
  // Held shared from a pick's end to the end of its load or process step, and exclusively by
  // Clear, which also counts up the generation: a pick older than the last Clear is dropped.
  std::shared_mutex m_workLock;
  std::atomic<std::uint64_t> m_generation{0};  // changed under listLock
  std::atomic<std::uint64_t> m_loadPickGeneration{0}, m_processPickGeneration{0};
  std::atomic<std::int64_t> m_loadClockStart{0}, m_loadClockEnd{0};
  std::atomic<std::int64_t> m_procClockStart{0}, m_procClockEnd{0};
};
