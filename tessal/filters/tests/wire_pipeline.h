// The two ends of a streaming connection for the pipeline tests and the benchmark.
//
// Server: a graph of object sources (one pin per object, a stand-in for the file-link source)
// -> chunkifier -> network renderer, wired by hand; a listener thread answers each client's GET
// on a socket channel and hands the channel to the renderer. Over HTTP the front end of
// platform/net runs the GET on an HTTP server channel, which stays with the renderer until the
// request is cancelled.
// Client: a graph builder in the viewer's streaming mode with the real pipeline rules; its
// network source reads the server, the rules add the decompress filters, and the viewer
// renderer hands every sample to a recording callback that rebuilds each object.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/net/http_server.h"
#include "platform/net/socket.h"
#include "platform/net/tcp_stream.h"
#include "tessal/channels/http_server_channel.h"
#include "tessal/channels/socket_channel.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/graph_builder.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/filters/base_renderer.h"
#include "tessal/filters/network_source.h"
#include "tessal/filters/renderers.h"
#include "tessal/filters/sample_header.h"
#include "tessal/filters/tests/filter_test_graph.h"
#include "tessal/filters/transforms.h"

namespace wirepipe {

using Identity = std::pair<std::int32_t, std::int32_t>;

struct SObject {
  Identity id;
  tsl::SMediaType type;
  std::vector<std::uint8_t> payload;
};

// One pin that delivers one complete object as one sample.
class ObjectPin : public tsl::CSourceStreamPin {
 public:
  // Takes over the caller's reference to the sample and releases it in the destructor. The filter
  // pointer is not counted: the source owns its pins, and a counted pointer back would keep both
  // alive for good.
  ObjectPin(tsl::IBaseFilter* filter, tsl::IMediaSample* sample)
      : CSourceStreamPin(tsl::PKT_COMPLETE, L"ObjectPin", nullptr, nullptr),
        m_pFilter(filter),
        m_pSample(sample) {}
  ~ObjectPin() override {
    if (m_pSample) m_pSample->Release();
  }
  HRESULT GetFilter(tsl::IBaseFilter** filter) override {
    *filter = m_pFilter;
    // The caller gets a counted pointer, although the pin itself holds an uncounted one.
    if (m_pFilter) m_pFilter->AddRef();
    return S_OK;
  }
  // There is work only while the pin is connected and its sample is still undelivered. The peer is
  // released before the return because only its being null or not matters here.
  bool IsReadyFor(EWorkType) override {
    IPin* peer = nullptr;
    ConnectedTo(&peer);
    if (peer) peer->Release();
    return peer && !m_bDone.load();
  }
  HRESULT GetWorkType(EWorkType* type) override {
    *type = ETYP_SOURCE;
    return S_OK;
  }
  // Delivers the sample once. The done flag is tested again under the mutex, since IsReadyFor
  // reads it without and two workers could both have been let in. If Deliver fails, the flag stays
  // clear and the pin is still ready for another try. After a delivery, and on any later call, the
  // answer is S_FALSE.
  HRESULT InnerExecute() override {
    CZorLock lock(m_ExecMutex);
    if (m_bDone.load()) return S_FALSE;
    const HRESULT hr = Deliver(m_pSample);
    if (hr != S_OK && hr != S_FALSE) return hr;
    m_bDone = true;
    return S_FALSE;
  }
  void Detach() { m_pFilter = nullptr; }

 protected:
  void OnReset() override { ResetPin(); }

