/*
 * Builds, extends and cancels chains of filters, one pipeline per identity pair, with the filter
 * classes picked by a rules object that must be set before filters are added. Rendering goes from
 * AddSource, which records the first filter, through BuildChain, which appends and connects one
 * filter at a time, to ConnectToRenderer. A filter without output pins yet pauses its chain, and
 * the pins-added command resumes it. An armed CIdentityTracker cancels a chain that fails halfway.
 * Where both locks are needed, the reset lock is taken before m_BuilderMutex.
 */
#include "tessal/engine/graph_builder.h"

#include <cstring>
#include <string>
#include <vector>

#include "tessal/base/com_helpers.h"
#include "tessal/base/text_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/engine_string.h"
#include "tessal/engine/file_link.h"
#include "tessal/engine/file_zavazuor.h"
#include "tessal/engine/image_ident.h"
#include "tessal/engine/object_list.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/engine/resumable.h"
#include "tessal/engine/virtual_file.h"
#include "tessal/engine/work_item.h"

namespace tsl {

namespace {

// The colour is console state, so it is put back to the default after the text; otherwise later
// trace lines would keep the error colour.
void ErrorLine(int level, const wchar_t* text, const wchar_t* argument = nullptr) {
  CTslConsole::SetTextColor(L"a0");
  dprintfW(level, text, argument);
  CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
}

// Relies on RTTI, so an object that does not derive from CZorBaseObject yields the literal
// "UNKNOWN". The result is borrowed and must not be freed.
const wchar_t* ClassNameOf(IUnknown* object) {
  if (auto* base = dynamic_cast<CZorBaseObject*>(object)) return base->GetClassNameW();
  return L"UNKNOWN";
}

// Objects without IResettable are left as they are, so callers can pass a filter, pin or list
// without checking first.
void ResetObject(IUnknown* object) {
  if (IResettable* r = Query<IResettable>(object, IID_IResettable)) {
    r->Reset();
    r->Release();
  }
}

// The upstream filter of an input pin (with a reference), or null.
IBaseFilter* UpstreamFilter(IPin* input) {
  IPin* peer = nullptr;
  if (!input || input->ConnectedTo(&peer) != S_OK || !peer) return nullptr;
  SPinInfo info{};
  IBaseFilter* filter = nullptr;
  // QueryPinInfo hands out a counted filter pointer, and that reference passes straight on to the
  // caller, who must release it. The pin itself is released here.
  if (peer->QueryPinInfo(&info) == S_OK) filter = info.pFilter;
  peer->Release();
  return filter;
}

}  // namespace

// Cancels the pipeline of the identity it tracks when it goes out of scope armed.
class CIdentityTracker {
 public:
  explicit CIdentityTracker(CGraphBuilderBase* graph) : m_pGraph(graph) {}
  ~CIdentityTracker() {
    // All three conditions matter: Disarm clears the first, while a failed Arm or Offer clears the
    // usable flag, so a pipeline is not cancelled under an identity the held object does not
    // carry.
    if (m_bArmed && m_pObject && m_bUsable) m_pGraph->CancelPipeline(m_id, m_id2, m_pObject);
    SafeRelease(m_pObject);
  }
  CIdentityTracker(const CIdentityTracker&) = delete;
  CIdentityTracker& operator=(const CIdentityTracker&) = delete;

  // Sets the starting identity without comparing it to anything. An object whose identity cannot
  // be read, or whose first id is -1, leaves the tracker armed but unusable until a later Offer
  // succeeds.
  void Arm(IUnknown* object) {
    m_bArmed = true;
    Hold(object);
    std::int32_t a = -1, b = -1;
    if (!object || FAILED(ReadImageIdentity(object, &a, &b)) || a == -1) {
      SafeRelease(m_pObject);
      m_bUsable = false;
      return;
    }
    m_id = a;
    m_id2 = b;
    m_bUsable = true;
  }
  // Moves the tracker to an object further down the chain, so that cancellation starts from there.
  // The second id must match the tracked one unless that is still -1: after (7, -1) an object with
  // (7, 2) is accepted and narrows the pair, and from then on (7, 3) is refused. A refused object
  // is still held, but the destructor ignores it.
  bool Offer(IUnknown* object) {
    Hold(object);
    std::int32_t a = -1, b = -1;
    if (object && SUCCEEDED(ReadImageIdentity(object, &a, &b)) && a != 0 && a != -1 &&
        (b == m_id2 || m_id2 == -1)) {
      m_id = a;
      m_id2 = b;
      m_bUsable = true;
      return true;
    }
    m_bUsable = false;
    return false;
  }
  // Call this once the chain is built or validly paused; the destructor then leaves the pipeline
  // alone.
  void Disarm() {
    m_bArmed = false;
    SafeRelease(m_pObject);
  }

 private:
  void Hold(IUnknown* object) {
    // The new reference is taken before the old one is dropped, so holding the same object twice
    // cannot destroy it in between.
    if (object) object->AddRef();
    SafeRelease(m_pObject);
    m_pObject = object;
  }

  CGraphBuilderBase* m_pGraph;
  bool m_bArmed = false;
  // True only while m_pObject carries the identity in m_id and m_id2, which CancelPipeline checks
  // again.
  bool m_bUsable = false;
  IUnknown* m_pObject = nullptr;
  std::int32_t m_id = -1;
  // The value -1 means the second id is not known yet, and Offer then accepts whatever value it
  // finds.
  std::int32_t m_id2 = -1;
};

CGraphBuilderBase::CGraphBuilderBase(const wchar_t* name, IUnknown* outer, HRESULT* result)
    : CFilterGraphBase(name, outer, result) {
  // A failed allocation is not reported; m_pMasterList stays null, and the methods that use the
  // list test for that.
  auto* list = new (std::nothrow) CMasterObjectList(nullptr);
  if (list) {
    list->NonDelegatingAddRef();
    m_pMasterList = list;
  }
}

CGraphBuilderBase::~CGraphBuilderBase() {
  // The command thread calls this object's ExecuteCommand: it ends before the object does.
  StopCommandThread(true);
  // Each record owns one reference to each filter in its list, separate from the references the
  // graph or a caller may hold.
  for (auto& entry : m_pipelines)
    for (IBaseFilter* f : entry.second.filters) f->Release();
  m_pipelines.clear();
  SafeRelease(m_pRules);
  SafeRelease(m_pNetworkSource);
  SafeRelease(m_pRenderer);
  if (m_pMasterList) {
    // The list is reset while this reference still keeps it alive, and only then released.
    ResetObject(m_pMasterList);
    SafeRelease(m_pMasterList);
  }
}

HRESULT CGraphBuilderBase::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IGraphBuilder) return ZorGetInterface(static_cast<IGraphBuilder*>(this), out);
  return CFilterGraphBase::NonDelegatingQueryInterface(iid, out);
}

