/*
 * Binds one series of a study to a document window: the page of tiles it shows, the window's
 * stored placement, and the fate of the series when the window closes. A series comes in through
 * PrepareSequence or AttachSequence and goes out through CloseSequence or DetachSequence, which
 * take the document's notifier off the images. Application events enter at OnAppMessage, change
 * page, tiling or zoom, and normally end in a refresh of the views. Loading threads enter through
 * the OnSlice handlers, which read atomic copies of series, page, tiling and window handles
 * instead of walking the view list.
 */
#include "viewer/views/zor2_doc.h"

#include <algorithm>
#include <set>

#include "platform/base/debug.h"
#include "platform/ui/window.h"
#include "viewer/core/debug_trace.h"
#include "viewer/foundation/sync.h"
#include "viewer/views/app_shell.h"
#include "viewer/views/child_frame.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// In milliseconds. When it runs out, registering or unregistering answers false and a walk is
// skipped, so a held lock cannot block the caller for good.
constexpr DWORD kRegistryTimeout = 10000;

// The lock and the set are built on first use, so they exist even when a static initialiser
// elsewhere is the first to ask.
CSync2& RegistryLock() {
  static CSync2 lock;
  return lock;
}
std::set<CZor2Doc*>& Registry() {
  static std::set<CZor2Doc*> documents;
  return documents;
}

std::atomic<bool> g_copyEnabled{true};
std::atomic<CBitmapProcessor*> g_bitmapProcessor{nullptr};

// The base model's page and tiling methods call this and answer zero or false; a derived document
// must override them. A real pure virtual call would end the program instead of leaving a trace.
void PureCall() { plat::DebugOutput(L"\n_purecall...\n"); }

bool IsRotatingMip(IViewImage* image) {
  return image && image->HasImageType(L"Vantor RECONSTRUCTION") &&
         image->HasImageType(L"Vantor ROTATING MIP");
}

bool IsReconstructedLocalizer(IViewImage* image) {
  return image && image->HasImageType(L"Vantor RECONSTRUCTION") &&
         image->HasImageType(L"Vantor LOCALIZER");
}

}  // namespace

CBitmapProcessor* GetBitmapProcessor() { return g_bitmapProcessor.load(); }
void SetBitmapProcessor(CBitmapProcessor* processor) { g_bitmapProcessor.store(processor); }

// ---- CZorDocumentModel

UI_IMPLEMENT_DYNAMIC(CZorDocumentModel, plat::ui::Document)

void CZorDocumentModel::GetTiling(int& columns, int& rows) {
  PureCall();
  columns = rows = 0;
}
bool CZorDocumentModel::SetTiling(int, int) {
  PureCall();
  return false;
}
int CZorDocumentModel::GetPage() {
  PureCall();
  return 0;
}
bool CZorDocumentModel::SetPage(int, bool, bool) {
  PureCall();
  return false;
}

// ---- registry

UI_IMPLEMENT_DYNCREATE(CZor2Doc, CZorDocumentModel)

bool CZor2Doc::RegisterDocument(CZor2Doc* document) {
  // Changing the set needs the write lock. A document whose registration timed out is not found by
  // ForEachDocument; registering twice keeps one entry, as the registry is a set.
  CWaitToModify modify(&RegistryLock(), kRegistryTimeout);
  if (modify.IsTimeOut()) return false;
  Registry().insert(document);
  return true;
}

bool CZor2Doc::UnregisterDocument(CZor2Doc* document) {
  CWaitToModify modify(&RegistryLock(), kRegistryTimeout);
  if (modify.IsTimeOut()) return false;
  Registry().erase(document);
  return true;
}

// Copies the registry under the read lock and calls fn after releasing it, so fn may itself walk,
// register or unregister documents without waiting on this lock. The copy is not renewed during
// the walk: fn must not destroy a document that is still to be visited.
bool CZor2Doc::ForEachDocument(const std::function<void(CZor2Doc*)>& fn) {
  std::vector<CZor2Doc*> documents;
  {
    CWaitToUse use(&RegistryLock(), kRegistryTimeout);
    if (use.IsTimeOut()) {
      DebugTrace(L"\nCZor2Doc: the document registry was not had in %d ms; walk skipped\n",
                 static_cast<int>(kRegistryTimeout));
      return false;
    }
    documents.assign(Registry().begin(), Registry().end());
  }
  for (CZor2Doc* d : documents) fn(d);
  return true;
}

// ---- life

CZor2Doc::CZor2Doc() = default;

