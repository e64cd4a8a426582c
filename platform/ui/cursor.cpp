// Cursors (the standard shapes, shown by the presenter) and the caret.
#include <atomic>

#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"
#include "platform/ui/resources.h"

namespace plat::ui {

using namespace win;

namespace {

// Standard() gives each id here its own slot in a static array, by position.
constexpr UINT kIds[] = {IDC_ARROW,    IDC_IBEAM,  IDC_WAIT,        IDC_CROSS,
                         IDC_UPARROW,  IDC_SIZE,   IDC_ICON,        IDC_SIZENWSE,
                         IDC_SIZENESW, IDC_SIZEWE, IDC_SIZENS,      IDC_SIZEALL,
                         IDC_NO,       IDC_HAND,   IDC_APPSTARTING, IDC_HELP};

// Repeated loads of one id return the same pointer, as the objects are static. An id not in kIds
// gives null.
CursorObject* Standard(UINT id) {
  static CursorObject cursors[sizeof(kIds) / sizeof(kIds[0])];
  for (std::size_t i = 0; i < sizeof(kIds) / sizeof(kIds[0]); ++i)
    if (kIds[i] == id) {
      cursors[i].id = id;
      cursors[i].shared = true;
      return &cursors[i];
    }
  return nullptr;
}

std::atomic<CursorObject*> g_cursor{nullptr};
std::atomic<int> g_showCount{0};

// Inverting twice restores the pixels, so one call draws the caret and the next erases it. The
// rectangle must not change in between. Callers keep t_caretOn in step.
void ToggleCaret(detail::ThreadState* ts) {
  if (!ts->caretWindow || ts->caret.IsEmpty()) return;
  HDC dc = GetDC(ts->caretWindow);
  if (!dc) return;
  InvertRect(dc, &ts->caret);
  ReleaseDC(ts->caretWindow, dc);
}

thread_local bool t_caretOn = false;
thread_local UINT_PTR t_blink = 0;

void Blink(Hwnd, UINT, UINT_PTR, DWORD) {
  detail::ThreadState* ts = detail::Self();
  // While the hide count is above zero the timer keeps ticking but draws nothing.
  if (ts->caretHidden > 0) return;
  ToggleCaret(ts);
  t_caretOn = !t_caretOn;
}

void CaretOff(detail::ThreadState* ts) {
  if (t_caretOn) {
    ToggleCaret(ts);
    t_caretOn = false;
  }
}

}  // namespace

HCURSOR LoadCursor(HINSTANCE instance, UINT id) {
  if (instance)
    return LoadCursor(instance, reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(id)));
  return Standard(id);
}

HCURSOR SetCursor(HCURSOR cursor) {
  CursorObject* old = g_cursor.exchange(cursor);
  // The presenter is told only when the cursor really changes.
  if (old != cursor) {
    if (cursor && !cursor->argb.empty())
      detail::PresenterSetImageCursor(cursor->argb, cursor->width, cursor->height,
                                      cursor->hotspot, g_showCount >= 0);
    else
      detail::PresenterSetCursor(cursor ? cursor->id : 0, cursor && g_showCount >= 0);
  }
  return old;
}

HCURSOR GetCursor() {
  return g_cursor.load();
}
UINT GetCursorId(HCURSOR cursor) {
  return cursor ? cursor->id : 0;
}

int ShowCursor(BOOL show) {
  // The cursor shows while the count is at least 0: two hides from 0 give -2, so two shows are
  // needed.
  const int n = show ? ++g_showCount : --g_showCount;
  CursorObject* c = g_cursor.load();
  detail::PresenterSetCursor(c ? c->id : IDC_ARROW, n >= 0);
  return n;
}

BOOL CreateCaret(Hwnd hwnd, HBITMAP, int width, int height) {
  if (!IsWindow(hwnd)) return FALSE;
  // The old caret has to go first, while its window and rectangle are still stored.
  DestroyCaret();
  detail::ThreadState* ts = detail::Self();
  ts->caretWindow = hwnd;
  ts->caret =
      Rect{0, 0, width > 0 ? width : GetSystemMetrics(SM_CXBORDER), height > 0 ? height : 16};
  // A new caret starts hidden, so one ShowCaret is needed before it appears.
  ts->caretHidden = 1;
  t_blink = SetTimer(nullptr, 0, GetCaretBlinkTime(), &Blink);
  return TRUE;
}

BOOL DestroyCaret() {
  detail::ThreadState* ts = detail::Self();
  if (!ts->caretWindow) return FALSE;
  // Erase before caretWindow is cleared: ToggleCaret draws nothing without a window, and the
  // inverted pixels would stay.
  CaretOff(ts);
  if (t_blink) KillTimer(nullptr, t_blink);
  t_blink = 0;
  ts->caretWindow = nullptr;
  return TRUE;
}

BOOL ShowCaret(Hwnd hwnd) {
  detail::ThreadState* ts = detail::Self();
  if (!ts->caretWindow || (hwnd && hwnd != ts->caretWindow)) return FALSE;
  // The count stops at zero, so extra shows do not cancel later hides.
  if (ts->caretHidden > 0) ts->caretHidden--;
  if (ts->caretHidden == 0 && !t_caretOn) {
    ToggleCaret(ts);
    t_caretOn = true;
  }
  return TRUE;
}

BOOL HideCaret(Hwnd hwnd) {
  detail::ThreadState* ts = detail::Self();
  if (!ts->caretWindow || (hwnd && hwnd != ts->caretWindow)) return FALSE;
  CaretOff(ts);
  ts->caretHidden++;
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  detail::ThreadState* ts = detail::Self();
  if (!ts->caretWindow) return FALSE;
  const bool on = t_caretOn;
  // Erase at the old position before the rectangle moves, then redraw only if the caret was
  // visible.
  CaretOff(ts);
  const int w = ts->caret.Width(), h = ts->caret.Height();
  ts->caret = Rect{x, y, x + w, y + h};
  if (on) {
    ToggleCaret(ts);
    t_caretOn = true;
  }
  return TRUE;
}

BOOL GetCaretPos(Point* point) {
  detail::ThreadState* ts = detail::Self();
  if (!point || !ts->caretWindow) return FALSE;
  *point = ts->caret.TopLeft();
  return TRUE;
}

}  // namespace plat::ui
