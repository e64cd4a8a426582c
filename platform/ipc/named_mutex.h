// Named mutexes shared by the processes of one user: recursive, owned by a thread, and
// reported as abandoned to the next waiter when the owning thread or process ends while
// holding it.
#pragma once

#include <memory>

#include "platform/base/status.h"
#include "platform/base/status.h"

namespace plat {

class NamedMutex {
 public:
  NamedMutex();
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  ~NamedMutex();

  // Creates the mutex, or opens the existing one of that name (ERROR_ALREADY_EXISTS, the
  // handle is usable). Only a creator takes `initial_owner` into account: the calling
  // thread then owns the mutex before any other process can see it.
  DWORD Create(const wchar_t* name, bool initial_owner = false);
  // Opens an existing mutex; ERROR_FILE_NOT_FOUND when none of that name exists.
  DWORD Open(const wchar_t* name);
  // Waits up to `timeout_ms` (INFINITE: no limit, 0: just a test) for ownership. Returns
  // WAIT_OBJECT_0, WAIT_ABANDONED (owned now, but its previous owner ended holding it),
  // WAIT_TIMEOUT, or WAIT_FAILED with plat::GetLastError() telling why. The owning thread
  // may wait again; each wait needs its release.
  DWORD Wait(DWORD timeout_ms);
  // Releases one level of ownership; ERROR_NOT_OWNER when the calling thread does not own it.
  DWORD Release();
  // Closing does not release ownership; the name lasts until the last handle closes.
  void Close();

  bool IsOpen() const { return state_ != nullptr; }

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace plat