CZor2Doc::~CZor2Doc() {
  // CloseSequence puts a copied series here instead of deleting it at once, so the copy lives as
  // long as the document that showed it.
  delete m_keptSeries;
  m_keptSeries = nullptr;
  // Applies only after CloseSequence, which lets go of the series but keeps m_study. It must run
  // before DetachSequence below, which clears the study and with it the key to announce.
  if (m_studyReleased && m_study.load()) {
    GetViewsAppShell()->AnnounceStudyKey(m_study.load()->GetStudyKey());
    m_study = nullptr;
  }
  if (m_forcedClose) GetViewsAppShell()->NotifyDocumentsChanged();
  // After CloseSequence there is no series left and this only clears the study; a document
  // destroyed while still holding a series takes its notifier off here. The qualified name fixes
  // the call to this class's version.
  CZor2Doc::DetachSequence();
}

// Runs where the view list may be walked and leaves the view and two window handles in members for
// the loading and bitmap threads. It has to be repeated whenever the view or its window changes,
// or those threads go on using the former handles.
void CZor2Doc::RefreshNoticeView() {
  CZor2View* view = GetView();
  m_noticeView = view;
  m_noticeViewWindow = view ? view->GetSafeHwnd() : nullptr;
  ui::FrameWnd* frame = GetFrame();
  m_renderFrameWindow = frame ? frame->GetSafeHwnd() : nullptr;
}

void CZor2Doc::OnChangedViewList() {
  RefreshNoticeView();
  CZorDocumentModel::OnChangedViewList();
}

// Sets up series, tiling and page without registering for slice notices; AttachSequence does that.
// A null series just clears both pointers.
void CZor2Doc::PrepareSequence(IViewSeries* series) {
  m_series = series;
  m_study = series ? series->GetStudy() : nullptr;
  if (!series) return;
  series->SetDocument(this);
  const SViewLayoutData data = series->GetLayoutData();
  // The tiling goes first because GetStartPage and SetPage count in pages of the current grid;
  // setting it afterwards would recompute the page just chosen.
  SetTiling(data.columns, data.rows);
  if (series->GetImageCount() > 0) SetPage(GetStartPage(series), true, false);
}

// The result depends on the study's setting and the grid. With 4 images a page, setting 2 and the
// first non-localizer at index 5 give page 1; setting 3 with 40 images gives 40 / 2 / 4 = page 5.
// A series of localizers alone falls back to its stored page.
int CZor2Doc::GetStartPage(IViewSeries* series) {
  IViewStudy* study = GetStudyEnvelope();
  if (!study || !series) return 0;
  const int perPage = std::max(1, GetImagesPerPage());
  switch (study->GetStartPositionSetting()) {
    case 0:
      return series->GetLayoutData().startPage;
    case 2: {
      const int count = series->GetImageCount();
      for (int i = 0; i < count; ++i) {
        IViewImage* image = series->GetImage(i);
        if (image && !image->HasImageType(L"LOCALIZER")) return i / perPage;
      }
      return series->GetLayoutData().startPage;
    }
    case 3:
      return series->GetImageCount() / 2 / perPage;
    default:
      return 0;
  }
}

bool CZor2Doc::AttachSequence(IViewSeries* series) {
  if (!plat::ui::Document::OnNewDocument()) return false;
  m_series = series;
  if (series) {
    m_study = series->GetStudy();
    series->SetDocument(this);
  }
  const bool autoScroll = GetViewsAppShell()->IsAutoScrollOnLaunch();
  m_scrollMode = autoScroll;
  // Kept apart from the mode, which the user may switch, so IsScrollModePreferenceCurrent can tell
  // whether the preference itself has changed since the series was attached.
  m_scrollModePreferenceSeen = autoScroll;
  RefreshNoticeView();  // the view's window exists by now
  RegisterNotifierWithImages();
  UpdateTitle();
  return true;
}

// Images without a slice are passed over. Calling this again is harmless, because a slice keeps
// one registration per notifier.
void CZor2Doc::RegisterNotifierWithImages() {
  IViewSeries* series = GetSequence();
  if (!series) return;
  const int count = series->GetImageCount();
  for (int i = 0; i < count; ++i) {
    IViewImage* image = series->GetImage(i);
    if (IViewSlice* slice = image ? image->GetSlice() : nullptr) slice->AddNotifier(this);
  }
}

void CZor2Doc::UnregisterNotifierFromImages(IViewSeries* series) {
  const int count = series->GetImageCount();
  for (int i = 0; i < count; ++i) {
    IViewImage* image = series->GetImage(i);
    if (IViewSlice* slice = image ? image->GetSlice() : nullptr) slice->RemoveNotifier(this);
  }
}

void CZor2Doc::UpdateTitle() {
  if (IViewSeries* series = GetSequence()) {
    SetTitle(series->GetTitle(GetPage()).c_str());
    return;
  }
  IViewStudy* study = GetStudyEnvelope();
  if (!study) return;
  std::wstring title = GetViewsAppShell()->GetStudyRoleText(study);
  const std::wstring zavazuion = study->GetZavazuionNumber();
  // The number is only a suffix: with an empty role text the title stays empty, even when the
  // study has a number.
  if (!title.empty() && !zavazuion.empty()) title += L" ( Acc: " + zavazuion + L" )";
  SetTitle(title.c_str());
}

