/*
 * Implements the window that shows one document's current page: it builds a root graphic whose
 * first child is the page pane, and everything shown is reached through that child. Resizes go
 * through LayoutForSize, which lays out in draft mode until a timer ends it; updates go first to
 * the event dispatcher and, if not consumed there, refresh the pane, the cine controls and the
 * window. Painting and refreshing both take one lock shared by all views, so they do not run
 * against each other. The live views sit in a registry behind a mutex and the focused one in an
 * atomic pointer. Each view leaves both when it is destroyed.
 */
#include "viewer/views/zor2_view.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/monitors.h"
#include "platform/ui/window.h"
#include "viewer/views/view_cardio_movie.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/sync.h"
#include "viewer/frames/multimonitor_support.h"
#include "viewer/frames/zor_mdi_child_wnd.h"
#include "viewer/layouts/app_events.h"
#include "viewer/scene/command.h"
#include "viewer/scene/interactor.h"
#include "viewer/views/app_shell.h"
#include "viewer/views/page_pane.h"
#include "viewer/views/zor2_doc.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

const unsigned char* ViewerViewsResourcePack(std::size_t* size);

namespace {

// The live views, ordered by address.
struct SViewRegistry {
  // Guards the set below; hold it for each access, since views enter and leave in their
  // constructor and destructor while GetViews and IsLiveView read.
  std::mutex lock;
  std::set<CZor2View*> views;
};
// The registry is built on the first call, so it exists before the first view enters it, whatever
// the order of static initialisation.
SViewRegistry& Registry() {
  static SViewRegistry registry;
  return registry;
}

// Set on activation and cleared by the view itself, so it never names a view whose destructor has
// finished.
std::atomic<CZor2View*> g_focusedView{nullptr};
// Shared by all views and only counts up, so two view timers do not get the same id and OnTimer
// can tell them from the view's own timers.
std::atomic<unsigned int> g_nextViewTimer{CZor2View::kFirstViewTimer};
// Set while an activation is being handled.
bool g_inActivation = false;

ViewCommandRegistrar g_commandRegistrar = nullptr;

// Points to the four captions once they are loaded; null before that, which GetOrientationCaption
// checks.
std::wstring* g_captions = nullptr;

// Runs its body once per process, even when several callers arrive together; later calls return at
// once with the captions in place.
void LoadOrientationCaptions() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)ViewerViewsResourcePack(nullptr);
    static std::wstring captions[4];
    CTransEngine* engine = CTransEngine::GetInstance();
    // The four captions have consecutive string ids: index 0 loads 225 and index 3 loads 228.
    // Without an engine they stay empty, and they are not loaded again later.
    for (int i = 0; i < 4; ++i) captions[i] = engine ? engine->LoadString(225 + i) : std::wstring();
    g_captions = captions;
  });
}

}  // namespace

// Must be called before a view's OnInitialUpdate, the one place that uses the registrar; views
// already initialised are not revisited.
void SetViewCommandRegistrar(ViewCommandRegistrar registrar) {
  g_commandRegistrar = registrar;
}

UI_IMPLEMENT_DYNCREATE(CZor2View, CGraphicView)

