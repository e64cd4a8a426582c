/*
 * Reads a file through an IFileZavazuor and delivers it downstream as samples that each start with
 * a header giving the range they cover. The filter holds the zavazuor, the media type and one pin,
 * and the pin decides how the file is cut: whole, by the bands of a progress table, or at the
 * resolution levels found in the image header. Each InnerExecute call runs under the pin's reset
 * lock and sends at most one sample. The chunked pins move their position only after a successful
 * delivery, so a run that failed before that starts again at the same offset.
 */
#include "tessal/filters/file_sources.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/base/clock.h"
#include "tessal/base/trace.h"
#include "tessal/codecs/clarvex_module.h"
#include "tessal/engine/base_filter.h"
#include "tessal/engine/class_factory.h"
#include "tessal/filters/base_renderer.h"
#include "tessal/filters/sample_header.h"
#include "tessal/server/tessal_config.h"

namespace tsl {

namespace {

// A positive value, so the SUCCEEDED macro would take it for success; results have to be compared
// with S_OK.
constexpr HRESULT kNotActive = 5023;
constexpr std::uint64_t kAllOnes = std::numeric_limits<std::uint64_t>::max();
// Bounds the end offset of a paced chunk, not its length: after a resume at 4000 an end raised to
// 4096 gives a chunk of 96 bytes.
constexpr std::uint64_t kMinChunk = 4096;
constexpr std::uint32_t kMarkers = FLAG_UNIT_END;  // 0x200 on every sample

// Shared by all pins of a kind in the process, so the fault points count operations across files.
std::atomic<std::uint32_t> g_plainOpens{0}, g_plainReads{0};
std::atomic<std::uint32_t> g_incrementalOpens{0}, g_incrementalReads{0};

// Every n-th operation of a kind counts as failed while the fault point is on.
bool FaultHits(std::uint32_t bit, std::atomic<std::uint32_t>& counter, std::uint32_t n) {
  if ((Conf::Application.m_nDebugRandomFail & bit) == 0) return false;
  // fetch_add returns the old value, hence the + 1: with n = 150 the 150th and the 300th call
  // fail. Calls made while the fault point is off are not counted.
  return (counter.fetch_add(1) + 1) % n == 0;
}

std::wstring ErrorText(DWORD code) { return TslSysError(code); }

// An entry starts with a double, the threshold as a fraction of the file, followed by a 64-bit
// value at byte 8. memcpy is used because a byte table promises no alignment for either.
double BandThreshold(const std::uint8_t* entry) {
  double d = 0;
  std::memcpy(&d, entry, sizeof d);
  return d;
}

std::int64_t BandValue(const std::uint8_t* entry) {
  std::int64_t v = 0;
  std::memcpy(&v, entry + 8, sizeof v);
  return v;
}

// Creates a filter for the class factory. When memory runs out it returns null and stores
// E_OUTOFMEMORY; on success *result is not written.
template <class T>
IZorNonDelegatingUnknown* Make(HRESULT* result) {
  auto* f = new (std::nothrow) T;
  if (!f && result) *result = E_OUTOFMEMORY;
  return static_cast<CZorUnknown*>(f);
}

}  // namespace

// ---- CFileLinkPinBase

CFileLinkPinBase::CFileLinkPinBase(CFileLinkSourceBase* filter, std::uint32_t packetTypes,
                                   const wchar_t* name)
    : TSingleSidePin<CSourceStreamPin, CFileLinkSourceBase>(filter, packetTypes, name, nullptr,
                                                            nullptr) {}

std::wstring CFileLinkPinBase::LastErrorText() {
  CZorUntimedLock g(m_errorLock);
  return m_errorText;
}

void CFileLinkPinBase::SetError(const std::wstring& text) {
  CZorUntimedLock g(m_errorLock);
  m_errorText = text;
}

bool CFileLinkPinBase::Connected() {
  IPin* peer = nullptr;
  ConnectedTo(&peer);
  if (peer) peer->Release();
  // The reference is already given back here; the pointer is only compared with null, not used.
  return peer != nullptr;
}

// Returns the allocator with a reference that the caller releases, or null when there is none or
// the pin's mutex could not be taken.
IMediaSampleAllocator* CFileLinkPinBase::Allocator() {
  CZorLock lock(m_PinMutex);
  if (!lock.IsLocked() || !m_pAllocator) return nullptr;
  m_pAllocator->AddRef();
  return m_pAllocator;
}

// Builds a sample with a finished header and room for the payload. The caller reads the payload in
// behind the header, sets the actual data length once the read is complete, and releases the
// sample.
HRESULT CFileLinkPinBase::MakeChunkSample(IMediaSampleAllocator* allocator, std::uint64_t chunk,
                                          std::uint32_t flags, std::uint64_t offset,
                                          std::uint64_t size, IMediaSample** out) {
  *out = nullptr;
  // Keeps the sum with the header within 32 bits, since the next line narrows it.
  if (chunk > std::numeric_limits<std::uint32_t>::max() - kSampleHeaderSize) return E_OUTOFMEMORY;
  const auto n = static_cast<std::uint32_t>(chunk + kSampleHeaderSize);
  IMediaSample* sample = nullptr;
  const HRESULT hr = allocator->GetSample(&sample, n);
  if (hr != S_OK || !sample) return hr != S_OK ? hr : E_OUTOFMEMORY;
  SSampleHeader h;
  h.flags = flags;
  h.payloadLength = chunk;
  h.offset = offset;
  // A chunk of 8192 bytes at offset 4096 ends at 12288, while both object lengths carry the file
  // size. For a whole file the payload, the end and the object length are equal, which the Cvx
  // decompress filter demands of a complete packet.
  h.endOffset = offset + chunk;
  h.objectLength = h.objectLength2 = size;
  GetIdentEx(&h.first, &h.second);
  std::uint8_t head[kSampleHeaderSize] = {};
  h.Write(head);
  if (sample->Write(head, kSampleHeaderSize, 0, sample->GetSize()) != S_OK) {
    sample->Release();
    return E_FAIL;
  }
  *out = sample;
  return S_OK;
}

// ---- CFileLinkSourceBase

CFileLinkSourceBase::CFileLinkSourceBase(const wchar_t* name, const GUID* classId)
    : CSource(name, nullptr, nullptr), m_pClassId(classId) {}

// The pin is reference-counted and may outlive the filter, so it is reset and told to forget
// before the filter's own reference goes.
CFileLinkSourceBase::~CFileLinkSourceBase() {
  LeaveGraph();
  if (m_pPin) {
    m_pPin->Reset();
    m_pPin->Forget();
    m_pPin->NonDelegatingRelease();
  }
  if (m_pZavazuor) m_pZavazuor->Release();
}

// Takes the filter's reference, which the destructor drops. Meant for one call from the
// constructor: an earlier pin would not be released.
void CFileLinkSourceBase::SetPin(CFileLinkPinBase* pin) {
  m_pPin = pin;
  m_pPin->NonDelegatingAddRef();
}

HRESULT CFileLinkSourceBase::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IFileLinkSourceFilter)
    return ZorGetInterface(static_cast<IFileLinkSourceFilter*>(this), out);
  if (iid == IID_IImageIdent || iid == IID_IImageIdentEx) return QueryIdentInterface(iid, out);
  if (iid == IID_IClass) return ZorGetInterface(static_cast<IClass*>(this), out);
  return CSource::NonDelegatingQueryInterface(iid, out);
}