void CZor2Doc::AnnounceStudy() {
  if (IViewStudy* study = GetStudyEnvelope()) {
    GetViewsAppShell()->AnnounceStudyKey(study->GetStudyKey());
  }
}

// Window, cache state and m_shown change together. m_shown is what IsShown answers while there is
// no frame, and the cached handles are renewed because the window may have come or gone since.
void CZor2Doc::SetVisible(bool show) {
  if (ui::FrameWnd* frame = GetFrame()) {
    const bool visible = ui::IsWindowVisible(frame->GetSafeHwnd()) != 0;
    if (visible != show) ui::ShowWindow(frame->GetSafeHwnd(), show ? ui::win::SW_SHOW : ui::win::SW_HIDE);
  }
  RefreshNoticeView();
  SetSeriesCacheVisible(show);
  m_shown = show;
  AnnounceStudy();
}

bool CZor2Doc::IsShown() {
  if (ui::FrameWnd* frame = GetFrame()) {
    // Reads the window's own style bit. IsWindowVisible would also ask the parents, so a shown
    // frame inside a hidden parent would count as hidden.
    return (ui::GetWindowLong(frame->GetSafeHwnd(), ui::win::GWL_STYLE) & ui::win::WS_VISIBLE) != 0;
  }
  return m_shown;
}

void CZor2Doc::SetSeriesCacheVisible(bool visible) {
  IViewSeries* series = GetSequence();
  if (!series || !series->HasCacheEntry()) return;
  const int state = series->GetCacheState();
  if (visible) {
    if (!(state & EICS_VISIBLE)) series->SetCacheState(EICS_VISIBLE, true);
  } else if (state & (EICS_VISIBLE | EICS_ACTIVE)) {
    series->ClearCacheState();
  }
}

// The order matters. The bitmap processor lets go of the document first, the layout is saved while
// series, view and frame can still be read, and only then is the series released. A copied series
// goes through CloseSequence so that it is deleted with the document; a series of the study is
// merely detached.
void CZor2Doc::OnCloseDocument() {
  if (CBitmapProcessor* processor = GetBitmapProcessor()) processor->RemoveDocument(this);
  if (!GetViewsAppShell()->IsLoadQuit()) SaveLayoutData(0);
  if (IViewSeries* series = GetSequence()) {
    if (series->HasCacheEntry()) series->ClearCacheState();
  }
  if (IsDerivedSeries()) {
    CloseSequence();
  } else {
    DetachSequence();
  }
  // Set before the base class closes the views, so that OnAppMessage ignores events arriving from
  // then on.
  m_closing = true;
  plat::ui::Document::OnCloseDocument();
}

// Unlike OnCloseDocument this saves no layout and closes the study's own series too, which records
// the study as closed. The destructor then reports the changed set of documents because of
// m_forcedClose.
void CZor2Doc::ForceClose() {
  if (CBitmapProcessor* processor = GetBitmapProcessor()) processor->RemoveDocument(this);
  CloseSequence();
  m_forcedClose = true;
  m_closing = true;
  plat::ui::Document::OnCloseDocument();
}

void CZor2Doc::CloseSequence() {
  m_layoutSavingOn = false;
  IViewSeries* series = GetSequence();
  if (!series) return;
  IViewStudy* study = GetStudyEnvelope();
  if (!IsDerivedSeries() && study) study->RecordClosedStudy();
  // The documents are told while the series is still attached and complete, so they can compare it
  // with their own or drop references to it. This document is in the walk as well if it is
  // registered.
  ForEachDocument([series](CZor2Doc* d) { d->OnOtherSeriesClosing(series); });
  UnregisterNotifierFromImages(series);
  series->SetDocument(nullptr);
  IViewImage* first = series->GetImage(0);
  // In a study with both PT and CT, a reconstructed localizer or rotating MIP returns to the
  // study, even when it is a copy; this test therefore comes before the one for copies, which
  // would have it deleted.
  const bool handBack = study && study->IsPetCt() &&
                        (IsReconstructedLocalizer(first) || IsRotatingMip(first));
  if (handBack) {
    study->TakeBackSeries(series);
  } else if (IsDerivedSeries()) {
    // A copy lives and dies with its window; the study's own series belong to the study.
    m_keptSeries = series;
  }
  m_series = nullptr;
  // m_study stays set here, unlike in DetachSequence, because the destructor still needs it to
  // announce the study key.
  m_studyReleased = true;
}

