/*
 * Decodes Cvx images held in one input sample into raw pixels. SetInputSample either passes a
 * whole image to the base class or copies a chunk into the held sample, raises m_nData when the
 * chunk is decodable and then raises a run on the output pin. Step checks that count and calls
 * OnTransform, which zeroes it, decodes what has been assembled so far and hands back a new sample
 * for delivery. The input stays held afterwards, so the next chunk extends the same buffer.
 * m_SampleLock guards the held pointer, m_DataLock the changes of the count.
 */
#include "tessal/filters/cvx_decompress.h"

#include <cmath>
#include <cstring>
#include <new>

#include "tessal/base/com_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/codecs/clarvex_module.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/meter.h"
#include "tessal/filters/base_renderer.h"

namespace tsl {

namespace {

// The file source pins set this flag on each sample they build, so each chunk from them counts as
// new data to decode.
constexpr std::uint32_t kFlagDecodable = FLAG_UNIT_END;  // 0x02 of the flag byte

std::atomic<std::int32_t> g_nCvxDecodes{0};

// Index 0 counts compressed bytes going in, index 1 decoded bytes coming out. The meters are made
// on the first call and not deleted, so no destructor runs at process exit under a decode that
// still reports.
CExternalThroughput& Meter(int which) {
  static CExternalThroughput* meters[2] = {new CExternalThroughput(true), new CExternalThroughput(true)};
  return *meters[which];
}

// Bytes per sample round up, so 12 bits take 2 bytes. A 640 by 480 image with 3 samples of 8 bits
// gives 480 * 640 * 1 * 3 = 921600. A negative dimension counts as 0 and makes the product 0,
// which OnTransform turns down.
std::uint64_t RawImageSize(const SMediaType& mt) {
  return static_cast<std::uint64_t>(mt.height > 0 ? mt.height : 0) *
         static_cast<std::uint64_t>(mt.width > 0 ? mt.width : 0) *
         static_cast<std::uint64_t>((mt.bits + 7) / 8) * mt.samples;
}

void RaiseWork(CSourceStreamPin* pin, EWorkType type) {
  pin->NotifyEvent(CMD_RUN_OBJECT, type, 0, 0, nullptr, static_cast<IPin*>(pin));
  pin->NotifyReadinessChanged(type);
}

}  // namespace

CCvxDecompressFilter::CCvxDecompressFilter()
    : CDecompressTransformFilter(L"CCvxDecompressFilter", &CLSID_CvxDecompressFilter, PKT_COMPLETE | PKT_PARTIAL) {}

CCvxDecompressFilter::~CCvxDecompressFilter() = default;

IZorNonDelegatingUnknown* CCvxDecompressFilter::CreateInstance(IUnknown*, HRESULT* r) {
  auto* f = new (std::nothrow) CCvxDecompressFilter;
  if (!f && r) *r = E_OUTOFMEMORY;
  return static_cast<CZorUnknown*>(f);
}

HRESULT CCvxDecompressFilter::SetInputSample(IMediaSample* sample) {
  if (!sample) return CDecompressTransformFilter::SetInputSample(nullptr);
  if (!m_pInput) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  SSampleHeader ch;
  std::uint32_t valid;
  {
    CSampleAccess access(sample);
    if (!access.Locked()) return E_FAIL;
    if (!access.Data()) return access.PointerResult() != S_OK ? access.PointerResult() : E_FAIL;
    valid = sample->GetActualDataLength();
    if (valid < kSampleHeaderSize + 1) return ERROR_INVALID_PARAMETER;
    ch = SSampleHeader::Read(access.Data());
  }
  const std::uint32_t type = ch.PacketType();
  if (type == PKT_COMPLETE) {
    // A complete packet has to carry the entire object: its payload length and its end offset both
    // equal the object length.
    if (ch.payloadLength != ch.objectLength2 || ch.endOffset != ch.objectLength2) return ERROR_INVALID_PARAMETER;
    {
      CZorUntimedLock g(m_DataLock);
      // Counted before the base class gets the sample, so a readiness check made during that call
      // already sees new data.
      m_nData.fetch_add(1);
    }
    return CDecompressTransformFilter::SetInputSample(sample);
  }
  if (type != PKT_PARTIAL) return ERROR_INVALID_PARAMETER;
  bool notify = false;
  {
    CZorLock lock(GetResetLock());
    if (!lock.IsLocked()) return lock.Result();
    if (!IsActive()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
    CSampleAccess chunk(sample);
    if (!chunk.Data()) return E_FAIL;
    // The chunk's payload lies within its own sample.
    if (ch.headerSize > valid || ch.payloadLength > valid - ch.headerSize) return ERROR_INVALID_PARAMETER;
    IMediaSample* held;
    {
      CZorUntimedLock g(m_SampleLock);
      held = m_pSample;
      if (held) held->AddRef();
    }
    bool made = false;
    if (!held) {
      // The first chunk allocates room for the whole image, not just for itself, so later chunks
      // can be copied in without moving anything. The total must fit the 32-bit size that
      // GetSample takes.
      const std::uint64_t total = ch.objectLength2 + kSampleHeaderSize;
      if (total > 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;
      IMediaSampleAllocator* allocator = m_pInput->GetAgreedAllocator();
      if (!allocator) return static_cast<HRESULT>(ERROR_INVALID_STATE);
      const HRESULT hr = allocator->GetSample(&held, static_cast<std::uint32_t>(total));
      allocator->Release();
      if (hr != S_OK || !held) return hr != S_OK ? hr : static_cast<HRESULT>(ERROR_INVALID_STATE);
      SSampleHeader h = ch;
      h.headerSize = kSampleHeaderSize;
      // The low byte holds the packet type. It becomes PKT_COMPLETE because the held sample stands
      // for a whole image, while the flags above it are kept.
      h.flags = (ch.flags & ~0xFFu) | PKT_COMPLETE;
      h.payloadLength = ch.objectLength2;
      std::uint8_t head[kSampleHeaderSize];
      h.Write(head);
      held->Write(head, kSampleHeaderSize, 0, held->GetSize());
      // The valid length starts at the header alone and grows as payload is copied in below.
      held->SetActualDataLength(kSampleHeaderSize);
      made = true;
    }
    HRESULT hr = S_OK;
    {
      CSampleAccess a(held);
      SSampleHeader hh = a.Data() ? SSampleHeader::Read(a.Data()) : SSampleHeader();
      // The chunk must belong to the held image and fit the buffer actually held.
      const std::uint64_t room = held->GetSize() - kSampleHeaderSize;
      if (!a.Data()) {
        // The offset is compared first, so room - ch.offset cannot wrap below zero. With room 1000
        // and offset 900, a payload of 200 exceeds the 100 bytes left and is refused.
        hr = E_FAIL;
      } else if (ch.objectLength2 != hh.objectLength2 || ch.offset > room || ch.payloadLength > room - ch.offset) {
        hr = ERROR_INVALID_PARAMETER;
      } else {
        std::memcpy(a.Data() + kSampleHeaderSize + ch.offset, chunk.Data() + ch.headerSize,
                    static_cast<std::size_t>(ch.payloadLength));
        const std::uint64_t end = kSampleHeaderSize + ch.offset + ch.payloadLength;
        // The valid length only grows, so a chunk that repeats an earlier range does not shorten
        // what is held.
        if (end > held->GetActualDataLength()) held->SetActualDataLength(static_cast<std::uint32_t>(end));
        // The held header takes the flags of the newest chunk. That is how FLAG_LAST of the final
        // chunk reaches OnTransform, which reads it from here to report the image as finished.
        hh.flags = (ch.flags & ~0xFFu) | PKT_COMPLETE;
        hh.payloadLength = held->GetActualDataLength() - hh.headerSize;
        if (ch.endOffset > hh.endOffset) hh.endOffset = ch.endOffset;
        std::uint8_t head[kSampleHeaderSize];
        hh.Write(head);
        std::memcpy(a.Data(), head, kSampleHeaderSize);
      }
    }
    if (hr != S_OK) {
      held->Release();
      return hr;
    }
    // A new buffer is published in m_pSample only after its first chunk went in, so a refused
    // chunk leaves no half-made image behind. The member gets its own reference; the local one is
    // dropped below.
    if (made) {
      CZorUntimedLock g(m_SampleLock);
      SafeRelease(m_pSample);
      m_pSample = held;
      held->AddRef();
    }
    held->Release();
    if (ch.flags & kFlagDecodable) {
      CZorUntimedLock g(m_DataLock);
      m_nData.fetch_add(1);
    }
    // Step marks the pin finished after the last chunk of an image; more data opens it again.
    // Readiness is asked under the reset lock, but the work is raised after that lock is released.
    m_pOutput->SetFinished(false);
    notify = m_pOutput->IsReadyFor(ETYP_SERVER_TRANSCODE);
  }
  if (notify) RaiseWork(m_pOutput, ETYP_SERVER_TRANSCODE);
  return S_OK;
}

bool CCvxDecompressFilter::IsReadyToTransform(EWorkType) {
  CZorUntimedLock g(m_SampleLock);
  return m_pSample != nullptr && m_nData.load() != 0;
}

void CCvxDecompressFilter::ConvertYbr422ToRgb(std::uint8_t* pixels, std::size_t size) {
  if (!pixels || size == 0) return;
  // Four bytes become six, so the source fills two thirds of the size: 12 bytes hold 8 source
  // bytes, which are 2 groups and give 4 pixels. Bytes that do not make up a full group stay as
  // they are.
  const std::size_t groups = (size * 2 / 3) / 4;
  auto clamp = [](double v) {
    const long t = static_cast<long>(v);  // toward zero
    return static_cast<std::uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
  };
  // Group g is read at 4 * g and written at 6 * g. Going from the last group down, a write never
  // reaches a group still to be read; going up, group 0 would overwrite the start of group 1.
  for (std::size_t g = groups; g-- > 0;) {
    const double y0 = pixels[4 * g], y1 = pixels[4 * g + 1];
    const double cb = pixels[4 * g + 2] - 128.0, cr = pixels[4 * g + 3] - 128.0;
    std::uint8_t rgb[6];
    const double ys[2] = {y0, y1};
    // For Y 128, Cb 128 and Cr 228 the offsets are cb = 0 and cr = 100: red is 265.1 and clamps to
    // 255, green is 58.2 and becomes 58, blue stays 128.
    for (int k = 0; k < 2; ++k) {
      rgb[3 * k] = clamp(ys[k] + 1.371 * cr);
      rgb[3 * k + 1] = clamp(ys[k] - 0.698 * cr - 0.336 * cb);
      rgb[3 * k + 2] = clamp(ys[k] + 1.732 * cb);
    }
    std::memcpy(pixels + 6 * g, rgb, 6);
  }
}

// Some early returns leave *result untouched, so the caller must set it beforehand; Step uses
// S_FALSE. *out stays null unless the decode succeeded, and then the caller owns its reference.
void CCvxDecompressFilter::OnTransform(IMediaSample** out, IMediaSampleAllocator* allocator,
                                       const SMediaType& outputType, bool* finished, HRESULT* result,
                                       std::wstring* errorText) {
  *out = nullptr;
  *finished = false;
  g_nCvxDecodes.fetch_add(1);
  struct Done {
    ~Done() { g_nCvxDecodes.fetch_sub(1); }
  } done;
  CZorLock lock(GetResetLock());
  if (!lock.IsLocked() || !IsActive()) return;
  if (!allocator || !m_pInput) {
    *result = E_FAIL;
    return;
  }
  if (outputType.kind != 6) return;
  IMediaSample* input;
  {
    CZorUntimedLock g(m_SampleLock);
    input = m_pSample;
    if (input) input->AddRef();
  }
  if (!input) return;
  CSampleAccess in(input);
  {
    CZorUntimedLock g(m_DataLock);
    // Zeroed before decoding, so data counted later still causes another run. If three chunks were
    // counted, this one decode covers them, and a second queued run finds 0 in Step and does
    // nothing.
    m_nData.store(0);
  }
  if (!in.Data()) {
    dprintfW(2, L"failed get input buffer");
    *result = in.PointerResult() != S_OK ? in.PointerResult() : E_FAIL;
    input->Release();
    return;
  }
  SMediaType inputType;
  if (m_pInput->ConnectionMediaType(&inputType, nullptr) != S_OK) {
    input->Release();
    return;
  }
  const std::uint32_t valid = input->GetActualDataLength();
  Meter(0).AddSample(valid);
  Meter(0).Report(L"CLARVEX IN", -1, -1, 1000, false);
  if (valid < kSampleHeaderSize + 1) {
    dprintfW(2, L"invalid nInputSize");
    *result = S_OK;
    input->Release();
    return;
  }
  const SSampleHeader ih = SSampleHeader::Read(in.Data());
  const std::uint64_t raw = RawImageSize(outputType);
  if (ih.payloadLength == 0 || ih.headerSize > valid || ih.payloadLength > valid - ih.headerSize) {
    *result = S_OK;
    input->Release();
    return;
  }
  if (raw == 0 || raw > 0xFFFFFFFFu) {
    dprintfW(2, L"invalid nOutputSize");
    *result = S_OK;
    input->Release();
    return;
  }
  // The output starts with as much of the input header as fits kSampleHeaderSize, and the pixels
  // follow directly after it.
  const std::uint32_t headerBytes = ih.headerSize < kSampleHeaderSize ? ih.headerSize : kSampleHeaderSize;
  IMediaSample* output = nullptr;
  HRESULT hr = allocator->GetSample(&output, static_cast<std::uint32_t>(headerBytes + raw));
  if (hr != S_OK || !output) {
    dprintfW(2, L"invalid output sample");
    *result = hr != S_OK ? hr : E_FAIL;
    input->Release();
    return;
  }
  bool ok = false;
  {
    CSampleAccess o(output);
    if (!o.Data()) {
      dprintfW(2, L"failed get output buffer");
      *result = o.PointerResult() != S_OK ? o.PointerResult() : E_FAIL;
    } else {
      // Clearing first means that SSampleHeader::Read finds zeros, not stale memory, beyond a
      // header shorter than kSampleHeaderSize.
      std::memset(o.Data(), 0, kSampleHeaderSize < output->GetSize() ? kSampleHeaderSize : output->GetSize());
      std::memcpy(o.Data(), in.Data(), headerBytes);
      SSampleHeader oh = SSampleHeader::Read(o.Data());
      *finished = (oh.flags & FLAG_LAST) != 0;
      oh.headerSize = static_cast<std::uint16_t>(headerBytes);
      oh.payloadLength = raw;
      std::uint8_t* inPtr = in.Data() + ih.headerSize;
      CodecSize inSize = static_cast<CodecSize>(ih.payloadLength);
      std::uint8_t* outPtr = o.Data() + headerBytes;
      CodecSize outSize = static_cast<CodecSize>(raw);
      SMediaType mt = inputType;
      SCompDecompData record = DecompressRecord(&inPtr, &inSize, &outPtr, &outSize, 12, &mt);
      CClarvexModule module;
      hr = module.Decompress(&record);
      // The codec can report failure in two places, its return value and the record's status, so
      // both are checked.
      if (hr == S_OK && record.hrStatus != 0) hr = record.hrStatus;
      if (hr != S_OK) {
        dprintfW(2, L"failed Decompress");
        if (record.pszMessage) *errorText += record.pszMessage;
        *result = hr;
      } else {
        // The decoder passes the produced size back through outSize; the cap keeps the sample
        // length within the buffer.
        const CodecSize produced = outSize < raw ? outSize : static_cast<CodecSize>(raw);
        output->SetActualDataLength(static_cast<std::uint32_t>(produced + headerBytes));
        oh.objectLength2 = produced;
        oh.payloadLength = produced;
        // With a shorter header the pixels begin inside the first kSampleHeaderSize bytes, and
        // writing a full header would overwrite them.
        if (headerBytes == kSampleHeaderSize) {
          std::uint8_t head[kSampleHeaderSize];
          oh.Write(head);
          std::memcpy(o.Data(), head, kSampleHeaderSize);
        }
        Meter(1).AddSample(produced + headerBytes);
        Meter(1).Report(L"CVX OUT", -1, -1, 1000, false);
        *result = S_OK;
        if (!*finished)
          ApplyProgressPriority(m_pOutput, nullptr, ih.offset + ih.payloadLength, ih.offset, ih.objectLength2);
        // The expansion stays within the produced bytes, so the lengths set above remain right.
        if (outputType.colorSpace == 3) ConvertYbr422ToRgb(outPtr, static_cast<std::size_t>(produced));
        ok = true;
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

// Returns S_OK when the run went through or had nothing new, and S_FALSE when the last chunk was
// decoded or OnTransform stopped without setting a result. Other codes are failures.
HRESULT CCvxDecompressFilter::Step(OutputPinType* pin, EWorkType type, std::wstring* errorText) {
  CZorLock lock(pin->GetResetLock());
  if (!lock.IsLocked()) return lock.Result();
  if (!IsActive()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  // A run queued twice for one chunk has nothing new to decode.
  if (!IsReadyToTransform(type)) return S_OK;
  IMediaSampleAllocator* allocator = pin->Allocator();
  if (!allocator) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  IMediaSample* sample = nullptr;
  HRESULT hr = S_FALSE;
  bool finished = false;
  OnTransform(&sample, allocator, pin->ConnectionType(), &finished, &hr, errorText);
  allocator->Release();
  if (sample) pin->Deliver(sample);  // the delivery's result is not used
  SafeRelease(sample);
  if (hr == S_OK && finished) {
    pin->SetFinished(true);
    hr = S_FALSE;
  } else if ((hr == S_OK || hr == S_FALSE) && !pin->IsReadyFor(type)) {
    pin->NotifyReadinessChanged(type);
  }
  return hr;  // the held input stays on failure
}

void TslRegisterCvxClasses() {
  TessalRegisterClass(CLSID_CvxDecompressFilter, &CCvxDecompressFilter::CreateInstance);
}

}  // namespace tsl
