/*
 * Draws the pages around the shown one ahead of time, within a memory limit, and keeps series
 * windows in step. QueuePreRender works out the geometry, QueueJob stores it and wakes the bitmap
 * processor, and RenderBitmaps passes the stored job to PreRenderAround. For synchronization,
 * SynchronizeOthers sends an event to the other series documents, whose OnSynchronizeEvent turns
 * it into a page of their own, measured from the references that RecordSyncReference took. Series
 * are bound through adapters, which are found only for registered studies.
 */
#include "viewer/series/series_doc.h"

#include <algorithm>
#include <cmath>

#include "platform/base/clock.h"
#include "platform/base/sysinfo.h"
#include "viewer/series/envelope_views.h"
#include "viewer/settings/scroll_options.h"
#include "viewer/settings/sync_settings.h"
#include "viewer/views/bitmap_processor.h"
#include "viewer/views/zor2_view.h"

UI_IMPLEMENT_DYNCREATE(CSeriesDoc, CZor2Doc)

namespace {

// Caps the span even where memory allows more: a margin of 1000 images still pre-renders with a
// span of 50.
constexpr int kMaxPreRenderSpan = 50;

// The image of the series nearest by slice position; -1 for none.
int NearestByPosition(IViewSeries* series, double position) {
  int best = -1;
  double bestDistance = 0;
  for (int i = 0; i < series->GetImageCount(); ++i) {
    IViewImage* image = series->GetImage(i);
    if (!image) continue;
    const double d = std::fabs(image->GetSliceLocation() - position);
    // The strict comparison keeps the lower index on a tie: for positions 10, 15 and 20, a search
    // for 12.5 returns index 0.
    if (best < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace

CSeriesDoc::CSeriesDoc() {
  m_registered = RegisterDocument(this);
}

CSeriesDoc::~CSeriesDoc() {
  // No entry may outlive its document: retried until the registry is had.
  if (m_registered) {
    while (!UnregisterDocument(this)) plat::Sleep(5);
  }
  // Waits for a turn of this document that is running.
  if (CBitmapProcessor* processor = GetBitmapProcessor()) processor->RemoveDocument(this);
}

void CSeriesDoc::QueuePreRender(bool clear, int reason) {
  CBitmapProcessor* processor = GetBitmapProcessor();
  CZor2View* view = GetView();
  IViewSeries* series = GetSequence();
  IViewImage* image = GetImageInTile(0);
  if (!processor || !view || !series || !image || !IsShown()) return;
  plat::ui::Rect client{};
  view->GetClientRect(&client);
  int columns = 1, rows = 1;
  GetTiling(columns, rows);
  const plat::ui::Rect cell = view->GetViewportRect(0);
  const plat::ui::Size size = image->GetImageSize();
  const int cellWidth = client.Width() / std::max(1, columns);
  const int cellHeight = client.Height() / std::max(1, rows);
  if (size.cx <= 0 || size.cy <= 0 || cellWidth <= 0 || cellHeight <= 0) return;
  // The offset of the viewport within its grid cell, as a remainder: with cells 400 wide and a
  // left edge at 3, dx is 3 and the destination runs from -3 to 397.
  const int dx = cell.left - (cell.left / cellWidth) * cellWidth;
  const int dy = cell.top - (cell.top / cellHeight) * cellHeight;
  SPreRenderJob job;
  job.reason = reason;
  job.tick = plat::TickCount();
  job.hasEntry = true;
  job.source = {0, 0, size.cx, size.cy};
  job.destination = {-dx, -dy, cellWidth - dx, cellHeight - dy};
  QueueJob(job, clear);
}

// Only the newest job is kept, so a request still waiting is drawn with the latest geometry. The
// job has to be stored before the request is queued, or the processor could pick up the previous
// one.
void CSeriesDoc::QueueJob(const SPreRenderJob& job, bool clear) {
  CBitmapProcessor* processor = GetBitmapProcessor();
  if (!processor) return;
  {
    std::lock_guard<std::mutex> lock(m_jobLock);
    m_job = job;
  }
  SRenderRequest request;
  request.priority = job.reason;
  request.timeStamp = job.tick;
  const int first = IndexOfFirstImage();
  // Page 2 with 4 images per page requests the indexes 8 to 11.
  for (int i = first; i < first + GetImagesPerPage(); ++i) request.items.insert(i);
  processor->QueueRequest(this, request, clear);
  processor->Wake();
}

bool CSeriesDoc::RenderBitmaps(const std::set<int>&, bool) {
  SPreRenderJob job;
  {
    // The job is copied so that the lock is not held while rendering, which would block QueueJob.
    std::lock_guard<std::mutex> lock(m_jobLock);
    job = m_job;
  }
  return PreRenderAround(job) != 0;
}

// Null without a series or when the series lacks this interface, so callers must check.
ISeriesDocumentSeries* CSeriesDoc::SeriesFace() {
  return dynamic_cast<ISeriesDocumentSeries*>(GetSequence());
}

int CSeriesDoc::IndexOfFirstImage() {
  return GetPage() * GetImagesPerPage();
}

void CSeriesDoc::RecordSyncReference() {
  IViewImage* image = GetImageInTile(0);
  if (!image) return;
  m_referenceIndex = IndexOfFirstImage();
  m_referencePosition = image->GetSliceLocation();
}

bool CSeriesDoc::SynchronizeOthers(bool passOn) {
  IViewImage* first = GetImageInTile(0);
  ISeriesDocumentSeries* face = SeriesFace();
  if (first && face && !face->IsImageReady(IndexOfFirstImage())) return false;
  if (face && (face->IsReformattedDocumentSeries() || face->IsKeyImageSeries())) return false;
  if (!SyncSettings::IsOn()) return true;
  // Uses first without a check; both calls below make sure that it is set.
  const auto send = [&](bool reset) {
    CSynchonizeEvent event(first);
    event.reset = reset;
    event.referenceIndex = m_referenceIndex;
    event.referencePosition = m_referencePosition;
    event.passOn = passOn;
    event.imageIndex = IndexOfFirstImage();
    event.imagePosition = first->GetSliceLocation();
    event.study = GetStudyEnvelope();
    ForEachDocument([&](CZor2Doc* d) {
      if (d == this) return;
      if (auto* other = dynamic_cast<CSeriesDoc*>(d)) other->OnSynchronizeEvent(event);
    });
  };
  // The reset goes out before the ordinary event, so each receiver records its present page as
  // reference first. The event that follows then carries an offset of zero, and relative methods
  // start from where the windows stand.
  if (SyncSettings::syncResetPending && first) {
    RecordSyncReference();
    send(true);
    SyncSettings::syncResetPending = false;
  }
  if (SyncSettings::IsOn()) {
    if (!first) return false;
    send(false);
  }
  return true;
}

// Returns true only if the page changed; a reset just records the reference and returns false.
bool CSeriesDoc::OnSynchronizeEvent(const CSynchonizeEvent& event) {
  IViewSeries* series = GetSequence();
  if (!series || series->GetImageCount() <= 0) return false;
  if (!SyncSettings::IsInterStudies() && event.study != GetStudyEnvelope()) return false;
  if (event.reset) {
    RecordSyncReference();
    return false;
  }
  int target = -1;
  switch (SyncSettings::Method()) {
    case SyncSettings::kAbsoluteNumber:
      target = event.imageIndex;
      break;
    case SyncSettings::kRelativeNumber:
      // With an own reference of 10 and a sender that moved from 20 to 23, the target is 13.
      target = m_referenceIndex + event.imageIndex - event.referenceIndex;
      break;
    case SyncSettings::kAbsolutePosition:
    case SyncSettings::kRegistration:
      target = NearestByPosition(series, event.imagePosition);
      break;
    case SyncSettings::kRelativePosition:
      // The same offset in slice positions: an own reference of -40 and a sender that moved from
      // 100 to 110 look for the image nearest to -30.
      target = NearestByPosition(
          series, m_referencePosition + event.imagePosition - event.referencePosition);
      break;
    default:
      return false;
  }
  // A target before the first image is ignored, while one past the end is clamped to the last
  // image. The count was checked above, so the clamp's bounds are in order.
  if (target < 0) return false;
  target = std::clamp(target, 0, series->GetImageCount() - 1);
  const bool changed = SetPage(target / std::max(1, GetImagesPerPage()), true, event.passOn);
  if (changed) {
    ++m_followedPages;
    // The view shows the new page at its next paint; a burst of events paints once.
    if (CZor2View* view = GetView()) view->RefreshImages();
    QueuePreRender(false, 2);
  }
  return changed;
}

double CSeriesDoc::MemoryBasisMb() {
  return static_cast<double>(plat::TotalPhysicalMemory()) / (1024.0 * 1024.0);
}

// Returns how many images may be kept on either side of the page: the whole count when no limit
// applies, 0 for an empty series.
int CSeriesDoc::KeepRangeForMemory(IViewSeries* series, bool limit, int imagesPerPage, int first,
                                   int last, const CScrollOptions& options, double basisMb) {
  const int count = series ? series->GetImageCount() : 0;
  if (count <= 0) return 0;
  if (!limit || !options.limitMemory) return count;
  // Images per page 0 keeps everything.
  if (imagesPerPage <= 0) return count;
  // A maxMemory of 25 percent on a basis of 16384 gives 4096; otherwise maxMemory is the budget
  // itself.
  const int budget = options.percentage ? static_cast<int>(options.maxMemory * basisMb / 100.0)
                                        : options.maxMemory;
  auto* face = dynamic_cast<ISeriesDocumentSeries*>(series);
  const std::int64_t bytes = face ? face->BytesPerImage() : 0;
  // Whole pages per side, the half splitting the budget between before and after. A budget of 1000
  // with 500000 bytes per image and 4 images per page gives k = 250 and a margin of 1000 images.
  // The cast rounds down, so a small budget can give 0.
  const int k = bytes <= 0
                    ? count
                    : static_cast<int>(static_cast<double>(static_cast<float>(budget)) * 1000000.0 /
                                       static_cast<double>(bytes) / imagesPerPage * 0.5);
  const int margin = k * imagesPerPage;
  if (face) face->ReleaseOutside(first - margin, last + margin);
  return margin;
}

int CSeriesDoc::PreRenderAround(const SPreRenderJob& job) {
  IViewSeries* series = GetSequence();
  ISeriesDocumentSeries* face = SeriesFace();
  if (!series || !face) return 0;
  const int perPage = GetImagesPerPage();
  const int first = perPage * GetPage();
  const int last = first + perPage - 1;
  // Runs before the checks below, so memory is released even when nothing gets pre-rendered.
  const int n = KeepRangeForMemory(series, job.limit, perPage, first, last, GetScrollOptions(),
                                   MemoryBasisMb());
  if (face->IsRotatingMip() || face->IsReconstructionLocalizer() || n < 1 || !job.hasEntry)
    return 0;
  return face->PreRenderNext(first, last, std::min(n, kMaxPreRenderSpan), job.source,
                             job.destination);
}

int CSeriesDoc::PageDeltaForDistance(const SAnatomicPaging& request) {
  ISeriesDocumentSeries* face = SeriesFace();
  if (!face) return 0;
  const double distance = GetScrollOptions().SeriesPagingDistance();
  const double length = std::sqrt(request.direction[0] * request.direction[0] +
                                  request.direction[1] * request.direction[1] +
                                  request.direction[2] * request.direction[2]);
  if (distance <= 0 || length <= 0) return 0;
  // Travel is scaled to steps along the normalized direction: travel 30 at distance 10 moves the
  // point by 3. If the nearest image is then 14, with 4 per page and page 2 shown, the result is 3
  // - 2 = 1.
  const double s = request.travel * (1.0 / distance);
  double point[3];
  for (int i = 0; i < 3; ++i) point[i] = request.point[i] + s * request.direction[i] / length;
  const int index = face->NearestImage(point);
  if (index < 0) return 0;
  return index / std::max(1, GetImagesPerPage()) - GetPage();
}

// ---- opening through the document template

bool CSeriesDoc::GetLayoutCells(int* columns, int* rows) {
  int c = 0, r = 0;
  GetTiling(c, r);
  if (c <= 0 || r <= 0) return false;
  if (columns) *columns = c;
  if (rows) *rows = r;
  return true;
}

void CSeriesDoc::BindSeries(CSequence* series) { PrepareSequence(FindEnvelopeViewSeries(series)); }

// The study must be registered first; otherwise no adapter is found and nothing is attached.
bool CSeriesDoc::OpenSeries(CSequence* series) {
  CEnvelopeViewSeries* adapter = FindEnvelopeViewSeries(series);
  return adapter && AttachSequence(adapter);
}