 private:
  tsl::IBaseFilter* m_pFilter;
  tsl::IMediaSample* m_pSample;
  // Atomic because IsReadyFor reads it without taking m_ExecMutex.
  std::atomic<bool> m_bDone{false};
  CZorMutex m_ExecMutex;
};

// Owns one pin per object. Pins can be added while the graph is already asking for them, so m_lock
// guards the list. They are released only in the destructor, after the filter has left the graph.
class ObjectSource : public tsl::CSource {
 public:
  ObjectSource() : CSource(L"ObjectSource", nullptr, nullptr) {}
  ~ObjectSource() override {
    LeaveGraph();
    for (ObjectPin* p : m_pins) p->NonDelegatingRelease();
  }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  std::int32_t GetFilterKind() override { return 4; }
  std::int32_t GetOutputPinCount() override {
    std::lock_guard<std::mutex> g(m_lock);
    return static_cast<std::int32_t>(m_pins.size());
  }
  // The reference is taken while the lock is held and belongs to the caller. An index out of range
  // gives null.
  tsl::IPin* GetOutputPin(std::int32_t index) override {
    std::lock_guard<std::mutex> g(m_lock);
    if (index < 0 || index >= static_cast<std::int32_t>(m_pins.size())) return nullptr;
    m_pins[static_cast<std::size_t>(index)]->NonDelegatingAddRef();
    return m_pins[static_cast<std::size_t>(index)];
  }
  // The sample's reference passes to the new pin. Identity and type are set before the pin enters
  // the list, so nobody can get a half-prepared pin from GetOutputPin. The returned pointer is not
  // counted; the list's reference keeps it valid as long as the source lives. The payload in o is
  // not read, as the sample must already contain it.
  ObjectPin* Add(tsl::IMediaSample* sample, const SObject& o) {
    auto* pin = new ObjectPin(this, sample);
    pin->NonDelegatingAddRef();
    pin->SetIdentEx(o.id.first, o.id.second);
    pin->SetMediaTypes(&o.type, 1, nullptr);
    std::lock_guard<std::mutex> g(m_lock);
    m_pins.push_back(pin);
    return pin;
  }

 protected:
  void OnReset() override {
    // The pins are reset from a copy of the list, outside the lock. m_lock is not recursive, so a
    // reset that came back to GetOutputPin would otherwise block on itself.
    std::vector<ObjectPin*> pins;
    {
      std::lock_guard<std::mutex> g(m_lock);
      pins = m_pins;
    }
    for (ObjectPin* p : pins) p->Reset();
  }

