/*
 * Two filters turn images into J2K code-streams and back, level by level. The compress filter
 * holds one complete image and makes one level per work step, two reduced lossy ones and then the
 * lossless one, with the place of each level written in the sample header. The decompress filter
 * queues chunks, merges them by header offset into one buffer and decodes whatever the buffer
 * holds so far into a sample its output pin reuses. Both run their transform under the filter's
 * reset lock; the queue, the input sample and the reusable sample each have a lock of their own.
 * The header flags for unit start and last data drive the control: the first makes the decompress
 * filter begin a new buffer, the second finishes its pin.
 */
#include "tessal/filters/progressive_j2k.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/imaging/resize.h"
#include "tessal/base/com_helpers.h"
#include "tessal/codecs/ipp_j2k_module.h"
#include "tessal/codecs/j2k_module.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/meter.h"
#include "tessal/filters/base_renderer.h"
#include "tessal/server/tessal_config.h"

namespace tsl {

namespace {

constexpr std::uint32_t kFlagStart = FLAG_UNIT_START;  // the chunk begins a new code-stream
constexpr std::uint32_t kFlagMerged = FLAG_UNIT_END;   // set on merged data
constexpr std::uint32_t kFlagPassed = 0x1000;          // passed on from the chunk

// Bytes of the unpacked image, with each sample rounded up to whole bytes: 512 x 512 at 12 bits
// and one sample gives 512 * 512 * 2 = 524288. A negative size counts as 0, which callers see as
// an empty image. The product is formed in 64 bits, so callers must check it against 32 bits
// before asking an allocator.
std::uint64_t RawImageSize(const SMediaType& mt) {
  return static_cast<std::uint64_t>(mt.height > 0 ? mt.height : 0) *
         static_cast<std::uint64_t>(mt.width > 0 ? mt.width : 0) *
         static_cast<std::uint64_t>((mt.bits + 7) / 8) * mt.samples;
}

// The meters are made on the first call and not deleted, so they stay usable while other static
// objects are torn down. The index is not checked and must be one of the enum values below.
CExternalThroughput& Meter(int which) {
  static CExternalThroughput* meters[6] = {
      new CExternalThroughput(true), new CExternalThroughput(true), new CExternalThroughput(true),
      new CExternalThroughput(true), new CExternalThroughput(true), new CExternalThroughput(true)};
  return *meters[which];
}
// The compress filter picks its meter as kXalLevel0 + level, so the three level entries must stay
// adjacent and in level order. A new entry also needs a place in the array in Meter.
enum { kJ2kIn, kJ2kOut, kXalIn, kXalLevel0, kXalLevel1, kXalLevel2 };

std::atomic<std::int32_t> g_nJ2kDecodes{0};
// The two failure counters are shared by the whole process, so the "every n-th" of the fake errors
// is counted across filters and pins, not for each one.
std::atomic<std::uint32_t> g_nFakeDecodeFailures{0};
std::atomic<std::uint32_t> g_nFakePinFailures{0};

// Counts a decode for as long as the object lives, so the many early returns of OnTransform cannot
// leave the count too high.
struct InProgress {
  explicit InProgress(std::atomic<std::int32_t>& c) : count(c) { count.fetch_add(1); }
  ~InProgress() { count.fetch_sub(1); }
  std::atomic<std::int32_t>& count;
};

bool RandomFailDecompress() {
  return (Conf::Application.m_nDebugRandomFail & Conf::RANDOM_FAIL_DECOMPRESS) != 0;
}

// Creates a filter without throwing. When memory runs out it returns null and sets the result to
// E_OUTOFMEMORY; on success the result is left as the caller set it.
template <class T>
IZorNonDelegatingUnknown* Make(HRESULT* result) {
  auto* f = new (std::nothrow) T;
  if (!f && result) *result = E_OUTOFMEMORY;
  return static_cast<CZorUnknown*>(f);
}

void RaiseWork(CSourceStreamPin* pin, EWorkType type) {
  pin->NotifyEvent(CMD_RUN_OBJECT, type, 0, 0, nullptr, static_cast<IPin*>(pin));
  pin->NotifyReadinessChanged(type);
}

}  // namespace

// Scales a packed image into an empty vector. The source length is not passed in, so the caller
// must make sure that height * width * pixel bytes are there. On failure the vector is empty and
// outSize is untouched, so outSize may be read only after true.
bool ResizeImage(const std::uint8_t* source, std::vector<std::uint8_t>* out, std::size_t* outSize,
                 const SMediaType& mt, int targetWidth, int targetHeight, bool smooth) {
  if (out == nullptr || !out->empty() || outSize == nullptr || targetWidth <= 0 || targetHeight <= 0 ||
      source == nullptr || mt.width <= 0 || mt.height <= 0)
    return false;
  // Bits of a whole pixel, not of one sample: three samples of 8 bits give 24 and choose the
  // colour form. Signed data are taken only from 9 to 16 bits; a signed 8-bit image is refused.
  const int bits = mt.samples * mt.bits;
  enum { k8, k16u, k16s, k8x3 } form;
  if (mt.isSigned && bits > 8 && bits <= 16) form = k16s;
  else if (!mt.isSigned && bits >= 1 && bits <= 8) form = k8;
  else if (!mt.isSigned && bits > 8 && bits <= 16) form = k16u;
  else if (!mt.isSigned && bits == 24) form = k8x3;
  else return false;
  const int pixel = form == k8 ? 1 : form == k8x3 ? 3 : 2;
  const std::size_t size = static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(targetHeight) *
                           static_cast<std::size_t>(pixel);
  try {
    out->resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const double factor = static_cast<double>(targetWidth) / mt.width;
  // Rows are taken as packed, with no padding at their ends, on both sides.
  const std::size_t srcStep = static_cast<std::size_t>(mt.width) * static_cast<std::size_t>(pixel);
  const std::size_t dstStep = static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(pixel);
  plat::ResizeStatus st;
  // Nearest copies whole pixels and needs just their byte size, so one call serves every form.
  // Cubic computes with the values, so it needs the variant that matches sample type and sign.
  if (!smooth) {
    st = plat::ResizeNearest(source, mt.width, mt.height, srcStep, out->data(), targetWidth, targetHeight,
                             dstStep, pixel, factor, factor);
  } else if (form == k8) {
    st = plat::ResizeCubic8u(source, mt.width, mt.height, srcStep, out->data(), targetWidth, targetHeight,
                             dstStep, factor, factor);
  } else if (form == k8x3) {
    st = plat::ResizeCubic8u3(source, mt.width, mt.height, srcStep, out->data(), targetWidth, targetHeight,
                              dstStep, factor, factor);
  } else if (form == k16u) {
    st = plat::ResizeCubic16u(reinterpret_cast<const std::uint16_t*>(source), mt.width, mt.height, srcStep,
                              reinterpret_cast<std::uint16_t*>(out->data()), targetWidth, targetHeight,
                              dstStep, factor, factor);
  } else {
    st = plat::ResizeCubic16s(reinterpret_cast<const std::int16_t*>(source), mt.width, mt.height, srcStep,
                              reinterpret_cast<std::int16_t*>(out->data()), targetWidth, targetHeight,
                              dstStep, factor, factor);
  }
  if (st != plat::ResizeStatus::kOk) {
    out->clear();
    return false;
  }
  *outSize = size;
  return true;
}

// ---- CDumbJ2kTransformOutputPin

CDumbJ2kTransformOutputPin::CDumbJ2kTransformOutputPin(CDumbJ2kDecompressFilter* filter)
    : TTransformOutputPin<CDumbJ2kDecompressFilter>(filter, PKT_COMPLETE, ETYP_CLIENT_TRANSCODE,
                                                     L"CDumbJ2kTransformOutputPin") {}

CDumbJ2kTransformOutputPin::~CDumbJ2kTransformOutputPin() {
  SafeRelease(m_pReusable);
}

// The peer is wanted only as a sign of being connected, so its reference is given back at once.
// After five failed tries for a decoder m_nRetry is 5, and the pin stays unready until OnReset
// clears the count.
bool CDumbJ2kTransformOutputPin::IsReadyFor(EWorkType type) {
  IPin* peer = nullptr;
  ConnectedTo(&peer);
  if (!peer) return false;
  peer->Release();
  return m_nRetry.load() <= 4 && TTransformOutputPin<CDumbJ2kDecompressFilter>::IsReadyFor(type);
}

bool CDumbJ2kTransformOutputPin::HoldsReusableSample() {
  CZorUntimedLock g(m_ReusableLock);
  return m_pReusable != nullptr;
}

// The sample is taken out under the lock and released after it, so code run by the last release
// does not execute inside the lock.
void CDumbJ2kTransformOutputPin::OnReset() {
  IMediaSample* old;
  {
    CZorUntimedLock g(m_ReusableLock);
    old = m_pReusable;
    m_pReusable = nullptr;
  }
  SafeRelease(old);
  TTransformOutputPin<CDumbJ2kDecompressFilter>::OnReset();
  m_nRetry.store(0);
}

// One decode step of the pin: get or make the reusable output sample, let the filter merge and
// decode into it, deliver the result, then turn the filter's special codes into what the caller
// should see. S_FALSE means that nothing was done or that the pin has finished.
HRESULT CDumbJ2kTransformOutputPin::RunStep(std::wstring* errorText) {
  CZorLock lock(GetResetLock());
  if (!lock.IsLocked()) return lock.Result();
  CDumbJ2kDecompressFilter* filter = m_pFilter;
  if (!IsActive() || !filter) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  // A step queued before the last chunk finished the pin has nothing left to do.
  if (IsFinished()) return S_FALSE;
  const SMediaType mt = ConnectionType();
  IMediaSample* reusable;
  {
    // The step takes a reference of its own, so the sample outlives a change of m_pReusable while
    // the decode writes into it.
    CZorUntimedLock g(m_ReusableLock);
    reusable = m_pReusable;
    if (reusable) reusable->AddRef();
  }
  if (!reusable) {
    IMediaSampleAllocator* allocator = Allocator();
    if (!allocator) return static_cast<HRESULT>(ERROR_INVALID_STATE);
    // Room for the image and the 58-byte header: 512 x 512 at 16 bits needs 524288 + 58 = 524346
    // bytes. The allocator takes a 32-bit size, so a larger sum fails here instead of being cut
    // short.
    const std::uint64_t size = RawImageSize(mt) + kSampleHeaderSize;
    HRESULT hr = size > 0xFFFFFFFFu ? E_FAIL : allocator->GetSample(&reusable, static_cast<std::uint32_t>(size));
    allocator->Release();
    if (hr != S_OK || !reusable) return hr != S_OK ? hr : E_FAIL;
    CZorUntimedLock g(m_ReusableLock);
    SafeRelease(m_pReusable);
    m_pReusable = reusable;
    // There are two owners from here: the reference from GetSample belongs to m_pReusable, and
    // this one is released after OnTransform.
    reusable->AddRef();
  }
  IMediaSample* sample = nullptr;
  // OnTransform leaves the result alone on some early returns, such as an inactive filter, an
  // output kind other than 6 or a reusable sample that is too small. Those cases then end as
  // S_FALSE.
  HRESULT hr = S_FALSE;
  bool finished = false;
  filter->OnTransform(&sample, nullptr, mt, reusable, &finished, &hr, errorText);
  reusable->Release();
  // Test aid, active only with the configuration bit: every 50th successful step is turned into an
  // error. The counter stands last in the condition, so failed steps do not advance it.
  if (RandomFailDecompress() && hr == S_OK && (g_nFakePinFailures.fetch_add(1) + 1) % 50 == 0) {
    *errorText += L"Fake decompress error in transform pin";
    finished = false;
    hr = E_FAIL;
  }
  if (hr == S_OK && sample) hr = Deliver(sample);
  SafeRelease(sample);
  // Chunks that brought nothing new are no error for the graph.
  if (hr == kJ2kChunkIgnored) hr = S_OK;
  // The last data have been handled, so the reusable sample is no longer needed. S_OK becomes
  // S_FALSE, while an error from the decode or the delivery is passed on although the pin is
  // finished.
  if (finished) {
    IMediaSample* old;
    {
      CZorUntimedLock g(m_ReusableLock);
      old = m_pReusable;
      m_pReusable = nullptr;
    }
    SafeRelease(old);
    SetFinished(true);
    if (hr == S_OK) hr = S_FALSE;
  }
  if (hr == S_OK && !finished && !IsReadyFor(ETYP_CLIENT_TRANSCODE)) NotifyReadinessChanged(ETYP_CLIENT_TRANSCODE);
  if (hr == kJ2kNoDecoder) {
    // The first four misses are hidden as S_OK and raise new work; the fifth returns
    // kJ2kNoDecoder, and IsReadyFor then turns false. A success in between does not lower the
    // count.
    if (m_nRetry.fetch_add(1) + 1 < 5) {
      hr = S_OK;
      filter->MarkWaitingForData();
      RaiseWork(this, ETYP_CLIENT_TRANSCODE);
    }
  }
  return hr;
}

// ---- CDumbJ2kDecompressFilter

CDumbJ2kDecompressFilter::CDumbJ2kDecompressFilter()
    : CTwoPinFilter(L"CDumbJ2kDecompressFilter", &CLSID_DumbJ2kDecompressFilter),
      m_pInput(new InputPinType(this, PKT_COMPLETE | PKT_CHUNK, L"TTransformInputPin")),
      m_pOutput(new CDumbJ2kTransformOutputPin(this)) {
  // The filter holds its pins through their non-delegating count; the destructor gives back
  // exactly these two references.
  m_pInput->NonDelegatingAddRef();
  m_pOutput->NonDelegatingAddRef();
}

CDumbJ2kDecompressFilter::~CDumbJ2kDecompressFilter() {
  // The filter leaves the graph and resets its pins before the samples go, and the pins themselves
  // are released last because the earlier steps still use them.
  LeaveGraph();
  m_pInput->Reset();
  m_pOutput->Reset();
  for (IMediaSample* s : m_queue) s->Release();
  m_queue.clear();
  ReleaseBuffer();
  m_pInput->NonDelegatingRelease();
  m_pOutput->NonDelegatingRelease();
}

IZorNonDelegatingUnknown* CDumbJ2kDecompressFilter::CreateInstance(IUnknown*, HRESULT* r) {
  return Make<CDumbJ2kDecompressFilter>(r);
}

// The code-stream buffer is replaced or dropped during a transform, with the filter's reset lock
// held by OnTransform. The buffer has no lock of its own, so new callers need the same protection.
void CDumbJ2kDecompressFilter::ReleaseBuffer() {
  IMediaSample* old = m_pBuffer;
  m_pBuffer = nullptr;
  SafeRelease(old);
}

bool CDumbJ2kDecompressFilter::HoldsCodeStream() { return m_pBuffer != nullptr; }

std::size_t CDumbJ2kDecompressFilter::QueuedCount() {
  CZorLock g(m_QueueMutex);
  return g.IsLocked() ? m_queue.size() : 0;
}

void CDumbJ2kDecompressFilter::OnInputConnected() {
  SMediaType mt;
  IUnknown* context = nullptr;
  if (GetOutputMediaType(&mt, &context) == S_OK) m_pOutput->SetMediaTypes(&mt, 1, context);
  SafeRelease(context);
}

// The output type is the input's with the kind set to 6, the one kind OnTransform decodes to. The
// context comes back with a reference that the caller releases, as OnInputConnected does.
HRESULT CDumbJ2kDecompressFilter::GetOutputMediaType(SMediaType* mediaType, IUnknown** context) {
  if (!mediaType) return ERROR_INVALID_PARAMETER;
  const HRESULT hr = m_pInput->ConnectionMediaType(mediaType, context);
  if (hr != S_OK) return hr;
  mediaType->kind = 6;
  return S_OK;
}

// Stops at the first sample that cannot be queued. With three samples and the second refused,
// processed is 1 and the error is returned, so the caller knows which samples were taken.
HRESULT CDumbJ2kDecompressFilter::AcceptInput(IMediaSample** samples, std::int32_t count,
                                              std::int32_t* processed) {
  std::int32_t n = 0;
  HRESULT hr = S_OK;
  for (std::int32_t i = 0; i < count; ++i) {
    hr = QueueInputSample(samples[i]);
    if (hr != S_OK) break;
    ++n;
  }
  if (processed) *processed = n;
  return hr;
}

// Holds the chunk with a reference until MergeQueuedChunks gives it back. Clearing m_nWaiting
// makes IsReadyToTransform true again after a wait for data.
HRESULT CDumbJ2kDecompressFilter::QueueInputSample(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  if (!IsActive()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  bool wasEmpty;
  {
    CZorLock g(m_QueueMutex);
    if (!g.IsLocked()) return g.Result();
    wasEmpty = m_queue.empty();
    sample->AddRef();
    m_queue.push_back(sample);
    m_nWaiting.store(0);
  }
  // Work is raised only when the queue was empty. A merge takes the whole queue at once, so chunks
  // added to a filled queue go along with the ones already there.
  if (wasEmpty && m_pOutput->IsReadyFor(ETYP_CLIENT_TRANSCODE)) RaiseWork(m_pOutput, ETYP_CLIENT_TRANSCODE);
  return S_OK;
}

bool CDumbJ2kDecompressFilter::IsReadyToTransform(EWorkType) {
  CZorLock g(m_QueueMutex);
  return g.IsLocked() && m_nWaiting.load() == 0 && !m_queue.empty();
}

// Makes the buffer for a whole code-stream from the header of its first chunk; the payload is
// copied later by MergeQueuedChunks. The old buffer is dropped first, so after a failure none is
// held.
HRESULT CDumbJ2kDecompressFilter::StartCodeStreamBuffer(IMediaSample* first) {
  ReleaseBuffer();
  CSampleAccess chunk(first);
  if (!chunk.Locked()) return E_OUTOFMEMORY;
  if (!chunk.Data()) return chunk.PointerResult() != S_OK ? chunk.PointerResult() : E_FAIL;
  const std::uint32_t valid = first->GetActualDataLength();
  if (valid < kSampleHeaderSize) return E_FAIL;
  const SSampleHeader h = SSampleHeader::Read(chunk.Data());
  // The header is copied whole: it must be complete and within the chunk's bytes.
  if (h.headerSize < kSampleHeaderSize || h.headerSize > valid) return E_FAIL;
  // The buffer can be begun only by the chunk at offset 0, and its length comes from
  // objectLength2, so zero there leaves nothing to allocate for.
  if (h.offset != 0 || h.objectLength2 == 0) return E_FAIL;
  const std::uint64_t size = static_cast<std::uint64_t>(h.headerSize) + h.objectLength2;
  if (size > 0xFFFFFFFFu) return E_FAIL;
  IMediaSampleAllocator* allocator = m_pInput->GetAgreedAllocator();
  if (!allocator) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  IMediaSample* buffer = nullptr;
  HRESULT hr = allocator->GetSample(&buffer, static_cast<std::uint32_t>(size));
  allocator->Release();
  if (hr != S_OK || !buffer) return hr != S_OK ? hr : E_FAIL;
  SSampleHeader b = h;
  // Nothing is merged yet. From here on payloadLength counts the bytes held, while objectLength2
  // keeps the full length.
  b.payloadLength = 0;
  b.offset = 0;
  b.endOffset = 0;
  std::vector<std::uint8_t> head(h.headerSize, 0);
  std::memcpy(head.data(), chunk.Data(), h.headerSize);
  b.Write(head.data());  // the 58 known bytes; a longer header keeps its tail
  hr = buffer->Write(head.data(), h.headerSize, 0, buffer->GetSize());
  // The data length is set to the full size at once, although the payload is still empty.
  // MergeQueuedChunks derives the buffer's capacity from it; how much has really arrived stands in
  // the header's payloadLength.
  if (hr == S_OK) hr = buffer->SetActualDataLength(static_cast<std::uint32_t>(size));
  if (hr != S_OK) {
    buffer->Release();
    return hr;
  }
  m_pBuffer = buffer;
  return S_OK;
}

// Moves the queued chunks into the buffer in queue order. The queue is emptied under its lock and
// the copying is done outside, so new chunks can arrive meanwhile. S_FALSE means an empty queue.
// Each chunk taken is returned to the allocator and released once, also after an error.
HRESULT CDumbJ2kDecompressFilter::MergeQueuedChunks() {
  std::vector<IMediaSample*> list;
  {
    CZorLock g(m_QueueMutex);
    if (!g.IsLocked()) return g.Result();
    list.assign(m_queue.begin(), m_queue.end());
    m_queue.clear();
  }
  if (list.empty()) return S_FALSE;
  IMediaSampleAllocator* graphAllocator = m_pInput->GetAgreedAllocator();
  // Covers the chunks from "from" up to but not including "to". A restart gives back those before
  // the new start, and the call at the end gives back the rest.
  auto giveBack = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (graphAllocator) graphAllocator->ReturnSample(list[i]);
      list[i]->Release();
    }
  };
  HRESULT result = S_OK;
  // Tells a buffer kept from an earlier step from one just made out of list[begin]. In the second
  // case the start flag of that chunk must not cause another restart.
  bool existed = m_pBuffer != nullptr;
  std::size_t begin = 0;
  for (;;) {
    if (!m_pBuffer) {
      result = StartCodeStreamBuffer(list[begin]);
      if (result == S_OK && !m_pBuffer) result = static_cast<HRESULT>(ERROR_INVALID_STATE);
      if (result != S_OK) break;
    }
    CSampleAccess buf(m_pBuffer);
    const std::uint32_t bufValid = m_pBuffer->GetActualDataLength();
    if (bufValid < kSampleHeaderSize || !buf.Data()) {
      result = E_FAIL;
      break;
    }
    SSampleHeader bh = SSampleHeader::Read(buf.Data());
    const std::uint64_t capacity = bufValid - bh.headerSize;  // what the buffer holds room for
    bool restart = false;
    result = S_OK;
    for (std::size_t i = begin; i < list.size(); ++i) {
      CSampleAccess chunk(list[i]);
      const std::uint32_t valid = list[i]->GetActualDataLength();
      if (valid < kSampleHeaderSize || !chunk.Data()) {
        result = E_FAIL;
        break;
      }
      const SSampleHeader ch = SSampleHeader::Read(chunk.Data());
      const bool stale = ch.level < bh.level;
      // Bytes the chunk adds beyond those held. With 1000 held, a chunk at offset 800 with 500
      // bytes adds 300, and one at offset 500 with 500 bytes adds 0 and is ignored as a repeat.
      std::int64_t fresh = static_cast<std::int64_t>(ch.offset + ch.payloadLength - bh.payloadLength);
      // The first chunk of the next level counts its offset from a new code-stream. With 30000
      // bytes held, a start chunk of 5000 would give -25000 above and be dropped, so its own
      // length is used.
      if (ch.level == bh.level + 1 && (ch.flags & kFlagStart)) fresh = static_cast<std::int64_t>(ch.payloadLength);
      if (fresh <= 0 || stale) {
        result = kJ2kChunkIgnored;
        continue;
      }
      if ((ch.flags & kFlagStart) && (existed || i != begin)) {
        // A new code-stream (the next level) replaces the one held.
        giveBack(begin, i);
        begin = i;
        // Without this the chunk at begin, which has the start flag, would ask for a restart on
        // every pass and the loop would not end.
        existed = false;
        restart = true;
        break;
      }
      // The chunk must lie within its own sample and within the buffer actually held, and
      // belong to the same code-stream.
      if (ch.objectLength2 != bh.objectLength2) {
        result = ERROR_INVALID_PARAMETER;
        break;
      }
      // Each subtraction comes after the check that keeps it from wrapping. With a capacity of
      // 1000 and an offset of 900, a payload of 200 is refused because only 100 bytes are left.
      if (ch.headerSize > valid || ch.payloadLength > valid - ch.headerSize || ch.offset > capacity ||
          ch.payloadLength > capacity - ch.offset) {
        result = ERROR_INVALID_PARAMETER;
        break;
      }
      std::memcpy(buf.Data() + bh.headerSize + ch.offset, chunk.Data() + ch.headerSize,
                  static_cast<std::size_t>(ch.payloadLength));
      bh.endOffset = ch.endOffset;
      bh.payloadLength += static_cast<std::uint64_t>(fresh);
      // The last flag follows the chunk just merged; OnTransform reads it from the buffer to know
      // that no more data will come.
      bh.flags = PKT_CHUNK | kFlagMerged | (ch.flags & (FLAG_LAST | kFlagPassed));
      std::uint8_t head[kSampleHeaderSize];
      // The header is rewritten after every chunk, so the buffer already describes the bytes it
      // holds when a later chunk ends the loop with an error.
      std::memcpy(head, buf.Data(), kSampleHeaderSize);
      bh.Write(head);
      std::memcpy(buf.Data(), head, kSampleHeaderSize);
      result = S_OK;
    }
    if (restart) {
      // The next pass makes a new buffer from the chunk at begin, which has not been given back
      // and is still valid.
      ReleaseBuffer();
      continue;
    }
    bh.flags = (bh.flags & ~0xFFu) | PKT_CHUNK;
    std::uint8_t head[kSampleHeaderSize];
    std::memcpy(head, buf.Data(), kSampleHeaderSize);
    bh.Write(head);
    std::memcpy(buf.Data(), head, kSampleHeaderSize);
    break;
  }
  giveBack(begin, list.size());
  SafeRelease(graphAllocator);
  return result;
}

// Merges what is queued and decodes the buffer, complete or not, into the reusable sample or,
// without one, a new sample from the allocator. On success the caller owns the reference in out. A
// null out with S_OK means there was nothing to show yet.
void CDumbJ2kDecompressFilter::OnTransform(IMediaSample** out, IMediaSampleAllocator* allocator,
                                           const SMediaType& outputType, IMediaSample* reusable,
                                           bool* finished, HRESULT* result, std::wstring* errorText) {
  *out = nullptr;
  *finished = false;
  InProgress counted(g_nJ2kDecodes);
  CZorLock lock(GetResetLock());
  if (!lock.IsLocked() || !IsActive()) return;
  if ((!reusable && !allocator) || !m_pInput) {
    *result = E_FAIL;
    return;
  }
  if (outputType.kind != 6) return;
  // Any code but S_OK ends the step before a decode: S_FALSE for an empty queue, kJ2kChunkIgnored
  // for data already held, or an error.
  const HRESULT merged = MergeQueuedChunks();
  if (merged != S_OK) {
    *result = merged;
    return;
  }
  if (!m_pBuffer) {
    *result = S_OK;
    return;
  }
  CSampleAccess buf(m_pBuffer);
  const std::uint32_t valid = m_pBuffer->GetActualDataLength();
  Meter(kJ2kIn).AddSample(valid);
  Meter(kJ2kIn).Report(L"J2K IN", -1, -1, 5000, false);
  const std::uint64_t raw = RawImageSize(outputType);
  SSampleHeader bh;
  if (buf.Data() && valid > kSampleHeaderSize) bh = SSampleHeader::Read(buf.Data());
  if (!buf.Data() || valid <= kSampleHeaderSize || bh.payloadLength == 0 || raw == 0 || raw > 0xFFFFFFFFu ||
      bh.headerSize > valid || bh.payloadLength > valid - bh.headerSize) {
    *result = S_OK;
    return;
  }
  // The output carries at most the 58 known header bytes. An input header of 80 bytes loses its
  // tail, and headerSize is set to 58 below to match where the pixels begin.
  const std::uint32_t headerBytes = bh.headerSize < kSampleHeaderSize ? bh.headerSize : kSampleHeaderSize;
  IMediaSample* output = nullptr;
  if (reusable) {
    if (reusable->GetSize() < headerBytes + raw) return;
    output = reusable;
    output->AddRef();
  } else {
    const HRESULT hr = allocator->GetSample(&output, static_cast<std::uint32_t>(headerBytes + raw));
    if (hr != S_OK || !output) {
      *result = hr != S_OK ? hr : E_FAIL;
      return;
    }
  }
  const bool last = (bh.flags & FLAG_LAST) != 0;
  bool ok = false;
  HRESULT hr = S_OK;
  {
    CSampleAccess o(output);
    if (!o.Data()) {
      output->Release();
      *result = o.PointerResult() != S_OK ? o.PointerResult() : E_FAIL;
      return;
    }
    std::memcpy(o.Data(), buf.Data(), headerBytes);
    *finished = last;
    SSampleHeader oh = SSampleHeader::Read(o.Data());
    oh.headerSize = static_cast<std::uint16_t>(headerBytes);

    std::uint8_t* inPtr = buf.Data() + bh.headerSize;
    // The decoder gets only the bytes merged so far, which may be just the front part of the
    // code-stream.
    CodecSize inSize = static_cast<CodecSize>(bh.payloadLength);
    std::uint8_t* outPtr = o.Data() + headerBytes;
    CodecSize outSize = static_cast<CodecSize>(raw);
    // A copy, because the decoder may put the code-stream's own size here; it is compared with the
    // wanted size in outputType afterwards.
    SMediaType decoded = outputType;
    SCompDecompData record = DecompressRecord(&inPtr, &inSize, &outPtr, &outSize, 7, &decoded);
    std::unique_ptr<CCompressDecompressBase> module;
    if (Conf::Application.m_bIPPForJ2K) {
      module.reset(new (std::nothrow) CJ2KIPPModule);
      dprintfW(1, L"Creating IPPJ2K Module %d, %d", static_cast<int>(raw), static_cast<int>(inSize));
    } else {
      module.reset(new (std::nothrow) CJ2kModule);
    }
    if (!module) {
      output->Release();
      *result = last ? S_OK : kJ2kNoDecoder;
      return;
    }
    hr = module->Decompress(&record);
    // The module can also report a failure in the record while its call returns S_OK.
    if (hr == S_OK && record.hrStatus != 0) hr = record.hrStatus;
    if (hr == S_OK && RandomFailDecompress() && (g_nFakeDecodeFailures.fetch_add(1) + 1) % 5000 == 0) {
      *errorText += L"Fake decompress error in filter";
      hr = E_FAIL;
    }
    CodecSize produced = outSize < raw ? outSize : static_cast<CodecSize>(raw);
    if (hr == S_OK && decoded.width > 0 && decoded.height > 0 &&
        (decoded.width != outputType.width || decoded.height != outputType.height)) {
      // A code-stream at a reduced size: back to the full size of the output.
      const std::uint64_t have = static_cast<std::uint64_t>(decoded.width) * decoded.height *
                                 ((decoded.bits + 7) / 8) * decoded.samples;
      std::vector<std::uint8_t> small;
      std::vector<std::uint8_t> big;
      std::size_t bigSize = 0;
      try {
        // The small image is copied out because the enlarged one is written back to the same
        // place. No more than the produced bytes are copied, so a short result shows as
        // small.size() < have below.
        small.assign(outPtr, outPtr + (have < produced ? have : produced));
      } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
      }
      if (hr == S_OK && (small.size() < have ||
                         !ResizeImage(small.data(), &big, &bigSize, decoded, outputType.width, outputType.height, true))) {
        dprintfW(3, L"Failed to upsample decompressed image to %d x %d\n", outputType.width, outputType.height);
        hr = E_FAIL;
      } else if (hr == S_OK && bigSize != raw) {
        dprintfW(3, L"Upsample resulted in unexpected destination image size\n");
        hr = E_FAIL;
      } else if (hr == S_OK) {
        std::memcpy(outPtr, big.data(), bigSize);
        produced = static_cast<CodecSize>(bigSize);
      }
    }
    if (hr == S_OK) {
      hr = output->SetActualDataLength(static_cast<std::uint32_t>(produced + headerBytes));
      // The header came from a chunk; it now has to describe a complete image, with the pixel
      // bytes as its length.
      oh.objectLength2 = produced;
      oh.payloadLength = produced;
      oh.flags = (oh.flags & ~0xFFu) | PKT_COMPLETE;
      std::uint8_t head[kSampleHeaderSize];
      std::memcpy(head, o.Data(), headerBytes);
      if (headerBytes == kSampleHeaderSize) {
        oh.Write(head);
        std::memcpy(o.Data(), head, headerBytes);
      }
      Meter(kJ2kOut).AddSample(produced + headerBytes);
      ok = hr == S_OK;
    } else if (record.pszMessage) {
      *errorText += record.pszMessage;
    }
  }
  if (!ok) {
    output->Release();
    *result = hr;
    // Chunks may have arrived during the failed decode, so work is raised again if the pin is
    // ready.
    if (m_pOutput->IsReadyFor(ETYP_CLIENT_TRANSCODE)) RaiseWork(m_pOutput, ETYP_CLIENT_TRANSCODE);
    return;
  }
  *result = S_OK;
  if (!last) {
    // bh.offset stays 0 from StartCodeStreamBuffer on, so the progress given is the bytes held
    // against the full length, for example 20000 of 80000.
    ApplyProgressPriority(m_pOutput, m_pProgressTable, bh.offset + bh.payloadLength, bh.offset, bh.objectLength2);
  } else {
    ReleaseBuffer();
  }
  *out = output;
}

