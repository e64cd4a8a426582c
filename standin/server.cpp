/*
 * Opens the HTTP and HTTPS listeners, accepts sockets and runs the event loop on a pool of
 * threads. Start binds the ports and queues the first accept before any thread runs; Accept then
 * hands each socket to a plain or TLS connection and queues itself again. Stop ends streaming,
 * then the loop, then the threads, and only then closes the acceptors.
 */
#include "standin/server_connection.h"

namespace standin {

void Server::Impl::Accept(tcp::acceptor& acceptor, bool secure) {
  // Each accepted socket gets its own strand, so the handlers of one connection do not overlap
  // although several threads run the loop.
  acceptor.async_accept(net::make_strand(ioc), [this, &acceptor, secure](beast::error_code ec,
                                                                         tcp::socket socket) {
    // Ends the accept chain on shutdown; after other errors it goes on with the next client.
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      beast::error_code e;
      // The client may be gone already, in which case the lookup fails and the log shows "?".
      const auto ep = socket.remote_endpoint(e);
      std::string peer = e ? "?" : ep.address().to_string() + ":" + std::to_string(ep.port());
      if (secure)
        StartTlsConnection(*this, std::move(peer), std::move(socket));
      else
        StartPlainConnection(*this, std::move(peer), std::move(socket));
    }
    Accept(acceptor, secure);
  });
}

bool IsTessalTarget(std::string_view target) {
  // The query goes first, so a slash or semicolon inside it has no effect: "/a/Tessal;x=1?y=/z"
  // shrinks to "/a/Tessal;x=1", then "/a/Tessal", and compares "Tessal".
  target = target.substr(0, target.find('?'));
  target = target.substr(0, target.find(';'));
  const size_t slash = target.rfind('/');
  return target.substr(slash == std::string_view::npos ? 0 : slash + 1) == "Tessal";
}

Server::Server(const Config& config, std::shared_ptr<Service> service)
    : impl_(std::make_unique<Impl>(config, std::move(service))) {}

Server::~Server() {
  Stop();
}

void Server::Start() {
  Impl& m = *impl_;
  if (!m.config.httpPort && !m.config.httpsPort)
    throw Error("no listener configured (http_port or https_port)");
  beast::error_code ec;
  const auto address = net::ip::make_address(m.config.bind, ec);
  if (ec) throw Error("not an IP address: " + m.config.bind);
  // Each step runs only if the one before it succeeded, so ec keeps the first error for the
  // message.
  auto open = [&](std::optional<tcp::acceptor>& acc, uint16_t port) {
    acc.emplace(m.ioc);
    const tcp::endpoint ep(address, port);
    acc->open(ep.protocol(), ec);
    if (!ec) acc->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acc->bind(ep, ec);
    if (!ec) acc->listen(net::socket_base::max_listen_connections, ec);
    if (ec)
      throw Error("cannot listen on " + m.config.bind + ":" + std::to_string(port) + ": " +
                  ec.message());
    // Asks the socket for its port, since a configured port 0 is replaced by one the system picks.
    return acc->local_endpoint().port();
  };
  if (m.config.httpsPort) {
    // The context must exist with certificate and key before the first accept, as TLS connections
    // are built from it.
    m.tls.emplace(ssl::context::tls_server);
    m.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    m.tls->use_certificate_chain_file(m.config.certificate.string(), ec);
    if (ec)
      throw Error("cannot read the certificate " + m.config.certificate.string() + ": " +
                  ec.message());
    m.tls->use_private_key_file(m.config.privateKey.string(), ssl::context::pem, ec);
    if (ec)
      throw Error("cannot read the private key " + m.config.privateKey.string() + ": " +
                  ec.message());
    m.httpsPort = open(m.httpsAcceptor, *m.config.httpsPort);
    m.Accept(*m.httpsAcceptor, true);
  }
  if (m.config.httpPort) {
    m.httpPort = open(m.httpAcceptor, *m.config.httpPort);
    m.Accept(*m.httpAcceptor, false);
  }
  unsigned n = m.config.threads ? m.config.threads : std::thread::hardware_concurrency();
  // hardware_concurrency may return 0, which ends up as 2 threads; a setting of 100 ends up as 64.
  n = std::max(2u, std::min(n, 64u));
  for (unsigned i = 0; i < n; ++i) m.threads.emplace_back([&m] { m.ioc.run(); });
}

void Server::SetTessal(TessalHost* host) {
  impl_->tessal = host;
}

void Server::Stop() {
  Impl& m = *impl_;
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  if (m.threads.empty()) return;
  // Streaming requests end with the streaming server; their connections go with the loop.
  if (m.tessal) m.tessal->Stop();
  m.ioc.stop();
  for (auto& t : m.threads) t.join();
  m.threads.clear();
  beast::error_code ec;
  // The acceptors are closed after the join, when no worker can still be using them.
  if (m.httpAcceptor) m.httpAcceptor->close(ec);
  if (m.httpsAcceptor) m.httpsAcceptor->close(ec);
}

uint16_t Server::HttpPort() const {
  return impl_->httpPort;
}
uint16_t Server::HttpsPort() const {
  return impl_->httpsPort;
}

}  // namespace standin