std::int32_t CGraphBuilderBase::GraphMode() {
  std::int32_t mode = 0;
  // Packs four parameters into one value, lowest index in the lowest byte. Bytes 1, 2, 0, 0 give
  // 0x0201, which is 513, and 9, 0, 0, 0 give 9.
  for (int i = 3; i >= 0; --i) mode = (mode << 8) | m_parameters[i];
  return mode;
}

std::size_t CGraphBuilderBase::GetPipelineCount() {
  CZorLock lock(m_BuilderMutex);
  return m_pipelines.size();
}

// ---- IGraphBuilder

HRESULT CGraphBuilderBase::Connect(IPin* output, IPin* input) {
  if (!output || !input) return E_POINTER;
  SMediaType mt;
  std::uint32_t count = 0;
  IUnknown* context = nullptr;
  // The context returned here goes along with the media type into Connect, so it must stay
  // referenced until that call is over.
  const HRESULT hr = output->EnumMediaTypes(&mt, 0, &count, &context);
  if (hr != S_OK) {
    ErrorLine(2, L"CGraphBuilderBase::Connect(): No available media types on output pin\n");
    SafeRelease(context);
    return hr;
  }
  HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
  // Only an output pin offering exactly one type is connected; with any other count the result
  // remains VFW_E_NO_ACCEPTABLE_TYPES and no choice is made between types.
  if (count == 1) result = output->Connect(input, &mt, context);
  SafeRelease(context);
  return result;
}

HRESULT CGraphBuilderBase::CreateFilter(const GUID* classId, IBaseFilter** filter) {
  if (!classId || !filter) return E_POINTER;
  *filter = nullptr;
  return TessalCreateInstance(*classId, nullptr, 1, IID_IBaseFilter,
                              reinterpret_cast<void**>(filter));
}

// Safe to repeat: an existing renderer is kept and S_OK returned. S_FALSE means the rules name no
// renderer for this mode, which AddSource accepts as a normal case.
HRESULT CGraphBuilderBase::CreateRenderer() {
  CZorLock lock(m_BuilderMutex);
  if (!lock.IsLocked()) return lock.Result();
  if (m_pRenderer) return S_OK;
  if (!m_pRules) return ERROR_INVALID_STATE;
  const GUID* cls = m_pRules->GetRenderer(GraphMode());
  if (!cls) return S_FALSE;
  IBaseFilter* filter = nullptr;
  HRESULT hr = CreateFilter(cls, &filter);
  if (hr != S_OK || !filter) return hr != S_OK ? hr : E_FAIL;
  hr = AddFilter(filter, L"Renderer");
  if (hr != S_OK) {
    filter->Release();
    return hr;
  }
  // The creation reference becomes the member's own reference, which OnReset or the destructor
  // gives back.
  m_pRenderer = filter;
  return S_OK;
}

// Works like CreateRenderer, but for the extra source the rules may name. S_FALSE again means that
// this mode has none.
HRESULT CGraphBuilderBase::CreateNetworkSource() {
  CZorLock lock(m_BuilderMutex);
  if (!lock.IsLocked()) return lock.Result();
  if (m_pNetworkSource) return S_OK;
  if (!m_pRules) return ERROR_INVALID_STATE;
  const GUID* cls = m_pRules->GetExtraSource(GraphMode());
  if (!cls) return S_FALSE;
  IBaseFilter* filter = nullptr;
  HRESULT hr = CreateFilter(cls, &filter);
  if (hr != S_OK || !filter) return hr != S_OK ? hr : E_FAIL;
  hr = AddFilter(filter, L"Network Source");
  if (hr != S_OK) {
    filter->Release();
    return hr;
  }
  m_pNetworkSource = filter;
  return S_OK;
}

HRESULT CGraphBuilderBase::AddHost(const wchar_t* host, std::uint16_t port, std::int32_t secure,
                                   const wchar_t* proxyHost, std::uint16_t proxyPort,
                                   std::int32_t proxySecure, const wchar_t* session,
                                   std::uint32_t graphId, const wchar_t* backend,
                                   const wchar_t* cookie) {
  // A host needs a non-empty name, a nonzero port and a nonzero graph id; the proxy, session,
  // backend and cookie values are passed on unchecked.
  if (!host || !*host || port == 0 || graphId == 0) return ERROR_INVALID_PARAMETER;
  CZorLock reset(GetResetLock());
  if (!reset.IsLocked()) return reset.Result();
  HRESULT hr = CreateNetworkSource();
  if (hr != S_OK && hr != S_FALSE) return hr;
  IBaseFilter* source = nullptr;
  {
    CZorLock lock(m_BuilderMutex);
    source = m_pNetworkSource;
    // The local reference lets the lock go before the source is called, so m_BuilderMutex is not
    // held during the call to the network source.
    if (source) source->AddRef();
  }
  INetworkSource* network = Query<INetworkSource>(source, IID_INetworkSource);
  SafeRelease(source);
  if (!network) return ERROR_INVALID_STATE;
  hr = network->AddHost(host, port, secure, proxyHost, proxyPort, proxySecure, session, graphId,
                        backend, cookie);
  network->Release();
  return hr;
}

