// The display state of one frame of a series (pan, zoom, view rectangle, description,
// derivation label, key-image flag) around the frame's image, which it owns. The series reach
// their frames' pixels, palettes and readiness through the envelope.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/types.h"
#include "viewer/model/palette.h"

class CImageModel;
class CSlice;
class CSlicePosition;
class CSequenceImpl;

// The loaded frames' merged value distribution: the range over all frames and a histogram of
// 1024 bins between them.
struct SSeriesPixelDistribution {
  static constexpr int kBins = 1024;
  double minimum = 0;
  double maximum = 0;
  std::vector<std::int64_t> bins = std::vector<std::int64_t>(kBins, 0);
  std::int64_t count = 0;
  void Clear() {
    minimum = maximum = 0;
    bins.assign(kBins, 0);
    count = 0;
  }
  // The bin of a value between the range (fixed point; values outside go to the end bins).
  struct SBinner {
    explicit SBinner(const SSeriesPixelDistribution& d)
        : low(static_cast<std::int64_t>(d.minimum)),
          scale(d.maximum > d.minimum
                    ? static_cast<std::uint64_t>(double(kBins) / (d.maximum - d.minimum) * 4294967296.0)
                    : 0) {}
    int operator()(std::int64_t v) const {
      if (v <= low) return 0;
      const std::uint64_t bin = (std::uint64_t(v - low) * scale) >> 32;
      return bin >= std::uint64_t(kBins) ? kBins - 1 : static_cast<int>(bin);
    }
    std::int64_t low;
    std::uint64_t scale;
  };
  // The window between the head and tail shares of the samples (each in 0..1).
  void Window(double headShare, double tailShare, double& low, double& high) const;
};

// One frame's value image at a sampled size for the threshold region measurement.
class IRegionFrame {
 public:
  virtual ~IRegionFrame() = default;
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  // Millimetres per pixel (0 when unknown).
  virtual double GetPixelSpacing() const = 0;
  // Fills width x height values (rows from the top); false when the frame offers none.
  virtual bool GetValueImage(int width, int height, std::vector<std::int32_t>& out) = 0;
};

class CImageEnvelope {
 public:
  explicit CImageEnvelope(std::unique_ptr<CImageModel> image = nullptr);
  virtual ~CImageEnvelope();
  CImageEnvelope(const CImageEnvelope&) = delete;
  CImageEnvelope& operator=(const CImageEnvelope&) = delete;

  CImageModel* GetImage() const { return m_image.get(); }
  // The image when it is a CSlice.
  CSlice* GetSlice() const;
  // An empty placeholder envelope (a series position whose image is missing).
  virtual bool IsEmptyPlaceholder() const { return false; }
  // The image is a real image, not a placeholder.
  virtual bool IsRealImage() const;

  // Tells the image that its envelope is gone and marks the envelope detached.
  virtual void Detach();
  bool IsDetached() const { return m_detached; }

  // The series that holds the envelope (not owned).
  CSequenceImpl* GetOwnerSeries() const { return m_owner; }
  void SetOwnerSeries(CSequenceImpl* series) { m_owner = series; }

  // ---- display state ----
  void SetPanCentre(double x, double y) {
    m_panX = x;
    m_panY = y;
  }
  double GetPanX() const { return m_panX; }
  double GetPanY() const { return m_panY; }
  // A non-finite zoom is ignored.
  void SetZoom(double zoom);
  double GetZoom() const { return m_zoom; }
  void SetZoomFactor(double factor) { m_zoomFactor = factor; }
  double GetZoomFactor() const { return m_zoomFactor; }
  // Re-centres the pan at (0.5, 0.5).
  void SetFitToWindow(bool on);
  bool GetFitToWindow() const { return m_fitToWindow; }
  void SetPendingChange(bool on) { m_pendingChange = on; }
  bool GetPendingChange() const { return m_pendingChange; }
  // Moves the pan by pixels of the image.
  void Pan(double dx, double dy);
  void SetDescription(const std::wstring& text) { m_description = text; }
  const std::wstring& GetDescription() const { return m_description; }
  // The image must be stored on the server (a series upload encodes the marked images).
  void SetSaveMark(bool on) { m_saveMark = on; }
  bool HasSaveMark() const { return m_saveMark; }
  // A DICOM object already encoded for the image (posted as it is); empty for none.
  void SetEncodedObject(std::string bytes) { m_encodedObject = std::move(bytes); }
  const std::string& GetEncodedObject() const { return m_encodedObject; }
  void SetSeriesUid(const std::wstring& uid) { m_seriesUid = uid; }
  const std::wstring& GetSeriesUid() const { return m_seriesUid; }
  // The label that names how the frame was derived ("MIP", "Curved", "3D", ...).
  void SetDerivationLabel(const std::wstring& text) { m_derivationLabel = text; }
  const std::wstring& GetDerivationLabel() const { return m_derivationLabel; }
  void SetKeyImage(bool on) { m_keyImage = on; }
  bool IsKeyImage() const { return m_keyImage; }
  void SetDisplayMode(int mode) { m_displayMode = mode; }
  int GetDisplayMode() const { return m_displayMode; }
  void SetViewRect(const plat::ui::Rect& rect) { m_viewRect = rect; }
  const plat::ui::Rect& GetViewRect() const { return m_viewRect; }
  void SetFlag(bool on) { m_flag = on; }
  bool GetFlag() const { return m_flag; }
  void SetGroupWord(std::int32_t word) { m_groupWord = word; }
  std::int32_t GetGroupWord() const { return m_groupWord; }
  void SetFrameValue(std::int32_t value) { m_frameValue = value; }
  std::int32_t GetFrameValue() const { return m_frameValue; }
  void SetCloneIndex(std::int32_t index) { m_cloneIndex = index; }
  std::int32_t GetCloneIndex() const { return m_cloneIndex; }
  void SetChangedMark(bool on) { m_changed = on; }
  bool GetChangedMark() const { return m_changed; }
  // Pan, zoom, view rectangle, display mode and fit flag go to the other envelope.
  virtual void CopyDisplayStateTo(CImageEnvelope& other) const;
  // A new envelope for another frame made from this one (its display state, no image).
  virtual std::unique_ptr<CImageEnvelope> CopyForFrame(int index) const;

