// A cached file and its layers. A record (CFileInfo) owns a header layer that receives the
// decoded pixels and data layers that receive the fetched bytes, keeps the views' visibility
// records and the priorities made from them, the receivers registered on the file and an
// event set when the file is complete (or loading gives up).
//
// Layers (CLayer) keep their bytes in a CMappedMemory that is mapped only while the data are
// locked. With the location's disk-cache switch on, a data layer is also kept between runs as
// a data file and an ".ini" record under the disk cache folder; the file name is the record's
// name after its last separator, escaped so that it never leaves that folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/sync/waitable.h"
#include "viewer/cache/layer_memory.h"
#include "viewer/foundation/sync.h"

class CFileInfo;
class ILoadNotify;
class IFileCache;

// Process-wide switches read by RecalcPriority.
void SetLoadAndQuitMode(bool on);
bool IsLoadAndQuitMode();
void SetWidePrioritySpacing(bool on);

// What views and the process step use of a layer. The critical section is the layer's lock
// (held by views and by the whole load or process step); CLayer's own CSync is its data lock.
class ILayer {
 public:
  virtual ~ILayer() = default;
  CSync* GetSection() { return &m_section; }

  virtual std::wstring GetContentType() = 0;
  virtual std::uint32_t GetSize() = 0;
  virtual std::uint32_t GetLoaded() = 0;
  virtual std::uint32_t GetProcessed() = 0;
  virtual std::uint32_t GetDecoded() = 0;
  virtual int GetErrorCode() = 0;
  virtual std::wstring GetErrorMessage() = 0;
  virtual bool IsWaitingToLoad() = 0;
  virtual bool IsLoaded() = 0;
  virtual bool IsProcessedOk() = 0;
  virtual CFileInfo* GetFileInfo() = 0;
  virtual int GetPosition() = 0;
  virtual std::uint8_t* LockData() = 0;
  virtual void UnlockData() = 0;

  // A scoped view: the layer's lock and its data.
  class CView {
   public:
    explicit CView(ILayer* layer);
    ~CView();
    CView(const CView&) = delete;
    CView& operator=(const CView&) = delete;
    std::uint8_t* GetData() const { return m_data; }

   private:
    ILayer* m_layer;
    std::uint8_t* m_data = nullptr;
  };

 private:
  CSync m_section;
};

class CLayer : public ILayer, public CSync {
 public:
  CLayer(CFileInfo* fileInfo, int layerNumber, int position, int memoryMode, bool progressive);
  ~CLayer() override;

  std::wstring GetContentType() override;
  void SetContentType(const std::wstring& type);
  std::uint32_t GetSize() override { return size; }
  std::uint32_t GetLoaded() override { return loaded; }
  std::uint32_t GetProcessed() override { return processed; }
  std::uint32_t GetDecoded() override { return decoded; }
  int GetErrorCode() override { return errorCode; }
  std::wstring GetErrorMessage() override;
  void SetErrorCode(int code) { errorCode = code; }
  void SetErrorMessage(const std::wstring& message);
  bool IsWaitingToLoad() override { return waitingToLoad; }
  bool IsLoaded() override { return isLoaded; }
  bool IsProcessedOk() override { return processedOk; }
  bool IsDecodeComplete() { return size != 0 && decoded >= size; }
  CFileInfo* GetFileInfo() override { return m_fileInfo; }
  int GetPosition() override { return m_position; }
  int GetLayerNumber() const { return m_layerNumber; }

  // Resizes the memory (heap in memory mode 0, else a mapping); false when that fails.
  bool Resize(std::uint32_t newSize);
  void ReleaseData();
  std::uint32_t GetTargetSize();
  std::uint32_t GetLoadPriority() { return loadPriority; }
  int GetBasePriority() { return basePriority; }
  std::int64_t GetProcessPriority() { return processPriority; }

  // Without a time-out; the first holder maps the memory, the last one unmaps it.
  std::uint8_t* LockData() override;
  void UnlockData() override;
  // The same with a time-out; null when the lock was not had.
  std::uint8_t* TryLockData(DWORD timeout);

  bool NeedsLoading();
  bool IsReadyToProcess();
  bool CanRequestAgain();
  bool PutData(const void* bytes, std::uint32_t count, std::uint32_t offset, std::uint32_t total,
               bool complete, bool processedComplete);
  bool WriteData(const void* bytes, std::uint32_t count, std::uint32_t offset,
                 std::uint32_t total);
  void SetDeadline(std::uint32_t ms);
  void ClearDeadline() { deadlineTick = 0; }

  // The on-disk cache of this layer; both do nothing (false) with the switch off.
  bool SaveToDisk();
  bool LoadFromDisk();
  std::wstring DiskDataPath();

