/*
 * Lays the child windows of an MDI client out in equal cells, rows by columns on each monitor, and
 * hides those that do not fit. HandleMessage takes the client window's messages and keeps
 * m_windows, whose order alone decides monitor and cell; Arrange then moves, shows and hides
 * windows to match it. Creating, activating and resizing all end in Arrange, and m_arranging and
 * m_activating stop the messages it causes from starting it over. The clients share a registry,
 * the current client and the grid mode, which a client reads at construction, so the mode has to
 * be set before that. What depends on the application is asked of the services object.
 */
#include "viewer/ui/mdi_grid.h"

#include <algorithm>
#include <set>

#include "platform/sync/thread.h"
#include "platform/ui/dc.h"
#include "platform/ui/framework/frame.h"
#include "platform/ui/gdi.h"
#include "platform/ui/monitors.h"
#include "platform/ui/window.h"
#include "viewer/ui/draw_layer.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

// Used while no other services are set; setting null brings them back. A services object that is
// set is not owned here and must outlive its use.
IGridClientServices g_defaultServices;
IGridClientServices* g_services = nullptr;

// Read when a client is constructed; changing it later does not switch existing clients, which is
// EnableGrid's task.
bool g_gridMode = false;
CMDIClientImpl* g_current = nullptr;

// The set answers whether an address belongs to a living client, while LiveList keeps the clients
// in order of construction for loops.
std::set<const void*>& LiveClients() {
  static std::set<const void*> live;
  return live;
}
std::vector<CMDIClientImpl*>& LiveList() {
  static std::vector<CMDIClientImpl*> list;
  return list;
}

IGridClientServices& Services() {
  return g_services ? *g_services : g_defaultServices;
}

std::vector<Rect> EnumeratedMonitors() {
  std::vector<Rect> rects;
  // The callback must be a plain function pointer and so cannot capture; the vector travels
  // through the LPARAM. The call returns after the last monitor, so the local stays valid.
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR, HDC, Rect* r, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<Rect>*>(data)->push_back(*r);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&rects));
  return rects;
}

