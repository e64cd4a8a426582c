/*
 * Keeps toolbars' buttons, painting and position in step with shared state: the current manager,
 * the button factory and one image-preparation function behind a mutex. A CZorToolBar normally
 * starts a thread that runs the preparation; painting waits for that thread, then takes the same
 * mutex. Button edits may swap in a factory-made menu button and tell the design observer once the
 * base class accepts the change. Move requests end in a monitor clamp shared with CCustomToolBar.
 * Manager and factory must be set before buttons are inserted, or the plain buttons go in.
 */
#include "viewer/frames/zor_toolbar.h"

#include <algorithm>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/framework/docking.h"
#include "platform/ui/resources.h"
#include "platform/ui/theme.h"
#include "platform/ui/win.h"
#include "platform/ui/window.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_engine.h"
#include "viewer/frames/frame_services.h"
#include "viewer/frames/multimonitor_support.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;
using win::BOOL;

namespace {

// Neither pointer is owned here. The code below copies it into a local before testing it, so test
// and call see the same object even if another thread swaps the pointer.
std::atomic<IZorToolBarManager*> g_currentManager{nullptr};
std::atomic<IToolBarButtonFactory*> g_buttonFactory{nullptr};

// One preparation of the shared image list at a time; painting takes the same lock, so no
// toolbar paints while another toolbar's thread rewrites the list all toolbars share.
std::mutex& ImagesLock() {
  static std::mutex lock;
  return lock;
}
std::function<void()>& Preparation() {
  static std::function<void()> prepare;
  return prepare;
}

// How long a paint waits for its initialisation thread.
constexpr DWORD kPaintWaitMs = 2000;

// The second line (after the first line feed) of the command's string.
std::wstring ButtonText(unsigned int id) {
  // "Open a study\nOpen" gives "Open"; without a line feed the text is empty, and later line feeds
  // stay in the result.
  const std::wstring s = CTransEngine::GetInstance()->LoadString(id);
  const std::size_t nl = s.find(L'\n');
  return nl == std::wstring::npos ? std::wstring() : s.substr(nl + 1);
}

}  // namespace

void SetToolBarButtonFactory(IToolBarButtonFactory* factory) {
  g_buttonFactory = factory;
}

// ---- CZorToolBar

UI_IMPLEMENT_DYNCREATE(CZorToolBar, CTransToolBar)

const ui::MessageMap& CZorToolBar::GetThisMessageMap() {
  static const auto map = ui::MessageMap::Of<CZorToolBar, CTransToolBar>({
      ui::On(win::WM_WINDOWPOSCHANGING, &CZorToolBar::OnWindowPosChanging),
      ui::On(win::WM_DESTROY, &CZorToolBar::OnDestroyToolBar),
  });
  return map;
}

CZorToolBar::CZorToolBar(BOOL noInitThread) {
  if (!noInitThread) {
    m_pInitThreadManager = std::make_unique<CThreadManager>("CZorToolBarThreadManager");
    // InitThread only tests this pointer for null and never reads through it, so the thread does
    // not depend on how far construction has got.
    BeginNamedThreadEx("CZorToolBarThread", m_pInitThreadManager.get(), &CZorToolBar::InitThread,
                       this);
  }
}

CZorToolBar::~CZorToolBar() {
  if (m_pInitThreadManager) m_pInitThreadManager->Close(300000);
  // With m_bAutoDelete set, the delete comes from PostNcDestroy, when the window is already going
  // away, so it is not destroyed again here.
  if (GetSafeHwnd() && !m_bAutoDelete) DestroyWindow();
  m_pInitThreadManager.reset();
}

int CZorToolBar::InitThread(void* toolbar) {
  if (!toolbar) return 0;
  // Held for the whole preparation, so the function must not call SetImagePreparation or paint a
  // CZorToolBar on this thread: std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(ImagesLock());
  if (Preparation()) Preparation()();
  return 0;
}

void CZorToolBar::SetImagePreparation(std::function<void()> prepare) {
  std::lock_guard<std::mutex> lock(ImagesLock());
  Preparation() = std::move(prepare);
}

void CZorToolBar::SetCurrentToolBarManager(IZorToolBarManager* manager) {
  g_currentManager = manager;
}

IZorToolBarManager* CZorToolBar::GetCurrentToolBarManager() {
  return g_currentManager;
}