 private:
  std::mutex m_lock;
  std::vector<ObjectPin*> m_pins;
};

// Records, per channel, the identities written to it, and fails an identity seen on two
// channels before its last sample.
class RecordingChannel : public CZorUnknown, public tsl::IServerNetworkChannel {
 public:
  // One instance serves all channels of a server, since a move can only be seen by comparing
  // channels. moves counts writes of a still open identity on another channel than its last one;
  // writes counts the buffers long enough to hold a header.
  struct Shared {
    std::mutex lock;
    std::map<Identity, int> open;  // identity -> channel number, until its last sample
    std::atomic<int> moves{0};
    std::atomic<std::uint64_t> writes{0};
  };
  RecordingChannel(tsl::IServerNetworkChannel* inner, int number, Shared* shared)
      : CZorUnknown(L"RecordingChannel", nullptr), m_p(inner), m_n(number), m_shared(shared) {
    m_p->AddRef();
  }
  ~RecordingChannel() override { m_p->Release(); }
  // Must be called before the channel goes to the renderer, because SendData reads the number
  // without a lock.
  void SetNumber(int number) { m_n = number; }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    // Both channel interfaces lead to this wrapper, so writes cannot bypass the recording. Other
    // requests go to the base class and not to the wrapped channel.
    if (iid == tsl::IID_INetworkChannel || iid == tsl::IID_IServerNetworkChannel)
      return ZorGetInterface(static_cast<tsl::IServerNetworkChannel*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Close() override { return m_p->Close(); }
  HRESULT Abort() override { return m_p->Abort(); }
  bool IsConnected() override { return m_p->IsConnected(); }
  HRESULT ReadData(void* b, std::uint32_t n) override { return m_p->ReadData(b, n); }
  // Reads the start of each buffer as a sample header, so it counts on a sample being sent with
  // one call. Shorter buffers are passed on uncounted.
  HRESULT SendData(const void* b, std::uint32_t n) override {
    if (n >= tsl::kSampleHeaderSize) {
      const auto h = tsl::SSampleHeader::Read(static_cast<const std::uint8_t*>(b));
      std::lock_guard<std::mutex> g(m_shared->lock);
      auto it = m_shared->open.find({h.first, h.second});
      // A move is only counted and the write still goes out. If (7, 1) is open on channel 0 and is
      // then written on channel 1, moves goes up by one and channel 1 becomes its holder. After
      // the last sample or a failure the entry is gone, and any channel may carry that identity
      // next.
      if (it != m_shared->open.end() && it->second != m_n) ++m_shared->moves;
      if ((h.flags & tsl::FLAG_LAST) || h.PacketType() == tsl::PKT_FAILURE)
        m_shared->open.erase({h.first, h.second});
      else
        m_shared->open[{h.first, h.second}] = m_n;
      ++m_shared->writes;
    }
    // The shared lock has been released by now, so a send that blocks on one channel does not hold
    // up the others.
    return m_p->SendData(b, n);
  }
  HRESULT ReadHeader() override { return m_p->ReadHeader(); }
  HRESULT GetHeaders(tsl::IString** t, wchar_t* s) override { return m_p->GetHeaders(t, s); }
  HRESULT GetCookies(tsl::IString** t, wchar_t* s) override { return m_p->GetCookies(t, s); }
  HRESULT ClearHeaders() override { return m_p->ClearHeaders(); }
  HRESULT SetHeader(const wchar_t* n, const wchar_t* v) override { return m_p->SetHeader(n, v); }
  HRESULT GetHeader(const wchar_t* n, wchar_t* b, DWORD* l) override { return m_p->GetHeader(n, b, l); }
  HRESULT SetCookie(const wchar_t* n, const wchar_t* v) override { return m_p->SetCookie(n, v); }
  HRESULT GetCookie(const wchar_t* n, wchar_t* b, DWORD* l) override { return m_p->GetCookie(n, b, l); }
  HRESULT GetVerb(wchar_t* b, DWORD* l) override { return m_p->GetVerb(b, l); }
  HRESULT SendResponseHeader() override { return m_p->SendResponseHeader(); }

 private:
  tsl::IServerNetworkChannel* m_p;
  int m_n;
  Shared* m_shared;
};

// Ties the filters, the listener and the recorded channels together for one test. AddObject
// extends the graph, while channels are added from the acceptor thread or from HTTP requests. The
// members have to be torn down in the order the destructor uses.
class Server {
 public:
  explicit Server(std::uint32_t sampleSize, bool http = false)
      : graph(new filtertest::RecordingGraph(sampleSize)) {
    renderer = new tsl::CNetworkRenderer;
    renderer->NonDelegatingAddRef();
    graph->AddFilter(renderer, L"Renderer");
    source = new ObjectSource;
    source->NonDelegatingAddRef();
    graph->AddFilter(source, L"Source");
    if (http) {
      // Serve creates its channel by class id, so the classes are registered before the first
      // request can come in.
      tsl::TslRegisterChannelClasses();
      web = std::make_unique<plat::HttpServer>(
          [this](plat::HttpRequestContext& context) { Serve(context); });
      // Port 0 lets the system choose a free port, so tests can run side by side; the real number
      // is read back afterwards.
      web->Start("127.0.0.1", 0);
      port = web->Port();
      return;
    }
    listener = plat::CreateTcpSocket();
    plat::SocketAddress a;
    plat::ResolveAddress("127.0.0.1", "0", true, &a);
    plat::BindSocket(listener, a);
    plat::ListenSocket(listener);
    port = plat::SocketLocalPort(listener);
    // Started last: the thread uses the listener and the renderer as soon as it runs.
    acceptor = std::thread([this] { Accept(); });
  }
  // New requests are stopped first, so that no channel reaches the renderer while it is being
  // reset. The filters are then reset and released, the recorded channels after them, and the
  // graph last.
  ~Server() {
    if (web) {
      web->Stop();
    } else {
      // Shutting the socket down makes the waiting accept return, which ends the thread. It is
      // closed only after the join, so the thread never works on a closed handle.
      plat::ShutdownSocket(listener);
      acceptor.join();
      plat::CloseSocket(listener);
    }
    renderer->Reset();
    for (auto* c : chunkifiers) {
      c->Reset();
      c->LeaveGraph();
      c->NonDelegatingRelease();
    }
    source->Reset();
    source->LeaveGraph();
    source->NonDelegatingRelease();
    renderer->LeaveGraph();
    renderer->NonDelegatingRelease();
    for (auto* c : channels) c->NonDelegatingRelease();
    graph->Drop();
  }
  // One object through source pin -> chunkifier -> renderer pin.
  bool AddObject(const SObject& o) {
    tsl::IMediaSample* s = nullptr;
    const auto n = static_cast<std::uint32_t>(tsl::kSampleHeaderSize + o.payload.size());
    if (graph->Allocator()->GetSample(&s, n) != S_OK || !s) return false;
    tsl::SSampleHeader h;
    h.first = o.id.first;
    h.second = o.id.second;
    // The one sample is first, last and complete at once; cutting it into smaller pieces is left
    // to the chunkifier.
    h.flags = tsl::PKT_COMPLETE | tsl::FLAG_LAST | tsl::FLAG_UNIT_END | tsl::FLAG_UNIT_START;
    h.payloadLength = o.payload.size();
    h.endOffset = h.payloadLength;
    h.objectLength = h.objectLength2 = h.payloadLength;
    std::uint8_t head[tsl::kSampleHeaderSize];
    h.Write(head);
    s->Write(head, tsl::kSampleHeaderSize, 0, s->GetSize());
    // An empty object is still sent, as a sample with only a header.
    if (!o.payload.empty())
      s->Write(o.payload.data(), static_cast<std::uint32_t>(o.payload.size()), tsl::kSampleHeaderSize,
               s->GetSize());
    // From here on the pin owns the sample, so no release is needed below, whatever the
    // connections return.
    ObjectPin* pin = source->Add(s, o);
    auto* chunkifier = new tsl::CChunkifierTransformFilter;
    chunkifier->NonDelegatingAddRef();
    // Listed before it is wired up, so the destructor also releases a chunkifier whose connection
    // failed.
    chunkifiers.push_back(chunkifier);
    graph->AddFilter(chunkifier, L"Chunkifier");
    tsl::IPin* in = nullptr;
    tsl::IPin* out = nullptr;
    chunkifier->GetPin(0, tsl::PINDIR_INPUT, &in);
    chunkifier->GetPin(0, tsl::PINDIR_OUTPUT, &out);
    std::int32_t index = -1, reserved = -1;
    // The renderer gets one more input for each object and reports its index, which GetPin then
    // needs.
    HRESULT hr = renderer->AddPins(tsl::PINDIR_INPUT, 1, &index, &reserved);
    tsl::IPin* rin = nullptr;
    if (hr == S_OK) hr = renderer->GetPin(index, tsl::PINDIR_INPUT, &rin);
    // Upstream first: an input pin takes its peer's identity when it connects.
    if (hr == S_OK) hr = pin->Connect(in, &o.type, nullptr);
    if (hr == S_OK) hr = out->Connect(rin, &o.type, nullptr);
    const bool ok = hr == S_OK;
    // Still null if adding or fetching the renderer's pin failed.
    if (rin) rin->Release();
    in->Release();
    out->Release();
    return ok;
  }

