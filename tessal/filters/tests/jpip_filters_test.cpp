// JPEG 2000 streaming in one process: a code-stream written by opj_compress served by the
// source filter's stream pins in growing windows and decoded by the decompress filter into
// full-size 16-bit images; the serve object's rules; crafted JPIP samples.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "tessal/base/trace.h"
#include "tessal/channels/tests/wire_test_util.h"
#include "tessal/codecs/j2k_memory.h"
#include "tessal/codecs/tests/j2k_test_util.h"
#include "tessal/compositor/region_compositor.h"
#include "tessal/filters/jpip_filters.h"
#include "tessal/filters/sample_header.h"
#include "tessal/filters/tests/filter_test_graph.h"

using namespace tsl;
using filtertest::RecordingGraph;
using wiretest::WaitFor;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps a copy of each delivered sample, header included. Deliveries may arrive on a filter's
// thread while the test polls Count and Last, so both sides take the lock, and a test that walks
// got directly has to take it too.
class ImagePin : public CBaseInputPin {
 public:
  ImagePin() : CBaseInputPin(0xFFFFFFFFu, L"ImagePin", nullptr, nullptr) {}
  // The pin belongs to no filter, so it answers S_OK with a null pointer; a caller must test the
  // pointer as well as the result.
  HRESULT GetFilter(IBaseFilter** filter) override {
    *filter = nullptr;
    return S_OK;
  }
  HRESULT ReceiveMultiple(IMediaSample** samples, std::int32_t count, std::int32_t* processed) override {
    for (std::int32_t i = 0; i < count; ++i) {
      CSampleAccess access(samples[i]);
      std::lock_guard<std::mutex> g(lock);
      // Copies GetActualDataLength bytes rather than the whole buffer, which can be larger than
      // its contents.
      got.emplace_back(access.Data(), access.Data() + samples[i]->GetActualDataLength());
    }
    if (processed) *processed = count;
    return S_OK;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return got.size();
  }
  // Returns a copy, so the caller compares pixels without holding up delivery. Before the first
  // image it is empty, which fails the size check in the polling test.
  Bytes Last() {
    std::lock_guard<std::mutex> g(lock);
    return got.empty() ? Bytes() : got.back();
  }
  std::mutex lock;
  std::vector<Bytes> got;

 protected:
  void OnReset() override { ResetPin(); }
};

// Builds a binary PNM: a diagonal ramp, offset for each colour, plus 0 to 15 of noise from a fixed
// seed, so each run gets the same picture. The 120 in the divisor exceeds the largest colour
// offset of 80, which keeps the ramp below maxv. For 96x80 RGB at 8 bits the last sample is (475 +
// 237 + 80) * 255 / 840 = 240, at most 255 with noise.
Bytes MakePnm(int w, int h, int comps, int bits) {
  std::string head = std::string(comps == 3 ? "P6" : "P5") + "\n" + std::to_string(w) + " " + std::to_string(h) +
                     "\n" + std::to_string((1 << bits) - 1) + "\n";
  Bytes out(head.begin(), head.end());
  const int maxv = (1 << bits) - 1;
  std::uint32_t s = 11;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c) {
        s = s * 1664525u + 1013904223u;
        // The noise takes the top four bits because the low bits of such a generator repeat in
        // short cycles. The mask keeps the sum within the declared depth.
        const int v = ((x * 5 + y * 3 + c * 40) * maxv / (w * 5 + h * 3 + 120) + static_cast<int>(s >> 28)) & maxv;
        // PNM stores samples deeper than 8 bits high byte first: 0x0ABC goes out as 0A BC.
        if (bits > 8) out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
      }
  return out;
}

