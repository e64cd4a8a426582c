// The interfaces of the streaming graph: filters, pins and their sample input, file sources,
// the filter graph with its event sink and executor, and the graph builder, with the status
// codes, command codes and records they share. Kept free of implementation headers so that
// any module can include it.
#pragma once

#include <cstdint>

#include "platform/base/status.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/media_type.h"

namespace tsl {

struct IMediaSample;
struct IMediaSampleAllocator;
struct IFileLinkManager;
struct IPrioritizedObject;
struct IPrioritizedBin;
struct IPipelineRules;
struct IMasterObjectList;
struct IFilterGraph;

// Status codes of the graph framework (with S_OK, S_FALSE, E_POINTER, E_FAIL, E_NOTIMPL,
// E_NOINTERFACE, 87, 120 and 5023 of platform/base/status.h).
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207u);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = static_cast<HRESULT>(0x8004020Au);
inline constexpr HRESULT VFW_E_INVALID_MEDIA_TYPE = static_cast<HRESULT>(0x80040248u);
// Builder results: no pipeline for the media type, a source without identity or file input,
// an identity that has a pipeline already.
inline constexpr HRESULT TSL_E_NO_PIPELINE = 50;
inline constexpr HRESULT TSL_E_NO_IDENTITY_INTERFACE = 632;
inline constexpr HRESULT TSL_E_PIPELINE_EXISTS = 2014;

// Pin directions.
inline constexpr std::int32_t PINDIR_INPUT = 0;
inline constexpr std::int32_t PINDIR_OUTPUT = 1;
// The packet-type mask of single-sample input pins.
inline constexpr std::uint32_t kSingleSamplePacketType = 0x20;

// Command codes of the graph's queue and the events the builder acts on.
inline constexpr std::uint32_t CMD_RUN_OBJECT = 0x06271973;    // priority key 0
inline constexpr std::uint32_t EC_PINS_ADDED = 0x06271972;     // priority key 1
inline constexpr std::uint32_t CMD_STOP = 0x06270500;          // priority key 2
inline constexpr std::uint32_t EC_OBJECT_FINISHED = 1;         // other codes: key 2
inline constexpr std::uint32_t EC_OBJECT_FAILED = 3;
// The queue a command code goes to (lower keys run first).
int CommandPriorityKey(std::uint32_t code);

// The graph's parameter block.
inline constexpr std::size_t kGraphParametersSize = 168;

// {6E321185-4E75-4A89-A196-7B044EE9A63C}
extern const IID IID_IBaseFilter;
// {B716700E-0A2E-42C5-922B-BAA3F4C2F221}
extern const IID IID_IPin;
// {C41475C6-E4D8-4788-BABF-37D5EA8F09D6}
extern const IID IID_IMemInputPin;
// {B81FCBBA-38B7-484B-AEFB-CC8B0B5D4F3F}
extern const IID IID_IFileSource;
// {F9D5A13D-38BA-4BDF-803F-5CEE703CF957}
extern const IID IID_IFilterGraph;
// {18BBDE2B-5292-4EEB-A94F-7CCFE1A3D252}
extern const IID IID_IMediaEventSink;
// {74DEEC23-5ACC-4766-AF54-9A22B622FBF1}
extern const IID IID_IGraphExecutor;
// {E3B0E22F-7CF7-4E00-89EB-4E25C1F0B0F2}
extern const IID IID_IFilterGraphAnalysis;
// {A2DFFEE1-AF09-4D3E-99FE-1FFF9772F1A2}
extern const IID IID_IGraphBuilder;
// {1E8A65B6-2C11-46CC-98D0-10C4845969D7}
extern const IID IID_IFileLinkSourceFilter;
// {16E83810-0792-448A-B451-77E4077C7509}
extern const IID IID_INetworkSource;
// {C30AB8A6-1A98-43C0-876A-BA913B68F730}
extern const IID IID_IRenderFilter;

struct IPin;
struct IBaseFilter;

// Filled by QueryFilterInfo: the name field holds at most 128 characters and is terminated
// only when the name is shorter.
struct SFilterInfo {
  wchar_t achName[128];
  IFilterGraph* pGraph;  // with a reference
  std::int32_t nKind;
};

// Filled by QueryPinInfo.
struct SPinInfo {
  IBaseFilter* pFilter;  // with a reference
  std::int32_t dir;
  std::uint32_t packetTypes;
  std::uint32_t reserved;
};