// Creates the first filter of a pipeline, gives it its data and identity, and records it under
// (id, id2). A caller that passes sourceOut receives its own reference on success and null
// otherwise.
HRESULT CGraphBuilderBase::AddSource(IUnknown* zavazuor, std::int32_t id, std::int32_t id2,
                                     const SMediaType* mediaType, const std::uint8_t* resume,
                                     IBaseFilter** sourceOut, std::uint32_t extra) {
  if (sourceOut) *sourceOut = nullptr;
  CZorLock reset(GetResetLock());
  if (!reset.IsLocked()) return reset.Result();
  if (!IsActive()) return S_FALSE;
  if (!zavazuor || !mediaType) return E_POINTER;

  SMediaType mt = *mediaType;
  mt.resume = 0;
  mt.resumeExtra = 0;
  if (resume) {
    // Reads the resume record as little-endian: bytes 0 to 7 form resume and bytes 8 to 11 form
    // resumeExtra. Running from the highest index down puts byte 0 in the lowest position.
    for (int i = 7; i >= 0; --i) mt.resume = (mt.resume << 8) | resume[i];
    for (int i = 11; i >= 8; --i) mt.resumeExtra = (mt.resumeExtra << 8) | resume[i];
  }
  // The renderer is made before any source, so the chain has something to end in once it is
  // complete.
  HRESULT hr = CreateRenderer();
  if (hr != S_OK && hr != S_FALSE) return hr;

  CZorLock lock(m_BuilderMutex);
  if (!lock.IsLocked()) return lock.Result();
  const Identity identity(id, id2);
  // One identity can have only one record. The test comes before the filter is created, so a
  // duplicate leaves nothing to undo.
  if (m_pipelines.count(identity)) return TSL_E_PIPELINE_EXISTS;
  if (!m_pRules) return ERROR_INVALID_STATE;
  // A description is a list of class id pointers ended by a null pointer, and entry 0 is the
  // source. An empty list counts as no pipeline.
  Description description = m_pRules->GetPipeline(GraphMode(), static_cast<std::int32_t>(mt.kind));
  if (!description || !description[0]) return TSL_E_NO_PIPELINE;
  const std::uint8_t number = static_cast<std::uint8_t>(m_pRules->GetPipelineId(description));
  // The low byte of the resume value is replaced by the pipeline number, with or without a resume
  // record. A value of 0x1234 with pipeline 5 becomes 0x1205.
  mt.resume = (mt.resume & ~std::uint64_t{0xFF}) | number;

  IBaseFilter* source = nullptr;
  hr = CreateFilter(description[0], &source);
  if (hr != S_OK || !source) return hr != S_OK ? hr : E_FAIL;

  if (IFileLinkSourceFilter* fileLink =
          Query<IFileLinkSourceFilter>(source, IID_IFileLinkSourceFilter)) {
    hr = fileLink->SetFileSource(zavazuor, &mt, extra);
    fileLink->Release();
    if (hr == S_OK) {
      // The two-part identity is preferred. A source that knows only a single id gets just the
      // first one, and a source that takes neither is refused, since its pipeline could not be
      // found again for cancelling.
      if (IImageIdentEx* ex = Query<IImageIdentEx>(source, IID_IImageIdentEx)) {
        hr = ex->SetIdentEx(id, id2);
        ex->Release();
      } else if (IImageIdent* one = Query<IImageIdent>(source, IID_IImageIdent)) {
        hr = one->SetIdent(id);
        one->Release();
      } else {
        hr = TSL_E_NO_IDENTITY_INTERFACE;
      }
    }
  } else if (IFileSource* file = Query<IFileSource>(source, IID_IFileSource)) {
    file->Release();
    hr = E_FAIL;
  } else {
    hr = TSL_E_NO_IDENTITY_INTERFACE;
  }
  if (hr != S_OK) {
    // Nothing has been recorded or added to the graph yet, so resetting and releasing the source
    // undoes everything.
    ResetObject(source);
    source->Release();
    return hr;
  }

  SPipeline& record = m_pipelines[identity];
  record.description = description;
  // This second reference belongs to the record; the creation reference stays with this method
  // until the end.
  source->AddRef();
  record.filters.push_back(source);
  hr = AddFilter(source, nullptr);
  if (hr != S_OK) {
    // Undoes the record before the source is dropped, so the identity is free for another attempt.
    for (IBaseFilter* f : record.filters) f->Release();
    m_pipelines.erase(identity);
    ResetObject(source);
    source->Release();
    return hr;
  }
  if (sourceOut) {
    *sourceOut = source;
    source->AddRef();
    if (resume) {
      if (IResumableFilter* r = Query<IResumableFilter>(source, IID_IResumableFilter)) {
        r->SetResumeRecord(resume);
        r->Release();
      }
    }
  }
  // Drops the creation reference. The record, and the caller if it asked for the source, hold
  // their own.
  source->Release();
  return S_OK;
}

HRESULT CGraphBuilderBase::RenderZavazuor(IUnknown* zavazuor, std::int32_t id,
                                          const SMediaType* mediaType,
                                          const std::uint8_t* resume) {
  // This form has no second id and uses 0, which is an ordinary value and not the -1 that stands
  // for unknown.
  return Render(zavazuor, id, 0, mediaType, resume, 0);
}

// Builds the whole pipeline for one object. S_OK can also mean that the chain is paused at a
// filter whose output pins appear later, in which case OnPinsAddedEvent continues it.
HRESULT CGraphBuilderBase::Render(IUnknown* zavazuor, std::int32_t id, std::int32_t id2,
                                  const SMediaType* mediaType, const std::uint8_t* resume,
                                  std::uint32_t extra) {
  // AddSource and BuildChain take these locks again on the same thread, so both locks have to
  // allow nested entry.
  CZorLock reset(GetResetLock());
  if (!reset.IsLocked()) return reset.Result();
  if (!IsActive()) return ERROR_INVALID_STATE;
  CZorLock lock(m_BuilderMutex);
  if (!lock.IsLocked()) return lock.Result();
  if (GraphMode() == 9) return S_OK;

  IBaseFilter* source = nullptr;
  HRESULT hr = AddSource(zavazuor, id, id2, mediaType, resume, &source, extra);
  if (hr != S_OK) return hr;

  // Declared after the locks and therefore destroyed before them, so a cancellation on failure
  // still runs with both locks held.
  CIdentityTracker tracker(this);
  tracker.Arm(source);
  IBaseFilter* last = nullptr;
  std::int32_t lastIndex = -1;
  std::int32_t end = 0;
  // Position 1 is the first class after the source, which is entry 0. Output index -1 says that no
  // output pin has been chosen; NextFilter turns it into 0 for kinds with a fixed output.
  hr = BuildChain(Identity(id, id2), source, -1, 1, &last, &lastIndex, &end, &tracker);
  if (last) tracker.Offer(last);
  // The end flag is set only when the class list is used up. A paused chain skips this step and
  // still counts as success.
  if (hr == S_OK && end) hr = ConnectToRenderer(last, lastIndex);
  if (hr == S_OK) tracker.Disarm();
  SafeRelease(last);
  source->Release();
  return hr;
}

