/*
 * Links output pins to input pins, settles which allocator supplies the samples and passes samples
 * downstream. Connect drives the handshake: the peer records the link, the input end copies the
 * output end's image identity, the output end picks an allocator, and both owners are registered
 * with the graph's executor. From then on samples come from the chosen allocator and go straight
 * into the peer's input. The pin mutex guards the link, spin locks guard the offered types and the
 * input's allocator, and the lent sample has its own mutex. Disconnect clears one end only, so
 * each end needs its own call.
 */
#include "tessal/engine/base_pin.h"

#include <cstring>
#include <stdexcept>

#include "tessal/base/com_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/engine_string.h"
#include "tessal/engine/media_sample.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/engine/resumable.h"

namespace tsl {

namespace {

// The object a pin member points at, with a reference taken under the pin's lock; null
// when the member is unset.
template <class I>
I* RefUnder(CZorMutex& mutex, I* const& member) {
  // The member comes in by reference so that it is read here, under the lock, and not at the call
  // site. Reading and AddRef must share one lock scope, or another thread could release the object
  // between them.
  CZorLock lock(mutex);
  I* p = member;
  if (p) p->AddRef();
  return p;
}

// The connected peer's memory input (a reference), or null when unconnected or not given.
IMemInputPin* ConnectedInput(CZorMutex& mutex, IPin* const& connected) {
  IPin* peer = RefUnder(mutex, connected);
  IMemInputPin* input = Query<IMemInputPin>(peer, IID_IMemInputPin);
  SafeRelease(peer);
  return input;
}

// Packs the resume position into 12 bytes, lowest byte first whatever the machine's byte order:
// resume fills bytes 0 to 7 and resumeExtra bytes 8 to 11. A resume of 0x0102 gives out[0] = 0x02,
// out[1] = 0x01 and zeros up to out[7].
void WriteResumeRecord(const SMediaType& mt, std::uint8_t out[12]) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(mt.resume >> (8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(mt.resumeExtra >> (8 * i));
}

}  // namespace

// ---- CBasePin

CBasePin::CBasePin(std::int32_t dir, std::uint32_t packetTypes, const wchar_t* name,
                   IUnknown* outer, HRESULT* /*result*/)
    : CZorUnknown(name, outer), m_nDirection(dir), m_nPacketTypes(packetTypes) {}

// Only gives back the references. Leaving the executor has to happen earlier, through Disconnect
// or ResetPin, because it needs GetFilter, which is pure virtual here and cannot be called once
// the concrete pin is destroyed.
CBasePin::~CBasePin() {
  SafeRelease(m_pConnected);
  SafeRelease(m_pContext);
}

// Each class in the hierarchy answers its own interfaces and passes the rest to its base. The
// static_cast picks the right base subobject, since with several bases each interface sits at its
// own address inside the pin.
HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IPin) return ZorGetInterface(static_cast<IPin*>(this), out);
  if (iid == IID_IResettable) return ZorGetInterface(static_cast<IResettable*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

// Holds the pin mutex for the whole handshake. CompleteConnect, and Disconnect on failure, lock it
// again on the same thread, so the mutex has to be re-entrant.
HRESULT CBasePin::Connect(IPin* receiver, const SMediaType* mediaType, IUnknown* context) {
  if (!receiver || !mediaType) return E_POINTER;
  CZorLock lock(m_PinMutex);
  if (!lock.IsLocked()) return lock.Result();
  if (m_pConnected) return VFW_E_ALREADY_CONNECTED;
  // Packet types are bit masks and one shared bit is enough: 48 against 32 gives 32 and passes, 16
  // against 32 gives 0 and is refused.
  if ((receiver->GetPacketTypes() & m_nPacketTypes) == 0) {
    dprintfW(2, L"Attempt to connect pins with incompatible packet types\n");
    return VFW_E_NO_ACCEPTABLE_TYPES;
  }
  // The peer is asked before anything changes on this side, so a refusal, such as a peer that is
  // already connected, can be returned with nothing to undo.
  HRESULT hr = receiver->ReceiveConnection(this, mediaType, context);
  if (hr != S_OK) return hr;

  // Both ends now hold a reference on each other. That cycle lasts until an end is disconnected.
  receiver->AddRef();
  m_pConnected = receiver;
  m_mt = *mediaType;
  if (context) context->AddRef();
  m_pContext = context;

  // Whichever end started the connection, the input end completes first. The identity is therefore
  // accepted before the output end begins to look for an allocator.
  if (m_nDirection == PINDIR_OUTPUT) {
    hr = receiver->CompleteConnect(this);
    if (hr == S_OK) hr = CompleteConnect(receiver);
  } else {
    hr = CompleteConnect(receiver);
    if (hr == S_OK) hr = receiver->CompleteConnect(this);
  }
  // The test is against S_OK and not FAILED because CompleteConnect can return plain Win32 codes
  // such as ERROR_INVALID_PARAMETER, which is positive and would count as success. Both ends have
  // recorded the link by now, so both must be disconnected.
  if (hr != S_OK) {
    receiver->Disconnect();
    Disconnect();
    return hr;
  }

  // The resume record goes to the filter at the input end: the receiver's filter when this pin is
  // the output, otherwise this pin's own. It is applied only if that filter's class index equals
  // the one in the media type. The result of ResumePin is not checked, so a failed resume leaves
  // the connection standing.
  if (mediaType->HasResumeRecord()) {
    IBaseFilter* target = nullptr;
    if (m_nDirection == PINDIR_OUTPUT) {
      SPinInfo info{};
      if (receiver->QueryPinInfo(&info) == S_OK) target = info.pFilter;
    } else {
      GetFilter(&target);
    }
    if (target) {
      IResumableFilter* resumable = Query<IResumableFilter>(target, IID_IResumableFilter);
      IClass* cls = Query<IClass>(target, IID_IClass);
      if (resumable && cls && cls->GetClassIndex() == mediaType->ResumeClass()) {
        std::uint8_t record[12];
        WriteResumeRecord(*mediaType, record);
        resumable->ResumePin(record, static_cast<IPin*>(this));
      }
      SafeRelease(resumable);
      SafeRelease(cls);
      target->Release();
    }
  }

  // Registration comes last, when both ends are complete and the resume position has been handed
  // over, because the executor may run an owner once it has been added.
  receiver->RegisterWithExecutor();
  RegisterWithExecutor();
  return S_OK;
}

// Copies the peer's image identity to this pin's owner, at the input end only. The extended
// interface is tried first, and if the peer has it, its outcome is final and the plain one is not
// tried. A peer with neither interface connects with the identity left as it was.
HRESULT CBasePin::CompleteConnect(IPin* peer) {
  if (!peer) return E_POINTER;
  if (m_nDirection != PINDIR_INPUT) return S_OK;
  CZorLock lock(m_PinMutex);
  if (!lock.IsLocked()) return lock.Result();

  if (IImageIdentEx* peerEx = Query<IImageIdentEx>(peer, IID_IImageIdentEx)) {
    IImageIdentEx* own = Query<IImageIdentEx>(GetOwner(), IID_IImageIdentEx);
    HRESULT hr = ERROR_INVALID_PARAMETER;
    if (own) {
      std::int32_t id = -1, id2 = -1;
      hr = peerEx->GetIdentEx(&id, &id2);
      // An id of -1 means not set, and one unset half spoils the pair: ids 3 and -1 give
      // ERROR_INVALID_PARAMETER, which makes Connect undo the link.
      if (SUCCEEDED(hr))
        hr = (id == -1 || id2 == -1) ? static_cast<HRESULT>(ERROR_INVALID_PARAMETER)
                                     : own->SetIdentEx(id, id2);
      own->Release();
    }
    peerEx->Release();
    return hr;
  }
  if (IImageIdent* peerId = Query<IImageIdent>(peer, IID_IImageIdent)) {
    IImageIdent* own = Query<IImageIdent>(GetOwner(), IID_IImageIdent);
    HRESULT hr = ERROR_INVALID_PARAMETER;
    if (own) {
      std::int32_t id = -1;
      hr = peerId->GetIdent(&id);
      if (SUCCEEDED(hr))
        hr = id == -1 ? static_cast<HRESULT>(ERROR_INVALID_PARAMETER) : own->SetIdent(id);
      own->Release();
    }
    peerId->Release();
    return hr;
  }
  return S_OK;
}

IPrioritizedObject* CBasePin::OwnerPrioritizedObject() {
  return Query<IPrioritizedObject>(GetOwner(), IID_IPrioritizedObject);
}

// Returns S_OK even when nothing is registered, so an owner without prioritized work, a work type
// of ETYP_NONE or a graph without an executor does not stand in the way of a connection.
HRESULT CBasePin::RegisterWithExecutor() {
  IPrioritizedObject* object = OwnerPrioritizedObject();
  if (!object) return S_OK;
  EWorkType type = ETYP_NONE;
  if (object->GetWorkType(&type) == S_OK && type != ETYP_NONE) {
    if (IGraphExecutor* executor = GetGraphExecutor()) {
      executor->Add(type, object);
      executor->Release();
    }
  }
  object->Release();
  return S_OK;
}

HRESULT CBasePin::IsConnectedTo(IPin* pin) {
  CZorLock lock(m_PinMutex);
  // The first test matters for a null argument: on an unconnected pin both pointers would be
  // equal, yet the answer has to be S_FALSE.
  return m_pConnected && m_pConnected == pin ? S_OK : S_FALSE;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  CZorLock lock(m_PinMutex);
  *pin = m_pConnected;
  // An unconnected pin still answers S_OK, with a null pointer, so callers must test the pointer
  // and not just the result. A pin that is returned carries a reference for the caller to release.
  if (m_pConnected) m_pConnected->AddRef();
  return S_OK;
}

// The passive half of Connect, called by the peer. It records the link without comparing packet
// types, which Connect has already done, and leaves identity and allocator to CompleteConnect.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const SMediaType* mediaType,
                                    IUnknown* context) {
  if (!connector || !mediaType) return E_POINTER;
  CZorLock lock(m_PinMutex);
  if (!lock.IsLocked()) return lock.Result();
  if (m_pConnected) return ERROR_INVALID_STATE;
  connector->AddRef();
  m_pConnected = connector;
  m_mt = *mediaType;
  if (context) context->AddRef();
  m_pContext = context;
  return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(SMediaType* mediaType, IUnknown** context) {
  if (!mediaType) return E_POINTER;
  CZorLock lock(m_PinMutex);
  if (!m_pConnected) return ERROR_INVALID_STATE;
  *mediaType = m_mt;
  if (context) {
    *context = m_pContext;
    if (m_pContext) m_pContext->AddRef();
  }
  return S_OK;
}

HRESULT CBasePin::QueryDirection(std::int32_t* dir) {
  if (!dir) return E_POINTER;
  *dir = m_nDirection;
  return S_OK;
}

// Succeeds even if no filter is found, leaving pFilter null. A filter that is returned carries a
// reference the caller must release, as Connect does with its target.
HRESULT CBasePin::QueryPinInfo(SPinInfo* info) {
  if (!info) return E_POINTER;
  info->pFilter = nullptr;
  GetFilter(&info->pFilter);
  info->dir = m_nDirection;
  info->packetTypes = GetPacketTypes();
  info->reserved = 0;
  return S_OK;
}

// Either mediaType or count may be null, but not both. The count is written before the index is
// checked, so a caller can learn it from a call that fails: with 2 types, index 2 sets count to 2
// and returns ERROR_INVALID_PARAMETER.
HRESULT CBasePin::EnumMediaTypes(SMediaType* mediaType, std::uint32_t index,
                                 std::uint32_t* count, IUnknown** context) {
  if (!mediaType && !count) return ERROR_INVALID_PARAMETER;
  SMediaType copy;
  IUnknown* ctx = nullptr;
  {
    m_MediaTypeLock.Lock();
    const std::uint32_t n = static_cast<std::uint32_t>(m_mediaTypes.size());
    if (count) *count = n;
    if (index >= n) {
      m_MediaTypeLock.Unlock();
      return ERROR_INVALID_PARAMETER;
    }
    copy = m_mediaTypes[index];
    if (context) {
      ctx = m_pContext;
      if (ctx) ctx->AddRef();
    }
    m_MediaTypeLock.Unlock();
  }
  // The filter adds its resume position to the local copy, so the stored offer stays unchanged.
  // This runs after the spin lock is released because it calls into the filter, which may take
  // long or call back into the pin.
  if (m_nDirection == PINDIR_OUTPUT) {
    IBaseFilter* filter = nullptr;
    GetFilter(&filter);
    if (IResumableFilter* resumable = Query<IResumableFilter>(filter, IID_IResumableFilter)) {
      resumable->FillResumeRecord(&copy, static_cast<IPin*>(this));
      resumable->Release();
    }
    SafeRelease(filter);
  }
  if (mediaType) *mediaType = copy;
  if (context) *context = ctx;
  return S_OK;
}

// Moves the two references out to the caller instead of releasing them here, since a release can
// run a destructor and should wait until the caller's lock scope has ended.
void CBasePin::ClearConnectionLocked(IPin** peer, IUnknown** context) {
  *peer = m_pConnected;
  *context = m_pContext;
  m_pConnected = nullptr;
  m_pContext = nullptr;
  m_mt = SMediaType();
}

HRESULT CBasePin::BreakConnection() {
  IPin* peer = nullptr;
  IUnknown* context = nullptr;
  {
    CZorLock lock(m_PinMutex);
    if (!lock.IsLocked()) return lock.Result();
    if (!m_pConnected) return S_FALSE;
    // This virtual call lets derived pins drop what belongs to the connection: an output pin its
    // allocator and input, a single-sample pin its lent sample. It runs while the link is still
    // recorded.
    RemoveFromExecutor();
    ClearConnectionLocked(&peer, &context);
  }
  SafeRelease(peer);
  SafeRelease(context);
  return S_OK;
}

// The executor is found through the filter's graph, so this must run while the filter is still in
// that graph. Afterwards GetGraphExecutor returns null and nothing is removed.
void CBasePin::RemoveOwnerFromExecutor() {
  IPrioritizedObject* object = OwnerPrioritizedObject();
  if (!object) return;
  if (IGraphExecutor* executor = GetGraphExecutor()) {
    executor->Remove(object);
    executor->Release();
  }
  object->Release();
}

HRESULT CBasePin::RemoveFromExecutor() {
  RemoveOwnerFromExecutor();
  return S_OK;
}

// Clears the fields again after Disconnect because BreakConnection returns early on an unconnected
// pin, while SetMediaTypes can have stored a context without any connection. The swapped-out type
// list is freed on return, after the spin lock is released.
void CBasePin::ResetPin() {
  RemoveOwnerFromExecutor();
  Disconnect();
  IPin* peer = nullptr;
  IUnknown* context = nullptr;
  {
    CZorLock lock(m_PinMutex);
    ClearConnectionLocked(&peer, &context);
  }
  SafeRelease(peer);
  SafeRelease(context);
  std::vector<SMediaType> dropped;
  m_MediaTypeLock.Lock();
  dropped.swap(m_mediaTypes);
  m_MediaTypeLock.Unlock();
}

// Goes from filter to graph to the graph's event sink, releasing each step once the next is held.
// With no sink the result is that of QueryFilterInfo, so S_OK does not prove that anyone was told.
HRESULT CBasePin::NotifyEvent(std::uint32_t code, std::int32_t p1, std::int32_t p2,
                              std::int64_t p3, const wchar_t* text, IUnknown* extra) {
  IBaseFilter* filter = nullptr;
  GetFilter(&filter);
  if (!filter) return S_FALSE;
  SFilterInfo info{};
  HRESULT hr = filter->QueryFilterInfo(&info);
  filter->Release();
  IMediaEventSink* sink = Query<IMediaEventSink>(info.pGraph, IID_IMediaEventSink);
  SafeRelease(info.pGraph);
  if (!sink) return hr;
  CTslString* string = nullptr;
  IUnknown* textObject = nullptr;
  // Null and empty text are both passed on as a null object. Otherwise the pin holds its own
  // reference on the string during Notify, and a sink that wants to keep it must take another.
  if (text && *text) {
    string = new CTslString(text);
    string->NonDelegatingAddRef();
    textObject = static_cast<IString*>(string);
  }
  hr = sink->Notify(code, p1, p2, p3, textObject, extra);
  if (string) string->NonDelegatingRelease();
  sink->Release();
  return hr;
}

IGraphExecutor* CBasePin::GetGraphExecutor() {
  IBaseFilter* filter = nullptr;
  GetFilter(&filter);
  if (!filter) return nullptr;
  SFilterInfo info{};
  const HRESULT hr = filter->QueryFilterInfo(&info);
  filter->Release();
  if (hr != S_OK || !info.pGraph) {
    SafeRelease(info.pGraph);
    return nullptr;
  }
  IGraphExecutor* executor = Query<IGraphExecutor>(info.pGraph, IID_IGraphExecutor);
  info.pGraph->Release();
  return executor;
}

// Builds the new list before taking the spin lock, so copying stays outside it, and an exception
// leaves the old offer in place. A null array or a count of 0 empties the list.
void CBasePin::SetMediaTypes(const SMediaType* types, std::uint32_t count, IUnknown* context) {
  if (count > kMaxMediaTypes) throw std::length_error("too many media types");
  std::vector<SMediaType> fresh;
  if (types && count) fresh.assign(types, types + count);
  // The new context gains its reference before the old one is released, so passing the current
  // context again does not destroy it.
  if (context) context->AddRef();
  IUnknown* old = nullptr;
  m_MediaTypeLock.Lock();
  m_mediaTypes.swap(fresh);
  old = m_pContext;
  m_pContext = context;
  m_MediaTypeLock.Unlock();
  SafeRelease(old);
}

// ---- CIdentPin

HRESULT CIdentPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // These two interfaces are what CBasePin::CompleteConnect asks both ends for when an input pin
  // copies its peer's identity.
  if (iid == IID_IImageIdentEx)
    return ZorGetInterface(static_cast<IImageIdentEx*>(this), out);
  if (iid == IID_IImageIdent) return ZorGetInterface(static_cast<IImageIdent*>(this), out);
  return CBasePin::NonDelegatingQueryInterface(iid, out);
}

// ---- CBaseInputPin

CBaseInputPin::CBaseInputPin(std::uint32_t packetTypes, const wchar_t* name, IUnknown* outer,
                             HRESULT* result)
    : CIdentPin(PINDIR_INPUT, packetTypes, name, outer, result) {}

CBaseInputPin::~CBaseInputPin() {
  SafeRelease(m_pAllocator);
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IMemInputPin) return ZorGetInterface(static_cast<IMemInputPin*>(this), out);
  return CIdentPin::NonDelegatingQueryInterface(iid, out);
}