// source filter -> decompress filter -> one image pin per component.
struct JpipRig {
  // The output pins appear some time after the filters join the graph, so the constructor waits
  // for one per component. If they do not come, ok stays false and images stays empty; the test
  // must stop there, and the destructor copes with the half-built rig.
  explicit JpipRig(const std::string& j2k, int comps, int width, int height, std::uint32_t sampleSize = 8192)
      : graph(new RecordingGraph(sampleSize)) {
    source = new CJ2KSourceFilter;
    source->NonDelegatingAddRef();
    source->SetIdent(5);
    const std::wstring path(j2k.begin(), j2k.end());
    source->Load(path.c_str(), nullptr);
    decoder = new CJ2KDecompressFilter;
    decoder->NonDelegatingAddRef();
    graph->AddFilter(decoder, L"Decoder");
    graph->AddFilter(source, L"Source");
    ok = WaitFor([&] { return source->GetOutputPinCount() == comps; });
    if (!ok) return;
    std::vector<std::int32_t> ins(static_cast<std::size_t>(comps)), outs(static_cast<std::size_t>(comps));
    // Input c feeds output c, and both are looked up by the component number, so component c ends
    // in images[c].
    EXPECT_EQ(decoder->AddPins(0, comps, ins.data(), outs.data()), S_OK);
    for (int c = 0; c < comps; ++c) {
      auto* pin = new ImagePin;
      pin->NonDelegatingAddRef();
      images.push_back(pin);
      IPin* out = source->GetOutputPin(c);
      IPin *din = nullptr, *dout = nullptr;
      decoder->GetPin(c, PINDIR_INPUT, &din);
      decoder->GetPin(c, PINDIR_OUTPUT, &dout);
      SMediaType mt;
      out->EnumMediaTypes(&mt, 0, nullptr, nullptr);
      // The output type starts from the stream's own type and becomes one 16-bit sample per pixel
      // at full size, whatever the source depth. The tests therefore expect width * height * 2
      // bytes and references shifted up.
      SMediaType image = mt;
      image.kind = 6;
      image.colorSpace = 17;
      image.bits = 16;
      image.samples = 1;
      image.width = width;
      image.height = height;
      EXPECT_EQ(out->Connect(din, &mt, nullptr), S_OK);
      EXPECT_EQ(dout->Connect(pin, &image, nullptr), S_OK);
      out->Release();
      din->Release();
      dout->Release();
    }
  }
  // Resets run from the source down to the image pins before anything leaves the graph or is
  // released, so delivery ends while its receivers still exist. The releases match the
  // constructor's NonDelegatingAddRef calls.
  ~JpipRig() {
    source->Reset();
    decoder->Reset();
    for (auto* p : images) p->Reset();
    source->LeaveGraph();
    decoder->LeaveGraph();
    source->NonDelegatingRelease();
    decoder->NonDelegatingRelease();
    for (auto* p : images) p->NonDelegatingRelease();
    graph->Drop();
  }
  RecordingGraph* graph;
  CJ2KSourceFilter* source;
  CJ2KDecompressFilter* decoder;
  std::vector<ImagePin*> images;
  bool ok = false;
};

// One picture and the extra opj_compress arguments that shape its code-stream. The name becomes
// part of the gtest name, so it is limited to letters, digits and underscores.
struct StreamCase {
  const char* name;
  int width, height, comps, bits;
  std::vector<std::string> args;
  // With a colour transform a component's image depends on all three: only the component
  // whose stream ends last is decoded after everything has arrived.
  bool colour = false;
};

class JpipGraph : public ::testing::TestWithParam<StreamCase> {};

