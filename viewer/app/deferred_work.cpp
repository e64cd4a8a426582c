/*
 * Collects actions and errors under a lock and works them off in one pass. Every non-empty action
 * runs, even after one has failed, and the errors follow.
 */
#include "viewer/app/deferred_work.h"

#include "viewer/app/cmdline_settings.h"
#include "viewer/core/debug_trace.h"

void CDeferredWork::AddDeferredAction(Action action) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_actions.push_back(std::move(action));
}

void CDeferredWork::QueueStartupError(const std::wstring& text, bool fatal) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_errors.push_back({text, fatal});
}

bool CDeferredWork::ShowStartupErrors(const std::function<void(const std::wstring&)>& showBox) {
  std::vector<Action> actions;
  std::vector<SStartupError> errors;
  {
    // The callbacks work on local lists with the lock free, so an action may queue an error
    // without a deadlock; that error waits for the next call.
    std::lock_guard<std::mutex> hold(m_lock);
    actions = m_actions;
    errors.swap(m_errors);
  }
  bool ok = true;
  for (const Action& action : actions)
    if (action && !action()) ok = false;
  for (const SStartupError& error : errors) {
    if (g_nSuppressErrorBoxes > 0)
      DebugTrace(L"SKIPPED ERROR: %s\n", error.text.c_str());
    else if (showBox)
      showBox(error.text);
    if (error.fatal) {
      ok = false;
      break;
    }
  }
  std::lock_guard<std::mutex> hold(m_lock);
  m_actions.clear();
  return ok;
}