// The downcast holds because the constructor gives this filter a CDumbJ2kTransformOutputPin as its
// output pin.
HRESULT CDumbJ2kDecompressFilter::Step(TTransformOutputPin<CDumbJ2kDecompressFilter>* pin, EWorkType,
                                       std::wstring* errorText) {
  return static_cast<CDumbJ2kTransformOutputPin*>(pin)->RunStep(errorText);
}

// The queue is swapped out under its lock and its samples are released after it. m_nWaiting goes
// back to 0, or chunks queued earlier in a wait could keep the filter unready.
void CDumbJ2kDecompressFilter::OnReset() {
  std::deque<IMediaSample*> dropped;
  {
    CZorLock g(m_QueueMutex);
    if (g.IsLocked()) dropped.swap(m_queue);
  }
  for (IMediaSample* s : dropped) s->Release();
  m_pInput->Reset();
  m_pOutput->Reset();
  m_nWaiting.store(0);
  SetIdentEx(-1, -1);
}

// ---- CXalCompressTransformFilter

namespace {

// One row per level, indexed by the level number: the meter's label, the divisor of width and
// height, and the rate handed to the compressor as fQuality.
struct XalLevel {
  const wchar_t* label;
  int divisor;
  float rate;
};
// A 512 x 512 image goes out as 256 x 256 at rate 0.05, then 170 x 170 at 0.15, then at full size
// with rate 1.0.
const XalLevel kLevels[3] = {{L"XAL LOW LOSSY", 2, 0.05f}, {L"XAL HIGH LOSSY", 3, 0.15f}, {L"XAL LOSSLESS", 1, 1.0f}};

}  // namespace

