// Input: raw records from the presenter become mouse and keyboard messages on the thread of
// the window they reach (capture, hit testing, activation clicks, double clicks, cursors).
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/sync/message.h"
#include "platform/ui/internal.h"
#include "platform/ui/monitors.h"
#include "platform/ui/theme.h"

namespace plat::ui {

using namespace win;

namespace detail {
namespace {

// Key state for the whole process, written as records arrive and thus ahead of the messages still
// queued. Atomic because GetAsyncKeyState may read and clear it from another thread.
std::array<std::atomic<std::uint8_t>, 256> g_async{};  // bit 0x80 down, 0x01 pressed since asked
std::atomic<std::int32_t> g_cursorX{0}, g_cursorY{0};
// The window that last got a mouse record. It may have been destroyed since, so it is checked
// before use.
std::atomic<Hwnd> g_lastMouse{nullptr};

// Key state as the thread's own messages tell it. CookInput changes it when a message is removed,
// so GetKeyState fits the message in hand, not the keys at this moment.
thread_local std::array<std::uint8_t, 256> t_keys{};  // bit 0x80 down, 0x01 toggled

// Ties a character to its key-down message. Window, lParam and time together serve as the key, as
// a MSG has no field for the character.
struct KeyChar {
  Hwnd hwnd;
  LPARAM lParam;
  DWORD time;
  char32_t ch;
};
thread_local std::vector<KeyChar> t_chars;

bool IsButtonDown(UINT m) {
  return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN || m == WM_XBUTTONDOWN;
}
bool IsButtonUp(UINT m) {
  return m == WM_LBUTTONUP || m == WM_RBUTTONUP || m == WM_MBUTTONUP || m == WM_XBUTTONUP;
}
int ButtonVk(UINT m) {
  switch (m) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      return VK_LBUTTON;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      return VK_RBUTTON;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      return VK_MBUTTON;
    default:
      return VK_XBUTTON1;
  }
}

// The input thread: takes records from the presenter so that the presenter never waits.
class InputThread : public MessageThread {
 public:
  static constexpr std::uint32_t kRecord = WM_APP + 1;

