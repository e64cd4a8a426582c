// Progressive JPEG 2000 in levels: the Xal compress filter turns one raw image into a series
// of code-streams (two lossy reduced levels, then the lossless image), and the chunk
// decompress filter assembles the chunks of each level's code-stream and delivers a
// full-size raw image after every chunk that brought data.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tessal/engine/resumable.h"
#include "tessal/filters/transforms.h"

namespace tsl {

// Result codes of the chunk decompress filter.
inline constexpr HRESULT kJ2kChunkIgnored = static_cast<HRESULT>(0x1009199A);
inline constexpr HRESULT kJ2kNoDecoder = static_cast<HRESULT>(0x1009199B);

// Resizes raw pixels of `mediaType` (its width and height are the source's) to the target
// size into `out` (which must be empty): one channel of 8 bits, 16 bits unsigned or signed
// (by the signed flag), or three channels of 8 bits; cubic when smooth, else nearest. One
// scale factor, target width / source width, for both axes. False for any other layout or
// a failed resize.
bool ResizeImage(const std::uint8_t* source, std::vector<std::uint8_t>* out, std::size_t* outSize,
                 const SMediaType& mediaType, int targetWidth, int targetHeight, bool smooth);

class CDumbJ2kDecompressFilter;

class CDumbJ2kTransformOutputPin : public TTransformOutputPin<CDumbJ2kDecompressFilter> {
 public:
  explicit CDumbJ2kTransformOutputPin(CDumbJ2kDecompressFilter* filter);
  ~CDumbJ2kTransformOutputPin() override;
  bool IsReadyFor(EWorkType type) override;
  std::int32_t RetryCount() const { return m_nRetry.load(); }
  bool HoldsReusableSample();
  // The step (through the filter's Step): decodes into the reusable sample and delivers it.
  HRESULT RunStep(std::wstring* errorText);

 protected:
  void OnReset() override;

 private:
  CZorSpinLock m_ReusableLock;
  IMediaSample* m_pReusable = nullptr;
  std::atomic<std::int32_t> m_nRetry{0};
};

class CDumbJ2kDecompressFilter : public CTwoPinFilter {
 public:
  using InputPinType = TTransformInputPin<CDumbJ2kDecompressFilter>;
  using OutputPinType = CDumbJ2kTransformOutputPin;

  CDumbJ2kDecompressFilter();
  ~CDumbJ2kDecompressFilter() override;
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  HRESULT QueueInputSample(IMediaSample* sample);
  bool IsReadyToTransform(EWorkType type);
  // One step: out gets the decoded image (or nothing), result the outcome.
  void OnTransform(IMediaSample** out, IMediaSampleAllocator* allocator,
                   const SMediaType& outputType, IMediaSample* reusable, bool* finished,
                   HRESULT* result, std::wstring* errorText);
  HRESULT GetOutputMediaType(SMediaType* mediaType, IUnknown** context);
  void MarkWaitingForData() { m_nWaiting.fetch_add(1); }
  HRESULT MergeQueuedChunks();
  HRESULT StartCodeStreamBuffer(IMediaSample* first);

  // Pin hooks.
  HRESULT AcceptInput(IMediaSample** samples, std::int32_t count, std::int32_t* processed);
  void OnInputConnected();
  HRESULT Step(TTransformOutputPin<CDumbJ2kDecompressFilter>* pin, EWorkType type,
               std::wstring* errorText);

  // The band table of the progress rule (null: none). Kept, not copied.
  void SetProgressTable(const std::uint8_t* table) { m_pProgressTable = table; }
  const std::uint8_t* ProgressTable() const { return m_pProgressTable; }
  bool HoldsCodeStream();
  std::size_t QueuedCount();
  CDumbJ2kTransformOutputPin* Output() { return m_pOutput; }

 protected:
  IPin* InputPin() override { return m_pInput; }
  IPin* OutputPin() override { return m_pOutput; }
  void OnReset() override;

 private:
  void ReleaseBuffer();

  InputPinType* m_pInput;
  CDumbJ2kTransformOutputPin* m_pOutput;
  CZorMutex m_QueueMutex;
  std::deque<IMediaSample*> m_queue;
  IMediaSample* m_pBuffer = nullptr;  // header and the code-stream so far
  std::atomic<std::int32_t> m_nWaiting{0};
  const std::uint8_t* m_pProgressTable = nullptr;
};

// ---- Xal

class CXalCompressTransformFilter : public CTwoPinFilter, public CResumable {
 public:
  using InputPinType = TTransformInputPin<CXalCompressTransformFilter>;
  using OutputPinType = TTransformOutputPin<CXalCompressTransformFilter>;

  CXalCompressTransformFilter();
  ~CXalCompressTransformFilter() override;
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT ResumePin(const std::uint8_t*, IUnknown*) override { return S_OK; }
  HRESULT FillResumeRecord(SMediaType* mediaType, IUnknown* pin) override;

  HRESULT SetInputSample(IMediaSample* sample);
  bool IsReadyToTransform(EWorkType type);
  void OnTransform(IMediaSample** out, IMediaSampleAllocator* allocator,
                   const SMediaType& outputType, IMediaSample* reusable, bool* finished,
                   HRESULT* result, std::wstring* errorText);
  // The input's connection type with the format code 8.
  HRESULT GetOutputMediaType(SMediaType* mediaType, IUnknown** context);

  HRESULT AcceptInput(IMediaSample** samples, std::int32_t count, std::int32_t* processed);
  void OnInputConnected();
  HRESULT Step(OutputPinType* pin, EWorkType type, std::wstring* errorText);

  std::int32_t Level() const { return m_nLevel.load(); }
  // The size a level compresses for an image of width x height.
  static void LevelSize(int level, int width, int height, int* w, int* h);

 protected:
  IPin* InputPin() override { return m_pInput; }
  IPin* OutputPin() override { return m_pOutput; }
  void OnReset() override;

 private:
  InputPinType* m_pInput;
  OutputPinType* m_pOutput;
  CZorSpinLock m_SampleLock;
  IMediaSample* m_pSample = nullptr;
  std::atomic<std::int32_t> m_nLevel{0};  // a new filter starts the series at its first level
};

// Supplies the chunk decompress and Xal filters to the engine's class table.
void TslRegisterProgressiveJ2kClasses();

}  // namespace tsl