const ui::MessageMap& CZor2View::GetThisMessageMap() {
  // The table is built on the first call and then shared by every view, so it can hold only
  // class-wide routing and no state of a single view.
  static const auto map = ui::MessageMap::Of<CZor2View, CGraphicView>({
      ui::On(win::WM_SIZE, &CZor2View::OnSize),
      ui::On(win::WM_TIMER, &CZor2View::OnTimer),
      ui::On(win::WM_DESTROY, &CZor2View::OnDestroy),
      ui::OnMessage(WM_CINE_TICK, &CZor2View::OnCineTickMsg),
      ui::OnMessage(WM_CINE_FRAME_NOW, &CZor2View::OnCineFrameNowMsg),
      ui::OnMessage(WM_NOTIFY_OBJECT, &CZor2View::OnNotifyObjectMsg),
      ui::OnMessage(WM_LOAD_REFRESH, &CZor2View::OnLoadRefreshMsg),
      ui::OnMessage(WM_REFRESH_TITLE, &CZor2View::OnRefreshTitleMsg),
      ui::OnMessage(WM_CLOSE_VIEW, &CZor2View::OnCloseViewMsg),
      ui::OnMessage(WM_REFRESH_PAGE, &CZor2View::OnRefreshPageMsg),
      ui::OnMessage(WM_REFRESH_OBJECT, &CZor2View::OnRefreshObjectMsg),
      ui::OnMessage(WM_REFRESH_IMAGE, &CZor2View::OnRefreshImageMsg),
      ui::OnCommand(32989, &CZor2View::OnNextPage),
      ui::OnCommand(32990, &CZor2View::OnPreviousPage),
      ui::OnCommand(33016, &CZor2View::OnFastForward),
      ui::OnCommand(33017, &CZor2View::OnFastBackward),
      ui::OnCommand(33018, &CZor2View::OnFirstPage),
      ui::OnCommand(33019, &CZor2View::OnLastPage),
      ui::OnCommand(3132, &CZor2View::OnSwallowedCommand),
      ui::OnCommand(52030, &CZor2View::OnSwallowedCommand),
      ui::OnUpdateCommandUIRange(32976, 32984, &CZor2View::OnUpdateDisabled),
      ui::OnUpdateCommandUI(1, &CZor2View::OnUpdateEnabled),
      ui::OnUpdateCommandUI(32985, &CZor2View::OnUpdateEnabled),
      ui::OnUpdateCommandUI(33020, &CZor2View::OnUpdateEnabled),
      ui::OnUpdateCommandUIRange(37144, 37147, &CZor2View::OnUpdateEnabled),
      ui::OnCommand(37095, &CZor2View::OnCopyToClipboardCommand),
      ui::OnCommand(37244, &CZor2View::OnRejectImages),
      ui::OnCommand(37245, &CZor2View::OnRejectImages),
      ui::OnUpdateCommandUIRange(37244, 37245, &CZor2View::OnUpdateDisabled),
  });
  return map;
}

// ---- life

CZor2View::CZor2View() {
  // Each constructor calls this, but only the first view does the loading.
  LoadOrientationCaptions();
  EnsurePalette();
  if (m_palette && m_palette->GetHandle() && IsDisplayOf256ColoursOrFewer())
    SetPalette(m_palette->GetHandle());
  // The view registers last, so nobody finds it in the registry while this constructor is still
  // preparing the palette.
  std::lock_guard<std::mutex> hold(Registry().lock);
  Registry().views.insert(this);
}

// Teardown starts with the registry, so that no new caller can find the view while its timers,
// change sources and palette are being released.
CZor2View::~CZor2View() {
  {
    std::lock_guard<std::mutex> hold(Registry().lock);
    Registry().views.erase(this);
  }
  // The exchange clears the focus only when it still names this view; another view that has taken
  // the focus keeps it. It needs a local variable because a failed exchange overwrites the
  // expected value.
  CZor2View* self = this;
  g_focusedView.compare_exchange_strong(self, nullptr);
  m_viewTimers.clear();
  m_changeSourceList.clear();
  // The painting palette must not outlive the palette it names.
  SetPalette(nullptr);
  m_paletteBuffer.reset();
  m_palette.reset();
}

// Returns a copy, so the caller can loop without holding the lock and views may come and go
// meanwhile. The pointers are not kept alive; check one with IsLiveView before late use.
std::vector<CZor2View*> CZor2View::GetViews() {
  std::lock_guard<std::mutex> hold(Registry().lock);
  return {Registry().views.begin(), Registry().views.end()};
}

// Compares the address only and never follows the pointer, so it may be asked about a view that
// has already been destroyed.
bool CZor2View::IsLiveView(CZor2View* view) {
  std::lock_guard<std::mutex> hold(Registry().lock);
  return Registry().views.count(view) != 0;
}

CZor2View* CZor2View::GetFocusedView() {
  return g_focusedView.load();
}

// One lock for the whole process, not one per view: a long paint in one view holds back the
// painting and refreshing of the others until their time-out.
CSync* CZor2View::GetDrawLock() {
  static CSync lock;
  return &lock;
}

const std::wstring& CZor2View::GetOrientationCaption(int index) {
  LoadOrientationCaptions();
  static const std::wstring none;
  // An index outside 0 to 3 gives a reference to the static empty string, so the returned
  // reference stays valid in every case.
  return index >= 0 && index < 4 && g_captions ? g_captions[index] : none;
}

CZor2Doc* CZor2View::GetZor2Doc() const {
  return dynamic_cast<CZor2Doc*>(GetDocument());
}

// ---- creation

