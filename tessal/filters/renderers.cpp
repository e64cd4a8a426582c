/*
 * Two end points of a filter graph live here: one hands samples to registered callbacks, the other
 * writes them to server network channels. On the callback side a pin passes its sample straight
 * through to the renderer. On the network side a pin only queues samples, and a later Execute
 * takes one from the queue, sends it and may adjust the pin's priority. Network channels are
 * chosen per identity in rotation and kept until that identity's last or failure packet. Both
 * renderers send pending failure messages ahead of new samples, and both read time through one
 * replaceable tick function.
 */
#include "tessal/filters/renderers.h"

#include <new>

#include "platform/base/clock.h"
#include "tessal/base/com_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/metadata_object.h"
#include "tessal/engine/object_list.h"

namespace tsl {

const IID IID_IFilterAnalysis = {
    0x508E07A4, 0xAF78, 0x4F3A, {0xBB, 0x2A, 0xBD, 0x0C, 0x0C, 0x0C, 0x02, 0xE5}};
const IID IID_IRenderFilterCallbackInterface = {
    0x6A0D8C52, 0x1E4B, 0x4C2F, {0x9D, 0x3A, 0x7B, 0x5E, 0x2F, 0x8C, 0x4D, 0x11}};
const IID IID_INetworkRenderer = {
    0x3FD9F1D7, 0xECDF, 0x4E7E, {0xB4, 0x7C, 0x49, 0x72, 0x82, 0x49, 0x5E, 0xE0}};

namespace {

// One tick source serves the whole file, so a replacement set through CRQSRenderer::SetTickSource
// also changes the times that CNetworkRenderer measures. It is atomic because it can be swapped
// while other threads read it.
std::atomic<std::uint32_t (*)()> g_tick{&plat::TickCount};
std::uint32_t Tick() { return g_tick.load()(); }

// One meter is shared by the network input pins, so a reset of one pin restarts the window for the
// others as well. It is allocated and never deleted, which keeps it usable while static objects
// are being destroyed.
CExternalThroughput& PinStatistics() {
  static CExternalThroughput* meter = new CExternalThroughput(true);
  return *meter;
}

// Packs both ids into one event parameter, the first in the upper half: 5 and 7 give
// 0x0000000500000007. Going through uint32_t stops a negative second id from spreading its sign
// bits over the first.
std::int64_t IdentityParameter(IUnknown* object) {
  std::int32_t id = -1, id2 = -1;
  ReadImageIdentity(object, &id, &id2);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)) << 32) |
                                   static_cast<std::uint32_t>(id2));
}

// The extra data of a pin's connection (its context's IMetaObject), with a reference.
IMetaObject* ConnectionExtra(IPin* pin) {
  SMediaType mt;
  IUnknown* context = nullptr;
  if (pin->ConnectionMediaType(&mt, &context) != S_OK || !context) return nullptr;
  IMetaObject* meta = Query<IMetaObject>(context, IID_IMetaObject);
  // The queried interface holds its own reference, so the context can go before the result is
  // returned.
  context->Release();
  return meta;
}

}  // namespace

// On S_OK the caller owns a reference to a non-null allocator. A graph that reports success but
// delivers nothing is turned into E_FAIL, so callers need to test the result alone.
HRESULT GraphAllocatorOf(CBaseFilter* filter, IMediaSampleAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  IFilterGraph* graph = filter->GetGraph();
  if (!graph) return E_FAIL;
  HRESULT hr = graph->GetAllocator(allocator);
  graph->Release();
  if (hr == S_OK && !*allocator) hr = E_FAIL;
  return hr;
}

// Adjusts the priority when a transfer crosses into another band of the table. `previous` is where
// the last step ended and `position` where this one ends; if both fall into the same band nothing
// happens, so a band's value is applied once and not per chunk.
void ApplyProgressPriority(IPrioritizedObject* item, const std::uint8_t* table,
                           std::uint64_t position, std::uint64_t previous, std::uint64_t total) {
  if (!item || !table || total == 0) return;
  const std::uint8_t* band = FindStepAtOrBelow(table, total, position);
  if (!band) return;
  // A start at 0 counts as having no band yet, so the first chunk takes on the value of whatever
  // band it reaches.
  const std::uint8_t* before = previous == 0 ? nullptr : FindStepAtOrBelow(table, total, previous);
  if (band == before) return;
  std::uint64_t value = 0;
  // The value is stored little-endian in bytes 8 to 15 of the entry, so it is read from the top
  // byte down. Bytes E8 03 followed by six zeros give 1000, and -1000 is passed on.
  for (int i = 7; i >= 0; --i) value = (value << 8) | band[8 + i];
  item->AdjustPriority(-static_cast<std::int64_t>(value));
}

// ---- CRQSInputPin

