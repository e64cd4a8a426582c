/*
 * Turns window messages into input events and feeds them to interactors, small state machines that
 * start, track, finish or abort a gesture. OnWndMsg builds an event and DispatchEvent offers it
 * first to the running interactors, then to the graphics tree and last to the view's own
 * interactors, until one takes it without asking to pass it on. Starting an interactor registers
 * it with the manager through Activate, and finishing or aborting it calls Deactivate; both also
 * count mouse capture. The tree is visited under its lock, and deactivations from other threads
 * are posted to the view's thread. After a mouse event the manager can also pick a cursor by
 * asking which interactor a left press would start.
 */
#include "viewer/scene/interactor.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "platform/base/debug.h"
#include "platform/sync/thread.h"
#include "platform/ui/resources.h"
#include "viewer/scene/command.h"
#include "viewer/scene/graphic.h"
#include "viewer/scene/graphic_view.h"

using namespace plat::ui::win;
using plat::ui::Object;
using plat::ui::Point;

UI_IMPLEMENT_DYNAMIC(CInteractor, plat::ui::Object)
UI_IMPLEMENT_DYNAMIC(CDispatchInteractor, CInteractor)

CInternalEvent::CInternalEvent(CGraphic* graphic) {
  // The manager is found through the graphic's root view and may be null; the interactor code
  // checks for that before it calls Activate or Deactivate.
  m_manager = GetInputManagerOf(graphic);
  m_time = 0;
  m_button = 0;
}

// CInteractor

bool CInteractor::IsEnabled(CInputManager*) {
  return true;
}

// Activate and Deactivate count levels of 1000 and above as mouse capture. An override must give
// levels on the same side of 1000 for starting and for ending, or the capture count goes out of
// step.
int CInteractor::GetCaptureLevel(int) {
  return 1000;
}

void CInteractor::StartOn(Object* target, CInputEvent& event) {
  if (m_state != kRunning) Start(target, event);
}

void CInteractor::FinishOn(Object* target, CInputEvent& event) {
  if (m_state != kIdle) Finish(target, event);
}

// Returns 0 when there was nothing to cancel and 3 when the interactor was already aborted;
// otherwise it aborts and returns the state that Abort left.
int CInteractor::Cancel(CInputEvent& event) {
  if (m_state == kIdle) return 0;
  if (m_state == kAborted) return 3;
  Abort(event);
  return m_state;
}

int CInteractor::CancelInternal() {
  CInternalEvent event(m_graphic);
  return Cancel(event);
}

// The results are separate bits, so that CDispatchInteractor can OR those of its children
// together.
int CInteractor::GetStateMask() {
  if (m_state == kIdle || m_state == kAborted) return 4;
  if (IsRunning()) return 8;
  return 0;
}

HCURSOR CInteractor::GetCursor(int, int) {
  return m_cursor;
}

// Runs one step of the state machine and returns true when the event was used. Cancel is tested
// before finish, and finish before tracking, so an event that matches several of them has the
// first effect. Events are ignored while m_priority lies outside lowest to highest, both included.
bool CInteractor::OnInputEvent(CInputEvent& event, int lowest, int highest) {
  if (!IsEnabled(event.m_manager)) {
    if (m_state == kIdle) return false;
    // Being disabled in the middle of a gesture aborts it with a beep. The state then goes
    // straight to idle, so the next event does not abort again.
    if (m_state != kAborted) {
      plat::ui::MessageBeep(MB_ICONWARNING);
      Abort(event);
    }
    m_state = kIdle;
    m_target = nullptr;
    return false;
  }
  if (m_priority < lowest || m_priority > highest) return false;
  switch (m_state) {
    case kRunning:
      if (CheckCancel(event) || CheckFinish(event)) return true;
      return Track(event);
    case kLost:
      if (CheckCancel(event) || CheckFinish(event)) return true;
      return TrackOutside(event);
    // An aborted interactor rests in this state until its next event, which both resets it and may
    // start a new gesture.
    case kAborted:
      m_state = kIdle;
      m_target = nullptr;
      return TryStart(event);
    default:
      return TryStart(event);
  }
}