// Fails until NotifyAllocator has stored an allocator, and that failure is what makes the output
// pin's DecideAllocator supply one. A stored allocator survives Disconnect and is offered again on
// the next connection; ResetPin clears it.
HRESULT CBaseInputPin::GetAllocator(IMediaSampleAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = GetAgreedAllocator();
  return *allocator ? S_OK : VFW_E_NO_ALLOCATOR;
}

IMediaSampleAllocator* CBaseInputPin::GetAgreedAllocator() {
  m_AllocatorLock.Lock();
  IMediaSampleAllocator* a = m_pAllocator;
  if (a) a->AddRef();
  m_AllocatorLock.Unlock();
  return a;
}

// Takes the new reference before dropping the old one, so being told of the same allocator twice
// is harmless. The old one is released outside the spin lock because that may destroy it.
HRESULT CBaseInputPin::NotifyAllocator(IMediaSampleAllocator* allocator, std::int32_t) {
  if (allocator) allocator->AddRef();
  m_AllocatorLock.Lock();
  IMediaSampleAllocator* old = m_pAllocator;
  m_pAllocator = allocator;
  m_AllocatorLock.Unlock();
  SafeRelease(old);
  return S_OK;
}

// Wraps the sample in an array of one, so derived pins need only supply ReceiveMultiple. S_OK with
// a processed count of 0 becomes S_FALSE.
HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
  std::int32_t processed = 0;
  IMediaSample* samples[1] = {sample};
  const HRESULT hr = ReceiveMultiple(samples, 1, &processed);
  if (hr != S_OK) return hr;
  return processed == 1 ? S_OK : S_FALSE;
}

