// JPEG 2000 streaming over JPIP messages. Server side: the serve object of one file
// (CKduServe) and the source filter whose stream pins, one per component, ask it for the
// increments of growing windows (quarter size with 5 layers first, then more layers, then
// half, three quarters and full size) and send them as samples of type 0x08. Client side:
// the decompress filter that gathers the messages of each component in one data-bin cache
// (zor_kdu_cache) and decodes a 16-bit image of the component each time a window ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tessal/codecs/jpip_cache.h"
#include "tessal/codecs/jpip_messages.h"
#include "tessal/codecs/jpip_serve.h"
#include "tessal/engine/base_filter.h"
#include "tessal/engine/base_pin.h"
#include "tessal/engine/image_ident.h"
#include "tessal/engine/media_type.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/engine/source_filter.h"
#include "tessal/engine/work_item.h"

class zor_region_compositor16;

namespace tsl {

// ---- serve object and cache

// The client's data-bin cache; the kit cache as it is.
class zor_kdu_cache : public kdu::kdu_cache {};

// One request of a stream pin to its serve object.
struct SKduIncrementRequest {
  std::uint8_t enabled = 1;
  std::uint8_t aligned = 1;
  std::uint8_t extended = 1;
  std::uint8_t finished = 0;
  std::uint8_t reserved = 0;
  std::vector<std::vector<std::uint8_t>>* chunks = nullptr;  // null when passed in
  std::int32_t maxBytes = 2147483647;
  std::int32_t mode = 2;
  kdu::kdu_window* window = nullptr;  // set only during a request
};

struct IChunkReceiver {
  virtual HRESULT ReceiveChunks(SKduIncrementRequest* request) = 0;

 protected:
  ~IChunkReceiver() = default;
};

class CKduServe : public CZorUnknown, public kdu::kdu_serve {
 public:
  CKduServe();
  ~CKduServe() override;

  // 0; E_POINTER for a null path; E_FAIL when already open or the code-stream cannot be
  // served (no components, packed headers, progression changes); the system error when the
  // file cannot be opened.
  HRESULT Open(const wchar_t* path, std::uint32_t sampleSize);
  HRESULT Close();
  // E_POINTER for a null receiver or request, or a request that still holds chunks; 1 when
  // closed or nothing was generated; otherwise the receiver's result.
  HRESULT GenerateIncrements(IChunkReceiver* receiver, SKduIncrementRequest* request);

  bool GetComponentMediaType(int index, SMediaType* mediaType);
  void GetComponentDimensions(int index, int* height, int* width);
  // MB/s over every generation so far.
  double GetTransferRate();
  int GetTotalQualityLayers();
  int GetComponentCount();
  bool IsOpen();
  bool KeepsFilesOpen() const { return m_bKeepFilesOpen; }
  bool FileHandleOpen() { return m_target.file_handle_open(); }
  std::int32_t ActiveRequests() const { return m_nActive.load(); }
  std::uint32_t MaxChunkSize() const { return m_nSampleSize > 58 ? m_nSampleSize - 58 : 0; }
  static std::int32_t OpenServers();

 private:
  bool Generate(SKduIncrementRequest* request, int suggested);

  kdu::kdu_servex m_target;
  int m_nComponents = 0;
  bool m_bOpen = false;
  CZorMutex m_ServeLock;
  CZorSpinLock m_RateLock;
  std::uint64_t m_nServeMs = 0;
  std::uint64_t m_nBytesServed = 0;
  bool m_bKeepFilesOpen = false;
  std::atomic<std::int32_t> m_nActive{0};
  std::uint32_t m_nSampleSize = 0;
};

// ---- source filter and stream pins

class CJ2KSourceFilter;

class CJ2kStreamPin : public CSourceStreamPin, public IChunkReceiver {
 public:
  CJ2kStreamPin();
  ~CJ2kStreamPin() override;

  HRESULT GetFilter(IBaseFilter** filter) override;
  bool IsReadyFor(EWorkType type) override;
  HRESULT GetWorkType(EWorkType* type) override;
  HRESULT InnerExecute() override;
  HRESULT SetIdentEx(std::int32_t id, std::int32_t id2) override;
  HRESULT ReceiveChunks(SKduIncrementRequest* request) override;
  HRESULT BreakConnection() override;

