// Process-wide values that the application shell, the main frame and the session information
// set and these foundations read.
#pragma once

#include <atomic>
#include <string>

// Set while the viewer waits as a background auto-fetch instance that has not become the
// active one, and while it undoes its study check-outs: no error box is shown.
inline std::atomic<bool> SilentMode{false};

// Set when the main frame begins to close: no error box is shown from then on.
inline std::atomic<bool> MainFrameClosing{false};

// The logged-in user's name of the server session; empty until the session is loaded.
// Written and read under one process-wide mutex.
class SessionUserName {
 public:
  static std::wstring Get();
  static void Set(const std::wstring& name);
};
