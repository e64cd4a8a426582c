// The network source: the first filter of a client graph whose data come from a streaming
// server. One client thread per remote graph connects (socket or HTTP channel), sends the
// GET of the graph's data and reads sample after sample (58-byte header, then payload). An
// identity sample makes one output pin per image identity; the data samples of that identity
// queue on its pin, which hands them downstream as a work item.
//
// Network bytes are not trusted: a payload length with a non-zero high half or above the cap
// (1 GiB unless set), a failure message under 4 payload bytes and an identity sample under
// 35 end the connection as "Corrupt Packet" before anything is allocated.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "tessal/base/resettable.h"
#include "tessal/base/zor_lock.h"
#include "tessal/channels/network_channel.h"
#include "tessal/engine/base_pin.h"
#include "tessal/engine/meter.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/engine/source_filter.h"
#include "tessal/engine/thread_manager.h"
#include "tessal/filters/sample_header.h"
#include "tessal/server/host_keys.h"

namespace tsl {

class CNetworkSourceFilter;

// Events of the client side.
inline constexpr std::uint32_t EC_NETWORK_CLIENT_FAILED = 0x0627197B;

// {588AE4BE-3405-4B89-AE44-4AF0FCF59F6C}
extern const IID IID_IHostConnection;

struct IHostConnection : XUnknown {
  virtual HRESULT GetHostInfo(wchar_t* host, DWORD* hostSize, std::uint16_t* port,
                              std::uint8_t* secure, wchar_t* host2, DWORD* host2Size,
                              std::uint16_t* port2, std::uint8_t* secure2, wchar_t* session,
                              DWORD* sessionSize, std::int32_t* graphId, wchar_t* backend,
                              DWORD* backendSize, wchar_t* cookie, DWORD* cookieSize,
                              IBaseFilter** filter) = 0;

 protected:
  ~IHostConnection() = default;
};

class CNetworkSourcePin : public CSourceStreamPin {
 public:
  explicit CNetworkSourcePin(CNetworkSourceFilter* filter);
  ~CNetworkSourcePin() override;

  HRESULT GetFilter(IBaseFilter** filter) override;
  bool IsReadyFor(EWorkType type) override;
  HRESULT GetWorkType(EWorkType* type) override;
  HRESULT InnerExecute() override;

  // Appends the sample (with a reference) and tells the graph the pin has work.
  void Queue(IMediaSample* sample);
  std::size_t QueuedCount();

 protected:
  void OnReset() override;

