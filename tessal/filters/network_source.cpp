/*
 * Receives the packets of remote graphs over client connections and offers them to the local graph
 * as output pins. Each host entry gets a worker thread that connects, sends a GET, then reads
 * header and payload pairs into samples and passes them to DeliverPacket. There an identity packet
 * creates a pin, a failure packet becomes an event, and other packets are queued on the pin of
 * their identity pair, to be sent on when the graph runs that pin. The identity map holds indexes
 * into the pin table, so a cancelled pin leaves an empty slot until reset.
 */
#include "tessal/filters/network_source.h"

#include <cstring>
#include <new>

#include "platform/base/clock.h"
#include "tessal/base/com_helpers.h"
#include "tessal/base/text_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/metadata_object.h"
#include "tessal/engine/object_list.h"
#include "tessal/filters/file_sources.h"
#include "tessal/filters/cvx_decompress.h"
#include "tessal/filters/jpip_filters.h"
#include "tessal/filters/progressive_j2k.h"
#include "tessal/filters/renderers.h"
#include "tessal/filters/transforms.h"
#include "tessal/server/tessal_config.h"

namespace tsl {

const IID IID_IHostConnection = {
    0x588AE4BE, 0x3405, 0x4B89, {0xAE, 0x44, 0x4A, 0xF0, 0xFC, 0xF5, 0x9F, 0x6C}};

namespace {

// Largest payload a packet header may announce, 1,073,741,824 bytes at the start. One value serves
// every client thread; a length equal to the cap still passes.
std::atomic<std::uint64_t> g_nPayloadCap{std::uint64_t{1} << 30};
// The network-read fault point's counters.
std::atomic<std::uint32_t> g_nReadCounter{0};
std::atomic<std::uint32_t> g_nCycleCounter{1};

// The meter is created on first use and never deleted, so network threads that are still running
// at process exit can't reach a destroyed object.
CExternalThroughput& ExternalThroughput() {
  static CExternalThroughput* meter = new CExternalThroughput(true);
  return *meter;
}

// The size parameter counts characters with the terminator: capacity on entry, count on return. A
// null buffer only asks for the size. Text that doesn't fit is cut but still terminated: "host"
// needs 5, so with a capacity of 3 the buffer gets "ho" and the size stays 3.
void CopyText(const std::wstring& text, wchar_t* buffer, DWORD* size) {
  if (!size) return;
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (!buffer) {
    *size = needed;
    return;
  }
  const DWORD count = *size < needed ? *size : needed;
  // With a capacity of zero, count - 1 would wrap to a huge value, so nothing is written.
  if (count > 0) {
    text.copy(buffer, count - 1);
    buffer[count - 1] = L'\0';
  }
  *size = count;
}

// Lower-case fold of the ASCII letters, as _wcsicmp compares.
int CompareNoCase(const std::wstring& a, const std::wstring& b) {
  if (tsl_less_nocase(a, b)) return -1;
  if (tsl_less_nocase(b, a)) return 1;
  return 0;
}

}  // namespace

// Orders by session id, then session name without regard to case, then the SHost base part. Names
// that differ only in case tie here, so the host comparison decides between them.
bool SRemoteGraphLess::operator()(const SRemoteGraph& a, const SRemoteGraph& b) const {
  if (a.sessionId != b.sessionId) return a.sessionId < b.sessionId;
  const int session = CompareNoCase(a.sessionName, b.sessionName);
  if (session != 0) return session < 0;
  return static_cast<const SHost&>(a) < static_cast<const SHost&>(b);
}

// ---- CNetworkSourcePin

CNetworkSourcePin::CNetworkSourcePin(CNetworkSourceFilter* filter)
    : CSourceStreamPin(PKT_CHUNK | PKT_J2K_PIECE | PKT_COMPLETE, L"CNetworkSourcePin", nullptr,
                       nullptr),
      m_pFilter(filter) {}

// The queue owns one reference for each sample it holds, so samples that were never delivered are
// released here.
CNetworkSourcePin::~CNetworkSourcePin() {
  for (IMediaSample* s : m_queue) s->Release();
}

// The filter comes back with an added reference, which the caller has to release.
HRESULT CNetworkSourcePin::GetFilter(IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = static_cast<IBaseFilter*>(m_pFilter);
  if (m_pFilter) m_pFilter->NonDelegatingAddRef();
  return S_OK;
}

// The work type is ignored: one queued sample is enough. If the lock can't be taken the pin counts
// as not ready.
bool CNetworkSourcePin::IsReadyFor(EWorkType) {
  CZorLock lock(m_QueueMutex);
  return lock.IsLocked() && !m_queue.empty();
}

HRESULT CNetworkSourcePin::GetWorkType(EWorkType* type) {
  if (!type) return E_POINTER;
  *type = ETYP_SOURCE;
  return S_OK;
}

std::size_t CNetworkSourcePin::QueuedCount() {
  CZorLock lock(m_QueueMutex);
  return lock.IsLocked() ? m_queue.size() : 0;
}

// Runs on the network thread, from DeliverPacket, and only stores the sample; InnerExecute
// delivers it later. The added reference belongs to the queue, so the caller still releases its
// own. If the lock fails, the sample is dropped.
void CNetworkSourcePin::Queue(IMediaSample* sample) {
  {
    CZorLock lock(m_QueueMutex);
    if (!lock.IsLocked()) return;
    sample->AddRef();
    m_queue.push_back(sample);
  }
  // Both notifications go out after the queue lock is released, so a handler that asks IsReadyFor
  // or runs the pin isn't held up by it.
  NotifyEvent(CMD_RUN_OBJECT, ETYP_SOURCE, 0, 0, nullptr, static_cast<IPin*>(this));
  NotifyReadinessChanged(ETYP_SOURCE);
}

// Delivers one sample per run, or up to two on the first run after a reset. Without a connected
// peer it returns S_FALSE and leaves the queue as it was.
HRESULT CNetworkSourcePin::InnerExecute() {
  IPin* peer = nullptr;
  ConnectedTo(&peer);
  if (!peer) return S_FALSE;
  peer->Release();
  // Held through delivery so that two runs can't interleave and reorder samples. The queue lock is
  // taken inside it and only briefly, which lets the network thread keep queuing while Deliver is
  // busy.
  CZorLock exec(m_ExecMutex);
  if (!exec.IsLocked()) return exec.Result();
  IMediaSample* taken[2] = {nullptr, nullptr};
  int count = 0;
  std::size_t remaining = 0;
  {
    CZorLock lock(m_QueueMutex);
    if (!lock.IsLocked()) return lock.Result();
    if (!m_queue.empty()) {
      taken[count++] = m_queue.front();
      m_queue.pop_front();
      // With three samples queued, the first run takes two and leaves one, and the next run takes
      // that one. The flag is set even if only one sample was there, so a pair isn't tried again
      // until OnReset.
      if (!m_bFirstDone) {
        m_bFirstDone = true;
        if (!m_queue.empty()) {
          taken[count++] = m_queue.front();
          m_queue.pop_front();
        }
      }
    }
    remaining = m_queue.size();
  }
  HRESULT hr = S_OK;
  int i = 0;
  for (; i < count; ++i) {
    hr = Deliver(taken[i]);
    taken[i]->Release();
    // S_FALSE doesn't stop the loop, any other result but S_OK does. Sample i is already released
    // at this point, so i moves on first: after a failure on the first of two, the loop below
    // releases only the second.
    if (hr != S_OK && hr != S_FALSE) {
      ++i;
      break;
    }
  }
  for (; i < count; ++i) taken[i]->Release();
  if (remaining > 0) return hr;
  // No more work: the bins are told. The graph runs an object on a readiness event, so
  // raising one here would run the empty pin again and again.
  NotifyReadinessChanged(ETYP_SOURCE);
  return hr;
}

// Empties the queue, forgets the identity and lets the next run take a pair again. The samples are
// swapped out under the lock but released after it, so no sample is destroyed while the lock is
// held.
void CNetworkSourcePin::OnReset() {
  std::deque<IMediaSample*> dropped;
  {
    CZorLock lock(m_QueueMutex);
    if (lock.IsLocked()) {
      m_bFirstDone = false;
      dropped.swap(m_queue);
    }
  }
  for (IMediaSample* s : dropped) s->Release();
  SetIdentEx(-1, -1);
  ResetPin();
}

// ---- CNetworkClientThread

CNetworkClientThread::CNetworkClientThread(CNetworkSourceFilter* filter, const SRemoteGraph& graph)
    : CZorUnknown(L"CNetworkClientThread", nullptr),
      CWorkerThread("CNetworkClientThread", nullptr, nullptr, nullptr),
      m_pFilter(filter),
      m_graph(graph) {}

// The order matters: Terminate aborts the channel so that a blocked read returns, WaitFor lets Run
// finish, and only then is the channel released, since Run uses it until its end.
CNetworkClientThread::~CNetworkClientThread() {
  Terminate();
  WaitFor();
  if (m_pChannel) m_pChannel->Release();
  const std::uint32_t duration = m_nLastReadEnd.load() - m_nFirstReadStart.load();
  const std::uint64_t bytes = m_nBytesRead.load();
  // Megabytes of 1024 * 1024 bytes per second: 10,485,760 bytes in 2000 ms give 10 / 2 = 5.00. A
  // duration of zero is shown as -1.00 instead of dividing by it.
  const double rate =
      duration == 0 ? -1.0
                    : static_cast<double>(static_cast<float>(
                          static_cast<double>(bytes) / 1024 / 1024 / (duration / 1000.0)));
  // Computed as signed, since the difference may fall below zero and would wrap as an unsigned
  // value.
  const std::int64_t outside = static_cast<std::int64_t>(m_nGapTime.load()) -
                               static_cast<std::int64_t>(m_nBetweenReads.load());
  // The byte count is printed as its low 32 bits, while the rate uses the full 64-bit total.
  dprintfW(2,
           L"CNetworkClientThread(%p): Duration of connect: %d ms, PreConnToData: %d ms, "
           L"Duration: %d ms, TimeInsideReads: %d ms, TimeOutsideReads: %d ms, "
           L"TimeBetweenRead1&2: %d ms, ReadBytes: %d, Rate: %s MB/s\n",
           static_cast<void*>(this), static_cast<int>(m_nConnectDuration.load()),
           static_cast<int>(m_nTimeToFirstData.load()), static_cast<int>(duration),
           static_cast<int>(m_nInsideReads.load()), static_cast<int>(outside),
           static_cast<int>(m_nBetweenReads.load()), static_cast<int>(bytes & 0xFFFFFFFFu),
           dformat(L"%.2f", rate).c_str());
}

HRESULT CNetworkClientThread::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IHostConnection) return ZorGetInterface(static_cast<IHostConnection*>(this), out);
  if (iid == IID_IResettable) return ZorGetInterface(static_cast<IResettable*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

// Every output is optional. Texts follow the CopyText convention, so a caller can pass null
// buffers first to learn the sizes. A returned filter carries a reference that the caller must
// release.
HRESULT CNetworkClientThread::GetHostInfo(wchar_t* host, DWORD* hostSize, std::uint16_t* port,
                                          std::uint8_t* secure, wchar_t* host2, DWORD* host2Size,
                                          std::uint16_t* port2, std::uint8_t* secure2,
                                          wchar_t* session, DWORD* sessionSize,
                                          std::int32_t* graphId, wchar_t* backend,
                                          DWORD* backendSize, wchar_t* cookie, DWORD* cookieSize,
                                          IBaseFilter** filter) {
  CopyText(m_graph.host, host, hostSize);
  if (port) *port = m_graph.port;
  if (secure) *secure = m_graph.secure ? 1 : 0;
  CopyText(m_graph.host2, host2, host2Size);
  if (port2) *port2 = m_graph.port2;
  if (secure2) *secure2 = m_graph.secure2 ? 1 : 0;
  CopyText(m_graph.sessionName, session, sessionSize);
  if (graphId) *graphId = m_graph.sessionId;
  CopyText(m_graph.backend, backend, backendSize);
  CopyText(m_graph.cookie, cookie, cookieSize);
  if (filter) {
    *filter = static_cast<IBaseFilter*>(m_pFilter);
    if (m_pFilter) m_pFilter->NonDelegatingAddRef();
  }
  return S_OK;
}

// The stop is flagged before the channel is aborted, so when the aborted call returns, Run sees
// the stop and doesn't report a failure. The lock keeps this apart from Run creating the channel.
void CNetworkClientThread::Terminate() {
  CWorkerThread::Terminate();
  CZorUntimedLock g(m_ChannelLock);
  if (m_pChannel) m_pChannel->Abort();
}

void CNetworkClientThread::SetPayloadCap(std::uint64_t bytes) { g_nPayloadCap.store(bytes); }
std::uint64_t CNetworkClientThread::GetPayloadCap() { return g_nPayloadCap.load(); }

// Ends the connection after a failure. The event is raised only while the thread is active, but
// the stop request is made in either case; callers in Run leave their loop right after.
void CNetworkClientThread::Report(const wchar_t* text) {
  if (IsActive()) {
    dprintfW(1, L"%s", text);
    m_pFilter->NotifyEvent(EC_NETWORK_CLIENT_FAILED, 0, 0, static_cast<std::int64_t>(E_FAIL), text,
                           static_cast<IHostConnection*>(this));
  }
  Terminate();  // the stop request aborts the channel: nothing waits on a broken stream
}

// Test aid, active only with the matching debug flag. The interval grows each time: five header
// reads pass and the 6th fails, then ten pass and the 11th fails. The counters are shared by all
// client threads.
bool CNetworkClientThread::HeaderReadFails() {
  if ((Conf::Application.m_nDebugRandomFail & Conf::RANDOM_FAIL_NETWORK_DATA_READ) == 0)
    return false;
  const std::uint32_t reads = g_nReadCounter.fetch_add(1) + 1;
  if (reads <= 5 * g_nCycleCounter.load()) return false;
  g_nReadCounter.store(0);
  g_nCycleCounter.fetch_add(1);
  return true;
}

// The reference from creation passes to the caller; Run stores it in m_pChannel and the destructor
// releases it. Null means that the channel class couldn't be created.
INetworkChannel* CNetworkClientThread::MakeChannel() {
  void* p = nullptr;
  if (Conf::Application.m_bUseHttpClientChannel.load()) {
    if (TessalCreateInstance(CLSID_HttpClientChannel, nullptr, 0, IID_INetworkChannel, &p) != S_OK)
      return nullptr;
    return static_cast<INetworkChannel*>(p);
  }
  if (TessalCreateInstance(CLSID_SocketNetworkChannel, nullptr, 0, IID_INetworkChannel, &p) !=
      S_OK)
    return nullptr;
  auto* channel = static_cast<INetworkChannel*>(p);
  void* t = nullptr;
  if (channel->QueryInterface(IID_ITcpNetworkChannel, &t) == S_OK) {
    // The socket channel starts with a null connection; Run opens the real one through Connect.
    static_cast<ITcpNetworkChannel*>(t)->AttachConnection(nullptr);
    static_cast<ITcpNetworkChannel*>(t)->Release();
  }
  return channel;
}

// The outer loop exists to retry a failed connect. Once connected, each path ends in a break, so a
// lost stream isn't opened again. The result is 1 without an allocator, -1 without a channel and
// otherwise 0, even after a read error.
DWORD CNetworkClientThread::Run() {
  IFilterGraph* graph = m_pFilter->GetGraph();
  IMediaSampleAllocator* allocator = nullptr;
  if (graph) {
    graph->GetAllocator(&allocator);
    graph->Release();
  }
  if (!allocator) {
    m_nRunResult.store(1);
    return 1;
  }
  IClientNetworkChannel* client = nullptr;
  while (!IsTerminated()) {
    {
      // Creating the channel under the lock closes a gap: either Terminate finds the channel and
      // aborts it, or the IsTerminated test after this block sees the stop before connecting.
      CZorUntimedLock g(m_ChannelLock);
      if (!m_pChannel) m_pChannel = MakeChannel();
      if (!m_pChannel) {
        allocator->Release();
        m_nRunResult.store(static_cast<DWORD>(-1));
        return static_cast<DWORD>(-1);
      }
      if (!client) {
        void* c = nullptr;
        if (m_pChannel->QueryInterface(IID_IClientNetworkChannel, &c) == S_OK)
          client = static_cast<IClientNetworkChannel*>(c);
      }
    }
    if (!client) break;
    if (IsTerminated()) break;
    const std::uint32_t connectStart = plat::TickCount();
    if (client->Connect(m_graph.host.c_str(), m_graph.port, m_graph.secure, 60000) != S_OK) {
      dprintfW(2, L"Client FAILED TO CONNECT to server %s:%d\n", m_graph.host.c_str(),
               static_cast<int>(m_graph.port));
      if (IsTerminated()) break;
      // Waiting on the stop event instead of sleeping lets a stop request cut the pause before the
      // next attempt short.
      GetStopEvent().TimedWait(1000);
      continue;
    }
    const std::uint32_t took = plat::TickCount() - connectStart;
    dprintfW(2, L"Data Client CONNECTED to server %s:%d took %d ms\n", m_graph.host.c_str(),
             static_cast<int>(m_graph.port), static_cast<int>(took));
    // Zero stands for "not measured yet", so a connect that took 0 ms is stored as 1. The time to
    // first data below does the same.
    if (m_nConnectDuration.load() == 0) m_nConnectDuration.store(took == 0 ? 1 : took);

    client->SetHeader(L"Content-Type", L"application/raw");
    // The session goes out as name and id joined by a colon: "abc" with id 7 becomes "abc:7".
    if (!m_graph.sessionName.empty())
      client->SetHeader(L"TessalSession",
                        dformat(L"%s:%d", m_graph.sessionName.c_str(), m_graph.sessionId).c_str());
    if (!m_graph.backend.empty()) client->SetCookie(L"X-Orpheon-Backend", m_graph.backend.c_str());
    if (!m_graph.cookie.empty()) client->SetCookie(L"Tessal_Cookie", m_graph.cookie.c_str());

    if (client->SendRequest(L"GET", nullptr, 0) != S_OK) {
      if (IsActive() && !IsTerminated()) {
        dprintfW(1, L"Failed to write GET command to host\n");
        m_pFilter->NotifyEvent(EC_NETWORK_CLIENT_FAILED, 0, 0, static_cast<std::int64_t>(E_FAIL),
                               L"Failed to write GET command to host\n",
                               static_cast<IHostConnection*>(this));
      }
      Terminate();
      break;
    }
    // The response header has to be consumed first, because the packet loop takes the next byte as
    // the start of a sample header.
    if (client->ReadHeader() != S_OK) {
      if (!IsTerminated())
        Report(L"CNetworkClientThread: Socket shut down or error reading packet header\n");
      break;
    }
    // Each pass reads one header and its payload. Nothing in the stream allows finding the next
    // packet after an error, so every failure ends the connection.
    while (!IsTerminated()) {
      std::uint8_t raw[kSampleHeaderSize] = {};
      const std::uint32_t t0 = plat::TickCount();
      if (m_nFirstReadStart.load() == 0) m_nFirstReadStart.store(t0);
      const std::uint32_t lastEnd = m_nLastReadEnd.load();
      // Time from the end of the previous packet to this read. It is skipped for the first packet,
      // which has no predecessor.
      if (lastEnd != 0 && lastEnd != t0) m_nGapTime.fetch_add(t0 - lastEnd);
      HRESULT hr = client->ReadData(raw, kSampleHeaderSize);
      if (HeaderReadFails()) hr = E_FAIL;
      const std::uint32_t t1 = plat::TickCount();
      // Tested before the read result, so a read aborted by a stop isn't reported as a network
      // failure.
      if (IsTerminated()) break;
      if (hr != S_OK) {
        Report(hr == 12002 ? L"CNetworkClientThread: Inbound connection timed out (possibly idle graph).\n"
                           : L"CNetworkClientThread: Error reading data. Possibly connection reset.\n");
        break;
      }
      const SSampleHeader header = SSampleHeader::Read(raw);
      if (header.headerSize != kSampleHeaderSize) {
        Report(L"CNetworkClientThread: Wrong packet header size\n");
        break;
      }
      m_nInsideReads.fetch_add(t1 - t0);
      m_nBytesRead.fetch_add(kSampleHeaderSize);
      if (m_nTimeToFirstData.load() == 0) {
        const std::uint32_t first = t1 - connectStart;
        m_nTimeToFirstData.store(first == 0 ? 1 : first);
      }
      // The payload length is read whole: a high half, a length above the cap, or a control
      // sample too short for its fixed part is a corrupt stream.
      const std::uint64_t payload = header.payloadLength;
      // DeliverPacket relies on these minimums. It reads four value bytes of a failure packet and
      // subtracts 4 from the length, which would wrap for a payload of 3. From an identity packet
      // it reads a media type and the flags at offsets 23 and 24.
      const bool shortControl = (header.PacketType() == PKT_FAILURE && payload < 4) ||
                                (header.PacketType() == PKT_IDENTITY && payload < 35);
      // The high-half test stands apart from the cap, so the cast to 32 bits below loses nothing
      // even if the cap is set above 4 GB.
      if (header.magic != kSampleMagic || (payload >> 32) != 0 || payload > g_nPayloadCap.load() ||
          shortControl) {
        Report(L"CNetworkClientThread: Corrupt Packet\n");
        break;
      }
      const auto low = static_cast<std::uint32_t>(payload);
      // The sample holds header and payload in one piece, so readers must skip kSampleHeaderSize
      // to reach the payload.
      const std::uint32_t n = kSampleHeaderSize + low;
      IMediaSample* sample = nullptr;
      if (allocator->GetSample(&sample, n) != S_OK || !sample) {
        Report(L"CNetworkClientThread: Fail to allocate memory for pSample\n");
        break;
      }
      bool failed = false;
      {
        if (sample->SetActualDataLength(n) != S_OK) {
          Report(L"CNetworkClientThread: Failed to set loaded size of media sample\n");
          failed = true;
        }
        // The access object goes out of scope before DeliverPacket is called, which opens its own
        // access to the same sample for control packets.
        CSampleAccess access(failed ? nullptr : sample);
        if (!failed && !access.Locked()) {
          Report(L"CNetworkClientThread: Failed to lock sample for main packet body into memory\n");
          failed = true;
        }
        if (!failed && !access.Data()) {
          Report(L"CNetworkClientThread: Failed to get media sample pointer\n");
          failed = true;
        }
        if (!failed) {
          std::memcpy(access.Data(), raw, kSampleHeaderSize);
          const std::uint32_t t2 = plat::TickCount();
          m_nBetweenReads.fetch_add(t2 - t1);
          // An empty payload skips the read and still takes the branch that updates the timings.
          if (low != 0 && client->ReadData(access.Data() + kSampleHeaderSize, low) != S_OK) {
            if (!IsTerminated()) Report(L"CNetworkClientThread: Fail to read data\n");
            failed = true;
          } else {
            const std::uint32_t t3 = plat::TickCount();
            m_nLastReadEnd.store(t3);
            m_nInsideReads.fetch_add(t3 - t2);
            m_nBytesRead.fetch_add(payload);
          }
        }
      }
      // A pin that keeps the sample has added its own reference by now, so the release below is
      // right on success and failure alike.
      if (!failed && m_pFilter->DeliverPacket(header, sample) != S_OK) {
        Report(L"CNetworkClientThread: Fail to deliver the packet\n");
        failed = true;
      }
      sample->Release();
      if (failed) break;
    }
    break;
  }
  // Only the client interface is released here. m_pChannel stays until the destructor, so a late
  // Terminate still has a valid channel to abort.
  if (client) {
    client->Close();
    client->Release();
  }
  allocator->Release();
  m_nRunResult.store(0);
  return 0;
}

// ---- CNetworkSourceFilter

CNetworkSourceFilter::CNetworkSourceFilter(IUnknown* outer)
    : CSource(L"CNetworkSourceFilter", outer, nullptr) {}

// The threads hold a plain pointer to this filter and call into it, so OnReset must end them
// before anything else is torn down.
CNetworkSourceFilter::~CNetworkSourceFilter() {
  OnReset();
  LeaveGraph();
}

IZorNonDelegatingUnknown* CNetworkSourceFilter::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* filter = new (std::nothrow) CNetworkSourceFilter(outer);
  if (!filter && result) *result = E_OUTOFMEMORY;
  return static_cast<CZorUnknown*>(filter);
}

