// The streaming graph: a 120-image CT study (512 x 512, 16-bit, written with DCMTK) from
// RenderStudyAsync through parse, file-link source and network renderer to the last write on
// a null channel, beside a plain read of the same files in the same run. Counters: objects/s,
// MB/s (pixel bytes written), read MB/s and their ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/folders.h"
#include "platform/base/text.h"
#include "tessal/codecs/tests/codec_test_util.h"
#include "tessal/dicomparser/parser_component.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/engine/sample_allocator.h"
#include "tessal/filters/network_source.h"
#include "tessal/filters/renderers.h"
#include "tessal/filters/sample_header.h"
#include "tessal/graph/tessal_graph.h"

using namespace tsl;

namespace {

// Pushes a generated CT study through the streaming graph and times it until a counting channel
// has seen the last packet of each image. Study writes the files once; Cache hands the graph a
// Resolver, which reports each file path under a number from 1 up, and the renderer writes its
// packets to NullChannel. Those numbers have to match the ones passed to RenderObject. Each
// iteration builds its own graph and releases it by hand, then reads the same files plainly for
// comparison. This count sets the files written, the objects requested and the end of the wait.
constexpr int kImages = 120;

// Counts the bytes and the finished objects written to it.
class NullChannel : public CZorUnknown, public IServerNetworkChannel {
 public:
  // The constructor takes the creator's reference, so the benchmark releases the object without an
  // AddRef of its own. Resolver and Cache do the same, while the graph, rules and allocator get
  // theirs at the call site.
  NullChannel() : CZorUnknown(L"NullChannel", nullptr) { NonDelegatingAddRef(); }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // Both interface ids are answered with the same pointer; anything else is left to the base
  // class.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (iid == IID_INetworkChannel || iid == IID_IServerNetworkChannel)
      return ZorGetInterface(static_cast<IServerNetworkChannel*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Close() override { return S_OK; }
  HRESULT Abort() override { return 5023; }
  bool IsConnected() override { return true; }
  HRESULT ReadData(void*, std::uint32_t) override { return E_FAIL; }
  // The data begins with a sample header, which must be present in full. Only the payload length
  // is added, so the headers do not raise the MB/s figure. Returning at once keeps network speed
  // out of the result.
  HRESULT SendData(const void* data, std::uint32_t length) override {
    const SSampleHeader h = SSampleHeader::Read(static_cast<const std::uint8_t*>(data));
    bytes += h.payloadLength;
    // An object counts as finished on its last packet, unless that packet reports a failure. With
    // one failed object the count stops at 119 and the benchmark waits until its deadline.
    if ((h.flags & FLAG_LAST) && h.PacketType() != PKT_FAILURE) ++complete;
    (void)length;
    return S_OK;
  }
  HRESULT ReadHeader() override { return S_OK; }
  // The getters that return S_FALSE leave their output arguments untouched.
  HRESULT GetHeaders(IString**, wchar_t*) override { return S_FALSE; }
  HRESULT GetCookies(IString**, wchar_t*) override { return S_FALSE; }
  HRESULT ClearHeaders() override { return S_OK; }
  HRESULT SetHeader(const wchar_t*, const wchar_t*) override { return S_OK; }
  HRESULT GetHeader(const wchar_t*, wchar_t*, DWORD*) override { return S_FALSE; }
  HRESULT SetCookie(const wchar_t*, const wchar_t*) override { return S_OK; }
  HRESULT GetCookie(const wchar_t*, wchar_t*, DWORD*) override { return S_FALSE; }
  HRESULT GetVerb(wchar_t*, DWORD*) override { return E_FAIL; }
  HRESULT SendResponseHeader() override { return S_OK; }
  // SendData can run on the graph's threads while the benchmark thread polls, hence the atomics.
  // The bytes are added before the object is counted, so once the count is reached the bytes of
  // those final packets are included.
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<int> complete{0};
};

class Resolver : public CZorUnknown, public IResolver {
 public:
  Resolver() : CZorUnknown(L"Resolver", nullptr) { NonDelegatingAddRef(); }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IResolver) return ZorGetInterface(static_cast<IResolver*>(this), out);
    return CZorUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Connect(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, bool) override {
    return S_OK;
  }
  // Reports the paths through the callback before it returns. Index 0 is reported as object 1,
  // matching the i + 1 in the benchmark's RenderObject calls.
  HRESULT Resolve(IResolverCallback* callback, const wchar_t* study) override {
    for (std::size_t i = 0; i < paths.size(); ++i)
      callback->OnResolvedPath(study, std::to_wstring(i + 1).c_str(), paths[i].c_str(), L"", 1);
    return S_OK;
  }
  HRESULT GetStatus() override { return S_OK; }
  HRESULT IsConnected() override { return S_OK; }
  HRESULT SetShareManager(INetworkShareManager*) override { return S_OK; }
  // Has to be filled before RenderStudyAsync, since Resolve reads it.
  std::vector<std::wstring> paths;
};

class Cache : public CZorUnknown, public IResolverCache {
 public:
  // The resolver is kept as a plain pointer without a reference, so it has to outlive the cache;
  // the benchmark releases the cache first.
  explicit Cache(Resolver* r) : CZorUnknown(L"Cache", nullptr), resolver(r) { NonDelegatingAddRef(); }
  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT GetResolver(const wchar_t*, const wchar_t*, IUnknown** out) override {
    // The caller receives a reference of its own, as COM requires for a returned interface.
    resolver->NonDelegatingAddRef();
    *out = static_cast<IResolver*>(resolver);
    return S_OK;
  }
  HRESULT SetResolverClsid(const GUID*) override { return S_OK; }
  HRESULT DoResolver(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, std::int32_t,
                     std::int32_t, bool) override {
    return S_OK;
  }
  HRESULT ReleaseResolver(IUnknown*) override { return S_OK; }
  HRESULT SetCallback(IResolverCallback*) override { return S_OK; }
  HRESULT SetShareManager(INetworkShareManager*) override { return S_OK; }
  Resolver* resolver;
};

struct Study {
  Study() {
    // The process id keeps two runs at the same time from writing to, or deleting, each other's
    // files.
    dir = std::filesystem::path(plat::TempDir()) / ("zor-graph-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const codectest::Geometry g{512, 512, 16, 12, 1, false};
    for (int i = 0; i < kImages; ++i) {
      const auto path = dir / ("ct" + std::to_string(i) + ".dcm");
      // The last argument, 7 + i, differs from file to file.
      codectest::WriteDicom(path.string(), g, codectest::CtImage(512, 512, 12, false, 7u + i));
      // Both lists hold the same files in the same order: wide strings for the resolver, narrow
      // ones for the plain read.
      paths.push_back(path.wstring());
      files.push_back(path.string());
    }
  }
  ~Study() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::vector<std::wstring> paths;
  std::vector<std::string> files;
};

// Seconds for reading every file whole.
double PlainRead(const Study& study, std::uint64_t* bytes) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<char> buffer;
  for (const auto& f : study.files) {
    // Opening at the end makes tellg return the file size; the position is then set back to the
    // start for the read.
    std::ifstream in(f, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::size_t>(in.tellg());
    buffer.resize(size);
    in.seekg(0);
    in.read(buffer.data(), static_cast<std::streamsize>(size));
    *bytes += size;
    benchmark::DoNotOptimize(buffer.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_GraphStudy(benchmark::State& state) {
  // Static, so the files are written once however often the library calls this function, and
  // removed at program exit.
  static Study study;
  TslRegisterFilterClasses();
  TslRegisterPipelineRulesClass();
  TslRegisterGraphClasses();
  RegisterObjectParserClasses();
  // These totals run over all iterations, so each counter is a total divided by a total and not a
  // mean of single rates.
  double graphSeconds = 0, readSeconds = 0;
  std::uint64_t pixelBytes = 0, fileBytes = 0;
  std::int64_t objects = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* graph = new CTessalGraph;
    graph->NonDelegatingAddRef();
    auto* rules = new CPipelineRules;
    rules->NonDelegatingAddRef();
    auto* allocator = new CMediaSampleAllocator;
    allocator->NonDelegatingAddRef();
    // The shift has to be done in 64 bits: 4 << 30 is 4294967296, one more than 32 bits can hold.
    allocator->Initialize(L"", 1 << 20, 0, nullptr, std::uint64_t{4} << 30, 1);
    graph->SetRules(rules);
    graph->SetAllocator(allocator);
    std::uint8_t block[kGraphParametersSize] = {};
    block[0] = 6;
    graph->SetGraphParameters(block);
    auto* channel = new NullChannel;
    IBaseFilter* r = nullptr;
    graph->GetRenderer(&r);
    if (auto* face = Query<INetworkRenderer>(r, IID_INetworkRenderer)) {
      // The channel is attached before any object is requested, so it sees the packets from the
      // first one on.
      face->AddNetworkChannel(channel);
      face->Release();
    }
    if (r) r->Release();
    auto* resolver = new Resolver;
    resolver->paths = study.paths;
    auto* cache = new Cache(resolver);
    auto* bll = static_cast<ITessalBllGraph*>(graph);
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    // The objects are requested by number first; the study call below then supplies the cache
    // whose resolver gives the file for each number.
    for (int i = 0; i < kImages; ++i)
      bll->RenderObject(L"1.2.3", std::to_wstring(i + 1).c_str(), i + 1, 0, 0, EOT_IMAGE, nullptr);
    bll->RenderStudyAsync(cache, L"node", L"archive", L"1.2.3");
    // The limit of two minutes ends a run in which some object never finishes. Such a run lowers
    // objects_per_s, because only finished objects are added.
    const std::uint64_t until = plat::TickCount64() + 120000;
    while (channel->complete.load() < kImages && plat::TickCount64() < until) plat::Sleep(1);
    // Timed with its own clock, because the counters need the graph's share alone. The 1 ms sleep
    // in the wait limits how finely the end is seen.
    graphSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    objects += channel->complete.load();
    pixelBytes += channel->bytes.load();

    state.PauseTiming();
    // Runs after the graph has been through the same files, so the system may serve them from
    // memory.
    readSeconds += PlainRead(study, &fileBytes);
    // The graph is reset while the channel, cache and resolver are still held here; these are
    // released after it, with the resolver behind the cache that points to it.
    graph->Reset();
    graph->NonDelegatingRelease();
    rules->NonDelegatingRelease();
    allocator->NonDelegatingRelease();
    cache->NonDelegatingRelease();
    resolver->NonDelegatingRelease();
    channel->NonDelegatingRelease();
    state.ResumeTiming();
  }
  // One MB is 1048576 bytes. The raw 16-bit pixels of one pass come to 120 x 524288 bytes, or 60
  // MB.
  const double mb = static_cast<double>(pixelBytes) / 1048576.0;
  state.counters["objects_per_s"] = static_cast<double>(objects) / graphSeconds;
  state.counters["graph_MBps"] = mb / graphSeconds;
  state.counters["read_MBps"] = static_cast<double>(fileBytes) / 1048576.0 / readSeconds;
  // The graph side counts payload and the read side whole files. A value of 0.25 means that the
  // graph moves data at a quarter of the plain read's rate.
  state.counters["ratio_vs_read"] = (mb / graphSeconds) / (static_cast<double>(fileBytes) / 1048576.0 / readSeconds);
}
// The benchmark thread mostly sleeps while the graph works, so its CPU time would say little; wall
// time is reported.
BENCHMARK(BM_GraphStudy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