struct IBaseFilter : XUnknown {
  virtual HRESULT GetPinCount(std::int32_t dir, std::int32_t* count) = 0;
  virtual HRESULT GetPin(std::int32_t index, std::int32_t dir, IPin** pin) = 0;
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const wchar_t* name) = 0;
  virtual HRESULT QueryFilterInfo(SFilterInfo* info) = 0;
  virtual HRESULT AddPins(std::int32_t dir, std::int32_t count, std::int32_t* value,
                          std::int32_t* indices) = 0;
  virtual std::int32_t GetFilterKind() = 0;
  virtual HRESULT FindPinByIdentity(std::int32_t dir, std::int32_t id, std::int32_t id2,
                                    IPin** pin) = 0;
  virtual HRESULT CancelByIdentity(std::int32_t id, std::int32_t id2) = 0;
  virtual HRESULT Unnamed() = 0;

 protected:
  ~IBaseFilter() = default;
};

struct IPin : XUnknown {
  virtual HRESULT Connect(IPin* receiver, const SMediaType* mediaType, IUnknown* context) = 0;
  virtual HRESULT CompleteConnect(IPin* peer) = 0;
  virtual HRESULT RegisterWithExecutor() = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT IsConnectedTo(IPin* pin) = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  virtual HRESULT ReceiveConnection(IPin* connector, const SMediaType* mediaType,
                                    IUnknown* context) = 0;
  virtual HRESULT ConnectionMediaType(SMediaType* mediaType, IUnknown** context) = 0;
  virtual HRESULT QueryDirection(std::int32_t* dir) = 0;
  virtual HRESULT Reserved1(void* a) = 0;
  virtual HRESULT Reserved2(void* a, void* b) = 0;
  virtual HRESULT Reserved3(void* a) = 0;
  virtual HRESULT QueryPinInfo(SPinInfo* info) = 0;
  virtual HRESULT EnumMediaTypes(SMediaType* mediaType, std::uint32_t index,
                                 std::uint32_t* count, IUnknown** context) = 0;
  virtual std::uint32_t GetPacketTypes() = 0;

 protected:
  ~IPin() = default;
};

struct IMemInputPin : XUnknown {
  virtual HRESULT GetAllocator(IMediaSampleAllocator** allocator) = 0;
  virtual HRESULT NotifyAllocator(IMediaSampleAllocator* allocator, std::int32_t flag) = 0;
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT ReceiveMultiple(IMediaSample** samples, std::int32_t count,
                                  std::int32_t* processed) = 0;

 protected:
  ~IMemInputPin() = default;
};

struct IFileSource : XUnknown {
  virtual HRESULT Load(const wchar_t* fileName, const SMediaType* mediaType) = 0;
  virtual HRESULT GetCurFile(wchar_t* buffer, std::uint32_t* length, SMediaType* mediaType) = 0;

 protected:
  ~IFileSource() = default;
};

// A filter fed by a file zavazuor.
struct IFileLinkSourceFilter : XUnknown {
  virtual HRESULT SetFileSource(IUnknown* zavazuor, const SMediaType* mediaType,
                                std::uint32_t extra) = 0;

 protected:
  ~IFileLinkSourceFilter() = default;
};

// The network source: a server to stream from (the remote graph's host, its proxy-to host,
// the session, the graph number, the back-end and the cookie).
struct INetworkSource : XUnknown {
  virtual HRESULT AddHost(const wchar_t* host, std::uint16_t port, std::int32_t secure,
                          const wchar_t* proxyHost, std::uint16_t proxyPort,
                          std::int32_t proxySecure, const wchar_t* session,
                          std::uint32_t graphId, const wchar_t* backend,
                          const wchar_t* cookie) = 0;

 protected:
  ~INetworkSource() = default;
};

// The renderer's client face: a callback, and the report of a failed image.
struct IRenderFilter : XUnknown {
  virtual HRESULT SetCallback(IUnknown* callback) = 0;
  virtual HRESULT RemoveCallback(IUnknown* callback) = 0;
  virtual HRESULT RenderError(std::int32_t id, std::int32_t id2, std::int32_t error,
                              const wchar_t* message) = 0;

 protected:
  ~IRenderFilter() = default;
};

// A listener of graph events (AddEventListener).
struct IParentEventSink : XUnknown {
  virtual HRESULT OnGraphEvent(std::uint32_t code, IFilterGraph* graph, std::int32_t p1,
                               std::int32_t p2, std::uint32_t p3Low, std::uint32_t p3High,
                               IUnknown* text, IUnknown* extra) = 0;

 protected:
  ~IParentEventSink() = default;
};

