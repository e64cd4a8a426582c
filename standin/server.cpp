#include "standin/server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "standin/config.h"
#include "standin/error.h"
#include "standin/reqlog.h"
#include "standin/service.h"

namespace standin {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr auto kTimeout = std::chrono::seconds(60);
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

}  // namespace

struct Server::Impl {
  Impl(const Config& c, std::shared_ptr<Service> s)
      : config(c), service(std::move(s)), log(c.log) {}

  const Config& config;
  std::shared_ptr<Service> service;
  RequestLog log;
  std::optional<ssl::context> tls;  // outlives the io_context and the connections it destroys
  net::io_context ioc;
  std::optional<tcp::acceptor> httpAcceptor, httpsAcceptor;
  uint16_t httpPort = 0, httpsPort = 0;
  std::vector<std::thread> threads;

  void Accept(tcp::acceptor& acceptor, bool secure);
};

namespace {

template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  template <class... Args>
  Connection(Server::Impl& owner, std::string peer, tcp::socket&& socket, Args&... args)
      : owner_(owner), peer_(std::move(peer)), stream_(std::move(socket), args...) {}

  void Run() {
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->Begin(); });
  }

 private:
  static constexpr bool kSecure = !std::is_same_v<Stream, PlainStream>;

  void Begin() {
    beast::get_lowest_layer(stream_).expires_after(kTimeout);
    if constexpr (kSecure) {
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->Read();
                              });
    } else {
      Read();
    }
  }

  void Read() {
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    parser_->body_limit(16 * 1024 * 1024);
    beast::get_lowest_layer(stream_).expires_after(kTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return Close();
    if (ec) return;  // reset, time-out or a malformed request: the connection is dropped
    const auto start = std::chrono::steady_clock::now();
    http::request<http::string_body> req = parser_->release();
    HttpRequest in;
    in.method = std::string(req.method_string());
    in.target = std::string(req.target());
    in.body = std::move(req.body());
    in.cookie = std::string(req[http::field::cookie]);
    in.secure = kSecure;
    HttpReply out;
    try {
      out = owner_.service->Handle(in);
    } catch (const std::exception& e) {
      out = HttpReply{};
      out.status = 500;
      out.note = std::string("internal error: ") + e.what();
    }
    res_ = {};
    res_.version(req.version());
    res_.result(static_cast<http::status>(out.status));
    res_.set(http::field::server, "pacs-standin");
    res_.set(http::field::content_type, out.contentType);
    for (const auto& [k, v] : out.headers) res_.insert(k, v);
    res_.keep_alive(req.keep_alive());
    res_.body() = std::move(out.body);
    res_.prepare_payload();
    const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::string line = peer_ + (kSecure ? " https " : " http ") + in.method + " " +
                       MaskTarget(in.target) + " " + std::to_string(out.status) + " " +
                       std::to_string(res_.body().size()) + " " + std::to_string(ms / 1000) + "." +
                       std::to_string(ms % 1000 / 100) + "ms";
    if (!out.note.empty()) line += " (" + out.note + ")";
    owner_.log.Write(line);
    beast::get_lowest_layer(stream_).expires_after(kTimeout);
    http::async_write(
        stream_, res_,
        [self = this->shared_from_this()](beast::error_code e, size_t) { self->OnWrite(e); });
  }

  void OnWrite(beast::error_code ec) {
    if (ec) return;
    if (res_.need_eof()) return Close();
    res_ = {};
    Read();
  }

  void Close() {
    if constexpr (kSecure) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      beast::error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  Server::Impl& owner_;
  std::string peer_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
};

}  // namespace

void Server::Impl::Accept(tcp::acceptor& acceptor, bool secure) {
  acceptor.async_accept(net::make_strand(ioc), [this, &acceptor, secure](beast::error_code ec,
                                                                         tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      beast::error_code e;
      const auto ep = socket.remote_endpoint(e);
      std::string peer = e ? "?" : ep.address().to_string() + ":" + std::to_string(ep.port());
      if (secure)
        std::make_shared<Connection<TlsStream>>(*this, std::move(peer), std::move(socket), *tls)
            ->Run();
      else
        std::make_shared<Connection<PlainStream>>(*this, std::move(peer), std::move(socket))->Run();
    }
    Accept(acceptor, secure);
  });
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
    return acc->local_endpoint().port();
  };
  if (m.config.httpsPort) {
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
  n = std::max(2u, std::min(n, 64u));
  for (unsigned i = 0; i < n; ++i) m.threads.emplace_back([&m] { m.ioc.run(); });
}

void Server::Stop() {
  Impl& m = *impl_;
  if (m.threads.empty()) return;
  m.ioc.stop();
  for (auto& t : m.threads) t.join();
  m.threads.clear();
  beast::error_code ec;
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