CRQSInputPin::CRQSInputPin(CRQSRenderer* renderer)
    : TInputPin<CRQSRenderer, CSingleSampleInputPin>(renderer, L"CRQSInputPin", nullptr,
                                                      nullptr) {}

// Takes exactly one sample per call and renders it on the calling thread. GetRendererObject
// returns a reference, which has to be given back on the way out.
HRESULT CRQSInputPin::ReceiveMultiple(IMediaSample** samples, std::int32_t count,
                                      std::int32_t* processed) {
  CZorLock lock(GetResetLock());
  if (!lock.IsLocked()) return lock.Result();
  if (!samples) return E_POINTER;
  if (count != 1) return ERROR_INVALID_PARAMETER;
  CRQSRenderer* renderer = GetRendererObject();
  if (!renderer) return E_FAIL;
  if (m_bFirstDelivery) {
    // Cleared before the attempt, so a missing allocator or a failed format sample is not tried
    // again on the next delivery.
    m_bFirstDelivery = false;
    if (IMetaObject* extra = ConnectionExtra(this)) {
      if (IMediaSampleAllocator* allocator = renderer->GetGraphAllocator()) {
        std::int32_t id = -1, id2 = -1;
        GetIdentEx(&id, &id2);
        if (IMediaSample* format = MakeFormatDataSample(allocator, id, id2, extra)) {
          // The format sample goes ahead of the first real one. Its count and result are not
          // passed on, because the caller asked about its own sample only.
          renderer->Receive(this, &format, 1, nullptr);
          format->Release();
        }
        allocator->Release();
      }
      extra->Release();
    }
  }
  const HRESULT hr = renderer->Receive(this, samples, 1, processed);
  // This includes S_FALSE, which Receive returns after a sample flagged as the last.
  if (hr != S_OK) ForgetLentSample();
  renderer->NonDelegatingRelease();
  return hr;
}

void CRQSInputPin::OnReset() {
  ForgetRenderer();
  ResetPin();
  SetIdentEx(-1, -1);
  m_bFirstDelivery = false;
}

// ---- CRQSRenderer

CRQSRenderer::CRQSRenderer(IUnknown* outer) : TBaseRenderer(L"CRQSRenderer", outer) {
  m_nLastActivity.store(Tick());
}

// The graph and the pins are let go first; the callbacks are released after that, since the set
// owns one reference to each entry.
CRQSRenderer::~CRQSRenderer() {
  LeaveGraph();
  ResetRenderer();
  for (auto* c : m_callbacks) c->Release();
}

void CRQSRenderer::SetTickSource(std::uint32_t (*tick)()) {
  g_tick.store(tick ? tick : &plat::TickCount);
}

// `result` is written only when the allocation fails, so the caller must preset it to a success
// value.
IZorNonDelegatingUnknown* CRQSRenderer::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* r = new (std::nothrow) CRQSRenderer(outer);
  if (!r && result) *result = E_OUTOFMEMORY;
  return static_cast<CZorUnknown*>(r);
}

HRESULT CRQSRenderer::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IRenderFilter) return ZorGetInterface(static_cast<IRenderFilter*>(this), out);
  if (iid == IID_IClass) return ZorGetInterface(static_cast<IClass*>(this), out);
  if (iid == IID_IFilterAnalysis) return ZorGetInterface(static_cast<IFilterAnalysis*>(this), out);
  return TBaseRenderer::NonDelegatingQueryInterface(iid, out);
}

// Query returns a reference, and a successful insert hands it over to the set. A callback that is
// already registered gives S_FALSE and the extra reference is dropped, so one RemoveCallback is
// enough to undo repeated calls.
HRESULT CRQSRenderer::SetCallback(IUnknown* callback) {
  if (!callback) return E_POINTER;
  auto* face = Query<IRenderFilterCallbackInterface>(callback, IID_IRenderFilterCallbackInterface);
  if (!face) return E_NOINTERFACE;
  CZorLock lock(m_CallbackMutex);
  if (!lock.IsLocked()) {
    face->Release();
    return lock.Result();
  }
  if (!m_callbacks.insert(face).second) {
    face->Release();
    return S_FALSE;
  }
  return S_OK;
}

// Two references are involved: the one Query just took to find the entry and the one the set has
// held since SetCallback. Both are released after the lock is left, because a final release may
// run foreign code that calls back into this renderer.
HRESULT CRQSRenderer::RemoveCallback(IUnknown* callback) {
  if (!callback) return E_POINTER;
  auto* face = Query<IRenderFilterCallbackInterface>(callback, IID_IRenderFilterCallbackInterface);
  if (!face) return S_FALSE;
  IRenderFilterCallbackInterface* removed = nullptr;
  {
    CZorLock lock(m_CallbackMutex);
    if (!lock.IsLocked()) {
      face->Release();
      return lock.Result();
    }
    auto it = m_callbacks.find(face);
    if (it != m_callbacks.end()) {
      removed = *it;
      m_callbacks.erase(it);
    }
  }
  face->Release();
  if (!removed) return S_FALSE;
  removed->Release();
  return S_OK;
}