CXalCompressTransformFilter::CXalCompressTransformFilter()
    : CTwoPinFilter(L"CXalCompressTransformFilter", &CLSID_XalCompressTransformFilter),
      m_pInput(new InputPinType(this, PKT_COMPLETE, L"TTransformInputPin")),
      m_pOutput(new OutputPinType(this, PKT_COMPLETE, ETYP_SERVER_TRANSCODE_EX, L"TTransformOutputPin")) {
  m_pInput->NonDelegatingAddRef();
  m_pOutput->NonDelegatingAddRef();
}

CXalCompressTransformFilter::~CXalCompressTransformFilter() {
  LeaveGraph();
  m_pInput->Reset();
  m_pOutput->Reset();
  SafeRelease(m_pSample);
  m_pInput->NonDelegatingRelease();
  m_pOutput->NonDelegatingRelease();
}

IZorNonDelegatingUnknown* CXalCompressTransformFilter::CreateInstance(IUnknown*, HRESULT* r) {
  return Make<CXalCompressTransformFilter>(r);
}

// Adds IResumableFilter, through which a stream can be taken up in the middle; other interfaces
// come from the base class.
HRESULT CXalCompressTransformFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IResumableFilter) return ZorGetInterface(static_cast<IResumableFilter*>(this), out);
  return CTwoPinFilter::NonDelegatingQueryInterface(iid, out);
}

