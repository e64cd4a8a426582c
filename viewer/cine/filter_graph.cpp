/*
 * Builds and links chains of movie filters through COM-style reference-counted objects. A segment
 * owns an ordered list of filters and links neighbours within it; the graph owns an ordered list
 * of segments, puts their filters into the underlying filter graph and links one segment's end to
 * the next one's start. Create has to succeed before segments are added, and Connect comes after
 * at least two are in place. Pointers returned by the pin helpers, finders and getters here carry
 * a reference that the caller releases.
 */
#include "viewer/cine/filter_graph.h"

#include "platform/base/debug.h"
#include "platform/com/activation.h"

// ---- the object base

HRESULT CCineObject::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid != IID_IUnknown) {
    *out = nullptr;
    return E_INVALIDARG;
  }
  *out = static_cast<IUnknown*>(this);
  AddRef();
  return S_OK;
}

ULONG CCineObject::Release() {
  // The count is kept in a local because the object, and m_refs with it, may be gone after the
  // delete.
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

// ---- pin helpers

IBaseFilter* CreateFilter(REFCLSID classId, HRESULT* result) {
  // Registration comes before CoCreateInstance so that the movie classes can be found by their
  // class id.
  plat::media::RegisterMovieClasses();
  void* out = nullptr;
  const HRESULT hr = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &out);
  if (result) *result = hr;
  return SUCCEEDED(hr) ? static_cast<IBaseFilter*>(out) : nullptr;
}

// Returns the first pin of the wanted direction, so further pins of that direction are never
// considered by the helpers built on it. A null filter gives null, which lets callers pass one on
// unchecked.
IPin* GetPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  if (!filter) return nullptr;
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
  IPin* found = nullptr;
  IPin* pin = nullptr;
  ULONG got = 0;
  while (!found && pins->Next(1, &pin, &got) == S_OK) {
    PIN_DIRECTION d;
    // The matching pin keeps the reference that Next added and hands it to the caller; the others
    // are released on the spot.
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction)
      found = pin;
    else
      pin->Release();
  }
  pins->Release();
  return found;
}

namespace {
IPin* PeerOf(IPin* pin) {
  IPin* peer = nullptr;
  if (!pin || pin->ConnectedTo(&peer) != S_OK) return nullptr;
  return peer;
}
}  // namespace

// Two filters count as connected only when the first input pin downstream has the first output pin
// upstream as its peer. A link to some other filter does not count.
bool AreFiltersConnected(IBaseFilter* upstream, IBaseFilter* downstream) {
  IPin* in = GetInputPin(downstream);
  IPin* out = GetPin(upstream, PINDIR_OUTPUT);
  IPin* peer = PeerOf(in);
  const bool connected = peer && out && peer == out;
  for (IPin* p : {in, out, peer})
    if (p) p->Release();
  return connected;
}

HRESULT ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream) {
  IPin* out = GetPin(upstream, PINDIR_OUTPUT);
  IPin* in = GetInputPin(downstream);
  HRESULT hr = S_FALSE;
  if (out && in) hr = out->Connect(in, nullptr);
  if (out) out->Release();
  if (in) in->Release();
  return hr;
}

// Unlinks the first input and the first output pin. Both ends are told to disconnect, since each
// pin keeps its own side of the link.
void DisconnectFilter(IBaseFilter* filter) {
  for (PIN_DIRECTION d : {PINDIR_INPUT, PINDIR_OUTPUT}) {
    IPin* pin = GetPin(filter, d);
    if (!pin) continue;
    if (IPin* peer = PeerOf(pin)) {
      pin->Disconnect();
      peer->Disconnect();
      peer->Release();
    }
    pin->Release();
  }
}

namespace {
bool PinConnected(IBaseFilter* filter, PIN_DIRECTION direction) {
  IPin* pin = GetPin(filter, direction);
  if (!pin) return false;
  IPin* peer = PeerOf(pin);
  pin->Release();
  if (!peer) return false;
  peer->Release();
  return true;
}
}  // namespace

