/*
 * Runs the transforms behind the two-pin filters: the decompress filters turn one held sample into
 * one raw image, the chunkifier turns a queue of samples into pieces for the downstream pin. The
 * input pin calls AcceptInput, which stores the sample with its own reference and signals the
 * output pin that work is ready. The output pin's Execute then calls Step, which takes the input,
 * gets an output sample from the pin's allocator and delivers the result. The held sample and the
 * queue are each guarded by a spin lock, because input and steps may run on different threads. The
 * codec filters differ only in DecompressData, which OnTransform calls with a filled record.
 */
#include "tessal/filters/transforms.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tessal/base/com_helpers.h"
#include "tessal/codecs/jpeg_modules.h"
#include "tessal/codecs/rle_module.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/meter.h"
#include "tessal/filters/base_renderer.h"

namespace tsl {

namespace {

// Step returns this as an error code, so the output pin's Execute raises an event for it rather
// than passing over it as it does for S_OK and S_FALSE.
constexpr HRESULT kNoAllocator = static_cast<HRESULT>(0x8004020Au);

// Bytes of the unpadded image. Bits are rounded up to whole bytes per sample, so 512 x 512 with 12
// bits and 1 sample gives 512 * 512 * 2 = 524288. A negative height or width counts as 0, which
// makes the size 0, and OnTransform then decodes nothing.
std::uint64_t RawImageSize(const SMediaType& mt) {
  return static_cast<std::uint64_t>(mt.height > 0 ? mt.height : 0) *
         static_cast<std::uint64_t>(mt.width > 0 ? mt.width : 0) *
         static_cast<std::uint64_t>((mt.bits + 7) / 8) * mt.samples;
}

// One meter shared by all RLE filters in the process. It is created on first use and is not
// deleted, so it stays usable while other static objects are being destroyed.
CExternalThroughput& RleThroughput() {
  static CExternalThroughput* meter = new CExternalThroughput(true);
  return *meter;
}

template <class T>
IZorNonDelegatingUnknown* Make(HRESULT* result) {
  // When memory runs out the null pointer passes through the cast and is returned as null. On
  // success *result is left as the caller set it.
  auto* f = new (std::nothrow) T;
  if (!f && result) *result = E_OUTOFMEMORY;
  return static_cast<CZorUnknown*>(f);
}

}  // namespace

// ---- CTwoPinFilter

CTwoPinFilter::CTwoPinFilter(const wchar_t* name, const GUID* classId)
    : CBaseFilter(name, nullptr, nullptr), m_pClassId(classId) {}

HRESULT CTwoPinFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IClass) return ZorGetInterface(static_cast<IClass*>(this), out);
  if (iid == IID_IImageIdent || iid == IID_IImageIdentEx) return QueryIdentInterface(iid, out);
  return CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

HRESULT CTwoPinFilter::GetPinCount(std::int32_t dir, std::int32_t* count) {
  if (!count) return E_POINTER;
  if (dir != PINDIR_INPUT && dir != PINDIR_OUTPUT) return ERROR_INVALID_PARAMETER;
  *count = 1;
  return S_OK;
}

HRESULT CTwoPinFilter::GetPin(std::int32_t, std::int32_t dir, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (dir != PINDIR_INPUT && dir != PINDIR_OUTPUT) return ERROR_INVALID_PARAMETER;
  // Held while the pin is looked up and referenced. The caller owns the reference taken below and
  // must release it.
  CZorLock lock(GetResetLock());
  if (!lock.IsLocked()) return lock.Result();
  IPin* p = dir == PINDIR_INPUT ? InputPin() : OutputPin();
  if (!p) return S_FALSE;
  p->AddRef();
  *pin = p;
  return S_OK;
}

HRESULT CTwoPinFilter::GetClassID(const GUID** out) {
  if (!out) return E_POINTER;
  *out = m_pClassId;
  return S_OK;
}

std::int32_t CTwoPinFilter::GetClassIndex() { return ClassIdToIndex(m_pClassId); }

// Only the presence of a graph and a peer matters, so both references are given back at once. The
// answer is a snapshot that may be out of date as soon as it is returned.
bool CTwoPinFilter::InGraphWithOutputPeer() {
  IFilterGraph* graph = GetGraph();
  if (!graph) return false;
  graph->Release();
  IPin* peer = nullptr;
  OutputPin()->ConnectedTo(&peer);
  if (!peer) return false;
  peer->Release();
  return true;
}

