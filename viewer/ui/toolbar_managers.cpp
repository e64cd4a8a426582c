/*
 * Creates toolbars and docks them for frames that may span several monitors. One manager keeps a
 * main toolbar and repeats it on further covered monitors; the other makes a set of described
 * toolbars and docks each once. Both take monitor facts from Support(), which is the built-in
 * default until another object is installed, and share id counters that live as long as the
 * process. For the first manager, SetCreateParams has to come before Create, which docks the main
 * toolbar and then runs Layout; Layout can be repeated whenever the frame moves. The last function
 * turns a toolbar bitmap into an image list.
 */
#include "viewer/ui/toolbar_managers.h"

#include <algorithm>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/monitors.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"
#include "viewer/ui/color_scheme.h"
#include "viewer/ui/draw_layer.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {

IToolbarMonitorSupport g_defaultSupport;
// Not owned; null means the default object above is used.
IToolbarMonitorSupport* g_support = nullptr;
// Keyed by address, so an entry has to go when its toolbar is deleted, or a new toolbar at the
// same address would inherit the old monitor.
std::map<ToolBar*, int> g_assigned;

int g_customIds = -1;  // the custom managers' counter, from the first manager's first id
// The first id is 0xEB00, and a number is used up even when creating the toolbar fails.
UINT g_zorIds = 0xE900 + 0x200;
bool g_menuImageSizesSet = false;

IToolbarMonitorSupport& Support() {
  return g_support ? *g_support : g_defaultSupport;
}

// A position in this list is the monitor number used throughout. The list is read afresh on each
// call, so numbers may shift when displays are added or removed.
std::vector<Rect> MonitorRects() {
  std::vector<Rect> rects;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR, HDC, Rect* r, LPARAM data) -> BOOL {
        // The callback captures nothing, so the vector travels through the LPARAM; returning TRUE
        // keeps the enumeration going.
        reinterpret_cast<std::vector<Rect>*>(data)->push_back(*r);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&rects));
  return rects;
}

// Never returns null: a missing class, or one whose object is not a toolbar, falls back to a plain
// ToolBar, and the wrong object is deleted.
ToolBar* MakeToolBar(const RuntimeClass* cls) {
  Object* obj = cls ? cls->CreateObject() : nullptr;
  if (auto* t = dynamic_cast<ToolBar*>(obj)) return t;
  delete obj;
  return new ToolBar;
}

// The sides a toolbar may dock at; the layer's panes dock wherever their frame puts them, so
// the alignment is only recorded in the pane's style when it has none yet.
void EnableDockingOn(ToolBar* toolbar, DWORD alignment) {
  if (!(toolbar->GetPaneStyle() & CBRS_ALIGN_ANY))
    toolbar->SetPaneStyle(toolbar->GetPaneStyle() | (alignment & CBRS_ALIGN_TOP));
}

Rect Offset(const Rect& r, int dx, int dy) {
  return Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

}  // namespace

// ---- the default monitor support ----

int IToolbarMonitorSupport::GetMonitorCount() {
  return static_cast<int>(MonitorRects().size());
}

// An index out of range gives an empty rectangle, which Layout uses as a sign to stop searching.
Rect IToolbarMonitorSupport::GetMonitorRect(int index) {
  const auto rects = MonitorRects();
  return index >= 0 && index < static_cast<int>(rects.size()) ? rects[static_cast<std::size_t>(index)]
                                                               : Rect{};
}

// Returns the numbers in ascending order. The comparisons are strict, so touching edges do not
// count: a window from 0 to 1920 does not cover a monitor that begins at 1920.
std::vector<int> IToolbarMonitorSupport::GetMonitorsCoveredBy(Hwnd window) {
  std::vector<int> covered;
  Rect w;
  if (!GetWindowRect(window, &w)) return covered;
  const auto rects = MonitorRects();
  for (std::size_t i = 0; i < rects.size(); ++i)
    if (std::max(w.left, rects[i].left) < std::min(w.right, rects[i].right) &&
        std::max(w.top, rects[i].top) < std::min(w.bottom, rects[i].bottom))
      covered.push_back(static_cast<int>(i));
  return covered;
}

