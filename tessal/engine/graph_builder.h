// The graph builder: turns a request for an image into a running pipeline. For each image
// identity it asks the pipeline rules for the chain of filter classes that the source's media
// type needs in the graph mode (the first word of the parameter block), makes the source and
// the chain filter by filter (reusing filters of classes the rules share), connects them and
// ends the chain at the graph's one renderer. Every prioritized object registered with the
// executor is put under one general object per identity, kept in the master object list.
// Events of the filters, run on the command thread, grow chains for new output pins, record
// finished and failed images and tear down the part of the graph that served a failed one.
//
// The rules are set while the graph holds no filters and are dropped by a reset.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <utility>

#include "tessal/engine/filter_graph.h"

namespace tsl {

class CGraphBuilderBase : public CFilterGraphBase, public IGraphBuilder {
 public:
  using Identity = std::pair<std::int32_t, std::int32_t>;
  using Description = const GUID* const*;

  CGraphBuilderBase(const wchar_t* name, IUnknown* outer, HRESULT* result);
  ~CGraphBuilderBase() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // IGraphBuilder, then the graph.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IGraphBuilder
  HRESULT Connect(IPin* output, IPin* input) override;
  HRESULT AddSource(IUnknown* zavazuor, std::int32_t id, std::int32_t id2,
                    const SMediaType* mediaType, const std::uint8_t* resume, IBaseFilter** source,
                    std::uint32_t extra) override;
  HRESULT RenderZavazuor(IUnknown* zavazuor, std::int32_t id, const SMediaType* mediaType,
                         const std::uint8_t* resume) override;
  HRESULT RenderFile(const wchar_t* fileName, std::int32_t id, const SMediaType* mediaType,
                     const std::uint8_t* resume) override;
  HRESULT NotImplemented(void*) override { return ERROR_CALL_NOT_IMPLEMENTED; }
  HRESULT RenderZavazuorEx(IUnknown* zavazuor, std::int32_t id, std::int32_t, std::int32_t,
                           const SMediaType* mediaType, std::int32_t, const std::uint8_t* resume,
                           std::int32_t) override {
    return RenderZavazuor(zavazuor, id, mediaType, resume);
  }
  HRESULT Render(IUnknown* zavazuor, std::int32_t id, std::int32_t id2,
                 const SMediaType* mediaType, const std::uint8_t* resume,
                 std::uint32_t extra) override;
  HRESULT SetDirectRender(std::int32_t flag) override;
  HRESULT AddHost(const wchar_t* host, std::uint16_t port, std::int32_t secure,
                  const wchar_t* proxyHost, std::uint16_t proxyPort, std::int32_t proxySecure,
                  const wchar_t* session, std::uint32_t graphId, const wchar_t* backend,
                  const wchar_t* cookie) override;
  HRESULT SetRules(IPipelineRules* rules) override;
  HRESULT GetRules(IPipelineRules** rules) override;
  HRESULT GetRenderer(IBaseFilter** renderer) override;
  HRESULT GetMasterObjectList(IMasterObjectList** list) override;

  // Graph overrides
  HRESULT OnGraphParametersChanged() override { return CreateRenderer(); }
  HRESULT ExecuteCommand(SCommandObject* command) override;
  HRESULT Reserved() override;
  HRESULT Notify(std::uint32_t code, std::int32_t p1, std::int32_t p2, std::int64_t p3,
                 IUnknown* text, IUnknown* extra) override;
  // Puts a prioritized node under the general object of its identity first.
  HRESULT Add(std::int32_t type, IPrioritizedObject* object) override;

  virtual HRESULT CreateRenderer();
  virtual HRESULT CreateNetworkSource();
  virtual HRESULT OnErrorEvent(std::int32_t error, std::int32_t unused, std::int32_t id2,
                               std::int32_t id, IUnknown* text, IUnknown* identity);
  virtual HRESULT OnFinishedEvent(std::int32_t p1, std::int32_t p2, std::int32_t p3,
                                  std::int32_t p4, IUnknown* unused, IUnknown* identity);
  virtual HRESULT OnPinsAddedEvent(std::int32_t range, std::int32_t, std::int32_t, std::int32_t,
                                   std::int32_t, IUnknown* filter);
  // The filter at the class's position in the identity's pipeline, with a reference.
  virtual IBaseFilter* FindFilterInPipeline(const Identity& identity, const GUID* classId,
                                            std::int32_t* position, Description* description);
  virtual HRESULT CreateFilter(const GUID* classId, IBaseFilter** filter);
  virtual HRESULT ConnectToRenderer(IBaseFilter* filter, std::int32_t index);
  virtual HRESULT CancelPipeline(std::int32_t id, std::int32_t id2, IUnknown* hint);
  virtual HRESULT ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream,
                                 std::int32_t* index);
  // The next filter of the chain (with a reference) or null.
  virtual IBaseFilter* NextFilter(const Identity& identity, IBaseFilter* upstream,
                                  std::int32_t index, std::int32_t* nextIndex,
                                  const GUID* classId, std::int32_t* endOfChain, HRESULT* status);
  virtual HRESULT BuildChain(const Identity& identity, IBaseFilter* start, std::int32_t index,
                             std::int32_t position, IBaseFilter** last, std::int32_t* lastIndex,
                             std::int32_t* endOfChain, class CIdentityTracker* tracker);

  // Number of identities with a pipeline record.
  std::size_t GetPipelineCount();

 protected:
  void OnReset() override;
  void OnReleaseReset() override;

 private:
  struct SPipeline {
    Description description = nullptr;
    std::list<IBaseFilter*> filters;  // one reference each
  };

  std::int32_t GraphMode();
  IRenderFilter* RendererErrorFace();

  IPipelineRules* m_pRules = nullptr;
  IBaseFilter* m_pNetworkSource = nullptr;
  IBaseFilter* m_pRenderer = nullptr;
  IMasterObjectList* m_pMasterList = nullptr;
  std::int32_t m_nDirectRender = 0;
  CZorMutex m_BuilderMutex;
  std::map<Identity, SPipeline> m_pipelines;
};

}  // namespace tsl
