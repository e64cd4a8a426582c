// Internals of the listener shared by its sources: the server state and the connection
// template, instantiated once for plain and once for TLS streams in their own sources.
#pragma once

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
#include "standin/tessal_host.h"

namespace standin {
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Limit for a handshake, for reading one request including the idle wait before it, and for
// writing one reply.
constexpr auto kTimeout = std::chrono::seconds(60);
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// State common to the accept loop and the connections, which hold a plain reference to it.
// Destruction runs from the last member to the first, so the acceptors go before ioc, and ioc goes
// before tls.
struct Server::Impl {
  Impl(const Config& c, std::shared_ptr<Service> s)
      : config(c), service(std::move(s)), log(c.log) {}

  // A reference, not a copy: the configuration given to the Server must outlive it.
  const Config& config;
  std::shared_ptr<Service> service;
  RequestLog log;
  std::optional<ssl::context> tls;  // outlives the io_context and the connections it destroys
  net::io_context ioc;
  // Empty until Start opens the listener in question.
  std::optional<tcp::acceptor> httpAcceptor, httpsAcceptor;
  uint16_t httpPort = 0, httpsPort = 0;
  std::vector<std::thread> threads;
  TessalHost* tessal = nullptr;  // serves "/Tessal" when set

  void Accept(tcp::acceptor& acceptor, bool secure);
};

// True for a target whose servlet (the last path segment, before ';' and '?') is "Tessal".
bool IsTessalTarget(std::string_view target);

void StartPlainConnection(Server::Impl& owner, std::string peer, tcp::socket&& socket);
void StartTlsConnection(Server::Impl& owner, std::string peer, tcp::socket&& socket);



// One client connection, a chain of asynchronous steps: Begin, Read, OnRead, OnWrite and Read
// again. Each pending callback holds a shared pointer to the connection, and no other owner is
// kept. A step that returns without starting a new one therefore ends the connection, and its
// destructor closes the socket. It must be created by make_shared before Run is called.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  // The extra arguments go to the stream's constructor: none for a plain stream, the TLS context
  // for a TLS one.
  template <class... Args>
  Connection(Server::Impl& owner, std::string peer, tcp::socket&& socket, Args&... args)
      : owner_(owner), peer_(std::move(peer)), stream_(std::move(socket), args...) {}

