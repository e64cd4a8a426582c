/*
 * Manages a filter's membership in a graph and the events it raises there, and adds two lookups in
 * packed step tables and a builder of message samples. JoinFilterGraph sets the graph pointer, the
 * borrowed sink, the name and the parameter copy together under the filter mutex; leaving is a
 * join with null. The sink, the executor and the pins' Disconnect are called with that mutex
 * released, on references taken beforehand. Pin walks rely on GetPinCount and GetPin and take a
 * count result other than S_OK as no pins.
 */
#include "tessal/engine/base_filter.h"

#include <cstring>
#include <vector>

#include "tessal/base/com_helpers.h"
#include "tessal/base/text_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/engine_string.h"
#include "tessal/engine/image_ident.h"
#include "tessal/engine/media_sample.h"
#include "tessal/engine/sample_allocator.h"
#include "tessal/engine/work_item.h"

namespace tsl {

namespace {

// Works byte by byte, so neither the host's byte order nor alignment matters; MakeMessageSample
// stores a word at offset 58.
void PutLE32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetLE32(const std::uint8_t* at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}

// The bits are gathered in an integer and copied, since reading the bytes through a double pointer
// would break the aliasing and alignment rules.
double GetLEDouble(const std::uint8_t* at) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | at[i];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Entry i starts at 8 + 16 * i, so entry 2 is at byte 40.
constexpr std::size_t kStepHeader = 8;
constexpr std::size_t kStepEntry = 16;

}  // namespace

CBaseFilter::CBaseFilter(const wchar_t* name, IUnknown* outer, HRESULT* /*result*/)
    : CZorUnknown(name, outer) {}

CBaseFilter::~CBaseFilter() {
  DisconnectAllPins();
  // Does nothing but return ERROR_INVALID_STATE when the filter has already left its graph.
  JoinFilterGraph(nullptr, nullptr);
  SafeRelease(m_pGraph);
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IBaseFilter) return ZorGetInterface(static_cast<IBaseFilter*>(this), out);
  if (iid == IID_IResettable) return ZorGetInterface(static_cast<IResettable*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CBaseFilter::GetPinCount(std::int32_t, std::int32_t*) {
  // This code is positive, so SUCCEEDED would accept it; callers have to compare with S_OK, as the
  // pin walks here do.
  return ERROR_CALL_NOT_IMPLEMENTED;
}

IFilterGraph* CBaseFilter::GetGraph() {
  CZorLock lock(m_FilterMutex);
  // Counted under the mutex, so that a join on another thread can't release the graph between the
  // read and the AddRef.
  if (m_pGraph) m_pGraph->AddRef();
  return m_pGraph;
}

// Old ties go first, the executor entry before the pins. The members then change together under
// the mutex, and the filter registers with the new executor last, once its graph and sink are in
// place.
HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, const wchar_t* name) {
  IFilterGraph* current = GetGraph();
  // Also true when both are null, so leaving a second time gives ERROR_INVALID_STATE.
  if (current == graph) {
    SafeRelease(current);
    return ERROR_INVALID_STATE;
  }
  // Null when the filter is no prioritized object; both executor steps are then skipped.
  IPrioritizedObject* object = Query<IPrioritizedObject>(GetOwner(), IID_IPrioritizedObject);
  if (current) {
    if (object) {
      if (IGraphExecutor* executor = Query<IGraphExecutor>(current, IID_IGraphExecutor)) {
        executor->Remove(object);
        executor->Release();
      }
    }
    DisconnectAllPins();
  }
  IFilterGraph* old = nullptr;
  {
    CZorLock lock(m_FilterMutex);
    // The member's reference moves to old. Both old and current are released after the lock ends,
    // because a last release may destroy the graph.
    old = m_pGraph;
    m_pSink = nullptr;
    m_pGraph = graph;
    if (graph) {
      graph->AddRef();
      if (IMediaEventSink* sink = Query<IMediaEventSink>(graph, IID_IMediaEventSink)) {
        m_pSink = sink;  // borrowed: the graph reference keeps it
        sink->Release();
      }
    }
    std::memset(m_szName, 0, sizeof m_szName);
    if (name) {
      for (std::size_t i = 0; i < 128 && name[i]; ++i) m_szName[i] = name[i];
    }
    // Copied on joining only: after leaving, the block still holds the last graph's parameters.
    if (graph) graph->GetGraphParameters(m_graphParameters);
  }
  SafeRelease(old);
  if (object && graph) {
    EWorkType type = ETYP_NONE;
    if (object->GetWorkType(&type) == S_OK && type != ETYP_NONE) {
      if (IGraphExecutor* executor = Query<IGraphExecutor>(graph, IID_IGraphExecutor)) {
        executor->Add(type, object);
        executor->Release();
      }
    }
  }
  SafeRelease(object);
  SafeRelease(current);
  return S_OK;
}

HRESULT CBaseFilter::QueryFilterInfo(SFilterInfo* info) {
  if (!info) return E_POINTER;
  std::memset(info, 0, sizeof *info);
  CZorLock lock(m_FilterMutex);
  info->pGraph = m_pGraph;
  // This reference goes to the caller, who has to release info->pGraph.
  if (m_pGraph) m_pGraph->AddRef();
  info->nKind = GetFilterKind();
  std::memcpy(info->achName, m_szName, sizeof m_szName);
  return S_OK;
}

HRESULT CBaseFilter::AddPins(std::int32_t, std::int32_t, std::int32_t*, std::int32_t*) {
  return E_FAIL;
}

HRESULT CBaseFilter::FindPinByIdentity(std::int32_t dir, std::int32_t id, std::int32_t id2,
                                       IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (id == 0 || id == -1) return ERROR_INVALID_PARAMETER;
  std::int32_t count = 0;
  if (GetPinCount(dir, &count) != S_OK) return S_FALSE;
  for (std::int32_t i = 0; i < count; ++i) {
    IPin* candidate = nullptr;
    if (GetPin(i, dir, &candidate) != S_OK || !candidate) continue;
    bool match = false;
    // id2 counts only for pins with IImageIdentEx; a pin that offers just IImageIdent matches on
    // id alone.
    if (IImageIdentEx* ex = Query<IImageIdentEx>(candidate, IID_IImageIdentEx)) {
      std::int32_t a = -1, b = -1;
      match = SUCCEEDED(ex->GetIdentEx(&a, &b)) && a == id && b == id2;
      ex->Release();
    } else if (IImageIdent* one = Query<IImageIdent>(candidate, IID_IImageIdent)) {
      std::int32_t a = -1;
      match = SUCCEEDED(one->GetIdent(&a)) && a == id;
      one->Release();
    }
    // The reference from GetPin passes to the caller; pins that don't match are released below.
    if (match) {
      *pin = candidate;
      return S_OK;
    }
    candidate->Release();
  }
  return S_FALSE;
}

HRESULT CBaseFilter::CancelByIdentity(std::int32_t, std::int32_t) {
  CTslConsole::SetTextColor(L"a0");
  dprintfW(1, L"ILLEGAL CBaseFilter::CancelByIdentity() called (not overriden in child class\n");
  CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
  return E_FAIL;
}

HRESULT CBaseFilter::NotifyEvent(std::uint32_t code, std::int32_t p1, std::int32_t p2,
                                 std::int64_t p3, const wchar_t* text, IUnknown* extra) {
  IMediaEventSink* sink = nullptr;
  IFilterGraph* graph = nullptr;
  {
    CZorLock lock(m_FilterMutex);
    sink = m_pSink;
    graph = m_pGraph;
    if (graph) graph->AddRef();  // keeps the borrowed sink alive for the call
  }
  if (!sink) {
    SafeRelease(graph);
    return E_NOTIMPL;
  }
  // Overrides the caller's p3. The cast picks the IBaseFilter address, which can differ from that
  // of the whole object. No reference is added for the receiver.
  if (code == EC_OBJECT_FINISHED)
    p3 = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(static_cast<IBaseFilter*>(this)));
  CTslString* string = nullptr;
  IUnknown* textObject = nullptr;
  if (text && *text) {
    string = new CTslString(text);
    // Holds the string during the call; a sink that keeps the text needs a reference of its own.
    string->NonDelegatingAddRef();
    textObject = static_cast<IString*>(string);
  }
  // The mutex is free here, so a sink that waits for another thread using this filter can't
  // deadlock on it.
  const HRESULT hr = sink->Notify(code, p1, p2, p3, textObject, extra);
  if (string) string->NonDelegatingRelease();
  SafeRelease(graph);
  return hr;
}