HRESULT CGraphBuilderBase::RenderFile(const wchar_t* fileName, std::int32_t id,
                                      const SMediaType* mediaType, const std::uint8_t* resume) {
  // Ids 0 and -1 are refused because CIdentityTracker::Offer does not accept them, so such a
  // pipeline could not be tracked.
  if (!fileName || !*fileName || id == 0 || id == -1 || !mediaType)
    return ERROR_INVALID_PARAMETER;
  CZorLock reset(GetResetLock());
  if (!reset.IsLocked()) return reset.Result();
  if (!IsActive()) return ERROR_INVALID_STATE;

  const std::wstring name(fileName);
  IFileZavazuor* zavazuor = nullptr;
  // A trailing slash or backslash selects a folder. The name is not empty at this point, so back()
  // is valid.
  const wchar_t lastChar = name.back();
  if (lastChar == L'\\' || lastChar == L'/') {
    auto* folder = new (std::nothrow) CDirFileZavazuor(fileName);
    if (!folder) return E_OUTOFMEMORY;
    folder->NonDelegatingAddRef();
    zavazuor = folder;
  } else {
    std::vector<std::wstring> parts;
    // The name may carry a range: "a.bin,100,50" gives a window of 50 starting at offset 100. The
    // range applies only with exactly three parts; otherwise just the first part is used.
    tsl_parse_string2vector(fileName, L",;", parts);
    if (parts.empty()) return E_FAIL;
    IFileLink* link = nullptr;
    IFileLinkManager* manager = nullptr;
    // A link from the manager is tried first; if there is no manager or no link for the name, a
    // new link is made here.
    if (GetFileLinkManager(&manager) == S_OK && manager) {
      if (manager->GetLink(parts[0].c_str(), &link) != S_OK) link = nullptr;
      manager->Release();
    }
    if (!link) {
      auto* made = new (std::nothrow) CFileLink(parts[0].c_str());
      if (!made) return E_OUTOFMEMORY;
      made->NonDelegatingAddRef();
      link = made;
    }
    IFileZavazuor* whole = nullptr;
    HRESULT hr = link->GetZavazuor(&whole);
    link->Release();
    if (hr != S_OK || !whole) return hr != S_OK ? hr : E_FAIL;
    IFileZavazuor* inner = whole;
    if (parts.size() == 3) {
      const long long offset = std::wcstoll(parts[1].c_str(), nullptr, 10);
      const long long length = std::wcstoll(parts[2].c_str(), nullptr, 10);
      auto* window = new (std::nothrow) CVirtualFile(whole, static_cast<std::uint64_t>(offset),
                                                     static_cast<std::uint64_t>(length));
      // Dropped whether or not the window was allocated, so the window must keep its own reference
      // to the file it reads from.
      whole->Release();
      if (!window) return E_OUTOFMEMORY;
      window->NonDelegatingAddRef();
      inner = window;
    }
    // The result is wrapped once more from offset 0 with the size left unknown, so a whole file
    // and a range reach the source through the same class.
    auto* outerFile = new (std::nothrow) CVirtualFile(inner, 0, kUnknownSize);
    inner->Release();
    if (!outerFile) return E_OUTOFMEMORY;
    outerFile->NonDelegatingAddRef();
    zavazuor = outerFile;
  }
  const HRESULT hr = RenderZavazuor(zavazuor, id, mediaType, resume);
  zavazuor->Release();
  return hr;
}

// A nonzero flag makes OnPinsAddedEvent connect new pins straight to the renderer and skip the
// remaining classes of the description.
HRESULT CGraphBuilderBase::SetDirectRender(std::int32_t flag) {
  m_nDirectRender = flag;
  return S_OK;
}

// Rules can change only while the graph holds no filters, because existing chains were laid out by
// the old ones. Null is allowed and clears the rules.
HRESULT CGraphBuilderBase::SetRules(IPipelineRules* rules) {
  CZorLock reset(GetResetLock());
  if (!reset.IsLocked()) return reset.Result();
  {
    CZorLock filters(m_FilterSetMutex);
    if (!m_filters.empty()) return ERROR_INVALID_STATE;
  }
  CZorLock lock(m_BuilderMutex);
  // Taking the new reference first keeps the object alive when the same rules are set again.
  if (rules) rules->AddRef();
  SafeRelease(m_pRules);
  m_pRules = rules;
  return S_OK;
}

HRESULT CGraphBuilderBase::GetRules(IPipelineRules** rules) {
  if (!rules) return E_POINTER;
  CZorLock lock(m_BuilderMutex);
  *rules = m_pRules;
  if (m_pRules) m_pRules->AddRef();
  // With no rules set, the caller gets a null pointer and S_FALSE, which is a success code, so
  // testing with FAILED is not enough.
  return m_pRules ? S_OK : S_FALSE;
}

HRESULT CGraphBuilderBase::GetRenderer(IBaseFilter** renderer) {
  if (!renderer) return E_POINTER;
  *renderer = nullptr;
  if (!IsActive()) return E_FAIL;
  CZorLock lock(m_BuilderMutex);
  *renderer = m_pRenderer;
  if (m_pRenderer) m_pRenderer->AddRef();
  return m_pRenderer ? S_OK : S_FALSE;
}

HRESULT CGraphBuilderBase::GetMasterObjectList(IMasterObjectList** list) {
  if (!list) return E_POINTER;
  *list = m_pMasterList;
  // No lock is taken: the pointer is set in the constructor and released only in the destructor.
  if (m_pMasterList) m_pMasterList->AddRef();
  return m_pMasterList ? S_OK : S_FALSE;
}

// ---- graph overrides

HRESULT CGraphBuilderBase::Reserved() {
  IBaseFilter* source = nullptr;
  {
    // The source is referenced under the lock and called after it is released; without a network
    // source there is nothing to do and the answer is S_OK.
    CZorLock lock(m_BuilderMutex);
    source = m_pNetworkSource;
    if (source) source->AddRef();
  }
  if (!source) return S_OK;
  const HRESULT hr = source->Unnamed();
  source->Release();
  return hr;
}

HRESULT CGraphBuilderBase::Notify(std::uint32_t code, std::int32_t p1, std::int32_t p2,
                                  std::int64_t p3, IUnknown* text, IUnknown* extra) {
  // Events raised while the graph is inactive are dropped with S_FALSE and do not reach the base
  // class.
  if (!IsActive()) return S_FALSE;
  return CFilterGraphBase::Notify(code, p1, p2, p3, text, extra);
}

