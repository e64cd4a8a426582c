// The streaming server's request path over its own TCP listener: one round trip that creates
// a graph by POST and one that closes it, beside a plain TCP echo of the same request bytes on
// loopback in the same run (connect, write, read the answer, close).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/net/socket.h"
#include "platform/net/tcp_stream.h"
#include "tessal/base/trace.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/filters/network_source.h"
#include "tessal/server/tessal_config.h"
#include "tessal/streamserver/tessalhost.h"

namespace {

const std::string kCreate = "Verb: POST\nContent-Type: application/raw\n\n";

std::string Close(const std::string& token, const std::string& id) {
  return "Verb: POST\nContent-Type: application/raw\nRawSize: 2\nRawType: TEXT\nTessalSession: " +
         token + ":" + id + "\n\nC\n";
}

// One request: connect, write, read the header block and the closing five bytes.
std::string RoundTrip(int port, const std::string& request) {
  plat::SocketAddress to;
  plat::ResolveAddress("127.0.0.1", std::to_string(port), false, &to);
  plat::TcpStream c;
  if (!c.Connect(to) || !c.WriteAll(request.data(), request.size())) return "";
  std::string block;
  c.ReadParagraph(&block, '\n', 65536);
  char ack[5];
  c.ReadExact(ack, 5);
  return block;
}

struct SServer {
  tsl::CTessalhost* server = nullptr;
  int port = 0;
  std::string token;
  SServer() {
    DebugQuiet(true);
    tsl::TslRegisterStreamServerClasses();
    tsl::TslRegisterFilterClasses();
    tsl::TslRegisterPipelineRulesClass();
    Conf::Application.m_nWatchdogTimeoutSeconds = 0;
    Conf::SNetworkEndpoint point;
    point.m_sTessalhostIP = L"127.0.0.1";
    Conf::Application.m_vNetworkEndpoints = {point};
    server = new tsl::CTessalhost;
    server->NonDelegatingAddRef();
    static_cast<tsl::ITessalhost*>(server)->Initialize();
    while (server->ListenerPorts().empty() || server->ListenerPorts()[0] == 0) plat::Sleep(5);
    port = server->ListenerPorts()[0];
    std::uint32_t n = 0;
    static_cast<tsl::ITessalhost*>(server)->GetSessionToken(nullptr, &n);
    std::wstring t(n, L'\0');
    static_cast<tsl::ITessalhost*>(server)->GetSessionToken(t.data(), &n);
    token.assign(t.begin(), t.begin() + (n - 1));  // the token is ASCII
  }
  ~SServer() {
    static_cast<tsl::ITessalhost*>(server)->Reset();
    server->NonDelegatingRelease();
  }
};

// Answers each connection's request block with a fixed block and "ACK\n\n", then waits for
// the client to go, as the server does.
struct SEcho {
  plat::Socket listening = plat::kInvalidSocket;
  int port = 0;
  std::thread thread;
  SEcho() {
    plat::SocketAddress any;
    plat::ResolveAddress("127.0.0.1", "0", true, &any);
    listening = plat::CreateTcpSocket();
    plat::BindSocket(listening, any);
    plat::ListenSocket(listening, 64);
    port = plat::SocketLocalPort(listening);
    thread = std::thread([this] {
      for (;;) {
        const plat::Socket s = plat::AcceptSocket(listening);
        if (s == plat::kInvalidSocket) return;
        plat::TcpStream c(s);
        std::string block;
        if (!c.ReadParagraph(&block, '\n', 65536)) continue;
        const std::size_t at = block.find("RawSize: ");
        if (at != std::string::npos) {
          std::string body(static_cast<std::size_t>(std::atoi(block.c_str() + at + 9)), '\0');
          c.ReadExact(body.data(), body.size());
        }
        const std::string reply = "TessalSession: echo:1\nTessalhostHost: echo\n\nACK\n\n";
        c.WriteAll(reply.data(), reply.size());
        char one;
        c.ReadExact(&one, 1);
      }
    });
  }
  ~SEcho() {
    plat::ShutdownSocket(listening);
    thread.join();
    plat::CloseSocket(listening);
  }
};

void BM_PostCreateAndClose(benchmark::State& state) {
  static SServer s;
  for (auto _ : state) {
    const std::string reply = RoundTrip(s.port, kCreate);
    const std::size_t at = reply.find("TessalSession: " + s.token + ":");
    if (at == std::string::npos) {
      state.SkipWithError("no graph");
      break;
    }
    const std::size_t from = at + 16 + s.token.size();
    const std::string id = reply.substr(from, reply.find('\n', from) - from);
    benchmark::DoNotOptimize(RoundTrip(s.port, Close(s.token, id)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostCreateAndClose)->UseRealTime();

// The same graph life without the network: create, then destroy, in process.
void BM_GraphCreateAndDestroyInProcess(benchmark::State& state) {
  static SServer s;
  for (auto _ : state) {
    const std::int32_t id = s.server->CreateGraph();
    static_cast<tsl::ITessalhost*>(s.server)->DestroyGraph(id);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GraphCreateAndDestroyInProcess)->UseRealTime();

// The anchor: the same two exchanges against a plain TCP echo.
void BM_PlainTcpEcho(benchmark::State& state) {
  static SEcho echo;
  for (auto _ : state) {
    benchmark::DoNotOptimize(RoundTrip(echo.port, kCreate));
    benchmark::DoNotOptimize(RoundTrip(echo.port, Close("echo", "1")));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainTcpEcho)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
