// The study model as the series windows show it: a loaded study envelope, its image series and
// their image envelopes behind the faces the documents, panes and slice image graphics use.
// The images render the slice's window-levelled display bitmap into a bitmap of the graphic's
// size; the series start the loads of the images their windows show.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/types.h"
#include "viewer/series/slice_image_graphic.h"

struct SMovieFrame;
class ICineFrameSeries;
#include "viewer/views/view_series.h"

class CImageEnvelope;
class CSliceAnnotationImage;
class CSequence;
class CSlice;
class CStudyEnvelope;
class CEnvelopeViewSeries;
class CEnvelopeViewStudy;

// One image envelope of a series: the pane's image, the graphic's envelope and the document's
// slice.
class CEnvelopeViewImage final : public IViewImage, public ISliceGraphicImage, public IViewSlice {
 public:
  CEnvelopeViewImage(CEnvelopeViewSeries* series, CImageEnvelope* envelope, int index);
  ~CEnvelopeViewImage();
  CEnvelopeViewImage(const CEnvelopeViewImage&) = delete;
  CEnvelopeViewImage& operator=(const CEnvelopeViewImage&) = delete;

  CImageEnvelope* GetEnvelope() const { return m_envelope; }
  CSlice* GetModelSlice() const { return m_slice; }
  // Starts the load of the slice's pixels once (false without a file record).
  bool StartLoad();
  // The slice's window-levelled display bitmap at its own size as 32-bit pixels (a movie
  // frame); false while it has none. Any thread, under the slice lock.
  bool RenderMovieFrame(SMovieFrame* frame);
  // The image was painted with its pixels since its load.
  bool IsDisplayed() const { return m_displayed.load(); }
  void SetZoomAndFit(double zoom, bool fit) override;

  // IViewImage
  IViewSlice* GetSlice() override { return m_slice ? this : nullptr; }
  bool IsLoaded() override { return IsPixelSourceReady(); }
  CSlice* GetMeasurementSlice() override { return m_slice; }
  // The envelope's records, as the image keeps them (made at the first use); a removal
  // goes back to the image.
  IGraffityOwner* GetGraffityOwner() override;
  plat::ui::Size GetImageSize() override;
  int GetImageNumber() override;
  int GetModalityCode() override;
  const IAnnotationImage* GetAnnotationImage() override;
  bool IsFitToViewport() override;
  double GetZoom() override;
  plat::ui::Rect GetDisplayRect(int width, int height, bool fit, int alignment) override;

  // ISliceGraphicImage
  bool HasImage() override { return m_slice != nullptr; }
  bool IsViewed() override { return m_viewed.load(); }
  CSync* GetSliceLock() override;
  SSliceCachedBitmap RenderCachedBitmap(const plat::ui::Rect& destination,
                                        const plat::ui::Rect& clip) override;
  std::wstring GetErrorText() override;
  bool IsHeaderIncomplete() override;
  int GetSeriesPosition() override { return m_index; }
  double GetPixelSpacing() override;
  void SetFitToWindow(bool on) override;
  void SetZoom(double zoom) override;
  void NotifyImageDisplayed() override;

  // IViewSlice
  void SetCacheState(int flags, bool on) override;
  int GetCacheState() override { return m_cacheState.load(); }
  void AddNotifier(IViewSliceNotifier* notifier) override;
  void RemoveNotifier(IViewSliceNotifier* notifier) override;
  int GetSeriesIndex() override { return m_index; }
  bool IsPixelSourceReady() override;

 private:
  static void OnSliceChanged(void* context, CSlice* slice, bool loaded);
  void ReleaseDib();

