// Notices that must not interrupt the user when they arise (the "study already open" notices of
// check-out replies): queued once per id, shown later, once per group when the user wants it,
// as message boxes of the main frame while the viewer runs in auto-fetch mode. The display step
// runs on the stack's queue worker; the box is shown on the user-interface thread through
// message 0x730 posted to the main frame.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "viewer/foundation/command_queue.h"
#include "viewer/foundation/sync.h"

struct SMessageStackEntry {
  std::wstring id;     // a notice is queued at most once per id
  std::wstring group;  // notices that count as one when shown once
  std::wstring text;
  bool answered = false;  // the caller asks its own question; never shown here
};

// The command the application posts from its idle time.
inline constexpr int kMessageStackProcess = 0x6270501;
// The main frame's message: wParam the text record, lParam the caption record.
inline constexpr unsigned int kStackNoticeMessage = 0x730;

class CMessageStack : public CCommandQueue {
 public:
  static CMessageStack* GetInstance();
  // Stops the worker, waits for it and deletes the stack.
  static void ReleaseInstance();

  void AddMessage(const SMessageStackEntry& entry);
  void QueueMessage(const SMessageStackEntry& entry);
  bool WasShown(const std::wstring& group);
  void MarkShown(const std::wstring& group);
  void AddToHistory(const SMessageStackEntry& entry);

  int OnDispatchCommand(SCommandObject* command) override;

  std::size_t PendingCount();
  bool IsShowOnce() const { return m_showOnce; }

 private:
  CMessageStack();
  ~CMessageStack() override;
  void ShowPending();

  CSync m_historyLock;
  std::map<std::wstring, SMessageStackEntry> m_history;
  CSync m_shownLock;
  std::set<std::wstring> m_shownGroups;
  CSync m_pendingLock;
  std::vector<SMessageStackEntry> m_pending;
  std::set<std::wstring> m_queuedIds;
  bool m_showOnce = false;
  bool m_preferencesRead = false;
};