void CBaseInputPin::ResetPin() {
  NotifyAllocator(nullptr, 0);
  CBasePin::ResetPin();
}

// ---- CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(std::uint32_t packetTypes, const wchar_t* name, IUnknown* outer,
                               HRESULT* result)
    : CIdentPin(PINDIR_OUTPUT, packetTypes, name, outer, result) {}

CBaseOutputPin::~CBaseOutputPin() {
  SafeRelease(m_pAllocator);
  SafeRelease(m_pInputPin);
}

void CBaseOutputPin::DropAllocatorAndInput() {
  IMediaSampleAllocator* allocator = nullptr;
  IMemInputPin* input = nullptr;
  {
    CZorLock lock(m_PinMutex);
    allocator = m_pAllocator;
    input = m_pInputPin;
    m_pAllocator = nullptr;
    m_pInputPin = nullptr;
  }
  SafeRelease(allocator);
  SafeRelease(input);
}

// Runs the base step, then stores the peer's sample input, then the allocator agreed with it. A
// peer without IMemInputPin fails here, and Connect then undoes both ends.
HRESULT CBaseOutputPin::CompleteConnect(IPin* receiver) {
  HRESULT hr = CBasePin::CompleteConnect(receiver);
  if (hr != S_OK) return hr;
  IMemInputPin* input = Query<IMemInputPin>(receiver, IID_IMemInputPin);
  {
    CZorLock lock(m_PinMutex);
    SafeRelease(m_pInputPin);
    m_pInputPin = input;
  }
  if (!input) return ERROR_INVALID_PARAMETER;
  IMediaSampleAllocator* allocator = nullptr;
  // DecideAllocator leaves a null pointer on failure, so the assignment below also clears an
  // allocator left from before.
  hr = DecideAllocator(input, &allocator);
  CZorLock lock(m_PinMutex);
  SafeRelease(m_pAllocator);
  m_pAllocator = allocator;
  return hr;
}

