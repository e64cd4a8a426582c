// The HTTP front end: Beast parses the requests (head, then the body as the handler reads it);
// responses are written by hand, so that each chunk goes out as one piece.
#include "platform/net/http_server.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/net/socket.h"

namespace plat {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Parser = http::request_parser<http::buffer_body>;

constexpr DWORD kConnectionInvalid = 1229;  // ERROR_CONNECTION_INVALID
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kDrainLimit = 1 << 20;  // unread body bytes skipped to keep a connection

// The position in this table is the index that KnownHeader and KnownRequestHeaderName take, and
// the code relies on Cookie at 25 and Expect at 26. Moving an entry changes what callers get for a
// number.
constexpr std::array<const char*, kKnownRequestHeaderCount> kKnown = {
    "Cache-Control",   "Connection",        "Date",
    "Keep-Alive",      "Pragma",            "Trailer",
    "Transfer-Encoding", "Upgrade",         "Via",
    "Warning",         "Allow",             "Content-Length",
    "Content-Type",    "Content-Encoding",  "Content-Language",
    "Content-Location", "Content-MD5",      "Content-Range",
    "Expires",         "Last-Modified",     "Accept",
    "Accept-Charset",  "Accept-Encoding",   "Accept-Language",
    "Authorization",   "Cookie",            "Expect",
    "From",            "Host",              "If-Match",
    "If-Modified-Since", "If-None-Match",   "If-Range",
    "If-Unmodified-Since", "Max-Forwards",  "Proxy-Authorization",
    "Referer",         "Range",             "TE",
    "Translate",       "User-Agent"};
constexpr int kCookieIndex = 25;

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char above 127 may have, hence
    // the unsigned copies.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

int KnownIndex(std::string_view name) {
  for (int i = 0; i < kKnownRequestHeaderCount; ++i)
    if (EqualNoCase(name, kKnown[static_cast<std::size_t>(i)])) return i;
  return -1;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// After a refusal: the reply's end goes out, then what the peer still sends is read away for
// a moment, so that closing with unread bytes does not reset the connection before the peer
// has read the reply.
void LingerAfterRefusal(Socket fd) {
  ::shutdown(fd, SHUT_WR);
  // Each recv waits at most one second; the loop ends on that timeout, on the peer's close, on an
  // error or after 1 MiB.
  timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char scratch[16384];
  std::size_t total = 0;
  while (total < (1u << 20)) {
    const long n = ::recv(fd, scratch, sizeof scratch, 0);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
}

}  // namespace

const char* KnownRequestHeaderName(int index) {
  if (index < 0 || index >= kKnownRequestHeaderCount) return nullptr;
  return kKnown[static_cast<std::size_t>(index)];
}

namespace {

// One accepted connection and the thread that serves its requests.
struct Connection {
  // Takes over an accepted socket. The number is also kept in fd for the plain socket calls in
  // Cancel, CloseSocket and LingerAfterRefusal.
  Connection(asio::io_context& ioc, Socket s) : socket(ioc), fd(s) {
    beast::error_code ec;
    socket.assign(tcp::v4(), s, ec);
    // Without this the system may hold back a small chunk while waiting for earlier data to be
    // acknowledged.
    socket.set_option(tcp::no_delay(true), ec);
  }

  // Any thread: blocked reads and writes return.
  void Cancel() {
    std::lock_guard<std::mutex> g(lock);
    // After the close the number may already belong to another socket, so the shutdown is done
    // only while this one is open. The socket itself is closed by the serving thread, not here.
    if (!cancelled && !closed) ::shutdown(fd, SHUT_RDWR);
    cancelled = true;
    cancelledChanged.notify_all();
  }
  bool IsCancelled() {
    std::lock_guard<std::mutex> g(lock);
    return cancelled;
  }
  void CloseSocket() {
    std::lock_guard<std::mutex> g(lock);
    // A second call does nothing, so the number is shut down and closed once.
    if (closed) return;
    closed = true;
    ::shutdown(fd, SHUT_RDWR);
    beast::error_code ec;
    socket.close(ec);
  }

  tcp::socket socket;
  Socket fd;
  std::thread thread;
  // Set as the last act of the serving thread; Accept joins and deletes the connection only after
  // seeing it.
  std::atomic<bool> finished{false};
  std::mutex lock;  // cancelled, closed and the shutdown against the close
  std::condition_variable cancelledChanged;
  bool cancelled = false;
  bool closed = false;
};

// One request and its response, as the handler sees them. It borrows the connection, buffer and
// parser from Serve, so a handler must not keep it after returning. The response passes through
// three stages: headers collected, head prepared with its framing fixed, head sent. Its own fields
// have no lock; cancellation goes through the connection, which has one.
class Context final : public HttpRequestContext {
 public:
  Context(Connection& c, beast::flat_buffer& buffer, Parser& parser)
      : m_c(c), m_buffer(buffer), m_parser(parser) {
    const auto& head = parser.get();
    m_method = std::string(head.method_string());
    m_target = std::string(head.target());
    for (const auto& field : head) {
      const std::string name(field.name_string());
      const std::string value(field.value());
      const int index = KnownIndex(name);
      if (index < 0) {
        m_others.emplace_back(name, value);
        continue;
      }
      std::string& known = m_known[static_cast<std::size_t>(index)];
      // Repeated headers become one value: two Accept lines "a" and "b" give "a, b", two Cookie
      // lines "x=1" and "y=2" give "x=1; y=2". Other names keep one entry per line in m_others.
      if (!known.empty()) known += index == kCookieIndex ? "; " : ", ";
      known += value;
    }
    // 26 is the position of Expect in kKnown.
    m_expectContinue = EqualNoCase(m_known[26], "100-continue");
  }

  std::string Method() const override { return m_method; }
  std::string Target() const override { return m_target; }
  std::string KnownHeader(int index) const override {
    if (index < 0 || index >= kKnownRequestHeaderCount) return {};
    return m_known[static_cast<std::size_t>(index)];
  }
  std::vector<std::pair<std::string, std::string>> OtherHeaders() const override {
    return m_others;
  }

  DWORD ReadBody(void* buffer, std::size_t count, std::size_t* got) override {
    if (got) *got = 0;
    if (!got || (!buffer && count)) return ERROR_INVALID_PARAMETER;
    if (m_failed || m_c.IsCancelled()) return kConnectionInvalid;
    if (m_parser.is_done()) return ERROR_HANDLE_EOF;
    if (count == 0) return ERROR_SUCCESS;
    // The client may be holding its body back until it is told to go on, so the interim reply goes
    // out at the first real read. It has to come before the final head and is sent once.
    if (m_expectContinue && !m_headSent) {
      m_expectContinue = false;
      if (!Send("HTTP/1.1 100 Continue\r\n\r\n", nullptr, 0)) return kConnectionInvalid;
    }
    // One read may consume framing only, such as a chunk's size line, and yield no body bytes; the
    // loop goes on until there are some or the body ends.
    while (!m_parser.is_done()) {
      auto& body = m_parser.get().body();
      body.data = buffer;
      body.size = count;
      beast::error_code ec;
      http::read_some(m_c.socket, m_buffer, m_parser, ec);
      // The parser reports a full caller buffer this way; the bytes are valid and the rest comes
      // with the next call.
      if (ec == http::error::need_buffer) ec = {};
      // The parser lowers body.size to the room left: with count 4096 and 1096 left over, 3000
      // bytes arrived.
      const std::size_t n = count - body.size;
      // The buffer belongs to the caller, so the parser must not hold on to it between calls.
      body.data = nullptr;
      if (ec) {
        m_failed = true;
        return kConnectionInvalid;
      }
      if (n > 0) {
        *got = n;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_HANDLE_EOF;
  }

  void Clear() override {
    m_pending.clear();
    if (!m_headSent) m_headers.clear();
  }
  // Sends nothing by itself: what was buffered so far goes out ahead of the next chunk, on Flush
  // or in Finish.
  void DisableBuffering() override { m_buffered = false; }

  DWORD SetHeader(const std::string& name, const std::string& value, bool replace) override {
    // Name and value are pasted into the head as they are, so a line break would start a header
    // line of its own.
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value) || m_headSent)
      return ERROR_INVALID_PARAMETER;
    if (replace) {
      // Removes all headers of that name, not just the first; without `replace` a name can appear
      // several times.
      for (auto it = m_headers.begin(); it != m_headers.end();)
        it = EqualNoCase(it->first, name) ? m_headers.erase(it) : it + 1;
    }
    m_headers.emplace_back(name, value);
    return ERROR_SUCCESS;
  }

  DWORD WriteChunk(const void* data, std::size_t count) override {
    if (!data && count) return ERROR_INVALID_PARAMETER;
    if (m_failed || m_c.IsCancelled()) return kConnectionInvalid;
    // An empty chunk would be written as "0", which ends a chunked body, so it is skipped.
    if (count == 0) return ERROR_SUCCESS;
    PrepareHead();
    // Counts payload without chunk framing, because Finish compares it with the declared
    // Content-Length.
    m_bodyBytes += count;
    if (m_buffered) {
      if (m_chunked) m_pending += ChunkLine(count);
      m_pending.append(static_cast<const char*>(data), count);
      if (m_chunked) m_pending += "\r\n";
      return ERROR_SUCCESS;
    }
    // The head and earlier buffered chunks come first, in one write with this chunk, which keeps
    // the order of the body.
    std::string before = TakeUnsent();
    if (m_chunked) before += ChunkLine(count);
    return Send(before, data, count) ? ERROR_SUCCESS : kConnectionInvalid;
  }

  DWORD Flush() override {
    if (m_failed || m_c.IsCancelled()) return kConnectionInvalid;
    // Lets a handler send the head before it has any body bytes.
    PrepareHead();
    const std::string unsent = TakeUnsent();
    if (unsent.empty()) return ERROR_SUCCESS;
    return Send(unsent, nullptr, 0) ? ERROR_SUCCESS : kConnectionInvalid;
  }

  DWORD CancelIo() override {
    m_c.Cancel();
    return ERROR_SUCCESS;
  }

  bool WaitCancelled(unsigned ms) override {
    // Returns at once when the connection is already cancelled; false means the time passed
    // without a cancel.
    std::unique_lock<std::mutex> g(m_c.lock);
    return m_c.cancelledChanged.wait_for(g, std::chrono::milliseconds(ms),
                                         [&] { return m_c.cancelled; });
  }

  // Ends the response after the handler. True when the connection may serve another request.
  bool Finish() {
    if (m_failed || m_c.IsCancelled()) return false;
    PrepareHead();
    std::string unsent = TakeUnsent();
    // The zero-sized chunk marks the end of a chunked body.
    if (m_chunked) unsent += "0\r\n\r\n";
    if (!Send(unsent, nullptr, 0)) return false;
    // With Content-Length 10 and 7 bytes written, the peer still waits for 3 and would take them
    // from the next response, so the connection cannot go on.
    if (!m_chunked && m_bodyBytes != m_declaredLength) return false;
    if (!m_keepAlive) return false;
    // Skip what the handler left of the body, within a limit.
    char scratch[16384];
    std::size_t skipped = 0;
    // The next request starts right behind this body in the stream, so the connection is reusable
    // only when the body has been read to its end.
    while (!m_parser.is_done()) {
      std::size_t got = 0;
      if (ReadBody(scratch, sizeof scratch, &got) != ERROR_SUCCESS) break;
      skipped += got;
      if (skipped > kDrainLimit) return false;
    }
    return m_parser.is_done() && !m_failed;
  }

 private:
  static std::string ChunkLine(std::size_t count) {
    char line[32];
    // The size is in hexadecimal: 255 gives "ff" and 4096 gives "1000", each followed by a line
    // break.
    std::snprintf(line, sizeof line, "%zx\r\n", count);
    return line;
  }

  // Decides the framing once, when the first body byte or the head is about to go out.
  void PrepareHead() {
    if (m_headPrepared) return;
    m_headPrepared = true;
    m_keepAlive = m_parser.get().keep_alive();
    std::string head = "HTTP/1.1 200 OK\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : m_headers) {
      // These two are decided here from the framing and the request's keep-alive, so the handler's
      // values are left out.
      if (EqualNoCase(name, "Transfer-Encoding") || EqualNoCase(name, "Connection")) continue;
      if (EqualNoCase(name, "Content-Length")) {
        // The first Content-Length counts and further ones are dropped.
        if (hasLength) continue;
        hasLength = true;
        m_declaredLength = std::strtoull(value.c_str(), nullptr, 10);
      }
      head += name + ": " + value + "\r\n";
    }
    // Without a declared length the peer can find the end of the body only through chunking.
    m_chunked = !hasLength;
    if (m_chunked) head += "Transfer-Encoding: chunked\r\n";
    if (!m_keepAlive) head += "Connection: close\r\n";
    head += "\r\n";
    m_head = std::move(head);
  }

  std::string TakeUnsent() {
    std::string out;
    if (!m_headSent) {
      out = std::move(m_head);
      // Set when the head is handed out, so it goes out once. Callers run PrepareHead first,
      // otherwise m_head would be empty.
      m_headSent = true;
    }
    out += m_pending;
    m_pending.clear();
    return out;
  }

  bool Send(const std::string& before, const void* data, std::size_t count) {
    // One gathered write: "hello" goes out as "5" with its line break, the bytes, then the closing
    // line break. That closing break is only for `data`; buffered chunks in `before` already carry
    // theirs.
    std::array<asio::const_buffer, 3> pieces = {
        asio::buffer(before), asio::buffer(data, count),
        asio::buffer(m_chunked && count ? "\r\n" : "", m_chunked && count ? 2 : 0)};
    beast::error_code ec;
    asio::write(m_c.socket, pieces, ec);
    // A partly written response cannot be repaired, so the failure sticks and later reads and
    // writes answer kConnectionInvalid.
    if (ec) m_failed = true;
    return !ec;
  }

  Connection& m_c;
  beast::flat_buffer& m_buffer;
  Parser& m_parser;
  std::string m_method;
  std::string m_target;
  std::array<std::string, kKnownRequestHeaderCount> m_known;
  std::vector<std::pair<std::string, std::string>> m_others;
  bool m_expectContinue = false;

  std::vector<std::pair<std::string, std::string>> m_headers;
  std::string m_head;
  std::string m_pending;
  bool m_buffered = true;
  bool m_headPrepared = false;
  bool m_headSent = false;
  bool m_chunked = true;
  bool m_keepAlive = false;
  bool m_failed = false;
  std::uint64_t m_declaredLength = 0;
  std::uint64_t m_bodyBytes = 0;
};

}  // namespace

// One acceptor thread plus one thread per connection. The list owns the connections; the threads
// use plain pointers, which stay valid until Accept or Stop has joined them.
struct HttpServer::Impl {
  explicit Impl(Handler h) : handler(std::move(h)) {}