// An index at or beyond the monitor count is ignored: with two monitors 1 is taken, 2 is not.
// Negative values pass, and ClampToolBarToMonitor reads them as no clamp.
void CZorToolBar::SetMonitorIndex(int index) {
  if (index != m_nMonitorIndex && index < CMultimonitorSupport::Instance().GetMonitorCount())
    m_nMonitorIndex = index;
}

void CZorToolBar::OnButtonsChanged(BOOL changed) {
  if (m_pDesignObserver) m_pDesignObserver->OnDesignClientChanged(this, changed);
}

// Copies go through the const-reference InsertButton, so a command in the current manager's table
// can arrive as a factory-made button instead of a plain copy.
void CZorToolBar::CopyButtonsFrom(ui::ToolBar* source) {
  if (!source) return;
  RemoveAllButtons();
  for (int i = 0; i < source->GetCount(); ++i) InsertButton(*source->GetButton(i), -1);
}

int CZorToolBar::GetButtonsExtent() {
  const bool horizontal = (GetCurrentAlignment() & win::CBRS_ORIENT_HORZ) != 0;
  int extent = 0;
  for (int i = 0; i < GetCount(); ++i) {
    const ui::Rect& r = GetButton(i)->GetRect();
    extent += horizontal ? r.Width() : r.Height();
  }
  return extent;
}

// Builds a replacement without inserting it; the caller owns the result. Kind 7 is refused here
// although InsertButton substitutes it.
ui::ToolBarButton* CZorToolBar::CreateMenuButton(unsigned int commandId, ui::Window* commandWindow) {
  IZorToolBarManager* manager = g_currentManager;
  const SToolBarButtonEntry* entry = manager ? manager->FindButtonEntry(commandId) : nullptr;
  if (!entry) return nullptr;
  if (entry->kind != 2 && entry->kind != 3 && entry->kind != 4 && entry->kind != 6) return nullptr;
  IToolBarButtonFactory* factory = g_buttonFactory;
  if (!factory) return nullptr;
  return factory->CreateButton(*entry, commandId, GetCmdImage(commandId), ButtonText(commandId),
                               commandWindow);
}

void CZorToolBar::InvalidateToolBar() {
  if (GetSafeHwnd()) InvalidateRect(nullptr, win::TRUE);
}

// A zero id, or a null ids array, yields separators: {101, 0, 102} gives button, separator,
// button. On a toolbar that had buttons, those three make four notifications if all insertions
// succeed.
BOOL CZorToolBar::SetButtons(const win::UINT* ids, int count) {
  RemoveAllButtons();
  for (int i = 0; i < count; ++i) {
    const win::UINT id = ids ? ids[i] : 0;
    if (id == 0) {
      InsertSeparator();
    } else {
      ui::ToolBarButton b(id, -1);
      b.m_strText = ButtonText(id);
      InsertButton(b, -1);
    }
  }
  AdjustLayout();
  return win::TRUE;
}

// Takes ownership: the button is deleted even when insertion fails, so pass a heap object and do
// not touch it afterwards. No substitution happens here, so ready-made buttons go in as they are.
int CZorToolBar::InsertButton(ui::ToolBarButton* button, int index) {
  if (!button) return -1;
  const int result = ToolBar::InsertButton(*button, index);
  delete button;
  if (result >= 0) OnButtonsChanged(win::TRUE);
  return result;
}

int CZorToolBar::InsertButton(const ui::ToolBarButton& button, int index) {
  IZorToolBarManager* manager = g_currentManager;
  const SToolBarButtonEntry* entry =
      manager && !button.IsSeparator() ? manager->FindButtonEntry(button.m_nID) : nullptr;
  IToolBarButtonFactory* factory = g_buttonFactory;
  if (entry && factory &&
      (entry->kind == 2 || entry->kind == 3 || entry->kind == 4 || entry->kind == 6 ||
       entry->kind == 7)) {
    // The replacement lives only until this block ends. If the factory answers null, the original
    // button is inserted below.
    std::unique_ptr<ui::ToolBarButton> replacement(factory->CreateButton(
        *entry, button.m_nID, GetCmdImage(button.m_nID), ButtonText(button.m_nID),
        GetCommandTarget()));
    if (replacement) {
      const int result = ToolBar::InsertButton(*replacement, index);
      if (result >= 0) OnButtonsChanged(win::TRUE);
      return result;
    }
  }
  const int result = ToolBar::InsertButton(button, index);
  if (result >= 0) OnButtonsChanged(win::TRUE);
  return result;
}

