// The renderers, the chunkifier and the decompress step on their own, in a recording graph.
#include <gtest/gtest.h>

#include <cstring>

#include "tessal/channels/tests/wire_test_util.h"
#include "tessal/filters/tests/wire_pipeline.h"

using namespace tsl;
using filtertest::RecordingGraph;
using wirepipe::ObjectSource;
using wirepipe::SObject;
using wiretest::WaitFor;

namespace {

// An input pin that keeps a copy of every sample it receives.
class CapturePin : public CBaseInputPin {
 public:
  CapturePin() : CBaseInputPin(0xFFFFFFFFu, L"CapturePin", nullptr, nullptr) {}
  HRESULT GetFilter(IBaseFilter** filter) override {
    *filter = nullptr;
    return S_OK;
  }
  HRESULT ReceiveMultiple(IMediaSample** samples, std::int32_t count,
                          std::int32_t* processed) override {
    for (std::int32_t i = 0; i < count; ++i) {
      CSampleAccess access(samples[i]);
      std::lock_guard<std::mutex> g(lock);
      // The copy includes the header and stops at the valid length, so a test can check the size
      // of a chunk as well as its content.
      got.emplace_back(access.Data(), access.Data() + samples[i]->GetActualDataLength());
    }
    if (processed) *processed = count;
    return S_OK;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return got.size();
  }
  std::mutex lock;
  std::vector<std::vector<std::uint8_t>> got;