// Before an object joins the executor, it is placed under a general object shared by all objects
// with the same identity pair. The master list keeps that general object, and it is created when
// the first such object arrives.
HRESULT CGraphBuilderBase::Add(std::int32_t type, IPrioritizedObject* object) {
  if (m_pMasterList && object) {
    IPrioritizedObjectNode* node =
        Query<IPrioritizedObjectNode>(object, IID_IPrioritizedObjectNode);
    IPrioritizedObject* parent = nullptr;
    // Any answer but S_OK means there is no parent yet. An object that already has one keeps it.
    if (node && node->GetParent(&parent) != S_OK) {
      std::int32_t id = -1, id2 = -1;
      HRESULT hr = ReadImageIdentity(object, &id, &id2);
      if (FAILED(hr)) {
        node->Release();
        return hr;
      }
      IUnknown* found = nullptr;
      IPrioritizedObject* general = nullptr;
      if (m_pMasterList->GetObject(id, id2, &found, nullptr) == S_OK && found) {
        general = Query<IPrioritizedObject>(found, IID_IPrioritizedObject);
        found->Release();
      }
      if (!general) {
        auto* made = new (std::nothrow) CPrioritizedObject(id, id2);
        if (!made) {
          node->Release();
          return E_OUTOFMEMORY;
        }
        made->NonDelegatingAddRef();
        general = made;
        // The number given to PriorityKey falls as the id rises: id 5 gives the default minus 5,
        // id 6 the default minus 6. Widening to 64 bits first keeps the subtraction from
        // overflowing.
        general->SetPriority(PriorityKey(static_cast<std::int64_t>(kDefaultPriority) - id));
        hr = m_pMasterList->AddPrioritizedObject(id, id2, made->GetNonDelegatingUnknown());
        if (hr != S_OK) {
          ErrorLine(1,
                    L"CGraphBuilderBase::Add(): m_pMasterList->AddPrioritizedObject() failed "
                    L"-- general object already failed?\n");
          general->Release();
          node->Release();
          // S_FALSE is a success code, so it is turned into E_FAIL; otherwise a caller testing
          // with FAILED would take the refused object as added.
          return hr == S_FALSE ? E_FAIL : hr;
        }
      }
      hr = node->SetParent(general);
      general->Release();
      if (hr != S_OK) {
        node->Release();
        return hr;
      }
    }
    SafeRelease(parent);
    SafeRelease(node);
  }
  return CGraphExecutor::Add(type, object);
}

HRESULT CGraphBuilderBase::ExecuteCommand(SCommandObject* command) {
  // The base class sees every command first. Its result is not used; the answer comes from the
  // code below.
  CFilterGraphBase::ExecuteCommand(command);
  // Held for the whole handler, so pipelines are not extended or cancelled while another thread
  // holds the reset lock.
  CZorLock reset(GetResetLock());
  if (!reset.IsLocked()) return reset.Result();
  if (!IsActive()) return E_FAIL;
  const std::int32_t* p = command->nParams;
  switch (command->nCode) {
    case EC_OBJECT_FINISHED:
      return OnFinishedEvent(p[0], p[1], p[2], p[3], command->pFirst, command->pSecond);
    case EC_OBJECT_FAILED:
      return OnErrorEvent(p[0], p[1], p[2], p[3], command->pFirst, command->pSecond);
    case EC_PINS_ADDED:
      return OnPinsAddedEvent(p[0], p[1], p[2], p[3], 0, command->pSecond);
    default:
      return S_FALSE;
  }
}

HRESULT CGraphBuilderBase::OnFinishedEvent(std::int32_t, std::int32_t, std::int32_t p3,
                                           std::int32_t p4, IUnknown*, IUnknown* identity) {
  if (IsStopping()) return S_FALSE;
  // Rebuilds the sender's address from two 32-bit halves: p3 = 0x1000 and p4 = 0x7F give
  // 0x7F00001000. The casts to unsigned stop a negative p3 from filling the upper half with ones.
  const std::uint64_t raised = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(p4)) << 32) |
                               static_cast<std::uint32_t>(p3);
  IBaseFilter* renderer = nullptr;
  {
    CZorLock lock(m_BuilderMutex);
    // No reference is taken because the pointer is only compared with the sender's address and
    // never used to reach the object.
    renderer = m_pRenderer;
  }
  // Only the renderer's own finish counts as the object being done; the same event from another
  // filter is ignored.
  if (!renderer ||
      raised != static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(renderer)))
    return S_FALSE;
  if (!m_pMasterList || !identity) return S_FALSE;
  std::int32_t id = -1, id2 = -1;
  ReadImageIdentity(identity, &id, &id2);
  if (id == -1 && id2 == -1) return ERROR_INVALID_PARAMETER;
  return m_pMasterList->ObjectDoneById(id, id2, true) == S_OK ? S_OK : S_FALSE;
}

IRenderFilter* CGraphBuilderBase::RendererErrorFace() {
  CZorLock lock(m_BuilderMutex);
  // The returned interface carries a reference that the caller releases.
  return Query<IRenderFilter>(m_pRenderer, IID_IRenderFilter);
}

// The ids arrive with the second one first. If an identity object comes with the event, its ids
// replace both numbers.
HRESULT CGraphBuilderBase::OnErrorEvent(std::int32_t error, std::int32_t, std::int32_t id2,
                                        std::int32_t id, IUnknown* text, IUnknown* identity) {
  if (IsStopping()) return S_FALSE;
  if (identity) {
    id = -1;
    id2 = -1;
    ReadImageIdentity(identity, &id, &id2);
  }
  // An error that belongs to no object concerns no pipeline, so it is accepted and nothing more
  // happens.
  if (id == -1 && id2 == -1) return S_OK;

  HRESULT result = S_FALSE;
  if (id == -1) {
    result = ERROR_INVALID_PARAMETER;
  } else if (m_pMasterList) {
    // The false argument marks the object as failed, where OnFinishedEvent passes true.
    const HRESULT hr = identity ? m_pMasterList->ObjectDone(identity, false)
                                : m_pMasterList->ObjectDoneById(id, id2, false);
    result = hr == S_OK ? S_OK : S_FALSE;
  }
  std::wstring message = L"Unspecified error";
  if (IString* string = Query<IString>(text, IID_IString)) {
    message = string->GetText();
    string->Release();
  }
  // The renderer is told only when a second id is known, and its answer then replaces the result
  // from the master list.
  if (id2 != -1) {
    if (IRenderFilter* face = RendererErrorFace()) {
      result = face->RenderError(id, id2, error, message.c_str());
      face->Release();
    }
  }
  // Needs both S_OK from the last step above and an identity object, since CancelPipeline uses
  // that object as the place to start its walk.
  if (result == S_OK && identity) CancelPipeline(id, id2, identity);
  return result;
}