  void Run() {
    // Moves the first step onto the connection's strand, as Run is called from the accept handler.
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->Begin(); });
  }

 private:
  static constexpr bool kSecure = !std::is_same_v<Stream, PlainStream>;

  void Begin() {
    beast::get_lowest_layer(stream_).expires_after(kTimeout);
    if constexpr (kSecure) {
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                // A failed handshake drops the connection without a reply.
                                if (!ec) self->Read();
                              });
    } else {
      Read();
    }
  }

  void Read() {
    // A parser serves one message only, so each request gets a new one. The buffer stays, because
    // it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    // A request over either limit ends the read with an error, and OnRead drops the connection.
    parser_->body_limit(16 * 1024 * 1024);
    beast::get_lowest_layer(stream_).expires_after(kTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    // The client closed between two requests, the normal end of a kept-alive connection.
    if (ec == http::error::end_of_stream) return Close();
    if (ec) return;  // reset, time-out or a malformed request: the connection is dropped
    const auto start = std::chrono::steady_clock::now();
    http::request<http::string_body> req = parser_->release();
    // Tested before the service sees the request; without a streaming host the target takes the
    // ordinary path below.
    if (owner_.tessal && IsTessalTarget(std::string(req.target()))) return HandOff(std::move(req), start);
    HttpRequest in;
    in.method = std::string(req.method_string());
    in.target = std::string(req.target());
    in.body = std::move(req.body());
    in.cookie = std::string(req[http::field::cookie]);
    in.secure = kSecure;
    HttpReply out;
    // The service runs right here on a loop thread, so a slow request occupies one worker. An
    // exception becomes a 500 whose text goes to the log and not to the client.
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
    // insert, unlike set, allows several fields of the same name.
    for (const auto& [k, v] : out.headers) res_.insert(k, v);
    res_.keep_alive(req.keep_alive());
    res_.body() = std::move(out.body);
    // Sets Content-Length from the body, so it must come after the body is in place.
    res_.prepare_payload();
    // Despite its name this counts microseconds: 12345 is logged as "12.3ms", the second decimal
    // being cut off.
    const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::string line = peer_ + (kSecure ? " https " : " http ") + in.method + " " +
                       MaskTarget(in.target) + " " + std::to_string(out.status) + " " +
                       std::to_string(res_.body().size()) + " " + std::to_string(ms / 1000) + "." +
                       std::to_string(ms % 1000 / 100) + "ms";
    if (!out.note.empty()) line += " (" + out.note + ")";
    owner_.log.Write(line);
    if (out.drop) {
      // The head of a reply whose body never comes: a client cannot take it for a closed idle
      // connection and quietly send the request again.
      beast::error_code ignored;
      static constexpr char kHead[] = "HTTP/1.1 200 OK\r\nServer: pacs-standin\r\nContent-Length: 64\r\n\r\n";
      // One less than the array size leaves out the terminating zero.
      net::write(stream_, net::buffer(kHead, sizeof kHead - 1), ignored);
      beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(stream_).socket().close(ignored);
      return;
    }
    beast::get_lowest_layer(stream_).expires_after(kTimeout);
    // res_ is a member because the response must stay alive until the write completes.
    http::async_write(
        stream_, res_,
        [self = this->shared_from_this()](beast::error_code e, size_t) { self->OnWrite(e); });
  }

  // A streaming request runs on a thread of its own, without the idle limit: the response
  // goes out as the server writes it, and the connection reads on afterwards.
  void HandOff(http::request<http::string_body> req, std::chrono::steady_clock::time_point start) {
    auto exchange = std::make_shared<TessalExchange>();
    exchange->method = std::string(req.method_string());
    exchange->target = std::string(req.target());
    for (const auto& field : req)
      exchange->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    exchange->body = std::move(req.body());
    exchange->keepAlive = req.keep_alive();
    // Captures the bare this, which stays valid because the launched task holds self while it
    // serves the exchange. The write blocks that task's thread and returns false once the client
    // is gone.
    exchange->write = [this](const std::string& bytes) {
      beast::error_code ec;
      net::write(stream_, net::buffer(bytes), ec);
      return !ec;
    };
    // Shutting the socket down makes a blocked or later write fail, which lets the serving thread
    // end.
    exchange->cancel = [this] {
      beast::error_code ec;
      beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
    };
    // A stream may run longer than the limit; the next Read sets it again.
    beast::get_lowest_layer(stream_).expires_never();
    auto self = this->shared_from_this();
    const bool launched = owner_.tessal->Launch([self, exchange, start] {
      const bool again = self->owner_.tessal->Serve(*exchange);
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      self->owner_.log.Write(self->peer_ + (kSecure ? " https " : " http ") + exchange->method +
                             " " + MaskTarget(exchange->target) + " 200 streamed " +
                             std::to_string(us / 1000) + "." + std::to_string(us % 1000 / 100) +
                             "ms");
      // Goes back to the connection's strand, since the parser, buffer and stream are otherwise
      // used there. No read is pending in the meantime, so the connection has a single user at a
      // time.
      net::post(self->stream_.get_executor(), [self, again] {
        if (again)
          self->Read();
        else
          self->Close();
      });
    });
    // When the host takes no new task, the client gets a closed connection instead of a reply.
    if (!launched) Close();
  }

  void OnWrite(beast::error_code ec) {
    if (ec) return;
    // True when the response can only be ended by closing, for example when the client did not ask
    // to keep the connection.
    if (res_.need_eof()) return Close();
    res_ = {};
    Read();
  }

  void Close() {
    if constexpr (kSecure) {
      // A client that never answers the TLS closing message would otherwise hold the connection
      // open; the outcome does not matter.
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      beast::error_code ec;
      // Closes only the sending side, so the client can still read the reply to its end.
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

}  // namespace standin
