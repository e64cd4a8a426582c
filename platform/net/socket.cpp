/*
 * Wraps the POSIX IPv4 TCP calls so that callers see plain handles and Winsock error numbers. A
 * failing system call leaves its reason in errno; the wrapper translates it into a per-thread
 * error slot and answers with false, -1, 0 or kInvalidSocket, after which the caller reads the
 * slot with SocketError(). Name resolution has its own error codes and its own translation, but
 * ends in the same slot. Addresses stay in host byte order outside and are converted at the system
 * call. Accept, send, receive and poll start again when a signal interrupts them.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

// Each thread has its own slot, so a failure on one thread cannot overwrite the error another is
// about to read. A successful call mostly leaves the old value in place (ResolveAddress writes 0),
// so the slot tells something only right after a call that reported failure.
thread_local int t_error = 0;

// Several errno values may share one number, so the translation cannot be reversed. EWOULDBLOCK
// has no case of its own because on Linux it equals EAGAIN, and a second label with the same value
// would not compile.
int FromErrno(int e) {
  switch (e) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    // EPIPE is what a send gets once the connection can no longer be written to; callers see it as
    // the same reset they would get from ECONNRESET.
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // An errno without a case becomes WSAEINVAL, so that number can also mean an error not listed
    // here.
    default: return WSAEINVAL;
  }
}

// getaddrinfo returns its own EAI codes, which must not go through FromErrno.
int FromGai(int code) {
  switch (code) {
    case 0: return 0;
    case EAI_AGAIN: return WSATRY_AGAIN;
    // EAI_NODATA is not defined on each system or in each compile mode, hence the guard around its
    // label.
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return WSAHOST_NOT_FOUND;
    case EAI_SERVICE: return WSATYPE_NOT_FOUND;
    case EAI_MEMORY: return WSAENOBUFS;
    // For this one code the real reason is in errno, so it has to be read before another library
    // call changes it.
    case EAI_SYSTEM: return FromErrno(errno);
    default: return WSANO_RECOVERY;
  }
}

// Returns false so that a wrapper can be written as `call == 0 || Fail()`: the right side runs
// only on failure and makes the whole expression false. Call it directly after the failed system
// call, while errno still belongs to it.
bool Fail() {
  t_error = FromErrno(errno);
  return false;
}

sockaddr_in ToNative(const SocketAddress& a) {
  sockaddr_in n{};
  n.sin_family = AF_INET;
  n.sin_addr.s_addr = htonl(a.ip);
  n.sin_port = htons(a.port);
  return n;
}

}  // namespace

int SocketStartup() { return 0; }

int ResolveAddress(const std::string& host, const std::string& port, bool passive,
                   SocketAddress* out) {
  if (!out) return WSAEFAULT;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* list = nullptr;
  // An empty host goes in as a null pointer, which lets AI_PASSIVE choose between the wildcard and
  // the loopback address. getaddrinfo refuses a call where host and port are both null, so an
  // empty port becomes "0".
  const int r = ::getaddrinfo(host.empty() ? nullptr : host.c_str(),
                              port.empty() ? "0" : port.c_str(), &hints, &list);
  if (r != 0) {
    t_error = FromGai(r);
    return t_error;
  }
  // Stands unless the loop finds an IPv4 entry; the first one wins and the rest of the list is
  // ignored.
  int code = WSAHOST_NOT_FOUND;
  for (addrinfo* p = list; p; p = p->ai_next) {
    if (p->ai_family != AF_INET || !p->ai_addr) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
    out->ip = ntohl(in->sin_addr.s_addr);
    out->port = ntohs(in->sin_port);
    code = 0;
    break;
  }
  ::freeaddrinfo(list);
  t_error = code;
  return code;
}

Socket CreateTcpSocket() {
  // SOCK_CLOEXEC sets the flag in the same step that makes the descriptor, so a program started by
  // another thread at that moment does not inherit the socket.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) Fail();
  return s < 0 ? kInvalidSocket : s;
}

bool BindSocket(Socket s, const SocketAddress& address) {
  const sockaddr_in n = ToNative(address);
  return ::bind(s, reinterpret_cast<const sockaddr*>(&n), sizeof n) == 0 || Fail();
}

bool ListenSocket(Socket s, int backlog) {
  return ::listen(s, backlog > 0 ? backlog : SOMAXCONN) == 0 || Fail();
}

Socket AcceptSocket(Socket s) {
  for (;;) {
    // The accepted socket does not take the close-on-exec flag from the listening one, so it is
    // asked for again. The peer's address is not wanted, hence the two nulls.
    const int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) return c;
    if (errno == EINTR) continue;
    Fail();
    return kInvalidSocket;
  }
}

bool ConnectSocket(Socket s, const SocketAddress& address) {
  const sockaddr_in n = ToNative(address);
  for (;;) {
    if (::connect(s, reinterpret_cast<const sockaddr*>(&n), sizeof n) == 0) return true;
    if (errno != EINTR) return Fail();
  }
}

// May send fewer bytes than asked and returns that count; TcpStream::WriteAll loops for the rest.
// MSG_NOSIGNAL turns the SIGPIPE of a vanished peer, which would end the process by default, into
// an ordinary EPIPE failure.
long SendSocket(Socket s, const void* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::send(s, data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) {
      Fail();
      return -1;
    }
  }
}

long ReceiveSocket(Socket s, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(s, buffer, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) {
      Fail();
      return -1;
    }
  }
}

bool ShutdownSocketSend(Socket s) { return ::shutdown(s, SHUT_WR) == 0 || Fail(); }

bool ShutdownSocket(Socket s) { return ::shutdown(s, SHUT_RDWR) == 0 || Fail(); }

// A close interrupted by a signal is not repeated: Linux has released the descriptor by then, and
// a second close could hit a new one that another thread got under the same number.
bool CloseSocket(Socket s) { return ::close(s) == 0 || Fail(); }

int PollSocketReadable(Socket s, int timeoutMs) {
  pollfd p{};
  p.fd = s;
  p.events = POLLIN;
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (n > 0) {
      // poll reports a descriptor that is not open as an event, not as a failure, so it must be
      // sorted out before the ready answer. Hang-up and error events do count as ready, because
      // the next accept or receive will report them without waiting.
      if (p.revents & POLLNVAL) {
        SetSocketError(WSAENOTSOCK);
        return -1;
      }
      return 1;
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    Fail();
    return -1;
  }
}

bool SetSocketNonBlocking(Socket s, bool nonBlocking) {
  // The current flags are read first so that only O_NONBLOCK changes and the other status flags
  // survive.
  const int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0 || ::fcntl(s, F_SETFL, nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) < 0) {
    Fail();
    return false;
  }
  return true;
}

// After binding to port 0 this tells which port the system picked.
int SocketLocalPort(Socket s) {
  sockaddr_in n{};
  socklen_t len = sizeof n;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&n), &len) != 0) {
    Fail();
    return 0;
  }
  return ntohs(n.sin_port);
}

int SocketError() { return t_error; }

// Lets a caller put back an error that its cleanup calls may have overwritten, as
// TcpStream::Connect does, or report one that came from no system call.
void SetSocketError(int code) { t_error = code; }

// Some numbers that the wrappers can produce, such as WSAEWOULDBLOCK and WSAESHUTDOWN, have no
// text here, so a message should show the number as well.
std::string SocketErrorText(int code) {
  switch (code) {
    case WSAEINTR: return "A blocking operation was interrupted.";
    case WSAEBADF:
    case WSAENOTSOCK: return "An operation was attempted on something that is not a socket.";
    case WSAEACCES: return "An attempt was made to access a socket in a way forbidden by its access permissions.";
    case WSAEINVAL: return "An invalid argument was supplied.";
    case WSAEMFILE: return "Too many open sockets.";
    case WSAEADDRINUSE: return "Only one usage of each socket address (protocol/network address/port) is normally permitted.";
    case WSAEADDRNOTAVAIL: return "The requested address is not valid in its context.";
    case WSAENETUNREACH: return "A socket operation was attempted to an unreachable network.";
    case WSAECONNABORTED: return "An established connection was aborted by the software in your host machine.";
    case WSAECONNRESET: return "An existing connection was forcibly closed by the remote host.";
    case WSAENOBUFS: return "An operation on a socket could not be performed because the system lacked sufficient buffer space or because a queue was full.";
    case WSAENOTCONN: return "A request to send or receive data was disallowed because the socket is not connected.";
    case WSAETIMEDOUT: return "A connection attempt failed because the connected party did not properly respond after a period of time.";
    case WSAECONNREFUSED: return "No connection could be made because the target machine actively refused it.";
    case WSAEHOSTUNREACH: return "A socket operation was attempted to an unreachable host.";
    case WSAHOST_NOT_FOUND: return "No such host is known.";
    case WSATRY_AGAIN: return "This is usually a temporary error during hostname resolution.";
    case WSATYPE_NOT_FOUND: return "The specified class was not found.";
    default: return {};
  }
}

}  // namespace plat