  // ---- texts given by the series ----
  struct SSeriesTexts {
    int modalityCode = 0;
    std::wstring alias, seriesUid, scannerName, manufacturer, model, fieldOfView, description;
  };
  void SetSeriesTexts(const SSeriesTexts& texts) { m_seriesTexts = texts; }
  const SSeriesTexts& GetSeriesTexts() const { return m_seriesTexts; }

  // ---- identity of the frame ----
  // The image's unique identifier, its image key and its frame key (empty without a slice).
  virtual std::wstring GetUid() const;
  virtual std::wstring GetImageKey() const;
  virtual std::wstring GetFrameKey() const;

  // ---- readiness ----
  // Ready for the load level (1 header .. 4 full quality).
  virtual bool IsReady(int level) const;
  // Quality levels: current and wanted; 0 while nothing is loaded.
  virtual int GetQualityLevel() const;
  virtual int GetWantedQualityLevel() const;

  // ---- pixels ----
  // Asks the image to make its pixel data available; true when it is present.
  virtual bool PreparePixels();
  virtual bool HasPixelData() const;
  // The width and height of the image (0 without one).
  virtual int GetImageWidth() const;
  virtual int GetImageHeight() const;
  // Bytes held in pixel memory; releases it.
  virtual std::int64_t GetPixelMemorySize() const;
  virtual void ReleasePixelMemory();
  // The smallest and largest value of the region (the whole image for none); false without
  // pixels.
  virtual bool GetRegionRange(const plat::ui::Rect* region, double& minimum, double& maximum);
  // Adds the region's values to the distribution's bins (its range set); false without pixels.
  virtual bool MergeDistribution(const plat::ui::Rect* region, SSeriesPixelDistribution& out);
  // The image carries a recommended window of its own.
  virtual bool HasRecommendedWindow() const;
  // Sets the palette on the image and marks it for repainting.
  virtual void ApplyPalette(const SPalette& palette);
  // The image's current palette.
  virtual SPalette GetImagePalette() const;
  // The image's SUV factor for a kind of SUV unit (0 without one).
  virtual double GetSuvFactor(int kind) const;
  // The image has marked annotation items; its information carries the mark that keeps it
  // out of the collective window.
  virtual bool HasMarkedItems() const { return false; }
  virtual bool HasCollectiveExclusionMark() const { return false; }
  // The image refreshes its derived state.
  virtual void Refresh() {}
  // The value image of the frame for the threshold region; null without a slice.
  virtual std::unique_ptr<IRegionFrame> MakeRegionFrame();
  // The current and the acquired position record of the image (null without a slice).
  virtual const CSlicePosition* GetPositionRecord() const;
  virtual const CSlicePosition* GetAcquiredPositionRecord() const;

 private:
  std::unique_ptr<CImageModel> m_image;
  CSequenceImpl* m_owner = nullptr;
  bool m_detached = false;
  double m_panX = 0.5, m_panY = 0.5;
  double m_zoom = 1.0;
  double m_zoomFactor = 1.0;
  bool m_fitToWindow = true;
  bool m_pendingChange = false;
  bool m_saveMark = false;
  std::wstring m_seriesUid;
  std::string m_encodedObject;
  std::wstring m_description;
  std::wstring m_derivationLabel;
  bool m_keyImage = false;
  int m_displayMode = 0;
  plat::ui::Rect m_viewRect{0, 0, 1000, 1000};
  bool m_flag = false;
  std::int32_t m_groupWord = 0;
  std::int32_t m_frameValue = 0;
  std::int32_t m_cloneIndex = 0;
  bool m_changed = false;
  SSeriesTexts m_seriesTexts;
};

// The envelope of a series position whose image is missing.
class CEmptyImageEnvelope : public CImageEnvelope {
 public:
  CEmptyImageEnvelope() = default;
  bool IsEmptyPlaceholder() const override { return true; }
  bool IsRealImage() const override { return false; }
};

// The value image of a slice through its pixel function.
std::unique_ptr<IRegionFrame> MakeSliceRegionFrame(CSlice* slice);