// Right and bottom edges are exclusive, so x = 1920 belongs to the monitor starting there and no
// point matches two neighbours. A point off all monitors gives -1, which CanDockOnMonitor refuses.
int IToolbarMonitorSupport::GetMonitorFromPoint(Point p) {
  const auto rects = MonitorRects();
  for (std::size_t i = 0; i < rects.size(); ++i)
    if (p.x >= rects[i].left && p.x < rects[i].right && p.y >= rects[i].top &&
        p.y < rects[i].bottom)
      return static_cast<int>(i);
  return -1;
}

bool IToolbarMonitorSupport::CanDockOnMonitor(int monitor, UINT, int) {
  return monitor >= 0 && monitor < GetMonitorCount();
}

void IToolbarMonitorSupport::AssignMonitor(ToolBar* toolbar, int monitor) {
  g_assigned[toolbar] = monitor;
}

// A toolbar that was never assigned counts as being on monitor 0.
int IToolbarMonitorSupport::GetAssignedMonitor(ToolBar* toolbar) {
  auto it = g_assigned.find(toolbar);
  return it == g_assigned.end() ? 0 : it->second;
}

// Passing null brings the default back. The object is not copied, so it must outlive its use here.
void SetToolbarMonitorSupport(IToolbarMonitorSupport* support) {
  g_support = support;
}
IToolbarMonitorSupport* GetToolbarMonitorSupport() {
  return &Support();
}

// ---- CCustomToolbarManager ----

CCustomToolbarManager::CCustomToolbarManager(FrameWnd* frame, const std::wstring& name)
    : m_pToolBarClass(&ToolBar::kRuntimeClass), m_pFrame(frame), m_strName(name) {}

// The manager owns the main toolbar and its copies. The window is destroyed before the object, and
// the monitor entry is removed while the pointer is still valid.
CCustomToolbarManager::~CCustomToolbarManager() {
  for (ToolBar* t : m_copies) {
    g_assigned.erase(t);
    if (t->m_hWnd) t->DestroyWindow();
    delete t;
  }
  if (m_pMainToolBar) {
    g_assigned.erase(m_pMainToolBar);
    if (m_pMainToolBar->m_hWnd) m_pMainToolBar->DestroyWindow();
    delete m_pMainToolBar;
  }
}

// Makes the next toolbar created start again from its own manager's first id.
void CCustomToolbarManager::ResetIdCounter() {
  g_customIds = -1;
}

// Only stores the values; toolbars that already exist keep what they were created with.
void CCustomToolbarManager::SetCreateParams(DWORD toolbarStyle, DWORD controlStyle,
                                            int firstControlId, bool keepSize, UINT dockBarId) {
  m_dwToolbarStyle = toolbarStyle;
  m_dwControlStyle = controlStyle;
  m_nFirstControlId = firstControlId;
  m_bKeepSize = keepSize;
  m_nDockBarId = dockBarId;
}

Rect CCustomToolbarManager::GetDockedRect(ToolBar* toolbar) const {
  auto it = m_docked.find(toolbar);
  return it == m_docked.end() ? Rect{} : it->second;
}

