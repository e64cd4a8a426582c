// The streaming server's request path: CTessalhost::OnRequest over a socket channel fed the
// input as a raw TCP request (header block, POST command lines, speed-test commands), and,
// when the request forwards, the far server's reply (a header block and speed-test samples).
//
// Input: the request's bytes; "@FAR@" in them becomes the far server's "host:port"; a line
// "--far--" ends the request, and what follows is the far server's answer.
#include <atomic>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/net/socket.h"
#include "platform/net/tcp_stream.h"
#include "tessal/channels/socket_channel.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/filters/network_source.h"
#include "tessal/server/tessal_config.h"
#include "tessal/streamserver/tessalhost.h"

namespace {

class CFuzzServer : public tsl::CTessalhost {
 protected:
  HRESULT StartListeners() override { return S_OK; }
};

struct SListener {
  plat::Socket socket = plat::kInvalidSocket;
  int port = 0;
  SListener() {
    plat::SocketAddress any;
    plat::ResolveAddress("127.0.0.1", "0", true, &any);
    socket = plat::CreateTcpSocket();
    plat::BindSocket(socket, any);
    plat::ListenSocket(socket, 4);
    port = plat::SocketLocalPort(socket);
  }
  ~SListener() {
    plat::ShutdownSocket(socket);
    plat::CloseSocket(socket);
  }
};

tsl::CTessalhost* g_server = nullptr;

// The server's threads end before the statics they use go.
void EndServer() {
  if (!g_server) return;
  static_cast<tsl::ITessalhost*>(g_server)->Reset();
  g_server->NonDelegatingRelease();
  g_server = nullptr;
}

tsl::CTessalhost* Server() {
  static tsl::CTessalhost* server = [] {
    tsl::TslRegisterStreamServerClasses();
    tsl::TslRegisterFilterClasses();
    tsl::TslRegisterPipelineRulesClass();
    Conf::Application.m_nWatchdogTimeoutSeconds = 0;
    Conf::Application.m_nSpeedTestPacketSize = 64;
    Conf::Application.m_nSpeedTestPacketCount = 2;
    auto* s = new CFuzzServer;
    s->NonDelegatingAddRef();
    static_cast<tsl::ITessalhost*>(s)->Initialize();
    g_server = s;
    std::atexit(&EndServer);
    return s;
  }();
  return server;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Writes `bytes` to the other end of `connection`, then reads until the end or the
// server's closing "ACK\n\n" (the server then waits for the client to go).
void Feed(plat::Socket connection, std::string bytes) {
  plat::SendSocket(connection, bytes.data(), bytes.size());
  plat::ShutdownSocketSend(connection);
  char sink[4096];
  std::string tail;
  for (;;) {
    const long n = plat::ReceiveSocket(connection, sink, sizeof sink);
    if (n <= 0) break;
    tail.append(sink, static_cast<std::size_t>(n));
    if (tail.size() > 5) tail.erase(0, tail.size() - 5);
    if (tail == "ACK\n\n") break;
  }
  plat::CloseSocket(connection);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  tsl::CTessalhost* server = Server();
  std::string request(reinterpret_cast<const char*>(data), size);
  std::string reply;
  const std::size_t cut = request.find("\n--far--\n");
  if (cut != std::string::npos) {
    reply = request.substr(cut + 9);
    request.resize(cut + 1);
  }
  SListener far;
  const std::string target = "127.0.0.1:" + std::to_string(far.port);
  Conf::Application.m_sAllowedProxyTargets = std::wstring(target.begin(), target.end());
  Replace(request, "@FAR@", target);

  std::thread farThread([&] {
    if (!plat::SetSocketNonBlocking(far.socket, false)) return;
    if (plat::PollSocketReadable(far.socket, 2000) != 1) return;
    const plat::Socket c = plat::AcceptSocket(far.socket);
    if (c != plat::kInvalidSocket) Feed(c, reply);
  });

  SListener near;
  plat::SocketAddress to;
  plat::ResolveAddress("127.0.0.1", std::to_string(near.port), false, &to);
  const plat::Socket client = plat::CreateTcpSocket();
  plat::ConnectSocket(client, to);
  const plat::Socket accepted = plat::AcceptSocket(near.socket);
  std::thread clientThread(Feed, client, request);
  if (accepted != plat::kInvalidSocket) {
    auto* channel = new tsl::CSocketNetworkChannel;
    channel->NonDelegatingAddRef();
    channel->AttachConnection(new plat::TcpStream(accepted));
    IUnknown* unknown = channel->GetNonDelegatingUnknown();
    if (static_cast<tsl::ITessalhost*>(server)->OnRequest(unknown) != 1)
      static_cast<tsl::IServerNetworkChannel*>(channel)->Close();
    static_cast<tsl::IServerNetworkChannel*>(channel)->Abort();
    channel->NonDelegatingRelease();
  }
  clientThread.join();
  plat::ShutdownSocket(far.socket);
  farThread.join();

  std::uint32_t count = 256;
  std::vector<std::int32_t> ids(count);
  static_cast<tsl::ITessalhost*>(server)->GetGraphIds(ids.data(), &count);
  for (std::uint32_t i = 0; i < count; ++i) static_cast<tsl::ITessalhost*>(server)->DestroyGraph(ids[i]);
  return 0;
}
