// The HTTP/1.1 and HTTPS listeners of the stand-in (Boost.Beast over Asio, OpenSSL).
#pragma once

#include <cstdint>
#include <memory>

namespace standin {

struct Config;
class Service;
class TessalHost;

class Server {
 public:
  // Listens where the configuration says (bind address, http_port, https_port with its
  // certificate and key); port 0 takes a free port. Every request goes to `service`.
  Server(const Config& config, std::shared_ptr<Service> service);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "/Tessal" requests go to the hosted streaming server (set before Start; it must outlive
  // the server). Without it they get the service's 404.
  void SetTessal(TessalHost* host);

  void Start();  // binds and starts the worker threads. Throws Error.
  void Stop();   // closes the listeners and every connection, joins the threads.

  uint16_t HttpPort() const;   // 0 when not listening
  uint16_t HttpsPort() const;  // 0 when not listening

  struct Impl;  // the listeners' state, shared with the connections

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace standin