// A dry run of TryStart: it makes the same checks but changes no state, so it can be used to
// choose a cursor. A non-idle interactor, even an aborted one, is not offered.
CInteractor* CInteractor::GetInteractorToStart(CInputEvent& event, int lowest, int highest,
                                               IInteractorFilter* filter) {
  if (filter && !filter->Accept(this)) return nullptr;
  if (!IsEnabled(event.m_manager)) return nullptr;
  if (m_priority < lowest || m_priority > highest) return nullptr;
  if (m_state != kIdle) return nullptr;
  if (!IsStartEvent(event)) return nullptr;
  return GetStartTarget(event) ? this : nullptr;
}

CInteractor* CInteractor::GetAt(int) {
  return nullptr;
}

// The graphic passed in is used to find the input manager, so this must be called while the
// graphic can still be traced to its view.
void CInteractor::Disconnect(CGraphic* graphic) {
  if (!IsRunning()) return;
  CInternalEvent event(graphic);
  Abort(event);
}

// The event's point is in the coordinates of the current graphic's parent and is converted before
// the hit test. Without a current graphic, as for view interactors, this default finds no target,
// so those need an override to start.
Object* CInteractor::GetStartTarget(CInputEvent& event) {
  CGraphic* g = event.m_current;
  if (!g) return nullptr;
  const Point p = g->PointFromParent(event.m_point.x, event.m_point.y);
  return g->HitTest(p.x, p.y) ? g : nullptr;
}

Object* CInteractor::GetTarget(CInputEvent&) {
  return m_target;
}

bool CInteractor::IsCancelEvent(CInputEvent&) {
  return false;
}

bool CInteractor::TryStart(CInputEvent& event) {
  if (!IsStartEvent(event)) return false;
  Object* t = GetStartTarget(event);
  if (!t) return false;
  Start(t, event);
  return true;
}

bool CInteractor::CheckFinish(CInputEvent& event) {
  if (!IsFinishEvent(event)) return false;
  Object* t = GetTarget(event);
  // Leave or Enter is called first when the target changed with this very event, so overrides see
  // the crossing before Finish. Finish itself may get a null target.
  if (m_state == kRunning && !t) Leave(t, event);
  if (m_state == kLost && t) Enter(t, event);
  Finish(t, event);
  return true;
}

bool CInteractor::CheckCancel(CInputEvent& event) {
  if (!IsCancelEvent(event)) return false;
  Abort(event);
  return true;
}

bool CInteractor::Track(CInputEvent& event) {
  Object* t = GetTarget(event);
  if (t)
    Move(t, event);
  else
    Leave(nullptr, event);
  return true;
}

// Outside the target, events are not consumed. On return, Enter brings back the running state and
// Move handles the same event, so that the position is not lost.
bool CInteractor::TrackOutside(CInputEvent& event) {
  Object* t = GetTarget(event);
  if (!t) return false;
  Enter(t, event);
  Move(t, event);
  return true;
}

// The state is set before the manager is told. Overrides that replace this must still call it, or
// the interactor is not registered for further events and gets no capture.
void CInteractor::Start(Object* target, CInputEvent& event) {
  m_state = kRunning;
  m_target = target;
  if (event.m_manager) event.m_manager->Activate(this, GetCaptureLevel(kRunning));
}

void CInteractor::Move(Object*, CInputEvent&) {}

void CInteractor::Finish(Object*, CInputEvent& event) {
  m_state = kIdle;
  if (event.m_manager) event.m_manager->Deactivate(this, GetCaptureLevel(kIdle));
  m_target = nullptr;
}

void CInteractor::Leave(Object*, CInputEvent&) {
  m_state = kLost;
}

void CInteractor::Enter(Object*, CInputEvent&) {
  m_state = kRunning;
}

// Unlike Finish, this keeps m_target; OnInputEvent clears it when it leaves the aborted state.
void CInteractor::Abort(CInputEvent& event) {
  m_state = kAborted;
  if (event.m_manager) event.m_manager->Deactivate(this, GetCaptureLevel(kAborted));
}

// CDispatchInteractor