  HRESULT SetSourceFilter(CJ2KSourceFilter* filter);
  void ReRank();
  void ResetState();
  // Prepares the next window; false when there is none.
  bool PrepareNextWindow();
  bool IsDone() const { return m_bDone.load(); }
  // The code-stream's layer count as the pin learnt it.
  void SetTotalLayers(int layers) { m_nTotalLayers = layers; }
  double Fraction() const { return m_dFraction; }
  int LayerLimit() const { return m_nLayerLimit; }
  std::int32_t RequestCount() const { return m_nRequests; }

 protected:
  void OnReset() override;

 private:
  // Checks the messages of the block; flags of the header are marked.
  int CheckMessages(std::uint32_t* flags);

  CJ2KSourceFilter* m_pSource = nullptr;
  CZorMutex m_Lock;
  kdu::kdu_window m_window;
  SKduIncrementRequest m_request;
  int m_nFullHeight = 0, m_nFullWidth = 0;
  double m_dFraction = 0, m_dStep = 0.25;
  int m_nLayerLimit = 0, m_nLayerStep = 5, m_nTotalLayers = 5;
  std::atomic<bool> m_bDone{false};
  bool m_bWindowComplete = true;
  std::uint64_t m_nStart = 0;
  std::int32_t m_nRequests = 0;
  std::uint64_t m_nBytes = 0, m_nChunks = 0;
  std::vector<std::uint8_t> m_block;
  kdu::jpip_parse_state m_parse;
};

// A file source filter that is a prioritized work item itself.
template <class Base>
class TPrioritizedFilter : public Base, public CPrioritizedObjectNode {
 public:
  TPrioritizedFilter(const wchar_t* name) : Base(name, nullptr, nullptr) {}
  IUnknown* GetOwner() override { return Base::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (QueryPrioritizedInterface(iid, out) == S_OK) return S_OK;
    return Base::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Reset() override {
    const HRESULT hr = Base::Reset();
    ClearPrioritized();
    return hr;
  }
  HRESULT ReleaseReset() override { return Base::ReleaseReset(); }
  bool IsActive() override { return Base::IsActive(); }
  ITimedLockable* GetResetLock() override { return Base::GetResetLock(); }
  HRESULT Execute(EWorkType type) override;
  virtual HRESULT FilterExecute(EWorkType type, std::wstring* text) = 0;
};

class CJ2KSourceFilter : public TPrioritizedFilter<CFileSourceFilter>, public CImageIdent, public IClass {
 public:
  CJ2KSourceFilter();
  ~CJ2KSourceFilter() override;
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT Reset() override { return TPrioritizedFilter<CFileSourceFilter>::Reset(); }
  HRESULT ReleaseReset() override { return CFileSourceFilter::ReleaseReset(); }
  bool IsActive() override { return CFileSourceFilter::IsActive(); }
  ITimedLockable* GetResetLock() override { return CFileSourceFilter::GetResetLock(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  std::int32_t GetOutputPinCount() override;
  IPin* GetOutputPin(std::int32_t index) override;
  std::int32_t GetFilterKind() override { return 4; }
  HRESULT CancelByIdentity(std::int32_t id, std::int32_t id2) override;
  HRESULT GetClassID(const GUID** out) override;
  std::int32_t GetClassIndex() override;

  bool IsReadyFor(EWorkType) override { return true; }
  HRESULT GetWorkType(EWorkType* type) override;
  HRESULT FilterExecute(EWorkType type, std::wstring* text) override;

  bool AllPinsCreated();
  HRESULT OpenAndCreatePins();
  HRESULT GenerateIncrements(IChunkReceiver* receiver, SKduIncrementRequest* request);
  void GetComponentDimensions(int index, int* height, int* width);
  double GetTransferRate();
  int GetTotalQualityLayers();
  void ComponentFinished(int index);
  bool AllComponentsFinished();
  // True while a request runs on the serve object.
  bool RequestActive();
  // Tells the bins that the pins held back by a request may run now.
  void NotifyPinsReady(CJ2kStreamPin* except);
  void Demote();
  CKduServe* Serve();  // with a reference, or null

 protected:
  void OnReset() override;

 private:
  CZorMutex m_PinLock;
  std::vector<CJ2kStreamPin*> m_pins;
  CKduServe* m_pServe = nullptr;
  CZorMutex m_ServeLock;
  bool m_bAllFinished = false;
  CZorSpinLock m_FinishedLock;
  std::vector<int> m_finished;
};

// ---- decompress filter

class CJ2KDecompressFilter;

class CJ2KDecompressInputPin : public CBaseInputPin {
 public:
  CJ2KDecompressInputPin(CJ2KDecompressFilter* filter, int index);
  HRESULT GetFilter(IBaseFilter** filter) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, std::int32_t count, std::int32_t* processed) override;
  int Index() const { return m_nIndex; }

 protected:
  void OnReset() override;

 private:
  CJ2KDecompressFilter* m_pFilter;
  int m_nIndex;
};

class CJ2KDecompressOutputPin : public CSourceStreamPin {
 public:
  CJ2KDecompressOutputPin(CJ2KDecompressFilter* filter, int index);
  ~CJ2KDecompressOutputPin() override;
  HRESULT GetFilter(IBaseFilter** filter) override;
  bool IsReadyFor(EWorkType type) override;
  HRESULT GetWorkType(EWorkType* type) override;
  HRESULT InnerExecute() override;
  // Answered by the paired input pin.
  HRESULT GetIdent(std::int32_t* id) override;
  HRESULT GetIdentEx(std::int32_t* id, std::int32_t* id2) override;
  int Index() const { return m_nIndex; }