HRESULT CTwoPinFilter::InputTypeAs(std::uint32_t kind, SMediaType* mediaType, IUnknown** context) {
  if (!mediaType) return ERROR_INVALID_PARAMETER;
  const HRESULT hr = InputPin()->ConnectionMediaType(mediaType, context);
  // Any answer other than S_OK is handed on with the format code unchanged, so callers must test
  // for S_OK before they use the type.
  if (hr != S_OK) return hr;
  mediaType->kind = kind;
  return S_OK;
}

SCompDecompData DecompressRecord(std::uint8_t** input, CodecSize* inputSize,
                                 std::uint8_t** output, CodecSize* outputSize,
                                 std::int32_t format, SMediaType* mediaType) {
  // The record points at the caller's variables, so the codec can report back through them and
  // they must outlive the record. Value initialisation gives a defined start to the fields not set
  // here, such as hrStatus and pszMessage, which OnTransform reads after the decode. The
  // compressed size is copied now and does not follow later changes of *inputSize.
  SCompDecompData record{};
  record.ppInput = input;
  record.pInputSize = inputSize;
  record.nCompressedSize = *inputSize;
  record.ppOutput = output;
  record.pOutputSize = outputSize;
  record.nFormat = format;
  record.pMediaType = mediaType;
  return record;
}

// ---- CDecompressTransformFilter

CDecompressTransformFilter::CDecompressTransformFilter(const wchar_t* name, const GUID* classId,
                                                       std::uint32_t inputTypes)
    : CTwoPinFilter(name, classId),
      m_pInput(new InputPinType(this, inputTypes, L"TTransformInputPin")),
      m_pOutput(new OutputPinType(this, PKT_COMPLETE, ETYP_SERVER_TRANSCODE, L"TTransformOutputPin")) {
  // The filter's own reference on each pin, given back in the destructor. The pins hold only a
  // plain pointer back to the filter.
  m_pInput->NonDelegatingAddRef();
  m_pOutput->NonDelegatingAddRef();
}

CDecompressTransformFilter::~CDecompressTransformFilter() {
  LeaveGraph();
  SetInputSample(nullptr);
  // Resetting clears each pin's plain pointer to this filter, so a pin kept alive by an outside
  // reference finds null instead of a destroyed filter. It must come before the releases below.
  m_pInput->Reset();
  m_pOutput->Reset();
  m_pInput->NonDelegatingRelease();
  m_pOutput->NonDelegatingRelease();
}

// Called by the input pin once its connection is complete. The output pin then offers a single
// type, the input's type marked as raw pixels, so the input has to be connected before the output
// type is known.
void CDecompressTransformFilter::OnInputConnected() {
  SMediaType mt;
  IUnknown* context = nullptr;
  if (GetOutputMediaType(&mt, &context) == S_OK) m_pOutput->SetMediaTypes(&mt, 1, context);
  SafeRelease(context);
}

HRESULT CDecompressTransformFilter::GetOutputMediaType(SMediaType* mediaType, IUnknown** context) {
  return InputTypeAs(6, mediaType, context);
}

HRESULT CDecompressTransformFilter::AcceptInput(IMediaSample** samples, std::int32_t count,
                                                std::int32_t* processed) {
  // There is room for one held sample only, so a batch is refused whole and no sample of it is
  // taken.
  if (count != 1) return ERROR_INVALID_PARAMETER;
  const HRESULT hr = SetInputSample(samples[0]);
  if (hr == S_OK && processed) *processed = 1;
  return hr;
}

