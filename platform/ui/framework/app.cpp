// The thread object's posting and priority calls.
#include "platform/sync/thread.h"
#include "platform/ui/wnd.h"

namespace plat::ui {

using namespace win;

BOOL Thread::PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  const DWORD id = Id();
  // Id zero gives no queue to post to, so the call fails before reaching the free function.
  if (!id) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return ::plat::ui::PostThreadMessage(id, message, wParam, lParam);
}

int Thread::GetThreadPriority() {
  // The inner thread object answers when it has an id. Without one, only the calling thread's own
  // priority can be reached, so a call from another thread returns the error value.
  if (GetThread().Id()) return GetThread().GetPriority();
  if (Id() == CurrentThreadId()) return CurrentThreadPriority();
  return kPriorityErrorReturn;
}

BOOL Thread::SetThreadPriority(int priority) {
  if (GetThread().Id()) return GetThread().SetPriority(priority) ? TRUE : FALSE;
  if (Id() == CurrentThreadId()) return SetCurrentThreadPriority(priority) ? TRUE : FALSE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

}  // namespace plat::ui