void CZor2Doc::DetachSequence() {
  if (IViewSeries* series = GetSequence()) {
    UnregisterNotifierFromImages(series);
    // The notifiers are off by now, so slice notices set off by this refresh do not come back to
    // this document.
    series->RefreshDisplays(0, 0);
    series->SetDocument(nullptr);
  }
  m_series = nullptr;
  m_study = nullptr;
}

bool CZor2Doc::CanClose() {
  IViewSeries* series = GetSequence();
  return !series || !series->IsPinned();
}

// Answers for the series held at the moment, hence false once m_series is cleared. The closing
// code has to ask before it lets the series go.
bool CZor2Doc::IsDerivedSeries() {
  IViewSeries* series = GetSequence();
  return series && series->GetCopyMarker() > 0;
}

bool CZor2Doc::HasDependentSeries() {
  IViewSeries* series = GetSequence();
  IViewStudy* study = GetStudyEnvelope();
  if (!series || !study) return false;
  for (IViewSeries* s : study->GetSeries()) {
    if (s->GetSourceSeries() == series) return true;
  }
  return false;
}

// A document with an original series is its own source. For a copy the registry is searched and
// the first match kept; null means that the source has no document or the registry could not be
// locked.
CZor2Doc* CZor2Doc::FindSourceDocument() {
  IViewSeries* series = GetSequence();
  if (!series) return nullptr;
  if (!IsDerivedSeries()) return this;
  IViewSeries* source = series->GetSourceSeries();
  CZor2Doc* found = nullptr;
  ForEachDocument([&](CZor2Doc* d) {
    if (!found && source && d->GetSequence() == source) found = d;
  });
  return found;
}

// Lists the source's document first and the copies after it, whichever of them is asked. With
// series A and its copies B and C, asking B gives the documents of A, then those of B and C in
// registry order. A copy that names no source gives an empty list.
int CZor2Doc::CollectSeriesDocuments(std::vector<CZor2Doc*>& out) {
  out.clear();
  IViewSeries* series = GetSequence();
  if (!series) return 0;
  IViewSeries* source = series;
  if (IsDerivedSeries()) {
    source = series->GetSourceSeries();
    if (!source) return 0;
  }
  const bool derived = source != series;
  ForEachDocument([&](CZor2Doc* d) {
    IViewSeries* s = d->GetSequence();
    if (derived && s == source) out.push_back(d);
  });
  if (!derived) out.push_back(this);
  ForEachDocument([&](CZor2Doc* d) {
    IViewSeries* s = d->GetSequence();
    if (s && s->GetCopyMarker() > 0 && s->GetSourceSeries() == source) out.push_back(d);
  });
  return static_cast<int>(out.size());
}

bool CZor2Doc::GetSeriesImageFlag(IViewSeries* series) {
  IViewImage* first = series && series->GetImageCount() > 0 ? series->GetImage(0) : nullptr;
  return first && first->IsFitToViewport();
}

// Stops the whole walk, not just the current series, at the first false answer and does not count
// that image: false on the third image returns 2.
int CZor2Doc::ForEachStudyImage(StudyImageCallback fn, void* user) {
  IViewStudy* study = GetStudyEnvelope();
  if (!fn || !study) return 0;
  int answered = 0;
  for (IViewSeries* series : study->GetSeries()) {
    const int count = series->GetImageCount();
    bool goOn = true;
    for (int i = 0; i < count && goOn; ++i) {
      goOn = fn(series->GetImage(i), user);
      if (goOn) ++answered;
    }
    if (!goOn) break;
  }
  return answered;
}

// A negative factor asks for fit and keeps each image's zoom value. Otherwise the factor is set,
// and kind 0 leaves fitted images fitted while another kind turns the fit off: factor 2 with kind
// 1 shows all images at 2.
void CZor2Doc::ApplyZoomRequest(double factor, int kind) {
  const bool fit = factor < 0;
  const int count = GetImageCount();
  for (int i = 0; i < count; ++i) {
    IViewImage* image = GetImage(i);
    if (!image) continue;
    if (fit)
      image->SetZoomAndFit(image->GetZoom(), true);
    else
      image->SetZoomAndFit(factor, kind == 0 && image->IsFitToViewport());
  }
  RefreshViews();
}

void CZor2Doc::RefreshViews() {
  for (ui::View* v : Views()) {
    if (auto* view = dynamic_cast<CZor2View*>(v)) view->RefreshImages();
  }
}

void CZor2Doc::RefreshSeriesIfShown() {
  if (IViewSeries* series = GetSequence(); series && IsShown()) series->RefreshDisplays(0, 0);
}

// ---- pages and tiling

void CZor2Doc::GetTiling(int& columns, int& rows) {
  columns = m_columns;
  rows = m_rows;
}

