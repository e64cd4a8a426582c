/*
 * Splits an opened object into render file records, a limited batch per execution, and announces
 * each record to the owner graph. Execute calls the derived class's Step; Step hands files to
 * Register, which wraps them in a CRenderFileInfo and sends the event through Notify. Initialize
 * has to come first, because it stores the owner that Notify needs and the parser or source that
 * Step reads. Step answers S_OK while work may remain, S_FALSE when it has finished and an error
 * code otherwise, and Execute turns the last two into events.
 */
#include "tessal/graph/parse_work_items.h"

#include <atomic>
#include <new>
#include <vector>

#include "tessal/base/trace.h"
#include "tessal/engine/engine_string.h"
#include "tessal/engine/filter_interfaces.h"
#include "tessal/engine/virtual_file.h"
#include "tessal/graph/multi_frame_file.h"
#include "tessal/server/metadata_file.h"
#include "tessal/server/tessal_config.h"

namespace tsl {

namespace {

constexpr HRESULT kNoMemory = 14;
constexpr std::uint32_t kMetaKind = 16;  // first value of a metadata file's media type
const wchar_t kNoParser[] = L"Error reading the MF pixel file.";

// Shared by all parser objects, so the debug fault below counts frames over the whole process
// rather than per object.
std::atomic<std::uint32_t> g_nPixelWalkSteps{0};

// Clears the pointer as well, because OnReset and the destructors release the same members one
// after the other.
template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

// ---- CParseWorkItemBase

CParseWorkItemBase::CParseWorkItemBase(const wchar_t* name, EWorkType type,
                                       std::uint32_t doneEvent)
    : CZorUnknown(name, nullptr), m_type(type), m_nDoneEvent(doneEvent) {}

CParseWorkItemBase::~CParseWorkItemBase() { SafeRelease(m_pOwnerGraph); }

HRESULT CParseWorkItemBase::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // IID_IUnknown passes over the bases, so the object's identity comes from CZorUnknown alone.
  if (iid != IID_IUnknown) {
    if (QueryPrioritizedInterface(iid, out) == S_OK) return S_OK;
    if (QueryIdentInterface(iid, out) == S_OK) return S_OK;
    if (CResettable::NonDelegatingQueryInterface(iid, out) == S_OK) return S_OK;
  }
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CParseWorkItemBase::GetWorkType(EWorkType* type) {
  if (!type) return E_POINTER;
  *type = m_type;
  return S_OK;
}

HRESULT CParseWorkItemBase::Notify(std::uint32_t event, std::int64_t value, const wchar_t* text,
                                   IUnknown* subject) {
  if (!m_pOwnerGraph) return S_FALSE;
  IMediaEventSink* sink = nullptr;
  if (m_pOwnerGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)) != S_OK ||
      !sink)
    return S_FALSE;
  CTslString* string = nullptr;
  if (text && *text) {
    // If this allocation fails, the event still goes out, only without its text.
    string = new (std::nothrow) CTslString(text);
    if (string) string->NonDelegatingAddRef();
  }
  // The value is sent twice, cut to 32 bits and in full. Without a subject the work item itself
  // stands in; the cast picks one of its several interface bases.
  const HRESULT hr = sink->Notify(event, static_cast<std::int32_t>(value), 0, value,
                                  string ? static_cast<IString*>(string) : nullptr,
                                  subject ? subject : static_cast<IImageIdent*>(this));
  if (string) string->NonDelegatingRelease();
  sink->Release();
  return hr;
}

HRESULT CParseWorkItemBase::Execute(EWorkType) {
  std::wstring text;
  const HRESULT hr = Step(&text);
  if (hr != S_OK) {
    // The done event carries only the text Step supplied. When Register returns 14, for example,
    // text is empty: this event has value 14 and no text, and the system's wording for 14 is
    // looked up afterwards for EC_WORK_FAILED.
    Notify(m_nDoneEvent, hr == S_FALSE ? 0 : hr, hr == S_FALSE ? nullptr : text.c_str(), nullptr);
    if (hr != S_FALSE) {
      if (text.empty()) text = TslSysError(static_cast<unsigned long>(hr));
      if (text.empty()) text = L"Inner Execute failed";
      Notify(EC_WORK_FAILED, hr, text.c_str(), nullptr);
    }
  }
  return hr;
}

HRESULT CParseWorkItemBase::Keep(IFilterGraph* owner, std::int32_t number, const wchar_t* name,
                                 const wchar_t* name2, const SMediaType* mediaType) {
  // Taking the new reference before dropping the old one keeps the graph alive when the same owner
  // is passed again.
  owner->AddRef();
  SafeRelease(m_pOwnerGraph);
  m_pOwnerGraph = owner;
  m_nNumber = number;
  m_sName = name ? name : L"";
  m_sName2 = name2 ? name2 : L"";
  // Runs after the owner is stored, since a failure here is reported through that owner's sink.
  const HRESULT hr = SetIdent(number);
  if (hr != S_OK) {
    Notify(EC_WORK_FAILED, hr, L"Error setting image ident", nullptr);
    return hr;
  }
  m_mediaType = mediaType ? *mediaType : SMediaType();
  return S_OK;
}