 protected:
  void OnReset() override;

 private:
  CJ2KDecompressFilter* m_pFilter;
  int m_nIndex;
  CZorMutex m_Lock;
  IMediaSample* m_pSample = nullptr;
};

class CJ2KDecompressFilter : public CBaseFilter, public IClass {
 public:
  CJ2KDecompressFilter();
  ~CJ2KDecompressFilter() override;
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT GetPinCount(std::int32_t dir, std::int32_t* count) override;
  HRESULT GetPin(std::int32_t index, std::int32_t dir, IPin** pin) override;
  // Adds `count` pairs of pins; indices[0] the first new input, indices[1] the first new
  // output index.
  HRESULT AddPins(std::int32_t dir, std::int32_t count, std::int32_t* value, std::int32_t* indices) override;
  std::int32_t GetFilterKind() override { return 2; }
  HRESULT GetClassID(const GUID** out) override;
  std::int32_t GetClassIndex() override;

  // Feeds JPIP samples of one component into the cache.
  HRESULT Receive(CJ2KDecompressInputPin* sender, IMediaSample** samples, std::int32_t count,
                  std::int32_t* handled);
  // Parses one payload of JPIP messages (1: it ends inside a message).
  HRESULT ParsePayload(const std::uint8_t* data, std::size_t size);
  // Decodes the cache's component of the template's identity into the sample.
  HRESULT Decode(const std::uint8_t* headerTemplate, IMediaSample* sample);
  bool IsComponentReady(int index);
  // The input pin of a pair, with a reference, or null.
  CJ2KDecompressInputPin* InputOf(int index);
  bool MainHeaderComplete();
  zor_kdu_cache& Cache() { return m_cache; }

 protected:
  void OnReset() override;

 private:
  friend class CJ2KDecompressOutputPin;
  CZorMutex m_CompositorLock;
  std::map<std::int32_t, std::unique_ptr<zor_region_compositor16>> m_compositors;
  CZorMutex m_InputLock;
  std::vector<CJ2KDecompressInputPin*> m_inputs;
  CZorMutex m_OutputLock;
  std::vector<CJ2KDecompressOutputPin*> m_outputs;
  std::vector<bool> m_ready;
  IMediaSampleAllocator* m_pInputAllocator = nullptr;
  zor_kdu_cache m_cache;
  std::int32_t m_nComponent = -1;
  kdu::jpip_parse_state m_parse;
  bool m_bMainHeaderComplete = false;
  std::atomic<std::int32_t> m_nActive{0};
  CZorMutex m_DecodeLock;  // one decode at a time
};

void TslRegisterJpipClasses();

}  // namespace tsl
