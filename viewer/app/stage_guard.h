// The guard of one staged start-up point: waits until the owner allows the stage (polling the
// stage manager every 50 ms, ending on the application exit event or the abort event) and
// reports the stage reached or failed, once.
#pragma once

#include <string>

namespace plat {
class Event;
}

class CStageGuard {
 public:
  explicit CStageGuard(int stage);
  ~CStageGuard();
  CStageGuard(const CStageGuard&) = delete;
  CStageGuard& operator=(const CStageGuard&) = delete;

  // True when the stage is allowed, false when the wait ended on the exit or abort event.
  bool WaitForStage();
  void SetResult(bool succeeded, const std::wstring& reason);
  void Report();

  // The application exit event the guards end on (not owned; may be null).
  static void SetExitEvent(plat::Event* exitEvent);
  // A zero-time check: the stage is allowed now (true without a stage manager).
  static bool IsStageAllowed(int stage);

 private:
  int m_stage;
  std::wstring m_reason = L"Busy Processing";
  bool m_reported = false;
  bool m_succeeded = false;
};