  // State shared between the cache's threads.
  std::atomic<std::uint32_t> size{0};
  std::atomic<std::uint32_t> loaded{0};
  std::atomic<std::uint32_t> processed{0};
  std::atomic<std::uint32_t> decoded{0};
  std::atomic<std::uint32_t> lowestSize{1024};
  std::atomic<std::uint32_t> lossySize{1024};
  std::atomic<int> width{0};
  std::atomic<int> height{0};
  std::atomic<int> errorCode{0};
  std::atomic<int> attempts{0};
  std::atomic<bool> waitingToLoad{true};
  std::atomic<bool> isLoaded{false};
  std::atomic<bool> processedOk{false};
  std::atomic<bool> takenForProcessing{false};
  std::atomic<bool> progressive{false};
  std::atomic<std::uint32_t> loadPriority{0};
  std::atomic<int> basePriority{0};
  std::atomic<std::int64_t> processPriority{0};
  std::atomic<std::uint64_t> lastLoadTick{0};
  std::atomic<std::uint64_t> processedTick{0};
  std::atomic<std::uint64_t> deadlineTick{0};
  std::atomic<int> expectedTotal{0};
  std::atomic<bool> requestFlag{false};
  std::atomic<bool> everProcessed{false};
  std::vector<std::uint8_t> extraBuffer;

 private:
  CFileInfo* m_fileInfo;
  int m_layerNumber;
  int m_position;
  int m_memoryMode;
  std::unique_ptr<layers::CMappedMemory> m_memory;
  std::uint8_t* m_data = nullptr;
  int m_lockCount = 0;  // under the data lock
  std::mutex m_textLock;
  std::wstring m_errorMessage;
  std::wstring m_contentType;
};

// What a view wants of an image. Setters change only what differs.
struct SImgVisibilityInfo {
  // An object a view attaches to its record; its level bits and flags feed
  // CFileInfo::GetHighestRequestFlags.
  struct IAttached {
    virtual ~IAttached() = default;
    virtual int GetLevelBits() = 0;
    virtual void SetFlags(bool onScreen, bool secondFlag) = 0;
  };

  SImgVisibilityInfo() = default;
  virtual ~SImgVisibilityInfo() = default;
  virtual void SetDistanceAndBoost(int newDistance, std::uint32_t newBoost);
  virtual void SetDistance(int value);
  virtual void SetLevel(int newLevel);
  virtual void SetWantedLevel(int level);
  virtual void SetFlags(bool newOnScreen, bool newSecondFlag);

  IAttached* attached = nullptr;
  std::atomic<int> id{0};
  std::atomic<int> wantedLevel{0};
  std::atomic<int> distance{0};
  std::atomic<std::uint32_t> boost{0};
  std::atomic<int> level{0};
  std::atomic<bool> onScreen{false};
  std::atomic<bool> secondFlag{false};
  float weight = 1.0f;

 protected:
  // Called after a value changed (wantedChanged: the wanted level).
  virtual void Changed(bool /*wantedChanged*/) {}
};

struct CImageInfo {
  std::unique_ptr<std::uint8_t[]> block;  // gzip-compressed until the process step inflates it
  std::uint32_t blockSize = 0;
  bool ownsBlock = true;
  std::vector<std::uint8_t> bytes;
  std::size_t GetDataSize() const { return bytes.size(); }
};

class CFileInfo : public CSync {
 public:
  struct SImgVisibilityInfoWithNotification : SImgVisibilityInfo {
    explicit SImgVisibilityInfoWithNotification(CFileInfo* record) : m_record(record) {}

   protected:
    void Changed(bool wantedChanged) override;

   private:
    CFileInfo* m_record;
  };

  CFileInfo(IFileCache* cache, const std::wstring& name, const std::wstring& path, int index);
  ~CFileInfo() override;

  const std::wstring& GetName() const { return m_name; }
  const std::wstring& GetPath() const { return m_path; }
  IFileCache* GetCache() const { return m_cache; }
  int GetIndex() const { return m_index; }
  CImageInfo& GetImageInfo() { return m_imageInfo; }

  SImgVisibilityInfo* GetVisibility(int id);
  bool RemoveVisibility(int id);
  void AddReceiver(ILoadNotify* receiver);
  void RemoveReceiver(ILoadNotify* receiver);
  std::set<ILoadNotify*> CopyReceivers();

  void InitAndLoad();
  CLayer* InitAsPlaceholder();
  CLayer* AddLayer();
  std::uint32_t AddExtraLayer(const void* bytes, std::uint32_t count);
  CLayer* GetExtraLayer(std::size_t i);
  std::size_t GetExtraLayerCount();
  void ClearExtraLayers();

  CLayer* GetHeaderLayer() { return m_header.get(); }
  CLayer* GetDataLayer(std::size_t i);
  std::size_t GetDataLayerCount();
  // A copy of the data-layer list taken under the layer-list lock (empty on a time-out).
  std::vector<CLayer*> CopyDataLayers(DWORD timeout = LockTimeOut);
  // Runs visit on each data layer under the layer-list lock; false on a time-out.
  template <class F>
  bool VisitDataLayers(F&& visit, DWORD timeout = LockTimeOut) {
    CLock hold(&m_layerListLock, timeout);
    if (hold.IsTimeOut()) return false;
    for (auto& l : m_dataLayers) visit(l.get());
    return true;
  }
  CLayer* GetFirstUnfinishedLayer();
  CSync* GetLayerListLock() { return &m_layerListLock; }
  CSync2* GetUseLock() { return &m_useLock; }