CDispatchInteractor::CDispatchInteractor(int capacity) {
  m_children.reserve(static_cast<std::size_t>(std::max(capacity, 0)));
}

CDispatchInteractor::~CDispatchInteractor() = default;

// Children that shared the old graphic follow to the new one, while those given a graphic of their
// own keep it.
void CDispatchInteractor::SetGraphic(CGraphic* graphic) {
  CGraphic* old = m_graphic;
  m_graphic = graphic;
  if (old == graphic) return;
  for (auto& child : m_children)
    if (child->GetGraphic() == old) child->SetGraphic(graphic);
}

// The union of the children's bits: one idle child (4) and one running child (8) give 12. Without
// children the mask is 0.
int CDispatchInteractor::GetStateMask() {
  int mask = 0;
  for (auto& child : m_children) mask |= child->GetStateMask();
  return mask;
}

bool CDispatchInteractor::OnInputEvent(CInputEvent& event, int lowest, int highest) {
  // The copy holds references, so a handler may add or remove children while the loop runs.
  const auto children = m_children;
  try {
    for (auto& child : children) {
      // Running children are skipped because the manager already serves them from its active list;
      // without this they would see the same event twice.
      if (child->IsRunning()) continue;
      event.m_passOn = false;
      // A child that handled the event but set m_passOn does not stop the loop. If no child keeps
      // the event the result is false, even when some reacted to it.
      if (child->OnInputEvent(event, lowest, highest) && !event.m_passOn) return true;
    }
  } catch (...) {
    plat::DebugOutput(L"UNHANDLED EXCEPTION in CDispatchInteractor::OnInputEvent\n");
  }
  return false;
}

CInteractor* CDispatchInteractor::GetInteractorToStart(CInputEvent& event, int lowest, int highest,
                                                       IInteractorFilter* filter) {
  const auto children = m_children;
  try {
    for (auto& child : children) {
      if (child->GetState() != kIdle) continue;
      if (CInteractor* found = child->GetInteractorToStart(event, lowest, highest, filter))
        return found;
    }
  } catch (...) {
    plat::DebugOutput(L"UNHANDLED EXCPETION in CDispatchInteractor::GetInteractorToStart\n");
  }
  return nullptr;
}

CInteractor* CDispatchInteractor::GetAt(int index) {
  // An index out of range, including a negative one, throws std::out_of_range, unlike the base
  // class, which returns null.
  return m_children.at(static_cast<std::size_t>(index)).get();
}

void CDispatchInteractor::Add(CInteractor* interactor) {
  if (interactor) m_children.emplace_back(interactor);
}

// Removes the half-open range from first up to but not including last, after clamping both. With 5
// children, (3, 9) removes the last two, and (4, 2) becomes (4, 4) and removes nothing.
void CDispatchInteractor::RemoveRange(int first, int last) {
  const int size = static_cast<int>(m_children.size());
  first = std::clamp(first, 0, size);
  last = std::clamp(last, first, size);
  m_children.erase(m_children.begin() + first, m_children.begin() + last);
}

void CDispatchInteractor::Remove(CInteractor* interactor) {
  // Add does not look for duplicates, so each occurrence is removed here.
  std::erase_if(m_children, [&](const cfc::ref<CInteractor>& c) { return c.get() == interactor; });
}

void CDispatchInteractor::RemoveAll() {
  m_children.clear();
}

void CDispatchInteractor::Disconnect(CGraphic* graphic) {
  const auto children = m_children;
  try {
    for (auto& child : children) child->Disconnect(graphic);
  } catch (...) {
    plat::DebugOutput(L"UNHANDLED EXCPETION in CDispatchInteractor::Disconnect\n");
  }
}

// CInputManager

CInputManager::CInputManager(CGraphicView* view) : m_view(view) {}

CInputManager::CInputManager() = default;

CInputManager::~CInputManager() {
  m_commands.clear();
  m_viewInteractors.clear();
  m_active.clear();
}

// The manager's own commands come first, so an id registered here hides a global command with the
// same id.
CCommand* CInputManager::FindCommand(std::uint32_t id) {
  auto it = m_commands.find(id);
  if (it != m_commands.end()) return it->second.get();
  return FindGlobalCommand(id);
}

