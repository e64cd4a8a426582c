/*
 * Carries blocks of data from a drag source to a registered window that accepts them, or to the
 * clipboard. DataSource fills a store that copies of a data object share, and DropTarget enters
 * itself in a process-wide map keyed by window. DoDragDrop captures the mouse with a hidden window
 * and pumps messages, turning the cursor's position into enter, over and leave calls on the target
 * found in that map; the effect returned picks the cursor. When the source says drop, the last
 * effect decides between the drop calls and a leave. Neither the store's lock nor the map's is
 * held while a target is called.
 */
#include "platform/ui/controls/dragdrop.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/ui/clipboard.h"
#include "platform/ui/internal.h"
#include "platform/ui/wnd.h"

namespace plat::ui {

using namespace win;

namespace detail {
void NotifyModalLoop(Hwnd hwnd);
}  // namespace detail

// The blocks in the order they were first cached. CacheData replaces an existing entry, so a
// format occurs at most once.
struct DataObject::Store {
  std::mutex m;
  std::vector<std::pair<UINT, std::vector<std::uint8_t>>> formats;
};

DataObject::DataObject() : store_(std::make_shared<Store>()) {}

bool DataObject::IsDataAvailable(UINT format) const {
  std::lock_guard<std::mutex> g(store_->m);
  for (auto& f : store_->formats)
    if (f.first == format) return true;
  return false;
}

// The pointer leads into the store and the lock is gone on return, so it holds only until the
// store next changes: adding another format can move the vectors too.
const std::vector<std::uint8_t>* DataObject::GetBytes(UINT format) const {
  std::lock_guard<std::mutex> g(store_->m);
  for (auto& f : store_->formats)
    if (f.first == format) return &f.second;
  return nullptr;
}

HANDLE DataObject::GetGlobalData(UINT format) const {
  const std::vector<std::uint8_t>* b = GetBytes(format);
  if (!b) return nullptr;
  // At least one byte is allocated, so a format that is present but empty still gives a block
  // instead of null.
  HANDLE h = GlobalAlloc(GMEM_MOVEABLE, std::max<std::size_t>(b->size(), 1));
  if (!h) return nullptr;
  if (!b->empty()) std::memcpy(GlobalLock(h), b->data(), b->size());
  GlobalUnlock(h);
  return h;
}

std::vector<UINT> DataObject::Formats() const {
  std::lock_guard<std::mutex> g(store_->m);
  std::vector<UINT> v;
  for (auto& f : store_->formats) v.push_back(f.first);
  return v;
}

void DataSource::CacheData(UINT format, const void* data, std::size_t size) {
  // The copy is made before the lock is taken. Null data with a size gives that many zero bytes.
  std::vector<std::uint8_t> bytes(size);
  if (size && data) std::memcpy(bytes.data(), data, size);
  std::lock_guard<std::mutex> g(store_->m);
  for (auto& f : store_->formats)
    if (f.first == format) {
      f.second = std::move(bytes);
      return;
    }
  store_->formats.emplace_back(format, std::move(bytes));
}

void DataSource::CacheGlobalData(UINT format, HANDLE block) {
  if (!block) return;
  // The size is what GlobalSize reports for the block. The block is freed once copied, so the
  // caller must not touch it afterwards.
  const std::size_t n = GlobalSize(block);
  CacheData(format, GlobalLock(block), n);
  GlobalUnlock(block);
  GlobalFree(block);
}

void DataSource::Empty() {
  std::lock_guard<std::mutex> g(store_->m);
  store_->formats.clear();
}

BOOL DataSource::SetClipboard() {
  if (!OpenClipboard(nullptr)) return FALSE;
  EmptyClipboard();
  // Formats() returns a copy with the lock released; GetGlobalData takes the same non-recursive
  // mutex, so looping over the store under the lock would deadlock. The clipboard owns the blocks
  // it accepts.
  for (UINT f : Formats()) SetClipboardData(f, GetGlobalData(f));
  CloseClipboard();
  return TRUE;
}

HRESULT DropSource::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
  // Escape is tested first, so it cancels even when the buttons are already up.
  if (escapePressed) return DRAGDROP_S_CANCEL;
  if (!(keyState & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON))) return DRAGDROP_S_DROP;
  return S_OK;
}