  int GetReachedLevel() const { return reachedLevel; }
  int GetWantedLevel() const { return wantedLevel; }
  int GetTargetLevel() const { return targetLevel; }
  void SetTargetLevel(int level) { targetLevel = level; }
  void SetOrderNumber(int n) {
    orderNumber = n;
    hasOrderNumber = true;
  }
  void MarkPrioritiesDirty() { prioritiesDirty = true; }
  bool ArePrioritiesDirty() const { return prioritiesDirty; }
  void RecalcPriority();
  void RecalcWantedLevel();

  bool CopyHeaderToAuxiliary();
  bool SaveDecodedToDisk();
  void AppendDecodedToFile(const std::wstring& path);  // throws std::wstring
  int GetCombinedFlags(bool* outOnScreen, bool* outOnScreenAndSecond);
  int GetHighestRequestFlags(int mask, bool* outOnScreen, bool* outOnScreenAndSecond);
  bool EnsureAuxiliary(int which, std::uint32_t auxSize);  // which: 0 or 1
  CLayer* GetAuxiliary(std::uint32_t auxSize);            // the third

  // The layers a viewer fills from the header layer through lookup tables: the converted
  // layer (a modality table) and the colour layer (a palette colour table), each under its
  // own lock. The caller fills the bytes and marks the layer loaded.
  // Creates the converted layer when there is none and sizes it; false for 0 bytes or when
  // the memory or the lock cannot be had.
  bool ProvideConvertedLayer(std::uint32_t bytes);
  bool HasConvertedLayer();
  // The converted layer, or the header layer when there is none.
  CLayer* GetConvertedLayer();
  // Creates or resizes the colour layer; 0 bytes answers the current one (null for none).
  CLayer* ProvideColorLayer(std::uint32_t bytes);
  CLayer* GetColorLayer() { return ProvideColorLayer(0); }
  CSync* GetConvertedLayerLock() { return &m_convertedLock; }
  CSync* GetColorLayerLock() { return &m_colorLock; }

  // The load event: reset when a load starts, set when the file is complete or given up.
  void SetLoadEvent() { m_loadEvent.Set(); }
  void ResetLoadEvent() { m_loadEvent.Reset(); }
  bool WaitForLoad(DWORD ms) { return m_loadEvent.Wait(ms) == WAIT_OBJECT_0; }
  bool IsLoadEventSet() { return m_loadEvent.Wait(0) == WAIT_OBJECT_0; }

  std::atomic<int> loadState{0};
  std::atomic<int> reachedLevel{0};
  std::atomic<int> wantedLevel{0};
  std::atomic<int> orderNumber{0};
  std::atomic<bool> hasOrderNumber{false};
  std::atomic<bool> seenOnScreen{false};
  std::atomic<bool> prioritiesDirty{true};
  bool deferLoad = false;
  bool useNumberedKey = false;
  int keyA = 0, keyB = 0;
  std::atomic<bool> wakeOnAddLayer{false};
  std::atomic<int> targetLevel{0};
  // Set once a viewer has changed the processed data in place (aspect correction); cleared
  // when new data have been processed.
  bool IsImageDataAltered() const { return m_imageDataAltered; }
  void SetImageDataAltered(bool on) { m_imageDataAltered = on; }

  int pairA[2] = {-1, -1};
  int pairB[2] = {-1, -1};
  bool flagA = false, flagB = false;

 private:
  std::unique_ptr<CLayer> NewLayer(int layerNumber, int position);

  IFileCache* m_cache;
  std::wstring m_name;
  std::wstring m_path;
  int m_index;
  std::unique_ptr<CLayer> m_header;
  std::unique_ptr<CLayer> m_aux[3];
  std::unique_ptr<CLayer> m_converted;
  std::unique_ptr<CLayer> m_color;
  CSync m_convertedLock;
  CSync m_colorLock;
  CSync m_auxLock[2];
  std::vector<std::unique_ptr<CLayer>> m_dataLayers;
  std::vector<std::unique_ptr<CLayer>> m_extraLayers;
  CSync m_layerListLock;
  CSync m_extraListLock;
  std::mutex m_visibilityLock;
  std::vector<std::unique_ptr<SImgVisibilityInfoWithNotification>> m_visibility;
  std::mutex m_receiverLock;
  std::set<ILoadNotify*> m_receivers;
  std::mutex m_priorityLock;
  plat::Event m_loadEvent{true, false};
  CImageInfo m_imageInfo;
  CSync2 m_useLock;
  std::atomic<bool> m_imageDataAltered{false};
};
