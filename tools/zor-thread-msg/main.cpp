// zor-thread-msg: the parent application of a viewer, for tests and measurements. Starts the
// viewer with "/viewer_api=<thread> /proc_id=<process>" after the given arguments, prints every
// thread message 1064 it receives ("1064 <wParam> <lParam> <ms since start>"), answers the
// viewer's readiness with the hand-shake 1067 when asked, and prints the viewer's exit code.
//   zor-thread-msg [--handshake] [--timeout ms] [--post-after-ready wParam:lParam] -- viewer args...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/post_endpoint.h"
#include "platform/ipc/process.h"
#include "platform/sync/message.h"
#include "platform/sync/thread.h"

namespace {
// Starts the viewer as a child process, tells it this thread's id and then polls the thread's
// message queue until the child has ended. The endpoint and the queue are set up before the start,
// so that early messages have somewhere to arrive. Each round empties the queue, answers readiness
// messages and then waits briefly for the exit. The outcome goes to stdout, while setup errors
// give code 2.
constexpr std::uint32_t kParentMessage = 1064;
}

int main(int argc, char** argv) {
  bool handshake = false;
  std::uint32_t timeout = 120000;
  // A negative wParam means that nothing is to be posted.
  long long postW = -1, postL = 0;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--handshake") == 0) handshake = true;
    else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) timeout = static_cast<std::uint32_t>(std::atol(argv[++i]));
    else if (std::strcmp(argv[i], "--post-after-ready") == 0 && i + 1 < argc) {
      const char* text = argv[++i];
      // Conversion stops at the colon, so "5:7" gives wParam 5 and lParam 7; without a colon
      // lParam stays 0.
      postW = std::atoll(text);
      if (const char* colon = std::strchr(text, ':')) postL = std::atoll(colon + 1);
    } else if (std::strcmp(argv[i], "--") == 0) { ++i; break; }
    else if (std::strcmp(argv[i], "--version") == 0) { std::printf("zor-thread-msg 1\n"); return 0; }
    else break;
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: zor-thread-msg [--handshake] [--timeout ms] [--post-after-ready w:l] -- viewer args...\n");
    return 2;
  }
  if (plat::OpenPostEndpoint() != ERROR_SUCCESS) {
    std::fprintf(stderr, "zor-thread-msg: no post endpoint\n");
    return 2;
  }
  plat::Msg peek;
  plat::PeekMessage(&peek, 0, 0, plat::PM_NOREMOVE);  // the queue of this thread
  plat::ProcessStart start;
  start.program = argv[i];
  for (int a = i + 1; a < argc; ++a) start.args.push_back(plat::Utf8ToWide(argv[a]));
  start.args.push_back(L"/viewer_api=" + std::to_wstring(plat::CurrentThreadId()));
  start.args.push_back(L"/proc_id=" + std::to_wstring(plat::ProcessId()));
  // Taken before the start, so the printed times include the viewer's own launch.
  const std::uint32_t t0 = plat::TickCount();
  plat::Process viewer;
  if (viewer.Start(start) != ERROR_SUCCESS) {
    std::fprintf(stderr, "zor-thread-msg: cannot start %s\n", argv[i]);
    return 2;
  }
  std::printf("started %d\n", viewer.Id());
  // Flushed at once so that a program reading through a pipe sees the line while the viewer still
  // runs.
  std::fflush(stdout);
  int exits = 0;
  bool ended = false;
  std::uint32_t endedAt = 0;
  for (;;) {
    plat::Msg msg;
    while (plat::PeekMessage(&msg, 0, 0, plat::PM_REMOVE)) {
      // Other messages have already been removed from the queue by the peek and are dropped.
      if (msg.message != kParentMessage) continue;
      std::printf("1064 %lld %lld %u\n", static_cast<long long>(msg.wParam),
                  static_cast<long long>(msg.lParam), plat::TickCount() - t0);
      std::fflush(stdout);
      // Either of these two wParam values adds to the count of exit messages printed at the end.
      if (msg.wParam == 1079 || msg.wParam == 0x800429) ++exits;
      if (msg.wParam == 1075) {
        // This message carries the viewer's thread id in lParam, which is the address for both
        // replies below.
        const DWORD viewerThread = static_cast<DWORD>(msg.lParam);
        if (handshake)
          plat::PostToProcessThread(static_cast<DWORD>(viewer.Id()), viewerThread, kParentMessage, 1067,
                                    static_cast<plat::LParam>(plat::CurrentThreadId()));
        if (postW >= 0)
          plat::PostToProcessThread(static_cast<DWORD>(viewer.Id()), viewerThread, kParentMessage,
                                    static_cast<plat::WParam>(postW), static_cast<plat::LParam>(postL));
      }
    }
    // The 20 ms wait also paces the loop while the viewer runs; once it has ended, the wait is
    // skipped.
    if (!ended && viewer.Wait(20) == WAIT_OBJECT_0) {
      ended = true;
      endedAt = plat::TickCount();
    }
    // The queue is still read for about 300 ms after the exit, so late messages get printed. The
    // unsigned difference survives a wrap of the tick counter: 10 minus 4294967290 gives 16.
    if (ended && plat::TickCount() - endedAt > 300) break;
    if (!ended && plat::TickCount() - t0 > timeout) {
      // The loop goes on after this, so the forced end is noticed by the same wait as a normal
      // one.
      viewer.Terminate(9);
      std::printf("timeout\n");
    }
    // Takes over the pacing from the wait, which no longer runs.
    if (ended) plat::Sleep(20);
  }
  DWORD code = 0;
  viewer.GetExitCode(&code);
  // The viewer's code is only printed; this program itself returns 0 even if the viewer failed.
  std::printf("exit messages %d\nexit code %u\n", exits, static_cast<unsigned>(code));
  plat::ClosePostEndpoint();
  return 0;
}