// Swaps the held sample; null just drops it. Passing the sample already held takes no second
// reference, but it still clears the finished flag and signals, so the same sample is decoded
// again.
HRESULT CDecompressTransformFilter::SetInputSample(IMediaSample* sample) {
  bool notify = false;
  {
    CZorLock lock(GetResetLock());
    if (!lock.IsLocked()) return lock.Result();
    IMediaSample* old = nullptr;
    {
      CZorUntimedLock g(m_SampleLock);
      if (sample != m_pSample) {
        old = m_pSample;
        m_pSample = sample;
        if (sample) sample->AddRef();
      }
    }
    // The old sample is released after the spin lock is left, since a last release can run other
    // code that must not run under a spin lock.
    SafeRelease(old);
    if (sample) {
      // Step leaves the finished flag set after a sample, and the pin's IsReadyFor answers false
      // while it is set. Without this line a new sample would never be worked on.
      m_pOutput->SetFinished(false);
      notify = IsReadyToTransform(ETYP_SERVER_TRANSCODE);
    }
  }
  // The graph is told only after the filter's reset lock is released, so this thread does not hold
  // it while the graph acts on the news.
  if (notify) {
    m_pOutput->NotifyEvent(CMD_RUN_OBJECT, ETYP_SERVER_TRANSCODE, 0, 0, nullptr,
                           static_cast<IPin*>(m_pOutput));
    m_pOutput->NotifyReadinessChanged(ETYP_SERVER_TRANSCODE);
  }
  return S_OK;
}

bool CDecompressTransformFilter::IsReadyToTransform(EWorkType) {
  {
    CZorUntimedLock g(m_SampleLock);
    if (!m_pSample) return false;
  }
  // Asked outside the spin lock, because it calls into the graph and the pin. The sample may be
  // gone by the time a step runs, so OnTransform fetches it again and copes with null.
  return InGraphWithOutputPeer();
}

// Decodes the held sample into a new output sample, whose reference goes to the caller through
// *out. *finished is set before any early return, so one call is the end of the work for this
// input whether or not it succeeds. Paths that do not write *result leave the caller's value,
// which is S_FALSE from Step, and so raise no event.
void CDecompressTransformFilter::OnTransform(IMediaSample** out, IMediaSampleAllocator* allocator,
                                             const SMediaType& outputType, bool* finished,
                                             HRESULT* result, std::wstring* errorText) {
  *out = nullptr;
  *finished = true;
  CZorLock lock(GetResetLock());
  if (!lock.IsLocked() || !IsActive()) return;
  if (!allocator) {
    *result = E_FAIL;
    return;
  }
  if (outputType.kind != 6) return;
  IMediaSample* input = nullptr;
  {
    // The extra reference keeps the input alive through the decode even if another thread replaces
    // the held sample meanwhile.
    CZorUntimedLock g(m_SampleLock);
    input = m_pSample;
    if (input) input->AddRef();
  }
  if (!input) {
    *result = E_FAIL;
    return;
  }
  CSampleAccess in(input);
  if (!in.Data()) {
    *result = in.PointerResult() != S_OK ? in.PointerResult() : E_FAIL;
    input->Release();
    return;
  }
  const std::uint32_t valid = input->GetActualDataLength();
  const std::uint64_t rawSize = RawImageSize(outputType);
  SSampleHeader h;
  if (valid > kSampleHeaderSize) h = SSampleHeader::Read(in.Data());
  // A sample with nothing behind its header, or a type without a usable size, is not an error:
  // *result is S_OK with no output. The length is tested first, so h is looked at only after it
  // has been read. The raw size must fit 32 bits because sample sizes are passed that way.
  if (valid <= kSampleHeaderSize || h.payloadLength == 0 || rawSize == 0 || rawSize > 0xFFFFFFFFu) {
    *result = S_OK;
    input->Release();
    return;
  }
  // The header and its payload must lie within the sample, so no codec reads past it.
  if (h.headerSize > valid || h.payloadLength > valid - h.headerSize) {
    *result = ERROR_INVALID_PARAMETER;
    *errorText += L"Sample payload exceeds its data";
    input->Release();
    return;
  }
  // The output keeps the input's header length, cut to the known header size, and the pixels start
  // right behind it.
  const std::uint32_t headerBytes = h.headerSize < kSampleHeaderSize ? h.headerSize : kSampleHeaderSize;
  IMediaSample* output = nullptr;
  const auto raw = static_cast<std::uint32_t>(rawSize);
  if (allocator->GetSample(&output, headerBytes + raw) != S_OK || !output) {
    *result = S_OK;
    input->Release();
    return;
  }
  bool ok = false;
  {
    CSampleAccess outAccess(output);
    std::uint8_t* o = outAccess.Data();
    // If the buffer is missing or too small, *result keeps the caller's value and the output
    // sample is released below.
    if (o && output->GetSize() >= headerBytes + raw) {
      // A short input header fills only part of the known header, so the rest is zeroed first and
      // the fields it lacks read as 0.
      std::memset(o, 0, kSampleHeaderSize < output->GetSize() ? kSampleHeaderSize : output->GetSize());
      std::memcpy(o, in.Data(), headerBytes);
      SSampleHeader oh = SSampleHeader::Read(o);
      oh.headerSize = static_cast<std::uint16_t>(headerBytes);
      oh.payloadLength = raw;
      // Write fills a whole header, which may be longer than headerBytes. Going through a
      // temporary keeps the surplus out of the pixel area.
      std::uint8_t full[kSampleHeaderSize];
      oh.Write(full);
      std::memcpy(o, full, headerBytes);

      std::uint8_t* inPtr = in.Data() + h.headerSize;
      // The pointers and sizes are locals, so the codec may move or change them without touching
      // the samples. outSize goes in as the capacity and is read afterwards as the number of bytes
      // produced.
      CodecSize inSize = static_cast<CodecSize>(h.payloadLength);
      std::uint8_t* outPtr = o + headerBytes;
      CodecSize outSize = raw;
      SMediaType mt = outputType;
      SCompDecompData record = DecompressRecord(&inPtr, &inSize, &outPtr, &outSize, 0, &mt);
      const HRESULT hr = DecompressData(&record);
      // A record carrying an error code is a failure even when the codec answered 0.
      if (hr != S_OK || record.hrStatus != 0) {
        if (record.pszMessage) *errorText += record.pszMessage;
        *result = record.hrStatus != 0 ? record.hrStatus : hr;
        // S_FALSE would count as a quiet end in Step and Execute, so a failed decode that answers
        // with it becomes E_FAIL and raises an event.
        if (*result == S_OK || *result == S_FALSE) *result = E_FAIL;
      } else {
        // A codec that reports more than it was given room for is held to the capacity: with raw
        // 524288 and a reported 524300, the length is set from 524288.
        const CodecSize produced = outSize < raw ? outSize : raw;
        const HRESULT set =
            output->SetActualDataLength(static_cast<std::uint32_t>(produced) + headerBytes);
        if (set != S_OK) {
          *result = set;
        } else {
          *result = S_OK;
          ok = true;
        }
      }
    }
  }
  input->Release();
  if (!ok) {
    output->Release();
    return;
  }
  *out = output;
}

