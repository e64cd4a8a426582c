/*
 * Holds the images of an editable print page as one flat row of cells, cut into pages by the
 * layout's cell count, and does the placing, removing, scaling, storing and reloading on it. A
 * cell index divided by the cells per page gives the page, and the remainder gives the position.
 * SetCellImage and ClearCell change a cell together with its foreign-study count, saved display
 * state and cross-reference lines. Views are told of changes in begin/end pairs, which a batch
 * scope folds into one, leaving the trailing page and the lines to whoever opened it. Compact then
 * drops empty pages and keeps one empty page at the end. LoadPrintPage rebuilds the cells from the
 * print page's records, and StoreToPrintPage writes them back.
 */
#include "viewer/printeditor/pp_doc.h"

#include <algorithm>
#include <cassert>
#include <thread>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "platform/base/text.h"
#include "platform/ui/prompt.h"
#include "viewer/core/trans_engine.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/image_model.h"
#include "viewer/print/print_page.h"

const unsigned char* ViewerPrintEditorResourcePack(std::size_t* size);

namespace {

// Stands for "no break follows" as the end of a page range; ScoutWalk cuts it down to the cell
// count before anything loops to it.
constexpr int kNoBreak = 2147483647;
constexpr int kKeyImagePageState = 3;

// Open batch and check scopes of the process (user-interface thread only).
int g_batchDepth = 0;
int g_checkDepth = 0;

// Answers "unknown" for nearly everything, so the document can run without an installed facts
// object: images then have no plane, no spacing and no copies.
IPPImageFacts g_defaultFacts;
IPPImageFacts* g_facts = nullptr;

std::wstring LoadEditorText(unsigned int id) {
  (void)ViewerPrintEditorResourcePack(nullptr);  // the module's texts are linked in
  return CTransEngine::GetInstance()->LoadString(id);
}

// The tolerance is a hundredth of a pixel, so that a corner computed along two different edges
// counts as one point.
bool SamePoint2(double ax, double ay, double bx, double by) {
  return std::fabs(ax - bx) < 0.01 && std::fabs(ay - by) < 0.01;
}

// Lines have no direction: the same two ends in reverse order are still the same line.
bool SameLine(const SPPCrossRefLine& a, const SPPCrossRefLine& b) {
  return (SamePoint2(a.x0, a.y0, b.x0, b.y0) && SamePoint2(a.x1, a.y1, b.x1, b.y1)) ||
         (SamePoint2(a.x0, a.y0, b.x1, b.y1) && SamePoint2(a.x1, a.y1, b.x0, b.y0));
}

}  // namespace

// ---- image facts

std::wstring IPPImageFacts::ImageId(const CImageEnvelope& image) { return image.GetUid(); }
std::wstring IPPImageFacts::SeriesUid(const CImageEnvelope& image) {
  return image.GetSeriesTexts().seriesUid;
}
// An empty id matches no study, so IsCurrentStudyImage says no unless the layout is a comparison.
std::wstring IPPImageFacts::StudyId(const CImageEnvelope& image) {
  (void)image;
  return {};
}
// An empty number keeps the image out of the foreign-study counts and out of the stored record.
std::wstring IPPImageFacts::ZavazuionNumber(const CImageEnvelope& image) {
  (void)image;
  return {};
}
// With -1 the cross-reference label, which adds one, reads "0".
int IPPImageFacts::IndexInSeries(const CImageEnvelope& image) {
  (void)image;
  return -1;
}
// Zero means uncalibrated: AddSequence and AllImagesCalibrated both test for spacing of zero or
// less.
double IPPImageFacts::PixelSpacing(const CImageEnvelope& image) {
  (void)image;
  return 0;
}
bool IPPImageFacts::GetPlane(const CImageEnvelope& image, SPPImagePlane& plane) {
  (void)image;
  (void)plane;
  return false;
}
// Null means the image cannot be copied; callers then leave the cell unfilled rather than share an
// envelope between two owners.
std::unique_ptr<CImageEnvelope> IPPImageFacts::CopyEnvelope(const CImageEnvelope& image) {
  (void)image;
  return nullptr;
}

std::wstring IPPImageFacts::StudyUid(const CImageEnvelope& image) {
  (void)image;
  return {};
}
const std::uint8_t* IPPImageFacts::GetGreyPixels(const CImageEnvelope& image, int& width,
                                                  int& height) {
  (void)image;
  width = height = 0;
  return nullptr;
}
// Null tells BuildCell that the image is not at hand, and LoadPrintPage then puts a placeholder in
// the cell.
std::unique_ptr<CImageEnvelope> IPPImageFacts::FindImage(const std::wstring& studyUid,
                                                         const std::wstring& seriesUid,
                                                         const std::wstring& imageId,
                                                         std::wstring* foundSeriesUid) {
  (void)studyUid;
  (void)seriesUid;
  (void)imageId;
  (void)foundSeriesUid;
  return nullptr;
}

// The pointer is kept but not owned, so the object must outlive its use here; null brings the
// default facts back.
void SetPPImageFacts(IPPImageFacts* facts) { g_facts = facts; }
IPPImageFacts& GetPPImageFacts() { return g_facts ? *g_facts : g_defaultFacts; }

// Finds where the other image's plane cuts this image by meeting the cut line with the four image
// edges. For a 100 by 100 image with a = 1, b = 0, c = -10, the top and bottom edges give u = 10,
// so the line runs from (10.5, 0) to (10.5, 100). On false, `line` is left untouched.
bool IntersectImagePlanes(const SPPImagePlane& image, const SPPImagePlane& other,
                          SPPCrossRefLine& line) {
  if (!image.IsValid() || !other.IsValid()) return false;
  S3dPoint normal = Cross3(other.row, other.column);
  // Fails when the row and column directions do not span a plane, for instance when they are
  // parallel.
  if (!Normalize3(normal)) return false;
  // Points of the image: origin + u·cs·row + v·rs·column; on the other plane
  // a·u + b·v + c = 0.
  const double a = image.columnSpacing * Dot3(normal, image.row);
  const double b = image.rowSpacing * Dot3(normal, image.column);
  const double c = Dot3(normal, Difference3(other.origin, image.origin));
  if (std::fabs(a) < 1e-9 && std::fabs(b) < 1e-9) return false;  // parallel planes
  // Pixel centres run from 0 to n - 1; the image covers [-0.5, n - 0.5], here shifted to
  // [0, n] in pixel-edge coordinates.
  const double w = image.columns, h = image.rows;
  std::vector<std::pair<double, double>> hits;
  // Takes an edge hit only if it lies on the image, and only once: a cut through a corner meets
  // two edges in the same point, which would otherwise fill both ends of the line.
  auto add = [&](double u, double v) {
    const double eps = 1e-9;
    if (u < -0.5 - eps || u > w - 0.5 + eps || v < -0.5 - eps || v > h - 0.5 + eps) return;
    for (const auto& p : hits)
      if (SamePoint2(p.first, p.second, u + 0.5, v + 0.5)) return;
    hits.emplace_back(u + 0.5, v + 0.5);
  };
  // The left and right edges can be met only if b is not zero, because v is found by dividing by
  // it; the same holds for a and the other two edges below.
  if (std::fabs(b) > 1e-12) {
    for (double u : {-0.5, w - 0.5}) add(u, -(a * u + c) / b);
  }
  if (std::fabs(a) > 1e-12) {
    for (double v : {-0.5, h - 0.5}) add(-(b * v + c) / a, v);
  }
  // No hit means the cut passes beside the image, and a single hit means it only touches a corner.
  if (hits.size() < 2) return false;
  line.x0 = hits[0].first;
  line.y0 = hits[0].second;
  line.x1 = hits[1].first;
  line.y1 = hits[1].second;
  return true;
}