HRESULT CNetworkSourceFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IClass) return ZorGetInterface(static_cast<IClass*>(this), out);
  if (iid == IID_INetworkSource) return ZorGetInterface(static_cast<INetworkSource*>(this), out);
  if (iid == IID_IThroughput) return ZorGetInterface(static_cast<IThroughput*>(this), out);
  return CSource::NonDelegatingQueryInterface(iid, out);
}

// Starts one thread per distinct key; a key already present gives S_FALSE and no second thread. An
// empty host or port 0 is refused before the lock is taken.
HRESULT CNetworkSourceFilter::AddHost(const wchar_t* host, std::uint16_t port, std::int32_t secure,
                                      const wchar_t* host2, std::uint16_t port2,
                                      std::int32_t secure2, const wchar_t* session,
                                      std::uint32_t graphId, const wchar_t* backend,
                                      const wchar_t* cookie) {
  dprintfW(3, L"CNetworkSourceFilter::AddHost()\n");
  if (!host || !*host || port == 0) return ERROR_INVALID_PARAMETER;
  CZorLock lock(m_HostMutex);
  if (!lock.IsLocked()) return lock.Result();
  // Null host2 and session become empty texts. RemoveHost builds its key the same way, and the two
  // must stay in step for the look-up to match.
  SRemoteGraph key(host, port, secure != 0, host2 ? host2 : L"", port2, secure2 != 0,
                   session ? session : L"", static_cast<std::int32_t>(graphId), backend, cookie);
  if (m_graphs.count(key)) return S_FALSE;
  auto* thread = new (std::nothrow) CNetworkClientThread(this, key);
  if (!thread) return E_OUTOFMEMORY;
  // This reference belongs to the list; StopThreads gives it back, or the failure path below.
  thread->NonDelegatingAddRef();
  ThreadList& list = m_graphs[key];
  list.push_back(thread);
  if (!thread->Start(nullptr, CZorThread::PRIORITY_LOWEST)) {
    // A thread that didn't start is taken out before StopThreads, which would wait for it. The map
    // entry must go too, or a later attempt with the same key would get S_FALSE and no thread.
    list.remove(thread);
    thread->NonDelegatingRelease();
    StopThreads(list);
    m_graphs.erase(key);
    return E_FAIL;
  }
  return S_OK;
}