// Runs one decode and delivers the result. A decoded and delivered sample ends in S_FALSE, because
// OnTransform reports it as finished; real errors go back unchanged, with their text in errorText.
HRESULT CDecompressTransformFilter::Step(OutputPinType* pin, EWorkType, std::wstring* errorText) {
  CZorLock lock(pin->GetResetLock());
  if (!lock.IsLocked()) return lock.Result();
  IMediaSampleAllocator* allocator = pin->Allocator();
  if (!allocator) return kNoAllocator;
  IMediaSample* sample = nullptr;
  // S_FALSE is the answer when OnTransform returns early without writing a result.
  HRESULT hr = S_FALSE;
  bool finished = false;
  OnTransform(&sample, allocator, pin->ConnectionType(), &finished, &hr, errorText);
  allocator->Release();
  if (sample && (hr == S_OK || hr == S_FALSE)) hr = pin->Deliver(sample);
  SafeRelease(sample);
  // After anything but S_OK the input is dropped. After S_OK it stays held, and the finished flag
  // set on the next line is what stops it from being decoded twice.
  if (hr != S_OK) SetInputSample(nullptr);
  pin->SetFinished(finished);
  if (hr == S_OK) {
    // Priority is lowered only when more output is to come from the same input, which takes an
    // override of OnTransform that clears finished.
    if (finished) return S_FALSE;
    pin->AdjustPriority(-1);
  }
  return hr;
}

void CDecompressTransformFilter::OnReset() {
  SetInputSample(nullptr);
  {
    // SetInputSample gives up when it cannot get the reset lock. This block needs only the spin
    // lock, so the sample is let go in that case too.
    IMediaSample* old = nullptr;
    CZorUntimedLock g(m_SampleLock);
    old = m_pSample;
    m_pSample = nullptr;
    SafeRelease(old);
  }
  m_pInput->Reset();
  m_pOutput->Reset();
  // The same pair that Execute puts in its event when the identity cannot be read.
  SetIdentEx(-1, -1);
}