HRESULT CBaseOutputPin::BreakConnection() {
  const HRESULT hr = CBasePin::BreakConnection();
  // The base call has usually done this already through the virtual RemoveFromExecutor. Repeating
  // it does no harm, since the fields are null by then.
  if (hr == S_OK) DropAllocatorAndInput();
  return hr;
}

HRESULT CBaseOutputPin::RemoveFromExecutor() {
  DropAllocatorAndInput();
  return CBasePin::RemoveFromExecutor();
}

void CBaseOutputPin::ResetPin() {
  Disconnect();
  CBasePin::ResetPin();
}

HRESULT CBaseOutputPin::GetSample(IMediaSample** sample, std::uint32_t size) {
  // The local reference keeps the allocator alive through the call even if another thread
  // disconnects the pin, and the pin mutex is not held while the allocator works.
  IMediaSampleAllocator* a = RefUnder(m_PinMutex, m_pAllocator);
  if (!a) return E_NOINTERFACE;
  const HRESULT hr = a->GetSample(sample, size);
  a->Release();
  return hr;
}

HRESULT CBaseOutputPin::GetDefaultSample(IMediaSample** sample) {
  IMediaSampleAllocator* a = RefUnder(m_PinMutex, m_pAllocator);
  if (!a) return E_NOINTERFACE;
  const HRESULT hr = a->GetDefaultSample(sample);
  a->Release();
  return hr;
}