bool CZor2Doc::SetTiling(int columns, int rows) {
  if (columns == m_columns && rows == m_rows) return false;
  // The view is told while the old grid still holds, so it can finish with the present tiles.
  if (CZor2View* view = GetView()) view->OnViewportsChanging();
  // Taken before the grid changes, to keep the first shown image on the new page. Page 3 at 2 x 1
  // starts with image 6; at 2 x 2 that is page 6 / 4 = 1, which shows images 4 to 7.
  const int first = GetPage() * GetImagesPerPage();
  m_columns = columns;
  m_rows = rows;
  const int perPage = GetImagesPerPage();
  if (perPage != 0) m_page = first / perPage;
  RefreshFrameState();
  return true;
}

int CZor2Doc::GetImageCount() {
  IViewSeries* series = GetSequence();
  return series ? series->GetImageCount() : 0;
}

int CZor2Doc::GetPageCount() {
  const int count = GetImageCount();
  const int perPage = GetImagesPerPage();
  if (count <= 0 || perPage <= 0) return 0;
  // Rounds up, so a partly filled last page counts: 9 images at 4 a page give 12 / 4 = 3 pages.
  return (count + perPage - 1) / perPage;
}

bool CZor2Doc::IsAtEnd(int direction) {
  if (direction > 0) return GetPage() >= GetPageCount() - 1;
  if (direction < 0) return GetPage() < 1;
  return false;
}

bool CZor2Doc::SetPage(int page, bool, bool noLink) {
  IViewSeries* series = GetSequence();
  if (!series) return false;
  const int pages = GetPageCount();
  int target = page;
  // A rotating MIP is a closed turn, so its pages wrap: with 10 pages, -1 becomes 9 and 10 becomes
  // 0. Other series stop at 0 and 9. The lower bound of 0 keeps the clamp range valid when there
  // are no pages.
  if (IsRotatingMip(series->GetImage(0))) {
    if (target < 0) target = std::max(0, pages - 1);
    if (target > pages - 1) target = 0;
  } else {
    target = std::clamp(target, 0, std::max(0, pages - 1));
  }
  const int old = GetPage();
  // A pending refresh lets the same page through once, so the visible range and the frame are
  // renewed although the number does not change.
  if (!m_pageRefreshPending && target == old) return false;
  m_page = target;
  m_pageRefreshPending = false;
  // Only a step to a neighbouring page has a direction. A wrap from page 9 to 0 counts as a jump
  // and gives 0.
  const int direction = target == old + 1 ? 1 : target == old - 1 ? 2 : 0;
  CZor2View* view = GetView();
  if (!(view && view->IsFastScrollMode()) && series->HasCacheEntry()) {
    const int perPage = GetImagesPerPage();
    const int first = target * perPage;
    // The last page may be short: with 9 images at 4 a page, page 2 runs from 8 to min(12, 9) - 1
    // = 8.
    const int last = std::min(first + perPage, series->GetImageCount()) - 1;
    series->SetVisibleImages(first, last, direction);
  }
  if (IViewImage* image = GetImageInTile(0)) {
    m_referenceImageNumber = image->GetImageNumber();
    m_referenceSliceLocation = image->GetSliceLocation();
  }
  RefreshFrameState();
  (void)noLink;  // the advanced-workstation link follows the page where it exists
  return true;
}

void CZor2Doc::SetPageLayout(int columns, int rows) { SetTiling(columns, rows); }

int CZor2Doc::SetActiveImage(int tile) {
  // Tile 1 on page 3 with 4 images a page is image 13. The index is returned unchecked and may lie
  // past the end on a short last page.
  const int index = tile + GetPage() * GetImagesPerPage();
  if (IViewSeries* series = GetSequence()) series->SetCurrentImage(index);
  return index;
}

void CZor2Doc::GoToStartPage(int index) {
  IViewSeries* series = GetSequence();
  if (index != 0 || !series) return;
  SetPage(series->GetLayoutData().startPage, true, false);
}

IViewImage* CZor2Doc::GetImage(int index) {
  IViewSeries* series = GetSequence();
  if (!series || index < 0 || index >= series->GetImageCount()) return nullptr;
  return series->GetImage(index);
}

IViewImage* CZor2Doc::GetDisplayImage(int index) {
  IViewSeries* series = GetDisplaySequence();
  if (!series || index < 0 || index >= series->GetImageCount()) return nullptr;
  return series->GetImage(index);
}

IViewImage* CZor2Doc::GetActiveImage() {
  CZor2View* view = GetView();
  return view ? GetImageInTile(view->GetActiveTile()) : nullptr;
}

// ---- layout data