bool IsFilterOutputConnected(IBaseFilter* filter) { return PinConnected(filter, PINDIR_OUTPUT); }
bool IsFilterInputConnected(IBaseFilter* filter) { return PinConnected(filter, PINDIR_INPUT); }

// ---- segments

CGraphSegment::~CGraphSegment() { Clear(); }

// Stops at the first class that cannot be created; the filters added before it stay in the
// segment.
HRESULT CGraphSegment::AddFilters(const SClassName* list) {
  for (; list && list->classId; ++list) {
    const HRESULT hr = AddFilterByClsid(*list->classId, list->name ? list->name : L"");
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CGraphSegment::Build() {
  plat::DebugOutput(L"\n_purecall...");
  return S_OK;
}

void CGraphSegment::Clear() {
  // Links are undone while the segment still holds its filters, before their references are
  // dropped.
  DisconnectAll();
  for (SEntry& e : m_filters) e.filter->Release();
  m_filters.clear();
}

IBaseFilter* CGraphSegment::FindFilterByClsid(REFCLSID classId) {
  for (SEntry& e : m_filters)
    if (e.classId == classId) {
      e.filter->AddRef();
      return e.filter;
    }
  return nullptr;
}

IBaseFilter* CGraphSegment::FindFilterByName(const std::wstring& name) {
  for (SEntry& e : m_filters)
    if (e.name == name) {
      e.filter->AddRef();
      return e.filter;
    }
  return nullptr;
}

IBaseFilter* CGraphSegment::GetFilter(int index) {
  if (index < 0 || index >= GetFilterCount()) return nullptr;
  IBaseFilter* f = m_filters[static_cast<std::size_t>(index)].filter;
  f->AddRef();
  return f;
}

std::wstring CGraphSegment::GetFilterName(int index) const {
  if (index < 0 || index >= GetFilterCount()) return std::wstring();
  return m_filters[static_cast<std::size_t>(index)].name;
}

IBaseFilter* CGraphSegment::GetFirstFilter() { return GetFilter(0); }
// For an empty segment the index is -1, which GetFilter answers with null.
IBaseFilter* CGraphSegment::GetLastFilter() { return GetFilter(GetFilterCount() - 1); }

bool CGraphSegment::HasFilterClsid(REFCLSID classId) {
  IBaseFilter* f = FindFilterByClsid(classId);
  if (f) f->Release();
  // Only the pointer's value is tested after the release; the filter is not touched again.
  return f != nullptr;
}

bool CGraphSegment::HasFilterName(const std::wstring& name) {
  IBaseFilter* f = FindFilterByName(name);
  if (f) f->Release();
  return f != nullptr;
}

HRESULT CGraphSegment::AddFilter(IBaseFilter* filter, REFCLSID classId, const std::wstring& name) {
  if (!filter) return E_POINTER;
  filter->AddRef();
  m_filters.push_back({filter, classId, name});
  return S_OK;
}

HRESULT CGraphSegment::AddFilterByClsid(REFCLSID classId, const std::wstring& name) {
  HRESULT hr = S_OK;
  IBaseFilter* filter = CreateFilter(classId, &hr);
  // A null filter with a success code still has to be reported as a failure, hence E_FAIL.
  if (!filter) return FAILED(hr) ? hr : E_FAIL;
  AddFilter(filter, classId, name);
  // AddFilter took a reference of its own, so the one from creation is dropped and the segment's
  // remains.
  filter->Release();
  return S_OK;
}

// Links each filter to its successor: with filters A, B, C it joins A to B, then B to C. Pairs
// already joined are skipped, so a repeated call is harmless, and zero or one filter gives S_OK.
HRESULT CGraphSegment::ConnectInternal() {
  for (std::size_t i = 1; i < m_filters.size(); ++i) {
    IBaseFilter* up = m_filters[i - 1].filter;
    IBaseFilter* down = m_filters[i].filter;
    if (AreFiltersConnected(up, down)) continue;
    const HRESULT hr = ConnectFilters(up, down);
    // Compared with S_OK rather than tested by FAILED, because ConnectFilters reports a missing
    // pin as S_FALSE, a success code.
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

// Also cuts the links from the segment's end filters to neighbouring segments, as DisconnectFilter
// does not ask who the peer belongs to.
HRESULT CGraphSegment::DisconnectAll() {
  for (SEntry& e : m_filters) DisconnectFilter(e.filter);
  return S_OK;
}

HRESULT CGraphSegment::BeforeConnect(IFilterGraph* graph) {
  if (graph) graph->Release();
  return S_OK;
}

HRESULT CGraphSegment::AfterConnect(HRESULT result, IFilterGraph* graph) {
  if (graph) graph->Release();
  return result;
}

bool CGraphSegment::IsInputConnected() {
  IBaseFilter* f = GetFirstFilter();
  const bool c = f && IsFilterInputConnected(f);
  if (f) f->Release();
  return c;
}

bool CGraphSegment::IsOutputConnected() {
  IBaseFilter* f = GetLastFilter();
  const bool c = f && IsFilterOutputConnected(f);
  if (f) f->Release();
  return c;
}

HRESULT CGraphSegment::AddToGraph(IFilterGraph* graph) {
  if (!graph) return E_POINTER;
  for (SEntry& e : m_filters) {
    const HRESULT hr = graph->AddFilter(e.filter, e.name.c_str());
    if (FAILED(hr)) {
      // Rolls back the filters already added, so a failed call does not leave part of the segment
      // in the graph.
      RemoveFromGraph(graph);
      return hr;
    }
  }
  return S_OK;
}

HRESULT CGraphSegment::RemoveFromGraph(IFilterGraph* graph) {
  if (!graph) return E_POINTER;
  HRESULT last = S_OK;
  for (SEntry& e : m_filters) {
    const HRESULT hr = graph->RemoveFilter(e.filter);
    // One failure does not stop the removal of the rest; the last result other than S_OK is
    // returned.
    if (hr != S_OK) last = hr;
  }
  return last;
}

// ---- the graph

CFilterGraph::~CFilterGraph() { Destroy(); }

// Can be called again: an existing graph or control is kept. A missing media control is not an
// error, so GetMediaControl may return null after S_OK.
HRESULT CFilterGraph::Create() {
  if (!m_graph) {
    plat::media::RegisterMovieClasses();
    void* unknown = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IUnknown, &unknown);
    if (FAILED(hr)) return hr;
    auto* u = static_cast<IUnknown*>(unknown);
    hr = OleRun(u);
    void* graph = nullptr;
    if (SUCCEEDED(hr)) hr = u->QueryInterface(IID_IFilterGraph, &graph);
    u->Release();
    if (FAILED(hr)) return hr;
    m_graph = static_cast<IFilterGraph*>(graph);
  }
  if (!m_control) {
    void* control = nullptr;
    if (SUCCEEDED(m_graph->QueryInterface(IID_IMediaControl, &control)))
      m_control = static_cast<IMediaControl*>(control);
  }
  return S_OK;
}

// Stops playback first, then lets go of the segments and finally of the graph. Pointers are nulled
// and the list emptied, so the destructor can run it again after an explicit call.
void CFilterGraph::Destroy() {
  if (m_control) {
    m_control->Stop();
    m_control->Release();
    m_control = nullptr;
  }
  for (CGraphSegment* s : m_segments) s->Release();
  m_segments.clear();
  if (m_graph) {
    m_graph->Release();
    m_graph = nullptr;
  }
}

bool CFilterGraph::SetLogFile(std::uintptr_t file) {
  if (!m_graph) return false;
  void* builder = nullptr;
  if (FAILED(m_graph->QueryInterface(IID_IGraphBuilder, &builder)) || !builder) return false;
  const HRESULT hr = static_cast<IGraphBuilder*>(builder)->SetLogFile(file);
  static_cast<IGraphBuilder*>(builder)->Release();
  return SUCCEEDED(hr);
}

IBaseFilter* CFilterGraph::GetFirstSegmentLastFilter() {
  return m_segments.empty() ? nullptr : m_segments.front()->GetLastFilter();
}

IBaseFilter* CFilterGraph::GetLastSegmentLastFilter() {
  return m_segments.empty() ? nullptr : m_segments.back()->GetLastFilter();
}

HRESULT CFilterGraph::NotifyHook(IUnknown* object) {
  if (object) object->Release();
  return S_OK;
}

HRESULT CFilterGraph::OnSegmentAddFailed(IUnknown* object) {
  if (object) object->Release();
  return S_OK;
}

CGraphSegment* CFilterGraph::GetSegment(int index) {
  if (index < 0 || index >= GetSegmentCount()) return nullptr;
  CGraphSegment* s = m_segments[static_cast<std::size_t>(index)];
  s->AddRef();
  return s;
}

CGraphSegment* CFilterGraph::GetFirstSegment() { return GetSegment(0); }
CGraphSegment* CFilterGraph::GetLastSegment() { return GetSegment(GetSegmentCount() - 1); }

HRESULT CFilterGraph::AddSegment(CGraphSegment* segment, bool front) {
  if (!segment) return E_POINTER;
  segment->AddRef();
  if (front)
    m_segments.push_front(segment);
  else
    m_segments.push_back(segment);
  // Without a graph from Create, this yields E_POINTER.
  const HRESULT hr = segment->AddToGraph(m_graph);
  if (FAILED(hr)) {
    // GetFirstFilter adds a reference that the hook takes over, so an override has to release it.
    OnSegmentAddFailed(segment->GetFirstFilter());
    return hr;
  }
  return S_OK;
}

HRESULT CFilterGraph::AppendSegment(CGraphSegment* segment) { return AddSegment(segment, false); }
HRESULT CFilterGraph::PrependSegment(CGraphSegment* segment) { return AddSegment(segment, true); }

HRESULT CFilterGraph::RemoveSegment(CGraphSegment* segment) {
  for (auto it = m_segments.begin(); it != m_segments.end(); ++it)
    if (*it == segment) {
      // The filters leave the graph before the list's reference is dropped, as that release may
      // destroy the segment. A segment not in the list is ignored with S_OK.
      segment->RemoveFromGraph(m_graph);
      m_segments.erase(it);
      segment->Release();
      break;
    }
  return S_OK;
}

// Works through neighbouring pairs and stops at the first result other than S_OK. With segments A,
// B, C it handles A-B, then B-C, so B's hooks run in both passes, while its inner links are found
// in place the second time. Callers should compare with S_OK: kGraphInvalidState is positive and
// would pass SUCCEEDED.
HRESULT CFilterGraph::Connect() {
  HRESULT result = S_OK;
  if (GetSegmentCount() < 2) {
    result = kGraphInvalidState;
  } else {
    for (int i = 0; i + 1 < GetSegmentCount() && result == S_OK; ++i) {
      CGraphSegment* s = m_segments[static_cast<std::size_t>(i)];
      CGraphSegment* n = m_segments[static_cast<std::size_t>(i + 1)];
      // Gives each hook a fresh reference, because the hook releases the one it receives.
      auto graphRef = [&]() -> IFilterGraph* {
        if (m_graph) m_graph->AddRef();
        return m_graph;
      };
      result = s->BeforeConnect(graphRef());
      if (result == S_OK) result = s->ConnectInternal();
      if (result == S_OK) result = n->BeforeConnect(graphRef());
      if (result == S_OK) {
        IBaseFilter* last = s->GetLastFilter();
        IBaseFilter* first = n->GetFirstFilter();
        if (!last || !first || !AreFiltersConnected(last, first)) result = ConnectFilters(last, first);
        if (last) last->Release();
        if (first) first->Release();
      }
      if (result == S_OK) result = s->AfterConnect(S_OK, graphRef());
      if (result == S_OK) result = n->ConnectInternal();
      if (result == S_OK) result = n->AfterConnect(S_OK, graphRef());
    }
  }
  // A partly linked chain is not left behind: any failure cuts the links of every segment.
  if (result != S_OK) DisconnectAll();
  return result;
}

HRESULT CFilterGraph::DisconnectAll() {
  HRESULT first = S_OK;
  for (CGraphSegment* s : m_segments) {
    const HRESULT hr = s->DisconnectAll();
    // Keeps the first result other than S_OK while still disconnecting the remaining segments.
    if (first == S_OK && hr != S_OK) first = hr;
  }
  return first;
}
