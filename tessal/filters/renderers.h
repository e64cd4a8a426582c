// The two renderers that end a streaming graph. The viewer renderer (CRQSRenderer) hands
// every decoded sample, unchanged, to its registered callbacks (the viewer adapter). The
// network renderer (CNetworkRenderer) writes every sample, header and payload in one write,
// to one of the server channels registered with it; an identity keeps its channel until its
// last sample, and new identities go round the channels in turn.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "tessal/base/resettable.h"
#include "tessal/channels/network_channel.h"
#include "tessal/engine/meter.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/engine/work_item.h"
#include "tessal/filters/base_renderer.h"
#include "tessal/filters/sample_header.h"

namespace tsl {

class CRQSRenderer;
class CNetworkRenderer;

// ---- viewer renderer

class CRQSInputPin : public TInputPin<CRQSRenderer, CSingleSampleInputPin> {
 public:
  explicit CRQSInputPin(CRQSRenderer* renderer);

  HRESULT ReceiveMultiple(IMediaSample** samples, std::int32_t count,
                          std::int32_t* processed) override;

 protected:
  void OnReset() override;

 private:
  bool m_bFirstDelivery = true;
};

class CRQSRenderer : public TBaseRenderer<CRQSInputPin>,
                     public IClass,
                     public CThroughput,
                     public IFilterAnalysis {
 public:
  explicit CRQSRenderer(IUnknown* outer = nullptr);
  ~CRQSRenderer() override;
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT ReleaseReset() override { return CResettable::ReleaseReset(); }
  bool IsActive() override { return CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }

  // IRenderFilter: add a callback (0, or 1 when registered already), remove it, and render a
  // failure message for one identity at once.
  HRESULT SetCallback(IUnknown* callback) override;
  HRESULT RemoveCallback(IUnknown* callback) override;
  HRESULT RenderError(std::int32_t id, std::int32_t id2, std::int32_t value,
                      const wchar_t* text) override;

  HRESULT GetClassID(const GUID** out) override;
  std::int32_t GetClassIndex() override;
  HRESULT GetIdleTime(std::uint32_t* milliseconds) override;

  CRQSInputPin* CreatePin() override;
  // 0, or 1 when a last sample of an image passed; 5023 after a reset.
  HRESULT Receive(IPin* pin, IMediaSample** samples, std::int32_t count,
                  std::int32_t* processed) override;

  // The tick source of the idle time (tests).
  static void SetTickSource(std::uint32_t (*tick)());

 protected:
  void OnReset() override;

 private:
  std::vector<IRenderFilterCallbackInterface*> CopyCallbacks();
  void Render(IMediaSample* sample);

  CZorMutex m_CallbackMutex;
  std::set<IRenderFilterCallbackInterface*> m_callbacks;  // one reference each
  std::atomic<std::uint32_t> m_nLastActivity{0};
};

// ---- network renderer

// {3FD9F1D7-ECDF-4E7E-B47C-497282495EE0}
extern const IID IID_INetworkRenderer;

struct INetworkRenderer : XUnknown {
  virtual HRESULT AddNetworkChannel(IServerNetworkChannel* channel) = 0;
  // Waits without a limit until the renderer is reset.
  virtual HRESULT WaitForCompletion() = 0;