bool CZor2Doc::CaptureLayoutData(SViewLayoutData& data) {
  CZor2View* view = GetView();
  ui::FrameWnd* frame = GetFrame();
  // True with the data untouched: SaveLayoutData then writes back what the series already had.
  // False, for no image in the first tile, prevents the write.
  if (!view || !frame) return true;
  IViewImage* first = GetImageInTile(0);
  if (!first) return false;
  const ui::Hwnd hwnd = frame->GetSafeHwnd();
  ui::win::WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  ui::GetWindowPlacement(hwnd, &placement);
  data.showState = placement.showCmd == ui::win::SW_SHOWMINIMIZED ? 2
                   : ui::IsWindowVisible(hwnd)                    ? 1
                                                                  : 0;
  data.visible = (ui::GetWindowLong(hwnd, ui::win::GWL_STYLE) & ui::win::WS_VISIBLE) != 0;
  ui::Rect rect{};
  ui::GetWindowRect(hwnd, &rect);
  // From screen to parent coordinates, the ones MoveWindow expects for a child window when the
  // placement is applied again.
  ui::MapWindowPoints(nullptr, ui::GetParent(hwnd), &rect);
  data.placement = rect;
  ui::Rect client{};
  ui::GetClientRect(view->GetSafeHwnd(), &client);
  // Whole pixels, with the remainder dropped: a client 1001 wide with 2 columns gives 500.
  data.tileWidth = m_columns > 0 ? (client.right - client.left) / m_columns : 0;
  data.tileHeight = m_rows > 0 ? (client.bottom - client.top) / m_rows : 0;
  data.fit = first->IsFitToViewport();
  data.columns = m_columns;
  data.rows = m_rows;
  data.startPage = GetPage();
  data.synchronised = m_synchronised;
  return true;
}

void CZor2Doc::SaveLayoutData(int index) {
  IViewSeries* series = GetSequence();
  if (index != 0 || !series || !m_layoutSavingOn) return;
  if (m_closedBySystemMenu) return;  // the series only keeps its mark
  // Starts from the stored data because the capture does not fill every field; the monitor
  // settings and hiddenByLayout would otherwise fall back to their defaults.
  SViewLayoutData data = series->GetLayoutData();
  if (CaptureLayoutData(data)) series->SetLayoutData(data);
}

void CZor2Doc::MoveWindowIfDifferent(ui::Hwnd window, const ui::Rect& rect, bool repaint) {
  if (!window) return;
  ui::Rect current{};
  ui::GetWindowRect(window, &current);
  const ui::Hwnd parent = ui::GetParent(window);
  // Only a child window is placed in parent coordinates. GetParent also answers the owner of a
  // popup, whose rectangle must stay in screen coordinates, hence the style test.
  if (parent && (ui::GetWindowLong(window, ui::win::GWL_STYLE) & ui::win::WS_CHILD)) {
    ui::MapWindowPoints(nullptr, parent, &current);
  }
  if (current == rect) return;
  ui::MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 repaint ? ui::win::TRUE : ui::win::FALSE);
}

void CZor2Doc::ApplyWindowPlacement(const SViewLayoutData& data, int, bool hide) {
  ui::FrameWnd* frame = GetFrame();
  // A minimised window takes over the grid but not the rectangle, and stays minimised.
  if (data.showState == 2) {
    SetTiling(data.columns, data.rows);
    if (frame) ui::ShowWindow(frame->GetSafeHwnd(), ui::win::SW_MINIMIZE);
    return;
  }
  SetTiling(data.columns, data.rows);
  if (!frame) return;
  const ui::Hwnd hwnd = frame->GetSafeHwnd();
  const bool maximised = ui::IsZoomed(hwnd) != 0;
  // Layout data that was never captured has an empty rectangle; the window then stays where it is.
  const bool valid = data.placement.right > data.placement.left &&
                     data.placement.bottom > data.placement.top;
  if (valid) {
    ui::win::UINT flags = ui::win::SWP_NOSIZE | ui::win::SWP_NOZORDER | ui::win::SWP_NOREDRAW |
                          ui::win::SWP_NOACTIVATE;
    if (hide) flags |= ui::win::SWP_HIDEWINDOW;
    // A maximised window keeps its place and size; only the hiding still applies to it.
    if (maximised) flags |= ui::win::SWP_NOMOVE;
    ui::SetWindowPos(hwnd, nullptr, data.placement.left, data.placement.top, 0, 0, flags);
    if (!maximised) MoveWindowIfDifferent(hwnd, data.placement, false);
  }
  if (data.showState == 1 && ui::IsIconic(hwnd)) ui::ShowWindow(hwnd, ui::win::SW_RESTORE);
  if (data.monitorRelative && data.showState == 1 && !ui::IsWindowVisible(hwnd)) {
    ui::ShowWindow(hwnd, ui::win::SW_SHOW);
  }
}