  void Accept();
  void Serve(Connection& c);

  Handler handler;
  // Needed to construct the sockets but not run: all socket work here is blocking.
  asio::io_context ioc;
  Socket listener = kInvalidSocket;
  std::uint16_t port = 0;
  std::thread acceptor;
  std::mutex lock;  // stopping and connections
  bool stopping = false;
  std::list<std::unique_ptr<Connection>> connections;
  std::atomic<std::uint64_t> accepted{0};
};

void HttpServer::Impl::Accept() {
  for (;;) {
    const Socket s = AcceptSocket(listener);
    // Taken after the blocking accept, so Stop can set `stopping` while this thread waits.
    std::lock_guard<std::mutex> g(lock);
    if (stopping) {
      if (s != kInvalidSocket) plat::CloseSocket(s);
      return;
    }
    // Threads that have ended are collected on each pass, so a finished connection stays in the
    // list until the next accept returns.
    for (auto it = connections.begin(); it != connections.end();) {
      if ((*it)->finished.load()) {
        (*it)->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    if (s == kInvalidSocket) {
      // Keeps a lasting accept error from turning this loop into a busy one.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    ++accepted;
    auto c = std::make_unique<Connection>(ioc, s);
    Connection* raw = c.get();
    connections.push_back(std::move(c));
    // Started under the lock, so the thread member is set before anyone else can find the
    // connection in the list and join it.
    raw->thread = std::thread([this, raw] { Serve(*raw); });
  }
}

void HttpServer::Impl::Serve(Connection& c) {
  // Outlives the parser of each request, because a read may already have fetched the beginning of
  // the next one.
  beast::flat_buffer buffer;
  for (;;) {
    Parser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // the handler reads as it goes
    beast::error_code ec;
    http::read_header(c.socket, buffer, parser, ec);
    if (ec) {
      // A peer that closes between two requests, or a cancelled connection, gets no reply; other
      // failures to read a head are answered with 400.
      if (ec != http::error::end_of_stream && !c.IsCancelled()) {
        static const char kBad[] =
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        beast::error_code ignored;
        asio::write(c.socket, asio::buffer(kBad, sizeof kBad - 1), ignored);
        LingerAfterRefusal(c.fd);
      }
      break;
    }
    Context context(c, buffer, parser);
    try {
      handler(context);
    } catch (...) {
      break;  // the response is cut: the connection goes
    }
    if (!context.Finish()) break;
  }
  c.CloseSocket();
  // Must stay last: once this is true, Accept may delete the connection.
  c.finished = true;
}

HttpServer::HttpServer(Handler handler) : m_impl(std::make_unique<Impl>(std::move(handler))) {}

// The threads must be joined before Impl goes, since destroying a joinable std::thread ends the
// process.
HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const std::string& address, std::uint16_t port) {
  Impl& m = *m_impl;
  if (m.listener != kInvalidSocket) return false;
  SocketAddress a;
  if (ResolveAddress(address, std::to_string(port), true, &a) != 0) return false;
  const Socket s = CreateTcpSocket();
  if (s == kInvalidSocket) return false;
  if (!BindSocket(s, a) || !ListenSocket(s)) {
    // Closing the socket could overwrite the error, so it is saved and set again for the caller.
    const int error = SocketError();
    plat::CloseSocket(s);
    SetSocketError(error);
    return false;
  }
  m.listener = s;
  // Read back from the socket, so that Port tells the real number when 0 was asked for.
  m.port = static_cast<std::uint16_t>(SocketLocalPort(s));
  m.acceptor = std::thread([&m] { m.Accept(); });
  return true;
}

std::uint16_t HttpServer::Port() const { return m_impl->port; }

std::uint64_t HttpServer::ConnectionCount() const { return m_impl->accepted.load(); }

void HttpServer::Stop() {
  Impl& m = *m_impl;
  if (m.listener == kInvalidSocket) return;
  {
    std::lock_guard<std::mutex> g(m.lock);
    // Set before the listener is shut down, so the acceptor finds it when its accept returns.
    m.stopping = true;
  }
  ShutdownSocket(m.listener);
  // No connection is added after this join, and the listener is closed only when nobody waits on
  // it any more.
  if (m.acceptor.joinable()) m.acceptor.join();
  plat::CloseSocket(m.listener);
  m.listener = kInvalidSocket;
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> g(m.lock);
    connections.swap(m.connections);
  }
  // All are cancelled before the first join, so they wind down side by side. The joins still wait
  // for running handlers to return, so Stop must not be called from a handler: it would wait for
  // its own thread.
  for (auto& c : connections) c->Cancel();
  for (auto& c : connections) c->thread.join();
}

}  // namespace plat