// Keeps the reference that QueryInterface returned. The old zavazuor is released after the spin
// lock is left, because its destructor may run at that point. A null media type resets the stored
// one but leaves the pin's types as they were.
HRESULT CFileLinkSourceBase::SetFileSource(IUnknown* zavazuor, const SMediaType* mediaType,
                                           std::uint32_t) {
  CZorLock lock(GetResetLock());
  if (!lock.IsLocked()) return lock.Result();
  if (!zavazuor) return E_POINTER;
  void* p = nullptr;
  if (zavazuor->QueryInterface(IID_IFileZavazuor, &p) != S_OK || !p) return E_NOINTERFACE;
  IFileZavazuor* previous = nullptr;
  {
    CZorUntimedLock g(m_sourceLock);
    previous = m_pZavazuor;
    m_pZavazuor = static_cast<IFileZavazuor*>(p);
    m_mediaType = mediaType ? *mediaType : SMediaType();
  }
  if (previous) previous->Release();
  if (mediaType && m_pPin) m_pPin->SetMediaTypes(mediaType, 1, nullptr);
  return S_OK;
}

IPin* CFileLinkSourceBase::GetOutputPin(std::int32_t index) {
  if (index != 0 || !m_pPin) return nullptr;
  m_pPin->NonDelegatingAddRef();
  return m_pPin;
}