void CZor2Doc::ApplyLayoutData(int index) {
  IViewSeries* series = GetSequence();
  if (index != 0 || !series) return;
  IViewsAppShell* shell = GetViewsAppShell();
  if (shell->IsCardioModeActive()) return;  // the main frame's cardio arrangement places it
  const SViewLayoutData data = series->GetLayoutData();
  // Synchronisation comes back only if the series had it stored and the shell's state has bit 16
  // set.
  SetSynchronised(data.synchronised && (shell->GetSynchronisationState() & 16) != 0);
  GoToStartPage(0);
  const bool shown = IsShownByLayout(data);
  ApplyLayoutPlacement(0, !shown);
  UpdateTitle();
  auto* frame = dynamic_cast<CChildFrame*>(GetFrame());
  IViewImage* first = GetImageInTile(0);
  if (series->GetImageCount() > 0 && frame && first) {
    ui::Size tile = frame->GetTileClientSize();
    const ui::Size image = first->GetImageSize();
    if (!shell->IsStudyLayoutPlacementOn() && data.fit && image.cx > 0 && image.cy > 0) {
      // The tile shrinks to the image's aspect on whichever side limits it.
      if (double(tile.cx) / image.cx < double(tile.cy) / image.cy) {
        // A 400 x 300 tile with a 512 x 256 image is limited by its width (0.78 < 1.17) and
        // becomes 400 x 200; with a 512 x 512 image it is limited by its height and becomes 300 x
        // 300. The 0.5 rounds to the nearest pixel.
        tile.cy = static_cast<int>(double(tile.cx) * image.cy / image.cx + 0.5);
      } else {
        tile.cx = static_cast<int>(double(tile.cy) * image.cx / image.cy + 0.5);
      }
    }
    frame->SizeToImages(tile);
  }
  // Comes last, so page, placement and size are settled before the window's final visibility is
  // set.
  SetVisible(shown);
}

void CZor2Doc::ApplyLayoutPlacement(int index, bool hide) {
  if (IViewSeries* series = GetSequence()) ApplyWindowPlacement(series->GetLayoutData(), index, hide);
}

// ---- application events

void CZor2Doc::OnAppMessage(ui::Object* sender, int hint, CBaseMsg* event) {
  if (m_closing) return;
  if (!event) return UpdateVisibleViews(sender, hint, nullptr);
  bool postPass = false;
  // At most one branch runs. An event of a kind not listed changes nothing here but still
  // refreshes the views below.
  if (auto* layout = dynamic_cast<CPageLayoutEvent*>(event)) {
    OnPageLayoutEvent(*layout);
    postPass = true;
  } else if (auto* page = dynamic_cast<CPageScrollEvent*>(event)) {
    OnPageScrollEvent(*page);
    postPass = true;
  } else if (auto* image = dynamic_cast<CImageScrollEvent*>(event)) {
    OnImageScrollEvent(*image);
    postPass = true;
  } else if (auto* sync = dynamic_cast<CSynchonizeEvent*>(event)) {
    // A window does not follow its own view.
    if (sender && sender == GetView()) return;
    OnSynchronizeEvent(*sync);
  } else if (auto* zoom = dynamic_cast<CZoomEvent*>(event)) {
    ApplyZoomRequest(zoom->m_factor, zoom->m_mode);
    postPass = true;
  } else if (auto* link = dynamic_cast<CLinkUnlinkEvent*>(event)) {
    OnLinkUnlinkEvent(*link);
  }
  UpdateVisibleViews(sender, hint, event);
  (void)postPass;  // the true-size calibration check belongs to the display-state handlers
}

CStudyEnvelope* CZor2Doc::GetEventStudy() const {
  // Loaded once, so the null test and the call use the same pointer even if another thread clears
  // the member in between.
  IViewStudy* study = m_study.load();
  return study ? study->GetModelStudy() : nullptr;
}

void CZor2Doc::OnPageLayoutEvent(const CPageLayoutEvent& event) {
  SetTiling(event.m_grid[0], event.m_grid[1]);
}

bool CZor2Doc::OnPageScrollEvent(CPageScrollEvent& event) {
  const bool noLink = event.m_paging;
  bool moved;
  if (event.m_absolute) {
    moved = SetPage(event.m_amount, true, noLink);
  } else {
    moved = ScrollPages(event.m_amount);
    // Asked after the move, with the sign of the amount as direction, so it tells the sender
    // whether the scroll now stands at that end. An absolute jump leaves this field alone.
    event.m_boundaryResult = IsAtEnd(event.m_amount);
  }
  event.m_notMoved = !moved;
  UpdateTitle();
  return moved;
}

bool CZor2Doc::OnImageScrollEvent(const CImageScrollEvent& event) {
  // An image scroll is carried out as a relative page scroll by the same amount. The boundary and
  // not-moved results stay in this local event, as the one received is const.
  CPageScrollEvent page(event.m_amount);
  page.m_positionMode = event.m_positionMode;
  page.m_slicePosition = event.m_slicePosition;
  page.m_paging = event.m_paging;
  return OnPageScrollEvent(page);
}

