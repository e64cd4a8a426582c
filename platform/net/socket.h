// TCP sockets in the manner of Windows Sockets: IPv4 stream sockets as plain handles, blocking
// calls, failures answered with the Winsock error numbers below (SocketError() after a call,
// as WSAGetLastError). A listening socket that another thread shuts down wakes its accept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/status.h"

namespace plat {

using Socket = int;
inline constexpr Socket kInvalidSocket = -1;

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSATYPE_NOT_FOUND = 10109;

// An IPv4 address and port.
struct SocketAddress {
  std::uint32_t ip = 0;  // host order
  std::uint16_t port = 0;
};

// Starts the socket service for a caller; 0 (there is nothing to start here).
int SocketStartup();

// Resolves host and port text (IPv4, TCP). A passive resolution with an empty host gives the
// wildcard address; an active one with an empty host the loopback address. 0 or a WSA number.
int ResolveAddress(const std::string& host, const std::string& port, bool passive,
                   SocketAddress* out);

// The operations answer kInvalidSocket / false on failure and leave the error in SocketError().
Socket CreateTcpSocket();
bool BindSocket(Socket s, const SocketAddress& address);
// backlog <= 0: the system's maximum.
bool ListenSocket(Socket s, int backlog = 0);
Socket AcceptSocket(Socket s);
bool ConnectSocket(Socket s, const SocketAddress& address);
// Bytes sent or received, -1 on failure; 0 from ReceiveSocket means the peer closed.
// Sending never raises a signal when the peer has gone.
long SendSocket(Socket s, const void* data, std::size_t size);
long ReceiveSocket(Socket s, void* buffer, std::size_t size);
// The sending direction only: the peer reads the end, replies still arrive.
bool ShutdownSocketSend(Socket s);
// Both directions; wakes a thread blocked in accept or receive on it.
bool ShutdownSocket(Socket s);
bool CloseSocket(Socket s);
// Waits until the socket can be read (for a listening socket: a connection is waiting, or it
// was shut down). 1 ready, 0 when timeoutMs passed (negative: no limit), -1 on failure.
int PollSocketReadable(Socket s, int timeoutMs);
// Non-blocking mode: accept and receive then fail at once with WSAEWOULDBLOCK when nothing
// is there. A socket accepted from a non-blocking one is blocking.
bool SetSocketNonBlocking(Socket s, bool nonBlocking);

// The local port the socket is bound to; 0 on failure.
int SocketLocalPort(Socket s);

// The calling thread's last socket error (0 when none).
int SocketError();
void SetSocketError(int code);
// The system's description of a WSA number; empty when it has none.
std::string SocketErrorText(int code);

}  // namespace plat