Rect Overlap(const Rect& a, const Rect& b) {
  // Rectangles that do not meet give an empty result, not a negative size: x 0 to 100 against 150
  // to 250 first gives 150 to 100, then 150 to 150.
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// The window's rectangle in the coordinates of its parent's client area.
Rect RectInParent(Hwnd window, Hwnd parent) {
  Rect r;
  // GetWindowRect gives screen coordinates; mapping them from the screen (null) to the parent
  // makes them comparable with cell rectangles.
  GetWindowRect(window, &r);
  MapWindowPoints(nullptr, parent, &r);
  return r;
}

bool SameRect(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

constexpr const wchar_t* kLayoutPointerMessage =
    L"Zor_CMDIClientImpl::WM_GET_SIMPLE_GRID_LAYOUT_PTR";

}  // namespace

int IGridClientServices::GetMonitorCount() {
  return static_cast<int>(EnumeratedMonitors().size());
}

Rect IGridClientServices::GetMonitorRect(int index) {
  const auto rects = EnumeratedMonitors();
  return index >= 0 && index < static_cast<int>(rects.size()) ? rects[static_cast<std::size_t>(index)]
                                                               : Rect{};
}

int IGridClientServices::GetMonitorIndexFromWindow(Hwnd window) {
  Rect r;
  if (!GetWindowRect(window, &r)) return -1;
  // The window belongs to the monitor holding its centre. Right and bottom edges are excluded, so
  // a shared edge counts once: with two monitors 1920 wide side by side, a window from x 1900 to
  // 2100 has its centre at 2000 and lies on the second.
  const Point centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  const auto rects = EnumeratedMonitors();
  for (std::size_t i = 0; i < rects.size(); ++i)
    if (centre.x >= rects[i].left && centre.x < rects[i].right && centre.y >= rects[i].top &&
        centre.y < rects[i].bottom)
      return static_cast<int>(i);
  return -1;
}

void SetGridClientServices(IGridClientServices* services) {
  g_services = services;
}
IGridClientServices* GetGridClientServices() {
  return &Services();
}

// ---- CMDIClientImpl ----

CMDIClientImpl::CMDIClientImpl(Window* client)
    : m_enabled(g_gridMode && !Services().IsSingleSeriesMode()),
      m_activeBrush(CreateSolidBrush(RGB(128, 128, 255))),
      m_inactiveBrush(CreateSolidBrush(RGB(0, 0, 0))) {
  GetLayoutPointerMessage();
  LiveClients().insert(this);
  LiveList().push_back(this);
  // The first client becomes current; later ones take over when a child in them is activated.
  if (!g_current) g_current = this;
  if (client) SetClientWindow(client);
}

CMDIClientImpl::~CMDIClientImpl() {
  // Leaves the registry first, so that IsRegisteredClientImpl denies this object from here on. No
  // other client is made current in its place.
  LiveClients().erase(this);
  auto& list = LiveList();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  if (g_current == this) g_current = nullptr;
  DeleteObject(m_activeBrush);
  DeleteObject(m_inactiveBrush);
}

void CMDIClientImpl::SetClientWindow(Window* client) {
  // The window is only referenced, not owned. The clipping styles keep the black background fill
  // off the children; they are set only if the window already exists.
  m_client = client;
  if (Hwnd h = ClientHwnd())
    SetWindowLong(h, GWL_STYLE,
                  static_cast<LONG>(GetWindowLong(h, GWL_STYLE) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
}

Hwnd CMDIClientImpl::ClientHwnd() const {
  return m_client ? m_client->m_hWnd : nullptr;
}

UINT CMDIClientImpl::GetLayoutPointerMessage() {
  static const UINT message = RegisterWindowMessage(kLayoutPointerMessage);
  return message;
}

bool CMDIClientImpl::IsRegisteredClientImpl(const void* pointer) {
  // Compares addresses without following the pointer, so a pointer to a destroyed object can be
  // asked about too.
  return pointer && LiveClients().count(pointer) != 0;
}

void CMDIClientImpl::SetGridMode(bool on) {
  g_gridMode = on;
}
bool CMDIClientImpl::GetGridMode() {
  return g_gridMode;
}
CMDIClientImpl* CMDIClientImpl::GetCurrentGridClient() {
  return g_current;
}

void CMDIClientImpl::StopBeingCurrent() {
  if (g_current == this) g_current = nullptr;
}

void CMDIClientImpl::ArrangeAll() {
  // Arranging sends messages that can create or destroy clients, so the loop runs over a copy and
  // checks each one before use.
  const std::vector<CMDIClientImpl*> list = LiveList();
  for (CMDIClientImpl* c : list)
    if (IsRegisteredClientImpl(c) && c->m_enabled) c->Arrange(false, false, true);
}

LRESULT CMDIClientImpl::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_client ? m_client->DefWindowProc(message, wParam, lParam) : 0;
}

Hwnd CMDIClientImpl::ActiveChild() {
  return reinterpret_cast<Hwnd>(DefaultProc(WM_MDIGETACTIVE, 0, 0));
}

Hwnd CMDIClientImpl::GetWindowAt(int index) {
  return index >= 0 && index < GetWindowCount() ? m_windows[static_cast<std::size_t>(index)]
                                                : nullptr;
}

int CMDIClientImpl::GetCapacity() {
  // Two monitors with 2 rows and 3 columns hold 12 windows; indices from 12 on stay hidden.
  return GetScreenCount() * m_rows * m_columns;
}

int CMDIClientImpl::GetScreenCount() {
  return Services().IsMainFrameSplit() ? 1 : Services().GetMonitorCount();
}

void CMDIClientImpl::SetGridSize(SGridSize size) {
  // A size without columns or rows is ignored. A valid size marks the grid size as set even when
  // nothing changes.
  if (size.columns <= 0 || size.rows <= 0) return;
  if (size.columns != m_columns || size.rows != m_rows) {
    m_columns = size.columns;
    m_rows = size.rows;
    Arrange(true, true, true);
  }
  m_gridSizeSet = true;
}

int CMDIClientImpl::GetVisibleWindowRects(std::vector<Rect>& rects) {
  rects.clear();
  for (Hwnd w : m_windows)
    if (IsWindowVisible(w)) rects.push_back(RectInParent(w, ClientHwnd()));
  return static_cast<int>(rects.size());
}

int CMDIClientImpl::IndexOf(Hwnd window) {
  auto it = std::find(m_windows.begin(), m_windows.end(), window);
  return it == m_windows.end() ? -1 : static_cast<int>(it - m_windows.begin());
}

SGridCell CMDIClientImpl::GetCellOfIndex(int index) {
  const int n = m_rows * m_columns;
  if (n <= 0 || index < 0) return {};
  // Indices wrap at each monitor: with 2 rows and 3 columns, index 10 becomes 4, which is column
  // 1, row 1.
  index %= n;
  return SGridCell{index % m_columns, index / m_columns};
}

SGridCell CMDIClientImpl::GetCellOfWindow(Hwnd window) {
  const int index = IndexOf(window);
  // Windows beyond the first monitor's cells get a default cell instead of a wrapped one.
  if (index < 0 || index >= m_rows * m_columns) return {};
  return GetCellOfIndex(index);
}

Hwnd CMDIClientImpl::GetWindowAtCell(SGridCell cell) {
  // With several monitors a cell would name several windows, so the answer is null. The row's
  // upper bound is covered by the capacity test below: row 2 of a 2 by 3 grid gives index 6, which
  // is already outside.
  if (GetScreenCount() != 1 || cell.column < 0 || cell.row < 0 || cell.column >= m_columns)
    return nullptr;
  const int index = cell.row * m_columns + cell.column;
  if (index >= GetCapacity() || index >= GetWindowCount()) return nullptr;
  return m_windows[static_cast<std::size_t>(index)];
}

void CMDIClientImpl::MoveWindowToIndex(Hwnd window, int index) {
  const int from = IndexOf(window);
  if (from < 0 || from == index || index < 0 || index >= GetWindowCount()) return;
  // Swaps the two, so the other windows keep their cells. Nothing moves on screen until the next
  // Arrange.
  std::swap(m_windows[static_cast<std::size_t>(from)], m_windows[static_cast<std::size_t>(index)]);
}

Rect CMDIClientImpl::GetCellRect(const Rect& area, int index) const {
  const int n = m_rows * m_columns;
  if (n <= 0) return area;
  const int i = index % n;
  const int c = i % m_columns, r = i / m_columns;
  // Whole-number division leaves a remainder at the right and bottom: 1000 pixels in 3 columns
  // give cells 333 wide and one unused pixel. The index must not be negative.
  const int w = (area.right - area.left) / m_columns;
  const int h = (area.bottom - area.top) / m_rows;
  return Rect{area.left + c * w, area.top + r * h, area.left + (c + 1) * w, area.top + (r + 1) * h};
}

void CMDIClientImpl::Arrange(bool keepCardioPlay, bool hideFirst, bool activate) {
  // Moving and showing windows sends messages that can lead back here, so a nested call returns at
  // once.
  if (m_columns == 0 || m_rows == 0 || m_arranging) return;
  Hwnd client = ClientHwnd();
  if (!client) return;
  m_arranging = true;
  const HCURSOR oldCursor = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  // The wait cursor, the priority and m_arranging are restored at the end of the method; a new
  // exit in between has to restore them too.
  const int oldPriority = plat::CurrentThreadPriority();
  plat::SetCurrentThreadPriority(plat::kPriorityHighest);  // a refusal is ignored
  IGridClientServices& services = Services();

  const Hwnd active = ActiveChild();
  // The master is fetched before anything is hidden or moved, so that its play can be restarted
  // once the layout stands.
  void* master = keepCardioPlay && services.IsCardioPlaying() ? services.GetCardioMaster() : nullptr;
  if (hideFirst)
    for (Hwnd w : m_windows)
      if (IsWindowVisible(w)) ShowWindow(w, SW_HIDE);

  bool moved = false;
  const int n = m_rows * m_columns;
  const int count = GetWindowCount();
  const int screens = GetScreenCount();
  const bool split = services.IsMainFrameSplit();
  Rect clientRect;
  GetClientRect(client, &clientRect);
  Point origin{0, 0};
  ClientToScreen(client, &origin);
  std::vector<std::pair<Hwnd, bool>> cardio;
  bool found = true;
  for (int j = 0; j < screens && found; ++j) {
    int monitor = j;
    // A split main frame counts as one screen, the one holding the client's centre. If there is
    // none, no window is placed and the activation and companion steps are skipped.
    if (split) {
      monitor = services.GetMonitorIndexFromWindow(client);
      if (monitor < 0) {
        found = false;
        break;
      }
    }
    Rect m = services.GetMonitorRect(monitor);
    // Shifts the monitor into client coordinates, so a client spanning monitors gets a grid in
    // each part. With the client's origin at x 100, a monitor from 0 to 1920 becomes -100 to 1820.
    m = Rect{m.left - origin.x, m.top - origin.y, m.right - origin.x, m.bottom - origin.y};
    const Rect area = Overlap(clientRect, m);
    // Monitor j takes the windows from j * n up to (j + 1) * n: 8 windows in grids of 6 put 0 to 5
    // on the first and 6 and 7 on the second.
    const int last = std::min(count, (j + 1) * n);
    int place = 0;
    for (int i = j * n; i < last; ++i) {
      Hwnd w = m_windows[static_cast<std::size_t>(i)];
      const Rect cell = GetCellRect(area, i);
      const bool visible = IsWindowVisible(w) != 0;
      // A visible window already in its cell is not moved, which keeps repeated calls cheap and
      // free of flicker.
      if (!SameRect(RectInParent(w, client), cell) || !visible) {
        moved = true;
        ++m_moveCount;
        // Clearing the style bit directly hides the window without repainting what is behind it;
        // ShowWindow brings it back once it is in its cell.
        if (visible)
          SetWindowLong(w, GWL_STYLE, static_cast<LONG>(GetWindowLong(w, GWL_STYLE) & ~WS_VISIBLE));
        SetWindowPos(w, nullptr, cell.left, cell.top, cell.right - cell.left,
                     cell.bottom - cell.top, SWP_NOACTIVATE | SWP_NOZORDER);
        ShowWindow(w, SW_SHOW);
      }
      InvalidateRect(w, nullptr, FALSE);
      // Places count only the windows for which the service returns true, and start again at 0 on
      // each monitor.
      if (services.SetCardioShown(w, true, place)) {
        ++place;
        cardio.emplace_back(w, true);
      }
    }
    // Windows beyond the last monitor's cells are hidden: with 14 windows and a capacity of 12,
    // those are 12 and 13.
    if (j == screens - 1)
      for (int i = last; i < count; ++i) {
        Hwnd w = m_windows[static_cast<std::size_t>(i)];
        if (IsWindowVisible(w)) ShowWindow(w, SW_HIDE);
        if (services.SetCardioShown(w, false, -1)) cardio.emplace_back(w, false);
      }
  }
  if (found) {
    // Posted so that it is handled after m_arranging is cleared. Not done during an activation,
    // which chooses its own window.
    if (activate && !m_activating && !m_windows.empty() && !(active && IsWindowVisible(active)))
      PostMessage(client, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(m_windows.front()), 0);
    // All hidden windows are reported before the first shown one.
    for (const auto& [w, shown] : cardio)
      if (!shown) services.UpdateCardioCompanion(w, false);
    for (const auto& [w, shown] : cardio)
      if (shown) services.UpdateCardioCompanion(w, true);
    if (master) services.RestartCardioPlay(master);
    if (moved) RedrawWindow(client, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME |
                                                          RDW_ALLCHILDREN | RDW_UPDATENOW);
  }
  plat::SetCurrentThreadPriority(oldPriority);
  SetCursor(oldCursor);
  m_arranging = false;
}

void CMDIClientImpl::EnableGrid(bool on, bool hideOnOff, bool defer) {
  if (on == m_enabled) return;
  Hwnd client = ClientHwnd();
  IGridClientServices& services = Services();
  m_enabled = on;
  if (on) {
    m_windows.clear();
    // GetWindow walks from the top of the z-order down, so the topmost child gets index 0.
    // Children without WS_EX_MDICHILD do not belong to the grid.
    for (Hwnd w = client ? GetWindow(client, GW_CHILD) : nullptr; w; w = GetWindow(w, GW_HWNDNEXT)) {
      if (!(GetWindowLong(w, GWL_EXSTYLE) & WS_EX_MDICHILD)) continue;
      if (services.IsFrameWindow(w)) {
        // Frames of other kinds are hidden while the grid is on and get no cell; MDI children that
        // are no frame windows are taken in as they are.
        if (!services.IsSeriesFrame(w)) {
          ShowWindow(w, SW_HIDE);
          continue;
        }
        if (defer) ShowWindow(w, SW_HIDE);
        services.OnChildGridMode(w, true);
        SetWindowPos(w, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      m_windows.push_back(w);
    }
    // Deferred, the layout is left to the posted activation: OnMdiActivate calls Arrange, which
    // shows the windows hidden above.
    if (defer) {
      if (!g_current) g_current = this;
      if (!m_windows.empty())
        PostMessage(client, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(m_windows.front()), 0);
    } else {
      Arrange(false, true, true);
      if (!m_windows.empty())
        SendMessage(client, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(m_windows.front()), 0);
      InvalidateRect(client, nullptr, TRUE);
    }
    return;
  }
  // m_enabled is already false here, so messages caused by the following calls get their default
  // handling.
  StopBeingCurrent();
  for (Hwnd w : m_windows) {
    if (services.IsFrameWindow(w)) services.OnChildGridMode(w, false);
    SetWindowPos(w, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                     (hideOnOff ? SWP_HIDEWINDOW : 0));
  }
  m_windows.clear();
  if (m_client)
    if (FrameWnd* frame = GetParentFrame(m_client)) frame->RecalcLayout();
  if (client) {
    InvalidateRect(client, nullptr, TRUE);
    UpdateWindow(client);
  }
}

bool CMDIClientImpl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // Answered before the enabled test, so the layout can be reached while the grid is off.
  if (message == GetLayoutPointerMessage()) {
    *result = reinterpret_cast<LRESULT>(static_cast<ISimpleGridViewLayout*>(this));
    return true;
  }
  // False leaves the message to the caller's default handling; true means *result holds the
  // answer.
  if (!m_enabled || Services().IsSingleSeriesMode()) return false;
  Hwnd client = ClientHwnd();
  switch (message) {
    case WM_DESTROY:
      StopBeingCurrent();
      return false;
    case WM_SIZE:
      Arrange(false, false, true);
      return false;
    case WM_ERASEBKGND: {
      Rect r;
      GetClientRect(client, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, m_inactiveBrush);
      *result = 1;
      return true;
    }
    case WM_NCCALCSIZE: {
      // Takes 2 pixels off each side as the frame that PaintFrame fills: with wParam set, 0, 0,
      // 800, 600 becomes 2, 2, 798, 598.
      Rect* r = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0]
                       : reinterpret_cast<Rect*>(lParam);
      if (!wParam) *r = Rect{0, 0, r->right - r->left, r->bottom - r->top};
      *r = Rect{r->left + 2, r->top + 2, r->right - 2, r->bottom - 2};
      *result = 0;
      return true;
    }
    case WM_NCPAINT:
      PaintFrame();
      *result = 0;
      return true;
    case WM_MDICREATE:
      *result = OnMdiCreate(lParam);
      return true;
    case WM_MDIDESTROY: {
      auto w = reinterpret_cast<Hwnd>(wParam);
      // Taken out of the order before the default handling destroys it; later windows move up one
      // index.
      m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), w), m_windows.end());
      return false;
    }
    case WM_MDIACTIVATE:
      *result = OnMdiActivate(reinterpret_cast<Hwnd>(wParam));
      return true;
    case WM_MDIGETACTIVE:
      *result = DefaultProc(message, wParam, lParam);
      return true;
    default:
      return false;
  }
}

