/*
 * Carries thread messages between processes of one user as fixed-size datagrams over abstract Unix
 * sockets. A sender packs the message and sends it to a name derived from the user id and the
 * target process id, with no connection kept. In the receiver, a background thread reads each
 * datagram, checks its origin and shape, and hands it to PostThreadMessage. Opening and closing
 * share one endpoint under a mutex, while the reader looks only at its descriptor and the stop
 * flag.
 */
#include "platform/ipc/post_endpoint.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sync/message.h"

namespace plat {

namespace {

// Datagram: "ZPM1", thread id, message, reserved (u32 each), wParam, lParam (u64), little-endian.
constexpr std::size_t kSize = 32;
constexpr std::uint8_t kMagic[4] = {'Z', 'P', 'M', '1'};

// The shifts fix the byte order whatever the machine's own is: 0x0102 becomes 02 01 00 00.
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}
std::uint32_t Get32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}
std::uint64_t Get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// An abstract socket name for the process (per user, so users do not meet).
socklen_t Address(DWORD pid, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  // The byte before the name stays zero, which makes the socket abstract, so no file has to be
  // removed later. The returned length must exclude the unused tail because those bytes would
  // count as part of the name. User 1000 and process 42 give the 16 characters "zor-post-1000-42".
  const std::string name = "zor-post-" + std::to_string(::getuid()) + "-" + std::to_string(pid);
  std::memcpy(addr->sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

struct Endpoint {
  std::mutex m;
  int fd = -1;
  std::thread reader;
  std::atomic<bool> stop{false};
};

// Never destroyed: destroying a std::thread that is still joinable at exit would end the process
// through std::terminate.
Endpoint& E() {
  static Endpoint* e = new Endpoint;
  return *e;
}

void Read(int fd) {
  for (;;) {
    // One spare byte exposes oversized datagrams: a longer one yields n = 33 and fails the size
    // test instead of passing as a truncated 32.
    std::uint8_t buf[kSize + 1];
    iovec iov{buf, sizeof(buf)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const ssize_t n = ::recvmsg(fd, &msg, 0);
    // Tested before the result, since both the shutdown and the wake-up datagram end up here with
    // stop already set.
    if (E().stop) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bool sameUser = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
          c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred cred;
        std::memcpy(&cred, CMSG_DATA(c), sizeof(cred));
        sameUser = cred.uid == ::getuid();
      }
    }
    if (!sameUser || n != static_cast<ssize_t>(kSize) || std::memcmp(buf, kMagic, 4) != 0) continue;
    const DWORD tid = Get32(buf + 4);
    const std::uint32_t message = Get32(buf + 8);
    const auto wParam = static_cast<WParam>(Get64(buf + 16));
    const auto lParam = static_cast<LParam>(Get64(buf + 24));
    plat::PostThreadMessage(tid, message, wParam, lParam);
  }
}

}  // namespace

DWORD OpenPostEndpoint() {
  Endpoint& e = E();
  std::lock_guard<std::mutex> g(e.m);
  if (e.fd >= 0) return ERROR_SUCCESS;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return static_cast<DWORD>(errno);
  // Makes the kernel attach the sender's credentials; without them Read drops every datagram.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
  sockaddr_un addr;
  const socklen_t len = Address(static_cast<DWORD>(::getpid()), &addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    const DWORD err = static_cast<DWORD>(errno);
    ::close(fd);
    return err == EADDRINUSE ? ERROR_ALREADY_EXISTS : err;
  }
  e.fd = fd;
  e.stop = false;
  e.reader = std::thread(Read, fd);
  return ERROR_SUCCESS;
}

void ClosePostEndpoint() {
  Endpoint& e = E();
  std::lock_guard<std::mutex> g(e.m);
  if (e.fd < 0) return;
  e.stop = true;
  ::shutdown(e.fd, SHUT_RDWR);
  // A datagram to itself wakes the reader if shutdown did not.
  sockaddr_un addr;
  const socklen_t len = Address(static_cast<DWORD>(::getpid()), &addr);
  const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s >= 0) {
    const char b = 0;
    ::sendto(s, &b, 1, 0, reinterpret_cast<sockaddr*>(&addr), len);
    ::close(s);
  }
  // The reader never takes the mutex, so joining while holding it cannot deadlock. The descriptor
  // is closed only afterwards, so its number cannot be reused under a running recvmsg.
  e.reader.join();
  ::close(e.fd);
  e.fd = -1;
}

DWORD PostToProcessThread(DWORD processId, DWORD threadId, std::uint32_t message, WParam wParam,
                          LParam lParam) {
  std::uint8_t buf[kSize] = {};
  std::memcpy(buf, kMagic, 4);
  Put32(buf + 4, threadId);
  Put32(buf + 8, message);
  Put64(buf + 16, static_cast<std::uint64_t>(wParam));
  Put64(buf + 24, static_cast<std::uint64_t>(lParam));
  sockaddr_un addr;
  const socklen_t len = Address(processId, &addr);
  const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return static_cast<DWORD>(errno);
  const ssize_t n = ::sendto(s, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&addr), len);
  // Saved at once because close may overwrite errno.
  const int err = errno;
  ::close(s);
  if (n != static_cast<ssize_t>(sizeof(buf)))
    return err == ECONNREFUSED || err == ENOENT ? ERROR_NOT_FOUND : static_cast<DWORD>(err);
  return ERROR_SUCCESS;
}

}  // namespace plat