win::BOOL CZor2View::PreCreateWindow(win::CREATESTRUCT& cs) {
  cs.dwExStyle &= ~win::WS_EX_CLIENTEDGE;
  cs.style &= ~win::WS_BORDER;
  // Keeps the view's painting out of the areas covered by its child windows.
  cs.style |= win::WS_CLIPCHILDREN;
  return CGraphicView::PreCreateWindow(cs);
}

win::LRESULT CZor2View::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  // Messages that reach the object without a valid window are answered with 0, so no handler runs
  // against a missing handle.
  if (!ui::IsWindow(m_hWnd)) return 0;
  return CGraphicView::WindowProc(message, wParam, lParam);
}

// The order matters: the registrar must run before the commands are activated, the page format is
// set before the pane is created from the document, and the root must have its pane before the
// first refresh and layout.
void CZor2View::OnInitialUpdate() {
  CZor2Doc* doc = GetZor2Doc();
  // 1. The command objects of the modules above.
  if (g_commandRegistrar) g_commandRegistrar(this, doc);
  // 2. The default page format and zoom; without the page-format command the document takes
  //    the format itself.
  if (!ActivateCommand(kCmdPageFormat1x1) && doc) doc->SetPageLayout(1, 1);
  ActivateCommand(kCmdZoomFit);
  // 3. The default tool.
  IViewsAppShell* shell = GetViewsAppShell();
  // A pending bookmark leaves the choice of tool open, so no default is activated then. Otherwise
  // a stack starts with page scrolling and other series with panning.
  if (doc && doc->GetSequence() && !shell->HasPendingBookmark())
    ActivateCommand(doc->IsStack() ? kCmdPageScrollTool : kCmdPanTool);
  // 4. Drag scrolling (where the drag interactors are registered).
  if (CInteractor* scroll = CScrollViewInteractor::Create(141, 143)) AddInteractor(scroll);
  // 5. The scene: the root with its layered layout over the page pane.
  SetBackground(ui::GetSysColor(win::COLOR_APPWORKSPACE), true);
  CGraphicView::OnInitialUpdate();
  SetMapping(win::MM_ANISOTROPIC, 1, 1, ui::Size{0, 0}, ui::Size{0, 0});
  if (CRootGraphic* root = GetRoot()) {
    root->SetLayout(new CLayeredLayout(false));
    // Where no graphic paints, the view's background shows.
    root->SetFlags(CGraphic::kFillBackground, true);
    // The pane has to be the root's first child, because GetPagePane looks only at child 0.
    root->AddChild(CreatePagePane(doc, this));
  }
  // 6. The first refresh and layout, buffered painting.
  OnUpdate(nullptr, 0, nullptr);
  // Lays out for the present size explicitly, since OnSize hands any size that arrived before the
  // root or the series existed to the default handling.
  ui::Rect client{};
  GetClientRect(&client);
  if (doc && doc->GetSequence()) LayoutForSize(client.Width(), client.Height());
  if (CRootGraphic* root = GetRoot()) root->UpdateLayout();
  SetDoubleBuffer(true);
}

// Sizes the root before laying out its children, then the pane, and last brings the cine controls
// in line with the new layout. Does nothing until the root exists.
void CZor2View::LayoutForSize(int cx, int cy) {
  CRootGraphic* root = GetRoot();
  if (!root) return;
  root->SetBounds({0, 0, cx, cy});
  m_draft = true;
  // Setting a timer with the same id restarts it, so during a continuous resize the draft state
  // lasts until one full interval passes without another layout.
  if (m_hWnd) SetTimer(kDraftTimer, kDraftTimerInterval);
  root->Relayout();
  if (CViewPagePane* pane = GetPagePane()) pane->Relayout();
  UpdateCineForLayout();
}

void CZor2View::OnSize(win::UINT type, int cx, int cy) {
  CZor2Doc* doc = GetZor2Doc();
  IViewSeries* series = doc ? doc->GetSequence() : nullptr;
  if (!GetRoot() || !series) {
    (void)type;
    Default();
    return;
  }
  LayoutForSize(cx, cy);
  // The series hears of the new size only after the layout is done, and only in views that ask for
  // it.
  if (PassesSizeToSeries()) series->SetViewSize(cx, cy);
}