HRESULT CFileLinkSourceBase::GetClassID(const GUID** out) {
  if (!out) return E_POINTER;
  *out = m_pClassId;
  return S_OK;
}

std::int32_t CFileLinkSourceBase::GetClassIndex() { return ClassIdToIndex(m_pClassId); }

// The reference is added while the lock is held; otherwise OnReset or SetFileSource could release
// the last one between reading the pointer and using it.
IFileZavazuor* CFileLinkSourceBase::Zavazuor() {
  CZorUntimedLock g(m_sourceLock);
  if (m_pZavazuor) m_pZavazuor->AddRef();
  return m_pZavazuor;
}

SMediaType CFileLinkSourceBase::MediaType() {
  CZorUntimedLock g(m_sourceLock);
  return m_mediaType;
}

// Forgets the file as well as the pin's progress, so SetFileSource has to be called again before
// the filter can read.
void CFileLinkSourceBase::OnReset() {
  IFileZavazuor* z = nullptr;
  {
    CZorUntimedLock g(m_sourceLock);
    z = m_pZavazuor;
    m_pZavazuor = nullptr;
    m_mediaType = SMediaType();
  }
  if (z) z->Release();
  if (m_pPin) m_pPin->Reset();
}

// ---- CFileLinkSourcePin: the whole file in one sample

CFileLinkSourcePin::CFileLinkSourcePin(CFileLinkSourceBase* filter)
    : CFileLinkPinBase(filter, PKT_COMPLETE, L"CFileLinkSourcePin") {}

bool CFileLinkSourcePin::IsReadyFor(EWorkType) { return true; }

// The pin reports itself ready at all times; it is this ETYP_NONE, given when unconnected or done,
// that shows there is no work.
HRESULT CFileLinkSourcePin::GetWorkType(EWorkType* type) {
  if (!type) return E_POINTER;
  *type = Connected() && !m_bDone.load() ? ETYP_FILE2MEM : ETYP_NONE;
  return S_OK;
}

void CFileLinkSourcePin::OnReset() {
  m_bDone = false;
  m_pFilter = nullptr;
  ResetPin();
}

