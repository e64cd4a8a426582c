// The start-up reply from a loopback python3 server through the libcurl transport: the time
// from the reply's first byte at the transport to the end of its first section at the
// listener, by the listener's buffer size and the reply's size. The listener splits lines and
// takes a closing tag ("</...") as the end of a section, as the start-up reply listener does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/sysinfo.h"
#include "platform/ipc/process.h"
#include "viewer/transports/libcurl_cache.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Peer {
  plat::Process process;
  fs::path dir;
  int port = 0;
  Peer() {
    dir = fs::temp_directory_path() / ("startup-bench-" + std::to_string(plat::ProcessId()));
    fs::create_directories(dir);
    plat::ProcessStart start;
    start.program = "python3";
    start.args = {fs::path(ZOR_STARTUP_PEER).wstring(), (dir / "port.txt").wstring()};
    if (process.Start(start) != ERROR_SUCCESS) return;
    for (std::uint32_t t0 = plat::TickCount(); plat::TickCount() - t0 < 30000; plat::Sleep(10)) {
      std::ifstream in(dir / "port.txt");
      if (in >> port) break;
    }
  }
  ~Peer() {
    if (process.IsStarted()) process.Terminate(0);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Peer& GetPeer() {
  static Peer peer;
  return peer;
}

// A libcurl client that notes when the first byte of a reply arrives.
class TimingClient : public CurlLibClient {
 public:
  void Get(const std::string& url, WriteCallback write, void* context) override {
    m_write = write;
    m_context = context;
    m_seen = false;
    CurlLibClient::Get(url, &TimingClient::Write, this);
  }
  Clock::time_point firstByte;

 private:
  static std::size_t Write(void* context, const char* data, std::size_t size) {
    auto* self = static_cast<TimingClient*>(context);
    if (!self->m_seen) {
      self->m_seen = true;
      self->firstByte = Clock::now();
    }
    return self->m_write(self->m_context, data, size);
  }
  WriteCallback m_write = nullptr;
  void* m_context = nullptr;
  bool m_seen = false;
};

struct SectionListener : IFileCache::SAsyncRequestListener {
  explicit SectionListener(int size) : SAsyncRequestListener(size) {}
  bool OnData(int count) override {
    for (int i = 0; i < count; ++i) {
      const char c = static_cast<char>(buffer[static_cast<std::size_t>(i)]);
      if (c == '\n') {
        if (!sectionSeen && line.compare(0, 2, "</") == 0) {
          sectionSeen = true;
          firstSection = Clock::now();
        }
        line.clear();
      } else {
        line += c;
      }
    }
    bytes += static_cast<std::uint64_t>(count);
    return true;
  }
  void OnComplete() override {}
  std::string line;
  bool sectionSeen = false;
  Clock::time_point firstSection;
  std::uint64_t bytes = 0;
};

void BM_FirstByteToFirstSection(benchmark::State& state) {
  Peer& peer = GetPeer();
  if (peer.port == 0) {
    state.SkipWithError("the python3 peer did not start");
    return;
  }
  const int bufferSize = static_cast<int>(state.range(0));
  SServerZavazuInfo loc;
  loc.transportKind = TRANSPORT_HTTP;
  loc.server = L"127.0.0.1:" + std::to_wstring(peer.port);
  loc.objectName = L"startup-reply?kib=" + std::to_wstring(state.range(1));
  loc.requestName = L"viewerstartup";
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto* client = new TimingClient;
    LibCurlCache cache(loc, 0, SHttpLocation(), client);
    SectionListener listener(bufferSize);
    if (!cache.RequestStream(nullptr, 0, &listener) || !listener.sectionSeen) {
      state.SkipWithError("the start-up reply did not arrive");
      return;
    }
    bytes += listener.bytes;
    state.SetIterationTime(std::chrono::duration<double>(listener.firstSection - client->firstByte).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

}  // namespace

// Listener buffer size (bytes), reply size (KiB).
BENCHMARK(BM_FirstByteToFirstSection)
    ->ArgsProduct({{128, 8192, 65536}, {64, 1024}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
