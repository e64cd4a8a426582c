// The streaming wire: objects from a server graph (source -> chunkifier -> network renderer)
// over a loopback socket channel, or over HTTP (the HTTP client channel to the front end of
// platform/net and its HTTP server channel), to a client graph (network source -> viewer renderer with a
// counting callback), beside a plain loopback TCP copy of the same bytes (one send and one
// exact read per object) in the same run. Counters: wire MB/s, TCP MB/s and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/net/socket.h"
#include "platform/net/tcp_stream.h"
#include "tessal/filters/tests/wire_pipeline.h"
#include "tessal/server/tessal_config.h"

using namespace wirepipe;

namespace {

constexpr int kObjectsPerRound = 32;

// Seconds for a plain copy of `count` packets of `size` payload bytes over loopback TCP.
double PlainCopy(std::size_t size, int count) {
  plat::Socket listener = plat::CreateTcpSocket();
  plat::SocketAddress a;
  plat::ResolveAddress("127.0.0.1", "0", true, &a);
  plat::BindSocket(listener, a);
  plat::ListenSocket(listener);
  a.port = static_cast<std::uint16_t>(plat::SocketLocalPort(listener));
  std::vector<char> out(size + 58, 'x');
  const auto start = std::chrono::steady_clock::now();
  std::thread writer([&] {
    plat::TcpStream client;
    client.Connect(a);
    for (int i = 0; i < count; ++i) client.WriteAll(out.data(), out.size());
  });
  plat::TcpStream reader(plat::AcceptSocket(listener));
  std::vector<char> in(size);
  char head[58];
  for (int i = 0; i < count; ++i) {
    reader.ReadExact(head, sizeof head);
    reader.ReadExact(in.data(), in.size());
  }
  writer.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  plat::CloseSocket(listener);
  return seconds;
}

void RunWire(benchmark::State& state, bool http) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Conf::Application.m_bUseHttpClientChannel.store(http);
  Server server(65536, http);
  Client client;
  client.recorder->keep = false;
  client.Connect(server.port, L"bench", 1);
  while (server.requests.load() < 1) std::this_thread::yield();
  tsl::SMediaType mt;
  mt.kind = 6;
  mt.width = static_cast<std::int32_t>(size);
  mt.height = 1;
  mt.bits = 8;
  mt.samples = 1;
  const std::vector<std::uint8_t> payload(size, 0x5A);
  int next = 1;
  double wireSeconds = 0, tcpSeconds = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const std::size_t target = client.recorder->CompleteCount() + kObjectsPerRound;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kObjectsPerRound; ++i) server.AddObject({{next++, 0}, mt, payload});
    while (client.recorder->CompleteCount() < target) plat::Sleep(1);
    wireSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bytes += size * kObjectsPerRound;
    state.PauseTiming();
    tcpSeconds += PlainCopy(size, kObjectsPerRound);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  const double wire = static_cast<double>(bytes) / 1048576.0 / wireSeconds;
  const double tcp = static_cast<double>(bytes) / 1048576.0 / tcpSeconds;
  state.counters["wire_MBps"] = wire;
  state.counters["tcp_MBps"] = tcp;
  state.counters["ratio_vs_tcp"] = wire / tcp;
  Conf::Application.m_bUseHttpClientChannel.store(false);
}

void BM_WireSocket(benchmark::State& state) { RunWire(state, false); }
void BM_WireHttp(benchmark::State& state) { RunWire(state, true); }

BENCHMARK(BM_WireSocket)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WireHttp)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
