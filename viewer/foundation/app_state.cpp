/*
 * Holds one user name behind a lock that callers wait for only up to LockTimeOut.
 */
#include "viewer/foundation/app_state.h"

#include "viewer/foundation/sync.h"

namespace {

struct SessionName {
  CSync mutex;
  std::wstring name;
};

SessionName& Session() {
  static SessionName* session = new SessionName;  // lives as long as the process
  return *session;
}

}  // namespace

std::wstring SessionUserName::Get() {
  SessionName& s = Session();
  CLock lock(&s.mutex, LockTimeOut);
  // A time-out looks the same as no user; in Set it leaves the old name.
  if (lock.IsTimeOut()) return L"";
  return s.name;
}

void SessionUserName::Set(const std::wstring& name) {
  SessionName& s = Session();
  CLock lock(&s.mutex, LockTimeOut);
  if (!lock.IsTimeOut()) s.name = name;
}