// Every image is full size; the last one of each component, shifted back by 16 - P bits,
// equals opj_decompress of the original file.
TEST_P(JpipGraph, ImagesSharpenToTheOriginal) {
  const StreamCase& c = GetParam();
  j2ktest::TempDir dir;
  const std::string pnm = dir.File(c.comps == 3 ? "in.ppm" : "in.pgm");
  const std::string j2k = dir.File("in.j2k");
  j2ktest::WriteFile(pnm, MakePnm(c.width, c.height, c.comps, c.bits));
  std::vector<std::string> args = {"-i", pnm, "-o", j2k};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ASSERT_EQ(j2ktest::Run("opj_compress", args), 0);
  // With three components -split-pnm writes ref_0.pgm to ref_2.pgm, one grey reference for each
  // image pin; a single component stays in ref.pgm.
  ASSERT_EQ(j2ktest::Run("opj_decompress", {"-i", j2k, "-o", dir.File(c.comps == 3 ? "ref.ppm" : "ref.pgm"), "-split-pnm"}), 0);
  JpipRig rig(j2k, c.comps, c.width, c.height);
  ASSERT_TRUE(rig.ok);
  int equal = 0;
  for (int k = 0; k < c.comps; ++k) {
    const std::string ref = c.comps == 1 ? dir.File("ref.pgm") : dir.File("ref_" + std::to_string(k) + ".pgm");
    Bytes want = j2ktest::FromPnm(j2ktest::ReadFile(ref));
    if (c.bits <= 8) {  // 8-bit references: widen to the 16-bit layout
      Bytes w16;
      for (std::uint8_t v : want) {
        // Low byte first, with the value in the high byte: 0xAB becomes 00 AB, which reads as
        // 0xAB00.
        w16.push_back(0);
        w16.push_back(v);
      }
      want.swap(w16);
    } else {
      for (std::size_t i = 0; i + 1 < want.size(); i += 2) {
        // The bytes are low first here. A 12-bit 0x0ABC moves up by 16 - 12 = 4 to 0xABC0; at 16
        // bits the shift is 0 and nothing changes.
        const auto v = static_cast<std::uint16_t>((want[i] | want[i + 1] << 8) << (16 - c.bits));
        want[i] = static_cast<std::uint8_t>(v);
        want[i + 1] = static_cast<std::uint8_t>(v >> 8);
      }
    }
    ImagePin* pin = rig.images[static_cast<std::size_t>(k)];
    // Better images replace earlier ones as more of the stream is served, so this polls until the
    // latest matches. The 58 bytes skipped are the sample header. A colour-transformed component
    // may not match at all and then uses up its whole wait, which is why that wait is 3 seconds
    // and not 20.
    const bool same = WaitFor(
        [&] {
          const Bytes last = pin->Last();
          return last.size() == want.size() + 58 && std::equal(want.begin(), want.end(), last.begin() + 58);
        },
        c.colour ? 3000 : 20000);
    equal += same ? 1 : 0;
    if (!c.colour) {
      EXPECT_TRUE(same) << c.name << " component " << k << " after " << pin->Count() << " images";
    }
    // The lock keeps got from growing while it is walked. Early, blurred images are held to the
    // same header rules as the last one.
    std::lock_guard<std::mutex> g(pin->lock);
    for (const Bytes& s : pin->got) {
      const SSampleHeader h = SSampleHeader::Read(s.data());
      EXPECT_EQ(h.PacketType(), PKT_COMPLETE);
      EXPECT_EQ(h.second, k);
      EXPECT_EQ(h.payloadLength, static_cast<std::uint64_t>(c.width) * c.height * 2);
    }
  }
  EXPECT_GE(equal, 1);
  EXPECT_TRUE(WaitFor([&] { return rig.source->AllComponentsFinished(); }));
  for (const auto& e : rig.graph->Events(3)) ADD_FAILURE() << std::hex << e.p1;
}

// Each rate after -r adds a quality layer, and the closing 1 asks for a lossless last one. Tiles
// of 64x64 over 200x130 make 4 x 3 tiles, the edge ones cut to 8 columns and 2 rows, so uneven
// tiles are covered too.
const StreamCase kStreams[] = {
    {"layers12_12bit", 160, 120, 1, 12, {"-r", "200,150,100,80,60,40,30,20,10,5,2,1"}},
    {"layers6_16bit_sop_eph_precincts", 150, 100, 1, 16,
     {"-r", "100,50,20,10,5,1", "-SOP", "-EPH", "-c", "[64,64],[32,32]"}},
    {"tiles_rpcl_8bit", 200, 130, 1, 8, {"-r", "50,20,10,5,1", "-t", "64,64", "-p", "RPCL"}},
    {"rgb_no_mct", 96, 80, 3, 8, {"-r", "40,20,10,5,1", "-mct", "0", "-p", "CPRL"}},
    {"rgb_mct_12bit", 96, 80, 3, 12, {"-r", "40,20,10,5,1", "-mct", "1"}, true},
};