 protected:
  void OnReset() override { ResetPin(); }
};

// A server channel that records the writes and can fail them.
class FakeChannel : public CZorUnknown, public IServerNetworkChannel {
 public:
  // The reference taken here belongs to whoever creates the channel; RendererRig gives it back in
  // its destructor.
  FakeChannel() : CZorUnknown(L"FakeChannel", nullptr) { NonDelegatingAddRef(); }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    // Both identifiers lead to the server interface, so a caller gets the same pointer whichever
    // it asks for.
    if (iid == IID_IServerNetworkChannel || iid == IID_INetworkChannel)
      return ZorGetInterface(static_cast<IServerNetworkChannel*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Close() override { return S_OK; }
  HRESULT Abort() override {
    ++aborts;
    return S_OK;
  }
  bool IsConnected() override { return true; }
  HRESULT ReadData(void*, std::uint32_t) override { return E_FAIL; }
  HRESULT SendData(const void* b, std::uint32_t n) override {
    if (fail) return E_FAIL;
    std::lock_guard<std::mutex> g(lock);
    writes.emplace_back(static_cast<const std::uint8_t*>(b), static_cast<const std::uint8_t*>(b) + n);
    return S_OK;
  }
  HRESULT ReadHeader() override { return S_OK; }
  HRESULT GetHeaders(IString**, wchar_t*) override { return S_FALSE; }
  HRESULT GetCookies(IString**, wchar_t*) override { return S_FALSE; }
  HRESULT ClearHeaders() override { return S_OK; }
  HRESULT SetHeader(const wchar_t*, const wchar_t*) override { return S_OK; }
  HRESULT GetHeader(const wchar_t*, wchar_t*, DWORD*) override { return S_FALSE; }
  HRESULT SetCookie(const wchar_t*, const wchar_t*) override { return S_OK; }
  HRESULT GetCookie(const wchar_t*, wchar_t*, DWORD*) override { return S_FALSE; }
  HRESULT GetVerb(wchar_t*, DWORD*) override { return E_FAIL; }
  HRESULT SendResponseHeader() override { return S_OK; }
  // Expects every write to begin with a full header, which holds while samples are written in one
  // piece.
  std::vector<SSampleHeader> Headers() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<SSampleHeader> out;
    for (const auto& w : writes) out.push_back(SSampleHeader::Read(w.data()));
    return out;
  }
  std::mutex lock;
  std::vector<std::vector<std::uint8_t>> writes;
  std::atomic<bool> fail{false};
  std::atomic<int> aborts{0};
};

// Puts the 58-byte header and the payload behind it into one sample. The valid length is given
// separately from the header's payload length and from the bytes written, so a test can make them
// disagree, as with a valid length of 0. Returns null if the allocator gives no sample; otherwise
// the caller gets the reference.
IMediaSample* MakeSample(IMediaSampleAllocator* a, const SSampleHeader& h,
                         const std::vector<std::uint8_t>& payload, std::uint32_t valid) {
  IMediaSample* s = nullptr;
  if (a->GetSample(&s, static_cast<std::uint32_t>(58 + payload.size())) != S_OK) return nullptr;
  std::uint8_t head[58];
  h.Write(head);
  s->Write(head, 58, 0, s->GetSize());
  if (!payload.empty())
    s->Write(payload.data(), static_cast<std::uint32_t>(payload.size()), 58, s->GetSize());
  s->SetActualDataLength(valid);
  return s;
}

SMediaType Raw() {
  SMediaType mt;
  mt.kind = 6;
  mt.width = 8;
  mt.height = 8;
  mt.bits = 8;
  mt.samples = 1;
  return mt;
}

// source pin -> chunkifier -> capture pin, in a graph whose samples hold 1058 bytes.
struct ChunkRig {
  // Of the 1058 bytes, 58 go to the header, so a chunk carries up to 1000 bytes of payload.
  ChunkRig() : graph(new RecordingGraph(1058)) {
    source = new ObjectSource;
    source->NonDelegatingAddRef();
    graph->AddFilter(source, L"Source");
    chunkifier = new CChunkifierTransformFilter;
    chunkifier->NonDelegatingAddRef();
    graph->AddFilter(chunkifier, L"Chunkifier");
    capture = new CapturePin;
    capture->NonDelegatingAddRef();
  }
  ~ChunkRig() {
    // The chunkifier stops before the source and the capture pin on either side of it, and both
    // filters leave the graph before the rig gives up its references and drops the graph.
    chunkifier->Reset();
    source->Reset();
    capture->Reset();
    chunkifier->LeaveGraph();
    source->LeaveGraph();
    chunkifier->NonDelegatingRelease();
    source->NonDelegatingRelease();
    capture->NonDelegatingRelease();
    graph->Drop();
  }
  // Hands the source one sample under the identity in its header, then joins source to chunkifier
  // and chunkifier to capture pin. The results arrive later, so callers wait for a count or an
  // event.
  void Run(const SSampleHeader& h, const std::vector<std::uint8_t>& payload, std::uint32_t valid) {
    IMediaSample* s = MakeSample(graph->Allocator(), h, payload, valid);
    SObject o{{h.first, h.second}, Raw(), {}};
    auto* pin = source->Add(s, o);
    IPin* in = nullptr;
    IPin* out = nullptr;
    chunkifier->GetPin(0, PINDIR_INPUT, &in);
    chunkifier->GetPin(0, PINDIR_OUTPUT, &out);
    SMediaType mt = Raw();
    ASSERT_EQ(pin->Connect(in, &mt, nullptr), S_OK);
    ASSERT_EQ(out->Connect(capture, &mt, nullptr), S_OK);
    in->Release();
    out->Release();
  }
  RecordingGraph* graph;
  ObjectSource* source;
  CChunkifierTransformFilter* chunkifier;
  CapturePin* capture;
};

// The end offset is worked out from the arguments: a payload of 2500 at offset 100 ends at 2600.
// The object length is fixed at 10000, so a test can see that it is passed on and not derived from
// the chunk.
SSampleHeader Header(std::uint64_t payload, std::uint32_t flags, std::uint64_t offset = 0) {
  SSampleHeader h;
  h.first = 3;
  h.second = 4;
  h.flags = flags;
  h.payloadLength = payload;
  h.offset = offset;
  h.endOffset = offset + payload;
  h.objectLength = h.objectLength2 = 10000;
  return h;
}

// The values repeat after 256 bytes, and 1000 is no multiple of that: the first chunk starts with
// 1 and the second with 89, so swapped chunks do not compare equal.
std::vector<std::uint8_t> Bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return v;
}