// ---- scopes

CPPDoc::CPPTemporaryLayout::CPPTemporaryLayout(CPPDoc& doc, const CPPLayout& layout) : m_doc(doc) {
  // The copy must be made before ApplyLayout, which overwrites the very layout that GetLayout
  // points to.
  if (const CPPLayout* own = doc.GetLayout()) m_saved = std::make_unique<CPPLayout>(*own);
  doc.ApplyLayout(layout);
}

CPPDoc::CPPTemporaryLayout::~CPPTemporaryLayout() {
  // Without a print page there was no layout to save, so nothing is restored. The document must
  // outlive this scope.
  if (m_saved) m_doc.ApplyLayout(*m_saved);
}

// The counters belong to the user-interface thread: the first scope names it.
static void CheckScopeThread() {
  static const std::thread::id owner = std::this_thread::get_id();
  assert(owner == std::this_thread::get_id() && "print-page scopes run on the UI thread");
  (void)owner;
}

// Only the outermost scope sends the begin and raises the flag; nested ones just count, so that
// views see a single begin/end pair for the whole nest.
CPPDoc::CPPBatchUpdate::CPPBatchUpdate(CPPDoc& doc) : m_doc(doc), m_previous(doc.m_batchUpdate) {
  CheckScopeThread();
  if (g_batchDepth == 0) {
    m_doc.SendBegin();
    m_doc.m_batchUpdate = true;
  }
  ++g_batchDepth;
}

CPPDoc::CPPBatchUpdate::~CPPBatchUpdate() {
  if (--g_batchDepth == 0) {
    // The flag drops before the views are told, so that a view which changes the document in reply
    // gets its own notifications again.
    m_doc.m_batchUpdate = false;
    m_doc.SendEnd();
    m_doc.ForEachView([](IPPDocViews& v) { v.OnPagePaneChanged(); });
    m_doc.SetModifiedFlag(plat::ui::win::TRUE);
  }
  // Puts back what the constructor found, so leaving a nested scope keeps the outer scope's batch
  // flag raised.
  m_doc.m_batchUpdate = m_previous;
}

CPPDoc::CPPCheckBeforeAdd::CPPCheckBeforeAdd(CPPDoc& doc) : m_doc(doc) {
  CheckScopeThread();
  ++g_checkDepth;
}
CPPDoc::CPPCheckBeforeAdd::~CPPCheckBeforeAdd() { --g_checkDepth; }
// True with exactly one scope open. A caller that holds its own scope around AddSequence raises
// the depth to two and so keeps the calibration message from showing.
bool CPPDoc::CPPCheckBeforeAdd::IsOutermost() { return g_checkDepth == 1; }

// ---- life

CPPDoc::CPPDoc(CPrintPageImpl* page) : m_printPage(page) {
  m_bAutoDelete = plat::ui::win::FALSE;
  if (GetCellsPerPage() > 0) AddEmptyPage();
  if (m_printPage) UpdateTitle();
  // Loading ends only once the first page and the title are in place, and the modified flag is
  // cleared last, so a new document starts out unmodified.
  m_loading = false;
  m_bModified = plat::ui::win::FALSE;
}

CPPDoc::~CPPDoc() {
  // Set first so that a late SetModifiedFlag cannot mark the print page; the views go next so that
  // none is called while the cells vanish.
  m_loading = true;
  m_views.clear();
  m_cells.clear();
  m_pages.clear();
}

void CPPDoc::OnCloseDocument() {
  // The frame closes; the document stays for whoever made it unless it deletes itself.
  if (m_bAutoDelete) CZor2Doc::OnCloseDocument();
}

// ---- queries

CPPLayout* CPPDoc::GetLayout() const { return m_printPage ? &m_printPage->Layout() : nullptr; }

// Zero means there is no page or no usable grid. Callers test for it before they divide by the
// result.
int CPPDoc::GetCellsPerPage() const {
  return m_printPage ? std::max(0, m_printPage->Layout().GetTotalCells()) : 0;
}

// Counts full pages only: 12 cells at 6 per page make 2.
int CPPDoc::PageCount() const {
  const int per = GetCellsPerPage();
  return per > 0 ? GetCellCount() / per : 0;
}

// Gives 0 for an empty document as well as for a single page; code that must tell them apart, such
// as Compact, asks PageCount.
int CPPDoc::LastPageIndex() const { return PageCount() > 0 ? PageCount() - 1 : 0; }

// The cell keeps ownership, so the pointer is good only until the cell is refilled, cleared or
// deleted.
CImageEnvelope* CPPDoc::GetCell(int index) const {
  if (index < 0 || index >= GetCellCount()) return nullptr;
  return m_cells[static_cast<std::size_t>(index)].image.get();
}

// The position counts within the current page. It is checked against the page size because a
// larger one would reach into the next page's cells.
CImageEnvelope* CPPDoc::GetPageCell(int position) const {
  const int per = GetCellsPerPage();
  if (per == 0 || position < 0 || position >= per) return nullptr;
  return GetCell(CellIndex(position));
}

bool CPPDoc::HoldsImage(int index) const {
  const CImageEnvelope* e = GetCell(index);
  return e && e->IsRealImage();
}

// Annotations alone are enough to keep a cell in use. A scout mark is not, so a page of empty
// scout cells still counts as empty and may be compacted away.
bool CPPDoc::IsCellUsed(int index) const {
  if (index < 0 || index >= GetCellCount()) return false;
  // A placeholder stands for its stored image: its page is never compacted away.
  return HoldsImage(index) || IsPlaceholder(index) ||
         m_cells[static_cast<std::size_t>(index)].annotations > 0;
}

// The cast yields null for an empty cell or a bad index, so both answer false.
bool CPPDoc::IsPlaceholder(int index) const {
  return dynamic_cast<const CEmptyImageEnvelopeWithImage*>(GetCell(index)) != nullptr;
}

// Without a grid everything is empty, but a page out of range is reported as not empty. In a
// document without pages, page 0 passes the range check and comes out empty, since its cells do
// not exist.
bool CPPDoc::IsPageEmpty(int page) const {
  const int per = GetCellsPerPage();
  if (per == 0) return true;
  if (page < 0 || page > LastPageIndex()) return false;
  for (int i = page * per; i < (page + 1) * per; ++i)
    if (IsCellUsed(i)) return false;
  return true;
}

