/*
 * Keeps the application's show command and announces its changes, and keeps the registry of open
 * modal pop-ups. A new window state goes through SetShowCmd to the registered listeners in two
 * passes; a window's listener posts the command to its own window, whose handler then calls
 * ApplyAppShowCmd. Separately, CloseAllModalPopUps takes the newest pop-up, asks it to close and
 * waits for the event that UnregisterModalPopUp sets. Listeners and pop-ups have separate locks,
 * and both listener callbacks and the wait for a pop-up run with this code's hold on its lock
 * released.
 */
#include "viewer/core/app_visibility.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/sync/waitable.h"
#include "platform/ui/window.h"

using namespace plat::ui;

// --- Visibility and its listeners -----------------------------------------------------------

namespace {

// Guards the listener list and the stored show command. Being recursive, it can be taken again by
// a thread that holds it.
std::recursive_mutex& ListenerLock() {
  static std::recursive_mutex lock;
  return lock;
}
std::vector<CAppStateListener*>& Listeners() {
  static std::vector<CAppStateListener*> list;
  return list;
}
// Callers loop over a copy, so a callback can register or unregister listeners without
// invalidating the loop.
std::vector<CAppStateListener*> ListenersCopy() {
  std::lock_guard<std::recursive_mutex> g(ListenerLock());
  return Listeners();
}

std::mutex g_instanceLock;
std::atomic<CAppVisibility*> g_visibility{nullptr};

}  // namespace

void RegisterAppStateListener(CAppStateListener* listener) {
  if (!listener) return;
  std::lock_guard<std::recursive_mutex> g(ListenerLock());
  auto& list = Listeners();
  if (std::find(list.begin(), list.end(), listener) == list.end()) list.push_back(listener);
}