// Callers hold m_HostMutex, so nothing a network thread does while delivering may wait for that
// mutex. All threads are reset before the first wait, so they wind down side by side. A thread
// that ends up here itself is not waited for, as that would never return.
void CNetworkSourceFilter::StopThreads(ThreadList& threads) {
  for (CNetworkClientThread* t : threads) t->Reset();
  for (CNetworkClientThread* t : threads) {
    if (!t->IsCurrentThread()) t->WaitFor();
    t->NonDelegatingRelease();
  }
  threads.clear();
}

// The host mutex is held until the threads have ended, so an AddHost for the same key can't start
// a new thread beside the old one. An unknown key gives S_FALSE.
HRESULT CNetworkSourceFilter::RemoveHost(const wchar_t* host, std::uint16_t port,
                                         std::int32_t secure, const wchar_t* host2,
                                         std::uint16_t port2, std::int32_t secure2,
                                         const wchar_t* session, std::uint32_t graphId,
                                         const wchar_t* backend) {
  CZorLock lock(m_HostMutex);
  if (!lock.IsLocked()) return lock.Result();
  SRemoteGraph key(host ? host : L"", port, secure != 0, host2 ? host2 : L"", port2, secure2 != 0,
                   session ? session : L"", static_cast<std::int32_t>(graphId), backend, L"");
  auto it = m_graphs.find(key);
  if (it == m_graphs.end()) return S_FALSE;
  StopThreads(it->second);
  m_graphs.erase(it);
  return S_OK;
}