// Sends the whole file in one sample. Since m_bDone is set before the file is touched, a failed
// read is not tried again until OnReset clears it; a run on an unconnected pin does not use up
// that one attempt.
HRESULT CFileLinkSourcePin::InnerExecute() {
  CZorLock lock(GetResetLock());
  if (!lock.IsLocked()) return lock.Result();
  if (!IsActive()) return kNotActive;
  if (m_bDone.load()) return S_FALSE;
  if (!Connected()) return kNotActive;
  m_bDone = true;  // one execution past the connection check, whatever its outcome
  if (!m_pFilter) return E_FAIL;
  IFileZavazuor* z = m_pFilter->Zavazuor();
  if (!z) return E_FAIL;
  std::uint64_t size = z->GetSize();
  if (FaultHits(Conf::RANDOM_FAIL_FILE_OPEN, g_plainOpens, 150)) size = kAllOnes;
  // An empty file is an error here, unlike in the incremental pin, where size 0 without an error
  // code just ends the run.
  if (size == 0 || size == kAllOnes ||
      size > std::numeric_limits<std::uint32_t>::max() - kSampleHeaderSize) {
    // The zavazuor's own error comes first, then the platform's last error, then -1, so the
    // message is not built from code 0.
    DWORD error = z->GetError();
    if (error == 0) error = static_cast<DWORD>(plat::GetLastError());
    if (error == 0) error = static_cast<DWORD>(-1);
    SetError(dformat(L"File error: %s\n", ErrorText(error).c_str()));
    z->Release();
    return E_FAIL;
  }
  IMediaSampleAllocator* allocator = Allocator();
  if (!allocator) {
    z->Release();
    return E_FAIL;
  }
  IMediaSample* sample = nullptr;
  HRESULT hr = MakeChunkSample(allocator, size, PKT_COMPLETE | FLAG_LAST | kMarkers | 0x1000, 0,
                               size, &sample);
  allocator->Release();
  if (hr != S_OK) {
    z->Release();
    return hr;
  }
  const std::uint32_t t0 = plat::TickCount();
  // Stays 0 when the sample gives no data pointer; as size is not 0 here, the check below then
  // reports a read error.
  std::uint32_t got = 0;
  {
    CSampleAccess access(sample);
    if (access.Data())
      got = z->ReadAt(access.Data() + kSampleHeaderSize, 0, static_cast<std::uint32_t>(size));
  }
  if (FaultHits(Conf::RANDOM_FAIL_FILE_READ, g_plainReads, 175)) got = 0;
  z->Release();
  if (!Conf::IsServerBuild())
    dprintfW(3, L"FileLinkSourcePin::InnerExecute() - Read File, Time taken: %d ms, Total Bytes Read: %ld, Token Id: %d\n",
             static_cast<int>(plat::TickCount() - t0), static_cast<long>(got), FirstIdent());
  if (got != size) {
    SetError(L"Error reading file");
    sample->Release();
    return E_FAIL;
  }
  sample->SetActualDataLength(static_cast<std::uint32_t>(size + kSampleHeaderSize));
  SetError(L"");
  hr = Deliver(sample);
  sample->Release();
  // A delivered file leaves nothing to read, so S_OK turns into S_FALSE; a delivery failure is
  // passed on.
  return hr == S_OK ? S_FALSE : hr;
}

// ---- CIncrementalFileSourcePin: chunks paced by the progress table

CIncrementalFileSourcePin::CIncrementalFileSourcePin(CFileLinkSourceBase* filter)
    : CFileLinkPinBase(filter, PKT_CHUNK, L"CIncrementalFileSourcePin") {}

// The work type of this pin stays ETYP_SOURCE, so the end of the file shows here instead.
bool CIncrementalFileSourcePin::IsReadyFor(EWorkType) { return !m_bDone.load(); }

HRESULT CIncrementalFileSourcePin::GetWorkType(EWorkType* type) {
  if (!type) return E_POINTER;
  *type = ETYP_SOURCE;
  return S_OK;
}

void CIncrementalFileSourcePin::OnReset() {
  m_bDone = false;
  m_nSize = 0;
  m_nDelivered = 0;
  m_pFilter = nullptr;
  ResetPin();
}