// Shared by the main toolbar and the copies. Returns null if the window cannot be made, with the
// object already deleted.
ToolBar* CCustomToolbarManager::CreateToolBar(const std::wstring& name, int monitor) {
  ToolBar* toolbar = MakeToolBar(m_pToolBarClass);
  // The first manager to get here sets the start for all of them: if it begins at 100, a second
  // manager asking for 500 still gets the next number after the first one's toolbars, until
  // ResetIdCounter is called.
  if (g_customIds < 0) g_customIds = m_nFirstControlId;
  const UINT id = static_cast<UINT>(g_customIds++);
  // Created hidden whatever the style says; ShowAll makes it visible later.
  if (!toolbar->CreateEx(m_pFrame, m_dwControlStyle & ~WS_VISIBLE, m_dwToolbarStyle, Rect{0, 0, 0, 0},
                         id)) {
    delete toolbar;
    return nullptr;
  }
  SetWindowText(toolbar->m_hWnd, name.c_str());
  Support().AssignMonitor(toolbar, monitor);
  toolbar->LoadToolBar(GetToolBarInfo());
  EnableDockingOn(toolbar, CBRS_ALIGN_ANY);
  return toolbar;
}

void CCustomToolbarManager::Create() {
  // An existing main toolbar makes this a no-op, so ShowAll can call it every time.
  if (m_pMainToolBar || !CanCreateNow() || !m_pFrame) return;
  m_pFrame->EnableDocking(CBRS_ALIGN_ANY);
  m_pMainToolBar = CreateToolBar(m_strName, 0);
  if (!m_pMainToolBar) return;
  // Docked before Layout, which starts from the toolbar's actual window rectangle.
  m_pFrame->DockPane(m_pMainToolBar, m_nDockBarId);
  Layout();
}

int CCustomToolbarManager::ClientTop() const {
  Point p{0, 0};
  ClientToScreen(m_pFrame->m_hWnd, &p);
  return p.y;
}

void CCustomToolbarManager::Dock(ToolBar* toolbar, const Rect& screenRect) {
  m_docked[toolbar] = screenRect;
  m_pFrame->DockPane(toolbar, m_nDockBarId, &screenRect);
}