  CEnvelopeViewSeries* m_series;
  CImageEnvelope* m_envelope;
  std::unique_ptr<IGraffityOwner> m_graffityOwner;
  CSlice* m_slice;
  int m_index;
  std::atomic<int> m_cacheState{0};
  std::atomic<bool> m_loadStarted{false};
  std::atomic<bool> m_viewed{false};
  std::atomic<bool> m_displayed{false};
  // Held while the notifiers are called: a removed notifier is never called afterwards.
  std::recursive_mutex m_notifierLock;
  std::set<IViewSliceNotifier*> m_notifiers;
  // The rendered bitmap of the graphic's size and what it was made from.
  plat::ui::win::HBITMAP m_dib = nullptr;
  std::uint32_t* m_bits = nullptr;
  plat::ui::Size m_dibSize{};
  int m_renderCount = -1;
  const void* m_source = nullptr;
  int m_drawnFlips = -1;  // the slice's mirrors the section was drawn with (1 across, 2 down)
  // The annotation texts' source: the slice, its envelope and the study (made on first use).
  std::once_flag m_annotationOnce;
  std::unique_ptr<CSliceAnnotationImage> m_annotation;
};

// An image series of the study envelope.
class CEnvelopeViewSeries final : public IViewSeries {
 public:
  CEnvelopeViewSeries(CEnvelopeViewStudy* study, CSequence* series);
  ~CEnvelopeViewSeries() override;

  CSequence* GetModelSeries() const { return m_series; }
  CEnvelopeViewStudy* GetViewStudy() const { return m_study; }
  // The images shown now (the last SetVisibleImages), in index order.
  std::vector<CEnvelopeViewImage*> VisibleImages();
  CEnvelopeViewImage* ImageAt(int index);

  int GetImageCount() override;
  IViewImage* GetImage(int index) override { return ImageAt(index); }
  IViewStudy* GetStudy() override;
  void SetDocument(CZor2Doc* document) override { m_document = document; }
  CZor2Doc* GetDocument() const { return m_document; }
  SViewLayoutData GetLayoutData() override;
  void SetLayoutData(const SViewLayoutData& data) override;
  std::wstring GetTitle(int page) override;
  void SetCurrentImage(int index) override { m_current = index; }
  bool HasCacheEntry() override { return true; }
  int GetCacheState() override { return m_cacheState.load(); }
  void SetCacheState(int flags, bool on) override;
  void ClearCacheState() override { m_cacheState = 0; }
  // Starts the loads of the shown images first, then of the ones next to them in the
  // direction of paging.
  void SetVisibleImages(int first, int last, int direction) override;
  int CountLoaded() override;
  // The images as movie frames, rendered from their display bitmaps.
  ICineFrameSeries* GetMovieFrames() override;

 private:
  class CMovieFrames;
  std::unique_ptr<CMovieFrames> m_movieFrames;
  CEnvelopeViewStudy* m_study;
  CSequence* m_series;
  CZor2Doc* m_document = nullptr;
  std::mutex m_lock;
  std::map<int, std::unique_ptr<CEnvelopeViewImage>> m_images;
  SViewLayoutData m_layout;
  int m_current = 0;
  int m_firstVisible = -1, m_lastVisible = -1;
  std::atomic<int> m_cacheState{0};
};

// The loaded study: owns the adapters of its series.
class CEnvelopeViewStudy final : public IViewStudy {
 public:
  explicit CEnvelopeViewStudy(CStudyEnvelope* envelope);
  ~CEnvelopeViewStudy();
  CStudyEnvelope* GetEnvelope() const { return m_envelope; }
  // The adapter of a series of the envelope (made on first use); null for another series.
  CEnvelopeViewSeries* SeriesOf(CSequence* series);

  std::wstring GetStudyKey() override;
  bool IsPetCt() override;
  std::set<IViewSeries*> GetSeries() override;
  CStudyEnvelope* GetModelStudy() override { return m_envelope; }

 private:
  CStudyEnvelope* m_envelope;
  std::mutex m_lock;
  std::map<CSequence*, std::unique_ptr<CEnvelopeViewSeries>> m_series;
};

// The process's study adapters, by envelope: the application registers each study it opens
// and removes it before the envelope goes.
void RegisterEnvelopeViewStudy(CEnvelopeViewStudy* study);
void UnregisterEnvelopeViewStudy(CEnvelopeViewStudy* study);
// The adapter of a series of a registered study, or null.
CEnvelopeViewSeries* FindEnvelopeViewSeries(CSequence* series);