// Sends the next chunk and returns S_OK while more remains, S_FALSE after the last one. The size,
// the position and the done flag carry the progress from one run to the next.
HRESULT CIncrementalFileSourcePin::InnerExecute() {
  CZorLock lock(GetResetLock());
  if (!lock.IsLocked()) return lock.Result();
  if (!IsActive() || m_bDone.load()) return kNotActive;
  IFileZavazuor* z = m_pFilter ? m_pFilter->Zavazuor() : nullptr;
  if (!z) {
    SetError(L"CIncrementalFileSourcePin::InnerExecute(): No file zavazuor");
    return E_FAIL;
  }
  // Releases the zavazuor on each of the many returns below.
  struct Holder {
    IFileZavazuor* z;
    ~Holder() { z->Release(); }
  } hold{z};
  // The first nonzero size is kept for later runs, so the chunks and the object length in their
  // headers agree even if the file grows meanwhile. A size of 0 is asked for again on the next
  // run.
  if (m_nSize.load() == 0) m_nSize = z->GetSize();
  if (FaultHits(Conf::RANDOM_FAIL_FILE_OPEN, g_incrementalOpens, 150)) m_nSize = kAllOnes;
  const std::uint64_t size = m_nSize.load();
  if (size == kAllOnes) {
    const DWORD error = z->GetError();
    const std::wstring text = error ? ErrorText(error) : L"Invalid file size\n";
    SetError(text);
    dprintfW(1, L"%s\n", text.c_str());
    return error ? static_cast<HRESULT>(error) : static_cast<HRESULT>(ERROR_INVALID_PARAMETER);
  }
  if (size == 0) {
    const DWORD error = z->GetError();
    if (error == 0) return S_FALSE;
    SetError(dformat(L"Error zavazuing file: %s", ErrorText(error).c_str()));
    return static_cast<HRESULT>(error);
  }
  // A resume record holds the position as 64 bits at byte 4. With a size of 10000 and a position
  // of 6000, this run sends from 6000 on; a position beyond the size is ignored. The record is
  // then replaced by null, as applying it again would send later runs back to the same place.
  if (auto* resumable = dynamic_cast<CResumable*>(m_pFilter)) {
    std::uint8_t record[kResumeRecordSize] = {};
    if (resumable->GetResumeRecord(record) == S_OK) {
      std::uint64_t position = 0;
      std::memcpy(&position, record + 4, sizeof position);
      if (position <= size) m_nDelivered = position;
    }
    resumable->SetResumeRecord(nullptr);
  }
  const std::uint64_t delivered = m_nDelivered.load();
  const std::uint64_t remaining = size - delivered;
  std::uint64_t chunk = remaining;
  const std::uint8_t* band = nullptr;
  if (const std::uint8_t* table = m_pFilter->ProgressTable()) {
    band = FindStepAtOrAbove(table, size, delivered);
    if (band) {
      // The + 1 puts the end just past the threshold, not on it. For 1000000 bytes and a threshold
      // of 0.25 the chunk ends at 250001. For 10000 bytes and 0.1 the end of 1001 is raised to
      // 4096, and a threshold of 1.0 is cut back to the file size.
      double end = static_cast<double>(size) * BandThreshold(band) + 1.0;
      auto e = end <= 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(end);
      if (e < kMinChunk) e = kMinChunk;
      if (e > size) e = size;
      // A table that would end the chunk at or before what went out already sends the rest.
      chunk = e > delivered ? e - delivered : remaining;
    }
  }
  if (chunk == 0) return S_FALSE;
  const bool last = delivered + chunk >= size;
  IMediaSampleAllocator* allocator = Allocator();
  if (!allocator) return S_FALSE;
  // Only a file that goes out in one piece is marked complete; the final chunk of several keeps
  // the chunk type and is told apart by FLAG_LAST.
  const std::uint32_t type = chunk == size ? PKT_COMPLETE : PKT_CHUNK;
  IMediaSample* sample = nullptr;
  HRESULT hr = MakeChunkSample(allocator, chunk, type | kMarkers | (last ? FLAG_LAST : 0), delivered,
                               size, &sample);
  allocator->Release();
  if (hr != S_OK) return hr;
  const std::uint32_t t0 = plat::TickCount();
  std::uint32_t got = 0;
  {
    CSampleAccess access(sample);
    if (access.Data())
      got = z->ReadAt(access.Data() + kSampleHeaderSize, delivered, static_cast<std::uint32_t>(chunk));
  }
  if (FaultHits(Conf::RANDOM_FAIL_FILE_READ, g_incrementalReads, 325)) got = 0;
  if (!Conf::IsServerBuild())
    dprintfW(3, L"IncrementalFileSourcePin::InnerExecute() - Read File, Time taken: %d ms, Total Bytes Read: %ld, Token Id: %d\n",
             static_cast<int>(plat::TickCount() - t0), static_cast<long>(got), FirstIdent());
  if (got != chunk) {
    const std::wstring text =
        dformat(L"File read error: %s", ErrorText(static_cast<DWORD>(plat::GetLastError())).c_str());
    SetError(text);
    dprintfW(1, L"%s\n", text.c_str());
    sample->Release();
    return E_FAIL;
  }
  sample->SetActualDataLength(static_cast<std::uint32_t>(chunk + kSampleHeaderSize));
  SetError(L"");
  hr = Deliver(sample);
  sample->Release();
  if (hr != S_OK) return hr;
  // Comes after the delivery, so a failed one leaves the position alone and the next run reads the
  // same range.
  m_nDelivered = delivered + chunk;
  if (last) {
    m_bDone = true;
    return S_FALSE;
  }
  // The priority moves by minus the band's value, so a band value of 5 lowers the number by 5. The
  // last chunk returns before this, as no further run needs a priority.
  if (band) AdjustPriority(-BandValue(band));
  return S_OK;
}