HRESULT CBaseFilter::LeaveGraph() {
  DisconnectAllPins();
  return JoinFilterGraph(nullptr, nullptr);
}

void CBaseFilter::DisconnectAllPins() {
  // The pins are collected under the filter mutex and disconnected after it is released:
  // a pin's own operations take the pin mutex before asking its filter.
  std::vector<IPin*> pins;
  {
    // The concrete filter's GetPinCount and GetPin run with this mutex held.
    CZorLock lock(m_FilterMutex);
    for (std::int32_t dir = PINDIR_INPUT; dir <= PINDIR_OUTPUT; ++dir) {
      std::int32_t count = 0;
      if (GetPinCount(dir, &count) != S_OK) continue;
      for (std::int32_t i = 0; i < count; ++i) {
        IPin* pin = nullptr;
        if (GetPin(i, dir, &pin) == S_OK && pin) pins.push_back(pin);
      }
    }
  }
  for (IPin* pin : pins) {
    IPin* peer = nullptr;
    // The peer has to be fetched before Disconnect ends the connection. Each end is then
    // disconnected by its own call.
    pin->ConnectedTo(&peer);
    pin->Disconnect();
    if (peer) {
      peer->Disconnect();
      peer->Release();
    }
    pin->Release();
  }
}

// ---- step tables