HRESULT DropSource::GiveFeedback(DROPEFFECT) {
  return DRAGDROP_S_USEDEFAULTCURSORS;
}

namespace {

// The lock and the map are allocated once and not destroyed, so a DropTarget with static lifetime
// can still revoke itself while the program exits.
std::mutex& TargetLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<Hwnd, DropTarget*>& Targets() {
  static auto* t = new std::map<Hwnd, DropTarget*>;
  return *t;
}

// The registered window at or above the window under the point.
Hwnd TargetAt(Point screen) {
  for (Hwnd h = WindowFromPoint(screen); h; h = GetAncestor(h, GA_PARENT)) {
    // The lock is taken anew for each window, so it is not held across the window calls.
    std::lock_guard<std::mutex> g(TargetLock());
    if (Targets().count(h)) return h;
  }
  return nullptr;
}

// Runs a call of the target on its window's thread.
template <class F>
LRESULT OnTarget(Hwnd hwnd, F&& f) {
  return detail::OnOwner(hwnd, [&]() -> LRESULT {
    // The target is looked up again here because it may have been revoked since TargetAt found it;
    // the call then gives 0, which reads as DROPEFFECT_NONE. GetDropTarget has released the lock
    // by now, so the handler may register or revoke targets.
    DropTarget* t = GetDropTarget(hwnd);
    return t ? f(t, Window::FromHandle(hwnd)) : 0;
  });
}

Point ToClient(Hwnd h, Point screen) {
  ScreenToClient(h, &screen);
  return screen;
}

LRESULT TrackerProc(Hwnd h, UINT m, WPARAM w, LPARAM l) {
  return DefWindowProc(h, m, w, l);
}

const wchar_t* TrackerClass() {
  // The initialiser of the static runs once, even with several threads, so the class is registered
  // a single time.
  static const wchar_t* name = [] {
    WNDCLASS wc;
    wc.lpfnWndProc = &TrackerProc;
    wc.lpszClassName = L"plat.ui.DragTracker";
    RegisterClass(&wc);
    return L"plat.ui.DragTracker";
  }();
  return name;
}

}  // namespace

DropTarget::~DropTarget() {
  // The map holds a plain pointer, which must not outlive the object.
  Revoke();
}

BOOL DropTarget::Register(Window* window) {
  return Register(SafeHwnd(window));
}

BOOL DropTarget::Register(Hwnd hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  std::lock_guard<std::mutex> g(TargetLock());
  // A window has one target at a time; a second registration is refused, even by the same target.
  if (Targets().count(hwnd)) return FALSE;
  Targets()[hwnd] = this;
  hwnd_ = hwnd;
  return TRUE;
}

void DropTarget::Revoke() {
  std::lock_guard<std::mutex> g(TargetLock());
  if (hwnd_) {
    auto it = Targets().find(hwnd_);
    // The entry is removed only while it still names this target. Calling this again does nothing.
    if (it != Targets().end() && it->second == this) Targets().erase(it);
  }
  hwnd_ = nullptr;
}

DROPEFFECT DropTarget::OnDragEnter(Window*, DataObject*, DWORD, Point) {
  return DROPEFFECT_NONE;
}
DROPEFFECT DropTarget::OnDragOver(Window*, DataObject*, DWORD, Point) {
  return DROPEFFECT_NONE;
}
void DropTarget::OnDragLeave(Window*) {}
BOOL DropTarget::OnDrop(Window*, DataObject*, DROPEFFECT, Point) {
  return FALSE;
}
DROPEFFECT DropTarget::OnDropEx(Window*, DataObject*, DROPEFFECT, DROPEFFECT, Point) {
  return static_cast<DROPEFFECT>(-1);
}

DropTarget* GetDropTarget(Hwnd hwnd) {
  std::lock_guard<std::mutex> g(TargetLock());
  auto it = Targets().find(hwnd);
  return it == Targets().end() ? nullptr : it->second;
}

