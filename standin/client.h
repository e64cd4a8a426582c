// A small blocking HTTP/1.1 client (plain or TLS) with one kept-alive connection, for fetching a
// study from the stand-in (tests, benchmarks, the README's example).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace standin {

class HttpClient {
 public:
  struct Response {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };

  // caFile: the certificate to trust for TLS (empty: the peer is not verified).
  HttpClient(std::string host, uint16_t port, bool tls, std::string caFile = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GET target (e.g. "/getimage;jsessionid=...?exid=...&url=..."); reconnects once when the kept
  // connection was closed. Throws Error on a network failure.
  Response Get(const std::string& target);
  // POST of body with the given request headers; reconnects as Get does.
  Response Post(const std::string& target, const std::map<std::string, std::string>& headers,
                const std::string& body);

 private:
  Response Send(const std::string& target, const std::map<std::string, std::string>* headers,
                const std::string* body);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace standin