bool CPPDoc::IsScoutCell(int index) const {
  return index >= 0 && index < GetCellCount() && m_cells[static_cast<std::size_t>(index)].scout;
}
bool CPPDoc::IsFilledScoutCell(int index) const { return IsScoutCell(index) && HoldsImage(index); }
bool CPPDoc::IsEmptyScoutCell(int index) const { return IsScoutCell(index) && !HoldsImage(index); }

int CPPDoc::GetScoutValue(int index) const {
  return IsScoutCell(index) ? m_cells[static_cast<std::size_t>(index)].scoutValue : -1;
}

// The value ties scout cells of different pages together. Block filling uses the position on the
// page, so at 6 cells per page, cells 0, 6 and 12 all carry 0 and can be filled or emptied as one.
// Removing the mark resets the value.
void CPPDoc::SetScoutMark(int index, bool scout, int value) {
  if (index < 0 || index >= GetCellCount()) return;
  m_cells[static_cast<std::size_t>(index)].scout = scout;
  m_cells[static_cast<std::size_t>(index)].scoutValue = scout ? value : 0;
}

void CPPDoc::SetCellAnnotations(int index, int count) {
  if (index >= 0 && index < GetCellCount())
    m_cells[static_cast<std::size_t>(index)].annotations = count;
}

// True for a document without images.
bool CPPDoc::AllImagesCalibrated() const {
  for (int i = 0; i < GetCellCount(); ++i)
    if (HoldsImage(i) && GetPPImageFacts().PixelSpacing(*GetCell(i)) <= 0) return false;
  return true;
}

// The pointer goes bad when the cells are resized, so it should not be kept across changes.
const std::vector<SPPCrossRefLine>* CPPDoc::GetCrossRefLines(int index) const {
  if (index < 0 || index >= GetCellCount()) return nullptr;
  return &m_cells[static_cast<std::size_t>(index)].lines;
}

std::wstring CPPDoc::ImageIdOf(int index) const {
  return HoldsImage(index) ? GetPPImageFacts().ImageId(*GetCell(index)) : std::wstring();
}

int CPPDoc::FindForeignStudy(const std::wstring& number) const {
  if (number.empty()) return -1;
  for (std::size_t i = 0; i < m_foreignStudies.size(); ++i)
    if (m_foreignStudies[i].first == number) return static_cast<int>(i);
  return -1;
}

// Counts placed images whose study number differs from the page's own. Call it with -1 while the
// old image still exists and with +1 for the new one. Two images of one foreign number bring its
// entry to 2; clearing both brings it to 0. Null, images that are not real and images without a
// number are passed over.
void CPPDoc::CountForeign(const CImageEnvelope* image, int delta) {
  if (!image || !image->IsRealImage()) return;
  const std::wstring number = GetPPImageFacts().ZavazuionNumber(*image);
  if (number.empty() || number == m_pageStudyNumber) return;
  const int entry = FindForeignStudy(number);
  if (entry < 0) {
    if (delta > 0) m_foreignStudies.emplace_back(number, delta);
    return;
  }
  auto& e = m_foreignStudies[static_cast<std::size_t>(entry)];
  e.second += delta;
  // An entry whose last image left goes.
  if (e.second <= 0) m_foreignStudies.erase(m_foreignStudies.begin() + entry);
}

// ---- navigation

bool CPPDoc::GoToPage(int page) {
  // An index out of range lands on the nearest page, which is page 0 when there are none. The
  // return value tells whether the page changed after this correction.
  page = std::clamp(page, 0, LastPageIndex());
  const bool changed = page != m_currentPage;
  m_currentPage = page;
  m_page = page;
  // Respects a running batch, so a caller that needs the lines at once must change the page after
  // the batch has closed.
  UpdateCrossReferences(page, page + 1, true);
  Refresh();
  return changed;
}

// ---- layout

void CPPDoc::ApplyLayout(const CPPLayout& layout) {
  SendBegin();
  // The page's own layout may be passed in; it is then not applied to itself, but the views and
  // the cells are still brought in line with it.
  const bool changed = m_printPage && &layout != &m_printPage->Layout() &&
                       (layout.Differs(m_printPage->Layout()) ||
                        layout.GetTotalCells() != m_printPage->Layout().GetTotalCells());
  if (changed) m_printPage->ApplyLayout(layout, true);
  const int per = GetCellsPerPage();
  ForEachView([per](IPPDocViews& v) { v.OnPageLayout(per); });
  SetCellsPerPage(per);
  SendEnd();
}

// A negative count means the layout's own. Images keep their flat index, so they flow into the new
// grid: 10 cells at 6 per page round up to (10 + 5) / 6 = 2 pages, or 12 cells. Rounding up keeps
// a partly filled last page.
void CPPDoc::SetCellsPerPage(int cells) {
  if (cells < 0) cells = GetCellsPerPage();
  if (cells <= 0) return;
  const int count = GetCellCount();
  const int pages = (count + cells - 1) / cells;
  Resize(cells * pages);
  Compact();
  UpdateCrossReferences(0, PageCount(), false);
}

// Cutting cells off here updates neither the foreign-study counts nor the saved states.
// SetCellsPerPage only rounds up, and LoadPrintPage clears the document first; a new caller that
// shrinks must see to them itself.
void CPPDoc::Resize(int cellCount) {
  const int per = GetCellsPerPage();
  m_cells.resize(static_cast<std::size_t>(std::max(0, cellCount)));
  m_pages.resize(per > 0 ? m_cells.size() / static_cast<std::size_t>(per) : 0);
}

// ---- modification, title, design mode

void CPPDoc::SetModifiedFlag(plat::ui::win::BOOL modified) {
  m_bModified = modified;
  if (!m_printPage) return;
  // While loading, only the document's own flag changes; the print page is not marked, since being
  // read is no edit.
  if (modified && !m_loading) {
    m_printPage->SetModified();
    if (m_printPage->GetCategory() == kKeyImagePageState)
      m_printPage->SetCategory(CPrintPageImpl::KeyImages, m_printPage->GetPageDescription());
  }
  UpdateTitle();
}

void CPPDoc::UpdateTitle() {
  const std::wstring title = LoadEditorText(6635);
  // Compared first because this runs with each SetModifiedFlag call, hence after every placed or
  // deleted image.
  if (title != GetTitle()) SetTitle(title.c_str());
}

void CPPDoc::SetDesignMode(void* sender, bool on) {
  // Stops the echo: the mode is stored before the views are told, so a view that sets the same
  // mode in reply ends here.
  if (on == m_designMode) return;
  m_designMode = on;
  ForEachView([sender, on](IPPDocViews& v) { v.OnDesignModeChanged(sender, on); });
}

// ---- views