// On one monitor the main toolbar is docked again where it stands. On several, it goes to the
// first monitor that accepts it, searching to the right, and every later covered monitor that is
// wide enough and allows docking gets a copy at the same distance from its left edge.
void CCustomToolbarManager::Layout() {
  IToolbarMonitorSupport& support = Support();
  if (support.GetMonitorCount() <= 1) {
    if (!m_pMainToolBar) return;
    m_pFrame->RecalcLayout();
    Rect r;
    GetWindowRect(m_pMainToolBar->m_hWnd, &r);
    Dock(m_pMainToolBar, r);
    return;
  }
  const std::vector<int> covered = support.GetMonitorsCoveredBy(m_pFrame->m_hWnd);
  if (covered.empty() || !m_pMainToolBar) return;
  // The frame and the toolbar settle first, because the rectangle read next supplies the width for
  // all the decisions below.
  m_pFrame->RecalcLayout();
  m_pMainToolBar->AdjustLayout();
  Rect r;
  GetWindowRect(m_pMainToolBar->m_hWnd, &r);
  const int width = r.right - r.left;
  int monitor = support.GetAssignedMonitor(m_pMainToolBar);
  Rect virtualScreen = CurrentDisplays().virtualScreen;
  // Each refusal moves the rectangle right by one monitor width: 10 to 410 on a 1920 wide monitor
  // becomes 1930 to 2330, and the monitor is looked up again from there. The search gives up past
  // the right edge of the virtual screen or on an empty monitor rectangle, so it always ends.
  while (!support.CanDockOnMonitor(monitor, m_nDockBarId, r.top)) {
    const Rect m = support.GetMonitorRect(monitor);
    r = Offset(r, m.right - m.left, 0);
    if (r.right > virtualScreen.right || m.right <= m.left) return;
    monitor = support.GetMonitorFromPoint(Point{r.left, r.top});
  }
  support.AssignMonitor(m_pMainToolBar, monitor);
  // The search may have started from any height; the toolbar is then aligned with the top of the
  // frame's client area.
  const int top = ClientTop();
  r = Offset(r, 0, top - r.top);
  // Docks again only when the rectangle differs from the last one recorded, so repeated layouts do
  // not disturb a toolbar already in place.
  const Rect was = GetDockedRect(m_pMainToolBar);
  if (!(was.left == r.left && was.top == r.top && was.right == r.right && was.bottom == r.bottom))
    Dock(m_pMainToolBar, r);

  // One copy for every later covered monitor that is wide enough and open for docking.
  std::vector<int> targets;
  for (int m : covered) {
    // Monitors before the main toolbar's own were passed over or refused, so they get no copy.
    if (m <= monitor) continue;
    const Rect mr = support.GetMonitorRect(m);
    // A toolbar 600 wide with 100 reserved needs a monitor wider than 510.
    if (mr.right - mr.left > width - m_nReservedWidth + 10 &&
        support.CanDockOnMonitor(m, m_nDockBarId, r.top))
      targets.push_back(m);
  }
  // With too many copies, all of them are dropped and the needed ones made anew, not just the
  // surplus removed. After this block there are never more copies than targets, which the indexing
  // below depends on.
  if (targets.size() < m_copies.size()) {
    HideAll();
    for (ToolBar* t : m_copies) {
      // Both maps use the toolbar's address as key, so the entries go before the object is
      // deleted.
      g_assigned.erase(t);
      m_docked.erase(t);
      t->DestroyWindow();
      delete t;
    }
    m_copies.clear();
  }
  while (m_copies.size() < targets.size()) {
    const std::wstring name =
        m_strName + L" on Monitor " + std::to_wstring(m_copies.size() + 1);
    ToolBar* copy = CreateToolBar(name, targets[m_copies.size()]);
    // A failed creation leaves fewer copies than targets; the docking loop runs over the copies,
    // so it stays in range, and the next Layout tries again.
    if (!copy) break;
    m_copies.push_back(copy);
  }
  const Rect home = support.GetMonitorRect(monitor);
  HDWP positions = BeginDeferWindowPos(10);
  for (std::size_t i = 0; i < m_copies.size(); ++i) {
    const int m = targets[i];
    const Rect mr = support.GetMonitorRect(m);
    // With the home monitor at 0 and the toolbar at 10, the copy on a monitor starting at 1920 is
    // placed at 1930.
    const Rect cr = Offset(r, mr.left - home.left, 0);
    support.AssignMonitor(m_copies[i], m);
    if (support.CanDockOnMonitor(m, m_nDockBarId, cr.top)) Dock(m_copies[i], cr);
  }
  EndDeferWindowPos(positions);
  m_pFrame->DelayRecalcLayout();
}

// Creates the toolbars on demand, so hidden managers cost no windows until first shown. If
// creation is refused, there is simply nothing to show.
void CCustomToolbarManager::ShowAll() {
  Create();
  if (m_pMainToolBar) m_pMainToolBar->ShowPane(TRUE, FALSE, FALSE);
  for (ToolBar* t : m_copies) t->ShowPane(TRUE, FALSE, FALSE);
}

void CCustomToolbarManager::HideAll() {
  if (m_pMainToolBar) m_pMainToolBar->ShowPane(FALSE, FALSE, FALSE);
  for (ToolBar* t : m_copies) t->ShowPane(FALSE, FALSE, FALSE);
}

// The argument is ignored; only a change of the state key shows or hides the toolbars, so calling
// this often is cheap.
void CCustomToolbarManager::UpdateState(bool) {
  const int key = GetStateKey();
  if (key == m_nLastState) return;
  if (IsHiddenInState(key))
    HideAll();
  else
    ShowAll();
  m_nLastState = key;
}

// Repaints just the button's rectangle on the main toolbar and on each copy, since all show the
// same command. Toolbars without the command or without a window are skipped.
void CCustomToolbarManager::InvalidateCommand(UINT commandId) {
  auto invalidate = [&](ToolBar* t) {
    const int index = t->CommandToIndex(commandId, 0);
    if (index < 0 || !t->m_hWnd) return;
    Rect r;
    t->GetItemRect(index, &r);
    InvalidateRect(t->m_hWnd, &r, TRUE);
  };
  if (m_pMainToolBar) invalidate(m_pMainToolBar);
  for (ToolBar* t : m_copies) invalidate(t);
}

