/*
 * Keeps a main toolbar docked in the frame window and, when the application uses more than one
 * monitor, copies of it placed by a computed plan. A background thread loads the toolbar images
 * once per process, and WaitForToolBarResources waits for it before it creates the toolbars.
 * Button edits go to the main toolbar and its copies alike, so an index looked up on the main
 * toolbar is used for them all. RebuildToolBars refills the buttons from the configuration and
 * ends in RepositionToolBars, which makes, removes and docks the copies. A
 * CMultiMonitorToolbarManagerLock holds repositioning back until the last lock is gone.
 */
#include "viewer/frames/multimonitor_toolbars.h"

#include <algorithm>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/format.h"
#include "platform/sync/waitable.h"
#include "platform/ui/framework/docking.h"
#include "platform/ui/win.h"
#include "platform/ui/window.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_engine.h"
#include "viewer/frames/frame_services.h"
#include "viewer/frames/multimonitor_support.h"
#include "viewer/frames/toolbar_copies.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

std::atomic<FrameToolBarManagerFactory> g_factory{nullptr};
std::atomic<IToolBarResources*> g_resources{nullptr};

// The resource thread runs once per process; its event is manual-reset.
plat::Event& ResourcesReady() {
  // Manual reset matters because a successful wait must not use up the signal:
  // ToolBarResourcesLoaded may poll the event before or after WaitForToolBarResources waits on it.
  static plat::Event ready(true, false);
  return ready;
}
std::once_flag g_threadStarted;

// How long the frame's creation waits for the toolbar resources.
constexpr DWORD kResourceWaitMs = 30000;

// The row of kind 0 ends the table. FindButtonEntry has no other bound, so new rows go before it
// and must have a kind other than 0.
const SToolBarButtonEntry kMainTable[] = {
    {2, 33022, 0, 33021, 33023, {}},
    {3, 33104, 0, 33021, 33106, {}},
    {2, 33386, 0, 33021, 33023, {}},
    {6, 65332, 8, 65332, 65332, {}},
    {3, 37248, 0, 33021, 37249, {}},
    {3, 643, 0, 33021, 644, {}},
    {2, 33223, 0, 33021, 33222, {}},
    {3, 33114, 0, 33021, 33115, {}},
    {7, 38510, 136, 38510, 38510, {}},
    {3, 44122, 0, 33021, 44124, {}},
    {3, 33054, 0, 33021, 33622, {}},
    {3, 33116, 0, 33021, 33123, {}},
    {3, 37201, 0, 33021, 37202, {}},
    {3, 33413, 0, 33021, 33200, {}},
    {3, 37135, 0, 33021, 33201, {}},
    {3, 33321, 0, 33021, 33330, {}},
    {4, 52030, 0x50010000, reinterpret_cast<std::intptr_t>(L"Annotation Color"), 0, {}},
    {3, 37090, 0, 33021, 37091, {}},
    {0, 0, 0, 0, 0, {}},
};

// Takes what follows the first newline of the string resource: "Prompt\nTip" gives "Tip", and a
// string without a newline gives an empty text.
std::wstring ButtonText(unsigned int id) {
  const std::wstring s = CTransEngine::GetInstance()->LoadString(id);
  const std::size_t nl = s.find(L'\n');
  return nl == std::wstring::npos ? std::wstring() : s.substr(nl + 1);
}

// The main toolbar's dock side from the application layout's toolbar position.
int DockSide() {
  IFrameShell* shell = GetFrameShell();
  const SFrameLayoutData layout = shell ? shell->GetApplicationLayoutData() : SFrameLayoutData{};
  if (!layout.present) return kDockTop;
  // The five listed positions are passed on as they are; any other value docks the toolbar at the
  // top, as does a layout that is not marked present.
  switch (layout.toolbarPosition) {
    case kDockFloating:
    case kDockBottom:
    case kDockLeft:
    case kDockRight:
    case kDockHidden:
      return layout.toolbarPosition;
    default:
      return kDockTop;
  }
}

// The button set of a kind: kinds 1 to 3 are sets 1 to 3, kind 4 is set 6.
int SetOfKind(int kind) {
  return kind == 4 ? 6 : kind;
}