HRESULT DoDragDrop(DataObject* data, DropSource* source, DROPEFFECT allowed, DROPEFFECT* effect) {
  if (!data || !effect) return E_POINTER;
  DropSource defaults;
  if (!source) source = &defaults;
  *effect = DROPEFFECT_NONE;
  // The window is created without WS_VISIBLE. It exists to hold the capture, which brings the
  // mouse messages to this thread wherever the cursor is.
  Hwnd tracker = CreateWindowEx(WS_EX_TOOLWINDOW, TrackerClass(), L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                nullptr, nullptr);
  if (!tracker) return E_FAIL;
  SetCapture(tracker);
  // Balanced by the decrement after the loop, so the loop must be left by break and not by return.
  detail::Self()->modal++;
  detail::NotifyModalLoop(tracker);

  Hwnd target = nullptr;
  DROPEFFECT current = DROPEFFECT_NONE;
  DWORD buttons = (GetKeyState(VK_LBUTTON) < 0 ? MK_LBUTTON : 0) | (GetKeyState(VK_RBUTTON) < 0 ? MK_RBUTTON : 0);
  bool escape = false;
  HRESULT result = DRAGDROP_S_CANCEL;
  Point last;
  GetCursorPos(&last);

  // Buttons come from the last mouse message, modifier keys from the keyboard state at the time of
  // the call.
  auto keyState = [&] {
    return buttons | (GetKeyState(VK_SHIFT) < 0 ? MK_SHIFT : 0) | (GetKeyState(VK_CONTROL) < 0 ? MK_CONTROL : 0) |
           (GetKeyState(VK_MENU) < 0 ? MK_ALT : 0);
  };
  auto leave = [&] {
    if (!target) return;
    OnTarget(target, [](DropTarget* t, Window* w) {
      t->OnDragLeave(w);
      return LRESULT{0};
    });
    // Clearing the target keeps a later leave() from sending a second OnDragLeave for the same
    // enter.
    target = nullptr;
  };
  auto feedback = [&] {
    if (source->GiveFeedback(current) == DRAGDROP_S_USEDEFAULTCURSORS)
      SetCursor(LoadCursor(nullptr, current == DROPEFFECT_NONE ? IDC_NO : IDC_ARROW));
  };
  auto track = [&](Point screen) {
    last = screen;
    const Hwnd now = TargetAt(screen);
    const DWORD ks = keyState();
    // A new window under the cursor means leaving the old target and entering the new one; the
    // same window gets OnDragOver. Over no target the effect stays DROPEFFECT_NONE.
    if (now != target) {
      leave();
      target = now;
      current = DROPEFFECT_NONE;
      // The answer is cut down to what the source allows, plus the scroll bit. With copy and move
      // allowed (3), a target answering link (4) ends up with 0, a refusal.
      if (target)
        current = static_cast<DROPEFFECT>(OnTarget(target, [&](DropTarget* t, Window* w) {
                    return static_cast<LRESULT>(t->OnDragEnter(w, data, ks, ToClient(target, screen)));
                  })) & (allowed | DROPEFFECT_SCROLL);
    } else if (target) {
      current = static_cast<DROPEFFECT>(OnTarget(target, [&](DropTarget* t, Window* w) {
                  return static_cast<LRESULT>(t->OnDragOver(w, data, ks, ToClient(target, screen)));
                })) & (allowed | DROPEFFECT_SCROLL);
    }
    feedback();
  };

  track(last);
  for (;;) {
    MSG msg;
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      // The quit message is posted again so that the message loop outside this one ends as well.
      PostQuitMessage(static_cast<int>(msg.wParam));
      leave();
      break;
    }
    bool input = false;
    // Wheel messages are left out because their position is already in screen coordinates;
    // ClientToScreen would shift it.
    if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST && msg.message != WM_MOUSEWHEEL &&
        msg.message != WM_MOUSEHWHEEL) {
      input = true;
      buttons = static_cast<DWORD>(msg.wParam) & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON);
      // The released button is cleared here explicitly, so ending the drag does not depend on
      // wParam leaving it out.
      if (msg.message == WM_LBUTTONUP) buttons &= ~static_cast<DWORD>(MK_LBUTTON);
      if (msg.message == WM_RBUTTONUP) buttons &= ~static_cast<DWORD>(MK_RBUTTON);
      Point p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
      ClientToScreen(msg.hwnd, &p);
      last = p;
    } else if (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_SYSKEYDOWN ||
               msg.message == WM_SYSKEYUP) {
      // Key messages are consumed without being dispatched, so the focused window does not act on
      // them during the drag.
      input = true;
      if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) escape = true;
    } else if (msg.message != WM_CHAR) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
    // Checked after dispatching, since a handler may have taken the capture. The drag then ends as
    // cancelled with no effect.
    if (GetCapture() != tracker) {
      leave();
      break;
    }
    if (!input) continue;
    const HRESULT q = source->QueryContinueDrag(escape ? TRUE : FALSE, keyState());
    if (q == DRAGDROP_S_CANCEL) {
      leave();
      break;
    }
    if (q == DRAGDROP_S_DROP) {
      // The last position decides the target; the drop goes to it.
      track(last);
      if (target && current != DROPEFFECT_NONE) {
        const Point at = ToClient(target, last);
        const DROPEFFECT offered = current;
        const DROPEFFECT done = static_cast<DROPEFFECT>(OnTarget(target, [&](DropTarget* t, Window* w) {
          // OnDropEx has the first say; -1 passes the drop to OnDrop, whose TRUE means the offered
          // effect was carried out.
          DROPEFFECT e = t->OnDropEx(w, data, offered, allowed, at);
          if (e == static_cast<DROPEFFECT>(-1)) e = t->OnDrop(w, data, offered, at) ? offered : DROPEFFECT_NONE;
          return static_cast<LRESULT>(e);
        }));
        *effect = done & allowed;
        // A target that got the drop is forgotten without OnDragLeave. One that refused gets the
        // leave below, and the result stays DRAGDROP_S_CANCEL.
        target = nullptr;
        result = DRAGDROP_S_DROP;
      } else {
        leave();
      }
      break;
    }
    // Keys count too: pressing Ctrl with the mouse still must let the target change its effect.
    if (msg.message == WM_MOUSEMOVE || msg.message == WM_KEYDOWN || msg.message == WM_KEYUP) track(last);
  }
  detail::Self()->modal--;
  if (GetCapture() == tracker) ReleaseCapture();
  DestroyWindow(tracker);
  return result;
}