// Returns the callbacks with a reference each, which the caller must release. Render can then call
// them without holding the mutex, and a callback may remove itself while it is being called. If
// the lock fails the list is empty.
std::vector<IRenderFilterCallbackInterface*> CRQSRenderer::CopyCallbacks() {
  std::vector<IRenderFilterCallbackInterface*> copy;
  CZorLock lock(m_CallbackMutex);
  if (!lock.IsLocked()) return copy;
  for (auto* c : m_callbacks) {
    c->AddRef();
    copy.push_back(c);
  }
  return copy;
}

// Callbacks run in the order of the set, which sorts by pointer, so the order of registration
// means nothing.
void CRQSRenderer::Render(IMediaSample* sample) {
  for (IRenderFilterCallbackInterface* c : CopyCallbacks()) {
    c->OnRender(sample);
    c->Release();
  }
}

HRESULT CRQSRenderer::RenderError(std::int32_t id, std::int32_t id2, std::int32_t value,
                                  const wchar_t* text) {
  CZorLock lock(GetResetLock());
  if (!lock.IsLocked()) return lock.Result();
  IMediaSampleAllocator* allocator = nullptr;
  HRESULT hr = GraphAllocatorOf(this, &allocator);
  if (hr != S_OK) return hr;
  IMediaSample* message =
      MakeFailureMessageSample(allocator, id, id2, static_cast<std::uint32_t>(value), text);
  allocator->Release();
  if (!message) return E_FAIL;
  // The message goes through the pending list, and Receive without samples then drains that list.
  // If the renderer is not active, Receive fails before draining and the message stays pending for
  // a later call.
  PushPending(message);
  return Receive(nullptr, nullptr, 0, nullptr);
}

// Renders pending messages first, then the given samples in order. `samples` may be null, which
// makes the call a pure drain. Null entries are skipped and not counted in `processed`.
HRESULT CRQSRenderer::Receive(IPin* pin, IMediaSample** samples, std::int32_t count,
                              std::int32_t* processed) {
  m_nLastActivity.store(Tick());
  if (!IsActive()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  while (IMediaSample* pending = PopPending()) {
    Render(pending);
    pending->Release();
  }
  HRESULT hr = S_OK;
  std::int32_t n = 0;
  for (std::int32_t i = 0; samples && i < count; ++i) {
    IMediaSample* s = samples[i];
    if (!s) continue;
    ++n;
    AddSample(s->GetActualDataLength());
    Render(s);
    bool last = false;
    {
      CSampleAccess access(s);
      // The length is checked before the header is read, so a sample shorter than a header is
      // still rendered but can never count as the last one.
      if (access.Data() && s->GetActualDataLength() >= kSampleHeaderSize)
        last = (SSampleHeader::Read(access.Data()).flags & FLAG_LAST) != 0;
    }
    if (last) {
      // By now the access block has ended, so the sample is no longer being accessed when the
      // event handler runs.
      NotifyEvent(EC_OBJECT_FINISHED, 0, 0, 0, nullptr, pin);
      hr = S_FALSE;
    }
  }
  if (processed) *processed = n;
  m_nLastActivity.store(Tick());
  return hr;
}

HRESULT CRQSRenderer::GetClassID(const GUID** out) {
  if (!out) return E_POINTER;
  *out = &CLSID_RQSRenderer;
  return S_OK;
}

std::int32_t CRQSRenderer::GetClassIndex() { return ClassIdToIndex(&CLSID_RQSRenderer); }

// Gives the time since the last activity. If the clock reads lower than the stored mark, for
// example 1000 against 1003 after a tick wrap or a store by another thread, the mark is moved to
// now and the answer is 0 with S_FALSE.
HRESULT CRQSRenderer::GetIdleTime(std::uint32_t* milliseconds) {
  if (!milliseconds) return E_POINTER;
  const std::uint32_t now = Tick();
  const std::uint32_t last = m_nLastActivity.load();
  if (now >= last) {
    *milliseconds = now - last;
    return S_OK;
  }
  m_nLastActivity.store(now);
  *milliseconds = 0;
  return S_FALSE;
}

// The caller receives the pin with one reference, or null when memory runs out.
CRQSInputPin* CRQSRenderer::CreatePin() {
  auto* pin = new (std::nothrow) CRQSInputPin(this);
  if (pin) pin->NonDelegatingAddRef();
  return pin;
}

void CRQSRenderer::OnReset() {
  ResetRenderer();
  std::set<IRenderFilterCallbackInterface*> dropped;
  {
    CZorLock lock(m_CallbackMutex);
    // The set is emptied under the lock but released outside it, so a callback's destructor cannot
    // run while the mutex is held.
    if (lock.IsLocked()) dropped.swap(m_callbacks);
  }
  for (auto* c : dropped) c->Release();
  ResetWindow();
}

// ---- CNetworkRendererInputPin

CNetworkRendererInputPin::CNetworkRendererInputPin(CNetworkRenderer* renderer)
    : TInputPin<CNetworkRenderer, CBaseInputPin>(
          renderer, PKT_CHUNK | PKT_J2K_PIECE | PKT_PARTIAL | PKT_COMPLETE,
          L"CNetworkRendererInputPin", nullptr, nullptr) {}

// Samples that were never executed still carry the reference taken when they were queued.
CNetworkRendererInputPin::~CNetworkRendererInputPin() {
  for (IMediaSample* s : m_queue) s->Release();
}

HRESULT CNetworkRendererInputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // IUnknown is left to the base class, because COM requires one object to answer with the same
  // IUnknown pointer every time.
  if (iid != IID_IUnknown && QueryPrioritizedInterface(iid, out) == S_OK) return S_OK;
  return TInputPin::NonDelegatingQueryInterface(iid, out);
}