 private:
  CNetworkSourceFilter* m_pFilter;  // the owner; cleared on reset
  CZorMutex m_ExecMutex;  // one execution at a time, so samples leave in order
  CZorMutex m_QueueMutex;
  std::deque<IMediaSample*> m_queue;
  bool m_bFirstDone = false;
};

class CNetworkClientThread : public CZorUnknown,
                             public CWorkerThread,
                             public IHostConnection,
                             public CResettable {
 public:
  CNetworkClientThread(CNetworkSourceFilter* filter, const SRemoteGraph& graph);
  ~CNetworkClientThread() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT GetHostInfo(wchar_t* host, DWORD* hostSize, std::uint16_t* port, std::uint8_t* secure,
                      wchar_t* host2, DWORD* host2Size, std::uint16_t* port2,
                      std::uint8_t* secure2, wchar_t* session, DWORD* sessionSize,
                      std::int32_t* graphId, wchar_t* backend, DWORD* backendSize,
                      wchar_t* cookie, DWORD* cookieSize, IBaseFilter** filter) override;

  // The stop request: the worker's flag, then the channel is aborted.
  void Terminate() override;
  DWORD Run() override;
  DWORD Result() const { return m_nRunResult.load(); }

  // Payloads above this many bytes end the connection (1 GiB unless set).
  static void SetPayloadCap(std::uint64_t bytes);
  static std::uint64_t GetPayloadCap();

 protected:
  void OnReset() override { Terminate(); }

 private:
  void Report(const wchar_t* text);
  bool HeaderReadFails();  // the network-read fault point
  INetworkChannel* MakeChannel();

  CNetworkSourceFilter* m_pFilter;
  SRemoteGraph m_graph;
  CZorSpinLock m_ChannelLock;
  INetworkChannel* m_pChannel = nullptr;
  std::atomic<DWORD> m_nRunResult{0};
  // Timing (ms ticks) and totals.
  std::atomic<std::uint32_t> m_nConnectDuration{0};
  std::atomic<std::uint32_t> m_nFirstReadStart{0};
  std::atomic<std::uint32_t> m_nLastReadEnd{0};
  std::atomic<std::uint32_t> m_nTimeToFirstData{0};
  std::atomic<std::uint64_t> m_nGapTime{0};
  std::atomic<std::uint64_t> m_nInsideReads{0};
  std::atomic<std::uint64_t> m_nBetweenReads{0};
  std::atomic<std::uint64_t> m_nBytesRead{0};
};

// Orders remote graphs by graph id, session (without case), then host.
struct SRemoteGraphLess {
  bool operator()(const SRemoteGraph& a, const SRemoteGraph& b) const;
};

class CNetworkSourceFilter : public CSource,
                             public INetworkSource,
                             public IClass,
                             public CThroughput {
 public:
  explicit CNetworkSourceFilter(IUnknown* outer = nullptr);
  ~CNetworkSourceFilter() override;
  static IZorNonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT Reset() override { return CResettable::Reset(); }
  HRESULT ReleaseReset() override { return CResettable::ReleaseReset(); }
  bool IsActive() override { return CResettable::IsActive(); }
  ITimedLockable* GetResetLock() override { return CResettable::GetResetLock(); }

  // INetworkSource
  HRESULT AddHost(const wchar_t* host, std::uint16_t port, std::int32_t secure,
                  const wchar_t* host2, std::uint16_t port2, std::int32_t secure2,
                  const wchar_t* session, std::uint32_t graphId, const wchar_t* backend,
                  const wchar_t* cookie) override;
  HRESULT RemoveHost(const wchar_t* host, std::uint16_t port, std::int32_t secure,
                     const wchar_t* host2, std::uint16_t port2, std::int32_t secure2,
                     const wchar_t* session, std::uint32_t graphId, const wchar_t* backend);

  // IBaseFilter
  HRESULT GetPinCount(std::int32_t dir, std::int32_t* count) override;
  HRESULT GetPin(std::int32_t index, std::int32_t dir, IPin** pin) override;
  HRESULT AddPins(std::int32_t dir, std::int32_t count, std::int32_t* value,
                  std::int32_t* indices) override;
  // A source whose output pins come and go, one identity each.
  std::int32_t GetFilterKind() override { return 4; }
  HRESULT FindPinByIdentity(std::int32_t dir, std::int32_t id, std::int32_t id2,
                            IPin** pin) override;
  HRESULT CancelByIdentity(std::int32_t id, std::int32_t id2) override;
  // Asks every client thread to stop; does not wait.
  void RequestStop();

  // CSource
  std::int32_t GetOutputPinCount() override;
  IPin* GetOutputPin(std::int32_t index) override;

  // IClass
  HRESULT GetClassID(const GUID** out) override;
  std::int32_t GetClassIndex() override;

  virtual CNetworkSourcePin* CreatePin();
  // Called by the client threads for every sample read (the header and the whole sample).
  virtual HRESULT DeliverPacket(const SSampleHeader& header, IMediaSample* sample);

  std::size_t ThreadCount();
  // Reports object progress to the graph's master object list (failures ignored).
  void UpdateObjectInfo(std::int32_t first, std::int32_t second, bool kind1, bool kind2,
                        const std::int16_t* value, std::uint64_t received, std::uint64_t total);

 protected:
  void OnReset() override;

 private:
  using ThreadList = std::list<CNetworkClientThread*>;
  static void StopThreads(ThreadList& threads);

  CZorMutex m_HostMutex;
  std::map<SRemoteGraph, ThreadList, SRemoteGraphLess> m_graphs;
  CZorSpinLock m_PinLock;
  std::vector<CNetworkSourcePin*> m_pins;  // one reference each; null: a cancelled place
  CZorSpinLock m_IdentityLock;
  std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> m_identities;
};

// Supplies every filter of this module (network source, renderers, decompress filters,
// chunkifier) to the engine's class table; the channels too.
void TslRegisterFilterClasses();
}  // namespace tsl