int CZorToolBar::InsertSeparator(int index) {
  const int result = ToolBar::InsertSeparator(index);
  if (result >= 0) OnButtonsChanged(win::TRUE);
  return result;
}

BOOL CZorToolBar::RemoveButton(int index) {
  if (!ToolBar::RemoveButton(index)) return win::FALSE;
  OnButtonsChanged(win::TRUE);
  return win::TRUE;
}

void CZorToolBar::RemoveAllButtons() {
  // Puts off a paint that arrives while the list is emptied or the observer reacts, until the
  // method returns.
  CZorToolBarPaintLock lock(this);
  const bool had = GetCount() > 0;
  ToolBar::RemoveAllButtons();
  if (had) OnButtonsChanged(win::TRUE);
}

// A request made while suspended is dropped, not remembered, so whoever clears m_bLayoutSuspended
// must call this again.
void CZorToolBar::AdjustLayout() {
  if (m_bLayoutSuspended) return;
  ToolBar::AdjustLayout();
}

void CZorToolBar::DoPaint(ui::Dc* dc) {
  if (m_nPaintLockCount.load() != 0) {
    m_bRepaintPending = true;
    return;
  }
  if (m_pInitThreadManager) {
    const std::uint32_t start = plat::TickCount();
    // The wait must come before ImagesLock is taken: InitThread needs that mutex to finish, so
    // waiting while holding it would use up the whole limit.
    m_pInitThreadManager->Close(kPaintWaitMs);
    // Unsigned subtraction survives a wrap of the counter: from 0xFFFFFFF0 to 0x00000010 gives 32.
    const std::uint32_t waited = plat::TickCount() - start;
    if (waited > 20)
      DebugTrace(L"WARNING: CZorToolBar::DoPaint() waited %d ms for CZorToolBar::InitThread()\n",
                 static_cast<int>(waited));
  }
  // If the wait ran out during a preparation, this lock still holds the paint back until the
  // preparation ends.
  std::lock_guard<std::mutex> lock(ImagesLock());
  ui::Rect client;
  GetClientRect(&client);
  ui::MemDc mem(*dc, client);
  ToolBar::DoPaint(&mem.GetDC());
}

ui::Size CZorToolBar::CalcFixedLayout(BOOL stretch, BOOL horz) {
  ui::Size size = ToolBar::CalcFixedLayout(stretch, horz);
  if (!IsDocked() || horz) return size;
  CMultimonitorSupport& support = CMultimonitorSupport::Instance();
  int index = m_nMonitorIndex;
  if (IFrameShell* shell = GetFrameShell()) {
    const SFrameLayoutData layout = shell->GetApplicationLayoutData();
    if (layout.present) {
      // Placement 4 picks the first monitor and 5 the last, overriding the toolbar's own index;
      // other values keep it.
      if (layout.monitorPlacement == 4) index = 0;
      if (layout.monitorPlacement == 5) index = support.GetMonitorCount() - 1;
    }
  }
  const ui::Rect monitor = support.GetMonitorRect(index);
  ui::Rect bar;
  if (m_pParentDockBar && m_pParentDockBar->GetSafeHwnd()) m_pParentDockBar->GetWindowRect(&bar);
  // On a monitor from 0 to 1080, with the dock bar's top at 100 and a frame of 4, a height of 1200
  // becomes 1080 - 0 - 100 - 4 = 976.
  if (size.cy > monitor.bottom)
    size.cy = monitor.bottom - monitor.top - bar.top - ui::GetSystemMetrics(win::SM_CYFRAME);
  return size;
}

void CZorToolBar::PostNcDestroy() {
  ToolBar::PostNcDestroy();
  // Must stay the last statement, since the object is gone afterwards; set m_bAutoDelete only on
  // toolbars created with new.
  if (m_bAutoDelete) delete this;
}