HRESULT CNetworkRendererInputPin::GetWorkType(EWorkType* type) {
  if (!type) return E_POINTER;
  *type = ETYP_RENDER;
  return S_OK;
}

// The caller must hold m_QueueLock. HasChannels then takes the renderer's mutex, which fixes the
// order: queue lock first, renderer mutex second.
bool CNetworkRendererInputPin::ReadyLocked() {
  return m_pRenderer && m_pRenderer->HasChannels() && !m_queue.empty();
}

bool CNetworkRendererInputPin::IsReadyFor(EWorkType) {
  CZorUntimedLock g(m_QueueLock);
  return ReadyLocked();
}

std::size_t CNetworkRendererInputPin::QueuedCount() {
  CZorUntimedLock g(m_QueueLock);
  return m_queue.size();
}

// Only queues the samples; sending happens later in Execute. The work event is raised when the pin
// turns from not ready to ready, so samples added to a queue that is already waiting raise no
// further event.
HRESULT CNetworkRendererInputPin::ReceiveMultiple(IMediaSample** samples, std::int32_t count,
                                                  std::int32_t* processed) {
  if (processed) *processed = 0;
  if (!samples) return E_POINTER;
  CNetworkRenderer* renderer = GetRendererObject();
  if (!renderer) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  renderer->MarkPinData();
  bool before = false;
  bool after = false;
  HRESULT hr = S_OK;
  {
    CZorUntimedLock g(m_QueueLock);
    before = ReadyLocked();
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      IMediaSample* s = samples[i];
      if (!s) continue;
      PinStatistics().AddSample(s->GetActualDataLength());
      PinStatistics().Report(L"CNetworkRendererInputPin", -1, -1, 5000, false);
      if (!m_bIdentitySent) {
        m_bIdentitySent = true;
        IMediaSampleAllocator* allocator = GetAgreedAllocator();
        if (!allocator) {
          dprintfW(1, L"CNetworkRendererInputPin::ReceiveMultiple(): Could not get allocator\n");
          hr = E_FAIL;
          break;
        }
        std::int32_t id = -1, id2 = -1;
        // Both ids fall back to -1 together, so a half-filled pair is never written into the
        // identity sample.
        if (GetIdentEx(&id, &id2) != S_OK) id = id2 = -1;
        SMediaType mt;
        IUnknown* context = nullptr;
        ConnectionMediaType(&mt, &context);
        IMetaObject* extra = context ? Query<IMetaObject>(context, IID_IMetaObject) : nullptr;
        SafeRelease(context);
        IMediaSample* identity = MakeIdentitySample(allocator, id, id2, &mt, extra);
        SafeRelease(extra);
        allocator->Release();
        if (!identity) {
          dprintfW(1, L"Failed to make media type sample\n");
          hr = E_FAIL;
          break;
        }
        // The queue takes over the reference from MakeIdentitySample. The identity sample stands
        // before the first real sample and is not counted in `processed`.
        m_queue.push_back(identity);
      }
      s->AddRef();
      m_queue.push_back(s);
      ++n;
    }
    if (processed) *processed = n;
    after = ReadyLocked();
  }
  renderer->NonDelegatingRelease();
  if (hr != S_OK) return hr;
  // With no channel both values are false, however many samples wait; AddNetworkChannel announces
  // the pin later. The events go out after the queue lock is released, since a handler may call
  // IsReadyFor, which takes it.
  if (!before && after) {
    NotifyEvent(CMD_RUN_OBJECT, ETYP_RENDER, 0, 0, nullptr, static_cast<IPin*>(this));
    NotifyReadinessChanged(ETYP_RENDER);
  }
  return S_OK;
}