// Threads whose Run has already returned are counted too, since they stay listed until RemoveHost
// or OnReset.
std::size_t CNetworkSourceFilter::ThreadCount() {
  CZorLock lock(m_HostMutex);
  if (!lock.IsLocked()) return 0;
  std::size_t n = 0;
  for (auto& [key, list] : m_graphs) n += list.size();
  return n;
}

// Only signals the threads and doesn't wait. Lists and references stay as they are for RemoveHost
// or OnReset to clear.
void CNetworkSourceFilter::RequestStop() {
  CZorLock lock(m_HostMutex);
  if (!lock.IsLocked()) return;
  for (auto& [key, list] : m_graphs)
    for (CNetworkClientThread* t : list) t->Terminate();
}

HRESULT CNetworkSourceFilter::GetPinCount(std::int32_t dir, std::int32_t* count) {
  if (!count) return E_POINTER;
  if (dir != PINDIR_OUTPUT) return ERROR_INVALID_PARAMETER;
  *count = GetOutputPinCount();
  return S_OK;
}

// A cancelled slot gives S_OK with a null pin, so callers must test the pointer as well as the
// result. A pin that is returned carries a reference.
HRESULT CNetworkSourceFilter::GetPin(std::int32_t index, std::int32_t dir, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (dir != PINDIR_OUTPUT || index < 0) return ERROR_INVALID_PARAMETER;
  CZorUntimedLock g(m_PinLock);
  if (index >= static_cast<std::int32_t>(m_pins.size())) return ERROR_INVALID_PARAMETER;
  if (CNetworkSourcePin* p = m_pins[static_cast<std::size_t>(index)]) {
    *pin = static_cast<IPin*>(p);
    p->NonDelegatingAddRef();
  }
  return S_OK;
}

