// A blocking TCP stream with the reads a line protocol needs: one line up to a delimiter, a
// paragraph (lines up to and including the first empty one), an exact byte count; whole
// writes; and an abort from another thread. Close alone does not wake a thread blocked in a
// read on Linux, so Abort shuts the connection down first, then a later Close frees it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/socket.h"

namespace plat {

class TcpStream {
 public:
  TcpStream() = default;
  // Takes over a connected socket (an accepted one).
  explicit TcpStream(Socket connected);
  ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // A new connection to the address; false with SocketError() on failure (or after Abort).
  bool Connect(const SocketAddress& address);
  // Connected and neither aborted nor closed.
  bool IsActive() const;

  // A line without its delimiter; false when the connection ended before the delimiter, or
  // the line exceeds maxBytes. With acceptNulls false a zero byte ends the read as a failure.
  bool ReadLine(std::string* line, char delimiter, bool acceptNulls, std::size_t maxBytes);
  // The lines up to and including the first empty one, with their delimiters; false when the
  // connection ended first or the block exceeds maxBytes.
  bool ReadParagraph(std::string* block, char delimiter, std::size_t maxBytes);
  // Exactly count bytes into buffer; false when the connection ended first.
  bool ReadExact(void* buffer, std::size_t count);
  // All count bytes; false when the connection failed.
  bool WriteAll(const void* data, std::size_t count);

  // Any thread: shuts the connection down so that blocked calls return; every later call
  // fails. The socket itself is freed by Close or the destructor.
  void Abort();
  // Frees the socket (after shutting it down).
  void Close();

 private:
  bool Fill();  // more bytes into the buffer; false at the end or on failure

  std::atomic<Socket> m_socket{kInvalidSocket};
  std::atomic<bool> m_aborted{false};
  std::mutex m_closeLock;
  std::vector<char> m_buffer;
  std::size_t m_start = 0;  // unread bytes are m_buffer[m_start, end)
};

}  // namespace plat