// ---- CZorToolBarManager ----

UI_IMPLEMENT_DYNCREATE(CZorToolBarManager, Object)

CZorToolBarManager::CZorToolBarManager() : m_pToolBarClass(&ToolBar::kRuntimeClass) {}

CZorToolBarManager::CZorToolBarManager(FrameWnd* frame, Hwnd owner)
    : m_pFrame(frame), m_hOwner(owner), m_pToolBarClass(&ToolBar::kRuntimeClass), m_nValue1(0),
      m_nValue2(0) {}

// The toolbars are not deleted here: those from CreateAll are set to delete themselves with their
// windows.
CZorToolBarManager::~CZorToolBarManager() {
  m_descriptions.clear();
  m_created.clear();
}

// The first description for an id wins; a duplicate is ignored and reported as false.
bool CZorToolBarManager::AddToolBar(const SToolBarDescription& description) {
  return m_descriptions.emplace(description.id, description).second;
}

// Records the monitor but leaves docking to the caller. Without a frame, or if the window fails,
// the object is deleted and null returned.
ToolBar* CZorToolBarManager::CreateToolBarWindow(const std::wstring& name, UINT id, int monitor) {
  ToolBar* toolbar = MakeToolBar(m_pToolBarClass);
  if (!m_pFrame ||
      !toolbar->CreateEx(m_pFrame, 0x800, 0x50402834 & ~WS_VISIBLE, Rect{0, 0, 0, 0}, id)) {
    delete toolbar;
    return nullptr;
  }
  SetWindowText(toolbar->m_hWnd, name.c_str());
  Support().AssignMonitor(toolbar, monitor);
  return toolbar;
}

// The toolbar is not entered in m_created, so FindToolBar does not know it and the caller has to
// keep the pointer.
ToolBar* CZorToolBarManager::CreateToolBar(const std::wstring& name, int monitor) {
  ToolBar* toolbar = CreateToolBarWindow(name, g_zorIds++, monitor);
  if (toolbar) EnableDockingOn(toolbar, CBRS_ALIGN_ANY);
  return toolbar;
}

// Stops at the first failure and returns false, leaving the toolbars made so far in place. A
// dockBarId other than -1 replaces the described bar, but only for toolbars that do not dock
// beside another.
bool CZorToolBarManager::CreateAll(int dockBarId) {
  for (const auto& [id, d] : m_descriptions) {
    ToolBar* toolbar = CreateToolBarWindow(d.name, id, 0);
    if (!toolbar) return false;
    toolbar->LoadToolBar(d.loadValue1);
    EnableDockingOn(toolbar, d.alignment ? d.alignment : CBRS_ALIGN_ANY);
    toolbar->m_bAutoDestroy = TRUE;
    // The neighbour is found only if this loop has already created it; otherwise the toolbar docks
    // as if no neighbour were named.
    ToolBar* beside = d.dockBeside ? FindToolBar(d.dockBeside) : nullptr;
    if (beside) {
      // The neighbour may have just been docked, so the layout has to settle before its rectangle
      // is read.
      m_pFrame->RecalcLayout();
      Rect r;
      GetWindowRect(beside->m_hWnd, &r);
      const UINT besideBar = m_descriptions.count(d.dockBeside) ? m_descriptions[d.dockBeside].dockBarId
                                                                 : d.dockBarId;
      // The rectangle is the neighbour's own, moved by one pixel: sideways for the two bar ids
      // tested, downwards for the others. {10, 20, 110, 46} becomes {11, 20, 111, 46} in the first
      // case.
      r = besideBar == 0xE81B || besideBar == 0xE81E ? Offset(r, 1, 0) : Offset(r, 0, 1);
      m_docked[id] = r;
      m_pFrame->DockPane(toolbar, d.dockBarId, &r);
    } else {
      m_pFrame->DockPane(toolbar, dockBarId == -1 ? d.dockBarId : static_cast<UINT>(dockBarId));
    }
    m_created[id] = toolbar;
  }
  return true;
}