// ---- codec filters

CRLEDecompressTransformFilter::CRLEDecompressTransformFilter()
    : CDecompressTransformFilter(L"CRLEDecompressTransformFilter",
                                 &CLSID_RLEDecompressTransformFilter) {}
// The outer unknown is not passed on, so the filter stands alone even when one is given.
IZorNonDelegatingUnknown* CRLEDecompressTransformFilter::CreateInstance(IUnknown*, HRESULT* r) {
  return Make<CRLEDecompressTransformFilter>(r);
}

HRESULT CRLEDecompressTransformFilter::DecompressData(SCompDecompData* record) {
  // Replaces the 0 that OnTransform put in the record, so that the module sees its own format
  // code.
  record->nFormat = 1;
  const auto* mt = static_cast<const SMediaType*>(record->pMediaType);
  HRESULT hr = E_FAIL;
  if (mt->samples == 1) {
    CRLEModule module;
    hr = module.Decompress(record);
  } else if (mt->samples == 3) {
    // Read before the decode, because the codec may overwrite *pOutputSize with the size it
    // produced.
    const CodecSize capacity = *record->pOutputSize;
    std::unique_ptr<std::uint8_t[]> planes(new (std::nothrow) std::uint8_t[capacity]);
    if (!planes) return E_FAIL;
    // The record points at the temporary planes only during the decode. The caller's pointer is
    // put back on success and failure alike, so the record does not leave here pointing at freed
    // memory.
    std::uint8_t* out = *record->ppOutput;
    *record->ppOutput = planes.get();
    CRLEModule module;
    hr = module.Decompress(record);
    *record->ppOutput = out;
    if (hr == S_OK && record->hrStatus == 0) {
      const std::size_t pixels =
          static_cast<std::size_t>(mt->height) * static_cast<std::size_t>(mt->width);
      // The loop writes pixels * 3 bytes and reads as many, so both buffers must hold that much.
      if (pixels * 3 <= capacity) {
        // Turns three planes stored one after another into interleaved pixels, one byte per value.
        // With 4 pixels, value 1 of pixel 2 is read from planes[1 * 4 + 2] = planes[6] and goes to
        // out[3 * 2 + 1] = out[7].
        for (std::size_t p = 0; p < 3; ++p)
          for (std::size_t i = 0; i < pixels; ++i) out[3 * i + p] = planes[p * pixels + i];
      }
    }
  } else {
    return E_FAIL;
  }
  // Only successful decodes count towards the shared meter.
  if (hr == S_OK && record->hrStatus == 0) {
    RleThroughput().AddSample(*record->pOutputSize);
    RleThroughput().Report(L"CRLEDecompressTransformFilter", -1, -1, 5000, false);
  }
  return hr;
}

CJPEGBaselineDecompressFilter::CJPEGBaselineDecompressFilter()
    : CDecompressTransformFilter(L"CJPEGBaselineDecompressFilter",
                                 &CLSID_JPEGBaselineDecompressFilter) {}
IZorNonDelegatingUnknown* CJPEGBaselineDecompressFilter::CreateInstance(IUnknown*, HRESULT* r) {
  return Make<CJPEGBaselineDecompressFilter>(r);
}
// The JPEG filters decode straight into the output sample and differ only in format code and
// module. An error the module leaves in the record is picked up by OnTransform, even if the return
// value is S_OK.
HRESULT CJPEGBaselineDecompressFilter::DecompressData(SCompDecompData* record) {
  record->nFormat = 13;
  CJPEGBaselineModule module;
  return module.Decompress(record);
}

CJPEGBaselineExDecompressFilter::CJPEGBaselineExDecompressFilter()
    : CDecompressTransformFilter(L"CJPEGBaselineExDecompressFilter",
                                 &CLSID_JPEGBaselineExDecompressFilter) {}
IZorNonDelegatingUnknown* CJPEGBaselineExDecompressFilter::CreateInstance(IUnknown*, HRESULT* r) {
  return Make<CJPEGBaselineExDecompressFilter>(r);
}
HRESULT CJPEGBaselineExDecompressFilter::DecompressData(SCompDecompData* record) {
  record->nFormat = 14;
  CJPEGBaselineExModule module;
  return module.Decompress(record);
}