bool Stretch() {
  IFrameShell* shell = GetFrameShell();
  return shell && shell->GetApplicationLayoutData().stretchToolbars;
}

}  // namespace

// The manager's constructor reads the factory once, so it must be registered first. A manager
// built without one has no base and creates no toolbars.
void SetFrameToolBarManagerFactory(FrameToolBarManagerFactory factory) {
  g_factory = factory;
}
void SetToolBarResources(IToolBarResources* resources) {
  // The resource thread reads this pointer once, when it starts. Register it before the first
  // manager is built, and keep the object alive until the thread has finished with it.
  g_resources = resources;
}
const SToolBarButtonEntry* MainToolBarButtonTable() {
  return kMainTable;
}

// ---- the toolbar-resource thread

int CMultiMonitorToolBarManager::LoadToolBarResourceThread(void*) {
  try {
    if (IToolBarResources* resources = g_resources) {
      // The size of the main monitor alone selects the images, for each of the kinds 0 to 6; the
      // other monitors have no say.
      const ui::Size size = CMultimonitorSupport::Instance().GetMainMonitorSize();
      for (int kind = 0; kind <= 6; ++kind) {
        const unsigned int id = resources->GetToolBarResourceId(kind, size);
        resources->LoadToolBarImages(id, id);
      }
    }
  } catch (...) {
    // The toolbars then load their images when they are created.
  }
  // Reached after an exception and without registered resources too, so that no waiter sits out
  // the full timeout. The event therefore says that the attempt is over, not that the images are
  // there.
  ResourcesReady().Set();
  return 0;
}

void CMultiMonitorToolBarManager::StartToolBarResourceThread() {
  // Each manager calls this, but only the first call starts the thread. If it cannot be started
  // the event is set here, because no thread will do it.
  std::call_once(g_threadStarted, [] {
    if (!BeginNamedThread("CMultiMonitorToolBarManager::LoadToolBarResourceThread",
                          &LoadToolBarResourceThread, nullptr, plat::kPriorityIdle))
      ResourcesReady().Set();
  });
}

bool CMultiMonitorToolBarManager::ToolBarResourcesLoaded() {
  return ResourcesReady().Wait(0) == WAIT_OBJECT_0;
}

// ---- the manager

CMultiMonitorToolBarManager::CMultiMonitorToolBarManager(ui::FrameWnd* owner) : m_pOwner(owner) {
  if (FrameToolBarManagerFactory factory = g_factory) m_pBase.reset(factory(owner));
  StartToolBarResourceThread();
}

CMultiMonitorToolBarManager::~CMultiMonitorToolBarManager() {
  // The current-manager pointer is shared, so it is cleared only while it still points here;
  // another manager that has taken it over stays registered.
  if (CZorToolBar::GetCurrentToolBarManager() == this) CZorToolBar::SetCurrentToolBarManager(nullptr);
}

// Waits, then also creates the main toolbar and the others. A timeout is only traced and creation
// goes on. The result is -1 without a button configuration or a base, and 0 otherwise.
int CMultiMonitorToolBarManager::WaitForToolBarResources() {
  StartToolBarResourceThread();
  const std::uint32_t start = plat::TickCount();
  if (ResourcesReady().Wait(kResourceWaitMs) != WAIT_OBJECT_0)
    DebugTrace(L"WARNING: Tool bar resources did not finish loading within %d ms\n",
               static_cast<int>(kResourceWaitMs));
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives 32
  // ms.
  const std::uint32_t waited = plat::TickCount() - start;
  if (waited > 15)
    DebugTrace(L"WARNING: Waited %d ms for tool bar resources to finish loading\n",
               static_cast<int>(waited));
  IButtonSetConfig* config = GetButtonSetConfig();
  if (!config || !m_pBase) return -1;
  IFrameShell* shell = GetFrameShell();
  const bool scanning = shell && shell->IsScanningMode();
  const int set = scanning ? 4 : 0;
  CZorToolBar::SetCurrentToolBarManager(this);
  m_pBase->CreateToolBar(kMainToolBarId, scanning ? L"ScanningMode" : L"Main", set,
                         config->GetButtonSet(set), win::CBRS_ALIGN_ANY, DockSide());
  m_pBase->SetButtonTable(kMainTable);
  m_pOwner->EnableDocking(win::CBRS_ALIGN_ANY);
  m_pBase->CreateToolBars(-1);
  // Remembers the side the toolbars were created for, so that the next RebuildToolBars refills
  // them and recreates them only if the side has changed.
  m_nLastSide = DockSide();
  return 0;
}