// Cancelled slots are included, so this is the upper bound for indexes and not the number of live
// pins.
std::int32_t CNetworkSourceFilter::GetOutputPinCount() {
  CZorUntimedLock g(m_PinLock);
  return static_cast<std::int32_t>(m_pins.size());
}

IPin* CNetworkSourceFilter::GetOutputPin(std::int32_t index) {
  IPin* pin = nullptr;
  GetPin(index, PINDIR_OUTPUT, &pin);
  return pin;
}

// Adds pins without an identity. The indices array needs room for count entries. The lock is taken
// per pin, so indexes may have gaps if a network thread adds a pin in between. If memory runs out,
// pins added earlier stay.
HRESULT CNetworkSourceFilter::AddPins(std::int32_t dir, std::int32_t count, std::int32_t* value,
                                      std::int32_t* indices) {
  if (dir != PINDIR_OUTPUT || count <= 0) return ERROR_INVALID_PARAMETER;
  if (!IsActive()) return static_cast<HRESULT>(ERROR_INVALID_STATE);
  if (value) *value = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    CNetworkSourcePin* pin = CreatePin();
    if (!pin) return E_OUTOFMEMORY;
    CZorUntimedLock g(m_PinLock);
    if (indices) indices[i] = static_cast<std::int32_t>(m_pins.size());
    m_pins.push_back(pin);
  }
  return S_OK;
}