void ClampToolBarToMonitor(ui::BasePane* toolbar, int monitorIndex, win::WINDOWPOS* pos) {
  if (monitorIndex < 0 || !pos || (pos->flags & win::SWP_NOMOVE) || !toolbar->IsDocked()) return;
  ui::Hwnd parent = ui::GetParent(toolbar->GetSafeHwnd());
  if (!parent) return;
  const int id = ui::GetDlgCtrlID(parent);
  if (id != 59419 && id != 59422) return;
  CMultimonitorSupport& support = CMultimonitorSupport::Instance();
  if (monitorIndex >= support.GetMonitorCount()) return;
  // The corner is in screen coordinates but pos->x is relative to the parent, hence the
  // conversion. With the parent's client area starting at screen x 0 and the monitor at 1920, a
  // requested 1500 becomes 1920 and 2000 stays.
  ui::Point corner = support.GetMonitorRect(monitorIndex).TopLeft();
  ui::ScreenToClient(parent, &corner);
  if (pos->x < corner.x) pos->x = corner.x;
}

void CZorToolBar::OnWindowPosChanging(win::WINDOWPOS* pos) {
  // Default handling runs first, so the clamp works on the position it leaves and has the last
  // word.
  Default();
  IZorToolBarManager* manager = g_currentManager;
  if (manager && manager->IsPerMonitorManager() && manager->IsRepositionLocked()) return;
  ClampToolBarToMonitor(this, m_nMonitorIndex, pos);
}

void CZorToolBar::OnDestroyToolBar() {
  // Leaves the dock bar before default handling, so the bar no longer holds a pane whose window is
  // going away.
  if (m_pParentDockBar) {
    m_pParentDockBar->RemovePane(this);
    m_pParentDockBar = nullptr;
  }
  Default();
}

void CZorToolBar::FillDockSiteGradient(win::COLORREF first, win::COLORREF second,
                                       int startFlatPercentage) {
  ui::DockSite* site = m_pParentDockBar;
  if (!site || !site->GetSafeHwnd() || !IsDocked()) return;
  ui::Rect band, bar;
  GetWindowRect(&band);
  site->GetWindowRect(&bar);
  const bool horizontal = (GetCurrentAlignment() & win::CBRS_ORIENT_HORZ) != 0;
  // The band is the toolbar's rectangle stretched to the dock bar's full length, so the gradient
  // also covers the space beside the toolbar.
  if (horizontal) {
    band.left = bar.left;
    band.right = bar.right;
  } else {
    band.top = bar.top;
    band.bottom = bar.bottom;
  }
  // A window DC has its origin at the window's top left corner, so the screen coordinates are
  // shifted to it.
  band.Offset(-bar.left, -bar.top);
  // A horizontal toolbar runs from the second colour to the first across its thickness, a
  // vertical one from the first to the second; the start keeps its colour flat for a while.
  const win::COLORREF from = horizontal ? second : first;
  const win::COLORREF to = horizontal ? first : second;
  const int extent = horizontal ? band.Height() : band.Width();
  // A thickness of 40 with 25 percent gives a flat part of 10; the clamp keeps the flat part
  // within the band.
  const int flat = extent * std::clamp(startFlatPercentage, 0, 100) / 100;
  win::HDC dc = ui::GetWindowDC(site->GetSafeHwnd());
  if (!dc) return;
  auto vertex = [](int x, int y, win::COLORREF c) {
    win::TRIVERTEX v;
    v.x = x;
    v.y = y;
    // COLORREF holds red in its low byte, and TRIVERTEX channels are 16 bits wide, so 0xFF becomes
    // 0xFF00.
    v.Red = static_cast<win::COLOR16>((c & 0xFF) << 8);
    v.Green = static_cast<win::COLOR16>(((c >> 8) & 0xFF) << 8);
    v.Blue = static_cast<win::COLOR16>(((c >> 16) & 0xFF) << 8);
    return v;
  };
  win::GRADIENT_RECT mesh{0, 1};
  if (flat > 0) {
    const win::TRIVERTEX flatPart[2] = {
        vertex(band.left, band.top, from),
        horizontal ? vertex(band.right, band.top + flat, from) : vertex(band.left + flat, band.bottom, from)};
    ui::GradientFill(dc, flatPart, 2, &mesh, 1, horizontal ? win::GRADIENT_FILL_RECT_V : win::GRADIENT_FILL_RECT_H);
  }
  const win::TRIVERTEX rest[2] = {
      horizontal ? vertex(band.left, band.top + flat, from) : vertex(band.left + flat, band.top, from),
      vertex(band.right, band.bottom, to)};
  ui::GradientFill(dc, rest, 2, &mesh, 1, horizontal ? win::GRADIENT_FILL_RECT_V : win::GRADIENT_FILL_RECT_H);
  ui::ReleaseDC(site->GetSafeHwnd(), dc);
}