// Fills two bytes of the resume value, and only if no class is set yet, so a class already
// recorded is kept. Bits 8 to 15 take this filter's class index and bits 24 to 31 the value 3, the
// same that OnTransform writes to levelKind.
HRESULT CXalCompressTransformFilter::FillResumeRecord(SMediaType* mediaType, IUnknown*) {
  if (!mediaType) return E_POINTER;
  if (mediaType->ResumeClass() == 0) {
    const std::int32_t cls = ClassIdToIndex(&CLSID_XalCompressTransformFilter);
    // Going through uint8_t keeps the index within its byte; a negative one would otherwise spread
    // ones over the bits above.
    mediaType->resume = (mediaType->resume & ~(std::uint64_t{0xFF} << 8)) |
                        (static_cast<std::uint64_t>(static_cast<std::uint8_t>(cls)) << 8);
    mediaType->resume = (mediaType->resume & ~(std::uint64_t{0xFF} << 24)) | (std::uint64_t{3} << 24);
  }
  return S_OK;
}

// Divides each axis by the level's divisor, dropping the remainder, but keeps an axis that would
// fall below 32. At level 0, 512 x 512 becomes 256 x 256, while 60 x 60 would become 30 x 30 and
// stays as it is. Level 2 keeps the full size.
void CXalCompressTransformFilter::LevelSize(int level, int width, int height, int* w, int* h) {
  *w = width;
  *h = height;
  if (level < 0 || level > 1) return;
  const int d = kLevels[level].divisor;
  if (width / d >= 32) *w = width / d;
  if (height / d >= 32) *h = height / d;
}