TEST(ChunkifierTest, CutsIntoChunksWithOffsetsAndMarkers) {
  ChunkRig rig;
  const auto payload = Bytes(2500);
  rig.Run(Header(2500, 0x1720, 100), payload, 2558);
  ASSERT_TRUE(WaitFor([&] { return rig.capture->Count() == 3; }));
  // Leaves time for a fourth chunk to turn up before the count is checked again.
  plat::Sleep(50);
  ASSERT_EQ(rig.capture->Count(), 3u);
  const std::uint64_t lengths[] = {1000, 1000, 500};
  // From 0x1720, bit 0x1000 stays on all three chunks, 0x400 goes to the first alone and 0x300 to
  // the last alone, while the packet type changes from 0x20 to 0x04.
  const std::uint32_t flags[] = {0x1404, 0x1004, 0x1304};
  std::vector<std::uint8_t> joined;
  for (int i = 0; i < 3; ++i) {
    const auto& c = rig.capture->got[static_cast<std::size_t>(i)];
    const auto h = SSampleHeader::Read(c.data());
    EXPECT_EQ(h.payloadLength, lengths[i]);
    // Offsets go on from the sample's own place in the object: 100, 1100 and 2100, with the last
    // chunk ending at 2600.
    EXPECT_EQ(h.offset, 100u + 1000u * static_cast<unsigned>(i));
    EXPECT_EQ(h.endOffset, h.offset + h.payloadLength);
    EXPECT_EQ(h.flags, flags[i]) << i;
    EXPECT_EQ(h.objectLength2, 10000u);
    EXPECT_EQ(c.size(), 58 + lengths[i]);
    joined.insert(joined.end(), c.begin() + 58, c.end());
  }
  EXPECT_EQ(joined, payload);
  EXPECT_EQ(rig.chunkifier->ChunksDelivered(), 3u);
}

TEST(ChunkifierTest, PassThroughUpToTheThreshold) {
  // S = 1058: T = 1163. L = T passes unchanged, L = T + 1 is cut in two.
  for (const std::uint32_t length : {1163u, 1164u}) {
    // A new rig per length starts from an empty capture list. The longer sample has 1106 payload
    // bytes, which is more than the 1000 that fit in one chunk.
    ChunkRig rig;
    rig.Run(Header(length - 58, 0x320), Bytes(length - 58), length);
    const std::size_t expected = length == 1163 ? 1 : 2;
    ASSERT_TRUE(WaitFor([&] { return rig.capture->Count() == expected; })) << length;
    plat::Sleep(50);
    EXPECT_EQ(rig.capture->Count(), expected);
    EXPECT_EQ(SSampleHeader::Read(rig.capture->got[0].data()).PacketType(),
              length == 1163 ? PKT_COMPLETE : PKT_CHUNK);
  }
}

TEST(ChunkifierTest, AHeaderPromisingMoreThanTheSampleHoldsIsRefused) {
  ChunkRig rig;
  // The header claims 5000 bytes but the valid length leaves 2000 after it; the sample must fail
  // as a whole, with no chunk sent ahead of the error.
  rig.Run(Header(5000, 0x320), Bytes(2000), 2058);
  ASSERT_TRUE(WaitFor([&] { return !rig.graph->Events(EC_OBJECT_FAILED).empty(); }));
  EXPECT_EQ(rig.graph->Events(EC_OBJECT_FAILED)[0].p1, E_FAIL);
  EXPECT_EQ(rig.capture->Count(), 0u);
}

// ---- network renderer

struct RendererRig {
  RendererRig() : graph(new RecordingGraph(4096)) {
    renderer = new CNetworkRenderer;
    renderer->NonDelegatingAddRef();
    graph->AddFilter(renderer, L"Renderer");
  }
  ~RendererRig() {
    // The reset aborts the channels still attached, so they have to outlive it.
    renderer->Reset();
    renderer->LeaveGraph();
    renderer->NonDelegatingRelease();
    for (auto* c : channels) c->NonDelegatingRelease();
    graph->Drop();
  }
  FakeChannel* AddChannel() {
    auto* c = new FakeChannel;
    channels.push_back(c);
    renderer->AddNetworkChannel(c);
    return c;
  }
  // The samples are written before SendSamples returns, so a test can check the channels at once
  // without waiting. The reference from MakeSample is released here whatever the result.
  HRESULT Send(const SSampleHeader& h, std::size_t payload, std::uint32_t valid) {
    IMediaSample* s = MakeSample(graph->Allocator(), h, Bytes(payload), valid);
    HRESULT hr = renderer->SendSamples(&s, 1, nullptr, nullptr);
    s->Release();
    return hr;
  }
  RecordingGraph* graph;
  CNetworkRenderer* renderer;
  std::vector<FakeChannel*> channels;
};

