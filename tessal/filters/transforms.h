// Transform filters with one input and one output pin: the decompress filters (RLE, JPEG
// baseline, extended and lossless), which decode one complete encoded object into one raw
// sample, and the chunkifier, which cuts samples larger than the downstream sample size into
// chunks that each fit one downstream sample.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "tessal/base/resettable.h"
#include "tessal/codecs/codec_interface.h"
#include "tessal/engine/base_filter.h"
#include "tessal/engine/image_ident.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/filters/sample_header.h"
#include "tessal/filters/transform_pins.h"

namespace tsl {

// The common part of the two-pin transforms: pin lookup, identity, reset lock faces.
class CTwoPinFilter : public CBaseFilter, public CImageIdentEx, public IClass {
 public:
  CTwoPinFilter(const wchar_t* name, const GUID* classId);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT ReleaseReset() override { return CResettable::ReleaseReset(); }
  bool IsActive() override { return CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }

  HRESULT GetPinCount(std::int32_t dir, std::int32_t* count) override;
  // The input pin for direction 0, the output pin for 1; the index is not looked at.
  HRESULT GetPin(std::int32_t index, std::int32_t dir, IPin** pin) override;
  std::int32_t GetFilterKind() override { return 1; }

  HRESULT GetClassID(const GUID** out) override;
  std::int32_t GetClassIndex() override;

 protected:
  virtual IPin* InputPin() = 0;
  virtual IPin* OutputPin() = 0;
  // The filter is in a graph and its output pin is connected.
  bool InGraphWithOutputPeer();
  // The input's connection type with another format code.
  HRESULT InputTypeAs(std::uint32_t kind, SMediaType* mediaType, IUnknown** context);

 private:
  const GUID* m_pClassId;
};

// A codec record over one buffer pair: the input (its byte count also given as the compressed
// size), the output with its capacity, the input's format and the media type.
SCompDecompData DecompressRecord(std::uint8_t** input, CodecSize* inputSize,
                                 std::uint8_t** output, CodecSize* outputSize,
                                 std::int32_t format, SMediaType* mediaType);

class CDecompressTransformFilter : public CTwoPinFilter {
 public:
  using InputPinType = TTransformInputPin<CDecompressTransformFilter>;
  using OutputPinType = TTransformOutputPin<CDecompressTransformFilter>;

  // inputTypes: the packet types the input pin takes.
  CDecompressTransformFilter(const wchar_t* name, const GUID* classId,
                             std::uint32_t inputTypes = PKT_COMPLETE);
  ~CDecompressTransformFilter() override;

  // Holds the sample (replacing the held one) and tells the graph the output has work.
  virtual HRESULT SetInputSample(IMediaSample* sample);
  virtual bool IsReadyToTransform(EWorkType type);
  // The input's connection type with the format code 6 (raw pixels).
  HRESULT GetOutputMediaType(SMediaType* mediaType, IUnknown** context);
  // One decoded sample (or none); see the Step of the output pin.
  virtual void OnTransform(IMediaSample** out, IMediaSampleAllocator* allocator,
                           const SMediaType& outputType, bool* finished, HRESULT* result,
                           std::wstring* errorText);
  virtual HRESULT DecompressData(SCompDecompData* record) = 0;

  // Pin hooks.
  HRESULT AcceptInput(IMediaSample** samples, std::int32_t count, std::int32_t* processed);
  void OnInputConnected();
  virtual HRESULT Step(OutputPinType* pin, EWorkType type, std::wstring* errorText);

 protected:
  IPin* InputPin() override { return m_pInput; }
  IPin* OutputPin() override { return m_pOutput; }
  void OnReset() override;

  InputPinType* m_pInput;
  OutputPinType* m_pOutput;
  CZorSpinLock m_SampleLock;
  IMediaSample* m_pSample = nullptr;
};

class CRLEDecompressTransformFilter : public CDecompressTransformFilter {
 public:
  CRLEDecompressTransformFilter();
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  HRESULT DecompressData(SCompDecompData* record) override;
};

class CJPEGBaselineDecompressFilter : public CDecompressTransformFilter {
 public:
  CJPEGBaselineDecompressFilter();
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  HRESULT DecompressData(SCompDecompData* record) override;
};

class CJPEGBaselineExDecompressFilter : public CDecompressTransformFilter {
 public:
  CJPEGBaselineExDecompressFilter();
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  HRESULT DecompressData(SCompDecompData* record) override;
};

class CJPEGLosslessDecompressFilter : public CDecompressTransformFilter {
 public:
  CJPEGLosslessDecompressFilter();
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  HRESULT DecompressData(SCompDecompData* record) override;
};

// ---- chunkifier

class CChunkifierTransformFilter : public CTwoPinFilter {
 public:
  using InputPinType = TTransformInputPin<CChunkifierTransformFilter>;
  using OutputPinType = TTransformOutputPin<CChunkifierTransformFilter>;

  CChunkifierTransformFilter();
  ~CChunkifierTransformFilter() override;
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  // Queues the samples; 0 when one was queued, 1 when none was.
  HRESULT AcceptInput(IMediaSample** samples, std::int32_t count, std::int32_t* processed);
  void OnInputConnected();
  bool IsReadyToTransform(EWorkType type);
  // One input sample per step: passed through or cut into chunks.
  HRESULT Step(OutputPinType* pin, EWorkType type, std::wstring* errorText);

  // The band table of the progress rule (a step table; null: none). Kept, not copied.
  void SetProgressTable(const std::uint8_t* table) { m_pProgressTable = table; }
  std::uint32_t ChunksDelivered() const { return m_nChunks.load(); }
  std::size_t QueuedCount();

 protected:
  IPin* InputPin() override { return m_pInput; }
  IPin* OutputPin() override { return m_pOutput; }
  void OnReset() override;

 private:
  IMediaSample* NextInput();

  InputPinType* m_pInput;
  OutputPinType* m_pOutput;
  CZorSpinLock m_QueueLock;
  std::deque<IMediaSample*> m_queue;
  std::atomic<std::uint32_t> m_nChunks{0};
  const std::uint8_t* m_pProgressTable = nullptr;
};

// Supplies the four decompress filters and the chunkifier to the engine's class table.
void TslRegisterTransformClasses();

}  // namespace tsl