void CXalCompressTransformFilter::OnInputConnected() {
  SMediaType mt;
  IUnknown* context = nullptr;
  if (GetOutputMediaType(&mt, &context) == S_OK) m_pOutput->SetMediaTypes(&mt, 1, context);
  SafeRelease(context);
}

HRESULT CXalCompressTransformFilter::GetOutputMediaType(SMediaType* mediaType, IUnknown** context) {
  return InputTypeAs(8, mediaType, context);
}

// The filter holds a single image at a time, so exactly one sample per call is accepted.
HRESULT CXalCompressTransformFilter::AcceptInput(IMediaSample** samples, std::int32_t count,
                                                 std::int32_t* processed) {
  if (count != 1) return ERROR_INVALID_PARAMETER;
  const HRESULT hr = SetInputSample(samples[0]);
  if (hr == S_OK && processed) *processed = 1;
  return hr;
}

// Puts a new image in place of the one held, or clears it when given null. The reset lock is taken
// before the sample lock; keep that order. Only clearing returns the old sample to the input's
// allocator, while a replaced one is just released.
HRESULT CXalCompressTransformFilter::SetInputSample(IMediaSample* sample) {
  bool notify = false;
  {
    CZorLock lock(GetResetLock());
    if (!lock.IsLocked()) return lock.Result();
    IMediaSample* old;
    {
      CZorUntimedLock g(m_SampleLock);
      old = m_pSample;
      m_pSample = sample;
      if (sample) sample->AddRef();
    }
    if (old && !sample) {
      IMediaSampleAllocator* a = m_pInput->GetAgreedAllocator();
      if (a) {
        a->ReturnSample(old);
        a->Release();
      }
    }
    SafeRelease(old);
    notify = sample && IsReadyToTransform(ETYP_SERVER_TRANSCODE_EX);
  }
  // Raised after the reset lock has been let go; the decision was made while it was held.
  if (notify) RaiseWork(m_pOutput, ETYP_SERVER_TRANSCODE_EX);
  return S_OK;
}