void CInputManager::Activate(CInteractor* interactor, int level) {
  m_active.emplace_back(interactor);
  // Capture is taken when the count leaves 0; further capturing interactors just raise it.
  if (level >= 1000 && m_captureCount++ == 0 && m_view) plat::ui::SetCapture(m_view->m_hWnd);
}

namespace {
// Carries deactivations posted from other threads to the view window's thread.
UINT DeactivateMessage() {
  // Registering a name gives a message number that does not collide with the window's other
  // messages. The static keeps it after the first call.
  static const UINT message = plat::ui::RegisterWindowMessage(L"ZorSceneDeactivate");
  return message;
}
}  // namespace

// With no view, no window or a handle that no longer names a window there is no thread to hand
// over to, so the caller's thread counts as the right one.
bool CInputManager::OnViewThread() const {
  if (!m_view || !m_view->m_hWnd) return true;
  const DWORD owner = plat::ui::GetWindowThreadProcessId(m_view->m_hWnd, nullptr);
  return owner == 0 || owner == plat::CurrentThreadId();
}

int CInputManager::GetPendingDeactivations() {
  std::lock_guard<std::mutex> hold(m_pendingLock);
  return static_cast<int>(m_pending.size());
}

void CInputManager::RunPendingDeactivations() {
  std::vector<SPendingDeactivation> pending;
  {
    // The queue is swapped out so that the lock is free while Deactivate runs. Deactivate may take
    // the same lock, and std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> hold(m_pendingLock);
    pending.swap(m_pending);
  }
  for (auto& p : pending) Deactivate(p.interactor.get(), p.level);
}

void CInputManager::Deactivate(CInteractor* interactor, int level) {
  // Mouse capture belongs to the thread of the window, and ReleaseCapture has no effect on it from
  // elsewhere. The request is therefore queued, with a reference that keeps the interactor alive,
  // and OnWndMsg carries it out when the posted message arrives.
  if (!OnViewThread()) {
    {
      std::lock_guard<std::mutex> hold(m_pendingLock);
      m_pending.push_back(SPendingDeactivation{cfc::ref<CInteractor>(interactor), level});
    }
    plat::ui::PostMessage(m_view->m_hWnd, DeactivateMessage(), 0, 0);
    return;
  }
  // During a dispatch the entry stays in m_active, because DispatchEvent walks that list by index;
  // it removes stopped interactors itself afterwards.
  if (!m_busy) {
    auto it = std::find_if(m_active.begin(), m_active.end(),
                           [&](const cfc::ref<CInteractor>& c) { return c.get() == interactor; });
    if (it != m_active.end()) m_active.erase(it);
  }
  // The old count is compared: with two capturing interactors the first call lowers 2 to 1 and
  // keeps the capture, and the second sees 1 and releases it.
  if (level >= 1000 && m_captureCount-- == 1) plat::ui::ReleaseCapture();
}

void CInputManager::ClearActive() {
  m_active.clear();
}

namespace {

// Locks the tree of the view's root for the life of the object. The wait is limited by
// kTreeLockTimeOut, so users that touch the tree must check IsTimeOut() first. The order of the
// members matters, since lock is initialized from root.
struct SRootLock {
  explicit SRootLock(CGraphicView* view)
      : root(view ? view->GetRoot() : nullptr),
        lock(root ? root->GetLock() : nullptr, kTreeLockTimeOut) {}
  CRootGraphic* root;
  CLock lock;
};

// Translates a mouse message into an event kind and a button: 0 left, 1 right, 2 middle and 255
// when no button is involved. For other messages it returns false and leaves both outputs
// untouched.
bool IsMouseMessage(UINT message, std::int32_t* kind, std::uint8_t* button) {
  switch (message) {
    case WM_MOUSEMOVE:
      *kind = 1;
      *button = 255;
      return true;
    case WM_LBUTTONDOWN:
      *kind = 2;
      *button = 0;
      return true;
    case WM_LBUTTONUP:
      *kind = 3;
      *button = 0;
      return true;
    case WM_LBUTTONDBLCLK:
      *kind = 4;
      *button = 0;
      return true;
    case WM_RBUTTONDOWN:
      *kind = 2;
      *button = 1;
      return true;
    case WM_RBUTTONUP:
      *kind = 3;
      *button = 1;
      return true;
    case WM_RBUTTONDBLCLK:
      *kind = 4;
      *button = 1;
      return true;
    case WM_MBUTTONDOWN:
      *kind = 2;
      *button = 2;
      return true;
    case WM_MBUTTONUP:
      *kind = 3;
      *button = 2;
      return true;
    case WM_MBUTTONDBLCLK:
      *kind = 4;
      *button = 2;
      return true;
    case WM_MOUSEWHEEL:
      *kind = 7;
      *button = 255;
      return true;
    case WM_MOUSEHOVER:
      *kind = 6;
      *button = 255;
      return true;
    case WM_MOUSELEAVE:
      *kind = 5;
      *button = 255;
      return true;
    default:
      return false;
  }
}

}  // namespace