void CPPDoc::AddViewListener(IPPDocViews* views) {
  // Null and repeated registrations are ignored, so a view is called once per event. The pointers
  // are not owned.
  if (views && std::find(m_views.begin(), m_views.end(), views) == m_views.end())
    m_views.push_back(views);
}

void CPPDoc::RemoveViewListener(IPPDocViews* views) {
  m_views.erase(std::remove(m_views.begin(), m_views.end(), views), m_views.end());
}

void CPPDoc::ForEachView(const std::function<void(IPPDocViews&)>& fn) {
  // Loops over a copy so that a view may add or remove listeners while being called. One removed
  // in mid-round can still be called in that round, so it must not be destroyed before the round
  // ends.
  const std::vector<IPPDocViews*> views = m_views;
  for (IPPDocViews* v : views) fn(*v);
}

void CPPDoc::SendBegin() {
  // The count is taken before the change here and after it in SendEnd, so views can compare the
  // two.
  const int count = GetCellCount();
  ForEachView([count](IPPDocViews& v) { v.OnSequenceBegin(count); });
}

void CPPDoc::SendEnd() {
  const int count = GetCellCount();
  ForEachView([count](IPPDocViews& v) { v.OnSequenceEnd(count); });
}

// ---- placing

bool CPPDoc::SetCellImage(int index, std::unique_ptr<CImageEnvelope> image) {
  const int per = GetCellsPerPage();
  // A negative index or a missing grid is refused, while an index past the end makes the document
  // grow by whole pages. A null image is allowed and empties the cell.
  if (index < 0 || per == 0) return false;
  if (!m_batchUpdate) SendBegin();
  while (index >= GetCellCount()) AddEmptyPage();
  // The reference is taken only after the growing above, which may move the cells in memory.
  SCell& cell = m_cells[static_cast<std::size_t>(index)];
  // The counts and the saved state are settled while the old image is still alive. States are
  // keyed by address, so a leftover entry could be taken for that of a later envelope at the same
  // address.
  CountForeign(cell.image.get(), -1);
  CountForeign(image.get(), +1);
  m_savedStates.erase(cell.image.get());
  cell.image = std::move(image);
  cell.lines.clear();
  // Inside a batch the trailing page, the lines and the notifications are left to the code that
  // opened the batch.
  if (!m_batchUpdate) {
    // The trailing page stays empty.
    if (!IsPageEmpty(LastPageIndex())) AddEmptyPage();
    UpdateCrossReferences(index / per, index / per + 1, false);
    SendEnd();
  }
  SetModifiedFlag(plat::ui::win::TRUE);
  return true;
}

int CPPDoc::AddSequence(const std::vector<const CImageEnvelope*>& images, bool asNewBlock) {
  CPPCheckBeforeAdd check(*this);
  const CPPLayout* layout = GetLayout();
  // The message only informs: the images are added afterwards in either case. It stays silent in
  // quiet mode, as during loading.
  if (CPPCheckBeforeAdd::IsOutermost() && layout && layout->IsTrueSizePrinting() && !m_quiet) {
    const bool uncalibrated = std::any_of(images.begin(), images.end(), [](const CImageEnvelope* e) {
      return e && GetPPImageFacts().PixelSpacing(*e) <= 0;
    });
    if (uncalibrated)
      plat::ui::MessageBox(nullptr, LoadEditorText(3269), L"",
                           plat::ui::win::MB_OK | plat::ui::win::MB_ICONEXCLAMATION);
  }
  return AddImages(images, asNewBlock);
}

bool CPPDoc::IsScoutPosition(int position) const {
  const CPPLayout* layout = GetLayout();
  return layout && layout->FindScoutForCell(position, nullptr);
}

// Marks the layout's used scout positions over `n` cells from `cell` on, going page by page. With
// 6 per page, cell 8 and n = 4, d is 2 and base 6: positions from 2 up are marked on that page, n
// drops to 0 and the walk ends.
void CPPDoc::MarkBlockScouts(int cell, int n) {
  const int per = GetCellsPerPage();
  const CPPLayout* layout = GetLayout();
  if (per == 0 || !layout || cell < 0) return;
  std::vector<int> positions;
  for (const SPPScoutDef& s : layout->Scouts())
    if (s.used) positions.push_back(layout->CellIndex(s.row, s.column));
  int d = cell % per;
  int base = cell - d;
  while (n > 0) {
    if (base >= GetCellCount()) AddEmptyPage();
    // On the first page, positions before the starting cell are passed over because they belong to
    // what is already there.
    for (int p : positions)
      if (p >= d) SetScoutMark(base + p, true, p);
    base += per;
    n -= per - d;
    d = 0;
  }
}

int CPPDoc::AddImages(const std::vector<const CImageEnvelope*>& images, bool asNewBlock) {
  const int per = GetCellsPerPage();
  if (per == 0 || images.empty()) return -1;
  // A null entry refuses the whole list before any cell is touched, so a call cannot stop halfway
  // for that reason.
  for (const CImageEnvelope* image : images)
    if (!image) return -1;
  const int count = GetCellCount();
  int first = 0;
  if (asNewBlock) {
    // A new block starts on the last page, which the document keeps empty: with 12 cells at 6 per
    // page it starts at cell 6, behind a page break. A block at cell 0 needs no break.
    first = std::max(0, count - per);
    if (first != 0 && m_printPage) m_printPage->AddPageBreak(first);
  } else {
    // Without a new block, the images follow the last used cell; gaps further forward are not
    // filled.
    for (int i = count - 1; i >= 0; --i)
      if (IsCellUsed(i)) {
        first = i + 1;
        break;
      }
  }
  int c = first;
  {
    CPPBatchUpdate batch(*this);
    // The cell advances on every turn, the image only when one is taken. With 6 per page, a scout
    // at position 0 and 3 images from cell 6 on, cell 6 is marked as scout and the images go to 7,
    // 8 and 9.
    for (std::size_t i = 0; i < images.size(); ++c) {
      if (c >= GetCellCount()) AddEmptyPage();
      if (asNewBlock && IsScoutPosition(c % per)) {
        SetScoutMark(c, true, c % per);
        continue;
      }
      SetScoutMark(c, false, 0);
      // An image that cannot be copied leaves its cell as it was.
      if (auto copy = GetPPImageFacts().CopyEnvelope(*images[i])) SetCellImage(c, std::move(copy));
      ++i;
    }
    if (asNewBlock) {
      // Marks the scouts on the rest of the block's last page. Ending at c = 10 with 6 per page
      // leaves 6 - (15 % 6) - 1 = 2 cells, 10 and 11; at c = 12 the page is full and the result is
      // 0.
      MarkBlockScouts(c, per - ((per + c - 1) % per) - 1);
      // The block's film range runs to the first cell after its last page.
      const int end = ((c + per - 1) / per) * per;
      if (m_printPage && end > first) m_printPage->AddFilmRange(first, end);
    }
    if (!IsPageEmpty(LastPageIndex())) AddEmptyPage();
  }
  UpdateCrossReferences(first / per, (GetCellCount() + per - 1) / per, false);
  // Shows the last page with content, which is the one before the empty trailing page. It runs
  // after the batch has closed because GoToPage skips the lines during one.
  GoToPage(PageCount() >= 2 ? PageCount() - 2 : 0);
  return first;
}