// Serves two built-in one-shot timers and the registered view timers. The repaint timer and the
// draft timer stop themselves here; view timers keep running until RemoveViewTimer or OnDestroy.
void CZor2View::OnTimer(win::UINT_PTR id) {
  if (id == kRepaintTimer) {
    Invalidate(win::TRUE);
    KillTimer(kRepaintTimer);
    return;
  }
  if (id == kDraftTimer) {
    // Draft mode must end before the window is invalidated, so that the coming paint is no longer
    // a draft one.
    m_draft = false;
    KillTimer(kDraftTimer);
    Default();
    Invalidate(win::TRUE);
    // A command held back during draft mode is sent now. Both fields are emptied before posting,
    // so it goes out once; without a target window it is dropped.
    if (m_deferredCommand) {
      const ui::Hwnd window = std::exchange(m_deferredWindow, nullptr);
      const unsigned int command = std::exchange(m_deferredCommand, 0u);
      if (window) ui::PostMessage(window, win::WM_COMMAND, command, 0);
    }
    return;
  }
  // A callback may remove its own timer: the callbacks run from a copy.
  std::vector<ViewTimerCallback> due;
  for (const SViewTimer& timer : m_viewTimers)
    if (timer.id == id) due.push_back(timer.callback);
  for (auto& callback : due)
    if (callback) callback();
  if (due.empty()) Default();
}

// The owner serves only as a key for RemoveViewTimer and is never dereferenced. The record is kept
// even without a window, but the system timer is started only when there is one.
unsigned int CZor2View::AddViewTimer(unsigned int interval, const void* owner,
                                     ViewTimerCallback callback) {
  const unsigned int id = g_nextViewTimer++;
  m_viewTimers.push_back({id, interval, owner, std::move(callback)});
  if (m_hWnd) SetTimer(id, interval);
  return id;
}

// Removes the first timer registered by the owner, one per call; an owner with two timers has to
// call twice. An unknown owner changes nothing.
void CZor2View::RemoveViewTimer(const void* owner) {
  auto it = std::find_if(m_viewTimers.begin(), m_viewTimers.end(),
                         [owner](const SViewTimer& t) { return t.owner == owner; });
  if (it == m_viewTimers.end()) return;
  if (m_hWnd) KillTimer(it->id);
  m_viewTimers.erase(it);
}

// Timers, cines and the image selection are released before the base class call, while the window
// handle and the input manager can still be used.
void CZor2View::OnDestroy() {
  KillTimer(kRepaintTimer);
  StopCine();
  StopCardioCine();
  CZor2View* self = this;
  g_focusedView.compare_exchange_strong(self, nullptr);
  KillTimer(kDraftTimer);
  for (const SViewTimer& timer : m_viewTimers) KillTimer(timer.id);
  GetViewsAppShell()->ClearImageSelectionOfView(this);
  ReleaseCineCommands();
  CGraphicView::OnDestroy();
}

// ---- painting and updates

void CZor2View::OnDraw(ui::Dc* dc) {
  // While the cardio cine runs, only paints marked as its own frames go through; ordinary paint
  // requests would otherwise draw between its frames.
  if (IsCardioCinePlaying() && !m_cineFramePaint) return;
  CLock hold(GetDrawLock(), kDrawLockTimeOut);
  // A lock not obtained in time skips this paint rather than blocking the UI thread any longer.
  if (hold.IsTimeOut()) return;
  CGraphicView::OnDraw(dc);
}

// An event that DispatchEvent accepts ends here; every other call, including one without a hint
// object, becomes a full refresh. RefreshImages relies on this by passing null.
void CZor2View::OnUpdate(ui::View* sender, win::LPARAM hint, ui::Object* hintObject) {
  (void)hint;
  if (auto* event = dynamic_cast<CBaseMsg*>(hintObject); event && DispatchEvent(sender, event))
    return;
  CZor2Doc* doc = GetZor2Doc();
  IViewsAppShell* shell = GetViewsAppShell();
  if (!doc || (shell->IsLoadQuit() && shell->IsVovidu())) return;
  CLock hold(GetDrawLock(), kDrawLockTimeOut);
  if (hold.IsTimeOut()) return;
  if (CViewPagePane* pane = GetPagePane()) {
    // Marking must come before RefreshPage, so that a pane not yet laid out is known to need its
    // layout when the page is refreshed.
    if (!pane->IsLaidOut()) pane->MarkForLayout();
    pane->RefreshPage();
  }
  for (std::uint32_t id : {std::uint32_t{kCmdCine}, std::uint32_t{kCmdCardioCine}})
    if (IViewCineControl* control = FindCineControl(id)) control->Resynchronise();
  if (m_hWnd) Invalidate(win::FALSE);
  MeasureCineFrame();
}

