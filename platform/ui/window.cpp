// The window table: classes, records, relations, geometry and z-order, show state, focus,
// activation and capture.
#include <unistd.h>

#include <algorithm>
#include <cwctype>
#include <unordered_map>

#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"
#include "platform/ui/monitors.h"
#include "platform/ui/resources.h"
#include "platform/ui/theme.h"

namespace plat::ui {

using namespace win;

namespace detail {
namespace {

// The process-wide state behind each window handle, shared by all threads. slots and gens run in
// parallel: a handle's low 32 bits index both, and its high 32 bits must equal gens[index] for a
// lookup to succeed. topLevels keeps the z-order of top-level windows, while a parent's record
// keeps that of its children. Window procedures may call back into functions that take
// TableLock(), and std::mutex is not recursive, so the code here copies what it needs under the
// lock, releases it, and then sends messages or calls the presenter.
struct Table {
  std::mutex m;
  std::vector<std::unique_ptr<WindowRec>> slots{1};  // slot 0 is never used
  // Must grow together with slots. It starts with one element too, so the first window gets index
  // 1 and a null handle, whose index is 0, resolves to nothing.
  std::vector<std::uint32_t> gens{1};
  std::vector<std::uint32_t> freeSlots;
  std::vector<std::unique_ptr<ClassRec>> classes;
  // Atoms count up from here and fit in 16 bits, so a class name argument below 0x10000 can be
  // told from a string pointer.
  ATOM nextAtom = 0xC000;
  std::unordered_map<DWORD, std::unique_ptr<ThreadState>> threads;
  std::vector<Hwnd> topLevels;  // z-order, top first (message-only windows not included)
  // May name a window that has since gone, so GetForegroundWindow checks it with Find before
  // giving it out.
  Hwnd foreground = nullptr;
};

// Allocated on first use and not deleted, so thread-exit cleanup and static destructors that run
// late can still reach the table.
Table& T() {
  static Table* t = new Table;  // lives to the end of the process
  return *t;
}

// Case-insensitive comparison of whole names, used for classes and window properties. The loop
// stops at the end of the shorter string and the last line then needs both to have ended: "Button"
// against "Buttons" stops at i = 6 and fails because b[6] is still a letter. A null b matches
// nothing.
bool SameName(const std::wstring& a, const wchar_t* b) {
  if (!b) return false;
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return i == a.size() && b[i] == 0;
}

// A null module is the program's, as in Win32.
HINSTANCE ModuleOf(HINSTANCE instance) {
  return instance ? instance : ::plat::ui::GetModuleHandle(nullptr);
}

// The class a window of a module gets: a module's own (local) class of that name first, then
// a global class, then any class of that name.
ClassRec* FindClassLocked(const wchar_t* name, HINSTANCE instance = nullptr) {
  if (!name) return nullptr;
  instance = ModuleOf(instance);
  // A value below 0x10000 is an atom passed in place of a string. It is compared as a number and
  // must not be dereferenced.
  const auto atomValue = reinterpret_cast<std::uintptr_t>(name);
  ClassRec* global = nullptr;
  ClassRec* any = nullptr;
  for (auto& c : T().classes) {
    const bool match = atomValue < 0x10000 ? c->atom == atomValue : SameName(c->name, name);
    if (!match) continue;
    // The module's own local class wins at once. The global and the any-module matches are only
    // remembered, first registered first, because a local class may still follow later in the
    // list.
    if (ModuleOf(c->instance) == instance && !(c->style & CS_GLOBALCLASS)) return c.get();
    if (!global && (c->style & CS_GLOBALCLASS)) global = c.get();
    if (!any) any = c.get();
  }
  return global ? global : any;
}

// A class of that name that a new registration would duplicate: the same module's local
// class, or another global class.
bool ClassExistsLocked(const wchar_t* name, HINSTANCE instance, bool global) {
  for (auto& c : T().classes) {
    if (!SameName(c->name, name)) continue;
    const bool isGlobal = (c->style & CS_GLOBALCLASS) != 0;
    // Two global classes of one name collide whatever their modules, and two local ones collide
    // within one module. A local and a global class of the same name can coexist, and
    // FindClassLocked then prefers the local one for its module.
    if (isGlobal == global && (global || ModuleOf(c->instance) == ModuleOf(instance))) return true;
  }
  return false;
}

// The list that holds rec's place in the z-order. It is null for a message-only window and when
// the parent no longer resolves, so callers must check. The pointer leads into the shared table
// and is good only while the lock is held.
std::vector<Hwnd>* SiblingList(WindowRec* rec) {
  if (rec->parent) {
    WindowRec* p = Find(rec->parent);
    return p ? &p->children : nullptr;
  }
  if (rec->messageOnly) return nullptr;
  return &T().topLevels;
}

void Unlink(WindowRec* rec) {
  if (auto* list = SiblingList(rec))
    list->erase(std::remove(list->begin(), list->end(), rec->self), list->end());
}

// Places rec in its sibling list after `after` (HWND_TOP / HWND_BOTTOM or a sibling).
void Link(WindowRec* rec, Hwnd after) {
  auto* list = SiblingList(rec);
  if (!list) return;
  // Taking the handle out first lets Link serve both new and already listed windows without a
  // duplicate. It has to come before any iterator is taken, since erase would invalidate it.
  list->erase(std::remove(list->begin(), list->end(), rec->self), list->end());
  const bool topLevel = !rec->parent;
  // The position after the leading run of topmost windows. With topmost A and B followed by normal
  // C and D it returns the place of C, so a normal window brought to the top lands between B and
  // C.
  auto firstNonTopmost = [&] {
    auto it = list->begin();
    if (topLevel)
      while (it != list->end()) {
        WindowRec* r = Find(*it);
        if (!r || !(r->exStyle & WS_EX_TOPMOST)) break;
        ++it;
      }
    return it;
  };
  if (after == HWND_BOTTOM) {
    list->push_back(rec->self);
  } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    // The WS_EX_TOPMOST bit decides here, not which of the three values was passed, so a caller
    // must set or clear the bit before calling Link, as SetWindowPosHere does. Children have no
    // topmost band and go straight to the front.
    if (topLevel && !(rec->exStyle & WS_EX_TOPMOST))
      list->insert(firstNonTopmost(), rec->self);
    else
      list->insert(list->begin(), rec->self);
  } else {
    auto it = std::find(list->begin(), list->end(), after);
    // A sibling that is not in the list, because it is gone or has another parent, is treated as a
    // request for the front.
    if (it == list->end())
      list->insert(list->begin(), rec->self);
    else
      list->insert(it + 1, rec->self);
  }
}

// The calling thread's entry in Table::threads, which owns it. Null until Self() first runs on the
// thread, and null again after the cleanup.
thread_local ThreadState* t_self = nullptr;

// Its thread_local instance exists for the destructor, which runs when the thread ends and frees
// the windows the thread still owns.
struct ThreadCleanup {
  ~ThreadCleanup();
};
thread_local ThreadCleanup t_cleanup;

// Ends a record's life; the lock must be held. Unlink comes first because it reads the record's
// parent and handle, and the class count drops so that UnregisterClass can succeed later. rec
// dangles once this returns.
void FreeRecordLocked(WindowRec* rec) {
  Table& t = T();
  Unlink(rec);
  if (rec->cls) rec->cls->windows--;
  const std::uint32_t idx = HwndIndex(rec->self);
  std::uint32_t& gen = t.gens[idx];
  // Moving the generation on makes old handles to this slot fail: after a window with index 5 and
  // generation 3 is freed, gens[5] is 4 and Find rejects the old value. The wrap goes to 1, so
  // generation 0 is not handed out, and the top bit stays clear.
  gen = gen >= 0x7FFFFFFFu ? 1 : gen + 1;
  t.slots[idx].reset();
  t.freeSlots.push_back(idx);
}

ThreadCleanup::~ThreadCleanup() {
  // The windows of an ending thread go with it (without messages).
  if (!t_self) return;
  // Handles are collected instead of record pointers because the records are freed below, while
  // the handles are still needed for the presenter after the lock is released.
  std::vector<Hwnd> gone;
  {
    std::lock_guard<std::mutex> g(TableLock());
    // Copied out, since erasing the map entry below destroys the state that t_self points to.
    const DWORD tid = t_self->tid;
    for (WindowRec* r : AllRecords())
      if (r->thread == tid) gone.push_back(r->self);
    for (Hwnd h : gone) {
      WindowRec* r = Find(h);
      if (!r) continue;
      for (Hwnd c : r->children)
        if (WindowRec* cr = Find(c)) cr->parent = nullptr;  // orphans of other threads
      // Cleared before the record is freed, so the foreground does not keep naming a window of the
      // ended thread.
      if (T().foreground == h) T().foreground = nullptr;
      FreeRecordLocked(r);
    }
    T().threads.erase(tid);
    t_self = nullptr;
  }
  for (Hwnd h : gone) PresenterRemove(h);
}

void InstallSource();  // below

}  // namespace

std::mutex& TableLock() {
  return T().m;
}

// Resolves a handle to its record, or null for index 0, an index past the table, an empty slot or
// a generation that no longer matches. It takes no lock itself: the caller must hold TableLock(),
// and must not keep the pointer after releasing it.
WindowRec* Find(Hwnd hwnd) {
  const std::uint32_t idx = HwndIndex(hwnd);
  Table& t = T();
  if (idx == 0 || idx >= t.slots.size()) return nullptr;
  WindowRec* r = t.slots[idx].get();
  if (!r || t.gens[idx] != HwndGeneration(hwnd)) return nullptr;
  return r;
}

// Records in slot order, which says nothing about z-order and, once slots are reused, nothing
// about age. The pointers are good only while the lock is held.
std::vector<WindowRec*> AllRecords() {
  std::vector<WindowRec*> out;
  for (auto& s : T().slots)
    if (s) out.push_back(s.get());
  return out;
}

// Returns 0 for a handle that does not resolve. The callers here use that 0 as their test for an
// invalid window.
DWORD OwnerThread(Hwnd hwnd) {
  return WithRec(hwnd, [](WindowRec* r) { return r ? r->thread : 0u; });
}

// Works with ClientOriginOnScreen by mutual recursion up the parent chain, because a child's rect
// is relative to its parent's client area and a top-level rect is in screen coordinates. With a
// top-level window at (100, 50) whose client area starts at (8, 31), a child at (10, 20) has its
// origin at (118, 101). The lock must be held.
Point WindowOriginOnScreen(const WindowRec* rec) {
  Point p = rec->rect.TopLeft();
  if (rec->parent) {
    if (WindowRec* parent = Find(rec->parent)) {
      const Point o = ClientOriginOnScreen(parent);
      p.x += o.x;
      p.y += o.y;
    }
  }
  return p;
}

// The client rectangle is stored relative to the window's own top-left corner, not to the parent
// or the screen, so its offset is simply added to the window origin.
Point ClientOriginOnScreen(const WindowRec* rec) {
  Point p = WindowOriginOnScreen(rec);
  p.x += rec->client.left;
  p.y += rec->client.top;
  return p;
}

// Climbs parent links, not owner links. If a parent no longer resolves, the last window reached
// counts as the top; a null record gives null.
Hwnd TopLevelOf(const WindowRec* rec) {
  while (rec && rec->parent) {
    WindowRec* p = Find(rec->parent);
    if (!p) break;
    rec = p;
  }
  return rec ? rec->self : nullptr;
}

// A window counts as visible only if it and each of its ancestors has WS_VISIBLE. A null record or
// a parent that cannot be found gives false, so callers may pass the result of Find directly.
bool IsVisibleChain(const WindowRec* rec) {
  while (rec) {
    if (!(rec->style & WS_VISIBLE)) return false;
    if (!rec->parent) return true;
    rec = Find(rec->parent);
  }
  return false;
}

// Null for a thread that has not yet called Self() or has ended. Reads the shared map, so the lock
// must be held.
ThreadState* StateOf(DWORD tid) {
  auto& threads = T().threads;
  auto it = threads.find(tid);
  return it == threads.end() ? nullptr : it->second.get();
}

// The calling thread's state, created and registered on the first call. That first call takes the
// table lock, so Self() must not be called by code that already holds it.
ThreadState* Self() {
  if (t_self) return t_self;
  (void)&t_cleanup;  // makes sure the cleanup runs at thread end
  {
    std::lock_guard<std::mutex> g(TableLock());
    auto st = std::make_unique<ThreadState>();
    st->tid = CurrentThreadId();
    t_self = st.get();
    T().threads[st->tid] = std::move(st);
  }
  // Runs after t_self is set, because InstallSource passes t_self on, and after the lock is
  // released.
  InstallSource();
  return t_self;
}

LRESULT OnOwner(Hwnd hwnd, const std::function<LRESULT()>& fn);  // messages.cpp

namespace {
// Set by Window::CreateEx for the next window the calling thread creates.
thread_local std::function<void(Hwnd)> t_onCreate;
}  // namespace

void SetCreationCallback(std::function<void(Hwnd)> fn) {
  t_onCreate = std::move(fn);
}

void InstallSourceFor(ThreadState* st);  // messages.cpp
namespace {
void InstallSource() {
  InstallSourceFor(t_self);
}
}  // namespace

}  // namespace detail