CJPEGLosslessDecompressFilter::CJPEGLosslessDecompressFilter()
    : CDecompressTransformFilter(L"CJPEGLosslessDecompressFilter",
                                 &CLSID_JPEGLosslessDecompressFilter) {}
IZorNonDelegatingUnknown* CJPEGLosslessDecompressFilter::CreateInstance(IUnknown*, HRESULT* r) {
  return Make<CJPEGLosslessDecompressFilter>(r);
}
HRESULT CJPEGLosslessDecompressFilter::DecompressData(SCompDecompData* record) {
  record->nFormat = 15;
  CJPEGLosslessModule module;
  return module.Decompress(record);
}

// ---- CChunkifierTransformFilter

CChunkifierTransformFilter::CChunkifierTransformFilter()
    : CTwoPinFilter(L"CChunkifierTransformFilter", &CLSID_ChunkifierTransformFilter),
      m_pInput(new InputPinType(this, PKT_CHUNK | PKT_J2K_PIECE | PKT_PARTIAL | PKT_COMPLETE,
                                L"CChunkifierInputPin")),
      m_pOutput(new OutputPinType(this, PKT_CHUNK, ETYP_CHUNKIFIER, L"CChunkifierOutputPin")) {
  m_pInput->NonDelegatingAddRef();
  m_pOutput->NonDelegatingAddRef();
}

CChunkifierTransformFilter::~CChunkifierTransformFilter() {
  LeaveGraph();
  m_pInput->Reset();
  m_pOutput->Reset();
  // Each queued pointer carries the reference taken in AcceptInput.
  for (IMediaSample* s : m_queue) s->Release();
  m_pInput->NonDelegatingRelease();
  m_pOutput->NonDelegatingRelease();
}

IZorNonDelegatingUnknown* CChunkifierTransformFilter::CreateInstance(IUnknown*, HRESULT* r) {
  return Make<CChunkifierTransformFilter>(r);
}

// Cutting does not change the encoding, so the output offers the input's type as it is.
void CChunkifierTransformFilter::OnInputConnected() {
  SMediaType mt;
  IUnknown* context = nullptr;
  if (m_pInput->ConnectionMediaType(&mt, &context) == S_OK)
    m_pOutput->SetMediaTypes(&mt, 1, context);
  SafeRelease(context);
}

std::size_t CChunkifierTransformFilter::QueuedCount() {
  CZorUntimedLock g(m_QueueLock);
  return m_queue.size();
}

// A connected output and a waiting sample are enough here; unlike the decompress filters, no graph
// is asked for. The peer is looked up before the spin lock is taken, to keep outside calls out of
// it.
bool CChunkifierTransformFilter::IsReadyToTransform(EWorkType) {
  IPin* peer = nullptr;
  m_pOutput->ConnectedTo(&peer);
  if (!peer) return false;
  peer->Release();
  CZorUntimedLock g(m_QueueLock);
  return !m_queue.empty();
}

HRESULT CChunkifierTransformFilter::AcceptInput(IMediaSample** samples, std::int32_t count,
                                                std::int32_t* processed) {
  if (count == 0) return ERROR_INVALID_PARAMETER;
  // Readiness is noted before queuing so that only the change from idle to ready is signalled. If
  // the queue is empty and the output connected, three entries with one null queue two samples and
  // send one event; a further call while samples still wait sends none.
  const bool before = m_pOutput->IsReadyFor(ETYP_CHUNKIFIER);
  std::int32_t n = 0;
  {
    CZorUntimedLock g(m_QueueLock);
    for (std::int32_t i = 0; i < count; ++i) {
      // Null entries are skipped and not counted in *processed.
      if (!samples[i]) continue;
      samples[i]->AddRef();
      m_queue.push_back(samples[i]);
      ++n;
    }
  }
  if (processed) *processed = n;
  if (!before && m_pOutput->IsReadyFor(ETYP_CHUNKIFIER)) {
    m_pOutput->NotifyEvent(CMD_RUN_OBJECT, ETYP_CHUNKIFIER, 0, 0, nullptr,
                           static_cast<IPin*>(m_pOutput));
    m_pOutput->NotifyReadinessChanged(ETYP_CHUNKIFIER);
  }
  return n > 0 ? S_OK : S_FALSE;
}