// The identity lock is released before the pin lock is taken, here and in the other look-ups, so
// the two never nest. A pin may be cancelled in between, hence the second check of the slot.
HRESULT CNetworkSourceFilter::FindPinByIdentity(std::int32_t, std::int32_t id, std::int32_t id2,
                                                IPin** pin) {
  if (id2 == -1) return ERROR_INVALID_PARAMETER;
  if (!pin) return E_POINTER;
  *pin = nullptr;
  std::int32_t k = -1;
  {
    CZorUntimedLock g(m_IdentityLock);
    auto it = m_identities.find({id, id2});
    if (it != m_identities.end()) k = it->second;
  }
  if (k < 0) return S_FALSE;
  CZorUntimedLock g(m_PinLock);
  if (k >= static_cast<std::int32_t>(m_pins.size()) || !m_pins[static_cast<std::size_t>(k)])
    return S_FALSE;
  *pin = static_cast<IPin*>(m_pins[static_cast<std::size_t>(k)]);
  m_pins[static_cast<std::size_t>(k)]->NonDelegatingAddRef();
  return S_OK;
}

// Removes the mapping and empties the slot without shrinking the table: with pins 0, 1 and 2,
// cancelling 1 leaves the last at index 2. Later data for the pair is dropped, while a new
// identity packet creates a fresh pin at the end.
HRESULT CNetworkSourceFilter::CancelByIdentity(std::int32_t id, std::int32_t id2) {
  if (id2 == -1) return ERROR_INVALID_PARAMETER;
  std::int32_t k = -1;
  {
    CZorUntimedLock g(m_IdentityLock);
    auto it = m_identities.find({id, id2});
    if (it != m_identities.end()) {
      k = it->second;
      m_identities.erase(it);
    }
  }
  if (k < 0) return S_FALSE;
  CNetworkSourcePin* pin = nullptr;
  {
    CZorUntimedLock g(m_PinLock);
    if (k < static_cast<std::int32_t>(m_pins.size())) {
      pin = m_pins[static_cast<std::size_t>(k)];
      m_pins[static_cast<std::size_t>(k)] = nullptr;
    }
  }
  if (!pin) return S_FALSE;
  // The slot's reference has moved to the local pointer, so the pin is reset and released with
  // neither lock held.
  pin->Reset();
  pin->NonDelegatingRelease();
  return S_OK;
}

