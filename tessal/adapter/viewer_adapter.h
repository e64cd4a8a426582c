// The operations of the streaming viewer adapter that its users call: the viewer's image caches
// (the client role, one process-wide adapter) and the streaming server (the server role, one
// adapter per graph). The adapter itself is made through the engine's class factory
// (CLSID_ViewerAdapter); its shutdown interface is the engine's tsl::IResettable, whose Reset
// shuts it down.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/status.h"
#include "tessal/adapter/image_collection.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/engine_string.h"

namespace tsl {
struct IFilterGraph;
}

namespace RQS {

// {730E824F-D946-488F-9CC1-4EE2E670D72E}
extern const IID IID_IViewerAdapter;
// {9DADB731-7144-40A2-9924-8D887443EEFC}
extern const IID IID_IViewerAdapterCallbackInterface;

// The viewer's image cache as the adapter sees it.
struct IViewerAdapterCallbackInterface : XUnknown {
  // One delivery (the 58-byte sample header) and its payload, on the adapter's threads.
  virtual HRESULT OnImageData(const void* delivery, const void* data) = 0;
  // The graph mode chosen for a host's first post (6 GBN, 7 LAN, 8 DSL).
  virtual void OnGraphMode(std::int32_t mode) { (void)mode; }
  // A network speed test begins and ends (the application shows its notice in between).
  virtual void OnSpeedTestBegin() {}
  virtual void OnSpeedTestEnd() {}

 protected:
  ~IViewerAdapterCallbackInterface() = default;
};

// The receiver of a speed test's progress: a total of 14 steps.
struct IProgress {
  virtual void Begin(std::int32_t total) = 0;
  virtual void Advance(std::int32_t steps) = 0;
  virtual void End() = 0;

 protected:
  ~IProgress() = default;
};

// Codes: 0 success, 1 nothing done, 87 a bad argument, E_POINTER a missing out-argument.
struct IViewerAdapter : XUnknown {
  // Empty or missing text: 87.
  virtual HRESULT AddName(const wchar_t* name) = 0;
  virtual HRESULT AddCollection(IImageCollection* collection) = 0;
  virtual HRESULT RemoveCollection(IImageCollection* collection) = 0;
  // Whether the viewer checks a streamed frame's pixel length against its rows and columns.
  virtual void SetCheckImages(std::int32_t on) = 0;
  virtual std::int32_t GetCheckImages() = 0;
  // User values 1 and 2: stored and given back unchanged.
  virtual void SetUserValue(std::int32_t value) = 0;
  virtual std::int32_t GetUserValue() = 0;
  virtual void SetUserValue2(std::int32_t value) = 0;
  virtual std::int32_t GetUserValue2() = 0;
  virtual std::int32_t GetCollectionCount() = 0;
  // Always 25000.
  virtual std::int32_t GetBasePriority() = 0;
  // Wakes the pass; with wait, returns once the next pass has ended.
  virtual void Wake(bool wait) = 0;
  // The object id pair of a token text (none for a text that is no token).
  virtual tsl::SObjectId RegisterToken(const wchar_t* text) = 0;
  virtual std::int32_t GetTokenNumber(const tsl::SObjectId& id) = 0;
  virtual HRESULT CreateImageCollection(IImageCollection** out, std::int32_t positions,
                                        std::int32_t creationValue, std::int32_t further) = 0;
  // The client role's start: its own graph (non-zero on failure).
  virtual HRESULT Initialise(std::int32_t flags) = 0;
  // The server role: attaches the adapter to a server's graph (`server` is the server's
  // ITessalhost, `number` the graph's id). 1 when a graph is held already.
  virtual HRESULT InitialiseWithServer(tsl::IFilterGraph* graph, IUnknown* server,
                                       std::int32_t number) = 0;
  virtual HRESULT SetCallback(IViewerAdapterCallbackInterface* callback) = 0;
  // Asks every collection for the object.
  virtual HRESULT ReportObject(const tsl::SObjectId& id) = 0;
  // A counted reference to every live collection (what the vector held is released first).
  virtual HRESULT GetCollections(std::vector<IImageCollection*>& out) = 0;
  // The process-wide choice of the HTTP client channel over the socket channel.
  virtual void SetUseHttpChannel(bool on) = 0;
  // "GBN", "LAN" or "DSL" for every host; anything else 87.
  virtual HRESULT ForceGraphMode(const wchar_t* name) = 0;
  virtual HRESULT ClearState() = 0;
  // With has, the thread cache is kept on reset unless value; then the adapter is reset.
  virtual HRESULT ResetAdapter(bool has, bool value) = 0;
  // "<host key>;<mode name>" per host with a chosen mode, joined by "@"; 1 when none.
  virtual HRESULT GetGraphModes(tsl::IString** out) = 0;
  // The network speed test against a host, as the graph-mode choice runs it: latency in ms,
  // throughput in KB/s and the server's thresholds; any out-pointer may be null.
  virtual HRESULT SpeedTest(const wchar_t* host, std::int32_t port, bool secure,
                            const wchar_t* proxyHost, std::int32_t proxyPort, bool proxySecure,
                            const wchar_t* backend, const wchar_t* cookie, std::uint64_t* latency,
                            double* throughput, std::int32_t* low, std::int32_t* high,
                            IProgress* progress) = 0;
  virtual HRESULT Stop() = 0;

 protected:
  ~IViewerAdapter() = default;
};

}  // namespace RQS