// ---- CCvxIncrementalFileSourcePin: chunks ending at the resolution levels

CCvxIncrementalFileSourcePin::CCvxIncrementalFileSourcePin(CFileLinkSourceBase* filter)
    : CFileLinkPinBase(filter, PKT_PARTIAL, L"CCvxIncrementalFileSourcePin") {}

bool CCvxIncrementalFileSourcePin::IsReadyFor(EWorkType) { return true; }

HRESULT CCvxIncrementalFileSourcePin::GetWorkType(EWorkType* type) {
  if (!type) return E_POINTER;
  *type = m_bDone.load() ? ETYP_NONE : ETYP_SOURCE;
  return S_OK;
}

// Gives a copy, so the caller can use it without the lock. It is empty until a run has parsed the
// header, and also when the lock cannot be taken.
std::vector<std::uint64_t> CCvxIncrementalFileSourcePin::LevelTable() {
  CZorLock lock(GetResetLock());
  return lock.IsLocked() ? m_levels : std::vector<std::uint64_t>();
}

void CCvxIncrementalFileSourcePin::OnReset() {
  m_bDone = false;
  m_nSize = 0;
  m_nDelivered = 0;
  ResetPin();  // the filter and the level table stay
}

// Works like the paced pin, but the chunk ends come from the image's own header. That header is
// parsed on the first run and m_levels is reused afterwards, even after a reset.
HRESULT CCvxIncrementalFileSourcePin::InnerExecute() {
  CZorLock lock(GetResetLock());
  if (!lock.IsLocked()) return lock.Result();
  if (m_bDone.load()) return kNotActive;
  if (!m_pFilter) {
    if (Conf::IsServerBuild()) return S_FALSE;
    SetError(L"CCvxIncrementalFileSourcePin::InnerExecute(): No filter m_pFilter is NULL");
    return E_FAIL;
  }
  IFileZavazuor* z = m_pFilter->Zavazuor();
  if (!z) {
    SetError(L"CCvxIncrementalFileSourcePin::InnerExecute(): No file zavazuor");
    return E_FAIL;
  }
  struct Holder {
    IFileZavazuor* z;
    ~Holder() { z->Release(); }
  } hold{z};
  if (m_nSize == 0) m_nSize = z->GetSize();
  const std::uint64_t size = m_nSize;
  if (size == 0) {
    const DWORD error = z->GetError();
    if (error == 0) return S_FALSE;
    SetError(dformat(L"Error zavazuing file: %s", ErrorText(error).c_str()));
    return static_cast<HRESULT>(error);
  }
  std::vector<std::uint8_t> header;
  if (m_levels.empty()) {
    const std::wstring invalid = L"CCvxIncrementalFileSourcePin::InnerExecute(): Invalid input file";
    // The header is read in two steps because the fixed first part tells how long the second is.
    // The file must be long enough for both.
    const std::size_t part1 = CClarvexModule::GetHdrPart1Size();
    header.resize(part1);
    if (size < part1 || z->ReadAt(header.data(), 0, static_cast<std::uint32_t>(part1)) != part1) {
      SetError(invalid);
      return E_FAIL;
    }
    const std::size_t part2 = CClarvexModule::GetHdrPart2Size(header.data());
    if (part2 == 0 || size < part1 + part2) {
      SetError(invalid);
      return E_FAIL;
    }
    // Growing the vector keeps the first part, so the second read is appended and the layer sizes
    // are taken from one contiguous header.
    header.resize(part1 + part2);
    if (z->ReadAt(header.data() + part1, part1, static_cast<std::uint32_t>(part2)) != part2) {
      SetError(invalid);
      return E_FAIL;
    }
    std::vector<std::size_t> sizes;
    if (CClarvexModule::GetLayerSize(header.data(), sizes) == 0 || sizes.empty()) {
      SetError(invalid);
      return E_FAIL;
    }
    // Filled only after the checks above passed, so a run that failed on the header parses it
    // again next time.
    m_levels.assign(sizes.begin(), sizes.end());
  }
  const std::uint64_t delivered = m_nDelivered;
  std::uint64_t chunk = size - delivered;
  // Searches from the back for a level beyond the position. With levels 90000, 30000, 8000 and a
  // file of 100000, the runs send 8000, 22000 and 60000 bytes; then no level is left and the
  // remaining 10000 go out as the last chunk.
  for (auto it = m_levels.rbegin(); it != m_levels.rend(); ++it) {
    if (*it > delivered) {
      chunk = *it - delivered;  // past the end of a truncated file: a short read below
      break;
    }
  }
  if (chunk == 0) return S_FALSE;
  const bool last = delivered + chunk >= size;
  IMediaSampleAllocator* allocator = Allocator();
  if (!allocator) return S_FALSE;
  const std::uint32_t type = chunk == size ? PKT_COMPLETE : PKT_PARTIAL;
  IMediaSample* sample = nullptr;
  HRESULT hr = MakeChunkSample(allocator, chunk, type | kMarkers | (last ? FLAG_LAST : 0), delivered,
                               size, &sample);
  allocator->Release();
  if (hr != S_OK) return hr;
  const std::uint32_t t0 = plat::TickCount();
  bool whole = false;
  {
    CSampleAccess access(sample);
    if (!access.Data()) {
      sample->Release();
      return S_OK;
    }
    std::uint8_t* out = access.Data() + kSampleHeaderSize;
    std::uint64_t have = 0;
    // Bytes already read for parsing are copied, not read twice: a header of 600 in a chunk of
    // 8000 leaves 7400 to read at offset 600. If the chunk is no longer than the header, nothing
    // is read. After a reset the level table is still there and the header vector is empty, so the
    // file supplies all the bytes.
    if (delivered == 0 && !header.empty()) {
      have = std::min<std::uint64_t>(header.size(), chunk);
      std::memcpy(out, header.data(), static_cast<std::size_t>(have));
    }
    const auto want = static_cast<std::uint32_t>(chunk - have);
    whole = want == 0 || z->ReadAt(out + have, delivered + have, want) == want;
  }
  if (!Conf::IsServerBuild())
    dprintfW(3, L"CvxIncrementalFileSourcePin::InnerExecute() - Read File, Time taken: %d ms, Total Bytes Read: %ld, Token Id: %d\n",
             static_cast<int>(plat::TickCount() - t0), static_cast<long>(whole ? chunk : 0), FirstIdent());
  if (!whole) {
    // A truncated file must never look complete.
    SetError(L"File read error");
    sample->Release();
    return E_FAIL;
  }
  sample->SetActualDataLength(static_cast<std::uint32_t>(chunk + kSampleHeaderSize));
  SetError(L"");
  hr = Deliver(sample);
  sample->Release();
  if (hr != S_OK) return hr;
  m_nDelivered = delivered + chunk;
  if (last) {
    m_bDone = true;
    return S_FALSE;
  }
  // Unlike the paced pin, which adjusts after each chunk but the last, this changes the priority
  // only when the new position enters another band of the table.
  ApplyProgressPriority(this, m_pFilter->ProgressTable(), delivered + chunk, delivered, size);
  return S_OK;
}