TEST(NetworkRendererTest, IdentitiesStickToTheirChannelUntilTheLastSample) {
  RendererRig rig;
  FakeChannel* a = rig.AddChannel();
  FakeChannel* b = rig.AddChannel();  // the newest channel takes the next identity
  SSampleHeader first = Header(10, PKT_CHUNK);
  SSampleHeader second = Header(10, PKT_CHUNK);
  second.first = 8;
  EXPECT_EQ(rig.Send(first, 10, 68), S_OK);
  EXPECT_EQ(rig.Send(second, 10, 68), S_OK);
  // By now identity 3/4 is tied to b and 8/4 to a. This sample of 3/4 and the next one, flagged
  // last, also go to b, which makes three writes there and one on a.
  EXPECT_EQ(rig.Send(first, 10, 68), S_OK);
  first.flags |= FLAG_LAST;
  EXPECT_EQ(rig.Send(first, 10, 68), S_OK);
  EXPECT_EQ(rig.Send(second, 10, 0), S_OK);  // nothing to write
  EXPECT_EQ(b->Headers().size(), 3u);
  EXPECT_EQ(a->Headers().size(), 1u);
  EXPECT_EQ(a->Headers()[0].first, 8);
  // After its last sample the identity is placed anew, where the cursor now points (b); a
  // third identity then goes to a.
  first.flags = PKT_CHUNK;
  EXPECT_EQ(rig.Send(first, 10, 68), S_OK);
  SSampleHeader third = Header(10, PKT_CHUNK);
  third.first = 9;
  EXPECT_EQ(rig.Send(third, 10, 68), S_OK);
  EXPECT_EQ(b->Headers().size(), 4u);
  ASSERT_EQ(a->Headers().size(), 2u);
  EXPECT_EQ(a->Headers()[1].first, 9);
  // Each write is the whole sample.
  EXPECT_EQ(b->writes[0].size(), 68u);
}

TEST(NetworkRendererTest, AFailedWriteStopsAndRaisesTheRenderingError) {
  RendererRig rig;
  FakeChannel* c = rig.AddChannel();
  c->fail = true;
  EXPECT_EQ(rig.Send(Header(10, PKT_CHUNK), 10, 68), E_FAIL);
  const auto events = rig.graph->Events(0x06271975);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text.rfind(L"Error rendering to network: ", 0), 0u);
  // A reset aborts the channels and releases the waiters.
  rig.renderer->Reset();
  // The channel can still be read after the reset because the rig keeps its own reference to it.
  EXPECT_EQ(c->aborts.load(), 1);
  EXPECT_EQ(rig.renderer->WaitForCompletion(), S_OK);
  EXPECT_EQ(rig.renderer->ChannelCount(), 0u);
}

// ---- viewer renderer

class Callback : public CZorUnknown, public IRenderFilterCallbackInterface {
 public:
  Callback() : CZorUnknown(L"Callback", nullptr) { NonDelegatingAddRef(); }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IRenderFilterCallbackInterface)
      return ZorGetInterface(static_cast<IRenderFilterCallbackInterface*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT OnRender(IMediaSample* s) override {
    SSampleHeader h;
    // A sample whose header cannot be copied is accepted but not recorded, so the list counts just
    // the readable ones.
    if (CopySampleHeader(s, &h)) headers.push_back(h);
    return S_OK;
  }
  std::vector<SSampleHeader> headers;
};

// A global, because the tick source is a plain function pointer and cannot carry state.
std::uint32_t g_tick = 0;
std::uint32_t FakeTick() { return g_tick; }