HRESULT CBaseOutputPin::ReturnSample(IMediaSample* sample) {
  IMediaSampleAllocator* a = RefUnder(m_PinMutex, m_pAllocator);
  if (!a) return E_NOINTERFACE;
  const HRESULT hr = a->ReturnSample(sample);
  a->Release();
  return hr;
}

// Looks up the input from the connected peer on each call and holds a reference on it, not the pin
// mutex, during Receive. A slow receiver therefore does not block calls that need this pin's
// mutex.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  IMemInputPin* input = ConnectedInput(m_PinMutex, m_pConnected);
  if (!input) return VFW_E_NOT_CONNECTED;
  const HRESULT hr = input->Receive(sample);
  input->Release();
  return hr;
}

HRESULT CBaseOutputPin::DeliverMultiple(IMediaSample** samples, std::int32_t count,
                                        std::int32_t* processed) {
  IMemInputPin* input = ConnectedInput(m_PinMutex, m_pConnected);
  if (!input) return VFW_E_NOT_CONNECTED;
  const HRESULT hr = input->ReceiveMultiple(samples, count, processed);
  input->Release();
  return hr;
}

// The input's own allocator wins. Only if it has none does this pin obtain one through
// InitAllocator and announce it with NotifyAllocator. On success the caller owns one reference; on
// failure the pointer is null.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* input,
                                        IMediaSampleAllocator** allocator) {
  if (!input || !allocator) return E_POINTER;
  *allocator = nullptr;
  if (SUCCEEDED(input->GetAllocator(allocator))) return S_OK;
  SafeRelease(*allocator);
  HRESULT hr = InitAllocator(allocator);
  if (SUCCEEDED(hr)) hr = input->NotifyAllocator(*allocator, 0);
  if (SUCCEEDED(hr)) return S_OK;
  SafeRelease(*allocator);
  return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMediaSampleAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  IBaseFilter* filter = nullptr;
  GetFilter(&filter);
  if (!filter) return E_FAIL;
  SFilterInfo info{};
  const HRESULT hr = filter->QueryFilterInfo(&info);
  filter->Release();
  // A filter outside any graph gets a private allocator, and the reference added here belongs to
  // the caller. A pin without a filter has already failed with E_FAIL.
  if (hr != S_OK || !info.pGraph) {
    SafeRelease(info.pGraph);
    auto* made = new (std::nothrow) CMediaSampleAllocator;
    if (!made) return E_FAIL;
    made->NonDelegatingAddRef();
    *allocator = made;
    return S_OK;
  }
  const HRESULT got = info.pGraph->GetAllocator(allocator);
  info.pGraph->Release();
  return got;
}