void CMDIClientImpl::PaintFrame() {
  Hwnd client = ClientHwnd();
  Rect window;
  GetWindowRect(client, &window);
  Rect inner;
  GetClientRect(client, &inner);
  Point origin{0, 0};
  ClientToScreen(client, &origin);
  const int dx = origin.x - window.left, dy = origin.y - window.top;
  const Rect all{0, 0, window.right - window.left, window.bottom - window.top};
  WindowDc dc(m_client);
  // The client area is cut out of the clipping region, so copying the window-sized bitmap touches
  // only the frame. The offset dx, dy is the frame's thickness at the left and top.
  dc.ExcludeClipRect(Rect{dx, dy, dx + inner.right, dy + inner.bottom});
  XMemDC mem(&dc, all);
  FillRect(mem.m_hDC, &all, g_current == this ? m_activeBrush : m_inactiveBrush);
  mem.Flush();
}

LRESULT CMDIClientImpl::OnMdiCreate(LPARAM lParam) {
  auto* mcs = reinterpret_cast<MDICREATESTRUCT*>(lParam);
  Hwnd client = ClientHwnd();
  if (!mcs || !client) return DefaultProc(WM_MDICREATE, 0, lParam);
  Rect area;
  GetClientRect(client, &area);
  // The child starts in the cell after the last window. This ignores monitor borders; the Arrange
  // below gives it its final place.
  const Rect cell = GetCellRect(area, GetWindowCount());
  mcs->x = cell.left;
  mcs->y = cell.top;
  mcs->cx = cell.right - cell.left;
  mcs->cy = cell.bottom - cell.top;
  // Created without WS_VISIBLE, so it does not appear before Arrange shows it, and without the
  // sizing frame and buttons a grid cell has no use for.
  mcs->style = (mcs->style & ~(WS_MINIMIZE | WS_VISIBLE | WS_MAXIMIZE | WS_BORDER | WS_SYSMENU |
                               WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) |
               WS_CHILD | WS_DLGFRAME;
  auto child = reinterpret_cast<Hwnd>(DefaultProc(WM_MDICREATE, 0, lParam));
  if (child && IsWindow(child)) {
    SetWindowLong(child, GWL_EXSTYLE,
                  static_cast<LONG>(GetWindowLong(child, GWL_EXSTYLE) & ~WS_EX_CLIENTEDGE));
    m_windows.push_back(child);
  }
  if (!g_current) g_current = this;
  Arrange(false, false, true);
  return reinterpret_cast<LRESULT>(child);
}

LRESULT CMDIClientImpl::OnMdiActivate(Hwnd target) {
  // Default handling and the other clients can send further activations; they are dropped while
  // this one runs.
  if (m_activating) return 0;
  m_activating = true;
  const Hwnd a = ActiveChild();
  bool arranged = false;
  if (!a || a != target) {
    const int index = IndexOf(target);
    if (!a) {
      Arrange(false, false, true);
      arranged = true;
    } else if (index >= GetCapacity()) {
      const int activeIndex = IndexOf(a);
      if (activeIndex >= 0) {
        MoveWindowToIndex(target, activeIndex);
        Arrange(true, false, true);
        arranged = true;
      }
    } else if (index >= 0 && !IsWindowVisible(target)) {
      Arrange(false, false, true);
      arranged = true;
    }
  }
  if (target && IsWindow(target)) {
    // The other clients lose their active child. They receive a null target, so they skip this
    // block themselves, which ends the round and leaves g_current alone.
    const std::vector<CMDIClientImpl*> list = LiveList();
    for (CMDIClientImpl* other : list)
      if (other != this && IsRegisteredClientImpl(other) && other->m_enabled &&
          !other->m_windows.empty() && other->ClientHwnd())
        SendMessage(other->ClientHwnd(), WM_MDIACTIVATE, 0, 0);
    g_current = this;
  }
  // Runs after the arranging above, so that a target that had been hidden is in its cell when it
  // becomes active.
  const LRESULT result = DefaultProc(WM_MDIACTIVATE, reinterpret_cast<WPARAM>(target), 0);
  if (!arranged) {
    // Without a new layout, both frames are redrawn to show the change; wParam 1 asks for the
    // whole frame.
    if (target && IsWindow(target)) SendMessage(target, WM_NCPAINT, 1, 0);
    if (a && IsWindow(a)) SendMessage(a, WM_NCPAINT, 1, 0);
  }
  // m_activating is still set, so this last pass cannot post another activation.
  if (!m_arranging) Arrange(false, false, true);
  m_activating = false;
  return result;
}