// ---- scout cells and removal

bool CPPDoc::ScoutWalk(int target, unsigned& flags, int& start, int& end) const {
  // Works out which cells an operation on a scout cell covers. False means no walk applies, and
  // the callers then treat the target as a single cell.
  if (!(flags & (kThisSeries | kAllSeries)) || !IsScoutCell(target)) return false;
  int first = target, last = target + 1;
  bool scoped = false;
  // The film range is tried first and the range between page breaks second. If neither is found,
  // only the target itself is covered.
  if ((flags & kAllSeries) && m_printPage) {
    std::pair<int, int> a, b;
    if (m_printPage->FindFilmRange(target, &a, &b)) {
      first = a.first;
      last = b.first;
      scoped = true;
    }
  }
  if (!scoped && (flags & kThisSeries) && m_printPage) {
    int previous = 0, next = kNoBreak;
    m_printPage->FindPageRange(target, &previous, &next);
    first = previous;
    last = next;
  }
  // Missing choices are filled into the caller's flags, because the caller hands the same flags to
  // Qualifies afterwards.
  if (!(flags & (kEmpty | kSameImage | kOtherImage | kOtherImage2 | kSameImageDefault)))
    flags |= kSameImageDefault;
  if (!(flags & (kStartAtTarget | kStartAtScope))) flags |= kStartAtTarget | kStartAtScope;
  // Only the target flag on its own starts the walk at the target; both flags together start it at
  // the beginning of the scope.
  const bool fromTarget = (flags & (kStartAtTarget | kStartAtScope)) == kStartAtTarget;
  start = fromTarget ? target : first;
  // Limits an open end to the existing cells, and keeps the end from falling before the start, so
  // a loop over the range is at worst empty.
  end = std::max(start, std::min(last, GetCellCount()));
  return true;
}

// Decides whether a scout cell takes part, by comparing its image id with the target's. Deletion
// passes `targetFirst`, so the target goes whatever the flags say; filling passes false, so the
// target must fit the flags like the others.
bool CPPDoc::Qualifies(int cell, int target, unsigned flags, bool targetFirst) const {
  if (targetFirst && cell == target) return true;
  if ((flags & 0x70) == 0x70) return true;
  if ((flags & kEmpty) && !HoldsImage(cell)) return true;
  if ((flags & 0x60) == 0x60 && HoldsImage(cell)) return true;
  const std::wstring id = ImageIdOf(cell);
  const std::wstring targetId = ImageIdOf(target);
  if ((flags & (kSameImage | kSameImageDefault)) && HoldsImage(cell) && id == targetId)
    return true;
  if ((flags & (kOtherImage | kOtherImage2)) && HoldsImage(cell) && id != targetId) return true;
  return false;
}

// Empties the cell but leaves its scout mark and viewport size, so a scout position can be filled
// again. The index must be valid; it is not checked here.
void CPPDoc::ClearCell(int index) {
  SCell& cell = m_cells[static_cast<std::size_t>(index)];
  m_savedStates.erase(cell.image.get());
  CountForeign(cell.image.get(), -1);
  cell.image.reset();
  cell.annotations = 0;
  cell.lines.clear();
}

// Leaves a gap and does not compact, so that callers working through a list of cell indices find
// them unshifted.
bool CPPDoc::DeleteCell(int cell) {
  const int per = GetCellsPerPage();
  if (cell < 0 || cell >= GetCellCount() || per == 0) return false;
  if (!m_batchUpdate) SendBegin();
  ClearCell(cell);
  UpdateCrossReferences(cell / per, cell / per + 1, false);
  if (!m_batchUpdate) SendEnd();
  SetModifiedFlag(plat::ui::win::TRUE);
  return true;
}

bool CPPDoc::DeleteScoutCells(int position, unsigned flags) {
  const int per = GetCellsPerPage();
  const int target = CellIndex(position);
  if (per == 0 || position < 0 || position >= per || target >= GetCellCount()) return false;
  // A view that has the target selected gives up its selection before the image behind it is
  // destroyed.
  ForEachView([target](IPPDocViews& v) {
    if (v.IsCellSelected(target)) v.ClearSelection();
  });
  int start = 0, end = 0;
  if (!ScoutWalk(target, flags, start, end)) {
    DeleteCell(target);
    Compact();
    return true;
  }
  const int value = GetScoutValue(target);
  {
    CPPBatchUpdate batch(*this);
    // Decide on the cells before any is emptied: the target's image is the comparison.
    std::vector<int> doomed;
    for (int i = start; i < end; ++i)
      if (IsScoutCell(i) && GetScoutValue(i) == value && Qualifies(i, target, flags, true))
        doomed.push_back(i);
    for (int i : doomed) DeleteCell(i);
  }
  // Compacting waits until all chosen cells are empty, since removing a page shifts the indices
  // after it.
  Compact();
  return true;
}

bool CPPDoc::SetScoutCells(const CImageEnvelope& source, int cell, unsigned flags) {
  const int per = GetCellsPerPage();
  if (per == 0 || cell < 0) return false;
  int start = 0, end = 0;
  // An ordinary cell, or a call without a series flag, gets a single copy in that cell only.
  if (!ScoutWalk(cell, flags, start, end)) {
    std::unique_ptr<CImageEnvelope> copy = GetPPImageFacts().CopyEnvelope(source);
    return copy && SetCellImage(cell, std::move(copy));
  }
  const int value = GetScoutValue(cell);
  std::vector<int> targets;
  // The targets are chosen before any is filled: filling the compared cell first would change the
  // id that the others are measured against.
  for (int i = start; i < end; ++i)
    if (IsScoutCell(i) && GetScoutValue(i) == value && Qualifies(i, cell, flags, false))
      targets.push_back(i);
  {
    CPPBatchUpdate batch(*this);
    // Each target gets its own copy, because a cell owns its envelope.
    for (int i : targets)
      if (auto copy = GetPPImageFacts().CopyEnvelope(source)) SetCellImage(i, std::move(copy));
  }
  if (!targets.empty())
    UpdateCrossReferences(targets.front() / per, targets.back() / per + 1, false);
  return !targets.empty();
}

bool CPPDoc::SetScoutCellsFromCell(int sourceCell, int cell, unsigned flags) {
  if (!HoldsImage(sourceCell) || sourceCell == cell) return false;
  // Works from a copy, because the source cell may be among the targets and be overwritten during
  // the filling.
  std::unique_ptr<CImageEnvelope> source = GetPPImageFacts().CopyEnvelope(*GetCell(sourceCell));
  if (!source) return false;
  const std::wstring id = ImageIdOf(sourceCell);
  if (!SetScoutCells(*source, cell, flags & ~static_cast<unsigned>(kMoveSource))) return false;
  // A moved source leaves its cell unless it was filled again as one of the targets.
  if ((flags & kMoveSource) && ImageIdOf(sourceCell) == id && !IsScoutCell(sourceCell)) {
    DeleteCell(sourceCell);
    Compact();
  }
  return true;
}