// ---- CSourceStreamPin

CSourceStreamPin::CSourceStreamPin(std::uint32_t packetTypes, const wchar_t* name,
                                   IUnknown* outer, HRESULT* result)
    : CBaseOutputPin(packetTypes, name, outer, result) {}

CSourceStreamPin::~CSourceStreamPin() = default;

HRESULT CSourceStreamPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // IID_IUnknown is kept from the prioritized node because COM requires an object to return the
  // same IUnknown pointer every time; the object base supplies it.
  if (iid != IID_IUnknown && QueryPrioritizedInterface(iid, out) == S_OK) return S_OK;
  return CBaseOutputPin::NonDelegatingQueryInterface(iid, out);
}

HRESULT CSourceStreamPin::Execute(EWorkType) {
  m_nExecuteCount.fetch_add(1);
  const HRESULT hr = InnerExecute();
  // S_FALSE counts as a normal outcome and raises no event. The original result is returned either
  // way, whatever NotifyEvent returns.
  if (hr != S_OK && hr != S_FALSE) {
    std::int32_t id = -1, id2 = -1;
    GetIdentEx(&id, &id2);
    // Packs both ids into 64 bits, id in the upper half: ids 1 and 2 give 0x0000000100000002. The
    // casts to 32-bit unsigned come first because a negative id2 such as -1 would otherwise be
    // sign-extended and overwrite the upper half with ones.
    const std::int64_t identity = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)) << 32) |
        static_cast<std::uint32_t>(id2));
    NotifyEvent(EC_OBJECT_FAILED, hr, 0, identity, L"Inner Execute failed",
                static_cast<IPin*>(this));
  }
  return hr;
}