bool CXalCompressTransformFilter::IsReadyToTransform(EWorkType) {
  {
    CZorUntimedLock g(m_SampleLock);
    if (!m_pSample) return false;
  }
  return InGraphWithOutputPeer();
}

// Makes one level per call and moves m_nLevel on after success. S_OK means more levels follow,
// S_FALSE that this was the last, and early returns leave E_FAIL unless a line says otherwise.
void CXalCompressTransformFilter::OnTransform(IMediaSample** out, IMediaSampleAllocator* allocator,
                                              const SMediaType& outputType, IMediaSample* reusable,
                                              bool* finished, HRESULT* result, std::wstring*) {
  *out = nullptr;
  *finished = false;
  *result = E_FAIL;
  CZorLock lock(GetResetLock());
  if (!lock.IsLocked() || !IsActive()) {
    *result = static_cast<HRESULT>(ERROR_INVALID_STATE);
    return;
  }
  IMediaSample* input;
  {
    CZorUntimedLock g(m_SampleLock);
    input = m_pSample;
    if (input) input->AddRef();
  }
  // m_nLevel is 3 once the last level has gone out, and then nothing more is made until a reset.
  // Each level needs a sample of its own size, so an allocator is required and a reusable sample
  // refused.
  if (m_nLevel.load() >= 3 || !input || !allocator || reusable) {
    SafeRelease(input);
    return;
  }
  std::uint64_t offset = 0;
  std::uint8_t point[kResumeRecordSize];
  // A resume record is used once and cleared at once, so the next levels start at offset 0 again.
  // Byte 2 is the level and bytes 4 to 7 are the offset, lowest byte first: 0, 16, 0, 0 means
  // 4096.
  if (GetResumeRecord(point) == S_OK) {
    SetResumeRecord(nullptr);
    m_nLevel.store(point[2]);
    offset = static_cast<std::uint64_t>(point[4]) | static_cast<std::uint64_t>(point[5]) << 8 |
             static_cast<std::uint64_t>(point[6]) << 16 | static_cast<std::uint64_t>(point[7]) << 24;
  }
  // An output kind other than 8 gets no reduced levels and goes straight to the lossless one.
  if (outputType.kind != 8) m_nLevel.store(2);
  const int level = m_nLevel.load();
  // The level may come from a byte of the resume record, so it is checked before it indexes
  // kLevels.
  if (level < 0 || level > 2) {
    input->Release();
    return;
  }
  CSampleAccess in(input);
  const std::uint32_t valid = input->GetActualDataLength();
  SSampleHeader ih;
  if (in.Data() && valid >= kSampleHeaderSize) ih = SSampleHeader::Read(in.Data());
  if (!in.Data() || valid < kSampleHeaderSize || ih.PacketType() != PKT_COMPLETE || ih.headerSize > valid ||
      ih.payloadLength > valid - ih.headerSize) {
    input->Release();
    return;
  }
  Meter(kXalIn).AddSample(ih.payloadLength);
  Meter(kXalIn).Report(L"XAL IN", -1, -1, 5000, false);
  SMediaType mt = outputType;
  // Samples of 9 to 16 bits take two bytes in memory, so the compressor is told 16; a 12-bit image
  // is passed as 16-bit.
  if (mt.bits > 8 && mt.bits <= 16) mt.bits = 16;
  const std::uint8_t* pixels = in.Data() + ih.headerSize;
  CodecSize pixelBytes = static_cast<CodecSize>(ih.payloadLength);
  std::vector<std::uint8_t> reduced;
  if (level < 2) {
    int w, h;
    LevelSize(level, outputType.width, outputType.height, &w, &h);
    std::size_t size = 0;
    SMediaType source = outputType;
    // ResizeImage does not know the length of its source, so the payload must first be shown to
    // cover the whole image.
    if ((w != outputType.width || h != outputType.height) &&
        static_cast<std::uint64_t>(pixelBytes) >= RawImageSize(source) &&
        ResizeImage(pixels, &reduced, &size, source, w, h, false)) {
      pixels = reduced.data();
      pixelBytes = static_cast<CodecSize>(size);
    }
    mt.width = w;
    mt.height = h;
  }
  std::unique_ptr<CCompressDecompressBase> module;
  if (Conf::Application.m_bIPPForJ2K) module.reset(new (std::nothrow) CJ2KIPPModule);
  else module.reset(new (std::nothrow) CJ2kModule);
  if (!module) {
    input->Release();
    return;
  }
  std::uint8_t* inPtr = const_cast<std::uint8_t*>(pixels);
  CodecSize inSize = pixelBytes;
  std::uint8_t* outPtr = nullptr;
  CodecSize outSize = 0;
  SCompDecompData record{};
  record.ppInput = &inPtr;
  record.pInputSize = &inSize;
  record.ppOutput = &outPtr;
  record.pOutputSize = &outSize;
  record.fQuality = kLevels[level].rate;
  record.nFormat = 6;
  record.pMediaType = &mt;
  const HRESULT hr = module->Compress(&record);
  // Takes over the array the module allocated before the result is checked, so each return below
  // frees it.
  std::unique_ptr<std::uint8_t[]> codeStream(outPtr);
  if (hr != S_OK || record.hrStatus != 0) {
    dprintfW(2, L"CXalCompressTransformFilter::OnTransform(): Error when compressing\n");
    input->Release();
    return;
  }
  const std::uint64_t size = record.nCompressedSize;
  // Must come before the subtraction below, which would wrap if the offset were past the end of
  // the level.
  if (offset >= size) {
    input->Release();
    return;
  }
  if (!outPtr || outSize == 0) {
    dprintfW(2, L"CXalCompressTransformFilter::OnTransform(): Error when compressing: (!data.m_nCompressedSize "
                L"|| !*data.m_OutData.m_nSize || !*data.m_OutData.m_pData) == true\n");
    input->Release();
    return;
  }
  // A resumed level is compressed whole again and its first part left out: with 10000 bytes and
  // offset 4096, the remaining 5904 are sent.
  const std::uint64_t bytes = size - offset;
  IMediaSample* output = nullptr;
  if (ih.headerSize + bytes > 0xFFFFFFFFu ||
      allocator->GetSample(&output, static_cast<std::uint32_t>(ih.headerSize + bytes)) != S_OK || !output) {
    dprintfW(2, L"Error allocating sample for compressed data\n");
    input->Release();
    return;
  }
  bool ok = false;
  {
    CSampleAccess o(output);
    if (o.Data()) {
      // The input's whole header is copied, including a tail beyond the known bytes; the known
      // part is overwritten further down.
      std::memcpy(o.Data(), in.Data(), ih.headerSize);
      std::memcpy(o.Data() + ih.headerSize, outPtr + offset, static_cast<std::size_t>(bytes));
      output->SetActualDataLength(static_cast<std::uint32_t>(ih.headerSize + bytes));
      SSampleHeader oh = ih;
      // The sample carries the rest of its level, so it ends the unit in each case. It starts one
      // only at offset 0, and only level 2 is marked as the last data.
      oh.flags = (ih.flags & ~(FLAG_LAST | FLAG_UNIT_START)) | FLAG_UNIT_END;
      if (level == 2) oh.flags |= FLAG_LAST;
      if (offset == 0) oh.flags |= FLAG_UNIT_START;
      oh.payloadLength = bytes;
      oh.offset = offset;
      oh.endOffset = offset + bytes;
      // The decompress filter sizes its buffer from objectLength2, so this must be the whole
      // level's length and not just the bytes sent after a resume.
      oh.objectLength = oh.objectLength2 = size;
      oh.level = static_cast<std::uint8_t>(level);
      oh.levelKind = 3;
      std::uint8_t head[kSampleHeaderSize];
      oh.Write(head);
      std::memcpy(o.Data(), head, kSampleHeaderSize);
      ok = true;
    }
  }
  // No level needs the image any more. Clearing m_pSample also makes IsReadyToTransform false; the
  // local reference keeps the input alive until its release below.
  if (level == 2) {
    IMediaSample* old;
    {
      CZorUntimedLock g(m_SampleLock);
      old = m_pSample;
      m_pSample = nullptr;
    }
    SafeRelease(old);
  }
  input->Release();
  if (!ok) {
    output->Release();
    return;
  }
  *result = level == 2 ? S_FALSE : S_OK;
  *finished = level == 2;
  Meter(kXalLevel0 + level).AddSample(bytes);
  Meter(kXalLevel0 + level).Report(kLevels[level].label, -1, -1, 5000, false);
  m_nLevel.store(level + 1);
  *out = output;
}

