// Painting: update regions, WM_PAINT and its device contexts, window DCs with their visible
// regions (children, siblings, window regions, locked updates), print-window, scrolling.
#include <algorithm>

#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"
#include "platform/ui/monitors.h"
#include "platform/sync/thread.h"

namespace plat::ui {

using namespace win;

namespace detail {

namespace {
// Null while no window is locked. It can still name a window that has since been destroyed, so
// LockWindowUpdate looks it up again before refusing another lock.
Hwnd g_locked = nullptr;  // LockWindowUpdate's window (table lock)

// mode: 0 no children, 1 children unless WS_CLIPCHILDREN, 2 all children.
void InvalidateMode(WindowRec* rec, const Rgn& clientRgn, bool erase, int mode,
                    std::vector<DWORD>* wake) {
  // Runs under the table lock, since it walks the records through Find. The region is in rec's
  // client coordinates and is cut to the client area first, so the update region never gets parts
  // that cannot be painted.
  Rgn r = clientRgn;
  r.Intersect(Rect{0, 0, rec->client.Width(), rec->client.Height()});
  if (!r.IsEmpty()) {
    rec->update.Unite(r);
    // The erase flag is only ever raised here. A later invalidation without erase must not cancel
    // an erase that is still pending from an earlier one.
    if (erase) rec->erase = true;
    if (wake) wake->push_back(rec->thread);
  }
  // The same mode is passed down, so in mode 1 the style is tested again at each level and any
  // window with WS_CLIPCHILDREN shields everything below it.
  if (mode == 0 || (mode == 1 && (rec->style & WS_CLIPCHILDREN))) return;
  for (Hwnd c : rec->children) {
    WindowRec* cr = Find(c);
    if (!cr || !(cr->style & WS_VISIBLE) || !r.Overlaps(cr->rect)) continue;
    // A child's rect is in its parent's client coordinates and its client rectangle is relative to
    // its own window corner, so both offsets are taken off. With the child's rect at (10,20) and
    // its client at (2,2), the parent's point (50,60) becomes (38,38) in the child.
    Rgn sub = r;
    sub.Offset(-(cr->rect.left + cr->client.left), -(cr->rect.top + cr->client.top));
    // The child's frame is its rectangle without its client area. If the invalid region touches
    // it, the whole frame is marked with a flag, because no region is kept for frames.
    Rgn frame(cr->rect);
    frame.Subtract(Rect{cr->rect.left + cr->client.left, cr->rect.top + cr->client.top,
                        cr->rect.left + cr->client.right, cr->rect.top + cr->client.bottom});
    frame.Intersect(r);
    if (!frame.IsEmpty()) {
      cr->ncPaint = true;
      if (wake) wake->push_back(cr->thread);
    }
    InvalidateMode(cr, sub, erase, mode, wake);
  }
}

// The erase flag alone is no reason to paint: InvalidateMode raises it only together with a
// non-empty update region.
bool NeedsPaint(const WindowRec* r) {
  return !r->update.IsEmpty() || r->internalPaint || r->ncPaint;
}

// Sends a window's next BeginPaint to a given DC. DefPrint pushes an entry around its WM_PAINT,
// and BeginPaint and EndPaint search from the back so that the innermost print wins. The list is
// per thread, so a print on one thread does not divert painting on another.
struct Redirect {
  Hwnd hwnd;
  HDC dc;
};
thread_local std::vector<Redirect> t_redirect;

}  // namespace

// With children set this is mode 1, so a WS_CLIPCHILDREN window still keeps its children out.
void InvalidateRec(WindowRec* rec, const Rgn& clientRgn, bool erase, bool children,
                   std::vector<DWORD>* wake) {
  InvalidateMode(rec, clientRgn, erase, children ? 1 : 0, wake);
}

// Sorting and removing duplicates wakes a thread once however many of its windows were touched,
// and the calling thread is skipped. For example {7,3,7} called on thread 3 wakes only 7. The
// callers here collect the ids under the table lock and call this after releasing it.
void WakeAll(const std::vector<DWORD>& threads) {
  std::vector<DWORD> t = threads;
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  for (DWORD tid : t)
    if (tid != CurrentThreadId()) plat::WakeThread(tid);
}

void InvalidateWhole(Hwnd hwnd, bool erase, bool frame) {
  std::vector<DWORD> wake;
  {
    std::lock_guard<std::mutex> g(TableLock());
    WindowRec* r = Find(hwnd);
    if (!r) return;
    InvalidateMode(r, Rgn(Rect{0, 0, r->client.Width(), r->client.Height()}), erase, 1, &wake);
    if (frame) r->ncPaint = true;
    // Added in any case, because an empty client area adds no thread above while a frame mark
    // alone still needs a paint.
    wake.push_back(r->thread);
  }
  WakeAll(wake);
}

// A lock covers the window and all its descendants, so the parents are followed upwards until one
// matches. The table lock must be held; IsUpdateLockedHwnd is the form for callers without it.
bool IsUpdateLocked(const WindowRec* rec) {
  if (!g_locked) return false;
  while (rec) {
    if (rec->self == g_locked) return true;
    rec = rec->parent ? Find(rec->parent) : nullptr;
  }
  return false;
}

// Gives the part of a window that may be drawn, in coordinates of the top-level window's surface.
// It starts from the window's own rectangle, cuts it to the client area of each ancestor, takes
// out the siblings above and finally the children. The result is empty if the window or an
// ancestor is hidden. The table lock must be held.
Rgn VisibleRegion(const WindowRec* rec, bool client, bool clipChildren, bool clipSiblings) {
  if (!IsVisibleChain(rec)) return Rgn();
  WindowRec* top = Find(TopLevelOf(rec));
  if (!top) return Rgn();
  const Point tl = top->rect.TopLeft();
  // Screen position less the top-level window's corner. With the top-level window at (100,50) and
  // a client origin at (104,73), the rectangle starts at (4,23).
  auto surfaceRect = [&](const WindowRec* r, bool clientOnly) {
    const Point o = clientOnly ? ClientOriginOnScreen(r) : WindowOriginOnScreen(r);
    const int w = clientOnly ? r->client.Width() : r->rect.Width();
    const int h = clientOnly ? r->client.Height() : r->rect.Height();
    return Rect{o.x - tl.x, o.y - tl.y, o.x - tl.x + w, o.y - tl.y + h};
  };
  // A window region is relative to the window's corner, not to its client area, so the window
  // origin is used even when only the client area is wanted.
  auto withRegion = [&](const WindowRec* r, Rgn* out) {
    if (!r->windowRgn) return;
    Rgn wr = *r->windowRgn;
    const Point o = WindowOriginOnScreen(r);
    wr.Offset(o.x - tl.x, o.y - tl.y);
    out->Intersect(wr);
  };
  Rgn vis(surfaceRect(rec, client));
  withRegion(rec, &vis);
  const WindowRec* cur = rec;
  // The caller decides about siblings for the window itself; further up, each ancestor's own
  // WS_CLIPSIBLINGS style decides.
  bool siblings = clipSiblings;
  // The loop ends at the top-level window. Other top-level windows are not subtracted, because
  // each one draws on a surface of its own.
  while (cur->parent) {
    WindowRec* p = Find(cur->parent);
    if (!p) break;
    vis.Intersect(surfaceRect(p, true));
    withRegion(p, &vis);
    if (siblings) {
      for (Hwnd s : p->children) {
        if (s == cur->self) break;  // only the siblings above
        WindowRec* sr = Find(s);
        if (sr && (sr->style & WS_VISIBLE)) {
          Rgn sv(surfaceRect(sr, false));
          withRegion(sr, &sv);
          vis.Subtract(sv);
        }
      }
    }
    cur = p;
    siblings = (cur->style & WS_CLIPSIBLINGS) != 0;
  }
  // Direct children are enough: their descendants are confined to rectangles that are already
  // taken out here.
  if (clipChildren) {
    for (Hwnd c : rec->children) {
      WindowRec* cr = Find(c);
      if (cr && (cr->style & WS_VISIBLE)) {
        Rgn cv(surfaceRect(cr, false));
        withRegion(cr, &cv);
        vis.Subtract(cv);
      }
    }
  }
  return vis;
}

// A DC on a window (lock not held). clipScreen: extra region in screen coordinates.
HDC MakeWindowDc(Hwnd hwnd, bool window, DWORD flags, const Rgn* extra, bool exclude,
                 const Rgn* update) {
  // Everything needed from the records is copied under the lock, and the DC is created after it is
  // released. The shared pointer keeps the surface alive even if the window is destroyed in
  // between.
  std::shared_ptr<Surface> surface;
  Point origin;
  Rgn clip;
  {
    std::lock_guard<std::mutex> g(TableLock());
    WindowRec* r = Find(hwnd);
    if (!r) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    WindowRec* top = Find(TopLevelOf(r));
    if (!top || !top->surface) return nullptr;
    surface = top->surface;
    const Point o = window ? WindowOriginOnScreen(r) : ClientOriginOnScreen(r);
    origin = Point{o.x - top->rect.left, o.y - top->rect.top};
    // The flags can add clipping to what the style asks for but cannot switch the style's clipping
    // off.
    const bool clipChildren = (flags & DCX_CLIPCHILDREN) || (r->style & WS_CLIPCHILDREN);
    const bool clipSiblings = (flags & DCX_CLIPSIBLINGS) || (r->style & WS_CLIPSIBLINGS);
    clip = VisibleRegion(r, !window, clipChildren, clipSiblings);
    // A locked window still yields a valid DC, but with an empty clip, so its drawing leaves no
    // trace. DCX_LOCKWINDOWUPDATE is the way to draw during the lock.
    if (IsUpdateLocked(r) && !(flags & DCX_LOCKWINDOWUPDATE)) clip.Clear();
    if (extra) {
      Rgn e = *extra;
      e.Offset(-top->rect.left, -top->rect.top);
      if (exclude)
        clip.Subtract(e);
      else
        clip.Intersect(e);
    }
    // The update region is in client coordinates, unlike the extra region, so it is moved by the
    // client origin as well, also for a DC on the whole window.
    if (update) {
      Rgn u = *update;
      const Point co = ClientOriginOnScreen(r);
      u.Offset(co.x - top->rect.left, co.y - top->rect.top);
      clip.Intersect(u);
    }
  }
  return CreateSurfaceDc(hwnd, surface, origin, clip, window);
}

// Passes on just the rectangle drawn through the DC, and does nothing if that is empty or the
// window is gone. It reads its facts from the DC, so it must run before the DC is deleted.
void PresentDc(HDC dc) {
  const Hwnd hwnd = DcWindow(dc);
  if (!hwnd || !IsSurfaceDc(dc)) return;
  const Rect dirty = DcDirty(dc);
  if (dirty.IsEmpty()) return;
  std::shared_ptr<Surface> surface;
  Hwnd top = nullptr;
  {
    std::lock_guard<std::mutex> g(TableLock());
    WindowRec* r = Find(hwnd);
    if (!r) return;
    WindowRec* t = Find(TopLevelOf(r));
    if (!t) return;
    surface = t->surface;
    top = t->self;
  }
  if (surface) PresentSurface(*surface, top, dirty);
}

}  // namespace detail

using detail::Find;
using detail::TableLock;
using detail::WindowRec;

BOOL InvalidateRect(Hwnd hwnd, const Rect* rect, BOOL erase) {
  if (!hwnd) {
    // A null window means every top-level window in full; the rectangle is not applied. The
    // handles are gathered first and invalidated after the enumeration has ended.
    std::vector<Hwnd> tops;
    EnumWindows(
        [](Hwnd h, LPARAM l) {
          reinterpret_cast<std::vector<Hwnd>*>(l)->push_back(h);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&tops));
    for (Hwnd h : tops) InvalidateRect(h, nullptr, erase);
    return TRUE;
  }
  std::vector<DWORD> wake;
  {
    std::lock_guard<std::mutex> g(TableLock());
    WindowRec* r = Find(hwnd);
    if (!r) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    const Rect area = rect ? *rect : Rect{0, 0, r->client.Width(), r->client.Height()};
    detail::InvalidateMode(r, Rgn(area), erase != FALSE, 1, &wake);
  }
  detail::WakeAll(wake);
  return TRUE;
}

BOOL InvalidateRgn(Hwnd hwnd, HRGN region, BOOL erase) {
  if (!region) return InvalidateRect(hwnd, nullptr, erase);
  Rgn* rg = detail::RegionOf(region);
  if (!rg) return FALSE;
  std::vector<DWORD> wake;
  {
    std::lock_guard<std::mutex> g(TableLock());
    WindowRec* r = Find(hwnd);
    if (!r) return FALSE;
    detail::InvalidateMode(r, *rg, erase != FALSE, 1, &wake);
  }
  detail::WakeAll(wake);
  return TRUE;
}

BOOL ValidateRect(Hwnd hwnd, const Rect* rect) {
  return detail::WithRec(hwnd, [&](WindowRec* r) {
    if (!r) return FALSE;
    // A partial validation leaves the erase and internal paint flags as they are; only validating
    // everything clears them. The frame mark stays in both cases.
    if (rect) {
      r->update.Subtract(*rect);
    } else {
      r->update.Clear();
      r->erase = false;
      r->internalPaint = false;
    }
    return TRUE;
  });
}

BOOL ValidateRgn(Hwnd hwnd, HRGN region) {
  if (!region) return ValidateRect(hwnd, nullptr);
  Rgn* rg = detail::RegionOf(region);
  if (!rg) return FALSE;
  return detail::WithRec(hwnd, [&](WindowRec* r) {
    if (!r) return FALSE;
    r->update.Subtract(*rg);
    return TRUE;
  });
}

namespace {

// Paints at once, parent before children, by sending the messages directly. State is read under
// the lock but messages are sent without it, since the window procedures call back into functions
// that take it.
void UpdateNow(Hwnd hwnd, bool children) {
  bool needs = false;
  std::vector<Hwnd> kids;
  detail::WithRec(hwnd, [&](WindowRec* r) {
    if (!r) return 0;
    needs = detail::NeedsPaint(r) && detail::IsVisibleChain(r) && !detail::IsUpdateLocked(r);
    if (children) kids = r->children;
    return 0;
  });
  if (needs) {
    // The frame mark is taken before sending, so that BeginPaint inside WM_PAINT does not send
    // WM_NCPAINT a second time.
    bool nc = false;
    detail::WithRec(hwnd, [&](WindowRec* r) {
      if (r && r->ncPaint) {
        nc = true;
        r->ncPaint = false;
      }
      return 0;
    });
    if (nc) SendMessage(hwnd, WM_NCPAINT, 1, 0);
    SendMessage(hwnd, WM_PAINT, 0, 0);
    // A window procedure that handled WM_PAINT without BeginPaint would otherwise leave the window
    // marked as needing paint.
    detail::WithRec(hwnd, [](WindowRec* r) {
      if (r) {
        r->update.Clear();
        r->internalPaint = r->ncPaint = r->erase = false;
      }
      return 0;
    });
  }
  // The list is a copy made before painting, and a handler may have destroyed some of these
  // windows since, hence the check.
  for (Hwnd c : kids)
    if (IsWindow(c)) UpdateNow(c, true);
}

}  // namespace

BOOL UpdateWindow(Hwnd hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  UpdateNow(hwnd, true);
  return TRUE;
}

BOOL RedrawWindow(Hwnd hwnd, const Rect* rect, HRGN region, UINT flags) {
  if (!hwnd) {
    std::vector<Hwnd> tops;
    EnumWindows(
        [](Hwnd h, LPARAM l) {
          reinterpret_cast<std::vector<Hwnd>*>(l)->push_back(h);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&tops));
    for (Hwnd h : tops) RedrawWindow(h, nullptr, nullptr, flags);
    return TRUE;
  }
  // A region takes precedence over a rectangle, and with neither the whole client area is meant. A
  // handle that yields no region falls back to the rectangle in the same way.
  Rgn* rg = region ? detail::RegionOf(region) : nullptr;
  const int mode = (flags & RDW_ALLCHILDREN) ? 2 : (flags & RDW_NOCHILDREN) ? 0 : 1;
  std::vector<DWORD> wake;
  {
    std::lock_guard<std::mutex> g(TableLock());
    WindowRec* r = Find(hwnd);
    if (!r) return FALSE;
    Rgn area = rg     ? *rg
               : rect ? Rgn(*rect)
                      : Rgn(Rect{0, 0, r->client.Width(), r->client.Height()});
    if (flags & RDW_INVALIDATE) {
      detail::InvalidateMode(r, area, (flags & RDW_ERASE) != 0, mode, &wake);
      if (flags & RDW_FRAME) r->ncPaint = true;
      // InvalidateMode marks only the frames that the area touches; with RDW_ALLCHILDREN every
      // descendant's frame is to be redrawn, so the whole tree is walked.
      if (mode == 2 && (flags & RDW_FRAME)) {
        std::function<void(WindowRec*)> frames = [&](WindowRec* w) {
          for (Hwnd c : w->children)
            if (WindowRec* cr = Find(c)) {
              cr->ncPaint = true;
              frames(cr);
            }
        };
        frames(r);
      }
      wake.push_back(r->thread);
    }
    if (flags & RDW_INTERNALPAINT) {
      r->internalPaint = true;
      wake.push_back(r->thread);
    }
    if (flags & RDW_VALIDATE) {
      // Takes the area out of each window's update region, shifting it into child coordinates as
      // InvalidateMode does. Mode 2 goes down the whole tree, while mode 1 stops after the direct
      // children.
      std::function<void(WindowRec*, const Rgn&, bool)> validate = [&](WindowRec* w, const Rgn& a,
                                                                       bool top) {
        w->update.Subtract(a);
        if (flags & RDW_NOFRAME) w->ncPaint = false;
        if (flags & RDW_NOERASE) w->erase = false;
        if (w->update.IsEmpty()) w->erase = false;
        if (flags & RDW_NOINTERNALPAINT) w->internalPaint = false;
        if (mode == 2 || (mode == 1 && !(w->style & WS_CLIPCHILDREN) && top))
          for (Hwnd c : w->children)
            if (WindowRec* cr = Find(c)) {
              Rgn sub = a;
              sub.Offset(-(cr->rect.left + cr->client.left), -(cr->rect.top + cr->client.top));
              validate(cr, sub, false);
            }
      };
      validate(r, area, true);
    }
  }
  detail::WakeAll(wake);
  // Runs after the table lock is released because it sends messages. RDW_UPDATENOW wins over
  // RDW_ERASENOW, as a full paint includes the erase.
  if (flags & RDW_UPDATENOW) {
    UpdateNow(hwnd, mode != 0);
  } else if (flags & RDW_ERASENOW) {
    // Only the frame and background are done now. The update region stays, so WM_PAINT still
    // follows, and the cleared flags keep BeginPaint from repeating this work.
    bool nc = false, erase = false;
    detail::WithRec(hwnd, [&](WindowRec* r) {
      if (r) {
        nc = r->ncPaint;
        erase = r->erase;
        r->ncPaint = false;
        r->erase = false;
      }
      return 0;
    });
    if (nc) SendMessage(hwnd, WM_NCPAINT, 1, 0);
    if (erase) {
      HDC dc = GetDCEx(hwnd, nullptr, DCX_INTERSECTUPDATE);
      if (dc) {
        SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        ReleaseDC(hwnd, dc);
      }
    }
  }
  return TRUE;
}

BOOL GetUpdateRect(Hwnd hwnd, Rect* rect, BOOL) {
  return detail::WithRec(hwnd, [&](WindowRec* r) {
    if (!r) return FALSE;
    if (rect) *rect = r->update.Box();
    return r->update.IsEmpty() ? FALSE : TRUE;
  });
}

// Hands out a copy in client coordinates; the window's own update region is unchanged.
int GetUpdateRgn(Hwnd hwnd, HRGN region, BOOL) {
  Rgn* dst = detail::RegionOf(region);
  if (!dst) return ERROR;
  return detail::WithRec(hwnd, [&](WindowRec* r) {
    if (!r) return ERROR;
    *dst = r->update;
    return dst->Kind();
  });
}

HDC BeginPaint(Hwnd hwnd, PAINTSTRUCT* ps) {
  if (!ps) return nullptr;
  *ps = PAINTSTRUCT{};
  for (auto it = detail::t_redirect.rbegin(); it != detail::t_redirect.rend(); ++it) {
    if (it->hwnd != hwnd) continue;
    // WM_PRINTCLIENT: paint into the given DC, the update region stays.
    ps->hdc = it->dc;
    // Paired with RestoreDC in EndPaint, so the handler's changes to the printing DC do not reach
    // the caller.
    SaveDC(it->dc);
    GetClientRect(hwnd, &ps->rcPaint);
    ps->fErase = FALSE;
    return it->dc;
  }
  Rgn update;
  bool nc = false, erase = false;
  Rect client;
  // The pending state is read and cleared in one step under the lock. Whatever is invalidated
  // while the handler paints goes into a fresh region and leads to another paint instead of being
  // lost.
  if (!detail::WithRec(hwnd, [&](WindowRec* r) {
        if (!r) return false;
        update = r->update;
        nc = r->ncPaint;
        erase = r->erase;
        client = Rect{0, 0, r->client.Width(), r->client.Height()};
        r->update.Clear();
        r->ncPaint = r->erase = r->internalPaint = false;
        return true;
      })) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // The caret is hidden before anything is drawn and comes back in EndPaint, so the two calls must
  // stay paired.
  HideCaret(hwnd);
  if (nc) SendMessage(hwnd, WM_NCPAINT, 1, 0);
  update.Intersect(client);
  HDC dc = detail::MakeWindowDc(hwnd, false, 0, nullptr, false, &update);
  // A window without a surface still gets a DC, so the handler can run its usual code.
  if (!dc) dc = CreateDC(L"DISPLAY", nullptr, nullptr, nullptr);
  detail::HoldSurfacePaint(dc);
  ps->hdc = dc;
  ps->rcPaint = update.Box();
  ps->fErase = TRUE;
  if (erase)
    ps->fErase = SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  return dc;
}

BOOL EndPaint(Hwnd hwnd, const PAINTSTRUCT* ps) {
  if (!ps || !ps->hdc) return FALSE;
  // A redirected DC belongs to whoever asked for the print, so it is only restored, neither
  // presented nor deleted.
  for (auto it = detail::t_redirect.rbegin(); it != detail::t_redirect.rend(); ++it)
    if (it->hwnd == hwnd && it->dc == ps->hdc) {
      RestoreDC(ps->hdc, -1);
      return TRUE;
    }
  detail::PresentDc(ps->hdc);
  DeleteDC(ps->hdc);
  ShowCaret(hwnd);
  return TRUE;
}

namespace {
// A window DC taken on another thread than the window's waits for the owner's paint and
// holds it off until it is released.
HDC HoldIfForeign(Hwnd hwnd, HDC dc) {
  if (dc && GetWindowThreadProcessId(hwnd, nullptr) != plat::CurrentThreadId())
    detail::HoldSurfacePaint(dc);
  return dc;
}
}  // namespace

HDC GetDC(Hwnd hwnd) {
  if (!hwnd) return CreateDC(L"DISPLAY", nullptr, nullptr, nullptr);
  HDC dc = detail::MakeWindowDc(hwnd, false, 0, nullptr, false, nullptr);
  // A living window without a surface gets a display DC; a handle that is no window gives null.
  if (!dc && IsWindow(hwnd)) dc = CreateDC(L"DISPLAY", nullptr, nullptr, nullptr);
  return HoldIfForeign(hwnd, dc);
}

HDC GetWindowDC(Hwnd hwnd) {
  if (!hwnd) return CreateDC(L"DISPLAY", nullptr, nullptr, nullptr);
  HDC dc = detail::MakeWindowDc(hwnd, true, 0, nullptr, false, nullptr);
  if (!dc && IsWindow(hwnd)) dc = CreateDC(L"DISPLAY", nullptr, nullptr, nullptr);
  return HoldIfForeign(hwnd, dc);
}

HDC GetDCEx(Hwnd hwnd, HRGN clip, DWORD flags) {
  if (!hwnd) return CreateDC(L"DISPLAY", nullptr, nullptr, nullptr);
  // Handle values 0 and 1 do not name a region object, so they are not looked up.
  Rgn* extra =
      clip && reinterpret_cast<std::uintptr_t>(clip) > 1 ? detail::RegionOf(clip) : nullptr;
  Rgn update;
  bool useUpdate = false;
  if (flags & (DCX_INTERSECTUPDATE | DCX_EXCLUDEUPDATE)) {
    detail::WithRec(hwnd, [&](WindowRec* r) {
      if (r) update = r->update;
      return 0;
    });
    useUpdate = (flags & DCX_INTERSECTUPDATE) != 0;
  }
  HDC dc = detail::MakeWindowDc(hwnd, (flags & DCX_WINDOW) != 0, flags,
                                (flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN)) ? extra : nullptr,
                                (flags & DCX_EXCLUDERGN) != 0, useUpdate ? &update : nullptr);
  // With these flags the region passes to this function. It can be deleted now, because
  // MakeWindowDc has already worked it into the DC's clip.
  if (clip && (flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN)) && extra) DeleteObject(clip);
  return HoldIfForeign(hwnd, dc);
}