// The base step takes the owner out of the executor first, so the prioritized state is cleared
// only after that.
void CSourceStreamPin::ResetPin() {
  CBaseOutputPin::ResetPin();
  ClearPrioritized();
}

// ---- CSingleSampleInputPin

CSingleSampleInputPin::CSingleSampleInputPin(const wchar_t* name, IUnknown* outer,
                                             HRESULT* result)
    : CBaseInputPin(kSingleSamplePacketType, name, outer, result) {}

CSingleSampleInputPin::~CSingleSampleInputPin() {
  SafeRelease(m_pSample);
  SafeRelease(m_pGraphAllocator);
}

HRESULT CSingleSampleInputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IMediaSampleAllocator)
    return ZorGetInterface(static_cast<IMediaSampleAllocator*>(this), out);
  return CBaseInputPin::NonDelegatingQueryInterface(iid, out);
}

// Offers the pin itself as allocator. The upstream DecideAllocator then succeeds at once and does
// not create or announce another, and the output pin's GetSample calls arrive at this class.
HRESULT CSingleSampleInputPin::GetAllocator(IMediaSampleAllocator** allocator) {
  if (!allocator) return E_POINTER;
  return ZorGetInterface(static_cast<IMediaSampleAllocator*>(this),
                         reinterpret_cast<void**>(allocator));
}