HRESULT CNetworkRendererInputPin::Execute(EWorkType type) {
  m_nExecuteCount.fetch_add(1);
  CZorLock exec(m_ExecMutex);  // one execution at a time, so samples leave in order
  if (!exec.IsLocked()) return exec.Result();
  const HRESULT hr = InnerExecute(type);
  // S_FALSE is a normal outcome here: the queue was empty, or the sample sent was the last of its
  // object.
  if (hr != S_OK && hr != S_FALSE) {
    const std::wstring text = TslSysError(static_cast<unsigned long>(hr));
    NotifyEvent(EC_OBJECT_FAILED, hr, 0, IdentityParameter(static_cast<IPin*>(this)),
                text.empty() ? L"Inner Execute failed" : text.c_str(), static_cast<IPin*>(this));
  }
  return hr;
}

// Sends one sample per call. It leaves the queue before it is sent and is not put back when
// sending fails.
HRESULT CNetworkRendererInputPin::InnerExecute(EWorkType type) {
  CNetworkRenderer* renderer = GetRendererObject();
  IMediaSample* sample = nullptr;
  {
    CZorUntimedLock g(m_QueueLock);
    if (m_queue.empty()) {
      if (renderer) renderer->NonDelegatingRelease();
      return S_FALSE;
    }
    // Without a renderer the samples stay queued until OnReset or the destructor releases them.
    if (!renderer) return S_FALSE;
    sample = m_queue.front();
    m_queue.pop_front();
  }
  SSampleHeader h;
  // The header is copied now because its fields are still needed after the sample has been
  // released.
  const bool haveHeader = CopySampleHeader(sample, &h);
  IMediaSample* one[1] = {sample};
  const HRESULT hr = renderer->Receive(this, one, 1, nullptr);
  // The sample is let go, not given back: another holder may still read it.
  sample->Release();
  // Identity and failure packets are no part of the object's data, and after the last packet there
  // is nothing left to prioritize. For the others, a chunk at offset 4096 with 1024 bytes moves
  // the position from 4096 to 5120.
  if (hr == S_OK && haveHeader && (h.flags & FLAG_LAST) == 0 && h.PacketType() != PKT_IDENTITY &&
      h.PacketType() != PKT_FAILURE)
    ApplyProgressPriority(this, renderer->GetProgressTable(), h.offset + h.payloadLength, h.offset,
                          h.objectLength2);
  if (hr == S_OK) {
    bool ready = false;
    {
      CZorUntimedLock g(m_QueueLock);
      ready = ReadyLocked();
    }
    if (!ready) NotifyReadinessChanged(type);  // the bins only: see the network source pin
  }
  renderer->NonDelegatingRelease();
  return hr;
}

// The queue is swapped out under the lock and released outside it. Clearing m_bIdentitySent makes
// the next delivery start with a new identity sample.
void CNetworkRendererInputPin::OnReset() {
  ForgetRenderer();
  ResetPin();
  SetIdentEx(-1, -1);
  ClearPrioritized();
  std::deque<IMediaSample*> dropped;
  {
    CZorUntimedLock g(m_QueueLock);
    dropped.swap(m_queue);
  }
  for (IMediaSample* s : dropped) s->Release();
  PinStatistics().ResetWindow();
  m_bIdentitySent = false;
}

// ---- CNetworkRenderer

CNetworkRenderer::SChannel::SChannel(IServerNetworkChannel* c)
    : CZorUnknown(L"SChannel", nullptr), channel(c) {
  if (channel) channel->AddRef();
}

CNetworkRenderer::SChannel::~SChannel() { OnReset(); }

void CNetworkRenderer::SChannel::OnReset() {
  IServerNetworkChannel* c = channel;
  // The member is cleared before the channel is aborted, so the destructor finds nothing to do
  // after an earlier reset. SendSamples answers a cleared member with ERROR_INVALID_STATE.
  channel = nullptr;
  if (c) {
    c->Abort();
    c->Release();
  }
}

CNetworkRenderer::CNetworkRenderer(IUnknown* outer) : TBaseRenderer(L"CNetworkRenderer", outer) {
  m_nLastData.store(Tick());
}

CNetworkRenderer::~CNetworkRenderer() {
  m_evCompletion.SetEvent();
  LeaveGraph();
  ResetRenderer();
  for (SChannel* c : m_channels) c->NonDelegatingRelease();
  // Read once, so that the test for zero and the division below use the same number.
  const std::uint64_t writes = m_nWrites.load();
  dprintfW(2,
           L"CNetworkRenderer (%p): Time first pin to first data: %d ms, Duration: %d ms, Dead "
           L"time: %d ms, Writing: %d ms, AvgSize: %d bytes, First/Last Data tick: %d/%d\n",
           static_cast<void*>(this),
           static_cast<int>(m_nFirstPinData.load() - m_nFirstPinCreated.load()),
           static_cast<int>(m_nLastWriteEnd.load() - m_nFirstWrite.load()),
           static_cast<int>(m_nDeadTime.load()), static_cast<int>(m_nWritingTime.load()),
           static_cast<int>(writes ? m_nBytesWritten.load() / writes : 0),
           static_cast<int>(m_nFirstWrite.load()), static_cast<int>(m_nLastWriteEnd.load()));
}