void UnregisterAppStateListener(CAppStateListener* listener) {
  std::lock_guard<std::recursive_mutex> g(ListenerLock());
  auto& list = Listeners();
  list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

CAppVisibility* CAppVisibility::GetInstance(bool create) {
  CAppVisibility* v = g_visibility.load();
  if (v || !create) return v;
  std::lock_guard<std::mutex> g(g_instanceLock);
  // Checked again under the lock: another thread may have created the instance since the first
  // load.
  if (!g_visibility.load()) g_visibility.store(new CAppVisibility);
  return g_visibility.load();
}

void CAppVisibility::ReleaseInstance() {
  std::lock_guard<std::mutex> g(g_instanceLock);
  // The pointer is cleared before the delete, so GetInstance no longer hands out the dying object.
  delete g_visibility.exchange(nullptr);
}

CAppVisibility::~CAppVisibility() = default;

int CAppVisibility::GetShowCmd() {
  std::lock_guard<std::recursive_mutex> g(ListenerLock());
  return m_showCmd;
}

int CAppVisibility::SetShowCmd(int showCmd) {
  {
    std::lock_guard<std::recursive_mutex> g(ListenerLock());
    if (showCmd == m_showCmd) return 0;
    m_showCmd = showCmd;
  }
  int answer = 0;
  // A non-zero answer does not stop this pass: answers 0, 7, 3 reach all three listeners and
  // return 7. It skips the second pass, but the new command stays stored.
  for (CAppStateListener* l : ListenersCopy()) {
    const int r = l->OnAppStateChanging(showCmd);
    if (r && !answer) answer = r;
  }
  if (answer) return answer;
  // Copied afresh, so listeners registered during the first pass are told as well.
  for (CAppStateListener* l : ListenersCopy()) {
    const int r = l->OnAppStateChanged(showCmd);
    if (r && !answer) answer = r;
  }
  return answer;
}

void CAppVisibility::SetNoActivate(bool noActivate) {
  m_noActivate = noActivate;
}

int CAppVisibility::OnWindowStateChanged(const SWindowStateRecord& record) {
  // The listeners' answer is dropped: the state manager is told 0 whatever they return.
  SetShowCmd(!record.visible ? win::SW_HIDE : m_noActivate ? win::SW_SHOWNA : win::SW_SHOW);
  return 0;
}

bool IsApplicationHidden() {
  CAppVisibility* v = CAppVisibility::GetInstance(false);
  return v && v->GetShowCmd() == 0;
}

// --- The listener mix-in --------------------------------------------------------------------

CZorAppWnd::CZorAppWnd(Hwnd* handleMember) : m_phWnd(handleMember) {
  // Registers only if the visibility instance already exists, so that must be created before the
  // windows that are to follow it. The destructor can unregister regardless, as removing an absent
  // listener does nothing.
  if (CAppVisibility::GetInstance(false)) RegisterAppStateListener(this);
}

CZorAppWnd::~CZorAppWnd() {
  UnregisterAppStateListener(this);
}

int CZorAppWnd::OnAppStateChanging(int showCmd) {
  const Hwnd h = *m_phWnd;
  if (!IsWindow(h)) return 0;
  // PeekMessage sees only the calling thread's messages, so the loop below handles the command at
  // once for a window of this thread; a window of another thread gets it from its own message
  // loop.
  PostMessage(h, CAppVisibility::WM_APP_SHOW_CMD, static_cast<win::WPARAM>(showCmd), 0);
  win::MSG msg;
  while (PeekMessage(&msg, h, 0, 0, win::PM_REMOVE)) DispatchMessage(&msg);
  return 0;
}

int CZorAppWnd::OnAppStateChanged(int) {
  return 0;
}

void CZorAppWnd::ApplyAppShowCmd(int showCmd) {
  const Hwnd h = *m_phWnd;
  if (!IsWindow(h)) return;
  if (showCmd == 0) {
    // Marks only a window that was showing; a repeated hide leaves the mark as it was.
    if (IsWindowVisible(h)) m_hiddenByApp = true;
    ShowWindow(h, win::SW_HIDE);
    return;
  }
  m_hiddenByApp = false;
  ShowWindow(h, showCmd);
}

// --- Modal pop-ups --------------------------------------------------------------------------

void CModalPopUp::GetTitle(std::wstring* title) {
  if (!title) return;
  const Hwnd h = *m_phWnd;
  *title = IsWindow(h) ? GetWindowText(h) : std::wstring();
}

bool CModalPopUp::Close() {
  const Hwnd h = *m_phWnd;
  if (!IsWindow(h)) return false;
  SendCloseRequest(h);
  return true;
}

bool CModalPopUp::IsOpen() {
  return IsWindow(*m_phWnd) != 0;
}

bool SendCloseRequest(Hwnd hwnd) {
  // The close-all sends while it holds the registry; a window whose thread is at that moment
  // unregistering (waiting for the registry) answers late, so the send is bounded and the
  // close-all goes on to wait for the pop-up's close event.
  win::DWORD_PTR result = 0;
  // False means the send failed or took longer than a second. Close ignores this and reports true
  // once the window exists.
  return SendMessageTimeout(hwnd, win::WM_CLOSE, 0, 0, win::SMTO_NORMAL, 1000, &result) != 0;
}

namespace {

struct Registry {
  std::recursive_mutex lock;
  // In order of registration, newest last.
  std::vector<CModalPopUp*> list;
  // Shared, because the close-all goes on waiting on an event after it has let go of the lock.
  std::map<CModalPopUp*, std::shared_ptr<plat::Event>> events;
  // 1 while a close-all runs, else 0.
  std::atomic<int> closing{0};
  std::atomic<bool> honourRefusals{true};
};

Registry& Reg() {
  static Registry r;
  return r;
}

void RemoveFromList(std::vector<CModalPopUp*>& list, CModalPopUp* p) {
  list.erase(std::remove(list.begin(), list.end(), p), list.end());
}

}  // namespace

bool RegisterModalPopUp(ModalPopUpSlot* slot, CModalPopUp* popUp) {
  Registry& r = Reg();
  std::lock_guard<std::recursive_mutex> g(r.lock);
  if (popUp) {
    // Registering again moves the pop-up to the end, as the newest, instead of listing it twice.
    RemoveFromList(r.list, popUp);
    r.list.push_back(popUp);
    popUp->m_registeredAt = plat::TickCount();
    r.events[popUp] = std::make_shared<plat::Event>(false, false);
    if (slot) *slot = popUp;
  }
  return true;
}

void UnregisterModalPopUp(ModalPopUpSlot* slot) {
  if (!slot) return;
  Registry& r = Reg();
  std::lock_guard<std::recursive_mutex> g(r.lock);
  if (CModalPopUp* p = *slot) {
    RemoveFromList(r.list, p);
    auto it = r.events.find(p);
    if (it != r.events.end()) {
      it->second->Set();
      // During a close-all the entry stays in the map; the close-all erases it after its wait.
      if (!r.closing.load()) r.events.erase(it);
    }
  }
  *slot = nullptr;
}

int CloseAllModalPopUps(std::uint32_t timeoutMs) {
  Registry& r = Reg();
  int expected = 0;
  // Lets one close-all run at a time; a second caller gets 3 at once.
  if (!r.closing.compare_exchange_strong(expected, 1)) return 3;
  const bool infinite = timeoutMs == INFINITE;
  const std::uint32_t start = plat::TickCount();
  int result = 2;
  std::unique_lock<std::recursive_mutex> lock(r.lock);
  for (;;) {
    if (r.list.empty()) {
      result = 2;
      break;
    }
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. The limit is tested once per round, so a wait or sleep in progress can overrun it.
    if (!infinite && plat::TickCount() - start > timeoutMs) {
      result = 0;
      break;
    }
    CModalPopUp* p = r.list.back();
    if (!p) {
      r.list.pop_back();
      continue;
    }
    if (!p->IsOpen()) {
      if (plat::TickCount() - p->m_registeredAt >= 10000) {
        RemoveFromList(r.list, p);  // stale: its window never opened
        continue;
      }
      // Registered but without a window yet. A caller with at least 5 seconds sleeps unlocked, so
      // that other threads can use the registry meanwhile; a shorter limit gives up as busy.
      if (infinite || timeoutMs >= 5000) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        lock.lock();
        continue;
      }
      result = 3;
      break;
    }
    if (!p->CanClose() && r.honourRefusals.load()) {
      result = 1;
      break;
    }
    p->Close();
    auto it = r.events.find(p);
    if (it == r.events.end()) continue;
    std::shared_ptr<plat::Event> event = it->second;
    // Must be released before the wait: unregistering needs this lock to set the event, and would
    // otherwise be held up until the wait timed out.
    lock.unlock();
    const DWORD w = event->Wait(1000);
    lock.lock();
    if (w != WAIT_OBJECT_0) continue;  // ask the same pop-up again
    auto again = r.events.find(p);
    // A pop-up registered again during the wait has a new event under the same key, and that entry
    // must stay.
    if (again != r.events.end() && again->second == event) r.events.erase(again);
  }
  if (result == 2 || result == 1) r.events.clear();
  lock.unlock();
  r.closing.store(0);
  return result;
}

// Asks about refusals whether or not the close-all currently honours them.
bool AnyModalPopUpRefusesClose() {
  Registry& r = Reg();
  std::lock_guard<std::recursive_mutex> g(r.lock);
  for (CModalPopUp* p : r.list)
    if (p && !p->CanClose()) return true;
  return false;
}

// Takes effect even during a running close-all, which reads the switch again whenever a pop-up
// refuses.
void SetHonourPopUpRefusals(bool honour) {
  Reg().honourRefusals.store(honour);
}
