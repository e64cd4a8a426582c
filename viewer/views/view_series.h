// The faces of the study model that the documents and panes use: an image envelope, a series
// with its layout data and image-cache entry, and the loaded study. The model's adapters
// implement them; the tests use their own.
#pragma once

#include <set>
#include <string>

#include "platform/ui/types.h"
#include "viewer/views/view_slice.h"

class CZor2Doc;
class CSlice;
class CStudyEnvelope;
class IAnnotationImage;
class IGraffityOwner;
class ICineFrameSeries;

// An image of a series (an image envelope).
class IViewImage {
 public:
  // The slice, or null for an image without one (not valid for the panes).
  virtual IViewSlice* GetSlice() = 0;
  // Pixel size.
  virtual plat::ui::Size GetImageSize() = 0;
  virtual bool HasImageType(const wchar_t* value) { (void)value; return false; }
  virtual int GetImageNumber() { return 0; }
  virtual double GetSliceLocation() { return 0; }
  virtual int GetModalityCode() { return 0; }
  // What the image's annotation texts are read from (null: the image shows none); it lives as
  // long as the image.
  virtual const IAnnotationImage* GetAnnotationImage() { return nullptr; }
  virtual bool IsFitToViewport() { return true; }
  virtual double GetZoom() { return 0; }
  // Shows the image fitted to its viewport, or at the zoom factor.
  virtual void SetZoomAndFit(double zoom, bool fit) {
    (void)zoom;
    (void)fit;
  }
  // The rectangle the image takes in a W x H viewport.
  virtual plat::ui::Rect GetDisplayRect(int width, int height, bool fit, int alignment) {
    (void)fit;
    (void)alignment;
    return {0, 0, width, height};
  }
  virtual plat::ui::Rect GetZoomedRect(int width, int height, bool fit) {
    return GetDisplayRect(width, height, fit, 0);
  }
  virtual int GetNumberOfFrames() { return 1; }
  // A stack image (a series paged through one image at a time).
  virtual bool IsStackImage() { return false; }
  // "Recommended Display Frame Rate" and the frame rate (0 without); whether the image's slice
  // is a cine source; its current frame number.
  virtual double GetRecommendedFrameRate() { return 0; }
  virtual double GetFrameRate() { return 0; }
  virtual bool IsCineSource() { return true; }
  virtual int GetCurrentFrame() { return 0; }
  // The image's pixels are loaded (a cardio cine shows only loaded images).
  virtual bool IsLoaded() { return true; }
  // The model slice and the records its measurement graphics show (null: none).
  virtual CSlice* GetMeasurementSlice() { return nullptr; }
  virtual IGraffityOwner* GetGraffityOwner() { return nullptr; }
  // The image's new pan (its own units) for a drag of (dx, dy) in a client of that size; false
  // when the image does not pan.
  virtual bool ComputePan(int dx, int dy, int clientWidth, int clientHeight, double& panX,
                          double& panY) {
    (void)dx, (void)dy, (void)clientWidth, (void)clientHeight, (void)panX, (void)panY;
    return false;
  }

 protected:
  ~IViewImage() = default;
};

// The values of a series' layout data that the documents and frames read and write.
struct SViewLayoutData {
  int showState = 1;  // 0 hidden, 1 normal, 2 minimised
  bool visible = true;
  bool hiddenByLayout = false;
  bool monitorRelative = false;
  int monitorIndex = -1;
  plat::ui::Rect placement{};  // window rectangle in the MDI client (or the monitor)
  int tileWidth = 0, tileHeight = 0;
  int columns = 2, rows = 1;
  int startPage = 0;
  bool fit = true;
  bool synchronised = false;
};

class IViewStudy;

// A series (a sequence) as the documents see it.
class IViewSeries {
 public:
  virtual int GetImageCount() = 0;
  // Null outside 0 .. count - 1.
  virtual IViewImage* GetImage(int index) = 0;
  virtual IViewStudy* GetStudy() = 0;
  virtual void SetDocument(CZor2Doc* document) = 0;
  virtual SViewLayoutData GetLayoutData() = 0;
  virtual void SetLayoutData(const SViewLayoutData& data) = 0;
  // The series' title text for a page.
  virtual std::wstring GetTitle(int page) = 0;
  // Above 0 for a copy made from another series; that series.
  virtual int GetCopyMarker() { return 0; }
  virtual IViewSeries* GetSourceSeries() { return nullptr; }
  // 2: a source series with dependants.
  virtual int GetKind() { return 0; }
  virtual bool IsPinned() { return false; }
  virtual bool KeepsOnePalette() { return true; }
  virtual void SetCurrentImage(int index) { (void)index; }
  // The series' image-cache entry: false without one.
  virtual bool HasCacheEntry() = 0;
  virtual int GetCacheState() = 0;
  virtual void SetCacheState(int flags, bool on) = 0;
  virtual void ClearCacheState() = 0;
  // The shown images (indices first .. last) and the direction: 1 forward, 2 backward, 0.
  virtual void SetVisibleImages(int first, int last, int direction) = 0;
  // The images in the loaded state.
  virtual int CountLoaded() { return 0; }
  // Refreshes its displays (arguments as the series gives them).
  virtual void RefreshDisplays(int a, int b) { (void)a; (void)b; }
  // The document's pan of the series' images (activeIndex -1 unless size-synchronised).
  virtual void PanImages(double panX, double panY, int activeIndex) {
    (void)panX, (void)panY, (void)activeIndex;
  }
  // The series is closing (its window goes).
  virtual void SetClosing() {}
  // While images load: whether the series' palette asks for a refresh (an automatic palette of
  // kind 2 that is not fixed, or a fusion part to recompute), whether it refreshes during
  // busy work, and the refresh (the whole-series palette, with the first image's flag).
  virtual bool WantsLoadRefresh() { return false; }
  virtual bool RefreshesWhileBusy() { return false; }
  virtual void RecomputeSeriesPalette(bool firstImageFlag) { (void)firstImageFlag; }
  // The series' images as the frames of a cardiology movie; null: the series plays none.
  virtual ICineFrameSeries* GetMovieFrames() { return nullptr; }
  // The image view showing the series has a new client size.
  virtual void SetViewSize(int cx, int cy) {
    (void)cx;
    (void)cy;
  }

  virtual ~IViewSeries() = default;
};

// The loaded study (a study envelope).
class IViewStudy {
 public:
  virtual std::wstring GetStudyKey() = 0;
  virtual std::wstring GetZavazuionNumber() { return {}; }
  // The hanging protocol's start-position setting: 0 layout page, 2 first non-localizer,
  // 3 half the images.
  virtual int GetStartPositionSetting() { return 0; }
  // The modality list holds both "PT" and "CT".
  virtual bool IsPetCt() { return false; }
  // Takes a series back from a closing document.
  virtual void TakeBackSeries(IViewSeries* series) { (void)series; }
  // Records the study key among the closed studies the disc export consults.
  virtual void RecordClosedStudy() {}
  // Every series of the study.
  virtual std::set<IViewSeries*> GetSeries() { return {}; }
  // The model's study envelope (events are broadcast per envelope); null without one.
  virtual CStudyEnvelope* GetModelStudy() { return nullptr; }

 protected:
  ~IViewStudy() = default;
};