BOOL CInputManager::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == DeactivateMessage()) {
    RunPendingDeactivations();
    if (pResult) *pResult = 0;
    return TRUE;
  }
  std::int32_t kind = 0;
  std::uint8_t button = 255;
  if (!IsMouseMessage(message, &kind, &button))
    return plat::ui::Window::OnWndMsg(message, wParam, lParam, pResult);
  CMouseEvent event;
  event.m_manager = this;
  event.m_view = m_view;
  event.m_keyFlags = static_cast<std::uint32_t>(LOWORD(wParam));
  event.m_time = plat::ui::GetMessageTime();
  // The signed macros are needed because coordinates can be negative, for example while the mouse
  // is captured and outside the window.
  Point p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (message == WM_MOUSEWHEEL) {
    // Wheel messages carry screen coordinates, while the other mouse messages with a position use
    // client ones.
    if (m_view) plat::ui::ScreenToClient(m_view->m_hWnd, &p);
    // The high word is signed; without the cast a backward notch of -120 would read as 65416.
    event.m_wheelDelta = static_cast<std::int16_t>(HIWORD(wParam));
  }
  event.m_client = event.m_point = p;
  event.m_kind = kind;
  event.m_button = button;
  const bool handled = DispatchEvent(event);
  if (pResult) *pResult = 0;
  // The cursor is chosen after the dispatch, so that it reflects gestures this event started or
  // ended.
  if (m_cursorTracking) ChooseCursorAfter(event);
  return handled ? TRUE : FALSE;
}

// Builds a pretended left press at the same place and passes it to UpdateCursor, so the cursor
// shows what a click would do there. Nothing is started by it. If the tree lock times out, the
// cursor stays as it is.
void CInputManager::ChooseCursorAfter(const CInputEvent& message) {
  CMouseEvent event;
  event.m_manager = this;
  event.m_view = m_view;
  event.m_keyFlags = message.m_keyFlags | MK_LBUTTON;
  event.m_time = message.m_time;
  event.m_client = event.m_point = message.m_client;
  event.m_kind = CInputEvent::kButtonDown;
  event.m_button = CInputEvent::kLeft;
  SRootLock held(m_view);
  if (held.lock.IsTimeOut()) {
    TraceTreeLockTimeOut("UpdateCursor");
    return;
  }
  UpdateCursor(event);
}