HRESULT CParseWorkItemBase::Register(IFileZavazuor* file, std::int32_t number, std::int32_t index,
                                     std::uint32_t valueA, const SMediaType& mediaType,
                                     std::uint32_t kind, std::uint32_t event) {
  // Only whether the identity can be read counts here; its value is not passed on.
  std::int32_t ident = -1;
  if (GetIdent(&ident) != S_OK) return E_FAIL;
  auto* info = new (std::nothrow) CRenderFileInfo;
  if (!info) return kNoMemory;
  info->NonDelegatingAddRef();
  HRESULT hr = info->SetFileInfo(file, number, m_sName.c_str(), m_sName2.c_str(), index, valueA, 0,
                                 &mediaType, kind, nullptr);
  // The event's result is ignored, so a record counts as registered even when the owner has no
  // sink.
  if (hr == S_OK) Notify(event, 0, nullptr, static_cast<IRenderFileInfo*>(info));
  // Ends this method's own reference; the record outlives the call only if a receiver of the event
  // took one.
  info->NonDelegatingRelease();
  return hr;
}

// With the owner gone, later Notify calls return S_FALSE and send nothing.
void CParseWorkItemBase::OnReset() {
  ClearPrioritized();
  SafeRelease(m_pOwnerGraph);
}

// ---- CPrioritizedEncodedPixelParserObject

CPrioritizedEncodedPixelParserObject::CPrioritizedEncodedPixelParserObject()
    : CParseWorkItemBase(L"CPrioritizedParsingObject", ETYP_ENCODED_PXL_PARSE,
                         EC_PIXEL_WALK_DONE) {}

CPrioritizedEncodedPixelParserObject::~CPrioritizedEncodedPixelParserObject() {
  SafeRelease(m_pParser);
  SafeRelease(m_pExtra);
  SafeRelease(m_pMetaFile);
}

HRESULT CPrioritizedEncodedPixelParserObject::Initialize(
    IFilterGraph* owner, std::int32_t number, std::uint32_t frameCountHint, const wchar_t* name,
    const wchar_t* name2, const SMediaType* mediaType, IFileZavazuor* source,
    IFileZavazuor* extraData) {
  if (!owner || !source) return E_POINTER;
  if (m_bInitialized) return S_OK;
  void* p = nullptr;
  // A source that can already split itself into frames is used directly, and the reference from
  // the query becomes the member's. Any other source is wrapped in a CDICOMMultiFrameFile as its
  // first part.
  if (source->QueryInterface(IID_IMultiFrameParser, &p) == S_OK && p) {
    m_pParser = static_cast<IMultiFrameParser*>(p);
  } else {
    auto* file = new (std::nothrow)
        CDICOMMultiFrameFile(nullptr, mediaType ? *mediaType : SMediaType(), frameCountHint);
    if (!file) return kNoMemory;
    file->NonDelegatingAddRef();
    file->AddZavazuor(nullptr, source);
    m_pParser = static_cast<IMultiFrameParser*>(file);
  }
  m_bInitialized = true;
  const HRESULT hr = Keep(owner, number, name, name2, mediaType);
  if (hr != S_OK) return hr;
  if (extraData) {
    extraData->AddRef();
    m_pExtra = extraData;
    const std::uint64_t size = extraData->GetSize();
    // ReadRaw takes a 32-bit count, so larger, empty or unknown sizes get no metadata file. That,
    // a short read or a failed allocation does not fail Initialize; the frames are walked all the
    // same.
    if (size != 0 && size != kUnknownSize && size <= 0xFFFFFFFFu) {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
      if (extraData->ReadRaw(bytes.data(), 0, static_cast<std::uint32_t>(size)) == size) {
        auto* meta = new (std::nothrow) CVirtualMetaFile(extraData, 0, 0, size, bytes.data());
        if (meta) {
          meta->NonDelegatingAddRef();
          m_pMetaFile = meta;
        }
      }
    }
  }
  return S_OK;
}

