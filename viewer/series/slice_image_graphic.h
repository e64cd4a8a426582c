// The scene graphic that paints one image of a series inside an image viewport: it copies the
// bitmap the image's envelope keeps rendered at the graphic's size, shows a status text while
// no bitmap is ready, and measures when images appear (the first-image banner, display delays
// and display records in detailed performance logging).
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/dc.h"
#include "viewer/foundation/sync.h"
#include "viewer/scene/graphic.h"

class CImageViewport;
class CImagePane;

// A rendered bitmap of an image as the envelope hands it out: the pixels (null while none are
// ready), the rectangle they cover in the destination (empty when none), the message text it
// carries and the received share of the image's bytes.
struct SSliceCachedBitmap {
  plat::ui::win::HBITMAP bitmap = nullptr;
  plat::ui::Rect destination{};
  bool hasDestination = false;
  std::wstring message;
  double loadFraction = 0;
};

// The cache file record's numbers that match a display record with the loader's records.
struct SSliceFileRecordIds {
  int positionFirst = 0, positionSecond = 0;
  int seriesNumber = 0;
  int ownerFirst = 0, ownerSecond = 0;
};

// The image envelope as the graphic uses it. The envelopes of the model implement it (beside
// the image face the panes use); the graphic finds it on the pane's image.
class ISliceGraphicImage {
 public:
  virtual bool HasImage() = 0;
  virtual int GetImageNumber() = 0;
  virtual bool IsViewed() = 0;
  // The image's use lock when the image is a slice; null otherwise.
  virtual CSync* GetSliceLock() = 0;
  // Renders (or reuses) the bitmap for the destination and the clip box.
  virtual SSliceCachedBitmap RenderCachedBitmap(const plat::ui::Rect& destination,
                                                const plat::ui::Rect& clip) = 0;
  // True only for placeholder images and image groups.
  virtual bool SuppressesStatusText() { return false; }
  // The image's load error; empty without one.
  virtual std::wstring GetErrorText() { return {}; }
  virtual bool IsHeaderIncomplete() { return false; }
  // The study comes from a remote repository; its file name.
  virtual bool IsRemoteStudy() { return false; }
  virtual std::wstring GetStudyFileName() { return {}; }
  // The slice's study-wide image offset and its position (frame less one for a frame of a
  // multi-frame object, else its index in the series).
  virtual int GetStudyImageOffset() { return 0; }
  virtual int GetSeriesPosition() { return 0; }
  // False without a cache file record.
  virtual bool GetFileRecordIds(SSliceFileRecordIds& out) {
    (void)out;
    return false;
  }
  // The pending physical-size request (factor 0: none), the pixel spacing in millimetres,
  // and what the request changes.
  virtual double GetPendingPhysicalScale() { return 0; }
  virtual double GetPixelSpacing() { return 0; }
  virtual void SetFitToWindow(bool on) { (void)on; }
  virtual void SetZoom(double zoom) { (void)zoom; }
  virtual void ClearPendingPhysicalScale() {}
  // Tells the study-loading thread that an image was displayed.
  virtual void NotifyImageDisplayed() {}

 protected:
  ~ISliceGraphicImage() = default;
};

// The performance logger's calls the graphic makes; installed by the application (none: no
// records, not detailed).
class ISliceGraphicPerfLog {
 public:
  virtual void LogEvent(const wchar_t* category, int level, const std::wstring& text) = 0;
  virtual void LogValue(const wchar_t* category, int level, const wchar_t* name,
                        std::int64_t value) = 0;
  virtual void LogText(const wchar_t* category, int level, const wchar_t* name,
                       const std::wstring& value) = 0;
  virtual bool IsDetailed() = 0;

 protected:
  ~ISliceGraphicPerfLog() = default;
};
void SetSliceGraphicPerfLog(ISliceGraphicPerfLog* log);
ISliceGraphicPerfLog* GetSliceGraphicPerfLog();

// The tick count of the user-interface clock (the layer's clock, moved by hand in tests) and
// the program's start tick.
std::uint32_t SliceGraphicTick();
std::uint32_t ProgramStartTick();

class CSliceImageGraphic : public CGraphic {
  UI_DECLARE_DYNAMIC(CSliceImageGraphic)

 public:
  // The view message that makes the view broadcast its viewed-image event; the repaint
  // timer of an image whose header is loading, and its period.
  static constexpr plat::ui::win::UINT kViewedMessage = 1134;
  static constexpr plat::ui::win::UINT_PTR kLoadingTimer = 25201;
  static constexpr plat::ui::win::UINT kLoadingTimerPeriod = 1995;
  static constexpr std::uint32_t kLoadingTextDelay = 2000;

  CSliceImageGraphic();

  void SetImage(ISliceGraphicImage* image);
  ISliceGraphicImage* GetImage() const { return m_image; }
  void Draw(plat::ui::Dc* dc) override { CGraphic::Draw(dc); }
  void OnDraw(plat::ui::Dc* dc) override;
  virtual void DrawSlice(plat::ui::Dc* dc);
  void DrawStatusText(plat::ui::Dc* dc, const plat::ui::Rect& rect,
                      const SSliceCachedBitmap& bitmap);

  bool IsFirstDrawPending() const { return m_firstDrawPending; }
  int GetWaitingImageNumber() const { return m_waitingImage; }
  std::uint32_t GetWaitingSince() const { return m_waitingSince; }
  std::uint32_t GetImageSetTick() const { return m_imageSetTick; }

 private:
  void ApplyPendingPhysicalSize();
  void DrawPixels(plat::ui::Dc* dc, const SSliceCachedBitmap& bitmap, std::uint32_t start);

  ISliceGraphicImage* m_image = nullptr;
  std::uint32_t m_creationTick;
  std::uint32_t m_imageSetTick = 0;
  bool m_firstDrawPending = true;
  int m_waitingImage = -1;
  std::uint32_t m_waitingSince = 0;
};

// Gives every image pane of the image views a slice image graphic (the views' pane hook);
// the graphic follows the pane's image.
void InstallSliceImageGraphics();
void AddSliceImageGraphic(CImageViewport* viewport, CImagePane* pane);