// ---- CZorToolBarPaintLock

CZorToolBarPaintLock::CZorToolBarPaintLock(CZorToolBar* toolbar) : m_pToolBar(toolbar) {
  // Locks nest by counting, and a null toolbar makes an inert lock. The toolbar must outlive the
  // lock, whose destructor writes to it.
  if (m_pToolBar) ++m_pToolBar->m_nPaintLockCount;
}

CZorToolBarPaintLock::~CZorToolBarPaintLock() {
  if (!m_pToolBar) return;
  if (--m_pToolBar->m_nPaintLockCount == 0 && m_pToolBar->m_bRepaintPending) {
    m_pToolBar->m_bRepaintPending = false;
    m_pToolBar->InvalidateToolBar();
  }
}

// ---- CZorToolBar helpers

BOOL CZorToolBar::PreloadToolBarImages(unsigned int toolbarId, unsigned int, unsigned int,
                                       unsigned int, unsigned int, unsigned int) {
  // TRUE keeps the temporary toolbar from starting a thread that its destructor would have to wait
  // for.
  CZorToolBar temporary(win::TRUE);
  return temporary.LoadToolBar(toolbarId);
}

// ---- CZorToolBarGapButton

UI_IMPLEMENT_DYNCREATE(CZorToolBarGapButton, ToolBarButton)

void CZorToolBarGapButton::CopyFrom(const ui::ToolBarButton& src) {
  ToolBarButton::CopyFrom(src);
  // A source of another button type leaves the present gap and data unchanged.
  if (const auto* gap = dynamic_cast<const CZorToolBarGapButton*>(&src)) {
    m_nGapWidth = gap->m_nGapWidth;
    m_nData = gap->m_nData;
  }
}

ui::Size CZorToolBarGapButton::OnCalculateSize(ui::Dc* dc, const ui::Size& sizeDefault, BOOL horz) {
  ui::Size size = ToolBarButton::OnCalculateSize(dc, sizeDefault, horz);
  if (horz) size.cx = m_nGapWidth;
  return size;
}

// ---- CCustomToolBar

UI_IMPLEMENT_DYNCREATE(CCustomToolBar, CTransToolBar)

const ui::MessageMap& CCustomToolBar::GetThisMessageMap() {
  static const auto map = ui::MessageMap::Of<CCustomToolBar, CTransToolBar>({
      ui::On(win::WM_WINDOWPOSCHANGING, &CCustomToolBar::OnWindowPosChanging),
      ui::On(win::WM_DESTROY, &CCustomToolBar::OnDestroyToolBar),
  });
  return map;
}

CCustomToolBar::~CCustomToolBar() {
  if (GetSafeHwnd()) DestroyWindow();
}

void CCustomToolBar::SetMonitorIndex(int index) {
  if (index != m_nMonitorIndex && index < CMultimonitorSupport::Instance().GetMonitorCount())
    m_nMonitorIndex = index;
}

void CCustomToolBar::AdjustLayout() {
  if (m_bLayoutSuspended) return;
  ToolBar::AdjustLayout();
}

// Paints through a memory DC like CZorToolBar::DoPaint, but without the paint lock count, thread
// wait or ImagesLock.
void CCustomToolBar::DoPaint(ui::Dc* dc) {
  ui::Rect client;
  GetClientRect(&client);
  ui::MemDc mem(*dc, client);
  ToolBar::DoPaint(&mem.GetDC());
}

// Clamps without asking the toolbar manager, so a locked repositioning does not exempt this
// toolbar.
void CCustomToolBar::OnWindowPosChanging(win::WINDOWPOS* pos) {
  Default();
  ClampToolBarToMonitor(this, m_nMonitorIndex, pos);
}

void CCustomToolBar::OnDestroyToolBar() {
  if (m_pParentDockBar) {
    m_pParentDockBar->RemovePane(this);
    m_pParentDockBar = nullptr;
  }
  Default();
}