// The end is exclusive: pages 1 to 2 at 6 per page remove cells 6 to 11. It neither notifies views
// nor restores the trailing page, so its callers do both.
void CPPDoc::DeletePages(int first, int end) {
  const int per = GetCellsPerPage();
  if (per == 0) return;
  first = std::clamp(first, 0, PageCount());
  end = std::clamp(end, first, PageCount());
  if (first == end) return;
  const auto cellsFrom = m_cells.begin() + static_cast<std::ptrdiff_t>(first) * per;
  const auto cellsTo = m_cells.begin() + static_cast<std::ptrdiff_t>(end) * per;
  // Counts and saved states are settled per cell before the erase destroys the images they refer
  // to.
  for (auto it = cellsFrom; it != cellsTo; ++it) {
    CountForeign(it->image.get(), -1);
    m_savedStates.erase(it->image.get());
  }
  m_cells.erase(cellsFrom, cellsTo);
  m_pages.erase(m_pages.begin() + first, m_pages.begin() + end);
  // Uses the same cell numbers as before the erase, so that the print page can shift its own
  // ranges to match.
  if (m_printPage) m_printPage->RemoveCellRange(first * per, end * per);
}

// Cells are collected first and emptied in one batch, and the pages close up once at the end. The
// series is compared without regard to case, and an empty one removes nothing.
int CPPDoc::RemoveSequenceImages(const std::wstring& seriesUid) {
  if (seriesUid.empty()) return 0;
  std::vector<int> cells;
  for (int i = 0; i < GetCellCount(); ++i)
    if (HoldsImage(i) && plat::EqualNoCase(GetPPImageFacts().SeriesUid(*GetCell(i)), seriesUid))
      cells.push_back(i);
  {
    CPPBatchUpdate batch(*this);
    for (int i : cells) DeleteCell(i);
  }
  if (!cells.empty()) Compact();
  return static_cast<int>(cells.size());
}

void CPPDoc::ClearDocument(bool keepPage) {
  SendBegin();
  ForEachView([](IPPDocViews& v) { v.ClearSelection(); });
  // Through DeletePages, so that the print page's breaks go with the cells.
  DeletePages(0, PageCount());
  // Repeats the clearing because DeletePages does nothing when the layout has no cells, though old
  // cells may remain.
  m_cells.clear();
  m_savedStates.clear();
  m_foreignStudies.clear();
  m_pages.clear();
  if (keepPage && GetCellsPerPage() > 0) AddEmptyPage();
  m_currentPage = 0;
  m_page = 0;
  SetModifiedFlag(plat::ui::win::TRUE);
  SendEnd();
}

void CPPDoc::Compact() {
  if (GetCellsPerPage() == 0) return;
  if (!m_batchUpdate) SendBegin();
  // The last page is left out because it is the trailing one. After a deletion the next page
  // slides into place i, so i stays: for used, empty, used, empty, page 1 goes and three pages
  // remain.
  for (int i = 0; i < LastPageIndex();) {
    if (IsPageEmpty(i)) {
      DeletePages(i, i + 1);
    } else {
      ++i;
    }
  }
  if (PageCount() == 0 || !IsPageEmpty(LastPageIndex())) AddEmptyPage();
  // If pages before or at the current one vanished and the index now lies past the end, the last
  // page becomes current.
  if (m_currentPage < 0 || m_currentPage > LastPageIndex()) m_currentPage = PageCount() - 1;
  m_page = m_currentPage;
  if (!m_batchUpdate) SendEnd();
}

// ---- cross-reference lines, true size

bool CPPDoc::IsCrossReferenceHolder(int index) const {
  if (!HoldsImage(index)) return false;
  if (IsScoutCell(index)) return true;
  for (const SPPCrossRefLine& line : m_cells[static_cast<std::size_t>(index)].lines)
    if (line.source) return true;
  return false;
}

int CPPDoc::UpdateCrossReferences(int firstPage, int endPage, bool respectBatch) {
  const int per = GetCellsPerPage();
  // Callers that pass false get their lines rebuilt even inside a batch.
  if (respectBatch && m_batchUpdate) return per;
  IPPImageFacts& facts = GetPPImageFacts();
  firstPage = std::max(0, firstPage);
  endPage = std::min(endPage, PageCount());
  for (int n = firstPage; n < endPage; ++n) {
    const int base = n * per;
    for (int c = base; c < base + per; ++c) {
      if (!HoldsImage(c)) continue;
      // Must be read before the lines are cleared, because it looks for a source mark among them.
      const bool holder = IsCrossReferenceHolder(c);
      std::vector<SPPCrossRefLine>& lines = m_cells[static_cast<std::size_t>(c)].lines;
      lines.clear();
      SPPImagePlane own;
      // Without a known plane the image ends up with no lines; the old ones are already gone.
      if (!facts.GetPlane(*GetCell(c), own)) continue;
      for (int i = base; i < base + per; ++i) {
        if (i == c || !HoldsImage(i)) continue;
        SPPImagePlane other;
        SPPCrossRefLine line;
        if (!facts.GetPlane(*GetCell(i), other) || !IntersectImagePlanes(own, other, line))
          continue;
        // The index counts from 0 and the label from 1.
        line.label = std::to_wstring(facts.IndexInSeries(*GetCell(i)) + 1);
        // The shade alternates with the other image's position on the page: 0.8 for even
        // positions, 0.2 for odd ones.
        line.shade = (i - base) % 2 == 0 ? 0.8 : 0.2;
        line.flag = holder;
        // When several images cut along the same line, the one at the lowest position keeps it and
        // gives it its label.
        const bool known = std::any_of(lines.begin(), lines.end(), [&](const SPPCrossRefLine& l) {
          return SameLine(l, line);
        });
        if (!known) lines.push_back(line);
      }
    }
  }
  return per;
}

void CPPDoc::SetCrossReferenceSource(int position, bool flag) {
  const int index = CellIndex(position);
  if (GetPageCell(position) == nullptr || !HoldsImage(index)) return;
  for (SPPCrossRefLine& line : m_cells[static_cast<std::size_t>(index)].lines) line.source = flag;
  Refresh();
}

// Gives the zoom at which the image prints at real size: the cell's pixels per millimetre times
// the pixel spacing. With 7 inches printable and 2 cells in the row, a cell is 88.9 mm wide; 889
// pixels and a spacing of 0.5 give 5. The position is counted down row by row, as rows may differ
// in cell count. Without a matching row the zoom is 1.
double CPPDoc::TrueSizeZoom(const CImageEnvelope& image, int position, int cellWidth) const {
  const CPPLayout* layout = GetLayout();
  if (!layout || position < 0) return 1;
  for (const SPPRow& row : layout->Rows()) {
    if (position < row.cells) {
      const double printable = layout->paperWidth - layout->marginLeft - layout->marginRight;
      const double w = printable * 25.4 / row.cells;
      if (w == 0) return 1;
      return cellWidth * GetPPImageFacts().PixelSpacing(image) / w;
    }
    position -= row.cells;
  }
  return 1;
}