// Continues a paused chain from newly added output pins. The filter's class id is looked up in the
// pipeline description to find which class comes next.
HRESULT CGraphBuilderBase::OnPinsAddedEvent(std::int32_t range, std::int32_t, std::int32_t,
                                            std::int32_t, std::int32_t, IUnknown* object) {
  IBaseFilter* filter = Query<IBaseFilter>(object, IID_IBaseFilter);
  if (!filter) return ERROR_INVALID_PARAMETER;
  IClass* cls = Query<IClass>(filter, IID_IClass);
  if (!cls) {
    filter->Release();
    return E_NOINTERFACE;
  }
  const GUID* classId = nullptr;
  HRESULT hr = cls->GetClassID(&classId);
  cls->Release();
  if (hr != S_OK || !classId) {
    filter->Release();
    return hr != S_OK ? hr : E_FAIL;
  }
  // The low 16 bits hold the first pin index and the high 16 bits the number of pins: 0x00030002
  // means pins 2, 3 and 4.
  const std::int32_t first = range & 0xFFFF;
  const std::int32_t count = (range >> 16) & 0xFFFF;

  std::int32_t id = -1, id2 = -1;
  bool perPin = false;
  // A filter without an identity of its own is identified through its first new output pin, and
  // perPin records that tracking must also use pins.
  if (FAILED(ReadImageIdentity(filter, &id, &id2))) {
    perPin = true;
    IPin* pin = nullptr;
    if (filter->GetPin(first, PINDIR_OUTPUT, &pin) == S_OK && pin) {
      ReadImageIdentity(pin, &id, &id2);
      if (id != -1) {
        CZorLock lock(m_BuilderMutex);
        // An identity seen for the first time on a pin gets its own record, chosen by the pin's
        // media type, with this filter as its first entry.
        if (!m_pipelines.count(Identity(id, id2))) {
          if (!m_pRules) {
            pin->Release();
            filter->Release();
            return ERROR_INVALID_STATE;
          }
          SMediaType mt;
          std::uint32_t n = 0;
          if (pin->EnumMediaTypes(&mt, 0, &n, nullptr) != S_OK || n != 1) {
            pin->Release();
            filter->Release();
            return VFW_E_INVALID_MEDIA_TYPE;
          }
          Description description =
              m_pRules->GetPipeline(GraphMode(), static_cast<std::int32_t>(mt.kind));
          if (description && description[0]) {
            SPipeline& record = m_pipelines[Identity(id, id2)];
            record.description = description;
            filter->AddRef();
            record.filters.push_back(filter);
          } else {
            CTslString* string = new CTslString(L"Format not supported");
            string->NonDelegatingAddRef();
            // Calls the base Notify directly, which bypasses the active check in this class. The
            // pin goes along as the identity object, so the failure can be matched to it.
            CFilterGraphBase::Notify(EC_OBJECT_FAILED, 0, 0, 0, static_cast<IString*>(string),
                                     pin);
            string->NonDelegatingRelease();
            pin->Release();
            filter->Release();
            return TSL_E_NO_PIPELINE;
          }
        }
      }
      pin->Release();
    }
  }
  // Without a first id there is no pipeline to extend, so the event is accepted and ignored.
  if (id == -1) {
    filter->Release();
    return S_OK;
  }

  hr = S_OK;
  for (std::int32_t index = first; index < first + count; ++index) {
    Description description = nullptr;
    std::int32_t position = -1;
    bool inPipeline = false;
    {
      CZorLock lock(m_BuilderMutex);
      auto found = m_pipelines.find(Identity(id, id2));
      if (found != m_pipelines.end()) {
        description = found->second.description;
        for (std::int32_t i = 0; description && description[i]; ++i) {
          if (std::memcmp(description[i], classId, sizeof(GUID)) == 0) {
            position = i;
            inPipeline = true;
            break;
          }
        }
      }
    }
    // The inPipeline test must come first: it guarantees that description is not null and that
    // position is a valid entry, so position + 1 is at worst the closing null.
    const bool lastClass = inPipeline && !description[position + 1];
    // Goes straight to the renderer when no class is left to insert, when this filter is not part
    // of the description, or when direct rendering is on.
    if (!description || !inPipeline || lastClass || m_nDirectRender) {
      hr = ConnectToRenderer(filter, index);
      continue;
    }
    IUnknown* tracked = filter;
    IPin* pin = nullptr;
    if (perPin && filter->GetPin(index, PINDIR_OUTPUT, &pin) == S_OK && pin) tracked = pin;
    // One tracker per pin, so a failure on one pin does not go through the tracker of another.
    CIdentityTracker tracker(this);
    tracker.Arm(tracked);
    IBaseFilter* last = nullptr;
    std::int32_t lastIndex = -1;
    std::int32_t end = 0;
    // Building resumes after this filter's own entry: in a list A, B, C with this filter being B
    // at position 1, the next class is entry 2, C.
    hr = BuildChain(Identity(id, id2), filter, index, position + 1, &last, &lastIndex, &end,
                    &tracker);
    if (hr == S_OK && end) hr = ConnectToRenderer(last, lastIndex);
    if (hr == S_OK) tracker.Disarm();
    SafeRelease(last);
    SafeRelease(pin);
  }
  filter->Release();
  return hr;
}

// Depends on the record's filter list being in the same order as the description, so entry i of
// one belongs to entry i of the other. If a class is listed twice, the first entry is used. The
// result carries a reference.
IBaseFilter* CGraphBuilderBase::FindFilterInPipeline(const Identity& identity,
                                                     const GUID* classId,
                                                     std::int32_t* position,
                                                     Description* description) {
  if (!classId) return nullptr;
  CZorLock lock(m_BuilderMutex);
  auto found = m_pipelines.find(identity);
  if (found == m_pipelines.end() || !found->second.description) return nullptr;
  Description d = found->second.description;
  for (std::int32_t i = 0; d[i]; ++i) {
    if (std::memcmp(d[i], classId, sizeof(GUID)) != 0) continue;
    // The class is in the description but its filter has not been added yet, so there is nothing
    // to share.
    if (static_cast<std::size_t>(i) >= found->second.filters.size()) return nullptr;
    auto it = found->second.filters.begin();
    std::advance(it, i);
    (*it)->AddRef();
    if (position) *position = i;
    if (description) *description = d;
    return *it;
  }
  return nullptr;
}

HRESULT CGraphBuilderBase::ConnectToRenderer(IBaseFilter* filter, std::int32_t index) {
  IBaseFilter* renderer = nullptr;
  {
    CZorLock lock(m_BuilderMutex);
    renderer = m_pRenderer;
    if (renderer) renderer->AddRef();
  }
  // ConnectFilters overwrites the index, so it works on a copy here. With no renderer it ends in
  // E_POINTER.
  std::int32_t i = index;
  const HRESULT hr = ConnectFilters(filter, renderer, &i);
  SafeRelease(renderer);
  return hr;
}

