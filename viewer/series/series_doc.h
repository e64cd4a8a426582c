// The document of a series window: a study document that stays in the document registry for
// its whole life, makes the other series windows follow its current image and follows theirs,
// and pre-renders the images around its page within the scroll options' memory budget.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

#include "platform/ui/types.h"
#include "viewer/frames/child_frame_services.h"
#include "viewer/layouts/app_events.h"
#include "viewer/series/sync_commands.h"
#include "viewer/views/zor2_doc.h"

class CScrollOptions;

// What the series document needs of its series beyond the image face (the model's series
// implement it).
class ISeriesDocumentSeries {
 public:
  // Bytes of one rendered image (0 when unknown).
  virtual std::int64_t BytesPerImage() = 0;
  // Releases the rendered data of the images outside first .. last; how many were released.
  virtual int ReleaseOutside(int first, int last) = 0;
  // Renders one more image within n of the page first .. last, nearest first; 0 when none
  // was left.
  virtual int PreRenderNext(int first, int last, int n, const plat::ui::Rect& source,
                            const plat::ui::Rect& destination) = 0;
  virtual bool IsRotatingMip() { return false; }
  virtual bool IsReconstructionLocalizer() { return false; }
  virtual bool IsReformattedDocumentSeries() { return false; }
  virtual bool IsKeyImageSeries() { return false; }
  // The image nearest to a patient-space point; -1 for none.
  virtual int NearestImage(const double point[3]) {
    (void)point;
    return -1;
  }
  // The image is ready (its header is loaded).
  virtual bool IsImageReady(int index) {
    (void)index;
    return true;
  }

 protected:
  ~ISeriesDocumentSeries() = default;
};


// A pre-render job: the reason, the idle flag, its tick and the rectangles of the series.
struct SPreRenderJob {
  int reason = 0;
  bool idle = true;
  bool limit = true;
  std::uint32_t tick = 0;
  bool hasEntry = false;
  plat::ui::Rect source{}, destination{};
};

// An anatomical paging request: mouse travel, direction and reference point.
struct SAnatomicPaging {
  int travel = 0;
  double direction[3] = {0, 0, 0};
  double point[3] = {0, 0, 0};
};

class CSeriesDoc : public CZor2Doc, public ISyncDocument, public IFrameStudyDocument {
  UI_DECLARE_DYNCREATE(CSeriesDoc)

 public:
  CSeriesDoc();
  ~CSeriesDoc() override;
  // False when the registry was not had in time (the template fails the open).
  bool IsRegistered() const { return m_registered; }
  bool IsSeriesDocument() override { return true; }

  // ---- the document template's opening of a series of a registered study envelope
  bool GetLayoutCells(int* columns, int* rows) override;
  void BindSeries(CSequence* series) override;
  bool OpenSeries(CSequence* series) override;

  // ---- synchronisation
  void RecordSyncReference() override;
  bool SynchronizeOthers(bool passOn) override;
  // The receiver's paging; true when the page changed.
  bool OnSynchronizeEvent(const CSynchonizeEvent& event) override;
  int GetReferenceIndex() const { return m_referenceIndex; }
  double GetReferencePosition() const { return m_referencePosition; }
  // The pages changed by followed events (for the repaint count of a burst).
  int GetFollowedPages() const { return m_followedPages; }

  // ---- pre-rendering
  // Queues the job for the pages around the current one (shown frames only): reason 2 after
  // a followed synchronisation, 3 after a page scroll or cine frame.
  void QueuePreRender(bool clear, int reason);
  // Replaces the document's queued job with this one and wakes the processor.
  void QueueJob(const SPreRenderJob& job, bool clear);
  // The bitmap processor's turn: the queued job's next image; true while one was rendered.
  bool RenderBitmaps(const std::set<int>& items, bool quality) override;
  // On the bitmap processor's thread.
  int PreRenderAround(const SPreRenderJob& job);
  // Keeps the images within the budget's margin around first .. last; the margin in images.
  static int KeepRangeForMemory(IViewSeries* series, bool limit, int imagesPerPage, int first,
                                int last, const CScrollOptions& options, double basisMb);
  // The memory basis of the percentage budget: physical memory in megabytes.
  static double MemoryBasisMb();
  // The page delta of an anatomical paging request; 0 without a series, for a travel of
  // no distance or a zero direction.
  int PageDeltaForDistance(const SAnatomicPaging& request);

 protected:
  ISeriesDocumentSeries* SeriesFace();
  int IndexOfFirstImage();

 private:
  bool m_registered = false;
  std::mutex m_jobLock;
  SPreRenderJob m_job;
  int m_referenceIndex = 0;
  double m_referencePosition = 0;
  int m_followedPages = 0;
};