// ---- the filters

CFileLinkSourceFilter::CFileLinkSourceFilter()
    : CFileLinkSourceBase(L"CFileLinkSourceFilter", &CLSID_FileLinkSourceFilter) {
  SetPin(new CFileLinkSourcePin(this));
}

IZorNonDelegatingUnknown* CFileLinkSourceFilter::CreateInstance(IUnknown*, HRESULT* result) {
  return Make<CFileLinkSourceFilter>(result);
}

CIncrementalFileLinkSourceFilter::CIncrementalFileLinkSourceFilter()
    : CFileLinkSourceBase(L"CIncrementalFileLinkSourceFilter",
                          &CLSID_IncrementalFileLinkSourceFilter) {
  SetPin(new CIncrementalFileSourcePin(this));
}

IZorNonDelegatingUnknown* CIncrementalFileLinkSourceFilter::CreateInstance(IUnknown*,
                                                                           HRESULT* result) {
  return Make<CIncrementalFileLinkSourceFilter>(result);
}

// Adds the resume interface to those of the base class; the other two filters do not answer it.
HRESULT CIncrementalFileLinkSourceFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IResumableFilter)
    return ZorGetInterface(static_cast<IResumableFilter*>(this), out);
  return CFileLinkSourceBase::NonDelegatingQueryInterface(iid, out);
}