HRESULT CSingleSampleInputPin::GetSample(IMediaSample** sample, std::uint32_t size) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  CZorLock lock(m_SampleMutex);
  if (!lock.IsLocked()) return lock.Result();
  // A fresh sample is fetched only when none is lent. The filter must be in a graph for that, even
  // if the graph's allocator is already cached from an earlier call.
  if (!m_pSample) {
    IBaseFilter* filter = nullptr;
    GetFilter(&filter);
    if (!filter) return E_FAIL;
    SFilterInfo info{};
    HRESULT hr = filter->QueryFilterInfo(&info);
    filter->Release();
    if (hr != S_OK) {
      SafeRelease(info.pGraph);
      return hr;
    }
    if (!info.pGraph) return E_FAIL;
    if (!m_pGraphAllocator) {
      hr = info.pGraph->GetAllocator(&m_pGraphAllocator);
      if (hr != S_OK || !m_pGraphAllocator) {
        info.pGraph->Release();
        return hr != S_OK ? hr : E_FAIL;
      }
    }
    info.pGraph->Release();
    hr = m_pGraphAllocator->GetSample(&m_pSample, size);
    if (hr != S_OK || !m_pSample) {
      // The call wrote straight into the member, so it is cleared on failure; otherwise the next
      // GetSample would take it for a lent sample.
      m_pSample = nullptr;
      return hr != S_OK ? hr : E_FAIL;
    }
  }
  // A lent sample is not exchanged for a larger one: with 4096 bytes lent, a request for 8192
  // fails until the sample is returned or forgotten.
  if (m_pSample->GetSize() < size) return E_FAIL;
  // The caller gets a reference of its own beside the pin's, so it must release the sample even
  // though the pin keeps lending it.
  m_pSample->AddRef();
  *sample = m_pSample;
  return S_OK;
}

// Ends the loan if this is the lent sample, and passes any sample on to the graph's allocator. The
// pin's own reference is released only after that call, which keeps the sample alive during it.
// Without a cached allocator the result is ERROR_INVALID_PARAMETER.
HRESULT CSingleSampleInputPin::ReturnSample(IMediaSample* sample) {
  if (!sample) return ERROR_INVALID_PARAMETER;
  IMediaSample* dropped = nullptr;
  IMediaSampleAllocator* allocator = nullptr;
  {
    CZorLock lock(m_SampleMutex);
    if (sample == m_pSample) {
      dropped = m_pSample;
      m_pSample = nullptr;
    }
    allocator = m_pGraphAllocator;
    if (allocator) allocator->AddRef();
  }
  HRESULT hr = ERROR_INVALID_PARAMETER;
  if (allocator) {
    hr = allocator->ReturnSample(sample);
    allocator->Release();
  }
  SafeRelease(dropped);
  return hr;
}

std::uint32_t CSingleSampleInputPin::GetSampleSize() {
  CZorLock lock(m_SampleMutex);
  return m_pSample ? m_pSample->GetSize() : 0;
}

// Keeps the cached graph allocator, unlike DropLentSample, so the next GetSample can take a new
// sample from it directly.
void CSingleSampleInputPin::ForgetLentSample() {
  IMediaSample* sample = nullptr;
  {
    CZorLock lock(m_SampleMutex);
    if (!lock.IsLocked()) return;
    sample = m_pSample;
    m_pSample = nullptr;
  }
  SafeRelease(sample);
}

// Empties both members under the lock and works on the local copies afterwards. The sample goes
// back to the allocator before either reference is released, so both are alive during the call.
void CSingleSampleInputPin::DropLentSample() {
  IMediaSample* sample = nullptr;
  IMediaSampleAllocator* allocator = nullptr;
  {
    CZorLock lock(m_SampleMutex);
    sample = m_pSample;
    allocator = m_pGraphAllocator;
    m_pSample = nullptr;
    m_pGraphAllocator = nullptr;
  }
  if (sample && allocator) allocator->ReturnSample(sample);
  SafeRelease(sample);
  SafeRelease(allocator);
}

// Disconnect arrives here through BreakConnection, so breaking a connection also gives the lent
// sample back.
HRESULT CSingleSampleInputPin::RemoveFromExecutor() {
  CBaseInputPin::RemoveFromExecutor();
  DropLentSample();
  return S_OK;
}

void CSingleSampleInputPin::ResetPin() {
  CBaseInputPin::ResetPin();
  // Needed although the base reset disconnects: on an unconnected pin BreakConnection returns
  // before it reaches RemoveFromExecutor, and a sample could stay lent.
  DropLentSample();
}

}  // namespace tsl