void CZor2Doc::OnLinkUnlinkEvent(const CLinkUnlinkEvent& event) {
  // A refresh-only event leaves the link state alone and repaints just the frame, not its child
  // windows.
  if (!event.refreshOnly) {
    SetSynchronised(event.linked);
    return;
  }
  if (ui::FrameWnd* frame = GetFrame())
    ui::RedrawWindow(frame->m_hWnd, nullptr, nullptr,
                     win::RDW_FRAME | win::RDW_INVALIDATE | win::RDW_NOCHILDREN);
}

void CZor2Doc::UpdateVisibleViews(ui::Object*, int, CBaseMsg*) { RefreshViews(); }

void CZor2Doc::BroadcastLinkUnlink(bool linked, bool refreshOnly) {
  CLinkUnlinkEvent event(linked, refreshOnly);
  event.Broadcast(nullptr, nullptr);
}

// ---- switches

void CZor2Doc::SetSynchronised(bool on) {
  if (on == m_synchronised) return;
  m_synchronised = on;
  RefreshFrameState();
}

void CZor2Doc::SetScrollMode(bool on) {
  // Without a frame the request is dropped and the mode keeps its value.
  if (on == m_scrollMode || !GetFrame()) return;
  m_scrollMode = on;
  RefreshFrameState();
}

bool CZor2Doc::IsScrollModePreferenceCurrent() {
  return m_scrollModePreferenceSeen == GetViewsAppShell()->IsAutoScrollOnLaunch();
}

void CZor2Doc::SetCopyEnabled(bool on) { g_copyEnabled = on; }
bool CZor2Doc::IsCopyEnabled() { return g_copyEnabled; }

// ---- views and frames

CZor2View* CZor2Doc::GetView() {
  for (ui::View* v : Views()) {
    if (auto* view = dynamic_cast<CZor2View*>(v)) return view;
    return nullptr;  // the first view only
  }
  return nullptr;
}

ui::FrameWnd* CZor2Doc::GetFrame() {
  CZor2View* view = GetView();
  // A view without a window has no parent frame yet, so callers must expect null while windows are
  // being created or closed.
  return view && view->GetSafeHwnd() ? view->GetParentFrame() : nullptr;
}

void CZor2Doc::RefreshFrameState() {
  if (ui::FrameWnd* frame = GetFrame()) {
    ui::RedrawWindow(frame->GetSafeHwnd(), nullptr, nullptr,
                     ui::win::RDW_FRAME | ui::win::RDW_INVALIDATE);
  }
}

// On the bitmap thread: the frame window kept by the user-interface thread (a stale handle is
// simply not visible).
ui::Hwnd CZor2Doc::GetRenderFrame() { return m_renderFrameWindow.load(); }

bool CZor2Doc::RenderBitmaps(const std::set<int>&, bool) { return false; }

// ---- notices from the loading threads: read page and tiling, post, invalidate

void CZor2Doc::OnSliceLoadStateChanged(IViewSlice* slice, bool) {
  if (!m_series.load() || !slice) return;
  const ui::Hwnd view = m_noticeViewWindow.load();
  if (!view) return;
  // The filter is chosen and applied on the user-interface thread, under the render lock.
  ui::PostMessage(view, CZor2View::WM_RERENDER_SLICE, 0,
                  reinterpret_cast<ui::win::LPARAM>(slice));
  // The slice was posted for rendering whatever page it is on; the repaint is only for slices in
  // the shown range. With 4 tiles on page 2 that is indices 8 to 11.
  const int perPage = m_columns.load() * m_rows.load();
  const int first = m_page.load() * perPage;
  const int index = slice->GetSeriesIndex();
  if (ui::IsWindowVisible(view) && index >= first && index <= first + perPage - 1) {
    ui::InvalidateRect(view, nullptr, ui::win::TRUE);
  }
}

void CZor2Doc::OnSliceRefreshed(IViewSlice* slice) {
  // The exchange lets exactly one caller through, even when several loading threads bring their
  // first slice together.
  if (!m_firstRefreshSeen.exchange(true)) {
    if (CZor2View* view = m_noticeView.load()) view->TakeSliceGraphics(slice);
  }
  IViewSeries* series = m_series.load();
  // The main frame is told only while at most one image is loaded and its pixels are ready; later
  // images post nothing.
  if (!series || !slice || series->CountLoaded() > 1 || !slice->IsPixelSourceReady()) return;
  if (const ui::Hwnd frame = GetViewsAppShell()->GetMainFrameWindow()) {
    ui::PostMessage(frame, WM_FIRST_IMAGE_READY, reinterpret_cast<ui::win::WPARAM>(this), 0);
  }
}

void CZor2Doc::OnSliceWindowLevelChanged(IViewSlice*) {
  // Only the advanced-workstation link listens, where it exists.
}
