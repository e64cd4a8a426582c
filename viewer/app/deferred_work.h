// Work that waits until the viewer is active: the deferred actions and the queued start-up
// errors, both run and emptied by ShowStartupErrors. Actions and errors are taken under their
// own lock and run after it is released.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CDeferredWork {
 public:
  using Action = std::function<bool()>;
  struct SStartupError {
    std::wstring text;
    bool fatal = false;
  };

  void AddDeferredAction(Action action);
  void QueueStartupError(const std::wstring& text, bool fatal);

  // Runs the actions, then shows the errors (or traces them as "SKIPPED ERROR: %s\n" while
  // g_nSuppressErrorBoxes is above 0). False when an action answered false or a fatal error
  // came: the caller ends the viewer with -1; the errors after a fatal one are not shown.
  bool ShowStartupErrors(const std::function<void(const std::wstring&)>& showBox);

 private:
  std::mutex m_lock;
  std::vector<Action> m_actions;
  std::vector<SStartupError> m_errors;
};