 protected:
  // The message carries a heap copy of the record and its ownership; the unique_ptr frees it even
  // if processing throws.
  LResult HandleMessage(const Msg& msg) override {
    if (msg.message == kRecord) {
      std::unique_ptr<RawInput> in(reinterpret_cast<RawInput*>(msg.lParam));
      ProcessRawInput(*in);
    }
    return 0;
  }
};

InputThread* TheInputThread() {
  static InputThread* t = [] {
    auto* th = new InputThread;  // lives to the end of the process
    th->Start(kPriorityAboveNormal, "ui-input");
    return th;
  }();
  return t;
}

}  // namespace

// Runs fn on the given thread and waits. On the caller's own thread it is called directly, since
// there is no other thread to answer. *result is written only when the call returns true.
bool RunOnThread(DWORD tid, const std::function<LRESULT()>& fn, DWORD timeout, LRESULT* result) {
  if (tid == CurrentThreadId()) {
    const LRESULT r = fn();
    if (result) *result = r;
    return true;
  }
  EnsureSupport();
  Msg msg;
  msg.window = kThreadMessages;
  msg.message = kRunSent;
  msg.lParam = reinterpret_cast<LPARAM>(&fn);
  LResult r = 0;
  if (!plat::SendThreadMessage(tid, msg, &r, timeout)) return false;
  if (result) *result = r;
  return true;
}

// The copy belongs to the input thread once posted. If posting fails nobody else will free it, so
// it is deleted here.
void PostRawInput(const RawInput& in) {
  auto* copy = new RawInput(in);
  if (!plat::PostThreadMessage(TheInputThread()->Id(), InputThread::kRecord, 0,
                               reinterpret_cast<LPARAM>(copy)))
    delete copy;
}

Point ClampCursor(Point p);

// Updates the process-wide state, then queues the record for the thread that owns the target
// window. Hit tests, activation and double clicks wait for CookInput on that thread, in queue
// order.
void ProcessRawInput(const RawInput& raw) {
  EnsureSupport();
  RawInput in = raw;
  // Clipped before the position is stored or used, so the hit test and the message agree with
  // GetCursorPos.
  if (!in.key) in.pt = ClampCursor(in.pt);
  const DWORD now = static_cast<DWORD>(NowMs());
  if (!in.key) {
    g_cursorX = in.pt.x;
    g_cursorY = in.pt.y;
    // A press sets both bits; a release clears just the down bit. A click that is over before
    // anyone asks can still be seen.
    if (IsButtonDown(in.message)) g_async[static_cast<std::size_t>(ButtonVk(in.message))] = 0x81;
    if (IsButtonUp(in.message)) g_async[static_cast<std::size_t>(ButtonVk(in.message))] &= 0x01;
    Hwnd target = nullptr;
    {
      std::lock_guard<std::mutex> g(TableLock());
      // Capture wins over the window under the pointer, provided the captured window still exists.
      if (Find(g_capture)) target = g_capture;
    }
    if (!target) target = WindowFromPoint(in.pt);
    // Over no window: the thread that had the mouse last may have taken the capture since;
    // its queue decides when it takes the record.
    const Hwnd queueTo = target ? target : g_lastMouse.load();
    // Leaving a window of another thread: its WM_MOUSELEAVE.
    const Hwnd last = target ? g_lastMouse.exchange(target) : nullptr;
    if (last && last != target) {
      bool leave = false;
      {
        std::lock_guard<std::mutex> g(TableLock());
        WindowRec* lr = Find(last);
        WindowRec* tr = Find(target);
        // Only a move to another thread's window is handled here; within one thread CookInput
        // sends the leave message.
        if (lr && (!tr || tr->thread != lr->thread)) {
          ThreadState* st = StateOf(lr->thread);
          if (st && st->trackLeave && st->mouseOver == last) {
            // Cleared while the table is locked, so one tracking request gives one WM_MOUSELEAVE.
            st->trackLeave = false;
            leave = true;
          }
        }
      }
      if (leave) PostMessage(last, WM_MOUSELEAVE, 0, 0);
    }
    if (!queueTo || !IsWindow(queueTo)) return;
    Msg m;
    m.window = queueTo;
    m.message = in.message;
    m.wParam = in.buttons;
    // Wheel messages carry the buttons in the low word and the turn in the high word.
    if (in.message == WM_MOUSEWHEEL || in.message == WM_MOUSEHWHEEL)
      m.wParam = MAKEWPARAM(static_cast<int>(in.buttons), in.wheel);
    // Still screen coordinates; CookInput converts them once the final window is known.
    m.lParam = MAKELPARAM(in.pt.x, in.pt.y);
    m.ptX = in.pt.x;
    m.ptY = in.pt.y;
    m.time = now;
    m.flags = kRawInput;
    PostInputMessage(OwnerThread(queueTo), m);
    return;
  }
  // Keyboard.
  const bool down = in.message == WM_KEYDOWN || in.message == WM_SYSKEYDOWN;
  const std::size_t vk = in.vk & 0xFF;
  // Read before the state is overwritten, since it becomes the "was already down" bit of the
  // message.
  const bool wasDown = (g_async[vk] & 0x80) != 0;
  g_async[vk] = down ? 0x81 : (g_async[vk] & 0x01);
  // The left and right keys also set the common code, which the Alt and Ctrl tests below read.
  if (vk == VK_LSHIFT || vk == VK_RSHIFT) g_async[VK_SHIFT] = g_async[vk].load();
  if (vk == VK_LCONTROL || vk == VK_RCONTROL) g_async[VK_CONTROL] = g_async[vk].load();
  if (vk == VK_LMENU || vk == VK_RMENU) g_async[VK_MENU] = g_async[vk].load();
  const bool alt = (g_async[VK_MENU] & 0x80) != 0;
  const bool ctrl = (g_async[VK_CONTROL] & 0x80) != 0;
  UINT message = down ? WM_KEYDOWN : WM_KEYUP;
  // Alt makes a system key, but Ctrl with Alt doesn't, because that is how AltGr arrives and it
  // has to type characters.
  if (alt && !ctrl) message = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
  // Low-level hooks first, each on its own thread (a hook that does not answer in time is
  // passed over, as Win32 does).
  KBDLLHOOKSTRUCT ll;
  ll.vkCode = static_cast<DWORD>(vk);
  ll.scanCode = in.scan;
  ll.flags = (in.extended ? LLKHF_EXTENDED : 0) | (alt ? LLKHF_ALTDOWN : 0) | (down ? 0 : LLKHF_UP);
  ll.time = now;
  std::vector<HookRec*> hooks = LowLevelKeyboardHooks();
  if (!hooks.empty()) {
    // The front hook is called and given 300 ms. A non-zero answer in that time drops the key,
    // though the state above has already changed.
    HookRec* first = hooks.front();
    HOOKPROC proc = HookProcOf(first);
    LRESULT eaten = 0;
    const std::function<LRESULT()> call = [&] {
      return proc(HC_ACTION, message, reinterpret_cast<LPARAM>(&ll));
    };
    if (RunOnThread(HookThreadOf(first), call, 300, &eaten) && eaten) return;
  }
  Hwnd target = GetForegroundWindow();
  if (!target) return;
  Msg m;
  m.window = target;
  m.message = message;
  m.wParam = vk;
  // Standard key data: repeat count 1, scan code from bit 16, extended 24, Alt 29, was down 30,
  // released 31. Releasing a key with scan code 0x1E gives 0xC01E0001.
  LPARAM data = 1 | (static_cast<LPARAM>(in.scan & 0xFF) << 16);
  if (in.extended) data |= LPARAM{1} << 24;
  if (alt) data |= LPARAM{1} << 29;
  if (wasDown) data |= LPARAM{1} << 30;
  if (!down) data |= (LPARAM{1} << 30) | (LPARAM{1} << 31);
  m.lParam = static_cast<LPARAM>(static_cast<std::uint32_t>(data));
  m.ptX = g_cursorX;
  m.ptY = g_cursorY;
  m.time = now;
  // The character travels in bits 8 to 31 beside the raw mark: U+0041 adds 0x4100. 24 bits are
  // enough for any Unicode character.
  m.flags = kRawInput | (static_cast<std::uint32_t>(in.ch & 0xFFFFFF) << 8);
  PostInputMessage(OwnerThread(target), m);
}

// Turns a raw record taken from the queue into the message the window sees. False when the
// input was eaten (activation click, keyboard hook) or reached no window of this thread.
bool CookInput(MSG* msg, bool remove) {
  // With remove false the message is just looked at: it gets its window and coordinates, but key
  // state, click history and activation stay, so that they change once per message.
  ThreadState* ts = Self();
  const UINT message = msg->message;
  if (message >= WM_KEYFIRST && message <= WM_KEYLAST) {
    // The focus is read now, not when the key was pressed, so keys follow focus changes made by
    // earlier messages.
    Hwnd target = IsWindow(ts->focus) ? ts->focus : IsWindow(ts->active) ? ts->active : nullptr;
    if (!target && IsWindow(msg->hwnd) && OwnerThread(msg->hwnd) == ts->tid) target = msg->hwnd;
    if (!target) return false;
    msg->hwnd = target;
    if (!remove) return true;
    const std::size_t vk = msg->wParam & 0xFF;
    const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    if (down) {
      // The toggle flips on the first press alone, as repeats find bit 0x80 set. Two presses go
      // 0x00, 0x81, 0x01, 0x80, 0x00.
      if (!(t_keys[vk] & 0x80)) t_keys[vk] ^= 0x01;
      t_keys[vk] |= 0x80;
    } else {
      t_keys[vk] &= 0x01;
    }
    if (vk == VK_LSHIFT || vk == VK_RSHIFT) t_keys[VK_SHIFT] = t_keys[vk];
    if (vk == VK_LCONTROL || vk == VK_RCONTROL) t_keys[VK_CONTROL] = t_keys[vk];
    if (vk == VK_LMENU || vk == VK_RMENU) t_keys[VK_MENU] = t_keys[vk];
    // Runs after the state change, so a hook that asks GetKeyState sees this key. Non-zero eats
    // the key.
    if (RunHooks(WH_KEYBOARD, HC_ACTION, msg->wParam, msg->lParam) != 0) return false;
    return true;
  }
  if (message < WM_MOUSEFIRST || message > WM_MOUSELAST) return true;
  const Point pt = msg->pt;
  if (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL) {
    // The wheel goes to the focus window, not the one under the pointer, and keeps its screen
    // coordinates.
    Hwnd target = IsWindow(ts->focus) ? ts->focus : IsWindow(ts->active) ? ts->active : msg->hwnd;
    if (!IsWindow(target) || OwnerThread(target) != ts->tid) return false;
    msg->hwnd = target;
    return true;
  }
  // Looked up again, because windows and capture may have changed while the record was queued.
  Hwnd target = IsWindow(ts->capture) ? ts->capture : WindowFromPoint(pt);
  if (!target || OwnerThread(target) != ts->tid) return false;
  int hit = HTCLIENT;
  // A captured window skips the hit test and gets client messages even when the pointer is outside
  // it.
  if (!IsWindow(ts->capture)) {
    for (;;) {
      hit = static_cast<int>(SendMessage(target, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y)));
      // A transparent window passes the mouse to its parent, which is asked in turn, as long as
      // the parent is on this thread.
      if (hit != HTTRANSPARENT) break;
      Hwnd parent = GetParent(target);
      if (!parent || OwnerThread(parent) != ts->tid) return false;
      target = parent;
    }
  }
  UINT out = message;
  bool eat = false;
  if (remove) {
    if (IsButtonDown(message)) {
      const int vk = ButtonVk(message);
      t_keys[static_cast<std::size_t>(vk)] = 0x80 | (t_keys[static_cast<std::size_t>(vk)] ^ 0x01);
      // In the client area a double click needs CS_DBLCLKS; the frame gets one regardless.
      const bool dblClass = hit != HTCLIENT || (GetClassLongPtr(target, GCL_STYLE) & CS_DBLCLKS);
      // The metric is the full width of the allowed area, so 4 means 2 pixels either way.
      const int dx = GetSystemMetrics(SM_CXDOUBLECLK) / 2,
                dy = GetSystemMetrics(SM_CYDOUBLECLK) / 2;
      if (dblClass && ts->lastClickMsg == message && ts->lastClickHwnd == target &&
          msg->time - ts->lastClickTime <= GetDoubleClickTime() &&
          std::abs(pt.x - ts->lastClickPt.x) <= dx && std::abs(pt.y - ts->lastClickPt.y) <= dy) {
        out = message + 2;  // the DBLCLK message follows DOWN and UP
        // Forgetting the click makes a third quick press a new first click, not another double
        // click.
        ts->lastClickMsg = 0;
      } else {
        ts->lastClickMsg = message;
        ts->lastClickHwnd = target;
        ts->lastClickTime = msg->time;
        ts->lastClickPt = pt;
      }
      const Hwnd top = GetAncestor(target, GA_ROOT);
      // Only a press on a window that isn't active and in front asks. The answer decides two
      // things apart: whether to activate and whether the click is eaten.
      if (top && (top != ts->active || GetForegroundWindow() != top)) {
        const LRESULT ma = SendMessage(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                                       MAKELPARAM(hit, static_cast<int>(message)));
        if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT || ma == 0) {
          if (IsWindow(top) && IsWindowEnabled(top)) SetActiveWindow(top);
        }
        if (ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT) eat = true;
      }
    } else if (IsButtonUp(message)) {
      t_keys[static_cast<std::size_t>(ButtonVk(message))] &= 0x01;
    }
    // The messages sent above run window code that may have destroyed the target.
    if (!IsWindow(target)) return false;
    if (!IsWindow(ts->capture))
      SendMessage(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                  MAKELPARAM(hit, static_cast<int>(message)));
    if (ts->mouseOver && ts->mouseOver != target && IsWindow(ts->mouseOver)) {
      if (ts->trackLeave) PostMessage(ts->mouseOver, WM_MOUSELEAVE, 0, 0);
      if (ts->trackNcLeave) PostMessage(ts->mouseOver, WM_NCMOUSELEAVE, 0, 0);
      ts->trackLeave = ts->trackNcLeave = false;
    }
    ts->mouseOver = target;
    // Comes after the cursor and mouseOver updates, so an eaten click still leaves them right.
    if (eat) return false;
  }
  msg->hwnd = target;
  if (hit == HTCLIENT) {
    Point c = pt;
    ScreenToClient(target, &c);
    msg->message = out;
    msg->lParam = MAKELPARAM(c.x, c.y);
  } else {
    // Client and non-client messages lie a fixed distance apart: 0x200 - 0xA0 = 0x160 turns
    // WM_LBUTTONDOWN, 0x201, into 0xA1. These carry the hit code and screen coordinates.
    msg->message = out - (WM_MOUSEMOVE - WM_NCMOUSEMOVE);
    msg->wParam = static_cast<WPARAM>(hit);
    msg->lParam = MAKELPARAM(pt.x, pt.y);
  }
  return true;
}