CZorToolBar* CMultiMonitorToolBarManager::GetMainToolBar() const {
  return m_pBase ? m_pBase->FindToolBar(kMainToolBarId) : nullptr;
}

// Returns a snapshot, the base's toolbars first and the copies after them. Do not keep it across
// DestroyCopies or RepositionToolBars, which may destroy copies it points to.
std::vector<CZorToolBar*> CMultiMonitorToolBarManager::AllToolBars() const {
  std::vector<CZorToolBar*> all;
  if (m_pBase) all = m_pBase->GetToolBars();
  all.insert(all.end(), m_copies.begin(), m_copies.end());
  return all;
}

const SToolBarButtonEntry* CMultiMonitorToolBarManager::FindButtonEntry(unsigned int commandId) const {
  for (const SToolBarButtonEntry* e = kMainTable; e->kind != 0; ++e)
    if (e->commandId == commandId) return e;
  return nullptr;
}

// A copy with a window is freed by DestroyWindow, so deleting it as well would free it twice. Only
// a copy without a window is deleted directly.
void CMultiMonitorToolBarManager::DestroyCopies() {
  for (CZorToolBar* copy : m_copies) {
    if (copy->GetSafeHwnd())
      copy->DestroyWindow();  // auto-delete copies go with their window
    else
      delete copy;
  }
  m_copies.clear();
}

void CMultiMonitorToolBarManager::HideToolBars() {
  for (CZorToolBar* t : AllToolBars()) t->ShowPane(win::FALSE, win::FALSE, win::FALSE);
}

void CMultiMonitorToolBarManager::ShowToolBars() {
  for (CZorToolBar* t : AllToolBars()) t->ShowPane(win::TRUE, win::FALSE, win::FALSE);
}

void CMultiMonitorToolBarManager::EnableMoreButtons(CZorToolBar*) {
  // Toolbar customisation (the "More Buttons" button, string 4609) is not in the framework.
}

void CMultiMonitorToolBarManager::RecalcToolBars(bool reposition) {
  for (CZorToolBar* t : AllToolBars()) t->AdjustLayout();
  if (reposition) RepositionToolBars();
}

// Inserts at the same index in each toolbar and returns the result of the last one, or -1 without
// a main toolbar. Presence is not checked: a caller that must avoid a duplicate looks the command
// up first, as ShowCommandButton does.
int CMultiMonitorToolBarManager::InsertCommandButton(int index, unsigned int commandId,
                                                     bool separator, bool noRelayout) {
  CZorToolBar* main = GetMainToolBar();
  if (!main) return -1;
  int result = -1;
  for (CZorToolBar* t : AllToolBars()) {
    if (separator) {
      result = t->InsertSeparator(index);
    } else {
      ui::ToolBarButton b(commandId, -1);
      b.m_strText = ButtonText(commandId);
      result = t->InsertButton(b, index);
    }
  }
  if (!noRelayout) RecalcToolBars(true);
  return result;
}

// Removes by index, which hits the same button everywhere only while the toolbars hold the same
// buttons in the same order. An index of -1 is ignored, so a failed lookup can be passed straight
// in.
void CMultiMonitorToolBarManager::RemoveButtonAt(int index, bool noRelayout) {
  if (index == -1 || !GetMainToolBar()) return;
  for (CZorToolBar* t : AllToolBars()) t->RemoveButton(index);
  if (!noRelayout) RecalcToolBars(true);
}

bool CMultiMonitorToolBarManager::HasCommand(unsigned int commandId) const {
  CZorToolBar* main = GetMainToolBar();
  return main && main->CommandToIndex(commandId) >= 0;
}