bool CInputManager::DispatchEvent(CInputEvent& event) {
  // An event that arrives while a handler is still running is refused rather than nested. For that
  // reason every way out below has to reset m_busy.
  if (m_busy) return false;
  m_busy = true;
  bool handled = false;
  try {
    // The size is read again on each turn and the entry is copied, because a handler may start
    // another interactor, which appends to m_active and can move its storage.
    for (std::size_t i = 0; i < m_active.size(); ++i) {
      cfc::ref<CInteractor> entry = m_active[i];
      // Other threads abort interactors under the tree lock (by removing their graphics).
      SRootLock held(m_view);
      if (held.lock.IsTimeOut()) {
        TraceTreeLockTimeOut("DispatchEvent");
        // A busy tree costs this interactor the event; the remaining ones still get their try.
        continue;
      }
      // Tested under the lock, since another thread may have aborted the interactor while this one
      // waited.
      if (!entry->IsRunning()) continue;
      event.m_passOn = false;
      if (entry->OnInputEvent(event, 0, INT_MAX) && !event.m_passOn) {
        m_busy = false;
        return true;
      }
    }
    {
      SRootLock held(m_view);
      // Makes up for the removals that Deactivate left out while m_busy was set. An event consumed
      // above returns before this point; stopped entries then stay until a later dispatch, and the
      // running test skips them.
      std::erase_if(m_active, [](const cfc::ref<CInteractor>& c) { return !c->IsRunning(); });
    }
    if (CRootGraphic* root = m_view ? m_view->GetRoot() : nullptr) {
      // Declared before the lock so that it is destroyed after it: the root stays alive until its
      // lock has been released.
      cfc::ref<CRootGraphic> keep(root);
      SRootLock held(m_view);
      if (held.lock.IsTimeOut()) {
        TraceTreeLockTimeOut("DispatchEvent");
      } else {
        event.m_passOn = false;
        // Handlers may have moved m_point into other coordinates, so each stage starts again from
        // the client position.
        event.m_point = event.m_client;
        if (root->DispatchInput(event)) {
          if (!event.m_passOn) {
            m_busy = false;
            return true;
          }
          handled = true;
        }
      }
    }
    // View interactors work on a copy of the list, so handlers may register more of them, and they
    // run without the tree lock.
    const auto viewInteractors = m_viewInteractors;
    for (auto& interactor : viewInteractors) {
      event.m_passOn = false;
      event.m_current = nullptr;
      event.m_point = event.m_client;
      if (interactor->OnInputEvent(event, 0, INT_MAX)) {
        if (!event.m_passOn) {
          m_busy = false;
          return true;
        }
        handled = true;
      }
    }
  } catch (...) {
    // An exception ends the dispatch but does not leave this function; the result is whatever had
    // been handled so far.
    plat::DebugOutput(L"CRITICAL ERROR: exception during dispatch");
  }
  m_busy = false;
  return handled;
}

namespace {
struct SForegroundFilter final : IInteractorFilter {
  bool Accept(CInteractor* interactor) override { return !interactor->IsBackground(); }
};
}  // namespace

void CInputManager::UpdateCursor(CInputEvent& event) {
  // While a foreground gesture is running, it keeps the cursor it has.
  for (auto& entry : m_active)
    if (entry->IsRunning() && !entry->IsBackground()) return;
  SForegroundFilter filter;
  CInteractor* r = ChooseCursorInteractor(event, &filter);
  HCURSOR cursor = nullptr;
  if (r) {
    Point p = event.m_client;
    // GetCursor expects the graphic's own coordinates, or client coordinates when the interactor
    // has no graphic.
    if (CGraphic* g = r->GetGraphic()) p = g->ViewToLocal(p.x, p.y);
    cursor = r->GetCursor(p.x, p.y);
  }
  // If no interactor was found the cursor is null, which SetViewCursor turns into the arrow.
  if (cursor != GetViewCursor()) SetViewCursor(cursor);
}

// Asks in the same order as a dispatch, the graphics tree before the view's interactors, so the
// cursor matches the interactor that would react. The caller holds the tree lock.
CInteractor* CInputManager::ChooseCursorInteractor(CInputEvent& event, IInteractorFilter* filter) {
  try {
    if (CRootGraphic* root = m_view ? m_view->GetRoot() : nullptr) {
      event.m_point = event.m_client;
      if (CInteractor* found = root->FindInteractorToStart(event, filter)) return found;
    }
    for (auto& interactor : m_viewInteractors) {
      event.m_current = nullptr;
      event.m_point = event.m_client;
      if (CInteractor* found = interactor->GetInteractorToStart(event, 0, INT_MAX, filter))
        return found;
    }
  } catch (...) {
    plat::DebugOutput(L"CRITICAL ERROR: exception during choosing mouse cursor");
  }
  return nullptr;
}