// The character a cooked key-down message produces (for TranslateMessage).
void RememberKeyChar(const MSG& msg, char32_t ch) {
  // Drops the oldest entry, so keys whose messages are never translated can't pile up.
  if (t_chars.size() > 32) t_chars.erase(t_chars.begin());
  t_chars.push_back(KeyChar{msg.hwnd, msg.lParam, msg.time, ch});
}

}  // namespace detail

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  char32_t ch = 0;
  // Searched from the newest entry, the likeliest match.
  for (auto it = detail::t_chars.rbegin(); it != detail::t_chars.rend(); ++it)
    if (it->hwnd == msg->hwnd && it->lParam == msg->lParam && it->time == msg->time) {
      ch = it->ch;
      break;
    }
  // Without a remembered character, letters, digits and a few control keys are worked out from the
  // key code. VK_RETURN and its like equal their character codes.
  if (!ch) {
    const int vk = static_cast<int>(msg->wParam);
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    if (vk >= 'A' && vk <= 'Z')
      ch = static_cast<char32_t>(shift ? vk : vk + 32);
    else if (vk >= '0' && vk <= '9')
      ch = static_cast<char32_t>(vk);
    else if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_TAB || vk == VK_BACK || vk == VK_ESCAPE)
      ch = static_cast<char32_t>(vk);
  }
  if (!ch) return FALSE;
  // Ctrl turns a letter into its control character: 'c' becomes 3.
  if (GetKeyState(VK_CONTROL) < 0 && ch >= U'a' && ch <= U'z') ch = ch - U'a' + 1;
  PostMessage(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, static_cast<WPARAM>(ch),
              msg->lParam);
  return TRUE;
}