// Runs one level under the pin's reset lock and delivers it. A delivery result other than S_OK
// replaces the transform's own.
HRESULT CXalCompressTransformFilter::Step(OutputPinType* pin, EWorkType, std::wstring* errorText) {
  CZorLock lock(pin->GetResetLock());
  if (!lock.IsLocked()) return lock.Result();
  // A step queued before the last level finished the pin has nothing left to do.
  if (pin->IsFinished()) return S_FALSE;
  IMediaSampleAllocator* allocator = pin->Allocator();
  if (!allocator) return static_cast<HRESULT>(0x8004020Au);
  IMediaSample* sample = nullptr;
  HRESULT hr = E_FAIL;
  bool finished = false;
  OnTransform(&sample, allocator, pin->ConnectionType(), nullptr, &finished, &hr, errorText);
  allocator->Release();
  if (sample && (hr == S_OK || hr == S_FALSE)) {
    const HRESULT d = pin->Deliver(sample);
    if (d != S_OK) hr = d;
  }
  SafeRelease(sample);
  // After an error the image is dropped, so the filter is not ready again until a new sample
  // arrives.
  if (hr != S_OK && hr != S_FALSE) SetInputSample(nullptr);
  pin->SetFinished(finished);
  // S_OK means that further levels remain, so the priority is changed only between levels and not
  // after the last.
  if (hr == S_OK) pin->AdjustPriority(-1);
  return hr;
}

// The sample is cleared first because SetInputSample asks the input pin for its allocator. Setting
// the level to 0 lets the next image start with the first reduced level.
void CXalCompressTransformFilter::OnReset() {
  SetInputSample(nullptr);
  m_pInput->Reset();
  m_pOutput->Reset();
  m_nLevel.store(0);
  SetIdentEx(-1, -1);
}

// Enters both filters in the class table under their class ids, so that the engine can create them
// by id.
void TslRegisterProgressiveJ2kClasses() {
  TessalRegisterClass(CLSID_DumbJ2kDecompressFilter, &CDumbJ2kDecompressFilter::CreateInstance);
  TessalRegisterClass(CLSID_XalCompressTransformFilter, &CXalCompressTransformFilter::CreateInstance);
}

}  // namespace tsl