ToolBar* CZorToolBarManager::FindToolBar(UINT id) const {
  auto it = m_created.find(id);
  return it == m_created.end() ? nullptr : it->second;
}

Rect CZorToolBarManager::GetDockedRect(UINT id) const {
  auto it = m_docked.find(id);
  return it == m_docked.end() ? Rect{} : it->second;
}

// Walks a table that ends with an entry whose key is 0; a null table simply gives no match.
const SMenuButtonEntry* CZorToolBarManager::FindMenuButtonEntry(const ToolBarButton* button) const {
  for (const SMenuButtonEntry* e = m_pMenuButtons; e && e->key; ++e)
    if (e->button == button) return e;
  return nullptr;
}

// ---- images ----

bool LoadToolBarImages(ToolBarImages* images, UINT bitmapId) {
  if (!images) return false;
  HRSRC res = FindResource(nullptr, MAKEINTRESOURCE(bitmapId), RT_TOOLBAR);
  if (!res) return false;
  const auto* data = static_cast<const unsigned char*>(LoadResource(nullptr, res));
  // The size is checked before the header is read. Image width and height are two-byte values, low
  // byte first, so the bytes 16 and 0 mean 16.
  if (!data || SizeofResource(nullptr, res) < 8) return false;
  int cx = data[2] | (data[3] << 8);
  int cy = data[4] | (data[5] << 8);
  if (cx <= 0 || cy <= 0) return false;
  auto strip = static_cast<HBITMAP>(
      LoadImage(nullptr, MAKEINTRESOURCE(bitmapId), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (!strip) return false;
  BITMAP info;
  GetObject(strip, sizeof(info), &info);
  int width = info.bmWidth, height = info.bmHeight;
  if (cx != 24) {
    // Images not 24 wide are scaled as one strip: 160 pixels of 16-wide images make 10 images and
    // a strip of 240 by 24. The division drops an incomplete image at the end.
    const int count = width / cx;
    HBITMAP scaled = ScaleBitmap(strip, count * 24, 24);
    if (scaled) {
      DeleteObject(strip);
      strip = scaled;
      width = count * 24;
      height = 24;
    }
    cx = cy = 24;
  }
  // The strip over the bar colour, its pixel (0, 0) transparent.
  Dc src, dst;
  src.CreateCompatibleDC(nullptr);
  dst.CreateCompatibleDC(nullptr);
  HGDIOBJ oldSrc = src.SelectObject(strip);
  const COLORREF key = src.GetPixel(0, 0);
  Bitmap result;
  result.CreateCompatibleBitmap(nullptr, width, height);
  HGDIOBJ oldDst = dst.SelectObject(result.m_hObject);
  // The colour has to be laid down first, because the blit skips the key-coloured pixels and lets
  // it show through.
  dst.FillSolidRect(0, 0, width, height, GetSchemeColor(static_cast<int>(0x80000074u)));
  dst.TransparentBlt(0, 0, width, height, &src, 0, 0, width, height, key);
  // Both bitmaps are deselected before they are handed on or deleted; GDI does not delete a bitmap
  // that is still selected.
  dst.SelectObject(oldDst);
  src.SelectObject(oldSrc);
  // The cell size is set before adding, so that the strip can be divided into single images.
  images->SetImageSize(Size{cx, cy});
  const int first = images->AddImage(static_cast<HBITMAP>(result.m_hObject));
  DeleteObject(strip);
  g_menuImageSizesSet = true;
  return first >= 0;
}