// Only stores the record. The pin picks it up at its next InnerExecute, so it must be set before
// the run that should start at the saved position.
HRESULT CIncrementalFileLinkSourceFilter::ResumePin(const std::uint8_t* record, IUnknown*) {
  return SetResumeRecord(record);
}

HRESULT CIncrementalFileLinkSourceFilter::FillResumeRecord(SMediaType*, IUnknown*) {
  return S_OK;
}

CCvxIncrementalFLSourceFilter::CCvxIncrementalFLSourceFilter()
    : CFileLinkSourceBase(L"CCvxIncrementalFLSourceFilter", &CLSID_CvxIncrementalFLSourceFilter) {
  SetPin(new CCvxIncrementalFileSourcePin(this));
}

IZorNonDelegatingUnknown* CCvxIncrementalFLSourceFilter::CreateInstance(IUnknown*,
                                                                        HRESULT* result) {
  return Make<CCvxIncrementalFLSourceFilter>(result);
}

// Ties each class id to its CreateInstance, through which the class factory makes these filters.
void TslRegisterFileSourceClasses() {
  TessalRegisterClass(CLSID_FileLinkSourceFilter, &CFileLinkSourceFilter::CreateInstance);
  TessalRegisterClass(CLSID_IncrementalFileLinkSourceFilter,
                      &CIncrementalFileLinkSourceFilter::CreateInstance);
  TessalRegisterClass(CLSID_CvxIncrementalFLSourceFilter,
                      &CCvxIncrementalFLSourceFilter::CreateInstance);
}

}  // namespace tsl