IZorNonDelegatingUnknown* CNetworkRenderer::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* r = new (std::nothrow) CNetworkRenderer(outer);
  if (!r && result) *result = E_OUTOFMEMORY;
  return static_cast<CZorUnknown*>(r);
}

HRESULT CNetworkRenderer::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_INetworkRenderer) return ZorGetInterface(static_cast<INetworkRenderer*>(this), out);
  if (iid == IID_IRenderFilter) return ZorGetInterface(static_cast<IRenderFilter*>(this), out);
  if (iid == IID_IClass) return ZorGetInterface(static_cast<IClass*>(this), out);
  if (iid == IID_IThroughput) return ZorGetInterface(static_cast<IThroughput*>(this), out);
  if (iid == IID_IFilterAnalysis) return ZorGetInterface(static_cast<IFilterAnalysis*>(this), out);
  return TBaseRenderer::NonDelegatingQueryInterface(iid, out);
}

// Runs on every delivery, but the exchange succeeds only while the field is 0, so the first one
// wins. Because 0 means "not set", a tick of 0 is stored as 1.
void CNetworkRenderer::MarkPinData() {
  std::uint32_t expected = 0;
  const std::uint32_t now = Tick();
  if (m_nFirstPinData.compare_exchange_strong(expected, now == 0 ? 1 : now))
    dprintfW(2, L"Time from first network pin created until first pin received data: %d ms\n",
             static_cast<int>(now - m_nFirstPinCreated.load()));
}

void CNetworkRenderer::MarkPinCreated() {
  std::uint32_t expected = 0;
  const std::uint32_t now = Tick();
  m_nFirstPinCreated.compare_exchange_strong(expected, now == 0 ? 1 : now);
}

CNetworkRendererInputPin* CNetworkRenderer::CreatePin() {
  auto* pin = new (std::nothrow) CNetworkRendererInputPin(this);
  if (!pin) return nullptr;
  pin->NonDelegatingAddRef();
  MarkPinCreated();
  return pin;
}

// Adding a channel also sends what had to wait for one: pending messages are flushed and pins with
// queued samples are announced. A null channel adds nothing but still does both.
HRESULT CNetworkRenderer::AddNetworkChannel(IServerNetworkChannel* channel) {
  {
    CZorLock lock(m_RendererMutex);
    if (!lock.IsLocked()) return lock.Result();
    if (channel) {
      auto* entry = new (std::nothrow) SChannel(channel);
      if (entry) {
        entry->NonDelegatingAddRef();
        m_channels.push_back(entry);
        // Points the rotation at the newcomer, so the next new identity goes to it. With two
        // channels present, the third gets index 2 and the cursor becomes 2.
        m_nCursor = m_channels.size() - 1;
        dprintfW(2, L"CNetworkRenderer::AddNetworkChannel( %d )\n",
                 static_cast<int>(m_channels.size()));
      }
    }
  }
  Flush();
  // This runs after m_RendererMutex is released: IsReadyFor takes the pin's queue lock and then
  // this mutex, so holding the mutex here would reverse the order and could deadlock.
  for (CNetworkRendererInputPin* p : CopyPins()) {
    if (p->IsReadyFor(ETYP_RENDER))
      p->NotifyReadinessChanged(ETYP_RENDER);
    p->NonDelegatingRelease();
  }
  return S_OK;
}

// Blocks without a time limit; OnReset and the destructor set the event.
HRESULT CNetworkRenderer::WaitForCompletion() {
  m_evCompletion.Wait();
  return S_OK;
}

bool CNetworkRenderer::HasChannels() {
  CZorLock lock(m_RendererMutex);
  return lock.IsLocked() && !m_channels.empty();
}

std::size_t CNetworkRenderer::ChannelCount() {
  CZorLock lock(m_RendererMutex);
  return lock.IsLocked() ? m_channels.size() : 0;
}

HRESULT CNetworkRenderer::RenderError(std::int32_t id, std::int32_t id2, std::int32_t value,
                                      const wchar_t* text) {
  CZorLock lock(GetResetLock());
  if (!lock.IsLocked()) return lock.Result();
  IMediaSampleAllocator* allocator = nullptr;
  HRESULT hr = GraphAllocatorOf(this, &allocator);
  if (hr != S_OK) return hr;
  IMediaSample* message =
      MakeFailureMessageSample(allocator, id, id2, static_cast<std::uint32_t>(value), text);
  allocator->Release();
  if (!message) return E_FAIL;
  PushPending(message);
  // Without a channel the message stays pending and the call still succeeds; AddNetworkChannel
  // flushes it later.
  return HasChannels() ? Receive(nullptr, nullptr, 0, nullptr) : S_OK;
}