void CInputManager::AddViewInteractor(CInteractor* interactor) {
  if (!interactor) return;
  for (auto& existing : m_viewInteractors)
    if (existing.get() == interactor) return;
  m_viewInteractors.emplace_back(interactor);
}

void CInputManager::RegisterCommand(std::uint32_t id, CCommand* command) {
  m_commands[id] = command;
}

// ThreadProc is called directly, so the command runs on the caller's thread and this returns when
// it is done.
bool CInputManager::ActivateCommand(std::uint32_t id) {
  CCommand* command = FindCommand(id);
  if (!command) return false;
  command->ThreadProc();
  return true;
}

bool CInputManager::DeactivateCommand(std::uint32_t id) {
  CCommand* command = FindCommand(id);
  if (!command) return false;
  command->RestoreCursor();
  return true;
}

// Offers the message to each own command and to the global ones, without stopping at the first
// that answers. The base window is asked just when none of them did.
BOOL CInputManager::OnCmdMsg(UINT nID, int nCode, void* pExtra,
                             plat::ui::CmdHandlerInfo* pHandlerInfo) {
  bool any = false;
  // Commands are copied with references first, since a handler might register commands and change
  // the map during the loop.
  std::vector<cfc::ref<CCommand>> own;
  for (auto& [id, command] : m_commands) own.push_back(command);
  for (auto& command : own)
    if (command->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) any = true;
  if (RouteToGlobalCommands(nID, nCode, pExtra, pHandlerInfo)) any = true;
  if (any) return TRUE;
  return plat::ui::Window::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

bool IsCommandActive(CInputManager* manager, std::uint32_t id) {
  CCommand* command = manager ? manager->FindCommand(id) : FindGlobalCommand(id);
  return command && command->IsActive();
}

bool IsCommandDisabled(CInputManager* manager, std::uint32_t id) {
  CCommand* command = manager ? manager->FindCommand(id) : FindGlobalCommand(id);
  return command && command->IsDisabled();
}

CInputManager* GetInputManager(CGraphicView* view) {
  return view ? view->GetInputManager() : nullptr;
}

CInputManager* GetInputManagerOf(CGraphic* graphic) {
  return GetInputManager(CGraphic::GetRootView(graphic));
}

// Cursors

namespace {
std::mutex g_cursorCacheLock;
// Kept to the very end of the process (never destroyed): the cursors live as long.
std::map<std::uint16_t, HCURSOR>& CursorCache() {
  static auto* cache = new std::map<std::uint16_t, HCURSOR>;
  return *cache;
}
HCURSOR g_viewCursor = nullptr;
HCURSOR g_arrowCursor = nullptr;
}  // namespace

HCURSOR LoadCachedCursor(std::uint16_t resourceId) {
  std::lock_guard<std::mutex> hold(g_cursorCacheLock);
  auto& cache = CursorCache();
  auto it = cache.find(resourceId);
  if (it != cache.end()) return it->second;
  HCURSOR cursor = plat::ui::LoadCursor(plat::ui::GetModuleHandle(nullptr),
                                        plat::ui::win::MAKEINTRESOURCE(resourceId));
  // A failed load is not stored, so the next call tries again.
  if (cursor) cache[resourceId] = cursor;
  return cursor;
}

HCURSOR GetArrowCursor() {
  if (!g_arrowCursor)
    g_arrowCursor = plat::ui::LoadCursor(nullptr, plat::ui::win::MAKEINTRESOURCE(IDC_ARROW));
  return g_arrowCursor;
}

// Null makes the next GetArrowCursor() load the system arrow again. The cursor on screen does not
// change until the next SetViewCursor call that gets past its equality test.
void SetArrowCursor(HCURSOR cursor) {
  g_arrowCursor = cursor;
}

// Null stands for the arrow. The stored value is then the arrow's handle, so a later null differs
// from it and sets the arrow again.
void SetViewCursor(HCURSOR cursor) {
  if (cursor == g_viewCursor) return;
  g_viewCursor = cursor ? cursor : GetArrowCursor();
  plat::ui::SetCursor(g_viewCursor);
}

HCURSOR GetViewCursor() {
  return g_viewCursor;
}