HRESULT CNetworkSourceFilter::GetClassID(const GUID** out) {
  if (!out) return E_POINTER;
  *out = &CLSID_NetworkSourceFilter;
  return S_OK;
}

std::int32_t CNetworkSourceFilter::GetClassIndex() { return ClassIdToIndex(&CLSID_NetworkSourceFilter); }

// The pin is returned with one reference, which the pin table takes over.
CNetworkSourcePin* CNetworkSourceFilter::CreatePin() {
  auto* pin = new (std::nothrow) CNetworkSourcePin(this);
  if (pin) pin->NonDelegatingAddRef();
  return pin;
}

// Reaches the master object list through graph and builder, releasing each interface once it's
// done with. If a link is absent the update is skipped silently, so packets still flow without a
// graph.
void CNetworkSourceFilter::UpdateObjectInfo(std::int32_t first, std::int32_t second, bool kind1,
                                            bool kind2, const std::int16_t* value,
                                            std::uint64_t received, std::uint64_t total) {
  IFilterGraph* graph = GetGraph();
  if (!graph) return;
  IGraphBuilder* builder = Query<IGraphBuilder>(graph, IID_IGraphBuilder);
  graph->Release();
  if (!builder) return;
  IMasterObjectList* list = nullptr;
  if (builder->GetMasterObjectList(&list) == S_OK && list) {
    list->SetObjectInfo(first, second, kind1, kind2, value, received, total);
    list->Release();
  }
  builder->Release();
}

