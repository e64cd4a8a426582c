// Posts between processes through the per-process endpoint.
#include "platform/ipc/post_endpoint.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/sync/message.h"

using namespace plat;

// This process is both sender and receiver: it opens its own endpoint, sends to it and reads the
// result from its own thread's queue.
TEST(IpcPostEndpoint, PostsReachTheThreadAndBadDatagramsAreDropped) {
  ASSERT_EQ(OpenPostEndpoint(), ERROR_SUCCESS);
  // Opening an endpoint that is already open also succeeds.
  EXPECT_EQ(OpenPostEndpoint(), ERROR_SUCCESS);
  plat::Msg m;
  plat::PeekMessage(&m, 0, 0, plat::PM_NOREMOVE);
  const DWORD pid = static_cast<DWORD>(::getpid());
  // A malformed datagram first: it is dropped, the next one arrives.
  {
    const int s = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = "zor-post-" + std::to_string(::getuid()) + "-" + std::to_string(pid);
    // sun_path[0] stays zero, which makes this a Linux abstract socket name. Such names have no
    // terminator, so the length given to sendto counts exactly the used bytes.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const char junk[32] = "not a message";
    ::sendto(s, junk, sizeof(junk), 0, reinterpret_cast<sockaddr*>(&addr),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()));
    ::close(s);
  }
  // The negative lParam shows that the sign survives the trip.
  ASSERT_EQ(PostToProcessThread(pid, plat::CurrentThreadId(), 0x41E, 7, -2), ERROR_SUCCESS);
  plat::Msg got;
  ASSERT_EQ(plat::MsgWaitMany(nullptr, 0, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(plat::PeekMessage(&got, 0, 0, plat::PM_REMOVE));
  EXPECT_EQ(got.message, 0x41Eu);
  EXPECT_EQ(got.wParam, 7u);
  EXPECT_EQ(got.lParam, -2);
  // An empty queue here shows the junk produced no message.
  EXPECT_FALSE(plat::PeekMessage(&got, 0, 0, plat::PM_REMOVE));
  ClosePostEndpoint();
  EXPECT_EQ(PostToProcessThread(pid, plat::CurrentThreadId(), 0x41E, 0, 0), ERROR_NOT_FOUND);
}