DROPEFFECT DataSource::DoDragDrop(DROPEFFECT allowed, const Rect* startRect, DropSource* source) {
  if (startRect) {
    // Waits until the cursor leaves the rectangle with the button down.
    Hwnd tracker = CreateWindowEx(WS_EX_TOOLWINDOW, TrackerClass(), L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr);
    SetCapture(tracker);
    bool start = false;
    for (;;) {
      MSG msg;
      if (!GetMessage(&msg, nullptr, 0, 0)) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      if (msg.message == WM_MOUSEMOVE) {
        // A move with neither the left nor the right button down means the release was missed, so
        // no drag starts.
        if (!(msg.wParam & (MK_LBUTTON | MK_RBUTTON))) break;
        Point p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
        ClientToScreen(msg.hwnd, &p);
        if (!startRect->Contains(p)) {
          start = true;
          break;
        }
      } else if (msg.message == WM_LBUTTONUP || msg.message == WM_RBUTTONUP ||
                 (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE)) {
        break;
      } else if (!(msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
      if (GetCapture() != tracker) break;
    }
    // This tracker goes before the real drag creates its own and takes the capture.
    if (GetCapture() == tracker) ReleaseCapture();
    DestroyWindow(tracker);
    if (!start) return DROPEFFECT_NONE;
  }
  DROPEFFECT effect = DROPEFFECT_NONE;
  ::plat::ui::DoDragDrop(this, source, allowed, &effect);
  return effect;
}

}  // namespace plat::ui