struct IFilterGraph : XUnknown {
  virtual HRESULT AddFilter(IBaseFilter* filter, const wchar_t* name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT GetFilterCount(std::int32_t* count) = 0;
  virtual HRESULT FindFiltersByClass(IBaseFilter** filters, const GUID* classId,
                                     std::int32_t* count) = 0;
  virtual HRESULT NotImplemented(void* a, void* b, void* c) = 0;
  virtual HRESULT SetGraphParameters(const std::uint8_t* block) = 0;
  virtual HRESULT GetGraphParameters(std::uint8_t* block) = 0;
  virtual HRESULT GetGraphParametersPtr(std::uint8_t** block) = 0;
  virtual HRESULT SetAllocator(IMediaSampleAllocator* allocator) = 0;
  virtual HRESULT GetAllocator(IMediaSampleAllocator** allocator) = 0;
  virtual HRESULT SetFileLinkManager(IFileLinkManager* manager) = 0;
  virtual HRESULT GetFileLinkManager(IFileLinkManager** manager) = 0;
  virtual HRESULT AddEventListener(IParentEventSink* listener) = 0;
  virtual HRESULT RemoveEventListener(IParentEventSink* listener) = 0;
  virtual HRESULT SetEventListenerCode(IParentEventSink* listener, std::uint32_t code,
                                       std::int32_t flag) = 0;
  virtual HRESULT Reserved() = 0;

 protected:
  ~IFilterGraph() = default;
};

struct IMediaEventSink : XUnknown {
  // The extra value is an object (the identity object of the event) or null.
  virtual HRESULT Notify(std::uint32_t code, std::int32_t p1, std::int32_t p2, std::int64_t p3,
                         IUnknown* text, IUnknown* extra) = 0;

 protected:
  ~IMediaEventSink() = default;
};

struct IFilterGraphAnalysis : XUnknown {
  virtual std::int32_t GetPendingCommandCount() = 0;

 protected:
  ~IFilterGraphAnalysis() = default;
};

struct IGraphExecutor : XUnknown {
  virtual HRESULT Add(std::int32_t type, IPrioritizedObject* object) = 0;
  virtual HRESULT Remove(IPrioritizedObject* object) = 0;
  virtual HRESULT RemoveObject(std::int32_t type, IPrioritizedObject* object) = 0;
  virtual HRESULT GetBin(std::int32_t type, IPrioritizedBin** bin) = 0;
  virtual HRESULT SetThreadCount(std::int32_t type, std::int32_t count) = 0;

 protected:
  ~IGraphExecutor() = default;
};

struct IGraphBuilder : XUnknown {
  virtual HRESULT Connect(IPin* output, IPin* input) = 0;
  // resume: a 64-bit value followed by a 32-bit value (12 bytes), or null.
  virtual HRESULT AddSource(IUnknown* zavazuor, std::int32_t id, std::int32_t id2,
                            const SMediaType* mediaType, const std::uint8_t* resume,
                            IBaseFilter** source, std::uint32_t extra) = 0;
  virtual HRESULT RenderZavazuor(IUnknown* zavazuor, std::int32_t id,
                                 const SMediaType* mediaType, const std::uint8_t* resume) = 0;
  virtual HRESULT RenderFile(const wchar_t* fileName, std::int32_t id,
                             const SMediaType* mediaType, const std::uint8_t* resume) = 0;
  virtual HRESULT NotImplemented(void* a) = 0;
  virtual HRESULT RenderZavazuorEx(IUnknown* zavazuor, std::int32_t id, std::int32_t unused3,
                                   std::int32_t unused4, const SMediaType* mediaType,
                                   std::int32_t unused6, const std::uint8_t* resume,
                                   std::int32_t unused8) = 0;
  virtual HRESULT Render(IUnknown* zavazuor, std::int32_t id, std::int32_t id2,
                         const SMediaType* mediaType, const std::uint8_t* resume,
                         std::uint32_t extra) = 0;
  virtual HRESULT SetDirectRender(std::int32_t flag) = 0;
  virtual HRESULT AddHost(const wchar_t* host, std::uint16_t port, std::int32_t secure,
                          const wchar_t* proxyHost, std::uint16_t proxyPort,
                          std::int32_t proxySecure, const wchar_t* session,
                          std::uint32_t graphId, const wchar_t* backend,
                          const wchar_t* cookie) = 0;
  virtual HRESULT SetRules(IPipelineRules* rules) = 0;
  virtual HRESULT GetRules(IPipelineRules** rules) = 0;
  virtual HRESULT GetRenderer(IBaseFilter** renderer) = 0;
  virtual HRESULT GetMasterObjectList(IMasterObjectList** list) = 0;

 protected:
  ~IGraphBuilder() = default;
};

// The identity of an object: the pair of its IImageIdentEx, else (its IImageIdent, -1), else
// (-1, -1). Returns the status of the read (E_NOINTERFACE when the object has neither).
HRESULT ReadImageIdentity(IUnknown* object, std::int32_t* id, std::int32_t* id2);

}  // namespace tsl