// Registers up to five frames. An object of 12 frames takes three executions: five frames and
// S_OK, five more and S_OK, then two and S_FALSE, as the parser flags the twelfth as last.
HRESULT CPrioritizedEncodedPixelParserObject::Step(std::wstring* text) {
  if (!m_pParser) {
    *text = kNoParser;
    return E_FAIL;
  }
  const std::uint32_t faults = Conf::Application.m_nDebugRandomFail;
  // Debug switch that fails each step. Its done event with value 0 comes before the one Execute
  // sends with the error code.
  if (faults & Conf::RANDOM_FAIL_PIXEL_WALK_ALL) {
    Notify(EC_PIXEL_WALK_DONE, 0, nullptr, nullptr);
    *text = L"Fake Pixel walk Error";
    return E_FAIL;
  }
  // The metadata file is one render file of the object: registered once.
  if (m_pMetaFile && !m_bMetaRegistered) {
    SMediaType meta;
    meta.kind = kMetaKind;
    // The flag is set only on success, so a refused registration is tried again at the next step
    // and does not hold up the frames.
    if (Register(m_pMetaFile, -1, m_nMetaIndex, 0, meta, 6, EC_META_FILE_READY) == S_OK) {
      ++m_nMetaIndex;
      m_bMetaRegistered = true;
    }
  }
  HRESULT hr = S_OK;
  for (int taken = 0; taken < kFramesPerStep; ++taken) {
    // fetch_add returns the old count, so adding 1 makes the 200th, 400th and so on fail. The
    // counter moves only while the switch is on.
    if ((faults & Conf::RANDOM_FAIL_PIXEL_WALK) && (g_nPixelWalkSteps.fetch_add(1) + 1) % 200 == 0) {
      Notify(EC_PIXEL_WALK_DONE, 0, nullptr, nullptr);
      *text = L"Fake pixel walk error";
      return E_FAIL;
    }
    IFileZavazuor* frame = nullptr;
    std::uint32_t number = 0;
    bool done = false;
    hr = m_pParser->GetNextFrame(&frame, &number, &done);
    if (hr == S_OK && frame) {
      // The parser numbers frames from 1 and the records from 0, so frame 1 is registered with
      // index 0.
      hr = Register(frame, m_nNumber, static_cast<std::int32_t>(number) - 1, 0, m_mediaType, 1,
                    EC_FRAME_FILE_READY);
      // Released before the result is tested, so a failed registration leaves no reference behind.
      frame->Release();
      if (hr != S_OK) break;
      ++m_nFrames;
    }
    if (hr == S_FALSE || done) return S_FALSE;  // no further frame: finished
    if (hr != S_OK) break;
  }
  // Reached after a full batch or an error, not after the last frame. Two full batches lower the
  // priority by 20000 in total, which lets other queued work come forward.
  AdjustPriority(-kPriorityDrop);
  return hr;
}

void CPrioritizedEncodedPixelParserObject::OnReset() {
  CParseWorkItemBase::OnReset();
  if (m_pParser) {
    void* r = nullptr;
    // The parser may be the caller's own source, so resetting is asked for as an optional
    // interface.
    if (m_pParser->QueryInterface(IID_IResettable, &r) == S_OK && r) {
      static_cast<IResettable*>(r)->Reset();
      static_cast<IResettable*>(r)->Release();
    }
  }
  SafeRelease(m_pParser);
}

// ---- CPrioritizedMetadataGenerator

CPrioritizedMetadataGenerator::CPrioritizedMetadataGenerator()
    : CParseWorkItemBase(L"CPrioritizedMetadataGenerator", ETYP_META_GENERATE,
                         EC_META_GENERATE_DONE) {}

CPrioritizedMetadataGenerator::~CPrioritizedMetadataGenerator() { SafeRelease(m_pSource); }

HRESULT CPrioritizedMetadataGenerator::Initialize(IFilterGraph* owner, std::int32_t number,
                                                  std::uint32_t total, const wchar_t* name,
                                                  const wchar_t* name2,
                                                  const SMediaType* mediaType,
                                                  IFileZavazuor* source) {
  if (!owner || !source) return E_POINTER;
  if (m_bInitialized) return S_OK;
  m_bInitialized = true;
  m_nTotal = total;
  m_nProduced = 0;
  // The source is stored only once this succeeds; after a failure Step finds none and returns
  // E_FAIL.
  const HRESULT hr = Keep(owner, number, name, name2, mediaType);
  if (hr != S_OK) return hr;
  source->AddRef();
  m_pSource = source;
  return S_OK;
}

// Registers up to ten records. A total of 25 gives batches of 10, 10 and 5; a total of 20 ends
// with S_FALSE in the second step, and a total of 0 in the first without a record.
HRESULT CPrioritizedMetadataGenerator::Step(std::wstring* text) {
  if (!m_pSource) {
    *text = kNoParser;
    return E_FAIL;
  }
  HRESULT hr = S_OK;
  for (std::uint32_t n = 0; n < kRecordsPerStep && m_nProduced < m_nTotal; ++n) {
    const std::uint32_t index = m_nProduced++;
    // The records share one source and differ only in their index; the total travels with each as
    // valueA.
    hr = Register(m_pSource, m_nNumber, static_cast<std::int32_t>(index), m_nTotal, m_mediaType, 6,
                  EC_META_RECORD_READY);
    if (hr != S_OK) return hr;
  }
  return m_nProduced >= m_nTotal ? S_FALSE : hr;
}

void CPrioritizedMetadataGenerator::OnReset() {
  CParseWorkItemBase::OnReset();
  if (m_pSource) {
    void* r = nullptr;
    if (m_pSource->QueryInterface(IID_IResettable, &r) == S_OK && r) {
      static_cast<IResettable*>(r)->Reset();
      static_cast<IResettable*>(r)->Release();
    }
  }
  SafeRelease(m_pSource);
}

}  // namespace tsl