// Pending messages go out before the samples, and if that fails the samples are not sent. `pin` is
// required as soon as there are samples, because it is the sender named in the finished event.
HRESULT CNetworkRenderer::Receive(IPin* pin, IMediaSample** samples, std::int32_t count,
                                  std::int32_t* processed) {
  if (processed) *processed = 0;
  HRESULT hr = Flush();
  if (hr != S_OK) return hr;
  if (samples && count != 0) {
    if (!pin) return E_POINTER;
    hr = SendSamples(samples, count, processed, pin);
  }
  m_nLastData.store(Tick());
  return hr;
}

// Empties the pending list even after a failure: the remaining messages are released without being
// sent. The specific error is replaced by E_FAIL.
HRESULT CNetworkRenderer::Flush() {
  HRESULT hr = S_OK;
  while (IMediaSample* s = PopPending()) {
    if (hr == S_OK) {
      IMediaSample* one[1] = {s};
      const HRESULT sent = SendSamples(one, 1, nullptr, nullptr);
      if (sent != S_OK && sent != S_FALSE) hr = E_FAIL;
    }
    s->Release();
  }
  return hr;
}

// Keeps an identity on one channel, so its samples leave in order on the same connection. A new
// identity takes the channel at the cursor, which then moves on: with three channels and the
// cursor at 2, it gets channel 2 and the cursor returns to 0. The caller must release the result.
CNetworkRenderer::SChannel* CNetworkRenderer::ResolveChannel(std::int32_t first,
                                                             std::int32_t second) {
  CZorLock lock(m_RendererMutex);
  if (!lock.IsLocked()) return nullptr;
  const auto key = std::make_pair(first, second);
  auto it = m_identities.find(key);
  if (it != m_identities.end()) {
    // An index beyond the present list is discarded and the identity is assigned again as if it
    // were new.
    if (it->second < m_channels.size()) {
      SChannel* c = m_channels[it->second];
      c->NonDelegatingAddRef();
      return c;
    }
    m_identities.erase(it);
  }
  if (m_channels.empty()) return nullptr;
  std::size_t index = m_nCursor >= m_channels.size() ? 0 : m_nCursor;
  m_nCursor = index + 1 >= m_channels.size() ? 0 : index + 1;
  m_identities[key] = index;
  SChannel* c = m_channels[index];
  c->NonDelegatingAddRef();
  return c;
}

void CNetworkRenderer::ForgetIdentity(std::int32_t first, std::int32_t second) {
  CZorLock lock(m_RendererMutex);
  if (lock.IsLocked()) m_identities.erase({first, second});
}

void CNetworkRenderer::ReportProgress(const SSampleHeader& h) {
  IFilterGraph* graph = GetGraph();
  if (!graph) return;
  IGraphBuilder* builder = Query<IGraphBuilder>(graph, IID_IGraphBuilder);
  graph->Release();
  if (!builder) return;
  IMasterObjectList* list = nullptr;
  if (builder->GetMasterObjectList(&list) == S_OK && list) {
    list->SetObjectInfo(h.first, h.second, false, false, nullptr, h.endOffset, h.objectLength);
    list->Release();
  }
  builder->Release();
}