void CZor2View::RefreshImages() {
  OnUpdate(nullptr, 0, nullptr);
}

// A null image redraws the whole pane; an image that no viewport currently shows redraws nothing.
void CZor2View::RefreshImage(IViewImage* image) {
  CViewPagePane* pane = GetPagePane();
  if (!pane) return;
  if (!image) {
    pane->Invalidate();
    return;
  }
  if (CImageViewport* viewport = FindViewportByImage(image)) viewport->Invalidate();
}

// Only a maximised window showing a stack has its content shrunk to the aspect of the image grid;
// in all other cases the size passes through unchanged.
void CZor2View::SetContentSize(int cx, int cy, bool keepScroll) {
  CZor2Doc* doc = GetZor2Doc();
  ui::FrameWnd* frame = m_hWnd ? GetParentFrame() : nullptr;
  auto* child = dynamic_cast<CZorMdiChildWnd*>(frame);
  const bool maximised =
      frame && ((child && child->IsMaximisedOwn()) || ui::IsZoomed(frame->GetSafeHwnd()));
  if (maximised && doc && doc->IsStack() && cx > 0 && cy > 0) {
    int columns = 1, rows = 1;
    doc->GetTiling(columns, rows);
    IViewImage* first = doc->GetImage(0);
    const ui::Size image = first ? first->GetImageSize() : ui::Size{0, 0};
    // The products are computed in 64 bits because tile counts, image sizes and window sizes
    // multiplied together can exceed an int.
    const long long gridW = static_cast<long long>(columns) * image.cx;
    const long long gridH = static_cast<long long>(rows) * image.cy;
    if (gridW > 0 && gridH > 0) {
      // The largest extent inside (cx, cy) with the grid's aspect.
      if (gridW * cy > gridH * cx) {
        // Too wide a grid limits the height: two columns of 512 x 512 images form 1024 x 512, so a
        // window of 1000 x 800 gives 512 * 1000 / 1024 = 500 for cy.
        cy = static_cast<int>(gridH * cx / gridW);
      } else {
        // Otherwise the height limits the width: the same 1024 x 512 grid in 1000 x 400 gives 1024
        // * 400 / 512 = 800 for cx.
        cx = static_cast<int>(gridW * cy / gridH);
      }
    }
  }
  CGraphicView::SetContentSize(cx, cy, keepScroll);
}

// ---- palette and image buffer

void CZor2View::EnsurePalette() {
  // Creates the palette at most once; while the services are absent it stays null and the next
  // call tries again.
  if (m_palette) return;
  if (IViewPaletteServices* services = GetViewPaletteServices())
    m_palette = services->CreateImagePalette(3);
}

bool CZor2View::ApplyPalette() {
  EnsurePalette();
  if (m_palette && m_palette->GetHandle() && IsDisplayOf256ColoursOrFewer())
    SetPalette(m_palette->GetHandle());
  return true;
}