BOOL GetCursorPos(Point* point) {
  if (!point) return FALSE;
  point->x = detail::g_cursorX;
  point->y = detail::g_cursorY;
  return TRUE;
}

namespace {
std::mutex g_clipMutex;
std::optional<Rect> g_clip;  // ClipCursor's rectangle (screen)

Point ClampToClip(Point p) {
  // Guards g_clip. Not recursive, so it must be free when this is called.
  std::lock_guard<std::mutex> g(g_clipMutex);
  if (!g_clip) return p;
  // Right and bottom lie outside the rectangle: 0 to 100 allows up to 99. The max keeps the upper
  // bound from falling below the lower, which std::clamp doesn't allow.
  p.x = std::clamp(p.x, g_clip->left, std::max(g_clip->left, g_clip->right - 1));
  p.y = std::clamp(p.y, g_clip->top, std::max(g_clip->top, g_clip->bottom - 1));
  return p;
}
}  // namespace

namespace detail {
Point ClampCursor(Point p) {
  return ClampToClip(p);
}
}  // namespace detail

// Stores the clipped position and posts no mouse message itself.
BOOL SetCursorPos(int x, int y) {
  const Point p = ClampToClip(Point{x, y});
  detail::g_cursorX = p.x;
  detail::g_cursorY = p.y;
  return TRUE;
}