int ReleaseDC(Hwnd, HDC dc) {
  if (!dc) return 0;
  detail::PresentDc(dc);
  return DeleteDC(dc) ? 1 : 0;
}

Hwnd WindowFromDC(HDC dc) {
  return detail::DcWindow(dc);
}

BOOL PrintWindow(Hwnd hwnd, HDC dc, UINT flags) {
  if (!IsWindow(hwnd) || !dc) return FALSE;
  // The window draws itself through WM_PRINT, so parts covered on screen are included.
  // PRF_CHECKVISIBLE is not set, so DefPrint does not turn a hidden window away.
  UINT prf = PRF_CHILDREN | PRF_CLIENT | PRF_ERASEBKGND | PRF_OWNED;
  if (!(flags & PW_CLIENTONLY)) prf |= PRF_NONCLIENT;
  SendMessage(hwnd, WM_PRINT, reinterpret_cast<WPARAM>(dc), static_cast<LPARAM>(prf));
  return TRUE;
}

namespace detail {

// WM_PRINT and WM_PRINTCLIENT of the default procedure.
LRESULT DefPrint(Hwnd hwnd, HDC dc, UINT flags, bool clientOnly) {
  if ((flags & PRF_CHECKVISIBLE) && !IsWindowVisible(hwnd)) return 0;
  NcLayout layout = GetNcLayout(hwnd);
  // Lets a window that only knows WM_PAINT print itself: BeginPaint finds the entry and returns
  // the given DC, and the update region is left alone. The entry must be removed right after the
  // send, or later paints would go to this DC.
  if (clientOnly) {
    t_redirect.push_back(Redirect{hwnd, dc});
    SendMessage(hwnd, WM_PAINT, 0, 0);
    t_redirect.pop_back();
    return 0;
  }
  const int saved = SaveDC(dc);
  if (flags & PRF_NONCLIENT) {
    // The frame through a DC on the window painted into the target.
    Rect frame = layout.frame;
    HDC mem = dc;
    (void)frame;
    (void)mem;
    // Draw the standard parts straight into dc.
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
    // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME, so the full mask is compared; a
    // plain bordered window has only one of them.
    if ((style & WS_CAPTION) == WS_CAPTION && !layout.caption.IsEmpty()) {
      Rect cap = layout.caption;
      DrawCaption(hwnd, dc, &cap, DC_ACTIVE | DC_TEXT | DC_GRADIENT);
      if (!layout.closeButton.IsEmpty()) {
        Rect b = layout.closeButton;
        DrawFrameControl(dc, &b, DFC_CAPTION, DFCS_CAPTIONCLOSE);
      }
    }
    if (style & (WS_BORDER | WS_THICKFRAME | WS_DLGFRAME)) {
      Rect f = layout.frame;
      FrameRect(dc, &f, GetSysColorBrush(COLOR_WINDOWFRAME));
    }
  }
  if (flags & (PRF_CLIENT | PRF_ERASEBKGND)) {
    // With the frame printed, the client area starts at its place inside it; otherwise it starts
    // at the DC's origin. The background, the content and the children then follow in this order,
    // each over the last.
    OffsetViewportOrgEx(dc, (flags & PRF_NONCLIENT) ? layout.client.left : 0,
                        (flags & PRF_NONCLIENT) ? layout.client.top : 0, nullptr);
    IntersectClipRect(dc, 0, 0, layout.client.Width(), layout.client.Height());
    if (flags & PRF_ERASEBKGND) SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    if (flags & PRF_CLIENT)
      SendMessage(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), static_cast<LPARAM>(flags));
    if (flags & PRF_CHILDREN) {
      std::vector<Hwnd> kids;
      WithRec(hwnd, [&](WindowRec* r) {
        if (r) kids = r->children;
        return 0;
      });
      // Bottom of the z-order first, so that the top ends up on top.
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        Rect wr;
        bool visible = false;
        WithRec(*it, [&](WindowRec* r) {
          if (r) {
            wr = r->rect;
            visible = (r->style & WS_VISIBLE) != 0;
          }
          return 0;
        });
        if (!visible) continue;
        const int s = SaveDC(dc);
        // The child's rectangle is relative to the parent's client area, where the origin already
        // is, so the offsets add up through nested levels. The save and restore around each child
        // keep its offset and clip from the next one.
        OffsetViewportOrgEx(dc, wr.left, wr.top, nullptr);
        IntersectClipRect(dc, 0, 0, wr.Width(), wr.Height());
        // Children print their frames even if only the client area of the parent was asked for,
        // since a child's frame is part of that area.
        SendMessage(*it, WM_PRINT, reinterpret_cast<WPARAM>(dc),
                    static_cast<LPARAM>(flags | PRF_NONCLIENT));
        RestoreDC(dc, s);
      }
    }
  }
  RestoreDC(dc, saved);
  return 0;
}

}  // namespace detail