XImage* CZor2View::CreateBackBuffer(int cx, int cy, ui::Dc* dc) {
  EnsurePalette();
  if (!m_palette || m_palette->GetKind() != 2 || !m_palette->GetHandle())
    return CGraphicView::CreateBackBuffer(cx, cy, dc);
  // An 8-bit buffer on a context of the view's monitor, its colours those of the palette.
  ui::win::HDC monitorDc = nullptr;
  win::MONITORINFOEX info{};
  info.cbSize = sizeof(info);
  if (ui::GetMonitorInfo(ui::MonitorFromWindow(m_hWnd, win::MONITOR_DEFAULTTONEAREST), &info))
    monitorDc = ui::CreateDC(L"DISPLAY", info.szDevice, nullptr, nullptr);
  ui::Dc reference;
  if (monitorDc) reference.Attach(monitorDc);
  cfc::ref<XImage> image(new XImage);
  const bool made = image->CreateDIB(cx, cy, 8, nullptr, 0, monitorDc ? &reference : dc);
  // The context was created here and must be deleted here; detaching first leaves the wrapper
  // without a handle, so it is not released twice.
  if (monitorDc) ui::DeleteDC(reference.Detach());
  if (!made) return nullptr;
  win::PALETTEENTRY entries[256] = {};
  const unsigned int n = ui::GetPaletteEntries(m_palette->GetHandle(), 0, 256, entries);
  win::RGBQUAD table[256] = {};
  for (unsigned int i = 0; i < n; ++i)
    table[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
  image->SetColorTable(table, static_cast<int>(n));
  // This reference keeps the buffer alive after the local one goes; the caller gets a plain
  // pointer that it must not release.
  m_paletteBuffer = image;
  return image.get();
}

XImage* CZor2View::GetBackBuffer(int cx, int cy, ui::Dc* dc) {
  EnsurePalette();
  if (!m_palette || m_palette->GetKind() != 2) return CGraphicView::GetBackBuffer(cx, cy, dc);
  if (m_paletteBuffer) {
    const ui::Size s = m_paletteBuffer->GetBitmapSize();
    // A larger buffer is reused: one of 800 x 600 serves 640 x 480, but 900 x 500 needs a new one
    // because both sides must fit.
    if (s.cx >= cx && s.cy >= cy) return m_paletteBuffer.get();
  }
  return CreateBackBuffer(cx, cy, dc);
}

void CZor2View::ReleaseBackBuffer() {
  // The view keeps its 8-bit buffer; the shared one goes after every paint.
  if (!m_palette || m_palette->GetKind() != 2) CGraphicView::ReleaseBackBuffer();
}

// ---- activation

void CZor2View::OnActivateView(win::BOOL activate, ui::View* activated, ui::View* deactivated) {
  // Activating the parent frame below can bring further activation calls before this one ends;
  // those return here. The flag is shared by all views, so every path after it is set must reach
  // the reset at the end.
  if (g_inActivation) return;
  g_inActivation = true;
  IViewsAppShell* shell = GetViewsAppShell();
  if (activate) {
    g_focusedView = this;
    if (const ui::Hwnd folder = shell->GetPatientFolderWindow())
      ui::PostMessage(folder, WM_VIEW_ACTIVATED, reinterpret_cast<win::WPARAM>(activated), 0);
    if (shell->IsOpeningStudies()) ActivateParentFrame();
    ResetToolCursor();
  } else if (IsCommandActive(kCmdShiftMomentaryTool)) {
    DeactivateCommand(kCmdShiftMomentaryTool);
  }
  CZor2Doc* doc = GetZor2Doc();
  // With a closing document neither the active image, the base class nor the broadcast is touched.
  if (doc && !doc->IsClosing()) {
    if (activate) SyncStudyImage(GetActiveImageIndex());
    doc->SetActiveImage(m_activeTile);
    CGraphicView::OnActivateView(activate, activated, deactivated);
    if (m_hWnd) Invalidate(win::TRUE);
    shell->BroadcastViewActivated(doc->GetStudyEnvelope());
  }
  g_inActivation = false;
}

void CZor2View::OnActivateFrame(win::UINT state, ui::FrameWnd* frame) {
  if (state == win::WA_INACTIVE && IsCommandActive(kCmdShiftMomentaryTool))
    DeactivateCommand(kCmdShiftMomentaryTool);
  CGraphicView::OnActivateFrame(state, frame);
}

void CZor2View::ActivateParentFrame() {
  if (auto* frame = dynamic_cast<ui::MdiChildWnd*>(m_hWnd ? GetParentFrame() : nullptr))
    frame->MDIActivate();
}

// ---- the view's operations

bool CZor2View::AllowViewerCommand(std::uint32_t id) {
  (void)id;
  return true;
}

CZorMdiChildWnd* CZor2View::GetHostFrame() {
  return m_hWnd ? dynamic_cast<CZorMdiChildWnd*>(GetParentFrame()) : nullptr;
}

CZorMdiChildWnd* CZor2View::GetOwnerFrame() {
  return GetHostFrame();
}

bool CZor2View::IsTextLabelEditorVisible() {
  return false;
}

int CZor2View::GetGlobalDisplayFlag() {
  return GetViewsAppShell()->GetGlobalDisplayFlag();
}

void CZor2View::SetActiveTile(int tile) {
  CZor2Doc* doc = GetZor2Doc();
  const int perPage = doc ? doc->GetImagesPerPage() : 0;
  // Wraps any tile number into the page, negative ones too: with 4 tiles, 5 becomes 1 and -1
  // becomes 3. Without a document or tiles it is 0, which avoids a division by zero.
  m_activeTile = perPage > 0 ? ((tile % perPage) + perPage) % perPage : 0;
  if (doc) doc->SetActiveImage(m_activeTile);
}

int CZor2View::GetActiveImageIndex() {
  return GetZor2Doc() ? GetActiveImageIndexUnchecked() : 0;
}

int CZor2View::GetActiveImageIndexUnchecked() {
  CZor2Doc* doc = GetZor2Doc();
  // Turns page and tile into an index in the series: with 4 images per page, page 2 and tile 1
  // give 4 * 2 + 1 = 9.
  return doc ? doc->GetImagesPerPage() * doc->GetPage() + m_activeTile : m_activeTile;
}

// Answers 1.0 when calibration is not used or no monitor support exists, so callers can multiply
// by it without a check.
double CZor2View::GetMonitorScale() {
  if (!UsesMonitorCalibration()) return 1.0;
  auto* support = dynamic_cast<CMultimonitorSupport*>(GetMultiMonitorSupport());
  return support ? support->GetPixelSizeForView(m_hWnd) : 1.0;
}

CCommand* CZor2View::FindCommand(std::uint32_t id) {
  CInputManager* manager = GetInputManager();
  return manager ? manager->FindCommand(id) : nullptr;
}

bool CZor2View::IsCommandActive(std::uint32_t command) {
  // The leading :: selects the free function, which this member's name would otherwise hide.
  return ::IsCommandActive(GetInputManager(), command);
}

IViewCineControl* CZor2View::FindCineControl(std::uint32_t id) {
  return dynamic_cast<IViewCineControl*>(FindCommand(id));
}

void CZor2View::MoveParentWindow(const ui::Rect& rect) {
  if (ui::Window* parent = m_hWnd ? GetParent() : nullptr) parent->MoveWindow(rect, win::TRUE);
}

ui::Rect CZor2View::GetParentWindowRect() {
  ui::Rect rect{};
  if (ui::Window* parent = m_hWnd ? GetParent() : nullptr) ui::GetWindowRect(parent->m_hWnd, &rect);
  return rect;
}

// Null until OnInitialUpdate has added the pane, so every caller has to test the result.
CViewPagePane* CZor2View::GetPagePane() {
  CRootGraphic* root = GetRoot();
  if (!root || root->GetChildCount() == 0) return nullptr;
  return dynamic_cast<CViewPagePane*>(root->GetChild(0));
}

CImageViewport* CZor2View::FindViewportByImage(IViewImage* image) {
  CViewPagePane* pane = GetPagePane();
  if (!pane || !image) return nullptr;
  for (int i = 0; i < pane->GetViewportCount(); ++i) {
    CImageViewport* viewport = pane->GetViewport(i);
    if (viewport && viewport->GetImage() == image) return viewport;
  }
  return nullptr;
}

ui::Rect CZor2View::GetViewportRect(int tile) {
  CViewPagePane* pane = GetPagePane();
  CImageViewport* viewport = pane ? pane->GetViewport(tile) : nullptr;
  return viewport ? viewport->GetRect() : ui::Rect{};
}

void CZor2View::SetPagePaneMode(int mode) {
  if (CViewPagePane* pane = GetPagePane()) pane->SetMode(mode);
}

// Starts no timer, unlike LayoutForSize, so the caller is expected to end the mode with
// LeaveDraftMode.
void CZor2View::EnterDraftMode() {
  m_draft = true;
  SetPagePaneMode(0);
}

void CZor2View::LeaveDraftMode() {
  m_draft = false;
  if (m_hWnd) Invalidate(win::FALSE);
  UpdateCineForLayout();
}

IViewSeries* CZor2View::GetActiveSeries() {
  CZor2Doc* doc = GetZor2Doc();
  return doc ? doc->GetSequence() : nullptr;
}

IViewImage* CZor2View::GetActiveImage() {
  CZor2Doc* doc = GetZor2Doc();
  return doc ? doc->GetImage(GetActiveImageIndex()) : nullptr;
}

void CZor2View::ApplyPaneFormat(int format) {
  CViewPagePane* pane = GetPagePane();
  if (!pane || !pane->AcceptFormat(format)) return;
  pane->Relayout();
  if (m_hWnd) Invalidate(win::FALSE);
}

bool CZor2View::IsCineActive() {
  return IsCommandActive(kCmdCine);
}

// An active cine command is not enough: the control must also be running, so a cine that is active
// but stopped gives false.
bool CZor2View::IsCinePlaying() {
  IViewCineControl* control = IsCineActive() ? FindCineControl(kCmdCine) : nullptr;
  return control && control->IsRunning();
}

bool CZor2View::IsCardioCineActive() {
  return IsCommandActive(kCmdCardioCine);
}

bool CZor2View::IsCardioCinePlaying() {
  IViewCineControl* control = IsCardioCineActive() ? FindCineControl(kCmdCardioCine) : nullptr;
  return control && control->IsRunning();
}

void CZor2View::StopCine() {
  if (!IsCineActive()) return;
  if (IViewCineControl* control = FindCineControl(kCmdCine)) control->Stop();
}

void CZor2View::StopCardioCine() {
  if (!IsCardioCineActive()) return;
  if (IViewCineControl* control = FindCineControl(kCmdCardioCine)) control->Stop();
}

void CZor2View::UpdateCineForLayout() {
  CZor2Doc* doc = GetZor2Doc();
  // The cine controls are brought in line only when the page shows a single image; with several
  // tiles a new layout leaves them alone.
  if (!doc || doc->GetImagesPerPage() != 1) return;
  for (std::uint32_t id : {std::uint32_t{kCmdCardioCine}, std::uint32_t{kCmdCine}})
    if (IViewCineControl* control = FindCineControl(id)) control->Resynchronise();
}

// ---- other operations

IViewStudy* CZor2View::GetDocumentStudy() {
  CZor2Doc* doc = GetZor2Doc();
  return doc ? doc->GetStudyEnvelope() : nullptr;
}

ui::Size CZor2View::GetTileImageSize(int tile) {
  CViewPagePane* pane = GetPagePane();
  CImageViewport* viewport = pane ? pane->GetViewport(tile) : nullptr;
  CImagePane* imagePane = viewport ? viewport->GetImagePane() : nullptr;
  return imagePane ? imagePane->GetSize() : ui::Size{0, 0};
}

ui::Size CZor2View::GetFirstTileSize() {
  CViewPagePane* pane = GetPagePane();
  if (!pane || pane->GetChildCount() == 0) return {0, 0};
  CGraphic* first = pane->GetChild(0);
  return first ? first->GetSize() : ui::Size{0, 0};
}

// Prefers the calibrated values of the monitor under the window's centre and falls back to what
// the device context reports. Both results start at 0 and stay so where no resolution is known, so
// test them before dividing.
void CZor2View::GetMonitorPixelSize(double& width, double& height) {
  width = height = 0;
  if (auto* support = dynamic_cast<CMultimonitorSupport*>(GetMultiMonitorSupport());
      support && m_hWnd) {
    ui::Rect r{};
    ui::GetWindowRect(m_hWnd, &r);
    const int index =
        support->GetMonitorIndexFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    if (index >= 0 && support->IsMonitorCalibrated(index)) {
      width = support->GetMonitorPixelSize(index);
      height = support->GetMonitorPixelSizeVert(index);
      return;
    }
  }
  // The metric size of one pixel of the window's context.
  ui::WindowDc dc(this);
  const int hres = dc.GetDeviceCaps(win::HORZRES), vres = dc.GetDeviceCaps(win::VERTRES);
  // Millimetres divided by pixels: a width of 480 mm over 1920 pixels gives 0.25 mm per pixel.
  if (hres > 0) width = double(dc.GetDeviceCaps(win::HORZSIZE)) / hres;
  if (vres > 0) height = double(dc.GetDeviceCaps(win::VERTSIZE)) / vres;
}

// Returns true only when a new font was made; false also covers a font that already has the wanted
// height, so it does not by itself mean failure.
bool CZor2View::ScaleFont(ui::Font& font, int size) {
  win::LOGFONT lf{};
  if (!font.GetSafeHandle() || !font.GetLogFont(&lf)) return false;
  const int height = static_cast<int>(size * GetPrintScale() * GetMonitorScale());
  if (std::abs(lf.lfHeight) == std::abs(height)) return false;
  // The sign is kept because GDI reads a negative height as character height and a positive one as
  // cell height: -10 scaled to 24 becomes -24.
  lf.lfHeight = lf.lfHeight < 0 ? -std::abs(height) : std::abs(height);
  // The old font has to go before the same object can hold the new one; the description in lf was
  // read beforehand.
  font.DeleteObject();
  return font.CreateFontIndirect(&lf) != win::FALSE;
}

// ---- the panes' host

void CZor2View::OnViewportResized(int index, int width, int height) {
  (void)index;
  (void)width;
  (void)height;
}

const void* CZor2View::GetStudyForFrame() {
  return GetDocumentStudy();
}