// On entry *index is the output pin of the upstream filter; on return it is the output pin of the
// downstream filter from which the chain goes on. It can change even when the connection fails, so
// callers pass a copy.
HRESULT CGraphBuilderBase::ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream,
                                          std::int32_t* index) {
  if (!upstream || !index) return E_POINTER;
  if (upstream->GetFilterKind() != 1 && *index == -1) return E_FAIL;
  IPin* output = nullptr;
  HRESULT hr = upstream->GetPin(*index, PINDIR_OUTPUT, &output);
  if (hr != S_OK || !output) {
    dprintfW(1, L"Could not get output pin\n");
    return hr != S_OK ? hr : E_FAIL;
  }
  IPin* input = nullptr;
  const std::int32_t kind = downstream ? downstream->GetFilterKind() : 0;
  // Kind 1 has a fixed input 0 and output 0. Kinds 2 and 3 get a new input for each connection;
  // kind 2 must also return a matching new output, while kind 3 continues from output 0.
  if (kind == 1) {
    if (downstream->GetPin(0, PINDIR_INPUT, &input) != S_OK || !input) {
      dprintfW(1, L"No input pin\n");
      output->Release();
      return E_FAIL;
    }
    *index = 0;
  } else if (kind == 2 || kind == 3) {
    std::int32_t newInput = -1;
    std::int32_t newOutput[1] = {-1};
    hr = downstream->AddPins(PINDIR_INPUT, 1, &newInput, newOutput);
    if (FAILED(hr) || newInput == -1) {
      output->Release();
      return FAILED(hr) ? hr : E_FAIL;
    }
    if (kind == 2) {
      if (newOutput[0] == -1) {
        output->Release();
        return E_FAIL;
      }
      *index = newOutput[0];
    } else {
      *index = 0;
    }
    if (downstream->GetPin(newInput, PINDIR_INPUT, &input) != S_OK || !input) {
      dprintfW(1, L"No input pin\n");
      output->Release();
      return E_FAIL;
    }
  }
  // A null downstream filter, or one of a kind not handled above, leaves input null and is
  // reported as E_POINTER.
  hr = input ? Connect(output, input) : E_POINTER;
  if (hr != S_OK) ErrorLine(1, L"Failed to connect pins\n");
  SafeRelease(input);
  output->Release();
  return hr;
}

// Adds and connects one more filter and returns it with a reference. A null return with S_OK
// stored is a regular stop: with *endOfChain set to 1 the list is finished, otherwise the chain
// waits for output pins.
IBaseFilter* CGraphBuilderBase::NextFilter(const Identity& identity, IBaseFilter* upstream,
                                           std::int32_t index, std::int32_t* nextIndex,
                                           const GUID* classId, std::int32_t* endOfChain,
                                           HRESULT* status) {
  if (!upstream || !nextIndex || !endOfChain || !status) return nullptr;
  const std::int32_t kind = upstream->GetFilterKind();
  if (kind < 1 || kind > 4) return nullptr;
  // Kinds 1 and 3 continue from output 0 whatever index was passed. For kinds 2 and 4 an index of
  // -1 means no output exists yet, so the chain pauses here.
  if (kind == 1 || kind == 3) {
    index = 0;
  } else if (index == -1) {
    *status = S_OK;
    return nullptr;
  }
  if (!classId) {
    *endOfChain = 1;
    *nextIndex = index;
    *status = S_OK;
    return nullptr;
  }
  *endOfChain = 0;
  IBaseFilter* filter = nullptr;
  std::int32_t sharing = 0;
  {
    CZorLock lock(m_BuilderMutex);
    if (m_pRules) sharing = m_pRules->GetClassValue(classId);
  }
  // With these two values a filter of that class already in the same pipeline is reused, so two
  // branches can meet in one filter.
  if (sharing == 2 || sharing == 3)
    filter = FindFilterInPipeline(identity, classId, nullptr, nullptr);
  if (!filter) {
    if (CreateFilter(classId, &filter) != S_OK || !filter) {
      SafeRelease(filter);
      return nullptr;
    }
    if (AddFilter(filter, nullptr) != S_OK) {
      filter->Release();
      return nullptr;
    }
    CZorLock lock(m_BuilderMutex);
    auto found = m_pipelines.find(identity);
    if (found != m_pipelines.end()) {
      // The record takes its own reference; the creation reference goes to the caller on success.
      filter->AddRef();
      found->second.filters.push_back(filter);
    }
  }
  std::int32_t i = index;
  const HRESULT hr = ConnectFilters(upstream, filter, &i);
  if (hr == S_OK) {
    *nextIndex = i;
    *status = S_OK;
    return filter;
  }
  // A filter that could not be connected is taken out of the graph again, so it does not remain
  // there without an input.
  RemoveFilter(filter);
  *status = hr;
  filter->Release();
  return nullptr;
}

// Appends filters from the given list position until NextFilter returns none. On S_OK the caller
// owns a reference in *last, and *lastIndex is the output pin to continue from.
HRESULT CGraphBuilderBase::BuildChain(const Identity& identity, IBaseFilter* start,
                                      std::int32_t index, std::int32_t position,
                                      IBaseFilter** last, std::int32_t* lastIndex,
                                      std::int32_t* endOfChain, CIdentityTracker* tracker) {
  CZorLock lock(m_BuilderMutex);
  if (!lock.IsLocked()) return lock.Result();
  if (!start || !last || !endOfChain) return E_POINTER;
  *last = nullptr;
  Description description = nullptr;
  {
    auto found = m_pipelines.find(identity);
    if (found == m_pipelines.end()) return E_FAIL;
    description = found->second.description;
  }
  std::int32_t length = 0;
  while (description && description[length]) ++length;

  HRESULT status = S_FALSE;
  IBaseFilter* current = start;
  // The loop always owns exactly one reference to current, which is handed over each time the
  // chain moves on.
  current->AddRef();
  std::int32_t currentIndex = index;
  std::int32_t nextIndex = index;
  for (;;) {
    // Past the end of the list the class is null, which NextFilter reads as the end. For S, D, E
    // starting at position 1 it connects D, then E, and position 3 finishes the chain.
    const GUID* cls = position >= 0 && position < length ? description[position] : nullptr;
    ++position;
    IBaseFilter* next =
        NextFilter(identity, current, currentIndex, &nextIndex, cls, endOfChain, &status);
    // If the new filter has no acceptable identity, its output pin is offered instead, since a
    // filter that serves several identities may carry them on its pins.
    if (tracker && next && !tracker->Offer(next) && nextIndex != -1) {
      IPin* pin = nullptr;
      if (next->GetPin(nextIndex, PINDIR_OUTPUT, &pin) == S_OK && pin) {
        tracker->Offer(pin);
        pin->Release();
      }
    }
    if (status != S_OK || !next) {
      SafeRelease(next);
      break;
    }
    current->Release();
    current = next;
    currentIndex = nextIndex;
  }
  if (status == S_OK) {
    *last = current;
    current->AddRef();
  }
  if (lastIndex) *lastIndex = nextIndex;
  current->Release();
  return status;
}