  filtertest::RecordingGraph* graph;
  tsl::CNetworkRenderer* renderer;
  ObjectSource* source;
  std::vector<tsl::CChunkifierTransformFilter*> chunkifiers;
  std::vector<RecordingChannel*> channels;
  RecordingChannel::Shared shared;
  // Raised only after the request's channel has been put into channels.
  std::atomic<int> requests{0};
  int port = 0;

 private:
  // Handles one connection after another on its own thread until accept returns an invalid socket,
  // which the destructor brings about. Anything but a GET is dropped without a reply.
  void Accept() {
    for (;;) {
      plat::Socket s = plat::AcceptSocket(listener);
      if (s == plat::kInvalidSocket) return;
      auto* channel = new tsl::CSocketNetworkChannel;
      channel->NonDelegatingAddRef();
      channel->AttachConnection(new plat::TcpStream(s));
      if (channel->ReadHeader() == S_OK && tsl_get_channel_text(channel) == L"GET") {
        channel->ClearHeaders();
        channel->SetHeader(L"ErrorNo", L"0");
        // The reply head has to go out before the renderer gets the channel, since the renderer
        // may start writing samples at once.
        channel->SendResponseHeader();
        auto* recording =
            new RecordingChannel(channel, static_cast<int>(channels.size()), &shared);
        recording->NonDelegatingAddRef();
        channels.push_back(recording);
        ++requests;
        renderer->AddNetworkChannel(recording);
      }
      // Gives back only this function's reference. For a GET the recording holds another, so the
      // channel lives on.
      channel->NonDelegatingRelease();
    }
  }