INSTANTIATE_TEST_SUITE_P(OpenJpeg, JpipGraph, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// The windows of a stream pin: with 12 layers three per size, with 6 two, with 1 one.
TEST(J2kStreamPin, WindowSequence) {
  // At each size the layer limit grows by 5 up to the total: 12 gives 5, 10, 12 and 6 gives 5, 6.
  // It does not start below 5, so a single layer still shows 5. The fractions are quarters, exact
  // in binary, so comparing doubles for equality works.
  struct {
    int layers;
    std::vector<std::pair<double, int>> windows;
  } cases[] = {
      {12, {{0.25, 5}, {0.25, 10}, {0.25, 12}, {0.5, 5}, {0.5, 10}, {0.5, 12}, {0.75, 5}, {0.75, 10}, {0.75, 12},
            {1, 5}, {1, 10}, {1, 12}}},
      {6, {{0.25, 5}, {0.25, 6}, {0.5, 5}, {0.5, 6}, {0.75, 5}, {0.75, 6}, {1, 5}, {1, 6}}},
      {1, {{0.25, 5}, {0.5, 5}, {0.75, 5}, {1, 5}}},
  };
  for (const auto& c : cases) {
    auto* pin = new CJ2kStreamPin;
    pin->NonDelegatingAddRef();
    std::vector<std::pair<double, int>> got;
    // The first window comes before the layer count is known.
    while (pin->PrepareNextWindow()) {
      got.emplace_back(pin->Fraction(), pin->LayerLimit());
      pin->SetTotalLayers(c.layers);
      // The longest expected list has 12 windows; leaving after 21 turns an endless sequence into
      // a failed comparison instead of a hang.
      if (got.size() > 20) break;
    }
    EXPECT_EQ(got, c.windows) << c.layers;
    pin->NonDelegatingRelease();
  }
}

// Serve object rules: a second open, a missing file with its trace, the chunk size, the
// media types, a request still holding chunks.
std::vector<std::wstring> g_traces;
std::mutex g_traceLock;
// Receives log text while LogOutputHook points here. It takes the lock because filters may trace
// from their own threads.
void CaptureTrace(const wchar_t* text, int) {
  std::lock_guard<std::mutex> g(g_traceLock);
  g_traces.emplace_back(text);
}

TEST(KduServe, OpenCloseAndQueries) {
  j2ktest::TempDir dir;
  j2ktest::WriteFile(dir.File("a.ppm"), MakePnm(64, 48, 3, 8));
  ASSERT_EQ(j2ktest::Run("opj_compress", {"-i", dir.File("a.ppm"), "-o", dir.File("a.j2k"), "-r", "20,5,1"}), 0);
  auto* serve = new CKduServe;
  serve->NonDelegatingAddRef();
  LogOutputHook.exchange(&CaptureTrace);
  const std::string missing = dir.File("missing.j2k");
  const std::wstring wmissing(missing.begin(), missing.end());
  // The result is a plain positive code, which the usual FAILED test would take for success, so
  // callers have to compare with S_OK. The object stays usable: the Open of a.j2k below succeeds
  // on it.
  EXPECT_EQ(serve->Open(wmissing.c_str(), 65594), static_cast<HRESULT>(2));
  LogOutputHook.exchange(nullptr);
  bool traced = false;
  // One trace must hold both the message, matched letter for letter, and the path.
  for (const auto& t : g_traces) traced |= t.find(L"Error openning file") != std::wstring::npos && t.find(wmissing) != std::wstring::npos;
  EXPECT_TRUE(traced);
  EXPECT_EQ(serve->Open(nullptr, 65594), E_POINTER);
  const std::string a = dir.File("a.j2k");
  const std::wstring wa(a.begin(), a.end());
  ASSERT_EQ(serve->Open(wa.c_str(), 65594), S_OK);
  // The size given to Open includes the 58-byte sample header: 65594 - 58 = 65536 bytes remain for
  // the chunk.
  EXPECT_EQ(serve->MaxChunkSize(), 65536u);
  EXPECT_EQ(serve->Open(wa.c_str(), 65594), E_FAIL);
  EXPECT_TRUE(serve->IsOpen());
  EXPECT_FALSE(serve->FileHandleOpen());  // three components: closed between requests
  SMediaType mt;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(serve->GetComponentMediaType(i, &mt));
    EXPECT_EQ(mt.kind, 10u);
    EXPECT_EQ(mt.width, 64);
    EXPECT_EQ(mt.bits, 8);
  }
  EXPECT_FALSE(serve->GetComponentMediaType(3, &mt));
  EXPECT_EQ(serve->GetTotalQualityLayers(), 3);
  SKduIncrementRequest request;
  std::vector<std::vector<std::uint8_t>> held;
  request.chunks = &held;
  struct Null : IChunkReceiver {
    HRESULT ReceiveChunks(SKduIncrementRequest*) override { return S_OK; }
  } receiver;
  // The list is empty, yet the request is refused: a non-null chunks pointer is enough. The file
  // is still open here, so the refusal is distinct from the S_FALSE of a closed object below.
  EXPECT_EQ(serve->GenerateIncrements(&receiver, &request), E_POINTER);
  serve->Close();
  request.chunks = nullptr;
  EXPECT_EQ(serve->GenerateIncrements(&receiver, &request), S_FALSE);
  EXPECT_FALSE(serve->GetComponentMediaType(0, &mt));
  serve->NonDelegatingRelease();
}