// Walks upstream from the hint, sorts what it meets by filter kind, and only then resets, removes
// or cancels, because removing a filter during the walk could break the links still to be
// followed.
HRESULT CGraphBuilderBase::CancelPipeline(std::int32_t id, std::int32_t id2, IUnknown* hint) {
  if (!hint) return ERROR_INVALID_PARAMETER;
  std::int32_t a = -1, b = -1;
  ReadImageIdentity(hint, &a, &b);
  // The hint must still carry the same pair of ids; otherwise the walk could tear down another
  // object's pipeline.
  if (a != id || b != id2) return ERROR_INVALID_PARAMETER;

  IBaseFilter* start = Query<IBaseFilter>(hint, IID_IBaseFilter);
  IPin* hintPin = nullptr;
  std::int32_t hintDir = -1;
  if (!start) {
    hintPin = Query<IPin>(hint, IID_IPin);
    if (!hintPin) {
      // A hint that is neither a filter nor a pin has no neighbours to follow, so it is only
      // reset.
      IResettable* r = Query<IResettable>(hint, IID_IResettable);
      if (!r) return E_FAIL;
      r->Reset();
      r->Release();
      return S_OK;
    }
    if (hintPin->QueryDirection(&hintDir) != S_OK || (hintDir != 0 && hintDir != 1)) {
      ErrorLine(1, L"Could not resolve direction of the hint pin. Resetting it: %s\n",
                ClassNameOf(hint));
      ResetObject(hintPin);
      hintPin->Release();
      return E_FAIL;
    }
    SPinInfo info{};
    // This reference is owned from here on and given back at the end through start.
    if (hintPin->QueryPinInfo(&info) == S_OK) start = info.pFilter;
    if (!start) {
      ErrorLine(2, L"Hint was a pin with no filter. Resetting it: %s\n", ClassNameOf(hint));
      ResetObject(hintPin);
      hintPin->Release();
      return S_OK;
    }
  }

  IPin* startInput = nullptr;
  if (hintPin && hintDir == PINDIR_INPUT) {
    startInput = hintPin;
    startInput->AddRef();
  } else {
    // Looks for an input of this identity on the starting filter. If there is none, the walk
    // handles that filter alone and does not go upstream.
    start->FindPinByIdentity(PINDIR_INPUT, id, id2, &startInput);
  }
  const bool oneStep = startInput == nullptr;
  SafeRelease(startInput);

  // Filters in removal leave the graph, those in cancellation stay and drop only this identity,
  // and pins are reset on filters that stay.
  std::list<IBaseFilter*> removal;       // one reference each
  std::list<IBaseFilter*> cancellation;  // one reference each
  std::list<IPin*> pins;                 // one reference each
  IBaseFilter* current = start;
  current->AddRef();
  bool first = true;
  while (current) {
    IBaseFilter* upstream = nullptr;
    IPin* input = nullptr;
    switch (current->GetFilterKind()) {
      case 1:
        if (current->GetPin(0, PINDIR_INPUT, &input) == S_OK && input) {
          current->AddRef();
          // Putting each filter at the front while walking upstream leaves the list in data flow
          // order. A kind 1 filter without an input goes to the back, so for S, A, B with B as the
          // hint the order is A, B, S.
          removal.push_front(current);
          upstream = UpstreamFilter(input);
        } else {
          current->AddRef();
          removal.push_back(current);
        }
        break;
      case 2:
        // The filter itself stays in the graph and only its input pin for this identity is reset.
        if (current->FindPinByIdentity(PINDIR_INPUT, id, id2, &input) == S_OK && input) {
          input->AddRef();
          pins.push_front(input);
          upstream = UpstreamFilter(input);
        }
        break;
      case 3:
        current->AddRef();
        cancellation.push_front(current);
        if (current->FindPinByIdentity(PINDIR_INPUT, id, id2, &input) == S_OK && input) {
          input->AddRef();
          pins.push_front(input);
          upstream = UpstreamFilter(input);
        }
        break;
      case 4:
        current->AddRef();
        // Without a second id the whole filter is removed; with one, the filter stays and is only
        // told to cancel that identity.
        if (id2 == -1)
          removal.push_back(current);
        else
          cancellation.push_front(current);
        if (current->GetPin(0, PINDIR_INPUT, &input) == S_OK && input)
          upstream = UpstreamFilter(input);
        break;
      default:
        break;
    }
    SafeRelease(input);
    current->Release();
    current = upstream;
    // Clears current, which ends the loop after the starting filter.
    if (first && oneStep) SafeRelease(current);
    first = false;
  }

  for (IBaseFilter* f : removal) {
    ResetObject(f);
    if (IPrioritizedObject* object = Query<IPrioritizedObject>(f, IID_IPrioritizedObject)) {
      // Takes the object out of the executor before the filter leaves the graph, so no further
      // work is scheduled through it.
      Remove(object);
      object->Release();
    }
    RemoveFilter(f);
  }
  // The lists still own a reference, so the filters are alive for this second reset, which runs
  // after the last of them has been taken out of the graph.
  for (IBaseFilter* f : removal) {
    ResetObject(f);
    f->Release();
  }
  for (IBaseFilter* f : cancellation) {
    f->CancelByIdentity(id, id2);
    f->Release();
  }
  for (IPin* p : pins) {
    ResetObject(p);
    p->Release();
  }
  start->Release();
  SafeRelease(hintPin);
  return S_OK;
}

void CGraphBuilderBase::OnReset() {
  // The executor is reset first, before the filters it works on are detached and released.
  ResetExecutor();
  IBaseFilter* source = nullptr;
  IBaseFilter* renderer = nullptr;
  std::map<Identity, SPipeline> pipelines;
  {
    CZorLock lock(m_BuilderMutex);
    // The rules are dropped as well, so a reused graph needs SetRules again before it can render.
    SafeRelease(m_pRules);
    source = m_pNetworkSource;
    renderer = m_pRenderer;
    m_pNetworkSource = nullptr;
    m_pRenderer = nullptr;
    // The members are moved into locals under the lock and torn down after it, so filter code is
    // not called with m_BuilderMutex held.
    pipelines.swap(m_pipelines);
  }
  for (IBaseFilter* f : {source, renderer}) {
    if (!f) continue;
    // Null arguments detach the filter from the graph before it is reset and released.
    f->JoinFilterGraph(nullptr, nullptr);
    ResetObject(f);
    f->Release();
  }
  if (m_pMasterList) ResetObject(m_pMasterList);
  for (auto& entry : pipelines)
    for (IBaseFilter* f : entry.second.filters) f->Release();
  CFilterGraphBase::OnReset();
}

void CGraphBuilderBase::OnReleaseReset() {
  // The master object list is made active again with the graph, so that a reused graph can
  // take new work.
  if (IResettable* r = Query<IResettable>(m_pMasterList, IID_IResettable)) {
    // Runs before the base class is reactivated, so the list is ready when the base class resumes.
    r->ReleaseReset();
    r->Release();
  }
  CFilterGraphBase::OnReleaseReset();
}

}  // namespace tsl
