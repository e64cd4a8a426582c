/*
 * Runs a blocking byte stream over one socket, with a read buffer between the socket and the line
 * reads. ReadLine scans the buffer and calls Fill for more, ReadParagraph is built on ReadLine,
 * and ReadExact empties the buffer before it receives straight into the caller's memory. The
 * buffer has no lock, so reads belong to one thread at a time. Abort may come from another thread:
 * it sets a flag that is never cleared and shuts the socket down, while m_closeLock keeps the
 * descriptor from being closed under it.
 */
#include "platform/net/tcp_stream.h"

#include <cstring>

namespace plat {

namespace {
constexpr std::size_t kReadPiece = 65536;
}

TcpStream::TcpStream(Socket connected) : m_socket(connected) {}

TcpStream::~TcpStream() { Close(); }

bool TcpStream::Connect(const SocketAddress& address) {
  if (m_aborted.load()) {
    SetSocketError(WSAESHUTDOWN);
    return false;
  }
  Close();
  Socket s = CreateTcpSocket();
  if (s == kInvalidSocket) return false;
  {
    // Abort sets its flag before it takes this lock. So either it finds the socket stored here and
    // shuts it down, or the check that follows sees the flag; an abort cannot slip between the
    // two.
    std::lock_guard<std::mutex> g(m_closeLock);
    m_socket.store(s);
  }
  // An abort that came while the socket was made shuts it down now.
  if (m_aborted.load()) ShutdownSocket(s);
  if (!ConnectSocket(s, address)) {
    // Close makes socket calls of its own, and shutting down an unconnected socket fails and
    // overwrites the error slot. The reason for the failed connect is therefore saved and put
    // back.
    const int error = SocketError();
    Close();
    SetSocketError(error);
    return false;
  }
  // Catches an abort that arrived while the connection was being made, so that an aborted stream
  // is not reported as connected.
  if (m_aborted.load()) {
    Close();
    SetSocketError(WSAESHUTDOWN);
    return false;
  }
  return true;
}

bool TcpStream::IsActive() const {
  return !m_aborted.load() && m_socket.load() != kInvalidSocket;
}

bool TcpStream::Fill() {
  const Socket s = m_socket.load();
  if (s == kInvalidSocket || m_aborted.load()) return false;
  // Drops the bytes already read before growing the buffer, so it does not keep everything ever
  // received. Unread bytes move to the front; ReadLine's position stays right because it counts
  // from m_start.
  if (m_start > 0) {
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
    m_start = 0;
  }
  const std::size_t old = m_buffer.size();
  m_buffer.resize(old + kReadPiece);
  const long got = ReceiveSocket(s, m_buffer.data() + old, kReadPiece);
  // Cuts the unused room off again, also after a failure, so that the buffer ends at the last byte
  // received.
  m_buffer.resize(old + (got > 0 ? static_cast<std::size_t>(got) : 0));
  return got > 0 && !m_aborted.load();
}

bool TcpStream::ReadLine(std::string* line, char delimiter, bool acceptNulls,
                         std::size_t maxBytes) {
  if (!line) return false;
  line->clear();
  std::size_t pos = 0;  // bytes of the line scanned, counted from m_start
  for (;;) {
    for (; m_start + pos < m_buffer.size(); ++pos) {
      const char c = m_buffer[m_start + pos];
      // The delimiter is tested before the limit, so a line of exactly maxBytes passes: with
      // maxBytes 3, "abc" and its delimiter succeed, while "abcd" fails at 'd', where pos is 3.
      if (c == delimiter) {
        line->assign(m_buffer.data() + m_start, pos);
        m_start += pos + 1;
        return true;
      }
      if (c == '\0' && !acceptNulls) return false;
      if (pos >= maxBytes) return false;
    }
    if (!Fill()) return false;
  }
}

bool TcpStream::ReadParagraph(std::string* block, char delimiter, std::size_t maxBytes) {
  if (!block) return false;
  block->clear();
  std::string line;
  for (;;) {
    // The limit includes delimiters, so each line may use one byte less than the room left. With
    // maxBytes 4, "ab\n\n" fits: "ab" may take 3 bytes, then 1 byte of room still allows the empty
    // line.
    const std::size_t room = maxBytes > block->size() ? maxBytes - block->size() : 0;
    if (room == 0 || !ReadLine(&line, delimiter, true, room - 1)) return false;
    block->append(line);
    block->push_back(delimiter);
    if (line.empty()) return true;
  }
}

bool TcpStream::ReadExact(void* buffer, std::size_t count) {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  // Bytes that an earlier ReadLine received beyond its line come first, otherwise the stream would
  // be read out of order. On a later failure the bytes already copied are gone from the stream.
  const std::size_t held = m_buffer.size() - m_start;
  if (held > 0) {
    const std::size_t take = held < count ? held : count;
    std::memcpy(out, m_buffer.data() + m_start, take);
    m_start += take;
    done = take;
  }
  while (done < count) {
    const Socket s = m_socket.load();
    if (s == kInvalidSocket || m_aborted.load()) return false;
    const long got = ReceiveSocket(s, out + done, count - done);
    if (got <= 0 || m_aborted.load()) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool TcpStream::WriteAll(const void* data, std::size_t count) {
  const auto* in = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < count) {
    const Socket s = m_socket.load();
    if (s == kInvalidSocket || m_aborted.load()) return false;
    const long sent = SendSocket(s, in + done, count - done);
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

// Holding the lock from the load to the shutdown stops Close from freeing the descriptor in
// between, when its number could already belong to another connection.
void TcpStream::Abort() {
  m_aborted.store(true);
  std::lock_guard<std::mutex> g(m_closeLock);
  const Socket s = m_socket.load();
  if (s != kInvalidSocket) ShutdownSocket(s);
}

void TcpStream::Close() {
  std::lock_guard<std::mutex> g(m_closeLock);
  // The exchange hands the descriptor to one caller only, so a second Close, or the destructor
  // after it, finds kInvalidSocket and does nothing.
  const Socket s = m_socket.exchange(kInvalidSocket);
  if (s != kInvalidSocket) {
    ShutdownSocket(s);
    CloseSocket(s);
  }
}

}  // namespace plat