TEST(ViewerRendererTest, CallbacksSamplesAndFailureMessages) {
  auto* graph = new RecordingGraph(4096);
  auto* r = new CRQSRenderer;
  r->NonDelegatingAddRef();
  graph->AddFilter(r, L"Renderer");
  auto* cb = new Callback;
  // The same interface pointer serves for adding and removing. Adding it a second time gives
  // S_FALSE and no second entry, so one sample below leads to one callback.
  IUnknown* face = static_cast<IRenderFilterCallbackInterface*>(cb);
  EXPECT_EQ(r->SetCallback(face), S_OK);
  EXPECT_EQ(r->SetCallback(face), S_FALSE);
  EXPECT_EQ(r->SetCallback(nullptr), E_POINTER);

  std::int32_t index = -1, reserved = -1;
  ASSERT_EQ(r->AddPins(PINDIR_INPUT, 1, &index, &reserved), S_OK);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(reserved, 0);
  EXPECT_EQ(r->AddPins(PINDIR_OUTPUT, 1, &index, nullptr), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  IPin* pin = nullptr;
  ASSERT_EQ(r->GetPin(0, PINDIR_INPUT, &pin), S_OK);
  auto* input = Query<IMemInputPin>(pin, IID_IMemInputPin);
  IMediaSample* s = MakeSample(graph->Allocator(), Header(10, PKT_COMPLETE | FLAG_LAST), Bytes(10), 68);
  IMediaSample* two[2] = {s, s};
  std::int32_t processed = 0;
  // This pin takes one sample per call; a count of two is refused before the callback sees either,
  // as the empty list below shows.
  EXPECT_EQ(input->ReceiveMultiple(two, 2, &processed), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(input->ReceiveMultiple(nullptr, 1, &processed), E_POINTER);
  EXPECT_TRUE(cb->headers.empty());
  EXPECT_EQ(input->ReceiveMultiple(two, 1, &processed), S_FALSE);  // the image's last sample
  ASSERT_EQ(cb->headers.size(), 1u);
  EXPECT_EQ(graph->Events(EC_OBJECT_FINISHED).size(), 1u);

  // An empty text or a zero code is refused, and neither call reaches the callback: the list grows
  // from one header to two with the third call.
  EXPECT_EQ(r->RenderError(3, 4, 5, L""), E_FAIL);
  EXPECT_EQ(r->RenderError(3, 4, 0, L"abc"), E_FAIL);
  EXPECT_EQ(r->RenderError(3, 4, 5, L"abc"), S_OK);
  ASSERT_EQ(cb->headers.size(), 2u);
  EXPECT_EQ(cb->headers[1].flags, 0x302u);
  EXPECT_EQ(cb->headers[1].payloadLength, 8u);

  CRQSRenderer::SetTickSource(&FakeTick);
  g_tick = 1000;
  // A call without a sample still marks the time, here 1000, so at tick 1500 the idle time is 500.
  r->Receive(nullptr, nullptr, 0, nullptr);
  g_tick = 1500;
  std::uint32_t idle = 0;
  EXPECT_EQ(r->GetIdleTime(&idle), S_OK);
  EXPECT_EQ(idle, 500u);
  g_tick = 10;  // the counter wrapped
  EXPECT_EQ(r->GetIdleTime(&idle), S_FALSE);
  EXPECT_EQ(idle, 0u);
  // The tick source belongs to the class and would outlast this test, leaving later renderers on
  // the fake clock.
  CRQSRenderer::SetTickSource(nullptr);

  EXPECT_EQ(r->RemoveCallback(face), S_OK);
  EXPECT_EQ(r->RemoveCallback(face), S_FALSE);
  s->Release();
  input->Release();
  pin->Release();
  r->Reset();
  // The same call that marked the time above is refused once the renderer has been reset.
  EXPECT_EQ(r->Receive(nullptr, nullptr, 0, nullptr), static_cast<HRESULT>(ERROR_INVALID_STATE));
  r->LeaveGraph();
  r->NonDelegatingRelease();
  cb->NonDelegatingRelease();
  graph->Drop();
}

}  // namespace