// ---- storing and loading

bool CPPDoc::StoreToPrintPage(CPrintPageImpl* target) {
  if (!target && !m_printPage) return false;
  IPPImageFacts& facts = GetPPImageFacts();
  std::vector<SPrintPageCell> records;
  std::map<int, int> scouts;
  for (int i = 0; i < GetCellCount(); ++i) {
    const CImageEnvelope* image = GetCell(i);
    // Tested before HoldsImage: the record the placeholder was made from is written back, so a
    // reference to an image that could not be found is not lost by saving.
    if (const auto* placeholder = dynamic_cast<const CEmptyImageEnvelopeWithImage*>(image)) {
      records.push_back(placeholder->GetRecord());
    } else if (HoldsImage(i)) {
      SPrintPageCell record;
      record.index = i;
      record.studyRef = facts.StudyUid(*image);
      record.seriesId = facts.SeriesUid(*image);
      record.imageId = facts.ImageId(*image);
      const std::wstring number = facts.ZavazuionNumber(*image);
      if (!number.empty() && number != m_pageStudyNumber) record.originalZavazuionNumber = number;
      record.zoom.factor = image->GetZoom();
      record.zoom.centreX = image->GetPanX();
      record.zoom.centreY = image->GetPanY();
      // Mode 0 means fit to window and 1 an explicit zoom; BuildCell applies the stored factor
      // only for a mode other than 0.
      record.zoom.mode = image->GetFitToWindow() ? 0 : 1;
      record.keyImageCopyIndex = image->GetCloneIndex();
      records.push_back(record);
    }
    if (IsScoutCell(i)) scouts.emplace(i, GetScoutValue(i));
  }
  // Cell indices mean something only within a grid, so another page receives this document's
  // layout before its cells.
  if (target && m_printPage && target != m_printPage)
    target->ApplyLayout(m_printPage->Layout(), false);
  CPrintPageImpl* page = target ? target : m_printPage;
  page->Scouts() = scouts;
  if (!page->ReplaceCells(records)) return false;
  // Written only after the cells were replaced successfully. The count includes the empty trailing
  // page.
  page->pageCount = PageCount();
  page->currentPage = m_currentPage;
  return true;
}

// Finds the recorded image and puts it in its cell with the stored zoom, pan and copy index. On
// false the cell is unchanged, so the caller can fall back to a placeholder.
bool CPPDoc::BuildCell(const SPrintPageCell& record) {
  const int per = GetCellsPerPage();
  if (per == 0 || record.index < 0 || record.imageId.empty()) return false;
  std::wstring series;
  std::unique_ptr<CImageEnvelope> image =
      GetPPImageFacts().FindImage(record.studyRef, record.seriesId, record.imageId, &series);
  if (!image) return false;
  if (record.zoom.mode != 0) {
    image->SetFitToWindow(false);
    image->SetZoom(record.zoom.factor);
  }
  image->SetPanCentre(record.zoom.centreX, record.zoom.centreY);
  image->SetCloneIndex(record.keyImageCopyIndex);
  while (record.index >= GetCellCount()) AddEmptyPage();
  return SetCellImage(record.index, std::move(image));
}

bool CPPDoc::LoadPrintPage(CPrintPageImpl* page) {
  if (!page) return false;
  const bool loading = m_loading;
  // Keeps the clearing and filling below from marking a print page as modified; the former value
  // returns at the end, so nested loading works.
  m_loading = true;
  ClearDocument(true);
  m_printPage = page;
  // The page that ClearDocument added still has the old layout's size, so it is dropped and one in
  // the new grid takes its place.
  Resize(0);
  if (GetCellsPerPage() > 0) AddEmptyPage();
  const int per = GetCellsPerPage();
  ForEachView([per](IPPDocViews& v) { v.OnPageLayout(per); });
  const bool quiet = m_quiet;
  m_quiet = true;
  const std::vector<SPrintPageCell> records = page->GetCells();
  {
    CPPBatchUpdate batch(*this);
    for (const SPrintPageCell& record : records) {
      // A record with a negative index has no cell, and without a grid there are none at all; such
      // records get no placeholder.
      if (BuildCell(record) || per == 0 || record.index < 0) continue;
      (void)ViewerPrintEditorResourcePack(nullptr);
      auto placeholder = std::make_unique<CEmptyImageEnvelopeWithImage>(
          CTransEngine::GetInstance()->LoadString(3266), record);
      while (record.index >= GetCellCount()) AddEmptyPage();
      SCell& cell = m_cells[static_cast<std::size_t>(record.index)];
      CountForeign(cell.image.get(), -1);
      cell.image = std::move(placeholder);
      cell.lines.clear();
    }
    if (per > 0 && !IsPageEmpty(LastPageIndex())) AddEmptyPage();
    // Scouts: derived from the layout when the page stores none.
    if (per > 0 && page->Scouts().empty()) {
      std::map<int, int> derived;
      // Brings the marks in line with the layout: marks off a scout position go, and scout
      // positions not in use gain one. A position already holding an image stays an ordinary cell.
      // The result is kept on the page for the next load.
      for (int i = 0; i < GetCellCount(); ++i) {
        const bool position = IsScoutPosition(i % per);
        if (IsScoutCell(i) && !position) SetScoutMark(i, false, 0);
        if (!IsScoutCell(i) && position && !IsCellUsed(i)) SetScoutMark(i, true, i % per);
        if (IsScoutCell(i)) derived.emplace(i, GetScoutValue(i));
      }
      page->Scouts() = derived;
    }
    for (const auto& [cell, value] : page->Scouts()) {
      while (per > 0 && cell >= GetCellCount()) AddEmptyPage();
      SetScoutMark(cell, true, value);
    }
  }
  // Comes after the batch so that the page's lines are built, and after the filling so that the
  // stored page is not clamped to a shorter document.
  GoToPage(page->currentPage);
  UpdateCrossReferences(0, PageCount(), false);
  // Closing the batch has set the modified flag, so it is cleared here, while loading is still on.
  SetModifiedFlag(plat::ui::win::FALSE);
  m_quiet = quiet;
  m_loading = loading;
  return true;
}

bool CPPDoc::LoadImageCells(const std::wstring& imageId) {
  if (imageId.empty() || !m_printPage) return false;
  const bool quiet = m_quiet;
  m_quiet = true;
  std::vector<SPrintPageCell> records;
  m_printPage->FindCellsByImage(imageId, records);
  bool built = false;
  // BuildCell stands on the left so that it runs for every record; the other way round, the first
  // success would skip the rest.
  for (const SPrintPageCell& record : records) built = BuildCell(record) || built;
  m_quiet = quiet;
  return built;
}