  // One HTTP request: a data request's channel goes to the renderer and the request lives
  // until the channel is aborted (the renderer's reset) or the front end stops.
  void Serve(plat::HttpRequestContext& context) {
    void* p = nullptr;
    if (TessalCreateInstance(CLSID_HttpServerChannel, nullptr, 0, tsl::IID_IServerNetworkChannel,
                             &p) != S_OK)
      return;
    auto* channel = static_cast<tsl::IServerNetworkChannel*>(p);
    auto* http = tsl::Query<tsl::IHttpServerNetworkChannel>(channel, tsl::IID_IHttpServerNetworkChannel);
    // The channel gets its request from the context, so this has to come before ReadHeader.
    http->SetContext(&context);
    if (channel->ReadHeader() == S_OK && tsl_get_channel_text(channel) == L"GET") {
      channel->ClearHeaders();
      channel->SetHeader(L"ErrorNo", L"0");
      channel->SendResponseHeader();
      context.Flush();  // the head goes out before the first sample
      // The 0 is provisional; the real number is set under the lock below.
      auto* recording = new RecordingChannel(channel, 0, &shared);
      recording->NonDelegatingAddRef();
      {
        std::lock_guard<std::mutex> g(webLock);
        // Taking the number and appending form one step under webLock. Otherwise two requests
        // could end up with the same number, and a move between them would not be counted.
        recording->SetNumber(static_cast<int>(channels.size()));
        channels.push_back(recording);
      }
      ++requests;
      renderer->AddNetworkChannel(recording);
      // The context belongs to the caller and is good only until this function returns, so the
      // request is held here while the renderer writes to it. The wait is repeated in steps of 200
      // until the request is cancelled.
      while (!context.WaitCancelled(200)) {
      }
    }
    // The recording in channels keeps the channel alive beyond this call, so the channel must let
    // go of the context before it disappears.
    http->SetContext(nullptr);
    http->Release();
    channel->Release();
  }

