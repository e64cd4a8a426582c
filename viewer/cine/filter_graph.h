// The generic movie graph of the cardiology cine: a graph manager holding an ordered list of
// graph segments (short chains of filters that belong together), and the pin helpers they use.
// The graph connects the last filter of each segment to the first filter of the next.
#pragma once

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "platform/media/graph/movie_graph.h"

// ERROR_INVALID_STATE, returned as it is (not as an HRESULT).
inline constexpr HRESULT kGraphInvalidState = 5023;

// A reference-counted object answering only IUnknown (a null out pointer gives E_POINTER,
// another interface id E_INVALIDARG).
class CCineObject : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override;

 protected:
  CCineObject() = default;
  virtual ~CCineObject() = default;

 private:
  std::atomic<ULONG> m_refs{1};
};

// Pin helpers.
IBaseFilter* CreateFilter(REFCLSID classId, HRESULT* result = nullptr);
IPin* GetPin(IBaseFilter* filter, PIN_DIRECTION direction);
inline IPin* GetInputPin(IBaseFilter* filter) { return GetPin(filter, PINDIR_INPUT); }
bool AreFiltersConnected(IBaseFilter* upstream, IBaseFilter* downstream);
// S_FALSE when either pin is missing.
HRESULT ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream);
void DisconnectFilter(IBaseFilter* filter);
bool IsFilterOutputConnected(IBaseFilter* filter);
bool IsFilterInputConnected(IBaseFilter* filter);

class CGraphSegment : public CCineObject {
 public:
  explicit CGraphSegment(std::wstring name) : m_name(std::move(name)) {}

  struct SClassName {
    const CLSID* classId;  // null ends the list
    const wchar_t* name;
  };
  virtual HRESULT AddFilters(const SClassName* list);
  // What a concrete segment builds; the base builds nothing.
  virtual HRESULT Build();
  virtual void Clear();
  virtual int GetFilterCount() const { return static_cast<int>(m_filters.size()); }
  // With an added reference, or null.
  virtual IBaseFilter* FindFilterByClsid(REFCLSID classId);
  virtual IBaseFilter* FindFilterByName(const std::wstring& name);
  virtual IBaseFilter* GetFilter(int index);
  virtual std::wstring GetFilterName(int index) const;
  virtual IBaseFilter* GetFirstFilter();
  virtual IBaseFilter* GetLastFilter();
  virtual bool HasFilterClsid(REFCLSID classId);
  virtual bool HasFilterName(const std::wstring& name);
  virtual HRESULT AddFilter(IBaseFilter* filter, REFCLSID classId, const std::wstring& name);
  virtual HRESULT AddFilterByClsid(REFCLSID classId, const std::wstring& name);
  virtual HRESULT ConnectInternal();
  virtual HRESULT DisconnectAll();
  // Hooks around the graph's connection steps; the graph reference is the hook's to release.
  virtual HRESULT BeforeConnect(IFilterGraph* graph);
  virtual HRESULT AfterConnect(HRESULT result, IFilterGraph* graph);
  virtual bool IsInputConnected();
  virtual bool IsOutputConnected();
  virtual HRESULT AddToGraph(IFilterGraph* graph);
  virtual HRESULT RemoveFromGraph(IFilterGraph* graph);

  const std::wstring& GetName() const { return m_name; }

 protected:
  ~CGraphSegment() override;

 private:
  struct SEntry {
    IBaseFilter* filter;
    CLSID classId;
    std::wstring name;
  };
  std::wstring m_name;
  std::vector<SEntry> m_filters;
};

class CFilterGraph : public CCineObject {
 public:
  explicit CFilterGraph(std::wstring name) : m_name(std::move(name)) {}

  virtual HRESULT Connect();
  virtual HRESULT DisconnectAll();
  virtual HRESULT Create();
  virtual void Destroy();
  virtual bool SetLogFile(std::uintptr_t file);
  // With an added reference, or null.
  virtual IBaseFilter* GetFirstSegmentLastFilter();
  virtual IBaseFilter* GetLastSegmentLastFilter();
  virtual IUnknown* GetOptionalInterface() { return nullptr; }
  virtual HRESULT NotifyHook(IUnknown* object);
  virtual HRESULT OnSegmentAddFailed(IUnknown* object);
  virtual CGraphSegment* GetSegment(int index);
  virtual CGraphSegment* GetFirstSegment();
  virtual CGraphSegment* GetLastSegment();
  virtual HRESULT AppendSegment(CGraphSegment* segment);
  virtual HRESULT PrependSegment(CGraphSegment* segment);
  virtual HRESULT RemoveSegment(CGraphSegment* segment);

  int GetSegmentCount() const { return static_cast<int>(m_segments.size()); }
  IFilterGraph* GetGraph() const { return m_graph; }
  IMediaControl* GetMediaControl() const { return m_control; }
  const std::wstring& GetName() const { return m_name; }

 protected:
  ~CFilterGraph() override;
  HRESULT AddSegment(CGraphSegment* segment, bool front);

 private:
  std::wstring m_name;
  IFilterGraph* m_graph = nullptr;
  std::deque<CGraphSegment*> m_segments;
  IMediaControl* m_control = nullptr;
};