// Called on a network thread for each packet. Any result but S_OK makes the caller drop the
// connection, so packets that merely have no receiver return S_OK. The caller has already checked
// the minimum payload sizes.
HRESULT CNetworkSourceFilter::DeliverPacket(const SSampleHeader& h, IMediaSample* s) {
  const std::uint64_t bytes = h.headerSize + h.payloadLength;
  AddSample(bytes);
  ExternalThroughput().AddSample(bytes);
  Report(L"CNetworkSourceFilter(THIS)", h.first, h.second, 5000, false);

  std::int32_t k = -1;
  {
    CZorUntimedLock g(m_IdentityLock);
    auto it = m_identities.find({h.first, h.second});
    if (it != m_identities.end()) k = it->second;
  }
  const std::uint32_t type = h.PacketType();
  if (type == PKT_FAILURE) {
    CSampleAccess access(s);
    if (!access.Data()) return access.PointerResult() != S_OK ? access.PointerResult() : E_FAIL;
    const std::uint8_t* p = access.Data() + kSampleHeaderSize;
    // Little-endian value: bytes 05 40 00 80 give 0x80004005. The top byte is widened to unsigned
    // first, because shifting 0x80 or more by 24 doesn't fit a signed int.
    const auto value = static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                                 (static_cast<std::uint32_t>(p[3]) << 24));
    // The rest of the payload is UTF-8 text without a promised terminator, so its length comes
    // from the header. The conversion reads it as a C string and thus ends at the first zero byte.
    // A payload of 4 gives empty text.
    const std::string utf8(reinterpret_cast<const char*>(p + 4),
                           static_cast<std::size_t>(h.payloadLength - 4));
    const std::wstring text = zor_from_utf8(utf8.c_str());
    // Packs the pair into 64 bits: 1 and 2 become 0x0000000100000002. The casts through 32-bit
    // unsigned stop a negative second half from filling the upper half with ones.
    const std::int64_t identity = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(h.first)) << 32) |
        static_cast<std::uint32_t>(h.second));
    NotifyEvent(EC_OBJECT_FAILED, value, 0, identity, text.c_str(), nullptr);
    return S_OK;
  }
  if (type == PKT_IDENTITY) {
    // A repeated announcement is accepted and the existing pin kept, so the pair doesn't get a
    // second one.
    if (k != -1) return S_OK;
    CNetworkSourcePin* pin = CreatePin();
    if (!pin) {
      dprintfW(1, L"Unable to make pin\n");
      return E_FAIL;
    }
    {
      CSampleAccess access(s);
      if (!access.Data()) {
        // The pin isn't in the table yet, so this release is the only thing that frees it.
        pin->NonDelegatingRelease();
        return access.PointerResult() != S_OK ? access.PointerResult() : E_FAIL;
      }
      const std::uint8_t* p = access.Data() + kSampleHeaderSize;
      const SMediaType mt = SMediaType::Read(p);
      UpdateObjectInfo(h.first, h.second, p[23] != 0, p[24] != 0, nullptr, 0, 0);
      CMetaData* meta = nullptr;
      // Bytes beyond the media type are metadata. If the metadata object can't be allocated, the
      // pin is still set up without it.
      if (h.payloadLength > SMediaType::kSize) {
        meta = new (std::nothrow) CMetaData;
        if (meta) {
          meta->NonDelegatingAddRef();
          meta->SetData(p + SMediaType::kSize,
                        static_cast<std::uint32_t>(h.payloadLength - SMediaType::kSize));
        }
      }
      pin->SetMediaTypes(&mt, 1, meta ? static_cast<IMetaObject*>(meta) : nullptr);
      if (meta) meta->NonDelegatingRelease();
    }
    pin->SetIdentEx(h.first, h.second);
    std::int32_t m = 0;
    {
      // The pin enters the table before its index is published in the identity map. The other way
      // round, another thread could look up an index with no slot behind it.
      CZorUntimedLock g(m_PinLock);
      m = static_cast<std::int32_t>(m_pins.size());
      m_pins.push_back(pin);
    }
    {
      CZorUntimedLock g(m_IdentityLock);
      m_identities[{h.first, h.second}] = m;
    }
    // Sent after both tables are updated, so a handler can already fetch the pin. The index
    // travels in the low 16 bits: index 3 gives 0x10003.
    NotifyEvent(EC_PINS_ADDED, 0x10000 + (m & 0xFFFF), 0, 0, nullptr,
                static_cast<IBaseFilter*>(this));
    return S_OK;
  }
  // The pair was never announced or has been cancelled. The data is dropped, but the connection
  // goes on.
  if (k == -1) return S_OK;
  CNetworkSourcePin* pin = nullptr;
  {
    CZorUntimedLock g(m_PinLock);
    // A reset can swap the table out between the two look-ups, leaving the index without a slot.
    if (k >= static_cast<std::int32_t>(m_pins.size())) return static_cast<HRESULT>(ERROR_INVALID_STATE);
    pin = m_pins[static_cast<std::size_t>(k)];
    // The extra reference keeps the pin alive through Queue, even if CancelByIdentity releases the
    // slot's reference meanwhile.
    if (pin) pin->NonDelegatingAddRef();
  }
  if (!pin) return S_OK;
  pin->Queue(s);
  pin->NonDelegatingRelease();
  const std::int16_t level = static_cast<std::int16_t>(h.LevelField());
  UpdateObjectInfo(h.first, h.second, false, false, &level, h.endOffset, h.objectLength);
  return S_OK;
}

// Threads go first, because a running one could add pins and identities after the tables were
// cleared.
void CNetworkSourceFilter::OnReset() {
  {
    CZorLock lock(m_HostMutex);
    if (lock.IsLocked()) {
      // Every thread of every host is reset before StopThreads waits for the first, so the hosts
      // shut down together and not one after another.
      for (auto& [key, list] : m_graphs)
        for (CNetworkClientThread* t : list) t->Reset();
      for (auto& [key, list] : m_graphs) StopThreads(list);
      m_graphs.clear();
    }
  }
  // Swapped out under the lock and reset outside it, so pin code doesn't run while the table is
  // locked. Slots emptied by a cancel are skipped.
  std::vector<CNetworkSourcePin*> pins;
  {
    CZorUntimedLock g(m_PinLock);
    pins.swap(m_pins);
  }
  for (CNetworkSourcePin* p : pins) {
    if (!p) continue;
    p->Reset();
    p->NonDelegatingRelease();
  }
  {
    CZorUntimedLock g(m_IdentityLock);
    m_identities.clear();
  }
  ResetWindow();
}

// Ties the class id to CreateInstance and then calls the registration of the other class groups,
// so one call covers them all.
void TslRegisterFilterClasses() {
  TessalRegisterClass(CLSID_NetworkSourceFilter, &CNetworkSourceFilter::CreateInstance);
  TslRegisterRendererClasses();
  TslRegisterTransformClasses();
  TslRegisterFileSourceClasses();
  TslRegisterChannelClasses();
  TslRegisterProgressiveJ2kClasses();
  TslRegisterJpipClasses();
  TslRegisterCvxClasses();
}

}  // namespace tsl