int ScrollWindowEx(Hwnd hwnd, int dx, int dy, const Rect* scroll, const Rect* clip, HRGN update,
                   Rect* updateRect, UINT flags) {
  Rect client;
  if (!GetClientRect(hwnd, &client)) return ERROR;
  const Rect area = Intersect(scroll ? *scroll : client, client);
  const Rect clipR = Intersect(clip ? *clip : client, client);
  // The exposed part is the area less where its moved copy lands. For a 100x100 client with
  // dy=-10, the copy covers rows 0 to 90, so rows 90 to 100 are exposed.
  Rgn exposed(Intersect(area, clipR));
  Rgn moved(area);
  moved.Offset(dx, dy);
  moved.Intersect(clipR);
  exposed.Subtract(moved);
  std::shared_ptr<detail::Surface> surface;
  Hwnd top = nullptr;
  Point origin;
  Rgn vis;
  std::vector<DWORD> wake;
  {
    std::lock_guard<std::mutex> g(TableLock());
    WindowRec* r = Find(hwnd);
    if (!r) return ERROR;
    WindowRec* t = Find(detail::TopLevelOf(r));
    if (t) {
      surface = t->surface;
      top = t->self;
      const Point co = detail::ClientOriginOnScreen(r);
      origin = Point{co.x - t->rect.left, co.y - t->rect.top};
      // Children and siblings are clipped whatever the styles say, so the pixel move does not draw
      // over them.
      vis = detail::VisibleRegion(r, true, true, true);
    }
    // What was invalid inside the area moves with it.
    Rgn inside = r->update;
    inside.Intersect(area);
    r->update.Subtract(area);
    inside.Offset(dx, dy);
    inside.Intersect(clipR);
    r->update.Unite(inside);
    // Comes after the pending region was moved; done earlier, the newly exposed strip would itself
    // be shifted.
    if (flags & SW_INVALIDATE)
      detail::InvalidateMode(r, exposed, (flags & SW_ERASE) != 0, 1, &wake);
  }
  // The pixels move without the table lock, on the surface held by the shared pointer.
  // IsUpdateLockedHwnd takes that lock itself, so this test cannot move into the block above.
  if (surface && !detail::IsUpdateLockedHwnd(hwnd)) {
    Rect src = Intersect(area, clipR);
    src.Offset(origin.x, origin.y);
    Rgn dstClip(clipR);
    dstClip.Offset(origin.x, origin.y);
    dstClip.Intersect(vis);
    detail::ScrollSurfacePixels(*surface, src, dx, dy, dstClip);
    // Covers both the old and the new place of the pixels in one rectangle.
    Rect shown = Union(src, Rect{src.left + dx, src.top + dy, src.right + dx, src.bottom + dy});
    detail::PresentSurface(*surface, top, shown);
  }
  if (flags & SW_SCROLLCHILDREN) {
    std::vector<Hwnd> kids;
    detail::WithRec(hwnd, [&](WindowRec* r) {
      if (r) kids = r->children;
      return 0;
    });
    for (Hwnd c : kids) {
      Rect wr;
      GetWindowRect(c, &wr);
      // GetWindowRect gives screen coordinates, while SetWindowPos wants a child's position in the
      // parent's client coordinates.
      MapWindowPoints(nullptr, hwnd, &wr);
      if (scroll && Intersect(wr, area).IsEmpty()) continue;
      SetWindowPos(c, nullptr, wr.left + dx, wr.top + dy, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
  }
  detail::WakeAll(wake);
  // The exposed region is reported whether or not SW_INVALIDATE was given, so a caller can paint
  // it itself.
  if (update)
    if (Rgn* u = detail::RegionOf(update)) *u = exposed;
  if (updateRect) *updateRect = exposed.Box();
  return exposed.Kind();
}

// Children move along only when the whole client area scrolls; with a scroll rectangle they stay
// in place.
BOOL ScrollWindow(Hwnd hwnd, int dx, int dy, const Rect* scroll, const Rect* clip) {
  return ScrollWindowEx(hwnd, dx, dy, scroll, clip, nullptr, nullptr,
                        SW_INVALIDATE | SW_ERASE | (scroll ? 0 : SW_SCROLLCHILDREN)) != ERROR;
}

BOOL LockWindowUpdate(Hwnd hwnd) {
  std::vector<DWORD> wake;
  {
    std::lock_guard<std::mutex> g(TableLock());
    if (hwnd) {
      // Only one window can be locked at a time. Locking the same window again succeeds, and a
      // lock left by a destroyed window can be taken over.
      if (detail::g_locked && Find(detail::g_locked) && detail::g_locked != hwnd) return FALSE;
      if (!Find(hwnd)) return FALSE;
      detail::g_locked = hwnd;
      return TRUE;
    }
    const Hwnd was = detail::g_locked;
    detail::g_locked = nullptr;
    if (WindowRec* r = Find(was)) {
      // What was invalidated meanwhile is painted now.
      detail::InvalidateMode(r, Rgn(Rect{0, 0, r->client.Width(), r->client.Height()}), true, 2,
                             &wake);
      r->ncPaint = true;
      wake.push_back(r->thread);
    }
  }
  detail::WakeAll(wake);
  return TRUE;
}

namespace detail {
// Takes the table lock, a plain mutex, so calling it with that lock held would deadlock. An
// unknown window counts as not locked.
bool IsUpdateLockedHwnd(Hwnd hwnd) {
  std::lock_guard<std::mutex> g(TableLock());
  return IsUpdateLocked(Find(hwnd));
}
}  // namespace detail

}  // namespace plat::ui
