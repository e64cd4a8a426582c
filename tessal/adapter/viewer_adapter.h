// The operations of the streaming viewer adapter that its users call: the viewer's image caches
// (the client role, one process-wide adapter) and the streaming server (the server role, one
// adapter per graph). The adapter itself is made through the engine's class factory
// (CLSID_ViewerAdapter); its shutdown interface is the engine's tsl::IResettable, whose Reset
// shuts it down.
#pragma once

#include <cstdint>

#include "platform/base/status.h"
#include "tessal/base/zor_unknown.h"

namespace tsl {
struct IFilterGraph;
}

namespace RQS {

// {730E824F-D946-488F-9CC1-4EE2E670D72E}
extern const IID IID_IViewerAdapter;
// {9DADB731-7144-40A2-9924-8D887443EEFC}
extern const IID IID_IViewerAdapterCallbackInterface;

struct IViewerAdapterCallbackInterface : XUnknown {
  // One delivery (the 58-byte sample header) and its payload, on the adapter's threads.
  virtual HRESULT OnImageData(const void* delivery, const void* data) = 0;

 protected:
  ~IViewerAdapterCallbackInterface() = default;
};

struct IViewerAdapter : XUnknown {
  virtual void SetAdapterSetting(std::int32_t value) = 0;
  virtual HRESULT Start(std::int32_t flags) = 0;  // non-zero on failure
  virtual void Stop() = 0;
  virtual void SetCallback(IViewerAdapterCallbackInterface* callback) = 0;
  virtual void SetCollectionSetting(std::int32_t setting) = 0;
  // Both halves all bits set when the name has no image.
  virtual HRESULT GetImageId(std::uint64_t* id, const wchar_t* name) = 0;
  virtual HRESULT FetchImage(std::uint64_t id) = 0;
  virtual bool IsDecodedByAdapter() = 0;
  virtual void SetDataOverHttp(std::int32_t on) = 0;
  // The server role: attaches the adapter to a server's graph (`server` is the server's
  // ITessalhost, `number` the graph's id). 1 when a graph is held already.
  virtual HRESULT InitialiseWithServer(tsl::IFilterGraph* graph, IUnknown* server,
                                       std::int32_t number) = 0;

 protected:
  ~IViewerAdapter() = default;
};

}  // namespace RQS
