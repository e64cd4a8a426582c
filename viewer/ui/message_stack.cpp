/*
 * Collects messages from callers and passes them to the main frame as notices. AddMessage only
 * stores an entry; a kMessageStackProcess command on the queue makes ShowPending take the stored
 * entries and post them. Separate locks guard the pending list, the shown groups and the history,
 * and the shell is called with none of them held.
 */
#include "viewer/ui/message_stack.h"

#include <mutex>

#include "platform/ui/window.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_engine.h"
#include "viewer/ui/command_pool_face.h"

namespace {

constexpr unsigned int kPreferencesWaitMs = 60000;

std::mutex& InstanceLock() {
  static std::mutex lock;
  return lock;
}
CMessageStack*& Instance() {
  static CMessageStack* stack = nullptr;
  return stack;
}

std::wstring Text(unsigned int id, const wchar_t* english) {
  std::wstring text = CTransEngine::GetInstance()->LoadString(id);
  return text.empty() ? english : text;
}

}  // namespace

CMessageStack::CMessageStack() : CCommandQueue("CMessageStackCommandQueue") {
  StartThread();
}

CMessageStack::~CMessageStack() {
  // Must happen here, while the lists and locks the worker uses still exist.
  StopThread(true);
}

CMessageStack* CMessageStack::GetInstance() {
  std::lock_guard<std::mutex> g(InstanceLock());
  if (!Instance()) Instance() = new CMessageStack;
  return Instance();
}

void CMessageStack::ReleaseInstance() {
  CMessageStack* stack = nullptr;
  {
    // Only the pointer is taken under the lock; deleting there would block GetInstance callers
    // until the worker ended. Pointers obtained earlier are dead afterwards.
    std::lock_guard<std::mutex> g(InstanceLock());
    stack = Instance();
    Instance() = nullptr;
  }
  delete stack;  // the destructor ends the worker and waits for it
}

void CMessageStack::AddMessage(const SMessageStackEntry& entry) {
  DebugTrace(L"\nCMessageStack::AddMessage -> %s %s\n", entry.group.c_str(), entry.id.c_str());
  if (entry.answered) MarkShown(entry.group);
  QueueMessage(entry);
}

void CMessageStack::QueueMessage(const SMessageStackEntry& entry) {
  CLock lock(&m_pendingLock);
  // An id is accepted once, even if its entry was answered: after an answered entry "7", an
  // unanswered "7" is dropped.
  if (!m_queuedIds.insert(entry.id).second) return;
  if (!entry.answered) m_pending.push_back(entry);
}

bool CMessageStack::WasShown(const std::wstring& group) {
  if (!m_showOnce) return false;
  CLock lock(&m_shownLock);
  return m_shownGroups.count(group) != 0;
}

void CMessageStack::MarkShown(const std::wstring& group) {
  CLock lock(&m_shownLock);
  m_shownGroups.insert(group);
}

void CMessageStack::AddToHistory(const SMessageStackEntry& entry) {
  CLock lock(&m_historyLock);
  m_history.emplace(entry.id, entry);
}

std::size_t CMessageStack::PendingCount() {
  CLock lock(&m_pendingLock);
  return m_pending.size();
}

int CMessageStack::OnDispatchCommand(SCommandObject* command) {
  if (command && command->code == kMessageStackProcess) ShowPending();
  return CCommandQueue::OnDispatchCommand(command);
}

void CMessageStack::ShowPending() {
  IMessageStackShell* shell = GetMessageStackShell();
  if (!shell || !shell->IsAutoFetchMode()) return;
  if (!m_preferencesRead) {
    bool once = false;
    // Failure leaves m_preferencesRead false and the entries pending, so the next process command
    // asks again.
    if (!shell->GetShowCheckoutMessageOnce(kPreferencesWaitMs, &once)) return;
    m_preferencesRead = true;
    m_showOnce = once;
  }
  std::vector<SMessageStackEntry> taken;
  {
    CLock lock(&m_pendingLock);
    taken.swap(m_pending);
  }
  const std::wstring caption = m_showOnce ? Text(4924, L"One or more studies already open!")
                                          : Text(21015, L"Study Already Open!");
  for (const SMessageStackEntry& entry : taken) {
    // With m_showOnce, two entries with text in a new group A post one notice, as the first marks
    // the group; without it both are posted.
    const bool seen = WasShown(entry.group);
    AddToHistory(entry);
    if ((m_showOnce && seen) || entry.text.empty()) continue;
    if (plat::ui::Hwnd frame = shell->GetMainFrameWindow()) {
      const std::uintptr_t text = shell->NewTextRecord(entry.text);
      const std::uintptr_t title = shell->NewTextRecord(caption);
      // A successful post hands both records to the receiver; if posting fails nobody will get
      // them, so they are freed here.
      if (!plat::ui::PostMessage(frame, kStackNoticeMessage, text,
                                 static_cast<plat::ui::win::LPARAM>(title))) {
        shell->FreeTextRecord(text);
        shell->FreeTextRecord(title);
      }
    }
    MarkShown(entry.group);
  }
}