BOOL ClipCursor(const Rect* rect) {
  {
    // The lock ends with this block because SetCursorPos takes the same mutex; held any longer,
    // the call would deadlock.
    std::lock_guard<std::mutex> g(g_clipMutex);
    if (rect && !rect->IsEmpty())
      g_clip = *rect;
    else
      g_clip.reset();
  }
  Point p{detail::g_cursorX, detail::g_cursorY};
  // Setting the position again pulls the cursor into the new rectangle at once.
  return SetCursorPos(p.x, p.y);
}

BOOL GetClipCursor(Rect* rect) {
  if (!rect) return FALSE;
  std::lock_guard<std::mutex> g(g_clipMutex);
  if (g_clip) {
    *rect = *g_clip;
  } else {
    const DisplaySnapshot s = CurrentDisplays();
    *rect = s.virtualScreen;
  }
  return TRUE;
}

std::int16_t GetKeyState(int virtualKey) {
  const std::uint8_t s = detail::t_keys[static_cast<std::size_t>(virtualKey) & 0xFF];
  // 0x8000 is the sign bit, so a key that is down gives a negative number, which TranslateMessage
  // tests for.
  return static_cast<std::int16_t>(((s & 0x80) ? 0x8000 : 0) | (s & 0x01));
}

std::int16_t GetAsyncKeyState(int virtualKey) {
  auto& slot = detail::g_async[static_cast<std::size_t>(virtualKey) & 0xFF];
  // Reads and clears the "pressed since asked" bit in one step, so a press arriving in between
  // isn't lost. After one press, the first call gives 0x8001 and the next 0x8000 while the key is
  // held.
  const std::uint8_t s = slot.fetch_and(0x80);
  return static_cast<std::int16_t>(((s & 0x80) ? 0x8000 : 0) | (s & 0x01));
}

// Milliseconds, the longest gap CookInput allows between the two presses of a double click.
UINT GetDoubleClickTime() {
  return 500;
}
UINT GetCaretBlinkTime() {
  return 530;
}

}  // namespace plat::ui