// Expects x and y in screen coordinates, since button centres are converted to them before
// comparison. Returns {0, 0} if no toolbar holds the command.
ui::Point CMultiMonitorToolBarManager::GetNearestButtonCentre(unsigned int commandId, int x,
                                                              int y) const {
  ui::Point best{0, 0};
  long long bestD = -1;
  for (CZorToolBar* t : AllToolBars()) {
    for (int i = 0; i < t->GetCount(); ++i) {
      if (t->GetItemID(i) != commandId) continue;
      ui::Rect r;
      t->GetItemRect(i, &r);
      ui::Point c{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
      if (t->GetSafeHwnd()) ui::ClientToScreen(t->GetSafeHwnd(), &c);
      // Squared distances are enough for comparing. The cast widens before the multiplication:
      // 50000 pixels squared is 2,500,000,000, too large for a 32-bit int.
      const long long d = static_cast<long long>(c.x - x) * (c.x - x) +
                          static_cast<long long>(c.y - y) * (c.y - y);
      if (bestD < 0 || d < bestD) bestD = d, best = c;
    }
  }
  return best;
}

void CMultiMonitorToolBarManager::ApplyButtonSet(CZorToolBar* toolbar, int kind, bool add) {
  IButtonSetConfig* config = GetButtonSetConfig();
  if (!toolbar || !config) return;
  const std::vector<unsigned int> set = config->GetButtonSet(SetOfKind(kind));
  bool changed = false;
  if (add) {
    for (unsigned int id : set) {
      if (id == 0) {
        toolbar->InsertSeparator(-1);
      } else {
        ui::ToolBarButton b(id, -1);
        b.m_strText = ButtonText(id);
        toolbar->InsertButton(b, -1);
      }
      changed = true;
    }
  } else {
    // Sets are appended, so removal searches only the tail and spares the same command further
    // forward. With 20 buttons and a set of 5 the search starts at 20 - 5 - 1 = 14; a short
    // toolbar starts at 0.
    const int from = std::max(0, toolbar->GetCount() - static_cast<int>(set.size()) - 1);
    for (unsigned int id : set) {
      int at = -1;
      if (id != 0) {
        at = toolbar->CommandToIndex(id, from);
      } else {
        // The set's separators go too, so that switching a set on and off leaves the
        // toolbar as it was.
        for (int i = from; i < toolbar->GetCount() && at < 0; ++i)
          if (toolbar->GetButton(i)->IsSeparator()) at = i;
      }
      if (at >= 0 && toolbar->RemoveButton(at)) changed = true;
    }
  }
  if (changed) toolbar->AdjustLayout();
}

// Works as a toggle. With mode 1 active, a call with 1 removes its buttons and restores the
// default interaction, while a call with 2 replaces set 1 by set 2. Nothing happens without a main
// toolbar or while the main frame is closing.
void CMultiMonitorToolBarManager::SetToolMode(int mode, bool reposition) {
  IFrameShell* shell = GetFrameShell();
  if (!GetMainToolBar() || (shell && shell->IsMainFrameClosing())) return;
  const int previous = m_nToolMode;
  if (previous != 0)
    for (CZorToolBar* t : AllToolBars()) ApplyButtonSet(t, previous, false);
  m_nToolMode = 0;
  if (mode == previous) {
    if (shell) shell->RestoreDefaultInteraction();
  } else {
    for (CZorToolBar* t : AllToolBars()) ApplyButtonSet(t, mode, true);
    if (mode != 0) m_nLastMode = mode;
    if (IButtonSetConfig* config = GetButtonSetConfig())
      config->ExecuteViewerCommand(mode == 1 ? kMode1Command : mode == 2 ? kMode2Command : 0);
    m_nToolMode = mode;
  }
  if (reposition) RepositionToolBars();
}

void CMultiMonitorToolBarManager::ShowButtonSet(int kind, bool reposition) {
  if (kind == 1 || kind == 2) {
    // The comparison is needed because SetToolMode with the active mode would switch it off. Kinds
    // 1 and 2 exclude each other; other kinds are listed in m_extraSets, at most once each.
    if (kind != m_nToolMode) SetToolMode(kind, reposition);
    return;
  }
  if (std::find(m_extraSets.begin(), m_extraSets.end(), kind) != m_extraSets.end()) return;
  for (CZorToolBar* t : AllToolBars()) ApplyButtonSet(t, kind, true);
  m_extraSets.push_back(kind);
  if (reposition) RepositionToolBars();
}

void CMultiMonitorToolBarManager::HideButtonSet(int kind, bool reposition) {
  if (kind == 1 || kind == 2) {
    // Relies on the toggle: passing the active mode to SetToolMode turns it off.
    if (kind == m_nToolMode) SetToolMode(kind, reposition);
    return;
  }
  auto it = std::find(m_extraSets.begin(), m_extraSets.end(), kind);
  if (it == m_extraSets.end()) return;
  for (CZorToolBar* t : AllToolBars()) ApplyButtonSet(t, kind, false);
  m_extraSets.erase(it);
  if (reposition) RepositionToolBars();
}

// The main toolbar decides whether the button is present. The edits run without a layout of their
// own, so that one pass at the end covers them; reposition has no effect unless relayout is set.
void CMultiMonitorToolBarManager::ShowCommandButton(unsigned int commandId, bool show, bool activate,
                                                    int index, bool relayout, bool reposition) {
  CZorToolBar* main = GetMainToolBar();
  if (!main) return;
  const int at = main->CommandToIndex(commandId);
  if (show) {
    if (at < 0) InsertCommandButton(index, commandId, false, true);
    if (activate)
      if (IButtonSetConfig* config = GetButtonSetConfig()) config->ActivateCommand(commandId);
  } else if (at >= 0) {
    RemoveButtonAt(at, true);
  }
  if (relayout) RecalcToolBars(reposition);
}

void CMultiMonitorToolBarManager::ShowFusionButton(bool show, bool relayout) {
  CZorToolBar* main = GetMainToolBar();
  if (!main) return;
  // The button's place is directly after command 32776. If the main toolbar lacks that command
  // nothing changes, whether showing or hiding.
  const int wl = main->CommandToIndex(32776);
  if (wl < 0) return;
  ShowCommandButton(33323, show, false, wl + 1, relayout, relayout);
}

void CMultiMonitorToolBarManager::ShowExtraCommandButton(bool show, bool relayout) {
  ShowCommandButton(32932, show, false, 5, relayout, relayout);
}

bool CMultiMonitorToolBarManager::IsCommandChecked(unsigned int commandId) const {
  // Reports that the main toolbar holds the command, not a pressed or ticked state.
  return HasCommand(commandId);
}

void CMultiMonitorToolBarManager::DestroyToolBars() {
  DestroyCopies();
  if (!m_pBase) return;
  m_pBase->DestroyToolBars();
  m_pBase->CreateToolBars(-1);
  RebuildToolBars();
}

void CMultiMonitorToolBarManager::RefreshToolBarConfig() {
  if (IButtonSetConfig* config = GetButtonSetConfig()) config->Reset(0);
  if (m_pOwner) m_pOwner->RecalcLayout();
}

void CMultiMonitorToolBarManager::RebuildToolBars() {
  // The first caller sees 0 and goes on. A call made while a rebuild is running sees a higher
  // count, takes its own back and returns; its request is dropped, not queued.
  if (m_nRebuildGuard.fetch_add(1) != 0) {
    --m_nRebuildGuard;
    return;
  }
  // Lowers the count on each way out below, early returns and exceptions included; a count left
  // raised would block later rebuilds.
  struct Guard {
    std::atomic<int>& g;
    ~Guard() { --g; }
  } guard{m_nRebuildGuard};
  IButtonSetConfig* config = GetButtonSetConfig();
  IFrameShell* shell = GetFrameShell();
  if (!config || !m_pBase || (shell && !shell->IsToolbarsReady())) return;
  if (!config->IsPrepared()) config->Prepare();
  const int side = DockSide();
  const bool changed = side != m_nLastSide;
  if (side == kDockHidden) {
    HideToolBars();
    // Recording the hidden side makes a later visible side count as a change, so the toolbars are
    // then created anew.
    m_nLastSide = side;
    return;
  }
  if (changed) {
    DestroyCopies();
    m_pBase->DestroyToolBars();
    m_pBase->CreateToolBars(side);
    m_nLastSide = side;
  }
  CZorToolBar* main = GetMainToolBar();
  if (!main) return;
  {
    // The locks must end before RepositionToolBars, which may destroy the copies they were made
    // for. Hence the calls inside this block ask for no repositioning.
    std::vector<std::unique_ptr<CZorToolBarPaintLock>> locks;
    for (CZorToolBar* t : AllToolBars()) locks.push_back(std::make_unique<CZorToolBarPaintLock>(t));
    for (CZorToolBar* t : AllToolBars()) t->RemoveAllButtons();
    // Starting with true drops leading separators, and runs shrink to one, even around unavailable
    // commands: A, 0, X, 0, B with X unavailable becomes A, separator, B.
    bool lastWasSeparator = true;
    int position = 0;
    for (unsigned int id : config->GetButtonSet(0)) {
      if (id == 0 && lastWasSeparator) continue;
      if (id != 0 && !config->IsCommandAvailable(id)) continue;
      InsertCommandButton(position++, id, id == 0, true);
      lastWasSeparator = id == 0;
    }
    // The tool mode again, the extra sets afresh.
    const int mode = m_nToolMode;
    // The buttons are applied directly because SetToolMode would take the active mode as a request
    // to switch it off, and would run viewer commands.
    m_nToolMode = 0;
    if (mode != 0)
      for (CZorToolBar* t : AllToolBars()) ApplyButtonSet(t, mode, true), m_nToolMode = mode;
    // Without this, ShowButtonSet would find the kinds still listed and return, leaving the
    // emptied toolbars without those buttons.
    m_extraSets.clear();
    if (shell && shell->ShowsButtonSet3()) ShowButtonSet(3, false);
    if (config->CountActiveGlobalStacks() > 0) ShowButtonSet(4, false);
    const bool enabled = config->IsCommand32932Enabled();
    const int at = main->CommandToIndex(32932);
    if (enabled && at < 0) InsertCommandButton(5, 32932, false, true);
    if (!enabled && at >= 0) RemoveButtonAt(at, true);
    if (shell && shell->Replaces33022()) {
      const int first = main->CommandToIndex(33022);
      if (first >= 0) {
        if (main->CommandToIndex(33386) < 0) InsertCommandButton(first, 33386, false, true);
        // Looked up again because the insertion may have moved it: with 33022 at 3, 33386 takes 3
        // and 33022 moves to 4.
        RemoveButtonAt(main->CommandToIndex(33022), true);
      }
    }
    RecalcToolBars(false);
  }
  RepositionToolBars();
}

void CMultiMonitorToolBarManager::RepositionToolBars() {
  // Under a lock the request is only noted. Several requests collapse into the single pass that
  // the last lock starts when it is released.
  if (m_nLockCount.load() != 0) {
    m_bRepositionPending = true;
    return;
  }
  ++m_nRepositionCount;
  m_bRepositionPending = false;
  const int side = DockSide();
  CMultimonitorSupport& support = CMultimonitorSupport::Instance();
  CZorToolBar* main = GetMainToolBar();
  if (support.GetMonitorCount() <= 1) {
    if (main && main->IsWindowVisible()) {
      EnableMoreButtons(main);
      m_pOwner->RecalcLayout();
    }
    DestroyCopies();
    return;
  }
  ui::Rect frameRect;
  m_pOwner->GetWindowRect(&frameRect);
  const std::vector<ui::Rect> collected = CollectMonitors(support, frameRect);
  if (collected.empty() || !main) return;
  EnableMoreButtons(main);
  const bool stretch = Stretch();
  ui::Rect mainRect;
  main->GetWindowRect(&mainRect);
  const int width = main->CalcFixedLayout(win::FALSE, win::TRUE).cx;
  main->AdjustLayout();
  const SToolBarCopyPlan plan =
      PlanToolBarCopies(support, side, stretch, collected, mainRect, width, main->GetMonitorIndex());
  // A stopped plan leaves the existing copies and their places as they are.
  if (plan.stop) return;
  main->SetMonitorIndex(plan.mainMonitor);

  // As many copies as targets: missing ones are made, surplus ones go from the end.
  while (m_copies.size() > plan.copies.size()) {
    CZorToolBar* last = m_copies.back();
    m_copies.pop_back();
    if (last->GetSafeHwnd()) last->DestroyWindow();
  }
  while (m_copies.size() < plan.copies.size()) {
    const int k = static_cast<int>(m_copies.size()) + 1;
    CZorToolBar* copy =
        m_pBase->CreateToolBarCopy(plat::Format(L"Main Toolbar on Monitor %d", k), k);
    if (!copy) break;
    // Only a new copy needs the buttons; existing copies have received each edit along with the
    // main toolbar.
    copy->CopyButtonsFrom(main);
    m_copies.push_back(copy);
  }
  const unsigned int bar = DockBarIdForSide(side);
  // Bounded by the copies that exist, which may be fewer than planned if creating one failed, so
  // plan.copies[k] stays in range.
  for (std::size_t k = 0; k < m_copies.size(); ++k) {
    CZorToolBar* copy = m_copies[k];
    const SToolBarCopyPlan::Copy& target = plan.copies[k];
    copy->SetMonitorIndex(target.monitor);
    if (!support.IsDockPositionOnMonitor(target.monitor, bar, mainRect.bottom) &&
        side != kDockBottom)
      continue;
    m_pOwner->DockPane(copy, bar, &target.rect);
    // The copy keeps its place on its own monitor in the main toolbar's row.
    if (ui::DockSite* site = copy->m_pParentDockBar) {
      ui::Rect siteRect;
      site->GetWindowRect(&siteRect);
      const bool horizontal = side != kDockLeft && side != kDockRight;
      // The offset counts from the dock site's own corner: a site starting at -1920 and a target
      // at 0 give 1920. Left and right docking use the vertical distance instead.
      site->SetPaneOffset(copy, horizontal ? target.rect.left - siteRect.left
                                           : target.rect.top - siteRect.top);
    }
  }
  m_pOwner->RecalcLayout();
}

// Takes the point in the frame's client coordinates. Returns false without docking if the toolbar
// already has exactly that rectangle in the right dock bar, and true after docking it.
bool CMultiMonitorToolBarManager::DockToolBarAt(CZorToolBar* toolbar, ui::Point point) {
  const unsigned int bar = DockBarIdForSide(DockSide());
  const ui::Size size = toolbar->CalcFixedLayout(win::FALSE, win::TRUE);
  const ui::Rect target{point.x, point.y, point.x + size.cx, point.y + size.cy};
  if (toolbar->IsDocked() && toolbar->m_pParentDockBar &&
      static_cast<unsigned int>(toolbar->m_pParentDockBar->GetDlgCtrlID()) == bar) {
    ui::Rect r;
    toolbar->GetWindowRect(&r);
    m_pOwner->ScreenToClient(&r);
    if (r == target) return false;
  }
  // DockPane is given screen coordinates, here as in RepositionToolBars, so the client rectangle
  // is converted first.
  ui::Rect screen = target;
  m_pOwner->ClientToScreen(&screen);
  m_pOwner->DockPane(toolbar, bar, &screen);
  return true;
}

// ---- the lock

CMultiMonitorToolbarManagerLock::CMultiMonitorToolbarManagerLock(CMultiMonitorToolBarManager* manager)
    : m_pManager(manager) {
  if (m_pManager) ++m_pManager->m_nLockCount;
}

CMultiMonitorToolbarManagerLock::~CMultiMonitorToolbarManagerLock() {
  if (!m_pManager) return;
  // Locks may nest: with two held, the first release leaves the count at 1 and does nothing, and
  // the second runs the pending pass. The manager must outlive its locks.
  if (--m_pManager->m_nLockCount == 0 && m_pManager->m_bRepositionPending)
    m_pManager->RepositionToolBars();
}