// The queue's reference passes to the caller, so Step must release the sample on each way out.
IMediaSample* CChunkifierTransformFilter::NextInput() {
  CZorUntimedLock g(m_QueueLock);
  if (m_queue.empty()) return nullptr;
  IMediaSample* s = m_queue.front();
  m_queue.pop_front();
  return s;
}

HRESULT CChunkifierTransformFilter::Step(OutputPinType* pin, EWorkType type,
                                         std::wstring* errorText) {
  CZorLock lock(pin->GetResetLock());
  if (!lock.IsLocked()) return lock.Result();
  if (!pin->IsActive()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  IMediaSample* input = NextInput();
  if (!input) return E_FAIL;
  IMediaSampleAllocator* allocator = pin->Allocator();
  if (!allocator) {
    input->Release();
    return E_FAIL;
  }
  const std::uint32_t S = allocator->GetSampleSize();
  const std::uint32_t L = input->GetActualDataLength();
  // The downstream size must leave room for at least one payload byte behind the header, otherwise
  // C below would be 0 and used as a divisor. An input shorter than a header cannot be parsed.
  if (S <= kSampleHeaderSize || (L != 0 && L < kSampleHeaderSize)) {
    allocator->Release();
    input->Release();
    return E_FAIL;
  }
  // An empty sample is taken off the queue and dropped without an error.
  if (L == 0) {
    allocator->Release();
    input->Release();
    return S_OK;
  }
  // A sample may exceed the downstream size by a tenth before it is cut: with S = 1000, a length
  // of 1100 passes whole and 1101 is cut.
  const auto T = static_cast<std::uint32_t>(static_cast<double>(S) * 1.1);
  HRESULT hr = S_OK;
  bool lastCut = false;
  std::uint32_t delivered = 0;
  std::uint64_t lastEnd = 0;
  SSampleHeader in;
  {
    CSampleAccess access(input);
    if (!access.Locked()) {
      *errorText = L"Timeout locking output sample";
      allocator->Release();
      input->Release();
      return E_FAIL;
    }
    if (!access.Data()) {
      hr = access.PointerResult() != S_OK ? access.PointerResult() : E_FAIL;
    } else if (L <= T) {
      // The input itself is delivered, not a copy. It adds nothing to the chunk count or to
      // delivered, so the priority below is left alone.
      hr = pin->Deliver(input);
      in = SSampleHeader::Read(access.Data());
    } else {
      in = SSampleHeader::Read(access.Data());
      const std::uint32_t C = S - kSampleHeaderSize;
      const auto P = static_cast<std::uint32_t>(in.payloadLength);
      // A header that promises more payload than the sample holds is refused before any chunk.
      if (in.headerSize > L || in.payloadLength > L - in.headerSize) {
        hr = E_FAIL;
      } else {
        // Rounds up: P = 2500 and C = 1000 give 3499 / 1000 = 3 chunks. For P = 0 the unsigned sum
        // wraps to C - 1, so N is 0 and nothing is sent.
        const std::uint32_t N = (P - 1 + C) / C;
        SSampleHeader chunk = in;
        // Chunks get a full-size header whatever the input's header length was, so the payload is
        // read at in.headerSize but written at kSampleHeaderSize.
        chunk.headerSize = kSampleHeaderSize;
        // The mask clears the bits in 0x4FB before PKT_CHUNK is set; the other flags carry over.
        chunk.flags = (in.flags & 0xFFFFFB04u) | PKT_CHUNK;
        std::uint64_t K = 0;
        for (std::uint32_t i = 0; i < N; ++i) {
          const std::uint64_t remaining = in.payloadLength - K;
          const std::uint64_t length = remaining < C ? remaining : C;
          SSampleHeader c = chunk;
          c.payloadLength = length;
          // Offsets stay relative to the whole object. For a payload of 2500 at offset 10000 with
          // endOffset 12500 and C = 1000, the chunks run 10000 to 11000, 11000 to 12000 and 12000
          // to 12500.
          c.offset = in.offset + K;
          c.endOffset = in.endOffset - in.payloadLength + K + length;
          const bool last = i + 1 == N;
          // The position flags are cleared on each chunk, then the start flag goes back on the
          // first and the end flags on the last. A single chunk gets both.
          c.flags &= ~(FLAG_LAST | FLAG_UNIT_END | FLAG_UNIT_START);
          if (last) c.flags |= in.flags & (FLAG_LAST | FLAG_UNIT_END);
          if (i == 0) c.flags |= in.flags & FLAG_UNIT_START;
          if (last && (c.flags & FLAG_LAST)) lastCut = true;
          IMediaSample* out = nullptr;
          hr = allocator->GetSample(&out, static_cast<std::uint32_t>(kSampleHeaderSize + length));
          if (hr != S_OK || !out) {
            if (hr == S_OK) hr = E_FAIL;
            // The final chunk did not get out, so the step must not report the object as complete.
            lastCut = false;
            break;
          }
          {
            std::uint8_t head[kSampleHeaderSize];
            c.Write(head);
            hr = out->Write(head, kSampleHeaderSize, 0, out->GetSize());
            // The payload is written only after the header went in, and the chunk is delivered
            // only if both writes gave S_OK.
            if (hr == S_OK)
              hr = out->Write(access.Data() + in.headerSize + K, static_cast<std::uint32_t>(length),
                              kSampleHeaderSize, out->GetSize());
          }
          if (hr == S_OK) hr = pin->Deliver(out);
          out->Release();
          // An error stops the cutting, and chunks already delivered are not taken back. S_FALSE
          // does not stop it and is reset to S_OK below.
          if (hr != S_OK && hr != S_FALSE) {
            lastCut = false;
            break;
          }
          hr = S_OK;
          m_nChunks.fetch_add(1);
          ++delivered;
          // K and lastEnd move on only after a chunk got through, so the progress rule sees how
          // far delivery really came.
          K += length;
          lastEnd = c.offset + length;
        }
      }
    }
  }
  // The access scope has closed by here, so it ends before the reference that may be the last is
  // given back.
  input->Release();
  allocator->Release();
  if (!lastCut) {
    // Asked again because NextInput took a sample: if that emptied the queue, the pin is no longer
    // ready and the change is reported.
    if (!pin->IsReadyFor(type)) pin->NotifyReadinessChanged(type);  // the bins only
    if (delivered > 0)
      ApplyProgressPriority(pin, m_pProgressTable, lastEnd & 0xFFFFFFFFu, in.offset & 0xFFFFFFFFu,
                            in.objectLength2 & 0xFFFFFFFFu);
  }
  // Errors go back to Execute, which raises the event. Otherwise S_FALSE means that the chunk
  // flagged as the object's last was delivered, and S_OK covers the rest, including a sample
  // passed whole.
  if (hr != S_OK && hr != S_FALSE) return hr;
  return lastCut ? S_FALSE : S_OK;
}

void CChunkifierTransformFilter::OnReset() {
  // Pins go first: once the input pin has lost its filter pointer it no longer forwards samples
  // into the queue being emptied.
  m_pInput->Reset();
  m_pOutput->Reset();
  m_nChunks.store(0);
  std::deque<IMediaSample*> dropped;
  {
    CZorUntimedLock g(m_QueueLock);
    // The queue is emptied in one swap under the spin lock, and the samples are released after it,
    // as their last release can run other code.
    dropped.swap(m_queue);
  }
  for (IMediaSample* s : dropped) s->Release();
  SetIdentEx(-1, -1);
}

// Ties each class ID to the function that creates its filter. The ID must be the one the filter's
// constructor hands to its base, since that is what GetClassID reports.
void TslRegisterTransformClasses() {
  TessalRegisterClass(CLSID_RLEDecompressTransformFilter, &CRLEDecompressTransformFilter::CreateInstance);
  TessalRegisterClass(CLSID_JPEGBaselineDecompressFilter, &CJPEGBaselineDecompressFilter::CreateInstance);
  TessalRegisterClass(CLSID_JPEGBaselineExDecompressFilter,
                      &CJPEGBaselineExDecompressFilter::CreateInstance);
  TessalRegisterClass(CLSID_JPEGLosslessDecompressFilter, &CJPEGLosslessDecompressFilter::CreateInstance);
  TessalRegisterClass(CLSID_ChunkifierTransformFilter, &CChunkifierTransformFilter::CreateInstance);
}

}  // namespace tsl