// Tries again to replace placeholders by their images, for one image id or for all when
// m_reloadAll is set. If none could be replaced, the print page's records for the id are tried
// instead.
bool CPPDoc::ReloadPlaceholders(const std::wstring& imageId, bool limited) {
  const bool loading = m_loading, quiet = m_quiet;
  m_loading = m_quiet = true;
  int count = 0;
  bool stopped = false;
  for (int i = 0; i < GetCellCount() && !stopped; ++i) {
    const auto* placeholder = dynamic_cast<const CEmptyImageEnvelopeWithImage*>(GetCell(i));
    if (!placeholder) continue;
    // Copied because a successful BuildCell destroys the placeholder that holds it.
    const SPrintPageCell record = placeholder->GetRecord();
    if (!m_reloadAll && !plat::EqualNoCase(record.imageId, imageId)) continue;
    if (!BuildCell(record)) continue;
    ++count;
    // A limited call stops after five rebuilt cells; a full reload is not limited.
    if (count >= 5 && !m_reloadAll && limited) stopped = true;
  }
  bool rebuilt = count > 0;
  if (!rebuilt && !imageId.empty()) rebuilt = LoadImageCells(imageId);
  // The request to reload all holds for one call only.
  m_reloadAll = false;
  m_quiet = quiet;
  m_loading = loading;
  return rebuilt;
}

// ---- resizing

void CPPDoc::SetCellViewportSize(int index, int width, int height) {
  if (index < 0 || index >= GetCellCount()) return;
  m_cells[static_cast<std::size_t>(index)].viewportWidth = width;
  m_cells[static_cast<std::size_t>(index)].viewportHeight = height;
}

plat::ui::Size CPPDoc::GetCellViewportSize(int index) const {
  if (index < 0 || index >= GetCellCount()) return {0, 0};
  const SCell& c = m_cells[static_cast<std::size_t>(index)];
  return {c.viewportWidth, c.viewportHeight};
}

// Scales the images of all pages by one factor, taken from the given cell's old and new size, so
// that they keep their proportions to each other.
void CPPDoc::ScaleCellsOnResize(int cell, int width, int height) {
  CImageEnvelope* image = HoldsImage(cell) ? GetCell(cell) : nullptr;
  if (!image || width <= 0 || height <= 0) return;
  const SCell& c = m_cells[static_cast<std::size_t>(cell)];
  const double w0 = c.viewportWidth, h0 = c.viewportHeight;
  const double zoom = image->GetZoom();
  if (w0 != 0 && h0 != 0) {
    if (width == w0 && height == h0) return;
    const double rw = width / w0, rh = height / h0;
    double factor = width > w0 ? std::min(rw, rh) : std::max(rw, rh);
    const double wi = zoom > 0 ? w0 / zoom : 0, hi = zoom > 0 ? h0 / zoom : 0;
    // For a positive zoom this replaces the choice above and comes out as the smaller ratio. From
    // 200 by 200 at zoom 0.5 to 300 by 400, wi and hi are 400, and min(0.75, 1) / 0.5 = 1.5. The
    // choice above stays in force only when the zoom is not positive.
    if (wi != 0 && hi != 0) factor = std::min(width / wi, height / hi) / zoom;
    for (int i = 0; i < GetCellCount(); ++i) {
      if (!HoldsImage(i)) continue;
      CImageEnvelope* e = GetCell(i);
      e->SetFitToWindow(false);
      e->SetZoom(e->GetZoom() * factor);
    }
  } else {
    const int iw = image->GetImageWidth(), ih = image->GetImageHeight();
    if (iw <= 0 || ih <= 0) return;
    // With no earlier size to compare, the given image is fitted and all images take its zoom: 512
    // by 512 into 256 by 384 gives 0.5.
    const double fit = std::min(double(width) / iw, double(height) / ih);
    for (int i = 0; i < GetCellCount(); ++i)
      if (HoldsImage(i)) GetCell(i)->SetZoom(fit);
  }
  // Every cell of the current page takes the new size.
  const int per = GetCellsPerPage();
  for (int i = m_currentPage * per; i < (m_currentPage + 1) * per; ++i)
    SetCellViewportSize(i, width, height);
}

bool CPPDoc::ApplyTemplate(CPrintPageImpl* page, const CPPLayout& layout) {
  if (!page) return false;
  if (IsEmpty()) {
    ClearDocument(false);
    page->ApplyLayout(layout, true);
    StoreToPrintPage(page);
  } else {
    // Page 0 is made current before storing, so the page opens at its start when it is loaded
    // again.
    GoToPage(0);
    // Storing comes before clearing, since it reads the cells, and before the new layout, since
    // the records are numbered in the old grid.
    StoreToPrintPage(page);
    ClearDocument(false);
    page->ApplyLayout(layout, true);
  }
  return LoadPrintPage(page);
}

// ---- studies

bool CPPDoc::IsCurrentStudyImage(const CImageEnvelope& image) const {
  const CPPLayout* layout = GetLayout();
  if (layout && layout->IsComparison()) return true;
  const std::wstring id = GetPPImageFacts().StudyId(image);
  // An empty id is refused first, because it would otherwise equal an unset current study.
  return !id.empty() && plat::EqualNoCase(id, m_currentStudyId);
}

// A source without an id is refused even in a comparison layout, while a document without a
// current study accepts any named one.
bool CPPDoc::AcceptsDropFromStudy(const std::wstring& sourceStudyId) const {
  if (sourceStudyId.empty()) return false;
  if (m_currentStudyId.empty()) return true;
  if (plat::EqualNoCase(sourceStudyId, m_currentStudyId)) return true;
  const CPPLayout* layout = GetLayout();
  return layout && layout->IsComparison();
}

bool CPPDoc::OnDisplayStateMessage(CImageEnvelope* image, int kind, double zoom,
                                   plat::ui::Point from, plat::ui::Point to) {
  if (!image) return false;
  if (kind == 0) {
    // emplace keeps an existing entry, so after several messages of kind 0 the state from before
    // the first one is what kind 1 brings back.
    m_savedStates.emplace(image, SSavedState{image->GetZoom(), image->GetPanX(), image->GetPanY(),
                                             image->GetFitToWindow()});
    image->SetFitToWindow(false);
    image->SetZoom(zoom);
    image->Pan(to.x - from.x, to.y - from.y);
  } else if (kind == 1) {
    auto it = m_savedStates.find(image);
    if (it == m_savedStates.end()) return false;
    image->SetFitToWindow(it->second.fit);
    image->SetZoom(it->second.zoom);
    image->SetPanCentre(it->second.panX, it->second.panY);
    // The entry goes once it is used, so a second kind 1 without a new kind 0 returns false and
    // changes nothing.
    m_savedStates.erase(it);
  } else {
    return false;
  }
  SetModifiedFlag(plat::ui::win::TRUE);
  return true;
}