// Writes the samples in order and stops at the first failed write; those already written stay
// counted. `processed` is only added to, so the caller must set it to zero first. A null `sender`
// suppresses the finished event and the S_FALSE result, as Flush needs for its messages.
HRESULT CNetworkRenderer::SendSamples(IMediaSample** samples, std::int32_t count,
                                      std::int32_t* processed, IUnknown* sender) {
  if (count < 1) return S_FALSE;
  HRESULT result = S_OK;
  for (std::int32_t i = 0; i < count; ++i) {
    IMediaSample* s = samples[i];
    if (!s) continue;
    CSampleAccess access(s);
    if (!access.Data()) {
      dprintfW(2, L"CNetworkRenderer::ReceiveMultiple(): Failed to get media sample pointer\n");
      // Access may have failed without an error code, so E_FAIL stands in to keep S_OK from being
      // returned.
      return access.PointerResult() != S_OK ? access.PointerResult() : E_FAIL;
    }
    const std::uint32_t length = s->GetActualDataLength();
    if (length == 0) continue;
    m_nLastData.store(Tick());
    // A sample too short for a header is written as it is, under the identity (-1, -1).
    SSampleHeader h;
    if (length >= kSampleHeaderSize) h = SSampleHeader::Read(access.Data());
    SChannel* channel = ResolveChannel(h.first, h.second);
    if (!channel) {
      CTslConsole::SetTextColor(L"a0");
      dprintfW(2, L"Unable to resolve channel for %d:%d\n", h.first, h.second);
      continue;
    }
    if (h.endOffset != 0 && h.objectLength != 0) ReportProgress(h);
    HRESULT written = S_OK;
    {
      // One write at a time per channel, so samples from two pins sharing a channel cannot mix
      // their bytes.
      CZorUntimedLock g(channel->writeMutex);
      const std::uint32_t start = Tick();
      std::uint32_t zero = 0;
      m_nFirstWrite.compare_exchange_strong(zero, start);
      const std::uint32_t lastEnd = m_nLastWriteEnd.load();
      // Dead time is the gap between the end of the previous write, on whichever channel, and this
      // start: an end at 1000 and a start at 1040 add 40 ms. A lastEnd of 0 means nothing has been
      // written yet.
      if (lastEnd != 0 && lastEnd != start) m_nDeadTime.fetch_add(start - lastEnd);
      written = channel->channel ? channel->channel->SendData(access.Data(), length)
                                 : static_cast<HRESULT>(ERROR_INVALID_STATE);
      if (written == S_OK) {
        const std::uint32_t end = Tick();
        m_nBytesWritten.fetch_add(length);
        m_nWrites.fetch_add(1);
        m_nLastWriteEnd.store(end);
        m_nWritingTime.fetch_add(end - start);
      }
    }
    channel->NonDelegatingRelease();
    if (written != S_OK) {
      const std::wstring text =
          L"Error rendering to network: " + TslSysError(static_cast<unsigned long>(written));
      NotifyEvent(0x06271975, 0, 0, 0, text.c_str(), static_cast<IBaseFilter*>(this));
      return written;
    }
    if ((h.flags & FLAG_LAST) != 0 || h.PacketType() == PKT_FAILURE) {
      // The object is finished, so its channel assignment ends. This keeps the map from growing,
      // and a later sample with the same identity takes the next channel in the rotation.
      ForgetIdentity(h.first, h.second);
      dprintfW(3, L"CNetworkRenderer::SendSamples() - Send Data, Token Id: %d\n", h.first);
    }
    AddSample(length);
    Report(L"WRITE TO NETWORK", h.first, h.second, 5000, false);
    if (processed) ++*processed;
    result = S_OK;
    if (sender && (h.flags & FLAG_LAST) != 0) {
      NotifyEvent(EC_OBJECT_FINISHED, 0, 0, 0, nullptr, sender);
      result = S_FALSE;
    }
  }
  return result;
}

HRESULT CNetworkRenderer::CancelByIdentity(std::int32_t id, std::int32_t id2) {
  // A reset pin carries -1 as its second id, so accepting -1 here would match pins that have no
  // identity.
  if (id == 0 || id2 == -1) return ERROR_INVALID_PARAMETER;
  for (CNetworkRendererInputPin* p : CopyPins()) {
    std::int32_t a = -1, b = -1;
    p->GetIdentEx(&a, &b);
    // The loop goes on after a match, so several pins with the same identity are all reset. S_OK
    // is returned even when none matched.
    if (a == id && b == id2) p->Reset();
    p->NonDelegatingRelease();
  }
  return S_OK;
}

HRESULT CNetworkRenderer::GetClassID(const GUID** out) {
  if (!out) return E_POINTER;
  *out = &CLSID_NetworkRenderer;
  return S_OK;
}

std::int32_t CNetworkRenderer::GetClassIndex() { return ClassIdToIndex(&CLSID_NetworkRenderer); }

HRESULT CNetworkRenderer::GetIdleTime(std::uint32_t* milliseconds) {
  if (!milliseconds) return E_POINTER;
  const std::uint32_t now = Tick();
  const std::uint32_t last = m_nLastData.load();
  // The same rule as in CRQSRenderer::GetIdleTime, measured from the last data handled here.
  if (now >= last) {
    *milliseconds = now - last;
    return S_OK;
  }
  m_nLastData.store(now);
  *milliseconds = 0;
  return S_FALSE;
}

void CNetworkRenderer::OnReset() {
  std::vector<SChannel*> channels;
  {
    CZorLock lock(m_RendererMutex);
    if (lock.IsLocked()) {
      // Channels, identities and cursor are cleared together, because the identities hold indexes
      // into the channel list. The channels are aborted outside the lock, so a slow abort does not
      // block other users of the mutex.
      channels.swap(m_channels);
      m_identities.clear();
      m_nCursor = 0;
    }
  }
  for (SChannel* c : channels) {
    c->Reset();
    c->NonDelegatingRelease();
  }
  ResetRenderer();
  ResetWindow();
  // Set last, so threads in WaitForCompletion continue only after the channels have been reset.
  m_evCompletion.SetEvent();
}

// Must run before the class table is asked for either renderer, since it supplies their creation
// functions.
void TslRegisterRendererClasses() {
  TessalRegisterClass(CLSID_RQSRenderer, &CRQSRenderer::CreateInstance);
  TessalRegisterClass(CLSID_NetworkRenderer, &CNetworkRenderer::CreateInstance);
}

}  // namespace tsl
