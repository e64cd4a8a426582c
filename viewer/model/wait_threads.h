// Waiting for worker threads while the calling thread keeps handling its messages.
#pragma once

#include <cstdint>

namespace plat {
class Thread;
}

// Pumps the caller's messages and waits for every thread to end; answers the largest exit
// code, 1 when WM_QUIT arrives first, -1 when the wait fails and 7 on an unexpected exception.
std::int32_t WaitThreadTermination(plat::Thread* const* threads, int count);