const std::uint8_t* FindStepAtOrBelow(const std::uint8_t* table, std::uint64_t denominator,
                                      std::uint64_t numerator) {
  // The table's size is not passed in: the caller must provide 8 + 16 * count readable bytes.
  if (!table || denominator == 0) return nullptr;
  const std::uint32_t count = GetLE32(table + 4);
  if (count == 0) return nullptr;
  const double fraction = static_cast<double>(numerator) / static_cast<double>(denominator);
  // Walks from the back, so the first hit is the last match. With thresholds 0, 0.5 and 0.9, the
  // fraction 3 / 4 fails at 0.9 and returns the entry of 0.5.
  for (std::uint32_t i = count; i-- > 0;) {
    const std::uint8_t* entry = table + kStepHeader + kStepEntry * i;
    if (GetLEDouble(entry) <= fraction) return entry;
  }
  return nullptr;
}

const std::uint8_t* FindStepAtOrAbove(const std::uint8_t* table, std::uint64_t denominator,
                                      std::uint64_t numerator) {
  if (!table || denominator == 0) return nullptr;
  const std::uint32_t count = GetLE32(table + 4);
  if (count == 0) return nullptr;
  const double fraction = static_cast<double>(numerator) / static_cast<double>(denominator);
  // With thresholds 0, 0.5 and 0.9, the fraction 3 / 4 returns the entry of 0.9; 19 / 20 lies
  // above them all and falls through to the last entry.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = table + kStepHeader + kStepEntry * i;
    if (GetLEDouble(entry) >= fraction) return entry;
  }
  return table + kStepHeader + kStepEntry * (count - 1);
}

// ---- message samples

void MakeMessageSample(IMediaSample** sample, IMediaSampleAllocator* allocator,
                       std::uint32_t first, std::uint32_t second, std::uint32_t code,
                       const wchar_t* text) {
  if (!sample) return;
  *sample = nullptr;
  if (code == 0 || !text || !*text || !allocator || first == 0) return;
  const std::string utf8 = zor_to_utf8(text);
  const std::uint32_t length = static_cast<std::uint32_t>(utf8.size());
  IMediaSample* made = nullptr;
  // The 64 extra bytes cover the 58-byte header, the 4-byte code and the closing zero, with one to
  // spare.
  if (allocator->GetSample(&made, length + 64) != S_OK || !made) return;
  ILockable* lockable = Query<ILockable>(made, IID_ILockable);
  if (lockable) lockable->Lock();
  std::uint8_t* data = nullptr;
  // The buffer's real size is checked before writing; a short one is given back and *sample stays
  // null.
  if (made->GetPointer(&data) != S_OK || !data || made->GetSize() < length + 64) {
    if (lockable) {
      lockable->Unlock();
      made->Release();  // the lock face's reference, counted on the sample
    }
    made->Release();
    return;
  }
  // Leaves bytes 20 to 57 zero, since the fields below fill only the first 20.
  std::memset(data, 0, 58);
  PutLE32(data + 0, 0x003A4A43u);
  PutLE32(data + 4, first);
  PutLE32(data + 8, second);
  PutLE32(data + 12, 0x00000302u);
  // Counts what follows the header: the code, the text and its zero. For the text "ab" that is 4 +
  // 2 + 1 = 7.
  PutLE32(data + 16, length + 5);
  PutLE32(data + 58, code);
  std::memcpy(data + 62, utf8.data(), length);
  data[62 + length] = 0;
  // For "ab" the text is at 62 and 63 and the zero at 64, so 65 of the 66 requested bytes are in
  // use.
  made->SetActualDataLength(length + 63);
  // Returns the reference Query added; the one from GetSample passes to the caller.
  if (lockable) {
    lockable->Unlock();
    made->Release();
  }
  *sample = made;
}

}  // namespace tsl
