// Internals shared by the sources of platform/ui; not included from outside the folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync/message.h"
#include "platform/ui/region.h"
#include "platform/ui/theme.h"
#include "platform/ui/window.h"

namespace plat::ui {

class Window;

// An icon or cursor: a standard shape (id, drawn by the presenter), or pixels as
// premultiplied ARGB rows (icons.cpp).
struct CursorObject {
  win::UINT id = 0;
  bool icon = false;
  bool shared = false;  // standard ones and LR_SHARED: never destroyed
  int width = 0;
  int height = 0;
  Point hotspot;
  std::vector<std::uint32_t> argb;
};

namespace detail {

using namespace win;

// The surface of a top-level window (qt/surface.cpp): the image its windows draw into and
// the copy the presenter shows.
struct Surface;
std::shared_ptr<Surface> CreateSurface(int width, int height);
void ResizeSurface(Surface& surface, int width, int height);
// Copies the rectangle (surface coordinates) to the presented image and tells the presenter.
void PresentSurface(Surface& surface, Hwnd top, const Rect& rect);

// Device contexts on windows (qt/dc.cpp). The clip is in surface coordinates; origin is where
// the DC's (0, 0) lies on the surface.
HDC CreateSurfaceDc(Hwnd hwnd, std::shared_ptr<Surface> surface, Point origin, const Rgn& clip,
                    bool windowDc);
// The window a DC was made for (null for others); what was drawn, in surface coordinates.
Hwnd DcWindow(HDC dc);
Rect DcDirty(HDC dc);
bool IsSurfaceDc(HDC dc);
void DeleteSurfaceDc(HDC dc);
// Takes the surface's paint lock for the DC's life (released when it is deleted, after what
// it drew was presented).
void HoldSurfacePaint(HDC dc);
// The region behind a region object (null for other objects).
Rgn* RegionOf(HRGN region);
HRGN MakeRegionObject(const Rgn& rgn);

// The presenter (qt/presenter.cpp). None of these wait for the presenter.
void PresenterShow(Hwnd top, const Rect& screen, std::shared_ptr<Surface> surface, bool topmost,
                   const std::wstring& title);
void PresenterHide(Hwnd top);
void PresenterMove(Hwnd top, const Rect& screen);
void PresenterRemove(Hwnd top);
void PresenterUpdate(Hwnd top, const Rect& rect);
void PresenterSetCursor(UINT id, bool visible);
// A cursor from pixels (premultiplied ARGB rows) with its hot spot.
void PresenterSetImageCursor(const std::vector<std::uint32_t>& argb, int width, int height,
                             Point hotspot, bool visible);
void PresenterRaise(Hwnd top);
bool PresenterActive();
// Starts the presenter (and with it Qt's application object) if it is not running; text and
// fonts need it.
void EnsureGui();

struct ClassRec {
  std::wstring name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int clsExtra = 0;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON iconSmall = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::wstring menuName;
  ATOM atom = 0;
  int windows = 0;
  std::vector<BYTE> extra;
};

struct SubclassEntry {
  SUBCLASSPROC proc = nullptr;
  UINT_PTR id = 0;
  DWORD_PTR ref = 0;
};

struct ScrollBarState {
  SCROLLINFO info;
  bool shown = false;
  UINT disabled = 0;  // ESB_ bits
};

struct WindowRec {
  Hwnd self = nullptr;
  bool destroying = false;
  bool messageOnly = false;
  Hwnd parent = nullptr;  // null for top-level windows
  Hwnd owner = nullptr;
  std::vector<Hwnd> children;  // z-order, top first
  DWORD thread = 0;
  HINSTANCE instance = nullptr;  // the module the window was created with
  Rect rect;    // window rectangle: parent's client coordinates, screen for top-level windows
  Rect client;  // client rectangle relative to the window rectangle's top-left corner
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  std::wstring text;
  ClassRec* cls = nullptr;
  WNDPROC proc = nullptr;
  std::vector<SubclassEntry> subclasses;  // top last
  Window* wrapper = nullptr;
  std::vector<BYTE> extra;
  Rgn update;  // client coordinates
  bool erase = false;
  bool ncPaint = false;
  bool internalPaint = false;
  std::unique_ptr<Rgn> windowRgn;  // window coordinates
  std::vector<std::pair<std::wstring, HANDLE>> props;
  ScrollBarState scroll[2];
  Rect normal;  // restored rectangle (placement)
  Point minPos{-1, -1};
  Point maxPos{-1, -1};
  bool restoreToMax = false;
  std::shared_ptr<Surface> surface;  // top-level windows
  bool presented = false;            // the presenter has a window for it
  HCURSOR classCursor = nullptr;
};

// The window table and every record field are guarded by this one mutex. Procedures and
// hooks are never called with it held.
std::mutex& TableLock();
WindowRec* Find(Hwnd hwnd);  // with the lock held; null for stale handles
template <class F>
auto WithRec(Hwnd hwnd, F&& f) -> decltype(f(static_cast<WindowRec*>(nullptr))) {
  std::lock_guard<std::mutex> g(TableLock());
  return f(Find(hwnd));
}
// Every live record, in creation order (with the lock held).
std::vector<WindowRec*> AllRecords();
DWORD OwnerThread(Hwnd hwnd);  // 0 for no window

// Geometry helpers (with the lock held).
Point ClientOriginOnScreen(const WindowRec* rec);
Point WindowOriginOnScreen(const WindowRec* rec);
Hwnd TopLevelOf(const WindowRec* rec);
bool IsVisibleChain(const WindowRec* rec);

// Per-thread window state.
struct TimerRec {
  Hwnd hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  TIMERPROC proc = nullptr;
  std::uint64_t due = 0;
  bool killed = false;
};

struct HookEntry;

struct ThreadState {
  DWORD tid = 0;
  Hwnd focus = nullptr;
  Hwnd active = nullptr;
  Hwnd capture = nullptr;
  std::vector<TimerRec> timers;
  Hwnd caretWindow = nullptr;
  Rect caret;
  int caretHidden = 1;
  MSG lastMsg;
  Point lastClickPt{-10000, -10000};
  UINT lastClickMsg = 0;
  Hwnd lastClickHwnd = nullptr;
  DWORD lastClickTime = 0;
  Hwnd mouseOver = nullptr;  // for WM_MOUSELEAVE
  bool trackLeave = false;
  bool trackNcLeave = false;
  int modal = 0;
};

// The calling thread's state, created on first use (installs the thread's message source).
ThreadState* Self();
// Another thread's state, or null (with the table lock held).
ThreadState* StateOf(DWORD tid);

// Runs fn on the window's owning thread (directly when it is the calling thread) and returns
// its result; 0 when the thread is gone.
LRESULT OnOwner(Hwnd hwnd, const std::function<LRESULT()>& fn);

// The procedure path: subclass stack, then the window procedure. `sent` runs the
// call-window-procedure hooks.
LRESULT Deliver(Hwnd hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool sent);
// Window procedure of windows bound to a wrapper (wnd.cpp).
LRESULT WrapperProc(Hwnd hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Hooks (messages.cpp).
LRESULT RunHooks(int idHook, int code, WPARAM wParam, LPARAM lParam, bool* any = nullptr);
bool HasHooks(int idHook);
std::vector<HookRec*> LowLevelKeyboardHooks();  // newest first
HOOKPROC HookProcOf(HookRec* hook);
DWORD HookThreadOf(HookRec* hook);
void RememberKeyChar(const MSG& msg, char32_t ch);

// Paint state changes (paint.cpp).
void InvalidateRec(WindowRec* rec, const Rgn& clientRgn, bool erase, bool children,
                   std::vector<DWORD>* wake);
void InvalidateWhole(Hwnd hwnd, bool erase, bool frame);
void WakeAll(const std::vector<DWORD>& threads);
// The visible region of a window in its surface's coordinates.
Rgn VisibleRegion(const WindowRec* rec, bool client, bool clipChildren, bool clipSiblings);
bool IsUpdateLocked(const WindowRec* rec);
bool IsUpdateLockedHwnd(Hwnd hwnd);
// A DC on a window (lock not held): client or whole window, DCX_ flags, an extra region in
// screen coordinates (intersected, or excluded), the update region (client coordinates).
HDC MakeWindowDc(Hwnd hwnd, bool window, DWORD flags, const Rgn* extra, bool exclude,
                 const Rgn* update);
// Presents what was drawn through a window DC.
void PresentDc(HDC dc);
// WM_PRINT (clientOnly false) and WM_PRINTCLIENT of the default procedure.
LRESULT DefPrint(Hwnd hwnd, HDC dc, UINT flags, bool clientOnly);
void ScrollSurfacePixels(Surface& s, const Rect& area, int dx, int dy, const Rgn& clip);

// Non-client defaults (theme.cpp).
Rect DefaultNcCalc(DWORD style, DWORD exStyle, const Rect& window, bool hasMenu);
int DefaultHitTest(Hwnd hwnd, Point screen);
void DefaultNcPaint(Hwnd hwnd, HRGN region);
bool DefaultNcActivate(Hwnd hwnd, bool active);
LRESULT DefaultSysCommand(Hwnd hwnd, WPARAM command, LPARAM lParam);
LRESULT NcButtonDown(Hwnd hwnd, WPARAM hit, LPARAM lParam);
void DrawScrollBars(Hwnd hwnd, HDC dc);

// Input (messages.cpp): the raw record becomes the message the window sees.
bool CookInput(MSG* msg, bool remove);
// Modal move/size loop (theme.cpp).
void MoveSizeLoop(Hwnd hwnd, int hit, Point start);

// Internal messages that carry a function to a thread. Sent ones may name kThreadMessages as
// their window to reach a thread without windows.
constexpr UINT kRunSent = 0x03FE;       // lParam: std::function<LRESULT()>*, owned by the sender
constexpr UINT kRunPosted = 0x03FD;     // lParam: new std::function<LRESULT()>, deleted when run
constexpr std::uint32_t kRawInput = 1;  // Msg::flags of raw input records
void EnsureSupport();
// Runs fn on the thread (directly on the calling thread); false when the thread is gone or
// did not answer within the time-out.
bool RunOnThread(DWORD tid, const std::function<LRESULT()>& fn, DWORD timeout, LRESULT* result);

// Raw input from the presenter or the test helpers.
struct RawInput {
  bool key = false;
  UINT message = 0;    // WM_MOUSEMOVE, WM_xBUTTONDOWN/UP, WM_MOUSEWHEEL, WM_KEYDOWN/UP
  Point pt;            // screen
  WPARAM buttons = 0;  // MK_ state
  int wheel = 0;
  UINT vk = 0;
  UINT scan = 0;
  bool extended = false;
  char32_t ch = 0;  // the character a key down produces, 0 for none
};
// Hit tests, runs the low-level hooks and queues the record on the target's thread. Not on
// the presenter thread (it may wait for hook threads).
void ProcessRawInput(const RawInput& in);
// From the presenter: hands the record to the input thread without waiting.
void PostRawInput(const RawInput& in);
// Threads that own timers (lock held).
std::vector<DWORD> ThreadsWithTimers();
std::vector<DWORD> ThreadsWithModal();  // lock held
extern Hwnd g_capture;                  // lock held

// The layer's clock in milliseconds (clock.cpp).
std::uint64_t NowMs();
bool ClockIsReal();

}  // namespace detail
}  // namespace plat::ui