  plat::Socket listener = plat::kInvalidSocket;
  std::thread acceptor;
  std::unique_ptr<plat::HttpServer> web;
  // Guards channels between HTTP requests; socket mode does not use it.
  std::mutex webLock;
};

// Rebuilds every object from the samples the viewer renderer hands on.
class Recorder : public CZorUnknown, public tsl::IRenderFilterCallbackInterface {
 public:
  // Takes the first reference itself, so the creator owns one from the start and gives it back
  // with NonDelegatingRelease.
  Recorder() : CZorUnknown(L"Recorder", nullptr) { NonDelegatingAddRef(); }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (iid == tsl::IID_IRenderFilterCallbackInterface)
      return ZorGetInterface(static_cast<tsl::IRenderFilterCallbackInterface*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  // Checks the lengths before it uses them: the sample must hold a header before one is read, and
  // the payload must fit the valid bytes before its length is used for copying. A sample that
  // fails either check gets 87 and leaves the records unchanged.
  HRESULT OnRender(tsl::IMediaSample* sample) override {
    tsl::CSampleAccess access(sample);
    if (!access.Data()) return E_FAIL;
    const std::uint32_t valid = sample->GetActualDataLength();
    if (valid < tsl::kSampleHeaderSize) return 87;
    const auto h = tsl::SSampleHeader::Read(access.Data());
    if (!h.FitsIn(valid)) return 87;
    std::lock_guard<std::mutex> g(lock);
    const Identity id{h.first, h.second};
    if (h.PacketType() == tsl::PKT_FAILURE) {
      // The text starts at 62, after the header and a four-byte code, and 5 is taken off for the
      // code and the closing zero: a payload of 8 gives the 3 letters of "abc". A failed object is
      // not added to complete, so a test that waits for completion must look at failures too.
      failures[id] = std::string(reinterpret_cast<const char*>(access.Data()) + 62,
                                 static_cast<std::size_t>(h.payloadLength - 5));
      return S_OK;
    }
    // These describe an object and carry none of its bytes, so they do not count towards received.
    if (h.PacketType() == tsl::PKT_FORMAT || h.PacketType() == tsl::PKT_IDENTITY) return S_OK;
    if (keep) {
      auto& bytes = objects[id];
      // The buffer only grows, up to the end of the furthest chunk: offset 100 with 50 bytes needs
      // 150. A chunk that comes early leaves zeros in the gap until the missing one is copied in.
      if (bytes.size() < h.offset + h.payloadLength) bytes.resize(h.offset + h.payloadLength);
      std::memcpy(bytes.data() + h.offset, access.Data() + h.headerSize, h.payloadLength);
    }
    // Counts each payload delivered, so bytes that arrive twice are added twice.
    received += h.payloadLength;
    // Completion goes by the flag alone and not by the number of bytes, so a test still has to
    // compare the contents.
    if (h.flags & tsl::FLAG_LAST) complete.insert(id);
    return S_OK;
  }
  std::size_t CompleteCount() {
    std::lock_guard<std::mutex> g(lock);
    return complete.size();
  }

  bool keep = true;  // false: count the bytes only
  // Guards the records below, which OnRender fills while the test reads them; a test that reads
  // them directly has to take it as well.
  std::mutex lock;
  std::map<Identity, std::vector<std::uint8_t>> objects;
  std::map<Identity, std::string> failures;
  std::set<Identity> complete;
  std::uint64_t received = 0;
};

// Builds the whole receiving side in its constructor and stays idle until Connect names a server.
// What arrives can then be read from recorder.
class Client {
 public:
  Client() {
    tsl::TslRegisterFilterClasses();
    tsl::TslRegisterPipelineRulesClass();
    graph = new tsl::CGraphBuilderBase(L"ClientGraph", nullptr, nullptr);
    graph->NonDelegatingAddRef();
    rules = new tsl::CPipelineRules;
    rules->NonDelegatingAddRef();
    allocator = new tsl::CMediaSampleAllocator;
    allocator->NonDelegatingAddRef();
    allocator->Initialize(L"", 65536, 0, nullptr, std::uint64_t{4} << 30, 1);
    graph->SetRules(rules);
    graph->SetAllocator(allocator);
    std::uint8_t block[tsl::kGraphParametersSize] = {};
    block[0] = 4;  // the viewer's mode with a network source
    graph->SetGraphParameters(block);
    tsl::IBaseFilter* r = nullptr;
    graph->GetRenderer(&r);
    if (r) {
      if (auto* face = tsl::Query<tsl::IRenderFilter>(r, tsl::IID_IRenderFilter)) {
        // Set during construction, so it is in place before Connect can bring in the first sample.
        // Without a renderer or its interface the recorder simply stays empty.
        face->SetCallback(static_cast<tsl::IRenderFilterCallbackInterface*>(recorder));
        face->Release();
      }
      r->Release();
    }
  }
  ~Client() {
    // The graph is reset and released before the rules, the allocator and the recorder it was
    // working with lose the client's references.
    graph->Reset();
    graph->NonDelegatingRelease();
    rules->NonDelegatingRelease();
    allocator->NonDelegatingRelease();
    recorder->NonDelegatingRelease();
  }
  HRESULT Connect(int port, const wchar_t* session, std::uint32_t graphId) {
    return graph->AddHost(L"127.0.0.1", static_cast<std::uint16_t>(port), 0, L"", 0, 0, session,
                          graphId, L"", L"");
  }

  tsl::CGraphBuilderBase* graph;
  tsl::CPipelineRules* rules;
  tsl::CMediaSampleAllocator* allocator;
  Recorder* recorder = new Recorder;  // counted: the renderer holds it too
};

}  // namespace wirepipe
