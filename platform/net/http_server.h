// A small HTTP/1.1 front end in place of a web server's native request objects: a listener
// with one blocking thread per connection, its requests handled one after the other by a
// handler that gets each request as an HttpRequestContext.
//
// The context answers the request side (method, target, the 41 known headers by index, the
// other headers by name, body reads) and builds the response (headers, body chunks, flush).
// A response without a "Content-Length" header goes out chunked, one chunk per WriteChunk.
// When the handler returns, whatever is unsent goes out and the response ends; the connection
// then serves the next request (keep-alive) unless it was cancelled or asked to close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/status.h"

namespace plat {

// The known request headers, indexed as the HTTP Server API does (0 "Cache-Control" ... 25
// "Cookie" ... 40 "User-Agent").
inline constexpr int kKnownRequestHeaderCount = 41;
// The wire name of a known request header; null outside 0..40.
const char* KnownRequestHeaderName(int index);

// One request, valid during the handler call. Calls on one context are not concurrent, except
// CancelIo, which any thread may call at any time while the context lives.
class HttpRequestContext {
 public:
  virtual ~HttpRequestContext() = default;

  virtual std::string Method() const = 0;
  virtual std::string Target() const = 0;
  // The value of a known header (repeats joined with ", ", for "Cookie" with "; "); empty when
  // the request did not carry it.
  virtual std::string KnownHeader(int index) const = 0;
  // The headers that are not known ones, in arrival order, names as sent.
  virtual std::vector<std::pair<std::string, std::string>> OtherHeaders() const = 0;
  // Up to count body bytes into buffer, at least one unless the body has ended:
  // ERROR_SUCCESS with *got > 0; ERROR_HANDLE_EOF (38) with *got 0 at the end of the body;
  // ERROR_CONNECTION_INVALID (1229) when the connection failed or was cancelled.
  virtual DWORD ReadBody(void* buffer, std::size_t count, std::size_t* got) = 0;

  // Drops the response headers and the body not yet sent (the status stays 200).
  virtual void Clear() = 0;
  // From now on every chunk goes out when written, not at the next flush.
  virtual void DisableBuffering() = 0;
  // Adds a response header, or with replace sets it in place of those of the same name
  // (compared without case). ERROR_INVALID_PARAMETER for an empty name, a line break in a
  // name or value, or once the response head has gone out.
  virtual DWORD SetHeader(const std::string& name, const std::string& value, bool replace) = 0;
  // One piece of the body. ERROR_SUCCESS; ERROR_INVALID_PARAMETER for a missing buffer with a
  // count; ERROR_CONNECTION_INVALID when the connection failed or was cancelled.
  virtual DWORD WriteChunk(const void* data, std::size_t count) = 0;
  // Sends the head (when not yet sent) and the pieces held back.
  virtual DWORD Flush() = 0;
  // Shuts the connection down: blocked reads and writes return and every later one fails.
  virtual DWORD CancelIo() = 0;
  // True once CancelIo was called or the server stops; waits up to ms for that.
  virtual bool WaitCancelled(unsigned ms) = 0;
};

class HttpServer {
 public:
  using Handler = std::function<void(HttpRequestContext& request)>;

  explicit HttpServer(Handler handler);
  ~HttpServer();  // Stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on the IPv4 address and port (0: a free one). False with SocketError() on failure.
  bool Start(const std::string& address, std::uint16_t port);
  std::uint16_t Port() const;
  // Stops listening, cancels every open request and waits for the connection threads.
  void Stop();
  // Connections accepted so far.
  std::uint64_t ConnectionCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace plat
