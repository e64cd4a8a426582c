/*
 * Sends one blocking HTTP/1.1 request at a time and returns the status, headers and body. Get and
 * Post both go through Send, which connects when no stream is open, then runs Exchange on the
 * stream the tls flag selects. The stream and read buffer stay in Impl between calls without a
 * lock, so two threads must not use one client at once.
 */
#include "standin/client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <optional>

#include "standin/error.h"

namespace standin {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

}  // namespace

struct HttpClient::Impl {
  std::string host;
  uint16_t port;
  bool tls;
  net::io_context ioc;
  ssl::context ctx{ssl::context::tls_client};
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  beast::flat_buffer buffer;

  // Drops both streams first, so at most one is engaged afterwards. Bytes left in the buffer from
  // the old connection would otherwise be parsed as the start of the next response.
  void Connect() {
    plain.reset();
    secure.reset();
    buffer.clear();
    tcp::resolver resolver(ioc);
    const auto endpoints = resolver.resolve(host, std::to_string(port));
    if (tls) {
      secure.emplace(ioc, ctx);
      beast::get_lowest_layer(*secure).connect(endpoints);
      secure->handshake(ssl::stream_base::client);
    } else {
      plain.emplace(ioc);
      plain->connect(endpoints);
    }
  }

  template <class Stream>
  Response Exchange(Stream& s, const std::string& target,
                    const std::map<std::string, std::string>* headers = nullptr,
                    const std::string* body = nullptr) {
    http::request<http::string_body> req{body ? http::verb::post : http::verb::get, target, 11};
    req.set(http::field::host, host);
    req.set(http::field::user_agent, "pacs-standin-client");
    if (headers)
      for (const auto& [name, value] : *headers) req.set(name, value);
    if (body) {
      req.body() = *body;
      // Derives Content-Length from the body, so it has to follow the assignment.
      req.prepare_payload();
    }
    beast::get_lowest_layer(s).expires_after(std::chrono::seconds(60));
    http::write(s, req);
    http::response_parser<http::string_body> parser;
    // Allows bodies up to 1 GiB, well above Beast's default limit for responses.
    parser.body_limit(1u << 30);
    http::read(s, buffer, parser);
    auto& res = parser.get();
    Response out;
    out.status = static_cast<int>(res.result_int());
    for (const auto& f : res) {
      std::string name(f.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Names differing only in case share one key, and a repeated header keeps its last value.
      out.headers[name] = std::string(f.value());
    }
    out.body = std::move(res.body());
    // The reset destroys the stream that s refers to, so it comes after the response has been
    // moved into out.
    if (!res.keep_alive()) {
      plain.reset();
      secure.reset();
    }
    return out;
  }
};

HttpClient::HttpClient(std::string host, uint16_t port, bool tls, std::string caFile)
    : impl_(std::make_unique<Impl>()) {
  impl_->host = std::move(host);
  impl_->port = port;
  impl_->tls = tls;
  if (tls && !caFile.empty()) {
    beast::error_code ec;
    impl_->ctx.load_verify_file(caFile, ec);
    if (ec) throw Error("cannot read " + caFile + ": " + ec.message());
    impl_->ctx.set_verify_mode(ssl::verify_peer);
  }
}

HttpClient::~HttpClient() = default;

HttpClient::Response HttpClient::Get(const std::string& target) {
  return Send(target, nullptr, nullptr);
}

HttpClient::Response HttpClient::Post(const std::string& target,
                                      const std::map<std::string, std::string>& headers,
                                      const std::string& body) {
  return Send(target, &headers, &body);
}

HttpClient::Response HttpClient::Send(const std::string& target,
                                      const std::map<std::string, std::string>* headers,
                                      const std::string* body) {
  for (int attempt = 0;; ++attempt) {
    const bool fresh = !impl_->plain && !impl_->secure;
    try {
      if (fresh) impl_->Connect();
      return impl_->tls ? impl_->Exchange(*impl_->secure, target, headers, body)
                        : impl_->Exchange(*impl_->plain, target, headers, body);
    } catch (const std::exception& e) {
      impl_->plain.reset();
      impl_->secure.reset();
      // A reused connection may have been closed by the server while idle, so its failure earns
      // one retry; the resets above make that second pass connect anew. A failure on a connection
      // opened in this call is final.
      if (fresh || attempt > 0) throw Error(std::string("request failed: ") + e.what());
    }
  }
}

}  // namespace standin