// Crafted JPIP samples: form 0 and a main-header bin 1 fail the receive with their traces;
// a payload past the sample's bytes is refused; a decode before the main header is 5023.
TEST(J2KDecompress, CraftedMessagesAreRefused) {
  RecordingGraph* graph = new RecordingGraph(4096);
  auto* decoder = new CJ2KDecompressFilter;
  decoder->NonDelegatingAddRef();
  graph->AddFilter(decoder, L"Decoder");
  std::int32_t ins[2], outs[2];
  ASSERT_EQ(decoder->AddPins(0, 2, ins, outs), S_OK);
  // Pin numbers carry on across calls: 0 and 1 from the first, 2 and 3 from the second, so 4 is
  // the first number GetPin refuses.
  EXPECT_EQ(ins[1], 1);
  EXPECT_EQ(outs[1], 1);
  ASSERT_EQ(decoder->AddPins(0, 2, ins, outs), S_OK);
  EXPECT_EQ(ins[0], 2);
  EXPECT_EQ(outs[1], 3);
  IPin* pin = nullptr;
  EXPECT_EQ(decoder->GetPin(4, PINDIR_INPUT, &pin), ERROR_INVALID_PARAMETER);
  decoder->GetPin(0, PINDIR_INPUT, &pin);
  auto* input = static_cast<CJ2KDecompressInputPin*>(pin);
  struct {
    const char* name;
    Bytes payload;
    HRESULT result;
    const wchar_t* trace;
  } cases[] = {
      {"form 0", {0x10, 0x06, 0x00, 0x00, 0x01, 0x00}, E_FAIL, L"Illegal message header"},
      {"main header 1", {0x71, 0x06, 0x00, 0x00, 0x01, 0x00}, E_FAIL, L"ridiculously large parameter"},
      {"length past 31 bits", {0x70, 0x06, 0x00, 0x00, 0x88, 0x80, 0x80, 0x80, 0x00}, E_FAIL, L"ridiculously large"},
      {"cut message", {0x70, 0x06, 0x00, 0x00, 0x05, 0x01}, S_OK, nullptr},
  };
  // The cases share one decoder and one input pin, so a refused message must not keep the next
  // sample from being handled.
  for (const auto& c : cases) {
    IMediaSample* s = nullptr;
    ASSERT_EQ(graph->Allocator()->GetSample(&s, 58 + 16), S_OK);
    SSampleHeader h;
    h.second = 0;
    h.flags = PKT_J2K_PIECE;
    h.payloadLength = c.payload.size();
    std::uint8_t head[58];
    h.Write(head);
    s->Write(head, 58, 0, s->GetSize());
    s->Write(c.payload.data(), static_cast<std::uint32_t>(c.payload.size()), 58, s->GetSize());
    s->SetActualDataLength(static_cast<std::uint32_t>(58 + c.payload.size()));
    {
      std::lock_guard<std::mutex> g(g_traceLock);
      // Traces of the previous case must go, or they could satisfy this search: two cases look for
      // "ridiculously large".
      g_traces.clear();
    }
    LogOutputHook.exchange(&CaptureTrace);
    std::int32_t handled = 0;
    EXPECT_EQ(decoder->Receive(input, &s, 1, &handled), c.result) << c.name;
    LogOutputHook.exchange(nullptr);
    if (c.trace) {
      bool traced = false;
      for (const auto& t : g_traces) traced |= t.find(c.trace) != std::wstring::npos;
      EXPECT_TRUE(traced) << c.name;
    }
    // Claiming more payload than the sample holds.
    h.payloadLength = 100;
    h.Write(head);
    s->Write(head, 58, 0, s->GetSize());
    EXPECT_EQ(decoder->Receive(input, &s, 1, &handled), ERROR_INVALID_PARAMETER) << c.name;
    s->Release();
  }
  IMediaSample* out = nullptr;
  ASSERT_EQ(graph->Allocator()->GetSample(&out, 100), S_OK);
  std::uint8_t head[58] = {};
  EXPECT_EQ(decoder->Decode(head, out), static_cast<HRESULT>(ERROR_INVALID_STATE));
  EXPECT_EQ(out->GetActualDataLength(), 0u);
  out->Release();
  pin->Release();
  decoder->Reset();
  decoder->LeaveGraph();
  decoder->NonDelegatingRelease();
  graph->Drop();
}

}  // namespace

