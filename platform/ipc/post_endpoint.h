// Posts from other processes. A process that opens its endpoint receives thread messages that
// processes of the same user post to it (PostToProcessThread) and posts them to its own
// thread, as PostThreadMessage would. Thread ids are the receiving process's own (platform/
// sync ids); the sender learns them from the receiver. Datagrams from other users, and
// malformed ones, are dropped. Calls return a Win32 error number (ERROR_SUCCESS on success).
#pragma once

#include <cstdint>

#include "platform/base/status.h"
#include "platform/sync/message.h"

namespace plat {

// Opens the calling process's endpoint (again: ERROR_SUCCESS); the system's error number
// when the endpoint cannot be made.
DWORD OpenPostEndpoint();
void ClosePostEndpoint();
// ERROR_NOT_FOUND when the process has no endpoint.
DWORD PostToProcessThread(DWORD processId, DWORD threadId, std::uint32_t message, WParam wParam,
                          LParam lParam);

}  // namespace plat