using detail::Find;
using detail::TableLock;
using detail::WindowRec;
using detail::WithRec;

Rect Intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  // Edges that merely touch give an empty result because right and bottom are excluded: x ranges 0
  // to 10 and 10 to 20 yield left 10 and right 10, which is returned as the zero rectangle.
  if (r.IsEmpty()) return Rect{};
  return r;
}

Rect Union(const Rect& a, const Rect& b) {
  // Two empty operands give the zero rectangle, so coordinates of an empty rectangle do not leak
  // into the result.
  if (a.IsEmpty()) return b.IsEmpty() ? Rect{} : b;
  if (b.IsEmpty()) return a;
  return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// Classes

ATOM RegisterClass(const WNDCLASS* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || wc->cbClsExtra < 0 || wc->cbWndExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> g(TableLock());
  // The check and the push_back below share one lock, so two threads cannot both register the same
  // class.
  if (detail::ClassExistsLocked(wc->lpszClassName, wc->hInstance,
                                (wc->style & CS_GLOBALCLASS) != 0)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_unique<detail::ClassRec>();
  // The name is copied, so the caller's string need not outlive the call. GetClassInfo later hands
  // out a pointer to this copy.
  c->name = wc->lpszClassName;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->clsExtra = wc->cbClsExtra;
  c->wndExtra = wc->cbWndExtra;
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  // A menu name below 0x10000 is a resource number, not a string, and copying it as text would
  // read an invalid address.
  if (wc->lpszMenuName && reinterpret_cast<std::uintptr_t>(wc->lpszMenuName) >= 0x10000)
    c->menuName = wc->lpszMenuName;
  c->extra.assign(static_cast<std::size_t>(wc->cbClsExtra), 0);
  c->atom = detail::T().nextAtom++;
  const ATOM atom = c->atom;
  detail::T().classes.push_back(std::move(c));
  return atom;
}

BOOL UnregisterClass(const wchar_t* className, HINSTANCE instance) {
  std::lock_guard<std::mutex> g(TableLock());
  auto& classes = detail::T().classes;
  detail::ClassRec* target = detail::FindClassLocked(className, instance);
  for (auto it = classes.begin(); it != classes.end(); ++it) {
    // FindClassLocked gives a plain pointer, so the loop looks up the matching iterator for erase.
    // A null target equals no entry and falls through to the error below.
    if (it->get() != target) continue;
    // Window records hold a raw pointer to their class, so a class with live windows has to stay.
    if ((*it)->windows > 0) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
    classes.erase(it);
    return TRUE;
  }
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return FALSE;
}

BOOL GetClassInfo(HINSTANCE instance, const wchar_t* className, WNDCLASS* out) {
  std::lock_guard<std::mutex> g(TableLock());
  detail::ClassRec* c = detail::FindClassLocked(className, instance);
  if (!c || !out) {
    SetLastError(c ? ERROR_INVALID_PARAMETER : ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  out->style = c->style;
  out->lpfnWndProc = c->proc;
  out->cbClsExtra = c->clsExtra;
  out->cbWndExtra = c->wndExtra;
  out->hInstance = c->instance;
  out->hIcon = c->icon;
  out->hCursor = c->cursor;
  out->hbrBackground = c->background;
  out->lpszMenuName = nullptr;
  out->lpszClassName = c->name.c_str();  // valid while the class is registered
  return TRUE;
}

std::wstring GetClassName(Hwnd hwnd) {
  return WithRec(hwnd, [](WindowRec* r) { return r && r->cls ? r->cls->name : std::wstring(); });
}

int GetClassName(Hwnd hwnd, wchar_t* buffer, int count) {
  if (!buffer || count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    buffer[0] = 0;
    return 0;
  }
  const std::wstring name = GetClassName(hwnd);
  // Cuts the name to the buffer and leaves room for the terminator: "Button" with a count of 4
  // copies "But", ends it with a zero and returns 3.
  const int n = std::min<int>(static_cast<int>(name.size()), count - 1);
  std::copy(name.begin(), name.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

ULONG_PTR GetClassLongPtr(Hwnd hwnd, int index) {
  return WithRec(hwnd, [&](WindowRec* r) -> ULONG_PTR {
    if (!r || !r->cls) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    detail::ClassRec* c = r->cls;
    switch (index) {
      case GCL_STYLE:
        return c->style;
      case GCLP_WNDPROC:
        return reinterpret_cast<ULONG_PTR>(c->proc);
      case GCLP_HBRBACKGROUND:
        return reinterpret_cast<ULONG_PTR>(c->background);
      case GCLP_HCURSOR:
        return reinterpret_cast<ULONG_PTR>(c->cursor);
      case GCLP_HICON:
        return reinterpret_cast<ULONG_PTR>(c->icon);
      case GCLP_HICONSM:
        return reinterpret_cast<ULONG_PTR>(c->iconSmall);
      case GCL_CBWNDEXTRA:
        return static_cast<ULONG_PTR>(c->wndExtra);
      case GCL_CBCLSEXTRA:
        return static_cast<ULONG_PTR>(c->clsExtra);
      case GCW_ATOM:
        return c->atom;
      default:
        break;
    }
    // Indexes from 0 upward address the class's extra bytes, and the full pointer-sized value has
    // to fit. With 16 extra bytes and 8-byte values, index 8 passes and index 9 fails because 9 +
    // 8 is 17.
    if (index >= 0 && static_cast<std::size_t>(index) + sizeof(ULONG_PTR) <= c->extra.size()) {
      ULONG_PTR v = 0;
      // The value is put together one byte at a time, lowest byte first, so the index need not be
      // aligned. SetClassLongPtr writes the same order.
      for (std::size_t i = 0; i < sizeof(ULONG_PTR); ++i)
        v |= static_cast<ULONG_PTR>(c->extra[static_cast<std::size_t>(index) + i]) << (8 * i);
      return v;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  });
}

// Returns the previous value. A result of 0 can mean either a previous value of 0 or a failure,
// and the last error is set here only in the second case.
ULONG_PTR SetClassLongPtr(Hwnd hwnd, int index, LONG_PTR value) {
  return WithRec(hwnd, [&](WindowRec* r) -> ULONG_PTR {
    if (!r || !r->cls) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    detail::ClassRec* c = r->cls;
    ULONG_PTR old = 0;
    switch (index) {
      case GCL_STYLE:
        old = c->style;
        c->style = static_cast<UINT>(value);
        return old;
      case GCLP_WNDPROC:
        old = reinterpret_cast<ULONG_PTR>(c->proc);
        // Affects windows created later. Existing ones keep calling their own copy, which
        // CreateWindowEx took from the class into the record.
        c->proc = reinterpret_cast<WNDPROC>(value);
        return old;
      case GCLP_HBRBACKGROUND:
        old = reinterpret_cast<ULONG_PTR>(c->background);
        c->background = reinterpret_cast<HBRUSH>(value);
        return old;
      case GCLP_HCURSOR:
        old = reinterpret_cast<ULONG_PTR>(c->cursor);
        c->cursor = reinterpret_cast<HCURSOR>(value);
        return old;
      case GCLP_HICON:
        old = reinterpret_cast<ULONG_PTR>(c->icon);
        c->icon = reinterpret_cast<HICON>(value);
        return old;
      case GCLP_HICONSM:
        old = reinterpret_cast<ULONG_PTR>(c->iconSmall);
        c->iconSmall = reinterpret_cast<HICON>(value);
        return old;
      default:
        break;
    }
    if (index >= 0 && static_cast<std::size_t>(index) + sizeof(ULONG_PTR) <= c->extra.size()) {
      // Each old byte is read just before it is overwritten, so one pass both returns the old
      // value and stores the new one.
      for (std::size_t i = 0; i < sizeof(ULONG_PTR); ++i) {
        old |= static_cast<ULONG_PTR>(c->extra[static_cast<std::size_t>(index) + i]) << (8 * i);
        c->extra[static_cast<std::size_t>(index) + i] =
            static_cast<BYTE>((static_cast<ULONG_PTR>(value) >> (8 * i)) & 0xFF);
      }
      return old;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  });
}

// Creation and destruction

namespace {

// Turns CW_USEDEFAULT into real coordinates for overlapped windows. Positions cascade in steps of
// 26 pixels and start over after eight: a counter of 3 gives an offset of 78, and 8 gives 0 again.
// An explicit x is kept as it is and does not advance the counter.
Rect DefaultPlacement(int x, int y, int w, int h) {
  // Atomic because windows may be created on several threads at once, and this runs outside the
  // table lock.
  static std::atomic<int> cascade{0};
  const Rect work = PrimaryWorkArea();
  if (x == CW_USEDEFAULT) {
    const int step = (cascade++ % 8) * 26;
    x = work.left + step;
    if (y == CW_USEDEFAULT || y == 0) y = work.top + step;  // y is the show command then
  }
  // A default width replaces the height as well, whatever was passed for it. A work area of 1920
  // by 1040 gives 1440 by 780.
  if (w == CW_USEDEFAULT) {
    w = work.Width() * 3 / 4;
    h = work.Height() * 3 / 4;
  }
  return Rect{x, y, x + w, y + h};
}

// Offers the window default limits through WM_GETMINMAXINFO, then clamps the size to the tracking
// limits it left there. The upper bound is raised to at least the lower one, because std::clamp
// has undefined behavior when the bounds are reversed and the handler can write any values. It
// sends a message, so it must be called without the lock.
void SendMinMax(Hwnd hwnd, int* cx, int* cy) {
  MINMAXINFO mmi;
  const Rect work = PrimaryWorkArea();
  mmi.ptMaxSize = {work.Width(), work.Height()};
  mmi.ptMaxPosition = {0, 0};
  mmi.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  mmi.ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
  SendMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  *cx = std::clamp(*cx, mmi.ptMinTrackSize.x, std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
  *cy = std::clamp(*cy, mmi.ptMinTrackSize.y, std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
}

// True for windows with a sizing border and for overlapped ones, which are recognized by having
// neither WS_POPUP nor WS_CHILD.
bool WantsMinMax(DWORD style) {
  return (style & WS_THICKFRAME) || !(style & (WS_POPUP | WS_CHILD));
}

// Sends WM_PARENTNOTIFY to the parent, then to the parent's parent, and so on, until it reaches a
// window that is not a child or has WS_EX_NOPARENTNOTIFY. The record is read afresh at each level
// because a handler may have destroyed or changed windows on the way.
void NotifyParents(Hwnd hwnd, UINT event, WPARAM idWord, LPARAM lParam) {
  Hwnd cur = hwnd;
  for (;;) {
    Hwnd parent = nullptr;
    bool notify = false;
    WithRec(cur, [&](WindowRec* r) {
      if (r && (r->style & WS_CHILD) && !(r->exStyle & WS_EX_NOPARENTNOTIFY)) {
        parent = r->parent;
        notify = true;
      }
      return 0;
    });
    if (!notify || !parent) return;
    SendMessage(parent, WM_PARENTNOTIFY,
                MAKEWPARAM(static_cast<int>(event), static_cast<int>(idWord)), lParam);
    cur = parent;
  }
}

// For creation that is refused or fails early. It does nothing if the window has already gone.
void FreeWithoutMessages(Hwnd hwnd) {
  std::lock_guard<std::mutex> g(TableLock());
  if (WindowRec* r = Find(hwnd)) detail::FreeRecordLocked(r);
}

}  // namespace

// Registers a hidden record first, then lets outside code change or refuse it. The order is
// creation callback, CBT hook, size limits, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE,
// WM_MOVE, parent notification and finally ShowWindow. Handlers may destroy the window at several
// of these points, so the handle is checked again before it is relied on or returned.
Hwnd CreateWindowEx(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style,
                    int x, int y, int width, int height, Hwnd parent, HMENU menu,
                    HINSTANCE instance, void* param) {
  // Must run before the lock is taken below, because the first call on a thread takes the same
  // lock.
  detail::ThreadState* ts = detail::Self();
  // HWND_MESSAGE is a marker and not a real window, so it becomes a flag and the parent is
  // dropped. Such a window joins no z-order list and gets no surface.
  const bool messageOnly = parent == HWND_MESSAGE;
  if (messageOnly) parent = nullptr;
  Hwnd parentH = nullptr, ownerH = nullptr;
  if (style & WS_CHILD) {
    if (!parent) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    if (!IsWindow(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    parentH = parent;
  } else if (parent) {
    if (!IsWindow(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // An owner is a top-level window: when a child is passed, its root is used instead.
    ownerH = GetAncestor(parent, GA_ROOT);
  }
  // Top-level windows get WS_CLIPSIBLINGS, and overlapped ones also get a caption, even if the
  // caller did not ask for them.
  if (!(style & WS_CHILD)) {
    style |= WS_CLIPSIBLINGS;
    if (!(style & WS_POPUP)) style |= WS_CAPTION;
  }
  if ((style & (WS_DLGFRAME | WS_THICKFRAME)) || (exStyle & WS_EX_DLGMODALFRAME))
    exStyle |= WS_EX_WINDOWEDGE;
  if (!(style & WS_CHILD) && !(style & WS_POPUP)) {
    const Rect r = DefaultPlacement(x, y, width, height);
    x = r.left;
    y = r.top;
    width = r.Width();
    height = r.Height();
  } else {
    // For popups and children the default marker just means 0, and a default x or width resets y
    // or height with it. Without this the marker value would be used as a coordinate.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) width = height = 0;
  }

  Hwnd h = nullptr;
  {
    std::lock_guard<std::mutex> g(TableLock());
    detail::ClassRec* cls = detail::FindClassLocked(className, instance);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    detail::Table& t = detail::T();
    std::uint32_t idx;
    // The slot freed last is reused first. Its generation was already advanced by
    // FreeRecordLocked, so the new handle differs from the one the previous window had. A fresh
    // slot must extend slots and gens together.
    if (!t.freeSlots.empty()) {
      idx = t.freeSlots.back();
      t.freeSlots.pop_back();
    } else {
      idx = static_cast<std::uint32_t>(t.slots.size());
      t.slots.emplace_back();
      t.gens.push_back(1);
    }
    auto rec = std::make_unique<WindowRec>();
    h = MakeHwnd(idx, t.gens[idx]);
    rec->self = h;
    rec->messageOnly = messageOnly;
    rec->parent = parentH;
    rec->owner = ownerH;
    rec->thread = ts->tid;
    rec->rect = Rect{x, y, x + width, y + height};
    // A placeholder covering the whole window, until WM_NCCALCSIZE gives the real client area.
    rec->client = Rect{0, 0, width, height};
    // WS_VISIBLE is held back until ShowWindow at the end, so hit testing and visibility checks
    // pass over a window that is still being created.
    rec->style = style & ~WS_VISIBLE;
    rec->exStyle = exStyle;
    // For a child the menu argument carries the control id, which GetDlgItem and GetDlgCtrlID read
    // back.
    rec->id = (style & WS_CHILD) ? reinterpret_cast<LONG_PTR>(menu) : 0;
    rec->cls = cls;
    rec->instance = instance;
    rec->proc = cls->proc;
    rec->extra.assign(static_cast<std::size_t>(cls->wndExtra), 0);
    for (auto& sb : rec->scroll) {
      sb.info.nMax = 100;
      sb.shown = false;
    }
    rec->scroll[SB_HORZ].shown = (style & WS_HSCROLL) != 0;
    rec->scroll[SB_VERT].shown = (style & WS_VSCROLL) != 0;
    rec->normal = rec->rect;
    cls->windows++;
    // Kept because rec is moved into its slot on the next line, while Link still needs the record.
    WindowRec* raw = rec.get();
    t.slots[idx] = std::move(rec);
    // Children are added at the bottom, so the one created first stays on top. A new top-level
    // window starts at the top, below any topmost ones unless it is topmost itself.
    detail::Link(raw, (style & WS_CHILD) ? HWND_BOTTOM : HWND_TOP);
  }
  // The callback is moved out and cleared before it is called, so it runs once and a window
  // created from inside it does not trigger it again. It sees the handle before any hook or
  // message does.
  if (detail::t_onCreate) {
    auto fn = std::move(detail::t_onCreate);
    detail::t_onCreate = nullptr;
    fn(h);
  }

  CREATESTRUCT cs;
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parentH ? parentH : ownerH;
  cs.x = x;
  cs.y = y;
  cs.cx = width;
  cs.cy = height;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  CBT_CREATEWND cbt{&cs, HWND_TOP};
  // The hook receives a pointer to cs and may change position, size and styles, which are read
  // back below. A nonzero result refuses the window; it has had no creation message yet, so it is
  // freed without any.
  if (detail::RunHooks(WH_CBT, HCBT_CREATEWND, reinterpret_cast<WPARAM>(h),
                       reinterpret_cast<LPARAM>(&cbt)) != 0) {
    FreeWithoutMessages(h);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  style = static_cast<DWORD>(cs.style);
  if (!(style & WS_CHILD) && WantsMinMax(style)) SendMinMax(h, &cs.cx, &cs.cy);
  WithRec(h, [&](WindowRec* r) {
    if (r) {
      // The visible bit comes from the record, not from the requested style, so this update
      // neither shows the window early nor hides one that has been shown meanwhile.
      r->style = (style & ~WS_VISIBLE) | (r->style & WS_VISIBLE);
      r->exStyle = cs.dwExStyle;
      r->rect = Rect{cs.x, cs.y, cs.x + cs.cx, cs.y + cs.cy};
      r->client = Rect{0, 0, cs.cx, cs.cy};
      r->normal = r->rect;
    }
    return 0;
  });

  // A refusal here leads to WM_NCDESTROY without WM_DESTROY, which lets the procedure release what
  // it attached to the window. The record is freed only if the handle is still valid.
  if (!SendMessage(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    if (IsWindow(h)) {
      SendMessage(h, WM_NCDESTROY, 0, 0);
      FreeWithoutMessages(h);
    }
    return nullptr;
  }
  Rect calc;
  WithRec(h, [&](WindowRec* r) {
    if (r) calc = r->rect;
    return 0;
  });
  const Rect windowRect = calc;
  // With wParam FALSE, lParam points to a single rectangle: the window rectangle goes in and the
  // client rectangle comes back in the same coordinates. A window at (100, 100) with a returned
  // client corner of (108, 131) is stored below with a client offset of (8, 31).
  SendMessage(h, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&calc));
  WithRec(h, [&](WindowRec* r) {
    if (r) {
      r->client = calc;
      r->client.Offset(-windowRect.left, -windowRect.top);
      // A frame larger than the window would give a negative client size, so it becomes empty
      // instead.
      if (r->client.right < r->client.left) r->client.right = r->client.left;
      if (r->client.bottom < r->client.top) r->client.bottom = r->client.top;
      // Only top-level windows that are not message-only own a surface. It is at least 1 by 1,
      // even if the window was created with size 0.
      if (!r->parent && !r->messageOnly)
        r->surface =
            detail::CreateSurface(std::max(1, r->rect.Width()), std::max(1, r->rect.Height()));
    }
    return 0;
  });
  // A result of -1 refuses the window. By now it may have children and timers, so it goes through
  // the full DestroyWindow.
  if (SendMessage(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    if (IsWindow(h)) DestroyWindow(h);
    return nullptr;
  }
  if (!IsWindow(h)) return nullptr;
  Rect client;
  Point origin;
  WithRec(h, [&](WindowRec* r) {
    client = r->client;
    origin = Point{r->rect.left + r->client.left, r->rect.top + r->client.top};
    return 0;
  });
  // These report the client area, not the window: its size, then its origin in screen coordinates,
  // or in the parent's client coordinates for a child.
  SendMessage(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.Width(), client.Height()));
  SendMessage(h, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
  if (style & WS_CHILD)
    NotifyParents(h, WM_CREATE, static_cast<WPARAM>(reinterpret_cast<std::uintptr_t>(menu)),
                  reinterpret_cast<LPARAM>(h));
  if (!IsWindow(h)) return nullptr;
  if (style & WS_VISIBLE) {
    int cmd = SW_SHOW;
    if (style & WS_MAXIMIZE) cmd = SW_SHOWMAXIMIZED;
    if (style & WS_MINIMIZE) cmd = SW_SHOWMINIMIZED;
    // ShowWindowHere works out a new rectangle only when the state changes. If these bits were
    // left set, a window created maximized would count as already maximized and keep its normal
    // size. When both bits are given, minimized wins.
    WithRec(h, [](WindowRec* r) {
      if (r) r->style &= ~(WS_MAXIMIZE | WS_MINIMIZE);
      return 0;
    });
    ShowWindow(h, cmd);
  }
  return h;
}

namespace {

void CollectTree(Hwnd h, std::vector<Hwnd>* out) {  // parent first, lock held
  WindowRec* r = Find(h);
  if (!r) return;
  out->push_back(h);
  for (Hwnd c : r->children) CollectTree(c, out);
}

// Sends WM_DESTROY from the top down, while FreeTree sends WM_NCDESTROY from the bottom up. For A
// with children B and C the order is A, B, C and then B, C, A. The child list is copied first
// because handlers may destroy or create windows.
void SendDestroy(Hwnd h) {
  SendMessage(h, WM_DESTROY, 0, 0);
  std::vector<Hwnd> children;
  WithRec(h, [&](WindowRec* r) {
    if (r) children = r->children;
    return 0;
  });
  for (Hwnd c : children)
    if (IsWindow(c)) SendDestroy(c);
}

void FreeTree(Hwnd h) {
  std::vector<Hwnd> children;
  WithRec(h, [&](WindowRec* r) {
    if (r) children = r->children;
    return 0;
  });
  for (Hwnd c : children)
    if (IsWindow(c)) FreeTree(c);
  // A handler that ran for a child may have freed this window already.
  if (!IsWindow(h)) return;
  SendMessage(h, WM_NCDESTROY, 0, 0);
  bool top = false;
  {
    std::lock_guard<std::mutex> g(TableLock());
    WindowRec* r = Find(h);
    if (!r) return;
    // Read now, because the record no longer exists when the presenter is told after the lock is
    // released.
    top = !r->parent && !r->messageOnly;
    if (detail::T().foreground == h) detail::T().foreground = nullptr;
    if (detail::ThreadState* st = detail::StateOf(r->thread)) {
      auto& timers = st->timers;
      // Timers and input state belong to the thread and not to the record, so references to this
      // window have to be cleared here. Otherwise the thread would keep a dead handle as its
      // focus, active window or capture.
      for (auto& tm : timers)
        if (tm.hwnd == h) tm.killed = true;
      timers.erase(std::remove_if(timers.begin(), timers.end(),
                                  [](const detail::TimerRec& tm) { return tm.killed; }),
                   timers.end());
      if (st->focus == h) st->focus = nullptr;
      if (st->active == h) st->active = nullptr;
      if (st->capture == h) st->capture = nullptr;
      if (st->caretWindow == h) st->caretWindow = nullptr;
      if (st->mouseOver == h) st->mouseOver = nullptr;
    }
    detail::FreeRecordLocked(r);
  }
  if (top) detail::PresenterRemove(h);
}

}  // namespace

// Succeeds only on the thread that created the window. In order it asks the hook, notifies the
// parents, hides the window, destroys owned windows, moves capture, focus and activation out of
// the tree, and then sends the destroy messages and frees the records. Most of these steps run
// handlers while the window still exists.
BOOL DestroyWindow(Hwnd hwnd) {
  DWORD owner = 0;
  bool already = false, child = false;
  WithRec(hwnd, [&](WindowRec* r) {
    if (r) {
      owner = r->thread;
      already = r->destroying;
      child = (r->style & WS_CHILD) != 0;
    }
    return 0;
  });
  if (!owner) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (owner != CurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A handler may call DestroyWindow again for the same window. The nested call reports success
  // and leaves the work to the outer one.
  if (already) return TRUE;
  if (detail::RunHooks(WH_CBT, HCBT_DESTROYWND, reinterpret_cast<WPARAM>(hwnd), 0) != 0)
    return FALSE;
  // Set after the hook has agreed, so a refused destruction leaves the window fully usable.
  WithRec(hwnd, [](WindowRec* r) {
    if (r) r->destroying = true;
    return 0;
  });
  if (child)
    NotifyParents(hwnd, WM_DESTROY, static_cast<WPARAM>(GetDlgCtrlID(hwnd)),
                  reinterpret_cast<LPARAM>(hwnd));
  if (IsWindowVisible(hwnd))
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  // Owned windows go first.
  std::vector<Hwnd> owned;
  WithRec(hwnd, [&](WindowRec*) {
    // Gathered before any is destroyed, since each destruction changes the table. Owned windows of
    // other threads are skipped below, because DestroyWindow would refuse them.
    for (WindowRec* r : detail::AllRecords())
      if (r->owner == hwnd && !r->destroying) owned.push_back(r->self);
    return 0;
  });
  for (Hwnd o : owned)
    if (IsWindow(o) && detail::OwnerThread(o) == CurrentThreadId()) DestroyWindow(o);
  // Focus and capture leave the tree.
  detail::ThreadState* ts = detail::Self();
  std::vector<Hwnd> tree;
  WithRec(hwnd, [&](WindowRec*) {
    CollectTree(hwnd, &tree);
    return 0;
  });
  auto inTree = [&](Hwnd w) { return w && std::find(tree.begin(), tree.end(), w) != tree.end(); };
  if (inTree(ts->capture)) ReleaseCapture();
  // A child passes the focus to its parent; for a top-level window there is nowhere inside the
  // tree left to put it.
  if (inTree(ts->focus)) SetFocus(child ? GetParent(hwnd) : nullptr);
  if (ts->active == hwnd) {
    Hwnd next = nullptr;
    // Activation goes to the owner if the owner is visible, and SetActiveWindow then sends the
    // deactivation messages. Without such an owner they are sent by hand and the thread is left
    // with no active window.
    WithRec(hwnd, [&](WindowRec* r) {
      if (r && r->owner && Find(r->owner) && IsVisibleChain(Find(r->owner))) next = r->owner;
      return 0;
    });
    if (next)
      SetActiveWindow(next);
    else {
      SendMessage(hwnd, WM_NCACTIVATE, FALSE, 0);
      SendMessage(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
      ts->active = nullptr;
      ts->focus = nullptr;
    }
  }
  if (inTree(ts->caretWindow)) DestroyCaret();
  SendDestroy(hwnd);
  FreeTree(hwnd);
  return TRUE;
}

BOOL IsWindow(Hwnd hwnd) {
  return WithRec(hwnd, [](WindowRec* r) { return r ? TRUE : FALSE; });
}

// Window data

LONG_PTR GetWindowLongPtr(Hwnd hwnd, int index) {
  return WithRec(hwnd, [&](WindowRec* r) -> LONG_PTR {
    if (!r) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    switch (index) {
      case GWL_STYLE:
        // Going through LONG extends the sign, so a style with the top bit set, such as WS_POPUP,
        // comes back as a negative number.
        return static_cast<LONG_PTR>(static_cast<LONG>(r->style));
      case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(static_cast<LONG>(r->exStyle));
      case GWLP_ID:
        return r->id;
      case GWLP_USERDATA:
        return r->userData;
      case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(r->proc);
      case GWLP_HWNDPARENT:
        // A child reports its parent, another window its owner; a record whose parent is null
        // falls back to the owner.
        return reinterpret_cast<LONG_PTR>(r->parent ? r->parent : r->owner);
      case GWLP_HINSTANCE:
        if (r->instance) return reinterpret_cast<LONG_PTR>(r->instance);
        return reinterpret_cast<LONG_PTR>(r->cls ? r->cls->instance : nullptr);
      default:
        break;
    }
    // The window's own extra bytes, with the size taken from the class at creation. The bounds
    // check covers the whole value, and bytes are joined lowest first, matching SetWindowLongPtr.
    if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= r->extra.size()) {
      std::uint64_t v = 0;
      for (std::size_t i = 0; i < sizeof(LONG_PTR); ++i)
        v |= static_cast<std::uint64_t>(r->extra[static_cast<std::size_t>(index) + i]) << (8 * i);
      return static_cast<LONG_PTR>(v);
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  });
}

LONG_PTR SetWindowLongPtr(Hwnd hwnd, int index, LONG_PTR value) {
  // Styles take a separate path because the window is told before and after. WM_STYLECHANGING can
  // edit styleNew, and the edited value is the one stored. The messages go out between two
  // separate visits to the record, not during one.
  if (index == GWL_STYLE || index == GWL_EXSTYLE) {
    STYLESTRUCT ss;
    bool ok = WithRec(hwnd, [&](WindowRec* r) {
      if (!r) return false;
      ss.styleOld = index == GWL_STYLE ? r->style : r->exStyle;
      return true;
    });
    if (!ok) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    ss.styleNew = static_cast<DWORD>(value);
    const WPARAM which = static_cast<WPARAM>(static_cast<LONG_PTR>(index));
    SendMessage(hwnd, WM_STYLECHANGING, which, reinterpret_cast<LPARAM>(&ss));
    WithRec(hwnd, [&](WindowRec* r) {
      if (!r) return 0;
      if (index == GWL_STYLE) {
        r->style = ss.styleNew;
        // The scroll bar flags are kept in step with the style bits. The client rectangle is not
        // recomputed here; a later SetWindowPos with SWP_FRAMECHANGED does that.
        r->scroll[SB_HORZ].shown = (r->style & WS_HSCROLL) != 0;
        r->scroll[SB_VERT].shown = (r->style & WS_VSCROLL) != 0;
      } else {
        r->exStyle = ss.styleNew;
      }
      return 0;
    });
    SendMessage(hwnd, WM_STYLECHANGED, which, reinterpret_cast<LPARAM>(&ss));
    return static_cast<LONG_PTR>(static_cast<LONG>(ss.styleOld));
  }
  return WithRec(hwnd, [&](WindowRec* r) -> LONG_PTR {
    if (!r) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    LONG_PTR old = 0;
    switch (index) {
      case GWLP_ID:
        old = r->id;
        r->id = value;
        return old;
      case GWLP_USERDATA:
        old = r->userData;
        r->userData = value;
        return old;
      case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(r->proc);
        // A value of 0 is ignored, so the window is not left without a procedure. The current one
        // is still returned.
        if (value) r->proc = reinterpret_cast<WNDPROC>(value);
        return old;
      case GWLP_HWNDPARENT:
        old = reinterpret_cast<LONG_PTR>(r->owner);
        // Changes the owner, and only for a window without a parent. It does not move a child to
        // another parent.
        if (!r->parent) r->owner = reinterpret_cast<Hwnd>(value);
        return old;
      default:
        break;
    }
    if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= r->extra.size()) {
      std::uint64_t oldv = 0;
      const auto v = static_cast<std::uint64_t>(value);
      for (std::size_t i = 0; i < sizeof(LONG_PTR); ++i) {
        oldv |= static_cast<std::uint64_t>(r->extra[static_cast<std::size_t>(index) + i])
                << (8 * i);
        r->extra[static_cast<std::size_t>(index) + i] = static_cast<BYTE>((v >> (8 * i)) & 0xFF);
      }
      return static_cast<LONG_PTR>(oldv);
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  });
}

LONG GetWindowLong(Hwnd hwnd, int index) {
  return static_cast<LONG>(GetWindowLongPtr(hwnd, index));
}

LONG SetWindowLong(Hwnd hwnd, int index, LONG value) {
  // Style values are widened without a sign and others with it: a style of 0x80000000 goes on as
  // that same number instead of gaining 32 leading one bits.
  return static_cast<LONG>(SetWindowLongPtr(hwnd, index,
                                            index == GWL_STYLE || index == GWL_EXSTYLE
                                                ? static_cast<LONG_PTR>(static_cast<DWORD>(value))
                                                : value));
}

BOOL SetWindowText(Hwnd hwnd, const wchar_t* text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The text is handed to the window procedure and not written to the record here, so a window can
  // handle it in its own way. Null is sent as empty text.
  return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L"")) ? TRUE
                                                                                       : FALSE;
}

int GetWindowText(Hwnd hwnd, wchar_t* buffer, int count) {
  if (!buffer || count <= 0) return 0;
  // Emptied first, so the buffer holds a valid string even when the handle turns out to be
  // invalid.
  buffer[0] = 0;
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(
      SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(buffer)));
}

std::wstring GetWindowText(Hwnd hwnd) {
  const int n = GetWindowTextLength(hwnd);
  std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
  const int got = GetWindowText(hwnd, s.data(), n + 1);
  // Length and text come from two separate messages, between which the text may change, so the
  // string is cut to the number of characters actually copied.
  s.resize(static_cast<std::size_t>(std::max(0, got)));
  return s;
}

int GetWindowTextLength(Hwnd hwnd) {
  if (!IsWindow(hwnd)) return 0;
  return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// Adds a named value, or replaces the one under the same name regardless of case. Only the handle
// value is kept: freeing the window drops the entry but does not release what the value refers to.
// RemoveProp returns the value so that the caller can.
BOOL SetProp(Hwnd hwnd, const wchar_t* name, HANDLE value) {
  if (!name) return FALSE;
  return WithRec(hwnd, [&](WindowRec* r) {
    if (!r) return FALSE;
    for (auto& p : r->props)
      if (detail::SameName(p.first, name)) {
        p.second = value;
        return TRUE;
      }
    r->props.emplace_back(name, value);
    return TRUE;
  });
}

HANDLE GetProp(Hwnd hwnd, const wchar_t* name) {
  if (!name) return nullptr;
  return WithRec(hwnd, [&](WindowRec* r) -> HANDLE {
    if (!r) return nullptr;
    for (auto& p : r->props)
      if (detail::SameName(p.first, name)) return p.second;
    return nullptr;
  });
}

HANDLE RemoveProp(Hwnd hwnd, const wchar_t* name) {
  if (!name) return nullptr;
  return WithRec(hwnd, [&](WindowRec* r) -> HANDLE {
    if (!r) return nullptr;
    for (auto it = r->props.begin(); it != r->props.end(); ++it)
      if (detail::SameName(it->first, name)) {
        HANDLE v = it->second;
        r->props.erase(it);
        return v;
      }
    return nullptr;
  });
}

DWORD GetWindowThreadProcessId(Hwnd hwnd, DWORD* processId) {
  const DWORD tid = detail::OwnerThread(hwnd);
  // Each window in the table belongs to this process, so the id needs only a valid handle. An
  // invalid one gives 0 for both the process and the thread.
  if (processId) *processId = tid ? static_cast<DWORD>(::getpid()) : 0;
  return tid;
}

Window* GetWindowWrapper(Hwnd hwnd) {
  return WithRec(hwnd, [](WindowRec* r) { return r ? r->wrapper : nullptr; });
}

// Relations

Hwnd GetParent(Hwnd hwnd) {
  return WithRec(hwnd, [](WindowRec* r) -> Hwnd {
    if (!r) return nullptr;
    // The style decides which link counts: a child returns its parent, a popup its owner, and an
    // overlapped window null even if it has an owner.
    if (r->style & WS_CHILD) return r->parent;
    if (r->style & WS_POPUP) return r->owner;
    return nullptr;
  });
}

Hwnd GetAncestor(Hwnd hwnd, UINT flags) {
  std::lock_guard<std::mutex> g(TableLock());
  WindowRec* r = Find(hwnd);
  if (!r) return nullptr;
  switch (flags) {
    case GA_PARENT:
      return r->parent ? r->parent : GetDesktopWindow();
    case GA_ROOT:
      return detail::TopLevelOf(r);
    // Climbs to the root first and then follows owners, stopping at the last one that still
    // exists.
    case GA_ROOTOWNER: {
      WindowRec* top = Find(detail::TopLevelOf(r));
      while (top && top->owner && Find(top->owner)) top = Find(top->owner);
      return top ? top->self : nullptr;
    }
    default:
      return nullptr;
  }
}

Hwnd GetDesktopWindow() {
  return nullptr;
}

Hwnd GetWindow(Hwnd hwnd, UINT command) {
  std::lock_guard<std::mutex> g(TableLock());
  WindowRec* r = Find(hwnd);
  if (!r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (command == GW_CHILD) return r->children.empty() ? nullptr : r->children.front();
  if (command == GW_OWNER) return r->owner;
  // Takes the first match in slot order, so with several enabled popups the choice does not follow
  // the z-order.
  if (command == GW_ENABLEDPOPUP) {
    for (WindowRec* o : detail::AllRecords())
      if (o->owner == hwnd && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED)) return o->self;
    return nullptr;
  }
  const std::vector<Hwnd>* list = detail::SiblingList(r);
  if (!list || list->empty()) return nullptr;
  auto it = std::find(list->begin(), list->end(), hwnd);
  switch (command) {
    case GW_HWNDFIRST:
      return list->front();
    case GW_HWNDLAST:
      return list->back();
    case GW_HWNDNEXT:
      // Lists run from top to bottom, so the next window is the one directly below and the
      // previous one directly above. Both ends give null.
      return (it == list->end() || it + 1 == list->end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV:
      return (it == list->end() || it == list->begin()) ? nullptr : *(it - 1);
    default:
      return nullptr;
  }
}

Hwnd GetTopWindow(Hwnd hwnd) {
  if (!hwnd) {
    std::lock_guard<std::mutex> g(TableLock());
    return detail::T().topLevels.empty() ? nullptr : detail::T().topLevels.front();
  }
  return GetWindow(hwnd, GW_CHILD);
}

BOOL IsChild(Hwnd parent, Hwnd hwnd) {
  std::lock_guard<std::mutex> g(TableLock());
  WindowRec* r = Find(hwnd);
  // Matches at any depth, but a window is not its own child. The climb ends at the first window
  // without WS_CHILD, so ownership does not count.
  while (r && (r->style & WS_CHILD) && r->parent) {
    if (r->parent == parent) return TRUE;
    r = Find(r->parent);
  }
  return FALSE;
}

int GetDlgCtrlID(Hwnd hwnd) {
  return WithRec(
      hwnd, [](WindowRec* r) { return r && (r->style & WS_CHILD) ? static_cast<int>(r->id) : 0; });
}

Hwnd GetDlgItem(Hwnd parent, int id) {
  std::lock_guard<std::mutex> g(TableLock());
  WindowRec* p = Find(parent);
  if (!p) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Looks at direct children only, topmost first, so with duplicate ids the higher one is
  // returned.
  for (Hwnd c : p->children) {
    WindowRec* cr = Find(c);
    if (cr && static_cast<int>(cr->id) == id) return c;
  }
  SetLastError(ERROR_NOT_FOUND);
  return nullptr;
}

namespace {
// Copies handles under the lock so that enumeration callbacks can run without it and freely create
// or destroy windows. That is why the callers check IsWindow for each handle. With all set, a
// child is followed by its own descendants before its next sibling; a null parent gives just the
// top-level windows.
std::vector<Hwnd> Snapshot(Hwnd parent, bool all) {
  std::vector<Hwnd> out;
  std::lock_guard<std::mutex> g(TableLock());
  if (!parent) return detail::T().topLevels;
  std::function<void(Hwnd)> walk = [&](Hwnd h) {
    WindowRec* r = Find(h);
    if (!r) return;
    for (Hwnd c : r->children) {
      out.push_back(c);
      if (all) walk(c);
    }
  };
  walk(parent);
  return out;
}
}  // namespace

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  for (Hwnd h : Snapshot(nullptr, false))
    if (IsWindow(h) && !proc(h, lParam)) return FALSE;
  return TRUE;
}

BOOL EnumChildWindows(Hwnd parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  if (!parent) return EnumWindows(proc, lParam);
  for (Hwnd h : Snapshot(parent, true))
    if (IsWindow(h) && !proc(h, lParam)) return FALSE;
  return TRUE;
}

BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  std::vector<Hwnd> list;
  {
    std::lock_guard<std::mutex> g(TableLock());
    for (Hwnd h : detail::T().topLevels) {
      WindowRec* r = Find(h);
      if (r && r->thread == threadId) list.push_back(h);
    }
  }
  for (Hwnd h : list)
    if (IsWindow(h) && !proc(h, lParam)) return FALSE;
  return TRUE;
}

Hwnd FindWindowEx(Hwnd parent, Hwnd childAfter, const wchar_t* className,
                  const wchar_t* windowName) {
  std::vector<Hwnd> list;
  // Message-only windows are in no sibling list, so they have to be picked out of the whole table.
  if (parent == HWND_MESSAGE) {
    std::lock_guard<std::mutex> g(TableLock());
    for (WindowRec* r : detail::AllRecords())
      if (r->messageOnly) list.push_back(r->self);
  } else {
    list = Snapshot(parent, false);
  }
  // childAfter itself is skipped and matching starts with the window after it. If it is not in the
  // list, matching does not start and the result is null.
  bool started = childAfter == nullptr;
  for (Hwnd h : list) {
    if (!started) {
      started = h == childAfter;
      continue;
    }
    bool match = WithRec(h, [&](WindowRec* r) {
      if (!r) return false;
      if (className && !(reinterpret_cast<std::uintptr_t>(className) < 0x10000
                             ? r->cls->atom == reinterpret_cast<std::uintptr_t>(className)
                             : detail::SameName(r->cls->name, className)))
        return false;
      // The window text must match exactly, including case, unlike the class name above.
      if (windowName && r->text != windowName) return false;
      return true;
    });
    if (match) return h;
  }
  return nullptr;
}

Hwnd FindWindow(const wchar_t* className, const wchar_t* windowName) {
  return FindWindowEx(nullptr, nullptr, className, windowName);
}

// Geometry

BOOL GetWindowRect(Hwnd hwnd, Rect* rect) {
  if (!rect) return FALSE;
  return WithRec(hwnd, [&](WindowRec* r) {
    if (!r) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Rebuilt from the screen origin because a child's stored rect is relative to its parent.
    const Point o = detail::WindowOriginOnScreen(r);
    *rect = Rect{o.x, o.y, o.x + r->rect.Width(), o.y + r->rect.Height()};
    return TRUE;
  });
}

BOOL GetClientRect(Hwnd hwnd, Rect* rect) {
  if (!rect) return FALSE;
  return WithRec(hwnd, [&](WindowRec* r) {
    if (!r) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    *rect = Rect{0, 0, r->client.Width(), r->client.Height()};
    return TRUE;
  });
}

BOOL ClientToScreen(Hwnd hwnd, Point* point) {
  if (!point) return FALSE;
  return WithRec(hwnd, [&](WindowRec* r) {
    if (!r) return FALSE;
    const Point o = detail::ClientOriginOnScreen(r);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
  });
}

BOOL ScreenToClient(Hwnd hwnd, Point* point) {
  if (!point) return FALSE;
  return WithRec(hwnd, [&](WindowRec* r) {
    if (!r) return FALSE;
    const Point o = detail::ClientOriginOnScreen(r);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
  });
}

int MapWindowPoints(Hwnd from, Hwnd to, Point* points, UINT count) {
  // A null window stands for the screen, whose origin is the (0, 0) these points start with.
  // Mapping from a client origin of (118, 101) to one of (108, 81) therefore adds (10, 20) to each
  // point. The return value packs the shift, x in the low word and y in the high word, so 0 means
  // either a failure or no shift.
  Point a, b;
  if (from && !ClientToScreen(from, &a)) return 0;
  if (to && !ClientToScreen(to, &b)) return 0;
  const int dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return MAKELPARAM(dx, dy);
}

int MapWindowPoints(Hwnd from, Hwnd to, Rect* rect) {
  if (!rect) return 0;
  Point pts[2] = {rect->TopLeft(), rect->BottomRight()};
  const int r = MapWindowPoints(from, to, pts, 2);
  *rect = Rect{pts[0].x, pts[0].y, pts[1].x, pts[1].y};
  return r;
}

namespace {

// What SetWindowPos changed, for its notifications.
constexpr UINT kNoClientSize = 0x0800;
// Both flags are added to the WINDOWPOS that goes out with WM_WINDOWPOSCHANGED, so its handler can
// tell that the client area kept its size or position.
constexpr UINT kNoClientMove = 0x1000;

// Carries out SetWindowPos on the owner's thread, which it needs because it uses Self() for focus
// and activation. It settles the numbers, lets handlers adjust them, then commits rectangle,
// z-order and visibility in one locked step. The presenter, focus, activation and final
// notification follow without the lock.
BOOL SetWindowPosHere(Hwnd hwnd, Hwnd insertAfter, int x, int y, int cx, int cy, UINT flags) {
  WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags};
  Rect oldRect, oldClient;
  DWORD style = 0;
  bool topLevel = false;
  bool ok = WithRec(hwnd, [&](WindowRec* r) {
    if (!r) return false;
    oldRect = r->rect;
    oldClient = r->client;
    style = r->style;
    topLevel = !r->parent;
    return true;
  });
  if (!ok) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Ignored fields are filled with the current values, so the WM_WINDOWPOSCHANGING handler sees a
  // real rectangle.
  if (flags & SWP_NOMOVE) {
    wp.x = oldRect.left;
    wp.y = oldRect.top;
  }
  if (flags & SWP_NOSIZE) {
    wp.cx = oldRect.Width();
    wp.cy = oldRect.Height();
  }
  // Showing a visible window or hiding a hidden one is not a change. Dropping the flag prevents a
  // needless repaint and presenter call.
  if ((flags & SWP_SHOWWINDOW) && (style & WS_VISIBLE)) wp.flags &= ~SWP_SHOWWINDOW;
  if ((flags & SWP_HIDEWINDOW) && !(style & WS_VISIBLE)) wp.flags &= ~SWP_HIDEWINDOW;
  // A minimized window is left out because the minimum tracking size could make it larger again.
  // ShowWindowHere sets WS_MINIMIZE before it calls here for this to work.
  if (!(flags & SWP_NOSIZE) && WantsMinMax(style) && !(style & WS_MINIMIZE)) {
    int mcx = wp.cx, mcy = wp.cy;
    SendMinMax(hwnd, &mcx, &mcy);
    wp.cx = mcx;
    wp.cy = mcy;
  }
  if (!(wp.flags & SWP_NOSENDCHANGING))
    SendMessage(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  if (!IsWindow(hwnd)) return FALSE;
  if (wp.cx < 0) wp.cx = 0;
  if (wp.cy < 0) wp.cy = 0;
  Rect newRect{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
  // The flags are tested a second time on wp because the handler may have changed them as well as
  // the numbers.
  if (wp.flags & SWP_NOMOVE)
    newRect = Rect{oldRect.left, oldRect.top, oldRect.left + wp.cx, oldRect.top + wp.cy};
  if (wp.flags & SWP_NOSIZE)
    newRect.right = newRect.left + oldRect.Width(), newRect.bottom = newRect.top + oldRect.Height();
  const bool sized = newRect.Width() != oldRect.Width() || newRect.Height() != oldRect.Height();
  const bool moved = newRect.left != oldRect.left || newRect.top != oldRect.top;
  Rect newClient = oldClient;
  newClient.Offset(newRect.left - oldRect.left, newRect.top - oldRect.top);
  // The old client area moved from window-relative to the coordinates of the window rectangle,
  // which WM_NCCALCSIZE uses.
  Rect clientInParent = oldClient;
  clientInParent.Offset(oldRect.left, oldRect.top);
  if (sized || (wp.flags & SWP_FRAMECHANGED)) {
    NCCALCSIZE_PARAMS ncp;
    // In: the new window, the old window and the old client rectangle. Out: the new client
    // rectangle in the first entry.
    ncp.rgrc[0] = newRect;
    ncp.rgrc[1] = oldRect;
    ncp.rgrc[2] = clientInParent;
    ncp.lppos = &wp;
    SendMessage(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&ncp));
    newClient = ncp.rgrc[0];
    if (newClient.right < newClient.left) newClient.right = newClient.left;
    if (newClient.bottom < newClient.top) newClient.bottom = newClient.top;
  } else {
    // Neither the size nor the frame changed, so the client area just moves along with the window
    // and no message is needed.
    newClient = clientInParent;
    newClient.Offset(newRect.left - oldRect.left, newRect.top - oldRect.top);
  }
  if (!IsWindow(hwnd)) return FALSE;
  const bool clientSized =
      newClient.Width() != oldClient.Width() || newClient.Height() != oldClient.Height();
  const bool clientMoved =
      newClient.left != clientInParent.left || newClient.top != clientInParent.top;
  if (!clientSized) wp.flags |= kNoClientSize;
  if (!clientMoved) wp.flags |= kNoClientMove;

  Hwnd parent = nullptr;
  bool showNow = false, hideNow = false, presentTop = false;
  Rect screenRect;
  std::shared_ptr<detail::Surface> surface;
  std::wstring title;
  bool topmost = false;
  std::vector<DWORD> wake;
  {
    std::lock_guard<std::mutex> g(TableLock());
    WindowRec* r = Find(hwnd);
    if (!r) return FALSE;
    parent = r->parent;
    // Taken before the rectangle is overwritten; it is needed below to find which part of the
    // parent is uncovered.
    const Rgn oldVisible = (r->style & WS_VISIBLE) ? Rgn(r->rect) : Rgn();
    r->rect = newRect;
    r->client = newClient;
    r->client.Offset(-newRect.left, -newRect.top);
    if (!(wp.flags & SWP_NOZORDER)) {
      if (topLevel) {
        // The bit has to be right before Link runs, since Link places the window by it.
        if (wp.hwndInsertAfter == HWND_TOPMOST) r->exStyle |= WS_EX_TOPMOST;
        if (wp.hwndInsertAfter == HWND_NOTOPMOST) r->exStyle &= ~WS_EX_TOPMOST;
      }
      detail::Link(r, wp.hwndInsertAfter);
    }
    if (wp.flags & SWP_SHOWWINDOW) {
      r->style |= WS_VISIBLE;
      showNow = true;
    }
    if (wp.flags & SWP_HIDEWINDOW) {
      r->style &= ~WS_VISIBLE;
      hideNow = true;
    }
    if (topLevel && !r->messageOnly) {
      if (sized && r->surface)
        detail::ResizeSurface(*r->surface, std::max(1, newRect.Width()),
                              std::max(1, newRect.Height()));
      presentTop = true;
      screenRect = r->rect;
      // Copied for use after the lock is released. The shared pointer keeps the surface alive even
      // if the window is destroyed in between.
      surface = r->surface;
      title = r->text;
      topmost = (r->exStyle & WS_EX_TOPMOST) != 0;
    }
    const bool visibleNow = (r->style & WS_VISIBLE) != 0;
    // Repaint: the whole window when it appeared, changed size or frame; the parent where it
    // was and no longer is.
    if (!(wp.flags & SWP_NOREDRAW)) {
      // A move alone repaints a child but not a top-level window, whose contents stay valid in its
      // own surface while the surface is moved.
      if (visibleNow &&
          (showNow || sized || (wp.flags & SWP_FRAMECHANGED) || (moved && !topLevel))) {
        Rgn all(Rect{0, 0, r->client.Width(), r->client.Height()});
        detail::InvalidateRec(r, all, true, true, &wake);
        r->ncPaint = true;
        wake.push_back(r->thread);
      }
      if (parent && (hideNow || moved || sized)) {
        if (WindowRec* p = Find(parent)) {
          // Old area minus new area, in the parent's client coordinates. A child moving from x
          // range 0 to 100 to range 20 to 120 exposes the strip from 0 to 20. A hidden child
          // subtracts nothing, so its whole old area is repainted.
          Rgn exposed = oldVisible;
          if (visibleNow) exposed.Subtract(newRect);
          if (!exposed.IsEmpty()) detail::InvalidateRec(p, exposed, true, true, &wake);
        }
      }
    }
  }
  // The threads to wake were collected under the lock and are woken only after it is released.
  detail::WakeAll(wake);
  if (presentTop) {
    if (showNow)
      detail::PresenterShow(hwnd, screenRect, surface, topmost, title);
    else if (hideNow)
      detail::PresenterHide(hwnd);
    else if (moved || sized)
      detail::PresenterMove(hwnd, screenRect);
    if (!(wp.flags & SWP_NOZORDER) && !hideNow) detail::PresenterRaise(hwnd);
  }
  if (hideNow) {
    detail::ThreadState* ts = detail::Self();
    // A hidden window must not keep the keyboard focus, and neither may its children. A top-level
    // window just drops it, while a child hands it to the parent through SetFocus with the usual
    // messages.
    if (ts->focus && (ts->focus == hwnd || IsChild(hwnd, ts->focus))) {
      if (topLevel)
        ts->focus = nullptr;
      else
        SetFocus(parent);
    }
    if (topLevel && ts->active == hwnd) {
      Hwnd owner = GetWindow(hwnd, GW_OWNER);
      if (owner && IsWindowVisible(owner) && IsWindowEnabled(owner)) SetActiveWindow(owner);
    }
  }
  // Without SWP_NOACTIVATE, both showing a top-level window and changing its z-order activate it,
  // provided it ends up visible.
  if (topLevel && !(wp.flags & SWP_NOACTIVATE) && (showNow || !(wp.flags & SWP_NOZORDER)) &&
      !hideNow && IsWindowVisible(hwnd))
    SetActiveWindow(hwnd);
  // The handler gets the final rectangle, with the flags corrected to say what really changed,
  // whatever the caller asked for.
  wp.x = newRect.left;
  wp.y = newRect.top;
  wp.cx = newRect.Width();
  wp.cy = newRect.Height();
  if (!moved) wp.flags |= SWP_NOMOVE;
  if (!sized) wp.flags |= SWP_NOSIZE;
  SendMessage(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  return TRUE;
}

}  // namespace

BOOL SetWindowPos(Hwnd hwnd, Hwnd insertAfter, int x, int y, int cx, int cy, UINT flags) {
  const DWORD owner = detail::OwnerThread(hwnd);
  if (!owner) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (owner == CurrentThreadId()) return SetWindowPosHere(hwnd, insertAfter, x, y, cx, cy, flags);
  // Another thread's window is handled on that thread, whose focus and activation state the work
  // needs. The arguments are captured by value.
  return static_cast<BOOL>(detail::OnOwner(hwnd, [=] {
    return static_cast<LRESULT>(SetWindowPosHere(hwnd, insertAfter, x, y, cx, cy, flags));
  }));
}

BOOL MoveWindow(Hwnd hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL BringWindowToTop(Hwnd hwnd) {
  // Leaves out SWP_NOACTIVATE, so a visible top-level window is also activated.
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// Position changes waiting to be applied together. BeginDeferWindowPos allocates it, and either
// EndDeferWindowPos or a failing DeferWindowPos deletes it.
struct DeferList {
  std::vector<WINDOWPOS> items;
};

HDWP BeginDeferWindowPos(int count) {
  if (count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* d = new DeferList;
  d->items.reserve(static_cast<std::size_t>(count));
  return d;
}

HDWP DeferWindowPos(HDWP list, Hwnd hwnd, Hwnd insertAfter, int x, int y, int cx, int cy,
                    UINT flags) {
  if (!list) return nullptr;
  // A bad window frees the whole list, so after a null result the caller must not use the old list
  // or pass it to EndDeferWindowPos.
  if (!IsWindow(hwnd)) {
    delete list;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A second request for the same window is merged into the first. A move followed by a separate
  // resize becomes one entry that does both: fields the new call supplies replace the old ones and
  // clear the matching "no" flag.
  for (auto& w : list->items)
    if (w.hwnd == hwnd) {
      if (!(flags & SWP_NOMOVE)) w.x = x, w.y = y, w.flags &= ~SWP_NOMOVE;
      if (!(flags & SWP_NOSIZE)) w.cx = cx, w.cy = cy, w.flags &= ~SWP_NOSIZE;
      if (!(flags & SWP_NOZORDER)) w.hwndInsertAfter = insertAfter, w.flags &= ~SWP_NOZORDER;
      w.flags |= flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_FRAMECHANGED);
      return list;
    }
  list->items.push_back(WINDOWPOS{hwnd, insertAfter, x, y, cx, cy, flags});
  return list;
}

BOOL EndDeferWindowPos(HDWP list) {
  if (!list) return FALSE;
  BOOL ok = TRUE;
  // Entries are applied one after another in the order they were added. A failure is remembered in
  // the result but does not stop the rest.
  for (const auto& w : list->items)
    if (!SetWindowPos(w.hwnd, w.hwndInsertAfter, w.x, w.y, w.cx, w.cy, w.flags)) ok = FALSE;
  delete list;
  return ok;
}

namespace {

// Translates a show command into SetWindowPos flags and, where needed, a change between normal,
// minimized and maximized. The result tells whether the window was visible before, not whether the
// call succeeded.
BOOL ShowWindowHere(Hwnd hwnd, int command) {
  DWORD style = 0;
  bool topLevel = false;
  Rect normal, current;
  Hwnd parent = nullptr;
  if (!WithRec(hwnd, [&](WindowRec* r) {
        if (!r) return false;
        style = r->style;
        topLevel = !r->parent;
        parent = r->parent;
        normal = r->normal;
        current = r->rect;
        return true;
      })) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const bool wasVisible = (style & WS_VISIBLE) != 0;
  // Starts from "change no geometry". The move and size flags are lifted below only when the
  // window state changes.
  UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
  Rect target = current;
  bool changeState = false;
  DWORD newState = style & (WS_MINIMIZE | WS_MAXIMIZE);
  bool show = true;
  switch (command) {
    case SW_HIDE:
      show = false;
      flags |= SWP_HIDEWINDOW | SWP_NOACTIVATE;
      break;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
    case SW_SHOWMINNOACTIVE:
      flags |= SWP_SHOWWINDOW | SWP_NOACTIVATE;
      if (command == SW_SHOWMINNOACTIVE) changeState = true, newState = WS_MINIMIZE;
      break;
    case SW_SHOW:
    case SW_SHOWDEFAULT:
      flags |= SWP_SHOWWINDOW;
      // Showing a child does not activate anything, since activation belongs to top-level windows.
      if (!topLevel) flags |= SWP_NOACTIVATE;
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      flags |= SWP_SHOWWINDOW;
      if (!topLevel) flags |= SWP_NOACTIVATE;
      if (style & (WS_MINIMIZE | WS_MAXIMIZE)) changeState = true, newState = 0;
      break;
    case SW_SHOWMAXIMIZED:
      flags |= SWP_SHOWWINDOW;
      changeState = !(style & WS_MAXIMIZE);
      newState = WS_MAXIMIZE;
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_FORCEMINIMIZE:
      // SW_MINIMIZE leaves activation alone, while the other two commands in this group allow it.
      flags |= SWP_SHOWWINDOW | (command == SW_MINIMIZE ? SWP_NOACTIVATE : 0);
      changeState = !(style & WS_MINIMIZE);
      newState = WS_MINIMIZE;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  if (changeState) {
    const UINT cbtCode = HCBT_MINMAX;
    // The hook is asked before anything is stored, so a refusal leaves the window as it was.
    if (detail::RunHooks(WH_CBT, static_cast<int>(cbtCode), reinterpret_cast<WPARAM>(hwnd),
                         static_cast<LPARAM>(command)) != 0)
      return wasVisible;
    // The normal rectangle is saved only when leaving the normal state. Going from maximized to
    // minimized must not overwrite it with the maximized size.
    if (!(style & (WS_MINIMIZE | WS_MAXIMIZE))) normal = current;
    if (newState == WS_MAXIMIZE) {
      if (topLevel) {
        target = MonitorWorkAreaFor(current);
      } else {
        Rect pc;
        GetClientRect(parent, &pc);
        target = pc;
      }
      const int fx = (style & WS_THICKFRAME) ? GetSystemMetrics(SM_CXSIZEFRAME) : 0;
      const int fy = (style & WS_THICKFRAME) ? GetSystemMetrics(SM_CYSIZEFRAME) : 0;
      // Pushes the sizing border outside the work area so that the client area fills it. With a
      // border of 8, a work area from (0, 0) to (1920, 1040) becomes (-8, -8) to (1928, 1048).
      target.Inflate(fx, fy);
    } else if (newState == WS_MINIMIZE) {
      target = Rect{current.left, current.top, current.left + GetSystemMetrics(SM_CXMINIMIZED),
                    current.top + GetSystemMetrics(SM_CYMINIMIZED)};
    } else {
      target = normal;
    }
    // The state bits must be stored before SetWindowPosHere runs, because it reads WS_MINIMIZE to
    // skip the size limits.
    WithRec(hwnd, [&](WindowRec* r) {
      if (r) {
        r->normal = normal;
        r->style = (r->style & ~(WS_MINIMIZE | WS_MAXIMIZE)) | newState;
        if (newState == WS_MINIMIZE) r->restoreToMax = (style & WS_MAXIMIZE) != 0;
      }
      return 0;
    });
    // The window now takes the target rectangle, and the frame flag has the client area recomputed
    // even if the size happens to stay the same.
    flags &= ~(SWP_NOMOVE | SWP_NOSIZE);
    flags |= SWP_FRAMECHANGED;
  }
  if (show != wasVisible) SendMessage(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  if (!IsWindow(hwnd)) return wasVisible;
  SetWindowPosHere(hwnd, HWND_TOP, target.left, target.top, target.Width(), target.Height(), flags);
  if (changeState && IsWindow(hwnd)) {
    // WM_SIZE carries the new state even when the client size stayed.
    Rect client;
    GetClientRect(hwnd, &client);
    const WPARAM kind = newState == WS_MAXIMIZE   ? SIZE_MAXIMIZED
                        : newState == WS_MINIMIZE ? SIZE_MINIMIZED
                                                  : SIZE_RESTORED;
    SendMessage(hwnd, WM_SIZE, kind, MAKELPARAM(client.Width(), client.Height()));
  }
  return wasVisible ? TRUE : FALSE;
}

}  // namespace

BOOL ShowWindow(Hwnd hwnd, int command) {
  const DWORD owner = detail::OwnerThread(hwnd);
  if (!owner) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (owner == CurrentThreadId()) return ShowWindowHere(hwnd, command);
  return static_cast<BOOL>(
      detail::OnOwner(hwnd, [=] { return static_cast<LRESULT>(ShowWindowHere(hwnd, command)); }));
}

BOOL IsWindowVisible(Hwnd hwnd) {
  std::lock_guard<std::mutex> g(TableLock());
  return detail::IsVisibleChain(Find(hwnd)) ? TRUE : FALSE;
}

BOOL IsIconic(Hwnd hwnd) {
  return WithRec(hwnd, [](WindowRec* r) { return r && (r->style & WS_MINIMIZE) ? TRUE : FALSE; });
}

BOOL IsZoomed(Hwnd hwnd) {
  return WithRec(hwnd, [](WindowRec* r) { return r && (r->style & WS_MAXIMIZE) ? TRUE : FALSE; });
}

BOOL GetWindowPlacement(Hwnd hwnd, WINDOWPLACEMENT* placement) {
  if (!placement) return FALSE;
  return WithRec(hwnd, [&](WindowRec* r) {
    if (!r) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    placement->length = sizeof(WINDOWPLACEMENT);
    placement->flags = r->restoreToMax ? WPF_RESTORETOMAXIMIZED : 0;
    // Visibility is tested first, so a hidden window reports SW_HIDE even if it is also maximized
    // or minimized.
    if (!(r->style & WS_VISIBLE))
      placement->showCmd = SW_HIDE;
    else if (r->style & WS_MINIMIZE)
      placement->showCmd = SW_SHOWMINIMIZED;
    else if (r->style & WS_MAXIMIZE)
      placement->showCmd = SW_SHOWMAXIMIZED;
    else
      placement->showCmd = SW_SHOWNORMAL;
    placement->ptMinPosition = r->minPos;
    placement->ptMaxPosition = r->maxPos;
    // The saved normal rectangle is used only while the window is minimized or maximized, since
    // ordinary moves do not update it.
    placement->rcNormalPosition = (r->style & (WS_MINIMIZE | WS_MAXIMIZE)) ? r->normal : r->rect;
    return TRUE;
  });
}

BOOL SetWindowPlacement(Hwnd hwnd, const WINDOWPLACEMENT* placement) {
  if (!placement) return FALSE;
  bool zoomedOrIconic = false;
  if (!WithRec(hwnd, [&](WindowRec* r) {
        if (!r) return false;
        r->normal = placement->rcNormalPosition;
        r->minPos = placement->ptMinPosition;
        r->maxPos = placement->ptMaxPosition;
        zoomedOrIconic = (r->style & (WS_MINIMIZE | WS_MAXIMIZE)) != 0;
        return true;
      })) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const Rect& n = placement->rcNormalPosition;
  // A minimized or maximized window keeps its present rectangle, and the new normal one takes
  // effect when it is restored. Otherwise the window moves there now.
  if (!zoomedOrIconic)
    SetWindowPos(hwnd, nullptr, n.left, n.top, n.Width(), n.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(hwnd, static_cast<int>(placement->showCmd));
  return TRUE;
}

BOOL AdjustWindowRectEx(Rect* rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) return FALSE;
  // The frame that DefaultNcCalc takes off a window, put around the client rectangle.
  const Rect probe{0, 0, 1000, 1000};
  // Measures the frame as the difference between a sample window and its client area. If the
  // client came back as (8, 31) to (992, 992), a client rectangle of 640 by 480 at the origin
  // would grow to (-8, -31) to (648, 488).
  const Rect client = detail::DefaultNcCalc(style, exStyle, probe, menu != FALSE);
  rect->left -= client.left - probe.left;
  rect->top -= client.top - probe.top;
  rect->right += probe.right - client.right;
  rect->bottom += probe.bottom - client.bottom;
  return TRUE;
}

namespace {

// The deepest visible, enabled window under the point (screen), searching children of
// `list` in z-order.
Hwnd HitWindow(const std::vector<Hwnd>& list, Point screen) {
  for (Hwnd h : list) {
    WindowRec* r = Find(h);
    // Hidden and transparent windows are skipped together with their children, so the point falls
    // through to the next window below.
    if (!r || !(r->style & WS_VISIBLE) || (r->exStyle & WS_EX_TRANSPARENT)) continue;
    const Point o = detail::WindowOriginOnScreen(r);
    const Rect wr{o.x, o.y, o.x + r->rect.Width(), o.y + r->rect.Height()};
    if (!wr.Contains(screen)) continue;
    // The window region is in window coordinates, so the point is shifted first. A point outside
    // the region goes to what lies behind.
    if (r->windowRgn && !r->windowRgn->Contains(Point{screen.x - o.x, screen.y - o.y})) continue;
    // A disabled window takes the hit for itself. Its children are not searched, and neither are
    // the windows below it.
    if (r->style & WS_DISABLED) return h;
    const Point co = detail::ClientOriginOnScreen(r);
    const Rect cr{co.x, co.y, co.x + r->client.Width(), co.y + r->client.Height()};
    // Children are searched only when the point is inside the client area, so a child does not
    // take hits on the parent's frame or beyond its edges.
    if (cr.Contains(screen) && !(r->style & WS_MINIMIZE)) {
      if (Hwnd c = HitWindow(r->children, screen)) return c;
    }
    return h;
  }
  return nullptr;
}

}  // namespace

Hwnd WindowFromPoint(Point screen) {
  std::lock_guard<std::mutex> g(TableLock());
  return HitWindow(detail::T().topLevels, screen);
}

Hwnd ChildWindowFromPoint(Hwnd parent, Point client) {
  std::lock_guard<std::mutex> g(TableLock());
  WindowRec* p = Find(parent);
  if (!p) return nullptr;
  // A point outside the client area gives null, while a point inside it that no direct child
  // covers gives the parent itself. Child rectangles are already in these coordinates, and hidden
  // or disabled children count too.
  if (!Rect{0, 0, p->client.Width(), p->client.Height()}.Contains(client)) return nullptr;
  for (Hwnd c : p->children) {
    WindowRec* r = Find(c);
    if (r && r->rect.Contains(client)) return c;
  }
  return parent;
}

int SetWindowRgn(Hwnd hwnd, HRGN region, BOOL redraw) {
  std::unique_ptr<Rgn> rgn;
  if (region) {
    Rgn* src = detail::RegionOf(region);
    if (!src) return 0;
    // The region is copied and the caller's handle deleted, so the caller must not use it again. A
    // null handle removes the window's region.
    rgn = std::make_unique<Rgn>(*src);
    DeleteObject(region);
  }
  if (!WithRec(hwnd, [&](WindowRec* r) {
        if (!r) return false;
        r->windowRgn = std::move(rgn);
        return true;
      }))
    return 0;
  if (redraw) detail::InvalidateWhole(hwnd, true, true);
  return 1;
}

int GetWindowRgn(Hwnd hwnd, HRGN region) {
  Rgn* dst = detail::RegionOf(region);
  if (!dst) return ERROR;
  return WithRec(hwnd, [&](WindowRec* r) {
    // A window without a region reports ERROR and leaves the destination untouched.
    if (!r || !r->windowRgn) return ERROR;
    *dst = *r->windowRgn;
    return dst->Kind();
  });
}

// State, focus, activation

BOOL EnableWindow(Hwnd hwnd, BOOL enable) {
  const DWORD owner = detail::OwnerThread(hwnd);
  if (!owner) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto here = [hwnd, enable]() -> LRESULT {
    bool wasDisabled = false, changed = false;
    WithRec(hwnd, [&](WindowRec* r) {
      if (!r) return 0;
      wasDisabled = (r->style & WS_DISABLED) != 0;
      // The state changes when the old disabled flag equals the requested enable flag: disabled
      // and asked to enable, or enabled and asked to disable. Only then are focus and capture
      // touched and WM_ENABLE sent.
      changed = wasDisabled == (enable != FALSE);
      if (enable)
        r->style &= ~WS_DISABLED;
      else
        r->style |= WS_DISABLED;
      return 0;
    });
    if (changed) {
      // This lambda runs on the owner's thread, directly or through OnOwner, so Self() gives the
      // state of the thread that owns the window.
      detail::ThreadState* ts = detail::Self();
      if (!enable && ts->focus && (ts->focus == hwnd || IsChild(hwnd, ts->focus)))
        SetFocus(nullptr);
      if (!enable && ts->capture == hwnd) ReleaseCapture();
      SendMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    }
    return wasDisabled ? TRUE : FALSE;
  };
  if (owner == CurrentThreadId()) return static_cast<BOOL>(here());
  return static_cast<BOOL>(detail::OnOwner(hwnd, here));
}

BOOL IsWindowEnabled(Hwnd hwnd) {
  return WithRec(hwnd, [](WindowRec* r) { return r && !(r->style & WS_DISABLED) ? TRUE : FALSE; });
}

Hwnd SetActiveWindow(Hwnd hwnd) {
  detail::ThreadState* ts = detail::Self();
  // Activation applies to whole top-level windows, so a child stands for its root. A root owned by
  // another thread is refused.
  Hwnd top = hwnd ? GetAncestor(hwnd, GA_ROOT) : nullptr;
  if (hwnd && (!top || detail::OwnerThread(top) != ts->tid)) return nullptr;
  const Hwnd previous = ts->active;
  if (top == previous) {
    std::lock_guard<std::mutex> g(TableLock());
    detail::T().foreground = top;
    return previous;
  }
  CBTACTIVATESTRUCT cbt{FALSE, previous};
  if (top && detail::RunHooks(WH_CBT, HCBT_ACTIVATE, reinterpret_cast<WPARAM>(top),
                              reinterpret_cast<LPARAM>(&cbt)) != 0)
    return nullptr;
  if (previous && IsWindow(previous)) {
    SendMessage(previous, WM_NCACTIVATE, FALSE, reinterpret_cast<LPARAM>(top));
    SendMessage(previous, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(previous) ? 1 : 0),
                reinterpret_cast<LPARAM>(top));
  }
  // The old window has been told before the new one takes over, so its handlers still see
  // themselves as active.
  ts->active = top;
  // With no new window the focus is dropped as well, and the raising and activation messages below
  // are skipped.
  if (!top) {
    if (ts->focus) SetFocus(nullptr);
    return previous;
  }
  {
    std::lock_guard<std::mutex> g(TableLock());
    detail::T().foreground = top;
    if (WindowRec* r = Find(top)) detail::Link(r, HWND_TOP);
  }
  detail::PresenterRaise(top);
  SendMessage(top, WM_NCACTIVATE, TRUE, reinterpret_cast<LPARAM>(previous));
  SendMessage(top, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, IsIconic(top) ? 1 : 0),
              reinterpret_cast<LPARAM>(previous));
  return previous;
}

Hwnd GetActiveWindow() {
  return detail::Self()->active;
}

BOOL SetForegroundWindow(Hwnd hwnd) {
  const DWORD owner = detail::OwnerThread(hwnd);
  if (!owner) return FALSE;
  if (owner == CurrentThreadId())
    return SetActiveWindow(hwnd) != nullptr || GetActiveWindow() == GetAncestor(hwnd, GA_ROOT);
  // Another thread's window becomes active on that thread, without waiting for it.
  {
    std::lock_guard<std::mutex> g(TableLock());
    detail::T().foreground = hwnd;
  }
  // The function object is on the heap because it has to outlive this call. It travels with the
  // posted message and is deleted here only if posting fails.
  auto* fn = new std::function<LRESULT()>(
      [hwnd] { return static_cast<LRESULT>(SetActiveWindow(hwnd) != nullptr); });
  if (!PostMessage(hwnd, detail::kRunPosted, 0, reinterpret_cast<LPARAM>(fn))) delete fn;
  return TRUE;
}

Hwnd GetForegroundWindow() {
  std::lock_guard<std::mutex> g(TableLock());
  return Find(detail::T().foreground) ? detail::T().foreground : nullptr;
}

Hwnd SetFocus(Hwnd hwnd) {
  detail::ThreadState* ts = detail::Self();
  if (hwnd) {
    const DWORD owner = detail::OwnerThread(hwnd);
    // The focus is kept per thread, so only a window of the calling thread can receive it.
    if (owner != ts->tid) {
      SetLastError(owner ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  const Hwnd previous = ts->focus;
  if (hwnd == previous) return previous;
  if (detail::RunHooks(WH_CBT, HCBT_SETFOCUS, reinterpret_cast<WPARAM>(hwnd),
                       reinterpret_cast<LPARAM>(previous)) != 0)
    return nullptr;
  if (hwnd) {
    const Hwnd top = GetAncestor(hwnd, GA_ROOT);
    // The root must be active before a window in it gets the focus. Activation runs handlers that
    // may set the focus themselves, in which case nothing is left to do.
    if (top != ts->active) {
      SetActiveWindow(top);
      if (ts->focus == hwnd) return previous;  // activation gave it the focus
    }
  }
  // Read again because activation may have moved the focus since previous was taken. This window
  // gets WM_KILLFOCUS, while previous is still what the caller gets back.
  const Hwnd old = ts->focus;
  ts->focus = hwnd;
  if (old && IsWindow(old)) SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  // The WM_KILLFOCUS handler may have moved the focus elsewhere or destroyed the window, and then
  // WM_SETFOCUS would be wrong.
  if (hwnd && IsWindow(hwnd) && ts->focus == hwnd)
    SendMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return previous;
}

Hwnd GetFocus() {
  detail::ThreadState* ts = detail::Self();
  return IsWindow(ts->focus) ? ts->focus : nullptr;
}

namespace detail {
Hwnd g_capture = nullptr;  // the window with the mouse capture, for the input path (lock held)
}

Hwnd SetCapture(Hwnd hwnd) {
  detail::ThreadState* ts = detail::Self();
  const Hwnd previous = ts->capture;
  if (hwnd && detail::OwnerThread(hwnd) != ts->tid) return nullptr;
  // The capture is recorded twice, in the thread's state and in the shared variable under the
  // lock. Both are set before the old window hears of its loss; setting the same window again
  // sends nothing.
  ts->capture = hwnd;
  {
    std::lock_guard<std::mutex> g(TableLock());
    detail::g_capture = hwnd;
  }
  if (previous && previous != hwnd && IsWindow(previous))
    SendMessage(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return previous;
}

BOOL ReleaseCapture() {
  detail::ThreadState* ts = detail::Self();
  const Hwnd previous = ts->capture;
  ts->capture = nullptr;
  {
    std::lock_guard<std::mutex> g(TableLock());
    // Cleared only if it still names this thread's window, so a capture that another thread has
    // taken since is left alone.
    if (detail::g_capture == previous) detail::g_capture = nullptr;
  }
  if (previous && IsWindow(previous)) SendMessage(previous, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

Hwnd GetCapture() {
  detail::ThreadState* ts = detail::Self();
  return IsWindow(ts->capture) ? ts->capture : nullptr;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (!track) return FALSE;
  detail::ThreadState* ts = detail::Self();
  // A query only reports what is being tracked through the caller's structure and changes nothing.
  if (track->dwFlags & TME_QUERY) {
    track->dwFlags =
        (ts->trackLeave ? TME_LEAVE : 0) | (ts->trackNcLeave ? TME_LEAVE | TME_NONCLIENT : 0);
    track->hwndTrack = ts->mouseOver;
    return TRUE;
  }
  if (!IsWindow(track->hwndTrack)) return FALSE;
  const bool nc = (track->dwFlags & TME_NONCLIENT) != 0;
  // The cancel flag uses the same path with the value reversed, so it switches off the client or
  // the non-client tracking, whichever was named.
  const bool on = !(track->dwFlags & TME_CANCEL);
  if (track->dwFlags & TME_LEAVE) {
    if (nc)
      ts->trackNcLeave = on;
    else
      ts->trackLeave = on;
    if (on) ts->mouseOver = track->hwndTrack;
  }
  return TRUE;
}

}  // namespace plat::ui

namespace plat::ui::detail {
// Walks the shared thread map without locking it, so the caller must hold the table lock.
std::vector<DWORD> ThreadsWithTimers() {
  std::vector<DWORD> out;
  for (auto& [tid, st] : T().threads)
    if (!st->timers.empty()) out.push_back(tid);
  return out;
}
}  // namespace plat::ui::detail

namespace plat::ui::detail {
// Needs the table lock held by the caller, like ThreadsWithTimers. modal is compared as a count,
// so any value above 0 lists the thread.
std::vector<DWORD> ThreadsWithModal() {
  std::vector<DWORD> out;
  for (auto& [tid, st] : T().threads)
    if (st->modal > 0) out.push_back(tid);
  return out;
}
}  // namespace plat::ui::detail