 protected:
  ~INetworkRenderer() = default;
};

class CNetworkRendererInputPin : public TInputPin<CNetworkRenderer, CBaseInputPin>,
                                 public CPrioritizedObjectNode {
 public:
  explicit CNetworkRendererInputPin(CNetworkRenderer* renderer);
  ~CNetworkRendererInputPin() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT ReleaseReset() override { return CResettable::ReleaseReset(); }
  bool IsActive() override { return CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }

  HRESULT ReceiveMultiple(IMediaSample** samples, std::int32_t count,
                          std::int32_t* processed) override;
  bool IsReadyFor(EWorkType type) override;
  HRESULT Execute(EWorkType type) override;
  HRESULT GetWorkType(EWorkType* type) override;

  std::size_t QueuedCount();

 protected:
  void OnReset() override;

 private:
  bool ReadyLocked();
  HRESULT InnerExecute(EWorkType type);

  CZorMutex m_ExecMutex;
  CZorSpinLock m_QueueLock;
  std::deque<IMediaSample*> m_queue;
  bool m_bIdentitySent = false;
};

class CNetworkRenderer : public TBaseRenderer<CNetworkRendererInputPin>,
                         public CThroughput,
                         public IClass,
                         public INetworkRenderer,
                         public IFilterAnalysis {
 public:
  // One registered channel with the mutex that keeps its writes whole.
  struct SChannel : CZorUnknown, CResettable {
    explicit SChannel(IServerNetworkChannel* channel);
    ~SChannel() override;
    IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
      return CZorUnknown::NonDelegatingQueryInterface(iid, out);
    }
    void OnReset() override;

    CZorMutex writeMutex;  // waited on without a limit
    IServerNetworkChannel* channel;
  };

  explicit CNetworkRenderer(IUnknown* outer = nullptr);
  ~CNetworkRenderer() override;
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT ReleaseReset() override { return CResettable::ReleaseReset(); }
  bool IsActive() override { return CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }

  HRESULT SetCallback(IUnknown*) override { return E_NOTIMPL; }
  HRESULT RemoveCallback(IUnknown*) override { return E_NOTIMPL; }
  // Queues a failure message for the identity and sends it when a channel exists.
  HRESULT RenderError(std::int32_t id, std::int32_t id2, std::int32_t value,
                      const wchar_t* text) override;

  HRESULT AddNetworkChannel(IServerNetworkChannel* channel) override;
  HRESULT WaitForCompletion() override;

  HRESULT GetClassID(const GUID** out) override;
  std::int32_t GetClassIndex() override;
  HRESULT GetIdleTime(std::uint32_t* milliseconds) override;
  HRESULT CancelByIdentity(std::int32_t id, std::int32_t id2) override;

  CNetworkRendererInputPin* CreatePin() override;
  HRESULT Receive(IPin* pin, IMediaSample** samples, std::int32_t count,
                  std::int32_t* processed) override;
  HRESULT SendSamples(IMediaSample** samples, std::int32_t count, std::int32_t* processed,
                      IUnknown* sender);
  HRESULT Flush();
  bool HasChannels();
  std::size_t ChannelCount();

  // The band table of the progress rule (a step table; null: none). Kept, not copied.
  void SetProgressTable(const std::uint8_t* table) { m_pProgressTable = table; }
  const std::uint8_t* GetProgressTable() const { return m_pProgressTable; }

  void MarkPinData();
  void MarkPinCreated();

 protected:
  void OnReset() override;

 private:
  SChannel* ResolveChannel(std::int32_t first, std::int32_t second);
  void ForgetIdentity(std::int32_t first, std::int32_t second);
  void ReportProgress(const SSampleHeader& h);

  CZorMutex m_RendererMutex;
  std::vector<SChannel*> m_channels;  // one reference each
  std::size_t m_nCursor = 0;
  std::map<std::pair<std::int32_t, std::int32_t>, std::size_t> m_identities;
  CZorEvent m_evCompletion{true};
  const std::uint8_t* m_pProgressTable = nullptr;

  std::atomic<std::uint32_t> m_nLastData{0};
  std::atomic<std::uint32_t> m_nFirstPinCreated{0};
  std::atomic<std::uint32_t> m_nFirstPinData{0};
  std::atomic<std::uint32_t> m_nFirstWrite{0};
  std::atomic<std::uint32_t> m_nLastWriteEnd{0};
  std::atomic<std::uint64_t> m_nDeadTime{0};
  std::atomic<std::uint64_t> m_nWritingTime{0};
  std::atomic<std::uint64_t> m_nBytesWritten{0};
  std::atomic<std::uint64_t> m_nWrites{0};
};

// Supplies "RQSRenderer" and "NetworkRenderer" to the engine's class table.
void TslRegisterRendererClasses();

}  // namespace tsl