namespace {

// Seven components: pins come in two executions (5, then 2) with their pins-added events;
// more than five components keep the file open between requests.
TEST(J2KSource, PinsInBatchesOfFive) {
  j2ktest::TempDir dir;
  const std::string raw = dir.File("seven.raw");
  // PGM and PPM hold one or three components, so seven go in as raw bytes with the layout given by
  // -F: 32 * 24 * 7 = 5376 samples.
  Bytes pixels(32 * 24 * 7);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 13);
  j2ktest::WriteFile(raw, pixels);
  const std::string j2k = dir.File("seven.j2k");
  ASSERT_EQ(j2ktest::Run("opj_compress", {"-i", raw, "-o", j2k, "-F", "32,24,7,8,u", "-n", "2"}), 0);
  RecordingGraph* graph = new RecordingGraph(8192);
  auto* source = new CJ2KSourceFilter;
  source->NonDelegatingAddRef();
  source->SetIdent(4);
  const std::wstring path(j2k.begin(), j2k.end());
  source->Load(path.c_str(), nullptr);
  graph->AddFilter(source, L"Source");
  // Waits for the events as well as the pins, since a pin may be counted before its event is
  // recorded.
  ASSERT_TRUE(WaitFor([&] { return source->GetOutputPinCount() == 7 && graph->Events(EC_PINS_ADDED).size() == 2; }));
  const auto events = graph->Events(EC_PINS_ADDED);
  // The high word of p1 is the number of new pins, the low word the index of the first: 0x00020005
  // means two pins from index 5.
  EXPECT_EQ(events[0].p1, 0x00050000);
  EXPECT_EQ(events[1].p1, 0x00020005);
  CKduServe* serve = source->Serve();
  ASSERT_NE(serve, nullptr);
  EXPECT_TRUE(serve->KeepsFilesOpen());
  EXPECT_TRUE(serve->FileHandleOpen());
  serve->NonDelegatingRelease();
  // An identity is the SetIdent number plus the component index. A negative component or a foreign
  // number is refused; a match empties that pin's place.
  EXPECT_EQ(source->CancelByIdentity(4, -1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(source->CancelByIdentity(9, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(source->CancelByIdentity(4, 1), S_OK);
  EXPECT_EQ(source->GetOutputPin(1), nullptr);
  source->Reset();
  source->LeaveGraph();
  source->NonDelegatingRelease();
  graph->Drop();
}

}  // namespace

namespace {

// The compositor's output components of a colour-transformed code-stream are the image's
// colours, as opj_decompress writes them.
TEST(JpipCompositor, ColourTransformedComponents) {
  j2ktest::TempDir dir;
  j2ktest::WriteFile(dir.File("c.ppm"), MakePnm(64, 40, 3, 8));
  ASSERT_EQ(j2ktest::Run("opj_compress", {"-i", dir.File("c.ppm"), "-o", dir.File("c.j2k"), "-mct", "1"}), 0);
  ASSERT_EQ(j2ktest::Run("opj_decompress", {"-i", dir.File("c.j2k"), "-o", dir.File("ref.ppm"), "-split-pnm"}), 0);
  const Bytes cs = j2ktest::ReadFile(dir.File("c.j2k"));
  for (int k = 0; k < 3; ++k) {
    const Bytes want = j2ktest::FromPnm(j2ktest::ReadFile(dir.File("ref_" + std::to_string(k) + ".pgm")));
    zorkdu::zor_buffer_file_source source(cs.data(), static_cast<kdu::kdu_long>(cs.size()));
    zor_region_compositor16 comp;
    comp.create(&source, 256000);
    comp.add_compositing_layer(0, {}, {}, false, false, false, 0, 2);
    comp.set_single_component(0, k, false);
    comp.set_orientation_and_scale(false, false, false, 1.0f);
    zor_dims region;
    ASSERT_TRUE(comp.get_composition_extent(region));
    comp.set_view_region(region, -1);
    zor_dims fresh;
    // Each call renders a part and returns false once nothing is left; the view buffer is complete
    // only after that.
    while (comp.render_increment(256000, fresh)) {
    }
    zor_dims view;
    int gap = 0;
    const std::uint16_t* px = comp.get_view_buffer(view)->get_buf(gap);
    int wrong = 0;
    // gap is the row stride in samples: i = 130 is row 2, column 2, read at 2 * gap + 2. The 8-bit
    // value sits in the upper byte, hence the shift.
    for (int i = 0; i < 64 * 40; ++i) wrong += (px[(i / 64) * gap + i % 64] >> 8) != want[static_cast<std::size_t>(i)];
    EXPECT_EQ(wrong, 0) << k;
  }
}

}  // namespace
